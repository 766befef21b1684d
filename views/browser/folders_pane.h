// The folders pane: the folder tree of the file system with a small toolbar. The folder selected
// in the tree is the one the browser window shows; the pane keeps a back and a forward history,
// opens the browser, jumps to the capture folder and opens the capture and recording folders in
// the desktop's file manager.
#pragma once

#include <QWidget>
#include <deque>
#include <filesystem>
#include <optional>

class QAction;
class QFileSystemModel;
class QModelIndex;
class QToolBar;
class QTreeView;

namespace kbrowse {

class CFoldersPane : public QWidget {
 public:
  explicit CFoldersPane(QWidget* parent = nullptr);

  // The selected folder; nullopt when the selected item has no file-system path.
  std::optional<std::filesystem::path> GetSelectedFolder() const;
  // Selects a folder in the tree (expanding it there); false when it is no folder.
  bool SelectFolder(const QString& path);

  void OnBack();
  void OnForward();
  void OnShowBrowser();
  void OnBrowseCaptureFolder();
  void OnExploreCaptureFolder();
  void OnExploreRecordFolder();
  // A double click on the tree: the browser opens when the settings say so.
  void OnDoubleClick();

  bool can_back() const { return back_.size() >= 2; }
  bool can_forward() const { return !forward_.empty(); }
  const std::deque<QString>& back_history() const { return back_; }
  const std::deque<QString>& forward_history() const { return forward_; }
  QTreeView* tree() const { return tree_; }
  QToolBar* toolbar() const { return bar_; }
  QAction* action(std::uint32_t command) const;

  // The capture folder of the capture settings ("Auto" or "Autoastro"), empty when none is set;
  // the recording folder of the capture engine.
  static QString capture_folder();
  static QString record_folder();

 protected:
  void focusInEvent(QFocusEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void OnCurrentChanged(const QModelIndex& index);
  void UpdateButtons();

  QFileSystemModel* model_;
  QTreeView* tree_;
  QToolBar* bar_;
  std::deque<QString> back_, forward_;  // newest at the back
};

}  // namespace kbrowse

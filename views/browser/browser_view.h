// The browser window: one MDI child showing the browsed folder's images as a grid of thumbnail
// cells over the browser engine, with selection by mouse and keyboard, sorting, the status-bar
// texts, and the file and composition commands of its context menu. At most one exists.
#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/frame.h"
#include "platform/ui/window.h"
#include "views/browser/engine/engine.h"

class QMenu;
class QMimeData;

namespace kbrowse {

class CBrowseFrame;
class CBrowseView;

// Cell geometry of one display mode (pixels, already scaled to the screen).
struct CellMetrics {
  int box = 96, margin = 8, label = 24;
  int width = 112, height = 136;
};

// Start-up options of the browser engine.
struct BrowseInitOptions {
  bool astronomy = false;
  std::filesystem::path cache_folder;  // empty: none
  CellMetrics large, small;
  // Whether an extension is browsable (the file-format table's browse flag); unset: the library's.
  std::function<bool(std::u16string_view)> is_browsable;
  // Whether a path may be cached; unset: local fixed storage only.
  std::function<bool(const std::filesystem::path&)> cacheable;
};

// The process-wide browser state: the engine and the display settings that outlive the window.
struct BrowserState {
  std::unique_ptr<BrowseEngine> engine;
  CellMetrics large, small;
  bool large_mode = true;
  int selection_counter = 0;
  QPointer<CBrowseFrame> frame;
  QPointer<CBrowseView> view;
  std::atomic<std::uint64_t> view_handle{0};  // read by the worker to post to the view
  std::atomic<bool> repaint_posted{false};
  // The folders pane: the selected folder (nullopt: none with a file-system path).
  std::function<std::optional<std::filesystem::path>()> selected_folder;
  // Opens a file in an image window (the main frame's open road); unset: nothing.
  std::function<void(const std::filesystem::path&)> open_file;
  // The browser window became active: the panes of image windows show nothing.
  std::function<void()> activated;
  // Shows the context menu at a screen point (tests replace it); unset: the menu runs there.
  std::function<void(QMenu*, QPoint)> popup;
  // Whether Shift is held now (tests replace it); unset: the keyboard's state.
  std::function<bool()> shift_held;
  const CellMetrics& cell() const { return large_mode ? large : small; }
};
BrowserState& browser();

// Starts the engine (false: it could not; the window then shows nothing) and stops it, writing
// the "browse" settings.
bool BrowseInit(const BrowseInitOptions& options);
void BrowseShutdown();

// Activates the browser window, making it when there is none; false when it cannot be made.
bool ShowBrowseFrame();

class CBrowseView : public QAbstractScrollArea, public ui::Window, public ui::CommandTarget {
 public:
  explicit CBrowseView(QWidget* parent = nullptr);
  ~CBrowseView() override;

  BrowseEngine* engine() const { return browser().engine.get(); }
  const std::vector<std::unique_ptr<BrowseItem>>& items() const;
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  bool ready() const { return ready_; }
  bool resort_pending() const { return resort_pending_; }
  std::uint32_t check_period() const { return check_period_; }

  // Relayout after every change of the list, the mode or the size.
  void Relayout();
  // The folder chosen in the folders pane becomes the browsed folder, which is listed again.
  void ChangeFolder();
  void Reload();
  // The periodic check (timer 1).
  void PeriodicCheck();

  // Hit test in content coordinates: the item index whose cell, shrunk by the margin, holds it.
  int HitTest(QPoint content) const;
  QRect CellRect(const BrowseItem& item) const;
  QPoint scroll_position() const;

  // Selection.
  void Select(BrowseItem& item);
  void Deselect(BrowseItem& item);
  std::vector<BrowseItem*> SelectedItems() const;
  int selected_count() const;

  // Status-bar texts (panes 141, 142 and 144).
  QString SelectionText() const;
  QString CountText() const;
  QString SizeText() const;

  // The context menu of the edition, translated, with icons (the caller owns it).
  QMenu* MakeContextMenu();

  // Commands.
  void OnOpen();
  void OnSelectAll();
  void OnSelectNone();
  void OnSortKey(std::uint32_t id);
  void OnSortDirection(std::uint32_t id);
  void OnIcons(std::uint32_t id);
  void OnRefresh();
  void OnClearCache();
  void OnUpdateNeedsSelection(ui::CommandState& s);
  void OnUpdateSelectAll(ui::CommandState& s);
  void OnUpdateSortKey(ui::CommandState& s);
  void OnUpdateSortDirection(ui::CommandState& s);
  void OnUpdateIcons(ui::CommandState& s);
  void OnUpdateAlways(ui::CommandState& s);
  void OnUpdateSelectionPane(ui::CommandState& s);
  void OnUpdateCountPane(ui::CommandState& s);
  void OnUpdateSizePane(ui::CommandState& s);

  static const ui::CommandTable kCommands;
  static const ui::MessageTable kMessages;
  // Commands of the file operations and the launchers (transfer.cpp, launchers.cpp).
  static std::vector<ui::CommandTable::Entry> transfer_entries();
  static std::vector<ui::CommandTable::Entry> launcher_entries();
  CommandTarget* as_command_target() override { return this; }

  // Set while a drag that started here runs.
  bool dragging_from_here = false;
  // Handles a drop (message 1135 or tests): the files into the folder with the effect.
  void TransferDropped(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder,
                       int effect);

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  const ui::MessageTable& messages() const override { return kMessages; }
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  ui::LRESULT OnThumbnailsReady(ui::Message& m);
  ui::LRESULT OnThumbnailsArrived(ui::Message& m);
  ui::LRESULT OnFolderLooked(ui::Message& m);
  ui::LRESULT OnChangeFolderMessage(ui::Message& m);
  ui::LRESULT OnDropFiles(ui::Message& m);
  ui::LRESULT OnTimer(ui::Message& m);
  void ApplyBand(QPoint to, bool ctrl);
  void RepaintItems(const std::vector<BrowseItem*>& changed);
  void ClickAt(QPoint content, bool ctrl);
  int first_visible_index() const;
  int StartDragEffect(const QMimeData* data, Qt::KeyboardModifiers mods) const;

  int columns_ = 0;
  int rows_ = 0;
  bool banding_ = false;
  QPoint anchor_, current_;  // content coordinates
  bool resort_pending_ = false;
  bool ready_ = false;
  bool looking_ = false;  // the periodic check's look at the folder is on its worker
  std::uint32_t check_period_ = 0;
  QPoint press_;  // where a left press on a selected item was, for the drag
  bool drag_armed_ = false;
  int last_first_visible_ = 0;
};

class CBrowseFrame : public ui::ChildFrame {
 public:
  explicit CBrowseFrame(QWidget* parent = nullptr);
  ~CBrowseFrame() override;
  CBrowseView* view() const { return view_; }
  ui::CommandTarget* active_view() override { return view_; }
  void OnMDIActivate(bool active);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  CBrowseView* view_;
  bool active_ = false;
  friend bool ShowBrowseFrame();
};

}  // namespace kbrowse

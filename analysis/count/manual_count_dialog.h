// The manual-count dialog: the list of mark types with their counts and shares, adding, deleting and
// resetting types, the erase mode, sequence numbers, presets and exports; its add dialog, the
// preset name dialog and the preset manager.
#pragma once

#include <QPointer>
#include <QTreeWidget>
#include <functional>
#include <optional>

#include "analysis/count/manual_count.h"
#include "kit/color_button.h"
#include "measure_ui/panes/name_dialog.h"
#include "platform/ui/dialog.h"

class QLineEdit;
class QMenu;
class QPushButton;

namespace kanalysis {

class CCountManualDlg;

// The type list: a check box for the current type, the name (renamed in place), the colour (a
// palette opens on it), the count and the share; a total row below two or more types.
class CCountManualListCtrl : public QTreeWidget, public kapp::ColorBarHost {
 public:
  explicit CCountManualListCtrl(CCountManualDlg* owner);
  QLineEdit* name_edit() const { return edit_; }
  kapp::CMFCColorPopupMenuEx* color_popup() const { return popup_; }
  int edit_row() const { return edit_row_; }
  // Ends an open rename, taking its text when `save`.
  void EndNameEdit(bool save);
  void ShowColorPopup(int row);
  // A click on a cell as the mouse gives it (tests drive it directly).
  void ClickCell(int row, int column);

  void ColorChosen(QColor c) override;
  void BarDestroyed() override;
  void ColorDialogShown(bool before) override;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void OpenNameEdit(int row);
  CCountManualDlg* owner_;
  QPointer<QLineEdit> edit_;
  QPointer<kapp::CMFCColorPopupMenuEx> popup_;
  int edit_row_ = -1;
};

class CCountManualDlg : public ui::Dialog {
 public:
  // What the dialog needs of the view it is attached to.
  struct Host {
    std::function<void()> repaint;
    std::function<void(bool on)> guard;  // the view's tool-window guard
    std::function<void()> export_image;  // renders the marks into a copy in a new window
    std::function<void()> detached;      // the types went back to the view
  };
  // Takes the view's types (the lists are exchanged); an empty list starts from the last-used types.
  CCountManualDlg(ManualCountTypes* view_types, Host host, QWidget* parent = nullptr);
  ~CCountManualDlg() override;

  // Gives the types back to the attached view and remembers them (without marks) as the last used.
  void StoreTypes();
  // Moves to another view: the current type stays when still valid.
  void Attach(ManualCountTypes* view_types, Host host);
  bool attached() const { return view_types_ != nullptr; }
  // The view is going without giving its tool windows a chance: keep the types as the last used,
  // let go of its list, and close.
  void Forget();
  // Close, as the Close button does.
  void close_window() { OnCancel(); }

  const ManualCountTypes& types() const { return types_; }
  int current() const { return current_; }
  bool erase_mode() const { return erase_; }
  bool show_sequence() const { return show_sequence_; }
  const ManualCountPresets& presets() const { return presets_; }
  CCountManualListCtrl* list() const { return list_; }
  QMenu* preset_menu() const { return preset_menu_; }
  QMenu* export_menu() const { return export_menu_; }

  // The view's mark rules.
  bool AddMark(MarkPoint p);
  int EraseAt(QPoint click, const std::function<QPoint(MarkPoint)>& to_window, int dpi_x);

  void RefreshTypeList();  // rebuilds the rows
  void RefreshCounts();    // counts and shares after marks changed
  void SetCurrent(int row);
  void SetErase(bool on);
  void RenameType(int row, const std::u16string& name);
  void SetTypeColor(int row, std::uint32_t color);
  void RunPresetCommand(std::uint32_t id);
  void RunExportCommand(std::uint32_t id);
  void BuildPresetMenu();
  void Guard(bool on) {
    if (host_.guard) host_.guard(on);
  }
  void RepaintView() {
    if (host_.repaint) host_.repaint();
  }
  ManualCountTexts Texts() const;

  // The types of the most recently detached dialog, without marks (none before the first).
  static std::optional<ManualCountTypes>& last_used();
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnCancel() override;

 private:
  void OnAdd();
  void OnDelete();
  void OnReset();
  void OnEraseClicked();
  void OnShowSequence();
  void UpdateButtons();
  void FillRow(QTreeWidgetItem* item, int row);
  ManualCountTypes* view_types_;
  Host host_;
  int current_ = -1;
  bool erase_ = false;
  bool show_sequence_ = false;
  bool closing_ = false;
  ManualCountPresets presets_;
  ManualCountTypes types_;
  CCountManualListCtrl* list_ = nullptr;
  QMenu* preset_menu_ = nullptr;
  QMenu* export_menu_ = nullptr;
};

// A new type: name, colour (the position's default colour as automatic), size and shape; OK stores
// size and shape in "CountManual".
class CCountManualAddDlg : public ui::Dialog {
 public:
  CCountManualAddDlg(std::uint32_t default_color, QWidget* parent = nullptr);
  ManualCountType result() const { return result_; }
  kapp::CColorButton* color_button() const { return color_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  std::uint32_t default_color_;
  kapp::CColorButton* color_ = nullptr;
  ManualCountType result_;
};

// A preset's name: trimmed and cut to 63 characters; a name another preset has is refused.
class CCountManualNameDlg final : public kmeasure::CNameDlg {
 public:
  CCountManualNameDlg(std::u16string initial, const ManualCountPresets* list, QWidget* parent = nullptr);

 protected:
  void OnOK() override;

 private:
  std::u16string initial_;
  const ManualCountPresets* list_;
};

// Renames and removes presets; OK writes the list to "save".
class CCountManualManDlg : public ui::Dialog {
 public:
  explicit CCountManualManDlg(QWidget* parent = nullptr);
  QTreeWidget* list() const { return list_; }
  const ManualCountPresets& presets() const { return presets_; }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void Refill();
  void OnSelection();
  int SelectedRow() const;
  void OnRename();
  void OnRemove();
  ManualCountPresets presets_;
  QTreeWidget* list_ = nullptr;
};

}  // namespace kanalysis

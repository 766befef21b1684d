// The editor windows of the tree-options control: text, numeric, combo, date and address editors,
// the spin button and the "..." browse button that can stand beside an editor, the file dialog of
// the browse button and the popup that hosts a multi-line text editor. The control creates them from
// their runtime classes while an item is edited and deletes them when editing ends. Each editor
// commits the value and closes the editing set when the keyboard focus leaves the set, and lets Tab
// move on. Subclasses change an editor through its virtual operations (style, height, range, file
// filter, dialog titles).
#pragma once

#include <QComboBox>
#include <QDateEdit>
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

#include "app/prefs/tree_options.h"

class QPlainTextEdit;
class QToolButton;

namespace kapp {

// What every editor knows: the control that made it and the item it edits.
class TreeOptionsEditorBase {
 public:
  virtual ~TreeOptionsEditorBase() = default;
  void set_owner(CTreeOptionsCtrl* ctrl, QTreeWidgetItem* item) {
    ctrl_ = ctrl;
    item_ = item;
  }
  CTreeOptionsCtrl* tree_ctrl() const { return ctrl_; }
  QTreeWidgetItem* item() const { return item_; }
  // The editor lost the keyboard focus to `now`: true keeps the editing set open.
  virtual bool keeps_focus(QWidget* now) const = 0;

 protected:
  // Tab: the control's browse button when there is one, else the control.
  void tab_to_browse_or_control() const;
  void commit() const;
  CTreeOptionsCtrl* ctrl_ = nullptr;
  QTreeWidgetItem* item_ = nullptr;
};

class CTreeOptionsBrowseButton;
class CMultiLineEditFrameWnd;

class CTreeOptionsComboEdit : public QLineEdit, public TreeOptionsEditorBase {
 public:
  CTreeOptionsComboEdit() = default;
  bool keeps_focus(QWidget*) const override { return true; }  // the combo's rule decides

 protected:
  bool event(QEvent* e) override;
};

class CTreeOptionsCombo : public QComboBox, public TreeOptionsEditorBase {
 public:
  static constexpr const char* kClassName = "CTreeOptionsCombo";
  static constexpr EditorFamily kFamily = EditorFamily::combo;
  CTreeOptionsCombo() = default;

  virtual DWORD GetCreateStyle() const { return kWsChild | kWsVisible | kWsVScroll | kCbsDropDownList; }
  virtual int GetDropDownHeight() const { return 100; }
  // Made by the control after construction, with the style of GetCreateStyle: an editable combo
  // gets its embedded edit field.
  void create_window(DWORD style);
  void set_browse_button(CTreeOptionsBrowseButton* b) { browse_ = b; }
  CTreeOptionsBrowseButton* browse_button_of() const { return browse_; }
  bool keeps_focus(QWidget* now) const override;
  bool dialog_open = false;  // never set here; a subclass with its own dialog sets it

 protected:
  bool event(QEvent* e) override;

 private:
  QPointer<CTreeOptionsBrowseButton> browse_;
  CTreeOptionsComboEdit* edit_ = nullptr;
};

class CTreeOptionsEdit : public QWidget, public TreeOptionsEditorBase {
 public:
  static constexpr const char* kClassName = "CTreeOptionsEdit";
  static constexpr EditorFamily kFamily = EditorFamily::text;
  CTreeOptionsEdit();

  virtual DWORD GetCreateStyle() const { return kWsChild | kWsVisible | kEsAutoHScroll; }
  virtual int GetEditorHeight(int label_height) const { return std::max(label_height, 20); }
  virtual void BrowseForFolder(const QString& text);
  virtual void BrowseForFile(const QString& text);
  virtual QString GetFolderDialogTitle() const { return {}; }
  virtual QString GetFileDialogTitle() const { return {}; }
  virtual QString GetFileFilter() const { return QStringLiteral("All Files (*.*)|*.*||"); }
  // The text up to the first carriage return followed by "...", or the whole text without one.
  virtual QString GetDisplayText(const QString& text) const;

  // Made by the control after construction: a one-line edit, or a multi-line one when the style
  // holds kEsMultiline; digits only with kEsNumber.
  void create_window(DWORD style, const QString& text);
  bool creating() const { return creating_; }
  QString text() const;
  // Sets the text as the user would (a notifying editor reports it).
  void set_text(const QString& text);
  bool multi_line() const { return multi_ != nullptr; }
  QLineEdit* line_edit() const { return line_; }
  QPlainTextEdit* plain_edit() const { return multi_; }
  void set_browse_button(CTreeOptionsBrowseButton* b) { browse_ = b; }
  CTreeOptionsBrowseButton* browse_button_of() const { return browse_; }
  void set_frame(CMultiLineEditFrameWnd* f) { frame_ = f; }
  bool keeps_focus(QWidget* now) const override;
  bool dialog_open = false;  // set while its file or folder dialog runs

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  bool notifies_ = false;  // EN_CHANGE reaches the control's parent

 private:
  void on_text_changed();
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* multi_ = nullptr;
  QPointer<CTreeOptionsBrowseButton> browse_;
  CMultiLineEditFrameWnd* frame_ = nullptr;
  bool creating_ = false;  // set while the window is made with its first text
};

// A text editor that reports every change the user makes (kOptionChangeText), but not the text it
// is created with.
class CTreeOptionsEditEx : public CTreeOptionsEdit {
 public:
  static constexpr const char* kClassName = "CTreeOptionsEditEx";
  CTreeOptionsEditEx() { notifies_ = true; }
};

// Digits only; reports every change as CTreeOptionsEditEx does.
class CTreeOptionsNumEdit : public CTreeOptionsEdit {
 public:
  static constexpr const char* kClassName = "CTreeOptionsNumEdit";
  CTreeOptionsNumEdit() { notifies_ = true; }
  DWORD GetCreateStyle() const override { return kWsChild | kWsVisible | kEsNumber | kEsAutoHScroll; }
};

// Up and down buttons beside a buddy editor; each step writes the buddy's integer, kept in range.
class CTreeOptionsSpinCtrl : public QWidget, public TreeOptionsEditorBase {
 public:
  static constexpr const char* kClassName = "CTreeOptionsSpinCtrl";
  static constexpr EditorFamily kFamily = EditorFamily::spin;
  CTreeOptionsSpinCtrl();

  virtual DWORD GetCreateStyle() const {
    return kWsChild | kWsVisible | kUdsNoThousands | kUdsArrowKeys | kUdsAlignRight | kUdsSetBuddyInt;
  }
  virtual void GetRange(int& lower, int& upper) const {
    lower = 0;
    upper = 100;
  }
  void set_buddy(CTreeOptionsEdit* buddy);
  CTreeOptionsEdit* buddy() const { return buddy_; }
  // One step up (+1) or down (-1), as a click on a button or an arrow key in the buddy.
  void step(int delta);
  bool keeps_focus(QWidget* now) const override;
  QToolButton* up_button() const { return up_; }
  QToolButton* down_button() const { return down_; }

 private:
  QPointer<CTreeOptionsEdit> buddy_;
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
};

class CTreeOptionsBrowseButton : public QPushButton, public TreeOptionsEditorBase {
 public:
  static constexpr const char* kClassName = "CTreeOptionsBrowseButton";
  static constexpr EditorFamily kFamily = EditorFamily::browse;
  CTreeOptionsBrowseButton();

  virtual DWORD GetCreateStyle() const { return kWsChild | kWsVisible; }
  // Four blanks and the caption, in the control's font; 20 without a font to measure with.
  virtual int GetButtonWidth() const;
  virtual QString GetCaption() const { return QStringLiteral("..."); }
  virtual void BrowseColor();
  virtual void BrowseFont();
  virtual void BrowseCustom() {}

  COLORREF colour = 0;
  QFont chosen_font;  // a font item's font
  void set_beside(QWidget* w) { beside_ = w; }
  QWidget* beside() const { return beside_; }
  bool keeps_focus(QWidget* now) const override;
  // The click (also reached by tests): by the selected item's record.
  void on_clicked();

 private:
  QPointer<QWidget> beside_;
};

class CTreeOptionsDateCtrl : public QDateEdit, public TreeOptionsEditorBase {
 public:
  static constexpr const char* kClassName = "CTreeOptionsDateCtrl";
  static constexpr EditorFamily kFamily = EditorFamily::date;
  CTreeOptionsDateCtrl();

  // The date in the user's short date format; empty for a date that is not valid.
  virtual QString FormatDate(const QDate& date) const;
  virtual DWORD GetCreateStyle() const { return kWsChild | kWsVisible; }
  virtual bool IsOwnCalendar(const QWidget* w) const;
  // What the control reports: the date when it is valid, else the last valid one (initially none).
  QDate current_valid_date();
  bool keeps_focus(QWidget* now) const override;

 protected:
  bool event(QEvent* e) override;

 private:
  QDate last_valid_;
};

// Four fields of 0..255.
class CTreeOptionsIPAddressCtrl : public QWidget, public TreeOptionsEditorBase {
 public:
  static constexpr const char* kClassName = "CTreeOptionsIPAddressCtrl";
  static constexpr EditorFamily kFamily = EditorFamily::address;
  CTreeOptionsIPAddressCtrl();

  virtual QString FormatAddress(std::uint32_t address) const;
  virtual DWORD GetCreateStyle() const { return kWsChild | kWsVisible; }
  virtual bool IsOwnChild(const QWidget* w) const;
  void set_address(std::uint32_t address);
  // The address when all four fields are filled.
  std::optional<std::uint32_t> address() const;
  QLineEdit* field(int i) const { return fields_[static_cast<std::size_t>(i)]; }
  bool keeps_focus(QWidget* now) const override;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  std::array<QLineEdit*, 4> fields_{};
};

// The browse button's file dialog: an open dialog whose OK button says "ids_ok".
class CTreeOptionsFileDialog {
 public:
  CTreeOptionsFileDialog(const QString& file_name, const QString& filter, QWidget* parent, const QString& title);
  bool DoModal();
  QString GetPathName() const { return path_; }

 private:
  QString file_name_, filter_, title_, path_;
  QWidget* parent_;
};

// A borderless popup tool window that hosts a multi-line text editor and owns it.
class CMultiLineEditFrameWnd : public QWidget {
 public:
  CMultiLineEditFrameWnd();
  ~CMultiLineEditFrameWnd() override;
  void set_editor(CTreeOptionsEdit* editor);
  CTreeOptionsEdit* editor() const { return editor_; }

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  CTreeOptionsEdit* editor_ = nullptr;
};

}  // namespace kapp

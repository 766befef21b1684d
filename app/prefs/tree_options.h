// The tree-options control: a tree whose items are options. An item is a group heading, a check box,
// a radio button of a group, or a value written behind its label ("label: value") that is edited in
// place by editor windows opened over its row while it is selected (tree_options_editors.h). Check
// boxes and radio buttons are drawn in the icon column; every change the user makes is reported to
// the parent window with kTreeOptionChanged; the exchange helpers serve the page that holds it.
#pragma once

#include <QDate>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QTreeWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "kit/messages.h"
#include "platform/base/wintypes.h"
#include "platform/ui/window.h"

class QPushButton;
class QWidget;

namespace kapp {

class CTreeOptionsCtrl;

// What the control does with an item.
enum class OptionItemKind : int {
  none = 0,
  group = 1,     // a heading with an image
  spin = 2,      // numeric editor with a spin button
  file = 3,      // path with a browse button that opens the file dialog
  folder = 4,    // path with a browse button that opens the folder dialog
  colour = 5,    // swatch in the icon column, value "&RRGGBB", the browse button picks a colour
  font = 6,      // value is the face name, the browse button picks a font
  check = 7,     // check box: toggled by click and Space, cascades to children and parent
  radio = 8,     // radio button: one checked per group
  editor = 9,    // an item with an attached editor
  numeric = 10,  // set by the caller on items with a numeric editor
};

// Codes of an option change.
inline constexpr std::uint32_t kOptionChangeToggle = 0;     // a check box or radio button
inline constexpr std::uint32_t kOptionChangeText = 0x0300;  // text in a notifying editor

// Window ids of the editors.
inline constexpr int kEditorIdCombo = 100;
inline constexpr int kEditorIdText = 101;
inline constexpr int kEditorIdSpin = 102;
inline constexpr int kEditorIdBrowse = 103;
inline constexpr int kEditorIdDate = 105;
inline constexpr int kEditorIdAddress = 106;

// Creation styles of the editor classes (the bits an editor class's GetCreateStyle can give).
inline constexpr DWORD kWsChild = 0x40000000;
inline constexpr DWORD kWsVisible = 0x10000000;
inline constexpr DWORD kWsVScroll = 0x00200000;
inline constexpr DWORD kEsMultiline = 0x0004;
inline constexpr DWORD kEsAutoHScroll = 0x0080;
inline constexpr DWORD kEsNumber = 0x2000;
inline constexpr DWORD kCbsDropDownList = 0x0003;
inline constexpr DWORD kUdsSetBuddyInt = 0x0002;
inline constexpr DWORD kUdsAlignRight = 0x0004;
inline constexpr DWORD kUdsArrowKeys = 0x0020;
inline constexpr DWORD kUdsNoThousands = 0x0080;

// The family an editor class belongs to, inherited by its subclasses: it decides how the control
// opens, places and reads the editor.
enum class EditorFamily { combo, text, date, address, spin, browse };

// The runtime class of an editor: the control creates editors from these.
struct EditorClass {
  const char* name;
  EditorFamily family;
  QWidget* (*create)();
};
// runtime_class<CTreeOptionsNumEdit>() and so on: one record per class, for the life of the program.
template <class T>
const EditorClass* runtime_class() {
  static const EditorClass c{T::kClassName, T::kFamily, []() -> QWidget* { return new T; }};
  return &c;
}

// The data of an option item. The control owns it through its item and frees it with the item,
// whoever deletes the item.
struct OptionItemRecord {
  const EditorClass* editor_class = nullptr;
  const EditorClass* second_class = nullptr;  // spin or browse button beside the editor
  OptionItemKind kind = OptionItemKind::none;
  std::uintptr_t user_value = 0;
  COLORREF colour = 0x0000FF;  // red
  QFont font;                  // a font item's value (face name empty by default)
  QDate date;                  // invalid by default
  std::uint32_t address = 0;   // first octet in the highest byte
  bool colour_swatch = true;
  bool enabled = true;
  bool checked = false;
  bool mixed = false;
  QString full_text;  // multi-line value; the row shows its first line
};

// What kTreeOptionChanged carries (its address, valid during the call only).
struct OptionChangeNotify {
  ui::Hwnd hwndFrom = ui::Hwnd::null;
  std::uintptr_t idFrom = 0;
  std::uint32_t code = 0;
  QTreeWidgetItem* item = nullptr;
};

// The side of a page's data exchange: loading puts values into the controls, saving takes them out
// (and may fail, which ends the exchange).
struct DataExchange {
  bool save = false;
  bool failed = false;
};

class TreeOptionsEditorBase;

class CTreeOptionsCtrl : public QTreeWidget, public ui::Window {
 public:
  explicit CTreeOptionsCtrl(int id = 0, QWidget* parent = nullptr);
  ~CTreeOptionsCtrl() override;

  int control_id() const { return id_; }
  void set_control_id(int id) { id_ = id; }
  // The images of groups and value items, by position (empty: no images, no glyphs).
  void SetImageList(std::vector<QIcon> images, QSize icon_size = QSize(16, 16));
  const std::vector<QIcon>& image_list() const { return images_; }
  // The width of the widest row with its indentation, glyph and text, in pixels (laid out or not).
  int widest_row() const;

  // ---- building ------------------------------------------------------------------------------
  // Each inserts at the end of parent's children (null: top level) and returns the new item.
  QTreeWidgetItem* InsertItem(const QString& text, int image, QTreeWidgetItem* parent);  // no record
  QTreeWidgetItem* InsertGroup(const QString& text, int image, QTreeWidgetItem* parent);
  QTreeWidgetItem* InsertCheckBox(const QString& text, QTreeWidgetItem* parent, bool checked,
                                  std::uintptr_t user_value = 0);
  QTreeWidgetItem* InsertRadioButton(const QString& text, QTreeWidgetItem* parent, bool checked);
  // A fresh record with the editor class and kind editor; earlier state of the item is lost.
  void AttachEditor(QTreeWidgetItem* item, const EditorClass* editor_class);
  void AttachSpinEditor(QTreeWidgetItem* item, const EditorClass* spin_class);
  // The file-path editor given (the holder's class), with a browse button.
  void AttachFileEditor(QTreeWidgetItem* item, const EditorClass* file_editor_class);
  // The record of an item, or null.
  static OptionItemRecord* record(QTreeWidgetItem* item);

  // ---- states: true when the item has a record of the right kind ------------------------------
  virtual bool SetCheck(QTreeWidgetItem* item, bool checked);
  virtual bool GetCheck(QTreeWidgetItem* item, bool& checked) const;
  bool SetMixed(QTreeWidgetItem* item, bool mixed);
  bool GetMixed(QTreeWidgetItem* item, bool& mixed) const;
  virtual bool SelectRadio(QTreeWidgetItem* item);
  virtual bool SelectRadioIndex(QTreeWidgetItem* parent, int index);
  bool IsRadioChecked(QTreeWidgetItem* item, bool& checked) const;
  // No radio button checked: false, index -1, item null.
  virtual bool GetCheckedRadio(QTreeWidgetItem* parent, int& index, QTreeWidgetItem*& item) const;
  bool EnableCheckBox(QTreeWidgetItem* item, bool enable);
  bool EnableRadio(QTreeWidgetItem* item, bool enable);
  bool IsCheckBoxEnabled(QTreeWidgetItem* item, bool& enabled) const;
  bool IsRadioEnabled(QTreeWidgetItem* item, bool& enabled) const;
  void EnableChildren(QTreeWidgetItem* parent, bool enable);

  // ---- values -------------------------------------------------------------------------------
  QString value_separator() const { return separator_; }
  QString GetItemValueText(QTreeWidgetItem* item) const;
  void SetItemValueText(QTreeWidgetItem* item, const QString& value);
  void RemoveValueText(QTreeWidgetItem* item);
  bool SetItemColor(QTreeWidgetItem* item, COLORREF colour);
  bool SetItemFont(QTreeWidgetItem* item, const QFont& font);
  bool SetItemDate(QTreeWidgetItem* item, const QDate& date);
  bool SetItemAddress(QTreeWidgetItem* item, std::uint32_t address);
  QTreeWidgetItem* CopyItem(QTreeWidgetItem* item, QTreeWidgetItem* parent, QTreeWidgetItem* after = nullptr);
  QTreeWidgetItem* CopyBranch(QTreeWidgetItem* item, QTreeWidgetItem* parent, QTreeWidgetItem* after = nullptr);

  // ---- editing ------------------------------------------------------------------------------
  // Takes the open editor's value into the selected item and closes the editors.
  virtual void CommitEditor();
  virtual void DestroyEditors();
  void CreateEditor(QTreeWidgetItem* item);
  void UpdateItemFromEditor(QTreeWidgetItem* item);
  QTreeWidgetItem* edited_item() const { return edited_; }
  bool editing() const { return edited_ != nullptr; }
  // The open editor windows (null when not open).
  QWidget* combo_editor() const;
  QWidget* text_editor() const;
  QWidget* multi_line_window() const;
  QWidget* spin_button() const;
  QWidget* browse_button() const;
  QWidget* date_editor() const;
  QWidget* address_editor() const;
  // The focus moved from the control to `now`: commits unless `now` belongs to the editing set.
  void OnEditorFocusLost(QWidget* now);
  // Whether w is one of the open editor windows or inside one.
  bool in_editing_set(const QWidget* w) const;

  // Deletes every item and its record.
  virtual void DeleteAllOptionItems();

  void NotifyOptionChange(std::uint32_t code, QTreeWidgetItem* item);

  bool toggle_on_icon_only = true;
  bool focus_editors = false;
  bool flat_radio_buttons = false;
  bool flat_check_boxes = false;
  bool use_themes = true;

  // Clicks and keys the way the user gives them (also used by tests): a press at a point of the
  // viewport, Space, Right arrow.
  void ClickAt(const QPoint& viewport_point);
  // The icon column of an item's row in viewport coordinates; empty without an image list.
  QRect IconRect(QTreeWidgetItem* item) const;
  QRect LabelRect(QTreeWidgetItem* item) const;

  // Message kCommitReopen: commit, close and open the editors again for the selected item (posted
  // after a colour or font dialog); kFocusEditor: focus the open editor.
  static constexpr std::uint32_t kFocusEditor = ui::WM_USER + 1;
  static constexpr std::uint32_t kCommitReopen = ui::WM_USER + 2;
  static const ui::MessageTable kMessages;

 protected:
  const ui::MessageTable& messages() const override { return kMessages; }
  virtual bool SetCheckState(QTreeWidgetItem* item, bool checked);
  virtual bool ChangeCheck(QTreeWidgetItem* item, bool previous);
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  friend class TreeOptionsEditorBase;
  void DeleteAllOptions();
  void DeleteItemsFrom(QTreeWidgetItem* item);
  void on_selection_changed(QTreeWidgetItem* now);
  void on_clicked(QTreeWidgetItem* item);
  void on_focus_changed(QWidget* old, QWidget* now);
  bool toggle(QTreeWidgetItem* item);
  void set_item_image(QTreeWidgetItem* item, int image);
  void repaint_item(QTreeWidgetItem* item);
  bool set_flag(QTreeWidgetItem* item, OptionItemKind kind, bool OptionItemRecord::*flag, bool on);
  static bool get_flag(QTreeWidgetItem* item, OptionItemKind kind, bool OptionItemRecord::*flag, bool& on);
  ui::LRESULT OnFocusEditor(ui::Message& m);
  ui::LRESULT OnCommitReopen(ui::Message& m);
  QWidget* create_from(const EditorClass* c, QWidget* parent);

  int id_;
  std::vector<QIcon> images_;
  QString separator_ = QStringLiteral(": ");
  QTreeWidgetItem* edited_ = nullptr;
  bool deleting_ = false;
  bool opening_ = false;  // scrolling while the editors open does not close them
  QPointer<QWidget> combo_, text_, multi_, spin_, browse_, date_, address_;
  QMetaObject::Connection focus_connection_;
};

// Data exchange (a page's exchange calls these; on saving the value goes from the control into the
// variable, on loading the other way).
void ExchangeTreeCheck(DataExchange& dx, CTreeOptionsCtrl& ctrl, QTreeWidgetItem* item, bool& checked);
// Saving with no radio button checked leaves the variable as it was.
void ExchangeTreeRadio(DataExchange& dx, CTreeOptionsCtrl& ctrl, QTreeWidgetItem* parent, int& index);
// Saving takes the leading decimal number of the value text, 0 when there is none.
void ExchangeTreeInt(DataExchange& dx, CTreeOptionsCtrl& ctrl, QTreeWidgetItem* item, int& value);
// The leading decimal number of a text (blanks and a sign allowed before it), 0 when there is none.
int leading_int(const QString& text);
// "&RRGGBB" of a colour (red, green, blue; upper-case hex).
QString colour_value_text(COLORREF colour);

}  // namespace kapp

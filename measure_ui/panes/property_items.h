// The items of the property grids (the property pane, the default-appearance page): values set in
// place without rebuilding, lists addressed by position, line-style and arrow-head lists drawn as
// samples, a multi-choice label list, a read-only list of segment values, texts whose button opens a
// dialog through a registered message, colours with an automatic entry, and fonts.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QStringList>
#include <QTreeWidgetItem>
#include <functional>
#include <set>

#include "platform/base/wintypes.h"
#include "platform/ui/window.h"

class QPainter;

namespace kmeasure {

class CPropertyItem;

// Tags of the coordinate items, and the group bits of an item's data.
inline constexpr char kTagX = 'X', kTagY = 'Y', kTagPointNumber = 'N';
inline constexpr std::uint32_t kItemAppearance = 0x10000000, kItemCoordinate = 0x20000000,
                               kItemCalculation = 0x40000000, kItemGroupMask = 0x70000000;

// The registered messages the dialog-button items post to their grid (wParam: the item's data).
std::uint32_t MsgPropertyEditDlg();
std::uint32_t MsgPropertyEditName();

// What the items need of their grid.
class PropertyGrid {
 public:
  virtual ~PropertyGrid() = default;
  // The user changed the item's value.
  virtual void OnPropertyChanged(CPropertyItem* item) = 0;
  // The window the dialog-button items post to.
  virtual ui::Hwnd GridWindow() const = 0;
  // The grid's text and background colours (the samples use them).
  virtual QColor TextColour() const = 0;
  virtual QColor BackgroundColour() const = 0;
};

// The base item: a name, a value of one type, an item data word and a one-character tag.
class CPropertyItem : public QTreeWidgetItem {
 public:
  static constexpr int kType = QTreeWidgetItem::UserType + 11;
  CPropertyItem(const QString& name, const QVariant& value, std::uint32_t data, char tag = 0);

  std::uint32_t Data() const { return data_; }
  char Tag() const { return tag_; }
  const QVariant& Value() const { return value_; }
  // A value of another type than the current (non-empty) one is ignored; false then. The text
  // follows; the grid repaints once after a batch.
  virtual bool SetValue(const QVariant& v);
  // The value as the grid shows it.
  virtual QString FormatProperty() const;
  void AllowEdit(bool on) { editable_ = on; }
  bool IsAllowEdit() const { return editable_; }
  // Integer limits (spin range); list items keep low..high of their row.
  void SetRange(int low, int high);
  int Low() const { return low_; }
  int High() const { return high_; }
  bool HasRange() const { return ranged_; }

  // The in-place editor (null: read-only) and how its content goes back into the value; the
  // grid is told of a change.
  virtual QWidget* CreateEditor(QWidget* parent, PropertyGrid& grid);
  virtual void SetEditorData(QWidget* editor) const;
  virtual bool ReadEditor(QWidget* editor);
  // Draws the value area; false leaves it to the text.
  virtual bool DrawValue(QPainter&, const QRect&, const PropertyGrid&, bool /*selected*/) const { return false; }

 protected:
  void ShowValue();
  QVariant value_;
  std::uint32_t data_;
  char tag_;
  bool editable_ = true;
  bool ranged_ = false;
  int low_ = 0, high_ = 0;
};

// A list addressed by position: an integer n shows option n.
class CPropertyComboItem : public CPropertyItem {
 public:
  CPropertyComboItem(const QString& name, std::uint32_t data, const QStringList& options = {});
  void AddOption(const QString& text) { options_.push_back(text); }
  void SetOptions(const QStringList& options) { options_ = options; }
  const QStringList& Options() const { return options_; }
  // The option the value shows; -1 when none.
  int Selected() const;
  bool SetValue(const QVariant& v) override;
  QString FormatProperty() const override;
  QWidget* CreateEditor(QWidget* parent, PropertyGrid& grid) override;
  void SetEditorData(QWidget* editor) const override;
  bool ReadEditor(QWidget* editor) override;

 protected:
  QStringList options_;
  int selected_ = -1;
};

// A yes/no row shown with the translated "ids_true" and "ids_false".
class CPropertyBoolItem final : public CPropertyComboItem {
 public:
  CPropertyBoolItem(const QString& name, bool value, std::uint32_t data);
  bool Checked() const { return Selected() == 0; }
  void SetChecked(bool on) { CPropertyComboItem::SetValue(on ? 0 : 1); }
};

// The segment lengths or angles of an object: at most ten values, "..." after them, then the
// three export entries; it always shows entry 0.
class CPropertySegmentItem final : public CPropertyComboItem {
 public:
  using CPropertyComboItem::CPropertyComboItem;
  int ExportBase() const { return exportBase_; }
  void SetExportBase(int n) { exportBase_ = n; }

 private:
  int exportBase_ = 0;
};

// The label contents: several options checked, shown joined by "; " (none: "ids_none").
class CPropertyLabelItem final : public CPropertyComboItem {
 public:
  using CPropertyComboItem::CPropertyComboItem;
  const std::set<int>& CheckedSet() const { return checked_; }
  void SetCheckedSet(std::set<int> s);
  QString FormatProperty() const override;
  bool SetValue(const QVariant& v) override;
  QWidget* CreateEditor(QWidget* parent, PropertyGrid& grid) override;
  void SetEditorData(QWidget* editor) const override;
  bool ReadEditor(QWidget* editor) override;

 private:
  std::set<int> checked_;
};

// Pen styles 0..4 drawn as samples.
class CPropertyLineStyleItem final : public CPropertyComboItem {
 public:
  CPropertyLineStyleItem(const QString& name, int style, std::uint32_t data);
  QWidget* CreateEditor(QWidget* parent, PropertyGrid& grid) override;
  bool DrawValue(QPainter& p, const QRect& r, const PropertyGrid& g, bool selected) const override;
};

// Arrow heads drawn as samples: variant 0 six heads, 1 open and filled, 2 none, open and filled.
class CPropertyLineArrowItem final : public CPropertyComboItem {
 public:
  CPropertyLineArrowItem(int variant, const QString& name, int head, std::uint32_t data);
  int Variant() const { return variant_; }
  // The head kind an option draws (0 none, 1/4 open, 2/5 filled, 3..5 with a bar).
  int HeadKind(int option) const { return variant_ == 1 ? option + 1 : option; }
  QWidget* CreateEditor(QWidget* parent, PropertyGrid& grid) override;
  bool DrawValue(QPainter& p, const QRect& r, const PropertyGrid& g, bool selected) const override;

 private:
  int variant_;
};

// A text whose button posts a registered message to the grid (the dialog opens after the click).
class CPropertyEditDlgItem final : public CPropertyItem {
 public:
  CPropertyEditDlgItem(const QString& name, const QString& text, std::uint32_t data, std::uint32_t message);
  std::uint32_t Message() const { return message_; }
  void OnClickButton(const PropertyGrid& grid) const;
  QWidget* CreateEditor(QWidget* parent, PropertyGrid& grid) override;
  void SetEditorData(QWidget*) const override {}
  bool ReadEditor(QWidget*) override { return false; }

 private:
  std::uint32_t message_;
};

// A colour with the automatic entry ("ids_default") and the other-colours button.
class CPropertyColourItem final : public CPropertyItem {
 public:
  CPropertyColourItem(const QString& name, COLORREF colour, COLORREF automatic, std::uint32_t data);
  COLORREF Colour() const { return COLORREF(value_.toUInt()); }
  COLORREF Automatic() const { return automatic_; }
  // The pop-up's choice: a colour, or the automatic one.
  void Choose(COLORREF c) { SetValue(QVariant(uint(c))); }
  void ChooseAutomatic() { Choose(automatic_); }
  QString FormatProperty() const override;
  QWidget* CreateEditor(QWidget* parent, PropertyGrid& grid) override;
  void SetEditorData(QWidget*) const override {}
  bool ReadEditor(QWidget*) override { return false; }
  bool DrawValue(QPainter& p, const QRect& r, const PropertyGrid& g, bool selected) const override;

 private:
  COLORREF automatic_;
};

// A label font (scalable screen fonts) chosen in the font dialog.
class CPropertyFontItem final : public CPropertyItem {
 public:
  CPropertyFontItem(const QString& name, const LOGFONTW& font, std::uint32_t data);
  const LOGFONTW& Font() const { return font_; }
  void SetFont(const LOGFONTW& f);
  QString FormatProperty() const override;
  QWidget* CreateEditor(QWidget* parent, PropertyGrid& grid) override;
  void SetEditorData(QWidget*) const override {}
  bool ReadEditor(QWidget*) override { return false; }

 private:
  LOGFONTW font_{};
};

// Position of the first entry equal to the text (exact comparison), -1 when none.
int FindStringInList(const QStringList& list, const QString& text);

// The samples, shared by the items and their drop-down lists.
void DrawLineStyleSample(QPainter& p, const QRect& r, int style, const QColor& text, const QColor& background);
void DrawArrowSample(QPainter& p, const QRect& r, int head, const QColor& text, const QColor& background);

// The drop-down lists that draw a sample per entry (entry position = style or head).
// The closed box shows the sample of its entry too, never the entry's number.
class CComboBoxLineStyle final : public QComboBox {
 public:
  CComboBoxLineStyle(QWidget* parent, const PropertyGrid& grid);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  const PropertyGrid& grid_;
};
class CComboBoxLineArrow final : public QComboBox {
 public:
  CComboBoxLineArrow(QWidget* parent, const PropertyGrid& grid, int variant);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  const PropertyGrid& grid_;
  int variant_;
};

}  // namespace kmeasure

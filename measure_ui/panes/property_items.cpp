/*
 * Implements the rows of a property grid and their in-place editors. An item keeps its value,
 * shows it as text in column 1 or paints a sample, and creates the editor that SetEditorData fills
 * and ReadEditor reads back. ReadEditor returns true only for a real change, and the list editors
 * tell the grid of one at once. The colour and font rows store the choice in the item themselves
 * and then notify the grid, whereas the dialog-button row only posts a message. Editor callbacks
 * hold plain references to item and grid, so both must outlive the editor.
 */
#include "measure_ui/panes/property_items.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QWidgetAction>

#include "measure_ui/panes/check_combo.h"
#include "outside/tavrin/tavrin.h"
#include "platform/gfx/painter_canvas.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/frame.h"

namespace kmeasure {

namespace {

QString Tr(std::u16string_view key) {
  const std::u16string_view t = tavrin_string(key);
  if (t.empty()) return QString::fromUtf16(key.data(), qsizetype(key.size()));
  return QString::fromUtf16(t.data(), qsizetype(t.size()));
}

// COLORREF keeps red in its lowest byte, unlike QRgb, so the conversions go channel by channel.
QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// The drop-down of the sample lists reaches 400 pixels (at 96 dpi) below the item.
constexpr int kDropDownHeight = 400;
constexpr int kSampleInset = 4;  // the sample's right edge moves in by this much

// A value area with a read-only text and a button that does the item's work.
QWidget* ButtonEditor(QWidget* parent, const QString& text, std::function<void(QWidget*)> onClick) {
  // The host is a plain QWidget, so the base SetEditorData and ReadEditor match neither of their
  // casts and leave it alone. The text shown is therefore the one from the moment of creation.
  auto* host = new QWidget(parent);
  host->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(host);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* edit = new QLineEdit(text, host);
  edit->setReadOnly(true);
  edit->setFrame(false);
  auto* button = new QToolButton(host);
  button->setText(QStringLiteral("..."));
  button->setObjectName(QStringLiteral("propertyButton"));
  // The button takes no focus, so clicking it leaves the keyboard focus in the edit, to which the
  // host also passes its own.
  button->setFocusPolicy(Qt::NoFocus);
  row->addWidget(edit, 1);
  row->addWidget(button);
  host->setFocusProxy(edit);
  // With the host as context the connection ends when the editor is destroyed. The callback is
  // captured by value because this function has long returned when the click comes.
  QObject::connect(button, &QToolButton::clicked, host, [host, onClick] { onClick(host); });
  return host;
}

// Entries of a sample list drawn by the sample of their position.
class SampleDelegate final : public QStyledItemDelegate {
 public:
  // The head function turns a list position into the arrow head to draw and is used only when
  // arrows is set; line styles take the position itself.
  SampleDelegate(QObject* parent, const PropertyGrid& grid, std::function<int(int)> head, bool arrows)
      : QStyledItemDelegate(parent), grid_(grid), head_(std::move(head)), arrows_(arrows) {}
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override {
    const bool selected = o.state & QStyle::State_Selected;
    const QColor text = selected ? QColor(Qt::white) : grid_.TextColour();
    const QColor back = selected ? o.palette.color(QPalette::Highlight) : grid_.BackgroundColour();
    if (arrows_) DrawArrowSample(*p, o.rect, head_(index.row()), text, back);
    else DrawLineStyleSample(*p, o.rect, index.row(), text, back);
  }
  QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex&) const override {
    // The height is that of one text line plus two pixels, although the entry is drawn as a
    // sample.
    return {64, o.fontMetrics.height() + o.fontMetrics.leading() + 2};
  }

 private:
  const PropertyGrid& grid_;
  std::function<int(int)> head_;
  bool arrows_;
};

void PrepareDropDown(QComboBox* c) {
  // Turns the height limit into a number of entries: at 96 dpi and a font height of 16 this is 400
  // / 20 = 20. The inner limit prevents a division by zero, the outer one keeps at least one entry
  // visible.
  c->setMaxVisibleItems(std::max(1, ui::scale96(kDropDownHeight, c) / std::max(1, c->fontMetrics().height() + 4)));
  c->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// A list whose choice goes back to the grid at once.
QComboBox* CommitOnChoice(QComboBox* c, PropertyGrid& grid, CPropertyItem* item) {
  // The activated signal comes from a user's choice and not from setCurrentIndex, so filling the
  // editor is not taken for an edit. Choosing the current entry again makes ReadEditor return
  // false, and the grid hears nothing.
  QObject::connect(c, &QComboBox::activated, c, [c, &grid, item] {
    if (item->ReadEditor(c)) grid.OnPropertyChanged(item);
  });
  return c;
}

// The colour pop-up: the automatic entry, the palette, the other-colours button.
constexpr COLORREF kPalette[40] = {
    RGB(0, 0, 0),       RGB(153, 51, 0),    RGB(51, 51, 0),     RGB(0, 51, 0),      RGB(0, 51, 102),
    RGB(0, 0, 128),     RGB(51, 51, 153),   RGB(51, 51, 51),    RGB(128, 0, 0),     RGB(255, 102, 0),
    RGB(128, 128, 0),   RGB(0, 128, 0),     RGB(0, 128, 128),   RGB(0, 0, 255),     RGB(102, 102, 153),
    RGB(128, 128, 128), RGB(255, 0, 0),     RGB(255, 153, 0),   RGB(153, 204, 0),   RGB(51, 153, 102),
    RGB(51, 204, 204),  RGB(51, 102, 255),  RGB(128, 0, 128),   RGB(153, 153, 153), RGB(255, 0, 255),
    RGB(255, 204, 0),   RGB(255, 255, 0),   RGB(0, 255, 0),     RGB(0, 255, 255),   RGB(0, 204, 255),
    RGB(153, 51, 102),  RGB(192, 192, 192), RGB(255, 153, 204), RGB(255, 204, 153), RGB(255, 255, 153),
    RGB(204, 255, 204), RGB(204, 255, 255), RGB(153, 204, 255), RGB(204, 153, 255), RGB(255, 255, 255),
};
constexpr int kPaletteColumns = 8;

QIcon Swatch(COLORREF c) {
  QPixmap pm(14, 14);
  pm.fill(ToQColor(c));
  QPainter p(&pm);
  p.setPen(Qt::gray);
  // A one-pixel pen draws one pixel beyond the given width and height, so 13 puts the frame on the
  // last row and column of the 14 pixel square.
  p.drawRect(0, 0, 13, 13);
  return QIcon(pm);
}

// The menu is shown with popup, which returns at once, so its handlers capture by value what they
// need later. The menu deletes itself when it closes.
void OpenColourPopup(QWidget* anchor, CPropertyColourItem* item, PropertyGrid& grid) {
  auto* menu = new QMenu(anchor);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The item gets the colour before the grid is told, so the grid finds the new value when it
  // reacts.
  auto choose = [item, &grid](COLORREF c) {
    item->Choose(c);
    grid.OnPropertyChanged(item);
  };
  menu->addAction(Swatch(item->Automatic()), Tr(u"ids_default"), menu, [=] { choose(item->Automatic()); });
  auto* cells = new QWidget(menu);
  auto* g = new QGridLayout(cells);
  g->setContentsMargins(4, 4, 4, 4);
  g->setSpacing(2);
  for (int i = 0; i < int(std::size(kPalette)); ++i) {
    auto* b = new QToolButton(cells);
    b->setIcon(Swatch(kPalette[i]));
    b->setAutoRaise(true);
    QObject::connect(b, &QToolButton::clicked, menu, [=] {
      // A button inside a widget action does not close the menu by itself. The deletion on close
      // is deferred, so the handler can still run to its end.
      menu->close();
      choose(kPalette[i]);
    });
    // Fills the cells row by row: 40 colours in 8 columns make 5 rows, and index 10 lands in row
    // 1, column 2.
    g->addWidget(b, i / kPaletteColumns, i % kPaletteColumns);
  }
  auto* cellsAction = new QWidgetAction(menu);
  cellsAction->setDefaultWidget(cells);
  menu->addAction(cellsAction);
  menu->addAction(Tr(u"ids_colorbuttonother"), menu, [=] {
    // A cancelled colour dialog returns no value, and the item keeps its colour.
    if (const auto c = ui::ChooseColour(anchor, ToQColor(item->Colour()))) choose(FromQColor(*c));
  });
  menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 1)));
}

// Starts from the base font, so fields that are not set here keep their old values.
LOGFONTW FromQFont(const QFont& f, const LOGFONTW& base) {
  LOGFONTW lf = base;
  // The face name is cut to leave room for its terminator. Zeroing the array before the copy
  // supplies that terminator and also clears the tail, which matters to the byte comparison in the
  // font row.
  const std::u16string face = f.family().left(LF_FACESIZE - 1).toStdU16String();
  std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), u'\0');
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  // A negative height means character height rather than cell height. Points are converted at 96
  // dpi: 12 points give 12 * 96 / 72 = 16, stored as -16. If the font reports neither size, the
  // base height stays.
  if (f.pixelSize() > 0) lf.lfHeight = -f.pixelSize();
  else if (f.pointSizeF() > 0) lf.lfHeight = -LONG(std::lround(f.pointSizeF() * 96.0 / 72.0));
  lf.lfWeight = LONG(f.weight());
  lf.lfItalic = f.italic() ? 1 : 0;
  lf.lfUnderline = f.underline() ? 1 : 0;
  lf.lfStrikeOut = f.strikeOut() ? 1 : 0;
  return lf;
}

}  // namespace

std::uint32_t MsgPropertyEditDlg() {
  // The static registers the message on the first call and returns the same number from then on.
  static const std::uint32_t id = ui::RegisterWindowMessage(u"MSG_PROPERTY_EDITDLG");
  return id;
}
std::uint32_t MsgPropertyEditName() {
  static const std::uint32_t id = ui::RegisterWindowMessage(u"MSG_PROPERTY_EDITNAME");
  return id;
}

// The comparison is exact and case-sensitive; of equal entries the first one wins.
int FindStringInList(const QStringList& list, const QString& text) {
  for (int i = 0; i < list.size(); ++i)
    if (list[i] == text) return i;
  return -1;
}

// ---- the base item ------------------------------------------------------------------------------

CPropertyItem::CPropertyItem(const QString& name, const QVariant& value, std::uint32_t data, char tag)
    : QTreeWidgetItem(kType), value_(value), data_(data), tag_(tag) {
  setText(0, name);
  setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
  // During base construction this calls the base FormatProperty and not an override. Derived rows
  // with their own format must call ShowValue again in their constructors.
  ShowValue();
}

// Once a value is set its type is fixed: a text row refuses an int and keeps its old value. Only a
// row without a valid value accepts a value of any type.
bool CPropertyItem::SetValue(const QVariant& v) {
  if (value_.isValid() && v.metaType() != value_.metaType()) return false;
  value_ = v;
  ShowValue();
  return true;
}

QString CPropertyItem::FormatProperty() const { return value_.toString(); }

void CPropertyItem::ShowValue() {
  const QString t = FormatProperty();
  // Writing only a differing text avoids item change notifications when nothing visible has
  // changed.
  if (text(1) != t) setText(1, t);
}

// The limits may come in either order: 10 and 2 give the range 2 to 10. They bind the spin box
// only; SetValue does not check them.
void CPropertyItem::SetRange(int low, int high) {
  ranged_ = true;
  low_ = std::min(low, high);
  high_ = std::max(low, high);
}

// The type of the value picks the editor: a spin box for an int, otherwise a line edit. A row that
// is not editable gets none.
QWidget* CPropertyItem::CreateEditor(QWidget* parent, PropertyGrid&) {
  if (!editable_) return nullptr;
  if (value_.metaType().id() == QMetaType::Int) {
    auto* spin = new QSpinBox(parent);
    spin->setFrame(false);
    // Coordinates take any number; the grid limits them to the image and puts the limit back.
    if (ranged_) spin->setRange(low_, high_);
    else spin->setRange(-1000000, 1000000);
    return spin;
  }
  auto* edit = new QLineEdit(parent);
  edit->setFrame(false);
  return edit;
}

void CPropertyItem::SetEditorData(QWidget* editor) const {
  if (auto* spin = qobject_cast<QSpinBox*>(editor)) spin->setValue(value_.toInt());
  else if (auto* edit = qobject_cast<QLineEdit*>(editor)) edit->setText(FormatProperty());
}

// The editor yields the type it was created for, int or text, so an int or text row passes the
// type check in SetValue. An unchanged value returns false before anything is stored.
bool CPropertyItem::ReadEditor(QWidget* editor) {
  QVariant v;
  if (auto* spin = qobject_cast<QSpinBox*>(editor)) v = spin->value();
  else if (auto* edit = qobject_cast<QLineEdit*>(editor)) v = edit->text();
  else return false;
  if (v == value_) return false;
  return SetValue(v);
}

// ---- lists --------------------------------------------------------------------------------------

CPropertyComboItem::CPropertyComboItem(const QString& name, std::uint32_t data, const QStringList& options)
    : CPropertyItem(name, QString(), data), options_(options) {}

int CPropertyComboItem::Selected() const { return selected_; }

// An int is taken as a position and a text as the entry itself: with the entries A and B, both 1
// and "B" select B. An int out of range falls through to the base, which refuses it because the
// stored value is a text. A text that is not in the list is kept and shown, with the selection at
// -1.
bool CPropertyComboItem::SetValue(const QVariant& v) {
  if (v.metaType().id() == QMetaType::Int) {
    const int n = v.toInt();
    if (n >= 0 && n < options_.size()) {
      selected_ = n;
      value_ = options_[n];
      ShowValue();
      return true;
    }
  }
  if (!CPropertyItem::SetValue(v)) return false;
  selected_ = FindStringInList(options_, value_.toString());
  return true;
}

QString CPropertyComboItem::FormatProperty() const { return value_.toString(); }

QWidget* CPropertyComboItem::CreateEditor(QWidget* parent, PropertyGrid& grid) {
  if (!editable_ || options_.isEmpty()) return nullptr;
  auto* c = new QComboBox(parent);
  c->addItems(options_);
  PrepareDropDown(c);
  return CommitOnChoice(c, grid, this);
}

void CPropertyComboItem::SetEditorData(QWidget* editor) const {
  if (auto* c = qobject_cast<QComboBox*>(editor)) c->setCurrentIndex(selected_);
}

bool CPropertyComboItem::ReadEditor(QWidget* editor) {
  auto* c = qobject_cast<QComboBox*>(editor);
  if (!c || c->currentIndex() < 0) return false;
  const int before = selected_;
  SetValue(c->currentIndex());
  // Positions are compared, so a row that showed an unlisted text reports a change as soon as an
  // entry is picked.
  return selected_ != before;
}

// True is entry 0 and false is entry 1, the reverse of the usual numbers, so code that reads the
// position must keep to this order.
CPropertyBoolItem::CPropertyBoolItem(const QString& name, bool value, std::uint32_t data)
    : CPropertyComboItem(name, data, {Tr(u"ids_true"), Tr(u"ids_false")}) {
  SetChecked(value);
}

// ---- label contents -----------------------------------------------------------------------------

void CPropertyLabelItem::SetCheckedSet(std::set<int> s) {
  checked_ = std::move(s);
  // The value is stored as the joined text, and the set remains the source from which that text is
  // built.
  value_ = FormatProperty();
  ShowValue();
}

// The set is sorted, so the parts follow the order of the options and not that of the clicks:
// checking 2 and then 0 of A, B, C gives "A; C". Numbers outside the options are left out of the
// text.
QString CPropertyLabelItem::FormatProperty() const {
  QStringList parts;
  for (int i : checked_)
    if (i >= 0 && i < options_.size()) parts << options_[i];
  return parts.isEmpty() ? Tr(u"ids_none") : parts.join(QStringLiteral("; "));
}

bool CPropertyLabelItem::SetValue(const QVariant& v) { return CPropertyItem::SetValue(v); }

QWidget* CPropertyLabelItem::CreateEditor(QWidget* parent, PropertyGrid& grid) {
  if (!editable_ || options_.isEmpty()) return nullptr;
  auto* c = new CCheckComboBox(parent);
  for (int i = 0; i < options_.size(); ++i) c->AddItem(options_[i], checked_.count(i) != 0);
  PrepareDropDown(c);
  // Each toggle is committed at once by reading all the checks again, so the number of the toggled
  // entry is not needed.
  c->onToggled = [this, c, &grid](int) {
    if (ReadEditor(c)) grid.OnPropertyChanged(this);
  };
  return c;
}

void CPropertyLabelItem::SetEditorData(QWidget* editor) const {
  if (auto* c = dynamic_cast<CCheckComboBox*>(editor))
    for (int i = 0; i < c->count(); ++i) c->SetChecked(i, checked_.count(i) != 0);
}

bool CPropertyLabelItem::ReadEditor(QWidget* editor) {
  auto* c = dynamic_cast<CCheckComboBox*>(editor);
  if (!c) return false;
  std::set<int> now;
  for (int i = 0; i < c->count(); ++i)
    if (c->IsChecked(i)) now.insert(i);
  // The old text must be taken before SetCheckedSet, which rewrites column 1. The change is judged
  // by this text and not by the sets.
  const QString before = text(1);
  SetCheckedSet(std::move(now));
  return text(1) != before;
}

// ---- samples ------------------------------------------------------------------------------------

void DrawLineStyleSample(QPainter& p, const QRect& rect, int style, const QColor& text, const QColor& background) {
  static constexpr Qt::PenStyle kStyles[5] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                              Qt::DashDotDotLine};
  // Styles outside the table return before the background is filled, so the area stays as it was.
  if (style < 0 || style > 4) return;
  QRect r = rect;
  r.setRight(r.right() - kSampleInset);
  p.fillRect(r, background);
  p.save();
  p.setPen(QPen(text, 1, kStyles[style]));
  const int y = r.center().y();
  p.drawLine(r.left(), y, r.right(), y);
  p.restore();
}

// The head is a number from 0 to 5: 0 is a bare shaft, 1 an open head, 2 a filled one, 3 a bar
// alone, 4 a bar with the open head and 5 a bar with the filled one. Other numbers draw just the
// shaft.
void DrawArrowSample(QPainter& p, const QRect& rect, int head, const QColor& text, const QColor& background) {
  QRect r = rect;
  r.setRight(r.right() - kSampleInset);
  p.fillRect(r, background);
  p.save();
  p.setPen(QPen(text, 1));
  const int y = r.center().y(), tip = r.right();
  // The shaft and the bar stay crisp one-pixel lines like the line-style samples; only the
  // slanted head is smoothed.
  p.drawLine(r.left(), y, tip, y);
  if (head >= 3 && head <= 5) p.drawLine(tip, y - 4, tip, y + 4);
  p.setRenderHint(QPainter::Antialiasing, true);
  // The head reaches 16 pixels back from the tip and 4 to each side. With the tip at x 95 its
  // barbs start at x 79.
  const QPointF a(tip - 16, y - 4), b(tip - 16, y + 4), t(tip, y);
  if (head == 1 || head == 4) {
    p.drawLine(a, t);
    p.drawLine(b, t);
  } else if (head == 2 || head == 5) {
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(t);
    path.lineTo(b);
    path.closeSubpath();
    p.fillPath(path, text);
  }
  p.restore();
}

CComboBoxLineStyle::CComboBoxLineStyle(QWidget* parent, const PropertyGrid& grid) : QComboBox(parent), grid_(grid) {
  // The position function is there only to satisfy the delegate, which does not call it for line
  // styles.
  setItemDelegate(new SampleDelegate(
      this, grid, [](int i) { return i; }, false));
}

// The style draws just the frame and the button, and the sample takes the place of the text in the
// edit field. Without a current entry the index is -1, for which the sample function draws
// nothing.
void CComboBoxLineStyle::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionComboBox o;
  initStyleOption(&o);
  o.currentText.clear();
  p.drawComplexControl(QStyle::CC_ComboBox, o);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, this);
  DrawLineStyleSample(p, field, currentIndex(), grid_.TextColour(), grid_.BackgroundColour());
}

CComboBoxLineArrow::CComboBoxLineArrow(QWidget* parent, const PropertyGrid& grid, int variant)
    : QComboBox(parent), grid_(grid), variant_(variant) {
  // Variant 1 has no bare shaft, so its positions 0 and 1 stand for the heads 1 and 2. The paint
  // event repeats this shift, and both must agree or the closed box shows another head than the
  // list.
  setItemDelegate(new SampleDelegate(
      this, grid, [variant](int i) { return variant == 1 ? i + 1 : i; }, true));
}

void CComboBoxLineArrow::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionComboBox o;
  initStyleOption(&o);
  o.currentText.clear();
  p.drawComplexControl(QStyle::CC_ComboBox, o);
  // Without this test an index of -1 would still draw a shaft, since the arrow sample accepts any
  // number.
  if (currentIndex() < 0) return;
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, this);
  DrawArrowSample(p, field, variant_ == 1 ? currentIndex() + 1 : currentIndex(), grid_.TextColour(),
                  grid_.BackgroundColour());
}

CPropertyLineStyleItem::CPropertyLineStyleItem(const QString& name, int style, std::uint32_t data)
    : CPropertyComboItem(
          name, data,
          {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}) {
  // The list refuses a number outside 0 to 4, so it is stored directly: a style of 7 stays 7 in
  // the selection.
  if (!CPropertyComboItem::SetValue(style)) selected_ = style;  // an unknown style draws nothing
}

QWidget* CPropertyLineStyleItem::CreateEditor(QWidget* parent, PropertyGrid& grid) {
  auto* c = new CComboBoxLineStyle(parent, grid);
  c->addItems(options_);
  PrepareDropDown(c);
  return CommitOnChoice(c, grid, this);
}

bool CPropertyLineStyleItem::DrawValue(QPainter& p, const QRect& r, const PropertyGrid& g, bool) const {
  DrawLineStyleSample(p, r, selected_, g.TextColour(), g.BackgroundColour());
  return true;
}

// The variant sets the number of entries: six for 0, two for 1 and three for 2. The options are
// filled here, after the base was built without any, and must be in place before SetValue can
// accept the head as a position.
CPropertyLineArrowItem::CPropertyLineArrowItem(int variant, const QString& name, int head, std::uint32_t data)
    : CPropertyComboItem(name, data), variant_(std::clamp(variant, 0, 2)) {
  const int n = variant_ == 0 ? 6 : variant_ == 1 ? 2 : 3;
  for (int i = 0; i < n; ++i) options_ << QString::number(i);
  CPropertyComboItem::SetValue(head);
}

QWidget* CPropertyLineArrowItem::CreateEditor(QWidget* parent, PropertyGrid& grid) {
  auto* c = new CComboBoxLineArrow(parent, grid, variant_);
  c->addItems(options_);
  PrepareDropDown(c);
  return CommitOnChoice(c, grid, this);
}

bool CPropertyLineArrowItem::DrawValue(QPainter& p, const QRect& r, const PropertyGrid& g, bool) const {
  // With nothing selected, false tells the caller that no sample was drawn.
  if (selected_ < 0) return false;
  DrawArrowSample(p, r, HeadKind(selected_), g.TextColour(), g.BackgroundColour());
  return true;
}

// ---- dialog button, colour, font ----------------------------------------------------------------

CPropertyEditDlgItem::CPropertyEditDlgItem(const QString& name, const QString& text, std::uint32_t data,
                                           std::uint32_t message)
    : CPropertyItem(name, text, data), message_(message) {}

// The row does not change its own text; it posts its message to the grid's window with the row's
// data as WPARAM, so the receiver can tell which row was clicked.
void CPropertyEditDlgItem::OnClickButton(const PropertyGrid& grid) const {
  ui::PostMessage(grid.GridWindow(), message_, WPARAM(data_), 0);
}

QWidget* CPropertyEditDlgItem::CreateEditor(QWidget* parent, PropertyGrid& grid) {
  return ButtonEditor(parent, FormatProperty(), [this, &grid](QWidget*) { OnClickButton(grid); });
}

// The colour is stored as an unsigned int, so SetValue later accepts only that type. The second
// ShowValue replaces the plain number written during base construction.
CPropertyColourItem::CPropertyColourItem(const QString& name, COLORREF colour, COLORREF automatic, std::uint32_t data)
    : CPropertyItem(name, QVariant(uint(colour)), data), automatic_(automatic) {
  ShowValue();
}

// Each channel is padded to two hexadecimal digits in the order red, green, blue: RGB(255, 102, 0)
// becomes #ff6600.
QString CPropertyColourItem::FormatProperty() const {
  const COLORREF c = Colour();
  return QStringLiteral("#%1%2%3")
      .arg(GetRValue(c), 2, 16, QLatin1Char('0'))
      .arg(GetGValue(c), 2, 16, QLatin1Char('0'))
      .arg(GetBValue(c), 2, 16, QLatin1Char('0'));
}

QWidget* CPropertyColourItem::CreateEditor(QWidget* parent, PropertyGrid& grid) {
  return ButtonEditor(parent, FormatProperty(), [this, &grid](QWidget* host) { OpenColourPopup(host, this, grid); });
}

bool CPropertyColourItem::DrawValue(QPainter& p, const QRect& r, const PropertyGrid& g, bool selected) const {
  // The square leaves three pixels above and below: a row of height 20 gives a side of 14, and the
  // text starts 20 pixels from the left. Very low rows still get 4 pixels.
  const int side = std::max(4, r.height() - 6);
  const QRect swatch(r.left() + 2, r.top() + (r.height() - side) / 2, side, side);
  p.fillRect(swatch, ToQColor(Colour()));
  p.setPen(selected ? QColor(Qt::white) : g.TextColour());
  p.drawRect(swatch.adjusted(0, 0, -1, -1));
  p.drawText(r.adjusted(side + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, FormatProperty());
  return true;
}

CPropertyFontItem::CPropertyFontItem(const QString& name, const LOGFONTW& font, std::uint32_t data)
    : CPropertyItem(name, QString(), data), font_(font) {
  // The text can be built only here, because font_ is initialised after the base constructor has
  // run.
  value_ = FormatProperty();
  ShowValue();
}

void CPropertyFontItem::SetFont(const LOGFONTW& f) {
  font_ = f;
  value_ = FormatProperty();
  ShowValue();
}

// The sign of the height is dropped for display, so -16 and 16 both show as 16. A height of zero
// shows the face name alone.
QString CPropertyFontItem::FormatProperty() const {
  const QString face = QString::fromUtf16(font_.lfFaceName);
  const LONG h = font_.lfHeight < 0 ? -font_.lfHeight : font_.lfHeight;
  return h ? QStringLiteral("%1, %2").arg(face).arg(h) : face;
}

QWidget* CPropertyFontItem::CreateEditor(QWidget* parent, PropertyGrid& grid) {
  return ButtonEditor(parent, FormatProperty(), [this, &grid](QWidget* host) {
    const auto f = ui::ChooseFont(host, gfx::PainterCanvas::ToQFont(font_));
    if (!f) return;
    const LOGFONTW lf = FromQFont(*f, font_);
    // Comparing bytes works because the new font starts as a copy of the old one, so the fields
    // not taken from the dialog are equal. Confirming the same font then notifies nobody.
    if (std::memcmp(&lf, &font_, sizeof lf) == 0) return;
    SetFont(lf);
    grid.OnPropertyChanged(this);
  });
}

}  // namespace kmeasure

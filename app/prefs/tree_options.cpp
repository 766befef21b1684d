/*
 * Turns a plain tree widget into a list of options whose rows can be checked, chosen or edited in
 * place. A row's behaviour comes from the record it owns, while its value is kept in the row's
 * text after a separator. Selecting a row with an editor class moves that value into real widgets
 * laid over the row; losing focus, scrolling or selecting another row writes it back and removes
 * them. edited_ marks the row being edited, and opening_ and deleting_ keep the control's own
 * scrolling and deleting from triggering a commit or a new editor. The exchange functions at the
 * end read and write rows, so an open editor has to be committed before values are saved.
 */
#include "app/prefs/tree_options.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>
#include <QWheelEvent>

#include "app/prefs/tree_options_editors.h"

namespace kapp {

namespace {

// A type number of its own lets record() recognise an OptionItem before it casts.
constexpr int kOptionItemType = QTreeWidgetItem::UserType + 1;

// A tree item that owns its option record: the record goes with the item, whoever deletes it.
class OptionItem : public QTreeWidgetItem {
 public:
  OptionItem() : QTreeWidgetItem(kOptionItemType) {}
  std::unique_ptr<OptionItemRecord> rec;
};

// Top-level items report a null parent. Mapping null to the invisible root lets the sibling loops
// below treat them like other children.
QTreeWidgetItem* container(const QTreeWidget* tree, QTreeWidgetItem* parent) {
  return parent ? parent : tree->invisibleRootItem();
}

// A null record matches no kind, so callers can pass the result of record() unchecked.
bool is_kind(const OptionItemRecord* r, OptionItemKind k) { return r && r->kind == k; }

}  // namespace

// Paints check boxes, radio buttons and colour swatches in the icon column and greys disabled items.
class OptionDelegate : public QStyledItemDelegate {
 public:
  explicit OptionDelegate(CTreeOptionsCtrl* ctrl) : QStyledItemDelegate(ctrl), ctrl_(ctrl) {}

  // Makes the protected initStyleOption available, so that the control can measure a row exactly
  // as it is painted.
  void prepare(QStyleOptionViewItem* opt, const QModelIndex& index) const { initStyleOption(opt, index); }

  // The base class paints the row with its ordinary icon first; the swatch or glyph then covers
  // the icon. The order matters, since the base would otherwise paint over the glyph.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    const OptionItemRecord* r = CTreeOptionsCtrl::record(ctrl_->itemFromIndex(index));
    if (r && !r->enabled) opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::Disabled, QPalette::Text));
    QStyledItemDelegate::paint(p, opt, index);
    // The glyphs live in the space reserved for the icon. With no image list there is no such
    // space, so only the text is painted.
    if (!r || ctrl_->image_list().empty()) return;
    QStyleOptionViewItem full = opt;
    initStyleOption(&full, index);
    QStyle* style = ctrl_->style();
    QRect area = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &full, ctrl_);
    if (area.isEmpty()) return;
    if (r->kind == OptionItemKind::colour) {
      if (r->colour_swatch) p->fillRect(area, QColor(GetRValue(r->colour), GetGValue(r->colour), GetBValue(r->colour)));
      return;
    }
    const bool check = r->kind == OptionItemKind::check;
    if (!check && r->kind != OptionItemKind::radio) return;
    const QSize glyph(style->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth),
                      style->pixelMetric(check ? QStyle::PM_IndicatorHeight : QStyle::PM_ExclusiveIndicatorHeight));
    // An icon narrower than the indicator would cut the glyph off, so the area is widened to fit
    // it.
    if (area.width() < glyph.width()) area.setWidth(glyph.width());
    // Wipes out the icon painted by the base class. A mixed check box gets the button colour as
    // background, which sets it apart from a fully checked one.
    p->fillRect(area, opt.palette.color(check && r->mixed ? QPalette::Button : QPalette::Base));
    QStyleOptionButton b;
    b.rect = QRect(area.topLeft(), glyph);
    // Centres the glyph in a larger area: 20 pixels with a 14 pixel glyph shift it by 3.
    if (area.width() > glyph.width()) b.rect.moveLeft(area.left() + (area.width() - glyph.width()) / 2);
    if (area.height() > glyph.height()) b.rect.moveTop(area.top() + (area.height() - glyph.height()) / 2);
    b.palette = opt.palette;
    b.state = (r->enabled ? QStyle::State_Enabled : QStyle::State_None) |
              (r->checked ? QStyle::State_On : QStyle::State_Off);
    if (check ? !ctrl_->flat_check_boxes : !ctrl_->flat_radio_buttons) b.state |= QStyle::State_Raised;
    style->drawPrimitive(check ? QStyle::PE_IndicatorCheckBox : QStyle::PE_IndicatorRadioButton, &b, p, ctrl_);
  }

 private:
  CTreeOptionsCtrl* ctrl_;
};

// Both messages go through the window's message table so that they can be posted and handled after
// the current event, when creating or focusing an editor no longer disturbs it.
const ui::MessageTable CTreeOptionsCtrl::kMessages = ui::message_table<CTreeOptionsCtrl>(
    &ui::Window::kMessages,
    {{kFocusEditor, &CTreeOptionsCtrl::OnFocusEditor}, {kCommitReopen, &CTreeOptionsCtrl::OnCommitReopen}});

CTreeOptionsCtrl::CTreeOptionsCtrl(int id, QWidget* parent) : QTreeWidget(parent), ui::Window(this), id_(id) {
  setObjectName(QString::number(id));
  setHeaderHidden(true);
  setColumnCount(1);
  setItemDelegate(new OptionDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Qt's own item editing is off: it would show the label and value as one text, while the editors
  // here handle the value alone.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setExpandsOnDoubleClick(true);
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* now, QTreeWidgetItem*) { on_selection_changed(now); });
  // Opening or closing a branch moves the rows below it, but an editor stays where it was placed.
  // The edit is therefore committed first, here and on collapse.
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem*) {
    if (editing()) CommitEditor();
  });
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem*) {
    if (editing()) CommitEditor();
  });
  // The connection is kept because the destructor has to cut it before the editors and items go.
  focus_connection_ = connect(qApp, &QApplication::focusChanged, this,
                              [this](QWidget* old, QWidget* now) { on_focus_changed(old, now); });
}

// Walks all items, those in collapsed branches included, so the result holds when everything is
// expanded. At an indentation of 20, an item two levels below the top has depth 3 and needs 60
// pixels plus its size hint.
int CTreeOptionsCtrl::widest_row() const {
  auto* delegate = static_cast<OptionDelegate*>(itemDelegate());
  int widest = 0;
  for (QTreeWidgetItemIterator it(const_cast<CTreeOptionsCtrl*>(this)); *it; ++it) {
    int depth = 1;  // the root's own decoration column
    for (const QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) ++depth;
    QStyleOptionViewItem o;
    o.initFrom(this);
    o.font = font();
    // An icon size that was never set would leave the icon column out of the sum, so 16 by 16 is
    // assumed.
    o.decorationSize = iconSize().isValid() ? iconSize() : QSize(16, 16);
    const QModelIndex index = indexFromItem(*it);
    delegate->prepare(&o, index);
    widest = std::max(widest, depth * indentation() + delegate->sizeHint(o, index).width());
  }
  return widest;
}

// The order matters: focus changes are cut off first, then the editors go, then the items. Items
// left to the base destructor would be deleted after this class's members are gone.
CTreeOptionsCtrl::~CTreeOptionsCtrl() {
  disconnect(focus_connection_);
  DestroyEditors();
  DeleteAllOptions();
}

void CTreeOptionsCtrl::SetImageList(std::vector<QIcon> images, QSize icon_size) {
  images_ = std::move(images);
  setIconSize(icon_size);
}

// The cast is valid only for items of this file's type, hence the test. Null also comes back for a
// text-only item, so a null record means the row is no option.
OptionItemRecord* CTreeOptionsCtrl::record(QTreeWidgetItem* item) {
  if (!item || item->type() != kOptionItemType) return nullptr;
  return static_cast<OptionItem*>(item)->rec.get();
}

// An index outside the list falls back to image 0: with three images, both -1 and 3 show the
// first. Without images the item gets no icon.
void CTreeOptionsCtrl::set_item_image(QTreeWidgetItem* item, int image) {
  if (images_.empty()) return;
  const std::size_t i = image >= 0 && static_cast<std::size_t>(image) < images_.size() ? std::size_t(image) : 0;
  item->setIcon(0, images_[i]);
}

QTreeWidgetItem* CTreeOptionsCtrl::InsertItem(const QString& text, int image, QTreeWidgetItem* parent) {
  auto* item = new OptionItem;
  item->setText(0, text);
  set_item_image(item, image);  // a text-only item shows the list's first image, as a tree does
  container(this, parent)->addChild(item);
  return item;
}

// InsertItem creates an OptionItem every time, which makes this cast and those in the next two
// methods valid.
QTreeWidgetItem* CTreeOptionsCtrl::InsertGroup(const QString& text, int image, QTreeWidgetItem* parent) {
  QTreeWidgetItem* item = InsertItem(text, image, parent);
  auto rec = std::make_unique<OptionItemRecord>();
  rec->kind = OptionItemKind::group;
  static_cast<OptionItem*>(item)->rec = std::move(rec);
  return item;
}

QTreeWidgetItem* CTreeOptionsCtrl::InsertCheckBox(const QString& text, QTreeWidgetItem* parent, bool checked,
                                                  std::uintptr_t user_value) {
  QTreeWidgetItem* item = InsertItem(text, 0, parent);
  auto rec = std::make_unique<OptionItemRecord>();
  rec->kind = OptionItemKind::check;
  rec->user_value = user_value;
  static_cast<OptionItem*>(item)->rec = std::move(rec);
  // Has to follow the assignment of the record, because SetCheckState refuses an item without one.
  // It sets this box alone and leaves the parent's mixed state as it is.
  SetCheckState(item, checked);
  return item;
}

QTreeWidgetItem* CTreeOptionsCtrl::InsertRadioButton(const QString& text, QTreeWidgetItem* parent, bool checked) {
  QTreeWidgetItem* item = InsertItem(text, 0, parent);
  auto rec = std::make_unique<OptionItemRecord>();
  rec->kind = OptionItemKind::radio;
  static_cast<OptionItem*>(item)->rec = std::move(rec);
  // The button is already among its siblings here, so selecting it also clears those inserted
  // before it.
  if (checked) SelectRadio(item);
  return item;
}

// Replaces the whole record, including its enabled flag, colour, font and date. Attach the editor
// first and set such values afterwards.
void CTreeOptionsCtrl::AttachEditor(QTreeWidgetItem* item, const EditorClass* editor_class) {
  if (!item || item->type() != kOptionItemType) return;
  auto rec = std::make_unique<OptionItemRecord>();
  rec->editor_class = editor_class;
  rec->kind = OptionItemKind::editor;
  static_cast<OptionItem*>(item)->rec = std::move(rec);
}

// The number field is the primary editor and the spin button the second window, which CreateEditor
// places at the field's right edge. The kind is overwritten because AttachEditor has just set it
// to editor.
void CTreeOptionsCtrl::AttachSpinEditor(QTreeWidgetItem* item, const EditorClass* spin_class) {
  AttachEditor(item, runtime_class<CTreeOptionsNumEdit>());
  if (OptionItemRecord* r = record(item)) {
    r->second_class = spin_class;
    r->kind = OptionItemKind::spin;
    r->user_value = 0;
  }
}

// Works like the spin variant, with a browse button as the second window beside the file field.
void CTreeOptionsCtrl::AttachFileEditor(QTreeWidgetItem* item, const EditorClass* file_editor_class) {
  AttachEditor(item, file_editor_class);
  if (OptionItemRecord* r = record(item)) {
    r->second_class = runtime_class<CTreeOptionsBrowseButton>();
    r->kind = OptionItemKind::file;
  }
}

// ---- states ------------------------------------------------------------------------------------

void CTreeOptionsCtrl::repaint_item(QTreeWidgetItem* item) {
  if (item) viewport()->update(visualItemRect(item));
}

// One flag of a record of one kind: the state setters and getters below.
bool CTreeOptionsCtrl::set_flag(QTreeWidgetItem* item, OptionItemKind kind, bool OptionItemRecord::*flag, bool on) {
  // The kind is tested before the flag is touched, so asking for the check state of a radio button
  // returns false and changes nothing, although both kinds use the same field.
  OptionItemRecord* r = record(item);
  if (!is_kind(r, kind)) return false;
  r->*flag = on;
  repaint_item(item);
  return true;
}

bool CTreeOptionsCtrl::get_flag(QTreeWidgetItem* item, OptionItemKind kind, bool OptionItemRecord::*flag, bool& on) {
  const OptionItemRecord* r = record(item);
  if (!is_kind(r, kind)) return false;
  on = r->*flag;
  return true;
}

// Changes one box only; ChangeCheck is the variant that also updates children and parent.
bool CTreeOptionsCtrl::SetCheckState(QTreeWidgetItem* item, bool checked) {
  return set_flag(item, OptionItemKind::check, &OptionItemRecord::checked, checked);
}

// Takes the state before the change and sets its opposite on the item and its direct check box
// children, then works out the parent from its children. The effect reaches one level up and one
// level down: grandchildren and grandparents keep their states.
bool CTreeOptionsCtrl::ChangeCheck(QTreeWidgetItem* item, bool previous) {
  setUpdatesEnabled(false);
  const bool result = SetCheckState(item, !previous);
  if (result) {
    for (int i = 0; i < item->childCount(); ++i)
      if (is_kind(record(item->child(i)), OptionItemKind::check)) SetCheckState(item->child(i), !previous);
    QTreeWidgetItem* parent = item->parent();
    // The parent's record is written directly. Going through ChangeCheck would push the parent's
    // new state down onto all its boxes and undo the single change.
    if (OptionItemRecord* pr = record(parent); is_kind(pr, OptionItemKind::check)) {
      bool all_off = true, all_on = true;
      for (int i = 0; i < parent->childCount(); ++i) {
        const OptionItemRecord* c = record(parent->child(i));
        if (!is_kind(c, OptionItemKind::check)) continue;
        all_off = all_off && !c->checked;
        all_on = all_on && c->checked;
      }
      // Of three boxes with one on, the parent becomes checked and mixed; with all on it is
      // checked and not mixed, with all off neither.
      pr->checked = !all_off;
      pr->mixed = !all_off && !all_on;
      repaint_item(parent);
    }
  }
  setUpdatesEnabled(true);
  return result;
}

// ChangeCheck inverts its argument, so the wanted state is passed inverted: true goes in as false
// and comes out as true.
bool CTreeOptionsCtrl::SetCheck(QTreeWidgetItem* item, bool checked) { return ChangeCheck(item, !checked); }

bool CTreeOptionsCtrl::GetCheck(QTreeWidgetItem* item, bool& checked) const {
  return get_flag(item, OptionItemKind::check, &OptionItemRecord::checked, checked);
}

bool CTreeOptionsCtrl::SetMixed(QTreeWidgetItem* item, bool mixed) {
  return set_flag(item, OptionItemKind::check, &OptionItemRecord::mixed, mixed);
}

bool CTreeOptionsCtrl::GetMixed(QTreeWidgetItem* item, bool& mixed) const {
  return get_flag(item, OptionItemKind::check, &OptionItemRecord::mixed, mixed);
}

// The scan begins at the parent's first child, not at the item, so a radio group has to stand
// ahead of any other children. SelectRadioIndex relies on the same layout.
bool CTreeOptionsCtrl::SelectRadio(QTreeWidgetItem* item) {
  if (!is_kind(record(item), OptionItemKind::radio)) return false;
  QTreeWidgetItem* parent = container(this, item->parent());
  setUpdatesEnabled(false);
  for (int i = 0; i < parent->childCount(); ++i) {
    OptionItemRecord* c = record(parent->child(i));
    if (!is_kind(c, OptionItemKind::radio)) break;  // the group ends at the first other item
    c->checked = parent->child(i) == item;
    repaint_item(parent->child(i));
  }
  setUpdatesEnabled(true);
  return true;
}

// An index outside the leading run of radio buttons, such as -1, clears every button of the run
// and returns false.
bool CTreeOptionsCtrl::SelectRadioIndex(QTreeWidgetItem* parent, int index) {
  QTreeWidgetItem* p = container(this, parent);
  bool found = false;
  setUpdatesEnabled(false);
  for (int i = 0; i < p->childCount(); ++i) {
    OptionItemRecord* c = record(p->child(i));
    if (!is_kind(c, OptionItemKind::radio)) break;
    c->checked = i == index;
    found = found || i == index;
    repaint_item(p->child(i));
  }
  setUpdatesEnabled(true);
  return found;
}

bool CTreeOptionsCtrl::IsRadioChecked(QTreeWidgetItem* item, bool& checked) const {
  return get_flag(item, OptionItemKind::radio, &OptionItemRecord::checked, checked);
}

// Unlike the selecting methods, this one passes over other items and starts counting again after
// each. For the children radio, label, radio, checked radio the index is 1. With nothing checked
// it sets -1 and null.
bool CTreeOptionsCtrl::GetCheckedRadio(QTreeWidgetItem* parent, int& index, QTreeWidgetItem*& item) const {
  QTreeWidgetItem* p = container(this, parent);
  int position = 0;
  for (int i = 0; i < p->childCount(); ++i) {
    const OptionItemRecord* c = record(p->child(i));
    if (!is_kind(c, OptionItemKind::radio)) {
      position = 0;
      continue;
    }
    if (c->checked) {
      index = position;
      item = p->child(i);
      return true;
    }
    ++position;
  }
  index = -1;
  item = nullptr;
  return false;
}

bool CTreeOptionsCtrl::EnableCheckBox(QTreeWidgetItem* item, bool enable) {
  return set_flag(item, OptionItemKind::check, &OptionItemRecord::enabled, enable);
}

bool CTreeOptionsCtrl::EnableRadio(QTreeWidgetItem* item, bool enable) {
  return set_flag(item, OptionItemKind::radio, &OptionItemRecord::enabled, enable);
}

bool CTreeOptionsCtrl::IsCheckBoxEnabled(QTreeWidgetItem* item, bool& enabled) const {
  return get_flag(item, OptionItemKind::check, &OptionItemRecord::enabled, enabled);
}

bool CTreeOptionsCtrl::IsRadioEnabled(QTreeWidgetItem* item, bool& enabled) const {
  return get_flag(item, OptionItemKind::radio, &OptionItemRecord::enabled, enabled);
}

// Applies to direct children of every kind that have a record, not just to check boxes and radio
// buttons; text-only rows are left out.
void CTreeOptionsCtrl::EnableChildren(QTreeWidgetItem* parent, bool enable) {
  QTreeWidgetItem* p = container(this, parent);
  setUpdatesEnabled(false);
  for (int i = 0; i < p->childCount(); ++i)
    if (OptionItemRecord* c = record(p->child(i))) {
      c->enabled = enable;
      repaint_item(p->child(i));
    }
  setUpdatesEnabled(true);
}

// ---- values ------------------------------------------------------------------------------------

QString CTreeOptionsCtrl::GetItemValueText(QTreeWidgetItem* item) const {
  if (!item) return {};
  const QString t = item->text(0);
  // The first separator counts, so a label must not contain it; otherwise part of the label would
  // be taken for the value. With ": " as separator, "Size: 12" gives "12".
  const qsizetype at = t.indexOf(separator_);
  return at < 0 ? QString() : t.mid(at + separator_.size());
}

void CTreeOptionsCtrl::SetItemValueText(QTreeWidgetItem* item, const QString& value) {
  if (!item) return;
  const QString t = item->text(0);
  const qsizetype at = t.indexOf(separator_);
  // The label up to and including the separator is kept, and the separator is added when missing.
  // That restores a row whose value RemoveValueText took away while its editor was open.
  const QString head = at < 0 ? t + separator_ : t.left(at + separator_.size());
  item->setText(0, head + value);
}

// Takes the separator away too, so that LabelRect measures the bare label and the editor can start
// right behind it.
void CTreeOptionsCtrl::RemoveValueText(QTreeWidgetItem* item) {
  if (!item) return;
  const QString t = item->text(0);
  const qsizetype at = t.indexOf(separator_);
  if (at >= 0) item->setText(0, t.left(at));
}

// Red comes first and each part is padded to two digits: red 255, green 128, blue 0 give
// "&FF8000".
QString colour_value_text(COLORREF c) {
  return QStringLiteral("&%1%2%3")
      .arg(GetRValue(c), 2, 16, QLatin1Char('0'))
      .arg(GetGValue(c), 2, 16, QLatin1Char('0'))
      .arg(GetBValue(c), 2, 16, QLatin1Char('0'))
      .toUpper();
}

// The record holds the colour and the text only displays it, so both are set together. The colour
// is not read back from the text.
bool CTreeOptionsCtrl::SetItemColor(QTreeWidgetItem* item, COLORREF colour) {
  OptionItemRecord* r = record(item);
  if (!r) return false;
  r->colour = colour;
  SetItemValueText(item, colour_value_text(colour));
  repaint_item(item);
  return true;
}

bool CTreeOptionsCtrl::SetItemFont(QTreeWidgetItem* item, const QFont& font) {
  OptionItemRecord* r = record(item);
  if (!r) return false;
  r->font = font;
  // Only the family is shown; size and style are kept in the record's font.
  SetItemValueText(item, font.family());
  return true;
}

bool CTreeOptionsCtrl::SetItemDate(QTreeWidgetItem* item, const QDate& date) {
  OptionItemRecord* r = record(item);
  if (!r) return false;
  r->date = date;
  // Formatted by the item's own editor class, through a passing object of it.
  QString text = date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString();
  if (r->editor_class && r->editor_class->family == EditorFamily::date) {
    // The temporary editor is never shown and is deleted at the end of this block. A class that
    // overrides FormatDate thus decides the row's text even while no editor is open.
    std::unique_ptr<QWidget> w(r->editor_class->create());
    if (auto* d = dynamic_cast<CTreeOptionsDateCtrl*>(w.get())) text = d->FormatDate(date);
  }
  SetItemValueText(item, text);
  return true;
}

bool CTreeOptionsCtrl::SetItemAddress(QTreeWidgetItem* item, std::uint32_t address) {
  OptionItemRecord* r = record(item);
  if (!r) return false;
  r->address = address;
  // The plain address editor supplies the text unless the item has an address editor class of its
  // own, which then formats it again.
  QString text = CTreeOptionsIPAddressCtrl().FormatAddress(address);
  if (r->editor_class && r->editor_class->family == EditorFamily::address) {
    std::unique_ptr<QWidget> w(r->editor_class->create());
    if (auto* a = dynamic_cast<CTreeOptionsIPAddressCtrl*>(w.get())) text = a->FormatAddress(address);
  }
  SetItemValueText(item, text);
  return true;
}

QTreeWidgetItem* CTreeOptionsCtrl::CopyItem(QTreeWidgetItem* item, QTreeWidgetItem* parent, QTreeWidgetItem* after) {
  if (!item) return nullptr;
  auto* copy = new OptionItem;
  copy->setText(0, item->text(0));
  copy->setIcon(0, item->icon(0));
  copy->setChildIndicatorPolicy(item->childIndicatorPolicy());
  // The record is duplicated, not shared, because each item deletes its own.
  if (const OptionItemRecord* r = record(item)) copy->rec = std::make_unique<OptionItemRecord>(*r);
  QTreeWidgetItem* p = container(this, parent);
  // An "after" that is null or not a child of the new parent gives -1, and the copy is appended.
  const int at = after ? p->indexOfChild(after) : -1;
  if (at >= 0) p->insertChild(at + 1, copy);
  else p->addChild(copy);
  return copy;
}

// Children are appended to their copy one by one in their old order, each with a record of its
// own.
QTreeWidgetItem* CTreeOptionsCtrl::CopyBranch(QTreeWidgetItem* item, QTreeWidgetItem* parent, QTreeWidgetItem* after) {
  QTreeWidgetItem* copy = CopyItem(item, parent, after);
  if (!copy) return nullptr;
  const int n = item->childCount();  // copying into the own branch must not visit the copies
  for (int i = 0; i < n; ++i) CopyBranch(item->child(i), copy, nullptr);
  return copy;
}

// ---- editing -----------------------------------------------------------------------------------

QWidget* CTreeOptionsCtrl::combo_editor() const { return combo_; }
QWidget* CTreeOptionsCtrl::text_editor() const { return text_; }
QWidget* CTreeOptionsCtrl::multi_line_window() const { return multi_; }
QWidget* CTreeOptionsCtrl::spin_button() const { return spin_; }
QWidget* CTreeOptionsCtrl::browse_button() const { return browse_; }
QWidget* CTreeOptionsCtrl::date_editor() const { return date_; }
QWidget* CTreeOptionsCtrl::address_editor() const { return address_; }

// The result is in viewport coordinates, like mouse positions, so the two can be compared
// directly. It is empty when there are no images.
QRect CTreeOptionsCtrl::IconRect(QTreeWidgetItem* item) const {
  if (!item || images_.empty()) return {};
  QStyleOptionViewItem opt;
  initViewItemOption(&opt);
  opt.rect = visualItemRect(item);
  static_cast<OptionDelegate*>(itemDelegate())->prepare(&opt, indexFromItem(item));
  return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, this);
}

// The rectangle is cut to the width of the text, so empty space to the right is not part of the
// label. A text 80 pixels wide with a margin of 3 gives 86, or less if the row has less room. It
// depends on the current text, value included.
QRect CTreeOptionsCtrl::LabelRect(QTreeWidgetItem* item) const {
  if (!item) return {};
  QStyleOptionViewItem opt;
  initViewItemOption(&opt);
  opt.rect = visualItemRect(item);
  static_cast<OptionDelegate*>(itemDelegate())->prepare(&opt, indexFromItem(item));
  const QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, this);
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  const int width = fontMetrics().horizontalAdvance(item->text(0)) + 2 * margin;
  return QRect(text.left(), opt.rect.top(), std::min(width, std::max(text.width(), 0)), opt.rect.height());
}

QWidget* CTreeOptionsCtrl::create_from(const EditorClass* c, QWidget* parent) {
  QWidget* w = c->create();
  // The editor learns its row from edited_, so CreateEditor has to set that before any widget is
  // made.
  if (auto* e = dynamic_cast<TreeOptionsEditorBase*>(w)) e->set_owner(this, edited_);
  w->setParent(parent);
  w->setFont(font());
  return w;
}

// Opens the widgets for one row in a fixed order: take the value out of the text, create the
// second window, scroll, measure, place the main editor, then fit the spin or browse button to it.
// Rows without an editor class are ignored. UpdateItemFromEditor and DestroyEditors are the way
// back.
void CTreeOptionsCtrl::CreateEditor(QTreeWidgetItem* item) {
  OptionItemRecord* rec = record(item);
  if (!rec || !rec->editor_class) return;
  edited_ = item;
  // scrollToItem below may scroll the view, which normally commits the edit. The flag keeps that
  // from closing the editor while it is being built.
  opening_ = true;
  const EditorFamily family = rec->editor_class->family;
  QString value;
  QWidget* primary = nullptr;
  if (family != EditorFamily::browse && family != EditorFamily::spin) {
    // The value now exists only in the editor and in this variable; the row shows its bare label
    // until the commit writes the value back. A lone browse button has no text field, so the row
    // keeps its value for it.
    value = GetItemValueText(item);
    RemoveValueText(item);
  }
  // The second window first: its width is taken from the editor's room.
  CTreeOptionsBrowseButton* browse = nullptr;
  CTreeOptionsSpinCtrl* spin = nullptr;
  if (family == EditorFamily::browse) {
    browse = static_cast<CTreeOptionsBrowseButton*>(create_from(rec->editor_class, viewport()));
    // The button starts from the record's colour, since the colour is later read back from the
    // button at commit.
    if (rec->kind == OptionItemKind::colour) browse->colour = rec->colour;
    if (rec->kind == OptionItemKind::font) browse->chosen_font = rec->font;
  }
  if (rec->second_class) {
    QWidget* w = create_from(rec->second_class, viewport());
    if (rec->second_class->family == EditorFamily::spin) spin = static_cast<CTreeOptionsSpinCtrl*>(w);
    else browse = static_cast<CTreeOptionsBrowseButton*>(w);
  }

  // Must come before the rectangles are taken: they are viewport coordinates and would be stale
  // after a scroll.
  scrollToItem(item);
  const QRect label = LabelRect(item);
  QRect row = visualItemRect(item);
  // The item's rectangle begins at its indentation; the row is stretched over the full viewport
  // width so that editors can reach the right edge.
  row.setLeft(0);
  row.setRight(viewport()->width() - 1);
  QRect r(label.right() + 2, label.top(), 0, label.height());
  // Space is set aside only for a button beside another editor. In a viewport 300 pixels wide a 20
  // pixel button leaves the editor ending at 279, and the button takes 280 to 299.
  const int browse_width = browse && family != EditorFamily::browse ? browse->GetButtonWidth() : 0;
  r.setRight(row.right() - browse_width);

  switch (family) {
    case EditorFamily::combo: {
      auto* c = static_cast<CTreeOptionsCombo*>(create_from(rec->editor_class, viewport()));
      c->create_window(c->GetCreateStyle());
      c->setObjectName(QString::number(kEditorIdCombo));
      // Turns a height in pixels into a number of entries: 100 pixels at 20 per row show five. The
      // inner limit prevents division by zero, the outer one keeps at least one entry visible.
      c->setMaxVisibleItems(std::max(1, c->GetDropDownHeight() / std::max(1, label.height())));
      c->setGeometry(r);
      if (!c->isEditable()) {
        // Matches the first entry that starts with the value. Without a match the combo keeps the
        // selection it was created with.
        const int at = c->findText(value, Qt::MatchStartsWith);
        if (at >= 0) c->setCurrentIndex(at);
      } else {
        c->setEditText(value);
      }
      c->show();
      combo_ = c;
      primary = c;
      break;
    }
    case EditorFamily::text: {
      // Created without a parent because its style decides where it belongs: in a separate frame
      // window for several lines, otherwise in the viewport.
      auto* e = static_cast<CTreeOptionsEdit*>(create_from(rec->editor_class, nullptr));
      const DWORD style = e->GetCreateStyle();
      r.setHeight(e->GetEditorHeight(label.height()));
      if (style & kEsMultiline) {
        auto* frame = new CMultiLineEditFrameWnd;
        frame->setFont(font());
        // The frame is placed in screen coordinates, so it can extend beyond the tree.
        frame->setGeometry(QRect(viewport()->mapToGlobal(r.topLeft()), r.size()));
        e->setParent(frame);
        // A multi-line value comes from the record, since the row shows only the form that
        // GetDisplayText makes of it.
        e->create_window(style, rec->full_text);
        e->setGeometry(QRect(QPoint(0, 0), r.size()));
        frame->set_editor(e);
        frame->show();
        multi_ = frame;
        primary = frame;
      } else {
        e->setParent(viewport());
        e->create_window(style, value);
        e->setObjectName(QString::number(kEditorIdText));
        e->setGeometry(r);
        e->show();
        text_ = e;
        primary = e;
      }
      break;
    }
    case EditorFamily::date: {
      auto* d = static_cast<CTreeOptionsDateCtrl*>(create_from(rec->editor_class, viewport()));
      d->setObjectName(QString::number(kEditorIdDate));
      r.setRight(row.right());
      r.setBottom(row.bottom());
      d->setGeometry(r);
      // An item without a valid date leaves the control at its own starting date.
      if (rec->date.isValid()) d->setDate(rec->date);
      d->show();
      date_ = d;
      primary = d;
      break;
    }
    case EditorFamily::address: {
      auto* a = static_cast<CTreeOptionsIPAddressCtrl*>(create_from(rec->editor_class, viewport()));
      a->setObjectName(QString::number(kEditorIdAddress));
      r.setRight(row.right());
      r.setBottom(row.bottom());
      a->setGeometry(r);
      a->set_address(rec->address);
      a->show();
      address_ = a;
      primary = a;
      break;
    }
    case EditorFamily::browse:
    case EditorFamily::spin: break;
  }

  if (spin) {
    // text_ is set only by the single-line branch above, so the spin button gets a partner only
    // when that kind of field was opened.
    auto* buddy = static_cast<CTreeOptionsEdit*>(text_.data());
    const int w = std::max(12, style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    if (buddy) {
      QRect b = buddy->geometry();
      // The button's width is taken from the field: a field ending at 279 with a 16 pixel button
      // is cut back to 263, and the button fills 264 to 279.
      b.setRight(b.right() - w);
      buddy->setGeometry(b);
      spin->set_buddy(buddy);
      spin->setGeometry(QRect(b.right() + 1, b.top(), w, b.height()));
    }
    spin->setObjectName(QString::number(kEditorIdSpin));
    spin->show();
    spin_ = spin;
  }
  if (browse) {
    const int w = browse->GetButtonWidth();
    QRect b(row.right() - w + 1, row.top(), w, label.height());
    if (QWidget* beside = primary) {
      browse->set_beside(beside);
      // Beside a multi-line frame the button stays within the row, however tall the frame is;
      // beside other editors it reaches down to the editor's bottom edge.
      if (beside != multi_) b.setBottom(std::max(row.top(), r.bottom()));
      else b.setBottom(row.bottom());
      if (auto* e = dynamic_cast<CTreeOptionsEdit*>(beside)) e->set_browse_button(browse);
      if (auto* f = dynamic_cast<CMultiLineEditFrameWnd*>(beside); f && f->editor())
        f->editor()->set_browse_button(browse);
      if (auto* c = dynamic_cast<CTreeOptionsCombo*>(beside)) c->set_browse_button(browse);
    } else {
      b.setTop(label.top());
      b.setBottom(label.bottom());
    }
    browse->setText(browse->GetCaption());
    browse->setObjectName(QString::number(kEditorIdBrowse));
    browse->setGeometry(b);
    browse->show();
    browse_ = browse;
    // A browse button on its own is the row's only editor, so it receives the focus.
    if (!primary) primary = browse;
  }
  // Comes after the windows are connected, because the focus change runs on_focus_changed, which
  // has to find them all.
  if (focus_editors && primary) primary->setFocus(Qt::OtherFocusReason);
  opening_ = false;
}

// Reads from one editor only, the first that is open. The browse button is tested last because it
// can accompany a combo or text field, whose text then counts. Closing the editors is left to the
// caller.
void CTreeOptionsCtrl::UpdateItemFromEditor(QTreeWidgetItem* item) {
  OptionItemRecord* rec = record(item);
  if (!edited_ || !rec) return;
  if (auto* c = static_cast<CTreeOptionsCombo*>(combo_.data())) {
    SetItemValueText(item, c->currentText());
  } else if (auto* frame = static_cast<CMultiLineEditFrameWnd*>(multi_.data()); frame && frame->editor()) {
    rec->full_text = frame->editor()->text();
    SetItemValueText(item, frame->editor()->GetDisplayText(rec->full_text));
  } else if (auto* e = static_cast<CTreeOptionsEdit*>(text_.data())) {
    SetItemValueText(item, e->text());
  } else if (auto* d = static_cast<CTreeOptionsDateCtrl*>(date_.data())) {
    // A date the control does not report as valid keeps the stored one, shown again.
    const QDate v = d->current_valid_date();
    SetItemDate(item, v.isValid() ? v : rec->date);
  } else if (auto* a = static_cast<CTreeOptionsIPAddressCtrl*>(address_.data())) {
    // A blank field keeps the stored address, shown again.
    SetItemAddress(item, a->address().value_or(rec->address));
  } else if (auto* b = static_cast<CTreeOptionsBrowseButton*>(browse_.data())) {
    // Only a colour is fetched from a lone browse button here; for other kinds the row is not
    // changed at this point.
    if (rec->kind == OptionItemKind::colour) SetItemColor(item, b->colour);
  }
}

// Without an open edit this does nothing, so callers may commit freely. The value is read before
// the editors are destroyed.
void CTreeOptionsCtrl::CommitEditor() {
  if (!edited_) return;
  UpdateItemFromEditor(edited_);
  DestroyEditors();
}

void CTreeOptionsCtrl::DestroyEditors() {
  edited_ = nullptr;  // first: focus moving while the windows go must not commit again
  if (QWidget* f = multi_.data()) {
    // The pointer is cleared before the window closes, so handlers that run during the close no
    // longer find it.
    multi_ = nullptr;
    f->close();
  }
  for (QPointer<QWidget>* p : {&combo_, &text_, &spin_, &browse_, &date_, &address_}) {
    if (QWidget* w = p->data()) {
      *p = nullptr;
      // Deletion waits for the event loop, so the widget is hidden now to vanish from the row at
      // once.
      w->hide();
      w->deleteLater();  // an editor may be in one of its own handlers
    }
  }
}

// Parents are followed upwards so that an inner widget, such as the line edit of an editable
// combo, counts as its editor. A null widget belongs to no editor.
bool CTreeOptionsCtrl::in_editing_set(const QWidget* w) const {
  for (const QPointer<QWidget>& p : {combo_, text_, multi_, spin_, browse_, date_, address_})
    for (const QWidget* x = w; x; x = x->parentWidget())
      if (p && x == p.data()) return true;
  return false;
}

void CTreeOptionsCtrl::OnEditorFocusLost(QWidget* now) {
  if (!edited_) return;
  // Moving between the tree and its editors is part of the same edit. A null target, as when the
  // program loses the focus, commits.
  if (now == this || in_editing_set(now)) return;
  // The pop-up calendar is tested separately because it need not be among the editor's children.
  if (auto* d = static_cast<CTreeOptionsDateCtrl*>(date_.data()); d && d->IsOwnCalendar(now)) return;
  CommitEditor();
}

// Climbs from the widget that lost the focus to the editor it belongs to, and lets that editor
// decide through keeps_focus whether the edit goes on. The climb stops at the tree or viewport, so
// enclosing widgets are not asked.
void CTreeOptionsCtrl::on_focus_changed(QWidget* old, QWidget* now) {
  if (!edited_ || !old) return;
  // An editor's own rule when the focus leaves one of the editors.
  for (QWidget* x = old; x; x = x->parentWidget()) {
    if (x == this || x == viewport()) break;
    if (auto* e = dynamic_cast<TreeOptionsEditorBase*>(x); e && e->tree_ctrl() == this && in_editing_set(x)) {
      if (!e->keeps_focus(now)) CommitEditor();
      return;
    }
    if (auto* f = dynamic_cast<CMultiLineEditFrameWnd*>(x); f && f == multi_.data()) {
      if (f->editor() && !f->editor()->keeps_focus(now)) CommitEditor();
      return;
    }
  }
  if (old == this) OnEditorFocusLost(now);
}

void CTreeOptionsCtrl::on_selection_changed(QTreeWidgetItem* now) {
  // Qt moves the current item on while items are being deleted; without this test an editor would
  // open on a row about to go.
  if (deleting_) return;
  if (edited_) {
    UpdateItemFromEditor(edited_);
    DestroyEditors();
  }
  // A null item, as after the selection is cleared, has no record and opens nothing.
  if (const OptionItemRecord* r = record(now); r && r->editor_class) CreateEditor(now);
}

ui::LRESULT CTreeOptionsCtrl::OnFocusEditor(ui::Message&) {
  for (const QPointer<QWidget>& p : {combo_, multi_, text_, date_, address_})
    if (p) {
      p->setFocus(Qt::OtherFocusReason);
      break;
    }
  return 0;
}

// Rebuilds the current row's editors from its committed value. The item is fetched first, since
// DestroyEditors clears edited_.
ui::LRESULT CTreeOptionsCtrl::OnCommitReopen(ui::Message&) {
  QTreeWidgetItem* item = currentItem();
  if (edited_) {
    UpdateItemFromEditor(edited_);
    DestroyEditors();
  }
  if (item) CreateEditor(item);
  return 0;
}

// ---- deleting ----------------------------------------------------------------------------------

void CTreeOptionsCtrl::DeleteAllOptions() {
  // Deleting the current item changes the selection, so the flag has to be up before the first
  // item goes.
  deleting_ = true;
  edited_ = nullptr;
  while (topLevelItemCount() > 0) DeleteItemsFrom(topLevelItem(0));
  deleting_ = false;
}

void CTreeOptionsCtrl::DeleteItemsFrom(QTreeWidgetItem* item) {
  while (item->childCount() > 0) DeleteItemsFrom(item->child(0));
  delete item;  // the record goes with it
}

// Editors are dropped without a commit, so a value still being typed is lost. They go first
// because they refer to an item that is about to be deleted.
void CTreeOptionsCtrl::DeleteAllOptionItems() {
  DestroyEditors();
  DeleteAllOptions();
  clear();
}

// ---- notification and input --------------------------------------------------------------------

void CTreeOptionsCtrl::NotifyOptionChange(std::uint32_t code, QTreeWidgetItem* item) {
  ui::Window* parent = ui::window_of(parentWidget());
  if (!parent) return;
  OptionChangeNotify n{hwnd(), static_cast<std::uintptr_t>(id_), code, item};
  ui::Message m;
  m.id = msg::kTreeOptionChanged;
  m.wParam = static_cast<ui::WPARAM>(id_);
  m.lParam = reinterpret_cast<ui::LPARAM>(&n);
  ui::SendMessage(parent, m);
}

bool CTreeOptionsCtrl::toggle(QTreeWidgetItem* item) {
  OptionItemRecord* r = record(item);
  // Disabled rows and rows without a record are refused here, so no notice goes out for them.
  if (!r || !r->enabled) return false;
  if (r->kind == OptionItemKind::check) {
    ChangeCheck(item, r->checked);
  } else if (r->kind == OptionItemKind::radio) {
    SelectRadio(item);  // also when it is checked already: the change is still reported
  } else {
    return false;
  }
  // Sent after the states have changed, so a handler that asks the tree sees the new ones.
  NotifyOptionChange(kOptionChangeToggle, item);
  return true;
}

void CTreeOptionsCtrl::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  QTreeWidgetItem* item = itemAt(pos);
  if (item && e->button() == Qt::LeftButton) {
    const QRect icon = IconRect(item);
    const bool on_target = toggle_on_icon_only ? icon.contains(pos) : true;
    // The option is switched before the base class handles the press, so its notice is out before
    // the selection moves and an editor can open.
    if (on_target) toggle(item);
  }
  QTreeWidget::mousePressEvent(e);
  // A click on an item's icon or label opens its editor when none is open (the selection did not
  // change, so nothing opened it yet).
  if (item && e->button() == Qt::LeftButton && !edited_) {
    const OptionItemRecord* r = record(item);
    if (r && r->editor_class && (IconRect(item).contains(pos) || LabelRect(item).contains(pos))) {
      CreateEditor(item);
      // The focus is requested by a posted message, because the press is still being handled and
      // could move the focus back to the tree.
      if (focus_editors) ui::PostMessage(hwnd(), kFocusEditor);
    }
  }
}

// Takes a point in viewport coordinates and calls the handlers directly with a press and a
// release, so the click follows the same path as a real one without passing through the event
// queue.
void CTreeOptionsCtrl::ClickAt(const QPoint& p) {
  QMouseEvent press(QEvent::MouseButtonPress, p, viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  mousePressEvent(&press);
  QMouseEvent release(QEvent::MouseButtonRelease, p, viewport()->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  mouseReleaseEvent(&release);
}

void CTreeOptionsCtrl::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
    QTreeWidgetItem* item = currentItem();
    const OptionItemRecord* r = record(item);
    if (r && r->enabled && (r->kind == OptionItemKind::check || r->kind == OptionItemKind::radio)) {
      // A checked radio button has nothing to change, so only the notice is sent, which matches
      // what a click on it does.
      if (r->kind == OptionItemKind::check || !r->checked) toggle(item);
      else NotifyOptionChange(kOptionChangeToggle, item);
      e->accept();
      return;
    }
  }
  // While an editor is open, Right moves into it from the tree instead of expanding the branch.
  // Without a visible target the key keeps its usual meaning.
  if (e->key() == Qt::Key_Right && edited_ && record(currentItem())) {
    const OptionItemRecord* r = record(currentItem());
    QWidget* target = nullptr;
    if (r->editor_class) switch (r->editor_class->family) {
        case EditorFamily::combo: target = combo_; break;
        case EditorFamily::text: target = multi_ ? multi_.data() : text_.data(); break;
        case EditorFamily::date: target = date_; break;
        case EditorFamily::address: target = address_; break;
        case EditorFamily::browse: target = browse_; break;
        case EditorFamily::spin: break;
      }
    if (target && target->isVisible()) {
      target->setFocus(Qt::TabFocusReason);
      e->accept();
      return;
    }
  }
  QTreeWidget::keyPressEvent(e);
}

void CTreeOptionsCtrl::wheelEvent(QWheelEvent* e) {
  if (edited_) CommitEditor();
  QTreeWidget::wheelEvent(e);
}

void CTreeOptionsCtrl::scrollContentsBy(int dx, int dy) {
  // Editors do not follow their row when the view scrolls, so the edit is committed before the
  // contents move, unless CreateEditor itself caused the scroll.
  if (edited_ && !opening_) CommitEditor();
  QTreeWidget::scrollContentsBy(dx, dy);
}

// ---- data exchange -----------------------------------------------------------------------------

int leading_int(const QString& text) {
  // Reads as far as the text forms a number and ignores the rest: " -12px" gives -12, and "abc" or
  // an empty text gives 0.
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long v = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + (text[i].unicode() - u'0');
    // Holding the value one above the largest int keeps later digits from overflowing the 64-bit
    // variable. "3000000000" ends as 2147483647 after the final clamp, with a minus sign as
    // -2147483648.
    if (v > 0x7FFFFFFFLL) v = 0x80000000LL;  // saturates as the run-time's conversion does
  }
  if (negative) v = -v;
  return static_cast<int>(std::clamp<long long>(v, -0x80000000LL, 0x7FFFFFFFLL));
}

// A null item or one that is no check box leaves the variable unchanged on saving and is ignored
// on loading. Loading uses SetCheck, which also sets child boxes, so a parent has to be loaded
// before its children.
void ExchangeTreeCheck(DataExchange& dx, CTreeOptionsCtrl& ctrl, QTreeWidgetItem* item, bool& checked) {
  if (dx.save) ctrl.GetCheck(item, checked);
  else ctrl.SetCheck(item, checked);
}

void ExchangeTreeRadio(DataExchange& dx, CTreeOptionsCtrl& ctrl, QTreeWidgetItem* parent, int& index) {
  if (dx.save) {
    int i = -1;
    QTreeWidgetItem* item = nullptr;
    // With no button checked the caller's index keeps its old value instead of becoming -1.
    if (ctrl.GetCheckedRadio(parent, i, item)) index = i;
  } else {
    ctrl.SelectRadioIndex(parent, index);
  }
}

void ExchangeTreeInt(DataExchange& dx, CTreeOptionsCtrl& ctrl, QTreeWidgetItem* item, int& value) {
  // A null item or a row without a value gives 0, unlike the two exchanges above, which keep the
  // old value. No range is checked here; that is left to the caller.
  if (dx.save) value = leading_int(ctrl.GetItemValueText(item));
  else ctrl.SetItemValueText(item, QString::number(value));
}

}  // namespace kapp

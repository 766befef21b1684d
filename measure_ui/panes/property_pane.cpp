/*
 * Shows what is selected (one shape, two shapes or a whole combined object) as a tree of
 * appearance, calculation and coordinate rows, and writes the user's edits back. Rebuild picks the
 * subject, fills rows_ from it and makes one or more items per row; each item's data word holds
 * its group bit and its position in rows_, so items and rows_ must change together. The refresh
 * methods fetch fresh rows and write them into the existing items while the row kinds still match,
 * and otherwise build the group again. Edits come in through the delegate or EditItem, pass
 * OnPropertyChanged and end in one of the Apply methods, with applying_ set meanwhile.
 */
#include "measure_ui/panes/property_pane.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QPainter>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <algorithm>

#include "image/qt/dib_qimage.h"
#include "measure/layers/layers.h"
#include "measure/layers/list_rows.h"
#include "measure/settings/definitions.h"
#include "measure/settings/drawing_settings.h"
#include "measure/settings/units.h"
#include "measure/shapes/relations.h"
#include "measure/shapes/script.h"
#include "measure_ui/panes/name_dialog.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/file_io.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"

namespace kmeasure {

namespace {

// A key with no translation is returned as its own text, so such a label shows the key instead of
// staying blank.
QString Tr(std::u16string_view key) {
  const std::u16string_view t = tavrin_string(key);
  if (t.empty()) return QString::fromUtf16(key.data(), qsizetype(key.size()));
  return QString::fromUtf16(t.data(), qsizetype(t.size()));
}
QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

// Appearance kinds as the rows name them.
enum AppearanceKind : int {
  // These numbers are the ids the rows carry in StyleEntry::id, and they also index
  // kAppearanceKeys, so a new kind needs its key at the same position and kKindLast moved along.
  kKindMarkerSize = 0,
  kKindLineWidth = 1,
  kKindLineColour = 2,
  kKindLineStyle = 3,
  kKindFill = 4,
  kKindFillColour = 5,
  kKindArrowStart = 6,
  kKindArrowEnd = 7,
  kKindFont = 8,
  kKindTextColour = 9,
  kKindTextAlign = 10,
  kKindLabelFrame = 11,
  kKindSecondLine = 12,
  kKindSecondWidth = 13,
  kKindSecondColour = 14,
  kKindSecondStyle = 15,
  kKindEditText = 16,
  kKindLabelContents = 17,
  kKindFontSize = 18,
  kKindLengthText = 19,
  kKindLabelBack = 20,
  kKindLabelTransparent = 21,
  kKindFontWeight = 22,
  kKindName = 23,
  kKindArrow2 = 24,
  kKindArrow3 = 25,
  kKindRotation = 26,
  kKindWidthPercent = 27,
  kKindLabelPosition = 28,
  kKindCircleD = 29,
  kKindCircleC = 30,
  kKindControlPoints = 31,
  kKindScalebarStyle = 32,
  kKindLast = 32,
};
// Calculation rows that carry their object list its segment lengths (29) or angles (30); a
// combined object's script values have no object.
constexpr int kRowSegmentAngles = 30, kRowScriptValue = 29;
constexpr int kSegmentListed = 10;  // values a segment list shows before "..."
// Stored when the label position list has no selection. It fits in the low byte, the only part of
// the value that is compared or shown.
constexpr std::uint8_t kNoLabelPosition = 255;

// Label keys of the appearance kinds; the composed ones get their suffix in AppearanceLabel.
constexpr const char16_t* kAppearanceKeys[kKindLast + 1] = {
    u"ids_lsize",    u"ids_linewidth",  u"ids_linecolor",  u"ids_linestyle",  u"ids_fill",       u"ids_fillcolor",
    u"ids_arrow",    u"ids_arrow",      u"ids_font",       u"ids_textcolor",  u"ids_textalign",  u"ids_lframe",
    u"ids_mline",    u"ids_mlinewidth", u"ids_mlinecolor", u"ids_mlinestyle", u"ids_edittext",   u"ids_labeltype",
    u"ids_fontsize", u"ids_sheet5",     u"ids_lbkclr",     u"ids_ltrans",     u"ids_fontweight", u"ids_name",
    u"ids_arrow",    u"ids_arrow",      u"ids_rotate",     u"ids_linewidth",  u"ids_labelpos",   u"ids_circled",
    u"ids_circlec",  u"ids_showcp",     u"ids_hsty",
};

// Must name the same kinds for which MakeAppearanceItem builds a colour item: CompareAppearance
// reads the colour field for these and ignores their value field.
bool IsColourKind(int k) {
  return k == kKindLineColour || k == kKindFillColour || k == kKindTextColour || k == kKindSecondColour ||
         k == kKindLabelBack;
}
// Kinds held as yes or no, including the run from 29 to 32. Any non-zero value counts as yes, so a
// row going from 1 to 5 is not a change.
bool IsBoolKind(int k) {
  return k == kKindFill || k == kKindLabelFrame || k == kKindSecondLine || k == kKindLabelTransparent ||
         (k >= kKindCircleD && k <= kKindScalebarStyle);
}
// Rows whose value the comparison cannot see (texts, label contents, label position): always new.
bool AlwaysDiffers(int k) {
  return k == kKindEditText || k == kKindLabelContents || k == kKindLengthText || k == kKindName ||
         k == kKindLabelPosition;
}

// Gives a row's content as one signed integer. A colour keeps its bits in the conversion; the
// colour items take e.colour directly instead.
std::int32_t RowValue(const StyleEntry& e) {
  return e.kind == StyleEntry::Kind::Colour ? std::int32_t(e.colour) : e.value;
}

// -1: the number of rows or a kind differs; 1: all equal; 0: a value differs.
int CompareAppearance(const PropRowList& a, const PropRowList& b) {
  // Tells the callers whether the items can stay: -1 means they no longer fit the rows, 0 that
  // their values need writing, 1 that nothing is to be done.
  if (a.appearance.size() != b.appearance.size()) return -1;
  int result = 1;
  // The loop goes on after a differing value, because a later row of another kind must still turn
  // the result into -1.
  for (std::size_t i = 0; i < a.appearance.size(); ++i) {
    const StyleEntry &x = a.appearance[i], &y = b.appearance[i];
    if (x.id != y.id || x.kind != y.kind) return -1;
    bool same = true;
    if (IsColourKind(x.id)) same = x.colour == y.colour;
    else if (IsBoolKind(x.id)) same = (x.value != 0) == (y.value != 0);
    else if (x.id == kKindFont) same = std::memcmp(&x.font, &y.font, sizeof x.font) == 0;
    else if (AlwaysDiffers(x.id)) same = false;
    else same = x.value == y.value && x.minimum == y.minimum && x.maximum == y.maximum;
    if (!same) result = 0;
  }
  return result;
}
// Coordinates keep their items while every entry is still a point, or a point list with points.
bool SameCoordinateKinds(const PropRowList& a, const PropRowList& b) {
  // Captions and point counts are not compared. A list growing from 3 to 5 points keeps its items,
  // and ShowChosenPoint widens the number's range; a list turning empty does not, since
  // BuildCoordinates makes no items for an empty one.
  if (a.coordinates.size() != b.coordinates.size()) return false;
  for (std::size_t i = 0; i < a.coordinates.size(); ++i) {
    const PointEntry &x = a.coordinates[i], &y = b.coordinates[i];
    if (x.list != y.list || x.points.empty() != y.points.empty()) return false;
  }
  return true;
}

bool SameCalculationKinds(const PropRowList& a, const PropRowList& b) {
  // Only the kinds are compared, position by position. Changed labels and values need no rebuild,
  // as UpdateCalculation rewrites both.
  if (a.values.size() != b.values.size()) return false;
  for (std::size_t i = 0; i < a.values.size(); ++i)
    if (a.values[i].kind != b.values[i].kind) return false;
  return true;
}

// The order of the options is part of the data: an option's position is the number stored in the
// row. For the label position, 0 is the first option and 1 the second.
QStringList ListOptions(int kind) {
  switch (kind) {
    case kKindTextAlign: return {Tr(u"ids_textleft"), Tr(u"ids_toolbarcenter"), Tr(u"ids_textright")};
    case kKindFontWeight: return {Tr(u"ids_fontweightnormal"), Tr(u"ids_fontweightbold"), Tr(u"ids_fontweightheavy")};
    case kKindRotation: {
      const QString deg = Tr(u"ids_anglesym1");
      return {QStringLiteral("0") + deg, QStringLiteral("90") + deg, QStringLiteral("180") + deg,
              QStringLiteral("270") + deg};
    }
    case kKindLabelPosition: return {Tr(u"ids_default"), Tr(u"ids_sheet7")};
    default: return {};
  }
}

// The hook lives in a function-local static, so it exists from the first use on, whichever caller
// comes first. An empty hook selects the built-in export and hides the third export entry.
SegmentExportHook& ExportHook() {
  static SegmentExportHook hook;
  return hook;
}

// Without the exports: one value a line on the clipboard or in a CSV file.
void DefaultSegmentExport(const kmeasure::Shape& s, bool angles, int destination) {
  // Takes all the segments, not just the ten the list shows. A segment without a value gives an
  // empty line, so line n still belongs to segment n, and the last line ends with a line break
  // too.
  QStringList lines;
  for (const std::u16string& v : SegmentValueTexts(s, angles)) lines << Q(v);
  const QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
  if (destination == kExportClipboard) {
    kimage::set_clipboard_text(text.toStdU16String().c_str());
    return;
  }
  // Only the clipboard and CSV are handled here; any other destination does nothing.
  if (destination != kExportCsv) return;
  ui::FileDialogRequest r;
  r.open = false;
  r.filter = QStringLiteral("CSV (*.csv)|*.csv||");
  r.default_ext = QStringLiteral("csv");
  r.overwrite_prompt = true;
  r.owner = QApplication::activeWindow();
  const ui::FileDialogResult chosen = ui::RunFileDialog(r);
  if (!chosen.ok || chosen.paths.isEmpty()) return;
  // Replaced whole: a full disk or a size limit leaves the old file, not a cut one.
  const QByteArray bytes = text.toUtf8();
  const kbase::FileResult written =
      kbase::replace_file_atomically(kbase::path_from_u16(chosen.paths.front().toStdU16String()), bytes.constData(),
                                     static_cast<std::size_t>(bytes.size()));
  if (!written) ui::ReportWriteFailure(written.message, QApplication::activeWindow());
}

// The item class of an appearance row, with its value.
CPropertyItem* MakeAppearanceItem(const StyleEntry& e, std::uint32_t data) {
  // The new item has no parent yet; the caller hands it to the tree with addChild, which then owns
  // it. Kinds without a case of their own become a yes/no row or, last, a plain integer row.
  const QString label = CPropertyPane::AppearanceLabel(e.id);
  const int v = RowValue(e);
  switch (e.id) {
    case kKindLineColour:
    case kKindFillColour:
    case kKindTextColour:
    case kKindSecondColour:
    case kKindLabelBack: return new CPropertyColourItem(label, e.colour, e.defaultColour, data);
    case kKindLineStyle:
    case kKindSecondStyle: {
      auto* it = new CPropertyLineStyleItem(label, v, data);
      it->SetRange(0, 4);
      return it;
    }
    case kKindArrowStart:
    case kKindArrowEnd: return new CPropertyLineArrowItem(0, label, v, data);
    case kKindArrow2: return new CPropertyLineArrowItem(1, label, v, data);
    case kKindArrow3: return new CPropertyLineArrowItem(2, label, v, data);
    case kKindFont: return new CPropertyFontItem(label, e.font, data);
    case kKindTextAlign:
    case kKindFontWeight:
    case kKindRotation: {
      auto* it = new CPropertyComboItem(label, data, ListOptions(e.id));
      // Only numeric rows have limits. The range is set first and the value then clamped into it:
      // with limits 0 to 2, a stored 5 selects option 2.
      if (e.kind == StyleEntry::Kind::Number) it->SetRange(e.minimum, e.maximum);
      it->SetValue(e.kind == StyleEntry::Kind::Number ? std::clamp(v, e.minimum, e.maximum) : v);
      return it;
    }
    case kKindLabelPosition: {
      auto* it = new CPropertyComboItem(label, data, ListOptions(e.id));
      // Only the low byte decides: 0 selects the first option and anything else the second, so 255
      // (no position) shows the second as well.
      it->SetValue((v & 0xFF) ? 1 : 0);
      return it;
    }
    case kKindEditText:
    case kKindLengthText: return new CPropertyEditDlgItem(label, Q(e.text), data, MsgPropertyEditDlg());
    case kKindName: return new CPropertyEditDlgItem(label, Q(e.text), data, MsgPropertyEditName());
    case kKindLabelContents: {
      auto* it = new CPropertyLabelItem(label, data);
      // The list works with positions, the mask with kind numbers. If the measure type offers the
      // kinds 3, 0, 7 and labelMix is 0x88 (bits 3 and 7), positions 0 and 2 get checked.
      const auto& captions = LabelItemCaptions();
      std::set<int> checked;
      int position = 0;
      for (int kind : ValueKindsForMeasureType(e.measureType)) {
        // A kind without a caption shows its number instead of being skipped, as skipping it would
        // shift every later position away from its kind.
        it->AddOption(kind >= 0 && kind < int(captions.size()) ? Q(captions[size_t(kind)]) : QString::number(kind));
        // The test for 64 comes before the shift because shifting a 64-bit mask by 64 or more is
        // undefined.
        if (kind >= 0 && kind < 64 && (e.labelMix >> kind) & 1u) checked.insert(position);
        ++position;
      }
      it->SetCheckedSet(std::move(checked));
      return it;
    }
    default: break;
  }
  if (IsBoolKind(e.id)) return new CPropertyBoolItem(label, v != 0, data);
  auto* it = new CPropertyItem(label, QVariant(int(v)), data);
  if (e.kind == StyleEntry::Kind::Number) it->SetRange(e.minimum, e.maximum);
  return it;
}

// Writes an item's value into an appearance item without rebuilding it.
void UpdateAppearanceItem(CPropertyItem* item, const StyleEntry& e) {
  const int v = RowValue(e);
  // The special item classes are tried before the plain SetValue at the end, which fits only items
  // whose value is the row's integer. Label lists need a set, yes/no rows turn true into option 0,
  // and fonts and texts do not come from RowValue at all.
  if (auto* c = dynamic_cast<CPropertyColourItem*>(item)) return c->Choose(e.colour);
  if (auto* f = dynamic_cast<CPropertyFontItem*>(item)) return f->SetFont(e.font);
  if (auto* l = dynamic_cast<CPropertyLabelItem*>(item)) {
    std::set<int> checked;
    int position = 0;
    // Walks the kinds in the same order as MakeAppearanceItem did when it added the options; the
    // positions are right only while both use the same list.
    for (int kind : ValueKindsForMeasureType(e.measureType)) {
      if (kind >= 0 && kind < 64 && (e.labelMix >> kind) & 1u) checked.insert(position);
      ++position;
    }
    return l->SetCheckedSet(std::move(checked));
  }
  if (auto* b = dynamic_cast<CPropertyBoolItem*>(item)) return b->SetChecked(v != 0);
  if (e.id == kKindLabelPosition) {
    item->SetValue((v & 0xFF) ? 1 : 0);
    return;
  }
  if (dynamic_cast<CPropertyEditDlgItem*>(item)) {
    item->SetValue(Q(e.text));
    return;
  }
  item->SetValue(int(v));
}

// Paints the sample items and makes the in-place editors of the items.
class PropertyDelegate final : public QStyledItemDelegate {
 public:
  explicit PropertyDelegate(CPropertyPane* pane) : QStyledItemDelegate(pane), pane_(pane) {}
  // Only the value column can be edited. A null result makes Qt open no editor, which is how the
  // group headings and the name column stay read-only.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    CPropertyItem* item = ItemOf(index);
    return item && index.column() == 1 ? item->CreateEditor(parent, *pane_) : nullptr;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (CPropertyItem* item = ItemOf(index)) item->SetEditorData(editor);
  }
  // The model argument is not used: ReadEditor puts the content into the item itself, and only
  // when it reports a change does the pane apply it to the shape.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    CPropertyItem* item = ItemOf(index);
    if (item && item->ReadEditor(editor)) pane_->OnPropertyChanged(item);
  }
  // The background is filled first and the item may then draw its sample over it. When DrawValue
  // returns false, the base class draws the text as usual; save and restore keep the painter's
  // changed state out of that second step.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    CPropertyItem* item = ItemOf(index);
    if (item && index.column() == 1) {
      const bool selected = option.state & QStyle::State_Selected;
      p->save();
      p->fillRect(option.rect, selected ? option.palette.color(QPalette::Highlight) : pane_->BackgroundColour());
      const bool drawn = item->DrawValue(*p, option.rect, *pane_, selected);
      p->restore();
      if (drawn) return;
    }
    QStyledItemDelegate::paint(p, option, index);
  }

 private:
  // The group headings are plain tree items, so the type is checked before the cast, and they give
  // null.
  CPropertyItem* ItemOf(const QModelIndex& index) const {
    QTreeWidgetItem* it = pane_->itemFromIndex(index);
    return it && it->type() == CPropertyItem::kType ? static_cast<CPropertyItem*>(it) : nullptr;
  }
  CPropertyPane* pane_;
};

}  // namespace

// The third export entry is added when a segment list is filled, so a list already on show offers
// it only after its next refresh.
void SetSegmentExportHook(SegmentExportHook hook) { ExportHook() = std::move(hook); }

// Gives one text per segment, in order and with the decimals of the unit settings. A segment whose
// value can't be had gets an empty text, which keeps the positions equal to the segment numbers.
// Angles are multiplied by the factor of the chosen angle unit; lengths are used as the shape
// returns them.
std::vector<std::u16string> SegmentValueTexts(const kmeasure::Shape& s, bool angles) {
  const UnitTable& u = Units();
  const std::u16string form = DecimalsFormat(u.decimals, NumberForm::One);
  const double factor = angles ? AngleUnitFactor(u.angleUnit) : 1.0;
  const int n = int(angles ? s.GetSubAngleCount() : s.GetSubLengthCount());
  std::vector<std::u16string> out;
  out.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    double v = 0;
    const bool ok = angles ? s.GetSubAngle(i, v) : s.GetSubLength(i, v);
    out.push_back(ok ? kbase::format(form.c_str(), v * factor) : std::u16string());
  }
  return out;
}

// The texts are translated once, on the first call, and kept for the rest of the run. The start
// and end arrow share one key and are told apart by the suffixes 1 and 2. A kind outside the table
// gives an empty string.
QString CPropertyPane::AppearanceLabel(int kind) {
  static const std::vector<QString> labels = [] {
    std::vector<QString> v;
    for (int k = 0; k <= kKindLast; ++k) {
      QString t = Tr(kAppearanceKeys[k]);
      if (k == kKindArrowStart) t += QLatin1Char('1');
      if (k == kKindArrowEnd) t += QLatin1Char('2');
      if (k == kKindFontSize || k == kKindWidthPercent) t += QStringLiteral("(%)");
      v.push_back(t);
    }
    return v;
  }();
  return kind >= 0 && kind <= kKindLast ? labels[size_t(kind)] : QString();
}

CPropertyPane::CPropertyPane(QWidget* parent) : QTreeWidget(parent), ui::Window(this) {
  setColumnCount(2);
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setUniformRowHeights(true);
  setAlternatingRowColors(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // With CurrentChanged, merely moving to a row opens its editor, so an open editor is the normal
  // state here. This is why refreshes pause it and ClearGroups drops the current item first.
  setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                  QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  header()->setStretchLastSection(true);
  header()->setSectionResizeMode(0, QHeaderView::Interactive);
  setItemDelegate(new PropertyDelegate(this));
  for (const char16_t* key : {u"ids_appearance", u"ids_calculation", u"ids_coordinates"}) {
    auto* g = new QTreeWidgetItem(this);
    g->setText(0, Tr(key));
    g->setFirstColumnSpanned(true);
    // Enabled but neither selectable nor editable: a heading can be folded but never becomes the
    // subject of an edit.
    g->setFlags(Qt::ItemIsEnabled);
    QFont f = g->font(0);
    f.setBold(true);
    g->setFont(0, f);
  }
  text_ = palette().color(QPalette::Text);
  background_ = palette().color(QPalette::Base);
  Hub().propertyPane = this;
}

CPropertyPane::~CPropertyPane() {
  // The pointer is cleared only if it still names this pane, so that a pane registered later is
  // not unhooked by the end of an older one.
  if (Hub().propertyPane == this) Hub().propertyPane = nullptr;
}

bool CPropertyPane::IsVisible() const { return isVisible(); }

QColor CPropertyPane::TextColour() const { return text_; }
QColor CPropertyPane::BackgroundColour() const { return background_; }

// The colours are needed twice: the drawn samples ask for them through TextColour and
// BackgroundColour, while Qt draws the ordinary texts from the palette.
void CPropertyPane::SetCustomColors(const Colors& c) {
  text_ = QColor(GetRValue(c.text), GetGValue(c.text), GetBValue(c.text));
  background_ = QColor(GetRValue(c.background), GetGValue(c.background), GetBValue(c.background));
  QPalette p = palette();
  p.setColor(QPalette::Base, background_);
  p.setColor(QPalette::Text, text_);
  setPalette(p);
  viewport()->update();
}

// Drops the pointers and rows but leaves the tree items alone. Where the tree must empty as well,
// ClearGroups is called first.
void CPropertyPane::ForgetAll() {
  shown_ = pairA_ = pairB_ = nullptr;
  combined_ = {};
  rows_ = {};
}

// The items may stay on show after this, but edits to them reach no shape: each Apply method stops
// when shown_ is null.
void CPropertyPane::ForgetShown() { ForgetAll(); }

CLayerManager* CPropertyPane::ShownManager() const { return Hub().active; }

// The shown objects may have gone with their layer: then nothing is shown any more.
bool CPropertyPane::ShownAlive() {
  // Searches for the pointers in the layers of the active manager, so objects of another manager
  // count as gone, and without a manager everything does. A pair is kept only whole: if one of its
  // shapes is missing, both are forgotten.
  CLayerManager* m = ShownManager();
  auto alive = [m](const kmeasure::Shape* s) {
    if (!s || !m) return false;
    for (const auto& l : m->layers)
      if (l->IndexOf(s) >= 0) return true;
    return false;
  };
  if (shown_ && !alive(shown_)) shown_ = nullptr;
  if ((pairA_ || pairB_) && (!alive(pairA_) || !alive(pairB_))) pairA_ = pairB_ = nullptr;
  if (!combined_.type.empty())
    for (kmeasure::Shape* s : combined_.members)
      if (!alive(s)) combined_ = {};
  return shown_ || pairA_ || !combined_.type.empty();
}

// True only when the selection is exactly one group with a type: the same number of shapes, each
// of them a member, in whatever order. Part of a group, or a group plus one more shape, fails. The
// result is a copy and is written only on success.
bool CPropertyPane::GetSelectedCombined(ShapeGroup& out) {
  CLayerManager* m = Hub().active;
  if (!m || !m->view || m->view->selection.empty()) return false;
  const auto& sel = m->view->selection;
  kmeasure::Shape* first = sel.front();
  auto* layer = static_cast<CLayer*>(first->layer);
  if (!layer) return false;
  const ShapeGroup* g = layer->FindGroup(first);
  if (!g || g->type.empty() || g->members.size() != sel.size()) return false;
  for (kmeasure::Shape* s : sel)
    if (!g->Contains(s)) return false;
  out = *g;
  return true;
}

// ---- what to show ---------------------------------------------------------------------------------

void CPropertyPane::Rebuild() {
  // Works on a copy of the selection and first drops shown objects that are gone. If the same
  // subject is already on show it returns early, leaving the items, the folding and an open editor
  // as they are.
  CLayerManager* m = Hub().active;
  const std::vector<kmeasure::Shape*> sel = m && m->view ? m->view->selection : std::vector<kmeasure::Shape*>{};
  ShownAlive();
  ShapeGroup g;
  if (sel.size() == 1) {
    if (sel[0] == shown_) return;
    ClearGroups();
    ForgetAll();
    ShowShape(sel[0]);
  } else if (GetSelectedCombined(g)) {
    // The group test comes before the pair test, since a combined object with two members would
    // otherwise show the relations of a pair.
    if (!combined_.type.empty() && combined_.type == g.type && combined_.members == g.members) return;
    ClearGroups();
    ForgetAll();
    ShowCombined(g);
  } else if (sel.size() == 2) {
    // The order counts: selecting the same two shapes the other way round builds the rows again.
    if (pairA_ == sel[0] && pairB_ == sel[1]) return;
    ClearGroups();
    ForgetAll();
    ShowPair(sel[0], sel[1]);
  } else {
    ClearGroups();
    ForgetAll();
  }
  AdjustLayout(true);
}

void CPropertyPane::ShowShape(kmeasure::Shape* s) {
  PropRowList rows;
  rows.groups = PropRowList::kAppearance | PropRowList::kCoordinates | PropRowList::kValues;
  // The false asks for newly computed values instead of cached ones. rows_ must be filled before
  // the Build methods run, because they read nothing else.
  s->FillPropRows(rows, false);
  shown_ = s;
  rows_ = std::move(rows);
  BuildAppearance();
  BuildCalculation();
  BuildCoordinates();
}

void CPropertyPane::ShowCombined(const ShapeGroup& g) {
  // Must be set before the rows are filled, since FillCombinedRows works on combined_. A combined
  // object gets no coordinate rows.
  combined_ = g;
  PropRowList rows;
  FillCombinedRows(rows, PropRowList::kAppearance | PropRowList::kValues, false);
  rows_ = std::move(rows);
  BuildAppearance();
  BuildCalculation();
}

void CPropertyPane::ShowPair(kmeasure::Shape* a, kmeasure::Shape* b) {
  // The pair is remembered even when it has no relation to show, so that Rebuild does not ask
  // again while the same two shapes stay selected.
  pairA_ = a, pairB_ = b;
  PropRowList rows;
  rows.groups = PropRowList::kValues;
  if (AddRelationRows(rows, a, b)) {
    rows_ = std::move(rows);
    BuildCalculation();
  }
}

void CPropertyPane::FillCombinedRows(PropRowList& rows, std::uint8_t groups, bool cacheAllowed) {
  rows.groups = groups;
  // A group that is not closed, or has no members, gives no rows at all.
  if (!combined_.closed || combined_.members.empty()) return;
  // The name is the only appearance row of a combined object and so has position 0, which
  // RefreshAppearanceNow relies on. An unnamed object shows "...".
  if (groups & PropRowList::kAppearance) rows.AddText(kKindName, combined_.name.empty() ? u"..." : combined_.name);
  if (!(groups & PropRowList::kValues) || !Defs().luaObjects) return;
  const std::vector<const kmeasure::Shape*> members(combined_.members.begin(), combined_.members.end());
  for (const LuaObject& o : *Defs().luaObjects) {
    if (o.measureType != combined_.type) continue;
    std::u16string header;
    // A named column type takes precedence over the built-in column key. If neither is found, the
    // row keeps an empty label but still shows its value.
    if (!o.columnType.empty()) {
      if (const ColumnType* t = Defs().FindColumnType(o.columnType)) header = t->name;
    } else if (const char16_t* key = ColumnKey(o.column)) {
      header = tavrin_string(key);
    }
    const std::int32_t cacheKey = std::int32_t(ScriptCacheKey(o));
    std::u16string value;
    // The script runs when the caller does not allow the cache or when no result is stored. Its
    // result is stored either way, so a forced run also renews what later cached calls return.
    if (auto it = combined_.values.find(cacheKey); cacheAllowed && it != combined_.values.end()) {
      value = it->second;
    } else {
      value = RunLuaObject(o, members);
      combined_.values[cacheKey] = value;
    }
    rows.AddRow(header, value, kRowScriptValue);
  }
}

// takeChildren detaches the items without deleting them, so they have to be deleted here.
void CPropertyPane::ClearGroup(Group g) { qDeleteAll(group(g)->takeChildren()); }

void CPropertyPane::ClearGroups() {
  // The editor and the current item are given up before the rows are deleted, so that neither
  // still refers to an item that is going away.
  closePersistentEditor(currentItem(), 1);
  setCurrentItem(nullptr);
  for (Group g : {kAppearance, kCalculation, kCoordinates}) ClearGroup(g);
}

// Unfolding the groups and fitting the name column happen only after a rebuild. A plain value
// update just repaints, so the user's folding and column width survive it.
void CPropertyPane::AdjustLayout(bool rebuilt) {
  if (rebuilt) {
    ++rebuilds_;
    for (Group g : {kAppearance, kCalculation, kCoordinates})
      if (group(g)->childCount() > 0) group(g)->setExpanded(true);
    resizeColumnToContents(0);
  }
  viewport()->update();
}

// ---- building the groups --------------------------------------------------------------------------

void CPropertyPane::BuildAppearance() {
  ClearGroup(kAppearance);
  for (std::size_t i = 0; i < rows_.appearance.size(); ++i) {
    const StyleEntry& e = rows_.appearance[i];
    // An id outside the table has no label and gets no item. The positions of the other rows are
    // not affected.
    if (e.id < 0 || e.id > kKindLast) continue;
    // The position in rows_ goes into the data word, not the position in the tree. Row 3 becomes
    // 0x10000003, and this stays right when a row before it was skipped.
    group(kAppearance)->addChild(MakeAppearanceItem(e, std::uint32_t(i) | kItemAppearance));
  }
}

// Needs a row with an object. It also serves refreshes, so it sets the label and replaces all the
// options each time.
void CPropertyPane::FillSegmentItem(CPropertySegmentItem* item, const ValueRow& row) {
  const bool angles = row.kind == kRowSegmentAngles;
  QStringList options;
  const std::vector<std::u16string> values = SegmentValueTexts(*row.object, angles);
  for (std::size_t i = 0; i < values.size() && i < size_t(kSegmentListed); ++i) options << Q(values[i]);
  if (values.size() > size_t(kSegmentListed)) options << QStringLiteral("...");
  // Marks where the export entries begin. With 14 segments there are ten values and "...", so the
  // base is 11; with 4 segments it is 4.
  item->SetExportBase(int(options.size()));
  // The order of these entries must follow the destination numbers, because ApplySegment gets the
  // destination by subtracting the base from the chosen position.
  options << Tr(u"ids_expseglen0") << Tr(u"ids_expseglen1");
  if (ExportHook()) options << Tr(u"ids_expseglen2");
  item->setText(0, Q(row.label));
  item->SetOptions(options);
  item->SetValue(0);
}

void CPropertyPane::BuildCalculation() {
  ClearGroup(kCalculation);
  for (std::size_t i = 0; i < rows_.values.size(); ++i) {
    const ValueRow& r = rows_.values[i];
    const std::uint32_t data = std::uint32_t(i) | kItemCalculation;
    // A row with an object is a segment list and stays editable so that its exports can be chosen.
    // The others are computed texts and read-only.
    if (r.object) {
      auto* item = new CPropertySegmentItem(Q(r.label), data);
      FillSegmentItem(item, r);
      group(kCalculation)->addChild(item);
      continue;
    }
    auto* item = new CPropertyItem(Q(r.label), Q(r.value), data);
    item->AllowEdit(false);
    group(kCalculation)->addChild(item);
  }
}

void CPropertyPane::BuildCoordinates() {
  ClearGroup(kCoordinates);
  for (std::size_t i = 0; i < rows_.coordinates.size(); ++i) {
    const PointEntry& e = rows_.coordinates[i];
    // The number, X and Y items of an entry share this data word and differ only in their tag, so
    // a lookup here needs both.
    const std::uint32_t data = std::uint32_t(i) | kItemCoordinate;
    const QString label = Q(e.caption);
    const QString x = label.isEmpty() ? QStringLiteral("X") : label + QStringLiteral(".X");
    const QString y = label.isEmpty() ? QStringLiteral("Y") : label + QStringLiteral(".Y");
    POINT shown = e.point;
    if (e.list) {
      // One point of the list at a time: its number, then its X and Y.
      if (e.points.empty()) continue;
      // The number starts at 1, and the X and Y items made below therefore take the first point. A
      // range of 1 to the point count keeps it on existing points.
      auto* number = new CPropertyItem(Tr(u"ids_lnum"), QVariant(1), data, kTagPointNumber);
      number->SetRange(1, int(e.points.size()));
      group(kCoordinates)->addChild(number);
      shown = e.points.front();
    }
    group(kCoordinates)->addChild(new CPropertyItem(x, QVariant(int(shown.x)), data, kTagX));
    group(kCoordinates)->addChild(new CPropertyItem(y, QVariant(int(shown.y)), data, kTagY));
  }
}

// The point of a point list that its number item chooses (1-based), or -1.
int CPropertyPane::ChosenPoint(std::size_t entry) const {
  const PointEntry& e = rows_.coordinates[entry];
  const CPropertyItem* number = FindItem(std::uint32_t(entry) | kItemCoordinate, kTagPointNumber);
  if (!e.list || !number) return -1;
  // An item value that is not a number gives 0 here, which is out of range and leads to -1.
  const int n = number->Value().toInt();
  return n >= 1 && n <= int(e.points.size()) ? n - 1 : -1;
}

// A point list's number item keeps its value while it names a point (else the last one), and its
// X and Y items show that point.
void CPropertyPane::ShowChosenPoint(std::size_t entry) {
  const PointEntry& e = rows_.coordinates[entry];
  const std::uint32_t data = std::uint32_t(entry) | kItemCoordinate;
  CPropertyItem* number = FindItem(data, kTagPointNumber);
  if (!e.list || !number || e.points.empty()) return;
  const int count = int(e.points.size());
  int n = number->Value().toInt();
  // After a list shrinks from 7 points to 5, a number of 7 becomes 5. The range is renewed before
  // the value is set, so that the two agree.
  if (n < 1 || n > count) n = count;
  number->SetRange(1, count);
  number->SetValue(n);
  const POINT p = e.points[std::size_t(n - 1)];
  if (CPropertyItem* x = FindItem(data, kTagX)) x->SetValue(int(p.x));
  if (CPropertyItem* y = FindItem(data, kTagY)) y->SetValue(int(p.y));
}

// Null is a normal answer: rows with an unknown kind and empty point lists have no item, and
// callers skip them. The cast relies on the groups holding property items only.
CPropertyItem* CPropertyPane::FindItem(std::uint32_t data, char tag) const {
  const std::uint32_t bits = data & kItemGroupMask;
  const Group g = bits == kItemAppearance ? kAppearance : bits == kItemCalculation ? kCalculation : kCoordinates;
  QTreeWidgetItem* parent = group(g);
  for (int i = 0; i < parent->childCount(); ++i) {
    auto* it = static_cast<CPropertyItem*>(parent->child(i));
    if (it->Data() == data && it->Tag() == tag) return it;
  }
  return nullptr;
}

// ---- refreshing -----------------------------------------------------------------------------------

void CPropertyPane::UpdateAppearance() {
  // Finds the items by row position, so it may run only when the fresh rows have the same kinds in
  // the same order as the items.
  for (std::size_t i = 0; i < rows_.appearance.size(); ++i)
    if (CPropertyItem* it = FindItem(std::uint32_t(i) | kItemAppearance)) UpdateAppearanceItem(it, rows_.appearance[i]);
}

void CPropertyPane::UpdateCalculation() {
  for (std::size_t i = 0; i < rows_.values.size(); ++i) {
    CPropertyItem* it = FindItem(std::uint32_t(i) | kItemCalculation);
    if (!it) continue;
    const ValueRow& r = rows_.values[i];
    // A segment list gets its options filled anew, since the number of segments, and with it the
    // export base, may have changed.
    if (auto* seg = dynamic_cast<CPropertySegmentItem*>(it); seg && r.object) {
      FillSegmentItem(seg, r);
      continue;
    }
    if (it->text(0) != Q(r.label)) it->setText(0, Q(r.label));
    it->SetValue(Q(r.value));
  }
}

void CPropertyPane::UpdateCoordinates() {
  for (std::size_t i = 0; i < rows_.coordinates.size(); ++i) {
    if (rows_.coordinates[i].list) {
      ShowChosenPoint(i);
      continue;
    }
    const POINT p = rows_.coordinates[i].point;
    if (CPropertyItem* x = FindItem(std::uint32_t(i) | kItemCoordinate, kTagX)) x->SetValue(int(p.x));
    if (CPropertyItem* y = FindItem(std::uint32_t(i) | kItemCoordinate, kTagY)) y->SetValue(int(p.y));
  }
}

// An editor left open over a refreshed value would write its stale value back when it closes: it
// is closed unsaved first and opened again on the new value afterwards.
QPersistentModelIndex CPropertyPane::PauseEditor() {
  // An edit being applied refreshes the items under its own editor: that one stays.
  if (applying_ || state() != QAbstractItemView::EditingState) return {};
  // The persistent index follows its row, and turns invalid if a rebuild deletes that row.
  // ResumeEditor then opens nothing.
  const QModelIndex index = currentIndex().siblingAtColumn(1);
  if (QWidget* editor = indexWidget(index)) {
    // closeEditor discards the typed content; it does not commit it, so no edit is applied here.
    closeEditor(editor, QAbstractItemDelegate::NoHint);
    return QPersistentModelIndex(index);
  }
  return {};
}

void CPropertyPane::ResumeEditor(const QPersistentModelIndex& index) {
  if (index.isValid() && isVisible()) edit(index);
}

void CPropertyPane::RefreshShape(bool cacheAllowed) {
  // The pause and resume wrap the whole refresh, so the editor comes back even when the inner
  // method returns early.
  const QPersistentModelIndex editing = PauseEditor();
  RefreshShapeNow(cacheAllowed);
  ResumeEditor(editing);
}

void CPropertyPane::RefreshShapeNow(bool cacheAllowed) {
  if (!ShownAlive()) {
    // Everything shown is gone, so the pane is emptied, but only if it still held rows; repeated
    // refreshes of an empty pane do not count as rebuilds.
    if (rows_.appearance.size() + rows_.values.size() + rows_.coordinates.size())
      ClearGroups(), ForgetAll(), AdjustLayout(true);
    return;
  }
  bool rebuilt = false;
  PropRowList fresh;
  if (shown_) {
    // The appearance rows are left out on purpose: they are refreshed by RefreshAppearance and,
    // for a scale bar, by RefreshValues.
    fresh.groups = PropRowList::kCoordinates | PropRowList::kValues;
    shown_->FillPropRows(fresh, cacheAllowed);
    // Both comparisons must be made before the moves below, which overwrite the old rows they
    // compare with.
    const bool coordinatesSame = SameCoordinateKinds(fresh, rows_);
    const bool valuesSame = SameCalculationKinds(fresh, rows_);
    rows_.coordinates = std::move(fresh.coordinates);
    rows_.values = std::move(fresh.values);
    if (coordinatesSame) UpdateCoordinates();
    else BuildCoordinates(), rebuilt = true;
    if (valuesSame) UpdateCalculation();
    else BuildCalculation(), rebuilt = true;
  } else {
    if (pairA_) {
      fresh.groups = PropRowList::kValues;
      AddRelationRows(fresh, pairA_, pairB_);
    } else {
      FillCombinedRows(fresh, PropRowList::kValues, cacheAllowed);
    }
    const bool same = SameCalculationKinds(fresh, rows_);
    rows_.values = std::move(fresh.values);
    if (same) UpdateCalculation();
    else BuildCalculation(), rebuilt = true;
  }
  AdjustLayout(rebuilt);
}

void CPropertyPane::RefreshValues() {
  const QPersistentModelIndex editing = PauseEditor();
  RefreshValuesNow();
  ResumeEditor(editing);
}

void CPropertyPane::RefreshValuesNow() {
  if (!ShownAlive()) return;
  // Pairs and combined objects have only calculated values to refresh, so the general refresh does
  // the work, without the cache.
  if (!shown_) return RefreshShapeNow(false);
  PropRowList fresh;
  bool rebuilt = false;
  // For a scale bar the appearance rows are refreshed in place of the calculated ones. Here a
  // changed set of rows leads to a rebuild, unlike in RefreshAppearanceNow.
  if (shown_->GetMeasureType() == kMeasureScalebar) {
    fresh.groups = PropRowList::kAppearance;
    shown_->FillPropRows(fresh, false);
    const int c = CompareAppearance(fresh, rows_);
    if (c == 1) return;
    rows_.appearance = std::move(fresh.appearance);
    if (c < 0) BuildAppearance(), rebuilt = true;
    else UpdateAppearance();
  } else {
    fresh.groups = PropRowList::kValues;
    shown_->FillPropRows(fresh, false);
    const bool same = SameCalculationKinds(fresh, rows_);
    rows_.values = std::move(fresh.values);
    if (same) UpdateCalculation();
    else BuildCalculation(), rebuilt = true;
  }
  AdjustLayout(rebuilt);
}

void CPropertyPane::RefreshAppearance() {
  const QPersistentModelIndex editing = PauseEditor();
  RefreshAppearanceNow();
  ResumeEditor(editing);
}

void CPropertyPane::RefreshAppearanceNow() {
  if (!ShownAlive()) return;
  if (shown_) {
    PropRowList fresh;
    fresh.groups = PropRowList::kAppearance;
    shown_->FillPropRows(fresh, false);
    // Goes on only when values differ within the same rows. Equal rows need nothing, and rows of
    // other kinds could not be written into the existing items. Texts, names and label contents
    // always count as different, so shapes with such rows are always updated.
    if (CompareAppearance(fresh, rows_) != 0) return;
    rows_.appearance = std::move(fresh.appearance);
    UpdateAppearance();
  } else if (!combined_.type.empty() && !rows_.appearance.empty()) {
    // Row 0 is the name, the only appearance row of a combined object; kItemAppearance alone is
    // the data word of position 0.
    rows_.appearance[0].text = combined_.name.empty() ? u"..." : combined_.name;
    if (CPropertyItem* it = FindItem(kItemAppearance)) it->SetValue(Q(rows_.appearance[0].text));
  }
  AdjustLayout(false);
}

// ---- edits ----------------------------------------------------------------------------------------

void CPropertyPane::EditItem(CPropertyItem* item, const QVariant& value) {
  // Sets a value from code and then follows the same path as an edit by the user. A label list
  // expects a list of checked positions. A value the item refuses, such as one of another type,
  // changes nothing and is not reported.
  if (!item) return;
  if (auto* label = dynamic_cast<CPropertyLabelItem*>(item)) {
    std::set<int> checked;
    for (const QVariant& v : value.toList()) checked.insert(v.toInt());
    label->SetCheckedSet(std::move(checked));
  } else if (auto* colour = dynamic_cast<CPropertyColourItem*>(item)) {
    colour->Choose(COLORREF(value.toUInt()));
  } else if (!item->SetValue(value)) {
    return;
  }
  OnPropertyChanged(item);
}

void CPropertyPane::OnPropertyChanged(CPropertyItem* item) {
  // Applying an edit sets item values and may refresh the pane, which could lead back here;
  // applying_ stops that. It also tells PauseEditor to leave the editor in use alone.
  if (applying_ || !item) return;
  applying_ = true;
  const std::uint32_t data = item->Data();
  // The group bits choose the method and the rest is the row: 0x20000002 is coordinate entry 2.
  const std::size_t row = data & ~kItemGroupMask;
  switch (data & kItemGroupMask) {
    case kItemAppearance: ApplyAppearance(item, row); break;
    case kItemCoordinate: ApplyCoordinate(item, row); break;
    case kItemCalculation:
      if (auto* seg = dynamic_cast<CPropertySegmentItem*>(item)) ApplySegment(seg, row);
      break;
    default: break;
  }
  applying_ = false;
}

void CPropertyPane::ApplyAppearance(CPropertyItem* item, std::size_t row) {
  // Only a single shape can be edited this way. The name of a combined object is changed through
  // OnEditName.
  if (!shown_ || row >= rows_.appearance.size()) return;
  StyleEntry& e = rows_.appearance[row];
  PropEdit edit;
  edit.id = e.id;
  bool changed = false;
  if (auto* c = dynamic_cast<CPropertyColourItem*>(item)) {
    edit.value = std::int64_t(c->Colour());
    changed = c->Colour() != e.colour;
    e.colour = c->Colour();
  } else if (auto* f = dynamic_cast<CPropertyFontItem*>(item)) {
    edit.font = f->Font();
    changed = std::memcmp(&edit.font, &e.font, sizeof e.font) != 0;
    e.font = edit.font;
  } else if (auto* l = dynamic_cast<CPropertyLabelItem*>(item)) {
    // Turns checked positions back into kind bits. With the kinds 3, 0, 7 and positions 0 and 2
    // checked, the mask is 0x88.
    const auto kinds = ValueKindsForMeasureType(e.measureType);
    std::uint64_t mask = 0;
    for (int position : l->CheckedSet())
      if (position >= 0 && position < int(kinds.size()) && kinds[size_t(position)] < 64)
        mask |= std::uint64_t(1) << kinds[size_t(position)];
    // Contents the measure type does not allow are removed before the comparison, so they are
    // neither stored nor passed on to the shape.
    mask &= AllowedLabelBits(e.measureType);
    edit.value = std::int64_t(mask);
    changed = mask != e.labelMix;
    e.labelMix = mask;
  } else if (auto* b = dynamic_cast<CPropertyBoolItem*>(item)) {
    const int v = b->Checked() ? 1 : 0;
    // Compared as yes or no: a stored 5 with the row still checked is no change, although the
    // stored value becomes 1.
    changed = (e.value != 0) != (v != 0);
    e.value = v, edit.value = v;
  } else if (e.id == kKindEditText || e.id == kKindLengthText || e.id == kKindName) {
    return;  // dialogs
  } else if (auto* list = dynamic_cast<CPropertyComboItem*>(item)) {
    int v = list->Selected();
    if (e.id == kKindLabelPosition) {
      v = v < 0 ? kNoLabelPosition : v;
      changed = (e.value & 0xFF) != v;
    } else {
      // Without a selection v is -1, which the clamp raises to the minimum. The list is then set
      // to the corrected option, so the pane shows what is stored.
      if (e.kind == StyleEntry::Kind::Number) v = std::clamp(v, e.minimum, e.maximum);
      if (v != list->Selected()) list->SetValue(v);
      changed = v != e.value;
    }
    e.value = v, edit.value = v;
  } else {
    int v = item->Value().toInt();
    if (e.kind == StyleEntry::Kind::Number) {
      // A value outside the limits is corrected, not refused: 500 in a row limited to 1 to 100
      // becomes 100, in the item as well as in the shape.
      const int limited = std::clamp(v, e.minimum, e.maximum);
      if (limited != v) item->SetValue(limited), v = limited, viewport()->update();
    }
    changed = v != e.value;
    e.value = v, edit.value = v;
  }
  // Comes last, after the row has been updated. The shape may refresh the pane during this call
  // and so replace rows_, after which e must not be used.
  if (changed) shown_->ApplyProperty(edit);
}

void CPropertyPane::ApplyCoordinate(CPropertyItem* item, std::size_t entry) {
  if (!shown_ || entry >= rows_.coordinates.size()) return;
  PointEntry& e = rows_.coordinates[entry];
  const char axis = item->Tag();
  if (axis == kTagPointNumber) {
    // Choosing another point changes only which point is shown, never the shape. In a list of 4
    // points a typed 9 becomes 4, and X and Y then follow.
    if (e.list && !e.points.empty()) item->SetValue(std::clamp(item->Value().toInt(), 1, int(e.points.size())));
    ShowChosenPoint(entry);
    viewport()->update();
    return;
  }
  if (axis != kTagX && axis != kTagY) return;
  // A point list changes the point its number item names; none named, nothing changes.
  const int chosen = e.list ? ChosenPoint(entry) : 0;
  // The typed coordinate is dropped, and the items go back to a valid point, the last one.
  if (chosen < 0) {
    ShowChosenPoint(entry);
    return;
  }
  CLayerManager* m = ShownManager();
  // Points are kept within the image, right and bottom edge included: with edges 0 and 640, a
  // typed 700 becomes 640. The std::max keeps the upper limit from falling below the lower one,
  // which std::clamp does not permit.
  const RECT r = m ? m->imageRect : RECT{};
  const int typed = item->Value().toInt();
  const int limited = axis == kTagX ? std::clamp<int>(typed, r.left, std::max(r.left, r.right))
                                    : std::clamp<int>(typed, r.top, std::max(r.top, r.bottom));
  // The change is made in a copy, so the stored entry still holds the old point if the shape
  // refuses the new one.
  PointEntry edited = e;
  POINT& p = edited.list ? edited.points[std::size_t(chosen)] : edited.point;
  LONG& field = axis == kTagX ? p.x : p.y;
  const int before = int(field);
  // After limiting, nothing may be left to change. The item is still set, so that a typed value
  // beyond the edge gives way to the real one.
  if (limited == before) {
    item->SetValue(limited);
    return;
  }
  field = limited;
  // The object's refresh may replace the stored rows meanwhile: they are written after the call.
  const bool moved = shown_->SetPointFromGrid(int(entry), edited, axis);
  // The entry is looked up again, as the one referred to above may be gone. A point list is
  // written back only if its point count is unchanged, since otherwise the shape has already
  // supplied a different list.
  if (moved && entry < rows_.coordinates.size() && rows_.coordinates[entry].list == edited.list) {
    PointEntry& now = rows_.coordinates[entry];
    if (!now.list) now.point = edited.point;
    else if (now.points.size() == edited.points.size()) now.points = edited.points;
  }
  item->SetValue(moved ? limited : before);  // refused: the old value shows again
  viewport()->update();
}

void CPropertyPane::ApplySegment(CPropertySegmentItem* item, std::size_t row) {
  // The list serves as a menu: the choice is read first, then the row goes back to entry 0
  // whatever happens next.
  const int chosen = item->Selected();
  item->SetValue(0);
  viewport()->update();
  if (!shown_ || row >= rows_.values.size()) return;
  const ValueRow& r = rows_.values[row];
  // With the base at 11, position 12 gives destination 1. Choosing a value or "..." gives a
  // negative number and does nothing.
  const int destination = chosen - item->ExportBase();
  if (!r.object || destination < 0 || destination > kExportExcel) return;
  const bool angles = r.kind == kRowSegmentAngles;
  if (ExportHook()) ExportHook()(*r.object, angles, destination);
  else DefaultSegmentExport(*r.object, angles, destination);
}

// ---- dialogs --------------------------------------------------------------------------------------

ui::LRESULT CPropertyPane::window_proc(ui::Message& m) {
  // The message numbers are registered at run time, so they can't be case labels of a switch.
  if (m.id == MsgPropertyEditDlg()) return OnEditDialog(), 0;
  if (m.id == MsgPropertyEditName()) return OnEditName(), 0;
  return ui::Window::window_proc(m);
}

void CPropertyPane::OnEditDialog() {
  // The message is posted, so the selection or the layers may have changed since the click; the
  // shape is checked again before it is used.
  if (!shown_ || !ShownAlive()) return;
  // Only an accepted dialog leads to a notice and a refresh.
  if (shown_->EditDialog()) {
    shown_->NotifyChanged(kEvObjectProperties);
    RefreshAppearance();
  }
}

void CPropertyPane::OnEditName() {
  if (!ShownAlive()) return;
  CLayerManager* m = ShownManager();
  if (shown_) {
    CLayerNameDlg d(shown_->Name(), this);
    if (d.DoModal() != ui::IDOK_ANSWER || d.text == shown_->Name()) return;
    shown_->SetName(d.text);
    shown_->NotifyChanged(kEvNameChanged);
    shown_->Invalidate();
    return;
  }
  if (combined_.type.empty() || !m) return;
  CLayerNameDlg d(combined_.name, this);
  if (d.DoModal() != ui::IDOK_ANSWER || d.text == combined_.name) return;
  // combined_ is a copy, so the name has to be set here and in the layer's own group, which is
  // found below by its identical member list.
  combined_.name = d.text;
  auto* layer = combined_.members.empty() ? nullptr : static_cast<CLayer*>(combined_.members.front()->layer);
  if (layer)
    for (ShapeGroup& g : layer->groups)
      if (g.members == combined_.members) g.name = d.text;
  m->CallModified();
  // While notices are held back, the document still counts as modified, but neither the panes nor
  // the host are told.
  if (Hub().suppressed) return;
  if (Hub().measurePane) Hub().measurePane->RedrawAll();
  RefreshAppearance();
  if (Hub().host) Hub().host(kEvNameChanged, m->window, HubData{.manager = m});
}

// ---- the pane -------------------------------------------------------------------------------------

void CPropertyPane::showEvent(QShowEvent* e) {
  QTreeWidget::showEvent(e);
  // Spontaneous events come from the window system, for example when a minimised window is
  // restored; the rows are still there then. Otherwise forgetting everything first keeps Rebuild
  // from returning early.
  if (e->spontaneous()) return;
  ClearGroups();
  ForgetAll();
  Rebuild();
}

void CPropertyPane::hideEvent(QHideEvent* e) {
  QTreeWidget::hideEvent(e);
  // A pane hidden by the program gives up its rows and shape pointers; showEvent builds them again
  // from the selection of that moment.
  if (e->spontaneous()) return;
  ClearGroups();
  ForgetAll();
}

// There is no context menu; the click only gives the pane the keyboard focus.
void CPropertyPane::contextMenuEvent(QContextMenuEvent*) { setFocus(); }

}  // namespace kmeasure

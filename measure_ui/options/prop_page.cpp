/*
 * Edits the drawing defaults of each object kind from one table that lists the rows of every
 * group. Build walks the table and makes a widget per row from the stored value, OnApply walks it
 * again and writes the widgets back, and OnDefaults walks it to put the factory values into the
 * widgets. The passes find a widget by group and row position in rows_, so the order of the table
 * and of rows_ must stay the same. Until OnApply runs the settings are untouched; the change
 * handlers only mark the page as modified.
 */
#include "measure_ui/options/prop_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <algorithm>

#include "measure/settings/drawing_settings.h"
#include "measure/shapes/shape.h"
#include "measure_ui/options/options_common.h"
#include "platform/ui/common_dialogs.h"

namespace kmeasure {

namespace {
// The template fills layout rows 0 and 2; OnInitDialog puts the tree into the free row 1 between
// them.
constexpr ui::ControlSpec kPropControls[] = {
    {-1, ui::ControlKind::label, u"Set the default properties of the measurement object:", 0, 0, 1, 2},
    {CPropPage::kDefaults, ui::ControlKind::button, u"&Defaults", 2, 1},
};
constexpr ui::DialogTemplate kPropDialog{546, u"IDD_PROP", u"Property", kPropControls};

// One editable setting. The kind picks the widget in Build and the conversion in OnApply and
// OnDefaults. The suffix completes the settings key, and for switches it also selects the factory
// state in OnDefaults, so renaming one affects both.
struct RowDef {
  RowKind kind;
  const char* suffix;
  const char16_t* key;
  int variant = 0;         // arrows: 0 (0..5), 2 (0..2), 1 (0..1); captions: 1 "%s1", 2 "%s2", 3 "%s(%%)"
  COLORREF automatic = 0;  // colour rows
  bool inverted = false;   // switches stored the other way round
};

// One top-level entry of the tree. The measure type decides which label items the menu offers and
// goes into the mask filter on Apply. The factory mask is read for a LabelContent row only, so the
// -1 of the scale bar, text and arrow groups has no effect.
struct GroupDef {
  const char16_t* caption;
  const char16_t* detail;  // "%s (%s)" with the caption
  const char* prefix;
  int measureType;  // -1: no label content
  std::vector<RowDef> rows;
  std::int64_t factoryMask;
};

// These builders keep suffixes and captions equal across groups. A LabelContent row has to come
// first in its group, because GetLabelMask and SetLabelMask look at row 0 only.
RowDef LC() { return {RowKind::LabelContent, "labelMix", u"ids_labeltype"}; }
RowDef LP() { return {RowKind::LabelPos, "labelpos", u"ids_labelpos"}; }
RowDef LW() { return {RowKind::LineWidth, "logpen.lopnWidth.x", u"ids_linewidth"}; }
// Colours are COLORREF values with red in the lowest byte: 0x0000FF is red, 0xFF0000 is blue.
RowDef LCol(COLORREF a) { return {RowKind::Color, "logpen.lopnColor", u"ids_linecolor", 0, a}; }
RowDef LS() { return {RowKind::LineStyle, "logpen.lopnStyle", u"ids_linestyle"}; }
// Packs two numbers into one field: the tens give the arrow range, the units the caption.
// Arrow("arrow2", 0, 2) stores 2, which is range 0 with caption "2"; Arrow("arrow", 2) stores 20,
// which is range 2 with a plain caption. ArrowMax and Caption take it apart again.
RowDef Arrow(const char* suffix, int variant, int caption = 0) {
  return {RowKind::Arrow, suffix, u"ids_arrow", variant * 10 + caption};
}
RowDef Fill() { return {RowKind::Switch, "bBrush", u"ids_fill"}; }
RowDef FillCol() { return {RowKind::Color, "logbrush.lbColor", u"ids_fillcolor", 0, 0xC0C0C0}; }
RowDef CP() { return {RowKind::Switch, "bConnectionPoint", u"ids_showcp"}; }

std::vector<RowDef> Basic(COLORREF a) { return {LC(), LW(), LCol(a), LS()}; }
std::vector<RowDef> WithFill(COLORREF a) { return {LC(), LW(), LCol(a), LS(), Fill(), FillCol()}; }
// The last four rows describe the second line. Their suffixes all contain "penx", which is how
// OnDefaults recognises them.
std::vector<RowDef> WithSecond(COLORREF a) {
  return {LC(),
          LW(),
          LCol(a),
          LS(),
          {RowKind::Switch, "blogpenx", u"ids_mline"},
          {RowKind::SecondWidth, "logpenx.lopnWidth.x", u"ids_mlinewidth"},
          {RowKind::Color, "logpenx.lopnColor", u"ids_mlinecolor", 0, a},
          {RowKind::LineStyle, "logpenx.lopnStyle", u"ids_mlinestyle"}};
}
// Works on its own copy and appends the extra rows in argument order, so the rows already in the
// list keep their positions.
template <class... R>
std::vector<RowDef> Plus(std::vector<RowDef> v, R... more) {
  (v.push_back(more), ...);
  return v;
}

// Built on the first call and kept until the program ends. Group positions count: OnDefaults
// refers to groups 4, 6, 16 and 17 by number, and Row, KindOf and RowCount take the same index.
// Inserting a group before one of these shifts it, and kGroups in the header has to match the new
// size.
const std::vector<GroupDef>& Groups() {
  static const std::vector<GroupDef> g = {
      {u"ids_point", nullptr, "POINT", 0, {LC(), {RowKind::Size, "len", u"ids_lsize"}, LCol(0xFF3E00)}, 0x2},
      {u"ids_line",
       nullptr,
       "LINE",
       2,
       {LC(), LP(), LW(), LCol(0x0000FF), LS(), Arrow("arrow1", 0, 1), Arrow("arrow2", 0, 2)},
       0x4},
      {u"ids_line3p", nullptr, "LINE3P", 2, Plus(Basic(0x0000FF), Arrow("arrow", 2)), 0x4},
      {u"ids_line", u"ids_multicon", "LINEMULTI", 19, {LC(), LP(), LW(), LCol(0x0000FF), LS()}, 0x2000},
      {u"ids_parallel", nullptr, "PARALLEL", 8, WithSecond(0xC000FF), 0x10},
      {u"ids_line4", nullptr, "PARALLEL4", 14, WithSecond(0x800080), 0x10},
      {u"ids_vertical", nullptr, "VERTICAL", 9, WithSecond(0x008000), 0x4},
      {u"ids_angle3p", nullptr, "ANGLE", 1, Basic(0x00FFFF), 0x100},
      {u"ids_angle4p", nullptr, "ANGLE4P", 1, Plus(Basic(0x00FFFF), Arrow("arrow", 2)), 0x100},
      {u"ids_rect", nullptr, "RECTANGLE", 3, WithFill(0x805000), 0x200},
      {u"ids_circle", nullptr, "CIRCLE", 10,
       Plus(WithFill(0x00C0C0), RowDef{RowKind::Switch, "bDiameter", u"ids_circled"},
            RowDef{RowKind::Switch, "bCentre", u"ids_circlec"}),
       0x80},
      {u"ids_arc", nullptr, "ARC", 11, Basic(0x00FFD2), 0x4},
      {u"ids_annulus", nullptr, "ANNULUS", 12, WithFill(0x00C0C0), 0x80},
      {u"ids_twocircles", nullptr, "TWOCIRCLE", 13, WithFill(0x00C026), 0x10},
      {u"ids_ellipse", nullptr, "ELLIPSE", 5, WithFill(0x0042FF), 0x200},
      {u"ids_polygon", nullptr, "POLY", 6, Plus(WithFill(0x508000), CP()), 0x200},
      {u"ids_curve", u"ids_randomcon", "CURVE1", 16, Plus(Basic(0x508000), CP()), 0x4},
      {u"ids_curve", u"ids_multicon", "CURVE2", 17, {LC(), LP(), LW(), LCol(0x508000), LS(), CP()}, 0x4000},
      {u"ids_scalebar",
       nullptr,
       "SCALEBAR",
       -1,
       {{RowKind::Percent, "logpen.lopnWidth.x.Percent", u"ids_linewidth", 3},
        LCol(0x0000FF),
        {RowKind::Percent, "fontsizePercent", u"ids_fontsize", 3},
        {RowKind::FontWeight, "fnWeight", u"ids_fontweight"},
        {RowKind::Color, "color", u"ids_textcolor", 0, 0x0000FF},
        {RowKind::Switch, "bkmode", u"ids_ltrans"},
        {RowKind::Color, "bkcolor", u"ids_lbkclr", 0, 0xFFFFFF},
        {RowKind::Rotation, "rotate", u"ids_rotate"},
        {RowKind::Switch, "nohstyle", u"ids_hsty", 0, 0, true}},
       -1},
      {u"ids_text",
       nullptr,
       "TEXT",
       -1,
       {{RowKind::Switch, "bPen", u"ids_lframe"},
        LW(),
        LCol(0x800000),
        LS(),
        Fill(),
        FillCol(),
        {RowKind::Font, "logfont", u"ids_font"},
        {RowKind::Color, "color", u"ids_textcolor", 0, 0x0000FF},
        {RowKind::TextAlign, "format", u"ids_textalign"}},
       -1},
      {u"ids_arrow", nullptr, "ARROW", -1, {LW(), LCol(0x0000FF), Arrow("arrow", 1)}, -1},
      {u"ids_pdegree", nullptr, "PROFILEDEGREE", 20, Basic(0x605078), 0x10000},
      {u"ids_fratio", nullptr, "FLATNESSRATIO", 23, Basic(0x60C060), 0x40000},
      {u"ids_chollowness", nullptr, "CIRCLEHOLLOWNESS", 21, Basic(0x6078FF), 0x20000},
      {u"ids_phollowness", nullptr, "POLYHOLLOWNESS", 22, Basic(0x5050C0), 0x20000},
  };
  return g;
}

// The settings key of a row, for example "LINE_logpen.lopnWidth.x" for the line width of the LINE
// group. Changing a prefix or suffix makes the page read and write a different key.
std::string Name(const GroupDef& g, const RowDef& r) { return std::string(g.prefix) + "_" + r.suffix; }

struct Range {
  int lo, hi;
};
// The limits OnApply enforces. Both line widths take the default branch, so a width of 12 ends as
// 8.
Range NumberRange(RowKind k) {
  switch (k) {
    case RowKind::Size: return {2, 16};
    case RowKind::Percent: return {25, 400};
    default: return {0, 8};
  }
}
// The highest arrow index, from the tens of the packed field: 1 gives 5, 20 gives 2, 10 gives 1.
// Build sizes the combo with it and OnApply limits the index with it, so both agree.
int ArrowMax(int variant) { return variant / 10 == 0 ? 5 : variant / 10 == 2 ? 2 : 1; }

QIcon PenSample(int style) {
  QPixmap pm(48, 12);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // The order is the stored format: the combo index, the array index and the saved style number
  // are the same value from 0 to 4.
  static constexpr Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                             Qt::DashDotDotLine};
  p.setPen(QPen(Qt::black, 1, kStyles[std::clamp(style, 0, 4)]));
  p.drawLine(2, 6, 46, 6);
  return QIcon(pm);
}

// Arrow rows take their caption code from the units of the packed field; Percent rows get "(%)"
// from their kind alone.
QString Caption(const RowDef& r) {
  const QString base = Tr(r.key);
  const int c = r.kind == RowKind::Arrow ? r.variant % 10 : r.kind == RowKind::Percent ? 3 : 0;
  if (c == 1) return base + u'1';
  if (c == 2) return base + u'2';
  if (c == 3) return base + QStringLiteral("(%)");
  return base;
}

// The text font row keeps a LOGFONT's height, weight, italic flag and face.
struct FontValue {
  // As in a LOGFONT, a negative height is the character height in pixels; 400 is normal weight and
  // 700 is bold.
  int height = -12, weight = 400, italic = 0;
  QString face;
};
// Keeps the whole font in dynamic properties of the button, since the visible text has no weight
// or italic flag. It raises no change signal, so a caller has to mark the page as modified itself.
void ShowFont(QPushButton* b, const FontValue& f) {
  b->setProperty("lfHeight", f.height);
  b->setProperty("lfWeight", f.weight);
  b->setProperty("lfItalic", f.italic);
  b->setProperty("lfFaceName", f.face);
  // Height -12 at 96 dpi gives 12 * 72 / 96 = 9 points. A zero or positive height is shown
  // unconverted.
  const int points = f.height < 0 ? MulDiv(-f.height, 72, ScreenDpiY()) : f.height;
  b->setText(QStringLiteral("%1, %2").arg(f.face).arg(points));
}
// The counterpart of ShowFont, which must have filled the button before; properties that were not
// set read as 0 and an empty face.
FontValue ReadFont(const QWidget* w) {
  return {w->property("lfHeight").toInt(), w->property("lfWeight").toInt(), w->property("lfItalic").toInt(),
          w->property("lfFaceName").toString()};
}
}  // namespace

CPropPage::CPropPage() : ui::PropertyPage(kPropDialog) {}

const ui::CommandTable CPropPage::kTable(&ui::Dialog::kCommands, {ui::on_command(kDefaults, &CPropPage::OnDefaults)});

// Creates the tree by hand and fills it from the live settings. Until this has run grid_ is null,
// which OnApply and OnDefaults take as "page never opened".
bool CPropPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  grid_ = new QTreeWidget(this);
  grid_->setObjectName(QString::number(kGrid));
  grid_->setColumnCount(2);
  grid_->setHeaderHidden(true);
  grid_->setMinimumSize(Dpi96(380), Dpi96(340));
  if (auto* g = qobject_cast<QGridLayout*>(layout())) g->addWidget(grid_, 1, 0, 1, 2);
  // The tree is created after the template's controls, so without this call the tab key would
  // reach it after the Defaults button.
  setTabOrder(grid_, control(kDefaults));
  Build();
  grid_->header()->resizeSection(0, grid_->minimumWidth() / 2);
  return true;
}

// Reads each setting, creates the matching widget and connects its change handler last. Setting
// the initial value before connecting keeps the loading itself from marking the page as modified.
// It only adds to the tree, so a second call would show every group twice.
void CPropPage::Build() {
  const DrawingSettings& s = Drawing();
  const std::vector<std::u16string>& captions = LabelItemCaptions();
  rows_.assign(Groups().size(), {});
  for (std::size_t gi = 0; gi < Groups().size(); ++gi) {
    const GroupDef& g = Groups()[gi];
    auto* group = new QTreeWidgetItem(grid_);
    group->setText(0, g.detail ? QStringLiteral("%1 (%2)").arg(Tr(g.caption), Tr(g.detail)) : Tr(g.caption));
    group->setFirstColumnSpanned(true);
    group->setExpanded(true);
    for (const RowDef& r : g.rows) {
      auto* item = new QTreeWidgetItem(group);
      item->setText(0, Caption(r));
      const std::int64_t v = s.Value(Name(g, r));
      QWidget* w = nullptr;
      switch (r.kind) {
        case RowKind::LabelContent: {
          auto* b = new QPushButton(grid_);
          auto* menu = new QMenu(b);
          // The menu offers just the items valid for this measure type. A stored bit without an
          // entry here is not shown, and GetLabelMask will not return it.
          for (int bit : GetValueKindsForMeasureType(g.measureType)) {
            // An item beyond the caption list is labelled with its bit number instead of reading
            // past the end.
            QAction* a = menu->addAction(bit < int(captions.size()) ? QString::fromStdU16String(captions[size_t(bit)])
                                                                    : QString::number(bit));
            a->setCheckable(true);
            // The action carries its bit number, so the mask can be rebuilt from the menu without
            // depending on the order or the text of the entries.
            a->setData(bit);
            a->setChecked((std::uint64_t(v) >> bit) & 1);
            // Any toggle rebuilds the button text from all marks in menu order, so the text does
            // not depend on the order of clicking.
            connect(a, &QAction::toggled, this, [this, b, menu] {
              QStringList t;
              for (QAction* x : menu->actions())
                if (x->isChecked()) t << x->text();
              b->setText(t.join(QStringLiteral(", ")));
              Modified();
            });
          }
          b->setMenu(menu);
          QStringList t;
          for (QAction* x : menu->actions())
            if (x->isChecked()) t << x->text();
          b->setText(t.join(QStringLiteral(", ")));
          w = b;
          break;
        }
        case RowKind::LabelPos:
        case RowKind::FontWeight:
        case RowKind::Rotation:
        case RowKind::TextAlign:
        case RowKind::LineStyle:
        case RowKind::Arrow: {
          auto* c = new QComboBox(grid_);
          if (r.kind == RowKind::LabelPos) c->addItems({Tr(u"ids_default"), Tr(u"ids_sheet7")});
          if (r.kind == RowKind::FontWeight)
            c->addItems({Tr(u"ids_fontweightnormal"), Tr(u"ids_fontweightbold"), Tr(u"ids_fontweightheavy")});
          if (r.kind == RowKind::Rotation)
            for (const char* a : {"0", "90", "180", "270"}) c->addItem(QString::fromLatin1(a) + Tr(u"ids_anglesym1"));
          if (r.kind == RowKind::TextAlign)
            c->addItems({Tr(u"ids_textleft"), Tr(u"ids_toolbarcenter"), Tr(u"ids_textright")});
          if (r.kind == RowKind::LineStyle)
            for (int i = 0; i < 5; ++i) c->addItem(PenSample(i), QString());
          if (r.kind == RowKind::Arrow)
            for (int i = 0; i <= ArrowMax(r.variant); ++i) c->addItem(QString::number(i));
          // A stored index outside the list falls back to the nearest entry: 9 in a six-entry
          // arrow list selects 5, and a negative one selects 0.
          c->setCurrentIndex(std::clamp(int(v), 0, c->count() - 1));
          connect(c, &QComboBox::currentIndexChanged, this, [this] { Modified(); });
          w = c;
          break;
        }
        case RowKind::Size:
        case RowKind::LineWidth:
        case RowKind::SecondWidth:
        case RowKind::Percent: {
          auto* sp = new QSpinBox(grid_);
          sp->setRange(-9999, 9999);  // typed values are limited on Apply
          sp->setValue(int(v));
          connect(sp, &QSpinBox::valueChanged, this, [this] { Modified(); });
          w = sp;
          break;
        }
        case RowKind::Color: {
          auto* b = new CColorButton(r.automatic, grid_);
          // A stored colour equal to the row's automatic one is shown as automatic. The settings
          // keep only the number, so a user's explicit choice of that same colour also comes back
          // as automatic.
          b->SetColor(COLORREF(v) == r.automatic ? -1 : v);
          b->changed = [this] { Modified(); };
          w = b;
          break;
        }
        case RowKind::Switch: {
          auto* c = new QCheckBox(grid_);
          // For an inverted row a stored 0 means checked; OnApply mirrors this when it writes.
          c->setChecked(r.inverted ? v == 0 : v != 0);
          c->setText(c->isChecked() ? Tr(u"ids_true") : Tr(u"ids_false"));
          connect(c, &QCheckBox::toggled, this, [this, c](bool on) {
            c->setText(on ? Tr(u"ids_true") : Tr(u"ids_false"));
            Modified();
          });
          w = c;
          break;
        }
        case RowKind::Font: {
          auto* b = new QPushButton(grid_);
          // The font does not fit one value, so it is read from three keys plus the separate face
          // name, and OnApply writes the same four.
          ShowFont(b, {int(s.Value("TEXT_logfont.lfHeight")), int(s.Value("TEXT_logfont.lfWeight")),
                       int(s.Value("TEXT_logfont.lfItalic")), QString::fromStdU16String(s.textFace)});
          connect(b, &QPushButton::clicked, this, [this, b] {
            FontValue f = ReadFont(b);
            QFont initial(f.face);
            // Qt needs a pixel size above zero, so a height of 0 is passed as 1.
            initial.setPixelSize(std::max(1, std::abs(f.height)));
            initial.setBold(f.weight >= 700);
            initial.setItalic(f.italic != 0);
            const auto chosen = ui::ChooseFont(this, initial);
            if (!chosen) return;
            f.face = chosen->family();
            // Qt reports a pixel size of -1 for a font set in points, so that case is converted: 9
            // points at 96 dpi give 9 * 96 / 72 = 12, stored as -12. The minus sign marks a
            // character height.
            f.height = chosen->pixelSize() > 0 ? -chosen->pixelSize() : -MulDiv(chosen->pointSize(), ScreenDpiY(), 72);
            // Confirming the dialog reduces the weight to 400 or 700; cancelling returned earlier
            // and leaves a value such as 600 alone.
            f.weight = chosen->bold() ? 700 : 400;
            f.italic = chosen->italic() ? 1 : 0;
            ShowFont(b, f);
            Modified();
          });
          w = b;
          break;
        }
      }
      grid_->setItemWidget(item, 1, w);
      // One push per table row, in table order, is what makes rows_[gi][ri] belong to
      // Groups()[gi].rows[ri]. The tree owns the widget; rows_ only points to it.
      rows_[gi].push_back(w);
    }
  }
}

// An index outside the table throws std::out_of_range, as does any call before Build has filled
// rows_.
QWidget* CPropPage::Row(int group, int row) const { return rows_.at(size_t(group)).at(size_t(row)); }
RowKind CPropPage::KindOf(int group, int row) const { return Groups().at(size_t(group)).rows.at(size_t(row)).kind; }
int CPropPage::RowCount(int group) const { return int(Groups().at(size_t(group)).rows.size()); }

// Collects the bits of the checked menu entries. A group whose first row is not a button with a
// menu, such as the scale bar, gives 0.
std::uint64_t CPropPage::GetLabelMask(int group) const {
  std::uint64_t mask = 0;
  const auto* b = qobject_cast<QPushButton*>(Row(group, 0));
  if (!b || !b->menu()) return 0;
  for (QAction* a : b->menu()->actions())
    if (a->isChecked()) mask |= std::uint64_t(1) << a->data().toInt();
  return mask;
}

// Marks the entries whose bit is set and clears the others; mask bits without an entry are
// ignored. Each mark that changes fires the toggle handler, which refreshes the button text and
// marks the page as modified.
void CPropPage::SetLabelMask(int group, std::uint64_t mask) {
  const auto* b = qobject_cast<QPushButton*>(Row(group, 0));
  if (!b || !b->menu()) return;
  for (QAction* a : b->menu()->actions()) a->setChecked((mask >> a->data().toInt()) & 1);
}

// The accessors from here on cast without a check, so the caller must name a row of the right
// kind; KindOf tells which it is.
void CPropPage::SetNumber(int group, int row, int value) { static_cast<QSpinBox*>(Row(group, row))->setValue(value); }
int CPropPage::Number(int group, int row) const { return static_cast<QSpinBox*>(Row(group, row))->value(); }
void CPropPage::SetComboIndex(int group, int row, int index) {
  static_cast<QComboBox*>(Row(group, row))->setCurrentIndex(index);
}
int CPropPage::ComboIndex(int group, int row) const { return static_cast<QComboBox*>(Row(group, row))->currentIndex(); }
void CPropPage::SetSwitch(int group, int row, bool on) { static_cast<QCheckBox*>(Row(group, row))->setChecked(on); }
bool CPropPage::Switch(int group, int row) const { return static_cast<QCheckBox*>(Row(group, row))->isChecked(); }
void CPropPage::SetColor(int group, int row, std::int64_t c) {
  static_cast<CColorButton*>(Row(group, row))->SetColor(c);
}
std::int64_t CPropPage::Color(int group, int row) const {
  return static_cast<CColorButton*>(Row(group, row))->GetColor();
}

// Writes every row into the live settings. Since Build created the widgets from the same table,
// the row kind alone makes the casts valid.
bool CPropPage::OnApply() {
  // A page that was never opened has no widgets, so its settings stay as they are.
  if (!grid_) return ui::PropertyPage::OnApply();
  DrawingSettings& s = Drawing();
  for (std::size_t gi = 0; gi < Groups().size(); ++gi) {
    const GroupDef& g = Groups()[gi];
    for (std::size_t ri = 0; ri < g.rows.size(); ++ri) {
      const RowDef& r = g.rows[ri];
      QWidget* w = rows_[gi][ri];
      const std::string name = Name(g, r);
      switch (r.kind) {
        case RowKind::LabelContent: {
          std::uint64_t mask = GetLabelMask(int(gi));
          // The filter takes the mask before it is stored, so the value written is the one left
          // after the call.
          FilterLabelMask(mask, g.measureType);
          s.values[name] = std::int64_t(mask);
          break;
        }
        case RowKind::LabelPos: {
          const int i = static_cast<QComboBox*>(w)->currentIndex();
          s.values[name] = i == 0 || i == 1 ? i : 0;
          break;
        }
        case RowKind::Size:
        case RowKind::LineWidth:
        case RowKind::SecondWidth:
        case RowKind::Percent: {
          auto* sp = static_cast<QSpinBox*>(w);
          const Range range = NumberRange(r.kind);
          // The limited number also goes back into the spin box, so the page shows what was
          // stored: a typed 10 percent becomes 25 in both places.
          const int v = std::clamp(sp->value(), range.lo, range.hi);
          sp->setValue(v);
          s.values[name] = v;
          break;
        }
        case RowKind::Color: s.values[name] = static_cast<CColorButton*>(w)->EffectiveColor(); break;
        case RowKind::LineStyle: s.values[name] = std::clamp(static_cast<QComboBox*>(w)->currentIndex(), 0, 4); break;
        case RowKind::Switch: {
          const bool on = static_cast<QCheckBox*>(w)->isChecked();
          s.values[name] = r.inverted ? (on ? 0 : 1) : (on ? 1 : 0);
          break;
        }
        case RowKind::Arrow:
          s.values[name] = std::clamp(static_cast<QComboBox*>(w)->currentIndex(), 0, ArrowMax(r.variant));
          break;
        case RowKind::FontWeight:
        case RowKind::TextAlign:
          s.values[name] = std::min(std::max(static_cast<QComboBox*>(w)->currentIndex(), 0), 2);
          break;
        case RowKind::Rotation: s.values[name] = std::clamp(static_cast<QComboBox*>(w)->currentIndex(), 0, 3); break;
        case RowKind::Font: {
          const FontValue f = ReadFont(w);
          s.values["TEXT_logfont.lfHeight"] = f.height;
          s.values["TEXT_logfont.lfWeight"] = f.weight;
          s.values["TEXT_logfont.lfItalic"] = f.italic;
          s.textFace = f.face.toStdU16String();
          break;
        }
      }
    }
  }
  return ui::PropertyPage::OnApply();
}

// Resets the widgets only, so the new values take effect on Apply and are lost on Cancel.
void CPropPage::OnDefaults() {
  if (!grid_) return;
  constexpr std::size_t kCurve1 = 16, kCurve2 = 17;
  for (std::size_t gi = 0; gi < Groups().size(); ++gi) {
    const GroupDef& g = Groups()[gi];
    // Groups 4 and 6 (PARALLEL and VERTICAL) keep the user's second-line rows. Only group 5
    // (PARALLEL4) has them reset: switched on, width 0, automatic colour, dotted.
    const bool keepSecond = gi == 4 || gi == 6;
    for (std::size_t ri = 0; ri < g.rows.size(); ++ri) {
      const RowDef& r = g.rows[ri];
      QWidget* w = rows_[gi][ri];
      const bool second = std::string_view(r.suffix).find("penx") != std::string_view::npos;
      if (second && keepSecond) continue;
      switch (r.kind) {
        case RowKind::LabelContent: SetLabelMask(int(gi), std::uint64_t(g.factoryMask)); break;
        case RowKind::LabelPos: static_cast<QComboBox*>(w)->setCurrentIndex(0); break;
        case RowKind::LineWidth:
        case RowKind::SecondWidth: static_cast<QSpinBox*>(w)->setValue(0); break;
        case RowKind::Size: static_cast<QSpinBox*>(w)->setValue(8); break;
        case RowKind::Percent: static_cast<QSpinBox*>(w)->setValue(100); break;
        case RowKind::Color: static_cast<CColorButton*>(w)->SetColor(-1); break;
        // Index 2 is the dotted line in PenSample's order, index 0 the solid one.
        case RowKind::LineStyle: static_cast<QComboBox*>(w)->setCurrentIndex(second ? 2 : 0); break;
        case RowKind::Arrow: static_cast<QComboBox*>(w)->setCurrentIndex(0); break;
        case RowKind::FontWeight: static_cast<QComboBox*>(w)->setCurrentIndex(0); break;
        case RowKind::Rotation: static_cast<QComboBox*>(w)->setCurrentIndex(0); break;
        case RowKind::TextAlign: static_cast<QComboBox*>(w)->setCurrentIndex(1); break;
        case RowKind::Font:
          ShowFont(static_cast<QPushButton*>(w),
                   {Metrics().menuFontHeight, 400, 0, QString::fromStdU16String(Metrics().menuFace)});
          break;
        case RowKind::Switch: {
          const std::string_view sfx(r.suffix);
          // Switches not named below go off, such as the fill, the circle centre and the text
          // frame.
          bool on = false;
          if (sfx == "blogpenx") on = true;  // group 5: the second line on
          if (sfx == "bDiameter") on = true;
          // Connection points start on for the two curve groups and off for the polygon, which has
          // the same row.
          if (sfx == "bConnectionPoint") on = gi == kCurve1 || gi == kCurve2;
          if (sfx == "bkmode" || sfx == "nohstyle") on = true;  // transparent, end bars
          static_cast<QCheckBox*>(w)->setChecked(on);
          break;
        }
      }
    }
  }
  grid_->viewport()->update();
  // Set explicitly, because a reset that changes only the font goes through ShowFont and raises no
  // signal.
  SetModified(true);
}

}  // namespace kmeasure

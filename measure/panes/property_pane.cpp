/*
 * Shows the rows of one object, or the relation rows of two, in a tree with three fixed groups.
 * Rebuild picks the objects from the active layer manager, and Fill collects their rows and writes
 * them into the tree; the refresh methods go straight to Fill. A user's edit of an X or Y item
 * goes through OnItemChanged and EditCoordinate to the object. EditCoordinate takes the point to
 * change from the rows that Fill stored. The flag filling_ keeps the pane's own writes from being
 * taken for edits.
 */
#include "measure/panes/property_pane.h"

#include <QHeaderView>

#include "measure/layers/layers.h"
#include "measure/shapes/relations.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"

namespace kmeasure {

namespace {

QString Tr(std::u16string_view key) {
  const std::u16string_view t = tavrin_string(key);
  return QString::fromUtf16(t.data(), qsizetype(t.size()));
}

// Label keys of the appearance kinds; the composed ones get their suffix in AppearanceLabel.
constexpr const char16_t* kAppearanceKeys[33] = {
    u"ids_lsize",     u"ids_linewidth",  u"ids_linecolor",  u"ids_linestyle",  u"ids_fill",       u"ids_fillcolor",
    u"ids_arrow",     u"ids_arrow",      u"ids_font",       u"ids_textcolor",  u"ids_textalign",  u"ids_lframe",
    u"ids_mline",     u"ids_mlinewidth", u"ids_mlinecolor", u"ids_mlinestyle", u"ids_edittext",   u"ids_labeltype",
    u"ids_fontsize",  u"ids_sheet5",     u"ids_lbkclr",     u"ids_ltrans",     u"ids_fontweight", u"ids_name",
    u"ids_arrow",     u"ids_arrow",      u"ids_rotate",     u"ids_linewidth",  u"ids_labelpos",   u"ids_circled",
    u"ids_circlec",   u"ids_showcp",     u"ids_hsty",
};

constexpr int kRoleRow = Qt::UserRole + 1;  // position of the row in its list
constexpr int kRoleAxis = Qt::UserRole + 2;  // 'X' or 'Y' on coordinate items

QString ValueOf(const StyleEntry& e) {
  switch (e.kind) {
    case StyleEntry::Kind::Number:
    case StyleEntry::Kind::Int: return QString::number(e.value);
    case StyleEntry::Kind::Colour:
      // Red, green and blue in this order, two hex digits each: RGB(255, 128, 0) gives #ff8000.
      return QStringLiteral("#%1%2%3")
          .arg(GetRValue(e.colour), 2, 16, QLatin1Char('0'))
          .arg(GetGValue(e.colour), 2, 16, QLatin1Char('0'))
          .arg(GetBValue(e.colour), 2, 16, QLatin1Char('0'));
    case StyleEntry::Kind::Text: return QString::fromStdU16String(e.text);
    case StyleEntry::Kind::Font: return QString::fromUtf16(e.font.lfFaceName);
    case StyleEntry::Kind::LabelMix: return QStringLiteral("0x%1").arg(qulonglong(e.labelMix), 0, 16);
  }
  return {};
}

// Compares row counts only; equal counts let Fill reuse the items even when their texts differ.
bool SameShape(const PropRowList& a, const PropRowList& b) {
  return a.appearance.size() == b.appearance.size() && a.values.size() == b.values.size() &&
         a.coordinates.size() == b.coordinates.size();
}

}  // namespace

QString CPropertyPane::AppearanceLabel(int kind) {
  if (kind < 0 || kind > 32) return {};
  QString t = Tr(kAppearanceKeys[kind]);
  // Without a translation the key itself is the label. Kinds 6 and 7 share one key, so the digits
  // below tell them apart.
  if (t.isEmpty()) t = QString::fromStdU16String(kAppearanceKeys[kind]);
  if (kind == 6) t += QLatin1Char('1');
  if (kind == 7) t += QLatin1Char('2');
  if (kind == 18 || kind == 27) t += QStringLiteral("(%)");
  return t;
}

CPropertyPane::CPropertyPane(QWidget* parent) : QTreeWidget(parent) {
  setColumnCount(2);
  setHeaderHidden(true);
  header()->setStretchLastSection(true);
  // The order must match Group, whose values group() uses as top-level indexes.
  for (const char16_t* key : {u"ids_appearance", u"ids_calculation", u"ids_coordinates"}) {
    auto* g = new QTreeWidgetItem(this);
    g->setText(0, Tr(key).isEmpty() ? QString::fromStdU16String(key) : Tr(key));
    g->setFirstColumnSpanned(true);
    g->setExpanded(true);
  }
  connect(this, &QTreeWidget::itemChanged, this, &CPropertyPane::OnItemChanged);
  Hub().propertyPane = this;
}

CPropertyPane::~CPropertyPane() {
  // Another pane may have registered itself in the hub since; its entry must stay.
  if (Hub().propertyPane == this) Hub().propertyPane = nullptr;
}

bool CPropertyPane::IsVisible() const { return isVisible(); }

// Drops the object pointers and rows but leaves the tree items as they are; until Rebuild sets an
// object again, EditCoordinate refuses edits.
void CPropertyPane::ForgetShown() {
  shown_ = shownSecond_ = nullptr;
  rows_ = {};
}

void CPropertyPane::Rebuild() {
  CLayerManager* m = Hub().active;
  kmeasure::Shape* focus = nullptr;
  kmeasure::Shape* second = nullptr;
  if (m && m->current) {
    const auto& sel = m->view->selection;
    focus = m->GetFocusedShape();
    // A focused object wins; a pair is shown only with no focus and exactly two objects selected.
    if (!focus && sel.size() == 2) focus = sel[0], second = sel[1];
  }
  // The same object or pair needs no new rows here. With no focus the test fails, so Fill runs and
  // empties the groups.
  if (focus == shown_ && second == shownSecond_ && focus) return;
  shown_ = focus;
  shownSecond_ = second;
  Fill(true, true);
}

void CPropertyPane::RefreshValues() { Fill(true, false); }
void CPropertyPane::RefreshShape(bool cacheAllowed) { Fill(cacheAllowed, false); }
void CPropertyPane::RefreshAppearance() { Fill(true, false); }

void CPropertyPane::Fill(bool cacheAllowed, bool structure) {
  // The shown object may have gone with its layer.
  CLayerManager* m = Hub().active;
  if (shown_ && (!m || !m->current || m->current->IndexOf(shown_) < 0)) shown_ = shownSecond_ = nullptr;
  PropRowList rows;
  if (shown_ && shownSecond_) {
    rows.groups = PropRowList::kValues;
    AddRelationRows(rows, shown_, shownSecond_);
  } else if (shown_) {
    shown_->FillPropRows(rows, cacheAllowed);
  }
  // Compared before rows_ is replaced, since the old counts describe the items now in the tree.
  const bool rebuild = structure || !SameShape(rows, rows_);
  rows_ = std::move(rows);
  // setText and setData emit itemChanged, which OnItemChanged would otherwise read as a user's
  // edit.
  filling_ = true;
  if (rebuild) {
    ++rebuilds_;
    // takeChildren hands the items over to the caller, so they must be deleted here.
    for (Group g : {kAppearance, kCalculation, kCoordinates}) qDeleteAll(group(g)->takeChildren());
    for (int i = 0; i < int(rows_.appearance.size()); ++i) {
      auto* it = new QTreeWidgetItem(group(kAppearance));
      it->setData(0, kRoleRow, i);
    }
    for (int i = 0; i < int(rows_.values.size()); ++i) new QTreeWidgetItem(group(kCalculation));
    for (int i = 0; i < int(rows_.coordinates.size()); ++i) {
      auto* point = new QTreeWidgetItem(group(kCoordinates));
      for (char axis : {'X', 'Y'}) {
        auto* c = new QTreeWidgetItem(point);
        // Both axis items carry the index of their coordinate entry, which OnItemChanged reads
        // back to find the point.
        c->setData(0, kRoleRow, i);
        c->setData(0, kRoleAxis, int(axis));
        c->setText(0, QString(QLatin1Char(axis)));
        c->setFlags(c->flags() | Qt::ItemIsEditable);
      }
      point->setExpanded(true);
    }
  }
  // Texts in place.
  for (int i = 0; i < int(rows_.appearance.size()); ++i) {
    QTreeWidgetItem* it = group(kAppearance)->child(i);
    it->setText(0, AppearanceLabel(rows_.appearance[size_t(i)].id));
    it->setText(1, ValueOf(rows_.appearance[size_t(i)]));
  }
  for (int i = 0; i < int(rows_.values.size()); ++i) {
    QTreeWidgetItem* it = group(kCalculation)->child(i);
    it->setText(0, QString::fromStdU16String(rows_.values[size_t(i)].label));
    it->setText(1, QString::fromStdU16String(rows_.values[size_t(i)].value));
  }
  for (int i = 0; i < int(rows_.coordinates.size()); ++i) {
    const PointEntry& e = rows_.coordinates[size_t(i)];
    QTreeWidgetItem* point = group(kCoordinates)->child(i);
    point->setText(0, QString::fromStdU16String(e.caption));
    point->setText(1, QStringLiteral("(%1, %2)").arg(e.point.x).arg(e.point.y));
    // Child 0 is X and child 1 is Y, the order in which they were created.
    point->child(0)->setText(1, QString::number(e.point.x));
    point->child(1)->setText(1, QString::number(e.point.y));
  }
  filling_ = false;
}

bool CPropertyPane::EditCoordinate(int entry, char axis, int value) {
  if (!shown_ || shownSecond_ || entry < 0 || entry >= int(rows_.coordinates.size())) return false;
  // Starts from the stored point so that the other axis keeps its value: (120, 45) with axis 'Y'
  // and 60 gives (120, 60).
  POINT p = rows_.coordinates[size_t(entry)].point;
  (axis == 'X' ? p.x : p.y) = value;
  return shown_->SetPointFromGrid(entry, p, axis);
}

void CPropertyPane::OnItemChanged(QTreeWidgetItem* item, int column) {
  // Only X and Y items carry kRoleAxis; edits elsewhere are ignored.
  if (filling_ || column != 1 || !item->data(0, kRoleAxis).isValid()) return;
  bool ok = false;
  const int v = item->text(1).trimmed().toInt(&ok);
  // Index and axis are read before the edit; item is not used after it, as a refill can delete the
  // item.
  const int entry = item->data(0, kRoleRow).toInt();
  const char axis = char(item->data(0, kRoleAxis).toInt());
  if (!ok || !EditCoordinate(entry, axis, v)) Fill(true, false);  // refused: the old value shows again
}

void CPropertyPane::SetCustomColors(const Colors& c) {
  QPalette p = palette();
  p.setColor(QPalette::Base, QColor(GetRValue(c.background), GetGValue(c.background), GetBValue(c.background)));
  p.setColor(QPalette::Text, QColor(GetRValue(c.text), GetGValue(c.text), GetBValue(c.text)));
  setPalette(p);
}

}  // namespace kmeasure

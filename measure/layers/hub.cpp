/*
 * Carries each raised layer event to the layer list, the measurement list and the property grid,
 * and after them to the host callback and the observer. Events pass through NotifyLayerEvent,
 * which drops them while the hub is suppressed and works out whether they concern the active
 * manager; one switch per pane then picks the reaction. SetActiveLayerSet changes the active
 * manager and rebuilds the panes directly, without raising an event. The rest colours the panes,
 * translates their menus and turns units and script values into text.
 */
#include "measure/layers/hub.h"

#include <algorithm>

#include "measure/layers/layers.h"
#include "measure/settings/definitions.h"
#include "measure/settings/drawing_settings.h"
#include "measure/settings/units.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/text.h"

namespace kmeasure {
namespace {

bool CustomTypeChosen() { return Hub().customTypeChosen && Hub().customTypeChosen(); }

void LayerListReacts(int code, bool active) {
  LayerListPane* p = Hub().layerPane;
  if (!p || !p->HasWindow()) return;
  switch (code) {
    // These rebuild without asking for the active manager: RemoveAllLayers clears Hub().active
    // before it raises its event, so the test would fail just when the rows must go.
    case kEvAllLayersRemoved:
    case kEvLayerSetLoaded:
    case kEvLayersCleared: p->RebuildRows(); break;
    case kEvLayerCreated:
      if (active) p->AppendRow(), p->RedrawRowsFrom(1);
      break;
    case kEvLayerRemoved:
      if (active) p->DeleteLastRow(), p->UnselectAllRows(), p->RedrawRowsFrom(1);
      break;
    case kEvLayerVisibility:
    case kEvCurrentLayer:
    case 22:
      if (active) p->Redraw();
      break;
    default: break;
  }
}

void RedrawForEdit(MeasureListPane* p, const HubData& d) {
  if (!d.record) return;
  // Without positions the record cannot name its rows, so the whole list is redrawn. A quick value
  // of 0 also redraws the rows of the combined objects.
  if (d.record->objectIndices) p->RedrawRows(*d.record, d.record->quick == 0);
  else p->RedrawAll();
}

void MeasureListReacts(int code, bool active, const HubData& d) {
  MeasureListPane* p = Hub().measurePane;
  if (!p || !p->HasWindow()) return;
  switch (code) {
    case kEvAllLayersRemoved:
    case kEvLayerSetLoaded:
    case kEvCurrentLayer:
    case kEvShowSubobj:
    case kEvLayersCleared: p->RebuildRows(); break;
    case kEvResolution:
    case kEvDrawingOrder:
    case kEvOffsetAll:
      if (active) p->RedrawAll();
      break;
    case kEvObjectsAdded:
      if (active && !CustomTypeChosen()) p->SyncRows();
      break;
    case kEvObjectsRemoved:
    case kEvCombinedCompleted:
      if (active) p->SyncRows();
      break;
    case kEvObjectsEdited:
    case kEvObjectFinished:
      if (active && !CustomTypeChosen()) RedrawForEdit(p, d);
      break;
    case kEvSelectionChanged:
      if (active) p->SyncSelection();
      break;
    case kEvNameChanged:
    case kEvUnitTable:
    case kEvLengthUnit:
    case kEvAngleUnit:
    case kEvDecimals: p->RedrawAll(); break;
    default: break;
  }
}

void PropertyGridReacts(int code, const HubData& d) {
  PropertyPane* p = Hub().propertyPane;
  if (!p) return;
  // These four events reach the grid even while it is hidden; the others are dropped until it is
  // visible.
  const bool always = code == kEvAllLayersRemoved || code == kEvStateReset || code == kEvLayerSetLoaded ||
                      code == kEvLayersCleared;
  if (!always && !p->IsVisible()) return;
  switch (code) {
    case kEvAllLayersRemoved:
    case kEvStateReset:
    case kEvLayerSetLoaded:
    case kEvLayerCreated:
    case kEvLayerRemoved:
    case kEvCurrentLayer:
    case kEvObjectsAdded:
    case kEvObjectsRemoved:
    case kEvSelectionChanged:
    case kEvCombinedCompleted:
    case kEvLayersCleared: p->Rebuild(); break;
    case kEvResolution:
    case kEvUnitTable:
    case kEvLengthUnit:
    case kEvAngleUnit:
    case kEvDecimals: p->RefreshValues(); break;
    case kEvObjectsEdited: p->RefreshShape(d.record ? d.record->quick != 0 : true); break;
    case kEvOffsetAll:
    case kEvObjectFinished: p->RefreshShape(true); break;
    case kEvObjectProperties:
    case kEvNameChanged: p->RefreshAppearance(); break;
    case kEvShowAllAngles: p->ForgetShown(), p->Rebuild(); break;
    default: break;
  }
}

}  // namespace

HubState& Hub() {
  static HubState h;
  return h;
}

void SetMeasureEventHostCallback(HostCallback cb) { Hub().host = std::move(cb); }

// A null manager stands for a program-wide change such as a unit: it never counts as active, so
// only the cases without the active test react to it.
void NotifyLayerEvent(CLayerManager* manager, int code, const HubData& data) {
  HubState& h = Hub();
  if (h.suppressed) return;
  // A manager without a view only carries data (a resolution for a dialog): nothing to show.
  if (manager && !manager->window) return;
  // Must come before active is worked out, so that a freshly loaded set already counts as the
  // active one.
  if (code == kEvLayerSetLoaded) h.active = manager;
  HubData d = data;
  d.manager = manager;
  const bool active = manager && manager == h.active;
  LayerListReacts(code, active);
  MeasureListReacts(code, active, d);
  PropertyGridReacts(code, d);
  if (h.host) h.host(code, manager ? manager->window : nullptr, d);
  if (h.observer) h.observer(code, manager ? manager->window : nullptr, d);
}

void SetMeasurePaneColors(COLORREF text, COLORREF background, COLORREF line) {
  HubState& h = Hub();
  if (h.measurePane) h.measurePane->SetColors(text, background);
  if (h.layerPane) h.layerPane->SetColors(text, background);
  if (h.propertyPane)
    h.propertyPane->SetCustomColors(PropertyPane::Colors{background, text, line, text, background, text, line});
}

void UpdatePaneMenu(PaneMenu& menu) {
  // Done before the texts are set, because the keys below match the positions after the deletion:
  // old item 3 becomes item 2. Each call on a menu of more than two items deletes one, so call it
  // once per fresh menu.
  if (menu.Count() > 2) menu.DeleteAt(2);
  const char16_t* lang = tavrin_current()->name;
  if (lang && std::u16string_view(lang) == u"en") return;
  static const char16_t* const kKeys[4] = {u"ids_panefloating", u"ids_panedocking", u"ids_paneautohide",
                                           u"ids_panehide"};
  for (int i = 0; i < 4 && i < menu.Count(); ++i) {
    const std::u16string_view t = tavrin_string(kKeys[i]);
    if (!t.empty()) menu.SetTextAt(i, t);
  }
}

// The highlight is set even if the manager is already active; the panes are rebuilt only on a real
// change. An unknown window leaves no active manager.
void SetActiveLayerSet(ViewWindow window) {
  CLayerManager* m = FindLayerManager(window);
  if (m) m->SetHighlight();
  HubState& h = Hub();
  if (m == h.active) return;
  h.active = m;
  if (h.layerPane && h.layerPane->HasWindow()) h.layerPane->RebuildRows();
  if (h.measurePane && h.measurePane->HasWindow()) h.measurePane->RebuildRows(), h.measurePane->SyncSelection();
  if (h.propertyPane && h.propertyPane->IsVisible()) h.propertyPane->Rebuild();
}

void AppendUnitAbbr(std::u16string& text, bool calibrated) {
  if (!Drawing().unitDisplay) return;
  const UnitTable& t = Units();
  // Uncalibrated values are labelled with unit slot 0.
  text += t.UnitText(calibrated ? t.lengthUnit : 0);
}

void AppendUnitAbbrSquared(std::u16string& text, bool calibrated) {
  // Tested here as well, or the square sign would be appended alone when units are hidden.
  if (!Drawing().unitDisplay) return;
  AppendUnitAbbr(text, calibrated);
  static const std::u16string square = tavrin_string(u"ids_square");
  text += square;
}

void AppendAngleUnitSymbol(std::u16string& text) {
  if (!Drawing().unitDisplay) return;
  static const std::u16string symbols[3] = {tavrin_string(u"ids_anglesym0"), tavrin_string(u"ids_anglesym1"),
                                            tavrin_string(u"ids_anglesym2")};
  // The clamp keeps the index inside the table: an angle unit of 5 reads entry 2.
  text += symbols[std::clamp(Units().angleUnit, 0, 2)];
}

void SetLengthUnit(int index) {
  UnitTable& t = Units();
  if (index < 0 || index >= t.UsedCount() || index == t.lengthUnit) return;
  t.lengthUnit = index;
  // The live settings follow the new unit before the event, because the panes redraw their values
  // on it. This happens even while events are suppressed.
  RefreshLiveMeasureSettings();
  if (Hub().suppressed) return;
  NotifyLayerEvent(nullptr, kEvLengthUnit);
}

// An empty value still writes a message to the output, so false does not mean that the text was
// left alone.
bool VariantToText(std::u16string& out, const LuaObject& script, const ScriptValue& v) {
  switch (v.type) {
    case ScriptValue::Type::Empty: out = tavrin_string(u"ids_typemis"); return false;
    case ScriptValue::Type::String: out = kbase::utf8_to_u16(v.text); break;
    case ScriptValue::Type::Bool: out = tavrin_string(v.boolean ? u"ids_true" : u"ids_false"); break;
    case ScriptValue::Type::Number: {
      // Only scripts of the angle kind are scaled to the chosen angle unit; other numbers are
      // shown as they come.
      const double x = script.valueKind == ValueKind::Angle ? v.number * AngleUnitFactor(Units().angleUnit) : v.number;
      out = kbase::format(DecimalsFormat(Units().decimals, NumberForm::One), x);
      break;
    }
  }
  if (out.size() > 127) out.resize(127);
  return true;
}

void ToggleShowSubobj() {
  DrawingSettings& s = Drawing();
  s.showSubobj = !s.showSubobj;
  StoreSettingNow(u"ShowSubobj", s.showSubobj);
  NotifyLayerEvent(nullptr, kEvShowSubobj);
}

// True only if the selection is exactly the members of one combined object without a type. With
// members A, B and C, selecting C, A, B passes and A, B does not.
bool UpdateUncombineCommand(const CLayerManager* m) {
  if (!m || !m->current || m->view->selection.empty()) return false;
  const ShapeGroup* g = m->current->FindGroup(m->view->selection.front());
  if (!g || !g->type.empty()) return false;
  std::vector<const Shape*> a(m->view->selection.begin(), m->view->selection.end());
  std::vector<const Shape*> b(g->members.begin(), g->members.end());
  // Both lists are sorted by address, so the order of selecting does not matter.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

}  // namespace kmeasure

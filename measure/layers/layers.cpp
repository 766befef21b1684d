/*
 * Keeps the layers of each view with their objects, combined objects and selection, and draws,
 * hit-tests and reorders them. A manager owns its layers and its view, and a layer owns its
 * objects in drawing order, the last one on top. Combined objects and the selection hold plain
 * pointers into that list, so they must let go of an object before it is destroyed. A change
 * typically edits the lists, asks for a redraw, marks the labels stale, raises an event through
 * the hub and calls the modified callback. A process-wide list of managers serves lookups by
 * window and changes that touch every view.
 */
#include "measure/layers/layers.h"

#include <algorithm>

#include "measure/settings/definitions.h"
#include "measure/settings/drawing_settings.h"
#include "measure/settings/units.h"
#include "measure/shapes/tools.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/text.h"
#include "platform/gfx/canvas.h"

namespace kmeasure {
namespace {

// The list holds borrowed pointers: a manager enters itself in its constructor and leaves in its
// destructor. The cached pair is the last successful lookup of FindLayerManager.
struct ManagerList {
  std::vector<CLayerManager*> all;
  ViewWindow cachedWindow = nullptr;
  CLayerManager* cached = nullptr;
};
ManagerList& Managers() {
  static ManagerList m;
  return m;
}

ScalebarHooks& Scalebar() {
  static ScalebarHooks h;
  return h;
}

// Lets the tools' cancel code work on the current layer of one manager. It keeps only a reference,
// so it must not outlive the call it is made for.
class ManagerToolHost : public ToolCancelHost {
 public:
  explicit ManagerToolHost(CLayerManager& m) : m_(m) {}
  bool HasCurrentLayer() const override { return m_.current != nullptr; }
  bool CurrentLayerHolds(const Shape* s) const override { return m_.current && m_.current->IndexOf(s) >= 0; }
  void DetachAndDelete(Shape* s) override {
    if (m_.current) m_.current->DeleteShape(s);
  }
  void* ViewWindow() const override { return const_cast<void*>(m_.window); }

 private:
  CLayerManager& m_;
};

// Sorts a copy by address, so that two selections can be compared as sets.
std::vector<Shape*> Sorted(std::vector<Shape*> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// ---- ShapeGroup ---------------------------------------------------------------------------------

bool ShapeGroup::Contains(const Shape* s) const {
  return std::find(members.begin(), members.end(), s) != members.end();
}

// ---- CLayer -------------------------------------------------------------------------------------

CLayer::CLayer(CLayerManager* manager, const char16_t* layerName) : owner(manager) {
  // At most 63 characters: the name always ends within its 64 units.
  if (layerName) kbase::u16_to_field(layerName, name, 64);
}

CLayer::~CLayer() {
  // Combined objects point at the objects, so they go first.
  groups.clear();
  objects.clear();
}

std::u16string CLayer::Name() const { return kbase::u16_from_field(name, 64); }

// Compares addresses without touching the object, so a pointer from another layer simply gives -1.
// The result is also the place in the drawing order.
int CLayer::IndexOf(const Shape* s) const {
  for (std::size_t i = 0; i < objects.size(); ++i)
    if (objects[i].get() == s) return int(i);
  return -1;
}

int CLayer::Index() const {
  if (!owner) return -1;
  for (std::size_t i = 0; i < owner->layers.size(); ++i)
    if (owner->layers[i].get() == this) return int(i);
  return -1;
}

// Takes ownership of the object: the caller must neither delete it nor add it a second time. The
// modified callback is left to the caller.
void CLayer::AddShape(Shape* shape) {
  if (!shape) return;
  shape->layer = this;
  if (shape->labelMix) FilterLabelMask(shape->labelMix, shape->GetMeasureType());
  objects.emplace_back(shape);
  kmeasure::NotifyLayerEvent(owner, kEvObjectsAdded);
}

// Hands the object back to the caller and raises no event. A combined object that holds it is
// dissolved as a whole: taking B out of A, B, C leaves A and C as single objects. Pointers
// obtained from FindGroup may be invalid afterwards.
std::unique_ptr<Shape> CLayer::DetachShape(Shape* shape) {
  std::erase_if(groups, [&](const ShapeGroup& g) { return g.Contains(shape); });
  if (owner && owner->view) std::erase(owner->view->selection, shape);
  const int i = IndexOf(shape);
  if (i < 0) return nullptr;
  std::unique_ptr<Shape> s = std::move(objects[std::size_t(i)]);
  objects.erase(objects.begin() + i);
  return s;
}

void CLayer::EraseShape(Shape* shape) { DetachShape(shape).reset(); }

void CLayer::DeleteShape(Shape* shape) {
  if (!shape) return;
  std::int32_t pos = IndexOf(shape);
  if (pos < 0) return;
  // Deselect asks the object to invalidate its area, so it has to run while the object still
  // exists.
  if (owner) owner->view->Deselect(shape);
  EraseShape(shape);
  if (!owner) return;
  owner->Invalidate();
  owner->MarkLabelsStale();
  // The position was read before the erasure and refers to the list as it was. The record points
  // at a local variable, so receivers may use it only during the call.
  LayerEventData r{0, 1, Index(), &pos};
  kmeasure::NotifyLayerEvent(owner, kEvObjectsRemoved, HubData{.record = &r});
}

void CLayer::RemoveSelected(bool cut, bool confirm) {
  if (!owner || owner->current != this) return;
  CLayerView& v = *owner->view;
  if (v.selection.empty()) return;
  if (confirm && LayerMessageBox(u"ids_removeitem", kMbYesNo | kMbIconQuestion) != kIdYes) return;
  // From here the removal is certain. Copying for a cut and invalidating the areas both need the
  // objects alive, so they come before the erasure.
  owner->CallModified();
  if (cut) CopySelectionToClipboard(v.selection);
  if (visible) {
    for (Shape* s : v.selection) s->InvalidateView();
    owner->MarkLabelsStale();
  }
  std::vector<std::int32_t> positions;
  // A copy is needed because the selection is cleared before the objects are erased.
  const std::vector<Shape*> removing = v.selection;
  // All positions are read before the first erasure. Removing B and D from A, B, C, D reports 1
  // and 3, not 1 and 2.
  for (Shape* s : removing) positions.push_back(IndexOf(s));
  v.selection.clear();
  for (Shape* s : removing) EraseShape(s);
  owner->Invalidate();
  owner->MarkLabelsStale();
  LayerEventData r{0, std::int32_t(positions.size()), Index(), positions.data()};
  kmeasure::NotifyLayerEvent(owner, kEvObjectsRemoved, HubData{.record = &r});
}

// The result points into the layer's list and holds only until a combined object is added or
// removed; GroupOf gives a copy that outlasts such changes.
const ShapeGroup* CLayer::FindGroup(const Shape* s) const {
  for (const ShapeGroup& g : groups)
    if (g.Contains(s)) return &g;
  return nullptr;
}

ShapeGroup CLayer::GroupOf(const Shape* s) const {
  const ShapeGroup* g = FindGroup(s);
  return g ? *g : ShapeGroup{};
}

void CLayer::Clear() {
  // The selection belongs to the current layer, so clearing another layer leaves it alone.
  if (owner && owner->current == this) owner->view->selection.clear();
  groups.clear();
  objects.clear();
}

void CLayer::SelectAll() {
  if (!owner || owner->current != this) return;
  CLayerView& v = *owner->view;
  const std::vector<Shape*> before = v.selection;
  v.selection.clear();
  for (auto& o : objects) v.selection.push_back(o.get());
  // The list was refilled directly, so the comparison with the old selection decides whether an
  // event is due.
  v.NotifyIfChanged(before);
  owner->Invalidate();
  owner->MarkLabelsStale();
}

// Adds to the selection and never removes from it. An object inside the rectangle brings in its
// whole combined object, even if the other members lie outside.
void CLayer::SelectInRect(const RECT& client) {
  if (!owner || owner->current != this) return;
  CLayerView& v = *owner->view;
  // Undoes scroll and zoom. With a scroll of -100 and a zoom of 2 to 1, client 300 becomes (300 +
  // 100) * 1 / 2 = 200 in the image.
  auto toImage = [&](LONG c, LONG scroll) { return LONG(MulDiv(c - scroll, v.zoomDenominator, v.zoomNumerator)); };
  const RECT r{toImage(client.left, v.scroll.x), toImage(client.top, v.scroll.y), toImage(client.right, v.scroll.x),
               toImage(client.bottom, v.scroll.y)};
  const std::vector<Shape*> before = v.selection;
  for (auto& o : objects)
    if (o->IsInsideRect(r) && !v.Contains(o.get())) v.Select(o.get(), false, true, true);
  // The single Select calls were silent, so one drag raises at most one selection change.
  v.NotifyIfChanged(before);
}

// Members of a combined object move together; an object outside any moves alone. The list is a
// copy and stays valid while the entries move.
std::vector<Shape*> CLayer::MovingSet(Shape* focused) const {
  if (const ShapeGroup* g = FindGroup(focused)) return g->members;
  return {focused};
}

// Takes the moving objects out and puts them back, in the given order, before the entry that
// stood at insertBefore (an index into the list as it was; objects.size() appends).
void CLayer::MoveEntries(const std::vector<Shape*>& moving, int insertBefore) {
  // The first object from insertBefore on that stays where it is.
  Shape* anchor = nullptr;
  // The place is remembered as an object, not as an index, because taking entries out shifts the
  // indices. Moving B before index 3 of A, B, C, D picks D as the anchor; without B it stands at
  // 2, and the result is A, C, B, D.
  for (int i = std::max(insertBefore, 0); i < int(objects.size()) && !anchor; ++i)
    if (std::find(moving.begin(), moving.end(), objects[std::size_t(i)].get()) == moving.end())
      anchor = objects[std::size_t(i)].get();
  // Owns the moving objects between removal and insertion; their addresses do not change, so
  // selection and combined objects stay valid.
  std::vector<std::unique_ptr<Shape>> taken;
  for (Shape* s : moving) {
    const int i = IndexOf(s);
    if (i < 0) continue;
    taken.push_back(std::move(objects[std::size_t(i)]));
    objects.erase(objects.begin() + i);
  }
  // Looked up again after the removals. Without an anchor the objects go to the end.
  auto at = anchor ? objects.begin() + IndexOf(anchor) : objects.end();
  objects.insert(at, std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
}

// Uses the owner unchecked, so callers must have tested it. It runs even if the object already
// stood at the end of its way and nothing moved.
void CLayer::AfterOrderChange() {
  kmeasure::NotifyLayerEvent(owner, kEvDrawingOrder, HubData{.index = Index()});
  owner->Invalidate();
  owner->MarkLabelsStale();
  owner->CallModified();
}

void CLayer::BringToFront() {
  Shape* f = owner ? owner->GetFocusedShape() : nullptr;
  if (!f || owner->current != this) return;
  // An insert position behind the last entry finds no anchor, so the objects are appended and
  // drawn last, on top.
  MoveEntries(MovingSet(f), int(objects.size()));
  AfterOrderChange();
}

void CLayer::SendToBack() {
  Shape* f = owner ? owner->GetFocusedShape() : nullptr;
  if (!f || owner->current != this) return;
  const std::vector<Shape*> moving = MovingSet(f);
  // Insert before the first object that is not moving.
  int first = 0;
  while (first < int(objects.size()) &&
         std::find(moving.begin(), moving.end(), objects[std::size_t(first)].get()) != moving.end())
    ++first;
  MoveEntries(moving, first);
  AfterOrderChange();
}

void CLayer::MoveUp() {
  Shape* f = owner ? owner->GetFocusedShape() : nullptr;
  if (!f || owner->current != this) return;
  const std::vector<Shape*> moving = MovingSet(f);
  int last = -1;
  for (Shape* s : moving) last = std::max(last, IndexOf(s));
  // If the topmost moving object is already last, there is nothing to step over.
  if (last >= 0 && last + 1 < int(objects.size())) {
    // Steps over the whole combined object standing above, so that its members stay together. With
    // B moving in A, B, C, D and C, D combined, the target grows from 2 to 3 and the result is A,
    // C, D, B.
    int target = last + 1;
    if (const ShapeGroup* g = FindGroup(objects[std::size_t(target)].get()))
      for (Shape* m : g->members) target = std::max(target, IndexOf(m));
    MoveEntries(moving, target + 1);
  }
  AfterOrderChange();
}

void CLayer::MoveDown() {
  Shape* f = owner ? owner->GetFocusedShape() : nullptr;
  if (!f || owner->current != this) return;
  const std::vector<Shape*> moving = MovingSet(f);
  int first = int(objects.size());
  for (Shape* s : moving) first = std::min(first, IndexOf(s));
  // The test also stops a member that is not in the list, whose index of -1 would become the
  // minimum.
  if (first > 0 && first < int(objects.size())) {
    // The mirror of MoveUp: with C moving in A, B, C and A, B combined, the target falls from 1 to
    // 0 and the result is C, A, B.
    int target = first - 1;
    if (const ShapeGroup* g = FindGroup(objects[std::size_t(target)].get()))
      for (Shape* m : g->members) target = std::min(target, IndexOf(m));
    MoveEntries(moving, target);
  }
  AfterOrderChange();
}

void CLayer::CombineSelected(bool combine) {
  if (!owner || owner->current != this) return;
  const std::vector<Shape*>& sel = owner->view->selection;
  if (sel.empty()) return;
  if (combine) {
    // An object belongs to one combined object at most.
    for (Shape* s : sel)
      if (FindGroup(s)) return;
    ShapeGroup g;
    // The members keep the order of selection, while the entries below are gathered in drawing
    // order.
    g.members = sel;
    // Members stand together in the drawing order: gather them at the first member's place,
    // keeping their order among themselves.
    std::vector<Shape*> byOrder = sel;
    std::sort(byOrder.begin(), byOrder.end(), [&](Shape* a, Shape* b) { return IndexOf(a) < IndexOf(b); });
    // Selecting D and then B in A, B, C, D gathers B, D at index 1: C is the first entry that
    // stays, so the result is A, B, D, C.
    MoveEntries(byOrder, IndexOf(byOrder.front()));
    groups.push_back(std::move(g));
  } else {
    // A combined object is dissolved if its first member is selected. The type is not looked at
    // here; UpdateUncombineCommand does that.
    const std::size_t n = std::erase_if(
        groups, [&](const ShapeGroup& g) { return !g.members.empty() && owner->view->Contains(g.members.front()); });
    // Nothing was dissolved, so the view is not marked as modified.
    if (!n) return;
  }
  // A combination is a change of the layers like any other: the view must offer to save it.
  owner->Invalidate();
  owner->CallModified();
}

// A row of a combined object takes precedence over the row's object, and an object that is already
// selected leaves the selection as it is.
void CLayer::SelectListRow(Shape* rowObject, const ShapeGroup* rowGroup) {
  if (!owner || owner->current != this || !owner->view->active) return;
  if (rowGroup) owner->view->SelectGroup(*rowGroup);
  else if (rowObject && !owner->view->Contains(rowObject)) owner->view->Select(rowObject, true, false, true);
}

// Without an owner these getters fall back to neutral values; a zoom of 1 to 1 leaves coordinates
// unscaled.
int CLayer::ZoomNumerator() const { return owner ? owner->view->zoomNumerator : 1; }
int CLayer::ZoomDenominator() const { return owner ? owner->view->zoomDenominator : 1; }
POINT CLayer::ScrollOrigin() const { return owner ? owner->view->scroll : POINT{}; }
RECT CLayer::ImageRect() const { return owner ? owner->imageRect : RECT{}; }
double CLayer::Resolution() const { return owner ? owner->resolution : 0; }
const kimage::Dib* CLayer::Image() const { return owner ? owner->image : nullptr; }
// Settings attached to the manager win over the program's live ones.
const MeasureSettings& CLayer::Settings() const {
  return owner && owner->settings ? *owner->settings : LiveMeasureSettings();
}
int CLayer::ScreenDpi() const { return Metrics().dpi; }
// Set only while DrawGdi runs in export mode and null otherwise.
const LOGFONTW* CLayer::LabelFont() const { return owner ? owner->exportFont.get() : nullptr; }
const Shape* CLayer::ObjectAt(int index) const {
  return index >= 0 && index < int(objects.size()) ? objects[std::size_t(index)].get() : nullptr;
}
void CLayer::InvalidateClient() {
  if (owner) owner->Invalidate();
}
// Without a hook for single objects the whole view is redrawn.
void CLayer::InvalidateShapeArea(const Shape& shape) {
  if (owner && owner->invalidateShape) owner->invalidateShape(shape);
  else InvalidateClient();
}
void CLayer::CallViewCallback() {
  if (owner) owner->CallModified();
}
void CLayer::NotifyLayerEvent(int code, const LayerEvent& event) {
  kmeasure::NotifyLayerEvent(owner, code, HubData{.record = &event});
}
void CLayer::RefreshObjectViews(const Shape&, const LayerEvent& event) {
  kmeasure::NotifyLayerEvent(owner, kEvObjectsEdited, HubData{.record = &event});
}
// Only objects of the current layer can be selected, so any other layer answers false.
bool CLayer::IsSelected(const Shape& shape) const {
  return owner && owner->current == this && owner->view->Contains(&shape);
}

// ---- CLayerView ---------------------------------------------------------------------------------

bool CLayerView::Contains(const Shape* s) const {
  return std::find(selection.begin(), selection.end(), s) != selection.end();
}

// Compares the two selections as sets: the same objects in another order raise nothing. An emptied
// selection raises the change event but not the second one.
void CLayerView::NotifyIfChanged(const std::vector<Shape*>& before) {
  if (Sorted(before) == Sorted(selection)) return;
  NotifyLayerEvent(owner, kEvSelectionChanged);
  if (!selection.empty()) NotifyLayerEvent(owner, kEvObjectsSelected);
}

// Without add the old selection is dropped first, so a null object then simply clears it. With
// notify false the caller must compare and report for itself, as SelectInRect does to report once
// for many objects.
void CLayerView::Select(Shape* shape, bool notify, bool add, bool wholeGroup) {
  const std::vector<Shape*> before = selection;
  if (!add) ClearSelectionList();
  if (shape) {
    std::vector<Shape*> adding;
    const ShapeGroup* g = wholeGroup && owner && owner->current ? owner->current->FindGroup(shape) : nullptr;
    if (g) adding = g->members;
    else adding = {shape};
    for (Shape* s : adding) {
      // Keeps the selection free of duplicates when part of a combined object is already selected.
      if (Contains(s)) continue;
      selection.push_back(s);
      s->InvalidateView();
    }
    if (owner) owner->MarkLabelsStale();
  }
  if (notify) NotifyIfChanged(before);
}

void CLayerView::SelectGroup(const ShapeGroup& group) {
  // Also returns for a combined object without members, and if its members are selected together
  // with other objects.
  if (std::all_of(group.members.begin(), group.members.end(), [&](Shape* s) { return Contains(s); })) return;
  const std::vector<Shape*> before = selection;
  ClearSelectionList();
  for (Shape* s : group.members) {
    selection.push_back(s);
    s->InvalidateView();
  }
  if (owner) owner->MarkLabelsStale();
  NotifyIfChanged(before);
}

// Raises no selection event; the object must still be alive.
void CLayerView::Deselect(Shape* shape) {
  if (!Contains(shape)) return;
  std::erase(selection, shape);
  shape->InvalidateView();
}

// Calls each object, so it may run only while they exist. Code that destroys the objects empties
// the list directly instead.
void CLayerView::ClearSelectionList() {
  for (Shape* s : selection) s->InvalidateView();
  selection.clear();
}

void CLayerView::RefreshAfterEdit() {
  // A moved or reshaped object covers other pixels: its mean intensity and the script columns
  // computed from its geometry are read afresh, not from before the edit.
  for (Shape* s : selection) s->meanCache = s->meanCache2 = -1.0, s->columnTexts.clear();
  if (selection.size() == 1) {
    selection.front()->RefreshViews(true);
  } else if (selection.size() > 1) {
    // The null positions make the measurement list redraw all its rows.
    LayerEventData r{0, std::int32_t(selection.size()), -1, nullptr};
    NotifyLayerEvent(owner, kEvObjectsEdited, HubData{.record = &r});
  }
}

// ---- CLayerManager ------------------------------------------------------------------------------

CLayerManager::CLayerManager(ViewWindow viewWindow, ModifiedCallback callback)
    : window(viewWindow), modified(std::move(callback)), view(std::make_unique<CLayerView>()) {
  view->window = viewWindow;
  view->owner = this;
  ResetState();
  // Entered last, so FindLayerManager cannot return a manager that is still being built.
  Managers().all.push_back(this);
}

CLayerManager::~CLayerManager() {
  // Runs while the view still exists, because it raises an event and empties the selection.
  RemoveAllLayers();
  view.reset();
  ManagerList& m = Managers();
  std::erase(m.all, this);
  // Otherwise a later lookup with the same window value would return the destroyed manager.
  if (m.cached == this) m.cached = nullptr, m.cachedWindow = nullptr;
  if (Hub().active == this) Hub().active = nullptr;
}

void CLayerManager::Invalidate() {
  if (invalidate) invalidate();
}

void CLayerManager::CallModified() {
  if (modified) modified(window);
}

// Clears the manager's own values but not its layers or selection.
void CLayerManager::ResetState() {
  current = nullptr;
  currentIndex = -1;
  imageRect = RECT{};
  kept = 0;
  resolution = 0;
  NotifyLayerEvent(this, kEvStateReset);
}

// Hidden layers count too.
int CLayerManager::CountLayerObjects() const {
  int n = 0;
  for (const auto& l : layers) n += int(l->objects.size());
  return n;
}

CLayer* CLayerManager::CreateLayer(const char16_t* name) {
  layers.push_back(std::make_unique<CLayer>(this, name));
  CLayer* l = layers.back().get();
  const int index = int(layers.size()) - 1;
  // The layer is already in the list when its event goes out, but it becomes the current one only
  // afterwards, with an event of its own.
  NotifyLayerEvent(this, kEvLayerCreated, HubData{.layer = l, .index = index});
  SetCurrentLayer(index);
  return l;
}

bool CLayerManager::RemoveLayer(int index) {
  if (layers.empty()) {
    LayerMessageBox(u"ids_only1layer", kMbOk | kMbIconError);
    return false;
  }
  if (index < 0 || index >= int(layers.size())) return false;
  // The current layer cannot be removed, so the current pointer stays valid.
  if (index == currentIndex) {
    LayerMessageBox(u"ids_removecurrent", kMbOk | kMbIconError);
    return false;
  }
  if (LayerMessageBox(u"ids_removelayer", kMbYesNo | kMbIconQuestion) != kIdYes) return false;
  if (layers[std::size_t(index)]->visible) Invalidate();
  layers.erase(layers.begin() + index);
  // The layers behind the removed one move down: with current index 3, removing layer 1 makes it
  // 2. The layer itself keeps its address.
  if (index < currentIndex) --currentIndex;
  NotifyLayerEvent(this, kEvLayerRemoved, HubData{.index = index});
  CallModified();
  return true;
}

int CLayerManager::SetCurrentLayer(int index) {
  if (index == currentIndex) return currentIndex;
  const int old = currentIndex;
  if (current) {
    // The selection goes while its own layer is still current, so the selection event is raised
    // against the old layer.
    if (!view->selection.empty()) view->Select(nullptr, true, false);
    Invalidate();
    MarkLabelsStale();
  }
  // Any index outside the list, such as -1, means no current layer.
  if (index < 0 || index >= int(layers.size())) {
    current = nullptr;
    currentIndex = -1;
  } else {
    current = layers[std::size_t(index)].get();
    currentIndex = index;
    // The current layer is always shown; ToggleLayerVisible refuses to hide it.
    current->visible = 1;
    Invalidate();
    MarkLabelsStale();
  }
  CallModified();
  NotifyLayerEvent(this, kEvCurrentLayer, HubData{.index = old, .index2 = currentIndex});
  return currentIndex;
}

void CLayerManager::ToggleLayerVisible(int index) {
  if (index < 0 || index >= int(layers.size()) || index == currentIndex) return;
  CLayer& l = *layers[std::size_t(index)];
  l.visible = l.visible ? 0 : 1;
  Invalidate();
  MarkLabelsStale();
  CallModified();
  NotifyLayerEvent(this, kEvLayerVisibility, HubData{.index = index});
}

void CLayerManager::RemoveAllLayers() {
  // Cleared before the event, so that the panes rebuild without reading layers that are about to
  // be destroyed.
  if (Hub().active == this) Hub().active = nullptr;
  NotifyLayerEvent(this, kEvAllLayersRemoved);
  current = nullptr;
  currentIndex = -1;
  if (view) {
    // Only pointers are dropped here, before the layers destroy the objects they refer to.
    view->selection.clear();
    view->active = 0;
    view->focusedMember = -1;
    view->grabbedPart = -1;
  }
  while (!layers.empty()) layers.pop_back();
}

void CLayerManager::ClearLayers(bool objectsOnly) {
  if (LayerMessageBox(objectsOnly ? u"ids_layerclearobj" : u"ids_layerclear", kMbYesNo | kMbIconQuestion) != kIdYes)
    return;
  // Emptied before the objects are destroyed. With objectsOnly the layers and the current one
  // remain.
  view->selection.clear();
  view->focusedMember = -1;
  if (objectsOnly) {
    for (auto& l : layers) l->Clear();
  } else {
    current = nullptr;
    currentIndex = -1;
    layers.clear();
  }
  // While events are suppressed the modified callback is held back as well.
  if (!Hub().suppressed) {
    CallModified();
    NotifyLayerEvent(this, kEvLayersCleared);
  }
  Invalidate();
}

void CLayerManager::SetImageRect(const RECT& r) {
  // An empty or inverted rectangle is ignored and the previous one stays.
  if (r.right <= r.left || r.bottom <= r.top) return;
  imageRect = r;
  NotifyLayerEvent(this, kEvImageRect, HubData{.rect = r});
}

void CLayerManager::SetResolution(double pixelsPerMetre) {
  resolution = pixelsPerMetre;
  Invalidate();
  MarkLabelsStale();
  NotifyLayerEvent(this, kEvResolution);
}

// The manager keeps only the pointer, so the caller must keep the image alive. Mean values of -1
// count as not yet computed and are reset on hidden layers too.
void CLayerManager::SetImage(const kimage::Dib* dib) {
  image = dib;
  for (auto& l : layers)
    for (auto& o : l->objects) o->meanCache = -1.0, o->meanCache2 = -1.0;
}

void CLayerManager::OffsetAll(int dx, int dy) {
  if (layers.empty() || (dx == 0 && dy == 0)) return;
  for (auto& l : layers)
    for (auto& o : l->objects) o->Offset(dx, dy);
  NotifyLayerEvent(this, kEvOffsetAll);
}

void CLayerManager::TurnAll(int quarters, LONG width, LONG height) {
  if (layers.empty() || (quarters & 3) == 0) return;
  // Only whole quarter turns modulo 4 matter: 5 becomes 1, -1 becomes 3, and 4 has already
  // returned above.
  const PictureTurn t{quarters & 3, width, height};
  for (auto& l : layers)
    for (auto& o : l->objects) o->Turn(t);
  NotifyLayerEvent(this, kEvOffsetAll);
}

// Without a current layer nothing is taken over and the caller still owns the object.
void CLayerManager::AddShape(Shape* shape) {
  if (!current) return;
  current->AddShape(shape);
  CallModified();
}

// Several selected objects count as one focus only if they all belong to the same combined object;
// two of its three members are enough. The first selected object then stands for it.
Shape* CLayerManager::GetFocusedShape() const {
  if (!current || view->selection.empty()) return nullptr;
  Shape* first = view->selection.front();
  if (view->selection.size() == 1) return first;
  const ShapeGroup* g = current->FindGroup(first);
  if (!g) return nullptr;
  for (Shape* s : view->selection)
    if (!g->Contains(s)) return nullptr;
  return first;
}

// The descriptor is reset first, so it is blank when -1 is returned. The focused member is a
// position in the selection, not in the layer.
int CLayerManager::GetFocusedDescriptor(ShapeDescriptor& d) const {
  d = ShapeDescriptor{};
  const int f = view->focusedMember;
  if (!current || f < 0 || f >= int(view->selection.size())) return -1;
  view->selection[std::size_t(f)]->GetDescriptor(d);
  return f;
}

bool CLayerManager::Nudge(POINT delta, unsigned flags) {
  if (!current || view->selection.empty()) return false;
  for (Shape* s : view->selection) s->MoveBy(delta, flags);
  return true;
}

Shape* CLayerManager::HitTestObjects(POINT p) const {
  if (!current) return nullptr;
  // Searched from the end, because the last object is drawn on top and should be hit first.
  for (auto it = current->objects.rbegin(); it != current->objects.rend(); ++it)
    if ((*it)->HitTestOutline(p)) return it->get();
  return nullptr;
}

Shape* CLayerManager::HitTestLabels(POINT client, int* labelIndex) const {
  if (!current || !current->visible) return nullptr;
  for (auto it = current->objects.rbegin(); it != current->objects.rend(); ++it) {
    int part = 0;
    if ((*it)->HasLabel() && (*it)->HitTestLabel(client, &part)) {
      // The label index is written only on a hit.
      if (labelIndex) *labelIndex = part;
      return it->get();
    }
  }
  return nullptr;
}

int CLayerManager::SelectForPartDrag(Shape* shape, POINT p) {
  if (!current) return -1;
  if (!shape) {
    view->ClearSelectionList();
    view->grabbedPart = -1;
    return view->focusedMember;
  }
  // Taken before the silent clearing, so that the step from the old to the new selection is
  // reported once.
  const std::vector<Shape*> before = view->selection;
  view->ClearSelectionList();
  // Parts can be grabbed only on an object outside any combined object. If the point misses every
  // part, nothing is selected and the result is -1.
  if (!current->FindGroup(shape)) {
    view->grabbedPart = shape->HitTestPart(p);
    if (view->grabbedPart >= 0) view->Select(shape, false, true);
  } else {
    view->grabbedPart = -1;
    view->Select(shape, false, true);
  }
  view->NotifyIfChanged(before);
  return view->grabbedPart;
}

void CLayerManager::ClearSelection() {
  if (current && !view->selection.empty()) view->Select(nullptr, true, false);
}

void CLayerManager::SetHighlight() {
  view->active = 1;
  // The active flag decides whether handles are drawn, so a redraw matters only if something is
  // selected.
  if (!view->selection.empty()) Invalidate();
}

bool CLayerManager::ScalebarCommand(POINT at) {
  const ScalebarHooks& h = Scalebar();
  if (!h.create) return false;
  // Without a usable resolution the bar is measured in pixels. The value not asked for keeps its
  // start value, a length of 0 or a pixel count of -1.
  const bool pixels = !Units().PixelsPerUnit(resolution);
  double unitLength = 0;
  int pixelLength = -1;
  if (pixels) {
    const auto n = h.askPixels ? h.askPixels(100) : std::nullopt;
    if (!n || *n <= 0) return false;
    pixelLength = *n;
  } else {
    const auto len = h.askLength ? h.askLength() : std::nullopt;
    // Written as a negated comparison so that NaN is refused too.
    if (!len || !(*len > kCalibrationEpsilon)) return false;
    unitLength = *len;
  }
  // A layer is created only after the question has been answered, so cancelling leaves the view
  // unchanged.
  if (!current) {
    if (!layers.empty()) SetCurrentLayer(0);
    else CreateLayer();
  }
  if (!current) return false;
  Shape* bar = h.create(at, unitLength, pixelLength);
  if (!bar) return false;
  current->AddShape(bar);
  if (view->active && !view->Contains(bar)) view->Select(bar, true, false);
  CallModified();
  return true;
}

// Export draws hidden layers too and leaves out the handles.
void CLayerManager::DrawGdi(gfx::Canvas& dc, bool exportMode, int labelPoints, int weight) {
  if (exportMode) {
    exportFont = std::make_unique<LOGFONTW>();
    // Converts points to pixels; the minus sign asks for the character height. 12 points at 96 dpi
    // give -16.
    exportFont->lfHeight = -MulDiv(labelPoints, Metrics().dpi, 72);
    exportFont->lfWeight = weight == 2 ? 900 : weight == 1 ? 700 : 400;
    kbase::u16_to_field(Metrics().menuFace, exportFont->lfFaceName, 32);
  }
  const gfx::Brush handles = gfx::Brush::Null();
  for (auto& l : layers) {
    if (!exportMode && !l->visible) continue;
    for (auto& o : l->objects) {
      o->DrawGdi(dc, 0);
      if (!exportMode && view->active && l.get() == current && view->Contains(o.get()))
        o->DrawHandlesGdi(dc, handles, 0);
    }
  }
  // Back to no font of its own, so that later screen drawing does not use the export font.
  exportFont.reset();
}

void CLayerManager::DrawD2D(gfx::Canvas& rt) {
  gfx::SolidBrush brush;
  for (auto& l : layers) {
    if (!l->visible) continue;
    for (auto& o : l->objects) {
      o->DrawD2D(rt, brush, 0);
      // Handles are drawn right after their object, so objects later in the order can cover them.
      if (view->active && l.get() == current && view->Contains(o.get())) o->DrawHandlesD2D(rt, brush, 0);
    }
  }
}

CLayerManager* FindLayerManager(ViewWindow window) {
  if (!window) return nullptr;
  ManagerList& m = Managers();
  if (m.cached && window == m.cachedWindow) return m.cached;
  // A failed lookup leaves the cache empty instead of keeping a stale pair.
  m.cached = nullptr, m.cachedWindow = nullptr;
  for (CLayerManager* lm : m.all)
    if (lm->window == window) {
      m.cached = lm, m.cachedWindow = window;
      return lm;
    }
  return nullptr;
}

// This is the live list itself: creating or destroying a manager while walking it invalidates the
// iteration.
const std::vector<CLayerManager*>& LayerManagers() { return Managers().all; }

void SetScalebarHooks(ScalebarHooks hooks) { Scalebar() = std::move(hooks); }

void CancelAllTools(CLayerManager* manager) {
  if (!manager) return;
  ManagerToolHost host(*manager);
  // The cast names the overload that takes a tool host, so this function does not call itself. The
  // host lives only for this call.
  CancelAllTools(static_cast<ToolCancelHost*>(&host));
}

// A type that the definitions no longer contain is cleared; the members stay combined as an object
// without a type. Returns the number cleared and leaves any redraw to the caller.
int RepairGroupTypes() {
  int n = 0;
  for (CLayerManager* m : Managers().all)
    for (auto& l : m->layers)
      for (ShapeGroup& g : l->groups)
        if (!g.type.empty() && !Defs().FindMeasureType(g.type)) g.type.clear(), ++n;
  return n;
}

void ApplyMeasurementSettings() {
  // Refreshed first, because layers without settings of their own read the live ones when they
  // redraw.
  RefreshLiveMeasureSettings();
  for (CLayerManager* m : Managers().all) {
    m->MarkLabelsStale();
    m->Invalidate();
  }
}

std::u16string LayerBackgroundText() {
  static const std::u16string text = tavrin_string(u"ids_layerbackground");
  return text;
}

}  // namespace kmeasure

// The custom-object tool: draws a user measurement type by driving the primitive tools one after
// the other and gathers the finished primitives into one combined object of that type.
#include <algorithm>

#include "measure/settings/definitions.h"
#include "measure/tools/mouse_tools.h"

namespace kmeasure {

// Defined with the point tool, which stays private to its own source.
void SetPointToolKeepsObject(bool keep);

namespace {

// Appends the object to the layer's open combined object, opening one when needed.
void AddToCurrentGroup(CLayer& layer, Shape* s, const std::string& type) {
  // A new group is opened only when the last one is closed, so an open group can only be the last.
  if (layer.groups.empty() || layer.groups.back().closed) {
    ShapeGroup g;
    g.type = type;
    g.closed = 0;
    layer.groups.push_back(std::move(g));
  }
  layer.groups.back().members.push_back(s);
}

// Removes an open combined object together with its members.
void DropOpenGroup(CLayer& layer) {
  if (layer.groups.empty() || layer.groups.back().closed) return;
  // Copied because pop_back destroys the group and its list.
  const std::vector<Shape*> members = layer.groups.back().members;
  std::vector<std::int32_t> positions;
  // Positions are taken before anything is erased, since each removal would shift the ones behind
  // it.
  for (Shape* s : members) positions.push_back(layer.IndexOf(s));
  layer.groups.pop_back();
  for (Shape* s : members) {
    if (layer.owner) layer.owner->view->Deselect(s);
    layer.EraseShape(s);
  }
  if (!layer.owner) return;
  layer.owner->Invalidate();
  layer.owner->MarkLabelsStale();
  // The record and its positions live in this call's stack frame, so a receiver may not keep the
  // pointers.
  LayerEventData r{0, std::int32_t(positions.size()), layer.Index(), positions.data()};
  NotifyLayerEvent(layer.owner, kEvObjectsRemoved, HubData{.record = &r});
}

class CMeaobjTool final : public CTool {
 public:
  std::string typeKey;  // empty: idle
  int primitive = 0;

  // Looked up by key at each use, so no pointer into the definitions outlives a change to them.
  const MeasureType* Type() const { return typeKey.empty() ? nullptr : Defs().FindMeasureType(typeKey); }
  int PendingPrimitiveDrawMode() const override {
    const MeasureType* t = Type();
    if (!t || primitive >= int(t->kinds.size())) return -1;
    return t->kinds[size_t(primitive)];
  }

  // Makes the current primitive's tool the current one; null when nothing is being drawn.
  CTool* Primitive() {
    // Switches the draw mode away from the custom one. Handlers that go on from here must end in
    // OnPrimitiveDone or CancelMeaobj, which set the mode again.
    const int mode = PendingPrimitiveDrawMode();
    if (mode < 0) return nullptr;
    SetCurrentDrawMode(mode);
    return GetCurrentTool();
  }

  void OnLButtonDown(void* w, unsigned flags, POINT p) override {
    CTool* t = Primitive();
    if (!t) return;
    Shape* noted = nullptr;
    // A point is complete after one click, so it is picked up after the press instead of before.
    // The flag makes the point tool leave it in object, and clearing that marks it as finished for
    // OnPrimitiveDone.
    if (ToolSlotForDrawMode(CurrentDrawMode()) == ToolSlot::Point) {
      t->object = nullptr;
      SetPointToolKeepsObject(true);
      t->OnLButtonDown(w, flags, p);
      SetPointToolKeepsObject(false);
      noted = t->object;
      t->object = nullptr;
    } else {
      // Null on the first click, so nothing is gathered; on the completing click it is the shape
      // the tool is about to let go.
      noted = t->object;
      t->OnLButtonDown(w, flags, p);
    }
    OnPrimitiveDone(noted, t, w);
  }
  void OnLButtonUp(void* w, unsigned flags, POINT p) override {
    Forward(w, [&](CTool* t) { t->OnLButtonUp(w, flags, p); });
  }
  void OnMouseMove(void* w, unsigned flags, POINT p) override {
    Forward(w, [&](CTool* t) { t->OnMouseMove(w, flags, p); });
  }
  void OnRButtonUp(void* w, unsigned flags, POINT p) override {
    Forward(w, [&](CTool* t) { t->OnRButtonUp(w, flags, p); });
  }

  void OnRButtonDown(void* w, unsigned flags, POINT p) override {
    CTool* t = Primitive();
    if (!t) return;
    if (t->object) {
      Shape* noted = t->object;
      t->OnRButtonDown(w, flags, p);
      OnPrimitiveDone(noted, t, w);
    } else {
      // With no primitive in progress a right click gives up the custom object itself.
      CancelMeaobj();
    }
  }

  bool OnKeyDown(void* w, unsigned key, unsigned repeat, unsigned flags) override {
    CTool* t = Primitive();
    if (!t) return false;
    if (key == kVkDelete && !t->object) {
      CancelMeaobj();
      return false;
    }
    Shape* noted = t->object;
    const bool handled = t->OnKeyDown(w, key, repeat, flags);
    OnPrimitiveDone(noted, t, w);
    return handled;
  }

  void OnPrimitiveDone(Shape* noted, CTool* t, void* w) override {
    CLayerManager* m = Hub().active;
    // A primitive is over when its tool had an object before the event and has none after it.
    if (noted && !t->object && m && m->current) {
      CLayer& layer = *m->current;
      // The tool may have deleted the shape, so noted may not be dereferenced until the layer is
      // known to hold it. A deleted primitive abandons the whole object.
      if (layer.IndexOf(noted) < 0) {
        CancelMeaobj();
      } else {
        AddToCurrentGroup(layer, noted, typeKey);
        ++primitive;
        const MeasureType* type = Type();
        // With three kinds the indices 0 to 2 are drawn; after the third, primitive is 3 and the
        // group is closed. A type that has vanished also closes it.
        if (type && primitive < int(type->kinds.size())) {
          SetDrawingWindow(w);
        } else {
          ShapeGroup& g = layer.groups.back();
          g.closed = 1;
          m->view->Select(g.members.back(), true, false, true);
          m->Invalidate();
          m->MarkLabelsStale();
          NotifyLayerEvent(m, kEvCombinedCompleted);
          // The type stays chosen, so the next click starts another object of it.
          primitive = 0;
          SetDrawingWindow(nullptr);
        }
      }
    }
    // Undoes the switch made by Primitive, unless a cancel has gone back to selecting.
    if (CurrentDrawMode() != kDrawSelect && !typeKey.empty()) SetCurrentDrawMode(kDrawUserType);
  }

 private:
  template <class F>
  void Forward(void* w, F slot) {
    CTool* t = Primitive();
    if (!t) return;
    // Noted before the call because the tool may clear or delete its object during it.
    Shape* noted = t->object;
    slot(t);
    OnPrimitiveDone(noted, t, w);
  }
};

CMeaobjTool& Tool() {
  static CMeaobjTool t;
  return t;
}

}  // namespace

CTool* MeaobjToolInstance() { return &Tool(); }

bool ChooseMeasureObjectType(int position) {
  const auto& list = Defs().measureTypes;
  if (!list || position < 0 || position >= int(list->size())) return false;
  CMeaobjTool& t = Tool();
  t.typeKey = (*list)[size_t(position)].key;
  t.primitive = 0;
  SetCurrentDrawMode(kDrawUserType);
  ResetPolyToolClick();
  return true;
}

std::string CurrentMeasureObjectType() { return Tool().typeKey; }
int MeasureObjectPrimitiveIndex() { return Tool().primitive; }

void CancelMeaobj() {
  CMeaobjTool& t = Tool();
  CLayerManager* m = Hub().active;
  // Finished primitives go first, with their group; CancelAllTools then removes the one still
  // being drawn.
  if (m && m->current) DropOpenGroup(*m->current);
  CancelAllTools(m);
  SetDrawingWindow(nullptr);
  if (t.typeKey.empty()) return;
  if (CurrentDrawMode() == kDrawSelect) return;
  // Cancelling works in two steps: after at least one finished primitive it restarts the same
  // type, and with none finished it drops the type and returns to selecting.
  if (t.primitive != 0) {
    t.primitive = 0;
    SetCurrentDrawMode(kDrawUserType);
    return;
  }
  t.typeKey.clear();
  SetCurrentDrawMode(kDrawSelect);
}

void DrawModeChosen(int mode) {
  ResetPolyToolClick();
  // Choosing another mode forgets the type, while the custom mode itself keeps what
  // ChooseMeasureObjectType has set.
  if (mode == kDrawUserType) return;
  Tool().typeKey.clear();
  Tool().primitive = 0;
}

void RefindMeasureObjectType() {
  CMeaobjTool& t = Tool();
  // Meant for after a change of the definitions: a key that still resolves is kept, with its
  // progress.
  if (t.typeKey.empty() || Defs().FindMeasureType(t.typeKey)) return;
  t.typeKey.clear();
  t.primitive = 0;
  if (CurrentDrawMode() == kDrawUserType) SetCurrentDrawMode(kDrawSelect);
}

}  // namespace kmeasure

#include "measure/shapes/tools.h"

#include <array>

namespace kmeasure {
namespace {

struct ToolState {
  std::array<CTool, size_t(ToolSlot::Count)> builtins;
  std::array<CTool*, size_t(ToolSlot::Count)> tools{};
  int drawMode = 0;
  void* drawingWindow = nullptr;
  bool selectDragging = false;
};

ToolState& State() {
  static ToolState s;
  return s;
}

}  // namespace

void RegisterTool(ToolSlot slot, CTool* tool) {
  if (slot >= ToolSlot::Count) return;
  State().tools[size_t(slot)] = tool;
}

CTool* ToolAt(ToolSlot slot) {
  if (slot >= ToolSlot::Count) slot = ToolSlot::Base;
  ToolState& s = State();
  CTool* t = s.tools[size_t(slot)];
  return t ? t : &s.builtins[size_t(slot)];
}

ToolSlot ToolSlotForDrawMode(int m) {
  switch (m) {
    case 1: return ToolSlot::Select;
    case 2: return ToolSlot::Point;
    case 3: case 4: return ToolSlot::Angle;
    case 5: case 6: case 7: case 19: case 20: case 26: return ToolSlot::Rect;
    case 8: case 24: case 25: case 30: case 31: case 32: case 33: case 36: return ToolSlot::Poly;
    case 9: return ToolSlot::Text;
    case 10: case 11: case 18: case 23: case 34: case 37: return ToolSlot::Line2;
    case 12: case 13: case 14: case 15: case 16: case 17: case 21: case 22: case 35: return ToolSlot::Circle;
    case 27: return ToolSlot::Line3p;
    case 28: return ToolSlot::VLine3p;
    case 29: return ToolSlot::HLine3p;
    case 38: return ToolSlot::Meaobj;
    default: return ToolSlot::Base;
  }
}

int CurrentDrawMode() { return State().drawMode; }
void SetCurrentDrawMode(int mode) { State().drawMode = mode; }
void* DrawingWindow() { return State().drawingWindow; }
void SetDrawingWindow(void* window) { State().drawingWindow = window; }
void SetSelectToolDragging(bool dragging) { State().selectDragging = dragging; }
bool SelectToolDragging() { return State().selectDragging; }

CTool* GetCurrentTool() { return ToolAt(ToolSlotForDrawMode(CurrentDrawMode())); }

void ReleaseShapeFromTools(const Shape* shape) {
  if (!shape) return;
  for (int i = int(ToolSlot::Select); i < int(ToolSlot::Count); ++i) {
    CTool* t = ToolAt(ToolSlot(i));
    if (t->object == shape) {
      t->object = nullptr;
      SetDrawingWindow(nullptr);
    }
  }
}

bool IsShapeInProgress(const Shape* shape) {
  for (int i = 0; i < int(ToolSlot::Count); ++i)
    if (ToolAt(ToolSlot(i))->object == shape) return true;
  return false;
}

void CancelAllTools(ToolCancelHost* m) {
  if (!m || !m->HasCurrentLayer()) return;
  auto drop = [m](ToolSlot slot) {
    CTool* t = ToolAt(slot);
    if (t->object && m->CurrentLayerHolds(t->object)) {
      Shape* s = t->object;
      t->object = nullptr;
      m->DetachAndDelete(s);
    }
  };
  drop(ToolSlot::Select);
  ToolAt(ToolSlot::Select)->OnLButtonUp(m->ViewWindow(), kToolCancel, {0, 0});
  ToolAt(ToolSlot::Point)->object = nullptr;  // a placed point is complete
  for (ToolSlot s : {ToolSlot::Angle, ToolSlot::Rect, ToolSlot::Poly, ToolSlot::Text, ToolSlot::Line2,
                     ToolSlot::Circle, ToolSlot::Line3p, ToolSlot::HLine3p, ToolSlot::VLine3p, ToolSlot::Meaobj})
    drop(s);
  CTool* meaobj = ToolAt(ToolSlot::Meaobj);
  const int primitive = meaobj->PendingPrimitiveDrawMode();
  if (primitive >= 0) {
    SetCurrentDrawMode(primitive);
    CTool* tool = GetCurrentTool();
    Shape* object = tool->object;
    tool->OnLButtonUp(m->ViewWindow(), kToolCancel, {-1, -1});
    meaobj->OnPrimitiveDone(object, tool, m->ViewWindow());
  }
}

}  // namespace kmeasure

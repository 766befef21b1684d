/*
 * Keeps the table that maps a draw mode to a slot and a slot to a mouse tool, along with the state
 * the tools share: draw mode, drawing window and select-drag flag. The current tool is not stored
 * but derived from the draw mode on each call, so setting the mode is what switches tools. Shapes
 * call in on destruction so that no slot keeps a dead pointer, and cancelling walks the slots to
 * remove unfinished shapes.
 */
#include "measure/shapes/tools.h"

#include <array>

namespace kmeasure {
namespace {

struct ToolState {
  std::array<CTool, size_t(ToolSlot::Count)> builtins;
  // Borrowed pointers; a null entry makes ToolAt fall back to the built-in tool of that slot,
  // whose handlers do nothing.
  std::array<CTool*, size_t(ToolSlot::Count)> tools{};
  int drawMode = 0;
  void* drawingWindow = nullptr;
  bool selectDragging = false;
};

ToolState& State() {
  // Created at the first call, so tools can register whatever the order of static initialisation.
  static ToolState s;
  return s;
}

}  // namespace

void RegisterTool(ToolSlot slot, CTool* tool) {
  if (slot >= ToolSlot::Count) return;
  State().tools[size_t(slot)] = tool;
}

CTool* ToolAt(ToolSlot slot) {
  // Count is folded to Base, so the result is never null and callers use it unchecked.
  if (slot >= ToolSlot::Count) slot = ToolSlot::Base;
  ToolState& s = State();
  CTool* t = s.tools[size_t(slot)];
  return t ? t : &s.builtins[size_t(slot)];
}

ToolSlot ToolSlotForDrawMode(int m) {
  switch (m) {
    case kDrawSelect: return ToolSlot::Select;
    case kDrawPoint: return ToolSlot::Point;
    case kDrawAngle3:
    case kDrawAngle4: return ToolSlot::Angle;
    case kDrawLine:
    case kDrawRectangle2:
    case kDrawEllipse2:
    case kDrawVerticalLine:
    case kDrawHorizontalLine:
    case kDrawArrow: return ToolSlot::Rect;
    case kDrawPolygon:
    case kDrawFreehandCurve:
    case kDrawVertexCurve:
    case kDrawPolyline:
    case kDrawEllipse5:
    case kDrawEllipse3:
    case kDrawRectangle3:
    case kDrawPolygonHollowness: return ToolSlot::Poly;
    case kDrawText: return ToolSlot::Text;
    case kDrawParallel2:
    case kDrawVertical4:
    case kDrawVertical3:
    case kDrawParallel4:
    case kDrawProfileDegree:
    case kDrawFlatnessRatio: return ToolSlot::Line2;
    case kDrawArc:
    case kDrawCircleCentre:
    case kDrawCircle2:
    case kDrawCircle3:
    case kDrawAnnulus:
    case kDrawAnnulus3:
    case kDrawTwoCircles3:
    case kDrawTwoCirclesCentre:
    case kDrawCircleHollowness: return ToolSlot::Circle;
    case kDrawLine3p: return ToolSlot::Line3p;
    case kDrawVerticalLine3p: return ToolSlot::VLine3p;
    case kDrawHorizontalLine3p: return ToolSlot::HLine3p;
    case kDrawUserType: return ToolSlot::Meaobj;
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

// Expects a real shape: null would match an idle tool and give true.
bool IsShapeInProgress(const Shape* shape) {
  for (int i = 0; i < int(ToolSlot::Count); ++i)
    if (ToolAt(ToolSlot(i))->object == shape) return true;
  return false;
}

void CancelAllTools(ToolCancelHost* m) {
  if (!m || !m->HasCurrentLayer()) return;
  auto drop = [m](ToolSlot slot) {
    CTool* t = ToolAt(slot);
    // An object held by another layer is left with its tool. Otherwise the pointer is cleared
    // before the deletion, so the tool never refers to a freed shape.
    if (t->object && m->CurrentLayerHolds(t->object)) {
      Shape* s = t->object;
      t->object = nullptr;
      m->DetachAndDelete(s);
    }
  };
  drop(ToolSlot::Select);
  ToolAt(ToolSlot::Select)->OnLButtonUp(m->ViewWindow(), kToolCancel, {0, 0});
  ToolAt(ToolSlot::Point)->object = nullptr;  // a placed point is complete
  for (ToolSlot s : {ToolSlot::Angle, ToolSlot::Rect, ToolSlot::Poly, ToolSlot::Text, ToolSlot::Line2, ToolSlot::Circle,
                     ToolSlot::Line3p, ToolSlot::HLine3p, ToolSlot::VLine3p, ToolSlot::Meaobj})
    drop(s);
  CTool* meaobj = ToolAt(ToolSlot::Meaobj);
  const int primitive = meaobj->PendingPrimitiveDrawMode();
  // A custom object is under way. Its primitive's mode is set so that GetCurrentTool finds the
  // right tool for the cancel; OnPrimitiveDone then puts the custom mode back.
  if (primitive >= 0) {
    SetCurrentDrawMode(primitive);
    CTool* tool = GetCurrentTool();
    Shape* object = tool->object;
    tool->OnLButtonUp(m->ViewWindow(), kToolCancel, {-1, -1});
    meaobj->OnPrimitiveDone(object, tool, m->ViewWindow());
  }
}

}  // namespace kmeasure

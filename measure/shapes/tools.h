// The tie between the mouse tools and the objects: the tool of a draw mode, forgetting an object
// that is being destroyed, and abandoning what is being drawn. The tools themselves live in the
// layer module; each registers its one instance here under its slot.
#pragma once

#include "measure/shapes/shape.h"

namespace kmeasure {

class CTool {
 public:
  virtual ~CTool() = default;
  // Ends the current mouse action; flag 0x4000 marks a cancel.
  virtual void OnLButtonUp(void* /*viewWindow*/, unsigned /*flags*/, POINT /*p*/) {}
  Shape* object = nullptr;  // object in progress, null when none
};

enum class ToolSlot {
  Base, Select, Point, Angle, Rect, Poly, Text, Line2, Circle, Line3p, VLine3p, HLine3p, Meaobj, Count
};

inline constexpr unsigned kToolCancel = 0x4000;

// Registers a tool instance (null puts back the built-in placeholder of the slot).
void RegisterTool(ToolSlot slot, CTool* tool);
CTool* ToolAt(ToolSlot slot);
ToolSlot ToolSlotForDrawMode(int drawMode);

int CurrentDrawMode();
void SetCurrentDrawMode(int mode);
void* DrawingWindow();
void SetDrawingWindow(void* window);

// Whether the select tool is dragging the selection (drag flag set, state 2, 3 or 4); written by
// the select tool, read by the label test.
void SetSelectToolDragging(bool dragging);
bool SelectToolDragging();

CTool* GetCurrentTool();
void ReleaseShapeFromTools(const Shape* shape);
bool IsShapeInProgress(const Shape* shape);

}  // namespace kmeasure

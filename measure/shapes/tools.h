// The tie between the mouse tools and the objects: the tool of a draw mode, forgetting an object
// that is being destroyed, and abandoning what is being drawn. The tools themselves live in the
// layer module; each registers its one instance here under its slot.
#pragma once

#include "measure/shapes/shape.h"

namespace kmeasure {

class CTool {
 public:
  virtual ~CTool() = default;
  // The view's mouse and keys in client coordinates of the view window; flags are the key and
  // button flags of the move (0x1000 marks a move repeated by a Shift or Ctrl key).
  virtual void OnLButtonDown(void* /*viewWindow*/, unsigned /*flags*/, POINT /*p*/) {}
  virtual void OnMouseMove(void* /*viewWindow*/, unsigned /*flags*/, POINT /*p*/) {}
  virtual void OnRButtonDown(void* /*viewWindow*/, unsigned /*flags*/, POINT /*p*/) {}
  virtual void OnRButtonUp(void* /*viewWindow*/, unsigned /*flags*/, POINT /*p*/) {}
  // True when the tool used the key; key is a virtual-key code (kVk...), repeat the key's count.
  virtual bool OnKeyDown(void* /*viewWindow*/, unsigned /*key*/, unsigned /*repeat*/, unsigned /*flags*/) {
    return false;
  }
  // Feedback the tool draws over the layers while the view paints (the select tool's band).
  virtual void DrawTrackerGdi(void* /*viewWindow*/, gfx::Canvas& /*dc*/) {}
  // Ends the current mouse action; flag 0x4000 marks a cancel.
  virtual void OnLButtonUp(void* /*viewWindow*/, unsigned /*flags*/, POINT /*p*/) {}
  // The combined-object tool: the draw mode of the primitive being drawn (-1 when none), and
  // closing the combined object once a primitive is done.
  virtual int PendingPrimitiveDrawMode() const { return -1; }
  virtual void OnPrimitiveDone(Shape* /*object*/, CTool* /*primitiveTool*/, void* /*viewWindow*/) {}
  Shape* object = nullptr;  // object in progress, null when none
};

// What cancelling needs of a view's layer manager.
class ToolCancelHost {
 public:
  virtual ~ToolCancelHost() = default;
  virtual bool HasCurrentLayer() const = 0;
  virtual bool CurrentLayerHolds(const Shape* shape) const = 0;
  // Takes the object out of the current layer (selection, list, combined objects) and deletes it.
  virtual void DetachAndDelete(Shape* shape) = 0;
  virtual void* ViewWindow() const = 0;
};

enum class ToolSlot {
  Base,
  Select,
  Point,
  Angle,
  Rect,
  Poly,
  Text,
  Line2,
  Circle,
  Line3p,
  VLine3p,
  HLine3p,
  Meaobj,
  Count
};

inline constexpr unsigned kToolCancel = 0x4000;

// The virtual-key codes the view hands to the tools.
inline constexpr unsigned kVkDelete = 46, kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40, kVkA = 65;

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
// Abandons what the tools are drawing in the manager's current layer (null: nothing happens).
void CancelAllTools(ToolCancelHost* manager);

}  // namespace kmeasure

// The mouse tools: one process-wide object per tool, chosen by the current draw mode. They turn
// the view's clicks, moves and keys (client coordinates) into new and edited objects of the
// current layer. The view window is reached only through ToolWindowService, so the tools run
// headless in tests.
#pragma once

#include <string>

#include "measure/layers/layers.h"
#include "measure/shapes/tools.h"

namespace kmeasure {

// What the tools need of the view window they work in.
class ToolWindowService {
 public:
  virtual ~ToolWindowService() = default;
  virtual RECT ClientRect(void* window) const = 0;
  virtual void SetCursor(void* window, Cursor cursor) = 0;
  virtual void SetCapture(void* window, bool capture) = 0;
  // Repaints a part of the client area (client coordinates, right and bottom excluded).
  virtual void RepaintRect(void* window, const RECT& client) = 0;
  virtual void Beep() = 0;
};
// Null puts back the headless service (a huge client area, nothing shown).
void SetToolWindowService(ToolWindowService* service);
ToolWindowService& ToolWindows();

// Registers the tool objects of every draw mode (once; later calls do nothing).
void InstallMouseTools();

// Whether a client point lies on the image of the window's manager (edges included); sets the
// arrow cursor when it does not.
bool IsPointInImage(POINT client, void* window);
// Marks an object complete, drops its cached values and raises event 24.
void FinishShape(Shape* shape, bool redraw);

// The select tool's drag, as the view and tests see it.
enum class SelectDrag { None = 0, Band = 1, Move = 2, Handle = 3, Part = 4, Label = 5 };
SelectDrag CurrentSelectDrag();
// Video windows repaint all the time: their band is drawn while the view paints.
void SetVideoBand(bool on);

// The client point of the polygon tool's last accepted click, reset when a draw mode is chosen.
void ResetPolyToolClick();
// The second press of a double click, for the tool of the current draw mode: true when the tool
// gives it a meaning of its own (the polygon tool ends an open or closed figure with it, as with a
// right click); false leaves it a press.
bool ToolDoubleClick(void* window, unsigned flags, POINT client);
// A draw mode was chosen from the menu: the polygon tool forgets its last click and any mode but
// the custom-object tool's ends the custom-object drawing.
void DrawModeChosen(int mode);

// The custom-object tool: the measurement type being drawn (empty when idle) and its choice by
// list position (command 32000 + position). False for a position past the list.
bool ChooseMeasureObjectType(int position);
std::string CurrentMeasureObjectType();
int MeasureObjectPrimitiveIndex();
// Drops the open combined object and what the primitive tools hold; see the tool for the rules.
void CancelMeaobj();
// After the measurement types were replaced: finds the chosen type again by key, or goes back to
// the select tool when it is gone.
void RefindMeasureObjectType();

}  // namespace kmeasure

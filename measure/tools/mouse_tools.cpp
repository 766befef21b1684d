/*
 * Turns mouse and key events of a view window into shapes being drawn, selected and moved. A
 * creating tool converts the click to image coordinates, puts a new shape into the current layer
 * at once and keeps it in its object pointer; moves then drag its loose point until a click
 * completes it or a right click drops it. Selecting follows another path: the press decides what
 * is dragged, and moves and the release act on that shared drag state. InstallMouseTools must run
 * before events arrive, because until then the slots hold tools that do nothing.
 */
#include "measure/tools/mouse_tools.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "measure/shapes/angle.h"
#include "measure/shapes/circle.h"
#include "measure/shapes/line2.h"
#include "measure/shapes/point.h"
#include "measure/shapes/poly.h"
#include "measure/shapes/rect.h"
#include "measure/shapes/text.h"

namespace kmeasure {
namespace {

class HeadlessWindows final : public ToolWindowService {
 public:
  // Large enough to let InClient accept ordinary points, though negative coordinates are still
  // refused.
  RECT ClientRect(void*) const override { return {0, 0, INT_MAX / 2, INT_MAX / 2}; }
  void SetCursor(void*, Cursor) override {}
  void SetCapture(void*, bool) override {}
  void RepaintRect(void*, const RECT&) override {}
  void Beep() override {}
};

ToolWindowService*& WindowsSlot() {
  // The service is borrowed, so it must live for as long as it is set.
  static ToolWindowService* s = nullptr;
  return s;
}

bool InClient(void* w, POINT p) {
  const RECT r = ToolWindows().ClientRect(w);
  // Right and bottom are exclusive: in a window 100 wide, x = 99 is inside and x = 100 is not.
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The manager and current layer a tool works on.
struct Ctx {
  CLayerManager* m = nullptr;
  CLayer* layer = nullptr;
};

bool Context(void* w, Ctx& c) {
  c.m = FindLayerManager(w);
  if (!c.m || !c.m->current) return false;
  c.layer = c.m->current;
  return true;
}

POINT ToImage(const CLayerManager& m, POINT p) {
  const int n = m.view->zoomNumerator, d = m.view->zoomDenominator;
  // A zoom with a zero part would make the division meaningless, so the point passes unchanged.
  if (n == 0 || d == 0) return p;
  // Undoes scroll and zoom: client x 120 with scroll 20 at zoom 2/1 gives 100 * 1 / 2 = 50. MulDiv
  // rounds to the nearest value, and when zoomed in several client points share one image pixel.
  return {MulDiv(p.x - m.view->scroll.x, d, n), MulDiv(p.y - m.view->scroll.y, d, n)};
}

// The common start of a creating tool's click: refused outside the client area, refused with a
// beep outside the image.
bool AcceptClick(void* w, POINT client, Ctx& c, POINT& image) {
  // The context comes first because the later steps need the manager. On failure the image point
  // is left unset.
  if (!Context(w, c) || !InClient(w, client)) return false;
  if (!IsPointInImage(client, w)) {
    ToolWindows().Beep();
    return false;
  }
  image = ToImage(*c.m, client);
  return true;
}

void SetDrawingCursor(void* w, const Ctx& c) { ToolWindows().SetCursor(w, DrawingCursor(c.layer->Settings().cursor)); }

// A new object at the click: added to the current layer and selected alone.
void StartObject(CTool& tool, void* w, Ctx& c, Shape* s) {
  SetDrawingWindow(w);
  tool.object = s;
  c.m->AddShape(s);
  // Skipped when AddShape has already left the shape selected.
  if (!s->IsSelected()) c.m->view->Select(s, true, false, false);
}

void CompleteObject(CTool& tool) {
  Shape* s = tool.object;
  // Cleared before FinishShape sends its event, so a receiver no longer finds the shape in
  // progress. The shape itself stays in its layer.
  tool.object = nullptr;
  SetDrawingWindow(nullptr);
  FinishShape(s, true);
}

// Deletes an object in progress from whatever layer holds it.
void DropObject(CTool& tool) {
  Shape* s = tool.object;
  // Cleared before the deletion, so the tool holds no pointer to a freed shape.
  tool.object = nullptr;
  SetDrawingWindow(nullptr);
  if (s && s->layer) static_cast<CLayer*>(s->layer)->DeleteShape(s);
}

// ---- the base behaviour of right clicks and keys ---------------------------------------------------

class CToolBase : public CTool {
 public:
  void OnRButtonDown(void* w, unsigned, POINT) override {
    Ctx c;
    if (!Context(w, c)) return;
    // The first right click only drops the unfinished shape and keeps the mode; the next one, with
    // nothing in progress, clears the selection and returns to selecting.
    if (object) return DropObject(*this);
    c.m->ClearSelection();
    SetCurrentDrawMode(kDrawSelect);
  }

  bool OnKeyDown(void* w, unsigned key, unsigned repeat, unsigned flags) override {
    Ctx c;
    if (!Context(w, c)) return false;
    // A held key moves by its repeat count in image pixels, and a count of 0 still moves by one.
    const LONG n = LONG(std::max(1u, repeat));
    switch (key) {
      case kVkDelete: c.layer->RemoveSelected(false, object == nullptr); return true;
      case kVkA:
        // Ctrl+A selects everything but still reports the key as unused.
        if (flags & kKeyControl) c.layer->SelectAll();
        return false;
      case kVkLeft: return NudgeByKey(c, {-n, 0});
      case kVkUp: return NudgeByKey(c, {0, -n});
      case kVkRight: return NudgeByKey(c, {n, 0});
      case kVkDown: return NudgeByKey(c, {0, n});
      default: return false;
    }
  }

 protected:
  // A key press is a whole edit, as a drag is at its release: the moved objects' cached values go.
  static bool NudgeByKey(Ctx& c, POINT delta) {
    if (!c.m->Nudge(delta, kFullRefresh)) return false;
    c.m->view->RefreshAfterEdit();
    return true;
  }

  // The shared drag move: the floating point of the object in progress follows the mouse.
  void DragMove(void* w, unsigned flags, POINT client) {
    Ctx c;
    // Points outside the window or image are ignored, so the loose point stays at its last valid
    // place.
    if (!Context(w, c) || !InClient(w, client) || !IsPointInImage(client, w)) return;
    SetDrawingCursor(w, c);
    if (object) object->DragNewPoint(ToImage(*c.m, client), flags);
  }
};

// ---- objects completed click by click: angles, two-line kinds, circles, lines by three points --------

struct ModeMake {
  int mode;
  // A plain function pointer, which lambdas without captures convert to, so the table below can be
  // constexpr.
  Shape* (*make)(POINT at, const MeasureSettings& s);
};

// The number given to Line2 or Circle is the shape's own subtype and does not follow the order of
// the rows: the arc is 3 and the circle by its centre is 0.
constexpr ModeMake kClickModes[] = {
    {kDrawAngle3, [](POINT p, const MeasureSettings& s) -> Shape* { return new Angle(false, p, s); }},
    {kDrawAngle4, [](POINT p, const MeasureSettings& s) -> Shape* { return new Angle(true, p, s); }},
    {kDrawParallel2, [](POINT p, const MeasureSettings& s) -> Shape* { return new Line2(0, p, s); }},
    {kDrawVertical4, [](POINT p, const MeasureSettings& s) -> Shape* { return new Line2(1, p, s); }},
    {kDrawVertical3, [](POINT p, const MeasureSettings& s) -> Shape* { return new Line2(2, p, s); }},
    {kDrawParallel4, [](POINT p, const MeasureSettings& s) -> Shape* { return new Line2(3, p, s); }},
    {kDrawProfileDegree, [](POINT p, const MeasureSettings& s) -> Shape* { return new Line2(4, p, s); }},
    {kDrawFlatnessRatio, [](POINT p, const MeasureSettings& s) -> Shape* { return new Line2(5, p, s); }},
    {kDrawArc, [](POINT p, const MeasureSettings& s) -> Shape* { return new Circle(3, p, s); }},
    {kDrawCircleCentre, [](POINT p, const MeasureSettings& s) -> Shape* { return new Circle(0, p, s); }},
    {kDrawCircle2, [](POINT p, const MeasureSettings& s) -> Shape* { return new Circle(1, p, s); }},
    {kDrawCircle3, [](POINT p, const MeasureSettings& s) -> Shape* { return new Circle(2, p, s); }},
    {kDrawAnnulus, [](POINT p, const MeasureSettings& s) -> Shape* { return new Circle(4, p, s); }},
    {kDrawAnnulus3, [](POINT p, const MeasureSettings& s) -> Shape* { return new Circle(8, p, s); }},
    {kDrawTwoCircles3, [](POINT p, const MeasureSettings& s) -> Shape* { return new Circle(6, p, s); }},
    {kDrawTwoCirclesCentre, [](POINT p, const MeasureSettings& s) -> Shape* { return new Circle(5, p, s); }},
    {kDrawCircleHollowness, [](POINT p, const MeasureSettings& s) -> Shape* { return new Circle(7, p, s); }},
    {kDrawLine3p,
     [](POINT p, const MeasureSettings& s) -> Shape* {
       return new Rect(Rect::kLine3p, {p.x, p.y, p.x, p.y}, s);
     }},
    {kDrawVerticalLine3p,
     [](POINT p, const MeasureSettings& s) -> Shape* {
       return new Rect(Rect::kVLine3p, {p.x, p.y, p.x, p.y}, s);
     }},
    {kDrawHorizontalLine3p,
     [](POINT p, const MeasureSettings& s) -> Shape* {
       return new Rect(Rect::kHLine3p, {p.x, p.y, p.x, p.y}, s);
     }},
};

class CClickTool final : public CToolBase {
 public:
  // One class serves six slots; the slot tells an instance which draw modes it may create for.
  explicit CClickTool(ToolSlot slot) : slot_(slot) {}

  void OnLButtonDown(void* w, unsigned flags, POINT client) override {
    Ctx c;
    POINT p;
    if (!AcceptClick(w, client, c, p)) return;
    if (!object) {
      const int mode = CurrentDrawMode();
      // Without this test an instance could start a shape that belongs to another slot, since the
      // table covers the modes of all six.
      if (ToolSlotForDrawMode(mode) != slot_) return;
      for (const ModeMake& k : kClickModes)
        if (k.mode == mode) return StartObject(*this, w, c, k.make(p, c.layer->Settings()));
      return;
    }
    // AddPoint answers false when the shape needs no further point, and that ends the drawing.
    if (!object->AddPoint(p, flags)) CompleteObject(*this);
  }
  void OnMouseMove(void* w, unsigned flags, POINT client) override { DragMove(w, flags, client); }

 private:
  ToolSlot slot_;
};

// ---- points ---------------------------------------------------------------------------------------

class CPointTool final : public CToolBase {
 public:
  bool keepForCustom = false;  // the custom-object tool takes the point from here

  void OnLButtonDown(void* w, unsigned, POINT client) override {
    Ctx c;
    POINT p;
    if (!AcceptClick(w, client, c, p)) return;
    auto* s = new Point(p, c.layer->Settings());
    StartObject(*this, w, c, s);
    // A point is finished by its first click, so the drawing window StartObject set is given up
    // again at once.
    SetDrawingWindow(nullptr);
    FinishShape(s, true);
    // When kept, the pointer is read and cleared by the custom-object tool straight after this
    // call.
    if (!keepForCustom) object = nullptr;
  }
  void OnMouseMove(void* w, unsigned, POINT client) override {
    Ctx c;
    if (Context(w, c) && InClient(w, client) && IsPointInImage(client, w)) SetDrawingCursor(w, c);
  }
};

// ---- two-corner objects: rectangle, ellipse in a box, lines, arrow ----------------------------------

int RectSubOf(int mode) {
  switch (mode) {
    case kDrawLine: return Rect::kLine;
    case kDrawRectangle2: return Rect::kRectangle;
    case kDrawEllipse2: return Rect::kEllipse;
    case kDrawVerticalLine: return Rect::kVLine;
    case kDrawHorizontalLine: return Rect::kHLine;
    case kDrawArrow: return Rect::kArrow;
    default: return -1;
  }
}

class CRectTool final : public CToolBase {
 public:
  void OnLButtonDown(void* w, unsigned, POINT client) override {
    const int sub = RectSubOf(CurrentDrawMode());
    // Tested ahead of AcceptClick, so a mode this tool does not draw causes no beep.
    if (sub < 0) return;
    Ctx c;
    POINT p;
    if (!AcceptClick(w, client, c, p)) return;
    if (!object)
      return StartObject(*this, w, c, new Rect(std::uint32_t(sub), {p.x, p.y, p.x, p.y}, c.layer->Settings()));
    CompleteObject(*this);  // the second corner stays where the last move put it
  }
  void OnMouseMove(void* w, unsigned flags, POINT client) override { DragMove(w, flags, client); }
};

// ---- text boxes -------------------------------------------------------------------------------------

class CTextTool final : public CToolBase {
 public:
  void OnLButtonDown(void* w, unsigned flags, POINT client) override {
    Ctx c;
    POINT p;
    if (!AcceptClick(w, client, c, p)) return;
    if (!object) return StartObject(*this, w, c, new Text(p, c.layer->Settings()));
    auto* t = static_cast<Text*>(object);
    // Unlike the rectangle tool, this one takes the second corner from the click itself.
    t->DragNewPoint(p, flags);
    // Done before the dialog opens, so the tool no longer holds the box while the user types. The
    // local pointer stays usable until the deletion below.
    CompleteObject(*this);
    // A box left without text is no object.
    if (!t->EditDialog() || t->text.empty()) c.layer->DeleteShape(t);
  }
  void OnMouseMove(void* w, unsigned flags, POINT client) override { DragMove(w, flags, client); }
};

// ---- point lists --------------------------------------------------------------------------------------

struct PolyKind {
  int mode;
  std::int32_t kind;
  std::uint32_t options;
};
// The ellipse kind appears twice; the option separates the three-point form from the five-point
// one.
constexpr PolyKind kPolyModes[] = {
    {kDrawPolygon, Poly::kPolygon, 0},   {kDrawFreehandCurve, Poly::kFreehand, 0},
    {kDrawVertexCurve, Poly::kCurve, 0}, {kDrawPolyline, Poly::kPolyline, 0},
    {kDrawEllipse5, Poly::kEllipse, 0},  {kDrawEllipse3, Poly::kEllipse, Poly::kEllipse3Points},
    {kDrawRectangle3, Poly::kRect3, 0},  {kDrawPolygonHollowness, Poly::kHollowness, 0},
};

// Lies outside a client area that starts at 0,0, so an accepted click can't equal it.
constexpr POINT kNoClick{-1, -1};

// The last point in the list is a loose one that follows the mouse. A click fixes it and appends a
// new loose point, so finishing a figure means removing the loose point first.
class CPolyTool final : public CToolBase {
 public:
  bool buttonDown = false;
  POINT lastClick = kNoClick;
  POINT lastVertex = kNoClick;  // image point of the last accepted click

  void OnLButtonDown(void* w, unsigned flags, POINT client) override {
    Ctx c;
    POINT p;
    if (!AcceptClick(w, client, c, p)) return;
    buttonDown = true;
    if (!object) {
      const PolyKind* k = KindOf(CurrentDrawMode());
      if (!k) return;
      lastClick = client, lastVertex = p;
      auto* s = new Poly({p.x, p.y, p.x, p.y}, k->kind, k->options, c.layer->Settings());
      StartObject(*this, w, c, s);
      s->AddPoint(p, flags);
      // The first click needs two points, the fixed vertex and the loose one. A freehand curve has
      // no loose point here and grows as the mouse moves.
      if (k->kind != Poly::kFreehand) s->AddPoint(p, flags);  // the floating point
      return;
    }
    // The second press of a double click usually lands on the same pixel and must not add a
    // vertex.
    if (client == lastClick) return;
    auto* s = static_cast<Poly*>(object);
    if (s->storedType == Poly::kFreehand) {
      // The forced update is for a single click; moves with the button held add their points
      // without it. The click is remembered only if the point was taken.
      if (s->AddPoint(p, flags | kForceUpdate)) lastClick = client;
      return;
    }
    // Zoomed in, two client points can be one image pixel: a vertex on the last one would only
    // make an edge of length 0.
    if (p == lastVertex) return;
    s->DragNewPoint(p, flags);
    // Tested after the loose point is fixed and before another is added. A five-point ellipse has
    // two points after the first click and five after the fourth, so the fifth click fixes the
    // last and completes it.
    if (Complete(*s)) return CompleteObject(*this);
    // Read before AddPoint, which changes the count. The first click of the inner polygon needs a
    // fixed and a loose point, just as the outer one did.
    const bool innerStarts = s->storedType == Poly::kHollowness && s->drawingInner && s->InnerCount() == 0;
    s->AddPoint(p, flags);
    lastClick = client, lastVertex = p;
    if (innerStarts) s->AddPoint(p, flags);
  }

  // The first press of the double click placed its point; the second never places one: it ends
  // an open or closed figure as a right click does, and does nothing more for the kinds that their
  // point count completes (nor starts a new figure after one completed).
  void OnLButtonDblClk(void* w, unsigned flags, POINT client) {
    auto* s = static_cast<Poly*>(object);
    // For these kinds the figure stays in progress, waiting for its remaining points.
    if (!s || s->storedType == Poly::kEllipse || s->storedType == Poly::kRect3) return;
    OnRButtonDown(w, flags, client);
  }

  void OnMouseMove(void* w, unsigned flags, POINT client) override {
    Ctx c;
    if (!Context(w, c) || !InClient(w, client) || !IsPointInImage(client, w)) return;
    SetDrawingCursor(w, c);
    if (!object || client == lastClick) return;
    auto* s = static_cast<Poly*>(object);
    const POINT p = ToImage(*c.m, client);
    // With the button held, a freehand curve collects points along the path; otherwise the move
    // only drags the last point.
    if (s->storedType == Poly::kFreehand && buttonDown) {
      if (s->AddPoint(p, flags)) lastClick = client;
    } else {
      s->DragNewPoint(p, flags);
    }
  }

  void OnLButtonUp(void* w, unsigned flags, POINT client) override {
    // A cancel carries no real mouse position, so it must not add a point.
    if (flags & kToolCancel) return;
    buttonDown = false;
    Ctx c;
    if (!Context(w, c)) return;
    if (!IsPointInImage(client, w)) return ToolWindows().Beep();
    auto* s = static_cast<Poly*>(object);
    // Adds the release position as the curve's end, unless the last accepted point was taken at
    // that same pixel.
    if (s && s->storedType == Poly::kFreehand && client != lastClick &&
        s->AddPoint(ToImage(*c.m, client), flags | kForceUpdate))
      lastClick = client;
  }

  void OnRButtonDown(void* w, unsigned flags, POINT client) override {
    Ctx c;
    if (!Context(w, c)) return;
    if (!object) {
      // A click on a vertex is used up here; elsewhere it takes the usual way back to selecting.
      if (DeleteVertexAt(c, ToImage(*c.m, client))) return;
      return CToolBase::OnRButtonDown(w, flags, client);
    }
    auto* s = static_cast<Poly*>(object);
    // The floating point goes once; what is left decides.
    const bool wasInner = s->drawingInner != 0;
    // Removing the point can change drawingInner, which is why wasInner is read before it.
    const bool dropped = s->RemoveLastPoint();
    switch (s->storedType) {
      case Poly::kHollowness:
        // Inner: finished, or a short inner polygon is discarded and drawing goes on. Outer:
        // closed (the inner one begins), or too short and deleted.
        if (wasInner ? dropped : false) CompleteObject(*this);
        else if (!wasInner && !dropped) DropObject(*this);
        break;
      case Poly::kEllipse:
      case Poly::kRect3:
        // These kinds are completed by their point count, so a right click steps back instead: the
        // previous vertex becomes the loose point and jumps to the mouse.
        if (dropped) s->DragNewPoint(ToImage(*c.m, client), flags);
        else DropObject(*this);
        break;
      default:
        // Other figures end here if enough points remain without the loose one, and are deleted if
        // not.
        if (dropped) CompleteObject(*this);
        else DropObject(*this);
        break;
    }
  }

  bool OnKeyDown(void* w, unsigned key, unsigned repeat, unsigned flags) override {
    if (key == kVkDelete) {
      // Takes Delete over from the base class: with this tool the key abandons the drawing and
      // does not remove the selection.
      CancelAllTools(FindLayerManager(w));
      return true;
    }
    return CToolBase::OnKeyDown(w, key, repeat, flags);
  }

 private:
  static const PolyKind* KindOf(int mode) {
    for (const PolyKind& k : kPolyModes)
      if (k.mode == mode) return &k;
    return nullptr;
  }
  static bool Complete(const Poly& s) {
    if (s.storedType == Poly::kEllipse) return s.PointCount() >= ((s.options & Poly::kEllipse3Points) ? 3 : 5);
    if (s.storedType == Poly::kRect3) return s.PointCount() >= 3;
    return false;
  }
  // A right click on a vertex of the only selected polygon removes that vertex.
  static bool DeleteVertexAt(Ctx& c, POINT p) {
    const auto& sel = c.m->view->selection;
    if (sel.size() != 1) return false;
    auto* s = dynamic_cast<Poly*>(sel.front());
    if (!s || (s->storedType != Poly::kPolygon && s->storedType != Poly::kHollowness)) return false;
    const int h = s->HandleAtPoint(p, true);
    if (h <= 0) return false;
    // Handles count from 1 through the outer vertices and then the inner ones. With five outer
    // vertices, handle 3 is outer index 2 and handle 7 is inner index 7 - 5 - 1 = 1.
    const bool inner = h > s->PointCount();
    const int index = inner ? h - s->PointCount() - 1 : h - 1;
    // True although nothing was removed, so the click does not go on to clear the selection and
    // leave the tool.
    if ((inner ? s->InnerCount() : s->PointCount()) <= 3) return true;  // keeps its three vertices
    s->RemoveVertex(index, inner);
    return true;
  }
};

// ---- the select tool -----------------------------------------------------------------------------------

struct SelectState {
  SelectDrag kind = SelectDrag::None;
  bool tracking = false;
  unsigned flags = 0;
  // Both are client coordinates, while lastImage is in image pixels. In a label drag corner holds
  // the position the label was last moved to.
  POINT anchor{}, corner{};
  POINT lastImage{};
  int handle = 0;
  int label = 0;
  bool bandDrawn = false;
  bool videoBand = false;
  void* window = nullptr;
};
SelectState& Drag() {
  // One drag state serves all windows; the window member records where the drag began.
  static SelectState s;
  return s;
}

RECT Normalised(POINT a, POINT b) {
  // A band may be pulled in any direction from its anchor.
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}
// Right and bottom get one more because a RECT excludes them: {10,10,20,20} inflated by 1 becomes
// {9,9,22,22}.
RECT Inflated(RECT r, int by) { return {r.left - by, r.top - by, r.right + by + 1, r.bottom + by + 1}; }

class CSelectTool final : public CToolBase {
 public:
  void OnLButtonDown(void* w, unsigned flags, POINT client) override {
    Ctx c;
    if (!Context(w, c) || !InClient(w, client)) return;
    SelectState& d = Drag();
    const POINT p = ToImage(*c.m, client);
    CLayerView& v = *c.m->view;
    d.kind = SelectDrag::None;
    d.handle = 0;
    // Handles of a lone selected shape win over whatever lies beneath them; then come objects,
    // then labels, and an empty spot starts a band.
    if (v.selection.size() == 1) {
      if (const int h = v.selection.front()->HandleAtPoint(p, true); h > 0) {
        d.handle = h;
        d.kind = SelectDrag::Handle;
        v.selection.front()->SaveDragState(h, flags);
      }
    }
    if (d.kind == SelectDrag::None) {
      int label = 0;
      if (Shape* hit = c.m->HitTestObjects(p)) {
        // If no part can be grabbed the result is negative and the press becomes an ordinary move.
        if ((flags & kKeyControl) && c.m->SelectForPartDrag(hit, p) >= 0) {
          d.kind = SelectDrag::Part;
        } else {
          d.kind = SelectDrag::Move;
          // A shape already in the selection leaves it alone, so several selected shapes can be
          // dragged together.
          if (!v.Contains(hit)) v.Select(hit, true, (flags & kKeyShift) != 0, true);
        }
      } else if (Shape* owner = c.m->HitTestLabels(client, &label)) {
        d.label = label;
        d.kind = SelectDrag::Label;
        if (!v.Contains(owner)) v.Select(owner, true, false, false);
      } else {
        d.kind = SelectDrag::Band;
        if (!(flags & kKeyShift)) c.m->ClearSelection();
      }
    }
    d.lastImage = p;
    d.anchor = d.corner = client;
    d.tracking = true;
    d.flags = flags;
    d.window = w;
    // Band and label drags are left out, since they do not change a shape's geometry.
    SetSelectToolDragging(d.kind == SelectDrag::Move || d.kind == SelectDrag::Handle || d.kind == SelectDrag::Part);
    // Capture brings the release here even when the button is let go outside the window.
    ToolWindows().SetCapture(w, true);
  }

  void OnMouseMove(void* w, unsigned, POINT client) override {
    Ctx c;
    if (!Context(w, c) || !InClient(w, client)) return;
    SelectState& d = Drag();
    const POINT p = ToImage(*c.m, client);
    CLayerView& v = *c.m->view;
    if (!d.tracking) return Hover(w, c, client, p);
    const POINT delta{p.x - d.lastImage.x, p.y - d.lastImage.y};
    switch (d.kind) {
      case SelectDrag::Band: {
        const RECT before = Normalised(d.anchor, d.corner);
        d.corner = client;
        d.bandDrawn = true;
        const RECT after = Normalised(d.anchor, d.corner);
        // Covers the old band as well as the new one, so the old outline is erased when the band
        // shrinks.
        const RECT both{std::min(before.left, after.left), std::min(before.top, after.top),
                        std::max(before.right, after.right), std::max(before.bottom, after.bottom)};
        ToolWindows().RepaintRect(w, Inflated(both, 1));
        break;
      }
      case SelectDrag::Move:
        // The flags are those of the press, so a key changed during the drag has no effect on it.
        c.m->Nudge(delta, d.flags);
        ToolWindows().SetCursor(w, Cursor::Res194);
        break;
      case SelectDrag::Handle:
        // Loops over a copy, so a selection changed during MoveHandle can't upset the loop.
        for (Shape* s : std::vector<Shape*>(v.selection)) s->MoveHandle(d.handle, p, d.flags);
        if (!v.selection.empty()) ToolWindows().SetCursor(w, v.selection.back()->GetHandleCursor(d.handle));
        break;
      case SelectDrag::Part:
        if (!v.selection.empty()) v.selection.front()->MovePart(delta, v.grabbedPart, d.flags);
        ToolWindows().SetCursor(w, Cursor::Res194);
        break;
      case SelectDrag::Label:
        // Corner advances only when the label moves, so small steps add up. At zoom 4/1 without
        // scroll, going from client x 100 to 101 stays on image pixel 25 and does nothing; 102
        // rounds to 26 and moves the label by 2.
        if ((delta.x != 0 || delta.y != 0) && v.selection.size() == 1) {
          // The label moves in screen pixels, as it is drawn.
          const POINT screen{client.x - d.corner.x, client.y - d.corner.y};
          v.selection.front()->MoveLabel(screen, d.label != 0);
          d.corner = client;
        }
        ToolWindows().SetCursor(w, Cursor::Res536);
        break;
      case SelectDrag::None: break;
    }
    d.lastImage = p;
  }

  void OnLButtonUp(void* w, unsigned flags, POINT client) override {
    SelectState& d = Drag();
    // CancelAllTools sends a release whether or not a drag is running, and this makes the idle
    // case harmless.
    if (!d.tracking) return;
    Ctx c;
    const bool have = Context(w, c);
    if (d.kind == SelectDrag::Band) {
      d.bandDrawn = false;
      // A cancel passes 0,0, so the last real corner is kept and the repaint below covers the band
      // that was drawn.
      if (!(flags & kToolCancel)) d.corner = client;
      const RECT band = Normalised(d.anchor, d.corner);
      ToolWindows().RepaintRect(w, Inflated(band, 1));
      // A band without width or height selects nothing, so a plain click on an empty spot leaves
      // just the effect of the press.
      if (have && !(flags & kToolCancel) && band.right > band.left && band.bottom > band.top)
        c.layer->SelectInRect(band);
    } else if (have) {
      // The shapes were changed while the mouse moved, so a cancel also ends up here and puts
      // nothing back.
      c.m->Invalidate();
      if (d.kind == SelectDrag::Move || d.kind == SelectDrag::Handle || d.kind == SelectDrag::Part || d.handle)
        c.m->view->RefreshAfterEdit();
    }
    d.tracking = false;
    d.kind = SelectDrag::None;
    d.handle = 0;
    SetSelectToolDragging(false);
    // Released for the window that took the capture, which a cancel sent through another view may
    // not name.
    ToolWindows().SetCapture(d.window ? d.window : w, false);
    d.window = nullptr;
  }

  void DrawTrackerGdi(void* w, gfx::Canvas& dc) override {
    const SelectState& d = Drag();
    // Other views can paint during the drag, but the band belongs to the window it started in.
    if (!d.bandDrawn || d.kind != SelectDrag::Band || d.window != w) return;
    const RECT r = Normalised(d.anchor, d.corner);
    if (r.right <= r.left || r.bottom <= r.top) return;
    // The half-pixel inset puts a one-pixel line on pixel centres.
    dc.DrawRect({float(r.left) + 0.5f, float(r.top) + 0.5f, float(r.right) - 0.5f, float(r.bottom) - 0.5f},
                gfx::Pen::Cosmetic(RGB(255, 255, 255), PS_DOT), gfx::Brush::Null());
  }

 private:
  static void Hover(void* w, Ctx& c, POINT client, POINT p) {
    const auto& sel = c.m->view->selection;
    // Tests in the same order as OnLButtonDown, so the cursor shows what a press here would grab.
    if (sel.size() == 1)
      if (const int h = sel.front()->HandleAtPoint(p, true); h > 0)
        return ToolWindows().SetCursor(w, sel.front()->GetHandleCursor(h));
    if (c.m->HitTestObjects(p)) return ToolWindows().SetCursor(w, Cursor::Res194);
    int label = 0;
    if (c.m->HitTestLabels(client, &label)) return ToolWindows().SetCursor(w, Cursor::Res536);
    ToolWindows().SetCursor(w, Cursor::Arrow);
  }
};

// ---- the tool objects -------------------------------------------------------------------------------

struct Tools {
  CSelectTool select;
  CPointTool point;
  // The slot given here must match the one used in InstallMouseTools, or the tool would refuse its
  // own draw modes.
  CClickTool angle{ToolSlot::Angle};
  CRectTool rect;
  CPolyTool poly;
  CTextTool text;
  CClickTool line2{ToolSlot::Line2};
  CClickTool circle{ToolSlot::Circle};
  CClickTool line3p{ToolSlot::Line3p};
  CClickTool vline3p{ToolSlot::VLine3p};
  CClickTool hline3p{ToolSlot::HLine3p};
};
Tools& AllTools() {
  static Tools t;
  return t;
}

}  // namespace

CTool* MeaobjToolInstance();
void SetPointToolKeepsObject(bool keep) { AllTools().point.keepForCustom = keep; }

void SetToolWindowService(ToolWindowService* service) { WindowsSlot() = service; }

ToolWindowService& ToolWindows() {
  static HeadlessWindows headless;
  ToolWindowService* s = WindowsSlot();
  // Callers get a usable service even when none is set.
  return s ? *s : headless;
}

void InstallMouseTools() {
  static bool done = false;
  // A repeated call changes nothing, so tools registered in the meantime stay in place.
  if (done) return;
  done = true;
  Tools& t = AllTools();
  RegisterTool(ToolSlot::Select, &t.select);
  RegisterTool(ToolSlot::Point, &t.point);
  RegisterTool(ToolSlot::Angle, &t.angle);
  RegisterTool(ToolSlot::Rect, &t.rect);
  RegisterTool(ToolSlot::Poly, &t.poly);
  RegisterTool(ToolSlot::Text, &t.text);
  RegisterTool(ToolSlot::Line2, &t.line2);
  RegisterTool(ToolSlot::Circle, &t.circle);
  RegisterTool(ToolSlot::Line3p, &t.line3p);
  RegisterTool(ToolSlot::VLine3p, &t.vline3p);
  RegisterTool(ToolSlot::HLine3p, &t.hline3p);
  RegisterTool(ToolSlot::Meaobj, MeaobjToolInstance());
  // The list adds the primitives of a custom object only once it is complete.
  Hub().customTypeChosen = [] { return !CurrentMeasureObjectType().empty(); };
}

bool IsPointInImage(POINT client, void* window) {
  const CLayerManager* m = FindLayerManager(window);
  if (m) {
    const POINT p = ToImage(*m, client);
    const RECT& r = m->imageRect;
    // All four edges count as inside, unlike the client test: with r.right = 640, x = 640 is
    // accepted.
    if (p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom) return true;
  }
  // A failed test also resets the cursor, so calling this is not free of side effects.
  ToolWindows().SetCursor(window, Cursor::Arrow);
  return false;
}

void FinishShape(Shape* s, bool redraw) {
  if (!s) return;
  s->finished = 1;
  if (redraw) s->Invalidate();
  // The cached values are reset before the event goes out, so its receivers do not read ones from
  // the unfinished shape.
  s->meanCache = s->meanCache2 = -1.0;
  s->columnTexts.clear();
  s->NotifyChanged(kEvObjectFinished);
}

SelectDrag CurrentSelectDrag() { return Drag().tracking ? Drag().kind : SelectDrag::None; }
void SetVideoBand(bool on) { Drag().videoBand = on; }
void ResetPolyToolClick() { AllTools().poly.lastClick = AllTools().poly.lastVertex = kNoClick; }

bool ToolDoubleClick(void* window, unsigned flags, POINT client) {
  CPolyTool& poly = AllTools().poly;
  // While a custom object is drawn the current tool is the custom one, even for a polygon
  // primitive, so the answer is false then.
  if (GetCurrentTool() != &poly) return false;
  poly.OnLButtonDblClk(window, flags, client);
  return true;
}

}  // namespace kmeasure

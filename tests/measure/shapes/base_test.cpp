/*
 * Checks what the measure shapes have in common, using lines, rectangles and points inside a
 * FakeHost that owns them and supplies zoom, scroll, settings and selection. Covered are names,
 * copying, notifications, label text and placement, handles, hit tests, pens and movement. The
 * later tests deal with the process-wide tool slots, which hold plain pointers to shapes in the
 * making and have to be cleared when such a shape goes away or drawing is cancelled. Because
 * slots, draw mode and drag flag outlive a test, the tests put them back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "measure/shapes/point.h"
#include "measure/shapes/rect.h"
#include "measure/shapes/tools.h"
#include "platform/gfx/recording_canvas.h"
#include "tests/measure/shapes/fake_host.h"

using namespace kmeasure;
using ktest::FakeHost;

namespace {

// The host owns the new shape; the returned pointer is good until the host drops it.
Rect* Line(FakeHost& h, RECT r, std::uint32_t sub = Rect::kLine) { return h.Add(new Rect(sub, r, h.settings)); }

// Ignores the result of GetDisplayName, so a shape without a name shows up as an empty string.
std::u16string DisplayName(const Shape& s) {
  std::u16string n;
  s.GetDisplayName(n);
  return n;
}

TEST(ShapeNames, PrefixesShareSequencesInListOrder) {
  FakeHost h;
  Shape* a = Line(h, {0, 0, 10, 10});
  Shape* b = h.Add(new Rect(Rect::kRectangle, {0, 0, 5, 5}, h.settings));
  Shape* c = Line(h, {0, 0, 20, 0}, Rect::kHLine);
  Shape* p = h.Add(new Point({3, 3}, h.settings));
  EXPECT_EQ(DisplayName(*a), u"L1");
  EXPECT_EQ(DisplayName(*b), u"R1");
  EXPECT_EQ(DisplayName(*c), u"L2");
  EXPECT_EQ(DisplayName(*p), u"Pt1");
  // Numbers are not stored in the shape but counted from its place among the shapes with the same
  // prefix, so the horizontal line moves up from L2 to L1.
  h.Remove(0);
  EXPECT_EQ(DisplayName(*c), u"L1");

  Shape* arrow = Line(h, {0, 0, 5, 5}, Rect::kArrow);
  EXPECT_EQ(DisplayName(*arrow), u"");  // no prefix for arrows
  arrow->SetName(u"Mine");
  EXPECT_EQ(DisplayName(*arrow), u"Mine");
  // Takes effect on shapes that already exist, so the naming reads the host's settings when it is
  // asked. Names set with SetName do not depend on it.
  h.settings.autoName = false;
  EXPECT_EQ(DisplayName(*c), u"");
  std::u16string none;
  EXPECT_FALSE(c->GetDisplayName(none));
}

TEST(ShapeNames, PrefixTableAndNameField) {
  const std::pair<int, const char16_t*> cases[] = {{0, u"Pt"}, {1, u"A"},   {2, u"L"},   {19, u"L"},  {8, u"P"},
                                                   {14, u"P"}, {16, u"Cv"}, {17, u"Cv"}, {23, u"Fr"}, {7, u""},
                                                   {15, u""},  {18, u""},   {4, u""}};
  for (auto [type, prefix] : cases)
    EXPECT_EQ(std::u16string(ShapeNamePrefix(GetShapeNamePrefixIndex(type))), prefix) << type;
  Point p(MeasureSettings{});
  // The field has 64 characters including the terminator, so 65 are cut to 63 and name[63] stays
  // zero.
  p.SetName(std::u16string(63, u'x') + u"yz");
  EXPECT_EQ(p.Name(), std::u16string(63, u'x'));
  EXPECT_EQ(p.name[63], 0);
}

TEST(ShapeBase, CopyCloneAndOffset) {
  FakeHost h;
  Rect* r = Line(h, {30, 40, 50, 60});
  r->labelRect = {1, 2, 3, 4};
  r->columnTexts[200] = u"x";
  r->meanCache = 5;
  // Without a host the clone belongs to the caller. The label rectangle and column texts are not
  // carried over and start empty, while the cached mean is.
  std::unique_ptr<Shape> c(r->Clone(nullptr));
  EXPECT_EQ(c->bounds, r->bounds);
  EXPECT_EQ(c->labelRect, (RECT{}));
  EXPECT_TRUE(c->columnTexts.empty());
  EXPECT_EQ(c->meanCache, 5);
  c->Offset(10, 20);
  // Offset subtracts its arguments: 30 - 10 = 20 and 40 - 20 = 20 for the top left corner.
  EXPECT_EQ(c->bounds, (RECT{20, 20, 40, 40}));
  // Given a host, Clone adds the copy to that host's list, which then owns it, so it must not go
  // into a unique_ptr here.
  Shape* added = r->Clone(&h);
  EXPECT_EQ(h.objects.back().get(), added);
}

TEST(ShapeBase, ClientToImageAndCursor) {
  FakeHost h;
  h.zoomNum = 2, h.zoomDen = 1, h.scroll = {10, 20};
  POINT p{30, 60};
  ClientToImage(p, &h);
  // Scroll is removed first, then the zoom: (30 - 10) / 2 = 10 and (60 - 20) / 2 = 20. Without a
  // host the point stays as it is.
  EXPECT_EQ(p, (POINT{10, 20}));
  POINT q{5, 5};
  ClientToImage(q, nullptr);
  EXPECT_EQ(q, (POINT{5, 5}));
  for (int s : {0, 4, -1}) EXPECT_EQ(DrawingCursor(s), Cursor::Cross);
  EXPECT_EQ(DrawingCursor(1), Cursor::Res555);
  EXPECT_EQ(DrawingCursor(3), Cursor::Res272);
}

TEST(ShapeBase, NotificationsNeedALayer) {
  Rect loose(Rect::kLine, {0, 0, 1, 1}, MeasureSettings{});
  loose.Invalidate();
  loose.NotifyChanged(13);
  loose.RefreshViews(true);  // nothing to reach, nothing happens
  FakeHost h;
  Rect* r = Line(h, {0, 0, 10, 10});
  r->NotifyChanged(13);
  ASSERT_EQ(h.events.size(), 1u);
  EXPECT_EQ(h.events[0], (std::pair<int, int>{13, 0}));
  // A shape in a hidden layer has nothing on screen, so Invalidate does not ask for a repaint.
  h.visible = false;
  r->Invalidate();
  EXPECT_EQ(h.invalidations, 0);
  EXPECT_EQ(h.callbacks, 1);
}

TEST(LabelLayout, AlignCodes) {
  struct Case {
    int code;
    RECT in;
    RECT out;
    UINT flags;
  };
  // The horizontal edges stay put. Code 4 moves the box up by its height, so its bottom lands on
  // the old top: 20 - 15 = 5. Codes without a rule of their own, such as 0 and 9, leave the box
  // alone and return no flags.
  const Case cases[] = {
      {1, {10, 20, 40, 35}, {10, 20, 40, 35}, 0},
      {4, {10, 20, 40, 35}, {10, 5, 40, 20}, gfx::DT_BOTTOM},
      {7, {10, 20, 40, 35}, {10, 13, 40, 27}, gfx::DT_VCENTER},  // height 15: y - 7 .. y + 7
      {0, {10, 20, 40, 35}, {10, 20, 40, 35}, 0},
      {9, {10, 20, 40, 35}, {10, 20, 40, 35}, 0},
  };
  for (const Case& c : cases) {
    RECT r = c.in;
    EXPECT_EQ(AlignLabelRectGdi(r, c.code), c.flags) << c.code;
    EXPECT_EQ(r, c.out) << c.code;
  }
}

TEST(LabelLayout, MultipleValuesAndMask) {
  // Two bits need not mean several values, and 0x400 counts as several on its own.
  EXPECT_FALSE(LabelHasMultipleValues(0x800 | 0x2));
  EXPECT_TRUE(LabelHasMultipleValues(0x400));
  EXPECT_TRUE(LabelHasMultipleValues(0x200 | 0x8));
  std::uint64_t arrowMask = 11;
  // Type 18 allows no label values, so nothing of the mask is left.
  FilterLabelMask(arrowMask, 18);
  EXPECT_EQ(arrowMask, 0u);
  std::uint64_t m = 0xFFFFF;
  FilterLabelMask(m, 0);
  EXPECT_EQ(m, 0x802u);
}

TEST(LabelLayout, PointLabelTextAndRect) {
  FakeHost h;
  Point* p = h.Add(new Point({12, 34}, h.settings));
  p->labelMix = kLabelName;
  h.settings.autoName = false;
  gfx::RecordingCanvas c(gfx::Mode::Gdi);
  p->LayoutLabelGdi(c);
  // With automatic names off and no name set, the name is the sole content asked for and it is
  // empty, so there is no label and its rectangle is cleared.
  EXPECT_FALSE(p->HasLabel());
  EXPECT_EQ(p->labelRect, (RECT{}));

  h.settings.autoName = true;
  p->SetName(u"P");
  p->labelMix = kLabelName | kLabelPosition;
  std::u16string t;
  ASSERT_TRUE(p->BuildLabelText(t));
  EXPECT_EQ(t, u"P=(12.00, 34.00)");
  h.scroll = {100, 200};
  p->LayoutLabelGdi(c);
  // anchor (12, 34 - 8) above the cross, 16 characters of 7 pixels, one line of 15
  EXPECT_EQ(p->labelRect, (RECT{112, 211, 112 + 16 * 7, 226}));
  // The left and top edges belong to the label, the right edge does not.
  EXPECT_TRUE(p->HitTestLabel({112, 211}, nullptr));
  EXPECT_FALSE(p->HitTestLabel({112 + 16 * 7, 211}, nullptr));
}

TEST(LabelLayout, CaptionsWithSeveralValues) {
  FakeHost h;
  h.settings.labelName = true;
  Rect* r = h.Add(new Rect(Rect::kRectangle, {0, 0, 10, 20}, h.settings));
  r->labelMix = kLabelName | kLabelArea | kLabelPerimeter;
  r->SetName(u"Box");
  std::u16string t;
  ASSERT_TRUE(r->BuildLabelText(t));
  // Several values go on lines of their own with captions: area 10 * 20 = 200, perimeter 2 * (10 +
  // 20) = 60. A single value, as further down, is joined to the name with an equals sign.
  EXPECT_EQ(t, u"Box\nArea: 200.00\nPerimeter: 60.00");
  h.settings.labelName = false;
  r->labelMix = kLabelName | kLabelArea;
  r->BuildLabelText(t);
  EXPECT_EQ(t, u"Box=200.00");
}

TEST(LabelLayout, HideMovingWhileDrawnOrDragged) {
  FakeHost h;
  h.settings.hideMoving = true;
  Point* p = h.Add(new Point({5, 5}, h.settings));
  p->labelMix = kLabelName;
  EXPECT_TRUE(p->HasLabel());
  // A shape held by a tool counts as being drawn, which hides its label while hideMoving is set;
  // releasing it brings the label back. A drag of the selection has the same effect.
  ToolAt(ToolSlot::Poly)->object = p;
  EXPECT_FALSE(p->HasLabel());
  ReleaseShapeFromTools(p);
  EXPECT_TRUE(p->HasLabel());
  h.selected = {p};
  SetSelectToolDragging(true);
  EXPECT_FALSE(p->HasLabel());
  // The drag flag is shared by the whole process, so it has to be cleared before the test ends.
  SetSelectToolDragging(false);
  EXPECT_TRUE(p->HasLabel());
}

TEST(LabelLayout, SelectedLabelsGetAFrame) {
  FakeHost h;
  Point* p = h.Add(new Point({50, 50}, h.settings));
  p->labelMix = kLabelPosition;
  h.selected = {p};
  gfx::RecordingCanvas gdi(gfx::Mode::Gdi);
  p->DrawGdi(gdi, 0);
  // GDI draws the frame as one dotted polyline, Direct2D as four dashed lines, which is why the
  // two halves count differently.
  const auto frames = gdi.OfKind(gfx::RecordingCanvas::Kind::Polyline);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].pen.style, PS_DOT);
  EXPECT_EQ(frames[0].pen.color, 0xFF0000u);
  gdi.Clear();
  p->DrawGdi(gdi, 1);  // no-frame flag
  EXPECT_TRUE(gdi.OfKind(gfx::RecordingCanvas::Kind::Polyline).empty());
  gfx::RecordingCanvas d2d(gfx::Mode::D2d);
  gfx::SolidBrush b;
  p->DrawD2D(d2d, b, 0);
  int dashed = 0;
  for (const auto& op : d2d.OfKind(gfx::RecordingCanvas::Kind::Line)) dashed += op.pen.style == PS_DASH;
  EXPECT_EQ(dashed, 4);
  const auto texts = d2d.OfKind(gfx::RecordingCanvas::Kind::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].colour, h.settings.labelColor);
}

TEST(Handles, PositionsRectsAndDuplicates) {
  FakeHost h;
  Rect* r = h.Add(new Rect(Rect::kRectangle, {10, 10, 12, 12}, h.settings));
  PointD p{-1, -1};
  r->GetHandlePos(4, p);
  EXPECT_EQ(p, (PointD{12, 11}));
  PointD untouched{-1, -1};
  // Handles are numbered from 1 to 8; another number leaves the output as it was.
  r->GetHandlePos(9, untouched);
  EXPECT_EQ(untouched, (PointD{-1, -1}));
  const RectD hr = r->GetHandleRect(1);
  EXPECT_EQ(hr, (RectD{7, 7, 13, 13}));
  // The 2-pixel shape makes its handle squares overlap: (13, 13) lies in that of handle 1, up to
  // and including its edge, and in that of the opposite corner. The lowest number wins. Passing
  // false uses a narrower test, as (13, 11) shows.
  EXPECT_EQ(r->HandleAtPoint({13, 13}, true), 1);
  EXPECT_EQ(r->HandleAtPoint({11, 11}, false), 1);
  EXPECT_EQ(r->HandleAtPoint({13, 11}, false), 0);

  h.zoomNum = 1, h.zoomDen = 4;
  gfx::RecordingCanvas c(gfx::Mode::Gdi);
  r->DrawHandlesGdi(c, gfx::Brush::Null(), 0);
  const auto squares = c.OfKind(gfx::RecordingCanvas::Kind::Invert);
  // At a quarter of the size several handles land on the same pixel, for example 10 / 4 and 11 / 4
  // both give 2. Each place is drawn once, since inverting the same square twice would make it
  // vanish.
  EXPECT_LT(squares.size(), 8u);
  EXPECT_EQ(squares[0].rect, (gfx::RectF{2 - 3, 2 - 3, 2 + 4, 2 + 4}));
}

TEST(HitTests, BoxesSegmentsAndClamps) {
  FakeHost h;
  Rect* l = Line(h, {0, 0, 100, 0});
  // A thin line's box is only as wide as the tolerance: 1.6 pixels either side at zoom 1.
  EXPECT_TRUE(l->HitTestOutline({50, 1}));
  EXPECT_FALSE(l->HitTestOutline({50, 2}));
  // At half size the tolerance doubles from 1.6 to 3.2 image pixels, so a distance of 3 hits and 4
  // misses.
  h.zoomNum = 1, h.zoomDen = 2;  // tolerance grows as the view shrinks
  EXPECT_TRUE(l->HitTestOutline({50, 3}));
  EXPECT_FALSE(l->HitTestOutline({50, 4}));
  Rect* dot = Line(h, {5, 5, 5, 5});
  EXPECT_FALSE(dot->HitTestOutline({5, 5}));  // zero length: no distance test passes

  POINT off{-15, 200};
  EXPECT_TRUE(ClampOffsetToRect(off, {10, 10, 20, 20}, {0, 0, 100, 100}));
  // Left edge 10 can move by at most -10 and bottom edge 20 by at most 100 - 20 = 80. The result
  // is false when no movement is left, as in the next case.
  EXPECT_EQ(off, (POINT{-10, 80}));
  POINT none{-5, 0};
  EXPECT_FALSE(ClampOffsetToRect(none, {0, 10, 20, 20}, {0, 0, 100, 100}));
}

TEST(Pens, ZoomedWidths) {
  FakeHost h;
  Rect* r = Line(h, {0, 0, 10, 10});
  r->pen.lopnWidth.x = 2;
  h.zoomNum = 1, h.zoomDen = 4;
  // 2 / 4 = 0.5 is raised to the minimum of 1, and 2 * 3 = 6 is used as it is. The stored width
  // does not change; a stored 0 gives 1 as well.
  EXPECT_EQ(r->GetZoomedPenWidth(), 1.0f);
  h.zoomNum = 3, h.zoomDen = 1;
  EXPECT_EQ(r->GetZoomedPenWidth(), 6.0f);
  EXPECT_FALSE(r->CreateZoomedPen().cosmetic);
  EXPECT_EQ(r->CreateZoomedPen().width, 6.0f);
  EXPECT_EQ(r->pen.lopnWidth.x, 2);
  r->pen.lopnWidth.x = 0;
  EXPECT_EQ(r->GetZoomedPenWidth(), 1.0f);
}

TEST(Moving, HandleMoveRefreshesAndClamps) {
  FakeHost h;
  Rect* r = h.Add(new Rect(Rect::kRectangle, {10, 10, 50, 800}, h.settings));
  r->MoveHandle(6, {30, 900}, 0);  // bottom already at the clamped y
  // y = 900 is limited to 800, where the edge already is, so nothing is repainted, yet the views
  // still get their quick refresh.
  EXPECT_EQ(h.invalidations, 0);
  EXPECT_EQ(h.refreshes, 1);
  EXPECT_EQ(h.lastRefreshQuick, 1);
  r->MoveHandle(1, {-5, 5}, kFullRefresh);
  EXPECT_EQ(r->bounds, (RECT{0, 5, 50, 800}));
  EXPECT_EQ(h.lastRefreshQuick, 0);
  r->MoveBy({-10, 0}, 0);  // at the left edge already
  EXPECT_EQ(r->bounds.left, 0);
}

TEST(Tools, LookupAndRelease) {
  const std::pair<int, ToolSlot> cases[] = {{1, ToolSlot::Select},   {2, ToolSlot::Point},    {4, ToolSlot::Angle},
                                            {26, ToolSlot::Rect},    {33, ToolSlot::Poly},    {9, ToolSlot::Text},
                                            {37, ToolSlot::Line2},   {35, ToolSlot::Circle},  {27, ToolSlot::Line3p},
                                            {28, ToolSlot::VLine3p}, {29, ToolSlot::HLine3p}, {38, ToolSlot::Meaobj},
                                            {0, ToolSlot::Base},     {39, ToolSlot::Base}};
  for (auto [mode, slot] : cases) {
    SetCurrentDrawMode(mode);
    EXPECT_EQ(GetCurrentTool(), ToolAt(slot)) << mode;
  }
  SetCurrentDrawMode(0);
  // Serves as a window handle; its address is compared and its value is not used.
  int window = 0;
  {
    FakeHost h;
    Rect* held = Line(h, {0, 0, 1, 1});
    Rect* other = Line(h, {0, 0, 2, 2});
    ToolAt(ToolSlot::Rect)->object = held;
    SetDrawingWindow(&window);
    // Removes the second line. At the end of the block the host destroys the held one too, and
    // that has to clear both the tool slot and the drawing window, or they would be left pointing
    // to a dead shape.
    h.objects.pop_back();  // destroying another object changes nothing
    EXPECT_EQ(ToolAt(ToolSlot::Rect)->object, held);
    EXPECT_EQ(DrawingWindow(), &window);
    (void)other;
  }
  EXPECT_EQ(ToolAt(ToolSlot::Rect)->object, nullptr);
  EXPECT_EQ(DrawingWindow(), nullptr);
}

}  // namespace

namespace {

// Presents a FakeHost as the current layer to CancelAllTools. It does not own the layer, and the
// methods that search it need a non-null one, so HasCurrentLayer has to be asked first.
class CancelHost : public kmeasure::ToolCancelHost {
 public:
  FakeHost* layer;
  int window = 0;
  explicit CancelHost(FakeHost* l) : layer(l) {}
  bool HasCurrentLayer() const override { return layer != nullptr; }
  bool CurrentLayerHolds(const Shape* s) const override {
    for (auto& o : layer->objects)
      if (o.get() == s) return true;
    return false;
  }
  // Erasing the entry destroys the shape, as the list owns it. The loop ends at once because the
  // erase invalidates the iterator.
  void DetachAndDelete(Shape* s) override {
    for (auto it = layer->objects.begin(); it != layer->objects.end(); ++it)
      if (it->get() == s) return void(layer->objects.erase(it));
  }
  void* ViewWindow() const override { return const_cast<int*>(&window); }
};

// Records the flags of the button-up call, which is how cancelling reaches the select tool.
struct UpTool : CTool {
  unsigned lastFlags = 0;
  void OnLButtonUp(void*, unsigned flags, POINT) override { lastFlags = flags; }
};

TEST(Tools, CancelDropsHalfDrawnObjectsButKeepsPoints) {
  FakeHost h;
  CancelHost m(&h);
  UpTool select;
  RegisterTool(ToolSlot::Select, &select);
  Rect* drawing = h.Add(new Rect(Rect::kLine3p, {0, 0, 5, 5}, h.settings));
  Point* placed = h.Add(new Point({1, 1}, h.settings));
  Rect elsewhere(Rect::kLine, {0, 0, 1, 1}, h.settings);
  ToolAt(ToolSlot::Line3p)->object = drawing;
  ToolAt(ToolSlot::Point)->object = placed;
  ToolAt(ToolSlot::Circle)->object = &elsewhere;  // not in the current layer: stays
  // The half-drawn line is deleted and its slot cleared. The point is complete with its one click,
  // so the slot lets go of it but the layer keeps it.
  CancelAllTools(&m);
  EXPECT_EQ(h.objects.size(), 1u);
  EXPECT_EQ(h.objects[0].get(), placed);
  EXPECT_EQ(ToolAt(ToolSlot::Line3p)->object, nullptr);
  EXPECT_EQ(ToolAt(ToolSlot::Point)->object, nullptr);
  EXPECT_EQ(ToolAt(ToolSlot::Circle)->object, &elsewhere);
  EXPECT_EQ(select.lastFlags, kToolCancel);
  // Both the shape and the select tool are locals of this test, so the shared slots must let go of
  // them before they go out of scope.
  ReleaseShapeFromTools(&elsewhere);
  RegisterTool(ToolSlot::Select, nullptr);
  // A null host has to be accepted, also with no select tool registered.
  CancelAllTools(nullptr);
}

}  // namespace

namespace {

TEST(LabelItems, OrderedKindsMakeTheAllowedBits) {
  const auto rect = kmeasure::ValueKindsForMeasureType(3);
  // The list keeps the order in which the kinds are offered, while the mask sets bit 1 << kind for
  // each: 11, 9, 3, 10 and 19 give 0x800 + 0x200 + 0x8 + 0x400 + 0x80000 = 0x80E08.
  EXPECT_EQ(std::vector<int>(rect.begin(), rect.end()), (std::vector<int>{11, 9, 3, 10, 19}));
  EXPECT_EQ(kmeasure::AllowedLabelBits(3), 0x80E08u);
  EXPECT_EQ(kmeasure::AllowedLabelBits(12), kmeasure::AllowedLabelBits(10));
  EXPECT_TRUE(kmeasure::ValueKindsForMeasureType(7).empty());  // texts carry no label
  // A type outside the table allows nothing and is not an error.
  EXPECT_EQ(kmeasure::AllowedLabelBits(-1), 0u);
}

}  // namespace

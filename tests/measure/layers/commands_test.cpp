/*
 * Exercises drawing and user commands on a layer manager, using a recording canvas in place of a
 * real drawing surface. Drawing is judged by counting or inspecting recorded operations, so the
 * canvas has to be cleared between two measurements. The scale bar command asks its questions
 * through hooks that the test replaces with lambdas. Hooks and unit table are global and are reset
 * at the end of the test that sets them.
 */
#include "measure/layers/samples.h"
#include "measure/settings/units.h"
#include "platform/gfx/recording_canvas.h"
#include "tests/measure/layers/recording_host.h"

namespace kmeasure {
namespace {

using ktest::LayerTest;

TEST_F(LayerTest, HiddenLayersAreDrawnIntoExportsButNotOnScreen) {
  m->CreateLayer(u"hidden");
  AddPoint(10, 10);
  m->CreateLayer(u"shown");
  Shape* shown = AddPoint(50, 50);
  // Layer 0 can be hidden because the second layer is current; the current one cannot be switched
  // off.
  m->ToggleLayerVisible(0);
  ASSERT_EQ(m->layers[0]->visible, 0u);
  auto lines = [&](bool exportMode) {
    gfx::RecordingCanvas c(gfx::Mode::Gdi);
    m->DrawGdi(c, exportMode, 12, 1);
    return c.OfKind(gfx::RecordingCanvas::Kind::Line).size();
  };
  const std::size_t screen = lines(false), exported = lines(true);
  // Each layer holds one point, so drawing both takes twice the lines of drawing the visible one.
  EXPECT_EQ(exported, 2 * screen);
  EXPECT_EQ(m->exportFont, nullptr);  // only while the export is drawn

  // Handles are drawn for the selection of the active view only.
  m->view->Select(shown, false, false);
  gfx::RecordingCanvas c(gfx::Mode::Gdi);
  m->DrawGdi(c, false, 0, 0);
  // The selection exists already but the view is not active, so this count is the baseline without
  // handles.
  const std::size_t inactive = c.ops().size();
  m->SetHighlight();
  c.Clear();
  m->DrawGdi(c, false, 0, 0);
  EXPECT_GT(c.ops().size(), inactive);
}

TEST_F(LayerTest, ScaleBarCommandAsksByCalibrationAndAddsToALayer) {
  std::vector<std::pair<double, int>> made;
  int askedPixels = 0, askedLength = 0;
  // The answers the hooks will give. They are captured by reference, so the test changes them
  // between commands; an empty optional stands for a cancelled question.
  std::optional<int> pixels = 250;
  std::optional<double> length = 0.5;
  SetScalebarHooks(ScalebarHooks{[&](int initial) {
                                   EXPECT_EQ(initial, 100);
                                   ++askedPixels;
                                   return pixels;
                                 },
                                 [&] {
                                   ++askedLength;
                                   return length;
                                 },
                                 [&](POINT at, double unitLength, int pixelLength) -> Shape* {
                                   made.emplace_back(unitLength, pixelLength);
                                   return new Point(at, LiveMeasureSettings());
                                 }});
  Units() = DefaultUnitTable();

  // Uncalibrated: a bar of pixels, in a layer made for it.
  ASSERT_TRUE(m->ScalebarCommand(POINT{100, 100}));
  EXPECT_EQ(askedPixels, 1);
  // The maker receives either a pixel length with a unit length of 0, or, as further below, a unit
  // length with a pixel length of -1.
  EXPECT_EQ(made.back(), (std::pair<double, int>{0, 250}));
  EXPECT_EQ(m->layers.size(), 1u);
  EXPECT_EQ(m->CountLayerObjects(), 1);

  // Calibrated in millimetres: a bar of a length; cancelled or non-positive lengths add nothing.
  Units().lengthUnit = 3;
  m->SetResolution(10000);
  SetActiveLayerSet(&windowTag);
  ASSERT_TRUE(m->ScalebarCommand(POINT{10, 10}));
  EXPECT_EQ(made.back(), (std::pair<double, int>{0.5, -1}));
  EXPECT_EQ(m->view->selection.size(), 1u);
  length = 0.0;
  EXPECT_FALSE(m->ScalebarCommand(POINT{10, 10}));
  length.reset();
  EXPECT_FALSE(m->ScalebarCommand(POINT{10, 10}));
  EXPECT_EQ(m->CountLayerObjects(), 2);
  // The question was asked all three times, for 0.5, for 0 and for the cancelled answer; the
  // answer is judged after asking.
  EXPECT_EQ(askedLength, 3);
  // The hooks refer to locals of this test, so they must be gone before it returns.
  SetScalebarHooks({});
  Units() = DefaultUnitTable();
}

TEST_F(LayerTest, FocusedDescriptorAndEditRefresh) {
  Shape* a = AddPoint(10, 10);
  Shape* b = AddPoint(20, 20);
  ShapeDescriptor d;
  EXPECT_EQ(m->GetFocusedDescriptor(d), -1);
  m->view->Select(a, false, false), m->view->Select(b, false, true);
  m->view->focusedMember = 1;
  EXPECT_EQ(m->GetFocusedDescriptor(d), 1);
  EXPECT_EQ(d.measureType, 0);
  // Two objects are selected, so 1 is the last valid member index and 2 lies just past the end.
  m->view->focusedMember = 2;
  EXPECT_EQ(m->GetFocusedDescriptor(d), -1);
  EXPECT_EQ(d.measureType, -1);  // emptied first

  events.clear();
  m->view->RefreshAfterEdit();
  ASSERT_EQ(Codes(), std::vector<int>{kEvObjectsEdited});
  // One event covers both selected objects; it gives their number but no positions.
  EXPECT_EQ(events[0].count, 2);
  EXPECT_TRUE(events[0].positions.empty());
}

TEST(PickerSamples, LineStylesAndArrowHeads) {
  using K = gfx::RecordingCanvas::Kind;
  gfx::RecordingCanvas c(gfx::Mode::Gdi);
  const RECT item{0, 0, 100, 20};
  // Style 5 is not drawn at all, not even a background.
  DrawLineStyleSample(c, item, 0xFF, 0xFFFFFF, 5);
  EXPECT_TRUE(c.ops().empty());
  DrawLineStyleSample(c, item, 0xFF, 0xFFFFFF, 2);
  ASSERT_EQ(c.OfKind(K::Line).size(), 1u);
  EXPECT_EQ(c.OfKind(K::Line)[0].pen.style, UINT(PS_DOT));
  // The item is 100 wide, so the line ends 4 short of its right edge.
  EXPECT_EQ(c.OfKind(K::Line)[0].points[1].x, 96.0f);

  struct Case {
    int kind;
    std::size_t lines, polygons;
  };
  // Each row gives the arrow kind and the expected numbers of lines and polygons. Counts alone are
  // compared, so a moved arrow head would pass while an added or lost stroke would not.
  for (const Case k : {Case{0, 1, 0}, Case{1, 3, 0}, Case{2, 1, 1}, Case{3, 2, 0}, Case{4, 4, 0}, Case{5, 2, 1}}) {
    c.Clear();
    DrawArrowSample(c, item, 0xFF, 0xFFFFFF, k.kind);
    EXPECT_EQ(c.OfKind(K::Line).size(), k.lines) << k.kind;
    EXPECT_EQ(c.OfKind(K::Polygon).size(), k.polygons) << k.kind;
  }
}

}  // namespace
}  // namespace kmeasure

// Curves: the fitted tables against the interpolating B-spline evaluated independently (numpy,
// dense sampling), the point editing rules of the editor, and the command's preview, Apply and OK.
#include <QMouseEvent>
#include <cmath>

#include "image/levels.h"
#include "processing/curve_fit.h"
#include "processing/curves.h"
#include "processing/image_commands.h"
#include "processing/image_dialogs.h"
#include "processing/processing_ids.h"
#include "tests/processing/fixtures.h"

namespace kproc {
namespace {

LevelTable applied(std::vector<CurvePoint> points) {
  LevelTable drawing{};
  EXPECT_TRUE(FitCurveTable(points, drawing));
  return LevelsFromDrawing(drawing);
}

TEST(CurveFit, StraightCurvesGiveTheIdentity) {
  for (const auto& points : std::vector<std::vector<CurvePoint>>{
           {{0, 0}, {255, 255}}, {{0, 0}, {128, 128}, {255, 255}}, {{0, 0}, {40, 40}, {90, 90}, {255, 255}}}) {
    const LevelTable t = applied(points);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(t[static_cast<std::size_t>(x)], x) << points.size() << " points, x " << x;
  }
}

// Every fifth level of the curve through the points, the mean over each column of the exact curve
// sampled densely (numpy: the same end conditions, solved with numpy.linalg.solve).
struct NumpyCase {
  std::vector<CurvePoint> points;
  std::array<double, 52> every_fifth;
};
const NumpyCase kNumpy[] = {
    {{{0, 0}, {64, 40}, {192, 220}, {255, 255}},
     {0.0,   0.0,   0.0,   0.0,   0.0,   0.0,   1.4,   6.1,   11.3,  16.8,  22.6,  28.6,  34.9,
      41.3,  47.9,  54.6,  61.5,  68.4,  75.5,  82.6,  89.7,  96.9,  104.1, 111.3, 118.6, 125.9,
      133.1, 140.4, 147.6, 154.9, 162.1, 169.2, 176.4, 183.4, 190.4, 197.3, 204.2, 210.9, 217.4,
      223.8, 230.0, 236.0, 241.7, 247.1, 252.1, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0, 255.0}},
    {{{0, 30}, {128, 200}, {255, 255}},
     {30.4,  38.8,  47.4,  55.8,  64.0,  72.1,  80.0,  87.8,  95.3,  102.7, 109.9, 117.0, 123.8,
      130.5, 137.1, 143.4, 149.6, 155.6, 161.4, 167.1, 172.5, 177.9, 183.0, 187.9, 192.7, 197.3,
      201.8, 206.0, 210.1, 214.0, 217.7, 221.3, 224.6, 227.8, 230.9, 233.7, 236.4, 238.9, 241.2,
      243.3, 245.3, 247.0, 248.6, 250.1, 251.3, 252.4, 253.3, 254.0, 254.5, 254.8, 255.0, 255.0}},
    {{{0, 0}, {255, 128}}, {0.1,  2.5,   5.0,   7.5,   10.0,  12.5,  15.1,  17.6,  20.1,  22.6,  25.1,  27.6,  30.1,
                            32.6, 35.1,  37.6,  40.2,  42.7,  45.2,  47.7,  50.2,  52.7,  55.2,  57.7,  60.2,  62.7,
                            65.3, 67.8,  70.3,  72.8,  75.3,  77.8,  80.3,  82.8,  85.3,  87.8,  90.4,  92.9,  95.4,
                            97.9, 100.4, 102.9, 105.4, 107.9, 110.4, 112.9, 115.5, 118.0, 120.5, 123.0, 125.5, 127.9}},
};

TEST(CurveFit, TablesFollowTheSplineComputedIndependently) {
  for (const NumpyCase& c : kNumpy) {
    const LevelTable t = applied(c.points);
    for (std::size_t i = 0; i < c.every_fifth.size(); ++i)
      EXPECT_NEAR(t[i * 5], c.every_fifth[i], 1.0) << c.points.size() << " points, level " << i * 5;
    // The curve passes through its points.
    for (const CurvePoint& p : c.points) EXPECT_NEAR(t[static_cast<std::size_t>(p.x)], p.y, 1) << p.x;
  }
}

TEST(CurveFit, AStrongBendIsClampedAndOnePointIsFlat) {
  const LevelTable bend = applied({{0, 0}, {40, 250}, {80, 10}, {255, 255}});
  for (const std::int32_t v : bend) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 255);
  }
  EXPECT_EQ(bend[40], 250);
  // Duplicates collapse; one point holds its level for every input.
  const LevelTable one = applied({{100, 70}, {100, 70}});
  for (const std::int32_t v : one) ASSERT_EQ(v, 70);
  // Points left of the first one take its level.
  const LevelTable late = applied({{30, 90}, {255, 255}});
  for (int x = 0; x <= 30; ++x) EXPECT_EQ(late[static_cast<std::size_t>(x)], 90) << x;
}

TEST(CurveFit, TheRasterizerRefusesMoreThanItsBufferHolds) {
  // A zig-zag through many points makes a chain far longer than the buffer.
  std::vector<CurveRasterizer::PointD> d;
  for (int i = 0; i < 400; ++i) d.push_back({i * 0.5, i % 2 ? 0.0 : 255.0});
  CurveRasterizer r;
  EXPECT_EQ(r.Trace(d), CurveRasterizer::kFull);
}

// ---- the editor ----------------------------------------------------------------------------------

class CurveEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    ctrl = std::make_unique<CCurve3Ctrl>(&state);
    ctrl->resize(260, 260);
    state.preview = [this](CurveState&) { ++previews; };
  }
  // Mouse events at a level position (x - 1 and 255 - y are what a press reads).
  void send(QEvent::Type type, Qt::MouseButton button, int x_level, int y_level) {
    const QPointF at = ctrl->ClientOfLevel(x_level + 1, 255 - y_level);
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, at, ctrl->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(ctrl.get(), &e);
  }
  void press(int x, int y) { send(QEvent::MouseButtonPress, Qt::LeftButton, x, y); }
  void drag(int x, int y) { send(QEvent::MouseMove, Qt::LeftButton, x - 1, y); }
  void release(int x, int y) { send(QEvent::MouseButtonRelease, Qt::LeftButton, x, y); }
  std::vector<CurvePoint>& master() { return state.points[0]; }
  CurveState state;
  std::unique_ptr<CCurve3Ctrl> ctrl;
  int previews = 0;
};

TEST_F(CurveEditor, PressesInsertSelectMoveOrDoNothing) {
  // Near a point's x but far from it vertically: neither selects nor inserts.
  press(2, 120);
  EXPECT_EQ(ctrl->selected(), -1);
  release(2, 120);
  EXPECT_EQ(master().size(), 2u);
  EXPECT_EQ(previews, 0);
  // Between the ends: a new, selected point; the release previews.
  press(100, 150);
  EXPECT_EQ(ctrl->selected(), 1);
  ASSERT_EQ(master().size(), 3u);
  EXPECT_EQ(master()[1], (CurvePoint{100, 150}));
  release(100, 150);
  EXPECT_EQ(previews, 1);
  EXPECT_NEAR(state.curves[0][100], 150, 1);
  // Left of the first point: the first point moves there, nothing is selected or previewed.
  master().front() = {30, 0};
  press(10, 40);
  EXPECT_EQ(master().front(), (CurvePoint{10, 40}));
  EXPECT_EQ(ctrl->selected(), -1);
  release(10, 40);
  EXPECT_EQ(previews, 1);
}

TEST_F(CurveEditor, DraggingOntoAnotherPointRemovesItButTwoPointsStay) {
  press(100, 150);
  drag(200, 100);
  EXPECT_EQ(master()[1], (CurvePoint{200, 100}));
  // Within 8 levels of the last point's x: the dragged point goes.
  drag(250, 100);
  EXPECT_EQ(master().size(), 2u);
  release(250, 100);
  // With two points the first one cannot be dragged onto the other.
  press(0, 0);
  ASSERT_EQ(ctrl->selected(), 0);
  drag(252, 0);
  EXPECT_EQ(master().size(), 2u);
  EXPECT_EQ(master()[0], (CurvePoint{0, 0}));
  release(252, 0);
  // A right click deletes, but never below two points; the first point may go.
  master() = {{0, 0}, {100, 150}, {255, 255}};
  send(QEvent::MouseButtonRelease, Qt::RightButton, 0, 0);
  ASSERT_EQ(master().size(), 2u);
  EXPECT_EQ(master()[0], (CurvePoint{100, 150}));
  EXPECT_EQ(state.curves[0][0], 150);
  send(QEvent::MouseButtonRelease, Qt::RightButton, 100, 150);
  EXPECT_EQ(master().size(), 2u);
}

TEST_F(CurveEditor, FreehandWritesTheStrokeIntoTheTable) {
  state.mode = kCurveModeFreehand;
  state.channel = 2;
  press(10, 10);
  drag(20, 40);
  release(20, 40);
  EXPECT_EQ(previews, 1);
  const LevelTable& t = state.freehand[2];
  EXPECT_EQ(t[10], 10) << "the stroke starts where the press was";
  EXPECT_EQ(t[15], 25);
  EXPECT_EQ(t[20], 40);
  EXPECT_EQ(state.freehand[0][20], 20) << "other channels untouched";
  const auto tables = state.Tables();
  EXPECT_EQ(tables[2 * 256 + 20], t[20]);
}

// ---- the command ---------------------------------------------------------------------------------

class CurveCommand : public ktest::WindowTest {
 protected:
  void SetUp() override {
    ktest::WindowTest::SetUp();
    install_image_commands();
    install_image_dialogs();
  }
  void TearDown() override {
    processing_hooks() = {};
    ktest::WindowTest::TearDown();
  }
};

TEST(CurveDialog, AGreyImageEditsOnlyTheMasterCurveAndApplyNeedsItsFunction) {
  CurveState state;
  state.grey = true;
  CCurve3Dlg d(&state);
  d.Create();
  EXPECT_TRUE(d.control(1266)->isEnabled());
  for (const int id : {1274, 1284, 1293}) EXPECT_FALSE(d.control(id)->isEnabled()) << id;
  d.ClickButton(1274);
  EXPECT_EQ(state.channel, kCurveMaster);
  EXPECT_TRUE(d.control(1191)->isHidden());
}

TEST_F(CurveCommand, ApplyCommitsCancelKeepsItAndOkCommitsTheNewCurve) {
  fill(ktest::rgb_fixture(4, 3));
  ASSERT_TRUE(enabled(cmd::kCurve));
  const std::uint32_t inverted = ktest::pixel(*view->image(), 1, 0) ^ 0xFFFFFFu;
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<CCurve3Dlg&>(base);
    EXPECT_TRUE(d.control(1274)->isEnabled());
    EXPECT_FALSE(d.control(1191)->isHidden());
    // An inverted master curve, previewed, then applied.
    d.state()->points[0] = {{0, 255}, {255, 0}};
    d.editor()->Notify();
    ASSERT_TRUE(ktest::wait_for([&] { return ktest::pixel(*view->image(), 1, 0) == inverted; }));
    d.ClickButton(1191);
    EXPECT_EQ(steps(), 2u);
    d.ClickButton(2);
  });
  run(cmd::kCurve);
  EXPECT_EQ(steps(), 2u);
  EXPECT_EQ(history().entries[1].name, u"Curve");
  EXPECT_EQ(ktest::pixel(*view->image(), 1, 0), inverted);

  // OK commits the tables of the mode shown: the freehand identity keeps the image.
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<CCurve3Dlg&>(base);
    d.ClickButton(1101);
    EXPECT_EQ(d.state()->mode, kCurveModeFreehand);
    d.ClickButton(1);
  });
  run(cmd::kCurve);
  EXPECT_EQ(steps(), 3u);
  EXPECT_EQ(ktest::pixel(*view->image(), 1, 0), inverted);
}

// The curve routine leaves 32-bit pictures as they are: Apply and OK then put the picture back,
// make no step and say so, instead of a "Curve" step that changed nothing.
TEST_F(CurveCommand, ApplyAndOkOnARefusedDepthSayTheyFailed) {
  kimage::Dib d = kimage::Dib::create(5, 3, 32);
  for (std::size_t i = 40; i < d.size(); ++i) d.data()[i] = static_cast<std::uint8_t>(i * 7);
  fill(std::move(d));
  const kimage::Dib original = view->image()->clone();
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& dlg = static_cast<CCurve3Dlg&>(base);
    dlg.state()->points[0] = {{0, 255}, {255, 0}};
    dlg.editor()->Notify();
    dlg.ClickButton(1191);
    EXPECT_EQ(steps(), 1u);
    EXPECT_EQ(messages.size(), 1u);
    dlg.ClickButton(1);
  });
  run(cmd::kCurve);
  EXPECT_EQ(steps(), 1u);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), original));
  EXPECT_FALSE(view->image_modified());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], step_text(u"ids_actionfailed"));
}

}  // namespace
}  // namespace kproc

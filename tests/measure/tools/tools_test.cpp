// The mouse tools driven by synthetic mouse and key messages on an offscreen image view.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QRegion>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "measure/layers/services.h"
#include "measure/shapes/poly.h"
#include "measure/shapes/rect.h"
#include "measure/shapes/text.h"
#include "platform/base/text.h"
#include "tests/measure/tools/view_fixture.h"
#include "tests/support/qt_app.h"

namespace kmeasure {
namespace {

using ktest::MeasureView;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

std::string utf8(const std::u16string& s) { return kbase::u16_to_utf8(s); }

using ValueText = bool (Shape::*)(std::u16string&) const;

struct Drawing {
  const char* name;
  int mode;
  std::vector<std::function<void(MeasureView&)>> steps;
  std::int32_t measureType;
  ValueText value;
  const char* expected;  // in millimetres (10 px per mm) or degrees
};

auto Click(int x, int y) {
  return [=](MeasureView& v) { v.click(x, y); };
}
auto Move(int x, int y) {
  return [=](MeasureView& v) { v.move(x, y); };
}
auto Right(int x, int y) {
  return [=](MeasureView& v) { v.right(x, y); };
}

TEST(MouseTools, EachToolDrawsItsObjectWithTheCalibratedValue) {
  const Drawing cases[] = {
      {"point", kDrawPoint, {Click(100, 50)}, kMeasurePoint, &Shape::GetCentreText, "(10.00, 5.00)"},
      {"line",
       kDrawLine,
       {Click(10, 10), Move(60, 10), Move(110, 10), Click(110, 10)},
       kMeasureLine,
       &Shape::GetLengthText,
       "10.00"},
      {"rectangle",
       kDrawRectangle2,
       {Click(10, 10), Move(50, 30), Click(50, 30)},
       kMeasureRectangle,
       &Shape::GetAreaText,
       "8.00"},
      {"rectangle width",
       kDrawRectangle2,
       {Click(10, 10), Move(50, 30), Click(50, 30)},
       kMeasureRectangle,
       &Shape::GetWidthText,
       "4.00"},
      {"circle by centre",
       kDrawCircleCentre,
       {Click(100, 100), Move(130, 100), Click(130, 100)},
       kMeasureCircle,
       &Shape::GetRadiusText,
       "3.00"},
      {"circle by two points",
       kDrawCircle2,
       {Click(100, 100), Move(160, 100), Click(160, 100)},
       kMeasureCircle,
       &Shape::GetDiameterText,
       "6.00"},
      {"angle by three points",
       kDrawAngle3,
       {Click(200, 100), Move(100, 100), Click(100, 100), Move(100, 0), Click(100, 0)},
       kMeasureAngle,
       &Shape::GetAngleText,
       "90.00"},
      {"polygon",
       kDrawPolygon,
       {Click(0, 0), Move(100, 0), Click(100, 0), Move(100, 100), Click(100, 100), Right(100, 100)},
       kMeasurePolygon,
       &Shape::GetAreaText,
       "50.00"},
  };
  for (const Drawing& c : cases) {
    MeasureView v;
    v.mode(c.mode);
    for (const auto& step : c.steps) step(v);
    ASSERT_EQ(v.count(), 1) << c.name;
    Shape* s = v.last();
    EXPECT_EQ(s->GetMeasureType(), c.measureType) << c.name;
    EXPECT_TRUE(s->finished) << c.name;
    std::u16string text;
    EXPECT_TRUE((s->*c.value)(text)) << c.name;
    EXPECT_EQ(utf8(text), c.expected) << c.name;
    EXPECT_EQ(DrawingWindow(), nullptr) << c.name;
  }
}

TEST(MouseTools, ClicksOutsideTheImageOrTheClientAreaCreateNothing) {
  MeasureView v(200, 100);
  v.view->resize(v.view->width() + 100, v.view->height());  // the image now sits inside a wider client
  QApplication::processEvents();
  v.mode(kDrawPoint);
  const RECT i = v.view->GetImageRect();
  v.click(i.left - 5, i.top + 5);  // beside the image
  v.click(-3, 5);                  // outside the client area
  EXPECT_EQ(v.count(), 0);
  v.click(i.left, i.top);  // the image's edge belongs to it
  EXPECT_EQ(v.count(), 1);
}

Shape* DrawRect(MeasureView& v, RECT r) {
  v.mode(kDrawRectangle2);
  v.click(r.left, r.top);
  v.move(r.right, r.bottom);
  v.click(r.right, r.bottom);
  return v.last();
}

TEST(MouseTools, RectangleSecondCornerIsTheLastMove) {
  MeasureView v;
  v.mode(kDrawRectangle2);
  v.click(20, 20);
  v.move(40, 50);
  v.click(90, 90);  // the click itself does not move the corner
  ASSERT_EQ(v.count(), 1);
  EXPECT_EQ(v.last()->bounds, (RECT{20, 20, 40, 50}));
  v.click(70, 70);
  v.click(70, 70);  // no move in between: a rectangle of zero size at the first click
  ASSERT_EQ(v.count(), 2);
  EXPECT_EQ(v.last()->bounds, (RECT{70, 70, 70, 70}));
}

Poly* DrawPolygon(MeasureView& v, std::vector<QPoint> clicks) {
  v.mode(kDrawPolygon);
  for (QPoint p : clicks) {
    v.move(p.x(), p.y());
    v.click(p.x(), p.y());
  }
  v.right(clicks.back().x(), clicks.back().y());
  return v.count() ? dynamic_cast<Poly*>(v.last()) : nullptr;
}

TEST(MouseTools, PolygonEndsWithARightClickAndNeedsThreeVertices) {
  MeasureView v;
  Poly* p = DrawPolygon(v, {{10, 10}, {60, 10}, {60, 60}});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->PointCount(), 3);
  EXPECT_TRUE(p->finished);

  MeasureView w;
  EXPECT_EQ(DrawPolygon(w, {{10, 10}, {60, 10}}), nullptr);  // two clicks: deleted
  EXPECT_EQ(w.count(), 0);
  EXPECT_EQ(DrawingWindow(), nullptr);
}

TEST(MouseTools, PolygonIgnoresASecondClickOnTheSamePoint) {
  MeasureView v;
  v.mode(kDrawPolygon);
  v.click(10, 10);
  v.move(60, 10);
  v.click(60, 10);
  v.click(60, 10);  // same client point as the last accepted click
  v.move(60, 60);
  v.click(60, 60);
  v.right(60, 60);
  ASSERT_EQ(v.count(), 1);
  EXPECT_EQ(static_cast<Poly*>(v.last())->PointCount(), 3);
}

// A double click on the last vertex ends the figure as a right click does: the first press places
// the vertex, the second places nothing, also when it lands a client pixel away on the same image
// pixel (zoomed in).
TEST(MouseTools, DoubleClickEndsTheFigureWithoutADuplicateVertex) {
  const struct {
    const char* what;
    int mode;
    int zoom;  // percent
    QPoint jitter;
    int vertices;
  } cases[] = {
      {"polygon", kDrawPolygon, 100, {0, 0}, 3},
      {"polygon at 200 %, the second press a client pixel off", kDrawPolygon, 200, {-1, 0}, 3},
      {"multipoint curve", kDrawVertexCurve, 100, {0, 0}, 3},
      {"polyline", kDrawPolyline, 100, {0, 0}, 3},
      {"ellipse by 5 points: the fifth click completes it", kDrawEllipse5, 100, {0, 0}, 5},
  };
  for (const auto& c : cases) {
    MeasureView v;
    v.view->ZoomTo(c.zoom);
    v.mode(c.mode);
    const std::vector<QPoint> clicks = c.mode == kDrawEllipse5   ? std::vector<QPoint>{{60, 40}, {40, 60}, {20, 40}, {40, 20}, {52, 56}}
                                       : c.mode == kDrawPolyline ? std::vector<QPoint>{{10, 10}, {60, 10}, {110, 10}}
                                                                 : std::vector<QPoint>{{10, 10}, {60, 10}, {60, 60}};
    for (std::size_t i = 0; i + 1 < clicks.size(); ++i) {
      v.move(clicks[i].x(), clicks[i].y());
      v.click(clicks[i].x(), clicks[i].y());
    }
    v.move(clicks.back().x(), clicks.back().y());
    v.dblclick(clicks.back().x(), clicks.back().y(), c.jitter.x(), c.jitter.y());
    ASSERT_EQ(v.count(), 1) << c.what;
    auto* p = static_cast<Poly*>(v.last());
    EXPECT_EQ(p->PointCount(), c.vertices) << c.what;
    EXPECT_TRUE(p->finished) << c.what;
    EXPECT_EQ(DrawingWindow(), nullptr) << c.what;
    for (int i = 0; i + 1 < p->PointCount(); ++i) EXPECT_NE(p->points[std::size_t(i)], p->points[std::size_t(i) + 1]) << c.what;
    // A new figure starts with the next click.
    v.click(100, 100);
    EXPECT_EQ(v.count(), 2) << c.what;
  }
  // A double click on empty ground with nothing drawn leaves nothing.
  MeasureView w;
  w.mode(kDrawPolygon);
  w.dblclick(30, 30);
  EXPECT_EQ(w.count(), 0);
}

TEST(MouseTools, FreehandCurveTakesOnePointPerMoveWhileTheButtonIsDown) {
  MeasureView v;
  v.mode(kDrawFreehandCurve);
  v.move(10, 10);
  v.press(10, 10);
  for (int x = 20; x <= 110; x += 10) v.move(x, 10, kviews::kMkLButton);
  v.release(120, 10);
  auto* c = static_cast<Poly*>(v.last());
  const int down = c->PointCount();
  EXPECT_GE(down, 11);  // the press, ten moves and the release
  for (int x = 130; x <= 200; x += 10) v.move(x, 20);
  EXPECT_EQ(c->PointCount(), down);  // button up: no points
}

TEST(MouseTools, RightClickOnAVertexOfTheSelectedPolygonDeletesItButKeepsThree) {
  MeasureView v;
  Poly* p = DrawPolygon(v, {{10, 10}, {110, 10}, {110, 110}, {10, 110}});
  ASSERT_EQ(p->PointCount(), 4);
  v.layers().view->Select(p, true, false);
  v.mode(kDrawPolygon);
  v.right(110, 10);
  EXPECT_EQ(p->PointCount(), 3);
  EXPECT_EQ(p->points[1], (POINT{110, 110}));
  v.right(110, 110);  // three left: kept
  EXPECT_EQ(p->PointCount(), 3);
  EXPECT_EQ(v.count(), 1);
}

TEST(MouseTools, RightClickWithNothingInProgressClearsTheSelectionAndSelects) {
  MeasureView v;
  DrawRect(v, {10, 10, 50, 50});
  ASSERT_EQ(v.layers().view->selection.size(), 1u);
  v.right(200, 200);
  EXPECT_TRUE(v.layers().view->selection.empty());
  EXPECT_EQ(CurrentDrawMode(), kDrawSelect);
  // With an object in progress the right click abandons it.
  v.mode(kDrawCircleCentre);
  v.click(100, 100);
  EXPECT_EQ(v.count(), 2);
  v.right(120, 100);
  EXPECT_EQ(v.count(), 1);
  EXPECT_EQ(CurrentDrawMode(), kDrawCircleCentre);
}

TEST(MouseTools, KeysDeleteAndNudgeTheSelection) {
  MeasureView v;
  ktest::LayerBoxAnswers boxes;
  Shape* r = DrawRect(v, {10, 10, 50, 50});

  v.mode(kDrawPolygon);  // the polygon tool's Delete never removes the selection
  v.layers().view->Select(r, true, false);
  EXPECT_TRUE(v.view->OnKeyDown(Qt::Key_Delete, Qt::NoModifier));
  EXPECT_EQ(v.count(), 1);
  EXPECT_TRUE(boxes.asked.empty());

  v.mode(kDrawSelect);
  v.layers().view->Select(r, true, false);
  EXPECT_TRUE(v.view->OnKeyDown(Qt::Key_Right, Qt::NoModifier, 3));
  EXPECT_EQ(r->bounds, (RECT{13, 10, 53, 50}));
  EXPECT_TRUE(v.view->OnKeyDown(Qt::Key_Delete, Qt::NoModifier));
  EXPECT_EQ(boxes.asked, std::vector<std::u16string>{u"ids_removeitem"});
  EXPECT_EQ(v.count(), 0);
  // Nothing selected: the arrow is left to the view, which scrolls.
  EXPECT_TRUE(v.layers().view->selection.empty());
  kmeasure::CTool* t = GetCurrentTool();
  EXPECT_FALSE(t->OnKeyDown(v.view, kVkLeft, 1, 0));
}

TEST(MouseTools, SelectToolMovesResizesAndBandsWithShift) {
  MeasureView v;
  Shape* a = DrawRect(v, {10, 10, 50, 50});
  Shape* b = DrawRect(v, {200, 100, 260, 160});
  v.mode(kDrawSelect);
  auto& sel = v.layers().view->selection;

  // A drag on the outline moves the object.
  v.press(10, 30);
  EXPECT_EQ(CurrentSelectDrag(), SelectDrag::Move);
  v.move(15, 35, kviews::kMkLButton);
  v.move(20, 40, kviews::kMkLButton);
  v.release(20, 40);
  EXPECT_EQ(a->bounds, (RECT{20, 20, 60, 60}));
  EXPECT_EQ(sel, std::vector<Shape*>{a});

  // A drag on the bottom-right handle of the one selected object resizes it.
  v.press(60, 60);
  EXPECT_EQ(CurrentSelectDrag(), SelectDrag::Handle);
  v.move(80, 90, kviews::kMkLButton);
  v.release(80, 90);
  EXPECT_EQ(a->bounds, (RECT{20, 20, 80, 90}));

  // A Shift band keeps the selection and adds what lies inside.
  v.press(190, 90, kviews::kMkShift);
  EXPECT_EQ(CurrentSelectDrag(), SelectDrag::Band);
  v.move(300, 200, kviews::kMkLButton | kviews::kMkShift);
  v.release(300, 200, kviews::kMkShift);
  EXPECT_EQ(sel.size(), 2u);
  EXPECT_TRUE(v.layers().view->Contains(a) && v.layers().view->Contains(b));

  // A band without Shift starts afresh.
  v.press(190, 90);
  v.move(300, 200, kviews::kMkLButton);
  v.release(300, 200);
  EXPECT_EQ(sel, std::vector<Shape*>{b});
}

// The mean intensity is cached for the list; a drag that moves the object onto other pixels
// must not leave the old value there.
TEST(MouseTools, DraggedObjectReadsTheMeanIntensityWhereItNowLies) {
  MeasureView v;
  kimage::Dib dib = kimage::Dib::create(400, 300, 24);  // black, with the right half white
  std::uint8_t* px = kimage::dib_bits(&dib);
  const int stride = (400 * 3 + 3) & ~3;
  for (int y = 0; y < 300; ++y) std::fill(px + y * stride + 200 * 3, px + y * stride + 400 * 3, 255);
  kviews::CVantorView::FillOptions o;
  o.fit = false;
  v.view->FillWithImage(std::move(dib), o);
  Shape* r = DrawRect(v, {20, 20, 60, 60});
  std::u16string t;
  ASSERT_TRUE(r->GetMeanIntensityText(t, true));
  EXPECT_EQ(t, u"0.00");

  v.mode(kDrawSelect);
  v.press(20, 30);  // on the outline, clear of the handles
  ASSERT_EQ(CurrentSelectDrag(), SelectDrag::Move);
  v.move(140, 30, kviews::kMkLButton);
  v.move(260, 30, kviews::kMkLButton);
  v.release(260, 30);
  ASSERT_EQ(r->bounds, (RECT{260, 20, 300, 60}));
  ASSERT_TRUE(r->GetMeanIntensityText(t, true));
  EXPECT_EQ(t, u"255.00");

  // Back onto the black half by the arrow keys.
  EXPECT_TRUE(v.view->OnKeyDown(Qt::Key_Left, Qt::NoModifier, 200));
  ASSERT_EQ(r->bounds, (RECT{60, 20, 100, 60}));
  ASSERT_TRUE(r->GetMeanIntensityText(t, true));
  EXPECT_EQ(t, u"0.00");
}

TEST(MouseTools, TextBoxStaysOnlyWithText) {
  MeasureView v;
  static std::u16string answer;
  static bool accept = true;
  SetTextDialogHook([](std::u16string& t) {
    t = answer;
    return accept;
  });
  answer = u"Sample";
  v.mode(kDrawText);
  v.click(10, 10);
  v.move(100, 40);
  v.click(100, 40);
  ASSERT_EQ(v.count(), 1);
  EXPECT_EQ(static_cast<Text*>(v.last())->text, u"Sample");
  answer.clear();  // left empty
  v.click(10, 100);
  v.click(100, 140);
  accept = false;  // cancelled
  answer = u"x";
  v.click(10, 200);
  v.click(100, 240);
  EXPECT_EQ(v.count(), 1);
  SetTextDialogHook(nullptr);
}

}  // namespace
}  // namespace kmeasure

namespace kmeasure {
namespace {

struct TypeFixture {
  explicit TypeFixture(std::vector<ObjectKind> kinds) {
    Defs().measureTypes = std::vector<MeasureType>{{"type-a", u"Gap", std::move(kinds)}};
  }
  ~TypeFixture() {
    DrawModeChosen(kDrawSelect);
    Defs().measureTypes.reset();
  }
};

TEST(CustomObjectTool, ThreePrimitivesMakeOneClosedCombinedObjectAndTheNextClickStartsAnother) {
  TypeFixture types({kDrawPoint, kDrawLine, kDrawPoint});
  MeasureView v;
  v.view->OnCmdMsg(kviews::cmd::kMeasureObjectTypeFirst, 0);
  ASSERT_EQ(CurrentDrawMode(), kDrawUserType);
  v.click(10, 10);  // the point
  v.click(50, 50);  // the line: two clicks
  v.move(90, 50);
  v.click(90, 50);
  ASSERT_EQ(v.layer()->groups.size(), 1u);
  EXPECT_EQ(v.layer()->groups[0].closed, 0);
  v.click(120, 20);  // the last point closes it
  const ShapeGroup& g = v.layer()->groups[0];
  EXPECT_EQ(g.closed, 1);
  EXPECT_EQ(g.type, "type-a");
  EXPECT_EQ(g.members.size(), 3u);
  EXPECT_EQ(v.layers().view->selection.size(), 3u);
  EXPECT_EQ(CurrentDrawMode(), kDrawUserType);
  v.click(200, 200);  // a new combined object begins
  EXPECT_EQ(v.layer()->groups.size(), 2u);
  EXPECT_EQ(v.layer()->groups[1].closed, 0);
}

TEST(CustomObjectTool, RightClickDropsTheOpenObjectThenASecondOneSelects) {
  TypeFixture types({kDrawPoint, kDrawCircleCentre, kDrawPoint});
  MeasureView v;
  v.view->OnCmdMsg(kviews::cmd::kMeasureObjectTypeFirst, 0);
  v.click(10, 10);
  ASSERT_EQ(v.count(), 1);
  v.right(30, 30);  // no second primitive started: the first goes with the combined object
  EXPECT_EQ(v.count(), 0);
  EXPECT_TRUE(v.layer()->groups.empty());
  EXPECT_EQ(CurrentDrawMode(), kDrawUserType);
  EXPECT_EQ(CurrentMeasureObjectType(), "type-a");
  v.right(30, 30);
  EXPECT_EQ(CurrentDrawMode(), kDrawSelect);
  EXPECT_TRUE(CurrentMeasureObjectType().empty());
}

// Whatever tool the user took last, one tool button shows pressed: a group button only while one
// of its draw modes draws.
TEST(MeasureToolbar, OneToolShowsPressedAtATime) {
  MeasureView v;
  ASSERT_NE(v.layers().CreateLayer(), nullptr);  // Object Select needs a layer
  std::vector<std::uint32_t> buttons = {kviews::cmd::kTrack, kviews::cmd::kPipette, kviews::cmd::kImageSelect,
                                        kviews::cmd::kObjectSelect};
  for (const auto& g : kviews::cmd::kDrawModeGroups) buttons.push_back(g.id);
  std::vector<std::uint32_t> singles;  // draw modes that no group button stands for
  for (const auto& c : kviews::cmd::kDrawModeCommands) {
    bool grouped = false;
    for (const auto& g : kviews::cmd::kDrawModeGroups)
      for (int m : g.modes) grouped = grouped || (m != 0 && m == c.draw_mode);
    if (!grouped) singles.push_back(c.id);
  }
  buttons.insert(buttons.end(), singles.begin(), singles.end());
  auto pressed = [&] {
    std::vector<std::uint32_t> on;
    for (std::uint32_t id : buttons) {
      ui::CommandState s;
      s.id = id;
      v.view->OnUpdateCmd(s);
      if (s.checked) on.push_back(id);
    }
    return on;
  };
  // Each road: a draw mode of a group, then every other tool.
  const std::uint32_t ellipse5 = 31622, track = kviews::cmd::kTrack;
  for (std::uint32_t then : {track, std::uint32_t(kviews::cmd::kPipette), std::uint32_t(kviews::cmd::kImageSelect),
                             std::uint32_t(kviews::cmd::kObjectSelect), std::uint32_t(30857)}) {
    v.view->OnCmdMsg(ellipse5, 0);
    EXPECT_EQ(pressed(), std::vector<std::uint32_t>{30856}) << "ellipse by 5 points";
    v.view->OnCmdMsg(then, 0);
    EXPECT_EQ(pressed(), std::vector<std::uint32_t>{then}) << "after " << then;
  }
}

TEST(MeasureToolbar, ToolsAreEnabledOnceAnImageIsShown) {
  TypeFixture types({kDrawPoint});
  MeasureView v;
  for (std::uint32_t id : {31017u, 30849u, 30927u, 30857u, 30858u, kviews::cmd::kMeasureObjectButton}) {
    ui::CommandState s;
    s.id = id;
    v.view->OnUpdateCmd(s);
    EXPECT_TRUE(s.enabled) << id;
  }
  auto type_enabled = [&](std::uint32_t id) {
    ui::CommandState s;
    s.id = id;
    v.view->OnUpdateCmd(s);
    return s.enabled;
  };
  // A measurement type gathers its objects into the current layer: grey until there is one.
  EXPECT_FALSE(type_enabled(kviews::cmd::kMeasureObjectTypeFirst));
  v.layers().CreateLayer();
  ASSERT_NE(v.layer(), nullptr) << "the new layer is current";
  EXPECT_TRUE(type_enabled(kviews::cmd::kMeasureObjectTypeFirst));
  EXPECT_FALSE(type_enabled(kviews::cmd::kMeasureObjectTypeFirst + 1)) << "no second measurement type";
}

}  // namespace
}  // namespace kmeasure

namespace kmeasure {
namespace {

// Records the regions the viewport repaints.
class PaintRecorder : public QObject {
 public:
  QRegion painted;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
    return false;
  }
};

TEST(MouseTools, DrawingRepaintsOnlyWhatTheObjectCovers) {
  MeasureView v(600, 400);
  PaintRecorder rec;
  v.view->viewport()->installEventFilter(&rec);
  v.mode(kDrawRectangle2);
  v.click(100, 100);
  v.move(140, 130);
  QApplication::processEvents();
  rec.painted = {};
  v.move(150, 140);
  QApplication::processEvents();
  ASSERT_FALSE(rec.painted.isEmpty());
  const QRect r = rec.painted.boundingRect();
  EXPECT_TRUE(r.contains(QRect(QPoint(100, 100), QPoint(150, 140))))
      << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  EXPECT_LT(r.width() * r.height(), 600 * 400 / 4);  // far from the whole window
  v.view->viewport()->removeEventFilter(&rec);
}

// An image smaller than its window sits in the middle: what a tool draws shows where the mouse
// put it, and its repaint covers that place.
TEST(MouseTools, ObjectsShowWhereTheyAreOnACentredImage) {
  MeasureView v(200, 150);
  v.frame->resize(520, 420);
  QApplication::processEvents();
  const POINT o = v.layers().view->scroll;  // the image's corner in the client
  ASSERT_GT(o.x, 0);
  ASSERT_GT(o.y, 0);
  PaintRecorder rec;
  v.view->viewport()->installEventFilter(&rec);
  v.mode(kDrawLine);
  v.click(o.x + 20, o.y + 75);
  v.move(o.x + 180, o.y + 75);
  v.click(o.x + 180, o.y + 75);
  QApplication::processEvents();
  Shape* line = v.last();
  EXPECT_EQ(line->bounds.left, 20);
  EXPECT_EQ(line->bounds.right, 180);
  EXPECT_TRUE(rec.painted.boundingRect().contains(QRect(o.x + 20, o.y + 74, 160, 3)));
  v.view->viewport()->removeEventFilter(&rec);
  v.layers().ClearSelection();
  const QImage shot = v.view->viewport()->grab().toImage();
  auto reddish = [&](int x, int y) {
    const QColor c = shot.pixelColor(x, y);
    return c.red() > 150 && c.green() < 100 && c.blue() < 100;
  };
  int onLine = 0, atImageOrigin = 0;
  for (int x = 40; x < 160; x += 10) {
    for (int dy = -1; dy <= 1; ++dy) {
      onLine += reddish(o.x + x, o.y + 75 + dy);
      atImageOrigin += reddish(x, 75 + dy);  // where it would be without the image's offset
    }
  }
  EXPECT_GE(onLine, 10);
  EXPECT_EQ(atImageOrigin, 0);
}

}  // namespace
}  // namespace kmeasure

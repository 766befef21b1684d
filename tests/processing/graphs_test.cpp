// The histogram dialog's counts and read-outs, the profile graph (ticks, zoom, pan, data limits,
// drawing), the profile's sampling and exports, and the range and threshold dialogs.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSpinBox>
#include <QToolBar>
#include <QWheelEvent>

#include "image/levels.h"
#include "image/qt/dib_qimage.h"
#include "measure/layers/layers.h"
#include "measure/shapes/poly.h"
#include "measure/shapes/shape.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "processing/curves.h"
#include "processing/histogram_dialog.h"
#include "processing/image_commands.h"
#include "processing/image_dialogs.h"
#include "processing/processing_ids.h"
#include "processing/profile.h"
#include "processing/profile_graph.h"
#include "processing/range_threshold.h"
#include "tests/processing/fixtures.h"

namespace kproc {
namespace {

// Sends one left-button event straight to the widget, so its handlers have run when the call
// returns. A move carries no changed button and a release reports no button held, as Qt itself
// does. The default `held` makes a move a drag; pass Qt::NoButton to hover.
void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons held = Qt::LeftButton) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// ---- histogram -----------------------------------------------------------------------------------

TEST(HistogramDialog, CountsLuminosityAsTheDoubleSumTruncates) {
  // One pixel of every grey level: most land on themselves, a few one lower.
  kimage::Dib grey = ktest::grey_fixture(256, 1, [](int x, int) { return static_cast<std::uint8_t>(x); });
  // With one pixel per level, a luminosity that truncates low leaves its own bin empty and doubles
  // the one below: level 107 is counted at 106, so bin 107 holds 0 and bin 106 holds 2.
  const HistogramData g = ComputeHistogram(&grey);
  for (const int level : {107, 189, 214, 239}) {
    EXPECT_EQ(g.Hist(kHisLuminosity)[static_cast<std::size_t>(level)], 0) << level;
    EXPECT_EQ(g.Hist(kHisLuminosity)[static_cast<std::size_t>(level - 1)], 2) << level;
  }
  EXPECT_EQ(g.Hist(kHisLuminosity)[100], 1);
  // The red channel is not weighted, so level 107 stays in its own bin here although its
  // luminosity does not.
  EXPECT_EQ(g.Hist(kHisRed)[107], 1);
  EXPECT_EQ(g.Cum(kHisLuminosity)[255], 256);
  EXPECT_EQ(g.Max(kHisLuminosity), 2);

  // The three pure primaries fall into three different luminosity bins, so channels read in the
  // wrong order would still fill the bins but the red counts below would show it: one pixel at
  // 255, two at 0.
  kimage::Dib rgb = kimage::Dib::create(3, 1, 24);
  std::uint8_t* row = kimage::dib_view(&rgb)->row(0);
  const std::uint8_t bytes[] = {0, 0, 255, 0, 255, 0, 255, 0, 0};  // red, green, blue (stored B, G, R)
  std::copy(std::begin(bytes), std::end(bytes), row);
  const HistogramData c = ComputeHistogram(&rgb);
  for (const int level : {91, 135, 28}) EXPECT_EQ(c.Hist(kHisLuminosity)[static_cast<std::size_t>(level)], 1) << level;
  EXPECT_EQ(c.Hist(kHisRed)[255], 1);
  EXPECT_EQ(c.Hist(kHisRed)[0], 2);

  kimage::Dib mono = kimage::Dib::create(10, 2, 1);
  kimage::dib_view(&mono)->table[1] = RGBQUAD{255, 255, 255, 0};
  // 0xF0 sets the four leftmost pixels of one row to index 1, which is white. The other 16 of the
  // 20 pixels stay at index 0, and the expected count at level 0 relies on create() leaving them
  // and that entry zero.
  kimage::dib_view(&mono)->row(0)[0] = 0xF0;
  const HistogramData m = ComputeHistogram(&mono);
  for (std::size_t i = 1; i < 255; ++i) ASSERT_EQ(m.Hist(kHisBlue)[i], 0) << i;
  EXPECT_EQ(m.Hist(kHisGreen)[255], 4);
  EXPECT_EQ(m.Hist(kHisGreen)[0], 16);

  // A 48-bit picture is not counted at all: the maximum stays 0 instead of levels being scaled
  // down to 256 bins.
  kimage::Dib deep = ktest::deep_fixture(4, 4);
  EXPECT_EQ(ComputeHistogram(&deep).Max(kHisLuminosity), 0);
}

TEST(HistogramDialog, ReadsOutTheLevelUnderThePointerAndADraggedRange) {
  // Two rows of 256 levels make 512 pixels, two at each level; the total, the single count and the
  // range count below all follow from that.
  kimage::Dib grey = ktest::grey_fixture(256, 2, [](int x, int) { return static_cast<std::uint8_t>(x); });
  CHisDlg d(&grey);
  d.Create();
  d.graph()->setFixedSize(257, 120);  // W - 2 = 255: x is the level
  EXPECT_EQ(d.GetDlgItemText(1096), QStringLiteral("512"));
  mouse(d.graph(), QEvent::MouseMove, {100, 50}, Qt::NoButton);
  EXPECT_EQ(d.GetDlgItemText(1021), QStringLiteral("100"));
  EXPECT_EQ(d.GetDlgItemText(1033), QStringLiteral("2"));
  // The percentage is cumulative: levels 0 to 100 are 101 levels of two pixels, and 202 / 512 is
  // 39.45 %.
  EXPECT_EQ(d.GetDlgItemText(1105), QStringLiteral("39.45 %"));  // 202 of 512
  // The right edge reads 255, never more.
  mouse(d.graph(), QEvent::MouseMove, {256, 50}, Qt::NoButton);
  EXPECT_EQ(d.GetDlgItemText(1021), QStringLiteral("255"));
  // Press at 100, drag to 150 and back to 50: the range 50...100.
  mouse(d.graph(), QEvent::MouseButtonPress, {100, 50});
  // A press alone already makes a range, with both ends on the pressed level. That level is the
  // anchor for the moves that follow.
  EXPECT_EQ(d.GetDlgItemText(1021), QStringLiteral("100...100"));
  mouse(d.graph(), QEvent::MouseMove, {150, 50});
  mouse(d.graph(), QEvent::MouseMove, {50, 50});
  EXPECT_EQ(d.GetDlgItemText(1021), QStringLiteral("50...100"));
  // Both ends count: 50 to 100 is 51 levels of two pixels, 102. The detour to 150 leaves nothing
  // behind, because the range runs from the anchor to the current pointer.
  EXPECT_EQ(d.GetDlgItemText(1033), QStringLiteral("102"));
  mouse(d.graph(), QEvent::MouseButtonRelease, {50, 50});
  EXPECT_TRUE(d.GetDlgItemText(1021).isEmpty());
  // Another channel: the read-outs go empty and the graph shows red.
  d.control_as<QComboBox>(1143)->setCurrentIndex(kHisRed);
  // Setting the combo box index from code emits its change signal, so the dialog reacts as it
  // would to a user's choice. The index doubles as the channel number.
  EXPECT_EQ(d.graph()->channel(), kHisRed);
}

// ---- profile graph -------------------------------------------------------------------------------

class Graph : public ::testing::Test {
 protected:
  void SetUp() override {
    // The widget is never shown. Its size is enough for the layout, events are sent to it
    // directly, and RenderToDib draws without a screen.
    g = std::make_unique<CGraphImpl>();
    g->resize(500, 300);
  }
  void data(int count, std::uint16_t maximum, int value = 100) {
    // At least one element is allocated, so a count of 0 still passes a valid pointer. All four
    // curves share the same values, which is why the hover text later reads 100 four times.
    std::vector<std::int32_t> v(static_cast<std::size_t>(std::max(count, 1)), value);
    last = g->SetData(v.data(), v.data(), v.data(), v.data(), count, maximum);
  }
  std::unique_ptr<CGraphImpl> g;
  // Result of the latest SetData: 1 when the view was reset to the whole data, 0 when the zoom was
  // kept. A refused call returns 0 as well, so 0 alone does not tell that the data was taken.
  int last = -1;
};

TEST_F(Graph, TickStepsFollowTheDensityTable) {
  struct Case {
    int pixels, span, step;
  } cases[] = {{400, 100000, 10000}, {400, 40000, 10000}, {400, 20000, 5000}, {400, 2000, 500}, {400, 400, 100},
               {400, 255, 50},       {400, 10, 2},        {400, 40, 10},      {400, 2, 1}};
  // The expected steps are 1, 2 or 5 times a power of ten. For a span of 255 over 400 pixels the
  // step 50 puts ticks about 78 pixels apart; 100000 with step 10000 gives ten intervals of 40
  // pixels.
  for (const Case& c : cases) EXPECT_EQ(CGraphImpl::TickStep(c.pixels, c.span, 96), c.step) << c.span;
  data(100000, 255);
  EXPECT_EQ(g->time_step(), 10000);
  EXPECT_GT(g->value_step(), 0);
}

TEST_F(Graph, NewDataResetsTheViewUnlessCountAndMaximumStay) {
  data(1000, 255);
  EXPECT_EQ(last, 1);
  g->ZoomIn(kAxisHorizontal);
  const auto zoomed = g->view();
  EXPECT_LT(zoomed.last - zoomed.first, 1000);
  // Same count and maximum but other values: this is a refresh, so the user's zoom must survive
  // it.
  data(1000, 255, 7);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(g->view().first, zoomed.first);
  // One sample fewer is enough to make the old view meaningless; it goes back to 0..999.
  data(999, 255);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(g->view().first, 0);
  EXPECT_EQ(g->view().last, 999);
  // More than the graph holds: refused, nothing changes.
  std::vector<std::int32_t> big(CGraphImpl::kMaxSamples + 1, 1);
  // The oversized call also brings a new maximum, 65535. Checking both count and maximum
  // afterwards shows that the refusal comes before either is stored.
  EXPECT_EQ(g->SetData(big.data(), big.data(), big.data(), big.data(), CGraphImpl::kMaxSamples + 1, 65535), 0);
  EXPECT_EQ(g->count(), 999);
  EXPECT_EQ(g->maximum(), 255);
  // No samples: empty, the maximum kept, no zoom.
  data(0, 0);
  // The maximum passed with no samples is 0, yet 255 stays, so the value axis keeps its scale
  // while the graph is empty.
  EXPECT_FALSE(g->HasData());
  EXPECT_EQ(g->maximum(), 255);
  EXPECT_FALSE(g->CanZoomIn(kAxisHorizontal));
}

TEST_F(Graph, ZoomKeepsItsLimits) {
  data(3, 255);
  EXPECT_TRUE(g->CanZoomIn(kAxisHorizontal));
  // With three samples zooming is still allowed, but the step leaves the view at 0..3. CanZoomIn
  // returning true therefore does not promise a smaller span; with two samples it returns false.
  g->ZoomIn(kAxisHorizontal);
  EXPECT_EQ(g->view().first, 0);
  EXPECT_EQ(g->view().last, 3);
  data(2, 200);
  EXPECT_FALSE(g->CanZoomIn(kAxisHorizontal));
  // Vertical zoom in, then up against the top: the span is kept, high is the maximum.
  data(1000, 255);
  g->ZoomIn(kAxisVertical);
  const int span = g->view().high - g->view().low;
  EXPECT_LT(span, 255);
  EXPECT_TRUE(g->CanZoomOut(kAxisVertical));
  for (int i = 0; i < 20; ++i) {
    // A negative angle delta of 120 is one wheel notch towards the user, and here it moves the
    // view to higher values. Twenty notches are more than the way to the top, so the later ones
    // test the stop.
    QWheelEvent up(QPointF(100, 100), QPointF(100, 100), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(g.get(), &up);
  }
  EXPECT_EQ(g->view().high, 255);
  EXPECT_EQ(g->view().high - g->view().low, span);
  // More zoom-out steps than needed: the surplus ones must leave the view at exactly 0..255 rather
  // than beyond the data.
  for (int i = 0; i < 20; ++i) g->ZoomOut(kAxisVertical);
  EXPECT_EQ(g->view().low, 0);
  EXPECT_EQ(g->view().high, 255);
  EXPECT_FALSE(g->CanZoomOut(kAxisVertical));
}

TEST_F(Graph, DraggingPansWithinTheData) {
  data(1000, 255);
  g->ZoomIn(kAxisHorizontal);
  g->ZoomIn(kAxisVertical);
  // The zoomed view is kept for its spans. Panning may move both axes but must not change how much
  // is visible, even when it stops at a limit.
  const auto v0 = g->view();
  const RECT p = g->plot();
  const QPoint mid((p.left + p.right) / 2, (p.top + p.bottom) / 2);
  // The pointer reads out the sample under it.
  mouse(g.get(), QEvent::MouseMove, {static_cast<int>(p.left), mid.y()}, Qt::NoButton);
  // The leftmost pixel of the plot belongs to the first visible sample, not to sample 0, since the
  // view is zoomed.
  EXPECT_EQ(g->hover(), v0.first);
  EXPECT_EQ(g->HoverText(), QStringLiteral("%1: R 100  G 100  B 100  L 100").arg(v0.first));
  mouse(g.get(), QEvent::MouseButtonPress, mid);
  EXPECT_TRUE(g->dragging());
  // Far right and down: earlier samples and higher values, stopping at 0 and the maximum.
  mouse(g.get(), QEvent::MouseMove, mid + QPoint(5000, 5000));
  // The release comes at the same point as the last move, so it ends the drag without asking for
  // another shift.
  mouse(g.get(), QEvent::MouseButtonRelease, mid + QPoint(5000, 5000));
  EXPECT_FALSE(g->dragging());
  EXPECT_EQ(g->view().first, 0);
  EXPECT_EQ(g->view().last - g->view().first, v0.last - v0.first);
  EXPECT_EQ(g->view().high, 255);
  EXPECT_EQ(g->view().high - g->view().low, v0.high - v0.low);
}

TEST_F(Graph, DrawsCurvesInsideThePlotAndOnlyBackgroundWhenTooSmall) {
  std::vector<std::int32_t> red(50), zero(50, 0);
  for (int i = 0; i < 50; ++i) red[static_cast<std::size_t>(i)] = i * 5;
  // The other three curves stay at value 0 along the bottom, so the red ramp, which climbs to 245,
  // is not hidden behind them for most of its length.
  g->SetData(red.data(), zero.data(), zero.data(), zero.data(), 50, 255);
  const QImage picture = kimage::dib_to_qimage(g->RenderToDib());
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), g->size());
  int reds = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (picture.pixelColor(x, y) == QColor(255, 0, 0)) ++reds;
  EXPECT_GT(reds, 100);
  // An empty graph: axes only, no grid.
  g->SetData(nullptr, nullptr, nullptr, nullptr, 0, 0);
  const QImage empty = kimage::dib_to_qimage(g->RenderToDib());
  // Counts pixels of the exact grid grey, (150, 150, 150). One match would mean that grid lines
  // are drawn without data.
  int greys = 0;
  for (int y = 0; y < empty.height(); ++y)
    for (int x = 0; x < empty.width(); ++x) greys += empty.pixelColor(x, y) == QColor(150, 150, 150);
  EXPECT_EQ(greys, 0);
  // Nine pixels leave no room for a plot inside the margins, so drawing must stop after the white
  // background instead of working with an inverted plot rectangle.
  g->resize(3, 3);
  const QImage tiny = kimage::dib_to_qimage(g->RenderToDib());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(tiny.pixelColor(x, y), QColor(Qt::white));
}

// ---- profile sampling and exports ----------------------------------------------------------------

kmeasure::ShapeDescriptor shape(int type, std::vector<kmeasure::PointD> points) {
  // Only the type and the points are set, the rest keeps its defaults. In the tests below type 2
  // is a straight line, 3 a rectangle, 6 a polygon and 19 a polyline.
  kmeasure::ShapeDescriptor d;
  d.measureType = type;
  d.points = std::move(points);
  return d;
}

TEST(Profile, PointsFollowTheSegmentsWithoutRepeats) {
  // A segment contributes its start but not its end. A line of no length thus gives no points, and
  // (3,3) to (4,3) gives one.
  EXPECT_TRUE(ProfilePoints(shape(2, {{3, 3}, {3, 3}})).empty());
  EXPECT_EQ(ProfilePoints(shape(2, {{3, 3}, {4, 3}})).size(), 1u);
  const auto line = ProfilePoints(shape(2, {{0, 0}, {10, 4}}));
  // The number of points is the longer of the two distances: 10 across and 4 down give 10 points,
  // x from 0 to 9, with the end (10, 4) left out.
  ASSERT_EQ(line.size(), 10u);
  EXPECT_EQ(line.front().x, 0);
  EXPECT_EQ(line.back().x, 9);
  // A polyline's joints are not sampled twice; a polygon closes, a polyline does not.
  const auto poly = ProfilePoints(shape(19, {{0, 0}, {5, 0}, {5, 5}}));
  // Two segments of 5 points each. Because every segment leaves out its end, the joint (5, 0)
  // appears once, as the start of the second.
  EXPECT_EQ(poly.size(), 10u);
  for (std::size_t i = 1; i < poly.size(); ++i) EXPECT_FALSE(poly[i].x == poly[i - 1].x && poly[i].y == poly[i - 1].y);
  const auto gon = ProfilePoints(shape(6, {{0, 0}, {5, 0}, {5, 5}}));
  // The closing side from (5, 5) back to (0, 0) adds 5 points, x = 5, 4, 3, 2, 1. The last is
  // therefore at x = 1 and the start corner is not repeated.
  EXPECT_EQ(gon.size(), 15u);
  EXPECT_EQ(gon.back().x, 1);
  EXPECT_TRUE(ProfilePoints(shape(3, {{0, 0}, {5, 0}})).empty()) << "a rectangle has no profile";
  EXPECT_FALSE(IsProfileMeasureType(1));
}

TEST(Profile, SamplesInsidePointsOnlyWithTheSourceRange) {
  kimage::Dib grey = ktest::grey_fixture(4, 2, [](int x, int) { return static_cast<std::uint8_t>(x * 50); });
  std::vector<COLORREF16> s;
  // The line yields nine points, x from -3 to 5, and the picture is 4 wide, so the four at x 0 to
  // 3 remain. Outside points are dropped, not filled in, so a sample's index is not its index
  // along the line.
  EXPECT_EQ(SampleImage(&grey, ProfilePoints(shape(2, {{-3, 1}, {6, 1}})), s), 255);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[3].r, 150);
  EXPECT_EQ(s[3].g, 150);
  EXPECT_EQ(ProfileBrightness(s[3], 255), 150);
  // A grey sample's brightness is its value at every level (doubles summed in this order read 219
  // for 220, and so for 64 other levels); a colour one is its weighted sum, truncated.
  for (std::uint16_t v = 0; v < 256; ++v) EXPECT_EQ(ProfileBrightness(COLORREF16{v, v, v}, 255), v);
  EXPECT_EQ(ProfileBrightness(COLORREF16{200, 100, 50}, 255), 124);
  // The full 16-bit value exceeds the stated maximum of 4095 and is held to it, so a brightness
  // cannot leave the graph's range.
  EXPECT_EQ(ProfileBrightness(COLORREF16{65535, 65535, 65535}, 4095), 4095);  // within the maximum
  kimage::Dib deep = ktest::deep_fixture(5, 3);
  s.clear();
  // The return value is the largest value the source depth can hold, not the largest one sampled:
  // 65535 for 48 bits although no sample here exceeds 2000.
  EXPECT_EQ(SampleImage(&deep, ProfilePoints(shape(2, {{0, 0}, {5, 0}})), s), 65535);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[2].r, 2);
  EXPECT_EQ(s[2].b, 1000);
  s.clear();
  // A line wholly outside the picture returns 0 as its range. The vector was cleared first, so the
  // empty check cannot be upset by samples from the call before.
  EXPECT_EQ(SampleImage(&grey, ProfilePoints(shape(2, {{10, 10}, {20, 10}})), s), 0);
  EXPECT_TRUE(s.empty());
}

TEST(Profile, TextAndWorkbookExportsCarryTheChosenColumns) {
  ktest::TempDir dir{"profile"};
  const std::vector<COLORREF16> samples{{255, 255, 255}, {10, 20, 30}};
  const QString text = QString::fromStdString((dir.path() / "p.txt").string());
  // The four flags are red, green, blue and brightness. With the last one alone, each line is a
  // bare number with no tab, ended by CR LF; 18 is the brightness of (10, 20, 30).
  ASSERT_TRUE(WriteProfileText(text, samples, 255, {false, false, false, true}));
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("255\r\n18\r\n"));
  // Empty braces leave the flags at their defaults, which switch on all four columns.
  ASSERT_TRUE(WriteProfileText(text, samples, 255, {}));
  f.close();
  // The file is closed and opened again because the first readAll() left the position at the end.
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("255\t255\t255\t255\r\n10\t20\t30\t18\r\n"));
  // A path that cannot be written is reported through the return value, which lets the caller tell
  // the user.
  EXPECT_FALSE(WriteProfileText(QStringLiteral("/nonexistent/dir/p.txt"), samples, 255, {}));

  const QString book = QString::fromStdString((dir.path() / "p.xlsx").string());
  ASSERT_TRUE(WriteProfileWorkbook(book, samples, 255));
  // Read back by an outside reader.
  QProcess py;
  // This needs python3 at that path with openpyxl installed. Without them the test fails rather
  // than being skipped: either the process does not start, or it prints nothing to compare.
  py.start(QStringLiteral("/usr/bin/python3"),
           {QStringLiteral("-c"),
            QStringLiteral("import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1]).active; "
                           "print(';'.join(','.join(str(c.value) for c in r) for r in ws.iter_rows()))"),
            book});
  ASSERT_TRUE(py.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()).trimmed(), QStringLiteral("255,255,255,255;10,20,30,18"));
}

// ---- range and threshold -------------------------------------------------------------------------

TEST(RangeControl, HistogramsCountAsThePixelRoutinesDo) {
  std::vector<kimage::Dib> images;
  images.push_back(ktest::rgb_fixture(7, 5));
  images.push_back(ktest::grey_fixture(9, 3, [](int x, int y) { return static_cast<std::uint8_t>(x * 20 + y); }));
  for (const kimage::Dib& image : images) {
    const bool grey = !kimage::dib_is_color(&image);
    // LevelHistograms must agree with dib_histogram, as the dialogs draw the one and the pixel
    // routines work from the other.
    const Histograms h = LevelHistograms(&image, grey);
    for (int kind = 1; kind <= 4; ++kind) {
      kimage::Dib copy = image.clone();
      std::array<std::uint32_t, 256> expected{};
      kimage::dib_histogram(&copy, expected.data(), kind);
      // For a grey picture the separate channels are left at zero and just the luminance, kind 4,
      // is counted.
      if (grey && kind != 4) expected.fill(0);
      // The kinds run 1 to 4 while the array starts at 0: `kind % 4` keeps 1, 2 and 3 in place and
      // puts the luminance, kind 4, at index 0.
      EXPECT_EQ(h[static_cast<std::size_t>(kind % 4)], expected) << kind << (grey ? " grey" : " colour");
    }
  }
}

TEST(RangeControl, DraggingTheLowMarkerPastTheHighOneDragsTheHighOne) {
  RangeState state;
  // Index 0 is the luminance histogram, the one shown in the mode set below. The count 3 at every
  // level is what the hover text must report.
  state.histograms[0].fill(3);
  int previews = 0;
  state.preview = [&](RangeState&) { ++previews; };
  CRangeCtrl c(&state, nullptr);
  c.resize(72 + 255 + 16, 200);  // one pixel per level
  c.SetMode(kLevelModeLuminance);
  c.low = 50;
  c.high = 100;
  const int y = c.GraphRect().center().y();
  mouse(&c, QEvent::MouseButtonPress, {c.MarkerX(50), y});
  EXPECT_EQ(c.drag(), CRangeCtrl::kLow);
  mouse(&c, QEvent::MouseMove, {c.MarkerX(120), y});
  // The low marker cannot pass the high one: it stops on the old high level, 100, and the drag
  // goes over to the high marker, which takes the pointer's level, 120. The pair stays in order
  // throughout.
  EXPECT_EQ(c.drag(), CRangeCtrl::kHigh);
  EXPECT_EQ(c.low, 100);
  EXPECT_EQ(c.high, 120);
  // The control copies its levels into the shared state, from which the preview is made, so the
  // two must agree after each move.
  EXPECT_EQ(state.low, 100);
  EXPECT_GT(previews, 0);
  mouse(&c, QEvent::MouseButtonRelease, {c.MarkerX(120), y});
  EXPECT_EQ(c.hover_level(), 120);
  EXPECT_EQ(c.HoverText(), QStringLiteral("120: 3"));
  // The whole range against the top: each end stops at 255 on its own.
  mouse(&c, QEvent::MouseButtonPress, {c.MarkerX(110), y});
  // The press at 110 lies between the markers at 100 and 120 and on neither, which selects the
  // whole range.
  EXPECT_EQ(c.drag(), CRangeCtrl::kWhole);
  mouse(&c, QEvent::MouseMove, {c.MarkerX(110) + 400, y});
  // The range may shrink at the edge: it was 20 levels wide and ends as 237 to 255, 18 wide,
  // because the ends are clamped separately.
  EXPECT_EQ(c.high, 255);
  // The pointer stops at (256 - high) levels past the press: the low end moves as far.
  EXPECT_EQ(c.low, 100 + (256 - 120) + 1);
}

class LevelCommands : public ktest::WindowTest {
 protected:
  void SetUp() override {
    ktest::WindowTest::SetUp();
    install_image_commands();
    install_image_dialogs();
  }
  void TearDown() override {
    // The hooks are shared by the whole process. They are emptied before the base class destroys
    // the window, so no later test finds commands installed by this one.
    processing_hooks() = {};
    ktest::WindowTest::TearDown();
  }
};

TEST_F(LevelCommands, RangeEditsRestoreBadLevelsAndOkCommitsWithoutTheInversion) {
  fill(ktest::rgb_fixture(6, 4));
  ASSERT_TRUE(enabled(cmd::kRange));
  // The runner stands in for the modal loop: run() calls it with the open dialog, and the checks
  // inside have finished before run() returns. The cast holds because this command opens a
  // CRangeDlg.
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<CRangeDlg&>(base);
    EXPECT_EQ(d.graph()->mode(), kLevelModeAll);
    auto* low = d.control_as<QSpinBox>(1009);
    auto* high = d.control_as<QSpinBox>(1017);
    EXPECT_EQ(low->maximum(), 255) << "a level outside 0..255 cannot be entered";
    EXPECT_EQ(high->value(), 255);
    low->setValue(20);
    // Setting high to 10 while low is 20 crosses the levels. They are swapped to 10 and 20, and
    // the edits are rewritten to match.
    high->setValue(10);
    EXPECT_EQ(low->value(), 10) << "the edits follow the levels put in order";
    EXPECT_EQ(d.graph()->low, 10);
    EXPECT_EQ(d.graph()->high, 20);
    // This switches on the inversion just before OK. It must not reach the committed picture,
    // which is compared below with a plain dib_apply_range of 10 and 20.
    d.ClickButton(1083);
    d.ClickButton(1);
  });
  run(cmd::kRange);
  ASSERT_EQ(steps(), 2u);
  EXPECT_EQ(history().entries[1].name, u"Range: 10 20");
  // Entry 0 of the history is the picture as filled, entry 1 the result. The expected picture is
  // made from entry 0 since the view already holds the changed one.
  kimage::Dib expected = history().entries[0].image.clone();
  std::int32_t lo = 10, hi = 20;
  kimage::dib_apply_range(&expected, &lo, &hi);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), expected));
}

TEST_F(LevelCommands, BinaryOpensWithTheBestFitPreviewedAndCancelRestores) {
  fill(ktest::grey_fixture(8, 8, [](int x, int y) { return static_cast<std::uint8_t>(x * 30 + y); }));
  // The copy has to be taken before the command runs, because the preview replaces the view's own
  // picture while the dialog is open.
  const kimage::Dib original = view->image()->clone();
  const int best = kimage::dib_threshold_best_fit(&original);
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<CThresholdDlg&>(base);
    EXPECT_EQ(d.graph()->level, best);
    EXPECT_EQ(d.graph()->mode(), kLevelModeLuminance);
    // The view is already 1-bit before any button is pressed: opening the dialog previews the
    // best-fit level at once.
    EXPECT_EQ(view->image()->bit_count(), 1u);
    d.ClickButton(2);
  });
  run(cmd::kBinary);
  // Cancel must undo the preview without leaving a trace: the one step is the fill itself.
  EXPECT_EQ(steps(), 1u);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), original));
  // OK without touching a control commits the level the dialog opened with, so the step's name
  // carries the best fit.
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) { static_cast<ui::Dialog&>(base).ClickButton(1); });
  run(cmd::kBinary);
  ASSERT_EQ(steps(), 2u);
  EXPECT_EQ(history().entries[1].name, QStringLiteral("Binary: %1").arg(best).toStdU16String());
}

// The level routines refuse 32-bit pictures: OK then leaves the picture, makes no step and says so.
TEST_F(LevelCommands, RangeAndBinaryOfARefusedDepthSayTheyFailed) {
  for (std::uint32_t id : {cmd::kRange, cmd::kBinary}) {
    SCOPED_TRACE(id);
    kimage::Dib d = kimage::Dib::create(5, 3, 32);
    // The first 40 bytes are the bitmap header and stay intact; the rest gets a varied pattern, so
    // a partial change would show in the byte comparison.
    for (std::size_t i = 40; i < d.size(); ++i) d.data()[i] = static_cast<std::uint8_t>(i * 7);
    fill(std::move(d));
    const kimage::Dib original = view->image()->clone();
    // Both commands run in one window, so the first one's message must be dropped before counting
    // the second's.
    messages.clear();
    ui::Dialog::set_modal_runner([](ui::Dialog& base) { base.ClickButton(1); });
    run(id);
    // The step count is 1 on the second pass too, since filling the view starts its history
    // afresh.
    EXPECT_EQ(steps(), 1u);
    EXPECT_TRUE(ktest::same_bytes(*view->image(), original));
    EXPECT_FALSE(view->image_modified());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], step_text(u"ids_actionfailed"));
  }
}

TEST_F(LevelCommands, TheProfileWindowFollowsTheSelectedPolyline) {
  install_profile();
  fill(ktest::grey_fixture(40, 20, [](int x, int) { return static_cast<std::uint8_t>(x * 5); }));
  kmeasure::CLayerManager& m = view->layers();
  m.CreateLayer();
  m.SetCurrentLayer(0);
  // The test keeps this pointer for selecting the shape and does not delete it after handing it to
  // AddShape.
  auto* line = new kmeasure::Poly(kmeasure::Poly::kPolyline);
  line->points = {{2, 5}, {12, 5}, {12, 10}};
  m.AddShape(line);
  EXPECT_FALSE(HasProfileLine(view)) << "nothing selected";
  m.view->Select(line, true, false);
  ASSERT_TRUE(HasProfileLine(view));
  run(cmd::kProfile);
  CProfileDlg* w = ProfileWindow();
  ASSERT_TRUE(w && w->isVisible());
  EXPECT_EQ(w->bound(), view);
  // The first side gives 10 points, x from 2 to 11, and the second 5 points, all at x = 12. With a
  // grey of x * 5, sample 0 reads 10, sample 9 reads 55 and sample 14 reads 60.
  ASSERT_EQ(w->graph()->count(), 15);
  std::vector<COLORREF16> s;
  int maximum = 0;
  w->graph()->GetSamples(s, &maximum);
  EXPECT_EQ(maximum, 255);
  EXPECT_EQ(s[0].r, 10);
  EXPECT_EQ(s[9].r, 55);
  EXPECT_EQ(s[14].r, 60);
  auto action = [&](std::uint32_t id) {
    // Finds a button by the command id stored in the action's data, which does not depend on
    // button order or on translated text.
    for (QAction* a : w->toolbar()->actions())
      if (a->data().toUInt() == id) return a;
    // The cast gives both returns the type QAction*, which a lambda with a deduced return type
    // requires.
    return static_cast<QAction*>(nullptr);
  };
  ASSERT_TRUE(action(profile_cmd::kExportText));
  EXPECT_TRUE(action(profile_cmd::kExportText)->isEnabled());
  EXPECT_FALSE(action(profile_cmd::kZoomInX)->icon().isNull());
  // The selection goes: the profile empties and the exports switch off.
  m.ClearSelection();
  // No command is run and no event loop is turned in between: the selection change itself must
  // reach the window.
  EXPECT_FALSE(w->graph()->HasData());
  EXPECT_FALSE(action(profile_cmd::kExportText)->isEnabled());
  // Close only hides; the Profile command shows it again.
  w->close();
  EXPECT_FALSE(w->isVisible());
  run(cmd::kProfile);
  // The same pointer comes back, so the window and its settings outlive a close.
  EXPECT_EQ(ProfileWindow(), w);
  EXPECT_TRUE(w->isVisible());
}

// Answers every file dialog with one path.
class FakeFiles : public ui::CommonDialogs {
 public:
  QString path;
  QString filter;
  QString title;
  ui::FileDialogResult file(const ui::FileDialogRequest& r) override {
    filter = r.filter;
    title = r.title;
    ui::FileDialogResult res;
    // An empty path acts as the user cancelling the dialog.
    res.ok = !path.isEmpty();
    res.paths = {path};
    return res;
  }
  std::optional<QString> folder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  std::optional<QColor> colour(QWidget*, const QColor&) override { return QColor(10, 20, 30); }
  std::optional<QFont> font(QWidget*, const QFont&) override { return std::nullopt; }
};

TEST(ProfileWindowExports, TextPictureAndBackgroundGoThroughTheirDialogs) {
  auto files = std::make_shared<FakeFiles>();
  auto old = ui::set_common_dialogs(files);
  ktest::TempDir dir{"profile_window"};
  CProfileDlg w;
  w.Create();
  w.resize(500, 300);
  std::vector<std::int32_t> r{1, 2, 3}, g{4, 5, 6}, b{7, 8, 9}, l{3, 4, 5};
  w.graph()->SetData(r.data(), g.data(), b.data(), l.data(), 3, 255);
  // Text: only the columns left ticked in the channel choice.
  files->path = QString::fromStdString((dir.path() / "p.txt").string());
  // Unticking these two boxes drops red and green. The rows left are blue and brightness, 7 and 3
  // for the first sample.
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    d.CheckDlgButton(1059, false);
    d.CheckDlgButton(1066, false);
    d.ClickButton(1);
  });
  w.RunCommand(profile_cmd::kExportText);
  // This test has no window fixture to clear the runner afterwards, so it is removed as soon as
  // the dialog is done.
  ui::Dialog::set_modal_runner({});
  EXPECT_EQ(files->title, step_text(u"ids_export"));  // named as its button, apart from the picture's
  QFile text(files->path);
  ASSERT_TRUE(text.open(QIODevice::ReadOnly));
  EXPECT_EQ(text.readAll(), QByteArray("7\t3\r\n8\t4\r\n9\t5\r\n"));
  // The picture, by the extension chosen.
  files->path = QString::fromStdString((dir.path() / "p.png").string());
  w.RunCommand(profile_cmd::kSaveAs);
  EXPECT_TRUE(files->filter.contains(QLatin1String("*.bmp")));
  EXPECT_EQ(files->title, step_text(u"ids_saveas"));
  const QImage picture(files->path);
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.size(), w.graph()->size());
  // A name that is no picture's still gives the picture, in the type chosen, and no failure.
  std::vector<QString> said;
  // Message boxes are recorded and answered here, so a failure report would be caught instead of
  // waiting for a click.
  ui::MessageBoxSink old_sink = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    said.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  files->path = QString::fromStdString((dir.path() / "picture.txt").string());
  w.RunCommand(profile_cmd::kSaveAs);
  ui::set_message_box_sink(std::move(old_sink));
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(said.empty()) << said.front().toStdString();
  // The extension is appended to the whole name, giving picture.txt.png, and nothing may be
  // written under the name as typed.
  const QImage named(files->path + QStringLiteral(".png"));
  EXPECT_FALSE(named.isNull());
  EXPECT_FALSE(QFile::exists(files->path));
  // The background colour chosen is the graph's.
  w.RunCommand(profile_cmd::kBackground);
  EXPECT_EQ(w.graph()->GetBackColor(), QColor(10, 20, 30));
  ui::set_common_dialogs(old);
}

// ---- screenshots on a real X server --------------------------------------------------------------

// Under xvfb-run (QT_QPA_PLATFORM=xcb): the profile graph and the curve editor as a person sees
// them on the screen.
TEST(GraphsOnX11, ProfileGraphAndCurveEditorAreOnScreen) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs a real X server";
  CGraphImpl graph;
  graph.resize(400, 240);
  // The flat curves lie at different values, 60, 40 and 20, so they do not cover one another and
  // the colour counts below stay meaningful.
  std::vector<std::int32_t> ramp(200), green(200, 60), blue(200, 40), light(200, 20);
  for (int i = 0; i < 200; ++i) ramp[static_cast<std::size_t>(i)] = i;
  graph.SetData(ramp.data(), green.data(), blue.data(), light.data(), 200, 255);
  graph.move(10, 10);
  graph.show();
  ASSERT_TRUE(ktest::wait_for([&] { return graph.isVisible(); }));
  QCoreApplication::processEvents();
  // A visible widget may not be painted yet. These rounds, each of at most 20 ms, let the exposure
  // and paint events through before the screen is read.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(graph.winId()).toImage();
  ASSERT_FALSE(shot.isNull());
  int red = 0, blues = 0, black = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      // Exact colours are compared, so blended or smoothed pixels do not count towards the limits
      // below.
      red += c == QColor(255, 0, 0);
      blues += c == QColor(0, 0, 255);
      black += c == QColor(0, 0, 0);
    }
  EXPECT_GT(red, 150) << "the red ramp";
  EXPECT_GT(blues, 150) << "the flat blue line";
  EXPECT_GT(black, 300) << "axes, arrows and labels";
  shot.save(QStringLiteral(K_BINARY_DIR "/profile_graph_x11.png"));

  CurveState state;
  state.points[0] = {{0, 0}, {80, 160}, {255, 255}};
  CCurve3Ctrl editor(&state);
  editor.resize(260, 260);
  // Placed to the right of the graph, which ends at x = 410, so neither window hides the other in
  // the screenshot.
  editor.move(450, 10);
  editor.show();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  const QImage curve = QGuiApplication::primaryScreen()->grabWindow(editor.winId()).toImage();
  ASSERT_FALSE(curve.isNull());
  // The curve passes above the diagonal at level 80 (drawn 2 + 80 from the left, 2 + 95 from the top).
  int dark = 0;
  // The point (80, 160) lies 255 - 160 = 95 below the top, at y = 97 with the margin of 2.
  // Scanning y from 90 to 104 allows for line width and rounding, while the diagonal, at y = 177,
  // stays outside.
  for (int y = 90; y < 105; ++y) dark += curve.pixelColor(82, y).lightness() < 60;
  EXPECT_GT(dark, 0);
  curve.save(QStringLiteral(K_BINARY_DIR "/curve_editor_x11.png"));
}

}  // namespace
}  // namespace kproc

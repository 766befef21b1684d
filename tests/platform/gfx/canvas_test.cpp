/*
 * Checks 2D drawing through its results: a canvas over QPainter is judged by the pixels it leaves,
 * a recording canvas by the operations it stores, and the pen, font, transform and brush
 * conversions by their return values. The pixel tests share one path: fill a small image white,
 * wrap a painter on it in a canvas in GDI or D2D mode, draw, end the painter, then read pixels.
 * The painter has to end before the image is read, which is why drawing sits in its own block or
 * is closed with an explicit end(). The Qt application is shared by the whole run and registered
 * before any test starts.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>

#include "platform/gfx/painter_canvas.h"
#include "platform/gfx/recording_canvas.h"
#include "tests/support/qt_app.h"

using namespace gfx;

namespace {

// Initialising this constant registers the environment before main runs the tests. GoogleTest
// takes ownership of the pointer, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QGuiApplication>);

QImage White(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::white);
  return img;
}

// The mask drops the alpha byte, which an RGB32 image reports as 0xFF, so only the colour is
// compared.
bool IsBlack(const QImage& img, int x, int y) { return (img.pixel(x, y) & 0xFFFFFF) == 0; }
bool IsWhite(const QImage& img, int x, int y) { return (img.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF; }

// Counts the pixels whose colour differs from c, ignoring alpha in both. On a white image, passing
// white gives the number of pixels drawn on.
int CountNot(const QImage& img, QRgb c) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xFFFFFF) != (c & 0xFFFFFF);
  return n;
}

TEST(PenTest, LogpenGivesCosmeticOrGeometric) {
  // Width decides the kind of pen, not style: widths 0 and 1 become cosmetic, while 3 becomes
  // geometric and keeps both its width and its dot style.
  EXPECT_TRUE(Pen::FromLogpen({PS_DASH, {1, 0}, 0xFF}).cosmetic);
  EXPECT_TRUE(Pen::FromLogpen({PS_SOLID, {0, 0}, 0xFF}).cosmetic);
  const Pen wide = Pen::FromLogpen({PS_DOT, {3, 0}, 0xFF});
  EXPECT_FALSE(wide.cosmetic);
  EXPECT_EQ(wide.width, 3.0f);
  EXPECT_EQ(wide.style, PS_DOT);
}

TEST(PainterCanvasTest, GdiRectangleLeavesRightAndBottomOut) {
  QImage img = White(20, 20);
  {
    QPainter p(&img);
    PainterCanvas c(&p, Mode::Gdi);
    // The rectangle is given as left, top, right, bottom. With right 10 and bottom 12 the last
    // outlined column is 9 and the last row 11.
    c.DrawRect({2, 3, 10, 12}, Pen::Cosmetic(0), Brush::Null());
  }
  EXPECT_TRUE(IsBlack(img, 2, 3));
  EXPECT_TRUE(IsBlack(img, 9, 11));
  EXPECT_TRUE(IsWhite(img, 10, 11));
  EXPECT_TRUE(IsWhite(img, 9, 12));
  EXPECT_TRUE(IsWhite(img, 5, 6));  // null brush
  // GDI draws without antialiasing: only pure black and white pixels.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_TRUE(IsBlack(img, x, y) || IsWhite(img, x, y));
}

TEST(PainterCanvasTest, D2dLinesAreAntialiased) {
  QImage img = White(40, 40);
  {
    QPainter p(&img);
    PainterCanvas c(&p, Mode::D2d);
    c.DrawLine({2.3f, 2.0f}, {37.7f, 30.1f}, Pen::Geometric(1.5f, 0));
  }
  int grey = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) grey += !IsBlack(img, x, y) && !IsWhite(img, x, y);
  EXPECT_GT(grey, 10);
}

TEST(PainterCanvasTest, InvertFlipsOnlyTheOutlineTwiceBack) {
  QImage img = White(16, 16);
  img.setPixel(5, 5, qRgb(10, 20, 30));
  {
    QPainter p(&img);
    PainterCanvas c(&p, Mode::Gdi);
    // Right and bottom are left out here too, so the outline covers 2 to 8 on both axes and (9, 9)
    // stays white.
    c.InvertRect({2, 2, 9, 9});
  }
  EXPECT_TRUE(IsBlack(img, 2, 2));
  EXPECT_TRUE(IsBlack(img, 8, 8));
  EXPECT_TRUE(IsWhite(img, 9, 9));
  EXPECT_EQ(img.pixel(5, 5) & 0xFFFFFF, qRgb(10, 20, 30) & 0xFFFFFF);  // inside untouched
  {
    QPainter p(&img);
    PainterCanvas c(&p, Mode::Gdi);
    c.InvertRect({2, 2, 9, 9});
  }
  // The second inversion restores the outline to white, so the one differing pixel is the coloured
  // one set at (5, 5).
  EXPECT_EQ(CountNot(img, qRgb(255, 255, 255)), 1);
}

TEST(PainterCanvasTest, DashStylesLeaveGaps) {
  for (UINT style : {PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT}) {
    QImage img = White(100, 3);
    {
      QPainter p(&img);
      PainterCanvas c(&p, Mode::Gdi);
      c.DrawLine({0, 1}, {100, 1}, Pen::Cosmetic(0, style));
    }
    // Counts black pixels along the line's own row. A solid line would come near 100 and a missing
    // one would give 0, so the bounds 20 and 90 tell a dashed line from both.
    int on = 0;
    for (int x = 0; x < 100; ++x) on += IsBlack(img, x, 1);
    EXPECT_GT(on, 20) << style;
    EXPECT_LT(on, 90) << style;
  }
}

TEST(PainterCanvasTest, FilledPolygonUsesEvenOdd) {
  // A pentagram: the centre is inside twice and stays empty with the even-odd rule.
  QImage img = White(100, 100);
  std::vector<PointF> star;
  for (int i = 0; i < 5; ++i) {
    // Each step turns 144 degrees, so the edges join every second corner of a pentagon and cross.
    // The start at -90 degrees is the top tip, (50, 5), because y grows downwards; (50, 10) lies
    // inside that tip and is enclosed only once.
    const double a = -M_PI / 2 + i * 4 * M_PI / 5;
    star.push_back({float(50 + 45 * std::cos(a)), float(50 + 45 * std::sin(a))});
  }
  {
    QPainter p(&img);
    PainterCanvas c(&p, Mode::Gdi);
    c.DrawPolygon(star.data(), star.size(), Pen::Null(), Brush::Solid(0));
  }
  EXPECT_TRUE(IsWhite(img, 50, 52));
  EXPECT_TRUE(IsBlack(img, 50, 10));
}

TEST(PainterCanvasTest, ArcDirection) {
  // Quarter arc from the right to the top: counter-clockwise is the upper-right quarter,
  // clockwise the other three.
  for (bool cw : {false, true}) {
    QImage img = White(60, 60);
    {
      QPainter p(&img);
      PainterCanvas c(&p, Mode::Gdi);
      // The box gives a circle of radius 20 around (30, 30). The start and end points lie 30 from
      // the centre, off the curve, so they only set the directions in which the arc begins and
      // ends.
      c.DrawArc({10, 10, 50, 50}, {60, 30}, {30, 0}, cw, Pen::Cosmetic(0));
    }
    EXPECT_EQ(CountNot(img, qRgb(255, 255, 255)) > 0, true);
    bool upperRight = false, lowerLeft = false;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 60; ++x)
        if (IsBlack(img, x, y)) {
          // The margin of 6 around the centre keeps the arc's ends out of both tests: the end at
          // the top has x near 30 and the start at the right has y near 30.
          if (x > 36 && y < 24) upperRight = true;
          if (x < 24 && y > 36) lowerLeft = true;
        }
    EXPECT_EQ(upperRight, !cw);
    EXPECT_EQ(lowerLeft, cw);
  }
}

TEST(PainterCanvasTest, RingByOddEvenPath) {
  QImage img = White(60, 60);
  {
    QPainter p(&img);
    PainterCanvas c(&p, Mode::D2d);
    Path ring;
    // The inner ellipse lies wholly inside the outer one, so (30, 30) is enclosed twice and stays
    // empty, while (12, 30) is enclosed once and is filled. The path's fill rule is left at its
    // default.
    ring.AddEllipse({5, 5, 55, 55});
    ring.AddEllipse({20, 20, 40, 40});
    c.DrawPath(ring, Pen::Null(), Brush::Solid(0));
  }
  EXPECT_TRUE(IsWhite(img, 30, 30));
  EXPECT_TRUE(IsBlack(img, 12, 30));
}

TEST(PainterCanvasTest, ArcSegmentBySweepAndSize) {
  struct Case {
    bool clockwise, large;
    bool top;
  };
  // From (10, 50) to (90, 50) on a circle of radius 40: clockwise on screen passes over the top.
  for (const Case& k : {Case{true, false, true}, Case{false, false, false}, Case{true, true, true}}) {
    QImage img = White(100, 100);
    {
      QPainter p(&img);
      PainterCanvas c(&p, Mode::Gdi);
      Path path;
      path.oddEven = false;
      path.MoveTo({10, 50});
      // The end points are 80 apart, a full diameter, so both possible arcs are half circles. The
      // large flag then changes nothing and only the direction picks top or bottom.
      path.ArcToPoint({90, 50}, 40, 40, k.clockwise, k.large);
      c.DrawPath(path, Pen::Cosmetic(0), Brush::Null());
    }
    bool top = false, bottom = false;
    // Only the middle columns are scanned, where the half circles run near y = 10 and y = 90, far
    // from the end points at y = 50.
    for (int x = 45; x <= 55; ++x)
      for (int y = 0; y < 100; ++y)
        if (IsBlack(img, x, y)) (y < 50 ? top : bottom) = true;
    EXPECT_EQ(top, k.top) << k.clockwise << k.large;
    EXPECT_EQ(bottom, !k.top) << k.clockwise << k.large;
  }
  // A large arc on a circle of radius 50 between points 60 apart goes the long way round.
  QImage img = White(140, 140);
  {
    QPainter p(&img);
    PainterCanvas c(&p, Mode::Gdi);
    Path path;
    path.MoveTo({40, 30});
    path.ArcToPoint({100, 30}, 50, 50, false, true);
    c.DrawPath(path, Pen::Cosmetic(0), Brush::Null());
  }
  bool low = false;
  // The chord lies 40 from the centre, so the large arc is centred on (70, 70) and reaches y =
  // 120. The short arc would go no lower than y = 40, above the scanned rows.
  for (int y = 80; y < 140; ++y) low |= IsBlack(img, 70, y);
  EXPECT_TRUE(low);
}

TEST(PainterCanvasTest, TransformRotatesDrawing) {
  QImage img = White(60, 60);
  {
    QPainter p(&img);
    PainterCanvas c(&p, Mode::Gdi);
    // The turn is about (30, 30), so the line's end moves from (50, 30) to (30, 50).
    c.SetTransform(Transform::Rotation(90, 30, 30));
    c.DrawLine({30, 30}, {50, 30}, Pen::Cosmetic(0));  // turns to point down
  }
  EXPECT_TRUE(IsBlack(img, 30, 45));
  EXPECT_TRUE(IsWhite(img, 45, 30));
}

TEST(PainterCanvasTest, TextMeasuresRoundedUpAndGrowsWithLines) {
  QImage img = White(200, 100);
  QPainter p(&img);
  PainterCanvas c(&p, Mode::Gdi);
  LOGFONTW lf = MakeLogFont(u"DejaVu Sans", -14);
  // Without antialiasing the glyphs have pixels of the full text colour, which the exact
  // comparison with red below relies on.
  lf.lfQuality = NONANTIALIASED_QUALITY;
  c.SetFont(lf);
  const SIZE one = c.MeasureText(u"Pt1", DT_CALCRECT | DT_NOPREFIX);
  const SIZE two = c.MeasureText(u"Pt1\n(12, 34)", DT_CALCRECT | DT_NOPREFIX);
  EXPECT_GT(one.cx, 10);
  EXPECT_GE(one.cy, 14);
  EXPECT_GT(two.cx, one.cx);
  EXPECT_GT(two.cy, one.cy);
  // '&' is a character, not a mnemonic marker.
  EXPECT_GT(c.MeasureText(u"a&&b", DT_NOPREFIX).cx, c.MeasureText(u"a&b", DT_NOPREFIX).cx);
  c.DrawText(u"Pt1", {10, 10, 10.0f + one.cx, 10.0f + one.cy}, DT_NOPREFIX, RGB(255, 0, 0));
  // This painter shares the scope of the checks, so it is ended by hand before the pixels are
  // read.
  p.end();
  bool red = false;
  for (int y = 10; y < 10 + one.cy; ++y)
    for (int x = 10; x < 10 + one.cx; ++x) red |= (img.pixel(x, y) & 0xFFFFFF) == 0xFF0000;
  EXPECT_TRUE(red);
}

TEST(PainterCanvasTest, FontWeightAndCellHeight) {
  LOGFONTW lf = MakeLogFont(u"DejaVu Sans", 20, FW_BOLD, true);
  const QFont f = PainterCanvas::ToQFont(lf);
  EXPECT_EQ(f.weight(), QFont::Bold);
  EXPECT_TRUE(f.italic());
  EXPECT_LT(f.pixelSize(), 20);  // a positive height is the cell, larger than the em
}

TEST(FontTest, TextFormatSizes) {
  // A negative size is taken as pixels and kept; a positive one is in points and scaled by dpi /
  // 72, so 9 gives 12 at 96 dpi and 18 at 144. The resulting height is negative in both cases.
  EXPECT_EQ(TextFormatFont(u"DejaVu Sans", -13.0f, FW_BOLD, 96).lfHeight, -13);
  EXPECT_EQ(TextFormatFont(u"DejaVu Sans", 9.0f, FW_NORMAL, 96).lfHeight, -12);
  EXPECT_EQ(TextFormatFont(u"DejaVu Sans", 9.0f, FW_NORMAL, 144).lfHeight, -18);
  // Sizes read from damaged records stay a height a font can have.
  EXPECT_EQ(TextFormatFont(u"DejaVu Sans", 3e38f, FW_NORMAL, 96).lfHeight, -16384);
  EXPECT_EQ(TextFormatFont(u"DejaVu Sans", -3e38f, FW_NORMAL, 96).lfHeight, -16384);
  // NaN has no usable size or sign and gives height 0, not the limit used for huge values.
  EXPECT_EQ(TextFormatFont(u"DejaVu Sans", std::nanf(""), FW_NORMAL, 96).lfHeight, 0);
  EXPECT_EQ(TextFormatFont(u"X", 9.0f, 900, 96).lfWeight, 900);
}

TEST(RecordingCanvasTest, KeepsOpsAndMeasuresByFixedMetrics) {
  RecordingCanvas c(Mode::D2d, 7, 15);
  c.DrawLine({1, 2}, {3, 4}, Pen::Cosmetic(0xFF));
  c.SetTransform(Transform::Translation(5, 6));
  c.InvertRect({0, 0, 4, 4});
  // Setting the transform is not an operation of its own: it is stored with the operations drawn
  // after it. The size is asserted first because the next lines index the list.
  ASSERT_EQ(c.ops().size(), 2u);
  EXPECT_EQ(c.ops()[0].points[1], (PointF{3, 4}));
  EXPECT_EQ(c.ops()[1].transform.dx, 5);
  // The widest line sets the width, 4 characters of 7, and the line count sets the height, 2 lines
  // of 15.
  EXPECT_EQ(c.MeasureText(u"ab\ncdef", 0).cx, 28);
  EXPECT_EQ(c.MeasureText(u"ab\ncdef", 0).cy, 30);
  EXPECT_EQ(c.MeasureText(u"", 0).cx, 0);
}

TEST(TransformTest, ComposeAndMap) {
  // Then applies its argument second: (1, 0) turns to (0, 1) and moves to (10, 1). The reverse
  // order would give (0, 11).
  const Transform t = Transform::Rotation(90).Then(Transform::Translation(10, 0));
  const PointF p = t.Map({1, 0});
  EXPECT_NEAR(p.x, 10, 1e-5);
  EXPECT_NEAR(p.y, 1, 1e-5);
  EXPECT_EQ((SolidBrush{1, 0, 0, 1}.Colour()), RGB(255, 0, 0));
}

}  // namespace

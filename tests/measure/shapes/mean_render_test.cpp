#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <array>
#include <cmath>
#include <cstring>

#include "image/pixel_access.h"
#include "measure/shapes/arrow.h"
#include "measure/shapes/circle.h"
#include "measure/shapes/mean.h"
#include "measure/shapes/point.h"
#include "measure/shapes/poly.h"
#include "measure/shapes/rect.h"
#include "platform/gfx/painter_canvas.h"
#include "tests/measure/shapes/fake_host.h"
#include "tests/measure/shapes/records.h"

using namespace kmeasure;
using ktest::FakeHost;

namespace {

using ktest::Grey8;

TEST(MeanIntensity, BrightnessByDepth) {
  auto grey = Grey8(2, 1, [](int x, int) { return x ? 128 : 255; });
  auto v = kimage::dib_view(&grey);
  EXPECT_EQ(PixelBrightnessMilli(*v, 0, 0), 255000u);  // a grey pixel is its own value
  EXPECT_EQ(PixelBrightnessMilli(*v, 1, 0), 128000u);
  kimage::Dib deep = kimage::Dib::create(1, 1, 48);
  auto dv = kimage::dib_view(&deep);
  std::memset(dv->row(0), 0xFF, 6);
  EXPECT_EQ(PixelBrightnessMilli(*dv, 0, 0), 65535000u);
  kimage::Dib bgr = kimage::Dib::create(1, 1, 24);
  auto bv = kimage::dib_view(&bgr);
  bv->row(0)[2] = 255;  // pure red
  EXPECT_EQ(PixelBrightnessMilli(*bv, 0, 0), 76245u);
}

TEST(MeanIntensity, RectAndEllipseRegions) {
  FakeHost h;
  h.dib = Grey8(20, 10, [](int x, int) { return x < 10 ? 0 : 200; });
  h.image = {0, 0, 20, 10};
  Rect* r = h.Add(new Rect(Rect::kRectangle, {5, 0, 15, 10}, h.settings));
  double m;
  EXPECT_FALSE(r->GetMeanIntensity(m));  // still being drawn
  r->finished = 1;
  ASSERT_TRUE(r->GetMeanIntensity(m));
  EXPECT_EQ(m, 100);
  Rect* half = h.Add(new Rect(Rect::kRectangle, {15, 0, 40, 10}, h.settings));
  half->finished = 1;
  ASSERT_TRUE(half->GetMeanIntensity(m));  // only the pixels inside the picture
  EXPECT_EQ(m, 200);
  Rect* out = h.Add(new Rect(Rect::kRectangle, {30, 0, 40, 10}, h.settings));
  out->finished = 1;
  EXPECT_FALSE(out->GetMeanIntensity(m));
  Rect* e = h.Add(new Rect(Rect::kEllipse, {10, 0, 20, 10}, h.settings));
  e->finished = 1;
  ASSERT_TRUE(e->GetMeanIntensity(m));
  EXPECT_EQ(m, 200);
  Rect* flat = h.Add(new Rect(Rect::kEllipse, {10, 0, 20, 0}, h.settings));
  flat->finished = 1;
  EXPECT_FALSE(flat->GetMeanIntensity(m));

  std::u16string t;
  ASSERT_TRUE(e->GetMeanIntensityText(t, true));
  EXPECT_EQ(t, u"200.00");
  h.dib = Grey8(20, 10, [](int, int) { return 0; });
  e->GetMeanIntensityText(t, true);
  EXPECT_EQ(t, u"200.00");  // cached until the object is finished again
  e->GetMeanIntensityText(t, false);
  EXPECT_EQ(t, u"0.00");
}

// A picture of 40 x 40 pixels of any depth, each pixel (blue, green, red) from f(x, y).
template <class F>
kimage::Dib Picture(int bits, F f) {
  kimage::Dib d = kimage::Dib::create(40, 40, bits);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const std::array<unsigned, 3> c = f(x, y);
      std::uint8_t* row = v->row(39 - y);
      if (bits == 48) {
        for (int i = 0; i < 3; ++i) row[6 * x + 2 * i] = BYTE(c[i]), row[6 * x + 2 * i + 1] = BYTE(c[i] >> 8);
      } else if (bits >= 24) {
        for (int i = 0; i < 3; ++i) row[(bits / 8) * x + i] = BYTE(c[i]);
      } else {
        // One table entry holds the colour; every pixel points at it.
        v->table[1] = {BYTE(c[0]), BYTE(c[1]), BYTE(c[2]), 0};
        kimage::px::set_index(row, x, unsigned(bits), 1);
      }
    }
  return d;
}

// Every region kind that measures intensity, on uniform pictures of every depth and on a grey ramp
// (value = x): a uniform region reads its value, and a region symmetric about column 20 reads 20.
TEST(MeanIntensity, UniformAndRampFixturesForEveryRegion) {
  using C = std::array<unsigned, 3>;
  const struct {
    const char* what;
    kimage::Dib dib;
    double value;  // < 0: the ramp
  } fixtures[] = {
      {"grey 8-bit 220", Grey8(40, 40, [](int, int) { return 220; }), 220},
      {"grey 8-bit 255", Grey8(40, 40, [](int, int) { return 255; }), 255},
      {"24-bit grey 220", Picture(24, [](int, int) { return C{220, 220, 220}; }), 220},
      {"32-bit colour", Picture(32, [](int, int) { return C{50, 100, 200}; }), 0.114 * 50 + 0.587 * 100 + 0.299 * 200},
      {"48-bit grey 40000", Picture(48, [](int, int) { return C{40000, 40000, 40000}; }), 40000},
      {"4-bit table entry 220", Picture(4, [](int, int) { return C{220, 220, 220}; }), 220},
      {"1-bit table entry 7", Picture(1, [](int, int) { return C{7, 7, 7}; }), 7},
      {"grey ramp", Grey8(40, 40, [](int x, int) { return x; }), -1},
  };
  FakeHost h;
  auto finished = [&](auto* s) {
    s->finished = 1;
    return s;
  };
  auto poly = [&](int kind, std::vector<POINT> pts) {
    auto* p = h.Add(new Poly(RECT{pts[0].x, pts[0].y, pts[0].x, pts[0].y}, kind, 0, h.settings));
    p->points = std::move(pts);
    p->RecomputeBounds();
    p->Refit();
    return finished(p);
  };
  auto circle = [&](int sub, std::vector<POINT> pts, int fill) {
    auto* c = h.Add(new Circle(sub, pts[0], h.settings));
    for (std::size_t i = 0; i < pts.size(); ++i) c->pts[i] = pts[i];
    c->pointCount = sub <= Circle::kCircle2 ? 0 : int(pts.size());
    c->fillOn = fill;
    return finished(c);
  };
  const struct {
    const char* what;
    Shape* shape;
    double ramp;  // the ramp's mean: the centre column of the pixels the region owns
    bool second;  // the second region (GetMeanIntensity2)
  } regions[] = {
      // Boxes and polygons own the pixels from their left edge up to, not including, the right one.
      {"rectangle", finished(h.Add(new Rect(Rect::kRectangle, {10, 10, 30, 30}, h.settings))), 19.5, false},
      {"ellipse in a box", finished(h.Add(new Rect(Rect::kEllipse, {10, 10, 30, 30}, h.settings))), 20, false},
      {"circle", circle(Circle::kCircle1, {{20, 20}, {28, 20}}, 0), 20, false},
      {"filled annulus", circle(Circle::kAnnulus, {{20, 20}, {28, 20}, {20, 24}}, 1), 20, false},
      {"annulus, inner disc", circle(Circle::kAnnulus, {{20, 20}, {28, 20}, {20, 24}}, 0), 20, false},
      {"annulus, outer disc", circle(Circle::kAnnulus, {{20, 20}, {28, 20}, {20, 24}}, 0), 20, true},
      {"polygon", poly(Poly::kPolygon, {{10, 10}, {30, 10}, {30, 30}, {10, 30}}), 19.5, false},
      {"rectangle by 3 points", poly(Poly::kRect3, {{10, 10}, {30, 10}, {30, 30}}), 20, false},
      {"ellipse by 5 points", poly(Poly::kEllipse, {{25, 20}, {20, 25}, {15, 20}, {20, 15}, {23, 24}}), 20, false},
  };
  for (const auto& f : fixtures) {
    h.dib = f.dib.clone();
    for (const auto& r : regions) {
      r.shape->meanCache = r.shape->meanCache2 = -1;
      double m = -1;
      ASSERT_TRUE(r.second ? r.shape->GetMeanIntensity2(m) : r.shape->GetMeanIntensity(m)) << f.what << ", " << r.what;
      EXPECT_NEAR(m, f.value < 0 ? r.ramp : f.value, 1e-9) << f.what << ", " << r.what;
    }
  }
  // The value the list shows for the uniform grey of 220.
  h.dib = fixtures[0].dib.clone();
  std::u16string t;
  ASSERT_TRUE(regions[0].shape->GetMeanIntensityText(t, false));
  EXPECT_EQ(t, u"220.00");
}

QImage Render(Shape& s, gfx::Mode mode) {
  QImage img(120, 80, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  gfx::PainterCanvas c(&p, mode);
  if (mode == gfx::Mode::Gdi) {
    s.DrawGdi(c, 0);
  } else {
    gfx::SolidBrush b;
    s.DrawD2D(c, b, 0);
  }
  return img;
}

bool Near(QRgb p, QRgb q) {
  return std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) <=
         400;  // half-covered edge pixels match both sides
}

// Share of the pixels of a with no close colour in b within one pixel: antialiasing and the
// half-pixel placement of the two modes are forgiven, a missing or misplaced figure is not.
double OneWay(const QImage& a, const QImage& b) {
  int diff = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      bool found = false;
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx) {
          const int u = x + dx, v = y + dy;
          if (u >= 0 && v >= 0 && u < b.width() && v < b.height()) found = Near(a.pixel(x, y), b.pixel(u, v));
        }
      diff += !found;
    }
  return double(diff) / (a.width() * a.height());
}
double Difference(const QImage& a, const QImage& b) { return std::max(OneWay(a, b), OneWay(b, a)); }

TEST(Rendering, BothModesPaintTheSameFigures) {
  FakeHost h;
  h.settings.labelColor = 0x0000FF;
  Rect* box = h.Add(new Rect(Rect::kRectangle, {10, 10, 110, 70}, h.settings));
  box->pen = {PS_SOLID, {2, 0}, 0x000000};
  box->fillOn = 1;
  box->brush.lbColor = 0x00FF00;
  box->labelMix = 0;
  const QImage gdi = Render(*box, gfx::Mode::Gdi), d2d = Render(*box, gfx::Mode::D2d);
  EXPECT_LT(Difference(gdi, d2d), 0.01);
  EXPECT_EQ(gdi.pixel(60, 40) & 0xFFFFFF, 0x00FF00u);  // the fill is green (COLORREF 0x00FF00)
  EXPECT_EQ(gdi.pixel(5, 5) & 0xFFFFFF, 0xFFFFFFu);

  Rect* line = h.Add(new Rect(Rect::kLine, {10, 40, 110, 40}, h.settings));
  line->pen = {PS_SOLID, {1, 0}, 0x000000};
  line->arrowStart = kHeadFilled;
  line->arrowEnd = kHeadBar;
  line->labelMix = 0;
  const QImage lg = Render(*line, gfx::Mode::Gdi), ld = Render(*line, gfx::Mode::D2d);
  EXPECT_LT(Difference(lg, ld), 0.01);
  EXPECT_EQ(lg.pixel(14, 40) & 0xFFFFFF, 0u);   // inside the filled head
  EXPECT_EQ(lg.pixel(110, 33) & 0xFFFFFF, 0u);  // on the bar
  EXPECT_EQ(lg.pixel(60, 45) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(Rendering, LabelTextLandsInItsRectangle) {
  FakeHost h;
  h.settings.labelFont = gfx::MakeLogFont(u"DejaVu Sans", -12);
  Point* p = h.Add(new Point({30, 50}, h.settings));
  p->labelMix = kLabelPosition;
  p->pen.lopnColor = 0;
  QImage img(120, 80, QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    QPainter painter(&img);
    gfx::PainterCanvas c(&painter, gfx::Mode::Gdi);
    p->LayoutLabelGdi(c);
    p->DrawGdi(c, 0);
  }
  const RECT r = p->labelRect;
  ASSERT_GT(r.right, r.left);
  EXPECT_EQ(r.bottom, 42);  // above the cross
  int red = 0, redOutside = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      if (qRed(c) > 150 && qGreen(c) < 100 && qBlue(c) < 100) {
        ++red;
        if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) ++redOutside;
      }
    }
  EXPECT_GT(red, 10);
  EXPECT_EQ(redOutside, 0);
}

}  // namespace

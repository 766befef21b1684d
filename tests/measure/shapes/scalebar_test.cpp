/*
 * Checks a scale bar from its number format through drawing and hit testing to its property rows
 * and stored records. A bar is either a pixel bar, with pixelLength set, or a metric one, with
 * lengthMetres set, and the unit in the settings decides whether a metric bar has a text. Sizes
 * are percentages that scale with the image width, so the expected pixels follow from h.image.
 * Drawing comes before the checks on textExtent, and the recording canvas keeps the operations for
 * comparison.
 */
#include <gtest/gtest.h>

#include "measure/shapes/scalebar.h"
#include "platform/gfx/recording_canvas.h"
#include "tests/measure/shapes/fake_host.h"
#include "tests/measure/shapes/records.h"

using namespace kmeasure;
using ktest::FakeHost;
using Kind = gfx::RecordingCanvas::Kind;

namespace {

TEST(ScalebarShape, NumbersAndLengthTexts) {
  MeasureSettings s;
  struct Case {
    double metres, ratio;
    int decimals;
    const char16_t* text;
  };
  // The number is metres times ratio, rounded to the given decimals and stripped of trailing
  // zeros: 50e-6 * 1e6 gives 50, and 1.5 with two decimals stays 1.5. A negative ratio stands for
  // the pixel unit and gives an empty text.
  for (const Case& c : std::vector<Case>{{50e-6, 1e6, 2, u"50"},
                                         {0.05e-3, 1e3, 2, u"0.05"},
                                         {0.0123, 1, 4, u"0.0123"},
                                         {1.5, 1, 2, u"1.5"},
                                         {2, 1, 6, u"2"},
                                         {1, -1, 2, u""}}) {
    s.unitRatio = c.ratio;
    s.decimals = c.decimals;
    EXPECT_EQ(FormatScalebarNumber(c.metres, s), c.text) << c.metres;
  }

  FakeHost h;
  h.image = {0, 0, 2048, 1536};
  auto* px = h.Add(new Scalebar({1000, 700}, h.settings));
  px->pixelLength = 100;
  std::u16string t;
  ASSERT_TRUE(px->GetLengthText(t));
  EXPECT_EQ(t, u"100px");
  h.Calibrate(1e6, 1e6);  // one pixel per micrometre
  ASSERT_TRUE(px->GetLengthText(t));
  EXPECT_EQ(t, u"100px");
  double v;
  EXPECT_FALSE(px->GetLength(v));  // a pixel bar has no length in a real unit

  auto* metric = h.Add(new Scalebar({1000, 700}, h.settings));
  metric->lengthMetres = 50e-6;
  h.settings.unitAbbr = u"um";
  ASSERT_TRUE(metric->GetLengthText(t));
  EXPECT_EQ(t, u"50um");
  // 50e-6 m at 1e6 pixels per metre is 50 pixels.
  EXPECT_EQ(metric->GetPixelLength(), 50);
  ASSERT_TRUE(metric->GetLength(v));
  EXPECT_NEAR(v, 50, 1e-9);
  // With the pixel unit current the metric bar draws without text.
  h.settings.unitRatio = -1;
  EXPECT_FALSE(metric->GetLengthText(t));
  gfx::RecordingCanvas rc(gfx::Mode::Gdi);
  metric->DrawGdi(rc, 0);
  EXPECT_TRUE(rc.OfKind(Kind::Text).empty());
  EXPECT_EQ(metric->textExtent.cx, 0);
  // Without a text the metric bar still has a length, now counted in pixels.
  ASSERT_TRUE(metric->GetLength(v));
  EXPECT_EQ(v, 50);
}

TEST(ScalebarShape, DrawingHitsAndRotation) {
  FakeHost h;
  h.image = {0, 0, 1280, 1024};  // W / 12800 = 0.1: thickness 10 at 100 %
  auto* b = h.Add(new Scalebar({640, 500}, h.settings));
  b->pixelLength = 200;
  EXPECT_EQ(b->Thickness(), 10);
  // Text at 100 % is W / 64 high, 1280 / 64 = 20, twice the thickness of W / 128.
  EXPECT_EQ(b->TextHeight(), 20);
  RECT box;
  ASSERT_TRUE(b->GetBarBox(box));
  // The bar is centred on its anchor: 200 pixels reach from 540 to 740, and half the thickness, 5,
  // is added on each side.
  EXPECT_EQ(box, (RECT{535, 495, 745, 505}));
  gfx::RecordingCanvas rc(gfx::Mode::Gdi);
  b->DrawGdi(rc, 0);
  auto lines = rc.OfKind(Kind::Line);
  // The bar itself and one tick at either end.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].points[0], (gfx::PointF{540, 500}));
  EXPECT_EQ(lines[1].points[0], (gfx::PointF{535, 490}));  // tick outside the bar end
  auto texts = rc.OfKind(Kind::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, u"200px");
  // The text sits on the upper end of the ticks, 10 above the axis at y = 500.
  EXPECT_EQ(texts[0].rect.bottom, 490);
  EXPECT_EQ(b->textExtent.cx, 35);  // 5 characters of the recording metrics
  EXPECT_TRUE(b->HitTestOutline({640, 500}));
  EXPECT_TRUE(b->HitTestOutline({640, 480}));  // on the text
  EXPECT_FALSE(b->HitTestOutline({640, 560}));
  EXPECT_TRUE(b->IsInsideRect({500, 400, 800, 600}));
  // The bar box begins at x = 535, so a rectangle starting at 600 cuts it. Overlap is not enough,
  // the whole box must fit.
  EXPECT_FALSE(b->IsInsideRect({600, 400, 800, 600}));

  // Boxed: the background first, then text and bar.
  b->styleFlags &= ~Scalebar::kTransparent;
  gfx::RecordingCanvas boxed(gfx::Mode::D2d);
  gfx::SolidBrush br;
  b->DrawD2D(boxed, br, 0);
  ASSERT_FALSE(boxed.ops().empty());
  EXPECT_EQ(boxed.ops()[0].kind, Kind::Fill);
  EXPECT_EQ(boxed.ops()[0].colour, 0xFFFFFFu);

  // A quarter turn about the anchor; the text rectangle for hits turns with it.
  b->styleFlags |= Scalebar::kTransparent;
  b->rotation = 1;
  gfx::RecordingCanvas turned(gfx::Mode::Gdi);
  b->DrawGdi(turned, 0);
  // The recorded points are not turned themselves; the rotation is in the transform recorded with
  // the line. Mapping (540, 500), 100 left of the anchor, must give a point 100 above it, which is
  // a clockwise turn on the screen.
  const auto bar = turned.OfKind(Kind::Line)[0];
  const gfx::PointF end = bar.transform.Map(bar.points[0]);
  EXPECT_NEAR(end.x, 640, 1e-3);
  EXPECT_NEAR(end.y, 400, 1e-3);
  // Drawing has to put the transform back, or whatever is drawn next on the same canvas would be
  // turned too.
  EXPECT_EQ(turned.GetTransform(), gfx::Transform{});
  EXPECT_TRUE(b->HitTestOutline({640, 420}));
  EXPECT_TRUE(b->HitTestOutline({660, 500}));  // the text, right of the bar
}

TEST(ScalebarShape, RowsEditsAndRecords) {
  FakeHost h;
  h.image = {0, 0, 2048, 1536};
  auto* b = h.Add(new Scalebar({10, 20}, h.settings));
  b->pixelLength = 100;
  // The three weights exclude one another: choosing value 1 sets kBold and must clear kNormal and
  // kHeavy.
  EXPECT_TRUE(b->ApplyProperty({22, 1, u""}));
  EXPECT_EQ(b->styleFlags & (Scalebar::kNormal | Scalebar::kBold | Scalebar::kHeavy), Scalebar::kBold);
  PropRowList rows;
  b->FillPropRows(rows, true);
  ASSERT_EQ(rows.appearance.size(), 10u);
  EXPECT_EQ(rows.appearance[3].value, 1);
  EXPECT_EQ(rows.appearance[9].text, u"100px");
  EXPECT_TRUE(rows.values.empty());
  // The flag is the reverse of the property: 0 switches the ticks off and so sets kNoTicks.
  EXPECT_TRUE(b->ApplyProperty({32, 0, u""}));
  EXPECT_TRUE(b->styleFlags & Scalebar::kNoTicks);
  EXPECT_FALSE(b->ApplyProperty({40, 0, u""}));

  b->rotation = 3;
  // 0.25 is exact in binary, so the value read back can be compared with EXPECT_EQ.
  b->lengthMetres = 0.25;
  RecordWriter w;
  b->WriteRecord(w, 0, 0);
  ASSERT_EQ(w.size(), 238u);
  auto back = ktest::Read(w.bytes(), kCurrentBlobVersion, h);
  ASSERT_TRUE(back);
  auto& r = dynamic_cast<Scalebar&>(*back);
  EXPECT_EQ(r.rotation, 3);
  EXPECT_EQ(r.lengthMetres, 0.25);
  EXPECT_EQ(r.styleFlags, b->styleFlags);

  // Version 7 stored pixel sizes: 32 pixels of text on a 2048-pixel image is 100 %.
  ktest::Common common;
  // The pen is converted like the text: 100 % is 2048 / 128 = 16 pixels.
  common.penWidth = 16;
  RecordWriter tail;
  // The first field is the text size and the last the rotation. Cutting the last four bytes off
  // further down turns this into a version 6 tail.
  tail.U32(32), tail.U32(255), tail.U32(0xFFFFFF), tail.F64(0), tail.I32(100), tail.U32(3), tail.U32(2);
  auto v7 = ktest::Read(ktest::OldRecord(7, 15, common, tail.bytes()), 7, h);
  ASSERT_TRUE(v7);
  EXPECT_EQ(dynamic_cast<Scalebar&>(*v7).fontSize, 100u);
  EXPECT_EQ(v7->pen.lopnWidth.x, 100);
  EXPECT_EQ(dynamic_cast<Scalebar&>(*v7).rotation, 2);
  // Version 6 has no rotation: the settings' default stays.
  h.settings.drawing["SCALEBAR_rotate"] = 1;
  auto six = tail.bytes();
  six.resize(six.size() - 4);
  auto v6 = ktest::Read(ktest::OldRecord(6, 15, common, six), 6, h);
  ASSERT_TRUE(v6);
  EXPECT_EQ(dynamic_cast<Scalebar&>(*v6).rotation, 1);
}

}  // namespace

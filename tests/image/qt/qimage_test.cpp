/*
 * Checks conversion between DIB pictures and Qt images, the clipboard as bytes and as text, and
 * text drawn onto a DIB. The tests build small pictures with the fixture helpers, set a few known
 * pixels and compare exact values after the conversion. Fixture rows count upwards from the bottom
 * of the picture while QImage counts down from the top, so row numbers on the two sides mirror
 * each other. The tests share one offscreen QApplication, registered while static objects are
 * initialised and so before any test runs.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>

#include "image/qt/dib_qimage.h"
#include "image/qt/text_stamp.h"
#include "tests/image/dib_fixture.h"
#include "tests/support/qt_app.h"

using namespace kimage;
using namespace ktest;

namespace {

// Fonts, the clipboard and widgets need an application; the offscreen platform needs no display.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

// Counts differing bytes, not pixels, so one altered 24-bit pixel adds up to three. The loop is
// bounded by a alone, so b must hold at least as many bytes.
int changed(const std::vector<std::uint8_t>& a, const Dib& b) {
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b.data()[i];
  return n;
}

}  // namespace

TEST(DibQImage, ViewSharesPixelsInStorageOrder) {
  for (unsigned bits : {1u, 8u, 24u, 32u}) {
    Dib d = make(5, 3, bits);
    noise(d, bits);
    // The equal pointers below show that the image borrows d's memory, so d must outlive v.
    const QImage v = dib_qimage_view(d);
    ASSERT_FALSE(v.isNull()) << bits;
    EXPECT_EQ(v.constBits(), dib_bits(&d)) << bits;
    EXPECT_EQ(v.bytesPerLine(), static_cast<qsizetype>(view(d).stride));
  }
  // QImage has no format with two pixels per byte, so a 4-bit picture can only be converted by
  // copying, never viewed.
  Dib d4 = make(2, 2, 4);
  EXPECT_TRUE(dib_qimage_view(d4).isNull());
}

TEST(DibQImage, CopyIsTopDownForEveryDepth) {
  Dib c = make(3, 2, 24);
  set_bgr(c, 0, 1, {1, 2, 3});  // top-left of the picture
  QImage q = dib_to_qimage(c);
  EXPECT_EQ(q.pixel(0, 0), qRgb(3, 2, 1));
  Dib g = make(3, 2, 4);
  // Row 0 is the bottom row, so in a picture two rows high it appears at y = 1.
  set_idx(g, 2, 0, 15);
  q = dib_to_qimage(g);
  EXPECT_EQ(q.format(), QImage::Format_Indexed8);
  EXPECT_EQ(q.pixel(2, 1), qRgb(255, 255, 255));
  Dib deep = make(1, 1, 30);
  std::uint8_t* p = view(deep).row(0);
  p[4] = 0xFF, p[5] = 0x03;  // red 1023
  q = dib_to_qimage(deep);
  EXPECT_EQ(q.pixelColor(0, 0).red(), 255);
  EXPECT_EQ(q.pixelColor(0, 0).green(), 0);
  Dib x = make(1, 1, 32);
  EXPECT_EQ(qAlpha(dib_to_qimage(x).pixel(0, 0)), 255);
}

TEST(DibQImage, FromQImageRoundTrips) {
  QImage rgb(4, 3, QImage::Format_ARGB32);
  rgb.fill(qRgb(10, 20, 30));
  rgb.setPixel(0, 0, qRgb(200, 100, 50));
  rgb.setDotsPerMeterX(3780);
  Dib d = dib_from_qimage(rgb);
  ASSERT_TRUE(d);
  EXPECT_EQ(d.bit_count(), 24u);
  EXPECT_EQ(bgr(d, 0, 2), (Bgr{50, 100, 200}));
  EXPECT_EQ(d.header()->biXPelsPerMeter, 3780);
  EXPECT_EQ(dib_to_qimage(d).pixel(0, 0), qRgb(200, 100, 50));

  QImage grey(3, 2, QImage::Format_Grayscale8);
  grey.fill(0);
  grey.setPixel(1, 0, qRgb(99, 99, 99));
  Dib g = dib_from_qimage(grey);
  ASSERT_EQ(g.bit_count(), 8u);
  EXPECT_EQ(idx(g, 1, 1), 99u);
  EXPECT_EQ(dib_is_color(&g), 0);

  QImage sixteen(2, 1, QImage::Format_Grayscale16);
  sixteen.fill(0);
  // Pixel 1 becomes three equal 16-bit samples in bytes 6 to 11, low byte first: 0xCD is at 6 and
  // 0xAB at 11.
  reinterpret_cast<quint16*>(sixteen.scanLine(0))[1] = 0xABCD;
  Dib s = dib_from_qimage(sixteen);
  ASSERT_EQ(s.bit_count(), 48u);
  EXPECT_EQ(view(s).row(0)[6], 0xCD);
  EXPECT_EQ(view(s).row(0)[11], 0xAB);
  EXPECT_TRUE(dib_from_qimage(QImage()).empty());
}

TEST(DibQImage, ClipboardBytesGoThroughTheValidator) {
  Dib d = make(3, 2, 8);
  const QByteArray b = dib_clipboard_bytes(d);
  EXPECT_EQ(b.constData(), reinterpret_cast<const char*>(d.data()));
  Dib back = dib_from_clipboard_bytes(b);
  EXPECT_EQ(bytes(back), bytes(d));
  DibError e;
  // A 40-byte header and 256 four-byte table entries take 1064 bytes, so 100 bytes end inside the
  // colour table.
  EXPECT_TRUE(dib_from_clipboard_bytes(b.left(100), &e).empty());
  EXPECT_EQ(e, DibError::truncated);
}

TEST(DibQImage, ClipboardText) {
  set_clipboard_text(u"C:/images/a.kvq");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("C:/images/a.kvq"));
  // CR LF pairs have to read back as single line feeds.
  set_clipboard_text(u"Kestrane\r\nVersion: 4.10\r\n");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Kestrane\nVersion: 4.10\n"));
  set_clipboard_text(u"");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
  set_clipboard_text(nullptr);  // nothing happens
}

TEST(TextStamp, DrawsColourAndInverts) {
  Dib d = make(80, 40, 24);
  fill(d, {10, 20, 30});
  TextStamp st = text_stamp_init(&d);
  ASSERT_TRUE(st.ready);
  const auto before = bytes(d);
  text_stamp_draw(st, u"", 40, 20, RGB(255, 0, 0), false);
  EXPECT_EQ(bytes(d), before);
  text_stamp_draw(st, u"12", 40, 20, RGB(255, 0, 0), true);
  const int lit = changed(before, d);
  EXPECT_GT(lit, 10);
  text_stamp_draw(st, u"12", 40, 20, RGB(255, 0, 0), true);
  EXPECT_EQ(bytes(d), before);  // twice inverted restores
  text_stamp_draw(st, u"12", 40, 20, RGB(255, 0, 0), false);
  // One pixel of the exact colour is enough, since the strokes may have blended edges.
  bool red = false;
  for (int r = 0; r < 40; ++r)
    for (int x = 0; x < 80; ++x) red |= bgr(d, x, r) == Bgr{0, 0, 255};
  EXPECT_TRUE(red);
  Dib g = make(2, 2, 8);
  EXPECT_FALSE(text_stamp_init(&g).ready);
}

TEST(TextStamp, ClipsAtTheEdges) {
  Dib d = make(80, 40, 24);
  TextStamp st = text_stamp_init(&d);
  ASSERT_TRUE(st.ready);
  const auto blank = bytes(d);
  text_stamp_draw(st, u"88", 40, 20, 0xFFFFFF, false);
  const int whole = changed(blank, d);
  Dib e = make(80, 40, 24);
  TextStamp se = text_stamp_init(&e);
  text_stamp_draw(se, u"88", 0, 20, 0xFFFFFF, false);  // only the right half shows
  // The picture blank was taken from serves for e and f too, because make gives the same starting
  // bytes for the same size and depth.
  const int half = changed(blank, e);
  EXPECT_GT(half, 0);
  EXPECT_LT(half, whole);
  Dib f = make(80, 40, 24);
  TextStamp sf = text_stamp_init(&f);
  text_stamp_draw(sf, u"88", 40, 0, 0xFFFFFF, false);  // covers row 0: its upper part is drawn
  EXPECT_GT(changed(blank, f), 0);
  EXPECT_LT(changed(blank, f), whole);
  bool top = false;
  // Row 39 is the top of the picture, so text placed at row 0 must not wrap round to it.
  for (int x = 0; x < 80; ++x) top |= bgr(f, x, 39).g == 255;
  EXPECT_FALSE(top);
}

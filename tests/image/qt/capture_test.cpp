/*
 * Checks how Qt images, pixmaps, widgets and areas of the screen become bitmaps. Images are built
 * in memory, widgets are filled with one colour, and the result is read back through the fixture
 * helpers with its rows stored bottom-up. Input that cannot be captured gives an empty Dib. The
 * pixmap and widget cases need a running Qt GUI application.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include "image/qt/dib_capture.h"
#include "tests/image/dib_fixture.h"

using namespace kimage;
using namespace ktest;

namespace {

// Without autoFillBackground the palette colour would not be painted. The widget has no parent, so
// the caller owns it.
QWidget* solid_widget(QColor c, int w, int h) {
  auto* wd = new QWidget;
  QPalette p = wd->palette();
  p.setColor(QPalette::Window, c);
  wd->setPalette(p);
  wd->setAutoFillBackground(true);
  wd->resize(w, h);
  return wd;
}

}  // namespace

TEST(Capture, BitmapDepthsMapToDibCounts) {
  const struct {
    QImage::Format format;
    unsigned bits;
  } cases[] = {
      {QImage::Format_Mono, 1},    {QImage::Format_Indexed8, 8}, {QImage::Format_Grayscale8, 8},
      {QImage::Format_RGB16, 24},  {QImage::Format_RGB32, 24},   {QImage::Format_ARGB32, 24},
      {QImage::Format_RGBX64, 24}, {QImage::Format_BGR888, 24},
  };
  for (const auto& c : cases) {
    QImage img(5, 3, c.format);
    // An Indexed8 image starts without colours, and the index 1 set below needs a second entry.
    if (c.format == QImage::Format_Indexed8) img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    img.fill(0);
    img.setDotsPerMeterX(3000);
    const bool indexed = c.format == QImage::Format_Mono || c.format == QImage::Format_Indexed8;
    // setPixel takes an index for the indexed formats and a colour for the others, Grayscale8
    // included.
    img.setPixel(0, 0, indexed ? 1u : qRgb(255, 255, 255));  // top-left
    Dib d = bitmap_to_dib(img);
    ASSERT_TRUE(dib_view(&d)) << c.format;
    const BITMAPINFOHEADER& h = *d.header();
    EXPECT_EQ(h.biBitCount, c.bits) << c.format;
    // The image carries 3000 dots per metre, but the resolution is not passed on.
    EXPECT_EQ(h.biXPelsPerMeter, 0) << c.format;
    EXPECT_EQ(h.biSizeImage, view(d).stride * 3) << c.format;
    if (c.bits == 24) {
      EXPECT_EQ(bgr(d, 0, 2).r, 255) << c.format;  // top row of the picture is the last stored
      EXPECT_EQ(bgr(d, 0, 0).r, 0) << c.format;
    } else {
      // Only a difference between the marked pixel and the bottom row is asked for, so the order
      // of the table is left open.
      EXPECT_NE(idx(d, 0, 2), idx(d, 0, 0)) << c.format;
    }
  }
  EXPECT_TRUE(bitmap_to_dib(QImage()).empty());
  EXPECT_TRUE(bitmap_to_dib(QPixmap()).empty());
}

TEST(Capture, PaletteFillsEntriesTheBitmapLacks) {
  QImage img(2, 2, QImage::Format_Indexed8);
  // One colour in the image leaves entries 1 to 255 open. Entry 2 comes from the palette, and
  // entry 3 lies past its count of 3 and stays black.
  img.setColorTable({qRgb(10, 20, 30)});
  img.fill(0);
  Palette pal;
  pal.count = 3;
  pal.entries[0] = {1, 1, 1, 0};
  pal.entries[2] = {7, 8, 9, 0};
  Dib d = bitmap_to_dib(img, &pal);
  ASSERT_FALSE(d.empty());
  const DibView v = view(d);
  EXPECT_EQ(v.table[0].rgbRed, 10);  // the bitmap's own entry wins
  EXPECT_EQ(v.table[2].rgbBlue, 7);
  EXPECT_EQ(v.table[3].rgbBlue, 0);
  EXPECT_EQ(bitmap_to_dib(img).header()->biBitCount, 8);
}

TEST(Capture, PixmapAndWidget) {
  QPixmap pm(4, 2);
  pm.fill(QColor(200, 100, 50));
  Dib d = bitmap_to_dib(pm);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d.bit_count(), 24u);
  EXPECT_EQ(bgr(d, 3, 1).g, 100);

  std::unique_ptr<QWidget> w(solid_widget(QColor(0, 0, 255), 30, 20));
  // The widget was never shown; the capture has to render it.
  Dib g = window_to_dib(w.get());
  ASSERT_TRUE(dib_view(&g));
  EXPECT_EQ(g.width(), 30);
  EXPECT_EQ(g.height(), 20);
  EXPECT_EQ(g.bit_count(), 24u);
  EXPECT_EQ(bgr(g, 29, 19).b, 255);
  EXPECT_TRUE(window_to_dib(nullptr).empty());
}

TEST(Capture, ScreenRectIsClippedToTheScreen) {
  std::unique_ptr<QWidget> w(solid_widget(QColor(0, 255, 0), 120, 90));
  w->setWindowFlags(Qt::FramelessWindowHint);
  w->move(0, 0);
  w->show();
  // The window has to be mapped and painted before the screen holds its green, and that takes
  // several rounds of events.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  // The part left of and above the screen is cut off: columns 0 to 19 and rows 0 to 14 remain, 20
  // x 15, all covered by the widget.
  Dib d = screen_rect_to_dib(RECT{-10, -5, 20, 15});
  ASSERT_TRUE(dib_view(&d));
  EXPECT_EQ(d.width(), 20);
  EXPECT_EQ(d.height(), 15);
  EXPECT_EQ(bgr(d, 0, 0).g, 255);

  // In turn: no width, bottom above top, wholly left of the screen, and far beyond its right edge.
  for (RECT r : {RECT{5, 5, 5, 10}, RECT{5, 10, 8, 2}, RECT{-20, 0, -1, 10}, RECT{100000, 0, 100010, 10}})
    EXPECT_TRUE(screen_rect_to_dib(r).empty()) << r.left << "," << r.top;
}

TEST(Capture, MetafilesAreNotSupported) {
  METAFILEPICT pict{8, 100, 100, nullptr};
  EXPECT_TRUE(metafile_to_dib(&pict).empty());
  EXPECT_TRUE(metafile_to_dib(nullptr).empty());
}

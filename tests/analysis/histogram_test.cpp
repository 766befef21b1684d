// The histogram pane's counts and statistics against numpy, its zoom steps, live buffer pool and
// text export.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "analysis/histogram/histogram_data.h"
#include "analysis/histogram/histogram_ids.h"
#include "analysis/histogram/histogram_pane.h"
#include "kit/themes.h"
#include "outside/fennick/fennick.h"
#include "tests/analysis/fixtures.h"

namespace kanalysis {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

fs::path temp_file(const std::string& name) {
  return fs::temp_directory_path() / ("kestrane_hist_" + std::to_string(::getpid()) + "_" + name);
}

kimage::Dib random_colour(int w, int h, unsigned seed) {
  kimage::Dib d = ktest::colour_image(w, h, 0, 0, 0);
  std::mt19937 rng(seed);
  // Skewed levels so that the counts differ per channel.
  std::binomial_distribution<int> lv(255, 0.3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = ktest::pixel(d, x, y);
      p[0] = static_cast<std::uint8_t>(lv(rng));
      p[1] = static_cast<std::uint8_t>(255 - lv(rng));
      p[2] = static_cast<std::uint8_t>(rng() & 0xFF);
    }
  return d;
}

// numpy reads the stored block (bottom-up rows of `stride` bytes, blue-green-red) and prints per
// red, green, blue channel the 256 counts and the mean and population deviation over the area.
std::vector<std::string> numpy_histogram(const kimage::Dib& d, const PixelArea& a) {
  const auto v = kimage::dib_view(&d);
  const fs::path raw = temp_file("pixels.raw");
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(v->pixels), static_cast<std::streamsize>(v->stride * v->height));
  std::ostringstream cmd;
  cmd << "/usr/bin/python3 -c 'import numpy as np, sys\n"
      << "w, h, s = " << v->width << ", " << v->height << ", " << v->stride << "\n"
      << "img = np.fromfile(sys.argv[1], np.uint8).reshape(h, s)[::-1, :w * 3].reshape(h, w, 3)\n"
      << "part = img[" << a.top << ":" << a.bottom << ", " << a.left << ":" << a.right << "]\n"
      << "for c in (2, 1, 0):\n"
      << "  ch = part[:, :, c].astype(np.float64)\n"
      << "  print(\" \".join(map(str, np.bincount(part[:, :, c].ravel(), minlength=256))))\n"
      << "  print(\"%.9f %.9f\" % (ch.mean(), ch.std()))\n"
      << "' " << raw.string();
  std::istringstream lines(run(cmd.str()));
  fs::remove(raw);
  std::vector<std::string> out;
  for (std::string l; std::getline(lines, l);) out.push_back(l);
  return out;
}

TEST(HistogramCounts, ColourImageAndSelectionMatchNumpy) {
  const kimage::Dib d = random_colour(37, 23, 7);  // odd width: rows are padded
  if (run("/usr/bin/python3 -c 'import numpy; print(1)'").empty()) GTEST_SKIP() << "numpy missing";
  for (const PixelArea& a : {PixelArea{0, 0, 37, 23}, PixelArea{3, 2, 30, 9}, PixelArea{36, 22, 37, 23}}) {
    const HistogramCounts h = image_histogram(d, &a);
    ASSERT_EQ(h.bits, 8);
    ASSERT_FALSE(h.mono);
    const auto np = numpy_histogram(d, a);
    ASSERT_EQ(np.size(), 6u);
    for (int c = 0; c < 3; ++c) {
      std::istringstream counts(np[static_cast<std::size_t>(2 * c)]);
      for (int i = 0; i < 256; ++i) {
        std::uint32_t want = 0;
        counts >> want;
        ASSERT_EQ(h.counts[static_cast<std::size_t>(c * 256 + i)], want) << "channel " << c << " level " << i;
      }
      double mean = 0, dev = 0;
      std::istringstream(np[static_cast<std::size_t>(2 * c + 1)]) >> mean >> dev;
      const ChannelStats s = channel_stats(h.counts.data() + c * 256, 256);
      EXPECT_NEAR(s.mean, mean, 1e-6);
      EXPECT_NEAR(s.deviation, dev, 1e-6);
    }
  }
}

TEST(HistogramCounts, GreyIndexedAndClippedAreas) {
  // A grey 8-bit image is one channel; the top row (stored last) holds the odd pixels.
  kimage::Dib g = ktest::grey_image(4, 3, 10);
  kimage::dib_view(&g)->row(2)[1] = 200;
  PixelArea top{0, 0, 4, 1};
  HistogramCounts h = image_histogram(g, &top);
  ASSERT_TRUE(h.mono);
  EXPECT_EQ(h.counts.size(), 256u);
  EXPECT_EQ(h.counts[10], 3u);
  EXPECT_EQ(h.counts[200], 1u);
  // Outside the image: clipped; nothing left: no data.
  PixelArea wide{-5, -5, 50, 50};
  EXPECT_EQ(image_histogram(g, &wide).counts[10], 11u);
  PixelArea none{4, 0, 9, 3};
  EXPECT_EQ(image_histogram(g, &none).bits, 0);
  // A colour table makes three channels from the entries.
  kimage::dib_view(&g)->table[10] = RGBQUAD{1, 2, 3, 0};
  h = image_histogram(g, nullptr);
  ASSERT_FALSE(h.mono);
  EXPECT_EQ(h.counts[3], 11u);        // red
  EXPECT_EQ(h.counts[256 + 2], 11u);  // green
  EXPECT_EQ(h.counts[512 + 1], 11u);  // blue
  EXPECT_EQ(image_histogram(kimage::Dib{}, nullptr).bits, 0);
}

// A palette file of greys lists only the greys it uses, in its own order: the levels are the
// entries', not the indices.
TEST(HistogramCounts, GreyPaletteFileCountsTheEntriesLevels) {
  const fs::path png = temp_file("palette.png");
  if (std::system(("convert -size 1x1 xc:'rgb(128,128,128)' xc:'rgb(250,250,250)' xc:'rgb(10,10,10)' "
                   "xc:'rgb(250,250,250)' +append PNG8:" + png.string()).c_str()) != 0)
    GTEST_SKIP() << "ImageMagick missing";
  FennickInfo info{};
  const kimage::Dib d = fennick::open_file(png, &info);
  fs::remove(png);
  ASSERT_EQ(d.bit_count(), 8u);
  const HistogramCounts h = image_histogram(d, nullptr);
  ASSERT_TRUE(h.mono);
  EXPECT_EQ(h.counts[10], 1u);
  EXPECT_EQ(h.counts[128], 1u);
  EXPECT_EQ(h.counts[250], 2u);
  EXPECT_EQ(h.counts[0] + h.counts[1] + h.counts[2], 0u);
  EXPECT_EQ(statistics_text(h, {u"max", u"min", u"avg", u"std"}), u"max: 250; min: 10; avg: 159.50; std: 99.65");
}

// Grey colour pictures show one curve; deep ones count bits / 3 levels a channel.
TEST(HistogramCounts, GreyColourPicturesAndDeepDepths) {
  kimage::Dib grey = ktest::colour_image(5, 4, 70, 70, 70);
  HistogramCounts h = image_histogram(grey, nullptr);
  ASSERT_TRUE(h.mono);
  ASSERT_EQ(h.counts.size(), 256u);
  EXPECT_EQ(h.counts[70], 20u);
  std::memset(ktest::pixel(grey, 2, 1), 200, 1);  // one blue byte off: colour again
  EXPECT_FALSE(image_histogram(grey, nullptr).mono);

  kimage::Dib deep = kimage::Dib::create(3, 2, 36);  // 12 bits a channel
  ASSERT_FALSE(deep.empty());
  auto v = *kimage::dib_view(&deep);
  for (int r = 0; r < 2; ++r) {
    auto* p = reinterpret_cast<std::uint16_t*>(v.row(r));
    for (int x = 0; x < 3; ++x) p[3 * x] = 4000, p[3 * x + 1] = 1000, p[3 * x + 2] = 65535;  // B, G, R
  }
  h = image_histogram(deep, nullptr);
  ASSERT_EQ(h.bits, 12);
  ASSERT_FALSE(h.mono);
  ASSERT_EQ(h.counts.size(), 3u * 4096u);
  EXPECT_EQ(h.counts[4095], 6u);             // red beyond 12 bits saturates
  EXPECT_EQ(h.counts[4096 + 1000], 6u);      // green
  EXPECT_EQ(h.counts[2 * 4096 + 4000], 6u);  // blue
}

TEST(HistogramStats, SingleLevelEmptyAndText) {
  std::vector<std::uint32_t> c(256, 0);
  EXPECT_EQ(channel_stats(c.data(), 256).maximum, 0u);
  EXPECT_EQ(channel_stats(c.data(), 256).mean, 0.0);
  c[77] = 5;
  const ChannelStats s = channel_stats(c.data(), 256);
  EXPECT_EQ(s.maximum, 77u);
  EXPECT_EQ(s.minimum, 77u);
  EXPECT_EQ(s.mean, 77.0);
  EXPECT_EQ(s.deviation, 0.0);
  const StatsKeys k{u"Max", u"Min", u"Avg", u"Std"};
  EXPECT_EQ(statistics_text({8, true, c}, k), u"Max: 77; Min: 77; Avg: 77.00; Std: 0.00");
  std::vector<std::uint32_t> rgb(768, 0);
  rgb[0] = rgb[2] = 1;  // red 0 and 2: mean 1, deviation 1
  rgb[256 + 9] = 1;     // green 9
  rgb[512 + 4] = 3;     // blue 4
  EXPECT_EQ(statistics_text({8, false, rgb}, k),
            u"Max: 2, 9, 4; Min: 0, 9, 4; Avg: 1.00, 9.00, 4.00; Std: 1.00, 0.00, 0.00");
}

TEST(HistogramAxis, TickStepsAndZoom) {
  struct Step {
    double f;
    unsigned step;
  } steps[] = {{0.4, 5000}, {2, 5000}, {3, 2000},  {10, 1000}, {45, 500},  {80, 200}, {150, 100},
               {400, 50},   {700, 20}, {1000, 10}, {5000, 5},  {20000, 2}, {20001, 1}};
  for (const Step& s : steps) EXPECT_EQ(tick_step(s.f), s.step) << s.f;

  AxisZoom a;
  EXPECT_FALSE(zoom_axis(a, false, 200));  // not below 100 %
  ASSERT_TRUE(zoom_axis(a, true, 200));
  EXPECT_EQ(a.zoom, 150);
  EXPECT_EQ(a.offset, 50);  // the centre stays: 100 of 200 becomes 150 of 300
  ASSERT_TRUE(zoom_axis(a, false, 200));
  EXPECT_EQ(a.zoom, 100);
  EXPECT_EQ(a.offset, 0);
  a = {9999, 0};
  ASSERT_TRUE(zoom_axis(a, true, 200));
  EXPECT_EQ(a.zoom, kHistogramZoomMax);
  EXPECT_FALSE(zoom_axis(a, true, 200));
  EXPECT_EQ(clamp_offset(5000, 200, 150), 100);
  EXPECT_EQ(clamp_offset(-3, 200, 150), 0);
}

TEST(HistogramCtrl, LivePoolKeepsOrderAndDropsWhenFull) {
  CHistogramCtrl ctrl;
  ctrl.Reset(2, true, true);  // 4 bins
  EXPECT_FALSE(ctrl.has_display());
  std::uint32_t frames[4][4] = {{1}, {2}, {3}, {4}};
  for (auto& f : frames) ctrl.PushData(f);  // three buffers: the fourth is dropped
  EXPECT_EQ(ctrl.shown().counts[0], 1u);
  EXPECT_EQ(ctrl.shown().counts[0], 2u);
  EXPECT_EQ(ctrl.shown().counts[0], 3u);
  EXPECT_EQ(ctrl.shown().counts[0], 3u);  // nothing waiting: the last frame stays
  ctrl.PushData(frames[3]);
  EXPECT_EQ(ctrl.shown().counts[0], 4u);
  ctrl.Reset(300 & 0xFF, false, true);  // low byte 44: no camera's depth
  EXPECT_EQ(ctrl.bits(), 0);
  ctrl.Reset(0, false, false);
  EXPECT_FALSE(ctrl.has_display());
}

TEST(HistogramPane, ActionsExportAndPaint) {
  CHistogramPane pane;
  pane.resize(420, 160);
  using namespace histogram;
  EXPECT_FALSE(pane.action(kCmdExport)->isEnabled());
  const fs::path out = temp_file("export.txt");
  EXPECT_FALSE(pane.ExportTo(QString::fromStdString(out.string())));

  kimage::Dib g = ktest::grey_image(5, 2, 40);
  kimage::dib_view(&g)->row(0)[0] = 255;
  pane.SetImageHistogram(image_histogram(g, nullptr));
  EXPECT_TRUE(pane.action(kCmdExport)->isEnabled());
  EXPECT_TRUE(pane.action(kCmdZoomInX)->isEnabled());
  EXPECT_FALSE(pane.action(kCmdZoomOutX)->isEnabled());
  EXPECT_FALSE(pane.action(kCmdPause)->isEnabled());
  pane.action(kCmdZoomInY)->trigger();
  EXPECT_EQ(pane.control()->zoom_y().zoom, 150);
  EXPECT_TRUE(pane.action(kCmdZoomOutY)->isEnabled());
  pane.action(kCmdBestFit)->trigger();
  EXPECT_EQ(pane.control()->zoom_y().zoom, 100);

  ASSERT_TRUE(pane.ExportTo(QString::fromStdString(out.string())));
  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  fs::remove(out);
  ASSERT_EQ(lines.size(), 256u);
  EXPECT_EQ(lines[0], "0 0");
  EXPECT_EQ(lines[40], "40 9");
  EXPECT_EQ(lines[255], "255 1");

  // One grey curve in the frame colour: the plot holds pixels of it away from its border.
  pane.control()->set_linear(true);
  const QImage shot = pane.control()->grab().toImage();
  const QRect plot = pane.control()->plot_rect();
  const QRgb frame = pane.control()->frame_colour().rgb();
  int curve = 0;
  for (int y = plot.top() + 2; y < plot.bottom() - 2; ++y)
    for (int x = plot.left() + 2; x < plot.right() - 2; ++x) curve += shot.pixel(x, y) == frame;
  EXPECT_GT(curve, 10);
}

// Under every style, the dark one too, the frame colour (axis labels, statistics, a grey image's
// curve) stands well apart from the pane's surface: the styles' frame grey lay next to the dark
// surface, and a grey image's histogram could not be seen.
TEST(HistogramPane, FrameColourReadsOnEveryStyle) {
  CHistogramPane pane;
  pane.resize(420, 160);
  for (int style = 0; style <= 10; ++style) {
    SCOPED_TRACE(style);
    kapp::ApplyUiStyle(style);
    pane.control()->setPalette(QApplication::palette());
    const QColor back = pane.control()->palette().color(QPalette::Base);
    EXPECT_GT(std::abs(qGray(pane.control()->frame_colour().rgb()) - qGray(back.rgb())), 60);
  }
  kapp::ApplyUiStyle(kapp::kUiStyleWindows);
}

}  // namespace
}  // namespace kanalysis

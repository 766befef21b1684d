// The frame and view on the offscreen platform: geometry, zoom, the scaled cache, painting, the
// mouse selection, keys, command states and the close question.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScrollBar>
#include <QThreadPool>
#include <QWheelEvent>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "image/dib.h"
#include "image/qt/dib_qimage.h"
#include "kit/identity.h"
#include "kit/shell_state.h"
#include "kit/startup_settings.h"
#include "outside/plexara/plexara.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/message_box.h"
#include "tests/support/qt_app.h"
#include "views/undo/undo_history.h"
#include "views/vantor_frame.h"
#include "views/paint_bands.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kviews {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

// A 24-bit image whose top rows are red and bottom rows blue.
kimage::Dib two_halves(int w, int h) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y) {  // storage row y is picture row h - 1 - y
    std::uint8_t* row = v->row(y);
    const bool top = (h - 1 - y) < h / 2;
    for (int x = 0; x < w; ++x) {
      row[3 * x + 0] = top ? 0 : 255;
      row[3 * x + 2] = top ? 255 : 0;
    }
  }
  return d;
}

kimage::Dib grey8(int w, int h, std::uint8_t value) {
  kimage::Dib d = kimage::Dib::create(w, h, 8);
  auto v = kimage::dib_view(&d);
  for (unsigned i = 0; i < 256; ++i) v->table[i] = RGBQUAD{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
  for (int y = 0; y < h; ++y) std::memset(v->row(y), value, static_cast<std::size_t>(w));
  return d;
}

kimage::Dib deep(int w, int h) {
  kimage::Dib d = kimage::Dib::create(w, h, 48);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y) {
    auto* p = reinterpret_cast<std::uint16_t*>(v->row(y));
    for (int x = 0; x < w; ++x) p[3 * x] = 1000, p[3 * x + 1] = 2000, p[3 * x + 2] = 3000;
  }
  return d;
}

// A frame whose view has a client area of exactly cw x ch (rulers are 20 pixels at 96 dpi).
struct Window {
  std::unique_ptr<CVantorFrame> frame;
  CVantorView* view = nullptr;
  Window(int cw, int ch, int kind = kKindStill) {
    frame = std::make_unique<CVantorFrame>(kind);
    view = frame->view();
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame->resize(cw + 20, ch + 20);
    frame->show();
    QApplication::processEvents();
  }
  void fill(kimage::Dib d) {
    CVantorView::FillOptions o;
    o.fit = false;
    view->FillWithImage(std::move(d), o);
  }
  ui::CommandState state(std::uint32_t id) {
    ui::CommandState s;
    s.id = id;
    view->OnUpdateCmd(s);
    return s;
  }
  QImage paint() {
    QImage out(view->viewport()->size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    view->PaintClient(p, out.rect());
    return out;
  }
};

TEST(View, ImageRectAndClientMapping) {
  Window w(300, 200);
  EXPECT_EQ(w.view->GetImageRect(), (RECT{0, 0, 0, 0}));  // no image
  w.fill(two_halves(100, 100));
  EXPECT_EQ(w.view->GetImageRect(), (RECT{100, 50, 200, 150}));
  QPoint p(150, 60);
  ASSERT_TRUE(w.view->ClientToImagePoint(p));
  EXPECT_EQ(p, QPoint(50, 10));
  QPoint outside(50, 60);
  EXPECT_FALSE(w.view->ClientToImagePoint(outside));
  EXPECT_TRUE(w.view->IsNearImageRect(QPoint(98, 60)));  // within the 3-pixel grab margin
  EXPECT_FALSE(w.view->IsNearImageRect(QPoint(96, 60)));
}

TEST(View, PaintShowsTheImageUprightAtEveryZoom) {
  Window w(300, 200);
  w.fill(two_halves(100, 100));
  for (Ratio z : {Ratio{1, 1}, Ratio{1, 2}, Ratio{3, 2}, Ratio{4, 1}}) {
    w.view->SetZoom(z.num, z.den);
    const RECT r = w.view->GetImageRect();
    const QPoint s = w.view->scroll_position();
    const QImage img = w.paint();
    const int cx = (std::max<int>(r.left, s.x()) + std::min<int>(r.right, s.x() + 300)) / 2 - s.x();
    const int top = std::max<int>(r.top - s.y(), 0) + 1;
    const int bottom = std::min<int>(r.bottom - s.y(), 200) - 2;
    EXPECT_EQ(img.pixelColor(cx, top), QColor(255, 0, 0)) << z.num << "/" << z.den;
    EXPECT_EQ(img.pixelColor(cx, bottom), QColor(0, 0, 255)) << z.num << "/" << z.den;
  }
}

// At 100 % the picture is painted in bands of rows: every pixel of the window is the picture's own,
// at scrolls that cut the bands anywhere, for a 24-bit and an 8-bit colour picture.
TEST(View, PaintAtOneToOneIsThePictureItselfAtEveryScroll) {
  constexpr int kW = 701, kH = 523;
  const auto picture = [&](unsigned bits) {
    kimage::Dib d = kimage::Dib::create(kW, kH, bits);
    auto v = kimage::dib_view(&d);
    for (unsigned i = 0; i < v->entries; ++i)
      v->table[i] = RGBQUAD{std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 13), 0};
    std::uint32_t seed = bits;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW * static_cast<int>(bits / 8); ++x) v->row(y)[x] = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    return d;
  };
  for (unsigned bits : {24u, 8u}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    kimage::Dib d = picture(bits);
    const QImage expect = kimage::dib_to_qimage(d).convertToFormat(QImage::Format_RGB32);
    Window w(300, 200);
    w.fill(std::move(d));
    w.view->SetZoom(1, 1);
    for (QPoint scroll : {QPoint(0, 0), QPoint(17, 5), QPoint(401, 323), QPoint(123, 250)}) {
      w.view->ScrollToDevice(scroll);
      const QPoint s = w.view->scroll_position();
      const RECT r = w.view->GetImageRect();
      const QImage img = w.paint();
      ASSERT_FALSE(w.view->has_scaled_cache());
      int differing = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
          const int px = x + s.x() - r.left, py = y + s.y() - r.top;
          if (px < 0 || py < 0 || px >= kW || py >= kH) continue;
          differing += img.pixel(x, y) != expect.pixel(px, py);
        }
      EXPECT_EQ(differing, 0) << "scrolled to " << s.x() << "," << s.y();
    }
  }
}

TEST(View, ScaledCacheFollowsTheRules) {
  Window w(400, 400);
  w.fill(two_halves(200, 200));
  w.view->SetZoom(1, 1);
  w.paint();
  EXPECT_FALSE(w.view->has_scaled_cache());  // the image itself at 1:1
  w.view->SetZoom(1, 2);
  w.paint();
  EXPECT_EQ(w.view->scaled_cache_size(), QSize(100, 100));
  w.paint();  // an unchanged zoom reuses it
  EXPECT_EQ(w.view->scaled_cache_size(), QSize(100, 100));
  w.view->SetZoom(3, 1);
  w.paint();
  EXPECT_FALSE(w.view->has_scaled_cache());  // beyond twice the size the image is stretched

  Window d(400, 400);
  d.fill(deep(200, 200));
  d.view->SetZoom(1, 4);
  d.paint();
  EXPECT_EQ(d.view->scaled_cache_size(), QSize(50, 50));  // a scaled 24-bit copy
  d.view->SetZoom(4, 1);
  d.paint();
  EXPECT_EQ(d.view->scaled_cache_size(), QSize(200, 200));  // a full-size 24-bit copy
}

// A grey deep picture's cache is scaled as its one channel: what it shows at every scale is what the
// same picture scaled in three channels shows. The second picture's top-left pixel is tinted, which
// sends it through the three channels; only the pixels next to that corner may differ.
TEST(View, GreyDeepPictureScaledAsOneChannelShowsWhatThreeChannelsWould) {
  const auto grey_deep = [](bool tint) {
    constexpr int w = 301, h = 211;
    kimage::Dib d = kimage::Dib::create(w, h, 48);
    auto v = kimage::dib_view(&d);
    for (int y = 0; y < h; ++y) {
      auto* p = reinterpret_cast<std::uint16_t*>(v->row(y));
      for (int x = 0; x < w; ++x)
        p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = static_cast<std::uint16_t>((x * 977 + y * 131) * 29);
    }
    if (tint) reinterpret_cast<std::uint16_t*>(v->row(h - 1))[0] ^= 0x4000;  // blue of the top-left pixel
    return d;
  };
  for (Ratio z : {Ratio{3, 4}, Ratio{1, 2}, Ratio{2, 5}, Ratio{1, 3}}) {
    SCOPED_TRACE(std::to_string(z.num) + "/" + std::to_string(z.den));
    Window grey(400, 400), tinted(400, 400);
    grey.fill(grey_deep(false));
    tinted.fill(grey_deep(true));
    grey.view->SetZoom(z.num, z.den);
    tinted.view->SetZoom(z.num, z.den);
    const QImage a = grey.paint(), b = tinted.paint();
    ASSERT_TRUE(grey.view->has_scaled_cache());
    ASSERT_TRUE(tinted.view->has_scaled_cache());
    const RECT r = grey.view->GetImageRect();
    ASSERT_EQ(r, tinted.view->GetImageRect());
    int compared = 0, differing = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        if (x < r.left + 3 && y < r.top + 3) continue;  // the tinted corner
        ++compared;
        differing += a.pixel(x, y) != b.pixel(x, y);
      }
    EXPECT_EQ(differing, 0) << "of " << compared;
    EXPECT_NE(a.pixel(r.left + 20, r.top + 20), a.pixel(r.left + 40, r.top + 20));  // a picture, not a flat field
  }
}

// A deep picture too large for a cache made at once (over 4 MP): the first paint after a zoom
// step shows it sampled from its own rows, the one after the worker's cache the same colours, and
// an edit in place meanwhile reaches the picture and the cache made after it.
TEST(View, LargeDeepPictureShowsAtOnceAndAfterItsCache) {
  constexpr int kW = 2400, kH = 2000;
  kimage::Dib d = kimage::Dib::create(kW, kH, 48);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < kH; ++y) {  // the top half red, the bottom half darker blue
    auto* p = reinterpret_cast<std::uint16_t*>(v->row(y));
    const bool top = (kH - 1 - y) < kH / 2;
    for (int x = 0; x < kW; ++x) p[3 * x] = top ? 0 : 0xC800, p[3 * x + 2] = top ? 0xFFFF : 0;
  }
  Window w(400, 300);
  w.fill(std::move(d));
  const QColor red(255, 0, 0), blue(0, 0, 200);
  for (Ratio z : {Ratio{1, 8}, Ratio{1, 6}, Ratio{3, 2}, Ratio{3, 1}}) {
    w.view->SetZoom(z.num, z.den);
    const RECT r = w.view->GetImageRect();
    const QPoint s = w.view->scroll_position();
    const int cx = (std::max<int>(r.left, s.x()) + std::min<int>(r.right, s.x() + 400)) / 2 - s.x();
    const int top = std::max<int>(r.top - s.y(), 0) + 2;
    const int bottom = std::min<int>(r.bottom - s.y(), 300) - 3;
    const QImage first = w.paint();
    EXPECT_TRUE(w.view->scaled_cache_pending()) << z.num << "/" << z.den;
    EXPECT_EQ(first.pixelColor(cx, top), red) << z.num << "/" << z.den;
    EXPECT_EQ(first.pixelColor(cx, bottom), blue) << z.num << "/" << z.den;
    w.view->WaitForScaledCache();
    const QImage cached = w.paint();
    EXPECT_TRUE(w.view->has_scaled_cache()) << z.num << "/" << z.den;
    EXPECT_EQ(cached.pixelColor(cx, top), red) << z.num << "/" << z.den;
    EXPECT_EQ(cached.pixelColor(cx, bottom), blue) << z.num << "/" << z.den;
  }
  // An edit in place while a cache is on its way: the picture turns green everywhere.
  w.view->SetZoom(1, 4);
  w.paint();
  kimage::Dib* image = w.view->mutable_image();
  ASSERT_NE(image, nullptr);
  auto e = kimage::dib_view(image);
  for (int y = 0; y < kH; ++y) {
    auto* p = reinterpret_cast<std::uint16_t*>(e->row(y));
    for (int x = 0; x < kW; ++x) p[3 * x] = 0, p[3 * x + 1] = 0xFFFF, p[3 * x + 2] = 0;
  }
  w.view->OnImageEdited(true);
  w.paint();
  w.view->WaitForScaledCache();
  const QImage edited = w.paint();
  const RECT r = w.view->GetImageRect();
  EXPECT_EQ(edited.pixelColor((r.left + r.right) / 2, (r.top + r.bottom) / 2), QColor(0, 255, 0));
}

// A picture too large for a cache made at once, shrunk: the worker makes the part the window shows
// first, and the window shows it as the finished cache does; scrolled away meanwhile, the rest of
// the window is still painted; a step while the rest is being made gets its own cache.
TEST(View, LargePictureGetsTheShownPartOfItsCacheFirst) {
  constexpr int kW = 2600, kH = 1800;
  const auto textured = [](unsigned bits) {
    kimage::Dib d = kimage::Dib::create(kW, kH, bits);
    auto v = kimage::dib_view(&d);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int g = (x * 7 + y * 3 + (x * y) % 11) & 255;
        if (bits == 24) {
          std::uint8_t* p = v->row(y) + 3 * x;
          p[0] = static_cast<std::uint8_t>(g), p[1] = static_cast<std::uint8_t>(x ^ y), p[2] = static_cast<std::uint8_t>(y);
        } else {  // a grey deep picture, one channel shrunk
          auto* p = reinterpret_cast<std::uint16_t*>(v->row(y)) + 3 * x;
          p[0] = p[1] = p[2] = static_cast<std::uint16_t>(g << 8);
        }
      }
    return d;
  };
  for (const unsigned bits : {24u, 48u}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    Window w(300, 200);
    kimage::Dib picture = textured(bits);
    const kimage::Dib picture24 = bits == 24 ? picture.clone() : kimage::dib_deep_to_24(&picture);
    w.fill(std::move(picture));
    bool first = true;
    for (Ratio z : {Ratio{2, 3}, Ratio{1, 2}}) {
      SCOPED_TRACE(std::to_string(z.num) + "/" + std::to_string(z.den));
      kimage::Dib scaled = kimage::Dib::create(kW * z.num / z.den, kH * z.num / z.den, 24);
      ASSERT_EQ(trevo_scale(&picture24, &scaled), 0);
      const QImage expected = kimage::dib_to_qimage(scaled).convertToFormat(QImage::Format_RGB32);
      // With every worker of the pool held up, the view makes the shown part itself once the
      // paint's message comes (a deep picture's first cache makes its 8-bit form on a worker).
      std::atomic<bool> release{false};
      std::atomic<int> held{0};
      QThreadPool* pool = QThreadPool::globalInstance();
      for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([&] {
          ++held;
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
      while (held < pool->maxThreadCount()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      w.view->SetZoom(z.num, z.den);
      w.view->ScrollToDevice(QPoint(500, 300));
      w.paint();
      ui::pump_messages();
      EXPECT_TRUE(w.view->has_scaled_cache() || (bits != 24 && first));
      release = true;
      first = false;
      w.view->WaitForShownCache();
      const QImage shown = w.paint();
      EXPECT_TRUE(w.view->has_scaled_cache());
      w.view->WaitForScaledCache();
      EXPECT_EQ(shown, w.paint());
      // The finished cache is the picture shrunk, where the window first showed it and elsewhere.
      for (QPoint at : {QPoint(500, 300), QPoint(0, 0), QPoint(1000, 700)}) {
        w.view->ScrollToDevice(at);
        const QPoint s = w.view->scroll_position();
        const QImage img = w.paint();
        int differing = 0;
        for (int y = 0; y < img.height(); ++y)
          for (int x = 0; x < img.width(); ++x) differing += img.pixel(x, y) != expected.pixel(x + s.x(), y + s.y());
        EXPECT_EQ(differing, 0) << "at " << s.x() << "," << s.y();
      }
    }
    const QColor workspace = w.view->palette().color(QPalette::Dark);
    w.view->SetZoom(2, 3);
    w.view->ScrollToDevice(QPoint(200, 100));
    w.paint();
    w.view->WaitForShownCache();
    w.view->ScrollToDevice(QPoint(350, 180));
    const QImage scrolled = w.paint();
    int bare = 0;
    for (int y = 0; y < scrolled.height(); ++y)
      for (int x = 0; x < scrolled.width(); ++x) bare += scrolled.pixelColor(x, y) == workspace;
    EXPECT_LT(bare, scrolled.width());  // a chance match here and there, no unpainted band
    w.view->SetZoom(2, 5);
    w.paint();
    w.view->WaitForScaledCache();
    w.paint();
    EXPECT_EQ(w.view->scaled_cache_size(), QSize(kW * 2 / 5, kH * 2 / 5));
  }
}

// A large 24-bit picture's first paint after a step, sampled over the paint's helpers: every window
// pixel shows the picture's pixel under its centre (each pixel's colour names its place), no band
// of rows lost, moved or turned over.
TEST(View, LargePictureFirstPaintShowsThePixelUnderEachWindowPixel) {
  constexpr int kW = 2400, kH = 2000;  // over 4 MP: its cache comes from a worker
  kimage::Dib d = kimage::Dib::create(kW, kH, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < kH; ++y) {
    const int py = kH - 1 - y;  // picture row, from the top
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* q = v->row(y) + 3 * x;
      q[2] = static_cast<std::uint8_t>(x), q[0] = static_cast<std::uint8_t>(py);
      q[1] = static_cast<std::uint8_t>((x >> 8) | ((py >> 8) << 4));
    }
  }
  Window w(400, 300);
  w.fill(std::move(d));
  for (Ratio z : {Ratio{1, 3}, Ratio{2, 3}, Ratio{1, 7}}) {
    SCOPED_TRACE(std::to_string(z.num) + "/" + std::to_string(z.den));
    w.view->SetZoom(z.num, z.den);
    const RECT r = w.view->GetImageRect();
    w.view->ScrollToDevice(QPoint(std::max(0, static_cast<int>(r.right - r.left - 400) / 2),
                                  std::max(0, static_cast<int>(r.bottom - r.top - 300) / 2)));
    const QImage first = w.paint();
    EXPECT_TRUE(w.view->scaled_cache_pending());
    const QPoint s = w.view->scroll_position();
    const double sx = static_cast<double>(kW) / (r.right - r.left), sy = static_cast<double>(kH) / (r.bottom - r.top);
    int wrong = 0, compared = 0;
    for (int cy = 0; cy < 300; ++cy)
      for (int cx = 0; cx < 400; ++cx) {
        const double ix = (cx + s.x() - r.left + 0.5) * sx, iy = (cy + s.y() - r.top + 0.5) * sy;
        if (ix < 0 || iy < 0 || ix >= kW || iy >= kH) continue;  // the workspace
        const QRgb c = first.pixel(cx, cy);
        const int x = qRed(c) | ((qGreen(c) & 15) << 8), y = qBlue(c) | ((qGreen(c) >> 4) << 8);
        ++compared;
        wrong += std::abs(x - ix) > 1 || std::abs(y - iy) > 1;
      }
    EXPECT_GT(compared, 300 * 30);
    EXPECT_EQ(wrong, 0) << "of " << compared;
    w.view->WaitForScaledCache();
  }
}

// The paint's rows over its helpers: every row as made, at any count of rows; a helper held up in
// a band (a thread waiting for a core) holds up neither the call nor its rows, never writes after
// it, and what it reads is kept until it is done.
TEST(PaintBands, RowsAsMadeAndAHeldHelperHoldsNobodyUp) {
  const auto value = [](int j, int i) { return static_cast<std::uint32_t>(j * 7919 + i + 1); };
  constexpr int kWidth = 128, kStride = kWidth + 1;  // a word of padding after each row stays as it was
  const auto right = [&](const std::vector<std::uint32_t>& out, int rows) {
    int wrong = 0;
    for (int j = 0; j < rows; ++j) {
      for (int i = 0; i < kWidth; ++i) wrong += out[static_cast<std::size_t>(j * kStride + i)] != value(j, i);
      wrong += out[static_cast<std::size_t>(j * kStride + kWidth)] != 0;
    }
    return wrong;
  };
  for (int rows : {1, 33, 1000, 5000}) {  // one band; two, made here; many; taller bands than the most
    std::vector<std::uint32_t> out(static_cast<std::size_t>(rows) * kStride, 0);
    make_rows_in_bands(rows, kWidth, out.data(), kStride * 4,
                       [&](int j, std::uint32_t* o) { for (int i = 0; i < kWidth; ++i) o[i] = value(j, i); }, nullptr);
    EXPECT_EQ(right(out, rows), 0) << rows << " rows";
  }

  // The first helper to make a row waits until it is let go; the painting thread, if it makes a band
  // first, waits for a helper to be held so that one is.
  const std::thread::id painter = std::this_thread::get_id();
  std::atomic<bool> holding{false}, release{false};
  constexpr int kRows = 640;
  std::vector<std::uint32_t> out(static_cast<std::size_t>(kRows) * kStride, 0);
  auto keep = std::make_shared<int>(0);
  const std::weak_ptr<int> kept = keep;
  make_rows_in_bands(
      kRows, kWidth, out.data(), kStride * 4,
      [&](int j, std::uint32_t* o) {
        if (std::this_thread::get_id() != painter) {
          if (!holding.exchange(true))
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
          while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < kWidth; ++i) o[i] = value(j, i);
      },
      keep);
  keep.reset();
  EXPECT_TRUE(holding);
  EXPECT_EQ(right(out, kRows), 0);
  EXPECT_FALSE(kept.expired());  // the held helper still reads
  release = true;
  while (!kept.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(right(out, kRows), 0);  // the helper let go wrote nothing
}

TEST(View, ZoomClampsStepsAndKeepsTheCentre) {
  Window w(200, 200);
  w.fill(two_halves(1000, 1000));
  w.view->SetZoom(1, 1);
  w.view->ScrollToDevice(QPoint(400, 400));
  POINT before{};
  ASSERT_TRUE(w.view->ClientCentreToImage(&before));
  w.view->OnCmdMsg(cmd::kZoomIn, 0);
  EXPECT_EQ(w.view->zoom(), (Ratio{3, 2}));
  POINT after{};
  ASSERT_TRUE(w.view->ClientCentreToImage(&after));
  EXPECT_NEAR(after.x, before.x, 1);
  EXPECT_NEAR(after.y, before.y, 1);
  w.view->SetZoom(1, 40);
  EXPECT_EQ(w.view->zoom(), (Ratio{1, 20}));
  w.view->OnCmdMsg(cmd::kZoomOut, 0);
  EXPECT_EQ(w.view->zoom(), (Ratio{1, 20}));
  w.view->SetZoom(40, 1);
  EXPECT_EQ(w.view->zoom(), (Ratio{16, 1}));
  w.view->OnCmdMsg(cmd::kZoomIn, 0);
  EXPECT_EQ(w.view->zoom(), (Ratio{16, 1}));
}

TEST(View, KeysZoomAndFit) {
  Window w(200, 100);
  w.fill(two_halves(400, 400));
  w.view->SetZoom(1, 1);
  EXPECT_FALSE(w.view->OnKeyDown(Qt::Key_0, Qt::NoModifier));  // 0 alone does nothing
  EXPECT_EQ(w.view->zoom(), (Ratio{1, 1}));
  // The keypad's * and / fit and show 1:1 only with Ctrl held.
  EXPECT_FALSE(w.view->OnKeyDown(Qt::Key_Asterisk, Qt::KeypadModifier));
  EXPECT_EQ(w.view->zoom(), (Ratio{1, 1}));
  EXPECT_TRUE(w.view->OnKeyDown(Qt::Key_Asterisk, Qt::KeypadModifier | Qt::ControlModifier));
  EXPECT_EQ(w.view->zoom(), (Ratio{25, 100}));
  EXPECT_FALSE(w.view->OnKeyDown(Qt::Key_Slash, Qt::KeypadModifier));
  EXPECT_EQ(w.view->zoom(), (Ratio{25, 100}));
  EXPECT_TRUE(w.view->OnKeyDown(Qt::Key_Slash, Qt::KeypadModifier | Qt::ControlModifier));
  EXPECT_EQ(w.view->zoom(), (Ratio{100, 100}));
  w.view->SetZoom(1, 1);
  EXPECT_TRUE(w.view->OnKeyDown(Qt::Key_Asterisk, Qt::KeypadModifier | Qt::ControlModifier));
  EXPECT_EQ(w.view->zoom(), (Ratio{25, 100}));
  w.view->SetZoom(1, 1);
  EXPECT_TRUE(w.view->OnKeyDown(Qt::Key_0, Qt::ControlModifier));
  EXPECT_EQ(w.view->zoom(), (Ratio{25, 100}));
  EXPECT_TRUE(w.view->OnKeyDown(Qt::Key_1, Qt::ControlModifier));
  EXPECT_EQ(w.view->zoom(), (Ratio{100, 100}));
  EXPECT_TRUE(w.view->OnKeyDown(Qt::Key_2, Qt::ControlModifier));
  EXPECT_EQ(w.view->zoom(), (Ratio{50, 100}));
}

// A new user's wheel zooms only with Ctrl; with the preference off it always zooms.
TEST(View, WheelZoomsAsThePreferenceSays) {
  Window w(200, 100);
  w.fill(two_halves(400, 400));
  auto wheel = [&](Qt::KeyboardModifiers mods) {
    const QPointF at(100, 50);
    QWheelEvent e(at, w.view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.view->viewport(), &e);
  };
  const bool saved = kapp::startup_settings().first.CtrlZoom;
  ASSERT_TRUE(kapp::FirstSettings{}.CtrlZoom);
  kapp::startup_settings().first.CtrlZoom = true;
  w.view->SetZoom(1, 1);
  wheel(Qt::NoModifier);  // scrolls instead
  EXPECT_EQ(w.view->zoom(), (Ratio{1, 1}));
  wheel(Qt::ControlModifier);
  EXPECT_EQ(w.view->zoom(), (Ratio{3, 2}));
  kapp::startup_settings().first.CtrlZoom = false;  // the preference, changed while the view is open
  wheel(Qt::NoModifier);
  EXPECT_EQ(w.view->zoom(), (Ratio{2, 1}));
  kapp::startup_settings().first.CtrlZoom = saved;
}

TEST(View, SelectionByTheMouse) {
  Window w(300, 200);
  w.fill(two_halves(100, 100));  // image rect (100, 50)-(200, 150)
  w.view->OnCmdMsg(cmd::kImageSelect, 0);
  ASSERT_EQ(w.view->mouse_mode(), kModeImageSelect);
  // A click without a drag keeps what there was (nothing).
  w.view->OnLButtonDown(kMkLButton, QPoint(120, 70));
  w.view->OnLButtonUp(0, QPoint(120, 70));
  EXPECT_FALSE(w.view->state() & kStateSelection);
  // A drag selects in image pixels, clipped to the image.
  w.view->OnLButtonDown(kMkLButton, QPoint(110, 60));
  w.view->OnMouseMove(kMkLButton, QPoint(250, 120));
  w.view->OnLButtonUp(0, QPoint(250, 120));
  ASSERT_TRUE(w.view->state() & kStateSelection);
  EXPECT_EQ(w.view->selection(), (FRect{10, 10, 100, 70}));
  // Dragging the bottom-right handle resizes it.
  w.view->OnLButtonDown(kMkLButton, QPoint(200, 120));
  w.view->OnMouseMove(kMkLButton, QPoint(180, 110));
  w.view->OnLButtonUp(0, QPoint(180, 110));
  EXPECT_EQ(w.view->selection(), (FRect{10, 10, 80, 60}));
  // Select All in Image Select takes the whole image; Select None clears it.
  w.view->OnCmdMsg(cmd::kSelectAll, 0);
  EXPECT_EQ(w.view->selection(), (FRect{0, 0, 100, 100}));
  w.view->OnCmdMsg(cmd::kSelectNone, 0);
  EXPECT_FALSE(w.view->state() & kStateSelection);
}

TEST(View, CommandStatesFollowTheContent) {
  Window w(300, 200);
  // Without an image every view command is off.
  for (std::uint32_t id : {cmd::kTrack, cmd::kImageSelect, cmd::kBestFit, cmd::kSelectAll, cmd::kActualSize, 30852u})
    EXPECT_FALSE(w.state(id).enabled) << id;
  w.fill(two_halves(100, 100));
  w.view->SetZoom(1, 1);
  EXPECT_FALSE(w.state(cmd::kActualSize).enabled);  // already at 1:1
  w.view->SetZoom(1, 2);
  EXPECT_TRUE(w.state(cmd::kActualSize).enabled);
  EXPECT_TRUE(w.state(cmd::kBestFit).enabled);
  EXPECT_FALSE(w.state(cmd::kObjectSelect).enabled);          // no layer yet
  EXPECT_TRUE(w.state(30852).enabled);                        // a draw mode: the first press makes a layer
  EXPECT_FALSE(w.state(cmd::kMergeToImage).enabled);          // no object to burn in
  EXPECT_TRUE(w.state(cmd::kCopyFullPath).enabled);           // the untitled number is its path
  EXPECT_FALSE(w.state(cmd::kOpenContainingFolder).enabled);  // untitled
  w.view->OnCmdMsg(30851, 0);                                 // Angle, 3 points
  EXPECT_TRUE(w.state(30851).checked);
  EXPECT_TRUE(w.state(30849).checked);  // its group button
  w.view->OnCmdMsg(cmd::kTrack, 0);
  EXPECT_TRUE(w.state(cmd::kTrack).checked);
  EXPECT_FALSE(w.state(30851).checked);
  EXPECT_FALSE(w.state(30849).checked);  // one tool pressed at a time: Track, not the group
}

TEST(View, PipetteReadsEveryDepth) {
  Window w(300, 200);
  w.fill(grey8(10, 10, 77));
  EXPECT_EQ(w.view->PipetteText(3, 3), QStringLiteral("77, 77, 77"));
  w.fill(two_halves(10, 10));
  EXPECT_EQ(w.view->PipetteText(0, 0), QStringLiteral("255, 0, 0"));
  EXPECT_EQ(w.view->PipetteText(0, 9), QStringLiteral("0, 0, 255"));
  EXPECT_EQ(w.view->PipetteText(10, 0), QString());
  w.fill(deep(10, 10));
  EXPECT_EQ(w.view->PipetteText(1, 1), QStringLiteral("3000, 2000, 1000"));
}

TEST(View, ClosingAModifiedImageAsks) {
  struct Case {
    int answer;
    int policy;
    bool closes;
    int saves;
  } cases[] = {
      {ui::IDCANCEL_ANSWER, kPolicyAsk, false, 0},
      {ui::IDNO, kPolicyAsk, true, 0},
      {ui::IDYES, kPolicyAsk, true, 1},
      {0, kPolicyYesToAll, true, 1},
      {0, kPolicyNo, true, 0},
  };
  for (const Case& c : cases) {
    Window w(300, 200);
    w.fill(two_halves(10, 10));
    EXPECT_TRUE(w.view->QuerySaveOnClose());  // unmodified: no question
    w.view->set_state_bits(kStateImageModified);
    EXPECT_TRUE(w.frame->windowTitle().endsWith(QLatin1Char('*')));
    int asked = 0, saved = 0;
    QString text;
    auto old = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
      ++asked;
      text = r.text;
      return c.answer;
    });
    view_services().save = [&](CVantorView*) { return ++saved, true; };
    kapp::shell_state().prompt_answer = c.policy;
    EXPECT_EQ(w.view->QuerySaveOnClose(), c.closes) << c.answer << " " << c.policy;
    EXPECT_EQ(saved, c.saves);
    EXPECT_EQ(asked, c.policy == kPolicyAsk ? 1 : 0);
    if (asked) {
      EXPECT_EQ(text, QString::fromUtf16(tavrin_string(u"ids_saveimage")));
    }
    kapp::shell_state().prompt_answer = 0;
    view_services().save = nullptr;
    ui::set_message_box_sink(old);
  }
}

TEST(View, ImageViewListKeepsCreationOrder) {
  const std::size_t before = CVantorView::image_views().size();
  {
    Window a(100, 100), b(100, 100, kKindSer);
    ASSERT_EQ(CVantorView::image_views().size(), before + 2);
    EXPECT_EQ(CVantorView::image_views()[before], a.view);
    EXPECT_EQ(CVantorView::image_views()[before + 1], b.view);
    EXPECT_TRUE(b.frame->position_slider() != nullptr);
    EXPECT_TRUE(b.frame->playback_toolbar() == nullptr);
  }
  EXPECT_EQ(CVantorView::image_views().size(), before);
}

// Files open side by side and their images arrive in any order: one that arrives behind the front
// window keeps its history, and the pane keeps showing the front window's.
TEST(View, ImageArrivingBehindTheFrontWindowLeavesTheHistoryPaneOnTheFront) {
  QMdiArea area;
  area.resize(800, 600);
  area.show();
  auto* front = new CVantorFrame(kKindStill);
  auto* behind = new CVantorFrame(kKindStill);
  QMdiSubWindow* behind_sub = area.addSubWindow(behind);
  QMdiSubWindow* front_sub = area.addSubWindow(front);
  behind_sub->show();
  front_sub->show();
  area.setActiveSubWindow(front_sub);
  QApplication::processEvents();
  ASSERT_EQ(area.currentSubWindow(), front_sub);
  CVantorView::FillOptions o;
  o.fit = false;
  front->view()->FillWithImage(grey8(8, 8, 1), o);
  behind->view()->FillWithImage(grey8(8, 8, 2), o);
  EXPECT_EQ(UndoHistoryCurrentView(), static_cast<void*>(front->view()));
  ASSERT_NE(UndoHistoryFind(behind->view()), nullptr);
  EXPECT_EQ(UndoHistoryFind(behind->view())->entries.size(), 1u);
}

TEST(View, MergeToImageBurnsNothingWithoutObjects) {
  Window w(300, 200);
  w.fill(grey8(16, 8, 9));
  double res = -1;
  int origin = -1;
  kimage::Dib merged = w.view->RenderWithOverlays(&res, &origin);
  ASSERT_FALSE(merged.empty());
  EXPECT_EQ(merged.bit_count(), 24u);  // a plain 24-bit copy
  EXPECT_EQ(merged.width(), 16);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(origin, 0);
}

}  // namespace
}  // namespace kviews

namespace kviews {
namespace {

TEST(View, TitleOfAPathOrAnAddress) {
  struct Case {
    const char* path;
    bool url;
    const char* title;
  };
  for (const Case& c : {Case{"/data/shots/a.png", false, "a.png"}, Case{"C:\\shots\\b.tif", false, "b.tif"},
                        Case{"https://h/img/my%20photo.png?size=2&x=/y", true, "my photo.png"},
                        Case{"https://h/img/what%3F.png?v=1", true, "what?.png"},
                        Case{"https://h/img/what%3F.png", true, "what?.png"}, Case{"0001", false, "0001"}})
    EXPECT_EQ(title_of_path(QString::fromUtf8(c.path), c.url), QString::fromUtf8(c.title)) << c.path;
}

}  // namespace
}  // namespace kviews

// The accelerated view on a real X server: what the screen shows matches the painter path within a
// bound, the picture is uploaded once per change, and beyond the texture limit only the part around
// the window is uploaded, again only when it moves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QThread>
#include <cmath>

#include "image/dib.h"
#include "tests/support/qt_app.h"
#include "tests/views/test_settings.h"
#include "views/gl_view.h"
#include "views/grids.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kviews {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

constexpr int kClientW = 640, kClientH = 480;

// Smooth colour ramps with a few sharp edges, so filtering shows but stays small.
kimage::Dib pattern(int w, int h) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = v->row(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const bool block = ((x / 64) + (y / 64)) % 2 == 0;
      row[3 * x] = static_cast<std::uint8_t>(x * 255 / w);
      row[3 * x + 1] = static_cast<std::uint8_t>(y * 255 / h);
      row[3 * x + 2] = block ? 200 : 40;
    }
  }
  return d;
}

struct Window {
  std::unique_ptr<CVantorFrame> frame;
  CVantorView* view = nullptr;
  Window(bool gl, kimage::Dib d) {
    frame = std::make_unique<CVantorFrame>(kKindStill);
    view = frame->view();
    view->UseAcceleratedPath(gl);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame->resize(kClientW + 20, kClientH + 20);
    frame->show();
    settle();
    CVantorView::FillOptions o;
    o.fit = false;
    view->FillWithImage(std::move(d), o);
  }
  void settle() {
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      QThread::msleep(10);
    }
  }
  void show() {
    view->viewport()->repaint();
    settle();
  }
  // What the X server has in the view's client area.
  QImage screenshot() {
    const QPoint at = view->viewport()->mapTo(frame.get(), QPoint(0, 0));
    return frame->screen()
        ->grabWindow(frame->winId(), at.x(), at.y(), view->viewport()->width(), view->viewport()->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
};

struct Difference {
  double mean = 0;  // per channel, 0..255
  double far = 0;   // share of pixels with a channel more than 48 apart
};
Difference compare(const QImage& a, const QImage& b) {
  Difference d;
  if (a.size() != b.size() || a.isNull()) return {255, 1};
  double sum = 0;
  long far = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int dr = std::abs(qRed(p) - qRed(q)), dg = std::abs(qGreen(p) - qGreen(q)),
                db = std::abs(qBlue(p) - qBlue(q));
      sum += dr + dg + db;
      far += std::max({dr, dg, db}) > 48;
    }
  const double n = static_cast<double>(a.width()) * a.height();
  d.mean = sum / (3 * n);
  d.far = far / n;
  return d;
}

class GlView : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_test_settings();
    if (!opengl_available()) GTEST_SKIP() << "no OpenGL context on this display";
  }
  void TearDown() override { GlPicture::set_limit_override(0); }
};

TEST_F(GlView, ScreenMatchesThePainterPathAtFitAndFourHundredPercent) {
  struct Case {
    int zoom;  // 0 fit
    int grid;
  } cases[] = {{0, kGridNone}, {400, kGridAuto}};
  for (const Case& c : cases) {
    Window painter(false, pattern(1200, 900)), gl(true, pattern(1200, 900));
    ASSERT_EQ(gl.view->gl_picture() != nullptr, true);
    ASSERT_EQ(painter.view->gl_picture(), nullptr);
    for (Window* w : {&painter, &gl}) {
      SetGridMode(*w->view, c.grid);
      if (c.zoom == 0) w->view->ZoomFit(-3);
      else w->view->SetZoom(c.zoom, 100), w->view->ScrollToDevice(QPoint(1500, 1300));
      w->show();
      w->view->WaitForScaledCache();
      w->show();
    }
    const QImage a = painter.screenshot(), b = gl.screenshot();
    ASSERT_FALSE(b.isNull());
    // The screen shows the picture (not one colour): its ramps differ from corner to corner.
    EXPECT_NE(b.pixel(b.width() / 4, b.height() / 4), b.pixel(b.width() * 3 / 4, b.height() * 3 / 4));
    EXPECT_EQ(gl.view->gl_picture()->upload_state(), kGlWhole);
    const Difference d = compare(a, b);
    EXPECT_LT(d.mean, 3.0) << "zoom " << c.zoom;
    EXPECT_LT(d.far, 0.02) << "zoom " << c.zoom;
    if (HasFailure()) {
      a.save(QStringLiteral(K_BINARY_DIR "/test-config/views_gl_painter_%1.png").arg(c.zoom));
      b.save(QStringLiteral(K_BINARY_DIR "/test-config/views_gl_gl_%1.png").arg(c.zoom));
    }
    SetGridMode(*painter.view, kGridNone);
  }
}

TEST_F(GlView, UploadsOncePerChange) {
  Window w(true, pattern(800, 600));
  w.view->SetZoom(100, 100);
  w.show();
  GlPicture* g = w.view->gl_picture();
  ASSERT_TRUE(g);
  const auto after_first = g->uploads();
  EXPECT_GE(after_first, 1u);
  w.show();
  w.view->ScrollBy(-50, -40);
  w.show();
  EXPECT_EQ(g->uploads(), after_first);  // the whole picture is there: scrolling uploads nothing
  w.view->OnImageEdited(false);
  w.show();
  EXPECT_EQ(g->uploads(), after_first + 1);
}

TEST_F(GlView, BeyondTheLimitOnlyThePartAroundTheWindowIsUploaded) {
  GlPicture::set_limit_override(1024);
  Window w(true, pattern(3000, 2000));
  w.view->SetZoom(100, 100);
  w.view->ScrollToDevice(QPoint(1000, 600));
  w.show();
  GlPicture* g = w.view->gl_picture();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->upload_state(), kGlPart);
  // The client plus a quarter of it on each side.
  const QRect part = g->uploaded_part();
  EXPECT_NEAR(part.left(), 1000 - kClientW / 4, 2);
  EXPECT_NEAR(part.top(), 600 - kClientH / 4, 2);
  EXPECT_NEAR(part.width(), kClientW * 3 / 2, 2);
  EXPECT_NEAR(part.height(), kClientH * 3 / 2, 2);
  const auto uploads = g->uploads();
  w.show();
  EXPECT_EQ(g->uploads(), uploads);  // a repaint without scrolling uploads nothing
  w.view->ScrollBy(-100, 0);
  w.show();
  EXPECT_EQ(g->uploads(), uploads + 1);
  EXPECT_NEAR(g->uploaded_part().left(), 1100 - kClientW / 4, 2);
  // And what shows is still the picture where the window looks.
  Window painter(false, pattern(3000, 2000));
  painter.view->SetZoom(100, 100);
  painter.view->ScrollToDevice(QPoint(1100, 600));
  painter.show();
  const Difference d = compare(painter.screenshot(), w.screenshot());
  EXPECT_LT(d.mean, 1.0);
}

}  // namespace
}  // namespace kviews

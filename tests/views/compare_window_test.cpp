// The compare window on the offscreen platform: panes, the common zoom and scroll, fits, keys and
// its closing when fewer than two sources are left.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <cstring>

#include "image/dib.h"
#include "views/compare_window.h"
#include "views/vantor_frame.h"
#include "views/view_commands.h"

namespace kviews {
namespace {

// The application comes from the environment view_test.cpp registers in this executable.

// An image window of a w x h picture whose pixel x, y has red x and green y (mod 256), so a paint
// tells which image pixel it shows.
std::unique_ptr<CVantorFrame> source(int w, int h) {
  auto f = std::make_unique<CVantorFrame>(kKindStill);
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = v->row(h - 1 - y) + 3 * x;
      px[0] = 0, px[1] = static_cast<std::uint8_t>(y), px[2] = static_cast<std::uint8_t>(x);
    }
  CVantorView::FillOptions o;
  o.fit = false;
  f->view()->FillWithImage(std::move(d), o);
  return f;
}

struct Compare {
  std::vector<std::unique_ptr<CVantorFrame>> sources;
  std::unique_ptr<CCompareFrame> frame;
  CCompareView* view = nullptr;
  Compare(int n, int w, int h, int cw, int ch) {
    std::vector<CVantorView*> views;
    for (int i = 0; i < n; ++i) sources.push_back(source(w, h)), views.push_back(sources.back()->view());
    frame = std::make_unique<CCompareFrame>(views);
    view = frame->view();
    frame->resize(cw, ch);
    frame->show();
    QApplication::processEvents();
  }
  QImage paint() {
    QImage out(view->size(), QImage::Format_RGB32);
    view->render(&out);
    return out;
  }
};

TEST(Compare, PanesOfTwoAndFour) {
  Compare two(2, 100, 80, 404, 300);  // splitter 4: panes 200 wide
  EXPECT_EQ(two.view->PaneRect(0), QRect(0, 0, 200, 300));
  EXPECT_EQ(two.view->PaneRect(1), QRect(204, 0, 200, 300));
  EXPECT_EQ(two.view->ImageRectIn(two.view->PaneRect(1)), QRect(254, 110, 100, 80));  // centred at 1/1
  Compare four(4, 100, 80, 404, 304);
  EXPECT_EQ(four.view->PaneRect(3), QRect(204, 154, 200, 150));
  EXPECT_EQ(four.view->PaneRect(2), QRect(0, 154, 200, 150));
}

TEST(Compare, CommonZoomAndScrollShowTheSamePixelsInEveryPane) {
  Compare c(4, 200, 200, 404, 304);  // panes 200 x 150
  c.view->SetZoom(2, 1);
  c.view->ScrollBy(-60, -40);  // the picture follows the pointer: up and left
  EXPECT_EQ(c.view->scroll(), QPoint(60, 40));
  const QImage img = c.paint();
  for (int k = 0; k < 4; ++k) {
    const QRect ir = c.view->ImageRectIn(c.view->PaneRect(k));
    // Screen pixel (10, 20) of the image rectangle is zoomed pixel (70, 60), image pixel (35, 30).
    const QRgb px = img.pixel(ir.left() + 10, ir.top() + 20);
    EXPECT_EQ(qRed(px), 35) << k;
    EXPECT_EQ(qGreen(px), 30) << k;
  }
  // The scroll is held inside the zoomed picture, and a zoom change clamps it.
  c.view->ScrollBy(-100000, -100000);
  EXPECT_EQ(c.view->scroll(), QPoint(400 - 200, 400 - 150));
  c.view->SetZoom(1, 1);
  EXPECT_EQ(c.view->scroll(), QPoint(0, 50));
  c.view->ScrollBy(5000, 5000);
  EXPECT_EQ(c.view->scroll(), QPoint(0, 0));
}

TEST(Compare, FitsKeysAndCommands) {
  Compare c(2, 1000, 500, 404, 300);
  c.view->ZoomToFit(-3);  // 200 / 1000 against 300 / 500
  EXPECT_EQ(c.view->zoom(), (Ratio{20, 100}));
  c.view->ZoomToFit(-2);
  EXPECT_EQ(c.view->zoom(), (Ratio{60, 100}));
  Compare small(2, 50, 50, 404, 300);
  small.view->ZoomToFit(-4);  // a fit above 100 % keeps the zoom
  EXPECT_EQ(small.view->zoom(), (Ratio{1, 1}));
  struct Key {
    int key;
    Ratio zoom;
  };
  for (const Key k :
       {Key{Qt::Key_2, {50, 100}}, Key{Qt::Key_5, {20, 100}}, Key{Qt::Key_1, {100, 100}}, Key{Qt::Key_0, {20, 100}}}) {
    EXPECT_TRUE(c.view->OnKeyDown(k.key, {}));
    EXPECT_EQ(c.view->zoom(), k.zoom) << k.key;
  }
  EXPECT_TRUE(c.view->OnKeyDown(Qt::Key_Plus, {}));
  EXPECT_TRUE(c.view->zoom().num * 100 > 20 * c.view->zoom().den);
  ui::CommandState s;
  s.id = cmd::kActualSize;
  c.view->OnUpdateCmd(s);
  EXPECT_TRUE(s.enabled);
  ASSERT_TRUE(c.view->OnCmdMsg(cmd::kActualSize, 0));
  EXPECT_EQ(c.view->zoom(), (Ratio{100, 100}));
  c.view->OnUpdateCmd(s);
  EXPECT_FALSE(s.enabled);
  // At 100 % the 1000-pixel picture is wider than a pane: Home and End go to its ends.
  c.view->OnKeyDown(Qt::Key_End, {});
  EXPECT_EQ(c.view->scroll().x(), 1000 - 200);
  c.view->OnKeyDown(Qt::Key_Home, {});
  EXPECT_EQ(c.view->scroll().x(), 0);
  EXPECT_TRUE(c.view->CanPan());
}

TEST(Compare, ClosesWhenFewerThanTwoSourcesAreLeft) {
  Compare c(4, 60, 40, 404, 304);
  QPointer<CCompareFrame> f = c.frame.release();  // the window closes itself
  f->setAttribute(Qt::WA_DeleteOnClose);
  c.sources[0].reset();
  c.sources[1].reset();
  QApplication::processEvents();
  ASSERT_FALSE(f.isNull());
  EXPECT_EQ(f->view()->live_panes(), 2);
  c.sources[2].reset();
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(f.isNull());
}

}  // namespace
}  // namespace kviews

#include <gtest/gtest.h>

#include "views/geometry.h"
#include "views/vantor_view.h"
#include "views/view_ids.h"

namespace kviews {
namespace {

TEST(ViewGeometry, ImageRectIsCentredInALargerClient) {
  EXPECT_EQ(centred_image_rect(300, 200, displayed_size(100, 100, 1, 1)), (RECT{100, 50, 200, 150}));
  // Larger than the client: the image starts at the origin on that axis.
  EXPECT_EQ(centred_image_rect(300, 200, displayed_size(100, 400, 1, 1)), (RECT{100, 0, 200, 400}));
  EXPECT_EQ(displayed_size(1001, 7, 1, 2), (SIZE{501, 4}));  // MulDiv rounds half away from zero
  // A one-pixel side keeps one screen pixel at any zoom out, so a 1 x 5000 line stays visible.
  EXPECT_EQ(displayed_size(1, 5000, 1, 10), (SIZE{1, 500}));
  EXPECT_EQ(displayed_size(1, 1, 1, 20), (SIZE{1, 1}));
  EXPECT_EQ(centred_image_rect(300, 200, displayed_size(1, 5000, 1, 10)), (RECT{149, 0, 150, 500}));
}

TEST(ViewGeometry, HandlesOfARectangle) {
  const RECT image{0, 0, 1000, 1000};
  const RECT sel{100, 100, 300, 200};
  struct Case {
    POINT p;
    int handle;
  } cases[] = {
      {{297, 100}, kHandleTopRight},  // 3 pixels from the top-right corner
      {{200, 100}, kHandleTop},        {{200, 150}, kHandleInside},      {{100, 100}, kHandleTopLeft},
      {{300, 150}, kHandleRight},      {{300, 200}, kHandleBottomRight}, {{200, 200}, kHandleBottom},
      {{100, 200}, kHandleBottomLeft}, {{100, 150}, kHandleLeft},        {{50, 50}, kHandleNone},
      {{103, 150}, kHandleLeft},       {{106, 150}, kHandleInside},
  };
  for (const Case& c : cases) EXPECT_EQ(hit_test_rect(c.p, sel, image, 5, false), c.handle) << c.p.x << "," << c.p.y;
  // A rectangle as large as the image cannot be moved, only resized.
  EXPECT_EQ(hit_test_rect({500, 500}, image, image, 5, false), kHandleNone);
  EXPECT_EQ(hit_test_rect({0, 0}, image, image, 5, false), kHandleTopLeft);
  // A live area as large as the image is not moved either.
  EXPECT_EQ(hit_test_rect({200, 150}, sel, image, 5, true), kHandleNone);
}

TEST(ViewGeometry, ResizeCrossingAnEdgeMirrorsTheHandle) {
  struct Case {
    int handle;
    float dx, dy;
    int after;
  } cases[] = {
      {kHandleTopLeft, 300, 0, kHandleTopRight},
      {kHandleTopLeft, 0, 200, kHandleBottomLeft},
      {kHandleTopLeft, 300, 200, kHandleBottomRight},
      {kHandleTopRight, -300, 0, kHandleTopLeft},
      {kHandleBottomRight, -300, -200, kHandleTopLeft},
      {kHandleBottomLeft, 300, -200, kHandleTopRight},
      {kHandleTop, 0, 200, kHandleBottom},
      {kHandleRight, -300, 0, kHandleLeft},
      {kHandleTopLeft, 10, 10, kHandleTopLeft},
  };
  for (const Case& c : cases) {
    FRect r{100, 100, 300, 200};
    int h = c.handle;
    ASSERT_TRUE(resize_rect(c.dx, c.dy, h, r, 1000, 1000));
    EXPECT_EQ(h, c.after) << c.handle << " by " << c.dx << "," << c.dy;
    EXPECT_LE(r.left, r.right);
    EXPECT_LE(r.top, r.bottom);
  }
  // Handle 1 dragged past the right edge: the edges are swapped and the drag goes on as handle 3.
  FRect r{100, 100, 300, 200};
  int h = kHandleTopLeft;
  resize_rect(250, 0, h, r, 1000, 1000);
  EXPECT_EQ(r, (FRect{300, 100, 350, 200}));
  resize_rect(10, 0, h, r, 1000, 1000);
  EXPECT_EQ(r, (FRect{300, 100, 360, 200}));
  // Edges stay inside the image; an empty image refuses.
  resize_rect(5000, 5000, h, r, 1000, 1000);
  EXPECT_EQ(r.right, 1000);
  EXPECT_FALSE(resize_rect(1, 1, h, r, 0, 10));
}

TEST(ViewGeometry, ResizeWithAMinimumKeepsThirtyTwoRowsAndTheWidth) {
  FRect r{100, 100, 300, 200};
  ASSERT_TRUE(resize_rect_min(0, 90, kHandleTop, r, 32, 1000, 1000));
  EXPECT_EQ(r.bottom - r.top, 32);  // dragged to a height of 10
  EXPECT_EQ(r.bottom, 200);
  FRect q{100, 100, 300, 200};
  resize_rect_min(-190, 0, kHandleRight, q, 48, 1000, 1000);
  EXPECT_EQ(q, (FRect{100, 100, 148, 200}));
  EXPECT_FALSE(resize_rect_min(1, 1, kHandleTop, q, 32, 10, 0));
}

TEST(ViewGeometry, MoveStaysInsideTheImage) {
  FRect r{10, 10, 110, 60};
  EXPECT_TRUE(move_rect(-50, 0, r, 200, 100));
  EXPECT_EQ(r, (FRect{0, 10, 100, 60}));
  EXPECT_FALSE(move_rect(-5, 0, r, 200, 100));  // already at the left edge
  EXPECT_TRUE(move_rect(500, 500, r, 200, 100));
  EXPECT_EQ(r, (FRect{100, 50, 200, 100}));
  EXPECT_FALSE(move_rect(1, 1, r, 0, 0));
}

TEST(ViewZoom, StepsClampAndFits) {
  EXPECT_EQ(clamp_zoom({1, 40}), (Ratio{1, 20}));
  EXPECT_EQ(clamp_zoom({40, 1}), (Ratio{16, 1}));
  EXPECT_EQ(clamp_zoom({3, 7}), (Ratio{3, 7}));
  EXPECT_EQ(zoom_step_in({5, 16}), (Ratio{1, 3}));  // between 3/10 and 1/3
  EXPECT_EQ(zoom_step_out({5, 16}), (Ratio{3, 10}));
  EXPECT_EQ(zoom_step_in({1, 1}), (Ratio{3, 2}));
  EXPECT_EQ(zoom_step_out({1, 1}), (Ratio{9, 10}));
  EXPECT_EQ(zoom_step_in({2, 4}), (Ratio{6, 10}));  // compared by value, not by numbers
  EXPECT_FALSE(zoom_step_in({16, 1}));
  EXPECT_FALSE(zoom_step_out({1, 20}));
  EXPECT_EQ(zoom_steps().size(), 30u);
  EXPECT_EQ(live_zoom_step_in(100), 150);
  EXPECT_EQ(live_zoom_step_out(10), std::nullopt);
  // A 1000 x 4000 image fitted to the width of 800 x 600: the bar it will need comes off.
  EXPECT_EQ(fit_width_percent(1000, 4000, 800, 600, 17), 78);
  EXPECT_EQ(fit_width_percent(1000, 100, 800, 600, 17), 80);
  EXPECT_EQ(fit_height_percent(4000, 1000, 800, 600, 17), 58);
  EXPECT_EQ(fit_window_percent(1000, 4000, 800, 600), 15);
}

TEST(FrameLayout, ChildWindowsOfEachKind) {
  // A still image: rulers and view only.
  FrameLayoutInput in{400, 300, 20, 20, false, false, {}, false};
  FrameLayout l = layout_frame(in);
  EXPECT_EQ(l.horizontal_ruler, (RECT{0, 0, 400, 20}));
  EXPECT_EQ(l.vertical_ruler, (RECT{0, 20, 20, 300}));
  EXPECT_EQ(l.view, (RECT{20, 20, 400, 300}));
  EXPECT_FALSE(l.slider);
  // A SER window: the slider along the bottom.
  in.has_slider = true;
  l = layout_frame(in);
  EXPECT_EQ(*l.slider, (RECT{20, 280, 400, 300}));
  EXPECT_EQ(l.view, (RECT{20, 20, 400, 280}));
  EXPECT_EQ(l.vertical_ruler, (RECT{0, 20, 20, 320}));
  // Playback: a toolbar taller than the slider centres the slider beside it, the text spans it.
  in.has_toolbar = true;
  in.has_position_text = true;
  in.toolbar = SIZE{120, 31};
  l = layout_frame(in);
  EXPECT_EQ(*l.toolbar, (RECT{20, 269, 140, 300}));
  EXPECT_EQ(*l.position_text, (RECT{140, 269, 400, 300}));
  EXPECT_EQ(*l.slider, (RECT{140, 274, 400, 294}));
  EXPECT_EQ(l.view, (RECT{20, 20, 400, 269}));
  // A frame shorter than the toolbar moves neither and gives the view the full height.
  in.height = 25;
  l = layout_frame(in);
  EXPECT_FALSE(l.toolbar);
  EXPECT_FALSE(l.slider);
  EXPECT_EQ(l.view, (RECT{20, 20, 400, 25}));
}

TEST(ViewMetrics, MemoryBudgetFollowsTheMachine) {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  EXPECT_EQ(memory_budget_for(24 * GiB), 4 * GiB);
  EXPECT_EQ(memory_budget_for(8 * GiB), 2 * GiB);
  EXPECT_EQ(memory_budget_for(3 * GiB), GiB);
  EXPECT_EQ(memory_budget_for(GiB), GiB / 2);
}

}  // namespace
}  // namespace kviews

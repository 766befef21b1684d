#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

#include "composition/edf/edf_work.h"
#include "edf_test_util.h"

using namespace edftest;
using namespace kedf;

namespace {

void* ignore(std::uintptr_t, std::uint32_t, std::int32_t, std::uintptr_t, std::int32_t) { return nullptr; }

// A smooth, non-periodic colour pattern sampled at any point.
double pattern(double u, double v, int c) {
  double s =
      128 + 35 * std::sin(0.093 * u + 0.8 * std::sin(0.031 * v)) + 30 * std::cos(0.071 * v - 0.6 * std::sin(0.027 * u));
  s += 25 * std::sin(0.23 * u + 0.19 * v + c) * std::cos(0.05 * (u - v));
  for (int k = 0; k < 6; ++k) {
    const double cx = 40 + 37 * k, cy = 60 + 29 * ((k * 5) % 7);
    s += 30 * std::exp(-((u - cx) * (u - cx) + (v - cy) * (v - cy)) / (60.0 + 20 * k)) * (k % 2 ? 1 : -1);
  }
  return std::clamp(s + 7 * c, 0.0, 255.0);
}

// The pattern seen through a camera that moved by (dx, dy), zoomed by scale and turned by angle
// (degrees) about the image centre: image(p) = pattern(R^-1 (p - c - d) / scale + c).
Image view(int w, int h, double dx, double dy, double scale, double degrees) {
  Image img(static_cast<std::size_t>(stride(w)) * h);
  const double a = degrees * std::numbers::pi / 180, cs = std::cos(a), sn = std::sin(a);
  const double cx = w / 2.0, cy = h / 2.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double px = x - cx - dx, py = y - cy - dy;
      const double u = (cs * px + sn * py) / scale + cx, v = (-sn * px + cs * py) / scale + cy;
      for (int c = 0; c < 3; ++c)
        img[static_cast<std::size_t>(stride(w) * y + 3 * x + c)] = static_cast<unsigned char>(pattern(u, v, c) + 0.5);
    }
  return img;
}

struct Aligned {
  std::atomic<std::int32_t> running{1};
  EdfWork work{false, &running, ignore, 0};
  bool ok = false;
  Aligned(const std::vector<Image>& stack, int w, int h, unsigned kind, int max_angle) {
    auto p = pointers(stack);
    ok = work.LoadFrames(p.data(), p.size(), w, h) && work.Align(kind, max_angle);
  }
  // Mean absolute difference of frames a and b over the image, away from the edges.
  double difference(int a, int b, int margin) {
    const std::int32_t* pa = work.Acquire(a);
    const std::int32_t* pb = work.Acquire(b);
    double sum = 0;
    long n = 0;
    const int B = work.border();
    for (int y = margin; y < work.height() - margin; ++y)
      for (int x = margin; x < work.width() - margin; ++x) {
        const auto va = static_cast<std::uint32_t>(pa[EdfWork::At(work.pw(), B + x, B + y)]);
        const auto vb = static_cast<std::uint32_t>(pb[EdfWork::At(work.pw(), B + x, B + y)]);
        for (int c = 0; c < 3; ++c)
          sum += std::abs(static_cast<int>(va >> (8 * c) & 255) - static_cast<int>(vb >> (8 * c) & 255));
        n += 3;
      }
    work.Release(a, false);
    work.Release(b, false);
    return sum / n;
  }
};

}  // namespace

TEST(EdfAlign, IdenticalFramesStayAsTheyAre) {
  const int w = 160, h = 120;
  const Image f = view(w, h, 0, 0, 1, 0);
  for (unsigned kind : {1u, 2u}) {
    Aligned a({f, f, f}, w, h, kind, 20);
    ASSERT_TRUE(a.ok);
    for (const auto& fit : a.work.fits()) {
      EXPECT_EQ(fit.x, 0);
      EXPECT_EQ(fit.y, 0);
      EXPECT_DOUBLE_EQ(fit.s, 1.0);
      EXPECT_NEAR(fit.angle * 180 / std::numbers::pi, 0.0, 0.05);
    }
    // Shift and scale leave equal frames untouched; the rotation kind always resamples.
    if (kind == 1) {
      EXPECT_EQ(a.difference(0, 2, 0), 0.0);
    }
  }
}

TEST(EdfAlign, ShiftAndScaleSearchRecoversTheMotionOfEachFrame) {
  const int w = 256, h = 224;
  struct Case {
    double dx, dy, scale;
  } cases[] = {{10, 0, 1}, {-7, 9, 1}, {0, 0, 1.02}, {4, -3, 0.985}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " x" << c.scale);
    Aligned a({view(w, h, c.dx, c.dy, c.scale, 0), view(w, h, 0, 0, 1, 0)}, w, h, 1, 0);
    ASSERT_TRUE(a.ok);
    const auto& fit = a.work.fits()[1];
    // Frame 1 against frame 0: the opposite motion.
    EXPECT_NEAR(fit.x, c.dx, 1.0);
    EXPECT_NEAR(fit.y, c.dy, 1.0);
    EXPECT_NEAR(fit.s, c.scale, 0.002 * c.scale);
    EXPECT_LT(a.difference(0, 1, 24), 5.0);
  }
}

TEST(EdfAlign, RotationSearchRecoversTheAngle) {
  struct Case {
    int w, h;
    double degrees;
    int limit;  // tenths of a degree
  } cases[] = {{256, 256, 2.0, 50}, {256, 256, -1.5, 50}, {256, 256, 0.7, 50},
               // An outer angle wins a round here and the vertex falls on the edge of the half-step; taking it
               // left the search on an angle never scored (-0.72 degrees was found).
               {256, 224, -1.0, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.degrees << " limit " << c.limit);
    Aligned a({view(c.w, c.h, 0, 0, 1, c.degrees), view(c.w, c.h, 0, 0, 1, 0)}, c.w, c.h, 2, c.limit);
    ASSERT_TRUE(a.ok);
    const auto& fit = a.work.fits()[1];
    // A turn about the centre needs no shift; a frame turned with a half-pixel lean came out shifted by one.
    EXPECT_EQ(fit.x, 0);
    EXPECT_EQ(fit.y, 0);
    EXPECT_NEAR(fit.angle * 180 / std::numbers::pi, c.degrees, 0.1);
    EXPECT_LT(a.difference(0, 1, 40), 4.0);
  }
}

TEST(EdfAlign, ColumnsShiftedInFromOutsideAreMarkedAsBorder) {
  const int w = 200, h = 160;
  Aligned a({view(w, h, 10, 0, 1, 0), view(w, h, 0, 0, 1, 0)}, w, h, 1, 0);
  ASSERT_TRUE(a.ok);
  ASSERT_NEAR(a.work.fits()[1].x, 10, 1);
  const std::int32_t* p = a.work.Acquire(0);
  const int B = a.work.border();
  auto flag = [&](int x, int y) { return static_cast<std::uint32_t>(p[EdfWork::At(a.work.pw(), B + x, B + y)]) >> 24; };
  // Ten columns on one side came from outside the frame; the middle is image.
  int marked_left = 0, marked_right = 0;
  for (int x = 0; x < 12; ++x)
    marked_left += (flag(x, h / 2) & 16) != 0, marked_right += (flag(w - 1 - x, h / 2) & 16) != 0;
  EXPECT_GE(std::max(marked_left, marked_right), 9);
  EXPECT_LE(std::min(marked_left, marked_right), 1);
  EXPECT_EQ(flag(w / 2, h / 2) & 16, 0u);
  a.work.Release(0, false);
}

TEST(EdfAlign, BrightnessIsEqualisedToTheLastFrame) {
  const int w = 64, h = 64;
  const Image last = view(w, h, 0, 0, 1, 0);
  Image dark = last;
  for (auto& v : dark) v = static_cast<unsigned char>(v * 3 / 4);
  Aligned a({dark, last}, w, h, 1, 0);
  ASSERT_TRUE(a.ok);
  EXPECT_LT(a.difference(0, 1, 0), 2.0);
}

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/usb/sim_scene.h"
#include "platform/usb/simcam.h"

namespace {

using kusb::sim::SceneFrame;

struct Span {
  std::uint32_t x0, y0, w, h;
  std::uint64_t n;
};

// Odd starts, widths around the eight-pixel step, frame numbers whose bar offset wraps 32 bits.
constexpr Span kSpans[] = {
    {0, 0, 0, 1, 0},           {0, 0, 1, 3, 1},    {3, 5, 7, 4, 2},           {1, 2, 8, 4, 7},
    {5, 9, 9, 4, 9},           {0, 0, 2592, 4, 3}, {77, 1001, 515, 6, 12345}, {4095, 7, 33, 4, 0x1FFFFFFFull},
    {0, 3, 64, 2, 1ull << 40},
};

TEST(SceneFrame, EightBitRowsAreThePixelForm) {
  struct Exposure {
    double expo_us;
    unsigned gain;
  };
  // Dark, unity, bright and far past saturation.
  constexpr Exposure kExposures[] = {{0.0, 0}, {10000.0, 0}, {3333.3, 17}, {25000.0, 40}, {1e6, 300}};
  // The warm scene and the VXH808's own response.
  for (const kusb::sim::SensorResponse r : {kusb::sim::SensorResponse{}, kusb::sim::kVxh808Response})
    for (const Exposure& e : kExposures)
      for (const Span& s : kSpans) {
        SceneFrame scene = SceneFrame::eight_bit(s.n, e.expo_us, e.gain, r);
        std::vector<std::uint8_t> row(s.w);
        for (std::uint32_t y = s.y0; y < s.y0 + s.h; ++y) {
          scene.row(s.x0, y, s.w, row.data());
          for (std::uint32_t x = 0; x < s.w; ++x)
            ASSERT_EQ(row[x], kusb::sim::scene_value(s.x0 + x, y, s.n, e.expo_us, e.gain, r))
                << e.expo_us << " " << e.gain << " at " << s.x0 + x << "," << y << " frame " << s.n;
        }
      }
}

TEST(SceneFrame, RawRowsAreThePixelFormAtEveryDepth) {
  for (const int bits : {8, 10, 12, 14, 16})
    for (const double scale : {0.0, 0.37, 1.0, 2.5, 1e4})
      for (const Span& s : kSpans) {
        SceneFrame scene = SceneFrame::raw(s.n, scale, bits);
        std::vector<std::uint16_t> row(s.w);
        std::vector<std::uint8_t> row8(s.w);
        for (std::uint32_t y = s.y0; y < s.y0 + s.h; ++y) {
          scene.row(s.x0, y, s.w, row.data());
          if (bits == 8) scene.row(s.x0, y, s.w, row8.data());
          for (std::uint32_t x = 0; x < s.w; ++x) {
            const std::uint16_t want = kusb::sim::scene_sample(s.x0 + x, y, s.n, scale, bits);
            ASSERT_EQ(row[x], want) << bits << " bits, scale " << scale << " at " << s.x0 + x << "," << y;
            if (bits == 8) {
              ASSERT_EQ(row8[x], want) << scale << " at " << s.x0 + x << "," << y;
            }
          }
        }
      }
}

// An exposure whose noise-free level lies one rounding step below 32 at the red sites of level 16:
// adding the noise there rounds up to the next whole value, so the sample is not the level plus the
// noise step, and the rows must still give the pixel form's bytes.
TEST(SceneFrame, RoundingAtAPowerOfTwoKeepsThePixelForm) {
  const double below = std::nextafter(32.0, 0.0);
  double expo = 10000.0;
  for (int i = 0; i < 64 && 16.0 + 16.0 * (expo / 10000.0) != below; ++i) expo = std::nextafter(expo, 0.0);
  ASSERT_EQ(16.0 + 16.0 * (expo / 10000.0), below);
  SceneFrame scene = SceneFrame::eight_bit(0, expo, 0);
  std::vector<std::uint8_t> row(512);
  int rounded = 0;
  for (std::uint32_t y = 0; y < 64; y += 2) {
    scene.row(0, y, 512, row.data());
    for (std::uint32_t x = 0; x < 512; ++x) {
      const std::uint8_t want = kusb::sim::scene_value(x, y, 0, expo, 0);
      ASSERT_EQ(row[x], want) << x << "," << y;
      rounded += want == 34;
    }
  }
  EXPECT_GT(rounded, 0);  // the fixture reaches the rounding
}

// The statistics' even and odd sums count each byte of the n once and read none past them: each row
// ends where an unreadable page begins (lengths around the vector step, and a block long enough to
// empty the lanes).
TEST(PairSums, CountEachByteOfTheRowOnceAndNoneBeyond) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size = 6 * page;
  void* map = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* end = static_cast<std::uint8_t*>(map) + size;
  ASSERT_EQ(mprotect(end, page, PROT_NONE), 0);
  for (std::uint32_t n : {0u, 1u, 2u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 200u, 16385u, 20001u}) {
    std::uint8_t* row = end - n;
    for (std::uint32_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(i * 37 + (i >> 7));
    std::uint64_t even = 0, odd = 0;
    for (std::uint32_t i = 0; i < n; ++i) (i % 2 ? odd : even) += row[i];
    std::uint64_t first = 5, second = 7;  // added to, not overwritten
    kusb::sim::pair_sums(row, n, &first, &second);
    EXPECT_EQ(first, 5 + even) << n;
    EXPECT_EQ(second, 7 + odd) << n;
  }
  munmap(map, size + page);
}

}  // namespace

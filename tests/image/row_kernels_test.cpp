// The row-wise routines against the per-pixel forms they replace: the same bytes on every code path
// of the row kernels, for a table of sizes and depths, on noise and on flat extremes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/enhance.h"
#include "image/geometry.h"
#include "image/kernels.h"
#include "image/morphology.h"
#include "image/row_kernels.h"
#include "tests/image/dib_fixture.h"

using namespace kimage;
using namespace ktest;

namespace {

// The portable path is listed unconditionally and AVX2 only where it is available, so the tests
// also pass on a machine without it, with one path covered.
std::vector<rows::Path> paths() {
  std::vector<rows::Path> p{rows::Path::portable};
  if (rows::path_available(rows::Path::avx2)) p.push_back(rows::Path::avx2);
  return p;
}

// Runs f once per code path on this thread, then returns to the chosen one.
void on_each_path(const std::function<void(const std::string&)>& f) {
  // The choice of path belongs to the calling thread, and f runs on that same thread. A fatal
  // assertion inside f leaves only f, so the loop still goes on to the next path.
  for (rows::Path p : paths()) {
    ASSERT_TRUE(rows::use_path_on_this_thread(p));
    f(rows::path_name(p));
  }
  // Without this, later tests on the thread would keep running on the last path tried.
  rows::use_path_on_this_thread(rows::chosen_path());
}

// The pixel bytes of every row, padding left out.
std::vector<std::uint8_t> pixels(Dib& d) {
  const DibView v = view(d);
  // Bits are rounded up to whole bytes, and deep pictures take 48 bits a pixel whatever their
  // nominal depth. A 24-bit row of 37 pixels gives 888 bits, so 111 bytes are compared and the one
  // padding byte of its 112-byte stride is not.
  const std::size_t n = (static_cast<std::size_t>(v.width) * (v.deep() ? 48u : v.bits) + 7) / 8;
  std::vector<std::uint8_t> out;
  for (int r = 0; r < v.height; ++r) out.insert(out.end(), v.row(r), v.row(r) + n);
  return out;
}

// Noise makes neighbouring samples differ, while the flat fills push sums and clamps to both ends
// of the range.
enum class Fill { noise, zeros, full };
Dib fixture(int w, int h, unsigned bits, Fill f, std::uint32_t seed) {
  Dib d = make(w, h, bits);
  if (f == Fill::noise) {
    noise(d, seed);
  } else {
    const DibView v = view(d);
    // The whole stride is filled, padding included. In a deep picture the full fill makes every
    // sample 0xFFFF, even where the nominal depth has fewer than 16 bits.
    for (int r = 0; r < v.height; ++r) std::memset(v.row(r), f == Fill::full ? 255 : 0, v.stride);
  }
  return d;
}

struct Shape {
  int w, h;
};
// The shapes include pictures too small to hold a 3 x 3 window, single rows and columns, and
// widths that leave a tail after whole vector steps: 301 pixels at 24 bits are 903 bytes, or 28
// blocks of 32 and 7 more.
constexpr Shape kShapes[] = {{1, 1}, {2, 3}, {1, 7}, {9, 1}, {37, 23}, {64, 9}, {5, 61}, {301, 5}};
constexpr Fill kFills[] = {Fill::noise, Fill::zeros, Fill::full};

// dib_resize's result built pixel by pixel with the exported sampler.
std::vector<std::uint8_t> resize_by_pixels(Dib& src, int nw, int nh, int quality) {
  Dib out = Dib::create(nw, nh, view(src).bits, view(src).hdr);
  const DibView s = view(src), o = view(out);
  // Indexed results can only be compared if the same index means the same colour in both pictures,
  // so the source table is carried over.
  for (unsigned i = 0; i < o.entries; ++i) o.table[i] = s.color(i);
  const std::optional<Palette> pal = dib_create_palette(&src);
  // The ratios are source over target: going from 64 to 49 columns gives about 1.306. They stay in
  // float because the comparison is exact, and another precision could shift a sample position
  // enough to change a byte.
  const float rx = float(s.width) / float(nw), ry = float(s.height) / float(nh);
  for (int i = 0; i < nh; ++i)
    for (int j = 0; j < nw; ++j) {
      // Each target pixel maps back to a source position. With rx = 1.306, column 3 lands at about
      // 3.92, and the sampler receives both that and its whole part, 3.
      const float x = float(j) * rx, y = float(i) * ry;
      dib_sample_scaled(x, y, int(x), int(y), j, i, s, o, pal ? &*pal : nullptr, quality);
    }
  return pixels(out);
}

}  // namespace

TEST(RowKernels, BilinearResizeMatchesThePerPixelSampler) {
  on_each_path([](const std::string& path) {
    for (unsigned bits : {8u, 24u, 32u, 36u, 48u})
      for (const Shape& s : kShapes)
        for (const Shape& to : {Shape{s.w * 3 / 4 + 1, s.h * 3 / 4 + 1}, Shape{s.w * 2 + 3, s.h * 2 + 1}, Shape{3, 2},
                                Shape{s.w / 2 + 1, s.h}})
          for (Fill f : kFills) {
            // The smallest shapes can map to themselves: 2 x 3 gives 2 * 3 / 4 + 1 = 2 and 3 * 3 /
            // 4 + 1 = 3. Only real changes of size are compared.
            if (to.w == s.w && to.h == s.h) continue;
            Dib d = fixture(s.w, s.h, bits, f, static_cast<std::uint32_t>(bits * 1000 + s.w * 10 + s.h));
            // The reference has to be built first, because dib_resize replaces the picture in d.
            const auto expect = resize_by_pixels(d, to.w, to.h, 1);
            ASSERT_EQ(dib_resize(&d, unsigned(to.w), unsigned(to.h), 1), 1);
            ASSERT_EQ(pixels(d), expect) << path << " " << bits << " bits " << s.w << "x" << s.h << " to " << to.w
                                         << "x" << to.h << " fill " << int(f);
          }
  });
}

TEST(RowKernels, RankFilterMatchesSortingEveryWindow) {
  on_each_path([](const std::string& path) {
    for (unsigned bits : {8u, 24u})
      for (const Shape& s : kShapes)
        for (int window : {3, 4, 5})
          for (int rank : {0, 13, 50, 87, 100})
            for (Fill f : kFills) {
              Dib d = fixture(s.w, s.h, bits, f, static_cast<std::uint32_t>(window * 1000 + rank + s.w));
              Dib ref = d.clone();
              // An even window is treated as the odd one below it: window 4 gives m = 1 and side =
              // 3, the same as window 3.
              const int m = (window - 1) / 2, side = 2 * m + 1, bpp = static_cast<int>(bits / 8);
              // The rank is a percentage of the last sorted position, rounded down. In a 3 x 3
              // window rank 50 gives 50 * 8 / 100 = 4, the median of nine; in a 5 x 5 window rank
              // 87 gives 2088 / 100 = 20. Ranks 0 and 100 are the minimum and the maximum.
              const std::size_t k = static_cast<std::size_t>(rank * (side * side - 1) / 100);
              // Pixels within m of an edge keep their cloned values. If the picture is smaller
              // than the window the loops do not run, so the filter must leave the picture
              // unchanged.
              for (int r = m; r < s.h - m; ++r)
                for (int x = m; x < s.w - m; ++x)
                  for (int c = 0; c < bpp; ++c) {
                    std::vector<std::uint8_t> w;
                    // The window is read from d and the result written to ref, so no filtered
                    // value enters a later window.
                    for (int dy = -m; dy <= m; ++dy)
                      for (int dx = -m; dx <= m; ++dx) w.push_back(view(d).row(r + dy)[(x + dx) * bpp + c]);
                    std::nth_element(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(k), w.end());
                    view(ref).row(r)[x * bpp + c] = w[k];
                  }
              ASSERT_EQ(dib_median_rank(&d, window, 1, rank), 1);
              ASSERT_EQ(pixels(d), pixels(ref)) << path << " " << bits << " bits " << s.w << "x" << s.h << " window "
                                                << window << " rank " << rank << " fill " << int(f);
            }
  });
}

namespace {

// dib_convolve as first written: double quotients over whole copies of the picture.
void convolve_plain(Dib& d, const KernelRecord& k, int passes, int strength) {
  const DibView v = view(d);
  const int bpp = static_cast<int>(v.bits / 8);
  std::int32_t wsum = 0;
  for (int i = 0; i < k.count; ++i) wsum += k.weights ? k.weights[i] : 0;
  for (int pass = 0; pass < passes; ++pass) {
    // Each pass reads a fresh copy. Reading from d itself would mix pixels already filtered in
    // this pass into their neighbours' sums.
    Dib in = d.clone();
    // Only positions where the whole kernel box fits are written. Rows count upwards, so the part
    // of the box below the anchor, height - 1 - anchorY rows, sets the first row. The lopsided 4 x
    // 4 kernel with anchor (2, 1) covers rows 2 to height - 2, and its points reach exactly rows 0
    // and height - 1.
    for (int r = k.height - 1 - k.anchorY; r <= v.height - 1 - k.anchorY; ++r)
      for (int x = k.anchorX; x <= v.width - k.width + k.anchorX; ++x)
        for (int c = 0; c < bpp; ++c) {
          std::int64_t a = 0;
          for (int i = 0; i < k.count; ++i)
            a += std::int64_t{k.weights ? k.weights[i] : 0} *
                 view(in).row(r + k.points[i].dy)[(x + k.points[i].dx) * bpp + c];
          // A zero weight sum leaves the raw sum undivided. Otherwise the cast cuts towards zero,
          // so -7 / 2 gives -3, not -4; rounding down would differ for kernels with negative
          // weights.
          auto s = static_cast<std::int32_t>(wsum != 0 ? static_cast<std::int64_t>(double(a) / wsum) : a);
          const std::int64_t i0 = view(in).row(r)[x * bpp + c];
          // Strength counts tenths of the way from the original to the filtered value. From 100
          // towards 150, strength 4 gives 120 and strength 13 overshoots to 165.
          if (strength != 10) s = static_cast<std::int32_t>(i0 + (std::int64_t{s} - i0) * strength / 10);
          // The offset is added after the blend, so strength does not scale it, and the clamp
          // comes last.
          const std::int64_t t = std::int64_t{s} + k.offset;
          v.row(r)[x * bpp + c] = static_cast<std::uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
        }
  }
}

}  // namespace

TEST(RowKernels, ConvolutionMatchesThePlainSums) {
  // Gaussians (16-bit sums), sharpening and edge kernels (negative weights), an offset kernel, and
  // a lopsided user kernel with a zero weight and a zero sum.
  static const KernelPoint pts[] = {{-2, 1}, {0, 0}, {1, -2}, {0, 1}};
  static const std::int32_t wts[] = {3, -5, 2, 0};
  // The weights cancel, so on a flat picture the sum is 0 and only the blend and the offset 7
  // remain. For a fill of 255 the interior becomes 7 at strength 10, and 255 - 102 + 7 = 160 at
  // strength 4.
  static const KernelRecord lopsided{4, 4, 2, 1, 4, 7, pts, u"lopsided", wts};
  std::vector<const KernelRecord*> kernels = {
      builtin_gauss_kernel(3), builtin_gauss_kernel(7), builtin_kernel(6), builtin_kernel(37),
      builtin_kernel(27),      builtin_kernel(12),      &lopsided};
  on_each_path([&](const std::string& path) {
    for (unsigned bits : {8u, 24u})
      for (const Shape& s : kShapes)
        for (const KernelRecord* k : kernels)
          for (auto [passes, strength] : {std::pair{1, 10}, std::pair{2, 10}, std::pair{1, 4}, std::pair{1, 13}})
            for (Fill f : kFills) {
              ASSERT_TRUE(kernel_is_valid(*k));
              Dib d = fixture(s.w, s.h, bits, f, static_cast<std::uint32_t>(bits + s.w * 31 + s.h));
              Dib ref = d.clone();
              convolve_plain(ref, *k, passes, strength);
              ASSERT_EQ(dib_convolve(&d, k, passes, strength), 1);
              ASSERT_EQ(pixels(d), pixels(ref))
                  << path << " " << bits << " bits " << s.w << "x" << s.h << " kernel " << k->width << "x" << k->height
                  << " passes " << passes << " strength " << strength << " fill " << int(f);
            }
  });
}

namespace {

// Flat erosion or dilation point by point over a copy of each pass's input.
void morph_plain(Dib& d, const KernelRecord& k, int passes, bool dilate) {
  const DibView v = view(d);
  // The start value is the one that can't win: 0 for a maximum, 255 for a minimum.
  const int bpp = static_cast<int>(v.bits / 8), init = dilate ? 0 : 255;
  for (int pass = 0; pass < passes; ++pass) {
    Dib in = d.clone();
    for (int r = 0; r < v.height; ++r)
      for (int x = 0; x < v.width; ++x)
        for (int c = 0; c < bpp; ++c) {
          int best = init;
          for (int i = 0; i < k.count; ++i) {
            const int rr = r + k.points[i].dy, xx = x + k.points[i].dx;
            // Points outside the picture are skipped, not clamped to the edge, so border pixels
            // are processed too, with fewer samples.
            if (rr < 0 || rr >= v.height || xx < 0 || xx >= v.width) continue;
            const int s = view(in).row(rr)[xx * bpp + c];
            best = dilate ? std::max(best, s) : std::min(best, s);
          }
          // A result equal to the start value leaves the pixel as it was. This matters for
          // elements without their own centre: when eroding, a pixel of 40 whose sampled
          // neighbours are all 255 stays 40.
          if (best != init) v.row(r)[x * bpp + c] = static_cast<std::uint8_t>(best);
        }
  }
}

}  // namespace

TEST(RowKernels, FlatMorphologyMatchesPointByPoint) {
  // Every built-in flat element (squares, discs, rings with holes, rows, columns, the lopsided
  // 2 x 2), and a user element with repeated points and gaps.
  static const KernelPoint odd[] = {{-3, 2}, {0, 0}, {1, 0}, {3, 0}, {1, 0}, {0, -1}, {2, -1}, {-1, 4}};
  // The point (1, 0) appears twice, which must not alter a minimum or maximum. Row 0 has points at
  // 0, 1 and 3, so a routine that took each row as one unbroken run would wrongly include column
  // 2.
  static const KernelRecord user{7, 7, 3, 4, 8, 0, odd, u"odd", nullptr};
  std::vector<const KernelRecord*> elements = {&user};
  for (unsigned kind : {0u, 1u, 2u, 3u, 4u, 5u, 21u, 22u, 23u, 24u, 26u, 28u, 29u, 31u})
    elements.push_back(builtin_kernel(kind));
  on_each_path([&](const std::string& path) {
    for (unsigned bits : {8u, 24u})
      for (const Shape& s : kShapes)
        for (const KernelRecord* k : elements)
          for (bool dilate : {false, true})
            for (int passes : {1, 2})
              for (Fill f : kFills) {
                Dib d = fixture(s.w, s.h, bits, f, static_cast<std::uint32_t>(bits * 7 + s.w * 3 + s.h + k->count));
                Dib ref = d.clone();
                morph_plain(ref, *k, passes, dilate);
                // Grey and colour pictures have separate entry points with the same signature, so
                // one pointer serves all four cases.
                int (*fn)(Dib*, const KernelPoint*, int, int) = bits == 8 ? (dilate ? dib_dilate_grey : dib_erode_grey)
                                                                          : (dilate ? dib_dilate_rgb : dib_erode_rgb);
                ASSERT_EQ(fn(&d, k->points, k->count, passes), 1);
                ASSERT_EQ(pixels(d), pixels(ref)) << path << " " << bits << " bits " << s.w << "x" << s.h << " element "
                                                  << k->width << "x" << k->height << "/" << k->count << " dilate "
                                                  << dilate << " passes " << passes << " fill " << int(f);
              }
  });
}

TEST(RowKernels, BilinearRotationMatchesThePerPixelSampler) {
  on_each_path([](const std::string& path) {
    for (unsigned bits : {8u, 24u, 32u, 36u, 48u})
      for (const Shape& s : kShapes)
        for (float angle : {30.0f, -90.0f, 45.0f, 137.5f, -12.25f, 300.0f})
          for (Fill f : kFills) {
            Dib d = fixture(s.w, s.h, bits, f, static_cast<std::uint32_t>(bits * 100 + s.w + s.h * 7));
            Dib src = d.clone();
            ASSERT_EQ(dib_rotate(&d, angle, 0), 1);
            // The same canvas pixel by pixel.
            Dib ref = Dib::create(d.width(), d.height(), bits, view(src).hdr);
            const DibView o = view(ref);
            for (int r = 0; r < o.height; ++r) {
              // Pixels that the sampler leaves alone must match the background of the rotated
              // canvas: every byte 255, except the fourth byte of a 32-bit pixel, which is 0.
              std::memset(o.row(r), 255, o.stride);
              if (bits == 32)
                for (int x = 0; x < o.width; ++x) o.row(r)[4 * x + 3] = 0;
            }
            // Whole turns are dropped and the sign is kept: 450 would become 90, while -90 stays
            // -90.
            const float a = angle - 360.0f * static_cast<float>(static_cast<int>(angle) / 360);
            // The division is done in float and only then widened, and the sine and cosine are
            // narrowed back to float. Doing it all in one precision could move sample positions
            // slightly and break the exact comparison.
            const double rad = static_cast<double>(a / 180.0f) * M_PI;
            const float c = static_cast<float>(std::cos(rad)), sn = static_cast<float>(std::sin(rad));
            const std::optional<Palette> pal = dib_create_palette(&src);
            for (int i = 0; i < o.height; ++i)
              for (int j = 0; j < o.width; ++j) dib_sample_rotated(c, sn, pal ? &*pal : nullptr, view(src), j, i, 0, o);
            ASSERT_EQ(pixels(d), pixels(ref))
                << path << " " << bits << " bits " << s.w << "x" << s.h << " angle " << angle << " fill " << int(f);
          }
  });
}

// The 16-bit sample rows (PNG rows into deep pixels, deep samples into bytes) against their rules,
// for every length up to a few vector steps and past them, on noise with both extremes in it.
TEST(RowKernels, SixteenBitSampleRowsFollowTheirRules) {
  std::mt19937 rng(7);
  // There is room for 70 three-sample pixels. The grey and byte conversions read only the first n
  // samples.
  std::vector<std::uint16_t> samples(3 * 70);
  for (auto& s : samples) s = static_cast<std::uint16_t>(rng());
  // 0xFF00 and 0x00FF turn into each other when their bytes are swapped, so a wrong byte order
  // shows up here.
  samples[0] = 0xFFFF, samples[5] = 0, samples[17] = 0xFF00, samples[40] = 0x00FF;
  // PNG stores 16-bit samples with the high byte first, so the test input is laid out the same
  // way.
  std::vector<std::uint8_t> be(2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    be[2 * i] = static_cast<std::uint8_t>(samples[i] >> 8), be[2 * i + 1] = static_cast<std::uint8_t>(samples[i]);
  on_each_path([&](const std::string& path) {
    const rows::Table& t = rows::active();
    for (std::size_t n = 0; n <= 70; ++n) {
      for (unsigned shift : {0u, 2u, 4u, 7u}) {
        // One extra sample holds a marker that must survive, which catches a vector step storing
        // beyond pixel n.
        std::vector<std::uint16_t> grey(3 * n + 1, 0xABCD), rgb(3 * n + 1, 0xABCD);
        t.grey16be_to_deep(be.data(), n, shift, grey.data());
        t.rgb16be_to_deep(be.data(), n, shift, rgb.data());
        for (std::size_t x = 0; x < n; ++x)
          for (std::size_t c = 0; c < 3; ++c) {
            ASSERT_EQ(grey[3 * x + c], samples[x] >> shift) << path << " n " << n << " shift " << shift;
            // The source runs red, green, blue and deep pixels run blue, green, red, so output
            // sample 0 comes from input sample 2.
            ASSERT_EQ(rgb[3 * x + c], samples[3 * x + 2 - c] >> shift) << path << " n " << n << " shift " << shift;
          }
        ASSERT_EQ(grey[3 * n], 0xABCD) << "wrote past the row";
        ASSERT_EQ(rgb[3 * n], 0xABCD) << "wrote past the row";
      }
      for (unsigned shift : {1u, 2u, 4u, 8u}) {
        std::vector<std::uint8_t> out(n + 1, 0x5A);
        t.deep_to_bytes(samples.data(), n, shift, out.data());
        // Values still above 255 after the shift saturate and do not wrap: 0xFFFF >> 4 is 4095 and
        // becomes 255, while 1000 >> 2 is 250.
        for (std::size_t k = 0; k < n; ++k)
          ASSERT_EQ(out[k], std::min(255u, unsigned(samples[k]) >> shift)) << path << " n " << n << " shift " << shift;
        ASSERT_EQ(out[n], 0x5A) << "wrote past the row";
      }
    }
  });
}

// The luminance rows against the formula in doubles, for every colour, and for every length up to a
// few vector steps (nothing written past the row); then the histogram equalisation built on them
// against one counted pixel by pixel with that formula.
TEST(RowKernels, LuminanceRowsMatchTheFormulaForEveryColour) {
  // Pixels are stored blue first, so p[2] is red. The sum is cut, not rounded: green 100 alone
  // gives 58.7 and so 58.
  const auto formula = [](const std::uint8_t* p) {
    return static_cast<std::uint8_t>(static_cast<int>(0.587 * p[1] + 0.299 * p[2] + 0.114 * p[0]));
  };
  // One row holds every pair of green and red, and the loop over blue refills it 256 times, so all
  // 16,777,216 colours are tested without storing them together.
  std::vector<std::uint8_t> row(3 * 65536), out(65536 + 1);
  on_each_path([&](const std::string& path) {
    const rows::Table& t = rows::active();
    for (int b = 0; b < 256; ++b) {
      for (int i = 0; i < 65536; ++i) {
        row[3 * i] = static_cast<std::uint8_t>(b);
        // The index packs green in its high byte and red in its low byte: 1000 is green 3, red
        // 232.
        row[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
        row[3 * i + 2] = static_cast<std::uint8_t>(i);
      }
      t.luma24(row.data(), 65536, out.data());
      for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(out[i], formula(&row[3 * i])) << path << " b " << b << " g " << (i >> 8) << " r " << (i & 255);
    }
    for (std::size_t n = 0; n <= 40; ++n) {
      // The row still holds the last blue value, 255. The slice starts at pixel 1000, where red
      // climbs to 255 and starts again at 0 as green steps from 3 to 4.
      std::vector<std::uint8_t> bgr(row.begin() + 3 * 1000, row.begin() + 3 * (1000 + n)), o(n + 1, 0x5A);
      t.luma24(bgr.data(), n, o.data());
      for (std::size_t x = 0; x < n; ++x) ASSERT_EQ(o[x], formula(&bgr[3 * x])) << path << " n " << n;
      ASSERT_EQ(o[n], 0x5A) << path << " wrote past the row";
    }
  });
  on_each_path([&](const std::string& path) {
    for (const Shape& s : kShapes) {
      Dib d = fixture(s.w, s.h, 24, Fill::noise, static_cast<std::uint32_t>(s.w * 31 + s.h));
      const DibView v = view(d);
      std::uint64_t hist[256] = {};
      for (int r = 0; r < v.height; ++r)
        for (int x = 0; x < v.width; ++x) ++hist[formula(v.row(r) + 3 * x)];
      std::uint8_t map[256];
      std::uint64_t cum = 0;
      for (int i = 0; i < 256; ++i) {
        cum += hist[i];
        // The running count includes the current level, so the brightest level present maps to
        // 255. With 6 pixels, of which 3 are at or below a level, it maps to 127.5, cut to 127.
        const double c = 255 * (double(cum) / v.height / v.width);
        map[i] = static_cast<std::uint8_t>(c <= 0 ? 0 : (c >= 255 ? 255 : static_cast<int>(c)));
      }
      std::vector<std::uint8_t> expect = pixels(d);
      // Levels are counted on luminance, but the map is applied to the blue, green and red bytes
      // separately.
      for (auto& byte : expect) byte = map[byte];
      ASSERT_EQ(dib_equalize(&d), 1);
      ASSERT_EQ(pixels(d), expect) << path << " " << s.w << "x" << s.h;
    }
  });
}

// The display-word rows against their rule, for every length up to a few vector steps, with each
// row ending where a locked page begins: a read past its last pixel would fault.
TEST(RowKernels, DisplayWordRowsFollowTheirRuleAndStayInTheRow) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  auto* block = static_cast<std::uint8_t*>(
      ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(block, MAP_FAILED);
  // The second page allows no access at all, so even a read whose result is thrown away ends the
  // test.
  ASSERT_EQ(::mprotect(block + page, page, PROT_NONE), 0);
  std::mt19937 rng(11);
  for (std::size_t i = 0; i < page; ++i) block[i] = static_cast<std::uint8_t>(rng());
  // Every row ends at the page boundary, so these extremes are in the last pixel for every length
  // from 1: red 0 and green 255 in the colour rows.
  block[page - 1] = 0, block[page - 2] = 255;
  on_each_path([&](const std::string& path) {
    const rows::Table& t = rows::active();
    for (std::size_t n = 0; n <= 40; ++n) {
      std::vector<std::uint32_t> out(n + 1, 0x5A5A5A5Au);
      // With n = 0 this points at the locked page itself, so the routine must not read anything
      // for an empty row.
      const std::uint8_t* bgr = block + page - 3 * n;
      t.bgr_to_display(bgr, out.data(), n);
      // The word has 255 in its top byte, then red, green and blue: the bytes 1, 2, 3 become
      // 0xFF030201.
      for (std::size_t x = 0; x < n; ++x)
        ASSERT_EQ(out[x], 0xFF000000u | std::uint32_t{bgr[3 * x + 2]} << 16 | std::uint32_t{bgr[3 * x + 1]} << 8 |
                              bgr[3 * x])
            << path << " n " << n << " x " << x;
      ASSERT_EQ(out[n], 0x5A5A5A5Au) << path << " wrote past the row";
      const std::uint8_t* grey = block + page - n;
      // The same output is used again, so its marker at n has to survive both calls. A grey of
      // 0x7F spreads to 0xFF7F7F7F.
      t.grey_to_display(grey, out.data(), n);
      for (std::size_t x = 0; x < n; ++x)
        ASSERT_EQ(out[x], 0xFF000000u | std::uint32_t{grey[x]} * 0x010101u) << path << " n " << n << " x " << x;
      ASSERT_EQ(out[n], 0x5A5A5A5Au) << path << " wrote past the row";
    }
  });
  ::munmap(block, 2 * page);
}

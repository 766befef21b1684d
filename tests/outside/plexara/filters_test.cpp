#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "outside/plexara/plexara.h"
#include "tests/outside/plexara/fixtures.h"

using namespace plexara_test;

namespace {

enum : unsigned { G8 = 1, C24 = 2, D36 = 4, D48 = 8, DEEP = D36 | D48, ALL = G8 | C24 | DEEP };

struct FilterCase {
  const char* name;
  unsigned accepted;
  std::function<int(Dib*)> run;
};

// The calls with the arguments their dialogs hand over at their defaults.
const std::vector<FilterCase>& filter_cases() {
  static const std::vector<FilterCase> cases = {
      {"nlm", G8 | C24, [](Dib* d) { return trevo_nlm(d, 5, 5, 7, 21); }},
      {"bm3d", G8, [](Dib* d) { return trevo_bm3d(d, 2, 8, 16); }},
      {"bilateral", ALL, [](Dib* d) { return trevo_bilateral(d, 5, 20); }},
      {"clahe", G8 | C24, [](Dib* d) { return trevo_clahe(d, 10); }},
      {"unsharp", ALL, [](Dib* d) { return trevo_unsharp_mask(d, 1, 5, 1); }},
      {"llc", G8 | C24, [](Dib* d) { return trevo_llc(d, 51); }},
      {"eps_recursive", C24 | DEEP, [](Dib* d) { return trevo_edgepreservingsmooth(d, 1, 60, 40); }},
      {"eps_normconv", C24 | DEEP, [](Dib* d) { return trevo_edgepreservingsmooth(d, 2, 60, 40); }},
      {"detail", C24 | DEEP, [](Dib* d) { return trevo_detailenhance(d, 60, 40); }},
      {"awf", ALL, [](Dib* d) { return trevo_awf(d); }},
      {"laplacian", ALL, [](Dib* d) { return trevo_laplaciansharp(d); }},
      {"amsr", ALL, [](Dib* d) { return trevo_amsr(d); }},
      {"deinterlace", ALL, [](Dib* d) { return trevo_deinterlace(d); }},
  };
  return cases;
}

struct FormatCase {
  const char* name;
  unsigned flag;  // 0: refused by every filter
  std::function<Dib()> make;
};

const std::vector<FormatCase>& format_cases() {
  static const std::vector<FormatCase> cases = {
      {"grey8", G8, [] { return pattern(48, 40, 8); }},
      {"bgr24", C24, [] { return pattern(48, 40, 24); }},
      {"deep36", D36, [] { return pattern(48, 40, 36); }},
      {"deep48", D48, [] { return pattern(48, 40, 48); }},
      {"bgra32", 0, [] { return pattern(48, 40, 32); }},
      // 8 bits with a colour table is not grey.
      {"palette8", 0,
       [] {
         Dib d = pattern(48, 40, 8);
         reinterpret_cast<RGBQUAD*>(d.data() + sizeof(BITMAPINFOHEADER))[3].rgbRed = 200;
         return d;
       }},
  };
  return cases;
}

int deep_max_sample(Dib& d) {
  auto v = kimage::dib_view(&d);
  int top = 0;
  for (int r = 0; r < v->height; ++r)
    for (int x = 0; x < v->width * 3; ++x) {
      std::uint16_t s;
      std::memcpy(&s, v->row(r) + 2 * x, 2);
      top = std::max<int>(top, s);
    }
  return top;
}

}  // namespace

TEST(PlexaraFilters, FormatsSizeAndResultCodes) {
  for (const auto& f : filter_cases())
    for (const auto& fmt : format_cases()) {
      SCOPED_TRACE(std::string(f.name) + " on " + fmt.name);
      Dib image = fmt.make();
      const Dib before = image.clone();
      const int r = f.run(&image);
      ASSERT_EQ(image.size(), before.size());
      // Header and colour table never change.
      const std::size_t head = before.size() - before.header()->biSizeImage;
      EXPECT_EQ(0, std::memcmp(image.data(), before.data(), head));
      if (f.accepted & fmt.flag) {
        EXPECT_EQ(r, 0);
        if (fmt.flag == D36) {
          EXPECT_LE(deep_max_sample(image), 4095);
        }
      } else {
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(same_bytes(image, before));
      }
    }
}

TEST(PlexaraFilters, OutOfMemoryLeavesImage) {
  for (const auto& f : filter_cases())
    for (const auto& fmt : format_cases()) {
      if (!(f.accepted & fmt.flag)) continue;
      SCOPED_TRACE(std::string(f.name) + " on " + fmt.name);
      Dib image = fmt.make();
      const Dib before = image.clone();
      kimage::alloc::fail_after(0);
      const int r = f.run(&image);
      kimage::alloc::fail_after(-1);
      EXPECT_EQ(r, -2);
      EXPECT_TRUE(same_bytes(image, before));
    }
}

TEST(PlexaraFilters, BadArgumentsRefusedUnchanged) {
  const std::vector<std::pair<const char*, std::function<int(Dib*)>>> cases = {
      {"nlm strength 0", [](Dib* d) { return trevo_nlm(d, 0, 0, 7, 21); }},
      {"nlm window 0", [](Dib* d) { return trevo_nlm(d, 5, 5, 0, 21); }},
      {"bm3d block 3", [](Dib* d) { return trevo_bm3d(d, 2, 3, 16); }},
      {"bm3d block 64", [](Dib* d) { return trevo_bm3d(d, 2, 64, 65); }},
      {"bm3d search not above block", [](Dib* d) { return trevo_bm3d(d, 2, 8, 8); }},
      {"bilateral sigma 0", [](Dib* d) { return trevo_bilateral(d, 0, 20); }},
      {"llc 0", [](Dib* d) { return trevo_llc(d, 0); }},
      {"llc 101", [](Dib* d) { return trevo_llc(d, 101); }},
      {"eps kind 0", [](Dib* d) { return trevo_edgepreservingsmooth(d, 0, 60, 40); }},
      {"eps kind 3", [](Dib* d) { return trevo_edgepreservingsmooth(d, 3, 60, 40); }},
      {"null image", [](Dib*) { return trevo_awf(nullptr); }},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    Dib image = pattern(32, 24, 8);
    const Dib before = image.clone();
    EXPECT_EQ(run(&image), -1);
    EXPECT_TRUE(same_bytes(image, before));
  }
  // A block that disagrees with its header is no image.
  Dib image = pattern(32, 24, 24);
  image.header()->biHeight = 4000;
  EXPECT_EQ(trevo_laplaciansharp(&image), -1);
}

// The dialogs' mapped arguments at the ends of their sliders are all taken.
TEST(PlexaraFilters, DialogArgumentMappingAccepted) {
  struct Case {
    float strength;
    int block, search;
  };
  // template slider 1 → block 2; 4 → 8; 16 → 32 with search 33; search slider 64 above the block.
  for (const Case c : {Case{2, 2, 4}, Case{4, 8, 16}, Case{2, 32, 33}, Case{3, 16, 64}}) {
    SCOPED_TRACE(c.block);
    Dib image = pattern(40, 36, 8);
    EXPECT_EQ(trevo_bm3d(&image, c.strength, c.block, c.search), 0);
  }
  // Non-local means with the odd windows of the dialog (8/20 → 9/21, extremes 1/5 and 29/85).
  for (auto [t, s] : {std::pair{9, 21}, std::pair{1, 5}, std::pair{29, 85}}) {
    Dib image = pattern(40, 36, 24);
    EXPECT_EQ(trevo_nlm(&image, 20, 20, t, s), 0);
  }
  // Edge-preserving filters at sigma 0 (slider minimum).
  Dib image = pattern(40, 36, 24);
  EXPECT_EQ(trevo_edgepreservingsmooth(&image, 1, 0, 0), 0);
  EXPECT_EQ(trevo_detailenhance(&image, 0, 0), 0);
}

namespace {

double psnr(const Dib& a, const Dib& b) {
  auto va = kimage::dib_view(&a), vb = kimage::dib_view(&b);
  double se = 0;
  for (int r = 0; r < va->height; ++r)
    for (int x = 0; x < va->width; ++x) {
      const double e = double(va->row(r)[x]) - vb->row(r)[x];
      se += e * e;
    }
  return 10 * std::log10(255.0 * 255.0 / (se / (va->width * va->height)));
}

}  // namespace

TEST(PlexaraFilters, DenoisersGainOnKnownNoise) {
  const int w = 96, h = 96;
  // Flat patches and soft ramps: a picture denoisers can recover.
  Dib clean = filled(w, h, 8, [](int x, int r, int) { return 40 + ((x / 24 + r / 24) % 2) * 120 + x / 4; });
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 15);
  Dib noisy = clean.clone();
  auto v = kimage::dib_view(&noisy);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x)
      v->row(r)[x] = static_cast<std::uint8_t>(std::clamp(v->row(r)[x] + noise(rng), 0.0, 255.0));
  const double before = psnr(noisy, clean);
  Dib bm3d = noisy.clone();
  ASSERT_EQ(trevo_bm3d(&bm3d, 3, 8, 16), 0);  // noise level 15
  EXPECT_GT(psnr(bm3d, clean), before + 6);
  Dib nlm = noisy.clone();
  ASSERT_EQ(trevo_nlm(&nlm, 15, 15, 7, 21), 0);
  EXPECT_GT(psnr(nlm, clean), before + 4);
  Dib awf = noisy.clone();
  ASSERT_EQ(trevo_awf(&awf), 0);
  EXPECT_GT(psnr(awf, clean), before + 2);
}

TEST(PlexaraFilters, DeinterlaceRebuildsOddLinesFromTop) {
  // Even lines (from the top) 100, odd lines 0: odd lines become the mean of their neighbours.
  const int h = 5;
  Dib image = filled(4, h, 24, [&](int, int r, int) { return (h - 1 - r) % 2 ? 0 : 100; });
  ASSERT_EQ(trevo_deinterlace(&image), 0);
  for (int top = 0; top < h; ++top) EXPECT_EQ(*pixel(image, 2, h - 1 - top), 100) << top;
  // The last line has no neighbour below and takes the one above.
  Dib even = filled(4, 4, 8, [](int, int r, int) { return r * 10; });  // top line is row 3
  ASSERT_EQ(trevo_deinterlace(&even), 0);
  EXPECT_EQ(*pixel(even, 0, 2), 20);  // top line 1: mean of rows 3 and 1
  EXPECT_EQ(*pixel(even, 0, 0), 10);  // top line 3: copy of row 1
}

TEST(PlexaraFilters, DeepSharpeningStaysInsideSignificantBits) {
  // A 12-bit step edge: overshoot is clipped at 4095, not at 65535.
  Dib image = filled(16, 8, 36, [](int x, int, int) { return x < 8 ? 100 : 4000; });
  ASSERT_EQ(trevo_laplaciansharp(&image), 0);
  EXPECT_EQ(deep_max_sample(image), 4095);
  Dib unsharp = filled(16, 8, 36, [](int x, int, int) { return x < 8 ? 100 : 4000; });
  ASSERT_EQ(trevo_unsharp_mask(&unsharp, 2, 5, 3), 0);
  EXPECT_EQ(deep_max_sample(unsharp), 4095);
}

TEST(PlexaraFilters, DecolorGivesGreyImageFromAllocator) {
  static int calls = 0;
  trevo_init(
      [](std::size_t n) {
        ++calls;
        return std::malloc(n);
      },
      nullptr);
  Dib colour = pattern(40, 30, 24);
  colour.header()->biXPelsPerMeter = 1234;
  int result = 5;
  const int before = calls;
  Dib grey = trevo_decolor(&colour, &result);
  EXPECT_EQ(result, 0);
  ASSERT_FALSE(grey.empty());
  EXPECT_EQ(calls, before + 1);
  EXPECT_EQ(grey.bit_count(), 8u);
  EXPECT_EQ(grey.width(), 40);
  EXPECT_EQ(grey.height(), 30);
  EXPECT_EQ(grey.header()->biXPelsPerMeter, 1234);
  EXPECT_TRUE(kimage::dib_view(&grey).has_value());
  EXPECT_EQ(kimage::dib_is_color(&grey), 0);
  // Grey and deep pictures are refused with no image.
  for (unsigned bits : {8u, 48u}) {
    Dib other = pattern(8, 8, bits);
    result = 0;
    EXPECT_TRUE(trevo_decolor(&other, &result).empty());
    EXPECT_EQ(result, -1);
  }
  // An allocator that runs dry: no image, -2.
  trevo_init([](std::size_t) -> void* { return nullptr; }, nullptr);
  EXPECT_TRUE(trevo_decolor(&colour, &result).empty());
  EXPECT_EQ(result, -2);
  trevo_init(nullptr, nullptr);
}

// Unsharp masking and the Laplacian work on the picture's rows without a working copy: their bytes
// are those the copying versions gave (hashes taken from them), including the amounts that
// saturate every difference.
TEST(PlexaraFilters, SharpenersKeepTheirBytes) {
  auto hash = [](const Dib& d) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < d.size(); ++i) h = (h ^ d.data()[i]) * 1099511628211ull;
    return h;
  };
  struct Case {
    const char* name;
    std::function<int(Dib*)> run;
    std::uint64_t expected[4];  // grey8, bgr24, deep36, deep48
  };
  const std::vector<Case> cases = {
      {"unsharp 1 5 1",
       [](Dib* d) { return trevo_unsharp_mask(d, 1, 5, 1); },
       {2810501236388531626ull, 538842009392282996ull, 15990760060687414038ull, 3783834146678288200ull}},
      {"unsharp 3 0 255",
       [](Dib* d) { return trevo_unsharp_mask(d, 3, 0, 255); },
       {2863336715407516408ull, 12230148268148077600ull, 10580352035307837268ull, 14991233374672006713ull}},
      {"unsharp 2 1 40000",
       [](Dib* d) { return trevo_unsharp_mask(d, 2, 1, 40000); },
       {15981856531753608076ull, 18275180124815424154ull, 6587408099845653975ull, 18142736355919719471ull}},
      {"laplacian",
       [](Dib* d) { return trevo_laplaciansharp(d); },
       {327605091023631467ull, 6344574968193594962ull, 645894482139748538ull, 4212479372579559753ull}},
  };
  const unsigned bits[4] = {8, 24, 36, 48};
  for (const auto& c : cases)
    for (int f = 0; f < 4; ++f) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(bits[f]) + " bits");
      Dib image = pattern(61, 37, bits[f]);
      ASSERT_EQ(c.run(&image), 0);
      EXPECT_EQ(hash(image), c.expected[f]) << std::hex << hash(image);
    }
}

// A smoother has nothing to smooth on a flat strip whose short side is below its sigma; the
// contrast filters (CLAHE, local colour correction, retinex) may move it and are left out.
TEST(PlexaraFilters, SmoothersLeaveAFlatStripFlat) {
  for (const auto& fc : filter_cases()) {
    const std::string name = fc.name;
    if (name == "clahe" || name == "llc" || name == "amsr") continue;
    for (unsigned bits : {8u, 24u, 48u}) {
      if (!(fc.accepted & (bits == 8 ? G8 : bits == 24 ? C24 : D48))) continue;
      Dib flat = filled(120, 20, bits, [&](int, int, int c) { return bits == 48 ? 20000 + 5000 * c : 100 + 50 * c; });
      Dib before = flat.clone();
      ASSERT_EQ(fc.run(&flat), 0) << name << " " << bits;
      auto after = kimage::dib_view(&flat);
      auto was = kimage::dib_view(&before);
      int worst = 0;
      for (int r = 0; r < 20; ++r)
        for (int i = 0; i < 120 * static_cast<int>(bits / 8); ++i)
          worst = std::max(worst, std::abs(after->row(r)[i] - was->row(r)[i]));
      EXPECT_LE(worst, 1) << name << " " << bits << " bits";
    }
  }
}

// Retinex sees no detail in a flat picture (its log ratio to every surround is zero): the picture
// keeps its brightness instead of going black. A soft ramp keeps its order from dark to bright.
TEST(PlexaraFilters, RetinexKeepsAFlatPictureAndARampsOrder) {
  for (unsigned bits : {8u, 24u, 48u}) {
    for (int level : {30, 200}) {
      Dib flat = filled(120, 90, bits, [&](int, int, int c) { return bits == 48 ? level * 200 + 500 * c : level + 10 * c; });
      const Dib before = flat.clone();
      ASSERT_EQ(trevo_amsr(&flat), 0);
      EXPECT_TRUE(same_bytes(flat, before)) << bits << " bits at " << level;
    }
  }
  Dib ramp = filled(256, 40, 8, [](int x, int, int) { return 60 + x / 4; });
  ASSERT_EQ(trevo_amsr(&ramp), 0);
  // Each step of the staircase is a small edge that retinex sharpens: the order holds per quarter.
  auto v = kimage::dib_view(&ramp);
  const std::uint8_t* row = v->row(20);
  int quarter[4] = {};
  for (int x = 0; x < 256; ++x) quarter[x / 64] += row[x];
  for (int q = 1; q < 4; ++q) EXPECT_GT(quarter[q], quarter[q - 1] + 64 * 8) << q;
}

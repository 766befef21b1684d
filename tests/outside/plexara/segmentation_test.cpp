#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <memory>
#include <vector>

#include "outside/plexara/plexara.h"
#include "tests/outside/plexara/fixtures.h"

using namespace plexara_test;

namespace {

struct Box {
  int x, row, w, h;  // left column, bottom stored row, size
  int b, g, r;
};

Dib picture(int w, int h, const std::vector<Box>& boxes, int background = 0) {
  return filled(w, h, 24, [&](int x, int row, int c) {
    for (const auto& q : boxes)
      if (x >= q.x && x < q.x + q.w && row >= q.row && row < q.row + q.h) return c == 0 ? q.b : (c == 1 ? q.g : q.r);
    return background;
  });
}

CountParams params(int outline = 1, int holes = 1, int approximation = 0) {
  CountParams p{};
  p.outline = outline;
  p.with_holes = holes;
  p.approximation = approximation;
  p.object_color[2] = 255;  // red
  p.max_area = FLT_MAX;
  p.max_perimeter = FLT_MAX;
  return p;
}

struct Segm {
  TrevoSegm* ctx;
  explicit Segm(TrevoSegm* c) : ctx(c) {}
  ~Segm() { trevo_segm_fini(ctx); }
  std::vector<SegmObjectRecord> records() const {
    SegmObjectRecord* array = nullptr;
    const int n = trevo_segm_result(ctx, &array);
    std::vector<SegmObjectRecord> out(array, array + std::max(n, 0));
    std::free(array);
    return out;
  }
  int count(const CountParams& p) {
    Dib labels = trevo_segm_param(ctx, &p);
    return labels.empty() ? -1 : static_cast<int>(records().size());
  }
};

std::vector<double> areas(const std::vector<SegmObjectRecord>& recs) {
  std::vector<double> a;
  for (const auto& r : recs) a.push_back(r.area);
  std::sort(a.begin(), a.end());
  return a;
}

const std::vector<Box> kSquares = {
    {5, 5, 10, 10, 255, 255, 255}, {30, 5, 20, 10, 255, 255, 255}, {10, 30, 30, 30, 255, 255, 255}};

}  // namespace

TEST(PlexaraSegmentation, InitRefusesOtherFormatsAndMethods) {
  Dib grey = pattern(16, 16, 8);
  EXPECT_EQ(trevo_segm_init(&grey, kSegmOtsuBright), nullptr);
  Dib colour = pattern(16, 16, 24);
  EXPECT_EQ(trevo_segm_init(&colour, 6), nullptr);
  EXPECT_EQ(trevo_segm_init(&colour, -1), nullptr);
  EXPECT_EQ(trevo_segm_init(nullptr, 0), nullptr);
  Segm s(trevo_segm_init(&colour, kSegmOtsuBright));
  ASSERT_NE(s.ctx, nullptr);
  // Nothing segmented yet: no records, no cuts.
  EXPECT_TRUE(s.records().empty());
  const POINT line[] = {{0, 0}, {15, 15}};
  EXPECT_TRUE(trevo_segm_split(s.ctx, line, 2).empty());
  CountParams bad = params(3);
  EXPECT_TRUE(trevo_segm_param(s.ctx, &bad).empty());
}

TEST(PlexaraSegmentation, OtsuCountsAreasCentresAndFilters) {
  Dib bright = picture(80, 70, kSquares);
  Dib dark = picture(80, 70, {{5, 5, 10, 10, 0, 0, 0}, {30, 5, 20, 10, 0, 0, 0}, {10, 30, 30, 30, 0, 0, 0}}, 255);
  for (auto [image, method] : {std::pair{&bright, kSegmOtsuBright}, std::pair{&dark, kSegmOtsuDark}}) {
    SCOPED_TRACE(method);
    Segm s(trevo_segm_init(image, method));
    ASSERT_NE(s.ctx, nullptr);
    ASSERT_EQ(s.count(params()), 3);
    const auto recs = s.records();
    EXPECT_EQ(areas(recs), (std::vector<double>{100, 200, 900}));
    for (const auto& r : recs) {
      EXPECT_GT(r.label, 0);
      if (r.area == 100) {
        EXPECT_FLOAT_EQ(r.center_x, 9.5f);
        EXPECT_FLOAT_EQ(r.center_y, 9.5f);  // stored rows, as the labels are drawn
        EXPECT_NEAR(r.perimeter, 36.0, 0.01);
      }
      if (r.area == 900) {
        EXPECT_FLOAT_EQ(r.center_y, 44.5f);
      }
    }
    // Area and perimeter ranges.
    CountParams p = params();
    p.min_area = 150;
    EXPECT_EQ(s.count(p), 2);
    p = params();
    p.max_area = 500;
    EXPECT_EQ(s.records().size(), 2u);  // records of the last call
    EXPECT_EQ(s.count(p), 2);
    p = params();
    p.min_perimeter = 40;
    p.max_perimeter = 100;
    EXPECT_EQ(s.count(p), 1);  // only the 20 x 10 one (perimeter 54)
  }
}

TEST(PlexaraSegmentation, ApproximationsAndLabelImage) {
  Dib image = picture(80, 70, kSquares);
  image.header()->biXPelsPerMeter = 5000;
  Segm s(trevo_segm_init(&image, kSegmOtsuBright));
  ASSERT_NE(s.ctx, nullptr);
  ASSERT_EQ(s.count(params(1, 1, 1)), 3);
  for (const auto& r : s.records())
    if (r.area == 100) {
      EXPECT_NEAR(r.major, 4.5 * std::sqrt(2.0), 0.1);
    }
  ASSERT_EQ(s.count(params(1, 1, 2)), 3);
  for (const auto& r : s.records()) {
    EXPECT_GE(r.major, r.minor);
    EXPECT_GT(r.minor, 0);
  }
  // Outline styles: filled, outline, none.
  struct Case {
    int outline;
    bool centre_red, edge_red;
  };
  for (const Case c : {Case{1, true, true}, Case{0, false, true}, Case{2, false, false}}) {
    SCOPED_TRACE(c.outline);
    const CountParams p = params(c.outline);
    Dib labels = trevo_segm_param(s.ctx, &p);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.bit_count(), 24u);
    EXPECT_EQ(labels.width(), 80);
    EXPECT_EQ(labels.height(), 70);
    EXPECT_EQ(labels.header()->biXPelsPerMeter, 5000);
    auto red = [&](int x, int row) {
      const std::uint8_t* px = pixel(labels, x, row);
      return px[0] == 0 && px[1] == 0 && px[2] == 255;
    };
    EXPECT_EQ(red(9, 9), c.centre_red);
    EXPECT_EQ(red(5, 9), c.edge_red);
    EXPECT_FALSE(red(60, 50));  // background
  }
  // The source was copied: changing it later changes nothing.
  std::memset(kimage::dib_bits(&image), 0, image.header()->biSizeImage);
  EXPECT_EQ(s.count(params()), 3);
}

TEST(PlexaraSegmentation, HolesKeptOrFilled) {
  Dib ring = picture(60, 60, {{20, 20, 10, 10, 0, 0, 0}, {10, 10, 30, 30, 255, 255, 255}});
  Segm s(trevo_segm_init(&ring, kSegmOtsuBright));
  ASSERT_EQ(s.count(params(1, 1)), 1);
  EXPECT_EQ(s.records()[0].area, 800);
  ASSERT_EQ(s.count(params(1, 0)), 1);
  EXPECT_EQ(s.records()[0].area, 900);
}

TEST(PlexaraSegmentation, AWatchedCancelStopsACountAndKeepsTheLastOne) {
  Dib image = picture(80, 70, kSquares);
  Segm s(trevo_segm_init(&image, kSegmOtsuBright));
  ASSERT_EQ(s.count(params()), 3);
  std::atomic<int> cancel{1};
  trevo_segm_watch(s.ctx, &cancel);
  CountParams small = params();
  small.max_area = 150;
  EXPECT_TRUE(trevo_segm_param(s.ctx, &small).empty());
  const POINT cut[2] = {{10, 0}, {10, 20}};
  EXPECT_TRUE(trevo_segm_split(s.ctx, cut, 2).empty());
  EXPECT_EQ(areas(s.records()), (std::vector<double>{100, 200, 900}));
  cancel = 0;
  EXPECT_EQ(s.count(small), 1);
  trevo_segm_watch(s.ctx, nullptr);
}

TEST(PlexaraSegmentation, LabelsRunInBlockOrderAndHolesFillByFourNeighbours) {
  // A's first pixel is a row above B's but both start in the first row of 2x2 blocks, A's block
  // further left: A is numbered first. The ring's hole meets the outside only at a corner.
  Dib image = picture(24, 10,
                      {{15, 4, 3, 3, 0, 0, 0},        // the ring's hole
                       {14, 3, 1, 1, 0, 0, 0},        // its missing corner
                       {0, 1, 3, 3, 255, 255, 255},   // A
                       {10, 0, 2, 2, 255, 255, 255},  // B
                       {14, 3, 5, 5, 255, 255, 255}},
                      0);
  Segm s(trevo_segm_init(&image, kSegmOtsuBright));
  ASSERT_EQ(s.count(params(1, 0)), 3);
  auto recs = s.records();
  EXPECT_EQ(recs[0].area, 9);
  EXPECT_EQ(recs[1].area, 4);
  EXPECT_EQ(recs[2].area, 24);  // the hole is filled
  ASSERT_EQ(s.count(params(1, 1)), 3);
  EXPECT_EQ(s.records()[2].area, 15);
}

TEST(PlexaraSegmentation, WatershedPartsTouchingDiscs) {
  // Two discs of radius 12 whose centres are 20 apart, and one apart from them.
  auto disc = [](int x, int row, int cx, int cy, int r) {
    return (x - cx) * (x - cx) + (row - cy) * (row - cy) <= r * r;
  };
  Dib image = filled(100, 50, 24, [&](int x, int row, int) {
    return disc(x, row, 20, 25, 12) || disc(x, row, 40, 25, 12) || disc(x, row, 80, 25, 10) ? 230 : 20;
  });
  Segm ws(trevo_segm_init(&image, kSegmWatershed));
  ASSERT_NE(ws.ctx, nullptr);
  EXPECT_EQ(ws.count(params()), 3);
  Segm otsu(trevo_segm_init(&image, kSegmOtsuBright));
  EXPECT_EQ(otsu.count(params()), 2);
}

TEST(PlexaraSegmentation, HistogramRangesInBothBlockOrders) {
  // Red and green squares on black.
  const std::vector<Box> boxes = {{5, 5, 10, 10, 0, 0, 255}, {25, 5, 10, 10, 0, 0, 255}, {5, 25, 10, 10, 0, 255, 0}};
  Dib image = picture(40, 40, boxes);
  Segm rgb(trevo_segm_init(&image, kSegmRgbHistogram));
  // A finished count lists the graph channels 0, 1, 2: blue, green, red.
  CountParams p = params();
  p.lower[0] = 0, p.width[0] = 50;
  p.lower[1] = 0, p.width[1] = 50;
  p.lower[2] = 200, p.width[2] = 55;
  EXPECT_EQ(rgb.count(p), 2);
  // The preview block lists them red, green, blue; display colour 0 restores the picture.
  CountParams preview{};
  preview.lower[0] = 0, preview.width[0] = 50;    // red 0..50
  preview.lower[1] = 200, preview.width[1] = 55;  // green 200..255
  preview.lower[2] = 0, preview.width[2] = 50;    // blue
  preview.display_color[0] = 255;                 // blue
  Dib shown = image.clone();
  trevo_segm_binary(rgb.ctx, &preview, &shown);
  EXPECT_EQ(pixel(shown, 8, 28)[0], 255);  // the green square is painted blue
  EXPECT_EQ(pixel(shown, 8, 28)[1], 0);
  EXPECT_EQ(pixel(shown, 8, 8)[2], 255);  // red stays red
  preview = CountParams{};
  preview.width[0] = preview.width[1] = preview.width[2] = 255;
  trevo_segm_binary(rgb.ctx, &preview, &shown);
  EXPECT_TRUE(same_bytes(shown, image));

  // HSV: channels 0, 1, 2 are hue, saturation, value; green has hue 85 of 255.
  Segm hsv(trevo_segm_init(&image, kSegmHsvHistogram));
  p = params();
  p.lower[0] = 80, p.width[0] = 10;
  p.lower[1] = 200, p.width[1] = 55;
  p.lower[2] = 200, p.width[2] = 55;
  EXPECT_EQ(hsv.count(p), 1);
}

TEST(PlexaraSegmentation, PickedComponentsAndHistograms) {
  const std::vector<Box> boxes = {{0, 0, 10, 10, 0, 0, 255}, {10, 0, 10, 10, 0, 255, 0}};
  Dib image = picture(20, 20, boxes);  // squares in the bottom half
  Segm rgb(trevo_segm_init(&image, kSegmRgbHistogram));
  int a = -1, b = -1, c = -1;
  ASSERT_EQ(trevo_segm_pos(rgb.ctx, 3, 15, 0, &a, &b, &c), 0);  // y from the top
  EXPECT_EQ(std::tuple(a, b, c), std::tuple(255, 0, 0));
  ASSERT_EQ(trevo_segm_pos(rgb.ctx, 3, 3, 0, &a, &b, &c), 0);  // black top half
  EXPECT_EQ(std::tuple(a, b, c), std::tuple(0, 0, 0));
  // 3 x 3 average across the red/green border.
  ASSERT_EQ(trevo_segm_pos(rgb.ctx, 10, 15, 1, &a, &b, &c), 0);
  EXPECT_EQ(a, 85);
  EXPECT_EQ(b, 170);
  a = b = c = -1;
  EXPECT_LT(trevo_segm_pos(rgb.ctx, 20, 5, 0, &a, &b, &c), 0);
  EXPECT_LT(trevo_segm_pos(rgb.ctx, 5, -1, 0, &a, &b, &c), 0);
  EXPECT_EQ(std::tuple(a, b, c), std::tuple(-1, -1, -1));
  Segm hsv(trevo_segm_init(&image, kSegmHsvHistogram));
  ASSERT_EQ(trevo_segm_pos(hsv.ctx, 15, 15, 0, &a, &b, &c), 0);
  EXPECT_EQ(std::tuple(a, b, c), std::tuple(255, 255, 85));  // value, saturation, hue

  std::vector<float> bins(768, -1.f);
  int m1 = -1, m2 = -1, m3 = -1;
  ASSERT_EQ(trevo_segm_histogram_rgb(rgb.ctx, bins.data(), &m1, &m2, &m3), 0);
  EXPECT_EQ(bins[255], 100);        // red
  EXPECT_EQ(bins[256 + 255], 100);  // green
  EXPECT_EQ(bins[512 + 0], 400);    // blue: all zero
  EXPECT_EQ(std::tuple(m1, m2, m3), std::tuple(255, 255, 0));
  ASSERT_EQ(trevo_segm_histogram_hsv(rgb.ctx, bins.data(), &m1, &m2, &m3), 0);
  EXPECT_EQ(bins[0 + 255], 200);   // value
  EXPECT_EQ(bins[512 + 85], 100);  // hue of green
  EXPECT_EQ(m3, 85);
}

TEST(PlexaraSegmentation, ColourCubeAddRemoveAndCancel) {
  const std::vector<Box> boxes = {{2, 2, 6, 6, 0, 0, 250}, {12, 2, 6, 6, 0, 240, 0}, {2, 12, 6, 6, 5, 5, 245}};
  Dib image = picture(20, 20, boxes);
  Segm s(trevo_segm_init(&image, kSegmColorCube));
  auto command = [&](int op, int r, int g, int b, Dib* shown = nullptr) {
    CubeCommand c{};
    c.operation = op;
    c.color[0] = r, c.color[1] = g, c.color[2] = b;
    c.tolerance[0] = c.tolerance[1] = c.tolerance[2] = 10;
    c.display_color[1] = 255;
    trevo_segm_cube(s.ctx, &c, shown);
  };
  Dib shown = image.clone();
  command(1, 250, 0, 0, &shown);
  EXPECT_EQ(pixel(shown, 4, 14)[1], 255);  // second red square previewed green
  EXPECT_EQ(pixel(shown, 14, 4)[1], 240);  // the green one untouched
  EXPECT_EQ(s.count(params()), 2);
  command(1, 0, 240, 0);
  EXPECT_EQ(s.count(params()), 3);
  command(-1, 248, 2, 2);
  EXPECT_EQ(s.count(params()), 1);
  // Re-opened on a result view and cancelled: the selection returns.
  command(3, 0, 0, 0);
  command(1, 250, 0, 0);
  EXPECT_EQ(s.count(params()), 3);
  command(4, 0, 0, 0);
  EXPECT_EQ(s.count(params()), 1);
  // Ending the preview shows the source again.
  command(0, 0, 0, 0, &shown);
  EXPECT_TRUE(same_bytes(shown, image));
}

TEST(PlexaraSegmentation, CutsMakeNumberedStates) {
  // One bar of 40 x 10.
  Dib image = picture(60, 50, {{10, 20, 40, 10, 255, 255, 255}});
  Segm s(trevo_segm_init(&image, kSegmOtsuBright));
  ASSERT_EQ(s.count(params()), 1);
  auto cut = [&](POINT a, POINT b) {
    const POINT line[] = {a, b};
    Dib labels = trevo_segm_split(s.ctx, line, 2);
    return labels.empty() ? -1 : static_cast<int>(s.records().size());
  };
  auto state = [&](int n) {
    Dib labels = trevo_segm_splitn(s.ctx, n);
    return labels.empty() ? -1 : static_cast<int>(s.records().size());
  };
  EXPECT_EQ(cut({20, 10}, {20, 40}), 2);  // cut 0
  EXPECT_EQ(areas(s.records()), (std::vector<double>{100, 290}));
  EXPECT_EQ(cut({35, 10}, {35, 40}), 3);  // cut 1
  EXPECT_EQ(state(1), 2);
  EXPECT_EQ(state(0), 1);
  EXPECT_EQ(state(2), 3);
  EXPECT_EQ(state(3), -1);
  // After an undo a new cut is made: cut 1 stays off until the history drops it.
  EXPECT_EQ(state(1), 2);
  EXPECT_EQ(cut({45, 10}, {45, 40}), 3);  // cut 2
  const std::int32_t drop[] = {1};
  Dib after = trevo_segm_splitdel(s.ctx, drop, 1);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(s.records().size(), 3u);
  EXPECT_EQ(state(1), 2);
  EXPECT_EQ(state(2), 3);
  EXPECT_EQ(state(3), -1);
  // A diagonal cut still parts the bar under 8-connected labelling.
  EXPECT_EQ(cut({25, 15}, {33, 35}), 4);
  // Lines that touch no object, single points and bad numbers change nothing.
  EXPECT_EQ(cut({0, 0}, {5, 45}), -1);
  const POINT one[] = {{30, 25}};
  EXPECT_TRUE(trevo_segm_split(s.ctx, one, 1).empty());
  const std::int32_t bad[] = {7, -1};
  EXPECT_TRUE(trevo_segm_splitdel(s.ctx, bad, 2).empty());
  EXPECT_EQ(state(3), 4);
  // New parameters keep the cuts.
  EXPECT_EQ(s.count(params(0)), 4);
  // Split mode: an image when the mode changes, none otherwise.
  EXPECT_FALSE(trevo_segm_splitstate(s.ctx, 1, 0).empty());
  EXPECT_TRUE(trevo_segm_splitstate(s.ctx, 1, 1).empty());
}

TEST(PlexaraSegmentation, FlatPictureGivesNoObjects) {
  Dib flat = picture(30, 20, {}, 128);
  for (int method = kSegmWatershed; method <= kSegmColorCube; ++method) {
    SCOPED_TRACE(method);
    Segm s(trevo_segm_init(&flat, method));
    ASSERT_NE(s.ctx, nullptr);
    const CountParams p = params();
    Dib labels = trevo_segm_param(s.ctx, &p);
    ASSERT_FALSE(labels.empty());
    EXPECT_TRUE(s.records().empty());
  }
}

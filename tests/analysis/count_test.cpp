// Segmentation counts through the program's blocks: parameters from the options, the result table's
// rows, sorting and averages, and the workbook read back by openpyxl.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "analysis/count/count_table.h"
#include "fixtures.h"

namespace {

using kanalysis::CountOptions;

// Black picture with white discs (centres in stored rows, radius r).
struct Disc {
  int cx, cy, r;
};
// Fills the pixels whose squared distance from the centre is at most r squared, so radius 1 gives
// five pixels: the centre and its four neighbours. Nothing is clipped at the edge, so each disc
// must lie wholly inside the picture.
kimage::Dib discs(int w, int h, const std::vector<Disc>& list) {
  kimage::Dib d = ktest::colour_image(w, h, 0, 0, 0);
  for (const Disc& c : list)
    for (int y = c.cy - c.r; y <= c.cy + c.r; ++y)
      for (int x = c.cx - c.r; x <= c.cx + c.r; ++x)
        if ((x - c.cx) * (x - c.cx) + (y - c.cy) * (y - c.cy) <= c.r * c.r) std::memset(ktest::pixel(d, x, y), 255, 3);
  return d;
}

// Runs one bright-object segmentation from init to fini and returns the records by value. The C
// array has to be copied before it is freed, and a negative object count gives an empty vector
// instead of a bad range.
std::vector<SegmObjectRecord> count(const kimage::Dib& image, const CountOptions& o) {
  TrevoSegm* ctx = trevo_segm_init(&image, kSegmOtsuBright);
  EXPECT_NE(ctx, nullptr);
  const CountParams p = kanalysis::MakeCountParams(o);
  kimage::Dib labels = trevo_segm_param(ctx, &p);
  EXPECT_FALSE(labels.empty());
  SegmObjectRecord* recs = nullptr;
  const int n = trevo_segm_result(ctx, &recs);
  std::vector<SegmObjectRecord> out(recs, recs + std::max(n, 0));
  std::free(recs);
  trevo_segm_fini(ctx);
  return out;
}

// The discs neither touch each other nor reach the border of a 100 by 90 picture, so each is one
// whole object. Their areas are about 113, 314 and 616 pixels, far enough apart for an area limit
// to separate them.
const std::vector<Disc> kDiscs = {{20, 20, 6}, {60, 25, 10}, {35, 60, 14}};

}  // namespace

TEST(CountTable, KnownDiscsGiveCountAreaPerimeterAndCentres) {
  CountOptions o;
  o.approximation = kanalysis::kApproxCircle;
  const auto recs = count(discs(100, 90, kDiscs), o);
  ASSERT_EQ(recs.size(), kDiscs.size());
  for (const Disc& d : kDiscs) {
    SCOPED_TRACE(d.r);
    // Records are matched by centre, within half a pixel on both axes, so the test does not depend
    // on the order in which objects are found.
    auto it = std::find_if(recs.begin(), recs.end(), [&](const SegmObjectRecord& r) {
      return std::abs(r.center_x - d.cx) < 0.5 && std::abs(r.center_y - d.cy) < 0.5;
    });
    ASSERT_NE(it, recs.end());
    const double pi_r2 = M_PI * d.r * d.r;
    // Pixel discs only approximate a circle, hence relative tolerances: for radius 6 the area may
    // be 113.1 give or take 9.0, and the perimeter 37.7 give or take 5.7.
    EXPECT_NEAR(it->area, pi_r2, 0.08 * pi_r2);
    EXPECT_NEAR(it->perimeter, 2 * M_PI * d.r, 0.15 * 2 * M_PI * d.r);
    // With the circle approximation the major value is the radius, not the diameter.
    EXPECT_NEAR(it->major, d.r, 1.0);
  }
}

TEST(CountTable, OptionsBecomeTheBlock) {
  CountOptions o;
  o.object_color = 0x00112233;  // red 0x33, green 0x22, blue 0x11
  o.filter.area_on = true;
  o.filter.area_min = 500, o.filter.area_max = 100;  // reversed: swapped
  const CountParams p = kanalysis::MakeCountParams(o);
  EXPECT_EQ(p.object_color[0], 0x11);
  EXPECT_EQ(p.object_color[2], 0x33);
  EXPECT_EQ(p.min_area, 100);
  EXPECT_EQ(p.max_area, 500);
  // A filter left off becomes the widest range, from 0 to the no-limit value.
  EXPECT_EQ(p.min_perimeter, 0);
  EXPECT_EQ(p.max_perimeter, kanalysis::kNoFilterMax);
  // The area filter keeps only the large disc.
  o.filter.area_min = 400, o.filter.area_max = 0;
  // Opens the upper end, so the range runs from 400 upwards: 113 and 314 drop out and 616 stays.
  o.filter.area_max = kanalysis::kNoFilterMax;
  EXPECT_EQ(count(discs(100, 90, kDiscs), o).size(), 1u);
}

// The flag and the value together tell three cases apart: a number, an empty field (valid, but
// without a value) and a bad text. Surrounding blanks and a plus sign are accepted, while a
// decimal comma or trailing letters reject the whole text.
TEST(CountTable, FilterTexts) {
  struct Case {
    std::u16string text;
    bool ok;
    std::optional<double> value;
  } cases[] = {{u"", true, std::nullopt},
               {u"  12.5 ", true, 12.5},
               {u"1e3", true, 1000.0},
               {u"12,5", false, std::nullopt},
               {u"12 px", false, std::nullopt},
               {u"abc", false, std::nullopt},
               {u"+2", true, 2.0},
               {u"-", false, std::nullopt}};
  for (const Case& c : cases) {
    // Starts as false, so a true result must have been written by the parser.
    bool ok = false;
    EXPECT_EQ(kanalysis::ParseFilterNumber(c.text, ok), c.value);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(CountTable, RowsSortAndAverage) {
  std::vector<SegmObjectRecord> recs(3);
  const float xs[] = {5, 1, 3};
  const double areas[] = {10, 30, 20};
  for (int i = 0; i < 3; ++i) {
    recs[i].label = i + 1;
    recs[i].center_x = xs[i];
    recs[i].area = areas[i];
    recs[i].perimeter = areas[i] / 2;
    recs[i].major = static_cast<float>(i);
  }
  auto rows = kanalysis::CountTableRows(recs, kanalysis::kApproxNone, 2.0, 1, true, u"Average");
  ASSERT_EQ(rows.size(), 4u);
  // Scale 2 multiplies lengths once and areas by its square: centre x 5 becomes 10.0, area 10
  // becomes 40.0 and perimeter 5 becomes 10.0. The first row is also the first record although its
  // x is the largest, so the rows follow the order of the records.
  EXPECT_EQ(rows[0].cells, (std::vector<std::u16string>{u"1", u"(10.0, 0.0)", u"40.0", u"10.0"}));
  EXPECT_EQ(rows[3].label, -1);
  // The areas 10, 30 and 20 average 20, which times 4 is 80.0.
  EXPECT_EQ(rows[3].cells[2], u"80.0");  // mean of the shown areas
  // A single object has no average row; circles add the radius column.
  EXPECT_EQ(kanalysis::CountTableRows({recs[0]}, kanalysis::kApproxCircle, 1, 0, true, u"A").size(), 1u);
  EXPECT_EQ(kanalysis::CountTableRows({recs[0]}, kanalysis::kApproxCircle, 1, 0, true, u"A")[0].cells.size(), 5u);
  auto labels = [](const std::vector<SegmObjectRecord>& r) {
    std::vector<int> l;
    for (auto& x : r) l.push_back(x.label);
    return l;
  };
  // The third argument is the table column and the last one true for ascending. Centres 1, 3, 5
  // belong to labels 2, 3, 1; falling areas 30, 20, 10 happen to give the same order.
  EXPECT_EQ(labels(kanalysis::SortCountRecords(recs, 0, 1, true)), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(labels(kanalysis::SortCountRecords(recs, 0, 2, false)), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(labels(kanalysis::SortCountRecords(recs, 0, 0, false)), (std::vector<int>{3, 2, 1}));
}

TEST(CountTable, WorkbookReadBackByOpenpyxl) {
  // The exit status of a trial import decides whether the test can run at all.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) GTEST_SKIP() << "no openpyxl";
  const auto dir = std::filesystem::temp_directory_path() / ("kcount" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto xlsx = dir / "count.xlsx";
  CountOptions o;
  const kimage::Dib image = discs(100, 90, kDiscs);
  const auto recs = count(image, o);
  const auto rows = kanalysis::CountTableRows(recs, 0, 1, 2, true, u"Average");
  const std::vector<std::u16string> headers = {u"No.", u"Centre", u"Area", u"Perimeter"};
  // An empty string means success; any other text appears in the failure message.
  ASSERT_EQ(kanalysis::ExportCountWorkbook(xlsx.string(), headers, rows, &image), "");
  const auto py = dir / "check.py";
  // The temporary stream closes at the end of this statement, so the script is complete before
  // Python reads it. Only the three objects may have a value in the first column, so the average
  // row must leave it empty. A failed assert gives a nonzero exit status.
  std::ofstream(py) << "import sys, openpyxl\n"
                       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                       "rows = list(ws.iter_rows(values_only=True))\n"
                       "assert rows[0][:4] == ('No.', 'Centre', 'Area', 'Perimeter'), rows[0]\n"
                       "data = [r for r in rows[1:] if r[0] is not None]\n"
                       "assert len(data) == 3, data\n"
                       "assert [r[0] for r in data] == [1, 2, 3], data\n"
                       "assert all(isinstance(r[0], (int, float)) for r in data)\n"
                       "assert all(isinstance(v, (int, float)) for r in data for v in r[2:4]), data\n"
                       "assert all(isinstance(r[1], str) and r[1].startswith('(') for r in data), data\n"
                       "import zipfile\n"
                       "names = zipfile.ZipFile(sys.argv[1]).namelist()\n"
                       "assert any(n.startswith('xl/media/') and n.endswith('.png') for n in names), names\n"
                       "print(rows[1])\n";
  EXPECT_EQ(std::system(("/usr/bin/python3 " + py.string() + " " + xlsx.string()).c_str()), 0);
  std::filesystem::remove_all(dir);
}

// The picture below the table is two thirds of the image's pixels in points, whatever resolution
// the image carries (a calibrated microscope image is thousands of pixels per inch).
TEST(CountTable, WorkbookPictureIsTwoThirdsOfItsPixelsInPointsAtAnyResolution) {
  const auto dir = std::filesystem::temp_directory_path() / ("kcountpic" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  kimage::Dib image = discs(120, 90, kDiscs);
  const std::vector<std::u16string> headers = {u"No.", u"Centre", u"Area", u"Perimeter"};
  // No resolution, about 96 dpi and 12700 dpi. Sized by resolution, 120 pixels would be 90 points
  // wide at 96 dpi and under one point at 12700, instead of the expected 80.
  for (const std::int32_t ppm : {0, 3780, 500000}) {
    SCOPED_TRACE(ppm);
    image.header()->biXPelsPerMeter = image.header()->biYPelsPerMeter = ppm;
    const auto xlsx = dir / ("pic" + std::to_string(ppm) + ".xlsx");
    ASSERT_EQ(kanalysis::ExportCountWorkbook(xlsx.string(), headers, {}, &image), "");
    // Drawing extents are in EMU, 12700 to the point; 120 by 90 pixels must give 80 by 60 points,
    // within one point. On a mismatch print returns None, so the exit status becomes 1.
    const std::string cmd = "/usr/bin/python3 -c \"import re, sys, zipfile; "
                            "x = zipfile.ZipFile(sys.argv[1]).read('xl/drawings/drawing1.xml').decode(); "
                            "cx, cy = map(int, re.search(r'<a:ext cx=.(\\d+). cy=.(\\d+)', x).groups()); "
                            "pt = 12700; "
                            "sys.exit(0 if abs(cx - 80 * pt) < pt and abs(cy - 60 * pt) < pt else print(cx / pt, cy / pt) or 1)\" " +
                            xlsx.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::filesystem::remove_all(dir);
}

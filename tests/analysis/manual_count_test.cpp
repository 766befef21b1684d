// Manual counting without windows: the count table and its exports, erasing by hit radius, the
// drawn marks, the presets blob and the export size options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "analysis/count/manual_count.h"
#include "platform/base/md5.h"
#include "platform/base/settings_store.h"
#include "tests/analysis/fixtures.h"

namespace kanalysis {
namespace {

// Checks the counting code on plain data: types with marks go in, and rows, clipboard text,
// painted pixels, preset bytes or a workbook come out. The preset tests depend on one layout, 16
// identifying bytes, then the MD5 of the rest, then the payload from offset 32, so a test that
// edits the payload must write the digest again. Export options come from the settings store,
// which a temporary one replaces. The fixed texts here stand in for translated ones.
const ManualCountTexts kTexts{u"Type", u"Count", u"Percent", u"Total", u"(no name)"};

// Builds a red square type with marks at x = 0, 10, 20 and so on, all at y = 5. The table tests
// use only their number; tests that need places set the marks themselves.
ManualCountType type(std::u16string name, std::size_t marks, std::uint8_t size = 3) {
  ManualCountType t{std::move(name), 0x0000FF, size, kShapeSquare, {}};
  for (std::size_t i = 0; i < marks; ++i) t.marks.push_back({static_cast<int>(10 * i), 5});
  return t;
}

TEST(ManualCountTable, RowsSharesAndTotal) {
  struct Case {
    ManualCountTypes types;
    std::vector<std::vector<std::u16string>> rows;
    std::u16string clipboard;
  };
  // Shares are taken of all marks together: with 1 and 7 marks they are 1 / 8 = 12.50% and 7 / 8 =
  // 87.50%. Without marks the rows are shorter, but the clipboard text still keeps the tab for the
  // missing share.
  const Case cases[] = {
      // No marks: names and zero counts, no shares, no total.
      {{type(u"a", 0), type(u"", 0)},
       {{u"Type", u"Count", u"Percent"}, {u"a", u"0"}, {u"(no name)", u"0"}},
       u"Type\tCount\tPercent\r\na\t0\t\r\n(no name)\t0\t\r\n"},
      // One type with marks: 100.00%, no total row, the text ends with a line end.
      {{type(u"a", 2)},
       {{u"Type", u"Count", u"Percent"}, {u"a", u"2", u"100.00%"}},
       u"Type\tCount\tPercent\r\na\t2\t100.00%\r\n"},
      // Two types: the total row ends the text without a line end.
      {{type(u"a", 1), type(u"b", 7)},
       {{u"Type", u"Count", u"Percent"}, {u"a", u"1", u"12.50%"}, {u"b", u"7", u"87.50%"}, {u"Total", u"8", u"100%"}},
       u"Type\tCount\tPercent\r\na\t1\t12.50%\r\nb\t7\t87.50%\r\nTotal\t8\t100%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ManualCountExportRows(c.types, kTexts), c.rows);
    EXPECT_EQ(ManualCountClipboardText(c.types, kTexts), c.clipboard);
  }
}

TEST(ManualCountTable, DefaultColoursStopAtTheLast) {
  EXPECT_EQ(ManualCountDefaultColor(0), 0x0000FFu);
  EXPECT_EQ(ManualCountDefaultColor(19), 0x00C0A8u);  // (168, 192, 0)
  // Indexes past 19 stay at the last colour and do not wrap round to the first.
  EXPECT_EQ(ManualCountDefaultColor(20), ManualCountDefaultColor(19));
  EXPECT_EQ(ManualCountDefaultColor(57), ManualCountDefaultColor(19));
}

TEST(ManualCountMarks, EraseTakesOneMarkPerTypeWithinItsRadius) {
  // Client points equal image pixels here, so the distances below can be read straight from the
  // marks.
  auto identity = [](MarkPoint m) { return QPoint(m.x, m.y); };
  ManualCountTypes types{type(u"a", 0), type(u"b", 0, 1)};
  types[0].marks = {{10, 10}, {11, 10}, {40, 40}};
  types[1].marks = {{12, 10}};
  // Both types lose a mark under the cursor; of type a the earlier-placed one goes first.
  EXPECT_EQ(EraseMarksAt(types, QPoint(11, 11), identity, 96), 2);
  // The click at (11, 11) is within 3 of both (10, 10) and (11, 10), yet only the first goes. The
  // mark of type b at (12, 10) is one pixel away on each axis, so two marks go in all.
  EXPECT_EQ(types[0].marks, (std::vector<MarkPoint>{{11, 10}, {40, 40}}));
  EXPECT_TRUE(types[1].marks.empty());
  // A size-1 type is hit with radius 2, not 1.
  types[1].marks = {{20, 20}};
  // (22, 20) lies exactly 2 from the mark, so the radius itself still hits; the marks left in type
  // a are out of reach.
  EXPECT_EQ(EraseMarksAt(types, QPoint(22, 20), identity, 96), 1);
  // Radius 3 at 96 dpi, 6 at 192 dpi.
  types[0].marks = {{0, 0}};
  EXPECT_EQ(EraseMarksAt(types, QPoint(5, 0), identity, 96), 0);
  // The radius grows with the resolution: 3 * 192 / 96 = 6 reaches the mark 5 pixels away, which 3
  // did not.
  EXPECT_EQ(EraseMarksAt(types, QPoint(5, 0), identity, 192), 1);
}

TEST(ManualCountMarks, DrawnAtTheirZoomedPlaceInTheirShape) {
  QImage img(100, 100, QImage::Format_RGB32);
  img.fill(Qt::white);
  ManualCountTypes types{type(u"a", 0, 3), type(u"b", 0, 3)};
  types[0].marks = {{10, 10}};
  types[1].shape = kShapeApexUp;
  types[1].color = 0x00FF00;
  types[1].marks = {{30, 30}};
  {
    // The painter lives in its own block, so that painting has ended before the pixels are read.
    QPainter p(&img);
    MarkDrawing d;
    // The zoom moves the marks but does not enlarge them: (10, 10) lands on (20, 20) while the
    // half-size stays 3, so (24, 24) is already outside.
    d.mul = 2;  // zoomed 2:1
    DrawManualMarks(p, types, d);
  }
  // A square of half-size 3 around (20, 20).
  EXPECT_EQ(img.pixel(17, 17), qRgb(255, 0, 0));
  EXPECT_EQ(img.pixel(22, 22), qRgb(255, 0, 0));
  EXPECT_EQ(img.pixel(24, 24), qRgb(255, 255, 255));
  // The triangle with its apex up at (60, 60): filled near the base, empty at the top corners.
  EXPECT_EQ(img.pixel(60, 62), qRgb(0, 255, 0));
  EXPECT_EQ(img.pixel(57, 57), qRgb(255, 255, 255));
  EXPECT_EQ(img.pixel(63, 57), qRgb(255, 255, 255));
}

// The export's scale for a small image (300 rows: 29 percent) still leaves every mark in the
// pixels, in every shape: the half-size does not drop below one pixel.
TEST(ManualCountMarks, ASmallExportScaleStillDrawsEveryMark) {
  // Runs through each shape value from 0 to 6, as the shapes are not all painted in the same way.
  for (int shape = 0; shape <= 6; ++shape) {
    SCOPED_TRACE(shape);
    QImage img(40, 40, QImage::Format_RGB32);
    img.fill(Qt::white);
    ManualCountTypes types{type(u"a", 0, 3)};
    types[0].shape = shape;
    types[0].marks = {{20, 20}};
    {
      QPainter p(&img);
      MarkDrawing d;
      // Integer division gives 30000 / 1024 = 29. A half-size of 3 would shrink to 3 * 29 / 100 =
      // 0.87, which whole pixels would cut to 0.
      d.scale_percent = 300 * 100 / 1024;
      DrawManualMarks(p, types, d);
    }
    int red = 0;
    // Only the surroundings of (20, 20) are searched, so a mark painted elsewhere would not count.
    for (int y = 15; y < 25; ++y)
      for (int x = 15; x < 25; ++x) red += img.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_GT(red, 0);
  }
}

TEST(ManualCountMarks, ShapePolygons) {
  // The corners use x + width and y + height, thus 10, not QRect's right() and bottom(), which are
  // 9 here.
  const QRect box(0, 0, 10, 10);
  EXPECT_EQ(MarkShapePolygon(kShapeApexUp, box), (std::vector<QPoint>{{5, 0}, {0, 10}, {10, 10}}));
  EXPECT_EQ(MarkShapePolygon(kShapeApexLeft, box), (std::vector<QPoint>{{10, 10}, {10, 0}, {0, 5}}));
  EXPECT_EQ(MarkShapePolygon(kShapeDiamond, box), (std::vector<QPoint>{{0, 5}, {5, 0}, {10, 5}, {5, 10}}));
  // A square has no polygon; an empty result is the answer for it, not an error.
  EXPECT_TRUE(MarkShapePolygon(kShapeSquare, box).empty());
}

// ---- presets ------------------------------------------------------------------------------------

ManualCountPresets sample_presets() {
  // The samples cover an empty type name, an empty preset name and a preset without types, so that
  // the round trip meets zero lengths and counts.
  ManualCountType a{u"Cells & more", 0x123456, 5, kShapeDiamond, {}};
  ManualCountType b{u"", 0xFF, 1, kShapeCircle, {}};
  return {{u"First", {a, b}}, {u"", {}}, {u"Third", {b}}};
}

TEST(ManualCountPresets, BlobRoundTripAndItsSmallestForm) {
  const std::vector<std::uint8_t> empty = WriteManualCountPresets({});
  // 16 identifying bytes, 16 digest bytes and a four-byte preset count of zero make 36.
  ASSERT_EQ(empty.size(), 36u);
  // The digest covers only what follows it, which for an empty list is the zero count.
  const std::uint8_t zero[4] = {};
  const kbase::Md5Digest d = kbase::md5(zero, 4);
  EXPECT_EQ(std::memcmp(empty.data() + 16, d.data(), 16), 0);
  EXPECT_EQ(empty[0], 0x64);
  EXPECT_EQ(empty[15], 0x8f);
  EXPECT_TRUE(ReadManualCountPresets(empty.data(), empty.size()).empty());

  const ManualCountPresets p = sample_presets();
  const std::vector<std::uint8_t> blob = WriteManualCountPresets(p);
  EXPECT_EQ(ReadManualCountPresets(blob.data(), blob.size()), p);
}

TEST(ManualCountPresets, AnyChangedByteAfterTheDigestMakesItUnreadable) {
  const std::vector<std::uint8_t> blob = WriteManualCountPresets(sample_presets());
  // The places hit the identifying bytes (0), the digest (20), the preset count (32), the data
  // after it (40) and the very end.
  for (std::size_t at : {std::size_t{0}, std::size_t{20}, std::size_t{32}, std::size_t{40}, blob.size() - 1}) {
    std::vector<std::uint8_t> bad = blob;
    bad[at] ^= 0x01;
    EXPECT_TRUE(ReadManualCountPresets(bad.data(), bad.size()).empty()) << at;
  }
  // One byte less than the smallest valid blob.
  EXPECT_TRUE(ReadManualCountPresets(blob.data(), 35).empty());
}

// A digest-valid blob that claims more than it holds keeps what it holds and allocates no more.
TEST(ManualCountPresets, ClaimedCountsAreBoundedByTheBytes) {
  std::vector<std::uint8_t> blob = WriteManualCountPresets({{u"A", {}}});
  // The preset count becomes 0xFFFFFFFF although the blob holds a single preset.
  blob[32] = 0xFF, blob[33] = 0xFF, blob[34] = 0xFF, blob[35] = 0xFF;
  // Without a fresh digest the blob would be rejected before its count is looked at.
  const kbase::Md5Digest d = kbase::md5(blob.data() + 32, blob.size() - 32);
  std::copy(d.begin(), d.end(), blob.begin() + 16);
  const ManualCountPresets p = ReadManualCountPresets(blob.data(), blob.size());
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].name, u"A");
}

TEST(ManualCountPresets, VersionOneReadsMediumSquares) {
  // These identifying bytes differ from those written today and select the older layout, which
  // stores no size or shape for a type.
  const std::uint8_t magic[16] = {0x0e, 0xbe, 0xd7, 0xcb, 0x99, 0x96, 0x1e, 0x4a,
                                  0x9f, 0x58, 0xf5, 0xa1, 0x9c, 0x05, 0x98, 0x66};
  std::vector<std::uint8_t> b(magic, magic + 16);
  // Leaves room for the digest, which can be computed only once the payload is complete.
  b.resize(32);
  // Appends the value low byte first: 0x00FF00 becomes 00 FF 00 00.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put32(1);                                    // presets
  // The length counts characters, not bytes: a length of 1 is followed by one UTF-16 unit of two
  // bytes, low byte first.
  put32(1), b.push_back('P'), b.push_back(0);  // name "P"
  put32(1);                                    // types
  put32(0x00FF00);                             // colour, then the name "t"
  put32(1), b.push_back('t'), b.push_back(0);
  const kbase::Md5Digest d = kbase::md5(b.data() + 32, b.size() - 32);
  std::copy(d.begin(), d.end(), b.begin() + 16);
  const ManualCountPresets p = ReadManualCountPresets(b.data(), b.size());
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p[0].types.size(), 1u);
  EXPECT_EQ(p[0].name, u"P");
  EXPECT_EQ(p[0].types[0].name, u"t");
  EXPECT_EQ(p[0].types[0].color, 0x00FF00u);
  // Size and shape are filled in by the reader, since the blob has none.
  EXPECT_EQ(p[0].types[0].size, 3);
  EXPECT_EQ(p[0].types[0].shape, kShapeSquare);
}

// ---- export options -----------------------------------------------------------------------------

TEST(ExportFontChoice, BaseFromTheHeightAndStoredZoomClamped) {
  ktest::TempSettings settings("exportfont");
  auto& s = kbase::SettingsStore::instance();
  struct Case {
    ExportFontKind kind;
    int height, stored_zoom, base, zoom, size;
  };
  // The base is a share of the height, rounded down: 100 * 16 / 1024 = 1 for overlays and 100 *
  // 100 / 1024 = 9 for the count. Stored zooms of 10 and 1000 are held to 25 and 400, and the size
  // follows as 9 * 400 / 100 = 36.
  const Case cases[] = {
      {ExportFontKind::Overlays, 1024, 100, 16, 100, 16},
      {ExportFontKind::Overlays, 100, 100, 1, 100, 1},
      {ExportFontKind::ManualCount, 1024, 10, 100, 25, 25},
      {ExportFontKind::ManualCount, 100, 1000, 9, 400, 36},
  };
  for (const Case& c : cases) {
    // Both kinds have their own section and key; a value written under the wrong pair would not
    // reach the reader.
    const char16_t* section = c.kind == ExportFontKind::Overlays ? kExportOptionsSection : kManualCountExportSection;
    s.WriteProfileInt(section, c.kind == ExportFontKind::Overlays ? u"fontzoom" : u"zoom", c.stored_zoom);
    const ExportFontChoice got = ReadExportFontChoice(c.kind, c.height);
    EXPECT_EQ(got.base, c.base);
    EXPECT_EQ(got.zoom, c.zoom);
    EXPECT_EQ(got.size, c.size);
  }
  EXPECT_EQ(FontWeightOf(kWeightNormal), 400);
  EXPECT_EQ(FontWeightOf(kWeightHeavy), 900);
}

TEST(ManualCountTable, WorkbookReadBackByOpenpyxl) {
  // Python or openpyxl may be absent on a machine, and then the test is skipped, not failed.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) GTEST_SKIP() << "no openpyxl";
  const auto dir = std::filesystem::temp_directory_path() / ("kmanual" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto xlsx = dir / "manual.xlsx";
  // An empty string means success; otherwise the result is shown by the failing check.
  ASSERT_EQ(ExportManualCountWorkbook(xlsx.string(), {type(u"Zellen ä", 1), type(u"b", 3)}, kTexts), "");
  const auto py = dir / "check.py";
  // The script expects counts as numbers and shares as text, and four rows: the heading, two types
  // and the total. A failed assert ends Python with a nonzero exit code, which the check below
  // picks up.
  std::ofstream(py) << "import sys, openpyxl\n"
                       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                       "rows = [tuple(c for c in r) for r in ws.iter_rows(values_only=True)]\n"
                       "assert rows[0] == ('Type', 'Count', 'Percent'), rows\n"
                       "assert rows[1] == ('Zellen \\u00e4', 1, '25.00%'), rows[1]\n"
                       "assert rows[3] == ('Total', 4, '100%'), rows[3]\n"
                       "assert len(rows) == 4, rows\n";
  EXPECT_EQ(std::system(("/usr/bin/python3 " + py.string() + " " + xlsx.string()).c_str()), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kanalysis

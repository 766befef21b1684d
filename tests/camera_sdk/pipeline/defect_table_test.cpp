// The camera's defect-pixel block: decoding, hostile tables, the unique id, preparation of a list for a
// frame size and the choice of the current list.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera_sdk/pipeline/defect_table.h"
#include "preset_fake.h"

using namespace zorvik;
using presettest::CamOptions;
using presettest::FakeCamera;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One run of points that share their high parts. A coordinate is 255 times the high part plus the
// low part, so xh 1 with xlow 9 gives x = 264, and yh 2 with ylow 1 gives y = 511. Both low
// vectors must have the same length, because Table writes a single k, taken from xlow.
struct Group {
  std::uint8_t xh, yh;
  std::vector<std::uint8_t> xlow, ylow;
};
// n is written as given and not derived from the groups, so a test can make it disagree with them.
struct List {
  std::uint32_t n;
  std::vector<Group> groups;
};

// Low byte first, whatever the byte order of the host; Put32 builds on this and stays
// little-endian as well.
void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// The unpacked table; k of a group is its number of low parts unless given.
Bytes Table(const std::vector<List>& lists, int listCount = -1) {
  // The leading '2' is the table's own mark, separate from the '2' in the block header that Block
  // writes.
  Bytes t{'2'};
  Put16(t, listCount < 0 ? static_cast<std::uint32_t>(lists.size()) : static_cast<std::uint32_t>(listCount));
  for (const List& l : lists) {
    Put32(t, l.n);
    for (const Group& g : l.groups) {
      t.push_back(g.xh);
      t.push_back(g.yh);
      Put16(t, static_cast<std::uint32_t>(g.xlow.size()));
      // All y low parts come before the x low parts, the reverse of the order of the two high
      // parts above.
      t.insert(t.end(), g.ylow.begin(), g.ylow.end());
      t.insert(t.end(), g.xlow.begin(), g.xlow.end());
    }
  }
  return t;
}

Bytes Bz2(const Bytes& raw) {
  // bzip2 can make small or random input larger, so the buffer allows one percent plus 700 bytes
  // over the raw size.
  Bytes out(raw.size() + raw.size() / 100 + 700);
  // Goes in as the room available and comes back as the length of the stream, to which the buffer
  // is then cut.
  unsigned int n = static_cast<unsigned int>(out.size());
  // The library takes a non-const source pointer, hence the copy of the const argument.
  Bytes in(raw);
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n, reinterpret_cast<char*>(in.data()),
                                     static_cast<unsigned int>(in.size()), 9, 0, 0),
            BZ_OK);
  out.resize(n);
  return out;
}

// Two letters, twelve digits of date and time as yymmddhhmmss, then 17 hexadecimal digits: 2 + 12
// + 17 = 31.
constexpr const char kId[] = "QX260314152233ABCDEF0123456789A";  // 31 characters

// The camera block: L, '2', U, the stream, then the id when given.
Bytes Block(const Bytes& table, const char* id = kId, int unpackedSize = -1) {
  const Bytes stream = Bz2(table);
  Bytes b;
  // L counts the header as well: 4 bytes of L, 1 of mark and 4 of U make 9. The id therefore
  // starts at offset L, and a wrong L loses it.
  Put32(b, static_cast<std::uint32_t>(9 + stream.size()));
  b.push_back('2');
  Put32(b, unpackedSize < 0 ? static_cast<std::uint32_t>(table.size()) : static_cast<std::uint32_t>(unpackedSize));
  b.insert(b.end(), stream.begin(), stream.end());
  if (id) {
    // Reads exactly 31 characters, so the id passed in must have at least that many; the zero
    // after it makes the field 32 bytes.
    b.insert(b.end(), id, id + 31);
    b.push_back(0);
  }
  return b;
}

// Unpacks to 31 bytes: 3 of table header, 18 for the first list (4 + 8 + 6) and 10 for the second
// (4 + 6). The wrong sizes 10 and 40 used below lie on either side of that.
const std::vector<List> kTwoLists = {
    {3, {{1, 0, {0, 9}, {100, 7}}, {0, 2, {5}, {1}}}},  // (255, 100) (264, 7) (5, 511)
    {1, {{0, 0, {1}, {100}}}},                          // (1, 100)
};

CamOptions Lists(std::uint32_t n, std::uint64_t caps = 1ull << 31) {
  CamOptions o;
  o.lists = n;
  o.caps = caps;
  o.w = 640;
  o.h = 480;
  return o;
}

// Three integers per point: x, y and the interior flag. A refused list has count -1, which the max
// turns into an empty result instead of a negative range.
std::vector<int32_t> Points(const PLDefectList& l) {
  return {l.points.begin(), l.points.begin() + 3 * std::max(l.count, 0)};
}

}  // namespace

TEST(DefectTable, ListsDecodeSortedWithTheMultiplier255) {
  FakeCamera cam(Lists(2));
  const Bytes block = Block(Table(kTwoLists));
  LoadDefectTable(cam, block.data(), static_cast<std::uint32_t>(block.size()));
  ASSERT_EQ(cam.defectLists.size(), 2u);
  ASSERT_EQ(cam.defectLists[0].count, 3);
  // The order is by rising y (7, 100, 511), not the order of the groups. The third value is still
  // 0, as loading alone does not prepare a list.
  EXPECT_EQ(Points(cam.defectLists[0]), (std::vector<int32_t>{264, 7, 0, 255, 100, 0, 5, 511, 0}));
  EXPECT_EQ(Points(cam.defectLists[1]), (std::vector<int32_t>{1, 100, 0}));
  EXPECT_EQ(cam.uniqueIdValid, 1);
  EXPECT_EQ(std::string(cam.uniqueId), std::string(kId, 31));

  // An empty list and the largest one.
  List big{2047, {}};
  for (int g = 0; g < 9; ++g) {
    // Eight full groups hold 2040 points, and the ninth brings the remaining 7 to reach 2047.
    const std::size_t k = g < 8 ? 255 : 2047 - 8 * 255;
    Group grp{static_cast<std::uint8_t>(g), 3, {}, {}};
    // Varied low parts: a table that packs beyond 16:1 is refused.
    for (std::size_t j = 0; j < k; ++j) {
      grp.xlow.push_back(static_cast<std::uint8_t>(j * 37 + g));
      grp.ylow.push_back(static_cast<std::uint8_t>((j * j * 13) >> 3));
    }
    big.groups.push_back(grp);
  }
  const Bytes b2 = Block(Table({{0, {}}, big}));
  LoadDefectTable(cam, b2.data(), static_cast<std::uint32_t>(b2.size()));
  // Loading again replaces the earlier lists. Zero means a valid list without points, unlike the
  // -1 of a refused table.
  EXPECT_EQ(cam.defectLists[0].count, 0);
  EXPECT_EQ(cam.defectLists[1].count, 2047);
}

TEST(DefectTable, HostileBlocksGiveNoLists) {
  const Bytes good = Block(Table(kTwoLists));
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    bool idKept;
  };
  // Gives back a maker that edits its own copy of the good block, so one case cannot spoil the
  // block of the next.
  auto edited = [&](std::function<void(Bytes&)> f) {
    return [=] {
      Bytes b = good;
      f(b);
      return b;
    };
  };
  // The count argument overrides the number of lists in the table header while the lists
  // themselves stay as given.
  auto table = [](std::vector<List> lists, int count = -1) { return [=] { return Block(Table(lists, count)); }; };
  const Case cases[] = {
      {"mark", edited([](Bytes& b) { b[4] = '1'; }), false},
      {"L below 9", edited([](Bytes& b) { b[0] = 8, b[1] = b[2] = b[3] = 0; }), false},
      {"L past the block", edited([](Bytes& b) { b[1] = 0xF0; }), false},
      {"L near 2^32", edited([](Bytes& b) { b[3] = 0xFF; }), false},
      {"unpacked size too small", [] { return Block(Table(kTwoLists), kId, 10); }, true},
      {"unpacked size too large", [] { return Block(Table(kTwoLists), kId, 40); }, true},
      {"unpacked size above 16 x block", [] { return Block(Table(kTwoLists), kId, 1 << 24); }, true},
      {"broken stream", edited([](Bytes& b) { b[20] ^= 0x55; }), true},
      {"table mark",
       [] {
         Bytes t = Table(kTwoLists);
         t[0] = '3';
         return Block(t);
       },
       true},
      {"list count", table(kTwoLists, 3), true},
      {"list count of one", table({kTwoLists[0]}), true},
      {"list above 2047", table({{2048, {}}, kTwoLists[1]}), true},
      {"group past its list", table({{1, {{0, 0, {1, 2}, {3, 4}}}}, kTwoLists[1]}), true},
      {"groups short of n", table({{4, {{0, 0, {1, 2}, {3, 4}}}}, kTwoLists[1]}), true},
      {"group past the table",
       [] {
         Bytes t = Table(kTwoLists);
         t.resize(t.size() - 1);
         return Block(t);
       },
       true},
  };
  for (const Case& c : cases) {
    FakeCamera cam(Lists(2));
    const Bytes b = c.make();
    LoadDefectTable(cam, b.data(), static_cast<std::uint32_t>(b.size()));
    // One bad list refuses the whole table: even an intact second list must end at -1.
    for (const PLDefectList& l : cam.defectLists) EXPECT_EQ(l.count, -1) << c.what;
    // The id is found through L alone, so it survives a bad stream or table but not a bad mark or
    // L.
    EXPECT_EQ(cam.uniqueIdValid, c.idKept ? 1 : 0) << c.what;
    SelectDefectList(cam);
    EXPECT_EQ(cam.curDefects, nullptr) << c.what;
  }
}

TEST(DefectTable, UniqueIdTakenOrMade) {
  struct Case {
    const char* id;
    bool kept;
  };
  const Case cases[] = {
      {kId, true},
      {"qx260314152233ABCDEF0123456789A", false},  // lower-case letters
      {"QX100314152233ABCDEF0123456789A", false},  // year 10
      {"QX261314152233ABCDEF0123456789A", false},  // month 13
      {"QX260314246033ABCDEF0123456789A", false},  // hour 24
      {"QX260314152233ABCDEF012345678a9", false},  // lower-case hex digit
  };
  for (const Case& c : cases) {
    FakeCamera cam(Lists(2));
    const Bytes b = Block(Table(kTwoLists), c.id);
    LoadDefectTable(cam, b.data(), static_cast<std::uint32_t>(b.size()));
    // A malformed id is replaced by a made one, so the camera ends with a valid id in every case
    // here.
    EXPECT_EQ(cam.uniqueIdValid, 1) << c.id;
    EXPECT_EQ(std::string(cam.uniqueId) == std::string(c.id, 31), c.kept) << c.id;
    EXPECT_TRUE(DefectIdValid(reinterpret_cast<const std::uint8_t*>(cam.uniqueId))) << cam.uniqueId;
    // A refused id does not cost the camera its lists.
    EXPECT_EQ(cam.defectLists[1].count, 1) << c.id;
  }
  // 31 characters and the terminating zero.
  char made[32];
  DefectMakeId(made);
  EXPECT_EQ(std::string(made, 2), "RZ");
  EXPECT_EQ(std::strlen(made), 31u);

  // A non-terminated id is not taken; a block of exactly L bytes has no id at all.
  FakeCamera cam(Lists(2));
  Bytes b = Block(Table(kTwoLists));
  // Overwrites the terminating zero, leaving 31 good characters that must still be refused.
  b.back() = 'A';
  LoadDefectTable(cam, b.data(), static_cast<std::uint32_t>(b.size()));
  EXPECT_EQ(std::string(cam.uniqueId, 2), "RZ");
  FakeCamera bare(Lists(2));
  const Bytes noId = Block(Table(kTwoLists), nullptr);
  LoadDefectTable(bare, noId.data(), static_cast<std::uint32_t>(noId.size()));
  // With no id field in the block none is made up either, unlike the malformed ids above.
  EXPECT_EQ(bare.uniqueIdValid, 0);
  EXPECT_EQ(bare.defectLists[0].count, 3);
}

TEST(DefectTable, PreparedOnceForTheFirstFrameSize) {
  PLDefectList l;
  l.count = 6;
  // The flags start at 9 or 0 to show that preparation overwrites them. In a 640 x 480 frame, 637
  // and 477 still count as interior, while x = 638 and x = 1 are too close to the edge.
  l.points = {1, 100, 9, 700, 100, 9, -3, 100, 9, 100, 100, 0, 637, 477, 0, 638, 100, 0};
  PrepareDefectList(l, 640, 480);
  // Off-frame points stay where they are, never interior: the repair passes them by.
  EXPECT_EQ(l.points,
            (std::vector<int32_t>{1, 100, 0, 700, 100, 0, -3, 100, 0, 100, 100, 1, 637, 477, 1, 638, 100, 0}));
  PrepareDefectList(l, 2000, 2000);
  // This is the flag of point (700, 100), which would lie well inside 2000 x 2000; it stays 0
  // because the list was already prepared.
  EXPECT_EQ(l.points[5], 0);
}

TEST(DefectTable, CurrentListFollowsResolutionAndSkip) {
  constexpr std::uint64_t kSkip = 1ull << 5;
  FakeCamera plain(Lists(3)), skipping(Lists(5, (1ull << 31) | kSkip));
  // Resolution, skip, expected index without the skip capability, expected index with it. With it,
  // resolution 0 has one list and each later one has two, so the index is 2 * resolution - 1 +
  // skip: resolution 2 with skip 1 gives 4.
  const std::uint32_t cases[][4] = {{0, 0, 0, 0}, {1, 0, 1, 1}, {1, 1, 1, 2}, {2, 0, 2, 3}, {2, 1, 2, 4}, {0, 1, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(DefectListIndex(plain, c[0], c[1]), c[2]);
    EXPECT_EQ(DefectListIndex(skipping, c[0], c[1]), c[3]);
  }
  // Only list 4 differs, so a wrong choice shows in the coordinates.
  std::vector<List> lists(5, List{1, {{0, 0, {1}, {1}}}});
  lists[4] = List{1, {{1, 1, {10}, {20}}}};  // (265, 275)
  const Bytes b = Block(Table(lists));
  skipping.block = b;
  ReloadDefectTable(skipping);
  ReloadDefectTable(skipping);
  EXPECT_EQ(skipping.blockReads, 1);
  EXPECT_EQ(skipping.defectTableLoaded, 1);
  skipping.resolution = 2;
  skipping.skip = 1;
  SelectDefectList(skipping);
  ASSERT_EQ(skipping.curDefectCount, 1);
  // The current list is a pointer into the camera's own table, not a copy, so it must be dropped
  // when that table goes.
  EXPECT_EQ(skipping.curDefects, skipping.defectLists[4].points.data());
  // The flag of 1 shows that selecting a list also prepares it.
  EXPECT_EQ(std::vector<int32_t>(skipping.curDefects, skipping.curDefects + 3), (std::vector<int32_t>{265, 275, 1}));
  // Lists that were not chosen are left unprepared.
  EXPECT_EQ(skipping.defectLists[3].prepared, 0);
  FreeDefectList(skipping);
  EXPECT_EQ(skipping.curDefects, nullptr);
  EXPECT_EQ(skipping.curDefectCount, 0);

  // An empty answer is asked again at the next start.
  ReloadDefectTable(plain);
  ReloadDefectTable(plain);
  EXPECT_EQ(plain.blockReads, 2);
  EXPECT_EQ(plain.defectTableLoaded, 0);
  // The device's first initialisation reads it too, once.
  plain.block = Block(Table({lists[0], lists[1], lists[4]}));
  plain.ReapplyCooling();
  plain.ReapplyCooling();
  // Two reads came from the empty answers above; the first call here adds the third and the second
  // call adds none.
  EXPECT_EQ(plain.blockReads, 3);
  EXPECT_EQ(plain.defectLists[2].count, 1);
}

TEST(DefectTable, EveryStartMakesTheListOfItsReadoutModeCurrent) {
  // No skip capability, so the list index is simply the resolution.
  FakeCamera cam(Lists(3));
  cam.block = Block(Table({kTwoLists[0], kTwoLists[1], List{1, {{0, 0, {7}, {8}}}}}));
  cam.resolution = 1;
  cam.InitPipeLineStep2();
  EXPECT_EQ(cam.blockReads, 1);
  ASSERT_EQ(cam.curDefectCount, 1);
  EXPECT_EQ(std::vector<int32_t>(cam.curDefects, cam.curDefects + 2), (std::vector<int32_t>{1, 100}));
  cam.resolution = 2;
  cam.InitPipeLineStep2();
  EXPECT_EQ(cam.blockReads, 1);  // the block is read once per camera
  ASSERT_EQ(cam.curDefectCount, 1);
  // A restart in another mode switches lists using the table already in memory.
  EXPECT_EQ(std::vector<int32_t>(cam.curDefects, cam.curDefects + 2), (std::vector<int32_t>{7, 8}));
}

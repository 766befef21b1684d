/*
 * Checks the file that holds the magnification table: 1024 fixed-size records, the selected index
 * and an MD5 digest over both. Writing produces the current layout, while reading picks one of
 * four layouts by the file's size, verifies the digest and only then fills the table. The cases
 * build older layouts byte by byte and import them over a table already full of stale entries, so
 * that leftovers show up. Others cover refused files, the limits on the index, the resolution
 * computed from the selected entry, and a write that fails part of the way.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kit/magnification.h"
#include "platform/base/md5.h"
#include "platform/base/text.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using kapp::MagnificationTable;
using ktest::Bytes;

using ktest::read_bytes;
using ktest::write_bytes;

// The name field holds 32 UTF-16 units and the unit field 16, terminator included.
std::u16string name_of(const kapp::MagnificationEntry& e) { return kbase::u16_from_field(e.name, 32); }
std::u16string unit_of(const kapp::MagnificationEntry& e) { return kbase::u16_from_field(e.unit, 16); }

void set_entry(MagnificationTable& t, int i, std::u16string_view name, double res, std::u16string_view unit) {
  kbase::u16_to_field(name, t.entries[i].name, 32);
  t.entries[i].resolution = res;
  kbase::u16_to_field(unit, t.entries[i].unit, 16);
}

// An older layout: the records, the index, the MD5 of both.
Bytes legacy_file(std::size_t entry_size, std::size_t entries, const std::vector<Bytes>& records, std::int32_t index) {
  // Four bytes for the index and 16 for the digest follow the records; 20 records of 36 bytes make
  // 720 + 20 = 740. Records that are not given stay zero, which reads as an empty name.
  Bytes b(entry_size * entries + 4 + 16, 0);
  for (std::size_t i = 0; i < records.size(); ++i)
    std::memcpy(&b[i * entry_size], records[i].data(), records[i].size());
  std::memcpy(&b[entry_size * entries], &index, 4);
  // The digest covers the index too, so it can be computed only after the index is in place.
  const auto d = kbase::md5(b.data(), entry_size * entries + 4);
  std::memcpy(&b[entry_size * entries + 4], d.data(), 16);
  return b;
}

// Builds a record with a 64-byte UTF-16 name and the resolution at offset 64: an 8-byte double in
// the 72-byte layout, a 4-byte integer in the 68-byte one. The caller passes the size that matches
// its type.
Bytes wide_record(std::size_t size, std::u16string_view name, const void* res, std::size_t res_size) {
  Bytes r(size, 0);
  // The count is in bytes, two per UTF-16 unit, and is capped so that a long name cannot run into
  // the resolution.
  std::memcpy(r.data(), name.data(), std::min<std::size_t>(name.size() * 2, 64));
  std::memcpy(r.data() + 64, res, res_size);
  return r;
}

// Recomputes the trailing 16 bytes after a change to the contents; without this the parser would
// stop at the digest and never reach the fields under test.
void refix_digest(Bytes& b) {
  const auto d = kbase::md5(b.data(), b.size() - 16);
  std::memcpy(&b[b.size() - 16], d.data(), 16);
}

// Gives each test a temporary folder of its own and a table filled with 30 entries. That is more
// than the 20 records of the smallest layout, so an import that fails to clear the rest is
// noticed.
class MagnificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrane-magn-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ / "kestrane.magn";
    stale_ = std::make_unique<MagnificationTable>();
    stale_->clear();
    for (int i = 0; i < 30; ++i) set_entry(*stale_, i, u"stale", 1.0 + i, u"mil");
    stale_->selected = 4;
  }
  void TearDown() override {
    // The error code form keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, path_;
  std::unique_ptr<MagnificationTable> stale_;  // a filled table that imports land on
};

TEST_F(MagnificationTest, WritesTheCurrentLayoutAndReadsItBack) {
  auto t = std::make_unique<MagnificationTable>();
  t->clear();
  set_entry(*t, 0, u"4x", 1234.5, u"µm");
  set_entry(*t, 1, u"10x", 3086.25, u"mm");
  set_entry(*t, 2, u"Objektiv 40× Öl", 12345.0625, u"in");
  t->selected = 1;
  ASSERT_TRUE(kapp::write_magnification_file(*t, path_));

  const Bytes b = read_bytes(path_);
  ASSERT_EQ(b.size(), kapp::kMagnFileSize);
  // The records are stored exactly as they lie in memory: 1024 entries of 104 bytes are 106496
  // bytes. The index follows at that offset and the digest at 106500.
  EXPECT_EQ(std::memcmp(b.data(), t->entries.data(), 106496), 0);
  std::int32_t idx;
  std::memcpy(&idx, &b[106496], 4);
  EXPECT_EQ(idx, 1);
  const auto d = kbase::md5(b.data(), 106500);
  EXPECT_EQ(std::memcmp(&b[106500], d.data(), 16), 0);

  // Reading into the stale table rather than a fresh one proves that the 27 surplus entries are
  // overwritten too.
  ASSERT_EQ(kapp::read_magnification_file(*stale_, path_), kapp::kMagnOk);
  EXPECT_EQ(std::memcmp(stale_->entries.data(), t->entries.data(), 106496), 0);
  EXPECT_EQ(stale_->selected, 1);
  EXPECT_EQ(stale_->named_count(), 3);
  EXPECT_EQ(unit_of(stale_->entries[0]), u"µm");
}

TEST_F(MagnificationTest, RefusedFilesLeaveTheTableAlone) {
  auto t = std::make_unique<MagnificationTable>();
  t->clear();
  set_entry(*t, 0, u"4x", 100.0, u"mm");
  t->selected = 0;
  ASSERT_TRUE(kapp::write_magnification_file(*t, path_));
  const Bytes good = read_bytes(path_);

  struct Case {
    const char* what;
    Bytes bytes;
    int code;
  };
  Bytes flipped = good;
  // The resolution takes up bytes 64 to 71 of the record, so this leaves size, name and index
  // intact and only the digest can reveal it.
  flipped[70] ^= 0x01;  // inside the first resolution
  Bytes flipped_digest = good;
  flipped_digest.back() ^= 0x80;
  Bytes longer = good;
  longer.push_back(0);
  const Case cases[] = {
      {"one changed byte", flipped, kapp::kMagnDigestMismatch},
      {"changed digest", flipped_digest, kapp::kMagnDigestMismatch},
      {"one byte short", Bytes(good.begin(), good.end() - 1), kapp::kMagnBadSize},
      {"one byte more", longer, kapp::kMagnBadSize},
      {"empty", Bytes{}, kapp::kMagnBadSize},
      {"old size, wrong digest", Bytes(740, 0x20), kapp::kMagnDigestMismatch},
  };
  for (const auto& c : cases) {
    write_bytes(path_, c.bytes);
    // The copy is compared byte by byte afterwards, so even a partial import before the refusal
    // would be seen.
    auto before = std::make_unique<MagnificationTable>(*stale_);
    EXPECT_EQ(kapp::read_magnification_file(*stale_, path_), c.code) << c.what;
    EXPECT_EQ(std::memcmp(before.get(), stale_.get(), sizeof(MagnificationTable)), 0) << c.what;

    // The start-up form empties the table instead.
    auto loaded = std::make_unique<MagnificationTable>(*stale_);
    // Same error code as read_magnification_file but a different outcome: no names and a selection
    // of -1, where the other form keeps the previous table.
    EXPECT_EQ(kapp::load_magnification_file(*loaded, path_), c.code) << c.what;
    EXPECT_EQ(loaded->named_count(), 0) << c.what;
    EXPECT_EQ(loaded->selected, -1) << c.what;
  }
  EXPECT_EQ(kapp::read_magnification_file(*stale_, dir_ / "missing.magn"), kapp::kMagnCannotOpen);
  // A folder counts as a file that cannot be opened, not as one of the wrong size.
  EXPECT_EQ(kapp::read_magnification_file(*stale_, dir_), kapp::kMagnCannotOpen);
  EXPECT_EQ(stale_->selected, 4);
}

// With names present, an index past the end becomes the last named entry (3 names, 7 gives 2) and
// a negative one becomes -1. With no names at all the index is left as it is, even 7 or -9.
TEST_F(MagnificationTest, IndexIsClampedToTheNamedEntries) {
  struct Case {
    int names;
    std::int32_t index;
    std::int32_t expected;
  } cases[] = {{3, 7, 2}, {0, 7, 7}, {3, -5, -1}, {3, 1, 1}, {3, 3, 2}, {0, -9, -9}, {1024, 5000, 1023}};
  for (const auto& c : cases) {
    auto t = std::make_unique<MagnificationTable>();
    t->clear();
    for (int i = 0; i < c.names; ++i) set_entry(*t, i, u"m", 1.0, u"");
    t->selected = c.index;
    ASSERT_TRUE(kapp::write_magnification_file(*t, path_));
    ASSERT_EQ(kapp::read_magnification_file(*t, path_), kapp::kMagnOk);
    EXPECT_EQ(t->selected, c.expected) << c.names << " names, index " << c.index;

    // The dialog's OK applies the same rule.
    t->selected = c.index;
    kapp::clamp_magnification_index(*t);
    EXPECT_EQ(t->selected, c.expected);
  }
}

TEST_F(MagnificationTest, UnterminatedNamesAndUnitsAreCut) {
  // Fills the name and unit of two records to the last unit with no terminator. The parser has to
  // cut them to 31 and 15 units, or reading the name would run on into the resolution behind it.
  Bytes b(kapp::kMagnFileSize, 0);
  for (int i = 0; i < 2; ++i) {
    std::uint8_t* rec = &b[i * 104];
    // Only the low byte of each little-endian UTF-16 unit is set; the high bytes are already zero.
    for (int c = 0; c < 32; ++c) rec[2 * c] = 'A';
    for (int c = 0; c < 16; ++c) rec[72 + 2 * c] = 'u';
  }
  refix_digest(b);
  ASSERT_EQ(kapp::parse_magnification_file(b.data(), b.size(), *stale_), kapp::kMagnOk);
  EXPECT_EQ(name_of(stale_->entries[0]), std::u16string(31, u'A'));
  EXPECT_EQ(unit_of(stale_->entries[1]), std::u16string(15, u'u'));
  EXPECT_EQ(stale_->named_count(), 2);
}

TEST_F(MagnificationTest, Layout72ReplacesTheWholeTable) {
  const double r0 = 2500.5, r1 = 8000.0;
  // This layout has no unit field, so the imported units must come out empty instead of keeping
  // the stale ones.
  Bytes f = legacy_file(72, 1024, {wide_record(72, u"5x", &r0, 8), wide_record(72, u"20x", &r1, 8)}, 1);
  ASSERT_EQ(f.size(), kapp::kMagnFileSize72);
  ASSERT_EQ(kapp::parse_magnification_file(f.data(), f.size(), *stale_), kapp::kMagnOk);
  EXPECT_EQ(stale_->named_count(), 2);
  EXPECT_EQ(name_of(stale_->entries[1]), u"20x");
  EXPECT_EQ(stale_->entries[0].resolution, 2500.5);
  EXPECT_EQ(unit_of(stale_->entries[0]), u"");
  EXPECT_EQ(stale_->selected, 1);
}

TEST_F(MagnificationTest, Layout68StartsFromAnEmptyTable) {
  // Resolutions are 32-bit integers here and are widened to double, sign included. The file's
  // index of 9 ends up as 1, the last of the two names taken.
  const std::int32_t r0 = 1500, r1 = -3, r3 = 99;
  // The empty third name ends the list: the fourth record is not taken.
  Bytes f = legacy_file(
      68, 1024,
      {wide_record(68, u"a", &r0, 4), wide_record(68, u"b", &r1, 4), Bytes(68, 0), wide_record(68, u"d", &r3, 4)}, 9);
  ASSERT_EQ(f.size(), kapp::kMagnFileSize68);
  ASSERT_EQ(kapp::parse_magnification_file(f.data(), f.size(), *stale_), kapp::kMagnOk);
  EXPECT_EQ(stale_->named_count(), 2);
  EXPECT_EQ(stale_->entries[0].resolution, 1500.0);
  EXPECT_EQ(stale_->entries[1].resolution, -3.0);
  EXPECT_EQ(unit_of(stale_->entries[0]), u"");  // not the stale "mil"
  EXPECT_EQ(name_of(stale_->entries[3]), u"");  // not the stale name, not "d"
  EXPECT_EQ(name_of(stale_->entries[29]), u"");
  EXPECT_EQ(stale_->selected, 1);
}

TEST_F(MagnificationTest, Layout36ConvertsWindows1252Names) {
  std::vector<Bytes> recs;
  for (int i = 0; i < 20; ++i) {
    // A record here is 32 bytes of single-byte text followed by a 32-bit resolution at offset 32.
    Bytes r(36, 0);
    const std::string n = "obj" + std::to_string(i);
    std::memcpy(r.data(), n.data(), n.size());
    const std::int32_t res = 100 * (i + 1);
    std::memcpy(&r[32], &res, 4);
    recs.push_back(r);
  }
  // Covers bytes where Windows-1252 differs from Latin-1, such as 0x80 for the euro sign, and
  // 0x81, which has no character there and is passed through as U+0081.
  const std::uint8_t special[] = {'4', '0', 0xD7, ' ', 0x80, 0x9F, 0xE9, 0x81, 0};
  std::memcpy(recs[1].data(), special, sizeof special);
  // Stops short of the resolution at offset 32; the name is then cut to 31 characters as in the
  // current layout.
  std::memset(recs[2].data(), 'Z', 32);  // no terminator inside the field
  Bytes f = legacy_file(36, 20, recs, 19);
  ASSERT_EQ(f.size(), kapp::kMagnFileSize36);
  ASSERT_EQ(kapp::parse_magnification_file(f.data(), f.size(), *stale_), kapp::kMagnOk);
  EXPECT_EQ(stale_->named_count(), 20);
  EXPECT_EQ(name_of(stale_->entries[0]), u"obj0");
  EXPECT_EQ(name_of(stale_->entries[1]), u"40\u00D7 \u20AC\u0178\u00E9\u0081");
  EXPECT_EQ(name_of(stale_->entries[2]), std::u16string(31, u'Z'));
  EXPECT_EQ(stale_->entries[19].resolution, 2000.0);
  EXPECT_EQ(unit_of(stale_->entries[5]), u"");
  EXPECT_EQ(name_of(stale_->entries[20]), u"");  // the stale entries beyond 20 are gone
  EXPECT_EQ(stale_->selected, 19);

  // A record starting with a zero byte ends the list.
  recs[3][0] = 0;
  f = legacy_file(36, 20, recs, 0);
  ASSERT_EQ(kapp::parse_magnification_file(f.data(), f.size(), *stale_), kapp::kMagnOk);
  // Records 4 to 19 still have names in the file but come after the end of the list.
  EXPECT_EQ(stale_->named_count(), 3);
}

// The result is the resolution times b divided by a: 4000 * 1024 / 2048 = 2000. A zero on either
// side turns scaling off and returns 4000. A selection of -1, of an empty entry or of 1024, one
// past the last, gives 0, while entry 3 is still found behind the gap.
TEST(MagnificationResolution, SelectedEntryScaledByThePair) {
  auto t = std::make_unique<MagnificationTable>();
  t->clear();
  set_entry(*t, 0, u"a", 1000.0, u"");
  set_entry(*t, 1, u"b", 4000.0, u"");
  set_entry(*t, 3, u"beyond the gap", 7.0, u"");
  struct Case {
    std::int32_t selected;
    int a, b;
    double expected;
  } cases[] = {
      {1, 2048, 1024, 2000.0}, {1, 0, 1024, 4000.0}, {1, 2048, 0, 4000.0}, {0, 1, 3, 3000.0},
      {-1, 1, 1, 0.0},         {2, 1, 1, 0.0},       {1024, 1, 1, 0.0},    {3, 1, 1, 7.0},
  };
  for (const auto& c : cases) {
    t->selected = c.selected;
    EXPECT_DOUBLE_EQ(kapp::current_magnification_resolution(*t, c.a, c.b), c.expected)
        << c.selected << " " << c.a << " " << c.b;
  }
}

TEST_F(MagnificationTest, FailedWriteKeepsThePreviousFile) {
  ASSERT_TRUE(kapp::write_magnification_file(*stale_, path_));
  // An unusual mode is set so that the end of the test can tell whether a rewrite keeps it.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  const Bytes before = read_bytes(path_);

  auto other = std::make_unique<MagnificationTable>();
  other->clear();
  set_entry(*other, 0, u"new", 1.0, u"");

  // A file size limit makes the write fail half-way, like a full disk.
  struct sigaction ign {
  }, old_act{};
  // The default action of SIGXFSZ ends the process; with the signal ignored, the write reports an
  // error that the code can handle.
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ign, &old_act), 0);
  rlimit old_lim{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_lim), 0);
  rlimit lim = old_lim;
  // Only the soft limit is lowered, which lets the process raise it again. 4096 bytes is far below
  // the 106516 of a full file, so the write breaks off after it has started.
  lim.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  const bool ok = kapp::write_magnification_file(*other, path_);
  // The limit and the signal handler are put back before the checks, because the successful write
  // further down needs the full size.
  setrlimit(RLIMIT_FSIZE, &old_lim);
  sigaction(SIGXFSZ, &old_act, nullptr);

  EXPECT_FALSE(ok);
  EXPECT_EQ(read_bytes(path_), before);
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1) << "no temporary file is left behind";

  // A successful write replaces the file and keeps its permissions.
  ASSERT_TRUE(kapp::write_magnification_file(*other, path_));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(kapp::read_magnification_file(*stale_, path_), kapp::kMagnOk);
  EXPECT_EQ(name_of(stale_->entries[0]), u"new");

  // The parent folder is not created on demand; a missing one makes the write fail.
  EXPECT_FALSE(kapp::write_magnification_file(*other, dir_ / "no-such-folder" / "x.magn"));
  EXPECT_FALSE(kapp::write_magnification_file(*other, dir_));  // a folder is not replaced
  EXPECT_TRUE(fs::is_directory(dir_));
}

}  // namespace

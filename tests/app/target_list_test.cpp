/*
 * Checks how the list of target names is stored, loaded, changed and shown in a combo box. The
 * file tests compare written bytes with a layout built by hand, read them back, and then feed the
 * parser damaged data, which must be refused without touching the caller's list. The apply tests
 * follow a change through its three effects: the list in memory, the file and the registered
 * refill function. That function is shared by the whole process, so the fixture drops it after
 * each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "kit/target_list.h"
#include "platform/base/md5.h"
#include "platform/base/wintypes.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using kapp::TargetList;
using ktest::Bytes;

using ktest::read_bytes;
using ktest::write_bytes;

// Appends the number low byte first whatever the host's byte order: 4 becomes 04 00 00 00.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Marker, then the body, then the MD5 of the body.
Bytes with_marker_and_digest(const Bytes& body) {
  Bytes b(16 + body.size() + 16);
  std::memcpy(b.data(), kapp::kTargetFileMarker, 16);
  // An empty vector may give a null data(), which memcpy must not get even for zero bytes.
  if (!body.empty()) std::memcpy(b.data() + 16, body.data(), body.size());
  const auto d = kbase::md5(body.data(), body.size());
  std::memcpy(b.data() + 16 + body.size(), d.data(), 16);
  return b;
}

class TargetListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kestrane-tgt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ / "kestrane.tgt";
  }
  void TearDown() override {
    // The registered function may capture locals of the test that has just ended, so it must be
    // gone before another test applies a list.
    kapp::set_target_combo_refill({});
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal cannot break the
    // teardown.
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, path_;
};

// Pins the marker, because the parser refuses a file whose marker differs in a single byte;
// changing it would shut out lists that users already have.
TEST_F(TargetListTest, MarkerIsTheFormatGuid) {
  const auto g = kbase::guid_from_string(std::string_view("{C89614E2-6CDA-4EC2-A0FE-DC3E9A86C4EA}"));
  ASSERT_TRUE(g.has_value());
  BYTE b[16];
  kbase::guid_to_bytes(*g, b);
  EXPECT_EQ(std::memcmp(b, kapp::kTargetFileMarker, 16), 0);
}

TEST_F(TargetListTest, FileLayoutAndRoundTrip) {
  // Covers an empty name, characters beyond ASCII and one beyond 16 bits. Lengths count 16-bit
  // units, so the last name is a single character stored with length 2.
  const TargetList list = {u"M31", u"", u"NGC 7000 «Nordamerika»", u"\U0001F30C"};
  ASSERT_TRUE(kapp::write_target_file(path_, list));

  // The expected bytes are put together here without the writer, so an error made alike in writing
  // and reading still shows up.
  Bytes body;
  put32(body, 4);
  for (const auto& n : list) {
    put32(body, static_cast<std::uint32_t>(n.size()));
    for (char16_t c : n) {
      body.push_back(static_cast<std::uint8_t>(c));
      body.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  }
  EXPECT_EQ(read_bytes(path_), with_marker_and_digest(body));

  // Starts with an entry so that a read which appends instead of replacing fails.
  TargetList back = {u"old"};
  ASSERT_TRUE(kapp::read_target_file(path_, back));
  EXPECT_EQ(back, list);

  // An empty list is a valid file too.
  ASSERT_TRUE(kapp::write_target_file(path_, {}));
  EXPECT_EQ(read_bytes(path_).size(), 16u + 4 + 16);
  ASSERT_TRUE(kapp::read_target_file(path_, back));
  EXPECT_TRUE(back.empty());
}

TEST_F(TargetListTest, DamagedFilesAreInvalidAndLeaveTheList) {
  ASSERT_TRUE(kapp::write_target_file(path_, {u"Sun", u"Vega"}));
  const Bytes good = read_bytes(path_);
  const TargetList kept = {u"kept"};

  // Every truncation and every single changed byte is refused.
  for (std::size_t n = 0; n < good.size(); ++n) {
    TargetList l = kept;
    EXPECT_FALSE(kapp::parse_target_file(good.data(), n, l)) << "cut at " << n;
    EXPECT_EQ(l, kept);
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    Bytes b = good;
    // A flipped bit in the marker breaks the comparison with it; one in the body or the digest
    // breaks the MD5 match.
    b[i] ^= 0x04;
    TargetList l = kept;
    EXPECT_FALSE(kapp::parse_target_file(b.data(), b.size(), l)) << "byte " << i;
    EXPECT_EQ(l, kept);
  }

  // Counts and lengths far beyond the file, with a digest that matches them, are refused before
  // anything is allocated.
  struct Case {
    const char* what;
    Bytes body;
  };
  Bytes huge_count;
  put32(huge_count, 0xFFFFFFFFu);
  Bytes huge_len;
  put32(huge_len, 1);
  put32(huge_len, 0x7FFFFFFFu);
  // Claims two names but holds only one, of length 0.
  Bytes count_one_too_many;
  put32(count_one_too_many, 2);
  put32(count_one_too_many, 0);
  // Claims two units, while the two bytes that follow hold only one.
  Bytes len_one_too_long;
  put32(len_one_too_long, 1);
  put32(len_one_too_long, 2);
  len_one_too_long.insert(len_one_too_long.end(), {'a', 0});
  const Case cases[] = {{"huge count", huge_count},
                        {"huge length", huge_len},
                        {"count above the records", count_one_too_many},
                        {"length above the characters", len_one_too_long}};
  for (const auto& c : cases) {
    // The digest is right for each body, so only the checks of count and length can refuse these.
    const Bytes f = with_marker_and_digest(c.body);
    TargetList l = kept;
    EXPECT_FALSE(kapp::parse_target_file(f.data(), f.size(), l)) << c.what;
    write_bytes(path_, f);
    EXPECT_FALSE(kapp::read_target_file(path_, l)) << c.what;
    EXPECT_EQ(l, kept);
  }

  TargetList l = kept;
  // A missing file, a folder in place of a file and an empty path all fail in the same way and
  // leave the list alone.
  EXPECT_FALSE(kapp::read_target_file(dir_ / "missing.tgt", l));
  EXPECT_FALSE(kapp::read_target_file(dir_, l));
  EXPECT_FALSE(kapp::load_target_list({}, l));
  EXPECT_EQ(l, kept);
}

TEST_F(TargetListTest, LoadReadsTheUserFile) {
  TargetList l;
  EXPECT_FALSE(kapp::load_target_list(path_, l));
  ASSERT_TRUE(kapp::write_target_file(path_, {u"Orion"}));
  ASSERT_TRUE(kapp::load_target_list(path_, l));
  EXPECT_EQ(l, TargetList{u"Orion"});
}

TEST_F(TargetListTest, DefaultList) {
  EXPECT_EQ(kapp::default_target_list(), (TargetList{u"Sun", u"Moon", u"Mercury", u"Venus", u"Mars", u"Jupiter",
                                                     u"Saturn", u"Uranus", u"Neptune", u"Pluto"}));
}

// The return value tells whether the list changed. An equal list must cause no file and no refill.
TEST_F(TargetListTest, ApplyWritesAndRefillsOnlyOnChange) {
  std::vector<TargetList> refills;
  kapp::set_target_combo_refill([&refills](const TargetList& names) { refills.push_back(names); });

  TargetList current = kapp::default_target_list();
  EXPECT_FALSE(kapp::apply_target_list(current, kapp::default_target_list(), path_));
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_TRUE(refills.empty());

  const TargetList changed = {u"Sun", u"Moon", u"M42"};
  EXPECT_TRUE(kapp::apply_target_list(current, changed, path_));
  EXPECT_EQ(current, changed);
  TargetList on_disk;
  ASSERT_TRUE(kapp::read_target_file(path_, on_disk));
  EXPECT_EQ(on_disk, changed);
  ASSERT_EQ(refills.size(), 1u);
  EXPECT_EQ(refills[0], changed);

  // Same names with one differing in case count as a change; no path means no file.
  const TargetList recased = {u"Sun", u"moon", u"M42"};
  // With an empty path the list and the combo change, but the file keeps the names of the apply
  // before, as the read below shows.
  EXPECT_TRUE(kapp::apply_target_list(current, recased, {}));
  EXPECT_EQ(current, recased);
  EXPECT_EQ(refills.size(), 2u);
  ASSERT_TRUE(kapp::read_target_file(path_, on_disk));
  EXPECT_EQ(on_disk, changed);

  // Without a registered combo the list still changes and is written.
  kapp::set_target_combo_refill({});
  EXPECT_TRUE(kapp::apply_target_list(current, {}, path_));
  ASSERT_TRUE(kapp::read_target_file(path_, on_disk));
  EXPECT_TRUE(on_disk.empty());
  EXPECT_EQ(refills.size(), 2u);
}

// A write that fails is said to the caller, who reports it; the list in memory still changes.
TEST_F(TargetListTest, ApplySaysWhenTheFileCannotBeWritten) {
  TargetList current = kapp::default_target_list();
  std::string why;
  // Still true, because the result reports the change and not the write. The parent folder does
  // not exist, so writing fails and the reason arrives in why.
  EXPECT_TRUE(kapp::apply_target_list(current, {u"Vega"}, dir_ / "no-such-folder" / "t.tgt", &why));
  EXPECT_EQ(current, TargetList{u"Vega"});
  EXPECT_FALSE(why.empty());
  why.clear();
  EXPECT_TRUE(kapp::apply_target_list(current, {u"Deneb"}, path_, &why));
  EXPECT_TRUE(why.empty()) << why;
}

// The "not applicable" item sits behind the names, so its index equals their number: 3 for three
// names, 0 for none. It is selected for an empty or unknown current target as well as for "NA"
// itself.
TEST(TargetCombo, ItemsEndWithNotApplicableAndSelectTheCurrentTarget) {
  const TargetList names = {u"Sun", u"Moon", u"Mars"};
  struct Case {
    TargetList names;
    const char16_t* current;
    int selected;
  } cases[] = {
      {names, u"Moon", 1}, {names, u"", 3}, {names, u"Pluto", 3}, {names, u"NA", 3}, {{}, u"Sun", 0}, {{}, u"", 0},
  };
  for (const auto& c : cases) {
    const auto content = kapp::target_combo_content(c.names, u"NA", c.current);
    ASSERT_EQ(content.items.size(), c.names.size() + 1);
    EXPECT_EQ(content.items.back(), u"NA");
    EXPECT_EQ(content.selected, c.selected);
  }
}

}  // namespace

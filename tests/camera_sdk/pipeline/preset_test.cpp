// Presets: the blob and its older versions, the store in the registry, and capturing, clamping and
// applying records on a pipeline object over a fake camera.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera_sdk/pipeline/preset.h"
#include "pl_test_util.h"
#include "platform/base/crc32.h"
#include "platform/base/settings_store.h"
#include "preset_fake.h"

using namespace zorvik;
using presettest::CamOptions;
using presettest::FakeCamera;

namespace {

// Exercises presets at three levels: the byte layout of a blob, the registry value that holds it,
// and the settings a camera object ends up with. The blob tests assemble bytes by hand with
// GuidBytes, Blob and RecordBytes, so PresetParseBlob also meets data that PresetBuildBlob did not
// make, such as older versions. The store tests save through one Preset object and read through a
// fresh one, whose constructor loads the list. The apply tests set a fake camera's state, capture,
// clamp or apply a record, then compare the camera's fields, its recorded calls and the registry.
constexpr const char16_t* kCapiKey = u"Software\\WENDMOR\\capi\\VXA101";
// Ends in the same model name as kCapiKey, so a difference in behaviour between the two comes from
// the rest of the path.
constexpr const char16_t* kOwnKey = u"Software\\Other\\Cameras\\VXA101";

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in stored order: the first three fields little-endian.
std::vector<std::uint8_t> GuidBytes(const std::string& g) {
  // Positions count the opening brace as index 0, so the first field starts at 1 and the dashes
  // sit at 9, 14, 19 and 24.
  auto hex = [&](std::size_t pos, std::size_t digits) { return std::stoull(g.substr(pos, digits), nullptr, 16); };
  std::vector<std::uint8_t> b(16);
  const auto d1 = hex(1, 8), d2 = hex(10, 4), d3 = hex(15, 4);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(d1 >> (8 * i));
  for (int i = 0; i < 2; ++i)
    b[4 + i] = static_cast<std::uint8_t>(d2 >> (8 * i)), b[6 + i] = static_cast<std::uint8_t>(d3 >> (8 * i));
  // The last two groups are plain byte strings and keep their written order; only the first three
  // fields are reversed. "{475E4FBF-291B-..." starts BF 4F 5E 47 1B 29, while "8AF3" stays 8A F3.
  const std::string tail = g.substr(20, 4) + g.substr(25, 12);
  for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<std::uint8_t>(std::stoul(tail.substr(2 * i, 2), nullptr, 16));
  return b;
}

// A blob of any version from raw records.
std::vector<std::uint8_t> Blob(const std::vector<std::uint8_t>& tag, std::u16string_view name,
                               const std::vector<std::vector<std::uint8_t>>& records) {
  // The tag must be 16 bytes. The name follows in bytes 16 to 79, zero padded, so it may have at
  // most 32 UTF-16 units.
  std::vector<std::uint8_t> b(tag);
  b.resize(80, 0);
  for (std::size_t i = 0; i < name.size(); ++i) {
    b[16 + 2 * i] = static_cast<std::uint8_t>(name[i]);
    b[17 + 2 * i] = static_cast<std::uint8_t>(name[i] >> 8);
  }
  for (const auto& r : records) b.insert(b.end(), r.begin(), r.end());
  // The checksum covers the tag, the name and the records, so it is taken before its own four
  // bytes are appended, low byte first.
  const std::uint32_t crc = kbase::crc32(b.data(), b.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return b;
}

// The copy leaves out the terminator; the zeroed record supplies it, so the name must be shorter
// than the field.
PresetRecord Named(const char16_t* name, std::uint8_t speed = 0) {
  PresetRecord r{};
  std::memcpy(r.name, name, std::char_traits<char16_t>::length(name) * 2);
  r.speed = speed;
  return r;
}

// The memory image of a record serves as its stored form, which holds for the current layout and
// for version ten, both 456 bytes a record.
std::vector<std::uint8_t> RecordBytes(const PresetRecord& r) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
  return {p, p + sizeof r};
}

// Written out as bytes so that PresetBuildBlob and GuidBytes are both checked against a value that
// neither of them produced.
const std::vector<std::uint8_t> kCurrentTag = {0xBF, 0x4F, 0x5E, 0x47, 0x1B, 0x29, 0x1C, 0x45,
                                               0x8A, 0xF3, 0xBC, 0x4F, 0x26, 0xAD, 0xAF, 0xA8};

}  // namespace

TEST(PresetBlob, LayoutAndRoundTrip) {
  const auto empty = PresetBuildBlob(u"VXA101", {});
  // 16 bytes of tag, 64 of name and 4 of checksum remain when there are no records.
  ASSERT_EQ(empty.size(), 84u);
  EXPECT_EQ(empty, Blob(kCurrentTag, u"VXA101", {}));
  EXPECT_EQ(GuidBytes("{475E4FBF-291B-451C-8AF3-BC4F26ADAFA8}"), kCurrentTag);
  // Starts with a record in the list to show that a successful parse replaces the contents instead
  // of appending, even when the blob is empty.
  std::vector<PresetRecord> out{Named(u"keep")};
  ASSERT_EQ(PresetParseBlob(empty.data(), empty.size(), u"VXA101", out), 0);
  EXPECT_TRUE(out.empty());

  PresetRecord a = Named(u"night", 3);
  a.head.vignetAmount = -12.5;
  a.usmStrength = 400;
  a.heater = 2;
  const auto blob = PresetBuildBlob(u"VXA101", {a, Named(u"day")});
  ASSERT_EQ(blob.size(), 84u + 2 * 456);
  ASSERT_EQ(PresetParseBlob(blob.data(), blob.size(), u"VXA101", out), 0);
  ASSERT_EQ(out.size(), 2u);
  // Comparing the whole memory image catches a lost field without naming each one.
  EXPECT_EQ(std::memcmp(&out[0], &a, sizeof a), 0);
  EXPECT_EQ(std::u16string(out[1].name), u"day");
}

// Both refusal codes are covered: -5 for a damaged or unknown blob, -6 for an intact one stored
// under a different name. In either case the caller's two records must survive.
TEST(PresetBlob, RefusalsLeaveTheListAlone) {
  const auto good = PresetBuildBlob(u"VXA101", {Named(u"a")});
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> edit;
    const char16_t* store;
    int32_t expected;
  };
  // The good blob is 84 + 456 = 540 bytes. The edits do not recompute the checksum, so several of
  // them break more than one rule at once; a case fixes the result, not which check gives it. The
  // last three leave the bytes intact and change the expected name. VXA1010 begins with the stored
  // name, so comparing a prefix would wrongly accept it.
  const Case cases[] = {
      {"shorter than a head", [](auto& b) { b.resize(83); }, u"VXA101", -5},
      {"unknown tag", [](auto& b) { b[3] ^= 1; }, u"VXA101", -5},
      {"flipped record byte", [](auto& b) { b[300] ^= 0x40; }, u"VXA101", -5},
      {"trailing byte", [](auto& b) { b.push_back(0); }, u"VXA101", -5},
      {"part of a record", [](auto& b) { b.resize(84 + 100); }, u"VXA101", -5},
      {"another model", [](auto&) {}, u"VXB202", -6},
      {"other white-balance form", [](auto&) {}, u"VXA101@WBRGB", -6},
      {"longer name", [](auto&) {}, u"VXA1010", -6},
  };
  for (const Case& c : cases) {
    auto b = good;
    c.edit(b);
    std::vector<PresetRecord> out{Named(u"x"), Named(u"y")};
    EXPECT_EQ(PresetParseBlob(b.data(), b.size(), c.store, out), c.expected) << c.what;
    EXPECT_EQ(out.size(), 2u) << c.what;
  }
}

// Version ten has records of the current size, so size cannot tell the two apart; the tag must.
// Fields such as precise, bandwidth and heater are filled here with nonzero values to prove that
// the parser resets them instead of copying them.
TEST(PresetBlob, VersionTenTakesOnlyItsOwnFields) {
  PresetRecord r = Named(u"v10", 4);
  r.head.AeThreshold = 9;
  r.head.AePolicy = 3;
  r.maxAeGain = 700;
  r.precise = 1234;
  r.bandwidth = 40;
  r.denoise = 30;
  r.heater = 2;
  r.usmStrength = 200;
  std::vector<std::vector<std::uint8_t>> records(60, RecordBytes(r));
  const auto blob = Blob(GuidBytes("{E921124D-DB59-4BF4-8073-3B8345AF0156}"), u"VXA101", records);
  // 84 + 60 * 456 = 27444.
  ASSERT_EQ(blob.size(), 27444u);
  std::vector<PresetRecord> out;
  ASSERT_EQ(PresetParseBlob(blob.data(), blob.size(), u"VXA101", out), 0);
  ASSERT_EQ(out.size(), 60u);
  // The last of sixty records is checked, so an error in the step from record to record would have
  // added up by then.
  const PresetRecord& c = out[59];
  EXPECT_EQ(std::u16string(c.name), u"v10");
  EXPECT_EQ(c.speed, 4);
  EXPECT_EQ(c.maxAeGain, 700u);
  EXPECT_EQ(c.denoise, 30);
  EXPECT_EQ(c.head.AePolicy, 1);
  EXPECT_EQ(c.head.AeThreshold, 5);
  EXPECT_EQ(c.precise, 0u);
  EXPECT_EQ(c.bandwidth, 0);
  EXPECT_EQ(c.heater, 0);
  EXPECT_EQ(c.usmStrength, 0);
}

// Builds a record of each version from one to nine at its own offsets and checks that present
// fields are carried over and absent ones get their defaults.
TEST(PresetBlob, OlderVersionsConvert) {
  struct Old {
    int version;
    const char* guid;
    // Both are in bytes. The head starts after the 256-byte name, and the offsets below count from
    // the start of the record. In all nine rows speed comes right after the head: for version one,
    // 256 + 112 = 368.
    std::size_t size, head;
    int speed, fan, binning, black, tecTarget, trigger, aeTime;  // -1: the version has none
  };
  // Skip and light frequency follow speed; tec follows fan; video follows trigger; AE gain follows AE time.
  const Old olds[] = {
      {1, "{46DF005E-5A10-496D-A8DB-3D6EDC00742D}", 376, 112, 368, -1, -1, -1, -1, -1, -1},
      {2, "{B510FC6A-D235-45E2-85E4-E5E5EB397F15}", 384, 120, 376, -1, -1, -1, -1, -1, -1},
      {3, "{F3EA2626-2CA5-4100-88B4-05339ACA7D57}", 392, 120, 376, 379, -1, -1, 384, -1, -1},
      {4, "{DAA4FF31-F63F-4BD8-803F-0ADDB3091416}", 400, 120, 376, 379, -1, -1, 384, 388, -1},
      {5, "{33A78603-4F01-4753-8CFF-7982B793B1AF}", 400, 120, 376, 379, -1, 382, 384, 388, -1},
      {6, "{7B7DF5C5-D0F3-4E55-BB74-B8AD97EEB288}", 416, 136, 392, 395, -1, 398, 400, 404, -1},
      {7, "{AE84A8CD-517A-4012-8512-80E7CAA43225}", 432, 144, 400, 403, 405, 406, 408, 412, 420},
      {8, "{958DEC2A-2D7C-4D85-B4B5-B701CBC1455D}", 440, 152, 408, 411, 413, 414, 416, 420, 428},
      {9, "{FFADEB38-63A4-4D38-8914-1DBD469D32CB}", 448, 160, 416, 419, 421, 422, 424, 428, 436},
  };
  for (const Old& o : olds) {
    std::vector<std::uint8_t> rec(o.size, 0);
    rec[0] = 'p';
    for (std::size_t i = 256; i < 256 + o.head; ++i) rec[i] = 0x11;  // the whole head it carries
    // Copies through memcpy because the offsets are plain byte positions in a buffer, with no
    // typed object there.
    auto put32 = [&](int off, std::uint32_t v) { std::memcpy(&rec[off], &v, 4); };
    rec[o.speed] = 7, rec[o.speed + 1] = 1, rec[o.speed + 2] = 2;
    if (o.fan >= 0) rec[o.fan] = 3, rec[o.fan + 1] = 1;
    if (o.binning >= 0) rec[o.binning] = 0x82;
    // Low byte first: 0x34, 0x01 reads back as 0x134.
    if (o.black >= 0) rec[o.black] = 0x34, rec[o.black + 1] = 0x01;
    if (o.tecTarget >= 0) put32(o.tecTarget, static_cast<std::uint32_t>(-150));
    if (o.trigger >= 0) put32(o.trigger, 11111), put32(o.trigger + 4, 22222);
    if (o.aeTime >= 0) put32(o.aeTime, 90000), put32(o.aeTime + 4, 800);
    // The record is stored twice and the second copy is examined, so a wrong record size for the
    // version shows up.
    const auto blob = Blob(GuidBytes(o.guid), u"VXA101", {rec, rec});
    std::vector<PresetRecord> out;
    ASSERT_EQ(PresetParseBlob(blob.data(), blob.size(), u"VXA101", out), 0) << o.version;
    ASSERT_EQ(out.size(), 2u) << o.version;
    const PresetRecord& r = out[1];
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&r);
    SCOPED_TRACE(o.version);
    EXPECT_EQ(r.name[0], u'p');
    // The last byte of the old head must arrive, which proves that the copy is not too short.
    EXPECT_EQ(bytes[256 + o.head - 1], 0x11);
    // The byte after a short head must be zero. In the old record that offset holds speed, which
    // is 7, so a copy that ran one byte too far would bring the 7 along.
    if (o.head < 144) {
      EXPECT_EQ(bytes[256 + o.head], 0);
    }
    // The head was filled with 0x11 throughout, yet policy and threshold must come out as 1 and 5
    // for all nine versions.
    EXPECT_EQ(r.head.AePolicy, 1);
    EXPECT_EQ(r.head.AeThreshold, 5);
    EXPECT_EQ(r.speed, 7);
    EXPECT_EQ(r.skip, 1);
    EXPECT_EQ(r.lightFrequency, 2);
    EXPECT_EQ(r.fan, o.fan >= 0 ? 3 : 0);
    EXPECT_EQ(r.tec, o.fan >= 0 ? 1 : 0);
    // A missing binning becomes 1, not 0, and the missing exposure limits below become 350000 and
    // 500; the other absent fields stay zero.
    EXPECT_EQ(r.binning, o.binning >= 0 ? 0x82 : 1);
    EXPECT_EQ(r.blackLevel, o.black >= 0 ? 0x134 : 0);
    EXPECT_EQ(r.tecTarget, o.tecTarget >= 0 ? -150 : 0);
    EXPECT_EQ(r.triggerModeTime, o.trigger >= 0 ? 11111u : 0u);
    EXPECT_EQ(r.videoModeTime, o.trigger >= 0 ? 22222u : 0u);
    EXPECT_EQ(r.maxAeTime, o.aeTime >= 0 ? 90000u : 350000u);
    EXPECT_EQ(r.maxAeGain, o.aeTime >= 0 ? 800u : 500u);
  }
}

// ---- the store in the registry -------------------------------------------------------------------

class PresetStore : public pltest::RegistryTest {
 protected:
  PresetStore() : RegistryTest("preset_store", kCapiKey) {}
  // Writes past the Preset class, so a test can store values that Save would not produce.
  void PutBlob(const char16_t* key, const char16_t* value, const std::vector<std::uint8_t>& b) {
    registry_->set_binary(kbase::Hive::CurrentUser, key, value, b.data(), b.size());
  }
  std::optional<std::vector<BYTE>> GetBlob(const char16_t* key, const char16_t* value) {
    return registry_->get_binary(kbase::Hive::CurrentUser, key, value);
  }
};

// The last component of the key gives the model name. A white-balance argument of 0 adds @WBRGB to
// both the model name and the value name, which keeps the two forms apart. With a null key the
// name is empty and both Load and Save return -1.
TEST_F(PresetStore, NamesFollowTheKeyAndTheWhiteBalanceForm) {
  Preset tt(kCapiKey, 1), rgb(kCapiKey, 0), own(kOwnKey, 1), none(nullptr, 1);
  EXPECT_EQ(std::u16string(tt.PresetName()), u"VXA101");
  EXPECT_EQ(tt.PresetValueName(), u"pgt");
  EXPECT_EQ(std::u16string(rgb.PresetName()), u"VXA101@WBRGB");
  EXPECT_EQ(rgb.PresetValueName(), u"pgt@WBRGB");
  EXPECT_FALSE(tt.CustomKey());
  EXPECT_TRUE(own.CustomKey());
  EXPECT_EQ(none.PresetName()[0], 0);
  EXPECT_EQ(none.Load(), -1);
  EXPECT_EQ(none.Save(), -1);
  // The 36 characters are cut to 31, which with a terminator fills the 64-byte name field of the
  // blob exactly.
  Preset longName(u"Software\\X\\capi\\ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 1);
  EXPECT_EQ(std::u16string(longName.PresetName()).size(), 31u);
}

TEST_F(PresetStore, SaveLoadAndTheVignettingOfCameraKeys) {
  {
    // A new user's first preset, before the camera's first close made its key: kept, not lost.
    Preset first(kCapiKey, 1);
    // Load fails because the key does not exist yet, but that must not stop the later Save, which
    // creates it.
    EXPECT_EQ(first.Load(), -1);
    first.AppendRecord(Named(u"a"));
    ASSERT_EQ(first.Save(), 0);
    Preset again(kCapiKey, 1);
    ASSERT_EQ(again.RecordCount(), 1u);
    EXPECT_EQ(std::u16string(again.GetRecord(0).name), u"a");
    // Removes the saved record so that the loop below starts from an empty list for the camera key
    // as well.
    registry_->delete_tree(kbase::Hive::CurrentUser, kCapiKey);
  }
  registry_->create_key(kbase::Hive::CurrentUser, kOwnKey);

  PresetRecord v = Named(u"vignetted", 2);
  v.head.vignetEnable = 1;
  v.head.vignetAmount = 40;
  v.head.vignetMidPoint = 0.2;
  // The same record goes through both kinds of key. Under the camera key vignetting is zeroed when
  // the list is loaded or replaced as a whole; under the custom key it is kept.
  for (const char16_t* key : {kCapiKey, kOwnKey}) {
    Preset s(key, 1);
    s.AppendRecord(v);
    EXPECT_EQ(s.GetRecord(0).head.vignetAmount, 40);  // kept until loaded again
    ASSERT_EQ(s.Save(), 0);
    // Comparing pointers is enough, since the loop hands out the very constants.
    const bool camera = key == kCapiKey;
    Preset again(key, 1);
    ASSERT_EQ(again.RecordCount(), 1u);
    EXPECT_EQ(again.GetRecord(0).speed, 2);
    EXPECT_EQ(again.GetRecord(0).head.vignetEnable, camera ? 0 : 1);
    EXPECT_EQ(again.GetRecord(0).head.vignetAmount, camera ? 0.0 : 40.0);
    EXPECT_EQ(again.GetRecord(0).head.vignetMidPoint, camera ? 0.0 : 0.2);
    again.ReplaceAllRecords({v, v});
    EXPECT_EQ(again.GetRecord(1).head.vignetAmount, camera ? 0.0 : 40.0);
    // Reading past the end gives a record without a name, and replacing at an index equal to the
    // count is refused; neither extends the list.
    EXPECT_EQ(again.GetRecord(5).name[0], 0);
    EXPECT_FALSE(again.ReplaceRecord(2, v));
  }
  // The other white-balance form has its own value.
  Preset rgb(kCapiKey, 0);
  EXPECT_EQ(rgb.RecordCount(), 0u);
  rgb.AppendRecord(Named(u"r"));
  ASSERT_EQ(rgb.Save(), 0);
  EXPECT_EQ(GetBlob(kCapiKey, u"pgt@WBRGB")->size(), 84u + 456);
  // Still one record: ReplaceAllRecords above changed the list in memory, and without a Save the
  // stored value stays at 540 bytes instead of 996.
  EXPECT_EQ(GetBlob(kCapiKey, u"pgt")->size(), 84u + 456);
}

// Four loads fail in turn, for another model, a bad checksum, a value of the wrong registry type
// and an empty value. The two records from the first load must outlast them all.
TEST_F(PresetStore, FailedLoadKeepsTheList) {
  registry_->create_key(kbase::Hive::CurrentUser, kCapiKey);
  PutBlob(kCapiKey, u"pgt", PresetBuildBlob(u"VXA101", {Named(u"one"), Named(u"two")}));
  Preset s(kCapiKey, 1);
  ASSERT_EQ(s.RecordCount(), 2u);
  PutBlob(kCapiKey, u"pgt", PresetBuildBlob(u"VXB202", {Named(u"other")}));
  EXPECT_EQ(s.Load(), -6);
  auto bad = PresetBuildBlob(u"VXA101", {Named(u"x")});
  // The last byte belongs to the checksum, so the records themselves are intact and still must be
  // refused.
  bad.back() ^= 1;
  PutBlob(kCapiKey, u"pgt", bad);
  EXPECT_EQ(s.Load(), -5);
  registry_->set_dword(kbase::Hive::CurrentUser, kCapiKey, u"pgt", 7);
  EXPECT_EQ(s.Load(), -1);
  PutBlob(kCapiKey, u"pgt", {});
  EXPECT_EQ(s.Load(), -1);
  ASSERT_EQ(s.RecordCount(), 2u);
  EXPECT_EQ(std::u16string(s.GetRecord(1).name), u"two");
}

// ---- on the pipeline object ------------------------------------------------------------------------

namespace {

// Capability bits passed in CamOptions::caps; a test leaves one out to show what happens on a
// model without that feature.
constexpr std::uint64_t kRaw8 = 1ull << 31, kRaw12 = 1ull << 13, kFan = 1ull << 16, kTec = 1ull << 17,
                        kBlack = 1ull << 22, kHeater = 1ull << 39, kSkip = 1ull << 5, kTecSwitch = 1ull << 7;

}  // namespace

class PresetApply : public pltest::RegistryTest {
 protected:
  PresetApply() : RegistryTest("preset_apply", kCapiKey) {}
  void SetUp() override {
    RegistryTest::SetUp();
    // The key exists before a camera object is built, so these tests do not depend on Save to
    // create it.
    registry_->create_key(kbase::Hive::CurrentUser, kCapiKey);
  }
};

// Feeds values outside the limits to SanitizePresetRecord and checks where each one lands. The
// limits come partly from the model: maxFan is 2, the heater maximum of the fake is 3, and the
// offered formats follow from caps.
TEST_F(PresetApply, SanitizeClampsEveryField) {
  CamOptions o;
  o.caps = kRaw8 | kRaw12 | kFan | kTec | kHeater;
  o.maxFan = 2;
  FakeCamera cam(o);
  PresetRecord r{};
  r.head.AutoExposureTarget = 250;
  r.head.WhiteBalanceTemp = 100;
  r.head.WhiteBalanceTint = 9000;
  r.head.hue = -500, r.head.saturation = 300, r.head.brightness = 99, r.head.contrast = -101, r.head.gamma = 5;
  r.head.lightFrequency = 7;
  r.head.AePolicy = 4;
  r.head.AeThreshold = 16;
  r.head.pipeFlags = 4u << 16 | 1u;  // RAW16: not offered by this model
  // Clamped to 7936, which is 31 * 256, by the 16-bit format in the record, although that format
  // is itself replaced by RAW8. The limit therefore has to come from the format as it was on
  // entry.
  r.blackLevel = 9000;
  // With the cooler on, a stopped fan is raised to the model's maximum, here 2.
  r.tec = 1, r.fan = 0;
  r.tecTarget = 999;
  // The high bit is a flag and is kept; the low part is limited to 1 to 8. So 0x8C, with 12 in the
  // low part, becomes 0x88, and in the table below 0x80 becomes 0x81.
  r.binning = 0x8C;
  r.bandwidth = 0, r.denoise = 101, r.usmStrength = 501, r.usmRadius = 0, r.heater = 9;
  SanitizePresetRecord(cam, r);
  EXPECT_EQ(r.head.AutoExposureTarget, 220);
  EXPECT_EQ(r.head.WhiteBalanceTemp, 2000);
  EXPECT_EQ(r.head.WhiteBalanceTint, 2500);
  EXPECT_EQ(r.head.hue, -180);
  EXPECT_EQ(r.head.saturation, 255);
  EXPECT_EQ(r.head.brightness, 64);
  EXPECT_EQ(r.head.contrast, -100);
  EXPECT_EQ(r.head.gamma, 20);
  EXPECT_EQ(r.head.lightFrequency, 2);
  EXPECT_EQ(r.head.AePolicy, 1);
  EXPECT_EQ(r.head.AeThreshold, 5);
  EXPECT_EQ(r.head.pipeFlags, 1u);  // the lowest offered format (RAW8), other flags kept
  EXPECT_EQ(r.blackLevel, 7936);    // the limit of the format the record carried
  EXPECT_EQ(r.fan, 2);
  EXPECT_EQ(r.tecTarget, 300);
  EXPECT_EQ(r.maxAeTime, 350000u);
  EXPECT_EQ(r.maxAeGain, 500u);
  EXPECT_EQ(r.binning, 0x88);
  EXPECT_EQ(r.bandwidth, 90);
  EXPECT_EQ(r.denoise, 100);
  EXPECT_EQ(r.usmStrength, 500);
  EXPECT_EQ(r.usmRadius, 1);
  EXPECT_EQ(r.heater, 3);

  const std::uint8_t binning[][2] = {{0, 1}, {9, 8}, {3, 3}, {0x80, 0x81}, {0x84, 0x84}};
  for (const auto& b : binning) {
    PresetRecord q{};
    q.binning = b[0];
    SanitizePresetRecord(cam, q);
    EXPECT_EQ(q.binning, b[1]) << int(b[0]);
  }
  o.caps = kRaw8;
  o.tempTint = 0;
  FakeCamera rgb(o);
  PresetRecord q{};
  // Without the temperature and tint form this field packs several numbers into one integer, here
  // 8519808, so clamping it as a temperature would destroy it.
  q.head.WhiteBalanceTemp = 128 | 130 << 16;
  q.heater = 2;
  SanitizePresetRecord(rgb, q);
  EXPECT_EQ(q.head.WhiteBalanceTemp, 128 | 130 << 16);
  // Without the heater capability the setting is dropped to 0 instead of being limited.
  EXPECT_EQ(q.heater, 0);
}

TEST_F(PresetApply, CapturedRecordRestoresTheSettings) {
  CamOptions o;
  o.key = kCapiKey;
  o.caps = kRaw8 | kFan | kTec | kTecSwitch;
  o.maxFan = 3;
  FakeCamera cam(o);
  PLSettingsHead* h = cam.Head();
  ASSERT_NE(h, nullptr);
  h->hue = 40;
  h->gamma = 150;
  h->lightFrequency = 1;
  // Fan, cooler and target are set out of range on purpose: the captured record must hold 3, 1 and
  // -300, so capturing also clamps.
  cam.speed = 2, cam.fanSpeed = 9, cam.tecOn = 5, cam.tecTarget = -400, cam.binning_ = 3;
  cam.maxAeTime = 200000, cam.maxAeGain = 900, cam.triggerModeTime = 77;
  PresetRecord saved = GetPresetRecord(cam);
  EXPECT_EQ(saved.name[0], 0);
  EXPECT_EQ(saved.fan, 3);
  EXPECT_EQ(saved.tec, 1);
  EXPECT_EQ(saved.tecTarget, -300);
  EXPECT_EQ(saved.binning, 3);
  EXPECT_EQ(saved.lightFrequency, 1);
  EXPECT_EQ(saved.head.hue, 40);
  // Ten bytes are four characters and the terminator. The name is needed because ApplyPreset
  // refuses a record without one.
  std::memcpy(saved.name, u"mine", 10);
  cam.AppendRecord(saved);

  // Moves the live settings away from the captured ones, so that the checks below can pass only if
  // the preset was applied.
  h->hue = -10;
  h->gamma = 100;
  cam.speed = 0, cam.binning_ = 1, cam.fanSpeed = 0, cam.maxAeTime = 1;
  ASSERT_EQ(ApplyPreset(cam, 0), 0);
  // The head is fetched again, so the test does not rely on the earlier pointer staying valid
  // across the apply.
  EXPECT_EQ(cam.Head()->hue, 40);
  EXPECT_EQ(cam.Head()->gamma, 150);
  EXPECT_EQ(cam.Head()->lightFrequency, 1);
  EXPECT_EQ(cam.speedSet, 2);
  EXPECT_EQ(cam.binning_, 3);
  EXPECT_EQ(cam.fanSet, 3);
  EXPECT_EQ(cam.tecSet, 1);
  EXPECT_EQ(cam.tecTargetSet, -300);
  EXPECT_EQ(cam.maxAeTime, 200000u);
  EXPECT_EQ(cam.maxAeGain, 900);
  EXPECT_EQ(cam.triggerModeTime, 77u);
  EXPECT_EQ(Get(u"PixelFormat"), 0u);
  EXPECT_EQ(Get(u"Hue"), 40u);  // the head is saved with the context's settings
}

TEST_F(PresetApply, OutOfRangeIndexChangesNothing) {
  CamOptions o;
  o.key = kCapiKey;
  FakeCamera cam(o);
  for (int i = 0; i < 3; ++i) cam.AppendRecord(Named(u"p", 2));
  cam.Head()->hue = 33;
  EXPECT_EQ(ApplyPreset(cam, 5), -1);
  // -1 selects the built-in preset, so -2 is the first negative index that must fail.
  EXPECT_EQ(ApplyPreset(cam, -2), -1);
  cam.AppendRecord(PresetRecord{});  // no name
  EXPECT_EQ(ApplyPreset(cam, 3), -1);
  EXPECT_EQ(cam.Head()->hue, 33);
  // The fake starts with -1 here, so this shows that no speed was sent to the camera.
  EXPECT_EQ(cam.speedSet, -1);
  EXPECT_FALSE(Get(u"PixelFormat").has_value());
  CamOptions empty;
  // A frame of size zero leaves the object without a pipeline context, and then even the built-in
  // preset is refused.
  empty.w = empty.h = 0;
  FakeCamera noContext(empty);
  ASSERT_EQ(noContext.Head(), nullptr);
  EXPECT_EQ(ApplyPreset(noContext, -1), -1);
}

// A converted version one record lacks most fields, so this shows which defaults reach the camera
// when the model does support them.
TEST_F(PresetApply, VersionOnePresetOnAModelWithPreciseRateAndSharpening) {
  std::vector<std::uint8_t> rec(376, 0);
  rec[0] = 'o';
  rec[256 + 1] = 120;  // AE target
  rec[368] = 1;        // speed
  // Stored before the camera is built, because the list is loaded during construction. The
  // temporary blob lives until the end of the statement, long enough for the call to read its 460
  // bytes.
  registry_->set_binary(kbase::Hive::CurrentUser, kCapiKey, u"pgt",
                        Blob(GuidBytes("{46DF005E-5A10-496D-A8DB-3D6EDC00742D}"), u"VXA101", {rec}).data(), 84 + 376);
  CamOptions o;
  o.key = kCapiKey;
  FakeCamera cam(o);
  ASSERT_EQ(cam.RecordCount(), 1u);
  cam.usm = true;
  cam.preciseMax = 5000;
  cam.binning_ = 4;
  ASSERT_EQ(ApplyPreset(cam, 0), 0);
  EXPECT_EQ(cam.binning_, 1);
  EXPECT_EQ(cam.maxAeTime, 350000u);
  EXPECT_EQ(cam.maxAeGain, 500);
  EXPECT_EQ(cam.bandwidth, 90);
  EXPECT_EQ(Get(u"Bandwidth"), 90u);
  // 5000 * 90 / 100 = 4500.
  EXPECT_EQ(cam.precise, 4500u);  // no stored rate: 90 % of the maximum
  EXPECT_EQ(Get(u"PreciseB0"), 4500u);
  EXPECT_EQ(cam.usmSet[0], 0);
  // The record holds a radius of 0, which is raised to the minimum of 1 even though the strength
  // is 0.
  EXPECT_EQ(cam.usmSet[1], 1);
  EXPECT_EQ(cam.usmSet[2], 0);
  EXPECT_EQ(cam.Head()->AutoExposureTarget, 120);
  EXPECT_EQ(cam.speedSet, 1);
}

// Index -1 combines the pipeline's own default head with the values that PLHlperFillPreset
// supplies, speed 2 and black level 1. No stored record is involved.
TEST_F(PresetApply, BuiltInDefault) {
  CamOptions o;
  o.key = kCapiKey;
  o.caps = kRaw8 | kRaw12 | kBlack | kSkip | kTec | kTecSwitch;
  FakeCamera cam(o);
  cam.Head()->hue = 90;
  cam.binning_ = 2;
  cam.tecOn = 0;
  ASSERT_EQ(ApplyPreset(cam, -1), 0);
  PLSettingsHead def{};
  PL_DefaultSettings(cam.ctx8, &def);
  EXPECT_EQ(cam.Head()->hue, def.hue);
  EXPECT_EQ(cam.Head()->AeThreshold, 5);
  EXPECT_EQ(cam.binning_, 1);
  EXPECT_EQ(cam.speedSet, 2);         // the model's default
  EXPECT_EQ(cam.blackLevel, 1 << 4);  // at the deepest depth, 12 bits
  // The stored 16 is scaled back by the four bits between 12 and 8, so the camera receives 1.
  EXPECT_EQ(cam.blackSet, 1);         // the 8-bit format gets it at its own depth
  EXPECT_EQ(cam.skip, 1u);
  EXPECT_EQ(cam.tecSet, 1);
  EXPECT_EQ(cam.maxAeTime, 350000u);
}

// The sequencer presets' one binary settings value: its exact layout, damage refused, the presets
// in use kept when the stored value is damaged, names shown in menus.
#include <gtest/gtest.h>

#include "camera_panel/sequencer.h"
#include "platform/base/md5.h"
#include "platform/base/settings_store.h"

namespace {

using kcam::NamedStepList;
using kcam::SequencerStep;

// The three presets cover the cases the layout must carry: a list with several steps, a preset
// without steps, and one with an empty name. The ampersand in the second name checks that names
// are stored as typed and not as menu text.
std::vector<NamedStepList> sample() {
  return {{u"Day", {{1000, 100}, {20000, 250}}}, {u"A&B", {}}, {u"", {{60, 4700}}}};
}

TEST(SequencerPresetBlob, AnEmptyListIsTheMarkerTheDigestOfTheCountAndTheCount) {
  const std::vector<std::uint8_t> b = kcam::WriteSequencerPresetBlob({});
  // 16 bytes of marker, 16 of digest and 4 of count make 36, so no complete value can be shorter.
  ASSERT_EQ(b.size(), 36u);
  const std::uint8_t marker[16] = {0xb0, 0xb8, 0x8c, 0xc3, 0x47, 0xc4, 0xf7, 0x4a,
                                   0x81, 0x54, 0x68, 0x9c, 0x4e, 0xfd, 0x0f, 0x61};
  EXPECT_TRUE(std::equal(marker, marker + 16, b.begin()));
  // The digest covers only what follows it, from byte 32 on. For an empty list that is the count
  // alone, four zero bytes.
  const std::uint8_t zero[4] = {};
  const kbase::Md5Digest d = kbase::md5(zero, 4);
  EXPECT_TRUE(std::equal(d.begin(), d.end(), b.begin() + 16));
  EXPECT_TRUE(std::all_of(b.begin() + 32, b.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST(SequencerPresetBlob, OnePresetOfThreeCharactersAndTwoStepsTakesSixtySixBytes) {
  const std::vector<std::uint8_t> b = kcam::WriteSequencerPresetBlob({{u"abc", {{1, 2}, {3, 4}}}});
  // The 36 fixed bytes are followed by 4 for the name length, 6 for three UTF-16 units, 4 for the
  // step count and 8 for each of two steps: 36 + 4 + 6 + 4 + 16 = 66.
  ASSERT_EQ(b.size(), 66u);
  // Little-endian fields: count 1, name length 3, 'a', step count 2, the first exposure.
  EXPECT_EQ(b[32], 1);
  EXPECT_EQ(b[36], 3);
  EXPECT_EQ(b[40], 'a');
  EXPECT_EQ(b[41], 0);
  // The name fills bytes 40 to 45 without a terminator, so the step count follows directly at 46
  // and the first step at 50.
  EXPECT_EQ(b[46], 2);
  EXPECT_EQ(b[50], 1);
}

TEST(SequencerPresetBlob, RoundTripKeepsNamesStepsAndOrder) {
  const auto in = sample();
  const auto b = kcam::WriteSequencerPresetBlob(in);
  std::vector<NamedStepList> out;
  ASSERT_TRUE(kcam::ReadSequencerPresetBlob(b.data(), b.size(), out));
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i].name, in[i].name);
    EXPECT_EQ(out[i].steps, in[i].steps);
  }
}

TEST(SequencerPresetBlob, AnyChangedByteOrAWrongSizeIsRefusedWhole) {
  const auto good = kcam::WriteSequencerPresetBlob(sample());
  std::vector<NamedStepList> out;
  // The offsets are the first and last byte of the marker, the first and last of the digest, the
  // first of the count, one inside the fields and the last of the value.
  for (std::size_t at : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{31}, std::size_t{32},
                         std::size_t{40}, good.size() - 1}) {
    auto b = good;
    b[at] ^= 0x01;
    EXPECT_FALSE(kcam::ReadSequencerPresetBlob(b.data(), b.size(), out)) << at;
    // The list is shared by all rounds, so a preset let through by one refused value would also
    // show in the next.
    EXPECT_TRUE(out.empty());
  }
  // One byte less than the 36 of an empty list.
  EXPECT_FALSE(kcam::ReadSequencerPresetBlob(good.data(), 35, out));
  EXPECT_FALSE(kcam::ReadSequencerPresetBlob(nullptr, 0, out));
}

// A value whose digest fits but whose fields run past its end: what was read is kept, and a count
// far beyond the data reserves no room for presets it cannot describe.
std::vector<std::uint8_t> resealed(std::vector<std::uint8_t> b) {
  // Needs at least 32 bytes. The marker stays as it was, so after resealing only the fields
  // themselves can be wrong.
  const kbase::Md5Digest d = kbase::md5(b.data() + 32, b.size() - 32);
  std::copy(d.begin(), d.end(), b.begin() + 16);
  return b;
}

TEST(SequencerPresetBlob, FieldsRunningPastTheEndKeepWhatWasRead) {
  auto b = kcam::WriteSequencerPresetBlob({{u"abc", {{1, 2}, {3, 4}}}});
  // 66 - 8 leaves 58 bytes: the step count still says 2, but only the first step's 8 bytes follow.
  b.resize(b.size() - 8);  // the second step is cut off
  b = resealed(b);
  std::vector<NamedStepList> out;
  ASSERT_TRUE(kcam::ReadSequencerPresetBlob(b.data(), b.size(), out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, u"abc");
  // The first step is complete in the data, yet a step list that doesn't fit is dropped whole
  // while the name is kept.
  EXPECT_TRUE(out[0].steps.empty());

  auto huge = kcam::WriteSequencerPresetBlob({});
  // The count becomes 4294967295 with no byte behind it.
  huge[32] = huge[33] = huge[34] = huge[35] = 0xFF;
  huge = resealed(huge);
  ASSERT_TRUE(kcam::ReadSequencerPresetBlob(huge.data(), huge.size(), out));
  EXPECT_LE(out.size(), 1u);
}

class PresetStore : public ::testing::Test {
 protected:
  // Each test starts without a stored value, whatever an earlier test or run wrote.
  void SetUp() override { kbase::SettingsStore::instance().DeleteProfileSection(kcam::kSequencerSection); }
};

TEST_F(PresetStore, StoredPresetsComeBack) {
  kcam::StoreSequencerPresets(sample());
  std::vector<NamedStepList> got;
  ASSERT_TRUE(kcam::LoadSequencerPresets(got));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].name, u"A&B");
  EXPECT_EQ(got[0].steps[1], (SequencerStep{20000, 250}));
}

TEST_F(PresetStore, AMissingShortOrDamagedValueLeavesThePresetsInUse) {
  std::vector<NamedStepList> inUse = {{u"kept", {{500, 100}}}};
  // True does not mean that presets were loaded: a missing value also gives true and leaves the
  // list alone.
  EXPECT_TRUE(kcam::LoadSequencerPresets(inUse));  // nothing stored
  ASSERT_EQ(inUse.size(), 1u);
  auto& store = kbase::SettingsStore::instance();
  // 32 bytes end before the count, so the value is treated like a missing one and not like a
  // damaged one.
  const std::vector<std::uint8_t> shortValue(32, 0xAB);
  store.WriteProfileBinary(kcam::kSequencerSection, kcam::kSequencerValue, shortValue.data(), shortValue.size());
  EXPECT_TRUE(kcam::LoadSequencerPresets(inUse));
  ASSERT_EQ(inUse.size(), 1u);
  auto damaged = kcam::WriteSequencerPresetBlob(sample());
  // The size and marker still fit, so it is the digest that no longer matches, and this is the
  // case that returns false.
  damaged.back() ^= 0x80;
  store.WriteProfileBinary(kcam::kSequencerSection, kcam::kSequencerValue, damaged.data(), damaged.size());
  EXPECT_FALSE(kcam::LoadSequencerPresets(inUse));
  ASSERT_EQ(inUse.size(), 1u);
  EXPECT_EQ(inUse[0].name, u"kept");
}

TEST(SequencerMenu, AmpersandsShowInsteadOfMnemonics) {
  EXPECT_EQ(kcam::MenuTextOfName(u"A&B"), u"A&&B");
  // Each ampersand is doubled by itself; a pair already in the name is not taken as escaped.
  EXPECT_EQ(kcam::MenuTextOfName(u"&&"), u"&&&&");
  EXPECT_EQ(kcam::MenuTextOfName(u"plain"), u"plain");
}

}  // namespace

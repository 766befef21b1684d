// The presets blob and the dye file: round trips, refusals and the hue table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/composite/dye_file.h"
#include "analysis/composite/presets.h"
#include "platform/base/md5.h"
#include "platform/base/settings_store.h"

namespace kanalysis {
namespace {

std::vector<CompositePreset> two_presets() {
  CompositePreset a{
      u"DAPI & FITC", 40, 60, 55, -3, 7, {{0x0000FF, 50, 50, 50, 1, -1, 0}, {0xFFFFFF, 20, 80, 50, 0, 0, 1}}};
  CompositePreset b{u"\u00e9t\u00e9", 50, 50, 50, 0, 0, {}};
  return {a, b};
}

// Recomputes the digest after a test changed the body.
void reseal(std::vector<BYTE>& blob) {
  const kbase::Md5Digest d = kbase::md5(blob.data() + 32, blob.size() - 32);
  std::copy(d.begin(), d.end(), blob.begin() + 16);
}

TEST(CompositePresets, RoundTripAndLayout) {
  const auto presets = two_presets();
  const std::vector<BYTE> blob = WriteCompositePresets(presets);
  EXPECT_EQ(blob[0], 0x24);
  EXPECT_EQ(blob[15], 0xF9);
  EXPECT_EQ(blob[32], 2);   // count
  EXPECT_EQ(blob[36], 11);  // name length of the first preset
  // 36 + (4 + 22 + 20 + 4 + 2 x 28) + (4 + 6 + 20 + 4)
  EXPECT_EQ(blob.size(), 36u + 106u + 34u);
  EXPECT_EQ(ReadCompositePresets(blob.data(), blob.size()), presets);
  const std::vector<BYTE> empty = WriteCompositePresets({});
  EXPECT_EQ(empty.size(), 36u);
  EXPECT_TRUE(ReadCompositePresets(empty.data(), empty.size()).empty());
}

TEST(CompositePresets, RefusesOtherMagicWrongDigestAndShortBlobs) {
  std::vector<BYTE> blob = WriteCompositePresets(two_presets());
  std::vector<BYTE> magic = blob;
  magic[3] ^= 1;
  EXPECT_TRUE(ReadCompositePresets(magic.data(), magic.size()).empty());
  std::vector<BYTE> body = blob;
  body[40] ^= 1;
  EXPECT_TRUE(ReadCompositePresets(body.data(), body.size()).empty());
  EXPECT_TRUE(ReadCompositePresets(blob.data(), 35).empty());
}

TEST(CompositePresets, ReadingStopsAtTheFirstFieldThatDoesNotFit) {
  std::vector<BYTE> blob = WriteCompositePresets(two_presets());
  blob.resize(36 + 4 + 22 + 20 + 4 + 28 + 10);  // inside the second channel of the first preset
  reseal(blob);
  const auto got = ReadCompositePresets(blob.data(), blob.size());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, u"DAPI & FITC");
  EXPECT_EQ(got[0].channels.size(), 1u);
  EXPECT_EQ(got[1], CompositePreset{});
}

TEST(CompositePresets, ACraftedCountWithAValidDigestAllocatesOnlyWhatTheBlobHolds) {
  std::vector<BYTE> blob = WriteCompositePresets(two_presets());
  blob[32] = blob[33] = blob[34] = blob[35] = 0xFF;  // 4 294 967 295 presets
  reseal(blob);
  const auto got = ReadCompositePresets(blob.data(), blob.size());
  EXPECT_LT(got.size(), 64u);
  EXPECT_EQ(got[0], two_presets()[0]);
  // A channel count past the blob's end reads what is there and stops.
  std::vector<BYTE> many = WriteCompositePresets(two_presets());
  many[36 + 4 + 22 + 20] = 0xFF, many[36 + 4 + 22 + 20 + 3] = 0x7F;
  reseal(many);
  EXPECT_LE(ReadCompositePresets(many.data(), many.size())[0].channels.size(), 4u);
}

TEST(DyeFile, ReadsLinesUntilTheEndLineOrAWavelengthOutOfRange) {
  const std::string text =
      "My dyes\r\n"
      "520\t495\t0\t255\t0\tGreen\r\n"
      "300\t800\t1\t2\t3\tEdges\r\n"
      "461\t801\t0\t0\t255\tToo far\r\n"
      "600\t500\t255\t0\t0\tLost\r\n";
  DyeFile f = ParseDyeFile(text, true);
  EXPECT_EQ(f.header, "My dyes\r\n");
  ASSERT_EQ(f.dyes.size(), 2u);
  EXPECT_EQ(f.dyes[0].name, u"Green");
  EXPECT_EQ(f.dyes[0].record, (DyeRecord{495, 520, 0x0000FF00}));
  EXPECT_EQ(f.dyes[1].record, (DyeRecord{800, 300, 0x00030201}));
  // The colour picker does not check wavelengths; the end line still ends the list.
  EXPECT_EQ(ParseDyeFile(text, false).dyes.size(), 4u);
  EXPECT_EQ(ParseDyeFile("h\n1\t2\t3\t4\t5\tA\n-1\t-1\t-1\t-1\t-1\n6\t7\t8\t9\t10\tB\n", false).dyes.size(), 1u);
  // Without its end line a file is read up to its last complete line.
  EXPECT_EQ(ParseDyeFile("h\n520\t495\t0\t255\t0\tGreen\n520\t495", true).dyes.size(), 1u);
}

TEST(DyeFile, AnEmptyNameKeepsTheNextLineAndNamesKeepTheirLeadingBlanks) {
  const DyeFile f =
      ParseDyeFile("h\r\n520\t495\t0\t255\t0\t\r\n461\t358\t0\t0\t255\t  DAPI\r\n-1\t-1\t-1\t-1\t-1", true);
  ASSERT_EQ(f.dyes.size(), 2u);
  EXPECT_EQ(f.dyes[0].name, u"");
  EXPECT_EQ(f.dyes[1].name, u"  DAPI");
  EXPECT_EQ(ParseDyeFile(FormatDyeFile(f), true).dyes[1].name, u"  DAPI");
  EXPECT_FALSE(DyeNameAllowed(u""));
  EXPECT_FALSE(DyeNameAllowed(u"  \t"));
  EXPECT_TRUE(DyeNameAllowed(u" x"));
}

// The delivered list reads whole and in the editor's order; the first start copies it to the user's
// data folder once and never over the user's own edits.
TEST(DyeFile, TheDeliveredListAndTheUsersFirstCopy) {
  std::ifstream in(std::string(K_SOURCE_DIR) + "/resources/dyes/kestrane.dye", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string shipped = ss.str();
  const DyeFile f = ParseDyeFile(shipped, true);
  ASSERT_GE(f.dyes.size(), 10u);
  EXPECT_EQ(FormatDyeFile(f), shipped);  // sorted as the editor writes it, with CR LF and the end line

  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("kdye_" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  kbase::Registry::reset_instance();
  kbase::SettingsStore::instance().set_root(u"Vantor\\Kestrane", u"Kestrane");
  const fs::path delivered = DeliveredDyePath();
  ASSERT_FALSE(delivered.empty());
  const bool made = !fs::exists(delivered);
  if (made) std::ofstream(delivered, std::ios::binary) << shipped;
  const auto user = UserDyePath();
  ASSERT_TRUE(user);
  fs::remove(*user);
  EXPECT_TRUE(EnsureUserDyeFile());
  ASSERT_TRUE(fs::exists(*user));
  std::ofstream(*user, std::ios::binary) << "mine\r\n-1\t-1\t-1\t-1\t-1";
  EXPECT_TRUE(EnsureUserDyeFile());
  std::ifstream back(*user, std::ios::binary);
  std::stringstream b;
  b << back.rdbuf();
  EXPECT_EQ(b.str(), "mine\r\n-1\t-1\t-1\t-1\t-1");
  if (made) fs::remove(delivered);
  fs::remove_all(home);
  ::unsetenv("XDG_DATA_HOME");
}

// A list written on Windows keeps its names in Windows-1252; they read as such, and the file
// written back holds them in UTF-8.
TEST(DyeFile, NamesOfAWindowsFileReadInItsCodePage) {
  const DyeFile f = ParseDyeFile(
      "h\r\n519\t495\t0\t255\t0\tAlexa Fluor\xae 488\r\n461\t358\t0\t0\t255\tDAPI \x96 blue\r\n-1\t-1\t-1\t-1\t-1",
      true);
  ASSERT_EQ(f.dyes.size(), 2u);
  EXPECT_EQ(f.dyes[0].name, u"Alexa Fluor\u00ae 488");
  EXPECT_EQ(f.dyes[1].name, u"DAPI \u2013 blue");
  const std::string written = FormatDyeFile(f);
  EXPECT_NE(written.find("Alexa Fluor\xc2\xae 488"), std::string::npos);
  EXPECT_EQ(ParseDyeFile(written, true).dyes[1].name, u"DAPI \u2013 blue");
}

TEST(DyeFile, WritesTheHeaderUnchangedAndReadsBackEveryNameTheEditorAllows) {
  DyeFile f;
  f.header = "Free text \xc3\xa9\tkept\r\n";
  const std::u16string longest(kDyeNameMax, u'x');
  f.dyes = {{longest, {495, 520, 0x00FF00}}, {u"Cy5 \u00e9", {649, 670, 0xFF0000}}};
  const std::string text = FormatDyeFile(f);
  EXPECT_EQ(text.rfind("-1\t-1\t-1\t-1\t-1"), text.size() - 14);
  EXPECT_NE(text.find("520\t495\t0\t255\t0\t"), std::string::npos);
  const DyeFile back = ParseDyeFile(text, true);
  EXPECT_EQ(back.header, f.header);
  ASSERT_EQ(back.dyes.size(), 2u);  // the 200-character name does not break the line after it
  EXPECT_EQ(back.dyes[0].name, longest);
  EXPECT_EQ(back.dyes[1].name, u"Cy5 \u00e9");
  EXPECT_EQ(back.dyes[1].record, f.dyes[1].record);
}

TEST(HueTable, RunsAroundTheCircleFromRedAndFindsTheNearestHue) {
  const HueTable t = FillHueTable(kHueBaseRed);
  EXPECT_EQ(t[0], rgb(255, 0, 0));
  EXPECT_EQ(t[60], rgb(255, 255, 0));
  EXPECT_EQ(t[120], rgb(0, 255, 0));
  EXPECT_EQ(t[180], rgb(0, 255, 255));
  EXPECT_EQ(t[240], rgb(0, 0, 255));
  EXPECT_EQ(t[300], rgb(255, 0, 255));
  EXPECT_EQ(NearestHueIndex(t, rgb(255, 0, 0)), 0);
  EXPECT_EQ(NearestHueIndex(t, rgb(0, 0, 255)), 240);
  EXPECT_EQ(NearestHueIndex(t, rgb(255, 255, 255)), 60);  // yellow, cyan, magenta tie: lowest wins
  ColorHsl c;
  c.FromRgb(0, 128, 255);
  EXPECT_NEAR(c.hue, 209.9, 0.1);
  EXPECT_FLOAT_EQ(c.saturation, 1.0f);
  c.ToRgb();
  EXPECT_EQ(c.blue, 255);
}

}  // namespace
}  // namespace kanalysis

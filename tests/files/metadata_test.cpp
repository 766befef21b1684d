// The metadata store and its settings, the coordinate parser, and the save information copies.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "files/metadata_store.h"
#include "files/save_info.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "tests/support/test_files.h"

namespace {

// Tests here check metadata through two views: MetadataStore's own entries and the raw text it
// keeps in the settings. Each test in this fixture gets a registry in its own temporary folder,
// hung into the process-wide SettingsStore. put and get go around MetadataStore, so loading can be
// fed hand-made text and saving can be checked character by character. The coordinate and save
// information tests further down need no settings and use plain TEST.
class MetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_unique<kbase::Registry>(tmp_.path());
    kbase::SettingsStore::instance().set_registry(registry_.get());
    kbase::SettingsStore::instance().set_root(u"Wendmor\\Kestrane", u"Kestrane");
  }
  // The settings singleton outlives the fixture and holds a raw pointer, so it is cleared here,
  // before registry_ is destroyed.
  void TearDown() override { kbase::SettingsStore::instance().set_registry(nullptr); }

  static void put(const char16_t* name, std::u16string_view text) {
    std::vector<BYTE> b;
    // Text is stored as UTF-16 with the low byte first and no terminator; get reverses this and
    // drops an odd last byte.
    for (char16_t c : text) b.push_back(static_cast<BYTE>(c)), b.push_back(static_cast<BYTE>(c >> 8));
    kbase::SettingsStore::instance().WriteProfileBinary(u"Metadata", name, b.data(), b.size());
  }
  static std::u16string get(const char16_t* name) {
    std::vector<BYTE> b;
    kbase::SettingsStore::instance().GetProfileBinary(u"Metadata", name, b);
    std::u16string s;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(static_cast<char16_t>(b[i] | (b[i + 1] << 8)));
    return s;
  }

  ktest::TempDir tmp_{"metadata_test"};
  // Declared after tmp_ so that it is destroyed first, while its folder still exists.
  std::unique_ptr<kbase::Registry> registry_;
};

}  // namespace

TEST_F(MetadataTest, DefaultsByEdition) {
  MetadataStore micro, astro;
  micro.InitDefaults(false);
  astro.InitDefaults(true);
  ASSERT_EQ(micro.entries.size(), 61u);
  EXPECT_STREQ(reinterpret_cast<const char*>(micro.entries[60].key), reinterpret_cast<const char*>(u"rapnt"));
  EXPECT_TRUE(is_metadata_auto(micro.Find(u"model").value));
  EXPECT_TRUE(micro.Find(u"observer").value.empty());
  EXPECT_EQ(micro.Find(u"timestamp").enabled, 0);
  EXPECT_EQ(astro.Find(u"timestamp").enabled, 1);
  EXPECT_EQ(micro.Find(u"latitude").fits_keyword, u"LATITUDE");
  EXPECT_EQ(std::u16string(micro.Find(u"latitude").minimum), u"-90");
  // An unknown name still yields a reference, to a disabled entry with a null key, so callers must
  // test key to learn whether the name was found.
  const MetadataEntry& none = micro.Find(u"nothing");
  EXPECT_EQ(none.key, nullptr);
  EXPECT_EQ(none.enabled, 0);
}

TEST_F(MetadataTest, SaveAndLoadRoundTrip) {
  MetadataStore s;
  s.InitDefaults(false);
  s.Find(u"observer").value = u"Lab 3; room 5";
  s.Find(u"comment").value = u"a=b;c$d";
  s.Find(u"telescope").value = u"not shown here";
  ASSERT_TRUE(s.SaveSave());
  const std::u16string text = get(u"save");
  EXPECT_EQ(text.find(u"model=en=1;"), 0u);
  EXPECT_NE(text.find(u"observer=val=Lab 3$2 room 5;"), std::u16string::npos);
  // Separators inside values are escaped, $ as $1, ; as $2 and = as $3, so a=b;c$d becomes
  // a$3b$2c$1d and the text can be split at ; and = again.
  EXPECT_NE(text.find(u"comment=val=a$3b$2c$1d;"), std::u16string::npos);
  // An automatic field stores its flag but no value.
  EXPECT_EQ(text.find(u"model=val"), std::u16string::npos);
  EXPECT_EQ(text.find(u"telescope"), std::u16string::npos);  // not a microscope field
  std::size_t items = 0;
  // Counts one flag item per saved field; an = inside a value is escaped and cannot add a false
  // match.
  for (std::size_t p = 0; (p = text.find(u"=en=", p)) != std::u16string::npos; ++p) ++items;
  EXPECT_EQ(items, 13u);

  // Loading: values, flags, automatic fields kept, malformed items skipped.
  put(u"save", u"model=val=X;model=en=0;observer=val=a$3b$2c$1d;bogus;gain=en=x=y;unknown=en=1;copyright=foo=1;");
  MetadataStore r;
  r.InitDefaults(true);
  r.LoadSave();
  EXPECT_TRUE(is_metadata_auto(r.Find(u"model").value));
  EXPECT_EQ(r.Find(u"model").enabled, 0);
  EXPECT_EQ(r.Find(u"observer").value, u"a=b;c$d");
  put(u"save", u"odd");
  // Three bytes cannot be whole UTF-16 text. Loading must then leave the defaults, so model stays
  // enabled.
  kbase::SettingsStore::instance().WriteProfileBinary(u"Metadata", u"save", "abc", 3);
  MetadataStore odd;
  odd.InitDefaults(true);
  odd.LoadSave();
  EXPECT_EQ(odd.Find(u"model").enabled, 1);
}

TEST_F(MetadataTest, UserKeys) {
  MetadataStore s;
  s.InitDefaults(true);
  // Items read keyword=enabled=type=value. The second FOCUS is dropped because the first wins, bad
  // lacks the parts, and 1$2 unescapes to 1; which leaves two keys.
  put(u"save2", u"FOCUS=1=int=12;FOCUS=0=str=x;bad;TEMP2=0=real=1$2;");
  s.LoadSave2();
  ASSERT_EQ(s.user_keys.size(), 2u);
  EXPECT_EQ(s.user_keys[0].keyword, u"FOCUS");
  EXPECT_EQ(s.user_keys[0].enabled, 1);
  EXPECT_EQ(std::u16string(s.user_keys[0].type), u"int");
  EXPECT_EQ(s.user_keys[0].value, u"12");
  EXPECT_EQ(s.user_keys[1].value, u"1;");
  // Keywords that would break or duplicate header cards are refused, whatever their case.
  for (const char16_t* k : {u"DATE-OBS", u"date-obs", u"BZERO", u"naxis1", u"BAYERPAT", u"TOOLONGKEY", u"A B", u"",
                            u"focus", u"ZIMAGE", u"comment"})
    EXPECT_FALSE(s.AddUserKey(k, u"1", kUserKeyStr, true)) << kbase::u16_to_utf8(k);
  EXPECT_TRUE(s.AddUserKey(u"filt_2", u"Ha", kUserKeyStr, true));
  EXPECT_EQ(s.user_keys.back().keyword, u"FILT_2");
  ASSERT_TRUE(s.SaveSave2());
  EXPECT_EQ(get(u"save2"), u"FOCUS=1=int=12;TEMP2=0=real=1$2;FILT_2=1=str=Ha;");
  // SetValue: user keys by position, built-in entries by key pointer, automatic values stay.
  s.SetValue(1, u"99");
  EXPECT_EQ(s.user_keys[0].value, u"99");
  // Positions count from 1, so with three keys held neither 0 nor 7 names one; the test asks only
  // that these calls return.
  s.SetValue(0, u"x");
  s.SetValue(7, u"x");
  // The same integer argument carries either a position or a key's address, so the pointer is
  // taken from this store's own entry.
  s.SetValue(reinterpret_cast<std::uintptr_t>(s.Find(u"observer").key), u"me");
  EXPECT_EQ(s.Find(u"observer").value, u"me");
  s.SetValue(reinterpret_cast<std::uintptr_t>(s.Find(u"model").key), u"cam");
  EXPECT_TRUE(is_metadata_auto(s.Find(u"model").value));
  // A snapshot is independent of later edits.
  auto snap = s.snapshot();
  s.Find(u"observer").value = u"changed";
  EXPECT_EQ(snap->Find(u"observer").value, u"me");
}

// One dot is a decimal point, two separate degrees, minutes and seconds: 12.30.15 is 12 + 30/60 +
// 15/3600 = 12.504166. After a degree sign the dot in 30.15 also separates seconds; as decimal
// minutes it would give 12.5025. S makes a value negative rather than flipping it, so -12.5S stays
// -12.5, and a letter of the other axis is refused.
TEST(ParseCoordinate, Forms) {
  struct Case {
    const char16_t* text;
    bool latitude;
    bool ok;
    // Signed decimal degrees, south and west negative; not compared when ok is false.
    double value;
  } cases[] = {
      {u"12.5", true, true, 12.5},
      {u"12.5S", true, true, -12.5},
      {u"12.5E", true, false, 0},
      {u"N12.30.15", true, true, 12.504166666666666},
      {u"12.30.15", true, true, 12.504166666666666},
      {u"12\u00BA30'15\"S", true, true, -12.504166666666666},
      {u"12\u00BA30.15'N", true, true, 12.504166666666666},
      {u"-12.5S", true, true, -12.5},
      {u"", true, false, 0},
      {u"abc", true, false, 0},
      {u"120.5E", false, true, 120.5},
      {u"120.5W", false, true, -120.5},
      {u"W120.30.0", false, true, -120.5},
      {u"12.5N", false, false, 0},
      {u" 1e1", true, true, 10},
      {u"nan", true, false, 0},
      {u"-infW", false, false, 0},
  };
  for (const Case& c : cases) {
    double d = 0;
    const bool ok = ParseCoordinate(c.text, &d, c.latitude);
    EXPECT_EQ(ok, c.ok) << kbase::u16_to_utf8(c.text);
    if (ok && c.ok) {
      EXPECT_NEAR(d, c.value, 1e-9) << kbase::u16_to_utf8(c.text);
    }
  }
  double d = 5;
  EXPECT_TRUE(ApplyHemisphere(&d, u's', true));
  EXPECT_EQ(d, -5);
  // E belongs to longitude, so it is refused while the latitude flag is set.
  EXPECT_FALSE(ApplyHemisphere(&d, u'E', true));
}

TEST(SaveInfo, CopiesBetweenTheRecords) {
  CaptureMetadata cap{};
  cap.exposure_num = 1, cap.exposure_den = 30, cap.gain = 200, cap.binning = 2, cap.pixel_width = 3.75f;
  cap.latitude = 5, cap.time_stamp = 99, cap.sequence = 3, cap.grey_flag = 1;
  std::strcpy(cap.camera_model, "VXH808");
  std::strcpy(cap.object, "M42");
  std::strcpy(cap.set_temperature, "-10.0");
  std::memset(cap.serial_number, 'S', sizeof cap.serial_number);  // no terminator: bounded by the field

  ImageSaveInfo info{};
  // Preset values show which fields the short copy leaves alone.
  info.gain = 7;
  std::strcpy(info.object, "keep");
  save_info_from_capture_short(&info, &cap);
  // The unary plus makes a temporary, because EXPECT_EQ takes references and those cannot bind to
  // a field of a packed record.
  EXPECT_EQ(+info.lib.exposure_den, 30);
  EXPECT_STREQ(info.lib.camera_model, "VXH808");
  EXPECT_EQ(+info.lib.grey_check, 1);
  EXPECT_EQ(+info.gain, 7);  // not in the short set
  EXPECT_STREQ(info.object, "keep");
  EXPECT_EQ(std::memcmp(info.lib.serial_number, cap.serial_number, 32), 0);

  ImageSaveInfo full{};
  save_info_from_capture(&full, &cap);
  EXPECT_EQ(+full.gain, 200);
  EXPECT_STREQ(full.object, "M42");
  CaptureMetadata back{};
  capture_info_from_save_info(&back, &full);
  EXPECT_EQ(+back.gain, 200);
  EXPECT_EQ(+back.time_stamp, 99u);
  EXPECT_FLOAT_EQ(+back.pixel_width, 3.75f);
  EXPECT_STREQ(back.object, "M42");
  EXPECT_STREQ(back.set_temperature, "");  // no place for it on the way through

  ImageSaveInfo untouched = full;
  // A null source must leave the target as it was, byte for byte.
  save_info_from_capture(&untouched, nullptr);
  EXPECT_EQ(std::memcmp(&untouched, &full, sizeof full), 0);

  EXPECT_TRUE(BuildCalibrationBlob(1000).empty());  // no serialiser registered
  set_calibration_blob_writer([](double r) { return std::vector<std::uint8_t>{static_cast<std::uint8_t>(r / 1000)}; });
  EXPECT_EQ(BuildCalibrationBlob(5000), (std::vector<std::uint8_t>{5}));
  // The writer would return a single zero byte here, so the empty result comes from
  // BuildCalibrationBlob itself, which yields nothing for a value this close to zero.
  EXPECT_TRUE(BuildCalibrationBlob(1e-17).empty());
  set_calibration_blob_writer(nullptr);
}

/*
 * Writes raw values into a profile store, runs the start-up read functions on them and checks what
 * comes back: the value itself, a clamped one, a default, or nothing read for that edition. One
 * table-driven test covers the settings: each row fills an emptied store with at most one value,
 * reads every group into a StartupSettings and compares one field. The other tests cover the
 * write-back of a clamped style, the OpenCL switch, the table of image file formats and the nation
 * taken from the locale. The tests on StartupStore work through the fixture's store_, and what one
 * read or write leaves there is seen by the next until clear() runs.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "kit/startup_settings.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using kapp::StartupSettings;

// Adds a way to empty the store and a read of all groups to the profile-store fixture. clear() and
// the reads have to mean the same data: what store_ writes must lie under the current user's
// Software key, or rows of the table test would see each other's values.
class StartupStore : public ktest::ProfileStoreTest {
 protected:
  StartupStore() : ProfileStoreTest("startup_settings_test") {}

  // Deletes the whole tree instead of single values, so a row that stores nothing really meets a
  // missing value and not one left by the row before.
  void clear() { registry_->delete_tree(kbase::Hive::CurrentUser, u"Software"); }

  // Every group in the order start-up reads them.
  StartupSettings read_all(bool astronomy, kapp::AeDefaults ae = {}, int geo = -1,
                           const kapp::ImageFormatProvider& formats = {}) {
    // Groups that are not read keep what StartupSettings starts with; Target does so in the
    // microscope edition.
    StartupSettings s;
    s.LanguageName = kapp::read_language_name(store_);
    s.SplashWnd = kapp::read_splash_setting(store_);
    // ae supplies the defaults for the AeMax values and geo the default for EndPoint, so only rows
    // on those fields need to pass them.
    s.first = kapp::read_first_settings(store_, astronomy, ae, geo);
    // The last argument is the style used when none is stored: 4 for astronomy, 0 for microscope.
    // This read also writes to the store, since a style out of range is put back clamped.
    s.UIStyle = kapp::read_ui_style(store_, astronomy ? 4 : 0);
    // With true the stored values are taken; with false the group would report itself as not read
    // and the Opencl row could not see its 1.
    s.opencl = kapp::read_opencl_settings(store_, true);
    s.second = kapp::read_second_settings(store_, astronomy, formats, table_);
    s.recent = kapp::read_recent_settings(store_);
    if (astronomy) s.Target = kapp::read_target(store_);
    s.grid = kapp::read_grid_mouse_settings(store_, astronomy);
    s.naming = kapp::read_naming_settings(store_, astronomy);
    s.AutoConnect = kapp::read_auto_connect(store_, astronomy);
    return s;
  }

  // Handed to read_second_settings for each row. No row looks at it, and the tests of the format
  // table build their own.
  kapp::FileFormatTable table_{};
};

using Value = std::variant<long long, std::u16string>;
using Stored = std::variant<std::monostate, int, std::u16string>;  // monostate: value missing
using Field = std::function<Value(const StartupSettings&)>;
// The expression names the lambda's parameter, so that parameter has to stay called s. The cast
// brings flags, numbers and colours into the one number alternative of Value and keeps the sign,
// so hv can be compared with -1.
#define FIELD(expr) [](const StartupSettings& s) -> Value { return Value(static_cast<long long>(expr)); }
// Copies the text into the string alternative of Value. A row needs TEXT where its expected value
// is a text and FIELD where it is a number; mixing them makes std::get throw in the loop below.
#define TEXT(expr) [](const StartupSettings& s) -> Value { return Value(std::u16string(expr)); }

constexpr bool M = false, A = true;  // microscope, astronomy

// One row: what is stored under section and name, and the field of the full read that must then
// equal expected. ae and geo stand last with defaults so that rows which do not depend on them can
// leave them out. A row that sets only geo writes {} for ae, as the EndPoint rows with 45 and 244
// do.
struct Case {
  bool astronomy;
  const char16_t* section;
  const char16_t* name;
  // Empty braces mean that nothing is written, which is not the same as a stored empty text. The
  // Target rows try both, and both must give "NA".
  Stored stored;
  Field field;
  Value expected;
  kapp::AeDefaults ae = {};
  int geo = -1;
};

// Labels a failed row, for example "microscope Settings/EndPoint = 7". ae and geo are not in the
// text, so the two rows with a missing EndPoint read alike and are told apart by their expected
// values.
std::string describe(const Case& c) {
  std::string s = std::string(c.astronomy ? "astronomy " : "microscope ") + kbase::u16_to_utf8(c.section) + "/" +
                  kbase::u16_to_utf8(c.name) + " = ";
  if (std::holds_alternative<std::monostate>(c.stored)) s += "(missing)";
  else if (auto* i = std::get_if<int>(&c.stored)) s += std::to_string(*i);
  else s += "\"" + kbase::u16_to_utf8(std::get<std::u16string>(c.stored)) + "\"";
  return s;
}

// The rows pin which rule a value follows. Some reset to the default when out of range:
// AutoExpoPolicy 4 gives 1, AeThreshold 16 gives 5. Others go to the nearest limit: UIStyle 42
// gives 10, MaxRecentFiles 17 gives 16. Negative input differs too: Subdir -1 ends at the upper
// limit 7, as a large unsigned number would, while LimitFrame turns 0 into 1 but -5 into 0.
// Swapping one rule for another changes what users with odd stored values get.
TEST_F(StartupStore, ValuesAreClampedOrResetAsTheyAreRead) {
  // sdk replaces the built-in defaults 350 and 500 by 200 and 800; a default of zero counts as
  // none, so zero gives 350 and 500 again. The upper gain limit moves with the default: 5000 is
  // taken and 5001 reset at 500, 8000 is taken and 8001 reset at 800.
  const kapp::AeDefaults sdk{200, 800}, zero{0, 0};
  const std::vector<Case> cases = {
      // Settings
      {M, u"Settings", u"LanguageName", {}, TEXT(s.LanguageName), u"auto"},
      {M, u"Settings", u"SplashWnd", {}, FIELD(s.SplashWnd), 1},
      {M, u"Settings", u"SplashWnd", 0, FIELD(s.SplashWnd), 0},
      {M, u"Settings", u"External", {}, TEXT(s.first.External), u""},
      {M, u"Settings", u"CtrlZoom", {}, FIELD(s.first.CtrlZoom), 1},
      {M, u"Settings", u"CtrlZoom", 5, FIELD(s.first.CtrlZoom), 1},
      {M, u"QuickSave", u"ShowRenameDlg", 1, FIELD(s.first.QuickSaveShowRenameDlg), 1},
      {M, u"Settings", u"EndPoint", 7, FIELD(s.first.EndPoint), 1},
      {M, u"Settings", u"EndPoint", -1, FIELD(s.first.EndPoint), 1},
      {M, u"Settings", u"EndPoint", 0, FIELD(s.first.EndPoint), 0, {}, 45},
      {M, u"Settings", u"EndPoint", {}, FIELD(s.first.EndPoint), 1, {}, 45},
      {M, u"Settings", u"EndPoint", {}, FIELD(s.first.EndPoint), 0, {}, 244},
      {M, u"Settings", u"StartupCameraPane", {}, FIELD(s.first.StartupCameraPane), 1},
      {M, u"Settings", u"Centigrade", {}, FIELD(s.first.Centigrade), 1},
      {M, u"Settings", u"RGBGain", {}, FIELD(s.first.RGBGain), 0},
      {M, u"Settings", u"RGBGain", 1, FIELD(s.first.RGBGain), 1},
      {A, u"Settings", u"RGBGain", 0, FIELD(s.first.RGBGain), 1},  // always on, not read
      {M, u"Settings", u"AutoExpoPolicy", 3, FIELD(s.first.AutoExpoPolicy), 3},
      {M, u"Settings", u"AutoExpoPolicy", 4, FIELD(s.first.AutoExpoPolicy), 1},
      {M, u"Settings", u"AutoExpoPolicy", -1, FIELD(s.first.AutoExpoPolicy), 1},
      {M, u"Settings", u"AeMaxExpTime", {}, FIELD(s.first.AeMaxExpTime), 350},
      {M, u"Settings", u"AeMaxExpTime", 9, FIELD(s.first.AeMaxExpTime), 350},
      {M, u"Settings", u"AeMaxExpTime", 5001, FIELD(s.first.AeMaxExpTime), 350},
      {M, u"Settings", u"AeMaxExpTime", 10, FIELD(s.first.AeMaxExpTime), 10},
      {M, u"Settings", u"AeMaxExpTime", 5000, FIELD(s.first.AeMaxExpTime), 5000},
      {M, u"Settings", u"AeMaxExpTime", {}, FIELD(s.first.AeMaxExpTime), 200, sdk},
      {M, u"Settings", u"AeMaxExpTime", 9, FIELD(s.first.AeMaxExpTime), 200, sdk},
      {M, u"Settings", u"AeMaxExpTime", {}, FIELD(s.first.AeMaxExpTime), 350, zero},
      {M, u"Settings", u"AeMaxGain", {}, FIELD(s.first.AeMaxGain), 500},
      {M, u"Settings", u"AeMaxGain", 99, FIELD(s.first.AeMaxGain), 500},
      {M, u"Settings", u"AeMaxGain", 100, FIELD(s.first.AeMaxGain), 100},
      {M, u"Settings", u"AeMaxGain", 5000, FIELD(s.first.AeMaxGain), 5000},
      {M, u"Settings", u"AeMaxGain", 5001, FIELD(s.first.AeMaxGain), 500},
      {M, u"Settings", u"AeMaxGain", 65636, FIELD(s.first.AeMaxGain), 100},  // low 16 bits
      {M, u"Settings", u"AeMaxGain", -1, FIELD(s.first.AeMaxGain), 500},
      {M, u"Settings", u"AeMaxGain", {}, FIELD(s.first.AeMaxGain), 800, sdk},
      {M, u"Settings", u"AeMaxGain", 8000, FIELD(s.first.AeMaxGain), 8000, sdk},
      {M, u"Settings", u"AeMaxGain", 8001, FIELD(s.first.AeMaxGain), 800, sdk},
      {M, u"Settings", u"AeMaxGain", {}, FIELD(s.first.AeMaxGain), 500, zero},
      {M, u"Settings", u"AeMaxGain", 5000, FIELD(s.first.AeMaxGain), 5000, zero},
      {M, u"Settings", u"AeThreshold", 1, FIELD(s.first.AeThreshold), 5},
      {M, u"Settings", u"AeThreshold", 16, FIELD(s.first.AeThreshold), 5},
      {M, u"Settings", u"AeThreshold", 2, FIELD(s.first.AeThreshold), 2},
      {M, u"Settings", u"AeThreshold", 15, FIELD(s.first.AeThreshold), 15},
      {M, u"Settings", u"UIStyle", {}, FIELD(s.UIStyle), 0},
      {A, u"Settings", u"UIStyle", {}, FIELD(s.UIStyle), 4},
      {M, u"Settings", u"UIStyle", 42, FIELD(s.UIStyle), 10},
      {M, u"Settings", u"UIStyle", -3, FIELD(s.UIStyle), 0},
      {M, u"Settings", u"Opencl", 1, FIELD(s.opencl.Opencl), 1},
      {M, u"Settings", u"OpenclDev", u"gpu0", TEXT(s.opencl.OpenclDev), u"gpu0"},
      {M, u"Settings", u"MaxRecentFiles", {}, FIELD(s.recent.MaxRecentFiles), 4},
      {M, u"Settings", u"MaxRecentFiles", -1, FIELD(s.recent.MaxRecentFiles), 0},
      {M, u"Settings", u"MaxRecentFiles", 17, FIELD(s.recent.MaxRecentFiles), 16},
      {M, u"Settings", u"PreviewPages", 2, FIELD(s.recent.PreviewPages), 2},
      {A, u"Settings", u"Target", {}, TEXT(s.Target), u"NA"},
      {A, u"Settings", u"Target", u"", TEXT(s.Target), u"NA"},
      {A, u"Settings", u"Target", u"Moon", TEXT(s.Target), u"Moon"},
      // Sequence and automatic naming
      {M, u"Auto", u"seqmode", 258, FIELD(s.second.seqmode), 2},
      {M, u"Auto", u"seqmode", 3, FIELD(s.second.seqmode), 2},
      {M, u"Auto", u"seqmode", 1, FIELD(s.second.seqmode), 1},
      {M, u"Auto", u"seqmode", -1, FIELD(s.second.seqmode), 2},
      {M, u"Sequence", u"SeqStart", {}, FIELD(s.second.SeqStart), 1},
      {M, u"Sequence", u"SeqEnable", 1, FIELD(s.second.SeqEnable), 1},
      // Recording
      {M, u"Record", u"ShowRenameDlg", 1, FIELD(s.second.Record.ShowRenameDlg), 1},
      {M, u"Record", u"QuickRecord", 1, FIELD(s.second.Record.QuickRecord), 1},
      {A, u"Record", u"QuickRecord", 1, FIELD(s.second.Record.QuickRecord), 0},
      {A, u"Record", u"Format", {}, FIELD(s.second.Record.Format), 4},
      {A, u"Record", u"Format", 5, FIELD(s.second.Record.Format), 4},
      {A, u"Record", u"Format", -1, FIELD(s.second.Record.Format), 0},
      {M, u"Record", u"Format", 0, FIELD(s.second.Record.Format), 4},  // not read
      {A, u"Record", u"Ext", 3, FIELD(s.second.Record.Ext), 2},
      {A, u"Record", u"Title", u"a<b>:c", TEXT(s.second.Record.Title), u"abc"},
      {A, u"Record", u"Title", u"  \"x/y\\z|?*  ", TEXT(s.second.Record.Title), u"xyz"},
      {A, u"Record", u"LimitFrame", {}, FIELD(s.second.Record.LimitFrame), 1000},
      {A, u"Record", u"LimitFrame", 0, FIELD(s.second.Record.LimitFrame), 1},
      {A, u"Record", u"LimitFrame", -5, FIELD(s.second.Record.LimitFrame), 0},
      {A, u"Record", u"LimitFrame", 1000001, FIELD(s.second.Record.LimitFrame), 1000000},
      {A, u"Record", u"LimitTime", 0, FIELD(s.second.Record.LimitTime), 1},
      {A, u"Record", u"LimitTime", -1, FIELD(s.second.Record.LimitTime), 0},
      {A, u"Record", u"LimitTime", 36001, FIELD(s.second.Record.LimitTime), 36000},
      {A, u"Record", u"bLimitTime", 1, FIELD(s.second.Record.bLimitTime), 1},
      {A, u"Record", u"Subdir", {}, FIELD(s.second.Record.Subdir), 6},
      {A, u"Record", u"Subdir", -1, FIELD(s.second.Record.Subdir), 7},
      {A, u"Record", u"Subdir", 8, FIELD(s.second.Record.Subdir), 7},
      {A, u"Autoastro", u"bAutoastroTimes", {}, FIELD(s.second.Autoastro.bAutoastroTimes), 1},
      {A, u"Autoastro", u"AutoastroTimes", 0, FIELD(s.second.Autoastro.AutoastroTimes), 1},
      {A, u"Autoastro", u"AutoastroTimes", -1, FIELD(s.second.Autoastro.AutoastroTimes), 99999},
      {A, u"Autoastro", u"AutoastroTimes", 99999, FIELD(s.second.Autoastro.AutoastroTimes), 99999},
      {A, u"Autoastro", u"AutoastroInteval", 0, FIELD(s.second.Autoastro.AutoastroInteval), 1},
      {A, u"Autoastro", u"AutoastroInteval", 3601, FIELD(s.second.Autoastro.AutoastroInteval), 3600},
      {A, u"Autoastro", u"Subdir", -1, FIELD(s.second.Autoastro.Subdir), 7},
      // Database display
      {M, u"Db", u"Decimal", {}, TEXT(s.second.Db.DecimalFormat), u"%.2f"},
      {M, u"Db", u"Decimal", 9, TEXT(s.second.Db.DecimalFormat), u"%.6f"},
      {M, u"Db", u"Decimal", -1, TEXT(s.second.Db.DecimalFormat), u"%.0f"},
      {M, u"Db", u"DateFormat", 9, FIELD(s.second.Db.DateFormat), 8},
      {M, u"Db", u"AutoConnect", 1, FIELD(s.AutoConnect), 1},
      {A, u"Db", u"AutoConnect", 1, FIELD(s.AutoConnect), 0},
      // Grid, mouse, stitching
      {M, u"Ruler", u"clrGrid", {}, FIELD(s.grid.clrGrid), 255},
      {M, u"Ruler", u"GridStyle", 4, FIELD(s.grid.GridStyle), 3},
      {M, u"Ruler", u"GridPixel", -1, FIELD(s.grid.GridPixel), 0},
      {M, u"imgMouse", u"hv", {}, FIELD(s.grid.hv), -1},
      {M, u"imgMouse", u"hv", -2, FIELD(s.grid.hv), -1},
      {M, u"imgMouse", u"hv", 6, FIELD(s.grid.hv), 5},
      {A, u"Ruler", u"clrReticule", 0, FIELD(s.grid.clrReticule), 0},
      {M, u"Ruler", u"clrReticule", 0, FIELD(s.grid.clrReticule), 255},  // not read
      {M, u"Stitch", u"ScrollMode", {}, FIELD(s.grid.ScrollMode), 1},
      // Naming
      {M, u"titleext", u"title", u"  x?y*  ", TEXT(s.naming.title), u"xy"},
      {M, u"titleext", u"ext", {}, TEXT(s.naming.ext), u"tif"},
      {A, u"titleext", u"ext", {}, TEXT(s.naming.ext), u"png"},
      {M, u"titleext", u"ext", u" JPG more words", TEXT(s.naming.ext), u"jpg"},
      {M, u"titleext", u"ext", u"", TEXT(s.naming.ext), u"tif"},
      {A, u"titleext", u"ext", u"   ", TEXT(s.naming.ext), u"png"},
      {M, u"Auto", u"filenameFormat", {}, FIELD(s.naming.filenameFormat), 4},
      {A, u"Auto", u"filenameFormat", {}, FIELD(s.naming.filenameFormat), 0},
      {M, u"Auto", u"filenameFormat", 7, FIELD(s.naming.filenameFormat), 6},
      {M, u"Auto", u"Subdir", -1, FIELD(s.naming.Subdir), 2},
      {M, u"Auto", u"Subdir", 2, FIELD(s.naming.Subdir), 2},
  };
  for (const Case& c : cases) {
    // Needed before every row, not only for the value the last row stored: read_all may itself
    // have written UIStyle.
    clear();
    // The conditions test which alternative is held, not its value, so a stored 0 or an empty text
    // is still written. For a missing value neither line writes.
    if (auto* i = std::get_if<int>(&c.stored)) store_.WriteProfileInt(c.section, c.name, *i);
    if (auto* t = std::get_if<std::u16string>(&c.stored)) store_.WriteProfileString(c.section, c.name, *t);
    const StartupSettings s = read_all(c.astronomy, c.ae, c.geo);
    const Value got = c.field(s);
    // The alternative held by expected picks the comparison. Texts are compared as UTF-8, which
    // gtest prints as readable text when they differ.
    if (auto* e = std::get_if<long long>(&c.expected)) EXPECT_EQ(std::get<long long>(got), *e) << describe(c);
    else
      EXPECT_EQ(kbase::u16_to_utf8(std::get<std::u16string>(got)),
                kbase::u16_to_utf8(std::get<std::u16string>(c.expected)))
          << describe(c);
  }
}

TEST_F(StartupStore, UiStyleIsWrittenBackClamped) {
  store_.WriteProfileInt(u"Settings", u"UIStyle", 42);
  EXPECT_EQ(kapp::read_ui_style(store_, 0), 10);
  // The default -1 lies outside the styles, so a lost value could not pass for the clamped one.
  EXPECT_EQ(store_.GetProfileInt(u"Settings", u"UIStyle", -1), 10);
}

// The same stored 1 is read with both arguments, so the difference comes from the argument alone:
// with false the group is marked as not read and Opencl stays off.
TEST_F(StartupStore, OpenclIsReadOnlyWithOpencl) {
  store_.WriteProfileInt(u"Settings", u"Opencl", 1);
  EXPECT_FALSE(kapp::read_opencl_settings(store_, false).read);
  EXPECT_FALSE(kapp::read_opencl_settings(store_, false).Opencl);
  EXPECT_TRUE(kapp::read_opencl_settings(store_, true).Opencl);
}

// A fake image-file library: its extension list and which formats it describes.
struct FakeFormats {
  // Pairs of extension and format number. Several extensions may share one number, as jpg and jpeg
  // do below.
  std::vector<kapp::FormatExtension> list;
  // Keyed by the format number used in list. A number without an entry makes the lookup return
  // null, which stands for a format the library does not describe.
  std::map<int, kapp::FormatInfo> infos;
  // Ends the list with a null entry and hands out a raw pointer to it, with a lookup that captures
  // this. So fill list first, call this once, and keep the object in place and alive as long as
  // the provider is used; a later push_back could move the entries away from under the pointer.
  kapp::ImageFormatProvider provider() {
    list.push_back({nullptr, 0});
    return {list.data(), [this](int f) -> const kapp::FormatInfo* {
              auto it = infos.find(f);
              // Points into the map itself, which is sound as long as that entry is not erased.
              return it == infos.end() ? nullptr : &it->second;
            }};
  }
};

// Collects the extensions up to the first null one, which ends the table. Rows behind it are not
// looked at, so they may still hold an earlier, longer build.
std::vector<std::u16string> extensions(const kapp::FileFormatTable& t) {
  std::vector<std::u16string> r;
  for (const auto& row : t) {
    if (!row.extension) break;
    r.push_back(row.extension);
  }
  return r;
}

// Five extensions go in and xyz drops out, as its format 9 has no description. The microscope
// edition adds kvq at the end: 4 + 1 = 5 rows. The astronomy edition puts ser, fits and fit in
// front and has no kvq: 3 + 4 = 7 rows.
TEST_F(StartupStore, FileFormatTableFollowsTheLibraryAndTheEdition) {
  FakeFormats fake;
  fake.list = {{u"bmp", 1}, {u"jpg", 2}, {u"jpeg", 2}, {u"xyz", 9}, {u"png", 3}};
  fake.infos = {{1, {u"BMP", u"Windows Bitmap"}}, {2, {u"JPEG", u"JPEG image"}}, {3, {u"PNG", u"Portable Network"}}};
  const auto provider = fake.provider();
  // The switches are kept by extension, not by format: turning jpeg off leaves jpg on, and turning
  // fits off leaves fit on. Extensions with nothing stored are on.
  store_.WriteProfileInt(u"filefmt", u"jpeg", 0);
  store_.WriteProfileInt(u"filefmt", u"fits", 0);

  // Reused for all three builds, so each one has to replace the rows of the last and set a new
  // end; the final build shrinks it from 7 rows to 1.
  kapp::FileFormatTable t{};
  EXPECT_EQ(kapp::build_file_format_table(store_, false, provider, t), 5u);
  EXPECT_EQ(extensions(t), (std::vector<std::u16string>{u"bmp", u"jpg", u"jpeg", u"png", u"kvq"}));
  EXPECT_EQ(std::u16string(t[1].format_name), u"JPEG");
  EXPECT_EQ(std::u16string(t[1].description), u"JPEG image");
  EXPECT_EQ(t[1].enabled, 1);
  EXPECT_EQ(t[2].enabled, 0);
  EXPECT_EQ(std::u16string(t[4].format_name), u"KVQ");
  EXPECT_EQ(t[5].extension, nullptr);  // ends the table

  EXPECT_EQ(kapp::build_file_format_table(store_, true, provider, t), 7u);
  EXPECT_EQ(extensions(t), (std::vector<std::u16string>{u"ser", u"fits", u"fit", u"bmp", u"jpg", u"jpeg", u"png"}));
  EXPECT_EQ(std::u16string(t[2].format_name), u"FITS");
  EXPECT_EQ(t[1].enabled, 0);
  EXPECT_EQ(t[2].enabled, 1);

  // The lookup goes by extension and ignores case: "JPEG" finds the jpeg row, which is off,
  // although jpg of the same format is on.
  EXPECT_EQ(kapp::file_format_enabled(t, u"JPEG"), 0);
  EXPECT_EQ(kapp::file_format_enabled(t, u"Png"), 1);
  EXPECT_EQ(kapp::file_format_enabled(t, u"xyz"), 0);  // not described: no row

  // Without a library only the edition's own rows remain.
  EXPECT_EQ(kapp::build_file_format_table(store_, false, {}, t), 1u);
  EXPECT_EQ(extensions(t), (std::vector<std::u16string>{u"kvq"}));
}

// With more described extensions than rows, a build must stop in time to leave the last row as the
// end mark. In the microscope edition the library must also give up one more row, because kvq
// still has to come right before the end.
TEST_F(StartupStore, FileFormatTableNeverOverrunsItsRows) {
  FakeFormats fake;
  std::vector<std::u16string> names;
  // All names are made before a pointer to one is taken. The list keeps only c_str() pointers, and
  // a vector that grows moves its strings, which would leave pointers to short ones dangling.
  for (int i = 0; i < 300; ++i) names.push_back(u"e" + kbase::utf8_to_u16(std::to_string(i)));
  for (const auto& n : names) fake.list.push_back({n.c_str(), 1});
  fake.infos = {{1, {u"X", u"X"}}};
  const auto provider = fake.provider();
  kapp::FileFormatTable t{};
  for (bool astronomy : {false, true}) {
    EXPECT_EQ(kapp::build_file_format_table(store_, astronomy, provider, t), kapp::kFileFormatRows - 1);
    EXPECT_EQ(t.back().extension, nullptr);
    if (!astronomy) {
      EXPECT_EQ(std::u16string(t[kapp::kFileFormatRows - 2].extension), u"kvq");
    }
  }
}

// LC_ALL wins over LANG: zh_CN beside de_DE gives 45, en_US beside zh_CN gives -1. The encoding
// after the dot does not matter, and a locale without a known nation gives -1.
TEST(StartupSettings, NationFromTheLocale) {
  // A null pointer means that the variable is unset for the row, not that it is empty.
  struct Case {
    const char* lc_all;
    const char* lang;
    int geo;
  };
  const Case cases[] = {
      {nullptr, "zh_CN.UTF-8", 45}, {nullptr, "de_DE.UTF-8", -1}, {"zh_CN", "de_DE", 45},
      {"en_US", "zh_CN", -1},       {nullptr, "C", -1},           {nullptr, nullptr, -1},
  };
  const char* saved_all = getenv("LC_ALL");
  const char* saved_lang = getenv("LANG");
  // Copied before the loop, since setenv and unsetenv may invalidate what getenv returned.
  // Afterwards the two pointers serve only to tell whether a variable was set at all.
  const std::string all = saved_all ? saved_all : "", lang = saved_lang ? saved_lang : "";
  for (const auto& c : cases) {
    if (c.lc_all) setenv("LC_ALL", c.lc_all, 1);
    else unsetenv("LC_ALL");
    if (c.lang) setenv("LANG", c.lang, 1);
    else unsetenv("LANG");
    // EXPECT rather than ASSERT: a failed row must not leave the function before the environment
    // is restored.
    EXPECT_EQ(kapp::user_geo_id(), c.geo) << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
  }
  // A variable that was unset is removed again instead of being left empty, so later tests in this
  // process see the environment as it was.
  if (saved_all) setenv("LC_ALL", all.c_str(), 1);
  else unsetenv("LC_ALL");
  if (saved_lang) setenv("LANG", lang.c_str(), 1);
  else unsetenv("LANG");
}

}  // namespace

// File naming: the time-stamp layouts and tokens, sub-folders, the collision rule and record names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "capture/capture_ids.h"
#include "capture/naming.h"
#include "capture/record_naming.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;
using namespace kcap;

namespace {
// Checks the naming functions at two levels: the string builders against tables of expected text,
// and the path makers, which look at the disk and remember what they handed out, through a fixture
// with a scratch folder, a registry and a naming state. Most tests pass one fixed moment, so whole
// names can be written out as expected values. The path makers give a new answer to the same
// request once a name is taken, so the order of calls inside a test matters. Record names are the
// exception on time: they read the clock.
SYSTEMTIME when() {
  SYSTEMTIME t{};
  t.wYear = 2026, t.wMonth = 3, t.wDay = 7, t.wHour = 9, t.wMinute = 5, t.wSecond = 4, t.wMilliseconds = 42;
  return t;
}

// The process id in the folder name keeps parallel runs apart. Tests within one process share the
// path, which is why it is emptied both before and after each of them.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(K_BINARY_DIR) / "test-config" / ("capture-naming-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Built once, on the first SetUp, and never destroyed between tests, because the settings
    // store is given its address and outlives any single fixture.
    static kbase::Registry reg(dir / "registry");
    kbase::SettingsStore::instance().set_registry(&reg);
    kbase::SettingsStore::instance().set_root(u"Testers", u"Kestrane");
    // Points the fallback folder into the scratch folder, so a test without a save path does not
    // write to the user's own documents.
    naming.documents = dir / "docs";
    naming.file_type = u"png";
    naming.name_format = 1;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::u16string folder(const char* sub) { return kbase::path_to_u16(dir / sub); }
  // The stream is a temporary and closes at the end of the statement, so the file is on disk
  // before the next call looks. It creates no folders: the parent must exist already, hence
  // EnsureFolder before it.
  static void touch(const std::u16string& p) { std::ofstream(kbase::path_from_u16(p)) << "x"; }

  fs::path dir;
  AutoNamingState naming;
};
}  // namespace

// Layouts 4 and 5 add the milliseconds padded to three digits, so 42 reads 042. Layout 9 lies past
// the last row in use and gives the same text as 5.
TEST(CaptureNaming, TimestampLayoutsAsTable) {
  const SYSTEMTIME t = when();
  const struct {
    int layout;
    const char16_t* text;
  } rows[] = {
      {0, u"260307090504"},
      {1, u"20260307090504"},
      {2, u"26-03-07-09-05-04"},
      {3, u"2026-03-07-09-05-04"},
      {4, u"20260307090504042"},
      {5, u"2026-03-07-09-05-04-042"},
      {9, u"2026-03-07-09-05-04-042"},
  };
  for (const auto& r : rows) EXPECT_EQ(format_timestamp_name(r.layout, t), r.text) << r.layout;
}

// The target "NA" stands for no target and adds no level: kind 4 gives /b/20260307, not
// /b/NA/20260307. Kind 8 is past the last kind and leaves the base as it is.
TEST(CaptureNaming, SubfolderKindsAsTable) {
  const SYSTEMTIME t = when();
  const struct {
    int kind;
    const char16_t* target;
    const char16_t* out;
  } rows[] = {
      {0, u"M31", u"/b"},
      {1, u"M31", u"/b/M31"},
      {1, u"NA", u"/b"},
      {2, u"M31", u"/b/20260307"},
      {3, u"M31", u"/b/2026/03/07"},
      {4, u"M31", u"/b/M31/20260307"},
      {4, u"NA", u"/b/20260307"},
      {5, u"M31", u"/b/M31/2026/03/07"},
      {6, u"M31", u"/b/20260307/M31"},
      {6, u"NA", u"/b/20260307"},
      {7, u"M31", u"/b/2026/03/07/M31"},
      {8, u"M31", u"/b"},
      // A target never leaves the folder it is filed under.
      {1, u"../up", u"/b/..up"},
      {1, u"..", u"/b"},
      {1, u"A/B:C", u"/b/ABC"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(BuildSubfolderPath(u"/b", r.kind, r.target, t), r.out) << r.kind << " " << kbase::u16_to_utf8(r.target);
  // These kinds are numbered separately from those above: 1 is the day folder here but the target
  // folder in BuildSubfolderPath, so the two must not be swapped.
  EXPECT_EQ(AppendDateSubfolder(u"/b", 0, t), u"/b");
  EXPECT_EQ(AppendDateSubfolder(u"/b", 1, t), u"/b/20260307");
  EXPECT_EQ(AppendDateSubfolder(u"/b", 2, t), u"/b/2026/03/07");
}

TEST(CaptureNaming, NamePartsAndNumbering) {
  EXPECT_TRUE(IsValidNamePart(u"M42 run"));
  for (const char16_t* bad : {u"a<b", u"a>b", u"a:b", u"a/b", u"a\\b", u"a|b", u"a?b", u"a*b", u"a\"b"})
    EXPECT_FALSE(IsValidNamePart(bad)) << kbase::u16_to_utf8(bad);
  EXPECT_EQ(StripIllegalPathChars(u"<M:4/2*>"), u"M42");
  EXPECT_EQ(CutAtFirstBlank(u"tif (TIFF)"), u"tif");
  // The number goes before the extension of the last path part only. The dot in the folder a.b
  // must not count, so the second path, which has no extension, gets its number at the very end.
  EXPECT_EQ(MakeNumberedFileName(u"/a.b/c.tif", 3), u"/a.b/c(3).tif");
  EXPECT_EQ(MakeNumberedFileName(u"/a.b/c", 1), u"/a.b/c(1)");
}

TEST_F(Folder, SameSecondGetsNumberedBeforeTheFirstIsWritten) {
  const SYSTEMTIME t = when();
  AutoSaveRequest r;
  r.folder = folder("shots");
  r.time = &t;
  r.serialise = true;
  // No file is written in this test, so b and c can differ from a only because names handed out
  // with serialise set stay reserved.
  const AutoSavePath a = make_auto_save_path(r, naming);
  const AutoSavePath b = make_auto_save_path(r, naming);
  const AutoSavePath c = make_auto_save_path(r, naming);
  EXPECT_EQ(a.path, folder("shots") + u"/20260307090504.png");
  EXPECT_EQ(b.path, folder("shots") + u"/20260307090504(1).png");
  EXPECT_EQ(c.path, folder("shots") + u"/20260307090504(2).png");
  EXPECT_EQ(a.format_id, kFennickPng);
  EXPECT_TRUE(fs::is_directory(kbase::path_from_u16(folder("shots"))));
  // A quick save of that second does not take a name the queue still holds.
  AutoSaveRequest q = r;
  q.serialise = false;
  EXPECT_EQ(make_auto_save_path(q, naming).path, folder("shots") + u"/20260307090504(3).png");
  // Releasing frees the plain name, and since nothing was ever saved under it, the next request
  // gets it again instead of a higher number.
  release_auto_save_path(a.path, naming);
  EXPECT_EQ(make_auto_save_path(q, naming).path, a.path);
}

TEST_F(Folder, ExistingFilesAreNeverReplaced) {
  const SYSTEMTIME t = when();
  AutoSaveRequest r;
  r.folder = folder("keep");
  r.time = &t;
  EnsureFolder(r.folder);
  touch(r.folder + u"/20260307090504.png");
  touch(r.folder + u"/20260307090504(1).png");
  // Here only the files on disk block the names: the plain one and (1) exist, so (2) is the first
  // free one.
  EXPECT_EQ(make_auto_save_path(r, naming).path, r.folder + u"/20260307090504(2).png");
}

TEST_F(Folder, SequenceFormatAndExtensionsAsTable) {
  const SYSTEMTIME t = when();
  naming.name_format = kNameFormatSequence;
  naming.prefix = u"M42-";
  AutoSaveRequest r;
  r.folder = folder("seq");
  r.time = &t;
  EXPECT_EQ(make_auto_save_path(r, naming).path, r.folder + u"/M42-0001.png");
  EXPECT_EQ(make_auto_save_path(r, naming).path, r.folder + u"/M42-0002.png");
  // A sequence given in the request is used in place of the running counter, which had reached 2,
  // and is padded to four digits.
  r.sequence = 41;
  EXPECT_EQ(make_auto_save_path(r, naming).path, r.folder + u"/M42-0041.png");

  naming.name_format = 1;
  naming.prefix.clear();
  const struct {
    bool astronomy;
    const char16_t* type;
    bool raw, rgb48;
    std::uint32_t embedded;
    const char16_t* ext;
  } rows[] = {
      {false, u"png", false, true, 0, u".tif"},  // RGB48 in the microscope edition is always TIFF
      {false, u"png", true, false, 0, u".dng"},      {true, u"png", true, false, 0, u".fit"},
      {true, u"fits", false, true, 0, u".fits"},     {true, u"png", false, true, 0, u".tif"},
      {false, u"jpg", false, false, 70000, u".tif"},  // JPEG cannot carry a blob that large
      {false, u"jpg", false, false, 1000, u".jpg"},
  };
  for (const auto& row : rows) {
    naming.astronomy = row.astronomy;
    naming.file_type = row.type;
    naming.astro_subfolder = 0;
    AutoSaveRequest x;
    x.folder = folder("ext");
    x.time = &t;
    x.raw = row.raw, x.rgb48 = row.rgb48, x.embedded = row.embedded;
    const std::u16string p = make_auto_save_path(x, naming).path;
    // Only the text from the last dot on is compared, since rows sharing one folder and one second
    // may get a number in the stem.
    EXPECT_EQ(p.substr(p.find_last_of(u'.')), row.ext) << kbase::u16_to_utf8(row.type);
  }
}

TEST_F(Folder, SaveFolderFallsBackToTheDocuments) {
  auto& store = kbase::SettingsStore::instance();
  std::u16string out;
  // A path of blanks counts as no path. The second case below shows that a trailing slash is
  // dropped and that the folder is created.
  store.WriteProfileString(u"Auto", u"Path", u"   ");
  ASSERT_TRUE(GetSaveFolder(store, u"Auto", out, naming));
  EXPECT_EQ(out, kbase::path_to_u16(naming.documents / "Kestrane"));
  store.WriteProfileString(u"Auto", u"Path", folder("mine") + u"/");
  ASSERT_TRUE(GetSaveFolder(store, u"Auto", out, naming));
  EXPECT_EQ(out, folder("mine"));
  EXPECT_TRUE(fs::is_directory(kbase::path_from_u16(out)));
}

TEST_F(Folder, RecordNamesSkipExistingFiles) {
  RecordOptions o;
  o.folder = folder("rec");
  o.subfolder = 0;
  o.name_format = kNameFormatSequence;
  o.title = u"M";
  EnsureFolder(o.folder);
  touch(o.folder + u"/M-0001.ser");
  touch(o.folder + u"/M-0002.ser");
  auto a = MakeRecordFileName(true, nullptr, o, naming);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, o.folder + u"/M-0003.ser");
  // M-0003.ser was never written, so 0004 shows that the counter moves on with each name handed
  // out.
  EXPECT_EQ(MakeRecordFileName(true, nullptr, o, naming)->path, o.folder + u"/M-0004.ser");

  // Same second, time-stamp names: the second one ends in (1).
  o.name_format = 1;
  o.title.clear();
  o.container = kContainerAvi;
  const std::u16string first = MakeRecordFileName(true, nullptr, o, naming)->path;
  touch(first);
  const std::u16string second = MakeRecordFileName(true, nullptr, o, naming)->path;
  if (second.find(u"(") != std::u16string::npos) {  // unless the clock ticked over in between
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + u"(1).avi");
  }

  // Limits: off gives 0 whatever is stored; the prompt's Cancel starts nothing; batch never asks.
  o.time_limit = 600;
  o.limit_time = false;
  o.show_rename = true;
  int asked = 0;
  auto cancel = [&](const std::u16string&) -> std::optional<std::u16string> {
    ++asked;
    return std::nullopt;
  };
  // The first argument decides whether the prompt may be shown. With false the same callback is
  // not called, so asked stays at 1.
  EXPECT_FALSE(MakeRecordFileName(true, cancel, o, naming));
  auto batch = MakeRecordFileName(false, cancel, o, naming);
  ASSERT_TRUE(batch);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(batch->time_limit, 0u);
  o.limit_time = true;
  auto typed = [](const std::u16string&) -> std::optional<std::u16string> { return u"Jupiter"; };
  auto t = MakeRecordFileName(true, typed, o, naming);
  // The typed name replaces the whole stem, while the extension still comes from the container.
  EXPECT_EQ(t->path, o.folder + u"/Jupiter.avi");
  EXPECT_EQ(t->time_limit, 600u);
}

TEST_F(Folder, RecordOptionsClampWhenLoaded) {
  auto& store = kbase::SettingsStore::instance();
  store.WriteProfileInt(u"Record", u"Format", 9);
  store.WriteProfileInt(u"Record", u"Ext", 2);
  store.WriteProfileInt(u"Record", u"LimitTime", 99999);
  store.WriteProfileInt(u"Record", u"Subdir", 12);
  store.WriteProfileString(u"Record", u"Title", u" Sat:urn ");
  RecordOptions o;
  o.Load(store, true);
  // An unknown format falls back to 4 rather than to the nearest known one. The subfolder 12 and
  // the time 99999 are cut to their upper limits, and the title loses its outer blanks and the
  // colon.
  EXPECT_EQ(o.name_format, 4);
  EXPECT_EQ(o.container, kContainerMp4);
  EXPECT_EQ(o.time_limit, kRecordTimeMax);
  EXPECT_EQ(o.subfolder, 7);
  EXPECT_EQ(o.title, u"Saturn");
}

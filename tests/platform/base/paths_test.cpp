/*
 * Checks the kbase path helpers against a real file system: name conversion between bytes and
 * UTF-16, atomic replacement, folders derived from the program and the environment, temporary
 * files, tree deletion and opening through xdg-open. The PathsTest fixture gives a test its own
 * folder under /tmp and an environment guard, so files and variables can be changed freely and are
 * put back afterwards. Two cases form a pair: one copies the test program and runs the copy with a
 * filter and a variable that wake the other, which then deletes its own file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  // Only the first call for a name records the old value: after setting HOME twice, the destructor
  // restores what stood there before the first call. A null value removes the variable.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // The text is copied because a later setenv may invalidate the pointer from getenv. nullopt
      // marks a variable that was absent, which is not the same as one set to an empty string.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Makes the parent folders first, since ofstream does not. The stream is a temporary, so the file
// is flushed and closed by the end of the statement.
void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A file that cannot be opened gives an empty string, not an error; callers notice it by comparing
// the text.
std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/paths-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template must be a writable array and
    // root_ is taken from it only afterwards.
    ASSERT_TRUE(mkdtemp(templ));
    root_ = templ;
  }
  void TearDown() override { kbase::remove_tree_no_follow(root_); }
  fs::path root_;
  EnvGuard env_;
};

}  // namespace

// Names are bytes: Latin-1 text, the bytes of a lone surrogate and stray continuation bytes make the
// round trip through UTF-16 and reach the file; UTF-8 names convert as text.
TEST(FileNames, EveryNameOfTheFileSystemMakesTheRoundTrip) {
  // The fourth name is a lead byte with nothing after it; the last mixes a two-byte and a
  // four-byte sequence, and the latter becomes a surrogate pair in UTF-16.
  const std::string names[] = {"caf\xE9.png", "\xED\xA0\x80.png", "a\x80\xBF\xFF b.tif",
                               "\xC3",        "plain.png",        "caf\xC3\xA9 \xF0\x9F\x93\xB7.png"};
  for (const std::string& n : names) {
    const std::u16string wide = kbase::path_to_u16(fs::path(n));
    EXPECT_EQ(kbase::path_from_u16(wide).native(), n) << n;
  }
  EXPECT_EQ(kbase::path_to_u16(fs::path("caf\xC3\xA9")), u"caf\u00E9");
  // A byte that is not part of valid UTF-8 becomes 0xDC00 plus its value: 0xE9 gives 0xDCE9, which
  // converts back to that one byte.
  EXPECT_EQ(kbase::path_to_u16(fs::path("caf\xE9")), u"caf\xDCE9");
  // Other lone surrogates stand for no byte and are written as the replacement character.
  const std::u16string lone{u'a', char16_t{0xD800}, u'b'};
  // The letter b is added separately because it is a hex digit: written straight after \xBD it
  // would be read as part of the escape.
  EXPECT_EQ(kbase::path_from_u16(lone).native(), std::string("a\xEF\xBF\xBD") + 'b');
  const fs::path dir = fs::temp_directory_path() / ("names-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path latin1 = dir / "caf\xE9.png";
  std::ofstream(latin1) << "x";
  // Looking the file up under the converted name shows that the bytes themselves survived, which
  // comparing printed text would not.
  const fs::path back = kbase::path_from_u16(kbase::path_to_u16(latin1));
  EXPECT_TRUE(fs::exists(back));
  fs::remove_all(dir);
}

// A save removes the temporaries a killed save of the same target left beside it; a temporary a live
// writer holds, a young one and another target's stay.
TEST(Replacement, LeftoversOfKilledSavesGoAtTheNextSave) {
  const fs::path dir = fs::temp_directory_path() / ("leftovers-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const auto make = [&](const std::string& name, bool old) {
    std::ofstream(dir / name) << "part";
    // Age helps decide whether a temporary counts as abandoned, so a file dated back one hour
    // plays the part of a save killed long ago.
    if (old) fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    return dir / name;
  };
  // Each of the other three differs from the killed one in a single respect: young in its age,
  // other in its target, held in its lock. A wrong deletion therefore points at the rule that
  // failed.
  const fs::path killed = make(".a.fits.tmp-Ab12Cd", true), young = make(".a.fits.tmp-Ef34Gh", false),
                 other = make(".b.fits.tmp-Ij56Kl", true), held = make(".a.fits.tmp-Mn78Op", true);
  // The lock must last until the checks are done. This file is as old as the killed one, so the
  // lock alone keeps it.
  const int lock = kbase::lock_temporary(held);
  ASSERT_GE(lock, 0);
  const char bytes[] = "new";
  ASSERT_TRUE(kbase::replace_file_atomically(dir / "a.fits", bytes, sizeof bytes));
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(held));
  ::close(lock);
  fs::remove_all(dir);
}

TEST_F(PathsTest, ProgramPathAndFilesBesideIt) {
  // The expected name is that of the built test program; renaming the build target means changing
  // it here and in the other cases that spell it out.
  EXPECT_EQ(kbase::exe_path().filename(), "test_platform_base");
  EXPECT_EQ(kbase::exe_dir(), kbase::exe_path().parent_path());
  EXPECT_EQ(kbase::exe_name_with_extension(u".magn"), "test_platform_base.magn");

  // The extension may come with or without its dot, and it replaces one the program already has:
  // kestrane.bin with .dis gives kestrane.dis.
  EXPECT_EQ(kbase::exe_name_with_extension("/opt/k/bin/kestrane", u"magn"), "kestrane.magn");
  EXPECT_EQ(kbase::exe_name_with_extension("/opt/k/bin/kestrane", u".exml"), "kestrane.exml");
  EXPECT_EQ(kbase::exe_name_with_extension("/opt/k/bin/kestrane.bin", u".dis"), "kestrane.dis");

  // The parent of the program's folder wins; else the program's folder, whether the file exists or not.
  const fs::path program = root_ / "k" / "bin" / "kestrane";
  touch(program);
  // Neither place holds the file yet, so the answer falls back to the program's own folder.
  EXPECT_EQ(kbase::find_beside_program(program, "kestrane.exml"), root_ / "k" / "bin" / "kestrane.exml");
  touch(root_ / "k" / "bin" / "kestrane.exml");
  EXPECT_EQ(kbase::find_beside_program(program, "kestrane.exml"), root_ / "k" / "bin" / "kestrane.exml");
  touch(root_ / "k" / "kestrane.exml");
  EXPECT_EQ(kbase::find_beside_program(program, "kestrane.exml"), root_ / "k" / "kestrane.exml");
  // A folder of that name in the parent is not the file.
  fs::create_directories(root_ / "k" / "kestrane.dis");
  EXPECT_EQ(kbase::find_beside_program(program, "kestrane.dis"), root_ / "k" / "bin" / "kestrane.dis");
  EXPECT_EQ(kbase::exe_sibling_file(u".nothing-here").parent_path(), kbase::exe_dir());
}

// A copy of this program that removes its own file and then names its files, as the program does
// at exit after an upgrade replaced it; run by the case below (only under KESTRANE_TEST_GONE).
TEST(ProgramGone, NamesItsFilesAfterItsFileWent) {
  // The variable carries the path of the file to delete, so an ordinary run of the whole suite
  // skips this case and deletes nothing.
  const char* gone = std::getenv("KESTRANE_TEST_GONE");
  if (!gone) GTEST_SKIP() << "run by PathsTest.ProgramFileReplacedWhileRunningKeepsItsName";
  (void)kbase::exe_path();  // start-up reads it first
  // Linux lets a running program's file be unlinked. From here on the name has to be found without
  // a file on disk to look at.
  ASSERT_EQ(std::remove(gone), 0);
  // The brackets let the parent case find the exact name among the other lines of test output;
  // anything added to the name would break the match.
  std::printf("[%s]\n", kbase::exe_name_with_extension(u".magn").c_str());
}

TEST_F(PathsTest, ProgramFileReplacedWhileRunningKeepsItsName) {
  const std::string copy = (root_ / "kcopy").string();
  ASSERT_TRUE(std::filesystem::copy_file(kbase::exe_path(), copy));
  // The path goes to the shell unquoted, which works because the fixture's folder name holds no
  // spaces. Errors are sent to the same pipe so that they show in the failure message.
  const std::string cmd = "KESTRANE_TEST_GONE=" + copy + " " + copy +
                          " --gtest_filter=ProgramGone.NamesItsFilesAfterItsFileWent 2>&1";
  std::string out;
  // If the shell cannot be started, the output stays empty and the search below fails the case.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  EXPECT_NE(out.find("[kcopy.magn]"), std::string::npos) << out;
  // Shows that the copy really deleted itself; without this the name could have been right only
  // because the file was still there.
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(PathsTest, WindowsStyleNamesRelativeToTheProgram) {
  // The folders need not exist, since the names are resolved as text: /opt/k/bin with ..\tavrin
  // gives /opt/k/tavrin. An absolute name drops the base, so /etc/..\x gives /x, and an empty name
  // gives the base with a closing separator.
  const struct {
    const char16_t* in;
    const char* want;
  } cases[] = {
      {u"..\\tavrin", "/opt/k/tavrin"},
      {u"..\\tavrin\\", "/opt/k/tavrin/"},
      {u"help\\en.pdf", "/opt/k/bin/help/en.pdf"},
      {u".\\x", "/opt/k/bin/x"},
      {u"/etc/..\\x", "/x"},
      {u"", "/opt/k/bin/"},
  };
  for (const auto& c : cases) {
    // Paths compare element by element and a closing separator adds an empty last element, so a
    // lost or added one makes the case fail.
    EXPECT_EQ(kbase::resolve_program_relative("/opt/k/bin", c.in), fs::path(c.want)) << kbase::u16_to_utf8(c.in);
  }
  EXPECT_EQ(kbase::resolve_program_relative(u"..\\tavrin"), (kbase::exe_dir() / ".." / "tavrin").lexically_normal());
}

TEST_F(PathsTest, KnownFoldersFollowTheEnvironment) {
  env_.set("HOME", (root_ / "home").c_str());
  env_.set("XDG_DATA_HOME", nullptr);
  env_.set("XDG_CONFIG_HOME", nullptr);
  // This variable wins over the others, so a value inherited from the shell would spoil the checks
  // of the defaults.
  env_.set("KESTRANE_CONFIG_DIR", nullptr);
  EXPECT_EQ(kbase::local_app_data_dir(), root_ / "home" / ".local" / "share");
  EXPECT_EQ(kbase::config_dir(), root_ / "home" / ".config" / "kestrane");
  env_.set("XDG_DATA_HOME", "relative/is/ignored");
  env_.set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(kbase::local_app_data_dir(), root_ / "home" / ".local" / "share");
  EXPECT_EQ(kbase::config_dir(), root_ / "home" / ".config" / "kestrane");
  // The data folder is used as given, while the configuration folder gets kestrane added to it.
  env_.set("XDG_DATA_HOME", (root_ / "data").c_str());
  env_.set("XDG_CONFIG_HOME", (root_ / "cfg").c_str());
  EXPECT_EQ(kbase::local_app_data_dir(), root_ / "data");
  EXPECT_EQ(kbase::config_dir(), root_ / "cfg" / "kestrane");
  // The override is taken as the whole path, with no kestrane added.
  env_.set("KESTRANE_CONFIG_DIR", (root_ / "override").c_str());
  EXPECT_EQ(kbase::config_dir(), root_ / "override");

  // The per-user data folder is made on demand; names that would leave it are refused.
  auto dir = kbase::user_data_dir(u"Varnolt", u"Kestrane");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, root_ / "data" / "Varnolt" / "Kestrane");
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_EQ(kbase::user_data_path(u"Varnolt", u"Kestrane", u".magn"), *dir / "test_platform_base.magn");
  EXPECT_EQ(kbase::user_data_path(u"Varnolt", u"Kestrane", u""), *dir);
  // Either part is refused when it is empty, a dot name or holds a separator, since each part must
  // name exactly one folder level.
  for (const auto& [company, product] : std::vector<std::pair<std::u16string, std::u16string>>{
           {u"..", u"x"}, {u"a/b", u"x"}, {u"x", u""}, {u"x", u"."}, {u"x", u"../../etc"}}) {
    EXPECT_FALSE(kbase::user_data_dir(company, product)) << kbase::u16_to_utf8(company + u"|" + product);
  }
  // A folder that cannot be made gives nothing.
  touch(root_ / "blocked");
  // A plain file stands where the data folder should be, so no folder can be made below it, not
  // even by root.
  env_.set("XDG_DATA_HOME", (root_ / "blocked").c_str());
  EXPECT_FALSE(kbase::user_data_path(u"Varnolt", u"Kestrane", u".magn"));
}

TEST_F(PathsTest, TemporaryFilesAndTheProductFolder) {
  int fd = -1;
  // A caller that passes a descriptor pointer gets the file open and has to close it.
  auto f = kbase::create_temp_file("shot-", ".bmp", root_, &fd);
  ASSERT_TRUE(f);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(f->parent_path(), root_);
  EXPECT_EQ(f->extension(), ".bmp");
  EXPECT_EQ(f->filename().string().rfind("shot-", 0), 0u);
  struct stat st {};
  ASSERT_EQ(stat(f->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(kbase::create_temp_file("x", "", root_ / "missing"));

  env_.set("XDG_RUNTIME_DIR", root_.c_str());
  ASSERT_TRUE(kbase::remove_product_temp_dir());  // nothing made yet
  auto t = kbase::product_temp_dir(u"Kestrane");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->parent_path(), root_);
  EXPECT_EQ(t->filename().string().rfind("Kestrane-", 0), 0u);
  ASSERT_EQ(stat(t->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(kbase::product_temp_dir(u"Kestrane"), t);
  touch(*t / "a" / "b" / "c.txt");
  EXPECT_TRUE(kbase::remove_product_temp_dir());
  EXPECT_FALSE(fs::exists(*t));
  // After the removal the same call must make the folder again rather than hand back a remembered
  // path that is gone.
  auto t2 = kbase::product_temp_dir(u"Kestrane");
  ASSERT_TRUE(t2);
  EXPECT_TRUE(fs::is_directory(*t2));
  EXPECT_TRUE(kbase::remove_product_temp_dir());
  EXPECT_FALSE(kbase::product_temp_dir(u"../escape"));
}

TEST_F(PathsTest, TreeDeletionNeverFollowsLinks) {
  const fs::path outside = root_ / "outside";
  touch(outside / "precious.txt");
  const fs::path tree = root_ / "tree";
  touch(tree / "sub" / "file.txt");
  touch(tree / ".hidden");
  // The outside folder lies beside the tree, so its file survives only if the link is removed as a
  // link and not entered.
  fs::create_directory_symlink(outside, tree / "sub" / "link-to-dir");
  fs::create_symlink(outside / "precious.txt", tree / "link-to-file");
  fs::create_symlink(root_ / "nowhere", tree / "dangling");
  EXPECT_TRUE(kbase::remove_tree_no_follow(tree));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  EXPECT_TRUE(kbase::remove_tree_no_follow(tree));  // already gone
  // A link given as the tree itself goes, not what it points to.
  fs::create_directory_symlink(outside, root_ / "top-link");
  EXPECT_TRUE(kbase::remove_tree_no_follow(root_ / "top-link"));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
  // symlink_status looks at the link itself; a plain exists() follows it and would answer for the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "top-link")));
}

TEST_F(PathsTest, ShellOpenPassesTheTargetAsOneArgument) {
  const fs::path bin = root_ / "bin";
  const fs::path log = root_ / "args.txt";
  // This fake xdg-open logs the number of its arguments and then each one on its own line. It
  // writes a .part file and renames it, so the log appears only when complete. mv needs its full
  // path because PATH holds just this folder.
  touch(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + log.string() + ".part\"\n/bin/mv \"" +
                              log.string() + ".part\" \"" + log.string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  env_.set("PATH", bin.c_str());
  // The script runs in another process, so the log is polled for up to 1000 times 10 ms, ten
  // seconds. It is removed after reading so that the next call waits for a new one; a timeout
  // gives an empty string and fails the comparison.
  const auto wait_for_log = [&] {
    for (int i = 0; i < 1000 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string s = read_file(log);
    fs::remove(log);
    return s;
  };
  // Were this name to pass through a shell, its spaces, semicolon, quotes and backquotes would
  // split or run it; the count of 1 in the log shows that it did not.
  const fs::path tricky = root_ / "a file; rm -rf $HOME `x` 'q'.pdf";
  ASSERT_TRUE(kbase::shell_open(tricky));
  EXPECT_EQ(wait_for_log(), "1\n" + tricky.string() + "\n");
  // A name that starts with a dash would look like an option, so it has to arrive with ./ in
  // front.
  ASSERT_TRUE(kbase::shell_open("-n.pdf"));
  EXPECT_EQ(wait_for_log(), "1\n./-n.pdf\n");
  ASSERT_TRUE(kbase::shell_open_url("https://example.invalid/?a=1&b=2"));
  EXPECT_EQ(wait_for_log(), "1\nhttps://example.invalid/?a=1&b=2\n");
  EXPECT_FALSE(kbase::shell_open_url("--help"));

  // Missing, or present but not startable.
  env_.set("PATH", (root_ / "empty").c_str());
  EXPECT_FALSE(kbase::shell_open(tricky));
  // The file exists and is executable, but its interpreter does not exist. The failure shows only
  // when the program is started, and shell_open still has to report it.
  touch(root_ / "broken" / "xdg-open", "#!/nonexistent/interpreter\n");
  fs::permissions(root_ / "broken" / "xdg-open", fs::perms::owner_all);
  env_.set("PATH", (root_ / "broken").c_str());
  EXPECT_FALSE(kbase::shell_open(tricky));
}

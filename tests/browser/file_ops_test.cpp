// The browser's file operations without windows: URIs that keep every byte, the freedesktop.org
// trash, copy and move with failures injected part-way, and shortcuts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/limits.h"
#include "tests/support/test_files.h"
#include "views/browser/engine/file_ops.h"

namespace fs = std::filesystem;
using namespace kbrowse;

namespace {

// Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of the
// statement, so the file is complete before the caller's next line.
void write_text(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
// A file that can't be opened reads as an empty string rather than an error, so a missing file
// shows up as a content mismatch in the caller's check.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A name that is not UTF-8 (Latin-1 e-acute) with a space.
const std::string kOddName = std::string("caf\xE9 shot") + ".png";

// The user's data folder of the test (the home trash lives there).
class TrashTest : public ::testing::Test {
 protected:
  // Must stay declared before data_, whose initialiser calls dir_.path(); members are initialised
  // in declaration order.
  ktest::TempDir dir_{"browser_trash"};
  fs::path data_ = dir_.path() / "data";
  void SetUp() override {
    fs::create_directories(data_);
    // The last argument, 1, overwrites a value already in the environment, so the home trash
    // resolves to this test's folder, as data_ / "Trash" below expects.
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
  }
};

}  // namespace

TEST(FileUri, KeepsEveryByteAndRefusesOtherHosts) {
  const fs::path p = fs::path("/data/") / kOddName;
  const std::string uri = file_uri(p);
  // The byte E9 becomes %E9 and the space %20, while slashes and plain letters stay as they are.
  EXPECT_EQ(uri, "file:///data/caf%E9%20shot.png");
  EXPECT_EQ(path_from_file_uri(uri), p);
  // The host "localhost" counts as this machine, and the escaped slash is decoded like any other
  // byte: a%2Fb becomes a/b.
  EXPECT_EQ(path_from_file_uri("file://localhost/a%2Fb"), fs::path("/a/b"));
  // The scheme matches in any case, and the form with a single slash and no host part is accepted
  // too.
  EXPECT_EQ(path_from_file_uri("FILE:/x/y"), fs::path("/x/y"));
  // In order: another scheme, a foreign host, an escape cut short, an escape that isn't
  // hexadecimal, a zero byte (which would end the path early in system calls), and no path at all.
  for (const char* bad :
       {"http://h/a", "file://elsewhere/a", "file:///a%2", "file:///a%zz", "file:///a%00b", "file://"})
    EXPECT_FALSE(path_from_file_uri(bad)) << bad;
}

TEST_F(TrashTest, FilesGoToTheHomeTrashWithTheirRecord) {
  const fs::path folder = dir_.path() / "pics";
  fs::create_directories(folder);
  const fs::path a = folder / kOddName;
  write_text(a, "one");
  std::string why;
  ASSERT_TRUE(move_to_trash(a, &why)) << why;
  EXPECT_FALSE(fs::exists(a));
  const fs::path trash = data_ / "Trash";
  EXPECT_EQ(read_text(trash / "files" / kOddName), "one");
  const std::string info = read_text(trash / "info" / (kOddName + ".trashinfo"));
  // rfind with position 0 can match only at the start, so this is a prefix test: the header must
  // be the first line, with Path directly after it.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
  // The home trash records the absolute path, encoded from the raw native bytes so that the
  // non-UTF-8 name survives in a text file.
  EXPECT_NE(info.find("Path=" + percent_encode_path(a.native()) + "\n"), std::string::npos) << info;
  // Only the first digit of the year is checked, so the test doesn't depend on the clock.
  EXPECT_NE(info.find("\nDeletionDate=2"), std::string::npos) << info;
  // A second file of that name gets its own entry; the first stays.
  write_text(a, "two");
  ASSERT_TRUE(move_to_trash(a, &why)) << why;
  EXPECT_EQ(read_text(trash / "files" / kOddName), "one");
  int entries = 0;
  // The comparison adds 1 for each record and 0 for other files; two moves of the same name must
  // leave two records.
  for (const auto& e : fs::directory_iterator(trash / "info")) entries += e.path().extension() == ".trashinfo";
  EXPECT_EQ(entries, 2);
  // A shortcut goes itself, never its target.
  const fs::path target = folder / "t.png", link = folder / "t.png.lnk";
  write_text(target, "t");
  fs::create_symlink(target, link);
  ASSERT_TRUE(move_to_trash(link, &why)) << why;
  EXPECT_TRUE(fs::exists(target));
  // symlink_status looks at the link itself, whereas status would follow it and report the
  // target's type.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(trash / "files" / "t.png.lnk")));
  // A missing file is refused with a reason.
  EXPECT_FALSE(move_to_trash(folder / "gone.png", &why));
  EXPECT_FALSE(why.empty());
}

TEST_F(TrashTest, AnotherFileSystemUsesItsOwnTopTrash) {
  struct stat a {
  }, b{};
  const fs::path shm = "/dev/shm";
  // Different st_dev values mean different file systems. If /dev/shm is missing or shares the data
  // folder's device, the case can't be set up and is skipped.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(data_.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  // This folder lies outside the TempDir, so the process number keeps parallel runs apart and the
  // test removes it itself at the end.
  const fs::path folder = shm / ("browser_trash_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path f = folder / "x.png";
  write_text(f, "x");
  const auto loc = trash_for(f);
  ASSERT_TRUE(loc);
  // A non-empty top marks a trash belonging to that file system; the recorded path is checked
  // against it below.
  EXPECT_FALSE(loc->top.empty());
  std::string why;
  ASSERT_TRUE(move_to_trash(f, &why)) << why;
  const std::string info = read_text(loc->trash / "info" / "x.png.trashinfo");
  // Relative to the top of that file system.
  EXPECT_NE(info.find("Path=" + percent_encode_path(f.lexically_relative(loc->top).native()) + "\n"), std::string::npos)
      << info;
  // This trash isn't inside the test's own folder, so only the two files of this entry are deleted
  // and anything else there is left alone.
  fs::remove(loc->trash / "files" / "x.png");
  fs::remove(loc->trash / "info" / "x.png.trashinfo");
  fs::remove_all(folder);
}

TEST(Transfer, CopyThatFailsPartWayNamesTheFileAndLeavesNoPart) {
  ktest::TempDir dir("browser_copy");
  const fs::path src = dir.path() / "src", dst = dir.path() / "dst";
  fs::create_directories(src);
  fs::create_directories(dst);
  std::vector<fs::path> files;
  for (const char* n : {"a.png", "b.png", "c.png"}) {
    write_text(src / n, n);
    files.push_back(src / n);
  }
  files.push_back(src / kOddName);
  write_text(files.back(), "odd");
  // Five hours back is far enough that a copy stamped with the current time can't pass the time
  // check below.
  const auto old_time = fs::last_write_time(files[0]) - std::chrono::hours(5);
  fs::last_write_time(files[0], old_time);
  TransferHooks hooks;
  // The hook is given each step; an empty error code lets it go on, and any other makes that step
  // fail with this reason.
  hooks.inject = [](const TransferStep& s) {
    return s.source.filename() == "b.png" ? std::make_error_code(std::errc::no_space_on_device) : std::error_code{};
  };
  TransferReport report;
  const auto steps = plan_transfer(files, dst, TransferKind::Copy, hooks, &report);
  ASSERT_TRUE(steps);
  run_transfer(*steps, TransferKind::Copy, hooks, &report);
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].source, src / "b.png");
  // Four files less the injected failure: c.png and the odd name come after b.png, so one failure
  // doesn't stop the rest.
  EXPECT_EQ(report.done.size(), 3u);
  EXPECT_EQ(read_text(dst / "a.png"), "a.png");
  EXPECT_EQ(read_text(dst / kOddName), "odd");
  EXPECT_FALSE(fs::exists(dst / "b.png"));
  EXPECT_EQ(fs::last_write_time(dst / "a.png"), old_time);  // the copy keeps the time stamp
  for (const fs::path& f : files) EXPECT_TRUE(fs::exists(f)) << f;
  for (const auto& e : fs::directory_iterator(dst))
    EXPECT_EQ(e.path().filename().native().find(".part-"), std::string::npos);
}

// A copy that meets a file size limit says so (not "Input/output error"), and a part a killed copy
// left beside its destination goes at the next copy there.
TEST(Transfer, CopyFailuresSayWhyAndKilledCopiesLeaveNothing) {
  ktest::TempDir dir("browser_copy_limits");
  const fs::path src = dir.path() / "src", dst = dir.path() / "dst";
  fs::create_directories(src);
  fs::create_directories(dst);
  // Four times the 64 KiB limit set below, so this copy fails after part of it is written, while
  // the one-byte file fits.
  write_text(src / "big.png", std::string(256 * 1024, 'b'));
  write_text(src / "small.png", "s");
  // Process 2^22 + 1 is beyond the kernel's largest process number: never alive.
  const fs::path part = dst / ".small.png.part-4194305-0";
  write_text(part, "half");
  TransferHooks hooks;
  TransferReport report;
  const auto steps = plan_transfer({src / "big.png", src / "small.png"}, dst, TransferKind::Copy, hooks, &report);
  ASSERT_TRUE(steps);
  {
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return an
    // error that the copy can report, so this must come before the limit is set.
    const auto old = signal(SIGXFSZ, SIG_IGN);
    ktest::ScopedRlimit limit(RLIMIT_FSIZE, 64 * 1024);
    ASSERT_TRUE(limit.ok());
    run_transfer(*steps, TransferKind::Copy, hooks, &report);
    signal(SIGXFSZ, old);
  }
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].reason, std::make_error_code(std::errc::file_too_large).message());
  EXPECT_EQ(read_text(dst / "small.png"), "s");
  EXPECT_FALSE(fs::exists(part));
  for (const auto& e : fs::directory_iterator(dst))
    EXPECT_EQ(e.path().filename().native().find(".part-"), std::string::npos) << e.path();
}

TEST(Transfer, MoveThatFailsKeepsTheSourcesThatDidNotGo) {
  ktest::TempDir dir("browser_move");
  const fs::path src = dir.path() / "src", dst = dir.path() / "dst";
  fs::create_directories(src);
  fs::create_directories(dst / "b.png");  // a folder of that name: b cannot go
  for (const char* n : {"a.png", "b.png", "c.png", "d.png"}) write_text(src / n, n);
  TransferHooks hooks;
  // Replacing is allowed here, so b.png fails because a folder stands in its place and not because
  // the conflict was skipped.
  hooks.ask_replace = [](const TransferStep&) { return ConflictAnswer::Replace; };
  hooks.inject = [](const TransferStep& s) {
    return s.source.filename() == "c.png" ? std::make_error_code(std::errc::io_error) : std::error_code{};
  };
  TransferReport report;
  const auto steps = plan_transfer({src / "a.png", src / "b.png", src / "c.png", src / "d.png"}, dst,
                                   TransferKind::Move, hooks, &report);
  ASSERT_TRUE(steps);
  run_transfer(*steps, TransferKind::Move, hooks, &report);
  ASSERT_EQ(report.failed.size(), 2u);
  EXPECT_EQ(report.failed[0].source, src / "b.png");
  // Failures are listed in the order of the sources, and d.png, which follows both, must still
  // arrive.
  EXPECT_EQ(report.failed[1].source, src / "c.png");
  EXPECT_TRUE(fs::exists(src / "b.png"));
  EXPECT_TRUE(fs::exists(src / "c.png"));
  EXPECT_TRUE(fs::is_directory(dst / "b.png"));
  EXPECT_FALSE(fs::exists(src / "a.png"));
  EXPECT_EQ(read_text(dst / "a.png"), "a.png");
  EXPECT_EQ(read_text(dst / "d.png"), "d.png");
}

TEST(Transfer, ConflictsAreAskedAndCopiesOntoThemselvesGetANewName) {
  ktest::TempDir dir("browser_conflict");
  const fs::path src = dir.path() / "src", dst = dir.path() / "dst";
  fs::create_directories(src);
  fs::create_directories(dst);
  for (const char* n : {"a.png", "b.png", "c.png"}) {
    write_text(src / n, std::string("new ") + n);
    write_text(dst / n, std::string("old ") + n);
  }
  std::vector<fs::path> asked;
  TransferHooks hooks;
  // Records every question and gives a different answer per name, so one run covers both replacing
  // and skipping.
  hooks.ask_replace = [&](const TransferStep& s) {
    asked.push_back(s.destination.filename());
    return s.destination.filename() == "a.png" ? ConflictAnswer::Replace : ConflictAnswer::Skip;
  };
  TransferReport report;
  auto steps = plan_transfer({src / "a.png", src / "b.png"}, dst, TransferKind::Copy, hooks, &report);
  ASSERT_TRUE(steps);
  run_transfer(*steps, TransferKind::Copy, hooks, &report);
  EXPECT_EQ(asked, (std::vector<fs::path>{"a.png", "b.png"}));
  EXPECT_EQ(read_text(dst / "a.png"), "new a.png");
  EXPECT_EQ(read_text(dst / "b.png"), "old b.png");
  EXPECT_EQ(report.skipped, std::vector<fs::path>{src / "b.png"});
  // Cancel plans nothing.
  hooks.ask_replace = [](const TransferStep&) { return ConflictAnswer::Cancel; };
  TransferReport cancelled;
  // The empty result comes from planning itself: the question is asked there, before run_transfer
  // could touch a file.
  EXPECT_FALSE(plan_transfer({src / "c.png"}, dst, TransferKind::Move, hooks, &cancelled));
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_EQ(read_text(dst / "c.png"), "old c.png");
  // Into its own folder: a copy beside it, a move nothing.
  TransferReport self;
  // The hook still answers Cancel, so a plan that comes back shows that copying a file into its
  // own folder asks nothing.
  steps = plan_transfer({src / "a.png"}, src, TransferKind::Copy, hooks, &self);
  ASSERT_TRUE(steps);
  run_transfer(*steps, TransferKind::Copy, hooks, &self);
  EXPECT_EQ(read_text(src / "a (copy).png"), "new a.png");
  steps = plan_transfer({src / "a.png"}, src, TransferKind::Move, hooks, &self);
  ASSERT_TRUE(steps);
  // A plan with no steps differs from no plan: nothing needs doing, but the user didn't cancel.
  EXPECT_TRUE(steps->empty());
}

TEST(Shortcut, LinksAreNamedAfterTheFileAndAskBeforeReplacing) {
  ktest::TempDir dir("browser_link");
  const fs::path a = dir.path() / "a.png", folder = dir.path() / "links";
  fs::create_directories(folder);
  write_text(a, "a");
  int asks = 0;
  // Builds a callback with a fixed answer. The answer is captured by value because the parameter
  // is gone once this returns, while asks is shared by reference so that all callbacks add to one
  // count.
  auto ask = [&](ConflictAnswer answer) {
    return [&asks, answer](const fs::path&) {
      ++asks;
      return answer;
    };
  };
  // Nothing is in the way yet, so the callback must not run; had it been asked, its Cancel would
  // change the result.
  EXPECT_EQ(create_shortcut(a, folder, ask(ConflictAnswer::Cancel)), kShortcutMade);
  EXPECT_EQ(asks, 0);
  const fs::path link = folder / "a.png.lnk";
  EXPECT_EQ(fs::read_symlink(link), a);
  // A name that already ends in .lnk, in any case, gets no second ending.
  EXPECT_EQ(shortcut_path(folder / "x.LNK", folder), folder / "x.LNK");
  EXPECT_EQ(create_shortcut(a, folder, ask(ConflictAnswer::Skip)), kShortcutSkipped);
  EXPECT_EQ(create_shortcut(a, folder, ask(ConflictAnswer::Cancel)), kShortcutCancelled);
  // Replace puts a link over a plain file of that name.
  fs::remove(link);
  // The link had to be removed first: opening it for writing would follow it and overwrite a.png.
  write_text(link, "not a link");
  EXPECT_EQ(create_shortcut(a, folder, ask(ConflictAnswer::Replace)), kShortcutMade);
  // Skip, Cancel and Replace asked once each; the first call met no conflict and added nothing.
  EXPECT_EQ(asks, 3);
  EXPECT_EQ(fs::read_symlink(link), a);
}

/*
 * Checks the settings registry, a tree of keys with typed values kept as one JSON file per hive,
 * with a lock file and a journal beside it, and the profile store built on top. StoreTest names a
 * folder that does not exist yet; many cases write through one Registry and read through another
 * on the same folder, so the answer has to come from disk. Others fork writers, damage files or
 * limit a child process to check locking, recovery and failed writes. Forked children report
 * through their exit codes, which the parent collects with waitpid.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;
using kbase::Hive;
using kbase::Registry;
using kbase::RegValue;
using kbase::SettingsStore;
using kbase::ValueType;

namespace {

// A file that cannot be opened reads as empty, so a missing file and an empty one look alike to
// the caller.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Writes in place rather than through a rename, which suits the preparing of damaged files. The
// stream closes on return, so a store opened next sees the whole text.
void write_file(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

// Directory order is unspecified, so the names are sorted by bytes: those with a leading dot come
// first, and user.json.corrupt- comes before user.json.lock. Tests rely on this order when they
// look at the first name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = kbase::create_temp_file("store-", "", {}, nullptr);
    ASSERT_TRUE(t);
    // The temporary file only served to find an unused name. With it gone, not even root_ exists,
    // so the first write has to make two folder levels.
    fs::remove(*t);
    root_ = *t;
    // The settings folder does not exist yet: the first write makes it.
    dir_ = root_ / "config";
  }
  void TearDown() override { kbase::remove_tree_no_follow(root_); }

  fs::path root_, dir_;
};

// Builds a value with the fields its type does not use left at zero or empty. The round trip
// compares those fields too, so they must come back the same way.
RegValue make(ValueType t, std::uint64_t n = 0, std::u16string s = {}, std::vector<BYTE> b = {}) {
  RegValue v;
  v.type = t;
  v.number = n;
  v.text = std::move(s);
  v.bytes = std::move(b);
  return v;
}

}  // namespace

TEST_F(StoreTest, EveryTypeRoundTripsThroughTheFile) {
  // A high surrogate without its partner has no valid UTF-8 form, so a plain conversion on the way
  // to the file would lose it.
  const std::u16string lone_surrogate = std::u16string(u"a") + char16_t(0xD800) + u"b";
  // The cases sit at the edges: lowest and highest numbers, empty text and empty bytes, which must
  // still be found as values. The text with a NUL inside is built with its length, 3, since the
  // constructor would otherwise stop at the NUL.
  const struct {
    const char16_t* name;
    RegValue v;
  } cases[] = {
      {u"dword0", make(ValueType::Dword, 0)},
      {u"dwordMax", make(ValueType::Dword, 0xFFFFFFFFu)},
      {u"qwordMax", make(ValueType::Qword, 0xFFFFFFFFFFFFFFFFull)},
      {u"sz", make(ValueType::Sz, 0, u"Grüße \U0001D11E \"quoted\"\\")},
      {u"szEmpty", make(ValueType::Sz, 0, u"")},
      {u"szNul", make(ValueType::Sz, 0, std::u16string(u"a\0b", 3))},
      {u"szLoneSurrogate", make(ValueType::Sz, 0, lone_surrogate)},
      {u"expand", make(ValueType::ExpandSz, 0, u"%HOME%\\x")},
      {u"binary", make(ValueType::Binary, 0, {}, {0, 1, 0xFF, 0x80, 0})},
      {u"binaryEmpty", make(ValueType::Binary)},
  };
  {
    // The block ends the writer before the file is read. A writer that goes writes its hive whole,
    // and the JSON check at the end needs the values in user.json itself, not in the journal.
    Registry reg(dir_);
    for (const auto& c : cases)
      ASSERT_TRUE(reg.set(Hive::CurrentUser, u"Software\\Test", c.name, c.v)) << kbase::u16_to_utf8(c.name);
  }
  Registry fresh(dir_);  // reads the file, not the memory of the writer
  for (const auto& c : cases) {
    auto got = fresh.get(Hive::CurrentUser, u"Software\\Test", c.name);
    ASSERT_TRUE(got) << kbase::u16_to_utf8(c.name);
    EXPECT_EQ(got->type, c.v.type) << kbase::u16_to_utf8(c.name);
    EXPECT_EQ(got->number, c.v.number) << kbase::u16_to_utf8(c.name);
    EXPECT_EQ(got->text, c.v.text) << kbase::u16_to_utf8(c.name);
    EXPECT_EQ(got->bytes, c.v.bytes) << kbase::u16_to_utf8(c.name);
  }
  // The hives are separate files.
  EXPECT_FALSE(fresh.get(Hive::LocalMachine, u"Software\\Test", u"dword0"));
  ASSERT_TRUE(fresh.set_dword(Hive::LocalMachine, u"SECURITY", u"Magic", 30418862));
  EXPECT_EQ(fresh.get_dword(Hive::LocalMachine, u"security", u"magic"), 30418862u);
  EXPECT_TRUE(fs::exists(dir_ / "machine.json"));
  // The file is plain JSON that other tools can read.
  auto doc = nlohmann::json::parse(read_file(dir_ / "user.json"));
  // This nesting is what other readers depend on: subkeys sit under "keys", values under "values",
  // and the content of a value under "data". A dword is stored as a plain JSON number, here
  // 4294967295.
  EXPECT_EQ(doc["root"]["keys"]["Software"]["keys"]["Test"]["values"]["dwordMax"]["data"], 0xFFFFFFFFu);
}

TEST_F(StoreTest, TypedReadsOfAnotherTypeGiveNothing) {
  Registry reg(dir_);
  const std::u16string k = u"Software\\T";
  // All four values stand for 12 in some form, the blob as a little-endian dword. A read that
  // converted between types would therefore return 12 instead of nothing.
  ASSERT_TRUE(reg.set_string(Hive::CurrentUser, k, u"text", u"12"));
  ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, k, u"num", 12));
  ASSERT_TRUE(reg.set_qword(Hive::CurrentUser, k, u"big", 12));
  ASSERT_TRUE(reg.set_binary(Hive::CurrentUser, k, u"blob", "\x0c\0\0\0", 4));
  EXPECT_FALSE(reg.get_dword(Hive::CurrentUser, k, u"text"));
  // A qword is not narrowed even when its value would fit a dword, and below a dword is not
  // widened to a qword.
  EXPECT_FALSE(reg.get_dword(Hive::CurrentUser, k, u"big"));
  EXPECT_FALSE(reg.get_dword(Hive::CurrentUser, k, u"blob"));
  EXPECT_FALSE(reg.get_qword(Hive::CurrentUser, k, u"num"));
  EXPECT_FALSE(reg.get_string(Hive::CurrentUser, k, u"num"));
  EXPECT_FALSE(reg.get_binary(Hive::CurrentUser, k, u"text"));
  EXPECT_FALSE(reg.get_dword(Hive::CurrentUser, k, u"missing"));
  EXPECT_FALSE(reg.get_dword(Hive::CurrentUser, u"Software\\Missing", u"num"));
  // A write of another type replaces the value and its type.
  ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, k, u"text", 7));
  EXPECT_EQ(reg.get_dword(Hive::CurrentUser, k, u"text"), 7u);
  EXPECT_FALSE(reg.get_string(Hive::CurrentUser, k, u"text"));
  // A default-made RegValue has no type that can be stored, so the write is refused.
  EXPECT_FALSE(reg.set(Hive::CurrentUser, k, u"none", RegValue{}));
}

TEST_F(StoreTest, KeysAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  Registry reg(dir_);
  // The Ä makes sure that case is ignored beyond ASCII as well, for which a byte-wise lower-casing
  // would not do.
  ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, u"Software\\Wendmor\\capi\\Ärger Cam", u"PreviewSize", 2));
  EXPECT_EQ(reg.get_dword(Hive::CurrentUser, u"SOFTWARE\\wendmor\\CAPI\\äRGER cam", u"previewsize"), 2u);
  EXPECT_TRUE(reg.key_exists(Hive::CurrentUser, u"software\\WENDMOR"));
  // Empty components and outer separators do not matter.
  EXPECT_EQ(reg.get_dword(Hive::CurrentUser, u"\\Software\\\\Wendmor\\capi\\ärger cam\\", u"PREVIEWSIZE"), 2u);
  // Another spelling reaches the same key and value: afterwards there is still one name,
  // PreviewSize as first written, and it now holds 3.
  ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, u"software\\wendmor\\capi\\ÄRGER CAM", u"PREVIEWSIZE", 3));
  ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, u"software\\wendmor\\capi\\beta", u"b", 1));
  ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, u"software\\wendmor\\capi\\Alpha", u"a", 1));
  Registry fresh(dir_);
  EXPECT_EQ(fresh.get_dword(Hive::CurrentUser, u"Software\\Wendmor\\capi\\Ärger Cam", u"PreviewSize"), 3u);
  EXPECT_EQ(fresh.value_names(Hive::CurrentUser, u"software\\wendmor\\capi\\ärger cam"),
            std::vector<std::u16string>{u"PreviewSize"});
  // The names come back sorted, not in the order of creation: Ärger Cam was made first and stands
  // last.
  EXPECT_EQ(fresh.subkeys(Hive::CurrentUser, u"SOFTWARE\\WENDMOR\\CAPI"),
            (std::vector<std::u16string>{u"Alpha", u"beta", u"Ärger Cam"}));
  // An empty path means the root of the hive.
  EXPECT_EQ(fresh.subkeys(Hive::CurrentUser, u""), std::vector<std::u16string>{u"Software"});
  EXPECT_TRUE(fresh.subkeys(Hive::CurrentUser, u"Software\\Nothing").empty());
}

TEST_F(StoreTest, DeletingValuesAndTrees) {
  Registry reg(dir_);
  const std::u16string ws = u"Software\\C\\P\\P\\Workspace";
  for (const char16_t* sub : {u"Keyboard-0", u"MFCToolBar-1", u"BasePane-59392"}) {
    // Writing to the deepest key makes every key on the way. The next line then gives the upper
    // key a value of its own, so the deletion below has both values and subkeys to remove.
    ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, ws + u"\\" + sub + u"\\deep\\deeper", u"v", 1));
    ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, ws + u"\\" + sub, u"v", 1));
  }
  ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, ws, u"kept", 1));
  // The key is named in another case than it was made with. Its subkeys go with it, while its
  // siblings and the values of the parent stay.
  ASSERT_TRUE(reg.delete_tree(Hive::CurrentUser, ws + u"\\keyboard-0"));
  EXPECT_FALSE(reg.key_exists(Hive::CurrentUser, ws + u"\\Keyboard-0\\deep"));
  EXPECT_EQ(reg.subkeys(Hive::CurrentUser, ws), (std::vector<std::u16string>{u"BasePane-59392", u"MFCToolBar-1"}));
  EXPECT_EQ(reg.get_dword(Hive::CurrentUser, ws, u"kept"), 1u);
  // Missing keys and values are reported, the file stays as it was.
  const std::string before = read_file(dir_ / "user.json");
  auto r = reg.delete_tree(Hive::CurrentUser, ws + u"\\Keyboard-0");
  EXPECT_FALSE(r);
  EXPECT_EQ(r.error, ENOENT);
  EXPECT_EQ(reg.delete_value(Hive::CurrentUser, ws, u"gone").error, ENOENT);
  EXPECT_EQ(read_file(dir_ / "user.json"), before);
  ASSERT_TRUE(reg.delete_value(Hive::CurrentUser, ws, u"KEPT"));
  EXPECT_FALSE(reg.get(Hive::CurrentUser, ws, u"kept"));
  ASSERT_TRUE(reg.delete_tree(Hive::CurrentUser, u"Software\\C\\P\\P\\Workspace"));
  Registry fresh(dir_);
  EXPECT_FALSE(fresh.key_exists(Hive::CurrentUser, ws));
  // Removing the last child leaves its parents in place, even though this key now holds nothing.
  EXPECT_TRUE(fresh.key_exists(Hive::CurrentUser, u"Software\\C\\P\\P"));
  // A key without values or subkeys has to be recorded too; the second object finds it while the
  // first is still open.
  ASSERT_TRUE(fresh.create_key(Hive::CurrentUser, u"Software\\Empty\\Key"));
  EXPECT_TRUE(Registry(dir_).key_exists(Hive::CurrentUser, u"software\\empty\\key"));
}

TEST_F(StoreTest, ReadsSeeWritesOfAnotherObject) {
  Registry a(dir_), b(dir_);
  // Reading first makes b look at a hive that has no file yet, so it must notice later that one
  // has appeared.
  EXPECT_FALSE(b.get_dword(Hive::CurrentUser, u"K", u"v"));
  ASSERT_TRUE(a.set_dword(Hive::CurrentUser, u"K", u"v", 1));
  EXPECT_EQ(b.get_dword(Hive::CurrentUser, u"K", u"v"), 1u);
  ASSERT_TRUE(b.set_dword(Hive::CurrentUser, u"K", u"w", 2));
  ASSERT_TRUE(a.set_dword(Hive::CurrentUser, u"K", u"v", 3));  // a re-reads before writing: w survives
  EXPECT_EQ(b.get_dword(Hive::CurrentUser, u"K", u"v"), 3u);
  EXPECT_EQ(a.get_dword(Hive::CurrentUser, u"K", u"w"), 2u);
}

// Where times are coarse and renames hand back inode numbers, a replaced file can look unchanged
// (same device, inode, size and times). Writers read the file again under the lock, so no update is lost.
TEST_F(StoreTest, WritersLoseNoUpdateWhereFileIdentitiesRepeat) {
  // Makes every file look as if it had inode 1 and a time of one second, so within one device only
  // the size is left to show a change.
  const Registry::StatFilter coarse = [](struct ::stat& st) {
    st.st_ino = 1;
    st.st_mtim = st.st_ctim = timespec{1, 0};
  };
  Registry a(dir_), b(dir_);
  a.set_stat_filter(coarse);
  b.set_stat_filter(coarse);
  ASSERT_TRUE(a.set_dword(Hive::CurrentUser, u"K", u"v", 1));
  EXPECT_EQ(b.get_dword(Hive::CurrentUser, u"K", u"v"), 1u);
  ASSERT_TRUE(a.set_dword(Hive::CurrentUser, u"K", u"v", 2));  // same size: to b the file looks unchanged
  // If b wrote from what it remembers, v would fall back to 1. The checks below expect 2 beside
  // the new w.
  ASSERT_TRUE(b.set_dword(Hive::CurrentUser, u"K", u"w", 3));
  EXPECT_EQ(a.get_dword(Hive::CurrentUser, u"K", u"v"), 2u);
  EXPECT_EQ(a.get_dword(Hive::CurrentUser, u"K", u"w"), 3u);
  // This object has no filter and has read nothing before, so it shows what is really on disk.
  Registry fresh(dir_);
  EXPECT_EQ(fresh.get_dword(Hive::CurrentUser, u"K", u"v"), 2u);
}

// The file system the fault was seen on: ext4 with 128-byte inodes (whole-second times), where renames
// hand back inode numbers in turn. Made on a loop device; needs root, skipped where it cannot be made.
class CoarseFileSystem {
 public:
  // Each step runs only if the one before it worked, and ok_ becomes true only once the image is
  // mounted. Without root nothing is created and the test skips.
  explicit CoarseFileSystem(const fs::path& dir) : image_(dir / "coarse.img"), mount_(dir / "coarse") {
    if (geteuid() != 0) return;
    fs::create_directories(mount_);
    std::error_code ec;
    { std::ofstream(image_, std::ios::binary); }
    // 8u << 20 is 8 MiB. The stream above only creates the empty file; this gives it the size that
    // mkfs takes for the file system.
    fs::resize_file(image_, 8u << 20, ec);
    const std::string quiet = " >/dev/null 2>&1";
    // -F lets mkfs work on a plain file instead of a block device, and -I 128 sets the inode size,
    // which leaves no room for fractions of a second in the times.
    ok_ = !ec && std::system(("mkfs.ext4 -q -F -I 128 '" + image_.string() + "'" + quiet).c_str()) == 0 &&
          std::system(("mount -o loop '" + image_.string() + "' '" + mount_.string() + "'" + quiet).c_str()) == 0;
  }
  // Unmounts only what the constructor mounted. A mount left behind would still be in place when
  // the fixture deletes the folder tree around it.
  ~CoarseFileSystem() {
    if (ok_) std::system(("umount '" + mount_.string() + "' >/dev/null 2>&1").c_str());
  }
  // A copy would unmount the same folder a second time.
  CoarseFileSystem(const CoarseFileSystem&) = delete;
  CoarseFileSystem& operator=(const CoarseFileSystem&) = delete;
  bool ok() const { return ok_; }
  const fs::path& path() const { return mount_; }

 private:
  fs::path image_, mount_;
  bool ok_ = false;
};

TEST_F(StoreTest, WritersLoseNoUpdateOnACoarseFileSystem) {
  // Declared before the registries so that it is destroyed after them: they close their files,
  // then the image is unmounted, and only then does TearDown remove the folder.
  CoarseFileSystem coarse(root_);
  if (!coarse.ok()) GTEST_SKIP() << "no loop-mounted ext4 here";
  const fs::path dir = coarse.path() / "config";
  Registry a(dir), b(dir);
  ASSERT_TRUE(a.set_dword(Hive::CurrentUser, u"K", u"v", 1));
  EXPECT_EQ(b.get_dword(Hive::CurrentUser, u"K", u"v"), 1u);
  // Two replacements within the second: the file is back on its first inode, with the same size.
  ASSERT_TRUE(a.set_dword(Hive::CurrentUser, u"K", u"v", 2));
  ASSERT_TRUE(a.set_dword(Hive::CurrentUser, u"K", u"v", 3));
  // Here b last saw v as 1. Trusting the unchanged look of the file would write that old value
  // back over the 3.
  ASSERT_TRUE(b.set_dword(Hive::CurrentUser, u"K", u"w", 4));
  Registry fresh(dir);
  EXPECT_EQ(fresh.get_dword(Hive::CurrentUser, u"K", u"v"), 3u);
  EXPECT_EQ(fresh.get_dword(Hive::CurrentUser, u"K", u"w"), 4u);
}

// Temporary files of writes killed part-way are removed when a store opens: those older than a
// minute, and only while no writer holds the hive's lock.
TEST_F(StoreTest, StaleTemporariesAreRemovedWhenAStoreOpens) {
  fs::create_directories(dir_);
  // The text breaks off in the middle of a name, as a killed write may leave it. Five minutes puts
  // an old file well past the limit of one minute.
  const auto make_file = [&](const std::string& name, bool old) {
    write_file(dir_ / name, "{\"kestr");
    if (old) fs::last_write_time(dir_ / name, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  };
  make_file(".user.json.tmp-AAAAAA", true);
  make_file(".machine.json.tmp-BBBBBB", true);
  make_file(".user.json.tmp-CCCCCC", false);  // a write may be under way
  // Old enough to go, but its name does not belong to a hive, so it stays.
  make_file("notes.tmp", true);
  // The hive file is just as old and holds the same broken text. Opening a store neither removes
  // nor parses it, so it keeps its name to the end of the test.
  make_file("user.json", true);
  {
    // A writer of the user hive in another process holds its lock: its temporaries stay.
    const int fd = ::open((dir_ / "user.json.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file description, so this lock shuts out the store's own
    // descriptor in the same process just as a lock from another process would.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    Registry held(dir_);
    EXPECT_TRUE(fs::exists(dir_ / ".user.json.tmp-AAAAAA"));
    // Each hive is cleaned under its own lock; that of the machine hive is free, so its leftover
    // goes.
    EXPECT_FALSE(fs::exists(dir_ / ".machine.json.tmp-BBBBBB"));
    ::close(fd);
  }
  Registry r(dir_);
  // No test step writes to the machine hive, so its lock file comes from the cleaning alone.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{".user.json.tmp-CCCCCC", "machine.json.lock", "notes.tmp",
                                                      "user.json", "user.json.lock"}));
}

TEST_F(StoreTest, ConcurrentProcessesAndThreadsLoseNoWrite) {
  constexpr int kChildren = 4, kThreads = 3, kValues = 40;
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    // The children are forked before any thread starts. fork copies only the calling thread, so a
    // mutex held by another thread at that moment would stay locked in the child for good.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Made after the fork, so each child opens its own files and shares no lock with the parent.
      Registry reg(dir_);
      int failed = 0;
      for (int i = 0; i < kValues; ++i) {
        const std::u16string name = kbase::u16("p" + std::to_string(c) + "_" + std::to_string(i));
        // The names differ by writer and the numbers show where they came from: child 2 stores
        // 2005 under p2_5.
        if (!reg.set_dword(Hive::CurrentUser, u"Software\\Shared", name, DWORD(c * 1000 + i))) ++failed;
      }
      // _exit skips destructors, so the child's Registry gets no chance to write the hive whole.
      // What it stored must already be on disk when each set returns.
      _exit(failed ? 1 : 0);
    }
    pids.push_back(pid);
  }
  // Threads of this process write through one object at the same time.
  Registry mine(dir_);
  std::vector<std::thread> threads;
  // Several threads count into this; the check itself waits until they have been joined.
  std::atomic<int> failed{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kValues; ++i) {
        const std::u16string name = kbase::u16("t" + std::to_string(t) + "_" + std::to_string(i));
        if (!mine.set_dword(Hive::CurrentUser, u"Software\\Shared", name, DWORD(t * 1000 + i))) ++failed;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failed, 0);
  Registry check(dir_);
  // Seven writers with 40 values each make 280 names. A lost update would lower the count, and the
  // loop below also compares the values the children wrote.
  EXPECT_EQ(check.value_names(Hive::CurrentUser, u"Software\\Shared").size(), size_t((kChildren + kThreads) * kValues));
  for (int c = 0; c < kChildren; ++c) {
    for (int i = 0; i < kValues; ++i) {
      const std::u16string name = kbase::u16("p" + std::to_string(c) + "_" + std::to_string(i));
      EXPECT_EQ(check.get_dword(Hive::CurrentUser, u"Software\\Shared", name), DWORD(c * 1000 + i));
    }
  }
  // No temporary file is left behind.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"user.json", "user.json.journal", "user.json.lock"}));
}

TEST_F(StoreTest, FailedWriteKeepsTheOldFileAndMemory) {
  {
    Registry reg(dir_);
    ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, u"Software\\K", u"old", 1));
  }
  // Both files are read only after the writer has gone, because its end may rewrite the hive.
  const std::string before = read_file(dir_ / "user.json");
  const std::string journal_before = read_file(dir_ / "user.json.journal");
  // The size limit is set in a child because it holds for a whole process, and a lowered hard
  // limit cannot be raised again without privilege.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A file size limit makes the write fail with EFBIG instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
    Registry reg(dir_);
    // Reads before the limit is set, so the object holds loaded data that the failed write has to
    // leave alone. The separate exit codes 10 to 15 tell the parent which check failed.
    if (reg.get_dword(Hive::CurrentUser, u"Software\\K", u"old") != 1u) _exit(10);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    // 8192 bytes of content cannot fit below a limit of 4096, whichever file the write goes to.
    std::vector<BYTE> big(8192, 0xAB);
    auto r = reg.set_binary(Hive::CurrentUser, u"Software\\K", u"big", big.data(), big.size());
    if (r.ok) _exit(11);
    if (r.error != EFBIG) _exit(12);
    if (r.message.empty()) _exit(13);
    // Memory is unchanged: the failed value is not there, the old one is.
    if (reg.get(Hive::CurrentUser, u"Software\\K", u"big")) _exit(14);
    if (reg.get_dword(Hive::CurrentUser, u"Software\\K", u"old") != 1u) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The write may have got part of the way before it failed, so the hive and the journal are
  // compared byte for byte.
  EXPECT_EQ(read_file(dir_ / "user.json"), before);
  EXPECT_EQ(read_file(dir_ / "user.json.journal"), journal_before);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"user.json", "user.json.journal", "user.json.lock"}));
  EXPECT_EQ(Registry(dir_).get_dword(Hive::CurrentUser, u"Software\\K", u"old"), 1u);
}

TEST_F(StoreTest, UnparsableFileIsMovedAsideNotOverwritten) {
  // Three levels of damage: text that breaks off, valid JSON that is not an object, and a proper
  // header above a value of an unknown type.
  const std::vector<std::string> bad = {"{ \"kestrane-settings\": 1, \"root\": { \"values\": ", "[1, 2, 3]",
                                        "{\"kestrane-settings\":1,\"root\":{\"values\":{\"x\":{\"type\":\"float\"}}}}"};
  for (const auto& text : bad) {
    kbase::remove_tree_no_follow(dir_);
    fs::create_directories(dir_);
    write_file(dir_ / "user.json", text);
    Registry reg(dir_);
    // The object already exists when the capture starts, so the message has to come from the first
    // read and not from opening the store.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reg.key_exists(Hive::CurrentUser, u"Software"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("user.json"), std::string::npos) << log;
    auto names = names_in(dir_);
    ASSERT_EQ(names.size(), 2u) << text;  // the moved file and the lock
    EXPECT_EQ(names[0].rfind("user.json.corrupt-", 0), 0u) << names[0];
    EXPECT_EQ(read_file(dir_ / names[0]), text);
    ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, u"Software", u"v", 1));
    // The new hive must not replace the moved file, which is the only place the old text still
    // exists.
    EXPECT_EQ(read_file(dir_ / names[0]), text);
    EXPECT_EQ(Registry(dir_).get_dword(Hive::CurrentUser, u"Software", u"v"), 1u);
  }
}

// What stands in the hive file's place and would crash or block a start: each is moved aside like
// a damaged file, the user is told, and the program starts with an empty hive it can write.
TEST_F(StoreTest, HiveThatCannotBeReadSafelyIsMovedAside) {
  // make puts the obstacle at the path it is given; what names the case in failure messages.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  // A plain open of a FIFO for reading waits until someone writes to it, and /dev/zero has no end,
  // so a reader that trusted either would never finish.
  const std::vector<Case> cases = {
      {"nested 20000 deep",
       [](const fs::path& p) {
         std::string deep = "{\"kestrane-settings\":1,\"root\":";
         // Each round opens two objects, so 20000 rounds nest about 40000 deep and the second loop
         // closes two at a time. A reader that calls itself for each level could run out of stack.
         for (int i = 0; i < 20000; ++i) deep += "{\"keys\":{\"k\":";
         deep += "{}";
         for (int i = 0; i < 20000; ++i) deep += "}}";
         write_file(p, deep + "}");
       }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"larger than the bound",
       [](const fs::path& p) {
         write_file(p, "{\"kestrane-settings\":1}");
         fs::resize_file(p, 64u << 20);  // sparse: costs no disk
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kbase::remove_tree_no_follow(dir_);
    fs::create_directories(dir_);
    c.make(dir_ / "user.json");
    Registry reg(dir_);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reg.key_exists(Hive::CurrentUser, u"Software"));
    testing::internal::GetCapturedStderr();
    // Taking the notices also clears them: the user is told once, and the second call below gives
    // nothing.
    const auto notices = reg.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("user.json.corrupt-"), std::string::npos) << notices[0];
    EXPECT_TRUE(reg.take_notices().empty());
    const auto names = names_in(dir_);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind("user.json.corrupt-", 0), 0u) << names[0];
    ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, u"Software", u"v", 1));
    EXPECT_EQ(Registry(dir_).get_dword(Hive::CurrentUser, u"Software", u"v"), 1u);
  }
  // Keys nested deeper than a file may hold are refused, not written.
  std::u16string deep = u"Software";
  // The path becomes 101 keys deep. Had it been written, the next start could not read the hive
  // and would move it aside with everything in it.
  for (int i = 0; i < 100; ++i) deep += u"\\k";
  EXPECT_EQ(Registry(dir_).set_dword(Hive::CurrentUser, deep, u"v", 1).error, EINVAL);
}

// A write adds its change to the journal and leaves a large hive file as it is; the hive is written
// whole once the journal outgrows it, and when its writer goes.
TEST_F(StoreTest, WriteToALargeHiveAddsOnlyItsChange) {
  {
    Registry seed(dir_);
    std::vector<BYTE> blob(200000, 0x5A);
    ASSERT_TRUE(seed.set_binary(Hive::CurrentUser, u"Software\\Big", u"blob", blob.data(), blob.size()));
  }
  const fs::path hive = dir_ / "user.json", journal = dir_ / "user.json.journal";
  const std::string big = read_file(hive);
  // The 200000 bytes take more than 400000 characters as text, so rewriting the hive for each of
  // the 100 small changes below would cost over 40 MB.
  ASSERT_GT(big.size(), 400000u);
  struct stat before {};
  ASSERT_EQ(stat(hive.c_str(), &before), 0);
  {
    Registry reg(dir_), other(dir_);
    // Makes this object load the hive before the changes, so that it has to pick them up
    // afterwards from the journal.
    EXPECT_TRUE(other.get_binary(Hive::CurrentUser, u"Software\\Big", u"blob"));
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, u"Software\\Small", kbase::u16("v" + std::to_string(i)), DWORD(i)));
    struct stat after {};
    ASSERT_EQ(stat(hive.c_str(), &after), 0);
    // A replacement by rename would normally bring a new inode, so the same inode and the same
    // text show that the hive was not written again.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(hive), big);
    EXPECT_LT(fs::file_size(journal), 20000u);
    // Another object, and another process, see every change.
    EXPECT_EQ(other.get_dword(Hive::CurrentUser, u"Software\\Small", u"v99"), 99u);
    ASSERT_TRUE(other.delete_value(Hive::CurrentUser, u"Software\\Small", u"v0"));
    EXPECT_FALSE(reg.get(Hive::CurrentUser, u"Software\\Small", u"v0"));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Starts with nothing in memory, so both answers come from applying the journal, including
      // the deletion, on top of the hive file.
      Registry child(dir_);
      _exit(child.get_dword(Hive::CurrentUser, u"Software\\Small", u"v50") == 50u &&
                    !child.get(Hive::CurrentUser, u"Software\\Small", u"v0")
                ? 0
                : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Values that outgrow the hive fold the journal into it.
    std::vector<BYTE> blob(150000, 0x11);
    // At two or more characters a byte each write adds over 300000 to the journal, so the repeated
    // writes outgrow the hive. Every blob is one byte shorter than the one before, and the final
    // length, 149997, proves that the last write won.
    for (int i = 0; i < 4; ++i)
      ASSERT_TRUE(reg.set_binary(Hive::CurrentUser, u"Software\\Big", u"blob", blob.data(), blob.size() - i));
    EXPECT_NE(read_file(hive), big);
    EXPECT_LT(fs::file_size(journal), fs::file_size(hive));
    EXPECT_EQ(other.get_binary(Hive::CurrentUser, u"Software\\Big", u"blob")->size(), blob.size() - 3);

    // Written after the journal was folded, so it can be in the hive file below only if the hive
    // was written whole when its writer went.
    ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, u"Software\\Small", u"last", 7));
  }
  // When its writers have gone, the hive file alone holds everything (for readers of the file alone).
  fs::remove(journal);
  EXPECT_EQ(Registry(dir_).get_dword(Hive::CurrentUser, u"Software\\Small", u"last"), 7u);
}

// A journal line a killed writer left unfinished is not applied and goes with the next write; a
// journal of another generation (a write stopped between hive and journal) is already in the hive.
TEST_F(StoreTest, JournalAppliesOnlyWholeLinesOfItsOwnHive) {
  const fs::path journal = dir_ / "user.json.journal";
  {
    Registry reg(dir_);
    ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, u"K", u"a", 1));
    ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, u"K", u"b", 2));
    const std::string whole = read_file(journal);
    // The line stops inside a word and has no line end, as if its writer had been killed. The
    // first object stays open, so the journal is not folded away in the meantime.
    std::ofstream(journal, std::ios::app) << R"({"op":"set","key":"K","name":"c","value":{"type":"dw)";
    Registry reader(dir_);
    EXPECT_EQ(reader.get_dword(Hive::CurrentUser, u"K", u"b"), 2u);
    EXPECT_FALSE(reader.get(Hive::CurrentUser, u"K", u"c"));
    ASSERT_TRUE(reader.set_dword(Hive::CurrentUser, u"K", u"d", 4));
    EXPECT_EQ(read_file(journal).rfind(whole, 0), 0u);
    // The broken line must be cut off, not written after: the new entry would otherwise join it
    // and the two would make one unreadable line.
    EXPECT_EQ(read_file(journal).find("\"c\""), std::string::npos);
    EXPECT_EQ(Registry(dir_).get_dword(Hive::CurrentUser, u"K", u"d"), 4u);
    // Another generation's journal.
    std::string text = read_file(journal);
    // The searched text is 14 characters long, so g is the first character of the generation
    // itself.
    const size_t g = text.find("\"generation\":\"") + 14;
    // Picks a digit that differs from the present one, so the journal no longer matches its hive
    // whatever the generation was.
    text[g] = text[g] == '0' ? '1' : '0';
    // The added line is complete and would delete a if this journal were applied.
    write_file(journal, text + R"({"op":"delete_value","key":"K","name":"a"})" + "\n");
    EXPECT_EQ(Registry(dir_).get_dword(Hive::CurrentUser, u"K", u"a"), 1u);
    // d had been written to the journal only, so its absence shows that the whole journal was
    // passed over, while a is still there from the hive file.
    EXPECT_FALSE(Registry(dir_).get(Hive::CurrentUser, u"K", u"d"));
  }
}

TEST_F(StoreTest, UnreadableFileIsNeverReplaced) {
  {
    Registry reg(dir_);
    ASSERT_TRUE(reg.set_dword(Hive::CurrentUser, u"K", u"v", 1));
  }
  const std::string before = read_file(dir_ / "user.json");
  // A writer that may replace the file in its folder but cannot read the file itself: as root the
  // child becomes another user, else the file loses its read permission.
  const bool root = geteuid() == 0;
  // Root reads files whatever their permission bits, so the child has to become another user.
  // Handing over the folder and the lock lets it get as far as the hive file, which keeps its
  // owner.
  if (root) {
    ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((dir_ / "user.json.lock").c_str(), 65534, 65534), 0);
  } else {
    ASSERT_EQ(chmod((dir_ / "user.json").c_str(), 0200), 0);
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the user has been given up, the process may no longer change its
    // group.
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(20);
    Registry other(dir_);
    auto r = other.set_dword(Hive::CurrentUser, u"K", u"w", 2);
    // Only a refusal with EACCES counts as success. 20 means that the user could not be changed,
    // 21 that the write went through, 22 that it failed for another reason.
    _exit(r.ok ? 21 : r.error == EACCES ? 0 : 22);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Without its read permission the file would read as empty here and the comparison would fail.
  if (!root) chmod((dir_ / "user.json").c_str(), 0600);
  EXPECT_EQ(read_file(dir_ / "user.json"), before);
}

TEST_F(StoreTest, ApplicationProfileUnderItsRoot) {
  Registry reg(dir_);
  SettingsStore store;
  // The store works on this test's registry, which is declared first and therefore outlives it.
  store.set_registry(&reg);
  EXPECT_FALSE(store.has_root());
  // Until a root is set there is no key to work under: reads give the default and writes are
  // refused.
  EXPECT_EQ(store.GetProfileInt(u"Settings", u"SplashWnd", 1), 1);
  EXPECT_FALSE(store.WriteProfileInt(u"Settings", u"SplashWnd", 0));
  store.set_root(u"Varnolt\\Kestrane", u"Kestrane");
  // The profile key is Software, the root and the profile name joined together; the key of the
  // application leaves the profile name out.
  EXPECT_EQ(store.profile_key(), u"Software\\Varnolt\\Kestrane\\Kestrane");
  EXPECT_EQ(store.app_key(), u"Software\\Varnolt\\Kestrane");

  ASSERT_TRUE(store.WriteProfileInt(u"Settings", u"AeMaxGain", -3));
  // A negative number is kept as an unsigned 32-bit value: -3 becomes 4294967293, which is
  // 0xFFFFFFFD, and turns back into -3 when it is read.
  EXPECT_EQ(reg.get_dword(Hive::CurrentUser, u"Software\\Varnolt\\Kestrane\\Kestrane\\Settings", u"AeMaxGain"),
            0xFFFFFFFDu);
  EXPECT_EQ(store.GetProfileInt(u"settings", u"aemaxgain", 0), -3);
  ASSERT_TRUE(store.WriteProfileString(u"Settings", u"LanguageName", u"auto"));
  EXPECT_EQ(store.GetProfileString(u"Settings", u"LanguageName", u"x"), u"auto");
  const BYTE blob[] = {1, 2, 3};
  ASSERT_TRUE(store.WriteProfileBinary(u"Metadata", u"save", blob, sizeof blob));
  // Starts with other content to show that a read replaces the vector instead of adding to it.
  std::vector<BYTE> out{9};
  EXPECT_TRUE(store.GetProfileBinary(u"Metadata", u"save", out));
  EXPECT_EQ(out, (std::vector<BYTE>{1, 2, 3}));

  // Other types and missing entries give the defaults.
  EXPECT_EQ(store.GetProfileInt(u"Settings", u"LanguageName", 42), 42);
  EXPECT_EQ(store.GetProfileString(u"Settings", u"AeMaxGain", u"def"), u"def");
  // A failed read also empties the vector, so the three bytes from the read above do not linger.
  EXPECT_FALSE(store.GetProfileBinary(u"Settings", u"AeMaxGain", out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(store.GetProfileInt(u"NoSection", u"x", 5), 5);
  ASSERT_TRUE(
      reg.set_string(Hive::CurrentUser, store.profile_key() + u"\\Settings", u"exp", u"%x%", ValueType::ExpandSz));
  // Text of the expandable type does not count as a string here, so the default comes back rather
  // than the raw or the expanded text.
  EXPECT_EQ(store.GetProfileString(u"Settings", u"exp", u"def"), u"def");

  ASSERT_TRUE(store.DeleteProfileValue(u"Settings", u"LanguageName"));
  EXPECT_EQ(store.GetProfileString(u"Settings", u"LanguageName", u"gone"), u"gone");
  ASSERT_TRUE(store.DeleteProfileSection(u"Metadata"));
  // A section is a key, and deleting it removes the key itself and not just its values.
  EXPECT_FALSE(reg.key_exists(Hive::CurrentUser, store.profile_key() + u"\\Metadata"));
}

TEST_F(StoreTest, ProcessRegistryFollowsTheConfigFolder) {
  const char* old = std::getenv("KESTRANE_CONFIG_DIR");
  // The text is copied because changing the variable may invalidate the pointer; after that, old
  // only tells whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("KESTRANE_CONFIG_DIR", dir_.c_str(), 1);
  // An instance made earlier would still use the former folder, so it is dropped once the variable
  // points to the new one.
  Registry::reset_instance();
  Registry& r = Registry::instance();
  EXPECT_EQ(r.folder(), dir_);
  EXPECT_EQ(r.hive_file(Hive::CurrentUser), dir_ / "user.json");
  ASSERT_TRUE(r.set_dword(Hive::CurrentUser, u"K", u"v", 1));
  EXPECT_TRUE(fs::exists(dir_ / "user.json"));
  if (old) {
    setenv("KESTRANE_CONFIG_DIR", saved.c_str(), 1);
  } else {
    unsetenv("KESTRANE_CONFIG_DIR");
  }
  // Done after the variable is restored, so the next call of instance() takes the usual folder
  // again.
  Registry::reset_instance();
  EXPECT_EQ(r.get_dword(Hive::CurrentUser, u"K", u"v"), 1u);  // an old reference stays usable
}

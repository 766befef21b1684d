// The single-instance rule between starts of one user, and what it does when another user's
// program sits where the rule looks: the other user's folder or socket is never handed a path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/ui/single_instance.h"

namespace {

namespace fs = std::filesystem;

constexpr char kName[] = "{1330F37E-709F-44BF-850A-EF43FBFD1662}";
constexpr int kNobody = 65534;

void pump(const std::function<bool()>& until, int rounds = 200) {
  for (int i = 0; i < rounds && !until(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh base folder; XDG_RUNTIME_DIR and TMPDIR point at it (one of them per case).
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/ksit-XXXXXX";  // short: a socket path has 108 bytes
    ASSERT_NE(mkdtemp(dir), nullptr);
    base_ = dir;
    ::chmod(dir, 01777);  // a shared temporary folder, as /tmp is
    if (const char* x = getenv("XDG_RUNTIME_DIR")) saved_xdg_ = x;
    if (const char* t = getenv("TMPDIR")) saved_tmp_ = t;
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", base_.c_str(), 1);
  }
  void TearDown() override {
    stop_helper();
    if (saved_xdg_.empty()) unsetenv("XDG_RUNTIME_DIR");
    else setenv("XDG_RUNTIME_DIR", saved_xdg_.c_str(), 1);
    if (saved_tmp_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", saved_tmp_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // The listener script as user nobody; false when this process may not change its user id.
  bool start_foreign(const std::vector<std::string>& args) {
    if (::getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) return false;
    const std::string script = read_all(std::string(K_SOURCE_DIR) + "/tests/support/foreign_listener.py");
    int out[2];
    if (pipe(out) != 0) return false;
    helper_ = fork();
    if (helper_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::vector<std::string> all = {"setpriv",
                                      "--reuid=" + std::to_string(kNobody),
                                      "--regid=" + std::to_string(kNobody),
                                      "--clear-groups",
                                      "/usr/bin/python3",
                                      "-c",
                                      script,
                                      (base_ / "received").string(),
                                      "20"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv("/usr/bin/setpriv", argv.data());
      _exit(127);
    }
    close(out[1]);
    helper_out_ = out[0];  // open until the helper ends
    std::string line;
    char c = 0;
    while (read(helper_out_, &c, 1) == 1 && c != '\n') line += c;
    return line == "ready";
  }
  void stop_helper() {
    if (helper_ > 0) {
      kill(helper_, SIGTERM);
      waitpid(helper_, nullptr, 0);
      helper_ = -1;
    }
    if (helper_out_ >= 0) close(helper_out_);
    helper_out_ = -1;
  }
  std::string received() {
    stop_helper();
    return read_all(base_ / "received");
  }

  fs::path base_;
  std::string saved_xdg_, saved_tmp_;
  pid_t helper_ = -1;
  int helper_out_ = -1;
};

TEST_F(SingleInstanceTest, TheFolderIsPrivateAndASecondStartHandsOverAndSaysSo) {
  ui::SingleInstance first(kName);
  QStringList handed;
  int raised = 0;
  first.set_files_handler([&](const QStringList& f) { handed = f; });
  first.set_raise_handler([&] { ++raised; });
  ASSERT_TRUE(first.acquire());
  EXPECT_TRUE(first.first());
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(first.folder()).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_TRUE(first.folder().startsWith(QString::fromStdString(base_.string())));

  ui::SingleInstance second(kName);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(second.acquire({"/data/a.png", "/data/b.kvq"}));
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(second.first());
  pump([&] { return !handed.isEmpty(); });
  EXPECT_EQ(handed, (QStringList{"/data/a.png", "/data/b.kvq"}));
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(said, "Already running (process " + std::to_string(getpid()) + "): 2 files handed to it.\n");
}

// The hand-over carries any name a file can have: a newline in it, bytes that are no UTF-8.
TEST_F(SingleInstanceTest, TheHandOverCarriesAnyName) {
  ui::SingleInstance first(kName);
  QStringList handed;
  first.set_files_handler([&](const QStringList& f) { handed = f; });
  ASSERT_TRUE(first.acquire());
  const QStringList names{
      QStringLiteral("/data/two\nlines.png"), QString::fromStdU16String(kbase::path_to_u16("/data/caf\xE9.png")),
      QString::fromStdU16String(kbase::path_to_u16("/data/\xED\xA0\x80.tif")), QStringLiteral("/data/plain.png")};
  ui::SingleInstance second(kName);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(second.acquire(names));
  testing::internal::GetCapturedStdout();
  pump([&] { return !handed.isEmpty(); });
  ASSERT_EQ(handed, names);
  EXPECT_EQ(kbase::path_from_u16(handed[1].toStdU16String()).native(), "/data/caf\xE9.png");
}

// A folder of the right name that is not the user's own is not used: the start opens its window.
TEST_F(SingleInstanceTest, AFolderThatIsALinkOrOpenToOthersIsNotUsed) {
  const fs::path own = base_ / ("kestrane-" + std::to_string(::getuid()));
  const fs::path target = base_ / "elsewhere";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0700);
  fs::create_directory_symlink(target, own);
  {
    ui::SingleInstance s(kName);
    EXPECT_TRUE(s.acquire({"/data/a.png"}));
    EXPECT_FALSE(s.first());
  }
  EXPECT_TRUE(fs::is_empty(target));  // nothing made through the link
  fs::remove(own);
  fs::create_directory(own);
  ::chmod(own.c_str(), 0755);
  ui::SingleInstance s(kName);
  EXPECT_TRUE(s.acquire());
  EXPECT_FALSE(s.first());
}

// Another user made the folder (and holds the lock where the shared temporary folder would have had
// it): no path reaches that user, and this start opens its own window.
TEST_F(SingleInstanceTest, AnotherUsersLockAndSocketGetNothing) {
  const std::string folder = (base_ / ("kestrane-" + std::to_string(::getuid()))).string();
  const std::string lock = std::string(kName) + ".lock", socket = std::string(kName) + ".socket";
  if (!start_foreign({"--folder", folder, "--lock", (base_ / lock).string(), "--socket", (base_ / socket).string(),
                      "--lock", folder + "/" + lock, "--socket", folder + "/" + socket}))
    GTEST_SKIP() << "needs root and setpriv to run a helper as another user";
  ui::SingleInstance s(kName);
  EXPECT_TRUE(s.acquire({"/secret/plan.png"}));
  EXPECT_EQ(received().find("/secret"), std::string::npos);
}

// The folder is the user's own but the socket in it answers as another user (put there by
// someone with the rights to): the starting side checks its peer before it sends a path.
TEST_F(SingleInstanceTest, ASocketServedByAnotherUserGetsNothing) {
  auto probe = std::make_unique<ui::SingleInstance>(kName);
  const std::string shared = (base_ / "foreign.socket").string();
  if (!start_foreign({"--socket", shared})) GTEST_SKIP() << "needs root and setpriv to run a helper as another user";
  // Hold the lock as a running instance would, then put the other user's socket in its place.
  ASSERT_TRUE(probe->acquire());
  ASSERT_TRUE(probe->first());
  const QByteArray lock = QFile::encodeName(probe->lock_path());
  const int held = ::open(lock.constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string socket = probe->socket_path().toStdString();
  probe.reset();  // lets go; the lock is then held by `held`
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  std::error_code ec;
  fs::remove(socket, ec);
  fs::rename(shared, socket);
  ui::SingleInstance s(kName);
  EXPECT_TRUE(s.acquire({"/secret/plan.png"}));
  EXPECT_EQ(received().find("/secret"), std::string::npos);
  ::close(held);
}

// A message over the limit is cut off while it is read, not kept growing in the first instance.
TEST_F(SingleInstanceTest, ARequestOverTheLimitIsCutOffWhileRead) {
  setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
  ui::SingleInstance first(kName);
  bool handed = false;
  first.set_files_handler([&](const QStringList&) { handed = true; });
  ASSERT_TRUE(first.acquire());
  QLocalSocket big;
  big.connectToServer(first.socket_path());
  ASSERT_TRUE(big.waitForConnected(1000));
  const QByteArray chunk(64 * 1024, 'x');
  big.write("raise\n");
  for (int i = 0; i < 64; ++i) big.write(chunk);  // 4 MiB, no end
  pump([&] { return big.state() != QLocalSocket::ConnectedState; }, 500);
  EXPECT_NE(big.state(), QLocalSocket::ConnectedState);
  EXPECT_FALSE(handed);
}

}  // namespace

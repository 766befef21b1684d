// The program closed while it opens the files of its command line: an open whose decode outlasts the
// quiet moment runs its progress dialog's loop, where the close and the other files' opens arrive.
// The view being opened is not destroyed under it, the other opens wait their turn, and the program
// ends normally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image/dib.h"
#include "outside/fennick/fennick.h"
#include "platform/base/paths.h"

namespace fs = std::filesystem;

namespace {

// A picture of noise, which PNG cannot squeeze: its decode takes a good part of a second.
bool write_noise_png(const fs::path& path, int w, int h) {
  kimage::Dib dib = kimage::Dib::create(w, h, 24);
  if (!dib) return false;
  std::mt19937 rng(7);
  auto v = kimage::dib_view(&dib);
  for (int y = 0; y < h; ++y)
    for (std::size_t x = 0; x < v->stride; ++x) v->row(y)[x] = static_cast<std::uint8_t>(rng());
  FennickInfo info{};
  info.format = kFennickPng;
  return fennick::save_file(path, dib, info);
}

// A folder of the program's own: settings, home, runtime folder and the pictures; empty on failure.
fs::path program_root(const char* prefix) {
  auto t = kbase::create_temp_file(prefix, "", {}, nullptr);
  if (!t) return {};
  fs::remove(*t);
  for (const char* d : {"config", "home", "run", "pics", "data"}) fs::create_directories(*t / d);
  fs::permissions(*t / "run", fs::perms::owner_all);
  return *t;
}

// Runs the program on the offscreen platform with its own settings (its boxes' texts go to
// root/stderr.txt); the exit status.
int run_program(const fs::path& root, const std::vector<std::string>& args) {
  const std::string program = std::string(K_BINARY_DIR) + "/bin/kestrane";
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("KESTRANE_CONFIG_DIR", (root / "config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    const int err = ::open((root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

}  // namespace

TEST(ProgramClosedDuringItsOpens, EndsNormallyWithEveryViewWhole) {
  const fs::path root = program_root("open-close-"), pics = root / "pics";
  ASSERT_FALSE(root.empty());
  ASSERT_TRUE(write_noise_png(pics / "slow.png", 3000, 2500));
  // Quick ones behind the slow one, and files refused by their box (empty, not an image).
  std::vector<std::string> args{"--close-after-start", (pics / "slow.png").string()};
  for (int i = 0; i < 12; ++i) {
    const fs::path p = pics / ("copy" + std::to_string(i) + ".png");
    fs::copy_file(pics / "slow.png", p);
    args.push_back(p.string());
  }
  std::ofstream(pics / "empty.png").close();
  args.push_back((pics / "empty.png").string());
  const int status = run_program(root, args);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  kbase::remove_tree_no_follow(root);
}

// Names the file system holds that are no UTF-8 (Latin-1, a lone surrogate's bytes) or hold a newline
// open from the command line like any other: no box says that the file cannot be found or opened.
TEST(ProgramClosedDuringItsOpens, NamesThatAreNoUtf8Open) {
  const fs::path root = program_root("open-names-"), pics = root / "pics";
  ASSERT_FALSE(root.empty());
  ASSERT_TRUE(write_noise_png(pics / "plain.png", 40, 30));
  std::vector<std::string> args{"--close-after-start"};
  for (const char* name : {"caf\xE9.png", "\xED\xA0\x80.png", "two\nlines.png"}) {
    fs::copy_file(pics / "plain.png", pics / name);
    args.push_back((pics / name).string());
  }
  const int status = run_program(root, args);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(root / "stderr.txt");
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(said.find("cannot be"), std::string::npos) << said;
  kbase::remove_tree_no_follow(root);
}

// The magnification file written at the end cannot be replaced (a folder holds its name): the end
// says so instead of dropping the calibrations.
TEST(ProgramEnd, AFailedMagnificationWriteIsSaid) {
  const fs::path root = program_root("magn-fail-");
  ASSERT_FALSE(root.empty());
  fs::create_directories(root / "data" / "Wendmor" / "Kestrane" / "kestrane.magn");
  const int status = run_program(root, {"--close-after-start"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(root / "stderr.txt");
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(said.find("could not be written"), std::string::npos) << said;
  EXPECT_NE(said.find("kestrane.magn"), std::string::npos) << said;
  kbase::remove_tree_no_follow(root);
}

// The program itself under a file-size limit: its first settings write outgrows the limit. It must
// start and end (the write fails with EFBIG), keep the settings file as it was and leave no temporary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/paths.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(ProgramUnderAFileSizeLimit, StartsAndEndsAndKeepsItsSettingsWhole) {
  auto t = kbase::create_temp_file("size-limit-", "", {}, nullptr);
  ASSERT_TRUE(t);
  fs::remove(*t);
  const fs::path root = *t, config = root / "config", run = root / "run";
  fs::create_directories(config);
  fs::create_directories(root / "home");
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  // A settings file of the older kind (no journal yet): the first write writes it whole, 256 KiB.
  std::string hive = R"({"kestrane-settings":1,"root":{"keys":{"Pad":{"values":{"blob":{"type":"binary","data":")";
  hive += std::string(256 << 10, 'a') + "\"}}}}}}\n";
  std::ofstream(config / "user.json", std::ios::binary) << hive;

  const std::string program = std::string(K_BINARY_DIR) + "/bin/kestrane";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home" / ".local" / "share").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("KESTRANE_CONFIG_DIR", config.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    signal(SIGXFSZ, SIG_DFL);  // as a shell hands it on
    rlimit lim{64 << 10, 64 << 10};
    setrlimit(RLIMIT_FSIZE, &lim);
    const int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(program.c_str(), program.c_str(), "--close-after-start", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(read_file(config / "user.json"), hive);
  for (const auto& e : fs::directory_iterator(config))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  kbase::remove_tree_no_follow(root);
}

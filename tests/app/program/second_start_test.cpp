// The program itself started twice in one session: the second start hands over to the first and
// says so in its one sentence, without the start-up steps on its error output.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <string>

#include "platform/base/paths.h"
#include "tests/support/slowdown.h"

namespace fs = std::filesystem;

// Both processes get the same environment, so they share home, settings and runtime folders, and
// the first stays alive until the second has been judged by its exit code and two output streams.
TEST(ProgramStartedTwice, TheSecondStartSaysItHandedOverAndNothingElse) {
  auto t = kbase::create_temp_file("second-start-", "", {}, nullptr);
  ASSERT_TRUE(t);
  // The call above leaves a file; it goes so that a folder can be made under the same name.
  fs::remove(*t);
  const fs::path root = *t, run = root / "run";
  fs::create_directories(root / "config");
  fs::create_directories(root / "home");
  fs::create_directories(run);
  // Qt expects the runtime folder to be open to its owner alone and warns on the error output
  // otherwise.
  fs::permissions(run, fs::perms::owner_all);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString((root / "home").string()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "home" / ".config").string()));
  env.insert("XDG_DATA_HOME", QString::fromStdString((root / "home" / ".local" / "share").string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(run.string()));
  env.insert("KESTRANE_CONFIG_DIR", QString::fromStdString((root / "config").string()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  const QString program = QString::fromStdString(std::string(K_BINARY_DIR) + "/bin/kestrane");
  const int wait_ms = ktest::scaled_ms(60000);

  QProcess first;
  first.setProcessEnvironment(env);
  first.start(program, {});
  ASSERT_TRUE(first.waitForStarted(wait_ms));
  // Output can arrive in pieces, so it is gathered until the phrase is whole; a timeout or the
  // first process ending also stops the loop. The limit holds for each wait, not their sum.
  QByteArray shown;
  while (!shown.contains("main frame shown") && first.waitForReadyRead(wait_ms)) shown += first.readAllStandardOutput();
  ASSERT_TRUE(shown.contains("main frame shown")) << shown.toStdString();

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(program, {});
  ASSERT_TRUE(second.waitForFinished(wait_ms));
  // Trimming drops the final newline, so a count of 0 below means one line.
  const QString out = QString::fromUtf8(second.readAllStandardOutput()).trimmed();
  const QString err = QString::fromUtf8(second.readAllStandardError());
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(out.startsWith("Already running")) << out.toStdString();
  EXPECT_EQ(out.count('\n'), 0) << out.toStdString();
  EXPECT_FALSE(err.contains("start-up:")) << err.toStdString();  // the steps are for a failed start

  first.terminate();
  if (!first.waitForFinished(wait_ms)) first.kill();
  // After a kill this waits for the end, before the folder is removed.
  first.waitForFinished(wait_ms);
  kbase::remove_tree_no_follow(root);
}

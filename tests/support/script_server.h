// A local server of the tests written in Python, in a child process: it prints "ready" (with its port,
// "ready <port>", when it chose one) once it listens on 127.0.0.1, and is killed with the object.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ktest {

class ScriptServer {
 public:
  // script: a path under the source folder; args: what it is given after it.
  ScriptServer(const std::string& script, const std::vector<std::string>& args) {
    const std::string path = std::string(K_SOURCE_DIR) + "/" + script;
    std::vector<const char*> argv{"python3", path.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execv("/usr/bin/python3", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(fds[1]);
    FILE* f = fdopen(fds[0], "r");
    char line[64] = {};
    if (f && std::fgets(line, sizeof line, f) && std::string(line).rfind("ready", 0) == 0) {
      ready_ = true;
      std::sscanf(line, "ready %d", &port_);
    }
    if (f) std::fclose(f);
  }
  ~ScriptServer() { stop(); }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

}  // namespace ktest

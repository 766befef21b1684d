// The local RTSP server of tests/support/rtsp_server.py in a child process for the test's life: a
// moving test picture at rtsp://127.0.0.1:port()/live (port() 0 when it did not start).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace ktest {

class RtspServer {
 public:
  explicit RtspServer(int lifetime_seconds) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      const std::string script = std::string(K_SOURCE_DIR) + "/tests/support/rtsp_server.py";
      const std::string life = std::to_string(lifetime_seconds);
      execl("/usr/bin/python3", "python3", script.c_str(), life.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    FILE* f = fdopen(fds[0], "r");
    char line[64] = {};
    if (f && fgets(line, sizeof line, f)) std::sscanf(line, "ready %d", &port_);
    if (f) fclose(f);
  }
  RtspServer(const RtspServer&) = delete;
  RtspServer& operator=(const RtspServer&) = delete;
  ~RtspServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace ktest

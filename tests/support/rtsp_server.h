// The local RTSP server of tests/support/rtsp_server.py for the test's life: a moving test picture at
// rtsp://127.0.0.1:port()/live (port() 0 when it did not start).
#pragma once

#include <string>

#include "tests/support/script_server.h"

namespace ktest {

class RtspServer : public ScriptServer {
 public:
  explicit RtspServer(int lifetime_seconds)
      : ScriptServer("tests/support/rtsp_server.py", {std::to_string(lifetime_seconds)}) {}
};

}  // namespace ktest

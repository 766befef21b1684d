// The process-wide trigger state: one set for the whole program, changed by the camera pane's
// trigger group and read by the live window (sequence frames, status) and the other groups.
#pragma once

#include <cstdint>
#include <functional>

namespace kapp {

struct TriggerShared {
  int mode = 0;       // 0 video, 1 software trigger, 2 external trigger
  int run_state = 0;  // 0 idle, 1 single, 2 loop, 3 trigger recording, 4 sequence
  bool mix = false;   // external mode takes software runs as well
  bool sequencer_supported = false;
  std::uint32_t last_trigger_tick = 0;
  unsigned counted = 0, wanted = 0;  // frames of the running sequence, as the live window counts them
  int capture_format = 0;
  bool restart_numbering = false;  // a sequence started: its files count from the first number again
  // The trigger group of the current layout: frameArrived true for a new frame in a trigger
  // mode, false for the engine's trigger event. Set while such a group exists.
  std::function<void(bool frameArrived)> on_event;
};

inline TriggerShared& trigger_shared() {
  static TriggerShared t;
  return t;
}

}  // namespace kapp

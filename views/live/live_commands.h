// The main frame's capture commands, decided from the state of the current video frame and its
// engine connection: which are enabled, checked, and which start or stop text they show.
#pragma once

#include <cstdint>

namespace kviews {

namespace livecmd {
inline constexpr std::uint32_t kCapture = 30835;
inline constexpr std::uint32_t kAutoCapture = 30844;
inline constexpr std::uint32_t kRecord = 30823;
inline constexpr std::uint32_t kBatchRecord = 31452;
inline constexpr std::uint32_t kBroadcast = 30201;
inline constexpr std::uint32_t kStartPause = 31246;
inline constexpr std::uint32_t kPlayPause = 31597;
inline constexpr std::uint32_t kDiagnose = 31055;
}  // namespace livecmd

// What the commands read of the current video frame; `exists` false when there is none.
struct VideoCommandInput {
  bool exists = false;
  int view_kind = 0;    // 1 live video, 2 playback
  int source_kind = 0;  // 1 native, 2 network, 3 video device, 4..6 files and streams
  bool connected = false;
  bool previewing = false, source_set = false, recording = false, broadcasting = false;
  bool finishing = false;  // a stopped recording still writing its frames
  bool still_busy = false, auto_capture = false, batch = false;
  bool can_capture = false;     // the frame's CanCapture
  bool can_grab_still = false;  // the engine can grab at the chosen still resolution
  bool full_screen = false;
  bool astronomy = false;
};

struct VideoCommandState {
  bool enabled = false;
  bool checked = false;
  const char16_t* text_key = nullptr;  // a start or stop text, or none
};

VideoCommandState video_command_state(std::uint32_t id, const VideoCommandInput& in);
// CanStartRecord: broadcasting needs a previewing native camera or video device with nothing else
// running.
bool can_start_record(const VideoCommandInput& in);

}  // namespace kviews

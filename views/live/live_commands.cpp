/*
 * Decides command states from the input snapshot alone, without touching the engine or a window.
 * video_command_state begins with a disabled, unchecked, textless state and fills in the one
 * command asked for; starting a recording, batch or broadcast depends on the shared
 * live_previewing test.
 */
#include "views/live/live_commands.h"

namespace kviews {

namespace {
constexpr int kViewLive = 1;
constexpr int kSourceNative = 1, kSourceVideoDevice = 3;

bool live_previewing(const VideoCommandInput& in) {
  return in.view_kind == kViewLive && in.previewing && !in.still_busy && !in.auto_capture && in.source_set;
}
}  // namespace

bool can_start_record(const VideoCommandInput& in) {
  return in.exists && live_previewing(in) && !in.batch && !in.recording &&
         (in.source_kind == kSourceNative || in.source_kind == kSourceVideoDevice);
}

VideoCommandState video_command_state(std::uint32_t id, const VideoCommandInput& in) {
  VideoCommandState s;
  switch (id) {
    case livecmd::kCapture: s.enabled = in.exists && in.can_capture && !in.full_screen; break;
    case livecmd::kAutoCapture:
      s.checked = in.exists && in.auto_capture;
      // A running series skips the other tests, so it can still be stopped in full screen.
      s.enabled = in.exists &&
                  (in.auto_capture || (!in.batch && !in.still_busy && !in.full_screen && in.can_grab_still));
      if (in.astronomy) s.text_key = s.checked ? u"ids_stopacapture" : u"ids_startacapture";
      else s.text_key = s.checked ? u"ids_videostoptimelapse" : u"ids_videostarttimelapse";
      break;
    case livecmd::kRecord:
      // Stopping needs no preview: recording with previewing false stays enabled until finishing
      // is set.
      s.enabled = in.exists && (in.recording ? !in.finishing : live_previewing(in) && !in.broadcasting);
      s.text_key = in.exists && in.recording ? u"ids_videostoprecord" : u"ids_videostartrecord";
      break;
    case livecmd::kBatchRecord:
      s.checked = in.exists && in.batch;
      s.enabled = in.exists && (in.batch || (live_previewing(in) && !in.broadcasting && !in.recording &&
                                             in.source_kind == kSourceNative));
      break;
    case livecmd::kBroadcast:
      // can_start_record ignores broadcasting, so a running broadcast can be stopped here while
      // its other conditions hold.
      s.enabled = can_start_record(in) && in.connected;
      s.text_key = in.exists && in.broadcasting ? u"ids_stopbroadcast" : u"ids_startbroadcast";
      break;
    case livecmd::kDiagnose: s.enabled = true; break;  // the engine's, with or without a video window
    // Ids without a case, such as kPlayPause, stay disabled with a null text_key.
    default: break;
  }
  return s;
}

}  // namespace kviews

// The capture status pane's texts: auto capture's count, a recording's time, frames, file size and
// free space, and batch recording's position. Widget-free; the words come in translated.
#pragma once

#include <cstdint>
#include <string>

namespace kcap {

struct StatusWords {
  std::u16string auto_capture = u"Auto Capture", record = u"Record", batch = u"Batch Record", time = u"Time",
                 frame = u"Frame", file = u"File", free = u"Free", lost = u"not saved",
                 finishing = u"Frames to write";
};

// "%s: %u" without a limit, "%s: %u/%u" with one; captures that could not be saved follow.
std::u16string auto_capture_status(const StatusWords& w, unsigned taken, unsigned limit, unsigned lost);

struct RecordingStatus {
  std::uint32_t elapsed = 0;      // seconds since the start
  std::uint32_t time_limit = 0;   // seconds, 0 none
  std::uint32_t frame_limit = 0;  // 0 none
  std::uint32_t frames = 0;
  double file_kib = 0;
  double free_mib = 0;
  bool batch = false;
  unsigned batch_position = 0, batch_count = 0;  // the recording in progress (1-based) and the count
  int pending = -1;  // stopped and still writing: the frames left; -1 while it runs
};
std::u16string recording_status(const StatusWords& w, const RecordingStatus& s);

// The longest text a recording shows, every number at its widest: a batch recording's, or a single
// recording's with both limits.
std::u16string widest_recording_status(const StatusWords& w, bool batch);

// Between two recordings of a batch: done/count, waited/interval and the free space.
std::u16string batch_wait_status(const StatusWords& w, unsigned done, unsigned count, unsigned waited,
                                 unsigned interval, double free_mib);

}  // namespace kcap

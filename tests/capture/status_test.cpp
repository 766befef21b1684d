// The capture status pane's texts as a table.
#include <gtest/gtest.h>

#include "capture/capture_status.h"
#include "platform/base/text.h"

using namespace kcap;

TEST(CaptureStatus, AutoCaptureCounts) {
  const StatusWords w;
  // The largest signed 32-bit number stands for "no limit", so the count is shown without a total.
  EXPECT_EQ(auto_capture_status(w, 4, 2147483647u, 0), u"Auto Capture: 4");
  EXPECT_EQ(auto_capture_status(w, 4, 10, 0), u"Auto Capture: 4/10");
  // The part about unsaved frames appears when that count is not zero.
  EXPECT_EQ(auto_capture_status(w, 4, 10, 2), u"Auto Capture: 4/10; 2 not saved");
}

TEST(CaptureStatus, RecordingFormsAsTable) {
  const StatusWords w;
  // The arguments are elapsed seconds, time limit, frame limit and frames; a limit of 0 means
  // none.
  auto rec = [](std::uint32_t e, std::uint32_t t, std::uint32_t f, std::uint32_t n) {
    RecordingStatus s;
    s.elapsed = e, s.time_limit = t, s.frame_limit = f, s.frames = n;
    // Fixed sizes, shown as 2.0M and 10.0G, so the rows differ just in time and frames.
    s.file_kib = 2048, s.free_mib = 10240;
    return s;
  };
  // With a limit, the limit picks the time form for both numbers: 30 gives 05/30, 90 gives
  // 00:05/01:30 and 3600 gives 00:00:05/01:00:00. Without one, the elapsed time decides: 4000
  // seconds are 1 hour, 6 minutes and 40 seconds.
  const struct {
    RecordingStatus s;
    const char16_t* text;
  } rows[] = {
      // A 90-second limit shows minutes from the start.
      {rec(5, 90, 0, 3), u"Record: Time=00:05/01:30; Frame=3; File=2.0M; Free=10.0G"},
      {rec(5, 30, 0, 3), u"Record: Time=05/30; Frame=3;File=2.0M; Free=10.0G"},
      {rec(5, 30, 100, 3), u"Record: Time=05/30; Frame=3/100; File=2.0M; Free=10.0G"},
      {rec(4000, 0, 100, 3), u"Record: Time=01:06:40; Frame=3/100; File=2.0M; Free=10.0G"},
      {rec(5, 0, 0, 0), u"Record: Time=00:05; File=2.0M; Free=10.0G"},
      {rec(5, 0, 0, 9), u"Record: Time=00:05; Frame=9; File=2.0M; Free=10.0G"},
      {rec(5, 3600, 0, 9), u"Record: Time=00:00:05/01:00:00; Frame=9; File=2.0M; Free=10.0G"},
  };
  for (const auto& r : rows) EXPECT_EQ(recording_status(w, r.s), r.text) << kbase::u16_to_utf8(r.text);
  RecordingStatus stopped = rec(5, 0, 0, 40);
  // Frames still waiting to be written are put in front of the time.
  stopped.pending = 37;
  EXPECT_EQ(recording_status(w, stopped), u"Record: Frames to write=37; Time=00:05; Frame=40; File=2.0M; Free=10.0G");
  RecordingStatus b = rec(5, 30, 0, 0);
  b.batch = true, b.batch_position = 2, b.batch_count = 5;
  EXPECT_EQ(recording_status(w, b), u"Batch Record: 2/5; Time=05/30; Frame=0; File=2.0M; Free=10.0G");
  // The longest forms, which the status pane is sized for.
  EXPECT_EQ(widest_recording_status(w, false),
            u"Record: Time=99:59:59/99:59:59; Frame=999999/999999; File=9999.9M; Free=9999.9G");
  EXPECT_EQ(widest_recording_status(w, true),
            u"Batch Record: 9999/9999; Time=99:59:59/99:59:59; Frame=999999/999999; File=9999.9M; Free=9999.9G");
  // The wait shown stops at its limit, so 70 of 30 seconds reads 30/30.
  EXPECT_EQ(batch_wait_status(w, 1, 5, 70, 30, 2048), u"Batch Record: 1/5; Time=30/30; Free=2.0G");
  // 120 seconds need minutes, so 65 is written 01:05.
  EXPECT_EQ(batch_wait_status(w, 1, 5, 65, 120, 2048), u"Batch Record: 1/5; Time=01:05/02:00; Free=2.0G");
}

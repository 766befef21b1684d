/*
 * Builds the one-line texts that show how an automatic capture, a recording or a pause between
 * batch recordings is getting on. The functions keep no state: numbers and translated words come
 * in, a string goes out. recording_status picks one clock form for both elapsed time and limit,
 * and widest_recording_status runs that same function on very large numbers, so a change of layout
 * reaches both.
 */
#include "capture/capture_status.h"

#include <algorithm>

#include "platform/base/format.h"

namespace kcap {

namespace {
enum Clock { kSeconds, kMinutes, kHours };

// Chosen from the larger of the two times, so both sides match: 5 s of 90 gives "00:05/01:30", 5 s
// of 30 gives "05/30". Without a limit the text starts in minutes.
Clock clock_for(std::uint32_t elapsed, std::uint32_t limit) {
  if (!limit) return elapsed >= 3600 ? kHours : kMinutes;
  const std::uint32_t m = std::max(elapsed, limit);
  return m >= 3600 ? kHours : m > 59 ? kMinutes : kSeconds;
}

std::u16string clock_text(Clock c, std::uint32_t t) {
  switch (c) {
    case kHours: return kbase::format(u"%02u:%02u:%02u", t / 3600, t / 60 % 60, t % 60);
    case kMinutes: return kbase::format(u"%02u:%02u", t / 60, t % 60);
    default: return kbase::format(u"%02u", t);
  }
}
}  // namespace

std::u16string auto_capture_status(const StatusWords& w, unsigned taken, unsigned limit, unsigned lost) {
  // A limit of 2147483647 or more counts as none, and only the number taken is shown.
  std::u16string s = limit >= 2147483647u ? kbase::format(u"%s: %u", w.auto_capture, taken)
                                          : kbase::format(u"%s: %u/%u", w.auto_capture, taken, limit);
  if (lost) s += kbase::format(u"; %u %s", lost, w.lost);
  return s;
}

std::u16string recording_status(const StatusWords& w, const RecordingStatus& s) {
  const Clock c = clock_for(s.elapsed, s.time_limit);
  std::u16string out = (s.batch ? w.batch : w.record) + u": ";
  if (s.batch) out += kbase::format(u"%u/%u; ", s.batch_position, s.batch_count);
  // Stopped and still writing: what is left comes first.
  if (s.pending >= 0) out += w.finishing + kbase::format(u"=%d; ", s.pending);
  out += w.time + u"=" + clock_text(c, s.elapsed);
  if (s.time_limit) out += u"/" + clock_text(c, s.time_limit);
  // The frame count is left out only for a single recording with no limits and no frames yet.
  const bool frames_shown = s.batch || s.frame_limit || s.time_limit || s.frames;
  if (frames_shown) {
    out += u"; " + w.frame + u"=" + kbase::format(u"%u", s.frames);
    if (s.frame_limit) out += kbase::format(u"/%u", s.frame_limit);
  }
  // The one form without a blank after its semicolon: time limit in seconds, no frame limit.
  const bool tight = !s.batch && s.time_limit && !s.frame_limit && c == kSeconds;
  out += tight ? u";" : u"; ";
  out += kbase::format(u"%s=%.1fM; %s=%.1fG", w.file, s.file_kib / 1024, w.free, s.free_mib / 1024);
  return out;
}

std::u16string widest_recording_status(const StatusWords& w, bool batch) {
  RecordingStatus s;
  // 359999 seconds, shown as 99:59:59. Setting both limits brings in the optional parts too.
  s.elapsed = s.time_limit = 99 * 3600 + 59 * 60 + 59;
  s.frames = s.frame_limit = 999999;
  s.file_kib = 9999.9 * 1024;
  s.free_mib = 9999.9 * 1024;
  s.batch = batch;
  s.batch_position = s.batch_count = 9999;
  return recording_status(w, s);
}

std::u16string batch_wait_status(const StatusWords& w, unsigned done, unsigned count, unsigned waited,
                                 unsigned interval, double free_mib) {
  // A late tick cannot show more than the interval: 100 s of 90 reads "01:30/01:30".
  waited = std::min(waited, interval);
  if (interval < 60)
    return kbase::format(u"%s: %u/%u; %s=%02u/%02u; %s=%.1fG", w.batch, done, count, w.time, waited, interval, w.free,
                         free_mib / 1024);
  return kbase::format(u"%s: %u/%u; %s=%02u:%02u/%02u:%02u; %s=%.1fG", w.batch, done, count, w.time, waited / 60,
                       waited % 60, interval / 60, interval % 60, w.free, free_mib / 1024);
}

}  // namespace kcap

/*
 * Averages a video file's frames into one picture by stepping a player. The player's callback
 * aligns each frame to the first and sums it, while the calling thread waits for it, reports
 * progress and asks for the next step. Both sides share one state object under a mutex, and the
 * player must be stopped before that object goes away.
 */
#include "capture/video_stacking.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "capture/stacking.h"

namespace kcap {

namespace {
// Used when the duration is missing or not positive; the percentage is then the position itself,
// capped at 100.
constexpr int kUnknownTotal = 100;
constexpr auto kFrameWait = std::chrono::seconds(30);

struct Run {
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false, ended = false, failed = false;
  StackingAccumulator acc;
  std::vector<std::uint8_t> reference, work;

  // On the player's thread: copy, align, add.
  static void OnFrame(const void* pixels, const void* header, void* ctx) {
    auto* r = static_cast<Run*>(ctx);
    // Held for the whole callback, so although the waiter is notified early, it continues only
    // after the frame is summed.
    std::lock_guard lock(r->m);
    r->arrived = true;
    r->cv.notify_all();
    // Null pixels or a null header mark the end of the stream.
    if (!pixels || !header) {
      r->ended = true;
      return;
    }
    BITMAPINFOHEADER h;
    std::memcpy(&h, header, sizeof h);
    if (!r->acc.started()) {
      if (!r->acc.Begin(h)) {
        r->failed = true;
        return;
      }
      // The first frame is copied because later callbacks align to it.
      r->reference.assign(static_cast<const std::uint8_t*>(pixels),
                          static_cast<const std::uint8_t*>(pixels) + r->acc.frame_bytes());
      r->acc.Add(r->reference.data());
      return;
    }
    // A frame of another size is skipped, but arrived is already set, so the stepping goes on.
    if (!r->acc.Matches(h)) return;
    r->work.assign(static_cast<const std::uint8_t*>(pixels),
                   static_cast<const std::uint8_t*>(pixels) + r->acc.frame_bytes());
    if (trevo_matcher(r->work.data(), r->reference.data(), h.biWidth, std::abs(h.biHeight)) >= 0)
      r->acc.Add(r->work.data());
  }
};
}  // namespace

PellindPlayerApi bind_pellind_player(kbase::LibraryHandle lib) {
  PellindPlayerApi a;
  // Without the library the table stays as constructed, and stack_video_file relies on complete()
  // to refuse it.
  if (!lib) return a;
  a.open = kbase::get_proc_as<decltype(a.open)>(lib, "Pellind_Open");
  a.stop = kbase::get_proc_as<decltype(a.stop)>(lib, "Pellind_Stop");
  a.start_push = kbase::get_proc_as<decltype(a.start_push)>(lib, "Pellind_StartPushMode");
  a.step = kbase::get_proc_as<decltype(a.step)>(lib, "Pellind_Step");
  a.duration = kbase::get_proc_as<decltype(a.duration)>(lib, "Pellind_get_Duration");
  a.position = kbase::get_proc_as<decltype(a.position)>(lib, "Pellind_get_Pos");
  return a;
}

StackingResult stack_video_file(const PellindPlayerApi& api, const std::string& path,
                                const std::function<bool(int)>& progress, kimage::Dib* out, int* frames_added) {
  if (!api.complete()) return StackingResult::kStartFailed;
  HPellind player = api.open(("*" + path).c_str());
  if (!player) return StackingResult::kStartFailed;
  int total = kUnknownTotal;
  if (!api.duration || api.duration(player, &total) < 0 || total <= 0) total = kUnknownTotal;
  Run run;
  // The callback gets the address of a local, so every way out from here has to pass through stop.
  if (api.start_push(player, &Run::OnFrame, 0, &run) < 0 || api.step(player) < 0) {
    api.stop(player);
    return StackingResult::kStartFailed;
  }
  StackingResult result = StackingResult::kOk;
  for (;;) {
    std::unique_lock lock(run.m);
    // A player that stops answering ends the run rather than leaving it waiting.
    if (!run.cv.wait_for(lock, kFrameWait, [&] { return run.arrived; })) {
      run.ended = true;
    }
    run.arrived = false;
    if (run.failed) {
      result = StackingResult::kStartFailed;
      break;
    }
    if (run.ended) break;
    // Released before progress and step, since the callback needs the mutex to deliver the next
    // frame.
    lock.unlock();
    int pos = 0;
    // Position 30 of 120 gives 25 percent; an unknown position gives 0.
    const int percent = api.position && api.position(player, &pos) >= 0 ? std::min(100, pos * 100 / total) : 0;
    if (progress && !progress(percent)) {
      result = StackingResult::kCancelled;
      break;
    }
    // A refused step ends the loop with kOk, so the frames summed so far are still used.
    if (api.step(player) < 0) break;
  }
  api.stop(player);  // no callback after this
  if (frames_added) *frames_added = static_cast<int>(run.acc.count());
  if (result != StackingResult::kOk) return result;
  // One frame is only the reference itself, so at least two must have been added.
  if (run.acc.count() <= 1) return StackingResult::kTooFewFrames;
  if (out) *out = run.acc.ToDib();
  return StackingResult::kOk;
}

}  // namespace kcap

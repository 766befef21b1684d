// The background save queue of captured live frames: captures copy the frame and queue it, one to
// three workers write the files. Jobs are taken first in, first out; with several workers a later
// job may finish first. At exit the queue is drained and the workers joined, so no capture that
// was queued is lost.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "files/save_info.h"
#include "image/dib.h"
#include "outside/fennick/camera_facts.h"

namespace kviews {

struct CaptureSaveJob {
  kimage::Dib image;
  CaptureMetadata metadata{};
  std::int32_t format = 0;  // capture format of the camera pane: 0 RGB24, 1 RAW, 2 RGB48
  int scale_num = 1, scale_den = 1;
  double resolution = 0;  // pixels per metre (microscope edition), 0 in the astronomy edition
  std::vector<std::uint8_t> calibration_blob;
  std::u16string path;
  FennickCameraFacts camera{};  // RAW: the neutral of the camera's white balance at the grab (DNG)
};

// The capture format that saves RAW frames at once.
inline constexpr std::int32_t kCaptureFormatRaw = 1;
inline constexpr std::int32_t kCaptureFormatRgb48 = 2;

class CaptureSaveQueue {
 public:
  // Saves one job on a worker; a failure is the saver's to report.
  using Saver = std::function<void(CaptureSaveJob&)>;
  // Worker count for a processor count: one, a second above 8 processors, a third above 12.
  static int workers_for(unsigned processors);
  // Below this much free memory a capture is skipped once more than kLowMemoryJobs jobs wait.
  static constexpr std::uint64_t kLowMemoryBytes = std::uint64_t{1} << 30;
  static constexpr std::size_t kLowMemoryJobs = 3;

  explicit CaptureSaveQueue(Saver saver, unsigned processors = std::thread::hardware_concurrency());
  ~CaptureSaveQueue();  // drains and joins
  CaptureSaveQueue(const CaptureSaveQueue&) = delete;
  CaptureSaveQueue& operator=(const CaptureSaveQueue&) = delete;

  // Queues a job; the first job starts the workers.
  void Push(CaptureSaveJob job);
  // True when there is memory for another capture: at least 1 GiB free, or at most 3 jobs waiting.
  bool HasEnoughMemory(std::uint64_t available_bytes) const;
  // The same for this machine now; a capture refused for want of memory is counted as skipped.
  bool RoomForCapture();
  std::size_t pending() const;
  int started_workers() const;
  // Captures not taken because memory was short: the status bar counts them with the failed saves.
  unsigned skipped() const { return skipped_.load(); }
  void ResetSkipped() { skipped_.store(0); }
  // Saves what is queued and ends the workers. A push while it drains is saved at once on the caller;
  // one after it starts a worker again.
  void Drain();

 private:
  void Run();

  Saver saver_;
  unsigned processors_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<CaptureSaveJob> jobs_;
  std::vector<std::thread> workers_;
  bool running_ = true;
  std::atomic<unsigned> skipped_{0};
};

// The program's one queue, made on first use with the installed saver.
CaptureSaveQueue& capture_save_queue();
// The saver the capture code installs; until it does, a job's image goes through the image-file
// library to its path.
void set_capture_saver(CaptureSaveQueue::Saver saver);
// At exit: every queued capture is written before the program goes.
void drain_capture_save_queue();

}  // namespace kviews

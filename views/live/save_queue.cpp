/*
 * Captured frames pass through here from the grabbing thread to disk. Push appends a job and wakes
 * the workers, Run takes jobs off the front and hands them to the saver outside the lock, and
 * Drain empties the queue and joins the threads. The mutex guards the job list, the worker list
 * and the running flag; the skipped count is atomic. The queue used by the program is created on
 * first use and writes through the installed saver, or through default_save while none is set.
 */
#include "views/live/save_queue.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "files/fits.h"
#include "kit/identity.h"
#include "outside/fennick/fennick.h"
#include "platform/base/text.h"

namespace kviews {

// For example, 8 processors give 1 worker, 12 give 2 and 16 give 3; an unknown count of 0 still
// gives 1.
int CaptureSaveQueue::workers_for(unsigned processors) {
  return 1 + (processors > 8 ? 1 : 0) + (processors > 12 ? 1 : 0);
}

CaptureSaveQueue::CaptureSaveQueue(Saver saver, unsigned processors)
    : saver_(std::move(saver)), processors_(processors) {}

CaptureSaveQueue::~CaptureSaveQueue() { Drain(); }

void CaptureSaveQueue::Push(CaptureSaveJob job) {
  std::unique_lock lock(mutex_);
  if (!running_) {
    // During a drain nothing may wait for a worker that will not come.
    lock.unlock();
    if (saver_) saver_(job);
    return;
  }
  jobs_.push_back(std::move(job));
  // Drain leaves this list empty, so the first push after it starts a fresh set of threads.
  if (workers_.empty()) {
    const int n = workers_for(processors_);
    for (int i = 0; i < n; ++i) workers_.emplace_back([this] { Run(); });
  }
  lock.unlock();
  wake_.notify_all();
}

bool CaptureSaveQueue::HasEnoughMemory(std::uint64_t available) const {
  if (available >= kLowMemoryBytes) return true;
  std::lock_guard lock(mutex_);
  // Only waiting jobs count, not those a worker has already taken. With 512 MiB free, 3 waiting
  // jobs still allow a capture and 4 refuse it.
  return jobs_.size() <= kLowMemoryJobs;
}

bool CaptureSaveQueue::RoomForCapture() {
  if (HasEnoughMemory(kapp::available_memory_bytes())) return true;
  skipped_.fetch_add(1);
  return false;
}

std::size_t CaptureSaveQueue::pending() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

int CaptureSaveQueue::started_workers() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(workers_.size());
}

void CaptureSaveQueue::Run() {
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !jobs_.empty() || !running_; });
    // The wait also ends on a stop, but a worker leaves only once the list is empty, so queued
    // jobs are still written.
    if (jobs_.empty()) return;  // stopped and drained
    CaptureSaveJob job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    if (saver_) saver_(job);
  }
}

// Must not be called from inside a saver on a worker, which would then join itself.
void CaptureSaveQueue::Drain() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    // The threads are moved out so that the joins run without the mutex, which the workers need to
    // take their remaining jobs.
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (std::thread& t : workers) t.join();
  // Jobs queued with no worker started (none, by construction) would still be written here.
  std::deque<CaptureSaveJob> rest;
  {
    std::lock_guard lock(mutex_);
    rest.swap(jobs_);
  }
  for (CaptureSaveJob& j : rest)
    if (saver_) saver_(j);
  // Everything queued so far is written; a capture after it starts a worker again rather than make
  // its caller (the window's thread) wait for the save.
  std::lock_guard lock(mutex_);
  running_ = true;
}

namespace {
CaptureSaveQueue::Saver& installed_saver() {
  static CaptureSaveQueue::Saver s;
  return s;
}

void default_save(CaptureSaveJob& job) {
  if (job.image.empty() || job.path.empty()) return;
  const bool fits = job.path.size() > 5 && job.path.substr(job.path.size() - 5) == u".fits";
  if (fits) {
    // A raw mosaic keeps its pattern in the header; other frames go as images.
    const FitsWriteArgs args = fits_args_from_capture(job.metadata, 0, 0);
    const std::filesystem::path path(job.path);
    const bool raw = job.image.header()->biCompression != 0;
    const int r = raw ? WriteFitsBayer(path, job.image, args) : WriteFitsImage(path, job.image, args, false);
    if (r != 0) std::fprintf(stderr, "capture not saved: %s\n", kbase::u16_to_utf8(job.path).c_str());
    return;
  }
  FennickInfo info{};
  info.format = Fennick_GetExtFmt(job.path.substr(job.path.rfind(u'.') + 1).c_str());
  if (!job.calibration_blob.empty()) {
    info.layer_blob = job.calibration_blob.data();
    info.layer_blob_length = static_cast<std::uint32_t>(job.calibration_blob.size());
  }
  // An extension the library doesn't know gives a negative format; the info is then withheld, and
  // the calibration blob with it.
  if (!Fennick_Save(job.path.c_str(), job.image.data(), info.format >= 0 ? &info : nullptr))
    std::fprintf(stderr, "capture not saved: %s\n", kbase::u16_to_utf8(job.path).c_str());
}

std::unique_ptr<CaptureSaveQueue>& queue_slot() {
  static std::unique_ptr<CaptureSaveQueue> q;
  return q;
}
}  // namespace

void set_capture_saver(CaptureSaveQueue::Saver saver) { installed_saver() = std::move(saver); }

CaptureSaveQueue& capture_save_queue() {
  auto& q = queue_slot();
  if (!q)
    q = std::make_unique<CaptureSaveQueue>([](CaptureSaveJob& job) {
      // Looked up for each job, so a saver installed after the queue was made still takes effect.
      if (installed_saver()) installed_saver()(job);
      else default_save(job);
    });
  return *q;
}

void drain_capture_save_queue() {
  // Reads the slot directly, so a run without captures doesn't create a queue just to drain it.
  if (auto& q = queue_slot()) q->Drain();
}

}  // namespace kviews

/*
 * Runs fusion jobs one at a time on a single background thread. A starter waits for the idle
 * event, fills the shared request under its lock, sets the running flag and signals the job event;
 * the thread copies the request, runs the memory or file path and signals idle again. Progress,
 * errors and the result reach the caller through its callback, on the engine thread. Clearing the
 * running flag is the cancel signal, polled between steps. FFT plans live in a cache shared by the
 * process under a separate planning lock, and are destroyed only after the thread has been joined.
 */
#include "composition/edf/edf_engine.h"

#include <fftw3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "composition/edf/edf_weighted.h"
#include "composition/edf/edf_work.h"
#include "outside/fennick/fennick.h"
#include "outside/plexara/plexara.h"

namespace kedf {

namespace {

// Guards FFTW's planner, the plan cache and the saved wisdom. Planning is not thread safe in FFTW,
// while executing a finished plan is.
std::mutex g_fft_mutex;

struct Engine {
  std::mutex lock;  // guards the request
  EdfRequest request{};
  // Set to 1 before a job is signalled; cleared by a cancel or by the thread when the job ends.
  std::atomic<std::int32_t> running{0};
  std::unique_ptr<kbase::Event> job_event;
  // Works as a token: whoever posts a job takes it by waiting, and the thread gives it back when
  // that job is over.
  std::unique_ptr<kbase::Event> idle_event;
  std::thread thread;
  bool started = false;
};

Engine& engine() {
  static Engine e;
  return e;
}

// The information record is zeroed before every open; the engine reads nothing from it.
void* fennick_open(const char16_t* path) {
  auto info = std::make_unique<FennickInfo>();
  std::memset(info.get(), 0, sizeof(FennickInfo));
  return Fennick_Open(path, info.get());
}

constexpr EdfFileReader kFennickReader{fennick_open, Fennick_Free};

// Values past the last known method fall back to max-abs. Both start_job and the thread go through
// here, so the frame limit and the method that runs agree.
std::uint32_t method_of(std::uint32_t mode) {
  const std::uint32_t m = edf_mode_method(mode);
  return m > kEdfMethodDepthMap ? kEdfMethodMaxAbs : m;
}

// The fusion stages shared by memory and file jobs, after loading; false once a failure or the
// cancel has been reported.
bool run_pyramid(EdfWork& work, const EdfRequest& r, const std::atomic<std::int32_t>& running) {
  const std::uint32_t method = method_of(r.mode);
  const std::uint32_t align = edf_mode_align(r.mode);
  auto fail = [&](std::int32_t code) {
    work.Report(0, 0, 0, code);
    return false;
  };
  if (!running) return fail(kEdfCancelled);
  work.Report(0, 0, 0, 20);
  int base = 20;
  if (align != kEdfAlignNone) {
    // Only running out of memory stops the job here; any other alignment failure lets the fusion
    // go on.
    if (!work.Align(align, r.options.maxAngle) && work.failed_memory()) return fail(kEdfNoMemory);
    if (!running) return fail(kEdfCancelled);
    work.Report(0, 0, 0, 30);
    base = 30;
  }
  if (!work.BuildPyramidTable()) return fail(kEdfNoMemory);
  for (std::uint64_t i = 0; i < r.count; ++i) {
    // The depth map method accumulates with max-abs too and differs only in its finish.
    const bool ok = method == kEdfMethodWeighted ? work.AddFrameWeighted(static_cast<int>(i))
                                                 : work.AddFrameMaxAbs(static_cast<int>(i));
    if (!ok) return fail(kEdfNoMemory);
    if (!running) return fail(kEdfCancelled);
    // Frames fill the span from base to 95: with base 30 and 10 frames, i = 4 reports 30 + 65 * 4
    // / 10 = 56.
    work.Report(0, 0, 0, static_cast<std::int32_t>(base + (95 - base) * i / r.count));
  }
  const std::int32_t* p = r.options.param;
  bool ok;
  if (method == kEdfMethodWeighted) ok = work.FinishWeighted(p[0], p[1], p[2]);
  else if (method == kEdfMethodDepthMap) ok = work.FinishDepthMap(p[0], p[1], p[2], p[3], p[4]);
  else ok = work.FinishMaxAbs(p[0], p[1], p[2]);
  if (!ok && work.failed_memory()) return fail(kEdfNoMemory);
  if (!running) return fail(kEdfCancelled);
  return true;
}

// Moves the chosen reference frame to the front; a first parameter of 0, or an index outside the
// list, leaves the order alone. Callers pass their own pointer array, so the request is not
// reordered.
void choose_reference(const EdfRequest& r, const unsigned char** frames, int w, int h) {
  if (r.options.param[0] == 0) return;
  const int ref = trevo_entropy(frames, static_cast<int>(r.count), w, h);
  if (ref > 0 && static_cast<std::uint64_t>(ref) < r.count) std::swap(frames[0], frames[ref]);
}

void edf_stack_memory(const EdfRequest& r, const std::atomic<std::int32_t>& running) {
  const std::uint32_t method = method_of(r.mode);
  if (method == kEdfMethodBlend) {
    std::vector<const unsigned char*> frames(r.count);
    for (std::uint64_t i = 0; i < r.count; ++i) frames[i] = static_cast<const unsigned char*>(r.frames[i]);
    choose_reference(r, frames.data(), r.width, r.height);
    if (edf_fuse_weighted(frames.data(), static_cast<int>(r.count), r.width, r.height, r.result, r.callback, r.user,
                          100, &running))
      r.callback(reinterpret_cast<std::uintptr_t>(r.result), static_cast<std::uint32_t>(r.width), r.height, r.user, 0);
    return;
  }
  EdfWork work(method == kEdfMethodDepthMap, &running, r.callback, r.user);
  if (!work.LoadFrames(reinterpret_cast<const unsigned char* const*>(r.frames), r.count, r.width, r.height)) return;
  if (!run_pyramid(work, r, running)) return;
  work.Report(0, 0, 0, 100);
  work.WriteResult(r.result);
  // Code 0 tells the caller that the result is complete, so it has to come after WriteResult.
  r.callback(reinterpret_cast<std::uintptr_t>(r.result), static_cast<std::uint32_t>(r.width), r.height, r.user, 0);
}

void edf_stack_files_blend(const EdfRequest& r, const std::atomic<std::int32_t>& running, const EdfFileReader& rd) {
  std::vector<void*> images;
  std::vector<const unsigned char*> frames;
  auto report = [&](std::uintptr_t p, std::uint32_t w, std::int32_t h, std::int32_t code) {
    return r.callback(p, w, h, r.user, code);
  };
  // The work sits in a lambda so that each early return still reaches the loop that frees the
  // opened images.
  auto run = [&]() {
    BITMAPINFOHEADER first{};
    for (std::uint64_t i = 0; i < r.count; ++i) {
      void* img = rd.open(static_cast<const char16_t*>(r.frames[i]));
      if (!img) return report(i, 0, 0, kEdfCannotOpen), void();
      images.push_back(img);
      BITMAPINFOHEADER h;
      std::memcpy(&h, img, sizeof h);
      if (h.biBitCount != 24) return report(0, 0, 0, kEdfNot24Bit), void();
      if (i == 0) first = h;
      else if (h.biWidth != first.biWidth || h.biHeight != first.biHeight)
        return report(i, 0, 0, kEdfSizeDiffers), void();
      if (!running) return report(0, 0, 0, kEdfCancelled), void();
      // This points into the opened image, just behind its header, so the images must stay open
      // until the fusion is done.
      frames.push_back(static_cast<const unsigned char*>(img) + h.biSize);
      report(0, 0, 0, static_cast<std::int32_t>(10 * (i + 1) / r.count));
    }
    const int w = first.biWidth, h = first.biHeight;
    // The caller supplies the result block: the callback's return value for this code is the
    // memory to write to, and null ends the job.
    auto* block = static_cast<unsigned char*>(report(0, static_cast<std::uint32_t>(w), h, kEdfAllocResult));
    if (!block) return report(0, 0, 0, kEdfNoMemory), void();
    // The first file's header still fits after choose_reference swaps frames, because all sizes
    // were checked to be equal.
    std::memcpy(block, &first, sizeof first);
    choose_reference(r, frames.data(), w, h);
    if (edf_fuse_weighted(frames.data(), static_cast<int>(r.count), w, h, block + first.biSize, r.callback, r.user, 90,
                          &running))
      report(reinterpret_cast<std::uintptr_t>(block), static_cast<std::uint32_t>(w), h, 0);
  };
  run();
  for (void* img : images) rd.free(img);
}

void edf_stack_files(const EdfRequest& r, const std::atomic<std::int32_t>& running, const EdfFileReader& rd) {
  const std::uint32_t method = method_of(r.mode);
  if (method == kEdfMethodBlend) return edf_stack_files_blend(r, running, rd);
  EdfWork work(method == kEdfMethodDepthMap, &running, r.callback, r.user);
  // Sizes come from the files here, so the result block can be requested only after loading, with
  // the dimensions work reports.
  if (!work.LoadFrameFiles(reinterpret_cast<const char16_t* const*>(r.frames), r.count, rd)) return;
  if (!run_pyramid(work, r, running)) return;
  work.Report(0, 0, 0, 100);
  const std::uint32_t w = static_cast<std::uint32_t>(work.width());
  const std::int32_t h = work.height();
  auto* block = static_cast<unsigned char*>(r.callback(0, w, h, r.user, kEdfAllocResult));
  if (!block) return work.Report(0, 0, 0, kEdfNoMemory);
  const BITMAPINFOHEADER& hdr = work.first_header();
  std::memcpy(block, &hdr, sizeof hdr);
  work.WriteResult(block + hdr.biSize);
  r.callback(reinterpret_cast<std::uintptr_t>(block), w, h, r.user, 0);
}

void edf_engine_thread() {
  Engine& e = engine();
  auto job = std::make_unique<EdfRequest>();
  for (;;) {
    e.job_event->wait();
    {
      std::lock_guard<std::mutex> g(e.lock);
      *job = e.request;
    }
    if (job->job == kEdfJobQuit) break;
    if (job->job == kEdfJobMemory || job->job == kEdfJobFiles) {
      const pid_t tid = gettid();
      // getpriority may legitimately return -1, so only errno tells a failure from a real value.
      // On Linux the call with a thread id affects this thread alone.
      errno = 0;
      const int old = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
      const bool known = errno == 0;
      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::min(old + 1, 19));
      if (job->job == kEdfJobMemory) edf_stack_memory(*job, e.running);
      else edf_stack_files(*job, e.running, kFennickReader);
      // Raising the priority back may be refused to an unprivileged process; the thread then
      // simply stays a little below normal.
      if (known) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), old);
    }
    // The flag is cleared before idle is signalled. The other way round, a waiting start_job could
    // set it to 1 for its new job and have it wiped here, cancelling that job.
    e.running.store(0);
    e.idle_event->set();
  }
  // Quitting leaves the loop before the usual signal, so the token is handed back here.
  e.idle_event->set();
}

// Checks the arguments first, so a refused call never takes the idle token, then blocks until the
// job before it has ended. Only the pointers are copied: pixels, paths and the result buffer must
// live until the job is over. Calling this from the job's own callback would wait forever, since
// the thread cannot signal idle until the callback returns.
bool start_job(std::int32_t code, const void* const* frames, std::uint64_t count, std::int32_t width,
               std::int32_t height, std::uint32_t mode, const EdfOptions& options, unsigned char* result,
               EdfCallback callback, std::uintptr_t user) {
  Engine& e = engine();
  const std::uint64_t limit = method_of(mode) == kEdfMethodDepthMap ? kEdfMaxDepthMapFrames : kEdfMaxFrames;
  if (!e.started || !callback || !frames || count == 0 || count > limit) return false;
  for (std::uint64_t i = 0; i < count; ++i)
    if (!frames[i]) return false;
  e.idle_event->wait();
  {
    std::lock_guard<std::mutex> g(e.lock);
    EdfRequest& r = e.request;
    r.callback = callback;
    r.user = user;
    r.job = code;
    std::fill(std::begin(r.frames), std::end(r.frames), nullptr);
    std::copy(frames, frames + count, r.frames);
    r.count = count;
    r.result = result;
    r.width = width;
    r.height = height;
    r.mode = mode;
    r.options = options;
  }
  // Must precede the signal, or the thread could find the flag at 0 and report a cancel at once.
  e.running.store(1);
  e.job_event->set();
  return true;
}

// Stops the running job at its next check point, waits until it has ended, then hands the thread
// a job without frames (no-op or quit).
void pass_job(std::int32_t code) {
  Engine& e = engine();
  e.running.store(0);
  e.idle_event->wait();
  {
    std::lock_guard<std::mutex> g(e.lock);
    e.request.job = code;
  }
  // Waiting took the idle token, so even the no-op job has to pass through the thread, which
  // signals idle again.
  e.running.store(1);
  e.job_event->set();
}

}  // namespace

// For code that calls FFTW's planner outside the cache. The mutex is not recursive, so
// edf_fft_plan must not be called while holding it.
void edf_fft_lock() { g_fft_mutex.lock(); }
void edf_fft_unlock() { g_fft_mutex.unlock(); }

namespace {

// Plans by shape and planner thread count, and the wisdom that outlives a shut-down (cleaning up
// FFTW's threads forgets it), all under the planning lock.
struct PlanKey {
  EdfFftShape shape;
  int threads;
  // Orders by shape, then by thread count, using only the shape's own less-than. The thread count
  // is part of the key because a plan is built for a fixed number of threads.
  bool operator<(const PlanKey& o) const { return shape < o.shape || (!(o.shape < shape) && threads < o.threads); }
};
std::map<PlanKey, fftwf_plan> g_plans;
std::string g_wisdom;

// The caller must hold the planning lock, and no plan handed out earlier may be used afterwards.
void forget_plans() {
  for (auto& [key, plan] : g_plans) fftwf_destroy_plan(plan);
  g_plans.clear();
}

}  // namespace

// Returns the cached plan or makes it. make runs with the lock held, so it must not take that lock
// itself. The cache owns the plan and callers must not destroy it; a failed attempt is not stored,
// so the next call tries again.
fftwf_plan edf_fft_plan(const EdfFftShape& shape, const std::function<fftwf_plan()>& make) {
  std::lock_guard<std::mutex> g(g_fft_mutex);
  const PlanKey key{shape, fftwf_planner_nthreads()};
  if (auto it = g_plans.find(key); it != g_plans.end()) return it->second;
  fftwf_plan p = make();
  if (p) g_plans.emplace(key, p);
  return p;
}

bool edf_engine_init() {
  Engine& e = engine();
  if (e.started) return true;
  const unsigned cpus = std::thread::hardware_concurrency();
  // The processor count may be reported as 0 when unknown; FFTW then stays single-threaded, as on
  // one core.
  if (cpus >= 2) {
    std::lock_guard<std::mutex> g(g_fft_mutex);
    fftwf_init_threads();
    fftwf_plan_with_nthreads(static_cast<int>(cpus));
    if (!g_wisdom.empty()) fftwf_import_wisdom_from_string(g_wisdom.c_str());
  }
  {
    std::lock_guard<std::mutex> g(e.lock);
    std::memset(&e.request, 0, sizeof e.request);
    e.request.job = kEdfJobNone;
  }
  e.job_event = std::make_unique<kbase::Event>(kbase::Event::Reset::Auto, false);
  // Idle starts out signalled so that the first job does not wait. Both events must exist before
  // the thread, which waits on job_event at once.
  e.idle_event = std::make_unique<kbase::Event>(kbase::Event::Reset::Auto, true);
  try {
    e.thread = std::thread(edf_engine_thread);
  } catch (...) {
    return false;
  }
  e.started = true;
  return true;
}

// Quit and join come first, so no job can still be executing a plan when the plans are destroyed.
// Wisdom is exported before the clean-up that would forget it, and edf_engine_init imports it
// again when it sets up threads.
void edf_engine_shutdown() {
  Engine& e = engine();
  if (!e.started) return;
  pass_job(kEdfJobQuit);
  if (e.thread.joinable()) e.thread.join();
  e.running.store(0);
  e.started = false;
  std::lock_guard<std::mutex> g(g_fft_mutex);
  forget_plans();
  if (char* w = fftwf_export_wisdom_to_string()) {
    g_wisdom = w;
    // FFTW returns a malloc'd string that the caller has to free.
    std::free(w);
  }
  fftwf_cleanup_threads();
}

bool edf_engine_start_files(const char16_t* const* paths, std::uint64_t count, std::uint32_t mode,
                            const EdfOptions& options, EdfCallback callback, std::uintptr_t user) {
  // Size and result are left empty: the thread takes the size from the files and asks for the
  // result block through the callback.
  return start_job(kEdfJobFiles, reinterpret_cast<const void* const*>(paths), count, 0, 0, mode, options, nullptr,
                   callback, user);
}

bool edf_engine_start_memory(const unsigned char* const* pixels, std::uint64_t count, std::int32_t width,
                             std::int32_t height, std::uint32_t mode, const EdfOptions& options, unsigned char* result,
                             EdfCallback callback, std::uintptr_t user) {
  if (width < 1 || height < 1 || !result) return false;
  return start_job(kEdfJobMemory, reinterpret_cast<const void* const*>(pixels), count, width, height, mode, options,
                   result, callback, user);
}

// Blocks until the running job has ended, so it must not be called from that job's callback;
// edf_engine_request_cancel can be.
void edf_engine_cancel() {
  Engine& e = engine();
  if (!e.started) return;
  pass_job(kEdfJobNone);
}

// Only clears the flag and returns; the job ends later, at its next check.
void edf_engine_request_cancel() {
  Engine& e = engine();
  if (e.started) e.running.store(0);
}

}  // namespace kedf

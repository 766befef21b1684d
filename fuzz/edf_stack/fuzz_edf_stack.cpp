// In-memory depth-of-field jobs on small stacks (1 x 1 up) with every method, alignment kind and
// option word taken from the input; each job must end with exactly one terminal call.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "composition/edf/edf_engine.h"
#include "fuzz/byte_input.h"

namespace {

struct Job {
  std::mutex m;
  std::condition_variable cv;
  int terminals = 0;

  static void* callback(std::uintptr_t p, std::uint32_t, std::int32_t, std::uintptr_t user, std::int32_t code) {
    auto* j = reinterpret_cast<Job*>(user);
    if ((code == 0 && p != 0) || (code < 0 && code != kedf::kEdfAllocResult)) {
      std::lock_guard<std::mutex> g(j->m);
      if (++j->terminals > 1) std::abort();
      j->cv.notify_all();
    }
    return nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    if (!kedf::edf_engine_init()) return false;
    std::atexit([] { kedf::edf_engine_shutdown(); });  // the job thread must be joined before exit
    return true;
  }();
  if (!ready) return 0;
  kfuzz::ByteInput in(data, size);
  const int w = in.range(1, 64), h = in.range(1, 64), count = in.range(1, 5);
  const std::uint32_t mode =
      kedf::edf_mode(static_cast<std::uint32_t>(in.range(0, 4)), static_cast<std::uint32_t>(in.range(0, 3)));
  kedf::EdfOptions o{};
  for (auto& p : o.param) p = in.range(-10, 1000);
  o.maxAngle = in.range(-100, 3600);
  std::size_t n = 0;
  const std::uint8_t* fill = in.rest(&n);
  const std::size_t frame = static_cast<std::size_t>(kedf::edf_stride(w)) * static_cast<std::size_t>(h);
  std::vector<std::vector<unsigned char>> frames(static_cast<std::size_t>(count), std::vector<unsigned char>(frame));
  for (std::size_t f = 0; f < frames.size() && n; ++f)
    for (std::size_t i = 0; i < frame; ++i) frames[f][i] = fill[(f * 7 + i) % n];
  std::vector<const unsigned char*> pointers;
  for (const auto& f : frames) pointers.push_back(f.data());
  std::vector<unsigned char> result(frame);
  Job job;
  if (!kedf::edf_engine_start_memory(pointers.data(), pointers.size(), w, h, mode, o, result.data(), Job::callback,
                                     reinterpret_cast<std::uintptr_t>(&job)))
    return 0;
  std::unique_lock<std::mutex> l(job.m);
  if (!job.cv.wait_for(l, std::chrono::seconds(8), [&] { return job.terminals > 0; })) std::abort();
  l.unlock();
  kedf::edf_engine_cancel();  // waits until the job thread is idle again
  return 0;
}

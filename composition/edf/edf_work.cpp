/*
 * Keeps a job's frames in padded planes mapped on first use and spreads row loops over worker
 * threads. Either loader fixes the size, calls Prepare, copies the frames in and starts the
 * workers last. From then on RunRows passes kernels to the workers through shared job fields, with
 * a start and a done event per worker. WriteResult crops the fused plane back to 24-bit rows, and
 * Teardown joins the workers before it unmaps the planes.
 */
#include "composition/edf/edf_work.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kedf {

namespace {

constexpr std::size_t kHeadroom = 4096;
constexpr std::size_t kAlign = 64;  // FFTW's new-array execution wants its SIMD alignment

// A zeroed plane straight from the kernel, on huge pages where it gives them: in small pages a 2 MP
// stack faults some 2,500 pages in per plane, and faults dominated the pyramid methods' time.
void* map_plane(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);  // advice only: small pages still work
#endif
  return p;
}

// The limit is tested before dividing, so 45 is refused although its only prime factors are 3 and
// 5, while 27 passes.
bool smooth_odd(int odd) {
  if (odd > 32) return false;
  for (int p : {3, 5, 7})
    while (odd % p == 0) odd /= p;
  return odd == 1;
}

// Reflection without repeating the edge pixel, periodic so any distance stays inside the image.
int reflect(int p, int n) {
  // With one pixel the period would be 0 and the modulo undefined. For n = 5 the period is 8: p =
  // -1 becomes 7 and then 1, and p = 5 becomes 3.
  if (n <= 1) return 0;
  const int period = 2 * (n - 1);
  int m = p % period;
  if (m < 0) m += period;
  return m >= n ? period - m : m;
}

}  // namespace

// Takes the first multiple of 4 that fits. For n = 100, 104 fails because it is 8 * 13, and 108 =
// 4 * 27 is returned.
int edf_padded_size(int n) {
  if (n < 1) return 0;
  for (int b = n + 4; b < n + 2004; ++b) {
    if (b % 4 != 0) continue;
    int odd = b;
    while (odd % 2 == 0) odd /= 2;
    if (smooth_odd(odd)) return b;
  }
  return 0;
}

// b counts whole blocks of 4,194,304 padded cells. Ten frames of 2048 x 1152 give 5, so eight
// processors yield 4 workers; three processors yield 2, because the count is rounded down to even.
int edf_worker_count(std::uint64_t frames, int pw, int ph, int width, int height, unsigned processors) {
  const std::uint64_t n = frames * static_cast<std::uint64_t>(pw) * static_cast<std::uint64_t>(ph);
  const std::uint64_t b = n / 4194304u;
  if (frames <= 3 || b < 2 || width < 128 || height < 128 || processors < 2) return 0;
  std::uint64_t c = std::min<std::uint64_t>({processors, 4, b});
  if (c % 2) --c;
  return c < 2 ? 0 : static_cast<int>(c);
}

namespace {
// A negative value leaves the choice to edf_worker_count. StartWorkers reads it once, so a later
// change does not affect workers already running.
std::atomic<int> g_worker_override{-1};
}
void edf_set_worker_override(int workers) { g_worker_override.store(workers); }

struct EdfWork::WorkerSlot {
  kbase::Event start{kbase::Event::Reset::Auto, false};
  kbase::Event done{kbase::Event::Reset::Auto, false};
  std::thread thread;
};

EdfWork::EdfWork(bool depth_map, const std::atomic<std::int32_t>* running, EdfCallback callback, std::uintptr_t user)
    : depth_map_(depth_map), running_(running), callback_(callback), user_(user) {}

EdfWork::~EdfWork() { Teardown(); }

bool EdfWork::Prepare() {
  pw_ = edf_padded_size(width_);
  ph_ = edf_padded_size(height_);
  if (pw_ == 0 || ph_ == 0) return false;  // sides of 16,381 pixels and more
  // One border serves both axes, and the axis with more slack keeps the rest on its far side: 100
  // x 50 pads to 108 x 56, the border is 3, and 5 columns remain on the right.
  border_ = std::min((ph_ - height_) / 2, (pw_ - width_) / 2);
  BuildPyramidTable();  // only the table here: the planes do not exist yet
  plane_cells_ = std::max<std::int64_t>(static_cast<std::int64_t>(pw_ + 16) * (ph_ + 16), 3 * total_ + 16);
  plane_bytes_ = static_cast<std::size_t>(plane_cells_) * 4;
  planes_.assign(kPlaneCount, PlaneEntry{});
  pool_.clear();
  pool_.reserve(frames_ + 64);
  if (depth_map_ && !PlanRealFft()) return false;
  // Fresh mappings are zero, so these two planes get their starting values here; Release leaves
  // the contents in place for the next Acquire.
  for (auto [plane, fill] : {std::pair{int{kPlaneDepth}, 0x10000}, std::pair{int{kPlaneFused}, 0x2000000}}) {
    std::int32_t* p = Acquire(plane);
    if (!p) return false;
    std::fill(p, p + plane_cells_, fill);
    Release(plane);
  }
  return true;
}

// Maps memory on the first call for a plane and returns the same address afterwards, contents
// intact. Planes 0 to frames_ - 1 hold the frames and plane frames_ the result, so the frame count
// must stay below kPlaneFused.
std::int32_t* EdfWork::Acquire(int plane) {
  PlaneEntry& e = planes_[plane];
  if (!e.cells) {
    const std::size_t bytes = kHeadroom + plane_bytes_ + kAlign;
    void* raw = map_plane(bytes);
    if (!raw) {
      failed_memory_ = true;
      return nullptr;
    }
    auto addr = reinterpret_cast<std::uintptr_t>(raw) + kHeadroom;
    addr = (addr + kAlign - 1) & ~(std::uintptr_t{kAlign} - 1);
    e.cells = reinterpret_cast<std::int32_t*>(addr);
    e.pool = static_cast<int>(pool_.size());
    pool_.push_back({raw, bytes});
  }
  ++e.refs;
  return e.cells;
}

void EdfWork::Release(int plane, bool keep) {
  PlaneEntry& e = planes_[plane];
  // The memory stays mapped until Teardown. The guard stops the count going negative when a caller
  // releases after a failed Acquire, as ConvertResult can.
  if (e.refs > 0) --e.refs;
  if (keep) e.kept = true;
}

// Reads only cells inside the image and writes only those outside, so it works in place. With a
// border of 4, column 3 copies column 5. The top byte 16 tells mirrored cells from image cells,
// which carry 1.
void EdfWork::MirrorBorder(std::int32_t* p) {
  const int B = border_;
  for (int y = 0; y < ph_; ++y) {
    const int sy = B + reflect(y - B, height_);
    std::int32_t* row = p + At(pw_, 0, y);
    const std::int32_t* src = p + At(pw_, 0, sy);
    for (int x = 0; x < pw_; ++x) {
      const int ix = x - B;
      if (sy == y && ix >= 0 && ix < width_) continue;
      const std::int32_t v = src[B + reflect(ix, width_)];
      row[x] = (v & 0x00FFFFFF) | (16 << 24);
    }
  }
}

bool EdfWork::CopyFrame(int index, const unsigned char* rows) {
  std::int32_t* p = Acquire(index);
  if (!p) return false;
  const std::int64_t stride = edf_stride(width_);
  const int w = width_;  // a local: the stores could alias the member otherwise
  for (int y = 0; y < height_; ++y) {
    const unsigned char* __restrict s = rows + stride * y;
    std::int32_t* __restrict d = p + At(pw_, border_, border_ + y);
    // The first byte of a pixel lands lowest, under a top byte of 1: bytes 10, 20, 30 become
    // 0x011E140A.
    for (int x = 0; x < w; ++x)
      d[x] = static_cast<std::int32_t>(s[3 * x] | s[3 * x + 1] << 8 | s[3 * x + 2] << 16 | 1u << 24);
  }
  MirrorBorder(p);
  Release(index);
  return true;
}

bool EdfWork::LoadFrames(const unsigned char* const* pixels, std::uint64_t count, int width, int height) {
  frames_ = count;
  width_ = width;
  height_ = height;
  if (!Prepare()) {
    Fail(kEdfNoMemory);
    return false;
  }
  if (!running()) {
    Fail(kEdfCancelled);
    return false;
  }
  Report(0, 0, 0, 2);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!CopyFrame(static_cast<int>(i), pixels[i])) {
      Fail(kEdfNoMemory);
      return false;
    }
    Report(i, 0, 0, kEdfFrameCopied);
    if (!running()) {
      Fail(kEdfCancelled);
      return false;
    }
    Report(0, 0, 0, static_cast<std::int32_t>(2 + 16 * i / count));
  }
  StartWorkers();
  return true;
}

// The first file fixes the size that the others must match, and its header is kept for
// first_header(). count must be at least 1, since paths[0] is opened without a check.
bool EdfWork::LoadFrameFiles(const char16_t* const* paths, std::uint64_t count, const EdfFileReader& reader) {
  frames_ = count;
  void* img = reader.open(paths[0]);
  if (!img) {
    Fail(kEdfCannotOpen, 0);
    return false;
  }
  // Every failure from here on releases the open image first.
  auto fail = [&](std::int32_t code) {
    if (img) reader.free(img);
    Fail(code);
    return false;
  };
  BITMAPINFOHEADER h;
  std::memcpy(&h, img, sizeof h);
  if (h.biBitCount != 24) return fail(kEdfNot24Bit);
  if (!running()) return fail(kEdfCancelled);
  Report(0, 0, 0, 1);
  width_ = h.biWidth;
  height_ = h.biHeight;
  // A zero or negative side also ends here, because edf_padded_size returns 0 for it.
  if (!Prepare()) return fail(kEdfNoMemory);
  if (!running()) return fail(kEdfCancelled);
  Report(0, 0, 0, 3);
  const bool copied = CopyFrame(0, static_cast<const unsigned char*>(img) + h.biSize);
  header_ = h;
  reader.free(img);
  // Cleared so that fail() does not free the image a second time.
  img = nullptr;
  if (!copied) return fail(kEdfNoMemory);
  if (!running()) return fail(kEdfCancelled);
  Report(0, 0, 0, 4);
  for (std::uint64_t i = 1; i < count; ++i) {
    void* f = reader.open(paths[i]);
    if (!f) {
      Fail(kEdfCannotOpen, i);
      return false;
    }
    BITMAPINFOHEADER fh;
    std::memcpy(&fh, f, sizeof fh);
    std::int32_t code = 0;
    if (fh.biBitCount != 24) code = kEdfNot24Bit;
    else if (fh.biWidth != width_ || fh.biHeight != height_) code = kEdfSizeDiffers;
    else if (!CopyFrame(static_cast<int>(i), static_cast<const unsigned char*>(f) + fh.biSize)) code = kEdfNoMemory;
    reader.free(f);
    if (code) {
      Fail(code, code == kEdfSizeDiffers ? i : 0);
      return false;
    }
    if (!running()) return fail(kEdfCancelled);
    Report(0, 0, 0, static_cast<std::int32_t>(4 + 16 * i / count));
  }
  StartWorkers();
  return true;
}

void EdfWork::StartWorkers() {
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  int n = g_worker_override.load();
  if (n < 0) n = edf_worker_count(frames_, pw_, ph_, width_, height_, cpus);
  // Any other count, an override included, means the rows run on the calling thread.
  if (n != 2 && n != 4) n = 0;
  // Every slot exists before any thread starts, so the threads read a vector that no longer changes.
  for (int w = 0; w < n; ++w) {
    auto* slot = new (std::nothrow) WorkerSlot;
    if (!slot) break;
    slots_.push_back(slot);
  }
  std::size_t started = 0;
  for (; started < slots_.size(); ++started) {
    try {
      slots_[started]->thread = std::thread(&EdfWork::WorkerMain, this, static_cast<int>(started), slots_[started]);
    } catch (...) {
      break;
    }
  }
  for (std::size_t i = started; i < slots_.size(); ++i) delete slots_[i];
  slots_.resize(started);
  // The row loops want an even count; an odd one left by a failed thread drops to the even below.
  while (slots_.size() % 2) {
    WorkerSlot* s = slots_.back();
    // Only the worker whose start event is set wakes to read this; the others keep waiting.
    job_ = 1;
    s->start.set();
    s->thread.join();
    delete s;
    slots_.pop_back();
  }
  workers_ = static_cast<int>(slots_.size());
}

void EdfWork::WorkerMain(int index, WorkerSlot* slot) {
  for (;;) {
    slot->start.wait();
    if (job_ == 1) return;
    const int n = workers_;
    // Of ten rows, worker 1 of 4 takes rows 1, 5 and 9.
    for (int r = index; r < job_rows_; r += n) (*job_kernel_)(r, index);
    slot->done.set();
  }
}

// Returns only after every row is done, so the caller's kernel outlives its use. Rows may run at
// the same time, so a kernel must not write what another row uses, and an exception escaping it on
// a worker thread ends the process.
void EdfWork::RunRows(int job, int rows, bool single, const std::function<void(int, int)>& kernel) {
  if (workers_ < 2 || single || rows <= workers_) {
    for (int r = 0; r < rows; ++r) kernel(r, 0);
    return;
  }
  // The job fields must be in place before the first start event. job must not be 1: that makes
  // the workers exit without setting done, and the wait below would never end.
  job_ = job;
  job_rows_ = rows;
  job_kernel_ = &kernel;
  for (WorkerSlot* s : slots_) s->start.set();
  for (WorkerSlot* s : slots_) s->done.wait();
  job_kernel_ = nullptr;
}

void EdfWork::ConvertResult() {
  std::int32_t* fused = Acquire(kPlaneFused);
  std::int32_t* out = Acquire(static_cast<int>(frames_));
  if (fused && out) {
    const std::int64_t n = static_cast<std::int64_t>(pw_) * ph_;
    for (std::int64_t i = 0; i < n; ++i) out[i] = (fused[i] & 0x00FFFFFF) | (1 << 24);
  }
  Release(kPlaneFused);
  Release(static_cast<int>(frames_));
}

void EdfWork::WriteResult(unsigned char* pixels) {
  ConvertResult();
  const std::int32_t* out = Acquire(static_cast<int>(frames_));
  if (!out) return;
  const std::int64_t stride = edf_stride(width_);
  for (int i = 0; i < height_; ++i) {
    unsigned char* d = pixels + stride * i;
    const std::int32_t* s = out + At(pw_, border_, border_ + i);
    // Only 3 * width_ bytes of each row are written; any bytes left up to the stride keep the
    // caller's values.
    for (int j = 0; j < width_; ++j, d += 3) {
      const auto v = static_cast<std::uint32_t>(s[j]);
      d[0] = static_cast<unsigned char>(v);
      d[1] = static_cast<unsigned char>(v >> 8);
      d[2] = static_cast<unsigned char>(v >> 16);
    }
  }
  Release(static_cast<int>(frames_));
}

void EdfWork::Teardown() {
  // The workers go first because their kernels use the planes unmapped below. Emptying the lists
  // lets the destructor run this again after an explicit call.
  if (!slots_.empty()) {
    job_ = 1;
    for (WorkerSlot* s : slots_) s->start.set();
    for (WorkerSlot* s : slots_) {
      s->thread.join();
      delete s;
    }
    slots_.clear();
  }
  workers_ = 0;
  for (const Mapping& m : pool_) munmap(m.base, m.bytes);
  pool_.clear();
  planes_.clear();
  r2c_ = c2r_ = nullptr;  // the plan cache keeps them
}

}  // namespace kedf

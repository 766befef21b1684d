// Stills and recordings of the simulated camera at its largest size. A burst of frames grabbed
// from the live window is saved by the capture save queue as TIFF, PNG and FITS; beside each, the
// same frames written one after another straight through libtiff, libpng and CFITSIO (TIFF with the
// compression and predictor of the queue's own files). Reported: stills per second of both, their
// ratio, and the longest time a queue push held the caller (the UI thread in the program). The
// queue's files are synced before they replace their names, so `queue_time_per_direct_synced` (the
// direct files synced too) is the ratio at the same durability. Then SER: frames per second through our writer against write() of the
// same bytes.
//   ZORVIK_SIMCAM=1 build/bin/bench_capture     (offscreen; QT_QPA_PLATFORM is set when empty)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "bench/support/sim_camera.h"
#include "capture/capture_save.h"
#include "files/ser.h"
#include "kit/identity.h"
#include "platform/base/paths.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"
#include "views/live/save_queue.h"

#define LONGLONG_TYPE
#include <fitsio.h>
#include <png.h>
#include <tiffio.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// Frames grabbed and files written per pass; the stills per second are this number over the median
// time of a pass.
constexpr int kBurst = 12;

// Made on the first call under a name holding the process id, so two runs at once do not share
// files. Later calls return the same path without touching the disk.
fs::path scratch() {
  static const fs::path d = [] {
    auto p = fs::temp_directory_path() / ("bench_capture_" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

// Filled once by grab_burst and shared by all the benchmarks here, so the formats are compared on
// the same frames.
std::vector<kimage::Dib>& burst() {
  static std::vector<kimage::Dib> frames;
  return frames;
}

// Opens a live window on the first camera and collects kBurst frames from it. Later calls find the
// frames there and return at once, so only the first benchmark pays for the camera.
bool grab_burst() {
  if (!burst().empty()) return true;
  if (!kbench::start_capture_engine()) return false;
  const auto camera = kbench::first_camera();
  if (!camera) return false;
  auto frame = std::make_unique<kviews::CVideoFrame>(1);
  frame->resize(900, 700);
  frame->show();
  QElapsedTimer t;
  t.start();
  if (!kbench::open_camera(*frame, *camera)) return false;
  kbench::choose_size(*frame);
  // Passes on what is left of four seconds counted from before the camera was opened: if opening
  // and choosing the size took 1500 ms, 2500 remain.
  kbench::pump(4000 - static_cast<int>(t.elapsed()));
  // The 20 second limit runs from the same timer, so it includes the opening. Events must be
  // processed between captures, as the window lives on this thread; a capture that comes back
  // empty is dropped and tried again.
  while (static_cast<int>(burst().size()) < kBurst && t.elapsed() < 20000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    kimage::Dib d = frame->CaptureFrameToDib(false, 0, nullptr);
    if (!d.empty()) burst().push_back(std::move(d));
  }
  frame->close();
  return static_cast<int>(burst().size()) == kBurst;
}

// Top row first, B, G, R to R, G, B: what the direct writers are given.
std::vector<std::uint8_t> rgb_rows(const kimage::Dib& d) {
  const int w = d.width(), h = d.height();
  // Rows of a 24-bit DIB are padded to a multiple of four bytes: a width of 5 has 15 bytes of
  // pixels, (120 + 31) / 32 = 4 words, so a stride of 16.
  const std::size_t stride = ((24 * std::size_t(w) + 31) / 32) * 4;
  const std::uint8_t* src = kimage::dib_bits(&d);
  // The output has no padding: the writers find row y at 3 * w * y, and the SER and raw recordings
  // take the buffer whole.
  std::vector<std::uint8_t> out(std::size_t(w) * 3 * h);
  for (int y = 0; y < h; ++y) {
    // The source is stored bottom row first, so output row 0 is read from stored row h - 1.
    const std::uint8_t* s = src + stride * std::size_t(h - 1 - y);
    std::uint8_t* o = out.data() + std::size_t(w) * 3 * y;
    for (int x = 0; x < w; ++x) o[3 * x] = s[3 * x + 2], o[3 * x + 1] = s[3 * x + 1], o[3 * x + 2] = s[3 * x];
  }
  return out;
}

// The compression and predictor of the queue's own TIFF files (read back from the first one it
// wrote), so that both sides write the same file; LZW without a predictor until there is one.
struct TiffScheme {
  std::uint16_t compression = COMPRESSION_LZW, predictor = PREDICTOR_NONE;
};
// The one scheme both sides share: learn_tiff_scheme sets it and write_tiff reads it.
TiffScheme& queue_tiff_scheme() {
  static TiffScheme s;
  return s;
}
// When the file cannot be opened the scheme stays as it was.
void learn_tiff_scheme(const fs::path& p) {
  TIFF* t = TIFFOpen(p.c_str(), "r");
  if (!t) return;
  TiffScheme& s = queue_tiff_scheme();
  // The Defaulted form gives the library's default value when the file does not carry the tag.
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &s.compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &s.predictor);
  TIFFClose(t);
}

bool write_tiff(const fs::path& p, const std::vector<std::uint8_t>& rgb, int w, int h) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  if (!t) return false;
  const TiffScheme& scheme = queue_tiff_scheme();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, scheme.compression);
  // Set after the compression, because libtiff knows the predictor tag only once a codec that
  // supports it has been chosen.
  if (scheme.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, scheme.predictor);
  // The default strip size is worked out from the row size, so the width, samples and bits must
  // already be set.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  bool ok = true;
  for (int y = 0; y < h && ok; ++y)
    ok = TIFFWriteScanline(t, const_cast<std::uint8_t*>(rgb.data() + std::size_t(w) * 3 * y), y, 0) >= 0;
  TIFFClose(t);
  return ok;
}

bool write_png(const fs::path& p, const std::vector<std::uint8_t>& rgb, int w, int h) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, from whichever call below failed; this branch
  // then frees both structures and closes the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, rgb.data() + std::size_t(w) * 3 * y);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the file only at the close, so a full disk can show up here first.
  return std::fclose(f) == 0;
}

bool write_fits(const fs::path& p, const std::vector<std::uint8_t>& rgb, int w, int h) {
  fitsfile* f = nullptr;
  int status = 0;
  // CFITSIO refuses to create a file that already exists.
  fs::remove(p);
  long axes[3] = {w, h, 3};
  // Each CFITSIO call returns at once when status is already non-zero, so the first error passes
  // through the rest and one test at the end is enough.
  fits_create_file(&f, p.c_str(), &status);
  fits_create_img(f, BYTE_IMG, 3, axes, &status);
  // The image has three axes, colour last, so the interleaved pixels are split into whole planes:
  // with n pixels, pixel i has its red at i, green at n + i and blue at 2n + i.
  std::vector<std::uint8_t> planes(rgb.size());
  const std::size_t n = std::size_t(w) * h;
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) planes[k * n + i] = rgb[3 * i + k];
  fits_write_img(f, TBYTE, 1, static_cast<LONGLONG>(planes.size()), planes.data(), &status);
  fits_close_file(f, &status);
  return status == 0;
}

// Sorts its own copy. Of five times it takes the third, of seven the fourth, so one slow pass does
// not move the result; an even count gives the upper of the middle two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// fsync acts on the file and not on the descriptor that wrote it, so reopening it for reading is
// enough to flush what the writer left in the cache.
bool sync_file(const fs::path& p) {
  const int fd = open(p.c_str(), O_RDONLY);
  const bool ok = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// The sync pushes out writes still pending from the pass before, so that the next pass is not
// slowed by them.
void clear_scratch() {
  for (const auto& e : fs::directory_iterator(scratch())) fs::remove(e.path());
  sync();
}

// Each iteration saves the burst three ways and keeps a time for each. The counters come from
// those times alone; the benchmark's own time also holds the clearing and syncing between passes.
void BM_SaveQueue(benchmark::State& state, const char16_t* ext, bool astronomy,
                  bool (*reference)(const fs::path&, const std::vector<std::uint8_t>&, int, int)) {
  if (!grab_burst()) return state.SkipWithError("no frames (ZORVIK_SIMCAM=1 simulates a camera)");
  std::vector<double> queue_s, ref_s, synced_s;
  double max_push_ms = 0;
  const auto run_queue = [&] {
    // Built before the clock starts, so setting up the queue is not counted.
    kviews::CaptureSaveQueue q([astronomy](kviews::CaptureSaveJob& j) { kcap::RunCaptureSaveJob(j, astronomy); });
    const auto t0 = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
      kviews::CaptureSaveJob job;
      // The job gets its own image, since the burst is needed again in later passes. The clone
      // counts in the queue's total but lies before p0, so max_push_ms is the time of Push alone.
      job.image = burst()[std::size_t(i)].clone();
      job.path = kbase::path_to_u16(scratch() / ("q" + std::to_string(i))) + u"." + ext;
      const auto p0 = Clock::now();
      q.Push(std::move(job));
      max_push_ms = std::max(max_push_ms, std::chrono::duration<double, std::milli>(Clock::now() - p0).count());
    }
    q.Drain();
    queue_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    // Done after the time is taken, and after Drain. The string_view makes this compare the
    // characters; ext by itself is only a pointer.
    if (ext == std::u16string_view(u"tif")) learn_tiff_scheme(scratch() / "q0.tif");
    return true;
  };
  // The conversion to RGB rows is part of the direct time. With durable set, each file is synced
  // before the next is begun.
  const auto run_direct = [&](bool durable) {
    const auto r0 = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
      const kimage::Dib& d = burst()[std::size_t(i)];
      const auto rgb = rgb_rows(d);
      const fs::path p = scratch() / ((durable ? "s" : "r") + std::to_string(i));
      if (!reference(p, rgb, d.width(), d.height()) || (durable && !sync_file(p))) return false;
    }
    (durable ? synced_s : ref_s).push_back(std::chrono::duration<double>(Clock::now() - r0).count());
    return true;
  };
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      clear_scratch();
      // 0 is the queue, 1 direct, 2 direct and synced. The order rotates, 0 1 2, then 1 2 0, then
      // 2 0 1, so no way always goes first. The queue leads the first turn, which lets the TIFF
      // scheme be learned before write_tiff needs it.
      const int which = (turn + k) % 3;
      if (!(which == 0 ? run_queue() : run_direct(which == 2))) return state.SkipWithError("reference write failed");
    }
    ++turn;
  }
  const double q = median(queue_s), r = median(ref_s), s = median(synced_s);
  state.counters["width"] = burst()[0].width();
  state.counters["height"] = burst()[0].height();
  state.counters["queue_stills_per_s"] = kBurst / q;
  state.counters["direct_stills_per_s"] = kBurst / r;
  state.counters["direct_synced_stills_per_s"] = kBurst / s;
  // Above 1 the queue is slower: 6 s against 3 s gives 2.
  state.counters["queue_time_per_direct"] = q / r;
  state.counters["queue_time_per_direct_synced"] = q / s;
  state.counters["max_push_ms"] = max_push_ms;
}
BENCHMARK_CAPTURE(BM_SaveQueue, tiff_vs_libtiff, u"tif", false, &write_tiff)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SaveQueue, png_vs_libpng, u"png", false, &write_png)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SaveQueue, fits_vs_cfitsio, u"fits", true, &write_fits)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SerRecording(benchmark::State& state) {
  if (!grab_burst()) return state.SkipWithError("no frames");
  const kimage::Dib& d = burst()[0];
  const auto rgb = rgb_rows(d);
  constexpr int kFrames = 48;
  std::vector<double> ser_s, ref_s;
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      clear_scratch();
      // The two sides swap places each turn: SER first in turn 0, the plain write first in turn 1.
      if ((turn + k) % 2 == 0) {
        const auto t0 = Clock::now();
        SerWriter w;
        w.open(scratch() / "rec.ser", kSerBgr, static_cast<std::uint32_t>(d.width()),
               static_cast<std::uint32_t>(d.height()), 8);
        for (int i = 0; i < kFrames; ++i) w.add_frame(rgb.data(), rgb.size(), static_cast<std::uint64_t>(i + 1));
        // Closing is inside the timed part, as the fsync is on the other side.
        if (!w.close()) return state.SkipWithError("SER write failed");
        ser_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      } else {
        const auto r0 = Clock::now();
        const int fd = open((scratch() / "ref.raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A short write counts as a failure, since the rate would otherwise be for fewer bytes
        // than the SER side wrote.
        bool ok = fd >= 0;
        for (int i = 0; i < kFrames && ok; ++i)
          ok = write(fd, rgb.data(), rgb.size()) == static_cast<ssize_t>(rgb.size());
        ok = ok && fsync(fd) == 0;
        if (fd >= 0) close(fd);
        if (!ok) return state.SkipWithError("write failed");
        ref_s.push_back(std::chrono::duration<double>(Clock::now() - r0).count());
      }
    }
    ++turn;
  }
  state.counters["ser_frames_per_s"] = kFrames / median(ser_s);
  state.counters["write_frames_per_s"] = kFrames / median(ref_s);
  state.counters["ser_time_per_write"] = median(ser_s) / median(ref_s);
}
BENCHMARK(BM_SerRecording)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kbench::camera_benchmark_main(argc, argv, {{}, [] {
                                                      // Drops the frames and removes the scratch directory
                                                      // with all that is left in it.
                                                      burst().clear();
                                                      fs::remove_all(scratch());
                                                    }});
}

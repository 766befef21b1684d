// Demosaic speed and quality: our four methods against OpenCV and libdc1394 on the same frames.
//
// Frames: a procedural natural-looking colour scene (smooth gradients, soft "cloud" structure at two
// scales, sharp-edged antialiased shapes, fine gratings and grain, a slight optical blur), mosaiced in each
// of the four Bayer patterns at 5 and 20 megapixels, 8 and 12 bits. Counters: MP/s and PSNR (dB) against
// the full-colour original over all three channels with an 8-pixel margin.
//
// Run: build/bin/bench_demosaic [--benchmark_filter=...]; the exported conversion against OpenCV plus its
// conversion: --benchmark_filter='debayer_v2|bilinear_convert'.

#include <benchmark/benchmark.h>
#include <dc1394/conversions.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camera_sdk/include/quilmar.h"
#include "camera_sdk/kernels/kernels.h"

namespace qk = quilmar::kernels;

namespace {

struct Size {
  const char* name;
  int w, h;
};
// BenchV2 uses index 1 directly, so the order matters. Both sides are even, which keeps whole 2x2
// Bayer cells, and both widths give rows of w * 3 samples divisible by 4 (2592 * 3 = 7776), which
// Runner::Run relies on.
const Size kSizes[] = {{"5MP", 2592, 1944}, {"20MP", 5472, 3648}};

// Returns float BGR in 0..1. Layers go on in order, so objects cover the soft structure, gratings
// and grain lie over both, and the final blur softens all of them. The fixed seeds give the 8-bit
// and 12-bit frames of one size the same scene.
cv::Mat MakeScene(int w, int h) {
  std::mt19937 rng(12345);
  // randu and randn draw from OpenCV's own generator: reseeded, the scene does not depend on what ran
  // before it.
  cv::theRNG() = cv::RNG(12345);
  cv::Mat f(h, w, CV_32FC3);
  for (int y = 0; y < h; ++y) {
    auto* p = f.ptr<cv::Vec3f>(y);
    for (int x = 0; x < w; ++x) {
      const float u = static_cast<float>(x) / w, v = static_cast<float>(y) / h;
      // Blue runs 0.15 to 0.70 left to right and green peaks at 0.60 halfway down. Red is 0.75 in
      // the top left and bottom right corners and falls to 0.15 along u + v = 1.
      p[x] = cv::Vec3f(0.15f + 0.55f * u, 0.25f + 0.35f * std::sin(3.1416f * v),
                       0.45f + 0.3f * std::cos(6.2832f * (u + v) * 0.5f));
    }
  }
  // Soft structure at two scales, like foliage, clouds or tissue.
  for (int scale : {96, 12}) {
    // A small random grid enlarged to the full frame: at width 2592, scale 96 gives 27 columns and
    // scale 12 gives 216. The minimum of 2 keeps the grid from becoming empty on small frames.
    cv::Mat n(std::max(2, h / scale), std::max(2, w / scale), CV_32FC3), up;
    cv::randu(n, cv::Scalar::all(scale > 50 ? -0.25 : -0.12), cv::Scalar::all(scale > 50 ? 0.25 : 0.12));
    cv::resize(n, up, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
    f += up;
  }
  // Sharp-edged objects.
  std::uniform_real_distribution<float> uf(0, 1);
  // Object count follows the area, so density is equal at both sizes: 125 objects at 5 MP, 499 at
  // 20 MP.
  const int objects = w * h / 40000;
  for (int i = 0; i < objects; ++i) {
    const cv::Point c(static_cast<int>(uf(rng) * w), static_cast<int>(uf(rng) * h));
    const cv::Scalar col(uf(rng), uf(rng), uf(rng));
    // The product of two uniform draws favours small objects; at width 2592 r runs from 4 to about
    // 220.
    const int r = 4 + static_cast<int>(uf(rng) * uf(rng) * w / 12);
    switch (i % 3) {
      case 0: cv::circle(f, c, r, col, cv::FILLED, cv::LINE_AA); break;
      case 1: cv::rectangle(f, c, c + cv::Point(r, r / 2 + 2), col, cv::FILLED, cv::LINE_AA); break;
      default: cv::line(f, c, c + cv::Point(r * 2, r), col, 1 + i % 4, cv::LINE_AA); break;
    }
  }
  // Fine gratings in a few patches and sensor-like grain.
  for (int i = 0; i < 6; ++i) {
    // The origin stays a sixth of the frame away from the right and bottom edges, so the loops
    // below never leave the image.
    const int x0 = static_cast<int>(uf(rng) * (w - w / 6)), y0 = static_cast<int>(uf(rng) * (h - h / 6));
    // Periods are 3, 7, 11, 15, 19 and 23 pixels. Red and blue are sampled every second pixel, so
    // they cannot resolve a period under 4, and the first patch provokes colour aliasing.
    const float period = 3.0f + 4.0f * i, angle = 0.5f * i;
    for (int y = y0; y < y0 + h / 6; ++y) {
      auto* p = f.ptr<cv::Vec3f>(y);
      for (int x = x0; x < x0 + w / 6; ++x) {
        const float s = 0.2f * std::sin((std::cos(angle) * x + std::sin(angle) * y) * 6.2832f / period);
        p[x] += cv::Vec3f(s, s, s);
      }
    }
  }
  cv::Mat grain(h, w, CV_32FC3);
  // A sigma of 0.01 is about 2.5 levels at 8 bits and 41 at 12 bits, before the blur below reduces
  // it.
  cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(0.01));
  f += grain;
  cv::GaussianBlur(f, f, cv::Size(0, 0), 0.6);
  // Clamping has to come last, since the added layers can leave 0..1. At 12 bits the conversion in
  // GetFrame saturates only at 65535, so a value above 1 would otherwise exceed 4095.
  cv::max(f, 0.0, f);
  cv::min(f, 1.0, f);
  return f;
}

// Colour (0 blue, 1 green, 2 red) at (x, y) by pattern code, memory order.
constexpr int kCell[4][2][2] = {{{1, 2}, {0, 1}}, {{2, 1}, {1, 0}}, {{0, 1}, {1, 2}}, {{1, 0}, {2, 1}}};
// Indexed by the same pattern code as kCell. OpenCV names a pattern by the second and third pixels
// of the second row, so pattern 1, whose cell is RG over GB, is BayerBG here.
const int kCvBilinear[4] = {cv::COLOR_BayerGB2BGR, cv::COLOR_BayerBG2BGR, cv::COLOR_BayerRG2BGR, cv::COLOR_BayerGR2BGR};
const int kCvVng[4] = {cv::COLOR_BayerGB2BGR_VNG, cv::COLOR_BayerBG2BGR_VNG, cv::COLOR_BayerRG2BGR_VNG,
                       cv::COLOR_BayerGR2BGR_VNG};
const int kCvEa[4] = {cv::COLOR_BayerGB2BGR_EA, cv::COLOR_BayerBG2BGR_EA, cv::COLOR_BayerRG2BGR_EA,
                      cv::COLOR_BayerGR2BGR_EA};
// The same pattern order again, but libdc1394 spells out the cell from its top left pixel, so
// these names read directly against kCell.
const dc1394color_filter_t kDcTile[4] = {DC1394_COLOR_FILTER_GRBG, DC1394_COLOR_FILTER_RGGB, DC1394_COLOR_FILTER_BGGR,
                                         DC1394_COLOR_FILTER_GBRG};

struct Frame {
  cv::Mat truth;   // CV_8UC3 or CV_16UC3 (12-bit values), BGR
  cv::Mat raw[4];  // mosaic per pattern
};

// Builds the truth and all four mosaics on first request and keeps them until exit, so callers may
// hold references and pointers into the frame. A depth other than 8 is treated as 12.
const Frame& GetFrame(int sizeIndex, int depth) {
  static std::map<std::pair<int, int>, std::unique_ptr<Frame>> cache;
  auto& slot = cache[{sizeIndex, depth}];
  if (!slot) {
    slot = std::make_unique<Frame>();
    const Size& s = kSizes[sizeIndex];
    cv::Mat f = MakeScene(s.w, s.h);
    const int type = depth == 8 ? CV_8UC3 : CV_16UC3;
    f.convertTo(slot->truth, type, depth == 8 ? 255.0 : 4095.0);
    for (int p = 0; p < 4; ++p) {
      cv::Mat raw(s.h, s.w, depth == 8 ? CV_8UC1 : CV_16UC1);
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
          // The parities of y and x pick the cell entry: pattern 1 at x = 3, y = 0 reads
          // kCell[1][0][1] = 1, so the green sample is kept.
          const int c = kCell[p][y & 1][x & 1];
          if (depth == 8) raw.at<uint8_t>(y, x) = slot->truth.at<cv::Vec3b>(y, x)[c];
          else raw.at<uint16_t>(y, x) = slot->truth.at<cv::Vec3w>(y, x)[c];
        }
      slot->raw[p] = raw;
    }
  }
  return *slot;
}

// Both images need the same size and BGR order. An error of one level everywhere at 8 bits gives
// 10 * log10(255 * 255) = 48.1 dB; identical images give infinity.
double Psnr(const cv::Mat& truth, const cv::Mat& out, int depth) {
  const int m = 8;
  const cv::Rect r(m, m, truth.cols - 2 * m, truth.rows - 2 * m);
  cv::Mat a, b;
  truth(r).convertTo(a, CV_64FC3);
  out(r).convertTo(b, CV_64FC3);
  cv::Mat d = a - b;
  // This is still the sum of squares over the three channels; the division by the sample count
  // follows in the return line.
  const double mse = cv::sum(d.mul(d))[0] + cv::sum(d.mul(d))[1] + cv::sum(d.mul(d))[2];
  const double peak = depth == 8 ? 255.0 : 4095.0;
  return 10.0 * std::log10(peak * peak / (mse / (3.0 * r.area())));
}

// Band workers started once and woken for each frame, as the pipeline keeps its own: the calling
// thread takes the first band, the two workers the others.
class BandPool {
 public:
  BandPool() {
    // Threads start in the body, once all members are initialised. workers_ is declared before the
    // mutex and conditions, so starting them in its initialiser would let Loop use members not yet
    // constructed.
    for (int i = 0; i < 2; ++i) workers_[i] = std::thread([this, i] { Loop(i); });
  }
  ~BandPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex so that a worker between testing its condition and going to sleep
      // cannot miss the wake-up.
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }
  // Blocks until all three bands are done. One call at a time: fn_, h_ and pending_ describe a
  // single frame.
  void Run(int h, const std::function<void(int, int)>& fn) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the address is kept; it stays valid because Run waits for both workers before
      // returning.
      fn_ = &fn;
      h_ = h;
      pending_ = 2;
      // A counter rather than a flag: each worker compares it with its own last value, so both
      // take the frame and neither takes it twice.
      ++frame_;
    }
    wake_.notify_all();
    // Bands join without gaps even when h is not a multiple of 3: h = 10 gives 0-3, 3-6 and 6-10.
    fn(0, h / 3);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void Loop(int i) {
    // Matches the initial frame_, so a worker that gets going only after the first Run has posted
    // its frame still sees a difference and does its band.
    std::uint64_t seen = 0;
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || frame_ != seen; });
      if (stop_) return;
      seen = frame_;
      const std::function<void(int, int)>* fn = fn_;
      const int h = h_;
      // The band runs unlocked; otherwise the two workers would take turns instead of running in
      // parallel.
      lock.unlock();
      (*fn)((i + 1) * h / 3, (i + 2) * h / 3);
      lock.lock();
      if (--pending_ == 0) done_.notify_one();
    }
  }
  std::thread workers_[2];
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int, int)>* fn_ = nullptr;
  int h_ = 0, pending_ = 0;
  std::uint64_t frame_ = 0;
  bool stop_ = false;
};

// The pool is created on first use, so its threads exist only once a banded method has run.
BandPool& band_pool() {
  static BandPool pool;
  return pool;
}

// The order is relied on: kNames is indexed by it, Result treats everything from DcVng on as
// libdc1394, and registration loops up to DcEdge.
enum Method {
  OursM0,
  OursM0Bands,
  OursM1,
  OursM2,
  OursM3,
  OursM2Portable,
  OursM2Sse41,
  CvBilinear1,
  CvBilinearMT,
  CvVng,
  CvEa,
  DcVng,
  DcAhd,
  DcHq,
  DcEdge
};
const char* kNames[] = {"ours_m0_bilinear",
                        "ours_m0_3bands",
                        "ours_m1_vng",
                        "ours_m2_gradient",
                        "ours_m3_homogeneity",
                        "ours_m2_gradient_portable",
                        "ours_m2_gradient_sse41",
                        "opencv_bilinear_1thread",
                        "opencv_bilinear_mt",
                        "opencv_vng",
                        "opencv_ea",
                        "dc1394_vng",
                        "dc1394_ahd",
                        "dc1394_hqlinear",
                        "dc1394_edgesense"};

// Runs one conversion into out (BGR, continuous CV_8UC3/CV_16UC3). False if not offered at this depth.
struct Runner {
  Method method;
  int pattern, depth;
  // Not owned; it points into the cached frame, which outlives the runner.
  const cv::Mat* raw;
  cv::Mat out;
  std::vector<uint8_t> rgb8;
  std::vector<uint16_t> rgb16;
  qk::DemosaicM3Context m3;
  uint8_t table[16];

  Runner(Method m, int p, int d, const cv::Mat& r) : method(m), pattern(p), depth(d), raw(&r) {
    out.create(r.rows, r.cols, d == 8 ? CV_8UC3 : CV_16UC3);
    qk::MakeBayerCellTable(table, true);
    // The M3 calls take no bit depth argument, so the depth reaches them through this context,
    // which is reused from run to run.
    m3.bitDepth = static_cast<uint8_t>(d);
  }
  bool Supported() const {
    if (depth != 8 && method == CvVng) return false;
    return true;
  }
  void Run() {
    if (method == OursM2Portable || method == OursM2Sse41) {
      // The same kernel held on a narrower code path, for the figures before and after its vector rows.
      qk::ScopedKernelPath path(method == OursM2Portable ? qk::KernelPath::Portable : qk::KernelPath::Sse41);
      // The nested call must see OursM2 to reach the kernel switch, while path is still in scope.
      // Restoring the method afterwards makes the next iteration take the narrower path again.
      const Method held = method;
      method = OursM2;
      Run();
      method = held;
      return;
    }
    const int w = raw->cols, h = raw->rows;
    const uint8_t bd = static_cast<uint8_t>(depth);
    // Rows of w*3 samples: 4-byte aligned for both widths at these sizes, so the layouts match OpenCV's.
    if (depth == 8) {
      const uint8_t* s = raw->ptr<uint8_t>();
      uint8_t* d = out.ptr<uint8_t>();
      switch (method) {
        case OursM0: qk::DemosaicM0Bgr8(pattern, table, w, h, s, d, bd, 3, 1); break;
        case OursM0Bands:
          Bands([&](int y0, int y1) { qk::DemosaicM0Band8(pattern, w, h, s, d, bd, 3, 1, false, y0, y1); });
          break;
        case OursM1: qk::DemosaicM1Bgr8(pattern, table, w, h, s, d, bd, 3, 1); break;
        case OursM2: qk::DemosaicM2Bgr8(pattern, table, w, h, s, d, bd, 3, 1); break;
        case OursM3: qk::DemosaicM3Bgr8(&m3, pattern, table, w, h, s, d, 3, 1); break;
        default: Outside(); break;
      }
    } else {
      const uint16_t* s = raw->ptr<uint16_t>();
      uint16_t* d = out.ptr<uint16_t>();
      switch (method) {
        case OursM0: qk::DemosaicM0Bgr16(pattern, table, w, h, s, d, bd, 3, 1); break;
        case OursM0Bands:
          Bands([&](int y0, int y1) { qk::DemosaicM0Band16(pattern, w, h, s, d, bd, 3, 1, false, y0, y1); });
          break;
        case OursM1: qk::DemosaicM1Bgr16(pattern, table, w, h, s, d, bd, 3, 1); break;
        case OursM2: qk::DemosaicM2Bgr16(pattern, table, w, h, s, d, bd, 3, 1); break;
        case OursM3: qk::DemosaicM3Bgr16(&m3, pattern, table, w, h, s, d, 3, 1); break;
        default: Outside(); break;
      }
    }
  }
  template <class Fn>
  void Bands(Fn fn) {
    // The temporary std::function lives until this statement ends, which is after BandPool::Run
    // has finished with its address.
    band_pool().Run(raw->rows, std::function<void(int, int)>(fn));
  }
  void Outside() {
    const int w = raw->cols, h = raw->rows;
    switch (method) {
      case CvBilinear1:
      // Both variants make the same call; they differ only in the thread count that Bench sets
      // beforehand.
      case CvBilinearMT: cv::cvtColor(*raw, out, kCvBilinear[pattern]); break;
      case CvVng: cv::cvtColor(*raw, out, kCvVng[pattern]); break;
      case CvEa: cv::cvtColor(*raw, out, kCvEa[pattern]); break;
      default: {
        const dc1394bayer_method_t m = method == DcVng   ? DC1394_BAYER_METHOD_VNG
                                       : method == DcAhd ? DC1394_BAYER_METHOD_AHD
                                       : method == DcHq  ? DC1394_BAYER_METHOD_HQLINEAR
                                                         : DC1394_BAYER_METHOD_EDGESENSE;
        if (depth == 8) {
          // Allocates on the first call only. Bench makes that call before timing, so later runs
          // reuse the buffer.
          rgb8.resize(static_cast<size_t>(w) * h * 3);
          dc1394_bayer_decoding_8bit(raw->ptr<uint8_t>(), rgb8.data(), w, h, kDcTile[pattern], m);
        } else {
          rgb16.resize(static_cast<size_t>(w) * h * 3);
          dc1394_bayer_decoding_16bit(raw->ptr<uint16_t>(), rgb16.data(), w, h, kDcTile[pattern], m, depth);
        }
      }
    }
  }
  // The outside libraries' own output as BGR for the PSNR.
  cv::Mat Result() {
    if (method < DcVng) return out;
    // Wraps the vector without copying; the colour conversion then writes to a new matrix that
    // does not depend on the runner's buffers.
    cv::Mat rgb = depth == 8 ? cv::Mat(raw->rows, raw->cols, CV_8UC3, rgb8.data())
                             : cv::Mat(raw->rows, raw->cols, CV_16UC3, rgb16.data());
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
  }
};

void Bench(benchmark::State& state, Method method, int sizeIndex, int depth, int pattern) {
  const Frame& f = GetFrame(sizeIndex, depth);
  Runner r(method, pattern, depth, f.raw[pattern]);
  if (!r.Supported()) {
    state.SkipWithError("not offered at this depth");
    return;
  }
  const int prevThreads = cv::getNumThreads();
  // CvBilinearMT is left out and keeps OpenCV's current thread count. The setting is process-wide,
  // hence the restore after the loop.
  if (method == CvBilinear1 || method == CvVng || method == CvEa) cv::setNumThreads(1);
  // An untimed run that allocates buffers and supplies the image for the PSNR, so neither cost
  // enters the timing.
  r.Run();
  const double psnr = Psnr(f.truth, r.Result(), depth);
  for (auto _ : state) {
    r.Run();
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(prevThreads);
  const double mp = static_cast<double>(f.raw[pattern].total()) / 1e6;
  // kIsRate divides the total by elapsed time, which is wall time because of UseRealTime at
  // registration. That matters for the banded and multithreaded methods, whose work is partly on
  // other threads.
  state.counters["MP/s"] = benchmark::Counter(mp * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["PSNR"] = psnr;
}

// The exported standalone conversion at each input depth and output width on the 20 MP frame, beside
// OpenCV's bilinear demosaic plus the conversion its output needs to be the same kind of image (one
// thread each; medians of three).
struct V2Case {
  // bits is the size of an output pixel: 24 is three 8-bit channels, 32 is four, 48 is three
  // 16-bit channels.
  int depth, bits;
};
const V2Case kV2Cases[] = {{8, 24}, {12, 24}, {12, 32}, {12, 48}};

void BenchV2(benchmark::State& state, bool ours, V2Case c) {
  const Frame& f = GetFrame(1, c.depth);
  // Pattern 1 is the RGGB mosaic, matching the code passed to Quilmar_deBayerV2 and
  // kCvBilinear[1].
  const cv::Mat& raw = f.raw[1];
  const int w = raw.cols, h = raw.rows;
  cv::Mat out(h, w, c.bits == 24 ? CV_8UC3 : c.bits == 32 ? CV_8UC4 : CV_16UC3), mid;
  const int prevThreads = cv::getNumThreads();
  cv::setNumThreads(1);
  auto run = [&] {
    if (ours) {
      Quilmar_deBayerV2(QUILMAR_FOURCC('R', 'G', 'G', 'B'), w, h, raw.data, out.data, static_cast<uint8_t>(c.depth),
                        static_cast<uint8_t>(c.bits));
    } else if (c.depth == 8 || c.bits == 48) {
      // Here the samples keep their container width, so the demosaic alone already gives the
      // wanted image.
      cv::cvtColor(raw, out, kCvBilinear[1]);
    } else {
      cv::cvtColor(raw, mid, c.bits == 32 ? cv::COLOR_BayerBG2BGRA : kCvBilinear[1]);
      // 12-bit values are divided by 16 with rounding and saturation: 2048 becomes 128, and 4095
      // gives 255.9, which ends at 255.
      mid.convertTo(out, CV_8U, 1.0 / (1 << (c.depth - 8)));
    }
  };
  run();
  for (auto _ : state) {
    run();
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(prevThreads);
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(raw.total()) / 1e6 * state.iterations(), benchmark::Counter::kIsRate);
}

// The value is unused; initialising it registers the benchmarks before main starts. Names come out
// like ours_debayer_v2/20MP/12to48.
const int kRegisteredV2 = [] {
  for (const V2Case& c : kV2Cases)
    for (bool ours : {true, false}) {
      const std::string name = std::string(ours ? "ours_debayer_v2" : "opencv_bilinear_convert") + "/20MP/" +
                               std::to_string(c.depth) + "to" + std::to_string(c.bits);
      benchmark::RegisterBenchmark(name.c_str(), BenchV2, ours, c)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3)
          ->Repetitions(3)
          ->ReportAggregatesOnly(true)
          ->UseRealTime();
    }
  return 0;
}();

// Registers 145 runs: five size and pattern pairs per depth, with 15 methods at 8 bits and 14 at
// 12. No frame is built here; GetFrame does that when a selected benchmark runs.
const int kRegistered = [] {
  for (int depth : {8, 12})
    for (int s = 0; s < 2; ++s)
      for (int p = 0; p < 4; ++p) {
        // Speed is pattern-independent: the 20 MP frames run pattern 1 only.
        if (s == 1 && p != 1) continue;
        for (int m = 0; m <= DcEdge; ++m) {
          // Mirrors Runner::Supported, so the unsupported combination is not listed at all instead
          // of showing up as an error.
          if (depth != 8 && m == CvVng) continue;
          const std::string name =
              std::string(kNames[m]) + "/" + kSizes[s].name + "/" + std::to_string(depth) + "bit/p" + std::to_string(p);
          benchmark::RegisterBenchmark(name.c_str(), Bench, static_cast<Method>(m), s, depth, p)
              ->Unit(benchmark::kMillisecond)
              ->MinTime(0.3)
              ->UseRealTime();
        }
      }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();

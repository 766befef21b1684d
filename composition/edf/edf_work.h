// The state of one pyramid job (methods 0, 1 and 3): padded geometry, numbered planes, the pyramid
// level table and the row workers. Lives on the job thread; workers touch only their rows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "composition/edf/edf_engine.h"
#include "platform/base/event.h"
#include "platform/base/wintypes.h"

typedef struct fftwf_plan_s* fftwf_plan;

namespace kedf {

// Smallest even b >= n + 4 of the form 2^i * 3^j * 5^k * 7^l, i >= 2, odd part <= 32; 0 when none
// lies below n + 2004.
int edf_padded_size(int n);

// Worker count for a stack (0, 2 or 4) by the size rule.
int edf_worker_count(std::uint64_t frames, int pw, int ph, int width, int height, unsigned processors);

enum Plane : int {
  kPlaneFused = 512,
  kPlaneDepth = 515,
  kPlaneReal0 = 517,  // 517..519 float planes (R, G, B or the depth map)
  kPlaneMask = 523,
  kPlaneAcc0 = 524,   // 524..526 level-0 fused detail / sums
  kPlanePyr0 = 527,   // 527..529 fused pyramids
  kPlaneLab0 = 530,   // 530..532 level-0 labels / weight sums
  kPlaneBest0 = 533,  // 533..535 level-0 best measure
  kPlaneBestP = 536,  // 536..538 best measure of the pyramid levels
  kPlaneWork0 = 540,
  kPlaneWorkPyr = 541,
  kPlaneWork2 = 542,
  kPlaneScratch = 543,
  kPlaneGrey = 544,
  kPlaneEnergy = 545,
  kPlaneCount = 548,
};

struct Level {
  std::int64_t offset;
  int w, h;    // full size with the 2-cell border
  int iw, ih;  // interior size
};

class EdfWork {
 public:
  // Motion of one frame against the one before it.
  struct Fit {
    int x = 0, y = 0;
    double s = 1.0;
    double angle = 0.0;  // radians
  };

  EdfWork(bool depth_map, const std::atomic<std::int32_t>* running, EdfCallback callback, std::uintptr_t user);
  ~EdfWork();
  EdfWork(const EdfWork&) = delete;
  EdfWork& operator=(const EdfWork&) = delete;

  bool Prepare();
  std::int32_t* Acquire(int plane);
  void Release(int plane) { Release(plane, true); }
  void Release(int plane, bool keep);

  bool LoadFrames(const unsigned char* const* pixels, std::uint64_t count, int width, int height);
  bool LoadFrameFiles(const char16_t* const* paths, std::uint64_t count, const EdfFileReader& reader);
  void StartWorkers();
  void WriteResult(unsigned char* pixels);
  void Teardown();

  // Alignment (kind 1 shift and scale, other shift, scale and rotation). False when it stopped
  // on a cleared running flag or a plane without memory (failed_memory() tells).
  bool Align(unsigned kind, int max_angle);
  std::int64_t MatchScore(const std::int32_t* ref, const std::int32_t* cur, int w, int h, int x, int y, double s);
  std::int64_t MatchScoreDisc(const std::int32_t* ref, const std::int32_t* cur, int w, int h, int x, int y, double s);

  // Pyramid fusion.
  bool BuildPyramidTable();
  bool AddFrameMaxAbs(int frame);
  bool AddFrameWeighted(int frame);
  bool FinishMaxAbs(int g0, int g1, int gb);
  bool FinishWeighted(int g0, int g1, int gb);
  bool FinishDepthMap(int strength, int island, int lowpass, int highpass, int contrast);

  bool running() const { return running_->load(std::memory_order_relaxed) != 0; }
  bool failed_memory() const { return failed_memory_; }
  void Report(std::uintptr_t p, std::uint32_t w, std::int32_t h, std::int32_t code) { callback_(p, w, h, user_, code); }

  // Geometry and state read by tests.
  int pw() const { return pw_; }
  int ph() const { return ph_; }
  int border() const { return border_; }
  int workers() const { return workers_; }
  int levels() const { return L_; }
  const std::vector<Fit>& fits() const { return fits_; }
  const Level& level(int k) const { return lv_[k]; }
  std::uint64_t frames() const { return frames_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const BITMAPINFOHEADER& first_header() const { return header_; }
  std::int64_t plane_cells() const { return plane_cells_; }
  // Cell of a frame-sized plane at padded position (x, y).
  static std::int64_t At(int pw, int x, int y) { return static_cast<std::int64_t>(y) * pw + x; }

  // Runs kernel(row, worker) for rows 0..rows-1, spread over the workers row by row (rows w,
  // w + n, ...), or on this thread when there are none or single is set.
  void RunRows(int job, int rows, bool single, const std::function<void(int, int)>& kernel);

 private:
  struct WorkerSlot;
  void WorkerMain(int index, WorkerSlot* slot);
  bool CopyFrame(int index, const unsigned char* rows);
  void MirrorBorder(std::int32_t* plane);
  void Fail(std::int32_t code, std::uintptr_t index = 0) { Report(index, 0, 0, code); }

  // Pyramid helpers (edf_pyramid.cpp).
  void LevelBorder(std::int32_t* p, const Level& l);
  void DetailBorder(std::int32_t* p, const Level& l);
  void Filter5(const std::int32_t* src, std::int32_t* dst, const Level& l);
  void Reduce(const std::int32_t* fine, const Level& lf, std::int32_t* coarse, const Level& lc, int job);
  void Expand(const std::int32_t* coarse, const Level& lc, std::int32_t* fine, const Level& lf, int job);
  void AnalysisSubtract(std::int32_t* g, const std::int32_t* e, const Level& l, bool square, int job);
  // combine(synthesis value, cell index) for every interior cell of l.
  // combine(value, cell) for every inner cell of the level (inlined: it runs per cell); Round: the
  // value to the nearest (round16) instead of truncated, for the weighted road at unit scale.
  template <bool Round, class Combine>
  void Synthesis(const std::int32_t* e, const Level& l, const Combine& combine);
  bool EnergyPyramid(int frame);
  bool BuildPyramid(int frame, int channel);
  bool AddFrame(int frame, bool weighted);
  bool ColourPyramid(int frame, int channel);
  bool FinishChannel(int channel, bool weighted, int g0, int g1, int gb);
  const Level& Level0() const { return lv_[0]; }
  bool PlanRealFft();

  // Alignment helpers (edf_align.cpp).
  void Equalise();
  struct Pyramid {
    std::vector<const std::int32_t*> level;
    std::vector<int> w, h;
  };
  bool BuildSearchPyramid(const std::int32_t* frame, int pyr_plane, Pyramid& out);
  bool ClimbAll(const Pyramid& ref, const Pyramid& cur, Fit& fit);
  bool ShiftClimb(const std::int32_t* ref, const std::int32_t* cur, int w, int h, Fit& fit, std::int64_t& best);
  bool AlignTranslation();
  bool AlignRotation(int limit);
  bool ResampleShiftScale(int m, int X, int Y, double S);
  bool ResampleRotation(int m, int X, int Y, double S, double angle);
  void Rotate(const std::int32_t* src, std::int32_t* dst, double angle);
  std::vector<Fit> fits_;

  // Depth map helpers (edf_depth.cpp).
  bool DepthLabels(int strength);
  void RemoveIslands(int island);
  bool FillHoles();
  bool LowPassDepth(int lowpass);
  void ComposeDepth();
  bool BoostResult(int highpass);
  void Contrast(int contrast);
  void BuildMask(float* mask, double p, bool lowpass);
  void FilterReal(float* buf, const float* mask);
  void ConvertResult();

  bool depth_map_;
  const std::atomic<std::int32_t>* running_;
  EdfCallback callback_;
  std::uintptr_t user_;
  bool failed_memory_ = false;

  std::uint64_t frames_ = 0;
  int width_ = 0, height_ = 0, pw_ = 0, ph_ = 0, border_ = 0;
  std::int64_t plane_cells_ = 0;
  std::size_t plane_bytes_ = 0;

  Level lv_[27] = {};
  int L_ = 0;
  std::int64_t total_ = 0, total2_ = 0;

  int workers_ = 0;
  std::vector<WorkerSlot*> slots_;
  int job_ = 0;
  int job_rows_ = 0;
  const std::function<void(int, int)>* job_kernel_ = nullptr;

  struct PlaneEntry {
    std::int32_t* cells = nullptr;
    int refs = 0;
    bool kept = false;
    int pool = -1;
  };
  std::vector<PlaneEntry> planes_;
  struct Mapping {
    void* base;
    std::size_t bytes;
  };
  std::vector<Mapping> pool_;  // the planes' memory (with headroom), one mapping per bound plane

  fftwf_plan r2c_ = nullptr;
  fftwf_plan c2r_ = nullptr;
  BITMAPINFOHEADER header_ = {};
};

// FFTW planning is not thread-safe: every plan is made and destroyed under this lock.
void edf_fft_lock();
void edf_fft_unlock();

// Plans are made once per shape for the process and run on new arrays of the same layout and
// alignment (fftwf_malloc). `make` runs under the planning lock; the plan belongs to the cache.
// Null when it cannot be made (a failed attempt is not kept).
struct EdfFftShape {
  int kind;  // caller's code for the transform family
  int n0, n1;
  bool operator<(const EdfFftShape& o) const {
    return kind != o.kind ? kind < o.kind : n0 != o.n0 ? n0 < o.n0 : n1 < o.n1;
  }
};
fftwf_plan edf_fft_plan(const EdfFftShape& shape, const std::function<fftwf_plan()>& make);

}  // namespace kedf

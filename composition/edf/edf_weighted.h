// Method 2: every frame aligned to a reference by the outside matcher, weighted per pixel by its
// fine detail (the frame less a frequency-boosted copy), averaged, then boosted once more.
#pragma once

#include <atomic>
#include <cstdint>

#include "composition/edf/edf_engine.h"

typedef float fftwf_complex[2];
typedef struct fftwf_plan_s* fftwf_plan;

namespace kedf {

class EdfFftFilter {
 public:
  explicit EdfFftFilter(const std::atomic<std::int32_t>* running) : running_(running) {}
  ~EdfFftFilter();
  EdfFftFilter(const EdfFftFilter&) = delete;
  EdfFftFilter& operator=(const EdfFftFilter&) = delete;

  // Every operation: 0, -1 when a buffer or plan is missing, -4 when the running flag is clear.
  int Plan(int w, int h);
  int BuildMask();
  int LoadRgb(const unsigned char* rows);
  int Forward();
  int ApplyMask();
  int Inverse();
  int StoreMagnitude(unsigned char* rows);
  int Accumulate(const unsigned char* rows, const std::int32_t* weights);
  int Normalise(const std::int32_t* weight_sum);
  int LoadPlanes(const float* r, const float* g, const float* b);

  const float* mask() const { return mask_; }
  float* accumulator(int channel) { return acc_[channel]; }

 private:
  bool stopped() const { return running_ && running_->load(std::memory_order_relaxed) == 0; }
  bool ready() const;

  const std::atomic<std::int32_t>* running_;
  int w_ = 0, h_ = 0;
  float* mask_ = nullptr;
  fftwf_complex* spatial_[3] = {};
  fftwf_complex* spectrum_[3] = {};
  float* acc_[3] = {};
  fftwf_plan forward_ = nullptr;
  fftwf_plan backward_ = nullptr;
  double knee_ = 0.65;
  double width_ = 1.0;
};

// Frames are 24-bit bottom-up rows, frame 0 the reference. Reports progress from 100 - span up;
// on failure reports the code and returns false; on success reports 100 and returns true
// without the final code 0.
bool edf_fuse_weighted(const unsigned char* const* frames, int count, int w, int h, unsigned char* result,
                       EdfCallback callback, std::uintptr_t user, int span, const std::atomic<std::int32_t>* running);

}  // namespace kedf

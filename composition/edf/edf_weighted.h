// Method 2: every frame aligned to a reference by the outside matcher, weighted per pixel by its
// fine detail (the frame less a frequency-boosted copy), averaged, then boosted once more.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "composition/edf/edf_engine.h"

typedef float fftwf_complex[2];
typedef struct fftwf_plan_s* fftwf_plan;

namespace kedf {

class EdfRowPool;

// The three channels go through one real-to-complex transform of each plane (the input is real
// and the mask symmetric, so the filtered image is real: its magnitude is the absolute value).
class EdfFftFilter {
 public:
  explicit EdfFftFilter(const std::atomic<std::int32_t>* running, EdfRowPool* pool = nullptr)
      : running_(running), pool_(pool) {}
  ~EdfFftFilter();
  EdfFftFilter(const EdfFftFilter&) = delete;
  EdfFftFilter& operator=(const EdfFftFilter&) = delete;

  // Every operation: 0, -1 when a buffer or plan is missing, -4 when the running flag is clear.
  // sets: 1, or 2 for a second set of spatial planes (one frame filtered while the one before is
  // used).
  int Plan(int w, int h, int sets = 1);
  int BuildMask();
  int LoadRgb(const unsigned char* rows);
  int Forward();
  int ApplyMask();
  int Inverse();
  int StoreMagnitude(unsigned char* rows);
  // With a weight sum, map values of 0 first become 1 and the sum grows by the map.
  int Accumulate(const unsigned char* rows, std::int32_t* weights, std::int32_t* weight_sum = nullptr);
  int Normalise(const std::int32_t* weight_sum);
  int LoadPlanes(const float* r, const float* g, const float* b);

  // LoadRgb, Forward, ApplyMask and Inverse of one image into spatial set `set`, with the row
  // loops on `pool` (null: this thread).
  int Boost(EdfRowPool* pool, const unsigned char* rows, int set);

  const float* mask() const { return mask_; }
  float* accumulator(int channel) { return acc_ ? acc_ + channel * plane_ : nullptr; }
  // Channel c (R, G, B) of the last inverse transform, w x h floats, w x h times too large.
  const float* spatial(int channel, int set = 0) const { return spatial_ + (3 * set + channel) * plane_; }
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  bool stopped() const { return running_ && running_->load(std::memory_order_relaxed) == 0; }
  bool ready() const;
  // fn(row) for every row of rows, spread over the pool; -4 when the flag was found clear.
  int Rows(EdfRowPool* pool, int rows, const std::function<void(int)>& fn);
  int LoadRgb(EdfRowPool* pool, const unsigned char* rows, int set);
  int Forward(int set);
  int ApplyMask(EdfRowPool* pool);
  int Inverse(int set);

  const std::atomic<std::int32_t>* running_;
  EdfRowPool* pool_;
  int w_ = 0, h_ = 0, half_ = 0;
  std::size_t plane_ = 0;              // w x h
  std::size_t spectrum_n_ = 0;         // h x (w / 2 + 1)
  float* mask_ = nullptr;              // w x h, the transform's natural order
  float* spatial_ = nullptr;           // per set R, G, B planes of w x h
  fftwf_complex* spectrum_ = nullptr;  // R, G, B half spectra of h x (w / 2 + 1)
  float* acc_ = nullptr;               // R, G, B accumulators of w x h
  fftwf_plan forward_ = nullptr;       // owned by the plan cache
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

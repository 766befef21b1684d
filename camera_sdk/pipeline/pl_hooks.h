// Places in the frame order for the stages that later work fills: dark-field and flat-field capture
// and correction, the one-push white and black balance estimates, histograms and level tables, the
// auto-exposure rectangle display and the temperature/tint conversion. Each is a no-op here, called at
// its place with the arguments its stage needs.
#pragma once

#include <cstdint>

#include "camera_sdk/pipeline/pl_context.h"

namespace zorvik {

// Flat field (pl_fieldcorr.cpp, under ffcLock): add one raw, grey or RGB frame; true when the capture
// is complete and the gains are computed.
template <typename T>
bool PL_FfcCapture(PLContextT<T>* ctx, const T* frame, int w, int h, bool rgb);
template <typename T>
void PL_FfcApply(PLContextT<T>* ctx, T* frame, int w, int h);
// Dark field (under dfcLock): add one frame; the last one builds the reference and its hot pixels.
template <typename T>
void PL_DfcAccumulate(PLContextT<T>* ctx, const T* frame, int w, int h);
template <typename T>
void PL_FixHotPixels(PLContextT<T>* ctx, T* frame, int w, int h);
// One-push estimates (pl_balance.cpp); white balance reports through the context's callbacks, the
// driver reports black balance.
template <typename T>
void PL_AbbEstimate(PLContextT<T>* ctx, const void* frame, int w, int h, const RECT* roi, int binning, bool mono);
template <typename T>
void PL_AwbEstimate(PLContextT<T>* ctx, const void* frame, int w, int h, const RECT* roi, int binning, bool rgb);
// Histogram of rows added into counts (luma, red, green, blue); finish turns the counts into
// histogramNorm and clears them (pl_histogram.cpp).
template <typename T>
void PL_HistogramBand(PLContextT<T>* ctx, const T* rows, int width, int nrows, std::uint32_t (*counts)[256], int mono,
                      bool finish);
template <typename T>
void PL_HistogramNormalise(PLContextT<T>* ctx, std::uint32_t (*counts)[256], int mono);
// A camera's own grey histogram block: when bit 0 of byte 2064 is set, its first 256 64-bit counts over
// width x height go into all four tables; otherwise they keep their contents (pl_histogram.cpp).
void PL_CameraHistogram(const std::uint8_t* block, int width, int height, float (*norm)[256]);
// Full-depth counts of the frame to the user histogram callback.
template <typename T>
void PL_UserHistogram(PLContextT<T>* ctx, const T* image, int width, int height, int mono);
// Inverts the AE rectangle of the processed frame on three frames of four (pl_autoexposure.cpp).
template <typename T>
void PL_ShowAERect(PLContextT<T>* ctx, T* frame, int width, int height);
// Temperature and tint of the head to white-balance gains (pl_balance.cpp).
template <typename T>
void PL_TempTintToGains(PLContextT<T>* ctx);

}  // namespace zorvik

// Helpers shared by the context, driver and settings sources of the pipeline.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "camera_sdk/kernels/kernels.h"
#include "camera_sdk/pipeline/pl_context.h"
#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_stages.h"

namespace zorvik {

// pipeFlags bits of a conversion-gain mode (bit 0 -> bit 6, bit 1 -> bit 9).
std::uint32_t PL_CgBits(std::uint32_t mode);
// The band stages of worker i on its rows (called on the worker's thread).
template <typename T>
void PL_RunWorkerBand(PLContextT<T>* ctx, std::uint32_t i);
// Band workers that take part in the frames of the context now (0 when they are off).
template <typename T>
std::uint32_t PL_WorkersRunning(const PLContextT<T>* ctx) {
  return ctx->bandCount > 0 && (ctx->head.pipeSwitches & 0x80) ? ctx->bandCount : 0;
}
// fn(i) on each band worker i of the context and fn(n) on the calling thread, n the workers running
// (0 when they are off); returns when every call has returned.
template <typename T>
void PL_RunOnWorkers(PLContextT<T>* ctx, const std::function<void(unsigned)>& fn);
// Vignetting tables of the processed size.
template <typename T>
void PL_BuildVignetTables(PLContextT<T>* ctx);

// Flat-field and dark-field capture and correction and the one-push black balance on a raw frame (the
// region and binning factor of the frame are in the context).
template <typename T>
void PL_RawCorrections(PLContextT<T>* ctx, T* raw, int w, int h, bool mono);
// Black level and raw LUT of a grey frame.
template <typename T>
void PL_GreyBlackAndRawLut(PLContextT<T>* ctx, T* raw, int w, int h);

// Black level, raw WB LUT, raw LUT, demosaic or grey copy and vignetting of a still, into work.
template <typename T>
void PL_StillFront(PLContextT<T>* ctx, T* raw, int w, int h, T* work, PLStillScratch<T>& scratch);

// The colour-matrix rule of the colour stage on rows of three or four samples, tone LUT after it when
// asked, on the widest vector path the processor has.
void PL_ColorMatrixRows(const PLContext8* ctx, int width, int rows, std::uint8_t* image, bool tone);
void PL_ColorMatrixRows(const PLContext16* ctx, int width, int rows, std::uint16_t* image, bool tone);

// Output and processed sizes of a video frame with its region and binning factor.
struct PLFrameSizes {
  int outW, outH, procW, procH;
  bool valid() const { return outW >= 1 && outH >= 1 && procW >= 1 && procH >= 1; }
};
template <typename T>
PLFrameSizes PL_VideoSizes(const PLContextT<T>* ctx, const RECT* roi, int binning) {
  namespace qk = quilmar::kernels;
  PLFrameSizes s{ctx->outputWidth, ctx->outputHeight, ctx->frameWidth, ctx->frameHeight};
  if (roi) {
    s.outW = s.procW = roi->right - roi->left;
    s.outH = s.procH = roi->bottom - roi->top;
  }
  if (binning > 1) {
    s.outW = qk::BinnedSize(s.outW, binning);
    s.outH = qk::BinnedSize(s.outH, binning);
    s.procW = qk::BinnedSize(s.procW, binning);
    s.procH = qk::BinnedSize(s.procH, binning);
  }
  return s;
}

// Levels at 0..255 on every channel change nothing.
inline bool PL_LevelsDefault(const PLSettingsHead& h) {
  for (int i = 0; i < 4; ++i)
    if (h.levelLow[i] != 0 || h.levelHigh[i] != 255) return false;
  return true;
}

// Black levels of the frame: the 8-bit drivers take the low bytes, the 16-bit ones the whole level.
template <typename T>
void PL_BlackLevels(const PLContextT<T>* ctx, T out[3]) {
  for (int i = 0; i < 3; ++i) {
    const auto v = static_cast<std::uint16_t>(ctx->head.blackBalance[i]);
    out[i] = sizeof(T) == 1 ? static_cast<T>(v & 0xFF) : static_cast<T>(std::min<int>(v, ctx->maxValue()));
  }
}

// The raw front of a Bayer frame before its tables: dark/flat corrections, black level, and a pending
// one-push white balance estimate.
template <typename T>
void PL_BayerRawFront(PLContextT<T>* ctx, T* raw, int w, int h, const RECT* roi) {
  PL_RawCorrections(ctx, raw, w, h, false);
  const auto* b = ctx->head.blackBalance;
  if (!ctx->cameraBlackBalance && (b[0] != 0 || b[1] != 0 || b[2] != 0)) {
    T lv[3];
    PL_BlackLevels(ctx, lv);
    PL_BlackLevelSubtract(ctx->bayerType, lv, w, h, raw);
  }
  if (ctx->awbOnePushPending) {
    ctx->awbOnePushPending = 0;
    PL_AwbEstimate(ctx, raw, w, h, roi, ctx->frameBinning, false);
  }
}

}  // namespace zorvik

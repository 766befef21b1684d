// The frame drivers of a PLContext: Bayer (8 and 16 bits), RGB, grey and still frames, and the band
// split of the row-local stages over the worker threads.
#include <algorithm>
#include <cstring>
#include <exception>

#include "camera_sdk/pipeline/pl_context.h"
#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_internal.h"
#include "camera_sdk/pipeline/pl_stages.h"

namespace zorvik {

namespace qk = quilmar::kernels;

namespace {

using Sizes = PLFrameSizes;

// Keeps the low seven bits, so 0x82 gives 2. A binning byte of 0 still gives 0 here; BeginFrame
// raises it to 1 for frameBinning.
int Factor(std::uint8_t binning) { return binning & 0x7F; }

template <typename T>
bool AnyBlack(const PLContextT<T>* ctx) {
  // The RGB and still roads ask for any of the three entries, while the grey road looks at entry 0
  // alone.
  const auto* b = ctx->head.blackBalance;
  return b[0] != 0 || b[1] != 0 || b[2] != 0;
}

// The row-local stages of rows [firstRow, firstRow + nrows) of the working image (buffer rows of an image
// of ctx->bandWidth x ctx->bandHeight). With ctx->bandRaw the rows are first demosaicked here (bilinear
// method, whose band form gives the same samples as the whole frame); with ctx->bandOut8 they are last
// reduced to 8 bits into that image.
template <typename T>
void ChunkStages(PLContextT<T>* ctx, T* rows, int firstRow, int nrows, int mono, std::uint32_t (*counts)[256],
                 bool finish) {
  const int width = ctx->bandWidth;
  // Pitch counts samples of T, not bytes, so it can be added straight to a T pointer.
  const std::size_t pitch = PL_Pitch<T>(width, ctx->bytesPerPixel);
  if (const T* raw = ctx->bandRaw) {
    const int h = ctx->bandHeight;
    // The demosaic takes its row range mirrored when the image is not topDown: with h = 100,
    // buffer rows 0 to 15 are passed as 84 to 100.
    const int begin = ctx->topDown ? firstRow : h - (firstRow + nrows);
    // The band call gets the origin of the whole image next to its row range, so the chunk pointer
    // is wound back by firstRow rows. For the first chunk this changes nothing.
    T* image = rows - pitch * firstRow;
    if constexpr (sizeof(T) == 1)
      qk::DemosaicM0Band8(ctx->bandBayer, width, h, raw, image, ctx->bitDepth, ctx->bytesPerPixel, ctx->topDown,
                          !ctx->ColorBGR, begin, begin + nrows);
    else
      qk::DemosaicM0Band16(ctx->bandBayer, width, h, raw, image, ctx->bitDepth, ctx->bytesPerPixel, ctx->topDown,
                           !ctx->ColorBGR, begin, begin + nrows);
  }
  const auto& h = ctx->head;
  // The distance table is row-major with one entry per pixel and no padding, hence width and not
  // pitch. A chunk may read it only if it reaches the chunk's last row. It describes the full
  // frame, so frames with a region of interest skip the correction.
  const std::size_t needRadius = static_cast<std::size_t>(firstRow + nrows) * width;
  if (!ctx->frameRoi && h.vignetEnable && !ctx->vignetGain.empty() && ctx->vignetDistance.size() >= needRadius)
    PL_Vignetting(ctx, rows, width, nrows, ctx->vignetDistance.data() + static_cast<std::size_t>(firstRow) * width,
                  ctx->vignetGain.data());
  PL_ColorStage(ctx, mono, width, nrows, rows);
  const bool cameraRange = ctx->cameraLevels != 0;
  // Counted after the colour stage and before levels and curve, so the histogram shows what the
  // level table is about to receive. Moving it down would make the counts depend on the levels set
  // from them.
  if (ctx->histogramPending && !(cameraRange && ctx->frameBinning <= 1))
    PL_HistogramBand(ctx, rows, width, nrows, counts, mono, finish);
  if (!PL_LevelsDefault(h) && !cameraRange)
    PL_ApplyLevels(mono, ctx->levelLut.data(), PLContextT<T>::kTableSize, width, nrows, rows, ctx->bytesPerPixel,
                   ctx->ColorBGR != 0);
  // A null table from PL_GetCurveLut means there is no curve to apply. It is asked for at the
  // context's bit depth, because the samples are still at full depth here.
  if (ctx->curveCapable && !ctx->cameraIsp)
    if (const T* curve = PL_GetCurveLut(ctx, ctx->bitDepth))
      PL_ApplyCurve(curve, width, nrows, rows, ctx->bytesPerPixel);
  if constexpr (sizeof(T) == 2) {
    // Has to stay the last stage, as it takes the finished rows. bandOut8 points at the start of a
    // whole image while rows points at this chunk, so firstRow is added on the output side only,
    // with the 8-bit pitch.
    if (std::uint8_t* out8 = ctx->bandOut8)
      qk::Shift16To8Rows(rows, out8 + PL_Pitch<std::uint8_t>(width, ctx->bytesPerPixel) * firstRow, width, nrows,
                         ctx->bytesPerPixel, ctx->bitDepth);
  }
}

// One band, a few rows at a time so that each row goes through all the stages while it is in cache.
template <typename T>
void BandStages(PLContextT<T>* ctx, T* rows, int firstRow, int nrows, int mono, std::uint32_t (*counts)[256],
                bool finish) {
  // A band of 40 rows runs as chunks of 16, 16 and 8.
  constexpr int kRows = 16;
  const std::size_t pitch = PL_Pitch<T>(ctx->bandWidth, ctx->bytesPerPixel);
  for (int done = 0; done < nrows; done += kRows) {
    const int n = std::min(kRows, nrows - done);
    // finish goes down with the last chunk only, once the counts hold all rows of the band.
    // Passing it earlier would close the histogram on part of the image.
    ChunkStages(ctx, rows + pitch * done, firstRow + done, n, mono, counts, finish && done + n == nrows);
  }
}

template <typename T>
bool WorkersOn(const PLContextT<T>* ctx) {
  return PL_WorkersRunning(ctx) > 0;
}

// Band split of the working image over the workers and the calling thread; raw: demosaic in the bands.
template <typename T>
void RunBands(PLContextT<T>* ctx, T* work, int width, int height, int mono, const T* raw = nullptr, int bayer = 0) {
  // The workers read these fields in ChunkStages, so they have to be stored before any start event
  // is set.
  ctx->bandWidth = width;
  ctx->bandHeight = height;
  ctx->bandRaw = raw;
  ctx->bandBayer = bayer;
  // Without workers the calling thread runs the whole image as one band and closes the histogram
  // itself through finish = true.
  if (!WorkersOn(ctx)) {
    BandStages(ctx, work, 0, height, mono, ctx->histogramCounts, true);
    ctx->bandRaw = nullptr;
    ctx->bandOut8 = nullptr;
    return;
  }
  const std::uint32_t n = ctx->bandCount;
  // The division rounds down and the calling thread takes the remainder: 1082 rows with 3 workers
  // give 270 to each worker, and the caller does the 272 rows from 810 on. With fewer rows than
  // bands, rows is 0 and the caller does everything.
  const std::uint32_t rows = static_cast<std::uint32_t>(height) / (n + 1);
  const std::size_t pitch = PL_Pitch<T>(width, ctx->bytesPerPixel);
  ctx->bandMono = mono;
  for (std::uint32_t i = 0; i < n; ++i) {
    ctx->bandRows[i] = rows;
    ctx->bandStart[i] = work + pitch * i * rows;
    ctx->bandStartEvent[i]->set();
  }
  const int first = static_cast<int>(n * rows);
  BandStages(ctx, work + pitch * first, first, height - first, mono, ctx->histogramCounts, false);
  // bandRaw and bandOut8 may be cleared only after every worker is done, since the bands read them
  // for each chunk. Clearing them afterwards keeps the next frame from using this frame's buffers.
  for (std::uint32_t i = 0; i < n; ++i) ctx->bandDoneEvent[i]->wait();
  ctx->bandRaw = nullptr;
  ctx->bandOut8 = nullptr;
  // Each worker counts into a table of its own, so the bands need no lock. The tables are added to
  // the caller's counts here and zeroed for the next frame. No band got finish = true on this
  // path, so the normalising is done once, after the sum is complete.
  if (ctx->histogramPending) {
    for (std::uint32_t i = 0; i < n; ++i)
      for (int k = 0; k < 4; ++k)
        for (int v = 0; v < 256; ++v) ctx->histogramCounts[k][v] += ctx->histogramBandCounts[i][k][v];
    std::memset(ctx->histogramBandCounts, 0, sizeof ctx->histogramBandCounts);
    PL_HistogramNormalise(ctx, ctx->histogramCounts, mono);
  }
}

template <typename T>
void ReportHistogram(PLContextT<T>* ctx) {
  // The callback runs on the calling thread, so the frame does not go on until it returns.
  if (ctx->histogramCallback)
    ctx->histogramCallback(ctx->histogramNorm[0], ctx->histogramNorm[1], ctx->histogramNorm[2], ctx->histogramNorm[3],
                           ctx->histogramContext);
}

template <typename T>
void ReportBlackBalance(PLContextT<T>* ctx) {
  if (!ctx->blackBalanceCallback) return;
  const auto* b = ctx->head.blackBalance;
  // The callback gets a pointer to this local array, which is good only during the call; a
  // receiver that wants the levels later has to copy them.
  const std::uint16_t lv[3] = {static_cast<std::uint16_t>(b[0]), static_cast<std::uint16_t>(b[1]),
                               static_cast<std::uint16_t>(b[2])};
  ctx->blackBalanceCallback(lv, ctx->blackBalanceContext);
}

template <typename T>
void BeginFrame(PLContextT<T>* ctx, const RECT* roi, std::uint8_t binning) {
  // Later steps such as PL_RawCorrections and ChunkStages read the region and binning from the
  // context, so this has to run before them on every frame.
  ctx->frameRoi = roi;
  ctx->frameBinning = static_cast<std::uint8_t>(std::max(Factor(binning), 1));
  // Bit 0 is a one-shot request and is cleared in the same atomic step that reads it; the other
  // bits stay set for the frames that follow. A value of 1 becomes 0, and 3 becomes 2; both make
  // this frame pending.
  const bool pending = ctx->histogramRequest.fetch_and(~1u) != 0;
  ctx->histogramPending = pending ? 1 : 0;
}

// The Bayer road up to the band stages and sharpening; the working image holds the result.
// out8: an 8-bit image of the processed size that the bands reduce their rows into when nothing after
// them reads the 16-bit rows; true when that happened.
template <typename T>
bool BayerCore(PLContextT<T>* ctx, T* raw, T* work, const Sizes& s, const RECT* roi, std::uint8_t still,
               std::uint8_t* out8 = nullptr) {
  const int w = s.procW, h = s.procH;
  PL_BayerRawFront(ctx, raw, w, h, roi);
  PL_ApplyRawTables(ctx, raw, raw, w, h);
  // A region that starts on an odd column or row begins on another colour of the mosaic, so the
  // pattern is shifted by the region's origin before the demosaic uses it.
  const int type = roi ? PL_BayerShift(ctx->bayerType, roi->left, roi->top) : ctx->bayerType;
  const int method = still ? ctx->demosaicStill : ctx->demosaicVideo;
  // The bilinear method runs inside the bands, on the rows each band goes on to finish.
  const bool inBands = !ctx->demosaicCallback && (method < 1 || method > 3) && h >= 2 && w >= 2 &&
                       ctx->bytesPerPixel >= 3;
  if (!inBands) PL_Demosaic(ctx, type, method, w, h, raw, work);
  // The user histogram, sharpening and the exposure rectangle all work on the full-depth rows
  // after the bands. If one of them is on, an early 8-bit copy would miss its effect, so the
  // caller has to reduce the image later.
  const bool fuse = out8 && !ctx->userHistogramCallback && UsmStrength(ctx->head.pipeFlags) == 0 && !ctx->aeRectShow;
  if (fuse) ctx->bandOut8 = out8;
  RunBands(ctx, work, w, h, ctx->head.monochrome, inBands ? raw : nullptr, type);
  if (ctx->histogramPending) {
    ctx->histogramPending = 0;
    ReportHistogram(ctx);
  }
  if (ctx->userHistogramCallback) PL_UserHistogram(ctx, work, w, h, ctx->head.monochrome);
  PL_UnsharpMask(ctx, work, w, h);
  if (ctx->aeRectShow) PL_ShowAERect(ctx, work, w, h);
  // The caller must not reduce the image a second time when this is true, as out8 then already
  // holds it.
  return fuse;
}

}  // namespace

template <typename T>
void PL_RawCorrections(PLContextT<T>* ctx, T* raw, int w, int h, bool mono) {
  // Flat field comes first, then dark frame, then the black balance estimate. Dark frames are
  // summed from samples that already carry the flat gains, and the subtraction sits at the same
  // point, so swapping the two would subtract a reference taken on another scale.
  if (ctx->ffcCapturing) {
    {
      std::lock_guard lock(ctx->ffcLock);
      // True means that the last wanted frame has been taken, even when no gains could be made
      // from it; capturing ends in both cases.
      if (PL_FfcCapture(ctx, raw, w, h, false)) ctx->ffcCapturing = 0;
    }
    // Called after each captured frame and outside the lock: export and import take the same
    // mutex, so a callback that uses them would otherwise lock it twice on one thread.
    if (ctx->ffcCallback) ctx->ffcCallback(ctx->ffcContext);
  }
  {
    std::lock_guard lock(ctx->ffcLock);
    if (ctx->ffcEnabled && ctx->ffcValid) PL_FfcApply(ctx, raw, w, h);
  }
  // PL_DfcAccumulate clears dfcCapturing by itself on the last frame, so the flag cannot tell
  // after the lock whether this frame was counted.
  bool darkTaken = false;
  {
    std::lock_guard lock(ctx->dfcLock);
    if (ctx->dfcCapturing) {
      PL_DfcAccumulate(ctx, raw, w, h);
      darkTaken = true;
    }
    // The size test keeps the subtraction inside the reference when the frame is now larger than
    // the one it was taken from.
    if (ctx->dfcEnabled && ctx->dfcValid && ctx->darkFrame.size() >= static_cast<std::size_t>(w) * h) {
      PL_DfcSubtract(w, h, raw, ctx->darkFrame.data());
      PL_FixHotPixels(ctx, raw, w, h);
    }
  }
  if (darkTaken && ctx->dfcCallback) ctx->dfcCallback(ctx->dfcContext);
  if (ctx->abbOnePushPending) {
    // Cleared before the estimate, so one request serves one frame. The estimate reads the
    // corrected samples.
    ctx->abbOnePushPending = 0;
    PL_AbbEstimate(ctx, raw, w, h, ctx->frameRoi, ctx->frameBinning, mono);
    ReportBlackBalance(ctx);
  }
}
template void PL_RawCorrections<std::uint8_t>(PLContext8*, std::uint8_t*, int, int, bool);
template void PL_RawCorrections<std::uint16_t>(PLContext16*, std::uint16_t*, int, int, bool);

template <typename T>
void PL_GreyBlackAndRawLut(PLContextT<T>* ctx, T* raw, int w, int h) {
  const auto& hd = ctx->head;
  // Grey frames have a single level, so only the first entry counts. It is subtracted before the
  // raw table, which therefore maps samples with the black level already removed.
  if (!ctx->cameraBlackBalance && hd.blackBalance[0] != 0) {
    T lv[3];
    PL_BlackLevels(ctx, lv);
    if constexpr (sizeof(T) == 1) PL_SubtractConst8(w, h, raw, lv[0]);
    else PL_SubtractConst16(w, h, raw, lv[0]);
  }
  if (ctx->rawLut && (hd.pipeSwitches & kSwitchRawLut))
    PL_ApplyRawLut(ctx->rawLut, static_cast<std::size_t>(w) * h, raw);
}
template void PL_GreyBlackAndRawLut<std::uint8_t>(PLContext8*, std::uint8_t*, int, int);
template void PL_GreyBlackAndRawLut<std::uint16_t>(PLContext16*, std::uint16_t*, int, int);

template <typename T>
void PL_RunWorkerBand(PLContextT<T>* ctx, std::uint32_t i) {
  // A job set by PL_RunOnWorkers takes precedence. With bandJob null, the worker runs its share of
  // the frame that RunBands laid out.
  if (const auto* job = ctx->bandJob) {
    (*job)(i);
    return;
  }
  // All worker bands have the same height, so entry 0 serves for each: worker 2 with 270 rows
  // starts at row 540. The remainder belongs to the calling thread and does not matter here.
  const int first = static_cast<int>(i * ctx->bandRows[0]);
  BandStages(ctx, ctx->bandStart[i], first, static_cast<int>(ctx->bandRows[i]), ctx->bandMono,
             ctx->histogramBandCounts[i], false);
}
template void PL_RunWorkerBand<std::uint8_t>(PLContext8*, std::uint32_t);
template void PL_RunWorkerBand<std::uint16_t>(PLContext16*, std::uint32_t);

template <typename T>
void PL_RunOnWorkers(PLContextT<T>* ctx, const std::function<void(unsigned)>& fn) {
  // fn is called once for each index from 0 to n, where n is the worker count and its call runs on
  // this thread. Without workers the only call is fn(0), so fn must not count on a fixed number of
  // parts. The calls overlap in time, so each has to write to its own data.
  if (!WorkersOn(ctx)) {
    fn(0);
    return;
  }
  const std::uint32_t n = ctx->bandCount;
  // Only the address is kept, so fn has to stay alive until the last done event below.
  ctx->bandJob = &fn;
  for (std::uint32_t i = 0; i < n; ++i) ctx->bandStartEvent[i]->set();
  // The workers use fn until they are done, whatever happens to this thread's part.
  std::exception_ptr failed;
  try {
    fn(n);
  } catch (...) {
    failed = std::current_exception();
  }
  for (std::uint32_t i = 0; i < n; ++i) ctx->bandDoneEvent[i]->wait();
  // Reset before the rethrow too; a pointer left here would make the workers run the old job
  // instead of their bands on the next frame.
  ctx->bandJob = nullptr;
  if (failed) std::rethrow_exception(failed);
}
template void PL_RunOnWorkers<std::uint8_t>(PLContext8*, const std::function<void(unsigned)>&);
template void PL_RunOnWorkers<std::uint16_t>(PLContext16*, const std::function<void(unsigned)>&);

void PL_ProcessBayer(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* out, void*, const RECT* roi,
                     std::uint8_t binning, std::uint8_t still) {
  if (!ctx || !raw || !out) return;
  const Sizes s = PL_VideoSizes(ctx, roi, Factor(binning));
  // Checked before BeginFrame, so a frame that is turned down does not use up a one-shot histogram
  // request.
  if (!s.valid()) return;
  BeginFrame(ctx, roi, binning);
  // Without a work buffer the stages run in the output itself. The raw input is not preserved
  // either, as BayerCore applies the raw tables in place.
  std::uint8_t* work = ctx->workBuffer.empty() ? out : ctx->workBuffer.data();
  BayerCore(ctx, raw, work, s, roi, still);
  PL_CopyToOutput(PL_Image(out, s.outW, s.outH, ctx->bytesPerPixel),
                  PL_Image(work, s.procW, s.procH, ctx->bytesPerPixel));
  PL_Finish(ctx, out, s.outW, s.outH, ctx->bytesPerPixel, 8);
}

void PL_ProcessBayer(PLContext16* ctx, std::uint16_t* raw, void* out, std::uint16_t* out2, const RECT* roi,
                     std::uint8_t binning, std::uint8_t still) {
  if (!ctx || !raw || !out) return;
  const Sizes s = PL_VideoSizes(ctx, roi, Factor(binning));
  if (!s.valid()) return;
  BeginFrame(ctx, roi, binning);
  const bool same = s.procW == s.outW && s.procH == s.outH;
  const bool deep = ctx->outputFormat == 1 || ctx->outputFormat == 4;
  // At equal sizes out2 serves as the working image and so receives the full-depth result without
  // a copy. Otherwise the work buffer is used, and out itself is the last resort.
  std::uint16_t* work = (same && out2)             ? out2
                        : !ctx->workBuffer.empty() ? ctx->workBuffer.data()
                                                   : static_cast<std::uint16_t*>(out);
  const int bpp = ctx->bytesPerPixel;
  auto* o8 = static_cast<std::uint8_t*>(out);
  // The bands may reduce their rows into the 8-bit output when it is a buffer of its own.
  const bool fusable = !deep && same && static_cast<void*>(work) != out;
  const bool reduced = BayerCore(ctx, raw, work, s, roi, still, fusable ? o8 : nullptr);
  if (deep) {
    // Deep output stays 16-bit end to end.
    auto* o = static_cast<std::uint16_t*>(out);
    PL_CopyToOutput16(PL_Image(o, s.outW, s.outH, bpp), PL_Image(work, s.procW, s.procH, bpp));
    PL_Finish(ctx, o, s.outW, s.outH, bpp, ctx->bitDepth);
    return;
  }
  // The image is reduced inside the working buffer first, so the scaling copy handles 8-bit
  // samples. This overwrites the 16-bit rows, which is acceptable because out2 is chosen as
  // working image only when the sizes are equal.
  if (!same) {
    qk::Shift16To8Rows(work, reinterpret_cast<std::uint8_t*>(work), s.procW, s.procH, static_cast<std::uint8_t>(bpp),
                       ctx->bitDepth);
    PL_CopyToOutput(PL_Image(o8, s.outW, s.outH, bpp),
                    PL_Image(reinterpret_cast<std::uint8_t*>(work), s.procW, s.procH, bpp));
  } else if (!reduced) {
    qk::Shift16To8Rows(work, o8, s.procW, s.procH, static_cast<std::uint8_t>(bpp), ctx->bitDepth);
  }
  PL_Finish(ctx, o8, s.outW, s.outH, bpp, 8);
  // out2 is finished only if it was the working image, and at the full bit depth instead of 8.
  // With a scaled output it has received nothing here.
  if (out2 && work == out2) PL_Finish(ctx, out2, s.outW, s.outH, bpp, ctx->bitDepth);
}

void PL_ProcessRgb(PLContext8* ctx, std::uint8_t* rgb, const RECT* roi, std::uint8_t binning,
                   const std::uint8_t* delivered) {
  if (!ctx || !rgb) return;
  const Sizes s = PL_VideoSizes(ctx, roi, Factor(binning));
  if (!s.valid()) return;
  // From here on all stages work in place on rgb, on the calling thread and over the whole frame,
  // with no band split.
  BeginFrame(ctx, roi, binning);
  const int w = s.procW, h = s.procH, spp = ctx->bytesPerPixel;
  const std::size_t pitch = PL_Pitch<std::uint8_t>(w, spp);
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  // Red and blue change places with ColorBGR, while the gain, dark and white balance tables are
  // always ordered R, G, B. Pairing rp with the first table and bp with the third keeps the
  // colours right in both layouts.
  const int rp = ctx->ColorBGR ? 2 : 0, bp = ctx->ColorBGR ? 0 : 2;
  // The index passed to fn is the pixel number without row padding, which is how the correction
  // planes are laid out.
  auto forEach = [&](auto&& fn) {
    for (int y = 0; y < h; ++y) {
      std::uint8_t* p = rgb + pitch * y;
      for (int x = 0; x < w; ++x, p += spp) fn(p, static_cast<std::size_t>(y) * w + x);
    }
  };
  if (ctx->ffcCapturing) {
    {
      std::lock_guard lock(ctx->ffcLock);
      if (PL_FfcCapture(ctx, rgb, w, h, true)) ctx->ffcCapturing = 0;
    }
    if (ctx->ffcCallback) ctx->ffcCallback(ctx->ffcContext);
  }
  if (ctx->ffcEnabled && ctx->ffcValid && ctx->ffcGainPlanes.size() >= 3 * pixels) {
    const std::uint32_t* g = ctx->ffcGainPlanes.data();
    forEach([&](std::uint8_t* p, std::size_t i) {
      auto mul = [](std::uint8_t v, std::uint32_t gain) {
        // Gains have 16 fraction bits. With gain 98304 (1.5), a sample of 100 gives 150, while 200
        // would give 300; its product passes 2^24 and is cut to 255 instead of wrapping.
        const std::uint64_t q = static_cast<std::uint64_t>(v) * gain;
        return static_cast<std::uint8_t>(q < (1u << 24) ? q >> 16 : 255);
      };
      p[rp] = mul(p[rp], g[i]);
      p[1] = mul(p[1], g[pixels + i]);
      p[bp] = mul(p[bp], g[2 * pixels + i]);
    });
  }
  if (ctx->dfcCapturing) {
    {
      std::lock_guard lock(ctx->dfcLock);
      PL_DfcAccumulate(ctx, rgb, w, h);
    }
    if (ctx->dfcCallback) ctx->dfcCallback(ctx->dfcContext);
  }
  if (ctx->dfcEnabled && ctx->dfcValid && ctx->darkPlanes.size() >= 3 * pixels) {
    const std::uint8_t* d = ctx->darkPlanes.data();
    forEach([&](std::uint8_t* p, std::size_t i) {
      // Stops at 0; 5 - 8 would otherwise wrap to 253 and turn a dark sample bright.
      auto sub = [](std::uint8_t c, std::uint8_t k) { return static_cast<std::uint8_t>(c > k ? c - k : 0); };
      p[rp] = sub(p[rp], d[i]);
      p[1] = sub(p[1], d[pixels + i]);
      p[bp] = sub(p[bp], d[2 * pixels + i]);
    });
    PL_FixHotPixels(ctx, rgb, w, h);
  }
  if (ctx->abbOnePushPending) {
    ctx->abbOnePushPending = 0;
    // Measured on the delivered frame and not on rgb, which the flat and dark steps above may have
    // changed.
    PL_AbbEstimate(ctx, delivered, w, h, roi, ctx->frameBinning, false);
    ReportBlackBalance(ctx);
  }
  if (!ctx->cameraBlackBalance && AnyBlack(ctx)) {
    std::uint8_t lv[3];
    PL_BlackLevels(ctx, lv);
    forEach([&](std::uint8_t* p, std::size_t) {
      p[rp] = static_cast<std::uint8_t>(p[rp] > lv[0] ? p[rp] - lv[0] : 0);
      p[1] = static_cast<std::uint8_t>(p[1] > lv[1] ? p[1] - lv[1] : 0);
      p[bp] = static_cast<std::uint8_t>(p[bp] > lv[2] ? p[bp] - lv[2] : 0);
    });
  }
  if (ctx->isColour) {
    // The frame used for a white balance estimate skips the table below, so the measurement and
    // its frame stay free of the old balance.
    if (ctx->awbOnePushPending) {
      ctx->awbOnePushPending = 0;
      PL_AwbEstimate(ctx, ctx->cameraIsp && delivered ? delivered : rgb, w, h, roi, ctx->frameBinning, true);
    } else if (!ctx->cameraIsp && ctx->wbLutOn) {
      // Three tables of 256 entries in one block, R then G then B: a green sample of 10 is looked
      // up at entry 266.
      const std::uint8_t* l = ctx->wbLut.data();
      forEach([&](std::uint8_t* p, std::size_t) {
        p[rp] = l[p[rp]];
        p[1] = l[256 + p[1]];
        p[bp] = l[512 + p[bp]];
      });
    }
  }
  // The raw LUT maps every colour sample of the frame alike.
  if (ctx->rawLut && (ctx->head.pipeSwitches & kSwitchRawLut)) {
    const std::uint8_t* l = ctx->rawLut;
    forEach([&](std::uint8_t* p, std::size_t) {
      p[0] = l[p[0]];
      p[1] = l[p[1]];
      p[2] = l[p[2]];
    });
  }
  const auto& hd = ctx->head;
  if (!roi && hd.vignetEnable && !ctx->vignetGain.empty() && ctx->vignetDistance.size() >= pixels)
    PL_Vignetting(ctx, rgb, w, h, ctx->vignetDistance.data(), ctx->vignetGain.data());
  PL_ColorStage(ctx, hd.monochrome, w, h, rgb);
  if (ctx->histogramPending) {  // taken by BeginFrame
    PL_HistogramBand(ctx, rgb, w, h, ctx->histogramCounts, hd.monochrome, true);
    ReportHistogram(ctx);
  }
  // Nothing may stay pending after this frame; BeginFrame sets the flag anew from the request.
  ctx->histogramPending = 0;
  if (ctx->userHistogramCallback) PL_UserHistogram(ctx, rgb, w, h, hd.monochrome);
  if (!PL_LevelsDefault(hd) && !ctx->cameraLevels)
    PL_ApplyLevels(hd.monochrome, ctx->levelLut.data(), 256, w, h, rgb, spp, ctx->ColorBGR != 0);
  if (ctx->curveCapable && !ctx->cameraIsp)
    if (const std::uint8_t* c = PL_GetCurveLut(ctx, 8)) PL_ApplyCurve(c, w, h, rgb, spp);
  PL_UnsharpMask(ctx, rgb, w, h);
  if (ctx->aeRectShow) PL_ShowAERect(ctx, rgb, w, h);
  // Source and destination are the same buffer, so rgb has to be large enough for the output size
  // as well as the processed size.
  PL_CopyToOutput(PL_Image(rgb, s.outW, s.outH, spp), PL_Image(rgb, w, h, spp));
  PL_Finish(ctx, rgb, s.outW, s.outH, spp, 8);
}

void PL_ProcessMono(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* out, void*, const RECT* roi,
                    std::uint8_t binning) {
  if (!ctx || !raw || !out) return;
  const Sizes s = PL_VideoSizes(ctx, roi, Factor(binning));
  if (!s.valid()) return;
  BeginFrame(ctx, roi, binning);
  const int w = s.procW, h = s.procH, spp = ctx->bytesPerPixel;
  PL_RawCorrections(ctx, raw, w, h, true);
  // Until the expansion below, raw holds one sample per pixel without row padding; afterwards the
  // stages use spp samples per pixel and the padded pitch.
  PL_GreyBlackAndRawLut(ctx, raw, w, h);
  const auto& hd = ctx->head;
  std::uint8_t* work = ctx->workBuffer.empty() ? out : ctx->workBuffer.data();
  PL_MonoExpand(ctx, w, h, raw, work);
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  if (!roi && hd.vignetEnable && !ctx->vignetGain.empty() && ctx->vignetDistance.size() >= pixels)
    PL_Vignetting(ctx, work, w, h, ctx->vignetDistance.data(), ctx->vignetGain.data());
  // Contrast 0, gamma 100 and brightness 0 are the neutral settings, for which the table is not
  // needed.
  if (hd.contrast != 0 || hd.gamma != 100 || hd.brightness != 0) PL_ApplyToneGrey(ctx->toneLut.data(), w, h, work, spp);
  // BeginFrame took the request (a one-shot one is gone from histogramRequest by now).
  if (ctx->histogramPending) {
    ctx->histogramPending = 0;
    // With levels from the camera and no binning the histogram comes from the camera's statistics.
    if (ctx->cameraLevels && ctx->frameBinning <= 1) {
      std::lock_guard lock(ctx->statsLock);
      // The statistics lie behind the image in the same buffer, 64 bytes past the last sample: for
      // 640 x 480 they are read from offset 307264. raw therefore has to be longer than the image
      // when cameraLevels is set.
      PL_CameraHistogram(raw + pixels + 64, w, h, ctx->histogramNorm);
    } else {
      PL_HistogramBand(ctx, work, w, h, ctx->histogramCounts, 1, true);
    }
    ReportHistogram(ctx);
  }
  if (ctx->userHistogramCallback) PL_UserHistogram(ctx, work, w, h, 1);
  if (!ctx->cameraLevels && !PL_LevelsDefault(hd)) PL_ApplyLevels(1, ctx->levelLut.data(), 256, w, h, work, spp, true);
  PL_UnsharpMask(ctx, work, w, h);
  if (ctx->aeRectShow) PL_ShowAERect(ctx, work, w, h);
  PL_CopyToOutput(PL_Image(out, s.outW, s.outH, spp), PL_Image(work, w, h, spp));
  PL_Finish(ctx, out, s.outW, s.outH, spp, 8);
}

template <typename T>
void PL_StillFront(PLContextT<T>* ctx, T* raw, int w, int h, T* work, PLStillScratch<T>& scratch) {
  const auto& hd = ctx->head;
  // Works on raw in place, as do the raw tables that follow, so the caller's frame is changed.
  // Unlike the video road, no flat or dark reference is applied here.
  if (!ctx->cameraBlackBalance && AnyBlack(ctx)) {
    T lv[3];
    PL_BlackLevels(ctx, lv);
    PL_BlackLevelSubtract(ctx->bayerType, lv, w, h, raw);
  }
  PL_ApplyRawTables(ctx, raw, raw, w, h, ctx->isColour != 0);
  if (ctx->isColour) PL_Demosaic(ctx, ctx->bayerType, ctx->demosaicStill, w, h, raw, work, &scratch.m3);
  else PL_MonoExpand(ctx, w, h, raw, work);
  if (hd.vignetEnable) {
    // Tables of the still's own size, kept for this still only.
    std::vector<int32_t> radius(static_cast<std::size_t>(w) * h);
    std::vector<double> gain(static_cast<std::size_t>(PL_VignetRadii(w, h)) + 1);
    PL_BuildVignetTable(ctx, w, h, radius.data(), gain.data());
    PL_Vignetting(ctx, work, w, h, radius.data(), gain.data());
  }
}
template void PL_StillFront<std::uint8_t>(PLContext8*, std::uint8_t*, int, int, std::uint8_t*,
                                          PLStillScratch<std::uint8_t>&);
template void PL_StillFront<std::uint16_t>(PLContext16*, std::uint16_t*, int, int, std::uint16_t*,
                                           PLStillScratch<std::uint16_t>&);

// Does not call BeginFrame: frameRoi, frameBinning and histogramPending belong to the video frame
// and are neither read nor set here.
int PL_ProcessStill(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* out, std::uint8_t outBits, int outWidth,
                    int outHeight, int frameWidth, int frameHeight) {
  if (!ctx) return 0;
  // Bad arguments return 1 like a finished still, with out untouched; only a null context returns
  // 0. The result therefore does not prove that an image was written.
  if (!raw || !out || outWidth < 1 || outHeight < 1 || frameWidth < 1 || frameHeight < 1) return 1;
  const int spp = ctx->bytesPerPixel;
  const int w = frameWidth, h = frameHeight;
  std::vector<std::uint8_t> temp;
  std::uint8_t* work = out;
  if (outWidth != w || outHeight != h) {
    // Sized for the larger of the two images, so it holds the frame whichever way the scaling
    // goes.
    temp.assign(std::max(PL_Pitch<std::uint8_t>(outWidth, spp) * outHeight, PL_Pitch<std::uint8_t>(w, spp) * h), 0);
    work = temp.data();
  }
  // The still may run beside the video road: it keeps its scratch memory to itself.
  PLStillScratch<std::uint8_t> scratch;
  PL_StillFront(ctx, raw, w, h, work, scratch);
  const auto& hd = ctx->head;
  if (ctx->isColour) PL_ColorStage(ctx, hd.monochrome, w, h, work);
  else if (hd.contrast != 0 || hd.gamma != 100 || hd.brightness != 0)
    PL_ApplyToneGrey(ctx->toneLut.data(), w, h, work, spp);
  // A grey still passes 1 as its mono argument whatever the monochrome setting says, since that
  // setting concerns colour images.
  if (!PL_LevelsDefault(hd))
    PL_ApplyLevels(ctx->isColour ? hd.monochrome : 1, ctx->levelLut.data(), 256, w, h, work, spp, ctx->ColorBGR != 0);
  if (ctx->curveCapable && !ctx->cameraIsp)
    if (const std::uint8_t* c = PL_GetCurveLut(ctx, 8)) PL_ApplyCurve(c, w, h, work, spp);
  PL_UnsharpMask(ctx, work, w, h, &scratch);
  PL_CopyToOutput(PL_Image(out, outWidth, outHeight, spp), PL_Image(work, w, h, spp));
  // An 8-bit still has no 16-bit image to finish for a 48-bit request.
  if (outBits == 24) PL_Finish(ctx, out, outWidth, outHeight, spp, 8, &scratch.rotate);
  return 1;
}

}  // namespace zorvik

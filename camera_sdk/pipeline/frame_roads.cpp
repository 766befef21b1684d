// Frame entries of the pipeline object: mosaic restore, the per-frame dispatch to the drivers, the
// 16-bit grey road, the preview road with auto exposure and the still road.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "camera_sdk/pipeline/defect_table.h"
#include "camera_sdk/pipeline/pl_autoexposure.h"
#include "camera_sdk/pipeline/pl_fused.h"
#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_internal.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "camera_sdk/pipeline/plhlper.h"

namespace zorvik {

namespace qk = quilmar::kernels;

namespace {

// A zeroed rectangle counts as empty, which is how PL_AutoExposure tells that a packet has no
// region or window.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The full range on all four channels changes nothing, so DeepTail uses this to leave out the
// levels step.
bool LevelsDefault(const PLSettingsHead& h) {
  for (int i = 0; i < 4; ++i)
    if (h.levelLow[i] != 0 || h.levelHigh[i] != 255) return false;
  return true;
}

bool ToneNeutral(const PLSettingsHead& h) { return h.contrast == 0 && h.gamma == 100 && h.brightness == 0; }

// Camera-reported level range behind the pixel data of a frame.
template <typename T>
bool CameraLevels(PLContextT<T>* ctx, const std::uint8_t* behind) {
  // Three bytes behind the image matter here: bit 0 of byte 2129 must be set for the range to be
  // taken, byte 2112 is its low end and byte 2120 its high end.
  if (!(behind[2129] & 1)) return false;
  std::uint8_t low = behind[2112], high = behind[2120];
  if (low == ctx->head.levelLow[0]) return false;
  // An empty or reversed range, such as 200 to 100, becomes the full range of 0 to 255.
  if (low >= high) {
    low = 0;
    high = 255;
  }
  std::memset(ctx->head.levelLow, low, 4);
  std::memset(ctx->head.levelHigh, high, 4);
  // The table is needed only when the pipeline applies the levels itself. With cameraLevels set,
  // only the settings follow the camera's values.
  if (!ctx->cameraLevels) PL_BuildLevelLut(ctx);
  return true;
}

// Defect repair of a grabbed frame by the kind of its samples.
template <typename T>
void PL_FixDefectPixels(const PLContextT<T>* ctx, std::uint8_t format, int count, const int32_t* points, int w, int h,
                        T* frame, const RECT* roi) {
  if (count <= 0 || !points) return;
  // The YUV repair exists for 8-bit samples only, so this branch is not compiled for 16-bit
  // frames.
  if constexpr (sizeof(T) == 1) {
    if (format == YUV422 || format == YUV422B) {
      PL_FixDefectsYuv(count, points, w, h, frame);
      return;
    }
  }
  if (ctx->isColour) PL_RepairDefectsBayer(count, points, w, h, frame, roi);
  else PL_RepairDefectsMono(count, points, w, h, frame, roi);
}

}  // namespace

// Restores the mosaic into restoreBuffer and copies the result back, so the caller finds its own
// frame changed in place. MOSAIC12 is handled as 16-bit samples and any other format as bytes.
void PLHlperBase::ConvertRawFrame(void* frame, int32_t width, int32_t height, std::uint8_t format) {
  if (!Cap(QUILMAR_FLAG_MOSAIC8 | QUILMAR_FLAG_MOSAIC12) || !frame || !restoreBuffer || width < 1 || height < 1) return;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // The restore buffer belongs to the output size; a larger frame is left as it came.
  const std::size_t capacity = static_cast<std::size_t>(std::max(outputWidth, 0)) * std::max(outputHeight, 0);
  if (pixels > capacity) return;
  if (format == MOSAIC12) {
    if (!Cap(QUILMAR_FLAG_MOSAIC12)) return;
    qk::RestoreBayer16(static_cast<const std::uint16_t*>(frame), reinterpret_cast<std::uint16_t*>(restoreBuffer), width,
                       height);
  } else {
    qk::RestoreBayer8(static_cast<const std::uint8_t*>(frame), restoreBuffer, width, height);
  }
  // The format's size is capped at what the restore wrote: two bytes a pixel for MOSAIC12, else
  // one. A 640 by 480 frame thus copies at most 614400 bytes for MOSAIC12. A format beyond the
  // table counts as one byte.
  const std::size_t bytes = pixels * std::min<std::uint8_t>(format < kPixelFormatCount ? kFormatBytes[format] : 1,
                                                            format == MOSAIC12 ? 2 : 1);
  std::memcpy(frame, restoreBuffer, bytes);
}

// Sends an 8-bit frame down one of three ways: mono, YUV converted to RGB, or Bayer. arg is used
// on the mono way only. The output is not touched if the context, the frame or the output is
// missing.
void PLHlperBase::ProcessFrame8(std::uint8_t* frame, std::uint8_t* out, void* arg, const RECT* roi,
                                std::uint8_t binning, std::uint8_t stillMethod) {
  if (!ctx8 || !frame || !out) return;
  if (Cap(kCapMono)) {
    if (Cap(kCapLevels)) {
      const int w = roi ? roi->right - roi->left : ctx8->frameWidth;
      const int h = roi ? roi->bottom - roi->top : ctx8->frameHeight;
      // The camera's level bytes start right behind the pixels, so the offset must use the
      // region's size when a region is set. The event is raised only if CameraLevels took over a
      // new range.
      if (w > 0 && h > 0 && CameraLevels(ctx8, frame + static_cast<std::size_t>(w) * h) && eventCallback)
        eventCallback(QUILMAR_EVENT_LEVELRANGE, eventCtx);
    }
    PL_ProcessMono(ctx8, frame, out, arg, roi, binning);
    return;
  }
  if (pixelFormat == YUV422 || pixelFormat == YUV422B) {
    // The frame holds the region when one is set; the converter writes packed rows, which move to the
    // padded rows of the pipeline's images, last row first.
    const int w = roi ? roi->right - roi->left : outputWidth;
    const int h = roi ? roi->bottom - roi->top : outputHeight;
    if (w < 1 || h < 1) return;
    (pixelFormat == YUV422 ? qk::ConvertUYVYToRGB24 : qk::ConvertYUY2ToRGB24)(frame, out, w, h);
    const std::size_t packed = static_cast<std::size_t>(w) * 3, padded = PL_Pitch<std::uint8_t>(w, 3);
    // The padded rows lie further on than the packed ones, so moving from the last row up never
    // overwrites a row that is still to be moved. A row may overlap its own new place, hence
    // memmove; row 0 is already in position.
    if (packed != padded)
      for (int y = h - 1; y > 0; --y) std::memmove(out + padded * y, out + packed * y, packed);
    PL_ProcessRgb(ctx8, out, roi, binning, frame);
    return;
  }
  PL_ProcessBayerFast(ctx8, frame, out, nullptr, roi, binning, stillMethod);
}

namespace {

// What the tail of a deep road does besides its stages.
struct DeepTailOptions {
  bool vignet = false;            // vignetting correction (whole frames only)
  bool grey = false;              // grey tone table instead of the colour stage
  bool levelsFromCamera = false;  // the camera applied the levels
  bool deep = false;              // the output stays 16-bit
  // The scratch of a still, which also skips the histogram steps; null on the video road.
  PLStillScratch<std::uint16_t>* still = nullptr;
  const std::uint8_t* cameraHistogram = nullptr;  // the camera's histogram block, when it sent one
};

// The output of a deep road: 16-bit samples when it stays deep, else 8-bit ones.
PLImage<void> DeepOutput(void* data, int width, int height, int spp, bool deep) {
  // The row length is in samples of the chosen depth, so data must be cast to that depth before
  // stepping from row to row.
  return {data, width, height, spp, deep ? qk::RowSamples16(width, spp) : qk::RowSamples8(width, spp)};
}

// Stages of the 16-bit grey road and the 16-bit still road after the copy into the work image.
void DeepTail(PLContext16* ctx, PLImage<std::uint16_t> workImage, PLImage<void> outImage, const DeepTailOptions& opt) {
  // The stages work in place on the work image, and their order matters: the histograms are taken
  // after the tone or colour stage but before levels, curve and sharpening, so they show the
  // samples that the levels are applied to.
  const auto& h = ctx->head;
  const int spp = workImage.channels;
  std::uint16_t* work = workImage.data;
  void* out = outImage.data;
  const int workW = workImage.width, workH = workImage.height, outW = outImage.width, outH = outImage.height;
  const bool grey = opt.grey;
  PLStillScratch<std::uint16_t>* still = opt.still;
  const std::size_t pixels = static_cast<std::size_t>(workW) * workH;
  // The distance table must have an entry for every pixel of the work image; a smaller one skips
  // the correction.
  if (opt.vignet && h.vignetEnable && !ctx->vignetGain.empty() && ctx->vignetDistance.size() >= pixels)
    PL_Vignetting(ctx, work, workW, workH, ctx->vignetDistance.data(), ctx->vignetGain.data());
  if (grey) {
    if (!ToneNeutral(h)) PL_ApplyToneGrey(ctx->toneLut.data(), workW, workH, work, spp);
  } else {
    PL_ColorStage(ctx, h.monochrome, workW, workH, work);
  }
  if (!still && ctx->histogramRequest.load() != 0) {
    // Bit 0 asks for a single histogram and is cleared here; the other bits stay and ask again on
    // the next frame. A request of 3 becomes 2, a request of 1 becomes 0. The atomic update keeps
    // a bit that another thread sets in the meantime.
    ctx->histogramRequest.fetch_and(~1u);
    if (grey && opt.cameraHistogram) {
      std::lock_guard lock(ctx->statsLock);
      PL_CameraHistogram(opt.cameraHistogram, workW, workH, ctx->histogramNorm);
    } else {
      PL_HistogramBand(ctx, work, workW, workH, ctx->histogramCounts, grey ? 1 : h.monochrome, true);
    }
    // The lock taken for the camera's histogram has been released by now, so it is not held while
    // the callback runs.
    if (ctx->histogramCallback)
      ctx->histogramCallback(ctx->histogramNorm[0], ctx->histogramNorm[1], ctx->histogramNorm[2], ctx->histogramNorm[3],
                             ctx->histogramContext);
  }
  if (!still && ctx->userHistogramCallback) PL_UserHistogram(ctx, work, workW, workH, grey ? 1 : h.monochrome);
  // Levels that the camera has already applied must not be applied again, as that would stretch
  // the range twice.
  if (!LevelsDefault(h) && !opt.levelsFromCamera)
    PL_ApplyLevels(grey ? 1 : h.monochrome, ctx->levelLut.data(), PLContext16::kTableSize, workW, workH, work, spp,
                   ctx->ColorBGR != 0);
  // A null table means there is no curve to apply, and the samples pass unchanged.
  if (!grey && ctx->curveCapable && !ctx->cameraIsp)
    if (const std::uint16_t* c = PL_GetCurveLut(ctx, ctx->bitDepth)) PL_ApplyCurve(c, workW, workH, work, spp);
  PL_UnsharpMask(ctx, work, workW, workH, still);
  // The rectangle is drawn after the histograms and the sharpening, so it neither counts in the
  // one nor is altered by the other. Stills never show it.
  if (!still && ctx->aeRectShow) PL_ShowAERect(ctx, work, workW, workH);
  quilmar::kernels::RotateScratch* rotate = still ? &still->rotate : nullptr;
  if (opt.deep) {
    auto* o = static_cast<std::uint16_t*>(out);
    PL_CopyToOutput16(PL_Image(o, outW, outH, spp), workImage);
    PL_Finish(ctx, o, outW, outH, spp, ctx->bitDepth, rotate);
    return;
  }
  auto* o8 = static_cast<std::uint8_t*>(out);
  // With equal sizes the 8-bit samples go straight to the output and the 16-bit work image stays
  // whole. ProcessFrame16 relies on this when the work image is the caller's out2.
  if (workW == outW && workH == outH) {
    qk::Shift16To8Rows(work, o8, workW, workH, static_cast<std::uint8_t>(spp), ctx->bitDepth);
  } else {
    // The samples are narrowed within the work image's own memory, so its 16-bit content is gone
    // after this call; the step to the output size then handles bytes.
    qk::Shift16To8Rows(work, reinterpret_cast<std::uint8_t*>(work), workW, workH, static_cast<std::uint8_t>(spp),
                       ctx->bitDepth);
    PL_CopyToOutput(PL_Image(o8, outW, outH, spp), PL_Image(reinterpret_cast<std::uint8_t*>(work), workW, workH, spp));
  }
  PL_Finish(ctx, o8, outW, outH, spp, 8, rotate);
}

}  // namespace

// Colour frames leave for the Bayer road at once; the rest of the method is the grey road. It
// fixes the sizes, corrects the raw frame in place, expands it into a work image and hands that to
// DeepTail.
void PLHlperBase::ProcessFrame16(std::uint16_t* frame, void* out, std::uint16_t* out2, const RECT* roi,
                                 std::uint8_t binning, std::uint8_t stillMethod) {
  if (!IsHighBitModel() || !ctx16 || !frame || !out) return;
  PLContext16* ctx = ctx16;
  if (!Cap(kCapMono)) {
    PL_ProcessBayerFast(ctx, frame, out, out2, roi, binning, stillMethod);
    return;
  }
  int workW = roi ? roi->right - roi->left : ctx->frameWidth;
  int workH = roi ? roi->bottom - roi->top : ctx->frameHeight;
  // With a region the output has the region's size and no resizing takes place; without one the
  // context's output size applies.
  int outW = roi ? workW : ctx->outputWidth;
  int outH = roi ? workH : ctx->outputHeight;
  // The top bit is not part of the factor: 0x82 bins by 2. Factors 0 and 1 both mean no binning.
  const int factor = binning & 0x7F;
  if (factor > 1) {
    workW = qk::BinnedSize(workW, factor);
    workH = qk::BinnedSize(workH, factor);
    outW = qk::BinnedSize(outW, factor);
    outH = qk::BinnedSize(outH, factor);
  }
  if (workW < 1 || workH < 1 || outW < 1 || outH < 1) return;
  // The context keeps the pointer, not the rectangle, so the caller's rectangle must live as long
  // as the frame is being processed.
  ctx->frameRoi = roi;
  ctx->frameBinning = static_cast<std::uint8_t>(std::max(factor, 1));
  // The offset uses the binned size, at two bytes a sample, because the camera's data follows the
  // pixels that were really sent.
  if (Cap(kCapLevels) &&
      CameraLevels(ctx, reinterpret_cast<const std::uint8_t*>(frame) + static_cast<std::size_t>(workW) * workH * 2) &&
      eventCallback)
    eventCallback(QUILMAR_EVENT_LEVELRANGE, eventCtx);
  PL_RawCorrections(ctx, frame, workW, workH, true);
  PL_GreyBlackAndRawLut(ctx, frame, workW, workH);
  // out2 serves as the work image only if no resizing follows, so that it ends up holding the
  // processed 16-bit image. The final PL_Finish step runs on out alone.
  std::uint16_t* work = (workW == outW && workH == outH && out2) ? out2
                        : !ctx->workBuffer.empty()               ? ctx->workBuffer.data()
                                                                 : static_cast<std::uint16_t*>(out);
  PL_MonoExpand(ctx, workW, workH, frame, work);
  // Levels from the camera without binning: its histogram block follows the image by 64 bytes.
  const std::uint8_t* cameraHistogram =
      ctx->cameraLevels && ctx->frameBinning <= 1
          ? reinterpret_cast<const std::uint8_t*>(frame) + static_cast<std::size_t>(workW) * workH * 2 + 64
          : nullptr;
  DeepTailOptions opt;
  opt.vignet = roi == nullptr;
  opt.grey = true;
  opt.levelsFromCamera = ctx->cameraLevels != 0;
  opt.deep = ctx->outputFormat == 1 || ctx->outputFormat == 4;
  opt.cameraHistogram = cameraHistogram;
  const int spp = ctx->bytesPerPixel;
  DeepTail(ctx, PL_Image(work, workW, workH, spp), DeepOutput(out, outW, outH, spp, opt.deep), opt);
}

// Grabs one video frame, repairs its defects and runs the auto exposure on it. The result is that
// of the grab: 1 for a frame, any other value when there is none, or 0 if the wait for the first
// lock was stopped.
int32_t PLHlperBase::PL_AutoExposure(FramePacket* packet, kbase::Event* stop) {
  if (!packet) return -1;
  PLHlperApplyRoi(packet, stop);
  packet->hasRegion = Empty(packet->region) ? 0 : 1;
  RECT sub{};
  const RECT* roi = nullptr;
  if (!Empty(packet->window)) {
    // roi points to this copy, not to the packet, so the mirroring further down changes what the
    // exposure sees but leaves packet->window alone.
    sub = packet->window;
    roi = &sub;
  }
  std::uint32_t width, height;
  {
    // This lock covers only the reading of format and size. It is released before the grab, so
    // waiting for a frame does not hold up changes of settings; it is taken again for the
    // processing.
    SettingsLock lock = LockGrab(stop);
    if (!lock.owns_lock()) return 0;  // stopping
    packet->pixelFormat = pixelFormat;
    width = static_cast<std::uint32_t>(outputWidth);
    height = static_cast<std::uint32_t>(outputHeight);
  }
  const int r = PLHlperGrabFrame(packet, width, height, roi, stop, true);
  if (r != 1) return r;
  SettingsLock lock = LockGrab(stop);
  if (!lock.owns_lock()) return r;
  // The repair must come before the exposure, or bright defects would count in the measurement. It
  // also needs the window as the camera delivered it, so it runs before the rows are mirrored.
  if (curDefectCount > 0 && curDefects) {
    if (IsDeepFormat(pixelFormat) && ctx16)
      PL_FixDefectPixels(ctx16, pixelFormat, curDefectCount, curDefects, frameWidth, frameHeight,
                         reinterpret_cast<std::uint16_t*>(packet->buffer), roi);
    else if (!IsDeepFormat(pixelFormat) && ctx8)
      PL_FixDefectPixels(ctx8, pixelFormat, curDefectCount, curDefects, frameWidth, frameHeight, packet->buffer, roi);
  }
  // In trigger mode the frame is delivered repaired, but the exposure is left as it is.
  if (PLHlperIsTrigger()) return r;
  // Rewrites the top and bottom of the copy for top-down output, and roi sees the new values.
  if (roi && topDownOutput) PL_MirrorRows(sub.top, sub.bottom, outputHeight);
  // The camera's exposure notice is given with no lock held: what its callbacks call may wait for a
  // frame's processing.
  expoNotifyLater = true;
  if (IsDeepFormat(pixelFormat)) AfterExposure(ctx16, packet->buffer, roi);
  else AfterExposure(ctx8, packet->buffer, roi);
  expoNotifyLater = false;
  // The pending mark is cleared even if no callback is set, so an old notice cannot turn up on a
  // later frame. The mark and the gain are both read before the lock is released.
  const bool tell = std::exchange(expoNotifyPending, false) && expoNotify;
  const std::uint16_t gain = appliedGain;
  lock.unlock();
  if (tell) expoNotify(gain, expoNotifyCtx);
  return r;
}

// Runs the exposure control and calls back only if it asks for a time or gain other than the last
// one applied.
template <typename T>
void PLHlperBase::AfterExposure(PLContextT<T>* ctx, const void* frame, const RECT* roi) {
  if (!ctx || !ctx->head.AutoExposureEnable) return;
  // AutoExposure may change the status, so the old value is needed to notice the moment it falls
  // to 0.
  const int32_t statusBefore = ctx->aeStatus;
  AutoExposure(ctx, frame, roi);
  std::uint32_t t;
  std::uint16_t g;
  {
    std::lock_guard lock(ctx->aeLock);
    t = ctx->head.expoTime;
    g = ctx->head.expoAGain;
    if (t == ctx->appliedTime && g == ctx->appliedGain) {
      PL_Trace("%s: do nothing, new = %u, %hu, old = %u, %hu", "PL_AutoExposure", t, g, ctx->appliedTime,
               ctx->appliedGain);
      // When the status reaches 0 without new values the counter starts at 2, whereas a change of
      // time or gain below restarts it at 0.
      if (ctx->aeStatus == 0 && statusBefore != 0) ctx->aeFrameCounter = 2;
      return;
    }
    PL_Trace("%s: do call, new = %u, %hu, old = %u, %hu", "PL_AutoExposure", t, g, ctx->appliedTime, ctx->appliedGain);
    // The new values are recorded before the callback runs, so the next frame compares against
    // them and does not report the same change twice.
    ctx->appliedTime = t;
    ctx->appliedGain = g;
    ctx->aeFrameCounter = 0;
  }
  if (ctx->expoCallback) ctx->expoCallback(g, ctx->expoContext);
}
// The template's body is in this source file, so both sample types are instantiated here for
// callers elsewhere.
template void PLHlperBase::AfterExposure<std::uint8_t>(PLContext8*, const void*, const RECT*);
template void PLHlperBase::AfterExposure<std::uint16_t>(PLContext16*, const void*, const RECT*);

// Waits for one still, repairs it and renders it into out. The status is 1 for a frame, -2 if
// stopped, or the negative code of the grab; the same result is returned and, if result is given,
// stored there.
StillResult PLHlperBase::GrabStillImage(StillResult* result, void* out, void* rawCopy, int outBits, kbase::Event* stop,
                                        int32_t outW, int32_t outH, int32_t rawW, int32_t rawH,
                                        std::uint32_t resolution) {
  StillResult local;
  StillResult& res = result ? *result : local;
  res = StillResult{};
  if (!stillBuffer) {
    // aligned_alloc wants a size that is a multiple of the alignment, so 5000 bytes become 5120.
    // The buffer is made at the first still and reused by later ones.
    stillBuffer = static_cast<std::uint8_t*>(
        std::aligned_alloc(1024, ((std::max<std::uint32_t>(maxFrameBytes, 1) + 1023) / 1024) * 1024));
    if (!stillBuffer) return res;
  }
  FramePacket packet;
  {
    SettingsLock lock = LockFrame(stop);
    res.pixelFormat = pixelFormat;
    packet.pixelFormat = pixelFormat;
  }
  packet.buffer = stillBuffer;
  packet.cursor = stillBuffer;
  int r;
  // A result of 0 means no frame yet: the same packet is tried again until a frame, an error or
  // the stop event ends the loop.
  for (;;) {
    r = PLHlperGrabFrame(&packet, static_cast<std::uint32_t>(outW), static_cast<std::uint32_t>(outH), nullptr, stop,
                         false);
    if (r < 0) {
      res.status = r;
      return res;
    }
    if (r > 0) break;
    if (stop && stop->is_set()) {
      res.status = -2;
      return res;
    }
  }
  // This lock is held to the end, since the contexts and defect lists used below belong to the
  // shared pipeline object. The format is read again because it may have changed during the grab.
  SettingsLock lock = LockFrame(stop);
  if (!lock.owns_lock()) {
    res.status = -2;
    return res;
  }
  const std::uint8_t f = pixelFormat;
  const std::size_t rawBytes =
      static_cast<std::size_t>(std::max(rawW, 0)) * std::max(rawH, 0) * kFormatBytes[f % kPixelFormatCount];
  const bool fits = rawBytes <= maxFrameBytes;
  auto done = [&] {
    res.status = 1;
    res.flags = packet.flags;
    res.seq = packet.seq;
    res.timestamp = packet.timestamp;
    return res;
  };
  // A frame larger than the still buffer, or one without a size, still reports its flags, number
  // and time with status 1, but no image is written.
  if (!fits || rawW < 1 || rawH < 1) return done();
  // The list is chosen by the still's own resolution and the current list is left alone, so the
  // video road keeps its points.
  const std::uint32_t stillList = DefectListIndex(*this, resolution, skip);
  if (stillList < defectLists.size() && defectLists[stillList].count > 0) {
    PLDefectList& list = defectLists[stillList];
    PrepareDefectList(list, rawW, rawH);
    const int n = std::min<int>(list.count, static_cast<int>(list.points.size() / 3));
    if (ctx16 && IsDeepFormat(f))
      PL_FixDefectPixels(ctx16, f, n, list.points.data(), rawW, rawH, reinterpret_cast<std::uint16_t*>(stillBuffer),
                         nullptr);
    else if (ctx8 && !IsDeepFormat(f))
      PL_FixDefectPixels(ctx8, f, n, list.points.data(), rawW, rawH, stillBuffer, nullptr);
  }
  // Zero output bits ask for the raw frame, which is copied after the defect repair and without
  // any further processing.
  if (outBits == 0) {
    if (out) std::memcpy(out, stillBuffer, rawBytes);
    return done();
  }
  if (ctx8 && !IsDeepFormat(f)) {
    if (rawCopy) std::memcpy(rawCopy, stillBuffer, rawBytes);
    PL_ProcessStill(ctx8, stillBuffer, static_cast<std::uint8_t*>(out), static_cast<std::uint8_t>(outBits), outW, outH,
                    rawW, rawH);
    return done();
  }
  if (!(ctx16 && IsDeepFormat(f)) || !out) return done();
  // The raw copy has to be made before PL_StillFront receives the buffer as its input; it already
  // includes the defect repair.
  if (rawCopy) std::memcpy(rawCopy, stillBuffer, rawBytes);
  PLContext16* ctx = ctx16;
  auto* raw = reinterpret_cast<std::uint16_t*>(stillBuffer);
  const int spp = ctx->bytesPerPixel;
  const bool deepOut = outBits == 48;
  std::vector<std::uint16_t> temp;
  std::uint16_t* work = static_cast<std::uint16_t*>(out);
  // An 8-bit result never holds the 16-bit work image, whatever the output format.
  if (outW != rawW || outH != rawH || !deepOut) {
    temp.assign(std::max(qk::RowSamples16(outW, spp) * outH, qk::RowSamples16(rawW, spp) * rawH), 0);
    work = temp.data();
  }
  // The still keeps its scratch memory to itself: it may run beside the video road.
  PLStillScratch<std::uint16_t> scratch;
  PL_StillFront(ctx, raw, rawW, rawH, work, scratch);
  DeepTailOptions opt;
  opt.grey = !ctx->isColour;
  opt.deep = deepOut;
  // Setting the scratch also tells DeepTail to leave out the histograms and the exposure
  // rectangle.
  opt.still = &scratch;
  DeepTail(ctx, PL_Image(work, rawW, rawH, spp), DeepOutput(out, outW, outH, spp, opt.deep), opt);
  return done();
}

}  // namespace zorvik

#include "camera_sdk/pipeline/pl_fused.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_internal.h"
#include "camera_sdk/pipeline/pl_stages.h"

namespace zorvik {

namespace qk = quilmar::kernels;

namespace {

bool ToneOn(const PLSettingsHead& h) { return h.contrast != 0 || h.gamma != 100 || h.brightness != 0; }

// The colour stage of these settings is the matrix-or-tone rule.
template <typename T>
bool PassRule(const PLContextT<T>* ctx) {
  return !ctx->cameraIsp && !ctx->head.monochrome && ctx->bytesPerPixel >= 3;
}

}  // namespace

template <typename T, typename O>
bool PL_BuildColorPass(const PLContextT<T>* ctx, PLColorPass<T, O>* pass) {
  if (!PassRule(ctx)) return false;
  const auto& h = ctx->head;
  constexpr std::size_t N = PLContextT<T>::kTableSize;
  const bool reduce = sizeof(O) < sizeof(T);
  const int bits = ctx->bitDepth;
  pass->matrix = ctx->colorMatrixOn || h.hue != 0 || h.saturation != 128;
  pass->bgr = ctx->ColorBGR != 0;
  pass->spp = ctx->bytesPerPixel;
  pass->maxValue = ctx->maxValue();
  for (int i = 0; i < 9; ++i) pass->coef[i] = static_cast<std::uint32_t>(ctx->colorCoef[i]);
  pass->shift = bits > 16 ? 8 : (bits > 8 ? bits - 8 : 0);
  // The matrix clamps to the depth; without it the demosaicked samples index the tables as they are.
  const std::size_t n = pass->matrix ? static_cast<std::size_t>(pass->maxValue) + 1 : N;
  const T* tone = ToneOn(h) ? ctx->toneLut.data() : nullptr;
  const bool levels = !PL_LevelsDefault(h) && !ctx->cameraLevels;
  const T* curve = ctx->curveCapable && !ctx->cameraIsp ? PL_GetCurveLut(ctx, bits) : nullptr;
  // Level tables by sample position: grey, R, G, B in the context's table.
  const int rp = pass->bgr ? 2 : 0, bp = pass->bgr ? 0 : 2;
  const T* lev[3] = {};
  if (levels) {
    lev[rp] = ctx->levelLut.data() + N;
    lev[1] = ctx->levelLut.data() + 2 * N;
    lev[bp] = ctx->levelLut.data() + 3 * N;
  }
  const int tables = levels ? 3 : 1;
  using Pass = PLColorPass<T, O>;
  pass->kind = tone || levels || curve ? Pass::kTable : reduce ? Pass::kShift : Pass::kIdentity;
  // Slack after the last table: vector lookups read a few bytes past the entry they want.
  pass->storage.resize(n * tables + 4);
  pass->lutSize = n;
  const int sh = pass->shift;
  // Tables that come out as the identity or the plain reduction (a flat curve, say) are computed
  // instead of looked up.
  bool plain = true;
  for (int t = 0; t < tables; ++t) {
    O* dst = pass->storage.data() + n * t;
    const T* l = lev[t];
    for (std::size_t v = 0; v < n; ++v) {
      std::uint32_t x = tone ? tone[v] : static_cast<T>(v);
      if (l) x = l[x];
      if (curve) x = curve[x];
      if (reduce) {
        x >>= sh;
        x = x > 255 ? 255 : x;
      }
      dst[v] = static_cast<O>(x);
      const std::size_t bare = reduce ? std::min<std::size_t>(v >> sh, 255) : v;
      plain = plain && x == bare;
    }
  }
  if (plain) pass->kind = reduce ? Pass::kShift : Pass::kIdentity;
  for (int p = 0; p < 3; ++p) pass->lut[p] = pass->storage.data() + n * (levels ? p : 0);
  return true;
}
template bool PL_BuildColorPass(const PLContext8*, PLColorPass<std::uint8_t, std::uint8_t>*);
template bool PL_BuildColorPass(const PLContext16*, PLColorPass<std::uint16_t, std::uint16_t>*);
template bool PL_BuildColorPass(const PLContext16*, PLColorPass<std::uint16_t, std::uint8_t>*);

namespace {

using Sizes = PLFrameSizes;

// A frame the fused road can take: bilinear demosaic in strips, nothing between the colour stages,
// nothing after them but the finishing, output of the processed size.
template <typename T>
bool Fusable(const PLContextT<T>* ctx, const Sizes& s, std::uint8_t still) {
  const int method = still ? ctx->demosaicStill : ctx->demosaicVideo;
  return s.procW >= 2 && s.procH >= 2 && s.procW == s.outW && s.procH == s.outH && !ctx->demosaicCallback &&
         (method < 1 || method > 3) && PassRule(ctx) && ctx->histogramRequest.load() == 0 &&
         !ctx->userHistogramCallback && UsmStrength(ctx->head.pipeFlags) == 0 && !ctx->aeRectShow;
}

// Frame start and the raw stages of the Bayer road, up to the demosaic.
template <typename T>
void RawFront(PLContextT<T>* ctx, T* raw, int w, int h, const RECT* roi, std::uint8_t binning) {
  ctx->frameRoi = roi;
  ctx->frameBinning = static_cast<std::uint8_t>(std::max(binning & 0x7F, 1));
  ctx->histogramPending = 0;
  PL_BayerRawFront(ctx, raw, w, h, roi);
}

template <typename T>
bool RawTablesOn(const PLContextT<T>* ctx) {
  return (!ctx->cameraIsp && ctx->wbLutOn) || (ctx->rawLut && (ctx->head.pipeSwitches & kSwitchRawLut));
}

// Strips go through planes when nothing works on their pixels before the pass (vignetting does).
template <typename T>
bool PlaneStrips(const PLContextT<T>* ctx, const void* work) {
  const auto& hd = ctx->head;
  const bool vignet = !ctx->frameRoi && hd.vignetEnable && !ctx->vignetGain.empty();
  return !work && ctx->bytesPerPixel == 3 && !vignet;
}

// Buffer rows [first, first + n) of the frame: demosaicked, vignetted, then the colour pass into out, a
// few rows at a time so that each row is still in cache for the pass. work: the image the rows are
// demosaicked into, or null for a strip buffer of the calling thread's own (nothing reads the
// demosaicked rows after the pass).
template <typename T, typename O>
void Strips(const PLContextT<T>* ctx, const T* raw, int bayer, int w, int h, T* work, O* out,
            const PLColorPass<T, O>& pass, int first, int n) {
  constexpr int kRows = 8;
  const int spp = ctx->bytesPerPixel;
  const std::size_t pitch = PL_Pitch<T>(w, spp), outPitch = PL_Pitch<O>(w, spp);
  const auto& hd = ctx->head;
  const bool vignet = !ctx->frameRoi && hd.vignetEnable && !ctx->vignetGain.empty();
  thread_local std::vector<T> strip, window;
  // Three-sample strips are demosaicked into planes: the pass reads them as they are, and the pixels
  // are put together once, in the output. Their raw rows take the raw tables in a window of their own
  // (the rows around a strip twice), so the raw frame is read once and not written.
  const bool planes = PlaneStrips(ctx, work);
  const bool tables = planes && RawTablesOn(ctx);
  const std::size_t ps = (static_cast<std::size_t>(w) + 31) & ~std::size_t{31};
  const std::size_t need = planes ? 3 * ps * kRows : pitch * kRows;
  if (!work && strip.size() < need) strip.resize(need);
  const std::size_t windowSize = static_cast<std::size_t>(w) * (kRows + 3);
  if (tables && window.size() < windowSize) window.resize(windowSize);
  for (int done = 0; done < n; done += kRows) {
    const int rows = std::min(kRows, n - done), r0 = first + done;
    const int begin = ctx->topDown ? r0 : h - (r0 + rows);
    if (planes) {
      const T* src = raw;
      int srcRow0 = 0;
      if (tables) {
        srcRow0 = std::max(begin - 1, 0) & ~1;  // an even first row keeps the sites of the frame
        const int srcEnd = std::min(begin + rows + 1, h);
        PL_ApplyRawTables(ctx, raw + static_cast<std::size_t>(srcRow0) * w, window.data(), w, srcEnd - srcRow0);
        src = window.data();
      }
      if constexpr (sizeof(T) == 1)
        qk::DemosaicM0Planes8(bayer, w, h, src, strip.data(), ps, ctx->bitDepth, ctx->topDown, !ctx->ColorBGR, begin,
                              begin + rows, srcRow0);
      else
        qk::DemosaicM0Planes16(bayer, w, h, src, strip.data(), ps, ctx->bitDepth, ctx->topDown, !ctx->ColorBGR, begin,
                               begin + rows, srcRow0);
      PL_ColorPassPlanes(pass, strip.data(), ps, out + outPitch * r0, outPitch, w, rows);
      continue;
    }
    T* in = work ? work + pitch * r0 : strip.data();
    if constexpr (sizeof(T) == 1)
      (work ? qk::DemosaicM0Band8 : qk::DemosaicM0Strip8)(bayer, w, h, raw, work ? work : in, ctx->bitDepth,
                                                          ctx->bytesPerPixel, ctx->topDown, !ctx->ColorBGR, begin,
                                                          begin + rows);
    else
      (work ? qk::DemosaicM0Band16 : qk::DemosaicM0Strip16)(bayer, w, h, raw, work ? work : in, ctx->bitDepth,
                                                            ctx->bytesPerPixel, ctx->topDown, !ctx->ColorBGR, begin,
                                                            begin + rows);
    if (vignet && ctx->vignetDistance.size() >= static_cast<std::size_t>(r0 + rows) * w)
      PL_Vignetting(ctx, in, w, rows, ctx->vignetDistance.data() + static_cast<std::size_t>(r0) * w,
                    ctx->vignetGain.data());
    PL_ColorPassRows(pass, in, pitch, out + outPitch * r0, outPitch, w, rows);
  }
}

// The bands of the frame: rows = h / (n + 1) for each of n workers, the rest on the calling thread. The
// raw tables go first, over all threads in even row blocks, since a strip reads the rows around its own.
template <typename T, typename O>
void RunStrips(PLContextT<T>* ctx, T* raw, int bayer, int w, int h, T* work, O* out, const PLColorPass<T, O>& pass) {
  const unsigned n = PL_WorkersRunning(ctx);
  const bool tablesFirst = !PlaneStrips(ctx, work);
  const int rawBlock = (h / static_cast<int>(n + 1)) & ~1;
  const std::function<void(unsigned)> tables = [&](unsigned i) {
    const int y0 = static_cast<int>(i) * rawBlock;
    T* rows = raw + static_cast<std::size_t>(y0) * w;
    PL_ApplyRawTables(ctx, rows, rows, w, (i == n ? h : y0 + rawBlock) - y0);
  };
  const int rows = h / static_cast<int>(n + 1);
  const std::function<void(unsigned)> band = [&](unsigned i) {
    const int first = static_cast<int>(i) * rows;
    Strips(ctx, raw, bayer, w, h, work, out, pass, first, i == n ? h - first : rows);
  };
  if (tablesFirst) PL_RunOnWorkers(ctx, tables);
  PL_RunOnWorkers(ctx, band);
}

template <typename T>
int FrameBayer(const PLContextT<T>* ctx, const RECT* roi) {
  return roi ? PL_BayerShift(ctx->bayerType, roi->left, roi->top) : ctx->bayerType;
}

}  // namespace

void PL_ProcessBayerFast(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* out, void* ignored, const RECT* roi,
                         std::uint8_t binning, std::uint8_t still) {
  if (!ctx || !raw || !out) return;
  const Sizes s = PL_VideoSizes(ctx, roi, binning & 0x7F);
  // The 8-bit road works in the output itself when the context has no work image.
  if (!Fusable(ctx, s, still) || !ctx->workBuffer.empty()) {
    PL_ProcessBayer(ctx, raw, out, ignored, roi, binning, still);
    return;
  }
  const int w = s.procW, h = s.procH;
  RawFront(ctx, raw, w, h, roi, binning);
  thread_local PLColorPass<std::uint8_t, std::uint8_t> pass;
  PL_BuildColorPass(ctx, &pass);
  // Frames below 4 x 4 are left to the demosaic in place (it writes nothing there).
  RunStrips(ctx, raw, FrameBayer(ctx, roi), w, h, std::min(w, h) < 4 || ctx->bytesPerPixel == 4 ? out : nullptr, out,
            pass);
  PL_Finish(ctx, out, s.outW, s.outH, ctx->bytesPerPixel, 8);
}

void PL_ProcessBayerFast(PLContext16* ctx, std::uint16_t* raw, void* out, std::uint16_t* out2, const RECT* roi,
                         std::uint8_t binning, std::uint8_t still) {
  if (!ctx || !raw || !out) return;
  const Sizes s = PL_VideoSizes(ctx, roi, binning & 0x7F);
  // 8-bit output reduced from strips; deep output and the 16-bit copy take the other road, and so does
  // a context without a work image (its stage road works in the output).
  const bool deep = ctx->outputFormat == 1 || ctx->outputFormat == 4;
  if (!Fusable(ctx, s, still) || deep || out2 || ctx->workBuffer.empty()) {
    PL_ProcessBayer(ctx, raw, out, out2, roi, binning, still);
    return;
  }
  const int w = s.procW, h = s.procH;
  RawFront(ctx, raw, w, h, roi, binning);
  thread_local PLColorPass<std::uint16_t, std::uint8_t> pass;
  PL_BuildColorPass(ctx, &pass);
  auto* o8 = static_cast<std::uint8_t*>(out);
  // Four-sample rows keep the fourth sample of the work image, which the demosaic leaves as it is, and
  // frames below 4 x 4 keep all of it (the demosaic writes nothing there).
  const bool ownRows = ctx->bytesPerPixel == 4 || std::min(w, h) < 4;
  std::uint16_t* work = ownRows ? ctx->workBuffer.data() : nullptr;
  RunStrips(ctx, raw, FrameBayer(ctx, roi), w, h, work, o8, pass);
  PL_Finish(ctx, o8, s.outW, s.outH, ctx->bytesPerPixel, 8);
}

}  // namespace zorvik

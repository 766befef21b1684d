// Creation, settings and tables of a PLContext, and its band workers.
#include "camera_sdk/pipeline/pl_context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_internal.h"
#include "camera_sdk/pipeline/pl_stages.h"

namespace zorvik {

namespace qk = quilmar::kernels;

namespace {

// Left, top, right and bottom in ten-millionths of the frame size: the middle fifth in both
// directions, the same area that InitImpl computes in pixels.
constexpr int32_t kRectDefault[4] = {4000000, 4000000, 6000000, 6000000};

// The result counts samples of T, not bytes; a negative height counts as 0, so it can't wrap to a
// huge size.
template <typename T>
std::size_t ImageSamples(int w, int h, int spp) {
  return PL_Pitch<T>(w, spp) * static_cast<std::size_t>(std::max(h, 0));
}

// Reads the capabilities, the ranges and the white-balance mode from the context, so those members
// must be set before the call.
template <typename T>
void DefaultHead(const PLContextT<T>* ctx, PLSettingsHead* h) {
  // Clearing first gives 0 to whatever is not set below, such as hue, brightness and contrast, for
  // which 0 is neutral.
  std::memset(h, 0, sizeof *h);
  h->pipeSwitches = 63;
  h->AutoExposureTarget = 120;
  h->expoAGain = ctx->gainDef;
  h->AutoExposureEnable = ctx->aeDefaultOn ? 1 : 0;
  h->expoTime = ctx->timeDef;
  h->saturation = 128;
  h->gamma = 100;
  h->monochrome = ctx->isColour ? 0 : 1;
  if (ctx->tempTintMode) {
    h->WhiteBalanceTemp = 6503;
    h->WhiteBalanceTint = 1000;
  } else {
    // In gain mode the two fields carry three gains: the low 16 bits of WhiteBalanceTemp hold gain
    // 0, the high 16 bits gain 1, and WhiteBalanceTint gain 2. Three times 128 gives 8388736 and
    // 128; PL_ApplySettings unpacks them.
    h->WhiteBalanceTemp = 128 | (128 << 16);
    h->WhiteBalanceTint = 128;
  }
  std::memset(h->levelHigh, 255, 4);
  std::memcpy(h->aeRectNorm, kRectDefault, sizeof kRectDefault);
  std::memcpy(h->awbRectNorm, kRectDefault, sizeof kRectDefault);
  std::memcpy(h->abbRectNorm, kRectDefault, sizeof kRectDefault);
  // The middle of the range 0 to 0.25 that PL_ClampHead allows, and the value it puts in place of
  // NaN.
  h->vignetMidPoint = 0.125;
  h->lightFrequency = 2;
  h->pipeFlags = kFlagCurve2;
  if (ctx->cgCapable) h->pipeFlags |= PL_CgBits(ctx->cgDefault);
  if (ctx->lowNoiseCapable && ctx->lowNoiseDefault) h->pipeFlags |= kFlagLowNoise;
  h->AePolicy = ctx->aePolicyDefault;
  h->AeThreshold = 5;
}

// Copies the parameters, fills neutral tables, then applies the given or the stored settings, in
// that order because each step reads what the one before has set. A size below 1 gives nullptr
// before anything is allocated. The caller owns the context and releases it with PL_Fini.
template <typename T>
PLContextT<T>* InitImpl(const PLInitParams& p) {
  PL_Trace("%s: ColorBGR = %s", "PL_Init", p.colorBGR ? "true" : "false");
  if (p.outputWidth < 1 || p.outputHeight < 1) return nullptr;
  auto* ctx = new PLContextT<T>();
  constexpr std::size_t N = PLContextT<T>::kTableSize;

  ctx->pixelFormat = p.pixelFormat;
  if (p.formats) std::memcpy(ctx->formatFlags, p.formats, 12);
  const auto* f = ctx->formatFlags;
  // The deepest flagged format wins: a camera with both RAW12 and RAW10 gets 12, and one with none
  // of these flags gets 8.
  ctx->sensorBitDepth = f[RAW16] ? 16 : f[RAW14] ? 14 : (f[RAW12] || f[MOSAIC12]) ? 12 : f[RAW10] ? 10 : 8;
  // An 8-bit context works at 8 bits even on a 12-bit sensor. The sensor depth is kept beside it
  // because the deep curve and the camera's own tone table are built at that depth.
  ctx->bitDepth = PLContextT<T>::kDeep ? ctx->sensorBitDepth : 8;
  ctx->usb3 = p.usb3;
  ctx->cameraIsp = p.isp;
  ctx->cameraBlackBalance = p.isp && p.ispHasAbb;
  ctx->cameraIspTone = p.ispHasCurve;
  ctx->isColour = p.color;
  ctx->antiFlickerCapable = p.antiFlicker;
  ctx->tempTintMode = p.wbTempTintMode;
  ctx->aeDefaultOn = p.aeDefaultOn;
  ctx->curveCapable = p.curveCapable;
  ctx->bandsAllowed = p.bandsAllowed;
  ctx->topDown = p.topDownOutput;
  ctx->cgCapable = p.cgCapable;
  ctx->cameraLevels = p.cameraLevels;
  ctx->lowNoiseCapable = p.lowNoiseCapable;
  ctx->lowNoiseDefault = p.lowNoiseDefault;
  ctx->perResolutionTime = p.perResolutionExposure;
  ctx->cgDefault = p.cgDefault;
  ctx->aePolicyDefault = p.aePolicyDefault;
  ctx->outputFormat = p.outputFormat;
  // Despite the name this counts samples per pixel: a 16-bit context with three samples also has 3
  // here, and ImageSamples and MatrixDispatch use it that way.
  ctx->bytesPerPixel = (p.outputFormat == 3 || p.outputFormat == 4) ? 1 : (p.outputFormat == 2 ? 4 : 3);
  ctx->bayerType = p.bayerType;
  ctx->registryKey = p.regKey;
  ctx->resolutionIndex = p.resolution;
  ctx->outputWidth = p.outputWidth;
  ctx->outputHeight = p.outputHeight;
  ctx->frameWidth = std::max(p.frameWidth, 1);
  ctx->frameHeight = std::max(p.frameHeight, 1);
  ctx->maxWidth = p.maxWidth;
  ctx->maxHeight = p.maxHeight;
  if (p.gainRange) {
    ctx->gainMin = p.gainRange[0];
    ctx->gainMax = p.gainRange[1];
    ctx->gainDef = p.gainRange[2];
  }
  if (p.timeRange) {
    ctx->timeMin = p.timeRange[0];
    ctx->timeMax = p.timeRange[1];
    ctx->timeDef = p.timeRange[2];
  }
  // Automatic exposure starts from the default gain and may use the whole range of the camera.
  // When a range pointer is null, these copies take the members' initial values.
  ctx->aeGain = ctx->gainDef;
  ctx->aeMinGain = ctx->gainMin;
  ctx->aeMaxGain = ctx->gainMax;
  ctx->aeMinTime = ctx->timeMin;
  ctx->aeMaxTime = ctx->timeMax;
  ctx->appliedGain = ctx->gainDef;
  ctx->appliedTime = ctx->timeDef;
  PL_SetByteOrder(ctx, p.colorBGR != 0);

  // The middle fifth: a width of 1920 gives left 768 and right 768 + 384 = 1152.
  const RECT centre{2 * ctx->frameWidth / 5, 2 * ctx->frameHeight / 5, 2 * ctx->frameWidth / 5 + ctx->frameWidth / 5,
                    2 * ctx->frameHeight / 5 + ctx->frameHeight / 5};
  ctx->aeRect = ctx->awbRect = ctx->abbRect = centre;

  // Has to follow the assignments above, since the default gain, exposure time, flags and
  // white-balance encoding come from them.
  DefaultHead(ctx, &ctx->head);
  ctx->head.pipeSwitches = 63;

  ctx->colorTables.assign(9 * N, 0);
  ctx->wbLut.resize(3 * N);
  // Identity tables, so a lookup made before the settings are applied returns the sample
  // unchanged.
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t v = 0; v < N; ++v) ctx->wbLut[c * N + v] = static_cast<T>(v);
  ctx->toneLut.resize(N);
  for (std::size_t v = 0; v < N; ++v) ctx->toneLut[v] = static_cast<T>(v);
  ctx->levelLut.resize(4 * N);
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t v = 0; v < N; ++v) ctx->levelLut[c * N + v] = static_cast<T>(v);
  // Three tables in a row with the BT.601 luma weights for red, green and blue. The weights add up
  // to 1, so equal samples give a luma of the same value.
  ctx->yWeights.resize(3 * N);
  for (std::size_t v = 0; v < N; ++v) {
    ctx->yWeights[v] = 0.299 * static_cast<double>(v);
    ctx->yWeights[N + v] = 0.587 * static_cast<double>(v);
    ctx->yWeights[2 * N + v] = 0.114 * static_cast<double>(v);
  }
  // Stretches video-range luma: 16 becomes 0 and 235 becomes 254. Entries are not clamped, so 0
  // gives -18 and 255 gives 278, and a user of the table has to limit the result.
  for (int v = 0; v < 256; ++v) ctx->lumaTable[v] = static_cast<int32_t>((v - 16) * 1.164);

  // An extra image is needed when the sizes differ, or when a deep context has an output format
  // other than 1.
  const bool sizesDiffer = ctx->outputWidth != ctx->frameWidth || ctx->outputHeight != ctx->frameHeight;
  const bool need = sizesDiffer || (PLContextT<T>::kDeep && ctx->outputFormat != 1);
  if (need && (ctx->isColour || ctx->outputFormat != 4)) {
    // Sized for the larger of the two images, so that either the frame or the output fits.
    const std::size_t n = std::max(ImageSamples<T>(ctx->outputWidth, ctx->outputHeight, ctx->bytesPerPixel),
                                   ImageSamples<T>(ctx->frameWidth, ctx->frameHeight, ctx->bytesPerPixel));
    ctx->workBuffer.assign(n, 0);
  }

  if (ctx->curveCapable) {
    PL_BuildLogCurve8(p.curveParams[0], p.curveParams[1], p.curveParams[2], ctx->logCurve8);
    // Depends on the sensor depth, not on the context's own, because DeepCurve needs this table in
    // an 8-bit context too. A 12-bit sensor gets 4096 entries.
    if (ctx->sensorBitDepth > 8) {
      ctx->logCurveDeep.resize(std::size_t{1} << ctx->sensorBitDepth);
      PL_BuildLogCurve16(p.curveParams[0], p.curveParams[1], p.curveParams[2], ctx->sensorBitDepth,
                         ctx->logCurveDeep.data());
    }
  }

  if (p.settingsHead) {
    // Works on a copy, so the caller's settings stay as they were and the context receives values
    // already clamped.
    PLSettingsHead h = *p.settingsHead;
    PL_ClampHead(ctx, &h);
    {
      // The head and the automatic-exposure state change together under the lock, so code holding
      // aeLock can't see new settings with an old gain or frame count. The block ends before
      // PL_ApplySettings, which therefore runs without this lock.
      std::lock_guard lock(ctx->aeLock);
      ctx->head = h;
      ctx->appliedTime = h.expoTime;
      ctx->appliedGain = h.expoAGain;
      ctx->aeGain = h.expoAGain;
      ctx->aeFrameCounter = 0;
      ctx->aeStatus = 0;
    }
    PL_ApplySettings(ctx, true);
  } else {
    PL_LoadSettings(ctx);
  }
  return ctx;
}

// Safe to repeat when no worker runs, since threads that can't be joined are skipped;
// PL_StartBands relies on that for a restart.
template <typename T>
void StopBands(PLContextT<T>* ctx) {
  // Must come before the events are set: a worker that wakes up checks this flag, and would
  // otherwise run another band or go back to waiting, and the join would hang.
  ctx->bandsRunning = false;
  for (int i = 0; i < 3; ++i) {
    if (!ctx->bandThreads[i].joinable()) continue;
    ctx->bandStartEvent[i]->set();
    // Releases a thread that may still be waiting for this band to finish.
    ctx->bandDoneEvent[i]->set();
    ctx->bandThreads[i].join();
  }
  // The events go only after the joins, because a worker uses them until its loop ends.
  for (int i = 0; i < 3; ++i) {
    ctx->bandStartEvent[i].reset();
    ctx->bandDoneEvent[i].reset();
  }
  ctx->bandCount = 0;
  ctx->head.pipeSwitches &= static_cast<std::uint8_t>(~kSwitchBands);
}

template <typename T>
void FiniImpl(PLContextT<T>* ctx) {
  if (!ctx) return;
  PL_Trace("%s", "PL_Fini");
  // The workers hold a pointer to the context, so they must have ended before it is deleted. The
  // settings are saved while it still exists.
  StopBands(ctx);
  PL_SaveSettings(ctx);
  delete ctx;
}

// One round per start event: wait, run the band, report it done. The worker leaves when
// bandsRunning is false.
template <typename T>
void threadBottom(PLBandWorker<T>* w) {
  PLContextT<T>* ctx = w->context;
  const std::uint32_t i = w->index;
  PL_Trace("%s: <--", "threadBottom");
  while (ctx->bandsRunning) {
    ctx->bandStartEvent[i]->wait();
    // StopBands wakes the worker with the same event as a new frame does, so the flag has to be
    // checked again before any band is run.
    if (!ctx->bandsRunning) break;
    PL_RunWorkerBand(ctx, i);
    ctx->bandDoneEvent[i]->set();
  }
  PL_Trace("%s: -->", "threadBottom");
}

}  // namespace

// Bits 0 and 1 of the mode map to one flag each, so mode 3 sets both; higher bits are ignored.
std::uint32_t PL_CgBits(std::uint32_t mode) { return ((mode & 1) ? kFlagCg1 : 0) | ((mode & 2) ? kFlagCg2 : 0); }

PLContext8* PL_Init8(const PLInitParams& p) { return InitImpl<std::uint8_t>(p); }
PLContext16* PL_Init16(const PLInitParams& p) { return InitImpl<std::uint16_t>(p); }
void PL_Fini(PLContext8* ctx) { FiniImpl(ctx); }
void PL_Fini(PLContext16* ctx) { FiniImpl(ctx); }

std::uint32_t PL_BandWorkersForMachine() {
  // The library may return 0 when the count is unknown, which ends up as no workers.
  const unsigned n = std::thread::hardware_concurrency();
  if (n >= 8) return 3;
  if (n >= 4) return 1;
  return 0;
}

// Stops the current workers, then starts up to three new ones. The return value is the number
// really running, which can be lower than n.
template <typename T>
std::uint32_t PL_StartBands(PLContextT<T>* ctx, std::uint32_t n) {
  if (!ctx) return 0;
  StopBands(ctx);
  n = std::min<std::uint32_t>(n, 3);
  if (n == 0) return 0;
  PL_Trace("%s: thread = %u", "PL_Start", n);
  // Set before the first thread exists, because threadBottom would read false and end at once.
  ctx->bandsRunning = true;
  std::uint32_t started = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    // The slot moves on only after a successful start, so running workers fill the slots without
    // gaps. If the second of three starts fails, the third one uses slot 1 and bandCount becomes
    // 2.
    const std::uint32_t slot = started;
    // Both events must exist before the thread, which waits on the first right away. Auto reset
    // lets each set release one wait.
    ctx->bandStartEvent[slot] = std::make_unique<kbase::Event>(kbase::Event::Reset::Auto, false);
    ctx->bandDoneEvent[slot] = std::make_unique<kbase::Event>(kbase::Event::Reset::Auto, false);
    // The thread keeps a pointer to this record, so it lives in the context and not on the stack.
    ctx->bandWorker[slot] = {ctx, slot};
    try {
      ctx->bandThreads[slot] = std::thread(threadBottom<T>, &ctx->bandWorker[slot]);
      ++started;
    } catch (...) {
      ctx->bandStartEvent[slot].reset();
      ctx->bandDoneEvent[slot].reset();
    }
  }
  ctx->bandCount = started;
  if (started) ctx->head.pipeSwitches |= kSwitchBands;
  else ctx->bandsRunning = false;
  return started;
}
template std::uint32_t PL_StartBands<std::uint8_t>(PLContext8*, std::uint32_t);
template std::uint32_t PL_StartBands<std::uint16_t>(PLContext16*, std::uint32_t);

// The flag and the Bayer cell table both encode the byte order and have to change together, or
// demosaicing and the colour matrix would disagree about red and blue.
template <typename T>
void PL_SetByteOrder(PLContextT<T>* ctx, bool bgr) {
  ctx->ColorBGR = bgr ? 1 : 0;
  qk::MakeBayerCellTable(ctx->channelTable, bgr);
  PL_Trace("%s: ColorBGR = %s", "PL_SetByteOrder", bgr ? "true" : "false");
}
template void PL_SetByteOrder<std::uint8_t>(PLContext8*, bool);
template void PL_SetByteOrder<std::uint16_t>(PLContext16*, bool);

void PL_DefaultSettings(const PLContext8* ctx, PLSettingsHead* head) { DefaultHead(ctx, head); }
void PL_DefaultSettings(const PLContext16* ctx, PLSettingsHead* head) { DefaultHead(ctx, head); }

// Brings a head from outside into range in place. A camera without colour gets fixed neutral
// colour values, whatever was passed in.
template <typename T>
void PL_ClampHead(const PLContextT<T>* ctx, PLSettingsHead* h) {
  h->AutoExposureTarget = std::clamp<std::uint8_t>(h->AutoExposureTarget, 16, 220);
  if (ctx->isColour) {
    h->hue = std::clamp(h->hue, -180, 180);
    h->saturation = std::clamp(h->saturation, 0, 255);
    h->brightness = std::clamp(h->brightness, -64, 64);
    // In gain mode the temperature field holds two packed gains, which a clamp to 2000..15000
    // would destroy; PL_ApplySettings limits the unpacked gains instead.
    if (ctx->tempTintMode) {
      h->WhiteBalanceTemp = std::clamp(h->WhiteBalanceTemp, 2000, 15000);
      h->WhiteBalanceTint = std::clamp(h->WhiteBalanceTint, 200, 2500);
    }
  } else {
    h->hue = 0;
    h->saturation = 128;
    h->brightness = 0;
    h->WhiteBalanceTemp = 6503;
    h->WhiteBalanceTint = 1000;
    h->monochrome = 1;
  }
  h->contrast = std::clamp(h->contrast, -100, 100);
  h->gamma = std::clamp(h->gamma, 20, 180);
  // NaN settles on the default instead of passing through the clamps.
  h->vignetAmount = std::isnan(h->vignetAmount) ? 0.0 : std::clamp(h->vignetAmount, -100.0, 100.0);
  h->vignetMidPoint = std::isnan(h->vignetMidPoint) ? 0.125 : std::clamp(h->vignetMidPoint, 0.0, 0.25);
  const int32_t* a = h->abbRectNorm;
  // An empty or inverted rectangle is replaced as a whole, not edge by edge.
  if (!(a[0] < a[2]) || !(a[1] < a[3])) std::memcpy(h->abbRectNorm, kRectDefault, sizeof kRectDefault);
}
template void PL_ClampHead<std::uint8_t>(const PLContext8*, PLSettingsHead*);
template void PL_ClampHead<std::uint16_t>(const PLContext16*, PLSettingsHead*);

template <typename T>
RECT PL_RectFromNormalized(const PLContextT<T>* ctx, const int32_t n[4]) {
  // The product needs 64 bits: 10000000 times a width of 1920 is far beyond 32. The division
  // truncates, so 4000000 on 1920 gives 768.
  auto px = [](int32_t v, int32_t size) {
    const long long c = std::clamp<long long>(v, 0, 10000000);
    return static_cast<LONG>(c * size / 10000000);
  };
  RECT r{px(n[0], ctx->frameWidth), px(n[1], ctx->frameHeight), px(n[2], ctx->frameWidth), px(n[3], ctx->frameHeight)};
  // Swapping makes left <= right and top <= bottom, but the rectangle can still be empty.
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}
template RECT PL_RectFromNormalized<std::uint8_t>(const PLContext8*, const int32_t*);
template RECT PL_RectFromNormalized<std::uint16_t>(const PLContext16*, const int32_t*);

// Rounds to nearest by adding half the size before the division: 768 on 1920 gives 4000000 again.
template <typename T>
void PL_RectToNormalized(const PLContextT<T>* ctx, const RECT& r, int32_t out[4]) {
  auto norm = [](LONG v, int32_t s) -> int32_t {
    if (s <= 0) return 0;
    const std::uint64_t q =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) * 10000000u + static_cast<std::uint64_t>(s) / 2) /
        static_cast<std::uint64_t>(s);
    // A negative edge turns into a value near 2^32 through the unsigned cast; with usual frame
    // sizes its quotient exceeds 32 bits, and the edge becomes 0.
    return q > 0xFFFFFFFFu ? 0 : static_cast<int32_t>(static_cast<std::uint32_t>(q));
  };
  out[0] = norm(r.left, ctx->frameWidth);
  out[1] = norm(r.top, ctx->frameHeight);
  out[2] = norm(r.right, ctx->frameWidth);
  out[3] = norm(r.bottom, ctx->frameHeight);
}
template void PL_RectToNormalized<std::uint8_t>(const PLContext8*, const RECT&, int32_t*);
template void PL_RectToNormalized<std::uint16_t>(const PLContext16*, const RECT&, int32_t*);

template <typename T>
void PL_BuildVignetTables(PLContextT<T>* ctx) {
  const int w = ctx->frameWidth, h = ctx->frameHeight;
  ctx->vignetDistance.assign(static_cast<std::size_t>(w) * h, 0);
  // One entry more than the number of radii, so the highest radius is itself a valid index. The
  // gains start at 1.0, which changes nothing.
  ctx->vignetGain.assign(static_cast<std::size_t>(PL_VignetRadii(w, h)) + 1, 1.0);
  PL_BuildVignetTable(ctx, w, h, ctx->vignetDistance.data(), ctx->vignetGain.data());
}
template void PL_BuildVignetTables<std::uint8_t>(PLContext8*);
template void PL_BuildVignetTables<std::uint16_t>(PLContext16*);

// Rebuilds what is derived from the head: pixel rectangles, white-balance gains and lookup tables.
// The gains have to be settled before PL_UpdateWBGainLut multiplies them. In gain mode, headGiven
// says whether they are unpacked from the head or kept as they are in wbGain.
template <typename T>
void PL_ApplySettings(PLContextT<T>* ctx, bool headGiven) {
  auto& h = ctx->head;
  ctx->aeRect = PL_RectFromNormalized(ctx, h.aeRectNorm);
  ctx->awbRect = PL_RectFromNormalized(ctx, h.awbRectNorm);
  ctx->abbRect = PL_RectFromNormalized(ctx, h.abbRectNorm);
  if (ctx->tempTintMode) {
    PL_TempTintToGains(ctx);
  } else {
    if (headGiven) {
      ctx->wbGain[0] = h.WhiteBalanceTemp & 0xFFFF;
      ctx->wbGain[1] = (h.WhiteBalanceTemp >> 16) & 0xFFFF;
      ctx->wbGain[2] = h.WhiteBalanceTint;
    }
    for (int& g : ctx->wbGain) g = std::clamp(g, 1, 255);
  }
  PL_BuildColorTables(ctx);
  PL_UpdateWBGainLut(ctx);
  PL_BuildLevelLut(ctx);
  PL_UpdateToneCurve(ctx);
  // These tables have an entry for each pixel of the frame, so they are built only when the
  // correction is on.
  if (h.vignetEnable) PL_BuildVignetTables(ctx);
}
template void PL_ApplySettings<std::uint8_t>(PLContext8*, bool);
template void PL_ApplySettings<std::uint16_t>(PLContext16*, bool);

// ---- tables -----------------------------------------------------------------------------------------

template <typename T>
void PL_BuildColorTables(PLContextT<T>* ctx) {
  const auto& hd = ctx->head;
  // A saturation of 128 is the factor 1. With hue 0 the matrix is then the identity, for example
  // m[0] = 0.299 + 0.701 = 1; with saturation 0 each row becomes the luma weights and the picture
  // turns grey.
  const double a = hd.hue * M_PI / 180.0, s = hd.saturation / 128.0, c = std::cos(a), n = std::sin(a);
  double* m = ctx->hsbMatrix;
  // In each row the factors of s * c and of s * n cancel out, up to the rounding of the constants,
  // so neutral grey keeps its value at any hue and saturation.
  m[0] = 0.299 + 0.701 * s * c + 0.16774 * s * n;
  m[1] = 0.587 - 0.587 * s * c + 0.329309 * s * n;
  m[2] = 0.114 - 0.114 * s * c - 0.497049 * s * n;
  m[3] = 0.299 - 0.299 * s * c - 0.328113 * s * n;
  m[4] = 0.587 + 0.413 * s * c + 0.035467 * s * n;
  m[5] = 0.114 - 0.114 * s * c + 0.292646 * s * n;
  m[6] = 0.299 - 0.299 * s * c + 1.249547 * s * n;
  m[7] = 0.587 - 0.587 * s * c - 1.046339 * s * n;
  m[8] = 0.114 + 0.886 * s * c - 0.203207 * s * n;
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) {
      double sum = 0;
      // The colour matrix stands on the right of the product, so it acts on the sample first and
      // hue and saturation act on its result.
      for (int k = 0; k < 3; ++k) sum += m[3 * r + k] * ctx->colorMatrix[3 * k + col];
      // Fixed point with 14 fraction bits, truncated: 1.0 becomes 16384, and the matrix rows shift
      // their sums right by 14.
      ctx->colorCoef[3 * r + col] = static_cast<int32_t>(16384.0 * sum);
    }
  constexpr std::size_t N = PLContextT<T>::kTableSize;
  if (ctx->colorTables.size() != 9 * N) ctx->colorTables.assign(9 * N, 0);
  for (int t = 0; t < 9; ++t) {
    int32_t* tab = ctx->colorTables.data() + t * N;
    const int64_t k = ctx->colorCoef[t];
    // Multiplied in 64 bits and then narrowed, which avoids signed overflow and keeps the same low
    // 32 bits as the unsigned products in MatrixRows.
    for (std::size_t v = 0; v < N; ++v) tab[v] = static_cast<int32_t>(static_cast<int64_t>(v) * k);
  }
  if (ctx->cameraIsp && ctx->ispMatrixCallback) {
    double d[9];
    // The camera gets the truncated coefficients turned back into doubles, so it works with the
    // same values as the tables.
    for (int i = 0; i < 9; ++i) d[i] = ctx->colorCoef[i] / 16384.0;
    ctx->ispMatrixCallback(d, ctx->ispContext);
  }
}
template void PL_BuildColorTables<std::uint8_t>(PLContext8*);
template void PL_BuildColorTables<std::uint16_t>(PLContext16*);

// Returns 0 only for a null context. A camera without colour reports 1 and keeps its settings.
template <typename T>
int PL_SetHSB(PLContextT<T>* ctx, const int32_t hsb[3]) {
  if (!ctx) return 0;
  PL_Trace("%s: %d, %d, %d", "PL_SetHSB", hsb[0], hsb[1], hsb[2]);
  if (!ctx->isColour) return 1;
  const int32_t oldBrightness = ctx->head.brightness;
  ctx->head.hue = std::clamp(hsb[0], -180, 180);
  ctx->head.saturation = std::clamp(hsb[1], 0, 255);
  ctx->head.brightness = std::clamp(hsb[2], -64, 64);
  PL_BuildColorTables(ctx);
  // Hue and saturation are part of the matrix, but brightness is part of the tone curve, which is
  // rebuilt only when it has changed.
  if (ctx->head.brightness != oldBrightness) PL_UpdateToneCurve(ctx);
  return 1;
}
template int PL_SetHSB<std::uint8_t>(PLContext8*, const int32_t*);
template int PL_SetHSB<std::uint16_t>(PLContext16*, const int32_t*);

template <typename T>
void PL_SetContrastGamma(PLContextT<T>* ctx, int32_t contrast, int32_t gamma) {
  if (!ctx) return;
  ctx->head.contrast = std::clamp(contrast, -100, 100);
  ctx->head.gamma = std::clamp(gamma, 20, 180);
  PL_UpdateToneCurve(ctx);
}
template void PL_SetContrastGamma<std::uint8_t>(PLContext8*, int32_t, int32_t);
template void PL_SetContrastGamma<std::uint16_t>(PLContext16*, int32_t, int32_t);

// Takes nine values row by row. They are combined with the current hue and saturation, so neither
// setting replaces the other.
template <typename T>
void PL_SetColorMatrix(PLContextT<T>* ctx, const double m[9]) {
  if (!ctx) return;
  std::memcpy(ctx->colorMatrix, m, sizeof ctx->colorMatrix);
  ctx->colorMatrixOn = 1;
  PL_BuildColorTables(ctx);
}
template void PL_SetColorMatrix<std::uint8_t>(PLContext8*, const double*);
template void PL_SetColorMatrix<std::uint16_t>(PLContext16*, const double*);

template <typename T>
void PL_UpdateWBGainLut(PLContextT<T>* ctx) {
  const int64_t a = static_cast<int64_t>(ctx->initWBGain[0]) * ctx->wbGain[0];
  const int64_t b = static_cast<int64_t>(ctx->initWBGain[1]) * ctx->wbGain[1];
  const int64_t c = static_cast<int64_t>(ctx->initWBGain[2]) * ctx->wbGain[2];
  // Equal products need no correction. The tables keep their old contents, so wbLutOn must be
  // checked before they are used.
  if (a == b && b == c) {
    ctx->wbLutOn = 0;
    ctx->wbGainExact = 0;
    if (ctx->cameraIsp && ctx->ispWbCallback) {
      const int32_t unity[3] = {256, 256, 256};
      ctx->ispWbCallback(unity, ctx->ispContext, ctx, 0);
    }
    return;
  }
  const int64_t d = std::min({a, b, c});
  constexpr std::size_t N = PLContextT<T>::kTableSize;
  const long long mx = ctx->maxValue();
  const int64_t prod[3] = {a, b, c};
  // The tables also get a fixed-point factor (32 fraction bits for 16-bit samples, 16 for bytes, so
  // that the products fit the vector lanes; rounded up: its products never fall below the exact ones),
  // kept where it gives every entry of the three tables; the vector road then multiplies instead of
  // looking up.
  constexpr int kFraction = sizeof(T) == 2 ? 32 : 16;
  bool exact = true;
  for (int ch = 0; ch < 3; ++ch) {
    T* lut = ctx->wbLut.data() + ch * N;
    const double f = d < 1 ? 1.0 : static_cast<double>(prod[ch]) / static_cast<double>(d);
    // For bytes, 1.28 x 65536 = 83886.08 becomes 83887, and sample 100 gives 128 as in the table.
    // Rounded down to 83886 it would give 127.
    const std::uint64_t F = static_cast<std::uint64_t>(std::ceil(std::ldexp(f, kFraction)));
    // Limits the factor to below 256 for bytes and below 65536 for 16-bit samples, so that v * F
    // can't overflow 64 bits.
    exact = exact && F < (std::uint64_t{1} << (kFraction + 8 * sizeof(T)));
    for (std::size_t v = 0; v < N; ++v) {
      const double x = static_cast<double>(v) * f;
      lut[v] = static_cast<T>(x > static_cast<double>(mx) ? mx : static_cast<long long>(x));
      // One mismatch ends the checking for all channels, while the tables are still filled to the
      // end.
      if (exact) {
        const std::uint64_t y = (static_cast<std::uint64_t>(v) * F) >> kFraction;
        exact = std::min(y, static_cast<std::uint64_t>(mx)) == lut[v];
      }
    }
    ctx->wbGain32[ch] = F;
  }
  ctx->wbLutOn = 1;
  ctx->wbGainExact = exact ? 1 : 0;
  if (ctx->cameraIsp && ctx->ispWbCallback) {
    // 256 stands for a factor of 1: with products 128 and 100 the gain is 128 * 256 / 100 = 327.
    // If one gain doesn't fit 16 bits, all three stay at 256, so their ratio is never half
    // applied.
    int32_t g[3] = {256, 256, 256};
    if (d >= 1) {
      int64_t q[3] = {a * 256 / d, b * 256 / d, c * 256 / d};
      if (q[0] <= 65535 && q[1] <= 65535 && q[2] <= 65535)
        for (int i = 0; i < 3; ++i) g[i] = static_cast<int32_t>(q[i]);
    }
    ctx->ispWbCallback(g, ctx->ispContext, ctx, static_cast<int32_t>(std::min<int64_t>(d, INT32_MAX)));
  }
}
template void PL_UpdateWBGainLut<std::uint8_t>(PLContext8*);
template void PL_UpdateWBGainLut<std::uint16_t>(PLContext16*);

namespace {
// Display curve of a depth above 8 bits for the camera's own tone table.
template <typename T>
const std::uint16_t* DeepCurve(const PLContextT<T>* ctx, int depth) {
  const std::uint32_t f = ctx->head.pipeFlags;
  // Without a curve flag there is no display curve. Otherwise the user's curve comes first, then
  // the built-in one if kFlagCurve1 is set, and last the logarithmic curve, or null if that was
  // not built.
  if (!(f & (kFlagCurve1 | kFlagCurve2))) return nullptr;
  if (ctx->userCurveDeep) return ctx->userCurveDeep;
  if (!(f & kFlagCurve1)) return ctx->logCurveDeep.empty() ? nullptr : ctx->logCurveDeep.data();
  return PL_BuiltinCurveDeep(depth);
}
}  // namespace

template <typename T>
void PL_UpdateToneCurve(PLContextT<T>* ctx) {
  const auto& h = ctx->head;
  // Here the table is built without a display curve and the camera's tone callback is not called.
  if (!ctx->cameraIsp || ctx->cameraIspTone) {
    CalcToneCurveLut(ctx->toneLut.data(), ctx->bitDepth, h.contrast, h.brightness, h.gamma, nullptr);
    return;
  }
  // The camera applies the tone at sensor depth, so the table has 4096 entries for 12 bits instead
  // of 256. It goes to the callback only, and toneLut is left as it was.
  if (!PLContextT<T>::kDeep && ctx->sensorBitDepth > 8) {
    std::vector<std::uint16_t> t(std::size_t{1} << ctx->sensorBitDepth);
    CalcToneCurveLut(t.data(), ctx->sensorBitDepth, h.contrast, h.brightness, h.gamma,
                     ctx->curveCapable ? DeepCurve(ctx, ctx->sensorBitDepth) : nullptr);
    if (ctx->ispToneCallback) ctx->ispToneCallback(t.data(), ctx->sensorBitDepth, ctx->ispContext);
    return;
  }
  const T* final = ctx->curveCapable ? PL_GetCurveLut(ctx, ctx->bitDepth) : nullptr;
  CalcToneCurveLut(ctx->toneLut.data(), ctx->bitDepth, h.contrast, h.brightness, h.gamma, final);
  if (ctx->ispToneCallback) {
    // toneLut can be longer than the depth needs, so only the first 2^bitDepth entries are sent,
    // widened to 16 bits because the callback takes that type in both contexts.
    const std::size_t n = std::size_t{1} << ctx->bitDepth;
    std::vector<std::uint16_t> t(ctx->toneLut.begin(), ctx->toneLut.begin() + n);
    ctx->ispToneCallback(t.data(), ctx->bitDepth, ctx->ispContext);
  }
}
template void PL_UpdateToneCurve<std::uint8_t>(PLContext8*);
template void PL_UpdateToneCurve<std::uint16_t>(PLContext16*);

}  // namespace zorvik

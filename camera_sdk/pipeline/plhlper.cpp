// The pipeline object: construction, context building and rebuilding, pixel formats, camera-level
// registry values and the settings that reach the context.
#include "camera_sdk/pipeline/plhlper.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "camera_sdk/pipeline/defect_table.h"
#include "camera_sdk/pipeline/pl_internal.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "platform/base/settings_store.h"

namespace zorvik {

namespace {

// Builds the registry value names that carry a number, such as Name("BBR", 3) giving u"BBR3". The
// characters are widened one by one, which holds for plain ASCII prefixes.
std::u16string Name(const char* prefix, unsigned n) {
  std::string s = prefix + std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up: 1500
// + 1023 = 2523, masked to 2048. Zero bytes still ask for one block of 1024. The memory is
// released with std::free, and a failed allocation gives null.
std::uint8_t* AlignedAlloc(std::size_t bytes) {
  const std::size_t n = (bytes + 1023) & ~std::size_t{1023};
  return static_cast<std::uint8_t*>(std::aligned_alloc(1024, n ? n : 1024));
}

// PLInit stores the object as a PLHlperBase pointer in the context's void pointer, so the cast
// back must name that same type. Unlike the one-push completions below, ffcDone stays in place
// after it has run.
void FfcTrampoline(void* self) {
  auto* p = static_cast<PLHlperBase*>(self);
  if (p->ffcDone) p->ffcDone(p->ffcDoneCtx);
}
void DfcTrampoline(void* self) {
  auto* p = static_cast<PLHlperBase*>(self);
  if (p->dfcDone) p->dfcDone(p->dfcDoneCtx);
}

// These four take values from a context with cameraIsp set to the camera's own processor.
// InitPipeLineStep2 installs them, so a context that was just rebuilt does not have them until
// that step has run.
void IspMatrixTrampoline(const double m[9], void* self) { static_cast<PLHlperBase*>(self)->PLHlperIspSetMatrix(m); }
void IspWbTrampoline(const int32_t gain[3], void* self, void*, int32_t) {
  static_cast<PLHlperBase*>(self)->PLHlperIspSetWB(gain);
}
void IspBlackTrampoline(const std::uint16_t level[3], void* self) {
  static_cast<PLHlperBase*>(self)->PLHlperIspSetBB(level);
}
void IspToneTrampoline(const std::uint16_t* table, int bitDepth, void* self) {
  static_cast<PLHlperBase*>(self)->PLHlperIspSetGamma(table, bitDepth, 0);
}

// One-push completions: the callback is taken out of the object before it runs, so it runs once.
void TempTintOnce(int32_t temp, int32_t tint, void* self) {
  auto* p = static_cast<PLHlperBase*>(self);
  PLTempTintCallback cb = p->tempTintDone;
  void* ctx = p->tempTintDoneCtx;
  // Clearing before the call also lets the callback arm the next one-push itself: cleared
  // afterwards, the new request would be wiped.
  p->tempTintDone = nullptr;
  p->tempTintDoneCtx = nullptr;
  if (cb) cb(temp, tint, ctx);
}
void AwbOnce(const int32_t gain[3], void* self) {
  auto* p = static_cast<PLHlperBase*>(self);
  PLWbGainCallback cb = p->awbDone;
  void* ctx = p->awbDoneCtx;
  p->awbDone = nullptr;
  p->awbDoneCtx = nullptr;
  if (cb) cb(gain, ctx);
}
void AbbOnce(const std::uint16_t level[3], void* self) {
  auto* p = static_cast<PLHlperBase*>(self);
  PLBlackBalanceCallback cb = p->abbDone;
  void* ctx = p->abbDoneCtx;
  p->abbDone = nullptr;
  p->abbDoneCtx = nullptr;
  if (cb) cb(level, ctx);
}

// The head of a context as a rebuild carries it: rectangles normalised, RGB gains in the
// temperature and tint slots.
template <typename T>
PLSettingsHead TakeHead(PLContextT<T>* ctx) {
  // A copy, because the callers finish the context while the head still has to reach the new one.
  // The rectangles are normalised since the new context may have another frame size.
  PLSettingsHead h = ctx->head;
  PL_RectToNormalized(ctx, ctx->aeRect, h.aeRectNorm);
  PL_RectToNormalized(ctx, ctx->awbRect, h.awbRectNorm);
  PL_RectToNormalized(ctx, ctx->abbRect, h.abbRectNorm);
  if (!ctx->tempTintMode) {
    // Red goes in the low 16 bits and green in the high 16, blue alone in the tint slot. Neutral
    // gains of 128, 128, 128 become 0x00800080 and 128. In temperature and tint mode the slots
    // already hold the real values and are left alone.
    h.WhiteBalanceTemp = (ctx->wbGain[0] & 0xFFFF) | (ctx->wbGain[1] << 16);
    h.WhiteBalanceTint = ctx->wbGain[2];
  }
  return h;
}

// Takes null, so a caller can pass both context pointers and leave the choice to this test. A
// count of 0 starts no workers.
template <typename T>
void StartWorkers(PLContextT<T>* ctx, std::uint32_t n) {
  if (ctx && ctx->isColour && !ctx->cameraIsp && ctx->bandsAllowed && n) PL_StartBands(ctx, n);
}

}  // namespace

// Fills in the model's facts but builds no context: until PLInit has run, ctx8 and ctx16 are not
// there and Head() gives null, which the setters and getters test for.
PLHlperBase::PLHlperBase(const char16_t* key, const ModelFacts& facts, std::uint64_t caps, int32_t width,
                         int32_t height, std::uint8_t tempTint, std::uint8_t aeOn)
    : Preset(key, tempTint) {
  regKey = key;
  bayerType = facts.bayer;
  maxWidth = facts.resolutions[0][0];
  maxHeight = facts.resolutions[0][1];
  outputWidth = frameWidth = width;
  outputHeight = frameHeight = height;
  wbTempTintMode = tempTint;
  aeDefaultOn = aeOn;
  curveCapable = facts.curveCapable;
  capFlags = caps;
  defectListCount = facts.resolutionCount;
  maxSpeed = facts.maxSpeed;
  maxFan = facts.maxFan;
  maxFrameBytes = facts.frameBytes;
  // Every model's polynomial tone curve.
  curveParams[0] = 0.5;
  curveParams[1] = 1.0;
  curveParams[2] = 1.0;
  fanSpeed = maxFan;
  tecOn = Cap(kCapTec) ? 1 : 0;
  skip = Cap(kCapSkip) ? 1 : 0;
  // The sum of the 0 or 1 entries is the number of formats, and SetPixelFormat chooses its rules
  // by it: exactly two, or more than two.
  for (int i = 0; i < kPixelFormatCount; ++i) {
    formatSupported[i] = Cap(kFormatCapFlag[i]) ? 1 : 0;
    formatCount = static_cast<std::uint8_t>(formatCount + formatSupported[i]);
  }
  defectLists.resize(defectListCount);
}

PLHlperBase::~PLHlperBase() {
  std::free(restoreBuffer);
  restoreBuffer = nullptr;
  // The levels live in the context's head, so they are saved before PL_Fini takes the context
  // away.
  if (ctx8 || ctx16) SaveCurrentBlackBalance(pixelFormat);
  PL_Fini(ctx8);
  PL_Fini(ctx16);
  ctx8 = nullptr;
  ctx16 = nullptr;
  std::free(stillBuffer);
  stillBuffer = nullptr;
  if (regKey && Cap(QUILMAR_FLAG_FAN | QUILMAR_FLAG_TEC_ONOFF | QUILMAR_FLAG_BLACKLEVEL)) {
    if (Cap(kCapFan)) RegWriteDwordExisting(regKey, u"Fan", fanSpeed);
    if (Cap(kCapTec)) {
      RegWriteDwordExisting(regKey, u"TEC", tecOn);
      RegWriteDwordExisting(regKey, u"TECTarget", static_cast<std::uint32_t>(tecTarget));
    }
    if (Cap(kCapHeater)) RegWriteDwordExisting(regKey, u"Heat", static_cast<std::uint32_t>(static_cast<int32_t>(heat)));
    if (Cap(kCapBlackLevel)) RegWriteDwordExisting(regKey, u"BlackLevel", blackLevel);
  }
}

bool PLHlperBase::IsHighBitModel() const {
  return Cap(QUILMAR_FLAG_RAW10 | QUILMAR_FLAG_RAW12 | QUILMAR_FLAG_RAW14 | QUILMAR_FLAG_RAW16 | QUILMAR_FLAG_MOSAIC12);
}
// Decides which context PLInit builds: the 16-bit one needs both a model with a deep format and a
// deep format in force, and everything else gets the 8-bit one.
bool PLHlperBase::IsHighBitDepth() const { return IsHighBitModel() && IsDeepFormat(pixelFormat); }

namespace {
// m locked, waiting until stop is set when there is one (polled: the wait has to notice the request).
std::unique_lock<std::recursive_mutex> Acquire(std::recursive_mutex& m, const kbase::Event* stop) {
  // The lock is tried before stop is looked at, so a free mutex is taken even when stop is already
  // set. After a stop the returned lock may own nothing, and the caller has to check that.
  std::unique_lock<std::recursive_mutex> lock(m, std::defer_lock);
  if (!stop) {
    lock.lock();
    return lock;
  }
  while (!lock.try_lock()) {
    if (stop->is_set()) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return lock;
}
}  // namespace

// Takes the settings lock first and the grab lock second. Another order elsewhere could deadlock
// with this one, so a thread that holds just the grab lock must not call this.
PLHlperBase::SettingsLock PLHlperBase::LockSettings(const kbase::Event* stop) const {
  auto first = Acquire(settingsLock, stop);
  if (!first.owns_lock()) return {};
  auto second = Acquire(grabLock, stop);
  const bool owned = second.owns_lock();
  // When the wait for the second lock was stopped, the result still holds the first one until it
  // is destroyed, but reports that it is not owned.
  return SettingsLock(std::move(first), std::move(second), owned);
}

PLHlperBase::SettingsLock PLHlperBase::LockFrame(const kbase::Event* stop) const {
  auto lock = Acquire(settingsLock, stop);
  const bool owned = lock.owns_lock();
  return SettingsLock(std::move(lock), {}, owned);
}

// The grab lock alone sits in the first slot of the result and the second slot stays empty.
PLHlperBase::SettingsLock PLHlperBase::LockGrab(const kbase::Event* stop) const {
  auto lock = Acquire(grabLock, stop);
  const bool owned = lock.owns_lock();
  return SettingsLock(std::move(lock), {}, owned);
}

// Read under aeLock, with a generic lambda because the two contexts are different types. Before
// there is a context the answer is maxAeTime, the limit PLInit will try to apply.
std::uint32_t PLHlperBase::AeMaxTimeNow() const {
  auto read = [](auto* ctx) {
    std::lock_guard lock(ctx->aeLock);
    return ctx->aeMaxTime;
  };
  return ctx8 ? read(ctx8) : ctx16 ? read(ctx16) : maxAeTime;
}

// Covers the longer of the auto exposure limit and the exposure now set, since a manual exposure
// may exceed the limit. With a limit of 350000 us and an exposure of 2000000 us the result is 2000
// + 3000 = 5000 ms. A limit of 0 falls back to the model's maximum.
std::uint32_t PLHlperBase::FrameReadTimeoutMs(std::uint32_t modelMaxUs) const {
  constexpr std::uint32_t kReadoutMs = 3000;
  auto set = [](auto* ctx) {
    std::lock_guard lock(ctx->aeLock);
    return ctx->head.expoTime;
  };
  const std::uint32_t aeMax = AeMaxTimeNow();
  const std::uint32_t now = ctx8 ? set(ctx8) : ctx16 ? set(ctx16) : 0;
  return std::max(aeMax ? aeMax : modelMaxUs, now) / 1000 + kReadoutMs;
}

// The pointer leads into the context and is good until the next rebuild: InitPipeLineStep1 and
// SwitchPipeline finish the context it belongs to.
PLSettingsHead* PLHlperBase::Head() { return ctx8 ? &ctx8->head : ctx16 ? &ctx16->head : nullptr; }
const PLSettingsHead* PLHlperBase::Head() const { return ctx8 ? &ctx8->head : ctx16 ? &ctx16->head : nullptr; }

// A negative override means none is set. An override of 0 is a real choice and keeps the band
// workers from starting.
std::uint32_t PLHlperBase::WorkersWanted() const {
  return bandWorkersOverride >= 0 ? static_cast<std::uint32_t>(bandWorkersOverride) : PL_BandWorkersForMachine();
}

void PLHlperBase::InitDefaultsTail() {
  // Must come before PLInit: it may change pixelFormat, which decides the context's depth and,
  // below, the names under which the black levels are stored.
  LoadSettings();
  PLInit(nullptr, 0, 0);
  if (regKey) {
    std::uint16_t bb[3];
    LoadBlackBalance(pixelFormat, bb);
    PL_SetBlackBalance(bb);
  }
}

// Builds one context from the object's members and hooks the object's callbacks into it. It
// overwrites the context pointer without releasing anything, so callers finish the old contexts
// and clear both pointers first. pixelFormat must already be the new one.
void PLHlperBase::PLInit(const PLSettingsHead* head, int32_t demosaicVideo, int32_t demosaicStill) {
  PL_Trace("PLInit");
  PLInitParams p;
  p.pixelFormat = pixelFormat;
  p.resolution = resolution;
  p.outputWidth = outputWidth;
  p.outputHeight = outputHeight;
  p.frameWidth = frameWidth;
  p.frameHeight = frameHeight;
  p.maxWidth = static_cast<int32_t>(maxWidth);
  p.maxHeight = static_cast<int32_t>(maxHeight);
  p.perResolutionExposure = perResolutionExposure;
  p.wbTempTintMode = wbTempTintMode;
  p.aeDefaultOn = aeDefaultOn;
  p.color = Cap(kCapMono) ? 0 : 1;
  p.antiFlicker = Cap(kCapAntiFlicker);
  p.usb3 = PLHlperIsUsb3();
  p.isp = Cap(kCapIsp);
  p.ispHasAbb = p.isp ? PLHlperIspHasABB() : 0;
  p.ispHasCurve = p.isp ? PLHlperIspHasCurve() : 0;
  p.curveCapable = curveCapable;
  p.bandsAllowed = bandsAllowed;
  p.cgCapable = Cap(kCapCg);
  p.colorBGR = colorBGR;
  p.topDownOutput = topDownOutput;
  p.lowNoiseCapable = Cap(kCapLowNoise);
  p.lowNoiseDefault = p.lowNoiseCapable ? lowNoiseDefault : 0;
  p.cameraLevels = Cap(kCapLevels);
  p.cgDefault = cgDefault;
  p.aePolicyDefault = 1;
  p.outputFormat = static_cast<int32_t>(outputFormat);
  p.bayerType = static_cast<int32_t>(bayerType);
  p.regKey = regKey;
  p.gainRange = gainRange;
  p.timeRange = timeRange;
  p.settingsHead = head;
  p.formats = formatSupported;
  std::memcpy(p.curveParams, curveParams, sizeof curveParams);

  auto finish = [&](auto* ctx) {
    if (!ctx) return;
    // An upper limit of 0 means no limit, and one that would leave no range above the minimum is
    // ignored. For a context range of 100 to 1000, a limit of 5000 becomes 1000, 500 is taken as
    // it is, and 50 changes nothing.
    if (maxAeTime && std::min(maxAeTime, ctx->timeMax) > ctx->timeMin)
      ctx->aeMaxTime = std::min(maxAeTime, ctx->timeMax);
    if (maxAeGain && std::min(maxAeGain, ctx->gainMax) > ctx->gainMin)
      ctx->aeMaxGain = std::min(maxAeGain, ctx->gainMax);
    // The lower limits can only raise the context's own minimum.
    if (minAeTime > ctx->timeMin) ctx->aeMinTime = minAeTime;
    if (minAeGain > ctx->gainMin) ctx->aeMinGain = minAeGain;
    ctx->usmRadius = softUsmRadius;
    ctx->usmThreshold = softUsmThreshold;
    ctx->expoCallback = &PLHlperBase::OnExpoChanged;
    ctx->expoContext = this;
    ctx->userHistogramCallback = frameHook;
    ctx->userHistogramContext = frameHookCtx;
    // Methods 1 to 3 are carried over from the old context. Another value, such as the 0 given at
    // the first start, leaves the method the new context came with.
    if (demosaicVideo >= 1 && demosaicVideo <= 3) ctx->demosaicVideo = demosaicVideo;
    if (demosaicStill >= 1 && demosaicStill <= 3) ctx->demosaicStill = demosaicStill;
    if (rawHook) {
      ctx->demosaicCallback = rawHook;
      ctx->demosaicContext = rawHookCtx;
    }
    if (extBuffer1 || extBuffer2) {
      ctx->extBuffer1 = extBuffer1;
      ctx->extBuffer2 = extBuffer2;
    }
    ctx->tempTintCallback = TempTintOnce;
    ctx->tempTintContext = this;
    ctx->wbGainCallback = AwbOnce;
    ctx->wbGainContext = this;
    ctx->blackBalanceCallback = AbbOnce;
    ctx->blackBalanceContext = this;
    ctx->ffcCallback = FfcTrampoline;
    ctx->ffcContext = this;
    ctx->dfcCallback = DfcTrampoline;
    ctx->dfcContext = this;
  };
  if (IsHighBitDepth()) {
    ctx16 = PL_Init16(p);
    finish(ctx16);
  } else {
    ctx8 = PL_Init8(p);
    finish(ctx8);
  }
  // Both of these write into the context, so they are repeated here after each rebuild. Otherwise
  // the start gains and the colour matrix would be lost with the old context.
  ApplyInitWBGain();
  ApplyColorMatrix();
}

// Rebuilds the pipeline for another resolution. With a registry key the demosaic methods and level
// bounds are carried by hand and the black levels go through the registry. Without a key the whole
// head is carried instead. InitPipeLineStep2 has to follow, as the workers and the camera's
// processor are set up there.
void PLHlperBase::InitPipeLineStep1(std::uint32_t res, int32_t width, int32_t height) {
  PL_Trace("InitPipeLineStep1");
  outputWidth = frameWidth = width;
  outputHeight = frameHeight = height;
  resolution = static_cast<std::uint8_t>(res);
  int32_t dv = 0, ds = 0;
  bool haveOld = false, headTaken = false;
  PLSettingsHead head{};
  std::uint8_t lows[4] = {0, 0, 0, 0}, highs[4] = {255, 255, 255, 255};
  // Run for both pointers before either context is finished. What it copies is all that survives
  // of the old settings on the way without a registry key.
  auto take = [&](auto* ctx) {
    if (!ctx) return;
    haveOld = true;
    dv = ctx->demosaicVideo;
    ds = ctx->demosaicStill;
    if (regKey) {
      std::memcpy(lows, ctx->head.levelLow, 4);
      std::memcpy(highs, ctx->head.levelHigh, 4);
    } else {
      head = TakeHead(ctx);
      headTaken = true;
    }
  };
  take(ctx8);
  take(ctx16);
  if (haveOld) {
    // Written while the old context still exists. LoadBlackBalance below reads the same values
    // back for the new context, so dropping this line would bring back older levels.
    SaveCurrentBlackBalance(pixelFormat);
    PL_Fini(ctx8);
    PL_Fini(ctx16);
    ctx8 = nullptr;
    ctx16 = nullptr;
  }
  PLInit(headTaken ? &head : nullptr, dv, ds);
  // A carried head already contains its black levels, so loading them here would overwrite them.
  if (!headTaken) {
    std::uint16_t bb[3] = {0, 0, 0};
    if (regKey) LoadBlackBalance(pixelFormat, bb);
    PL_SetBlackBalance(bb);
    if (haveOld)
      if (PLSettingsHead* h = Head()) {
        std::memcpy(h->levelLow, lows, 4);
        std::memcpy(h->levelHigh, highs, 4);
        // The level tables are computed from the bounds, so putting the bounds back without
        // rebuilding the tables would leave the image on the old ones.
        if (ctx8) PL_BuildLevelLut(ctx8);
        if (ctx16) PL_BuildLevelLut(ctx16);
      }
  }
  if (Cap(QUILMAR_FLAG_TRIGGER_SOFTWARE | QUILMAR_FLAG_TRIGGER_EXTERNAL) && regKey &&
      PipelineRegistry().key_exists(kbase::Hive::CurrentUser, regKey)) {
    // The upper bound is never below the lower one, even if the range's second entry is smaller,
    // which keeps the clamp valid.
    const std::uint32_t lo = timeRange[0], hi = std::max(timeRange[0], timeRange[1]);
    videoModeTime = RegReadUIntClamped(regKey, u"VideoModeTime", timeRange[2], lo, hi);
    if (PLSettingsHead* h = Head()) h->expoTime = videoModeTime;
  }
  std::free(restoreBuffer);
  restoreBuffer = nullptr;
  // Negative sizes count as 0, since they would turn into huge values as size_t. For 1920 x 1080
  // this is 2073600 pixels, so 4147200 bytes for MOSAIC12 and half of that for MOSAIC8.
  const std::size_t pixels = static_cast<std::size_t>(std::max(outputWidth, 0)) * std::max(outputHeight, 0);
  if (Cap(QUILMAR_FLAG_MOSAIC12)) restoreBuffer = AlignedAlloc(pixels * 2);
  else if (Cap(QUILMAR_FLAG_MOSAIC8)) restoreBuffer = AlignedAlloc(pixels);
  if (Cap(kCapIsp)) {
    PLHlperIspEnWB(true);
    PLHlperIspEnMatrix(true);
  }
}

// Sends the settings to the camera and starts what belongs to the new context. It needs the
// context from PLInit, and SwitchPipeline runs it again after each rebuild because workers and
// processor callbacks do not carry over.
void PLHlperBase::InitPipeLineStep2() {
  PL_Trace("InitPipeLineStep2");
  std::uint32_t v;
  if (regKey && PLHlperHasDenoise() && RegReadDword(regKey, u"Denoise", &v)) {
    denoise = static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 100));
    // A stored strength of 0 is kept in the member but not sent to the camera. The sharpening
    // below is handled the same way.
    if (denoise) PLHlperSetDenoise(denoise);
  }
  if (regKey && PLHlperHasUsm()) {
    if (RegReadDword(regKey, u"UsmStrength", &v))
      usmStrength = static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 500));
    if (RegReadDword(regKey, u"UsmRadius", &v))
      usmRadius = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(v, 1, 10));
    if (RegReadDword(regKey, u"UsmThreshold", &v))
      usmThreshold = static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 255));
    if (usmStrength) PLHlperSetUsm(usmStrength, usmRadius, usmThreshold);
  }
  const std::uint32_t n = WorkersWanted();
  StartWorkers(ctx8, n);
  StartWorkers(ctx16, n);
  auto isp = [&](auto* ctx) {
    if (!ctx || !ctx->cameraIsp) return;
    ctx->ispMatrixCallback = IspMatrixTrampoline;
    ctx->ispWbCallback = IspWbTrampoline;
    ctx->ispBlackCallback = IspBlackTrampoline;
    ctx->ispToneCallback = IspToneTrampoline;
    ctx->ispContext = this;
    double m[9];
    // The coefficients are fixed-point with 16384 as 1.0, so 8192 becomes 0.5. The processor takes
    // doubles.
    for (int i = 0; i < 9; ++i) m[i] = ctx->colorCoef[i] / 16384.0;
    PLHlperIspSetMatrix(m);
    PL_UpdateWBGainLut(ctx);
  };
  isp(ctx8);
  isp(ctx16);
  // Exposure and gain of the context go to the sensor.
  InitBandwidth();
  // The head is fetched here, after the context is complete, and used at once.
  if (const PLSettingsHead* h = Head()) {
    ExpoProcTime(true);
    ExpoProcAGain(h->expoAGain, true);
  }
  // The camera's defect table (read once), and the list of this start's readout mode.
  ReloadDefectTable(*this);
  SelectDefectList(*this);
  if (Cap(kCapBlackLevel)) PLHlperSetBlackLevel(blackLevel);
  // Sent only within -300 to 300, the range LoadSettings clamps a stored target to.
  if (Cap(QUILMAR_FLAG_TEC) && Cap(QUILMAR_FLAG_TEC_ONOFF) && tecTarget >= -300 && tecTarget <= 300)
    PLHlperSetTecTarget(tecTarget);
  if (Cap(kCapFan)) PLHlperSetFan(fanSpeed);
  if (Cap(kCapTec)) PLHlperSetTec(tecOn);
  if (Cap(kCapHeater)) PLHlperSetHeat(heat);
  PLHlperSetCG(GetCG());
  ApplyIspAuxRects();
}

void PLHlperBase::FiniPLHlper() {
  PL_Trace("FiniPLHlper");
  if (Cap(kCapFan)) PLHlperSetFan(0);
  if (Cap(QUILMAR_FLAG_TEC) && Cap(QUILMAR_FLAG_TEC_ONOFF)) PLHlperSetTec(0);
  // With no key there is nothing to update. Leaving here also keeps the later writers from being
  // called for a camera without stored settings.
  if (!regKey || !PipelineRegistry().key_exists(kbase::Hive::CurrentUser, regKey)) return;
  RegWriteDwordExisting(regKey, u"Binning", PLHlperGetBinning());
  RECT r{};
  PLHlperGetRoi(&r);
  RegWriteDwordExisting(regKey, u"RoiLeft", static_cast<std::uint32_t>(r.left));
  RegWriteDwordExisting(regKey, u"RoiTop", static_cast<std::uint32_t>(r.top));
  RegWriteDwordExisting(regKey, u"RoiRight", static_cast<std::uint32_t>(r.right));
  RegWriteDwordExisting(regKey, u"RoiBottom", static_cast<std::uint32_t>(r.bottom));
  if (Cap(kCapSkip)) RegWriteDwordExisting(regKey, u"Skip", skip);
  RegWriteDwordExisting(regKey, u"FrameRate", speed);
  if (PLHlperGetPreciseMax()) {
    // The depth is read off the context pointer, so this has to run before the destructor finishes
    // the contexts.
    RegWritePrecise(regKey, precise, resolution, ctx16 != nullptr);
    RegWriteBandwidth(regKey, bandwidth);
  }
}

// With two formats only a change of depth counts: from an 8-bit format any deep request switches,
// and back only RAW8 or MOSAIC8 does. With more formats any supported format other than the
// current one switches. A model with a single format ignores the call.
void PLHlperBase::SetPixelFormat(std::uint8_t eformat, bool bPrestLoad, bool bStarted) {
  PL_Trace("%s: eformat = %hhu, bPrestLoad = %s", "SetPixelFormat", eformat, bPrestLoad ? "true" : "false");
  bool switched = false;
  if (formatCount == 2) {
    // By the format in force, not by the context: a stopped camera keeps its context until it starts.
    const bool deepNow = IsDeepFormat(pixelFormat);
    if (!deepNow && IsDeepFormat(eformat)) {
      SwitchPipeline(eformat, bPrestLoad, bStarted);
      PLHlperSetBitDepth(true);
      switched = true;
    } else if (deepNow && (eformat == RAW8 || eformat == MOSAIC8)) {
      SwitchPipeline(eformat, bPrestLoad, bStarted);
      PLHlperSetBitDepth(false);
      switched = true;
    }
  } else if (formatCount > 2) {
    // The range test stands first because eformat is then used as an index.
    if (eformat >= kPixelFormatCount || !formatSupported[eformat] || eformat == pixelFormat) return;
    SwitchPipeline(eformat, bPrestLoad, bStarted);
    PLHlperOnPixelFormat(eformat);
    switched = true;
  }
  // Sent again after the switch, once the camera has been told its new depth or format.
  if (switched) PLHlperSetBlackLevel(blackLevel);
}

// For a stopped camera this only records the format, and the next start builds the context for it.
// For a running one it saves what must survive, finishes the context, builds the new one and sends
// the settings again. bPrestLoad takes the new format's stored black levels instead of converting
// the current ones.
void PLHlperBase::SwitchPipeline(std::uint8_t eformat, bool bPrestLoad, bool bStarted) {
  PL_Trace("%s: eformat = %hhu, bPrestLoad = %s, bStarted = %s", "SwitchPipeline", eformat,
           bPrestLoad ? "true" : "false", bStarted ? "true" : "false");
  if (regKey) RegWriteDword(regKey, u"PixelFormat", eformat);
  if (!bStarted) {
    pixelFormat = eformat;
    return;
  }
  RegWritePrecise(regKey, precise, resolution, ctx16 != nullptr);
  const bool toDeep = IsDeepFormat(eformat) && IsHighBitModel();
  std::uint16_t bb[3] = {0, 0, 0};
  const std::uint8_t oldFormat = pixelFormat;
  // The new context knows nothing of the histogram callback or of a request still armed in the
  // object, so both are handed over again. Null is accepted, as just one of the contexts exists
  // afterwards.
  auto rearm = [&](auto* ctx) {
    if (!ctx) return;
    ctx->histogramCallback = histoCallback;
    ctx->histogramContext = histoCtx;
    if (histoArm) ctx->histogramRequest |= static_cast<std::uint32_t>(histoArm);
  };
  auto levels = [](auto* ctx, std::uint16_t out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint16_t>(ctx->head.blackBalance[i]);
  };
  // This branch changes the sample type, so the head and the demosaic methods move from one kind
  // of context to the other. An 8-bit context that stays 8-bit goes on below.
  if (toDeep || (ctx16 && !IsDeepFormat(eformat))) {
    if (toDeep && (ctx16 || !ctx8)) return;
    if (!toDeep && !ctx16) return;
    PLSettingsHead head;
    int32_t dv, ds;
    std::uint8_t show;
    int oldDepth;
    if (toDeep) {
      head = TakeHead(ctx8);
      dv = ctx8->demosaicVideo;
      ds = ctx8->demosaicStill;
      show = ctx8->aeRectShow;
      oldDepth = 8;
      levels(ctx8, bb);
    } else {
      head = TakeHead(ctx16);
      dv = ctx16->demosaicVideo;
      ds = ctx16->demosaicStill;
      show = ctx16->aeRectShow;
      oldDepth = kFormatBits[oldFormat];  // the same depth the levels were scaled up by
      levels(ctx16, bb);
    }
    if (!bPrestLoad) {
      // Saved under the old format's number and before scaling, because the stored levels are in
      // that format's units.
      SaveBlackBalance(bb, oldFormat);
      const int newDepth = toDeep ? kFormatBits[eformat] : 8;
      // Keeps the levels at the same share of the range. From 8 to 12 bits a level of 10 becomes
      // 10 << 4 = 160, and back it is 160 >> 4 = 10. Going down drops the low bits.
      for (auto& l : bb) l = static_cast<std::uint16_t>(toDeep ? (l << (newDepth - 8)) : (l >> (oldDepth - 8)));
    } else {
      LoadBlackBalance(eformat, bb);
    }
    PL_Fini(ctx8);
    PL_Fini(ctx16);
    ctx8 = nullptr;
    ctx16 = nullptr;
    // Set before PLInit, which reads it to choose between the contexts.
    pixelFormat = eformat;
    PLInit(&head, dv, ds);
    // Has to follow PLInit: the carried head still has the levels of the old depth, and this
    // replaces them.
    PL_SetBlackBalance(bb);
    InitPipeLineStep2();
    rearm(ctx8);
    rearm(ctx16);
    // This switch lies in the context outside the head, so the head does not carry it.
    if (ctx8) ctx8->aeRectShow = show;
    if (ctx16) ctx16->aeRectShow = show;
    return;
  }
  if (!ctx8) {
    pixelFormat = eformat;
    return;
  }
  const int32_t dv = ctx8->demosaicVideo, ds = ctx8->demosaicStill;
  if (!bPrestLoad) {
    levels(ctx8, bb);
    SaveBlackBalance(bb, oldFormat);
  } else {
    LoadBlackBalance(eformat, bb);
  }
  PL_Fini(ctx8);
  ctx8 = nullptr;
  pixelFormat = eformat;
  // No head is passed here. Besides the black levels set next, the demosaic methods are what comes
  // over from the old context directly.
  PLInit(nullptr, dv, ds);
  PL_SetBlackBalance(bb);
  InitPipeLineStep2();
  rearm(ctx8);
}

// A value that is missing leaves its member as it was, so the defaults set earlier stay in force.
// Without a key nothing is read.
void PLHlperBase::LoadSettings() {
  if (!regKey || !PipelineRegistry().key_exists(kbase::Hive::CurrentUser, regKey)) return;
  std::uint32_t v;
  if (Cap(QUILMAR_FLAG_TRIGGER_SOFTWARE | QUILMAR_FLAG_TRIGGER_EXTERNAL)) {
    const std::uint32_t lo = timeRange[0], hi = std::max(timeRange[0], timeRange[1]);
    if (RegReadDword(regKey, u"VideoModeTime", &v)) videoModeTime = std::clamp(v, lo, hi);
    if (RegReadDword(regKey, u"TriggerModeTime", &v)) triggerModeTime = std::clamp(v, lo, hi);
  }
  if (RegReadDword(regKey, u"FrameRate", &v)) speed = static_cast<std::uint16_t>(std::min<std::uint32_t>(v, maxSpeed));
  if (Cap(kCapSkip) && RegReadDword(regKey, u"Skip", &v)) skip = v <= 1 ? v : 1;
  std::uint8_t binning = 1;
  if (RegReadDword(regKey, u"Binning", &v)) {
    if (v > 255) v = 255;
    if (v == 0) v = 1;
    // Bit 0x80 is kept and the low seven bits are the factor, which must be 1 to 8 or becomes 1.
    // So 0x83 stays 0x83, 0x89 becomes 0x81, and a plain 9 becomes 1.
    if (v & 0x80) {
      const std::uint32_t n = v & 0x7F;
      binning = static_cast<std::uint8_t>(0x80 | (n >= 1 && n <= 8 ? n : 1));
    } else {
      binning = static_cast<std::uint8_t>(v >= 1 && v <= 8 ? v : 1);
    }
  }
  PLHlperSetBinning(binning);
  if (Cap(kCapFan) && RegReadDword(regKey, u"Fan", &v))
    fanSpeed = static_cast<std::uint16_t>(std::min<std::uint32_t>(v, maxFan));
  if (Cap(kCapTec)) {
    if (RegReadDword(regKey, u"TEC", &v)) tecOn = v <= 1 ? v : 1;
    // The registry holds an unsigned DWORD, so the cast brings negative targets back: 0xFFFFFF9C
    // is -100.
    if (RegReadDword(regKey, u"TECTarget", &v)) tecTarget = std::clamp(static_cast<int32_t>(v), -300, 300);
  }
  if (Cap(kCapHeater) && RegReadDword(regKey, u"Heat", &v)) {
    // A negative maximum counts as 0, since as an unsigned number it would let any value through.
    const int32_t mx = std::max(PLHlperGetHeatMax(), 0);
    heat = static_cast<int16_t>(std::min<std::uint32_t>(v, static_cast<std::uint32_t>(mx)));
  }
  if (Cap(kCapBlackLevel) && RegReadDword(regKey, u"BlackLevel", &v)) {
    // The limit is 31 scaled to the depth: 31 x 4 = 124 for 10 bits, x 16 = 496 for 12, x 64 =
    // 1984 for 14 and x 256 = 7936 for 16. A model with several deep formats gets the limit of the
    // shallowest.
    const std::uint32_t limit = Cap(QUILMAR_FLAG_RAW10)   ? 124
                                : Cap(QUILMAR_FLAG_RAW12) ? 496
                                : Cap(QUILMAR_FLAG_RAW14) ? 1984
                                : Cap(QUILMAR_FLAG_RAW16) ? 7936
                                                          : 31;
    blackLevel = static_cast<std::uint16_t>(std::min(v, limit));
  }
  if (formatCount > 1) {
    // Clamped before it is used as an index. A stored format the model lacks leaves the current
    // one in place.
    const std::uint32_t f = RegReadUIntClamped(regKey, u"PixelFormat", pixelFormat, 0, 11);
    if (formatSupported[f]) pixelFormat = static_cast<std::uint8_t>(f);
  }
}

// ---- settings ---------------------------------------------------------------------------------------

int32_t PLHlperBase::Rotation() const {
  const PLSettingsHead* h = Head();
  if (!h) return 0;
  const std::uint32_t f = h->pipeFlags;
  // If more than one bit is set, 90 wins over 180 and 180 over 270.
  return (f & kFlagRotate90) ? 90 : (f & kFlagRotate180) ? 180 : (f & kFlagRotate270) ? 270 : 0;
}

bool PLHlperBase::Monochrome() const {
  // A colour context switched to monochrome counts as well. Without a context the model's
  // capability decides.
  if (ctx8) return !ctx8->isColour || ctx8->head.monochrome;
  if (ctx16) return !ctx16->isColour || ctx16->head.monochrome;
  return Cap(kCapMono);
}

HRESULT PLHlperBase::PL_SetRotate(int32_t degrees) {
  PL_Trace("%s: %d", "PL_SetRotate", degrees);
  PLSettingsHead* h = Head();
  if (!h) return E_UNEXPECTED;
  std::uint32_t f = h->pipeFlags & ~kFlagRotateMask;
  // Any angle but 90, 180 and 270 means no rotation, so -90 clears the bits like 0 does. S_FALSE
  // tells the caller that nothing changed.
  f |= degrees == 90 ? kFlagRotate90 : degrees == 180 ? kFlagRotate180 : degrees == 270 ? kFlagRotate270 : 0;
  if (f == h->pipeFlags) return S_FALSE;
  h->pipeFlags = f;
  return S_OK;
}

bool PLHlperBase::IsRotated90() const {
  const PLSettingsHead* h = Head();
  if (!h) return false;
  const std::uint32_t f = h->pipeFlags;
  // True for the two rotations that swap width and height. The 270 bit counts only without the 180
  // bit, which matches the order in Rotation().
  return (f & kFlagRotate90) || ((f & kFlagRotate270) && !(f & kFlagRotate180));
}

std::uint8_t PLHlperBase::GetCG() const {
  const PLSettingsHead* h = Head();
  if (!h) return cgDefault;
  // Reading ctx16 here is valid: a head was found, so one of the two contexts exists.
  const bool capable = ctx8 ? ctx8->cgCapable : ctx16->cgCapable;
  if (!capable) return 0;
  return static_cast<std::uint8_t>(((h->pipeFlags & kFlagCg1) ? 1 : 0) | ((h->pipeFlags & kFlagCg2) ? 2 : 0));
}

// The bits in the context are what GetCG reports later. The camera is told the mode even when
// there is no context to remember it.
HRESULT PLHlperBase::PL_SetCG(std::uint8_t mode) {
  PL_Trace("%s: %hhu", "PL_SetCG", mode);
  if (!Cap(kCapCg)) return E_NOTIMPL;
  PLSettingsHead* h = Head();
  if (h && (ctx8 ? ctx8->cgCapable : ctx16->cgCapable))
    h->pipeFlags = (h->pipeFlags & ~(kFlagCg1 | kFlagCg2)) | PL_CgBits(mode);
  return PLHlperSetCG(mode);
}

int32_t PLHlperBase::GetCurve() const {
  const PLSettingsHead* h = Head();
  if (!h) return 0;
  if (ctx16 && !IsHighBitModel()) return 0;
  if (!(ctx8 ? ctx8->curveCapable : ctx16->curveCapable)) return 0;
  return (h->pipeFlags & kFlagCurve1) ? 1 : (h->pipeFlags & kFlagCurve2) ? 2 : 0;
}

// Takes a rectangle in output coordinates and stores it in frame coordinates. which is 0 for
// exposure, 1 for white balance, 2 for black balance and 3 for all of them. With a camera
// processor the rectangle is also sent there, relative to the sensor region.
HRESULT PLHlperBase::SetAuxRect(const RECT& r, int which) {
  if (!ctx8 && !ctx16) return E_INVALIDARG;
  const int32_t ow = ctx8 ? ctx8->outputWidth : ctx16->outputWidth;
  const int32_t oh = ctx8 ? ctx8->outputHeight : ctx16->outputHeight;
  const int32_t pw = ctx8 ? ctx8->frameWidth : ctx16->frameWidth;
  const int32_t ph = ctx8 ? ctx8->frameHeight : ctx16->frameHeight;
  // Right and bottom are exclusive: a rectangle may reach the frame's edge.
  if (!(r.left < r.right && r.top < r.bottom && r.left >= 0 && r.top >= 0 && r.right <= ow && r.bottom <= oh))
    return E_INVALIDARG;
  // With an output 1024 wide and a frame 4096 wide, a left edge of 256 becomes 1024. The product
  // is taken in 64 bits so that it cannot overflow. The check above already rules out a zero
  // output size.
  const RECT p{static_cast<LONG>(static_cast<long long>(r.left) * pw / ow),
               static_cast<LONG>(static_cast<long long>(r.top) * ph / oh),
               static_cast<LONG>(static_cast<long long>(r.right) * pw / ow),
               static_cast<LONG>(static_cast<long long>(r.bottom) * ph / oh)};
  auto store = [&](auto* ctx) {
    if (!ctx) return;
    if (which == 0 || which == 3) ctx->aeRect = p;
    if (which == 1 || which == 3) ctx->awbRect = p;
    if (which == 2 || which == 3) ctx->abbRect = p;
  };
  store(ctx8);
  store(ctx16);
  if (!Cap(kCapIsp)) return S_OK;
  RECT roi{};
  PLHlperGetSensorRoi(&roi);
  // A region of all zeros stands for the whole output.
  if (!roi.left && !roi.top && !roi.right && !roi.bottom) roi = RECT{0, 0, outputWidth, outputHeight};
  const LONG H = outputHeight;
  // The region counts rows from the other end. For H = 1000 and region rows 100 to 700 these are
  // 300 and 900, so a rectangle with rows 400 to 500 lies inside and gets y = 900 - 500 = 400 and
  // h = 100.
  const LONG top2 = H - roi.bottom, bottom2 = H - roi.top;
  // A rectangle that reaches outside the region stays stored in the context but is not sent to the
  // camera, and the call still succeeds.
  if (!(roi.left <= r.left && r.right <= roi.right && top2 <= r.top && r.bottom <= bottom2)) return S_OK;
  const auto x = static_cast<std::uint16_t>(r.left - roi.left), w = static_cast<std::uint16_t>(r.right - r.left);
  const auto y = static_cast<std::uint16_t>(bottom2 - r.bottom), h = static_cast<std::uint16_t>(r.bottom - r.top);
  if (which == 1 || which == 3) PLHlperIspSetAWBRect(x, w, y, h);
  if (which == 0 || which == 3) PLHlperIspSetAERect(x, w, y, h);
  if (which == 2 || (which == 3 && PLHlperIspHasABB())) PLHlperIspSetABBRect(x, w, y, h);
  return S_OK;
}

HRESULT PLHlperBase::SetAEAuxRect(const RECT& r) { return SetAuxRect(r, 0); }
HRESULT PLHlperBase::SetAWBAuxRect(const RECT& r) { return SetAuxRect(r, 1); }
HRESULT PLHlperBase::SetABBAuxRect(const RECT& r) { return SetAuxRect(r, 2); }
HRESULT PLHlperBase::SetAllAuxRect(const RECT& r) { return SetAuxRect(r, 3); }

void PLHlperBase::ApplyIspAuxRects() {
  if (!Cap(kCapIsp) || (!ctx8 && !ctx16)) return;
  // The reverse of the scaling in SetAuxRect, since that method expects output coordinates. The
  // divisors are at least 1, so an empty frame cannot divide by zero.
  auto back = [&](const RECT& p, int32_t pw, int32_t ph, int32_t ow, int32_t oh) {
    return RECT{static_cast<LONG>(static_cast<long long>(p.left) * ow / std::max(pw, 1)),
                static_cast<LONG>(static_cast<long long>(p.top) * oh / std::max(ph, 1)),
                static_cast<LONG>(static_cast<long long>(p.right) * ow / std::max(pw, 1)),
                static_cast<LONG>(static_cast<long long>(p.bottom) * oh / std::max(ph, 1))};
  };
  auto send = [&](auto* ctx) {
    if (!ctx) return;
    const RECT awb = back(ctx->awbRect, ctx->frameWidth, ctx->frameHeight, ctx->outputWidth, ctx->outputHeight);
    const RECT ae = back(ctx->aeRect, ctx->frameWidth, ctx->frameHeight, ctx->outputWidth, ctx->outputHeight);
    const RECT abb = back(ctx->abbRect, ctx->frameWidth, ctx->frameHeight, ctx->outputWidth, ctx->outputHeight);
    // Sent one at a time because the three rectangles may differ, which the combined form could
    // not express.
    SetAuxRect(awb, 1);
    SetAuxRect(ae, 0);
    if (PLHlperIspHasABB()) SetAuxRect(abb, 2);
  };
  send(ctx8);
  send(ctx16);
}

HRESULT PLHlperBase::SetVignetEnable(bool on) {
  if (!ctx8 && !ctx16) return E_UNEXPECTED;
  auto apply = [&](auto* ctx) {
    if (!ctx) return;
    // The tables are built before the flag goes on, so the stage finds them when it sees the flag.
    if (on) PL_BuildVignetTables(ctx);
    ctx->head.vignetEnable = on ? 1 : 0;
  };
  apply(ctx8);
  apply(ctx16);
  return S_OK;
}

void PLHlperBase::ApplyColorMatrix() {
  // A first coefficient that is not positive means that no matrix was given, and the context keeps
  // its own.
  if (!(colorMatrix[0] > 0) || (!ctx8 && !ctx16)) return;
  double m[9];
  if (colorMatrixOn) {
    std::memcpy(m, colorMatrix, sizeof m);
    for (int r = 0; r < 3; ++r) {
      const double s = m[3 * r] + m[3 * r + 1] + m[3 * r + 2];
      // Each row is scaled to a sum of 1, so that equal R, G and B stay equal. A row of 1.6, -0.3,
      // -0.1 sums to 1.2 and becomes about 1.333, -0.25, -0.083. Sums within 0.01 of 1 are left
      // alone, and so is a sum of 0, which cannot be divided by.
      if (std::abs(s - 1.0) > 0.01 && s != 0)
        for (int c = 0; c < 3; ++c) m[3 * r + c] /= s;
    }
  } else {
    // Switched off, the identity is written, which replaces a matrix applied earlier.
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(m, id, sizeof m);
  }
  if (ctx8) PL_SetColorMatrix(ctx8, m);
  if (ctx16) PL_SetColorMatrix(ctx16, m);
}

void PLHlperBase::ApplyInitWBGain() {
  if (initWbGain[0] <= 0 || (!ctx8 && !ctx16)) return;
  auto apply = [&](auto* ctx) {
    if (!ctx) return;
    // With the switch off each gain is set to 256 rather than left, so gains applied before do not
    // linger. The table is rebuilt from them right after.
    for (int i = 0; i < 3; ++i) ctx->initWBGain[i] = initWbGainOn ? initWbGain[i] : 256;
    PL_UpdateWBGainLut(ctx);
  };
  apply(ctx8);
  apply(ctx16);
}

HRESULT PLHlperBase::PL_SetWhiteBalanceGain(const int32_t gain[3]) {
  PL_Trace("%s: %d, %d, %d", "PL_SetWhiteBalanceGain", gain[0], gain[1], gain[2]);
  if (wbTempTintMode) return E_NOTIMPL;
  if (!ctx8 && !ctx16) return E_FAIL;
  int32_t g[3];
  for (int i = 0; i < 3; ++i) g[i] = std::clamp(gain[i], -127, 127);
  auto apply = [&](auto* ctx) {
    if (!ctx || !ctx->isColour) return false;
    // The context holds the gains with an offset of 128, so -127 to 127 becomes 1 to 255. The
    // registry below gets the values without the offset.
    for (int i = 0; i < 3; ++i) ctx->wbGain[i] = g[i] + 128;
    PL_UpdateWBGainLut(ctx);
    return true;
  };
  // A monochrome pipeline has nothing to balance: the call succeeds but stores nothing.
  if (!apply(ctx8) && !apply(ctx16)) return S_OK;
  RegWriteDword(regKey, u"WBGainR", static_cast<std::uint32_t>(g[0]));
  RegWriteDword(regKey, u"WBGainG", static_cast<std::uint32_t>(g[1]));
  RegWriteDword(regKey, u"WBGainB", static_cast<std::uint32_t>(g[2]));
  return S_OK;
}

HRESULT PLHlperBase::PL_SetWhiteBalanceTempTint(int32_t temp, int32_t tint) {
  PL_Trace("%s: %d, %d", "PL_SetWhiteBalanceTempTint", temp, tint);
  if (!wbTempTintMode) return E_NOTIMPL;
  // Values outside the range are refused, whereas PL_SetWhiteBalanceGain clamps its gains.
  if (temp < 2000 || temp > 15000 || tint < 200 || tint > 2500) return E_INVALIDARG;
  if (!ctx8 && !ctx16) return E_FAIL;
  auto apply = [&](auto* ctx) {
    if (!ctx || !ctx->isColour) return false;
    ctx->head.WhiteBalanceTemp = temp;
    ctx->head.WhiteBalanceTint = tint;
    PL_ApplySettings(ctx, true);
    return true;
  };
  if (!apply(ctx8) && !apply(ctx16)) return S_OK;
  RegWriteDword(regKey, u"WhiteBalanceTemp", static_cast<std::uint32_t>(temp));
  RegWriteDword(regKey, u"WhiteBalanceTint", static_cast<std::uint32_t>(tint));
  return S_OK;
}

HRESULT PLHlperBase::PL_SetBlackBalance(const std::uint16_t level[3]) {
  PL_Trace("%s: %d, %d, %d", "PL_SetBlackBalance", level[0], level[1], level[2]);
  PLSettingsHead* h = Head();
  if (!h) return E_FAIL;
  // The levels must already be in the depth of the current format, as nothing is scaled here. The
  // head's field is signed, so 40000 is held as -25536, and the cast in SaveCurrentBlackBalance
  // turns it back into 40000.
  for (int i = 0; i < 3; ++i) h->blackBalance[i] = static_cast<std::int16_t>(level[i]);
  return S_OK;
}

void PLHlperBase::LoadBlackBalance(std::uint8_t format, std::uint16_t out[3]) const {
  // The largest sample of the format, 4095 for 12 bits. A stored level above it is clamped.
  const std::uint32_t mx = IsDeepFormat(format) ? (1u << kFormatBits[format]) - 1 : 255;
  if (Cap(kCapMono)) {
    // A monochrome model stores one level under the green name and uses it for all three channels.
    // SaveBlackBalance writes it the same way.
    const auto v = static_cast<std::uint16_t>(RegReadUIntClamped(regKey, Name("BBG", format), 0, 0, mx));
    out[0] = out[1] = out[2] = v;
    return;
  }
  out[0] = static_cast<std::uint16_t>(RegReadUIntClamped(regKey, Name("BBR", format), 0, 0, mx));
  out[1] = static_cast<std::uint16_t>(RegReadUIntClamped(regKey, Name("BBG", format), 0, 0, mx));
  out[2] = static_cast<std::uint16_t>(RegReadUIntClamped(regKey, Name("BBB", format), 0, 0, mx));
}

void PLHlperBase::SaveBlackBalance(const std::uint16_t level[3], std::uint8_t format) const {
  if (!regKey) return;
  if (Cap(kCapMono)) {
    RegWriteDword(regKey, Name("BBG", format), level[1]);
    return;
  }
  RegWriteDword(regKey, Name("BBR", format), level[0]);
  RegWriteDword(regKey, Name("BBG", format), level[1]);
  RegWriteDword(regKey, Name("BBB", format), level[2]);
}

// format must be the one the context was built for, as it chooses the value names and the levels
// are in its units.
void PLHlperBase::SaveCurrentBlackBalance(std::uint8_t format) const {
  const PLSettingsHead* h = Head();
  if (!h) return;
  const std::uint16_t l[3] = {static_cast<std::uint16_t>(h->blackBalance[0]),
                              static_cast<std::uint16_t>(h->blackBalance[1]),
                              static_cast<std::uint16_t>(h->blackBalance[2])};
  SaveBlackBalance(l, format);
}

}  // namespace zorvik

// Exposure time, gain, black level, cooling and frame rate of the pipeline object, and the status
// switches of the dark-field and flat-field corrections.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "camera_sdk/pipeline/defect_table.h"
#include "camera_sdk/pipeline/pl_autoexposure.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "camera_sdk/pipeline/plhlper.h"
#include "platform/base/settings_store.h"

namespace zorvik {

namespace {

// Carries camera settings from a caller or from automatic exposure to the context and the device.
// A manual exposure or gain setter checks the model range, writes the context under its aeLock,
// releases the lock and then runs an ExpoProc step, which writes to the sensor when the result
// differs from appliedTime or appliedGain. Automatic exposure comes in through OnExpoChanged and
// ends in ExpoProcBoth, sharing those two fields. Black level, fan, cooler and heater values are
// kept in the object as well as sent, so that they can be reported or applied again. The
// dark-field and flat-field functions work differently: they change state in the context, under
// the lock of that correction.
const char* Bool(bool b) { return b ? "true" : "false"; }

// Lets one generic lambda serve both context types. With no context it does nothing and reports
// nothing, so setters that must fail in that case test the pointers first.
template <typename F>
void EachContext(PLHlperBase& pl, F&& f) {
  if (pl.ctx8) f(pl.ctx8);
  if (pl.ctx16) f(pl.ctx16);
}

}  // namespace

// The context's time on the anti-flicker grid and in the model's range (appliedTime without a context).
std::uint32_t PLHlperBase::GridTime() {
  // The lock covers just the copy of the requested time; the grid calculation runs after it is
  // released.
  std::uint32_t t = appliedTime;
  auto grid = [&](auto* ctx) {
    std::uint32_t v;
    {
      std::lock_guard lock(ctx->aeLock);
      v = ctx->head.expoTime;
    }
    t = PL_AntiFlickerExpoTime(ctx, v);
  };
  if (ctx8) grid(ctx8);
  else if (ctx16) grid(ctx16);
  // std::clamp is undefined when its upper bound is below its lower one, hence the max: an
  // inverted or unset range gives the lower bound. The clamp comes after the grid step, so the
  // model range has the last word.
  return std::clamp(t, timeRange[0], std::max(timeRange[0], timeRange[1]));
}

// Sends the context's time, not an argument, so the caller must have stored the new time in the
// context first. The notification goes out even when nothing was written to the sensor.
void PLHlperBase::ExpoProcTime(bool force) {
  const std::uint32_t t = GridTime();
  PL_Trace("%s: %u, force = %s", "ExpoProcTime", t, Bool(force));
  if (force || t != appliedTime) {
    appliedTime = t;
    PL_Trace("%s: real = %u", "ExpoProcTime", t);
    PLHlperSetExpoTime(t);
  }
  if (expoNotify) expoNotify(appliedGain, expoNotifyCtx);
}

// Unlike the time, the gain comes from the argument and is limited to the model range here. With a
// range of 100 to 500, a gain of 600 is applied and reported as 500.
void PLHlperBase::ExpoProcAGain(std::uint16_t gain, bool force) {
  PL_Trace("%s: %hu, force = %s", "ExpoProcAGain", gain, Bool(force));
  const std::uint16_t g = std::clamp(gain, gainRange[0], std::max(gainRange[0], gainRange[1]));
  if (force || g != appliedGain) {
    appliedGain = g;
    PL_Trace("%s: real = %hu", "ExpoProcAGain", g);
    PLHlperSetExpoAGain(g);
  }
  if (expoNotify) expoNotify(appliedGain, expoNotifyCtx);
}

// Time and gain are compared separately, so a step that changes one of them costs one sensor
// write. The time goes out before the gain.
void PLHlperBase::ExpoProcBoth(std::uint16_t gain) {
  const std::uint32_t t = GridTime();
  PL_Trace("%s: %u, %hu, force = %s", "ExpoProcBoth", t, gain, "false");
  if (t != appliedTime) {
    appliedTime = t;
    PL_Trace("%s: time, real = %u", "ExpoProcBoth", t);
    PLHlperSetExpoTime(t);
  }
  const std::uint16_t g = std::clamp(gain, gainRange[0], std::max(gainRange[0], gainRange[1]));
  if (g != appliedGain) {
    appliedGain = g;
    PL_Trace("%s: gain, real = %u", "ExpoProcBoth", static_cast<unsigned>(g));
    PLHlperSetExpoAGain(g);
  }
  // While the grabber holds a lock it sets expoNotifyLater; the call is then just noted, and the
  // user's callback does not run under that lock.
  if (expoNotifyLater) expoNotifyPending = true;
  else if (expoNotify) expoNotify(appliedGain, expoNotifyCtx);
}

// Plain function that a context can store as its callback. PL_SetAutoExpoEnable installs it with
// the pipeline object as self.
void PLHlperBase::OnExpoChanged(std::uint16_t gain, void* self) {
  if (self) static_cast<PLHlperBase*>(self)->ExpoProcBoth(gain);
}

// A time outside the model range is refused, while one outside the context's narrower limits is
// clamped. The time remembered for the trigger or video mode is the one asked for, before clamping
// and before the grid, so ReapplyExpoTime starts from the caller's value.
HRESULT PLHlperBase::PL_SetExpoTime(std::uint32_t time) {
  PL_Trace("%s: %u", "PL_SetExpoTime", time);
  if (time < timeRange[0] || time > timeRange[1]) return E_INVALIDARG;
  if (!ctx8 && !ctx16) return E_FAIL;
  EachContext(*this, [&](auto* ctx) {
    std::lock_guard lock(ctx->aeLock);
    const std::uint32_t t = std::clamp(time, ctx->timeMin, std::max(ctx->timeMin, ctx->timeMax));
    ctx->head.expoTime = t;
    ctx->appliedTime = t;
    ctx->aeFrameCounter = 0;
    ctx->aeStatus = 0;
  });
  (PLHlperIsTrigger() ? triggerModeTime : videoModeTime) = time;
  // Must stay outside the lambda above: GridTime takes aeLock again to read the time just stored.
  ExpoProcTime(false);
  return S_OK;
}

HRESULT PLHlperBase::PL_SetExpoAGain(std::uint16_t gain) {
  PL_Trace("%s: %hu", "PL_SetExpoAGain", gain);
  if (gain < gainRange[0] || gain > gainRange[1]) return E_INVALIDARG;
  if (!ctx8 && !ctx16) return E_FAIL;
  // aeGain is set together with the applied gain, so that the automatic exposure state agrees with
  // the gain set by hand.
  EachContext(*this, [&](auto* ctx) {
    std::lock_guard lock(ctx->aeLock);
    const std::uint16_t g = std::clamp(gain, ctx->gainMin, std::max(ctx->gainMin, ctx->gainMax));
    ctx->head.expoAGain = g;
    ctx->appliedGain = g;
    ctx->aeGain = g;
    ctx->aeFrameCounter = 0;
    ctx->aeStatus = 0;
  });
  ExpoProcAGain(gain, false);
  return S_OK;
}

// The callback is installed on every call, also when switching off. Switching on also resets the
// frame counter and status, as a new target does in PL_SetAutoExpoTarget.
HRESULT PLHlperBase::PL_SetAutoExpoEnable(int32_t value) {
  PL_Trace("%s: %d", "PL_SetAutoExpoEnable", value);
  if (!ctx8 && !ctx16) return E_UNEXPECTED;
  bool antiFlicker = false;
  EachContext(*this, [&](auto* ctx) {
    {
      std::lock_guard lock(ctx->aeLock);
      if (value) {
        ctx->aeFrameCounter = 2;
        ctx->aeStatus = 0;
      }
      ctx->head.AutoExposureEnable = value;
      ctx->expoCallback = &PLHlperBase::OnExpoChanged;
      ctx->expoContext = this;
    }
    antiFlicker = antiFlicker || ctx->antiFlickerCapable;
  });
  // Puts the time now in the context on the anti-flicker grid; the sensor is written if that
  // differs from appliedTime.
  if (antiFlicker) ExpoProcTime(false);
  return S_OK;
}

// The default is chosen before the upper limit is applied, so it is limited too: with a model
// range of 100 to 200000, a time of 50 first becomes 350000 and then 200000.
void PLHlperBase::SetMaxAutoExpoTimeAGain(std::uint32_t time, std::uint16_t gain) {
  // Zero and values below the model minimum fall back to the defaults, not to the minimum.
  if (time == 0 || time < timeRange[0]) time = 350000;
  if (time > timeRange[1]) time = timeRange[1];
  maxAeTime = time;
  if (gain == 0 || gain < gainRange[0]) gain = 500;
  if (gain >= gainRange[1]) gain = gainRange[1];
  maxAeGain = gain;
  // A limit that does not exceed the context's minimum is not written, and the context keeps the
  // one it had. The object's fields hold the model-limited values either way.
  EachContext(*this, [&](auto* ctx) {
    std::lock_guard lock(ctx->aeLock);
    const std::uint32_t t = std::min(maxAeTime, ctx->timeMax);
    // Written only when it changes: the models' frame reads take it for their timeout.
    if (t > ctx->timeMin && t != ctx->aeMaxTime) ctx->aeMaxTime = t;
    const std::uint16_t g = std::min(maxAeGain, ctx->gainMax);
    if (g > ctx->gainMin) ctx->aeMaxGain = g;
  });
}

HRESULT PLHlperBase::PL_SetLightFrquency(int32_t mode) {
  PL_Trace("%s: %u", "PL_SetLightFrquency", static_cast<unsigned>(mode));
  if (mode < 0 || mode > 2) return E_INVALIDARG;
  bool reapply = false;
  EachContext(*this, [&](auto* ctx) {
    std::lock_guard lock(ctx->aeLock);
    // Leaves the lambda, not the function: a context without the capability, or already in this
    // mode, still ends in S_OK.
    if (!ctx->antiFlickerCapable || ctx->head.lightFrequency == mode) return;
    ctx->head.lightFrequency = mode;
    // With automatic exposure on, nothing is sent from here; its next step through ExpoProcBoth
    // puts the time on the new grid.
    if (!ctx->head.AutoExposureEnable) reapply = true;
  });
  if (reapply) ExpoProcTime(false);
  return S_OK;
}

// Writes only below a key that already exists; it does not create the model's key.
HRESULT PLHlperBase::SaveModeTimes(bool trigger, std::uint32_t time) {
  if (!regKey || !PipelineRegistry().key_exists(kbase::Hive::CurrentUser, regKey)) return E_NOTIMPL;
  RegWriteDword(regKey, trigger ? u"TriggerModeTime" : u"VideoModeTime", time);
  return S_OK;
}

// The output holds the default time even when E_NOTIMPL is returned, so a caller can use it
// without a stored value. Stored times are clamped, since they may lie outside the current range.
HRESULT PLHlperBase::LoadModeTimes(bool trigger, std::uint32_t* out) {
  if (!out) return E_POINTER;
  *out = timeRange[2];
  if (!regKey || !PipelineRegistry().key_exists(kbase::Hive::CurrentUser, regKey)) return E_NOTIMPL;
  *out = RegReadUIntClamped(regKey, trigger ? u"TriggerModeTime" : u"VideoModeTime", timeRange[2], timeRange[0],
                            std::max(timeRange[0], timeRange[1]));
  return S_OK;
}

void PLHlperBase::ReapplyExpoTime() {
  if (!regKey) return;
  const std::uint32_t t = PLHlperIsTrigger() ? triggerModeTime : videoModeTime;
  // Zero means that no time was remembered for this mode. Clamping first matters because
  // PL_SetExpoTime refuses a value out of range, and the time would then not be restored.
  if (t) PL_SetExpoTime(std::clamp(t, timeRange[0], std::max(timeRange[0], timeRange[1])));
}

namespace {

// Bits a level loses on the way to an 8-bit format of a deep model, by the model's deepest depth.
int DeepShift(const PLHlperBase& pl) {
  // The first matching flag wins. SetBlackLevel tests the flags in the same order, so its limit
  // and this shift belong together.
  if (pl.Cap(QUILMAR_FLAG_RAW10)) return 2;
  if (pl.Cap(QUILMAR_FLAG_RAW12) || pl.Cap(QUILMAR_FLAG_MOSAIC12)) return 4;
  if (pl.Cap(QUILMAR_FLAG_RAW14)) return 6;
  if (pl.Cap(QUILMAR_FLAG_RAW16)) return 8;
  return 0;
}

// Formats 1 to 4 and 10 count as deep; every other index is taken as 8-bit.
bool EightBitFormat(std::uint8_t f) { return !(f >= 1 && f <= 4) && f != 10; }

}  // namespace

HRESULT PLHlperBase::GetBlackLevel(std::uint16_t* out) const {
  if (!Cap(kCapBlackLevel)) return E_NOTIMPL;
  if (!out) return E_POINTER;
  *out = blackLevel;
  // The field stays on the model's deep scale and is converted on reading. On a 12-bit model in an
  // 8-bit format, a stored 100 reads as 100 >> 4 = 6.
  if (IsHighBitModel() && EightBitFormat(pixelFormat))
    *out = static_cast<std::uint16_t>(blackLevel >> DeepShift(*this));
  return S_OK;
}

HRESULT PLHlperBase::SetBlackLevel(std::uint16_t value) {
  if (!Cap(kCapBlackLevel)) return E_NOTIMPL;
  // Each limit is 31 shifted up by DeepShift: 31 << 2 = 124, 31 << 4 = 496, 31 << 6 = 1984, 31 <<
  // 8 = 7936. In an 8-bit format the device therefore gets at most 31. A new depth needs a
  // matching entry in both places.
  const std::uint16_t limit = Cap(QUILMAR_FLAG_RAW10)                           ? 124
                              : Cap(QUILMAR_FLAG_RAW12 | QUILMAR_FLAG_MOSAIC12) ? 496
                              : Cap(QUILMAR_FLAG_RAW14)                         ? 1984
                              : Cap(QUILMAR_FLAG_RAW16)                         ? 7936
                                                                                : 31;
  if (value > limit) return E_INVALIDARG;
  blackLevel = value;
  const bool shift = IsHighBitModel() && EightBitFormat(pixelFormat);
  PLHlperSetBlackLevel(shift ? static_cast<std::uint16_t>(value >> DeepShift(*this)) : value);
  return S_OK;
}

HRESULT PLHlperBase::PL_SetLowNoise(bool on) {
  PL_Trace("%s: %d", "PL_SetLowNoise", on ? 1 : 0);
  if (!Cap(kCapLowNoise)) return E_NOTIMPL;
  // Without a context the flag is skipped, but the device is still switched.
  if (PLSettingsHead* h = Head()) h->pipeFlags = on ? (h->pipeFlags | kFlagLowNoise) : (h->pipeFlags & ~kFlagLowNoise);
  return PLHlperSetLowNoise(on);
}

HRESULT PLHlperBase::SetFan(std::uint16_t speed) {
  if (!Cap(kCapFan)) return E_NOTIMPL;
  if (speed > maxFan) return E_INVALIDARG;
  fanSpeed = speed;
  // The cooler must not run without the fan, so stopping the fan switches the cooler off first. It
  // calls the model operation directly, because SetTec could start the fan again.
  if (speed == 0 && Cap(QUILMAR_FLAG_TEC) && Cap(QUILMAR_FLAG_TEC_ONOFF)) {
    tecOn = 0;
    PLHlperSetTec(0);
  }
  return PLHlperSetFan(speed);
}

HRESULT PLHlperBase::SetTec(std::uint32_t on) {
  if (!Cap(QUILMAR_FLAG_TEC) || !Cap(QUILMAR_FLAG_TEC_ONOFF)) return E_NOTIMPL;
  tecOn = on;
  // The other half of the fan rule: a cooler switched on while the fan stands still starts the fan
  // at full speed first.
  if (on && fanSpeed == 0) SetFan(maxFan);
  return PLHlperSetTec(on);
}

HRESULT PLHlperBase::SetHeat(int32_t level) {
  if (!Cap(kCapHeater)) return E_NOTIMPL;
  const auto l = static_cast<int16_t>(level);
  // The level is tested as well as its 16-bit copy: 40000 wraps to a negative number, but 65537
  // would wrap to 1 and pass as a valid level.
  if (l < 0 || level > 0xFFFF || l > PLHlperGetHeatMax()) return E_INVALIDARG;
  heat = l;
  return PLHlperSetHeat(l);
}

// Sends the remembered values again. The fan goes before the cooler, since SetFan(0) clears tecOn
// and SetTec then sends that cleared state. The result is the heater's alone: E_NOTIMPL on a model
// without one says nothing about the other steps.
HRESULT PLHlperBase::ReapplyCooling() {
  if (!PLHlperSkipDefectTable()) ReloadDefectTable(*this);
  if (Cap(QUILMAR_FLAG_TEC) && Cap(QUILMAR_FLAG_TEC_ONOFF) && tecTarget >= -300 && tecTarget <= 300)
    PLHlperSetTecTarget(tecTarget);
  SetFan(fanSpeed);
  SetTec(tecOn);
  return SetHeat(heat);
}

std::uint32_t PLHlperBase::FixPrecise(std::uint32_t value) {
  const std::uint32_t max = PLHlperGetPreciseMax(), min = PLHlperGetPreciseMin();
  PL_Trace("%s: %u, min = %u, max = %u", "FixPrecise", value, min, max);
  if (max == 0 || min == 0) return 0;
  // Zero asks for the default, 90 percent of the maximum. The product is taken in 64 bits because
  // a maximum of 50000000 times 90 no longer fits in 32.
  if (value == 0) value = static_cast<std::uint32_t>(static_cast<std::uint64_t>(max) * 90 / 100);
  value = std::clamp(value, min, std::max(min, max));
  PL_Trace("%s: %u", "FixPrecise", value);
  return value;
}

void PLHlperBase::SetPrecise(std::uint32_t value) {
  const std::uint32_t max = PLHlperGetPreciseMax(), min = PLHlperGetPreciseMin();
  PL_Trace("%s: %u, min = %u, max = %u", "SetPrecise", value, min, max);
  precise = std::clamp(value, min, std::max(min, max));
  // Forced, because the time itself has usually not changed and would otherwise not be written
  // again under the new precise value.
  ExpoProcTime(true);
}

void PLHlperBase::InitBandwidth() {
  if (PLHlperGetPreciseMax() == 0) return;
  PL_Trace("%s: <--", "InitBandwidth");
  if (regKey) {
    char16_t name[32];
    char narrow[32];
    // Each bit depth and resolution has its own stored value: resolution 2 reads PreciseA2 with a
    // 16-bit context and PreciseB2 otherwise.
    std::snprintf(narrow, sizeof narrow, "Precise%s%u", ctx16 ? "A" : "B", static_cast<unsigned>(resolution));
    std::size_t i = 0;
    for (; narrow[i] && i + 1 < 32; ++i) name[i] = static_cast<char16_t>(narrow[i]);
    name[i] = 0;
    std::uint32_t v;
    // A stored 0 becomes 1, because FixPrecise would read 0 as a request for the 90 percent
    // default; 1 is instead raised to the model minimum. A missing value leaves the field as it
    // was.
    if (RegReadDword(regKey, name, &v)) precise = v == 0 ? 1 : v;
    if (RegReadDword(regKey, u"Bandwidth", &v)) bandwidth = static_cast<std::uint8_t>(v > 100 ? 100 : v == 0 ? 1 : v);
  }
  PL_Trace("%s: %u, %u", "InitBandwidth", static_cast<unsigned>(bandwidth), precise);
  if (bandwidth == 0 || bandwidth > 100) bandwidth = 90;
  PL_Trace("%s: %u, precise = %s", "BaseSetBandwidth", static_cast<unsigned>(bandwidth), "false");
  PLHlperSetBandwidth(bandwidth, 0);
  PL_Trace("%s: %u, %u", "InitBandwidth", static_cast<unsigned>(bandwidth), precise);
  // Runs after the bandwidth is set, so the limits are those the model reports with that bandwidth
  // in force.
  precise = FixPrecise(precise);
  SetPrecise(precise);
  PL_Trace("%s: %u, %u", "InitBandwidth", static_cast<unsigned>(bandwidth), precise);
  PL_Trace("%s: -->", "InitBandwidth");
}

namespace {

// Handles 0 (off), 1 (on), all ones (drop the reference) and 0xFF0000nn (frames to average), for
// either correction. Anything else gives E_INVALIDARG.
template <typename T>
HRESULT SetCorrectionStatus(PLContextT<T>* ctx, std::uint32_t value, bool flat) {
  std::mutex& m = flat ? ctx->ffcLock : ctx->dfcLock;
  std::lock_guard lock(m);
  std::uint8_t& enabled = flat ? ctx->ffcEnabled : ctx->dfcEnabled;
  std::uint8_t& valid = flat ? ctx->ffcValid : ctx->dfcValid;
  std::uint8_t& count = flat ? ctx->ffcFrameCount : ctx->dfcFrameCount;
  std::uint8_t& taken = flat ? ctx->ffcFramesTaken : ctx->dfcFramesTaken;
  if (value == 0) {
    enabled = 0;
    return S_OK;
  }
  if (value == 1) {
    // The correction cannot be switched on before a reference has been captured or imported.
    if (!valid) return E_UNEXPECTED;
    enabled = 1;
    return S_OK;
  }
  if (value == 0xFFFFFFFFu) {
    const bool had = valid != 0;
    enabled = 0;
    valid = 0;
    count = 0;
    taken = 0;
    // The hot pixel list belongs to the dark reference and goes with it.
    if (!flat) ctx->hotPixels.clear();
    if (PLStateCallback cb = flat ? ctx->ffcCallback : ctx->dfcCallback) cb(flat ? ctx->ffcContext : ctx->dfcContext);
    return had ? S_OK : S_FALSE;
  }
  // Just stores the number of frames, 1 to 255, for the next capture: 0xFF00000A means 10.
  // ArmCapture starts the capture itself.
  if ((value & 0xFF000000u) == 0xFF000000u && (value & 0x00FFFFFFu) >= 1 && (value & 0x00FFFFFFu) <= 255) {
    count = static_cast<std::uint8_t>(value & 0xFF);
    return S_OK;
  }
  return E_INVALIDARG;
}

// Clears the sums and the frames taken under the correction's lock before the capture flag is
// seen, so a new capture does not add to an old one. An unset frame count becomes 1.
template <typename T>
void ArmCapture(PLContextT<T>* ctx, bool flat) {
  std::lock_guard lock(flat ? ctx->ffcLock : ctx->dfcLock);
  std::uint8_t& count = flat ? ctx->ffcFrameCount : ctx->dfcFrameCount;
  if (count == 0) count = 1;
  (flat ? ctx->ffcFramesTaken : ctx->dfcFramesTaken) = 0;
  auto& acc = flat ? ctx->ffcAccumulator : ctx->dfcAccumulator;
  std::fill(acc.begin(), acc.end(), 0u);
  (flat ? ctx->ffcCapturing : ctx->dfcCapturing) = 1;
}

}  // namespace

HRESULT PLHlperBase::PL_SetFfcStatus(std::uint32_t value) {
  PL_Trace("%s: %d", "PL_SetFfcStatus", static_cast<int>(value));
  if (ctx8) return SetCorrectionStatus(ctx8, value, true);
  if (ctx16) return SetCorrectionStatus(ctx16, value, true);
  return E_UNEXPECTED;
}

HRESULT PLHlperBase::PL_SetDfcStatus(std::uint32_t value) {
  PL_Trace("%s: %d", "PL_SetDfcStatus", static_cast<int>(value));
  if (ctx8) return SetCorrectionStatus(ctx8, value, false);
  if (ctx16) return SetCorrectionStatus(ctx16, value, false);
  return E_UNEXPECTED;
}

HRESULT PLHlperBase::FfcOnePush() {
  if (!ctx8 && !ctx16) return E_UNEXPECTED;
  EachContext(*this, [](auto* ctx) { ArmCapture(ctx, true); });
  return S_OK;
}

HRESULT PLHlperBase::DfcOnePush() {
  if (!ctx8 && !ctx16) return E_UNEXPECTED;
  EachContext(*this, [](auto* ctx) { ArmCapture(ctx, false); });
  return S_OK;
}

HRESULT PLHlperBase::PL_SetAutoExpoTarget(std::uint16_t target) {
  // Only the low byte counts: 0x0178 is taken as 0x78, which is 120 and in range.
  const auto t = static_cast<std::uint8_t>(target & 0xFF);
  if (t < 16 || t > 220) return E_INVALIDARG;
  if (!ctx8 && !ctx16) return E_FAIL;
  PL_Trace("%s: %hhu", "PL_SetAutoExpoTarget", t);
  EachContext(*this, [&](auto* ctx) {
    std::lock_guard lock(ctx->aeLock);
    // An unchanged target leaves the running automatic exposure alone instead of resetting its
    // counter and status.
    if (ctx->head.AutoExposureTarget == t) return;
    ctx->head.AutoExposureTarget = t;
    ctx->aeFrameCounter = 2;
    ctx->aeStatus = 0;
  });
  return S_OK;
}

// A low nonzero value is raised to the model minimum here, whereas SetMaxAutoExpoTimeAGain
// replaces it with its default. The fields are kept even without a context.
void PLHlperBase::SetMinAutoExpoTimeAGain(std::uint32_t time, std::uint16_t gain) {
  minAeTime = std::max(time == 0 ? 10000u : time, timeRange[0]);
  minAeGain = std::max<std::uint16_t>(gain == 0 ? 100 : gain, gainRange[0]);
  EachContext(*this, [&](auto* ctx) {
    std::lock_guard lock(ctx->aeLock);
    if (minAeTime > ctx->timeMin) ctx->aeMinTime = minAeTime;
    if (minAeGain > ctx->gainMin) ctx->aeMinGain = minAeGain;
  });
}

HRESULT PLHlperBase::PL_SetAePolicy(std::uint32_t policy) {
  if (policy > 3) return E_INVALIDARG;
  PLSettingsHead* h = Head();
  if (!h) return E_UNEXPECTED;
  // S_FALSE tells the caller that the policy was already in force and nothing was written.
  if (h->AePolicy == policy) return S_FALSE;
  PL_Trace("%s: %hhu", "PL_SetAePolicy", static_cast<std::uint8_t>(policy));
  EachContext(*this, [&](auto* ctx) {
    std::lock_guard lock(ctx->aeLock);
    ctx->head.AePolicy = static_cast<std::uint8_t>(policy);
  });
  return S_OK;
}

HRESULT PLHlperBase::PL_SetAeThreshold(int32_t threshold) {
  if (threshold < 2 || threshold > 15) return E_INVALIDARG;
  if (!Head()) return E_UNEXPECTED;
  PL_Trace("%s: %d", "PL_SetAeThreshold", threshold);
  EachContext(*this, [&](auto* ctx) {
    std::lock_guard lock(ctx->aeLock);
    ctx->head.AeThreshold = threshold;
  });
  return S_OK;
}

namespace {

// Packs the state under the lock, so flags and counters match. A valid, enabled reference during a
// new capture with 3 of 10 frames taken gives 1 | 10 << 16 | 3 << 8 = 0x000A0301.
template <typename T>
int32_t CorrectionState(PLContextT<T>* ctx, bool flat) {
  std::lock_guard lock(flat ? ctx->ffcLock : ctx->dfcLock);
  const bool valid = flat ? ctx->ffcValid : ctx->dfcValid;
  const bool on = flat ? ctx->ffcEnabled : ctx->dfcEnabled;
  int32_t v = valid ? (on ? 1 : 2) : 0;
  if (flat ? ctx->ffcCapturing : ctx->dfcCapturing)
    v |= (static_cast<int32_t>(flat ? ctx->ffcFrameCount : ctx->dfcFrameCount) << 16) |
         (static_cast<int32_t>(flat ? ctx->ffcFramesTaken : ctx->dfcFramesTaken) << 8);
  return v;
}

}  // namespace

HRESULT PLHlperBase::PL_GetFfcStatus(int32_t* out) {
  if (!out) return E_POINTER;
  if (ctx8) *out = CorrectionState(ctx8, true);
  else if (ctx16) *out = CorrectionState(ctx16, true);
  else return E_UNEXPECTED;
  return S_OK;
}

HRESULT PLHlperBase::PL_GetDfcStatus(int32_t* out) {
  if (!out) return E_POINTER;
  if (ctx8) *out = CorrectionState(ctx8, false);
  else if (ctx16) *out = CorrectionState(ctx16, false);
  else return E_UNEXPECTED;
  return S_OK;
}

// Sharpens in the device if the model can, otherwise in the context. The value 0x050300C8 means
// strength 200, radius 3 and threshold 5.
HRESULT PLHlperBase::PL_SetUSM(std::uint32_t value) {
  const HRESULT init = PLHlperInitUSB();
  if (init < 0) return init;
  const auto strength = static_cast<std::uint16_t>(value & 0xFFFF);
  std::uint8_t radius = static_cast<std::uint8_t>((value >> 16) & 0xFF);
  const auto threshold = static_cast<std::uint8_t>(value >> 24);
  if (strength > 500 || radius > 10) return E_INVALIDARG;
  if (radius == 0) radius = 2;
  if (PLHlperHasUsm()) {
    if (strength == usmStrength && radius == usmRadius && threshold == usmThreshold) return S_FALSE;
    usmStrength = strength;
    usmRadius = radius;
    usmThreshold = threshold;
    const HRESULT hr = PLHlperSetUsm(strength, radius, threshold);
    if (hr < 0) return hr;
    // Stored only after the device has accepted the values.
    if (regKey) {
      RegWriteDword(regKey, u"UsmStrength", strength);
      RegWriteDword(regKey, u"UsmRadius", radius);
      RegWriteDword(regKey, u"UsmThreshold", threshold);
    }
    return S_OK;
  }
  // Software sharpening needs an 8-bit context, or a 16-bit one on a high-bit model.
  if (!ctx8 && (!ctx16 || !IsHighBitModel())) return E_UNEXPECTED;
  PL_Trace("%s: 0x%08x", "PL_SetUSM", value);
  softUsmRadius = radius;
  softUsmThreshold = threshold;
  auto apply = [&](auto* ctx) {
    ctx->usmRadius = radius;
    ctx->usmThreshold = threshold;
    // The strength has nine bits in the flags; the limit of 500 checked above fits into their
    // maximum of 511. The other flags are preserved.
    ctx->head.pipeFlags = (ctx->head.pipeFlags & ~kUsmMask) | ((value & 0x1FF) << kUsmShift);
  };
  if (ctx8) apply(ctx8);
  else apply(ctx16);
  return S_OK;
}

// An unchanged level returns S_FALSE and touches neither the registry nor the device.
HRESULT PLHlperBase::RegWriteDenoise(std::uint8_t level) {
  if (level == denoise) return S_FALSE;
  denoise = level;
  if (regKey) RegWriteDword(regKey, u"Denoise", level);
  return PLHlperSetDenoise(level);
}

}  // namespace zorvik

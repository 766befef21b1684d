// The settings head in the registry, value by value, and the clamped registry readers and writers
// that every part of the pipeline uses under the camera's key.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "camera_sdk/pipeline/pl_context.h"
#include "camera_sdk/pipeline/pl_internal.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "platform/base/settings_store.h"

namespace zorvik {

namespace {

// Null selects the process-wide instance in PipelineRegistry. The pointer is borrowed: nothing
// here frees it, so it must stay alive while any reader or writer below can run.
std::atomic<kbase::Registry*> g_registry{nullptr};

// Widens byte by byte up to the terminator. The step through unsigned char keeps a byte such as
// 0xE9 at 0x00E9 where char is signed, instead of sign-extending it to 0xFFE9.
std::u16string Ascii(const char* s) {
  std::u16string out;
  while (*s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
  return out;
}

}  // namespace

kbase::Registry& PipelineRegistry() {
  // Loaded once, so the null test and the dereference see the same pointer even if
  // SetPipelineRegistry runs in between.
  kbase::Registry* r = g_registry.load();
  return r ? *r : kbase::Registry::instance();
}
void SetPipelineRegistry(kbase::Registry* r) { g_registry = r; }

// On failure (null key, empty name, missing value or a type other than Dword) out is left
// unwritten, so callers must test the result before using it.
bool RegReadDword(const char16_t* key, std::u16string_view name, std::uint32_t* out) {
  if (!key || name.empty()) return false;
  auto v = PipelineRegistry().get(kbase::Hive::CurrentUser, key, name);
  if (!v || v->type != kbase::ValueType::Dword) return false;
  *out = static_cast<std::uint32_t>(v->number);
  return true;
}

// The stored bits are read as signed, so 0xFFFFFFF6 gives -10. An out-of-range value moves to the
// nearer limit, while def is returned as it is, without clamping.
int32_t RegReadIntClamped(const char16_t* key, std::u16string_view name, int32_t def, int32_t min, int32_t max) {
  std::uint32_t raw;
  if (!RegReadDword(key, name, &raw)) return def;
  const auto v = static_cast<int32_t>(raw);
  return v > max ? max : (v < min ? min : v);
}

// Here a stored negative counts as a huge number: 0xFFFFFFFF with a maximum of 220 gives 220, not
// the minimum.
std::uint32_t RegReadUIntClamped(const char16_t* key, std::u16string_view name, std::uint32_t def, std::uint32_t min,
                                 std::uint32_t max) {
  std::uint32_t v;
  if (!RegReadDword(key, name, &v)) return def;
  return v > max ? max : (v < min ? min : v);
}

int32_t RegReadRectCoord(const char16_t* key, std::u16string_view name, int32_t def) {
  return RegReadIntClamped(key, name, def, 0, 10000000);
}

void RegWriteDword(const char16_t* key, std::u16string_view name, std::uint32_t value) {
  if (!key) return;
  PipelineRegistry().set_dword(kbase::Hive::CurrentUser, key, name, value);
}

// Drops the write when the key does not exist, so this call is never the one that creates a
// camera's key.
void RegWriteDwordExisting(const char16_t* key, std::u16string_view name, std::uint32_t value) {
  if (!key || !PipelineRegistry().key_exists(kbase::Hive::CurrentUser, key)) return;
  PipelineRegistry().set_dword(kbase::Hive::CurrentUser, key, name, value);
}

void RegWriteSkip(const char16_t* key, std::uint32_t value) { RegWriteDword(key, u"Skip", value); }
void RegWriteFrameRate(const char16_t* key, std::uint16_t level) { RegWriteDword(key, u"FrameRate", level); }
// The name joins the depth letter and the resolution index: resolution 3 gives PreciseA3 when deep
// and PreciseB3 otherwise.
void RegWritePrecise(const char16_t* key, std::uint32_t value, std::uint32_t resolution, bool deep) {
  RegWriteDword(key, Ascii(("Precise" + std::string(deep ? "A" : "B") + std::to_string(resolution)).c_str()), value);
}
void RegWriteBandwidth(const char16_t* key, std::uint32_t percent) { RegWriteDword(key, u"Bandwidth", percent & 0xFF); }

namespace {

// Saving and loading both build the name here, so a value is found again only under the same
// perResolution mode and index.
std::u16string ExposureName(bool perResolution, std::uint32_t index) {
  if (!perResolution) return u"ExposureTime";
  return Ascii(("ExposureTime" + std::to_string(static_cast<int32_t>(index))).c_str());
}

// Row order (AE, AWB, ABB) must match the rects arrays in PL_SaveSettings and PL_LoadSettings. In
// the columns left and top must stay first, because loading picks the default by column number.
const char16_t* const kRectNames[3][4] = {
    {u"AERectLeft", u"AERectTop", u"AERectRight", u"AERectBottom"},
    {u"AWBRectLeft", u"AWBRectTop", u"AWBRectRight", u"AWBRectBottom"},
    {u"ABBRectLeft", u"ABBRectTop", u"ABBRectRight", u"ABBRectBottom"},
};

}  // namespace

template <typename T>
void PL_SaveSettings(PLContextT<T>* ctx) {
  if (!ctx || !ctx->registryKey) return;
  const char16_t* k = ctx->registryKey;
  auto& h = ctx->head;
  // Negative settings wrap to 32 bits, so a contrast of -10 is stored as 0xFFFFFFF6 and
  // RegReadIntClamped turns it back into -10.
  auto put = [k](std::u16string_view name, int64_t v) { RegWriteDword(k, name, static_cast<std::uint32_t>(v)); };
  put(u"AutoExposureEnable", h.AutoExposureEnable);
  put(u"AutoExposureTarget", h.AutoExposureTarget);
  put(ExposureName(ctx->perResolutionTime, ctx->resolutionIndex), h.expoTime);
  put(u"ExposureAGain", h.expoAGain);
  if (ctx->isColour) {
    // Only the values of the active white-balance mode are written; those of the other mode keep
    // what the registry already holds.
    if (ctx->tempTintMode) {
      put(u"WhiteBalanceTemp", h.WhiteBalanceTemp);
      put(u"WhiteBalanceTint", h.WhiteBalanceTint);
    } else {
      // Gains are stored as offsets from 128: a gain of 140 is saved as 12, and loading adds the
      // 128 again.
      put(u"WBGainR", ctx->wbGain[0] - 128);
      put(u"WBGainG", ctx->wbGain[1] - 128);
      put(u"WBGainB", ctx->wbGain[2] - 128);
    }
    put(u"Hue", h.hue);
    put(u"Saturation", h.saturation);
    put(u"Brightness", h.brightness);
  }
  put(u"Contrast", h.contrast);
  put(u"Gamma", h.gamma);
  if (ctx->isColour) put(u"MonochromeEnable", h.monochrome);
  put(u"MirrorDirection", h.mirrorDirection);
  put(u"AePolicy", h.AePolicy);
  put(u"AeThreshold", h.AeThreshold);
  // The loop below writes the head's normalised copies, so they are refreshed from the context's
  // rectangles first. Saving therefore changes the head.
  PL_RectToNormalized(ctx, ctx->aeRect, h.aeRectNorm);
  PL_RectToNormalized(ctx, ctx->awbRect, h.awbRectNorm);
  PL_RectToNormalized(ctx, ctx->abbRect, h.abbRectNorm);
  const int32_t* rects[3] = {h.aeRectNorm, h.awbRectNorm, h.abbRectNorm};
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 4; ++i) put(kRectNames[r][i], rects[r][i]);
  if (ctx->antiFlickerCapable) put(u"HZ50", h.lightFrequency);
  const std::uint32_t f = h.pipeFlags;
  put(u"Negative", (f & kFlagNegative) ? 1 : 0);
  if (ctx->lowNoiseCapable) put(u"LowNoise", (f & kFlagLowNoise) ? 1 : 0);
  // Stored in degrees. If several rotation bits were set, 90 would win over 180 and 180 over 270.
  put(u"Rotate", (f & kFlagRotate90) ? 90 : (f & kFlagRotate180) ? 180 : (f & kFlagRotate270) ? 270 : 0);
  put(u"ToneMapping", (f & kFlagCurve1) ? 1 : (f & kFlagCurve2) ? 2 : 0);
  if (ctx->cgCapable) put(u"CG", ((f & kFlagCg2) ? 2 : 0) | ((f & kFlagCg1) ? 1 : 0));
  put(u"USM", UsmStrength(f));
}
template void PL_SaveSettings<std::uint8_t>(PLContext8*);
template void PL_SaveSettings<std::uint16_t>(PLContext16*);

// A null registryKey is allowed: each read then fails and yields its default, so this also serves
// to reset the head to defaults.
template <typename T>
void PL_LoadSettings(PLContextT<T>* ctx) {
  if (!ctx) return;
  const char16_t* k = ctx->registryKey;
  auto& h = ctx->head;
  auto rInt = [k](std::u16string_view n, int32_t def, int32_t lo, int32_t hi) {
    return RegReadIntClamped(k, n, def, lo, hi);
  };
  auto rUInt = [k](std::u16string_view n, std::uint32_t def, std::uint32_t lo, std::uint32_t hi) {
    return RegReadUIntClamped(k, n, def, lo, hi);
  };
  h.AutoExposureEnable = rInt(u"AutoExposureEnable", ctx->aeDefaultOn ? 1 : 0, 0, 1);
  h.AutoExposureTarget = static_cast<std::uint8_t>(rUInt(u"AutoExposureTarget", 120, 16, 220));
  // The upper limit is raised to timeMin if timeMax lies below it, so the range can't be inverted;
  // the gain limits get the same care.
  h.expoTime = rUInt(ExposureName(ctx->perResolutionTime, ctx->resolutionIndex), ctx->timeDef, ctx->timeMin,
                     std::max(ctx->timeMin, ctx->timeMax));
  h.expoAGain = static_cast<std::uint16_t>(
      rUInt(u"ExposureAGain", ctx->gainDef, ctx->gainMin, std::max(ctx->gainMin, ctx->gainMax)));
  {
    // Applied time, applied gain and the AE gain change together under aeLock, so a thread that
    // holds the lock never sees a mix of old and new.
    std::lock_guard lock(ctx->aeLock);
    ctx->appliedTime = h.expoTime;
    ctx->appliedGain = h.expoAGain;
    ctx->aeGain = h.expoAGain;
  }
  if (ctx->isColour) {
    if (ctx->tempTintMode) {
      h.WhiteBalanceTemp = rInt(u"WhiteBalanceTemp", 6503, 2000, 15000);
      h.WhiteBalanceTint = rInt(u"WhiteBalanceTint", 1000, 200, 2500);
    } else {
      ctx->wbGain[0] = rInt(u"WBGainR", 0, -127, 127) + 128;
      ctx->wbGain[1] = rInt(u"WBGainG", 0, -127, 127) + 128;
      ctx->wbGain[2] = rInt(u"WBGainB", 0, -127, 127) + 128;
      // In gain mode the two head fields carry the gains: red in the low half and green in the
      // high half of WhiteBalanceTemp, blue in WhiteBalanceTint. Red and green of 128 give 128 +
      // 128 * 65536 = 8388736.
      h.WhiteBalanceTemp = ctx->wbGain[0] | (ctx->wbGain[1] << 16);
      h.WhiteBalanceTint = ctx->wbGain[2];
    }
    h.hue = rInt(u"Hue", 0, -180, 180);
    h.saturation = rInt(u"Saturation", 128, 0, 255);
    h.brightness = rInt(u"Brightness", 0, -64, 64);
    h.monochrome = rInt(u"MonochromeEnable", 0, 0, 1);
  } else {
    // A grey camera reads none of the colour values and gets fixed neutral ones, with monochrome
    // forced on.
    h.WhiteBalanceTemp = 6503;
    h.WhiteBalanceTint = 1000;
    h.hue = 0;
    h.saturation = 128;
    h.brightness = 0;
    h.monochrome = 1;
    const std::u16string bb = Ascii(("BBG" + std::to_string(ctx->pixelFormat)).c_str());
    // A level above 32767 turns negative in 16 signed bits; PL_BlackLevels casts it back to
    // unsigned, so 40000 survives the trip.
    const auto level = static_cast<std::int16_t>(rUInt(bb, 0, 0, ctx->maxValue()));
    h.blackBalance[0] = h.blackBalance[1] = h.blackBalance[2] = level;
  }
  h.contrast = rInt(u"Contrast", 0, -100, 100);
  h.gamma = rInt(u"Gamma", 100, 20, 180);
  h.mirrorDirection = static_cast<int32_t>(rUInt(u"MirrorDirection", 0, 0, 5));
  h.AePolicy = static_cast<std::uint8_t>(rUInt(u"AePolicy", ctx->aePolicyDefault, 0, 3));
  h.AeThreshold = static_cast<int32_t>(rUInt(u"AeThreshold", 5, 2, 15));
  int32_t* rects[3] = {h.aeRectNorm, h.awbRectNorm, h.abbRectNorm};
  // Left and top default to 4000000, right and bottom to 6000000, on the 0 to 10000000 scale of
  // RegReadRectCoord: the middle fifth in both directions.
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 4; ++i) rects[r][i] = RegReadRectCoord(k, kRectNames[r][i], i < 2 ? 4000000 : 6000000);
  if (ctx->antiFlickerCapable) h.lightFrequency = static_cast<int32_t>(rUInt(u"HZ50", 2, 0, 2));
  // Flags are edited in a local copy and stored once at the end; bits with no setting here, or
  // whose capability is absent, keep their value.
  std::uint32_t f = h.pipeFlags;
  f = rUInt(u"Negative", 0, 0, 1) ? (f | kFlagNegative) : (f & ~kFlagNegative);
  if (ctx->lowNoiseCapable)
    f = rUInt(u"LowNoise", ctx->lowNoiseDefault ? 1 : 0, 0, 1) ? (f | kFlagLowNoise) : (f & ~kFlagLowNoise);
  f &= ~kFlagRotateMask;
  // Read over the full range on purpose: a clamp to 270 would turn a stray 1000 into a rotation,
  // whereas now anything but 90, 180 or 270 means none.
  const std::uint32_t rot = rUInt(u"Rotate", 0, 0, 0xFFFFFFFFu);
  f |= rot == 90 ? kFlagRotate90 : rot == 180 ? kFlagRotate180 : rot == 270 ? kFlagRotate270 : 0;
  const std::uint32_t tone = rUInt(u"ToneMapping", 2, 0, 2);
  // Both bits are cleared first so that at most one curve is selected; without a stored value it
  // is the second.
  f &= ~(kFlagCurve1 | kFlagCurve2);
  f |= tone == 1 ? kFlagCurve1 : tone == 2 ? kFlagCurve2 : 0;
  if (ctx->cgCapable) {
    const std::uint32_t cg = rUInt(u"CG", ctx->cgDefault, 0, 2);
    f = (f & ~(kFlagCg1 | kFlagCg2)) | PL_CgBits(cg);
  }
  const std::uint32_t usm = rUInt(u"USM", 0, 0, 500);
  // The field mask 0x1FF holds up to 511, so the clamped maximum of 500 fits without spilling into
  // neighbouring flags.
  f = (f & ~kUsmMask) | ((usm & 0x1FF) << kUsmShift);
  h.pipeFlags = f;
  // Comes last, when the head and the context's gains hold all the loaded values.
  PL_ApplySettings(ctx, false);
}
template void PL_LoadSettings<std::uint8_t>(PLContext8*);
template void PL_LoadSettings<std::uint16_t>(PLContext16*);

}  // namespace zorvik

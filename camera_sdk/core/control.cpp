// Exposure, gain, auto exposure, balances, cooling, field corrections and the option table: the camera
// object's checks, then one call of the model's pipeline object.
#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/trace.h"
#include "camera_sdk/pipeline/pl_autoexposure.h"
#include "camera_sdk/pipeline/pl_internal.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "camera_sdk/pipeline/plhlper.h"

namespace zorvik {

namespace {

// The pipeline reports completions through a plain function and a void pointer, and these three
// hooks turn that back into a member call. self must be the QuilmarImplCallback pointer given when
// the estimate was armed, since the static cast checks nothing.
void tempTintDone(int32_t temp, int32_t tint, void* self) {
  static_cast<QuilmarImplCallback*>(self)->OnTempTint(temp, tint);
}
void awbDone(const int32_t gain[3], void* self) { static_cast<QuilmarImplCallback*>(self)->OnWhiteBalance(gain); }
void abbDone(const std::uint16_t level[3], void* self) {
  static_cast<QuilmarImplCallback*>(self)->OnBlackBalance(level);
}

// A value of the context's settings head; without a context the model's default and E_UNEXPECTED.
template <class T, class F, class D>
HRESULT read_head(const PLHlperBase* pl, T* out, F PLSettingsHead::*field, D fallback) {
  // The output pointer is checked before the pipeline, so a null pointer gives E_POINTER even when
  // there is no context either.
  if (!out) return E_POINTER;
  const PLSettingsHead* head = pl ? pl->Head() : nullptr;
  if (!head) {
    *out = pl ? static_cast<T>(fallback(*pl)) : T{};
    // The caller gets a defined number together with the failure code: the model's default when a
    // pipeline object exists without a context, and zero when there is no pipeline object to ask.
    return E_UNEXPECTED;
  }
  *out = static_cast<T>(head->*field);
  return S_OK;
}

// A value of the head; without a context the fallback (when given) and missing.
template <class T>
HRESULT get_head_value(const PLHlperBase* pl, T* out, T PLSettingsHead::*field,
                       std::type_identity_t<std::optional<T>> fallback, HRESULT missing = E_UNEXPECTED) {
  // The fallback parameter is kept out of template deduction, so T follows from the output and the
  // field, and an argument such as 0 or std::nullopt just converts to the optional.
  if (!out) return E_POINTER;
  const PLSettingsHead* head = pl ? pl->Head() : nullptr;
  if (!head) {
    // With std::nullopt the caller's variable keeps what it held before the call, unlike
    // read_head, which writes on this path too.
    if (fallback) *out = *fallback;
    return missing;
  }
  *out = head->*field;
  return S_OK;
}

// The auto-exposure limits: each output written when given.
HRESULT read_pair(uint32_t* time, uint32_t t, uint16_t* gain, uint16_t g) {
  if (time) *time = t;
  if (gain) *gain = g;
  return S_OK;
}

}  // namespace

// ---- exposure and gain ----

HRESULT BaseImpl::put_ExpoTime(uint32_t us) {
  // The lock sits in a named local so that it lasts until the return; the pipeline object is
  // fetched and used under it.
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  return pl ? pl->PL_SetExpoTime(us) : E_FAIL;
}

HRESULT BaseImpl::get_ExpoTime(uint32_t* us) {
  const auto lock = LockSettings();
  // Without a context the third entry of the model's time range stands in for the setting;
  // get_ExpoAGain does the same with its gain range.
  return read_head(Pipeline(), us, &PLSettingsHead::expoTime, [](const PLHlperBase& pl) { return pl.timeRange[2]; });
}

HRESULT BaseImpl::get_RealExpoTime(uint32_t* us) {
  const auto lock = LockSettings();
  if (!us) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  // At least one context must exist, because the choice below falls to ctx16 whenever ctx8 is null
  // and dereferences it without a further check.
  if (!pl || (!pl->ctx8 && !pl->ctx16)) return E_UNEXPECTED;
  *us = pl->ctx8 ? PL_AntiFlickerExpoTime(pl->ctx8, pl->ctx8->head.expoTime)
                 : PL_AntiFlickerExpoTime(pl->ctx16, pl->ctx16->head.expoTime);
  return S_OK;
}

HRESULT BaseImpl::put_ExpoAGain(uint16_t gain) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  return pl ? pl->PL_SetExpoAGain(gain) : E_FAIL;
}

HRESULT BaseImpl::get_ExpoAGain(uint16_t* gain) {
  const auto lock = LockSettings();
  return read_head(Pipeline(), gain, &PLSettingsHead::expoAGain, [](const PLHlperBase& pl) { return pl.gainRange[2]; });
}

// ---- auto exposure ----

HRESULT BaseImpl::put_AutoExpoEnable(int32_t enable) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  const HRESULT hr = pl->PL_SetAutoExpoEnable(enable);
  // The real-time setup is refreshed after the pipeline has accepted the switch, and just while
  // realTimeOption_ is 0. The returned code is the pipeline's own.
  if (SUCCEEDED(hr) && realTimeOption_ == 0) DdrRealtime();
  return hr;
}

HRESULT BaseImpl::get_AutoExpoEnable(int32_t* enable) {
  const auto lock = LockSettings();
  return get_head_value<int32_t>(Pipeline(), enable, &PLSettingsHead::AutoExposureEnable, std::nullopt);
}

HRESULT BaseImpl::put_AutoExpoTarget(uint16_t target) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  return pl ? pl->PL_SetAutoExpoTarget(target) : E_FAIL;
}

HRESULT BaseImpl::get_AutoExpoTarget(uint16_t* target) {
  const auto lock = LockSettings();
  if (!target) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  const PLSettingsHead* head = pl ? pl->Head() : nullptr;
  // No default is offered here: without a context the target is left unwritten and the code is
  // E_FAIL, where the exposure getters above write a value and return E_UNEXPECTED.
  if (!head) return E_FAIL;
  *target = head->AutoExposureTarget;
  return S_OK;
}

HRESULT BaseImpl::put_MaxAutoExpoTimeAGain(uint32_t maxTime, uint16_t maxGain) {
  const auto lock = LockSettings();
  // Without a pipeline object the limits are dropped and the call still reports S_OK; the matching
  // getter answers E_UNEXPECTED in that state.
  if (PLHlperBase* pl = Pipeline()) pl->SetMaxAutoExpoTimeAGain(maxTime, maxGain);
  return S_OK;
}

HRESULT BaseImpl::get_MaxAutoExpoTimeAGain(uint32_t* maxTime, uint16_t* maxGain) {
  const auto lock = LockSettings();
  const PLHlperBase* pl = Pipeline();
  // The limits live in the pipeline object and not in a context's head, so they can be read before
  // a context exists.
  return pl ? read_pair(maxTime, pl->maxAeTime, maxGain, pl->maxAeGain) : E_UNEXPECTED;
}

HRESULT BaseImpl::put_MinAutoExpoTimeAGain(uint32_t minTime, uint16_t minGain) {
  const auto lock = LockSettings();
  if (PLHlperBase* pl = Pipeline()) pl->SetMinAutoExpoTimeAGain(minTime, minGain);
  return S_OK;
}

HRESULT BaseImpl::get_MinAutoExpoTimeAGain(uint32_t* minTime, uint16_t* minGain) {
  const auto lock = LockSettings();
  const PLHlperBase* pl = Pipeline();
  return pl ? read_pair(minTime, pl->minAeTime, minGain, pl->minAeGain) : E_UNEXPECTED;
}

HRESULT BaseImpl::put_HZ(int32_t hz) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  return pl->PL_SetLightFrquency(hz);
}

HRESULT BaseImpl::get_HZ(int32_t* hz) {
  const auto lock = LockSettings();
  if (!hz) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  if (!pl || (!pl->ctx8 && !pl->ctx16)) return E_UNEXPECTED;
  // A context that cannot suppress flicker reports 2 whatever its head holds. The head is read
  // without a null check because the line above has made sure of a context.
  const bool capable = pl->ctx8 ? pl->ctx8->antiFlickerCapable : pl->ctx16->antiFlickerCapable;
  *hz = capable ? pl->Head()->lightFrequency : 2;
  return S_OK;
}

HRESULT BaseImpl::put_AuxRectShow(int32_t show) {
  const auto lock = LockSettings();
  // The pipeline object is asked for just to see that it exists; the flag itself goes through
  // SetAeRectShow. The getter reads the flag from a context and therefore needs one, which this
  // setter does not check.
  if (!Pipeline()) return E_UNEXPECTED;
  SetAeRectShow(show != 0);
  return S_OK;
}

HRESULT BaseImpl::get_AuxRectShow(int32_t* show) {
  const auto lock = LockSettings();
  if (!show) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  if (!pl || (!pl->ctx8 && !pl->ctx16)) return E_UNEXPECTED;
  *show = pl->ctx8 ? pl->ctx8->aeRectShow : pl->ctx16->aeRectShow;
  return S_OK;
}

// ---- one-push balances: the user's pair is kept, the pipeline reaches it through our hook ----

namespace {
// Keeps the caller's completion and arms the pipeline's one-shot estimate with the camera's hook.
template <class Cb, class Arm>
HRESULT arm_one_push(PLHlperBase* pl, bool running, bool colourOnly, bool mono, Cb cb, void* ctx, Cb& keptCb,
                     void*& keptCtx, Arm arm) {
  // Both refusals come before the callback is stored, so a rejected call leaves the caller pair of
  // an earlier request in place.
  if (!pl || !running) return E_UNEXPECTED;
  if (colourOnly && mono) return E_NOTIMPL;
  // The caller's pair is stored before the estimate is armed, so the hook finds it however soon
  // the completion comes. It also means that the old pair is gone even when arm returns a failure.
  keptCb = cb;
  keptCtx = ctx;
  return arm(*pl);
}
}  // namespace

HRESULT BaseImpl::put_TempTintInit(PQUILMAR_TEMPTINT_CALLBACK cb, void* ctx) {
  const auto lock = LockSettings();
  // The conversion to the interface type must happen before the pointer becomes void, because
  // tempTintDone casts back to exactly that type. With several base classes a BaseImpl pointer may
  // hold a different address, and the cast back would then be wrong. The two functions below
  // follow the same rule.
  QuilmarImplCallback* self = this;
  return arm_one_push(Pipeline(), started_ != 0, true, Monochrome(), cb, ctx, tempTintCallback_, tempTintContext_,
                      [self](PLHlperBase& pl) { return pl.PL_AwbOnce(tempTintDone, self); });
}

HRESULT BaseImpl::AwbInit(PQUILMAR_WHITEBALANCE_CALLBACK cb, void* ctx) {
  const auto lock = LockSettings();
  QuilmarImplCallback* self = this;
  return arm_one_push(Pipeline(), started_ != 0, true, Monochrome(), cb, ctx, awbCallback_, awbContext_,
                      [self](PLHlperBase& pl) { return pl.PL_AwbInit(awbDone, self); });
}

HRESULT BaseImpl::AbbOnePush(PQUILMAR_BLACKBALANCE_CALLBACK cb, void* ctx) {
  const auto lock = LockSettings();
  QuilmarImplCallback* self = this;
  // Black balance also applies to monochrome cameras, so colourOnly is false and the mono argument
  // has no effect on the outcome.
  return arm_one_push(Pipeline(), started_ != 0, false, false, cb, ctx, abbCallback_, abbContext_,
                      [self](PLHlperBase& pl) { return pl.PL_AbbOnce(abbDone, self); });
}

// ---- level range ----

HRESULT BaseImpl::put_LevelRange(const uint16_t low[4], const uint16_t high[4]) {
  const auto lock = LockSettings();
  if (!low || !high) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  if (!pl || !pl->Head()) return E_UNEXPECTED;
  std::uint8_t l[4], hgh[4];
  for (int i = 0; i < 4; ++i) {
    // Levels are 8-bit in this call and just the low byte is kept: 255 stays 255, but 256 would
    // become 0. Callers have to stay within 0 to 255.
    l[i] = static_cast<std::uint8_t>(low[i] & 0xFF);
    hgh[i] = static_cast<std::uint8_t>(high[i] & 0xFF);
  }
  return pl->SetLevelRange(l, hgh);
}

HRESULT BaseImpl::get_LevelRange(uint16_t low[4], uint16_t high[4]) {
  const auto lock = LockSettings();
  if (!low || !high) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  const PLSettingsHead* head = pl ? pl->Head() : nullptr;
  if (!head) return E_UNEXPECTED;
  for (int i = 0; i < 4; ++i) {
    low[i] = head->levelLow[i];
    high[i] = head->levelHigh[i];
  }
  return S_OK;
}

HRESULT BaseImpl::LevelRangeAuto() {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  // An automatic range is accepted just while the camera is started, whereas put_LevelRange needs
  // no more than a context.
  if (!pl || !started_) return E_UNEXPECTED;
  pl->LevelRangeAuto();
  return S_OK;
}

HRESULT BaseImpl::put_LevelRangeV2(uint16_t mode, const QuilmarRect* rect, const uint16_t low[4],
                                   const uint16_t high[4]) {
  const auto lock = LockSettings();
  // The levels are checked by the mode that uses them: reset and automatic modes take none.
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  RECT r{};
  if (rect) {
    // A step of 0 means that the device sets no alignment; testing it first also keeps the
    // remainders below from dividing by zero.
    const std::int64_t align = device_->LevelRangeAlign();
    // The width is taken in 64 bits so that extreme right and left values cannot overflow. With a
    // step of 4, left 8 and right 30 give a width of 22, which leaves a remainder of 2 and is
    // refused; right 32 gives 24 and passes. Top and height are not tested against the step.
    const std::int64_t width = static_cast<std::int64_t>(rect->right) - rect->left;
    if (align && (rect->left % align != 0 || width % align != 0)) return E_INVALIDARG;
    r = RECT{rect->left, rect->top, rect->right, rect->bottom};
  }
  // A missing rectangle is passed on as null and not as the zeroed r, so the pipeline can tell
  // "none given" from an empty rectangle.
  return pl->SetLevelRangeV2(mode, rect ? &r : nullptr, low, high);
}

HRESULT BaseImpl::get_LevelRangeV2(uint16_t* mode, QuilmarRect* rect, uint16_t low[4], uint16_t high[4]) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  // Without this capability the mode and rectangle outputs are left unwritten although the call
  // succeeds, so a caller should set them beforehand.
  if (pl->Cap(PLHlperBase::kCapLevels)) {
    if (mode) *mode = pl->levelMode;
    if (rect) *rect = QuilmarRect{pl->levelRect[0], pl->levelRect[1], pl->levelRect[2], pl->levelRect[3]};
  }
  const PLSettingsHead* head = pl->Head();
  for (int i = 0; i < 4; ++i) {
    // Missing contexts are no error here: the levels read as 0 and the result is still S_OK, in
    // contrast to get_LevelRange.
    if (low) low[i] = head ? head->levelLow[i] : 0;
    if (high) high[i] = head ? head->levelHigh[i] : 0;
  }
  return S_OK;
}

// ---- real-time delivery and the exposure times of the two modes ----

HRESULT BaseImpl::put_RealTime(int32_t mode) {
  // The range test comes before the store, so the narrowing to one byte loses nothing and a
  // refused mode leaves realTime_ as it was.
  if (mode < 0 || mode > 2) return E_INVALIDARG;
  realTime_ = static_cast<std::uint8_t>(mode);
  DdrRealtime();
  return S_OK;
}

HRESULT BaseImpl::get_RealTime(int32_t* mode) {
  if (!mode) return E_POINTER;
  *mode = realTime_;
  return S_OK;
}

HRESULT BaseImpl::put_ModeTime(uint32_t kind, uint32_t us) {
  const auto lock = LockSettings();
  // Two separate exposure times make sense just for models that can be triggered, so one of the
  // two trigger flags is enough and without both the call is refused.
  if (!(modelInfo_->flag & (QUILMAR_FLAG_TRIGGER_SOFTWARE | QUILMAR_FLAG_TRIGGER_EXTERNAL))) return E_NOTIMPL;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  const bool trigger = kind != 0;
  (trigger ? pl->triggerModeTime : pl->videoModeTime) = us;
  // Both times are remembered, but just the one belonging to the current mode takes effect now.
  // Setting kind 1 while the camera runs in video mode changes triggerModeTime and leaves the
  // current exposure alone.
  if (pl->PLHlperIsTrigger() == trigger) pl->PL_SetExpoTime(us);
  pl->SaveModeTimes(trigger, us);  // nothing is stored without a camera key
  return S_OK;
}

HRESULT BaseImpl::get_ModeTime(uint32_t kind, uint32_t* us) {
  const auto lock = LockSettings();
  if (!us) return E_POINTER;
  if (!(modelInfo_->flag & (QUILMAR_FLAG_TRIGGER_SOFTWARE | QUILMAR_FLAG_TRIGGER_EXTERNAL))) return E_NOTIMPL;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  *us = kind ? pl->triggerModeTime : pl->videoModeTime;
  return S_OK;
}

// ---- field corrections ----

HRESULT BaseImpl::FfcOnePush() {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  // A one-push capture needs a started camera as well as a pipeline object; the status calls below
  // need just the pipeline object.
  return pl && started_ ? pl->FfcOnePush() : E_UNEXPECTED;
}
HRESULT BaseImpl::DfcOnePush() {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  return pl && started_ ? pl->DfcOnePush() : E_UNEXPECTED;
}
HRESULT BaseImpl::put_FfcStatus(int32_t status) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  // The cast keeps the bit pattern, so a negative status reaches the pipeline as a large unsigned
  // value: -1 becomes 0xFFFFFFFF.
  return pl ? pl->PL_SetFfcStatus(static_cast<std::uint32_t>(status)) : E_UNEXPECTED;
}
HRESULT BaseImpl::put_DfcStatus(int32_t status) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  return pl ? pl->PL_SetDfcStatus(static_cast<std::uint32_t>(status)) : E_UNEXPECTED;
}
HRESULT BaseImpl::get_FfcStatus(int32_t* status) {
  const auto lock = LockSettings();
  if (!status) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  return pl ? pl->PL_GetFfcStatus(status) : E_UNEXPECTED;
}
HRESULT BaseImpl::get_DfcStatus(int32_t* status) {
  const auto lock = LockSettings();
  if (!status) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  return pl ? pl->PL_GetDfcStatus(status) : E_UNEXPECTED;
}

namespace {
enum class FieldFile { DfcExport, DfcImport, FfcExport, FfcImport };

// The four import and export calls meet here so that the path check and the size lookup are the
// same for them. The path is tested first, so an empty one gives E_INVALIDARG even without a
// pipeline object.
HRESULT field_file(PLHlperBase* pl, FieldFile op, const char16_t* path) {
  if (!path || !*path) return E_INVALIDARG;
  if (!pl) return E_UNEXPECTED;
  int32_t w = 0, h = 0;
  // The correction data is tied to the current final frame size, which is therefore handed over
  // with the path. Both values start at 0 so that they are defined whatever the call writes.
  pl->PLHlperGetFinalSize(&w, &h);
  switch (op) {
    case FieldFile::DfcExport: return pl->DfcExport(path, w, h);
    case FieldFile::DfcImport: return pl->DfcImport(path, w, h);
    case FieldFile::FfcExport: return pl->FfcExport(path, w, h);
    case FieldFile::FfcImport: return pl->FfcImport(path, w, h);
  }
  // The switch covers the four enumerators, so this is reached just by a value outside the enum.
  return E_UNEXPECTED;
}
}  // namespace

HRESULT BaseImpl::DfcExport(const char16_t* path) { return field_file(Pipeline(), FieldFile::DfcExport, path); }
HRESULT BaseImpl::DfcImport(const char16_t* path) { return field_file(Pipeline(), FieldFile::DfcImport, path); }
HRESULT BaseImpl::FfcExport(const char16_t* path) { return field_file(Pipeline(), FieldFile::FfcExport, path); }
HRESULT BaseImpl::FfcImport(const char16_t* path) { return field_file(Pipeline(), FieldFile::FfcImport, path); }

// ---- serial number ----

HRESULT BaseImpl::get_SerialNumber(char serial[32]) {
  const auto lock = LockSettings();
  if (!serial) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_FAIL;
  // The USB initialisation runs before uniqueIdValid is looked at, and its own failure code goes
  // back to the caller unchanged. E_FAIL afterwards means that it succeeded but there is no valid
  // identifier.
  const HRESULT init = pl->PLHlperInitUSB();
  if (FAILED(init)) return init;
  if (!pl->uniqueIdValid) return E_FAIL;
  // A fixed 31 bytes are copied and the last byte is set to zero, so the text is terminated
  // whatever the identifier holds. The caller's buffer must have room for the full 32 bytes.
  std::memcpy(serial, pl->uniqueId, 31);
  serial[31] = '\0';
  return S_OK;
}

// ---- resolution, speed and sensor mode ----

HRESULT BaseImpl::put_eSize(uint32_t index) {
  if (index >= modelInfo_->preview) return E_INVALIDARG;
  // A thread that has finished but has not been joined still counts as joinable, so the size stays
  // locked until the previous run has been fully wound up, not merely until started_ is cleared.
  if (started_ || grabberThread_.joinable() || fillThread_.joinable() || callbackThread_.joinable())
    return E_UNEXPECTED;
  // Choosing the current size again keeps the region of interest; just a real change of index
  // resets it.
  if (index != previewIndex_) {
    device_->ResetRoiState();
    previewIndex_ = index;
  }
  return S_OK;
}

HRESULT BaseImpl::put_Speed(uint16_t speed) { return SetSpeed(speed, false); }

// Stores a speed and restarts the camera when the device cannot change it on the fly. There are
// three ways out: a stopped camera just records the value, a running one records it when the
// device hook returns false, and otherwise the stream is stopped, closed, updated and started
// again. With force the restart happens even when the speed is unchanged.
HRESULT BaseImpl::SetSpeed(uint16_t speed, bool force) {
  if (modelInfo_->maxspeed < 1) return E_UNEXPECTED;
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  // A speed above the model's maximum is lowered and not refused: with a maximum of 3, a request
  // for 7 is stored as 3.
  speed = std::min<std::uint16_t>(speed, modelInfo_->maxspeed);
  // The clamped value is written to the registry before the outcome is known, so it is kept even
  // if the restart below is refused or fails.
  if (pl->regKey) RegWriteFrameRate(pl->regKey, speed);
  // The update is wrapped so that it can run at a different point on each path. pl->speed has to
  // keep the old value until the comparison further down has been made.
  auto set = [&] {
    pl->PLHlperSetSpeed(speed, false);
    pl->speed = speed;
  };
  if (!started_) {
    set();
    return S_OK;
  }
  if (!device_->SetSpeedHook(speed, force)) {
    set();
    return S_OK;
  }
  // pl->speed still holds the previous speed here because set has not run on this path, so an
  // unforced request for the same speed avoids interrupting the stream.
  if (!force && speed == pl->speed) return S_OK;
  // The restart has to stop the camera's threads, which a call from one of them cannot do without
  // waiting for itself. The test stands before stop_step so that a refusal leaves the stream
  // running.
  if (OnOwnThread()) return RPC_E_WRONG_THREAD;
  stop_step();
  CloseCamera();
  set();
  // The camera counts as started again before start_step runs, and the new speed is already in
  // place by then, so the stream comes up with it.
  started_ = 1;
  const HRESULT hr = start_step(true, false);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT BaseImpl::get_Speed(uint16_t* speed) {
  if (modelInfo_->maxspeed < 1) return E_UNEXPECTED;
  if (!speed) return E_POINTER;
  const auto lock = LockSettings();
  const PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  *speed = pl->speed;
  return S_OK;
}

HRESULT BaseImpl::put_Mode(int32_t skip) {
  if (!(modelInfo_->flag & QUILMAR_FLAG_BINSKIP_SUPPORTED)) return E_NOTIMPL;
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  pl->PLHlperSetMode(skip);
  // The value written is pl->skip and not the argument, so the registry holds what PLHlperSetMode
  // settled on.
  if (pl->regKey) RegWriteSkip(pl->regKey, pl->skip);
  return S_OK;
}

HRESULT BaseImpl::get_Mode(int32_t* skip) {
  if (!(modelInfo_->flag & QUILMAR_FLAG_BINSKIP_SUPPORTED)) return E_NOTIMPL;
  if (!skip) return E_POINTER;
  const auto lock = LockSettings();
  const PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  *skip = static_cast<int32_t>(pl->skip);
  return S_OK;
}

// ---- auxiliary rectangles ----

namespace {

enum class Aux { All, AE, AWB, ABB };

// Passes the rectangle on in the caller's coordinates; the conversion to frame pixels is not done
// here, whereas get_aux below does convert back.
HRESULT put_aux(PLHlperBase* pl, const QuilmarRect* rect, Aux which) {
  if (!rect) return E_POINTER;
  if (!pl) return E_UNEXPECTED;
  const RECT r{rect->left, rect->top, rect->right, rect->bottom};
  switch (which) {
    case Aux::All: return pl->SetAllAuxRect(r);
    case Aux::AE: return pl->SetAEAuxRect(r);
    case Aux::AWB: return pl->SetAWBAuxRect(r);
    case Aux::ABB: return pl->SetABBAuxRect(r);
  }
  return E_INVALIDARG;
}

// The stored rectangle (frame pixels) in output coordinates.
HRESULT get_aux(const PLHlperBase* pl, QuilmarRect* rect, Aux which) {
  if (!rect) return E_POINTER;
  if (!pl || (!pl->ctx8 && !pl->ctx16)) return E_UNEXPECTED;
  // The two context types differ, so a generic lambda holds the arithmetic once and is
  // instantiated for whichever context exists.
  auto back = [&](const auto* ctx) {
    // Whatever is neither ABB nor AE reads the white balance rectangle, and that includes
    // Aux::All.
    const RECT& p = which == Aux::ABB ? ctx->abbRect : which == Aux::AE ? ctx->aeRect : ctx->awbRect;
    // A frame size of 0 is raised to 1 so that the divisions below are defined. Products are
    // formed in 64 bits and the quotient is cut off: with a frame width of 4000 and an output
    // width of 1000, a left edge of 1001 comes back as 250.
    const std::int64_t fw = std::max(ctx->frameWidth, 1), fh = std::max(ctx->frameHeight, 1);
    *rect = QuilmarRect{static_cast<int32_t>(p.left * std::int64_t{ctx->outputWidth} / fw),
                        static_cast<int32_t>(p.top * std::int64_t{ctx->outputHeight} / fh),
                        static_cast<int32_t>(p.right * std::int64_t{ctx->outputWidth} / fw),
                        static_cast<int32_t>(p.bottom * std::int64_t{ctx->outputHeight} / fh)};
  };
  if (pl->ctx8) back(pl->ctx8);
  else back(pl->ctx16);
  return S_OK;
}

}  // namespace

HRESULT BaseImpl::put_AuxRect(const QuilmarRect* rect) {
  const auto lock = LockSettings();
  return put_aux(Pipeline(), rect, Aux::All);
}
HRESULT BaseImpl::put_AEAuxRect(const QuilmarRect* rect) {
  const auto lock = LockSettings();
  return put_aux(Pipeline(), rect, Aux::AE);
}
HRESULT BaseImpl::put_AWBAuxRect(const QuilmarRect* rect) {
  const auto lock = LockSettings();
  return put_aux(Pipeline(), rect, Aux::AWB);
}
HRESULT BaseImpl::put_ABBAuxRect(const QuilmarRect* rect) {
  const auto lock = LockSettings();
  return put_aux(Pipeline(), rect, Aux::ABB);
}
// put_AuxRect sets the rectangles together, and the white balance one answers for them here. The
// lock is taken by the function called.
HRESULT BaseImpl::get_AuxRect(QuilmarRect* rect) { return get_AWBAuxRect(rect); }
HRESULT BaseImpl::get_AEAuxRect(QuilmarRect* rect) {
  const auto lock = LockSettings();
  return get_aux(Pipeline(), rect, Aux::AE);
}
HRESULT BaseImpl::get_AWBAuxRect(QuilmarRect* rect) {
  const auto lock = LockSettings();
  return get_aux(Pipeline(), rect, Aux::AWB);
}
HRESULT BaseImpl::get_ABBAuxRect(QuilmarRect* rect) {
  const auto lock = LockSettings();
  return get_aux(Pipeline(), rect, Aux::ABB);
}

// ---- vignetting ----

HRESULT BaseImpl::put_VignetEnable(int32_t enable) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  return pl ? pl->SetVignetEnable(enable != 0) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_VignetEnable(int32_t* enable) {
  const auto lock = LockSettings();
  return get_head_value<int32_t>(Pipeline(), enable, &PLSettingsHead::vignetEnable, std::nullopt);
}

namespace {
// Amount and mid point are stored together, each clamped; the tables follow while vignetting is on.
HRESULT set_vignet(PLHlperBase* pl, const double* amount, const double* mid) {
  if (!pl || (!pl->ctx8 && !pl->ctx16)) return E_UNEXPECTED;
  auto apply = [&](auto* ctx) {
    if (!ctx) return;
    PLSettingsHead& h = ctx->head;
    // A null argument keeps the stored value, which then passes through the same clamp again; this
    // lets one function serve both setters.
    const double a = amount ? *amount : h.vignetAmount;
    const double m = mid ? *mid : h.vignetMidPoint;
    // NaN is no amount at all.
    h.vignetAmount = a == a ? std::clamp(a, -100.0, 100.0) : 0.0;
    // std::clamp would let a NaN through because its comparisons are false, hence the
    // self-comparison. A mid point of 0.5 is stored as 0.25, and NaN becomes 0.125, the value
    // get_VignetMidPoint also reports without a context.
    h.vignetMidPoint = m == m ? std::clamp(m, 0.0, 0.25) : 0.125;
    // Rebuilding is skipped while vignetting is off, so the tables may then lag behind the stored
    // numbers.
    if (h.vignetEnable) PL_BuildVignetTables(ctx);
  };
  // Both contexts are updated so that their heads agree; the lambda ignores a null one.
  apply(pl->ctx8);
  apply(pl->ctx16);
  return S_OK;
}

}  // namespace

HRESULT BaseImpl::put_VignetAmount(double amount) {
  const auto lock = LockSettings();
  return set_vignet(Pipeline(), &amount, nullptr);
}
HRESULT BaseImpl::put_VignetMidPoint(double mid) {
  const auto lock = LockSettings();
  return set_vignet(Pipeline(), nullptr, &mid);
}
HRESULT BaseImpl::get_VignetAmount(double* amount) {
  const auto lock = LockSettings();
  return get_head_value(Pipeline(), amount, &PLSettingsHead::vignetAmount, 0.0, E_UNEXPECTED);
}
HRESULT BaseImpl::get_VignetMidPoint(double* mid) {
  const auto lock = LockSettings();
  return get_head_value(Pipeline(), mid, &PLSettingsHead::vignetMidPoint, 0.125, E_UNEXPECTED);
}

// ---- white and black balance ----

HRESULT BaseImpl::put_WhiteBalanceGain(const int32_t gain[3]) {
  if (Monochrome()) return E_NOTIMPL;
  if (!gain) return E_POINTER;
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  return pl ? pl->PL_SetWhiteBalanceGain(gain) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_WhiteBalanceGain(int32_t gain[3]) {
  if (Monochrome()) return E_NOTIMPL;
  if (!gain) return E_POINTER;
  const auto lock = LockSettings();
  const PLHlperBase* pl = Pipeline();
  // Gains and temperature with tint are two exclusive modes: this getter answers E_NOTIMPL while
  // the pipeline is in the second, and get_TempTint does so in the first.
  if (!pl || pl->wbTempTintMode) return pl ? E_NOTIMPL : E_UNEXPECTED;
  if (!pl->ctx8 && !pl->ctx16) return E_UNEXPECTED;
  auto read = [&](const auto* ctx) {
    if (!ctx->isColour) return;
    // Gains are stored with an offset of 128 and reported around zero: a stored 128 reads as 0 and
    // a stored 100 as -28. A context without colour leaves the array unwritten.
    for (int i = 0; i < 3; ++i) gain[i] = ctx->wbGain[i] - 128;
  };
  if (pl->ctx8) read(pl->ctx8);
  else read(pl->ctx16);
  return S_OK;
}

HRESULT BaseImpl::put_TempTint(int32_t temp, int32_t tint) {
  if (Monochrome()) return E_NOTIMPL;
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  return pl ? pl->PL_SetWhiteBalanceTempTint(temp, tint) : E_UNEXPECTED;
}

HRESULT BaseImpl::get_TempTint(int32_t* temp, int32_t* tint) {
  if (Monochrome()) return E_NOTIMPL;
  // Either output may be left out, but asking for neither is an error.
  if (!temp && !tint) return E_POINTER;
  const auto lock = LockSettings();
  const PLHlperBase* pl = Pipeline();
  // This test is passed over without a pipeline object, so that case ends in E_UNEXPECTED below
  // and not in E_NOTIMPL.
  if (pl && !pl->wbTempTintMode) return E_NOTIMPL;
  const PLSettingsHead* head = pl ? pl->Head() : nullptr;
  if (!head) return E_UNEXPECTED;
  if (temp) *temp = head->WhiteBalanceTemp;
  if (tint) *tint = head->WhiteBalanceTint;
  return S_OK;
}

HRESULT BaseImpl::put_BlackBalance(const uint16_t level[3]) {
  if (!level) return E_POINTER;
  // A monochrome camera has a single black level, so the three entries must agree.
  if (Monochrome() && (level[0] != level[1] || level[1] != level[2])) return E_INVALIDARG;
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  std::uint32_t limit = 256;
  // The wider limits need both a high-bit model and a deep format currently in use; the same
  // camera in an 8-bit format stays at 256. The capabilities are tried from RAW10 upwards and the
  // first match decides, with 65536 when none fits.
  if (pl->IsHighBitModel() && IsDeepFormat(pl->CurrentPixelFormat()))
    limit = pl->Cap(QUILMAR_FLAG_RAW10)                                       ? 1024
            : (pl->Cap(QUILMAR_FLAG_RAW12) || pl->Cap(QUILMAR_FLAG_MOSAIC12)) ? 4096
            : pl->Cap(QUILMAR_FLAG_RAW14)                                     ? 16384
                                                                              : 65536;
  std::uint16_t l[3];
  for (int i = 0; i < 3; ++i) {
    // On a 10-bit model 1024 is accepted and stored as 1023, while 1025 is refused. The checked
    // levels go into a local array, so a bad third entry cannot leave the first two applied. At
    // the 65536 limit a 16-bit level cannot exceed the bound.
    if (level[i] > limit) return E_INVALIDARG;
    // The limit itself is taken as the largest sample: the pipeline keeps samples of its depth only.
    l[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(level[i], limit - 1));
  }
  return pl->PL_SetBlackBalance(l);
}

HRESULT BaseImpl::get_BlackBalance(uint16_t level[3]) {
  if (!level) return E_POINTER;
  const auto lock = LockSettings();
  const PLHlperBase* pl = Pipeline();
  const PLSettingsHead* head = pl ? pl->Head() : nullptr;
  if (!head) return E_UNEXPECTED;
  for (int i = 0; i < 3; ++i) level[i] = static_cast<std::uint16_t>(head->blackBalance[i]);
  return S_OK;
}

HRESULT BaseImpl::put_InitWBGain(const uint16_t gain[3]) {
  if (Monochrome()) return E_NOTIMPL;
  if (!gain) return E_POINTER;
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  // The gains are kept in the pipeline object first, and ApplyInitWBGain then works without
  // further arguments.
  for (int i = 0; i < 3; ++i) pl->initWbGain[i] = gain[i];
  pl->ApplyInitWBGain();
  return S_OK;
}

// ---- hue, saturation, brightness, contrast, gamma ----

namespace {
// The order is significant: put_hsb uses these values as indexes into an array laid out as hue,
// saturation, brightness.
enum class Hsb { Hue, Saturation, Brightness };

HRESULT put_hsb(PLHlperBase* pl, Hsb which, int32_t v) {
  if (!pl || (!pl->ctx8 && !pl->ctx16)) return E_FAIL;
  const PLSettingsHead* h = pl->Head();
  // PL_SetHSB takes the three values together, so the two that do not change are read back from
  // the head. The caller's lock keeps another setter from slipping in between the read and the
  // write.
  int32_t hsb[3] = {h->hue, h->saturation, h->brightness};
  hsb[static_cast<int>(which)] = v;
  const int r = pl->ctx8 ? PL_SetHSB(pl->ctx8, hsb) : PL_SetHSB(pl->ctx16, hsb);
  return r ? S_OK : E_FAIL;
}
}  // namespace

HRESULT BaseImpl::put_Hue(int32_t hue) {
  if (Monochrome()) return E_NOTIMPL;
  if (hue < -180 || hue > 180) return E_INVALIDARG;
  const auto lock = LockSettings();
  return put_hsb(Pipeline(), Hsb::Hue, hue);
}
HRESULT BaseImpl::put_Saturation(int32_t saturation) {
  if (Monochrome()) return E_NOTIMPL;
  if (saturation < 0 || saturation > 255) return E_INVALIDARG;
  const auto lock = LockSettings();
  return put_hsb(Pipeline(), Hsb::Saturation, saturation);
}
HRESULT BaseImpl::put_Brightness(int32_t brightness) {
  if (Monochrome()) return E_NOTIMPL;
  if (brightness < -64 || brightness > 64) return E_INVALIDARG;
  const auto lock = LockSettings();
  return put_hsb(Pipeline(), Hsb::Brightness, brightness);
}
HRESULT BaseImpl::get_Hue(int32_t* hue) {
  if (Monochrome()) return E_NOTIMPL;
  const auto lock = LockSettings();
  // Without a context these getters still write the neutral value alongside E_FAIL: 0 for hue and
  // brightness, 128 for saturation, and further down 0 for contrast and 100 for gamma.
  return get_head_value(Pipeline(), hue, &PLSettingsHead::hue, 0, E_FAIL);
}
HRESULT BaseImpl::get_Saturation(int32_t* saturation) {
  if (Monochrome()) return E_NOTIMPL;
  const auto lock = LockSettings();
  return get_head_value(Pipeline(), saturation, &PLSettingsHead::saturation, 128, E_FAIL);
}
HRESULT BaseImpl::get_Brightness(int32_t* brightness) {
  if (Monochrome()) return E_NOTIMPL;
  const auto lock = LockSettings();
  return get_head_value(Pipeline(), brightness, &PLSettingsHead::brightness, 0, E_FAIL);
}

HRESULT BaseImpl::put_Contrast(int32_t contrast) {
  if (contrast < -100 || contrast > 100) return E_INVALIDARG;
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  const PLSettingsHead* h = pl ? pl->Head() : nullptr;
  if (!h) return E_FAIL;
  ZTRACE_CALL("%s: %d, %d", "PL_SetContrastGamma", contrast, h->gamma);
  // Contrast and gamma are set as a pair, so the stored gamma is brought into its range before it
  // is passed on.
  const int32_t gamma = std::clamp(h->gamma, 20, 180);
  // The comparison uses the clamped gamma, so a stored value outside the range still leads to an
  // update: a gamma of 10 becomes 20, which differs from the head, even if the contrast is the
  // same.
  if (contrast == h->contrast && gamma == h->gamma) return S_OK;
  if (pl->ctx8) PL_SetContrastGamma(pl->ctx8, contrast, gamma);
  if (pl->ctx16) PL_SetContrastGamma(pl->ctx16, contrast, gamma);
  return S_OK;
}

HRESULT BaseImpl::put_Gamma(int32_t gamma) {
  if (gamma < 20 || gamma > 180) return E_INVALIDARG;
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  const PLSettingsHead* h = pl ? pl->Head() : nullptr;
  if (!h) return E_FAIL;
  ZTRACE_CALL("%s: %d, %d", "PL_SetContrastGamma", h->contrast, gamma);
  // The value is copied out of the head before the calls, since h may point into the very context
  // that the first call changes; both contexts therefore receive the same pair. Unlike
  // put_Contrast, an unchanged value is applied again.
  const int32_t contrast = std::clamp(h->contrast, -100, 100);
  if (pl->ctx8) PL_SetContrastGamma(pl->ctx8, contrast, gamma);
  if (pl->ctx16) PL_SetContrastGamma(pl->ctx16, contrast, gamma);
  return S_OK;
}

HRESULT BaseImpl::get_Contrast(int32_t* contrast) {
  const auto lock = LockSettings();
  return get_head_value(Pipeline(), contrast, &PLSettingsHead::contrast, 0, E_FAIL);
}
HRESULT BaseImpl::get_Gamma(int32_t* gamma) {
  const auto lock = LockSettings();
  return get_head_value(Pipeline(), gamma, &PLSettingsHead::gamma, 100, E_FAIL);
}

// ---- grey output, negative, flips ----

HRESULT BaseImpl::put_Chrome(int32_t chrome) {
  if (modelInfo_->flag & QUILMAR_FLAG_MONO) return E_NOTIMPL;
  {
    // The inner block ends the lock's life before OnChrome is called, so that notification runs
    // without this function holding the settings lock.
    const auto lock = LockSettings();
    PLHlperBase* pl = Pipeline();
    if (!pl || (!pl->ctx8 && !pl->ctx16)) return E_UNEXPECTED;
    ZTRACE_CALL("%s: %d", "PL_SetChrome", chrome);
    auto apply = [chrome](auto* ctx) {
      // Just colour contexts take the switch; for another one the head is left alone and the call
      // still succeeds.
      if (ctx && ctx->isColour) ctx->head.monochrome = chrome;
    };
    apply(pl->ctx8);
    apply(pl->ctx16);
  }
  OnChrome();
  return S_OK;
}

HRESULT BaseImpl::get_Chrome(int32_t* chrome) {
  if (!chrome) return E_POINTER;
  if (modelInfo_->flag & QUILMAR_FLAG_MONO) {
    *chrome = 1;
    // A monochrome model reports 1 with S_FALSE, a success code that lets a caller tell a fixed
    // property from a setting.
    return S_FALSE;
  }
  const auto lock = LockSettings();
  return get_head_value<int32_t>(Pipeline(), chrome, &PLSettingsHead::monochrome, std::nullopt);
}

namespace {
// One bit of a head field: set, cleared or read as 0 or 1.
HRESULT put_bit(PLHlperBase* pl, std::uint32_t PLSettingsHead::*field, std::uint32_t bit, bool on) {
  PLSettingsHead* h = pl ? pl->Head() : nullptr;
  if (!h) return E_UNEXPECTED;
  // The other bits of the field are preserved: clearing bit 4 in a field holding 5 leaves 1, and
  // setting it again gives 5.
  h->*field = on ? (h->*field | bit) : (h->*field & ~bit);
  return S_OK;
}
HRESULT get_bit(const PLHlperBase* pl, std::uint32_t PLSettingsHead::*field, std::uint32_t bit, int32_t* out) {
  if (!out) return E_POINTER;
  const PLSettingsHead* h = pl ? pl->Head() : nullptr;
  if (!h) return E_UNEXPECTED;
  *out = (h->*field & bit) ? 1 : 0;
  return S_OK;
}
// This pair repeats put_bit and get_bit for the mirror field, which is signed and so does not
// match their unsigned member pointer.
HRESULT put_mirror(PLHlperBase* pl, std::int32_t bit, bool on) {
  PLSettingsHead* h = pl ? pl->Head() : nullptr;
  if (!h) return E_UNEXPECTED;
  h->mirrorDirection = on ? (h->mirrorDirection | bit) : (h->mirrorDirection & ~bit);
  return S_OK;
}
HRESULT get_mirror(const PLHlperBase* pl, std::int32_t bit, int32_t* out) {
  if (!out) return E_POINTER;
  const PLSettingsHead* h = pl ? pl->Head() : nullptr;
  if (!h) return E_UNEXPECTED;
  *out = (h->mirrorDirection & bit) ? 1 : 0;
  return S_OK;
}
}  // namespace

HRESULT BaseImpl::put_Negative(int32_t on) {
  const auto lock = LockSettings();
  ZTRACE_CALL("%s: %d", "PL_SetNegative", on);
  return put_bit(Pipeline(), &PLSettingsHead::pipeFlags, kFlagNegative, on != 0);
}
HRESULT BaseImpl::get_Negative(int32_t* on) {
  const auto lock = LockSettings();
  return get_bit(Pipeline(), &PLSettingsHead::pipeFlags, kFlagNegative, on);
}
HRESULT BaseImpl::put_HFlip(int32_t flip) {
  const auto lock = LockSettings();
  // Bit 1 is the horizontal flip and bit 2 the vertical one, held in the same field; with both on
  // it holds 3 if no other bit is set.
  return put_mirror(Pipeline(), 1, flip != 0);
}
HRESULT BaseImpl::put_VFlip(int32_t flip) {
  const auto lock = LockSettings();
  return put_mirror(Pipeline(), 2, flip != 0);
}
HRESULT BaseImpl::get_HFlip(int32_t* flip) {
  const auto lock = LockSettings();
  return get_mirror(Pipeline(), 1, flip);
}
HRESULT BaseImpl::get_VFlip(int32_t* flip) {
  const auto lock = LockSettings();
  return get_mirror(Pipeline(), 2, flip);
}

// ---- tables, colour matrix, demosaic routines ----

HRESULT BaseImpl::put_Linear(const uint8_t* table8, const uint16_t* table16) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  if (!pl) return S_OK;
  // The tables are kept by address and not copied, so the caller must keep both arrays alive and
  // in place for as long as they are set.
  pl->linear8 = table8;
  pl->linear16 = table16;
  // A null table leaves the rawLut of an existing context as it is, although the pointer kept in
  // the pipeline object is cleared.
  if (pl->ctx8 && table8) pl->ctx8->rawLut = table8;
  if (pl->ctx16 && table16) pl->ctx16->rawLut = table16;
  return S_OK;
}

HRESULT BaseImpl::put_Curve(const uint8_t* table8, const uint16_t* table16) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  if (!pl) return S_OK;
  pl->curve8 = table8;
  pl->curve16 = table16;
  auto apply = [&](auto* ctx) {
    if (!ctx) return;
    // Here null is written through as well, so passing null removes the curve from an existing
    // context, in contrast to put_Linear.
    ctx->userCurve8 = table8;
    ctx->userCurveDeep = table16;
  };
  apply(pl->ctx8);
  apply(pl->ctx16);
  return S_OK;
}

HRESULT BaseImpl::put_ColorMatrix(const double matrix[9]) {
  if (!matrix) return E_POINTER;
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  // The matrix is copied, so the caller's nine values need not outlive the call. The copy must
  // come before ApplyColorMatrix, which takes no argument and works from the pipeline object.
  std::memcpy(pl->colorMatrix, matrix, sizeof pl->colorMatrix);
  pl->ApplyColorMatrix();
  return S_OK;
}

namespace {
void set_demosaic(PLHlperBase* pl, PQUILMAR_DEMOSAIC_CALLBACK cb, void* ctx) {
  if (!pl) return;
  // The pair is stored in the pipeline object and also set in both existing contexts, where the
  // 8-bit and deep paths each have fields of their own.
  pl->rawHook = cb;
  pl->rawHookCtx = ctx;
  auto apply = [&](auto* c) {
    if (!c) return;
    c->demosaicCallback = cb;
    c->demosaicContext = ctx;
  };
  apply(pl->ctx8);
  apply(pl->ctx16);
}
}  // namespace

void BaseImpl::put_Demosaic(PQUILMAR_DEMOSAIC_CALLBACK cb, void* ctx) {
  const auto lock = LockSettings();
  set_demosaic(Pipeline(), cb, ctx);
}
// The per-frame counts, not a demosaic of its own: kept in the pipeline object for the contexts made
// later and set in the one that exists. Taking the lock waits for a frame being counted.
void BaseImpl::put_DemosaicHook(PQUILMAR_FRAME_HISTOGRAM_CALLBACK cb, void* ctx) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  if (!pl) return;
  pl->frameHook = cb;
  // Removing the callback drops its context pointer too, so no address that the caller may since
  // have freed stays behind.
  pl->frameHookCtx = cb ? ctx : nullptr;
  auto apply = [&](auto* c) {
    if (!c) return;
    c->userHistogramCallback = pl->frameHook;
    c->userHistogramContext = pl->frameHookCtx;
  };
  apply(pl->ctx8);
  apply(pl->ctx16);
}

// ---- raw format and model parameters ----

HRESULT BaseImpl::get_BitDepth(int32_t* deep) {
  if (!deep) return E_POINTER;
  const auto lock = LockSettings();
  *deep = IsDeepFormat(CurrentPixelFormat()) ? 1 : 0;
  return S_OK;
}

HRESULT BaseImpl::get_RawFormat(uint32_t* fourcc, uint32_t* bitsPerPixel) {
  const auto lock = LockSettings();
  const std::uint8_t f = CurrentPixelFormat();
  const std::uint32_t code = RawFourcc(0, 0);
  // A code of 0 means that the current format has no raw code; neither output is written then.
  if (!code) return E_UNEXPECTED;
  if (fourcc) *fourcc = code;
  // The index is checked against the table size before the lookup, and a format outside it counts
  // as 8 bits.
  if (bitsPerPixel) *bitsPerPixel = f < kPixelFormatCount ? kFormatBits[f] : 8;
  return S_OK;
}

HRESULT BaseImpl::get_PipelineParam(int32_t* a, int32_t* b, int32_t* c) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  // The pipeline writes into local values, so a caller may pass null for any of the three outputs.
  // Without a pipeline object they read as 0 and the call still succeeds.
  int32_t v[3] = {};
  if (pl) pl->PLHlperGetPipelineParam(&v[0], &v[1], &v[2]);
  if (a) *a = v[0];
  if (b) *b = v[1];
  if (c) *c = v[2];
  return S_OK;
}

HRESULT BaseImpl::get_AfParam(QuilmarAfParam* param) {
  if (!(modelInfo_->flag & QUILMAR_FLAG_FOCUSMOTOR)) return E_NOTIMPL;
  if (!param) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  // The record is copied byte for byte into the public structure, so the build has to stop if that
  // structure is no longer seven 32-bit values in size. The check does not cover the order of its
  // fields, which must match the record's.
  static_assert(sizeof(QuilmarAfParam) == 7 * sizeof(int32_t));
  int32_t record[7] = {};
  pl->PLHlperGetAfParam(record);
  std::memcpy(param, record, sizeof record);
  return S_OK;
}

}  // namespace zorvik

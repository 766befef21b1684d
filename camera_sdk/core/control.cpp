// Exposure, gain, auto exposure, balances, cooling, field corrections and the option table: the camera
// object's checks, then one call of the model's pipeline object.
#include <cstring>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/pipeline/pl_autoexposure.h"
#include "camera_sdk/pipeline/plhlper.h"

namespace zorvik {

namespace {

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
  if (!out) return E_POINTER;
  const PLSettingsHead* head = pl ? pl->Head() : nullptr;
  if (!head) {
    *out = pl ? static_cast<T>(fallback(*pl)) : T{};
    return E_UNEXPECTED;
  }
  *out = static_cast<T>(head->*field);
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
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  return pl ? pl->PL_SetExpoTime(us) : E_FAIL;
}

HRESULT BaseImpl::get_ExpoTime(uint32_t* us) {
  const auto lock = LockSettings();
  return read_head(Pipeline(), us, &PLSettingsHead::expoTime, [](const PLHlperBase& pl) { return pl.timeRange[2]; });
}

HRESULT BaseImpl::get_RealExpoTime(uint32_t* us) {
  const auto lock = LockSettings();
  if (!us) return E_POINTER;
  PLHlperBase* pl = Pipeline();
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
  if (SUCCEEDED(hr) && realTimeOption_ == 0) DdrRealtime();
  return hr;
}

HRESULT BaseImpl::get_AutoExpoEnable(int32_t* enable) {
  const auto lock = LockSettings();
  if (!enable) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  const PLSettingsHead* head = pl ? pl->Head() : nullptr;
  if (!head) return E_UNEXPECTED;
  *enable = head->AutoExposureEnable;
  return S_OK;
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
  if (!head) return E_FAIL;
  *target = head->AutoExposureTarget;
  return S_OK;
}

HRESULT BaseImpl::put_MaxAutoExpoTimeAGain(uint32_t maxTime, uint16_t maxGain) {
  const auto lock = LockSettings();
  if (PLHlperBase* pl = Pipeline()) pl->SetMaxAutoExpoTimeAGain(maxTime, maxGain);
  return S_OK;
}

HRESULT BaseImpl::get_MaxAutoExpoTimeAGain(uint32_t* maxTime, uint16_t* maxGain) {
  const auto lock = LockSettings();
  const PLHlperBase* pl = Pipeline();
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
  const bool capable = pl->ctx8 ? pl->ctx8->antiFlickerCapable : pl->ctx16->antiFlickerCapable;
  *hz = capable ? pl->Head()->lightFrequency : 2;
  return S_OK;
}

HRESULT BaseImpl::put_AuxRectShow(int32_t show) {
  const auto lock = LockSettings();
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
  if (!pl || !running) return E_UNEXPECTED;
  if (colourOnly && mono) return E_NOTIMPL;
  keptCb = cb;
  keptCtx = ctx;
  return arm(*pl);
}
}  // namespace

HRESULT BaseImpl::put_TempTintInit(PQUILMAR_TEMPTINT_CALLBACK cb, void* ctx) {
  const auto lock = LockSettings();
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
  if (!pl || !started_) return E_UNEXPECTED;
  pl->LevelRangeAuto();
  return S_OK;
}

HRESULT BaseImpl::put_LevelRangeV2(uint16_t mode, const QuilmarRect* rect, const uint16_t low[4],
                                   const uint16_t high[4]) {
  const auto lock = LockSettings();
  if (!low || !high) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  RECT r{};
  if (rect) {
    const std::int64_t align = device_->LevelRangeAlign();
    const std::int64_t width = static_cast<std::int64_t>(rect->right) - rect->left;
    if (align && (rect->left % align != 0 || width % align != 0)) return E_INVALIDARG;
    r = RECT{rect->left, rect->top, rect->right, rect->bottom};
  }
  return pl->SetLevelRangeV2(mode, rect ? &r : nullptr, low, high);
}

HRESULT BaseImpl::get_LevelRangeV2(uint16_t* mode, QuilmarRect* rect, uint16_t low[4], uint16_t high[4]) {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  if (pl->Cap(PLHlperBase::kCapLevels)) {
    if (mode) *mode = pl->levelMode;
    if (rect) *rect = QuilmarRect{pl->levelRect[0], pl->levelRect[1], pl->levelRect[2], pl->levelRect[3]};
  }
  const PLSettingsHead* head = pl->Head();
  for (int i = 0; i < 4; ++i) {
    if (low) low[i] = head ? head->levelLow[i] : 0;
    if (high) high[i] = head ? head->levelHigh[i] : 0;
  }
  return S_OK;
}

// ---- real-time delivery and the exposure times of the two modes ----

HRESULT BaseImpl::put_RealTime(int32_t mode) {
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
  if (!(modelInfo_->flag & 0x180000)) return E_NOTIMPL;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  const bool trigger = kind != 0;
  (trigger ? pl->triggerModeTime : pl->videoModeTime) = us;
  if (pl->PLHlperIsTrigger() == trigger) pl->PL_SetExpoTime(us);
  pl->SaveModeTimes(trigger, us);  // nothing is stored without a camera key
  return S_OK;
}

HRESULT BaseImpl::get_ModeTime(uint32_t kind, uint32_t* us) {
  const auto lock = LockSettings();
  if (!us) return E_POINTER;
  if (!(modelInfo_->flag & 0x180000)) return E_NOTIMPL;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  *us = kind ? pl->triggerModeTime : pl->videoModeTime;
  return S_OK;
}

// ---- field corrections ----

HRESULT BaseImpl::FfcOnePush() {
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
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

HRESULT field_file(PLHlperBase* pl, FieldFile op, const char16_t* path) {
  if (!path || !*path) return E_INVALIDARG;
  if (!pl) return E_UNEXPECTED;
  int32_t w = 0, h = 0;
  pl->PLHlperGetFinalSize(&w, &h);
  switch (op) {
    case FieldFile::DfcExport: return pl->DfcExport(path, w, h);
    case FieldFile::DfcImport: return pl->DfcImport(path, w, h);
    case FieldFile::FfcExport: return pl->FfcExport(path, w, h);
    case FieldFile::FfcImport: return pl->FfcImport(path, w, h);
  }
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
  if (!pl || !pl->uniqueIdValid) return E_UNEXPECTED;
  std::memcpy(serial, pl->uniqueId, 31);
  serial[31] = '\0';
  return S_OK;
}

}  // namespace zorvik

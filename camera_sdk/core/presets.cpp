// Histogram requests and the preset store of the camera object.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/pipeline/plhlper.h"
#include "camera_sdk/pipeline/preset.h"

namespace zorvik {

// ---- histograms ----

HRESULT BaseImpl::GetHistogram(PQUILMAR_HISTOGRAM_CALLBACK cb, void* ctx) {
  return put_PipelineTriple(cb, ctx, histogramKind3_ ? 3 : 1);
}

// Stores the callback, its context and the kind, then calls SetHistogramCallback, all under one
// lock so that the three fields change together. Without a pipeline or a started stream nothing is
// stored.
HRESULT BaseImpl::put_PipelineTriple(PQUILMAR_HISTOGRAM_CALLBACK cb, void* ctx, int32_t kind) {
  PLHlperBase* pl = Pipeline();
  if (!pl || !started_) return E_UNEXPECTED;
  const auto lock = LockSettings();  // the frame road reads the callback
  pl->histoCallback = cb;
  pl->histoCtx = ctx;
  pl->histoArm = kind;
  pl->SetHistogramCallback();
  return S_OK;
}

// ---- presets ----

HRESULT BaseImpl::get_PresetCount() {
  PLHlperBase* pl = Pipeline();
  return pl ? static_cast<HRESULT>(pl->RecordCount()) : 0;
}

// The caller's buffer must have room for 32 units: at most 31 are copied and the terminator
// follows. Without a pipeline or a preset name the result is an empty string and still S_OK.
HRESULT BaseImpl::get_PresetListName(char16_t* name) {
  if (!name) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  const char16_t* src = pl ? pl->PresetName() : nullptr;
  std::size_t n = 0;
  if (src)
    for (; n < 31 && src[n]; ++n) name[n] = src[n];
  name[n] = u'\0';
  return S_OK;
}

HRESULT BaseImpl::get_Preset(uint32_t index, void* record) {
  if (!record) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  if (!pl || index >= pl->RecordCount()) return E_INVALIDARG;
  const PresetRecord r = pl->GetRecord(index);
  std::memcpy(record, &r, sizeof r);
  return S_OK;
}

// Captures the current settings as a new record, names it, appends it and saves the list. Each
// refusal has its own code: -1 without a pipeline or Head(), -2 for a null or empty name, -3 for a
// name already in the list.
HRESULT BaseImpl::SavePreset(const char16_t* name) {
  PLHlperBase* pl = Pipeline();
  if (!pl || !pl->Head()) return -1;
  if (!name || !*name) return -2;
  PresetRecord r = GetPresetRecord(*pl);
  // Names hold 31 units and the terminator; a longer one is cut.
  std::size_t n = 0;
  for (; n < 31 && name[n]; ++n) r.name[n] = name[n];
  // Zeroing from unit n onward supplies the terminator and drops whatever the field held before; a
  // 5-unit name keeps units 0 to 4 and clears the rest.
  std::memset(r.name + n, 0, sizeof r.name - n * sizeof(char16_t));
  // The cut name is compared, so two long names that share their first 31 units count as
  // duplicates.
  for (const PresetRecord& other : pl->Records())
    if (std::u16string_view(other.name) == std::u16string_view(r.name)) return -3;
  pl->AppendRecord(r);
  return pl->Save();
}

HRESULT BaseImpl::UpdatePreset(uint32_t index) {
  PLHlperBase* pl = Pipeline();
  if (!pl || index >= pl->RecordCount()) return -1;
  PresetRecord r = GetPresetRecord(*pl);
  const PresetRecord old = pl->GetRecord(index);
  // The settings are replaced but the old name stays, so no duplicate check is needed here.
  std::memcpy(r.name, old.name, sizeof r.name);
  pl->ReplaceRecord(index, r);
  return pl->Save();
}

HRESULT BaseImpl::put_Presets(const void* records, uint32_t count) {
  PLHlperBase* pl = Pipeline();
  if (!pl) return -1;
  // A null pointer is accepted with count 0, which empties the stored list.
  if (count && !records) return E_POINTER;
  std::vector<PresetRecord> list(count);
  if (count) std::memcpy(list.data(), records, count * sizeof(PresetRecord));
  pl->ReplaceAllRecords(std::move(list));
  return pl->Save();
}

HRESULT BaseImpl::ApplyPreset(int32_t index) {
  PLHlperBase* pl = Pipeline();
  if (!pl) return -1;
  // A restart joins the camera's threads, so it cannot run on one of them.
  if (started_ && OnOwnThread()) return RPC_E_WRONG_THREAD;
  // These values must be read before the preset is applied; the comparisons below decide from them
  // how much of the stream to restart.
  const std::uint8_t binning = device_->binning_;
  const bool rotated = pl->IsRotated90();
  const std::uint16_t speed = pl->speed;
  const std::uint8_t format = pl->CurrentPixelFormat();
  const HRESULT hr = zorvik::ApplyPreset(*pl, index);
  if (hr < 0) return hr;
  const bool speedRestart = pl->speed != speed && device_->SetSpeedHook(pl->speed, true);

  // Runs with the stream stopped (started_ clear), so that the resolution may change.
  auto factoryReset = [&] {
    realTimeOption_ = 0;
    put_eSize(0);
    if (modelInfo_->still) put_StillIndex(0);
    device_->ResetRoiState();
    device_->binning_ = 1;
    pl->PL_SetFfcStatus(static_cast<std::uint32_t>(-1));
    pl->PL_SetDfcStatus(static_cast<std::uint32_t>(-1));
    if (modelInfo_->flag & (QUILMAR_FLAG_TRIGGER_SOFTWARE | QUILMAR_FLAG_TRIGGER_EXTERNAL)) {
      device_->triggerMode_ = 0;
      // The exposure time comes from the trigger or the video slot, so triggerMode_ has to be
      // reset first.
      if (pl->regKey) pl->PL_SetExpoTime(pl->PLHlperIsTrigger() ? pl->triggerModeTime : pl->videoModeTime);
    }
    SendEvent(QUILMAR_EVENT_FACTORY);
  };
  if (!started_) {
    if (index == -1) factoryReset();
    return S_OK;
  }
  HRESULT restarted = S_OK;
  if (index == -1) {
    // A speed restart or a resolution other than index 0 takes the full Stop; otherwise the
    // lighter stop_step is enough.
    if (speedRestart || previewIndex_ != 0) {
      Stop();
      factoryReset();
      // Stop freed the pull-mode frame records; they come back at the new resolution.
      if (!PushMode() && eventHook_) AllocatePullRecords();
      started_ = 1;
      restarted = start_step(true, false);
    } else {
      stop_step();
      // factoryReset needs started_ clear, so this branch clears it by hand and sets it again
      // before start_step.
      started_ = 0;
      factoryReset();
      device_->roi_.pending = true;
      pl->SetPixelFormat(pl->CurrentPixelFormat(), true, true);
      started_ = 1;
      restarted = start_step(false, true);
      if (modelInfo_->flag & (QUILMAR_FLAG_TRIGGER_SOFTWARE | QUILMAR_FLAG_TRIGGER_EXTERNAL)) device_->OnTriggerMode();
      DdrRealtime();
    }
    return FAILED(restarted) ? restarted : S_OK;
  }
  if (speedRestart) return SetSpeed(pl->speed, true);
  // A preset that changes none of these three, for example only the exposure, needs no restart.
  if (device_->binning_ == binning && pl->CurrentPixelFormat() == format && pl->IsRotated90() == rotated) return S_OK;
  stop_step();
  pl->SetPixelFormat(pl->CurrentPixelFormat(), true, true);
  started_ = 1;
  restarted = start_step(false, false);
  return FAILED(restarted) ? restarted : S_OK;
}

}  // namespace zorvik

// put_Option / get_Option: one switchboard over the camera object's, the device's and the pipeline's
// settings that have no operation of their own.
#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/trace.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "camera_sdk/pipeline/plhlper.h"

namespace zorvik {

namespace {

// Tests whether at least one bit of the mask is set, not whether the whole mask is. A model with
// just QUILMAR_FLAG_MONO therefore passes cap(m, kRealTimeCaps). A rule that needs two flags
// together takes two calls, as in get_Tec.
bool cap(const QuilmarModelInfoV2* m, std::uint64_t flag) { return (m->flag & flag) != 0; }

// Black level of the current output depth in the deepest raw units of the model.
std::uint32_t scale_black_level(const PLHlperBase& pl, std::uint32_t v) {
  // Works out a factor from the model's flags. A model without deep formats, or a current format
  // of 1 to 4 or 10, takes the value as it stands. Otherwise the first matching flag decides: 10
  // becomes 40 on a RAW10 model, 160 on a RAW12 or MOSAIC12 one, 640 on a RAW14 one and 2560 on
  // the rest. The order matters for a model that carries several of these flags.
  if (!pl.IsHighBitModel()) return v;
  const std::uint8_t f = pl.CurrentPixelFormat();
  if ((f >= 1 && f <= 4) || f == 10) return v;
  if (pl.Cap(QUILMAR_FLAG_RAW10)) return v * 4;
  if (pl.Cap(QUILMAR_FLAG_RAW12) || pl.Cap(QUILMAR_FLAG_MOSAIC12)) return v * 16;
  if (pl.Cap(QUILMAR_FLAG_RAW14)) return v * 64;
  return v * 256;
}

// Pixel format of QUILMAR_OPTION_BITDEPTH: the model's first deep raw format, or its 8-bit raw format; -1 without.
int bit_depth_target(const QuilmarModelInfoV2* m, bool deep) {
  // The table is searched from the top and the first flag the model has wins, so the order of the
  // rows is the rule. A model with both RAW10 and RAW14 gets RAW10. Moving a row changes which
  // format a nonzero bit depth selects.
  if (deep) {
    static constexpr struct {
      std::uint64_t flag;
      int format;
    } kDeep[] = {{QUILMAR_FLAG_RAW10, RAW10},
                 {QUILMAR_FLAG_RAW12, RAW12},
                 {QUILMAR_FLAG_RAW14, RAW14},
                 {QUILMAR_FLAG_RAW16, RAW16},
                 {QUILMAR_FLAG_MOSAIC12, MOSAIC12}};
    for (const auto& d : kDeep)
      if (cap(m, d.flag)) return d.format;
    return -1;
  }
  // Plain 8-bit raw is preferred, and the mosaic format is taken when RAW8 is absent.
  if (cap(m, QUILMAR_FLAG_RAW8)) return RAW8;
  if (cap(m, QUILMAR_FLAG_MOSAIC8)) return MOSAIC8;
  return -1;
}

// The flags of which one offers QUILMAR_OPTION_REALTIME (bits 2, 3 and 4: the one frame-memory model
// reads out a hardware region, so it carries bit 3).
constexpr std::uint64_t kRealTimeCaps = QUILMAR_FLAG_CCD_INTERLACED | QUILMAR_FLAG_ROI_HARDWARE | QUILMAR_FLAG_MONO;

// Holds the same five flags as the table in bit_depth_target. Keep the two in step: a model that
// passes this mask then has a deep target, though its 8-bit target can still be -1.
constexpr std::uint64_t kDeepFormatCaps = QUILMAR_FLAG_RAW10 | QUILMAR_FLAG_RAW12 | QUILMAR_FLAG_RAW14 |
                                          QUILMAR_FLAG_RAW16 | QUILMAR_FLAG_MOSAIC12;

// The sensor's low-noise switch as the context keeps it; on without a context.
bool LowNoise(const PLHlperBase& pl) {
  // A missing head counts as low noise on, so the setter and the getter of
  // QUILMAR_OPTION_LOW_NOISE give the same answer for a pipeline that has no context yet.
  const PLSettingsHead* h = pl.Head();
  return !h || (h->pipeFlags & kFlagLowNoise) != 0;
}

}  // namespace

// Runs a change that must not happen under a live stream: stop, change, start again. With no
// stream running, the change is simply applied. It is called before this method returns, so
// callers can capture their locals by reference.
HRESULT BaseImpl::RestartAround(const std::function<void()>& change) {
  // Tested before the lock and the stop, so a refused call leaves the stream and the settings as
  // they were.
  if (OnOwnThread()) return RPC_E_WRONG_THREAD;  // the restart joins the camera's threads
  const auto calls = LockCalls();
  // The earlier state is kept in a local, because it must outlive stop_step to decide on the
  // restart.
  const bool was = started_ != 0;
  if (was) stop_step();
  change();
  if (!was) return S_OK;
  // Set before start_step and left set if that fails. The change itself is not undone on failure,
  // and a success code other than S_OK is reported as S_OK.
  started_ = 1;
  // A stream that does not come back is reported; Stop cleans up as usual.
  const HRESULT hr = start_step(false, false);
  return FAILED(hr) ? hr : S_OK;
}

// ---- process flag ----

HRESULT BaseImpl::put_ProcessFlag(uint8_t flag) {
  // Merges the caller's bits into the switches of the context in use, then rebuilds the two tables
  // that are updated from that context.
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  // An 8-bit context is enough by itself, while a 16-bit one counts just on a model with deep
  // formats. Without a usable context there is nowhere to store the switches.
  if (!pl || (!pl->ctx8 && !pl->ctx16) || (!pl->ctx8 && !pl->IsHighBitModel())) return E_UNEXPECTED;
  // A generic lambda, because the two contexts are different types that share the head fields used
  // here.
  auto apply = [flag](auto* ctx) {
    // Bits 0 to 5 come from the caller. Bit 6 is kept from the old value and cannot be changed
    // here. Bit 7 is taken from the caller if bit 6 is set and is cleared otherwise. With 0x40
    // stored, a flag of 0x85 gives 0xC5. With 0x00 stored, a flag of 0xC5 gives 0x05.
    const std::uint8_t old = ctx->head.pipeSwitches;
    std::uint8_t v = static_cast<std::uint8_t>((old & 0x40) | (flag & 0x3F));
    if (old & 0x40) v = static_cast<std::uint8_t>(v | (flag & 0x80));
    ctx->head.pipeSwitches = v;
    // Both updates receive nothing but the context, so the new switches have to be stored in it
    // first.
    PL_UpdateToneCurve(ctx);
    PL_UpdateWBGainLut(ctx);
  };
  // The 8-bit context comes first when both exist. get_ProcessFlag looks in the same order, so it
  // reads back what was written here.
  if (pl->ctx8) apply(pl->ctx8);
  else apply(pl->ctx16);
  return S_OK;
}

// Without a context this reports 0 and S_OK, where the setter returns E_UNEXPECTED.
HRESULT BaseImpl::get_ProcessFlag(int32_t* flag) {
  if (!flag) return E_POINTER;
  const auto lock = LockSettings();
  const PLHlperBase* pl = Pipeline();
  *flag = pl && pl->ctx8 ? pl->ctx8->head.pipeSwitches : pl && pl->ctx16 ? pl->ctx16->head.pipeSwitches : 0;
  return S_OK;
}

// ---- cooling ----

// The cooling setters store the value and then bring the device up: a camera opened but not yet
// streaming has its fan, cooler and target sent by the start-up's cooling step, so cooling can begin
// before the first frame. The result is that of the start-up (S_FALSE once it has run).
HRESULT BaseImpl::FinishCooling(HRESULT set) {
  // A failed setter ends here without starting the device. Otherwise the setter's own success code
  // is dropped in favour of the start-up's. The caller can thus see S_FALSE for a new value that
  // was accepted, as well as for a value that was already set.
  if (FAILED(set)) return set;
  return CheckInitUSB();
}

// The speed is not range-checked here but handed to SetFan, whose failure comes back through
// FinishCooling.
HRESULT BaseImpl::put_Fan(uint16_t speed) {
  const auto lock = LockSettings();
  if (!cap(modelInfo_, QUILMAR_FLAG_FAN)) return E_NOTIMPL;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  // An unchanged speed returns before FinishCooling, so repeating a value does not start the
  // device.
  if (speed == pl->fanSpeed) return S_FALSE;
  return FinishCooling(pl->SetFan(speed));
}

HRESULT BaseImpl::get_Fan(uint16_t* speed) {
  const auto lock = LockSettings();
  // The model is checked before the pointer, so a camera without a fan answers E_NOTIMPL even for
  // a null output.
  if (!(modelInfo_->flag & QUILMAR_FLAG_FAN)) return E_NOTIMPL;
  if (!speed) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  *speed = pl->fanSpeed;
  return S_OK;
}

HRESULT BaseImpl::put_Tec(int32_t on) {
  const auto lock = LockSettings();
  if (!cap(modelInfo_, QUILMAR_FLAG_TEC_ONOFF)) return E_NOTIMPL;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  // Reduced to 0 or 1 so that it can be compared with the stored state; a request of 5 is the same
  // as 1.
  const std::uint32_t v = on != 0;
  // A model that has the on/off flag but not QUILMAR_FLAG_TEC counts as off. Switching it off is
  // then S_FALSE, and switching it on goes to SetTec for an answer.
  const std::uint32_t now = cap(modelInfo_, QUILMAR_FLAG_TEC) ? pl->tecOn : 0;
  if (v == now) return S_FALSE;
  return FinishCooling(pl->SetTec(v));
}

HRESULT BaseImpl::get_Tec(int32_t* on) {
  const auto lock = LockSettings();
  // Two calls on purpose: one call with both flags combined would accept a model that has just one
  // of them. This is stricter than put_Tec, which asks for the on/off flag alone.
  if (!cap(modelInfo_, QUILMAR_FLAG_TEC) || !cap(modelInfo_, QUILMAR_FLAG_TEC_ONOFF)) return E_NOTIMPL;
  if (!on) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  *on = pl->tecOn != 0;
  return S_OK;
}

HRESULT BaseImpl::put_TecTarget(int32_t target) {
  const auto lock = LockSettings();
  if (!(modelInfo_->flag & QUILMAR_FLAG_TEC_ONOFF)) return E_NOTIMPL;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  // Comes before the full capability and range checks, so repeating the stored target gives
  // S_FALSE even on a model that the next line would refuse.
  if (target == pl->tecTarget) return S_FALSE;
  if (!pl->Cap(QUILMAR_FLAG_TEC) || !pl->Cap(QUILMAR_FLAG_TEC_ONOFF)) return E_NOTIMPL;
  // Both ends are accepted: -300 and 300 pass, 301 does not.
  if (target < -300 || target > 300) return E_INVALIDARG;
  pl->tecTarget = target;
  return FinishCooling(pl->PLHlperSetTecTarget(target));
}

// Reports the stored target, not a measurement; the measured side is read through
// QUILMAR_OPTION_TEC_READING.
HRESULT BaseImpl::get_TecTarget(int32_t* target) {
  const auto lock = LockSettings();
  if (!(modelInfo_->flag & QUILMAR_FLAG_TEC_ONOFF)) return E_NOTIMPL;
  if (!target) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  if (!pl) return E_UNEXPECTED;
  *target = pl->tecTarget;
  return S_OK;
}

// ---- the option table ----

HRESULT BaseImpl::put_Option(uint32_t option, int32_t value) {
  // Held for the whole switch. Several cases call setters such as put_Fan that take the same lock
  // again, so it has to allow re-entry by the thread that holds it.
  const auto lock = LockSettings();
  PLHlperBase* pl = Pipeline();
  // Null without a pipeline and also for a pipeline without a context. The cases below test pl or
  // head depending on which of the two they need.
  PLSettingsHead* head = pl ? pl->Head() : nullptr;
  // The unsigned view lets one comparison reject negative values too: -1 becomes 0xFFFFFFFF and
  // fails a test such as u > 2.
  auto u = static_cast<std::uint32_t>(value);
  // The sequencer families: step i of 1..254 in the low 24 bits.
  const std::uint32_t family = option & 0xFF000000u;
  // Handled ahead of the switch because the step number is part of the option code, so these codes
  // cannot be matched by a single case label. Option family + 5 addresses step 5.
  if (family == QUILMAR_OPTION_SEQUENCER_EXPOTIME || family == QUILMAR_OPTION_SEQUENCER_EXPOGAIN) {
    const std::uint32_t step = option & 0xFFFFFF;
    const bool time = family == QUILMAR_OPTION_SEQUENCER_EXPOTIME;
    ZTRACE_CALL("%s: %u, %u", time ? "SEQUENCER_EXPOTIME" : "SEQUENCER_EXPOGAIN", step, u);
    // A missing pipeline is reported as E_INVALIDARG here, since there are no ranges to check the
    // value against.
    if (step < 1 || step > 254 || !pl) return E_INVALIDARG;
    // Time and gain each have their own limits, both ends included. The check comes before the
    // start-up, so a bad value does not start the device.
    if (time ? (u < pl->timeRange[0] || u > pl->timeRange[1]) : (u < pl->gainRange[0] || u > pl->gainRange[1]))
      return E_INVALIDARG;
    // The device is brought up before it is asked about its sequencer. The other cases that call
    // HasSequencer keep this order.
    const HRESULT hr = CheckInitUSB();
    if (FAILED(hr)) return hr;
    if (!device_->HasSequencer()) return E_NOTIMPL;
    return time ? device_->SetSequencerExpoTime(step, u)
                : device_->SetSequencerExpoGain(step, static_cast<std::uint16_t>(u));
  }
  switch (option) {
    case QUILMAR_OPTION_NOFRAME_TIMEOUT:
      // The wanted value is the one get_Option reads back. The apply field is cleared on each
      // request, also when the value has not changed.
      noFrameTimeoutWanted_ = value != 0;
      noFrameTimeoutApply_ = 0;
      return S_OK;
    case QUILMAR_OPTION_THREAD_PRIORITY:
      if (u > 2) return E_INVALIDARG;
      if (threadPriority_ == value) return S_FALSE;
      threadPriority_ = value;
      // Running threads change at once.
      ApplyThreadPriority(grabberTid_, value);
      ApplyThreadPriority(fillTid_, value);
      return S_OK;
    case QUILMAR_OPTION_PROCESSMODE: return put_ProcessMode(u);
    case QUILMAR_OPTION_RAW:
      // The test for an unchanged value comes before the test for a running stream, so repeating
      // the current setting during streaming is S_FALSE and not an error. The other options that
      // are refused while streaming keep the same order.
      if (rawOutput_ == (value != 0)) return S_FALSE;
      if (started_) return E_UNEXPECTED;
      rawOutput_ = value != 0;
      return S_OK;
    case QUILMAR_OPTION_HISTOGRAM: histogramKind3_ = value != 0; return S_OK;
    case QUILMAR_OPTION_RGB:
      ZTRACE_CALL("%s: %d", "OPTION_RGB", value);
      if (value < 0 || value > 4) return E_INVALIDARG;
      if (!pl) return E_UNEXPECTED;
      // Values 1 and 4 need a model with deep formats, and 3 and 4 need a monochrome one. Value 4
      // must meet both conditions, so an 8-bit monochrome camera accepts 3 but refuses 4.
      if ((value == 1 || value == 4) && !pl->IsHighBitModel()) return E_NOTIMPL;
      if ((value == 3 || value == 4) && !Monochrome()) return E_NOTIMPL;
      if (pl->outputFormat == u) return S_FALSE;
      if (started_) return E_UNEXPECTED;
      pl->outputFormat = u;
      return S_OK;
    case QUILMAR_OPTION_BANDS:
      if (!pl) return E_UNEXPECTED;
      if ((pl->bandsAllowed != 0) == value) return S_FALSE;
      if (started_) return E_UNEXPECTED;
      pl->bandsAllowed = value != 0;
      return S_OK;
    case QUILMAR_OPTION_FAN: return put_Fan(static_cast<std::uint16_t>(value));
    case QUILMAR_OPTION_TEC: return put_Tec(value != 0);
    case QUILMAR_OPTION_TRIGGER: {
      ZTRACE_CALL("%s: %d", "OPTION_TRIGGER", value);
      std::uint8_t mixed = 0;
      // Value 3 is stored as mode 2 plus the mixed flag. It depends on the sequencer, so the
      // device is started before the question can be put.
      if (u == 3) {
        const HRESULT hr = CheckInitUSB();
        if (FAILED(hr)) return hr;
        if (!device_->HasSequencer()) return E_NOTIMPL;
        u = 2;
        mixed = 1;
      } else if (u > 2) {
        return E_INVALIDARG;
      }
      // A model that declares a trigger flag is held to the ones it declares. Value 3 has become
      // mode 2 by now, so on such a model it needs the external flag as well.
      if (modelInfo_->flag & (QUILMAR_FLAG_TRIGGER_SOFTWARE | QUILMAR_FLAG_TRIGGER_EXTERNAL)) {
        if ((u == 1 && !cap(modelInfo_, QUILMAR_FLAG_TRIGGER_SOFTWARE)) ||
            (u == 2 && !cap(modelInfo_, QUILMAR_FLAG_TRIGGER_EXTERNAL)))
          return E_NOTIMPL;
      } else if (u == 2 && !mixed) {
        // A model that declares neither flag still accepts mode 1, while mode 2 is refused unless
        // it came from value 3.
        return E_NOTIMPL;
      }
      // The mixed flag matters in mode 2 alone, so going from 2 to 3 is a real change although the
      // stored mode stays 2.
      if (device_->triggerMode_ == u && (u != 2 || device_->mixedTrigger_ == mixed)) return S_FALSE;
      // The stop below joins the camera's threads, so a call from one of them is turned away
      // before anything is changed.
      if (OnOwnThread()) return RPC_E_WRONG_THREAD;
      const bool was = started_ != 0;
      if (was) stop_step();
      // From here to the restart no stream is running. The new mode is stored before the exposure
      // time is reapplied and DdrRealtime runs, so those steps work with the new mode in place.
      ResetRate();
      device_->triggerMode_ = static_cast<std::uint8_t>(u);
      device_->mixedTrigger_ = mixed;
      if (pl) pl->ReapplyExpoTime();
      DdrRealtime();
      if (!was) return S_OK;
      started_ = 1;
      // Called for a camera that was streaming, after the mode is stored and before the stream
      // comes back.
      device_->OnTriggerMode();
      const HRESULT hr = start_step(false, false);
      return FAILED(hr) ? hr : S_OK;
    }
    case QUILMAR_OPTION_COLORMATRIX:
    case QUILMAR_OPTION_INIT_WBGAIN: {
      if (!pl) return E_UNEXPECTED;
      // A reference, so the assignment below writes the pipeline's own field. The apply calls take
      // no argument, which is why the field has to be set before them.
      std::uint8_t& on = option == QUILMAR_OPTION_COLORMATRIX ? pl->colorMatrixOn : pl->initWbGainOn;
      if (on == (value != 0)) return S_FALSE;
      on = value != 0;
      if (option == QUILMAR_OPTION_COLORMATRIX) pl->ApplyColorMatrix();
      else pl->ApplyInitWBGain();
      return S_OK;
    }
    case QUILMAR_OPTION_TECTARGET: return put_TecTarget(value);
    case QUILMAR_OPTION_AUTOEXP_POLICY:
      ZTRACE_CALL("%s: %d", "AUTOEXP_POLICY", value);
      if (!pl) return E_UNEXPECTED;
      return pl->PL_SetAePolicy(u);
    case QUILMAR_OPTION_FRAMERATE:
      if (u > 63) return E_INVALIDARG;
      SetRateLimit(u);
      return S_OK;
    case QUILMAR_OPTION_DEMOSAIC:
    case QUILMAR_OPTION_DEMOSAIC_VIDEO:
    case QUILMAR_OPTION_DEMOSAIC_STILL: {
      if (pl && pl->Cap(PLHlperBase::kCapMono)) return E_NOTIMPL;
      // Both pointers come from the same context, so they are null together and testing video
      // covers still as well.
      int32_t* video = pl && pl->ctx8    ? &pl->ctx8->demosaicVideo
                       : pl && pl->ctx16 ? &pl->ctx16->demosaicVideo
                                         : nullptr;
      int32_t* still = pl && pl->ctx8    ? &pl->ctx8->demosaicStill
                       : pl && pl->ctx16 ? &pl->ctx16->demosaicStill
                                         : nullptr;
      // The combined option is unchanged if both modes already have the value. With video at 1 and
      // still at 2, a request for 1 goes through and sets both.
      if (option == QUILMAR_OPTION_DEMOSAIC && video && *video == value && *still == value) return S_FALSE;
      if (!video) return E_UNEXPECTED;
      if (option != QUILMAR_OPTION_DEMOSAIC && *(option == QUILMAR_OPTION_DEMOSAIC_VIDEO ? video : still) == value)
        return S_FALSE;
      if (u > 3) return E_INVALIDARG;
      // The combined option passes both tests and writes both fields; a single option is stopped
      // by one of them.
      if (option != QUILMAR_OPTION_DEMOSAIC_STILL) *video = value;
      if (option != QUILMAR_OPTION_DEMOSAIC_VIDEO) *still = value;
      return S_OK;
    }
    case QUILMAR_OPTION_BLACKLEVEL:
      if (!pl) return E_UNEXPECTED;
      if (!pl->Cap(PLHlperBase::kCapBlackLevel)) return E_NOTIMPL;
      {
        // The comparison is made in the caller's units, before scaling. On a RAW12 model in an
        // 8-bit format a request of 10 is compared as 10 and sent on as 160.
        std::uint16_t cur = 0;
        if (SUCCEEDED(pl->GetBlackLevel(&cur)) && cur == u) return S_FALSE;
        const std::uint32_t raw = scale_black_level(*pl, u);
        if (raw > 0xFFFF) return E_INVALIDARG;
        return pl->SetBlackLevel(static_cast<std::uint16_t>(raw));
      }
    case QUILMAR_OPTION_BLACKLEVEL_RAW:
      if (!pl) return E_UNEXPECTED;
      // A model without the capability is not refused here: the value goes on to SetBlackLevel and
      // the caller gets its result.
      if (pl->Cap(PLHlperBase::kCapBlackLevel) && pl->blackLevel == u) return S_FALSE;
      if (u > 0xFFFF) return E_INVALIDARG;
      return pl->SetBlackLevel(static_cast<std::uint16_t>(u));
    case QUILMAR_OPTION_CG: {
      if (!pl) return E_UNEXPECTED;
      if (!pl->Cap(PLHlperBase::kCapCg)) return E_NOTIMPL;
      // Value 2 exists on models with QUILMAR_FLAG_CGHDR; the others stop at 1.
      const std::uint32_t top = pl->Cap(QUILMAR_FLAG_CGHDR) ? 2 : 1;
      if (u > top) return E_INVALIDARG;
      if (pl->GetCG() == u) return S_FALSE;
      return pl->PL_SetCG(static_cast<std::uint8_t>(u));
    }
    case QUILMAR_OPTION_PIXEL_FORMAT: {
      // Must stay ahead of the lookup below, where u is the index into formatSupported.
      if (u > 11) return E_INVALIDARG;
      if (!pl) return E_UNEXPECTED;
      if (!pl->formatSupported[u]) return E_NOTIMPL;
      // With a single format there is nothing to switch to, so the stream is not interrupted.
      if (pl->CurrentPixelFormat() == u || pl->formatCount <= 1) return S_FALSE;
      // Read before RestartAround stops the stream, because SetPixelFormat is to be told whether
      // the camera was streaming when the call came in.
      const bool was = started_ != 0;
      return RestartAround([&] { pl->SetPixelFormat(static_cast<std::uint8_t>(u), false, was); });
    }
    case QUILMAR_OPTION_FFC: return put_FfcStatus(value);
    case QUILMAR_OPTION_REALTIME:
      if (!cap(modelInfo_, kRealTimeCaps)) return E_NOTIMPL;
      if (value < -1 || value > 1) return E_INVALIDARG;
      // -1 is stored as the byte 0xFF. The cast to a signed byte turns it back into -1; a plain
      // comparison would see 255 and miss the match.
      if (static_cast<std::int8_t>(realTimeOption_) == value) return S_FALSE;
      realTimeOption_ = static_cast<std::uint8_t>(value);
      DdrRealtime();
      return S_OK;
    case QUILMAR_OPTION_DFC: return put_DfcStatus(value);
    case QUILMAR_OPTION_SHARPENING:
      if (!pl) return E_UNEXPECTED;
      return pl->PL_SetUSM(u);
    case QUILMAR_OPTION_FACTORY:
      ZTRACE_CALL("%s", "OPTION_FACTORY");
      if (value != 0) return E_INVALIDARG;
      // Checked here so that a call from one of the camera's own threads is turned away before
      // ApplyPreset begins.
      if (OnOwnThread()) return RPC_E_WRONG_THREAD;
      return ApplyPreset(-1);
    case QUILMAR_OPTION_BITDEPTH: {
      ZTRACE_CALL("%s: %d", "OPTION_BITDEPTH", value);
      if (!(modelInfo_->flag & kDeepFormatCaps)) return E_NOTIMPL;
      // Any nonzero value asks for the deep format. A model with RAW8 and RAW12 gets RAW12 for 1
      // and RAW8 for 0.
      const int target = bit_depth_target(modelInfo_, value != 0);
      if (target < 0 || !pl) return E_INVALIDARG;
      // Compares with that one format, not with deep or shallow in general. A model with RAW10 and
      // RAW14 that now delivers RAW14 is switched to RAW10 by a nonzero value.
      if (pl->CurrentPixelFormat() == target) {
        ZTRACE_CALL("OPTION_BITDEPTH: ignore, %d", value);
        return S_FALSE;
      }
      const bool was = started_ != 0;
      return RestartAround([&] { pl->SetPixelFormat(static_cast<std::uint8_t>(target), false, was); });
    }
    case QUILMAR_OPTION_RAW_LUT: {
      // Reads the switches, changes one bit and writes them back, with the settings lock held
      // throughout so that no other setter gets in between. The merge rules of put_ProcessFlag
      // apply to the result.
      int32_t flag = 0;
      get_ProcessFlag(&flag);
      const auto byte = static_cast<std::uint8_t>(value ? (flag | kSwitchRawLut) : (flag & ~kSwitchRawLut));
      return put_ProcessFlag(byte);
    }
    case QUILMAR_OPTION_CURVE: {
      if (u > 2) return E_INVALIDARG;
      if (!pl) return E_UNEXPECTED;
      if (pl->GetCurve() == value) return S_FALSE;
      ZTRACE_CALL("%s: %d", "PL_SetCurve", value);
      auto apply = [&](auto* ctx) -> HRESULT {
        if (!ctx->curveCapable) return E_NOTIMPL;
        // Both curve flags are cleared before one is set, so the two are not left on together.
        // Value 0 leaves both off.
        const std::uint32_t flags = (ctx->head.pipeFlags & ~(kFlagCurve1 | kFlagCurve2)) | (u == 1   ? kFlagCurve1
                                                                                            : u == 2 ? kFlagCurve2
                                                                                                     : 0);
        if (flags == ctx->head.pipeFlags) return S_FALSE;
        ctx->head.pipeFlags = flags;
        // The table is refreshed if it exists; with an empty one, storing the flags is enough
        // here.
        if (!ctx->toneLut.empty()) PL_UpdateToneCurve(ctx);
        return S_OK;
      };
      if (pl->ctx8) return apply(pl->ctx8);
      if (pl->ctx16 && pl->IsHighBitModel()) return apply(pl->ctx16);
      return E_UNEXPECTED;
    }
    case QUILMAR_OPTION_BINNING: {
      ZTRACE_CALL("%s: 0x%08x", "OPTION_BINNING", u);
      // 0x81 is folded into 1 before the range check and the comparison, so the two spellings of
      // no binning count as the same setting. The other accepted values are 1 to 8 and 0x82 to
      // 0x88.
      if (u == 0x81) u = 1;
      if (!((u >= 1 && u <= 8) || (u >= 0x82 && u <= 0x88))) return E_INVALIDARG;
      if (device_->binning_ == u) return S_FALSE;
      return RestartAround([&] {
        device_->binning_ = static_cast<std::uint8_t>(u);
        if (pl) {
          // The references were taken at the old size.
          pl->PL_SetFfcStatus(static_cast<std::uint32_t>(-1));
          pl->PL_SetDfcStatus(static_cast<std::uint32_t>(-1));
        }
      });
    }
    case QUILMAR_OPTION_ROTATE: {
      ZTRACE_CALL("%s: %d", "OPTION_ROTATE", value);
      if (value != 0 && value != 90 && value != 180 && value != 270) return E_INVALIDARG;
      if (!pl || !head) return E_UNEXPECTED;
      // A turn that keeps width and height in place is applied to the running stream, such as 0 to
      // 180 or 90 to 270. One that swaps them, such as 0 to 90, needs the restart below.
      if (pl->IsRotated90() == (value == 90 || value == 270)) {
        pl->PL_SetRotate(value);
        return S_OK;
      }
      return RestartAround([&] { pl->PL_SetRotate(value); });
    }
    // These are readings: get_Option answers them and there is nothing to set.
    case QUILMAR_OPTION_TEC_READING:
    case QUILMAR_OPTION_TEC_MODEL_VALUE:
    case QUILMAR_OPTION_FOCUS_AUX_READING: return E_NOTIMPL;
    case QUILMAR_OPTION_DEVICE_RESET: ZTRACE_CALL("%s", "DEVICE_RESET"); return DeviceReset();
    case QUILMAR_OPTION_FOCUS_SETTING1:
    case QUILMAR_OPTION_FOCUS_SETTING2:
      if (!cap(modelInfo_, QUILMAR_FLAG_FOCUSMOTOR)) return E_NOTIMPL;
      return option == QUILMAR_OPTION_FOCUS_SETTING1 ? device_->SetOption36(value) : device_->SetOption37(value);
    case QUILMAR_OPTION_FOCUS_AUX_SETTING:
      if (!cap(modelInfo_, QUILMAR_FLAG_AUTO_FOCUS_AUX)) return E_NOTIMPL;
      return device_->SetOption38(value);
    case QUILMAR_OPTION_IO: return E_NOTIMPL;  // no device class offers the IO view
    case QUILMAR_OPTION_BYTEORDER: {
      ZTRACE_CALL("%s: %d", "OPTION_BYTEORDER", value);
      if (cap(modelInfo_, QUILMAR_FLAG_MONO)) return E_NOTIMPL;
      if (!pl) return E_UNEXPECTED;
      const std::uint8_t bgr = value != 0;
      if (pl->colorBGR == bgr) return S_FALSE;
      return RestartAround([&] {
        // Both contexts are updated, not just the one in use, and this happens between the stop
        // and the restart.
        pl->colorBGR = bgr;
        if (pl->ctx8) PL_SetByteOrder(pl->ctx8, bgr != 0);
        if (pl->ctx16) PL_SetByteOrder(pl->ctx16, bgr != 0);
      });
    }
    case QUILMAR_OPTION_RELOAD: {
      ZTRACE_CALL("%s: %d", "QUILMAR_OPTION_RELOAD", value);
      const HRESULT hr = CheckInitUSB();
      if (FAILED(hr)) return hr;
      if (!device_->HasReload()) return E_NOTIMPL;
      // Reload is refused in trigger mode 0, so a trigger mode has to be set first.
      if (device_->triggerMode_ == 0) return E_UNEXPECTED;
      return device_->Reload(value, 0);
    }
    case QUILMAR_OPTION_SEQUENCER_ONOFF:
    case QUILMAR_OPTION_SEQUENCER_NUMBER: {
      ZTRACE_CALL("%s: %d", option == QUILMAR_OPTION_SEQUENCER_ONOFF ? "SEQUENCER_ONOFF" : "SEQUENCER_NUMBER", value);
      // The limits apply to the number alone; the on/off option takes any value and treats nonzero
      // as on. The check precedes the start-up.
      if (option == QUILMAR_OPTION_SEQUENCER_NUMBER && (value < 1 || value > 255)) return E_INVALIDARG;
      const HRESULT hr = CheckInitUSB();
      if (FAILED(hr)) return hr;
      if (!device_->HasSequencer()) return E_NOTIMPL;
      return option == QUILMAR_OPTION_SEQUENCER_ONOFF ? device_->SetSequencerOn(value != 0)
                                                      : device_->SetSequencerNumber(static_cast<std::uint16_t>(value));
    }
    case QUILMAR_OPTION_UPSIDE_DOWN:
      if (!pl) return E_UNEXPECTED;
      if (pl->topDownOutput == (value != 0)) return S_FALSE;
      if (started_) return E_UNEXPECTED;
      pl->topDownOutput = value != 0;
      return S_OK;
    case QUILMAR_OPTION_AUTOEXP_THRESHOLD:
      ZTRACE_CALL("%s: %d", "QUILMAR_OPTION_AUTOEXP_THRESHOLD", value);
      if (value < 2 || value > 15) return E_INVALIDARG;
      if (!pl || !head) return E_UNEXPECTED;
      return pl->PL_SetAeThreshold(value);
    case QUILMAR_OPTION_NOPACKET_TIMEOUT:
      ZTRACE_CALL("%s: %d", "NOPACKET_TIMEOUT", value);
      if (value < 0) return E_INVALIDARG;
      if (device_->NoPacketTimeout() == u) return S_FALSE;
      device_->SetNoPacketTimeout(u);
      return S_OK;
    // Limits that can be read through get_Option but not set.
    case QUILMAR_OPTION_PRECISE_FRAMERATE_MAX:
    case QUILMAR_OPTION_PRECISE_FRAMERATE_MIN:
    case QUILMAR_OPTION_HEAT_MAX: return E_INVALIDARG;
    case QUILMAR_OPTION_PRECISE_FRAMERATE: {
      ZTRACE_CALL("%s: %d", "OPTION_PRECISE_FRAMERATE", value);
      if (!pl) return E_UNEXPECTED;
      if (!pl->Cap(QUILMAR_FLAG_PRECISE_FRAMERATE)) return E_NOTIMPL;
      // There are two ranges. Outside the device's own limits the value is an error; inside them
      // it is clamped to the pipeline's limits. With 10 to 1000 for the device and 10 to 300 for
      // the pipeline, 2000 is refused and 500 becomes 300.
      if (u < device_->PreciseMin() || u > device_->PreciseMax()) return E_INVALIDARG;
      if (pl->precise == u) return S_FALSE;
      const std::uint32_t lo = pl->PLHlperGetPreciseMin(), hi = pl->PLHlperGetPreciseMax();
      const std::uint32_t v = u < lo ? lo : u > hi ? hi : u;
      // A second comparison, because clamping can land on the rate already set: 500 clamped to 300
      // changes nothing if 300 is in effect.
      if (pl->precise == v) {
        ZTRACE_CALL("%s: ignore, %u, min = %u, max = %u", "SetPreciseLoose", u, lo, hi);
        return S_FALSE;
      }
      ZTRACE_CALL("%s: %u, min = %u, max = %u", "SetPrecise", v, lo, hi);
      pl->SetPrecise(v);
      pl->ExpoProcTime(true);
      // Saves the rate from the pipeline object, after SetPrecise, and not the caller's number.
      // Without a registry key the rate lasts as long as the object.
      if (pl->regKey) RegWritePrecise(pl->regKey, pl->precise, pl->resolution, pl->ctx16 != nullptr);
      return S_OK;
    }
    case QUILMAR_OPTION_BANDWIDTH:
      ZTRACE_CALL("%s: %d", "OPTION_BANDWIDTH", value);
      if (!pl) return E_UNEXPECTED;
      if (!pl->Cap(QUILMAR_FLAG_PRECISE_FRAMERATE)) return E_NOTIMPL;
      if (u < 1 || u > 100) return E_INVALIDARG;
      if (pl->bandwidth == u) {
        ZTRACE_CALL("%s: ignore, %u", "SetBandwidthLoose", u);
        return S_FALSE;
      }
      ZTRACE_CALL("%s: %u", "SetBandwidthLoose", u);
      {
        const HRESULT hr = pl->PLHlperSetBandwidth(u, 1);
        // Saved once the pipeline has accepted the value, so a refused bandwidth does not reach
        // the registry.
        if (SUCCEEDED(hr) && pl->regKey) RegWriteBandwidth(pl->regKey, u);
        return hr;
      }
    case QUILMAR_OPTION_CALLBACK_THREAD:
      ZTRACE_CALL("%s: %d", "CALLBACK_THREAD", value);
      if (callbackThreadWanted_ == (value != 0)) return S_FALSE;
      if (started_) return E_UNEXPECTED;
      callbackThreadWanted_ = value != 0;
      return S_OK;
    case QUILMAR_OPTION_FRAME_DEQUE_LENGTH:
      ZTRACE_CALL("%s: %d", "FRAME_DEQUE_LENGTH", value);
      if (value < 2 || value > 1024) return E_INVALIDARG;
      if (frameDequeLength_ == u) return S_FALSE;
      if (started_) return E_UNEXPECTED;
      frameDequeLength_ = u;
      return S_OK;
    case QUILMAR_OPTION_DENOISE:
      ZTRACE_CALL("%s: %d", "DENOISE", value);
      if (u > 100) return E_INVALIDARG;
      if (!pl) return E_UNEXPECTED;
      // Comes before the start-up and the HasDenoise test, so repeating the stored strength gives
      // S_FALSE without touching the device.
      if (pl->denoise == u) return S_FALSE;
      {
        const HRESULT hr = CheckInitUSB();
        if (FAILED(hr)) return hr;
      }
      if (!device_->HasDenoise()) return E_NOTIMPL;
      return pl->RegWriteDenoise(static_cast<std::uint8_t>(u));
    case QUILMAR_OPTION_HEAT:
      ZTRACE_CALL("%s: %d", "HEAT", value);
      if (!pl) return E_UNEXPECTED;
      if (!pl->Cap(PLHlperBase::kCapHeater)) return E_NOTIMPL;
      if (static_cast<std::int16_t>(value) < 0 || value > pl->PLHlperGetHeatMax()) return E_INVALIDARG;
      if (pl->heat == value) return S_FALSE;
      {
        const HRESULT hr = CheckInitUSB();
        if (FAILED(hr)) return hr;
      }
      return pl->SetHeat(value);
    case QUILMAR_OPTION_LOW_NOISE:
      ZTRACE_CALL("%s: %d", "LOW_NOISE", value);
      if (!pl) return E_UNEXPECTED;
      if (!pl->Cap(PLHlperBase::kCapLowNoise)) return E_NOTIMPL;
      // A pipeline without a context counts as on here, so asking it for on is S_FALSE.
      if (LowNoise(*pl) == (value != 0)) return S_FALSE;
      return pl->PL_SetLowNoise(value != 0);
    default: break;
  }
  return E_INVALIDARG;
}

HRESULT BaseImpl::get_Option(uint32_t option, int32_t* value) {
  const auto lock = LockSettings();
  // For this option S_OK means that the device can reload, and the output pointer may be null.
  if (option == QUILMAR_OPTION_RELOAD) {
    // Answered before the output is looked at: nothing is written.
    const HRESULT hr = CheckInitUSB();
    if (FAILED(hr)) return hr;
    return device_->HasReload() ? S_OK : E_NOTIMPL;
  }
  if (!value) return E_POINTER;
  PLHlperBase* pl = Pipeline();
  const PLSettingsHead* head = pl ? pl->Head() : nullptr;
  // A field of the pipeline object; E_UNEXPECTED without one.
  auto fromPipeline = [&](auto read) -> HRESULT {
    if (!pl) return E_UNEXPECTED;
    *value = static_cast<int32_t>(read(*pl));
    return S_OK;
  };
  // The same behind one of the pipeline's capability bits.
  auto fromCapped = [&](std::uint64_t flag, auto read) -> HRESULT {
    // Without a pipeline the capability cannot be asked, so this falls through to fromPipeline and
    // gives E_UNEXPECTED, not E_NOTIMPL.
    if (pl && !pl->Cap(flag)) return E_NOTIMPL;
    return fromPipeline(read);
  };
  switch (option) {
    case QUILMAR_OPTION_NOFRAME_TIMEOUT: *value = noFrameTimeoutWanted_; return S_OK;
    case QUILMAR_OPTION_THREAD_PRIORITY: *value = threadPriority_; return S_OK;
    case QUILMAR_OPTION_PROCESSMODE: {
      // The output is written even if get_ProcessMode fails; the initial 0 keeps it defined. The
      // fan and cooler cases below write on success alone.
      uint32_t m = 0;
      const HRESULT hr = get_ProcessMode(&m);
      *value = static_cast<int32_t>(m);
      return hr;
    }
    case QUILMAR_OPTION_RAW: *value = rawOutput_; return S_OK;
    case QUILMAR_OPTION_HISTOGRAM: *value = histogramKind3_; return S_OK;
    case QUILMAR_OPTION_RGB: return fromPipeline([](const PLHlperBase& p) { return p.outputFormat; });
    case QUILMAR_OPTION_BANDS: return fromPipeline([](const PLHlperBase& p) { return p.bandsAllowed; });
    case QUILMAR_OPTION_NOPACKET_TIMEOUT: *value = static_cast<int32_t>(device_->NoPacketTimeout()); return S_OK;
    case QUILMAR_OPTION_FAN: {
      uint16_t s = 0;
      const HRESULT hr = get_Fan(&s);
      if (SUCCEEDED(hr)) *value = s;
      return hr;
    }
    case QUILMAR_OPTION_TEC: {
      int32_t on = 0;
      const HRESULT hr = get_Tec(&on);
      if (SUCCEEDED(hr)) *value = on != 0;
      return hr;
    }
    // Undoes the split made in put_Option: mode 2 with the mixed flag reads back as 3.
    case QUILMAR_OPTION_TRIGGER:
      *value = device_->triggerMode_ + (device_->triggerMode_ == 2 && device_->mixedTrigger_ ? 1 : 0);
      return S_OK;
    case QUILMAR_OPTION_COLORMATRIX: return fromPipeline([](const PLHlperBase& p) { return p.colorMatrixOn; });
    case QUILMAR_OPTION_INIT_WBGAIN: return fromPipeline([](const PLHlperBase& p) { return p.initWbGainOn; });
    case QUILMAR_OPTION_TECTARGET: return get_TecTarget(value);
    case QUILMAR_OPTION_AUTOEXP_POLICY:
      if (!head) return E_UNEXPECTED;
      *value = head->AePolicy;
      return S_OK;
    case QUILMAR_OPTION_FRAMERATE: *value = static_cast<int32_t>(RateLimit()); return S_OK;
    case QUILMAR_OPTION_DEMOSAIC:
    case QUILMAR_OPTION_DEMOSAIC_VIDEO:
    case QUILMAR_OPTION_DEMOSAIC_STILL: {
      if (pl && pl->Cap(PLHlperBase::kCapMono)) return E_NOTIMPL;
      const PLContext8* c8 = pl ? pl->ctx8 : nullptr;
      const PLContext16* c16 = pl ? pl->ctx16 : nullptr;
      if (!c8 && !c16) return E_UNEXPECTED;
      const int32_t video = c8 ? c8->demosaicVideo : c16->demosaicVideo;
      const int32_t still = c8 ? c8->demosaicStill : c16->demosaicStill;
      // One number cannot describe two different modes. On a model with stills, video at 1 and
      // still at 2 is an error for the combined option, and the two single options have to be read
      // instead. A model without stills reports the video mode.
      if (option == QUILMAR_OPTION_DEMOSAIC && modelInfo_->still != 0 && video != still) return E_INVALIDARG;
      *value = option == QUILMAR_OPTION_DEMOSAIC_STILL ? still : video;
      return S_OK;
    }
    case QUILMAR_OPTION_BLACKLEVEL: {
      if (!pl) return E_UNEXPECTED;
      // Goes through GetBlackLevel and so matches the units that put_Option compares with. The raw
      // variant below returns the stored field directly.
      std::uint16_t v = 0;
      const HRESULT hr = pl->GetBlackLevel(&v);
      if (SUCCEEDED(hr)) *value = v;
      return hr;
    }
    case QUILMAR_OPTION_BLACKLEVEL_RAW:
      return fromCapped(PLHlperBase::kCapBlackLevel, [](const PLHlperBase& p) { return p.blackLevel; });
    case QUILMAR_OPTION_CG: return fromCapped(PLHlperBase::kCapCg, [](const PLHlperBase& p) { return p.GetCG(); });
    case QUILMAR_OPTION_PIXEL_FORMAT: return fromPipeline([](const PLHlperBase& p) { return p.pixelFormat; });
    case QUILMAR_OPTION_FFC: return get_FfcStatus(value);
    case QUILMAR_OPTION_REALTIME:
      // Read back on every model: 0 where the request cannot be made.
      *value = static_cast<std::int8_t>(realTimeOption_);
      return S_OK;
    case QUILMAR_OPTION_DFC: return get_DfcStatus(value);
    case QUILMAR_OPTION_FACTORY: return E_NOTIMPL;
    case QUILMAR_OPTION_UPSIDE_DOWN: return fromPipeline([](const PLHlperBase& p) { return p.topDownOutput; });
    case QUILMAR_OPTION_AUTOEXP_THRESHOLD:
      if (!head) return E_UNEXPECTED;
      *value = head->AeThreshold;
      return S_OK;
    case QUILMAR_OPTION_PRECISE_FRAMERATE_MAX:
    case QUILMAR_OPTION_PRECISE_FRAMERATE_MIN:
      // The limits reported are the pipeline's, the ones put_Option clamps to, and not the
      // device's wider check.
      if (!pl) return E_UNEXPECTED;
      if (!pl->Cap(QUILMAR_FLAG_PRECISE_FRAMERATE)) return E_NOTIMPL;
      *value = static_cast<int32_t>(option == QUILMAR_OPTION_PRECISE_FRAMERATE_MAX ? pl->PLHlperGetPreciseMax()
                                                                                   : pl->PLHlperGetPreciseMin());
      return S_OK;
    case QUILMAR_OPTION_PRECISE_FRAMERATE:
    case QUILMAR_OPTION_BANDWIDTH:
      if (!pl) return E_UNEXPECTED;
      if (!pl->Cap(QUILMAR_FLAG_PRECISE_FRAMERATE)) return E_NOTIMPL;
      *value = static_cast<int32_t>(option == QUILMAR_OPTION_PRECISE_FRAMERATE ? pl->precise : pl->bandwidth);
      return S_OK;
    case QUILMAR_OPTION_CALLBACK_THREAD: *value = callbackThreadWanted_; return S_OK;
    case QUILMAR_OPTION_DENOISE: {
      if (!pl) return E_UNEXPECTED;
      // The strength comes from the pipeline object, but the device has to be up before it can
      // tell whether it has denoising.
      const HRESULT hr = CheckInitUSB();
      if (FAILED(hr)) return hr;
      if (!device_->HasDenoise()) return E_NOTIMPL;
      *value = pl->denoise;
      return S_OK;
    }
    case QUILMAR_OPTION_FRAME_DEQUE_LENGTH: *value = static_cast<int32_t>(frameDequeLength_); return S_OK;
    case QUILMAR_OPTION_BITDEPTH:
      if (!(modelInfo_->flag & kDeepFormatCaps)) return E_NOTIMPL;
      return fromPipeline([](const PLHlperBase& p) { return IsDeepFormat(p.CurrentPixelFormat()) ? 1 : 0; });
    case QUILMAR_OPTION_RAW_LUT:
      *value = pl && pl->ctx8    ? (pl->ctx8->head.pipeSwitches & kSwitchRawLut) != 0
               : pl && pl->ctx16 ? (pl->ctx16->head.pipeSwitches & kSwitchRawLut) != 0
                                 : 0;
      return S_OK;
    case QUILMAR_OPTION_CURVE:
      if (pl && !pl->curveCapable) return E_NOTIMPL;
      return fromPipeline([](const PLHlperBase& p) { return p.GetCurve(); });
    case QUILMAR_OPTION_BINNING: *value = device_->binning_; return S_OK;
    case QUILMAR_OPTION_ROTATE:
      // A head exists just where there is a pipeline, so this test covers the use of pl below.
      if (!head) return E_UNEXPECTED;
      *value = pl->Rotation();
      return S_OK;
    case QUILMAR_OPTION_SHARPENING: {
      if (!pl) return E_UNEXPECTED;
      // A device that does not start is reported, not written as the value.
      const HRESULT hr = pl->PLHlperInitUSB();
      if (FAILED(hr)) return hr;
      // The three settings are packed into one number: threshold in bits 24 to 31, radius in bits
      // 16 to 23, strength below. Threshold 2, radius 3 and strength 100 read as 0x02030064. They
      // come from the pipeline's fields if PLHlperHasUsm says so, otherwise from the context, and
      // with neither the value is 0.
      if (pl->PLHlperHasUsm()) {
        *value = static_cast<int32_t>(static_cast<std::uint32_t>(pl->usmThreshold) << 24 |
                                      static_cast<std::uint32_t>(pl->usmRadius) << 16 | pl->usmStrength);
      } else if (head) {
        // Relies on a head belonging to one of the two contexts: if there is no 8-bit one, the
        // 16-bit one must exist.
        const std::uint32_t threshold = pl->ctx8 ? pl->ctx8->usmThreshold : pl->ctx16->usmThreshold;
        const auto radius = static_cast<std::uint32_t>(pl->ctx8 ? pl->ctx8->usmRadius : pl->ctx16->usmRadius);
        *value = static_cast<int32_t>((threshold & 0xFF) << 24 | (radius & 0xFF) << 16 | UsmStrength(head->pipeFlags));
      } else {
        *value = 0;
      }
      return S_OK;
    }
    case QUILMAR_OPTION_TEC_READING: {
      if (!cap(modelInfo_, QUILMAR_FLAG_TEC_ONOFF)) return E_NOTIMPL;
      const HRESULT hr = CheckInitUSB();
      if (FAILED(hr)) return hr;
      const int32_t v = device_->ReadOption32();
      // -1 is the mark of a failed reading, so it is turned into an error and the output is left
      // alone.
      if (v == -1) return E_FAIL;
      *value = v;
      return S_OK;
    }
    case QUILMAR_OPTION_TEC_MODEL_VALUE:
      if (!cap(modelInfo_, QUILMAR_FLAG_TEC_ONOFF)) return E_NOTIMPL;
      return fromPipeline([](PLHlperBase& p) { return p.PLHlperGetOption33(); });
    case QUILMAR_OPTION_DEVICE_RESET: return E_INVALIDARG;
    case QUILMAR_OPTION_FOCUS_SETTING1:
    case QUILMAR_OPTION_FOCUS_SETTING2:
      if (!cap(modelInfo_, QUILMAR_FLAG_FOCUSMOTOR)) return E_NOTIMPL;
      return option == QUILMAR_OPTION_FOCUS_SETTING1 ? device_->GetOption36(value) : device_->GetOption37(value);
    case QUILMAR_OPTION_FOCUS_AUX_SETTING:
    case QUILMAR_OPTION_FOCUS_AUX_READING:
      if (!cap(modelInfo_, QUILMAR_FLAG_AUTO_FOCUS_AUX)) return E_NOTIMPL;
      return option == QUILMAR_OPTION_FOCUS_AUX_SETTING ? device_->GetOption38(value) : device_->GetOption39(value);
    case QUILMAR_OPTION_IO: return E_NOTIMPL;
    case QUILMAR_OPTION_BYTEORDER:
      if (cap(modelInfo_, QUILMAR_FLAG_MONO)) return E_NOTIMPL;
      return fromPipeline([](const PLHlperBase& p) { return p.colorBGR; });
    case QUILMAR_OPTION_SEQUENCER_ONOFF:
    case QUILMAR_OPTION_SEQUENCER_NUMBER: {
      const HRESULT hr = CheckInitUSB();
      if (FAILED(hr)) return hr;
      if (!device_->HasSequencer()) return E_NOTIMPL;
      if (option == QUILMAR_OPTION_SEQUENCER_ONOFF) {
        // Read into a local first, so a device error leaves the caller's value as it was.
        std::uint8_t on = 0;
        const HRESULT r = device_->GetSequencerOn(&on);
        if (FAILED(r)) return r;
        *value = on != 0;
        return S_OK;
      }
      std::uint16_t n = 0;
      const HRESULT r = device_->GetSequencerNumber(&n);
      if (FAILED(r)) return r;
      *value = n;
      return S_OK;
    }
    case QUILMAR_OPTION_LOW_NOISE:
      if (pl && !pl->Cap(PLHlperBase::kCapLowNoise)) return E_NOTIMPL;
      return fromPipeline([](const PLHlperBase& p) { return LowNoise(p) ? 1 : 0; });
    case QUILMAR_OPTION_HEAT_MAX:
      return fromCapped(PLHlperBase::kCapHeater, [](PLHlperBase& p) { return p.PLHlperGetHeatMax(); });
    case QUILMAR_OPTION_HEAT: return fromCapped(PLHlperBase::kCapHeater, [](const PLHlperBase& p) { return p.heat; });
    default: break;
  }
  // Reached by unknown options and by the per-step sequencer codes, which can be written but have
  // no case for reading back.
  return E_INVALIDARG;
}

}  // namespace zorvik

/*
 * Drives the cooled CCD camera's trigger, temperature sensor, fan and thermoelectric cooler
 * through single register writes, leaving streaming and exposure to the CcdCamera base. The fan
 * and cooler paths are timed sequences in which supply registers are written before the parts that
 * depend on them, with sleeps between the steps. The cooling setters return 1 instead of an error
 * code while the camera is closed, which FAILED() does not count as a failure.
 */
#include "camera_sdk/core/models/vxb202.h"

#include "camera_sdk/core/model_table.h"
#include "camera_sdk/core/trace.h"

namespace zorvik {

namespace reg = kusb::proto::ccd::reg;

CVXB202::CVXB202(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
                 std::uint8_t tempTint, std::uint8_t autoExpo)
    : CcdCamera(model, id, regKey, preview, tempTint, autoExpo) {
  InitDefaults();
}

// Mode 2 ends with bTrigger(1) after selecting source 0, while mode 1 leaves the trigger at 0 with
// source 1. An unknown mode changes no trigger register but still clears the DMA and waits.
void CVXB202::OnTriggerMode() {
  switch (triggerMode_) {
    case 0: bTrigger(0xFFFF); break;
    case 1:
      bTrigger(0);
      bWrite9928(reg::TriggerSource, 1);
      break;
    case 2:
      bTrigger(0);
      bWrite9928(reg::TriggerSource, 0);
      bTrigger(1);
      break;
    default: break;
  }
  bDMAClear();
  sleep_ms(30);
}

HRESULT CVXB202::get_Temperature(std::int16_t* tenths) {
  // Each write starts a conversion; the second one's result is read.
  bWrite9928(reg::Temperature, 0);
  bWrite9928(reg::Temperature, 0);
  std::uint32_t raw = 0;
  if (FAILED(CcdFpgaRead(reg::Temperature, &raw)) || raw == kusb::proto::ccd::kNoReading) return E_FAIL;
  // The low 16 bits are read as a signed number, so 0xFFCE becomes -50.
  if (tenths) *tenths = static_cast<std::int16_t>(raw & 0xFFFF);
  return S_OK;
}

HRESULT CVXB202::get_FpgaVersion(std::uint16_t* v) {
  std::uint32_t raw = 0;
  const HRESULT hr = CcdFpgaRead(reg::Version, &raw);
  if (FAILED(hr)) return hr;
  if (v) *v = static_cast<std::uint16_t>(raw & 0xFFFF);
  return S_OK;
}

HRESULT CVXB202::PLHlperSetFan(std::uint16_t speed) {
  if (!IsOpen()) return 1;
  if (speed == 0) {
    bWrite9928(reg::FanOff, 0);
    sleep_ms(10);
    bWrite9928(reg::CoolerOff, 0);
    sleep_ms(10);
    return 0;
  }
  static constexpr std::uint32_t kDuty[4] = {20, 30, 35, 100};
  bWrite9928(reg::CoolerPower, 0);
  sleep_ms(10);
  bWrite9928(reg::FanPeriod, 1000);
  // Speed 0 has already returned, so speed - 1 cannot wrap: 1, 2 and 3 give 20, 30 and 35, and 4
  // or more gives 100.
  bWrite9928(reg::FanDuty, kDuty[speed < 4 ? speed - 1 : 3]);
  sleep_ms(20);
  return 0;
}

HRESULT CVXB202::PLHlperSetTec(std::uint32_t on) {
  if (!IsOpen()) return 1;
  if (!on) {
    bWrite9928(reg::TecOn, 0);
    sleep_ms(100);
    bWrite9928(reg::CoolerOff, 0);
    sleep_ms(10);
    return 0;
  }
  bWrite9928(reg::CoolerPower, 0);
  sleep_ms(10);
  bWrite9928(reg::TecBias, 0);
  sleep_ms(10);
  bWrite9928(reg::TecDrive, 48);
  sleep_ms(20);
  bWrite9928(reg::TecOn, 1);
  sleep_ms(100);
  return 0;
}

HRESULT CVXB202::PLHlperSetTecTarget(int32_t tenths) {
  if (!IsOpen()) return 1;
  bWrite9928(reg::TecTarget, static_cast<std::uint32_t>(tenths) & 0xFFFF);  // 16-bit two's complement
  return 0;
}

IQuilmar* CreateVXB202(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint, std::uint8_t autoExpo,
                       const QuilmarModelInfoV2* model) {
  return raw::Create<ImplVXB202>(id, registryBase, tempTint, autoExpo, model);
}

}  // namespace zorvik

/*
 * Brings a Sony camera up over USB and reads its FPGA version and option-32 value. StartUp chains
 * its steps on success and closes the device if one fails after the open, while the CMOS and CCD
 * classes differ in how they reach the FPGA registers.
 */
#include "camera_sdk/core/models/sony.h"

#include "camera_sdk/core/trace.h"
#include "platform/usb/camera_protocol.h"

namespace zorvik {

HRESULT CSony::StartUp() {
  HRESULT hr = OpenDevice();
  if (FAILED(hr)) return hr;
  hr = AnnounceKey();
  if (SUCCEEDED(hr)) hr = Authenticate();
  for (std::uint8_t mode : {1, 0, 1})
    if (SUCCEEDED(hr)) hr = bSystemInit(mode);
  if (FAILED(hr)) bFiniUSB();
  return hr;
}

CSonyCmos::~CSonyCmos() { bFiniUSB(); }

// Two zero writes, 1 ms apart, precede the read unless the cooler runs. A register value is 16
// bits wide and so never negative, which leaves -1 free to mean failure.
std::int32_t CSonyCmos::ReadOption32() {
  if (!tecRunning_) {
    for (int i = 0; i < 2; ++i) {
      if (FAILED(bWriteFPGAV2(0x7200, 0))) return -1;
      sleep_ms(1);
    }
  }
  std::uint16_t v = 0;
  if (FAILED(ReadFpgaRegister(0x7200, &v))) return -1;
  return v;
}

HRESULT CSonyCcd::CcdFpgaRead(std::uint16_t address, std::uint32_t* value) {
  std::uint8_t b[4] = {};
  std::uint32_t got = 0;
  const HRESULT hr = VenReq({1, kusb::proto::req::ReadFpga, 0, address}, b, 4, &got);
  if (FAILED(hr)) return hr;
  // A short transfer counts as failure, so the value is never assembled from missing bytes.
  if (got < 4) return E_FAIL;
  if (value)
    *value = (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
             (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
  return S_OK;
}

HRESULT CSonyCcd::get_FpgaVersion(std::uint16_t* v) {
  std::uint32_t raw = 0;
  const HRESULT hr = CcdFpgaRead(0xFFF0, &raw);
  if (FAILED(hr)) return hr;
  if (raw == 0x99999999u) return E_NOTIMPL;  // no version register in this design
  if (v) *v = static_cast<std::uint16_t>(raw & 0xFFFF);
  return S_OK;
}

std::int32_t CSonyCcd::ReadOption32() {
  for (int i = 0; i < 2; ++i)
    if (FAILED(bWrite9928(0x8000, 0))) return -1;
  std::uint32_t raw = 0;
  if (FAILED(CcdFpgaRead(0x8000, &raw))) return -1;
  return static_cast<std::int32_t>(raw);
}

}  // namespace zorvik

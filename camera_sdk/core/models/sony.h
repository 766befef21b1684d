// Device bases of the Sony sensor families: CSony, the CMOS family (with or without the in-camera image
// processor) and the CCD family behind the analog front end.
#pragma once

#include "camera_sdk/core/cusb.h"

namespace zorvik {

class CSony : public CUsb {
 public:
  using CUsb::CUsb;
  // The start-up every Sony camera begins with: the handle opened, the key announced, the camera
  // authenticated and the system initialised 1, 0, 1. A camera that fails past the open is closed
  // again, so that the next attempt starts afresh.
  HRESULT StartUp();
  // Set while the cooler runs: the option-32 read then skips its two register writes.
  std::uint8_t tecRunning_ = 0;
};

class CSonyCmos : public CSony {
 public:
  using CSony::CSony;
  ~CSonyCmos() override;
  // The FPGA version at 0xFEFF.
  HRESULT get_FpgaVersion(std::uint16_t* v) override { return ReadFpgaRegister(0xFEFF, v); }
  std::int32_t ReadOption32() override;
};

class CSonyCcd : public CSony {
 public:
  using CSony::CSony;
  HRESULT get_FpgaVersion(std::uint16_t* v) override;
  std::int32_t ReadOption32() override;
  // FPGA read of the CCD family: request 12, four bytes taken as one big-endian value, no status byte.
  HRESULT CcdFpgaRead(std::uint16_t address, std::uint32_t* value);
};

}  // namespace zorvik

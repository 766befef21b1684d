// The CCD cameras behind the 9928 front end (VXB202, VXC303): one sensor of 2748 x 2200 pixels or
// 2748 x 1092 vertically binned, 8-bit or 14-bit raw frames with a 4-byte tail, every front-end, timing
// and FPGA register written through bWrite9928. CcdCamera<C> holds what both models share; C is the
// model class and supplies the constants that differ.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera_sdk/core/models/model_facts.h"
#include "camera_sdk/core/models/model_impl.h"
#include "camera_sdk/core/models/sony.h"
#include "camera_sdk/core/quilmar_impl.h"
#include "camera_sdk/pipeline/plhlper_model.h"
#include "platform/usb/camera_protocol.h"
#include "platform/usb/protocol_ccd.h"

namespace zorvik {

// One row of a front-end register table; address 0xFFFF is a pause of value milliseconds.
struct FrontEndPair {
  std::uint16_t addr;
  std::uint32_t value;
};

namespace ccd {

inline constexpr std::uint32_t kTrailerBytes = 4;

// Blanking in front-end clocks for a speed; usb3Speeds holds the model's USB 3 values of speeds 0 and 1.
std::uint32_t Blanking(std::uint16_t speed, bool usb3, bool highBit, const std::uint32_t usb3Speeds[2]);
// Exposure lines of t microseconds at a line time (front-end clocks), before the one-line minimum:
// 50 MHz rounded on the designs with version word 0x500, else 53.846 MHz truncated.
std::uint32_t ExposureLines(std::uint32_t t, std::uint32_t lineTime, std::uint32_t fpgaVersion);
// Register value of an analog gain in percent.
std::uint16_t GainCode(std::uint16_t percent);

}  // namespace ccd

template <class C>
class CcdCamera : public CSonyCcd, public PLHlper<C> {
 public:
  static constexpr std::uint32_t kBlock = 0xABC00;
  static constexpr std::uint8_t kEndpoint = kusb::proto::ccd::kBulkEndpoint;

  CcdCamera(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
            std::uint8_t tempTint, std::uint8_t autoExpo);

  // ---- pipeline-side operations ----
  HRESULT PLHlperInitUSB() override;
  int PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                       kbase::Event* stop, bool live) override;
  void PLHlperSetSpeed(std::uint16_t speed, bool force) override;
  HRESULT PLHlperSetExpoTime(std::uint32_t us) override;
  HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override;
  void PLHlperSetBitDepth(bool highBit) override;
  void PLHlperFillPreset(void* record) override;

  // ---- camera-object sequences ----
  HRESULT OpenCamera(std::uint32_t index);
  void CloseCamera();
  // A new resolution takes effect with the next OpenCamera.
  void SetResolution(std::uint32_t, bool) {}
  void InitDefaults();

  // ---- device-class operations ----
  // 0xFFFF runs continuously, 0 stops, k takes k frames.
  HRESULT bTrigger(std::uint16_t frames) override;

  // Device state the sequences keep.
  std::uint16_t speed_ = 1;
  bool highBit_ = false;
  std::uint32_t lineTime_ = kusb::proto::ccd::kActiveClocks;
  std::uint32_t shutterBase_ = (kusb::proto::ccd::kActiveClocks << 16) | 436;
  std::uint32_t firstLine_ = 61;
  std::uint32_t frameLines_ = 2261;
  std::uint32_t fpgaVersion_ = 0xFFFFFFFF;  // never 0x500 until read
  std::uint32_t expoTime_ = C::kFacts.expoDef;
  std::uint16_t expoGain_ = C::kFacts.gainDef;

 protected:
  // Runs a table; a refused or failed write ends it.
  HRESULT WriteTable(const FrontEndPair* table, std::size_t n);
  // Polls an FPGA read until accept(value) holds; kErrGenFailureHr once limitMs have passed since start.
  template <class Accept>
  HRESULT Poll(std::uint16_t address, std::uint32_t start, std::uint32_t limitMs, Accept accept);
  void ResolutionTables(std::uint32_t index);
  void ExposureRegisters(std::uint32_t us);
};

}  // namespace zorvik

// VXH808: 8-bit raw CMOS camera of the CCmos device class (2592 x 1944, 2 x 2 binned 1296 x 972,
// hardware region of interest at full resolution, no trailer).
#pragma once

#include "camera_sdk/core/cusb.h"
#include "camera_sdk/core/models/model_facts.h"
#include "camera_sdk/core/models/model_impl.h"
#include "camera_sdk/core/quilmar_impl.h"
#include "camera_sdk/pipeline/plhlper_model.h"
#include "platform/usb/camera_protocol.h"

namespace zorvik {

// CMOS sensors written through the generic sensor writer; the two request codes are the model's.
class CCmos : public CUsb {
 public:
  using CUsb::CUsb;
  virtual std::uint8_t SensorReadRequest() { return 10; }
  virtual std::uint8_t SensorWriteRequest() { return 11; }
  std::uint8_t SensorWriteCode() override { return SensorWriteRequest(); }
};

class CVXH808 : public CCmos, public PLHlper<CVXH808> {
 public:
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxh808);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr std::uint32_t kBlock = 0x40000;
  static constexpr std::uint8_t kEndpoint = 2;

  // regKey: the per-camera settings key, or null without persistence.
  CVXH808(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);

  // ---- pipeline-side operations of the model ----
  HRESULT PLHlperInitUSB() override;
  // Reads one raw frame of w x h (or the rectangle's area) bytes into the packet: UsbGrabFrame's result.
  int PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                       kbase::Event* stop, bool live) override;
  void PLHlperSetSpeed(std::uint16_t speed, bool force) override;
  HRESULT PLHlperSetExpoTime(std::uint32_t us) override;
  HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override;
  void PLHlperSetBitDepth(bool) override {}

  // ---- camera-object sequences ----
  HRESULT OpenCamera(std::uint32_t index);
  void CloseCamera();
  void SetResolution(std::uint32_t index, bool still);

  // The model's pipeline defaults, before the stored settings are loaded.
  void InitDefaults();

  // ---- device-class operations ----
  std::uint32_t GetMaxFrameRate(std::uint32_t index) override { return index == 1 ? 27 : 7; }
  HRESULT get_FpgaVersion(std::uint16_t* v) override { return bReadFPGA(kusb::proto::kFpgaVersionRegister, v); }
  RECT AdjustRoi(const RECT& in) override;
  void WriteRoiRegisters(const RECT& r) override;

  // Line length for a speed at a resolution.
  static std::uint32_t LineLength(std::uint16_t speed, std::uint32_t index);

  // Exposure and gain in force (the pipeline keeps them once it exists), and the device state.
  std::uint32_t expoTime_ = kFacts.expoDef;
  std::uint16_t expoGain_ = kFacts.gainDef;
  std::uint16_t speed_ = 2;
  std::uint32_t lineLength_ = 840;
  std::uint32_t windowHeight_ = 1944;

 private:
  HRESULT WriteTable(const kusb::proto::RegPair* table, std::size_t n);
  void ResolutionTable(std::uint32_t index);
  void WindowWriter(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y);
  void ExposureRegisters(std::uint32_t us);
};

class ImplVXH808 : public ModelImpl<CVXH808> {
 public:
  using ModelImpl<CVXH808>::ModelImpl;
};

}  // namespace zorvik

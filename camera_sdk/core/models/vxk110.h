// VXK110 and VXK111: 6.3-megapixel colour cameras on one sensor programmed over I2C, with a region of
// interest in the camera. CVxkFamily holds what both share: the main settings, the shutter and gain
// registers inside the register hold, the region rules and the stop sequence.
#pragma once

#include "camera_sdk/core/models/model_facts.h"
#include "camera_sdk/core/models/sony_isp.h"

namespace zorvik {

namespace vxk {
extern const std::array<kusb::proto::RegPair, 88> kMain;
}  // namespace vxk

template <class C>
class CVxkFamily : public CSonyIspT<C> {
 public:
  using CSonyIspT<C>::CSonyIspT;

  HRESULT PLHlperSetExpoTime(std::uint32_t us) override;
  HRESULT PLHlperSetExpoAGain(std::uint16_t percent) override;
  RECT AdjustRoi(const RECT& in) override;
  void WriteRoiRegisters(const RECT& r) override;
  void CloseCamera();

 protected:
  // The crop window of the sensor: start, size (low byte, high byte each) after opening its hold.
  void Crop(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height);
  void I2c(std::uint16_t reg, std::uint16_t v) { this->bWriteSonyI2C(reg, v); }
  void MainSettings() { this->I2cTable(vxk::kMain.data(), vxk::kMain.size()); }
};

class CVXK110 : public CVxkFamily<CVXK110> {
 public:
  static constexpr const ModelFacts& kFacts = FactsOf(ModelId::Vxk110);
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr IspModelSpec kSpec{kusb::proto::isp::kVxk110Id,        true,        512, false,
                                      kusb::proto::isp::kVxk110TsDivisor, kFrameBytes, true};
  static std::uint32_t MaxFrameRate(std::uint32_t index) { return index == 0 ? 30 : 38; }

  CVXK110(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
          std::uint8_t tempTint, std::uint8_t autoExpo);

  std::uint32_t LineLengthFor(std::uint16_t speed) override;
  void PLHlperSetBitDepth(bool) override;

  void InitSensor();
  void SetResolution(std::uint32_t index, bool keep);
  void SetWindow(std::uint32_t w, std::uint32_t h, std::uint32_t left, std::uint32_t top);
  // Frame length in lines for the exposure conversion.
  std::uint32_t BaseLines() const;
  static constexpr double kClock = kusb::proto::isp::kVxk110Clock;
  static constexpr bool kBinnedRegion = false;

  std::uint16_t window0_[2] = {3072, 2048};
  std::uint16_t window1_[2] = {1536, 1024};

 private:
  void SetReadoutMode();
  void BayerSetting();
  void StartSensor(bool regain);
};

using ImplVXK110 = ImplSonyIsp<CVXK110>;

namespace vxk {
extern const std::array<kusb::proto::RegPair, 7> kStart110;
extern const std::array<kusb::proto::RegPair, 6> kMode110[2];
}  // namespace vxk

}  // namespace zorvik

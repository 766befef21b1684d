// The white balance of UVC devices as one colour temperature with automatic white balance: plain
// UVC devices through the UVC layer, network UVC cameras through the network-camera library.
#pragma once

#include "camera_panel/camera_base_dlg.h"

class QTimer;

namespace kcam {

class CCameraWBUvcDlg : public CCameraBaseDlg {
 public:
  explicit CCameraWBUvcDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  // A temperature the network camera reported (parameter 4); not shown while the slider is held.
  void ShowNetworkValue(int parameter, std::int32_t value);

  void OnAuto();
  void OnDefaults();
  void OnSlider(int position);
  void OnSliderReleased();
  // The look once a second: the device's own dialog may have changed the white balance.
  void OnTimer();

 private:
  bool network_uvc() const;
  bool served(int parameter) const;
  void ReadDeviceValues();
  void ReadNetworkValues();
  void ShowTemperature(std::int32_t t);
  std::int32_t capability_ = 0;
  bool pending_ = false;
  bool showing_ = false;
  QTimer* timer_ = nullptr;
};

}  // namespace kcam

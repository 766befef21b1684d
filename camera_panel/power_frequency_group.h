// The power-frequency groups: the anti-flicker choice of the light source, for native cameras and
// for network cameras and capture-engine devices.
#pragma once

#include "camera_panel/camera_base_dlg.h"

namespace kcam {

class CCameraLsNtvDlg : public CCameraBaseDlg {
 public:
  explicit CCameraLsNtvDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void ReadValues(int) override { UpdateControls(); }
  // The group that re-reads its times after a change (the camera then limits them).
  void set_exposure_group(CCameraBaseDlg* d) { exposure_ = d; }

 private:
  void OnChoice(std::int32_t hz);
  CCameraBaseDlg* exposure_ = nullptr;
};

class CCameraLsUvcDlg : public CCameraBaseDlg {
 public:
  explicit CCameraLsUvcDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  // Network parameter 14 as the camera reported it (1 50 Hz, 0 60 Hz, 2 DC).
  void ShowNetworkValue(std::int32_t value);
  // The engine devices' exposure group (its time follows the frequency from his generation 11).
  void set_exposure_group(CCameraBaseDlg* d) { exposure_ = d; }

 private:
  void OnChoice(std::int32_t hz);
  // The shown choice (kHz50, kHz60, kHzDc) of the device's value; -1 when none fits.
  bool ReadDevice(std::int32_t* hz);
  void ShowChoice(std::int32_t hz);
  CCameraBaseDlg* exposure_ = nullptr;
};

}  // namespace kcam

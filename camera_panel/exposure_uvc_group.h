// The exposure and gain group of plain UVC devices: automatic exposure, the exposure time on a
// linear slider of the device's exposure steps, the gain, low-light compensation and Defaults,
// through the device's UVC controls. The device may change its exposure on its own, so the group
// looks at it once a second.
#pragma once

#include <QTimer>
#include <optional>

#include "camera_panel/camera_base_dlg.h"
#include "camera_panel/coalesced_apply.h"

namespace kcam {

class CCameraExposureUvcDlg : public CCameraBaseDlg {
 public:
  explicit CCameraExposureUvcDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  // The once-a-second look at the device (tests call it directly).
  void OnTimer();
  void FlushPending();
  bool exposure_available() const { return exposure_ok_; }
  bool gain_available() const { return gain_ok_; }
  bool low_light_available() const { return low_light_ok_; }
  std::uint64_t device_writes() const { return writes_; }

 private:
  void ReadDeviceValues();
  void ShowExposureTime();
  void ShowGain(std::int32_t g);
  void OnAutoExposure();
  void OnLowLight();
  void OnDefaults();
  void OnSliderMoved(int id);
  void ApplyPending();
  void Disable();

  std::int32_t gain_min_ = 0, gain_max_ = 0, gain_def_ = 0;
  std::int32_t time_min_ = 0, time_max_ = 0, time_def_ = 0, time_cur_ = 0;
  bool exposure_ok_ = false, gain_ok_ = false, low_light_ok_ = false;
  bool ae_suspended_ = false;
  std::uint64_t writes_ = 0;
  std::optional<int> pending_time_, pending_gain_;
  QTimer poll_;
  CoalescedApply apply_{this, [this] { ApplyPending(); }};
};

}  // namespace kcam

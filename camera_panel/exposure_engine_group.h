// The exposure and gain group of the capture engine's device families (fbs, his, sam): automatic
// exposure and its target, the exposure time with its button, the gain and Defaults, through the
// families' numbered properties (his devices take their gain, and in their first generations
// their automatic switch, from the device's UVC controls). While automatic exposure runs the group
// follows the device once a second.
#pragma once

#include <QTimer>
#include <optional>

#include "camera_panel/camera_base_dlg.h"
#include "camera_panel/coalesced_apply.h"

namespace kcam {

class CExposureButton;

class CCameraExposureFbsHisSamDlg : public CCameraBaseDlg {
 public:
  explicit CCameraExposureFbsHisSamDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  // The power frequency changed: the device may have moved its time.
  void ReadValues(int) override { ShowExposureTime(); }
  bool auto_exposure_checked() const;
  void OnTimer();
  void OnTimeButton();
  void FlushPending();
  std::int32_t current_time() const { return time_cur_; }
  std::int32_t current_gain() const { return gain_cur_; }

 private:
  std::uint32_t family() const;
  bool his() const { return family() == 0x2; }
  void ReadFbsValues();
  void ReadHisSamValues();
  void ShowExposureTime();
  void ShowTarget(int t);
  void SetEnables(bool automatic);
  void OnAutoExposure();
  void OnDefaults();
  void OnSliderMoved(int id);
  void ApplyPending();
  bool ReadUvcGain(std::int32_t& g);
  bool ReadUvcAuto(bool& automatic);
  // Times of his devices are ms, of sam µs; the slider's cube-root scale takes µs.
  std::uint32_t to_us(std::int32_t t) const;
  void Disable();

  std::int32_t time_cur_ = 0, gain_cur_ = 0, time_min_ = 0, time_max_ = 0, time_def_ = 0;
  std::int32_t ae_default_ = 1;
  bool ae_suspended_ = false;
  std::optional<int> pending_time_, pending_gain_, pending_target_;
  QTimer poll_;
  CoalescedApply apply_{this, [this] { ApplyPending(); }};
  CExposureButton* time_button_ = nullptr;
};

}  // namespace kcam

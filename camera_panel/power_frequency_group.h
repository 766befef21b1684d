// The power-frequency group of native cameras: the anti-flicker choice of the light source.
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

}  // namespace kcam

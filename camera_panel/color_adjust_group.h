// The colour adjustment group of native cameras: hue, saturation and brightness (colour cameras),
// contrast and gamma (every camera), with Defaults.
#pragma once

#include "camera_panel/camera_base_dlg.h"

namespace kcam {

class CCameraHSBNtvDlg : public CCameraBaseDlg {
 public:
  explicit CCameraHSBNtvDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void ReadValues(int flag) override;
  void OnDefaults();
  // The gamma text: gamma / 100 with two decimals.
  static QString GammaText(int gamma);

 private:
  void Show(int index, int value);
  void OnSlider(int index);
  bool showing_ = false;
};

}  // namespace kcam

// The black balance groups of native cameras: per-channel black offsets the SDK's pipeline takes
// off every frame, set by hand or measured once; one offset for grey cameras.
#pragma once

#include "camera_panel/white_balance_groups.h"

namespace kcam {

class CCameraAbbBaseDlg : public COnePushBaseDlg {
 public:
  CCameraAbbBaseDlg(bool colour, const CameraRecord* record, QWidget* parent);
  void UpdateControls() override;
  void ReadValues(int) override { UpdateControls(); }
  // The output depth changed: the variant of the camera's kind follows it.
  void OnFormatChanged();
  // The slider maximum of an output depth (get_MaxBitDepth of a deep output).
  static int MaximumOf(int max_bit_depth);

  void OnBlackBalance();
  void OnDefaults();

 private:
  void Show(const std::uint16_t level[3]);
  void OnSlider(int id);
  bool colour_;
  bool showing_ = false;
};

class CCameraAbbRgbDlg : public CCameraAbbBaseDlg {
 public:
  explicit CCameraAbbRgbDlg(const CameraRecord* record, QWidget* parent = nullptr)
      : CCameraAbbBaseDlg(true, record, parent) {}
};

class CCameraAbbMonoDlg : public CCameraAbbBaseDlg {
 public:
  explicit CCameraAbbMonoDlg(const CameraRecord* record, QWidget* parent = nullptr)
      : CCameraAbbBaseDlg(false, record, parent) {}
};

}  // namespace kcam

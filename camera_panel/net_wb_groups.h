// The white balance groups of network cameras: a colour temperature and a tint with a one-push
// button or a continuous check box, or three colour gains (one push, check box, or the 4K model's
// Global Auto, Manual and ROI). Values the camera reports are not shown on a slider being dragged.
#pragma once

#include <array>

#include "camera_panel/white_balance_groups.h"

namespace kcam {

class CCameraNetWBBaseDlg : public CCameraWBBaseDlg {
 public:
  // check: the continuous box instead of the one-push button.
  CCameraNetWBBaseDlg(const CameraRecord* record, bool check, QWidget* parent);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void ReadValues(int flag) override;
  // Parameters 4 (temperature) and 5 (tint) as the camera reported them.
  void ShowNetworkValue(int parameter, std::int32_t value);

  void OnWhiteBalance();
  void OnAuto();
  void OnDefaults();
  void OnSlider(int index);
  void OnSliderReleased(int index);

 private:
  bool usable() const;  // a temperature-and-tint network camera with a handle, in colour
  void Show(int temp, int tint);
  void ShowOne(int index, int value);
  const bool check_;
  std::array<bool, 2> pending_{};
  bool enabled_ = true;
  bool showing_ = false;
};

class CCameraNetOnceWBDlg : public CCameraNetWBBaseDlg {
 public:
  explicit CCameraNetOnceWBDlg(const CameraRecord* record, QWidget* parent = nullptr)
      : CCameraNetWBBaseDlg(record, false, parent) {}
};

class CCameraNetCheckWBDlg : public CCameraNetWBBaseDlg {
 public:
  explicit CCameraNetCheckWBDlg(const CameraRecord* record, QWidget* parent = nullptr)
      : CCameraNetWBBaseDlg(record, true, parent) {}
};

class CCameraNetGainWBDlg : public CCameraWBBaseDlg {
 public:
  enum class Style { Once, Check, FourK };
  CCameraNetGainWBDlg(const CameraRecord* record, Style style, QWidget* parent);
  void InitDialogLayout() override;
  void UpdateControls() override;
  // Parameters 19, 20, 21 as the camera reported them.
  void ShowNetworkValue(int parameter, std::int32_t value);
  // The 4K model: "ROI" chosen (the live video then shows the white balance area).
  bool roi_chosen() const;

  void OnWhiteBalance();
  void OnAuto();
  void OnMode(std::int32_t mode);
  void OnDefaults();
  void OnSlider(int channel);
  void OnSliderReleased(int channel);

 private:
  bool usable() const;  // a gain network camera with a handle
  void ShowChannel(int channel, int value);
  const Style style_;
  std::array<bool, 3> pending_{}, served_{};
  bool showing_ = false;
};

class CCameraNetOnceGainWBDlg : public CCameraNetGainWBDlg {
 public:
  explicit CCameraNetOnceGainWBDlg(const CameraRecord* record, QWidget* parent = nullptr)
      : CCameraNetGainWBDlg(record, Style::Once, parent) {}
};

class CCameraNetCheckGainWBDlg : public CCameraNetGainWBDlg {
 public:
  explicit CCameraNetCheckGainWBDlg(const CameraRecord* record, QWidget* parent = nullptr)
      : CCameraNetGainWBDlg(record, Style::Check, parent) {}
};

class CCamera4kWBDlg : public CCameraNetGainWBDlg {
 public:
  explicit CCamera4kWBDlg(const CameraRecord* record, QWidget* parent = nullptr)
      : CCameraNetGainWBDlg(record, Style::FourK, parent) {}
};

}  // namespace kcam

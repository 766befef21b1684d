// The colour adjustment groups: hue, saturation and brightness (colour cameras), contrast and gamma
// (every camera), with Defaults. Native and network cameras; UVC devices, the his and sam families
// and network UVC cameras; fbs devices (saturation, contrast and gamma only).
#pragma once

#include <array>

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
  // Network parameters 6 to 10 as the camera reported them.
  void ShowNetworkValue(int parameter, std::int32_t value);

 private:
  void Show(int index, int value);
  void OnSlider(int index);
  void OnSliderReleased(int index);
  bool network() const;
  bool showing_ = false;
  std::array<bool, 5> pending_{};
};

class CCameraHSBUvcDlg : public CCameraBaseDlg {
 public:
  explicit CCameraHSBUvcDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void ShowNetworkValue(int parameter, std::int32_t value);
  void OnDefaults();

 private:
  bool device() const;  // a kind-3 device other than fbs
  void ReadDeviceValues();
  void ReadNetworkValues();
  void SetRange(int index, int min, int max);
  void Show(int index, int value);
  void OnSlider(int index);
  void OnSliderReleased(int index);
  int Write(int index, int value);
  bool showing_ = false;
  std::array<bool, 5> pending_{}, served_{};
  std::array<int, 5> default_{};
};

class CCameraHSBFbsDlg : public CCameraBaseDlg {
 public:
  explicit CCameraHSBFbsDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void OnDefaults();

 private:
  void ReadDeviceValues();
  void Show(int index, int value);
  bool showing_ = false;
};

}  // namespace kcam

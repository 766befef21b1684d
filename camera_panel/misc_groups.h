// The device format group (a plain UVC device's own property pages) and the miscellaneous groups:
// negative, low noise and tone mapping of native cameras (negative of network cameras too);
// sharpness, denoise and negative of network cameras, plain UVC, his and sam devices; sharpness and
// denoise of fbs devices.
#pragma once

#include <functional>

#include "camera_panel/camera_base_dlg.h"

class QComboBox;

namespace kcam {

class CCameraFormatDlg : public CCameraBaseDlg {
 public:
  explicit CCameraFormatDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override { EnableButtons(); }
  void OnStateFlags(bool, std::uint32_t) override { EnableButtons(); }
  // Asks the main frame for the device's first (properties) or second (format) dialog.
  void OnCommand(std::uint32_t command);
  // Where the commands go (tests catch them); the main frame's window by default.
  static inline std::function<void(std::uint32_t)> post_command;

 private:
  bool plain() const;
  void EnableButtons();
};

// Negative, low noise and (microscope edition) tone mapping of native cameras.
class CCameraMiscNtvDlg : public CCameraBaseDlg {
 public:
  void InitDialogLayout() override;
  void UpdateControls() override;
  void ReadValues(int flag) override;
  void OnDefaults();

 protected:
  CCameraMiscNtvDlg(bool tone, const CameraRecord* record, QWidget* parent);

 private:
  void OnNegative();
  void OnLowNoise();
  bool served() const;
  void OnTone(int entry);
  bool tone_;
  bool showing_ = false;
  QComboBox* tone_list_ = nullptr;
};

class CCameraMiscMicroDlg : public CCameraMiscNtvDlg {
 public:
  explicit CCameraMiscMicroDlg(const CameraRecord* record, QWidget* parent = nullptr)
      : CCameraMiscNtvDlg(true, record, parent) {}
};

class CCameraMiscAstroDlg : public CCameraMiscNtvDlg {
 public:
  explicit CCameraMiscAstroDlg(const CameraRecord* record, QWidget* parent = nullptr)
      : CCameraMiscNtvDlg(false, record, parent) {}
};

// Sharpness 0..7 and denoise 0..7 of fbs devices.
class CCameraMiscFbsDlg : public CCameraBaseDlg {
 public:
  explicit CCameraMiscFbsDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void ReadValues(int) override { UpdateControls(); }
  void OnDefaults();

 private:
  bool served() const;
  void ReadDeviceValues();
  void Show(int slider, int text, int value);
  void OnSlider(int slider, int text, int number);
  bool showing_ = false;
};

// Sharpness, denoise and negative of network cameras (parameters 18 and 22), plain UVC devices
// (the UVC layer's sharpness), his devices (properties 22 from generation 10, else the UVC layer,
// and 5) and sam devices (the UVC layer's sharpness). A feature the device lacks shows a range of
// 0..0 and stays disabled.
class CCameraMiscUvcNetDlg : public CCameraBaseDlg {
 public:
  explicit CCameraMiscUvcNetDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void ReadValues(int) override { UpdateControls(); }
  // The network camera's own report of parameter 18 or 22; not shown while that slider is held.
  void ShowNetworkValue(int parameter, std::int32_t value);
  void OnDefaults();
  void OnNegative();
  // A slider moved (every step, also while dragged) or was let go.
  void OnSlider(int slider);
  void OnSliderReleased(int slider);

 private:
  bool engine_family() const;  // his or sam
  bool plain() const;
  void ReadUvcValues();
  void ReadDeviceValues();
  void ReadNetworkValues();
  // The UVC layer's sharpness: its range and whether it is set by hand only.
  bool ReadUvcSharpness(std::int32_t* min, std::int32_t* max);
  void SetRange(int slider, int text, bool available, std::int32_t min, std::int32_t max);
  void Show(int slider, int text, std::int32_t value);
  void PutUvcSharpness(std::int32_t v);

  std::int32_t sharp_dragged_ = 0, denoise_dragged_ = 0, sharp_available_ = 0, denoise_available_ = 0;
  std::int32_t sharp_default_ = 0, denoise_default_ = 0, denoise_value_ = 0;
  bool showing_ = false;
};

}  // namespace kcam

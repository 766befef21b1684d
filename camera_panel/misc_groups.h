// The device format group (a plain UVC device's own property pages) and the miscellaneous groups:
// negative, low noise and tone mapping of native cameras; sharpness and denoise of fbs devices.
#pragma once

#include "camera_panel/camera_base_dlg.h"

#include <functional>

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

}  // namespace kcam

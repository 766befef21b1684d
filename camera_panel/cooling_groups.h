// The cooling and heating groups of native cameras: the cooler on or off, its target temperature
// in the program's unit, its drive level, the fan; the heater level.
#pragma once

#include "camera_panel/camera_base_dlg.h"

class QLineEdit;
class QTimer;

namespace kcam {

class CCameraCoolDlg : public CCameraBaseDlg {
 public:
  explicit CCameraCoolDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void ReadValues(int) override { UpdateControls(); }

  void OnTec(bool on);
  // The typed target to the camera (Enter or Apply); refused with a message when invalid.
  void ApplyTecTarget();
  void OnFan(int position);
  // The timer's look at the drive level.
  void OnPowerTimer();
  // The Celsius setting as this group was made with it (tests set it).
  static void set_celsius_for_tests(int celsius) { celsius_override_ = celsius; }
  // The unit of the label and the target follows the setting (the Preferences changed it).
  void AppendTemperatureUnit();

 private:
  bool celsius() const;
  void ShowTecTarget();
  void ShowTecPower();
  QString label_text_;
  bool dirty_ = false;
  bool showing_ = false;
  QLineEdit* target_ = nullptr;
  QTimer* timer_ = nullptr;
  static inline int celsius_override_ = -1;
};

class CCameraHeatDlg : public CCameraBaseDlg {
 public:
  explicit CCameraHeatDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void ReadValues(int) override { UpdateControls(); }

 private:
  bool showing_ = false;
};

}  // namespace kcam

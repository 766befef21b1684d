// The autofocus group: automatic or manual focus, a one-shot run or a calibration, and the focus
// position by slider, by the two repeat buttons or typed in steps or millimetres. Native cameras
// through options 36 and 37, network cameras through parameters 25 and 26, his devices with
// autofocus through properties 33 and 34; every other camera gets a disabled group.
#pragma once

#include <QPushButton>
#include <optional>

#include "camera_panel/camera_base_dlg.h"
#include "platform/ui/dialog.h"

class QTimer;

namespace kcam {

// A button that keeps firing while held: first after kAfRepeatDelayMs, then at the keyboard's
// repeat rate.
class CRepeatButton : public QPushButton {
 public:
  explicit CRepeatButton(const QString& text, QWidget* parent = nullptr);
  // While held: the keyboard's repeat interval from now on.
  void RestartRepeat();
  static int keyboard_repeat_ms();
};

// A position that reads as a plain text until the mouse is over it, then as a button.
class CAfButton : public QPushButton {
 public:
  CAfButton(bool left_aligned, QWidget* parent = nullptr);
  bool hovering() const { return hovering_; }

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  void restyle();
  bool left_ = false, hovering_ = false;
};

// The position in millimetres (travel in micrometres).
class CAf1Dlg : public ui::Dialog {
 public:
  CAf1Dlg(std::int32_t max_um, std::int32_t min_um, std::int32_t value_um, const QString& text);
  std::int32_t maximum = 0, minimum = 0, value = 0;
  QString text;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// The position in motor steps.
class CAf2Dlg : public ui::Dialog {
 public:
  CAf2Dlg(std::int32_t max, std::int32_t min, std::int32_t value);
  std::int32_t maximum = 0, minimum = 0, value = 0;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class CCameraAfDlg : public CCameraBaseDlg {
 public:
  explicit CCameraAfDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void ReadValues(int) override { UpdateControls(); }
  // A position the camera reported: network parameter 25, or the native camera's event 132.
  void ShowReportedPosition(int code, std::int32_t value);
  void ShowPosition(std::int32_t p, bool with_mm);

  // The commands (buttons, tests).
  void OnAuto();
  void OnManual();
  void OnOnce();
  void OnCalibrate();
  void OnSliderReleased();
  void OnPlus();
  void OnMinus();
  void OnMmButton();
  void OnStepButton();
  void OnTimer();

  bool autofocus_running() const { return running_; }
  // Conversions between positions and micrometres of travel.
  std::int32_t ToMicrometres(std::int32_t p) const;
  std::int32_t ToPosition(std::int32_t um) const;
  QString MmText(std::int32_t p) const;

 private:
  enum class Back { None, Native, Network, His };
  Back back_end() const;
  bool native_mode_readable() const;
  bool network_served(int parameter) const;
  bool has_range() const;
  void WritePosition(std::int32_t p);
  bool WriteMode(std::int32_t mode);
  void ShowRanges();
  void EnableMoves(bool on);
  void MarkAutoFocusStart();
  std::int32_t SliderPosition() const;
  void SetSlider(std::int32_t s);

  // Position range in steps and travel in micrometres.
  std::int32_t pmin_ = 0, pmax_ = 0, tmin_ = 0, tmax_ = 0;
  bool running_ = false;
  CRepeatButton* plus_ = nullptr;
  CRepeatButton* minus_ = nullptr;
  CAfButton* mm_ = nullptr;
  CAfButton* steps_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace kcam

// The capture-side option groups of native cameras (one also of network cameras): bin or skip
// sampling, the frame speed level, the precise frame rate with the USB bandwidth, black level,
// sharpening, noise reduction and digital binning. Each sends a change at once and reads the
// camera again on every camera change.
#pragma once

#include "camera_panel/camera_base_dlg.h"

class QComboBox;

namespace kcam {

class CCameraSampleDlg : public CCameraBaseDlg {
 public:
  explicit CCameraSampleDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void ReadValues(int) override { UpdateControls(); }
  void OnChoice(std::int32_t skip);
};

class CCameraSpeedDlg : public CCameraBaseDlg {
 public:
  explicit CCameraSpeedDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void ReadValues(int) override;
};

class CCameraPreciseDlg : public CCameraBaseDlg {
 public:
  explicit CCameraPreciseDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void ReadValues(int) override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void OnRateMoved(int position);
  void OnBandwidthMoved(int position);

 private:
  bool served() const;
};

// The three single-slider groups share one form: a slider, the value, the ends.
class CCameraSliderOptionDlg : public CCameraBaseDlg {
 public:
  CCameraSliderOptionDlg(const CameraRecord* record, const char16_t* template_name, QWidget* parent);

 protected:
  void set_range_texts(const QString& low, const QString& high);
  void show_value(int value);
};

class CCameraBlackLevelDlg : public CCameraSliderOptionDlg {
 public:
  explicit CCameraBlackLevelDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void ReadValues(int) override { UpdateControls(); }
  void OnMoved(int position);
  // 31, or the deep raw output's maximum while high bit depth is on.
  int Maximum() const;
};

class CCameraUsmDlg : public CCameraSliderOptionDlg {
 public:
  explicit CCameraUsmDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void ReadValues(int) override { UpdateControls(); }
  void OnMoved(int position);
};

class CCameraNrDlg : public CCameraSliderOptionDlg {
 public:
  explicit CCameraNrDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void ReadValues(int) override { UpdateControls(); }
  void OnMoved(int position);
};

class CCameraBinningDlg : public CCameraBaseDlg {
 public:
  explicit CCameraBinningDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void ReadValues(int) override;
  void OnSelection();
  QComboBox* method() const { return method_; }
  QComboBox* number() const { return number_; }

 private:
  QComboBox* method_ = nullptr;
  QComboBox* number_ = nullptr;
};

}  // namespace kcam

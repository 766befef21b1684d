// The white balance groups of native cameras: a colour temperature and a tint, or (with the
// RGB-gain setting) three colour gains; each with a one-push white balance measured by the camera
// and Defaults.
#pragma once

#include <functional>

#include "camera_panel/camera_base_dlg.h"

namespace kcam {

// The base of the groups with a one-push measurement: answers come from a camera thread and reach
// the group only while it still exists.
class COnePushBaseDlg : public CCameraBaseDlg {
 public:
  COnePushBaseDlg(const CameraRecord* record, const char16_t* template_name, QWidget* parent);
  ~COnePushBaseDlg() override;

 protected:
  // The context handed to the camera with a one-push request.
  void* context() { return this; }
  // From any thread: runs `done` on the group's thread when the group still lives.
  static void Deliver(void* context, std::function<void(COnePushBaseDlg*)> done);
};

class CCameraWBBaseDlg : public COnePushBaseDlg {
 public:
  CCameraWBBaseDlg(const CameraRecord* record, QWidget* parent) : COnePushBaseDlg(record, u"IDD_CAMERAWB", parent) {}

 protected:
  // The white balance sliders' value texts: room for a temperature.
  static constexpr ValueTextLook kValueLook{"0", "-15000"};
};

class CCameraWBNtvTemptintDlg : public CCameraWBBaseDlg {
 public:
  explicit CCameraWBNtvTemptintDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void ReadValues(int flag) override;

  void OnWhiteBalance();
  void OnDefaults();

 private:
  void Show(int temp, int tint);
  void OnSlider();
  bool showing_ = false;
};

class CCameraWBNtvRgbgainDlg : public CCameraWBBaseDlg {
 public:
  explicit CCameraWBNtvRgbgainDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void ReadValues(int flag) override;

  void OnWhiteBalance();
  void OnDefaults();

 private:
  void Show(const std::int32_t gain[3]);
  void OnSlider(int channel);
  bool showing_ = false;
};

}  // namespace kcam

// The small groups that choose how the camera delivers its picture: flip, rotate, colour or grey
// (and negative on fbs devices), conversion gain, bit depth and pixel format. Each carries the
// user's choice to the current back end and shows what the camera then holds.
#pragma once

#include "camera_panel/camera_base_dlg.h"

namespace kcam {

class CCameraFlipDlg : public CCameraBaseDlg {
 public:
  explicit CCameraFlipDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void ReadValues(int flag) override;

 private:
  void OnFlip(bool horizontal);
  void ReadEngineStates();
};

class CCameraRotateDlg : public CCameraBaseDlg {
 public:
  explicit CCameraRotateDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void ReadValues(int flag) override;

 private:
  void OnRotate(int angle);
  void ShowRotation();
};

class CCameraModeDlg : public CCameraBaseDlg {
 public:
  explicit CCameraModeDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void ReadValues(int) override { UpdateControls(); }

 private:
  void OnMode(int grey);
  void Show(int grey);
};

class CCameraModeFbsDlg : public CCameraBaseDlg {
 public:
  explicit CCameraModeFbsDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;

 private:
  void OnMode(int mode);
};

class CCameraCGDlg : public CCameraBaseDlg {
 public:
  explicit CCameraCGDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void ReadValues(int) override { UpdateControls(); }

 private:
  void OnGain(std::int32_t value);
};

class CCameraBitDepthDlg : public CCameraBaseDlg {
 public:
  explicit CCameraBitDepthDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;
  void ReadValues(int) override { UpdateControls(); }
  // The model's deep raw depth (10, 12, 14 or 16).
  static int DeepDepth(std::uint64_t flags);

 private:
  void OnDepth(std::int32_t value);
};

class CCameraPixelFormatDlg : public CCameraBaseDlg {
 public:
  explicit CCameraPixelFormatDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void ReadValues(int) override { UpdateControls(); }

 private:
  void OnFormat(int id);
};

}  // namespace kcam

// The dark-field and flat-field groups: build a reference from the live camera (averaging a number
// of frames), switch the correction, and carry the reference to and from a file. The SDK's pipeline
// (native cameras) or the capture engine keeps the reference; the groups only start, show and move it.
#pragma once

#include "camera_panel/camera_base_dlg.h"
#include "camera_panel/camera_panel_ids.h"

class QSpinBox;
class QTimer;

namespace kcam {

class CCameraFieldBaseDlg : public CCameraBaseDlg {
 public:
  void InitDialogLayout() override;
  void ReadValues(int flag) override;
  // The output depth or pixel format changed: the reference state is shown again.
  void OnFormatChanged() { UpdateControls(); }

  void OnEnable();
  void OnCapture();
  void OnImport();
  void OnExport();
  // The frames to average as stored (0 reads 1, 100 and more 99).
  int StoredQuantity() const;

 protected:
  struct Kind {
    bool flat;
    const char16_t* section;  // settings section of the quantity
    int enable_id, capture_id;
    const char16_t* template_name;
  };
  CCameraFieldBaseDlg(const Kind& kind, const CameraRecord* record, QWidget* parent);
  // The status word's state and progress on the controls; false when it could not be read.
  bool ReadState(std::uint32_t option);
  // The quantity typed, clamped and stored.
  int TakeQuantity();
  // While a reference is collected the group follows its progress.
  void FollowProgress(bool on);
  virtual bool served() const = 0;
  // The capture engine began collecting n frames.
  virtual void EngineCaptureStarted(std::uint32_t) {}

  Kind kind_;
  QSpinBox* quantity_ = nullptr;
  QTimer* progress_ = nullptr;
};

class CCameraDfcDlg : public CCameraFieldBaseDlg {
 public:
  explicit CCameraDfcDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  // The capture engine's progress of a reference it collects: "taken / wanted", and with wanted 0
  // the end (Enable and Export follow whether a reference exists). Native cameras report through
  // their status word instead.
  void OnDarkFieldProgress(std::uint32_t taken, std::uint32_t wanted);
  bool collecting() const { return collecting_; }

 protected:
  bool served() const override;
  void EngineCaptureStarted(std::uint32_t n) override { OnDarkFieldProgress(0, n); }

 private:
  bool collecting_ = false;
};

class CCameraFfcDlg : public CCameraFieldBaseDlg {
 public:
  explicit CCameraFfcDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  // The capture engine reports a changed flat-field state.
  void RefreshState() { ReadState(kOptionFfc); }

 protected:
  bool served() const override;
};

}  // namespace kcam

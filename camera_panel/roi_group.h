// The region-of-interest group: the size of the region marked on the live video in output pixels
// (two buttons that open a typed size), Apply to send it to the camera as its hardware region,
// Defaults for the full frame. The live window is reached through kapp::live_region_hooks().
#pragma once

#include <QPushButton>

#include "camera_panel/camera_base_dlg.h"
#include "platform/ui/dialog.h"

namespace kcam {

// A flat button that shows a number, right- or left-aligned, on the group's background.
class CRoiButton : public QPushButton {
 public:
  CRoiButton(bool right_aligned, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  bool right_;
};

// The typed size: an even whole number from 32 to the maximum.
class CRoiDlg : public ui::Dialog {
 public:
  CRoiDlg(int maximum, int value, QWidget* parent = nullptr);
  int maximum;
  int value;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

// The size of a marked region in output pixels: quarter turns swap the sides, binning divides them
// (rounded down to even).
struct RoiOutputSize {
  int width = 0, height = 0;
};
RoiOutputSize roi_output_size(int width, int height, int rotation, int binning);

class CCameraRoiDlg : public CCameraBaseDlg {
 public:
  explicit CCameraRoiDlg(const CameraRecord* record, QWidget* parent = nullptr);
  ~CCameraRoiDlg() override;
  void InitDialogLayout() override;
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void ReadValues(int factory_defaults) override;
  // The size buttons show the marked region again.
  void ShowSelectionSize();
  void OnTypedSize(int axis);
  void OnApply();
  void OnDefaults();

 private:
  bool applies() const;
  bool enabled_ = false;
};

}  // namespace kcam

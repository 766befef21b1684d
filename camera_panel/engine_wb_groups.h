// White balance of the capture engine's device families as colour gains with three modes (global
// automatic, manual, automatic within the white-balance area): fbs and his before generation 10
// (red and blue), his from generation 10 (red, green, blue), sam (red, green, blue).
#pragma once

#include <array>

#include "camera_panel/camera_base_dlg.h"

class QTimer;

namespace kcam {

class CCameraWBEngineDlg : public CCameraBaseDlg {
 public:
  enum class Variant { FbsNxp, His, Sam };
  CCameraWBEngineDlg(const CameraRecord* record, Variant variant, QWidget* parent = nullptr);
  void InitDialogLayout() override;
  void UpdateControls() override;

  void OnMode(std::int32_t mode);
  void OnWhiteBalance();
  void OnDefaults();
  void OnSlider(int channel, int position);
  void OnSliderReleased(int channel);
  void OnTimer();
  // Reads the gains again and moves the sliders that changed (the engine reports a sam device's
  // change; the timer while the device balances itself).
  void ReadGains();
  Variant variant() const { return variant_; }
  // Frames delivered by the device this group balances (the live window counts them in).
  void CountFrames(std::uint32_t n) { frames_ += n; }
  std::uint64_t frames_counted() const { return frames_; }
  // "ROI" is chosen: the device balances within the white-balance area the live video shows.
  bool roi_chosen() const;

 private:
  enum Channel { kRed, kGreen, kBlue };
  bool mine() const;
  bool fbs() const;
  bool three() const { return variant_ != Variant::FbsNxp; }
  int get(int n, std::int32_t* v) const;
  void put(int n, std::int32_t v) const;
  void ShowGain(int channel);
  void ShowMode(std::int32_t mode);
  void EnableForMode(std::int32_t mode);
  void WriteGain(int channel);
  void Disable();
  void PostAreaState() const;

  Variant variant_;
  std::array<std::int32_t, 3> gain_{18, 18, 18}, min_{}, max_{}, def_{18, 18, 18};
  std::int32_t defaultMode_ = kWbModeAutoDefault;
  bool showing_ = false;
  std::uint64_t frames_ = 0;
  QTimer* timer_ = nullptr;
  static constexpr std::int32_t kWbModeAutoDefault = 1;
};

}  // namespace kcam

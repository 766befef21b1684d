// The exposure and gain group of native and network cameras: automatic exposure and its target, the exposure
// time on a cube-root slider with the time the sensor really uses, the analogue gain, Defaults.
//
// Every change goes to the camera and is read back, so a value the camera refuses snaps back.
// Slider drags are coalesced: the camera gets the latest position at most every
// kApplyIntervalMs, so a drag never floods the SDK while the live window draws.
#pragma once

#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "camera_panel/camera_base_dlg.h"
#include "camera_panel/coalesced_apply.h"
#include "outside/pellind/pellind.h"

struct IQuilmar;
class QCheckBox;
class QLabel;
class QSlider;

namespace kcam {

// The button that shows the exposure time: a right-aligned label until the mouse is over it.
class CExposureButton : public QPushButton {
 public:
  using QPushButton::QPushButton;
  bool hovered() const { return hover_; }

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  bool hover_ = false;
};

// Whether an open live stitching or depth-of-field window (state bits) keeps automatic exposure
// off: its section's "DisableAutoExpo" (default on).
bool IsAutoExposureBlocked(std::uint32_t state);
// Auto exposure pauses while a live stitching or depth-of-field window wants a steady exposure and
// comes back after; `set` turns it on or off as the group's check box does.
void FollowAutoExposureBlock(std::uint32_t state, bool auto_on, bool& suspended, const std::function<void(bool)>& set);

class CCameraExposureNtvDlg : public CCameraBaseDlg {
 public:
  explicit CCameraExposureNtvDlg(const CameraRecord* record, QWidget* parent = nullptr);
  ~CCameraExposureNtvDlg() override;

  void DetachCamera() override;
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  // Re-reads automatic exposure, target, time and gain from the camera.
  void ReadValues(int flag = 0) override;
  // After the auto-exposure policy changed: which of time and gain the user may set.
  void UpdateEnableState();
  // The time button: the typed entry of the time (milliseconds, or minutes beyond one minute).
  void OnTimeButton();
  bool auto_exposure_suspended() const { return ae_suspended_; }
  bool auto_exposure_checked() const;
  std::uint32_t current_time() const { return time_cur_; }
  std::uint32_t shown_time() const { return time_shown_; }
  // The writes to the camera so far (slider drags are coalesced into few).
  std::uint64_t camera_writes() const { return writes_; }
  // Runs any write still waiting for its interval (tests, and before the camera changes).
  void FlushPending();

  // A network camera reported a parameter of this group (1 time, 2 gain, 3 target, 11 automatic
  // exposure); a slider the user drags is left alone.
  void ShowNetworkValue(int parameter, std::int32_t value);
  // Whether the time, gain and Defaults may be used (a network camera: when its automatic exposure
  // is served by the numbered calls).
  bool manual_allowed() const { return manual_; }

  static void ExposureEventCallback(void* ctx);

 private:
  void ReadRanges();
  void ShowExposureTime();
  void ShowGain(std::uint16_t g);
  void ShowTarget(std::uint16_t t);
  void OnAutoExposureClicked();
  void OnAutoExposureChanged(bool on);
  void OnDefaults();
  void OnSliderMoved(int id);
  void ApplyPending();
  void OnCameraExposureEvent();
  void SetSliderQuietly(QSlider* s, int v);
  void SizeTimeButton();
  // The back end's values: the native camera, or the network camera's numbered parameters.
  bool served(int parameter) const;
  bool net_get(int parameter, std::int32_t& v) const;
  void net_put(int parameter, std::int32_t v);
  bool read_auto(std::int32_t& v) const;
  bool read_target(std::uint16_t& v) const;
  bool read_time(std::uint32_t& v) const;
  bool read_gain(std::uint16_t& v) const;

  IQuilmar* cam_ = nullptr;
  HPellind net_ = nullptr;
  std::uint32_t kind_ = 0;
  bool manual_ = false;
  // A network camera's slider under the user's hand: its reports do not move it.
  bool drag_time_ = false, drag_gain_ = false, drag_target_ = false;
  bool ae_suspended_ = false;
  std::uint16_t gain_min_ = 0, gain_max_ = 0, gain_def_ = 0;
  std::uint32_t time_min_ = 0, time_max_ = 0, time_def_ = 0;
  std::uint32_t time_cur_ = 0, time_shown_ = 0;
  std::uint64_t writes_ = 0;

  // Positions waiting for the next write, per slider.
  std::optional<int> pending_time_, pending_gain_, pending_target_;
  CoalescedApply apply_{this, [this] { ApplyPending(); }};
  // One exposure event waits in the queue at a time: the SDK may report every frame.
  std::atomic<bool> event_queued_{false};

  QCheckBox* auto_ = nullptr;
  QSlider* target_ = nullptr;
  QLabel* target_text_ = nullptr;
  QSlider* time_ = nullptr;
  CExposureButton* time_button_ = nullptr;
  QSlider* gain_ = nullptr;
  QLabel* gain_text_ = nullptr;
  QPushButton* defaults_ = nullptr;
};

}  // namespace kcam

// The trigger group of native cameras with a trigger: video or trigger mode, the trigger source,
// the trigger-mode exposure time, Single, Loop and Sequence runs with the frame count, and the
// IO options sheet. It owns the program's trigger state (kit/trigger_state.h).
#pragma once

#include <QIcon>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "camera_panel/camera_base_dlg.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace kcam {

class CCameraExposureNtvDlg;

// A translated printf template with its %s and %d places filled in order.
QString fill_placeholders(QString t, std::initializer_list<QString> args);

// The trigger-mode exposure time typed into the minutes, seconds, milliseconds and microseconds
// edits (empty edits count 0).
struct TriggerTimeText {
  QString minutes, seconds, millis, micros;
};
enum class TimeParse { Ok, NotNumber, OutOfRange };
struct TimeParseResult {
  TimeParse status = TimeParse::Ok;
  int field = 0;           // NotNumber: 0 minutes .. 3 microseconds
  std::uint64_t time = 0;  // µs, also when out of range
};
TimeParseResult ParseTriggerTimeText(const TriggerTimeText& t, std::uint32_t min, std::uint32_t max);
// The four texts of a time; the minutes stay empty for cameras whose longest time is below a minute.
TriggerTimeText TriggerTimeTexts(std::uint32_t time, std::uint32_t max);

// The watchdog's time-out in ms for a trigger-mode time of t µs and the camera's three parameters.
std::uint32_t TriggerTimeoutMs(std::uint32_t t, std::int32_t percent, std::int32_t margin, std::int32_t floor);

// Sends the trigger mode (and, with the sequencer, its state and the current sequence) to a camera.
void ApplyTriggerAndSequencer(IQuilmar* camera);

class CCameraTriggerDlg : public CCameraBaseDlg {
 public:
  // still: the instance of cameras with still sizes.
  CCameraTriggerDlg(const CameraRecord* record, bool still, QWidget* parent = nullptr);
  ~CCameraTriggerDlg() override;

  void DetachCamera() override;
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void ReadValues(int factoryDefaults) override;

  // frameArrived: a new frame in a trigger mode; false: the engine's trigger event.
  void OnTriggerEvent(bool frameArrived);
  void UpdateRunButtons();
  void InitDialogLayout() override;
  // The video-mode exposure block (the native exposure group, held inside this one).
  CCameraExposureNtvDlg* video_block() const { return video_; }
  // Where "Options..." opens the camera's IO sheet (the capture side puts its opener here).
  static inline std::function<void(QWidget* parent, const CameraRecord& camera)> open_options;
  // The group of the pane, while it exists.
  static inline CCameraTriggerDlg* current = nullptr;
  // The astronomy edition's name and limits of a trigger recording (the capture side's record
  // naming, which may ask the user): false when cancelled.
  static inline std::function<bool(std::u16string& path, std::uint32_t& time_limit, std::uint32_t& frame_limit)>
      make_record_name;

  // Capture format (0 RGB24, 1 RAW, 2 RGB48) and whether a still comes through the camera's still
  // path: only for cameras with still sizes, in video mode, outside a sequence, for a still size
  // other than the live one.
  int capture_format() const { return static_cast<int>(format_); }
  bool IsStillSizeDifferent() const;
  void FillCaptureFormats();
  QComboBox* live_list() const { return live_; }
  QComboBox* still_list() const { return snap_list_; }
  QComboBox* format_list() const { return formats_; }

  // For tests and the watchdog: the run's frame counter and the time-out check.
  std::uint16_t frame_counter() const { return frame_counter_; }
  void CheckTimeout();

  // Handlers (public so that keyboard, tests and the sheet reach the same paths).
  void OnVideoMode();
  void OnTriggerModeChosen();
  void OnSourceChanged(int entry);
  void OnSingle();
  void OnLoop();
  void OnSequence(bool start);
  void OnSeqNumEdited();
  void OnTriggerTimeEdited();
  void OnOptions();
  void OnGainMoved(int value);
  void OnSnap();
  void OnRecord();

 private:
  bool has(std::uint64_t bits) const { return cam().has(bits); }
  bool io_lines() const { return cam().model.ioctrol != 0; }
  bool external_capable() const;
  bool software_allowed() const;  // mode 1, or mix in external mode
  std::uint32_t ParseTriggerTime(bool quiet);
  void ShowTriggerTime(std::uint32_t time);
  void EnableForMode();
  void EnableForTriggerBlock();
  void UpdateRecordButton();
  void FillSources();
  void StopRun(int id);
  void StartRun(std::uint32_t state, int id, std::uint16_t count);
  void SendEngineTrigger();
  void RestoreCaptions();
  void SetCaption(int id, bool running);
  void Trigger(std::uint16_t count);
  void SetGainText(int gain);
  void StateChanged();
  void PutModeTime(std::uint32_t kind, std::uint32_t us);
  std::uint32_t GetModeTime(std::uint32_t kind, std::uint32_t def);
  void StoreModeTimes();
  bool still_instance() const;
  void FillResolutions();
  void OnLiveChanged();
  void OnStillChanged();
  void OnFormatChanged();
  void ShowRecordIcon(bool recording);
  void EnableLiveList(bool allowed);
  void EndTriggerRecording();

  bool still_;
  bool updating_ = false;
  std::uint16_t gain_min_ = 0, gain_max_ = 0, gain_def_ = 0;
  std::uint32_t expo_min_ = 0, expo_max_ = 0, expo_def_ = 0;
  std::uint32_t video_time_ = 0, trigger_time_ = 0;
  std::uint16_t frame_counter_ = 0, seq_num_ = 1;
  int timeouts_ = 0;  // time-outs in a row without a frame
  QString captions_[3];
  QComboBox* source_ = nullptr;
  QLineEdit* time_[4] = {};
  QLineEdit* seq_edit_ = nullptr;
  QTimer* watchdog_ = nullptr;
  CCameraExposureNtvDlg* video_ = nullptr;
  QComboBox* live_ = nullptr;
  QComboBox* snap_list_ = nullptr;
  QComboBox* formats_ = nullptr;
  QLabel* live_label_ = nullptr;
  QLabel* still_label_ = nullptr;
  QIcon snap_icon_, record_icon_, stop_icon_;
  std::uint32_t format_ = 0;
  bool record_pending_ = false;
};

}  // namespace kcam

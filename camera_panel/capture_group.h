// The capture and resolution group: Snap and Record, the live and still resolutions and the capture
// format (RGB24, RAW, RGB48) of native cameras and video devices. The still road reads the format
// and whether a still must come through the camera's still path (kapp::capture_choice()).
#pragma once

#include <QIcon>
#include <cstdint>

#include "camera_panel/camera_base_dlg.h"

class QComboBox;

namespace kcam {

// The drawn pictures of Snap (0), Record (1) and Record while recording (2), size pixels square.
QIcon capture_button_icon(int kind, int size);
// "%d x %d" as the resolution lists show a size, and the packed size (height << 16 | width) each
// entry carries.
QString resolution_text(int w, int h);
std::uint32_t packed_size(int w, int h);

// Whether the camera gives RAW frames (a Bayer or mono raw format), and of 9 bits or more (RGB48).
bool camera_offers_raw(IQuilmar* camera, bool* deep);
// Fills a format list with what the camera gives and selects `format`, or RGB24 when the camera
// cannot give it; returns the one selected.
std::uint32_t fill_capture_formats(QComboBox* list, IQuilmar* camera, std::uint32_t format);
// The camera's still-image interface (the caller releases it); null when it has none.
IQuilmarStillImage* still_interface(IQuilmar* cam);
// A request to the current video window, posted as the main frame's other requests are: the
// group's own handler has returned first.
void post_video_request(std::uint32_t message, std::uintptr_t w, std::intptr_t l);
// One of the video window's commands (Capture, Record), posted to the main frame.
void post_video_command(std::uint32_t id);

class CCameraPreviewDlg : public CCameraBaseDlg {
 public:
  explicit CCameraPreviewDlg(const CameraRecord* record, QWidget* parent = nullptr);
  ~CCameraPreviewDlg() override;

  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void ReadValues(int factory_defaults) override;
  void FillCaptureFormats();
  bool IsStillSizeDifferent() const;
  int capture_format() const { return static_cast<int>(format_); }
  std::uint32_t still_flags() const { return still_flags_; }
  bool record_pending() const { return record_pending_; }

  QComboBox* live_list() const { return live_; }
  QComboBox* still_list() const { return still_; }
  QComboBox* format_list() const { return formats_; }

 private:
  void FillStillSizes();
  void FillNetworkSizes(HPellind net);
  void FillLiveResolutions(QComboBox* list);
  void OnLiveChanged();
  void OnStillChanged();
  void OnFormatChanged();
  void OnSnap();
  void OnRecord();
  void ShowRecordIcon(bool recording);
  void EnableLists();
  bool trigger_camera() const;

  QComboBox* live_ = nullptr;
  QComboBox* still_ = nullptr;
  QComboBox* formats_ = nullptr;
  QIcon snap_icon_, record_icon_, stop_icon_;
  std::uint32_t still_flags_ = 0;
  int cached_still_ = -1;
  bool cached_valid_ = false;
  bool updating_ = false;
  bool duplicate_ = false;
  bool record_pending_ = false;
  std::uint32_t format_ = 0;
};

}  // namespace kcam

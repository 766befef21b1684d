// The camera pane: the list of attached cameras at the top, then the collapsible groups that set
// the camera of the current live window. The pane keeps the record of that camera (which the live
// window reports as it opens, switches and closes cameras), derives the device type and the
// capabilities from it, and lays out the groups of that device type.
#pragma once

#include <QPointer>
#include <QTreeWidget>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

#include "camera_panel/camera_record.h"

struct IQuilmar;
class QMenu;
class QScrollArea;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace kcam {

class CCameraBaseDlg;
class CCameraExposureNtvDlg;
class CCameraExposureUvcDlg;
class CCameraExposureFbsHisSamDlg;
class CCameraFlipDlg;
class CCameraRotateDlg;
class CCameraModeDlg;
class CCameraModeFbsDlg;
class CCameraCGDlg;
class CCameraBitDepthDlg;
class CCameraPixelFormatDlg;
class CCameraWBNtvTemptintDlg;
class CCameraWBNtvRgbgainDlg;
class CCameraAbbRgbDlg;
class CCameraAbbMonoDlg;
class CCameraHSBNtvDlg;
class CCameraLsNtvDlg;
class CCameraAfDlg;
class CCameraWBUvcDlg;
class CCameraWBEngineDlg;
class CCameraDfcDlg;
class CCameraHistogramDlg;
class CCameraCoolDlg;
class CCameraLiveStackDlg;
class CCameraFormatDlg;
class CCameraMiscNtvDlg;
class CCameraMiscFbsDlg;
class CCameraMiscUvcNetDlg;
class CCameraHeatDlg;
class CCameraFfcDlg;
class CCameraPreviewDlg;
class CCameraTriggerDlg;
class CCameraBpsDlg;
class CCameraCodecDlg;
class CCameraRoiDlg;
class CCameraSampleDlg;
class CCameraSpeedDlg;
class CCameraPreciseDlg;
class CCameraBlackLevelDlg;
class CCameraUsmDlg;
class CCameraNrDlg;
class CCameraBinningDlg;
class CCameraPresetDlg;
class CCameraNetWBBaseDlg;
class CCameraNetGainWBDlg;
class CCameraHSBUvcDlg;
class CCameraHSBFbsDlg;
class CCameraLsUvcDlg;
class EngineDevice;
class FieldCorrection;

// The record the live window's camera gets compared with: which layout and groups it needs.
struct DeviceProfile {
  std::uint32_t device_type;
  std::uint8_t format_type;
  CameraCaps caps;
};

// The sample-format choice of a native camera's capabilities.
std::uint8_t format_type_of(std::uint64_t flags);
// The device type of a camera (kinds 1..3) from what the record holds; the plain UVC white-balance
// test is given as a flag.
std::uint32_t device_type_of(const CameraRecord& r, bool uvc_white_balance);

class CCameraPane : public QWidget {
 public:
  // camera_list: the main frame's list of cameras (a QTreeWidget), kept at the pane's top.
  explicit CCameraPane(QWidget* camera_list, QWidget* parent = nullptr);
  ~CCameraPane() override;

  // From the live window: a camera opened (handle given) or none (all zero).
  void OnCameraChanged(std::uintptr_t capture, void* object, int kind, std::uint32_t families, const void* model);
  // From the main frame: state bits set or cleared.
  void OnStateFlags(bool set, std::uint32_t bits);
  // A camera's own change of a setting (a network camera's parameter number and value): shown in
  // the group that shows it.
  void OnNetworkOptionChanged(int option, std::int32_t value);
  // The camera moved its exposure (automatic exposure): every exposure block shows the sensor's time.
  void OnCameraExposureChanged();
  // The camera list from the last camera scan: one entry per camera (activating it opens the camera),
  // or a "No device" line that opens nothing.
  void BuildCameraList();
  // The autofocus state the live view writes over the picture (1 focused .. 5 down), 0 when the
  // autofocus group is not shown or folded, or the camera does not say.
  std::uint32_t GetAfFeedback();

  const CameraRecord& camera() const { return rec_; }
  IQuilmar* native_camera() const { return rec_.native(); }

  // Groups: the layout's ids in order (the capture group first when it has a dialog).
  std::vector<int> group_ids() const;
  bool has_group(int id) const;
  bool IsGroupCollapsed(int id) const;
  void SetGroupCollapsed(int id, bool collapsed);
  QToolButton* group_caption(int id) const;
  CCameraBaseDlg* group_dialog(int id) const;
  bool IsGroupEnabled(int id) const;
  void RebuildLayout();
  std::uint64_t rebuilds() const { return rebuilds_; }
  void RestoreGroupState();
  void SaveState() const;
  void CollapseAll(bool collapsed);
  void UpdateAreaStates();
  void PostExposureAreaState();
  // The engine families' white-balance area: shown while their group is open on "ROI".
  void PostWhiteBalanceAreaState();
  bool EngineWhiteBalanceAreaShown() const;
  // The sam family's exposure area: shown while the exposure group is open with Auto Exposure.
  void PostAreaStateSam();
  // The pane's context menu (the commands of kCmd*).
  QMenu* context_menu();
  void RunMenuCommand(int command);

  CCameraExposureNtvDlg* exposure_group() const { return exposure_; }
  CCameraExposureUvcDlg* uvc_exposure_group() const { return exposure_uvc_; }
  CCameraExposureFbsHisSamDlg* engine_exposure_group() const { return exposure_fhs_; }
  CCameraFlipDlg* flip_group() const { return flip_; }
  CCameraRotateDlg* rotate_group() const { return rotate_; }
  CCameraModeDlg* mode_group() const { return mode_; }
  CCameraModeFbsDlg* mode_fbs_group() const { return mode_fbs_; }
  CCameraCGDlg* cg_group() const { return cg_; }
  CCameraBitDepthDlg* bit_depth_group() const { return bit_depth_; }
  CCameraPixelFormatDlg* pixel_format_group() const { return pixel_format_; }
  CCameraWBNtvTemptintDlg* temptint_group() const { return wb_temptint_; }
  CCameraWBNtvRgbgainDlg* rgb_gain_group() const { return wb_rgb_; }
  CCameraAbbRgbDlg* black_balance_group() const { return abb_rgb_; }
  CCameraAbbMonoDlg* mono_black_balance_group() const { return abb_mono_; }
  CCameraHSBNtvDlg* color_adjust_group() const { return hsb_; }
  CCameraLsNtvDlg* power_group() const { return hz_; }
  CCameraDfcDlg* dfc_group() const { return dfc_; }
  CCameraHistogramDlg* histogram_group() const { return hist_; }
  CCameraCoolDlg* cool_group() const { return cool_; }
  CCameraLiveStackDlg* live_stack_group() const { return live_stack_; }
  CCameraFormatDlg* format_group() const { return format_; }
  CCameraMiscNtvDlg* misc_group() const { return misc_; }
  CCameraMiscFbsDlg* misc_fbs_group() const { return misc_fbs_; }
  CCameraMiscUvcNetDlg* misc_uvc_net_group() const { return misc_uvc_net_; }
  CCameraHeatDlg* heat_group() const { return heat_; }
  CCameraFfcDlg* ffc_group() const { return ffc_; }
  CCameraPreviewDlg* capture_group() const { return preview_; }
  CCameraTriggerDlg* trigger_group() const { return trigger_; }
  CCameraBpsDlg* bandwidth_group() const { return bps_; }
  CCameraCodecDlg* codec_group() const { return codec_; }
  CCameraRoiDlg* roi_group() const { return roi_; }
  CCameraSampleDlg* sample_group() const { return sample_; }
  CCameraSpeedDlg* speed_group() const { return speed_; }
  CCameraPreciseDlg* precise_group() const { return precise_; }
  CCameraBlackLevelDlg* black_level_group() const { return black_level_; }
  CCameraUsmDlg* usm_group() const { return usm_; }
  CCameraNrDlg* nr_group() const { return nr_; }
  CCameraBinningDlg* binning_group() const { return binning_; }
  CCameraPresetDlg* preset_group() const { return preset_; }
  // A preset was loaded: every group after the first reads the camera again.
  void ReadValuesAfterPreset(bool factory);
  CCameraAfDlg* af_group() const { return af_; }
  CCameraWBUvcDlg* uvc_white_balance_group() const { return wb_uvc_; }
  // The engine families' white balance: fbs and older his, his from generation 10, sam.
  CCameraWBEngineDlg* engine_white_balance_group(int device_type) const;
  // Network white balance: temperature and tint (one push, check box), gains (one push, check box, 4K).
  CCameraNetWBBaseDlg* net_once_wb_group() const { return wb_net_once_; }
  CCameraNetWBBaseDlg* net_check_wb_group() const { return wb_net_check_; }
  CCameraNetGainWBDlg* net_once_gain_wb_group() const { return wb_net_once_gain_; }
  CCameraNetGainWBDlg* net_check_gain_wb_group() const { return wb_net_check_gain_; }
  CCameraNetGainWBDlg* net_4k_wb_group() const { return wb_net_4k_; }
  CCameraHSBUvcDlg* uvc_color_adjust_group() const { return hsb_uvc_; }
  CCameraHSBFbsDlg* fbs_color_adjust_group() const { return hsb_fbs_; }
  CCameraLsUvcDlg* uvc_power_group() const { return hz_uvc_; }
  // The white balance area the live video shows: the engine families' and the 4K model's.
  bool WhiteBalanceAreaShown() const;
  // Frames the live window took from an engine device: the white-balance group of its family counts them.
  void CountFrames(std::uint32_t frames);
  // A group changed the native camera's output depth: the groups that follow it read again.
  void NotifyFormatChanged();
  // The caption of the exposure group.
  QToolButton* exposure_caption() const { return group_caption(1); }

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override;
  // A new theme: the camera list's names and icons take its text colour.
  void changeEvent(QEvent* e) override;
  // The pane sits in the main window, so its controls' access keys share Alt+letter with the menu
  // bar: they answer only while the focus is in the pane; elsewhere the menu bar's menu opens.
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool WheelOverValue(QObject* watched, QEvent* e);

 private:
  void InkCameraList();
  QPointer<QTreeWidget> camera_list_;
  struct Group {
    int id;
    QWidget* box;
    QToolButton* caption;
    CCameraBaseDlg* dlg;
  };
  void SaveDeviceProfile();
  void AddGroup(int id, CCameraBaseDlg* dlg);
  void BuildLayout();
  void BuildNative(bool trigger);
  void BuildUvc();
  void BuildNetUvc();
  void BuildFbs();
  void BuildHisFamily();
  void BuildNet();
  void BuildNetCheck();
  std::vector<CCameraBaseDlg*> dialogs() const;
  // Which controls of each group follow the pane's width (group_anchors.cpp).
  void GiveAnchors();
  bool has_group_dialog(const CCameraBaseDlg* d) const;
  void OpenDevices();
  bool his_af() const;
  void RefreshAfFeedback();
  // Every live area's state for the camera just changed to.
  void PostAllAreaStates();
  void PostArea(std::intptr_t area, bool show);

  CameraRecord rec_;
  std::unique_ptr<EngineDevice> device_;
  std::unique_ptr<SovrakControls> uvc_;
  std::unique_ptr<FieldCorrection> fields_;
  QVBoxLayout* groups_layout_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  std::vector<Group> groups_;
  std::vector<bool> area_cache_;
  std::uint64_t rebuilds_ = 0;
  QMenu* menu_ = nullptr;
  QTimer* af_timer_ = nullptr;  // refreshes a his device's autofocus state once a second

  CCameraPreviewDlg* preview_ = nullptr;
  CCameraExposureNtvDlg* exposure_ = nullptr;
  CCameraExposureUvcDlg* exposure_uvc_ = nullptr;
  CCameraExposureFbsHisSamDlg* exposure_fhs_ = nullptr;
  CCameraFlipDlg* flip_ = nullptr;
  CCameraRotateDlg* rotate_ = nullptr;
  CCameraModeDlg* mode_ = nullptr;
  CCameraModeFbsDlg* mode_fbs_ = nullptr;
  CCameraCGDlg* cg_ = nullptr;
  CCameraBitDepthDlg* bit_depth_ = nullptr;
  CCameraPixelFormatDlg* pixel_format_ = nullptr;
  CCameraWBNtvTemptintDlg* wb_temptint_ = nullptr;
  CCameraWBNtvRgbgainDlg* wb_rgb_ = nullptr;
  CCameraAbbRgbDlg* abb_rgb_ = nullptr;
  CCameraAbbMonoDlg* abb_mono_ = nullptr;
  CCameraHSBNtvDlg* hsb_ = nullptr;
  CCameraLsNtvDlg* hz_ = nullptr;
  CCameraDfcDlg* dfc_ = nullptr;
  CCameraHistogramDlg* hist_ = nullptr;
  CCameraCoolDlg* cool_ = nullptr;
  CCameraLiveStackDlg* live_stack_ = nullptr;
  CCameraFormatDlg* format_ = nullptr;
  CCameraMiscNtvDlg* misc_ = nullptr;
  CCameraMiscFbsDlg* misc_fbs_ = nullptr;
  CCameraMiscUvcNetDlg* misc_uvc_net_ = nullptr;
  CCameraHeatDlg* heat_ = nullptr;
  CCameraFfcDlg* ffc_ = nullptr;
  CCameraTriggerDlg* trigger_ = nullptr;
  CCameraBpsDlg* bps_ = nullptr;
  CCameraCodecDlg* codec_ = nullptr;
  CCameraRoiDlg* roi_ = nullptr;
  CCameraSampleDlg* sample_ = nullptr;
  CCameraSpeedDlg* speed_ = nullptr;
  CCameraPreciseDlg* precise_ = nullptr;
  CCameraBlackLevelDlg* black_level_ = nullptr;
  CCameraUsmDlg* usm_ = nullptr;
  CCameraNrDlg* nr_ = nullptr;
  CCameraBinningDlg* binning_ = nullptr;
  CCameraPresetDlg* preset_ = nullptr;
  bool roi_area_folded_ = true;  // as last told to the live window
  int engine_wb_area_ = -1;      // the engine families' white-balance area as last told (-1: not yet)
  CCameraAfDlg* af_ = nullptr;
  CCameraWBUvcDlg* wb_uvc_ = nullptr;
  CCameraWBEngineDlg* wb_fbs_ = nullptr;
  CCameraWBEngineDlg* wb_his_ = nullptr;
  CCameraWBEngineDlg* wb_sam_ = nullptr;
  CCameraNetWBBaseDlg* wb_net_once_ = nullptr;
  CCameraNetWBBaseDlg* wb_net_check_ = nullptr;
  CCameraNetGainWBDlg* wb_net_once_gain_ = nullptr;
  CCameraNetGainWBDlg* wb_net_check_gain_ = nullptr;
  CCameraNetGainWBDlg* wb_net_4k_ = nullptr;
  CCameraHSBUvcDlg* hsb_uvc_ = nullptr;
  CCameraHSBFbsDlg* hsb_fbs_ = nullptr;
  CCameraLsUvcDlg* hz_uvc_ = nullptr;
};

// Puts the pane into the main frame's camera-pane slot and routes the live window's reports to it.
void install_camera_pane();

}  // namespace kcam

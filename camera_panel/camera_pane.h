// The camera pane: the list of attached cameras at the top, then the collapsible groups that set
// the camera of the current live window. The pane keeps the record of that camera, which the
// live window reports as it opens, switches and closes cameras.
#pragma once

#include <QWidget>
#include <cstdint>

struct IQuilmar;
class QToolButton;

namespace kcam {

class CCameraExposureNtvDlg;

// The camera of the current video window.
struct CurrentCamera {
  std::uint32_t kind = 0;        // kKind*: none, native, network, engine device; 4..6 files and streams
  std::uintptr_t capture = 0;    // the capture engine's connection
  void* object = nullptr;        // native: the SDK's camera interface; network: the camera handle
  std::int32_t state = 0;        // activity bits, reset at every camera change
  std::uint32_t families = 0;    // the capture engine's device-family bits
};

class CCameraPane : public QWidget {
 public:
  explicit CCameraPane(QWidget* camera_list, QWidget* parent = nullptr);

  // From the live window: a camera opened (handle given) or none (all zero).
  void OnCameraChanged(std::uintptr_t capture, void* object, int kind, std::uint32_t families, const void* model);

  const CurrentCamera& camera() const { return cam_; }
  IQuilmar* native_camera() const;
  CCameraExposureNtvDlg* exposure_group() const { return exposure_; }
  // The group's caption button, which folds it.
  QToolButton* exposure_caption() const { return exposure_caption_; }

 private:
  CurrentCamera cam_;
  CCameraExposureNtvDlg* exposure_ = nullptr;
  QToolButton* exposure_caption_ = nullptr;
};

// Puts the pane into the main frame's camera-pane slot and routes the live window's reports to it.
void install_camera_pane();

}  // namespace kcam

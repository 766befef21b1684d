// The groups of cameras that stream compressed video: the bandwidth of a network camera and the
// codec choice of a network camera or of a sam-family video device.
#pragma once

#include <cstdint>
#include <vector>

#include "camera_panel/camera_base_dlg.h"

class QComboBox;

namespace kcam {

// The distinct FOURCCs of the capture engine's capability list of a connection, ascending.
std::vector<std::uint32_t> EnumCodecCapabilities(std::uintptr_t capture);
// A FOURCC as its four characters, lowest byte first; 0 is "RGB".
QString fourcc_text(std::uint32_t fourcc);
// A bandwidth as the group shows it: v / 1024 with one decimal, 0 as "0".
QString bandwidth_text(std::int32_t v);

class CCameraBpsDlg : public CCameraBaseDlg {
 public:
  explicit CCameraBpsDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  // The camera reported a changed parameter: the bandwidth follows unless the user drags it.
  void OnNetworkBandwidth(int option, std::int32_t value);
  bool dragging() const { return dragging_; }

 private:
  bool available() const;
  void OnMoved(int position);
  void OnReleased();
  void OnDefaults();
  void Show(std::int32_t v);

  QSlider* slider_ = nullptr;
  bool dragging_ = false;
};

class CCameraCodecDlg : public CCameraBaseDlg {
 public:
  explicit CCameraCodecDlg(const CameraRecord* record, QWidget* parent = nullptr);
  void UpdateControls() override;
  // A sam device: the index-th smallest FOURCC of its capability list goes to the live window.
  void SetCodecByIndex(int index);
  // The network camera reported its codec index (parameter 24).
  void OnNetworkCodec(std::int32_t index);
  QComboBox* list() const { return list_; }

 private:
  bool network_served() const;
  bool sam_device() const;
  void OnChosen(int index);
  void OnDefaults();
  void SelectQuietly(int index);
  void SelectFourcc(std::uint32_t fourcc);

  QComboBox* list_ = nullptr;
  std::vector<std::uint32_t> codes_;  // sam: the FOURCC of each entry
};

}  // namespace kcam

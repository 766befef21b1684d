// The live histogram group: the histogram of the running stream (native cameras and sam devices) as
// a graph with the level markers, the level range typed or dragged, and the camera's automatic
// levels. Frames come on a camera thread into one of two slots; the group shows the newest.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "camera_panel/camera_base_dlg.h"
#include "kit/histogram_graph.h"

class QComboBox;
class QSpinBox;

namespace kcam {

// The graph lives in the shell: the count dialogs draw their colour ranges with it too.
using kapp::CHistogramGraph;
using kapp::IHistogramGraph;
using kapp::kChannelBlue;
using kapp::kChannelGreen;
using kapp::kChannelGrey;
using kapp::kChannelRed;
using kapp::kChannelRgb;

class CCameraHistogramDlg : public CCameraBaseDlg, public IHistogramGraph {
 public:
  explicit CCameraHistogramDlg(const CameraRecord* record, QWidget* parent = nullptr);
  ~CCameraHistogramDlg() override;

  void InitDialogLayout() override;
  void DetachCamera() override;
  void UpdateControls() override;
  void OnStateFlags(bool set, std::uint32_t bits) override;
  void ReadValues(int) override { UpdateControls(); }

  int GetLevels(std::uint16_t low[4], std::uint16_t high[4]) override;
  int SetLevels(const std::uint16_t low[4], const std::uint16_t high[4]) override;

  // Starts the camera's histogram while the group is unfolded, stops it while folded.
  void RegisterHistogramCallback();
  // The camera's colour or grey mode changed.
  void OnChromeChanged();
  // A typed or stepped level (low or high edit).
  void ApplyTypedLevel(bool high);
  void OnLevelMode(int entry);
  void OnChannel(int entry);
  void OnScale(int entry);

  CHistogramGraph* graph() const { return graph_; }
  // Frames the camera handed over, and those shown.
  std::uint64_t frames_in() const { return frames_in_; }
  std::uint64_t frames_shown() const { return frames_shown_; }

 private:
  bool served() const;
  void FillChannelList();
  void ShowLevelRange();
  void SetItemUInt(QSpinBox* box, unsigned value);
  void SetLevelControls(bool on);
  void UnifyColourLevels();
  void ShowSlot(int slot);
  static void OnSdkHistogram(const float* luma, const float* red, const float* green, const float* blue, void* ctx);
  static void OnEngineHistogram(const std::uint32_t* bins, int channels, void* ctx);
  static void OnSdkChrome(void* ctx);
  // From a camera thread: the frame goes to a free slot (or over slot 1) and the group is told.
  void Offer(const CHistogramGraph::Bins& bins);

  CHistogramGraph* graph_ = nullptr;
  QComboBox* mode_ = nullptr;
  QComboBox* channel_ = nullptr;
  QComboBox* scale_ = nullptr;
  QSpinBox* low_ = nullptr;
  QSpinBox* high_ = nullptr;
  bool showing_ = false;
  bool registered_ = false;
  std::array<CHistogramGraph::Bins, 2> slots_{};
  std::atomic<std::uint32_t> pending_{0};
  std::mutex slot_lock_;
  std::atomic<std::uint64_t> frames_in_{0};
  std::uint64_t frames_shown_ = 0;
};

}  // namespace kcam

// The live stacking group (astronomy edition): the live frames of the current camera go through the
// image-processing library's live stacker, whose results the capture engine shows in place of the
// live picture. Additive or averaging, planet or deep sky, aligned or not, over a number of frames.
#pragma once

#include <atomic>
#include <cstdint>

#include "camera_panel/camera_base_dlg.h"
#include "outside/corvane/corvane.h"
#include "platform/ui/window.h"

struct TrevoLiveStack;
class QTimer;
namespace kapp {
class CFocusEdit;
}

namespace kcam {

// A window of its own, so that the frame-count edit's message (1174) reaches it.
class CCameraLiveStackDlg : public CCameraBaseDlg, public ui::Window {
 public:
  explicit CCameraLiveStackDlg(const CameraRecord* record, QWidget* parent = nullptr);
  ~CCameraLiveStackDlg() override;
  void InitDialogLayout() override;
  void UpdateControls() override;

  // Starts stacking when none runs, else stops it.
  void OnEnable();
  // The typed frame count to a running stacker; a count outside 1..99 is refused with a message.
  void ApplyFrameCount();
  bool running() const { return stacker_ != nullptr; }
  TrevoLiveStack* stacker() const { return stacker_; }
  std::uint32_t input_count() const { return in_; }
  std::uint32_t output_count() const { return out_; }
  int status_posts() const { return status_posts_; }
  // The counts to their texts (the timer's work).
  void ShowCounts();

  const ui::MessageTable& messages() const override { return kMessages; }

 private:
  static const ui::MessageTable kMessages;
  ui::LRESULT OnFrameCountCommit(ui::Message& m);
  void EnableControls();
  void Stop();
  void OnStatusChanged();
  static int StackFrameHook(void* context, std::intptr_t pixels, std::intptr_t width, std::intptr_t height);
  static void StackStatusCallback(void* context, std::intptr_t width, std::intptr_t height, std::intptr_t stride,
                                  int status, const void* result);

  TrevoLiveStack* stacker_ = nullptr;
  CorvaneStackSink sink_{nullptr, nullptr};
  std::atomic<const char16_t*> status_key_{nullptr};
  std::atomic<std::uint32_t> in_{0}, out_{0};
  std::atomic<int> status_posts_{0};
  kapp::CFocusEdit* number_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace kcam

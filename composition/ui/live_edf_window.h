// The live depth-of-field window: an image window (kind 5) whose picture is the fusion of the live
// video of the current video window, with the live video in a small inset in one corner that the
// user can drag to another corner. When live depth of field stops, the fused picture stays as an
// ordinary still image.
#pragma once

#include <QPoint>
#include <atomic>
#include <cstdint>

#include "outside/corvane/corvane.h"
#include "outside/plexara/plexara.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kcompose {

class CEdfView : public kviews::CVantorView {
 public:
  explicit CEdfView(kviews::CVantorFrame* frame);
  ~CEdfView() override;

  // Ends live depth of field; keep leaves the fused picture as the window's still image. Any number
  // of calls: only the first does something.
  void StopLiveEdf(bool keep);
  // Title, zoom and the frame hook; called once the window is in the main frame.
  void OnInitialUpdate();

  bool running() const { return running_.load(); }
  bool capturing() const { return capturing_.load(); }
  bool dragging() const { return dragging_; }
  int drag_target() const { return drag_target_; }
  int corner() const { return corner_; }
  int inset_percent() const { return inset_percent_; }
  // The inset's rectangle in corner 1..4 (client coordinates).
  RECT GetInsetRect(int corner) const;
  // Fused pictures shown so far.
  std::uint64_t results_shown() const { return results_shown_; }
  PlexaraEdf* engine() const { return edf_; }

  void OnStartPause();
  void OnUpdateStartPause(ui::CommandState& s);

  bool CanEdit() const override;
  bool HasImage() const override;
  int GetKeepOutRect(RECT* r) const override;
  bool NeedsBufferedDraw() const override;

  // Mouse and keys of the inset (public for tests that drive them without an input device).
  bool InsetButtonDown(QPoint client);
  bool InsetMouseMove(QPoint client);
  bool InsetButtonUp();
  bool InsetKeyDown();

 protected:
  const ui::CommandTable& commands() const override;
  const ui::MessageTable& messages() const override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  friend class CEdfFrame;
  static int OnCameraFrame(void* context, std::intptr_t a, std::intptr_t b, std::intptr_t c, int n);
  static void OnEdfFrameReady(void* context);
  static void OnEdfError(void* context, int code);
  ui::LRESULT OnResult(ui::Message& m);
  ui::LRESULT OnError(ui::Message& m);
  ui::LRESULT OnSettingsChanged(ui::Message& m);
  ui::LRESULT OnLiveFrame(ui::Message& m);
  HCorvane live_connection() const;
  void EndDrag(bool move);

  kimage::Dib picture_;               // the first picture, until the window is placed
  ui::Hwnd source_ = ui::Hwnd::null;  // the video frame
  HCorvane connection_ = nullptr;
  PlexaraFramePushFn push_ = nullptr;
  PlexaraEdf* edf_ = nullptr;
  std::atomic<bool> running_{true}, accepting_{true}, capturing_{true};
  std::atomic<int> in_flight_{0};
  std::atomic<bool> result_posted_{false}, frame_posted_{false};
  std::atomic<int> frame_w_{0}, frame_h_{0};  // size of the frames the hook hands on
  bool dragging_ = false;
  int drag_target_ = 0;
  int corner_ = 1;
  int inset_percent_ = 25;
  std::uint64_t results_shown_ = 0;
};

class CEdfFrame : public kviews::CVantorFrame {
 public:
  CEdfFrame();
  ~CEdfFrame() override;
  CEdfView* edf_view() const;

 protected:
  void closeEvent(QCloseEvent* e) override;
};

// The live depth-of-field window of the program, or null.
CEdfFrame* live_edf_window();
// Opens a live depth-of-field window on the current video window; null when there is none or no
// live frame size.
CEdfFrame* OpenLiveEdfWindow();
// The inset width in percent for the setting EDF\Size.
int edf_inset_percent(int size_setting);

}  // namespace kcompose

// The live stitching window: an image window (kind 4) that builds a panorama from the live video
// of the current video window while the user moves the specimen. While it runs, the view shows the
// visible part of the canvas, the live frame at its place with a border in the colour of the
// matching state, and scrolls after the frame; when it stops the panorama becomes its still image.
#pragma once

#include <QImage>
#include <QRect>
#include <atomic>
#include <cstdint>

#include "outside/corvane/corvane.h"
#include "outside/plexara/plexara.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kcompose {

// What the view keeps of the engine's last result.
struct LiveStitchResult {
  int canvasWidth = 0, canvasHeight = 0;
  int frameX = 0, frameY = 0;  // left edge; lowest row counted from the canvas's bottom row
  int state = 0;
  float quality = -1.0f;  // percent
  bool contentChanged = false, canvasResized = false;
};

class CStitchView : public kviews::CVantorView {
 public:
  explicit CStitchView(kviews::CVantorFrame* frame);
  ~CStitchView() override;

  // Ends live stitching; keep makes the panorama the window's still image. Only the first call
  // does something.
  void StopStitch(bool keep);
  void OnInitialUpdate();
  // Scrolls so that the live frame stays in sight (aggressive or passive, as set).
  void FollowLiveFrame();

  bool running() const { return running_.load(); }
  bool capturing() const { return capturing_.load(); }
  const LiveStitchResult& last_result() const { return last_; }
  int status_code() const { return status_code_.load(); }
  int live_width() const { return live_w_; }
  int live_height() const { return live_h_; }
  QPoint followed() const { return {follow_x_, follow_y_}; }
  bool stale() const { return stale_; }
  // Canvas parts (canvas pixels, rows from the top): what shows, and what the cache holds.
  QRect GetVisibleCanvasRect() const;
  QRect read_rect() const { return read_rect_; }
  QSize cache_size() const { return cache_.size(); }
  // Results handled so far.
  std::uint64_t results_seen() const { return results_seen_; }
  PlexaraStitch* engine() const { return stitch_; }
  // The live window's connection while it is the one the frames come from, else null.
  HCorvane live_connection() const;
  // The quality line and the status line the drawing shows now (empty: none).
  QString QualityText() const;
  QString StatusText() const;

  void OnStartPause();
  void OnUpdateStartPause(ui::CommandState& s);
  void UpdateStatusPanes();

  bool CanEdit() const override;
  bool HasImage() const override;
  bool DrawsBaseImage() const override { return !running_; }
  bool NeedsBufferedDraw() const override;
  void AfterScroll() override;

  // Aggressive scrolling (Stitch\ScrollMode 1, read once at start-up).
  static inline bool aggressive_scrolling = true;

 protected:
  const ui::CommandTable& commands() const override;
  const ui::MessageTable& messages() const override;
  void paintEvent(QPaintEvent* e) override;

 private:
  friend class CStitchFrame;
  static int OnCameraFrame(void* context, std::intptr_t a, std::intptr_t b, std::intptr_t c, int n);
  static void OnStitchResult(void* context, const PlexaraStitchResult* r);
  static void OnStitchStatus(void* context, int code);
  ui::LRESULT OnResult(ui::Message& m);
  ui::LRESULT OnError(ui::Message& m);
  ui::LRESULT OnFollow(ui::Message& m);
  ui::LRESULT OnLiveFrame(ui::Message& m);
  void SetCanvas(int width, int height, bool first);
  void UpdateVisibleCanvas();
  // The canvas's top-left corner in client coordinates.
  QPoint CanvasOrigin() const;

  ui::Hwnd source_ = ui::Hwnd::null;
  HCorvane connection_ = nullptr;
  PlexaraFramePushFn push_ = nullptr;
  PlexaraStitch* stitch_ = nullptr;
  std::atomic<bool> running_{true}, accepting_{true}, capturing_{true};
  std::atomic<int> in_flight_{0};
  std::atomic<bool> frame_posted_{false};
  std::atomic<int> status_code_{0};
  int live_w_ = 0, live_h_ = 0;
  LiveStitchResult last_;
  bool stale_ = true;
  QRect visible_rect_, read_rect_;
  int follow_x_ = 0, follow_y_ = 0;
  QImage cache_;  // read_rect_ at screen scale, top row first
  std::uint64_t results_seen_ = 0;
};

class CStitchFrame : public kviews::CVantorFrame {
 public:
  CStitchFrame();
  ~CStitchFrame() override;
  CStitchView* stitch_view() const;

 protected:
  void closeEvent(QCloseEvent* e) override;
};

// The live stitching window of the program, or null.
CStitchFrame* live_stitch_window();
// Opens a live stitching window on the current video window; null when there is none.
CStitchFrame* OpenLiveStitchWindow();

}  // namespace kcompose

// The line profile over live video: a line drawn on the live view as a tool window (the live view
// keeps no measurement objects), sampled from the picture the capture engine shows, frame after
// frame while the profile window follows that view.
#pragma once

#include <QPointF>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/base/wintypes.h"
#include "processing/profile_graph.h"
#include "views/overlay_host.h"

namespace kviews {
class CLiveView;
}

namespace kproc {

// The colours of the picture the engine shows at the points (points outside it skipped) and its
// channel maximum; 0 when fewer than two points are given, the engine fails or no point was inside.
std::uint16_t SampleLive(void* engine, const std::vector<POINT>& points, std::vector<COLORREF16>& out);

// The profile line on one live view, in live-frame pixels. With no line, a drag on the picture draws
// one; an end dragged moves that end, the line dragged moves it whole (inside the picture); Delete
// removes it. It paints after every frame the view shows and then asks for a refresh, so the
// profile follows the video at most at the rate the view draws it.
class CLiveProfileLine final : public kviews::ViewOverlay {
 public:
  // on_change: the line changed or a new frame was shown (queued once per event loop pass).
  // on_close: the view closes its tool windows or goes; the line has left the view.
  CLiveProfileLine(std::function<void()> on_change, std::function<void()> on_close);
  ~CLiveProfileLine() override;

  // Puts the line on the view (a new view starts with the default line); Detach takes it off and
  // keeps the line for the next Attach to the same view.
  void Attach(kviews::CLiveView* view);
  void Detach();
  kviews::CLiveView* host() const { return host_.data(); }
  bool attached() const { return attached_ && host_; }

  bool has_line() const { return has_line_; }
  QPointF start() const { return a_; }
  QPointF end() const { return b_; }
  // The line in live-frame pixels, kept inside the picture; a line shorter than one pixel is none.
  void SetLine(QPointF a, QPointF b);
  void RemoveLine();
  // Across the middle of the visible picture, from a tenth to nine tenths of its visible width.
  void PlaceDefaultLine();
  // The points sampled along the line (the end point excluded).
  std::vector<POINT> Points() const;
  // The profile of the line on the frame shown now.
  std::uint16_t Sample(std::vector<COLORREF16>& out) const;

  // ViewOverlay
  void Paint(QPainter& p) override;
  bool MouseDown(QPoint client) override;
  bool MouseMove(QPoint client) override;
  bool MouseUp(QPoint client) override;
  bool KeyPress(int key, Qt::KeyboardModifiers mods, quint32 native) override;
  // Edit > Delete removes the line, as it removes a selected line on an image.
  bool CanDelete() const override { return has_line_; }
  void Delete() override { RemoveLine(); }
  void ImageChanged() override;
  bool Close() override;

 private:
  enum Part { kNone = -1, kStart = 0, kEnd = 1, kWhole = 2, kDrawing = 3 };
  Part PartAt(QPoint client) const;
  QPointF ToImage(QPoint client) const;
  QSize ImageSize() const;
  void Changed();
  void SetCursor(Qt::CursorShape shape);
  void ClearCursor();
  void OnViewGone();

  std::function<void()> on_change_, on_close_;
  QPointer<kviews::CLiveView> host_;
  QMetaObject::Connection gone_;
  bool attached_ = false;
  bool has_line_ = false;
  QPointF a_, b_;
  QSize line_size_;  // the picture size the line was placed in
  Part grabbed_ = kNone;
  QPointF grab_last_;
  bool cursor_set_ = false;
  std::uint64_t frames_seen_ = 0;
};

// The Profile command of the live view (start-up, once; install_profile calls it).
void install_live_profile();

}  // namespace kproc

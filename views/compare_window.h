// The compare window: two panes side by side or four in a 2 x 2 grid, each showing one image
// window's picture, or the live video, at one common zoom and one common scroll position. The
// thumbnail strip opens it with the windows it has selected; all of them have the same size.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/ui/command.h"
#include "platform/ui/frame.h"
#include "platform/ui/window.h"
#include "views/geometry.h"
#include "views/vantor_view.h"

namespace kviews {

// The live video as a compare pane, given by the live window's side (the views cannot reach the
// capture engine): its size as shown (empty without video), the drawing of part of the latest
// frame (src in live image pixels) into a rectangle, and its window.
struct CompareLiveSource {
  std::function<QSize()> size;
  std::function<void(QPainter& p, const QRect& dst, const QRect& src)> draw;
  std::function<QWidget*()> window;
};
CompareLiveSource& compare_live_source();

class CCompareView : public QWidget, public ui::Window, public ui::CommandTarget, public IScroll {
 public:
  // A null source is the live video.
  CCompareView(QWidget* parent, const std::vector<CVantorView*>& sources);
  ~CCompareView() override;

  Ratio zoom() const { return {num_, den_}; }
  QPoint scroll() const { return {scroll_x_, scroll_y_}; }  // zoomed pixels from the image's top left
  SIZE image_size() const { return {width_, height_}; }
  int pane_count() const { return static_cast<int>(panes_.size()); }
  int live_panes() const;                      // panes whose window is still open
  bool has_live() const { return has_live_; }  // a pane shows the live video
  // A live frame arrived: only the live panes are drawn again.
  void LiveFrame();
  // Mirrors a frame into every compare window that shows the live video.
  static void LiveFrameAll();

  void SetZoom(int numerator, int denominator);
  // -1 fit width, -2 fit height, -3 fit window, -4 fit window only when that is at most 100 %.
  void ZoomToFit(int mode);
  void ScrollBy(int dx, int dy) override;  // IScroll: the picture follows the pointer
  bool OnKeyDown(int key, Qt::KeyboardModifiers mods);

  // Pane k and the image rectangle inside it (client coordinates).
  QRect PaneRect(int k) const;
  QRect ImageRectIn(const QRect& pane) const;
  // Whether the zoomed picture is larger than a pane, so the mouse can pan it.
  bool CanPan() const;
  int splitter() const;

  static const ui::CommandTable kCommands;
  CommandTarget* as_command_target() override { return this; }
  // The compare views in creation order.
  static const std::vector<CCompareView*>& views();

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  struct Pane {
    bool live = false;
    QPointer<QWidget> live_window;  // the video window a live pane shows
    QPointer<CVantorView> view;
    QImage picture;              // the view's image, top row first, made at the first paint
    const void* bits = nullptr;  // the image it was made from
  };
  void ClampScroll();
  void OnSourceGone();
  void OnZoomCommand(std::uint32_t id);
  void OnZoomIn();
  void OnZoomOut();
  void OnUpdateActualSize(ui::CommandState& s);
  void OnUpdateZoomPane(ui::CommandState& s);
  void OnUpdateTrack(ui::CommandState& s);

  bool open(const Pane& p) const { return p.live ? !p.live_window.isNull() : !p.view.isNull(); }
  SIZE pane_size(const Pane& p) const;

  std::vector<Pane> panes_;
  bool has_live_ = false;
  int width_ = 0, height_ = 0;
  int num_ = 1, den_ = 1;
  int scroll_x_ = 0, scroll_y_ = 0;
  bool panning_ = false;
  QPoint pan_last_;
};

class CCompareFrame : public ui::ChildFrame {
 public:
  CCompareFrame(const std::vector<CVantorView*>& sources, QWidget* parent = nullptr);
  ~CCompareFrame() override;
  CCompareView* view() const { return view_; }
  ui::CommandTarget* active_view() override { return view_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  CCompareView* view_;
};

// Opens a compare window of 2 or 4 image windows (null: the live video) of one size in the main
// frame, fitted when the fit is at most 100 %. Null when the sources do not qualify or there is no
// main frame.
CCompareFrame* OpenCompareWindow(const std::vector<CVantorView*>& sources);

}  // namespace kviews

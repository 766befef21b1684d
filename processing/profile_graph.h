// The profile graph: a self-drawn chart of four value curves (red, green, blue, brightness) over a
// sample index, with arrowed axes, tick labels, a dotted grid, zoom per axis, panning by dragging,
// wheel scrolling of the value axis and rendering into a picture. The profile window drives it
// only through IGraph.
#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "image/dib.h"
#include "platform/base/wintypes.h"

class QPainter;

namespace kproc {

// One profile sample: 16-bit red, green, blue.
struct COLORREF16 {
  std::uint16_t r = 0, g = 0, b = 0;
};
static_assert(sizeof(COLORREF16) == 6);

// Axis arguments of the zoom operations.
inline constexpr int kAxisVertical = 0;
inline constexpr int kAxisHorizontal = 1;

class IGraph {
 public:
  virtual ~IGraph() = default;
  // Takes over the host widget's area: the graph fills it and follows its size.
  virtual void Attach(QWidget* host) = 0;
  // The graph as drawn on screen, as a 24-bit picture of the client size; empty when the client
  // area is empty or memory runs out.
  virtual kimage::Dib RenderToDib() = 0;
  virtual void Invalidate() = 0;
  virtual void SetBackColor(QColor c) = 0;
  virtual QColor GetBackColor() const = 0;
  // The four curves of `count` samples and the value maximum (0 keeps the stored one). Returns 1
  // when the view was reset to the whole data, 0 when the zoom was kept or the data refused.
  virtual int SetData(const std::int32_t* red, const std::int32_t* green, const std::int32_t* blue,
                      const std::int32_t* brightness, int count, std::uint16_t maximum) = 0;
  virtual void ZoomOut(int axis) = 0;
  virtual void ZoomIn(int axis) = 0;
  virtual bool CanZoomOut(int axis) const = 0;
  virtual bool CanZoomIn(int axis) const = 0;
  virtual bool HasData() const = 0;
  virtual void ResetZoom() = 0;
  // Appends every stored sample (not only the visible ones) and gives the maximum.
  virtual void GetSamples(std::vector<COLORREF16>& out, int* maximum) const = 0;
};

class CGraphImpl : public QWidget, public IGraph {
 public:
  // More samples than this are refused.
  static constexpr int kMaxSamples = 524288;

  explicit CGraphImpl(QWidget* parent = nullptr);
  ~CGraphImpl() override;

  void Attach(QWidget* host) override;
  kimage::Dib RenderToDib() override;
  void Invalidate() override { update(); }
  void SetBackColor(QColor c) override { back_ = c; }
  QColor GetBackColor() const override { return back_; }
  int SetData(const std::int32_t* red, const std::int32_t* green, const std::int32_t* blue,
              const std::int32_t* brightness, int count, std::uint16_t maximum) override;
  void ZoomOut(int axis) override;
  void ZoomIn(int axis) override;
  bool CanZoomOut(int axis) const override;
  bool CanZoomIn(int axis) const override;
  bool HasData() const override { return count_ > 0; }
  void ResetZoom() override;
  void GetSamples(std::vector<COLORREF16>& out, int* maximum) const override;

  // What is shown (tests and the toolbar).
  struct View {
    int first = 0, last = 0, low = 0, high = 255;
  };
  View view() const { return view_; }
  int count() const { return count_; }
  int maximum() const { return max_; }
  int time_step() const { return time_step_; }
  int value_step() const { return value_step_; }
  RECT plot() const { return plot_; }
  bool dragging() const { return dragging_; }
  // The tick step for `pixels` over `span` units at the given vertical dpi.
  static int TickStep(int pixels, int span, int dpi_y);

  // The whole drawing over a client rectangle (screen and picture share it).
  void Draw(QPainter& p, const QRect& client) const;
  // The sample under the pointer (-1 for none) and its read-out text.
  int hover() const { return hover_; }
  QString HoverText() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void leaveEvent(QEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  int scaled(int pixels) const;
  void ComputeMetrics();
  void ComputePlot();
  void UpdateTicks();
  void Pan(QPoint to);
  void EndDrag();
  bool InPlot(QPoint p) const;
  void UpdateCursor(QPoint p);
  static void FitWindow(int& lo, int& hi, int min_span, int range_lo, int range_hi);

  QPoint anchor_, current_;
  bool dragging_ = false;
  View drag_start_;
  QColor back_{255, 255, 255}, grid_{150, 150, 150}, axis_{0, 0, 0};
  int margin_left_ = 2, margin_top_ = 2, margin_right_ = 2, margin_bottom_ = 2, arrow_ = 5, gap_ = 5;
  QFont font_;
  int value_label_width_ = 0, time_label_height_ = 0;
  RECT plot_{0, 0, 0, 0};
  View view_;
  int min_ = 0, max_ = 255;
  int time_step_ = -1, value_step_ = -1;
  int count_ = 0;
  int hover_ = -1;
  // Fixed once: live video refreshes every frame without allocating.
  std::vector<std::int32_t> red_, green_, blue_, brightness_;
};

}  // namespace kproc

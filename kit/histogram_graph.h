// A 256-level histogram of up to four channels with a lower and an upper level marker for the
// channel shown. The graph owns no levels: it reads and writes them through its owner, which
// decides what a level means (the camera's level range, the colour range of a count). Frames may
// come far faster than a screen shows them: the graph keeps the newest bins and repaints at most
// once per display refresh.
#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QWidget>
#include <array>
#include <cstdint>

class QTimer;

namespace kapp {

// The owner the graph asks for the levels and tells of a dropped marker.
class IHistogramGraph {
 public:
  virtual ~IHistogramGraph() = default;
  // Four lower and four upper levels (0..255), index = channel; non-zero when valid.
  virtual int GetLevels(std::uint16_t low[4], std::uint16_t high[4]) = 0;
  virtual int SetLevels(const std::uint16_t low[4], const std::uint16_t high[4]) = 0;
};

// Channels of the graph (and level quadruple entries 0..3); channel c is drawn from bin block 3 - c.
inline constexpr int kChannelBlue = 0, kChannelGreen = 1, kChannelRed = 2, kChannelGrey = 3, kChannelRgb = 4;

class CHistogramGraph : public QWidget {
 public:
  using Bins = std::array<std::array<float, 256>, 4>;  // blocks: grey, red, green, blue
  enum Marker : int { kNoMarker = 0, kLowerMarker = 1, kUpperMarker = 2 };

  explicit CHistogramGraph(IHistogramGraph* owner, QWidget* parent = nullptr);

  void set_channel(int channel) { channel_ = channel; }
  int channel() const { return channel_; }
  // Set: only the grey channel (3) can be dragged; clear: every channel but grey.
  void set_mono(bool mono) { mono_ = mono; }
  bool mono() const { return mono_; }
  // Clicks, drags and marker hits are active.
  void set_levels_editable(bool on) { editable_ = on; }
  bool levels_editable() const { return editable_; }
  // Curves and markers are drawn.
  void set_curve_shown(bool on) { curve_ = on; }
  bool curve_shown() const { return curve_; }
  // The three colour channels are drawn whatever the channel shown.
  void set_show_all(bool on) { show_all_ = on; }
  bool show_all() const { return show_all_; }
  void set_linear(bool on) { linear_ = on; }
  bool linear() const { return linear_; }
  // Takes a frame's bins; the repaint follows at the display's pace.
  void SetBins(const Bins& bins);
  // Four blocks of 256 bins, block 0 first.
  void SetBins(const float* bins);
  void ClearBins();
  const Bins& bins() const { return bins_; }
  std::uint64_t paints() const { return paints_; }
  // The shortest time between two repaints (the display's refresh period).
  int repaint_interval_ms() const { return interval_ms_; }
  QSize sizeHint() const override { return {256, 110}; }

  // Geometry, in client coordinates: the plot above the scale band, a level's x and the level of
  // an x; the marker under a point.
  QRect PlotRect() const;
  int XOf(int level) const;
  int LevelAt(int x) const;
  Marker HitMarker(QPoint p);
  bool dragging() const { return drag_ != kNoMarker; }
  // The largest value of a channel as drawn (linear or logarithmic); 0 draws no curve.
  double ChannelMax(int channel) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool CanDrag() const;
  bool Levels(std::uint16_t lo[4], std::uint16_t hi[4]);
  // The markers' levels: the channel's, or the outermost of the three colours.
  bool MarkerLevels(int* low, int* high);
  std::array<double, 256> Values(int channel) const;
  void DrawScale(QPainter& p, const QRect& plot);
  void DrawCurve(QPainter& p, const QRect& plot, int channel);
  void DrawMarkers(QPainter& p, const QRect& plot, int low, int high);

  IHistogramGraph* owner_;
  Bins bins_{};
  int channel_ = kChannelRgb;
  bool mono_ = false, editable_ = false, curve_ = false, show_all_ = false, linear_ = true;
  Marker drag_ = kNoMarker;
  QPoint drag_point_;
  int band_ = 0;
  std::uint64_t paints_ = 0;
  int interval_ms_ = 16;
  QElapsedTimer since_paint_;
  QTimer* pending_ = nullptr;
};

}  // namespace kapp

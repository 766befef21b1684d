// The graph of the live histogram group: 256 bins of the grey, red, green and blue channels with the
// two level markers of the channel shown. Frames may come far faster than a screen shows them: the
// graph keeps the newest and repaints at most once per display refresh.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <array>
#include <cstdint>

class QTimer;

namespace kcam {

// The owner the graph asks for the levels and tells of a dragged marker.
class IHistogramGraph {
 public:
  virtual ~IHistogramGraph() = default;
  virtual int GetLevels(std::uint16_t low[4], std::uint16_t high[4]) = 0;
  virtual int SetLevels(const std::uint16_t low[4], const std::uint16_t high[4]) = 0;
};

// Channels of the graph (and level quadruple entries 0..3).
inline constexpr int kChannelBlue = 0, kChannelGreen = 1, kChannelRed = 2, kChannelGrey = 3, kChannelRgb = 4;

class CHistogramGraph : public QWidget {
 public:
  using Bins = std::array<std::array<float, 256>, 4>;  // grey, red, green, blue

  explicit CHistogramGraph(IHistogramGraph* owner, QWidget* parent = nullptr);

  void set_channel(int channel) { channel_ = channel; }
  int channel() const { return channel_; }
  void set_mono(bool mono) { mono_ = mono; }
  bool mono() const { return mono_; }
  void set_levels_editable(bool on) { editable_ = on; }
  bool levels_editable() const { return editable_; }
  void set_curve_shown(bool on) { curve_ = on; }
  void set_linear(bool on) { linear_ = on; }
  bool linear() const { return linear_; }
  // Takes a frame's bins; the repaint follows at the display's pace.
  void SetBins(const Bins& bins);
  void ClearBins();
  const Bins& bins() const { return bins_; }
  std::uint64_t paints() const { return paints_; }
  // The shortest time between two repaints (the display's refresh period).
  int repaint_interval_ms() const { return interval_ms_; }
  QSize sizeHint() const override { return {256, 110}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool CanDrag() const;
  int LevelAt(int x) const;
  int XOf(int level) const;
  // The low and high marker of the channel shown.
  bool Markers(int* low, int* high);

  IHistogramGraph* owner_;
  Bins bins_{};
  int channel_ = kChannelRgb;
  bool mono_ = false, editable_ = false, curve_ = true, linear_ = true;
  int drag_ = -1;  // 0 the low marker, 1 the high one
  std::uint64_t paints_ = 0;
  int interval_ms_ = 16;
  QElapsedTimer since_paint_;
  QTimer* pending_ = nullptr;
};

}  // namespace kcam

// The histogram pane of the main frame: one curve per channel of the active image (or of a live
// camera's frames), linear or logarithmic, zoomed and panned on both axes, with a statistics line
// and a text export.
#pragma once

#include <QColor>
#include <QWidget>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/histogram/histogram_data.h"

class QToolBar;
class QAction;

namespace kanalysis {

class CHistogramCtrl : public QWidget {
 public:
  explicit CHistogramCtrl(QWidget* parent = nullptr);

  // Drops every buffer and starts over with 2^bits bins per channel (0: no data).
  void Reset(int bits, bool mono, bool live);
  // Still: the shown counts; live: a pool buffer queued for the next paint, dropped when none is
  // free. Safe from any thread in live mode.
  void PushData(const std::uint32_t* counts);

  int bits() const { return bits_; }
  bool mono() const { return mono_; }
  bool live() const { return live_; }
  bool linear() const { return linear_; }
  bool statistics() const { return statistics_; }
  void set_linear(bool on);
  void set_statistics(bool on);
  bool has_display() const;
  // The counts shown (after taking the oldest waiting live frame); empty without data.
  HistogramCounts shown();

  const AxisZoom& zoom_x() const { return zx_; }
  const AxisZoom& zoom_y() const { return zy_; }
  void Zoom(bool horizontal, bool in);
  void BestFit();
  QRect plot_rect() const;
  int band_height() const { return band_; }
  // Frame, level axis, statistics and a single channel's curve: halfway between the surface and
  // its text, so that it reads on light and dark styles alike.
  QColor frame_colour() const;

  // A live frame was queued for the next paint (interface thread): the control repaints and the
  // pane's buttons follow, as after Reset.
  void FrameQueued();

  // Told when the zoom, the format or the data shown changes, so the pane's buttons follow.
  std::function<void()> on_state_changed;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void take_waiting();
  void clamp();
  void update_cursor();
  void draw_axis(QPainter& p, const QRect& plot, int n);

  int band_ = 0;
  bool linear_ = false;
  bool statistics_ = false;
  bool mono_ = false;
  bool live_ = false;
  bool panning_ = false;
  int bits_ = 0;
  std::vector<QPoint> points_;
  std::vector<double> logs_;
  mutable std::mutex lock_;
  std::vector<std::uint32_t>* display_ = nullptr;
  std::deque<std::vector<std::uint32_t>*> free_, filled_;
  std::vector<std::unique_ptr<std::vector<std::uint32_t>>> buffers_;
  AxisZoom zx_, zy_;
  QPoint pan_mouse_;
  int pan_x_ = 0, pan_y_ = 0;
};

class CHistogramPane : public QWidget {
 public:
  explicit CHistogramPane(QWidget* parent = nullptr);

  CHistogramCtrl* control() const { return ctrl_; }
  QToolBar* toolbar() const { return toolbar_; }
  QAction* action(std::uint32_t id) const;

  // A still image's counts (bits 8: 256 levels).
  void SetImageHistogram(const HistogramCounts& h);
  void Clear();
  // A camera's frames of 2^bits levels a channel come next (pause then applies).
  void StartLive(int bits, bool mono);
  // One picture of a sequence (a SER window's frame, a live window's result): shown like a
  // camera's frame, keeping the zoom while the format stays; no data clears the pane.
  void PushFrame(const HistogramCounts& h);
  bool paused() const { return paused_; }

  // Runs the options dialog; false when it was cancelled.
  bool RunOptions();
  // Writes the shown counts to a text file, replacing it whole; false when there is nothing or it
  // cannot be written (why, when given, says what failed; the file there is unchanged).
  bool ExportTo(const QString& path, std::string* why = nullptr);

  // Asked when the pane is shown again, to fill it from the active image.
  std::function<void()> refresh;
  // Told when the pane is shown, hidden, paused or resumed: a live feed runs only while the pane is
  // visible and not paused.
  std::function<void()> feed_changed;
  bool wants_frames() const { return isVisible() && !paused_; }

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void UpdateActions();
  void OnExport();

  CHistogramCtrl* ctrl_;
  QToolBar* toolbar_;
  bool paused_ = false;
};

}  // namespace kanalysis

// The Histogram dialog: the histogram of the active view's image for one channel at a time, a ramp
// of that channel under it, and read-outs of the level, count and percentile under the pointer or
// of a dragged range of levels. It changes nothing.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

#include "image/dib.h"
#include "platform/ui/dialog.h"

namespace kproc {

// Channels in the order of the dialog's list.
inline constexpr int kHisLuminosity = 0;
inline constexpr int kHisRed = 1;
inline constexpr int kHisGreen = 2;
inline constexpr int kHisBlue = 3;

struct HistogramData {
  // Stored red, green, blue, luminosity.
  std::array<std::array<int, 256>, 4> hist{}, cum{};
  std::array<int, 4> max{};
  // The arrays of a channel of the list.
  static std::size_t Slot(int channel) { return channel == kHisLuminosity ? 3 : static_cast<std::size_t>(channel - 1); }
  const std::array<int, 256>& Hist(int channel) const { return hist[Slot(channel)]; }
  const std::array<int, 256>& Cum(int channel) const { return cum[Slot(channel)]; }
  int Max(int channel) const { return max[Slot(channel)]; }
};

// Counts every pixel of a 1-, 4-, 8- or 24-bit image; other depths give all zeros.
HistogramData ComputeHistogram(const kimage::Dib* image);

// The read-out of the pointer or of a dragged band.
struct HistogramReadout {
  QString count, level, percentile;
};

class CHisGraph : public QWidget {
 public:
  explicit CHisGraph(const HistogramData* data, int total, QWidget* parent = nullptr);
  void SetChannel(int c) {
    channel_ = c;
    update();
  }
  int channel() const { return channel_; }
  // The level under x (the read-out's scale: 255 over the width less two).
  int LevelAt(int x) const;
  std::function<void(const HistogramReadout&)> on_readout;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  HistogramReadout Hover(int level) const;
  HistogramReadout Band(int low, int high) const;
  const HistogramData* data_;
  int total_;
  int channel_ = kHisLuminosity;
  bool pressed_ = false;
  int press_x_ = 0, edge_x_ = 0, press_level_ = 0;
};

// The ramp of the current channel under the graph.
class CRefGraph : public QWidget {
 public:
  explicit CRefGraph(QWidget* parent = nullptr);
  void SetChannel(int c) {
    channel_ = c;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int channel_ = kHisLuminosity;
};

class CHisDlg : public ui::Dialog {
 public:
  explicit CHisDlg(const kimage::Dib* image, QWidget* parent = nullptr);
  CHisGraph* graph() const { return graph_; }
  const HistogramData& data() const { return data_; }
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnChannel();
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  void Show(const HistogramReadout& r);
  const kimage::Dib* image_;
  HistogramData data_;
  int total_ = 0;
  CHisGraph* graph_ = nullptr;
  CRefGraph* ramp_ = nullptr;
};

// Sets the Histogram command's hook (start-up, once).
void install_histogram();

}  // namespace kproc

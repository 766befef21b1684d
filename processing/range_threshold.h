// The Range and Binary dialogs: the image's histograms with draggable level markers, level edits
// and Best Fit, previewing live on the view's image.
#pragma once

#include <QFont>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

#include "image/dib.h"
#include "platform/ui/dialog.h"

namespace kviews {
class CVantorView;
}

namespace kproc {

using Histograms = std::array<std::array<std::uint32_t, 256>, 4>;  // luminance, red, green, blue

// Luminance always, red, green and blue only for colour images.
Histograms LevelHistograms(const kimage::Dib* image, bool grey);

struct RangeState {
  int low = 0, high = 255;
  bool grey = false;
  Histograms histograms{};
  std::function<void(RangeState&)> preview;
  std::function<void(RangeState&)> best_fit;  // optional
  std::function<void(RangeState&)> invert;    // optional
  std::function<void(RangeState&)> update;    // optional
};

struct ThresholdState {
  int level = 255;
  bool grey = false;
  Histograms histograms{};
  std::function<void(ThresholdState&)> preview;
  std::function<void(ThresholdState&)> best_fit;  // optional
};

// Display modes of the two controls.
inline constexpr int kLevelModeNone = 0;
inline constexpr int kLevelModeLuminance = 1;
inline constexpr int kLevelModeAll = 4;

// The drawing both controls share: axes, histogram curves, markers.
class CLevelGraph : public QWidget {
 public:
  CLevelGraph(const Histograms* histograms, QWidget* parent);
  void SetMode(int mode) {
    mode_ = mode;
    update();
  }
  int mode() const { return mode_; }
  void SetLabelFont(const QFont& f) { font_ = f; }
  // The graph rectangle (left, top, right, bottom as drawn).
  QRect GraphRect() const;
  // x of a level's marker line and the level at an x.
  int MarkerX(int level) const;
  int LevelAt(int x) const;
  double LevelScale() const;
  int Near() const;  // the pick distance, scaled
  // The level under the pointer (-1 for none) and its read-out text.
  int hover_level() const { return hover_level_; }
  QString HoverText() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void leaveEvent(QEvent*) override;
  void TrackHover(QPoint at);
  virtual void DrawMarkers(QPainter& p) = 0;
  void DrawMarker(QPainter& p, int level) const;
  int scaled(int pixels) const;
  const Histograms* histograms_;
  int mode_ = kLevelModeNone;
  int hover_level_ = -1;
  QFont font_;
};

class CRangeCtrl : public CLevelGraph {
 public:
  enum Drag { kNone = 0, kLow = 1, kHigh = 2, kWhole = 3 };
  CRangeCtrl(RangeState* state, QWidget* parent);
  int low = 0, high = 255;
  int drag() const { return drag_; }
  // Called after the levels changed by a drag (the dialog updates its edits).
  std::function<void()> on_levels;
  void NotifyChange();

 protected:
  void DrawMarkers(QPainter& p) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  RangeState* state_;
  int drag_ = kNone;
  int press_x_ = 0, press_low_ = 0, press_high_ = 0;
  int confine_left_ = 0, confine_right_ = 0;
};

class CThresholdCtrl : public CLevelGraph {
 public:
  CThresholdCtrl(ThresholdState* state, QWidget* parent);
  int level = 255;
  bool dragging() const { return dragging_; }
  std::function<void()> on_level;

 protected:
  void DrawMarkers(QPainter& p) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  ThresholdState* state_;
  bool dragging_ = false;
};

// The label font of both controls: the menu font at 8 points, thin.
QFont LevelLabelFont();

class CRangeDlg : public ui::Dialog {
 public:
  CRangeDlg(RangeState* state, QWidget* parent = nullptr);
  CRangeCtrl* graph() const { return graph_; }
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnOK() override;
  void OnEdit(std::uint32_t id);
  void OnBestFit();
  void OnInvert();
  void OnUpdate();
  void OnReset();

 private:
  void UpdateEdits();
  RangeState* state_;
  CRangeCtrl* graph_ = nullptr;
  bool ready_ = false;
};

class CThresholdDlg : public ui::Dialog {
 public:
  CThresholdDlg(ThresholdState* state, QWidget* parent = nullptr);
  CThresholdCtrl* graph() const { return graph_; }
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnOK() override;
  void OnEdit();
  void OnBestFit();

 private:
  void UpdateEdit();
  ThresholdState* state_;
  CThresholdCtrl* graph_ = nullptr;
  bool ready_ = false;
};

// Sets the Range and Binary commands' hooks (start-up, once).
void install_range_threshold();

}  // namespace kproc

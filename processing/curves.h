// The Curve command's dialog: one tone curve for all channels and one for each of red, green and
// blue, edited as control points with a smooth curve through them or drawn freehand, previewed live
// on the view's image and committed on Apply or OK.
#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <vector>

#include "image/dib.h"
#include "platform/ui/dialog.h"
#include "processing/curve_fit.h"
#include "processing/preview.h"

namespace kviews {
class CVantorView;
}

namespace kproc {

inline constexpr int kCurveModePoints = 0;
inline constexpr int kCurveModeFreehand = 1;
inline constexpr int kCurveMaster = 0;  // channels: master, red, green, blue

// What the dialog, its editor and the command share.
struct CurveState {
  bool grey = false;  // no colour: only the master curve can be edited
  bool grid = true;
  int mode = kCurveModePoints;
  int channel = kCurveMaster;
  std::array<LevelTable, 4> freehand;
  std::array<std::vector<CurvePoint>, 4> points;
  std::array<LevelTable, 4> curves;  // level tables, fitted from the points
  std::function<void(CurveState&)> preview;
  std::function<void(CurveState&)> apply;  // may be empty: no Apply button
  CurveState();
  // Master, red, green, blue tables of the current mode, one after the other.
  std::array<std::int32_t, 1024> Tables() const;
  void ResetPoints();
  void ResetFreehand();
};

// The owner-drawn editor of the current channel's curve.
class CCurve3Ctrl : public QWidget {
 public:
  CCurve3Ctrl(CurveState* state, QWidget* parent = nullptr);
  // Mode 0: fits every channel into its level table (false at the first that fails); mode 1: true.
  bool BuildAllTables();
  // Fits the current channel in drawing orientation (0 at the top).
  bool BuildCurveTable(LevelTable& drawing) const;
  // Builds the tables and previews.
  void Notify();
  int selected() const { return selected_; }
  // The level under a client position (tests drive the mouse in levels).
  QPoint ClientOfLevel(int x, int y) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent*) override;

 private:
  double scale() const;
  QPoint ToLevels(QPoint client) const;
  std::vector<CurvePoint>& points() { return state_->points[static_cast<std::size_t>(state_->channel)]; }
  void DeleteSelected();
  CurveState* state_;
  int selected_ = -1;
  QPoint last_freehand_;
  QPoint hover_{-1, -1};
  bool capturing_ = false;
};

class CCurve3Dlg : public ui::Dialog {
 public:
  CCurve3Dlg(CurveState* state, QWidget* parent = nullptr);
  CCurve3Ctrl* editor() const { return editor_; }
  CurveState* state() const { return state_; }
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnOK() override;
  void OnChannel(std::uint32_t id);
  void OnMode(std::uint32_t id);
  void OnGrid();
  void OnReset();
  void OnApply();

 private:
  void PaintButtons();
  int ui_scale(int pixels) const;
  CurveState* state_;
  CCurve3Ctrl* editor_ = nullptr;
};

// Sets the Curve command's hook (start-up, once).
void install_curves();

}  // namespace kproc

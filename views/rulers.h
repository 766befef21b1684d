// The rulers beside an image view: the tick-step helpers the grids share, the tick layout of a
// still ruler, its label texts, the unit pane's text, and the ruler window itself (ticks, mouse
// marker, and the handles from which manual grid lines are dragged).
#pragma once

#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "kit/prefs_ids.h"
#include "platform/ui/command.h"
#include "platform/ui/window.h"
#include "views/geometry.h"
#include "views/grid_page.h"
#include "views/grids.h"

class QPainter;

namespace kviews {

class CVantorView;
class GridHost;

// Sizes at 96 dpi.
inline constexpr int kRulerThickness = 20;    // T
inline constexpr int kRulerLabelGap = 5;      // G
inline constexpr int kRulerMinorTick = 15;    // a minor tick reaches from the edge to here
inline constexpr int kRulerHandle = 16;       // handle icons and the band a drag repaints
inline constexpr int kRulerHitSlop = 4;       // how near a press must be to a line handle
inline constexpr int kRulerLabelHeight = 12;  // label font, character height
inline constexpr int kRulerSmallHeight = 7;   // the exponent of the multiplier
inline constexpr int kTicksPerLabel = 10;     // every tenth tick is a major one with a label
// The screen length a calibrated scale step is fitted to.
inline constexpr int kScaleSpanPx = 180;
// The status-bar pane of the length unit.
inline constexpr std::uint32_t kUnitPane = 31259;
// Origin values before the view first reports them.
inline constexpr int kOriginUnknown = INT32_MIN;

// x to the integer power n.
double PowInt(double x, int n);
// The tick spacing in image pixels of an uncalibrated ruler at zoom num/den on a screen of that
// vertical dpi: 500, 200, 100, 50, 20, 10, 5, 2 or 1.
int zoom_tick_step(int num, int den, int dpi_y = 96);
// The mantissa (1, 2 or 5, times a power of ten when factor > 1) of a round length near what
// 180 screen pixels cover, and its power of ten in *exponent. `ratio` is units per metre,
// `resolution` image pixels per metre.
int nice_scale_step(double ratio, int* exponent, double resolution, int num, int den, double factor, int dpi_y = 96);

struct RulerTick {
  int pos = 0;  // ruler coordinate
  bool major = false;
  int number = 0;  // label number (major ticks)
};
struct RulerScale {
  int num = 1, den = 1;
  double resolution = 0;  // pixels per metre; not above the calibration epsilon: uncalibrated
  double unit_ratio = 0;  // units per metre of the current unit; <= 0 (pixel slot) uncalibrated
  int dpi_y = 96;
};
// The ticks of a still ruler whose image origin lies at ruler coordinate `origin`, up to `length`.
// *exponent gets the power of ten the labels are written with (0 uncalibrated).
std::vector<RulerTick> still_ruler_ticks(int origin, int length, const RulerScale& s, int* exponent);
// A label's text: the number written with the exponent of its scale.
QString ruler_label(int number, int exponent);
// The power of ten from which the unit pane writes a multiplier: a still frame's and a video
// frame's differ.
inline constexpr int kStillPaneExponent = 3;
inline constexpr int kVideoPaneExponent = 4;
// The text of the unit pane: the unit's name, or "name x1000" / "name 1/1000" once the exponent
// reaches `from`; the pixel unit's name while uncalibrated.
QString unit_pane_text(const QString& unit_name, const QString& pixel_name, const RulerScale& s, int from);
inline QString still_unit_pane_text(const QString& unit_name, const QString& pixel_name, const RulerScale& s) {
  return unit_pane_text(unit_name, pixel_name, s, kStillPaneExponent);
}

// The grid items of a ruler's context menu, in every grid mode; Settings and Preset Management are
// the main frame's. The "Preset" pop-up after them holds the presets from 30210 on.
struct RulerMenuItem {
  std::uint32_t id;
  const char16_t* key;
  bool main_frame;
  bool separator_after;
};
inline constexpr RulerMenuItem kRulerMenuItems[] = {
    {kapp::kCmdGridSettings, u"ids_gridsettings", true, true},
    {gridcmd::kNoGrids, u"ids_gridnone", false, false},
    {gridcmd::kAutoGrids, u"ids_gridauto", false, false},
    {gridcmd::kManualGrids, u"ids_gridmanual", false, false},
    {gridcmd::kDivide, u"ids_griddivide", false, true},
    {gridcmd::kRemoveAllGrids, u"ids_gridremoveall", false, true},
    {gridcmd::kAddPreset, u"ids_gridaddpreset", false, false},
    {kPresetManagementCommand, u"ids_gridpresetmanage", true, true},
};

class CVantorRuler : public QWidget, public ui::Window {
 public:
  CVantorRuler(QWidget* parent, int orientation, std::uint32_t id);
  int orientation() const { return orientation_; }
  void set_view(CVantorView* v);
  // Where the grid items of the context menu go when the ruler has no still view (the live view),
  // and the grid its handles drag lines into.
  void set_command_target(ui::CommandTarget* t) { target_ = t; }
  void set_grid_host(GridHost* g) { grid_ = g; }
  // The image origin in the view's client coordinates; repaints when this ruler's axis changed.
  void set_origin(int x, int y);
  // The mouse marker in the ruler's client coordinates; hidden when `shown` is false.
  void set_marker(bool shown, QPoint client);
  void set_zoom(Ratio r) { zoom_ = r; }
  void set_resolution(double pixels_per_metre) { resolution_ = pixels_per_metre; }
  int offset() const { return orientation_ == 0 ? origin_x_ : origin_y_; }
  bool marker_shown() const { return marker_shown_; }
  int marker() const { return orientation_ == 0 ? marker_.x() : marker_.y(); }
  Ratio zoom() const { return zoom_; }
  double resolution() const { return resolution_; }
  bool dragging() const { return dragging_; }
  // The scale the ruler draws with (the current unit applied).
  RulerScale scale() const;
  // The ruler coordinate of the image's left (top) edge.
  int image_origin() const;

  // Mouse (public so tests drive it without an input device).
  void OnLButtonDown(QPoint client);
  void OnMouseMove(QPoint client);
  void OnLButtonUp();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  bool manual_mode() const;
  // Ruler coordinates of the view's manual lines of this ruler's axis.
  std::vector<int> line_positions() const;
  int along(QPoint p) const { return orientation_ == 0 ? p.x() : p.y(); }
  int to_screen(int ruler_pos) const;
  int from_screen(int screen) const;
  void update_band(int ruler_pos, int half);
  void draw_scale(QPainter& p, const QRect& clip) const;

  struct ScaleKey {
    QSize size;
    qreal dpr = 0;
    int origin = 0;
    RulerScale s;
    qint64 palette = 0;
    QFont font;
    bool operator==(const ScaleKey& o) const;
  };

  int orientation_;
  CVantorView* view_ = nullptr;
  ui::CommandTarget* target_ = nullptr;
  GridHost* grid_ = nullptr;
  Ratio zoom_{};
  double resolution_ = 0;
  int origin_x_ = kOriginUnknown, origin_y_ = kOriginUnknown;
  QPoint marker_;
  bool marker_shown_ = false;
  bool dragging_ = false;
  int drag_pos_ = 0;     // screen coordinate of the dragged line
  int drag_index_ = -1;  // list index of the dragged line; -1 a new one
  QPixmap scale_picture_;
  ScaleKey scale_key_;
};

}  // namespace kviews

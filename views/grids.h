// Grids over an image view: the modes, the line list and its two stored forms (the setting and
// the ".grid" preset file), the line geometry, the drawing, the burn-in into an image, the drag of
// manual lines the rulers start, and the grid commands of the views.
#pragma once

#include <QColor>
#include <QRect>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/dib.h"
#include "platform/ui/command.h"
#include "views/geometry.h"
#include "views/grid_host.h"

class QMenu;
class QPainter;
class QWidget;

namespace kviews {

class CVantorView;

enum GridMode : int { kGridNone = 0, kGridAuto = 1, kGridManual = 2, kGridDivided = 3 };

inline constexpr std::uint32_t kGridLineVertical = 1;  // an x position
inline constexpr std::uint32_t kGridLineDivision = 2;  // a regular grid of a spacing
inline constexpr std::uint32_t kGridLineLength = 4;    // the spacing is a length in metres
inline constexpr int kGridMinSpacing = 2, kGridMaxSpacing = 32767;
inline constexpr int kGridMaxPresets = 20;

// The stored form, 16 bytes little-endian.
struct GridLine {
  std::uint32_t flags = 0;
  std::int32_t position = 0;  // manual: image pixels; division: spacing in pixels
  double length = 0;          // division with kGridLineLength: spacing in metres
  bool vertical() const { return flags & kGridLineVertical; }
  bool division() const { return flags & kGridLineDivision; }
  bool operator==(const GridLine&) const = default;
};
static_assert(sizeof(GridLine) == 16);

struct GridPreset {
  std::u16string name;
  std::vector<GridLine> lines;
  bool operator==(const GridPreset&) const = default;
};

// Grid command ids of the views.
namespace gridcmd {
inline constexpr std::uint32_t kAutoGrids = 30999;
inline constexpr std::uint32_t kNoGrids = 31000;
inline constexpr std::uint32_t kManualGrids = 31001;
inline constexpr std::uint32_t kRemoveAllGrids = 30979;
inline constexpr std::uint32_t kAddPreset = 31522;
inline constexpr std::uint32_t kDivide = 31525;
inline constexpr std::uint32_t kFirstPreset = 30210;  // 30210 + i applies preset i
}  // namespace gridcmd

// ---- geometry (widget-free) -----------------------------------------------------------------------

// The automatic grid along one axis: one line on every major ruler tick after the image edge, from
// `start` (R.left or R.top) while below `end`.
std::vector<int> auto_grid_positions(int start, int end, int num, int den, double resolution, double unit_ratio,
                                     int dpi_y = 96);
// The spacing of a division entry in image pixels; 0 when it draws nothing (out of 2..32767, or a
// length on an uncalibrated image).
double division_spacing(const GridLine& g, double resolution);
// Screen lines of a division of spacing d over `size` image pixels, from `start`: the edge itself
// carries no line.
std::vector<int> division_positions(int start, int size, int num, int den, double d);

// ---- preset file ------------------------------------------------------------------------------------

inline constexpr int kGridFileCannotOpen = -2;
inline constexpr int kGridFileDamaged = -3;
inline constexpr int kGridFileCannotWrite = -4;
inline constexpr std::uint64_t kGridFileMaxBytes = std::uint64_t{64} << 20;
// Reads a preset file into `out` (replaced on success, left empty on failure): 0, -2 or -3.
int LoadGridPresets(const std::filesystem::path& path, std::vector<GridPreset>& out);
// 0, or kGridFileCannotWrite (why, when given, says what failed): the file is replaced whole, so a
// failed write leaves the presets that were there.
int WriteGridPresetFile(const std::filesystem::path& path, const std::vector<GridPreset>& presets,
                        std::string* why = nullptr);
std::vector<std::uint8_t> GridPresetBytes(const std::vector<GridPreset>& presets);
// The process-wide presets, loaded at start-up from the default file.
std::vector<GridPreset>& GridPresets();
// Replaces GridPresets by a file's presets; a file that cannot be read is refused with a message
// and the presets in use stay. Returns what LoadGridPresets returned.
int ImportGridPresets(const std::filesystem::path& path, QWidget* owner);
// Start-up: the default file when there is one.
void LoadGridPresetsDefault();
// Writes the presets to the default file; a failure is reported to the user (owned by owner).
bool SaveGridPresetsDefault(QWidget* owner);

// ---- the view's grid ----------------------------------------------------------------------------------

struct GridPen {
  QColor colour{255, 0, 0};
  int style = 0;  // 0 solid, 1 dash, 2 dot, 3 dash-dot
  int width = 0;  // 0..3; 0 draws one pixel
};
GridPen ReadGridPen();

std::vector<GridLine>& grid_lines(const GridHost& v);
void SetGridMode(GridHost& v, int mode);
void SaveGridLines(const GridHost& v);
// The list from the setting, at the view's initial update in modes 2 and 3.
void LoadGridLines(GridHost& v);
// Draws the view's grid over the image rectangle R (client coordinates).
void DrawGridGdi(GridHost& v, QPainter& p, const QRect& R);
// What the view's grid looks like now (mode, lines, pen, calibration), as a number that changes
// with any of them; 0 while nothing may be kept of its drawing (a line is being dragged).
std::uint64_t GridPaintKey(const GridHost& v);
// The automatic grid over R at zoom z with the grid pen (the live view draws it too); resolution in
// image pixels per metre, 0 uncalibrated.
void DrawAutoGrid(QPainter& p, const QRect& R, Ratio z, double resolution);
// Burns the grid into a 24-bit image at image-pixel positions; scale ratio of the image.
void RenderGridToImage(const GridHost& v, kimage::Dib& image, Ratio scale);

// Screen coordinates of the manual lines of one axis inside the image (for the rulers).
std::vector<int> GetGridLineScreenPositions(const GridHost& v, bool vertical);
int GridLineFromRulerPos(const GridHost& v, int n, bool vertical);
void BeginGridLineDrag(GridHost& v, int screen, bool vertical);
void TrackGridLineDrag(GridHost& v, int screen, int old_screen, bool vertical);
void EndGridLineDrag(GridHost& v, int screen, int index, bool vertical);

// Fills the "Preset" pop-up (its placeholder 30210 first) at every display: one item per preset
// (30210 + i, the name as written), enabled when the window has content; "ids_none" without presets.
void BuildGridPresetMenu(QMenu* menu, bool enabled);

// The grid commands of every grid host (modes, Divide, Remove All, Add Preset, the presets); the
// live view adds them to its table as the still views do.
std::vector<ui::CommandTable::Entry> grid_commands();
// The grid commands of the still views and the Grids page (start-up; the default presets load at
// their own earlier step, LoadGridPresetsDefault), with the View menu's presets and the icons.
void install_grids();
void register_grid_command_icons();

}  // namespace kviews

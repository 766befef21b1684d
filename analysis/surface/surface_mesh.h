// The relief of a 24-bit image as a mesh: every grid point (every s-th column of every T-th row)
// stands at the luminance of its pixel, drawn as line strips, quads or triangles, coloured by the
// image or by brightness bands, optionally lit per vertex. Window-free, so tests check vertices and
// the widget only hands the arrays to OpenGL.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/dib.h"

namespace kanalysis {

enum RenderMode : int { kRenderLines = 0, kRenderQuads = 1, kRenderTriangles = 2 };

inline constexpr int kDefaultStep = 10;
inline constexpr int kStepMin = 1, kStepMax = 10;
inline constexpr double kDefaultZoom = 0.1;
inline constexpr double kZoomMax = 2.0;
inline constexpr double kDefaultWheelStep = 12;
inline constexpr int kDefaultRotation = 10;
inline constexpr int kDefaultTilt = -44;
inline constexpr int kRotationMin = -90, kRotationMax = 90;
inline constexpr int kTiltMin = -90, kTiltMax = -10;
inline constexpr float kViewportWidth = 8192;

// What the dialog changes; the defaults are those of a fresh plot.
struct SurfaceParams {
  int column_step = kDefaultStep;  // s
  int row_step = kDefaultStep;     // T
  int mode = kRenderQuads;
  bool polygon_fill = true;
  bool true_color = true;
  bool lighting = false;
  bool axes = false;
  double zoom = kDefaultZoom;
  double wheel_step = kDefaultWheelStep;
  int step_counter = 0;
  double rotation = 0, tilt = 0;
  double pan_x = 0, pan_y = 0;
  double background = 1.0;
  double height_divisor = 2.0;
  double ambient = 1.0, diffuse = 0.8, specular = 1.0, shininess = 1.0;
  double light[3] = {0, 0, 0};
  double eye[3] = {0, 0, 0};
};

// Statistics of the image taken once.
struct SurfaceStats {
  int width = 0, height = 0;
  int min_chan = 0, max_chan = 0;  // over all B, G and R samples
  int max_height = 0;              // over every 10th row and column
};

// One vertex per grid point, row by row; quads and triangles index them, lines draw each grid row
// as one strip.
struct SurfaceMesh {
  int mode = kRenderQuads;
  int grid_columns = 0, grid_rows = 0;
  std::vector<float> positions;        // x, y, z per grid point, model coordinates
  std::vector<float> colors;           // r, g, b per grid point
  std::vector<std::uint32_t> indices;  // 4 per quad, 3 per triangle
};

class SurfaceModel {
 public:
  explicit SurfaceModel(const kimage::Dib* image);
  const SurfaceStats& stats() const { return stats_; }
  bool valid() const { return view_.has_value(); }
  // Height (rounded luminance) of a pixel; u counts stored rows (0 is the bottom row).
  int height_at(int u, int x) const;
  // Every parameter back to its default, the light and eye over the image's middle.
  SurfaceParams DefaultParams() const;
  // `stop` (may be null) set meanwhile ends the build early with an empty mesh.
  SurfaceMesh Build(const SurfaceParams& p, const std::atomic<bool>* stop = nullptr) const;
  // The scales S, Z, R of the model matrix: the image's width spans `zoom` units, the channel range
  // half of that. A flat image (one channel value) counts as a range of 1, not as a division by zero.
  void Scales(const SurfaceParams& p, double* sx, double* sy, double* sz) const;

 private:
  void color_of(const SurfaceParams& p, int u, int x, const double n[3], float out[3]) const;
  void normal_of(const SurfaceParams& p, int u, int x, int kind, double n[3]) const;
  std::optional<kimage::DibView> view_;
  SurfaceStats stats_;
  std::vector<std::uint8_t> heights_;  // width x height, rows as stored
};

}  // namespace kanalysis

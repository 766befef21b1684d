/*
 * Turns a 24-bit image into a relief: the constructor computes a grey height per pixel and the
 * image's statistics, and Build samples them on a grid into positions, colours and indices. For
 * each grid point Build asks normal_of for a normal, if the light is on, and color_of for the
 * colour, which reads the pixels again through view_. Columns run along x, heights along y, and
 * rows along negative z.
 */
#include "analysis/surface/surface_mesh.h"

#include <algorithm>
#include <cmath>

namespace kanalysis {

namespace {

enum NormalKind { kNormalQuad, kNormalTriangle, kNormalDiagonal };

// Flips the normal so that it points up, then scales it to length 1. A zero vector becomes
// straight up, which avoids dividing by zero.
void normalise_up(double n[3]) {
  if (n[1] < 0) n[0] = -n[0], n[1] = -n[1], n[2] = -n[2];
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len == 0) {
    n[0] = n[2] = 0, n[1] = 1;
    return;
  }
  n[0] /= len, n[1] /= len, n[2] /= len;
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// If the two points coincide, out stays zero and its dot products add no light.
void unit_towards(const double from[3], const double to[3], double out[3]) {
  out[0] = to[0] - from[0], out[1] = to[1] - from[1], out[2] = to[2] - from[2];
  const double len = std::sqrt(dot(out, out));
  if (len > 0) out[0] /= len, out[1] /= len, out[2] /= len;
}

}  // namespace

SurfaceModel::SurfaceModel(const kimage::Dib* image) {
  auto v = kimage::dib_view(image);
  // An unusable image leaves heights_ empty; Build checks valid() before it touches any pixel.
  if (!v || v->bits != 24 || v->width <= 0 || v->height <= 0) return;
  view_ = v;
  stats_.width = v->width;
  stats_.height = v->height;
  heights_.resize(static_cast<std::size_t>(v->width) * v->height);
  int mn = 255, mx = 0;
  for (int u = 0; u < v->height; ++u) {
    const std::uint8_t* r = v->row(u);
    std::uint8_t* h = heights_.data() + static_cast<std::size_t>(u) * v->width;
    for (int x = 0; x < v->width; ++x) {
      // Pixels are stored blue, green, red. The weights below add up to 1, so the height stays
      // within 0 to 255; pure red gives 0.299 * 255 = 76.2, stored as 76.
      const int b = r[3 * x], g = r[3 * x + 1], rd = r[3 * x + 2];
      mn = std::min({mn, b, g, rd});
      mx = std::max({mx, b, g, rd});
      h[x] = static_cast<std::uint8_t>(std::lround(0.299 * rd + 0.587 * g + 0.114 * b));
    }
  }
  stats_.min_chan = mn;
  stats_.max_chan = mx;
  // Looks at one pixel in ten along each axis, so max_height can miss a higher pixel lying between
  // the samples.
  for (int u = 0; u < v->height; u += 10)
    for (int x = 0; x < v->width; x += 10) stats_.max_height = std::max(stats_.max_height, height_at(u, x));
}

// There is no bounds check: u must be below the height and x below the width.
int SurfaceModel::height_at(int u, int x) const { return heights_[static_cast<std::size_t>(u) * stats_.width + x]; }

SurfaceParams SurfaceModel::DefaultParams() const {
  SurfaceParams p;
  const double light[3] = {double(stats_.width / 2), double(stats_.max_height), double(stats_.height / 2)};
  std::copy(light, light + 3, p.light);
  std::copy(light, light + 3, p.eye);
  return p;
}

void SurfaceModel::Scales(const SurfaceParams& p, double* sx, double* sy, double* sz) const {
  // At least 1, so an image of one uniform grey does not divide by zero. Channels from 50 to 200
  // give a range of 150.
  const int range = std::max(1, stats_.max_chan - stats_.min_chan);
  *sx = p.zoom / stats_.width;
  *sy = p.zoom / (range * p.height_divisor);
  *sz = p.zoom / stats_.height;
}

void SurfaceModel::normal_of(const SurfaceParams& p, int u, int x, int kind, double n[3]) const {
  const int s = p.column_step, T = p.row_step, W = stats_.width, H = stats_.height;
  const int h0 = height_at(u, x);
  auto inside = [&](int uu, int xx) { return uu >= 0 && uu < H && xx >= 0 && xx < W; };
  // A neighbour outside the image stands at the height of the point itself; one a row and a column
  // away takes the neighbour of its row or column that lies inside first.
  auto h = [&](int du, int dx) {
    const int uu = u + du * T, xx = x + dx * s;
    if (inside(uu, xx)) return height_at(uu, xx);
    if (du && dx) {
      if (inside(u, xx)) return height_at(u, xx);
      if (inside(uu, x)) return height_at(uu, x);
    }
    return h0;
  };
  // Slope taken from the neighbours on either side. With both steps 1, 10 on the left, 14 on the
  // right and level rows, the vector is (-8, 4, 0), leaning away from the rising side.
  if (kind == kNormalQuad) {
    n[0] = 2.0 * T * (h(0, -1) - h(0, 1));
    n[1] = 4.0 * s * T;
    n[2] = 2.0 * s * (h(1, 0) - h(-1, 0));
    normalise_up(n);
    return;
  }
  // Neighbours around the point as (row offset, column offset).
  static constexpr int kSix[6][2] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 0}, {1, -1}, {0, -1}};
  static constexpr int kFour[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  // The six-point ring includes the (-1, 1) and (1, -1) neighbours because Build splits each cell
  // along that diagonal; changing the split means changing kSix too.
  const int(*ring)[2] = kind == kNormalTriangle ? kSix : kFour;
  const int count = kind == kNormalTriangle ? 6 : 4;
  double d[6][3];
  for (int i = 0; i < count; ++i) {
    // z = -u, so a row further on lies at smaller z.
    d[i][0] = ring[i][1] * s;
    d[i][1] = h(ring[i][0], ring[i][1]) - h0;
    d[i][2] = -ring[i][0] * T;
  }
  n[0] = n[1] = n[2] = 0;
  // Adds the cross products of successive neighbour vectors around the ring, so larger facets
  // weigh more. The modulo closes the ring from the last neighbour to the first.
  for (int i = 0; i < count; ++i) {
    const double* a = d[i];
    const double* b = d[(i + 1) % count];
    n[0] += a[1] * b[2] - a[2] * b[1];
    n[1] += a[2] * b[0] - a[0] * b[2];
    n[2] += a[0] * b[1] - a[1] * b[0];
  }
  normalise_up(n);
}

void SurfaceModel::color_of(const SurfaceParams& p, int u, int x, const double n[3], float out[3]) const {
  const std::uint8_t* px = view_->row(u) + 3 * static_cast<std::size_t>(x);
  const int R = px[2], G = px[1], B = px[0];
  double f[3] = {1, 1, 1};
  // Without lighting f stays 1 and n is not read, so the plain colour or band comes out.
  if (p.lighting) {
    const double C[3] = {R / 255.0, G / 255.0, B / 255.0};
    const double P[3] = {double(x), double(height_at(u, x)), double(-u)};
    double Ld[3], Ed[3];
    unit_towards(P, p.light, Ld);
    unit_towards(P, p.eye, Ed);
    const double diffuse = std::max(0.0, dot(n, Ld));
    const double nl = -dot(n, Ld);  // n . (-Ld)
    // The light's direction mirrored about the normal; the highlight grows as it lines up with the
    // eye.
    const double Rf[3] = {-Ld[0] - 2 * nl * n[0], -Ld[1] - 2 * nl * n[1], -Ld[2] - 2 * nl * n[2]};
    const double sp =
        std::pow(std::max(0.0, dot(Rf, Ed)), p.shininess) * (0.299 * C[0] + 0.587 * C[1] + 0.114 * C[2]) * p.specular;
    for (int k = 0; k < 3; ++k) f[k] = C[k] * diffuse * p.diffuse + C[k] * p.ambient + sp;
  }
  if (p.true_color) {
    out[0] = static_cast<float>(R / 255.0 * f[0]);
    out[1] = static_cast<float>(G / 255.0 * f[1]);
    out[2] = static_cast<float>(B / 255.0 * f[2]);
    return;
  }
  // Brightness bands by the largest component.
  struct Band {
    double below;
    float r, g, b;
  };
  static constexpr Band kBands[] = {
      {63.75, 0.2f, 0.2f, 0.2f}, {84.15, 0, 0.2f, 0.7f}, {127.5, 0, 0.6f, 0.5f}, {191.25, 1, 0, 0}, {1e9, 1, 1, 0}};
  // The first band whose limit lies above m wins: 100 passes 63.75 and 84.15 and takes the colour
  // of the 127.5 band. The 1e9 entry catches all the rest, so out is always set.
  const int m = std::max({R, G, B});
  for (const Band& b : kBands)
    if (m < b.below) {
      out[0] = static_cast<float>(b.r * f[0]), out[1] = static_cast<float>(b.g * f[1]),
      out[2] = static_cast<float>(b.b * f[2]);
      return;
    }
}

SurfaceMesh SurfaceModel::Build(const SurfaceParams& p, const std::atomic<bool>* stop) const {
  SurfaceMesh m;
  m.mode = p.mode;
  if (!valid()) return m;
  const int s = std::clamp(p.column_step, kStepMin, kStepMax), T = std::clamp(p.row_step, kStepMin, kStepMax);
  SurfaceParams q = p;
  q.column_step = s, q.row_step = T;
  const int W = stats_.width, H = stats_.height;
  // Counts the multiples of the step that fit: a width of 10 with step 4 gives 3 columns at x = 0,
  // 4 and 8, leaving x = 9 outside the mesh.
  const int gw = (W - 1) / s + 1, gh = (H - 1) / T + 1;
  m.grid_columns = gw, m.grid_rows = gh;
  const std::size_t points = static_cast<std::size_t>(gw) * gh;
  m.positions.resize(points * 3);
  m.colors.resize(points * 3);
  const int kind = p.mode == kRenderQuads       ? kNormalQuad
                   : p.mode == kRenderTriangles ? kNormalTriangle
                                                : kNormalDiagonal;
  for (int gi = 0; gi < gh; ++gi) {
    // Polled once per grid row; a stopped build returns an empty mesh, not a partial one.
    if (stop && stop->load(std::memory_order_relaxed)) return {};
    for (int gj = 0; gj < gw; ++gj) {
      const int u = gi * T, x = gj * s;
      const std::size_t k = (static_cast<std::size_t>(gi) * gw + gj) * 3;
      m.positions[k] = static_cast<float>(x);
      m.positions[k + 1] = static_cast<float>(height_at(u, x));
      m.positions[k + 2] = static_cast<float>(-u);
      double n[3] = {0, 1, 0};
      if (p.lighting) normal_of(q, u, x, kind, n);
      color_of(q, u, x, n, &m.colors[k]);
    }
  }
  auto at = [gw](int gi, int gj) { return static_cast<std::uint32_t>(gi * gw + gj); };
  // Line mode leaves the indices empty, and so does a grid with a single row or column.
  if (p.mode == kRenderQuads || p.mode == kRenderTriangles) {
    for (int gi = 0; gi + 1 < gh; ++gi)
      for (int gj = 0; gj + 1 < gw; ++gj) {
        // Corners in order around the cell. With 3 columns the first cell has a = 0, b = 1, c = 4,
        // d = 3: one quad 0, 1, 4, 3 or the triangles 0, 1, 3 and 1, 3, 4.
        const std::uint32_t a = at(gi, gj), b = at(gi, gj + 1), c = at(gi + 1, gj + 1), d = at(gi + 1, gj);
        if (p.mode == kRenderQuads) m.indices.insert(m.indices.end(), {a, b, c, d});
        else m.indices.insert(m.indices.end(), {a, b, d, b, d, c});
      }
  }
  return m;
}

}  // namespace kanalysis

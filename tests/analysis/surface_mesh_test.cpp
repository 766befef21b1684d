// The relief mesh: grid and cells per mode, padded rows, band colours, lighting and a flat image.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/surface/surface_mesh.h"
#include "tests/analysis/fixtures.h"

namespace kanalysis {
namespace {

TEST(SurfaceMesh, CellsLieWhollyInsideTheImageInEveryMode) {
  kimage::Dib d = ktest::colour_image(25, 12, 10, 20, 30);
  SurfaceModel m(&d);
  SurfaceParams p = m.DefaultParams();
  struct Case {
    int mode, width, height;
    std::size_t indices;
    int rows;
  } cases[] = {
      {kRenderQuads, 25, 12, 8, 2},       // 3 x 2 grid points, 2 cells
      {kRenderTriangles, 25, 12, 12, 2},  // two triangles per cell
      {kRenderLines, 25, 12, 0, 2},       // one strip per grid row
      {kRenderQuads, 5, 12, 0, 2},        // narrower than a step: no cells
      {kRenderLines, 5, 12, 0, 2},
  };
  for (const Case& c : cases) {
    kimage::Dib img = ktest::colour_image(c.width, c.height, 10, 20, 30);
    SurfaceModel model(&img);
    p.mode = c.mode;
    const SurfaceMesh mesh = model.Build(p);
    EXPECT_EQ(mesh.indices.size(), c.indices) << c.mode << " " << c.width;
    EXPECT_EQ(mesh.grid_rows, c.rows);
    EXPECT_EQ(mesh.grid_columns, (c.width - 1) / 10 + 1);
  }
  p.mode = kRenderQuads;
  const SurfaceMesh q = m.Build(p);
  // The first quad runs (0,0), (0,s), (T,s), (T,0); z recedes with the stored row.
  const float* v = q.positions.data();
  const std::uint32_t* i = q.indices.data();
  EXPECT_EQ(v[3 * i[1]], 10.0f);
  EXPECT_EQ(v[3 * i[2] + 2], -10.0f);
  EXPECT_EQ(v[3 * i[3]], 0.0f);
}

TEST(SurfaceMesh, PaddedRowsGiveEachPixelItsOwnHeightAndColour) {
  kimage::Dib d = ktest::colour_image(5, 3, 0, 0, 0);  // stride 16 for 15 bytes
  std::uint8_t* p = ktest::pixel(d, 4, 2);
  p[0] = 30, p[1] = 200, p[2] = 100;  // blue, green, red
  SurfaceModel m(&d);
  EXPECT_EQ(m.height_at(2, 4), 151);  // 0.299 x 100 + 0.587 x 200 + 0.114 x 30 = 150.6
  EXPECT_EQ(m.stats().min_chan, 0);
  EXPECT_EQ(m.stats().max_chan, 200);
  SurfaceParams par = m.DefaultParams();
  par.column_step = par.row_step = 1;
  const SurfaceMesh mesh = m.Build(par);
  const std::size_t k = (2 * 5 + 4) * 3;
  EXPECT_EQ(mesh.positions[k + 1], 151.0f);
  EXPECT_EQ(mesh.positions[k + 2], -2.0f);
  EXPECT_FLOAT_EQ(mesh.colors[k], 100 / 255.0f);
  EXPECT_FLOAT_EQ(mesh.colors[k + 2], 30 / 255.0f);
}

TEST(SurfaceMesh, BrightnessBandsFollowTheLargestComponent) {
  struct Case {
    std::uint8_t r, g, b;
    float out[3];
  } cases[] = {
      {0, 63, 0, {0.2f, 0.2f, 0.2f}}, {0, 0, 84, {0, 0.2f, 0.7f}}, {127, 0, 0, {0, 0.6f, 0.5f}},
      {0, 191, 0, {1, 0, 0}},         {192, 0, 0, {1, 1, 0}},
  };
  for (const Case& c : cases) {
    kimage::Dib d = ktest::colour_image(2, 2, c.r, c.g, c.b);
    SurfaceModel m(&d);
    SurfaceParams p = m.DefaultParams();
    p.true_color = false;
    const SurfaceMesh mesh = m.Build(p);
    for (int k = 0; k < 3; ++k)
      EXPECT_FLOAT_EQ(mesh.colors[k], c.out[k]) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(SurfaceMesh, LightingOfAFlatSurfaceUnderTheLight) {
  kimage::Dib d = ktest::colour_image(21, 21, 128, 128, 128);
  SurfaceModel m(&d);
  for (int mode : {kRenderQuads, kRenderTriangles, kRenderLines}) {
    SurfaceParams p = m.DefaultParams();
    p.mode = mode;
    p.lighting = true;
    p.light[0] = p.eye[0] = 10, p.light[1] = p.eye[1] = 200, p.light[2] = p.eye[2] = -10;
    const SurfaceMesh mesh = m.Build(p);
    // Grid point (u 10, x 10): normal up, light and eye straight above: diffuse 1, specular 1.
    const std::size_t k = (1 * 3 + 1) * 3;
    const double c = 128 / 255.0;
    const double lit = c * 0.8 + c * 1.0 + c;  // luminance of a grey is the grey
    EXPECT_NEAR(mesh.colors[k], c * lit, 1e-5) << mode;
  }
}

TEST(SurfaceMesh, AFlatImageHasFiniteScales) {
  kimage::Dib d = ktest::colour_image(8, 8, 90, 90, 90);
  SurfaceModel m(&d);
  double s, z, r;
  m.Scales(m.DefaultParams(), &s, &z, &r);
  EXPECT_TRUE(std::isfinite(z));
  EXPECT_DOUBLE_EQ(s, 0.1 / 8);
  // The defaults put the light and the eye over the middle, as high as the highest sampled pixel.
  const SurfaceParams p = m.DefaultParams();
  EXPECT_EQ(p.light[0], 4);
  EXPECT_EQ(p.light[1], 90);
  EXPECT_EQ(p.light[2], 4);
  EXPECT_FALSE(SurfaceModel(nullptr).valid());
}

}  // namespace
}  // namespace kanalysis

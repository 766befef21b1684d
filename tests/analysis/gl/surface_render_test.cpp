// The surface plot on a real X server: grabs of the relief's framebuffer have the expected shape and
// colours, and the dialog's mouse, wheel and switch rules hold.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSlider>
#include <QTest>
#include <memory>

#include "analysis/surface/surface_dialog.h"
#include "platform/base/settings_store.h"
#include "tests/analysis/fixtures.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

namespace kanalysis {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

constexpr int kW = 600, kH = 500;

// Left half blue, right half yellow (columns as stored).
kimage::Dib two_colours() {
  kimage::Dib d = ktest::colour_image(100, 100, 0, 0, 255);
  for (int y = 0; y < 100; ++y)
    for (int x = 50; x < 100; ++x) {
      std::uint8_t* p = ktest::pixel(d, x, y);
      p[0] = 0, p[1] = 255, p[2] = 255;
    }
  return d;
}

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, count = 0;
};
Box non_white(const QImage& img) {
  Box b;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      if (qRed(c) > 245 && qGreen(c) > 245 && qBlue(c) > 245) continue;
      b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
      ++b.count;
    }
  return b;
}
bool near(QRgb c, int r, int g, int b, int tol = 12) {
  return std::abs(qRed(c) - r) <= tol && std::abs(qGreen(c) - g) <= tol && std::abs(qBlue(c) - b) <= tol;
}

class SurfacePlot : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")); }
  // A paint after a change of the mesh's parameters starts its build on a worker; the grab waits
  // for it.
  QImage grab(C3DSurface& s) {
    s.update();
    QApplication::processEvents();
    s.grabFramebuffer();
    EXPECT_TRUE(ktest::wait_for([&] { return !s.building_mesh(); }));
    return s.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
  }
};

TEST_F(SurfacePlot, TopViewShowsTheImageItsWidthTimesTheZoomAcrossInItsOwnColours) {
  kimage::Dib img = two_colours();
  C3DSurface s(&img);
  s.resize(kW, kH);
  s.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
  grab(s);  // the first paint adds the default rotations
  ASSERT_TRUE(s.has_context());
  // The mesh is built on a worker, not in the paint on the interface thread.
  EXPECT_EQ(s.mesh_builds(), 1);
  EXPECT_NE(s.mesh_build_thread(), std::this_thread::get_id());
  EXPECT_NE(s.mesh_build_thread(), std::thread::id());
  EXPECT_EQ(s.params().tilt, kDefaultTilt);
  s.params().rotation = 0, s.params().tilt = -90;
  const QImage top = grab(s);
  ASSERT_EQ(top.width(), kW);
  // 0.1 units of 4096 pixels for the full width; the quads end at the last grid column (90 of 100).
  const Box b = non_white(top);
  const double unit = 0.1 * 4096 / 100;  // pixels per image column
  EXPECT_NEAR(b.x0, kW / 2 - 50 * unit, 4);
  EXPECT_NEAR(b.x1, kW / 2 - 50 * unit + 90 * unit, 4);
  EXPECT_NEAR(b.y0, kH / 2 - 50 * unit, 4);  // the first stored row at the top
  EXPECT_NEAR(b.y1, kH / 2 - 50 * unit + 90 * unit, 4);
  EXPECT_TRUE(near(top.pixel(b.x0 + 40, (b.y0 + b.y1) / 2), 0, 0, 255));
  EXPECT_TRUE(near(top.pixel(b.x1 - 40, (b.y0 + b.y1) / 2), 255, 255, 0));
  EXPECT_TRUE(near(top.pixel(5, 5), 255, 255, 255, 0));
  // Turning the relief draws the same mesh again: nothing is rebuilt.
  s.params().rotation = 30;
  const QImage turned = grab(s);
  EXPECT_EQ(s.mesh_builds(), 1);
  EXPECT_NE(non_white(turned).x0, b.x0);
}

// The build reads the picture, which goes with the plot's dialog: a plot closed while its mesh is
// built stops the build before it is gone.
TEST_F(SurfacePlot, APlotClosedWhileItsMeshIsBuiltStopsTheBuild) {
  auto img = std::make_unique<kimage::Dib>(ktest::colour_image(1500, 1500, 40, 80, 120));
  auto s = std::make_unique<C3DSurface>(img.get());
  s->params().column_step = s->params().row_step = 1;
  s->resize(kW, kH);
  s->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(s.get()));
  s->grabFramebuffer();
  EXPECT_TRUE(s->building_mesh());
  s.reset();
  img.reset();
}

TEST_F(SurfacePlot, DefaultViewTiltsTheReliefAndDrawsGreyAxisPlates) {
  kimage::Dib img = two_colours();
  C3DSurface s(&img);
  s.resize(kW, kH);
  s.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
  s.params().axes = true;
  const QImage view = grab(s);
  const Box b = non_white(view);
  ASSERT_GT(b.count, 1000);
  // Tilted by 44 degrees the relief is flatter than it is wide.
  EXPECT_LT(b.y1 - b.y0, b.x1 - b.x0);
  int blue = 0, yellow = 0, plate = 0;
  for (int y = b.y0; y <= b.y1; ++y)
    for (int x = b.x0; x <= b.x1; ++x) {
      const QRgb c = view.pixel(x, y);
      blue += near(c, 0, 0, 255);
      yellow += near(c, 255, 255, 0);
      plate += near(c, 120, 120, 120, 6);
    }
  EXPECT_GT(blue, 500);
  EXPECT_GT(yellow, 500);
  EXPECT_GT(plate, 200);
}

TEST_F(SurfacePlot, AFlatImageStillDrawsItsPlane) {
  kimage::Dib img = ktest::colour_image(100, 100, 128, 128, 128);
  C3DSurface s(&img);
  s.resize(kW, kH);
  s.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s));
  grab(s);
  s.params().tilt = -90, s.params().rotation = 0;
  const QImage top = grab(s);
  EXPECT_TRUE(near(top.pixel(kW / 2, kH / 2), 128, 128, 128, 3));
}

class SurfaceDialog : public SurfacePlot {
 protected:
  void SetUp() override {
    SurfacePlot::SetUp();
    auto& store = kbase::SettingsStore::instance();
    if (!store.has_root()) store.set_root(u"Test\\Kestrane", u"Kestrane");
    store.registry().delete_tree(kbase::Hive::CurrentUser, store.app_key() + kSurfaceSettingsKey);
  }
};

TEST_F(SurfaceDialog, DragsClampTheAnglesAndTheWheelKeepsTheZoomInItsLimits) {
  kimage::Dib img = two_colours();
  C3DDlg dlg(&img);
  dlg.Create();
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QApplication::processEvents();
  dlg.surface()->grabFramebuffer();
  SurfaceParams& p = dlg.surface()->params();
  ASSERT_EQ(p.tilt, kDefaultTilt);
  dlg.OnLeftDown({100, 300});
  dlg.OnMove({100, 200});  // upwards past the limit
  EXPECT_EQ(p.tilt, kTiltMax);
  dlg.OnMove({100, 600});
  EXPECT_EQ(p.tilt, kTiltMin);
  dlg.OnMove({-400, 600});
  EXPECT_EQ(p.rotation, kRotationMax);
  EXPECT_EQ(dlg.slider(surface_ids::kTiltSlider)->value(), kTiltMin);
  EXPECT_EQ(dlg.GetDlgItemText(surface_ids::kRotationText), QStringLiteral("90"));
  dlg.OnLeftUp();
  dlg.OnMove({50, 50});
  std::vector<double> steps;
  for (int i = 0; i < 8; ++i) {
    const double before = p.zoom;
    dlg.OnWheel(-120);
    steps.push_back(before - p.zoom);
  }
  const double lower = dlg.surface()->first_paint_width() / (2 * 8192.0);
  EXPECT_NEAR(steps[0], 6.0 / 120, 1e-12);  // the steps shrink outwards
  EXPECT_DOUBLE_EQ(p.zoom, lower);          // and stop at the lower limit
  for (int i = 0; i < 200; ++i) dlg.OnWheel(120);
  EXPECT_LE(p.zoom, kZoomMax);
  EXPECT_GT(p.zoom, 1.8);
}

TEST_F(SurfaceDialog, TrueColourAndLightingSwitchEachOtherAndResetKeepsTheStoredSwitches) {
  kimage::Dib img = two_colours();
  C3DDlg dlg(&img);
  dlg.Create();
  CRenderModeDlg& render = dlg.render_page();
  CLightingDlg& light = dlg.lighting_page();
  SurfaceParams& p = dlg.surface()->params();
  EXPECT_FALSE(dlg.tabs_visible());
  dlg.ClickButton(surface_ids::kFold);
  EXPECT_TRUE(dlg.tabs_visible());
  EXPECT_EQ(dlg.GetDlgItemText(surface_ids::kFold), QStringLiteral("<<"));
  light.ClickButton(surface_ids::kEnableLight);
  EXPECT_TRUE(p.lighting);
  EXPECT_TRUE(light.slider(surface_ids::kAmbient)->isEnabled());
  render.ClickButton(surface_ids::kTrueColor);  // off: lighting goes too
  EXPECT_FALSE(p.true_color);
  EXPECT_FALSE(p.lighting);
  EXPECT_FALSE(light.IsDlgButtonChecked(surface_ids::kEnableLight));
  EXPECT_FALSE(light.slider(surface_ids::kAmbient)->isEnabled());
  render.ClickButton(surface_ids::kTrueColor);
  light.ClickButton(surface_ids::kEnableLight);
  dlg.ClickButton(surface_ids::kAxesShown);
  EXPECT_TRUE(p.axes);
  EXPECT_EQ(ReadSurfaceSetting(kAxisValue), 1);
  EXPECT_EQ(ReadSurfaceSetting(kEnableLightValue), 1);
  render.ClickButton(surface_ids::kModeLine);
  EXPECT_EQ(p.mode, kRenderLines);
  EXPECT_FALSE(p.polygon_fill);
  EXPECT_FALSE(render.IsControlEnabled(surface_ids::kPolygon));
  light.slider(surface_ids::kAmbient)->setValue(25);
  EXPECT_DOUBLE_EQ(p.ambient, 0.25);
  EXPECT_EQ(light.GetDlgItemText(surface_ids::kAmbientText), QStringLiteral("0.25"));
  dlg.ClickButton(surface_ids::kReset);
  EXPECT_FALSE(dlg.IsDlgButtonChecked(surface_ids::kAxesShown));
  EXPECT_FALSE(light.IsDlgButtonChecked(surface_ids::kEnableLight));
  EXPECT_EQ(p.mode, kRenderQuads);
  EXPECT_TRUE(render.IsDlgButtonChecked(surface_ids::kModeQuads));
  EXPECT_EQ(ReadSurfaceSetting(kAxisValue), 1);  // the stored switches stay for the next opening
  C3DDlg again(&img);
  again.Create();
  EXPECT_TRUE(again.surface()->params().axes);
  EXPECT_TRUE(again.surface()->params().lighting);
}

}  // namespace
}  // namespace kanalysis

// The reticle over a camera's live video: its commands, where its centre goes, and what it draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstring>
#include <set>

#include "app/shell/main_frame.h"
#include "app/shell/main_frame_internal.h"
#include "kit/messages.h"
#include "platform/base/settings_store.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "views/compare_window.h"
#include "views/grids.h"
#include "views/live/live_geometry.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"
#include "views/rulers.h"
#include "views/thumbnails/thumbnail_strip.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kviews {
namespace {

const auto* const g_app = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
const auto* const g_engine = ::testing::AddGlobalTestEnvironment(new ktest::LiveEngineEnv("live_overlays"));
using ktest::simulated_camera;
using ktest::wait_for;

class Reticle : public ::testing::Test {
 protected:
  void SetUp() override {
    const kapp::VideoDeviceRequest camera = simulated_camera();
    ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
    frame = std::make_unique<CVideoFrame>(1);
    frame->resize(820, 640);
    frame->show();
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 2; })) << "no frames were shown";
  }
  void TearDown() override {
    if (frame) frame->close();
    frame.reset();
  }
  void command(std::uint32_t id) { ASSERT_TRUE(frame->view()->OnCmdMsg(id, 0)) << id; }
  std::unique_ptr<CVideoFrame> frame;
};

TEST_F(Reticle, ACommandTwiceShowsThenHidesItAndSwitchingKeepsAnInsideCentre) {
  CLiveView* v = frame->view();
  EXPECT_EQ(v->overlay_centre(), QPoint(-1, -1));  // unset until a command places it
  command(live::reticle::kCrosshairsCommand);
  EXPECT_EQ(v->overlay_mode(), live::reticle::kCrosshairs);
  EXPECT_EQ(v->mouse_mode(), kModeCrosshairs);
  EXPECT_EQ(v->overlay_centre(), v->ClientCentreToLive());
  const QPoint inside(10, 20);
  v->set_overlay_centre(inside);
  command(live::reticle::kCircleCommand);
  EXPECT_EQ(v->overlay_mode(), live::reticle::kCircle);
  EXPECT_EQ(v->mouse_mode(), kModeCircle);
  EXPECT_EQ(v->overlay_centre(), inside);
  // A centre outside the frame (a smaller format since) goes to the client area's middle.
  v->set_overlay_centre(QPoint(GetLiveImageWidth() + 5, 3));
  command(live::reticle::kCircleHoleCommand);
  EXPECT_EQ(v->overlay_centre(), v->ClientCentreToLive());
  command(live::reticle::kCircleHoleCommand);
  EXPECT_EQ(v->overlay_mode(), live::reticle::kNone);
  EXPECT_EQ(v->mouse_mode(), kModeTrack);
  // Centre moves it without showing one; the update handlers check the current mode.
  v->set_overlay_centre(QPoint(1, 1));
  command(live::reticle::kCentreCommand);
  EXPECT_EQ(v->overlay_centre(), v->ClientCentreToLive());
  command(live::reticle::kCircleCommand);
  ui::CommandState s;
  s.id = live::reticle::kCircleCommand;
  ASSERT_EQ(v->OnUpdateCmd(s), ui::CommandTarget::Update::updated);
  EXPECT_TRUE(s.enabled);
  EXPECT_TRUE(s.checked);
  // The astronomy edition's View menu offers the four reticle commands together.
  const auto menu = kapp::main_frame_parts::menu_of(129);
  const auto hole = std::find_if(menu.begin(), menu.end(), [](const ui::MenuEntry& e) { return e.id == live::reticle::kCircleHoleCommand; });
  ASSERT_NE(hole, menu.end());
  ASSERT_NE(hole + 1, menu.end());
  EXPECT_EQ((hole + 1)->id, live::reticle::kCentreCommand);
  EXPECT_EQ(std::u16string((hole + 1)->text), u"Cente&r");
}

TEST_F(Reticle, PlaybackWindowsHaveNone) {
  CVideoFrame playback(2);
  ui::CommandState s;
  s.id = live::reticle::kCrosshairsCommand;
  ASSERT_EQ(playback.view()->OnUpdateCmd(s), ui::CommandTarget::Update::updated);
  EXPECT_FALSE(s.enabled);
  playback.view()->OnReticle(live::reticle::kCrosshairsCommand);
  EXPECT_EQ(playback.view()->overlay_mode(), live::reticle::kNone);
}

// Red pixels of a drawing at a distance from (cx, cy), off the two axes.
int red_on_ring(const QImage& img, int cx, int cy, double r0, double r1) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      if (std::abs(x - cx) <= 1 || std::abs(y - cy) <= 1) continue;
      const double d = std::hypot(x - cx, y - cy);
      if (d >= r0 && d <= r1 && img.pixelColor(x, y) == QColor(Qt::red)) ++n;
    }
  return n;
}

TEST_F(Reticle, ShapesOnATwoHundredByHundredImage) {
  CLiveView* v = frame->view();
  v->SetLiveZoom(1, 1, true);
  const QRect R(0, 0, 200, 100);
  auto draw = [&](std::uint32_t id) {
    if (v->overlay_mode() != live::reticle::kNone)
      command(v->overlay_mode() == live::reticle::kCrosshairs ? live::reticle::kCrosshairsCommand
              : v->overlay_mode() == live::reticle::kCircle   ? live::reticle::kCircleCommand
                                                              : live::reticle::kCircleHoleCommand);
    command(id);
    v->set_overlay_centre(QPoint(100, 50));
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    v->DrawReticle(p, R);
    return img;
  };
  const QColor red(Qt::red);

  const QImage circle = draw(live::reticle::kCircleCommand);
  // Lines of W / 2 = 100 and H / 2 = 50 pixels through the centre.
  EXPECT_EQ(circle.pixelColor(50, 50), red);
  EXPECT_EQ(circle.pixelColor(150, 50), red);
  EXPECT_NE(circle.pixelColor(48, 50), red);
  EXPECT_NE(circle.pixelColor(152, 50), red);
  EXPECT_EQ(circle.pixelColor(100, 25), red);
  EXPECT_EQ(circle.pixelColor(100, 75), red);
  EXPECT_NE(circle.pixelColor(100, 23), red);
  EXPECT_EQ(circle.pixelColor(100, 50), red);
  // Circles of radius 100 / 16 = 6 and 100 / 12 = 8, nothing further out.
  EXPECT_GT(red_on_ring(circle, 100, 50, 5.3, 6.7), 8);
  EXPECT_GT(red_on_ring(circle, 100, 50, 7.3, 8.7), 8);
  EXPECT_EQ(red_on_ring(circle, 100, 50, 9.5, 60), 0);

  const QImage hole = draw(live::reticle::kCircleHoleCommand);
  EXPECT_NE(hole.pixelColor(100, 50), red);
  EXPECT_NE(hole.pixelColor(98, 50), red);
  EXPECT_EQ(hole.pixelColor(97, 50), red);
  EXPECT_EQ(hole.pixelColor(103, 50), red);
  EXPECT_EQ(hole.pixelColor(100, 47), red);
  EXPECT_NE(hole.pixelColor(100, 52), red);

  const QImage cross = draw(live::reticle::kCrosshairsCommand);
  // Diagonal double lines 3 px either side of the centre, from the top edge to the bottom.
  for (int x : {47, 53, 147, 153}) EXPECT_EQ(cross.pixelColor(x, 0), red) << x;
  EXPECT_NE(cross.pixelColor(50, 0), red);
  EXPECT_NE(cross.pixelColor(100, 50), red);  // the centre stays open
  EXPECT_EQ(cross.pixelColor(97, 50), red);
}

TEST_F(Reticle, KeepsItsPlaceInThePictureWhenAResolutionIsChosen) {
  CLiveView* v = frame->view();
  const int W = GetLiveImageWidth(), H = GetLiveImageHeight();
  command(live::reticle::kCircleCommand);
  v->set_overlay_centre(QPoint(W / 4, H / 2));
  CorvaneCapability* caps = nullptr;
  const int n = corvane_get_capability(frame->connection(), &caps);
  int smaller = -1;
  for (int i = 0; i < n && smaller < 0; ++i)
    if (int(caps[i].width) < W && int(caps[i].height) < H) smaller = i;
  const int w2 = smaller >= 0 ? int(caps[smaller].width) : 0, h2 = smaller >= 0 ? int(caps[smaller].height) : 0;
  corvane_free_capability(caps);
  ASSERT_GE(smaller, 0);
  frame->OnCameraPaneRequest(kapp::msg::kResolutionChosen, std::uintptr_t(smaller), 0);
  ASSERT_TRUE(wait_for([&] { return GetLiveImageWidth() == w2; }, 10000));
  ASSERT_TRUE(wait_for([&] { return v->overlay_centre().x() < W / 4; }, 5000)) << v->overlay_centre().x();
  EXPECT_NEAR(v->overlay_centre().x(), w2 / 4, 1);
  EXPECT_NEAR(v->overlay_centre().y(), h2 / 2, 1);
}

TEST_F(Reticle, AStoredColourIsUsed) {
  kbase::SettingsStore::instance().WriteProfileInt(u"Ruler", u"clrReticule", 0x00FF00);
  CLiveView* v = frame->view();
  v->SetLiveZoom(1, 1, true);
  command(live::reticle::kCircleCommand);
  v->set_overlay_centre(QPoint(100, 50));
  QImage img(200, 100, QImage::Format_RGB32);
  img.fill(Qt::black);
  {
    QPainter p(&img);
    v->DrawReticle(p, QRect(0, 0, 200, 100));
  }
  EXPECT_EQ(img.pixelColor(60, 50), QColor(0, 255, 0));
  kbase::SettingsStore::instance().WriteProfileInt(u"Ruler", u"clrReticule", 255);
}

}  // namespace
}  // namespace kviews

namespace kviews {
namespace {

TEST_F(Reticle, RulersFollowThePictureAndTheAutomaticGridDrawsOnTicks) {
  CLiveView* v = frame->view();
  v->SetLiveZoom(1, 1, true);
  const std::uint64_t painted = v->frames_painted();
  ASSERT_TRUE(wait_for([&] { return v->frames_painted() > painted; }));
  const QRect I = v->ImageClientRect();
  auto* h = frame->findChild<CVantorRuler*>(QStringLiteral("ruler%1").arg(kIdHorizontalRuler));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->offset(), I.left());
  EXPECT_EQ(h->zoom(), (Ratio{1, 1}));
  command(gridcmd::kAutoGrids);
  EXPECT_EQ(v->grid_mode(), kGridAuto);
  // Uncalibrated at 100 %: a line every 100 pixels after the picture's edge (ten ticks of 10).
  QImage img(400, 300, QImage::Format_RGB32);
  img.fill(Qt::black);
  {
    QPainter p(&img);
    DrawAutoGrid(p, QRect(0, 0, 400, 300), Ratio{1, 1}, 0);
  }
  EXPECT_EQ(img.pixelColor(100, 150), QColor(Qt::red));
  EXPECT_EQ(img.pixelColor(200, 50), QColor(Qt::red));
  EXPECT_NE(img.pixelColor(0, 150), QColor(Qt::red));  // not on the edge
  EXPECT_NE(img.pixelColor(150, 150), QColor(Qt::red));
  command(gridcmd::kNoGrids);
  EXPECT_EQ(v->grid_mode(), kGridNone);
}

TEST_F(Reticle, ManualLinesAndPresetsOnTheVideoKeepCameraPixels) {
  CLiveView* v = frame->view();
  v->SetLiveZoom(1, 1, true);
  command(gridcmd::kManualGrids);
  EXPECT_EQ(v->grid_mode(), kGridManual);
  grid_lines(*v).clear();
  // A region at (100, 50): a line dropped at live-frame x 10 is kept as 110 and shown at 10.
  LiveGeometry& g = live_geometry();
  const LiveGeometry saved = g;
  g.RoiActive = true;
  g.roiOffset = POINT{100, 50};
  g.roiSize = saved.videoSize;  // the picture keeps its size
  const QRect I = v->ImageClientRect();
  auto screen_x = [&](int client_x) { return v->viewport()->mapToGlobal(QPoint(client_x, 0)).x(); };
  EndGridLineDrag(*v, screen_x(I.left() + 10), -1, true);
  ASSERT_EQ(grid_lines(*v).size(), 1u);
  EXPECT_EQ(grid_lines(*v)[0].position, 110);
  const std::vector<int> listed = GetGridLineScreenPositions(*v, true);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], screen_x(I.left() + 10));
  // On a quarter turn a vertical line takes the region's y.
  g.rotation = 90;
  EXPECT_EQ(v->grid_origin(true), 50);
  EXPECT_EQ(v->grid_origin(false), 100);
  g = saved;

  // A preset of a division switches to divided lines; the ruler drags and the presets are the
  // video's as well as the stills'.
  std::vector<GridPreset>& presets = GridPresets();
  const std::vector<GridPreset> kept = presets;
  presets = {GridPreset{u"Fine", {GridLine{kGridLineDivision, 20, 0.0}}}};
  command(gridcmd::kFirstPreset);
  EXPECT_EQ(v->grid_mode(), kGridDivided);
  ASSERT_EQ(grid_lines(*v).size(), 1u);
  EXPECT_TRUE(grid_lines(*v)[0].division());
  QImage img(I.size(), QImage::Format_RGB32);
  img.fill(Qt::black);
  {
    QPainter p(&img);
    DrawGridGdi(*v, p, QRect(QPoint(0, 0), I.size()));
  }
  EXPECT_EQ(img.pixelColor(20, 5), QColor(Qt::red));
  EXPECT_EQ(img.pixelColor(5, 40), QColor(Qt::red));
  EXPECT_NE(img.pixelColor(10, 5), QColor(Qt::red));
  presets = kept;
  command(gridcmd::kNoGrids);
}

// The compare window shows the live video beside a still picture of its size, from the engine.
TEST_F(Reticle, CompareShowsTheLiveVideoBesideAStill) {
  install_thumbnail_strip();  // gives the compare window its live side
  kapp::CMainFrame main;      // whose current video window the live side draws
  main.current_video_frame = frame->hwnd();
  ASSERT_EQ(current_video_frame(), frame.get());
  const int w = GetLiveImageWidth(), h = GetLiveImageHeight();
  ASSERT_GT(w, 0);
  CVantorFrame still(kKindStill);
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  std::memset(d.data() + sizeof(BITMAPINFOHEADER), 0x80, d.size() - sizeof(BITMAPINFOHEADER));
  still.view()->FillWithImage(std::move(d), {});
  CCompareView compare(nullptr, {still.view(), nullptr});
  compare.resize(2 * w / 4 + 40, h / 4 + 20);
  compare.ZoomToFit(-3);
  ASSERT_TRUE(compare.has_live());
  EXPECT_EQ(compare.live_panes(), 2);
  const QImage shot = compare.grab().toImage();
  const QRect live_pane = compare.ImageRectIn(compare.PaneRect(1));
  const QRect still_pane = compare.ImageRectIn(compare.PaneRect(0));
  EXPECT_EQ(shot.pixelColor(still_pane.center()), QColor(0x80, 0x80, 0x80));
  // The camera's scene is no flat grey: several colours across the live pane.
  std::set<QRgb> seen;
  for (int x = live_pane.left(); x <= live_pane.right(); x += 3) seen.insert(shot.pixel(x, live_pane.center().y()));
  EXPECT_GT(seen.size(), 3u);
  // The video window's end empties the pane and, with one picture left, closes the comparison.
  frame->close();
  frame.reset();
  QApplication::processEvents();
  EXPECT_EQ(compare.live_panes(), 1);
}

}  // namespace
}  // namespace kviews

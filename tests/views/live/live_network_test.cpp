// A network camera in the live window: the network-camera library's simulated 4K model with
// autofocus behind a local RTSP server, its white-balance area on the video read from the camera
// and sent back when dragged, and the autofocus zone picked by a click.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <string>

#include "kit/frame_services.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "outside/pellind/pellind.h"
#include "platform/base/library.h"
#include "platform/ui/window.h"
#include "tests/support/live_engine.h"
#include "tests/support/rtsp_server.h"
#include "views/live/live_window.h"

namespace kviews {
namespace {

using ktest::wait_for;

TEST(LiveNetworkCamera, TheWhiteBalanceAreaAndTheAutofocusZoneGoToTheCamera) {
  ktest::RtspServer server(60);
  ASSERT_GT(server.port(), 0) << "the RTSP server did not start";
  // The program binds the library's functions for the pane and the view.
  const std::string path = std::string(K_BINARY_DIR) + "/bin/libpellind.so";
  const kapp::NetworkCameraFunctions saved = kapp::network_camera_functions();
  kapp::bind_network_camera_functions(kbase::load_library(path));
  const auto& f = kapp::network_camera_functions();
  ASSERT_NE(f.get_Para, nullptr);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/live#4k,af";
  auto frame = std::make_unique<CVideoFrame>(1);
  frame->resize(640, 480);
  frame->show();
  kapp::VideoDeviceRequest req{std::u16string(url.begin(), url.end()), u"Network", 2};
  ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice, std::make_unique<kapp::VideoDeviceRequest>(req));
  ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 2; }, 15000)) << "no frames were shown";
  HPellind cam = frame->network_camera();
  ASSERT_NE(cam, nullptr);
  ASSERT_TRUE(frame->network_takes_wb_area());
  CLiveView* v = frame->view();
  v->SetLiveZoom(1, 1, false);

  // The area as the camera holds it, shown while the pane says so.
  frame->OnCameraPaneRequest(kapp::msg::kLiveAreaFlag, 1, kAreaWhiteBalance);
  v->SyncLiveAreas();
  FRect a;
  ASSERT_TRUE(v->GetLiveAreaRect(kAreaWhiteBalance, &a));
  EXPECT_EQ(a, (FRect{128, 96, 192, 144}));
  // Dragged from inside: the camera has it after the release, as left, top, width, height.
  const QPoint origin = v->ImageClientRect().topLeft();
  v->OnLButtonDown(origin + QPoint(160, 120));
  ASSERT_EQ(v->grabbed_area(), kAreaWhiteBalance);
  v->OnMouseMove(origin + QPoint(180, 130));
  v->OnLButtonUp(origin + QPoint(190, 140));
  int left = 0, top = 0, width = 0;
  ASSERT_EQ(f.get_Para(cam, kPellindWbLeft, &left), 0);
  ASSERT_EQ(f.get_Para(cam, kPellindWbTop, &top), 0);
  ASSERT_EQ(f.get_Para(cam, kPellindWbWidth, &width), 0);
  EXPECT_EQ(left, 158);
  EXPECT_EQ(top, 116);
  EXPECT_EQ(width, 64);
  // Hidden again: a press there picks nothing.
  frame->OnCameraPaneRequest(kapp::msg::kLiveAreaFlag, 0, kAreaWhiteBalance);
  EXPECT_FALSE(v->GetLiveAreaRect(kAreaWhiteBalance, &a));

  // Zones are picked only while the camera focuses by itself.
  const int before = frame->af_zone_index();
  v->OnLButtonDown(origin + QPoint(10, 10));
  v->OnLButtonUp(origin + QPoint(10, 10));
  EXPECT_EQ(frame->af_zone_index(), before);
  ASSERT_EQ(f.put_Para(cam, kPellindAfMode, 1), 0);
  // A 5 x 3 grid over 320 x 240: the last column of the middle row.
  v->OnLButtonDown(origin + QPoint(319, 100));
  v->OnLButtonUp(origin + QPoint(319, 100));
  int zone = -1;
  ASSERT_EQ(f.get_Para(cam, kPellindAfZone, &zone), 0);
  EXPECT_EQ(zone, 9);
  EXPECT_EQ(frame->af_zone_index(), 9);
  EXPECT_TRUE(frame->af_zone_recent());
  EXPECT_EQ(v->AfZoneClientRect(v->ImageClientRect()), QRect(origin + QPoint(256, 80), origin + QPoint(319, 159)));
  // A folded autofocus group leaves the click to the rest of the view.
  kapp::shell_hooks().camera_af_group_folded = [] { return true; };
  v->OnLButtonDown(origin + QPoint(10, 10));
  v->OnLButtonUp(origin + QPoint(10, 10));
  ASSERT_EQ(f.get_Para(cam, kPellindAfZone, &zone), 0);
  EXPECT_EQ(zone, 9);
  kapp::shell_hooks().camera_af_group_folded = nullptr;
  frame->close();
  frame.reset();
  kapp::network_camera_functions() = saved;
}

}  // namespace
}  // namespace kviews

/*
 * Drives the capture engine and a live window for benchmarks. Switching a camera only posts a
 * request to the window, so open_camera processes events until the connection appears or time runs
 * out. choose_size hands that connection straight to the engine, so it belongs after a successful
 * open_camera.
 */
#include "bench/support/sim_camera.h"

#include <QApplication>
#include <QElapsedTimer>
#include <memory>

#include "kit/messages.h"
#include "outside/corvane/corvane.h"
#include "platform/ui/window.h"
#include "views/live/live_window.h"

namespace kbench {

bool start_capture_engine() {
  // The static keeps the first result: later calls return it without another start, even after a
  // failure.
  static const bool started =
      corvane_init(kbase::Hive::CurrentUser, u"Bench", u"Kestrane", u"1.0", u"quilmar.dll", "Quilmar", u"pellind.dll",
                   kapp::msg::kCameraEvent, kapp::msg::kVideoFormatChanged, kapp::msg::kCaptureState,
                   kapp::msg::kDarkFieldProgress, kapp::msg::kNewFrame, 0, 0, 0, kapp::msg::kRescanCameras, 0, 0, 0,
                   kapp::msg::kRefreshCameraDialogs, kapp::msg::kNewCameraName, nullptr, nullptr) != 0;
  return started;
}

std::optional<kapp::VideoDeviceRequest> first_camera() {
  CorvaneDevice* devices = corvane_enum_device(nullptr);
  std::optional<kapp::VideoDeviceRequest> camera;
  // A first entry with a null id counts as no camera; a missing name becomes an empty string.
  if (devices && devices[0].id)
    camera = kapp::VideoDeviceRequest{devices[0].id, devices[0].name ? devices[0].name : u"", devices[0].kind};
  corvane_free_dsvi(devices);
  return camera;
}

void pump(int ms, int slice) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, slice);
}

void switch_camera(kviews::CVideoFrame& frame, const kapp::VideoDeviceRequest& camera) {
  ui::PostMessageOwned(frame.hwnd(), kapp::msg::kSwitchVideoDevice, std::make_unique<kapp::VideoDeviceRequest>(camera));
}

bool open_camera(kviews::CVideoFrame& frame, const kapp::VideoDeviceRequest& camera, int ms) {
  switch_camera(frame, camera);
  QElapsedTimer t;
  t.start();
  while (!frame.connection() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // Read again after the loop, so a connection made by the last batch of events counts even past
  // the deadline.
  return frame.connection() != nullptr;
}

void choose_size(kviews::CVideoFrame& frame, std::uint64_t pixels) {
  CorvaneCapability* caps = nullptr;
  const int n = corvane_get_capability(frame.connection(), &caps);
  auto area = [&](int i) { return std::uint64_t(caps[i].width) * caps[i].height; };
  // Without a goal the largest wins: its distance from "more than any" is the smallest.
  auto distance = [&](int i) {
    // The complement reverses the order of unsigned areas: 100 pixels give 2^64 - 101 and 200 give
    // 2^64 - 201, so the larger area is nearer.
    if (pixels == 0) return ~area(i);
    return area(i) > pixels ? area(i) - pixels : pixels - area(i);
  };
  std::uint32_t pick = 0;
  // The strict comparison keeps the earlier entry on a tie: for a goal of 100, areas 90 and 110
  // are both 10 away.
  for (int i = 1; i < n; ++i)
    if (distance(i) < distance(static_cast<int>(pick))) pick = std::uint32_t(i);
  corvane_free_capability(caps);
  corvane_set_esize(frame.connection(), pick, 0);
}

int camera_benchmark_main(int argc, char** argv, const MainHooks& hooks) {
  MainHooks with_engine = hooks;
  // The caller's hook runs first, so it can still close windows that use the engine.
  with_engine.after = [after = hooks.after] {
    if (after) after();
    corvane_fini();
  };
  return qt_benchmark_main(argc, argv, with_engine);
}

}  // namespace kbench

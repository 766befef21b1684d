// What the live benchmarks share: the capture engine started once, the first camera it lists (the
// simulated one with ZORVIK_SIMCAM=1) opened in a live window at a chosen size, event pumping, and
// a main that runs the benchmarks inside an offscreen QApplication.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/shell/image_window_hooks.h"

namespace kviews {
class CVideoFrame;
}

namespace kbench {

// Starts the capture engine once per process; false when it did not start.
bool start_capture_engine();
// The first camera the engine lists, none when there is no camera.
std::optional<kapp::VideoDeviceRequest> first_camera();
// Processes events for `ms` milliseconds, waiting at most `slice` for each batch.
void pump(int ms, int slice = 20);
// Asks the live window to switch to `camera` and waits up to `ms` for its connection.
bool open_camera(kviews::CVideoFrame& frame, const kapp::VideoDeviceRequest& camera, int ms = 3000);
void switch_camera(kviews::CVideoFrame& frame, const kapp::VideoDeviceRequest& camera);
// Sets the camera's capability with the most pixels, or with `pixels` given the one nearest it.
void choose_size(kviews::CVideoFrame& frame, std::uint64_t pixels = 0);

struct MainHooks {
  std::function<void()> before;  // after the QApplication is made
  std::function<void()> after;   // after the benchmarks, before the engine ends
};
// Runs the benchmarks named on the command line inside a QApplication (offscreen unless
// QT_QPA_PLATFORM is set), then ends the capture engine.
int qt_benchmark_main(int argc, char** argv, const MainHooks& hooks = {});

}  // namespace kbench

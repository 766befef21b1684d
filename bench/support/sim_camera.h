// What the live benchmarks share: the capture engine started once, the first camera it lists (the
// simulated one with ZORVIK_SIMCAM=1) opened in a live window at a chosen size, event pumping, and
// their main, which ends the engine.
#pragma once

#include <cstdint>
#include <optional>

#include "bench/support/qt_main.h"
#include "kit/image_window_hooks.h"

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

// qt_benchmark_main that ends the capture engine after the benchmarks and `hooks.after`.
int camera_benchmark_main(int argc, char** argv, const MainHooks& hooks = {});

}  // namespace kbench

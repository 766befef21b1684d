// How the shell reaches the image windows, which live in a subsystem above it: the image windows
// install these when the program starts. Unset hooks mean no image window can be made.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "image/dib.h"
#include "platform/ui/command.h"
#include "platform/ui/window.h"

namespace kapp {

// A camera to open in the live window (the camera list's entry, copied).
struct VideoDeviceRequest {
  std::u16string id;
  std::u16string name;
  std::int32_t kind = 0;  // 1 native, 2 network, 3 video device
};

struct ImageWindowHooks {
  // Opens a file or URL in a new image window (or activates the one that shows it); false when it
  // could not be opened (the reason has been shown).
  std::function<bool(const std::u16string& path)> open_path;
  // Shows a bitmap in a new untitled image window; false when no window could be made.
  std::function<bool(kimage::Dib dib)> open_dib;
  // File > Open Image: the open dialog, then every chosen file.
  std::function<void()> file_open;
  // The address dialog: an image address opens in an image window, any other as a video stream.
  std::function<void()> open_url;
  // Opens a camera in the live window (made when there is none); false when none could be made.
  std::function<bool(const VideoDeviceRequest& camera)> open_camera;
  // Plays a video file (stream false) or shows a network stream in the video window.
  std::function<bool(const std::u16string& source, bool stream)> open_video;
  // The main frame's capture commands, decided and run by the current video window.
  std::function<void(std::uint32_t id)> video_command;
  std::function<void(ui::CommandState& s)> update_video_command;
  // The camera pane's requests for the current video window: live area shown (1152), resolution
  // chosen (1153), flip changed (1154).
  std::function<void(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)> video_window_request;
  // The camera pane's rotation of the current video window's native camera (force: apply even when
  // the camera already holds the angle).
  std::function<void(int angle, bool force)> set_rotation;
  // The camera pane's codec for the current video window (a network camera's list index, a video
  // device's FOURCC); false when there is no current video window.
  std::function<bool(std::uint32_t codec)> set_video_codec;
  // The autofocus group started a focus run: the live window shows the focus zone again.
  std::function<void()> mark_autofocus_start;
  // The exposure dialogs set a new exposure time (microseconds) on the current camera.
  std::function<void(std::uint32_t microseconds)> exposure_time_changed;
  // The capture engine's trigger-frame callback.
  std::function<void()> trigger_frame;
  // At exit, before the capture engine ends: queued captures are written.
  std::function<void()> finish_captures;
  // The measurement module's layer event for the image view that owns the layers (its window as
  // the module knows it); the application's host callback passes every event on.
  std::function<void(int code, const void* view_window)> measure_event;
  // The image view a measurement tool is drawing an object in (null: none); the message filter
  // holds other windows' input meanwhile.
  std::function<ui::Hwnd()> drawing_window;
};

ImageWindowHooks& image_window_hooks();

}  // namespace kapp

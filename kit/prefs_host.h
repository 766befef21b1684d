// What the preferences reach of the rest of the program: the main frame, the camera sidebar, the
// current video frame's camera, the quick-save type, the recent-file list, the live depth-of-field
// view and the visual style. The shell fills these when it makes the main frame; a hook that is not
// set means that part of the program is not there (its effect is skipped).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

class QWidget;

#include "platform/ui/window.h"

namespace kapp {

// Camera options the miscellaneous page sets on an open native camera.
inline constexpr std::uint32_t kCameraOptionAutoExposurePolicy = 16;
inline constexpr std::uint32_t kCameraOptionAutoExposureThreshold = 41;

// The auto-exposure calls of a native camera (the camera object of the current video frame).
struct NativeCameraAutoExposure {
  std::function<void(std::uint32_t max_time_us, std::uint16_t max_gain)> put_max_time_and_gain;
  std::function<void(std::uint32_t option, std::int32_t value)> put_option;
};

struct PreferencesHost {
  // The main frame: the camera sidebar's re-layout is posted to it, the settings-applied broadcast
  // goes to every window under it.
  std::function<ui::Hwnd()> main_frame;
  // The current video frame's native camera, or empty functions when none is open.
  std::function<NativeCameraAutoExposure()> native_camera;
  // The camera sidebar holds a native camera: its exposure controls follow a new policy.
  std::function<void(int policy)> sidebar_exposure_policy_changed;
  // The camera sidebar's section state (unset: the settings store and the branding list decide).
  std::function<bool(int section)> sidebar_section_enabled;
  // The temperature unit changed: the video frame's status text and the cooling dialog follow.
  std::function<void(bool celsius)> temperature_unit_changed;
  // The quick-save file type ("bmp", "tif", ...).
  std::function<QString()> quick_save_type;
  std::function<void(const QString&)> set_quick_save_type;
  // Whether BMP is offered among the quick-save and auto-capture file types, from now on.
  std::function<void(bool)> set_bmp_offered;
  // The recent-file list's limit (unset: the value start-up read).
  std::function<int()> recent_file_limit;
  std::function<void(int)> set_recent_file_limit;
  // The open live extended-depth-of-field view, or null.
  std::function<ui::Hwnd()> live_edf_view;
  // Applies a visual style at once (after it is stored).
  std::function<void(int style)> apply_ui_style;
  // The capture-format flag of the camera sidebar's current device type (0 without one).
  std::function<int()> capture_format_flag;
  // The file-format page's options of an extension ("kvq", "fits", "jpg", ...): the format's
  // options dialog in settings mode, whose choices become the defaults. Unset: no options.
  std::function<void(const std::u16string& extension, QWidget* owner)> format_options;
  std::function<bool(const std::u16string& extension)> format_has_options;
  // Opens the Preferences sheet modally at a start page (the shell binds it; unset: nothing opens).
  std::function<void(QWidget* parent, int capture_format, int start_page)> open_sheet;
};

PreferencesHost& preferences_host();

// CCameraPane::IsGroupEnabled: the host's answer, else the value named by the section id in
// CameraSidebar, defaulting to whether the branding file lists the section.
bool camera_sidebar_section_enabled(int section);

}  // namespace kapp

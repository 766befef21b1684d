// What the subsystems reach of the main frame. The shell implements `FrameServices` and binds it
// when the frame is made; below the shell nobody includes the frame itself. The frame as a window
// (its handle, MDI area, panes, status panes, active child) is the window layer's `FrameWindow`;
// the rest is here. The hooks that subsystems set for the frame to call live in `shell_hooks()`.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/frame_ids.h"
#include "kit/magnification.h"
#include "kit/target_list.h"
#include "outside/plexara/plexara.h"
#include "platform/ui/command.h"
#include "platform/ui/frame.h"
#include "platform/ui/window.h"

class QToolBar;
class QWidget;

namespace kapp {

class SaveableView;
struct VendorRequest;

class FrameServices {
 public:
  virtual ~FrameServices() = default;

  // The frame as a window.
  virtual ui::FrameWindow* window() = 0;

  // Status bar: the layout kind shown (kLayout...), the video layout's status text with a progress
  // bar while `total` is positive, the live-stitching state icon.
  virtual int status_layout_kind() const = 0;
  virtual void set_video_status_text(const QString& text, int total, int position) = 0;
  virtual void set_stitch_status_icon(int state) = 0;
  virtual void set_zoom_combo_text(unsigned numerator, unsigned denominator) = 0;
  // The main toolbar (a Play/Pause button the user put there follows the live state).
  virtual QToolBar* main_toolbar() = 0;

  // Camera activity: one word of flags every camera dialog sees (1 recording, 4 still capture, ...).
  virtual void SetCameraBusyFlag(bool set, std::uint32_t bit) = 0;
  virtual std::uint32_t camera_busy_flags() const = 0;

  // The one live or playback window, set and cleared by the video frames.
  virtual ui::Hwnd video_frame() const = 0;
  virtual void set_video_frame(ui::Hwnd frame) = 0;

  // The magnification table (microscope edition) and the target list (astronomy edition); null
  // when the application has none.
  virtual MagnificationTable* magnification_table() = 0;
  virtual TargetList* target_list() = 0;
  // The image-processing library's frame feeders of the live stitching and live EDF views.
  virtual PlexaraFramePushFn live_stitch_feeder() const = 0;
  virtual PlexaraFramePushFn live_edf_feeder() const = 0;

  // The application's Batch Save over these views; false when it has none or a view stays unsaved.
  virtual bool can_batch_save() const = 0;
  virtual bool batch_save(const std::vector<SaveableView*>& views) = 0;

  // A live view that takes the whole screen: the frame's bars step aside and the frame hides.
  virtual void set_full_screen(bool on) = 0;

  // The image database window: its command target follows the frame on the command route, the
  // start-up connection (message 1170) runs through `auto_connect`, and the capture engine's wait
  // dialog (milliseconds) is its own.
  virtual void add_command_target(ui::CommandTarget* target) = 0;
  virtual void set_database_auto_connect(std::function<void()> auto_connect) = 0;
  virtual void set_wait_dialog(std::function<void(std::uint32_t)> wait) = 0;
};

// The bound frame, or null before the frame is made and after it is gone.
FrameServices* frame();
// The frame as a window (null without one), and as a parent for dialogs.
ui::FrameWindow* frame_window();
QWidget* frame_widget();
void bind_frame(FrameServices* services);
// Clears the binding when it is still `services`.
void unbind_frame(FrameServices* services);

// Commands of the subsystems that the main frame answers, added at start-up before or after the
// frame exists; the frame takes them whenever it answers its table.
void add_frame_commands(std::vector<ui::CommandTable::Entry> entries);
std::vector<ui::CommandTable::Entry> take_frame_commands();

// What the shell calls of the subsystems. Each is set by the subsystem's install code; unset, that
// part is not there (an empty pane, no report).
struct ShellHooks {
  // The folder browser's engine, started after the metadata store and stopped after the
  // measurement settings are saved.
  std::function<void()> browser_start;
  std::function<void()> browser_stop;
  // The contents of the undo pane, the folders pane and the measurement panes 10, 11, 12.
  std::function<QWidget*()> make_undo_pane;
  std::function<QWidget*()> make_folders_pane;
  std::function<QWidget*(std::uint32_t pane)> make_measure_pane;
  // The camera pane around the camera list (null: the list alone), and where the live window
  // reports the camera it opened or closed (capture handle, camera object, kind, family flags,
  // model record).
  std::function<QWidget*(QWidget* camera_list)> make_camera_pane;
  std::function<void(std::uintptr_t, void*, int, std::uint32_t, const void*)> camera_changed;
  // Where SetCameraBusyFlag tells the camera pane's groups of the bits set or cleared.
  std::function<void(bool set, std::uint32_t bits)> camera_flags_changed;
  // Camera events for the camera pane (a network camera's parameter number and value, a native
  // camera's focus report).
  std::function<void(int code, int value)> camera_option_changed;
  // The capture engine's dark-field progress (frames taken, frames wanted; wanted 0 when done).
  std::function<void(std::uint32_t taken, std::uint32_t wanted)> dark_field_progress;
  // The live window took frames from an engine device; the camera pane's white balance counts them.
  std::function<void(std::uint32_t frames)> camera_frames_delivered;
  // The camera pane's autofocus feedback for the live view's paint (0: nothing to show).
  std::function<std::uint32_t()> camera_af_feedback;
  // The camera pane shows its autofocus group folded (false: unfolded or not in the layout).
  std::function<bool()> camera_af_group_folded;
  // The toolbar's zoom box: zooms the active window.
  std::function<void(int zoom)> zoom_sink;
  // A raw vendor request to the camera of the current video frame when the camera SDK drives it.
  std::function<std::int32_t(VendorRequest&)> vendor_request;
  // The camera pane lays out its groups again (the Preferences switched sidebar sections).
  std::function<void()> camera_pane_relayout;
  // The capture engine asks the camera pane's dialogs to read again: bit 0 the white balance of its
  // device families, bit 1 the flat-field state.
  std::function<void(std::uintptr_t bits)> refresh_camera_dialogs;
  // At exit: the modeless colour-composite window goes (nothing when it is not open).
  std::function<void()> close_composite_window;
  // First at the main frame's close: false keeps the program open while a download is under way.
  std::function<bool()> confirm_pending_downloads;
  // The histogram pane follows the camera the live window opened (the engine's connection, the
  // camera object and its kind; 0, null and 0 when it closed). Astronomy edition.
  std::function<void(std::uintptr_t capture, void* camera, int kind)> histogram_camera;
  // Set while a view has the whole screen.
  bool full_screen = false;
};
ShellHooks& shell_hooks();

}  // namespace kapp

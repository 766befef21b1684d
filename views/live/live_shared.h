// What the live window's sources share: the main frame's panes and busy bits, the trigger lock
// and state, the full-screen flag and the camera pane's notice of an opened or closed camera.
#pragma once

#include <QLabel>
#include <QString>
#include <cstdint>
#include <mutex>
#include <string>

#include "kit/capture_choice.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/trigger_state.h"
#include "views/live/live_ids.h"
#include "outside/tavrin/tavrin.h"

namespace kviews::live_shared {

inline QString text_of(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
inline QString q(const std::u16string& s) { return QString::fromStdU16String(s); }

inline kapp::FrameServices* main_frame() { return kapp::frame(); }

inline void set_busy(bool set, std::uint32_t bit) {
  if (kapp::FrameServices* mf = main_frame()) mf->SetCameraBusyFlag(set, bit);
}

inline void set_pane(std::uint32_t id, const QString& text) {
  if (kapp::FrameServices* mf = main_frame()) mf->window()->set_status_pane_text(id, text);
}

// The source's pane also shows the capture status: its tip repeats the text, which a narrow bar cuts.
inline void set_source_pane(const QString& text) {
  kapp::FrameServices* mf = main_frame();
  if (!mf) return;
  mf->window()->set_status_pane_text(live::pane::kSource, text);
  if (QLabel* pane = mf->window()->status_pane(live::pane::kSource)) pane->setToolTip(text);
}

// What the engine's trigger thread reads of the current video frame, kept under one lock that the
// user-interface thread holds while it changes them or the frame goes.
inline std::mutex& trigger_lock() {
  static std::mutex m;
  return m;
}

inline bool full_screen_flag = false;

// The camera pane learns of opened and closed cameras.
inline void notify_camera_opened(std::uintptr_t handle, void* camera, int kind, std::uint32_t flags,
                                 const void* model) {
  if (kapp::shell_hooks().camera_changed) kapp::shell_hooks().camera_changed(handle, camera, kind, flags, model);
  if (kapp::IsAstronomyEdition && kapp::shell_hooks().histogram_camera)
    kapp::shell_hooks().histogram_camera(handle, camera, kind);
}

// The trigger state is the program's one set (the camera pane's trigger group changes it): video
// mode until it says otherwise.
using TriggerState = kapp::TriggerShared;
inline TriggerState& trigger_state() { return kapp::trigger_shared(); }
// The capture format of the current camera: the camera pane's capture group answers for the cameras
// it serves (negative: a trigger camera, whose trigger dialog keeps it here).
inline int capture_format_now() {
  const auto& choice = kapp::capture_choice().capture_format;
  const int f = choice ? choice() : -1;
  return f >= 0 ? f : trigger_state().capture_format;
}

inline bool trigger_sequence() {
  const TriggerState& t = trigger_state();
  return t.run_state == 4 && (t.mode == 1 || t.mix);
}

}  // namespace kviews::live_shared

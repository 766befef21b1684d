// The live window in the shell: the one video window made or brought forward for a camera, file or
// stream, and the hooks that install_live_windows binds at start-up.

#include <QApplication>
#include <QMdiSubWindow>
#include <mutex>

#include "camera_sdk/include/quilmar.h"
#include "kit/engineering_dialogs.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/live_region_hooks.h"
#include "kit/messages.h"
#include "kit/prefs_host.h"
#include "measure/layers/hub.h"
#include "platform/ui/mdi_groups.h"
#include "views/live/command_icons.h"
#include "views/live/live_commands.h"
#include "views/live/live_shared.h"
#include "views/live/live_window.h"
#include "views/live/overlay_pages.h"
#include "views/live/save_queue.h"
#include "views/undo/undo_history.h"

namespace kviews {

using namespace live;
using namespace live_shared;

namespace {
// The one video window, made of that kind when there is none.
CVideoFrame* video_window(int kind) {
  kapp::FrameServices* mf = main_frame();
  if (!mf) return nullptr;
  CVideoFrame* frame = current_video_frame();
  if (!frame) {
    frame = new CVideoFrame(kind);
    QMdiSubWindow* sub = mf->window()->add_child(frame);
    {
      std::lock_guard lock(trigger_lock());
      mf->set_video_frame(frame->hwnd());
    }
    QObject::connect(mf->window()->mdi_groups(), &ui::MdiGroups::child_activated, frame,
                     [sub, frame](QMdiSubWindow* w) {
                       if (w != sub || !kapp::frame()) return;
                       ui::SendMessage(kapp::frame_window()->hwnd(), kapp::msg::kVideoStatusLayout, 1, 0);
                       // The history pane shows no image's steps while the video is in front:
                       // the video has none.
                       kviews::UndoHistoryShow(frame->view());
                       // The measurement panes show the live view's layers while it is in front.
                       if (!kapp::IsAstronomyEdition) kmeasure::SetActiveLayerSet(frame->view()->layer_window());
                       // The zoom box showed another window's zoom meanwhile.
                       const Ratio z = frame->view()->zoom();
                       kapp::frame()->set_zoom_combo_text(static_cast<unsigned>(z.num), static_cast<unsigned>(z.den));
                     });
    sub->showMaximized();
    ui::PostMessage(frame->hwnd(), kapp::msg::kChildFrameCreated);
  } else if (auto* sub = qobject_cast<QMdiSubWindow*>(frame->parentWidget())) {
    mf->window()->activate_child(sub);
  }
  return frame;
}
}  // namespace

bool OpenCameraWindow(const kapp::VideoDeviceRequest& camera) {
  CVideoFrame* frame = video_window(1);
  if (!frame) return false;
  ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                       std::make_unique<kapp::VideoDeviceRequest>(camera));
  return true;
}

bool OpenVideoWindow(const std::u16string& source, bool stream) {
  CVideoFrame* frame = video_window(stream ? 1 : 2);
  if (!frame) return false;
  ui::PostMessageOwned(frame->hwnd(), stream ? kapp::msg::kOpenBroadcast : kapp::msg::kOpenVideoSource,
                       std::make_unique<std::u16string>(source));
  return true;
}

namespace {
VideoCommandInput command_input() {
  VideoCommandInput in;
  in.astronomy = kapp::IsAstronomyEdition;
  in.full_screen = full_screen_flag;
  CVideoFrame* f = current_video_frame();
  if (!f) return in;
  const HCorvane h = f->connection();
  in.exists = true;
  in.view_kind = f->kind();
  in.source_kind = f->source_kind();
  in.connected = h != nullptr && !f->disconnected();
  in.previewing = in.connected && corvane_fpreviewing(h);
  in.source_set = in.connected && corvane_fsource(h);
  in.recording = h && corvane_fcapturing(h);
  in.finishing = in.recording && corvane_capture_pending(h) >= 0;
  in.broadcasting = h && corvane_fbroadcasting(h);
  in.still_busy = f->still_busy();
  in.auto_capture = f->auto_capture_running();
  in.batch = f->batch_active();
  in.can_capture = f->CanCapture();
  in.can_grab_still = in.connected && corvane_can_grabber(h, capture_format_now());
  return in;
}
}  // namespace

void install_live_windows() {
  register_live_command_icons();
  install_overlay_pages();
  // The program quits: recordings still writing finish in view before the windows go, which would
  // otherwise wait for them unseen.
  static bool quit_hooked = false;
  if (!quit_hooked && qApp) {
    quit_hooked = true;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, qApp, [] {
      for (QWidget* w : QApplication::allWidgets())
        if (auto* f = dynamic_cast<CVideoFrame*>(w)) f->FinishRecording();
    });
  }
  kapp::ImageWindowHooks& hooks = kapp::image_window_hooks();
  hooks.open_camera = [](const kapp::VideoDeviceRequest& c) { return OpenCameraWindow(c); };
  hooks.open_video = [](const std::u16string& source, bool stream) { return OpenVideoWindow(source, stream); };
  hooks.update_video_command = [](ui::CommandState& s) {
    const VideoCommandState st = video_command_state(s.id, command_input());
    s.Enable(st.enabled);
    s.SetCheck(st.checked);
    if (st.text_key) s.SetText(text_of(st.text_key));
  };
  hooks.video_command = [](std::uint32_t id) {
    CVideoFrame* f = current_video_frame();
    if (id == livecmd::kDiagnose) {
      kapp::FrameServices* mf = main_frame();
      corvane_diagnose(f ? f->connection() : nullptr, mf ? static_cast<std::uint64_t>(mf->window()->hwnd()) : 0);
      return;
    }
    if (!f || !video_command_state(id, command_input()).enabled) return;
    switch (id) {
      case livecmd::kCapture: f->Capture(); break;
      case livecmd::kAutoCapture: f->ToggleAutoCapture(); break;
      case livecmd::kRecord: f->OnStartStopRecord(); break;
      case livecmd::kBatchRecord: f->OnBatchRecord(); break;
      case livecmd::kBroadcast: f->OnBroadcast(); break;
      default: break;
    }
  };
  hooks.trigger_frame = [] { CVideoFrame::OnTriggerFrame(); };
  hooks.exposure_time_changed = [](std::uint32_t us) {
    if (CVideoFrame* f = current_video_frame()) f->OnExposureTimeChanged(us);
  };
  hooks.video_window_request = [](std::uint32_t id, std::uintptr_t w, std::intptr_t l) {
    if (CVideoFrame* f = current_video_frame()) f->OnCameraPaneRequest(id, w, l);
  };
  hooks.mark_autofocus_start = [] {
    if (CVideoFrame* f = current_video_frame()) f->MarkAutoFocusStart();
  };
  hooks.set_video_codec = [](std::uint32_t codec) {
    CVideoFrame* f = current_video_frame();
    if (f) f->SetVideoCodec(codec);
    return f != nullptr;
  };
  hooks.set_rotation = [](int angle, bool force) {
    if (CVideoFrame* f = current_video_frame()) f->SetRotation(angle, force);
  };
  hooks.finish_captures = [] { drain_capture_save_queue(); };
  install_live_region_hooks();
  // What the Preferences change at once in the open camera and the status bar.
  kapp::PreferencesHost& prefs = kapp::preferences_host();
  prefs.native_camera = []() -> kapp::NativeCameraAutoExposure {
    CVideoFrame* f = current_video_frame();
    if (!f || !f->native_camera()) return {};
    // The camera is looked up at each call: the window may have gone in between.
    auto camera = [] {
      CVideoFrame* g = current_video_frame();
      return g ? g->native_camera() : nullptr;
    };
    return {[camera](std::uint32_t max_time_us, std::uint16_t max_gain) {
              if (IQuilmar* c = camera()) c->put_MaxAutoExpoTimeAGain(max_time_us, max_gain);
            },
            [camera](std::uint32_t option, std::int32_t value) {
              if (IQuilmar* c = camera()) c->put_Option(option, value);
            }};
  };
  prefs.temperature_unit_changed = [previous = prefs.temperature_unit_changed](bool celsius) {
    if (previous) previous(celsius);
    if (CVideoFrame* f = current_video_frame()) f->UpdateTemperatureStatus();
  };
  // The hidden vendor-request dialog talks to the native camera of the current video window.
  kapp::shell_hooks().vendor_request = [](kapp::VendorRequest& r) -> std::int32_t {
    CVideoFrame* f = current_video_frame();
    IQuilmar* cam = f ? f->native_camera() : nullptr;
    if (!cam) return kapp::kGeneralFailure;
    r.transferred = 0;
    return cam->VenReq(r.scramble ? 1 : 0, r.request, r.direction, r.index, r.value, r.buffer.data(),
                       static_cast<std::uint32_t>(r.buffer.size()), &r.transferred);
  };
  // The toolbar's zoom box zooms the live window too.
  kapp::shell_hooks().zoom_sink = [previous = kapp::shell_hooks().zoom_sink](int zoom) {
    if (auto* f = dynamic_cast<CVideoFrame*>(kapp::frame() ? kapp::frame_window()->active_child() : nullptr))
      return f->view()->ZoomTo(zoom);
    if (previous) previous(zoom);
  };
}

}  // namespace kviews

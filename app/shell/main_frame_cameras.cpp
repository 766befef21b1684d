// The main frame's cameras and video: the camera list and its rescans when devices come and go,
// the requests that open a camera, a video file or a stream, the live window's commands and
// messages relayed to it, the camera busy flags and the global hot keys.
#include <QDockWidget>
#include <QMdiSubWindow>
#include <QTreeWidget>

#include "app/shell/drop_target.h"
#include "app/shell/main_frame.h"
#include "app/shell/main_frame_internal.h"
#include "kit/camera_list_hook.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/shell_state.h"
#include "outside/corvane/broadcast_source.h"
#include "outside/corvane/corvane.h"
#include "platform/base/text.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/hot_key.h"
#include "platform/ui/message_box.h"

namespace kapp {

using namespace main_frame_parts;

void CMainFrame::RegisterHotKeys() {
  constexpr unsigned kMods = ui::MOD_CONTROL | ui::MOD_SHIFT | ui::MOD_ALT | ui::MOD_NOREPEAT;
  for (auto [atom, vk] : {std::pair{&capture_hot_key_atom, ui::VK_F8}, std::pair{&video_hot_key_atom, ui::VK_F6}}) {
    if (!*atom) continue;
    // Held by another program (or no grab on this desktop): that hot key is off, silently.
    if (!ui::RegisterHotKey(hwnd(), *atom, kMods, vk)) {
      ui::GlobalDeleteAtom(*atom);
      *atom = 0;
    }
  }
}

// A camera pane dialog's Capture or Record runs on the current video frame.
ui::LRESULT CMainFrame::OnSidebarCommand(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  if (const auto& run = image_window_hooks().video_command) run(static_cast<std::uint32_t>(m.wParam));
  return 0;
}

// The Preferences switched sidebar sections: the camera pane lays out its groups now, not with
// the next camera.
ui::LRESULT CMainFrame::OnSidebarRelayout(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  if (const auto& relayout = shell_hooks().camera_pane_relayout) relayout();
  return 0;
}

ui::LRESULT CMainFrame::OnVideoOverlayChanged(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  if (current_video_frame != ui::Hwnd::null)
    ui::PostMessage(current_video_frame, msg::kVideoOverlayChanged, m.wParam, 0);
  return 0;
}

ui::LRESULT CMainFrame::OnCameraListChanged(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  // The camera sidebar rebuilds its list from the scan's result; the sidebar is the camera panel's.
  if (camera_list_builder()) {
    camera_list_builder()();
    return 0;
  }
  if (QDockWidget* d = pane(kCameraPaneId))
    if (auto* list = d->findChild<QTreeWidget*>(QStringLiteral("cameraList"))) {
      list->clear();
      for (const auto& cam : shell_state().cameras) new QTreeWidgetItem(list, QStringList{u(cam.name)});
    }
  return 0;
}

ui::LRESULT CMainFrame::OnRescanCameras(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  if (scan_cameras && scan_cameras()) ui::PostMessage(hwnd(), msg::kRebuildCameraList, 0, 1);
  return 0;
}

void CMainFrame::OpenCameraListEntry(int index) {
  const auto& list = shell_state().cameras;
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return;
  const CameraListEntry& e = list[static_cast<std::size_t>(index)];
  // The request is a copy: a rescan meanwhile does not pull it away.
  auto req = std::make_unique<VideoDeviceRequest>(VideoDeviceRequest{e.id, e.name, e.kind});
  ui::PostMessageOwned(hwnd(), msg::kOpenVideoDevice, std::move(req));
}

ui::LRESULT CMainFrame::OnOpenVideoDevice(ui::Message& m) {
  handled.emplace_back(m.id, 0);
  std::unique_ptr<VideoDeviceRequest> req = m.payload.take_as<VideoDeviceRequest>();
  if (req && image_window_hooks().open_camera) image_window_hooks().open_camera(*req);
  return 0;
}

ui::LRESULT CMainFrame::OnVideoStartFailed(ui::Message& m) {
  handled.emplace_back(m.id, 0);
  std::unique_ptr<std::u16string> title = m.payload.take_as<std::u16string>();
  if (current_video_frame != ui::Hwnd::null) ui::PostMessage(current_video_frame, ui::WM_CLOSE);
  const auto code = static_cast<std::uint32_t>(m.lParam);
  const char16_t* key = u"ids_videofilestartfail";
  // A camera or stream that does not answer at its address comes here as not found, like a file.
  if (code == static_cast<std::uint32_t>(kCorvaneNotFound)) key = u"ids_videonotfound";
  else if (code == static_cast<std::uint32_t>(kCorvaneInvalidFileFormat) ||
           code == static_cast<std::uint32_t>(kCorvaneUnknownFileType) ||
           code == static_cast<std::uint32_t>(kCorvaneUnsupportedStream))
    key = u"ids_videofileformat";
  ui::MessageBox(QStringLiteral("%1\n%2").arg(tr_key(key), title ? u(*title) : QString()),
                 ui::MB_OK | ui::MB_ICONWARNING, this);
  return 0;
}

ui::LRESULT CMainFrame::OnOpenVideoOrStream(ui::Message& m) {
  handled.emplace_back(m.id, 0);
  std::unique_ptr<std::u16string> source = m.payload.take_as<std::u16string>();
  if (source && !source->empty() && image_window_hooks().open_video)
    image_window_hooks().open_video(*source, m.lParam != 0);
  return 0;
}

ui::LRESULT CMainFrame::OnVideoWindowRequest(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  if (current_video_frame != ui::Hwnd::null && image_window_hooks().video_window_request)
    image_window_hooks().video_window_request(m.id, m.wParam, m.lParam);
  return 0;
}

ui::LRESULT CMainFrame::OnHotKey(ui::Message& m) {
  const auto atom = static_cast<std::uint16_t>(m.wParam);
  if (atom && atom == capture_hot_key_atom) {
    OnVideoCommand(30835);
  } else if (atom && atom == video_hot_key_atom) {
    OnActivateVideoWindow();
  }
  return 0;
}

void CMainFrame::OnActivateVideoWindow() {
  if (current_video_frame == ui::Hwnd::null) return;
  if (auto* child = dynamic_cast<ui::ChildFrame*>(ui::from_handle(current_video_frame)))
    if (auto* sub = qobject_cast<QMdiSubWindow*>(child->parentWidget())) activate_child(sub);
}

// Open Video: a video file in a playback window; in the astronomy edition a SER file opens as a
// dropped one does.
void CMainFrame::OnOpenVideo() {
  QStringList patterns;
  if (IsAstronomyEdition) patterns << QStringLiteral("*.ser");
  for (const char16_t* p : kVideoFilePatterns) patterns << QString::fromUtf16(p);
  ui::FileDialogRequest req;
  req.open = true;
  req.owner = this;
  req.filter = QStringLiteral("%1|%2|%3 (*.*)|*.*||")
                   .arg(tr_key(u"ids_videofiles"), patterns.join(QLatin1Char(';')), tr_key(u"ids_allfiles"));
  const ui::FileDialogResult r = ui::RunFileDialog(req);
  if (!r.ok || r.paths.isEmpty()) return;
  const std::u16string path = r.paths.front().toStdU16String();
  if (IsAstronomyEdition && kbase::u16_wildcard_match(u"*.ser", path)) {
    if (image_window_hooks().open_path) image_window_hooks().open_path(path);
    return;
  }
  ui::PostMessageOwned(hwnd(), msg::kOpenVideoOrStream, std::make_unique<std::u16string>(path), 0);
}

// Open Broadcast: the capture engine asks for the source; a video window receives it.
void CMainFrame::OnOpenBroadcast() {
  std::u16string source(kCorvaneBroadcastSourceUnits, u'\0');
  if (!corvane_openbroadcat(static_cast<std::uint64_t>(hwnd()), source.data())) return;
  source.resize(std::char_traits<char16_t>::length(source.c_str()));
  if (!source.empty() && image_window_hooks().open_video) image_window_hooks().open_video(source, true);
}

// Only one video window at a time.
void CMainFrame::OnUpdateOpenVideo(ui::CommandState& s) {
  s.Enable(!(current_video_frame != ui::Hwnd::null && ui::is_window(current_video_frame)));
}

void CMainFrame::OnUpdateActivateVideoWindow(ui::CommandState& s) {
  s.Enable(current_video_frame != ui::Hwnd::null && ui::is_window(current_video_frame));
}

void CMainFrame::OnVideoCommand(std::uint32_t id) {
  if (image_window_hooks().video_command) image_window_hooks().video_command(id);
}

void CMainFrame::OnUpdateVideoCommand(ui::CommandState& s) {
  if (image_window_hooks().update_video_command) image_window_hooks().update_video_command(s);
  else s.Enable(false);
}

void CMainFrame::SetCameraBusyFlag(bool set, std::uint32_t bit) {
  camera_busy_ = set ? (camera_busy_ | bit) : (camera_busy_ & ~bit);
  if (camera_flags_changed) camera_flags_changed(set, bit);
}

namespace {
// Rescans after a removal: base period 1, 2 and 4 times (the 8-times timer of older systems has
// no counterpart here).
constexpr std::uint32_t kRescanBaseMs = 300;
constexpr std::uint32_t kArrivalRescanMs = 500;
}  // namespace

void CMainFrame::OnDeviceChange(DeviceChange change) {
  auto owe = [this](std::uintptr_t timer, std::uint32_t ms) {
    if (++rescans_[timer] == 1) SetTimer(static_cast<std::uint32_t>(timer), ms);
  };
  switch (change) {
    case DeviceChange::Arrival: owe(msg::kTimerArrival, kArrivalRescanMs); break;
    case DeviceChange::Removal:
      owe(msg::kTimerRescan1, kRescanBaseMs);
      owe(msg::kTimerRescan2, 2 * kRescanBaseMs);
      owe(msg::kTimerRescan4, 4 * kRescanBaseMs);
      break;
    case DeviceChange::Other: break;
  }
}

int CMainFrame::rescan_count(std::uintptr_t timer) const {
  auto it = rescans_.find(timer);
  return it == rescans_.end() ? 0 : it->second;
}

ui::LRESULT CMainFrame::OnRescanTimer(ui::Message& m) {
  const auto id = static_cast<std::uintptr_t>(m.wParam);
  if (id >= msg::kTimerRescan1 && id <= msg::kTimerArrival) {
    ui::PostMessage(hwnd(), msg::kRescanCameras);
    int& owed = rescans_[id];
    if (--owed <= 0) {
      owed = 0;
      KillTimer(static_cast<std::uint32_t>(id));
    }
  }
  return default_proc(m);
}

}  // namespace kapp

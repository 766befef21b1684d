// The astronomy edition's Go To commands: the image folder and the record folder opened in the file
// manager, and the toolbar button that opens the folder of what runs now (a recording, an automatic
// capture) instead of dropping its menu down. The capture status pane's command does the same in
// both editions, and without a run asks the source's own dialog.
#include "capture/auto_options.h"
#include "capture/capture_ids.h"
#include "capture/capture_install.h"
#include "capture/naming.h"
#include "capture/record_naming.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "outside/corvane/corvane.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"
#include "platform/ui/desktop_open.h"
#include "platform/ui/frame.h"
#include "platform/ui/resource.h"
#include "views/live/live_commands.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"

namespace kcap {

namespace {
void open_folder(const std::u16string& folder) {
  ui::OpenFolderOrSay(QString::fromStdU16String(folder), kapp::frame_widget());
}

std::u16string image_folder() {
  // A running automatic capture keeps its own folder; otherwise the edition's capture folder.
  if (kviews::CVideoFrame* f = kviews::current_video_frame())
    if (f->auto_capture_running() && !f->auto_capture_folder().empty()) return f->auto_capture_folder();
  return astro_base_folder(kbase::SettingsStore::instance());
}

void on_goto_button() {
  kviews::CVideoFrame* f = kviews::current_video_frame();
  if (f && f->recording()) return open_folder(GetRecordFolder());
  if (f && f->auto_capture_running()) return open_folder(image_folder());
  if (kapp::FrameServices* frame = kapp::frame()) ui::open_menu_button_popup(frame->main_toolbar(), goto_cmd::kButton);
}

std::u16string parent_folder(const std::u16string& path) {
  return kbase::path_to_u16(kbase::path_from_u16(path).parent_path());
}

void on_capture_status_pane() {
  const kviews::CVideoFrame* f = kviews::current_video_frame();
  if (!f) return;
  const StatusPaneTarget t = capture_status_pane_target(*f);
  if (!t.folder.empty()) return open_folder(t.folder);
  if (ui::FrameWindow* frame = kapp::frame_window(); frame && t.command)
    ui::PostMessage(frame->hwnd(), ui::WM_COMMAND, t.command, 0);
}
}  // namespace

StatusPaneTarget capture_status_pane_target(const kviews::CVideoFrame& f) {
  StatusPaneTarget t;
  if (f.auto_capture_running()) {
    // The pictures' folder of today; nothing when the run has none of its own.
    if (!f.auto_capture_folder().empty())
      t.folder = AppendDateSubfolder(f.auto_capture_folder(), naming_state().date_subfolder, kbase::local_time_now());
    return t;
  }
  if (kapp::IsAstronomyEdition && f.batch_active()) {
    t.folder = GetRecordFolder();
    return t;
  }
  if (f.recording()) {
    char16_t path[260] = {};
    if (corvane_filepath(f.connection(), path)) t.folder = parent_folder(path);
    return t;
  }
  switch (f.source_kind()) {
    case kviews::live::kSourceNative: t.command = kviews::livecmd::kDiagnose; break;
    case kviews::live::kSourceVideoDevice: t.command = kviews::live::command::kEngineDialog0; break;
    case kviews::live::kSourceFile: t.folder = parent_folder(f.source_id()); break;
    default: break;
  }
  return t;
}

void install_goto_commands() {
  auto run = [](void (*fn)()) { return [fn](ui::CommandTarget*, std::uint32_t) { fn(); }; };
  kapp::add_frame_commands({
      {goto_cmd::kImageFolder, goto_cmd::kImageFolder, 0, run([] { open_folder(image_folder()); }), {}},
      {goto_cmd::kRecordFolder, goto_cmd::kRecordFolder, 0, run([] { open_folder(GetRecordFolder()); }), {}},
      {goto_cmd::kButton, goto_cmd::kButton, 0, run(on_goto_button), {}},
      {kviews::live::pane::kSource, kviews::live::pane::kSource, 0, run(on_capture_status_pane), {}},
  });
}

}  // namespace kcap

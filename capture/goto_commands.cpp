// The astronomy edition's Go To commands: the image folder and the record folder opened in the file
// manager, and the toolbar button that opens the folder of what runs now (a recording, an automatic
// capture) instead of dropping its menu down.
#include "capture/auto_options.h"
#include "capture/capture_ids.h"
#include "capture/capture_install.h"
#include "capture/record_naming.h"
#include "kit/frame_services.h"
#include "platform/base/settings_store.h"
#include "platform/ui/desktop_open.h"
#include "platform/ui/resource.h"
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
}  // namespace

void install_goto_commands() {
  auto run = [](void (*fn)()) { return [fn](ui::CommandTarget*, std::uint32_t) { fn(); }; };
  kapp::add_frame_commands({
      {goto_cmd::kImageFolder, goto_cmd::kImageFolder, 0, run([] { open_folder(image_folder()); }), {}},
      {goto_cmd::kRecordFolder, goto_cmd::kRecordFolder, 0, run([] { open_folder(GetRecordFolder()); }), {}},
      {goto_cmd::kButton, goto_cmd::kButton, 0, run(on_goto_button), {}},
  });
}

}  // namespace kcap

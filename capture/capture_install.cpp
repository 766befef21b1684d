/*
 * Connects the capture code to the rest of the application. install_capture loads the settings
 * into shared objects, registers pages and commands, and then fills function slots of the
 * preferences host, the camera panel and the live views. Those slots run later and take most of
 * their data at call time, from naming_state(), the settings store and the frame they are given.
 * The helpers before it supply translated words, camera capabilities, free disk space and the save
 * warning.
 */
#include "capture/capture_install.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "camera_panel/io_sheet.h"
#include "camera_panel/trigger_group.h"
#include "camera_sdk/include/quilmar.h"
#include "capture/auto_options.h"
#include "capture/capture_ids.h"
#include "capture/capture_save.h"
#include "capture/capture_status.h"
#include "capture/guide_port_dialog.h"
#include "capture/naming.h"
#include "capture/option_pages.h"
#include "capture/preset_manager.h"
#include "capture/record_naming.h"
#include "capture/sequence_options.h"
#include "capture/still_save.h"
#include "capture/target_page.h"
#include "capture/video_tools.h"
#include "kit/capture_status_hook.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/outside_libraries.h"
#include "kit/prefs_host.h"
#include "kit/startup_settings.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "views/live/capture_hooks.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"
#include "views/live/save_queue.h"

namespace kcap {

namespace {
// A key without a translation is returned as the text itself, so a label is never empty for want
// of an entry.
std::u16string tr(const char16_t* key) {
  const char16_t* t = tavrin_string(key);
  return t ? std::u16string(t) : std::u16string(key);
}

// Looked up anew on each call, so the words are those tavrin_string gives at that moment.
StatusWords words() {
  StatusWords w;
  w.auto_capture = tr(u"ids_autocapture");
  w.record = tr(u"ids_record");
  w.batch = tr(u"ids_batchrecord");
  w.time = tr(u"ids_time");
  w.frame = tr(u"ids_frame");
  w.file = tr(u"ids_file");
  w.free = tr(u"ids_free");
  w.lost = tr(u"ids_capturelost");
  w.finishing = tr(u"ids_recordfinishing");
  return w;
}

// Call this before making a name, since the target may have changed in the store since the last
// one. A target stored as an empty string also ends up as kNoTarget.
void refresh_context(AutoNamingState& n) {
  auto& store = kbase::SettingsStore::instance();
  n.target = store.GetProfileString(u"Settings", u"Target", kNoTarget);
  if (n.target.empty()) n.target = kNoTarget;
}

// A text field of a network camera's device record: at most its size, ending at its first zero.
constexpr std::size_t kPellindRecordText = 64;
// The search stops at size, so a field filled to its last byte without a zero yields all 64
// characters and nothing beyond. The caller must pass a pointer with size readable bytes.
std::string record_text(const std::uint8_t* at, std::size_t size) {
  const char* c = reinterpret_cast<const char*>(at);
  return std::string(c, std::find(c, c + size, '\0'));
}

// Gives 0 for a null camera, a missing interface or missing model information, so a caller sees
// "no capabilities" rather than an error. The flag word is copied out before Release, and the
// interface is released even when get_ModelInfo fails.
std::uint64_t native_caps(IQuilmar* cam) {
  void* p = nullptr;
  const QuilmarGUID iid = QUILMAR_IID_IQuilmarInternalInternal;
  if (!cam || cam->QueryInterface(&iid, &p) < 0 || !p) return 0;
  auto* ii = static_cast<IQuilmarInternalInternal*>(p);
  const QuilmarModelInfoV2* info = nullptr;
  std::uint64_t caps = 0;
  if (ii->get_ModelInfo(&info) >= 0 && info) caps = info->flag;
  ii->Release();
  return caps;
}

// The error_code form keeps a missing or unplugged folder from throwing. 0 therefore means either
// a full disk or an unknown one.
double free_mib(const std::u16string& folder) {
  std::error_code ec;
  const auto s = std::filesystem::space(kbase::path_from_u16(folder), ec);
  return ec ? 0 : static_cast<double>(s.available) / (1024.0 * 1024.0);
}

// One warning at a time: a burst of failures (a full disk) adds to the count in the status bar
// instead of stacking a box per file.
bool g_warning_open = false;

void show_save_failure(const std::u16string& path) {
  if (g_warning_open) return;
  // Set before the box opens: failures queued meanwhile can arrive while it is showing, and they
  // must find the flag already true.
  g_warning_open = true;
  const std::u16string text = kbase::format(tr(u"ids_savefilefail2"), path);
  ui::MessageBox(QString::fromStdU16String(text), ui::MB_OK | ui::MB_ICONWARNING, kapp::frame_widget());
  g_warning_open = false;
}
}  // namespace

void install_capture() {
  install_preset_manager();
  auto& store = kbase::SettingsStore::instance();
  const bool astronomy = kapp::IsAstronomyEdition;
  AutoNamingState& naming = naming_state();
  // An empty identity leaves the product name already in the naming state. This comes before
  // naming.Load, so loading sees the final name.
  if (!kapp::app_identity().ProductName.empty()) naming.product = kapp::app_identity().ProductName;
  naming.Load(store, astronomy);
  record_options().Load(store, astronomy);
  autoastro_options().Load(store);
  register_capture_pages();
  install_guide_port_test();
  install_still_commands();
  install_video_tools();
  register_target_page();
  // The miscellaneous page turns a BMP quick-save type into TIFF when BMP is switched off.
  kapp::preferences_host().quick_save_type = [] { return QString::fromStdU16String(naming_state().file_type); };
  kapp::preferences_host().set_quick_save_type = [](const QString& type) {
    // The type is kept in lower case. KeepShellCopy follows the assignment so that it works from
    // the new type.
    naming_state().file_type = type.toLower().toStdU16String();
    naming_state().KeepShellCopy();
  };
  kapp::preferences_host().set_bmp_offered = [](bool on) { naming_state().bmp_allowed = on; };
  install_goto_commands();

  // The camera's IO sheet opens on the sequence options; cameras without the sheet get the dialog.
  kcam::CIoControlSheet::make_sequence_page = [] {
    // The page is handed over as a unique_ptr, so the receiver owns it. The current sequence mode
    // is read when the page is made, not at installation.
    return std::unique_ptr<ui::PropertyPage>(new CSequenceOptionsPage(CurrentSequenceMode()));
  };
  kcam::CIoControlSheet::run_sequence_dialog = [](QWidget* parent) {
    CSequenceOptionsDlg dlg(CurrentSequenceMode(), parent);
    // Cancel returns before the live window is touched, so its automatic captures keep their
    // folder.
    if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
    // The live window's automatic captures go to the folder just chosen.
    if (kviews::CVideoFrame* f = kviews::current_video_frame())
      f->set_auto_capture_folder(dlg.options().qualified_folder);
  };
  // Trigger recordings of the astronomy edition are named as every other recording.
  kcam::CCameraTriggerDlg::make_record_name = [](std::u16string& path, std::uint32_t& time_limit,
                                                 std::uint32_t& frame_limit) {
    refresh_context(naming_state());
    // The first argument is fixed at true here, whereas record_target below passes on its caller's
    // ask. When no name comes back, the three outputs are left as they were and the result is
    // false.
    const std::optional<RecordFileName> r = MakeRecordFileName(true, record_rename_prompt());
    if (!r) return false;
    path = r->path;
    time_limit = r->time_limit;
    frame_limit = r->frame_limit;
    return true;
  };

  // The edition flag is captured by value because the function outlives this call.
  kviews::set_capture_saver([astronomy](kviews::CaptureSaveJob& job) { RunCaptureSaveJob(job, astronomy); });
  // The warning is posted to the thread of qApp, so a failure may be reported from another thread
  // without opening a box there. The path is copied into the posted function, as the reference is
  // good only during the call. Without an application object the report is dropped.
  set_save_failure_sink([](const std::u16string& path) {
    if (!qApp) return;
    QTimer::singleShot(0, qApp, [path] { show_save_failure(path); });
  });

  // A batch recording's status is the longest in the astronomy edition, one with both limits in the
  // other.
  kapp::capture_status_widest_hook() = [astronomy] { return widest_recording_status(words(), astronomy); };

  kviews::CaptureHooks& h = kviews::capture_hooks();
  // Fills job.path from the job's own format and calibration size, with the target read afresh.
  // Both format flags stay false for kFormatRgb24.
  h.name_job = [](kviews::CaptureSaveJob& job, unsigned sequence, const std::u16string& folder) {
    AutoNamingState& n = naming_state();
    refresh_context(n);
    AutoSaveRequest r;
    r.folder = folder;
    r.embedded = static_cast<std::uint32_t>(job.calibration_blob.size());
    r.raw = job.format == kFormatRaw;
    r.rgb48 = job.format == kFormatRgb48;
    r.sequence = sequence;
    r.serialise = true;
    job.path = make_auto_save_path(r, n).path;
  };
  h.camera_facts = [](const kviews::CVideoFrame& f) { return CameraFactsOf(f.native_camera()); };
  // Gathers the facts of the camera, the extra facts of a network camera and the user's target and
  // image type, then leaves the record itself to FillCaptureMetadata.
  h.fill_record = [](const kviews::CVideoFrame& f, CaptureMetadata* record, const CorvaneFrameInfo* info, bool still) {
    CaptureSource src;
    src.source_kind = f.source_kind();
    src.camera = f.native_camera();
    src.caps = native_caps(src.camera);
    // Source kind 3 goes by its source name; the others prefer the window title and fall back to
    // the source name when the title is empty.
    src.display_name = f.source_kind() == 3     ? f.source_name()
                       : f.title_text().empty() ? f.source_name()
                                                : f.title_text();
    src.software_binning = kviews::live_geometry().binning;
    src.capture = f.connection();
    src.family = f.property_family();
    if (HPellind net = f.network_camera()) {
      // The model and serial texts of its device record, its exposure and gain as the camera has them.
      if (const std::uint8_t* d = f.network_record()) {
        src.network_model = record_text(d + kPellindModelOffset, kPellindRecordText);
        src.network_serial = record_text(d + kPellindSerialOffset, kPellindRecordText);
      }
      // Set only when the library offers get_Para. The handle and function are captured by value,
      // and a return of 0 is turned into true.
      if (auto get = kapp::network_camera_functions().get_Para)
        src.network_para = [net, get](int number, int* value) { return get(net, number, value) == 0; };
    }
    CaptureContext ctx;
    ctx.astronomy = kapp::IsAstronomyEdition;
    auto& s = kbase::SettingsStore::instance();
    ctx.target = s.GetProfileString(u"Settings", u"Target", kNoTarget);
    ctx.image_type = s.GetProfileString(u"Settings", u"ImageType", u"Light Frame");
    const MetadataStore* ms = metadata_store();
    if (ms) {
      // Held across the whole call, because FillCaptureMetadata reads the shared store by
      // reference.
      std::lock_guard lock(ms->mutex());
      FillCaptureMetadata(src, record, info, still, *ms, ctx);
    } else {
      // Without a metadata store an empty one takes its place, so the record is still filled from
      // the source and the context.
      MetadataStore empty;
      FillCaptureMetadata(src, record, info, still, empty, ctx);
    }
  };
  h.auto_capture_options = [](kviews::CVideoFrame& f) -> std::optional<kviews::AutoCaptureOptions> {
    return auto_capture_options_for(f);
  };
  h.record_target = [](kviews::CVideoFrame&, bool ask) -> std::optional<kviews::RecordTarget> {
    refresh_context(naming_state());
    const std::optional<RecordFileName> r = MakeRecordFileName(ask, record_rename_prompt());
    if (!r) return std::nullopt;
    return kviews::RecordTarget{r->path, r->time_limit, r->frame_limit};
  };
  // The order of the tests is the priority: auto capture, then a recording, then the wait of a
  // batch, then the count of lost captures. Without a connection only auto capture has a status.
  h.status_text = [](const kviews::CVideoFrame& f) -> std::optional<std::u16string> {
    const StatusWords w = words();
    if (f.auto_capture_running())
      return auto_capture_status(w, static_cast<unsigned>(f.auto_capture_taken()),
                                 static_cast<unsigned>(f.auto_capture_limit()), captures_lost());
    HCorvane c = f.connection();
    if (!c) return std::nullopt;
    if (f.recording()) {
      RecordingStatus s;
      const auto now =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
      // Start time and now must be milliseconds of the same steady clock. 12999 ms give 12 s. The
      // floor of 0 matters because the result is unsigned: a start 5000 ms ahead would otherwise
      // show as 4294967291 s.
      s.elapsed = static_cast<std::uint32_t>(std::max<std::int64_t>(0, now - corvane_lcapstarttime(c)) / 1000);
      s.time_limit = corvane_dwtimelimit(c);
      s.frame_limit = corvane_dwframelimit(c);
      s.frames = corvane_dwframecount(c);
      s.pending = corvane_capture_pending(c);
      s.file_kib = static_cast<double>(corvane_filesize(c));
      char16_t path[260] = {};
      if (corvane_filepath(c, path)) {
        const std::filesystem::path file = kbase::path_from_u16(path);
        s.free_mib = free_mib(kbase::path_to_u16(file.parent_path()));
        // The microscope edition shows what the file holds on disk, where that is more.
        std::error_code ec;
        const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
        // The error check must stay, since a failed file_size returns the largest value and would
        // win the maximum. 10240 bytes count as 10 KiB.
        if (!kapp::IsAstronomyEdition && !ec) s.file_kib = std::max(s.file_kib, static_cast<double>(bytes / 1024));
      }
      s.batch = f.batch_active();
      // The index counts from 0 and the display from 1, so index 0 of 5 shows as 1.
      s.batch_position = f.batch_index() + 1;
      s.batch_count = f.batch_count();
      return recording_status(w, s);
    }
    // Reached only between the recordings of a batch, as a running one has returned above. There
    // is no current file to ask, so the free space is that of the record folder.
    if (f.batch_active())
      return batch_wait_status(w, f.batch_index() + 1, f.batch_count(), 0, f.batch_interval(),
                               free_mib(GetRecordFolder()));
    if (captures_lost()) return kbase::format(u"%u %s", captures_lost(), w.lost);
    return std::nullopt;
  };
}

}  // namespace kcap

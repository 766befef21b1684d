#include "app/shell/vantor_app.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QScreen>
#include <QUrl>

#include "app/prefs/preferences_sheet.h"
#include "app/shell/main_frame.h"
#include "app/shell/message_filter.h"
#include "app/updater.h"
#include "composition/edf/edf_engine.h"
#include "files/metadata_store.h"
#include "kit/globals.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "kit/prefs_host.h"
#include "kit/recent_files.h"
#include "kit/saveable_view.h"
#include "kit/shell_state.h"
#include "kit/startup_settings.h"
#include "kit/themes.h"
#include "kit/translation.h"
#include "measure/layers/hub.h"
#include "measure/settings/drawing_settings.h"
#include "measure/settings/unit_texts.h"
#include "measure/settings/units.h"
#include "outside/corvane/corvane.h"
#include "outside/fennick/fennick.h"
#include "outside/plexara/plexara.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resource.h"
#include "platform/ui/single_instance.h"

namespace kapp {

namespace {

constexpr char kSingleInstanceName[] = "{1330F37E-709F-44BF-850A-EF43FBFD1662}";
constexpr std::uint32_t kMagicSwitch = 30418862;
constexpr std::size_t kFilterUnits = 4096;

QString q(std::u16string_view s) { return QString::fromStdU16String(std::u16string(s)); }

// A start-up failure before any translation exists: the fixed English text with the error icon.
void fatal(const QString& text) { ui::MessageBox(text, ui::MB_OK | ui::MB_ICONERROR); }

// A library that could not be loaded, by the file name it has on this system ("libquilmar.so",
// not the branding file's "quilmar.dll").
QString library_missing(std::u16string_view name) {
  return QStringLiteral("%1 is missing.")
      .arg(QString::fromStdString(kbase::library_file_name(name).filename().string()));
}

// The reader's fixed text, and for a missing file where it was sought and what to do about it.
QString branding_failure_text(const BrandingResult& r, const std::filesystem::path& file) {
  QString text = QString::fromUtf8(r.error);
  if (r.error == kBrandingMissing)
    text += QStringLiteral("\n\nThe program looks for its branding file at %1. The file comes with the program and "
                           "chooses its edition: install the program again, or copy the %2 of your edition into "
                           "that folder.")
                .arg(QString::fromStdString(file.string()), QString::fromStdString(file.filename().string()));
  else if (r.error == kBrandingNoProgramPath)
    text += QStringLiteral("\n\nThe system does not tell the program where its own file is, so its branding file "
                           "(named like the program, ending in .exml) cannot be found beside it. Start the program "
                           "from the folder it was installed in.");
  return text;
}

// A file named at start, absolute: every byte of its name kept (see kbase::name_bytes_to_u16).
QString absolute_name(const QString& arg) {
  return QString::fromStdU16String(kbase::absolute_path_u16(arg.toStdU16String()));
}

// An address given at start; one-letter schemes are no address, and neither is a file that exists
// under that name ("shot:1.png").
bool is_url_argument(const QString& arg) {
  const QUrl url(arg);
  return url.isValid() && url.scheme().size() > 1 && !kbase::path_exists_u16(arg.toStdU16String());
}

// A file named at start is taken only in a format the program knows: the edition's own, one the
// image-file library knows, or one only the other edition reads (the image window says so). Any
// other file (a folder among them) is passed over without a word.
bool command_line_format_known(const QString& arg, bool astronomy) {
  const std::u16string path = arg.toStdU16String();
  return edition_reads_path(path, astronomy) || image_library_knows_path(path) ||
         other_edition_format_reason(path, astronomy) != nullptr;
}

}  // namespace

const ui::CommandTable CVantorApp::kCommands(
    &CVantorApp::kImageCommands,
    {ui::on_command(30251, &CVantorApp::OnResetWindowLayout), ui::on_command(57665, &CVantorApp::OnAppExit),
     ui::on_command(kCmdPreferences, &CVantorApp::OnPreferences),
     // These reach the application when no window before
     // them on the route handles them.
     ui::on_command(kCmdGridSettings, &CVantorApp::OnGridSettings),
     ui::on_command(kCmdCameraPanePreferences, &CVantorApp::OnCameraPanePreferences)});

CVantorApp* g_app = nullptr;
CVantorApp& the_app() { return *g_app; }
CVantorApp* the_app_if_any() { return g_app; }

CVantorApp::CVantorApp() {
  g_app = this;
  // Keeps the load-time globals linked into the program; they are already made by now.
  (void)shell_globals();
  magnification.clear();
  ui::CommandRouter::instance().set_application(this);
}

CVantorApp::~CVantorApp() {
  // A start-up that ended after the engine's start never reaches ExitInstance: its thread must not
  // outlive the program.
  if (edf_started_) kedf::edf_engine_shutdown();
  if (options_started_) ostrel_fini();
  brenwick_free();
  if (metadata_ && metadata_store() == metadata_.get()) set_metadata_store(nullptr);
  filter_.reset();
  preferences_host() = {};  // its hooks point into the frame and this object
  frame_.reset();
  ui::CommandRouter::instance().set_application(nullptr);
  if (net_) kbase::free_library(net_);
  if (sdk_) {
    bind_camera_sdk_functions(nullptr, {});  // no entry may point into the unloaded library
    kbase::free_library(sdk_);
  }
  if (g_app == this) g_app = nullptr;
}

void CVantorApp::step(const char* name) { shell_state().trace.emplace_back(name); }

void CVantorApp::run_step(const char* name, const std::function<void()>& f) {
  if (!f) return;
  step(name);
  f();
}

std::unique_ptr<CMainFrame> CVantorApp::take_main_frame() { return std::move(frame_); }

bool CVantorApp::InitInstance(const StartOptions& options) {
  auto& store = kbase::SettingsStore::instance();
  // Locale and run-time set-up are Qt's; there is no OLE on this platform.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  install_translation();

  // The branding file.
  step("branding");
  const std::filesystem::path branding = options.branding_file.empty() ? branding_file_path() : options.branding_file;
  const BrandingResult br = read_branding_file(branding);
  if (!br.ok()) {
    fatal(branding_failure_text(br, branding));
    return false;
  }
  const Branding& b = br.branding;
  IsAstronomyEdition = b.astronomy;
  NetworkCameraEnabled = b.network_cameras;
  RtpOverRtsp = b.rtp_over_rtsp;
  CameraPaneSectionOrder() = b.camera_pane_order;
  UvcCameraList() = b.uvc_cameras;
  BrandingUpdaterUrl() = b.updater_url;
  const bool astronomy = IsAstronomyEdition;

  // One instance of the microscope edition, unless the developer switch is set.
  if (edition_traits(astronomy).single_instance) {
    step("single_instance");
    const auto magic = kbase::Registry::instance().get_dword(kbase::Hive::LocalMachine, u"SECURITY", u"Magic");
    if (magic.value_or(0) != kMagicSwitch) {
      instance_ = std::make_unique<ui::SingleInstance>(QString::fromLatin1(kSingleInstanceName));
      // A later start hands its files to the first: absolute paths, since its folder is its own.
      QStringList files;
      for (const QString& arg : options.arguments) {
        if (arg.isEmpty()) continue;
        files << (is_url_argument(arg) ? arg : absolute_name(arg));
      }
      if (!instance_->acquire(files)) {  // the first one comes to the front
        handed_over_ = true;
        return false;
      }
      instance_->set_files_handler([this](const QStringList& handed) {
        if (!frame_) return;
        for (const QString& p : handed)
          if (is_url_argument(p) || command_line_format_known(p, IsAstronomyEdition))
            ui::PostMessageOwned(frame_->hwnd(), msg::kOpenPath, std::make_unique<std::u16string>(p.toStdU16String()));
      });
      instance_->set_raise_handler([this] {
        if (!frame_) return;
        if (frame_->isMinimized()) frame_->showNormal();
        frame_->raise();
        frame_->activateWindow();
      });
    }
  }

  // Identity, settings root, translation.
  step("identity");
  InitIdentity(b.identity, store);
  const AppIdentity& id = app_identity();
  ui::set_message_box_caption(q(id.ProductName));
  QApplication::setApplicationName(q(id.ProductName));
  // Lets the desktop match the windows to the edition's menu entry (Wayland's app id).
  QGuiApplication::setDesktopFileName(q(edition_traits(IsAstronomyEdition).desktop_file_id));
  QApplication::setWindowIcon(resource_icon(101));

  // Layout metrics for the screen and the display cache.
  layout_metrics().scale_shape_handle(ui::screen_dpi_x());
  InitDisplayCacheLimit();
  // The splash picture, when one lies beside the program and the setting allows it. Then the
  // capture engine's overlay markers.
  startup_settings().SplashWnd = read_splash_setting(store);
  ShowSplash(options.show_frame);
  step("marker_init");
  marker_init(kbase::Hive::CurrentUser, id.CompanyWord.c_str(), id.ProductName.c_str());

  // The camera SDK and the network-camera library by name.
  step("camera_sdk");
  sdk_ = kbase::load_library(id.CameraSdkLibraryName);
  if (!sdk_) {
    fatal(library_missing(id.CameraSdkLibraryName));
    return false;
  }
  bind_camera_sdk_functions(sdk_, id.CameraSdkPrefix);
  InitAeDefaults(camera_sdk_functions().default_ae);
  step("network_camera_library");
  net_ = kbase::load_library(id.NetworkCameraLibraryName);
  if (!net_) {
    fatal(library_missing(id.NetworkCameraLibraryName));
    return false;
  }
  bind_network_camera_functions(net_);

  // The first settings.
  step("first_settings");
  StartupSettings& s = startup_settings();
  s.first = read_first_settings(store, astronomy, {DefaultAeMaxExposure, DefaultAeMaxGain}, user_geo_id());
  shell_state().rgb_gain = s.first.RGBGain;
  // A damaged settings file was moved aside while it was read: the user learns why the settings are gone.
  for (const std::string& notice : store.registry().take_notices())
    ui::MessageBox(QString::fromUtf8(notice.c_str()), ui::MB_OK | ui::MB_ICONWARNING);
  // The updater: its worker looks for a newer version when the branding file names a server.
  step("updater");
  brenwick_init(id.ProductName, kbase::u16_to_utf8(id.VersionText));
  if (const auto& url = BrandingUpdaterUrl()) brenwick_update(&*url);
  // The extended-depth-of-field engine: without its thread the program runs on and the engine
  // refuses its jobs.
  step("edf_engine_init");
  edf_started_ = kedf::edf_engine_init();
  // The image-processing library allocates what it returns with the program's allocator.
  step("trevo_init");
  PlexaraFramePushFn feeders[2] = {nullptr, nullptr};
  trevo_init(&plexara_allocate, feeders);
  live_stitch_feeder = feeders[0];
  live_edf_feeder = feeders[1];
  // The saved layout.
  step("saved_layout");
  CheckSavedLayout(store, tavrin_current()->name);
  // The UI style.
  s.UIStyle = store_ui_style(read_ui_style(store, id.DefaultUiStyle), store);
  ApplyUiStyle(s.UIStyle);
  preferences_host().apply_ui_style = [](int style) { ApplyUiStyle(style); };
  preferences_host().open_sheet = [](QWidget* parent, int capture_format, int start_page) {
    CPreferencesSheet sheet(parent, capture_format, start_page);
    sheet.DoModal();
  };
  // OpenCL, when the image-processing library has a device.
  step("opencl");
  s.opencl = read_opencl_settings(store, trevo_has_opencl());
  if (s.opencl.read) {
    if (!s.opencl.OpenclDev.empty()) trevo_opencl_set_device(kbase::u16_to_utf8(s.opencl.OpenclDev).c_str());
    trevo_set_opencl(s.opencl.Opencl ? 1 : 0);
  }
  // The rest of the layout metrics, then the second settings.
  layout_metrics().scale_remaining(ui::screen_dpi_x());
  step("second_settings");
  s.second = read_second_settings(store, astronomy, image_library_formats(), file_format_table());
  // The metadata store: built-in fields, then the saved fields, then the user's FITS keys.
  step("metadata_store");
  metadata_ = std::make_unique<MetadataStore>();
  metadata_->InitDefaults(astronomy);
  metadata_->LoadSave();
  metadata_->LoadSave2();
  set_metadata_store(metadata_.get());
  // The grid presets, the shared cursors, the image-file library's option dialogs, then the browser.
  run_step("grid_presets", options.steps.grid_presets);
  run_step("display_cursors", options.steps.display_cursors);
  step("ostrel_init");
  options_started_ = ostrel_init(kbase::Hive::CurrentUser, id.CompanyWord.c_str(), id.ProductName.c_str()) != 0;
  if (browser_start) {
    step("browser");
    browser_start();
  }
  // The measurement settings module and its host callback (microscope edition).
  if (!astronomy) {
    step("measurement_module");
    kmeasure::InitMeasurementModule();
    kmeasure::SetMeasureEventHostCallback(
        [this](int code, kmeasure::ViewWindow window, const kmeasure::HubData&) { OnMeasureEvent(code, window); });
  }
  // The image dialogs' hooks, in both editions.
  run_step("processing_hooks", options.steps.processing_hooks);
  // The image-processing key, then the recent-file list's settings.
  kbase::Registry::instance().create_key(kbase::Hive::CurrentUser, store.app_key() + u"\\fotrex");
  s.recent = read_recent_settings(store);
  recent_files().ReadList(s.recent.MaxRecentFiles);
  // Target list or magnification file.
  step("magnification_or_targets");
  if (astronomy) {
    target_name = read_target(store);
    const auto path = kbase::user_data_path(id.CompanyWord, id.ProductName, u".tgt");
    if (!path || !load_target_list(*path, targets)) targets = default_target_list();
  } else if (const auto path = kbase::user_data_path(id.CompanyWord, id.ProductName, u".magn")) {
    load_magnification_file(magnification, *path);
  }
  s.grid = read_grid_mouse_settings(store, astronomy);

  // The main frame.
  step("main_frame");
  frame_ = std::make_unique<CMainFrame>();
  frame_->scan_cameras = [this] { return ScanCameras(); };
  frame_->save_all_modified = [this] { return SaveAllModified(); };
  frame_->batch_save_views = [this](const std::vector<SaveableView*>& views) { return BatchSave(views); };
  frame_->space_bar_down = [this] { return filter_ && filter_->space_down; };
  using PriFlagProc = std::uint32_t (*)(std::uint32_t, std::uint32_t);
  frame_->pellind_pri_flag = kbase::get_proc_as<PriFlagProc>(net_, "Pellind_PriFlag");
  if (astronomy) {
    frame_->targets = &targets;
    frame_->current_target = &target_name;
  } else {
    frame_->magnification = &magnification;
  }
  if (!astronomy) {
    frame_->units.used_units = [] { return kmeasure::UsedUnitTexts(kmeasure::Units()); };
    frame_->units.current_length_unit = [] { return int(kmeasure::Units().lengthUnit); };
    frame_->units.set_length_unit = [](int slot) { kmeasure::SetLengthUnit(slot); };
  }
  if (!frame_->LoadFrame(astronomy ? 129 : 128)) return false;
  // What the preferences reach of the program.
  PreferencesHost& prefs = preferences_host();
  prefs.main_frame = [this] { return frame_ ? frame_->hwnd() : ui::Hwnd::null; };
  prefs.recent_file_limit = [] { return recent_files().limit(); };
  prefs.set_recent_file_limit = [](int n) { recent_files().SetLimit(n); };
  // The message filter of the user-interface thread sees every input event from now on.
  filter_ = std::make_unique<MessageFilter>();
  filter_->mdi_areas = [this] { return frame_ ? frame_->mdi_groups()->areas() : std::vector<QMdiArea*>(); };
  filter_->zoom_combo = [this]() -> QWidget* { return frame_ ? frame_->zoom_combo() : nullptr; };
  filter_->drawing_window = [] {
    const auto& drawing = image_window_hooks().drawing_window;
    return drawing ? drawing() : ui::Hwnd::null;
  };
  qApp->installEventFilter(filter_.get());
  started_engine_ = true;
  if (options.show_frame) {
    // The frame takes its maximised size at once: the files named on the command line open before
    // a window manager gets round to maximising it, and each fits its window to the image area then.
    if (QScreen* screen = frame_->screen()) frame_->setGeometry(screen->availableGeometry());
    frame_->showMaximized();
  }

  // Camera scan and the pane messages, handled after start-up in this order.
  step("camera_scan");
  ScanCameras();
  ui::PostMessage(frame_->hwnd(), msg::kRebuildCameraList, 0, 1);
  if (s.first.StartupCameraPane) ui::PostMessage(frame_->hwnd(), msg::kShowPane, kCameraPaneId, 0);
  ui::PostMessage(frame_->hwnd(), msg::kShowPane, static_cast<ui::WPARAM>(-1), 0);
  // Device notifications come with the device-change rescans. Then the naming settings.
  s.naming = read_naming_settings(store, astronomy);
  // The mosaic composer's pages and the report templates (microscope edition).
  if (edition_traits(astronomy).sets_up_reports_and_mosaic)
    run_step("reports_and_mosaic", options.steps.reports_and_mosaic);
  // Files named on the command line go to the frame in their order, once the message loop runs:
  // each opens in its own image window, an open one is activated, a missing one is reported there
  // ("ids_filenofound" and the path). A message box here would run the loop before the image
  // windows take paths, and the files posted before it would be lost.
  for (const QString& arg : options.arguments) {
    if (arg.isEmpty()) continue;
    const bool url = is_url_argument(arg);
    if (!url && !command_line_format_known(arg, astronomy)) continue;
    const QString path = url ? arg : absolute_name(arg);
    ui::PostMessageOwned(frame_->hwnd(), msg::kOpenPath, std::make_unique<std::u16string>(path.toStdU16String()));
  }
  // Database auto-connect.
  s.AutoConnect = read_auto_connect(store, astronomy);
  if (!astronomy && s.AutoConnect) ui::PostMessage(frame_->hwnd(), msg::kDatabaseAutoConnect, 0, 0);
  EndSplashAfterStart();
  step("started");
  return true;
}

bool CVantorApp::ScanCameras() {
  auto& list = shell_state().cameras;
  std::vector<std::u16string> before;
  for (const auto& e : list) before.push_back(e.id + e.name);
  list.clear();
  // The filter of the UVC cameras the branding file names.
  std::u16string filter;
  const auto& uvc = UvcCameraList();
  if (FactoryModeOff && !uvc.empty()) {
    filter = u"usb#";
    for (std::size_t i = 0; i < uvc.size(); ++i) {
      if (i) filter += u'|';
      filter += u"(" + uvc[i].pidvid + u")";
    }
    filter += u".*\\\\global";
    if (filter.size() >= kFilterUnits) filter.resize(kFilterUnits - 1);  // the engine's limit
  }
  CorvaneDevice* devices = corvane_enum_device(filter.empty() ? nullptr : filter.c_str());
  std::vector<std::u16string> after;
  for (CorvaneDevice* d = devices; d && d->id; ++d) {
    CameraListEntry e;
    e.id = d->id;
    e.name = d->name ? d->name : u"";
    e.kind = d->kind;
    if (e.kind == kCorvaneVideoDevice)
      for (const auto& u : uvc)
        if (u.name && !u.name->empty() && e.id.find(u.pidvid) != std::u16string::npos) {
          e.name = *u.name;
          break;
        }
    after.push_back(e.id + e.name);
    list.push_back(std::move(e));
  }
  corvane_free_dsvi(devices);
  return before != after;
}

// The measurement module's host callback: unit events reach every window of the frame, the
// measurement pane shows itself when objects are made, and the view that owns the layers reacts.
void CVantorApp::OnMeasureEvent(int code, const void* window) {
  if (!frame_) return;
  if (code == kmeasure::kEvUnitTable || code == kmeasure::kEvLengthUnit) {
    ui::SendMessageToDescendants(frame_->hwnd(), msg::kUnitEvent, WPARAM(code), 0);
    ui::SendMessage(frame_->hwnd(), msg::kUnitEvent, WPARAM(code), 0);
    return;
  }
  const bool objects = code == kmeasure::kEvObjectsAdded || code == kmeasure::kEvObjectsSelected;
  if (startup_settings().first.AutoMeasurePane && objects)
    ui::PostMessage(frame_->hwnd(), msg::kShowPane, kPropertyPaneId, 0);
  if (window && image_window_hooks().measure_event) image_window_hooks().measure_event(code, window);
}

int CVantorApp::ExitInstance() {
  auto& store = kbase::SettingsStore::instance();
  const bool astronomy = IsAstronomyEdition;
  // Captures still queued are written first, while everything they name still exists.
  if (image_window_hooks().finish_captures) {
    step("capture_save_queue");
    image_window_hooks().finish_captures();
  }
  // The unit table and the measurement drawing settings (microscope edition).
  if (!astronomy) {
    step("exit_measurement_settings");
    kmeasure::SetMeasureEventHostCallback({});
    kmeasure::SaveUnits();
    kmeasure::SaveLayerSettings();
  }
  // The browser's worker, list and settings, then the image-file library's option dialogs.
  if (browser_stop) {
    step("browser_shutdown");
    browser_stop();
  }
  if (options_started_) {
    step("ostrel_fini");
    ostrel_fini();
    options_started_ = false;
  }
  // The naming settings.
  step("exit_naming_settings");
  const NamingSettings& n = startup_settings().naming;
  store.WriteProfileString(u"titleext", u"title", n.title);
  if (!n.ext.empty()) store.WriteProfileString(u"titleext", u"ext", n.ext);
  store.WriteProfileInt(u"Auto", u"filenameFormat", n.filenameFormat);
  // The file-format table's enabled flags.
  const FileFormatTable& t = file_format_table();
  for (std::size_t i = 0; i < t.size() && t[i].extension; ++i)
    store.WriteProfileInt(u"filefmt", t[i].extension, t[i].enabled);
  // The modeless colour-composite window.
  if (const auto& close = shell_hooks().close_composite_window) {
    step("composite_window");
    close();
  }
  // The capture engine, then its markers.
  if (started_engine_) {
    step("corvane_fini");
    corvane_fini();
  }
  step("marker_fini");
  marker_fini();
  // The magnification file.
  if (!astronomy) {
    const AppIdentity& id = app_identity();
    if (const auto path = kbase::user_data_path(id.CompanyWord, id.ProductName, u".magn")) {
      step("magnification_file");
      // The calibrations of this session are lost with it: said, never dropped.
      if (!write_magnification_file(magnification, *path)) ui::ReportWriteFailure(path->string());
    }
  }
  // The recent-file list, when so set.
  if (store.GetProfileInt(u"Settings", u"ClearRecentFiles", 0) != 0) recent_files().SetLimit(0);
  // The extended-depth-of-field engine.
  if (edf_started_) {
    step("edf_engine_shutdown");
    kedf::edf_engine_shutdown();
    edf_started_ = false;
  }
  // The updater's worker is stopped before the names it reads go.
  step("updater_free");
  brenwick_free();
  // The current directory.
  step("current_directory");
  if (store.GetProfileInt(u"Settings", u"SaveCurrentDirectory", 1) == 0) {
    store.WriteProfileString(u"titleext", u"dir", u"");
  } else {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec) store.WriteProfileString(u"titleext", u"dir", kbase::path_to_u16(cwd));
  }
  // The frame pointer and the product's temporary folder.
  g_main_frame = nullptr;
  bind_frame(nullptr);
  step("temp_folder");
  kbase::remove_product_temp_dir();
  step("shut_down");
  return 0;
}

bool CVantorApp::SaveAllModified() {
  const bool astronomy = IsAstronomyEdition;
  const std::vector<SaveableView*> views = shell_state().image_views;  // a save may change the list
  for (SaveableView* v : views) {
    const int kind = v->view_kind();
    if (kind != 0 && kind != 3 && kind != 4 && kind != 5) continue;
    const bool layers = layers_need_saving(*v, astronomy);
    if (!v->image_modified() && !layers) continue;
    const int answer = shell_state().prompt_answer;
    if (answer != 0) {
      if ((answer == 1 || answer == 4) && !v->Save()) return false;
      continue;
    }
    const char16_t* key = !v->image_modified() ? u"ids_savelayer" : layers ? u"ids_saveboth" : u"ids_saveimage";
    v->activate_frame();
    const int r =
        ui::MessageBox(QString::fromUtf16(tavrin_string(key)), ui::MB_YESNOCANCEL | ui::MB_ICONQUESTION, main_frame());
    if (r == ui::IDCANCEL_ANSWER) return false;
    if (r == ui::IDYES && !v->Save()) return false;
  }
  return true;
}

void CVantorApp::OnResetWindowLayout() {
  RequestLayoutReset(kbase::SettingsStore::instance());
  ui::MessageBox(QString::fromUtf16(tavrin_string(u"ids_resetlayout")), ui::MB_OK | ui::MB_ICONINFORMATION,
                 main_frame());
}

void CVantorApp::OnPreferences() { OpenPreferences(main_frame(), 0); }

void CVantorApp::OnGridSettings() {
  OpenPreferences(main_frame(), preferences_page_index(PrefsPage::grid, IsAstronomyEdition));
}

void CVantorApp::OnCameraPanePreferences() {
  OpenPreferences(main_frame(), preferences_page_index(PrefsPage::misc, IsAstronomyEdition));
}

void CVantorApp::OnAppExit() {
  if (frame_) frame_->close();
}

}  // namespace kapp

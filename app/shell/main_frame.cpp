#include "app/shell/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QDockWidget>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <set>

#include "app/shell/device_monitor.h"
#include "app/shell/drop_target.h"
#include "app/shell/vantor_app.h"
#include "image/qt/data_object.h"
#include "kit/camera_list_hook.h"
#include "kit/engineering_dialogs.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "kit/recent_files.h"
#include "kit/saveable_view.h"
#include "kit/shell_dialogs.h"
#include "kit/shell_state.h"
#include "kit/startup_settings.h"
#include "kit/themed_controls.h"
#include "measure/export/export_ids.h"
#include "measure/export/report_templates.h"
#include "outside/corvane/corvane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/base/wintypes.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/hot_key.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resource.h"

namespace kapp {

namespace {
#include "resources/ui/frame_resources.inc"

QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
// The status pane of the SER frame number (astronomy image layout).
constexpr std::uint32_t kPaneSerFrame = 159;
QString u(const std::u16string& s) { return QString::fromStdU16String(s); }

// The 51 tooltip keys of the main toolbar's commands (the first key of an id wins).
constexpr std::pair<std::uint32_t, const char16_t*> kTooltipKeys[] = {
    {30864, u"ids_toolbarselect"},
    {30925, u"ids_parallel"},
    {30927, u"ids_circle"},
    {30932, u"ids_arc"},
    {30933, u"ids_annulus"},
    {30936, u"ids_line4"},
    {30771, u"ids_browse"},
    {30774, u"ids_toolbarrectselect"},
    {30775, u"ids_toolbartrack"},
    {30944, u"ids_vertical"},
    {30947, u"ids_twocircles"},
    {30849, u"ids_angle"},
    {30852, u"ids_point"},
    {30854, u"ids_rect"},
    {30856, u"ids_ellipse"},
    {30857, u"ids_polygon"},
    {30858, u"ids_text"},
    {31002, u"ids_calibrate"},
    {30248, u"ids_quicksave"},
    {30980, u"ids_zoom"},
    {31075, u"ids_beilv"},
    {30232, u"ids_unit"},
    {31017, u"ids_line"},
    {31475, u"ids_line3p"},
    {31078, u"ids_edf"},
    {30261, u"ids_toolbarhdr"},
    {31399, u"ids_toolbargray"},
    {30244, u"ids_stitch"},
    {31441, u"ids_toolbarcrosshair"},
    {31447, u"ids_circle"},
    {31450, u"ids_toolbarcirclehole"},
    {57601, u"ids_open"},
    {57603, u"ids_save"},
    {31402, u"ids_toolbar_st4"},
    {31446, u"ids_sernext"},
    {31448, u"ids_serprev"},
    {31452, u"ids_batchrecord"},
    {31107, u"ids_preferences"},
    {30844, u"ids_autocapture"},
    {31453, u"ids_histogram"},
    {31456, u"ids_target"},
    {31457, u"ids_toolbargoto"},
    {31458, u"ids_toolbarcenter"},
    {31439, u"ids_scalebar"},
    {31474, u"ids_arrow"},
    {31476, u"ids_thumbnail"},
    {31022, u"ids_imagetype"},
    {31478, u"ids_external"},
    {31516, u"ids_report"},
    {31597, u"ids_pause"},
    {31620, u"ids_custommo"},
};

// The toolbar's drop-down menu buttons of the microscope edition: command, menu, label key.
struct MenuButtonSpec {
  std::uint32_t command;
  std::span<const ui::MenuEntry> menu;
  const char16_t* label;
};
const MenuButtonSpec kMenuButtons128[] = {
    {30927, kMenu196, u"ids_circle"},   {30933, kMenu1640, u"ids_annulus"}, {30947, kMenu383, u"ids_twocircles"},
    {30944, kMenu197, u"ids_vertical"}, {30849, kMenu475, u"ids_angle"},    {31620, kMenu201, u"ids_custommo"},
    {30856, kMenu1688, u"ids_ellipse"}, {30854, kMenu1692, u"ids_rect"},
};

// Pane toggles: command and pane.
const std::pair<std::uint32_t, std::uint32_t> kPaneToggles[] = {
    {30235, kCameraPaneId},    {30987, kFoldersPaneId},     {30988, kUndoPaneId},  {31451, kHistogramPaneId},
    {31453, kHistogramPaneId}, {30860, kMeasurementPaneId}, {30859, kLayerPaneId}, {30989, kPropertyPaneId},
};
std::uint32_t toggled_pane(std::uint32_t command) {
  for (const auto& [c, p] : kPaneToggles)
    if (c == command) return p;
  return 0;
}

const std::uint32_t kToolbarResetMessage = ui::RegisterWindowMessage(u"TOOLBAR_RESETTOOLBAR");

const char16_t* const kImageTypeKeys[] = {u"ids_lightf", u"ids_biasf", u"ids_darkf", u"ids_flatf", u"ids_tricolor"};

std::span<const ui::MenuEntry> menu_of(int resource) {
  return resource == 129 ? std::span<const ui::MenuEntry>(kMenu129) : std::span<const ui::MenuEntry>(kMenu128);
}
std::span<const ui::ToolbarEntry> toolbar_of(int resource) {
  return resource == 129 ? std::span<const ui::ToolbarEntry>(kToolbar129)
                         : std::span<const ui::ToolbarEntry>(kToolbar128);
}

int screen_width() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry().width() : 1024;
}

}  // namespace

CMainFrame* g_main_frame = nullptr;

namespace {
// The capture engine's trigger callback: the current video window decides what to keep.
void OnEngineTriggerFrame() {
  if (image_window_hooks().trigger_frame) image_window_hooks().trigger_frame();
}
}  // namespace
bool HelpDocumentPresent = false;

std::optional<int> parse_zoom_text(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  const QString t = text.mid(i);
  if (t.isEmpty()) return std::nullopt;
  static const char16_t* const kFit[] = {u"ids_zoom0", u"ids_zoom1", u"ids_zoom2"};
  for (int k = 0; k < 3; ++k)
    if (t == tr_key(kFit[k])) return -1 - k;
  qsizetype d = 0;
  while (d < t.size() && t[d].isDigit() && t[d].unicode() < 128) ++d;
  if (d == 0) return std::nullopt;
  bool ok = false;
  const int value = t.left(d).toInt(&ok);
  if (!ok) return std::nullopt;
  qsizetype j = d;
  auto skip_blanks = [&] {
    while (j < t.size() && (t[j] == u' ' || t[j] == u'\t')) ++j;
  };
  skip_blanks();
  if (j < t.size() && t[j] == u'%') {
    ++j;
    skip_blanks();
  }
  if (j != t.size()) return std::nullopt;
  return value;
}

const ui::MessageTable CMainFrame::kMessages = ui::message_table<CMainFrame>(
    &CMainFrame::kWindowMessages, {
                                      {msg::kVideoStatusLayout, &CMainFrame::OnLayoutMessage},
                                      {msg::kBrowserStatusLayout, &CMainFrame::OnLayoutMessage},
                                      {msg::kImageStatusLayout, &CMainFrame::OnLayoutMessage},
                                      {msg::kThumbnailStatusLayout, &CMainFrame::OnLayoutMessage},
                                      {msg::kLiveStitchStatusLayout, &CMainFrame::OnLayoutMessage},
                                      {msg::kLiveEdfStatusLayout, &CMainFrame::OnLayoutMessage},
                                      {msg::kCompareStatusLayout, &CMainFrame::OnLayoutMessage},
                                      {msg::kDatabaseStatusLayout, &CMainFrame::OnLayoutMessage},
                                      {msg::kChildFrameDestroyed, &CMainFrame::OnChildClosed},
                                      {msg::kRebuildCameraList, &CMainFrame::OnCameraListChanged},
                                      {msg::kShowPane, &CMainFrame::OnShowPane},
                                      {msg::kRescanCameras, &CMainFrame::OnRescanCameras},
                                      {msg::kOpenVideoDevice, &CMainFrame::OnOpenVideoDevice},
                                      {msg::kVideoConnectFailed, &CMainFrame::OnVideoStartFailed},
                                      {msg::kOpenVideoOrStream, &CMainFrame::OnOpenVideoOrStream},
                                      {msg::kSerFrameShown, &CMainFrame::OnSerFrameShown},
                                      {msg::kLiveAreaFlag, &CMainFrame::OnVideoWindowRequest},
                                      {msg::kResolutionChosen, &CMainFrame::OnVideoWindowRequest},
                                      {msg::kFlipChanged, &CMainFrame::OnVideoWindowRequest},
                                      {ui::WM_HOTKEY, &CMainFrame::OnHotKey},
                                      {ui::WM_TIMER, &CMainFrame::OnRescanTimer},
                                      {msg::kDatabaseAutoConnect, &CMainFrame::OnDatabaseAutoConnect},
                                      {msg::kOpenPath, &CMainFrame::OnOpenPath},
                                      {msg::kEdfResult, &CMainFrame::OnEdfResult},
                                      {msg::kEdfJobError, &CMainFrame::OnEdfJobError},
                                      {msg::kUnitsChanged, &CMainFrame::OnUnitsChanged},
                                      {msg::kUnitEvent, &CMainFrame::OnUnitEvent},
                                      {msg::kRefreshCommandState, &CMainFrame::OnRefreshCommandState},
                                      {msg::kSidebarCommand, &CMainFrame::OnSidebarCommand},
                                      {msg::kSidebarRelayout, &CMainFrame::OnSidebarRelayout},
                                      {msg::kVideoOverlayChanged, &CMainFrame::OnVideoOverlayChanged},
                                      {kToolbarResetMessage, &CMainFrame::OnToolbarResetMessage},
                                  });

const ui::CommandTable CMainFrame::kCommands(
    &CMainFrame::kWindowCommands,
    {
        ui::on_command(57665, &CMainFrame::OnExit),
        ui::on_command(30208, &CMainFrame::OnCloseAll),
        ui::on_command(kFileOpenCommand, &CMainFrame::OnFileOpen),
        ui::on_update(kFileOpenCommand, &CMainFrame::OnUpdateFileOpen),
        ui::on_command(kOpenUrlCommand, &CMainFrame::OnOpenUrl),
        ui::on_command(kPasteAsNewFileCommand, &CMainFrame::OnPasteAsNewFile),
        ui::on_update(kPasteAsNewFileCommand, &CMainFrame::OnUpdatePasteAsNewFile),
        ui::on_command_range(kRecentFileFirstCommand, kRecentFileFirstCommand + kRecentFileCapacity - 1,
                             &CMainFrame::OnRecentFile),
        ui::on_update(kRecentFileFirstCommand, &CMainFrame::OnUpdateRecentFile),
        ui::on_command(kZoomCombo, &CMainFrame::OnZoomCommand),
        ui::on_notify(kZoomCombo, ui::CBN_SELENDOK, &CMainFrame::OnZoomSelected),
        ui::on_command(kUnitCombo, &CMainFrame::OnUnitSelected),
        ui::on_notify(kUnitCombo, ui::CBN_SELENDOK, &CMainFrame::OnUnitSelected),
        ui::on_command(kMagnificationCombo, &CMainFrame::OnMagnificationSelected),
        ui::on_notify(kMagnificationCombo, ui::CBN_SELENDOK, &CMainFrame::OnMagnificationSelected),
        ui::on_command(kImageTypeCombo, &CMainFrame::OnImageTypeSelected),
        ui::on_notify(kImageTypeCombo, ui::CBN_SELENDOK, &CMainFrame::OnImageTypeSelected),
        ui::on_command(kTargetCombo, &CMainFrame::OnTargetSelected),
        ui::on_notify(kTargetCombo, ui::CBN_SELENDOK, &CMainFrame::OnTargetSelected),
        ui::on_command(57667, &CMainFrame::OnHelpContents),
        ui::on_command(30203, &CMainFrame::OnResetToolbarCommand),
        ui::on_command_range(30235, 30235, &CMainFrame::OnTogglePane),
        ui::on_command_range(30987, 30989, &CMainFrame::OnTogglePane),
        ui::on_command_range(31451, 31451, &CMainFrame::OnTogglePane),
        ui::on_command_range(31453, 31453, &CMainFrame::OnTogglePane),
        ui::on_command_range(30859, 30860, &CMainFrame::OnTogglePane),
        ui::on_update(30235, &CMainFrame::OnUpdateTogglePane),
        ui::on_update_range(30987, 30989, &CMainFrame::OnUpdateTogglePane),
        ui::on_update(31451, &CMainFrame::OnUpdateTogglePane),
        ui::on_update(31453, &CMainFrame::OnUpdateTogglePane),
        ui::on_update_range(30859, 30860, &CMainFrame::OnUpdateTogglePane),
        // Disabled at the frame; a view that handles them enables them first.
        ui::on_update(30985, &CMainFrame::OnUpdateDisable),
        ui::on_update(30849, &CMainFrame::OnUpdateDisable),
        ui::on_update(30854, &CMainFrame::OnUpdateDisable),
        ui::on_update(30856, &CMainFrame::OnUpdateDisable),
        ui::on_update(30927, &CMainFrame::OnUpdateDisable),
        ui::on_update(30933, &CMainFrame::OnUpdateDisable),
        ui::on_update(30944, &CMainFrame::OnUpdateDisable),
        ui::on_update(30947, &CMainFrame::OnUpdateDisable),
        ui::on_update(31620, &CMainFrame::OnUpdateDisable),
        ui::on_update(122, &CMainFrame::OnUpdateTitlePane),
        // The capture commands belong to the current video window.
        ui::on_command_range(30835, 30835, &CMainFrame::OnVideoCommand),
        ui::on_command_range(30844, 30844, &CMainFrame::OnVideoCommand),
        ui::on_command_range(30823, 30823, &CMainFrame::OnVideoCommand),
        ui::on_command_range(31452, 31452, &CMainFrame::OnVideoCommand),
        ui::on_command_range(30201, 30201, &CMainFrame::OnVideoCommand),
        ui::on_command_range(31055, 31055, &CMainFrame::OnVideoCommand),
        ui::on_update(30835, &CMainFrame::OnUpdateVideoCommand),
        ui::on_update(30844, &CMainFrame::OnUpdateVideoCommand),
        ui::on_update(30823, &CMainFrame::OnUpdateVideoCommand),
        ui::on_update(31452, &CMainFrame::OnUpdateVideoCommand),
        ui::on_update(30201, &CMainFrame::OnUpdateVideoCommand),
        ui::on_update(31055, &CMainFrame::OnUpdateVideoCommand),
        ui::on_update(110, &CMainFrame::OnUpdateKeepEnabled),
        ui::on_command_range(cmd::kFirstLengthUnit, cmd::kLastLengthUnit, &CMainFrame::OnLengthUnitCommand),
        ui::on_update_range(cmd::kFirstLengthUnit, cmd::kLastLengthUnit, &CMainFrame::OnUpdateLengthUnitCommand),
        ui::on_command(cmd::kActivateVideoWindow, &CMainFrame::OnActivateVideoWindow),
        ui::on_update(cmd::kActivateVideoWindow, &CMainFrame::OnUpdateActivateVideoWindow),
    });

namespace {
ui::CommandTableExtension& added_commands() {
  static ui::CommandTableExtension table(&CMainFrame::kCommands);
  return table;
}
}  // namespace

const ui::CommandTable& CMainFrame::commands() const {
  if (auto added = take_frame_commands(); !added.empty()) added_commands().add(std::move(added));
  return added_commands().table();
}

// The frame as the subsystems reach it.
class CMainFrame::Services final : public FrameServices {
 public:
  explicit Services(CMainFrame& f) : f_(f) {}
  ui::FrameWindow* window() override { return &f_; }
  int status_layout_kind() const override { return f_.status_layout_kind(); }
  void set_video_status_text(const QString& text, int total, int position) override {
    f_.set_status_pane_text(text, total, position);
  }
  void set_stitch_status_icon(int state) override { f_.set_stitch_status_icon(state); }
  void set_zoom_combo_text(unsigned n, unsigned d) override { f_.set_zoom_combo_text(n, d); }
  QToolBar* main_toolbar() override { return f_.main_toolbar(); }
  void SetCameraBusyFlag(bool set, std::uint32_t bit) override { f_.SetCameraBusyFlag(set, bit); }
  std::uint32_t camera_busy_flags() const override { return f_.camera_busy_flags(); }
  ui::Hwnd video_frame() const override { return f_.current_video_frame; }
  void set_video_frame(ui::Hwnd frame) override { f_.current_video_frame = frame; }
  MagnificationTable* magnification_table() override { return f_.magnification; }
  TargetList* target_list() override {
    CVantorApp* app = the_app_if_any();
    return app ? &app->targets : nullptr;
  }
  PlexaraFramePushFn live_stitch_feeder() const override {
    CVantorApp* app = the_app_if_any();
    return app ? app->live_stitch_feeder : nullptr;
  }
  PlexaraFramePushFn live_edf_feeder() const override {
    CVantorApp* app = the_app_if_any();
    return app ? app->live_edf_feeder : nullptr;
  }
  bool can_batch_save() const override { return bool(f_.batch_save_views); }
  bool batch_save(const std::vector<SaveableView*>& views) override {
    return f_.batch_save_views && f_.batch_save_views(views);
  }
  void set_full_screen(bool on) override {
    CMainFrame::full_screen = on;
    f_.toggle_full_screen_panes();
    if (on) f_.hide();
    else f_.show();
  }
  void add_command_target(ui::CommandTarget* target) override { f_.extra_command_targets.push_back(target); }
  void set_database_auto_connect(std::function<void()> auto_connect) override {
    f_.database_auto_connect = std::move(auto_connect);
  }
  void set_wait_dialog(std::function<void(std::uint32_t)> wait) override { f_.wait_dialog = std::move(wait); }

 private:
  CMainFrame& f_;
};

CMainFrame::CMainFrame() : services_(std::make_unique<Services>(*this)) {
  g_main_frame = this;
  bind_frame(services_.get());
  capture_hot_key_atom = ui::GlobalAddAtom(kCaptureHotKeyName);
  video_hot_key_atom = ui::GlobalAddAtom(kVideoHotKeyName);
  for (const auto& [id, key] : kTooltipKeys) tooltip_keys.emplace(id, QString::fromUtf16(key));  // first wins
  HelpDocumentPresent = OpenHelpDocument(false);
  ui::CommandRouter::instance().set_route_provider([this] {
    std::vector<ui::CommandTarget*> route = command_route();
    route.insert(route.end(), extra_command_targets.begin(), extra_command_targets.end());
    return route;
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) CancelModes();
  });
}

std::optional<std::filesystem::path> help_document_path(const std::filesystem::path& program,
                                                        std::u16string_view language) {
  // The folder "help" beside the program's folder: the language's document, else the English one.
  const std::filesystem::path folder = program.parent_path();
  if (folder.empty() || !folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
  const std::filesystem::path help = folder.parent_path() / "help";
  std::error_code ec;
  if (language != u"en") {
    const auto own = help / (kbase::u16_to_utf8(language) + ".pdf");
    if (std::filesystem::is_regular_file(own, ec)) return own;
  }
  const auto en = help / "en.pdf";
  if (std::filesystem::is_regular_file(en, ec)) return en;
  return std::nullopt;
}

bool CMainFrame::OpenHelpDocument(bool open) {
  const auto doc = help_document_path(kbase::exe_path(), tavrin_current()->name);
  if (!doc) return false;
  if (open) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(doc->string())));
  return true;
}

void CMainFrame::OnHelpContents() { OpenHelpDocument(true); }

CMainFrame::~CMainFrame() {
  OnDestroy();
  ui::CommandRouter::instance().set_route_provider({});
  if (g_main_frame == this) g_main_frame = nullptr;
  unbind_frame(services_.get());
}

void CMainFrame::OnDestroy() {
  set_target_combo_refill({});
  for (std::uint16_t* atom : {&capture_hot_key_atom, &video_hot_key_atom}) {
    if (!*atom) continue;
    ui::UnregisterHotKey(hwnd(), *atom);
    ui::GlobalDeleteAtom(*atom);
    *atom = 0;
  }
}

bool CMainFrame::LoadFrame(int resource) {
  resource_ = resource;
  setObjectName(QStringLiteral("{514CAF40-BC61-4056-A7FD-D9B6252DC724}"));
  return OnCreate();
}

bool CMainFrame::OnCreate() {
  const AppIdentity& id = app_identity();
  // The menu bar from the frame's resource, translated.
  const std::span<const ui::MenuEntry> menu = menu_of(resource_);
  actions_ = ui::build_menu_bar(menuBar(), menu);
  for (QAction* a : menuBar()->actions())
    if (a->menu()) ui::translate_menu(a->menu());
  // The recent files fill their pop-up each time it opens.
  if (auto it = actions_.find(kRecentFileFirstCommand); it != actions_.end())
    if (auto* popup = qobject_cast<QMenu*>(it->second->parent()))
      connect(popup, &QMenu::aboutToShow, popup, [popup] { recent_files().UpdateMenu(popup); });
  // The report templates fill theirs likewise.
  if (auto it = actions_.find(kmeasure::kCmdReportFirst); it != actions_.end())
    if (auto* popup = qobject_cast<QMenu*>(it->second->parent()))
      connect(popup, &QMenu::aboutToShow, popup, [popup] {
        kmeasure::BuildReportMenu(popup, ui::CommandRouter::instance().query(kmeasure::kCmdReportFirst).enabled);
      });
  // Without a help document the Help menu keeps only About.
  if (!HelpDocumentPresent)
    if (auto it = actions_.find(57667); it != actions_.end()) {
      it->second->deleteLater();
      actions_.erase(it);
    }
  attach_command_icons(menuBar());
  setWindowIcon(resource_icon(101));
  // Title: the display name, else the product, with the company when so branded.
  QString title = u(id.ProductName.empty() ? std::u16string(u"Kestrane") : id.ProductName);
  if (id.ShowDisplayNameOnMainWindow && !id.ProductDisplayName.empty()) title = u(id.ProductDisplayName);
  else if (!id.ProductName.empty() && id.ShowCompanyOnMainWindow && !id.CompanyWord.empty())
    title = u(id.CompanyWord) + QLatin1Char(' ') + title;
  setWindowTitle(title);

  // The status bar starts with the idle layout.
  BuildStatusLayout(kLayoutIdle);

  // The main toolbar, its special buttons made by the toolbar reset, docked at the top only.
  toolbar_ = addToolBar(tr_key(u"ids_toolbar"));
  toolbar_->setObjectName(QStringLiteral("toolbar%1").arg(resource_));
  toolbar_->setAllowedAreas(Qt::TopToolBarArea);
  ui::build_toolbar(toolbar_, toolbar_of(resource_), menu, actions_);
  for (QAction* a : toolbar_->actions())
    if (const std::uint32_t cid = ui::command_id(a)) a->setToolTip(ToolbarButtonToolTip(cid, a->text()));
  ResetToolbar(static_cast<std::uint32_t>(resource_));

  // The docking panes.
  CreatePanes();
  // The customise button, the saved buttons, the tab menu and the hidden accelerators.
  CreateWindowCommands();

  // Drops on the frame and on its status bar.
  for (auto* slot : {&frame_drop_, &status_drop_}) {
    auto t = std::make_unique<COleDropTargetEx>(hwnd());
    t->video_window_open = [this] {
      return current_video_frame != ui::Hwnd::null && ui::is_window(current_video_frame);
    };
    t->current_video_frame = [this] { return current_video_frame; };
    t->image_library_knows = [](std::u16string_view ext) { return image_library_knows(ext); };
    t->open_dib_as_new_image = [this](kimage::Dib dib) {
      if (open_dib_as_new_image) return open_dib_as_new_image(std::move(dib));
      return image_window_hooks().open_dib && image_window_hooks().open_dib(std::move(dib));
    };
    t->thumbnail_drag_running = [] { return shell_state().thumbnail_drag_source; };
    *slot = std::move(t);
  }
  frame_drop_->Register(this);
  status_drop_->Register(statusBar());

  // The capture engine, with the frame as receiver of its frame-level messages; its wait callback
  // shows the wait dialog once one is installed.
  static constexpr CorvaneWaitCallback wait = [](std::uint32_t ms) {
    if (g_main_frame && g_main_frame->wait_dialog) g_main_frame->wait_dialog(ms);
  };
  corvane_init(kbase::Hive::CurrentUser, id.CompanyWord.c_str(), id.ProductName.c_str(), id.VersionText.c_str(),
               id.CameraSdkLibraryName.c_str(), id.CameraSdkPrefix.c_str(), id.NetworkCameraLibraryName.c_str(),
               msg::kCameraEvent, msg::kVideoFormatChanged, msg::kCaptureState, msg::kDarkFieldProgress, msg::kNewFrame,
               NetworkCameraEnabled ? 1 : 0, IsAstronomyEdition ? 1 : 0, static_cast<std::uint64_t>(hwnd()),
               msg::kRescanCameras, 0, 0, shell_state().rgb_gain ? 1 : 0, msg::kRefreshCameraDialogs,
               msg::kNewCameraName, &OnEngineTriggerFrame, wait);
  shell_state().trace.push_back("corvane_init");
  {
    // The engineering dialog's engine switches reach the engine just started.
    EngineSwitches& e = engine_switches();
    e.factory_mode = [](bool on) { corvane_factorymode(on ? 1 : 0); };
    e.get_frame_rate = [] { return corvane_get_framerate(); };
    e.set_frame_rate = [](std::uint32_t percent) { corvane_set_framerate(percent); };
    e.get_demosaic = [] { return corvane_get_demosaic(); };
    e.put_demosaic = [](int method) { corvane_put_demosaic(method); };
  }
  // RTP over RTSP in the network-camera library's private flags.
  if (pellind_pri_flag) pellind_pri_flag(RtpOverRtsp ? 1 : 0, 1);
  // The global hot keys.
  RegisterHotKeys();
  // Capture devices that come and go.
  device_monitor_ = DeviceMonitor::Start(
      [this](bool arrival) { OnDeviceChange(arrival ? DeviceChange::Arrival : DeviceChange::Removal); });
  return true;
}

void CMainFrame::CreatePanes() {
  const bool astronomy = resource_ == 129;
  const int pane_width = ui::scale96(300, this);
  // Each pane's contents belong to its subsystem (camera panel, browser, undo history, histogram,
  // measurement panes); until those land a pane is an empty shell with its id, title and place.
  auto make_pane = [&](std::uint32_t pid, const char16_t* key, Qt::DockWidgetArea area, QWidget* content) {
    content->setMinimumWidth(pane_width / 2);
    QDockWidget* d = add_pane(pid, tr_key(key), content, area);
    d->setAllowedAreas(Qt::AllDockWidgetAreas);
    d->resize(pane_width, 640);
    return d;
  };
  auto list = [] {
    auto* t = new QTreeWidget;
    t->setHeaderHidden(true);
    return t;
  };
  // Until the camera panel lands, the camera pane is the list of attached cameras; a double
  // click opens one in the live window.
  QTreeWidget* cameras = list();
  cameras->setObjectName(QStringLiteral("cameraList"));
  QObject::connect(cameras, &QTreeWidget::itemActivated, this,
                   [this, cameras](QTreeWidgetItem* item) { OpenCameraListEntry(cameras->indexOfTopLevelItem(item)); });
  make_pane(kCameraPaneId, u"ids_camera", Qt::LeftDockWidgetArea,
            make_camera_pane ? make_camera_pane(cameras) : cameras);
  make_pane(kFoldersPaneId, u"ids_folders", Qt::LeftDockWidgetArea, make_folders_pane ? make_folders_pane() : list());
  make_pane(kUndoPaneId, u"ids_undoredo", Qt::LeftDockWidgetArea, make_undo_pane ? make_undo_pane() : list());
  tab_pane(kFoldersPaneId, kCameraPaneId);
  tab_pane(kUndoPaneId, kFoldersPaneId);
  // No auto-hiding docks here: a pane that starts auto-hidden starts closed at its place, and
  // its toggle shows it.
  if (astronomy) {
    QDockWidget* h = make_pane(kHistogramPaneId, u"ids_histogram", Qt::BottomDockWidgetArea, new QWidget);
    if (!has_saved_layout) h->hide();
  } else {
    auto measure = [](std::uint32_t id) -> QWidget* {
      QWidget* w = make_measure_pane ? make_measure_pane(id) : nullptr;
      if (!w) return new QWidget;
      // The panes' list headers follow the visual style.
      for (QHeaderView* h : w->findChildren<QHeaderView*>()) theme_header(h);
      return w;
    };
    QDockWidget* m = make_pane(kMeasurementPaneId, u"ids_sheet", Qt::BottomDockWidgetArea, measure(kMeasurementPaneId));
    make_pane(kLayerPaneId, u"ids_layer", Qt::LeftDockWidgetArea, measure(kLayerPaneId));
    make_pane(kPropertyPaneId, u"ids_measurement", Qt::LeftDockWidgetArea, measure(kPropertyPaneId));
    tab_pane(kLayerPaneId, kUndoPaneId);
    tab_pane(kPropertyPaneId, kLayerPaneId);
    if (!has_saved_layout) m->hide();
  }
  resizeDocks({pane(kCameraPaneId)}, {pane_width}, Qt::Horizontal);
  // No saved layout: the camera pane is the front tab.
  if (!has_saved_layout) {
    pane(kCameraPaneId)->show();
    pane(kCameraPaneId)->raise();
  }
}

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

QComboBox* CMainFrame::toolbar_combo(std::uint32_t id) const { return ui::find_toolbar_combo(toolbar_, id); }

void CMainFrame::ResetToolbar(std::uint32_t toolbar_id) {
  if ((toolbar_id != 128 && toolbar_id != 129) || !toolbar_) return;
  const bool astronomy = toolbar_id == 129;
  const QFontMetrics fm(font());
  auto dpi = [this](int v) { return ui::scale96(v, this); };
  // The zoom combo box.
  int width = dpi(80);
  for (const char16_t* key : {u"ids_zoom0", u"ids_zoom1", u"ids_zoom2"})
    width = std::max(width, fm.horizontalAdvance(tr_key(key)) + dpi(8));
  if (QComboBox* z = ui::replace_with_combo(toolbar_, kZoomCombo, true, width, tr_key(u"ids_zoom"))) {
    zoom_combo_ = z;
    z->addItems({"10%", "20%", "25%", "33%", "50%", "67%", "75%", "100%", "150%", "200%", "300%", "400%"});
    for (const char16_t* key : {u"ids_zoom0", u"ids_zoom1", u"ids_zoom2"}) z->addItem(tr_key(key));
    z->setCurrentIndex(7);
    zoom_text = QStringLiteral("100%");
  }
  if (astronomy) {
    // Astronomy: target and image type, then the go-to menu button.
    const TargetList none;
    const TargetList& names = targets ? *targets : none;
    width = std::max(dpi(80), fm.horizontalAdvance(tr_key(u"ids_na")) + dpi(24));
    for (const auto& n : names) width = std::max(width, fm.horizontalAdvance(u(n)) + dpi(24));
    if (QComboBox* t = ui::replace_with_combo(toolbar_, kTargetCombo, false, width, tr_key(u"ids_target"))) {
      auto refill = [t](const TargetList& list) {
        const TargetComboContent c =
            target_combo_content(list, tavrin_string(u"ids_na"),
                                 g_main_frame && g_main_frame->current_target ? *g_main_frame->current_target : u"");
        t->clear();
        for (const auto& item : c.items) t->addItem(u(item));
        t->setCurrentIndex(c.selected);
      };
      refill(names);
      set_target_combo_refill(refill);
    }
    width = dpi(80);
    for (const char16_t* key : kImageTypeKeys) width = std::max(width, fm.horizontalAdvance(tr_key(key)) + dpi(24));
    if (QComboBox* t = ui::replace_with_combo(toolbar_, kImageTypeCombo, false, width, tr_key(u"ids_imagetype"))) {
      for (const char16_t* key : kImageTypeKeys) t->addItem(tr_key(key));
      const QString stored =
          u(kbase::SettingsStore::instance().GetProfileString(u"Settings", u"ImageType", u"Light Frame"));
      t->setCurrentIndex(std::max(0, t->findText(stored)));
    }
    ui::replace_with_menu_button(toolbar_, 31457, ui::build_popup(kMenu506, 0, this), tr_key(u"ids_toolbargoto"));
  } else {
    // Microscope: unit and magnification, then the measurement tools' menu buttons.
    if (ui::replace_with_combo(toolbar_, kUnitCombo, false, MeasureUnitComboWidth(), tr_key(u"ids_unit")))
      FillUnitCombo();
    if (ui::replace_with_combo(toolbar_, kMagnificationCombo, false, MeasureMagnificationComboWidth(),
                               tr_key(u"ids_beilv")))
      FillMagnificationCombo(true);
    for (const MenuButtonSpec& b : kMenuButtons128) {
      QMenu* m = ui::build_popup(b.menu, 0, this);
      if (!m) continue;
      ui::translate_menu(m);
      if (!ui::replace_with_menu_button(toolbar_, b.command, m, tr_key(b.label))) delete m;
    }
  }
  if (QAction* a = ui::find_toolbar_action(toolbar_, 31457))
    if (a->menu()) ui::translate_menu(a->menu());
  for (QAction* a : toolbar_->actions())
    if (const std::uint32_t cid = ui::command_id(a)) a->setToolTip(ToolbarButtonToolTip(cid, a->text()));
  attach_command_icons(toolbar_);
}

bool CMainFrame::OpenToolbarMenuButtonPopup(std::uint32_t command) {
  return ui::open_menu_button_popup(toolbar_, command);
}

ui::LRESULT CMainFrame::OnToolbarResetMessage(ui::Message& m) {
  ResetToolbar(static_cast<std::uint32_t>(m.wParam));
  return 0;
}

std::vector<std::span<const ui::MenuEntry>> CMainFrame::dropdown_menus() const {
  if (resource_ == 129) return {kMenu506};
  std::vector<std::span<const ui::MenuEntry>> v;
  for (const MenuButtonSpec& b : kMenuButtons128) v.push_back(b.menu);
  return v;
}

CMainFrame::CommandPlaces CMainFrame::command_places(int resource) {
  const bool astronomy = resource == 129;
  CommandPlaces p;
  p.menus.push_back(menu_of(resource));
  if (astronomy) {
    p.menus.push_back(kMenu506);
    p.menu_buttons.push_back(31457);
  } else {
    for (const MenuButtonSpec& b : kMenuButtons128) {
      p.menus.push_back(b.menu);
      p.menu_buttons.push_back(b.command);
    }
  }
  p.menus.push_back(astronomy ? std::span<const ui::MenuEntry>(kMenu370) : std::span<const ui::MenuEntry>(kMenu416));
  for (std::span<const ui::MenuEntry> m : window_menus()) p.menus.push_back(m);
  p.toolbar = toolbar_of(resource);
  for (const HiddenAccelerator& a : kHiddenAccelerators) p.accelerators.push_back(a.id);
  // The unit menu of the status pane and the rulers, filled while it opens.
  for (std::uint32_t id = cmd::kFirstLengthUnit; id <= cmd::kLastLengthUnit; ++id) p.filled.push_back(id);
  p.filled.push_back(cmd::kUnitCustomize);
  p.filled.push_back(cmd::kAngleUnitMenu);
  // The toolbar's own menus: its reset item and the "Add or Remove Buttons" reset.
  p.accelerators.push_back(cmd::kToolbarReset);
  p.accelerators.push_back(cmd::kAddRemoveReset);
  return p;
}

std::span<const ui::ToolbarEntry> CMainFrame::builtin_toolbar() const { return toolbar_of(resource_); }
std::span<const ui::MenuEntry> CMainFrame::menu_table() const { return menu_of(resource_); }
QString CMainFrame::command_text(std::uint32_t id) const {
  if (auto it = actions_.find(id); it != actions_.end()) return it->second->text();
  return ui::menu_text(menu_of(resource_), id);
}

std::vector<UnitText> CMainFrame::used_units() const {
  std::vector<UnitText> v = units.used_units ? units.used_units() : std::vector<UnitText>{};
  if (v.empty()) v.push_back({tavrin_string(u"ids_pixel"), tavrin_string(u"ids_pixel")});
  if (v.size() > 24) v.resize(24);
  return v;
}

int CMainFrame::MeasureUnitComboWidth() const {
  const QFontMetrics fm(font());
  const int arrow = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
  const std::vector<UnitText> v = used_units();
  // Measured bracketed even where the list shows the name alone.
  int text = 0;
  for (std::size_t i = 1; i < v.size(); ++i)
    text = std::max(text, fm.horizontalAdvance(u(v[i].name + u" (" + v[i].abbreviation + u")")));
  int width = ui::scale96(90, this);
  if (v.size() > 1) width = std::max(width, text + ui::scale96(12, this) + arrow);
  // The style's own frame and arrow button may take more than that: the longest name stays whole.
  QStyleOptionComboBox o;
  o.initFrom(this);
  const int fitted = style()->sizeFromContents(QStyle::CT_ComboBox, &o, QSize(text, fm.height()), this).width();
  return std::max(width, fitted);
}

void CMainFrame::FillUnitCombo() {
  QComboBox* c = toolbar_combo(kUnitCombo);
  if (!c) return;
  const std::vector<UnitText> v = used_units();
  c->clear();
  c->addItem(u(v[0].name));
  for (std::size_t i = 1; i < v.size(); ++i)
    c->addItem(v[i].name == v[i].abbreviation ? u(v[i].name) : u(v[i].name + u" (" + v[i].abbreviation + u")"));
  SelectCurrentUnit();
}

void CMainFrame::SelectCurrentUnit() {
  QComboBox* c = toolbar_combo(kUnitCombo);
  if (!c) return;
  const int current = units.current_length_unit ? units.current_length_unit() : 0;
  c->setCurrentIndex(current >= 0 && current < c->count() ? current : -1);
  c->update();
}

// The unit menu's length units: unit (id - first) of the defined units becomes the current one.
void CMainFrame::OnLengthUnitCommand(std::uint32_t id) {
  const int unit = static_cast<int>(id - cmd::kFirstLengthUnit);
  const int current = units.current_length_unit ? units.current_length_unit() : 0;
  if (unit == current || unit >= static_cast<int>(used_units().size()) || !units.set_length_unit) return;
  units.set_length_unit(unit);
  SelectCurrentUnit();
}

void CMainFrame::OnUpdateLengthUnitCommand(ui::CommandState& s) {
  const int unit = static_cast<int>(s.id - cmd::kFirstLengthUnit);
  s.Enable(unit < static_cast<int>(used_units().size()));
  s.SetCheck(units.current_length_unit && units.current_length_unit() == unit);
}

void CMainFrame::OnUnitSelected() {
  QComboBox* c = toolbar_combo(kUnitCombo);
  if (c && c->currentIndex() >= 0 && units.set_length_unit) units.set_length_unit(c->currentIndex());
  focus_active_child();
}

int CMainFrame::MeasureMagnificationComboWidth() const {
  const QFontMetrics fm(font());
  const int arrow = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
  const int pad = ui::scale96(12, this);
  int width = std::max(ui::scale96(80, this), fm.horizontalAdvance(tr_key(u"ids_na")) + pad + 2 * arrow);
  if (magnification)
    for (int i = 0; i < magnification->named_count(); ++i)
      width = std::max(width, fm.horizontalAdvance(QString::fromUtf16(magnification->entries[i].name)) + pad + arrow);
  return width;
}

void CMainFrame::FillMagnificationCombo(bool rebuild) {
  QComboBox* c = toolbar_combo(kMagnificationCombo);
  if (!c) return;
  const int n = magnification ? magnification->named_count() : 0;
  if (rebuild) {
    c->clear();
    for (int i = 0; i < n; ++i) c->addItem(QString::fromUtf16(magnification->entries[i].name));
    c->addItem(tr_key(u"ids_na"));
  }
  const int sel = magnification ? magnification->selected : -1;
  const bool named = sel >= 0 && sel < kMagnificationEntries && magnification->entries[sel].name[0] != 0;
  c->setCurrentIndex(named && sel < c->count() ? sel : c->count() - 1);
  c->update();
}

void CMainFrame::ApplyMagnificationUnit() {
  if (!magnification) return;
  const int sel = magnification->selected;
  if (sel < 0 || sel >= kMagnificationEntries) return;
  const MagnificationEntry& e = magnification->entries[sel];
  if (!e.name[0] || !e.unit[0]) return;
  const std::u16string abbreviation(e.unit);
  const std::vector<UnitText> v = used_units();
  QComboBox* c = toolbar_combo(kUnitCombo);
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i].abbreviation != abbreviation) continue;
    if (c) c->setCurrentIndex(static_cast<int>(i));
    if (units.set_length_unit) units.set_length_unit(static_cast<int>(i));
  }
}

void CMainFrame::OnMagnificationSelected() {
  QComboBox* c = toolbar_combo(kMagnificationCombo);
  if (c && c->currentIndex() >= 0 && magnification) {
    const int i = c->currentIndex();
    magnification->selected = (i > kMagnificationEntries - 1 || !magnification->entries[i].name[0]) ? -1 : i;
    ApplyMagnificationUnit();
    if (current_video_frame != ui::Hwnd::null) ui::PostMessage(current_video_frame, msg::kUnitsChanged, 0, 1);
  }
  focus_active_child();
}

ui::LRESULT CMainFrame::OnUnitsChanged(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  FillMagnificationCombo(m.wParam == 1);
  ApplyMagnificationUnit();
  if (current_video_frame != ui::Hwnd::null)
    ui::PostMessage(current_video_frame, msg::kUnitsChanged, m.wParam, m.lParam);
  return 0;
}

ui::LRESULT CMainFrame::OnUnitEvent(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  if (m.wParam == 17) FillUnitCombo();
  else SelectCurrentUnit();
  return 0;
}

ui::LRESULT CMainFrame::OnRefreshCommandState(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  run_idle_pass();
  return 0;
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

void CMainFrame::CancelModes() { ui::SendMessageToDescendants(hwnd(), msg::kCancelMode, 0, 0); }

void CMainFrame::changeEvent(QEvent* e) {
  ui::FrameWindow::changeEvent(e);
  // The mouse goes to a modal dialog: edits and drags in progress are abandoned. Another
  // application taking over is seen through the application's state.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow() && QApplication::activeModalWidget()) CancelModes();
}

void CMainFrame::OnImageTypeSelected() {
  QComboBox* c = toolbar_combo(kImageTypeCombo);
  const QString text = c && c->currentIndex() >= 0 && !c->currentText().isEmpty() ? c->currentText()
                                                                                  : QStringLiteral("NA");
  kbase::SettingsStore::instance().WriteProfileString(u"Settings", u"ImageType", text.toStdU16String());
}

void CMainFrame::OnTargetSelected() {
  QComboBox* c = toolbar_combo(kTargetCombo);
  const int i = c ? c->currentIndex() : -1;
  const int names = targets ? static_cast<int>(targets->size()) : 0;
  const std::u16string target = (i < 0 || i >= names) ? std::u16string(u"NA") : (*targets)[static_cast<std::size_t>(i)];
  if (current_target) *current_target = target;
  kbase::SettingsStore::instance().WriteProfileString(u"Settings", u"Target", target);
}

void CMainFrame::OnTogglePane(std::uint32_t command) {
  QDockWidget* d = pane(toggled_pane(command));
  if (!d) return;
  // A pane behind another tab is not hidden: only a closed pane counts as hidden.
  d->setVisible(d->isHidden());
}

void CMainFrame::OnUpdateTogglePane(ui::CommandState& s) {
  QDockWidget* d = pane(toggled_pane(s.id));
  s.SetCheck(d && !d->isHidden());
}

void CMainFrame::OnUpdateDisable(ui::CommandState& s) { s.Enable(false); }

QMenu* CMainFrame::ToolbarContextMenu(QWidget* clicked) {
  QMenu* m = ui::build_popup(
      resource_ == 129 ? std::span<const ui::MenuEntry>(kMenu370) : std::span<const ui::MenuEntry>(kMenu416), 0, this);
  if (!m) return nullptr;
  const bool on_toolbar = clicked && toolbar_ && (clicked == toolbar_ || toolbar_->isAncestorOf(clicked));
  const bool on_bar_area = clicked && (clicked == this || clicked == menuBar() || menuBar()->isAncestorOf(clicked));
  if (on_toolbar) {
    m->addSeparator();
    m->addAction(ui::make_command_action(30203, tr_key(u"ids_toolbarreset"), m));
  } else if (!on_bar_area && m->actions().size() > 2) {
    const auto acts = m->actions();
    m->removeAction(acts[acts.size() - 1]);
    m->removeAction(acts[acts.size() - 2]);
  }
  ui::translate_menu(m);
  ui::update_menu(m);
  return m;
}

QMenu* CMainFrame::createPopupMenu() { return ToolbarContextMenu(QApplication::widgetAt(QCursor::pos())); }

void CMainFrame::focus_active_child() {
  if (ui::ChildFrame* c = active_child()) c->setFocus();
}

QString CMainFrame::ToolbarButtonToolTip(std::uint32_t cid, const QString& button_text) const {
  if (auto it = tooltip_keys.find(cid); it != tooltip_keys.end()) {
    const QString t = QString::fromUtf16(tavrin_string(it->second.toStdU16String()));
    if (!t.isEmpty()) return t;
  }
  return ui::tooltip_from_button_text(button_text);
}

void CMainFrame::set_zoom_combo_text(unsigned numerator, unsigned denominator) {
  if (denominator == 0) return;
  const QString t = QStringLiteral("%1%").arg(MulDiv(static_cast<int>(numerator), 100, static_cast<int>(denominator)));
  if (t == zoom_text) return;
  zoom_text = t;
  if (zoom_combo_) zoom_combo_->setEditText(t);
}

void CMainFrame::ApplyZoomComboText(bool from_edit) {
  if (!zoom_combo_) return;
  const QString text = (from_edit || zoom_combo_->currentIndex() < 0)
                           ? zoom_combo_->currentText()
                           : zoom_combo_->itemText(zoom_combo_->currentIndex());
  zoom_text = text;
  const std::optional<int> z = parse_zoom_text(text);
  if (!z || !active_child()) return;
  if (zoom_sink) zoom_sink(*z);
}

void CMainFrame::OnZoomCommand() { ApplyZoomComboText(true); }

void CMainFrame::OnZoomSelected() {
  ApplyZoomComboText(false);
  focus_active_child();
}

void CMainFrame::BuildStatusLayout(int kind) {
  const bool astro = IsAstronomyEdition;
  const QFontMetrics fm(statusBar()->font());
  auto dpi = [this](int v) { return ui::scale96(v, this); };
  auto w = [&](const QString& s) { return fm.horizontalAdvance(s); };
  const QString mul = tr_key(u"ids_mul");
  const int sw = screen_width();
  const int unit_width = MeasureUnitLabelWidth();
  std::vector<ui::StatusPaneSpec> panes;
  auto by_weight = [&](const std::vector<std::uint32_t>& ids, const std::vector<int>& weights,
                       const std::function<int(std::uint32_t)>& fixed) {
    int sum = 0;
    for (int x : weights) sum += x;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      int width = fixed(ids[i]);
      if (width < 0) width = MulDiv(weights[i], sw, sum);
      panes.push_back({ids[i], width, i == 0, {}});
    }
  };
  switch (kind) {
    case kLayoutIdle: panes.push_back({122, 200, true, {}}); break;
    case kLayoutImage: {
      std::vector<std::uint32_t> ids = {149, 154, 152, 156, 179, astro ? kPaneSerFrame : 31259u, 158};
      std::vector<int> weights = astro ? std::vector<int>{200, 120, 120, 120, 120, 120, 120}
                                       : std::vector<int>{200, 120, 120, 180, 140, 120, 240};
      by_weight(ids, weights, [&](std::uint32_t pid) -> int {
        switch (pid) {
          case 154: return w(QStringLiteral("99999 %1 99999").arg(mul)) + dpi(24);
          case 152: return w(QStringLiteral("%1: 9999.9%").arg(tr_key(u"ids_zoom"))) + dpi(24);
          case 156: return w(QStringLiteral("%1: 99999 %2 99999").arg(tr_key(u"ids_selection"), mul)) + dpi(24);
          case kPaneSerFrame: return w(QStringLiteral("99999/99999")) + dpi(24);
          case 179: return w(QStringLiteral("65535, 65535, 65535")) + dpi(24);
          case 31259: return dpi(24) + unit_width;
          default: return -1;
        }
      });
      break;
    }
    case kLayoutVideo: {
      // 31261 (a file's position, or the marker and watermark of a camera) after the frame rate.
      std::vector<std::uint32_t> ids =
          astro ? std::vector<std::uint32_t>{140, 31263, 173, 31261, 147, 31260}
                : std::vector<std::uint32_t>{140, 31263, 173, 31261, 147, 31262, 31260, 31259};
      std::vector<int> weights = astro ? std::vector<int>{300, 200, 260, 0, 100, 100}
                                       : std::vector<int>{200, 180, 200, 0, 80, 150, 70, 170};
      by_weight(ids, weights, [&](std::uint32_t pid) -> int {
        switch (pid) {
          case 147: return w(QStringLiteral("9999 %1 9999").arg(mul)) + dpi(24);
          case 173:
            return w(QStringLiteral("%1: 999.9; %2: 99999999").arg(tr_key(u"ids_framerate"), tr_key(u"ids_frame"))) +
                   dpi(24);
          case 31259: return dpi(24) + unit_width;
          case 31261:
            return std::max(w(u(kbase::format(tavrin_string(u"ids_videomarker"), -9999, -9999, -9999, -9999, -359.9))),
                            w(QStringLiteral("99:59:59/99:59:59"))) +
                   dpi(24);
          // No camera reports a temperature until live video exists: the narrow pane.
          case 31260: return dpi(16) + 8;
          case 31262: {
            int widest = w(QStringLiteral("%1: 0").arg(tr_key(u"ids_pixel")));
            if (magnification)
              for (int i = 0; i < magnification->named_count(); ++i) {
                const MagnificationEntry& e = magnification->entries[i];
                widest = std::max(widest, w(u(kbase::format(u"%s: %.2f", std::u16string_view(e.name), e.resolution))));
              }
            return widest + dpi(16) + dpi(24);
          }
          default: return -1;
        }
      });
      break;
    }
    case kLayoutBrowser:
      panes = {{141, MulDiv(sw, 120, 1024), true, {}},
               {144, MulDiv(sw, 200, 1024), false, {}},
               {142, MulDiv(sw, 180, 1024), false, {}}};
      break;
    case kLayoutThumbnails: panes = {{169, 256, false, {}}}; break;
    case kLayoutLiveStitch:
      panes = {{154, MulDiv(sw, 240, 1024), true, {}},
               {151, MulDiv(sw, 40, 1024), false, {}},
               {152, MulDiv(sw, 120, 1024), false, {}}};
      break;
    case kLayoutLiveEdf:
      panes = {{154, MulDiv(sw, 240, 1024), true, {}}, {152, MulDiv(sw, 120, 1024), false, {}}};
      break;
    case kLayoutCompare: panes = {{152, 256, false, {}}}; break;
    case kLayoutDatabase:
      panes = {{566, MulDiv(sw, 200, 1024), true, {}}, {563, MulDiv(sw, 200, 1024), false, {}}};
      break;
    default: return;
  }
  layout_kind_ = kind;
  if (kind == kLayoutLiveStitch) stitch_icon_ = 0;
  AssignStatusPaneIcons(kind, panes);
  set_status_panes(panes);
  if (kind == kLayoutLiveStitch) set_status_pane_text(151, tr_key(u"ids_quality"));
  if (kind == kLayoutIdle) set_status_pane_text(122, windowTitle());
}

void CMainFrame::set_status_pane_text(const QString& text, int total, int position) {
  if (layout_kind_ != kLayoutVideo) return;
  QLabel* pane = status_pane(31263);
  if (!pane) return;
  auto* bar = pane->findChild<QProgressBar*>();
  if (total > 0) {
    if (!bar) {
      bar = new QProgressBar(pane);
      bar->setRange(0, 100);
      bar->setAlignment(Qt::AlignCenter);  // the pane's text, centred over the bar
      auto* layout = new QHBoxLayout(pane);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(bar);
      bar->show();
    }
    bar->setValue(std::clamp(position, 0, 100));
    bar->setFormat(text);
    bar->setTextVisible(!text.isEmpty());
  } else if (bar) {
    delete pane->layout();
    delete bar;
  }
  set_pane_label_text(pane, text);
}

void CMainFrame::set_stitch_status_icon(int state) {
  if (layout_kind_ != kLayoutLiveStitch) return;
  static constexpr int kIcons[] = {0, 176, 178, 177, 178};
  const int icon = state >= 1 && state <= 4 ? kIcons[state] : 0;
  if (icon == stitch_icon_) return;
  stitch_icon_ = icon;
  QLabel* pane = status_pane(151);
  if (!pane) return;
  if (!icon) {
    pane->clear();
    return;
  }
  // The state icons are resources of the program; one that is missing leaves the pane plain.
  const QPixmap pm = resource_icon(icon).pixmap(style()->pixelMetric(QStyle::PM_SmallIconSize));
  if (!pm.isNull()) pane->setPixmap(pm);
}

int CMainFrame::MeasureUnitLabelWidth() const {
  const QFontMetrics fm(statusBar()->font());
  int widest = fm.horizontalAdvance(QStringLiteral("%1 1/1000000000").arg(tr_key(u"ids_pixel")));
  const std::vector<UnitText> v = used_units();
  for (std::size_t i = 1; i < v.size(); ++i)
    widest = std::max(widest, fm.horizontalAdvance(QStringLiteral("%1 1/1000000000").arg(u(v[i].name))));
  return widest;
}

ui::LRESULT CMainFrame::OnLayoutMessage(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  if (status_layout_frozen) return 0;
  int kind = 0;
  switch (m.id) {
    case msg::kVideoStatusLayout: kind = kLayoutVideo; break;
    case msg::kBrowserStatusLayout: kind = kLayoutBrowser; break;
    case msg::kImageStatusLayout: kind = kLayoutImage; break;
    case msg::kThumbnailStatusLayout: kind = kLayoutThumbnails; break;
    case msg::kLiveStitchStatusLayout: kind = kLayoutLiveStitch; break;
    case msg::kLiveEdfStatusLayout: kind = kLayoutLiveEdf; break;
    case msg::kCompareStatusLayout: kind = kLayoutCompare; break;
    case msg::kDatabaseStatusLayout: kind = kLayoutDatabase; break;
  }
  bool build;
  if (kind == layout_kind_) build = m.id == msg::kVideoStatusLayout && m.wParam == 2;
  else build = m.wParam != 0;
  if (build) BuildStatusLayout(kind);
  statusBar()->update();
  return 0;
}

ui::LRESULT CMainFrame::OnChildClosed(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  // With a child still active its own activation sends its layout; the image views' histogram
  // refresh comes with them.
  if (!active_child()) {
    BuildStatusLayout(kLayoutIdle);
    statusBar()->update();
  }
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

ui::LRESULT CMainFrame::OnShowPane(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  const auto which = static_cast<std::intptr_t>(m.wParam);
  if (which == -1) {  // menu bar, toolbar and side panes
    menuBar()->show();
    for (QToolBar* t : findChildren<QToolBar*>()) t->show();
    return 0;
  }
  std::uint32_t pid = static_cast<std::uint32_t>(which);
  if (which == 2) pid = kFoldersPaneId;
  if (which == 3) pid = kUndoPaneId;
  if (QDockWidget* d = pane(pid)) {
    d->show();
    d->raise();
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

ui::LRESULT CMainFrame::OnSerFrameShown(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  set_status_pane_text(kPaneSerFrame, QStringLiteral("%1/%2").arg(m.wParam + 1).arg(m.lParam));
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

ui::LRESULT CMainFrame::OnDatabaseAutoConnect(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  if (database_auto_connect) database_auto_connect();
  return 0;
}

ui::LRESULT CMainFrame::OnOpenPath(ui::Message& m) {
  // The heap path is the receiver's: it goes with the message whatever happens to the open.
  handled.emplace_back(m.id, 0);
  std::unique_ptr<std::u16string> path = m.payload.take_as<std::u16string>();
  if (path && !path->empty() && image_window_hooks().open_path) image_window_hooks().open_path(*path);
  return 0;
}

ui::LRESULT CMainFrame::OnEdfResult(ui::Message& m) {
  handled.emplace_back(m.id, 0);
  // A fused image becomes a new numbered image window; without one it is freed with the message.
  std::unique_ptr<kimage::Dib> dib = m.payload.take_as<kimage::Dib>();
  if (!dib || dib->empty()) return 0;
  if (open_dib_as_new_image) open_dib_as_new_image(std::move(*dib));
  else if (image_window_hooks().open_dib) image_window_hooks().open_dib(std::move(*dib));
  return 0;
}

namespace {
// The job error codes and what they show: key, icon, whether the key is a format (with the file
// name, or with the EDF image limit) and whether the file name follows "ids_erropenfile".
struct JobErrorText {
  int code;
  const char16_t* key;
  std::uint32_t icon;
  enum Form { plain, with_name_after, format_name, format_limit } form;
};
constexpr int kMaxEdfImages = 512;
// A text used as a format with one value: its first "%s" or "%d" takes it.
QString format_key_text(QString text, const QString& value) {
  for (const char* spec : {"%s", "%d"})
    if (const int at = static_cast<int>(text.indexOf(QLatin1String(spec))); at >= 0) return text.replace(at, 2, value);
  return text + QLatin1Char(' ') + value;
}
constexpr JobErrorText kJobErrors[] = {
    {-3, u"ids_memory", ui::MB_ICONWARNING, JobErrorText::plain},
    {-4, u"ids_actioncanceld", ui::MB_ICONWARNING, JobErrorText::plain},
    {-8, u"ids_erropenfile", ui::MB_ICONINFORMATION, JobErrorText::with_name_after},
    {-9, u"ids_imagesizenotsame", 0, JobErrorText::format_name},
    {-10, u"ids_watermarkdlg24bit", ui::MB_ICONINFORMATION, JobErrorText::plain},
    {-11, u"ids_maxedf", 0, JobErrorText::format_limit},
};
}  // namespace

ui::LRESULT CMainFrame::OnEdfJobError(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  std::unique_ptr<std::u16string> name = m.payload.take_as<std::u16string>();
  // Toolbar and menu states catch up with the job at once.
  run_idle_pass();
  const int code = static_cast<int>(static_cast<std::intptr_t>(m.wParam));
  if (code >= 0) return 0;
  const QString file = name ? QString::fromStdU16String(*name) : QString();
  JobErrorText t{code, u"ids_errgeneric", ui::MB_ICONWARNING, JobErrorText::plain};
  for (const JobErrorText& e : kJobErrors)
    if (e.code == code) t = e;
  QString text = tr_key(t.key);
  switch (t.form) {
    case JobErrorText::plain: break;
    case JobErrorText::with_name_after: text = QStringLiteral("%1: %2").arg(text, file); break;
    case JobErrorText::format_name: text = format_key_text(text, file); break;
    case JobErrorText::format_limit: text = format_key_text(text, QString::number(kMaxEdfImages)); break;
  }
  ui::MessageBox(text, ui::MB_OK | t.icon, this);
  return 0;
}

void CMainFrame::OnExit() { close(); }

void CMainFrame::OnCloseAll() { PromptSaveAll(nullptr); }

void CMainFrame::OnFileOpen() {
  if (image_window_hooks().file_open) image_window_hooks().file_open();
}

void CMainFrame::OnOpenUrl() {
  if (image_window_hooks().open_url) image_window_hooks().open_url();
}

void CMainFrame::OnPasteAsNewFile() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (!data || !data->hasFormat(kimage::clipboard_format_mime(kimage::CF_DIB))) return;
  // The clipboard's bitmap is checked and normalised (bottom-up, 24 bits for 32-bit and bit-field
  // pictures) like a dropped one; one that fails is dropped.
  kimage::Dib dib = kimage::dib_from_mime_data(data);
  if (dib.empty()) return;
  if (open_dib_as_new_image) open_dib_as_new_image(std::move(dib));
  else if (image_window_hooks().open_dib) image_window_hooks().open_dib(std::move(dib));
}

void CMainFrame::OnUpdatePasteAsNewFile(ui::CommandState& s) {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  s.Enable(data && data->hasFormat(kimage::clipboard_format_mime(kimage::CF_DIB)) &&
           (open_dib_as_new_image || image_window_hooks().open_dib));
}

void CMainFrame::OnRecentFile(std::uint32_t id) {
  const auto& list = recent_files().entries();
  const std::size_t i = id - kRecentFileFirstCommand;
  if (i >= list.size()) return;
  const std::u16string path = list[i];
  if (image_window_hooks().open_path) image_window_hooks().open_path(path);
}

void CMainFrame::OnUpdateRecentFile(ui::CommandState& s) { s.Enable(!recent_files().entries().empty()); }

void CMainFrame::OnUpdateFileOpen(ui::CommandState& s) { s.Enable(static_cast<bool>(image_window_hooks().file_open)); }

void CMainFrame::OnUpdateTitlePane(ui::CommandState& s) { s.SetText(windowTitle()); }
void CMainFrame::OnUpdateKeepEnabled(ui::CommandState&) {}

namespace {
SaveableView* view_of(ui::Hwnd h) {
  auto* c = dynamic_cast<ui::ChildFrame*>(ui::from_handle(h));
  return c ? dynamic_cast<SaveableView*>(c->active_view()) : nullptr;
}
bool needs_saving(ui::Hwnd h) {
  SaveableView* v = view_of(h);
  return v && NeedsSaving(*v, IsAstronomyEdition);
}
// Closed children linger until deleted: a hidden one counts as gone.
bool still_open(ui::Hwnd h) {
  ui::Window* w = ui::from_handle(h);
  return w && !w->widget()->isHidden();
}
void close_open(const std::vector<ui::Hwnd>& list) {
  for (ui::Hwnd h : list)
    if (still_open(h)) ui::SendMessage(h, ui::WM_CLOSE);
}
}  // namespace

int CMainFrame::PromptSaveAll(ui::ChildFrame* keep) {
  int& answer = shell_state().prompt_answer;
  int final_answer = 0;
  const ui::Hwnd keep_h = keep ? keep->hwnd() : ui::Hwnd::null;
  std::set<ui::Hwnd> answered;  // asked once in this call: a window that refused is not asked again
  for (;;) {
    std::vector<ui::Hwnd> listed;
    for (ui::ChildFrame* c : children_in_order())
      if (c->hwnd() != keep_h && !answered.count(c->hwnd())) listed.push_back(c->hwnd());
    if (listed.empty()) break;
    std::vector<ui::Hwnd> modified;
    for (ui::Hwnd h : listed) {
      if (needs_saving(h)) modified.push_back(h);
      else ui::SendMessage(h, ui::WM_CLOSE);
    }
    if (modified.size() < 2) {
      answer = 0;
      close_open(listed);  // a single modified view asks by itself
      break;
    }
    answer = 0;
    CPromptSaveDlg dlg(this);
    if (dlg.DoModal() != static_cast<int>(ui::IDOK) || answer == 0) answer = 3;  // closed without a button
    if (answer == 1 || answer == 2) {
      answered.insert(modified.front());
      ui::SendMessage(modified.front(), ui::WM_CLOSE);
      answer = 0;
      continue;
    }
    final_answer = answer;
    if (answer == 4 || answer == 5) {
      close_open(listed);
    } else if (answer == 6) {
      std::vector<SaveableView*> views;
      for (ui::Hwnd h : modified)
        if (SaveableView* v = view_of(h)) views.push_back(v);
      const bool saved = batch_save_views && batch_save_views(views);
      for (ui::Hwnd h : listed)
        if (still_open(h) && (saved || !needs_saving(h))) ui::SendMessage(h, ui::WM_CLOSE);
    }
    break;
  }
  answer = 0;
  return final_answer;
}

bool CMainFrame::OnClose() {
  shell_state().prompt_answer = 0;
  // A download under way is answered in its own dialog before anything is asked or closed.
  if (const auto& confirm = shell_hooks().confirm_pending_downloads; confirm && !confirm()) return false;
  const int answer = PromptSaveAll(nullptr);
  // A view the user kept unsaved keeps the program open.
  for (ui::ChildFrame* c : children_in_order())
    if (needs_saving(c->hwnd())) return false;
  // The application's own pass over its views, as the frame's base close runs it. Yes to All and
  // No to All stay in force for it: a view just closed and not yet gone is not asked again.
  if (answer == 4 || answer == 5) shell_state().prompt_answer = answer;
  const bool go_on = !save_all_modified || save_all_modified();
  shell_state().prompt_answer = 0;
  return go_on;
}

void CMainFrame::OnStatusPaneDoubleClick(std::uint32_t id) {
  static const std::map<std::uint32_t, std::vector<std::uint32_t>> kRelay = {
      {149, {31190}}, {152, {30780}},   {154, {30903}},          {158, {30866}},
      {173, {31055}}, {31259, {31175}}, {31261, {31050, 31052}}, {31262, {30881}}};
  if (auto it = kRelay.find(id); it != kRelay.end())
    for (std::uint32_t cmd : it->second) ui::PostMessage(hwnd(), ui::WM_COMMAND, cmd, 0);
}

void CMainFrame::OnStatusPaneRightClick(std::uint32_t id, QPoint p) {
  ui::PostMessage(hwnd(), msg::kStatusPaneContextMenu, id,
                  static_cast<ui::LPARAM>((p.x() & 0xFFFF) | ((p.y() & 0xFFFF) << 16)));
}

}  // namespace kapp

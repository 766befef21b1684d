/*
 * Builds the application's main window and ties window messages, menu commands and the capture
 * engine to it. Two static tables map message numbers and command ids to methods; commands put
 * forward by other subsystems are merged in when commands() is asked. LoadFrame stores the
 * resource number and runs OnCreate, which makes menu, status bar, toolbar, panes and drop targets
 * before it starts the engine, the hot keys and the device monitor. Subsystems reach the frame
 * through the Services object, bound in the constructor and unbound in the destructor, while
 * g_main_frame serves callbacks that carry no context.
 */
#include "app/shell/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDockWidget>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>

#include "app/shell/device_monitor.h"
#include "app/shell/drop_target.h"
#include "app/shell/main_frame_internal.h"
#include "app/shell/vantor_app.h"
#include "kit/engineering_dialogs.h"
#include "kit/frame_commands.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "kit/recent_files.h"
#include "kit/shell_state.h"
#include "kit/startup_settings.h"
#include "kit/themed_controls.h"
#include "measure/export/export_ids.h"
#include "measure/export/report_templates.h"
#include "outside/corvane/corvane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/base/wintypes.h"
#include "platform/ui/hot_key.h"
#include "platform/ui/resource.h"

namespace kapp {

using namespace main_frame_parts;

namespace main_frame_parts {
QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
QString u(const std::u16string& s) { return QString::fromStdU16String(s); }
}  // namespace main_frame_parts

namespace {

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

// Pane toggles: command and pane.
const std::pair<std::uint32_t, std::uint32_t> kPaneToggles[] = {
    {30235, kCameraPaneId},    {30987, kFoldersPaneId},     {30988, kUndoPaneId},  {31451, kHistogramPaneId},
    {31453, kHistogramPaneId}, {30860, kMeasurementPaneId}, {30859, kLayerPaneId}, {30989, kPropertyPaneId},
};
// Two commands, 31451 and 31453, lead to the histogram pane. A command that is not in the table
// gives 0, and the callers test the pane they look up with it for null.
std::uint32_t toggled_pane(std::uint32_t command) {
  for (const auto& [c, p] : kPaneToggles)
    if (c == command) return p;
  return 0;
}

// The number is handed out at run time. This line must stay above kMessages, which copies the
// value: objects of one source file are initialised from top to bottom, so a later place would put
// a zero in the table.
const std::uint32_t kToolbarResetMessage = ui::RegisterWindowMessage(u"TOOLBAR_RESETTOOLBAR");

}  // namespace

CMainFrame* g_main_frame = nullptr;

namespace {
// The capture engine's trigger callback: the current video window decides what to keep.
void OnEngineTriggerFrame() {
  // The hook is looked up at each call, so the engine can be started before a video window has
  // installed it. Until then a trigger does nothing.
  if (image_window_hooks().trigger_frame) image_window_hooks().trigger_frame();
}
}  // namespace
bool HelpDocumentPresent = false;

// Several ids may lead to one handler, as the eight status layouts do to OnLayoutMessage. The
// message carries its own id, so a shared handler can tell them apart.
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

// Each combo box is entered twice, as a plain command and as a CBN_SELENDOK notice. Zoom and
// target use a different method for each, the other three the same one for both. The pane toggles
// listed here must also stand in kPaneToggles; an id entered only here would find no pane and do
// nothing.
const ui::CommandTable CMainFrame::kCommands(
    &CMainFrame::kWindowCommands,
    {
        ui::on_command(57665, &CMainFrame::OnExit),
        ui::on_command(30208, &CMainFrame::OnCloseAll),
        // Their commands join this table at start-up; the rules are the application's.
        ui::on_update(cmd::kStitch, &CMainFrame::OnUpdateComposition),
        ui::on_update(cmd::kHdr, &CMainFrame::OnUpdateComposition),
        ui::on_update(cmd::kEdf, &CMainFrame::OnUpdateComposition),
        ui::on_update(cmd::kMosaic, &CMainFrame::OnUpdateComposition),
        ui::on_command(kFileOpenCommand, &CMainFrame::OnFileOpen),
        ui::on_update(kFileOpenCommand, &CMainFrame::OnUpdateFileOpen),
        ui::on_command(kOpenUrlCommand, &CMainFrame::OnOpenUrl),
        ui::on_command(kOpenVideoCommand, &CMainFrame::OnOpenVideo),
        ui::on_update(kOpenVideoCommand, &CMainFrame::OnUpdateOpenVideo),
        ui::on_command(kOpenBroadcastCommand, &CMainFrame::OnOpenBroadcast),
        ui::on_update(kOpenBroadcastCommand, &CMainFrame::OnUpdateOpenVideo),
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
        ui::on_command(kTargetCombo, &CMainFrame::OnTargetMenu),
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
// Made at the first call and kept until the program ends, so commands once added stay. One
// extension serves the whole program, not one frame.
ui::CommandTableExtension& added_commands() {
  static ui::CommandTableExtension table(&CMainFrame::kCommands);
  return table;
}
}  // namespace

// Waiting commands are merged at the moment of the lookup, so a subsystem that registers after the
// frame was made is still found. The method can be const because the table it extends is no member
// of the frame.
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
  // Null while there is no application object, as with the two feeders below, so the caller must
  // test the result.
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
  // False also when no save function is installed, so false alone does not mean that a save
  // failed; can_batch_save tells the two apart.
  bool batch_save(const std::vector<SaveableView*>& views) override {
    return f_.batch_save_views && f_.batch_save_views(views);
  }
  // Full screen hides the frame as a whole, and leaving it shows the frame again. The static flag
  // changes before the panes are switched, so code run from there already sees the new state.
  void set_full_screen(bool on) override {
    CMainFrame::full_screen = on;
    f_.toggle_full_screen_panes();
    if (on) f_.hide();
    else f_.show();
  }
  // The bare pointer joins every command route built from now on, so the target must live as long
  // as commands are routed.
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
  // From here on subsystems can reach the frame, although its menu, toolbar and panes are made
  // only later, in OnCreate.
  bind_frame(services_.get());
  // The atoms serve as the ids of the global hot keys. They are made here, before OnCreate
  // registers the keys, and OnDestroy gives back both.
  capture_hot_key_atom = ui::GlobalAddAtom(kCaptureHotKeyName);
  video_hot_key_atom = ui::GlobalAddAtom(kVideoHotKeyName);
  for (const auto& [id, key] : kTooltipKeys) tooltip_keys.emplace(id, QString::fromUtf16(key));  // first wins
  register_command_icon(kOpenVideoCommand, "video");
  register_command_icon(kOpenBroadcastCommand, "broadcast");
  // With false the call only looks for the document. The answer must be known before OnCreate,
  // which takes the help entry out of the menu when there is none.
  HelpDocumentPresent = OpenHelpDocument(false);
  // The route is built anew at each request: the frame's own targets first, then the added ones in
  // the order in which they came. The lambda holds this, which is why the destructor has to clear
  // the provider.
  ui::CommandRouter::instance().set_route_provider([this] {
    std::vector<ui::CommandTarget*> route = command_route();
    route.insert(route.end(), extra_command_targets.begin(), extra_command_targets.end());
    return route;
  });
  // Covers the case where another application takes over; changeEvent covers a modal dialog of
  // this one. With this as the context object, the connection ends with the frame.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) CancelModes(msg::kCancelModeDeactivated);
  });
}

// For a program at /opt/app/bin/prog and the language "de" it tries /opt/app/help/de.pdf, then
// /opt/app/help/en.pdf. The result is empty when neither is a regular file.
std::optional<std::filesystem::path> help_document_path(const std::filesystem::path& program,
                                                        std::u16string_view language) {
  // The folder "help" beside the program's folder: the language's document, else the English one.
  const std::filesystem::path folder = program.parent_path();
  // The root directory is its own parent, and a bare relative folder such as "bin" has none. In
  // both cases there is no place beside the folder to look in.
  if (folder.empty() || !folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
  const std::filesystem::path help = folder.parent_path() / "help";
  // With an error code, a path that cannot be examined counts as no file instead of throwing.
  std::error_code ec;
  if (language != u"en") {
    const auto own = help / (kbase::u16_to_utf8(language) + ".pdf");
    if (std::filesystem::is_regular_file(own, ec)) return own;
  }
  const auto en = help / "en.pdf";
  if (std::filesystem::is_regular_file(en, ec)) return en;
  return std::nullopt;
}

// True means that a document exists, not that a viewer has opened it: the result of openUrl is not
// passed on.
bool CMainFrame::OpenHelpDocument(bool open) {
  const auto doc = help_document_path(kbase::exe_path(), tavrin_current()->name);
  if (!doc) return false;
  if (open) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(doc->string())));
  return true;
}

void CMainFrame::OnHelpContents() { OpenHelpDocument(true); }

// The hot keys are released first, while the frame still has its window handle. The route provider
// goes next because it points to this frame, and the services are unbound before the member that
// owns them is destroyed.
CMainFrame::~CMainFrame() {
  OnDestroy();
  ui::CommandRouter::instance().set_route_provider({});
  // Cleared only when it still names this frame, so a frame made later keeps its entry.
  if (g_main_frame == this) g_main_frame = nullptr;
  unbind_frame(services_.get());
}

// May run more than once: a released atom is set to 0 and skipped the next time. Each key is
// unregistered before its atom is deleted, since the atom is the key's id.
void CMainFrame::OnDestroy() {
  set_target_combo_refill({});
  for (std::uint16_t* atom : {&capture_hot_key_atom, &video_hot_key_atom}) {
    if (!*atom) continue;
    ui::UnregisterHotKey(hwnd(), *atom);
    ui::GlobalDeleteAtom(*atom);
    *atom = 0;
  }
}

// The number has to be stored before OnCreate, which picks the menu and toolbar by it; CreatePanes
// compares it with 129 to choose the panes.
bool CMainFrame::LoadFrame(int resource) {
  resource_ = resource;
  setObjectName(QStringLiteral("{514CAF40-BC61-4056-A7FD-D9B6252DC724}"));
  return OnCreate();
}

bool CMainFrame::OnCreate() {
  const AppIdentity& id = app_identity();
  // The menu bar from the frame's resource, translated.
  const std::span<const ui::MenuEntry> menu = menu_of(resource_);
  // The actions are kept by command id and handed to build_toolbar further down, so the menu has
  // to be built before the toolbar.
  actions_ = ui::build_menu_bar(menuBar(), menu);
  ui::translate_menu(menuBar());
  // The recent files fill their pop-up each time it opens.
  if (auto it = actions_.find(kRecentFileFirstCommand); it != actions_.end())
    if (auto* popup = qobject_cast<QMenu*>(it->second->parent()))
      connect(popup, &QMenu::aboutToShow, popup, [popup] { recent_files().UpdateMenu(popup); });
  // The report templates fill theirs likewise.
  if (auto it = actions_.find(kmeasure::kCmdReportFirst); it != actions_.end())
    if (auto* popup = qobject_cast<QMenu*>(it->second->parent()))
      connect(popup, &QMenu::aboutToShow, popup, [popup] {
        // Asked at each opening, so the templates follow the state of the report command at that
        // moment and not the one at start-up.
        kmeasure::BuildReportMenu(popup, ui::CommandRouter::instance().query(kmeasure::kCmdReportFirst).enabled);
      });
  // Without a help document the Help menu keeps only About.
  if (!HelpDocumentPresent)
    if (auto it = actions_.find(57667); it != actions_.end()) {
      // The action is also taken out of actions_, so the toolbar built below cannot pick up one
      // that is about to be deleted.
      it->second->deleteLater();
      actions_.erase(it);
    }
  attach_command_icons(menuBar());
  setWindowIcon(resource_icon(101));
  // Title: the display name, else the product, with the company when so branded.
  QString title = u(id.ProductName.empty() ? std::u16string(u"Kestrane") : id.ProductName);
  // A display name that is to be shown replaces the whole title. Otherwise product "View" and
  // company "Abc" give "Abc View" when the company flag is set. Without a product name the
  // built-in name stands alone, whatever the flag says.
  if (id.ShowDisplayNameOnMainWindow && !id.ProductDisplayName.empty()) title = u(id.ProductDisplayName);
  else if (!id.ProductName.empty() && id.ShowCompanyOnMainWindow && !id.CompanyWord.empty())
    title = u(id.CompanyWord) + QLatin1Char(' ') + title;
  setWindowTitle(title);

  // The status bar starts with the idle layout.
  BuildStatusLayout(kLayoutIdle);

  // The main toolbar, its special buttons made by the toolbar reset, docked at the top only.
  toolbar_ = addToolBar(tr_key(u"ids_toolbar"));
  // QMainWindow saves and restores toolbars by object name. With the resource number in the name,
  // the toolbars of different resources do not take each other's place.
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
    // Both targets get the frame's handle, so a drop on the status bar also posts its open
    // requests to the frame.
    auto t = std::make_unique<COleDropTargetEx>(hwnd());
    // The stored handle may belong to a window that has already closed, so a value other than null
    // is not enough and the window itself is checked too.
    t->video_window_open = [this] {
      return current_video_frame != ui::Hwnd::null && ui::is_window(current_video_frame);
    };
    t->current_video_frame = [this] { return current_video_frame; };
    t->image_library_knows = [](std::u16string_view ext) { return image_library_knows(ext); };
    // A function set on the frame goes before the hook of the image windows. With neither, the
    // answer is false and the bitmap is dropped.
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
    // The callback captures nothing, so that it converts to a plain function pointer; the frame is
    // therefore reached through g_main_frame. Both tests run at each call, as the engine may ask
    // for a wait before a dialog is installed.
    if (g_main_frame && g_main_frame->wait_dialog) g_main_frame->wait_dialog(ms);
  };
  // The engine receives message numbers and the handle to send them to; kRescanCameras, for one,
  // comes back through kMessages to OnRescanCameras. The texts go in as pointers into the identity
  // record, which outlives the call.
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
    // These wrappers turn the engine's integer flags into the types the dialog uses. They hold no
    // state, so each call asks or sets the engine directly.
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
  // There is no failing path. DeviceMonitor::Start may return null, and the frame still counts as
  // created, only without notice of devices that come and go.
  return true;
}

// Camera, folders and undo panes are made for every resource. Resource 129 adds the histogram, any
// other the measurement, layer and property panes. has_saved_layout must be settled before this
// runs, because it decides which panes start closed.
void CMainFrame::CreatePanes() {
  const bool astronomy = resource_ == 129;
  const int pane_width = ui::scale96(300, this);
  // Each pane's contents belong to its subsystem (camera panel, browser, undo history, histogram,
  // measurement panes); until those land a pane is an empty shell with its id, title and place.
  auto make_pane = [&](std::uint32_t pid, const char16_t* key, Qt::DockWidgetArea area, QWidget* content) {
    // Half of the starting width, which leaves the user room to make a docked pane narrower. The
    // content must not be null here.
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
  // The entry is named by its position among the top-level rows, not by its text, so the order of
  // the rows matters.
  QObject::connect(cameras, &QTreeWidget::itemActivated, this,
                   [this, cameras](QTreeWidgetItem* item) { OpenCameraListEntry(cameras->indexOfTopLevelItem(item)); });
  // An installed factory is handed the list for use in its own panel. Without one, the list itself
  // fills the pane.
  make_pane(kCameraPaneId, u"ids_camera", Qt::LeftDockWidgetArea,
            make_camera_pane ? make_camera_pane(cameras) : cameras);
  make_pane(kFoldersPaneId, u"ids_folders", Qt::LeftDockWidgetArea, make_folders_pane ? make_folders_pane() : list());
  make_pane(kUndoPaneId, u"ids_undoredo", Qt::LeftDockWidgetArea, make_undo_pane ? make_undo_pane() : list());
  // Each pane is stacked on the one before: folders on camera, undo on folders, then, outside
  // resource 129, layer on undo and property on layer. The pane named second has to exist already,
  // which fixes the order of creation.
  tab_pane(kFoldersPaneId, kCameraPaneId);
  tab_pane(kUndoPaneId, kFoldersPaneId);
  // No auto-hiding docks here: a pane that starts auto-hidden starts closed at its place, and
  // its toggle shows it.
  if (astronomy) {
    QDockWidget* h = make_pane(kHistogramPaneId, u"ids_histogram", Qt::BottomDockWidgetArea, new QWidget);
    // Only a first start closes the pane here; with a saved layout its state is left to that
    // layout.
    if (!has_saved_layout) h->hide();
  } else {
    auto measure = [](std::uint32_t id) -> QWidget* {
      QWidget* w = make_measure_pane ? make_measure_pane(id) : nullptr;
      // The factory may be missing or may return null for an id. An empty widget takes its place,
      // because make_pane uses the content without a test.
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
  // Docked panes take their size from the main window's layout, so the width is asked for here
  // once more. The panes tabbed with the camera pane share it.
  resizeDocks({pane(kCameraPaneId)}, {pane_width}, Qt::Horizontal);
  // No saved layout: the camera pane is the front tab.
  if (!has_saved_layout) {
    pane(kCameraPaneId)->show();
    pane(kCameraPaneId)->raise();
  }
}

// Runs the idle pass at once instead of waiting for the next idle moment. Like the other handlers
// below, it first notes the message's id and wParam in handled.
ui::LRESULT CMainFrame::OnRefreshCommandState(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  run_idle_pass();
  return 0;
}

// The reason travels in the message's first parameter, so a receiver can tell why its mode ends.
void CMainFrame::CancelModes(std::uintptr_t how) { ui::SendMessageToDescendants(hwnd(), msg::kCancelMode, how, 0); }

// The base class sees the event first. Losing activation to another window of the program without
// a modal dialog changes nothing here, so an edit in progress goes on.
void CMainFrame::changeEvent(QEvent* e) {
  ui::FrameWindow::changeEvent(e);
  // The mouse goes to a modal dialog: edits and drags in progress are abandoned. Another
  // application taking over is seen through the application's state.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow() && QApplication::activeModalWidget()) CancelModes();
}

void CMainFrame::OnTogglePane(std::uint32_t command) {
  QDockWidget* d = pane(toggled_pane(command));
  // A pane that this resource does not have, such as the histogram outside 129, makes the command
  // do nothing.
  if (!d) return;
  // A pane behind another tab is not hidden: only a closed pane counts as hidden.
  d->setVisible(d->isHidden());
}

// Uses the same isHidden test as OnTogglePane, so the check mark agrees with what the next click
// will do: a pane behind another tab is checked and would be closed. A pane that does not exist is
// unchecked.
void CMainFrame::OnUpdateTogglePane(ui::CommandState& s) {
  QDockWidget* d = pane(toggled_pane(s.id));
  s.SetCheck(d && !d->isHidden());
}

void CMainFrame::OnUpdateDisable(ui::CommandState& s) { s.Enable(false); }

void CMainFrame::focus_active_child() {
  if (ui::ChildFrame* c = active_child()) c->setFocus();
}

ui::LRESULT CMainFrame::OnShowPane(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  // Read as a signed number, so that a parameter with all bits set compares equal to -1. That case
  // returns early; 2 and 3 are short forms for the folders and undo panes, and any other value is
  // taken as a pane id, ignored when there is no such pane.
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
    // show() alone may leave the pane behind another tab; raise() brings it to the front.
    d->raise();
  }
  return 0;
}

ui::LRESULT CMainFrame::OnDatabaseAutoConnect(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  // Nothing happens until a subsystem has installed a function through set_database_auto_connect.
  if (database_auto_connect) database_auto_connect();
  return 0;
}

// Copies the title at each update, so pane 122 follows later changes of the title without being
// told.
void CMainFrame::OnUpdateTitlePane(ui::CommandState& s) { s.SetText(windowTitle()); }
// Changes nothing, so command 110 keeps the state it came with, unlike the ids bound to
// OnUpdateDisable.
void CMainFrame::OnUpdateKeepEnabled(ui::CommandState&) {}

}  // namespace kapp

// The main frame: menu bar, main toolbar, status bar with its per-kind layouts, the docking panes,
// the tabbed MDI area, and the private messages that child frames, panes and the capture engine send.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/dib.h"
#include "kit/frame_commands.h"
#include "kit/frame_ids.h"
#include "kit/frame_services.h"
#include "kit/magnification.h"
#include "kit/target_list.h"
#include "platform/ui/dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/resource.h"

class QComboBox;
class QMdiArea;
class QMenu;
class QToolBar;

namespace kapp {

class SaveableView;

class COleDropTargetEx;

// A zoom text of the combo box: a percentage, the fit modes -1..-3, or nothing.
std::optional<int> parse_zoom_text(const QString& text);

// The help document for the program at `program`: "help/<language>.pdf" in the folder beside the
// program's folder, else "help/en.pdf" there; none when neither exists.
std::optional<std::filesystem::path> help_document_path(const std::filesystem::path& program,
                                                        std::u16string_view language);
// Whether a help document exists, found once by the frame's constructor.
extern bool HelpDocumentPresent;

// File > Open Video and Open Broadcast: the frame's own, named by no other part of the program.
inline constexpr std::uint32_t kOpenVideoCommand = 31393;
inline constexpr std::uint32_t kOpenBroadcastCommand = 30202;

// The engineering dialogs' accelerators; neither is in a menu.
struct HiddenAccelerator {
  std::uint32_t id;
  const char* keys;
};
inline constexpr HiddenAccelerator kHiddenAccelerators[] = {
    {cmd::kSecretDialog, "Ctrl+Alt+Shift+S"},
    {cmd::kVendorRequestDialog, "Ctrl+Alt+Shift+V"},
};

class CMainFrame : public ui::FrameWindow {
 public:
  CMainFrame();
  ~CMainFrame() override;

  // Loads the frame from resource 128 (microscope) or 129 (astronomy) and creates its bars, panes
  // and the capture engine's start (OnCreate). False when a bar cannot be made.
  bool LoadFrame(int resource);

  // Status bar.
  int status_layout_kind() const { return layout_kind_; }
  bool status_layout_frozen = false;  // set while CreateChildFrame makes a child
  // Video layout only: the status text of pane 31263, with a progress bar at `position` percent
  // while `total` is positive.
  using ui::FrameWindow::set_status_pane_text;
  void set_status_pane_text(const QString& text, int total, int position);
  // Live stitching layout only: the state icon of pane 151 (1: 176, 2 and 4: 178, 3: 177, other
  // states none; no icon also empties the text).
  void set_stitch_status_icon(int state);
  int current_stitch_icon() const { return stitch_icon_; }
  std::map<std::uint32_t, QString> tooltip_keys;  // command id -> translation key
  QString ToolbarButtonToolTip(std::uint32_t id, const QString& button_text) const;
  QString zoom_text;
  void set_zoom_combo_text(unsigned numerator, unsigned denominator);
  void ApplyZoomComboText(bool from_edit);
  QComboBox* zoom_combo() const { return zoom_combo_; }
  std::function<void(int)>& zoom_sink = shell_hooks().zoom_sink;  // the active view's zoom

  // Set by the application before LoadFrame: the unit table, the magnification table (microscope
  // edition), the target list and the current target (astronomy edition).
  UnitTableAccess units;
  MagnificationTable* magnification = nullptr;
  const TargetList* targets = nullptr;
  std::u16string* current_target = nullptr;
  bool has_saved_layout = false;  // a saved window layout exists: panes keep their places
  // Opens a dropped bitmap in a new image window (CVantorApp::OpenDibAsNewImage); false when no
  // window could be made. Unset until the image windows exist: the bitmap is freed.
  std::function<bool(kimage::Dib)> open_dib_as_new_image;
  // The image database: its application commands follow the frame on the command route, and the
  // start-up connection (message 1170) runs through it. Set by the database window.
  std::vector<ui::CommandTarget*> extra_command_targets;
  std::function<void()> database_auto_connect;
  // The wait dialog the capture engine calls (milliseconds); set by the database window.
  std::function<void(std::uint32_t)> wait_dialog;
  // The hooks the subsystems set for the frame (kit/frame_services.h), under their old names.
  static inline auto& make_undo_pane = shell_hooks().make_undo_pane;
  static inline auto& make_folders_pane = shell_hooks().make_folders_pane;
  static inline auto& make_measure_pane = shell_hooks().make_measure_pane;
  static inline auto& make_camera_pane = shell_hooks().make_camera_pane;
  static inline auto& camera_changed = shell_hooks().camera_changed;
  static inline auto& camera_flags_changed = shell_hooks().camera_flags_changed;
  static inline auto& camera_option_changed = shell_hooks().camera_option_changed;
  static inline auto& dark_field_progress = shell_hooks().dark_field_progress;
  static inline auto& camera_af_feedback = shell_hooks().camera_af_feedback;
  // The one live or playback window, set and cleared by the video frames.
  ui::Hwnd current_video_frame = ui::Hwnd::null;

  // The toolbar's special buttons (combo boxes, menu buttons) for toolbar 128 or 129; any other
  // toolbar id does nothing.
  void ResetToolbar(std::uint32_t toolbar_id);
  QToolBar* main_toolbar() const { return toolbar_; }
  // The drop-down menus of the edition's toolbar menu buttons.
  std::vector<std::span<const ui::MenuEntry>> dropdown_menus() const;
  // Where the frame puts commands in an edition (menu 128 or 129): its menu tables (menu bar,
  // drop-downs, toolbar, tab and status-pane menus), its toolbar, the toolbar's menu buttons (which
  // open their drop-down and have no command of their own) and the accelerators that are in no menu.
  struct CommandPlaces {
    std::vector<std::span<const ui::MenuEntry>> menus;
    std::span<const ui::ToolbarEntry> toolbar;
    std::vector<std::uint32_t> menu_buttons;
    std::vector<std::uint32_t> accelerators;
    std::vector<std::uint32_t> filled;  // put into a menu while it opens
  };
  static CommandPlaces command_places(int resource);
  // The tab and status-pane menus (main_frame_window.cpp).
  static std::vector<std::span<const ui::MenuEntry>> window_menus();
  QComboBox* toolbar_combo(std::uint32_t id) const;
  bool OpenToolbarMenuButtonPopup(std::uint32_t command);
  // Whether a help document exists; with open, the desktop shows it.
  bool OpenHelpDocument(bool open);
  // Unit and magnification combo boxes (microscope edition).
  int MeasureUnitComboWidth() const;
  int MeasureMagnificationComboWidth() const;
  void FillUnitCombo();
  void SelectCurrentUnit();
  void FillMagnificationCombo(bool rebuild);
  void ApplyMagnificationUnit();
  int MeasureUnitLabelWidth() const;
  // The toolbar context menu for a right click on `clicked` (caller owns it).
  QMenu* ToolbarContextMenu(QWidget* clicked);
  // Hot-key atoms: 0 when that hot key is off.
  std::uint16_t capture_hot_key_atom = 0;
  std::uint16_t video_hot_key_atom = 0;
  COleDropTargetEx* frame_drop_target() const { return frame_drop_.get(); }
  COleDropTargetEx* status_drop_target() const { return status_drop_.get(); }

  // The messages handled so far, in order (start-up order tests).
  std::vector<std::pair<std::uint32_t, ui::WPARAM>> handled;
  // Set by the application: runs the camera scan, true when the list changed.
  std::function<bool()> scan_cameras;
  // Set by the application: Pellind_PriFlag of the network-camera library, or null.
  std::uint32_t (*pellind_pri_flag)(std::uint32_t, std::uint32_t) = nullptr;

  // Set by the application: its batch save over these views (true when all were saved), and its
  // save-all pass that runs when the frame closes (false keeps the program open).
  std::function<bool(const std::vector<SaveableView*>&)> batch_save_views;
  std::function<bool()> save_all_modified;
  // Closes the MDI children but keep, with one question over several modified images; returns the
  // answer that closed them (4 Yes to All, 5 No to All, ...; 0 when none was asked).
  int PromptSaveAll(ui::ChildFrame* keep);

  // ---- window commands, toolbar customisation, tab menus, full screen (main_frame_window.cpp) ----
  // The main toolbar as a list of entries: command ids, 0 for separators, kCustomizeButtonEntry for
  // the customise button at its end.
  static constexpr int kCustomizeButtonEntry = -1;
  std::span<const ui::ToolbarEntry> builtin_toolbar() const;
  std::span<const ui::MenuEntry> menu_table() const;
  // The menu text of a command ("" when no menu has it).
  QString command_text(std::uint32_t id) const;
  std::vector<int> toolbar_state() const;
  std::vector<int> builtin_toolbar_state() const;
  // Rebuilds the main toolbar from entries (combo boxes and menu buttons made again).
  void apply_toolbar_state(const std::vector<int>& entries);
  void SaveToolbarState() const;
  // Loads the saved buttons, unless they are the built-in ones plus the customise button: then the
  // saved state is deleted and the built-in layout stays. False when nothing was loaded.
  bool LoadToolbarState();
  // The customisation dialog while it is open (modeless), else null.
  ui::Dialog* customize_dialog() const;
  // The "Add or Remove Buttons" menu of the customise button (rebuilt each time it opens).
  QMenu* add_remove_buttons_menu() const { return add_remove_menu_; }
  void RebuildAddRemoveMenu();
  // The MDI tab's context menu for the active child (caller owns it); of the tab-group commands only
  // those that apply to the child are in it, and the separator before them only with one of them.
  QMenu* TabContextMenu();
  // The views call it when the full-screen flag changes: bars hidden, or shown again.
  static inline bool& full_screen = shell_hooks().full_screen;
  void toggle_full_screen_panes();
  // Whether the view's child frame is the selected tab.
  bool is_view_active_tab(const QWidget* view) const;
  // Called by the application after the visual theme changed.
  void RefreshTheme();
  // Set by the application: whether the space bar is down now (engineering dialogs).
  std::function<bool()> space_bar_down;
  // Set by the live video window: a raw vendor request to the camera of the current video frame
  // when that camera is driven through the camera SDK (unset otherwise).
  std::function<std::int32_t(VendorRequest&)>& vendor_request = shell_hooks().vendor_request;
  // Camera activity: one word of flags that every camera dialog sees (1 recording, 4 still
  // capture, 8 auto capture, 16 broadcasting, ...).
  void SetCameraBusyFlag(bool set, std::uint32_t bit);
  std::uint32_t camera_busy_flags() const { return camera_busy_; }
  // A capture device came or went: the camera list is scanned again after short delays.
  enum class DeviceChange { Arrival, Removal, Other };
  void OnDeviceChange(DeviceChange change);
  // The frame lost the mouse (a modal dialog, another application): every window abandons the
  // edit or drag in progress (message 1144 to every descendant).
  // how: 0, or msg::kCancelModeDeactivated when the application only lost the keyboard.
  void CancelModes(std::uintptr_t how = 0);
  int rescan_count(std::uintptr_t timer) const;

  static const ui::MessageTable kMessages;
  static const ui::CommandTable kCommands;
  static const ui::MessageTable kWindowMessages;
  static const ui::CommandTable kWindowCommands;

 protected:
  const ui::MessageTable& messages() const override { return kMessages; }
  const ui::CommandTable& commands() const override;
  bool OnClose() override;
  void changeEvent(QEvent* e) override;
  void OnStatusPaneDoubleClick(std::uint32_t id) override;
  void OnStatusPaneRightClick(std::uint32_t id, QPoint client_point) override;
  QMenu* createPopupMenu() override;

 private:
  bool OnCreate();
  void BuildStatusLayout(int kind);
  ui::LRESULT OnLayoutMessage(ui::Message& m);
  ui::LRESULT OnChildClosed(ui::Message& m);
  ui::LRESULT OnCameraListChanged(ui::Message& m);
  ui::LRESULT OnShowPane(ui::Message& m);
  ui::LRESULT OnRescanCameras(ui::Message& m);
  ui::LRESULT OnOpenVideoDevice(ui::Message& m);
  ui::LRESULT OnVideoStartFailed(ui::Message& m);
  ui::LRESULT OnOpenVideoOrStream(ui::Message& m);
  ui::LRESULT OnVideoWindowRequest(ui::Message& m);
  ui::LRESULT OnSerFrameShown(ui::Message& m);
  ui::LRESULT OnHotKey(ui::Message& m);
  ui::LRESULT OnRescanTimer(ui::Message& m);
  void OnVideoCommand(std::uint32_t id);
  void OnUpdateVideoCommand(ui::CommandState& s);
  void OpenCameraListEntry(int index);
  ui::LRESULT OnDatabaseAutoConnect(ui::Message& m);
  ui::LRESULT OnOpenPath(ui::Message& m);
  ui::LRESULT OnEdfResult(ui::Message& m);
  ui::LRESULT OnEdfJobError(ui::Message& m);
  void OnExit();
  void OnCloseAll();
  void OnFileOpen();
  void OnUpdateFileOpen(ui::CommandState& s);
  void OnOpenUrl();
  void OnOpenVideo();
  void OnOpenBroadcast();
  void OnUpdateOpenVideo(ui::CommandState& s);
  void OnPasteAsNewFile();
  void OnUpdatePasteAsNewFile(ui::CommandState& s);
  void OnUpdateComposition(ui::CommandState& s);
  void OnRecentFile(std::uint32_t id);
  void OnUpdateRecentFile(ui::CommandState& s);
  void OnZoomCommand();
  void OnZoomSelected();
  void OnUnitSelected();
  void OnMagnificationSelected();
  void OnImageTypeSelected();
  void OnTargetSelected();
  void OnTargetMenu();
  void OnHelpContents();
  void OnResetToolbarCommand();
  void OnTogglePane(std::uint32_t command);
  void OnUpdateTogglePane(ui::CommandState& s);
  void OnUpdateDisable(ui::CommandState& s);
  void OnActivateVideoWindow();
  void OnLengthUnitCommand(std::uint32_t id);
  void OnUpdateLengthUnitCommand(ui::CommandState& s);
  void OnUpdateActivateVideoWindow(ui::CommandState& s);
  void OnUpdateTitlePane(ui::CommandState& s);
  void OnUpdateKeepEnabled(ui::CommandState& s);
  ui::LRESULT OnUnitsChanged(ui::Message& m);
  ui::LRESULT OnUnitEvent(ui::Message& m);
  ui::LRESULT OnRefreshCommandState(ui::Message& m);
  ui::LRESULT OnSidebarCommand(ui::Message& m);
  ui::LRESULT OnSidebarRelayout(ui::Message& m);
  ui::LRESULT OnVideoOverlayChanged(ui::Message& m);
  ui::LRESULT OnToolbarResetMessage(ui::Message& m);
  void CreatePanes();
  void RegisterHotKeys();
  // main_frame_window.cpp
  void CreateWindowCommands();
  static void AssignStatusPaneIcons(int kind, std::vector<ui::StatusPaneSpec>& panes);
  void AddCustomizeButton();
  void OnCustomizeToolbar();
  void OnWindowsDialog();
  void OnTabGroupCommand(std::uint32_t id);
  void OnUpdateTabGroupCommand(ui::CommandState& s);
  void HookTabGroup(QMdiArea* area);
  void OnTabClose();
  void OnTabCloseAllButThis();
  void OnUpdateNeedsChild(ui::CommandState& s);
  void OnAbout();
  void OnBrowse();
  void OnSecretDialog();
  void OnVendorRequestDialog();
  void RestoreToolbarButtons();
  ui::LRESULT OnMosaicResult(ui::Message& m);
  ui::LRESULT OnRunPendingInstaller(ui::Message& m);
  ui::LRESULT OnStatusPaneMenu(ui::Message& m);
  ui::LRESULT OnRoutedCommand(ui::Message& m);
  ui::LRESULT OnPromptSaveAllMessage(ui::Message& m);
  QMenu* add_remove_menu_ = nullptr;
  QPointer<ui::Dialog> customize_;
  void OnDestroy();
  std::vector<UnitText> used_units() const;
  void focus_active_child();

  int resource_ = 128;
  int layout_kind_ = -1;
  int stitch_icon_ = 0;  // icon resource shown in pane 151, 0 none
  QToolBar* toolbar_ = nullptr;
  QComboBox* zoom_combo_ = nullptr;
  std::map<std::uint32_t, QAction*> actions_;
  std::unique_ptr<COleDropTargetEx> frame_drop_;
  std::unique_ptr<COleDropTargetEx> status_drop_;
  std::uint32_t camera_busy_ = 0;
  std::map<std::uintptr_t, int> rescans_;  // rescans each device-change timer still owes
  std::unique_ptr<class DeviceMonitor> device_monitor_;
  class Services;
  std::unique_ptr<Services> services_;
};

// A command dropped on the toolbar: its button text without "..." and without a bracketed access
// letter such as "(S)" that does not open the text.
QString dropped_button_text(const QString& text);

// The one main frame, set right after construction and cleared at exit.
extern CMainFrame* g_main_frame;

}  // namespace kapp

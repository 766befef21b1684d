// The main frame: menu bar, main toolbar, status bar with its per-kind layouts, the docking panes,
// the tabbed MDI area, and the private messages that child frames, panes and the capture engine send.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/frame.h"

class QComboBox;

namespace kapp {

class SaveableView;

// Status layout kinds.
enum StatusLayoutKind : int {
  kLayoutIdle = 0,
  kLayoutImage = 1,
  kLayoutVideo = 2,
  kLayoutBrowser = 3,
  kLayoutThumbnails = 4,
  kLayoutLiveStitch = 5,
  kLayoutLiveEdf = 6,
  kLayoutCompare = 7,
  kLayoutDatabase = 8,
};

// Pane control ids.
inline constexpr std::uint32_t kCameraPaneId = 21;
inline constexpr std::uint32_t kFoldersPaneId = 22;
inline constexpr std::uint32_t kUndoPaneId = 23;
inline constexpr std::uint32_t kHistogramPaneId = 30;

// A zoom text of the combo box: a percentage, the fit modes -1..-3, or nothing.
std::optional<int> parse_zoom_text(const QString& text);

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
  void set_status_pane_text_video(const QString& text, int total, int position);  // set_status_pane_text
  std::map<std::uint32_t, QString> tooltip_keys;  // command id -> translation key
  QString ToolbarButtonToolTip(std::uint32_t id, const QString& button_text) const;
  QString zoom_text;
  void set_zoom_combo_text(unsigned numerator, unsigned denominator);
  void ApplyZoomComboText(bool from_edit);
  QComboBox* zoom_combo() const { return zoom_combo_; }
  std::function<void(int)> zoom_sink;  // the active view's zoom (until image views exist)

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
  // Closes the MDI children but keep, with one question over several modified images.
  void PromptSaveAll(ui::ChildFrame* keep);

  static const ui::MessageTable kMessages;
  static const ui::CommandTable kCommands;

 protected:
  const ui::MessageTable& messages() const override { return kMessages; }
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnClose() override;
  void OnStatusPaneDoubleClick(std::uint32_t id) override;
  void OnStatusPaneRightClick(std::uint32_t id, QPoint client_point) override;

 private:
  bool OnCreate();
  void BuildStatusLayout(int kind);
  ui::LRESULT OnLayoutMessage(ui::Message& m);
  ui::LRESULT OnChildClosed(ui::Message& m);
  ui::LRESULT OnCameraListChanged(ui::Message& m);
  ui::LRESULT OnShowPane(ui::Message& m);
  ui::LRESULT OnRescanCameras(ui::Message& m);
  ui::LRESULT OnDatabaseAutoConnect(ui::Message& m);
  ui::LRESULT OnOpenPath(ui::Message& m);
  void OnExit();
  void OnCloseAll();
  void OnZoomCommand();
  void OnUpdateTitlePane(ui::CommandState& s);
  void OnUpdateKeepEnabled(ui::CommandState& s);
  void ResetToolbar();

  int resource_ = 128;
  int layout_kind_ = -1;
  QComboBox* zoom_combo_ = nullptr;
  std::map<std::uint32_t, QAction*> actions_;
};

// The one main frame, set right after construction and cleared at exit.
extern CMainFrame* g_main_frame;

}  // namespace kapp

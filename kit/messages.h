// The private window messages of the main frame and the shell (all above WM_USER, 1024), and the
// ids of the device-change timers. This is the one list of their numbers: every message that passes
// between the shell, the capture engine and the windows of more than one subsystem is named here
// only, also where an image or live window receives it. A window's own messages (posted to itself
// or its children) stay in its subsystem's ids header.
//
// Heap payloads: a message whose wParam (or lParam, where noted) carries a heap block hands it to
// the receiver, which frees it on every road, also when it refuses the request, unless it hands it
// on to a window it creates (that window then frees it). A message that is sent, not posted, may
// carry the address of a record that stays the sender's.
#pragma once

#include <cstdint>

namespace kapp::msg {

inline constexpr std::uint32_t kWmUser = 1024;

// ---- received by the main frame ----------------------------------------------------------------

// wParam heap path or URL (receiver frees), lParam 0. Posted by the drop target and the browser.
// Opens run one at a time: a request that comes during another open is queued, and the same number
// without a path, posted when an open ends, opens the next one.
// The same number sent to a new image view makes it open the heap path it carries (receiver frees).
inline constexpr std::uint32_t kOpenPath = 1125;
// wParam 0 repaint only, 1 build the video status layout unless shown, 2 rebuild; lParam unused.
// Sent by a video frame (2: a live child) and an image frame when it becomes active.
inline constexpr std::uint32_t kVideoStatusLayout = 1132;
// wParam non-zero: build the browser status layout (0 repaint); lParam unused.
inline constexpr std::uint32_t kBrowserStatusLayout = 1133;
// wParam non-zero: build the image status layout (0 repaint); lParam unused. Sent by an image frame
// when it becomes active.
inline constexpr std::uint32_t kImageStatusLayout = 1134;
// Units or calibration changed: wParam 1 rebuild the magnification combo, 0 reselect; lParam forwarded.
// The main frame passes the same number on to the current video frame.
inline constexpr std::uint32_t kUnitsChanged = 1138;
// Mosaic composer result: wParam unused, lParam heap Dib or 0 (receiver frees).
inline constexpr std::uint32_t kMosaicResult = 1141;
// Video frame's Start/Pause changed: refresh command states; wParam and lParam unused.
inline constexpr std::uint32_t kRefreshCommandState = 1145;
// Sent by the colour-composite dialog: wParam address of its result record (stays the sender's),
// lParam 0 show or update, 1 close, 2 detach.
inline constexpr std::uint32_t kCompositeResult = 1146;
// Posted by camera sidebar dialogs: wParam command id to run on the current video frame, lParam 0.
inline constexpr std::uint32_t kSidebarCommand = 1151;
// Live area flag: wParam 1 show, 0 hide; lParam 0 exposure, 1 white balance, 2 region of interest,
// 3 black balance.
inline constexpr std::uint32_t kLiveAreaFlag = 1152;
// Resolution chosen: wParam resolution index, lParam 0 preview, 1 still.
inline constexpr std::uint32_t kResolutionChosen = 1153;
// Flip changed: wParam bit 0 set for horizontal, lParam 0.
inline constexpr std::uint32_t kFlipChanged = 1154;
// wParam non-zero: build the thumbnail status layout; lParam unused.
inline constexpr std::uint32_t kThumbnailStatusLayout = 1161;
// wParam non-zero: build the live-stitching status layout; lParam unused.
inline constexpr std::uint32_t kLiveStitchStatusLayout = 1162;
// wParam non-zero: build the live extended-depth-of-field status layout; lParam unused.
inline constexpr std::uint32_t kLiveEdfStatusLayout = 1163;
// Rescan cameras: wParam 0, lParam 0. From the capture engine, the device-change timers and a video
// frame after a camera rename.
inline constexpr std::uint32_t kRescanCameras = 1164;
// Run the pending installer: no window of the program posts it; parameters unused.
inline constexpr std::uint32_t kRunPendingInstaller = 1165;
// wParam non-zero: build the compare status layout; lParam unused.
inline constexpr std::uint32_t kCompareStatusLayout = 1166;
// wParam non-zero: build the database status layout; lParam unused.
inline constexpr std::uint32_t kDatabaseStatusLayout = 1167;
// Database auto-connect, posted once at start-up (microscope edition): wParam 0, lParam 0.
inline constexpr std::uint32_t kDatabaseAutoConnect = 1170;
// Unit event of the measurement module, sent to every descendant and the frame: wParam 17 or 18, lParam 0.
// An image frame repaints its rulers and view on it.
inline constexpr std::uint32_t kUnitEvent = 1230;
// Status bar right button released over a pane: wParam pane id, lParam client point (x low, y high word).
inline constexpr std::uint32_t kStatusPaneContextMenu = 1324;
// A child frame is being destroyed (sent by the image frames): idle layout or histogram refresh;
// parameters unused.
inline constexpr std::uint32_t kChildFrameDestroyed = 1325;
// The camera sidebar rebuilds its camera list: wParam 0, lParam 1.
inline constexpr std::uint32_t kRebuildCameraList = 1426;
// Open a video window: wParam heap VideoDeviceRequest (receiver frees), lParam 0.
inline constexpr std::uint32_t kOpenVideoDevice = 1427;
// Open playback or a stream: wParam heap path or stream address (receiver frees), lParam 0 file,
// non-zero stream.
inline constexpr std::uint32_t kOpenVideoOrStream = 1428;
// A video frame's engine connection failed: wParam heap source name (receiver frees), lParam the
// failing result code; the frame is closed and the failure reported.
inline constexpr std::uint32_t kVideoConnectFailed = 1429;
// Camera sidebar re-layout from the miscellaneous page: wParam 0, lParam 0.
inline constexpr std::uint32_t kSidebarRelayout = 1524;
// Prompt to save all: no window of the program sends it; wParam passed on, lParam unused.
inline constexpr std::uint32_t kPromptSaveAll = 1924;
// Video overlay sheet changed, forwarded to the current video frame: wParam 1 marker geometry,
// 2 marker text, 3 other; lParam 0.
inline constexpr std::uint32_t kVideoOverlayChanged = 1926;
// Show a pane: wParam -1 menu bar and toolbar, 2 folders pane, 3 history pane, else a pane id; lParam 0.
inline constexpr std::uint32_t kShowPane = 1927;
// Extended-depth-of-field job error: wParam result code (negative on error), lParam 0 or, for -8
// and -9, a heap file name (receiver frees). The live depth-of-field view takes the same number
// from its worker (wParam the code, lParam 0).
inline constexpr std::uint32_t kEdfJobError = 1933;
// Extended-depth-of-field result: wParam heap Dib (receiver frees or hands it to the new view),
// lParam a flag the new view keeps.
inline constexpr std::uint32_t kEdfResult = 2028;

// ---- posted by the capture engine on the numbers the main frame hands it -----------------------
// To the video windows, except kRescanCameras, which goes to the main frame.

// Camera event: wParam the event code.
inline constexpr std::uint32_t kCameraEvent = 1128;
// The video format changed.
inline constexpr std::uint32_t kVideoFormatChanged = 1131;
// The capture state changed.
inline constexpr std::uint32_t kCaptureState = 1126;
// Dark-field correction progress.
inline constexpr std::uint32_t kDarkFieldProgress = 1127;
// A new frame is ready.
inline constexpr std::uint32_t kNewFrame = 2124;
// Refresh the camera dialogs.
inline constexpr std::uint32_t kRefreshCameraDialogs = 2138;
// The camera has a new name.
inline constexpr std::uint32_t kNewCameraName = 1523;
// (1130 lies among the engine's numbers but is never handed to it: the live window's own.)

// ---- sent or posted by the shell to other windows ----------------------------------------------

// Posted to a new child frame by CreateChildFrame: wParam 0, lParam 0. An image frame repaints its
// rulers and view.
inline constexpr std::uint32_t kChildFrameCreated = 1124;
// Sent to every window by the grid page and the miscellaneous page after they applied: wParam 0, lParam 0.
// An image frame repaints its rulers and view.
inline constexpr std::uint32_t kSettingsApplied = 1136;
// Sent to every descendant when the main frame cancels modes: views abandon edits; wParam 0, lParam 0.
// wParam kCancelModeDeactivated when the application only lost the keyboard: drags and edits end,
// the views' tool windows stay.
inline constexpr std::uint32_t kCancelMode = 1144;
inline constexpr std::uintptr_t kCancelModeDeactivated = 1;
// To an image frame: close without the save query (the composite result view on kCompositeResult
// with lParam 1); wParam 0, lParam 0.
inline constexpr std::uint32_t kFrameCloseNow = 1147;
// To the new video frame on kOpenVideoDevice: wParam the heap VideoDeviceRequest (frame frees), lParam 0.
inline constexpr std::uint32_t kSwitchVideoDevice = 1149;
// To the new playback or video frame on kOpenVideoOrStream: wParam heap path or address (frame
// frees), lParam 0 file, non-zero stream.
inline constexpr std::uint32_t kOpenVideoSource = 1150;
// To the new video frame on Open Broadcast: wParam heap source (frame frees), lParam 0.
inline constexpr std::uint32_t kOpenBroadcast = 1158;
// From a focus edit to its parent dialog on losing focus and on Return: wParam 0, lParam 0.
inline constexpr std::uint32_t kFocusEditCommit = 1174;
// From a job's worker thread to the progress dialog: wParam percent 0..100, above 100 finished; lParam 0.
// The download dialog's worker posts it with lParam 1 when the download has ended.
inline constexpr std::uint32_t kJobProgress = 1929;
// From a SER window to the main frame after it shows another frame: wParam the frame index from 0,
// lParam the frame count.
inline constexpr std::uint32_t kSerFrameShown = 1930;
// From the miscellaneous page's apply to the live extended-depth-of-field view: wParam 0, lParam 0.
inline constexpr std::uint32_t kLiveEdfSettingsChanged = 1934;
// Sent by the tree-options control to its parent: wParam the control id, lParam the address of an
// OptionChangeNotify valid during the call only.
inline constexpr std::uint32_t kTreeOptionChanged = 1824;

// ---- timer ids of the device-change rescans (WM_TIMER, not messages) ---------------------------
// Each tick posts kRescanCameras to the frame. The numbers overlap message numbers by chance only.

inline constexpr std::uintptr_t kTimerRescan1 = 1164;  // removal: base period (300 ms)
inline constexpr std::uintptr_t kTimerRescan2 = 1165;  // removal: 2 x base period
inline constexpr std::uintptr_t kTimerRescan4 = 1166;  // removal: 4 x base period
inline constexpr std::uintptr_t kTimerRescan8 = 1167;  // removal: 8 x base period, older systems only
inline constexpr std::uintptr_t kTimerArrival = 1168;  // arrival: 500 ms

}  // namespace kapp::msg

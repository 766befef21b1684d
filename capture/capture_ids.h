// The numbers of capture and recording: messages, name formats, sub-folder kinds, containers,
// capture formats and the preset-file codes.
#pragma once

#include <cstdint>

namespace kcap {

namespace message {
// To the main frame: a capture could not be saved; wParam a heap copy of the path (receiver frees).
inline constexpr std::uint32_t kSaveFailed = 2126;
// To the main frame: a network camera's still arrived; wParam a heap StillImageMessage, lParam action.
inline constexpr std::uint32_t kNetworkStill = 2137;
// To the stacking dialog: a step of the player's run (wParam the step).
inline constexpr std::uint32_t kStackingStep = 1160;
}  // namespace message

// The guide-port test of a live view: its command, dialog, controls, pulse directions and limits.
namespace guide {
inline constexpr std::uint32_t kCommand = 31402;
inline constexpr int kDialog = 1369;
inline constexpr int kUp = 1346, kDown = 1350, kRight = 1213, kLeft = 1225, kStop = 1222, kDuration = 1039;
// Directions as the camera's guide port numbers them; kDirStop ends a running pulse.
inline constexpr std::uint32_t kDirUp = 0, kDirDown = 1, kDirRight = 2, kDirLeft = 3, kDirStop = 4;
inline constexpr int kMinMs = 100, kMaxMs = 60000, kDefaultMs = 2000;
inline constexpr int kPollMs = 100;  // how often an idle port is looked for
// The model capability of a guide port through the camera.
inline constexpr std::uint64_t kCapability = 0x200;
}  // namespace guide

// The astronomy edition's Go To menu and its toolbar button.
namespace goto_cmd {
inline constexpr std::uint32_t kImageFolder = 30501;
inline constexpr std::uint32_t kRecordFolder = 30502;
inline constexpr std::uint32_t kButton = 31457;
}  // namespace goto_cmd

// Capture formats of the camera pane.
enum CaptureFormat : std::int32_t { kFormatRgb24 = 0, kFormatRaw = 1, kFormatRgb48 = 2 };

// The Image menu's Crop, which a live view answers with a capture of the region's area.
inline constexpr std::uint32_t kLiveCropCommand = 30902;

// Still actions that travel with an asynchronous still request.
enum StillAction : int { kStillNewWindow = 0, kStillSaveAs = 1, kStillQuickSave = 2, kStillQuickSaveOpen = 3 };

// Name formats of the naming dialogs; 0..5 time stamps, 6 a four-digit sequence number.
inline constexpr int kNameFormatCount = 7;
inline constexpr int kNameFormatSequence = 6;
inline constexpr int kLastTimestampFormat = 5;

// Date sub-folder kinds of the microscope edition.
enum DateSubfolder : int { kSubNone = 0, kSubDate = 1, kSubDateTree = 2 };
inline constexpr int kDateSubfolderMax = 2;

// Sub-folder kinds of the astronomy edition (target and date).
enum AstroSubfolder : int {
  kAstroNone = 0,
  kAstroTarget = 1,
  kAstroDate = 2,
  kAstroDateTree = 3,
  kAstroTargetDate = 4,
  kAstroTargetDateTree = 5,
  kAstroDateTarget = 6,
  kAstroDateTreeTarget = 7,
};
inline constexpr int kAstroSubfolderMax = 7;

// Record containers.
enum RecordContainer : int { kContainerSer = 0, kContainerAvi = 1, kContainerMp4 = 2 };

// The target name that means "no target".
inline constexpr char16_t kNoTarget[] = u"NA";

// Results of the preset file's import and export.
enum PresetResult : int {
  kPresetOk = 0,
  kPresetGeneric = -1,
  kPresetNullName = -2,
  kPresetSameName = -3,
  kPresetOpenFailed = -4,
  kPresetBadFormat = -5,
  kPresetOtherStore = -6,
};

// Ranges of the auto-capture and record options.
inline constexpr int kIntervalMin = 1, kIntervalMax = 3600;
inline constexpr int kImageCountMin = 1, kImageCountMax = 99999;
inline constexpr int kRecordTimeMin = 1, kRecordTimeMax = 36000;
inline constexpr int kRecordFramesMin = 1, kRecordFramesMax = 1000000;
inline constexpr int kBatchCountMin = 2, kBatchCountMax = 10000;
inline constexpr int kBatchIntervalMax = 36000;
inline constexpr int kNoLimit = 2147483647;

}  // namespace kcap

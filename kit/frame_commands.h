// Command ids of the main frame's window commands, toolbar customisation, tab menus, About and the
// engineering dialogs, and of the application's commands over all images.
#pragma once

#include <cstdint>

namespace kapp::cmd {

inline constexpr std::uint32_t kWindowsDialog = 171;
inline constexpr std::uint32_t kToolbarReset = 30203;
inline constexpr std::uint32_t kCustomizeToolbar = 31174;
inline constexpr std::uint32_t kNewHorizontalTabGroup = 31435;
inline constexpr std::uint32_t kNewVerticalTabGroup = 31436;
inline constexpr std::uint32_t kMoveToNextTabGroup = 31437;
inline constexpr std::uint32_t kMoveToPreviousTabGroup = 31438;
inline constexpr std::uint32_t kTabClose = 31101;
inline constexpr std::uint32_t kTabCloseAllButThis = 31097;
inline constexpr std::uint32_t kActivateVideoWindow = 31477;
inline constexpr std::uint32_t kFileSave = 57603;
inline constexpr std::uint32_t kFileSaveAs = 57604;
// The window's file, answered by its view.
inline constexpr std::uint32_t kCopyFullPath = 31098;
inline constexpr std::uint32_t kBrowseContainingFolder = 31099;
inline constexpr std::uint32_t kOpenContainingFolder = 31100;
inline constexpr std::uint32_t kFileProperties = 31190;
inline constexpr std::uint32_t kAbout = 57664;
inline constexpr std::uint32_t kBrowse = 30771;
inline constexpr std::uint32_t kSecretDialog = 31585;         // Ctrl+Alt+Shift+S with the space bar held
inline constexpr std::uint32_t kVendorRequestDialog = 31586;  // Ctrl+Alt+Shift+V with the space bar held
// The "Add or Remove Buttons" submenu's reset item, and the id of toolbar buttons without a command.
inline constexpr std::uint32_t kAddRemoveReset = 17016;
inline constexpr std::uint32_t kPlaceholderButton = 17017;

// Application commands.
inline constexpr std::uint32_t kStitch = 30244;
inline constexpr std::uint32_t kHdr = 30261;
inline constexpr std::uint32_t kEdf = 31078;
inline constexpr std::uint32_t kMosaic = 30920;
inline constexpr std::uint32_t kBatchSave = 31405;
// The units menu: length units from 31162 on, the unit customisation, the angle-unit submenu.
inline constexpr std::uint32_t kFirstLengthUnit = 31162;
inline constexpr std::uint32_t kLastLengthUnit = 31173;
inline constexpr std::uint32_t kUnitCustomize = 31175;
inline constexpr std::uint32_t kAngleUnitMenu = 30233;
// The toolbar's custom-object button and its menu of the user's measurement types.
inline constexpr std::uint32_t kMeasureObjectButton = 31620;
inline constexpr std::uint32_t kFirstMeasureObjectType = 32000;
inline constexpr std::uint32_t kLastMeasureObjectType = 32029;

}  // namespace kapp::cmd

// Numbers of the database window and its dialogs: messages, commands, controls.
#pragma once

#include <cstdint>

namespace kdb {

// Messages to the database window.
inline constexpr std::uint32_t kMsgDbRefresh = 1168;     // wParam 1 keeps the page, 0 the first page
inline constexpr std::uint32_t kMsgDbInputError = 1169;  // wParam type code, lParam 1 out of range
inline constexpr std::uint32_t kMsgDbColumnOrderChanged = 1171;

// Commands of the window's toolbar and menus.
inline constexpr std::uint32_t kCmdDbPrevPage = 31628;
inline constexpr std::uint32_t kCmdDbNextPage = 31629;
inline constexpr std::uint32_t kCmdDbFirstPage = 31632;
inline constexpr std::uint32_t kCmdDbLastPage = 31633;
inline constexpr std::uint32_t kCmdDbGoTo = 31639;
inline constexpr std::uint32_t kCmdDbFind = 31643;
inline constexpr std::uint32_t kCmdDbFindColumn = 31641;
inline constexpr std::uint32_t kCmdDbRangeFrom = 31646;
inline constexpr std::uint32_t kCmdDbRangeTo = 31647;
inline constexpr std::uint32_t kCmdDbOptions = 31653;
inline constexpr std::uint32_t kCmdDbRefresh = 31257;
inline constexpr std::uint32_t kCmdDbOpenFile = 31654;
inline constexpr std::uint32_t kCmdDbDeleteFile = 31655;
inline constexpr std::uint32_t kCmdDbReplaceFile = 31656;
inline constexpr std::uint32_t kCmdDbSaveFileAs = 31657;
inline constexpr std::uint32_t kCmdDbOpenImage = 31658;
inline constexpr std::uint32_t kCmdDbDeleteRecords = 57632;
inline constexpr std::uint32_t kCmdDbCopy = 57634;
inline constexpr std::uint32_t kCmdDbCurrentReport = 31516;
inline constexpr std::uint32_t kCmdDbSelectAll = 30778;
inline constexpr std::uint32_t kCmdDbSelectNone = 30777;
inline constexpr std::uint32_t kCmdDbHideColumn = 31575;
inline constexpr std::uint32_t kCmdDbSelectColumns = 31576;
inline constexpr std::uint32_t kCmdDbAddColumn = 31650;
inline constexpr std::uint32_t kCmdDbDeleteColumn = 31651;
inline constexpr std::uint32_t kCmdDbModifyColumn = 31652;

// Application commands of the View > Database menu and the image view.
inline constexpr std::uint32_t kCmdDbConnect = 31627;
inline constexpr std::uint32_t kCmdDbNew = 31634;
inline constexpr std::uint32_t kCmdDbDrop = 31636;
inline constexpr std::uint32_t kCmdDbDisconnect = 31637;
inline constexpr std::uint32_t kCmdDbInsertImage = 31648;

// Status panes of the database layout.
inline constexpr std::uint32_t kPaneDbTotal = 563;
inline constexpr std::uint32_t kPaneDbPage = 566;

// Child ids.
inline constexpr int kDbListId = 59649;
inline constexpr int kDbToolbarId = 59650;

}  // namespace kdb

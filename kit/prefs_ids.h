// The numbers of the preferences: dialog templates, controls, icons of the miscellaneous page's tree
// and the commands that open the sheet. The one list of them.
#pragma once

#include <cstdint>

namespace kapp {

// Dialog templates of the sheet's pages.
inline constexpr int kMiscPageTemplate = 321;
inline constexpr int kQuickSaveTemplate = 1260;
inline constexpr int kQuickRecordTemplate = 1482;
inline constexpr int kRecordTemplate = 1383;
inline constexpr int kAutoastroTemplate = 1386;
inline constexpr int kBatchRecordTemplate = 1385;
inline constexpr int kFilefmtTemplate = 181;
inline constexpr int kGridTemplate = 218;
inline constexpr int kMarkerTxtTemplate = 1356;
inline constexpr int kVideoMiscTemplate = 413;
inline constexpr int kTargetTemplate = 1387;
inline constexpr int kMetadataTemplate = 1551;
inline constexpr int kReportTemplate = 1575;

// The tree-options control of the miscellaneous page.
inline constexpr int kMiscTreeId = 1187;

// Icons of the miscellaneous page's groups and value items.
enum MiscIcon : int {
  kIconFirst = 164,  // the list's first image: what a text-only item shows
  kIconValue = 183,
  kIconFile = 163,
  kIconPrivacy = 322,
  kIconLanguage = 395,
  kIconSidebar = 419,
  kIconUiStyle = 454,
  kIconOpencl = 452,
  kIconTemperatureUnit = 109,
  kIconStitch = 557,
  kIconSidebarSections = 407,
  kIconStitchScroll = 371,
  kIconAutoExposure = 439,
  kIconPolicy = 192,
  kIconTimestamp = 160,
  kIconZoom = 348,
  // Microscope edition only.
  kIconWhiteBalance = 438,
  kIconOwnFormat = 424,
  kIconCursor = 552,
  kIconCross = 553,
  kIconCursorType = 554,
  kIconExternal = 167,
  kIconExport = 170,
  kIconEdf = 556,
  kIconEdfMethod = 162,
  kIconEdfSize = 279,
};

// Commands that open the sheet.
inline constexpr std::uint32_t kCmdPreferences = 31107;            // application: first page
inline constexpr std::uint32_t kCmdGridSettings = 30978;           // grids menu and ruler: the grid page
inline constexpr std::uint32_t kCmdCameraPanePreferences = 30242;  // camera sidebar: the miscellaneous page

}  // namespace kapp

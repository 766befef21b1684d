// Command ids and settings names of the measurement exports and reports.
#pragma once

#include <cstdint>

namespace kmeasure {

// Measurement pane toolbar.
inline constexpr std::uint32_t kCmdExportHtml = 30327;
inline constexpr std::uint32_t kCmdExportExcel = 31565;
inline constexpr std::uint32_t kCmdExportCsv = 31566;
inline constexpr std::uint32_t kCmdAppendCsv = 31567;
inline constexpr std::uint32_t kCmdResetCsvTarget = 31568;

// Reports: the current template, and the report menu's items (at most 32 templates).
inline constexpr std::uint32_t kCmdCurrentReport = 31516;
inline constexpr std::uint32_t kCmdReportFirst = 30650;
inline constexpr std::uint32_t kCmdReportLast = 30681;
inline constexpr int kMaxReportMenuItems = int(kCmdReportLast - kCmdReportFirst + 1);

// Value-list destinations of the property pane.
inline constexpr int kValuesToClipboard = 0;
inline constexpr int kValuesToCsv = 1;
inline constexpr int kValuesToExcel = 2;

// Application settings of section "Settings".
inline constexpr char16_t kSettingsSection[] = u"Settings";
inline constexpr char16_t kCsvUtf8Setting[] = u"CSVUTF8";
inline constexpr char16_t kReportSetting[] = u"Report";

}  // namespace kmeasure

// The folder browser's numbers: commands of its context menu, the folders pane's buttons, the
// view's messages and timers, and the context menus of both editions.
#pragma once

#include <cstdint>

#include "platform/ui/resource.h"

namespace kbrowse {

namespace cmd {
inline constexpr std::uint32_t kOpen = 31440;
inline constexpr std::uint32_t kCut = 57635;
inline constexpr std::uint32_t kCopy = 57634;
inline constexpr std::uint32_t kPaste = 57637;
inline constexpr std::uint32_t kPasteShortcut = 57638;
inline constexpr std::uint32_t kDelete = 57632;
inline constexpr std::uint32_t kSortByName = 31248;  // ... 31252 by height: the sort keys 0 to 4
inline constexpr std::uint32_t kSortByHeight = 31252;
inline constexpr std::uint32_t kAscending = 31253;
inline constexpr std::uint32_t kDescending = 31254;
inline constexpr std::uint32_t kLargeIcons = 31255;
inline constexpr std::uint32_t kSmallIcons = 31256;
inline constexpr std::uint32_t kRefresh = 31257;
inline constexpr std::uint32_t kClearCache = 31258;
inline constexpr std::uint32_t kProperties = 31243;
inline constexpr std::uint32_t kStitch = 30244;
inline constexpr std::uint32_t kHdr = 30261;
inline constexpr std::uint32_t kColorComposite = 31409;
inline constexpr std::uint32_t kEdf = 31078;
inline constexpr std::uint32_t kSelectAll = 30778;
inline constexpr std::uint32_t kSelectNone = 30777;
// Folders pane toolbar.
inline constexpr std::uint32_t kBack = 30204;
inline constexpr std::uint32_t kForward = 30205;
inline constexpr std::uint32_t kBrowseCaptureFolder = 30206;
inline constexpr std::uint32_t kShowBrowser = 30207;
inline constexpr std::uint32_t kExploreCaptureFolder = 31569;
inline constexpr std::uint32_t kExploreRecordFolder = 31570;
}  // namespace cmd

namespace msg {
// From the worker: a pass ended with every item loaded. No parameters.
inline constexpr std::uint32_t kThumbnailsReady = 1129;
// Files dropped on the view, handled after the drag source has returned: wParam the heap DropBlock.
inline constexpr std::uint32_t kDropFiles = 1135;
// The folders pane's selection changed: the view asks for the folder and reloads.
inline constexpr std::uint32_t kChangeCurrentFolder = 1137;
// From the worker: thumbnails arrived, repaint (one posted at a time). No parameters.
inline constexpr std::uint32_t kThumbnailsArrived = 1139;
// From the periodic check's worker: its look at the folder; wParam the heap FolderLook.
inline constexpr std::uint32_t kFolderLooked = 1140;
}  // namespace msg

// Status-bar panes of the browser layout: the selected file, the size of the selection, the count.
inline constexpr std::uint32_t kStatusSelectionPane = 141;
inline constexpr std::uint32_t kStatusCountPane = 142;
inline constexpr std::uint32_t kStatusSizePane = 144;

// Timers of the view.
inline constexpr std::uint32_t kTimerCheck = 1;  // the periodic check, 2 to 4 s by list size
inline constexpr std::uint32_t kTimerSweep = 2;  // one cache sub-folder swept, every 5 minutes
inline constexpr std::uint32_t kCheckBaseMs = 2000;
inline constexpr std::uint32_t kCheckMaxMs = 4000;
inline constexpr std::uint32_t kSweepMs = 300000;

// The periodic check's period for a list of n items.
constexpr std::uint32_t check_period_ms(std::size_t n) {
  const std::size_t p = (n / 1000) * 1000 + kCheckBaseMs;
  return p > kCheckMaxMs ? kCheckMaxMs : static_cast<std::uint32_t>(p);
}

// Context menus: 428 microscope edition, 469 astronomy edition (stitching only).
inline constexpr ui::MenuEntry kMenu428[] = {
    {0, 0, u"Browse"},
    {1, cmd::kOpen, u"&Open"},
    {1, 0, nullptr},
    {1, cmd::kCut, u"Cu&t\tCtrl+X", "Ctrl+X"},
    {1, cmd::kCopy, u"&Copy\tCtrl+C", "Ctrl+C"},
    {1, cmd::kPaste, u"&Paste\tCtrl+V", "Ctrl+V"},
    {1, cmd::kPasteShortcut, u"Paste &Shortcut"},
    {1, cmd::kDelete, u"&Delete\tDel", "Del"},
    {1, 0, nullptr},
    {1, 0, u"&Sort"},
    {2, 31248, u"Sort by &Name"},
    {2, 31249, u"Sort by &Type"},
    {2, 31250, u"Sort by &Size"},
    {2, 31251, u"Sort by &Width"},
    {2, 31252, u"Sort by &Height"},
    {2, 0, nullptr},
    {2, cmd::kAscending, u"&Ascending"},
    {2, cmd::kDescending, u"&Descending"},
    {1, 0, u"&Icons"},
    {2, cmd::kLargeIcons, u"&Large Icons"},
    {2, cmd::kSmallIcons, u"&Small Icons"},
    {1, 0, nullptr},
    {1, cmd::kRefresh, u"&Refresh\tF5", "F5"},
    {1, 0, nullptr},
    {1, cmd::kProperties, u"&Properties..."},
    {1, 0, nullptr},
    {1, cmd::kStitch, u"S&titch...\tCtrl+Shift+T", "Ctrl+Shift+T"},
    {1, 0, nullptr},
    {1, cmd::kHdr, u"&High Dynamic Range (HDR)..."},
    {1, 0, nullptr},
    {1, cmd::kColorComposite, u"Color &Composite..."},
    {1, cmd::kEdf, u"ED&F...\tCtrl+F", "Ctrl+F"},
};
inline constexpr ui::MenuEntry kMenu469[] = {
    {0, 0, u"Browse"},
    {1, cmd::kOpen, u"&Open"},
    {1, 0, nullptr},
    {1, cmd::kCut, u"Cu&t\tCtrl+X", "Ctrl+X"},
    {1, cmd::kCopy, u"&Copy\tCtrl+C", "Ctrl+C"},
    {1, cmd::kPaste, u"&Paste\tCtrl+V", "Ctrl+V"},
    {1, cmd::kPasteShortcut, u"Paste &Shortcut"},
    {1, cmd::kDelete, u"&Delete\tDel", "Del"},
    {1, 0, nullptr},
    {1, 0, u"&Sort"},
    {2, 31248, u"Sort by &Name"},
    {2, 31249, u"Sort by &Type"},
    {2, 31250, u"Sort by &Size"},
    {2, 31251, u"Sort by &Width"},
    {2, 31252, u"Sort by &Height"},
    {2, 0, nullptr},
    {2, cmd::kAscending, u"&Ascending"},
    {2, cmd::kDescending, u"&Descending"},
    {1, 0, u"&Icons"},
    {2, cmd::kLargeIcons, u"&Large Icons"},
    {2, cmd::kSmallIcons, u"&Small Icons"},
    {1, 0, nullptr},
    {1, cmd::kRefresh, u"&Refresh\tF5", "F5"},
    {1, 0, nullptr},
    {1, cmd::kProperties, u"&Properties..."},
    {1, 0, nullptr},
    {1, cmd::kStitch, u"S&titch...\tCtrl+Shift+T", "Ctrl+Shift+T"},
};

}  // namespace kbrowse

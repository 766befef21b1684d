// Manual counting on the image views: the Manual command, the one dialog that follows the active
// view, the marks drawn over the view and placed or erased by its clicks, and the export to a new
// image window.
#pragma once

namespace kviews {
class CVantorView;
}

namespace kanalysis {

class CCountManualDlg;

void install_manual_count_commands();
// The dialog, when one is open, and the view it is attached to.
CCountManualDlg* manual_count_dialog();
kviews::CVantorView* manual_count_view();

}  // namespace kanalysis

// Manual counting on the image views and live windows: the Manual command, the one dialog that follows the active
// view, the marks drawn over the view and placed or erased by its clicks, and the export to a new
// image window.
#pragma once

namespace kviews {
class OverlayHost;
}

namespace kanalysis {

class CCountManualDlg;

void install_manual_count_commands();
// The dialog, when one is open, and the image view or live window it is attached to.
CCountManualDlg* manual_count_dialog();
kviews::OverlayHost* manual_count_view();

}  // namespace kanalysis

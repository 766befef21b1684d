// The image views' segmentation count commands (Process > Segmentation & Count).
#pragma once

namespace kviews {
class CVantorView;
}

namespace kanalysis {

class CCountResultDlg;

void install_count_commands();
// A window opened by a count (it keeps the segmentation), and its open result table.
bool is_count_result(const kviews::CVantorView* v);
CCountResultDlg* count_result_dialog(const kviews::CVantorView* v);

}  // namespace kanalysis

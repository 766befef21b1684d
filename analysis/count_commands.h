// The image views' segmentation count commands (Process > Segmentation & Count).
#pragma once

namespace kviews {
class CVantorView;
}

namespace kanalysis {

class CCountResultDlg;
class CCountHistogramDlg;
class CCountColorCubeDlg;

void install_count_commands();
// A window opened by a count (it keeps the segmentation), and its open result table.
bool is_count_result(const kviews::CVantorView* v);
CCountResultDlg* count_result_dialog(const kviews::CVantorView* v);
// The open histogram or colour-cube count of a view (it previews into the view's image).
bool has_count_dialog(const kviews::CVantorView* v);
CCountHistogramDlg* count_histogram_dialog(const kviews::CVantorView* v);
CCountColorCubeDlg* count_cube_dialog(const kviews::CVantorView* v);

}  // namespace kanalysis

// The image view's reports: "Current Report..." with the default template and the items of the
// "Report" menu, each with the view's picture (measurements drawn in) and its measurement rows.
#pragma once

#include <string>

namespace kviews {

class CVantorView;

// A report of the view with a template of the template folder (empty: the default one). False
// when the view has no image or no report was made.
bool MakeViewReport(CVantorView& v, const std::u16string& template_name);

// Adds the commands to the views (start-up).
void install_view_reports();

}  // namespace kviews

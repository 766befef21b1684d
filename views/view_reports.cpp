/*
 * Renders the image view with its overlays, collects its measurement rows and passes both to the
 * report builder, with menu commands that start this for the view they are sent to.
 */
#include "views/view_reports.h"

#include "measure/export/export_ids.h"
#include "measure/export/export_rows_build.h"
#include "measure/export/report_templates.h"
#include "measure/export/reports.h"
#include "views/vantor_view.h"

namespace kviews {
namespace {
CVantorView* view_of(ui::CommandTarget* t) { return dynamic_cast<CVantorView*>(t); }
}  // namespace

bool MakeViewReport(CVantorView& v, const std::u16string& template_name) {
  const kimage::Dib picture = v.RenderWithOverlays(nullptr, nullptr);
  if (picture.empty()) return false;
  // There is one table because there is one picture.
  std::vector<kmeasure::ExportRowTable> tables(1);
  kmeasure::AppendExportRows(v.layers(), tables[0]);
  return !kmeasure::CreateReport({&picture}, tables, template_name).empty();
}

void install_view_reports() {
  using E = ui::CommandTable::Entry;
  auto enabled = [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(view_of(t)->HasImage()); };
  CVantorView::AddCommands({
      E{kmeasure::kCmdCurrentReport, kmeasure::kCmdCurrentReport, 0,
        [](ui::CommandTarget* t, std::uint32_t) { MakeViewReport(*view_of(t), {}); }, enabled},
      E{kmeasure::kCmdReportFirst, kmeasure::kCmdReportLast, 0,
        [](ui::CommandTarget* t, std::uint32_t id) {
          const auto names = kmeasure::ReportMenuNames();
          // The id's distance from kCmdReportFirst picks the template: first + 2 takes names[2].
          // The names are read anew for each command, and an id beyond the list does nothing.
          const std::size_t index = id - kmeasure::kCmdReportFirst;
          if (index < names.size()) MakeViewReport(*view_of(t), names[index]);
        },
        enabled},
  });
}

}  // namespace kviews

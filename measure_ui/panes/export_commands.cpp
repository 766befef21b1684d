#include "measure_ui/panes/export_commands.h"

#include "measure_ui/panes/measure_list.h"
#include "measure_ui/panes/property_pane.h"

namespace kmeasure {

CsvAppendTarget& PaneCsvTarget() {
  static CsvAppendTarget target;
  return target;
}

void InstallMeasureExports() {
  // The property pane's segment lists: the same export, which only reads the object.
  SetSegmentExportHook([](const Shape& s, bool angles, int destination) {
    ExportValueTable(const_cast<Shape&>(s), !angles, destination);
  });
  // The pane owns its buttons; their work is the exports'.
  MeasurePaneHooks hooks = GetMeasurePaneHooks();
  hooks.exportHtml = [] { ExportMeasurementsHtml(); };
  hooks.exportExcel = [] { ExportMeasurementsExcel(); };
  hooks.exportCsv = [] { ExportMeasurementsCsv(); };
  hooks.appendCsv = [](std::u16string& path) {
    CsvAppendTarget& target = PaneCsvTarget();
    if (path.empty()) target.Reset();  // the pane forgot its file: ask again
    target.Append();
    path = target.path().toStdU16String();
  };
  SetMeasurePaneHooks(std::move(hooks));
}

}  // namespace kmeasure

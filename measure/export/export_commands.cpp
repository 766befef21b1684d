/*
 * Puts the export commands on the measurement pane's toolbar and routes the property pane's
 * value-list export to ExportValueTable. Installing only registers two hooks; the buttons are made
 * when the toolbar hook runs for a pane. Each action carries its command id as data, and Refresh
 * reads it back to decide whether the button is enabled: once at creation, after each command and
 * on a timer.
 */
#include "measure/export/export_commands.h"

#include <QAction>
#include <QTimer>
#include <QToolBar>

#include "measure/export/export_ids.h"
#include "measure/layers/hub.h"
#include "measure/panes/export_hooks.h"
#include "measure/panes/measure_list.h"
#include "outside/tavrin/tavrin.h"

namespace kmeasure {
namespace {

// How often the buttons' enabling follows the active image (the toolbar's idle refresh).
constexpr int kRefreshMs = 250;

struct Button {
  std::uint32_t id;
  const char* icon;
  const char16_t* tip;
  void (*run)();
};

// An entry with id 0 becomes a separator, so a real command must not use 0.
const Button kButtons[] = {
    {kCmdExportHtml, "export-html", u"ids_toolbarhtml", [] { ExportMeasurementsHtml(); }},
    {kCmdExportExcel, "export-excel", u"ids_exportexcel", [] { ExportMeasurementsExcel(); }},
    {kCmdExportCsv, "export-csv", u"ids_exportcsv", [] { ExportMeasurementsCsv(); }},
    {0, nullptr, nullptr, nullptr},
    {kCmdAppendCsv, "csv-append", u"ids_csvplus", [] { PaneCsvTarget().Append(); }},
    {kCmdResetCsvTarget, "csv-reset", u"ids_reset", [] { PaneCsvTarget().Reset(); }},
    {0, nullptr, nullptr, nullptr},
};

void Refresh(QToolBar* bar) {
  const bool objects = ActiveManagerHasObjects();
  for (QAction* a : bar->actions()) {
    const std::uint32_t id = a->data().toUInt();
    // Reset depends on a chosen append file, the others on measured objects. Separators carry no
    // data, read as id 0 and match neither branch.
    if (id == kCmdResetCsvTarget) a->setEnabled(PaneCsvTarget().HasPath());
    else if (id == kCmdExportHtml || id == kCmdExportExcel || id == kCmdExportCsv || id == kCmdAppendCsv)
      a->setEnabled(objects);
  }
}

}  // namespace

// One target for the whole program: every toolbar appends to the same file and sees the same path.
CsvAppendTarget& PaneCsvTarget() {
  static CsvAppendTarget target;
  return target;
}

bool ActiveManagerHasObjects() {
  const CLayerManager* m = Hub().active;
  if (!m) return false;
  for (const auto& l : m->layers)
    if (!l->objects.empty()) return true;
  return false;
}

void InstallMeasureExports() {
  SetValueTableExport([](Shape& s, bool lengths, int destination) { ExportValueTable(s, lengths, destination); });
  SetMeasurePaneToolbarHook([](QToolBar* bar, QWidget* pane) {
    for (const Button& b : kButtons) {
      if (!b.id) {
        bar->addSeparator();
        continue;
      }
      QAction* a = bar->addAction(QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(b.icon))),
                                  QString::fromUtf16(tavrin_string(b.tip)));
      a->setData(b.id);
      auto run = b.run;
      QObject::connect(a, &QAction::triggered, bar, [run, bar] {
        run();
        Refresh(bar);
      });
    }
    auto* timer = new QTimer(pane);
    // The bar is the connection's context, so a tick cannot reach a deleted bar even while the
    // pane, which owns the timer, still lives.
    QObject::connect(timer, &QTimer::timeout, bar, [bar] { Refresh(bar); });
    timer->start(kRefreshMs);
    Refresh(bar);
  });
}

}  // namespace kmeasure

/*
 * Turns the measurement list's rows into export rows, so exports show the same cell texts as the
 * list. A row map is built for one layer, each of its rows is filled slot by slot, and objects
 * also get their segment lengths as one joined text. The manager overload runs this for its layers
 * and then sets the calibrated flag, which the one-layer overload leaves alone.
 */
#include "measure/export/export_rows_build.h"

#include "measure/layers/list_rows.h"
#include "measure/settings/definitions.h"
#include "measure/settings/drawing_settings.h"
#include "measure/settings/units.h"
#include "platform/base/format.h"

namespace kmeasure {

bool IsCalibrated(const CLayerManager& m) {
  const UnitTable& u = Units();
  const int cur = u.lengthUnit;
  return m.resolution > kCalibrationEpsilon && cur >= 0 && cur < kUnitSlots && u.slots[std::size_t(cur)].ratio > 0;
}

// Slot 0 needs only to be visible; its identity is not looked at.
std::vector<int> WrittenSlots(const ColumnLayout& layout) {
  std::vector<int> v;
  for (int i = 0; i < kLayoutSlots; ++i) {
    const ColumnSlot& s = layout.slots[std::size_t(i)];
    if (s.visible && (i == 0 || s.identity != 0)) v.push_back(i);
  }
  return v;
}

void AppendExportRows(CLayerManager* manager, CLayer& layer, ExportRowTable& table) {
  MeasureRowMap rows;
  // Row types count only when both definition tables are loaded; otherwise the map is built with
  // none.
  const int rowTypes = Defs().rowTypes && Defs().luaObjects ? int(Defs().rowTypes->size()) : 0;
  rows.Build(&layer, Drawing().showSubobj, rowTypes);
  const ColumnLayout& layout = Layout();
  const std::u16string decimals = DecimalsFormat(Units().decimals, NumberForm::One);
  for (int r = 0; r < rows.Count(); ++r) {
    const ListRow& lr = rows.At(r);
    if (lr.kind == ListRow::Kind::Group && layer.groups[std::size_t(lr.index)].members.empty()) continue;
    ExportRow row;
    for (int i = 0; i < kLayoutSlots; ++i) {
      const ColumnSlot& s = layout.slots[std::size_t(i)];
      // Slot 0 is filled even when hidden. Other unused slots keep an empty cell, so cell indexes
      // still match layout slots.
      if (i > 0 && (!s.visible || s.identity == 0)) continue;
      row.cells[std::size_t(i)] = MeasureCellText(manager, &layer, rows, r, ListColumn{s.identity, s.columnKey});
      if (row.cells[std::size_t(i)].size() > kExportCellUnits) row.cells[std::size_t(i)].resize(kExportCellUnits);
    }
    if (lr.kind == ListRow::Kind::Object) {
      const Shape& shape = *layer.objects[std::size_t(lr.index)];
      for (std::uint32_t k = 0; k < shape.GetSubLengthCount(); ++k) {
        double v = 0;
        if (!shape.GetSubLength(int(k), v)) continue;
        std::u16string piece = kbase::format(decimals.c_str(), v);
        // The 1 reserves room for the separator. Stopping before a value that does not fit keeps
        // the list ending in a whole number.
        if (row.subValues.size() + piece.size() + 1 > kExportSubValueUnits) break;
        if (!row.subValues.empty()) row.subValues += u';';
        row.subValues += piece;
      }
    }
    table.rows.push_back(std::move(row));
  }
}

void AppendExportRows(CLayerManager& manager, ExportRowTable& table) {
  for (auto& layer : manager.layers) AppendExportRows(&manager, *layer, table);
  table.calibrated = IsCalibrated(manager) ? 1 : 0;
}

}  // namespace kmeasure

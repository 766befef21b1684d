// Export rows of layers: the cell texts of every measurement-list row, one cell per layout slot.
#pragma once

#include "measure/layers/layers.h"
#include "measure/settings/export_rows.h"

namespace kmeasure {

// The rows of one layer (objects, combined objects, row types) appended to the table.
void AppendExportRows(CLayerManager* manager, CLayer& layer, ExportRowTable& table);
// Every layer of the manager in layer order, then the table's calibrated flag.
void AppendExportRows(CLayerManager& manager, ExportRowTable& table);
// Resolution above the epsilon and a current length unit with a positive ratio.
bool IsCalibrated(const CLayerManager& manager);

// The columns a report or a CSV data line writes: the shown slots with an identity (slot 0 when
// shown), in slot order.
std::vector<int> WrittenSlots(const ColumnLayout& layout);

}  // namespace kmeasure

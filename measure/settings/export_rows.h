// Export rows: one record of cell texts per measurement-list row (a cell per list-layout slot and
// the sub-values), collected per layer set; and the choice of the columns an export writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "measure/settings/column_layout.h"

namespace kmeasure {

inline constexpr std::size_t kExportCellUnits = 127;  // a cell's text without its terminator
inline constexpr std::size_t kExportSubValueUnits = 1023;

struct ExportRow {
  std::array<std::u16string, kLayoutSlots> cells;  // cell 0: the 1-based row number
  std::u16string subValues;                        // segment lengths joined by ";"
};

struct ExportRowTable {
  std::vector<ExportRow> rows;
  std::int32_t calibrated = 0;
};

// A copy of the layout in which every slot 1..127 without a value in any of the rows is hidden;
// slot 0 keeps its flag. A cell counts only in a shown slot with an identity.
ColumnLayout CountColumnValues(const ColumnLayout& layout, const std::vector<ExportRowTable>& tables);
ColumnLayout CopyColumnWidths(const ColumnLayout& layout, const ExportRowTable& table);
// Whether an export writes the slot of such a copy: shown, and slot 0 or a slot with an identity.
bool IsExportedSlot(const ColumnLayout& copy, int slot);

}  // namespace kmeasure

// Column presets of the measurement list: a named snapshot of the list layout, made from the
// current layout, checked against the current column types and applied back.
#pragma once

#include <optional>

#include "measure/settings/column_layout.h"
#include "measure/settings/definitions.h"

namespace kmeasure {

inline constexpr std::uint32_t kCmdPresetAdd = 31598, kCmdPresetManage = 31599, kCmdPresetFirst = 31600,
                               kCmdPresetLast = 31619;
inline constexpr std::size_t kPresetNameUnits = 255;

// The entries of the layout's used slots (the row number first, widths limited to 16..512 at 96 dpi).
ColumnPreset MakeColumnPreset(const ColumnLayout& layout, const Definitions& defs, std::u16string name, int dpi);
// The preset as it can apply now: entries of unknown kinds or removed column types dropped, column
// types it does not name appended hidden; none when it repeats a column or does not begin with the
// row number and the name.
std::optional<ColumnPreset> ValidateColumnPreset(const ColumnPreset& preset, const Definitions& defs, int dpi);
// Replaces every slot of the layout by the entries of a validated preset.
void ApplyColumnPreset(ColumnLayout& layout, const ColumnPreset& preset, const Definitions& defs);

}  // namespace kmeasure

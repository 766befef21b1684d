/*
 * Converts between the live column layout and a named preset. MakeColumnPreset takes the snapshot,
 * ValidateColumnPreset adapts a stored one to the column types of today, and ApplyColumnPreset
 * writes the result into the slots. A standard column is known by its kind alone, a column type by
 * kPresetColumnType plus its key.
 */
#include "measure_ui/panes/column_presets.h"

#include <algorithm>
#include <set>

#include "measure/shapes/shape.h"
#include "outside/tavrin/tavrin.h"

namespace kmeasure {

namespace {
constexpr std::int32_t kPresetColumnType = 128;
}

ColumnPreset MakeColumnPreset(const ColumnLayout& layout, const Definitions& defs, std::u16string name, int dpi) {
  ColumnPreset p;
  if (name.size() > kPresetNameUnits) name.resize(kPresetNameUnits);
  p.name = std::move(name);
  for (int i = 0; i < kLayoutSlots; ++i) {
    const ColumnSlot& s = layout.slots[size_t(i)];
    ColumnPresetEntry e;
    // Slot 0 is the row number whatever its identity says; ValidateColumnPreset insists on that
    // first entry.
    if (i == 0) {
      e.kind = 0;
    } else if (s.identity == kColumnTypeIdentity) {
      if (!defs.FindColumnType(s.columnKey)) continue;
      e.kind = kPresetColumnType;
      e.key = s.columnKey;
    } else if (s.identity >= 1 && s.identity <= 127) {
      e.kind = s.identity;
    } else {
      continue;
    }
    // At 96 dpi a width of 10 becomes 16, 300 stays and 600 becomes 512.
    e.width = s.width <= 15 ? 16 : std::min(s.width, ScaleToDpi(512, dpi));
    e.visible = s.visible;
    p.entries.push_back(std::move(e));
  }
  return p;
}

std::optional<ColumnPreset> ValidateColumnPreset(const ColumnPreset& preset, const Definitions& defs, int dpi) {
  ColumnPreset p = preset;
  std::erase_if(p.entries, [&](const ColumnPresetEntry& e) {
    if (e.kind > kStandardColumns && e.kind < kPresetColumnType) return true;
    return e.kind >= kPresetColumnType && !defs.FindColumnType(e.key);
  });
  // Column types share one kind, so their repeats are found by key and those of standard columns
  // by kind.
  std::set<std::int32_t> kinds;
  std::set<std::string> keys;
  for (const ColumnPresetEntry& e : p.entries) {
    const bool fresh = e.kind >= kPresetColumnType ? keys.insert(e.key).second : kinds.insert(e.kind).second;
    if (!fresh) return std::nullopt;
  }
  if (p.entries.size() < 2 || p.entries[0].kind != 0 || p.entries[1].kind != 1) return std::nullopt;
  // keys now holds each column type the preset names, so only the others are appended, with
  // visible 0.
  if (defs.columnTypes)
    for (const ColumnType& t : *defs.columnTypes)
      if (!keys.count(t.key)) p.entries.push_back({kPresetColumnType, ScaleToDpi(96, dpi), 0, t.key});
  return p;
}

void ApplyColumnPreset(ColumnLayout& layout, const ColumnPreset& p, const Definitions& defs) {
  // Slots beyond the last entry keep their default state; entries beyond kLayoutSlots are dropped.
  layout = ColumnLayout{};
  const size_t n = std::min(p.entries.size(), size_t(kLayoutSlots));
  for (size_t i = 0; i < n; ++i) {
    const ColumnPresetEntry& e = p.entries[i];
    ColumnSlot& s = layout.slots[i];
    s.width = e.width;
    s.visible = e.visible;
    if (e.kind >= kPresetColumnType) {
      s.identity = kColumnTypeIdentity;
      s.columnKey = e.key;
      if (const ColumnType* t = defs.FindColumnType(e.key)) s.header = t->name;
    } else {
      s.identity = e.kind;
      if (const char16_t* key = ColumnKey(e.kind)) s.header = tavrin_string(key);
    }
  }
}

}  // namespace kmeasure

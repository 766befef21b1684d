/*
 * Decides which list columns carry data in an export. HideEmpty clears the shown flag in a copy of
 * the layout, so the caller's own layout stays as it is, and IsExportedSlot is then asked about
 * that copy.
 */
#include "measure/settings/export_rows.h"

namespace kmeasure {
namespace {

ColumnLayout HideEmpty(const ColumnLayout& layout, const std::vector<const ExportRowTable*>& tables) {
  ColumnLayout copy = layout;
  for (int i = 1; i < kLayoutSlots; ++i) {
    ColumnSlot& s = copy.slots[std::size_t(i)];
    bool value = false;
    // A slot that is hidden or has no identity skips the search, so value stays false and text in
    // its cells cannot bring it back.
    if (s.visible && s.identity != 0)
      for (const ExportRowTable* t : tables) {
        for (const ExportRow& r : t->rows)
          if (!r.cells[std::size_t(i)].empty()) {
            value = true;
            break;
          }
        if (value) break;
      }
    if (!value) s.visible = 0;
  }
  return copy;
}

}  // namespace

ColumnLayout CountColumnValues(const ColumnLayout& layout, const std::vector<ExportRowTable>& tables) {
  std::vector<const ExportRowTable*> p;
  for (const ExportRowTable& t : tables) p.push_back(&t);
  return HideEmpty(layout, p);
}

ColumnLayout CopyColumnWidths(const ColumnLayout& layout, const ExportRowTable& table) {
  return HideEmpty(layout, {&table});
}

bool IsExportedSlot(const ColumnLayout& copy, int slot) {
  if (slot < 0 || slot >= kLayoutSlots) return false;
  const ColumnSlot& s = copy.slots[std::size_t(slot)];
  return s.visible && (slot == 0 || s.identity != 0);
}

}  // namespace kmeasure

/*
 * Builds, checks, encodes and updates the column layout of the measurement list.
 * DefaultColumnLayout makes a fresh one, ValidateLayout turns stored arrays into one, and
 * EncodeLayoutOrder produces the order array for storing. ValidateLayout sets no headers, so
 * RefreshLayoutHeaders has to follow it. Apart from slot 0, identity 0 ends the used slots; the
 * header refresh and the merge stop there, so the used slots must have no gaps.
 */
#include "measure/settings/column_layout.h"

#include <algorithm>

#include "measure/shapes/shape.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/wintypes.h"

namespace kmeasure {

ColumnLayout& Layout() {
  static ColumnLayout l;
  return l;
}

// Size 96 at 144 dots per inch gives 144.
int ScaleToDpi(int size, int dpi) { return MulDiv(size, dpi, 96); }

ColumnLayout DefaultColumnLayout(const Definitions& defs, int dpi) {
  ColumnLayout l;
  const int w = ScaleToDpi(96, dpi);
  int n = 0;
  for (; n <= kStandardColumns; ++n) {
    ColumnSlot& s = l.slots[std::size_t(n)];
    s.identity = n, s.width = w, s.visible = n <= 12 ? 1 : 0;
  }
  if (defs.columnTypes)
    for (const ColumnType& t : *defs.columnTypes) {
      // Column types start at slot 25, so 103 of them fit; further ones are left out.
      if (!t.shown || n >= kLayoutSlots) continue;
      ColumnSlot& s = l.slots[std::size_t(n++)];
      s.identity = kColumnTypeIdentity, s.columnKey = t.key, s.header = t.name, s.width = w, s.visible = 1;
    }
  return l;
}

std::array<std::uint32_t, kLayoutSlots> EncodeLayoutOrder(const ColumnLayout& layout, const Definitions& defs) {
  std::array<std::uint32_t, kLayoutSlots> out{};
  for (int i = 1; i < kLayoutSlots; ++i) {
    const ColumnSlot& s = layout.slots[std::size_t(i)];
    if (s.identity == kColumnTypeIdentity) {
      const int pos = defs.ColumnTypePosition(s.columnKey);
      // List position 2 is stored as 0x80000002. A removed type gives 0, which ValidateLayout
      // refuses if used slots follow, so MergeLayoutColumnTypes has to take such slots out first.
      out[std::size_t(i)] = pos < 0 ? 0 : kColumnTypeBit + std::uint32_t(pos);
    } else if (s.identity >= 0 && s.identity < kLayoutSlots) {
      out[std::size_t(i)] = std::uint32_t(s.identity);
    }
  }
  return out;
}

bool ValidateLayout(ColumnLayout& out, const std::array<std::uint32_t, kLayoutSlots>& order,
                    const std::array<std::int32_t, kLayoutSlots>& widths,
                    const std::array<std::int32_t, kLayoutSlots>& visible, const Definitions& defs, int dpi) {
  if (order[0] != 0 || order[1] != 1) return false;
  bool ended = false;
  for (int i = 1; i < kLayoutSlots; ++i) {
    // After the first 0 only zeros may follow, and no other identity may occur twice.
    if (order[std::size_t(i)] == 0) {
      ended = true;
    } else if (ended) {
      return false;
    } else {
      for (int j = 1; j < i; ++j)
        if (order[std::size_t(j)] == order[std::size_t(i)]) return false;
    }
  }
  const int maxW = ScaleToDpi(512, dpi), defW = ScaleToDpi(96, dpi);
  ColumnLayout l;
  std::vector<bool> named(defs.columnTypes ? defs.columnTypes->size() : 0, false);
  for (int i = 0; i < kLayoutSlots; ++i) {
    ColumnSlot& s = l.slots[std::size_t(i)];
    const std::uint32_t id = order[std::size_t(i)];
    if (i > 0 && id == 0) break;
    s.visible = visible[std::size_t(i)];
    const std::int32_t w = widths[std::size_t(i)];
    // At 96 dots per inch, 0 becomes 96, 600 becomes 512 and 5 becomes 16; the lower limit is not
    // scaled.
    s.width = w == 0 ? defW : w > maxW ? maxW : w < 16 ? 16 : w;
    if (i == 0) continue;
    if (id <= std::uint32_t(kStandardColumns)) {
      s.identity = std::int32_t(id);
    } else if (id & kColumnTypeBit) {
      const std::uint32_t pos = id & ~kColumnTypeBit;
      if (!defs.columnTypes || pos >= defs.columnTypes->size()) return false;
      s.identity = kColumnTypeIdentity;
      s.columnKey = (*defs.columnTypes)[pos].key;
      named[pos] = true;
    } else {
      return false;
    }
  }
  // Each listed column type must have a slot; a layout stored before a type was added is refused.
  if (std::find(named.begin(), named.end(), false) != named.end()) return false;
  out = std::move(l);
  return true;
}

void RefreshLayoutHeaders(ColumnLayout& layout, Definitions& defs) {
  for (int i = 0; i < kLayoutSlots; ++i) {
    ColumnSlot& s = layout.slots[std::size_t(i)];
    if (i > 0 && s.identity == 0) break;
    if (s.identity == kColumnTypeIdentity) {
      if (!defs.columnTypes) continue;
      for (ColumnType& t : *defs.columnTypes)
        if (t.key == s.columnKey) {
          s.header = t.name;
          // The slot's flag wins over the one in the type list.
          t.shown = s.visible != 0;
        }
    } else if (const char16_t* key = ColumnKey(s.identity)) {
      s.header = tavrin_string(key);
    }
  }
}

void MergeLayoutColumnTypes(ColumnLayout& layout, const Definitions& defs, int dpi) {
  std::vector<ColumnSlot> used;
  for (int i = 0; i < kLayoutSlots; ++i) {
    const ColumnSlot& s = layout.slots[std::size_t(i)];
    if (i > 0 && s.identity == 0) break;
    if (s.identity == kColumnTypeIdentity && !defs.FindColumnType(s.columnKey)) continue;
    used.push_back(s);
  }
  if (defs.columnTypes)
    for (const ColumnType& t : *defs.columnTypes) {
      const bool present = std::any_of(used.begin(), used.end(), [&](const ColumnSlot& s) {
        return s.identity == kColumnTypeIdentity && s.columnKey == t.key;
      });
      if (present || used.size() >= std::size_t(kLayoutSlots)) continue;
      // New types get the default width; when all 128 slots are taken, the type is left out.
      used.push_back(ColumnSlot{ScaleToDpi(96, dpi), 1, t.name, kColumnTypeIdentity, t.key});
    }
  // Slots beyond the used ones keep identity 0 and so mark the end.
  ColumnLayout l;
  std::copy(used.begin(), used.end(), l.slots.begin());
  layout = std::move(l);
}

}  // namespace kmeasure

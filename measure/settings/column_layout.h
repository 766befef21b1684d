// The program-wide layout of the measurement list: 128 slots in display order, each with a width,
// a visible flag, a header and a column identity (0 the row number in slot 0 and the end of the
// used slots elsewhere, 1..24 a standard column, or a column type named by its key).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "measure/settings/definitions.h"

namespace kmeasure {

inline constexpr int kLayoutSlots = 128;
inline constexpr int kStandardColumns = 24;
inline constexpr std::int32_t kColumnTypeIdentity = 128;      // the slot names the column type columnKey
inline constexpr std::uint32_t kColumnTypeBit = 0x80000000u;  // stored form: bit 31 + list position

struct ColumnSlot {
  std::int32_t width = 0;
  std::int32_t visible = 0;
  std::u16string header;
  std::int32_t identity = 0;
  std::string columnKey;
  friend bool operator==(const ColumnSlot&, const ColumnSlot&) = default;
};

struct ColumnLayout {
  std::array<ColumnSlot, kLayoutSlots> slots{};
  friend bool operator==(const ColumnLayout&, const ColumnLayout&) = default;
};

ColumnLayout& Layout();

// Sizes given at 96 dots per inch, scaled to the screen.
int ScaleToDpi(int size, int dpi);

// Row number, the 24 standard columns (1..12 visible) and every shown column type.
ColumnLayout DefaultColumnLayout(const Definitions& defs, int dpi);

// The stored identities: the standard identity, or bit 31 plus the column type's list position
// (0 for a column type that is no longer listed).
std::array<std::uint32_t, kLayoutSlots> EncodeLayoutOrder(const ColumnLayout& layout, const Definitions& defs);

// Checks and converts stored arrays; false leaves out unchanged.
bool ValidateLayout(ColumnLayout& out, const std::array<std::uint32_t, kLayoutSlots>& order,
                    const std::array<std::int32_t, kLayoutSlots>& widths,
                    const std::array<std::int32_t, kLayoutSlots>& visible, const Definitions& defs, int dpi);

// Headers of the used slots (translated standard captions, column type names) and the column
// types' shown flags from their slots.
void RefreshLayoutHeaders(ColumnLayout& layout, Definitions& defs);

// Keeps a layout in step with a replaced column-type list: slots of removed types are taken out
// (the later slots move up) and new types are appended, visible, after the last used slot.
void MergeLayoutColumnTypes(ColumnLayout& layout, const Definitions& defs, int dpi);

}  // namespace kmeasure

// The unit table's used slots as the unit menus list them.
#pragma once

#include <vector>

#include "kit/frame_ids.h"
#include "measure/settings/units.h"

namespace kmeasure {

// The names and abbreviations of the used slots, in slot order.
std::vector<kapp::UnitText> UsedUnitTexts(const UnitTable& t);

}  // namespace kmeasure

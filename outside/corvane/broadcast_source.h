// The size of the source buffer that corvane_openbroadcat fills.
#pragma once

#include <cstddef>

inline constexpr std::size_t kCorvaneBroadcastSourceUnits = 2048;  // UTF-16 units, with the end

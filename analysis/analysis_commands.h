// Command ids of the analysis tools.
#pragma once

#include <cstdint>

namespace kanalysis::cmd {

inline constexpr std::uint32_t kSurfacePlot = 30915;
inline constexpr std::uint32_t kColorComposite = 31409;
inline constexpr std::uint32_t kEditDyeList = 31408;

}  // namespace kanalysis::cmd

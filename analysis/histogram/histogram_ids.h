// Command ids and settings of the histogram pane.
#pragma once

#include <cstdint>

namespace kanalysis::histogram {

inline constexpr std::uint32_t kCmdPause = 31473;
inline constexpr std::uint32_t kCmdOptions = 31469;
inline constexpr std::uint32_t kCmdBestFit = 31472;
inline constexpr std::uint32_t kCmdZoomInX = 31459;
inline constexpr std::uint32_t kCmdZoomOutX = 31460;
inline constexpr std::uint32_t kCmdZoomInY = 31461;
inline constexpr std::uint32_t kCmdZoomOutY = 31462;
inline constexpr std::uint32_t kCmdExport = 31659;

inline constexpr char16_t kSettingsSection[] = u"Histogram";
inline constexpr char16_t kLinearValue[] = u"Linear";
inline constexpr char16_t kStatisticsValue[] = u"Var";

// Live buffers: at most two frames wait while one is shown.
inline constexpr int kLiveBuffers = 3;

}  // namespace kanalysis::histogram

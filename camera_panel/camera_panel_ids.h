// Control ids and private messages of the camera pane's groups.
#pragma once

#include <cstdint>

namespace kcam {

// Exposure and gain group.
inline constexpr int kIdAutoExposure = 1129;
inline constexpr int kIdTargetSlider = 1132;
inline constexpr int kIdTimeSlider = 1137;
inline constexpr int kIdTargetText = 1139;
inline constexpr int kIdGainSlider = 1142;
inline constexpr int kIdTimeButton = 1144;
inline constexpr int kIdGainText = 1157;
inline constexpr int kIdDefaults = 1316;

// The automatic exposure's brightness target: slider range and the Defaults value.
inline constexpr int kTargetMin = 16;
inline constexpr int kTargetMax = 220;
inline constexpr std::uint16_t kTargetDefault = 120;

// Camera kinds of the current-camera record (the video window's source kinds).
inline constexpr std::uint32_t kKindNone = 0;
inline constexpr std::uint32_t kKindNative = 1;
inline constexpr std::uint32_t kKindNetwork = 2;
inline constexpr std::uint32_t kKindEngineDevice = 3;

// Camera option: the auto-exposure policy, 0 to 3 (which of time and gain it may move).
inline constexpr std::uint32_t kOptionAutoExposurePolicy = 16;

// Live areas the pane shows or hides in the live window (lParam of the area message).
inline constexpr std::intptr_t kAreaExposure = 0;

// Slider drags reach the camera at most this often; the last position always gets there.
inline constexpr int kApplyIntervalMs = 40;

}  // namespace kcam

// Command ids of the Image, Adjust and Process menus on a still image, and the step-name keys.
#pragma once

#include <cstdint>

namespace kproc::cmd {

// Registration code such as install_profile in profile.cpp hands these numbers to a view's command
// table, so no two commands here may share one. The list is not sorted by value: kCurve, 30884,
// comes after kHms, 30891. A new id has to be compared with the whole list, not just with its
// neighbours.
inline constexpr std::uint32_t kColorQuantize = 30882;
inline constexpr std::uint32_t kGrayScale = 30883;
inline constexpr std::uint32_t kDecolor = 31021;
inline constexpr std::uint32_t kBrightnessContrast = 30889;
inline constexpr std::uint32_t kAdjustColor = 30890;
inline constexpr std::uint32_t kHms = 30891;
inline constexpr std::uint32_t kCurve = 30884;
inline constexpr std::uint32_t kFilterColor = 30893;
inline constexpr std::uint32_t kExtractColor = 30894;
inline constexpr std::uint32_t kInvert = 30895;
inline constexpr std::uint32_t kEdgePreservingSmooth = 30781;
inline constexpr std::uint32_t kDetailEnhance = 30782;
inline constexpr std::uint32_t kAutoLevel = 30885;
inline constexpr std::uint32_t kAutoContrast = 30886;
inline constexpr std::uint32_t kRotate90 = 30896;
inline constexpr std::uint32_t kRotate180 = 30897;
inline constexpr std::uint32_t kRotate270 = 30898;
inline constexpr std::uint32_t kRotateArbitrary = 30899;
inline constexpr std::uint32_t kFlipHorizontal = 30900;
inline constexpr std::uint32_t kFlipVertical = 30901;
inline constexpr std::uint32_t kCrop = 30902;
inline constexpr std::uint32_t kImageSize = 30903;
inline constexpr std::uint32_t kHistogram = 30954;
// profile.cpp registers this id twice for still image views, once with the handler that opens the
// window and once with the callback that sets the enabled state and the check mark. Both entries
// must use the same number to act on one menu item.
inline constexpr std::uint32_t kProfile = 30916;
inline constexpr std::uint32_t kResolution = 30866;
inline constexpr std::uint32_t kDpi = 31517;
inline constexpr std::uint32_t kDeinterlace = 31449;
inline constexpr std::uint32_t kWiener = 31444;
inline constexpr std::uint32_t kBilateral = 30264;
inline constexpr std::uint32_t kNonLocalMeans = 30263;
inline constexpr std::uint32_t kBm3d = 31524;
inline constexpr std::uint32_t kUnsharpMask = 31403;
inline constexpr std::uint32_t kLaplacianSharpen = 31401;
// This value fills the gap between kHms, 30891, and kFilterColor, 30893, which the upper part of
// the list seems to leave free.
inline constexpr std::uint32_t kGamma = 30892;
inline constexpr std::uint32_t kClahe = 31400;
inline constexpr std::uint32_t kLocalColorCorrection = 30955;
inline constexpr std::uint32_t kAmsr = 31445;
inline constexpr std::uint32_t kFilterSheet = 30905;
inline constexpr std::uint32_t kPseudoColor = 30910;
inline constexpr std::uint32_t kRange = 30906;
inline constexpr std::uint32_t kBinary = 30908;
// The main frame's Options menu.
inline constexpr std::uint32_t kAutoCorrection = 30904;

}  // namespace kproc::cmd

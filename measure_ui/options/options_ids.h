// Numbers of the measurement options: pages of the sheet, layer events the pages raise, the
// commands that open the dialogs and the private messages they post.
#pragma once

#include <cstdint>

namespace kmeasure {

// Pages of the measurement options sheet, in the order of its navigation list.
enum OptionsPage : int {
  kPageGeneral = 0,
  kPageLengthUnit = 1,
  kPageAngleUnit = 2,
  kPageMeasureList = 3,
  kPageObject = 4
};

// Commands that open the sheet or the calibration dialogs.
namespace optcmd {
inline constexpr std::uint32_t kMeasurementOptions = 30862;  // Options > Measurement...
inline constexpr std::uint32_t kUnitCustomize = 31175;       // the length-unit menu's customise item
inline constexpr std::uint32_t kAngleUnit = 30233;           // the ruler menu's Angle Unit...
inline constexpr std::uint32_t kSelectColumns = 31576;       // the list header's Select...
inline constexpr std::uint32_t kPaneSettings = 30338;        // the measurement pane's settings button
inline constexpr std::uint32_t kMagnification = 30881;       // Magnification...
inline constexpr std::uint32_t kCalibrate = 31002;           // the view's Calibrate...
inline constexpr std::uint32_t kGrayCalibration = 31399;     // the view's Gray Calibration...
inline constexpr std::uint32_t kEndPointNormal = 31194;      // the calibration line's end-point menu
inline constexpr std::uint32_t kEndPointH = 31195;
}  // namespace optcmd

// Private messages.
// (The calibration change to the main frame is kapp::msg::kUnitsChanged.)
inline constexpr std::uint32_t kMsgGreyValue = 2135;  // the engine's grey value, wParam value x 10

// Limits of the general page.
inline constexpr int kLabelFontMin = 4, kLabelFontMax = 144;
inline constexpr int kMaxDecimals = 6;

}  // namespace kmeasure

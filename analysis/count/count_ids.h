// Command, dialog and control ids of the segmentation count.
#pragma once

#include <cstdint>

namespace kanalysis::count_ids {

// Image view commands ("Seg&mentation && Count" of the Process menu).
inline constexpr std::uint32_t kCountWatershed = 30256;
inline constexpr std::uint32_t kCountOtsuDark = 30257;
inline constexpr std::uint32_t kCountOtsuBright = 30258;
inline constexpr std::uint32_t kCountResult = 30259;

// Count options dialog.
inline constexpr int kOptionsDialog = 481;
inline constexpr int kApproximation = 1065;
inline constexpr int kWithHoles = 1447;
inline constexpr int kStyle = 1061;
inline constexpr int kObjectColor = 1082;
inline constexpr int kLabelMethod = 1070;
inline constexpr int kLabelColor = 1078;
inline constexpr int kLabelType = 1072;
inline constexpr int kAreaOn = 1066;
inline constexpr int kAreaMin = 1039;
inline constexpr int kAreaMax = 1041;
inline constexpr int kPerimeterOn = 1076;
inline constexpr int kPerimeterMin = 1044;
inline constexpr int kPerimeterMax = 1048;

// Count result dialog.
inline constexpr int kResultDialog = 489;
inline constexpr int kResultList = 1136;
inline constexpr int kResultExport = 1092;

}  // namespace kanalysis::count_ids

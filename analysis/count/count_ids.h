// Command, dialog and control ids of the segmentation count.
#pragma once

#include <cstdint>

namespace kanalysis::count_ids {

// Image view commands ("Segmentation && &Count" of the Process menu).
inline constexpr std::uint32_t kCountWatershed = 30256;
inline constexpr std::uint32_t kCountOtsuDark = 30257;
inline constexpr std::uint32_t kCountOtsuBright = 30258;
inline constexpr std::uint32_t kCountResult = 30259;
inline constexpr std::uint32_t kCountSplit = 30260;
// The values in this block do not follow the order of the names: both histogram commands lie below
// kCountWatershed, and 30261 has no name here. Compare against the names, not against a range.
inline constexpr std::uint32_t kCountHsvHistogram = 30254;
inline constexpr std::uint32_t kCountRgbHistogram = 30255;
inline constexpr std::uint32_t kCountColorCube = 30262;

// Count options dialog.
inline constexpr int kOptionsDialog = 481;
// Control ids are unique only within one dialog. 1066, for instance, is kAreaOn here and
// kHistShowAll in the histogram dialog, and 1039 is used by three dialogs.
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

// The histogram and colour-cube count dialogs.
inline constexpr int kHistogramDialog = 488;
// Not part of the dialog template: the dialog creates the graph itself and uses this id as its
// object name.
inline constexpr int kHistGraph = 1060;
inline constexpr int kHistLower = 1226;
inline constexpr int kHistUpper = 1214;
inline constexpr int kHistChannel = 1106;
inline constexpr int kHistShowAll = 1066;
inline constexpr int kHistColor = 1092;
inline constexpr int kColorCubeDialog = 1302;
inline constexpr int kCubeAveraging = 1143;
// The three tolerance ids are not consecutive (1039, 1041, 1050), so an index has to be looked up
// in a table and cannot be found by subtraction.
inline constexpr int kCubeToleranceFirst = 1039;
inline constexpr int kCubeToleranceSecond = 1041;
inline constexpr int kCubeToleranceThird = 1050;
inline constexpr int kCubeColor = 1095;
inline constexpr int kCubeAdd = 1092;
inline constexpr int kCubeRemove = 1101;
// This id and kCountOptionsButton appear in both the histogram and the colour-cube dialog, so
// neither dialog may reuse them for something else.
inline constexpr int kPickedColor = 1449;
inline constexpr int kCountOptionsButton = 1103;
// The length limit of the tolerance edits, so 999 is the largest number that can be typed there.
inline constexpr int kLevelDigits = 3;

// Count result dialog.
inline constexpr int kResultDialog = 489;
// The list is created by the dialog's constructor and is missing from its template.
inline constexpr int kResultList = 1136;
inline constexpr int kResultExport = 1092;

// Manual counting: the view's command, the dialog and its controls.
inline constexpr std::uint32_t kManualCount = 30237;
inline constexpr int kManualDialog = 1595;
inline constexpr int kManualList = 1136;
inline constexpr int kManualAdd = 1092;
inline constexpr int kManualDelete = 1101;
inline constexpr int kManualReset = 1120;
inline constexpr int kManualPreset = 1131;
inline constexpr int kManualErase = 1093;
inline constexpr int kManualExport = 1097;
inline constexpr int kManualShowSequence = 1059;
// Stays clear of 1 and 2, which the dialogs use for OK and Cancel.
inline constexpr int kManualNameEdit = 3;  // the in-place rename
// Columns of the type list.
enum ManualColumn : int { kColCurrent = 0, kColType = 1, kColColor = 2, kColCount = 3, kColPercent = 4 };

// The add dialog.
inline constexpr int kManualAddDialog = 1596;
inline constexpr int kAddName = 1039;
inline constexpr int kAddColor = 1071;
inline constexpr int kAddSize = 1143;
inline constexpr int kAddShape = 1639;

// Preset menu (349), export menu (350) and the preset manager.
inline constexpr std::uint32_t kPresetSave = 31528;
// Thirty-two presets take the ids 31529 to 31560, directly followed by kPresetManage at 31561.
// Allowing more presets would run into that command, so the ids after it would have to move first.
inline constexpr std::uint32_t kPresetLoadFirst = 31529;  // one per preset, up to 32
inline constexpr std::uint32_t kPresetManage = 31561;
inline constexpr std::uint32_t kExportExcel = 31562;
inline constexpr std::uint32_t kExportClipboard = 31563;
inline constexpr std::uint32_t kExportImage = 31589;
inline constexpr int kPresetManagerDialog = 1043;
inline constexpr int kPresetList = 1136;
inline constexpr int kPresetRename = 1340;
inline constexpr int kPresetRemove = 1343;
inline constexpr int kPresetNameMaximum = 64;

// The export size dialogs.
inline constexpr int kExportOptionsDialog = 1555;
inline constexpr int kManualCountExportDialog = 1641;
inline constexpr int kExportZoom = 1409;
inline constexpr int kExportBase = 1141;
inline constexpr int kExportSize = 1177;
inline constexpr int kExportWeight = 1156;
inline constexpr int kExportDefaults = 1092;

}  // namespace kanalysis::count_ids

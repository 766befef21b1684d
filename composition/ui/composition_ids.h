// Numbers of the composition windows: dialog templates, control ids, messages, settings.
#pragma once

#include <cstdint>

namespace kcompose {

// Where the EDF wizard's images come from.
enum EdfSourceKind : int { kEdfFromFiles = 0, kEdfFromWindows = 1, kEdfFromThumbnails = 2 };

// The wizard's result when the user finishes it (the sheet's Finish button id).
inline constexpr int kWizardFinished = 12325;

// Dialog templates.
inline constexpr int kIddEdfSelect = 1248;
inline constexpr int kIddEdfMethod = 1319;
inline constexpr int kIddEdfPyd = 1318;
inline constexpr int kIddEdfAlign = 1338;
inline constexpr int kIddEdfFm = 1322;
inline constexpr int kIddEdfProgress = 1265;

// Selection page.
inline constexpr int kIdListAvailable = 1244;
inline constexpr int kIdListChosen = 1239;
inline constexpr int kIdAdd = 1249;
inline constexpr int kIdAddAll = 1253;
inline constexpr int kIdRemove = 1256;
inline constexpr int kIdClear = 1259;
// Method page.
inline constexpr int kIdMethodCombo = 1143;
inline constexpr int kIdDescription = 1145;
inline constexpr int kIdMethodDescription = 1141;
// Pyramid page.
// Sliders by what they set: output gain (param[0]), detail gain (param[1]), background (param[2]).
inline constexpr int kIdSliderBrightness = 1421;
inline constexpr int kIdSliderDetail = 1423;
inline constexpr int kIdSliderBackground = 1425;
inline constexpr int kIdValueBrightness = 1141;
inline constexpr int kIdValueDetail = 1177;
inline constexpr int kIdValueBackground = 1182;
inline constexpr int kIdDefaults = 1092;
// Alignment page.
inline constexpr int kIdAlignNone = 1197;
inline constexpr int kIdAlignShiftScale = 1207;
inline constexpr int kIdAlignRotate = 1206;
inline constexpr int kIdAlignGroup = 1198;
inline constexpr int kIdAngleSlider = 1421;
inline constexpr int kIdAngleLabel = 1177;
inline constexpr int kIdAngleValue = 1141;
// Reference page.
inline constexpr int kIdAutoRef = 1059;
// Progress dialog.
inline constexpr int kIdProgressBar = 1169;
inline constexpr int kIdProgressLabel = 1170;
inline constexpr int kIdProgressCancel = 1216;

// HDR dialog (the stitching image page's chooser ids).
inline constexpr int kIddHdr = 1363;
inline constexpr int kIdStitchListAvailable = 1441;
inline constexpr int kIdStitchListChosen = 1440;
inline constexpr int kIdStitchAdd = 1437;
inline constexpr int kIdStitchAddAll = 1445;
inline constexpr int kIdStitchRemove = 1438;
inline constexpr int kIdStitchClear = 1439;

// Stitching wizard.
inline constexpr int kIddStitchImage = 466;
inline constexpr int kIddStitchOption1 = 468;
inline constexpr int kIddStitchOption2 = 467;
inline constexpr int kIdStitchDirection = 1143;
inline constexpr int kIdStitchProjection = 1147;
inline constexpr int kIdStitchSeam = 1152;
inline constexpr int kIdStitchExposure = 1156;
inline constexpr int kIdStitchBundle = 1160;
inline constexpr int kIdStitchMatchConf = 1421;
inline constexpr int kIdStitchPanoConf = 1423;
inline constexpr int kIdStitchMatchStrength = 1425;
inline constexpr int kIdStitchBlendStrength = 1426;
inline constexpr int kIdStitchMatchConfValue = 1141;
inline constexpr int kIdStitchPanoConfValue = 1177;
inline constexpr int kIdStitchMatchStrengthValue = 1182;
inline constexpr int kIdStitchBlendStrengthValue = 1145;

// Mosaic composer.
inline constexpr int kIddMosaicList = 106;
inline constexpr int kIddMosaicSetup = 107;
inline constexpr int kIdMosaicRows = 1502;
inline constexpr int kIdMosaicColumns = 1503;
inline constexpr int kIdMosaicAuto = 1504;
inline constexpr int kIdMosaicWidth = 1505;
inline constexpr int kIdMosaicHeight = 1506;
inline constexpr int kIdMosaicDefaultSize = 1507;
inline constexpr int kIdMosaicPrinterSize = 1508;
inline constexpr int kIdMosaicChange = 1509;
inline constexpr int kIdMosaicPaperText = 1510;
inline constexpr int kIdMosaicQuarter = 1511;
inline constexpr int kIdMosaicFontText = 1512;
inline constexpr int kIdMosaicTitle = 1513;
inline constexpr int kIdMosaicFooter = 1514;
inline constexpr int kIdMosaicRowSpacing = 1515;
inline constexpr int kIdMosaicColSpacing = 1516;
inline constexpr int kIdMosaicFont = 1074;
inline constexpr int kMosaicDefaultWidth = 1024;
inline constexpr int kMosaicDefaultHeight = 1280;
inline constexpr int kMosaicTitleMax = 99;  // characters
inline constexpr int kMosaicFooterMax = 259;
inline constexpr int kMosaicGridMax = 100000;
inline constexpr int kMosaicSideMax = 20000;  // page pixels: larger pages are not taken

// Engine progress posted to the progress dialog: wParam pointer or index, lParam the code.
inline constexpr std::uint32_t kMsgEdfProgress = 2030;
// The engine refuses more frames than this in one job.
inline constexpr int kMaxEdfImages = 512;
// Posted to the main frame as its job-error code when a job would exceed the frame limit.
inline constexpr int kEdfTooManyImages = -11;

// Live windows. Messages to their views: a new result, a live-stitching error, a live
// depth-of-field error, a live frame arrived (the inset or the live frame repaints), follow the
// live frame.
inline constexpr std::uint32_t kMsgLiveResult = 1931;
inline constexpr std::uint32_t kMsgLiveStitchError = 1932;
// (The live depth-of-field error is kapp::msg::kEdfJobError.)
inline constexpr std::uint32_t kMsgLiveFrame = 1936;
inline constexpr std::uint32_t kMsgFollowLiveFrame = 1130;
// The main frame's camera activity bits of live stitching and live depth of field.
inline constexpr std::uint32_t kBusyLiveStitch = 1024;
inline constexpr std::uint32_t kBusyLiveEdf = 2048;
// EDF\Size: the inset's width step (3: 25 % of the client width).
inline constexpr int kEdfDefaultSize = 3;
// A stop polls the frame pushes under way at this interval (milliseconds).
inline constexpr int kStopPollMs = 30;

// Pyramid option limits and defaults.
inline constexpr int kPydMin = 10;
inline constexpr int kPydMax = 240;
// Maximum-angle slider range.
inline constexpr int kAngleMinPos = 1;
inline constexpr int kAngleMaxPos = 201;
inline constexpr int kAngleMidPos = 101;
inline constexpr int kAngleFallback = 10;  // tenths of a degree

}  // namespace kcompose

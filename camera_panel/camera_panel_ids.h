// Control ids and private messages of the camera pane's groups.
#pragma once

#include <cstdint>

#include "kit/prefs_ids.h"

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

// How an anchored control of a group follows the group's width (d: the width gained since the
// layout was recorded, negative when it lost some).
inline constexpr int kAnchorStretch = 1;               // width + d
inline constexpr int kAnchorRight = 2;                 // moved by d
inline constexpr int kAnchorCentre = 4;                // centred, size kept
inline constexpr int kAnchorStretchHalf = 32;          // width + half the growth
inline constexpr int kAnchorRightHalf = 64;            // spans the right half
inline constexpr int kAnchorRightNotPastCentre = 128;  // moved by d, never left of the centre
inline constexpr int kAnchorRightSized = 256;          // moved by d with its recorded size
// The width every group is drawn for, in dialog units (four to an average character).
inline constexpr int kGroupTemplateDlu = 180, kDluPerChar = 4;

// Camera kinds of the current-camera record (the video window's source kinds).
inline constexpr std::uint32_t kKindNone = 0;
inline constexpr std::uint32_t kKindNative = 1;
inline constexpr std::uint32_t kKindNetwork = 2;
inline constexpr std::uint32_t kKindEngineDevice = 3;
// Sources that are no camera: a video file played back, a file shown as it grows.
inline constexpr std::uint32_t kKindVideoFile = 4, kKindFileLive = 6;

// Camera option: the auto-exposure policy, 0 to 3 (which of time and gain it may move).
inline constexpr std::uint32_t kOptionAutoExposurePolicy = 16;

// Live areas the pane shows or hides in the live window (lParam of the area message).
inline constexpr std::intptr_t kAreaExposure = 0, kAreaWhiteBalance = 1;

// Slider drags reach the camera at most this often; the last position always gets there.
inline constexpr int kApplyIntervalMs = 40;

// The exposure group of UVC devices: low-light compensation; polling of the device.
inline constexpr int kIdLowLight = 1411;
inline constexpr int kDevicePollMs = 1000;

// Flip, rotate, colour mode, conversion gain, bit depth and pixel format groups.
inline constexpr int kIdFlipHorizontal = 1396;
inline constexpr int kIdFlipVertical = 1398;
inline constexpr int kIdRotate0 = 1197, kIdRotate90 = 1207, kIdRotate180 = 1206, kIdRotate270 = 1029;
inline constexpr int kIdColor = 1016, kIdGray = 1018, kIdNegative = 1023;
inline constexpr int kIdHcg = 1562, kIdLcg = 1564, kIdHdr = 1594;
inline constexpr int kIdBits8 = 1442, kIdBitsDeep = 1443;
inline constexpr int kIdRaw8 = 1442, kIdRaw16 = 1443, kIdYuv411 = 1384, kIdYuv422 = 1151, kIdRgb888 = 1446;

// Typed entry dialogs: the range line, the edits and their up-down controls.
inline constexpr int kIdRangeLine = 1410;
inline constexpr int kIdEntryEdit = 1039, kIdEntrySpin = 1149;
inline constexpr int kIdMinutesEdit = 1433, kIdSecondsEdit = 1434, kIdMicrosEdit = 1435;
inline constexpr int kIdMinutesSpin = 1430, kIdSecondsSpin = 1431, kIdMicrosSpin = 1154;
// Beyond this maximum time the exposure entry takes minutes.
inline constexpr std::uint32_t kMillisecondEntryMaxUs = 60000000;

// Camera kinds 4..6 (files and streams) leave the device type and the layout as they are.
inline constexpr std::uint32_t kKindLastCamera = kKindEngineDevice;

// Device types: which layout of groups the pane shows.
enum DeviceType : std::uint32_t {
  kDevNative = 0,
  kDevUvc = 1,
  kDevNet = 2,
  kDevNetCheck = 3,
  kDevNetUvc = 4,
  kDevFbs = 5,
  kDevNetGain = 6,
  kDevNetCheckGain = 7,
  kDevTrigger1 = 8,
  kDevUvcNoWb = 9,
  kDevNxp = 10,
  kDevNet4k = 11,
  kDevSam = 12,
  kDevTrigger2 = 13,
  kDevHis = 14,
  kDevTypeCount = 15
};

// Sample-format choice of a native camera.
inline constexpr std::uint8_t kFormatNone = 0, kFormatBitDepth = 1, kFormatPixel = 2;

// Capture-engine device families (the record's family word).
inline constexpr std::uint32_t kFamFbs = 0x1, kFamHis = 0x2, kFamHisGen2 = 0x4, kFamSam = 0x8, kFamHisGen10 = 0x10,
                               kFamHisGen11 = 0x20, kFamHisAf = 0x40;
// The families with a white balance of their own (and its area on the live video).
inline constexpr std::uint32_t kFamWhiteBalanceEngine = kFamFbs | kFamHis | kFamSam;

// Camera state bits (activities set and cleared by the main frame).
inline constexpr std::uint32_t kStateRecording = 0x1, kStateFormatChanged = 0x2, kStateStill = 0x4,
                               kStateAutoCapture = 0x8, kStateBroadcasting = 0x10, kStateDeviceDialog1 = 0x20,
                               kStateClosing = 0x40, kStateTriggerMode = 0x80, kStateDeviceDialog2 = 0x100,
                               kStateLiveStack = 0x200, kStateStitch = 0x400, kStateEdf = 0x800;
// Activities that keep the picture's orientation (rotation limited to the same orientation).
inline constexpr std::uint32_t kStateKeepsOrientation = 0xE15;
// Bits on which the rotate group looks again.
inline constexpr std::uint32_t kStateRotateWatch = 0xE97;

// Sidebar group ids (settings keys "Collapse<id>", "CameraSidebar" values).
enum GroupId : int {
  kGroupCapture = 0,
  kGroupExposure = 1,
  kGroupBitDepth = 2,
  kGroupWhiteBalance = 3,
  kGroupColorAdjust = 4,
  kGroupPower = 5,
  kGroupFrameRate = 6,
  kGroupColor = 7,
  kGroupFlip = 8,
  kGroupRotate = 9,
  kGroupSampling = 10,
  kGroupRoi = 11,
  kGroupBinning = 12,
  kGroupHistogram = 13,
  kGroupDfc = 14,
  kGroupBlackLevel = 15,
  kGroupLiveStack = 16,
  kGroupCool = 17,
  kGroupMisc = 18,
  kGroupPreset = 19,
  kGroupBps = 20,
  kGroupFormat = 21,
  kGroupCg = 22,
  kGroupBlackBalance = 23,
  kGroupPixelFormat = 24,
  kGroupFfc = 25,
  kGroupUsm = 26,
  kGroupAf = 27,
  kGroupNr = 28,
  kGroupHeat = 29,
  kGroupCodec = 30
};

// Capture and resolution group: Snap, Record, the live, still and format lists; the main frame's
// commands they run; the capture format's setting.
inline constexpr int kIdSnap = 1092, kIdRecord = 1101, kIdLiveList = 1143, kIdStillList = 1147, kIdFormatList = 1152;
inline constexpr std::uint32_t kCmdCaptureImage = 30835, kCmdStartStopRecord = 30823;
// Still-list flags: the camera has still sizes of its own; one still size shown over the live
// sizes (mirror mode); a network camera's still size.
inline constexpr std::uint32_t kStillOwn = 1, kStillMirror = 2, kStillNetwork = 4;

// The pane's context menu.
inline constexpr int kCmdExpandAll = 30240, kCmdCollapseAll = 30241;
inline constexpr int kCmdSidebarSettings = int(kapp::kCmdCameraPanePreferences);

// Camera options used by the groups.
inline constexpr std::uint32_t kOptionBitDepth = 6, kOptionRotate = 24, kOptionCg = 25, kOptionPixelFormat = 26,
                               kOptionDenoise = 53;
// Conversion gain values.
inline constexpr std::int32_t kCgLow = 0, kCgHigh = 1, kCgHdr = 2;

// Capability bits of the model record the pane reads.
inline constexpr std::uint64_t kCapMono = 0x10, kCapTec = 0x80, kCapFan = 0x10000, kCapTriggerSoftware = 0x80000,
                               kCapTriggerExternal = 0x100000, kCapCg = 1ull << 26, kCapRaw10 = 1ull << 12,
                               kCapRaw12 = 1ull << 13, kCapRaw14 = 1ull << 14, kCapRaw16 = 1ull << 15,
                               kCapYuv411 = 1ull << 27, kCapYuv422 = 1ull << 28, kCapRgb888 = 1ull << 30,
                               kCapRaw8 = 1ull << 31, kCapMosaic12 = 1ull << 33, kCapCgHdr = 1ull << 35,
                               kCapAutoFocus = 1ull << 37, kCapPrecise = 1ull << 38, kCapHeat = 1ull << 39;
// The sample-format bits counted for the format choice.
inline constexpr int kSampleFormatBits[] = {12, 13, 14, 15, 27, 28, 30, 31, 32, 34};

// Capture-engine property numbers of the families.
namespace prop {
inline constexpr int kFbsMode = 1, kFbsHFlip = 3, kFbsVFlip = 4, kFbsAuto = 7, kFbsTime = 12, kFbsGain = 14,
                     kFbsTarget = 68;
inline constexpr int kHisHFlip = 2, kHisVFlip = 3, kHisTarget = 4, kHisTime = 17, kHisAuto = 19, kHisChrome = 32;
inline constexpr int kSamGain = 5, kSamTime = 6, kSamAuto = 7, kSamTarget = 8, kSamVFlip = 21, kSamHFlip = 22;
}  // namespace prop

// fbs devices: fixed ranges and Defaults.
inline constexpr int kFbsTimeMin = 1, kFbsTimeMax = 999, kFbsGainMax = 63, kFbsTargetMax = 19;
inline constexpr int kFbsTargetDefault = 9, kFbsTimeDefault = 16;
// sam devices: the target range.
inline constexpr int kSamTargetMin = 16, kSamTargetMax = 208;

// White balance groups: temperature and tint, or three colour gains; the one-push button.
inline constexpr int kIdTempLabel = 1161, kIdTempText = 1180, kIdTempSlider = 1170;
inline constexpr int kIdTintLabel = 1173, kIdTintText = 1188, kIdTintSlider = 1183;
inline constexpr int kIdWbHint = 1138, kIdWhiteBalance = 1158, kIdWbDefaults = 1164;
inline constexpr int kIdRedLabel = 1459, kIdGreenLabel = 1457, kIdBlueLabel = 1458;
inline constexpr int kIdRedSlider = 1451, kIdGreenSlider = 1452, kIdBlueSlider = 1453;
inline constexpr int kIdRedText = 1454, kIdGreenText = 1455, kIdBlueText = 1456, kIdGainDefaults = 1460;
inline constexpr int kTempMin = 2000, kTempMax = 15000, kTempDefault = 6503;
inline constexpr int kTintMin = 200, kTintMax = 2500, kTintDefault = 1000;
inline constexpr int kWbGainMin = -127, kWbGainMax = 127;
// White balance of UVC devices: the automatic box; network UVC cameras' parameters (temperature,
// automatic) and their capability bit.
inline constexpr int kIdAutoWb = 1347;
inline constexpr int kNetWbTemperature = 4, kNetAutoWb = 12;
// White balance of the engine's families: the three modes; the families' properties (fbs mode, red,
// blue; his mode, gains of generation 10 and the packed red and blue before it; sam mode and gains).
inline constexpr int kIdWbGlobalAuto = 1162, kIdWbManual = 1461, kIdWbRoi = 1463;
inline constexpr std::int32_t kWbModeManual = 0, kWbModeAuto = 1, kWbModeRoi = 2, kWbModeRoiOnce = 3;
namespace prop {
inline constexpr int kFbsWbMode = 8, kFbsRed = 69, kFbsBlue = 71;
inline constexpr int kHisWbMode = 16, kHisRed = 28, kHisGreen = 29, kHisBlue = 30, kHisRedBlue = 14;
inline constexpr int kSamWbMode = 13, kSamRed = 18, kSamGreen = 19, kSamBlue = 20;
}  // namespace prop
inline constexpr std::int32_t kFbsRedDefault = 18, kFbsBlueDefault = 20, kFbsWbGainMax = 63;
inline constexpr std::int32_t kSamRedDefault = 128, kSamGreenDefault = 64, kSamBlueDefault = 128, kSamWbGainMax = 255;
inline constexpr std::uint32_t kNetCapUvc = 0x20;

// Black balance groups: the sliders and texts are those of the gains; the two buttons.
inline constexpr int kIdBlackBalance = 1566, kIdBbDefaults = 1568;
inline constexpr std::intptr_t kAreaBlackBalance = 3;

// Colour adjustment: hue, saturation, brightness, contrast, gamma (label, value text, slider).
inline constexpr int kIdHueLabel = 1390, kIdHueText = 1391, kIdHueSlider = 1388;
inline constexpr int kIdSatLabel = 1109, kIdSatText = 1211, kIdSatSlider = 1227;
inline constexpr int kIdBrightLabel = 1392, kIdBrightText = 1393, kIdBrightSlider = 1389;
inline constexpr int kIdContrastLabel = 1198, kIdContrastText = 1208, kIdContrastSlider = 1223;
inline constexpr int kIdGammaLabel = 1193, kIdGammaText = 1203, kIdGammaSlider = 1217;
inline constexpr int kIdHsbDefaults = 1024;

// Power frequency: the three choices, the description; the SDK's values of the choices.
inline constexpr int kIdHz50 = 1124, kIdHz60 = 1127, kIdHzDc = 1121, kIdHzText = 1104;
inline constexpr std::int32_t kHz50 = 1, kHz60 = 0, kHzDc = 2;

// Dark-field and flat-field groups: controls, the camera options and sam properties they use, the
// status word and the frames to average.
inline constexpr int kIdDfcEnable = 1450, kIdDfcCapture = 1092, kIdFfcEnable = 1494, kIdFfcCapture = 1570;
inline constexpr int kIdFieldQuantity = 1039, kIdFieldState = 1141, kIdFieldImport = 1101, kIdFieldExport = 1131,
                     kIdFieldHelp = 1104;
inline constexpr std::uint32_t kOptionFfc = 27, kOptionDfc = 29;
// The capture and trigger groups' format lists: the item data of RGB24, RAW and RGB48, the last the highest.
inline constexpr int kCaptureFormatRaw = 1;
inline constexpr std::uint32_t kFormatRgb24 = 0, kFormatRaw = kCaptureFormatRaw, kFormatRgb48 = 2, kFormatMax = 2;
namespace prop {
inline constexpr int kSamFfcStatus = 23, kSamFfcCapture = 24;
}  // namespace prop
inline constexpr std::uint32_t kFieldStateNone = 0, kFieldStateOn = 1, kFieldStateOff = 2;
inline constexpr std::uint32_t kFieldSetFrames = 0xFF000000u;
inline constexpr int kFieldFramesMin = 1, kFieldFramesMax = 99, kFieldFramesDefault = 5;
// Live histogram group: the graph, the three lists, the level edits; the SDK's level-range modes;
// the sam properties of the levels; the capability of the level-range modes.
inline constexpr int kIdHistGraph = 1060, kIdHistMode = 1053, kIdHistChannel = 1106, kIdHistScale = 1072;
inline constexpr int kIdHistLowLabel = 1141, kIdHistLow = 1039, kIdHistHighLabel = 1177, kIdHistHigh = 1041;
inline constexpr std::uint16_t kLevelModeManual = 0, kLevelModeOnce = 1, kLevelModeContinuous = 2,
                               kLevelModeDisabled = 3;
// Entries of the level mode list.
inline constexpr int kLevelEntryDisabled = 0, kLevelEntryManual = 1, kLevelEntryOnce = 2, kLevelEntryContinuous = 3;
namespace prop {
inline constexpr int kSamLevelAuto = 25, kSamLevelLow = 26, kSamLevelHigh = 27;
}  // namespace prop
inline constexpr std::uint64_t kCapLevelModes = 1ull << 41;
// The SDK's histogram request: every processed frame, or none.
inline constexpr std::int32_t kHistogramEveryFrame = 3, kHistogramNone = 0;

// Cooling and heating groups: controls, options, the target's range (tenths of a degree Celsius),
// the power look.
inline constexpr int kIdTecOn = 1215, kIdTecOff = 1140, kIdTecTarget = 1039, kIdTecApply = 1092,
                     kIdTecTargetLabel = 1182, kIdTecPower = 1184, kIdFanSlider = 1409, kIdHeatSlider = 1409,
                     kIdHeatHigh = 1314;
inline constexpr std::uint32_t kOptionTecReading = 32, kOptionTecFull = 33, kOptionHeatMax = 54, kOptionHeat = 55;
inline constexpr std::uint64_t kCapTecOnOff = 0x20000;
inline constexpr int kTecTargetMin = -300, kTecTargetMax = 300;
inline constexpr int kTecPowerPollMs = 2000;

// Device format and miscellaneous groups: controls, the main frame's device dialog commands, the
// camera options, the fbs properties with their ranges and defaults.
inline constexpr int kIdFormatProperties = 1092, kIdFormatFormat = 1101;
inline constexpr int kIdMiscNegative = 1351, kIdMiscLowNoise = 1354, kIdMiscTone = 1143, kIdMiscDefaults = 1352;
inline constexpr int kIdSharpLabel = 1444, kIdSharpText = 1235, kIdSharpSlider = 1233;
inline constexpr int kIdDenoiseLabel = 1331, kIdDenoiseText = 1241, kIdDenoiseSlider = 1238;
inline constexpr std::uint32_t kCmdDeviceProperties = 30801, kCmdDeviceFormat = 30802;
inline constexpr std::uint32_t kOptionCurve = 10, kOptionLowNoise = 56;
inline constexpr std::int32_t kCurveOff = 0, kCurvePolynomial = 1, kCurveLogarithmic = 2;
inline constexpr std::uint64_t kCapLowNoise = 1ull << 40;
namespace prop {
inline constexpr int kFbsSharpness = 65, kFbsDenoise = 73;
// His devices: sharpness from generation 10 on (older ones through the UVC layer), denoise.
inline constexpr int kHisSharpness = 22, kHisDenoise = 5;
}  // namespace prop
// Network cameras: sharpness and denoise parameters.
inline constexpr int kNetSharpness = 18, kNetDenoise = 22;
inline constexpr int kFbsSharpMax = 7, kFbsSharpDefault = 3, kFbsDenoiseMax = 7, kFbsDenoiseDefault = 5;

// Live stacking group (astronomy edition): controls, the frame count, the look at the counts.
inline constexpr int kIdStackEnable = 1059, kIdStackAlign = 1066, kIdStackNumberLabel = 1177, kIdStackNumber = 1039;
inline constexpr int kIdStackAdditive = 1197, kIdStackAverage = 1207, kIdStackPlanet = 1206, kIdStackDeepSky = 1029;
inline constexpr int kIdStackInput = 1138, kIdStackOutput = 1336, kIdStackStatus = 1141;
inline constexpr int kStackNumberMin = 1, kStackNumberMax = 99, kStackNumberDefault = 10;
inline constexpr int kStackCountsMs = 1000;

// While a reference is being collected the group looks at its progress this often.
inline constexpr int kFieldProgressMs = 200;
// Bandwidth group: slider, value, minimum and maximum texts, Defaults. Codec group: list, Defaults.
inline constexpr int kIdBpsSlider = 1409, kIdBpsText = 1576, kIdBpsMinText = 1337, kIdBpsMaxText = 1341,
                     kIdBpsDefaults = 1344;
inline constexpr int kIdCodecList = 1143, kIdCodecDefaults = 1352;
// Network-camera parameters the pane routes (the camera's own changes arrive as events by number).
namespace netp {
inline constexpr int kExposure = 1, kGain = 2, kTarget = 3, kAutoExposure = 11, kLowLight = 17, kBandwidth = 15,
                     kCodec = 24, kFlipV = 36, kFlipH = 37, kChrome = 38;
// White balance, picture controls and power frequency of network cameras.
inline constexpr int kTint = 5, kContrast = 6, kHue = 7, kSaturation = 8, kBrightness = 9, kGamma = 10,
                     kPowerFrequency = 14, kRedGain = 19, kGreenGain = 20, kBlueGain = 21;
}  // namespace netp
// The network device record's capability word: the continuous white balance (check box), white
// balance as gains, the 4K model.
inline constexpr std::uint32_t kNetCapCheck = 0x10, kNetCapGain = 0x40, kNetCap4k = 0x800;
// The capture's trigger mode in which the exposure groups decide their own enable states.
inline constexpr int kTriggerModeVideo = 0;
// Autofocus feedback: network parameter 28, native option 39, his property 36; the pane's refresh.
inline constexpr int kNetAfState = 28, kOptionAfState = 39, kHisAfState = 36;
inline constexpr int kAfFeedbackPollMs = 1000;
// The network device record's capability word: the autofocus model.
inline constexpr std::uint32_t kNetCapAutoFocus = 0x100;
// The autofocus group: modes, the two runs, the position slider and its steps, the position as
// millimetres and as steps (texts that turn into buttons), the range texts.
inline constexpr int kIdAfAuto = 1586, kIdAfManual = 1587, kIdAfOnce = 1570, kIdAfCalibrate = 1556, kIdAfSlider = 1585,
                     kIdAfPlus = 1092, kIdAfMinus = 1101, kIdAfMm = 1600, kIdAfSteps = 1602, kIdAfMaxMm = 1581,
                     kIdAfMinMm = 1582, kIdAfMaxSteps = 1604, kIdAfMinSteps = 1605;
// Focus position and mode: native options 36 and 37 (native capability: kCapAutoFocus, the mode
// readable with kCapAutoFocusMode), network parameters 25, 26 and travel 29, his properties 33, 34
// and travel 37; the native camera's event of a moved motor.
inline constexpr std::uint32_t kOptionAfPosition = 36, kOptionAfMode = 37;
inline constexpr std::uint64_t kCapAutoFocusMode = 1ull << 23;
inline constexpr int kNetAfPosition = 25, kNetAfMode = 26, kNetAfTravel = 29;
inline constexpr int kHisAfPosition = 33, kHisAfMode = 34, kHisAfTravel = 37;
inline constexpr int kEventAfMoved = 132;
inline constexpr std::int32_t kAfManual = 0, kAfAuto = 1, kAfOnce = 2, kAfCalibrate = 3;
// The repeat buttons start repeating after this; a his device's motor is looked at this often.
inline constexpr int kAfRepeatDelayMs = 1000, kAfPollMs = 1000;

}  // namespace kcam

namespace kcam {
// Region-of-interest group: the two size buttons, the "X" between them, Apply and Defaults; the typed
// size dialog's box; the even sizes it takes; the state bits the buttons look at.
inline constexpr int kIdRoiWidth = 1572, kIdRoiMul = 1141, kIdRoiHeight = 1574, kIdRoiApply = 1464,
                     kIdRoiDefaults = 1462, kIdRoiSize = 1039;
inline constexpr int kRoiTypedMin = 32, kRoiTypedMaxChars = 4;
inline constexpr std::uint32_t kRoiStateWatch = 0xE9B, kRoiStateBusy = 0xE19;
// Engine families whose devices take a region (nxp and sam).
inline constexpr std::uint32_t kFamRoi = 0xA;
inline constexpr std::intptr_t kAreaRoi = 2;
}  // namespace kcam

namespace kcam {
// Option groups: sampling, frame speed, precise frame rate and bandwidth, black level, sharpening,
// noise reduction and digital binning; the camera options and the network parameter they use.
inline constexpr int kIdSampleBin = 1394, kIdSampleSkip = 1395;
inline constexpr int kIdOptSlider = 1409, kIdOptHelp = 1104, kIdOptValue = 1552, kIdOptMaxText = 1698,
                     kIdOptMinText = 1141;
inline constexpr int kIdPreciseBandwidth = 1646, kIdPreciseBandwidthText = 1177, kIdPreciseRateText = 1141,
                     kIdPreciseRange = 1182;
inline constexpr int kIdBinMethod = 1143, kIdBinNumber = 1147;
inline constexpr std::uint32_t kOptionBlackLevel = 21, kOptionBinning = 23, kOptionSharpening = 30,
                               kOptionFrameRateHigh = 44, kOptionFrameRate = 45, kOptionBandwidth = 46,
                               kOptionFrameRateLow = 50;
inline constexpr int kNetSampling = 13;
inline constexpr int kBandwidthMin = 1, kBandwidthMax = 100;
inline constexpr int kSharpenMax = 500, kDenoiseMax = 100, kBinFactorMax = 8;
// Sharpening is sent with radius 2 and threshold 0 above the strength.
inline constexpr std::int32_t kSharpenRadius2 = 0x20000;
inline constexpr std::int32_t kBinAverage = 0x80;
// Black level: the 8-bit maximum, the raw depths' flags and their maxima, in the order looked at.
inline constexpr int kBlackLevelMax8 = 31;
inline constexpr std::uint64_t kCapRawDeep = 0x20000F000ull;
struct BlackLevelRow {
  std::uint64_t flags;
  int maximum;
};
inline constexpr BlackLevelRow kBlackLevelRows[] = {
    {kCapRaw10, 124}, {kCapRaw12 | (1ull << 33), 496}, {kCapRaw14, 1984}, {kCapRaw16, 7936}};
// Models whose black level the slider writes.
inline constexpr std::uint64_t kCapBlackLevelWrite = 0x1 | 0x4 | 0x10;
}  // namespace kcam

namespace kcam {
// Preset group: the list, Save..., Load, Overwrite, Management...; the name dialog's box and the
// longest name kept; state bits that leave the factory entry unloadable.
inline constexpr int kIdPresetCombo = 1143, kIdPresetSave = 1324, kIdPresetLoad = 1326, kIdPresetOverwrite = 1330,
                     kIdPresetManage = 1335, kIdPresetNameEdit = 1039;
inline constexpr int kPresetNameMax = 127;
inline constexpr std::uint32_t kPresetStateWatch = 0xE9F, kPresetLoadBusy = 0xE1D, kPresetSelectBusy = 0x1D;
// The camera's preset results the group explains (others: a general failure).
inline constexpr int kPresetErrOtherStore = -6, kPresetErrFormat = -5, kPresetErrOpen = -4, kPresetErrSameName = -3,
                     kPresetErrNullName = -2;
}  // namespace kcam

// Names of the trigger group, the IO-control sheet's pages and the sequencer: control ids, camera
// options and IO-control codes, trigger modes and run states, settings.
#pragma once

#include <cstdint>

namespace kcam {

// Camera options of the trigger and the sequencer.
inline constexpr std::uint32_t kOptionTrigger = 11;
inline constexpr std::uint32_t kOptionSequencerOnOff = 51;
inline constexpr std::uint32_t kOptionSequencerNumber = 52;
inline constexpr std::uint32_t kOptionSequencerExpoTime = 0x01000000;
inline constexpr std::uint32_t kOptionSequencerExpoGain = 0x02000000;
// Option 11 values beyond the trigger modes: external triggers with software triggers mixed in.
inline constexpr std::int32_t kTriggerOptionExternalMixed = 3;

// Capability bits of the model record.
inline constexpr std::uint64_t kCapTriggerSingle = 0x200000;
inline constexpr std::uint64_t kCapAnyTrigger = 0x380000;

// Trigger modes and run states (process-wide).
enum TriggerModeValue : std::uint8_t { kTriggerVideo = 0, kTriggerSoftware = 1, kTriggerExternal = 2 };
enum TriggerRunValue : std::uint32_t { kRunIdle = 0, kRunSingle = 1, kRunLoop = 2, kRunRecord = 3, kRunSequence = 4 };
// Trigger counts: stop, one frame, continuous.
inline constexpr std::uint16_t kTriggerStop = 0, kTriggerOne = 1, kTriggerContinuous = 0xFFFF;

// IO-control codes (odd: read, even: write).
namespace io {
inline constexpr std::uint32_t kSupported = 1;
inline constexpr std::uint32_t kDirectionRead = 3, kDirectionWrite = 4;
inline constexpr std::uint32_t kInverterRead = 7, kInverterWrite = 8;
inline constexpr std::uint32_t kActivationRead = 9, kActivationWrite = 10;
inline constexpr std::uint32_t kDebouncerRead = 11, kDebouncerWrite = 12;
inline constexpr std::uint32_t kTriggerSource = 14;
inline constexpr std::uint32_t kTriggerDelayRead = 15, kTriggerDelayWrite = 16;
inline constexpr std::uint32_t kFrameCount = 18;
inline constexpr std::uint32_t kCounterSourceRead = 19, kCounterSourceWrite = 20;
inline constexpr std::uint32_t kCounterValueRead = 21, kCounterValueWrite = 22;
inline constexpr std::uint32_t kCounterReset = 24;
inline constexpr std::uint32_t kPwmSourceRead = 29, kPwmSourceWrite = 30;
inline constexpr std::uint32_t kOutputModeRead = 31, kOutputModeWrite = 32;
inline constexpr std::uint32_t kStrobeDelayModeRead = 33, kStrobeDelayModeWrite = 34;
inline constexpr std::uint32_t kStrobeDelayTimeRead = 35, kStrobeDelayTimeWrite = 36;
inline constexpr std::uint32_t kStrobeDurationRead = 37, kStrobeDurationWrite = 38;
inline constexpr std::uint32_t kUserValueRead = 39, kUserValueWrite = 40;
inline constexpr std::uint32_t kUartOn = 42, kUartBaud = 44, kUartLineMode = 46;
// Bits of the supported-directions answer.
inline constexpr std::int32_t kCanInput = 1, kCanOutput = 2;
// Output modes with their own settings.
inline constexpr int kOutputStrobe = 2, kOutputUser = 3;
// Ranges.
inline constexpr std::uint32_t kDebouncerMaxUs = 20000;
inline constexpr std::uint32_t kCounterMin = 1, kCounterMax = 1023;
inline constexpr int kUserValueSpinMax = 7;
inline constexpr int kBaudCount = 5;
}  // namespace io

// Trigger group controls.
inline constexpr int kIdTrigSnap = 1092, kIdTrigRecord = 1101, kIdTrigLiveList = 1147, kIdTrigSnapList = 1148,
                     kIdTrigFormatList = 1166;
inline constexpr int kIdVideoMode = 1162, kIdVideoModeBox = 1465, kIdTriggerMode = 1461, kIdTriggerModeBox = 1466;
inline constexpr int kIdTriggerSource = 1496;
inline constexpr int kIdTrigMinutes = 1433, kIdTrigMinutesSpin = 1430, kIdTrigSeconds = 1434, kIdTrigSecondsSpin = 1431,
                     kIdTrigMillis = 1480, kIdTrigMillisSpin = 1436, kIdTrigMicros = 1435, kIdTrigMicrosSpin = 1154;
inline constexpr int kIdSingle = 1467, kIdLoop = 1468, kIdSequence = 1471;
inline constexpr int kIdSeqNum = 1474, kIdSeqNumSpin = 1476, kIdTriggerOptions = 1478;
inline constexpr int kSeqNumMax = 65534, kSeqNumExternalIoMax = 1023;
// The trigger source lists: with IO lines the last entry is the software trigger.
inline constexpr int kIoSourceSoftware = 5, kIoSourceCount = 6;
// The watchdog's look, and its time-out parameters preset before the camera may change them.
inline constexpr int kTriggerWatchdogMs = 500;
inline constexpr std::int32_t kTimeoutPercent = 102, kTimeoutMarginMs = 4000, kTimeoutFloorMs = 8000;
// Time-outs in a row without any frame after which a run ends instead of triggering again.
inline constexpr int kTriggerTimeoutsToGiveUp = 3;

// IO control page.
inline constexpr int kIdGpioMode = 1608, kIdFormatText = 1609, kIdInverter = 1610, kIdActivation = 1612,
                     kIdStrobeDuration = 1613, kIdDebouncer = 1614, kIdLineSelect = 1615, kIdCounterSource = 1616,
                     kIdPwmSource = 1617, kIdCounterValue = 1618, kIdOutputMode = 1619, kIdUserValue = 1620,
                     kIdStrobeDelayMode = 1621, kIdStrobeDelayTime = 1622, kIdCounterReset = 1623,
                     kIdTriggerDelay = 1624;
inline constexpr int kIdDebouncerSpin = 1149, kIdTriggerDelaySpin = 1167, kIdStrobeDelaySpin = 1353,
                     kIdStrobeDurationSpin = 1399, kIdUserValueSpin = 1155, kIdCounterSpin = 1448;

// Advanced IO page.
inline constexpr int kIdTriggerMix = 1059, kIdSequencerEnable = 1066, kIdSequencerNumber = 1039,
                     kIdSequencerSpin = 1149, kIdPresetButton = 1092, kIdStepTable = 1136, kIdUartEnable = 1172,
                     kIdBaudRate = 1143, kIdLineMode = 1147, kIdTx = 1041, kIdSend = 1101, kIdRx = 1050, kIdRecv = 1131;
// Preset menu commands.
inline constexpr int kCmdPresetSave = 30398, kCmdPresetManage = 30399, kCmdPresetLoad0 = 30400;
// Preset manager.
inline constexpr int kIdPresetList = 1136, kIdPresetRename = 1340, kIdPresetRemove = 1343;

// Settings.
inline constexpr char16_t kSectionCameraTrigger[] = u"CameraTrigger";
inline constexpr char16_t kSectionSettings[] = u"Settings";
inline constexpr char16_t kSectionIoControl[] = u"IoControl";

}  // namespace kcam

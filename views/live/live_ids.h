// The live window's numbers: the messages its frame and view receive, its timers, the camera
// activity bits it sets and the camera options it reads.
#pragma once

#include <cstdint>

namespace kviews::live {

// The live window's own messages. Those that also pass between the shell, the capture engine and
// the live window (1149, 1150, 1158 and 1926 to the frame; the engine's 1126, 1128, 1131 and 2124
// to the view; 1132, 1145, 1164 and 1429 to the main frame) are named in kit/messages.h only.
namespace message {
// Received by the live frame.
inline constexpr std::uint32_t kConnectionStart = 1130;   // 0 / 0, posted to itself; to the view: layers current
inline constexpr std::uint32_t kConnectionOpened = 2139;  // handle / result, from the engine's opener thread
inline constexpr std::uint32_t kNoPacket = 2136;          // code / 0, from the camera SDK's grabber thread
inline constexpr std::uint32_t kCaptureTrigger = 2125;    // 0 / still action 0..3
}  // namespace message

// Settings\CaptureWithMeasurement: what a capture does with the live view's measurements.
inline constexpr int kCaptureMeasureBurn = 0;    // drawn into the picture
inline constexpr int kCaptureMeasureLayers = 1;  // the new picture's own layers
inline constexpr int kCaptureMeasureNone = 2;    // left out

// How long a chosen or re-marked autofocus zone stays highlighted.
inline constexpr int kAutoFocusZoneShowMs = 3000;

namespace timer {
inline constexpr std::uint32_t kAutoCapture = 3;
inline constexpr std::uint32_t kKeepAwake = 62;    // 10 s
inline constexpr std::uint32_t kPosition = 63;     // 500 ms
inline constexpr std::uint32_t kStatus = 64;       // 1 s
inline constexpr std::uint32_t kTemperature = 65;  // 2 s
inline constexpr std::uint32_t kBatch = 66;
}  // namespace timer

// Commands of the playback toolbar and the watermark, and the engine's own dialogs.
namespace command {
inline constexpr std::uint32_t kPlaySlower = 31591;
inline constexpr std::uint32_t kPlayFaster = 31592;
inline constexpr std::uint32_t kPlayNormal = 31593;
inline constexpr std::uint32_t kPlayStep = 31594;
inline constexpr std::uint32_t kPlayPause = 31597;
inline constexpr std::uint32_t kWatermarkRotateTo = 31049;
inline constexpr std::uint32_t kWatermarkRotateZero = 31050;
inline constexpr std::uint32_t kWatermarkMoveTo = 31051;
inline constexpr std::uint32_t kWatermarkMoveZero = 31052;
inline constexpr std::uint32_t kEngineDialog0 = 30801;
inline constexpr std::uint32_t kEngineDialog1 = 30802;
}  // namespace command

// The reticle over a camera's video and its commands.
namespace reticle {
inline constexpr int kNone = 0, kCrosshairs = 1, kCircle = 2, kCircleHole = 3;
inline constexpr std::uint32_t kCrosshairsCommand = 31441;
inline constexpr std::uint32_t kCircleCommand = 31447;
inline constexpr std::uint32_t kCircleHoleCommand = 31450;
inline constexpr std::uint32_t kCentreCommand = 31458;
inline constexpr int kGap = 3;  // px at 96 dpi: the open centre of the double lines and the hole
}  // namespace reticle

// Status-bar panes the live window writes.
namespace pane {
inline constexpr std::uint32_t kSource = 140;
inline constexpr std::uint32_t kLiveSize = 147;
inline constexpr std::uint32_t kFrameRate = 173;
inline constexpr std::uint32_t kTemperature = 31260;
inline constexpr std::uint32_t kPosition = 31261;
inline constexpr std::uint32_t kMagnification = 31262;
inline constexpr std::uint32_t kExposure = 31263;
}  // namespace pane

// Playback: speed steps and the position slider's range and page.
inline constexpr int kSlowestSpeed = -4, kFastestSpeed = 4;
inline constexpr int kSliderRange = 100, kSliderPage = 10;

// Camera activity bits of the main frame.
namespace busy {
inline constexpr std::uint32_t kRecording = 1;
inline constexpr std::uint32_t kFormat = 2;
inline constexpr std::uint32_t kStill = 4;
inline constexpr std::uint32_t kAutoCapture = 8;
inline constexpr std::uint32_t kBroadcasting = 16;
inline constexpr std::uint32_t kEngineDialog0 = 32;
inline constexpr std::uint32_t kWindowGone = 64;
inline constexpr std::uint32_t kEngineDialog1 = 256;
}  // namespace busy

// Camera options the live window reads.
namespace option {
inline constexpr std::uint32_t kAutoExposurePolicy = 16;
inline constexpr std::uint32_t kBinning = 23;
inline constexpr std::uint32_t kAutoExposureThreshold = 41;
inline constexpr std::uint32_t kSequencer = 51;
inline constexpr std::uint32_t kAutoFocusZone = 38;
}  // namespace option

// Capability bits of a native camera's model record.
namespace capability {
inline constexpr std::uint64_t kAutoFocusZone = 1ull << 23;
inline constexpr std::uint64_t kAutoFocus = 1ull << 37;
}  // namespace capability

// Properties of the his family that the live window reads and writes.
namespace his {
inline constexpr int kGeneration = 20;
inline constexpr int kAutoFocusZone = 35;
inline constexpr int kAfMode = 34;  // 1: automatic focus, which looks at the picked zone
// Devices from this generation on take a zone picked on the live video.
inline constexpr int kZoneGeneration = 40;
inline constexpr int kWbLeft = 6, kWbWidth = 7, kWbTop = 8, kWbHeight = 10;
}  // namespace his

// The metering areas of the fbs and sam families, edge by edge.
namespace fbs {
inline constexpr int kWbLeft = 113, kWbRight = 114, kWbTop = 115, kWbBottom = 116;
}  // namespace fbs
namespace sam {
inline constexpr int kAeLeft = 9, kAeTop = 10, kAeRight = 11, kAeBottom = 12;
inline constexpr int kWbLeft = 14, kWbTop = 15, kWbRight = 16, kWbBottom = 17;
}  // namespace sam

// Smallest metering areas of video devices: 32 pixels, and 48 wide for the fbs and his families'
// white balance.
inline constexpr int kMinAreaExtent = 32;
inline constexpr int kMinFbsAreaWidth = 48;

// Source kinds of a live window.
enum SourceKind : int {
  kSourceNone = 0,
  kSourceNative = 1,
  kSourceNetwork = 2,
  kSourceVideoDevice = 3,
  kSourceFile = 4,
  kSourceBroadcast = 5,
  kSourceFileLive = 6,
};

}  // namespace kviews::live

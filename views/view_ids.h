// The names of the image windows' numbers: view kinds, state bits, mouse modes, the private
// messages that frames and views receive, the frames' child-window ids and the timers.
#pragma once

#include <cstdint>

namespace kviews {

// Fixed at construction, kept in both the frame and the view.
enum ViewKind : std::int32_t {
  kKindStill = 0,
  kKindLive = 1,
  kKindPlayback = 2,
  kKindSer = 3,
  kKindLiveStitch = 4,
  kKindLiveEdf = 5,
};
constexpr bool is_live_kind(int kind) { return kind == kKindLive || kind == kKindPlayback; }
constexpr bool is_image_kind(int kind) { return !is_live_kind(kind); }

// The view's state word.
enum StateFlag : std::uint32_t {
  kStateSelection = 1u << 0,      // a selection rectangle is shown
  kStateRubberBand = 1u << 1,     // a selection is being drawn
  kStateForeignReader = 1u << 2,  // read by SER, FITS or the image-file library
  kStateImageModified = 1u << 28,
  kStateLayersModified = 1u << 29,
};

// What a left press does.
enum ViewMouseMode : std::int32_t {
  kModeTrack = 0,
  kModeImageSelect = 1,
  kModeMeasure = 2,
  kModeCrosshairs = 3,
  kModeCircle = 4,
  kModeCircleHole = 5,
  kModePipette = 6,
};

// Rectangle handles: 1..8 clockwise from the top-left corner, 0 inside, -1 none.
enum RectHandle : int {
  kHandleNone = -1,
  kHandleInside = 0,
  kHandleTopLeft = 1,
  kHandleTop = 2,
  kHandleTopRight = 3,
  kHandleRight = 4,
  kHandleBottomRight = 5,
  kHandleBottom = 6,
  kHandleBottomLeft = 7,
  kHandleLeft = 8,
};

// Live sampling area kinds (hit tests of their rectangles).
enum LiveAreaKind : int {
  kAreaExposure = 0,
  kAreaWhiteBalance = 1,
  kAreaRoi = 2,
  kAreaBlackBalance = 3,
  kAreaGrey = 4,
  kAreaSelection = 5,  // the image selection (no live area)
};

// Close policy left by the main frame's save-all prompt.
enum ClosePolicy : int {
  kPolicyAsk = 0,
  kPolicyYes = 1,
  kPolicyNo = 2,
  kPolicyCancel = 3,
  kPolicyYesToAll = 4,
  kPolicyNoToAll = 5,
};

// Undo entry kinds.
enum UndoKind : int { kUndoImage = 0, kUndoSegmentation = 1 };

// The image windows' own messages. Those that also pass between the shell and other windows are
// named in kit/messages.h only.
namespace msg {
// Received by frames.
inline constexpr std::uint32_t kRulerOffset = 1224;  // x / y client offset of the image
inline constexpr std::uint32_t kRulerMarker = 1225;  // screen x / y, or -1 / -1
inline constexpr std::uint32_t kZoomChanged = 1226;  // numerator / denominator
// Received by views.
inline constexpr std::uint32_t kViewClearCrosshair = 1229;
// The view's scaled cache built on a worker: wParam its generation, lParam what of it is made
// (below), heap QImage (receiver frees).
inline constexpr std::uint32_t kViewScaledCacheReady = 2224;
inline constexpr std::intptr_t kCacheWhole = 0;      // the job is done
inline constexpr std::intptr_t kCacheShownPart = 1;  // the part the window shows; the rest follows
// A SER frame read on a worker: wParam the file's generation, heap SerFrameRead (receiver frees).
inline constexpr std::uint32_t kViewSerFrameRead = 2225;
// Posted by the paint that found no cache of a large picture: the view makes the part the window
// shows itself, once that paint is on the screen (wParam the cache's generation).
inline constexpr std::uint32_t kViewMakeShownPart = 2226;
}  // namespace msg

// Child-window ids of a frame.
inline constexpr std::uint32_t kIdHorizontalRuler = 59649;
inline constexpr std::uint32_t kIdVerticalRuler = 59650;
inline constexpr std::uint32_t kIdView = 59651;
inline constexpr std::uint32_t kIdPositionSlider = 59653;
inline constexpr std::uint32_t kIdPlaybackToolbar = 59654;
inline constexpr std::uint32_t kIdPositionText = 59655;

// Key and button flags of the mouse handlers, as the measurement tools read them.
enum MouseKeyFlag : unsigned {
  kMkLButton = 0x1,
  kMkRButton = 0x2,
  kMkShift = 0x4,
  kMkControl = 0x8,
  kMkMButton = 0x10,
  kMkRepeat = 0x1000,  // a key press repeats the last move so the tool redraws its constraint
};

// Status-bar pane of the pipette readout.
inline constexpr std::uint32_t kPanePipette = 179;

}  // namespace kviews

// Corvane, the capture engine: native cameras through the loaded camera SDK, V4L2 video devices,
// video files and network streams through FFmpeg, live drawing, stills, recording (video files and
// SER), overlays burnt into the video, and per-frame hooks. See docs/capture-engine.md.
//
// Every call runs on the user-interface thread unless it says otherwise. The engine's own threads
// reach the program only through the window messages handed over in corvane_init / corvane_start
// and through the callbacks below.
//
// Results: calls that answer "int" as a result code give 0 (or a positive value) on success and a
// negative HRESULT on failure; calls named as flags (corvane_f*, corvane_can_*, corvane_has_*) give
// non-zero for true.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"

class QPainter;

extern "C" {

// ---- kinds, result codes, message payloads ---------------------------------------------------

// One device of an enumeration ("dsvi"): the array ends with an entry whose id is null.
struct CorvaneDevice {
  char16_t* id;       // device id (a native camera: the camera SDK's id; a video device: its /dev path)
  char16_t* name;     // display name
  std::int32_t kind;  // 1 native camera, 2 network camera, 3 video device
};

// Source kinds of a connection (the video window's source kind).
inline constexpr std::int32_t kCorvaneNative = 1;
inline constexpr std::int32_t kCorvaneNetwork = 2;
inline constexpr std::int32_t kCorvaneVideoDevice = 3;
inline constexpr std::int32_t kCorvaneFile = 4;
inline constexpr std::int32_t kCorvaneBroadcast = 5;
inline constexpr std::int32_t kCorvaneStream = 6;  // a network stream by URL (rtsp://, http://, ...)

// What corvane_device opens: pointers the caller keeps alive for the call only.
struct CorvaneSource {
  const char16_t* id;    // device id, or the stream's URL for kCorvaneStream / kCorvaneBroadcast
  const char16_t* name;  // display name
  std::int32_t kind;     // kCorvane* above
};

inline constexpr std::int32_t kCorvaneOk = 0;
inline constexpr std::int32_t kCorvaneNotImpl = static_cast<std::int32_t>(0x80004001u);
inline constexpr std::int32_t kCorvaneFail = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t kCorvaneInvalidArg = static_cast<std::int32_t>(0x80070057u);
inline constexpr std::int32_t kCorvaneOutOfMemory = static_cast<std::int32_t>(0x8007000Eu);
inline constexpr std::int32_t kCorvaneDiskFull = static_cast<std::int32_t>(0x80070070u);
inline constexpr std::int32_t kCorvaneWrongState = static_cast<std::int32_t>(0x8000FFFFu);
inline constexpr std::int32_t kCorvaneCancelled = static_cast<std::int32_t>(0x800704C7u);  // the user said no
// corvane_start failures the main frame tells apart: the source is not there; the file or stream
// cannot be read as video (three codes, one text).
inline constexpr std::int32_t kCorvaneNotFound = static_cast<std::int32_t>(0x80040216u);
inline constexpr std::int32_t kCorvaneInvalidFileFormat = static_cast<std::int32_t>(0x8004022Fu);
inline constexpr std::int32_t kCorvaneUnknownFileType = static_cast<std::int32_t>(0x80040240u);
inline constexpr std::int32_t kCorvaneUnsupportedStream = static_cast<std::int32_t>(0x80040265u);

// Connection states (corvane_get_state / corvane_set_state).
inline constexpr int kCorvaneStateIdle = 0;
inline constexpr int kCorvaneStateRunning = 1;
inline constexpr int kCorvaneStatePaused = 2;
inline constexpr int kCorvaneStateStopped = 3;  // a file played to its end, or a source that failed

// Event codes in wParam of the camera-event message (1128). The camera SDK's own codes pass through
// unchanged (exposure 1, white balance 2/6, chrome 3, black balance 8, flat field 9, dark field 10,
// region 11, level range 12, focus 132, factory defaults 32769); the engine adds these.
inline constexpr int kCorvaneEventTriggerFrame = 7;    // a frame arrived in trigger mode
inline constexpr int kCorvaneEventError = 128;         // the stream failed
inline constexpr int kCorvaneEventDisconnected = 129;  // the camera went away
inline constexpr int kCorvaneEventNoFrame = 130;       // no frame within the time-out
inline constexpr int kCorvaneEventEndOfStream = 131;   // a file reached its end, or a stream broke
// Camera events (the camera SDK's numbers) after which the camera dialogs read again: automatic
// exposure moved time or gain, the colour or grey mode changed (in pull mode the SDK tells these
// two as events only, not through the callbacks the dialogs set), one-push white balance done
// (temperature and tint, or gains), flat-field correction changed.
inline constexpr int kCorvaneEventExposure = 1, kCorvaneEventTempTint = 2, kCorvaneEventChrome = 3,
                     kCorvaneEventWbGain = 6, kCorvaneEventFlatField = 9;
// wParam bits of the camera-dialog refresh message.
inline constexpr std::uintptr_t kCorvaneRefreshWhiteBalance = 0x1, kCorvaneRefreshFlatField = 0x2,
                                kCorvaneRefreshExposure = 0x4, kCorvaneRefreshChrome = 0x8;
inline constexpr int kCorvaneEventSizeChanged =
    32769;  // also the SDK's factory-defaults code: sizes are to be read again

// wParam of the capture-state message (1126); lParam is the result code of a finished recording
// (0, or why it stopped on its own: kCorvaneDiskFull, a camera that went away, a write error).
inline constexpr int kCorvaneCaptureChanged = 0;   // recording or broadcast started, or another change
inline constexpr int kCorvaneCaptureFinished = 1;  // a recording ended (by call, by limit or by a fault)

// Capture formats (corvane_put_capture, corvane_grabber).
inline constexpr int kCorvaneRgb24 = 0;
inline constexpr int kCorvaneRaw = 1;
inline constexpr int kCorvaneRgb48 = 2;

// Trigger modes and run states (corvane_put_trigger).
inline constexpr int kCorvaneTriggerVideo = 0;
inline constexpr int kCorvaneTriggerSoftware = 1;
inline constexpr int kCorvaneTriggerExternal = 2;
inline constexpr int kCorvaneRunIdle = 0;
inline constexpr int kCorvaneRunSingle = 1;
inline constexpr int kCorvaneRunLoop = 2;
inline constexpr int kCorvaneRunRecord = 3;
inline constexpr int kCorvaneRunSequence = 4;

// Property family codes given to corvane_start.
inline constexpr int kCorvaneFamilyNone = 0;
inline constexpr int kCorvaneFamilyFbs = 1;
inline constexpr int kCorvaneFamilyHis = 2;
inline constexpr int kCorvaneFamilySam = 3;

// One entry of a capability list: 80 bytes, width at byte 4, height at 8, FOURCC at 16.
struct CorvaneCapability {
  std::uint32_t index;
  std::uint32_t width;
  std::int32_t height;
  std::uint32_t bits;    // bits per pixel of the format
  std::uint32_t fourcc;  // 0 for RGB
  std::uint32_t reserved;
  std::int64_t min_interval;  // shortest frame interval, 100 ns
  std::int64_t max_interval;  // longest frame interval, 100 ns
  char16_t name[20];          // "1920x1080" and the like
};
static_assert(sizeof(CorvaneCapability) == 80);
static_assert(offsetof(CorvaneCapability, width) == 4);
static_assert(offsetof(CorvaneCapability, height) == 8);
static_assert(offsetof(CorvaneCapability, fourcc) == 16);

// Frame information filled by corvane_grabber (24 bytes).
struct CorvaneFrameInfo {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t flags;  // kCorvaneFrameInfoStamped when seq and timestamp are valid
  std::uint32_t seq;
  std::uint64_t timestamp;  // microseconds
};
static_assert(sizeof(CorvaneFrameInfo) == 24);
inline constexpr std::uint32_t kCorvaneFrameInfoStamped = 0x2;

// One pixel value read by corvane_get_pixel: red, green, blue (6 bytes).
struct CorvanePixel {
  std::uint16_t r, g, b;
};
static_assert(sizeof(CorvanePixel) == 6);

// The overlay marker drawn by the engine (40 bytes).
struct MarkerGeometry {
  std::int32_t type;  // 0 none, 1 cross, 2 rectangle, 3 circle, 4 cross and rectangle, 5 cross and circle
  COLORREF colour;
  std::uint32_t flags;                       // kMarkerShowScale
  std::uint32_t size1, size2, size3, size4;  // cross w/h, rectangle w/h, radius, by type
  std::int32_t offset_x, offset_y;           // from the frame's centre, frame pixels
  std::uint32_t rotation;                    // thousandths of a degree
};
static_assert(sizeof(MarkerGeometry) == 40);
inline constexpr std::uint32_t kMarkerShowScale = 0x1;

// The engine's text block (48 bytes).
struct MarkerText {
  std::int32_t position;     // 1 left top, 2 right top, 3 left bottom, 4 right bottom
  std::int32_t font_size;    // 0..6
  std::int32_t font_weight;  // 0 normal, 1 bold, 2 heavy
  std::int32_t background;   // 0 transparent, 1 black, 2 white
  std::int32_t scale_size;   // 0..6
  std::int32_t show_scale;
  std::int32_t show_magnification;
  COLORREF scale_colour;
  std::int32_t date_type;  // 0 none, 1 short date, 2 long date, 3 year-month-day
  COLORREF date_colour;
  std::int32_t show_clarity;
  COLORREF clarity_colour;
};
static_assert(sizeof(MarkerText) == 48);

// A named magnification for the scale text (the layout of the program's magnification entry).
struct CorvaneMagnification {
  char16_t name[32];
  double resolution;  // pixels per metre
  char16_t unit[16];
};
static_assert(sizeof(CorvaneMagnification) == 104);

struct CorvanePoint {
  std::int32_t x;
  std::int32_t y;
};

struct CorvaneConnection;             // opaque
using HCorvane = CorvaneConnection*;  // one per live window, null for none

using CorvaneTriggerCallback = void (*)();
using CorvaneWaitCallback = void (*)(std::uint32_t milliseconds);

// Frame hook of live stitching and live depth of field, called on the engine's thread for every
// frame (without the engine's overlays): a = pixels (const BYTE*, 24-bit B, G, R, top row first),
// b = width, c = height, n = bytes per row (width x 3 rounded up to 4). The pixels are valid during
// the call only.
using CorvaneFrameHook = int (*)(void* context, std::intptr_t a, std::intptr_t b, std::intptr_t c, int n);
// Frame hook of live stacking: the same pixels, width and height.
using CorvaneStackHook = int (*)(void* context, std::intptr_t pixels, std::intptr_t width, std::intptr_t height);
// What the engine hands the stacker back: fn(ctx, pixels, width, height) with a 24-bit bottom-up
// picture (rows padded to 4 bytes) shows it in place of the live frame; null pixels: live again.
// Any thread; the engine copies the picture.
struct CorvaneStackSink {
  void (*fn)(void* ctx, const void* pixels, int width, int height);
  void* ctx;
};
// Histogram of the sam family: 256 bins per channel, channels 1 or 3.
using CorvaneHistogramCallback = void (*)(const std::uint32_t* bins, int channels, void* context);

// ---- process life ------------------------------------------------------------------------------

// Overlay markers: their settings live under root\company\product.
void marker_init(kbase::Hive root, const char16_t* company, const char16_t* product);
void marker_fini();

// Starts the engine. The message numbers are posted to the windows the engine serves (the frame
// window gets rescan_msg). Returns 1; a second call without corvane_fini in between returns 0.
// trigger is called on the user-interface thread for every frame of a trigger run; wait runs a
// modal wait of the given length while a camera settles.
int corvane_init(kbase::Hive root, const char16_t* company, const char16_t* product, const char16_t* version,
                 const char16_t* camera_sdk_library, const char* camera_sdk_prefix,
                 const char16_t* network_camera_library, std::uint32_t event_msg, std::uint32_t format_msg,
                 std::uint32_t capture_state_msg, std::uint32_t dark_field_msg, std::uint32_t new_frame_msg,
                 int network_cameras, int astronomy, std::uint64_t frame_window, std::uint32_t rescan_msg, int reserved,
                 int direct2d, int rgb_gain, std::uint32_t refresh_dialogs_msg, std::uint32_t camera_name_msg,
                 CorvaneTriggerCallback trigger, CorvaneWaitCallback wait);
// Ends the engine: open connections are stopped, nothing is posted afterwards, the camera SDK
// library is let go.
void corvane_fini();
int corvane_initialized();

// ---- devices -----------------------------------------------------------------------------------

// The devices the engine can open: native cameras from the camera SDK's enumeration (when the
// library has it), the network cameras kept in "NetworkCamera" \ "Address1".."Address16" (when
// corvane_init switched them on and the network-camera library loaded), V4L2 capture devices. filter, when not null, keeps the video devices whose id or
// name contains it. Null when there is none (or the engine is not started).
CorvaneDevice* corvane_enum_device(const char16_t* filter);
// Frees an array of corvane_enum_device; null is allowed.
void corvane_free_dsvi(CorvaneDevice* devices);
// Switches a USB3 device of the sam family into its compatible mode; nothing to do here.
void corvane_usb3_sam(const char16_t* id);
// Factory mode of the engine (the engineering dialog): kept, read back by nothing.
void corvane_factorymode(int on);
// Frame-rate percentage of the engineering dialog (1..10000, 0 = none): kept and read back; the
// cameras run at their own rate.
std::uint32_t corvane_get_framerate();
void corvane_set_framerate(std::uint32_t percent);
// Demosaic method of raw frames, 0..3; values outside are ignored. Kept and read back: the camera
// SDK demosaics the frames the engine receives.
int corvane_get_demosaic();
void corvane_put_demosaic(int method);

// ---- connections -------------------------------------------------------------------------------

// Makes a connection for a device or stream (kinds 1, 2, 3, 5, 6) or a video file. Null when the
// source descriptor is unusable or the engine is not started. Nothing opens yet.
HCorvane corvane_device(std::uint64_t frame_window, std::uint64_t view_window, const CorvaneSource* source);
HCorvane corvane_file(std::uint64_t frame_window, std::uint64_t view_window, const char16_t* path);
// Opens the source and starts delivering frames. still_msg goes to frame_window with the still
// action in lParam (corvane_grabber_stillimage). trigger, still_match, retry and family come from
// the branding file's entry for video devices (0 for others). 0 on success; negative: the source
// is missing (kCorvaneNotFound), is no readable video (kCorvaneInvalidFileFormat,
// kCorvaneUnknownFileType, kCorvaneUnsupportedStream) or failed otherwise.
int corvane_start(HCorvane h, std::uint64_t frame_window, std::uint32_t still_msg, int trigger, int still_match,
                  int retry, int family);
// corvane_start on the engine's own thread, so a source that is slow to answer (a network camera or
// stream) never holds the caller. done_msg goes to frame_window when the open ends, with the handle
// in wParam and corvane_start's result in lParam. While it runs the connection has no source
// (entries that need one refuse) and corvane_opening answers 1. corvane_stop meanwhile cancels the
// open: the handle is freed at once for the caller, the engine lets the source go as soon as its
// open returns (a stream at once, a network camera within its library's time-out), and done_msg
// is not posted. Result code of the request only.
int corvane_start_async(HCorvane h, std::uint64_t frame_window, std::uint32_t still_msg, int trigger, int still_match,
                        int retry, int family, std::uint32_t done_msg);
int corvane_opening(HCorvane h);
// Stops everything of the connection (a recording is closed first) and frees the handle. Null is
// allowed. Waits for the engine's threads of the connection; no message of it arrives afterwards.
void corvane_stop(HCorvane h);
// Passes an event of a network camera or an event the view did not take back to the engine.
void corvane_notify(HCorvane h, int code, int value);

int corvane_get_state(HCorvane h);
// 2 pauses a running connection, 1 resumes a paused one (a file also from kCorvaneStateStopped,
// from its start). Result code.
int corvane_set_state(HCorvane h, int state);
// Records the state the window now shows (after a step: paused). Result code.
int corvana_update_state(HCorvane h, int state);

int corvane_fpreviewing(HCorvane h);    // frames are being delivered (running or paused)
int corvane_fcapturing(HCorvane h);     // recording
int corvane_fbroadcasting(HCorvane h);  // broadcasting
int corvane_fsource(HCorvane h);        // a source is open
// The device's property dialogs: bit 0 dialog 0 (a video device's controls), bit 1 dialog 1.
int corvane_fdialog(HCorvane h);
// Opens the device's property dialog index 0 or 1, modally. Result code (kCorvaneNotImpl when none).
int corvane_dialog(HCorvane h, int index);
// The engine's diagnosis of a connection (or of the engine with null): result code.
int corvane_diagnose(HCorvane h, std::uint64_t owner);

// The camera object: for a native camera its IQuilmar (owned by the engine; the window releases it
// once, slot 2, before corvane_stop); for a network camera the network-camera library's handle
// (not to be released; a codec change gives a new one); null for every other source. With an
// interface id: null (no DirectShow interfaces here).
void* corvane_get_interface(HCorvane h, const GUID* iid);
// The device node of a video device's connection ("/dev/video2"), for its control layer (Sovrak).
// 1 when written; 0 for other sources or a buffer too small.
int corvane_device_node(HCorvane h, char* buffer, int size);

// ---- drawing -----------------------------------------------------------------------------------

// Draws the latest frame (with the engine's overlays) into dst, scaled, from src of the frame (null:
// all of it); live_w x live_h is the frame size the caller assumes. Non-zero when drawn. Also marks
// the frames so far as seen, so the next frame posts the new-frame message again.
int corvane_draw_gdi(HCorvane h, QPainter* painter, const RECT* dst, const RECT* src, int live_w, int live_h);
// Non-zero when the engine wants the view to draw into a back buffer first: never here.
int corvane_draw_buffered(HCorvane h);
// The Direct2D paths are not built on this platform: kCorvaneNotImpl and nothing.
int corvane_draw_d2d(HCorvane h, void* target, const RECT* dst, int live_w, int live_h);
void corvane_fini_d2d(HCorvane h);
// Frames delivered since the last call (or draw), resetting the count: the receiver of the
// new-frame message calls it to take the coalesced frames at once.
std::uint32_t corvane_drain_frames(HCorvane h);

// ---- sizes, formats, region -------------------------------------------------------------------

// Capability lists: count and a malloc'ed array the caller frees with corvane_free_capability.
int corvane_get_capability(HCorvane h, CorvaneCapability** list);
int corvane_get_stillimage_capability(HCorvane h, CorvaneCapability** list);
void corvane_free_capability(CorvaneCapability* list);
// Current frame size (after region of interest) and still size. Non-zero on success.
int corvane_video_size(HCorvane h, int* width, int* height);
int corvane_stillimage_size(HCorvane h, int* width, int* height);
int corvane_has_stillimage(HCorvane h);
// Chooses the live (still 0) or still (still 1) size: a resolution index for native cameras, a
// packed size (height << 16 | width) for video devices. Result code.
int corvane_set_esize(HCorvane h, std::uint32_t index_or_size, int still);
std::uint32_t corvane_get_fourcc(HCorvane h);
// Chooses the device's video FOURCC (video devices; a network camera reopens). Result code.
int corvane_set_codec(HCorvane h, std::uint32_t fourcc);
// Region of interest in frame pixels; all 0 = the whole frame. Result codes.
int corvane_get_roi(HCorvane h, int* x, int* y, int* width, int* height);
int corvane_put_roi(HCorvane h, int x, int y, int width, int height);
// Clears the engine's live overlay state (grey measurement and the like).
void corvane_reset(HCorvane h);

// ---- stills and grabbing ----------------------------------------------------------------------

// Non-zero when a frame in that capture format can be grabbed now.
int corvane_can_grabber(HCorvane h, int format);
int corvane_can_grabber_stillimage(HCorvane h);
// Asks for a separate still; non-zero when accepted. The still message then arrives at the frame
// window with the action in lParam and corvane_grabber(..., still = 1, ...) gives the still.
int corvane_grabber_stillimage(HCorvane h, int action);
// Fills dib (a 40-byte header and then pixel_bytes of rows, bottom-up, 4-byte aligned) with the
// latest frame (still 0) or the last still (still 1) in the capture format: 24 bits; 48 bits as the
// camera's own samples stretched to 16 bits; RAW as the camera's raw samples, the program's raw
// layout: biBitCount = the significant bits (8, or 9..16 in two little-endian bytes), biCompression =
// the FOURCC of the mosaic's top-left 2 x 2 cell ("RGGB"...) or "YYYY" for mono, unpadded rows. RAW
// and 48 bits need a native camera whose stream corvane_put_capture switched to that format; any
// other frame is refused. The edges
// are what the caller keeps of it; the whole picture is filled. info may be null. Non-zero on
// success; 0 when no frame is there or the block is too small.
int corvane_grabber(HCorvane h, void* dib, CorvaneFrameInfo* info, std::uint64_t pixel_bytes, int format, int still,
                    int left, int top, int right_margin, int bottom_margin);
// Capture format for later stills and recordings. A native camera's stream is switched so that its
// frames carry the samples of RAW or 48 bits (a camera without them stays at 24 bits).
void corvane_put_capture(HCorvane h, int format);
// Trigger mode and run state; a software trigger run takes one frame per corvane_put_trigger
// (mode 1, run 1).
void corvane_put_trigger(HCorvane h, int mode, int run_state);
// The colours of the picture shown (the latest frame, or the live stack) at the points, in their
// order; points outside it are skipped. The count written, negative on failure; *max receives the
// largest possible channel value.
int corvane_get_pixel(HCorvane h, const POINT* points, int count, CorvanePixel* samples, std::uint16_t* max);

// ---- recording ---------------------------------------------------------------------------------

// Records to path: ".ser" as SER, ".avi"/".mp4"/".mkv"/".mov" through FFmpeg encoders. Limits 0 =
// none (time in seconds). Result code; the capture-state message follows.
int corvane_start_capture_astro(HCorvane h, const char16_t* path, std::uint32_t frame_limit, std::uint32_t time_limit);
// Records into the "Record" \ "Path" folder under the engine's file options (prefix, then the date
// and time; MP4, AVI or SER), never over a file that exists. Without quick the file options are
// asked first (kCorvaneCancelled on Cancel). With *rename nonzero the file name is asked for next
// (Cancel: kCorvaneCancelled); its "Do not ask again" sets *rename to 0. Result code.
int corvane_start_capture_micro(HCorvane h, int quick, int* rename);
// Ends a recording without waiting: no frame is taken in after it, the writer goes on with the frames
// already taken in, then closes the file (complete and playable) and posts the capture-state message.
// Until then corvane_fcapturing stays non-zero. Result code.
int corvane_stop_capture(HCorvane h);
// Frames taken in and not yet written while a stopped recording finishes; -1 when none is finishing.
int corvane_capture_pending(HCorvane h);
// A finishing recording writes no more of its pending frames and closes its file. Result code.
int corvane_capture_discard(HCorvane h);
std::int64_t corvane_lcapstarttime(HCorvane h);  // start of the recording, steady milliseconds
std::uint32_t corvane_dwtimelimit(HCorvane h);   // seconds, 0 none
std::uint32_t corvane_dwframelimit(HCorvane h);  // 0 none
std::uint32_t corvane_dwframecount(HCorvane h);  // frames written so far
std::uint64_t corvane_filesize(HCorvane h);      // KiB written so far
// The recording's path into a 260-unit buffer; non-zero when written.
int corvane_filepath(HCorvane h, char16_t* buffer260);
// The recording folder into a 260-unit buffer (the two last arguments are 0). Non-zero when written.
int corvane_record_dir(std::uint64_t owner, char16_t* buffer260, int reserved1, int reserved2);
// The engine's recording option dialogs: the codec (not built: kCorvaneNotImpl), the file names
// (prefix and file type of the microscope edition's recordings) and the folder. IDOK or IDCANCEL.
int corvane_record_options(std::uint64_t parent);
int corvane_record_file_options(std::uint64_t parent);
int corvane_record_dir_options(std::uint64_t parent);

// ---- broadcast ---------------------------------------------------------------------------------

// Asks for a broadcast source (2048-unit buffer); non-zero with the source in the buffer.
int corvane_openbroadcat(std::uint64_t owner, char16_t* buffer2048);
int corvane_start_broadcast(HCorvane h);
int corvane_stop_broadcast(HCorvane h);

// ---- playback ----------------------------------------------------------------------------------

// Speed step -4..4 (0 = 1:1; each step halves or doubles). Result codes.
int corvane_get_Speed(HCorvane h, int* value);
int corvane_put_Speed(HCorvane h, int value);
// Shows the next frame of a paused file. Result code.
int corvane_step(HCorvane h);
// Duration in 100 ns into *duration; non-zero when the source is seekable.
int corvane_get_seek(HCorvane h, std::int64_t* duration, std::int64_t* reserved);
// Position of the frame shown, 100 ns; negative when unknown.
std::int64_t corvane_get_pos(HCorvane h);
int corvane_set_pos(HCorvane h, std::int64_t position);
// Frames shown and the frame rate as texts of at most 31 characters. Non-zero when written.
int corvane_get_property(HCorvane h, char16_t* frames32, char16_t* rate32);

// ---- device properties -------------------------------------------------------------------------
// Numbered properties of the device families; negative for what the connection lacks.

int corvane_get_fbs(HCorvane h, int number, std::int32_t* value);
int corvane_put_fbs(HCorvane h, int number, std::int32_t value);
int corvane_range_fbs(HCorvane h, int number, std::int32_t* min, std::int32_t* max, std::int32_t* def);
int corvane_get_his(HCorvane h, int number, std::int32_t* value);
int corvane_put_his(HCorvane h, int number, std::int32_t value);
int corvane_range_his(HCorvane h, int number, std::int32_t* min, std::int32_t* max, std::int32_t* def);
int corvane_get_sam(HCorvane h, int number, std::int32_t* value);
int corvane_put_sam(HCorvane h, int number, std::int32_t value);
int corvane_range_sam(HCorvane h, int number, std::int32_t* min, std::int32_t* max, std::int32_t* def);
int corvane_hist_sam(HCorvane h, CorvaneHistogramCallback callback, void* context);
// Generic image options of every connection, applied by the engine to the frames.
int corvane_get_flip(HCorvane h);                       // bit 0 horizontal, bit 1 vertical
int corvane_put_flip(HCorvane h, int value, int mask);  // result code
int corvane_get_chrome(HCorvane h);                     // non-zero: grey
int corvane_put_chrome(HCorvane h, int grey);
int corvane_get_negative(HCorvane h);
int corvane_put_negative(HCorvane h, int on);

// ---- dark field, flat field ---------------------------------------------------------------------

int corvane_is_dfc(HCorvane h);   // dark-field correction on
int corvane_has_dfc(HCorvane h);  // a dark-field reference exists
int corvane_dfc_enable(HCorvane h, int on);
// Averages the next count frames into the reference; progress by the dark-field message to the
// frame window (wParam taken, lParam wanted; lParam 0 when done).
int corvane_dfc_capture(HCorvane h, int count);
// References as files: dark field as a 24-bit BMP of the frame size, flat field as ".ffc". Result
// codes; kCorvaneInvalidArg when the file does not fit the device.
int corvane_dfc_import(HCorvane h, const char16_t* path);
int corvane_dfc_export(HCorvane h, const char16_t* path);
int corvane_ffc_import(HCorvane h, const char16_t* path);
int corvane_ffc_export(HCorvane h, const char16_t* path);

// ---- grey calibration --------------------------------------------------------------------------

// Measures the mean grey of rect in every frame and posts msg to window with wParam = the mean x 10
// (rounded). An all-zero rect, window 0 and msg 0 stop it. Result code.
int corvane_set_greycalibration(HCorvane h, const RECT* rect, std::uint64_t window, std::uint32_t msg);
// Mean grey of rect in a still picture (8 bits with its 256-entry colour table, 24, 32 or 48 bits;
// rows bottom-up, 4-byte aligned); 0 or less when it cannot be measured. Any thread.
double corvane_greycalibration(const void* pixels, int bits, int width, int height, const RECT* rect,
                               const RGBQUAD* colour_table);

// ---- overlays drawn by the engine ----------------------------------------------------------------

// Scale bar: length in frame pixels and its text, for the video and for stills; the magnification
// named in the text block (null: none).
void corvane_set_scale(HCorvane h, int video_length, const char16_t* video_text, int still_length,
                       const char16_t* still_text, const CorvaneMagnification* magnification);
// Spacing of the ruler ticks over the video in screen pixels (0 = none).
void corvane_set_tick(HCorvane h, int spacing);
// Watermark: a 32-bit packed bitmap (header and rows) copied by the engine; null removes it.
int corvane_set_water(HCorvane h, const void* dib32);
int corvane_water_can(HCorvane h);  // a watermark is set
// Moves the watermark by (dx, dy) frame pixels and gives its offset; (0, 0) only reads it.
CorvanePoint corvane_water_move(HCorvane h, int dx, int dy);
// Rotates by delta thousandths of a degree and gives the angle; 0 only reads it.
int corvane_water_rotate(HCorvane h, int delta);
// The watermark's place or angle typed in a dialog: 1 changed, 0 cancelled, below 0 no watermark.
int corvane_water_movedlg(HCorvane h, std::uint64_t owner);
int corvane_water_rotatedlg(HCorvane h, std::uint64_t owner);
int corvane_markergeo_can(HCorvane h);  // a marker is shown
// Moves the marker's offset by (dx, dy) and gives it; (0, 0) only reads it.
CorvanePoint corvane_markergeo_move(HCorvane h, int dx, int dy);
void corvane_set_markergeo(HCorvane h, const MarkerGeometry* geometry);
void corvane_set_markertxt(HCorvane h, const MarkerText* text);

// The stored marker settings (kept under the settings root given to marker_init).
MarkerGeometry marker_get_markergeo(int index);
void marker_set_markergeo(const MarkerGeometry* geometry);
MarkerText marker_get_markertxt(int index);
void marker_set_markertxt(const MarkerText* text);
int marker_get_captureafter();  // non-zero: stills carry the marker and watermark
void marker_set_captureafter(int on);
// In place on packed rows of bytes_per_pixel (3) bytes, 4-byte aligned rows. Any thread.
void marker_grey(void* pixels, int width, int height, int bytes_per_pixel);
void marker_negative(void* pixels, int width, int height, int bytes_per_pixel);
void marker_flip(void* pixels, int width, int height, int direction, int bytes_per_pixel);  // 1 horizontal, 2 vertical

// ---- frame hooks -------------------------------------------------------------------------------

// Installs (or with a null hook removes) the per-frame hook of live stitching or live depth of
// field. Removing waits until a running call of the old hook has returned. Result code.
int corvane_stitchedf(HCorvane h, CorvaneFrameHook hook, void* context);
// Installs (or with a null hook removes) the per-frame hook of the histogram pane: the same frames
// and arguments as above, beside that hook. Removing waits as above. Result code.
int corvane_histogramf(HCorvane h, CorvaneFrameHook hook, void* context);
// Installs the live stacking hook and writes the engine's sink into *sink; all null removes it
// (waiting as above). Result code.
int corvane_livestack(HCorvane h, CorvaneStackHook hook, void* context, CorvaneStackSink* sink);

}  // extern "C"

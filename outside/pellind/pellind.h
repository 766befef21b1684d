// The network-camera library, loaded by name by the program (never linked). Functions the program
// looks up and does not find leave their feature unavailable.
//
// One handle serves both uses: a network camera (an "rtsp://" or "http://" address) and the player
// of a local video file (the path with "*" in front). Frames come out as 24-bit B, G, R rows,
// bottom-up, each row padded to 4 bytes, described by a 40-byte bitmap header. Callbacks run on the
// library's thread; a source that stops answering for five seconds ends with a null frame, so no
// caller ever waits longer.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define PELLIND_API extern "C" __attribute__((visibility("default")))
#else
#define PELLIND_API extern "C"
#endif

struct PellindBitmapHeader;  // the 40-byte BITMAPINFOHEADER
typedef struct PellindHandle* HPellind;

// Push mode: each frame asked for with Pellind_Step, null pixels and header at the end or on an error.
typedef void (*PellindFrameCallback)(const void* pixels, const void* header, void* context);
// Still: data of size bytes (DIB rows here; compression "JPEG" marks a JPEG stream), its header;
// null data and header when no still could be taken.
typedef void (*PellindStillCallback)(void* unused, const void* data, std::uint64_t size, const void* header,
                                     void* context);

// Parameter numbers.
enum : int {
  kPellindExposure = 1,  // microseconds
  kPellindGain = 2,
  kPellindTarget = 3,       // the automatic exposure's brightness target
  kPellindTemperature = 4,  // white balance: colour temperature (kelvin) and tint
  kPellindTint = 5,
  kPellindContrast = 6,
  kPellindHue = 7,
  kPellindSaturation = 8,
  kPellindBrightness = 9,
  kPellindGamma = 10,
  kPellindAutoExposure = 11,
  kPellindWhiteBalanceMode = 12,  // 0 manual, 1 automatic (one push on a one-push model), 2 within the area
  kPellindSampling = 13,          // 0 bin, 1 skip
  kPellindPowerFrequency = 14,    // 1 AC 50 Hz, 0 AC 60 Hz, 2 DC
  kPellindBandwidth = 15,
  kPellindSharpness = 18,
  kPellindRedGain = 19,  // white balance gains of the gain models, 0 neutral
  kPellindGreenGain = 20,
  kPellindBlueGain = 21,
  kPellindDenoise = 22,
  kPellindCodec = 24,       // index into the device's codec list
  kPellindAfPosition = 25,  // focus motor steps
  kPellindAfMode = 26,      // 0 manual, 1 automatic
  kPellindAfZone = 27,      // the zone automatic focus looks at: column + columns * row
  kPellindAfState = 28,     // 1 focused, 2 focusing, 3 defocused
  kPellindAfTravel = 29,    // the motor's travel in micrometres
  kPellindWbLeft = 32,      // the white balance area of the 4K model, in capture pixels
  kPellindWbTop = 33,
  kPellindWbWidth = 34,
  kPellindWbHeight = 35,
  kPellindVFlipParameter = 36,  // not numbered: Pellind_get_VFlip / Pellind_put_VFlip
  kPellindHFlipParameter = 37,  // not numbered: Pellind_get_HFlip / Pellind_put_HFlip
  kPellindGrey = 128,
  kPellindFlipV = 129,
  kPellindFlipH = 130,
  kPellindNegative = 131,
};

// The device record (Pellind_get_Device), 1672 bytes.
inline constexpr int kPellindDeviceBytes = 1672;
inline constexpr int kPellindModelOffset = 0;    // char[64]
inline constexpr int kPellindSerialOffset = 64;  // char[64]
inline constexpr int kPellindSizeCount = 128;    // i32, then up to 16 (width, height) pairs at 132
inline constexpr int kPellindSizes = 132;
inline constexpr int kPellindMaxSizes = 16;
inline constexpr int kPellindCodecCount = 260;  // i32, then up to 64 four-character codes at 264
inline constexpr int kPellindCodecs = 264;
inline constexpr int kPellindFlags = 644;    // bit 3: takes stills; the model bits below
inline constexpr int kPellindOptions = 648;  // 16 bytes per parameter number: unavailable, min, max, default
inline constexpr std::uint32_t kPellindFlagStills = 8;
// Model bits of the flag word: a continuous white balance (check box), a UVC camera behind the
// network, white balance as gains, autofocus, the 4K model (gains, three modes and an area).
inline constexpr std::uint32_t kPellindFlagCheck = 0x10, kPellindFlagUvc = 0x20, kPellindFlagGain = 0x40,
                               kPellindFlagAutoFocus = 0x100, kPellindFlag4k = 0x800;
// Autofocus models: the zone grid word (columns << 16 | rows) takes the place of the minimum in
// parameter 27's entry, right after the word that says the parameter is served.
inline constexpr int kPellindAfGrid = kPellindOptions + 16 * kPellindAfZone + 4;

// Private flag word: bit 0x01 RTP over RTSP (TCP), 0x08, 0x10, 0x20 factory mode. Sets the bits of
// mask to those of value and returns the word as it was before.
PELLIND_API std::uint32_t Pellind_PriFlag(std::uint32_t value, std::uint32_t mask);

// Opens a camera address or "*" + a file path; null when it cannot be opened or is no video. A
// camera address may end with "#" and model words, comma separated, which stay with the library
// (the stream is opened without them): "check", "uvc", "gain", "checkgain", "4k" choose the model's
// white balance, "af" adds autofocus; without them the camera has a one-push white balance.
PELLIND_API HPellind Pellind_Open(const char* name);
// Stops every delivery and closes the handle; nothing is called back after it returns. Every still
// accepted and not yet answered is answered before that, as no still (null data). It may be called
// from the handle's own callbacks; the library's thread then frees the handle once the callback returns.
PELLIND_API int Pellind_Stop(HPellind h);
PELLIND_API int Pellind_StartPushMode(HPellind h, PellindFrameCallback callback, int reserved, void* context);
// Asks for the next frame of push mode.
PELLIND_API int Pellind_Step(HPellind h);
// Length and position in milliseconds (files; a stream has no length).
PELLIND_API int Pellind_get_Duration(HPellind h, int* total);
PELLIND_API int Pellind_get_Pos(HPellind h, int* position);
// Takes one still from the next frame; the callback gets it on the library's thread.
PELLIND_API int Pellind_Capture(HPellind h, int reserved, PellindStillCallback callback, void* context);
PELLIND_API int Pellind_get_Para(HPellind h, int number, int* value);
PELLIND_API int Pellind_put_Para(HPellind h, int number, int value);
// The negative picture (non-zero: on); the same switch as parameter kPellindNegative.
PELLIND_API int Pellind_get_Negative(HPellind h, int* value);
PELLIND_API int Pellind_put_Negative(HPellind h, int value);
// Colour or grey (non-zero: grey), and the two mirror directions; the same switches as parameters
// kPellindGrey, kPellindFlipH and kPellindFlipV.
PELLIND_API int Pellind_get_Chrome(HPellind h, int* value);
PELLIND_API int Pellind_put_Chrome(HPellind h, int value);
PELLIND_API int Pellind_get_HFlip(HPellind h, int* value);
PELLIND_API int Pellind_put_HFlip(HPellind h, int value);
PELLIND_API int Pellind_get_VFlip(HPellind h, int* value);
PELLIND_API int Pellind_put_VFlip(HPellind h, int value);
// Takes the camera's dark field off a still in place (24-bit rows as delivered). 0 when done or
// when the camera holds no dark reference (the pixels stay as they are), -1 on bad arguments.
PELLIND_API int Pellind_Dfc(HPellind h, void* pixels, int width, int height);
PELLIND_API const void* Pellind_get_Device(HPellind h);
PELLIND_API int Pellind_get_Size(HPellind h, int* width, int* height);
PELLIND_API int Pellind_get_CapSize(HPellind h, int* width, int* height);
PELLIND_API int Pellind_get_Size_ById(const void* device, int index, int* width, int* height);
PELLIND_API int Pellind_get_Codec(const void* device, char* codes256);

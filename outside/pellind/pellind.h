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
  kPellindSampling = 13,  // 0 bin, 1 skip
  kPellindBandwidth = 15,
  kPellindCodec = 24,  // index into the device's codec list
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
inline constexpr int kPellindFlags = 644;    // bit 3: takes stills
inline constexpr int kPellindOptions = 648;  // 16 bytes per parameter number: unavailable, min, max, default
inline constexpr std::uint32_t kPellindFlagStills = 8;

// Private flag word: bit 0x01 RTP over RTSP (TCP), 0x08, 0x10, 0x20 factory mode. Sets the bits of
// mask to those of value and returns the word as it was before.
PELLIND_API std::uint32_t Pellind_PriFlag(std::uint32_t value, std::uint32_t mask);

// Opens a camera address or "*" + a file path; null when it cannot be opened or is no video.
PELLIND_API HPellind Pellind_Open(const char* name);
// Stops every delivery and closes the handle; nothing is called back after it returns.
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
PELLIND_API const void* Pellind_get_Device(HPellind h);
PELLIND_API int Pellind_get_Size(HPellind h, int* width, int* height);
PELLIND_API int Pellind_get_CapSize(HPellind h, int* width, int* height);
PELLIND_API int Pellind_get_Size_ById(const void* device, int index, int* width, int* height);
PELLIND_API int Pellind_get_Codec(const void* device, char* codes256);

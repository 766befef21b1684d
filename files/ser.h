// SER video files: the 178-byte header, raw frames of one size and depth, and the optional trailer of
// per-frame UTC time stamps. Reading frame by frame, deleting frames, writing recordings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/dib.h"

#pragma pack(push, 1)
struct SerHeader {
  char file_id[14];  // "LUCAM-RECORDER"
  std::int32_t lu_id;
  std::int32_t color_id;
  std::int32_t little_endian;  // non-zero: 16-bit samples are stored high byte first
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t depth;  // significant bits per sample, 1..16
  std::uint32_t frame_count;
  char observer[40];
  char instrument[40];
  char telescope[40];
  std::uint64_t date_time;  // local time, 100 ns ticks since 0001-01-01
  std::uint64_t date_time_utc;
};
#pragma pack(pop)
static_assert(sizeof(SerHeader) == 178);

enum SerColorId : std::int32_t {
  kSerMono = 0,
  kSerBayerRggb = 8,
  kSerBayerGrbg = 9,
  kSerBayerGbrg = 10,
  kSerBayerBggr = 11,
  kSerRgb = 100,
  kSerBgr = 101,
};

// The camera SDK's standalone demosaic (bound by name at start-up): top-down packed samples in,
// rows of 24 or 48 bits padded to 4 bytes out, in the same row order.
using DemosaicFn = void (*)(std::uint32_t fourcc, std::int32_t width, std::int32_t height, const void* input,
                            void* output, std::uint8_t bit_depth, std::uint8_t output_bits);
void set_demosaic(DemosaicFn fn);
DemosaicFn demosaic_function();
// "RGGB" etc. as the 32-bit code, first letter in the low byte.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

// The state of one open SER file. The file is opened read-only and locked against other openers;
// writes happen only when a frame is deleted.
struct SerFile {
  int fd = -1;
  SerHeader header{};
  std::int32_t current = 0;
  std::filesystem::path path;

  SerFile() = default;
  ~SerFile();
  SerFile(const SerFile&) = delete;
  SerFile& operator=(const SerFile&) = delete;
  bool is_open() const { return fd >= 0; }
  std::uint64_t frame_bytes() const;
};

// 0 open; -1 cannot be opened (or another reader holds it); -2 not a usable SER file; -3 a colour
// kind that is not handled.
int OpenSerFile(const std::filesystem::path& path, SerFile* ser);
void CloseSerFile(SerFile* ser);

// which: 0 first, 1 next, INT32_MIN previous, another negative n the frame ~n, another positive value
// the current frame again. 24-bit pixels up to 8 bits, else three 16-bit samples with biBitCount three
// times the depth rounded up to an even number.
inline constexpr std::int32_t kSerPrevious = INT32_MIN;
kimage::Dib ReadSerFrame(SerFile* ser, std::int32_t which);
// The frame that which names from frame current in a file of count frames, held to the file (0 when
// it has none).
std::int32_t SerFrameIndex(std::int32_t current, std::int32_t which, std::uint32_t count);
// Frame `index` (from 0) read through `fd` by the file's header. It touches no SerFile, so a worker
// may read through its own descriptor while the window keeps the file.
kimage::Dib ReadSerFrameAt(int fd, const SerHeader& header, std::uint32_t index);
kimage::Dib ReadSerFirstFrame(const std::filesystem::path& path);

// The trailer's time stamps (UTC ticks, one per frame), empty when the file has none.
std::vector<std::uint64_t> ReadSerTimestamps(const SerFile& ser);

// Removes the current frame. The new file is written beside the old one and renamed over it, so a
// crash or a failed write leaves the old file as it was; the trailer loses the frame's stamp. False
// when nothing was changed.
bool DeleteSerFrame(SerFile* ser);

// Writes a recording: frames are appended to a temporary file beside the target whose header count
// follows every frame, so a crash leaves a readable file; close() adds the trailer and renames it
// into place.
class SerWriter {
 public:
  SerWriter() = default;
  ~SerWriter();
  SerWriter(const SerWriter&) = delete;
  SerWriter& operator=(const SerWriter&) = delete;

  // 8..8192 pixels each way, depth 1..16; color_id mono, Bayer, RGB or BGR; texts are cut to 40 bytes.
  bool open(const std::filesystem::path& path, std::int32_t color_id, std::uint32_t width, std::uint32_t height,
            std::uint32_t depth, const std::string& observer = {}, const std::string& instrument = {},
            const std::string& telescope = {}, std::uint64_t date_time = 0, std::uint64_t date_time_utc = 0);
  // One frame of frame_bytes(), top row first, 16-bit samples little-endian; its UTC stamp (0: none).
  bool add_frame(const void* data, std::size_t size, std::uint64_t utc_ticks = 0);
  bool close();
  void abort();
  bool is_open() const { return fd_ >= 0; }
  std::uint32_t frames() const { return header_.frame_count; }
  std::uint64_t frame_bytes() const;
  const std::filesystem::path& temporary_path() const { return temp_; }

 private:
  int fd_ = -1;
  SerHeader header_{};
  std::filesystem::path path_, temp_;
  std::vector<std::uint64_t> stamps_;
  bool any_stamp_ = false;
};

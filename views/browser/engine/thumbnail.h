// Thumbnails of one browsed image: the reader is chosen by edition and name, deep images are
// reduced to 24 bits once, and the picture is fitted into the large and the small box keeping its
// aspect ratio. Runs on the browser's worker; nothing here touches the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "image/dib.h"
#include "outside/fennick/fennick.h"

namespace kbrowse {

// Image flag: the picture is 8 bits per pixel with the grey palette.
inline constexpr std::uint16_t kImageFlagGrey8 = 0x0002;

// Pixel sizes of the thumbnail boxes at 96 dots per inch.
inline constexpr int kLargeBoxBase = 96;
inline constexpr int kSmallBoxBase = 32;

// 24-bit B, G, R rows, bottom-up, each padded with zeros to 4 bytes; empty when none was made.
struct ThumbRows {
  std::vector<std::uint8_t> rows;
  int width = 0;
  int height = 0;
  bool empty() const { return rows.empty(); }
};

struct Thumbnails {
  ThumbRows large;
  ThumbRows small;
  int source_width = 0;
  int source_height = 0;
  int source_bits = 0;
  std::uint16_t image_flags = 0;
};

struct ThumbnailOptions {
  bool astronomy = false;  // edition: SER and FITS through the own readers, else kvq
  int large_box = kLargeBoxBase;
  int small_box = kSmallBoxBase;
};

// Bytes of one 24-bit thumbnail row.
constexpr std::size_t thumb_stride(int width) { return ((static_cast<std::size_t>(width) * 24 + 31) / 32) * 4; }

// The size of the picture fitted into a box (never below 1 a side, never enlarged).
void fit_size(int w, int h, int box_w, int box_h, int* out_w, int* out_h);

// The image's decoded picture through the reader its name and the edition choose; empty when no
// reader takes it.
kimage::Dib ReadBrowseImage(const std::filesystem::path& path, bool astronomy);
// The same for a picture to be fitted into a box x box square (0: full size): a JPEG is decoded at
// a reduced size that still covers it; `stored` gets the picture's own size.
kimage::Dib ReadBrowseImage(const std::filesystem::path& path, bool astronomy, int box, fennick::StoredSize* stored);

// False, with `out` as it was apart from cleared thumbnails and flags, when the path is empty or
// the image cannot be read.
bool MakeThumbnails(const std::filesystem::path& path, const ThumbnailOptions& options, Thumbnails* out);

// The picture fitted into the box; empty rows when the picture's layout is not drawable or memory
// runs out.
ThumbRows FitThumbnail(const kimage::Dib& dib, int box_w, int box_h);

// Scales 24-bit rows (bottom-up, as stored) into `dest` (tw x th, padded rows): bilinear when the
// picture is not reduced both ways, else by area averaging (plexara's area shrink, the bytes of
// OpenCV's INTER_AREA).
void ResampleRgb24(std::uint8_t* dest, int tw, int th, const std::uint8_t* src, std::size_t src_stride, int sw, int sh);

}  // namespace kbrowse

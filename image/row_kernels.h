// Row kernels of the pixel routines, compiled once per code path (portable, AVX2) and chosen once at
// load from the processor. Every path gives the same bytes: integer steps are exact and the
// floating-point steps are the same IEEE operations in the same order (no contraction).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kimage::rows {

enum class Path { portable, avx2 };

// One row of the bilinear resampler: out[k] = a0 w00 + b0 w01 + a1 w10 + b1 w11 with
// w00 = wa[k] wy0, w01 = wb[k] wy0, w10 = wa[k] wy1, w11 = wb[k] wy1, clamped to 0..top and truncated.
// Samples are bytes (blend8) or 16-bit (blend16).
struct BlendRow {
  const void* a0;
  const void* b0;
  const void* a1;
  const void* b1;
  const float* wa;
  const float* wb;
  float wy0, wy1;
  void* out;
  std::size_t n;
  float top;  // 16-bit samples only
};

// One row of a convolution over bytes: for b in [0, n), a = sum w[i] src[i][b], then s = a / wsum
// truncated (a itself when wsum is 0). With `quotients` set, s goes to quotients[b]; otherwise
// out[b] = clamp(s + offset, 0, 255). The caller makes sure 255 x sum |w| and |offset| stay below
// 2^24; `narrow` (all weights positive, 255 x sum below 2^16) lets the sums run in 16 bits.
struct ConvRow {
  const std::uint8_t* const* src;
  const std::int32_t* w;
  int count;
  std::size_t n;
  std::int32_t wsum, offset;
  bool narrow;
  std::uint8_t* out;
  std::int32_t* quotients;
};

// One row of a rank filter with a 3 x 3 or 5 x 5 window: out[b] = the k-th smallest (0 up) of
// rows[dy][b + dx step] for dy, dx in the window (rows[dy] already offset so dx runs 0..side-1).
struct RankRow {
  const std::uint8_t* const* rows;
  std::ptrdiff_t step;
  std::size_t b0, b1;
  int side, k;
  std::uint8_t* out;
};

// One source row of an area shrink summed across into its cells: cell d reads `taps` consecutive
// pixels from samples + first[d] on and adds each sample times its weight, from zero in tap order
// (zero weights pad the shorter cells, which adds nothing). Weights lie in blocks of
// area_block(channels) cells: per block, per tap, per cell its weight (four times over for three
// channels). `cells` is a whole number of blocks; `samples` is readable four floats past the last
// one a cell reads, `out` two floats past cells x channels.
struct AreaAcross {
  const float* samples;
  const std::int32_t* first;
  const float* weights;
  int taps;
  int channels;  // 1 or 3
  std::size_t cells;
  float* out;
};
// Columns [j0, j1) of one destination row of a bilinear rotation over 3-byte pixels. Column j reads
// the source at x = xc[j] + ys + hw, y = -(yc - xs[j]) + hh (truncated to the pixel, the fraction the
// rest) and blends the pixel pair of each axis (on the last row or column the pair starts one before
// it, the fraction then measured from its start and capped at 1) with the weights
// (1 - fx)(1 - fy), fx (1 - fy), (1 - fx) fy, fx fy, summed in that order, clamped and truncated to a
// byte. Columns whose point falls outside the source keep their bytes. The source is at least 2 x 2.
struct RotateRow {
  const std::uint8_t* src;
  std::size_t stride;
  int width, height;
  const float* xc;
  const float* xs;
  float ys, yc, hw, hh;
  int j0, j1;
  std::uint8_t* out;
};

constexpr int area_block(int channels) { return channels == 3 ? 2 : 8; }
constexpr int area_repeat(int channels) { return channels == 3 ? 4 : 1; }

struct Table {
  void (*blend8)(const BlendRow&);
  void (*blend16)(const BlendRow&);
  void (*conv)(const ConvRow&);
  bool (*rank)(const RankRow&);  // false: no kernel for that window
  // out[b] = min (max when `dilate`) over the n rows, b in [0, len)
  void (*reduce_rows)(const std::uint8_t* const* rows, int n, std::size_t len, bool dilate, std::uint8_t* out);
  // out[b] = min (max) of in[b + t step] for t in [0, run), b in [0, len); `tmp` holds len + run step
  // bytes, `in` is readable up to len + (run - 1) step.
  void (*reduce_run)(const std::uint8_t* in, std::size_t len, std::ptrdiff_t step, int run, bool dilate,
                     std::uint8_t* tmp, std::uint8_t* out);
  // n pixels of 16-bit big-endian samples (a PNG row) into three native ones a pixel, blue first, each
  // shifted right by `shift`: from one grey sample a pixel, or from red, green, blue.
  void (*grey16be_to_deep)(const std::uint8_t* in, std::size_t n, unsigned shift, std::uint16_t* out);
  void (*rgb16be_to_deep)(const std::uint8_t* in, std::size_t n, unsigned shift, std::uint16_t* out);
  // out[k] = min(in[k] >> shift, 255) for k in [0, n), shift 1..15: deep samples shown in 8 bits.
  void (*deep_to_bytes)(const std::uint16_t* in, std::size_t n, unsigned shift, std::uint8_t* out);
  // n pixels of blue, green, red bytes into their luminance, int(0.587 g + 0.299 r + 0.114 b) in
  // doubles, summed in that order.
  void (*luma24)(const std::uint8_t* bgr, std::size_t n, std::uint8_t* out);
  void (*area_across)(const AreaAcross& a);
  // One destination row of an area shrink from its `count` summed rows: s = w[0] rows[0][b], then
  // s + w[k] rows[k][b] in order, rounded to the nearest (ties to even) and saturated to a byte,
  // for b in [0, n).
  void (*area_down)(const float* const* rows, const float* w, int count, std::size_t n, std::uint8_t* out);
  // n pixels into opaque 0xFFRRGGBB words, the display's format: from blue, green, red bytes (never
  // reading past the row's last pixel), or from grey bytes.
  void (*bgr_to_display)(const std::uint8_t* from, std::uint32_t* to, std::size_t n);
  void (*grey_to_display)(const std::uint8_t* from, std::uint32_t* to, std::size_t n);
  void (*rotate24)(const RotateRow& a);
};

const Table& active();

// The path the processor allows (capped by KESTRANE_IMAGE_KERNELS=portable).
Path chosen_path();
bool path_available(Path p);
// Tests: the calling thread uses that path until the next call; false (unchanged) when unavailable.
bool use_path_on_this_thread(Path p);
const char* path_name(Path p);

}  // namespace kimage::rows

/*
 * Averages aligned 24-bit frames, and turns BMP file bytes into a 32-bit bitmap in memory. The
 * accumulator has to be begun with the first frame's header; a caller then checks later headers
 * against it, may shift the pixels onto a reference with the block matcher, and adds them. The
 * picture is worked out only on request, by dividing the sums by the frame count. The watermark
 * conversion shares nothing with the accumulator but the row stride rule.
 */
#include "capture/stacking.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kcap {

namespace {
// Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes.
std::size_t stride_of(int bits, int width) { return ((static_cast<std::size_t>(bits) * width + 31) / 32) * 4; }
}  // namespace

// A second call starts over with zeroed sums and the new size, while a refused header leaves the
// earlier state as it was. A negative height, meaning top-down rows, is accepted.
bool StackingAccumulator::Begin(const BITMAPINFOHEADER& h) {
  if (h.biBitCount != 24 || h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 65535 || std::abs(h.biHeight) > 65535)
    return false;
  header_ = h;
  stride_ = stride_of(24, h.biWidth);
  frame_bytes_ = stride_ * static_cast<std::size_t>(std::abs(h.biHeight));
  const std::size_t n = static_cast<std::size_t>(h.biWidth) * std::abs(h.biHeight);
  for (auto& p : planes_) p.assign(n, 0);
  count_ = 0;
  started_ = true;
  return true;
}

// The height is compared with its sign, so a frame of equal size but opposite row order does not
// match; Add goes by stored row and would mix top with bottom.
bool StackingAccumulator::Matches(const BITMAPINFOHEADER& h) const {
  return started_ && h.biBitCount == header_.biBitCount && h.biWidth == header_.biWidth &&
         h.biHeight == header_.biHeight;
}

// The buffer must hold frame_bytes() bytes in the layout given to Begin, as no length is checked
// here. A 32-bit sum has room for 16,843,009 samples of 255.
void StackingAccumulator::Add(const std::uint8_t* pixels) {
  if (!started_ || !pixels) return;
  ++count_;
  const int w = header_.biWidth, hgt = std::abs(header_.biHeight);
  for (int y = 0; y < hgt; ++y) {
    const std::uint8_t* row = pixels + stride_ * static_cast<std::size_t>(y);
    const std::size_t base = static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) planes_[k][base + x] += row[3 * x + k];
  }
}

// The division rounds down: a sum of 500 over 3 frames gives 166. Sums and count are left alone,
// so more frames can be added afterwards.
kimage::Dib StackingAccumulator::ToDib() const {
  if (!started_ || count_ == 0) return {};
  const int w = header_.biWidth, hgt = std::abs(header_.biHeight);
  kimage::Dib out = kimage::Dib::create(w, hgt, 24);
  if (out.empty()) return {};
  std::uint8_t* bits = kimage::dib_bits(&out);
  for (int y = 0; y < hgt; ++y) {
    // Rows keep the frames' order: a top-down source stays top-down in the sums.
    const int src_y = header_.biHeight < 0 ? hgt - 1 - y : y;
    // The source stride also serves the output, which relies on both having the same width, depth
    // and row padding.
    std::uint8_t* row = bits + stride_ * static_cast<std::size_t>(y);
    const std::size_t base = static_cast<std::size_t>(src_y) * w;
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        row[3 * x + k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, planes_[k][base + x] / count_));
  }
  return out;
}

int trevo_matcher(std::uint8_t* work, const std::uint8_t* reference, int width, int height) {
  // Translation by block matching of the grey images over a small search window.
  if (!work || !reference || width < 16 || height < 16) return -1;
  const std::size_t stride = stride_of(24, width);
  auto grey = [&](const std::uint8_t* img, int x, int y) {
    const std::uint8_t* p = img + stride * static_cast<std::size_t>(y) + 3 * static_cast<std::size_t>(x);
    return (p[0] + 2 * p[1] + p[2]) >> 2;
  };
  // The margin keeps every shifted sample inside the image. At 640 x 480 the range is 16 and the
  // step 480 / 128 = 3, so about one pixel in nine is compared for each shift.
  const int range = std::min({16, width / 4, height / 4});
  const int step = std::max(1, std::min(width, height) / 128);
  double best = std::numeric_limits<double>::max();
  int bx = 0, by = 0;
  for (int dy = -range; dy <= range; ++dy)
    for (int dx = -range; dx <= range; ++dx) {
      double sum = 0;
      std::size_t n = 0;
      for (int y = range; y < height - range; y += step)
        for (int x = range; x < width - range; x += step) {
          const int d = grey(work, x + dx, y + dy) - grey(reference, x, y);
          sum += d * d;
          ++n;
        }
      if (n && sum / n < best) best = sum / n, bx = dx, by = dy;
    }
  if (bx == 0 && by == 0) return 0;
  // The shift reads from a copy because the loop overwrites work as it goes. With bx = 3, pixel 10
  // takes the old pixel 13; past the border the nearest edge pixel is repeated.
  std::vector<std::uint8_t> copy(work, work + stride * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = std::clamp(x + bx, 0, width - 1), sy = std::clamp(y + by, 0, height - 1);
      std::memcpy(work + stride * y + 3 * x, copy.data() + stride * sy + 3 * sx, 3);
    }
  return 0;
}

// The result is a BITMAPINFOHEADER followed directly by 32-bit rows, without the BMP file header.
std::vector<std::uint8_t> watermark_from_bmp(const std::vector<std::uint8_t>& file, WatermarkError* error) {
  auto fail = [&](WatermarkError e) {
    if (error) *error = e;
    return std::vector<std::uint8_t>{};
  };
  if (error) *error = WatermarkError::kNone;
  constexpr std::size_t kFileHeader = 14, kInfo = sizeof(BITMAPINFOHEADER);
  // The whole header must be there before any field of it is read.
  if (file.size() < kFileHeader + kInfo || file[0] != 'B' || file[1] != 'M') return fail(WatermarkError::kUnreadable);
  if (file[6] || file[7] || file[8] || file[9]) return fail(WatermarkError::kUnreadable);
  BITMAPINFOHEADER h{};
  std::memcpy(&h, file.data() + kFileHeader, kInfo);
  // Only bottom-up files pass, which the search for the top-left pixel depends on. The size limits
  // also bound the output pixels to 16384 * 16384 * 4 bytes, 1 GiB.
  if (h.biSize != kInfo || h.biCompression != 0 || h.biWidth <= 0 || h.biHeight <= 0 || h.biWidth > 16384 ||
      h.biHeight > 16384)
    return fail(WatermarkError::kUnreadable);
  if (h.biBitCount != 24 && h.biBitCount != 32) return fail(WatermarkError::kDepth);
  std::uint32_t off = 0;
  std::memcpy(&off, file.data() + 10, 4);
  if (off < kFileHeader + kInfo) off = kFileHeader + kInfo;
  const std::size_t stride = stride_of(h.biBitCount, h.biWidth);
  const std::size_t need = stride * static_cast<std::size_t>(h.biHeight);
  // The offset is compared first, so the unsigned subtraction cannot wrap.
  if (off > file.size() || file.size() - off < need) return fail(WatermarkError::kUnreadable);
  const std::uint8_t* src = file.data() + off;
  const std::size_t w = static_cast<std::size_t>(h.biWidth), rows = static_cast<std::size_t>(h.biHeight);
  std::vector<std::uint8_t> out(kInfo + w * 4 * rows);
  std::uint8_t* dst = out.data() + kInfo;
  if (h.biBitCount == 32) {
    // The file's header and pixels as they are, the pixels put right behind the header.
    std::memcpy(out.data(), &h, kInfo);
    // 32-bit rows have no padding, so one copy takes them all.
    std::memcpy(dst, src, w * 4 * rows);
    return out;
  }
  BITMAPINFOHEADER oh = h;
  oh.biBitCount = 32;
  // The old image size described 24-bit rows; zero is allowed for uncompressed bitmaps.
  oh.biSizeImage = 0;
  std::memcpy(out.data(), &oh, kInfo);
  // Bottom-up rows: the top-left pixel is the first of the last stored row.
  const std::uint8_t* key = src + stride * (rows - 1);
  for (std::size_t y = 0; y < rows; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* p = src + y * stride + 3 * x;
      std::uint8_t* q = dst + (y * w + x) * 4;
      // The match is exact and covers the whole picture, so pixels of the key colour inside the
      // motif turn transparent too.
      const bool transparent = p[0] == key[0] && p[1] == key[1] && p[2] == key[2];
      q[0] = transparent ? 0 : p[0];
      q[1] = transparent ? 0 : p[1];
      q[2] = transparent ? 0 : p[2];
      q[3] = transparent ? 0 : 255;
    }
  return out;
}

}  // namespace kcap

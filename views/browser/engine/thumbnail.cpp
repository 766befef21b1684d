/*
 * Decodes one image file and scales it into a large and a small thumbnail. MakeThumbnails drives
 * the work: ReadBrowseImage picks a reader by file name and edition, the picture's size and depth
 * are noted, deep pictures become 24-bit, and FitThumbnail runs once for each box. FitThumbnail
 * gets its size from fit_size, then sends 24-bit pictures that shrink to ResampleRgb24 and the
 * others to a nearest-pixel stretch. Failures come back as empty rows, an empty picture or false.
 */
#include "views/browser/engine/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "files/fits.h"
#include "files/kvq.h"
#include "files/ser.h"
#include "outside/fennick/fennick.h"
#include "outside/plexara/area_shrink.h"

namespace kbrowse {
namespace {

// Only the characters of `name` are lowered, so `suffix` must be given in lower case.
bool ends_with_ci(const std::string& name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b))); });
}

// Tests that entry i is the grey level i, so that pixel values are brightness values. A shorter
// palette is refused before the loop reads 256 entries.
bool is_grey_palette8(const kimage::DibView& v) {
  if (v.bits != 8 || v.entries < 256) return false;
  for (unsigned i = 0; i < 256; ++i) {
    const RGBQUAD c = v.table[i];
    if (c.rgbBlue != i || c.rgbGreen != i || c.rgbRed != i) return false;
  }
  return true;
}

// Adding a half before the cast rounds to nearest: 127.4 gives 127 and 127.5 gives 128. There is
// no lower limit, so the value must not be negative.
std::uint8_t clamp_byte(float v) { return static_cast<std::uint8_t>(std::min(255.0f, v + 0.5f)); }

// B, G, R of pixel x of a row at any drawable depth.
void pixel_bgr(const kimage::DibView& v, const std::uint8_t* row, int x, std::uint8_t* out) {
  if (v.bits == 24 || v.bits == 32) {
    // The step is 3 or 4 bytes; the fourth byte of a 32-bit pixel is ignored.
    const std::uint8_t* p = row + static_cast<std::size_t>(x) * (v.bits / 8);
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
    return;
  }
  // Packed pixels start at the high bits. At 4 bits, x = 5 is the low half of byte 2; at 1 bit, x
  // = 10 is byte 1 shifted right by 5.
  unsigned index = 0;
  if (v.bits == 8) index = row[x];
  else if (v.bits == 4) index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
  else index = (row[x / 8] >> (7 - (x & 7))) & 1;
  const RGBQUAD c = v.color(index);
  out[0] = c.rgbBlue, out[1] = c.rgbGreen, out[2] = c.rgbRed;
}

// Nearest-pixel stretch of any 1/4/8/24/32-bit picture: what the system stretch in delete-lines
// mode gives, without a screen.
ThumbRows stretch_nearest(const kimage::DibView& v, int tw, int th) {
  if (v.bits != 1 && v.bits != 4 && v.bits != 8 && v.bits != 24 && v.bits != 32) return {};
  ThumbRows t;
  t.width = tw, t.height = th;
  const std::size_t stride = thumb_stride(tw);
  // Filling with zeros also sets the padding: a width of 10 uses 30 bytes of a 32-byte row.
  t.rows.assign(stride * static_cast<std::size_t>(th), 0);
  for (int i = 0; i < th; ++i) {
    // The 64-bit product cannot overflow, and since i is below th the result stays below the
    // height: row 29 of 30 from a height of 100 is 96.
    const int sy = static_cast<int>(static_cast<std::int64_t>(i) * v.height / th);
    const std::uint8_t* srow = v.row(sy);
    std::uint8_t* drow = t.rows.data() + stride * static_cast<std::size_t>(i);
    for (int j = 0; j < tw; ++j) {
      const int sx = static_cast<int>(static_cast<std::int64_t>(j) * v.width / tw);
      pixel_bgr(v, srow, sx, drow + static_cast<std::size_t>(j) * 3);
    }
  }
  return t;
}

}  // namespace

// Shrinks by the side that is tighter against the box: 4000 x 3000 into 96 x 96 gives 96 x 72. A
// very flat picture such as 1000 x 2 would round to height 0, which the final limit raises to 1.
// Width and height must be above zero because both are divisors.
void fit_size(int w, int h, int box_w, int box_h, int* out_w, int* out_h) {
  int tw = w, th = h;
  if (w > box_w || h > box_h) {
    if (static_cast<double>(w) / h > static_cast<double>(box_w) / box_h) {
      tw = box_w;
      th = static_cast<int>(static_cast<std::int64_t>(box_w) * h / w);
    } else {
      tw = static_cast<int>(static_cast<std::int64_t>(box_h) * w / h);
      th = box_h;
    }
  }
  *out_w = std::max(1, tw);
  *out_h = std::max(1, th);
}

void ResampleRgb24(std::uint8_t* dest, int tw, int th, const std::uint8_t* src, std::size_t src_stride, int sw,
                   int sh) {
  const std::size_t dstride = thumb_stride(tw);
  // One side that is not reduced is enough to choose bilinear scaling for both.
  if (tw >= sw || th >= sh) {
    const float sx = static_cast<float>(sw) / tw, sy = static_cast<float>(sh) / th;
    for (int i = 0; i < th; ++i) {
      const float y = i * sy;
      // The second row is held at the last one, so the bottom edge blends with itself instead of
      // reading past the picture; columns are treated the same way below.
      const int y0 = std::min(static_cast<int>(y), sh - 1), y1 = std::min(y0 + 1, sh - 1);
      const float fy = y - static_cast<float>(y0);
      std::uint8_t* drow = dest + dstride * static_cast<std::size_t>(i);
      // Clears the padding bytes too, which the pixel loop does not write.
      std::fill(drow, drow + dstride, std::uint8_t{0});
      const std::uint8_t* r0 = src + src_stride * static_cast<std::size_t>(y0);
      const std::uint8_t* r1 = src + src_stride * static_cast<std::size_t>(y1);
      for (int j = 0; j < tw; ++j) {
        const float x = j * sx;
        const int x0 = std::min(static_cast<int>(x), sw - 1), x1 = std::min(x0 + 1, sw - 1);
        const float fx = x - static_cast<float>(x0);
        for (int c = 0; c < 3; ++c) {
          // Blends vertically at the left and right columns, then horizontally between the two
          // results. Going from 2 to 4 pixels wide, j = 1 falls at 0.5 and gets the even mix of
          // both.
          const float left = r0[x0 * 3 + c] * (1 - fy) + r1[x0 * 3 + c] * fy;
          const float right = r0[x1 * 3 + c] * (1 - fy) + r1[x1 * 3 + c] * fy;
          drow[j * 3 + c] = clamp_byte(left * (1 - fx) + right * fx);
        }
      }
    }
    return;
  }
  // Area averaging (every source pixel counts with the part of it inside the destination pixel)
  // through the image library's vectorised shrink, on this thread: the browser's decoding threads
  // run at idle priority, and the shrink's workers would not.
  std::fill(dest, dest + dstride * static_cast<std::size_t>(th), std::uint8_t{0});
  // Wraps the caller's rows without copying them, so `src` must stay valid until the shrink
  // returns. The cast is there because the constructor takes a non-const pointer.
  const cv::Mat source(sh, sw, CV_8UC3, const_cast<std::uint8_t*>(src), src_stride);
  plexara::ShrinkTarget target;
  target.w = tw, target.h = th;
  target.row0 = dest;
  target.step = static_cast<std::ptrdiff_t>(dstride);
  target.here = true;
  // One cell spanning the whole destination, so a single call fills it.
  const plexara::Cells all{0, 0, tw, th};
  plexara::area_shrink_into(source, target, &all, 1);
}

ThumbRows FitThumbnail(const kimage::Dib& dib, int box_w, int box_h) {
  const auto v = kimage::dib_view(&dib);
  // Also protects the divisions in fit_size from a zero side.
  if (!v || v->width <= 0 || v->height <= 0) return {};
  int tw = 0, th = 0;
  fit_size(v->width, v->height, box_w, box_h, &tw, &th);
  // At unchanged size nothing needs filtering, and the nearest stretch then copies pixel for
  // pixel. Palette pictures go there as well, since their indexes cannot be averaged.
  if (v->bits == 24 && (tw < v->width || th < v->height)) {
    ThumbRows t;
    t.width = tw, t.height = th;
    t.rows.resize(thumb_stride(tw) * static_cast<std::size_t>(th));
    ResampleRgb24(t.rows.data(), tw, th, v->pixels, v->stride, v->width, v->height);
    return t;
  }
  return stretch_nearest(*v, tw, th);
}

kimage::Dib ReadBrowseImage(const std::filesystem::path& path, bool astronomy) {
  return ReadBrowseImage(path, astronomy, 0, nullptr);
}

kimage::Dib ReadBrowseImage(const std::filesystem::path& path, bool astronomy, int box, fennick::StoredSize* stored) {
  std::string name = path.filename().string();
  kimage::Dib dib;
  // The edition decides which names count: a .ser file outside the astronomy edition, or a .kvq
  // file inside it, goes to the general library below.
  if (astronomy && ends_with_ci(name, ".ser")) {
    dib = ReadSerFirstFrame(path);
  } else if (astronomy && (ends_with_ci(name, ".fit") || ends_with_ci(name, ".fits"))) {
    dib = ReadFitsImage(path);
  } else if (!astronomy && ends_with_ci(name, ".kvq")) {
    dib = read_dib_file(path);
  } else {
    // A thumbnail needs no exact decode: the library may take its faster way (JPEG's fast DCT) and
    // decode only as many pixels as the box needs.
    FennickInfo info{};
    info.decode_hint = 1;
    return box > 0 ? fennick::open_file_for_box(path, box, box, &info, stored) : fennick::open_file(path, &info);
  }
  // These readers take no box and decode at full size, so the decoded size is the stored one. A
  // DIB's height is negative when its rows run top-down, hence the absolute value.
  if (stored && !dib.empty()) *stored = {dib.width(), std::abs(dib.height())};
  return dib;
}

bool MakeThumbnails(const std::filesystem::path& path, const ThumbnailOptions& options, Thumbnails* out) {
  out->large = {};
  out->small = {};
  out->image_flags = 0;
  if (path.empty()) return false;
  // The large box is the larger: a picture decoded for it serves the small one too.
  fennick::StoredSize stored;
  kimage::Dib image = ReadBrowseImage(path, options.astronomy, std::max(options.large_box, options.small_box), &stored);
  const auto v = kimage::dib_view(&image);
  // Leaves before the source size and depth are written, so those fields keep their old values on
  // failure.
  if (!v) return false;
  out->source_width = stored.width;
  out->source_height = stored.height;
  out->source_bits = static_cast<int>(v->bits);
  // Must come before the deep conversion: `v` describes the picture as decoded, and the swap below
  // replaces that picture, so `v` is not to be used after it.
  if (is_grey_palette8(*v)) out->image_flags |= kImageFlagGrey8;
  if (v->deep()) {
    kimage::Dib rgb = kimage::dib_deep_to_24(&image);
    image.swap(rgb);
  }
  // Both sizes are made from the decoded picture, not the small one from the large, so the small
  // one is not resampled twice.
  out->large = FitThumbnail(image, options.large_box, options.large_box);
  out->small = FitThumbnail(image, options.small_box, options.small_box);
  return true;
}

}  // namespace kbrowse

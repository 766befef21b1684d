// JPEG through libjpeg-turbo, and the layer blob in an APP9 segment.

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/dib_outside.h"
#include "outside/fennick/codecs.h"

// After our headers: jpeglib defines TRUE and FALSE as macros.
#include <jpeglib.h>

namespace fennick::detail {

namespace {

struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// A progressive file may spread its picture over any number of scans, each a pass over every block:
// more than this is a forged file (encoders write about ten).
constexpr int kMaxScans = 1000;

// Called by libjpeg between pieces of work: stops a file with too many scans, and a cancelled open.
struct Monitor {
  jpeg_progress_mgr pub;
  bool too_many_scans = false;
};

void on_progress(j_common_ptr cinfo) {
  auto* m = reinterpret_cast<Monitor*>(cinfo->progress);
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) m->too_many_scans = true;
  if (m->too_many_scans || open_cancelled()) std::longjmp(reinterpret_cast<ErrorMgr*>(cinfo->err)->jump, 1);
}

// The bytes libjpeg keeps for a picture it must hold whole (progressive or multi-scan files): every
// component's 8x8 blocks of 16-bit coefficients.
std::uint64_t coefficient_bytes(const jpeg_decompress_struct& ci) {
  int max_h = 1, max_v = 1;
  for (int c = 0; c < ci.num_components; ++c) {
    max_h = std::max(max_h, ci.comp_info[c].h_samp_factor);
    max_v = std::max(max_v, ci.comp_info[c].v_samp_factor);
  }
  std::uint64_t total = 0;
  for (int c = 0; c < ci.num_components; ++c) {
    const auto h = static_cast<std::uint64_t>(std::max(ci.comp_info[c].h_samp_factor, 1));
    const auto v = static_cast<std::uint64_t>(std::max(ci.comp_info[c].v_samp_factor, 1));
    const std::uint64_t bw = (std::uint64_t{ci.image_width} * h + 8 * static_cast<std::uint64_t>(max_h) - 1) /
                             (8 * static_cast<std::uint64_t>(max_h));
    const std::uint64_t bh = (std::uint64_t{ci.image_height} * v + 8 * static_cast<std::uint64_t>(max_v) - 1) /
                             (8 * static_cast<std::uint64_t>(max_v));
    total += ((bw + h - 1) / h * h) * ((bh + v - 1) / v * v) * 64 * 2;
  }
  return total;
}

void on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  std::longjmp(e->jump, 1);
}

void on_message(j_common_ptr, int) {}

constexpr char kBlobId[] = "KestraneLayers";  // with its NUL: 15 bytes
constexpr std::size_t kBlobIdSize = sizeof kBlobId;

// Offset of the first segment after the APPn/COM run that follows SOI.
std::size_t after_app_segments(const Bytes& j) {
  std::size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF) {
    const std::uint8_t m = j[p + 1];
    if (!((m >= 0xE0 && m <= 0xEF) || m == 0xFE)) break;
    const std::size_t len = (static_cast<std::size_t>(j[p + 2]) << 8) | j[p + 3];
    if (len < 2 || p + 2 + len > j.size()) break;
    p += 2 + len;
  }
  return p;
}

// The whole decode, with every C++ object made before setjmp so that a longjmp skips no destructor.
// The size of a w x h picture fitted into the box, keeping its aspect ratio and never enlarged.
void fitted(unsigned w, unsigned h, const DecodeBox& box, unsigned* fw, unsigned* fh) {
  const double scale = std::min({1.0, static_cast<double>(box.width) / w, static_cast<double>(box.height) / h});
  *fw = static_cast<unsigned>(std::ceil(w * scale));
  *fh = static_cast<unsigned>(std::ceil(h * scale));
}

// libjpeg's output size at the smallest scale n/8 whose picture still covers the fitted one, as
// stored and turned a quarter (its EXIF turn is read later).
void scale_for_box(jpeg_decompress_struct& ci, const DecodeBox& box) {
  unsigned fw = 0, fh = 0, tw = 0, th = 0;
  fitted(ci.image_width, ci.image_height, box, &fw, &fh);
  fitted(ci.image_height, ci.image_width, box, &th, &tw);
  const unsigned need_w = std::max(fw, tw), need_h = std::max(fh, th);
  ci.scale_denom = 8;
  for (unsigned n = 1; n <= 8; ++n) {
    ci.scale_num = n;
    jpeg_calc_output_dimensions(&ci);
    if (ci.output_width >= need_w && ci.output_height >= need_h) return;
  }
}

bool decode(jpeg_decompress_struct& ci, ErrorMgr& em, Monitor& monitor, const std::uint8_t* data, std::size_t size,
            bool preview, DecodeBox* box, kimage::Dib& out, Bytes& cmyk_buf, std::string& err) {
  ci.err = jpeg_std_error(&em.pub);
  em.pub.error_exit = on_error;
  em.pub.emit_message = on_message;
  em.text[0] = 0;
  if (setjmp(em.jump)) {
    err = monitor.too_many_scans ? "The JPEG data has more scans than a picture needs"
          : open_cancelled()     ? "Cancelled"
          : em.text[0]           ? em.text
                                 : "Damaged JPEG data";
    out.reset();
    return false;
  }
  jpeg_create_decompress(&ci);
  monitor.pub.progress_monitor = on_progress;
  ci.progress = &monitor.pub;
  jpeg_mem_src(&ci, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&ci, JPEG_APP0 + 14, 0xFFFF);
  if (jpeg_read_header(&ci, TRUE) != JPEG_HEADER_OK) {
    err = "No JPEG image";
    return false;
  }
  if (!sizes_ok(ci.image_width, ci.image_height)) {
    err = "Image size out of range";
    return false;
  }
  // Arithmetic coding has no such floor; it is left to libjpeg.
  if (!ci.arith_code &&
      std::uint64_t{ci.image_width} * ci.image_height > kJpegPixelsPerByte * size + kCompressedSlack) {
    err = "The JPEG data is shorter than its picture size needs";
    return false;
  }
  const bool grey = ci.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = ci.jpeg_color_space == JCS_CMYK || ci.jpeg_color_space == JCS_YCCK;
  // The picture and libjpeg's own buffers stay within one decode's memory: a progressive file holds
  // every coefficient of the picture until its last scan. libjpeg refuses to go beyond the rest (it
  // has no backing store), which also covers multi-scan sequential files.
  const std::uint64_t picture = std::uint64_t{ci.image_width} * ci.image_height * (grey ? 1 : 3);
  if (ci.progressive_mode && picture + coefficient_bytes(ci) > kMaxDecodeBytes) {
    err = "The JPEG picture needs more memory to decode than the program allows";
    return false;
  }
  ci.mem->max_memory_to_use = static_cast<long>(kMaxDecodeBytes - picture);
  ci.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
  if (preview) {
    ci.dct_method = JDCT_IFAST;
    ci.do_fancy_upsampling = FALSE;
  }
  if (box) {
    box->stored_width = static_cast<int>(ci.image_width);
    box->stored_height = static_cast<int>(ci.image_height);
    if (box->width > 0 && box->height > 0) scale_for_box(ci, *box);
  }
  jpeg_start_decompress(&ci);
  out = kimage::Dib::create(static_cast<std::int32_t>(ci.output_width), static_cast<std::int32_t>(ci.output_height),
                            grey ? 8 : 24);
  if (!out) {
    err = "Out of memory";
    return false;
  }
  auto v = kimage::dib_view(&out);
  if (grey) fill_grey_table(v->table);
  // Adobe writes CMYK inverted; an APP14 marker says so.
  bool inverted = false;
  for (jpeg_saved_marker_ptr m = ci.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 14 && m->data_length >= 5 && std::memcmp(m->data, "Adobe", 5) == 0) inverted = true;
  if (cmyk) cmyk_buf.resize(4 * static_cast<std::size_t>(ci.output_width));
  std::uint8_t* cmyk_row = cmyk_buf.data();
  while (ci.output_scanline < ci.output_height) {
    std::uint8_t* row = v->row(v->height - 1 - static_cast<int>(ci.output_scanline));
    JSAMPROW rp = cmyk ? cmyk_row : row;
    jpeg_read_scanlines(&ci, &rp, 1);
    if (cmyk) {
      for (unsigned x = 0; x < ci.output_width; ++x) {
        unsigned c = cmyk_row[4 * x], m = cmyk_row[4 * x + 1], y = cmyk_row[4 * x + 2], k = cmyk_row[4 * x + 3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        row[3 * x] = static_cast<std::uint8_t>(y * k / 255);
        row[3 * x + 1] = static_cast<std::uint8_t>(m * k / 255);
        row[3 * x + 2] = static_cast<std::uint8_t>(c * k / 255);
      }
    }
  }
  if (ci.saw_JFIF_marker && (ci.density_unit == 1 || ci.density_unit == 2))
    set_resolution(out, ci.X_density, ci.Y_density, ci.density_unit == 1 ? DensityUnit::inch : DensityUnit::centimetre);
  jpeg_finish_decompress(&ci);
  return true;
}

bool encode_rows(jpeg_compress_struct& ci, ErrorMgr& em, const Source& s, int quality, unsigned char** buf,
                 unsigned long* len, std::string& err) {
  ci.err = jpeg_std_error(&em.pub);
  em.pub.error_exit = on_error;
  em.pub.emit_message = on_message;
  em.text[0] = 0;
  if (setjmp(em.jump)) {
    err = em.text[0] ? em.text : "JPEG encoding failed";
    return false;
  }
  jpeg_create_compress(&ci);
  jpeg_mem_dest(&ci, buf, len);
  ci.image_width = static_cast<JDIMENSION>(s.v.width);
  ci.image_height = static_cast<JDIMENSION>(s.v.height);
  switch (s.kind) {
    case PixelKind::Grey8: ci.input_components = 1, ci.in_color_space = JCS_GRAYSCALE; break;
    case PixelKind::Bgrx32: ci.input_components = 4, ci.in_color_space = JCS_EXT_BGRX; break;
    default: ci.input_components = 3, ci.in_color_space = JCS_EXT_BGR; break;
  }
  jpeg_set_defaults(&ci);
  jpeg_set_quality(&ci, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  const LONG ppm = s.v.hdr->biXPelsPerMeter, ppm_y = s.v.hdr->biYPelsPerMeter;
  if (ppm > 0 && ppm_y > 0 && ppm / 100 <= 0xFFFF && ppm_y / 100 <= 0xFFFF) {
    // The density is a whole number: per inch when that comes closer (96 dpi is 3780 pixels a
    // metre, 38 a centimetre would read back as 96.5 dpi), else per centimetre.
    const auto per_inch = [](LONG p) { return std::lround(static_cast<double>(p) * 0.0254); };
    const auto error_inch = [&](LONG p) { return std::abs(static_cast<double>(per_inch(p)) / 0.0254 - p); };
    const auto error_cm = [](LONG p) { return std::abs(static_cast<double>((p + 50) / 100 * 100 - p)); };
    const bool inch = error_inch(ppm) + error_inch(ppm_y) < error_cm(ppm) + error_cm(ppm_y) && per_inch(ppm) > 0 &&
                      per_inch(ppm_y) > 0 && per_inch(ppm) <= 0xFFFF && per_inch(ppm_y) <= 0xFFFF;
    ci.density_unit = inch ? 1 : 2;
    ci.X_density = static_cast<UINT16>(inch ? per_inch(ppm) : (ppm + 50) / 100);
    ci.Y_density = static_cast<UINT16>(inch ? per_inch(ppm_y) : (ppm_y + 50) / 100);
  }
  jpeg_start_compress(&ci, TRUE);
  while (ci.next_scanline < ci.image_height) {
    JSAMPROW rp = const_cast<JSAMPROW>(s.top_row(static_cast<int>(ci.next_scanline)));
    jpeg_write_scanlines(&ci, &rp, 1);
  }
  jpeg_finish_compress(&ci);
  return true;
}

}  // namespace

bool jpeg_decode(const std::uint8_t* data, std::size_t size, bool preview, kimage::Dib& out, std::string& err,
                 DecodeBox* box) {
  jpeg_decompress_struct ci{};
  ErrorMgr em{};
  Monitor monitor{};
  Bytes cmyk_buf;
  const bool ok = decode(ci, em, monitor, data, size, preview, box, out, cmyk_buf, err);
  jpeg_destroy_decompress(&ci);
  return ok;
}

bool jpeg_encode(const kimage::Dib& dib, int quality, Bytes& out, std::string& err) {
  Source s;
  if (!describe(dib, s, err)) return false;
  kimage::Dib converted;
  if (s.kind == PixelKind::Deep || s.kind == PixelKind::Indexed || s.kind == PixelKind::Bilevel) {
    converted = kimage::dib_to_24(&dib);
    if (!converted || !describe(converted, s, err)) {
      err = "Out of memory";
      return false;
    }
  }
  jpeg_compress_struct ci{};
  ErrorMgr em{};
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  const bool ok = encode_rows(ci, em, s, quality, &buf, &len, err);
  jpeg_destroy_compress(&ci);
  if (ok) out.assign(buf, buf + len);
  std::free(buf);
  return ok;
}

bool jpeg_insert_blob(Bytes& jpeg, const void* blob, std::size_t size) {
  if (size + kBlobIdSize + 2 > 0xFFFF || jpeg.size() < 4) return false;
  const std::size_t at = after_app_segments(jpeg);
  const std::size_t len = 2 + kBlobIdSize + size;
  Bytes seg;
  seg.reserve(2 + len);
  seg.push_back(0xFF);
  seg.push_back(0xE9);
  seg.push_back(static_cast<std::uint8_t>(len >> 8));
  seg.push_back(static_cast<std::uint8_t>(len));
  seg.insert(seg.end(), kBlobId, kBlobId + kBlobIdSize);
  const auto* b = static_cast<const std::uint8_t*>(blob);
  seg.insert(seg.end(), b, b + size);
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), seg.begin(), seg.end());
  return true;
}

bool jpeg_find_blob(const std::uint8_t* data, std::size_t size, Bytes& blob) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  std::size_t p = 2;
  while (p + 4 <= size) {
    if (data[p] != 0xFF) return false;
    const std::uint8_t m = data[p + 1];
    if (m == 0xFF) {
      ++p;
      continue;
    }
    if (m == 0xDA || m == 0xD9) return false;  // scan data: no more headers
    const std::size_t len = (static_cast<std::size_t>(data[p + 2]) << 8) | data[p + 3];
    if (len < 2 || p + 2 + len > size) return false;
    if (m == 0xE9 && len >= 2 + kBlobIdSize && std::memcmp(data + p + 4, kBlobId, kBlobIdSize) == 0) {
      blob.assign(data + p + 4 + kBlobIdSize, data + p + 2 + len);
      return true;
    }
    p += 2 + len;
  }
  return false;
}

}  // namespace fennick::detail

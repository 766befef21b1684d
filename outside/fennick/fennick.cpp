// Entry points of the image-file library: format table, open, save, grey check and conversion.

#include "outside/fennick/fennick.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "outside/fennick/codecs.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

using kimage::Dib;
using namespace fennick::detail;

namespace {

constexpr std::uint32_t kCommon = kCapRead | kCapWrite;

// Fennick_GetFmtInfo indexes this table by format id, so each row must stand at the position of
// its own id. The caps steer the rest: Fennick_CanSave refuses a format without kCapWrite, and
// can_carry_blob wants kCapLayerBlob.
const FennickFormatInfo kFormats[kFennickFormatCount] = {
    {kFennickBmp, 0, 0, u"Windows Bitmap", u"BMP", 0, kCommon | kCapIndexed},
    {kFennickPng, 0, 0, u"Portable Network Graphics", u"PNG", 0,
     kCommon | kCapIndexed | kCapGrey | kCapDeep | kCapAlpha | kCapExif | kCapLayerBlob},
    {kFennickJpeg, 0, 0, u"JPEG File Interchange Format", u"JPEG", 0, kCommon | kCapGrey | kCapExif | kCapLayerBlob},
    {kFennickTiff, 0, 0, u"Tagged Image File Format", u"TIFF", 0,
     kCommon | kCapIndexed | kCapGrey | kCapDeep | kCapAlpha | kCapExif | kCapLayerBlob | kCapMultiPage},
    {kFennickDng, 0, 0, u"Digital Negative", u"DNG", 0, kCommon | kCapDeep},
};

// Extensions are stored without their dot. The null entry ends the table, and Fennick_GetExtFmt
// and callers of Fennick_ExtFmt have nothing else to stop at, so new entries go above it.
const FennickExtEntry kExtensions[] = {
    {u"bmp", kFennickBmp},
    {u"dib", kFennickBmp},
    {u"png", kFennickPng},
    {u"jpg", kFennickJpeg},
    {u"jpeg", kFennickJpeg},
    {u"jpe", kFennickJpeg},
    {u"jfif", kFennickJpeg},
    {u"tif", kFennickTiff},
    {u"tiff", kFennickTiff},
    {u"dng", kFennickDng},
    {nullptr, 0},
};

// Between ostrel_init and ostrel_fini.
std::atomic<bool> g_options_started{false};

// Does nothing when the caller passed no record, so error paths can call it without a check.
void set_error(FennickInfo* info, const std::string& text) {
  if (info) kbase::u16_to_field(kbase::utf8_to_u16(text), info->error_text, 256);
}

// Counts UTF-16 units, not characters, and stops only at a zero unit, so the string must be
// terminated.
std::size_t u16_length(const char16_t* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Hands a Dib to C callers as a bare malloc block.
void* to_block(Dib dib) { return dib.release(); }

}  // namespace

namespace fennick {

// Bytes of header, colour table and rows together, or 0 for a header that cannot be used. With 256
// table entries, a stride of 4 and 2 rows it gives 40 + 1024 + 8 = 1072.
std::size_t dib_block_size(const BITMAPINFOHEADER& h) {
  if (h.biSize != 40 || h.biWidth <= 0 || h.biHeight == 0) return 0;
  const unsigned entries = kimage::dib_color_entries(h);
  const std::size_t stride = kimage::dib_stride_for(h.biWidth, h.biBitCount);
  if (stride == 0 || entries > 256) return 0;
  // A negative height marks a top-down picture and counts by its size. It is widened to 64 bits
  // before the sign is turned, because the lowest 32-bit value has no positive counterpart in 32
  // bits.
  const std::uint64_t rows = static_cast<std::uint64_t>(h.biHeight < 0 ? -std::int64_t{h.biHeight} : h.biHeight);
  return 40 + 4 * entries + stride * rows;
}

// Null means the format has no stored choice, and ostrel_get_default then leaves the settings
// store alone.
const char16_t* option_setting_name(std::int32_t format) {
  switch (format) {
    case kFennickJpeg: return u"jpg";
    case kFennickPng: return u"png";
    case kFennickTiff: return u"tif";
    default: return nullptr;
  }
}

// An unknown format carries nothing. JPEG alone also has a length bound, and a blob of exactly
// kJpegBlobLimit bytes is already refused.
bool can_carry_blob(std::int32_t format, std::uint32_t length) {
  const FennickFormatInfo* f = Fennick_GetFmtInfo(format);
  return f && (f->caps & kCapLayerBlob) && (format != kFennickJpeg || length < kJpegBlobLimit);
}

// Judges by the leading bytes alone and checks the size before each comparison, so short data
// falls through to -1. A DNG begins like any TIFF and is reported as one; open_page_in_box tells
// them apart with dng_probe.
std::int32_t sniff_format(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (!p) return -1;
  if (size >= 2 && p[0] == 'B' && p[1] == 'M') return kFennickBmp;
  if (size >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return kFennickPng;
  if (size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return kFennickJpeg;
  if (size >= 4 && (std::memcmp(p, "II*\0", 4) == 0 || std::memcmp(p, "MM\0*", 4) == 0)) return kFennickTiff;
  // BigTIFF: the same tags with 64-bit offsets.
  if (size >= 4 && (std::memcmp(p, "II+\0", 4) == 0 || std::memcmp(p, "MM\0+", 4) == 0)) return kFennickTiff;
  return -1;
}

// Data of no known format has 0 pages. A DNG sniffs as TIFF, so its count comes from tiff_pages as
// well.
int page_count(const void* data, std::size_t size) {
  const std::int32_t f = sniff_format(data, size);
  if (f < 0) return 0;
  if (f == kFennickTiff) return tiff_pages(static_cast<const std::uint8_t*>(data), size);
  return 1;
}

namespace {

// `box`: set, a JPEG decodes reduced for it, and `stored` gets the picture's stored size, upright.
Dib open_page_in_box(const void* data, std::size_t size, int page, FennickInfo* info, DecodeBox* box,
                     StoredSize* stored) {
  FennickInfo scratch{};
  FennickInfo& rec = info ? *info : scratch;
  // On entry a nonzero layer_blob_length is the caller's request for the layer blob. It must be
  // read before the two fields are cleared, and they are cleared before any decoding so that a
  // failed open leaves no stale pointer behind.
  const bool want_blob = rec.layer_blob_length != 0;
  rec.layer_blob = nullptr;
  rec.layer_blob_length = 0;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::int32_t format = sniff_format(p, size);
  if (format == kFennickTiff && dng_probe(p, size)) format = kFennickDng;
  std::string err;
  Dib dib;
  bool ok = false;
  switch (format) {
    case kFennickDng:
      // Every format but TIFF has page 0 only. Another page fails without setting err, and the
      // caller gets the general "Cannot decode the image".
      ok = page == 0 && dng_decode(p, size, dib, err);
      // A raw picture is developed into colour unless the caller asked for the raw data itself; an
      // empty result counts as a failed decode.
      if (ok && rec.decode_hint != kFennickDecodeRaw) {
        dib = dng_develop(dib);
        ok = !dib.empty();
      }
      break;
    case kFennickBmp: ok = page == 0 && bmp_decode(p, size, dib, err); break;
    case kFennickPng: ok = page == 0 && png_decode(p, size, dib, err); break;
    case kFennickJpeg: ok = page == 0 && jpeg_decode(p, size, rec.decode_hint == 1, dib, err, box); break;
    case kFennickTiff: ok = tiff_decode(p, size, page, dib, err); break;
    default: err = "Unknown file format"; break;
  }
  if (!ok) {
    set_error(info, err.empty() ? "Cannot decode the image" : err);
    return {};
  }
  // Set only after a successful decode, so on failure the record keeps the format it came with.
  rec.format = format;
  if (stored) {
    // The decoder fills stored_width only when it has a stored size to tell; otherwise the decoded
    // picture's own sides are used. This has to be taken before the picture is turned, because the
    // swap further down assumes unturned sides.
    const bool reduced = format == kFennickJpeg && box && box->stored_width > 0;
    stored->width = reduced ? box->stored_width : dib.width();
    stored->height = reduced ? box->stored_height : std::abs(dib.height());
  }
  Bytes blob;
  bool have_blob = false;
  if (format != kFennickBmp && format != kFennickDng) {
    // A TIFF page is turned by its own tags as it is read; a JPEG may say how it is turned, and its
    // resolution when it has no JFIF density, only in its EXIF.
    ExifPicture exif;
    // For PNG and TIFF exif keeps its defaults, orientation 1 and unit 0, so the resolution and
    // turning steps below change nothing for them. A TIFF's blob is collected in this same pass.
    metadata_read(p, size, rec, want_blob && format == kFennickTiff ? &blob : nullptr,
                  format == kFennickJpeg ? &exif : nullptr);
    if (format == kFennickTiff) have_blob = !blob.empty();
    // A density the decoder already found wins; the EXIF resolution only fills a gap, and only
    // when its unit is one of the two known ones.
    if (dib.header()->biXPelsPerMeter <= 0 && (exif.resolution_unit == 2 || exif.resolution_unit == 3))
      set_resolution(dib, exif.x_resolution, exif.y_resolution,
                     exif.resolution_unit == 2 ? DensityUnit::inch : DensityUnit::centimetre);
    if (!orient_upright(dib, exif.orientation)) {
      set_error(info, "Out of memory");
      return {};
    }
    // Orientations 5 to 8 exchange the sides, so a picture stored 4000 x 3000 with orientation 6
    // is reported as 3000 x 4000.
    if (stored && exif.orientation >= kExifFirstTransposed && exif.orientation <= kExifLastOrientation)
      std::swap(stored->width, stored->height);
  }
  if (want_blob) {
    // JPEG and PNG keep the blob in a segment or chunk of its own, so it is searched for here
    // rather than in metadata_read.
    if (format == kFennickJpeg) have_blob = jpeg_find_blob(p, size, blob);
    if (format == kFennickPng) have_blob = png_find_blob(p, size, blob);
    if (have_blob && !blob.empty()) {
      // The block comes from malloc and passes to the caller, so it must be released with free, as
      // Fennick_Free does. If memory runs out the picture is still returned, with a null blob and
      // length 0. Without a caller's record the requested length is 0, so no block is made that
      // nobody could free.
      void* block = std::malloc(blob.size());
      if (block) {
        std::memcpy(block, blob.data(), blob.size());
        rec.layer_blob = block;
        rec.layer_blob_length = static_cast<std::uint32_t>(blob.size());
      }
    }
  }
  return dib;
}

// The file's bytes, or empty with the error in `info`.
std::optional<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path, FennickInfo* info) {
  auto r = kbase::read_whole_file(path, kFennickMaxFileBytes);
  if (r.status != kbase::ReadStatus::Ok) {
    // open_page_in_box is not reached after a failed read, so the blob fields, which held the
    // caller's request, are cleared here.
    if (info) info->layer_blob = nullptr, info->layer_blob_length = 0;
    set_error(info, r.status == kbase::ReadStatus::TooLarge ? "The file is too large"
                    : r.error == EINVAL                     ? "Not a regular file"
                                                            : "Cannot read the file");
    return std::nullopt;
  }
  return std::move(r.bytes);
}

}  // namespace

// Pages count from 0. No box is given, so a JPEG is decoded without being reduced for one.
Dib open_page(const void* data, std::size_t size, int page, FennickInfo* info) {
  return open_page_in_box(data, size, page, info, nullptr, nullptr);
}

Dib open_memory(const void* data, std::size_t size, FennickInfo* info) { return open_page(data, size, 0, info); }

Dib open_file(const std::filesystem::path& path, FennickInfo* info) {
  const auto bytes = read_image_file(path, info);
  return bytes ? open_memory(bytes->data(), bytes->size(), info) : Dib{};
}

Dib open_file_for_box(const std::filesystem::path& path, int box_w, int box_h, FennickInfo* info,
                      StoredSize* stored) {
  const auto bytes = read_image_file(path, info);
  if (!bytes) return {};
  // The stored sizes start at 0, which is how open_page_in_box sees whether the decoder filled
  // them in.
  DecodeBox box{box_w, box_h};
  StoredSize scratch;
  return open_page_in_box(bytes->data(), bytes->size(), 0, info, &box, stored ? stored : &scratch);
}

bool encode(const Dib& dib, FennickInfo& info, std::vector<std::uint8_t>& out) {
  return encode(dib, info, out, nullptr);
}

bool encode(const Dib& dib, FennickInfo& info, std::vector<std::uint8_t>& out, const FennickCameraFacts* camera) {
  // The order is fixed: check the picture, encode the pixels, write the metadata into the encoded
  // bytes, then insert a JPEG or PNG blob. Each step runs only if the one before it succeeded.
  out.clear();
  std::string err;
  const std::int32_t format = info.format;
  if (format < 0 || format >= kFennickFormatCount) {
    set_error(&info, "Unknown file format");
    return false;
  }
  // A blob the format cannot carry does not stop the save: the image is written without it.
  if (!Fennick_CanSave(dib.data(), &info)) {
    set_error(&info, "The format cannot store this image");
    return false;
  }
  bool ok = false;
  switch (format) {
    case kFennickBmp: ok = bmp_encode(dib, out, err); break;
    case kFennickPng: {
      // Quality 1 to 10 stands for level 0 to 9, which leaves 0 free to mean "not set". Quality 7
      // gives level 6, and so does 0 or anything above 10.
      const int level = info.quality >= 1 && info.quality <= 10 ? info.quality - 1 : 6;
      ok = png_encode(dib, level, out, err);
      break;
    }
    // A quality of 0 means none was chosen and becomes 90.
    case kFennickJpeg: ok = jpeg_encode(dib, info.quality ? info.quality : 90, out, err); break;
    // Values up to 3 are the scheme itself, 0 being no compression. A larger one, such as a JPEG
    // quality of 90 left in the record, falls back to 1, LZW.
    case kFennickTiff: ok = tiff_encode(dib, info.quality <= 3 ? info.quality : 1, out, err); break;
    case kFennickDng: ok = dng_encode(dib, info, camera, out, err); break;
  }
  // A blob that is too long or that the format has no place for is dropped here without an error;
  // callers who must warn have to ask can_carry_blob themselves.
  const bool with_blob = info.layer_blob && info.layer_blob_length && can_carry_blob(format, info.layer_blob_length);
  if (ok && format != kFennickBmp && format != kFennickDng) {
    // Only a TIFF gets its blob in this call, because it travels as a tag of the metadata pass.
    ok = metadata_write(format, out, info, dib, format == kFennickTiff && with_blob ? info.layer_blob : nullptr,
                        format == kFennickTiff && with_blob ? info.layer_blob_length : 0, err);
  }
  if (ok && with_blob && format == kFennickJpeg) ok = jpeg_insert_blob(out, info.layer_blob, info.layer_blob_length);
  if (ok && with_blob && format == kFennickPng) ok = png_insert_blob(out, info.layer_blob, info.layer_blob_length);
  if (!ok) {
    // Callers never see a half-built file: after a failure at any step the output is empty.
    out.clear();
    set_error(&info, err.empty() ? "Cannot encode the image" : err);
  }
  return ok;
}

bool save_file(const std::filesystem::path& path, const Dib& dib, FennickInfo& info) {
  return save_file(path, dib, info, nullptr);
}

bool save_file(const std::filesystem::path& path, const Dib& dib, FennickInfo& info, const FennickCameraFacts* camera) {
  std::vector<std::uint8_t> bytes;
  // The whole file is built in memory before the disk is touched, so a failed encode leaves an
  // existing file at the path as it was.
  if (!encode(dib, info, bytes, camera)) return false;
  const auto r = kbase::replace_file_atomically(path, bytes.data(), bytes.size());
  if (!r) {
    set_error(&info, r.message.empty() ? "Cannot write the file" : r.message);
    return false;
  }
  return true;
}

}  // namespace fennick

namespace {

// A caller's bare block as a Dib view without taking it over: copies only the header's worth.
Dib borrow_copy(const void* block) {
  // The caller gives no length, so the size is worked out from the header, and the block must
  // really hold all the rows and table entries its header declares. The result is a separate Dib
  // with header, table and rows, and the caller's block stays the caller's.
  if (!block) return {};
  const auto* h = static_cast<const BITMAPINFOHEADER*>(block);
  // This holds for BI_RGB pictures. A raw one has its size replaced below by 40 plus one byte per
  // sample, or two above 8 bits: 4 x 3 at 12 bits takes 40 + 24 = 64. Any other compression ends
  // as 0.
  std::size_t size = fennick::dib_block_size(*h);
  // A raw picture (for DNG): the header and its unpadded rows.
  if (h->biCompression != BI_RGB && h->biSize == 40 && h->biWidth > 0 && h->biHeight > 0 && h->biBitCount >= 8 &&
      h->biBitCount <= 16)
    size = 40 + std::size_t(h->biWidth) * std::size_t(h->biHeight) * (h->biBitCount > 8 ? 2 : 1);
  else if (h->biCompression != BI_RGB) size = 0;
  if (size == 0) return {};
  // A failed allocation gives an empty Dib, which callers cannot tell from an invalid header.
  Dib d = Dib::allocate(size);
  if (d) std::memcpy(d.data(), block, size);
  return d;
}

}  // namespace

extern "C" {

void* Fennick_Open(const char16_t* path, FennickInfo* info) {
  if (!path || !*path) {
    set_error(info, "No file name");
    return nullptr;
  }
  // The block returned belongs to the caller and goes back through Fennick_Free; null means
  // failure, with the reason in info.
  return to_block(fennick::open_file(kbase::path_from_u16(std::u16string_view(path, u16_length(path))), info));
}

void* Fennick_OpenMemory(const void* data, std::size_t size, FennickInfo* info) {
  return to_block(fennick::open_memory(data, size, info));
}

void Fennick_Free(void* block) { std::free(block); }

int Fennick_Save(const char16_t* path, const void* dib, FennickInfo* info) {
  return Fennick_SaveWithCamera(path, dib, info, nullptr);
}

int Fennick_SaveWithCamera(const char16_t* path, const void* dib, FennickInfo* info, const FennickCameraFacts* camera) {
  if (!path || !*path || !dib) return 0;
  const std::u16string p(path, u16_length(path));
  FennickInfo scratch{};
  FennickInfo& rec = info ? *info : scratch;
  // Without a record the format comes from the text after the last dot, and -1 makes the save
  // fail. The quality is then 0, so encode picks JPEG quality 90, PNG level 6 and an uncompressed
  // TIFF.
  if (!info) {
    const auto dot = p.find_last_of(u'.');
    rec.format = dot == std::u16string::npos ? -1 : Fennick_GetExtFmt(p.c_str() + dot);
  }
  Dib copy = borrow_copy(dib);
  if (!copy) {
    set_error(info, "Invalid image");
    return 0;
  }
  return fennick::save_file(kbase::path_from_u16(p), copy, rec, camera) ? 1 : 0;
}

// Returns 1 when the format can be written and the header describes a picture it takes. For the
// formats other than DNG only the header is looked at, not the pixels.
int Fennick_CanSave(const void* dib, const FennickInfo* info) {
  if (!dib || !info) return 0;
  const FennickFormatInfo* f = Fennick_GetFmtInfo(info->format);
  if (!f || !(f->caps & kCapWrite)) return 0;
  const auto* h = static_cast<const BITMAPINFOHEADER*>(dib);
  // DNG takes raw pictures and nothing else; the other formats never take them.
  if (info->format == kFennickDng) {
    if (h->biSize != 40 || h->biWidth <= 0 || h->biHeight <= 0) return 0;
    // Raw rows have no padding, so the size is plain width times height samples, as in
    // borrow_copy; dng_can_write needs it to know how far it may read.
    const std::size_t rows = std::size_t(h->biWidth) * std::size_t(h->biHeight) * (h->biBitCount > 8 ? 2 : 1);
    return dng_can_write(dib, 40 + rows) ? 1 : 0;
  }
  // A negative height passes here, unlike in the DNG branch, so top-down pictures are accepted.
  if (h->biSize != 40 || h->biCompression != BI_RGB || h->biWidth <= 0 || h->biHeight == 0) return 0;
  const unsigned bits = h->biBitCount;
  const bool deep = kimage::dib_is_deep_count(bits);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32 && !deep) return 0;
  // The blob length does not decide: a format that cannot carry the blob still writes the image
  // (the save road asks can_carry_blob and warns that the layers are lost).
  return 1;
}

const FennickExtEntry* Fennick_ExtFmt() { return kExtensions; }

std::int32_t Fennick_GetExtFmt(const char16_t* ext) {
  if (!ext) return -1;
  std::u16string_view e(ext, u16_length(ext));
  // One leading dot is dropped, so ".png" and "png" find the same entry and Fennick_SaveWithCamera
  // can pass the dot along.
  if (!e.empty() && e.front() == u'.') e.remove_prefix(1);
  for (const FennickExtEntry* x = kExtensions; x->ext; ++x)
    if (kbase::u16_iequals(e, x->ext)) return x->id;
  return -1;
}

// Null for an id outside the table, including the -1 that the lookup and sniffing functions
// return. The entry is static and must not be freed.
const FennickFormatInfo* Fennick_GetFmtInfo(std::int32_t id) {
  return id >= 0 && id < kFennickFormatCount ? &kFormats[id] : nullptr;
}

// Returns 1 only when every colour has equal red, green and blue. A picture that cannot be read
// gives 0, the same as a coloured one.
int fennick_checkgreyscale(const void* dib) {
  Dib copy = borrow_copy(dib);
  const auto v = kimage::dib_view(&copy);
  if (!v) return 0;
  if (v->indexed()) {
    // The colour table decides alone: one coloured entry makes the answer 0 even if no pixel uses
    // it.
    for (unsigned i = 0; i < v->entries; ++i)
      if (v->table[i].rgbRed != v->table[i].rgbGreen || v->table[i].rgbGreen != v->table[i].rgbBlue) return 0;
    return 1;
  }
  for (int y = 0; y < v->height; ++y) {
    const std::uint8_t* r = v->row(y);
    for (int x = 0; x < v->width; ++x) {
      if (v->deep()) {
        // A deep pixel is three samples of 2 bytes, 6 in all. Both neighbouring pairs must match
        // exactly, so a difference in the lowest bit already counts as colour.
        const std::uint8_t* p = r + 6 * static_cast<std::size_t>(x);
        if (std::memcmp(p, p + 2, 2) != 0 || std::memcmp(p + 2, p + 4, 2) != 0) return 0;
      } else {
        // The step is 3 or 4 bytes; the fourth byte of a 32-bit pixel is not compared.
        const std::uint8_t* p = r + (v->bits / 8) * static_cast<std::size_t>(x);
        if (p[0] != p[1] || p[1] != p[2]) return 0;
      }
    }
  }
  return 1;
}

// Takes the first sample of each pixel and does no weighing: bytes 10, 200, 30 give 10. The result
// therefore stands for the picture only when its channels are equal, which is what
// fennick_checkgreyscale tests. Indexed pictures and any mode but 0 give null.
void* fennick_convertgreyscale(const void* dib, int mode) {
  if (mode != 0) return nullptr;
  Dib copy = borrow_copy(dib);
  const auto v = kimage::dib_view(&copy);
  if (!v || (v->bits != 24 && v->bits != 32 && !v->deep())) return nullptr;
  const std::size_t bps = v->deep() ? 2 : 1;
  // Rows are packed without padding, the raw layout borrow_copy and the DNG encoder expect: 5
  // pixels of 8 bits take 5 bytes, not 8.
  const std::size_t row = static_cast<std::size_t>(v->width) * bps;
  const std::size_t size = 40 + row * static_cast<std::size_t>(v->height);
  // Allocated with calloc so that the caller can release it through Fennick_Free.
  auto* block = static_cast<std::uint8_t*>(std::calloc(1, size));
  if (!block) return nullptr;
  auto* h = reinterpret_cast<BITMAPINFOHEADER*>(block);
  *h = *v->hdr;
  // The copied header may carry a negative height. The rows are written in the view's order,
  // bottom row first, so the height must be the view's positive one.
  h->biHeight = v->height;
  // A deep picture's count covers three samples, so 48 becomes 16.
  h->biBitCount = static_cast<WORD>(v->deep() ? v->bits / 3 : 8);
  // Spells "YYYY" with the first letter in the lowest byte. Being other than BI_RGB, it makes
  // borrow_copy treat the block as a raw picture.
  h->biCompression = 'Y' | ('Y' << 8) | ('Y' << 16) | (static_cast<DWORD>('Y') << 24);
  h->biSizeImage = static_cast<DWORD>(row * static_cast<std::size_t>(v->height));
  // No colour table follows the header, so both counts must be 0 whatever the source had.
  h->biClrUsed = h->biClrImportant = 0;
  std::uint8_t* out = block + 40;
  for (int y = 0; y < v->height; ++y) {
    const std::uint8_t* src = v->row(y);
    std::uint8_t* dst = out + row * static_cast<std::size_t>(y);
    for (int x = 0; x < v->width; ++x) {
      if (v->deep()) std::memcpy(dst + 2 * static_cast<std::size_t>(x), src + 6 * static_cast<std::size_t>(x), 2);
      else dst[x] = src[(v->bits / 8) * static_cast<std::size_t>(x)];
    }
  }
  return block;
}

int ostrel_init(kbase::Hive, const char16_t*, const char16_t*) {
  // The settings store is rooted at the company and product by now; the defaults live in its profile.
  g_options_started.store(kbase::SettingsStore::instance().has_root(), std::memory_order_release);
  return g_options_started.load(std::memory_order_acquire) ? 1 : 0;
}

// From here on ostrel_get_default gives the built-in values and no longer reads the settings
// store.
void ostrel_fini() { g_options_started.store(false, std::memory_order_release); }

// These are the same three formats that option_setting_name knows; the two lists have to change
// together.
int ostrel_bDlg(std::int32_t id) { return id == kFennickPng || id == kFennickJpeg || id == kFennickTiff; }

FormatOptions* ostrel_get_default(FormatOptions* out, std::int32_t id) {
  if (!out) return nullptr;
  // Every byte except byte 6 stays 0, and for BMP, DNG or an unknown id that one does too.
  std::memset(out, 0, sizeof *out);
  // Byte 6 lands in FennickInfo::quality: JPEG quality, PNG level + 1, TIFF scheme (1 LZW).
  if (id == kFennickJpeg) out->bytes[6] = 90;
  // One above the level, since encode subtracts 1: 7 becomes level 6.
  if (id == kFennickPng) out->bytes[6] = 7;
  if (id == kFennickTiff) out->bytes[6] = 1;
  // What the user chose on the file-format page reaches every save, the quiet and the captured ones too.
  const char16_t* name = fennick::option_setting_name(id);
  if (name && g_options_started.load(std::memory_order_acquire)) {
    // The default of -1 lies outside the accepted range, so a missing setting keeps the built-in
    // value, as does a stored one that would not fit in a byte.
    const int stored = kbase::SettingsStore::instance().GetProfileInt(u"ostrel", name, -1);
    if (stored >= 0 && stored <= 255) out->bytes[6] = static_cast<std::uint8_t>(stored);
  }
  return out;
}

}  // extern "C"

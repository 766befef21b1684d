// Inside the image-file library: one decoder and encoder per format over memory, the layer-blob
// carriers and the metadata pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/dib.h"
#include "outside/fennick/camera_facts.h"
#include "outside/fennick/fennick.h"
#include "outside/fennick/limits.h"

namespace fennick::detail {

using Bytes = std::vector<std::uint8_t>;

// The program's decoding limits (limits.h), by their short names here.
using limits::kCompressedSlack;
using limits::kDeflateRatio;
using limits::kJpegPixelsPerByte;
using limits::kMaxDecodeBytes;
using limits::kMaxPixels;
using limits::kMaxSide;
using limits::picture_ok;
using limits::sizes_ok;

// The decoded picture, refused ("Image size out of range") past the bound for its depth.
bool new_picture(std::uint32_t w, std::uint32_t h, unsigned bits, kimage::Dib& out, std::string& err);

// What an encoder needs to know about a Dib.
enum class PixelKind { Bilevel, Indexed, Grey8, Bgr24, Bgrx32, Deep };
struct Source {
  kimage::DibView v;
  PixelKind kind = PixelKind::Bgr24;
  unsigned deep_bits = 0;  // significant bits per sample of a deep image
  bool alpha = false;      // a 32-bit picture whose fourth bytes are an alpha to keep
  const std::uint8_t* top_row(int r) const { return v.row(v.height - 1 - r); }
};
bool describe(const kimage::Dib& dib, Source& s, std::string& err);
bool is_grey_ramp(const kimage::DibView& v);
// A 256-entry grey table for 8-bit output.
void fill_grey_table(RGBQUAD* table);
// A file's resolution as the header's pixels per metre; densities of 0 or less leave it unset.
enum class DensityUnit { inch, centimetre };
void set_resolution(kimage::Dib& dib, double x, double y, DensityUnit unit);
// EXIF orientations: 1 upright to 8; from 5 on the picture is turned a quarter (its sides swap).
inline constexpr int kExifFirstTransposed = 5;
inline constexpr int kExifLastOrientation = 8;
// Turns a picture stored in one of the eight EXIF and TIFF orientations (2 mirrored, 3 turned half,
// 4 upside down, 5 to 8 with rows and columns swapped) the way up it is meant to be seen; 1 and
// values outside 1..8 leave it as it is. False when memory runs out.
bool orient_upright(kimage::Dib& dib, int orientation);

bool bmp_decode(const std::uint8_t* data, std::size_t size, kimage::Dib& out, std::string& err);
bool bmp_encode(const kimage::Dib& dib, Bytes& out, std::string& err);

// A decode for a picture to be fitted into a box: JPEG scales its decode down to the smallest of
// its reduced sizes that still covers the box's fitted picture either way up, and tells the size
// it has stored.
struct DecodeBox {
  int width = 0, height = 0;
  int stored_width = 0, stored_height = 0;  // set by the decode
};
bool jpeg_decode(const std::uint8_t* data, std::size_t size, bool preview, kimage::Dib& out, std::string& err,
                 DecodeBox* box = nullptr);
bool jpeg_encode(const kimage::Dib& dib, int quality, Bytes& out, std::string& err);
// The layer blob in one APP9 segment right after SOI.
bool jpeg_insert_blob(Bytes& jpeg, const void* blob, std::size_t size);
bool jpeg_find_blob(const std::uint8_t* data, std::size_t size, Bytes& blob);

bool png_decode(const std::uint8_t* data, std::size_t size, kimage::Dib& out, std::string& err);
bool png_encode(const kimage::Dib& dib, int level, Bytes& out, std::string& err);
// The layer blob in a private ancillary chunk before IEND.
bool png_insert_blob(Bytes& png, const void* blob, std::size_t size);
bool png_find_blob(const std::uint8_t* data, std::size_t size, Bytes& blob);

bool tiff_decode(const std::uint8_t* data, std::size_t size, int page, kimage::Dib& out, std::string& err);
int tiff_pages(const std::uint8_t* data, std::size_t size);
// scheme: 0 none, 1 LZW, 2 Deflate, 3 PackBits.
bool tiff_encode(const kimage::Dib& dib, int scheme, Bytes& out, std::string& err);

// DNG of a raw picture (biCompression a mosaic's FOURCC or "YYYY", biBitCount the significant bits,
// unpadded bottom-up rows) with the record's model, date and texts in its TIFF fields, its exposure
// and the camera's ISO in an EXIF directory, and the camera's neutral (camera may be null).
// block: a header and at least bytes - 40 bytes of rows.
bool dng_can_write(const void* block, std::size_t bytes);
bool dng_encode(const kimage::Dib& dib, const FennickInfo& info, const FennickCameraFacts* camera, Bytes& out,
                std::string& err);
// A TIFF that carries the DNG version tag.
bool dng_probe(const std::uint8_t* data, std::size_t size);
bool dng_decode(const std::uint8_t* data, std::size_t size, kimage::Dib& out, std::string& err);
// A colour picture of a raw one (48 bits above 8 significant bits, else 24), for the callers that
// show or process pictures; a cell's colours for its four pixels.
kimage::Dib dng_develop(const kimage::Dib& raw);

// EXIF/XMP from the record into an encoded file (JPEG, PNG, TIFF); a TIFF's layer blob travels in
// a private tag of the same pass.
bool metadata_write(std::int32_t format, Bytes& file, const FennickInfo& info, const kimage::Dib& dib,
                    const void* tiff_blob, std::size_t tiff_blob_size, std::string& err);
// Metadata of a file into the record; the TIFF blob when asked for.
// What a JPEG says only in its EXIF: how it is turned (1 when it gives none) and its resolution
// (0 when it gives none; unit 2 inch, 3 centimetre as TIFF counts them).
struct ExifPicture {
  int orientation = 1;
  double x_resolution = 0, y_resolution = 0;
  int resolution_unit = 0;
};
// picture (may be null) is filled from the EXIF directory.
void metadata_read(const std::uint8_t* data, std::size_t size, FennickInfo& info, Bytes* tiff_blob,
                   ExifPicture* picture = nullptr);

}  // namespace fennick::detail

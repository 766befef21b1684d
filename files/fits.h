// FITS images through CFITSIO: the reader of grey, Bayer and RGB images of 8 and 16 bits (also
// tile-compressed), and the writers of raw mosaics and of Dibs with the capture and metadata keywords.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "files/metadata_store.h"
#include "files/save_info.h"
#include "image/dib.h"

enum FitsCompression : std::int32_t { kFitsNone = 0, kFitsGzip = 1, kFitsRice = 2, kFitsHcompress = 3 };

// The values the writers put into the header (all texts 8-bit, may be empty).
struct FitsWriteArgs {
  bool write_keywords = false;
  double exposure = 0;  // seconds
  std::uint32_t gain = 0;
  std::string model;
  float pixel_width = 0, pixel_height = 0;  // micrometres
  std::int32_t binning = 0;
  std::string capture_date, digitised_date, object, sensor_temperature, set_temperature, image_type;
  std::int32_t compression = kFitsNone;
  std::int32_t stretch = 1;      // 1: samples of 9 to 15 bits are scaled to 16 bits
  std::uint64_t time_stamp = 0;  // microseconds
  std::int32_t sequence = 0;
  // The store whose enabled entries gate and add keywords; null: the process-wide one (a snapshot
  // is taken), none at all: no store keywords.
  const MetadataStore* store = nullptr;
  // CREATOR, PROGRAM and SWCREATE; empty: the text set with set_fits_software.
  std::string software;
};

// The software text of the writers: "<product name> V<version>", set at start-up from the program's
// identity (its branding may rename the product and give the version); until then the built-in one.
void set_fits_software(const std::string& text);
std::string fits_software();

// The writer arguments of a save from a view (no set-point temperature there; the exposure only when
// the view carries capture values) and of a captured image (every capture value).
FitsWriteArgs fits_args_from_save_info(const ImageSaveInfo& info, bool write_keywords, bool capture_info);
FitsWriteArgs fits_args_from_capture(const CaptureMetadata& capture, std::int32_t compression, std::int32_t stretch);

// The first image HDU with data; empty when the file cannot be shown, with the reason in error.
kimage::Dib ReadFitsImage(const std::filesystem::path& path, std::string* error = nullptr);

// Raw mosaic: a Dib header whose biCompression holds "RGGB", "GRBG", "GBRG", "BGGR" or "YYYY", with
// biBitCount 8 or 9 to 16 and unpadded bottom-up rows. 0 or CFITSIO's status; -1 out of memory;
// E_NOTIMPL for a block that is not such an image.
int WriteFitsBayer(const std::filesystem::path& path, const kimage::Dib& raw, const FitsWriteArgs& args);
// 24-bit and deep images as RGB cubes, grey 8-bit images as one plane; with grey_check a colour image
// whose pixels are all grey is written as one plane. E_NOTIMPL for anything else.
int WriteFitsImage(const std::filesystem::path& path, const kimage::Dib& image, const FitsWriteArgs& args,
                   bool grey_check);

// Reverses the row order of unpadded rows in place.
void FlipRowsInPlace(void* rows, int width, int height, int bytes_per_sample);

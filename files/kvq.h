// The program's own image file: a BMP body stored plain, as one bzip2 stream or as a JPEG, followed
// by the measurement layer blob, which this side carries as opaque bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/save_info.h"
#include "image/dib.h"

enum KvqBodyMode : std::int32_t { kKvqPlain = 0, kKvqCompressed = 1, kKvqJpeg = 2 };

#pragma pack(push, 1)
struct KvqJpegHeader {
  std::uint8_t marker[10];  // "pj" five times
  std::uint32_t jpeg_length;
};
#pragma pack(pop)
static_assert(sizeof(KvqJpegHeader) == 14);

// Largest layer blob read back; a longer tail is not a blob of ours.
inline constexpr std::size_t kKvqMaxBlob = std::size_t{256} << 20;

struct KvqReadResult {
  kimage::Dib image;
  std::int32_t mode = -1;          // body mode of the file
  std::vector<std::uint8_t> blob;  // the bytes behind the image (layers); empty when none
  std::u16string error;            // fixed English text; empty when nothing is to be shown
  bool ok() const { return static_cast<bool>(image); }
};

// The view's reader: every header check and the file-size rule of the plain body. with_layers (the
// microscope edition) also returns the layer blob.
KvqReadResult ReadKvqFile(const std::filesystem::path& path, bool with_layers);

// The image of a kvq file of any body, without layers and without messages (thumbnails, previews).
kimage::Dib read_dib_file(const std::filesystem::path& path);

// Writes image in the body mode of info (kvq_mode, kvq_jpeg_quality). with_layers (the microscope
// edition) writes the layer part of the mode from blob: plain and JPEG bodies append it as it is, the
// compressed body puts its length and bytes into the stream when it is not empty. The file appears
// only when complete (temporary file and rename); false leaves an existing file as it was.
bool WriteKvqFile(const std::filesystem::path& path, const kimage::Dib& image, const ImageSaveInfo& info,
                  const std::uint8_t* blob, std::size_t blob_size, bool with_layers);

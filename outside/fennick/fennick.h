// Fennick, the image-file library: BMP, JPEG, PNG, TIFF and DNG (raw pictures only) read from files or
// memory and written,
// the format table with its capabilities, EXIF and XMP metadata through exiv2, the layer blob in a
// private chunk, segment or tag, and the grey-scale check and conversion.
//
// Every call is re-entrant: the UI, the thumbnail worker, composition workers and the save workers
// call it at the same time, each with its own record. Images come back as malloc blocks in the
// packed Dib layout (40-byte header, full colour table, bottom-up rows) and go back through
// Fennick_Free; the C++ forms hand out kimage::Dib instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/dib.h"
#include "outside/fennick/limits.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"

#pragma pack(push, 1)
// The information record: filled on open, read on save. The program's save information begins with
// it, so its layout is fixed.
struct FennickInfo {
  std::int32_t format;         // format id of an opened file; the format to write on save
  std::uint8_t options0_3[4];  // FormatOptions bytes 0..3
  std::uint8_t option4;        // FormatOptions byte 4
  std::uint8_t option5;        // FormatOptions byte 5
  std::uint8_t decode_hint;    // 1: decoding for a thumbnail or preview; kFennickDecodeRaw: see there
  std::uint8_t quality;        // FormatOptions byte 6: JPEG quality, PNG level, TIFF scheme
  std::uint8_t options7_9[3];  // FormatOptions bytes 7..9
  std::uint8_t reserved15[17];
  std::int32_t exposure_num;
  std::int32_t exposure_den;
  std::int32_t latitude;  // degrees × 1 000 000
  std::int32_t longitude;
  void* layer_blob;                 // open: a block to release with Fennick_Free; save: the caller's
  std::uint32_t layer_blob_length;  // open: non-zero asks for a stored blob; save: its byte count
  std::uint64_t time_stamp;         // microseconds, 0 for none
  std::int32_t sequence;
  std::uint8_t image_id_flag;
  char capture_date[24];  // "%Y-%m-%dT%H:%M:%S"
  char digitised_date[24];
  char camera_model[32];
  char serial_number[32];
  char copyright[256];
  char observer[256];
  char comment[256];
  char description[256];
  std::uint8_t reserved1209;
  char16_t error_text[256];
  std::uint8_t grey_check;
  std::uint8_t reserved1723;
};

// A format's information (Fennick_GetFmtInfo).
struct FennickFormatInfo {
  std::int32_t id;
  std::uint32_t reserved4;
  std::uint32_t reserved8;
  const char16_t* name;   // offset 12: the name the layer warning shows
  const char16_t* name2;  // offset 20: the name of filter lists
  std::uint32_t reserved28;
  std::uint32_t caps;  // offset 32: FennickCap bits
};

// One row of the extension table: extension without the dot, format id. A null extension ends it.
struct FennickExtEntry {
  const char16_t* ext;
  std::int32_t id;
};

// The 12-byte options of a format as the option dialogs and the save dialog pass them on. Byte 4
// set means the save dialog skips its replace prompt; byte 6 is what FennickInfo::quality carries.
struct FormatOptions {
  std::uint8_t bytes[12];
};
#pragma pack(pop)

static_assert(sizeof(FennickInfo) == 1724);
static_assert(offsetof(FennickInfo, decode_hint) == 10 && offsetof(FennickInfo, quality) == 11);
static_assert(offsetof(FennickInfo, exposure_num) == 32 && offsetof(FennickInfo, layer_blob) == 48);
static_assert(offsetof(FennickInfo, layer_blob_length) == 56 && offsetof(FennickInfo, time_stamp) == 60);
static_assert(offsetof(FennickInfo, capture_date) == 73 && offsetof(FennickInfo, description) == 953);
static_assert(offsetof(FennickInfo, error_text) == 1210 && offsetof(FennickInfo, grey_check) == 1722);
static_assert(sizeof(FennickFormatInfo) == 36 && offsetof(FennickFormatInfo, name2) == 20);
static_assert(sizeof(FennickExtEntry) == 12 && sizeof(FormatOptions) == 12);

// Format ids. 2 is JPEG by contract; the others are this library's.
enum FennickFormat : std::int32_t {
  kFennickBmp = 0,
  kFennickPng = 1,
  kFennickJpeg = 2,
  kFennickTiff = 3,
  kFennickDng = 4,  // a camera's raw samples (the program's raw layout) only
  kFennickFormatCount = 5,
};

// Capability bits of FennickFormatInfo::caps.
enum FennickCap : std::uint32_t {
  kCapRead = 0x1,
  kCapWrite = 0x2,
  kCapIndexed = 0x4,  // 1-, 4- and 8-bit images kept as they are
  kCapGrey = 0x8,     // grey images stored as one channel
  kCapDeep = 0x10,    // 16-bit samples
  kCapAlpha = 0x20,
  kCapExif = 0x100,
  kCapLayerBlob = 0x200,  // the layer blob travels with the image
  kCapMultiPage = 0x400,
};

// decode_hint of a DNG read as the camera's raw samples (the program's raw layout). Without it a DNG
// opens as a colour picture made from its mosaic, which every caller can show.
inline constexpr std::uint8_t kFennickDecodeRaw = 2;

// A JPEG carries a layer blob only below this size (one marker segment).
inline constexpr std::uint32_t kJpegBlobLimit = 65001;
// Files larger than this are not read.
inline constexpr std::uint64_t kFennickMaxFileBytes = fennick::limits::kMaxFileBytes;

extern "C" {
// Opens an image file or memory image; info (may be null) is filled with the format id, metadata,
// the stored layer blob (when info->layer_blob_length was non-zero) or, on failure, an error text.
void* Fennick_Open(const char16_t* path, FennickInfo* info);
void* Fennick_OpenMemory(const void* data, std::size_t size, FennickInfo* info);
// Releases an image or blob block of this library.
void Fennick_Free(void* block);
// Writes the image in info->format (or the format of the path's extension when info is null) with
// the options, metadata and layer blob of the record. A temporary file beside the target is renamed
// over it, so a failed save leaves an existing file as it was. Non-zero on success.
int Fennick_Save(const char16_t* path, const void* dib, FennickInfo* info);
// Non-zero when the format of info->format can write this image. Whether it keeps the layer blob
// is fennick::can_carry_blob's answer; a blob it cannot carry is left out of the file.
int Fennick_CanSave(const void* dib, const FennickInfo* info);
const FennickExtEntry* Fennick_ExtFmt();
// Format id of an extension (with or without its dot, any case), -1 when unknown.
std::int32_t Fennick_GetExtFmt(const char16_t* ext);
const FennickFormatInfo* Fennick_GetFmtInfo(std::int32_t id);
// 1 when every pixel of a 24-bit, 32-bit or deep image (or every table entry of an indexed one) is
// grey, 0 otherwise.
int fennick_checkgreyscale(const void* dib);
// Mode 0: one-channel raw image of a colour image ("YYYY" in biCompression, no table, unpadded
// bottom-up rows, biBitCount 8 or the significant bits of a deep image). Null when not possible.
void* fennick_convertgreyscale(const void* dib, int mode);
// The option dialogs. ostrel_init starts them on the program's settings root (the settings store's,
// which identity has set: hive, company and product name it): from then on a format's default is
// the one the user stored under "ostrel" (option_setting_name), until ostrel_fini. Non-zero when
// started.
int ostrel_init(kbase::Hive hive, const char16_t* company, const char16_t* product);
void ostrel_fini();
// Non-zero when the format has an options dialog.
int ostrel_bDlg(std::int32_t id);
// The format's default options: the built-in ones, with the user's stored byte 6 while started.
// Any thread.
FormatOptions* ostrel_get_default(FormatOptions* out, std::int32_t id);
}

namespace fennick {

// C++ forms of the above.
kimage::Dib open_file(const std::filesystem::path& path, FennickInfo* info);
// The picture's size as stored, upright (its EXIF turn applied).
struct StoredSize {
  int width = 0, height = 0;
};
// For a picture to be fitted into box_w x box_h (a thumbnail): a JPEG is decoded at the smallest of
// its reduced sizes (1/8 to 8/8 a side) that still covers the fitted picture, the other formats at
// full size; `stored` (may be null) gets the size the file holds. The resolution is the stored one.
kimage::Dib open_file_for_box(const std::filesystem::path& path, int box_w, int box_h, FennickInfo* info,
                              StoredSize* stored);
kimage::Dib open_memory(const void* data, std::size_t size, FennickInfo* info);
// A page of a multi-page file (TIFF); page 0 for the others.
kimage::Dib open_page(const void* data, std::size_t size, int page, FennickInfo* info);
int page_count(const void* data, std::size_t size);
// Encodes into memory; false with info->error_text set on failure.
bool encode(const kimage::Dib& dib, FennickInfo& info, std::vector<std::uint8_t>& out);
bool save_file(const std::filesystem::path& path, const kimage::Dib& dib, FennickInfo& info);
// True when the format stores a layer blob of that many bytes (capability 0x200; JPEG only below
// 65001 bytes).
bool can_carry_blob(std::int32_t format, std::uint32_t length);
// The value under "ostrel" that keeps a format's default option byte (JPEG quality, PNG level, TIFF
// scheme); null for a format without options.
const char16_t* option_setting_name(std::int32_t format);
// Format id from the first bytes of a file, -1 when unknown.
std::int32_t sniff_format(const void* data, std::size_t size);
// Byte size of a Dib block from its header (no colour-table wrap), 0 when the header is unusable.
std::size_t dib_block_size(const BITMAPINFOHEADER& h);

}  // namespace fennick

/*
 * Turns a camera's preset list into one checksummed byte block and back, and moves that block to
 * and from disk. Reading is driven by a table: the leading GUID picks an entry of kVersions, whose
 * byte ranges and default set tell convert how to rebuild each stored record in the current
 * layout. Writing uses the last entry of that table alone. The file functions add disk access and
 * its error codes to the in-memory pair, and the two name functions work on the first 256 bytes of
 * a record.
 */
#include "capture/preset_file.h"

#include <cstring>
#include <string>

#include "capture/capture_ids.h"
#include "platform/base/crc32.h"
#include "platform/base/file_io.h"

namespace kcap {

namespace {
struct Range {
  std::uint16_t from, to, dest;  // old bytes from..to (inclusive) go to dest..
};

// Which fixed values convert writes after the copy: kDefaultsA gives the two of kDefaultsB and
// three more, kDefaultsNone writes nothing.
enum Defaults : std::uint8_t { kDefaultsNone, kDefaultsA, kDefaultsB };

// size is the length of one record in the file. Just the first range_count entries of ranges are
// used, so the two change together. Each range must end inside size bytes and land inside the 456
// of a current record, since convert copies without a check.
struct Version {
  std::uint8_t guid[16];
  std::uint16_t size;
  Range ranges[5];
  std::uint8_t range_count;
  Defaults defaults;
};

// GUIDs in their binary layout: Data1..3 little-endian, then the eight bytes.
#define K_GUID(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)                                                      \
  {static_cast<std::uint8_t>(d1), static_cast<std::uint8_t>((d1) >> 8), static_cast<std::uint8_t>((d1) >> 16), \
   static_cast<std::uint8_t>((d1) >> 24), static_cast<std::uint8_t>(d2), static_cast<std::uint8_t>((d2) >> 8), \
   static_cast<std::uint8_t>(d3), static_cast<std::uint8_t>((d3) >> 8), b0, b1, b2, b3, b4, b5, b6, b7}

// In the second entry, for example, a 384-byte record keeps bytes 0..375 in place and moves
// 376..378 to 416..418, while 379..383 are not carried over.
const Version kVersions[] = {
    {K_GUID(0x46DF005E, 0x5A10, 0x496D, 0xA8, 0xDB, 0x3D, 0x6E, 0xDC, 0x00, 0x74, 0x2D), 376,
     {{0, 367, 0}, {368, 370, 416}}, 2, kDefaultsA},
    {K_GUID(0xB510FC6A, 0xD235, 0x45E2, 0x85, 0xE4, 0xE5, 0xE5, 0xEB, 0x39, 0x7F, 0x15), 384,
     {{0, 375, 0}, {376, 378, 416}}, 2, kDefaultsA},
    {K_GUID(0xF3EA2626, 0x2CA5, 0x4100, 0x88, 0xB4, 0x05, 0x33, 0x9A, 0xCA, 0x7D, 0x57), 392,
     {{0, 375, 0}, {376, 380, 416}, {384, 387, 424}}, 3, kDefaultsA},
    {K_GUID(0xDAA4FF31, 0xF63F, 0x4BD8, 0x80, 0x3F, 0x0A, 0xDD, 0xB3, 0x09, 0x14, 0x16), 400,
     {{0, 375, 0}, {376, 380, 416}, {384, 395, 424}}, 3, kDefaultsA},
    {K_GUID(0x33A78603, 0x4F01, 0x4753, 0x8C, 0xFF, 0x79, 0x82, 0xB7, 0x93, 0xB1, 0xAF), 400,
     {{0, 375, 0}, {376, 380, 416}, {384, 395, 424}, {382, 383, 422}}, 4, kDefaultsA},
    {K_GUID(0x7B7DF5C5, 0xD0F3, 0x4E55, 0xBB, 0x74, 0xB8, 0xAD, 0x97, 0xEE, 0xB2, 0x88), 416,
     {{0, 391, 0}, {392, 396, 416}, {398, 399, 422}, {400, 411, 424}}, 4, kDefaultsA},
    {K_GUID(0xAE84A8CD, 0x517A, 0x4012, 0x85, 0x12, 0x80, 0xE7, 0xCA, 0xA4, 0x32, 0x25), 432,
     {{0, 399, 0}, {400, 405, 416}, {406, 407, 422}, {408, 427, 424}}, 4, kDefaultsB},
    {K_GUID(0x958DEC2A, 0x2D7C, 0x4D85, 0xB4, 0xB5, 0xB7, 0x01, 0xCB, 0xC1, 0x45, 0x5D), 440,
     {{0, 407, 0}, {408, 413, 416}, {414, 415, 422}, {416, 435, 424}}, 4, kDefaultsB},
    {K_GUID(0xFFADEB38, 0x63A4, 0x4D38, 0x89, 0x14, 0x1D, 0xBD, 0x46, 0x9D, 0x32, 0xCB), 448,
     {{0, 443, 0}}, 1, kDefaultsB},
    {K_GUID(0xE921124D, 0xDB59, 0x4BF4, 0x80, 0x73, 0x3B, 0x83, 0x45, 0xAF, 0x01, 0x56), 456,
     {{0, 443, 0}, {449, 449, 449}}, 2, kDefaultsB},
    {K_GUID(0x475E4FBF, 0x291B, 0x451C, 0x8A, 0xF3, 0xBC, 0x4F, 0x26, 0xAD, 0xAF, 0xA8), 456,
     {{0, 455, 0}}, 1, kDefaultsNone},
};
// The order of the table matters: an entry added at the end becomes the format that is written,
// and its size must then equal kPresetRecordSize, which build_preset_file uses for every record.
constexpr const Version& kCurrent = kVersions[std::size(kVersions) - 1];

// Low byte first whatever the host's byte order: 350000 (0x00055730) is stored as 30 57 05 00.
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

PresetRecord convert(const Version& v, const std::uint8_t* old) {
  // Starts zeroed, so a byte that neither a range nor a default reaches is 0 in the result.
  PresetRecord r{};
  for (std::uint8_t i = 0; i < v.range_count; ++i) {
    const Range& g = v.ranges[i];
    // Both ends of a range count, hence the + 1: 376..378 is 3 bytes.
    std::memcpy(r.data() + g.dest, old + g.from, std::size_t(g.to - g.from + 1));
  }
  if (v.defaults != kDefaultsNone) {
    r[400] = 1;
    put32(&r[408], 5);
  }
  // No range of the entries marked kDefaultsA lands on byte 421 or on 436..443, so these values
  // displace nothing copied.
  if (v.defaults == kDefaultsA) {
    r[421] = 1;
    put32(&r[436], 350000);
    put32(&r[440], 500);
  }
  return r;
}

// The store name up to its terminator (64 bytes of UTF-16).
std::u16string store_text(const std::uint8_t* p) {
  // Bytes behind the terminator never reach the result, so names that differ only there compare
  // equal in parse_preset_file. Without a terminator the loop ends after 32 units.
  std::u16string s;
  for (std::size_t i = 0; i + 1 < kPresetStoreNameSize; i += 2) {
    const char16_t c = static_cast<char16_t>(p[i] | p[i + 1] << 8);
    if (!c) break;
    s += c;
  }
  return s;
}
}  // namespace

std::vector<std::uint8_t> build_preset_file(const PresetStoreName& store, const std::vector<PresetRecord>& list) {
  // Two records make 80 + 2 * 456 + 4 = 996 bytes; an empty list still gives a valid file of 84.
  std::vector<std::uint8_t> out(kPresetHeaderSize + list.size() * kPresetRecordSize + 4);
  std::memcpy(out.data(), kCurrent.guid, 16);
  std::memcpy(out.data() + 16, store.data(), store.size());
  for (std::size_t i = 0; i < list.size(); ++i)
    std::memcpy(out.data() + kPresetHeaderSize + i * kPresetRecordSize, list[i].data(), kPresetRecordSize);
  // Comes last because it covers everything before it; the four checksum bytes themselves stay out
  // of the sum.
  put32(out.data() + out.size() - 4, kbase::crc32(out.data(), out.size() - 4));
  return out;
}

int parse_preset_file(const std::uint8_t* data, std::size_t size, const PresetStoreName& store,
                      std::vector<PresetRecord>& list) {
  // Also keeps the subtractions below from wrapping round on a short input.
  if (!data || size < kPresetHeaderSize + 4) return kPresetBadFormat;
  const Version* v = nullptr;
  for (const Version& c : kVersions)
    if (std::memcmp(c.guid, data, 16) == 0) v = &c;
  if (!v) return kPresetBadFormat;
  if (store_text(data + 16) != store_text(store.data())) return kPresetOtherStore;
  const std::size_t body = size - kPresetHeaderSize - 4;
  // The length must be a whole number of records of the file's own version: with 376-byte records,
  // 836 bytes leave a body of 752, which is two.
  if (body % v->size != 0) return kPresetBadFormat;
  if (kbase::crc32(data, size - 4) != get32(data + size - 4)) return kPresetBadFormat;
  std::vector<PresetRecord> out(body / v->size);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = convert(*v, data + kPresetHeaderSize + i * v->size);
  // The caller's list is replaced, not added to, and only once every check has passed.
  list = std::move(out);
  return kPresetOk;
}

int ImportPresetFile(const std::filesystem::path& path, const PresetStoreName& store, std::vector<PresetRecord>& list) {
  // Only a regular file is opened (a FIFO would hold the open for ever). A preset file holds a few
  // hundred records at most; anything far larger is not one.
  const kbase::ReadFileResult f = kbase::read_whole_file(path, std::uint64_t{64} << 20);
  if (f.status == kbase::ReadStatus::CannotOpen) return kPresetOpenFailed;
  // A file that opens but cannot be read in full, or holds nothing, counts as a bad format and not
  // as a failed open.
  if (f.status != kbase::ReadStatus::Ok || f.bytes.empty()) return kPresetBadFormat;
  return parse_preset_file(f.bytes.data(), f.bytes.size(), store, list);
}

int ExportPresetFile(const std::filesystem::path& path, const PresetStoreName& store,
                     const std::vector<PresetRecord>& list) {
  // The whole image is built in memory first, so the disk is not touched until the content is
  // complete.
  const std::vector<std::uint8_t> bytes = build_preset_file(store, list);
  // Replaced whole: a failed write keeps the file that was there, and no temporary stays.
  return kbase::replace_file_atomically(path, bytes.data(), bytes.size()) ? kPresetOk : kPresetOpenFailed;
}

std::u16string preset_name(const PresetRecord& r) {
  std::u16string s;
  // Stops at 127 units even when no terminator is found, so the last unit of the field is never
  // taken as text.
  for (std::size_t i = 0; i + 1 < kPresetNameUnits * 2 && s.size() < kPresetNameUnits - 1; i += 2) {
    const char16_t c = static_cast<char16_t>(r[i] | r[i + 1] << 8);
    if (!c) break;
    s += c;
  }
  return s;
}

void set_preset_name(PresetRecord& r, std::u16string_view name) {
  // Clearing the whole field first removes the tail of a longer old name and leaves the terminator
  // in place, as at most 127 of the 128 units are written below.
  std::memset(r.data(), 0, kPresetNameUnits * 2);
  const std::size_t n = std::min(name.size(), kPresetNameUnits - 1);
  for (std::size_t i = 0; i < n; ++i) {
    r[2 * i] = static_cast<std::uint8_t>(name[i]);
    r[2 * i + 1] = static_cast<std::uint8_t>(name[i] >> 8);
  }
}

}  // namespace kcap

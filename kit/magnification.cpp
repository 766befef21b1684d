/*
 * Keeps the table of named magnifications and moves it to and from its file. Loading goes from
 * load_magnification_file through read_magnification_file, which fetches the bytes, to
 * parse_magnification_file, which picks the layout by exact size, checks the digest and fills a
 * scratch table. Writing produces the current layout only, so an older file takes the new form
 * once its table is saved. Names must stay packed at the front, because the count, and with it the
 * index clamp, stops at the first empty one.
 */
#include "kit/magnification.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/file_io.h"
#include "platform/base/md5.h"

namespace kapp {
namespace {

constexpr std::size_t kEntryBlock = sizeof(MagnificationEntry) * kMagnificationEntries;  // 106,496
// 20 records of 36 bytes, a 4-byte index and a 16-byte digest make the 740 bytes of that layout.
constexpr std::size_t kLegacyEntries36 = 20;

// Windows-1252 at 0x80..0x9F; the five unassigned bytes map to the C1 controls of the same value,
// as the system's own conversion does. Every other byte is its own code point.
constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t from_cp1252(std::uint8_t b) {
  return (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80] : static_cast<char16_t>(b);
}

template <typename T>
T load(const std::uint8_t* p) {
  // Copying the bytes lets p have any alignment; the value is taken in the machine's own byte
  // order.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void MagnificationTable::clear() {
  std::memset(entries.data(), 0, sizeof(MagnificationEntry) * entries.size());
  selected = -1;
}

int MagnificationTable::named_count() const {
  // The bound ends the count at 1024 when every entry has a name.
  int n = 0;
  while (n < kMagnificationEntries && entries[n].name[0] != 0) ++n;
  return n;
}

void clamp_magnification_index(MagnificationTable& table) {
  const int n = table.named_count();
  if (n <= 0) return;
  // With 3 names, an index of 7 becomes 2 and -5 becomes -1.
  if (table.selected < 0) table.selected = -1;
  else if (table.selected >= n) table.selected = n - 1;
}

double current_magnification_resolution(const MagnificationTable& table, int a, int b) {
  const int i = table.selected;
  // The clamp leaves the index alone in a table without names, so a value read from a file can
  // still be out of range here.
  if (i < 0 || i >= kMagnificationEntries) return 0.0;
  const MagnificationEntry& e = table.entries[i];
  if (e.name[0] == 0) return 0.0;
  // The product is formed in double before the division, so nothing is truncated: 1000 with a = 2
  // and b = 1 gives 500.
  if (a != 0 && b != 0) return e.resolution * b / a;
  return e.resolution;
}

int parse_magnification_file(const std::uint8_t* data, std::size_t size, MagnificationTable& table) {
  if (!data) return kMagnBadSize;
  std::size_t entry_size = 0, entries = 0;
  switch (size) {
    case kMagnFileSize:
      entry_size = sizeof(MagnificationEntry);
      entries = kMagnificationEntries;
      break;
    case kMagnFileSize72:
      entry_size = 72;
      entries = kMagnificationEntries;
      break;
    case kMagnFileSize68:
      entry_size = 68;
      entries = kMagnificationEntries;
      break;
    case kMagnFileSize36:
      entry_size = 36;
      entries = kLegacyEntries36;
      break;
    default: return kMagnBadSize;
  }
  // The exact size match keeps the reads below in bounds. For 740 bytes the block is 720, the
  // index lies at 720 and the digest at 724 to 739.
  const std::size_t block = entry_size * entries;
  const kbase::Md5Digest digest = kbase::md5(data, block + 4);
  if (std::memcmp(digest.data(), data + block + 4, digest.size()) != 0) return kMagnDigestMismatch;

  // Filled apart from the caller's table, which a refused file must leave as it was. Every older
  // layout starts from an empty table, so an import never mixes with what was there before.
  auto scratch = std::make_unique<MagnificationTable>();
  scratch->clear();
  auto& out = scratch->entries;
  switch (entry_size) {
    case sizeof(MagnificationEntry): std::memcpy(out.data(), data, block); break;
    // This layout has no unit, so the units stay empty.
    case 72:
      for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* rec = data + i * entry_size;
        std::memcpy(out[i].name, rec, sizeof out[i].name);
        out[i].resolution = load<double>(rec + 64);
      }
      break;
    case 68:
      for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* rec = data + i * entry_size;
        // The first empty name ends the list; later records are ignored and their entries stay
        // zero.
        if (load<char16_t>(rec) == 0) break;
        std::memcpy(out[i].name, rec, sizeof out[i].name);
        out[i].resolution = load<std::int32_t>(rec + 64);
      }
      break;
    case 36:
      for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* rec = data + i * entry_size;
        if (rec[0] == 0) break;
        // A name that fills all 32 bytes has no terminator yet; the cut below drops its last
        // character.
        for (std::size_t c = 0; c < 32 && rec[c] != 0; ++c) out[i].name[c] = from_cp1252(rec[c]);
        out[i].resolution = load<std::int32_t>(rec + 32);
      }
      break;
  }
  // Names and units from a file are only texts up to their field ends.
  for (auto& e : out) {
    e.name[kMagnificationNameUnits - 1] = 0;
    e.unit[kMagnificationUnitUnits - 1] = 0;
  }
  scratch->selected = load<std::int32_t>(data + block);
  // Runs after the names are final, since the clamp counts them.
  clamp_magnification_index(*scratch);
  table = *scratch;
  return kMagnOk;
}

int read_magnification_file(MagnificationTable& table, const std::filesystem::path& path) {
  // The largest layout is the read limit, so a bigger file is refused before parsing.
  const kbase::ReadFileResult f = kbase::read_whole_file(path, kMagnFileSize);
  switch (f.status) {
    case kbase::ReadStatus::CannotOpen: return kMagnCannotOpen;
    case kbase::ReadStatus::TooLarge: return kMagnBadSize;
    case kbase::ReadStatus::ReadError: return kMagnShortRead;
    case kbase::ReadStatus::Ok: break;
  }
  const std::size_t size = f.bytes.size();
  if (size != kMagnFileSize && size != kMagnFileSize72 && size != kMagnFileSize68 && size != kMagnFileSize36)
    return kMagnBadSize;
  return parse_magnification_file(f.bytes.data(), size, table);
}

int load_magnification_file(MagnificationTable& table, const std::filesystem::path& path) {
  const int rc = read_magnification_file(table, path);
  // Unlike the plain reader, a failure here also discards what the table held before.
  if (rc != kMagnOk) table.clear();
  return rc;
}

bool write_magnification_file(const MagnificationTable& table, const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes(kMagnFileSize);
  std::memcpy(bytes.data(), table.entries.data(), kEntryBlock);
  std::memcpy(bytes.data() + kEntryBlock, &table.selected, 4);
  // The digest covers the entries and the index, the same span the parser hashes, so both must
  // change together.
  const kbase::Md5Digest digest = kbase::md5(bytes.data(), kEntryBlock + 4);
  std::memcpy(bytes.data() + kEntryBlock + 4, digest.data(), digest.size());
  return static_cast<bool>(kbase::replace_file_atomically(path, bytes.data(), bytes.size()));
}

}  // namespace kapp

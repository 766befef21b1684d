// Decoding of the camera's defect-pixel block and the per-mode lists of the pipeline object.
#include "camera_sdk/pipeline/defect_table.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

namespace zorvik {

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}

// A reader that refuses, instead of passing, the end of the unpacked table.
struct Cursor {
  const std::uint8_t* p;
  std::size_t left;
  bool Take(std::size_t n, const std::uint8_t** out) {
    if (n > left) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
};

// Reads one list: a 32-bit point count, then groups of points until the count is met. A false
// return can leave the list half filled, with its unread points at zero, so the caller has to drop
// it.
bool ReadList(Cursor& c, PLDefectList& list) {
  const std::uint8_t* q;
  if (!c.Take(4, &q)) return false;
  const std::uint32_t n = Le32(q);
  // The count is checked before it sizes the vector, so a corrupt value cannot ask for more than
  // 2047 * 3 integers.
  if (n > kDefectListMax) return false;
  list.points.assign(static_cast<std::size_t>(n) * 3, 0);
  list.count = static_cast<int32_t>(n);
  list.prepared = 0;
  std::uint32_t filled = 0;
  while (filled < n) {
    if (!c.Take(4, &q)) return false;
    // A group header is four bytes: the high part of x, the high part of y, and a 16-bit point
    // count with the low byte first.
    const std::uint32_t xh = q[0], yh = q[1], k = q[2] | q[3] << 8;
    // filled is below n here, so the subtraction cannot wrap, and the writes below stay inside
    // points. An empty group is accepted; the loop still ends, because each header uses up four
    // bytes of the table.
    if (k > n - filled) return false;
    const std::uint8_t *ylow, *xlow;
    // The low bytes of all the y values come first, then those of all the x values.
    if (!c.Take(k, &ylow) || !c.Take(k, &xlow)) return false;
    for (std::uint32_t j = 0; j < k; ++j) {
      int32_t* pt = &list.points[3 * static_cast<std::size_t>(filled + j)];
      // The high part counts in steps of 255: xh 2 with a low byte of 10 gives x = 520.
      pt[0] = static_cast<int32_t>(xh * 255 + xlow[j]);
      pt[1] = static_cast<int32_t>(yh * 255 + ylow[j]);
    }
    filled += k;
  }
  return true;
}

bool InRange(const std::uint8_t* s, int lo, int hi) {
  if (s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
  const int v = (s[0] - '0') * 10 + (s[1] - '0');
  return v >= lo && v <= hi;
}

// Orders the points by row, then by column. The triples are copied out and back as whole structs,
// so each flag moves with its point; a count of -1, as left by FreeDefectList, sorts nothing.
void SortList(PLDefectList& list) {
  struct P {
    int32_t x, y, interior;
  };
  const std::size_t n = static_cast<std::size_t>(std::max(list.count, 0));
  std::vector<P> pts(n);
  std::memcpy(pts.data(), list.points.data(), n * sizeof(P));
  std::sort(pts.begin(), pts.end(), [](const P& a, const P& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  std::memcpy(list.points.data(), pts.data(), n * sizeof(P));
}

}  // namespace

// The block holds the table length in bytes 0 to 3, a mark in byte 4, the unpacked size in bytes 5
// to 8 and the bzip2 stream from byte 9 up to tableLength. The mark in byte 4 is checked by
// LoadDefectTable, not here.
bool DecodeDefectTable(const std::uint8_t* block, std::uint32_t tableLength, std::uint32_t length,
                       std::uint32_t listCount, std::vector<PLDefectList>& out) {
  // The table's own length must lie inside what the camera sent.
  if (!block || length > kDefectBlockMax || tableLength < 9 || tableLength > length) return false;
  const std::uint32_t unpacked = Le32(block + 5);
  // The unpacked table needs at least its mark and 16-bit list count. The upper bound limits the
  // allocation: a full block of 65536 bytes may unpack to 1 MiB at most.
  if (unpacked < 3 || static_cast<std::uint64_t>(unpacked) > 16ull * length) return false;
  std::vector<char> table(unpacked);
  // got goes in as the room available and comes back as the bytes written, so a stream shorter
  // than announced is caught by the comparison below.
  unsigned int got = unpacked;
  const int rc = BZ2_bzBuffToBuffDecompress(
      table.data(), &got, const_cast<char*>(reinterpret_cast<const char*>(block + 9)), tableLength - 9, 0, 0);
  if (rc != BZ_OK || got != unpacked) return false;
  const auto* t = reinterpret_cast<const std::uint8_t*>(table.data());
  if (t[0] != kDefectMark) return false;
  if (static_cast<std::uint32_t>(t[1] | t[2] << 8) != listCount) return false;
  if (out.size() < listCount) out.resize(listCount);
  Cursor c{t + 3, unpacked - 3};
  for (std::uint32_t i = 0; i < listCount; ++i)
    if (!ReadList(c, out[i])) return false;
  return true;
}

bool DefectIdValid(const std::uint8_t* id) {
  if (id[31] != 0) return false;
  if (id[0] < 'A' || id[0] > 'Z' || id[1] < 'A' || id[1] > 'Z') return false;
  // Limits for year, month, day, hour, minute and second, each two digits from byte 2 on; i = 2
  // reads the day from bytes 6 and 7.
  const int lo[6] = {11, 1, 1, 0, 0, 0}, hi[6] = {38, 12, 31, 23, 59, 59};
  for (int i = 0; i < 6; ++i)
    if (!InRange(id + 2 + 2 * i, lo[i], hi[i])) return false;
  for (int i = 14; i < 31; ++i)
    if (!((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'A' && id[i] <= 'F'))) return false;
  return true;
}

void DefectMakeId(char out[32]) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16] = {};
  std::strftime(stamp, sizeof stamp, "%y%m%d%H%M%S", &local);
  std::random_device rd;
  const std::uint32_t d1 = rd(), d23 = rd(), d4 = rd();
  // 2 letters, 12 digits of time and 8 + 4 + 4 + 1 hex digits make 31 characters, which with the
  // NUL fill the 32 bytes exactly.
  std::snprintf(out, 32, "RZ%.12s%08X%04X%04X%1X", stamp, d1, d23 & 0xFFFF, d23 >> 16, d4 & 0xF);
}

void FreeDefectList(PLHlperBase& pl) {
  for (PLDefectList& l : pl.defectLists) {
    l.points.clear();
    l.points.shrink_to_fit();
    l.count = -1;
    l.prepared = 0;
  }
  // curDefects points into the storage of one of these lists, so it must be cleared together with
  // them.
  pl.curDefectCount = 0;
  pl.curDefects = nullptr;
}

void LoadDefectTable(PLHlperBase& pl, const std::uint8_t* block, std::uint32_t length) {
  FreeDefectList(pl);
  if (!block) return;
  length = std::min(length, kDefectBlockMax);
  if (length < 9 || block[4] != kDefectMark) return;
  const std::uint32_t tableLength = Le32(block);
  if (tableLength < 9) return;
  // The id is the 32 bytes right after the table. The sum is taken in 64 bits, so a huge
  // tableLength cannot wrap round and pass. The id is settled before decoding and stays even if
  // the lists turn out bad.
  if (static_cast<std::uint64_t>(length) >= static_cast<std::uint64_t>(tableLength) + 32) {
    const std::uint8_t* id = block + tableLength;
    if (DefectIdValid(id)) std::memcpy(pl.uniqueId, id, 32);
    else DefectMakeId(pl.uniqueId);
    pl.uniqueIdValid = 1;
  }
  if (pl.defectLists.size() < pl.defectListCount) pl.defectLists.resize(pl.defectListCount);
  if (!DecodeDefectTable(block, tableLength, length, pl.defectListCount, pl.defectLists)) {
    FreeDefectList(pl);
    return;
  }
  for (PLDefectList& l : pl.defectLists)
    if (l.count > 0) SortList(l);
}

void ReloadDefectTable(PLHlperBase& pl) {
  if (pl.defectTableLoaded) return;
  std::vector<std::uint8_t> block(kDefectBlockMax, 0);
  const std::uint32_t n = std::min(pl.PLHlperReadEEPROM(block.data()), kDefectBlockMax);
  // An empty answer leaves defectTableLoaded unset, so the next call reads again. Any other answer
  // counts as loaded, even if its table is then refused.
  if (!n) return;
  pl.defectTableLoaded = 1;
  LoadDefectTable(pl, block.data(), n);
}

void PrepareDefectList(PLDefectList& list, int32_t width, int32_t height) {
  if (list.prepared) return;
  // The flag is cleared only when the list is read anew or freed, so a later call with another
  // frame size keeps the first flags.
  list.prepared = 1;
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(list.count, 0)), list.points.size() / 3);
  // Points off the frame keep their place and are never interior: the repair passes them by, where
  // moving them to the first column would damage a good pixel there.
  for (std::size_t i = 0; i < n; ++i) {
    int32_t* p = &list.points[3 * i];
    // An interior point has two pixels on each side: in a width of 640, x runs from 2 to 637.
    p[2] = p[0] >= 2 && p[0] < width - 2 && p[1] >= 2 && p[1] < height - 2 ? 1 : 0;
  }
}

std::uint32_t DefectListIndex(const PLHlperBase& pl, std::uint32_t resolution, std::uint32_t skip) {
  if (!pl.Cap(PLHlperBase::kCapSkip) || resolution == 0) return resolution;
  // Resolution 0 has one list; each later one has two. Resolution 1 uses list 1, or 2 with skip;
  // resolution 2 uses list 3, or 4 with skip.
  return skip ? 2 * resolution : 2 * resolution - 1;
}

void SelectDefectList(PLHlperBase& pl) {
  pl.curDefectCount = 0;
  pl.curDefects = nullptr;
  const std::uint32_t i = DefectListIndex(pl, pl.resolution, pl.skip);
  if (i >= pl.defectLists.size()) return;
  PLDefectList& list = pl.defectLists[i];
  if (list.count <= 0) return;
  PrepareDefectList(list, pl.frameWidth, pl.frameHeight);
  pl.curDefectCount = list.count;
  // This borrows the list's own storage, so a list that is read again or freed must be selected
  // again before use.
  pl.curDefects = list.points.data();
}

}  // namespace zorvik

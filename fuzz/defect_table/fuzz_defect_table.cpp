// The camera's defect-pixel block from the fuzzer. The first byte picks the list count and whether the
// rest is a whole block or an unpacked table that is packed here (so the table parser is reached
// without the fuzzer having to forge bzip2 streams); the lists found are bounded, prepared for a small
// frame and used to repair it.
#include <bzlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera_sdk/pipeline/defect_table.h"
#include "camera_sdk/pipeline/pl_stages.h"

using namespace zorvik;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::uint8_t> PackTable(const std::uint8_t* table, std::size_t size, std::uint8_t sizeSkew) {
  std::vector<std::uint8_t> block(9 + size + size / 100 + 700);
  unsigned int n = static_cast<unsigned int>(block.size() - 9);
  std::vector<char> in(table, table + size);
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(block.data() + 9), &n, in.data(),
                               static_cast<unsigned int>(size), 1, 0, 0) != BZ_OK)
    return {};
  const std::uint32_t length = 9 + n;
  // A skewed unpacked size must be refused, never trusted.
  std::uint32_t unpacked = static_cast<std::uint32_t>(size);
  if ((sizeSkew & 3) == 2) ++unpacked;
  if ((sizeSkew & 3) == 3) --unpacked;
  std::memcpy(block.data(), &length, 4);
  block[4] = '2';
  std::memcpy(block.data() + 5, &unpacked, 4);
  block.resize(length);
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > kDefectBlockMax) return 0;
  const std::uint32_t listCount = 1 + (data[0] & 7);
  const bool packHere = data[0] & 0x80;
  std::vector<std::uint8_t> block;
  if (packHere) {
    block = PackTable(data + 2, size - 2, data[1]);
    if (block.empty()) return 0;
  } else {
    block.assign(data + 1, data + size);
  }
  if (block.size() < 9) return 0;
  std::uint32_t tableLength;
  std::memcpy(&tableLength, block.data(), 4);
  std::vector<PLDefectList> lists;
  const bool ok =
      DecodeDefectTable(block.data(), tableLength, static_cast<std::uint32_t>(block.size()), listCount, lists);
  Check(lists.size() <= listCount);
  if (block.size() >= 32) DefectIdValid(block.data() + block.size() - 32);
  if (!ok) return 0;
  Check(lists.size() == listCount);
  const int w = 2 + (data[1] & 31), h = 2 + (data[1] >> 5) * 3;
  std::vector<std::uint8_t> frame8(static_cast<std::size_t>(w) * h, 100);
  std::vector<std::uint16_t> frame16(frame8.size(), 1000);
  for (PLDefectList& l : lists) {
    Check(l.count >= 0 && static_cast<std::uint32_t>(l.count) <= kDefectListMax);
    Check(l.points.size() == static_cast<std::size_t>(l.count) * 3);
    for (int i = 0; i < l.count; ++i)
      Check(l.points[3 * i] <= 255 * 255 + 255 && l.points[3 * i + 1] <= 255 * 255 + 255);
    PrepareDefectList(l, w, h);
    PL_RepairDefectsBayer(l.count, l.points.data(), w, h, frame8.data(), nullptr);
    PL_RepairDefectsMono(l.count, l.points.data(), w, h, frame16.data(), nullptr);
  }
  return 0;
}

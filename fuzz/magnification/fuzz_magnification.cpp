// The ".magn" reader over any bytes: raw, and as a file of the layout chosen by the first byte with
// a matching digest, so the fuzzer gets past the MD5 into the entry decoding.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kit/magnification.h"
#include "platform/base/md5.h"

namespace {

void check(const kapp::MagnificationTable& t) {
  for (const auto& e : t.entries)
    if (e.name[kapp::kMagnificationNameUnits - 1] != 0 || e.unit[kapp::kMagnificationUnitUnits - 1] != 0)
      __builtin_trap();
  const int n = t.named_count();
  if (n > 0 && (t.selected < -1 || t.selected >= n)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* table = new kapp::MagnificationTable;
  table->clear();
  if (kapp::parse_magnification_file(data, size, *table) == kapp::kMagnOk) check(*table);

  // Byte 0: layout; bytes 1-4: selected index; the rest: the start of the entry block.
  if (size < 5) return 0;
  static const std::size_t sizes[4] = {kapp::kMagnFileSize, kapp::kMagnFileSize72, kapp::kMagnFileSize68,
                                       kapp::kMagnFileSize36};
  const std::size_t n = sizes[data[0] & 3];
  const std::size_t block = n - 20;
  std::vector<std::uint8_t> file(n, 0);
  std::memcpy(file.data(), data + 5, size - 5 < block ? size - 5 : block);
  std::memcpy(file.data() + block, data + 1, 4);
  const auto digest = kbase::md5(file.data(), block + 4);
  std::memcpy(file.data() + block + 4, digest.data(), digest.size());
  table->clear();
  if (kapp::parse_magnification_file(file.data(), file.size(), *table) != kapp::kMagnOk) __builtin_trap();
  check(*table);
  return 0;
}

// The ".pgt" reader over any bytes: raw, and sealed with the CRC-32 it checks, so the fuzzer gets
// past the checksum to the record conversion.
#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/preset_file.h"
#include "platform/base/crc32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kcap::PresetStoreName store{};
  if (size >= 80) std::memcpy(store.data(), data + 16, store.size());
  std::vector<kcap::PresetRecord> list;
  (void)kcap::parse_preset_file(data, size, store, list);

  std::vector<std::uint8_t> sealed(data, data + size);
  sealed.resize(sealed.size() + 4);
  const std::uint32_t crc = kbase::crc32(sealed.data(), size);
  std::memcpy(sealed.data() + size, &crc, 4);
  list.clear();
  if (kcap::parse_preset_file(sealed.data(), sealed.size(), store, list) == 0 && list.size() * 376 > size)
    __builtin_trap();
  return 0;
}

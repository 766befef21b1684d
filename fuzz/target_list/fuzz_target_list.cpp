// The ".tgt" reader over any bytes: raw, and framed by the marker and the MD5 of the bytes, so the
// fuzzer reaches the end of the records with a digest that matches.
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/target_list.h"
#include "platform/base/md5.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kapp::TargetList list;
  (void)kapp::parse_target_file(data, size, list);

  std::vector<std::uint8_t> file(kapp::kTargetFileMarker, kapp::kTargetFileMarker + 16);
  if (size) file.insert(file.end(), data, data + size);
  const auto digest = kbase::md5(size ? data : file.data(), size);
  file.insert(file.end(), digest.begin(), digest.end());
  list.clear();
  if (kapp::parse_target_file(file.data(), file.size(), list)) {
    // A valid file holds its records exactly: count, then each length and its characters.
    std::size_t expected = 4;
    for (const auto& name : list) expected += 4 + 2 * name.size();
    if (expected != size) __builtin_trap();
  }
  return 0;
}

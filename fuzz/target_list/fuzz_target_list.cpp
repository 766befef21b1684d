// The ".tgt" reader over any bytes: raw, and framed by the marker and the MD5 of the bytes, so the
// fuzzer reaches the end of the records with a digest that matches.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kit/target_list.h"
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
    // The records of a valid file lie inside it: count, then each length and its characters (the
    // digest may come early when the input itself carries one, with bytes after it).
    std::size_t used = 4;
    for (const auto& name : list) used += 4 + 2 * name.size();
    if (used > size) __builtin_trap();
  }
  return 0;
}

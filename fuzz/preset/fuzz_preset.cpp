// A preset blob from the fuzzer, under the store name it carries. The input is parsed as it stands and
// again with a correct CRC-32 appended (so the version conversions are reached); what loads must
// write back and load again to the same records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera_sdk/pipeline/preset.h"
#include "platform/base/crc32.h"

using namespace zorvik;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Parse(const std::uint8_t* data, std::size_t size) {
  char16_t name[kPresetNameUnits] = {};
  if (size >= kPresetHeadBytes) std::memcpy(name, data + 16, 2 * (kPresetNameUnits - 1));
  std::vector<PresetRecord> out;
  if (PresetParseBlob(data, size, name, out) != 0) return;
  const std::vector<std::uint8_t> again = PresetBuildBlob(name, out);
  Check(again.size() == kPresetBlobMin + out.size() * sizeof(PresetRecord));
  std::vector<PresetRecord> back;
  Check(PresetParseBlob(again.data(), again.size(), name, back) == 0);
  Check(back.size() == out.size());
  if (!out.empty()) Check(std::memcmp(back.data(), out.data(), out.size() * sizeof(PresetRecord)) == 0);
  for (const PresetRecord& r : out) Check(r.name[127] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  Parse(data, size);
  std::vector<std::uint8_t> sealed(data, data + size);
  const std::uint32_t crc = kbase::crc32(sealed.data(), sealed.size());
  sealed.resize(size + 4);
  std::memcpy(sealed.data() + size, &crc, 4);
  Parse(sealed.data(), sealed.size());
  return 0;
}

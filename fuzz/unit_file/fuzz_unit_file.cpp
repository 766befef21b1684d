// The unit file reader over any bytes; with the first byte odd the digest is made to match, so
// the records and the stored choices are exercised too. Whatever it accepts must leave a table
// whose used slots are contiguous and whose current unit is one of them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "measure/settings/units.h"
#include "platform/base/md5.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kmeasure;
  std::vector<std::uint8_t> bytes(data, data + size);
  if (size > 16 && (data[0] & 1)) {
    // The digest covers the records and the two numbers, markers left out.
    const bool old = size >= 39 && std::memcmp(data, "{064E3698", 9) == 0;
    const std::size_t records = old ? 12 : 24;
    kbase::Md5Context c;
    kbase::md5_init(&c);
    std::size_t pos = 0;
    for (std::size_t r = 0; r < records && pos + 215 <= size; ++r, pos += 215)
      kbase::md5_update(&c, data + pos + 39, 176);
    for (int i = 0; i < 2 && pos + 43 <= size; ++i, pos += 43) kbase::md5_update(&c, data + pos + 39, 4);
    if (pos + 16 <= size) kbase::md5_final(bytes.data() + pos, &c);
  }
  UnitTable t = DefaultUnitTable();
  ReadUnitFile(t, bytes);
  const int used = t.UsedCount();
  for (int i = used; i < kUnitSlots; ++i)
    if (t.slots[std::size_t(i)].used) std::abort();
  if (t.lengthUnit < 0 || t.lengthUnit >= used || t.angleUnit < 0 || t.angleUnit > 2) std::abort();
  (void)t.UnitText(t.lengthUnit);
  return 0;
}

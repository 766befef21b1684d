// The measure-table and definition-file readers over any bytes: the first byte picks the reader
// (the measure table or one of the five definition files), the rest follows that reader's header.
// A table that is refused must leave the lists and the layout as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "measure/settings/measure_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kmeasure;
  if (size == 0) return 0;
  static constexpr std::uint8_t kTable[16] = {0x80, 0xa5, 0x90, 0x16, 0x2d, 0xb6, 0xcc, 0x43,
                                              0x9a, 0x64, 0x6f, 0x2b, 0x53, 0x30, 0xf7, 0x66};
  const int which = data[0] % 6;
  std::vector<std::uint8_t> bytes(16 + size - 1);
  if (which == 5) std::memcpy(bytes.data(), kTable, 16);
  else std::memcpy(bytes.data(), DefinitionHeader(DefinitionFile(which)).data(), 16);
  if (size > 1) std::memcpy(bytes.data() + 16, data + 1, size - 1);

  Definitions defs;
  defs.columnTypes = std::vector<ColumnType>{{"keep", u"Keep"}};
  if (which == 5) {
    ColumnLayout layout = DefaultColumnLayout(defs, 96);
    const ColumnLayout before = layout;
    const ImportResult r = ApplyMeasureTable(bytes, defs, layout, 96);
    if (!r.ok() && (layout != before || !defs.columnTypes || (*defs.columnTypes)[0].key != "keep")) std::abort();
    // What was accepted writes back to a table that is accepted again.
    if (r.ok()) {
      Definitions again;
      ColumnLayout l2 = DefaultColumnLayout(again, 96);
      if (!ApplyMeasureTable(BuildMeasureTable(layout, defs), again, l2, 96).ok()) std::abort();
    }
  } else {
    ParseDefinitionFile(DefinitionFile(which), bytes, defs);
    ResolveReferences(defs);
    (void)DefinitionFileBytes(DefinitionFile(which), defs);
  }
  return 0;
}

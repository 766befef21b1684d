// Report templates from outside: any bytes as a package, filled as a Word document and as a
// workbook. A refused template must stay as it was read; a filled one must write and read again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/office/package.h"
#include "platform/office/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  koffice::ReportContent content;
  content.text = [](const std::string& n) -> std::optional<std::string> {
    if (n == "LD") return std::string("15 December 2026");
    return std::nullopt;
  };
  content.header = {"No.", "Name", "Length"};
  content.tables.push_back({{{"1", "Line", "12.5"}, {"2", "Circle", "3.25"}}});
  content.tables.push_back({{{"1", "Point", ""}}});
  static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  content.pictures.push_back({std::string(reinterpret_cast<const char*>(kPng), sizeof kPng), 4, 2});
  for (int excel = 0; excel < 2; ++excel) {
    koffice::Package pkg;
    std::string err;
    if (!pkg.LoadBytes(bytes, err)) return 0;
    const auto names = pkg.Names();
    const koffice::FillResult r = excel ? koffice::FillExcelReport(pkg, content)
                                        : koffice::FillWordReport(pkg, content);
    if (!r.ok && pkg.Names() != names) std::abort();
    std::string out;
    if (!pkg.Serialize(out, err)) continue;
    koffice::Package again;
    if (!again.LoadBytes(out, err)) std::abort();
  }
  return 0;
}

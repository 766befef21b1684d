// A new workbook of one sheet with text and number cells, written through libxlsxwriter. Cells
// whose whole text is a plain number are written as numbers, everything else as text (never as a
// formula). The file appears only when the whole workbook was written.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace koffice {

class XlsxWriter {
 public:
  // row and col are 0-based.
  void Cell(int row, int col, const std::string& text);
  // Column widths follow the longest text of each column (the spreadsheet's own fitting).
  void AutoFitColumn(int col) { fit_[col] = true; }
  // Writes the workbook to path (replacing a file there, which the caller has agreed to); an
  // error text on failure, with nothing left at path.
  std::string Save(const std::filesystem::path& path) const;

 private:
  std::map<std::pair<int, int>, std::string> cells_;
  std::map<int, bool> fit_;
};

}  // namespace koffice

// A new workbook of one sheet with text, number and picture cells, written through libxlsxwriter.
// `Cell` writes a text whose whole content is a plain number as a number, shown with the decimals
// the text has, and everything else as text (never as a formula); `Number` and `Text` say which one. The file appears only when the whole
// workbook was written.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace koffice {

class XlsxWriter {
 public:
  // row and col are 0-based.
  void Cell(int row, int col, const std::string& text);
  void Number(int row, int col, double value);
  void Text(int row, int col, const std::string& text);
  // A PNG picture with its top-left corner on a cell, scaled.
  void Picture(int row, int col, std::vector<unsigned char> png, double x_scale = 1, double y_scale = 1);
  // Column widths follow the longest text of each column (the spreadsheet's own fitting).
  void AutoFitColumn(int col) { fit_[col] = true; }
  // Writes the workbook to path (replacing a file there, which the caller has agreed to); an
  // error text on failure, with nothing left at path and a file there before kept as it was. A
  // replaced file keeps its mode.
  std::string Save(const std::filesystem::path& path) const;

 private:
  enum class Kind { Guess, Text, Number };
  struct Value {
    Kind kind = Kind::Guess;
    std::string text;
    double number = 0;
  };
  struct Image {
    int row, col;
    std::vector<unsigned char> png;
    double x_scale, y_scale;
  };
  std::map<std::pair<int, int>, Value> cells_;
  std::vector<Image> pictures_;
  std::map<int, bool> fit_;
};

}  // namespace koffice

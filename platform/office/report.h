// Filling report templates: a Word document (.docx) or a workbook (.xlsx) made by the user, whose
// placeholders in double braces are replaced by texts, measurement rows and pictures. The caller
// names the texts; the placeholders of rows and pictures are read here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/office/package.h"

namespace koffice {

// One table of measurement rows: each row the cell texts (UTF-8) of the columns a report writes.
struct ReportTable {
  std::vector<std::vector<std::string>> rows;
};

// A picture as PNG bytes with its size in pixels.
struct ReportPicture {
  std::string png;
  int width = 0;
  int height = 0;
};

struct ReportContent {
  // The text of a placeholder name (what stands between the braces: "LD", "lu"); nullopt for a
  // name the caller does not know. The cell placeholders ("MT.t.r.c", "MT.t.-k.c") are answered
  // here from the tables and never reach it.
  std::function<std::optional<std::string>(const std::string& name)> text;
  std::vector<ReportTable> tables;
  std::vector<std::string> header;  // the header texts of the written columns
  std::vector<ReportPicture> pictures;
};

struct FillResult {
  bool ok = false;
  std::string error;     // why a template was refused (damaged part, unknown layout)
  int placeholders = 0;  // how many placeholders were filled
};

// Fill a loaded template in place; a refused one is left as it was read.
FillResult FillWordReport(Package& package, const ReportContent& content);
FillResult FillExcelReport(Package& package, const ReportContent& content);

// Whether the whole text is a plain decimal number (as a spreadsheet would take it): digits with an
// optional sign, point and exponent; no spaces, no hexadecimal, no infinity.
bool IsPlainNumber(const std::string& text, double* value = nullptr);

// Column letters of a 0-based column index: 0 "A", 25 "Z", 26 "AA", 701 "ZZ", 702 "AAA".
std::string ColumnName(int index);

// The whole-cell placeholders of measurement rows.
struct RowPlaceholder {
  enum class Kind { None, AllRows, Table, OneRow, Heading } kind = Kind::None;
  int table = 0;  // 1-based
  int row = 0;    // 1-based
};
RowPlaceholder ParseRowPlaceholder(const std::string& text);

struct PlaceholderSpan {
  std::size_t begin = 0, end = 0;  // byte offsets of "{{" and past "}}"
  std::string value;
};
std::vector<PlaceholderSpan> FindTextPlaceholders(const std::string& text, const ReportContent& content);
// Replaces every known placeholder of a text; the count of replacements goes to *count.
std::string ReplaceTextPlaceholders(const std::string& text, const ReportContent& content, int* count);

}  // namespace koffice

/*
 * Recognises the placeholders in a template's text and turns them into values, with the number and
 * column-name helpers the fillers need. FindTextPlaceholders asks the measurement tables first and
 * the caller's callback second, and ReplaceTextPlaceholders splices its spans into the text.
 * ParseRowPlaceholder instead classifies a text that is one placeholder as a whole; it does not
 * see the tables, so its caller must check the numbers against them. No state is kept between
 * calls.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "platform/office/report.h"

namespace koffice {
namespace {

// A number as printf's "%u" writes it: digits without a leading zero (0 itself is refused: rows,
// columns and tables count from 1).
bool ParseCount(const std::string& s, int& out) {
  // Nine digits at most keep the value within 999999999, so the sum below fits a 32-bit int.
  if (s.empty() || s.size() > 9 || s[0] == '0') return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// Empty parts are kept: "MT..1" gives "MT", "" and "1", and ParseCount then refuses the empty one.
std::vector<std::string> SplitDots(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = s.find('.', i);
    parts.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return parts;
}

// "MT.t.r.c" and "MT.t.-k.c": the cell of table t, row r (or the k-th from the end), column c.
std::optional<std::string> CellPlaceholder(const std::string& name, const ReportContent& content) {
  if (name.rfind("MT.", 0) != 0) return std::nullopt;
  const auto p = SplitDots(name);
  if (p.size() != 4) return std::nullopt;
  int t = 0, r = 0, c = 0;
  bool fromEnd = !p[2].empty() && p[2][0] == '-';
  if (!ParseCount(p[1], t) || !ParseCount(fromEnd ? p[2].substr(1) : p[2], r) || !ParseCount(p[3], c))
    return std::nullopt;
  if (t > int(content.tables.size())) return std::nullopt;
  const auto& rows = content.tables[std::size_t(t - 1)].rows;
  if (r > int(rows.size())) return std::nullopt;
  // Both counts start at 1: with 5 rows, "-1" reads index 5 - 1 = 4, the last row, and "2" reads
  // index 1.
  const auto& row = rows[std::size_t(fromEnd ? int(rows.size()) - r : r - 1)];
  if (c > int(row.size())) return std::nullopt;
  return row[std::size_t(c - 1)];
}

}  // namespace

bool IsPlainNumber(const std::string& text, double* value) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    std::size_t e = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++e;
    if (e == 0) return false;
  }
  if (i != n) return false;
  // The stream alone would take the 12 of "12 kg", hence the scan above. The classic locale keeps
  // the point as decimal sign whatever the program's locale; "1e999" passes the scan but fails
  // here.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double v = 0;
  in >> v;
  if (!in || !std::isfinite(v)) return false;
  if (value) *value = v;
  return true;
}

std::string ColumnName(int index) {
  std::string s;
  // There is no zero digit, hence the i - 1: index 27 starts with i = 28, gives 'B' (27 % 26 = 1),
  // then i = 1 gives 'A', so "AB".
  for (int i = index + 1; i > 0; i = (i - 1) / 26) s.insert(s.begin(), char('A' + (i - 1) % 26));
  return s;
}

RowPlaceholder ParseRowPlaceholder(const std::string& text) {
  RowPlaceholder p;
  if (text.size() < 6 || text.compare(0, 2, "{{") != 0 || text.compare(text.size() - 2, 2, "}}") != 0) return p;
  const std::string name = text.substr(2, text.size() - 4);
  if (name == "MT") return {RowPlaceholder::Kind::AllRows, 0, 0};
  if (name == "MH") return {RowPlaceholder::Kind::Heading, 0, 0};
  if (name.rfind("MT.", 0) != 0) return p;
  const auto parts = SplitDots(name);
  // A failed attempt may already have set the table, as in "{{MT.2.x}}", so the last branch resets
  // the whole result.
  if (parts.size() == 2 && ParseCount(parts[1], p.table)) p.kind = RowPlaceholder::Kind::Table;
  else if (parts.size() == 3 && ParseCount(parts[1], p.table) && ParseCount(parts[2], p.row))
    p.kind = RowPlaceholder::Kind::OneRow;
  else p = {};
  return p;
}

std::vector<PlaceholderSpan> FindTextPlaceholders(const std::string& text, const ReportContent& content) {
  std::vector<PlaceholderSpan> spans;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find("{{", i);
    if (open == std::string::npos) break;
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 2, close - open - 2);
    std::optional<std::string> value;
    // Moving on by one character finds the inner placeholder of "{{{LD}}": the name "{LD" is
    // passed over, then "LD" is tried.
    if (name.find('{') == std::string::npos) {
      value = CellPlaceholder(name, content);
      if (!value && content.text) value = content.text(name);
    }
    if (value) {
      spans.push_back({open, close + 2, std::move(*value)});
      i = close + 2;
    } else {
      i = open + 1;
    }
  }
  return spans;
}

std::string ReplaceTextPlaceholders(const std::string& text, const ReportContent& content, int* count) {
  const auto spans = FindTextPlaceholders(text, content);
  // The count is added to, so the caller must set it before the first call.
  if (count) *count += int(spans.size());
  std::string out;
  std::size_t i = 0;
  for (const auto& s : spans) {
    out.append(text, i, s.begin - i);
    out += s.value;
    i = s.end;
  }
  out.append(text, i, std::string::npos);
  return out;
}

}  // namespace koffice

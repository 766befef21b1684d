#include "platform/office/xlsx_writer.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/base/paths.h"
#include "platform/office/report.h"

namespace koffice {
namespace {

// Display width of a UTF-8 text in characters.
int Chars(const std::string& s) {
  int n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

void XlsxWriter::Cell(int row, int col, const std::string& text) { cells_[{row, col}] = text; }

std::string XlsxWriter::Save(const std::filesystem::path& path) const {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int fd = -1;
  const auto tmp = kbase::create_temp_file(".kx", ".xlsx", dir, &fd);
  if (!tmp) return std::string("cannot write in ") + dir.string() + ": " + std::strerror(errno);
  ::close(fd);
  lxw_workbook* wb = workbook_new(tmp->c_str());
  if (!wb) {
    std::filesystem::remove(*tmp);
    return "cannot create " + path.string();
  }
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  std::map<int, int> widths;
  for (const auto& [at, text] : cells_) {
    double v = 0;
    if (text.empty()) continue;
    if (IsPlainNumber(text, &v))
      worksheet_write_number(ws, lxw_row_t(at.first), lxw_col_t(at.second), v, nullptr);
    else
      worksheet_write_string(ws, lxw_row_t(at.first), lxw_col_t(at.second), text.c_str(), nullptr);
    widths[at.second] = std::max(widths[at.second], Chars(text));
  }
  for (const auto& [col, fit] : fit_)
    if (fit && widths.count(col))
      worksheet_set_column(ws, lxw_col_t(col), lxw_col_t(col), std::min(100.0, widths[col] * 1.1 + 2), nullptr);
  const lxw_error e = workbook_close(wb);
  if (e != LXW_NO_ERROR) {
    std::filesystem::remove(*tmp);
    return std::string("cannot write ") + path.string() + ": " + lxw_strerror(e);
  }
  std::error_code ec;
  std::filesystem::rename(*tmp, path, ec);
  if (ec) {
    std::filesystem::remove(*tmp);
    return "cannot write " + path.string() + ": " + ec.message();
  }
  return {};
}

}  // namespace koffice

#include "platform/office/xlsx_writer.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

// A number as the sheet shows it by default, for the column width.
std::string NumberText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

}  // namespace

void XlsxWriter::Cell(int row, int col, const std::string& text) { cells_[{row, col}] = {Kind::Guess, text, 0}; }
void XlsxWriter::Number(int row, int col, double value) { cells_[{row, col}] = {Kind::Number, {}, value}; }
void XlsxWriter::Text(int row, int col, const std::string& text) { cells_[{row, col}] = {Kind::Text, text, 0}; }

void XlsxWriter::Picture(int row, int col, std::vector<unsigned char> png, double x_scale, double y_scale) {
  if (!png.empty()) pictures_.push_back({row, col, std::move(png), x_scale, y_scale});
}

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
  lxw_error e = LXW_NO_ERROR;
  auto keep = [&e](lxw_error r) {
    if (e == LXW_NO_ERROR) e = r;
  };
  for (const auto& [at, value] : cells_) {
    const auto r = lxw_row_t(at.first);
    const auto c = lxw_col_t(at.second);
    double v = value.number;
    if (value.kind == Kind::Number || (value.kind == Kind::Guess && IsPlainNumber(value.text, &v))) {
      keep(worksheet_write_number(ws, r, c, v, nullptr));
      widths[at.second] = std::max(widths[at.second], Chars(value.kind == Kind::Number ? NumberText(v) : value.text));
    } else if (!value.text.empty()) {
      keep(worksheet_write_string(ws, r, c, value.text.c_str(), nullptr));
      widths[at.second] = std::max(widths[at.second], Chars(value.text));
    }
  }
  for (const Image& p : pictures_) {
    lxw_image_options opt{};
    opt.x_scale = p.x_scale;
    opt.y_scale = p.y_scale;
    keep(worksheet_insert_image_buffer_opt(ws, lxw_row_t(p.row), lxw_col_t(p.col), p.png.data(), p.png.size(), &opt));
  }
  for (const auto& [col, fit] : fit_)
    if (fit && widths.count(col))
      worksheet_set_column(ws, lxw_col_t(col), lxw_col_t(col), std::min(100.0, widths[col] * 1.1 + 2), nullptr);
  keep(workbook_close(wb));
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

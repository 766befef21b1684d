#include "platform/office/xlsx_writer.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/office/package.h"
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

// Digits after the decimal point of a plain number's text (none with an exponent): the cell shows
// as many, so "1.50" stays 1.50 and not 1.5.
int Decimals(const std::string& text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos || text.find_first_of("eE") != std::string::npos) return 0;
  return static_cast<int>(text.size() - dot - 1);
}

// The library ignores failed writes of its spool files (a full folder, a file-size limit) and zips
// whatever was spooled, so a cut-off part still makes a readable zip. Every XML part must end with
// the closing tag of its root element.
std::string CheckWritten(const std::filesystem::path& file) {
  Package pkg;
  std::string error;
  if (!pkg.Load(file, error)) return error;
  for (const std::string& name : pkg.Names()) {
    if (name.size() < 4 ||
        (name.compare(name.size() - 4, 4, ".xml") != 0 && name.compare(name.size() - 5, 5, ".rels") != 0))
      continue;
    const std::string& xml = *pkg.Part(name);
    std::size_t open = 0;
    // The root is the first element that is no declaration or comment.
    while ((open = xml.find('<', open)) != std::string::npos && open + 1 < xml.size() &&
           (xml[open + 1] == '?' || xml[open + 1] == '!'))
      ++open;
    if (open == std::string::npos) return name + " is cut off";
    const std::size_t name_end = xml.find_first_of(" \t\r\n/>", open + 1);
    if (name_end == std::string::npos) return name + " is cut off";
    const std::string root = xml.substr(open + 1, name_end - open - 1);
    const std::size_t last = xml.find_last_not_of(" \t\r\n");
    const std::string close = "</" + root + ">";
    const bool closed = last != std::string::npos && last + 1 >= close.size() &&
                        xml.compare(last + 1 - close.size(), close.size(), close) == 0;
    // A root without content ("<x/>") is complete too.
    const std::size_t self = xml.find('>', open);
    const bool empty_root = self != std::string::npos && self == last && xml[self - 1] == '/';
    if (!closed && !empty_root) return name + " is cut off";
  }
  return {};
}

// The mode a new file gets from open(0666): the process's umask, read without changing it.
mode_t NewFileMode() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "Umask:", 6) == 0) {
        mask = mode_t(std::strtoul(line + 6, nullptr, 8));
        break;
      }
    std::fclose(f);
  }
  return 0666 & ~mask;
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
  // A killed save's workbook is left beside the target: the next save removes it.
  kbase::remove_stale_temporaries(dir, ".kx", kbase::kTempNameRandomChars, ".xlsx");
  const auto tmp = kbase::create_temp_file(".kx", ".xlsx", dir, &fd);
  if (!tmp) return std::string("cannot write in ") + dir.string() + ": " + std::strerror(errno);
  ::close(fd);
  // Locked while it is ours, so that another save's clean-up leaves it alone.
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
  } const held{kbase::lock_temporary(*tmp)};
  // The library's spool files go to our temporary folder (honouring TMPDIR), not a fixed /tmp.
  std::string spool = kbase::temp_dir().string();
  lxw_workbook_options options{};
  options.tmpdir = spool.data();
  lxw_workbook* wb = workbook_new_opt(tmp->c_str(), &options);
  if (!wb) {
    std::filesystem::remove(*tmp);
    return "cannot create " + path.string();
  }
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  std::map<int, int> widths;
  std::map<int, lxw_format*> decimal_formats;  // the workbook owns them
  lxw_error e = LXW_NO_ERROR;
  auto keep = [&e](lxw_error r) {
    if (e == LXW_NO_ERROR) e = r;
  };
  for (const auto& [at, value] : cells_) {
    const auto r = lxw_row_t(at.first);
    const auto c = lxw_col_t(at.second);
    double v = value.number;
    if (value.kind == Kind::Number || (value.kind == Kind::Guess && IsPlainNumber(value.text, &v))) {
      lxw_format* shown = nullptr;
      if (const int d = value.kind == Kind::Guess ? std::min(Decimals(value.text), 30) : 0; d > 0) {
        lxw_format*& f = decimal_formats[d];
        if (!f) {
          f = workbook_add_format(wb);
          format_set_num_format(f, ("0." + std::string(std::size_t(d), '0')).c_str());
        }
        shown = f;
      }
      keep(worksheet_write_number(ws, r, c, v, shown));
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
  if (const std::string bad = CheckWritten(*tmp); !bad.empty()) {
    std::filesystem::remove(*tmp);
    return "cannot write " + path.string() + " (the temporary folder is full or a file size limit was hit): " + bad;
  }
  // A replaced file keeps its mode; a new one gets the mode any new file of the user gets.
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? mode_t(old.st_mode & 07777) : NewFileMode();
  ::chmod(tmp->c_str(), mode);
  std::error_code ec;
  std::filesystem::rename(*tmp, path, ec);
  if (ec) {
    std::filesystem::remove(*tmp);
    return "cannot write " + path.string() + ": " + ec.message();
  }
  return {};
}

}  // namespace koffice

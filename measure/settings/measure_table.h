// The measure-table file: the user's whole measurement setup (the five definition lists as the
// byte images of their own files, and the list layout) in one file for another installation.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "measure/settings/column_layout.h"
#include "platform/base/file_io.h"

namespace kmeasure {

std::vector<std::uint8_t> BuildMeasureTable(const ColumnLayout& layout, const Definitions& defs);
kbase::FileResult ExportMeasureTable(const ColumnLayout& layout, const std::filesystem::path& path);

struct ImportResult {
  enum class Status { Applied, CannotRead, NotMeasureTable, Damaged, LayoutKept };
  Status status = Status::CannotRead;
  std::string detail;  // what was wrong, for the message the caller shows
  bool ok() const { return status == Status::Applied || status == Status::LayoutKept; }
};

// Checks the whole file before anything changes: a file that is foreign or damaged anywhere (its
// JSON, a layout array, an embedded definition file) replaces nothing. An accepted file replaces
// the five lists in defs (removing a list whose array is empty) and, when its layout passes the
// layout check, the layout; otherwise the current layout is kept in step with the new column
// types (LayoutKept).
ImportResult ApplyMeasureTable(const std::vector<std::uint8_t>& bytes, Definitions& defs, ColumnLayout& layout,
                               int dpi);
// Reads the file, applies it to the program's lists and layout and writes the five definition
// files of the user data folder.
ImportResult ImportMeasureTable(const std::filesystem::path& path, int dpi);

}  // namespace kmeasure

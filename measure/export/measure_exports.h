// The measurement pane's exports (a workbook, CSV, an HTML page), the CSV append target and the
// property pane's value lists. Workbooks and pages are written as files and opened with the
// desktop's program; nothing is overwritten that the user did not choose in a save dialog.
#pragma once

#include <QString>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "measure/layers/layers.h"
#include "measure/settings/export_rows.h"

class QWidget;

namespace kmeasure {

// How a file made for the user is shown: the desktop's program for it (tests put a recorder here,
// whose answer counts at once; empty: the desktop's own).
using OpenWithDesktop = std::function<bool(const std::filesystem::path&)>;
void SetDesktopOpener(OpenWithDesktop open);
// False when the file could not be handed over. `gave_up` runs once when nothing on the desktop took
// it: now, or later on the user-interface thread when the desktop's opener gives up.
bool OpenWithDesktopProgram(const std::filesystem::path& path, std::function<void()> gave_up = {});

// An export or report written to a temporary file, opened with the desktop's program. When nothing
// takes it the user learns where it is and may save a copy elsewhere, proposed as `name` with the
// file's extension.
void OpenExport(const std::filesystem::path& path, const QString& name, QWidget* owner = nullptr);
// That question, and the copy: the file's kind ("ids_noexcel" for a workbook, else "ids_noword"), its
// path, Yes/No; Yes runs the save dialog and copies the file there.
void OfferExportCopy(const std::filesystem::path& path, const QString& name, QWidget* owner = nullptr);

// Pane commands on the active layer manager; nothing happens without one.
void ExportMeasurementsExcel();
void ExportMeasurementsCsv();
void ExportMeasurementsHtml();

// A workbook of the tables' rows (headings in row 1); written to a new temporary file and opened.
// The path is returned (empty on failure, after a message).
std::filesystem::path WriteMeasurementsToExcel(const std::vector<ExportRowTable>& tables);
// The heading of an exported column in a workbook (with its unit when "DrawSize_Unit" is on).
std::u16string ExcelHeading(const ColumnSlot& slot, bool calibrated);

// CSV, in UTF-8: fields are quoted when they hold a comma, a double quote or a line break (quotes
// doubled).
std::string CsvField(const std::u16string& text);
std::string CsvLine(const ColumnLayout& columns, const ExportRow& row);
// The heading line: the workbook's headings (units with lengths, areas and angles while units are
// shown), the row number's as it is; a number without its unit cannot be read back.
std::string CsvHeading(const ColumnLayout& columns, bool calibrated);
// The whole file: the byte-order mark when bom is set (the UTF-8 setting), heading line, data
// lines, each ending in a line feed as text files on this system do.
std::string CsvDocument(const ColumnLayout& columns, const ExportRowTable& table, bool bom);
// The page of every layer's rows with the unit footer.
std::string HtmlDocument(CLayerManager& manager);

// Appends the rows of every layer of the active manager to a CSV file (asked for once, kept until
// reset). The target is the pane's.
class CsvAppendTarget {
 public:
  void Append();
  void Reset() { path_.clear(); }
  bool HasPath() const { return !path_.isEmpty(); }
  const QString& path() const { return path_; }
  // Appends to a given file, in UTF-8; a new file gets the byte-order mark when "CSVUTF8" is set.
  // False with errno set when the file cannot be written.
  static bool AppendTo(const std::filesystem::path& path, const ExportRowTable& table, bool utf8Setting);

 private:
  QString path_;
};

// Segment lengths (lengths set) or angles of one object to the clipboard, a CSV file or a workbook.
void ExportValueTable(Shape& object, bool lengths, int destination);

}  // namespace kmeasure

// Reports: a template of the template folder filled with the date and time, the unit names, the
// pictures of the images with their measurements and the measurement rows, written as a new file
// and opened with the desktop's program for the user to edit and keep.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/dib.h"
#include "measure/settings/export_rows.h"
#include "platform/office/report.h"

namespace kmeasure {

// The text of a placeholder name at a local time ("LD", "lu", ...); nullopt for an unknown name.
std::optional<std::string> ReportPlaceholderText(const std::string& name, const std::tm& local);

// What the filler gets: texts, the tables' rows in the written columns, header texts, pictures.
koffice::ReportContent MakeReportContent(const std::vector<const kimage::Dib*>& pictures,
                                         const std::vector<ExportRowTable>& tables, const std::tm& local);

// The whole report; messages on failure. template_name: a file of the template folder, or empty
// for the "Report" setting. The path of the report made, empty when none was.
std::filesystem::path CreateReport(const std::vector<const kimage::Dib*>& pictures,
                                   const std::vector<ExportRowTable>& tables, const std::u16string& template_name);

}  // namespace kmeasure

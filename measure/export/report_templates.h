// The report templates: the per-user folder that holds them, the templates installed with the
// program (copied in when the folder has none, and on demand), and the "Report" menu of them.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace kmeasure {

// "<local app data>/<company>/<product>", made when missing.
std::optional<std::filesystem::path> ReportTemplateFolder();
// Where the program's own templates are: "mso" in the parent of the program's folder.
std::filesystem::path InstalledTemplateFolder();
// Tests point both at their own folders (empty: the program's).
void SetReportFolders(std::filesystem::path templates, std::filesystem::path installed);

// File names (with extension) of the visible regular files matching "*.docx" or "*.xlsx" (the
// pattern, case ignored), in the order the folder lists them.
void collect_report_templates(const char16_t* pattern, std::vector<std::u16string>& names);
// The same as full paths.
std::vector<std::filesystem::path> ListReportTemplates(const char16_t* pattern);
// The menu's list: the Word templates, then the workbooks.
std::vector<std::u16string> ReportMenuNames();

// Copies the installed templates that match the pattern into the template folder, replacing
// files of the same name. Names "@<hex>.ext" carry their name as UTF-16LE in hexadecimal.
void InstallReportTemplates(const char16_t* pattern);
// Start-up: a user without any template gets the installed Word templates, then the workbooks.
void InstallReportTemplatesWhenNone();
// The name an installed file goes in under; nullopt when it is not installed (bad hexadecimal,
// an empty name, or one that is not a plain file name).
std::optional<std::u16string> DecodeInstalledName(const std::u16string& file_name);

// Whether the text ends in the extension of the pattern ("*.docx"), case ignored.
bool MatchesPattern(const std::u16string& name, const char16_t* pattern);

// Fills a "Report" popup: one item per template (at most 32, "&" shown as itself), enabled or not;
// without templates one disabled item "ids_none". Items carry command ids from 30650 up.
void BuildReportMenu(QMenu* menu, bool enabled);

}  // namespace kmeasure

/*
 * Finds Word and Excel report templates in a user folder, copies installed ones there and lists
 * them in a menu. Both folders are worked out at each call, from the overrides that
 * SetReportFolders stores or from the program's own places, so a change counts from the next call.
 * The menu and the start-up check both take their names from ReportMenuNames, which lists the
 * folder anew each time. Folder errors are not reported: a folder that cannot be opened simply
 * gives an empty list.
 */
#include "measure/export/report_templates.h"

#include <QAction>
#include <QMenu>
#include <system_error>

#include "measure/export/export_ids.h"
#include "measure/settings/units.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ui/resource.h"

namespace kmeasure {
namespace fs = std::filesystem;
namespace {

struct Folders {
  fs::path templates, installed;
};
Folders& Overrides() {
  static Folders f;
  return f;
}

std::u16string Lower(const std::u16string& s) { return kbase::u16_to_lower(s); }

bool Hidden(const fs::path& p) {
  const std::string n = p.filename().string();
  return !n.empty() && n[0] == '.';
}

int Hex(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

void SetReportFolders(fs::path templates, fs::path installed) {
  Overrides() = {std::move(templates), std::move(installed)};
}

std::optional<fs::path> ReportTemplateFolder() {
  if (!Overrides().templates.empty()) {
    // A failed creation is not told here: the path goes out anyway, and listing it then finds
    // nothing.
    std::error_code ec;
    fs::create_directories(Overrides().templates, ec);
    return Overrides().templates;
  }
  return GetUserDataPath();
}

fs::path InstalledTemplateFolder() {
  if (!Overrides().installed.empty()) return Overrides().installed;
  const fs::path dir = kbase::exe_dir();
  return dir.empty() ? fs::path() : dir.parent_path() / "mso";
}

bool MatchesPattern(const std::u16string& name, const char16_t* pattern) {
  return kbase::u16_wildcard_match(Lower(pattern), Lower(name));
}

void collect_report_templates(const char16_t* pattern, std::vector<std::u16string>& names) {
  for (const fs::path& p : ListReportTemplates(pattern)) names.push_back(kbase::path_to_u16(p.filename()));
}

std::vector<fs::path> ListReportTemplates(const char16_t* pattern) {
  std::vector<fs::path> out;
  const auto folder = ReportTemplateFolder();
  if (!folder) return out;
  std::error_code ec;
  // The error_code forms keep a folder error from throwing. A failed type query skips one entry,
  // as increment sets ec anew; a failed increment ends the loop with what was found so far.
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (Hidden(it->path()) || !it->is_regular_file(ec)) continue;
    if (MatchesPattern(kbase::path_to_u16(it->path().filename()), pattern)) out.push_back(it->path());
  }
  return out;
}

std::vector<std::u16string> ReportMenuNames() {
  std::vector<std::u16string> names;
  collect_report_templates(u"*.docx", names);
  collect_report_templates(u"*.xlsx", names);
  return names;
}

// "@41004200.docx" becomes "AB.docx": four digits are one UTF-16 unit, low byte first, so 4100 is
// 0x0041. The extension stays readable, which lets the pattern be tested before decoding. Names
// without "@" pass unchanged.
std::optional<std::u16string> DecodeInstalledName(const std::u16string& name) {
  if (name.empty() || name[0] != u'@') return name;
  const auto dot = name.rfind(u'.');
  if (dot == std::u16string::npos || dot < 1) return std::nullopt;
  const std::u16string digits = name.substr(1, dot - 1);
  if (digits.size() % 4 != 0) return std::nullopt;
  std::u16string decoded;
  for (std::size_t i = 0; i + 3 < digits.size(); i += 4) {
    int b[4];
    for (int k = 0; k < 4; ++k)
      if ((b[k] = Hex(digits[i + std::size_t(k)])) < 0) return std::nullopt;
    const char16_t unit = char16_t((b[0] << 4 | b[1]) | (b[2] << 4 | b[3]) << 8);
    // A zero unit ends the name early; digits after it are not looked at.
    if (unit == 0) break;
    decoded += unit;
  }
  if (decoded.empty() || decoded.size() >= 260) return std::nullopt;
  // The name lands in the user's folder: it must stay a plain file name there.
  if (decoded == u"." || decoded == u".." || decoded.find_first_of(u"/\\") != std::u16string::npos) return std::nullopt;
  return decoded + name.substr(dot);
}

void InstallReportTemplates(const char16_t* pattern) {
  const fs::path from = InstalledTemplateFolder();
  const auto to = ReportTemplateFolder();
  if (from.empty() || !to) return;
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    if (Hidden(it->path()) || !it->is_regular_file(ec)) continue;
    const std::u16string name = kbase::path_to_u16(it->path().filename());
    if (!MatchesPattern(name, pattern)) continue;
    const auto target = DecodeInstalledName(name);
    if (!target) continue;
    // The copy has its own error code, which is not read: a file that fails is passed over and the
    // loop goes on with the next.
    std::error_code cec;
    fs::copy_file(it->path(), *to / kbase::path_from_u16(*target), fs::copy_options::overwrite_existing, cec);
  }
}

void InstallReportTemplatesWhenNone() {
  // One template of either kind is enough to skip both copies, so a user's edited files are not
  // overwritten at start-up.
  if (!ReportMenuNames().empty()) return;
  InstallReportTemplates(u"*.docx");
  InstallReportTemplates(u"*.xlsx");
}

void BuildReportMenu(QMenu* menu, bool enabled) {
  if (!menu) return;
  // The first item stays (others may hold it, as the menu's resource made it); the rest are made anew.
  QAction* first = ui::keep_first_menu_item(menu, kCmdReportFirst);
  const auto names = ReportMenuNames();
  if (names.empty()) {
    first->setText(QString::fromUtf16(tavrin_string(u"ids_none")));
    first->setEnabled(false);
    return;
  }
  // Item i gets kCmdReportFirst + i, so the command id gives the template's position in this list;
  // names past kMaxReportMenuItems get no item.
  for (std::size_t i = 0; i < names.size() && int(i) < kMaxReportMenuItems; ++i) {
    QString text = QString::fromStdU16String(names[i]);
    // Qt reads a single "&" in menu text as the mnemonic mark.
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* a = i == 0 ? first : ui::make_command_action(kCmdReportFirst + std::uint32_t(i), text, menu);
    a->setText(text);
    a->setEnabled(enabled);
    if (i) menu->addAction(a);
  }
}

}  // namespace kmeasure

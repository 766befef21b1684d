/*
 * Makes a report by filling a Word or Excel template and opening the result. CreateReport settles
 * the template name, puts the installed templates back if the file is missing, fills the package
 * in memory with what MakeReportContent gathered, and only then writes a temporary file and hands
 * it to OpenExport. Placeholder texts are not worked out beforehand: the content carries a
 * function that calls ReportPlaceholderText for a name when it is asked for. A failure shows a
 * message and returns an empty path.
 */
#include "measure/export/reports.h"

#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDate>
#include <QLocale>
#include <cerrno>
#include <cstring>

#include "image/qt/dib_qimage.h"
#include "measure/export/export_ids.h"
#include "measure/export/export_rows_build.h"
#include "measure/export/measure_exports.h"
#include "measure/export/report_templates.h"
#include "measure/settings/column_layout.h"
#include "measure/settings/units.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/office/package.h"
#include "platform/ui/message_box.h"

namespace kmeasure {
namespace fs = std::filesystem;
namespace {

std::string U8(const char16_t* key) { return kbase::u16_to_utf8(tavrin_string(key)); }
std::string U8(const std::u16string& s) { return kbase::u16_to_utf8(s); }
QString Tr(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
QString Q(const fs::path& p) { return QString::fromStdU16String(kbase::path_to_u16(p)); }

std::u16string Field(const char16_t* f, std::size_t n) { return kbase::u16_from_field(f, n); }

void Warn(const QString& text) { ui::MessageBox(text, ui::MB_OK | ui::MB_ICONWARNING); }

std::u16string ProductName() {
  std::u16string p = kbase::SettingsStore::instance().profile_name();
  return p.empty() ? std::u16string(u"Kestrane") : p;
}

// Shows the wait cursor for as long as the object lives. Qt stacks override cursors, so each set
// needs its restore; without a QApplication both are skipped.
class WaitCursor {
 public:
  WaitCursor() {
    if (qApp) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~WaitCursor() {
    if (qApp) QApplication::restoreOverrideCursor();
  }
};

koffice::ReportPicture Picture(const kimage::Dib& dib) {
  koffice::ReportPicture p;
  const QImage image = kimage::dib_to_qimage(dib);
  // A null image or one that cannot be encoded gives a picture with no PNG data, which
  // MakeReportContent still adds, so the pictures after it keep their places.
  if (image.isNull()) return p;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return p;
  p.png.assign(bytes.constData(), std::size_t(bytes.size()));
  p.width = image.width();
  p.height = image.height();
  return p;
}

}  // namespace

std::optional<std::string> ReportPlaceholderText(const std::string& n, const std::tm& t) {
  const UnitTable& u = Units();
  // The settings values are clamped because they index fixed arrays: a stored angle unit of 7 is
  // taken as 2.
  const UnitSlot& unit = u.slots[std::size_t(std::clamp(u.lengthUnit, 0, kUnitSlots - 1))];
  const int angle = std::clamp(u.angleUnit, 0, 2);
  static const char16_t* const kAngle[] = {u"ids_angle0", u"ids_angle1", u"ids_angle2"};
  static const char16_t* const kSym[] = {u"ids_anglesym0", u"ids_anglesym1", u"ids_anglesym2"};
  // tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 0 give 2024 and month 1.
  const int year = t.tm_year + 1900;
  char buf[16];
  auto num = [&](const char* fmt, int v) {
    std::snprintf(buf, sizeof buf, fmt, v);
    return std::string(buf);
  };
  const QDate date(year, t.tm_mon + 1, t.tm_mday);
  // Names are case-sensitive: "mm" is the month and "MM" the minutes, "LU" the unit's name and
  // "lu" its abbreviation.
  if (n == "YYYY") return num("%d", year);
  if (n == "YY") return num("%d", year % 100);
  if (n == "mm") return num("%02d", t.tm_mon + 1);
  if (n == "m") return num("%d", t.tm_mon + 1);
  if (n == "DD") return num("%02d", t.tm_mday);
  if (n == "D") return num("%d", t.tm_mday);
  if (n == "SD") return QLocale::system().toString(date, QLocale::ShortFormat).toStdString();
  if (n == "LD") return QLocale::system().toString(date, QLocale::LongFormat).toStdString();
  if (n == "HH") return num("%02d", t.tm_hour);
  if (n == "MM") return num("%02d", t.tm_min);
  if (n == "SS") return num("%02d", t.tm_sec);
  if (n == "LU") return U8(Field(unit.name, 64));
  if (n == "lu") return U8(Field(unit.abbreviation, 16));
  if (n == "SU") return U8(Field(unit.name, 64)) + U8(u"ids_square");
  if (n == "su") return U8(Field(unit.abbreviation, 16)) + U8(u"ids_square");
  if (n == "AU") return U8(kAngle[angle]);
  if (n == "au") return U8(kSym[angle]);
  return std::nullopt;
}

koffice::ReportContent MakeReportContent(const std::vector<const kimage::Dib*>& pictures,
                                         const std::vector<ExportRowTable>& tables, const std::tm& local) {
  koffice::ReportContent c;
  // The time is copied into the function, so it stays valid after the caller's is gone, and all
  // placeholders of a report show the same moment.
  c.text = [local](const std::string& name) { return ReportPlaceholderText(name, local); };
  // One slot list serves header and rows, so both have the same columns in the same order.
  const std::vector<int> slots = WrittenSlots(Layout());
  for (int s : slots) c.header.push_back(U8(Layout().slots[std::size_t(s)].header));
  for (const ExportRowTable& t : tables) {
    koffice::ReportTable out;
    for (const ExportRow& r : t.rows) {
      std::vector<std::string> cells;
      for (int s : slots) cells.push_back(U8(r.cells[std::size_t(s)]));
      out.rows.push_back(std::move(cells));
    }
    c.tables.push_back(std::move(out));
  }
  for (const kimage::Dib* d : pictures)
    if (d) c.pictures.push_back(Picture(*d));
  return c;
}

fs::path CreateReport(const std::vector<const kimage::Dib*>& pictures, const std::vector<ExportRowTable>& tables,
                      const std::u16string& template_name) {
  const auto folder = ReportTemplateFolder();
  if (!folder) {
    ui::MessageBox(Tr(u"ids_reportnofolder"), ui::MB_OK | ui::MB_ICONERROR);
    return {};
  }
  std::u16string name = template_name;
  // Only a name from the settings is tidied; one given by the caller is used as it is.
  if (name.empty()) {
    name = kbase::SettingsStore::instance().GetProfileString(kSettingsSection, kReportSetting, ProductName());
    if (name.empty()) {
      // No default chosen: the installed templates are put back and the product's own one is used.
      WaitCursor wait;
      InstallReportTemplates(u"*.docx");
      InstallReportTemplates(u"*.xlsx");
      name = ProductName() + u".docx";
    }
    // A stored path is cut to its file name, so it is looked up in the template folder. A name
    // with neither extension is taken as Word: "Plan" and "Plan." both become "Plan.docx", and
    // "Plan.v2" becomes "Plan.v2.docx".
    name = kbase::path_to_u16(kbase::path_from_u16(name).filename());
    if (!MatchesPattern(name, u"*.docx") && !MatchesPattern(name, u"*.xlsx"))
      name += !name.empty() && name.back() == u'.' ? u"docx" : u".docx";
  }
  const fs::path path = *folder / kbase::path_from_u16(name);
  const bool excel = MatchesPattern(name, u"*.xlsx");
  // Only a missing file brings the installed templates back, as copying overwrites files of the
  // same name; the access below then tests again.
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    InstallReportTemplates(u"*.docx");
    InstallReportTemplates(u"*.xlsx");
  }
  if (::access(path.c_str(), R_OK) != 0) {
    // errno is saved at once because the calls that build the message may change it.
    const int err = errno;
    if (err == ENOENT)
      ui::MessageBox(QStringLiteral("%1\n%2").arg(QString::fromLocal8Bit(std::strerror(err)), Q(path)),
                     ui::MB_OK | ui::MB_ICONERROR);
    else Warn(Tr(u"ids_reportdenied") + QStringLiteral("\n") + Q(path));
    return {};
  }

  koffice::Package pkg;
  std::string error;
  koffice::FillResult filled;
  {
    // The block ends before any message is shown, so the normal cursor is back by then.
    WaitCursor wait;
    if (pkg.Load(path, error)) {
      std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      const koffice::ReportContent content = MakeReportContent(pictures, tables, local);
      filled = excel ? koffice::FillExcelReport(pkg, content) : koffice::FillWordReport(pkg, content);
      error = filled.error;
    }
  }
  if (!error.empty() || !filled.ok) {
    Warn(Tr(u"ids_reportdamaged") + QStringLiteral("\n%1\n%2").arg(Q(path), QString::fromStdString(error)));
    return {};
  }
  // Without placeholders the result would be a plain copy of the template, so no file is made.
  if (filled.placeholders == 0) {
    Warn(Tr(u"ids_reportnoplaceholder") + QStringLiteral("\n") + Q(path));
    return {};
  }
  std::string bytes;
  if (!pkg.Serialize(bytes, error)) {
    Warn(Tr(u"ids_reportdamaged") + QStringLiteral("\n%1\n%2").arg(Q(path), QString::fromStdString(error)));
    return {};
  }
  // create_temp_file hands the new file over already open in fd. err is 0 when all was written;
  // otherwise it is an errno value, and a partly written file is removed.
  int fd = -1;
  const auto out = kbase::create_temp_file("TMP", excel ? ".xlsx" : ".docx", {}, &fd);
  const int err = out ? kbase::write_all(fd, bytes.data(), bytes.size()) : errno;
  if (out) ::close(fd);
  if (err) {
    if (out) fs::remove(*out);
    ui::MessageBox(Tr(u"ids_reportnowrite") +
                       QStringLiteral("\n%1\n%2").arg(Q(kbase::temp_dir()), QString::fromLocal8Bit(std::strerror(err))),
                   ui::MB_OK | ui::MB_ICONERROR);
    return {};
  }
  OpenExport(*out, Tr(u"ids_reportname"));
  return *out;
}

}  // namespace kmeasure

/*
 * Writes measurement rows as CSV, a workbook or an HTML page, and one object's lengths or angles
 * as a plain list. The pane's exports gather row tables through AppendExportRows and turn them
 * into text for the columns IsExportedSlot accepts. CSV goes to a file the user picks, while
 * workbooks and pages go to a temporary file that OpenExport hands to the desktop, with
 * OfferExportCopy as the way out when nothing opens it. CsvAppendTarget works differently: it
 * remembers its path between commands and extends that file in place, without a heading line.
 */
#include "measure/export/measure_exports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPointer>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "image/qt/dib_qimage.h"
#include "measure/export/export_ids.h"
#include "measure/export/export_rows_build.h"
#include "measure/layers/hub.h"
#include "measure/settings/definitions.h"
#include "measure/settings/drawing_settings.h"
#include "measure/settings/units.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/file_io.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/office/xlsx_writer.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/desktop_open.h"
#include "platform/ui/message_box.h"

namespace kmeasure {
namespace {

// A copy of an export is read whole: far above any workbook or report the program writes.
constexpr std::uint64_t kMaxExportCopyBytes = 1ull << 31;
constexpr char kCsvFilter[] = "CSV File (*.csv)|*.csv|All Files (*.*)|*.*||";
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
// Standard columns whose values are lengths, areas and angles.
constexpr int kLengthKinds[] = {3, 5, 9, 10, 11, 14, 16, 21};
constexpr int kAreaKind = 4;
constexpr int kAngleKinds[] = {6, 13};

OpenWithDesktop& Opener() {
  static OpenWithDesktop open;
  return open;
}

QString Tr(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
std::u16string T16(const char16_t* key) { return tavrin_string(key); }

// Texts go out in the system's encoding, which on Linux is UTF-8 whatever the locale says (as Qt
// takes it); the UTF-8 setting adds the byte-order mark that spreadsheet programs need to tell.
std::string Encode(const std::u16string& text) { return kbase::u16_to_utf8(text); }

// Expects an errno value. The system's message text comes in the locale's encoding, hence the
// local 8-bit conversion.
void ShowFileError(const QString& path, int err) {
  ui::MessageBox(QStringLiteral("%1\n%2").arg(QString::fromLocal8Bit(std::strerror(err)), path),
                 ui::MB_OK | ui::MB_ICONERROR);
}

// The temporary file of an export the desktop opens; one that cannot be made is said, with the folder.
std::optional<std::filesystem::path> ExportTempFile(const char* ext, int* fd) {
  const auto path = kbase::create_temp_file("TMP", ext, {}, fd);
  if (!path) ShowFileError(QString::fromStdString(kbase::temp_dir().string()), errno);
  return path;
}

// A workbook written to an export's temporary file; a failure is said and leaves nothing.
bool SaveExportBook(const koffice::XlsxWriter& book, const std::filesystem::path& path) {
  // Save reports success as an empty string and a failure as the text to show.
  const std::string err = book.Save(path);
  if (err.empty()) return true;
  std::filesystem::remove(path);
  ui::MessageBox(QString::fromStdString(err), ui::MB_OK | ui::MB_ICONERROR);
  return false;
}

// An empty result means the dialog was cancelled, and callers stop there. Appending passes false,
// since an existing file is extended and not replaced.
QString SaveCsvPath(bool overwritePrompt) {
  ui::FileDialogRequest req;
  req.open = false;
  req.filter = QString::fromLatin1(kCsvFilter);
  req.default_ext = QStringLiteral("csv");
  req.overwrite_prompt = overwritePrompt;
  const ui::FileDialogResult r = ui::RunFileDialog(req);
  return r.ok && !r.paths.isEmpty() ? r.paths.front() : QString();
}

// Read from the settings at each call, so a change counts from the next export on; without an
// entry it is off.
bool Utf8Setting() { return kbase::SettingsStore::instance().GetProfileInt(kSettingsSection, kCsvUtf8Setting, 0) != 0; }

// The first script in definition order wins when several share a column type. Scripts without a
// column type are passed over, so they cannot match a slot whose key is empty.
const LuaObject* FirstBoundScript(const ColumnSlot& s) {
  if (!Defs().luaObjects) return nullptr;
  for (const LuaObject& o : *Defs().luaObjects)
    if (!o.columnType.empty() && o.columnType == s.columnKey) return &o;
  return nullptr;
}

// Working on single UTF-8 bytes is enough, because the three escaped characters are ASCII and
// cannot occur inside a multi-byte sequence. Quotes are not escaped, so the result fits between
// tags but not inside an attribute value.
std::string Html(const std::u16string& text) {
  std::string out;
  for (char c : kbase::u16_to_utf8(text)) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::u16string LayerName(const CLayer& layer) {
  std::u16string n = kbase::u16_from_field(layer.name, 64);
  return n.empty() ? T16(u"ids_noname") : n;
}

// An index outside the table is clamped to the nearest slot, so a bad setting still names some
// unit.
std::u16string UnitName(int slot) {
  const UnitSlot& s = Units().slots[std::size_t(std::clamp(slot, 0, kUnitSlots - 1))];
  return kbase::u16_from_field(s.name, 64);
}

}  // namespace

void SetDesktopOpener(OpenWithDesktop open) { Opener() = std::move(open); }

bool OpenWithDesktopProgram(const std::filesystem::path& path, std::function<void()> gave_up) {
  // Without an installed opener, the desktop's own call takes over the callback and may run it
  // later. An installed opener answers at once, so its refusal runs the callback before this
  // function returns.
  if (!Opener()) return ui::OpenWithDesktop(QString::fromStdString(path.string()), std::move(gave_up));
  const bool handed = Opener()(path);
  if (!handed && gave_up) gave_up();
  return handed;
}

void OpenExport(const std::filesystem::path& path, const QString& name, QWidget* owner) {
  // The callback may run after the owner is gone. The guarded pointer is then null and the
  // question appears without an owner; path and name are held by value for the same reason.
  QPointer<QWidget> o(owner);
  OpenWithDesktopProgram(path, [path, name, o] { OfferExportCopy(path, name, o.data()); });
}

void OfferExportCopy(const std::filesystem::path& path, const QString& name, QWidget* owner) {
  const QString where = QString::fromStdString(path.string());
  const std::string ext = path.extension().string();
  const bool workbook = ext == ".xlsx";
  const QString text = Tr(workbook ? u"ids_noexcel" : u"ids_noword") + QStringLiteral("\n\n") + Tr(u"ids_exportwhere") +
                       QStringLiteral("\n") + where + QStringLiteral("\n\n") + Tr(u"ids_exportcopy");
  if (ui::MessageBox(text, ui::MB_YESNO | ui::MB_ICONWARNING, owner) != ui::IDYES) return;
  // The extension without its dot: ".xlsx" gives "xlsx", which serves the filter pattern, the
  // default extension and the proposed file name.
  const QString bare = ext.size() > 1 ? QString::fromStdString(ext.substr(1)) : QString();
  ui::FileDialogRequest req;
  req.open = false;
  req.owner = owner;
  const char16_t* kind = workbook ? u"ids_exportfilexlsx" : ext == ".html" ? u"ids_exportfilehtml" : u"ids_exportfiledocx";
  req.filter = QStringLiteral("%1 (*.%2)|*.%2|%3 (*.*)|*.*||").arg(Tr(kind), bare, Tr(u"ids_allfiles"));
  req.default_ext = bare;
  req.file_name = (name.isEmpty() ? QString::fromStdString(path.stem().string()) : name) +
                  (bare.isEmpty() ? QString() : QStringLiteral(".") + bare);
  req.overwrite_prompt = true;
  const ui::FileDialogResult r = ui::RunFileDialog(req);
  if (!r.ok || r.paths.isEmpty()) return;
  const kbase::ReadFileResult in = kbase::read_whole_file(path, kMaxExportCopyBytes);
  // A failed read without a system error code is reported as a file that is too large, the case of
  // the size limit above.
  if (in.status != kbase::ReadStatus::Ok) return ShowFileError(where, in.error ? in.error : EFBIG);
  const QString target = r.paths.front();
  const auto w = kbase::replace_file_atomically(kbase::path_from_u16(target.toStdU16String()), in.bytes.data(),
                                                in.bytes.size());
  if (!w) ShowFileError(target, w.error);
}

// ---- CSV ----------------------------------------------------------------------------------------

std::string CsvField(const std::u16string& text) {
  // Only these characters need quotes, and other texts go out unchanged. For example, a"b,c
  // becomes "a""b,c", with the inner quote doubled.
  const bool quote = text.find_first_of(u",\"\r\n") != std::u16string::npos;
  if (!quote) return Encode(text);
  std::u16string q = u"\"";
  for (char16_t c : text) {
    if (c == u'"') q += u'"';
    q += c;
  }
  q += u'"';
  return Encode(q);
}

std::string CsvLine(const ColumnLayout& columns, const ExportRow& row) {
  std::string line;
  bool first = true;
  for (int i = 0; i < kLayoutSlots; ++i) {
    if (!IsExportedSlot(columns, i)) continue;
    // The flag follows the fields written, not the slot index, because slot 0 can be left out too.
    // With only slots 2 and 5 exported, the line has one comma between them and none in front.
    if (!first) line += ',';
    first = false;
    line += CsvField(row.cells[std::size_t(i)]);
  }
  return line + "\n";
}

std::string CsvHeading(const ColumnLayout& columns, bool calibrated) {
  // Headings are fields like any other: a user column named "a,b" must not shift the columns.
  ExportRow heading;
  // Headings are made for all slots and CsvLine picks the exported ones, so heading and data lines
  // have the same columns.
  for (int i = 0; i < kLayoutSlots; ++i) {
    const ColumnSlot& s = columns.slots[std::size_t(i)];
    heading.cells[std::size_t(i)] = i == 0 ? s.header : ExcelHeading(s, calibrated);
  }
  return CsvLine(columns, heading);
}

std::string CsvDocument(const ColumnLayout& columns, const ExportRowTable& table, bool bom) {
  std::string out = bom ? kUtf8Bom : "";
  out += CsvHeading(columns, table.calibrated != 0);
  for (const ExportRow& r : table.rows) out += CsvLine(columns, r);
  return out;
}

void ExportMeasurementsCsv() {
  CLayerManager* m = Hub().active;
  if (!m) return;
  ExportRowTable table;
  AppendExportRows(*m, table);
  // Checked before the dialog, so the user is not asked for a file when there is nothing to write.
  if (table.rows.empty()) return;
  const ColumnLayout columns = CopyColumnWidths(Layout(), table);
  const QString path = SaveCsvPath(true);
  if (path.isEmpty()) return;
  const std::string doc = CsvDocument(columns, table, Utf8Setting());
  const auto r = kbase::replace_file_atomically(kbase::path_from_u16(path.toStdU16String()), doc.data(), doc.size());
  if (!r) ShowFileError(path, r.error);
}

bool CsvAppendTarget::AppendTo(const std::filesystem::path& path, const ExportRowTable& table, bool utf8Setting) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // What the file held before: a block that cannot be written whole (a full disk) is cut off again,
  // so the rows already there never end in a broken line.
  struct stat st {};
  // -1 stands for a target with no usable size, such as a pipe; it is not cut back after a
  // failure.
  const off_t before = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  // A new (empty) file starts with the byte-order mark when the setting asks for it; a file with
  // content keeps what it starts with.
  std::string out = before <= 0 && utf8Setting ? kUtf8Bom : "";
  // The lines follow the layout at the time of this call, so appends made under different layouts
  // can have different columns in one file.
  const ColumnLayout& columns = Layout();
  for (const ExportRow& r : table.rows) out += CsvLine(columns, r);
  const int err = kbase::write_all(fd, out.data(), out.size());
  // If the file held 120 bytes and writing stops after 30 more, it is cut back to 120.
  if (err && before >= 0) (void)::ftruncate(fd, before);
  // A failed close counts as a failed append when the write itself went well, and errno is then
  // the one close set.
  if (::close(fd) != 0 && !err) return false;
  // The calls above may have changed errno, so the write's own error is put back for the caller's
  // message.
  if (err) errno = err;
  return err == 0;
}

void CsvAppendTarget::Append() {
  CLayerManager* m = Hub().active;
  if (!m) return;
  // The path is kept even when the append fails, so the next command tries the same file until
  // Reset clears it.
  if (path_.isEmpty()) {
    path_ = SaveCsvPath(false);
    if (path_.isEmpty()) return;
  }
  ExportRowTable table;
  // The one-layer overload does not set the calibrated flag. That does no harm here, as AppendTo
  // writes no heading and does not read it.
  for (auto& layer : m->layers) AppendExportRows(m, *layer, table);
  if (!AppendTo(kbase::path_from_u16(path_.toStdU16String()), table, Utf8Setting())) ShowFileError(path_, errno);
}

// ---- workbook -----------------------------------------------------------------------------------

std::u16string ExcelHeading(const ColumnSlot& s, bool calibrated) {
  // Stays empty unless a unit is added; the plain header is returned then.
  std::u16string h;
  if (Drawing().unitDisplay) {
    // Script columns get their kind from the bound script, standard columns from the identity
    // lists. Without a script the kind is Real, which matches none of the three tests.
    const LuaObject* script = s.identity == kColumnTypeIdentity ? FirstBoundScript(s) : nullptr;
    const ValueKind vk = script ? script->valueKind : ValueKind::Real;
    const bool isLength = std::find(std::begin(kLengthKinds), std::end(kLengthKinds), s.identity) !=
                              std::end(kLengthKinds) ||
                          vk == ValueKind::Length;
    const bool isArea = s.identity == kAreaKind || vk == ValueKind::Area;
    const bool isAngle = std::find(std::begin(kAngleKinds), std::end(kAngleKinds), s.identity) !=
                             std::end(kAngleKinds) ||
                         vk == ValueKind::Angle;
    const std::u16string unit = Units().UnitText(Units().lengthUnit);
    // A header "Length" with the unit "mm" becomes "Length(mm)" when calibrated; uncalibrated
    // lengths and areas keep the plain header, as their values have no real unit.
    if (calibrated && isLength) h = s.header + u"(" + unit + u")";
    else if (calibrated && isArea) h = s.header + u"(" + unit + T16(u"ids_square") + u")";
    // Angles do not depend on the calibration, so their symbol is added either way.
    if (isAngle) {
      static const char16_t* const kSym[] = {u"ids_anglesym0", u"ids_anglesym1", u"ids_anglesym2"};
      h = kbase::format(u"%s(%s)", s.header.c_str(), tavrin_string(kSym[std::clamp(Units().angleUnit, 0, 2)]));
    }
  }
  return h.empty() ? s.header : h;
}

std::filesystem::path WriteMeasurementsToExcel(const std::vector<ExportRowTable>& tables) {
  const ColumnLayout columns = CountColumnValues(Layout(), tables);
  // One heading row serves all tables, so the first table's flag decides for the whole workbook.
  const bool calibrated = !tables.empty() && tables.front().calibrated;
  koffice::XlsxWriter book;
  std::vector<int> slots;
  // Starts at 1: the row number of slot 0 is not written to the workbook.
  for (int i = 1; i < kLayoutSlots; ++i)
    if (IsExportedSlot(columns, i)) slots.push_back(i);
  // n is the workbook column and slots[n] the layout slot. Exported slots 1, 3 and 4 land in
  // columns 0, 1 and 2, without gaps for hidden ones.
  for (std::size_t n = 0; n < slots.size(); ++n) {
    book.Cell(0, int(n), kbase::u16_to_utf8(ExcelHeading(columns.slots[std::size_t(slots[n])], calibrated)));
    book.AutoFitColumn(int(n));
  }
  // Row 0 holds the headings. The counter is not reset between tables, so their rows follow one
  // another directly.
  int r = 1;
  for (const ExportRowTable& t : tables)
    for (const ExportRow& row : t.rows) {
      for (std::size_t n = 0; n < slots.size(); ++n)
        book.Cell(r, int(n), kbase::u16_to_utf8(row.cells[std::size_t(slots[n])]));
      // Segment lengths follow the last column, one a cell.
      if (!row.subValues.empty()) {
        // With three exported columns, "1.5;2.5" fills columns 3 and 4 of the object's row. These
        // cells have no heading, and pieces past the 512th are dropped.
        const auto pieces = kbase::u16_split(row.subValues, u';');
        for (std::size_t k = 0; k < pieces.size() && k < 512; ++k)
          book.Cell(r, int(slots.size() + k), kbase::u16_to_utf8(pieces[k]));
      }
      ++r;
    }
  int fd = -1;
  const auto path = ExportTempFile(".xlsx", &fd);
  if (!path) return {};
  ::close(fd);
  // The book is saved by path, so the descriptor from making the temporary file is closed first
  // and not used for writing.
  if (!SaveExportBook(book, *path)) return {};
  OpenExport(*path, Tr(u"ids_exportname"));
  return *path;
}

void ExportMeasurementsExcel() {
  CLayerManager* m = Hub().active;
  // Unlike CSV and HTML, the workbook takes only the current layer, and an empty one ends the
  // command silently.
  if (!m || !m->current || m->current->objects.empty()) return;
  std::vector<ExportRowTable> tables(1);
  AppendExportRows(m, *m->current, tables[0]);
  // Appending a single layer leaves the flag unset; without this line the headings would lack
  // their length units.
  tables[0].calibrated = IsCalibrated(*m) ? 1 : 0;
  WriteMeasurementsToExcel(tables);
}

// ---- HTML ---------------------------------------------------------------------------------------

std::string HtmlDocument(CLayerManager& m) {
  // These rows only serve to settle the columns, so one set of columns holds for all layers. The
  // rows are built again layer by layer below.
  ExportRowTable scratch;
  AppendExportRows(m, scratch);
  const ColumnLayout columns = CopyColumnWidths(Layout(), scratch);
  std::string out =
      "<html><head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
      "</head><body><br>\r\n<table border=\"1\" align=\"center\" width=\"100%\">\r\n";
  out += "<tr align=\"center\"><th>" + Html(T16(u"ids_layername")) + "</th>";
  int c = 0;
  for (int i = 0; i < kLayoutSlots; ++i)
    if (IsExportedSlot(columns, i)) out += "<th>" + Html(columns.slots[std::size_t(i)].header) + "</th>", ++c;
  out += "</tr>\r\n";
  for (auto& layer : m.layers) {
    ExportRowTable t;
    AppendExportRows(&m, *layer, t);
    // A layer without rows is left out. Its rowspan would be 0, which HTML does not read as "no
    // rows".
    if (t.rows.empty()) continue;
    out +=
        "<tr align=\"center\"><th rowspan=" + std::to_string(t.rows.size()) + ">" + Html(LayerName(*layer)) + "</th>";
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      // The layer name's cell has already opened the first row. For three rows there is one name
      // cell with rowspan 3, and the second and third rows open their own tag and hold only data
      // cells.
      if (r) out += "<tr align=\"center\">";
      for (int i = 0; i < kLayoutSlots; ++i) {
        if (!IsExportedSlot(columns, i)) continue;
        const std::u16string& cell = t.rows[r].cells[std::size_t(i)];
        // An empty text is written as a non-breaking space, so the cell still has content.
        out += "<td>" + (cell.empty() ? std::string("&nbsp;") : Html(cell)) + "</td>";
      }
      out += "</tr>\r\n";
    }
  }
  static const char16_t* const kAngle[] = {u"ids_angle0", u"ids_angle1", u"ids_angle2"};
  // One more than the exported columns, to span the layer name's column too.
  out += "<tr><td align=\"right\" colspan=" + std::to_string(c + 1) + "><font size=-2>";
  // Without calibration the footer names unit slot 0, whichever unit is current.
  out += Html(T16(u"ids_lengthunit")) + ":" + Html(UnitName(IsCalibrated(m) ? Units().lengthUnit : 0)) + ", ";
  out += Html(T16(u"ids_angleunit")) + ":" + Html(T16(kAngle[std::clamp(Units().angleUnit, 0, 2)]));
  out += "</font></td></tr>\r\n</table></body></html>";
  return out;
}

void ExportMeasurementsHtml() {
  CLayerManager* m = Hub().active;
  if (!m) return;
  // There is no check for rows here: with nothing measured, the page still opens with its headings
  // and footer.
  const std::string page = HtmlDocument(*m);
  int fd = -1;
  const auto path = ExportTempFile(".html", &fd);
  if (!path) return;
  const int err = kbase::write_all(fd, page.data(), page.size());
  ::close(fd);
  // A page written only in part is removed, not opened, and the message gives the write's error.
  if (err) {
    std::filesystem::remove(*path);
    ShowFileError(QString::fromStdString(path->string()), err);
    return;
  }
  OpenExport(*path, Tr(u"ids_exportname"));
}

// ---- value lists --------------------------------------------------------------------------------

void ExportValueTable(Shape& object, bool lengths, int destination) {
  const std::u16string fmt = DecimalsFormat(Units().decimals, NumberForm::One);
  // Applied to angles only, to bring them to the current angle unit; lengths are formatted as the
  // object returns them.
  const double factor = AngleUnitFactor(Units().angleUnit);
  const std::uint32_t n = lengths ? object.GetSubLengthCount() : object.GetSubAngleCount();
  // A value the object cannot give keeps an empty text at its index. If the second of three fails,
  // the workbook leaves row 2 blank, while the joined list holds just the first and third.
  std::vector<std::u16string> texts(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    double v = 0;
    if (lengths ? object.GetSubLength(int(i), v) : object.GetSubAngle(int(i), v))
      texts[i] = kbase::format(fmt.c_str(), lengths ? v : v * factor);
  }
  if (destination == kValuesToExcel) {
    koffice::XlsxWriter book;
    for (std::uint32_t i = 0; i < n; ++i)
      if (!texts[i].empty()) book.Cell(int(i), 0, kbase::u16_to_utf8(texts[i]));
    int fd = -1;
    const auto path = ExportTempFile(".xlsx", &fd);
    if (!path) return;
    ::close(fd);
    if (SaveExportBook(book, *path)) OpenExport(*path, Tr(lengths ? u"ids_exportlengths" : u"ids_exportangles"));
    return;
  }
  std::u16string joined;
  for (const auto& t : texts) {
    if (t.empty()) continue;
    if (!joined.empty()) joined += u',';
    joined += t;
  }
  // With no values, the clipboard keeps its content and no save dialog appears.
  if (joined.empty()) return;
  if (destination == kValuesToClipboard) {
    kimage::set_clipboard_text(joined.c_str());
    return;
  }
  // Reached for every destination other than the workbook and the clipboard, not just for the CSV
  // constant.
  const QString path = SaveCsvPath(true);
  if (path.isEmpty()) return;
  // The file is one line of values joined by commas, with no heading, byte-order mark or final
  // line feed, whatever the UTF-8 setting says.
  const std::string bytes = Encode(joined);
  const auto r =
      kbase::replace_file_atomically(kbase::path_from_u16(path.toStdU16String()), bytes.data(), bytes.size());
  if (!r) ShowFileError(path, r.error);
}

}  // namespace kmeasure

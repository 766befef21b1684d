// The measurement exports and reports of an image view with measurements drawn on it, read back
// by outside readers (python's csv module, openpyxl, python-docx).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "measure/export/export_ids.h"
#include "measure/export/export_rows_build.h"
#include "measure/export/measure_exports.h"
#include "measure/export/report_templates.h"
#include "measure/export/reports.h"
#include "measure/settings/column_layout.h"
#include "measure/settings/drawing_settings.h"
#include "measure_ui/panes/export_commands.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resource.h"
#include "tests/measure/tools/view_fixture.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

namespace kmeasure {
namespace {

namespace fs = std::filesystem;
using ktest::MeasureView;
using nlohmann::json;

// Registered during static initialisation, so the application object exists before the first test
// body runs. The test framework takes ownership of the environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
const std::string kFixtures = std::string(K_SOURCE_DIR) + "/tests/platform/office/office_fixtures.py";

// Runs a command and returns its standard output. The status is the raw value from pclose, or -1
// if the pipe could not be opened, so compare it with 0 and not with an exit code.
std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = p ? pclose(p) : -1;
  if (status) *status = st;
  return out;
}

// Reads in binary so that carriage returns and byte-order marks reach the checks unchanged. A file
// that cannot be opened gives an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Answers file dialogs without a user: an empty path acts as a cancelled dialog, any other path as
// the accepted choice. The last request is kept so tests can check what the dialog would have
// shown.
struct SaveAnswer : ui::CommonDialogs {
  QString path;
  ui::FileDialogRequest last;
  ui::FileDialogResult file(const ui::FileDialogRequest& r) override {
    last = r;
    return path.isEmpty() ? ui::FileDialogResult{} : ui::FileDialogResult{true, {path}, 1};
  }
  std::optional<QString> folder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  std::optional<QColor> colour(QWidget*, const QColor&) override { return std::nullopt; }
  std::optional<QFont> font(QWidget*, const QFont&) override { return std::nullopt; }
};

// Gives each test its own folder and settings, and replaces the desktop opener, message boxes and
// dialogs with recorders. Those hooks are process-wide, so SetUp installs them and TearDown has to
// take them out again.
class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name make the folder unique, so parallel runs do not share files.
    // Remains of an earlier run with the same id are deleted first.
    dir_ = fs::temp_directory_path() / ("export_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "templates");
    // The environment is set before the registry instance is dropped, so an instance created
    // afterwards finds this test's folders.
    setenv("KESTRANE_CONFIG_DIR", (dir_ / "config").c_str(), 1);
    setenv("TMPDIR", dir_.c_str(), 1);
    kbase::Registry::reset_instance();
    kbase::SettingsStore::instance().set_root(u"Varnolt\\Kestrane", u"Kestrane");
    const std::string d = std::string(K_SOURCE_DIR) + "/resources/tavrin";
    // The path is widened byte by byte, which is right only for an ASCII source directory.
    tavrin_init(std::u16string(d.begin(), d.end()).c_str(), u"en");
    SetReportFolders(dir_ / "templates", fs::path(K_SOURCE_DIR) / "resources" / "mso");
    // Returning true tells the exporter that the desktop took the file, so no offer of a copy
    // follows.
    SetDesktopOpener([this](const fs::path& p) {
      opened_.push_back(p);
      return true;
    });
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes_.push_back(r.text);
      return ui::IDOK_ANSWER;
    });
    dialogs_ = std::make_shared<SaveAnswer>();
    ui::set_common_dialogs(dialogs_);
    NameBuiltinUnits(Units());  // as the module's start-up does
    view_ = std::make_unique<MeasureView>();
    Layout() = DefaultColumnLayout(Defs(), 96);
    RefreshLayoutHeaders(Layout(), Defs());
  }
  // The view goes first, while the hooks it may call are still in place. The opener and message
  // sink capture this fixture, so they must be cleared before it is destroyed.
  void TearDown() override {
    view_.reset();
    SetDesktopOpener({});
    SetReportFolders({}, {});
    ui::set_message_box_sink({});
    ui::set_common_dialogs(nullptr);
    unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  // Draws one line the way a user does: click the start, move, click the end. Coordinates are view
  // pixels, and the fixture's calibration makes 10 pixels a millimetre, so 10 to 110 is 10.00 mm.
  void Line(int x0, int y0, int x1, int y1) {
    view_->mode(kDrawLine);
    view_->click(x0, y0);
    view_->move(x1, y1);
    view_->click(x1, y1);
  }
  // Two lines of 10 and 5 mm and a point: what the measurement list shows.
  void Draw() {
    Line(10, 10, 110, 10);
    Line(10, 50, 60, 50);
    view_->mode(kDrawPoint);
    view_->click(200, 100);
  }
  // Runs a Python snippet on a file and parses what it prints. The code sits between single quotes
  // on the shell line, so it must not contain one itself. Error output is merged in so a failure
  // shows the traceback; text that is not JSON gives a discarded value instead of an exception.
  static json Py(const std::string& code, const fs::path& file) {
    int st = -1;
    const std::string out = Shell("/usr/bin/python3 -c '" + code + "' " + file.string() + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    return json::parse(out, nullptr, false);
  }
  // Finds the visible column with this identity, or -1 when it is absent or hidden. Most callers
  // use the result directly as an index, so the column they ask for must be visible. Identity 5 is
  // the length in these tests.
  int SlotOf(int identity) {
    for (int i = 0; i < kLayoutSlots; ++i)
      if (Layout().slots[std::size_t(i)].identity == identity && Layout().slots[std::size_t(i)].visible) return i;
    return -1;
  }

  fs::path dir_;
  std::unique_ptr<MeasureView> view_;
  std::vector<fs::path> opened_;
  std::vector<QString> boxes_;
  std::shared_ptr<SaveAnswer> dialogs_;
};

TEST_F(Exports, RowsOfEveryLayerWithTheListsTexts) {
  Draw();
  ExportRowTable t;
  AppendExportRows(view_->layers(), t);
  // Rows follow the drawing order: the two lines, then the point, whose length cell stays empty.
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.calibrated, 1);
  EXPECT_EQ(t.rows[0].cells[0], u"1");
  EXPECT_EQ(t.rows[0].cells[std::size_t(SlotOf(5))], u"10.00");
  EXPECT_EQ(t.rows[1].cells[std::size_t(SlotOf(5))], u"5.00");
  EXPECT_TRUE(t.rows[2].cells[std::size_t(SlotOf(5))].empty());
  // Columns without a value anywhere leave the export; the row number stays.
  const ColumnLayout copy = CopyColumnWidths(Layout(), t);
  EXPECT_TRUE(IsExportedSlot(copy, 0));
  EXPECT_TRUE(IsExportedSlot(copy, SlotOf(5)));
  EXPECT_FALSE(IsExportedSlot(copy, SlotOf(4)));  // no object has an area
  // Uncalibrated: the pixel unit.
  view_->view->SetResolution(0);
  ExportRowTable u;
  AppendExportRows(view_->layers(), u);
  EXPECT_EQ(u.calibrated, 0);
}

TEST_F(Exports, DecimalsFollowTheSettings) {
  Draw();
  Units().decimals = 4;
  // Changed unit settings reach the formatted texts through this refresh, so it follows the change
  // here and the restoration at the end. The restoration matters because the units outlive this
  // test.
  RefreshLiveMeasureSettings();
  ExportRowTable t;
  AppendExportRows(view_->layers(), t);
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0].cells[std::size_t(SlotOf(5))], u"10.0000");
  const ColumnLayout columns = CopyColumnWidths(Layout(), t);
  const std::string doc = CsvDocument(columns, t, true);
  EXPECT_NE(doc.find(",10.0000"), std::string::npos) << doc;
  EXPECT_NE(doc.find("(mm)"), std::string::npos) << doc;
  // Uncalibrated values are pixels: no length unit in the heading.
  t.calibrated = 0;
  EXPECT_EQ(CsvDocument(columns, t, true).find("(mm)"), std::string::npos);
  Units().decimals = 2;
  RefreshLiveMeasureSettings();
}

TEST_F(Exports, CsvFieldsQuotedAsSpreadsheetsReadThem) {
  // A comma, a quote or a line break puts the whole field in quotes, and inner quotes are doubled.
  // Plain and empty fields stay bare.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"plain", "plain"},
      {u"a,b", "\"a,b\""},
      {u"say \"x\"", "\"say \"\"x\"\"\""},
      {u"two\r\nlines", "\"two\r\nlines\""},
      {u"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CsvField(in), out);
  EXPECT_EQ(CsvField(u"5 \u00b5m"), "5 \xc2\xb5m");  // the system's encoding, UTF-8
}

TEST_F(Exports, CsvFileReadBackWithItsHeadings) {
  Draw();
  Layout().slots[std::size_t(SlotOf(5))].header = u"Length, total";  // a comma must not shift the columns
  dialogs_->path = QString::fromStdString((dir_ / "m.csv").string());
  kbase::SettingsStore::instance().WriteProfileInt(kSettingsSection, kCsvUtf8Setting, 1);
  ExportMeasurementsCsv();
  EXPECT_TRUE(dialogs_->last.overwrite_prompt);
  const std::string bytes = Slurp(dir_ / "m.csv");
  ASSERT_GE(bytes.size(), 3u);
  // The mark is the three bytes EF BB BF. The reader below uses utf-8-sig, which strips it;
  // otherwise it would stick to the first heading.
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(bytes.find('\r'), std::string::npos);  // text lines end as they do on this system
  const json rows = Py(
      "import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], encoding=\"utf-8-sig\", newline=\"\")))))",
      dir_ / "m.csv");
  // One heading and three objects.
  ASSERT_EQ(rows.size(), 4u);
  const auto& head = rows[0];
  // The heading names the unit as the workbook's does.
  const auto it = std::find(head.begin(), head.end(), "Length, total(mm)");
  ASSERT_NE(it, head.end()) << head.dump();
  const std::size_t col = std::size_t(it - head.begin());
  EXPECT_EQ(rows[1][col], "10.00");
  EXPECT_EQ(rows[2][col], "5.00");
  // The last row is the point, which has no length; it must still have as many fields as the
  // heading.
  EXPECT_EQ(rows[0].size(), rows[3].size());
}

// The CSV bytes as readers on this system take them: UTF-8 whether or not "CSVUTF8" asks for the
// byte-order mark, line feeds, the row number first, and every row as wide as the heading (a
// polygon's edge lengths stay in their own column).
TEST_F(Exports, CsvReadBackInUtf8WithTheColumnsTheListShows) {
  constexpr int kMicrometre = 4;
  Units().lengthUnit = kMicrometre;
  Units().angleUnit = 1;  // degrees
  RefreshLiveMeasureSettings();
  // Kept so that the setting can be put back at the end, as it is shared with the other tests.
  const bool unitDisplay = Drawing().unitDisplay;
  Drawing().unitDisplay = true;
  Draw();
  view_->mode(kDrawPolygon);
  // A right triangle with two sides of 100 pixels. The polygon takes any number of corners, so the
  // right click after the loop ends it; the angle below is complete after its third click.
  for (auto [x, y] : {std::pair{20, 120}, {120, 120}, {120, 220}}) {
    view_->move(x, y);
    view_->click(x, y);
  }
  view_->right(120, 220);
  view_->mode(kDrawAngle3);
  for (auto [x, y] : {std::pair{200, 20}, {250, 20}, {250, 70}}) {
    view_->move(x, y);
    view_->click(x, y);
  }
  for (const bool bom : {false, true}) {
    SCOPED_TRACE(bom ? "CSVUTF8 on" : "CSVUTF8 off");
    const fs::path f = dir_ / (bom ? "bom.csv" : "plain.csv");
    dialogs_->path = QString::fromStdString(f.string());
    kbase::SettingsStore::instance().WriteProfileInt(kSettingsSection, kCsvUtf8Setting, bom ? 1 : 0);
    ExportMeasurementsCsv();
    const std::string bytes = Slurp(f);
    // Searching backwards from position 0 can match only at the start, so this tests for a leading
    // mark without scanning the file.
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBF", 0) == 0, bom);
    EXPECT_EQ(bytes.find('\r'), std::string::npos);
    // A strict reader: any byte that is not UTF-8 fails the read.
    const json rows = Py(std::string("import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
                                     "encoding=\"") +
                             (bom ? "utf-8-sig" : "utf-8") + "\", newline=\"\")))))",
                         f);
    // The heading, two lines, the point, the polygon and the angle make six rows.
    ASSERT_TRUE(rows.is_array() && rows.size() == 6u) << rows.dump();
    const auto& head = rows[0];
    EXPECT_EQ(head[0], "No.");
    // The last argument turns off ASCII escaping, so the micro, square and degree signs can be
    // found as plain UTF-8.
    const std::string text = head.dump(-1, ' ', false);
    EXPECT_NE(text.find("(\u00b5m)"), std::string::npos) << text;
    EXPECT_NE(text.find("(\u00b5m\u00b2)"), std::string::npos) << text;
    EXPECT_NE(text.find("(\u00b0)"), std::string::npos) << text;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      EXPECT_EQ(rows[r].size(), head.size()) << rows[r].dump();
      EXPECT_EQ(rows[r][0], std::to_string(r));
    }
  }
  Drawing().unitDisplay = unitDisplay;
  Units().lengthUnit = ktest::kMillimetreSlot;
  RefreshLiveMeasureSettings();
}

TEST_F(Exports, CsvAppendWritesTheMarkOnceAndKeepsTheFilesForm) {
  Draw();
  kbase::SettingsStore::instance().WriteProfileInt(kSettingsSection, kCsvUtf8Setting, 1);
  ExportRowTable t;
  // The overload for a single layer adds to the same table, so the loop gathers the rows of all
  // layers.
  for (auto& l : view_->layers().layers) AppendExportRows(&view_->layers(), *l, t);
  const fs::path f = dir_ / "a.csv";
  ASSERT_TRUE(CsvAppendTarget::AppendTo(f, t, true));
  // The second append finds a file that already has content, so it must not write another mark in
  // the middle.
  ASSERT_TRUE(CsvAppendTarget::AppendTo(f, t, true));
  const std::string bytes = Slurp(f);
  EXPECT_EQ(bytes.find("\xEF\xBB\xBF"), 0u);
  EXPECT_EQ(bytes.find("\xEF\xBB\xBF", 1), std::string::npos);
  // A file begun without the mark stays without it.
  const fs::path g = dir_ / "b.csv";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // append looks at the file.
  std::ofstream(g) << "x\r\n";
  ASSERT_TRUE(CsvAppendTarget::AppendTo(g, t, true));
  EXPECT_EQ(Slurp(g).find("\xEF\xBB\xBF"), std::string::npos);
  // A file that cannot be written is reported to the caller.
  EXPECT_FALSE(CsvAppendTarget::AppendTo("/proc/no/such/dir/x.csv", t, true));
  // An append that does not fit (a file-size limit stands in for a full disk) leaves the file as it
  // was, not with a broken last line.
  const std::string kept = Slurp(g);
  // Going past the file-size limit raises SIGXFSZ, which ends the process by default. Ignored, the
  // signal lets the write fail with an error that the append can handle.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Eight bytes of room are fewer than the rows need, so the append cannot finish. Only the soft
  // limit is lowered, which allows raising it again.
  small.rlim_cur = kept.size() + 8;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool appended = CsvAppendTarget::AppendTo(g, t, true);
  // Restored before the checks, so that nothing they write meets the small limit.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(appended);
  EXPECT_EQ(Slurp(g), kept);
  // The pane's target asks once and keeps the path until reset.
  dialogs_->path = QString::fromStdString((dir_ / "pane.csv").string());
  // Forgets any path kept from earlier use, so that the next append has to ask.
  PaneCsvTarget().Reset();
  PaneCsvTarget().Append();
  EXPECT_TRUE(PaneCsvTarget().HasPath());
  // With an empty path the dialog would answer as cancelled, so the second append depends on the
  // path kept from the first.
  dialogs_->path.clear();
  PaneCsvTarget().Append();
  EXPECT_NE(Slurp(dir_ / "pane.csv").find("10.00"), std::string::npos);
  PaneCsvTarget().Reset();
  EXPECT_FALSE(PaneCsvTarget().HasPath());
}

TEST_F(Exports, WebPageByLayerWithUnitFooter) {
  Draw();
  const std::string page = HtmlDocument(view_->layers());
  // The layer's heading cell spans its three object rows.
  EXPECT_NE(page.find("<th rowspan=3>"), std::string::npos);
  EXPECT_NE(page.find("charset=utf-8"), std::string::npos);
  EXPECT_NE(page.find("<td>10.00</td>"), std::string::npos);
  EXPECT_NE(page.find("&nbsp;"), std::string::npos);  // the point has no length
  EXPECT_NE(page.find(kbase::u16_to_utf8(tavrin_string(u"ids_lengthunit"))), std::string::npos);
  ExportMeasurementsHtml();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].extension(), ".html");
  // The opened file must hold exactly the page HtmlDocument builds, so the export adds nothing of
  // its own.
  EXPECT_EQ(Slurp(opened_[0]), page);
}

// A temporary folder where the page cannot be made: said, nothing opened.
TEST_F(Exports, WebPageSaysWhenItsTemporaryFileCannotBeMade) {
  Draw();
  // Files cannot be created under /proc, not even by root, so the failure does not depend on who
  // runs the test. TearDown unsets the variable.
  setenv("TMPDIR", "/proc/1", 1);
  ExportMeasurementsHtml();
  EXPECT_TRUE(opened_.empty());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].contains(QStringLiteral("/proc/1"))) << boxes_[0].toStdString();
}

// Nothing on the desktop takes an export: the message says where the file is and offers a copy,
// which the save dialog places where the user wants it, byte for byte. Each kind of export and
// report says it, whether the desktop refuses at once or its opener gives up afterwards.
TEST_F(Exports, NoProgramForAnExportOffersACopyElsewhere) {
  std::vector<ui::MessageBoxRequest> asked;
  // The sink captures this by reference, so assigning it later changes the reply to the following
  // boxes.
  int answer = ui::IDYES;
  ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    asked.push_back(r);
    return answer;
  });
  // Still records the path but refuses it, which stands for a desktop with no program for the
  // file.
  SetDesktopOpener([this](const fs::path& p) {
    opened_.push_back(p);
    return false;
  });
  Draw();
  const fs::path copy = dir_ / "chosen" / "kept.xlsx";
  fs::create_directories(copy.parent_path());
  dialogs_->path = QString::fromStdString(copy.string());
  // The lambda is called on the spot to build the single table of the workbook.
  const fs::path book = WriteMeasurementsToExcel({[&] {
    ExportRowTable t;
    AppendExportRows(view_->layers(), t);
    return t;
  }()});
  // The opener is offered the very file whose path the function returns, and once only.
  ASSERT_EQ(opened_, std::vector<fs::path>{book});
  ASSERT_EQ(asked.size(), 1u);
  const QString text = asked[0].text;
  EXPECT_TRUE(text.startsWith(QString::fromUtf16(tavrin_string(u"ids_noexcel")))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromStdString(book.string()))) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QString::fromUtf16(tavrin_string(u"ids_exportcopy")))) << text.toStdString();
  EXPECT_EQ(asked[0].buttons(), ui::MB_YESNO);
  EXPECT_FALSE(dialogs_->last.open);
  EXPECT_EQ(dialogs_->last.file_name, QString::fromUtf16(tavrin_string(u"ids_exportname")) + ".xlsx");
  EXPECT_EQ(dialogs_->last.default_ext, "xlsx");
  EXPECT_TRUE(dialogs_->last.filter.startsWith(QString::fromUtf16(tavrin_string(u"ids_exportfilexlsx")) + " (*.xlsx)"))
      << dialogs_->last.filter.toStdString();
  ASSERT_TRUE(fs::exists(copy));
  // The user's choice gets a copy; the file first written stays where the message says it is.
  EXPECT_EQ(Slurp(copy), Slurp(book));

  // No: nothing more is asked or written; the web page and a report say it as documents.
  answer = ui::IDNO;
  asked.clear();
  // Cleared so that an empty filter afterwards proves no save dialog was requested.
  dialogs_->last = {};
  ExportMeasurementsHtml();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].text.startsWith(QString::fromUtf16(tavrin_string(u"ids_noword"))));
  EXPECT_TRUE(asked[0].text.contains(QString::fromStdString(opened_.back().string())));
  EXPECT_EQ(opened_.back().extension(), ".html");
  EXPECT_TRUE(dialogs_->last.filter.isEmpty());  // no save dialog

  // The desktop's own opener, which gives up after it started: said the same way, on this thread.
  SetDesktopOpener({});
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  // A script that always exits with 3 plays the opener that starts and then gives up. Its folder
  // goes in front of PATH so that it is found before a real xdg-open.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 3\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  asked.clear();
  const fs::path later = WriteMeasurementsToExcel({[&] {
    ExportRowTable t;
    AppendExportRows(view_->layers(), t);
    return t;
  }()});
  EXPECT_TRUE(asked.empty());  // nothing is waited for
  // The failure arrives only after the opener process has ended, so the test waits for the box
  // with a time limit. PATH is restored before the assertion, because a failed ASSERT leaves the
  // test at once.
  const bool said = ktest::wait_for([&] { return !asked.empty(); }, 10000);
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(said);
  EXPECT_TRUE(asked[0].text.contains(QString::fromStdString(later.string()))) << asked[0].text.toStdString();
}

TEST_F(Exports, WorkbookOfTheCurrentLayerReadBack) {
  // Nothing drawn: no workbook at all.
  ExportMeasurementsExcel();
  EXPECT_TRUE(opened_.empty());
  Draw();
  ExportMeasurementsExcel();
  ASSERT_EQ(opened_.size(), 1u);
  const json j =
      Py("import openpyxl,json,sys; ws=openpyxl.load_workbook(sys.argv[1]).active; "
         "print(json.dumps([[c.value for c in r] for r in ws.iter_rows()]))",
         opened_[0]);
  // The heading row and one row for each of the three objects.
  ASSERT_EQ(j.size(), 4u);
  const auto& head = j[0];
  const std::string length = kbase::u16_to_utf8(Layout().slots[std::size_t(SlotOf(5))].header) + "(mm)";
  const auto it = std::find(head.begin(), head.end(), length);
  ASSERT_NE(it, head.end()) << head.dump();
  const std::size_t col = std::size_t(it - head.begin());
  EXPECT_EQ(j[1][col], 10.0);  // a number, as the spreadsheet keeps it
  EXPECT_EQ(j[2][col], 5.0);
}

TEST_F(Exports, PlaceholderTexts) {
  // tm_year counts from 1900 and tm_mon from 0, so these fields mean 7 March 2005, 09:05.
  std::tm t{};
  t.tm_year = 2005 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  // The two-digit year has no leading zero: 2005 gives "5". Case matters as well: mm is the month
  // and MM the minutes.
  EXPECT_EQ(ReportPlaceholderText("YY", t), "5");
  EXPECT_EQ(ReportPlaceholderText("YYYY", t), "2005");
  EXPECT_EQ(ReportPlaceholderText("mm", t), "03");
  EXPECT_EQ(ReportPlaceholderText("m", t), "3");
  EXPECT_EQ(ReportPlaceholderText("DD", t), "07");
  EXPECT_EQ(ReportPlaceholderText("HH", t), "09");
  EXPECT_EQ(ReportPlaceholderText("MM", t), "05");
  const UnitSlot& mm = Units().slots[std::size_t(Units().lengthUnit)];
  // Capitals give the unit's full name and small letters its abbreviation, each followed by the
  // superscript two, the bytes C2 B2 in UTF-8.
  EXPECT_EQ(ReportPlaceholderText("SU", t), kbase::u16_to_utf8(kbase::u16_from_field(mm.name, 64)) + "\xC2\xB2");
  EXPECT_EQ(ReportPlaceholderText("su", t),
            kbase::u16_to_utf8(kbase::u16_from_field(mm.abbreviation, 16)) + "\xC2\xB2");
  EXPECT_EQ(ReportPlaceholderText("au", t), "\xC2\xB0");
  // An unknown placeholder has no value at all, which differs from an empty text.
  EXPECT_FALSE(ReportPlaceholderText("XX", t).has_value());
}

TEST_F(Exports, WordReportFromTheInstalledTemplate) {
  Draw();
  // The report receives a pointer to this picture, so it has to live until CreateReport returns.
  const kimage::Dib picture = view_->view->RenderWithOverlays(nullptr, nullptr);
  std::vector<ExportRowTable> tables(1);
  AppendExportRows(view_->layers(), tables[0]);
  // An empty template folder gets the installed templates; the default is the product's document.
  const fs::path out = CreateReport({&picture}, tables, {});
  ASSERT_FALSE(out.empty()) << (boxes_.empty() ? "" : boxes_[0].toStdString());
  EXPECT_TRUE(fs::exists(dir_ / "templates" / "Kestrane.docx"));
  EXPECT_EQ(out.filename().string().rfind("TMP", 0), 0u);
  EXPECT_EQ(out.extension(), ".docx");
  ASSERT_EQ(opened_, std::vector<fs::path>{out});
  int st = -1;
  // The document is read by an outside library, so a file that only its own writer understands
  // would fail here.
  const json j = json::parse(Shell("/usr/bin/python3 " + kFixtures + " check-docx " + out.string(), &st));
  ASSERT_EQ(st, 0);
  ASSERT_EQ(j["tables"].size(), 1u);
  const auto& table = j["tables"][0];
  ASSERT_EQ(table.size(), 4u);  // the heading and three rows
  EXPECT_EQ(table[1][0], "1");
  bool length = false;
  // The column position depends on the layout, so the length is looked for anywhere in the first
  // object's row.
  for (const auto& cell : table[1]) length = length || cell == "10.00";
  EXPECT_TRUE(length) << table.dump();
  EXPECT_EQ(j["pictures"].size(), 1u);
  EXPECT_EQ(j["titles"][0], "");
  // No opening braces may be left, which shows that the placeholder in this paragraph was
  // replaced.
  EXPECT_EQ(j["paragraphs"][3].get<std::string>().find("{{"), std::string::npos);
}

TEST_F(Exports, WorkbookReportFromTheMenusTemplate) {
  Draw();
  const kimage::Dib picture = view_->view->RenderWithOverlays(nullptr, nullptr);
  std::vector<ExportRowTable> tables(1);
  AppendExportRows(view_->layers(), tables[0]);
  // The template is named explicitly below, so it has to be in the folder first; the pattern
  // limits the installation to workbooks.
  InstallReportTemplates(u"*.xlsx");
  const fs::path out = CreateReport({&picture}, tables, u"Kestrane.xlsx");
  ASSERT_FALSE(out.empty());
  int st = -1;
  const json j = json::parse(Shell("/usr/bin/python3 " + kFixtures + " check-xlsx " + out.string(), &st));
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(j["cells"].contains("A23")) << j.dump();
  // The row numbers 1 to 3 stand as numbers in A21 to A23, so the three objects fill consecutive
  // rows.
  EXPECT_EQ(j["cells"]["A21"][0], 1);
  EXPECT_EQ(j["cells"]["A23"][0], 3);
  EXPECT_EQ(j["cells"]["B4"][0], kbase::u16_to_utf8(tavrin_string(u"ids_angle1")));
  EXPECT_EQ(j["cells"]["B3"][0],
            kbase::u16_to_utf8(kbase::u16_from_field(Units().slots[std::size_t(Units().lengthUnit)].name, 64)));
  EXPECT_EQ(j["media"], 2);
  EXPECT_EQ(j["drawing"].get<std::string>().find("{{IP}}"), std::string::npos);
}

TEST_F(Exports, BadTemplatesAndFoldersAreReportedAndNothingIsMade) {
  std::vector<ExportRowTable> tables(1);
  // Begins like a zip archive but is none, so the failure comes from reading the content and not
  // from a missing file.
  std::ofstream(dir_ / "templates" / "bad.docx") << "PK not really";
  EXPECT_TRUE(CreateReport({}, tables, u"bad.docx").empty());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].startsWith(QString::fromUtf16(tavrin_string(u"ids_reportdamaged"))));
  // A document without placeholders.
  int st = -1;
  // The script writes sample documents into the test folder; plain.docx is the one without
  // placeholders.
  Shell("/usr/bin/python3 " + kFixtures + " make " + dir_.string(), &st);
  ASSERT_EQ(st, 0);
  fs::copy_file(dir_ / "plain.docx", dir_ / "templates" / "plain.docx");
  EXPECT_TRUE(CreateReport({}, tables, u"plain.docx").empty());
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_TRUE(boxes_[1].startsWith(QString::fromUtf16(tavrin_string(u"ids_reportnoplaceholder"))));
  // A temporary folder that cannot be written.
  InstallReportTemplates(u"*.docx");
  // Set after the template is installed, so that writing the report is the step that fails.
  setenv("TMPDIR", "/proc/1", 1);
  EXPECT_TRUE(CreateReport({}, tables, u"Kestrane.docx").empty());
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_TRUE(boxes_[2].startsWith(QString::fromUtf16(tavrin_string(u"ids_reportnowrite"))));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(Exports, EmptyReportSettingReinstallsAndUsesTheProductsTemplate) {
  kbase::SettingsStore::instance().WriteProfileString(kSettingsSection, kReportSetting, u"");
  std::vector<ExportRowTable> tables(1);
  // With no name passed and an empty setting, the templates are installed first and the default
  // one is then used.
  EXPECT_FALSE(CreateReport({}, tables, {}).empty());
  EXPECT_TRUE(fs::exists(dir_ / "templates" / "Kestrane.xlsx"));
  // A setting without an extension names a Word document.
  kbase::SettingsStore::instance().WriteProfileString(kSettingsSection, kReportSetting, u"Kestrane.");
  EXPECT_EQ(CreateReport({}, tables, {}).extension(), ".docx");
}

TEST_F(Exports, TemplateListAndReportMenu) {
  const fs::path t = dir_ / "templates";
  std::ofstream(t / "A&B.docx") << "x";
  std::ofstream(t / "sheet.xlsx") << "x";
  std::ofstream(t / ".hidden.docx") << "x";
  std::ofstream(t / "notes.txt") << "x";
  fs::create_directory(t / "folder.docx");
  // Hidden files, other extensions and folders are left out, even a folder whose name ends in
  // .docx.
  EXPECT_EQ(ReportMenuNames(), (std::vector<std::u16string>{u"A&B.docx", u"sheet.xlsx"}));
  QMenu menu;
  // The menu starts with a fixed entry, as a menu resource would have; building replaces it, so
  // two actions remain and not three.
  menu.addAction(ui::make_command_action(kCmdReportFirst, QStringLiteral("No Report"), &menu));
  BuildReportMenu(&menu, true);
  ASSERT_EQ(menu.actions().size(), 2);
  // A single ampersand in a Qt menu text marks a shortcut letter, so it is doubled to be shown.
  EXPECT_EQ(menu.actions()[0]->text(), "A&&B.docx");  // shown with its ampersand
  EXPECT_EQ(ui::command_id(menu.actions()[0]), kCmdReportFirst);
  // Command ids run on from the first in list order, so an id minus kCmdReportFirst is the index
  // into ReportMenuNames.
  EXPECT_EQ(ui::command_id(menu.actions()[1]), kCmdReportFirst + 1);
  EXPECT_TRUE(menu.actions()[1]->isEnabled());
  BuildReportMenu(&menu, false);
  EXPECT_FALSE(menu.actions()[1]->isEnabled());
  // At most the 32 items the menu has commands for.
  for (int i = 0; i < 40; ++i) std::ofstream(t / ("r" + std::to_string(i) + ".docx")) << "x";
  BuildReportMenu(&menu, true);
  EXPECT_EQ(menu.actions().size(), kMaxReportMenuItems);
  // Without templates one disabled "none".
  fs::remove_all(t);
  BuildReportMenu(&menu, true);
  ASSERT_EQ(menu.actions().size(), 1);
  EXPECT_EQ(menu.actions()[0]->text(), QString::fromUtf16(tavrin_string(u"ids_none")));
  EXPECT_FALSE(menu.actions()[0]->isEnabled());
}

TEST_F(Exports, InstalledNamesInHexadecimal) {
  // After the @ come UTF-16 units as four hexadecimal digits, low byte first: 4100 is 0x0041, "A",
  // and 4200 is "B". The extension is left as it is, and a name without the @ passes through
  // unchanged.
  const std::pair<std::u16string, std::optional<std::u16string>> cases[] = {
      {u"plain.docx", u"plain.docx"},
      {u"@41004200.docx", u"AB.docx"},
      {u"@4a006b00.xlsx", u"Jk.xlsx"},
      {u"@4G00.docx", std::nullopt},          // not a hexadecimal digit
      {u"@.docx", std::nullopt},              // an empty name
      {u"@2F0041002E00.docx", std::nullopt},  // "/A." would leave the folder
      {u"@2E002E00.docx", std::nullopt},      // ".."
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(DecodeInstalledName(in), out) << kbase::u16_to_utf8(in);
}

TEST_F(Exports, ValueListOfAnObjectWithoutValuesLeavesTheClipboard) {
  view_->mode(kDrawPoint);
  view_->click(20, 20);
  // A known text makes it visible if the export clears or overwrites the clipboard.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  ExportValueTable(*view_->last(), true, kValuesToClipboard);
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

}  // namespace
}  // namespace kmeasure

#include "views/view_reports.h"

namespace kmeasure {
namespace {

// The image view's commands: Current Report with the default template, a Report item by its index.
TEST_F(Exports, ViewCommandsMakeTheReports) {
  // The static initialiser installs the command handlers once per process, even when the test is
  // repeated.
  static const bool installed = (kviews::install_view_reports(), true);
  (void)installed;
  InstallReportTemplatesWhenNone();  // as start-up does for a user without templates
  Draw();
  view_->view->OnCmdMsg(kCmdCurrentReport, 0);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].extension(), ".docx");
  const auto names = ReportMenuNames();
  ASSERT_EQ(names.size(), 2u);
  // The names are sorted, so index 0 is the document and index 1 the workbook.
  view_->view->OnCmdMsg(kCmdReportFirst + 1, 0);  // the workbook
  ASSERT_EQ(opened_.size(), 2u);
  EXPECT_EQ(opened_[1].extension(), ".xlsx");
  view_->view->OnCmdMsg(kCmdReportFirst + 5, 0);  // past the list: nothing
  EXPECT_EQ(opened_.size(), 2u);
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace kmeasure

// Reports filled from templates that the outside writers made, read back by the outside readers
// (python-docx, openpyxl) and converted by LibreOffice.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/office/package.h"
#include "platform/office/report.h"
#include "platform/office/xlsx_writer.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kFixtures = std::string(K_SOURCE_DIR) + "/tests/platform/office/office_fixtures.py";

std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = st;
  return out;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class OfficeReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("office_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    int st = -1;
    Shell("/usr/bin/python3 " + kFixtures + " make " + dir_.string() + " 2>&1", &st);
    ASSERT_EQ(st, 0);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  koffice::ReportContent Content() const {
    koffice::ReportContent c;
    c.text = [](const std::string& n) -> std::optional<std::string> {
      if (n == "YYYY") return "2026";
      if (n == "mm") return "03";
      if (n == "lu") return "mm";
      if (n == "LU") return "millimetre";
      if (n == "su") return "mm\xC2\xB2";
      if (n == "au") return "\xC2\xB0";
      return std::nullopt;
    };
    c.header = {"No.", "Name", "Length(mm)"};
    c.tables.push_back({{{"1", "Line", "12.5"}, {"2", "Circle", "3.25"}, {"3", "Point", ""}}});
    c.tables.push_back({{{"1", "Area", "100"}, {"2", "Angle", "45.5"}}});
    c.pictures.push_back({Slurp(dir_ / "wide.png"), 40, 20});
    c.pictures.push_back({Slurp(dir_ / "tall.png"), 20, 40});
    return c;
  }

  fs::path Fill(const std::string& name, bool excel, koffice::FillResult* result = nullptr) {
    koffice::Package pkg;
    std::string err;
    EXPECT_TRUE(pkg.Load(dir_ / name, err)) << err;
    const auto r = excel ? koffice::FillExcelReport(pkg, Content()) : koffice::FillWordReport(pkg, Content());
    if (result) *result = r;
    std::string bytes;
    EXPECT_TRUE(pkg.Serialize(bytes, err)) << err;
    const fs::path out = dir_ / ("out_" + name);
    std::ofstream(out, std::ios::binary) << bytes;
    return out;
  }

  static json Check(const char* kind, const fs::path& file) {
    int st = -1;
    const std::string out = Shell("/usr/bin/python3 " + kFixtures + " " + kind + " " + file.string(), &st);
    EXPECT_EQ(st, 0) << out;
    return json::parse(out, nullptr, false);
  }

  static fs::path dir_;
};
fs::path OfficeReport::dir_;

TEST_F(OfficeReport, WordTextPlaceholdersAlsoAcrossRunsAndInTheHeader) {
  koffice::FillResult r;
  const json j = Check("check-docx", Fill("report.docx", false, &r));
  ASSERT_TRUE(r.ok) << r.error;
  const auto& p = j["paragraphs"];
  EXPECT_EQ(p[0], "Year 2026 month 03");
  EXPECT_EQ(p[1], "Unit mm area mm\u00b2 angle \u00b0");
  // Cells by row and from the end; unknown names and tables that do not exist stay as written.
  EXPECT_EQ(p[2], "Second Circle last Point unknown {{XYZ}} left {{MT.9.1.1}}");
  EXPECT_EQ(j["header"][0], "Header 2026");
}

TEST_F(OfficeReport, WordTablesGrowAndSplitTheirLastColumn) {
  const json j = Check("check-docx", Fill("report.docx", false));
  // {{MT}} alone in a one-column table: three columns, a row per measurement of both tables.
  const json all = json::array({json::array({"1", "Line", "12.5"}), json::array({"2", "Circle", "3.25"}),
                                json::array({"3", "Point", ""}), json::array({"1", "Area", "100"}),
                                json::array({"2", "Angle", "45.5"})});
  EXPECT_EQ(j["tables"][0], all);
  // A row placeholder in an inner column fills to the right only as far as the table goes; the
  // table placeholder adds rows before its own row.
  const json t2 = json::array(
      {json::array({"Name", "1", "Line"}), json::array({"1", "Area", "100"}), json::array({"2", "Angle", "45.5"})});
  EXPECT_EQ(j["tables"][1], t2);
}

TEST_F(OfficeReport, WordPicturesByNumberFitTheirPlaceholders) {
  const json j = Check("check-docx", Fill("report.docx", false));
  // {{IP2}} comes first and takes the second (tall) picture; both keep their aspect inside 2 x 1 in.
  EXPECT_EQ(j["pictures"], json::array({json::array({457200, 914400}), json::array({1828800, 914400})}));
  EXPECT_EQ(j["titles"], json::array({"", ""}));
  EXPECT_EQ(j["media"], 3);
}

TEST_F(OfficeReport, WorkbookRowsHeadingsFormatsAndMovedCells) {
  koffice::FillResult r;
  const json j = Check("check-xlsx", Fill("report.xlsx", true, &r));
  ASSERT_TRUE(r.ok) << r.error;
  const auto& c = j["cells"];
  EXPECT_EQ(c["A1"][0], "Report 2026");
  EXPECT_EQ(c["A2"][0], "millimetre");
  EXPECT_EQ(c["B2"][0], "Circle");
  EXPECT_EQ(c["C2"][0], "n=3");
  EXPECT_EQ(c["A4"][0], "No.");
  EXPECT_EQ(c["C4"][0], "Length(mm)");
  // Five rows from row 5, numbers as numbers, each row bold like the placeholder row.
  EXPECT_EQ(c["A5"][0], 1);
  EXPECT_EQ(c["A5"][1], "int");
  EXPECT_EQ(c["C5"][0], 12.5);
  EXPECT_EQ(c["B9"][0], "Angle");
  EXPECT_EQ(c["C9"][0], 45.5);
  for (const char* cell : {"A5", "B6", "C8", "A9"}) EXPECT_EQ(c[cell][2], true) << cell;
  EXPECT_FALSE(c.contains("C7"));  // the point has no length
  // What stood below moved down with its formula and merge.
  EXPECT_EQ(c["A10"][0], "Total");
  EXPECT_EQ(c["B10"][0], "=SUM(B9:B9)");
  EXPECT_EQ(j["merged"], json::array({"A12:B12"}));
  // Placeholders beyond row 128 or right of Z are not looked for.
  EXPECT_EQ(c["Z134"][0], "{{MT}}");
  EXPECT_EQ(c["AA3"][0], "{{MT}}");
}

TEST_F(OfficeReport, WorkbookPictureKeepsItsCornerAndFits) {
  const json j = Check("check-xlsx", Fill("report.xlsx", true));
  const std::string d = j["drawing"];
  EXPECT_NE(d.find("xdr:oneCellAnchor"), std::string::npos);
  EXPECT_NE(d.find("cx=\"1828800\" cy=\"914400\""), std::string::npos);
  EXPECT_EQ(d.find("{{IP}}"), std::string::npos);
  EXPECT_EQ(j["media"], 2);
}

TEST_F(OfficeReport, LibreOfficeOpensWhatWasWritten) {
  const fs::path docx = Fill("report.docx", false);
  const fs::path xlsx = Fill("report.xlsx", true);
  const fs::path out = dir_ / "converted";
  const std::string profile = "-env:UserInstallation=file://" + (dir_ / "lo-profile").string();
  int st = -1;
  const std::string log =
      Shell("HOME=" + dir_.string() + " soffice " + profile + " --headless --convert-to txt:Text --outdir " +
                out.string() + " " + docx.string() + " 2>&1 && HOME=" + dir_.string() + " soffice " + profile +
                " --headless --convert-to csv --outdir " + out.string() + " " + xlsx.string() + " 2>&1",
            &st);
  ASSERT_EQ(st, 0) << log;
  const std::string text = Slurp(out / "out_report.txt");
  EXPECT_NE(text.find("Year 2026 month 03"), std::string::npos) << text;
  EXPECT_NE(text.find("Circle"), std::string::npos);
  const std::string csv = Slurp(out / "out_report.csv");
  EXPECT_NE(csv.find("2,Angle,45.5"), std::string::npos) << csv;
}

TEST_F(OfficeReport, DamagedAndEmptyTemplates) {
  // A cut-off file is refused with a reason, nothing read.
  const std::string whole = Slurp(dir_ / "report.docx");
  koffice::Package pkg;
  std::string err;
  EXPECT_FALSE(pkg.LoadBytes(whole.substr(0, whole.size() / 2), err));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(pkg.Names().empty());
  EXPECT_FALSE(pkg.LoadBytes("not a zip at all", err));
  // A document with nothing to fill reports that and stays as it was.
  ASSERT_TRUE(pkg.Load(dir_ / "plain.docx", err)) << err;
  const std::string before = *pkg.Part("word/document.xml");
  const auto r = koffice::FillWordReport(pkg, Content());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.placeholders, 0);
  EXPECT_EQ(*pkg.Part("word/document.xml"), before);
  // A workbook is not a Word document.
  ASSERT_TRUE(pkg.Load(dir_ / "report.xlsx", err));
  EXPECT_FALSE(koffice::FillWordReport(pkg, Content()).ok);
}

TEST(OfficeCells, NumbersAndColumnNames) {
  const std::pair<const char*, bool> numbers[] = {{"12.5", true}, {"-3", true},    {"1e-3", true},     {".5", true},
                                                  {"", false},    {" 1", false},   {"1,5", false},     {"0x10", false},
                                                  {"inf", false}, {"=1+1", false}, {"12.5 mm", false}, {"1e", false}};
  for (const auto& [text, ok] : numbers) EXPECT_EQ(koffice::IsPlainNumber(text), ok) << text;
  EXPECT_EQ(koffice::ColumnName(0), "A");
  EXPECT_EQ(koffice::ColumnName(25), "Z");
  EXPECT_EQ(koffice::ColumnName(26), "AA");
  EXPECT_EQ(koffice::ColumnName(701), "ZZ");
  EXPECT_EQ(koffice::ParseRowPlaceholder("{{MT.2}}").kind, koffice::RowPlaceholder::Kind::Table);
  EXPECT_EQ(koffice::ParseRowPlaceholder("{{MT.02}}").kind, koffice::RowPlaceholder::Kind::None);
  EXPECT_EQ(koffice::ParseRowPlaceholder("{{MT.1.3}}").row, 3);
  EXPECT_EQ(koffice::ParseRowPlaceholder(" {{MT}}").kind, koffice::RowPlaceholder::Kind::None);
}

TEST_F(OfficeReport, NewWorkbookReadBack) {
  koffice::XlsxWriter w;
  w.Cell(0, 0, "Length(mm)");
  w.Cell(1, 0, "12.50");
  w.Cell(2, 0, "=HYPERLINK(\"x\")");
  w.Cell(1, 27, "3.5");
  // A number shows the decimals its text has, trailing zeros too; a whole number or one with an
  // exponent keeps the sheet's general form.
  const std::pair<const char*, const char*> shown[] = {
      {"1.1250", "0.0000"}, {"-0.50", "0.00"}, {"7", "General"}, {"2.5e-3", "General"}, {"12.", "General"}};
  for (std::size_t i = 0; i < std::size(shown); ++i) w.Cell(int(i), 3, shown[i].first);
  w.AutoFitColumn(0);
  const fs::path out = dir_ / "new.xlsx";
  ASSERT_EQ(w.Save(out), "");
  const json j = Check("check-xlsx", out);
  EXPECT_EQ(j["cells"]["A1"][0], "Length(mm)");
  EXPECT_EQ(j["cells"]["A2"][0], 12.5);
  EXPECT_EQ(j["cells"]["A3"][0], "=HYPERLINK(\"x\")");  // text, never a formula
  EXPECT_EQ(j["cells"]["A3"][1], "str");
  EXPECT_EQ(j["cells"]["AB2"][0], 3.5);
  EXPECT_EQ(j["cells"]["A2"][3], "0.00");
  for (std::size_t i = 0; i < std::size(shown); ++i) {
    const auto& cell = j["cells"]["D" + std::to_string(i + 1)];
    EXPECT_NE(cell[1], "str") << shown[i].first;
    EXPECT_EQ(cell[3], shown[i].second) << shown[i].first;
  }
  // A folder that cannot be written to gives a reason and leaves nothing.
  EXPECT_NE(w.Save("/proc/no/such/folder/x.xlsx"), "");
}

TEST_F(OfficeReport, TypedCellsAndAPicture) {
  // A 2 x 2 PNG.
  const std::vector<unsigned char> png = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x38, 0x21, 0x27, 0x07, 0x44, 0x0c, 0x10, 0x0a, 0x00, 0x1f, 0x26, 0x04, 0x11,
      0xa2, 0x8f, 0x22, 0xaf, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  koffice::XlsxWriter w;
  w.Text(0, 0, "007");  // stays text although it reads as a number
  w.Number(1, 0, 2.25);
  w.Number(2, 0, -3);
  w.Picture(4, 1, png, 2.0 / 3.0, 2.0 / 3.0);
  const fs::path out = dir_ / "typed.xlsx";
  ASSERT_EQ(w.Save(out), "");
  const json j = Check("check-xlsx", out);
  EXPECT_EQ(j["cells"]["A1"][0], "007");
  EXPECT_EQ(j["cells"]["A1"][1], "str");
  EXPECT_EQ(j["cells"]["A2"][0], 2.25);
  EXPECT_EQ(j["cells"]["A3"][0], -3);
  EXPECT_EQ(j["media"], 1);
}

// A workbook a killed save left beside its target goes at the next save there.
TEST_F(OfficeReport, WorkbookLeftByAKilledSaveGoesAtTheNextSave) {
  const fs::path left = dir_ / ".kxQ1w2E3.xlsx";
  std::ofstream(left) << "PK";
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
  koffice::XlsxWriter w;
  w.Number(0, 0, 1);
  ASSERT_EQ(w.Save(dir_ / "next.xlsx"), "");
  EXPECT_FALSE(fs::exists(left));
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().native().rfind(".kx", 0), std::string::npos) << e.path();
}

// A sheet whose spooled XML is a few megabytes but whose zip stays small.
koffice::XlsxWriter BigSheet() {
  koffice::XlsxWriter w;
  for (int r = 0; r < 20000; ++r)
    for (int c = 0; c < 8; ++c) w.Number(r, c, 1);
  return w;
}

// Runs body in a child process; its exit status (0 = the expectation held) comes back.
template <class F>
int InChild(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A failed spool (a file-size limit, a full temporary folder) is a failure: the old workbook stays.
TEST_F(OfficeReport, SpoolFailureKeepsTheOldFile) {
  const fs::path sub = dir_ / "spool";
  fs::create_directories(sub);
  const fs::path out = sub / "book.xlsx";
  {
    koffice::XlsxWriter w;
    w.Cell(0, 0, "old");
    ASSERT_EQ(w.Save(out), "");
  }
  const std::string before = Slurp(out);
  const auto names = Names(sub);

  // The spool file outgrows RLIMIT_FSIZE; the zip itself would fit.
  EXPECT_EQ(InChild([&] {
              std::signal(SIGXFSZ, SIG_IGN);
              const rlimit lim{1 << 20, 1 << 20};
              ::setrlimit(RLIMIT_FSIZE, &lim);
              return BigSheet().Save(out).empty() ? 1 : 0;
            }),
            0);
  EXPECT_TRUE(Slurp(out) == before) << "the old workbook was replaced";
  EXPECT_EQ(Names(sub), names);  // no temporary left behind

  // A 256 KiB file system as the temporary folder, in a mount namespace of a child.
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  const int full = InChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) return 77;
    ::setenv("TMPDIR", small.c_str(), 1);
    if (BigSheet().Save(out).empty()) return 1;
    // The workbook on the full file system itself fails too, leaving nothing there.
    if (BigSheet().Save(small / "book.xlsx").empty()) return 2;
    return fs::is_empty(small) ? 0 : 3;
  });
  if (full == 77) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_EQ(full, 0);
  EXPECT_TRUE(Slurp(out) == before) << "the old workbook was replaced";
  EXPECT_EQ(Names(sub), names);
}

TEST_F(OfficeReport, ReplacedWorkbookKeepsItsMode) {
  const fs::path out = dir_ / "mode.xlsx";
  koffice::XlsxWriter w;
  w.Cell(0, 0, "x");
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_EQ(w.Save(out), "");
  EXPECT_EQ(fs::status(out).permissions(), fs::perms(0666 & ~mask));  // not the temporary's 0600
  fs::permissions(out, fs::perms(0640));
  ASSERT_EQ(w.Save(out), "");
  EXPECT_EQ(fs::status(out).permissions(), fs::perms(0640));
  EXPECT_EQ(Check("check-xlsx", out)["cells"]["A1"][0], "x");
}

}  // namespace

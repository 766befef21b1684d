// The report templates page: the template folder filled from the installed templates, the default
// template, editing, cloning, deleting and resetting.
#include <QComboBox>
#include <QPlainTextEdit>
#include <fstream>

#include "app/prefs/preferences_sheet.h"
#include "app/prefs/report_page.h"
#include "measure/export/export_ids.h"
#include "measure/export/measure_exports.h"
#include "measure/export/report_templates.h"
#include "tests/app/prefs/fixture.h"

namespace {

namespace fs = std::filesystem;
using kapp::CReportPage;

// Runs the page on a private template folder, filled from the source tree's templates, and starts
// no outside program.
class ReportPage : public ktest::PrefsTest {
 protected:
  void SetUp() override {
    PrefsTest::SetUp();
    // Only the installed templates' folder is given. The user's folder lies below XDG_DATA_HOME,
    // which the base SetUp has to set first.
    kmeasure::SetReportFolders({}, fs::path(K_SOURCE_DIR) / "resources" / "mso");
    // Records the path instead of starting a program; `opener_works_` decides whether the page is
    // told that it worked.
    kmeasure::SetDesktopOpener([this](const fs::path& p) {
      opened_.push_back(p);
      return opener_works_;
    });
  }
  // The hooks outlive a test unless removed, and the opener captures this fixture, so they are
  // cleared before it goes.
  void TearDown() override {
    kmeasure::SetDesktopOpener({});
    kmeasure::SetReportFolders({}, {});
    ui::Dialog::set_modal_runner({});
    PrefsTest::TearDown();
  }
  fs::path folder() const { return dir_ / "data" / "Varnolt" / "Kestrane"; }
  // Also checks that the path kept as each entry's data ends in the file name shown.
  static QStringList entries(CReportPage& p) {
    QStringList l;
    for (int i = 0; i < p.combo()->count(); ++i) {
      EXPECT_EQ(fs::path(p.combo()->itemData(i).toString().toStdString()).filename().string(),
                p.combo()->itemText(i).toStdString());
      l << p.combo()->itemText(i);
    }
    return l;
  }
  void clone_as(const QString& name) {
    // Takes the place of the modal loop: fills in the name and presses OK. The name is captured by
    // value because the runner is called later, from `OnClone`.
    ui::Dialog::set_modal_runner([name](ui::Dialog& d) {
      d.SetDlgItemText(kmeasure::CNameDlg::kEdit, name);
      d.ClickButton(ui::IDOK);
    });
  }
  std::vector<fs::path> opened_;
  bool opener_works_ = true;
};

TEST_F(ReportPage, AnEmptyFolderGetsTheInstalledTemplates) {
  CReportPage page;
  page.Create();
  EXPECT_EQ(entries(page), (QStringList{"Kestrane.docx", "Kestrane.xlsx"}));
  EXPECT_TRUE(fs::exists(folder() / "Kestrane.docx"));
  EXPECT_EQ(page.combo()->currentIndex(), 0);
  EXPECT_TRUE(page.IsControlEnabled(kapp::kReportDelete));
  EXPECT_EQ(page.GetDlgItemText(kapp::kReportTip), text(u"ids_reporttip"));
  // Apply keeps the choice by its file name.
  page.combo()->setCurrentIndex(1);
  page.OnSelChange();
  EXPECT_TRUE(page.is_modified());
  EXPECT_TRUE(page.OnApply());
  EXPECT_EQ(store().GetProfileString(u"Settings", u"Report", u""), u"Kestrane.xlsx");
}

TEST_F(ReportPage, ADefaultThatIsGoneSelectsTheFirstAndOneTemplateCannotBeDeleted) {
  fs::create_directories(folder());
  // Has to exist before `Create`, since one file is enough to keep the installed templates from
  // being copied in.
  std::ofstream(folder() / "only.docx") << "x";
  store().WriteProfileString(u"Settings", u"Report", u"gone.docx");
  CReportPage page;
  page.Create();
  EXPECT_EQ(entries(page), QStringList{"only.docx"});  // not empty: nothing installed
  EXPECT_EQ(page.combo()->currentIndex(), 0);
  EXPECT_FALSE(page.IsControlEnabled(kapp::kReportDelete));
  // Apply stores the entry shown even though nothing was changed, which replaces the missing
  // "gone.docx".
  page.OnApply();
  EXPECT_EQ(store().GetProfileString(u"Settings", u"Report", u""), u"only.docx");
}

TEST_F(ReportPage, CloneNamesAndTheirChecks) {
  // A trailing dot is completed, an extension already there is kept whatever its case, and a bare
  // name gets one.
  const std::pair<const char*, const char*> names[] = {{"a.", "a.docx"}, {"b.DOCX", "b.DOCX"}, {"c", "c.docx"}};
  for (const auto& [in, out] : names) EXPECT_EQ(kapp::ReportCloneFileName(in, ".docx"), out);
  CReportPage page;
  page.Create();
  // The selected template decides the clone's extension. "Kestrane" therefore becomes
  // Kestrane.xlsx and meets an existing file, while "Weekly" loses its blanks and becomes
  // Weekly.xlsx.
  page.combo()->setCurrentIndex(1);  // the workbook
  clone_as("What?");
  page.OnClone();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_.back(), text(u"ids_filenr"));
  clone_as("Kestrane");
  page.OnClone();
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_.back(), text(u"ids_errsamename"));
  EXPECT_EQ(page.combo()->count(), 2);
  clone_as("  Weekly  ");
  page.OnClone();
  EXPECT_TRUE(fs::exists(folder() / "Weekly.xlsx"));
  EXPECT_EQ(page.combo()->count(), 3);
  ASSERT_EQ(opened_.size(), 1u);  // opened for editing
  EXPECT_EQ(opened_[0].filename(), "Weekly.xlsx");
  // A clone changes the folder, not a setting, so there is nothing to apply.
  EXPECT_FALSE(page.is_modified());
}

TEST_F(ReportPage, DeleteAsksAndResetReinstalls) {
  CReportPage page;
  page.Create();
  answer_ = ui::IDNO;
  page.OnDelete();
  EXPECT_EQ(page.combo()->count(), 2);
  answer_ = ui::IDYES;
  // Deletes the selected entry, Kestrane.docx at index 0. The workbook is then the last template
  // left, so Delete is disabled.
  page.OnDelete();
  EXPECT_EQ(entries(page), QStringList{"Kestrane.xlsx"});
  EXPECT_FALSE(fs::exists(folder() / "Kestrane.docx"));
  EXPECT_FALSE(page.IsControlEnabled(kapp::kReportDelete));
  std::ofstream(folder() / "mine.docx") << "x";
  // `answer_` is still Yes here. Reset removes the user's own file as well as bringing back the
  // deleted template.
  page.OnReset();
  EXPECT_EQ(entries(page), (QStringList{"Kestrane.docx", "Kestrane.xlsx"}));
  EXPECT_FALSE(fs::exists(folder() / "mine.docx"));
}

TEST_F(ReportPage, EditWithoutAProgramSaysSo) {
  CReportPage page;
  page.Create();
  opener_works_ = false;
  page.OnEdit();
  // The opener was tried once and reported failure; the box follows from that result.
  ASSERT_EQ(opened_.size(), 1u);
  ASSERT_EQ(boxes_.size(), 1u);
  // The template's own path follows, so the user can open it by hand.
  EXPECT_EQ(boxes_[0], text(u"ids_noword") + "\n" + QString::fromStdString(opened_[0].string()));
}

}  // namespace

namespace {

TEST_F(ReportPage, TheSheetShowsThePageWithItsTextsWhole) {
  kapp::CPreferencesSheet sheet(nullptr, 0, kapp::preferences_page_index(kapp::PrefsPage::report, false));
  sheet.Create();
  sheet.show();
  // Layout has to run before the widths and heights below mean anything.
  QApplication::processEvents();
  CReportPage& page = sheet.report;
  ASSERT_TRUE(page.isVisible());
  for (int id : {kapp::kReportEdit, kapp::kReportClone, kapp::kReportDelete, kapp::kReportReset}) {
    QWidget* b = page.control(id);
    // A button narrower than its size hint would cut off its caption.
    EXPECT_GE(b->width(), b->sizeHint().width()) << id;
  }
  auto* tip = page.findChild<QPlainTextEdit*>();
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->isVisible());
  EXPECT_TRUE(tip->isReadOnly());
  EXPECT_EQ(tip->toPlainText(), text(u"ids_reporttip"));
  EXPECT_GE(tip->height(), tip->fontMetrics().lineSpacing() * 6);
  // Saves a picture only if the variable is set; the checks do not depend on it.
  if (const char* shot = std::getenv("KESTRANE_SCREENSHOT_DIR"))
    sheet.grab().save(QString::fromLocal8Bit(shot) + "/report_page.png");
}

}  // namespace

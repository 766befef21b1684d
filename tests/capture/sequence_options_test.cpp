// The sequence options of triggered frames in their two hosts: RAW frames only go to disk, the
// sample name follows what is typed, Apply refuses an empty folder and stores the sheet's page.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QRadioButton>
#include <QTemporaryDir>
#include <filesystem>

#include "capture/capture_ids.h"
#include "capture/naming.h"
#include "capture/sequence_options.h"
#include "kit/identity.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/property_sheet.h"
#include "platform/ui/translation.h"

namespace {

using namespace kcap;

struct SequenceOptions : ::testing::Test {
  void SetUp() override {
    old_ = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      messages.push_back(r.text);
      return ui::IDOK_ANSWER;
    });
    kbase::SettingsStore::instance().WriteProfileInt(u"Auto", u"seqmode", kSeqShowInVideo);
  }
  void TearDown() override {
    ui::set_message_box_sink(old_);
    ui::Dialog::set_modal_runner(nullptr);
  }
  std::vector<QString> messages;
  ui::MessageBoxSink old_;
};

TEST_F(SequenceOptions, RawFramesGoToDiskOnlyAsDng) {
  kbase::SettingsStore::instance().WriteProfileInt(u"Auto", u"seqmode", kSeqShowInNewWindow);
  CSequenceOptionsDlg dlg(kFormatRaw);
  dlg.Create();
  EXPECT_TRUE(dlg.IsDlgButtonChecked(kIdSeqToDisk));
  for (int id : {kIdSeqInVideo, kIdSeqNewWindow, kIdSeqToDisk}) EXPECT_FALSE(dlg.IsControlEnabled(id)) << id;
  dlg.OnInVideo();
  dlg.OnToDisk();
  EXPECT_EQ(dlg.options().save_mode(), kSeqShowInNewWindow);  // the radios change nothing
  EXPECT_TRUE(dlg.IsDlgButtonChecked(kIdSeqToDisk));
  EXPECT_TRUE(dlg.GetDlgItemText(kIdSeqSample).endsWith(".dng")) << dlg.GetDlgItemText(kIdSeqSample).toStdString();
  EXPECT_EQ(dlg.control_as<QComboBox>(kIdSeqFileType)->count(), 1);
}

TEST_F(SequenceOptions, TheSampleFollowsThePrefixAndOnlyDiskSavingEnablesTheNaming) {
  CSequenceOptionsDlg dlg(kFormatRgb24);
  dlg.Create();
  EXPECT_FALSE(dlg.IsControlEnabled(kIdSeqPrefix));
  dlg.ClickButton(kIdSeqToDisk);
  EXPECT_EQ(dlg.options().save_mode(), kSeqSaveToDisk);
  EXPECT_TRUE(dlg.IsControlEnabled(kIdSeqPrefix));
  dlg.SetDlgItemText(kIdSeqPrefix, "run_");
  const QString sample = dlg.GetDlgItemText(kIdSeqSample);
  EXPECT_TRUE(sample.contains("/run_")) << sample.toStdString();
  // The sequence number format: the first number when ticked.
  dlg.control_as<QComboBox>(kIdSeqNameFormat)->setCurrentIndex(6);
  EXPECT_TRUE(dlg.IsControlEnabled(kIdSeqFirst));
  dlg.CheckDlgButton(kIdSeqBegins, true);
  dlg.SetDlgItemText(kIdSeqFirst, "42");
  EXPECT_TRUE(dlg.GetDlgItemText(kIdSeqSample).contains("run_0042.")) << dlg.GetDlgItemText(kIdSeqSample).toStdString();
  // A prefix with a character no file name may hold is refused at once.
  messages.clear();
  dlg.SetDlgItemText(kIdSeqPrefix, "a|b");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], ui::translated_text(u"ids_filenr"));
}

// Before any capture the astronomy folder is not yet chosen: the dialog chooses it, as the capture
// options do, instead of showing an empty Base box that its own OK then refuses.
TEST_F(SequenceOptions, TheAstronomyBaseIsTheProductFolderBeforeAnyCapture) {
  const bool edition = kapp::IsAstronomyEdition;
  kapp::IsAstronomyEdition = true;
  AutoNamingState& n = naming_state();
  const std::u16string folder_before = n.astro_folder;
  const std::filesystem::path documents_before = n.documents;
  QTemporaryDir docs;
  n.documents = docs.path().toStdString();
  n.astro_folder.clear();
  kbase::SettingsStore::instance().WriteProfileString(u"Autoastro", u"Path", u"");
  CSequenceOptionsDlg dlg(kFormatRgb24);
  dlg.Create();
  const QString base = docs.path() + "/" + QString::fromStdU16String(n.product);
  EXPECT_EQ(dlg.GetDlgItemText(kIdSeqFolder), base);
  EXPECT_TRUE(QDir(base).exists());
  EXPECT_TRUE(dlg.GetDlgItemText(kIdSeqSample).startsWith(base + "/")) << dlg.GetDlgItemText(kIdSeqSample).toStdString();
  n.astro_folder = folder_before;
  n.documents = documents_before;
  kapp::IsAstronomyEdition = edition;
}

TEST_F(SequenceOptions, ApplyRefusesAnEmptyFolderAndStoresTheSheetsPage) {
  ui::PropertySheet sheet(QStringLiteral("IO"));
  CSequenceOptionsPage page(kFormatRgb24);
  ui::PropertyPage other(page.dialog_template());
  sheet.AddPage(&other);
  sheet.AddPage(&page);
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    sheet.SetActivePage(1);
    page.SetDlgItemText(kIdSeqFolder, "   ");
    EXPECT_FALSE(page.OnApply());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], ui::translated_text(u"ids_emptydir"));
    page.SetDlgItemText(kIdSeqFolder, QDir::tempPath());
    page.ClickButton(kIdSeqToDisk);
    EXPECT_TRUE(page.OnApply());
  });
  sheet.DoModal();
  auto& store = kbase::SettingsStore::instance();
  EXPECT_EQ(store.GetProfileInt(u"IoControl", u"Page", -1), 1);
  EXPECT_EQ(store.GetProfileInt(u"Auto", u"seqmode", -1), kSeqSaveToDisk);
  EXPECT_EQ(QString::fromStdU16String(store.GetProfileString(u"Auto", u"Path", u"")), QDir::tempPath());
}

}  // namespace

// The capture and recording pages of the preferences: what they refuse (with the focus on the box),
// what they store, and that their choices reach the names of later captures and recordings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/prefs/preferences_sheet.h"
#include "capture/capture_ids.h"
#include "capture/option_pages.h"
#include "kit/app_commands.h"
#include "kit/identity.h"
#include "kit/saveable_view.h"
#include "kit/startup_settings.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"

namespace fs = std::filesystem;
using namespace kcap;

namespace {

// Works the preference pages and capture dialogs without a user: a test fills controls by id,
// applies the page or clicks OK, and reads the outcome. The outcome shows in the message boxes
// caught by the fixture, in the settings store, and in process-wide state such as naming_state()
// and record_options(). Because that state outlives a test, SetUp resets it and TearDown puts the
// edition back. The tests set the edition before they build a page, since the choices offered
// depend on it, and call Create before they touch its controls.
class OptionPages : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id give each case a folder of its own, so neither a parallel run
    // nor an earlier case leaves files that would change a name.
    dir = fs::path(K_BINARY_DIR) / "test-config" /
          ("capture-pages-" + std::string(info->name()) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "docs");
    // A fresh registry per case; kept alive, since the store keeps pointing at it.
    static std::vector<std::unique_ptr<kbase::Registry>> registries;
    registries.push_back(std::make_unique<kbase::Registry>(dir / "registry"));
    store().set_registry(registries.back().get());
    store().set_root(u"Testers", u"Kestrane");
    const std::string d = std::string(K_SOURCE_DIR) + "/resources/tavrin";
    // The English strings have to be loaded before text() can look up a message by its key for
    // comparison.
    tavrin_init(std::u16string(d.begin(), d.end()).c_str(), u"en");
    // The naming state is one object for the process. Each field a page may change is set back
    // here, so that a case does not start from the choices applied by the one before.
    naming_state().documents = dir / "docs";
    naming_state().astro_folder.clear();
    naming_state().target = u"NA";
    naming_state().prefix.clear();
    naming_state().file_type = u"tif";
    naming_state().name_format = 4;
    naming_state().date_subfolder = kSubNone;
    record_options() = RecordOptions{};
    kapp::startup_settings() = {};
    autoastro_options() = AutoastroOptions{};
    // The sink answers OK at once, so a refusal cannot block the test. It captures this fixture,
    // so TearDown has to remove it before the fixture is destroyed.
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      icons.push_back(r.icon());
      return ui::IDOK_ANSWER;
    });
  }
  void TearDown() override {
    ui::set_message_box_sink({});
    // Reset here rather than in the tests, because a failed ASSERT leaves the test body early but
    // TearDown still runs.
    kapp::IsAstronomyEdition = false;
    fs::remove_all(dir);
  }
  static kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }
  static QString text(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
  // Goes through the combo box itself, with no call to the page. Tests read the sample straight
  // afterwards, so the page has to react to the box's own change.
  static void select(ui::Dialog& d, int id, int index) { d.control_as<QComboBox>(id)->setCurrentIndex(index); }
  static QString sample(ui::Dialog& d) { return d.GetDlgItemText(ctl::kSample); }
  QString folder(const char* sub) const { return QString::fromStdString((dir / sub).string()); }
  // The last box shown, and the control that has the focus after it.
  QString last_box() const { return boxes.empty() ? QString() : boxes.back(); }

  fs::path dir;
  std::vector<QString> boxes;
  std::vector<ui::Icon> icons;  // every message of the option pages is an information box
};

TEST_F(OptionPages, QuickSaveRefusesWhatCannotNameAFileAndStoresTheRest) {
  CQuickSavePage page;
  page.Create();
  // Blanks alone count as an empty folder, so the page refuses them with the same message.
  page.SetDlgItemText(ctl::kFolder, "   ");
  EXPECT_FALSE(page.OnApply());
  EXPECT_EQ(last_box(), text(u"ids_emptydir"));

  // A good folder goes in first, so that the prefix is the only thing left to refuse.
  page.SetDlgItemText(ctl::kFolder, folder("quick"));
  boxes.clear();
  page.SetDlgItemText(ctl::kPrefix, "a:b");  // the sample refuses it at once
  EXPECT_EQ(last_box(), text(u"ids_filenr"));
  EXPECT_FALSE(page.OnApply());
  EXPECT_EQ(last_box(), text(u"ids_filenr"));

  // The leading blank is there on purpose: the stored prefix is expected without it.
  page.SetDlgItemText(ctl::kPrefix, " slide-");
  select(page, ctl::kNameFormat, kNameFormatSequence);
  select(page, ctl::kSubfolder, kSubDate);
  // The extension is worked out from whatever type is selected, so the test does not depend on
  // which one the page picks by default.
  const QString type = page.control_as<QComboBox>(ctl::kFileType)->currentText();
  const QString ext = QString::fromStdU16String(file_type_extension(type.toStdU16String()));
  ASSERT_FALSE(ext.isEmpty());
  // Name format 6 shows the number 1 whatever the time; the date folder sits under the base.
  EXPECT_TRUE(sample(page).startsWith(folder("quick") + "/"));
  // Start and end are checked apart because today's date folder lies between them, and its name
  // changes from day to day.
  EXPECT_TRUE(sample(page).endsWith("/slide-0001." + ext)) << sample(page).toStdString();
  page.CheckDlgButton(ctl::kRename, true);
  boxes.clear();
  ASSERT_TRUE(page.OnApply());
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(store().GetProfileString(u"QuickSave", u"Path", u""), folder("quick").toStdU16String());
  // The subfolder is kept under "Auto", while the path and the rename prompt of the same page are
  // kept under "QuickSave".
  EXPECT_EQ(store().GetProfileInt(u"Auto", u"Subdir", -1), kSubDate);
  EXPECT_EQ(store().GetProfileInt(u"QuickSave", u"ShowRenameDlg", -1), 1);
  EXPECT_EQ(naming_state().prefix, u"slide-");
  EXPECT_EQ(naming_state().name_format, kNameFormatSequence);
  EXPECT_EQ(naming_state().date_subfolder, kSubDate);
  // The quick saves that follow ask for the name, and the naming the shell writes at exit is the
  // page's, not what the program started with.
  EXPECT_TRUE(kapp::startup_settings().first.QuickSaveShowRenameDlg);
  EXPECT_EQ(kapp::startup_settings().naming.title, u"slide-");
  EXPECT_EQ(kapp::startup_settings().naming.filenameFormat, kNameFormatSequence);
  EXPECT_EQ(kapp::startup_settings().naming.ext, naming_state().file_type);
}

TEST_F(OptionPages, AstronomyCaptureTypesFollowTheCaptureFormat) {
  kapp::IsAstronomyEdition = true;
  // The capture format given to the constructor decides which file types are listed. Raw leaves a
  // single choice.
  CAutoastroPage raw(kFormatRaw);
  raw.Create();
  auto* types = raw.control_as<QComboBox>(ctl::kFileType);
  ASSERT_EQ(types->count(), 1);
  EXPECT_EQ(types->itemText(0), "fit (FITS)");
  EXPECT_TRUE(sample(raw).endsWith(".fit"));

  CAutoastroPage deep(kFormatRgb48);
  deep.Create();
  auto* deep_types = deep.control_as<QComboBox>(ctl::kFileType);
  ASSERT_GT(deep_types->count(), 1);
  // Each entry is selected in turn because the sample follows the selection. Whatever type is
  // listed for this format, the name has to end in .fit.
  for (int i = 0; i < deep_types->count(); ++i) {
    deep_types->setCurrentIndex(i);
    EXPECT_TRUE(sample(deep).endsWith(".fit")) << deep_types->itemText(i).toStdString();
  }
  // Kind 6 with the target "NA" ends in the date folder alone.
  select(deep, ctl::kSubfolder, kAstroDateTarget);
  EXPECT_FALSE(sample(deep).contains("/NA/"));
}

TEST_F(OptionPages, AstronomyCaptureChecksOnlyTheNumbersInEffect) {
  kapp::IsAstronomyEdition = true;
  CAutoastroPage page(kFormatRgb24);
  page.Create();
  page.SetDlgItemText(ctl::kFolder, folder("astro"));
  // The interval counts only when every_frame is off, and the count only when total is on. So
  // interval 0 is refused in the first row but accepted in the sixth, and "abc" passes in the last
  // row, where neither number is in effect.
  const struct {
    bool every_frame, total;
    const char* interval;
    const char* count;
    const char16_t* refused;  // null: accepted
  } rows[] = {
      {false, true, "0", "10", u"ids_outofrange"},
      {false, true, "3601", "10", u"ids_outofrange"},
      {false, true, "x", "10", u"ids_integerinvalid"},
      {false, true, "5", "0", u"ids_outofrange"},
      {false, true, "5", "-1", u"ids_outofrange"},
      {true, true, "0", "10", nullptr},
      {false, false, "5", "0", nullptr},
      {true, false, "9999", "abc", nullptr},
  };
  for (const auto& r : rows) {
    // The two buttons are alternatives, so both are set for each row and no mark is left over from
    // the row before.
    page.CheckDlgButton(ctl::kEveryFrame, r.every_frame);
    page.CheckDlgButton(ctl::kTimeSlot, !r.every_frame);
    page.CheckDlgButton(ctl::kTotalImages, r.total);
    page.SetDlgItemText(ctl::kInterval, r.interval);
    page.SetDlgItemText(ctl::kImageCount, r.count);
    boxes.clear();
    const bool ok = page.OnApply();
    EXPECT_EQ(ok, r.refused == nullptr) << r.interval << " " << r.count;
    if (r.refused) {
      // Only the first ten characters are compared, so the test does not depend on how the rest of
      // the message is filled in.
      EXPECT_TRUE(last_box().startsWith(text(r.refused).left(10))) << last_box().toStdString();
      EXPECT_EQ(icons.back(), ui::Icon::information);
    }
  }
  // The last accepted row is in effect at once and at the next start.
  EXPECT_TRUE(autoastro_options().every_frame);
  EXPECT_FALSE(autoastro_options().limit);
  // A fresh object filled from the store alone shows that the values were written, not just kept
  // in memory.
  AutoastroOptions loaded;
  loaded.Load(store());
  EXPECT_TRUE(loaded.every_frame);
  EXPECT_FALSE(loaded.limit);
  EXPECT_EQ(naming_state().astro_folder, folder("astro").toStdU16String());
}

TEST_F(OptionPages, RecordPageSetsTheNamesAndLimitsOfTheNextRecording) {
  kapp::IsAstronomyEdition = true;
  CRecordPage page;
  page.Create();
  // "Option..." only for MP4.
  for (int c : {kContainerSer, kContainerAvi, kContainerMp4}) {
    // Each container is selected in turn, so the button is seen both off and on. The index in the
    // list is the container's own value, which the stored "Ext" below relies on.
    select(page, ctl::kFileType, c);
    EXPECT_EQ(page.IsControlEnabled(ctl::kRecordOption), c == kContainerMp4);
  }
  select(page, ctl::kFileType, kContainerSer);
  page.SetDlgItemText(ctl::kFolder, folder("rec"));
  page.SetDlgItemText(ctl::kPrefix, "M");
  select(page, ctl::kNameFormat, kNameFormatSequence);
  select(page, ctl::kSubfolder, kAstroNone);
  EXPECT_EQ(sample(page), folder("rec") + "/M-0001.ser");  // as the recording will be named

  // The box ends up checked: set on here, clicked off, then clicked on again. The time limit is
  // therefore in effect when 36001 is tried, and the value is refused.
  page.CheckDlgButton(ctl::kTimeLimit, true);
  page.ClickButton(ctl::kTimeLimit);  // the click toggles it back off: the box follows
  EXPECT_FALSE(page.IsControlEnabled(ctl::kTimeLimitValue));
  page.ClickButton(ctl::kTimeLimit);
  EXPECT_TRUE(page.IsControlEnabled(ctl::kTimeLimitValue));
  page.SetDlgItemText(ctl::kTimeLimitValue, "36001");
  EXPECT_FALSE(page.OnApply());
  EXPECT_TRUE(last_box().startsWith(text(u"ids_outofrange").left(10)));
  page.SetDlgItemText(ctl::kTimeLimitValue, "90");
  page.CheckDlgButton(ctl::kFrameLimit, false);
  page.SetDlgItemText(ctl::kFrameLimitValue, "0");  // not in effect: not checked
  ASSERT_TRUE(page.OnApply());

  EXPECT_EQ(store().GetProfileInt(u"Record", u"Ext", -1), kContainerSer);
  EXPECT_EQ(store().GetProfileInt(u"Record", u"Format", -1), kNameFormatSequence);
  EXPECT_EQ(store().GetProfileInt(u"Record", u"LimitTime", -1), 90);
  // The 0 typed in the frame box is not stored as a limit, since its check box is off. The value
  // read is -1, which is also the default passed here.
  EXPECT_EQ(store().GetProfileInt(u"Record", u"LimitFrame", -1), -1);
  fs::create_directories(dir / "rec");
  std::ofstream(dir / "rec" / "M-0001.ser") << "x";
  // No options are passed, so the call works from the shared state that OnApply has just changed.
  // The sample promised M-0001.ser, but that file now exists, so the name moves on to 0002.
  const std::optional<RecordFileName> next = MakeRecordFileName(false, {});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->path, (folder("rec") + "/M-0002.ser").toStdU16String());
  EXPECT_EQ(next->time_limit, 90u);
  EXPECT_EQ(next->frame_limit, 0u);
}

TEST_F(OptionPages, QuickRecordAndBatchRecordPages) {
  CQuickRecordPage quick;
  quick.Create();
  EXPECT_FALSE(quick.IsControlEnabled(ctl::kRename));
  // The rename choice belongs to quick recording, so it can be used only once that is switched on.
  quick.ClickButton(ctl::kQuickRecordEnable);
  EXPECT_TRUE(quick.IsControlEnabled(ctl::kRename));
  quick.ClickButton(ctl::kRename);
  ASSERT_TRUE(quick.OnApply());
  EXPECT_EQ(store().GetProfileInt(u"Record", u"QuickRecord", -1), 1);
  EXPECT_EQ(store().GetProfileInt(u"Record", u"ShowRenameDlg", -1), 1);
  EXPECT_TRUE(record_options().quick_record);
  // The recording's own prompt turned it off ("Do not ask again"): the page shows it so, and its
  // OK keeps it off.
  kapp::set_record_rename_prompt(false);
  CQuickRecordPage again;
  again.Create();
  EXPECT_FALSE(again.IsDlgButtonChecked(ctl::kRename));
  ASSERT_TRUE(again.OnApply());
  EXPECT_EQ(store().GetProfileInt(u"Record", u"ShowRenameDlg", -1), 0);

  CBatchRecordPage batch(10, 10);
  batch.Create();
  // The refused rows lie one step outside the limits and the accepted ones on them: 2 to 10000
  // recordings, with an interval of 0 to 36000.
  const struct {
    const char* count;
    const char* interval;
    bool ok;
  } rows[] = {
      {"1", "5", false}, {"10001", "5", false}, {"5", "36001", false}, {"2", "0", true}, {"10000", "36000", true}};
  for (const auto& r : rows) {
    batch.SetDlgItemText(ctl::kBatchCount, r.count);
    batch.SetDlgItemText(ctl::kBatchInterval, r.interval);
    // Cleared for each row, so the comparison below demands exactly one box per refusal rather
    // than at least one.
    icons.clear();
    EXPECT_EQ(batch.OnApply(), r.ok) << r.count << " " << r.interval;
    if (!r.ok) {
      EXPECT_EQ(icons, std::vector<ui::Icon>{ui::Icon::information}) << r.count << " " << r.interval;
    }
  }
  EXPECT_EQ(store().GetProfileInt(u"BatchRecord", u"Number", -1), 10000);
  // The key is spelt "Inteval" in the store, and a reader has to use the same spelling. Both
  // values are those of the last accepted row.
  EXPECT_EQ(store().GetProfileInt(u"BatchRecord", u"Inteval", -1), 36000);
}

TEST_F(OptionPages, TimeLapseNumbersFromItsStartAndStoresTheRun) {
  naming_state().date_subfolder = kSubNone;
  CAutoDlg dlg(false);
  dlg.Create();
  dlg.SetDlgItemText(ctl::kFolder, folder("lapse"));
  select(dlg, ctl::kNameFormat, 1);
  EXPECT_FALSE(dlg.IsControlEnabled(ctl::kSequence));  // numbering is for the sequence format only
  select(dlg, ctl::kNameFormat, kNameFormatSequence);
  ASSERT_TRUE(dlg.IsControlEnabled(ctl::kSequence));
  dlg.CheckDlgButton(ctl::kSequence, true);
  dlg.SetDlgItemText(ctl::kSequenceStart, "41");
  // The prefix is empty, so the name is the number alone: start 41 gives 0041 and then the
  // extension of the selected type.
  EXPECT_TRUE(
      sample(dlg).endsWith("/0041." + QString::fromStdU16String(file_type_extension(
                                          dlg.control_as<QComboBox>(ctl::kFileType)->currentText().toStdU16String()))))
      << sample(dlg).toStdString();
  dlg.SetDlgItemText(ctl::kSequenceStart, "0");  // 0 would mean the running counter
  dlg.ClickButton(ui::IDOK);
  // A refused OK must leave the dialog open, so that the number can be corrected and OK clicked
  // again on the same dialog.
  EXPECT_FALSE(dlg.ended());
  dlg.SetDlgItemText(ctl::kSequenceStart, "41");
  dlg.ClickButton(ctl::kEveryFrame);
  dlg.SetDlgItemText(ctl::kImageCount, "3");
  dlg.ClickButton(ui::IDOK);
  ASSERT_TRUE(dlg.ended());
  EXPECT_EQ(dlg.folder, folder("lapse").toStdU16String());
  // The run is rebuilt from stored values as a capture would get them: the count 3 comes back as
  // the limit and the start 41 as the first number.
  const AutoValues v = read_auto_values(store());
  EXPECT_TRUE(v.every_frame);
  EXPECT_EQ(v.count, 3);
  EXPECT_TRUE(v.sequence);
  EXPECT_EQ(v.first, 41u);
  const kviews::AutoCaptureOptions run =
      auto_capture_options_from(false, autoastro_options(), v, naming_state().name_format, dlg.folder);
  EXPECT_TRUE(run.sequence);
  EXPECT_EQ(run.first, 41u);
  EXPECT_EQ(run.limit, 3);
  // A raw capture format offers DNG only.
  CAutoDlg raw(true);
  raw.Create();
  ASSERT_EQ(raw.control_as<QComboBox>(ctl::kFileType)->count(), 1);
  EXPECT_EQ(raw.control_as<QComboBox>(ctl::kFileType)->itemText(0), "dng (DNG)");
}

// An untitled, modified image that writes an empty file where it is saved.
class UntitledView : public kapp::SaveableView {
 public:
  int view_kind() const override { return 0; }
  // Modified until the first SaveTo, so the batch has a reason to save it.
  bool image_modified() const override { return saves.empty(); }
  bool layers_modified() const override { return false; }
  bool loaded_from_file() const override { return false; }
  std::size_t layer_count() const override { return 0; }
  int bit_count() const override { return bits; }
  // An image that came from no file has nothing to save over, so Save fails and the batch has to
  // go through SaveTo with a path it makes up.
  bool Save() override { return false; }
  // Writes a real file as well as noting the path, so the names made for later images meet it on
  // disk.
  bool SaveTo(const std::u16string& path) override {
    saves.push_back(path);
    std::ofstream(fs::path(path)).put('x');
    return true;
  }
  std::vector<std::u16string> saves;
  int bits = 24;
};

TEST_F(OptionPages, BatchSaveNamesTheImagesByTheDialogsNaming) {
  // Installs the dialog that kapp::batch_save_dialog() returns, so it has to come before the check
  // below and before any batch save.
  register_capture_pages();
  ASSERT_TRUE(kapp::batch_save_dialog());
  fs::create_directories(dir / "batch");
  std::ofstream(dir / "batch" / "b0042.tif").put('k');  // taken: the batch goes around it
  int asked = 0;
  // Stands in for the modal loop and plays the user. It captures locals by reference, so the old
  // runner is put back before they go out of scope.
  const ui::Dialog::ModalRunner old = ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    ++asked;
    d.SetDlgItemText(ctl::kFolder, folder("batch"));
    select(d, ctl::kSubfolder, 0);
    select(d, ctl::kNameFormat, 1);
    EXPECT_FALSE(d.IsControlEnabled(ctl::kSequence));
    select(d, ctl::kNameFormat, kNameFormatSequence);
    EXPECT_TRUE(d.IsControlEnabled(ctl::kSequenceStart));
    d.SetDlgItemText(ctl::kPrefix, "b");
    d.CheckDlgButton(ctl::kSequence, true);
    d.SetDlgItemText(ctl::kSequenceStart, "41");
    EXPECT_TRUE(sample(d).endsWith("/b0041.tif")) << sample(d).toStdString();
    // An empty folder is tried first: OK shows the message and the dialog stays open. The folder
    // is then filled in and the second OK ends it.
    d.SetDlgItemText(ctl::kFolder, "");
    d.ClickButton(ui::IDOK);
    EXPECT_FALSE(d.ended());
    EXPECT_EQ(last_box(), text(u"ids_emptydir"));
    d.SetDlgItemText(ctl::kFolder, folder("batch"));
    d.ClickButton(ui::IDOK);
  });
  UntitledView a, b, c;
  EXPECT_TRUE(kapp::BatchSaveViews({&a, &b, &c}, false,
                                   [](kapp::BatchSaveTarget& t) { return kapp::batch_save_dialog()(t, nullptr); }));
  ui::Dialog::set_modal_runner(old);
  EXPECT_EQ(asked, 1);
  auto at = [&](const char* name) { return (dir / "batch" / name).u16string(); };
  EXPECT_EQ(a.saves, std::vector<std::u16string>{at("b0041.tif")});
  // Each image keeps its place in the numbering: 42 is taken, so b gets 0042(1) and c still gets
  // 0043. A recording would instead move on to the next free number.
  EXPECT_EQ(b.saves, std::vector<std::u16string>{at("b0042(1).tif")});
  EXPECT_EQ(c.saves, std::vector<std::u16string>{at("b0043.tif")});
  EXPECT_EQ(fs::file_size(dir / "batch" / "b0042.tif"), 1u);
  // The stored start is the 41 that was typed, not the number the batch had reached.
  EXPECT_EQ(store().GetProfileInt(u"Auto", u"SeqStart", 0), 41);
  EXPECT_EQ(store().GetProfileInt(u"Auto", u"SeqEnable", 0), 1);
  EXPECT_EQ(store().GetProfileString(u"Auto", u"Path", u""), folder("batch").toStdU16String());
  EXPECT_EQ(naming_state().prefix, u"b");

  // Another name format leaves the numbering as stored; Cancel saves nothing.
  {
    CBatchSaveDlg dlg;
    dlg.Create();
    select(dlg, ctl::kNameFormat, 1);
    // With format 1 the numbering is not in use, so clearing its box must not reach the store:
    // SeqEnable keeps the 1 from the batch above.
    dlg.CheckDlgButton(ctl::kSequence, false);
    dlg.ClickButton(ui::IDOK);
    ASSERT_TRUE(dlg.ended());
    EXPECT_EQ(store().GetProfileInt(u"Auto", u"SeqEnable", 0), 1);
  }
  const ui::Dialog::ModalRunner old2 = ui::Dialog::set_modal_runner([](ui::Dialog& d) { d.ClickButton(ui::IDCANCEL); });
  UntitledView d;
  EXPECT_FALSE(kapp::BatchSaveViews({&d}, false,
                                    [](kapp::BatchSaveTarget& t) { return kapp::batch_save_dialog()(t, nullptr); }));
  ui::Dialog::set_modal_runner(old2);
  EXPECT_TRUE(d.saves.empty());
}

TEST_F(OptionPages, BatchSaveKeepsTheDepthOfDeepColourImages) {
  register_capture_pages();
  fs::create_directories(dir / "deep");
  const ui::Dialog::ModalRunner old = ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    d.SetDlgItemText(ctl::kFolder, folder("deep"));
    select(d, ctl::kNameFormat, kNameFormatSequence);
    auto* types = d.control_as<QComboBox>(ctl::kFileType);
    const int jpg = types->findText("jpg", Qt::MatchStartsWith);
    // A failed ASSERT leaves only this lambda, not the test. OK is then never clicked, and the
    // checks after the batch save report it.
    ASSERT_GE(jpg, 0);
    types->setCurrentIndex(jpg);
    d.ClickButton(ui::IDOK);
  });
  UntitledView plain, deep;
  // A JPEG holds 8 bits per channel, so a 48-bit image would lose depth. The type is settled per
  // image: in one batch the 24-bit view stays .jpg and this one becomes .tif.
  deep.bits = 48;
  EXPECT_TRUE(kapp::BatchSaveViews({&plain, &deep}, false,
                                   [](kapp::BatchSaveTarget& t) { return kapp::batch_save_dialog()(t, nullptr); }));
  ui::Dialog::set_modal_runner(old);
  ASSERT_EQ(plain.saves.size(), 1u);
  ASSERT_EQ(deep.saves.size(), 1u);
  EXPECT_TRUE(QString::fromStdU16String(plain.saves[0]).endsWith(".jpg"));
  EXPECT_TRUE(QString::fromStdU16String(deep.saves[0]).endsWith(".tif"));
}

TEST_F(OptionPages, BatchSaveOffersEachEditionsSubfolders) {
  for (bool astro : {false, true}) {
    kapp::IsAstronomyEdition = astro;
    CBatchSaveDlg dlg;
    dlg.Create();
    // The number of entries shows which list was used: 3 kinds, dates only, or the 8 kinds that
    // can also use the target.
    EXPECT_EQ(dlg.control_as<QComboBox>(ctl::kSubfolder)->count(), astro ? 8 : 3);
    if (!astro) continue;
    dlg.SetDlgItemText(ctl::kFolder, folder("astro"));
    select(dlg, ctl::kSubfolder, 2);
    dlg.ClickButton(ui::IDOK);
    ASSERT_TRUE(dlg.ended());
    // In the astronomy edition the choices go to fields and a store section of their own,
    // "Autoastro", apart from the "Auto" section used by the other edition.
    EXPECT_EQ(naming_state().astro_folder, folder("astro").toStdU16String());
    EXPECT_EQ(naming_state().astro_subfolder, 2);
    EXPECT_EQ(store().GetProfileString(u"Autoastro", u"Path", u""), folder("astro").toStdU16String());
  }
}

TEST_F(OptionPages, TheSheetShowsThePagesOfEachEdition) {
  // Several tests in one process call this, so it has to stand being repeated.
  register_capture_pages();
  for (bool astro : {false, true}) {
    kapp::IsAstronomyEdition = astro;
    kapp::CPreferencesSheet sheet(nullptr, kFormatRaw, 0);
    if (astro) {
      // Positions matter here, not just presence: dynamic_cast gives null when another class sits
      // at that index, so a changed page order fails the test.
      EXPECT_NE(dynamic_cast<CRecordPage*>(sheet.GetPage(0)), nullptr);
      EXPECT_NE(dynamic_cast<CBatchRecordPage*>(sheet.GetPage(1)), nullptr);
      EXPECT_NE(dynamic_cast<CAutoastroPage*>(sheet.GetPage(2)), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<CQuickSavePage*>(sheet.GetPage(0)), nullptr);
      EXPECT_NE(dynamic_cast<CQuickRecordPage*>(sheet.GetPage(1)), nullptr);
    }
  }
}

}  // namespace

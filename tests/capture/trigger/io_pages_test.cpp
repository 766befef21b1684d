// The IO sheet's pages against a camera with IO lines, a sequencer and a UART (FakeIo): what a line
// shows, what Apply writes and refuses, the sequencer table sent to the camera, presets by menu,
// name dialog and manager, the UART's bytes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

#include "camera_panel/exposure_scale.h"
#include "camera_panel/io_advanced_page.h"
#include "camera_panel/io_control_page.h"
#include "camera_panel/io_sheet.h"
#include "camera_panel/sequencer.h"
#include "camera_panel/sequencer_dialogs.h"
#include "camera_panel/trigger_ids.h"
#include "fake_io.h"
#include "kit/trigger_state.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace {

using namespace kcam;

class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      messages.push_back(r.text);
      return ui::IDOK_ANSWER;
    });
    // The settings store is shared by the whole process, so presets saved by one test would
    // otherwise turn up in the next.
    kbase::SettingsStore::instance().DeleteProfileSection(kSequencerSection);
    // Line 0 input only, line 1 output only, lines 2 and 3 either.
    io.values[{0, io::kSupported}] = io::kCanInput;
    io.values[{1, io::kSupported}] = io::kCanOutput;
    io.values[{2, io::kSupported}] = io::kCanInput | io::kCanOutput;
    io.values[{3, io::kSupported}] = io::kCanInput | io::kCanOutput;
    io.values[{0, io::kCounterValueRead}] = 7;
  }
  void TearDown() override {
    ui::set_message_box_sink(old_);
    // The runners capture locals of a test by reference, so none may stay installed after the test
    // has ended.
    ui::Dialog::set_modal_runner(nullptr);
  }
  // Declared in the fixture so that it outlives the pages, which hold a pointer to it.
  ktest::FakeIo io;
  std::vector<QString> messages;
  ui::MessageBoxSink old_;
};

QComboBox* combo(ui::Dialog& d, int id) { return d.control_as<QComboBox>(id); }

// ---- input-output page ------------------------------------------------------------------------------

TEST_F(Pages, TheLineListOffersTheCamerasLines) {
  for (std::uint32_t lines : {3u, 4u}) {
    // FakeIo refuses a line number at or above this count, so it has to match the number given to
    // the page.
    io.lines = lines;
    CIoControlPage page(lines, &io);
    page.Create();
    EXPECT_EQ(combo(page, kIdLineSelect)->count(), int(lines));
    EXPECT_EQ(page.GetDlgItemText(kIdCounterValue), "7");
  }
}

TEST_F(Pages, AnOutputOnlyLineShowsOutputAndEnablesOnlyTheOutputControls) {
  CIoControlPage page(4, &io);
  page.Create();
  // The combo index is the line number, so this picks the line that SetUp made output only.
  combo(page, kIdLineSelect)->setCurrentIndex(1);
  EXPECT_EQ(combo(page, kIdGpioMode)->currentIndex(), 1);
  // With a single direction to offer, the mode is shown but cannot be changed.
  EXPECT_FALSE(page.IsControlEnabled(kIdGpioMode));
  EXPECT_TRUE(page.IsControlEnabled(kIdInverter));
  EXPECT_TRUE(page.IsControlEnabled(kIdOutputMode));
  for (int id : {kIdActivation, kIdDebouncer, kIdTriggerDelay}) EXPECT_FALSE(page.IsControlEnabled(id)) << id;
  // Strobe controls only in strobe mode, the user value only in user-output mode.
  combo(page, kIdOutputMode)->setCurrentIndex(io::kOutputStrobe);
  EXPECT_TRUE(page.IsControlEnabled(kIdStrobeDuration));
  EXPECT_FALSE(page.IsControlEnabled(kIdUserValue));
  combo(page, kIdOutputMode)->setCurrentIndex(io::kOutputUser);
  EXPECT_FALSE(page.IsControlEnabled(kIdStrobeDuration));
  EXPECT_TRUE(page.IsControlEnabled(kIdUserValue));
}

// The rows sit on the edges of the ranges: the debouncer takes 0 to 20000, the delay up to 1000000
// and the counter 1 to 1023. Text that is no number, such as 12a, gets its own message.
TEST_F(Pages, ApplyChecksEveryNumberAgainstItsRange) {
  struct Row {
    int id;
    const char* text;
    bool accepted;
    const char16_t* message;  // null: ids_outofrange
  } rows[] = {
      {kIdDebouncer, "20000", true, nullptr},      {kIdDebouncer, "20001", false, nullptr},
      {kIdDebouncer, "-1", false, nullptr},        {kIdDebouncer, "12a", false, u"ids_inputv"},
      {kIdTriggerDelay, "1000000", true, nullptr}, {kIdTriggerDelay, "1000001", false, nullptr},
      {kIdCounterValue, "0", false, nullptr},      {kIdCounterValue, "1024", false, nullptr},
      {kIdCounterValue, "1023", true, nullptr},
  };
  for (const Row& r : rows) {
    // Each row gets a new page, so a refused text from the row before cannot fail this one.
    CIoControlPage page(4, &io);
    page.Create();  // line 0: an input
    messages.clear();
    // What the page wrote while it was being created does not count.
    io.writes.clear();
    page.SetDlgItemText(r.id, r.text);
    EXPECT_EQ(page.OnApply(), r.accepted) << r.id << " " << r.text;
    if (r.accepted) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u) << r.text;
      if (r.message) EXPECT_EQ(messages[0], ui::translated_text(r.message));
      else
        EXPECT_TRUE(messages[0].startsWith(ui::translated_text(u"ids_outofrange").left(10)))
            << messages[0].toStdString();
    }
  }
  // An empty counter value writes nothing.
  CIoControlPage page(4, &io);
  page.Create();
  io.writes.clear();
  page.SetDlgItemText(kIdCounterValue, "");
  // An empty counter field is skipped rather than refused, and the line's other settings are still
  // written, as the one activation write shows.
  EXPECT_TRUE(page.OnApply());
  EXPECT_TRUE(io.of(io::kCounterValueWrite).empty());
  EXPECT_EQ(io.of(io::kActivationWrite).size(), 1u);
}

TEST_F(Pages, UserOutputWritesTheTypedDigitAndResetActsAtOnce) {
  CIoControlPage page(4, &io);
  page.Create();
  combo(page, kIdLineSelect)->setCurrentIndex(1);
  combo(page, kIdOutputMode)->setCurrentIndex(io::kOutputUser);
  page.SetDlgItemText(kIdUserValue, "9");
  // Selecting the line and the mode may have written something; from here on just the button and
  // Apply count.
  io.writes.clear();
  // The reset reaches the camera from the click itself, before Apply is called.
  page.ClickButton(kIdCounterReset);
  ASSERT_EQ(io.of(io::kCounterReset).size(), 1u);
  EXPECT_EQ(io.of(io::kCounterReset)[0].value, 0);
  ASSERT_TRUE(page.OnApply());
  ASSERT_EQ(io.of(io::kUserValueWrite).size(), 1u);
  EXPECT_EQ(io.of(io::kUserValueWrite)[0].value, 9);
  EXPECT_EQ(io.of(io::kOutputModeWrite)[0].line, 1u);
}

// ---- advanced page ---------------------------------------------------------------------------------

struct Advanced : Pages {
  void SetUp() override {
    // This override hides the one of the base, which installs the message sink and the line
    // values, so it has to be called here.
    Pages::SetUp();
    session = SequencerSession{};
    session.sequencer_on = false;
  }
  std::unique_ptr<CIoAdvancedPage> open() {
    // The page works on the fixture's session through a pointer, so a test can look there at what
    // Apply has stored.
    auto p = std::make_unique<CIoAdvancedPage>(&io, &session);
    p->Create();
    return p;
  }
  // Leaves out the on/off switch, so a test compares just the number and the step entries, in the
  // order sent.
  std::vector<std::pair<std::uint32_t, std::int32_t>> sequencer_options() const {
    std::vector<std::pair<std::uint32_t, std::int32_t>> v;
    for (auto o : io.options)
      if (o.first != kOptionSequencerOnOff) v.push_back(o);
    return v;
  }
  SequencerSession session;
};

TEST_F(Advanced, TheTableIsSentAsNumberPlusOneWithItsEntries) {
  auto p = open();
  p->CheckDlgButton(kIdSequencerEnable, true);
  p->SetDlgItemText(kIdSequencerNumber, "1");
  // Takes the typed number over into the table. With 1 the table has no rows, and Apply sends the
  // number alone.
  p->OnNumberEntered(false);
  ASSERT_TRUE(p->OnApply());
  EXPECT_EQ(sequencer_options(), (std::vector<std::pair<std::uint32_t, std::int32_t>>{{kOptionSequencerNumber, 1}}));

  io.options.clear();
  p->SetDlgItemText(kIdSequencerNumber, "4");
  p->OnNumberEntered(false);
  // The first sequence entry has no row of its own, so number 4 gives three rows, labelled 2 to 4.
  ASSERT_EQ(p->step_table()->rowCount(), 3);
  EXPECT_EQ(p->step_table()->item(0, 0)->text(), "2");
  EXPECT_EQ(p->step_table()->item(2, 0)->text(), "4");
  for (int r = 0; r < 3; ++r) {
    p->SetRowExposure(r, 1000u * (r + 1));
    p->SetRowGain(r, 100u + r);
  }
  ASSERT_TRUE(p->OnApply());
  // The number goes first, then time and gain for each row. The row's index plus one is combined
  // into the option code, so row 0 with 1000 and 100 goes out under index 1.
  const std::vector<std::pair<std::uint32_t, std::int32_t>> want = {
      {kOptionSequencerNumber, 4},          {kOptionSequencerExpoTime | 1, 1000}, {kOptionSequencerExpoGain | 1, 100},
      {kOptionSequencerExpoTime | 2, 2000}, {kOptionSequencerExpoGain | 2, 101},  {kOptionSequencerExpoTime | 3, 3000},
      {kOptionSequencerExpoGain | 3, 102}};
  EXPECT_EQ(sequencer_options(), want);
  // Nothing changed: nothing is sent again.
  io.options.clear();
  // Apply compares with what it sent last, so a second press without edits costs the camera no
  // traffic.
  ASSERT_TRUE(p->OnApply());
  EXPECT_TRUE(io.options.empty());
  EXPECT_EQ(session.current.steps.size(), 3u);
}

TEST_F(Advanced, GrowingTheNumberRepeatsTheLastRowAndBadRowsRefuseTheApply) {
  auto p = open();
  p->CheckDlgButton(kIdSequencerEnable, true);
  p->SetDlgItemText(kIdSequencerNumber, "3");
  p->OnNumberEntered(false);
  p->SetRowExposure(1, 4000);
  p->SetRowGain(1, 300);
  p->SetRowExposure(0, 2000);
  p->SetRowGain(0, 200);
  // Going from 3 to 5 adds two rows, and both copy the last row there was, with 4000 and 300.
  p->SetDlgItemText(kIdSequencerNumber, "5");
  p->OnNumberEntered(false);
  ASSERT_EQ(p->step_table()->rowCount(), 4);
  EXPECT_EQ(p->step_table()->item(3, 2)->text(), "300");
  // The texts are compared with each other because the table formats the time in its own way.
  EXPECT_EQ(p->step_table()->item(3, 1)->text(), p->step_table()->item(1, 1)->text());
  // A time beyond the camera's longest refuses the apply with the range in short texts.
  p->SetRowExposure(3, io.expo_max + 1);
  messages.clear();
  io.options.clear();
  EXPECT_FALSE(p->OnApply());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].contains(QString::fromStdU16String(FormatExposureTimeShort(io.expo_max))))
      << messages[0].toStdString();
  // One bad row stops the whole table: neither the number nor the good rows are sent.
  EXPECT_EQ(sequencer_options().size(), 0u);
  // A number above 255 is refused when entered.
  messages.clear();
  p->SetDlgItemText(kIdSequencerNumber, "256");
  p->OnNumberEntered(false);
  EXPECT_EQ(messages.size(), 1u);
  // The refused number leaves the table with the four rows it had for 5.
  EXPECT_EQ(p->step_table()->rowCount(), 4);
}

TEST_F(Advanced, TheUartSendsOneByteAndShowsWhatCameBack) {
  auto p = open();
  // Opening the page sends the shown UART settings.
  EXPECT_EQ(io.of(io::kUartOn).size(), 1u);
  p->CheckDlgButton(kIdUartEnable, true);
  // Drops the settings sent when the page opened, so the counts below belong to OnUartEnable.
  io.writes.clear();
  p->OnUartEnable();
  EXPECT_EQ(io.of(io::kUartOn).size(), 1u);
  EXPECT_EQ(io.of(io::kUartBaud).size(), 1u);
  EXPECT_EQ(io.of(io::kUartLineMode).size(), 1u);
  EXPECT_TRUE(p->IsControlEnabled(kIdSend));
  p->SetDlgItemText(kIdTx, "1FF");
  p->OnSend();
  // The text is read as hexadecimal and its low byte goes out: 1FF becomes FF.
  EXPECT_EQ(io.sent, (std::vector<std::uint8_t>{0xFF}));
  p->SetDlgItemText(kIdTx, "G1");
  p->OnSend();
  // G is no hexadecimal digit, so a message appears and the count of sent bytes stays at one.
  EXPECT_EQ(io.sent.size(), 1u);
  ASSERT_EQ(messages.size(), 1u);
  p->OnRecv();
  // With nothing received the field shows zero in eight digits.
  EXPECT_EQ(p->GetDlgItemText(kIdRx), "00000000");
  io.incoming = {0x34, 0x12};
  p->OnRecv();
  // The first byte received is the lowest: 34 then 12 reads as 1234.
  EXPECT_EQ(p->GetDlgItemText(kIdRx), "1234");
}

TEST_F(Advanced, PresetsAreSavedByNameLoadedFromTheMenuAndManaged) {
  auto p = open();
  p->SetDlgItemText(kIdSequencerNumber, "3");
  p->OnNumberEntered(false);
  p->SetRowExposure(0, 1000);
  p->SetRowExposure(1, 2000);
  p->SetRowGain(0, 100);
  p->SetRowGain(1, 100);
  // The runner below captures this pointer by reference, so assigning another text changes what
  // the next dialog gets typed.
  const char* typed = "A&B";
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    d.SetDlgItemText(1039, typed);
    d.ClickButton(ui::IDOK);
  });
  p->SaveSequencerPreset();
  ASSERT_EQ(p->presets().size(), 1u);
  // The same name again is refused; the dialog stays, so nothing is added.
  messages.clear();
  p->SaveSequencerPreset();
  EXPECT_EQ(p->presets().size(), 1u);
  EXPECT_EQ(messages.size(), 1u);
  typed = "Night";
  p->SaveSequencerPreset();
  ASSERT_EQ(p->presets().size(), 2u);

  QMenu menu;
  p->BuildPresetMenu(&menu);
  const auto actions = menu.actions();
  ASSERT_EQ(actions.size(), 5);  // Save, Management, separator, two presets
  EXPECT_TRUE(actions[0]->isEnabled());
  // Qt takes a single & in a menu text as the mark of a shortcut key, so it is doubled to appear
  // as itself.
  EXPECT_EQ(actions[3]->text(), "A&&B");
  // Loading sets the number back to 3, the two stored steps plus the first entry.
  actions[3]->trigger();
  EXPECT_EQ(p->GetDlgItemText(kIdSequencerNumber), "3");

  // The manager: renaming to another preset's name is refused, Cancel drops a removal.
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    auto& man = static_cast<CSequencerManDlg&>(d);
    ASSERT_EQ(man.list()->rowCount(), 2);
    man.list()->selectRow(1);
    man.OnRemove();
    EXPECT_EQ(man.list()->rowCount(), 1);
    d.EndDialog(ui::IDCANCEL);
  });
  p->ManageSequencerPresets();
  std::vector<NamedStepList> stored;
  // Read from the settings rather than from the page, to show that Cancel left both presets
  // stored.
  LoadSequencerPresets(stored);
  EXPECT_EQ(stored.size(), 2u);

  // One runner serves two dialogs: the manager, and the name dialog that OnRename opens from
  // inside it. The cast tells them apart.
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    if (auto* man = dynamic_cast<CSequencerManDlg*>(&d)) {
      man->list()->selectRow(0);
      man->OnRename();
      EXPECT_EQ(man->presets()[0].name, u"A&B");  // "Night" is taken
      man->list()->selectRow(1);
      man->OnRemove();
      d.ClickButton(ui::IDOK);
      return;
    }
    d.SetDlgItemText(1039, "Night");
    d.ClickButton(ui::IDOK);
    // OK is refused because Night is taken and leaves the dialog open, so it has to be cancelled
    // for OnRename to return.
    d.EndDialog(ui::IDCANCEL);
  });
  messages.clear();
  p->ManageSequencerPresets();
  EXPECT_EQ(messages.size(), 1u);
  // The rename failed and the removal was confirmed with OK, so A&B alone is left.
  ASSERT_EQ(p->presets().size(), 1u);
  EXPECT_EQ(p->presets()[0].name, u"A&B");
}

TEST_F(Advanced, ThirtyTwoPresetsAreTheMost) {
  std::vector<NamedStepList> many(kMaxSequencerPresets);
  // The names differ in their last character, running on from pA.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].name = u"p" + std::u16string(1, char16_t(u'A' + i));
  // Stored before the page is opened, so that the page starts with a full list.
  StoreSequencerPresets(many);
  auto p = open();
  p->SetDlgItemText(kIdSequencerNumber, "1");
  int opened = 0;
  ui::Dialog::set_modal_runner([&](ui::Dialog&) { ++opened; });
  p->SaveSequencerPreset();
  // The limit is checked before the name dialog opens, so the user is not asked for a name that
  // could not be saved.
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(p->presets().size(), kMaxSequencerPresets);
}

TEST_F(Advanced, TheSheetOpensOnTheLastAppliedPage) {
  // Stands for an earlier session that applied the second page; the index counts from 0.
  kbase::SettingsStore::instance().WriteProfileInt(kSectionIoControl, u"Page", 1);
  CIoControlSheet sheet(&io, 4, true);
  ASSERT_EQ(sheet.GetPageCount(), 2);  // no sequence page without the capture side
  ASSERT_NE(sheet.io_page(), nullptr);
  ASSERT_NE(sheet.advanced_page(), nullptr);
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    auto& s = static_cast<CIoControlSheet&>(d);
    EXPECT_EQ(s.GetActiveIndex(), 1);
    // Moves to the first page before OK, so the stored index has to change from 1 to 0.
    s.SetActivePage(0);
    d.ClickButton(ui::IDOK);
  });
  sheet.DoModal();
  // The default of -1 tells a missing entry from a stored 0.
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(kSectionIoControl, u"Page", -1), 0);
}

}  // namespace

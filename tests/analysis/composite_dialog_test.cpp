// The composite dialog, its presets, the source order, the colour picker and the dye list editor,
// driven on the offscreen platform with answered modal dialogs and message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QSlider>
#include <QTreeWidget>
#include <filesystem>

#include "analysis/composite/color_picker.h"
#include "analysis/composite/composite_dialog.h"
#include "analysis/composite/dye_list_dialog.h"
#include "platform/base/file_io.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "tests/analysis/fixtures.h"
#include "tests/support/qt_app.h"

namespace kanalysis {
namespace {

using namespace composite_ids;
namespace fs = std::filesystem;

// Widgets need a QApplication, so it is registered during static initialisation, before any test
// runs. GoogleTest owns the environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

// Gives each test its own settings directory, recorded notices and message boxes, and a dialog to
// drive. The dialog is a member and so is constructed before SetUp; the tests open it afterwards
// with ShowForImages, when the settings already point to the temporary directory.
class CompositeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs in parallel apart; whatever an earlier run left
    // under the same name is removed first.
    dir_ = fs::temp_directory_path() / ("kestrane_composite_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("KESTRANE_CONFIG_DIR", dir_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    // Dropped after the environment is set, so that the next use starts from the new directory.
    // TearDown does the same after unsetting it.
    kbase::Registry::reset_instance();
    kbase::SettingsStore::instance().set_root(u"Vantor\\Kestrane", u"Kestrane");
    // The answer is read when a box appears, so a test can change it at any time.
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return answer;
    });
    set_composite_notice_sink([this](CompositeNotice& n, int kind) {
      kinds.push_back(kind);
      // A copy, so that last keeps the picture of the latest change whatever the dialog does with
      // its own.
      if (kind == kNoticeChanged && n.composite) last = n.composite->clone();
      return 0L;
    });
  }
  void TearDown() override {
    // The sinks hold a pointer to this fixture and have to go before it is destroyed.
    ui::Dialog::set_modal_runner({});
    ui::set_message_box_sink({});
    set_composite_notice_sink({});
    ::unsetenv("KESTRANE_CONFIG_DIR");
    ::unsetenv("XDG_DATA_HOME");
    kbase::Registry::reset_instance();
    fs::remove_all(dir_);
  }
  // Every modal dialog is answered by the next step.
  void answer_dialogs(std::vector<std::function<void(ui::Dialog&)>> steps) {
    // The queue is shared because std::function copies its callable; separate copies would each
    // start again at the first step.
    auto queue = std::make_shared<std::vector<std::function<void(ui::Dialog&)>>>(std::move(steps));
    ui::Dialog::set_modal_runner([queue](ui::Dialog& d) {
      // A dialog that the test did not plan for fails it here instead of waiting for a user.
      ASSERT_FALSE(queue->empty()) << "an unexpected dialog " << d.windowTitle().toStdString();
      auto step = queue->front();
      // Taken out before it runs, so a dialog opened from within a step gets the following one.
      queue->erase(queue->begin());
      step(d);
    });
  }
  void write_dyes(const std::string& text) {
    // Lies below the data directory that SetUp put into XDG_DATA_HOME.
    const fs::path p = dir_ / "data" / "Vantor" / "Kestrane" / "test_analysis.dye";
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(kbase::replace_file_atomically(p, text.data(), text.size()).ok);
  }
  std::string read_dyes() {
    auto r = kbase::read_whole_file(dir_ / "data" / "Vantor" / "Kestrane" / "test_analysis.dye", 1 << 20);
    return std::string(r.bytes.begin(), r.bytes.end());
  }
  // Of these five, three are usable: the second has no path and small.png is 2 by 2 where the
  // first is 4 by 3. The path of fitc.png has backslashes, to check that the name is cut from
  // those as well.
  std::vector<CompositeEntry> entries() {
    return {{u"/data/dapi.tif", &a_, 1000},
            {u"", &b_, 0},
            {u"C:\\x\\fitc.png", &b_, 2000},
            {u"/data/small.png", &small_, 0},
            {u"/data/cy5.png", &c_, 0}};
  }
  // Adds the combo box's first source with the fixed colour of a swatch (0: Background).
  void add_first(int swatch) {
    // The step is queued before the click on Add, because the picker opens and is answered within
    // that click.
    answer_dialogs({[swatch](ui::Dialog& d) {
      if (swatch) static_cast<CDialogSelectColor&>(d).swatch(swatch)->click();
      else d.ClickButton(picker_ids::kBackground);
      d.ClickButton(1);
    }});
    dlg.ClickButton(kAdd);
    // Lets the caller check last and kinds straight away.
    dlg.FinishComposing();
  }

  fs::path dir_;
  std::vector<QString> boxes;
  int answer = ui::IDOK_ANSWER;
  std::vector<int> kinds;
  kimage::Dib last;
  kimage::Dib a_ = ktest::grey_image(4, 3, 100), b_ = ktest::grey_image(4, 3, 200),
              c_ = ktest::colour_image(4, 3, 10, 20, 30);
  kimage::Dib small_ = ktest::grey_image(2, 2, 1);
  CDialogColorComposite dlg;
};

TEST_F(CompositeFixture, OpeningOffersEverySourceOfTheFirstSizeAndComposesOnEachChange) {
  ASSERT_TRUE(dlg.ShowForImages(nullptr, entries()));
  ASSERT_EQ(dlg.sources().size(), 3u);  // no path and another size are left out
  EXPECT_EQ(dlg.sources()[1].name, u"fitc.png");
  EXPECT_EQ(dlg.control_as<QComboBox>(kSources)->count(), 3);
  EXPECT_EQ(dlg.channel_list()->topLevelItemCount(), 0);
  EXPECT_FALSE(dlg.IsControlEnabled(kNew));
  EXPECT_TRUE(kinds.empty());  // the result window comes with the first change
  add_first(1174);             // red
  // Exactly one notice for one added channel.
  ASSERT_EQ(kinds, std::vector<int>{kNoticeChanged});
  // Pixels are blue, green, red: the grey level 100 shows up in red alone.
  EXPECT_EQ(ktest::pixel(last, 3, 2)[2], 100);
  EXPECT_EQ(ktest::pixel(last, 3, 2)[1], 0);
  EXPECT_EQ(dlg.notice().resolution, 1000);
  // A source that is in the composite is no longer offered, so three become two.
  EXPECT_EQ(dlg.control_as<QComboBox>(kSources)->count(), 2);
  // After every refill no row is selected: in mode Selected the adjusting controls wait for one.
  EXPECT_FALSE(dlg.IsControlEnabled(kLeft));
  EXPECT_FALSE(dlg.slider(kBrightness)->isEnabled());
  dlg.SelectRow(0);
  EXPECT_TRUE(dlg.IsControlEnabled(kLeft));
  dlg.ClickButton(kRight);
  dlg.FinishComposing();
  EXPECT_EQ(dlg.sources()[0].shift_x, 1);
  // Moving the channel one column to the right leaves the first column without a source pixel.
  EXPECT_EQ(ktest::pixel(last, 0, 0)[2], 0);
  EXPECT_EQ(dlg.GetDlgItemText(kShiftX), QStringLiteral("X:  1"));
  // The slider runs the other way round: position 0 stands for the value 100.
  dlg.slider(kBrightness)->setValue(0);  // shown value 100
  dlg.FinishComposing();
  EXPECT_EQ(dlg.sources()[0].brightness, 100);
  EXPECT_EQ(ktest::pixel(last, 3, 0)[2], 228);
  // Mode All: the global values.
  dlg.ClickButton(kAll);
  dlg.ClickButton(kUp);
  dlg.FinishComposing();
  EXPECT_EQ(dlg.global_shift_y(), 1);
  // The row's own shift stays at 0, as the move went into the global one.
  EXPECT_EQ(dlg.sources()[0].shift_y, 0);
  // Unticking the row takes the channel out of the blend.
  dlg.ToggleVisible(0);
  dlg.FinishComposing();
  // The channel still covers pixel (3, 1) after both shifts, so the 0 comes from hiding it.
  EXPECT_EQ(ktest::pixel(last, 3, 1)[2], 0);
}

// The result window opens in the main frame at the first change and takes the focus there; the
// dialog the user works in gets it back.
TEST_F(CompositeFixture, TheDialogKeepsTheFocusWhenTheResultWindowOpens) {
  // Stands in for the main frame. Activating it inside the notice takes the focus away as an
  // opening result window would.
  QWidget frame;
  frame.show();
  set_composite_notice_sink([&](CompositeNotice& n, int kind) {
    // Only the first change finds no result window; the made-up handle marks it as open from then
    // on.
    if (kind == kNoticeChanged && n.result_window == ui::Hwnd::null) {
      n.result_window = ui::Hwnd{1};
      frame.activateWindow();
      QCoreApplication::processEvents();
    }
    return 0L;
  });
  auto active_soon = [&](QWidget* w) {
    // The first check starts the timer and lets the loop begin, later ones end it after two
    // seconds. Activation arrives through events, so it is polled and not tested just once.
    for (QElapsedTimer t; t.isValid() ? t.elapsed() < 2000 : (t.start(), true);) {
      QCoreApplication::processEvents();
      if (w->isActiveWindow()) return true;
    }
    return false;
  };
  ASSERT_TRUE(dlg.ShowForImages(nullptr, entries()));
  dlg.show();
  dlg.activateWindow();
  // The dialog must have the focus first, or the final check would say nothing about getting it
  // back.
  ASSERT_TRUE(active_soon(&dlg));
  add_first(1174);
  ASSERT_EQ(dlg.notice().result_window, ui::Hwnd{1});
  EXPECT_TRUE(active_soon(&dlg));
}

TEST_F(CompositeFixture, TheSourcesAreTheDialogsOwnCopies) {
  ASSERT_TRUE(dlg.ShowForImages(nullptr, entries()));
  add_first(1204);  // white
  // The window's image changes (an edit, an undo, a new file) while the dialog is open.
  a_ = ktest::grey_image(4, 3, 7);
  dlg.SelectRow(0);
  // Reset makes the dialog compose again, which would pick up the replaced image if it still read
  // from there.
  dlg.ClickButton(kReset);
  dlg.FinishComposing();
  // Level 100 is the old image; 7 would mean that the source was not copied.
  EXPECT_EQ(ktest::pixel(last, 1, 1)[0], 100);
}

TEST_F(CompositeFixture, OnlyOneBackgroundAndItKeepsItsOwnColours) {
  ASSERT_TRUE(dlg.ShowForImages(nullptr, entries()));
  add_first(0);
  EXPECT_TRUE(dlg.sources()[0].background);
  EXPECT_EQ(dlg.sources()[0].color, kWhite);
  // Starts as true, so the test also fails if the picker does not open at all.
  bool allowed = true;
  answer_dialogs({[&](ui::Dialog& d) { allowed = d.IsControlEnabled(picker_ids::kBackground); }});
  dlg.ClickButton(kAdd);
  EXPECT_FALSE(allowed);
  dlg.SelectRow(0);
  // The background's colour is fixed, so even the selected row offers no change of colour.
  EXPECT_FALSE(dlg.IsControlEnabled(kSetColor));
}

TEST_F(CompositeFixture, BestFitInModeAllMeasuresTheUnadjustedSum) {
  ASSERT_TRUE(dlg.ShowForImages(nullptr, entries()));
  add_first(1204);
  dlg.SelectRow(0);
  dlg.slider(kGamma)->setValue(0);  // the channel's own gamma 100 must not count
  dlg.ClickButton(kAll);
  dlg.ClickButton(kBestFit);
  dlg.FinishComposing();
  // One level only: the spread is below 10, so the neutral values.
  EXPECT_EQ(dlg.global_brightness(), 50);
  EXPECT_EQ(dlg.global_contrast(), 50);
  // The fit left the channel's gamma out of its measurement, but must not have reset it.
  EXPECT_EQ(dlg.sources()[0].gamma, 100);
}

TEST_F(CompositeFixture, NewPutsEverySourceBackAndTheSourceOrderNeverLosesTheLast) {
  ASSERT_TRUE(dlg.ShowForImages(nullptr, entries()));
  add_first(1642);
  dlg.ClickButton(kNew);
  EXPECT_EQ(kinds.back(), kNoticeRestart);
  EXPECT_EQ(dlg.control_as<QComboBox>(kSources)->count(), 3);
  // The composite is black again although the dialog stays open.
  EXPECT_EQ(ktest::pixel(const_cast<kimage::Dib&>(*dlg.composite()), 3, 2)[1], 0);
  std::vector<std::u16string> order;
  answer_dialogs({[&](ui::Dialog& d) {
    auto& ava = static_cast<CCompositeAvaDlg&>(d);
    // Moves the third source to second place, giving dapi, cy5, fitc. The moved row must stay
    // selected so that it can be moved further.
    ava.list()->topLevelItem(2)->setSelected(true);
    ava.ClickButton(kMoveUp);
    EXPECT_TRUE(ava.list()->topLevelItem(1)->isSelected());
    // Three removals at the top for three sources: dapi and cy5 go, and the third attempt must
    // leave fitc alone.
    for (int i = 0; i < 3; ++i) {
      ava.list()->clearSelection();
      ava.list()->topLevelItem(0)->setSelected(true);
      ava.ClickButton(kRemove);
    }
    EXPECT_EQ(ava.sources().size(), 1u);
    EXPECT_FALSE(ava.IsControlEnabled(kRemove));
    d.ClickButton(1);
  }});
  dlg.ClickButton(kSourceOrder);
  ASSERT_EQ(dlg.sources().size(), 1u);
  EXPECT_EQ(dlg.sources()[0].name, u"fitc.png");
  // A single source has no order to change.
  EXPECT_FALSE(dlg.IsControlEnabled(kSourceOrder));
}

TEST_F(CompositeFixture, PresetsSaveApplyAndGreyOutForAnotherSourceCount) {
  ASSERT_TRUE(dlg.ShowForImages(nullptr, entries()));
  add_first(0);     // background
  add_first(1276);  // blue
  dlg.ClickButton(kAll);
  dlg.ClickButton(kLeft);
  dlg.FinishComposing();
  // The blanks around the name are to be trimmed, those inside kept.
  answer_dialogs({[](ui::Dialog& d) {
    d.SetDlgItemText(kNameEdit, QStringLiteral("  DAPI & FITC  "));
    d.ClickButton(1);
  }});
  dlg.OnPresetMenu(kPresetSave);
  ASSERT_EQ(dlg.presets().size(), 1u);
  EXPECT_EQ(dlg.presets()[0].name, u"DAPI & FITC");
  EXPECT_EQ(dlg.presets()[0].channels.size(), 2u);
  EXPECT_EQ(dlg.presets()[0].shift_x, -1);
  // A second preset of the same name is refused.
  answer_dialogs({[](ui::Dialog& d) {
    d.SetDlgItemText(kNameEdit, QStringLiteral("DAPI & FITC"));
    d.ClickButton(1);
    // A refused name leaves the dialog open for another try.
    EXPECT_FALSE(d.ended());
  }});
  dlg.OnPresetMenu(kPresetSave);
  ASSERT_EQ(boxes.size(), 1u);
  // Two channels against three sources: the preset is greyed and cannot be applied.
  auto items = dlg.PresetMenuItems();
  // Three fixed items and then the one preset, whose false means greyed.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3], (std::pair<std::uint32_t, bool>{kPresetFirst, false}));
  dlg.ApplyPreset(0);
  // The third source would be in the composite if the preset had been applied.
  EXPECT_FALSE(dlg.sources()[2].in_composite);
  // With two sources it applies: every source in, visible, the background white.
  dlg.DestroyWindow();
  EXPECT_EQ(kinds.back(), kNoticeClosing);
  ASSERT_TRUE(dlg.ShowForImages(nullptr, {{u"/a", &a_, 0}, {u"/b", &c_, 0}}));
  ASSERT_EQ(dlg.presets().size(), 1u);  // reloaded from the settings
  dlg.ApplyPreset(0);
  dlg.FinishComposing();
  EXPECT_TRUE(dlg.sources()[0].background);
  EXPECT_EQ(dlg.sources()[0].color, kWhite);
  // A COLORREF has blue in its high byte, so this is pure blue, the colour saved with the second
  // channel.
  EXPECT_EQ(dlg.sources()[1].color, 0x00FF0000u);
  EXPECT_EQ(dlg.global_shift_x(), -1);
  EXPECT_EQ(dlg.channel_list()->topLevelItemCount(), 2);
  // Management: removing every preset and OK stores an empty list.
  answer_dialogs({[](ui::Dialog& d) {
    auto& man = static_cast<CCompositeManDlg&>(d);
    // Nothing is selected yet, so there is nothing to rename.
    EXPECT_FALSE(man.IsControlEnabled(kRename));
    man.list()->topLevelItem(0)->setSelected(true);
    man.ClickButton(kRemove);
    man.ClickButton(1);
  }});
  dlg.OnPresetMenu(kPresetManage);
  EXPECT_TRUE(dlg.presets().empty());
  std::vector<BYTE> blob;
  // Checks that the value is written even for an empty list; if it were left alone, the removed
  // preset would come back at the next opening.
  ASSERT_TRUE(kbase::SettingsStore::instance().GetProfileBinary(kCompositeSection, kCompositePresetsValue, blob));
  EXPECT_EQ(blob.size(), 36u);
}

TEST_F(CompositeFixture, ThePickerStartsAtTheNearestDyeAndHueAndKeepsTheUsersChoice) {
  // A dye file has a heading line, then one line for each dye with two wavelengths, red, green,
  // blue and the name between tabs, and ends with a line of -1.
  write_dyes(
      "h\r\n520\t495\t0\t255\t0\tGreen\r\n461\t358\t255\t255\t255\tAlso white\r\n"
      "700\t650\t0\t255\t0\tAnother green\r\n-1\t-1\t-1\t-1\t-1");
  CDialogSelectColor pick(QStringLiteral("dapi.tif"), kWhite);
  pick.Create();
  auto* combo = pick.control_as<QComboBox>(picker_ids::kDyeCombo);
  // The closing line of -1 is not a dye.
  EXPECT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->currentText(), QStringLiteral("Also white"));
  EXPECT_EQ(pick.hue_slider()->value(), 60);
  EXPECT_TRUE(pick.GetDlgItemText(picker_ids::kForFile).endsWith(QStringLiteral(": dapi.tif")));
  combo->setCurrentIndex(2);  // "Green": the same colour as "Another green", listed after it
  // A search by colour would find "Another green" first, so this shows that the user's pick is not
  // replaced by the first match.
  EXPECT_EQ(pick.selected(), 0x0000FF00u);
  EXPECT_EQ(combo->currentText(), QStringLiteral("Green"));
  pick.hue_slider()->setValue(200);
  EXPECT_EQ(pick.hue_slider()->value(), 200);
  // OK was not clicked, and current() still gives the starting white.
  EXPECT_EQ(pick.current(), kWhite);
}

TEST_F(CompositeFixture, TheDyeEditorWritesSortedKeepsTheHeaderAndCountsNewNames) {
  write_dyes("Our dyes\r\n600\t550\t255\t0\t0\tTexas Red\r\n520\t495\t0\t255\t0\tfitc\r\n-1\t-1\t-1\t-1\t-1");
  answer = ui::IDYES;
  // Two clicks on New need three answers: the first name dialog is cancelled, the second gives an
  // existing name, and after the message box a third one asks again.
  std::vector<QString> proposals;
  answer_dialogs({[&](ui::Dialog& d) {
                    proposals.push_back(d.GetDlgItemText(dye_ids::kNewName));
                    d.ClickButton(2);
                  },
                  [&](ui::Dialog& d) {
                    proposals.push_back(d.GetDlgItemText(dye_ids::kNewName));
                    d.SetDlgItemText(dye_ids::kNewName, QStringLiteral("FITC"));  // exists, whatever the case
                    d.ClickButton(1);
                  },
                  [&](ui::Dialog& d) {
                    proposals.push_back(d.GetDlgItemText(dye_ids::kNewName));
                    d.ClickButton(1);
                  }});
  CDialogDyeList dl;
  dl.Create();
  // The file lists Texas Red first, so the list must have been sorted.
  EXPECT_EQ(dl.control_as<QComboBox>(dye_ids::kName)->itemText(0), QStringLiteral("fitc"));
  EXPECT_EQ(dl.edited(), (DyeRecord{495, 520, 0x0000FF00}));
  EXPECT_EQ(dl.hue_slider()->value(), 120);
  // The counter is static and may have advanced in other tests of the same run, so the numbers are
  // compared with its present value.
  const int base = CDialogDyeList::new_dye_counter();
  dl.ClickButton(dye_ids::kNew);
  dl.ClickButton(dye_ids::kNew);
  ASSERT_EQ(proposals.size(), 3u);
  EXPECT_EQ(proposals[0], QStringLiteral("New Dye %1").arg(base + 1));
  // The number goes up with each proposal, even a cancelled or refused one.
  EXPECT_EQ(proposals[2], QStringLiteral("New Dye %1").arg(base + 3));
  ASSERT_EQ(boxes.size(), 1u);  // the existing name
  const std::string text = read_dyes();
  EXPECT_EQ(text.rfind("Our dyes\r\n", 0), 0u);
  // This order holds only when case is ignored; by character codes the capitals N and T would come
  // before the small f.
  const auto fitc = text.find("fitc"), added = text.find("New Dye"), texas = text.find("Texas Red");
  EXPECT_LT(fitc, added);
  EXPECT_LT(added, texas);
  EXPECT_NE(text.find("647\t546\t255\t0\t0\tNew Dye"), std::string::npos);
  // The hue slider edits the colour; Save stores it.
  dl.hue_slider()->setValue(240);
  EXPECT_TRUE(dl.modified());
  EXPECT_TRUE(dl.IsControlEnabled(dye_ids::kSave));
  dl.ClickButton(dye_ids::kSave);
  EXPECT_NE(read_dyes().find("647\t546\t0\t0\t255\tNew Dye"), std::string::npos);
  // Deleting every dye leaves an empty list and the last edited values.
  for (int i = 0; i < 3; ++i) dl.ClickButton(dye_ids::kDelete);
  EXPECT_EQ(dl.control_as<QComboBox>(dye_ids::kName)->count(), 0);
  EXPECT_EQ(dl.current(), -1);
  // The heading and the closing line remain when the last dye is gone.
  EXPECT_EQ(read_dyes(), "Our dyes\r\n-1\t-1\t-1\t-1\t-1");
}

// A wavelength out of range is told once when the edit is left, though the box itself takes the
// focus from the edit as a real one does, and the value before it comes back.
TEST_F(CompositeFixture, TheDyeEditorTellsABadWavelengthOnce) {
  write_dyes("h\r\n520\t495\t0\t255\t0\tGreen\r\n-1\t-1\t-1\t-1\t-1");
  CDialogDyeList dl;
  dl.Create();
  QWidget* edit = dl.control(dye_ids::kExcitation);
  ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    // The limit ends the recursion if the dialog answers each loss of focus with another box; the
    // count then fails the test instead of the stack running out.
    if (boxes.size() < 5) {
      QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
      QCoreApplication::sendEvent(edit, &away);
    }
    return 1;
  });
  dl.SetDlgItemText(dye_ids::kExcitation, QStringLiteral("801"));
  // Sent by hand, because the dialog is created but not shown and gets no focus events of its own.
  QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
  QCoreApplication::sendEvent(edit, &left);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(dl.GetDlgItemText(dye_ids::kExcitation), QStringLiteral("495"));
  EXPECT_EQ(dl.edited().excitation, 495);
}

TEST_F(CompositeFixture, TheDyeEditorRefusesAnEmptyNameAndKeepsLeadingBlanks) {
  write_dyes("h\r\n-1\t-1\t-1\t-1\t-1");
  // The first answer leaves the name empty, which brings up a box and the name dialog again, hence
  // the second step for a single click on New.
  answer_dialogs({[](ui::Dialog& d) {
                    d.SetDlgItemText(dye_ids::kNewName, QString());
                    d.ClickButton(1);
                  },
                  [](ui::Dialog& d) {
                    d.SetDlgItemText(dye_ids::kNewName, QStringLiteral("  Cy5"));
                    d.ClickButton(1);
                  }});
  CDialogDyeList dl;
  dl.Create();
  dl.ClickButton(dye_ids::kNew);
  EXPECT_EQ(boxes.size(), 1u);  // the empty name, asked again
  auto* combo = dl.control_as<QComboBox>(dye_ids::kName);
  ASSERT_EQ(combo->count(), 1);
  // Leading blanks belong to a dye's name, unlike a preset's, which is trimmed.
  EXPECT_EQ(combo->itemText(0), QStringLiteral("  Cy5"));
  // Reading the written file back shows that the blanks survive in storage and not just in the
  // list.
  const DyeFile back = ParseDyeFile(read_dyes(), true);
  ASSERT_EQ(back.dyes.size(), 1u);
  EXPECT_EQ(back.dyes[0].name, u"  Cy5");
}

}  // namespace
}  // namespace kanalysis

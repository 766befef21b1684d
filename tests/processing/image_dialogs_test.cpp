// Rotation by any angle, image size and the channel choice: the dialogs' rules, the commands'
// pixels and step names, the resampler settings.
#include <QComboBox>
#include <QLineEdit>

#include "image/geometry.h"
#include "kit/shell_dialogs.h"
#include "processing/image_commands.h"
#include "processing/image_dialogs.h"
#include "processing/processing_ids.h"
#include "processing/settings.h"
#include "tests/processing/fixtures.h"

namespace kproc {
namespace {

// Buttons 1 and 2, pressed by bare number throughout, are the usual OK and Cancel identifiers.
constexpr int kAngle = 1547, kCw = 1171, kCcw = 1176, kQuality = 1051;
constexpr int kWidth = 1006, kHeight = 1545, kConstrain = 1546, kMethod = 1153, kReset = 1019;

// The commands open modal dialogs, so a test first sets a modal runner that plays the user, then
// calls run(). The runners capture locals by reference and must be used while those locals are
// alive.
class ImageDialogTest : public ktest::WindowTest {
 protected:
  void SetUp() override {
    ktest::WindowTest::SetUp();
    install_image_commands();
    install_image_dialogs();
  }
  // The hooks are reached through a free function and are not fixture members, so they are cleared
  // here; otherwise a later test could still find them set.
  void TearDown() override {
    processing_hooks().rotate_arbitrary = nullptr;
    processing_hooks().image_size = nullptr;
    ktest::WindowTest::TearDown();
  }
  static int width_of(const kimage::Dib& d) { return kimage::dib_view(&d)->width; }
  static int height_of(const kimage::Dib& d) { return kimage::dib_view(&d)->height; }
};

// Nothing has been stored at the first two checks, so they read the defaults, which differ: 0 for
// rotation and 1 for scaling.
TEST_F(ImageDialogTest, ResamplerSettingsFallBackAndClamp) {
  EXPECT_EQ(read_rotate_quality(), 0);
  EXPECT_EQ(read_scale_method(), 1);
  // Both settings accept only 0 and 1: -4 is raised to 0, while 2 and 70 are lowered to 1. Only
  // the first element spells out its type; the others take it from there.
  for (auto [stored, expected] : {std::pair{-4, 0}, {0, 0}, {1, 1}, {2, 1}, {70, 1}}) {
    write_setting(u"Rotate", u"Quality", stored);
    write_setting(u"ImageScale", u"Method", stored);
    EXPECT_EQ(read_rotate_quality(), expected) << stored;
    EXPECT_EQ(read_scale_method(), expected) << stored;
  }
}

TEST_F(ImageDialogTest, RotateOkWaitsForAChoiceThenRotatesByDirectionTimesAngle) {
  fill(ktest::rgb_fixture(7, 5));
  EXPECT_TRUE(enabled(cmd::kRotateArbitrary));
  // Cloned before the command runs, because the view's picture is what the command changes.
  const kimage::Dib original = view->image()->clone();
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<CRotateDlg&>(base);
    EXPECT_TRUE(d.IsDlgButtonChecked(kCw));
    EXPECT_EQ(d.control_as<QComboBox>(kQuality)->currentIndex(), 0);
    // Clockwise is already ticked, yet OK stays disabled until the user touches something.
    EXPECT_FALSE(d.IsControlEnabled(1));
    d.ClickButton(kCcw);
    EXPECT_TRUE(d.IsControlEnabled(1));
    d.control_as<QComboBox>(kQuality)->setCurrentIndex(1);
    d.SetDlgItemText(kAngle, QStringLiteral("30.5"));
    d.ClickButton(1);
  });
  run(cmd::kRotateArbitrary);
  kimage::Dib expected = original.clone();
  // Counter-clockwise supplies the minus sign: -1 times 30.5 gives -30.5. The quality list's index
  // is passed to the rotation unchanged.
  ASSERT_NE(kimage::dib_rotate(&expected, -30.5f, 1), 0);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), expected));
  // Entry 0 is there before any command, so one applied command makes two entries and its name is
  // at index 1.
  ASSERT_EQ(steps(), 2u);
  EXPECT_EQ(history().entries[1].name, u"Rotate CCW: 30.50°");
  EXPECT_EQ(read_rotate_quality(), 1);
}

// Any edit of the angle enables OK, even text that is no number; the text is checked only when OK
// is pressed.
TEST_F(ImageDialogTest, RotateEditingTheAngleAloneEnablesOkAndTextIsRefused) {
  fill(ktest::rgb_fixture(6, 4));
  const kimage::Dib original = view->image()->clone();
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    d.SetDlgItemText(kAngle, QStringLiteral("ninety"));
    EXPECT_TRUE(d.IsControlEnabled(1));
    d.ClickButton(1);
    EXPECT_FALSE(d.ended());
    // A failed ASSERT inside a runner leaves only the lambda, not the test, so the lines after
    // run() are still executed.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], step_text(u"ids_inputv"));
    // The refusal leaves the dialog open, so the runner has to close it itself.
    d.ClickButton(2);
  });
  run(cmd::kRotateArbitrary);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), original));
  EXPECT_EQ(steps(), 1u);
}

TEST_F(ImageDialogTest, ScaleKeepsTheProportionOnlyWhileConstrained) {
  fill(ktest::rgb_fixture(40, 30));
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<CScaleDlg&>(base);
    EXPECT_EQ(d.GetDlgItemText(kWidth), QStringLiteral("40"));
    EXPECT_EQ(d.GetDlgItemText(kHeight), QStringLiteral("30"));
    EXPECT_TRUE(d.IsDlgButtonChecked(kConstrain));
    EXPECT_EQ(d.control_as<QComboBox>(kMethod)->currentIndex(), 1);
    EXPECT_FALSE(d.IsControlEnabled(1));
    // A typed width recomputes the height, truncated, and leaves the width as typed.
    d.SetDlgItemText(kWidth, QStringLiteral("25"));
    // 25 * 30 / 40 is 18.75, cut to 18.
    EXPECT_EQ(d.GetDlgItemText(kHeight), QStringLiteral("18"));
    EXPECT_EQ(d.GetDlgItemText(kWidth), QStringLiteral("25"));
    EXPECT_TRUE(d.IsControlEnabled(1));
    // Free: the width stays while the height changes.
    d.ClickButton(kConstrain);
    d.SetDlgItemText(kHeight, QStringLiteral("10"));
    EXPECT_EQ(d.GetDlgItemText(kWidth), QStringLiteral("25"));
    // Ticking again takes the height from the width, then the width back from that height.
    d.ClickButton(kConstrain);
    EXPECT_EQ(d.GetDlgItemText(kHeight), QStringLiteral("18"));
    // 18 * 40 / 30 is 24, so ticking the box again can alter a width the user typed.
    EXPECT_EQ(d.GetDlgItemText(kWidth), QStringLiteral("24"));
    d.ClickButton(kReset);
    EXPECT_EQ(d.GetDlgItemText(kWidth), QStringLiteral("40"));
    EXPECT_EQ(d.GetDlgItemText(kHeight), QStringLiteral("30"));
    // Reset also takes back the enabled OK, as if nothing had been edited.
    EXPECT_FALSE(d.IsControlEnabled(1));
    d.ClickButton(2);
  });
  run(cmd::kImageSize);
  EXPECT_EQ(steps(), 1u);
}

// Whole multiples of the size keep the proportion exactly, each way.
TEST_F(ImageDialogTest, ScaleProportionOfWholeMultiplesIsExact) {
  // 15 * 49 / 3 is 245 and 147 * 3 / 49 is 9. As results are truncated, a stored ratio rounded
  // slightly low could give 8 here.
  fill(ktest::rgb_fixture(3, 49));
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    d.SetDlgItemText(kWidth, QStringLiteral("15"));
    EXPECT_EQ(d.GetDlgItemText(kHeight), QStringLiteral("245"));
    d.SetDlgItemText(kHeight, QStringLiteral("147"));
    EXPECT_EQ(d.GetDlgItemText(kWidth), QStringLiteral("9"));
    d.ClickButton(2);
  });
  run(cmd::kImageSize);
  fill(ktest::rgb_fixture(3, 7));
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    // 35 * 3 / 7 is 15, the same check from height to width with another ratio.
    d.SetDlgItemText(kHeight, QStringLiteral("35"));
    EXPECT_EQ(d.GetDlgItemText(kWidth), QStringLiteral("15"));
    d.ClickButton(2);
  });
  run(cmd::kImageSize);
}

// Either bad side brings the same message, so the focused edit is what tells which side was
// refused.
TEST_F(ImageDialogTest, ScaleRefusesSidesOutsideOneTo65534HeightFirst) {
  fill(ktest::rgb_fixture(8, 6));
  struct Case {
    const char* width;
    const char* height;
    int focus;
  };
  // 65535 is the first value past the limit. In the "x", "0" pair both sides are bad and the
  // height gets the focus. "9x" shows that a number followed by other text is refused too.
  const Case cases[] = {{"0", "6", kWidth},   {"65535", "6", kWidth}, {"9", "", kHeight},
                        {"9", "-3", kHeight}, {"x", "0", kHeight},    {"12", "9x", kHeight}};
  for (const Case& c : cases) {
    messages.clear();
    ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
      d.show();
      d.activateWindow();
      // Qt reports a focus widget only for an active window, so the focus check below needs this
      // wait.
      ASSERT_TRUE(ktest::wait_for([&] { return d.isActiveWindow(); }));
      // Unticked first, or typing the height would overwrite the width under test.
      d.ClickButton(kConstrain);
      d.SetDlgItemText(kWidth, QString::fromLatin1(c.width));
      d.SetDlgItemText(kHeight, QString::fromLatin1(c.height));
      d.ClickButton(1);
      EXPECT_FALSE(d.ended()) << c.width << " " << c.height;
      EXPECT_EQ(QApplication::focusWidget(), d.control(c.focus)) << c.width << " " << c.height;
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], step_text(u"ids_pdinvalidheight"));
      d.ClickButton(2);
    });
    run(cmd::kImageSize);
  }
  EXPECT_EQ(steps(), 1u);
}

TEST_F(ImageDialogTest, ScaleResizesWithTheChosenMethodAndStoresIt) {
  fill(ktest::rgb_fixture(8, 6));
  const kimage::Dib original = view->image()->clone();
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    // 13 x 5 does not have the proportion of 8 x 6, so the sides must be free.
    d.ClickButton(kConstrain);
    d.control_as<QComboBox>(kMethod)->setCurrentIndex(0);
    d.SetDlgItemText(kWidth, QStringLiteral("13"));
    d.SetDlgItemText(kHeight, QStringLiteral("5"));
    d.ClickButton(1);
  });
  run(cmd::kImageSize);
  kimage::Dib expected = original.clone();
  // The method list counts from 0 but the resize from 1: index 0 in the dialog becomes method 1
  // here. The stored setting keeps the dialog's index.
  ASSERT_NE(kimage::dib_resize(&expected, 13, 5, 1), 0);  // bilinear
  EXPECT_EQ(width_of(*view->image()), 13);
  EXPECT_EQ(height_of(*view->image()), 5);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), expected));
  ASSERT_EQ(steps(), 2u);
  EXPECT_EQ(history().entries[1].name, u"Image Size: 13 x 5");
  EXPECT_EQ(read_scale_method(), 0);
}

// A large result is made off the UI thread behind the progress dialog, whose Cancel keeps the
// picture and its history as they were; a result no picture can hold is told before any work.
TEST_F(ImageDialogTest, ScaleToALargeSizeRunsBehindProgressAndCancelOrNoMemoryKeepThePicture) {
  fill(ktest::rgb_fixture(600, 450));
  const kimage::Dib original = view->image()->clone();
  kapp::set_progress_quiet_wait(std::chrono::milliseconds(0));  // the resize always shows its dialog
  struct Case {
    const char* width;
    const char* height;
    int progress_dialogs;
    const char16_t* message;  // null: none
  };
  // The moment is nought here, so the resize to 27 MP shows its dialog whatever the machine.
  const Case cases[] = {{"6000", "4500", 1, nullptr}, {"65534", "65534", 0, u"ids_memory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    messages.clear();
    int progress = 0;
    ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
      // The same runner serves both dialogs of one command: the size dialog first, then the
      // progress dialog opened by the resize. The cast tells them apart.
      if (dynamic_cast<kapp::CProgressDlg*>(&d)) {
        ++progress;
        d.ClickButton(2);
        EXPECT_TRUE(d.ended());
        return;
      }
      d.ClickButton(kConstrain);
      d.control_as<QComboBox>(kMethod)->setCurrentIndex(1);
      d.SetDlgItemText(kWidth, QString::fromLatin1(c.width));
      d.SetDlgItemText(kHeight, QString::fromLatin1(c.height));
      d.ClickButton(1);
    });
    run(cmd::kImageSize);
    EXPECT_EQ(progress, c.progress_dialogs);
    // Both cases must leave the same bytes and the single history entry; only the memory case
    // speaks to the user.
    EXPECT_TRUE(ktest::same_bytes(*view->image(), original));
    EXPECT_EQ(steps(), 1u);
    if (c.message) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], step_text(c.message));
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

// OK can be pressed on a whole turn or on the starting size: nothing to do is no failure.
TEST_F(ImageDialogTest, AWholeTurnOrTheStartingSizeChangesNothingAndSaysNothing) {
  fill(ktest::rgb_fixture(8, 6));
  const kimage::Dib original = view->image()->clone();
  struct Case {
    std::uint32_t command;
    std::function<void(ui::Dialog&)> answer;
  };
  // Pressing the direction already ticked is enough to enable OK, with the starting angle left as
  // it is. In the last case the second click recomputes both sides, 8 * 6 / 8 = 6 and 6 * 8 / 6 =
  // 8, so the size comes back unchanged.
  const Case cases[] = {
      {cmd::kRotateArbitrary, [](ui::Dialog& d) { d.ClickButton(kCw); }},
      {cmd::kRotateArbitrary, [](ui::Dialog& d) { d.SetDlgItemText(kAngle, QStringLiteral("360")); }},
      {cmd::kImageSize, [](ui::Dialog& d) { d.ClickButton(kConstrain), d.ClickButton(kConstrain); }},
  };
  for (const Case& c : cases) {
    messages.clear();
    ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
      c.answer(d);
      ASSERT_TRUE(d.IsControlEnabled(1));
      d.ClickButton(1);
    });
    run(c.command);
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? QString() : messages[0]).toStdString();
    EXPECT_TRUE(ktest::same_bytes(*view->image(), original));
    EXPECT_EQ(steps(), 1u);
  }
}

TEST_F(ImageDialogTest, ChannelChoiceStartsWithAllAndKeepsTheBoxesOnOk) {
  // This dialog is created directly, without a command or modal runner, and its result is read
  // from its public fields after OK.
  CChannelDlg d;
  d.Create();
  for (int id : {1059, 1172, 1066, 1064}) EXPECT_TRUE(d.IsDlgButtonChecked(id));
  // A click toggles a box that starts ticked, so these two end up cleared and the untouched pair
  // stays set.
  d.ClickButton(1066);  // green
  d.ClickButton(1064);  // brightness
  d.ClickButton(1);
  EXPECT_TRUE(d.red);
  EXPECT_FALSE(d.green);
  EXPECT_TRUE(d.blue);
  EXPECT_FALSE(d.brightness);
}

}  // namespace
}  // namespace kproc

// The live-preview dialogs on a real window: previews computed on the worker, the newest value
// winning, Cancel putting the image back byte for byte, OK committing one step; the outside-filter
// dialogs' argument mapping; the automatic-correction settings.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <atomic>
#include <thread>

#include "image/levels.h"
#include "image/tone.h"
#include "measure/settings/units.h"
#include "outside/plexara/plexara.h"
#include "processing/adjust_dialogs.h"
#include "processing/filter_dialogs.h"
#include "processing/image_commands.h"
#include "processing/num_edit.h"
#include "processing/preview.h"
#include "processing/processing_ids.h"
#include "tests/processing/fixtures.h"

namespace kproc {
namespace {

// The tests play the user from the lambda given to set_modal_runner: run() opens the command's
// dialog, and the lambda moves sliders and clicks OK (button 1) or Cancel (button 2) before run()
// returns.
class DialogTest : public ktest::WindowTest {
 protected:
  void SetUp() override {
    ktest::WindowTest::SetUp();
    install_image_commands();
  }
  // Moves a slider as a drag does: every position on the way.
  static void drag(ui::Dialog& d, int id, std::initializer_list<int> positions) {
    auto* s = d.control_as<QSlider>(id);
    s->setSliderDown(true);
    for (int p : positions) s->setValue(p);
    s->setSliderDown(false);
  }
  // A failed ASSERT leaves only this helper, so after a timeout the calling test records the
  // failure and goes on.
  static void wait_idle(PreviewDialog& d) {
    ASSERT_TRUE(ktest::wait_for([&] { return !d.preview().busy(); }));
  }
};

// The expected picture, made on a copy so that d stays as it was. Brightness comes first, then
// contrast: clipping and rounding make the order matter in a byte comparison.
kimage::Dib brightness_contrast(const kimage::Dib& d, int b, int c) {
  kimage::Dib e = d.clone();
  kimage::dib_adjust_brightness(&e, b);
  kimage::dib_adjust_contrast(&e, c);
  return e;
}

TEST_F(DialogTest, BrightnessContrastPreviewsTheNewestValueAndCommitsOnOk) {
  fill(ktest::rgb_fixture(64, 48));
  kimage::Dib original = view->image()->clone();
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<CAdjustBCDlg&>(base);
    EXPECT_FALSE(d.IsControlEnabled(1));  // OK only after a change
    drag(d, 1389, {5, 10, 20, 35, 40});
    drag(d, 1223, {-10, -30});
    wait_idle(d);
    // Only the newest request reaches the view, and it starts from the unprocessed image.
    EXPECT_TRUE(ktest::same_bytes(*view->image(), brightness_contrast(original, 40, -30)));
    // Five brightness positions and two contrast positions make at most seven previews; overtaken
    // ones may never be shown.
    EXPECT_LE(d.preview().shown_count(), 7);
    EXPECT_EQ(d.GetDlgItemText(1405), QStringLiteral("40"));
    // Back to a value already previewed makes no new preview.
    const int shown = d.preview().shown_count();
    // The slider already stands at -30, and QSlider sends no valueChanged for an equal value.
    d.control_as<QSlider>(1223)->setValue(-30);
    wait_idle(d);
    EXPECT_EQ(d.preview().shown_count(), shown);
    d.ClickButton(1);
    // OK need not have finished when ClickButton returns, so the lambda waits for the dialog to
    // end before it gives up control.
    ASSERT_TRUE(ktest::wait_for([&] { return d.ended(); }));
  });
  run(cmd::kBrightnessContrast);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), brightness_contrast(original, 40, -30)));
  ASSERT_EQ(steps(), 2u);
  EXPECT_EQ(history().entries[1].name, u"Brightness/Contrast");
  EXPECT_TRUE(ktest::same_bytes(history().entries[0].image, original));
}

TEST_F(DialogTest, CancelPutsTheImageBackByteForByte) {
  // Every preview dialog, each after previews, also with one still running when Cancel comes.
  struct Case {
    std::uint32_t command;
    int slider;
    // The arrays behind these lists live as long as cases does, because aggregate initialization
    // ties them to the member.
    std::initializer_list<int> positions;
  };
  const Case cases[] = {
      {cmd::kBrightnessContrast, 1389, {30, 90, 150}},
      {cmd::kAdjustColor, 1421, {-40, 70}},
      {cmd::kHms, 1339, {50, -80}},
      {cmd::kGamma, 1217, {3, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fill(ktest::rgb_fixture(200, 150));
    kimage::Dib original = view->image()->clone();
    ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
      auto& d = static_cast<PreviewDialog&>(base);
      drag(d, c.slider, c.positions);
      wait_idle(d);
      EXPECT_FALSE(ktest::same_bytes(*view->image(), original));
      // One above the first position, so 31, -39, 51 and 4. Each differs from where the drag ended
      // and therefore asks for a new preview, and Cancel follows without a wait.
      d.control_as<QSlider>(c.slider)->setValue(*c.positions.begin() + 1);
      d.ClickButton(2);
    });
    run(c.command);
    // The condition never holds, so this wait always runs its full time.
    ktest::wait_for([] { return false; }, 50);  // a late preview result must not land
    EXPECT_TRUE(ktest::same_bytes(*view->image(), original));
    EXPECT_FALSE(view->image_modified());
    EXPECT_EQ(steps(), 1u);
    // The first step got its copy: a later preview can always go back to it.
    EXPECT_TRUE(ktest::same_bytes(history().entries[0].image, original));
  }
}

// A preview overtaken by a newer request is shown on the way, but waiting ends only with the newest:
// OK right after an Invert or a slider move must not commit the older picture.
TEST_F(DialogTest, WaitingForThePreviewWaitsForTheNewestRequest) {
  fill(ktest::rgb_fixture(8, 8));
  kimage::Dib expected = view->image()->clone();
  std::int32_t lo = 10, hi = 20;
  ASSERT_TRUE(kimage::dib_apply_range(&expected, &lo, &hi));
  LivePreview preview(view);
  ASSERT_TRUE(preview.ok());
  std::atomic<bool> started{false}, release{false};
  // The first job holds the worker until release is set. Waiting for started makes sure that it is
  // really running when the second request comes, and has not simply been replaced in the queue.
  preview.Request([&](kimage::Dib* d) {
    started = true;
    while (!release) std::this_thread::yield();
    kimage::dib_invert(d);
    return 5;
  });
  while (!started) std::this_thread::yield();
  preview.Request([](kimage::Dib* d) {
    std::int32_t l = 10, h = 20;
    return kimage::dib_apply_range(d, &l, &h) ? 7 : -1;
  });
  release = true;
  // The jobs return 5 and 7 to tell them apart; a 5 here would mean that the wait ended with the
  // overtaken job.
  EXPECT_EQ(preview.WaitShown(), 7);
  // The range was applied to the unprocessed image, not to the inverted one the first job left
  // behind.
  EXPECT_TRUE(ktest::same_bytes(*view->image(), expected));
}

TEST_F(DialogTest, ColorModeSwitchResetsTheSlidersAndHsiRoundTripsToTheOriginal) {
  fill(ktest::rgb_fixture(32, 32));
  kimage::Dib original = view->image()->clone();
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<CAdjustColorDlg&>(base);
    drag(d, 1421, {60});
    wait_idle(d);
    d.ClickButton(1159);  // HSI
    EXPECT_EQ(d.mode(), 2);
    EXPECT_EQ(d.control_as<QSlider>(1425)->maximum(), 442);
    EXPECT_EQ(d.GetDlgItemText(1477), QStringLiteral("I"));
    // The switch put the sliders back to no change, so OK is off again although a colour preview
    // was shown before.
    EXPECT_FALSE(d.IsControlEnabled(1));
    // The slider goes out and returns to 0: the move turns OK on, while the values to commit are
    // all zero.
    drag(d, 1425, {-442, 0});
    wait_idle(d);
    d.ClickButton(1);
    ASSERT_TRUE(ktest::wait_for([&] { return d.ended(); }));
  });
  run(cmd::kAdjustColor);
  kimage::Dib expected = original.clone();
  // The expectation is the mode 2 conversion with zero changes, not the original itself, so
  // rounding in that conversion does not count as an error. The earlier move to 60 must leave no
  // trace.
  kimage::dib_adjust_color(&expected, 2, 0, 0, 0);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), expected));
  EXPECT_EQ(steps(), 2u);
}

TEST_F(DialogTest, GammaStepShowsTheRoundedGamma) {
  fill(ktest::rgb_fixture(16, 16));
  kimage::Dib original = view->image()->clone();
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<CAdjustGammaDlg&>(base);
    EXPECT_EQ(d.control_as<QSlider>(1217)->minimum(), 0);
    EXPECT_EQ(d.control_as<QSlider>(1217)->maximum(), 30);
    // The slider counts tenths: position 18 is gamma 1.8, and the range 0 to 30 covers 0.0 to 3.0.
    drag(d, 1217, {18});
    wait_idle(d);
    EXPECT_EQ(d.GetDlgItemText(1408), QStringLiteral("1.8"));
    d.ClickButton(1);
    ASSERT_TRUE(ktest::wait_for([&] { return d.ended(); }));
  });
  run(cmd::kGamma);
  kimage::Dib expected = original.clone();
  kimage::dib_adjust_gamma(&expected, 1.8);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), expected));
  // The step name carries the gamma rounded to a whole number, 1.8 giving 2, while the pixels use
  // 1.8 itself.
  EXPECT_EQ(history().entries[1].name, u"Gamma: 2");
}

TEST_F(DialogTest, GammaScaleRunsFromZeroToThree) {
  // The left end is gamma 0.0, whose table makes every level white; the right end 3.0.
  fill(ktest::rgb_fixture(16, 16));
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<CAdjustGammaDlg&>(base);
    drag(d, 1217, {30});
    wait_idle(d);
    EXPECT_EQ(d.GetDlgItemText(1408), QStringLiteral("3.0"));
    drag(d, 1217, {0});
    wait_idle(d);
    EXPECT_EQ(d.GetDlgItemText(1408), QStringLiteral("0.0"));
    d.ClickButton(1);
    ASSERT_TRUE(ktest::wait_for([&] { return d.ended(); }));
  });
  run(cmd::kGamma);
  const kimage::DibView v = *kimage::dib_view(view->image());
  // Each row has 3 * 16 = 48 colour bytes, and every one must be 255.
  for (int r = 0; r < v.height; ++r)
    for (int x = 0; x < 3 * v.width; ++x) ASSERT_EQ(v.row(r)[x], 255) << r << " " << x;
  EXPECT_EQ(history().entries[1].name, u"Gamma: 0");
}

TEST(FilterArguments, WindowsOddAndBlocksPowersOfTwo) {
  const NlmArgs n = nlm_args(5, 8, 20);
  // Even window sizes go up to the next odd number, 8 to 9 and 20 to 21, which gives the window a
  // centre pixel.
  EXPECT_EQ(n.template_window, 9);
  EXPECT_EQ(n.search_window, 21);
  struct B {
    int p2, p3, block, search;
  };
  // In these cases the block is twice p2, and the search window is the larger of p3 and block + 1.
  // With p2 16 the block is 32, so p3 16 and 32 both give 33, while 64 stays.
  for (const B b : {B{1, 16, 2, 16}, B{4, 16, 8, 16}, B{16, 16, 32, 33}, B{16, 32, 32, 33}, B{16, 64, 32, 64}}) {
    const Bm3dArgs a = bm3d_args(2, b.p2, b.p3);
    EXPECT_EQ(a.block, b.block) << b.p2;
    EXPECT_EQ(a.search, b.search) << b.p2 << " " << b.p3;
  }
}

TEST_F(DialogTest, LocalColorCorrectionOkCommitsTheOpeningPreview) {
  fill(ktest::rgb_fixture(40, 30));
  kimage::Dib expected = view->image()->clone();
  // 51 is the value the dialog opens with. No slider is moved below, so OK must be usable on the
  // opening preview alone.
  ASSERT_GE(trevo_llc(&expected, 51), 0);
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    d.ClickButton(1);
    ASSERT_TRUE(ktest::wait_for([&] { return d.ended(); }));
  });
  run(cmd::kLocalColorCorrection);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), expected));
  ASSERT_EQ(steps(), 2u);
  EXPECT_EQ(history().entries[1].name, u"Local Color Correction");
}

TEST_F(DialogTest, FilterDialogsRefuseFormatsBeforeAnyStep) {
  fill(ktest::rgb_fixture(8, 8));
  run(cmd::kBm3d);  // offered for 24 bits, taken for grey only
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], step_text(u"ids_unsupportformat"));
  // The first step gets its copy of the picture only when a command really starts, so an empty
  // image shows that the refusal came earlier.
  EXPECT_TRUE(history().entries[0].image.empty());
  fill(ktest::grey_fixture(8, 8, [](int x, int) { return static_cast<std::uint8_t>(x * 9); }));
  run(cmd::kEdgePreservingSmooth);  // not offered for grey: nothing at all
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(DialogTest, NonLocalMeansStrengthOneCommitsTheUnchangedImage) {
  fill(ktest::grey_fixture(24, 24, [](int x, int y) { return static_cast<std::uint8_t>((x * 7 + y * 13) % 256); }));
  kimage::Dib original = view->image()->clone();
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<PreviewDialog&>(base);
    drag(d, 1421, {1});
    // There is no wait before OK, so the preview may still be running; the commit has to include
    // it. A step is made even though no pixel changes.
    d.ClickButton(1);
    ASSERT_TRUE(ktest::wait_for([&] { return d.ended(); }));
  });
  run(cmd::kNonLocalMeans);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), original));
  EXPECT_EQ(steps(), 2u);
}

TEST_F(DialogTest, AutoCorrectionStoresRoundedFractions) {
  CAutoClippingDlg dlg;
  dlg.Create();
  EXPECT_EQ(dlg.edit(0)->text(), QStringLiteral("0.005"));
  EXPECT_FALSE(dlg.IsControlEnabled(1));
  // Fractions are stored as whole counts of 1/10000: 0.0007 becomes 7 and 0.0101 becomes 101. The
  // unedited high_level reads back as 50, which is 0.005.
  dlg.edit(0)->setText(QStringLiteral("0.0007"));
  dlg.edit(3)->setText(QStringLiteral("0.0101"));
  dlg.ClickButton(1);
  const std::u16string key = kbase::SettingsStore::instance().app_key() + u"\\fotrex\\Adjust";
  EXPECT_EQ(registry_->get_dword(kbase::Hive::CurrentUser, key, u"low_level"), 7u);
  EXPECT_EQ(registry_->get_dword(kbase::Hive::CurrentUser, key, u"high_contrast"), 101u);
  EXPECT_EQ(registry_->get_dword(kbase::Hive::CurrentUser, key, u"high_level"), 50u);

  // Out of range: refused once, nothing written.
  CAutoClippingDlg again;
  again.Create();
  again.edit(1)->setText(QStringLiteral("0.2"));
  again.ClickButton(1);
  // A refused value leaves the dialog open for correction, and the stored 50 stays.
  EXPECT_FALSE(again.ended());
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_EQ(registry_->get_dword(kbase::Hive::CurrentUser, key, u"high_level"), 50u);
}

TEST(ColorHslTest, HueSaturationLightness) {
  struct C {
    std::uint8_t r, g, b;
    float h, s, l;
  };
  // Pure red gets hue 360, not 0. Grey has no hue or saturation, and both are 0.
  for (const C c : {C{255, 0, 0, 360, 1, 0.5f}, C{0, 0, 255, 240, 1, 0.5f}, C{128, 128, 128, 0, 0, 128 / 255.0f}}) {
    ColorHsl x{c.r, c.g, c.b};
    x.FromRgb();
    EXPECT_FLOAT_EQ(x.hue, c.h);
    EXPECT_FLOAT_EQ(x.saturation, c.s);
    EXPECT_NEAR(x.lightness, c.l, 1e-6);
  }
  EXPECT_EQ(HueToByte(0, 1, 120), 255);
  // 30 degrees is half way up the 60 degree ramp: 127.5, cut to 127.
  EXPECT_EQ(HueToByte(0, 1, 30), 127);
  EXPECT_EQ(HueToByte(0, 1, -90), 0);  // 270 after the wrap
}

}  // namespace
}  // namespace kproc

namespace kproc {
namespace {

TEST_F(DialogTest, AFailedFilterIsReportedAndOkCommitsNothing) {
  // The library refuses 24 bits for BM3D: the opening preview fails.
  fill(ktest::rgb_fixture(16, 16));
  kimage::Dib original = view->image()->clone();
  // The dialog is built directly, because the command would refuse a 24-bit picture before opening
  // it.
  COutsideFilterDlg d(*filter_dialog_spec(cmd::kBm3d), view);
  d.Create();
  d.control_as<QSlider>(1421)->setValue(3);
  ASSERT_TRUE(ktest::wait_for([&] { return !d.preview().busy(); }));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], step_text(u"ids_actionfailed"));
  EXPECT_TRUE(ktest::same_bytes(*view->image(), original));
  d.ClickButton(1);
  ASSERT_TRUE(ktest::wait_for([&] { return d.ended(); }));
  // With no valid result to commit, OK ends the dialog as a cancel and reports a second time.
  EXPECT_EQ(d.result_code(), static_cast<int>(ui::IDCANCEL));
  EXPECT_EQ(messages.size(), 2u);
}

TEST_F(DialogTest, DivideTakesCountsAndDistances) {
  struct C {
    bool pixels;
    int unit;  // combo position (microscope edition)
    const char* text;
    bool accepted;
  };
  // Counts run from 2 to 32767, with both limits tested from either side. Distances may have
  // decimals but must be above zero, and trailing letters are refused.
  const C cases[] = {
      {true, 0, "1", false},     {true, 0, "32768", false}, {true, 0, "2", true},    {true, 0, "32767", true},
      {false, 0, "12ab", false}, {false, 1, "0", false},    {false, 1, "2.5", true},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.text);
    // The messages pile up over the loop, so they are cleared to let each case count its own.
    messages.clear();
    CDivideDlg d(c.pixels);
    d.Create();
    if (!c.pixels) d.control_as<QComboBox>(1143)->setCurrentIndex(c.unit);
    // The digits-only edit keeps out what it cannot take; the check below still stands behind it.
    d.control_as<QLineEdit>(1039)->setValidator(nullptr);
    d.SetDlgItemText(1039, QString::fromLatin1(c.text));
    d.ClickButton(1);
    // An accepted value closes the dialog silently; a refused one keeps it open with one message.
    EXPECT_EQ(d.ended(), c.accepted);
    EXPECT_EQ(messages.size(), c.accepted ? 0u : 1u);
    if (c.accepted && c.unit == 1) {
      // The typed 2.5 is divided by the ratio of the chosen unit, so distance does not hold the
      // number as typed.
      EXPECT_DOUBLE_EQ(d.distance, 2.5 / kmeasure::Units().slots[1].ratio);
    }
  }
  CDivideDlg empty(true);
  empty.Create();
  EXPECT_FALSE(empty.IsControlEnabled(1));
}

}  // namespace
}  // namespace kproc

// The image commands on a real still-image window: pixels against hand-computed ones, the history
// steps they make, the format rules, crop, and a failure part-way.
#include <QApplication>

#include "image/tone.h"
#include "kit/shell_dialogs.h"
#include "outside/plexara/plexara.h"
#include "processing/image_commands.h"
#include "processing/processing_ids.h"
#include "tests/processing/fixtures.h"
#include "tests/support/qt_app.h"

namespace kproc {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

class CommandTest : public ktest::WindowTest {
 protected:
  void SetUp() override {
    ktest::WindowTest::SetUp();
    install_image_commands();
  }
};

TEST(Formats, GreyPaletteNeedsEveryEntryGrey) {
  kimage::Dib grey = ktest::grey_fixture(2, 2, [](int, int) { return 5; });
  EXPECT_TRUE(IsGrayPalette8(&grey));
  EXPECT_TRUE(IsProcessableDib(&grey));
  kimage::dib_view(&grey)->table[77].rgbRed = 1;
  EXPECT_FALSE(IsGrayPalette8(&grey));
  EXPECT_FALSE(IsProcessableDib(&grey));
  kimage::Dib rgb = ktest::rgb_fixture(2, 2), deep = ktest::deep_fixture(2, 2);
  EXPECT_FALSE(IsGrayPalette8(&rgb));
  EXPECT_TRUE(HasRgbOrGray8Image(&rgb));
  EXPECT_TRUE(IsProcessableDib(&deep));
  EXPECT_FALSE(HasRgbOrGray8Image(&deep));
}

// Each in-place command against the pixel it must put at (x, y), computed from the fixture by hand.
TEST_F(CommandTest, PixelCommandsMakeOneStepEach) {
  struct Case {
    std::uint32_t id;
    int w, h;  // size afterwards
    std::function<std::uint32_t(const kimage::Dib& before, int x, int y)> expect;
  };
  auto px = [](const kimage::Dib& d, int x, int y) { return ktest::pixel(d, x, y); };
  const Case cases[] = {
      {cmd::kInvert, 3, 2, [&](const kimage::Dib& d, int x, int y) { return px(d, x, y) ^ 0xFFFFFFu; }},
      {cmd::kFlipHorizontal, 3, 2, [&](const kimage::Dib& d, int x, int y) { return px(d, 2 - x, y); }},
      {cmd::kFlipVertical, 3, 2, [&](const kimage::Dib& d, int x, int y) { return px(d, x, 1 - y); }},
      // A clockwise quarter turn: the new top row is the old left column read bottom up.
      {cmd::kRotate90, 2, 3, [&](const kimage::Dib& d, int x, int y) { return px(d, y, 1 - x); }},
      {cmd::kRotate180, 3, 2, [&](const kimage::Dib& d, int x, int y) { return px(d, 2 - x, 1 - y); }},
      {cmd::kRotate270, 2, 3, [&](const kimage::Dib& d, int x, int y) { return px(d, 2 - y, x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    fill(ktest::rgb_fixture(3, 2));
    kimage::Dib before = view->image()->clone();
    ASSERT_TRUE(enabled(c.id));
    run(c.id);
    const kimage::Dib& after = *view->image();
    ASSERT_EQ(after.width(), c.w);
    ASSERT_EQ(after.height(), c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) EXPECT_EQ(ktest::pixel(after, x, y), c.expect(before, x, y)) << x << "," << y;
    // The first step got the unprocessed image; the new one holds the result.
    ASSERT_EQ(steps(), 2u);
    EXPECT_TRUE(ktest::same_bytes(history().entries[0].image, before));
    EXPECT_TRUE(ktest::same_bytes(history().entries[1].image, after));
    EXPECT_TRUE(view->image_modified());
  }
}

TEST_F(CommandTest, GrayScaleAndExtractColorGiveGreyImages) {
  fill(ktest::rgb_fixture(3, 2));
  kimage::Dib expected = view->image()->clone();
  ASSERT_TRUE(kimage::dib_to_gray(&expected));
  run(cmd::kGrayScale);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), expected));
  EXPECT_TRUE(IsGrayPalette8(view->image()));
  // A grey image is not colour: Gray Scale is off for it.
  EXPECT_FALSE(enabled(cmd::kGrayScale));

  fill(ktest::rgb_fixture(3, 2));
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    d.ClickButton(1100);  // green
    d.ClickButton(1);
  });
  run(cmd::kExtractColor);
  ASSERT_EQ(view->image()->bit_count(), 8u);
  EXPECT_EQ(ktest::pixel(*view->image(), 1, 1), 1u * 30 + 7);
  EXPECT_EQ(steps(), 2u);
}

// Color Quantize: a picture already at the chosen depth stays as it is, without a step or a
// message; another depth (a deep picture first made 24-bit) gives one step.
TEST_F(CommandTest, ColorQuantizeStepsOnlyWhenTheDepthChanges) {
  struct Case {
    kimage::Dib (*make)();
    std::uint32_t button;
    unsigned bits_after;
    std::size_t steps;
  };
  const Case cases[] = {
      {[] { return ktest::rgb_fixture(5, 3); }, 1196, 24, 1},
      {[] { return ktest::grey_fixture(5, 3, [](int x, int y) { return x * 40 + y; }); }, 1210, 8, 1},
      {[] { return ktest::rgb_fixture(5, 3); }, 1210, 8, 2},
      {[] { return ktest::deep_fixture(5, 3); }, 1196, 24, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    fill(c.make());
    kimage::Dib before = view->image()->clone();
    const bool was_modified = view->image_modified();
    ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
      d.ClickButton(static_cast<int>(c.button));
      d.ClickButton(1);
    });
    run(cmd::kColorQuantize);
    EXPECT_EQ(view->image()->bit_count(), c.bits_after);
    EXPECT_EQ(steps(), c.steps);
    EXPECT_TRUE(messages.empty());
    if (c.steps == 1) {
      EXPECT_TRUE(ktest::same_bytes(*view->image(), before));
      EXPECT_EQ(view->image_modified(), was_modified);
    }
  }
}

TEST_F(CommandTest, DeepImagesRefuseTheNotDeepCommandsSilently) {
  fill(ktest::deep_fixture(4, 3));
  kimage::Dib before = view->image()->clone();
  for (std::uint32_t id : {cmd::kGrayScale, cmd::kRotate90, cmd::kAutoLevel, cmd::kExtractColor,
                           cmd::kBrightnessContrast, cmd::kFilterSheet, cmd::kNonLocalMeans}) {
    EXPECT_FALSE(enabled(id)) << id;
    run(id);  // an accelerator reaches the handler anyway
  }
  EXPECT_TRUE(ktest::same_bytes(*view->image(), before));
  EXPECT_EQ(steps(), 1u);
  EXPECT_TRUE(messages.empty());
  // Invert and the flips accept deep images.
  EXPECT_TRUE(enabled(cmd::kInvert));
  EXPECT_TRUE(enabled(cmd::kFlipHorizontal));
}

TEST_F(CommandTest, CropCutsTheRoundedSelectionAndShiftsTheOrigin) {
  fill(ktest::rgb_fixture(6, 5));
  kimage::Dib before = view->image()->clone();
  auto select = [&](float l, float t, float r, float b) {
    const_cast<kviews::FRect&>(view->selection()) = kviews::FRect{l, t, r, b};
    view->set_state_bits(kviews::kStateSelection);
  };
  // Rounded to columns 1..3 and rows 2..3.
  select(0.6f, 1.5f, 4.4f, 3.6f);
  ASSERT_TRUE(enabled(cmd::kCrop));
  run(cmd::kCrop);
  ASSERT_EQ(view->image()->width(), 3);
  ASSERT_EQ(view->image()->height(), 2);
  EXPECT_EQ(ktest::pixel(*view->image(), 0, 0), ktest::pixel(before, 1, 2));
  EXPECT_EQ(ktest::pixel(*view->image(), 2, 1), ktest::pixel(before, 3, 3));
  EXPECT_EQ(view->canvas_offset().x, 1);
  EXPECT_EQ(view->canvas_offset().y, 2);
  EXPECT_EQ(history().entries.back().offset_x, 1);
  EXPECT_EQ(history().entries.back().offset_y, 2);
  EXPECT_FALSE(view->state() & kviews::kStateSelection);

  // One pixel wide: nothing, and the selection stays.
  select(0, 0, 1.2f, 2);
  run(cmd::kCrop);
  EXPECT_EQ(view->image()->width(), 3);
  EXPECT_TRUE(view->state() & kviews::kStateSelection);
  // Left of the image: the selection goes, nothing is cut.
  select(-2, 0, 2, 2);
  run(cmd::kCrop);
  EXPECT_EQ(view->image()->width(), 3);
  EXPECT_FALSE(view->state() & kviews::kStateSelection);
  EXPECT_EQ(steps(), 2u);
}

// A large picture's crop and decolorization run behind the progress dialog like the other
// commands, and its Cancel keeps the picture, its origin and its history as they were and says
// nothing (the decolorization, which cannot stop part-way, is left to end by itself).
TEST_F(CommandTest, LargePictureWorkRunsBehindProgressAndCancelKeepsThePicture) {
  struct Case {
    std::uint32_t id;
    int w, h;
  };
  const Case cases[] = {{cmd::kCrop, 6000, 4500}, {cmd::kDecolor, 1600, 1200}};
  kapp::set_progress_quiet_wait(std::chrono::milliseconds(0));  // the dialog shows whatever the machine
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    fill(ktest::rgb_fixture(c.w, c.h));
    const kimage::Dib before = view->image()->clone();
    int progress = 0;
    ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
      ASSERT_NE(dynamic_cast<kapp::CProgressDlg*>(&d), nullptr);
      ++progress;
      d.ClickButton(2);
    });
    const_cast<kviews::FRect&>(view->selection()) = kviews::FRect{10, 10, c.w - 10.f, c.h - 10.f};
    view->set_state_bits(kviews::kStateSelection);
    ASSERT_TRUE(enabled(c.id));
    run(c.id);
    EXPECT_EQ(progress, 1);
    EXPECT_TRUE(ktest::same_bytes(*view->image(), before));
    EXPECT_EQ(view->canvas_offset().x, 0);
    EXPECT_EQ(steps(), 1u);
    EXPECT_TRUE(messages.empty());
  }
}

TEST_F(CommandTest, AutoLevelReadsItsClippingFromTheSettings) {
  fill(ktest::grey_fixture(16, 16, [](int x, int y) { return static_cast<std::uint8_t>(40 + x + 16 * (y % 4)); }));
  registry_->set_dword(kbase::Hive::CurrentUser, kbase::SettingsStore::instance().app_key() + u"\\fotrex\\Adjust",
                       u"low_level", 500);
  kimage::Dib expected = view->image()->clone();
  ASSERT_TRUE(kimage::dib_auto_level(&expected, 0.05, 0.995));
  run(cmd::kAutoLevel);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), expected));
}

TEST_F(CommandTest, DirectFilterMatchesTheLibraryAndRefusesOtherFormats) {
  fill(ktest::rgb_fixture(8, 8));
  kimage::Dib expected = view->image()->clone();
  ASSERT_GE(trevo_laplaciansharp(&expected), 0);
  run(cmd::kLaplacianSharpen);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), expected));
  EXPECT_EQ(steps(), 2u);

  // An 8-bit colour palette is offered the command but refused with a message, before any step.
  kimage::Dib indexed = ktest::grey_fixture(4, 4, [](int x, int) { return static_cast<std::uint8_t>(x); });
  kimage::dib_view(&indexed)->table[3] = RGBQUAD{0, 0, 255, 0};
  fill(std::move(indexed));
  ASSERT_TRUE(enabled(cmd::kWiener));
  run(cmd::kWiener);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(steps(), 1u);
  EXPECT_TRUE(history().entries[0].image.empty());
}

TEST_F(CommandTest, AFailureForWantOfMemoryLeavesTheImageAndSaysSo) {
  fill(ktest::rgb_fixture(16, 16));
  kimage::Dib before = view->image()->clone();
  kimage::alloc::fail_after(0);
  run(cmd::kWiener);
  kimage::alloc::fail_after(-1);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), before));
  EXPECT_EQ(steps(), 1u);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], step_text(u"ids_memory"));
}

TEST_F(CommandTest, StatusPanesDescribeTheImage) {
  fill(ktest::rgb_fixture(4, 3));
  auto text = [&](std::uint32_t id) {
    ui::CommandState s;
    s.id = id;
    view->OnUpdateCmd(s);
    return s.text.value_or(QStringLiteral("<none>"));
  };
  EXPECT_EQ(text(154), QStringLiteral("4 x 3"));
  EXPECT_EQ(text(152), QStringLiteral("Zoom: 100%"));
  EXPECT_EQ(text(158), QStringLiteral("Bits: 24, Resolution: NA"));
  view->clear_state_bits(kviews::kStateSelection);
  EXPECT_EQ(text(156), QString());
  view->SetResolution(1000.0);
  EXPECT_EQ(text(158), QStringLiteral("Bits: 24, Resolution: 1000.000 p/m"));
}

TEST_F(CommandTest, HookedDialogsAreOffUntilTheirWindowsArrive) {
  fill(ktest::rgb_fixture(4, 4));
  EXPECT_FALSE(enabled(cmd::kCurve));
  bool ran = false;
  processing_hooks().curve = [&](kviews::CVantorView*) { return ran = true; };
  EXPECT_TRUE(enabled(cmd::kCurve));
  run(cmd::kCurve);
  EXPECT_TRUE(ran);
  processing_hooks().curve = nullptr;
}

}  // namespace
}  // namespace kproc

// Pseudo colour: the gradient's colour table walked in hue, saturation and lightness, the grey-table
// rule, and the dialog's live preview with OK and Cancel on a real window.
#include <memory>

#include "platform/ui/common_dialogs.h"
#include "processing/adjust_dialogs.h"
#include "processing/image_commands.h"
#include "processing/image_dialogs.h"
#include "processing/processing_ids.h"
#include "processing/pseudo_color.h"
#include "tests/processing/fixtures.h"

namespace kproc {
namespace {

// Lets ColorHsl work the hue out of a palette entry, in degrees: 240 for blue, 300 for magenta.
// Only the hue is returned, so the checks built on it say nothing of saturation or lightness.
float hue_of(const RGBQUAD& c) {
  ColorHsl h;
  h.red = c.rgbRed;
  h.green = c.rgbGreen;
  h.blue = c.rgbBlue;
  h.FromRgb();
  return h.hue;
}

// The default tolerance of 1 per channel leaves room for rounding on the way through HSL. Callers
// pass 0 where the entry has to match exactly, as for the first colour or an unfilled entry.
void expect_near(const RGBQUAD& c, int r, int g, int b, int tolerance = 1) {
  EXPECT_NEAR(c.rgbRed, r, tolerance);
  EXPECT_NEAR(c.rgbGreen, g, tolerance);
  EXPECT_NEAR(c.rgbBlue, b, tolerance);
}

TEST(GradientTable, WalksBetweenTheEndsAndFillsOnlyNEntries) {
  // Black to white stays grey and rises.
  auto grey = GradientTable(Qt::black, Qt::white, 0);
  // A count of 0 stands for the whole table, so all 256 entries are walked here, up to white at
  // 255.
  for (std::size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(grey[i].rgbRed, grey[i].rgbGreen);
    EXPECT_EQ(grey[i].rgbRed, grey[i].rgbBlue);
    if (i) {
      EXPECT_GE(grey[i].rgbRed, grey[i - 1].rgbRed);
    }
  }
  expect_near(grey[0], 0, 0, 0, 0);
  expect_near(grey[255], 255, 255, 255);
  // Both ends alike: every entry is that colour.
  const auto blue = GradientTable(QColor(0, 0, 255), QColor(0, 0, 255), 16);
  for (std::size_t i = 0; i < 16; ++i) expect_near(blue[i], 0, 0, 255, 0);
  // The first entry past the count stays zero.
  expect_near(blue[16], 0, 0, 0, 0);
  // Two entries: the two ends; one entry: the left end, with no step to divide by.
  const auto two = GradientTable(QColor(255, 0, 0), QColor(255, 128, 64), 2);
  expect_near(two[0], 255, 0, 0, 0);
  expect_near(two[1], 255, 128, 64);
  expect_near(GradientTable(QColor(10, 200, 30), Qt::white, 1)[0], 10, 200, 30);
  // A negative count fills nothing.
  expect_near(GradientTable(Qt::white, Qt::white, -1)[0], 0, 0, 0, 0);
}

TEST(GradientTable, RedToOrangeTurnsThroughBlueAndGreen) {
  const auto t = GradientTable(QColor(255, 0, 0), QColor(255, 128, 64), 0);
  expect_near(t[0], 255, 0, 0, 0);
  expect_near(t[255], 255, 128, 64);
  // The hue falls from 360 to about 20 in equal steps, the direct way.
  const float step = (360.0f - hue_of(t[255])) / 255.0f;
  for (const auto& [index, hue] : {std::pair{45, 300.0f}, {90, 240.0f}, {135, 180.0f}, {180, 120.0f}, {225, 60.0f}}) {
    // Orange's hue is about 20.1, so a step is 339.9 / 255, or about 1.33 degrees, and entry 45
    // lies near 360 - 60 = 300. The next check uses fixed hues, so a wrong last entry can't shift
    // both expectations alike.
    EXPECT_NEAR(hue_of(t[static_cast<std::size_t>(index)]), 360.0f - step * static_cast<float>(index), 1.5f) << index;
    EXPECT_NEAR(hue_of(t[static_cast<std::size_t>(index)]), hue, 1.5f) << index;
  }
}

TEST(GradientTable, OnlyGreyTablesAreReplaced) {
  kimage::Dib colour = ktest::rgb_fixture(3, 2);
  const kimage::Dib colour_before = colour.clone();
  EXPECT_FALSE(ApplyPseudoColor(&colour, Qt::red, Qt::blue));
  EXPECT_TRUE(ktest::same_bytes(colour, colour_before));

  kimage::Dib tinted = ktest::grey_fixture(3, 2, [](int x, int) { return static_cast<std::uint8_t>(x); });
  // One channel of one entry is enough for a refusal. The pixels hold only 0 to 2, so entry 7
  // counts although no pixel uses it.
  kimage::dib_view(&tinted)->table[7].rgbRed = 8;
  const kimage::Dib tinted_before = tinted.clone();
  EXPECT_FALSE(ApplyPseudoColor(&tinted, Qt::red, Qt::blue));
  EXPECT_TRUE(ktest::same_bytes(tinted, tinted_before));
}

// Answers the colour request at once with a preset colour and opens no window. Set answer before
// the click that asks for it: a default QColor is invalid, yet would still be returned as a
// choice.
class FakeColourDialog : public ui::CommonDialogs {
 public:
  QColor answer;
  ui::FileDialogResult file(const ui::FileDialogRequest&) override { return {}; }
  std::optional<QString> folder(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  std::optional<QColor> colour(QWidget*, const QColor&) override { return answer; }
  std::optional<QFont> font(QWidget*, const QFont&) override { return std::nullopt; }
};

class PseudoColorTest : public ktest::WindowTest {
 protected:
  void SetUp() override {
    ktest::WindowTest::SetUp();
    install_image_commands();
    install_image_dialogs();
    colours = std::make_shared<FakeColourDialog>();
    old_ = ui::set_common_dialogs(colours);
  }
  // The dialogs and the hooks outlive a single test, so both are put back before the base class
  // tears down.
  void TearDown() override {
    ui::set_common_dialogs(old_);
    processing_hooks() = {};
    ktest::WindowTest::TearDown();
  }
  // The preview finishes some time after the dialog opens or a colour changes, so wait here before
  // reading the table. A failed ASSERT leaves only this helper, and the caller runs on.
  static void wait_idle(CPseudoColorDlg& d) {
    ASSERT_TRUE(ktest::wait_for([&] { return !d.preview().busy(); }));
  }
  // Shared with the installed dialogs, so a test can still change the answer after SetUp.
  std::shared_ptr<FakeColourDialog> colours;
  std::shared_ptr<ui::CommonDialogs> old_;
};

TEST_F(PseudoColorTest, OneBitGreyGetsBothColoursAndOkCommitsThem) {
  kimage::Dib mono = kimage::Dib::create(5, 3, 1);
  kimage::dib_view(&mono)->table[1] = RGBQUAD{255, 255, 255, 0};
  fill(std::move(mono));
  // Cloned before the command runs, because the preview writes into the view's own image.
  const kimage::Dib original = view->image()->clone();
  ASSERT_TRUE(enabled(cmd::kPseudoColor));
  // The runner is called in place of the modal loop, so its checks happen inside run() below while
  // the dialog is open.
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<CPseudoColorDlg&>(base);
    wait_idle(d);
    // Previewed on the view while the dialog is open.
    const auto v = kimage::dib_view(view->image());
    expect_near(v->table[0], 255, 0, 0, 0);
    expect_near(v->table[1], 255, 128, 64);
    d.ClickButton(1);
    // The dialog may end only after the click has returned, so the runner stays until it has.
    ASSERT_TRUE(ktest::wait_for([&] { return d.ended(); }));
  });
  run(cmd::kPseudoColor);
  ASSERT_EQ(steps(), 2u);
  EXPECT_EQ(history().entries[1].name, u"Pseudo Color");
  // The first history entry must hold the image from before the preview, not the previewed one.
  EXPECT_TRUE(ktest::same_bytes(history().entries[0].image, original));
  const auto v = kimage::dib_view(view->image());
  expect_near(v->table[1], 255, 128, 64);
  // Only the table changed.
  const auto o = kimage::dib_view(&original);
  EXPECT_EQ(std::memcmp(v->row(0), o->row(0), static_cast<std::size_t>(v->stride) * 3), 0);
}

TEST_F(PseudoColorTest, ANewColourRepreviewsFromTheOriginalAndCancelPutsItBack) {
  fill(ktest::grey_fixture(9, 4, [](int x, int y) { return static_cast<std::uint8_t>(x * 25 + y); }));
  const kimage::Dib original = view->image()->clone();
  ui::Dialog::set_modal_runner([&](ui::Dialog& base) {
    auto& d = static_cast<CPseudoColorDlg&>(base);
    colours->answer = QColor(0, 0, 255);
    d.ClickButton(1397);
    wait_idle(d);
    EXPECT_EQ(d.bar()->right(), QColor(0, 0, 255));
    // The table starts again from the grey one: red to blue the short way, through magenta.
    const auto t = kimage::dib_view(view->image())->table;
    expect_near(t[0], 255, 0, 0, 0);
    expect_near(t[255], 0, 0, 255);
    // From 360 down to 240 over 255 steps, entry 128 comes to 360 - 120 * 128 / 255, or about
    // 299.8.
    EXPECT_NEAR(hue_of(t[128]), 300.0f, 1.5f);
    d.ClickButton(2);
  });
  run(cmd::kPseudoColor);
  EXPECT_TRUE(ktest::same_bytes(*view->image(), original));
  // Cancel leaves no step behind: only the filled image is in the history.
  EXPECT_EQ(steps(), 1u);
}

}  // namespace
}  // namespace kproc

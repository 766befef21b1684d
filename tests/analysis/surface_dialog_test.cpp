// The surface-plot dialog on a platform without OpenGL (offscreen): it opens with an empty relief.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <vector>

#include "analysis/surface/surface_dialog.h"
#include "analysis/surface/surface_widget.h"
#include "kit/globals.h"
#include "kit/shell_dialogs.h"
#include "platform/ui/message_box.h"
#include "tests/analysis/fixtures.h"

namespace kanalysis {
namespace {

TEST(SurfaceDialogWithoutOpenGL, OpensAndClosesWithAnEmptyRelief) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  kimage::Dib img = ktest::colour_image(20, 20, 1, 2, 3);
  C3DDlg dlg(&img);
  dlg.Create();
  dlg.show();
  QApplication::processEvents();
  EXPECT_FALSE(dlg.surface()->isVisible());
  dlg.ClickButton(surface_ids::kFold);
  QApplication::processEvents();
  dlg.ClickButton(2);
  EXPECT_TRUE(dlg.ended());
}

// The axis labels are glyphs of the system font fitted to the glyph map's boxes: each one fills its
// box to all four sides, and a symmetric glyph keeps both of its halves (none is cut off).
TEST(SurfaceAxisGlyphs, EachGlyphFillsItsBoxWhole) {
  for (const char* c = "0123456789XYZ"; *c; ++c) {
    const kapp::PlotGlyph& g = kapp::shell_globals().plot_glyphs.at(*c);
    const std::vector<std::uint8_t> levels = GlyphLevels(*c);
    ASSERT_EQ(levels.size(), std::size_t(g.width) * std::size_t(g.height)) << *c;
    int left = g.width, right = -1, top = g.height, bottom = -1;
    double mass[2] = {0, 0};
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x)
        if (const int v = levels[std::size_t(y) * std::size_t(g.width) + std::size_t(x)]) {
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
          mass[2 * x < g.width - 1 ? 0 : 1] += 2 * x == g.width - 1 ? 0 : v;
        }
    EXPECT_LE(left, 1) << *c;
    EXPECT_GE(right, g.width - 2) << *c;
    EXPECT_LE(top, 1) << *c;
    EXPECT_GE(bottom, g.height - 2) << *c;
    if (*c == '0' || *c == '8' || *c == 'X') {
      ASSERT_GT(mass[1], 0) << *c;
      EXPECT_NEAR(mass[0] / mass[1], 1.0, 0.3) << *c;
    }
  }
}

// A large picture's relief is read on a worker behind the progress dialog, not on the UI thread.
TEST(SurfaceDialogWithoutOpenGL, ALargePictureIsReadBehindTheProgressDialog) {
  kimage::Dib img = ktest::colour_image(6000, 4500, 200, 100, 50);
  int progress = 0;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    ASSERT_NE(dynamic_cast<kapp::CProgressDlg*>(&d), nullptr);
    ++progress;
  });
  C3DDlg dlg(&img);
  ui::Dialog::set_modal_runner({});
  EXPECT_EQ(progress, 1);
  const SurfaceModel& m = dlg.surface()->model();
  ASSERT_TRUE(m.valid());
  EXPECT_EQ(m.stats().width, 6000);
  EXPECT_EQ(m.stats().max_chan, 200);
  EXPECT_EQ(m.height_at(4499, 5999), 124);  // 0.299 * 200 + 0.587 * 100 + 0.114 * 50
}

// No memory for the plot's copy is told, not passed over in silence.
TEST(SurfaceDialogWithoutOpenGL, NoMemoryForThePlotsCopyIsTold) {
  kimage::Dib img = ktest::colour_image(20, 20, 1, 2, 3);
  int boxes = 0, dialogs = 0;
  ui::set_message_box_sink([&](const ui::MessageBoxRequest&) {
    ++boxes;
    return ui::IDOK_ANSWER;
  });
  ui::Dialog::set_modal_runner([&](ui::Dialog&) { ++dialogs; });
  kimage::alloc::fail_after(0);
  RunSurfacePlot(img, nullptr);
  kimage::alloc::fail_after(-1);
  ui::Dialog::set_modal_runner({});
  ui::set_message_box_sink({});
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(dialogs, 0);
}

}  // namespace
}  // namespace kanalysis

// The surface-plot dialog on a platform without OpenGL (offscreen): it opens with an empty relief.
#include <gtest/gtest.h>

#include <QApplication>

#include "analysis/surface/surface_dialog.h"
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

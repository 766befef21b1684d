// The surface-plot dialog on a platform without OpenGL (offscreen): it opens with an empty relief.
#include <gtest/gtest.h>

#include <QApplication>

#include "analysis/surface/surface_dialog.h"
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

}  // namespace
}  // namespace kanalysis

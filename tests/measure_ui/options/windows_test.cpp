// What a person sees: every page of the options sheet and every calibration window laid out with
// its texts whole. Pictures of them go to <build>/test-output/measure_options for a look; under
// xvfb-run (the x11 test) they come from a real X server.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>

#include "measure_ui/options/calibrate.h"
#include "measure_ui/options/definition_dialogs.h"
#include "measure_ui/options/options_sheet.h"
#include "measure_ui/options/resolution.h"
#include "tests/measure/tools/view_fixture.h"
#include "tests/measure_ui/options/options_fixture.h"

namespace kmeasure {
namespace {

// Opens the options sheet's pages and the calibration windows in turn, checks that labels and
// buttons are at least as wide as Qt's minimum size hint for their text, and saves a picture of
// each window. The fixture lends its own magnification table to the global calibration services
// for the length of a test. Check does the measuring and the picture for whatever widget it is
// given, and the single test takes the windows through it.
struct Windows : ktest::OptionsTest {
  kapp::MagnificationTable table;
  void SetUp() override {
    ktest::OptionsTest::SetUp();
    calibration_services().table = &table;
  }
  void TearDown() override {
    // The services hold the address of this fixture's table, so they are emptied before the table
    // is destroyed.
    calibration_services() = CalibrationServices{};
    ktest::OptionsTest::TearDown();
  }
  static void Check(QWidget* w, const QString& name) {
    w->adjustSize();
    w->show();
    QApplication::processEvents();
    for (QWidget* c : w->findChildren<QWidget*>()) {
      if (!c->isVisibleTo(w)) continue;
      auto* label = qobject_cast<QLabel*>(c);
      auto* button = qobject_cast<QAbstractButton*>(c);
      // A label that wraps can take more lines instead of more width, and a control without text
      // has nothing to cut off.
      if (!(label && !label->wordWrap() && !label->text().isEmpty()) && !(button && !button->text().isEmpty()))
        continue;
      EXPECT_GE(c->width(), c->minimumSizeHint().width())
          << name.toStdString() << ": " << (label ? label->text() : button->text()).toStdString();
    }
    const QString dir = QStringLiteral(K_BINARY_DIR "/test-output/measure_options");
    QDir().mkpath(dir);
    w->grab().save(dir + u'/' + name + QStringLiteral(".png"));
  }
};

TEST_F(Windows, EveryTextFitsItsControl) {
  Answer<CDefOptionSheet>([](CDefOptionSheet& s) {
    for (int i = 0; i < s.GetPageCount(); ++i) {
      ASSERT_TRUE(s.SetActivePage(i));
      Check(&s, QStringLiteral("sheet-page%1").arg(i));
    }
  });
  ShowMeasurementOptions(kPageGeneral);
  ktest::MeasureView v;
  CCalibrateDlg* c = CCalibrateDlg::Open(v.view);
  Check(c, QStringLiteral("calibrate"));
  // The frame is pictured while the calibration is still open on its view; button 2, Cancel, comes
  // after that.
  Check(v.frame.get(), QStringLiteral("calibration-line"));
  c->ClickButton(2);
  CMagDlg m(table);
  m.Create();
  Check(&m, QStringLiteral("magnification"));
  CResDlg r;
  r.Create();
  Check(&r, QStringLiteral("resolution"));
  CLuaDlg l(nullptr);
  l.Create();
  Check(&l, QStringLiteral("script"));
  CMeatypeDlg t({});
  t.Create();
  Check(&t, QStringLiteral("measurement-types"));
}

}  // namespace
}  // namespace kmeasure

// Calibration and grey calibration on the live window of the simulated camera: the conditions of
// the Calibrate command, the line over the video and its result, and the engine's grey value.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <cstring>

#include "kit/messages.h"
#include "measure/settings/units.h"
#include "measure_ui/options/calibrate.h"
#include "measure_ui/options/install.h"
#include "measure_ui/options/options_ids.h"
#include "measure_ui/options/resolution.h"
#include "platform/ui/message_box.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "views/live/live_geometry.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"

namespace kmeasure {
namespace {

// Drives both calibration tools on a real video frame that shows the simulated camera. SetUp fills
// the unit table, records message boxes instead of showing them, starts the camera and waits for
// painted pictures; the tests then open a tool on the view and work it through mouse calls and
// control ids. Results are read back from the dialog, from the view's overlays and grey area, and
// from the magnification table lent to the global services. TearDown closes the frame first and
// then takes the fixture's table and message box sink out of the globals.
const auto* const g_app = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
// GoogleTest sets environments up in the order of registration and tears them down in reverse, so
// the application is there before the engine starts and outlives it.
const auto* const g_engine = ::testing::AddGlobalTestEnvironment(new ktest::LiveEngineEnv("options_live"));
using ktest::wait_for;

QString Tr(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }

class LiveCalibration : public ::testing::Test {
 protected:
  void SetUp() override {
    Units() = DefaultUnitTable();
    NameBuiltinUnits(Units());
    const kapp::VideoDeviceRequest camera = ktest::simulated_camera();
    ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      // A box with just an OK button gets OK. Other boxes get the answer member, which is No until
      // a test changes it.
      return r.buttons() == ui::MB_OK ? ui::IDOK_ANSWER : answer;
    });
    CalibrationServices& s = calibration_services();
    s.table = &table;
    s.file = [] { return std::optional<std::filesystem::path>(); };
    frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(820, 640);
    frame->show();
    // The request is posted, so the camera has not been switched yet when this call returns. The
    // wait below keeps a test from starting before pictures are shown.
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 2; })) << "no frames were shown";
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the frame may not have been made.
    if (frame) frame->close();
    frame.reset();
    calibration_services() = CalibrationServices{};
    // The sink captures this fixture and must not outlive it.
    ui::set_message_box_sink({});
  }
  kapp::MagnificationTable table;
  std::vector<QString> boxes;
  int answer = ui::IDNO;
  std::unique_ptr<kviews::CVideoFrame> frame;
};

TEST_F(LiveCalibration, RefusedWhenBinnedOrBelowFullSizeAndAskedBelowOneHundredPercent) {
  kviews::CLiveView* v = frame->view();
  kviews::LiveGeometry& g = kviews::live_geometry();
  ASSERT_GT(g.videoSize.cx, 0);
  const SIZE full = g.maxVideoSize;
  // Doubling the maximum makes the running video count as smaller than full size without touching
  // the camera. The message has to name the doubled width.
  g.maxVideoSize = SIZE{full.cx * 2, full.cy * 2};
  EXPECT_EQ(OpenLiveCalibration(v), nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes.back().contains(QString::number(full.cx * 2))) << boxes.back().toStdString();
  g.maxVideoSize = full;
  // With the video at full size again, the next refusal can come from the binning alone.
  g.videoSize = full;

  g.binning = 2;
  EXPECT_EQ(OpenLiveCalibration(v), nullptr);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes.back().contains(QStringLiteral("2")));
  g.binning = 1;

  // Below 100% the command asks instead of refusing, and the same call gives a window or null
  // depending on the answer.
  v->ZoomTo(50);
  EXPECT_EQ(OpenLiveCalibration(v), nullptr);  // "no" is the answer
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_TRUE(boxes.back().contains(QStringLiteral("50%"))) << boxes.back().toStdString();
  answer = ui::IDYES;
  CCalibrateDlg* d = OpenLiveCalibration(v);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(CCalibrateDlg::Of(v), d);
  EXPECT_EQ(v->overlays().size(), 1u);
  EXPECT_FALSE(d->control(CCalibrateDlg::kApply)->isVisibleTo(d));  // a live window has no Apply
  d->Close();
  // Pending events are run before the check that the overlay has left the view.
  QApplication::processEvents();
  EXPECT_TRUE(v->overlays().empty());
}

TEST_F(LiveCalibration, TheLineLiesAcrossTheVideoAndItsLengthGivesTheMagnification) {
  kviews::CLiveView* v = frame->view();
  v->ZoomTo(100);
  CCalibrateDlg* d = OpenLiveCalibration(v);
  ASSERT_NE(d, nullptr);
  // The four numbers are x and y of one end, then x and y of the other, in image pixels.
  const auto l = d->line();
  const int W = kviews::GetLiveImageWidth(), H = kviews::GetLiveImageHeight();
  EXPECT_EQ(l[1], l[3]);  // horizontal, across the middle of what shows
  EXPECT_GT(l[0], 0);
  EXPECT_LT(l[2], W);
  EXPECT_GT(l[1], 0);
  EXPECT_LT(l[1], H);
  // The whole line dragged by the mouse moves in live-frame pixels and stays inside the frame.
  const QPointF mid = v->ImageToClient((l[0] + l[2]) / 2, l[1]);
  // The middle is far from both ends, so the press takes hold of the whole line and not of an end
  // point.
  ASSERT_TRUE(d->MouseDown(mid.toPoint()));
  d->MouseMove(mid.toPoint() + QPoint(0, 10));
  d->MouseUp(mid.toPoint() + QPoint(0, 10));
  // At 100% zoom ten client pixels are ten image pixels, so y grows by 10.
  EXPECT_NEAR(d->line()[1], l[1] + 10, 1e-9);

  d->SetLine(0, 10, 250, 10);
  const int micrometre = [] {
    // The search starts at slot 1 and looks for the unit that goes a million times into a metre.
    for (int i = 1; i < Units().UsedCount(); ++i)
      if (Units().slots[size_t(i)].ratio == 1e6) return i;
    return -1;
  }();
  ASSERT_GT(micrometre, 0);
  // The list in the box begins with slot 1, so its index is one less than the slot's.
  d->control_as<QComboBox>(CCalibrateDlg::kUnit)->setCurrentIndex(micrometre - 1);
  d->SetDlgItemText(CCalibrateDlg::kLength, QStringLiteral("100"));
  d->control_as<QComboBox>(CCalibrateDlg::kMagnification)->setEditText(QStringLiteral("10"));
  // The line is 250 pixels long and stands for 100 micrometres: 250 / 100 * 1e6 = 2.5e6 pixels per
  // metre.
  EXPECT_DOUBLE_EQ(d->Recompute(nullptr, false), 2.5e6);
  ASSERT_TRUE(d->IsControlEnabled(1));
  d->ClickButton(1);  // OK
  QApplication::processEvents();
  EXPECT_EQ(CCalibrateDlg::Of(v), nullptr);
  // The typed 10 is stored under the name 10X, and OK also selects the new entry.
  EXPECT_EQ(QString::fromUtf16(table.entries[0].name), QStringLiteral("10X"));
  EXPECT_DOUBLE_EQ(table.entries[0].resolution, 2.5e6);
  EXPECT_EQ(table.selected, 0);
}

TEST(LiveGreyValue, TheEngineReportsTenthsOfAGreyLevel) {
  const std::pair<std::intptr_t, const char*> cases[] = {{1234, "123.4"}, {10, "1.0"}, {1, "0.1"}};
  for (const auto& [w, text] : cases) EXPECT_EQ(CGreycalibrationDlg::LiveValueText(w), QString::fromUtf8(text)) << w;
  // In a 64-bit intptr_t, 0xFFFFFFFF is a large positive number and not -1, so a test for values
  // below 1 would not catch it.
  for (std::intptr_t w : {std::intptr_t{0}, std::intptr_t{-5}, std::intptr_t{0xFFFFFFFF}})
    EXPECT_EQ(CGreycalibrationDlg::LiveValueText(w), Tr(u"ids_na")) << w;
}

TEST_F(LiveCalibration, GreyCalibrationShowsTheEnginesMeanOfTheAreaAndStopsItWhenClosed) {
  kviews::CLiveView* v = frame->view();
  CGreycalibrationDlg::Toggle(v);
  CGreycalibrationDlg* d = CGreycalibrationDlg::Of(v);
  ASSERT_NE(d, nullptr);
  // The view's own grey area (the middle third), measured by the engine in every frame.
  EXPECT_EQ(d->rect, v->grey_area());
  // The text stays at "not available" until the engine's first value arrives.
  ASSERT_TRUE(wait_for([&] { return d->ValueText() != Tr(u"ids_na"); }, 10000)) << "no grey value came";
  bool ok = false;
  const double value = d->ValueText().toDouble(&ok);
  EXPECT_TRUE(ok);
  EXPECT_GT(value, 0);
  EXPECT_LE(value, 255);
  // Dragging the area moves the view's area too.
  const QRectF start = d->rect;
  const QRect I = v->ImageClientRect();
  const QPointF inside = v->ImageToClient(d->rect.center().x(), d->rect.center().y());
  // The press has to land on the visible part of the image, or the drag would test nothing.
  ASSERT_TRUE(I.contains(inside.toPoint()));
  v->OnLButtonDown(inside.toPoint());
  v->OnMouseMove(inside.toPoint() + QPoint(-4, 0));
  v->OnLButtonUp(inside.toPoint() + QPoint(-4, 0));
  const QRectF kept = v->grey_area();  // single precision in the view
  EXPECT_NEAR(kept.left(), d->rect.left(), 1e-3);
  EXPECT_NEAR(kept.right(), d->rect.right(), 1e-3);
  // The two rectangles would also agree if the drag had been ignored, so the left edge must really
  // have moved.
  EXPECT_LT(kept.left(), start.left());
  CGreycalibrationDlg::Toggle(v);  // the command closes it again
  QApplication::processEvents();
  EXPECT_EQ(CGreycalibrationDlg::Of(v), nullptr);
  EXPECT_TRUE(v->overlays().empty());
}

}  // namespace
}  // namespace kmeasure

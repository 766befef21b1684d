// The live window with the real capture engine and the simulated camera, on the offscreen
// platform: opening, frames shown, refused switches, pause, areas, auto capture into the save
// queue, a camera that goes away, and closing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPointingDevice>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <QToolBar>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/shell/main_frame.h"
#include "kit/frame_ids.h"
#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/live_region_hooks.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "kit/startup_settings.h"
#include "kit/translation.h"
#include "measure/layers/layers.h"
#include "measure/settings/drawing_settings.h"
#include "measure/settings/units.h"
#include "measure/shapes/point.h"
#include "tests/views/test_settings.h"
#include "outside/corvane/corvane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/frame.h"
#include "platform/ui/keep_awake.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "tests/support/silent_server.h"
#include "views/live/live_geometry.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"
#include "views/live/save_queue.h"
#include "views/rulers.h"
#include "views/undo/undo_history.h"
#include "views/view_ids.h"

namespace kviews {
namespace {

const auto* const g_app = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
// The network-camera library too: the network test opens its simulated camera in a live window.
const auto* const g_engine = ::testing::AddGlobalTestEnvironment(new ktest::LiveEngineEnv("live_window", [] {
  const std::string path = std::string(K_BINARY_DIR) + "/bin/libpellind.so";
  return std::u16string(path.begin(), path.end());
}()));
using ktest::simulated_camera;
using ktest::wait_for;

class LiveWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = simulated_camera();
    ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
    frame = std::make_unique<CVideoFrame>(1);
    frame->resize(820, 640);
    frame->show();
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 3; })) << "no frames were shown";
  }
  void TearDown() override {
    set_capture_saver({});
    if (frame) frame->close();
    frame.reset();
  }
  kapp::VideoDeviceRequest camera;
  std::unique_ptr<CVideoFrame> frame;
};

TEST(LiveWindowGrid, StartsInTheGridModeChosenLast) {
  kbase::SettingsStore& store = kbase::SettingsStore::instance();
  for (const auto& [stored, mode] : {std::pair{3, 3}, std::pair{1, 1}, std::pair{7, 3}, std::pair{0, 0}}) {
    store.WriteProfileInt(u"Ruler", u"Grid", stored);
    CVideoFrame frame(1);
    EXPECT_EQ(frame.view()->grid_mode(), mode) << stored;
  }
}

// The video frame's unit pane writes a multiplier only from 10^4 on, not from 10^3 as a still's.
TEST(LiveWindowUnitPane, NamesTheUnitAndItsMultiplierFromExponentFour) {
  CVideoFrame frame(1);
  auto* ruler = frame.findChild<CVantorRuler*>(QStringLiteral("ruler%1").arg(kIdHorizontalRuler));
  ASSERT_NE(ruler, nullptr);
  auto& units = kmeasure::Units();
  const int saved = units.lengthUnit;
  const int mm = kviews::test::millimetre_slot();
  ASSERT_GT(mm, 0);
  units.lengthUnit = mm;
  const QString name = QString::fromUtf16(units.slots[static_cast<std::size_t>(mm)].name);
  struct Case {
    double resolution;
    QString text;
  };
  for (const Case& c : {Case{10000, name}, Case{100, name}, Case{10, name + " x10000"}, Case{1e9, name + " 1/10000"},
                        Case{0, QString::fromUtf16(units.slots[0].name)}}) {
    ruler->set_resolution(c.resolution);
    ui::CommandState s;
    s.id = kUnitPane;
    frame.OnUpdateCmd(s);
    EXPECT_EQ(s.text.value_or(QStringLiteral("?")), c.text) << c.resolution;
  }
  units.lengthUnit = saved;
}

TEST_F(LiveWindow, OpensTheCameraAndShowsItsFramesAsTheyCome) {
  EXPECT_NE(frame->connection(), nullptr);
  EXPECT_EQ(frame->title_text(), camera.name);
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Video [%1]").arg(QString::fromStdU16String(camera.name)));
  EXPECT_GT(GetLiveImageWidth(), 0);
  EXPECT_GT(GetLiveImageHeight(), 0);
  // Fitted into the view, and the frame's picture centred in it.
  const QRect image = frame->view()->ImageClientRect();
  EXPECT_LE(image.width(), frame->view()->viewport()->width());
  EXPECT_LE(image.height(), frame->view()->viewport()->height());
  // Every delivered frame shows, and no paint stands for less than one frame.
  const std::uint64_t painted = frame->view()->frames_painted();
  ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= painted + 3; }));
  EXPECT_GE(frame->frames_delivered(), frame->view()->frames_painted() - 1);
  // The camera's model record is kept for the camera pane; a no-packet report reaches the camera.
  ASSERT_NE(frame->model_record(), nullptr);
  EXPECT_NE(frame->model_record()->name, nullptr);
  EXPECT_GT(frame->model_record()->preview, 0u);
  ui::SendMessage(frame->hwnd(), live::message::kNoPacket, 0, 0);
  const std::uint64_t later = frame->view()->frames_painted();
  EXPECT_TRUE(wait_for([&] { return frame->view()->frames_painted() > later; }));
}

TEST_F(LiveWindow, ARunningCameraRefusesASwitchAndPauseHoldsItsFrames) {
  HCorvane before = frame->connection();
  ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                       std::make_unique<kapp::VideoDeviceRequest>(kapp::VideoDeviceRequest{u"other", u"Other", 1}));
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(frame->connection(), before);
  EXPECT_EQ(frame->source_id(), camera.id);

  frame->OnStartPause();
  EXPECT_EQ(corvane_get_state(frame->connection()), kCorvaneStatePaused);
  wait_for([] { return false; }, 800);  // a frame on its way may still land
  const std::uint64_t delivered = frame->frames_delivered();
  wait_for([] { return false; }, 800);
  EXPECT_EQ(frame->frames_delivered(), delivered);
  frame->OnStartPause();
  EXPECT_EQ(corvane_get_state(frame->connection()), kCorvaneStateRunning);
  EXPECT_TRUE(wait_for([&] { return frame->frames_delivered() > delivered; }));
}

TEST_F(LiveWindow, ALongExposureIsTimedInTenthsAndFields) {
  // Read from the camera when it opened; a new time from the exposure dialogs replaces it.
  EXPECT_GE(frame->exposure_fields(), 1u);
  frame->OnExposureTimeChanged(3'000'000);
  EXPECT_EQ(frame->exposure_tenths(), 30u);
  EXPECT_GE(frame->exposure_fields(), 1u);
  frame->OnExposureTimeChanged(2'999'999);
  EXPECT_EQ(frame->exposure_tenths(), 29u);
}

TEST_F(LiveWindow, ZoomIsClampedAndRemembered) {
  CLiveView* v = frame->view();
  v->SetLiveZoom(40, 1, true);
  EXPECT_EQ(v->zoom(), (Ratio{1, 20}));
  v->SetLiveZoom(1, 32, true);
  EXPECT_EQ(v->zoom(), (Ratio{16, 1}));
  EXPECT_EQ(live_geometry().zoomNum, 16);
  v->ZoomTo(50);
  EXPECT_EQ(v->zoom(), (Ratio{50, 100}));
  EXPECT_EQ(GetLiveViewWidth(), MulDiv(GetLiveImageWidth(), 1, 2));
}

TEST_F(LiveWindow, TouchPansTheVideoAndPinchesTheLiveZoom) {
  static QPointingDevice* touch = QTest::createTouchDevice();
  CLiveView* v = frame->view();
  QWidget* vp = v->viewport();
  v->SetLiveZoom(100, 100, true);
  const int H = QGuiApplication::primaryScreen()->geometry().height();
  // Fingers a quarter of the screen height further apart: 50 points more.
  QTest::touchEvent(vp, touch).press(0, QPoint(50, 50)).press(1, QPoint(50, 60));
  QTest::touchEvent(vp, touch).move(0, QPoint(50, 50)).move(1, QPoint(50, 60 + H / 4));
  QTest::touchEvent(vp, touch).release(0, QPoint(50, 50)).release(1, QPoint(50, 60 + H / 4));
  EXPECT_EQ(v->zoom(), (Ratio{150, 100}));
  EXPECT_EQ(live_geometry().zoomNum, 150);
  // At 400 % the video scrolls under one finger.
  v->SetLiveZoom(100, 400, true);
  QScrollBar* h = v->horizontalScrollBar();
  QScrollBar* vert = v->verticalScrollBar();
  ASSERT_GT(h->maximum(), 100);
  ASSERT_GT(vert->maximum(), 100);
  const QPoint before(h->value(), vert->value());
  QTest::touchEvent(vp, touch).press(0, QPoint(200, 200));
  QTest::touchEvent(vp, touch).move(0, QPoint(160, 230));
  QTest::touchEvent(vp, touch).release(0, QPoint(160, 230));
  EXPECT_EQ(QPoint(h->value(), vert->value()), before + QPoint(40, -30));
  EXPECT_EQ(v->zoom(), (Ratio{400, 100}));
}

TEST_F(LiveWindow, SamplingAreasComeFromTheCameraInsideTheFrame) {
  CLiveView* v = frame->view();
  v->SyncLiveAreas();
  const FRect whole{0, 0, float(GetLiveImageWidth()), float(GetLiveImageHeight())};
  for (int kind : {int(kAreaExposure), int(kAreaWhiteBalance), int(kAreaBlackBalance)}) {
    const FRect a = v->area(kind);
    EXPECT_TRUE(area_inside(a, whole)) << kind;
    EXPECT_GT(a.width(), 0) << kind;
  }
  EXPECT_EQ(v->area(kAreaRoi), whole);
  // Shown only when asked for.
  FRect r;
  EXPECT_FALSE(v->GetLiveAreaRect(kAreaExposure, &r));
  // The camera pane asks for it through the main frame.
  frame->OnCameraPaneRequest(kapp::msg::kLiveAreaFlag, 1, kAreaExposure);
  EXPECT_TRUE(v->GetLiveAreaRect(kAreaExposure, &r));
  EXPECT_EQ(r, v->area(kAreaExposure));
  frame->OnCameraPaneRequest(kapp::msg::kLiveAreaFlag, 0, kAreaExposure);
  EXPECT_FALSE(v->GetLiveAreaRect(kAreaExposure, &r));
}

TEST_F(LiveWindow, RegionOfInterestNarrowsTheLiveImageAndComesOff) {
  CLiveView* v = frame->view();
  v->SyncLiveAreas();
  const int w = GetLiveImageWidth(), h = GetLiveImageHeight();
  std::vector<ui::MessageBoxRequest> boxes;
  auto old = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r);
    return ui::IDOK_ANSWER;
  });
  v->set_area(kAreaRoi, FRect{0, 0, 30, 30});
  v->ApplyRoi(true);
  ASSERT_EQ(boxes.size(), 1u);  // too small
  v->set_area(kAreaRoi, FRect{64, 32, 64 + 320, 32 + 240});
  v->ApplyRoi(true);
  EXPECT_TRUE(live_geometry().RoiActive);
  EXPECT_EQ(live_geometry().roiSize.cx, 320);
  EXPECT_EQ(GetLiveImageWidth(), 320);
  EXPECT_EQ(GetLiveImageHeight(), 240);
  v->ApplyRoi(false);
  EXPECT_FALSE(live_geometry().RoiActive);
  EXPECT_EQ(GetLiveImageWidth(), w);
  EXPECT_EQ(GetLiveImageHeight(), h);
  ui::set_message_box_sink(old);
}

TEST_F(LiveWindow, AQuarterTurnLaysTheCanvasOnItsSideAndFitsThePictureAgain) {
  CLiveView* v = frame->view();
  const HCorvane h = frame->connection();
  const QSize upright(GetLiveImageWidth(), GetLiveImageHeight());
  ASSERT_GT(upright.width(), upright.height());
  const SIZE video = live_geometry().videoSize;
  // The engine's frame as the view would draw it, and the canvas it is drawn into.
  auto engine_frame = [&] {
    int w = 0, hh = 0;
    corvane_video_size(h, &w, &hh);
    return QSize(w, hh);
  };
  for (const int turn : {90, 180, 270, 0}) {
    SCOPED_TRACE(turn);
    frame->SetRotation(turn, false);
    const QSize want = turn == 90 || turn == 270 ? upright.transposed() : upright;
    // The camera's turned frames arrive and the engine says their size; nothing of it changes the
    // size the live geometry keeps before rotation.
    ASSERT_TRUE(wait_for([&] { return engine_frame() == want; }));
    const std::uint64_t painted = v->frames_painted();
    ASSERT_TRUE(wait_for([&] { return v->frames_painted() >= painted + 2; }));
    EXPECT_EQ(live_geometry().rotation, turn);
    EXPECT_EQ(live_geometry().videoSize.cx, video.cx);
    EXPECT_EQ(live_geometry().videoSize.cy, video.cy);
    EXPECT_EQ(QSize(GetLiveImageWidth(), GetLiveImageHeight()), want);
    // The canvas has the picture's shape and fits the window.
    const QRect image = v->ImageClientRect();
    EXPECT_NEAR(double(image.width()) / image.height(), double(want.width()) / want.height(), 0.02);
    EXPECT_LE(image.width(), v->viewport()->width());
    EXPECT_LE(image.height(), v->viewport()->height());
    EXPECT_EQ(image.width(), MulDiv(want.width(), v->zoom().num, v->zoom().den));
  }
}

// The green samples of the engine's latest frame as a grey picture, top row first.
QImage engine_picture(HCorvane h) {
  int w = 0, ht = 0;
  if (!corvane_video_size(h, &w, &ht) || w < 1 || ht < 1) return {};
  const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
  std::vector<std::uint8_t> dib(40 + stride * std::size_t(ht));
  CorvaneFrameInfo info{};
  if (!corvane_grabber(h, dib.data(), &info, dib.size() - 40, kCorvaneRgb24, 0, 0, 0, 0, 0)) return {};
  QImage out(int(info.width), int(info.height), QImage::Format_Grayscale8);
  if (out.width() != w || out.height() != ht) return {};
  for (int y = 0; y < ht; ++y)
    for (int x = 0; x < w; ++x) out.scanLine(y)[x] = dib[40 + stride * std::size_t(ht - 1 - y) + std::size_t(x) * 3 + 1];
  return out;
}

// The mean of the 5 x 5 pixels around a point of a grey picture.
double mean_around(const QImage& pic, kmeasure::PointD c) {
  double sum = 0;
  int n = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const int x = int(c.x) + dx, y = int(c.y) + dy;
      if (x < 0 || y < 0 || x >= pic.width() || y >= pic.height()) continue;
      sum += pic.constScanLine(y)[x];
      ++n;
    }
  return n ? sum / n : 0;
}

// A measurement drawn on the live picture stays on what it was drawn on when the camera turns the
// picture, at every turn and back. The simulated scene brightens towards its lower right (and moves
// along its rows, so pictures of different moments cannot be compared): of pairs of marks, the
// second one drawn a little lower right of the first, the second stays on the brighter pixels.
TEST_F(LiveWindow, MeasurementsTurnWithThePicture) {
  CLiveView* v = frame->view();
  const HCorvane h = frame->connection();
  ASSERT_EQ(live_geometry().rotation, 0);
  const int w = GetLiveImageWidth(), ht = GetLiveImageHeight();
  v->layers().CreateLayer();
  std::vector<std::pair<kmeasure::Point*, kmeasure::Point*>> pairs;
  std::mt19937 gen(5);
  constexpr int kStep = 12, kPairs = 80;
  for (int i = 0; i < kPairs; ++i) {
    const POINT a{LONG(8 + gen() % unsigned(w - 40)), LONG(8 + gen() % unsigned(ht - 40))};
    auto* first = new kmeasure::Point(a, kmeasure::LiveMeasureSettings());
    auto* second = new kmeasure::Point(POINT{a.x + kStep, a.y + kStep}, kmeasure::LiveMeasureSettings());
    v->layers().AddShape(first);
    v->layers().AddShape(second);
    pairs.emplace_back(first, second);
  }
  // How many pairs have their second mark on the brighter pixels of the picture now.
  auto brighter_second = [&] {
    const QImage now = engine_picture(h);
    int n = 0;
    for (const auto& [a, b] : pairs) {
      kmeasure::PointD ca, cb;
      if (a->GetCentre(ca) && b->GetCentre(cb) && mean_around(now, cb) > mean_around(now, ca)) ++n;
    }
    return n;
  };
  const std::uint64_t first_painted = v->frames_painted();
  ASSERT_TRUE(wait_for([&] { return v->frames_painted() >= first_painted + 2; }));
  ASSERT_GT(brighter_second(), kPairs * 3 / 4) << "the scene does not brighten to the lower right";
  for (const int turn : {90, 180, 270, 0}) {
    SCOPED_TRACE(turn);
    frame->SetRotation(turn, false);
    const QSize want = turn == 90 || turn == 270 ? QSize(ht, w) : QSize(w, ht);
    ASSERT_TRUE(wait_for([&] {
      int ew = 0, eh = 0;
      return corvane_video_size(h, &ew, &eh) && QSize(ew, eh) == want;
    }));
    const std::uint64_t painted = v->frames_painted();
    ASSERT_TRUE(wait_for([&] { return v->frames_painted() >= painted + 2; }));
    EXPECT_GT(brighter_second(), kPairs * 3 / 4);
  }
}

// Where the camera's exposure mark flickers in the frames the window shows: the bounding box, in
// live-image pixels, of the cells of a grid whose picture changes most between frames.
QRect flickering_cells(CLiveView* v, HCorvane h) {
  constexpr int kCells = 20;
  const int w = GetLiveImageWidth(), ht = GetLiveImageHeight();
  const std::size_t stride = (std::size_t(w) * 3 + 3) & ~std::size_t(3);
  std::vector<std::uint8_t> last, now(40 + stride * std::size_t(ht));
  std::vector<double> change(kCells * kCells, 0.0);
  // Only frames that follow each other: the mark is left off one frame in four, so a dozen such
  // pairs hold a change of the mark however the window's paints fall between the frames.
  bool have_last = false;
  std::uint32_t last_seq = 0;
  for (int k = 0, pairs = 0; k < 80 && pairs < 12; ++k) {
    const std::uint64_t painted = v->frames_painted();
    if (!wait_for([&] { return v->frames_painted() > painted; })) return {};
    CorvaneFrameInfo info{};
    if (!corvane_grabber(h, now.data(), &info, now.size() - 40, kCorvaneRgb24, 0, 0, 0, 0, 0)) return {};
    if (int(info.width) != w || int(info.height) != ht) {
      have_last = false;
      continue;
    }
    const bool next = have_last && (!(info.flags & kCorvaneFrameInfoStamped) || info.seq == last_seq + 1);
    if (next && k > 2) {
      std::vector<double> sum(change.size(), 0.0), n(change.size(), 0.0);
      for (int y = 0; y < ht; y += 3) {
        const std::size_t row = 40 + stride * std::size_t(ht - 1 - y);  // bottom-up rows
        for (int x = 0; x < w; x += 3) {
          const std::size_t c = std::size_t(y * kCells / ht * kCells + x * kCells / w);
          sum[c] += std::abs(int(now[row + std::size_t(x) * 3 + 1]) - int(last[row + std::size_t(x) * 3 + 1]));
          n[c] += 1;
        }
      }
      for (std::size_t c = 0; c < change.size(); ++c) change[c] = std::max(change[c], sum[c] / n[c]);
      ++pairs;
    }
    std::swap(last, now);
    now.resize(last.size());
    last_seq = info.seq;
    have_last = true;
  }
  const double top = *std::max_element(change.begin(), change.end());
  QRect box;
  for (int c = 0; c < kCells * kCells; ++c)
    if (change[std::size_t(c)] > top / 2) {
      const int cx = c % kCells, cy = c / kCells;
      box |= QRect(QPoint(cx * w / kCells, cy * ht / kCells), QPoint((cx + 1) * w / kCells - 1, (cy + 1) * ht / kCells - 1));
    }
  return box;
}

// The exposure area drawn on the picture is metered where it was drawn, at every turn and mirror:
// the camera marks what it meters by inverting it, and in the frames the window shows the mark
// flickers there, not at one of the drawn place's mirror images across the picture.
TEST_F(LiveWindow, TheExposureAreaIsMeteredWhereItIsDrawnAtEveryTurnAndMirror) {
  CLiveView* v = frame->view();
  IQuilmar* cam = frame->native_camera();
  ASSERT_NE(cam, nullptr);
  const HCorvane h = frame->connection();
  cam->put_AuxRectShow(1);
  struct Flips {
    int h, v;
  };
  for (const int turn : {90, 270, 180, 0}) {
    frame->SetRotation(turn, false);
    for (const Flips f : {Flips{0, 0}, Flips{1, 0}, Flips{0, 1}, Flips{1, 1}}) {
      SCOPED_TRACE(testing::Message() << "turn " << turn << " h " << f.h << " v " << f.v);
      cam->put_HFlip(f.h);
      cam->put_VFlip(f.v);
      v->SyncLiveAreas();
      const int w = GetLiveImageWidth(), ht = GetLiveImageHeight();
      ASSERT_TRUE(wait_for([&] {
        int ew = 0, eh = 0;
        corvane_video_size(h, &ew, &eh);
        return ew == w && eh == ht;
      }));
      // Drawn in the upper right: its mirror images lie half a picture away.
      const FRect drawn{0.6f * w, 0.1f * ht, 0.9f * w, 0.35f * ht};
      v->set_area(kAreaExposure, drawn);
      v->ApplyExposureArea();
      const QRect seen = flickering_cells(v, h);
      ASSERT_FALSE(seen.isEmpty());
      EXPECT_NEAR(seen.center().x(), (drawn.left + drawn.right) / 2, w / 10);
      EXPECT_NEAR(seen.center().y(), (drawn.top + drawn.bottom) / 2, ht / 10);
    }
  }
  cam->put_HFlip(0);
  cam->put_VFlip(0);
  cam->put_AuxRectShow(0);
}

// A region drawn at a quarter turn around what the picture shows crops that: the camera's exposure
// mark, seen in one corner, is drawn around, and after the crop it is at the same place of the
// region (the camera would have re-placed its area in the region's middle had the crop missed it).
TEST_F(LiveWindow, ARegionDrawnAtAQuarterTurnCropsWhatItCovered) {
  CLiveView* v = frame->view();
  IQuilmar* cam = frame->native_camera();
  ASSERT_NE(cam, nullptr);
  const HCorvane h = frame->connection();
  cam->put_AuxRectShow(1);
  const SIZE video = live_geometry().videoSize;
  for (const int turn : {90, 270}) {
    SCOPED_TRACE(turn);
    frame->SetRotation(turn, false);
    // Near the camera's top-left corner, in its own coordinates.
    const QuilmarRect corner{int(video.cx / 10), int(video.cy / 10), int(video.cx * 3 / 10), int(video.cy * 3 / 10)};
    cam->put_AEAuxRect(&corner);
    const int w = GetLiveImageWidth(), ht = GetLiveImageHeight();
    ASSERT_TRUE(wait_for([&] {
      int ew = 0, eh = 0;
      corvane_video_size(h, &ew, &eh);
      return ew == w && eh == ht;
    }));
    const QRect seen = flickering_cells(v, h);
    ASSERT_FALSE(seen.isEmpty());
    // Around it, more room on the side away from the corner.
    const int left = std::max(0, seen.left() - w / 20) & ~1, top = std::max(0, seen.top() - ht / 20) & ~1;
    const int right = std::min(w, seen.right() + w / 3), bottom = std::min(ht, seen.bottom() + ht / 3);
    v->set_area(kAreaRoi, FRect{float(left), float(top), float(right), float(bottom)});
    v->ApplyRoi(true);
    ASSERT_TRUE(live_geometry().RoiActive);
    ASSERT_TRUE(wait_for([&] {
      int ew = 0, eh = 0;
      corvane_video_size(h, &ew, &eh);
      return ew == GetLiveImageWidth() && eh == GetLiveImageHeight();
    }));
    const QRect cropped = flickering_cells(v, h);
    // Within the grid's cells of the smaller picture.
    const int slack = std::max(GetLiveImageWidth(), GetLiveImageHeight()) / 20 + w / 20;
    EXPECT_NEAR(cropped.center().x(), seen.center().x() - left, slack) << seen.center().x() << " " << left;
    EXPECT_NEAR(cropped.center().y(), seen.center().y() - top, slack) << seen.center().y() << " " << top;
    v->ApplyRoi(false);
  }
  frame->SetRotation(0, false);
  cam->put_AuxRectShow(0);
}

TEST_F(LiveWindow, ATurnWhileTheWindowHasNoRoomFitsWhenTheRoomComesBackAndCtrl0Fits) {
  CLiveView* v = frame->view();
  auto fitted = [&] {
    const QRect image = v->ImageClientRect();
    const QSize room = v->viewport()->size();
    // Fitted: inside the view and filling it along one side within a few per cent.
    return image.width() <= room.width() && image.height() <= room.height() &&
           (image.width() * 100 >= room.width() * 90 || image.height() * 100 >= room.height() * 90);
  };
  frame->SetRotation(90, false);
  ASSERT_TRUE(fitted());
  // A tab behind another (a snapped still in front) keeps no room; the turn back happens there.
  const QSize size = frame->size();
  frame->resize(92, 20);
  QApplication::processEvents();
  ASSERT_TRUE(v->viewport()->size().isEmpty());
  frame->SetRotation(0, false);
  frame->resize(size);
  QApplication::processEvents();
  EXPECT_TRUE(fitted()) << v->zoom().num << "/" << v->zoom().den;
  // Ctrl+0 fits whatever the zoom was.
  v->SetLiveZoom(100, 5, false);
  ASSERT_FALSE(fitted());
  QTest::keyClick(v, Qt::Key_0, Qt::ControlModifier);
  EXPECT_TRUE(fitted());
  QTest::keyClick(v, Qt::Key_1, Qt::ControlModifier);
  EXPECT_EQ(v->zoom(), (Ratio{100, 100}));
}

// The wheel zooms the live picture as it does a still one: only with Ctrl while the preference
// Settings\CtrlZoom is on (a new user's), and without Ctrl too once it is off.
TEST_F(LiveWindow, TheWheelZoomsAsThePreferenceSays) {
  CLiveView* v = frame->view();
  auto wheel = [&](Qt::KeyboardModifiers mods) {
    const QPointF at(50, 50);
    QWheelEvent e(at, v->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(v->viewport(), &e);
  };
  const bool saved = kapp::startup_settings().first.CtrlZoom;
  kapp::startup_settings().first.CtrlZoom = true;
  v->SetLiveZoom(100, 50, false);
  wheel(Qt::NoModifier);
  EXPECT_EQ(v->zoom(), (Ratio{50, 100}));
  wheel(Qt::ControlModifier);
  EXPECT_EQ(v->zoom(), (Ratio{60, 100}));
  kapp::startup_settings().first.CtrlZoom = false;
  wheel(Qt::NoModifier);
  EXPECT_EQ(v->zoom(), (Ratio{67, 100}));
  kapp::startup_settings().first.CtrlZoom = saved;
}

TEST_F(LiveWindow, TheRegionIsDraggedByItsHandlesTypedToASizeAndAppliedWhole) {
  CLiveView* v = frame->view();
  v->SyncLiveAreas();
  ASSERT_TRUE(live_geometry().RoiSupported);
  int told = 0;
  kapp::live_region_hooks().roi_selection_changed = [&] { ++told; };
  frame->OnCameraPaneRequest(kapp::msg::kLiveAreaFlag, 1, kAreaRoi);
  v->SetLiveZoom(1, 1, false);
  const int W = GetLiveImageWidth(), H = GetLiveImageHeight();
  v->set_area(kAreaRoi, FRect{100, 100, 500, 400});
  // The bottom-right handle, dragged by 40 x 20 screen pixels at 1:1.
  RECT r;
  ASSERT_TRUE(v->GetLiveAreaClientRect(kAreaRoi, &r));
  const QPoint origin = v->ImageClientRect().topLeft();
  const QPoint handle = origin + QPoint(r.right, r.bottom);
  v->OnLButtonDown(handle);
  ASSERT_TRUE(v->roi_dragging());
  v->OnMouseMove(handle + QPoint(20, 10));
  v->OnLButtonUp(handle + QPoint(40, 20));
  EXPECT_FALSE(v->roi_dragging());
  EXPECT_EQ(v->area(kAreaRoi), (FRect{100, 100, 540, 420}));
  EXPECT_EQ(told, 2);
  // Inside moves the whole region, never out of the frame.
  const QPoint inside = origin + QPoint(300, 250);
  v->OnLButtonDown(inside);
  v->OnLButtonUp(inside + QPoint(-500, 0));
  EXPECT_EQ(v->area(kAreaRoi), (FRect{0, 100, 440, 420}));
  // A typed width that would pass the right edge moves the region left, not below 0.
  v->set_area(kAreaRoi, FRect{float(W - 100), 0, float(W), 200});
  v->SetRoiExtent(0, 300);
  EXPECT_EQ(v->area(kAreaRoi), (FRect{float(W - 300), 0, float(W), 200}));
  v->SetRoiExtent(0, W + 100);
  EXPECT_EQ(v->area(kAreaRoi).left, 0.0f);
  EXPECT_EQ(v->area(kAreaRoi).right, float(W));
  // The whole frame at 0, 0 goes to the camera but is no region of its own.
  v->set_area(kAreaRoi, FRect{0, 0, float(W), float(H)});
  v->ApplyRoi(true);
  EXPECT_FALSE(live_geometry().RoiActive);
  std::uint32_t x = 1, y = 1, w = 0, h = 0;
  ASSERT_GE(frame->native_camera()->get_Roi(&x, &y, &w, &h), 0);
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 0u);
  EXPECT_EQ(int(w), W);
  EXPECT_EQ(int(h), H);
  kapp::live_region_hooks().roi_selection_changed = nullptr;
}

TEST_F(LiveWindow, TheMeteringAreasAreDraggedOnTheVideoAndTheCameraTakesEachMove) {
  CLiveView* v = frame->view();
  IQuilmar* cam = frame->native_camera();
  ASSERT_NE(cam, nullptr);
  v->SetLiveZoom(1, 1, false);
  v->SyncLiveAreas();
  struct Case {
    int kind;
    HRESULT (IQuilmar::*read)(QuilmarRect*);
  };
  const Case cases[] = {{kAreaWhiteBalance, &IQuilmar::get_AWBAuxRect},
                        {kAreaBlackBalance, &IQuilmar::get_ABBAuxRect},
                        {kAreaExposure, &IQuilmar::get_AEAuxRect}};
  const auto in_camera = [&](const Case& c) {
    QuilmarRect r{};
    (cam->*c.read)(&r);
    return FRect{float(r.left), float(r.top), float(r.right), float(r.bottom)};
  };
  const QPoint origin = v->ImageClientRect().topLeft();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    for (int k : {int(kAreaExposure), int(kAreaWhiteBalance), int(kAreaRoi), int(kAreaBlackBalance)})
      frame->OnCameraPaneRequest(kapp::msg::kLiveAreaFlag, k == c.kind ? 1 : 0, k);
    v->set_area(c.kind, FRect{100, 100, 260, 220});
    // Moved from inside: the camera has the area after every move, not only at the release.
    const QPoint inside = origin + QPoint(180, 160);
    v->OnLButtonDown(inside);
    ASSERT_EQ(v->grabbed_area(), c.kind);
    v->OnMouseMove(inside + QPoint(30, 20));
    EXPECT_TRUE(wait_for([&] { return in_camera(c) == (FRect{130, 120, 290, 240}); }, 3000)) << in_camera(c).left;
    v->OnLButtonUp(inside + QPoint(40, 30));
    EXPECT_EQ(v->grabbed_area(), -1);
    EXPECT_EQ(v->area(c.kind), (FRect{140, 130, 300, 250}));
    // Resized by its bottom-right handle.
    RECT r;
    ASSERT_TRUE(v->GetLiveAreaClientRect(c.kind, &r));
    const QPoint handle = origin + QPoint(r.right, r.bottom);
    v->OnLButtonDown(handle);
    v->OnLButtonUp(handle + QPoint(20, 10));
    EXPECT_EQ(v->area(c.kind), (FRect{140, 130, 320, 260}));
    EXPECT_TRUE(wait_for([&] { return in_camera(c) == (FRect{140, 130, 320, 260}); }, 3000));
    // Never out of the frame.
    v->OnLButtonDown(origin + QPoint(200, 200));
    v->OnLButtonUp(origin + QPoint(-2000, 200));
    EXPECT_EQ(v->area(c.kind).left, 0.0f);
    EXPECT_EQ(v->area(c.kind).width(), 180.0f);
  }
  // A hidden area takes no press.
  frame->OnCameraPaneRequest(kapp::msg::kLiveAreaFlag, 0, kAreaExposure);
  v->OnLButtonDown(origin + QPoint(60, 200));
  EXPECT_EQ(v->grabbed_area(), -1);
  v->OnLButtonUp(origin + QPoint(60, 200));
  // Resetting the overlays (a new size, binning or region) ends a drag in progress.
  frame->OnCameraPaneRequest(kapp::msg::kLiveAreaFlag, 1, kAreaWhiteBalance);
  v->set_area(kAreaWhiteBalance, FRect{100, 100, 260, 220});
  v->OnLButtonDown(origin + QPoint(180, 160));
  ASSERT_EQ(v->grabbed_area(), kAreaWhiteBalance);
  v->ResetLiveOverlays();
  EXPECT_EQ(v->grabbed_area(), -1);
}

// Ctrl or Shift and a move of the drag distance drag the video out in the program's own format:
// the frame's handle (8 bytes, little-endian) and the still flag; a plain press starts none.
TEST_F(LiveWindow, ACtrlOrShiftDragOffersTheFramesHandleAndTheStillFlag) {
  CLiveView* v = frame->view();
  std::vector<QByteArray> dragged;
  v->drag_out = [&](QObject* source, const QByteArray& block) {
    EXPECT_EQ(source, v);
    dragged.push_back(block);
  };
  const QPoint p = v->ImageClientRect().center();
  const QPoint far(QApplication::startDragDistance() + 1, 0);
  const auto drag = [&](unsigned flags) {
    v->OnLButtonDown(p, flags);
    v->OnMouseMove(p + QPoint(1, 1), flags);  // inside the drag distance: nothing yet
    v->OnMouseMove(p + far, flags);
    v->OnLButtonUp(p + far, flags);
  };
  drag(0);
  EXPECT_TRUE(dragged.empty());
  drag(kMkControl);
  ASSERT_EQ(dragged.size(), 1u);
  ASSERT_EQ(dragged[0].size(), 12);
  std::uint64_t h = 0;
  std::uint32_t still = 0;
  std::memcpy(&h, dragged[0].constData(), 8);
  std::memcpy(&still, dragged[0].constData() + 8, 4);
  EXPECT_EQ(h, static_cast<std::uint64_t>(frame->hwnd()));
  EXPECT_EQ(still, 0u);
  // A press released before it moved far enough drags nothing, and the next move is a plain one.
  v->OnLButtonDown(p, kMkControl);
  v->OnLButtonUp(p, kMkControl);
  v->OnMouseMove(p + far, 0);
  EXPECT_EQ(dragged.size(), 1u);
  if (corvane_can_grabber_stillimage(frame->connection())) {
    drag(kMkShift);
    ASSERT_EQ(dragged.size(), 2u);
    std::memcpy(&still, dragged[1].constData() + 8, 4);
    EXPECT_EQ(still, 1u);
  }
}

// The video has no history: in front, it leaves the history pane without another window's steps,
// whose buttons would act on a picture out of sight.
TEST(LiveVideoWindow, InFrontItLeavesTheHistoryPaneWithoutAnImagesSteps) {
  auto mf = std::make_unique<kapp::CMainFrame>();
  ASSERT_TRUE(mf->LoadFrame(128));
  mf->show();
  install_live_windows();
  const kapp::VideoDeviceRequest camera = simulated_camera();
  ASSERT_FALSE(camera.id.empty());
  ASSERT_TRUE(kapp::image_window_hooks().open_camera(camera));
  CVideoFrame* frame = current_video_frame();
  ASSERT_NE(frame, nullptr);
  auto* sub = qobject_cast<QMdiSubWindow*>(frame->parentWidget());
  ASSERT_NE(sub, nullptr);
  // Another window in front first, showing its history.
  QMdiSubWindow* image = mf->add_child(new ui::ChildFrame);
  image->show();
  mf->activate_child(image);
  QApplication::processEvents();
  int other = 0;
  UndoHistoryShow(&other);
  mf->activate_child(sub);
  QApplication::processEvents();
  EXPECT_EQ(UndoHistoryCurrentView(), static_cast<void*>(frame->view()));
  sub->close();
  image->close();
  QApplication::processEvents();
}

// The live video dropped on the main frame posts Capture Image to its window, which runs it as the
// main frame's command when it is the current video window.
TEST_F(LiveWindow, CaptureImageSentToTheWindowRunsAsTheMainFramesCommand) {
  auto mf = std::make_unique<kapp::CMainFrame>();
  ASSERT_TRUE(mf->LoadFrame(128));
  const auto kept = kapp::image_window_hooks().video_command;
  std::vector<std::uint32_t> ran;
  kapp::image_window_hooks().video_command = [&](std::uint32_t id) { ran.push_back(id); };
  kapp::frame()->set_video_frame(ui::Hwnd::null);
  ui::SendMessage(frame->hwnd(), ui::WM_COMMAND, kapp::kCaptureImageCommand, 0);
  EXPECT_TRUE(ran.empty());  // not the current video window
  kapp::frame()->set_video_frame(frame->hwnd());
  ui::SendMessage(frame->hwnd(), ui::WM_COMMAND, kapp::kCaptureImageCommand, 0);
  kapp::frame()->set_video_frame(ui::Hwnd::null);
  kapp::image_window_hooks().video_command = kept;
  EXPECT_EQ(ran, std::vector<std::uint32_t>{kapp::kCaptureImageCommand});
}

TEST_F(LiveWindow, AutoCaptureOfFiveQueuesFiveJobsAndStops) {
  std::mutex m;
  std::vector<std::u16string> saved;
  set_capture_saver([&](CaptureSaveJob& j) {
    EXPECT_FALSE(j.image.empty());
    std::lock_guard lock(m);
    saved.push_back(j.path);
  });
  auto& store = kbase::SettingsStore::instance();
  store.WriteProfileInt(u"Auto", u"Count", 5);
  store.WriteProfileInt(u"Auto", u"Interval", 0);  // every frame
  frame->ToggleAutoCapture();
  EXPECT_TRUE(frame->auto_capture_running());
  ASSERT_TRUE(wait_for([&] { return !frame->auto_capture_running(); }));
  drain_capture_save_queue();
  EXPECT_EQ(saved.size(), 5u);
  // Five different files.
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(std::unique(saved.begin(), saved.end()), saved.end());
}

// The engine still holds the last frame of a camera that went away: a time-lapse must not keep
// saving that one picture as new ones, and it says why it stopped.
TEST_F(LiveWindow, AutoCaptureStopsAndSaysSoWhenTheCameraGoesAway) {
  std::mutex m;
  std::size_t saved = 0;
  set_capture_saver([&](CaptureSaveJob&) {
    std::lock_guard lock(m);
    ++saved;
  });
  std::vector<QString> boxes;
  auto old = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  auto& store = kbase::SettingsStore::instance();
  store.WriteProfileInt(u"Auto", u"Count", 100);
  store.WriteProfileInt(u"Auto", u"Interval", 1);
  frame->ToggleAutoCapture();
  ASSERT_TRUE(frame->auto_capture_running());
  ui::SendMessage(frame->view()->hwnd(), kapp::msg::kCameraEvent, kCorvaneEventDisconnected, 0);
  frame->OnAutoCaptureTick();
  EXPECT_FALSE(frame->auto_capture_running());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], QStringLiteral("The automatic capture could not take a frame and was stopped."));
  drain_capture_save_queue();
  EXPECT_EQ(saved, 0u);
  ui::set_message_box_sink(old);
}

TEST_F(LiveWindow, ACameraThatGoesAwaySaysSoAndTheWindowClosesAtOnce) {
  ui::SendMessage(frame->view()->hwnd(), kapp::msg::kCameraEvent, kCorvaneEventDisconnected, 0);
  EXPECT_TRUE(frame->disconnected());
  EXPECT_TRUE(frame->windowTitle().contains(QStringLiteral("The camera was disconnected.")));
  EXPECT_FALSE(frame->CanCapture());
  QElapsedTimer t;
  t.start();
  frame->close();
  frame.reset();
  EXPECT_LT(t.elapsed(), 3000);
}

// A camera pulled out while it broadcasts: the broadcast has nothing left to send and its Stop
// command is off, so it ends there and the busy bit goes with it; a window closed while it
// broadcasts clears the bit too, though its stopped connection says nothing.
TEST_F(LiveWindow, TheBroadcastAndItsBusyBitEndWhenTheCameraGoesOrTheWindowCloses) {
  auto mf = std::make_unique<kapp::CMainFrame>();
  ASSERT_TRUE(mf->LoadFrame(128));
  auto& store = kbase::SettingsStore::instance();
  const std::string url = "udp://127.0.0.1:" + std::to_string(ktest::closed_port());
  store.WriteProfileString(u"Broadcast", u"Address", std::u16string(url.begin(), url.end()));
  constexpr std::uint32_t kBroadcastBit = 16;
  for (const bool unplug : {true, false}) {
    SCOPED_TRACE(unplug ? "camera gone" : "window closed");
    if (!frame) SetUp();
    frame->OnBroadcast();
    ASSERT_TRUE(frame->broadcasting());
    EXPECT_EQ(mf->camera_busy_flags() & kBroadcastBit, kBroadcastBit);
    if (unplug) {
      ui::SendMessage(frame->view()->hwnd(), kapp::msg::kCameraEvent, kCorvaneEventDisconnected, 0);
      EXPECT_FALSE(frame->broadcasting());
    } else {
      frame->close();
      frame.reset();
    }
    EXPECT_EQ(mf->camera_busy_flags() & kBroadcastBit, 0u);
    if (frame) {
      frame->close();
      frame.reset();
    }
  }
  store.DeleteProfileValue(u"Broadcast", u"Address");
}

// The engine's camera-name message: the name typed goes to the camera SDK with the camera's id and
// into the window's title; a cancelled dialog or a refused name changes nothing. (The simulated
// camera takes no second handle while it streams, so the SDK's call is stood in for.)
struct NameCall {
  static inline std::u16string id;
  static inline std::string name;
  static inline HRESULT answer = S_OK;
  static HRESULT put(const char16_t* i, const char* n) {
    id = i;
    name = n;
    return answer;
  }
};

TEST_F(LiveWindow, ACameraRenamedKeepsItsNewNameInTheTitle) {
  auto& sdk = kapp::camera_sdk_functions();
  const auto saved = sdk.put_name;
  sdk.put_name = &NameCall::put;
  QString typed = QStringLiteral("  Bench scope \u00b5  ");
  bool ok = false;
  auto previous = ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    EXPECT_EQ(d.dialog_template().id, 524);
    d.SetDlgItemText(1039, typed);
    d.ClickButton(ok ? ui::IDOK : ui::IDCANCEL);
  });
  ui::SendMessage(frame->hwnd(), kapp::msg::kNewCameraName, 0, 0);
  EXPECT_EQ(frame->title_text(), camera.name);
  EXPECT_TRUE(NameCall::name.empty());
  ok = true;
  NameCall::answer = E_FAIL;
  ui::SendMessage(frame->hwnd(), kapp::msg::kNewCameraName, 0, 0);
  EXPECT_EQ(frame->title_text(), camera.name);
  NameCall::answer = S_OK;
  ui::SendMessage(frame->hwnd(), kapp::msg::kNewCameraName, 0, 0);
  ui::Dialog::set_modal_runner(previous);
  sdk.put_name = saved;
  EXPECT_EQ(NameCall::id, camera.id);
  EXPECT_EQ(NameCall::name, "Bench scope \xc2\xb5");  // trimmed, UTF-8
  EXPECT_EQ(frame->title_text(), u"Bench scope \u00b5");
  EXPECT_TRUE(frame->windowTitle().contains(QStringLiteral("Bench scope")));
}

// The autofocus group's focus run marks the zone for three seconds; full screen puts the main
// frame's bars away and back (no main frame here: the view alone goes and comes back).
TEST_F(LiveWindow, AFocusRunMarksTheZoneAndFullScreenComesBack) {
  EXPECT_FALSE(frame->af_zone_recent());
  frame->MarkAutoFocusStart();
  EXPECT_TRUE(frame->af_zone_recent());
  frame->view()->OnFullScreen();
  EXPECT_TRUE(frame->view()->full_screen());
  EXPECT_TRUE(frame->view()->isWindow());
  frame->view()->OnFullScreen();
  EXPECT_FALSE(frame->view()->full_screen());
  EXPECT_EQ(frame->view()->parentWidget(), frame.get());
}

// Over the live video Shift+arrows move the watermark by a pixel and Ctrl+Shift+Left/Right turn it
// by a degree; Ctrl+arrows move the overlay marker; with neither set the arrows scroll as before.
TEST_F(LiveWindow, ShiftAndCtrlArrowsMoveAndTurnTheWatermarkAndTheMarker) {
  const HCorvane h = frame->connection();
  ASSERT_NE(h, nullptr);
  CLiveView* view = frame->view();
  view->setFocus();
  EXPECT_FALSE(view->MoveOverlayByKey(Qt::Key_Right, Qt::ShiftModifier));  // nothing to move
  std::vector<std::uint8_t> mark(40 + 4 * 4 * 4, 0xFF);
  BITMAPINFOHEADER bh{};
  bh.biSize = 40;
  bh.biWidth = 4;
  bh.biHeight = 4;
  bh.biPlanes = 1;
  bh.biBitCount = 32;
  std::memcpy(mark.data(), &bh, sizeof bh);
  ASSERT_EQ(corvane_set_water(h, mark.data()), 0);
  MarkerGeometry cross{};
  cross.type = 1;
  cross.colour = 0x0000FF00;
  cross.size1 = cross.size2 = 40;
  corvane_set_markergeo(h, &cross);

  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  } keys[] = {{Qt::Key_Right, Qt::ShiftModifier},
              {Qt::Key_Right, Qt::ShiftModifier},
              {Qt::Key_Down, Qt::ShiftModifier},
              {Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier},
              {Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier},
              {Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier},
              {Qt::Key_Up, Qt::ControlModifier},
              {Qt::Key_Up, Qt::ShiftModifier | Qt::ControlModifier},  // Ctrl goes first for up and down
              {Qt::Key_Left, Qt::ControlModifier}};
  for (const auto& k : keys) QTest::keyClick(view, k.key, k.mods);
  const CorvanePoint water = corvane_water_move(h, 0, 0), marker = corvane_markergeo_move(h, 0, 0);
  EXPECT_EQ(water.x, 2);
  EXPECT_EQ(water.y, 1);
  EXPECT_EQ(corvane_water_rotate(h, 0), -1000);
  EXPECT_EQ(marker.x, -1);
  EXPECT_EQ(marker.y, -2);
  // The status bar's marker text says where they are now.
  EXPECT_TRUE(frame->PositionPaneText().contains(QStringLiteral("-1.0"))) << frame->PositionPaneText().toStdString();
  corvane_set_water(h, nullptr);
}

TEST(LiveVideoFile, PlaysWithTheFileNameAsTitleAndPausesAtItsEnd) {
  const auto path = std::filesystem::temp_directory_path() / ("live-window-" + std::to_string(getpid()) + ".mp4");
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 1 -pix_fmt yuv420p " + path.string();
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto frame = std::make_unique<CVideoFrame>(2);
  frame->resize(640, 480);
  frame->show();
  ui::PostMessageOwned(frame->hwnd(), kapp::msg::kOpenVideoSource, std::make_unique<std::u16string>(path.u16string()));
  ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 3; }));
  EXPECT_EQ(frame->title_text(), path.filename().u16string());
  EXPECT_EQ(GetLiveImageWidth(), 320);
  EXPECT_EQ(GetLiveImageHeight(), 240);
  // A file that played to its end starts again from Start/Pause.
  ASSERT_TRUE(wait_for([&] { return corvane_get_state(frame->connection()) == kCorvaneStateStopped; }));
  frame->OnStartPause();
  EXPECT_EQ(corvane_get_state(frame->connection()), kCorvaneStateRunning);
  frame->close();
  std::filesystem::remove(path);
}

// A Play/Pause button the user keeps on the main toolbar shows Play while the video is paused and
// Pause while it runs; the engine's dark-field progress reaches the camera pane's hook.
TEST(LiveVideoFile, TheMainToolbarsPlayPauseButtonFollowsTheStateAndDarkFieldProgressIsPassedOn) {
  const auto path = std::filesystem::temp_directory_path() / ("live-toolbar-" + std::to_string(getpid()) + ".mp4");
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 4 -pix_fmt yuv420p " + path.string();
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto mf = std::make_unique<kapp::CMainFrame>();
  ASSERT_TRUE(mf->LoadFrame(128));
  std::vector<int> buttons = mf->builtin_toolbar_state();
  buttons.push_back(static_cast<int>(live::command::kPlayPause));
  mf->apply_toolbar_state(buttons);
  QAction* button = nullptr;
  for (QAction* a : mf->main_toolbar()->actions())
    if (ui::command_id(a) == live::command::kPlayPause) button = a;
  ASSERT_NE(button, nullptr);
  const auto picture = [](const QIcon& i) { return i.pixmap(16, 16).toImage(); };

  auto frame = std::make_unique<CVideoFrame>(2);
  frame->resize(640, 480);
  frame->show();
  ui::PostMessageOwned(frame->hwnd(), kapp::msg::kOpenVideoSource, std::make_unique<std::u16string>(path.u16string()));
  ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 2; }));
  EXPECT_EQ(picture(button->icon()), picture(kapp::named_icon("pause")));
  frame->OnStartPause();
  ASSERT_EQ(corvane_get_state(frame->connection()), kCorvaneStatePaused);
  EXPECT_EQ(picture(button->icon()), picture(kapp::named_icon("play")));
  frame->OnStartPause();
  EXPECT_EQ(picture(button->icon()), picture(kapp::named_icon("pause")));

  std::vector<std::pair<std::uint32_t, std::uint32_t>> progress;
  kapp::CMainFrame::dark_field_progress = [&](std::uint32_t t, std::uint32_t w) { progress.emplace_back(t, w); };
  ui::SendMessage(frame->hwnd(), kapp::msg::kDarkFieldProgress, 2, 5);
  ui::SendMessage(frame->hwnd(), kapp::msg::kDarkFieldProgress, 5, 0);
  kapp::CMainFrame::dark_field_progress = {};
  EXPECT_EQ(progress, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 5}, {5, 0}}));

  // The source's pane, which also shows the capture status, repeats its text as its tip.
  ui::SendMessage(mf->hwnd(), kapp::msg::kVideoStatusLayout, 1);
  frame->UpdateStatusPanes();
  QLabel* source = mf->status_pane(live::pane::kSource);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->text(), QString::fromStdU16String(path.filename().u16string()));
  EXPECT_EQ(source->toolTip(), source->text());
  frame->close();
  frame.reset();
  mf.reset();
  std::filesystem::remove(path);
}

// A stream that takes the connection and never answers: the window says it is connecting, keeps
// the user-interface thread free, and closes at once without leaving the opening thread behind.
TEST(LiveStream, ConnectingShowsItselfAndTheWindowClosesAtOnce) {
  ktest::SilentServer server;
  ASSERT_GT(server.port(), 0);
  auto frame = std::make_unique<CVideoFrame>(1);
  frame->resize(640, 480);
  frame->show();
  ui::PostMessageOwned(frame->hwnd(), kapp::msg::kOpenBroadcast, std::make_unique<std::u16string>(server.url()));
  ASSERT_TRUE(wait_for([&] { return frame->connecting(); }, 2000));
  EXPECT_EQ(frame->connection(), nullptr);
  EXPECT_TRUE(frame->windowTitle().endsWith(QStringLiteral(" - Connecting...")));
  EXPECT_EQ(frame->view()->viewport()->cursor().shape(), Qt::BusyCursor);
  // The event loop keeps turning while the stream stays silent.
  QElapsedTimer run, step;
  run.start();
  qint64 longest = 0;
  while (run.elapsed() < 600) {
    step.start();
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    longest = std::max(longest, step.elapsed());
  }
  // Far below the five seconds the open may take, with room for a loaded machine.
  EXPECT_LT(longest, 200);
  EXPECT_TRUE(frame->connecting());
  const int threads = ktest::thread_count() - 1;  // less the engine's opener
  QElapsedTimer closing;
  closing.start();
  frame->close();
  frame.reset();
  EXPECT_LT(closing.elapsed(), 250);
  EXPECT_TRUE(wait_for([&] { return ktest::thread_count() <= threads; }, 2000));
}

// A stream where nobody listens ends the connecting state with no connection and the busy pointer off.
TEST(LiveStream, ARefusedStreamLeavesNoConnection) {
  const std::string s = "rtsp://127.0.0.1:" + std::to_string(ktest::closed_port()) + "/none";
  auto frame = std::make_unique<CVideoFrame>(1);
  frame->resize(640, 480);
  frame->show();
  ui::PostMessageOwned(frame->hwnd(), kapp::msg::kOpenBroadcast, std::make_unique<std::u16string>(s.begin(), s.end()));
  // The title is set when the open begins; the refusal comes back from the engine's thread.
  ASSERT_TRUE(wait_for([&] { return !frame->title_text().empty() && !frame->connecting(); }, 8000));
  EXPECT_EQ(frame->connection(), nullptr);
  EXPECT_FALSE(frame->windowTitle().contains(QStringLiteral("Connecting")));
  EXPECT_NE(frame->view()->viewport()->cursor().shape(), Qt::BusyCursor);
  frame->close();
}

// Counts what the live window asks of the screen saver.
struct RecordingKeepAwake final : ui::KeepAwakeService {
  bool held = false;
  int resets = 0;
  bool hold(bool on) override {
    held = on;
    return true;
  }
  void reset_idle() override { ++resets; }
};

TEST_F(LiveWindow, KeepsTheScreenAwakeWhileLiveVideoRunsAndLetsGoWhenPausedOrClosed) {
  auto keep = std::make_shared<RecordingKeepAwake>();
  auto old = ui::set_keep_awake_service(keep);
  auto tick = [&] { ui::SendMessage(frame->hwnd(), ui::WM_TIMER, live::timer::kKeepAwake, 0); };
  auto& store = kbase::SettingsStore::instance();
  store.WriteProfileInt(u"Settings", u"ScreenSaver", 1);
  tick();
  EXPECT_TRUE(keep->held);
  EXPECT_EQ(keep->resets, 1);
  store.WriteProfileInt(u"Settings", u"ScreenSaver", 0);  // held, but no nudge of the idle timer
  tick();
  EXPECT_EQ(keep->resets, 1);
  frame->OnStartPause();
  frame->OnStartPause();  // a resumed camera is still previewing
  tick();
  EXPECT_TRUE(keep->held);
  frame->close();
  EXPECT_FALSE(keep->held);
  frame.reset();
  ui::set_keep_awake_service(old);
}

class PlaybackWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Four seconds of the test picture at 25 frames per second, a key frame every 5.
    path = (std::filesystem::temp_directory_path() / ("playback-" + std::to_string(getpid()) + ".mp4")).string();
    const std::string make =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 4 -g 5 "
        "-pix_fmt yuv420p " +
        path;
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
  static void TearDownTestSuite() { std::filesystem::remove(path); }
  void SetUp() override {
    frame = std::make_unique<CVideoFrame>(2);
    frame->resize(640, 480);
    frame->show();
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kOpenVideoSource,
                         std::make_unique<std::u16string>(std::filesystem::path(path).u16string()));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 2; }));
  }
  void TearDown() override {
    if (frame) frame->close();
  }
  bool enabled(std::uint32_t id) {
    ui::CommandState s;
    s.id = id;
    frame->OnUpdateCmd(s);
    return s.enabled;
  }
  QAction* button(std::uint32_t id) {
    for (QAction* a : frame->playback_toolbar()->actions())
      if (a->property("commandId").toUInt() == id) return a;
    return nullptr;
  }
  static inline std::string path;
  std::unique_ptr<CVideoFrame> frame;
};

TEST_F(PlaybackWindow, HasItsToolbarSliderAndPositionTextLaidOutUnderTheVideo) {
  QToolBar* bar = frame->playback_toolbar();
  ASSERT_NE(bar, nullptr);
  for (std::uint32_t id : {live::command::kPlaySlower, live::command::kPlayFaster, live::command::kPlayNormal,
                           live::command::kPlayPause, live::command::kPlayStep}) {
    QAction* a = button(id);
    ASSERT_NE(a, nullptr) << id;
    EXPECT_FALSE(a->icon().isNull()) << id;
    EXPECT_FALSE(a->toolTip().isEmpty()) << id;
  }
  QSlider* slider = frame->position_slider();
  ASSERT_NE(slider, nullptr);
  EXPECT_TRUE(slider->isVisible());
  EXPECT_EQ(slider->maximum(), live::kSliderRange);
  // The strip under the view: toolbar, slider, position text side by side, none overlapping the view.
  const QRect view = frame->view()->geometry(), tb = bar->geometry(), sl = slider->geometry(),
              text = frame->position_label()->geometry();
  EXPECT_LE(view.bottom(), tb.top());
  EXPECT_LE(tb.right(), sl.left());
  EXPECT_LE(sl.right(), text.left());
  EXPECT_EQ(tb.bottom(), frame->height() - 1);
  EXPECT_TRUE(wait_for([&] { return frame->position_label()->text().endsWith(QStringLiteral("/0:00:04")); }));
  // A live camera window has none of them.
  CVideoFrame live_frame(1);
  EXPECT_EQ(live_frame.playback_toolbar(), nullptr);
  EXPECT_EQ(live_frame.position_slider(), nullptr);
}

TEST_F(PlaybackWindow, SpeedStopsAtItsEndsAndNormalSpeedComesBack) {
  const HCorvane h = frame->connection();
  int speed = 99;
  for (int i = 0; i < 6; ++i) frame->OnCmdMsg(live::command::kPlaySlower, 0);
  ASSERT_GE(corvane_get_Speed(h, &speed), 0);
  EXPECT_EQ(speed, live::kSlowestSpeed);
  EXPECT_FALSE(enabled(live::command::kPlaySlower));
  EXPECT_TRUE(enabled(live::command::kPlayFaster));
  for (int i = 0; i < 10; ++i) frame->OnCmdMsg(live::command::kPlayFaster, 0);
  corvane_get_Speed(h, &speed);
  EXPECT_EQ(speed, live::kFastestSpeed);
  EXPECT_FALSE(enabled(live::command::kPlayFaster));
  frame->OnCmdMsg(live::command::kPlayNormal, 0);
  corvane_get_Speed(h, &speed);
  EXPECT_EQ(speed, 0);
  EXPECT_TRUE(enabled(live::command::kPlaySlower) && enabled(live::command::kPlayFaster));
}

TEST_F(PlaybackWindow, StepPausesAndAdvancesAndTheSliderSeeks) {
  const HCorvane h = frame->connection();
  frame->OnCmdMsg(live::command::kPlayStep, 0);
  EXPECT_EQ(corvane_get_state(h), kCorvaneStatePaused);
  EXPECT_EQ(button(live::command::kPlayPause)->toolTip(), QStringLiteral("Play"));
  const std::int64_t before = corvane_get_pos(h);
  frame->OnCmdMsg(live::command::kPlayStep, 0);
  frame->OnCmdMsg(live::command::kPlayStep, 0);
  // The engine steps and seeks on its own thread.
  EXPECT_TRUE(wait_for([&] { return corvane_get_pos(h) > before; }));
  EXPECT_EQ(corvane_get_state(h), kCorvaneStatePaused);

  // The user moves the slider to the middle: the file shows the frame there, still paused.
  frame->position_slider()->setValue(50);
  EXPECT_EQ(frame->position_label()->text(), QStringLiteral("0:00:02/0:00:04"));
  EXPECT_TRUE(wait_for([&] { return std::abs(corvane_get_pos(h) - 20'000'000) <= 1'000'000; }));
  EXPECT_EQ(corvane_get_state(h), kCorvaneStatePaused);
  EXPECT_EQ(frame->PositionPaneText(), QStringLiteral("0:00:02/0:00:04"));
  // Page steps move by a tenth.
  frame->position_slider()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(frame->position_slider()->value(), 60);
  EXPECT_TRUE(wait_for([&] { return corvane_get_pos(h) >= 23'000'000; }));
  // Dragging holds the timer's updates back until the slider is let go.
  frame->position_slider()->setSliderDown(true);
  frame->position_slider()->setValue(10);
  ui::SendMessage(frame->hwnd(), ui::WM_TIMER, live::timer::kPosition, 0);
  EXPECT_EQ(frame->position_slider()->value(), 10);
  frame->position_slider()->setSliderDown(false);
  EXPECT_TRUE(wait_for([&] { return corvane_get_pos(h) <= 5'000'000; }));

  // Play again from the toolbar.
  button(live::command::kPlayPause)->trigger();
  EXPECT_EQ(corvane_get_state(h), kCorvaneStateRunning);
  EXPECT_EQ(button(live::command::kPlayPause)->toolTip(), QStringLiteral("Pause"));
}

}  // namespace
}  // namespace kviews

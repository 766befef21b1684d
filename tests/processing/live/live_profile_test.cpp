// The line profile on the live window of the simulated camera: the values along the line against the
// frame's own pixels, the refresh with every new frame, the line drawn, moved and removed with the
// mouse, and either window closed first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QToolBar>
#include <cstring>
#include <memory>
#include <vector>

#include "app/shell/main_frame.h"
#include "kit/messages.h"
#include "processing/live_profile.h"
#include "processing/processing_ids.h"
#include "processing/profile.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "views/live/live_geometry.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kproc {
namespace {

const auto* const g_app = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
const auto* const g_engine = ::testing::AddGlobalTestEnvironment(new ktest::LiveEngineEnv("processing_live"));
using ktest::simulated_camera;
using ktest::wait_for;

// The latest frame as the engine hands it out for a capture: 24-bit, bottom-up rows.
struct Frame {
  int width = 0, height = 0;
  std::vector<std::uint8_t> block;
  COLORREF16 at(POINT p) const {
    const int stride = ((width * 24 + 31) / 32) * 4;
    const std::uint8_t* px = block.data() + 40 + std::size_t(height - 1 - p.y) * stride + std::size_t(p.x) * 3;
    return COLORREF16{px[2], px[1], px[0]};
  }
};

Frame grab(HCorvane h) {
  // The frame itself, without the engine's marker and watermark that stills may carry.
  const int burnt_in = marker_get_captureafter();
  marker_set_captureafter(0);
  Frame f;
  f.width = kviews::GetLiveImageWidth();
  f.height = kviews::GetLiveImageHeight();
  const std::size_t pixels = std::size_t(((f.width * 24 + 31) / 32) * 4) * std::size_t(f.height);
  f.block.assign(40 + pixels, 0);
  CorvaneFrameInfo info{};
  if (!corvane_grabber(h, f.block.data(), &info, pixels, kCorvaneRgb24, 0, 0, 0, 0, 0) || int(info.width) != f.width ||
      int(info.height) != f.height)
    f.block.clear();
  marker_set_captureafter(burnt_in);
  return f;
}

std::vector<COLORREF16> graph_samples(const CProfileDlg* w, int* maximum = nullptr) {
  std::vector<COLORREF16> s;
  int m = 0;
  w->graph()->GetSamples(s, &m);
  if (maximum) *maximum = m;
  return s;
}

bool same(const std::vector<COLORREF16>& a, const std::vector<COLORREF16>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(COLORREF16)) == 0);
}

QAction* action(CProfileDlg* w, std::uint32_t id) {
  for (QAction* a : w->toolbar()->actions())
    if (a->data().toUInt() == id) return a;
  return nullptr;
}

class LiveProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    install_profile();
    const kapp::VideoDeviceRequest camera = simulated_camera();
    ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
    frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(820, 640);
    frame->show();
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 2; })) << "no frames were shown";
    view = frame->view();
    view->ZoomTo(100);
  }
  void TearDown() override {
    delete ProfileWindow();
    if (frame) frame->close();
    frame.reset();
  }
  // The Profile command of the live view.
  CProfileDlg* open() {
    ui::CommandState s;
    s.id = cmd::kProfile;
    view->OnUpdateCmd(s);
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(view->OnCmdMsg(cmd::kProfile, 0));
    return ProfileWindow();
  }
  void pause_until_still() {
    frame->OnStartPause();
    ASSERT_EQ(corvane_get_state(frame->connection()), kCorvaneStatePaused);
    wait_until_still();
  }
  void wait_until_still() {
    // Frames already on their way land first.
    std::uint64_t seen = frame->frames_delivered();
    QElapsedTimer quiet;
    quiet.start();
    ASSERT_TRUE(wait_for([&] {
      if (frame->frames_delivered() != seen) {
        seen = frame->frames_delivered();
        quiet.restart();
      }
      return quiet.elapsed() > 300;
    }));
  }
  std::unique_ptr<kviews::CVideoFrame> frame;
  kviews::CLiveView* view = nullptr;
};

TEST_F(LiveProfile, TheValuesAlongTheLineAreTheFramesPixels) {
  CProfileDlg* w = open();
  ASSERT_TRUE(w && w->isVisible());
  EXPECT_EQ(w->bound_live(), view);
  EXPECT_EQ(w->bound(), nullptr);
  CLiveProfileLine* line = LiveProfileLineOf(view);
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(line->has_line()) << "the command puts a line across the picture";
  EXPECT_EQ(line->start().y(), line->end().y());
  EXPECT_EQ(view->overlays().size(), 1u);
  EXPECT_TRUE(w->graph()->HasData());

  pause_until_still();
  const int W = kviews::GetLiveImageWidth(), H = kviews::GetLiveImageHeight();
  // A steep diagonal, so that both coordinates step.
  line->SetLine(QPointF(3, 2), QPointF(W / 3.0, H - 3.0));
  // A frame already inside the camera's pipeline may still land on a loaded machine: the graph is
  // compared with a frame that was the latest both before and after the refresh.
  Frame f;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const Frame before = grab(frame->connection());
    w->Refresh();
    f = grab(frame->connection());
    if (!f.block.empty() && f.block == before.block) break;
    f.block.clear();
    wait_until_still();
  }
  ASSERT_FALSE(f.block.empty()) << "the paused camera kept sending new frames";
  const std::vector<POINT> points = line->Points();
  int maximum = 0;
  const std::vector<COLORREF16> s = graph_samples(w, &maximum);
  EXPECT_EQ(maximum, 255);
  ASSERT_EQ(s.size(), points.size());
  ASSERT_GT(s.size(), 100u);
  int coloured = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const COLORREF16 e = f.at(points[i]);
    ASSERT_EQ(s[i].r, e.r) << i;
    ASSERT_EQ(s[i].g, e.g) << i;
    ASSERT_EQ(s[i].b, e.b) << i;
    coloured += s[i].r != s[i].g || s[i].g != s[i].b;
  }
  EXPECT_GT(coloured, 0) << "the channels are the frame's own, not one grey value";
  EXPECT_TRUE(action(w, profile_cmd::kExportText)->isEnabled());

  // Points outside the picture give no sample; fewer than two points give no profile.
  std::vector<COLORREF16> out;
  const std::vector<POINT> edge{{-3, 0}, {-1, 0}, {0, 0}, {1, 0}, {W, 0}, {2, H}};
  EXPECT_EQ(SampleLive(frame->connection(), edge, out), 255);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(same(out, {f.at({0, 0}), f.at({1, 0})}));
  out.clear();
  EXPECT_EQ(SampleLive(frame->connection(), {{1, 1}}, out), 0);
  EXPECT_EQ(SampleLive(frame->connection(), {{-1, -1}, {-2, -2}}, out), 0);
  EXPECT_EQ(SampleLive(nullptr, edge, out), 0);
  EXPECT_TRUE(out.empty());
}

TEST_F(LiveProfile, NewFramesRefreshTheGraphAndKeepItsZoom) {
  CProfileDlg* w = open();
  ASSERT_TRUE(w);
  const std::vector<COLORREF16> first = graph_samples(w);
  ASSERT_FALSE(first.empty());
  w->graph()->ZoomIn(kAxisHorizontal);
  const CGraphImpl::View zoomed = w->graph()->view();
  ASSERT_GT(zoomed.first, 0);
  // Nothing but the frames moves: the moving scene changes the values along the line.
  ASSERT_TRUE(wait_for([&] { return !same(graph_samples(w), first); }, 10000))
      << "the profile did not follow the video";
  EXPECT_EQ(graph_samples(w).size(), first.size());
  EXPECT_EQ(w->graph()->view().first, zoomed.first);
  EXPECT_EQ(w->graph()->view().last, zoomed.last);
  // A paused camera shows one frame: the profile stays.
  pause_until_still();
  const std::vector<COLORREF16> still = graph_samples(w);
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(same(graph_samples(w), still));
}

TEST_F(LiveProfile, TheLineIsDrawnMovedAndRemovedWithTheMouse) {
  CProfileDlg* w = open();
  ASSERT_TRUE(w);
  CLiveProfileLine* line = LiveProfileLineOf(view);
  ASSERT_TRUE(line && line->has_line());
  // Edit > Delete removes it: no profile, no exports.
  ui::CommandState del;
  del.id = kviews::cmd::kDelete;
  view->OnUpdateCmd(del);
  EXPECT_TRUE(del.enabled);
  ASSERT_TRUE(view->OnCmdMsg(kviews::cmd::kDelete, 0));
  EXPECT_FALSE(line->has_line());
  QApplication::processEvents();
  EXPECT_FALSE(w->graph()->HasData());
  EXPECT_FALSE(action(w, profile_cmd::kExportText)->isEnabled());
  view->OnUpdateCmd(del);
  EXPECT_FALSE(del.enabled);

  // With no line a drag on the picture draws one; a click alone draws none.
  const auto at = [&](double x, double y) { return view->ImageToClient(x, y).toPoint(); };
  view->OnLButtonDown(at(20, 30));
  view->OnLButtonUp(at(20, 30));
  EXPECT_FALSE(line->has_line());
  view->OnLButtonDown(at(20, 30));
  view->OnMouseMove(at(60, 30));
  view->OnLButtonUp(at(120, 30));
  ASSERT_TRUE(line->has_line());
  EXPECT_EQ(line->start(), QPointF(20, 30));
  EXPECT_EQ(line->end(), QPointF(120, 30));
  QApplication::processEvents();
  EXPECT_EQ(w->graph()->count(), 100);

  // The end dragged moves that end; the line dragged moves it whole and never off the picture.
  view->OnLButtonDown(at(120.5, 30.5));
  view->OnMouseMove(at(120.5, 70.5));
  view->OnLButtonUp(at(120.5, 70.5));
  EXPECT_EQ(line->start(), QPointF(20, 30));
  EXPECT_EQ(line->end(), QPointF(120, 70));
  view->OnLButtonDown(at(70.5, 50.5));
  view->OnMouseMove(at(70.5 - 500, 50.5));
  view->OnLButtonUp(at(70.5 - 500, 50.5));
  EXPECT_EQ(line->start(), QPointF(0, 30));
  EXPECT_EQ(line->end(), QPointF(100, 70));
  // A press away from the line is the view's.
  view->OnLButtonDown(at(300, 200));
  view->OnLButtonUp(at(300, 200));
  EXPECT_EQ(line->start(), QPointF(0, 30));
  // The Delete key removes it too.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(view, &key);
  EXPECT_FALSE(line->has_line());
}

TEST_F(LiveProfile, ANewLiveSizeScalesTheLineWithThePicture) {
  ASSERT_TRUE(open());
  CLiveProfileLine* line = LiveProfileLineOf(view);
  ASSERT_TRUE(line);
  const int W = kviews::GetLiveImageWidth(), H = kviews::GetLiveImageHeight();
  line->SetLine(QPointF(W / 4.0, H / 4.0), QPointF(W / 2.0, H / 2.0));
  frame->SetBinning(2, false);
  ASSERT_EQ(kviews::GetLiveImageWidth(), W / 2);
  EXPECT_NEAR(line->start().x(), W / 8.0, 1.0);
  EXPECT_NEAR(line->start().y(), H / 8.0, 1.0);
  EXPECT_NEAR(line->end().x(), W / 4.0, 1.0);
  EXPECT_NEAR(line->end().y(), H / 4.0, 1.0);
  frame->SetBinning(1, false);
  ASSERT_EQ(kviews::GetLiveImageWidth(), W);
  // A size chosen from the camera's resolutions reaches the line with the next frame drawn.
  line->SetLine(QPointF(W / 4.0, H / 4.0), QPointF(W / 2.0, H / 2.0));
  CorvaneCapability* caps = nullptr;
  const int n = corvane_get_capability(frame->connection(), &caps);
  int smaller = -1;
  for (int i = 0; i < n && smaller < 0; ++i)
    if (int(caps[i].width) < W && int(caps[i].height) < H) smaller = i;
  const int w2 = smaller >= 0 ? int(caps[smaller].width) : 0;
  corvane_free_capability(caps);
  ASSERT_GE(smaller, 0);
  frame->OnCameraPaneRequest(kapp::msg::kResolutionChosen, std::uintptr_t(smaller), 0);
  ASSERT_TRUE(wait_for([&] { return kviews::GetLiveImageWidth() == w2 && line->end().x() < W / 2.0; }, 10000));
  EXPECT_NEAR(line->end().x(), w2 / 2.0, 1.0);
}

TEST_F(LiveProfile, HidingTakesTheLineOffAndTheCommandPutsItBack) {
  CProfileDlg* w = open();
  ASSERT_TRUE(w);
  CLiveProfileLine* line = LiveProfileLineOf(view);
  ASSERT_TRUE(line);
  line->SetLine(QPointF(5, 5), QPointF(50, 9));
  w->close();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(view->overlays().empty());
  EXPECT_EQ(LiveProfileLineOf(view), nullptr);
  EXPECT_EQ(open(), w);
  ASSERT_EQ(LiveProfileLineOf(view), line);
  EXPECT_EQ(line->start(), QPointF(5, 5));
  EXPECT_EQ(line->end(), QPointF(50, 9));
  EXPECT_EQ(view->overlays().size(), 1u);
}

TEST_F(LiveProfile, ClosingTheLiveWindowFirstKeepsTheLastProfile) {
  CProfileDlg* w = open();
  ASSERT_TRUE(w);
  QApplication::processEvents();
  const std::vector<COLORREF16> last = graph_samples(w);
  ASSERT_FALSE(last.empty());
  frame->close();
  frame.reset();
  view = nullptr;
  EXPECT_EQ(w->bound_live(), nullptr);
  ASSERT_NE(w->live_line(), nullptr);
  EXPECT_EQ(w->live_line()->host(), nullptr);
  EXPECT_FALSE(w->live_line()->attached());
  w->Refresh();
  for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(same(graph_samples(w), last));
  w->close();
}

TEST_F(LiveProfile, ClosingTheProfileWindowFirstTakesTheLineOffTheVideo) {
  ASSERT_TRUE(open());
  ASSERT_EQ(view->overlays().size(), 1u);
  delete ProfileWindow();
  EXPECT_EQ(ProfileWindow(), nullptr);
  EXPECT_TRUE(view->overlays().empty());
  EXPECT_EQ(LiveProfileLineOf(view), nullptr);
  // The video goes on drawing, and the mouse is the view's again.
  const std::uint64_t painted = view->frames_painted();
  ASSERT_TRUE(wait_for([&] { return view->frames_painted() > painted + 2; }));
  view->OnLButtonDown(view->ImageToClient(10, 10).toPoint());
  view->OnLButtonUp(view->ImageToClient(40, 10).toPoint());
}

TEST_F(LiveProfile, ANewCameraClosesTheLineLikeTheOtherToolWindows) {
  CProfileDlg* w = open();
  ASSERT_TRUE(w);
  ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                       std::make_unique<kapp::VideoDeviceRequest>(simulated_camera()));
  ASSERT_TRUE(wait_for([&] { return view->overlays().empty(); }));
  EXPECT_EQ(w->bound_live(), nullptr);
  // The command on the new camera's video starts again with a line across it.
  const std::uint64_t painted = view->frames_painted();
  ASSERT_TRUE(wait_for([&] { return view->frames_painted() > painted + 2 && frame->connection(); }));
  EXPECT_EQ(open(), w);
  ASSERT_NE(LiveProfileLineOf(view), nullptr);
  EXPECT_TRUE(LiveProfileLineOf(view)->has_line());
}

// In the main frame: activating the live window binds a visible profile to it again, and the main
// frame takes the profile window with it when it goes.
TEST(LiveProfileInTheMainFrame, ActivatingTheLiveWindowBindsTheVisibleProfile) {
  install_profile();
  auto mf = std::make_unique<kapp::CMainFrame>();
  ASSERT_TRUE(mf->LoadFrame(128));
  mf->resize(1200, 800);
  mf->show();
  auto* live = new kviews::CVideoFrame(1);
  QMdiSubWindow* live_sub = mf->add_child(live);
  ui::PostMessageOwned(live->hwnd(), kapp::msg::kSwitchVideoDevice,
                       std::make_unique<kapp::VideoDeviceRequest>(simulated_camera()));
  ASSERT_TRUE(wait_for([&] { return live->view()->frames_painted() >= 2; })) << "no frames were shown";
  ShowLiveProfile(live->view());
  QPointer<CProfileDlg> w = ProfileWindow();
  ASSERT_TRUE(w && w->isVisible());
  EXPECT_EQ(w->parentWidget(), mf.get());
  auto* other = new ui::ChildFrame;
  mf->add_child(other);
  w->Bind(nullptr);  // as when a still image view was activated
  EXPECT_EQ(w->bound_live(), nullptr);
  EXPECT_EQ(LiveProfileLineOf(live->view()), w->live_line()) << "the line stays on its video";
  mf->mdi_area()->setActiveSubWindow(live_sub);
  EXPECT_EQ(w->bound_live(), live->view());
  mf.reset();
  EXPECT_TRUE(w.isNull());
}

// ---- on a real X server --------------------------------------------------------------------------

// Under xvfb-run (QT_QPA_PLATFORM=xcb): the line over the video and the profile window as a person
// sees them.
class LiveProfileOnX11 : public LiveProfile {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs a real X server";
    LiveProfile::SetUp();
  }
};

QImage shot_of(QWidget* w) {
  QWidget* top = w->window();
  const QPoint at = w->mapTo(top, QPoint(0, 0));
  return QGuiApplication::primaryScreen()->grabWindow(top->winId(), at.x(), at.y(), w->width(), w->height()).toImage();
}

TEST_F(LiveProfileOnX11, TheLineOverTheVideoAndItsGraphAreOnScreen) {
  CProfileDlg* w = open();
  ASSERT_TRUE(w);
  w->move(frame->x() + frame->width() + 10, frame->y());
  CLiveProfileLine* line = LiveProfileLineOf(view);
  ASSERT_TRUE(line);
  // The command's line, across the middle of what shows.
  ASSERT_TRUE(line->has_line());
  const int points = int(line->Points().size());
  const std::uint64_t painted = view->frames_painted();
  ASSERT_TRUE(wait_for([&] { return view->frames_painted() > painted + 5 && w->graph()->count() == points; }));
  for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);

  const QImage video = shot_of(view->viewport());
  ASSERT_FALSE(video.isNull());
  const QPoint row = view->ImageToClient(line->start().x() + 0.5, line->start().y() + 0.5).toPoint();
  ASSERT_TRUE(video.rect().contains(row));
  int yellow = 0;
  for (int x = 0; x < video.width(); ++x) yellow += video.pixelColor(x, row.y()) == QColor(255, 255, 0);
  EXPECT_GT(yellow, video.width() / 2) << "the line across the video";
  video.save(QStringLiteral(K_BINARY_DIR "/live_profile_video_x11.png"));

  const QImage graph = shot_of(w->graph());
  ASSERT_FALSE(graph.isNull());
  int curves = 0, black = 0;
  for (int y = 0; y < graph.height(); ++y)
    for (int x = 0; x < graph.width(); ++x) {
      const QColor c = graph.pixelColor(x, y);
      curves += c == QColor(255, 0, 0) || c == QColor(0, 255, 0) || c == QColor(0, 0, 255);
      black += c == QColor(0, 0, 0);
    }
  EXPECT_GT(curves, 150) << "the colour curves of the profile";
  EXPECT_GT(black, 300) << "axes, labels and the brightness curve";
  graph.save(QStringLiteral(K_BINARY_DIR "/live_profile_graph_x11.png"));
}

}  // namespace
}  // namespace kproc

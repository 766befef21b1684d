// The live windows in the main frame over the simulated camera: the EDF command opens the live
// depth-of-field window on the active live video, fuses its frames, pauses, moves its inset and
// stops keeping the picture; errors stop it once; closing it leaves nothing running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/shell/main_frame.h"
#include "composition/ui/composition_ids.h"
#include "composition/ui/composition_install.h"
#include "composition/ui/live_edf_window.h"
#include "composition/ui/live_feeders.h"
#include "composition/ui/live_stitch_window.h"
#include "composition/ui/stitch_wizard.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/shell_state.h"
#include "kit/translation.h"
#include "outside/corvane/corvane.h"
#include "outside/plexara/plexara.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "tests/support/image_windows.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"
#include "views/vantor_frame.h"
#include "views/view_ids.h"

namespace kcompose {
namespace {

const auto* const g_app = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);
using ktest::simulated_camera;
using ktest::wait_for;

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

void pause_ms(int ms) {
  wait_for([] { return false; }, ms);
}

class LiveWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir =
        std::filesystem::path(K_BINARY_DIR) / "test-config" / ("composition-live-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "run");
    setenv("ZORVIK_SIMCAM", "1", 1);
    setenv("KESTRANE_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    store().set_root(u"Testers", u"Kestrane");
    const std::string texts = std::string(K_SOURCE_DIR) + "/resources/tavrin";
    tavrin_init(std::u16string(texts.begin(), texts.end()).c_str(), u"en");
    kapp::install_translation();
    PlexaraFramePushFn feeders[2] = {nullptr, nullptr};
    trevo_init(nullptr, feeders);
    live_feeders() = LiveFeeders{feeders[0], feeders[1]};
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return ui::IDOK;
    });
    main = std::make_unique<kapp::CMainFrame>();
    ASSERT_TRUE(main->LoadFrame(128));
    main->resize(1280, 800);  // the left panes take ~413 px of it
    main->show();
    // The frame started the engine with the branding's names, which tests have not: again with the
    // camera library's.
    corvane_fini();
    ktest::start_engine();
    kviews::install_image_windows();
    ASSERT_TRUE(ktest::open_simulated_live_window());
  }
  void TearDown() override {
    if (main) ktest::close_image_windows(main->mdi_area());
    main.reset();
    ui::set_message_box_sink({});
    kapp::image_window_hooks() = {};
    corvane_fini();
  }
  // The EDF command with the live video active.
  CEdfFrame* open_live_edf() {
    run_edf_command();
    CEdfFrame* f = live_edf_window();
    if (f) wait_for([f] { return f->edf_view()->results_shown() >= 2; }, 60000);
    return f;
  }
  std::uint32_t busy() const { return main->camera_busy_flags(); }

  std::unique_ptr<kapp::CMainFrame> main;
  std::vector<QString> boxes;
};

TEST_F(LiveWindows, TheEdfCommandFusesTheLiveVideoPausesAndStopsKeepingThePicture) {
  CEdfFrame* f = open_live_edf();
  ASSERT_NE(f, nullptr);
  CEdfView* v = f->edf_view();
  ASSERT_TRUE(v->running());
  EXPECT_GE(v->results_shown(), 2u) << "no fused picture arrived";
  EXPECT_TRUE(busy() & kBusyLiveEdf);
  EXPECT_EQ(main->status_layout_kind(), kapp::kLayoutLiveEdf);
  EXPECT_TRUE(f->windowTitle().startsWith(QStringLiteral("Extended Depth of Field")));
  // While it runs the picture takes no edits and offers no image to the image commands.
  EXPECT_FALSE(v->CanEdit());
  EXPECT_FALSE(v->HasImage());
  ASSERT_NE(v->image(), nullptr);
  EXPECT_EQ(v->image()->width(), kviews::GetLiveImageWidth());
  EXPECT_EQ(std::abs(v->image()->height()), kviews::GetLiveImageHeight());

  // Paused, no frame goes to the fusion and the picture stops changing; resumed, it goes on.
  v->OnStartPause();
  EXPECT_FALSE(v->capturing());
  // A hook call under way may still push: on a loaded machine it may take a while to end.
  std::uint64_t delivered = 0, fused = 0;
  for (int quiet = 0; quiet < 3;) {
    const std::uint64_t before = delivered;
    pause_ms(300);
    plexara_edf_counts(v->engine(), &delivered, nullptr);
    quiet = delivered == before ? quiet + 1 : 0;
  }
  ASSERT_TRUE(wait_for([&] {
    std::uint64_t d = 0;
    plexara_edf_counts(v->engine(), &d, &fused);
    return v->results_shown() > 0 && fused >= 1;
  }));
  // The frame being fused, and one waiting, come through; then the picture is still.
  for (std::uint64_t seen = v->results_shown(), quiet = 0; quiet < 3;) {
    pause_ms(500);
    quiet = v->results_shown() == seen ? quiet + 1 : 0;
    seen = v->results_shown();
  }
  const std::uint64_t paused = v->results_shown();
  pause_ms(1000);
  std::uint64_t delivered_later = 0;
  plexara_edf_counts(v->engine(), &delivered_later, nullptr);
  EXPECT_EQ(delivered_later, delivered) << "frames were pushed while paused";
  EXPECT_EQ(v->results_shown(), paused);
  v->OnStartPause();
  EXPECT_TRUE(wait_for([&] { return v->results_shown() > paused; }));

  // The command again stops it: an ordinary, modified still image with the last fused picture.
  const kimage::Dib before = v->image()->clone();
  run_edf_command();
  EXPECT_FALSE(v->running());
  EXPECT_EQ(v->engine(), nullptr);
  EXPECT_FALSE(busy() & kBusyLiveEdf);
  EXPECT_EQ(live_edf_window(), f) << "the window stays";
  EXPECT_TRUE(v->CanEdit());
  EXPECT_TRUE(v->HasImage());
  EXPECT_TRUE(v->state() & kviews::kStateImageModified);
  EXPECT_TRUE(f->windowTitle().endsWith(QLatin1Char('*')));
  ASSERT_NE(v->image(), nullptr);
  EXPECT_EQ(v->image()->size(), before.size());
  EXPECT_EQ(std::memcmp(v->image()->data(), before.data(), before.size()), 0);
  RECT inset{};
  EXPECT_EQ(v->GetKeepOutRect(&inset), 0) << "no inset once stopped";
  // No more pictures come in.
  const std::uint64_t shown = v->results_shown();
  pause_ms(500);
  EXPECT_EQ(v->results_shown(), shown);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(LiveWindows, TheInsetTakesItsSizeSettingAndMovesByDragOnly) {
  store().WriteProfileInt(u"EDF", u"Size", 6);
  store().WriteProfileInt(u"EDF", u"Pos", 0);  // becomes bottom left
  CEdfFrame* f = open_live_edf();
  ASSERT_NE(f, nullptr);
  CEdfView* v = f->edf_view();
  const SIZE c = v->client_size();
  EXPECT_EQ(v->corner(), 1);
  RECT r{};
  EXPECT_EQ(v->GetKeepOutRect(&r), 1);
  EXPECT_EQ(r.right - r.left, static_cast<int>(c.cx) * 10 / 100);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.bottom, c.cy);
  EXPECT_EQ(r.bottom - r.top, MulDiv(kviews::GetLiveImageHeight(), r.right - r.left, kviews::GetLiveImageWidth()));
  // A size out of the table is 25 %; the preferences' notice rereads it.
  store().WriteProfileInt(u"EDF", u"Size", 7);
  ui::SendMessage(v->hwnd(), kapp::msg::kLiveEdfSettingsChanged);
  EXPECT_EQ(v->inset_percent(), 25);
  const struct {
    int size, percent;
  } sizes[] = {{0, 40}, {1, 35}, {2, 30}, {3, 25}, {4, 20}, {5, 15}, {6, 10}, {7, 25}, {-1, 25}};
  for (const auto& s : sizes) EXPECT_EQ(edf_inset_percent(s.size), s.percent) << s.size;

  // A press outside the inset is the view's own; inside it starts a drag.
  EXPECT_FALSE(v->InsetButtonDown(QPoint(c.cx / 2, 5)));
  const RECT bl = v->GetInsetRect(1), tr = v->GetInsetRect(4), br = v->GetInsetRect(2);
  ASSERT_TRUE(v->InsetButtonDown(QPoint((bl.left + bl.right) / 2, (bl.top + bl.bottom) / 2)));
  // Escape during the drag leaves the inset where it was.
  v->InsetMouseMove(QPoint((br.left + br.right) / 2, (br.top + br.bottom) / 2));
  EXPECT_EQ(v->drag_target(), 2);
  EXPECT_TRUE(v->InsetKeyDown());
  EXPECT_FALSE(v->dragging());
  EXPECT_EQ(v->corner(), 1);
  // Bottom left to top right.
  ASSERT_TRUE(v->InsetButtonDown(QPoint(bl.left + 1, bl.bottom - 2)));
  v->InsetMouseMove(QPoint((tr.left + tr.right) / 2, (tr.top + tr.bottom) / 2));
  EXPECT_EQ(v->drag_target(), 4);
  EXPECT_TRUE(v->InsetButtonUp());
  EXPECT_EQ(v->corner(), 4);
  EXPECT_EQ(v->GetKeepOutRect(&r), 4);
  EXPECT_EQ(r.right, c.cx);
  EXPECT_EQ(r.top, 0);
  // The corner is stored when live depth of field stops.
  EXPECT_NE(store().GetProfileInt(u"Edf", u"Pos", 0), 4);
  v->StopLiveEdf(true);
  EXPECT_EQ(store().GetProfileInt(u"Edf", u"Pos", 0), 4);
  EXPECT_FALSE(v->InsetButtonDown(QPoint(tr.left + 1, tr.top + 1))) << "no inset once stopped";
}

TEST_F(LiveWindows, AnEngineErrorStopsLiveEdfOnceWithOneMessage) {
  CEdfFrame* f = open_live_edf();
  ASSERT_NE(f, nullptr);
  CEdfView* v = f->edf_view();
  ui::PostMessage(v->hwnd(), kapp::msg::kEdfJobError, kPlexaraEdfNoMemory);
  ui::PostMessage(v->hwnd(), kapp::msg::kEdfJobError, kPlexaraEdfFailed);
  ASSERT_TRUE(wait_for([&] { return !v->running(); }));
  pause_ms(200);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], QStringLiteral("There is not enough memory."));
  EXPECT_TRUE(v->HasImage()) << "the picture so far is kept";
  EXPECT_FALSE(busy() & kBusyLiveEdf);
}

TEST_F(LiveWindows, ClosingTheRunningWindowStopsItAndTheCommandRespectsLiveStitching) {
  CEdfFrame* f = open_live_edf();
  ASSERT_NE(f, nullptr);
  kapp::shell_state().prompt_answer = kviews::kPolicyNoToAll;  // no save question
  CEdfView* v = f->edf_view();
  ui::SendMessage(f->hwnd(), ui::WM_CLOSE);
  EXPECT_FALSE(v->running());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(live_edf_window(), nullptr);
  EXPECT_FALSE(busy() & kBusyLiveEdf);
  kapp::shell_state().prompt_answer = 0;

  // With live stitching running, the EDF command on the live video does nothing.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(kviews::current_video_frame()->parentWidget()))
    main->mdi_area()->setActiveSubWindow(sub);
  main->SetCameraBusyFlag(true, kBusyLiveStitch);
  run_edf_command();
  EXPECT_EQ(live_edf_window(), nullptr);
  main->SetCameraBusyFlag(false, kBusyLiveStitch);
  run_edf_command();
  EXPECT_NE(live_edf_window(), nullptr);
}

}  // namespace
}  // namespace kcompose

namespace kcompose {
namespace {

class LiveStitching : public LiveWindows {
 protected:
  CStitchFrame* open_live_stitch() {
    run_stitch_command();
    CStitchFrame* f = live_stitch_window();
    // A loaded machine may take a while to deliver the first frames.
    if (f) wait_for([f] { return f->stitch_view()->results_seen() >= 2; }, 60000);
    return f;
  }
  // A result as the engine would post it.
  static void post_result(CStitchView* v, LiveStitchResult r) {
    ui::PostMessageOwned(v->hwnd(), kMsgLiveResult, std::make_unique<LiveStitchResult>(r));
    QApplication::processEvents();
  }
};

TEST_F(LiveStitching, TheStitchCommandBuildsAPanoramaAndStopsKeepingIt) {
  CStitchFrame* f = open_live_stitch();
  ASSERT_NE(f, nullptr);
  CStitchView* v = f->stitch_view();
  ASSERT_TRUE(v->running());
  EXPECT_GE(v->results_seen(), 2u) << "no result came from the engine";
  EXPECT_TRUE(busy() & kBusyLiveStitch);
  EXPECT_EQ(main->status_layout_kind(), kapp::kLayoutLiveStitch);
  EXPECT_TRUE(f->windowTitle().startsWith(QStringLiteral("Stitch")));
  EXPECT_FALSE(v->CanEdit());
  EXPECT_FALSE(v->HasImage());
  // The view's image is the canvas, as the engine reports it.
  ASSERT_NE(v->image(), nullptr);
  EXPECT_EQ(v->image()->width(), v->last_result().canvasWidth);
  EXPECT_NE(v->last_result().state, kStitchStateNone);
  // Drawing reads the visible part of the canvas, widened by half a live frame, at screen scale.
  const QImage shot = v->viewport()->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  EXPECT_FALSE(v->stale());
  const QRect visible = v->GetVisibleCanvasRect();
  EXPECT_TRUE(v->read_rect().contains(visible));
  EXPECT_EQ(v->cache_size(), QSize(MulDiv(v->read_rect().width(), v->zoom().num, v->zoom().den),
                                   MulDiv(v->read_rect().height(), v->zoom().num, v->zoom().den)));
  // With the live EDF command the live video cannot also be fused meanwhile.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(kviews::current_video_frame()->parentWidget()))
    main->mdi_area()->setActiveSubWindow(sub);
  run_edf_command();
  EXPECT_EQ(live_edf_window(), nullptr);

  // The Stitch command again: the panorama becomes a modified still image.
  run_stitch_command();
  EXPECT_FALSE(v->running());
  EXPECT_EQ(v->engine(), nullptr);
  EXPECT_FALSE(busy() & kBusyLiveStitch);
  ASSERT_TRUE(v->HasImage());
  EXPECT_TRUE(v->CanEdit());
  EXPECT_TRUE(v->state() & kviews::kStateImageModified);
  const auto pano = kimage::dib_view(v->image());
  ASSERT_TRUE(pano) << "a picture with its pixels";
  EXPECT_GE(pano->width, kviews::GetLiveImageWidth());
  EXPECT_GE(pano->height, kviews::GetLiveImageHeight());
  EXPECT_TRUE(v->QualityText().isEmpty());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(LiveStitching, TheViewFollowsTheLiveFrameAggressivelyOrPassively) {
  CStitchFrame* f = open_live_stitch();
  ASSERT_NE(f, nullptr);
  CStitchView* v = f->stitch_view();
  // The engine's own results stop: no frames reach it while paused. Following needs capturing,
  // so the hook is removed instead.
  corvane_stitchedf(kviews::current_video_frame()->connection(), nullptr, nullptr);
  // The frame being placed comes through; then the results are still.
  std::uint64_t seen = v->results_seen();
  for (int quiet = 0; quiet < 3;) {
    pause_ms(400);
    quiet = v->results_seen() == seen ? quiet + 1 : 0;
    seen = v->results_seen();
  }
  const int lw = v->live_width(), lh = v->live_height();
  const int cw = 8 * lw, ch = 8 * lh;
  // A canvas far larger than the client at a quarter, the live frame smaller than it.
  v->SetZoom(1, 4);
  CStitchView::aggressive_scrolling = true;
  post_result(v, {cw, ch, 3 * lw, 3 * lh, kStitchStateMatched, 50.0f, false, true});
  const QPoint start = v->scroll_position();
  EXPECT_EQ(v->followed(), QPoint(3 * lw, 3 * lh));
  // Within 16 pixels nothing moves; beyond, the view centres on the frame again.
  post_result(v, {cw, ch, 3 * lw + 10, 3 * lh, kStitchStateMatched, 50.0f, true, false});
  EXPECT_EQ(v->scroll_position(), start);
  post_result(v, {cw, ch, 3 * lw + 40, 3 * lh, kStitchStateMatched, 50.0f, true, false});
  EXPECT_NEAR(v->scroll_position().x(), start.x() + 10, 1);
  // Passive: only when the frame leaves the visible part.
  CStitchView::aggressive_scrolling = false;
  const QPoint before = v->scroll_position();
  post_result(v, {cw, ch, 3 * lw + 41, 3 * lh, kStitchStateMatched, 50.0f, true, false});
  EXPECT_EQ(v->scroll_position(), before);
  post_result(v, {cw, ch, 6 * lw, 3 * lh, kStitchStateMatched, 50.0f, true, false});
  EXPECT_GT(v->scroll_position().x(), before.x());
  CStitchView::aggressive_scrolling = true;
  // A canvas smaller than the client shows whole, from scroll position 0.
  const SIZE c = v->client_size();
  post_result(v,
              {static_cast<int>(c.cx) / 2, static_cast<int>(c.cy) / 2, 0, 0, kStitchStateMatched, 50.0f, false, true});
  EXPECT_EQ(v->scroll_position(), QPoint(0, 0));
  EXPECT_EQ(v->GetVisibleCanvasRect(), QRect(0, 0, c.cx / 2, c.cy / 2));
  // State 0 shows no quality line; a state with a quality does.
  post_result(v, {static_cast<int>(c.cx) / 2, static_cast<int>(c.cy) / 2, 0, 0, kStitchStateNone, 50.0f, false, false});
  EXPECT_TRUE(v->QualityText().isEmpty());
  post_result(v,
              {static_cast<int>(c.cx) / 2, static_cast<int>(c.cy) / 2, 0, 0, kStitchStateLost, 12.34f, false, false});
  EXPECT_EQ(v->QualityText(), QStringLiteral("Match: 12.3%"));
  EXPECT_TRUE(v->StatusText().isEmpty());
}

TEST_F(LiveStitching, AnErrorStopsItOnceKeepingThePanoramaAndClosingDiscardsIt) {
  CStitchFrame* f = open_live_stitch();
  ASSERT_NE(f, nullptr);
  CStitchView* v = f->stitch_view();
  ui::PostMessage(v->hwnd(), kMsgLiveStitchError, kStitchStatusNoMemory);
  ui::PostMessage(v->hwnd(), kMsgLiveStitchError, kStitchStatusFailed);
  ASSERT_TRUE(wait_for([&] { return !v->running(); }));
  pause_ms(200);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], QStringLiteral("There is not enough memory."));
  EXPECT_TRUE(v->HasImage());
  EXPECT_FALSE(busy() & kBusyLiveStitch);
  ui::SendMessage(f->hwnd(), kapp::msg::kFrameCloseNow);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // A running window closes without a save question and leaves nothing running.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(kviews::current_video_frame()->parentWidget()))
    main->mdi_area()->setActiveSubWindow(sub);
  CStitchFrame* g = open_live_stitch();
  ASSERT_NE(g, nullptr);
  boxes.clear();
  ui::SendMessage(g->hwnd(), ui::WM_CLOSE);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(live_stitch_window(), nullptr);
  EXPECT_TRUE(boxes.empty()) << "no question for a running canvas";
  EXPECT_FALSE(busy() & kBusyLiveStitch);
}

}  // namespace
}  // namespace kcompose

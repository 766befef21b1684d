// The histogram pane over the live windows of the main frame, fed by the simulated camera: the live
// depth-of-field window gives its fused picture, a running live stitching window the camera's
// frames it places, and the stopped one its panorama.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <numeric>

#include "analysis/histogram/histogram_pane.h"
#include "analysis/install.h"
#include "app/shell/main_frame.h"
#include "composition/ui/composition_install.h"
#include "composition/ui/live_edf_window.h"
#include "composition/ui/live_feeders.h"
#include "composition/ui/live_stitch_window.h"
#include "composition/ui/stitch_wizard.h"
#include "kit/frame_ids.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "outside/plexara/plexara.h"
#include "platform/ui/message_box.h"
#include "tests/support/image_windows.h"
#include "tests/support/live_engine.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"
#include "views/vantor_frame.h"

namespace kanalysis {
namespace {

using ktest::wait_for;

std::uint64_t total(const HistogramCounts& h, int channel) {
  const auto first = h.counts.begin() + channel * h.levels();
  return std::accumulate(first, first + h.levels(), std::uint64_t{0});
}

class LiveWindowsHistogram : public ::testing::Test {
 protected:
  void SetUp() override {
    kapp::IsAstronomyEdition = true;
    PlexaraFramePushFn feeders[2] = {nullptr, nullptr};
    trevo_init(nullptr, feeders);
    kcompose::live_feeders() = kcompose::LiveFeeders{feeders[0], feeders[1]};
    ui::set_message_box_sink([](const ui::MessageBoxRequest&) { return ui::IDOK; });
    main = std::make_unique<kapp::CMainFrame>();
    ASSERT_TRUE(main->LoadFrame(129));
    main->resize(1100, 800);
    main->show();
    // The frame started the engine with the branding's names, which tests have not.
    corvane_fini();
    ktest::start_engine();
    kviews::install_image_windows();
    install_analysis_tools();
    QDockWidget* dock = main->pane(kapp::kHistogramPaneId);
    ASSERT_NE(dock, nullptr);
    dock->show();
    pane = dynamic_cast<CHistogramPane*>(dock->widget());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(ktest::open_simulated_live_window());
  }
  void TearDown() override {
    if (main) ktest::close_image_windows(main->mdi_area());
    main.reset();
    ui::set_message_box_sink({});
    kapp::image_window_hooks() = {};
    kviews::CVantorView::histogram_hook = {};
    kapp::IsAstronomyEdition = false;
  }
  HistogramCounts shown() {
    HistogramCounts h;
    for (int i = 0; i < 4; ++i) h = pane->control()->shown();
    return h;
  }
  // The pane shows exactly the counts of the picture.
  bool shows(const kimage::Dib& picture) {
    const HistogramCounts want = image_histogram(picture, nullptr);
    const HistogramCounts h = shown();
    return want.bits && h.bits == want.bits && h.mono == want.mono && h.counts == want.counts;
  }

  std::unique_ptr<kapp::CMainFrame> main;
  CHistogramPane* pane = nullptr;
};

TEST_F(LiveWindowsHistogram, EdfGivesItsFusedPictureAndStitchingItsFramesThenItsPanorama) {
  const int lw = kviews::GetLiveImageWidth(), lh = kviews::GetLiveImageHeight();
  ASSERT_GT(lw * lh, 0);
  // The live window: the camera's frames.
  ASSERT_TRUE(wait_for([&] { return pane->control()->live() && !shown().counts.empty(); }));

  // Live depth of field: its fused picture, counted as the results come; paused, the last one.
  kcompose::run_edf_command();
  kcompose::CEdfFrame* edf = kcompose::live_edf_window();
  ASSERT_NE(edf, nullptr);
  kcompose::CEdfView* v = edf->edf_view();
  ASSERT_TRUE(wait_for([&] { return v->results_shown() >= 2; }, 60000)) << "no fused picture";
  ASSERT_EQ(main->active_child(), static_cast<ui::ChildFrame*>(edf));
  v->OnStartPause();  // the picture stops changing once the frames under way are fused
  for (std::uint64_t seen = v->results_shown(), quiet = 0; quiet < 3;) {
    wait_for([] { return false; }, 300);
    quiet = v->results_shown() == seen ? quiet + 1 : 0;
    seen = v->results_shown();
  }
  EXPECT_TRUE(wait_for([&] { return shows(*v->image()); })) << "the pane does not show the fused picture";
  EXPECT_TRUE(pane->control()->live());
  kcompose::run_edf_command();  // stops it, keeping the picture
  ASSERT_FALSE(v->running());
  ui::SendMessage(edf->hwnd(), kapp::msg::kFrameCloseNow);
  QApplication::processEvents();

  // The live window active again: the camera's frames, whole.
  kviews::CVideoFrame* video = kviews::current_video_frame();
  ASSERT_NE(video, nullptr);
  main->mdi_area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(video->parentWidget()));
  ASSERT_EQ(main->active_child(), static_cast<ui::ChildFrame*>(video));
  ASSERT_TRUE(wait_for([&] {
    const HistogramCounts h = shown();
    return pane->control()->live() && h.bits == 8 && total(h, 0) == std::uint64_t(lw) * lh;
  })) << "the live window's frames do not come back";

  // Live stitching while it runs: the frames it places, whole camera frames.
  kcompose::run_stitch_command();
  kcompose::CStitchFrame* st = kcompose::live_stitch_window();
  ASSERT_NE(st, nullptr);
  kcompose::CStitchView* s = st->stitch_view();
  ASSERT_TRUE(s->running());
  main->mdi_area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(st->parentWidget()));
  ASSERT_TRUE(wait_for([&] {
    const HistogramCounts h = shown();
    return h.bits == 8 && total(h, 0) == std::uint64_t(lw) * lh;
  })) << "the pane does not count the live frames";

  // Stopped: the panorama, counted off the interface thread.
  ASSERT_TRUE(wait_for([&] { return s->results_seen() >= 2; }, 60000)) << "no stitching result";
  s->StopStitch(true);
  ASSERT_FALSE(s->running());
  ASSERT_NE(s->image(), nullptr);
  ASSERT_FALSE(s->image()->empty());
  EXPECT_TRUE(wait_for([&] { return shows(*s->image()); })) << "the pane does not show the panorama";
}

}  // namespace
}  // namespace kanalysis

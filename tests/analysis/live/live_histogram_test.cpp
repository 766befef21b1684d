// The histogram pane on the live window of the simulated camera: it counts the camera's frames
// while it is shown and not paused, holds the last frame while paused or hidden, and goes back to
// the image windows when the camera closes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <cstdlib>
#include <numeric>

#include "analysis/histogram/histogram_ids.h"
#include "analysis/histogram/histogram_pane.h"
#include "analysis/install.h"
#include "app/shell/main_frame.h"
#include "camera_sdk/include/quilmar.h"
#include "kit/frame_ids.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "outside/corvane/corvane.h"
#include "platform/ui/message_box.h"
#include "tests/support/live_engine.h"
#include "tests/support/qt_app.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"

namespace kanalysis {
namespace {

// The application and the engine come from the program's other file.
using ktest::wait_for;

// Takes every waiting live frame; the last one stays shown.
HistogramCounts drain(CHistogramCtrl* c) {
  HistogramCounts h;
  for (int i = 0; i < 4; ++i) h = c->shown();
  return h;
}
std::uint64_t total(const HistogramCounts& h, int channel) {
  const auto first = h.counts.begin() + channel * h.levels();
  return std::accumulate(first, first + h.levels(), std::uint64_t{0});
}

TEST(LiveHistogram, ThePaneCountsTheCameraFramesWhileItIsShownAndNotPaused) {
  const kapp::VideoDeviceRequest camera = ktest::simulated_camera();
  ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
  kapp::IsAstronomyEdition = true;
  {
    kapp::CMainFrame main;
    ASSERT_TRUE(main.LoadFrame(129));
    install_analysis_tools();
    main.show();
    QDockWidget* dock = main.pane(kapp::kHistogramPaneId);
    ASSERT_NE(dock, nullptr);
    dock->show();
    auto* pane = dynamic_cast<CHistogramPane*>(dock->widget());
    ASSERT_NE(pane, nullptr);
    CHistogramCtrl* c = pane->control();
    EXPECT_FALSE(c->live());

    auto frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(820, 640);
    frame->show();
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 2; })) << "no frames were shown";
    ASSERT_TRUE(c->live());
    EXPECT_EQ(c->bits(), 8);

    // Every pixel of a frame is counted once in each channel.
    ASSERT_TRUE(wait_for([&] { return c->has_display() || !c->shown().counts.empty(); }));
    const HistogramCounts h = drain(c);
    ASSERT_EQ(h.counts.size(), std::size_t(h.levels() * h.channels()));
    const QSize size = frame->view()->OverlayImageSize();
    ASSERT_FALSE(size.isEmpty());
    for (int ch = 0; ch < h.channels(); ++ch)
      EXPECT_EQ(total(h, ch), std::uint64_t(size.width()) * size.height()) << "channel " << ch;
    // The buttons follow the frames: once one is shown it can be fitted, zoomed and exported.
    const std::uint32_t kept[] = {histogram::kCmdBestFit, histogram::kCmdZoomInX, histogram::kCmdZoomInY,
                                  histogram::kCmdExport};
    auto all_enabled = [&] {
      for (std::uint32_t id : kept)
        if (!pane->action(id)->isEnabled()) return false;
      return true;
    };
    EXPECT_TRUE(wait_for(all_enabled)) << "the camera's frames left the buttons grey";

    // Paused, or hidden, no frame arrives; resumed, they come again.
    for (const bool hide : {false, true}) {
      if (hide) dock->hide();
      else pane->action(histogram::kCmdPause)->trigger();
      ASSERT_FALSE(pane->wants_frames());
      wait_for([] { return false; }, 300);  // a frame counted before the pause may still wait
      const HistogramCounts held = drain(c);
      wait_for([] { return false; }, 600);
      EXPECT_EQ(drain(c).counts, held.counts) << (hide ? "hidden" : "paused");
      EXPECT_FALSE(c->shown().counts.empty()) << "the last frame stays";
      if (!hide) {
        EXPECT_TRUE(all_enabled()) << "the frame held by the pause is zoomed and exported";
      }
      if (hide) dock->show();
      else pane->action(histogram::kCmdPause)->trigger();
      ASSERT_TRUE(pane->wants_frames());
    }

    // Closing the camera gives the pane back to the image windows.
    frame->close();
    frame.reset();
    EXPECT_FALSE(c->live());
  }
  // The engine is the environment's, for the cases after this one.
  kapp::IsAstronomyEdition = false;
}

// A 12-bit camera counted at its own depth: 8 bits while it gives 8-bit samples, 4096 levels a
// channel once it gives its deep samples, every pixel once in each channel; back to 256 levels.
TEST(LiveHistogram, ADeepCameraIsCountedAtItsOwnDepth) {
  // The 12-bit VXJ909 stands in for the simulated cameras while the case runs.
  setenv("ZORVIK_SIMCAM_PID", "1116", 1);
  struct Back {
    ~Back() { unsetenv("ZORVIK_SIMCAM_PID"); }
  } back;
  const kapp::VideoDeviceRequest camera = ktest::simulated_camera();
  ASSERT_FALSE(camera.id.empty()) << "no simulated camera";
  std::vector<QString> said;
  ui::MessageBoxSink old = ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    said.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  struct Sink {
    ui::MessageBoxSink& old;
    ~Sink() { ui::set_message_box_sink(std::move(old)); }
  } sink{old};
  kapp::IsAstronomyEdition = true;
  {
    kapp::CMainFrame main;
    ASSERT_TRUE(main.LoadFrame(129));
    install_analysis_tools();
    main.show();
    QDockWidget* dock = main.pane(kapp::kHistogramPaneId);
    ASSERT_NE(dock, nullptr);
    dock->show();
    auto* pane = dynamic_cast<CHistogramPane*>(dock->widget());
    ASSERT_NE(pane, nullptr);
    CHistogramCtrl* c = pane->control();

    auto frame = std::make_unique<kviews::CVideoFrame>(1);
    frame->resize(820, 640);
    frame->show();
    ui::PostMessageOwned(frame->hwnd(), kapp::msg::kSwitchVideoDevice,
                         std::make_unique<kapp::VideoDeviceRequest>(camera));
    ASSERT_TRUE(wait_for([&] { return frame->view()->frames_painted() >= 2 || !said.empty(); }));
    ASSERT_TRUE(said.empty()) << said.front().toStdString();
    IQuilmar* cam = frame->native_camera();
    ASSERT_NE(cam, nullptr);
    const QSize size = frame->view()->OverlayImageSize();
    for (const std::pair<int, int>& step : {std::pair{1, 12}, std::pair{0, 8}}) {
      const int deep = step.first, bits = step.second;
      ASSERT_GE(cam->put_Option(QUILMAR_OPTION_BITDEPTH, deep), 0);
      ASSERT_TRUE(wait_for([&] { return c->live() && c->bits() == bits && c->has_display(); }))
          << "bits " << c->bits() << " for " << bits;
      const HistogramCounts h = drain(c);
      ASSERT_EQ(h.bits, bits);
      ASSERT_EQ(h.counts.size(), std::size_t(h.channels()) << bits);
      EXPECT_EQ(h.channels(), 3);
      for (int ch = 0; ch < h.channels(); ++ch)
        EXPECT_EQ(total(h, ch), std::uint64_t(size.width()) * size.height()) << bits << " bits, channel " << ch;
      // The deep counts spread over more than the 256 levels of the 8-bit frames.
      if (bits == 12) {
        int levels = 0;
        for (int i = 0; i < h.levels(); ++i) levels += h.counts[std::size_t(i)] != 0;
        EXPECT_GT(levels, 256);
      }
    }
    // RAW output: the camera counts no frames of its own then (the engine demosaics the picture
    // shown), so the pane counts the pictures shown, 256 levels a channel, rather than keep the
    // last colour frame; back to RGB the camera's own counts come again at its depth.
    ASSERT_GE(cam->put_Option(QUILMAR_OPTION_BITDEPTH, 1), 0);
    ASSERT_TRUE(wait_for([&] { return c->bits() == 12 && c->has_display(); }));
    const HCorvane capture = frame->connection();
    for (const std::pair<int, int>& step : {std::pair{kCorvaneRaw, 8}, std::pair{kCorvaneRgb24, 12}}) {
      corvane_put_capture(capture, step.first);
      ASSERT_TRUE(wait_for([&] { return c->live() && c->bits() == step.second && c->has_display(); }))
          << "bits " << c->bits() << " for format " << step.first;
      const HistogramCounts h = drain(c);
      ASSERT_EQ(h.bits, step.second);
      for (int ch = 0; ch < h.channels(); ++ch)
        EXPECT_GT(total(h, ch), 0u) << "format " << step.first << ", channel " << ch;
    }
    frame->close();
    frame.reset();
    EXPECT_FALSE(c->live());
  }
  kapp::IsAstronomyEdition = false;
}

}  // namespace
}  // namespace kanalysis

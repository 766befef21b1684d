// The histogram pane follows the active window of the main frame: a SER window's frames are counted
// off the interface thread as it steps through them (only while the pane is shown and not paused),
// a still image at once, and counts of a window left behind never reach the pane.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <filesystem>
#include <numeric>

#include "analysis/histogram/histogram_ids.h"
#include "analysis/histogram/histogram_pane.h"
#include "analysis/install.h"
#include "app/shell/main_frame.h"
#include "files/ser.h"
#include "kit/frame_ids.h"
#include "kit/identity.h"
#include "outside/corvane/corvane.h"
#include "tests/analysis/fixtures.h"
#include "tests/support/image_windows.h"
#include "tests/support/wait.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kanalysis {
namespace {

using ktest::pump;
using ktest::wait_for;

constexpr int kW = 10, kH = 8;  // the smallest SER frames are 8 x 8

// Frame n of the mono file is filled with the level 10 × (n + 1); the last one is half 200.
void write_ser(const std::filesystem::path& path, int frames) {
  SerWriter w;
  ASSERT_TRUE(w.open(path, kSerMono, kW, kH, 8));
  for (int n = 0; n < frames; ++n) {
    std::vector<std::uint8_t> f(kW * kH, static_cast<std::uint8_t>(10 * (n + 1)));
    if (n == frames - 1) std::fill(f.begin(), f.begin() + kW * kH / 2, std::uint8_t{200});
    ASSERT_TRUE(w.add_frame(f.data(), f.size()));
  }
  ASSERT_TRUE(w.close());
}

// The level holding every count of a mono histogram, -1 when there is none such.
int only_level(const HistogramCounts& h) {
  if (!h.bits || !h.mono) return -1;
  for (int i = 0; i < h.levels(); ++i)
    if (h.counts[static_cast<std::size_t>(i)] == static_cast<std::uint32_t>(kW * kH)) return i;
  return -1;
}

struct PaneInFrame {
  // The frame starts the capture engine; it ends after the frame has gone.
  struct EngineEnd {
    ~EngineEnd() { corvane_fini(); }
  } engine_end;
  ktest::TempSettings settings{"histogram_sources"};
  kapp::CMainFrame main;
  CHistogramPane* pane = nullptr;
  QDockWidget* dock = nullptr;

  PaneInFrame() {
    kapp::IsAstronomyEdition = true;  // the pane's edition
    EXPECT_TRUE(main.LoadFrame(129));
    install_analysis_tools();
    main.resize(900, 700);
    main.show();
    dock = main.pane(kapp::kHistogramPaneId);
    if (dock) {
      dock->show();
      pane = dynamic_cast<CHistogramPane*>(dock->widget());
    }
  }
  ~PaneInFrame() {
    ktest::close_image_windows(main.mdi_area());
    kviews::CVantorView::histogram_hook = {};
    kapp::IsAstronomyEdition = false;
  }
  kviews::CVantorFrame* add(int kind) {
    kviews::CVantorFrame* f = kviews::CreateImageWindow(kind);
    if (!f) return nullptr;
    f->show();
    main.mdi_area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(f->parentWidget()));
    QApplication::processEvents();
    return f;
  }
  // What the pane shows once every waiting frame is taken.
  HistogramCounts shown() {
    HistogramCounts h;
    for (int i = 0; i < 4; ++i) h = pane->control()->shown();
    return h;
  }
};

TEST(HistogramSources, TheActiveSerWindowsFramesAreCountedAsItStepsAndPauseHoldsThem) {
  PaneInFrame f;
  ASSERT_NE(f.pane, nullptr);
  const auto dir = std::filesystem::temp_directory_path() / ("kestrane_hist_ser_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  write_ser(dir / "four.ser", 4);

  kviews::CVantorFrame* ser = f.add(kviews::kKindSer);
  ASSERT_NE(ser, nullptr);
  // Made active before the file is read, as a window opened from the File menu: the opening
  // itself fills the pane.
  ASSERT_TRUE(ser->view()->OpenFile((dir / "four.ser").u16string()));
  ASSERT_TRUE(wait_for([&] { return only_level(f.shown()) == 10; })) << "the first frame was not counted";
  CHistogramCtrl* c = f.pane->control();
  EXPECT_TRUE(c->live()) << "a sequence: the pause applies";
  EXPECT_TRUE(f.pane->action(histogram::kCmdPause)->isEnabled());
  EXPECT_EQ(c->bits(), 8);

  // Stepping: each frame's counts arrive, the zoom stays.
  c->Zoom(true, true);
  const int zoom = c->zoom_x().zoom;
  ASSERT_GT(zoom, 100);
  ser->view()->OnCmdMsg(kviews::cmd::kSerNextFrame, 0);
  ASSERT_TRUE(wait_for([&] { return only_level(f.shown()) == 20; }));
  EXPECT_EQ(c->zoom_x().zoom, zoom);

  // Fast steps never pile up: the last frame is the one shown.
  ser->view()->OnCmdMsg(kviews::cmd::kSerNextFrame, 0);
  ser->view()->OnCmdMsg(kviews::cmd::kSerPreviousFrame, 0);
  ser->view()->OnCmdMsg(kviews::cmd::kSerNextFrame, 0);
  ser->view()->OnCmdMsg(kviews::cmd::kSerNextFrame, 0);  // the last frame: half 200, half 40
  ASSERT_TRUE(wait_for([&] {
    const HistogramCounts h = f.shown();
    return h.bits && h.counts[200] == kW * kH / 2 && h.counts[40] == kW * kH / 2;
  }));

  // Paused, the last counts stay while it steps; resumed, the current frame comes.
  f.pane->action(histogram::kCmdPause)->trigger();
  ASSERT_FALSE(f.pane->wants_frames());
  ser->view()->OnCmdMsg(kviews::cmd::kSerPreviousFrame, 0);  // level 30
  pump(200);
  EXPECT_EQ(f.shown().counts[200], std::uint32_t(kW * kH / 2)) << "paused";
  f.pane->action(histogram::kCmdPause)->trigger();
  EXPECT_TRUE(wait_for([&] { return only_level(f.shown()) == 30; }));

  // Hidden, nothing is counted; shown again, the current frame is.
  f.dock->hide();
  ser->view()->OnCmdMsg(kviews::cmd::kSerPreviousFrame, 0);  // level 20
  pump(200);
  EXPECT_EQ(only_level(f.shown()), 30) << "hidden";
  f.dock->show();
  EXPECT_TRUE(wait_for([&] { return only_level(f.shown()) == 20; }));

  // A still image made active: its counts at once, no longer live; a SER count still under way
  // does not replace them.
  ser->view()->OnCmdMsg(kviews::cmd::kSerNextFrame, 0);
  kviews::CVantorFrame* still = f.add(kviews::kKindStill);
  ASSERT_NE(still, nullptr);
  still->view()->FillWithImage(ktest::grey_image(kW, kH, 77), {});
  EXPECT_FALSE(c->live());
  EXPECT_EQ(only_level(f.shown()), 77);
  pump(200);
  EXPECT_EQ(only_level(f.shown()), 77) << "a late count of the SER window came through";
  EXPECT_FALSE(f.pane->action(histogram::kCmdPause)->isEnabled());

  // Back to the SER window: its current frame again.
  f.main.mdi_area()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(ser->parentWidget()));
  EXPECT_TRUE(wait_for([&] { return only_level(f.shown()) == 30; }));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kanalysis

// The analysis commands in real image windows: their states, the composite opened from a view with
// the windows of its size, and its result shown in the result window.
#include <gtest/gtest.h>

#include <QApplication>

#include "analysis/analysis_commands.h"
#include "analysis/composite/color_picker.h"
#include "analysis/composite/composite_dialog.h"
#include "analysis/histogram/histogram_pane.h"
#include "analysis/install.h"
#include "app/shell/main_frame.h"
#include "kit/identity.h"
#include "outside/corvane/corvane.h"
#include "platform/ui/message_box.h"
#include "tests/analysis/fixtures.h"
#include "views/strip_commands.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kanalysis {
namespace {

struct ImageWindow {
  std::unique_ptr<kviews::CVantorFrame> frame = std::make_unique<kviews::CVantorFrame>(kviews::kKindStill);
  explicit ImageWindow(kimage::Dib d) {
    kviews::CVantorView::FillOptions o;
    o.path = u"/data/image.tif";
    o.titled = true;
    frame->view()->FillWithImage(std::move(d), o);
  }
  kviews::CVantorView* view() const { return frame->view(); }
  bool enabled(std::uint32_t id) const {
    ui::CommandState s;
    s.id = id;
    view()->OnUpdateCmd(s);
    return s.enabled;
  }
};

TEST(AnalysisCommands, StatesOpeningAndTheResultWindow) {
  static bool installed = false;
  if (!installed) install_analysis_tools(), installed = true;
  ImageWindow grey(ktest::grey_image(4, 3, 100)), colour(ktest::colour_image(4, 3, 0, 50, 0));
  ImageWindow other(ktest::grey_image(5, 5, 1)), result(ktest::colour_image(4, 3, 9, 9, 9));
  EXPECT_FALSE(grey.enabled(cmd::kSurfacePlot));  // 24-bit images only
  EXPECT_TRUE(colour.enabled(cmd::kSurfacePlot));
  EXPECT_TRUE(grey.enabled(cmd::kColorComposite));
  ASSERT_TRUE(grey.view()->OnCmdMsg(cmd::kColorComposite, 0));
  ASSERT_TRUE(CDialogColorComposite::exists());
  CDialogColorComposite& dlg = CDialogColorComposite::instance(nullptr);
  EXPECT_EQ(dlg.sources().size(), 3u);                 // the three windows of 4 x 3, not the 5 x 5 one
  EXPECT_FALSE(colour.enabled(cmd::kColorComposite));  // while the dialog is open
  dlg.notice().result_window = result.view()->hwnd();
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    static_cast<CDialogSelectColor&>(d).swatch(1174)->click();  // red
    d.ClickButton(1);
  });
  dlg.ClickButton(composite_ids::kAdd);
  dlg.FinishComposing();
  ui::Dialog::set_modal_runner({});
  const kimage::Dib* shown = result.view()->image();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(ktest::pixel(const_cast<kimage::Dib&>(*shown), 2, 1)[2], 100);
  EXPECT_EQ(ktest::pixel(const_cast<kimage::Dib&>(*shown), 2, 1)[0], 0);
  EXPECT_TRUE(result.view()->image_modified());
  // Sources and result stay open while the dialog uses them.
  std::vector<QString> boxes;
  ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  EXPECT_TRUE(grey.view()->composite_mark());
  EXPECT_TRUE(result.view()->composite_mark());
  EXPECT_FALSE(other.view()->composite_mark());
  EXPECT_FALSE(grey.view()->QuerySaveOnClose());
  EXPECT_EQ(boxes.size(), 1u);
  dlg.DestroyWindow();
  ui::set_message_box_sink({});
  EXPECT_FALSE(grey.view()->composite_mark());
  EXPECT_FALSE(result.view()->composite_mark());
  EXPECT_TRUE(colour.enabled(cmd::kColorComposite));
}

// The thumbnail strip's composite: the selected pictures in the order they were selected, of the
// first one's size and kind of pixels; each is locked while the dialog uses it.
TEST(AnalysisCommands, StripCompositeTakesTheSelectionInSelectionOrder) {
  static bool installed = false;
  if (!installed) install_analysis_tools(), installed = true;
  ImageWindow a(ktest::grey_image(4, 3, 10)), b(ktest::colour_image(4, 3, 0, 50, 0)), c(ktest::grey_image(5, 5, 1));
  ImageWindow deep(kimage::Dib::create(4, 3, 48));
  const kviews::StripCommand* composite = kviews::strip_command(cmd::kColorComposite);
  ASSERT_TRUE(composite && composite->enabled && composite->run);
  kviews::StripPicks picks;
  // Strip order a, b, c, deep; selected b first, then c, deep and a.
  picks.items = {
      {a.view(), true, 4}, {b.view(), true, 1}, {c.view(), true, 2}, {deep.view(), true, 3}, {nullptr, false, 0}};
  EXPECT_TRUE(composite->enabled(picks));
  kviews::StripPicks deep_first = picks;
  deep_first.items = {{deep.view(), true, 1}, {a.view(), true, 2}};
  EXPECT_FALSE(composite->enabled(deep_first)) << "the first selected picture is neither 24-bit nor grey";
  composite->run(picks);
  ASSERT_TRUE(CDialogColorComposite::exists());
  CDialogColorComposite& dlg = CDialogColorComposite::instance(nullptr);
  // b fixes 4 x 3: c (5 x 5) and the deep one are left out, a follows b.
  ASSERT_EQ(dlg.sources().size(), 2u);
  EXPECT_EQ(dlg.sources()[0].source, b.view()->image());
  EXPECT_EQ(dlg.sources()[1].source, a.view()->image());
  EXPECT_TRUE(b.view()->composite_mark());
  EXPECT_TRUE(a.view()->composite_mark());
  EXPECT_FALSE(c.view()->composite_mark());
  EXPECT_FALSE(composite->enabled(picks)) << "while the dialog is open";
  dlg.DestroyWindow();
  EXPECT_FALSE(a.view()->composite_mark());
}

TEST(AnalysisCommands, ViewsHandTheirHistogramOnEditsAndSelections) {
  std::vector<HistogramCounts> fed;
  kviews::CVantorView::histogram_hook = [&](kviews::CVantorView* v) { fed.push_back(view_histogram(*v)); };
  ImageWindow w(ktest::grey_image(4, 3, 100));
  fed.clear();
  w.view()->ReplaceImage(ktest::colour_image(2, 2, 7, 8, 9));
  ASSERT_EQ(fed.size(), 1u);
  ASSERT_FALSE(fed[0].mono);
  EXPECT_EQ(fed[0].counts[7], 4u);
  EXPECT_EQ(fed[0].counts[256 + 8], 4u);
  ASSERT_TRUE(w.view()->OnCmdMsg(kviews::cmd::kSelectAll, 0));
  ASSERT_EQ(fed.size(), 2u);
  EXPECT_EQ(fed[1].counts[512 + 9], 4u);  // the selection is the whole image
  kviews::CVantorView::histogram_hook = {};
}

// The shell's calls for a live camera: the pane turns to live counts while it is open and back to
// the active image when it closes.
TEST(AnalysisCommands, TheHistogramPaneFollowsALiveCameraWhileItIsOpen) {
  EXPECT_EQ(HistogramCameraOpened(8, false), nullptr);  // no main frame, no pane
  kapp::IsAstronomyEdition = true;                      // the pane's edition
  {
    kapp::CMainFrame main;
    ASSERT_TRUE(main.LoadFrame(129));  // the astronomy frame has the histogram pane
    install_analysis_tools();
    CHistogramCtrl* c = HistogramCameraOpened(12, true);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->live());
    EXPECT_EQ(c->bits(), 12);
    EXPECT_TRUE(c->mono());
    HistogramCameraClosed();
    EXPECT_FALSE(c->live());
  }
  corvane_fini();  // the frame started the capture engine
  kapp::IsAstronomyEdition = false;
}

}  // namespace
}  // namespace kanalysis

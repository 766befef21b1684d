// The thumbnail strip's HDR, stitching and EDF over the strip's pictures, with a main frame to open
// the results in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>

#include "app/shell/main_frame.h"
#include "composition/ui/composition_install.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "views/strip_commands.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

// The executable's QApplication comes from edf_wizard_test.cpp's environment.
namespace {

// Builds a 24-bit test picture whose rows are all the same. The ramp runs over bytes, not pixels,
// so the three channels of a pixel differ by one: with level 40, pixel 1 holds 43, 44 and 45.
// Values stop at 255 rather than wrapping.
kimage::Dib grey_ramp(int w, int h, int level) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  auto v = kimage::dib_view(&d);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 3; ++x) v->row(y)[x] = static_cast<std::uint8_t>(std::min(255, level + x));
  return d;
}

// Command ids by which the tests look up the launchers through strip_command.
constexpr std::uint32_t kHdr = 30261, kEdf = 31078, kStitch = 30244;

// Settings of their own, so the main frame reads and writes none of the user's.
kbase::SettingsStore& private_settings() {
  // The store is a singleton and gets a pointer to the registry, so both objects are static and
  // outlast each fixture. The directory comes first because the registry takes its path, and it is
  // therefore removed last.
  static QTemporaryDir dir;
  static kbase::Registry reg(std::filesystem::path(dir.path().toStdString()));
  auto& store = kbase::SettingsStore::instance();
  store.set_registry(&reg);
  store.set_root(u"Vantor\\Kestrane", u"Kestrane");
  return store;
}

class StripLaunchers : public ::testing::Test {
 protected:
  void SetUp() override {
    kcompose::install_strip_commands();
    // Message boxes are recorded and answered with OK, so no dialog waits for a user. The sink
    // captures this fixture, which is why TearDown has to take it away again.
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      messages.push_back(r.text);
      return ui::IDOK;
    });
  }
  void TearDown() override { ui::set_message_box_sink({}); }
  // Three exposures of one scene, each with a calibration.
  kviews::StripPicks picks(std::initializer_list<int> selected) {
    // Each open view becomes an item in order of opening, marked as selected when its index is in
    // the list. An empty list still yields every picture, just with none selected.
    kviews::StripPicks p;
    p.owner = &main;
    for (std::size_t i = 0; i < views.size(); ++i)
      p.items.push_back({views[i], std::find(selected.begin(), selected.end(), int(i)) != selected.end(), int(i)});
    return p;
  }
  // Opens pictures with levels 0, 40 and 80 and resolutions 1000, 2000 and 3000. The resolutions
  // differ so that a result shows which picture its calibration came from.
  void open_exposures() {
    for (int i = 0; i < 3; ++i) {
      kviews::CVantorView* v = kviews::OpenImageInNewWindow(grey_ramp(32, 16, 40 * i));
      ASSERT_NE(v, nullptr);
      v->SetResolution(1000.0 * (i + 1));
      views.push_back(v);
    }
  }
  // Relies on a newly opened view being last in the list, and needs at least one open view.
  kviews::CVantorView* newest() const { return kviews::CVantorView::image_views().back(); }

  kbase::SettingsStore& settings = private_settings();  // before the main frame reads any
  kapp::CMainFrame main;
  std::vector<kviews::CVantorView*> views;
  std::vector<QString> messages;
};

TEST_F(StripLaunchers, HdrIsUncalibratedFromASelectionAndTakesTheLastCalibrationFromAll) {
  open_exposures();
  const kviews::StripCommand* hdr = kviews::strip_command(kHdr);
  ASSERT_TRUE(hdr && hdr->enabled && hdr->run);
  EXPECT_FALSE(hdr->enabled(picks({0}))) << "one picture is no stack";
  ASSERT_TRUE(hdr->enabled(picks({0, 2})));
  // Results are counted against this number, so views that are already open do not matter.
  const std::size_t before = kviews::CVantorView::image_views().size();
  hdr->run(picks({0, 2}));
  ASSERT_EQ(kviews::CVantorView::image_views().size(), before + 1)
      << (messages.empty() ? std::string() : messages[0].toStdString());
  // A resolution of zero or less stands for no calibration.
  EXPECT_LE(newest()->save_info().resolution, 0.0);
  // With nothing selected the command works on all three pictures, and the result carries the
  // third one's 1000 * 3 = 3000.
  hdr->run(picks({}));
  ASSERT_EQ(kviews::CVantorView::image_views().size(), before + 2);
  EXPECT_DOUBLE_EQ(newest()->save_info().resolution, 3000.0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(StripLaunchers, EdfWantsTwo24BitPicturesAndStitchTwoOfAnyStackDepth) {
  open_exposures();
  kviews::CVantorView* grey = kviews::OpenImageInNewWindow(kimage::Dib::create(32, 16, 8));
  ASSERT_NE(grey, nullptr);
  // The 8-bit pictures must join the views after the three exposures, because picks addresses them
  // by position: they become 3 and 4.
  views.push_back(grey);
  kviews::CVantorView* grey2 = kviews::OpenImageInNewWindow(kimage::Dib::create(32, 16, 8));
  views.push_back(grey2);
  const kviews::StripCommand* edf = kviews::strip_command(kEdf);
  const kviews::StripCommand* stitch = kviews::strip_command(kStitch);
  ASSERT_TRUE(edf && stitch);
  EXPECT_TRUE(edf->enabled(picks({0, 1})));
  EXPECT_FALSE(edf->enabled(picks({3, 4}))) << "two 8-bit pictures do not fuse";
  EXPECT_TRUE(stitch->enabled(picks({3, 4}))) << "but they stitch";
  EXPECT_FALSE(stitch->enabled(picks({0, 3}))) << "the first fixes 24 bits: one picture left";
}

}  // namespace

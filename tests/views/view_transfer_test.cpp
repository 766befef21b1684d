// The transfer commands of an image view: the external program gets the file as one argument, and
// the deep copy puts the image on the clipboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/dib.h"
#include "tests/views/test_settings.h"
#include "views/vantor_frame.h"
#include "views/view_transfer.h"

namespace kviews {
namespace {

// The application comes from the environment view_test.cpp registers in this executable.

TEST(ViewTransfer, ExternalProgramGetsThePathAsOneArgument) {
  test::use_test_settings();
  const auto dir = std::filesystem::path(K_BINARY_DIR) / "test-config" / ("external-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The script's name has a space too, so the program setting must be taken as one path and not
  // split like a command line.
  const auto script = dir / "show args.sh";
  const auto out = dir / "args.txt";
  // printf repeats its format for every argument, so the file holds the count and then the
  // arguments, each closed by a bar: one argument gives "1|path|", while a path split at its space
  // would raise the count. The temporary stream closes at the end of this statement, before the
  // script is run.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << out.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // A file name a shell would split and run.
  const auto image = dir / "a b;touch pwned.kvq";
  CVantorFrame frame(kKindStill);
  CVantorView::FillOptions o;
  o.path = image.u16string();
  o.titled = true;
  frame.view()->FillWithImage(kimage::Dib::create(8, 8, 24), o);

  kbase::SettingsStore::instance().WriteProfileString(u"Settings", u"External", u"");
  EXPECT_FALSE(OpenInExternalApplication(*frame.view()));  // no program set
  kbase::SettingsStore::instance().WriteProfileString(u"Settings", u"External", script.u16string());
  ASSERT_TRUE(OpenInExternalApplication(*frame.view()));
  QElapsedTimer t;
  t.start();
  while (!std::filesystem::exists(out) && t.elapsed() < 5000) QThread::msleep(20);
  std::stringstream got;
  got << std::ifstream(out).rdbuf();
  EXPECT_EQ(got.str(), "1|" + image.string() + "|");
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  // A picture without a file is quick-saved first and the program gets the name it took.
  std::filesystem::remove(out);
  const auto quick = dir / "0001.png";
  // A copy, because view_services() is shared state: the two callbacks replaced below are put back
  // from it at the end of the test.
  const ViewServices kept = view_services();
  view_services().can_quick_save = [](const CVantorView*) { return true; };
  // Gives the view a name but writes no picture, which is enough here because the script prints
  // its argument without opening it.
  view_services().quick_save = [&quick](CVantorView* v) {
    v->mark_saved(quick.u16string(), true);
    return true;
  };
  CVantorFrame untitled(kKindStill);
  untitled.view()->FillWithImage(kimage::Dib::create(8, 8, 24), CVantorView::FillOptions{});
  ASSERT_FALSE(untitled.view()->titled());
  ASSERT_TRUE(OpenInExternalApplication(*untitled.view()));
  t.restart();
  while (!std::filesystem::exists(out) && t.elapsed() < 5000) QThread::msleep(20);
  // Empties the stream so that the comparison sees the second run's text alone.
  got.str({});
  got << std::ifstream(out).rdbuf();
  EXPECT_EQ(got.str(), "1|" + quick.string() + "|");
  view_services() = kept;
  std::filesystem::remove_all(dir);
}

TEST(ViewTransfer, DeepCopyPutsTheImageOnTheClipboard) {
  CVantorFrame frame(kKindStill);
  // A view that was never filled has no image to copy, so the call reports false.
  EXPECT_FALSE(DeepCopy(*frame.view()));
  CVantorView::FillOptions o;
  frame.view()->FillWithImage(kimage::Dib::create(30, 20, 24), o);
  ASSERT_TRUE(DeepCopy(*frame.view()));
  EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(30, 20));
}

}  // namespace
}  // namespace kviews

namespace kviews {
namespace {

// The expected values follow from rounding the edges and then taking one off right and bottom:
// 30.5 becomes 31 and then 30, 40.6 becomes 41 and then 40. From 10.4 to 11.4 the edges come to 10
// and 10, no width is left, and the selection is refused.
TEST(ViewTransfer, WhiteBalanceRectangleRoundsAndDropsTheLastRowAndColumn) {
  struct Case {
    FRect selection;
    bool ok;
    RECT rect;
  } cases[] = {
      {{10.4f, 20.5f, 30.5f, 40.6f}, true, {10, 21, 30, 40}},
      {{10.4f, 20.5f, 11.4f, 40.6f}, false, {}},  // one column
      {{0, 0, 5, 1.4f}, false, {}},               // one row
      {{0, 0, 2, 2}, true, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    RECT r{};
    EXPECT_EQ(WhiteBalanceRect(c.selection, &r), c.ok) << c.selection.left;
    // A refused selection promises nothing about the rectangle, so it is compared for accepted
    // cases alone.
    if (c.ok) {
      EXPECT_TRUE(r.left == c.rect.left && r.top == c.rect.top && r.right == c.rect.right && r.bottom == c.rect.bottom);
    }
  }
}

TEST(ViewTransfer, StoredInTheDatabaseAnUntitledImageIsNoLongerModified) {
  test::use_test_settings();
  CVantorFrame untitled(kKindStill), named(kKindStill);
  untitled.view()->FillWithImage(kimage::Dib::create(8, 8, 24), {});
  CVantorView::FillOptions o;
  o.path = u"/tmp/named.png";
  o.titled = true;
  named.view()->FillWithImage(kimage::Dib::create(8, 8, 24), o);
  // Both views start with the same two flags set, so any difference afterwards comes from one of
  // them naming a file.
  for (CVantorView* v : {untitled.view(), named.view()}) v->set_state_bits(kStateImageModified | kStateLayersModified);
  untitled.view()->MarkStoredInDatabase(u"42");
  named.view()->MarkStoredInDatabase(u"43");
  EXPECT_EQ(untitled.view()->database_key(), u"42");
  EXPECT_FALSE(untitled.view()->image_modified() || untitled.view()->layers_modified());
  // A view that names a file keeps everything.
  EXPECT_TRUE(named.view()->database_key().empty());
  EXPECT_TRUE(named.view()->image_modified() && named.view()->layers_modified());
}

}  // namespace
}  // namespace kviews

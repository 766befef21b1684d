// The interactive counts in real image windows: the histogram count previews its colour ranges
// into the image and counts what they select, the colour cube counts the colours clicked into the
// picture, both hand the source back unchanged, and a result window counted again is restored by
// Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeWidget>
#include <cstring>

#include "analysis/count/count_dialogs.h"
#include "analysis/count/count_ids.h"
#include "analysis/count/count_level_dialogs.h"
#include "analysis/count_commands.h"
#include "analysis/manual_count_commands.h"
#include "app/shell/main_frame.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "tests/analysis/fixtures.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kanalysis {
namespace {

using namespace count_ids;

// A red, a green and two blue squares on black.
kimage::Dib squares() {
  kimage::Dib d = ktest::colour_image(80, 60, 0, 0, 0);
  struct Box {
    int x, y, w, h;
    std::uint8_t b, g, r;
  } boxes[] = {
      {5, 5, 10, 10, 0, 0, 230}, {30, 5, 20, 10, 0, 220, 0}, {10, 30, 12, 12, 210, 0, 0}, {50, 35, 10, 10, 210, 0, 0}};
  for (const Box& b : boxes)
    for (int y = b.y; y < b.y + b.h; ++y)
      for (int x = b.x; x < b.x + b.w; ++x) {
        std::uint8_t* p = ktest::pixel(d, x, y);
        p[0] = b.b, p[1] = b.g, p[2] = b.r;
      }
  return d;
}

bool enabled(kviews::CVantorView* v, std::uint32_t id) {
  ui::CommandState s;
  s.id = id;
  v->OnUpdateCmd(s);
  return s.enabled;
}

kviews::CVantorView* newest_view() {
  const auto& views = kviews::CVantorView::image_views();
  return views.empty() ? nullptr : views.back();
}

bool same_pixels(const kimage::Dib& a, const kimage::Dib* b) {
  return b && a.size() == b->size() && std::memcmp(a.data(), b->data(), a.size()) == 0;
}

// Objects of a result window, read from its table.
int objects_of(kviews::CVantorView* result) {
  if (!count_result_dialog(result)) result->OnCmdMsg(kCountResult, 0);
  const int rows = count_result_dialog(result)->list()->topLevelItemCount();
  result->OnCmdMsg(kCountResult, 0);
  return rows > 1 ? rows - 1 : rows;  // the average row under two or more
}

QPoint client_of(kviews::CVantorView* v, int x, int y) {
  const RECT r = v->GetImageRect();
  const auto z = v->zoom();
  return QPoint(r.left, r.top) - v->scroll_position() + QPoint(x * z.num / z.den, y * z.num / z.den);
}

void flush() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

TEST(CountLevelDialogs, HistogramRangesPreviewAndCountWhatTheySelect) {
  ktest::TempSettings settings("counthistogram");
  kapp::CMainFrame main;
  install_count_commands();
  kviews::CVantorView* source = kviews::OpenImageInNewWindow(squares());
  ASSERT_NE(source, nullptr);
  const kimage::Dib original = source->image()->clone();
  ASSERT_TRUE(enabled(source, kCountRgbHistogram));
  ASSERT_TRUE(source->OnCmdMsg(kCountRgbHistogram, 0));
  CCountHistogramDlg* d = count_histogram_dialog(source);
  ASSERT_NE(d, nullptr);
  // While it previews, the window takes no edits and no other count.
  EXPECT_FALSE(source->CanEdit());
  EXPECT_FALSE(enabled(source, kCountOtsuBright));
  EXPECT_FALSE(enabled(source, kCountColorCube));
  EXPECT_TRUE(d->IsControlEnabled(1)) << "a new count can be taken as it is";

  // The graph holds the three histograms (blue in block 3), the upper levels at each maximum.
  const auto& bins = d->graph()->bins();
  EXPECT_EQ(bins[3][210], 144.0f + 100.0f);
  EXPECT_EQ(bins[1][230], 100.0f);
  std::uint16_t lo[4], hi[4];
  d->GetLevels(lo, hi);
  EXPECT_EQ(hi[kapp::kChannelRed], 230);
  EXPECT_EQ(hi[kapp::kChannelGreen], 220);
  EXPECT_EQ(hi[kapp::kChannelBlue], 210);

  // Blue only: the two blue squares take the display colour (green) in the view's image.
  const std::uint16_t want_lo[4] = {150, 0, 0, 0}, want_hi[4] = {255, 40, 40, 255};
  d->SetLevels(want_lo, want_hi);
  kimage::Dib shown = source->image()->clone();
  EXPECT_EQ(ktest::pixel(shown, 12, 35)[1], 255) << "blue square not previewed";
  EXPECT_EQ(ktest::pixel(shown, 7, 7)[2], 230) << "red square previewed";

  d->ClickButton(1);
  flush();
  kviews::CVantorView* result = newest_view();
  ASSERT_NE(result, source);
  ASSERT_TRUE(is_count_result(result));
  EXPECT_EQ(objects_of(result), 2);
  EXPECT_TRUE(same_pixels(original, source->image())) << "the preview stayed in the source";
  EXPECT_TRUE(source->CanEdit());
  EXPECT_EQ(count_histogram_dialog(source), nullptr);

  // Counted again: the result window's own method decides, OK waits for a change, and Cancel
  // restores its labelled image.
  EXPECT_TRUE(enabled(result, kCountRgbHistogram));
  EXPECT_FALSE(enabled(result, kCountHsvHistogram));
  const kimage::Dib labelled = result->image()->clone();
  ASSERT_TRUE(result->OnCmdMsg(kCountRgbHistogram, 0));
  d = count_histogram_dialog(result);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->IsControlEnabled(1));
  d->GetLevels(lo, hi);
  EXPECT_EQ(lo[kapp::kChannelBlue], 150);
  EXPECT_EQ(hi[kapp::kChannelGreen], 40);
  // Typed levels: 300 is 255; a lower level above the upper swaps them.
  auto* lower = d->control_as<QSpinBox>(kHistLower);
  auto* upper = d->control_as<QSpinBox>(kHistUpper);
  d->control_as<QComboBox>(kHistChannel)->setCurrentIndex(kapp::kChannelRed);
  upper->setValue(300);
  d->GetLevels(lo, hi);
  EXPECT_EQ(hi[kapp::kChannelRed], 255);
  EXPECT_EQ(upper->value(), 255);
  lower->setValue(100);
  upper->setValue(60);
  d->GetLevels(lo, hi);
  EXPECT_EQ(lo[kapp::kChannelRed], 60);
  EXPECT_EQ(hi[kapp::kChannelRed], 100);
  EXPECT_TRUE(d->IsControlEnabled(1));
  // Return in a level edit takes the typed level and leaves the dialog open.
  lower->findChild<QLineEdit*>()->setText(QStringLiteral("20"));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(lower, &enter);
  QApplication::sendPostedEvents();
  ASSERT_EQ(count_histogram_dialog(result), d) << "Return closed the dialog";
  EXPECT_TRUE(d->isVisible()) << "Return closed the dialog";
  d->GetLevels(lo, hi);
  EXPECT_EQ(lo[kapp::kChannelRed], 20);
  d->ClickButton(2);
  flush();
  EXPECT_TRUE(same_pixels(labelled, result->image())) << "Cancel left the preview";
  EXPECT_EQ(objects_of(result), 2);
}

TEST(CountLevelDialogs, ColourCubeCountsTheColoursClicked) {
  ktest::TempSettings settings("countcube");
  kapp::CMainFrame main;
  install_count_commands();
  kviews::CVantorView* source = kviews::OpenImageInNewWindow(squares());
  ASSERT_NE(source, nullptr);
  const kimage::Dib original = source->image()->clone();
  ASSERT_TRUE(source->OnCmdMsg(kCountColorCube, 0));
  CCountColorCubeDlg* d = count_cube_dialog(source);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->IsControlEnabled(1)) << "nothing picked yet";

  // Hovering shows the colour under the mouse; a click adds it (the green square, rows from the top).
  const QPoint green = client_of(source, 35, 59 - 8);
  source->OnMouseMove(0, green);
  EXPECT_EQ(d->GetDlgItemText(kPickedColor), QStringLiteral("RGB: 0, 220, 0"));
  source->OnLButtonDown(0, green);
  source->OnLButtonUp(0, green);
  EXPECT_TRUE(d->IsControlEnabled(1));
  kimage::Dib shown = source->image()->clone();
  EXPECT_EQ(ktest::pixel(shown, 35, 8)[1], 255);
  EXPECT_EQ(ktest::pixel(shown, 12, 35)[0], 210) << "blue previewed";

  // Emptying a tolerance reports the bad value at once.
  QString told;
  std::uint32_t icon = 0;
  ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    told = r.text;
    icon = r.flags & 0xF0;
    return 1;
  });
  d->control_as<QLineEdit>(kCubeToleranceFirst)->setText(QString());
  ui::set_message_box_sink({});
  EXPECT_EQ(told, ui::translated_text(u"ids_inputv"));
  EXPECT_EQ(icon, ui::MB_ICONERROR) << "an error box";
  d->control_as<QLineEdit>(kCubeToleranceFirst)->setText(QStringLiteral("10"));

  d->ClickButton(1);
  flush();
  kviews::CVantorView* result = newest_view();
  ASSERT_NE(result, source);
  ASSERT_TRUE(is_count_result(result));
  EXPECT_EQ(objects_of(result), 1);
  EXPECT_TRUE(same_pixels(original, source->image()));

  // Counted again and cancelled: the same objects, the same picture.
  const kimage::Dib labelled = result->image()->clone();
  ASSERT_TRUE(enabled(result, kCountColorCube));
  ASSERT_TRUE(result->OnCmdMsg(kCountColorCube, 0));
  ASSERT_NE(count_cube_dialog(result), nullptr);
  count_cube_dialog(result)->ClickButton(2);
  flush();
  EXPECT_TRUE(same_pixels(labelled, result->image()));
  EXPECT_EQ(objects_of(result), 1);
}

TEST(CountLevelDialogs, ClosingTheToolWindowsCancelsAndTheSourceStays) {
  ktest::TempSettings settings("countclose");
  kapp::CMainFrame main;
  install_count_commands();
  kviews::CVantorView* source = kviews::OpenImageInNewWindow(squares());
  ASSERT_NE(source, nullptr);
  const kimage::Dib original = source->image()->clone();
  const std::size_t views = kviews::CVantorView::image_views().size();
  ASSERT_TRUE(source->OnCmdMsg(kCountHsvHistogram, 0));
  CCountHistogramDlg* d = count_histogram_dialog(source);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->rgb());
  // HSV lists the hue (Plexara's third component) first.
  d->ShowPickedColor(0x030201);
  EXPECT_EQ(d->GetDlgItemText(kPickedColor), QStringLiteral("HSV: 3, 2, 1"));
  const std::uint16_t lo[4] = {0, 0, 100, 0}, hi[4] = {255, 255, 255, 255};
  d->SetLevels(lo, hi);
  source->CloseToolWindows();
  flush();
  EXPECT_EQ(count_histogram_dialog(source), nullptr);
  EXPECT_EQ(kviews::CVantorView::image_views().size(), views) << "a cancelled count opened a window";
  EXPECT_TRUE(same_pixels(original, source->image()));
  EXPECT_TRUE(source->CanEdit());
}

}  // namespace
}  // namespace kanalysis

namespace kanalysis {
namespace {

// Burning measurements into an image asks for their texts' size unless the preferences turned the
// question off; Cancel burns nothing.
TEST(ExportOptionsRoad, BurningInAsksForTheTextSize) {
  ktest::TempSettings settings("burnin");
  kapp::CMainFrame main;
  install_manual_count_commands();
  kviews::CVantorView* v = kviews::OpenImageInNewWindow(ktest::colour_image(40, 1024, 9, 9, 9));
  ASSERT_NE(v, nullptr);
  int asked = 0;
  bool cancel = true;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    ++asked;
    EXPECT_EQ(d.dialog_template().id, kExportOptionsDialog);
    EXPECT_EQ(d.GetDlgItemText(kExportBase), QStringLiteral("16"));  // a sixteenth per 1024 rows
    if (cancel) return d.ClickButton(2);
    d.SetPos(kExportZoom, 200);
    d.ClickButton(1);
  });
  bool cancelled = false;
  EXPECT_TRUE(v->RenderWithOverlaysAsked(nullptr, nullptr, &cancelled).empty());
  EXPECT_TRUE(cancelled);
  cancel = false;
  EXPECT_FALSE(v->RenderWithOverlaysAsked(nullptr, nullptr, &cancelled).empty());
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(u"ExportOptions", u"fontzoom", 0), 200);
  EXPECT_EQ(asked, 2);
  kbase::SettingsStore::instance().WriteProfileInt(u"ExportOptions", u"ShowDlg", 0);
  EXPECT_FALSE(v->RenderWithOverlaysAsked(nullptr, nullptr, &cancelled).empty());
  EXPECT_EQ(asked, 2) << "asked although the preferences say not to";
  ui::Dialog::set_modal_runner({});
}

}  // namespace
}  // namespace kanalysis

// The segmentation count in real image windows: options, the result window with its labels, the
// result table following the selection, and re-running with new options.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <QScreen>
#include <QTreeWidget>
#include <cstring>
#include <vector>

#include "analysis/count/count_dialogs.h"
#include "analysis/count/count_ids.h"
#include "analysis/count/count_level_dialogs.h"
#include "analysis/count_commands.h"
#include "app/shell/main_frame.h"
#include "kit/messages.h"
#include "measure/layers/hub.h"
#include "measure/settings/units.h"
#include "platform/ui/message_box.h"
#include "tests/analysis/fixtures.h"
#include "views/undo/undo_history.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kanalysis {
namespace {

using namespace count_ids;

kimage::Dib squares() {
  kimage::Dib d = ktest::colour_image(80, 60, 0, 0, 0);
  const int boxes[][4] = {{5, 5, 10, 10}, {30, 5, 20, 10}, {10, 30, 30, 20}};
  for (auto& b : boxes)
    for (int y = b[1]; y < b[1] + b[3]; ++y)
      for (int x = b[0]; x < b[0] + b[2]; ++x) std::memset(ktest::pixel(d, x, y), 255, 3);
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

TEST(CountCommands, CountOpensAResultWindowWithItsTable) {
  ktest::TempSettings settings("countcommands");  // the options a count starts from are stored
  kapp::CMainFrame main;
  install_count_commands();
  kviews::CVantorView* source = kviews::OpenImageInNewWindow(squares());
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(enabled(source, kCountOtsuBright));
  EXPECT_FALSE(enabled(source, kCountResult));
  source->SetZoom(3, 2);
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    static_cast<QComboBox*>(d.control(kStyle))->setCurrentIndex(kOutline);
    d.ClickButton(1);
  });
  ASSERT_TRUE(source->OnCmdMsg(kCountOtsuBright, 0));
  kviews::CVantorView* result = newest_view();
  ASSERT_NE(result, source);
  ASSERT_TRUE(is_count_result(result));
  EXPECT_EQ(result->zoom(), (kviews::Ratio{3, 2}));  // the source's zoom, not a fit of its own
  // The source stays as it was; the result window only offers its own method again.
  EXPECT_FALSE(is_count_result(source));
  EXPECT_TRUE(enabled(result, kCountOtsuBright));
  EXPECT_FALSE(enabled(result, kCountWatershed));
  EXPECT_TRUE(enabled(result, kCountResult));

  ASSERT_TRUE(result->OnCmdMsg(kCountResult, 0));
  CCountResultDlg* table = count_result_dialog(result);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->list()->topLevelItemCount(), 4);  // three objects and the average
  EXPECT_EQ(table->list()->topLevelItem(3)->data(0, Qt::UserRole).toInt(), -1);
  // The columns share the list's width alike, and each is at least as wide as its texts.
  const int share = table->list()->columnWidth(0);
  for (int c = 0; c < table->list()->columnCount(); ++c) {
    EXPECT_GE(table->list()->columnWidth(c), share) << c;
    for (int r = 0; r < table->list()->topLevelItemCount(); ++r)
      EXPECT_GT(table->list()->columnWidth(c),
                table->list()->fontMetrics().horizontalAdvance(table->list()->topLevelItem(r)->text(c)))
          << r << " " << c;
  }
  EXPECT_GT(share * table->list()->columnCount(), table->list()->minimumWidth() * 3 / 4);
  // Selecting one row leaves only its label in the picture.
  const kimage::Dib all = result->image()->clone();
  table->list()->topLevelItem(0)->setSelected(true);
  const kimage::Dib one = result->image()->clone();
  EXPECT_NE(std::memcmp(all.data(), one.data(), all.size()), 0);
  table->list()->clearSelection();  // nothing selected: every label again
  EXPECT_EQ(std::memcmp(all.data(), result->image()->data(), all.size()), 0);

  // A re-run with a filter that keeps the large square refreshes the open table.
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    EXPECT_FALSE(d.IsControlEnabled(1));  // given values: nothing changed yet
    d.ClickButton(kAreaOn);
    d.SetDlgItemText(kAreaMin, QStringLiteral(" 300 "));
    d.ClickButton(1);
  });
  ASSERT_TRUE(result->OnCmdMsg(kCountOtsuBright, 0));
  ui::Dialog::set_modal_runner({});
  EXPECT_EQ(table->list()->topLevelItemCount(), 1);
  // A second Count Result closes the table.
  ASSERT_TRUE(result->OnCmdMsg(kCountResult, 0));
  EXPECT_EQ(count_result_dialog(result), nullptr);
}

// The count's tool windows stay inside the screen's work area even when the main window lies
// mostly past its corner.
TEST(CountCommands, ToolWindowsOpenInsideTheWorkArea) {
  ktest::TempSettings settings("countplace");
  kapp::CMainFrame main;
  install_count_commands();
  main.resize(900, 700);
  main.show();
  const QRect work = main.screen()->availableGeometry();
  main.move(work.right() - 150, work.bottom() - 120);
  QApplication::processEvents();
  kviews::CVantorView* source = kviews::OpenImageInNewWindow(squares());
  ASSERT_NE(source, nullptr);
  ui::Dialog::set_modal_runner([](ui::Dialog& d) { d.ClickButton(1); });
  ASSERT_TRUE(source->OnCmdMsg(kCountOtsuBright, 0));
  ui::Dialog::set_modal_runner({});
  kviews::CVantorView* result = newest_view();
  ASSERT_TRUE(is_count_result(result));
  ASSERT_TRUE(result->OnCmdMsg(kCountResult, 0));
  CCountResultDlg* table = count_result_dialog(result);
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(work.contains(table->frameGeometry())) << table->x() << "," << table->y();
  ASSERT_TRUE(source->OnCmdMsg(kCountRgbHistogram, 0));
  QWidget* histogram = count_histogram_dialog(source);
  ASSERT_NE(histogram, nullptr);
  EXPECT_TRUE(work.contains(histogram->frameGeometry())) << histogram->x() << "," << histogram->y();
  histogram->close();
}

// The table gives centres as the rulers do, y from the top; a grey picture cannot be counted and
// its disabled commands say why.
TEST(CountCommands, CentresCountFromTheTopAndGreyImagesSayWhyTheyCannotBeCounted) {
  ktest::TempSettings settings("counttop");
  kapp::CMainFrame main;
  install_count_commands();
  kmeasure::Units().decimals = 2;
  kimage::Dib d = ktest::colour_image(640, 480, 0, 0, 0);
  for (int y = -8; y <= 8; ++y)
    for (int x = -8; x <= 8; ++x)
      if (x * x + y * y <= 64) std::memset(ktest::pixel(d, 100 + x, 479 - (100 + y)), 255, 3);  // (100, 100)
  kviews::CVantorView* source = kviews::OpenImageInNewWindow(std::move(d));
  ASSERT_NE(source, nullptr);
  ui::Dialog::set_modal_runner([](ui::Dialog& dlg) { dlg.ClickButton(1); });
  ASSERT_TRUE(source->OnCmdMsg(kCountOtsuBright, 0));
  ui::Dialog::set_modal_runner({});
  kviews::CVantorView* result = newest_view();
  ASSERT_TRUE(is_count_result(result));
  ASSERT_TRUE(result->OnCmdMsg(kCountResult, 0));
  CCountResultDlg* table = count_result_dialog(result);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->list()->topLevelItemCount(), 1);
  EXPECT_EQ(table->list()->topLevelItem(0)->text(1), QStringLiteral("(100.00, 100.00)"));

  kviews::CVantorView* grey = kviews::OpenImageInNewWindow(ktest::grey_image(64, 48, 200));
  ASSERT_NE(grey, nullptr);
  for (std::uint32_t id : {kCountOtsuBright, kCountWatershed}) {
    ui::CommandState st;
    st.id = id;
    grey->OnUpdateCmd(st);
    EXPECT_FALSE(st.enabled);
    ASSERT_TRUE(st.tip.has_value());
    EXPECT_TRUE(st.tip->contains(QStringLiteral("24-bit"))) << st.tip->toStdString();
  }
  ui::CommandState colour;
  colour.id = kCountOtsuBright;
  source->OnUpdateCmd(colour);
  EXPECT_TRUE(colour.enabled);
  EXPECT_FALSE(colour.tip.has_value());
}

TEST(CountCommands, ALargePictureIsCountedBehindTheProgressDialog) {
  ktest::TempSettings settings("countlarge");
  kapp::CMainFrame main;
  install_count_commands();
  kimage::Dib d = ktest::colour_image(2100, 2100, 0, 0, 0);  // above 4 Mi pixels
  for (int k = 0; k < 20; ++k)
    for (int y = 100 * k + 20; y < 100 * k + 60; ++y)
      for (int x = 100 * k + 20; x < 100 * k + 60; ++x) std::memset(ktest::pixel(d, x, y), 255, 3);
  kviews::CVantorView* source = kviews::OpenImageInNewWindow(std::move(d));
  ASSERT_NE(source, nullptr);
  std::vector<QString> shown;
  ui::Dialog::set_modal_runner([&](ui::Dialog& dlg) {
    shown.push_back(dlg.objectName());
    if (dlg.objectName() != QStringLiteral("IDD_PROGRESS")) return dlg.ClickButton(1);
    EXPECT_EQ(dlg.findChild<QProgressBar*>()->maximum(), 0);  // busy: the count tells no progress
    // The window goes on answering while the worker counts; the dialog ends itself.
    while (!dlg.ended()) QApplication::processEvents(QEventLoop::AllEvents, 10);
  });
  ASSERT_TRUE(source->OnCmdMsg(kCountOtsuBright, 0));
  ui::Dialog::set_modal_runner({});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], QStringLiteral("IDD_PROGRESS"));
  kviews::CVantorView* result = newest_view();
  ASSERT_TRUE(is_count_result(result));
  ASSERT_TRUE(result->OnCmdMsg(kCountResult, 0));
  EXPECT_EQ(count_result_dialog(result)->list()->topLevelItemCount(), 21);  // and the average row
}

// The client point of an image pixel (rows from the top).
QPoint client_of(kviews::CVantorView* v, int x, int y) {
  const RECT r = v->GetImageRect();
  const auto z = v->zoom();
  return QPoint(r.left, r.top) - v->scroll_position() + QPoint(x * z.num / z.den, y * z.num / z.den);
}

TEST(CountCommands, SplitCutsObjectsAndTheHistoryReplaysTheCuts) {
  ktest::TempSettings settings("countsplit");
  kapp::CMainFrame main;
  install_count_commands();
  // One bar of 40 x 10.
  kimage::Dib d = ktest::colour_image(60, 50, 0, 0, 0);
  for (int y = 20; y < 30; ++y)
    for (int x = 10; x < 50; ++x) std::memset(ktest::pixel(d, x, y), 255, 3);
  kviews::CVantorView* source = kviews::OpenImageInNewWindow(std::move(d));
  ASSERT_NE(source, nullptr);
  ui::Dialog::set_modal_runner([](ui::Dialog& dlg) { dlg.ClickButton(1); });
  ASSERT_TRUE(source->OnCmdMsg(kCountOtsuBright, 0));
  ui::Dialog::set_modal_runner({});
  kviews::CVantorView* result = newest_view();
  ASSERT_TRUE(is_count_result(result));
  EXPECT_FALSE(enabled(source, kCountSplit));
  ASSERT_TRUE(result->OnCmdMsg(kCountResult, 0));
  CCountResultDlg* table = count_result_dialog(result);
  ASSERT_EQ(table->list()->topLevelItemCount(), 1);
  const kviews::UndoHistory* history = kviews::UndoHistoryFind(result);
  ASSERT_NE(history, nullptr);
  ASSERT_EQ(history->entries.size(), 1u);
  EXPECT_EQ(history->kind(), kviews::kUndoSegmentationStep);

  ASSERT_TRUE(result->OnCmdMsg(kCountSplit, 0));
  ui::CommandState st;
  st.id = kCountSplit;
  result->OnUpdateCmd(st);
  EXPECT_TRUE(st.checked);
  auto drag = [&](QPoint from, QPoint to) {
    result->OnLButtonDown(0, client_of(result, from.x(), from.y()));
    for (int i = 1; i <= 4; ++i) {
      const QPoint p = from + (to - from) * i / 4;
      result->OnMouseMove(0, client_of(result, p.x(), p.y()));
    }
    result->OnLButtonUp(0, client_of(result, to.x(), to.y()));
  };
  drag({20, 10}, {20, 40});  // across the bar: two objects and the average row
  EXPECT_EQ(table->list()->topLevelItemCount(), 3);
  EXPECT_EQ(history->entries.size(), 2u);
  // A click alone cuts nothing and pushes no step.
  result->OnLButtonDown(0, client_of(result, 30, 25));
  result->OnLButtonUp(0, client_of(result, 30, 25));
  EXPECT_EQ(history->entries.size(), 2u);
  drag({35, 10}, {35, 40});
  EXPECT_EQ(table->list()->topLevelItemCount(), 4);

  // Back and forth through the history replays the cuts.
  kviews::UndoHistoryShow(result);
  kviews::UndoHistoryBackward();
  EXPECT_EQ(table->list()->topLevelItemCount(), 3);
  kviews::UndoHistoryBackward();
  EXPECT_EQ(table->list()->topLevelItemCount(), 1);
  kviews::UndoHistoryForward();
  EXPECT_EQ(table->list()->topLevelItemCount(), 3);
  // Removing the first cut's step leaves the second cut.
  kviews::UndoHistoryForward();
  kviews::UndoHistoryRemoveRows({1});
  EXPECT_EQ(table->list()->topLevelItemCount(), 3);

  // Split mode off: presses are the view's again.
  ASSERT_TRUE(result->OnCmdMsg(kCountSplit, 0));
  drag({45, 10}, {45, 40});
  EXPECT_EQ(table->list()->topLevelItemCount(), 3);
}

TEST(CountCommands, AreaLabelsFollowTheLengthUnit) {
  ktest::TempSettings settings("countunit");
  kapp::CMainFrame main;
  install_count_commands();
  kmeasure::UnitTable& units = kmeasure::Units();
  if (units.UsedCount() < 2) GTEST_SKIP() << "one unit only";
  const int before_unit = units.lengthUnit;
  units.lengthUnit = 0;
  kviews::CVantorView* source = kviews::OpenImageInNewWindow(squares());
  source->SetResolution(1e5);
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    static_cast<QComboBox*>(d.control(kLabelType))->setCurrentIndex(kLabelArea);
    d.ClickButton(1);
  });
  ASSERT_TRUE(source->OnCmdMsg(kCountOtsuBright, 0));
  ui::Dialog::set_modal_runner({});
  kviews::CVantorView* result = newest_view();
  ASSERT_TRUE(is_count_result(result));
  const kimage::Dib in_pixels = result->image()->clone();
  units.lengthUnit = 1;
  ui::SendMessage(result->frame()->hwnd(), kapp::msg::kUnitEvent, kmeasure::kEvLengthUnit);
  EXPECT_NE(std::memcmp(in_pixels.data(), result->image()->data(), in_pixels.size()), 0);
  units.lengthUnit = 0;
  ui::SendMessage(result->frame()->hwnd(), kapp::msg::kUnitEvent, kmeasure::kEvLengthUnit);
  EXPECT_EQ(std::memcmp(in_pixels.data(), result->image()->data(), in_pixels.size()), 0);
  units.lengthUnit = before_unit;
}

TEST(CountCommands, OptionsRejectTextThatIsNoNumber) {
  std::vector<QString> boxes;
  ui::set_message_box_sink([&](const ui::MessageBoxRequest& r) {
    boxes.push_back(r.text);
    return ui::IDOK_ANSWER;
  });
  for (const char* text : {"12 px", "1,5"}) {
    CCountOptionsDlg dlg(0);
    dlg.Create();
    dlg.CheckDlgButton(kPerimeterOn, true);
    dlg.SetDlgItemText(kPerimeterMax, QString::fromLatin1(text));
    dlg.ClickButton(1);
    EXPECT_FALSE(dlg.ended()) << text;
  }
  EXPECT_EQ(boxes.size(), 2u);
  ui::set_message_box_sink({});
}

}  // namespace
}  // namespace kanalysis

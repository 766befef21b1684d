// The segmentation count in real image windows: options, the result window with its labels, the
// result table following the selection, and re-running with new options.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTreeWidget>
#include <cstring>

#include "analysis/count/count_dialogs.h"
#include "analysis/count/count_ids.h"
#include "analysis/count_commands.h"
#include "app/shell/main_frame.h"
#include "platform/ui/message_box.h"
#include "tests/analysis/fixtures.h"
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
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    static_cast<QComboBox*>(d.control(kStyle))->setCurrentIndex(kOutline);
    d.ClickButton(1);
  });
  ASSERT_TRUE(source->OnCmdMsg(kCountOtsuBright, 0));
  kviews::CVantorView* result = newest_view();
  ASSERT_NE(result, source);
  ASSERT_TRUE(is_count_result(result));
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

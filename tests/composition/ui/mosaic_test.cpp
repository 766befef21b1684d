// The mosaic composer: its grid and page layout, the rendered pages, and the sheet's choosing,
// validation and Apply.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <cmath>
#include <cstring>

#include "composition/ui/composition_ids.h"
#include "composition/ui/mosaic.h"
#include "image/qt/dib_qimage.h"
#include "platform/ui/message_box.h"

// The executable's QApplication comes from edf_wizard_test.cpp's environment.
namespace {

using namespace kcompose;

// The pixels start after the 40-byte header, as a 24-bit DIB has no colour table here. One colour
// fills the picture, so row order does not matter. Arguments come in the order blue, green, red:
// 0, 0, 255 is red.
kimage::Dib solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  kimage::Dib d = kimage::Dib::create(w, h, 24);
  const int stride = (w * 3 + 3) / 4 * 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = d.data() + 40 + y * stride + x * 3;
      p[0] = b, p[1] = g, p[2] = r;
    }
  return d;
}

TEST(MosaicLayoutTest, GridsAndPagesFollowTheCountAndTheSpacing) {
  struct Row {
    int n, rows, columns;
  };
  // The expected grids have one column more than rows, even where a square would do: 9 images get
  // 3 x 4, and 10 still fit its 12 cells.
  for (const Row r : {Row{1, 1, 2}, Row{4, 2, 3}, Row{9, 3, 4}, Row{10, 3, 4}})
    EXPECT_EQ((std::pair{mosaic_auto_grid(r.n).rows, mosaic_auto_grid(r.n).columns}), (std::pair{r.rows, r.columns}))
        << r.n;
  MosaicLayout l;  // 1024 x 1280, spacing 10
  MosaicGrid g;
  // With `true` the call chooses the grid itself and writes it to `g`, which the checks below
  // read.
  std::vector<MosaicPage> pages = mosaic_pages(4, true, g, l, 20);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(g.columns, 3);
  EXPECT_EQ(g.rows, 2);
  // e = (1024 - 40) / 3 = 328, c = (1280 - 40 - 30 - 20) / 2 = 595.
  EXPECT_EQ(pages[0].cells[0], QRect(QPoint(10, 40), QSize(328, 595)));  // right and bottom edges excluded
  // Cells run row by row, so with three columns cell 3 opens the second row at the left spacing.
  EXPECT_EQ(pages[0].cells[3].left(), 10);
  // This is 645: the first cell ends at 40 + 595 = 635 and the spacing adds 10.
  EXPECT_EQ(pages[0].cells[3].top(), 20 + 595 + 20 + 10);
  // With `false` the grid is taken as given. Seven images on 2 x 2 cells make pages of 4 and 3;
  // the last page lists only the cells it uses, and image numbers run on from page to page.
  g = MosaicGrid{2, 2};
  pages = mosaic_pages(7, false, g, l, 20);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].cells.size(), 3u);
  EXPECT_EQ(pages[1].images, (std::vector<int>{4, 5, 6}));
  EXPECT_TRUE(mosaic_pages(0, true, g, l, 20).empty());
}

TEST(MosaicLayoutTest, AWideImageFillsItsCellsWidthCentredVertically) {
  kimage::Dib wide = solid(200, 50, 0, 0, 255);  // red
  // The candidate refers to `wide` by reference and by pointer, so the picture must outlive the
  // list.
  std::vector<ImageCandidate> chosen{{QStringLiteral("wide"), [&] { return &wide; }, &wide, 0}};
  MosaicLayout l;
  l.pageWidth = 400;
  l.pageHeight = 500;
  l.title.clear();
  MosaicGrid g{1, 1};
  QFont font = QApplication::font();
  // A size in pixels keeps the text height from depending on the screen's resolution.
  font.setPixelSize(16);
  const std::vector<MosaicPage> pages = mosaic_pages(1, false, g, l, 0);
  ASSERT_EQ(pages.size(), 1u);
  const kimage::Dib page = render_mosaic_page(pages[0], chosen, 1, 1, l, font);
  ASSERT_EQ(page.bit_count(), 24u);
  ASSERT_EQ(page.width(), 400);
  ASSERT_EQ(page.height(), 500);
  const QImage img = kimage::dib_to_qimage(page);
  const QRect cell = pages[0].cells[0];
  // The image is centred in what the cell has left above one line of text. In a cell 480 high with
  // text 20 high, the middle lies 230 below the top.
  const int middle_y = cell.top() + (cell.height() - QFontMetrics(font).height()) / 2;
  // Red close to both side edges shows that the image was enlarged to the full width: 200 x 50
  // becomes 380 x 95 in a cell 380 wide.
  EXPECT_EQ(img.pixelColor(cell.left() + 2, middle_y), QColor(Qt::red));
  EXPECT_EQ(img.pixelColor(cell.right() - 2, middle_y), QColor(Qt::red));
  EXPECT_EQ(img.pixelColor(cell.center().x(), cell.top() + 5), QColor(Qt::white));  // above the image
}

// Catches message boxes so that no test waits for a user, and keeps their texts for checking.
class MosaicSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return static_cast<int>(ui::IDOK);
    });
    // The layout is shared state that outlives a sheet, so each test starts by setting it back to
    // the defaults.
    mosaic_layout() = MosaicLayout{};
  }
  void TearDown() override {
    // The runner and the sink hold references to the test's locals and to the fixture, so they
    // must be gone before those are.
    ui::Dialog::set_modal_runner({});
    ui::set_message_box_sink({});
  }
  std::vector<QString> boxes;
};

TEST_F(MosaicSheetTest, ChosenTwiceIsDrawnTwiceAndApplyRendersOnlyWhenNeeded) {
  kimage::Dib a = solid(40, 30, 255, 0, 0), b = solid(30, 40, 0, 255, 0);
  std::vector<ImageCandidate> offered{{QStringLiteral("a.png"), [&] { return &a; }, &a, 0},
                                      {QStringLiteral("b.png"), [&] { return &b; }, &b, 0}};
  CMosaicSheet sheet(offered);
  std::vector<kimage::Dib> pages;
  sheet.deliver = [&](kimage::Dib d) { pages.push_back(std::move(d)); };
  // Runs in place of the modal loop inside DoModal, so it has to be set first. The clicks act on a
  // sheet that is already set up.
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    CPageImgList& list = sheet.listPage;
    sheet.ClickButton(ui::ID_APPLY_NOW);  // nothing chosen: nothing rendered
    EXPECT_TRUE(pages.empty());
    list.chooser.available_list()->item(0)->setSelected(true);
    list.ClickButton(kIdStitchAdd);
    list.chooser.available_list()->item(0)->setSelected(true);
    list.ClickButton(kIdStitchAdd);  // the same image again
    EXPECT_EQ(list.chooser.chosen().size(), 2u);
    EXPECT_TRUE(sheet.renderNeeded);
    // Two images on the automatic grid give one row of two columns; the row count is what the
    // refused entry below must leave alone.
    EXPECT_EQ(sheet.grid.columns, 2);
    // The setup page refuses a grid outside its range with a message and keeps the last good one.
    sheet.SetActivePage(1);
    // The sheet's font of 16 pixels is told in whole points.
    const int points = int(std::ceil(16 * 72.0 / sheet.setupPage.logicalDpiY() - 1e-9));
    // At 96 dots an inch 16 pixels are exactly 12 points. The small amount taken off before
    // rounding up keeps a floating-point error from making that 13.
    EXPECT_EQ(sheet.setupPage.GetDlgItemText(kIdMosaicFontText),
              QStringLiteral("%1  %2").arg(sheet.font.family()).arg(points));
    // The automatic grid is on at first, so one click turns it off and the typed rows and columns
    // count.
    sheet.setupPage.ClickButton(kIdMosaicAuto);
    ASSERT_FALSE(sheet.autoGrid);
    // The entry is checked as the text changes, so the message comes without leaving the field.
    sheet.setupPage.control_as<QLineEdit>(kIdMosaicRows)->setText(QStringLiteral("0"));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(sheet.grid.rows, 1);
    sheet.setupPage.control_as<QLineEdit>(kIdMosaicColumns)->setText(QStringLiteral("1"));
    sheet.setupPage.control_as<QLineEdit>(kIdMosaicRows)->setText(QStringLiteral("1"));
    sheet.setupPage.ClickButton(kIdMosaicDefaultSize);
    sheet.ClickButton(static_cast<int>(ui::IDOK));
  });
  sheet.DoModal();
  ASSERT_EQ(pages.size(), 2u);  // one image per page on a 1 x 1 grid
  EXPECT_EQ(pages[0].width(), 1024);
  EXPECT_EQ(pages[0].height(), 1280);
  // Both pages show the same image on the same grid, so only their labels can make the bytes after
  // the header differ.
  EXPECT_EQ(std::memcmp(pages[0].data() + 40, pages[1].data() + 40, pages[0].size() - 40) == 0, false);  // page labels
}

// A grid whose cells come to nothing on the page is told, not dropped without a word.
TEST_F(MosaicSheetTest, AGridThatCannotFitThePageIsTold) {
  kimage::Dib a = solid(40, 30, 255, 0, 0);
  std::vector<ImageCandidate> offered{{QStringLiteral("a.png"), [&] { return &a; }, &a, 0}};
  CMosaicSheet sheet(offered);
  std::vector<kimage::Dib> pages;
  sheet.deliver = [&](kimage::Dib d) { pages.push_back(std::move(d)); };
  // Noted inside the runner, because after DoModal returns the sheet is no longer open in either
  // case.
  bool still_open = false;
  ui::Dialog::set_modal_runner([&](ui::Dialog&) {
    sheet.listPage.chooser.available_list()->item(0)->setSelected(true);
    sheet.listPage.ClickButton(kIdStitchAdd);
    sheet.SetActivePage(1);
    sheet.setupPage.ClickButton(kIdMosaicAuto);
    // The setup page accepts 2000 without a message, so the failure can only come up when the
    // pages are laid out.
    sheet.setupPage.control_as<QLineEdit>(kIdMosaicColumns)->setText(QStringLiteral("2000"));
    ASSERT_TRUE(boxes.empty());
    sheet.ClickButton(static_cast<int>(ui::IDOK));  // 2000 columns of 10-pixel spacing on 1024 pixels
    // With 2001 gaps of 10 pixels the spacing alone takes 20010 of 1024 pixels. OK must then leave
    // the sheet open for another try.
    still_open = !sheet.ended();
  });
  // The runner returns without the sheet having ended, and DoModal reports that as a cancel.
  EXPECT_EQ(sheet.DoModal(), static_cast<int>(ui::IDCANCEL));
  EXPECT_TRUE(pages.empty());
  EXPECT_TRUE(still_open);
  ASSERT_EQ(boxes.size(), 1u);
  // The text names the grid and page size that clash. The single row comes from the automatic grid
  // for one image, which stayed when only the columns were typed.
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("rows: 1, columns: 2000"))) << boxes[0].toStdString();
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("page: 1024 x 1280"))) << boxes[0].toStdString();
}

}  // namespace

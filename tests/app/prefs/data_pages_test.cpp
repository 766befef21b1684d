// The Metadata and File Formats pages: rows by edition, what a click toggles, the editors' checks,
// user FITS keys, and the browse switches that reach the format table only on Apply.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QTableWidget>

#include "app/prefs/file_format_page.h"
#include "app/prefs/metadata_page.h"
#include "files/metadata_store.h"
#include "tests/app/prefs/fixture.h"

namespace {

class DataPages : public ktest::PrefsTest {
 protected:
  void TearDown() override {
    ui::Dialog::set_modal_runner({});
    ktest::PrefsTest::TearDown();
  }
  std::unique_ptr<MetadataStore> meta(bool astronomy) {
    kapp::IsAstronomyEdition = astronomy;
    auto m = std::make_unique<MetadataStore>();
    m->InitDefaults(astronomy);
    return m;
  }
};

TEST_F(DataPages, EditorChecksTypesAndInclusiveLimits) {
  struct Case {
    const char* value;
    const char16_t* type;
    const char16_t* lo;
    const char16_t* hi;
    const char16_t* expected;
  } cases[] = {
      {"91", u"latitude", u"-90", u"90", u"ids_outofrange"}, {"90", u"latitude", u"-90", u"90", nullptr},
      {"-90", u"latitude", u"-90", u"90", nullptr},          {"N45.30.0", u"latitude", u"-90", u"90", nullptr},
      {"north", u"latitude", u"-90", u"90", u"ids_inputv"},  {"12.5", u"int", nullptr, nullptr, u"ids_inputv"},
      {"12", u"int", u"0", u"10", u"ids_outofrange"},        {"1e3", u"real", nullptr, nullptr, nullptr},
      {"3 m", u"real", nullptr, nullptr, u"ids_inputv"},     {"", u"int", u"0", u"10", nullptr},
      {"anything", nullptr, nullptr, nullptr, nullptr},      {"nan", u"latitude", u"-90", u"90", u"ids_inputv"},
      {"inf", u"real", nullptr, nullptr, u"ids_inputv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const char16_t* got = kapp::check_metadata_value(c.value, c.type, c.lo, c.hi);
    EXPECT_EQ(got ? std::u16string(got) : u"", c.expected ? std::u16string(c.expected) : u"");
  }
  double d = 0;
  ASSERT_TRUE(ParseCoordinate(u"N45.30.0", &d, true));
  EXPECT_DOUBLE_EQ(d, 45.5);
}

TEST_F(DataPages, MicroscopeListTogglesOnlyInTheEnabledCell) {
  auto owned = meta(false);
  MetadataStore& m = *owned;
  kapp::CMetadataPage page(&m);
  page.Create();
  QTableWidget* list = page.list();
  EXPECT_EQ(list->rowCount(), 13);
  EXPECT_EQ(list->columnCount(), 4);
  const std::uintptr_t n = page.row_number(0);
  const MetadataEntry& e = m.Find(reinterpret_cast<const char16_t*>(n));
  const std::uint8_t before = e.enabled;
  page.OnClick(0, 2);  // the value column
  EXPECT_EQ(e.enabled, before);
  EXPECT_FALSE(page.is_modified());
  page.OnClick(0, page.enabled_column());
  EXPECT_NE(e.enabled, before);
  EXPECT_TRUE(page.is_modified());
  EXPECT_EQ(list->item(0, 1)->checkState(), e.enabled ? Qt::Checked : Qt::Unchecked);
}

// Without a mouse: Space switches the current row, F2 and Enter open its value editor.
TEST_F(DataPages, KeyboardSwitchesRowsAndOpensTheEditor) {
  auto press = [](QWidget* w, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  };
  auto owned = meta(false);
  MetadataStore& m = *owned;
  kapp::CMetadataPage page(&m);
  page.Create();
  QTableWidget* list = page.list();
  int observer = -1;
  for (int r = 0; r < list->rowCount(); ++r)
    if (list->item(r, 0)->text() == "Artist") observer = r;
  ASSERT_GE(observer, 0);
  list->setCurrentCell(observer, 0);
  const MetadataEntry& e = m.Find(u"observer");
  const std::uint8_t before = e.enabled;
  press(list, Qt::Key_Space);
  EXPECT_NE(e.enabled, before);
  EXPECT_TRUE(page.is_modified());
  for (int key : {Qt::Key_F2, Qt::Key_Return}) {
    ui::Dialog::set_modal_runner([key](ui::Dialog& d) {
      d.SetDlgItemText(1039, key == Qt::Key_F2 ? "Lab 3" : "Lab 4");
      d.ClickButton(ui::IDOK);
    });
    press(list, key);
    EXPECT_EQ(e.value, key == Qt::Key_F2 ? u"Lab 3" : u"Lab 4");
  }

  kapp::FileFormatTable table{};
  table[0] = {u"jpg", u"JPEG", u"JPEG File Interchange Format", 1};
  kapp::CFilefmtPage formats(&table);
  formats.Create();
  formats.list()->setCurrentCell(0, 0);
  press(formats.list(), Qt::Key_Space);
  EXPECT_EQ(formats.flags()[0], 0);
  EXPECT_TRUE(formats.is_modified());
}

TEST_F(DataPages, AstronomyKeysAreAddedEditedAndApplied) {
  auto owned = meta(true);
  MetadataStore& m = *owned;
  kapp::CMetadataPage page(&m);
  page.Create();
  QTableWidget* list = page.list();
  const int rows = list->rowCount();
  EXPECT_EQ(page.row_number(rows - 1), kapp::kMetadataAddRow);
  // The caption column of a field without a caption key stays empty.
  int digitised = -1;
  for (int r = 0; r < rows - 1; ++r)
    if (list->item(r, 1)->text() == "DateTimeDigitized") digitised = r;
  ASSERT_GE(digitised, 0);
  EXPECT_TRUE(list->item(digitised, 4)->text().isEmpty());

  auto add = [&](const char* keyword, int type, const char* value) {
    ui::Dialog::set_modal_runner([=](ui::Dialog& d) {
      d.SetDlgItemText(1039, keyword);
      d.control_as<QComboBox>(1143)->setCurrentIndex(type);
      d.SetDlgItemText(1041, value);
      d.ClickButton(ui::IDOK);
    });
    page.OnDblClick(list->rowCount() - 1, 0);
  };
  add("OBSERVER", 0, "x");  // passes the dialog, the store refuses a built-in keyword
  EXPECT_EQ(list->rowCount(), rows);
  add("SEEING", 1, "1.5x");  // not a real: the dialog stays and says so
  EXPECT_EQ(list->rowCount(), rows);
  EXPECT_EQ(boxes_.size(), 1u);
  add("SEEING", 1, "1.5");
  ASSERT_EQ(list->rowCount(), rows + 1);
  EXPECT_EQ(list->item(rows - 1, 0)->text(), "SEEING");
  add("SEEING", 0, "");  // a keyword a user key has
  EXPECT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(list->rowCount(), rows + 1);

  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    d.SetDlgItemText(1039, " 2.25 ");
    d.ClickButton(ui::IDOK);
  });
  page.OnDblClick(rows - 1, 3);
  EXPECT_EQ(m.user_keys.at(0).value, u"2.25");
  EXPECT_EQ(list->item(rows - 1, 3)->text(), "2.25");
  EXPECT_TRUE(page.OnApply());
  auto loaded = meta(true);
  loaded->LoadSave2();
  ASSERT_EQ(loaded->user_keys.size(), 1u);
  EXPECT_EQ(loaded->user_keys[0].keyword, u"SEEING");
  EXPECT_EQ(loaded->user_keys[0].value, u"2.25");
}

TEST_F(DataPages, FileFormatSwitchesReachTheTableOnApplyOnly) {
  kapp::FileFormatTable table{};
  table[0] = {u"jpg", u"JPEG", u"JPEG File Interchange Format", 1};
  table[1] = {u"png", u"PNG", u"Portable Network Graphics", 1};
  table[2] = {u"kvq", u"KVQ", u"KVQ", 1};
  {
    kapp::CFilefmtPage page(&table);
    page.Create();
    ASSERT_EQ(page.list()->rowCount(), 3);
    page.OnClick(0, 0, false);                                  // the text: no toggle
    page.OnClick(0, kapp::CFilefmtPage::kBrowseColumn, false);  // beside the box
    EXPECT_FALSE(page.is_modified());
    page.OnClick(0, kapp::CFilefmtPage::kBrowseColumn, true);
    EXPECT_TRUE(page.is_modified());
    EXPECT_EQ(page.flags()[0], 0);
    EXPECT_EQ(table[0].enabled, 1);  // until Apply
    page.list()->selectRow(2);
    EXPECT_TRUE(page.options_enabled());  // kvq has options in the microscope edition
    page.list()->setSelectionMode(QAbstractItemView::MultiSelection);
    page.list()->selectRow(1);
    EXPECT_FALSE(page.options_enabled());  // two rows
    EXPECT_TRUE(page.OnApply());
    EXPECT_EQ(table[0].enabled, 0);
  }
  {
    kapp::CFilefmtPage cancelled(&table);
    cancelled.Create();
    cancelled.OnClick(1, kapp::CFilefmtPage::kBrowseColumn, true);
  }
  EXPECT_EQ(table[1].enabled, 1);  // the sheet's Cancel drops the copy
}

}  // namespace

namespace {

// The list draws its rows as the page's owner-drawn list did: one fixed height, texts on one line
// with an ellipsis, the browse box centred in its cell, and every column in view beside the bar.
TEST_F(DataPages, FileFormatRowsAreSingleLineWithTheBoxCentred) {
  kapp::FileFormatTable table{};
  table[0] = {u"bmp", u"BMP", u"Windows Bitmap", 1};
  table[1] = {u"png", u"PNG", u"Portable Network Graphics", 1};
  kapp::CFilefmtPage page(&table);
  page.Create();
  page.resize(200, 300);  // narrower than the columns: the list keeps them in view
  QTableWidget* list = page.list();
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->wordWrap());
  EXPECT_EQ(list->textElideMode(), Qt::ElideRight);
  EXPECT_EQ(list->rowHeight(0), list->rowHeight(1));
  EXPECT_LT(list->rowHeight(0), 2 * list->fontMetrics().height());
  int columns = 0;
  for (int c = 0; c < 4; ++c) columns += list->columnWidth(c);
  EXPECT_GE(list->minimumWidth(), columns);
  const QRect cell = list->visualRect(list->model()->index(0, kapp::CFilefmtPage::kBrowseColumn));
  const QRect box = page.CheckBoxRect(0);
  ASSERT_FALSE(box.isEmpty());
  EXPECT_LE(std::abs(box.center().x() - cell.center().x()), 1);
  EXPECT_LE(std::abs(box.center().y() - cell.center().y()), 1);
  EXPECT_FALSE(box.contains(cell.left() + 2, cell.center().y()));  // the cell's left edge is beside it
}

}  // namespace

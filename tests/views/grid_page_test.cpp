// The Grids page and the grid preset manager: stored widths, renaming rules, moving, removing, and
// the import that refuses a damaged file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QTableWidget>
#include <fstream>

#include "kit/color_button.h"
#include "kit/translation.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "tests/views/test_settings.h"
#include "views/grid_page.h"
#include "views/grids.h"

namespace kviews {
namespace {

// Drives the Grids page, the rename dialog and the preset manager by code: each dialog is created,
// its controls are set and its buttons clicked by id, and the test then looks at the dialog's data
// and at what was stored. The page writes to the settings store, while the manager edits a list of
// its own that reaches the program's list only through RunPresetManager. Settings, presets, the
// message box sink and the modal runner are shared by the whole process, so the fixture puts them
// back after every test that uses it.
QString Tr(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }

struct GridPageTest : ::testing::Test {
  std::vector<QString> boxes;
  void SetUp() override {
    test::use_test_settings();
    // A static local, so the string table is loaded and the translation installed in the first
    // SetUp only; later tests of the process reuse them.
    static const bool texts = [] {
      const std::u16string folder = kbase::utf8_to_u16(K_SOURCE_DIR "/resources/tavrin");
      const bool ok = tavrin_init(folder.c_str(), u"en") >= 0;
      kapp::install_translation();
      return ok;
    }();
    (void)texts;
    // Message boxes are answered with OK at once and their texts kept. The sink captures this, so
    // TearDown has to take it out before the fixture object is gone.
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return ui::IDOK_ANSWER;
    });
  }
  void TearDown() override {
    // Later tests of this program draw with the default look and no presets.
    auto& s = kbase::SettingsStore::instance();
    // Colours are stored with red in the low byte, so 255 is pure red.
    s.WriteProfileInt(u"Ruler", u"clrGrid", 255);
    s.WriteProfileInt(u"Ruler", u"GridStyle", 0);
    s.WriteProfileInt(u"Ruler", u"GridPixel", 0);
    GridPresets().clear();
    ui::set_message_box_sink({});
    ui::Dialog::set_modal_runner({});
  }
  static std::vector<GridPreset> three() {
    return {{u"A", {GridLine{kGridLineVertical, 10, 0}}}, {u"B", {}}, {u"R&D", {GridLine{0, 5, 0}}}};
  }
};

TEST(GridPageValues, WidthItemsAndMenuTexts) {
  // The width list has no item for a stored 1: items 0, 1, 2 store 0, 2, 3. Reading back, a stored
  // 1 and an unknown 7 both land on item 0.
  const std::pair<int, int> widths[] = {{0, 0}, {1, 2}, {2, 3}};  // item, stored
  for (auto [item, stored] : widths) EXPECT_EQ(GridWidthFromItem(item), stored) << item;
  const std::pair<int, int> back[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {7, 0}};  // stored, item
  for (auto [stored, item] : back) EXPECT_EQ(GridItemFromWidth(stored), item) << stored;
  // Qt takes a single ampersand in a menu text as the mnemonic mark, so it is doubled to show as
  // one.
  EXPECT_EQ(PresetMenuText(u"R&D"), QStringLiteral("R&&D"));
}

TEST_F(GridPageTest, ApplyWritesTheLookAndAStoredOneShowsAsOne) {
  auto& s = kbase::SettingsStore::instance();
  // Written before the page is made, because the page takes its first selections from the store.
  s.WriteProfileInt(u"Ruler", u"GridPixel", 1);
  s.WriteProfileInt(u"Ruler", u"GridStyle", 2);
  CGridPage page;
  page.Create();
  EXPECT_EQ(page.control_as<QComboBox>(CGridPage::kWidth)->currentText(), QStringLiteral("1"));
  EXPECT_EQ(page.control_as<QComboBox>(CGridPage::kStyle)->currentIndex(), 2);
  EXPECT_FALSE(page.reticle_button()->isVisibleTo(&page));  // microscope edition
  page.grid_button()->set_color(QColor(0, 0, 255));
  ASSERT_TRUE(page.OnApply());
  EXPECT_EQ(s.GetProfileInt(u"Ruler", u"GridPixel", -1), 0);  // "1" is stored as 0
  // Blue sits in the high byte: QColor(0, 0, 255) becomes 255 << 16, which is 0xFF0000.
  EXPECT_EQ(s.GetProfileInt(u"Ruler", u"clrGrid", -1), 0xFF0000);
  EXPECT_EQ(ReadGridPen().colour, QColor(0, 0, 255));
  // Item 2 is stored as 3. Changing the selection after an apply marks the page as modified again.
  page.control_as<QComboBox>(CGridPage::kWidth)->setCurrentIndex(2);
  EXPECT_TRUE(page.is_modified());
  ASSERT_TRUE(page.OnApply());
  EXPECT_EQ(s.GetProfileInt(u"Ruler", u"GridPixel", -1), 3);
}

TEST_F(GridPageTest, RenameRefusesTakenAndReservedNamesButAcceptsItsOwn) {
  const auto list = three();
  struct Case {
    const char* typed;
    bool accepted;
  };
  // The preset being renamed is "A", so keeping that name is no clash. "a" can match nothing but
  // that same preset, and is accepted whether or not case counts.
  const Case cases[] = {{"A", true}, {"  New  ", true}, {"B", false}, {"R&D", false}, {"a", true}};
  for (const Case& c : cases) {
    CGridPresetRenameDlg d(u"A", list);
    d.Create();
    d.SetDlgItemText(CGridPresetRenameDlg::kName, QString::fromUtf8(c.typed));
    // Emptied before each click, so that a box left by an earlier refusal is not taken for one of
    // this case.
    boxes.clear();
    d.ClickButton(1);
    // A refusal leaves the dialog open and shows a box; an accepted name closes it silently. Both
    // checks therefore follow the same flag.
    EXPECT_EQ(d.ended(), c.accepted) << c.typed;
    EXPECT_EQ(boxes.empty(), c.accepted) << c.typed;
    if (c.accepted) {
      EXPECT_EQ(QString::fromStdU16String(d.name), QString::fromUtf8(c.typed).trimmed());
    }
  }
  CGridPresetRenameDlg reserved(u"A", list);
  reserved.Create();
  // This name is in no preset of the list; it is refused because the program uses the text itself,
  // with the same message as a taken name.
  reserved.SetDlgItemText(CGridPresetRenameDlg::kName, Tr(u"ids_fset"));
  reserved.ClickButton(1);
  EXPECT_FALSE(reserved.ended());
  EXPECT_EQ(boxes.back(), Tr(u"ids_errsamename"));
}

TEST_F(GridPageTest, ManagerMovesAndRemovesOnItsCopyAndOnlyOkKeepsIt) {
  GridPresets() = three();
  CGridManDlg d(GridPresets());
  d.Create();
  ASSERT_EQ(d.list()->rowCount(), 3);
  EXPECT_EQ(d.list()->item(2, 0)->text(), QStringLiteral("3"));
  EXPECT_EQ(d.list()->item(2, 1)->text(), QStringLiteral("R&D"));
  EXPECT_FALSE(d.IsControlEnabled(CGridManDlg::kRename));
  d.SelectRow(0);
  // Up stays enabled on the first row; the click itself does nothing there.
  EXPECT_TRUE(d.IsControlEnabled(CGridManDlg::kUp));
  d.ClickButton(CGridManDlg::kUp);  // the first row stays
  EXPECT_EQ(d.presets[0].name, u"A");
  d.ClickButton(CGridManDlg::kDown);
  EXPECT_EQ(d.presets[1].name, u"A");
  // The selection travels with the moved preset, so a repeated click goes on moving the same one.
  EXPECT_TRUE(d.list()->item(1, 0)->isSelected());
  d.SelectRow(2);
  d.ClickButton(CGridManDlg::kDown);  // the last row stays
  EXPECT_EQ(d.presets[2].name, u"R&D");
  // The order is now B, A, R&D with the last row selected, so R&D is the one removed.
  d.ClickButton(CGridManDlg::kRemove);
  EXPECT_EQ(d.presets.size(), 2u);
  EXPECT_EQ(GridPresets().size(), 3u);  // nothing reached the program's list

  // Cancel keeps the program's list, OK takes the copy.
  ui::Dialog::set_modal_runner([](ui::Dialog& m) {
    // The runner stands in for the modal loop and is handed a plain Dialog, hence the cast. Button
    // 2 is Cancel, button 1 is OK.
    if (auto* man = dynamic_cast<CGridManDlg*>(&m)) {
      man->presets.pop_back();
      m.ClickButton(2);
    }
  });
  EXPECT_FALSE(RunPresetManager(nullptr));
  EXPECT_EQ(GridPresets().size(), 3u);
  ui::Dialog::set_modal_runner([](ui::Dialog& m) {
    if (auto* man = dynamic_cast<CGridManDlg*>(&m)) {
      man->presets.pop_back();
      m.ClickButton(1);
    }
  });
  EXPECT_TRUE(RunPresetManager(nullptr));
  EXPECT_EQ(GridPresets().size(), 2u);
}

TEST_F(GridPageTest, ImportOfADamagedFileSaysSoAndKeepsTheList) {
  // The process id keeps test programs running side by side out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("kgridman-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  CGridManDlg d(three());
  d.Create();
  auto bytes = GridPresetBytes({{u"Imported", {}}});
  std::vector<std::uint8_t> bad = bytes;
  bad.back() ^= 0xFF;  // the digest no longer matches
  const auto badPath = dir / "bad.grid";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the import reads it.
  std::ofstream(badPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
  EXPECT_EQ(d.ImportFrom(badPath), kGridFileDamaged);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.back(), Tr(u"ids_errfileformat"));
  EXPECT_EQ(d.presets.size(), 3u);
  EXPECT_EQ(d.ImportFrom(dir / "missing.grid"), kGridFileCannotOpen);
  EXPECT_EQ(boxes.back(), Tr(u"ids_erropenfile"));
  // Export and import give the list back.
  EXPECT_EQ(d.ExportTo(dir / "out.grid"), 0);
  // Starts empty, so whatever it holds afterwards came from the exported file.
  CGridManDlg other({});
  other.Create();
  EXPECT_EQ(other.ImportFrom(dir / "out.grid"), 0);
  EXPECT_EQ(other.presets, three());
  EXPECT_EQ(other.list()->rowCount(), 3);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kviews

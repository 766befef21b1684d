// The definition dialogs and the measurement-list page: new types and scripts, their checks, and
// the repairs a commit makes to scripts, the column layout and combined objects.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QTableWidget>

#include "measure/layers/layers.h"
#include "measure_ui/options/definition_dialogs.h"
#include "measure_ui/options/list_page.h"
#include "measure_ui/options/options_common.h"
#include "measure_ui/options/options_sheet.h"
#include "platform/ui/common_dialogs.h"
#include "tests/measure/tools/view_fixture.h"
#include "tests/measure_ui/options/options_fixture.h"

namespace kmeasure {
namespace {

// Drives the definition dialogs and the measurement-list page without a user. A test fills the
// global Defs() and Layout(), registers an Answer for a dialog type about to open, and clicks
// controls by id; the answer runs when that dialog goes modal. Results are read back from the same
// globals, the recorded message boxes and files in the private folder. SetUp empties Defs() before
// building Layout(), because the default layout is made from the definitions; a test that adds
// column types and needs them in the layout must build it again.
struct Definitions_ : ktest::OptionsTest {
  void SetUp() override {
    ktest::OptionsTest::SetUp();
    Defs() = Definitions{};
    Layout() = DefaultColumnLayout(Defs(), 96);
  }
  // WriteOnly truncates, so one name can serve several scripts in turn. The file closes when f
  // goes out of scope, so its text is complete before a dialog reads the path.
  std::string Script(const char* name, const char* text) {
    const auto p = dir / name;
    QFile f(QString::fromStdString(p.string()));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return p.string();
  }
  static std::filesystem::path DataFile(std::u16string_view ext) { return *GetUserDataPath(ext); }
};

TEST_F(Definitions_, AMeasurementTypeNeedsTwoKindsAndAFreeName) {
  // Counts how often the kind picker opens. The first Add accepts the preselected line (kind 5),
  // the second moves to row 0 (kind 2), so kinds ends as {5, 2}, in the order picked.
  int step = 0;
  Answer<CLuaobjDlg>([&](CLuaobjDlg& d) {
    EXPECT_EQ(d.list()->currentItem()->data(Qt::UserRole).toInt(), 5);  // the line first
    if (step++ == 1) d.list()->setCurrentRow(0);                        // the point
    d.ClickButton(1);
  });
  CAddMeatypeDlg a;
  a.Create();
  a.SetDlgItemText(CAddMeatypeDlg::kName, QStringLiteral("Gap"));
  a.ClickButton(CAddMeatypeDlg::kAdd);
  EXPECT_FALSE(a.IsControlEnabled(1));  // one kind
  a.ClickButton(CAddMeatypeDlg::kAdd);
  EXPECT_TRUE(a.IsControlEnabled(1));
  EXPECT_EQ(a.kinds, (std::vector<ObjectKind>{5, 2}));
  // The name of an offered kind is refused exactly, not in other capitals.
  a.SetDlgItemText(CAddMeatypeDlg::kName, Tr(u"ids_line"));
  a.ClickButton(1);
  EXPECT_FALSE(a.ended());
  EXPECT_EQ(boxes, std::vector<QString>{Tr(u"ids_errsamename")});
  a.SetDlgItemText(CAddMeatypeDlg::kName, Tr(u"ids_line").toUpper());
  a.ClickButton(1);
  EXPECT_TRUE(a.ended());
}

TEST_F(Definitions_, ColumnNamesAreCutAndMustBeNew) {
  CTypeNameDlg d({u"Width"}, true);
  d.Create();
  d.SetDlgItemText(CNameDlg::kEdit, QString(200, u'w'));
  d.ClickButton(1);
  ASSERT_TRUE(d.ended());
  EXPECT_EQ(d.text.size(), 127u);
  // The standard heading is not in the list handed to the dialog, so its refusal shows that the
  // built-in headings are checked as well.
  for (const QString& taken : {QStringLiteral("Width"), StandardColumnHeader(1)}) {
    CTypeNameDlg e({u"Width"}, true);
    e.Create();
    e.SetDlgItemText(CNameDlg::kEdit, taken);
    e.ClickButton(1);
    EXPECT_FALSE(e.ended()) << taken.toStdString();
  }
}

TEST_F(Definitions_, ScriptDialogTestsTheFileInTheSandbox) {
  struct Case {
    const char* code;
    bool accepted;
  };
  // The check runs the file's top-level code and does not just parse it: error() fails while
  // loading, and the last script is refused although it has a main, because its first line calls
  // os. The second script needs math, so that library has to stay available.
  const Case cases[] = {
      {"function main(o, u) return 1 end", true},
      {"local k = math.floor(2.5)\nfunction main(o, u) return k end", true},
      {"x = 1", false},                                    // no main
      {"error('broken script')", false},                   // Lua's own text is shown
      {"function main( return", false},                    // syntax
      {"os.execute('true')\nfunction main() end", false},  // no operating system access
  };
  for (const Case& c : cases) {
    boxes.clear();
    CLuaDlg d(nullptr);
    d.Create();
    d.control_as<QComboBox>(CLuaDlg::kColumn)->setCurrentIndex(2);  // length (column 5)
    EXPECT_EQ(d.control_as<QComboBox>(CLuaDlg::kType)->currentIndex(), int(ValueKind::Length));
    d.SetDlgItemText(CLuaDlg::kPath, QString::fromStdString(Script("s.lua", c.code)));
    d.ClickButton(1);
    EXPECT_EQ(d.ended(), c.accepted) << c.code;
    if (!c.accepted) {
      ASSERT_EQ(boxes.size(), 1u) << c.code;
      if (std::string_view(c.code).starts_with("error")) {
        EXPECT_TRUE(boxes[0].contains(QStringLiteral("broken script")));
      }
    } else {
      EXPECT_EQ(d.result.column, 5);
      EXPECT_EQ(d.result.objectKind, 5);
      EXPECT_EQ(d.result.key.size(), 36u);
    }
  }
  // A second script for the same column with another kind is refused; a column type suggests "real".
  std::vector<LuaObject> working{LuaObject{ValueKind::Length, "k", "c", 5, {}, 2, {}, {}}};
  Defs().columnTypes = std::vector<ColumnType>{{"ct", u"Ratio", true}};
  CLuaDlg d(&working);
  d.Create();
  // Index 2 is column 5 again, which working already holds for object kind 2; the dialog stands at
  // object kind 5, as in the loop above, so OK must refuse.
  d.control_as<QComboBox>(CLuaDlg::kColumn)->setCurrentIndex(2);
  d.SetDlgItemText(CLuaDlg::kPath, QString::fromStdString(Script("t.lua", "function main() return 2 end")));
  d.ClickButton(1);
  EXPECT_FALSE(d.ended());
  EXPECT_EQ(boxes.back(), Tr(u"ids_sameluaerr"));
  auto* column = d.control_as<QComboBox>(CLuaDlg::kColumn);
  column->setCurrentIndex(column->count() - 1);
  EXPECT_EQ(d.control_as<QComboBox>(CLuaDlg::kType)->currentIndex(), int(ValueKind::Real));
  // The same dialog and file pass once the column differs, so a refusal leaves the dialog usable.
  // A custom column is identified by columnType, with column left at 0.
  d.ClickButton(1);
  EXPECT_TRUE(d.ended());
  EXPECT_EQ(d.result.columnType, "ct");
  EXPECT_EQ(d.result.column, 0);
}

TEST_F(Definitions_, RemovingAMeasurementTypeDissolvesOnlyItsCombinedObjectsAndScripts) {
  Defs().measureTypes = std::vector<MeasureType>{{"keep", u"Keep", {5, 5}}, {"drop", u"Drop", {2, 2}}};
  Defs().luaObjects = std::vector<LuaObject>{{ValueKind::Real, "s1", "function main() end", 3, {}, 38, "keep", {}},
                                             {ValueKind::Real, "s2", "function main() end", 3, {}, 38, "drop", {}}};
  ktest::MeasureView v;
  v.mode(kDrawPoint);
  for (int i = 0; i < 4; ++i) v.click(10 + 20 * i, 10);
  auto& groups = v.layer()->groups;
  // A group holds plain pointers to objects that the layer owns, so dissolving a group must not
  // take its members along.
  groups.push_back(ShapeGroup{"keep", 1, {v.layer()->objects[0].get(), v.layer()->objects[1].get()}, u"", {}});
  groups.push_back(ShapeGroup{"drop", 1, {v.layer()->objects[2].get(), v.layer()->objects[3].get()}, u"", {}});
  // OK without changes keeps everything.
  CMeasureListPage page;
  page.Create();
  Answer<CMeatypeDlg>([](CMeatypeDlg& d) { d.ClickButton(1); });
  page.ClickButton(CMeasureListPage::kCustomObject);
  EXPECT_EQ(groups.size(), 2u);
  // This answer shadows the one above: the newest is tried first, and an older one sees only
  // dialogs the newer did not take.
  Answer<CMeatypeDlg>([](CMeatypeDlg& d) {
    ASSERT_EQ(d.list()->rowCount(), 2);
    d.list()->setCurrentCell(1, 0);
    EXPECT_TRUE(d.IsControlEnabled(CMeatypeDlg::kDelete));
    d.ClickButton(CMeatypeDlg::kDelete);
    d.ClickButton(1);
  });
  // The page itself is never applied in this test: OK in the dialog is enough to change Defs(),
  // the layer's groups and the file.
  page.ClickButton(CMeasureListPage::kCustomObject);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].type, "keep");
  EXPECT_EQ(v.layer()->objects.size(), 4u);  // the members stay
  ASSERT_TRUE(Defs().luaObjects);
  ASSERT_EQ(Defs().luaObjects->size(), 1u);
  EXPECT_EQ((*Defs().luaObjects)[0].key, "s1");
  EXPECT_TRUE(std::filesystem::exists(DataFile(u".joj")));
}

TEST_F(Definitions_, ListPageMovesResetsAndApplies) {
  Defs().columnTypes = std::vector<ColumnType>{{"a", u"A", true}, {"b", u"B", true}, {"c", u"C", true}};
  CMeasureListPage page;
  page.Create();
  page.SelectRow(2);
  // Row 2 is the highest place an entry can climb to: Up is off here, while row 3 may still move
  // up into it.
  EXPECT_FALSE(page.IsControlEnabled(CMeasureListPage::kUp));
  EXPECT_TRUE(page.IsControlEnabled(CMeasureListPage::kDown));
  page.SelectRow(3);
  page.ClickButton(CMeasureListPage::kUp);
  EXPECT_EQ(page.working.slots[2].identity, 3);
  EXPECT_EQ(page.list()->currentRow(), 2);
  const int last = page.list()->count() - 1;
  page.SelectRow(last);
  const ColumnLayout before = page.working;
  page.ClickButton(CMeasureListPage::kDown);  // enabled, does nothing on the last entry
  EXPECT_EQ(page.working, before);
  page.ClickButton(CMeasureListPage::kDefault);
  ASSERT_EQ(page.list()->count(), 25 + 3);
  // Of the 28 rows, 0 to 12 are shown, 13 to 24 are hidden, and the three custom columns at 25 to
  // 27 are shown.
  for (int i = 0; i < 28; ++i) EXPECT_EQ(page.list()->item(i)->checkState() == Qt::Checked, i < 13 || i >= 25) << i;
  EXPECT_TRUE(page.is_modified());
  page.list()->item(1)->setCheckState(Qt::Unchecked);
  ASSERT_TRUE(page.OnApplyForTest());
  // Apply carries the page's working layout to Layout(): row 1 was just unticked, and the third
  // custom type sits at 25 + 2 = 27.
  EXPECT_EQ(Layout().slots[1].visible, 0);
  EXPECT_EQ(Layout().slots[27].columnKey, "c");
}

TEST_F(Definitions_, RemovingAColumnTypeTakesItsColumnAndScripts) {
  Defs().columnTypes = std::vector<ColumnType>{{"a", u"A", true}, {"b", u"B", true}};
  Defs().luaObjects = std::vector<LuaObject>{{ValueKind::Real, "s", "function main() end", 0, "b", 5, {}, {}}};
  // Rebuilt after the types are set, so that a column for "b" is really there to be removed;
  // without it the loop over the slots would prove nothing.
  Layout() = DefaultColumnLayout(Defs(), 96);
  CMeasureListPage page;
  page.Create();
  const int rows = page.list()->count();
  Answer<CTypeListDlg>([](CTypeListDlg& d) {
    d.list()->setCurrentRow(1);
    d.ClickButton(CTypeListDlg::kDelete);
    d.ClickButton(1);
  });
  page.ClickButton(CMeasureListPage::kCustomColumn);
  EXPECT_EQ(page.list()->count(), rows - 1);
  for (const ColumnSlot& s : Layout().slots) EXPECT_NE(s.columnKey, "b");
  EXPECT_FALSE(Defs().luaObjects && !Defs().luaObjects->empty());
  // Custom Row closed with OK but unchanged writes no file.
  Answer<CTypeListDlg>([](CTypeListDlg& d) { d.ClickButton(1); });
  // Custom Row opens the same dialog class as Custom Column, so the plain OK registered last has
  // to shadow the deleting answer.
  page.ClickButton(CMeasureListPage::kCustomRow);
  EXPECT_FALSE(std::filesystem::exists(DataFile(u".jro")));
}

TEST_F(Definitions_, DeletingTheLastScriptDeletesItsFile) {
  Defs().luaObjects = std::vector<LuaObject>{{ValueKind::Angle, "s", "function main() end", 6, {}, 3, {}, {}}};
  ASSERT_TRUE(SaveLuaObjects().ok);
  ASSERT_TRUE(std::filesystem::exists(DataFile(u".jlu")));
  boxAnswer = ui::IDYES;
  Answer<CLuamanDlg>([](CLuamanDlg& d) {
    ASSERT_EQ(d.list()->rowCount(), 1);
    EXPECT_EQ(d.list()->item(0, 2)->text(), Tr(u"ids_angle"));
    d.list()->setCurrentCell(0, 0);
    d.ClickButton(CLuamanDlg::kDelete);
    EXPECT_EQ(d.list()->rowCount(), 0);
    d.ClickButton(1);
  });
  CMeasureListPage page;
  page.Create();
  page.ClickButton(CMeasureListPage::kCustomCalculation);
  // The optional itself is reset, not left holding an empty list.
  EXPECT_FALSE(Defs().luaObjects);
  EXPECT_FALSE(std::filesystem::exists(DataFile(u".jlu")));
}

}  // namespace
}  // namespace kmeasure

namespace kmeasure {
namespace {

// Answers the file dialogs with one path.
struct OnePath final : ui::CommonDialogs {
  // Serves both the export and the import, because file() ignores the request; the other dialogs
  // return nothing.
  QString path;
  ui::FileDialogResult file(const ui::FileDialogRequest&) override { return {true, {path}, 1}; }
  std::optional<QString> folder(QWidget*, const QString&, const QString&) override { return {}; }
  std::optional<QColor> colour(QWidget*, const QColor&) override { return {}; }
  std::optional<QFont> font(QWidget*, const QFont&) override { return {}; }
};

TEST_F(Definitions_, AnExportedMeasureTableImportsBackDefinitionsAndLayout) {
  Defs().columnTypes = std::vector<ColumnType>{{"a", u"Area ratio", true}};
  Defs().measureTypes = std::vector<MeasureType>{{"m", u"Gap", {5, 2}}};
  Layout() = DefaultColumnLayout(Defs(), 96);
  auto dialogs = std::make_shared<OnePath>();
  dialogs->path = QString::fromStdString((dir / "table.jmt").string());
  auto old = ui::set_common_dialogs(dialogs);
  CMeasureListPage page;
  page.Create();
  // Apply is not pressed before the export, yet the import has to bring this hidden column back,
  // so the exported table must take in the page's pending ticks.
  page.list()->item(2)->setCheckState(Qt::Unchecked);
  page.ClickButton(CMeasureListPage::kExport);
  ASSERT_TRUE(std::filesystem::exists(dir / "table.jmt"));
  // Everything goes, then comes back from the file.
  Defs() = Definitions{};
  Layout() = DefaultColumnLayout(Defs(), 96);
  // Built only now, so it starts from the emptied definitions and what it shows later comes from
  // the import.
  CMeasureListPage again;
  again.Create();
  again.ClickButton(CMeasureListPage::kImport);
  ui::set_common_dialogs(old);
  EXPECT_TRUE(boxes.empty());
  ASSERT_TRUE(Defs().measureTypes && Defs().columnTypes);
  EXPECT_EQ((*Defs().measureTypes)[0].name, u"Gap");
  EXPECT_EQ(Layout().slots[2].visible, 0);
  // The import updates the live layout and the open page together, without an Apply.
  EXPECT_EQ(again.working, Layout());
  // A file that is no measure table changes nothing and says so.
  QFile junk(dialogs->path);
  // Opening for writing empties the exported table, so the same path now yields junk; close()
  // flushes it before the import reads.
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a table");
  junk.close();
  old = ui::set_common_dialogs(dialogs);
  again.ClickButton(CMeasureListPage::kImport);
  ui::set_common_dialogs(old);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ((*Defs().measureTypes)[0].name, u"Gap");
}

}  // namespace
}  // namespace kmeasure

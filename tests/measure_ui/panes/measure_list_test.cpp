// The measurement list: its rows, cells and columns follow the layers through the event hub.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include "measure/layers/services.h"
#include "measure/settings/drawing_settings.h"
#include "measure/shapes/point.h"
#include "measure/shapes/text.h"
#include "measure_ui/panes/measure_list.h"
#include "tests/measure/tools/view_fixture.h"
#include "tests/support/qt_app.h"

namespace kmeasure {
namespace {

using ktest::MeasureView;

// Draws shapes in a measurement view and checks what the list, its model and the pane's commands
// make of them. The fixture first brings the global column layout and drawing settings into a
// known state, then creates the list and the view; after that, drawing reaches the list through
// events, and the tests read its cells. Layout, Drawing and Defs outlive a test: the fixture
// resets the first two, while a test that adds measurement types to Defs has to remove them
// itself.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ktest::OffscreenAppEnv<QApplication>);

struct ListFixture {
  ListFixture() {
    Layout() = DefaultColumnLayout(Defs(), 96);
    Drawing().showSubobj = true;
    Drawing().autoHilight = true;
    list = std::make_unique<CMeasureList>();
    list->resize(600, 300);
    view = std::make_unique<MeasureView>();
    // The list is older than the view, so its rows are built again now that the view exists.
    list->RebuildRows();
  }
  std::unique_ptr<CMeasureList> list;
  // Members are destroyed in reverse order, so the view goes while the list is still there.
  std::unique_ptr<MeasureView> view;

  int rows() { return list->model().rowCount(); }
  // Finds where a column stands now, since hiding one shifts those after it. The result is -1 if
  // the column is not shown.
  int column(int identity) {
    const auto& c = list->model().Columns();
    for (int i = 0; i < int(c.size()); ++i)
      if (c[size_t(i)].id.identity == identity) return i;
    return -1;
  }
  QString cell(int row, int identity) {
    return list->model().data(list->model().index(row, column(identity)), Qt::DisplayRole).toString();
  }
  void line(QPoint a, QPoint b) {
    view->mode(kDrawLine);
    view->click(a.x(), a.y());
    view->move(b.x(), b.y());
    view->click(b.x(), b.y());
  }
};

TEST(MeasureList, RowsFollowDrawingAndSkipTextsAndDeleteAsks) {
  ListFixture f;
  f.view->mode(kDrawPoint);
  f.view->click(10, 10);
  f.view->layers().AddShape(new Text(POINT{50, 50}, LiveMeasureSettings()));
  f.view->click(100, 50);
  ASSERT_EQ(f.view->count(), 3);
  // Three objects give two rows. The text takes no row number either, so the second point is
  // number 2.
  EXPECT_EQ(f.rows(), 2);
  EXPECT_EQ(f.cell(1, 0), "2");
  EXPECT_EQ(f.cell(1, 2), "(10.00, 5.00)");  // position in millimetres

  SetLayerMessageBox([](std::u16string_view, unsigned) { return kIdYes; });
  // Row 1 stands for the object at index 2, because the text at index 1 has no row. Deleting by
  // row number would remove the text instead.
  f.list->selectRow(1);
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(f.list.get(), &del);
  SetLayerMessageBox({});
  ASSERT_EQ(f.view->count(), 2);
  EXPECT_EQ(f.view->layer()->objects[1]->GetMeasureType(), kMeasureText);  // the text stays
  EXPECT_EQ(f.rows(), 1);
}

TEST(MeasureList, AHandleDragRedrawsOnlyTheEditedRowWithTheNewValue) {
  ListFixture f;
  f.line({10, 10}, {110, 10});
  f.line({10, 50}, {60, 50});
  ASSERT_EQ(f.rows(), 2);
  // Ten pixels are one millimetre here, so the line of 100 pixels reads 10.00 and the one of 50
  // reads 5.00.
  EXPECT_EQ(f.cell(0, 5), "10.00");
  std::vector<std::pair<int, int>> changed;  // first and last row of each redraw
  QObject::connect(&f.list->model(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& a, const QModelIndex& b) { changed.emplace_back(a.row(), b.row()); });
  f.view->mode(kDrawSelect);
  f.view->layers().view->Select(f.view->layer()->objects[0].get(), true, false);
  f.view->press(110, 10);
  f.view->move(210, 10, kviews::kMkLButton);
  f.view->release(210, 10);
  EXPECT_EQ(f.cell(0, 5), "20.00");
  EXPECT_EQ(f.cell(1, 5), "5.00");
  // Without a redraw the loop below would pass without checking anything.
  ASSERT_FALSE(changed.empty());
  for (const auto& [first, last] : changed) {
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
  }
}

TEST(MeasureList, CombinedObjectRowsWithAndWithoutSubItems) {
  ListFixture f;
  Defs().measureTypes = std::vector<MeasureType>{{"k1", u"Pair", {kDrawPoint, kDrawPoint}}};
  f.view->layers().CreateLayer();
  f.view->layers().SetCurrentLayer(0);
  CLayer& layer = *f.view->layer();
  auto add = [&](int x) {
    auto* p = new Point(POINT{x, 10}, LiveMeasureSettings());
    f.view->layers().AddShape(p);
    return p;
  };
  for (int g = 0; g < 2; ++g) {
    ShapeGroup group;
    group.type = "k1";
    group.closed = 1;
    group.members = {add(10 + 40 * g), add(30 + 40 * g)};
    layer.groups.push_back(group);
  }
  ShapeGroup open;  // still being drawn: no row of its own
  open.type = "k1";
  open.closed = 0;
  open.members = {add(200)};
  layer.groups.push_back(open);
  f.list->RebuildRows();
  EXPECT_EQ(f.rows(), 4 + 2 + 1);  // five points, two combined rows
  // A combined row comes after its members: rows 0 and 1 are points, 2 is Pair1, 3 and 4 are
  // points, 5 is Pair2 and 6 is the point of the open group. The name is the type's name with a
  // running number.
  EXPECT_EQ(f.cell(2, 1), "Pair1");
  EXPECT_EQ(f.cell(5, 1), "Pair2");
  ToggleShowSubobj();  // the hub rebuilds the list
  // Without sub-items the points go, including the one in the open group, and the two closed
  // groups remain.
  EXPECT_EQ(f.rows(), 2);
  EXPECT_EQ(f.cell(1, 1), "Pair2");
  ToggleShowSubobj();
  // Later tests share Defs and must not find this type in it.
  Defs().measureTypes.reset();
}

TEST(MeasureList, ColumnWidthsAreClampedAndHidingDropsTheColumn) {
  ListFixture f;
  Layout().slots[1].width = 10;
  Layout().slots[2].width = 2000;
  f.list->RebuildColumns();
  EXPECT_EQ(f.list->columnWidth(f.column(1)), 16);
  EXPECT_EQ(f.list->columnWidth(f.column(2)), 512);
  const int before = f.list->model().columnCount();
  f.list->HideColumn(f.column(2));
  EXPECT_EQ(f.list->model().columnCount(), before - 1);
  EXPECT_EQ(f.column(2), -1);
  // Hiding is also written to the layout, so the column stays away when the columns are rebuilt
  // from it.
  EXPECT_EQ(Layout().slots[2].visible, 0);
}

TEST(MeasureList, CtrlCCopiesTheSelectedRowsTabSeparated) {
  ListFixture f;
  // Slots 0 to 2 stay visible, which gives the three fields in a copied line.
  for (int s = 0; s < kLayoutSlots; ++s) Layout().slots[size_t(s)].visible = s <= 2;
  f.list->RebuildColumns();
  f.line({10, 10}, {110, 10});
  f.line({10, 50}, {60, 50});
  f.list->selectAll();
  // The keys are the list's, not the frame's Copy and Delete shortcuts.
  for (Qt::Key k : {Qt::Key_C, Qt::Key_Delete}) {
    // Qt sends ShortcutOverride before it looks for a shortcut. If the widget accepts it, the key
    // arrives there as an ordinary key press.
    QKeyEvent override(QEvent::ShortcutOverride, k, k == Qt::Key_C ? Qt::ControlModifier : Qt::NoModifier);
    // The event is set to ignored first, so an accepted one can only be the list's doing.
    override.ignore();
    QApplication::sendEvent(f.list.get(), &override);
    EXPECT_TRUE(override.isAccepted()) << k;
  }
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
  QApplication::sendEvent(f.list.get(), &copy);
  const QString text = QApplication::clipboard()->text();
  EXPECT_FALSE(text.contains(u'\r'));  // the desktop's line feeds
  const QStringList lines = text.split(u'\n');
  // A line feed after the last row would give a third, empty part here.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].split(QLatin1Char('\t')).size(), 3);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("1\t")));
}

// The pane's export and options commands run what the exports and the options sheet install, and
// only while the active image holds objects; the CSV path is kept between appends until reset.
TEST(MeasurementPane, ExportCommandsNeedTheirHooksAndObjects) {
  CMeasurementPane pane;
  MeasureView view;
  std::vector<std::uint32_t> ran;
  int page = -1;
  MeasurePaneHooks h;
  h.exportCsv = [&] { ran.push_back(kCmdListExportCsv); };
  h.appendCsv = [&](std::u16string& path) {
    ran.push_back(kCmdListAppendCsv);
    if (path.empty()) path = u"/tmp/rows.csv";
  };
  h.showOptions = [&](int p) { page = p; };
  SetMeasurePaneHooks(h);
  // Run tells whether the command was carried out. The exports need objects, while the settings
  // command below works without them.
  EXPECT_FALSE(pane.Run(kCmdListExportCsv));  // no objects yet
  EXPECT_TRUE(pane.Run(kCmdListSettings));
  EXPECT_EQ(page, kOptionsPageObjects);
  view.mode(kDrawPoint);
  view.click(20, 20);
  EXPECT_FALSE(pane.Run(kCmdListExportHtml));  // nothing installed for it
  EXPECT_TRUE(pane.Run(kCmdListExportCsv));
  // There is no kept path to reset yet. The append hook gets the path by reference, fills the
  // empty one, and the pane keeps it for the next append.
  EXPECT_FALSE(pane.Run(kCmdListResetCsv));
  EXPECT_TRUE(pane.Run(kCmdListAppendCsv));
  EXPECT_EQ(pane.CsvAppendPath(), u"/tmp/rows.csv");
  EXPECT_TRUE(pane.Run(kCmdListResetCsv));
  EXPECT_TRUE(pane.CsvAppendPath().empty());
  // The refused commands must not have reached a hook, so two entries are left.
  EXPECT_EQ(ran, (std::vector<std::uint32_t>{kCmdListExportCsv, kCmdListAppendCsv}));
  // The hooks capture local variables and are removed before those go out of scope.
  SetMeasurePaneHooks({});
  for (QAction* a : pane.findChildren<QAction*>()) {
    // An action without data carries no command id and needs no icon.
    if (!a->data().isValid()) continue;
    EXPECT_FALSE(a->icon().isNull()) << a->data().toUInt();
  }
}

}  // namespace
}  // namespace kmeasure

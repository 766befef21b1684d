// The property pane's items of every kind, its edits going back to the objects, the pair and
// combined-object views, the segment lists and the name dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QToolButton>

#include "measure/layers/list_rows.h"
#include "measure/layers/services.h"
#include "measure/settings/definitions.h"
#include "measure/shapes/point.h"
#include "measure/shapes/poly.h"
#include "measure/shapes/text.h"
#include "measure_ui/panes/annotation_dialogs.h"
#include "measure_ui/panes/check_combo.h"
#include "measure_ui/panes/measure_ui.h"
#include "measure_ui/panes/property_items.h"
#include "measure_ui/panes/property_pane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "tests/measure/tools/view_fixture.h"

namespace kmeasure {
namespace {

using ktest::MeasureView;

// A text as the panes show it: translated, or the key where no translation is loaded.
QString T(std::u16string_view key) {
  // Follows values in both directions between the property grid and the objects it shows. Pane
  // joins a shown property pane with a measuring view: tests draw or add shapes, select them, and
  // then edit rows through EditItem or a real editor; the object's change event writes the new
  // values back into the same rows. The later tests use single items without a pane, with Colours
  // standing in as their grid. The text definitions, the segment export hook and the modal runner
  // are process-wide, so the hook, the runner and the definitions are cleared again after use.
  std::u16string_view t = tavrin_string(key);
  if (t.empty()) t = key;
  // The length is passed along, as a string view need not end in a zero.
  return QString::fromUtf16(t.data(), qsizetype(t.size()));
}

// The pane comes first, so it is destroyed after the view whose shapes it shows. It is shown at
// once because a hidden pane keeps no rows.
struct Pane {
  CPropertyPane pane;
  MeasureView view;
  Pane() { pane.show(); }
  // Draws with two clicks and a move between them, and returns the shape the view added last.
  Shape* line(int x1, int y1, int x2, int y2) {
    view.mode(kDrawLine);
    view.click(x1, y1);
    view.move(x2, y2);
    view.click(x2, y2);
    return view.last();
  }
  void select(std::initializer_list<Shape*> shapes) {
    // Select adds to what is already selected here, so clearing first makes the given shapes the
    // whole selection, in the given order.
    view.layers().ClearSelection();
    for (Shape* s : shapes) view.layers().view->Select(s, true, true);
  }
  // The appearance item of a kind (its row is found in the stored order of the items).
  CPropertyItem* appearance(int kind) {
    // Rows are matched by their label, so two kinds with the same label could not be told apart.
    // The result is null when the shown object has no such row.
    QTreeWidgetItem* g = pane.group(CPropertyPane::kAppearance);
    for (int i = 0; i < g->childCount(); ++i) {
      auto* it = static_cast<CPropertyItem*>(g->child(i));
      if (it->text(0) == CPropertyPane::AppearanceLabel(kind)) return it;
    }
    return nullptr;
  }
  // Only the labels, which is enough to tell whether two states of the pane show the same rows.
  QStringList calculationLabels() {
    QStringList l;
    QTreeWidgetItem* g = pane.group(CPropertyPane::kCalculation);
    for (int i = 0; i < g->childCount(); ++i) l << g->child(i)->text(0);
    return l;
  }
};

TEST(PropertyPane, AppearanceRowsBecomeTheirItemsAndEditsReachTheObject) {
  Pane f;
  Shape* line = f.line(10, 10, 110, 10);
  f.select({line});
  ASSERT_EQ(f.pane.Shown(), line);

  // Each kind has its item class.
  auto* width = f.appearance(1);
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->type(), CPropertyItem::kType);
  // The range matters below: High is the limit an edit is cut to.
  EXPECT_TRUE(width->HasRange());
  EXPECT_NE(dynamic_cast<CPropertyColourItem*>(f.appearance(2)), nullptr);
  EXPECT_NE(dynamic_cast<CPropertyLineStyleItem*>(f.appearance(3)), nullptr);
  EXPECT_NE(dynamic_cast<CPropertyLabelItem*>(f.appearance(17)), nullptr);
  auto* name = dynamic_cast<CPropertyEditDlgItem*>(f.appearance(23));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->Message(), MsgPropertyEditName());
  // Counted before the edits, to show afterwards that none of them rebuilt the rows. The item
  // pointers kept here depend on that.
  const int builds = f.pane.rebuilds();

  // An out-of-range width is put back to the limit, in the item and in the object.
  f.pane.EditItem(width, 80);
  // The typed 80 is replaced by the limit in both places, so the row never shows a width the pen
  // does not have.
  EXPECT_EQ(line->pen.lopnWidth.x, width->High());
  EXPECT_EQ(width->text(1), QString::number(width->High()));
  // Colour and style go to the pen; the object's event refreshes the items in place.
  f.pane.EditItem(f.appearance(2), uint(RGB(0, 200, 0)));
  EXPECT_EQ(line->pen.lopnColor, RGB(0, 200, 0));
  f.pane.EditItem(f.appearance(3), 2);
  EXPECT_EQ(line->pen.lopnStyle, 2u);
  EXPECT_EQ(f.pane.rebuilds(), builds);
  EXPECT_EQ(f.appearance(3)->text(1), QStringLiteral("2"));

  // The label list: checked entries give the mask of their label kinds.
  auto* label = dynamic_cast<CPropertyLabelItem*>(f.appearance(17));
  // The kinds are bit numbers in the label mask, in the order of the list's entries.
  const auto kinds = ValueKindsForMeasureType(line->GetMeasureType());
  ASSERT_GE(kinds.size(), 2u);
  f.pane.EditItem(label, QVariantList{0, 1});
  // Positions become bits through the kinds: if entries 0 and 1 were kinds 3 and 5, the mask would
  // be 8 + 32 = 40. Bits the measure type does not allow are then dropped.
  EXPECT_EQ(line->labelMix, ((std::uint64_t(1) << kinds[0]) | (std::uint64_t(1) << kinds[1])) &
                                AllowedLabelBits(line->GetMeasureType()));
  EXPECT_EQ(label->text(1), label->Options()[0] + QStringLiteral("; ") + label->Options()[1]);
  // An empty list is a valid choice: it clears the mask, and the row shows the text for none, not
  // a blank.
  f.pane.EditItem(label, QVariantList{});
  EXPECT_EQ(line->labelMix, 0u);
  EXPECT_EQ(label->text(1), T(u"ids_none"));
}

TEST(PropertyPane, TheSpinEditorCommitsThroughTheGrid) {
  Pane f;
  Shape* line = f.line(10, 10, 110, 10);
  f.select({line});
  CPropertyItem* width = f.appearance(1);
  f.pane.setCurrentItem(width, 1);
  // Opens the editor in the value column, as a click would. The editor is a child of the grid's
  // viewport, which is where it is looked for.
  f.pane.editItem(width, 1);
  auto* spin = f.pane.viewport()->findChild<QSpinBox*>();
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->maximum(), width->High());
  spin->setValue(5);
  // Setting the spin box changes only the editor; Enter is what hands the value to the item and on
  // to the object.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(spin, &enter);
  // The view handles part of the commit through queued calls, so the object may not have the value
  // before these have run.
  QApplication::processEvents();
  EXPECT_EQ(line->pen.lopnWidth.x, 5);
}

TEST(PropertyPane, AnOpenEditorTakesTheNewValueOfAMove) {
  Pane f;
  Shape* line = f.line(10, 10, 110, 10);
  f.select({line});
  // The key names the point, counted from 0, and the tag says which of its values is meant; this
  // is the X of the line's end.
  CPropertyItem* x2 = f.pane.FindItem(1 | kItemCoordinate, kTagX);
  f.pane.setCurrentItem(x2, 1);
  f.pane.editItem(x2, 1);
  ASSERT_NE(f.pane.viewport()->findChild<QSpinBox*>(), nullptr);
  // The object moves by the keyboard while the editor is open: closing it later keeps the move.
  f.view.layers().Nudge(POINT{5, 0}, 0);
  QApplication::processEvents();
  // The end was at 110 and the step is 5.
  EXPECT_EQ(line->bounds.right, 115);
  QSpinBox* spin = nullptr;
  // A closed editor can remain a child until its delayed deletion, so only the visible one counts.
  for (QSpinBox* s : f.pane.viewport()->findChildren<QSpinBox*>())
    if (s->isVisible()) spin = s;
  ASSERT_NE(spin, nullptr);
  // If the editor had kept 110, the Enter below would write that back and undo the move.
  EXPECT_EQ(spin->value(), 115);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(spin, &enter);
  QApplication::processEvents();
  EXPECT_EQ(line->bounds.right, 115);
}

TEST(PropertyPane, CoordinatesAreLimitedToTheImage) {
  Pane f;  // a 400 x 300 image
  Shape* line = f.line(10, 10, 110, 10);
  f.select({line});
  CPropertyItem* x2 = f.pane.FindItem(1 | kItemCoordinate, kTagX);
  CPropertyItem* y2 = f.pane.FindItem(1 | kItemCoordinate, kTagY);
  ASSERT_NE(x2, nullptr);
  ASSERT_NE(y2, nullptr);
  EXPECT_TRUE(x2->text(0).endsWith(QLatin1Char('X')));
  // The limit is the image width itself, 400, not the last pixel column 399.
  f.pane.EditItem(x2, 5000);
  EXPECT_EQ(line->bounds.right, 400);
  EXPECT_EQ(x2->text(1), QStringLiteral("400"));
  f.pane.EditItem(y2, -7);
  // For a line, right and bottom hold the second point, so this is that point's Y and not the
  // lower edge of an ordered rectangle.
  EXPECT_EQ(line->bounds.bottom, 0);
  EXPECT_EQ(y2->text(1), QStringLiteral("0"));
}

TEST(PropertyPane, APolygonShowsOnePointOfItsListAtATime) {
  Pane f;  // a 400 x 300 image
  f.view.mode(kDrawPolygon);
  const std::vector<QPoint> clicks{{10, 10}, {60, 10}, {60, 60}, {30, 80}, {5, 50}};
  // Each vertex takes a move to the place before the click, as a real mouse would do.
  for (QPoint p : clicks) f.view.move(p.x(), p.y()), f.view.click(p.x(), p.y());
  // The right click ends the polygon at its last vertex without adding another, so five points
  // remain.
  f.view.right(5, 50);
  auto* poly = dynamic_cast<Poly*>(f.view.last());
  ASSERT_NE(poly, nullptr);
  ASSERT_EQ(poly->PointCount(), 5);
  f.select({poly});
  // The number, then X and Y of that point: three items, however many vertices.
  QTreeWidgetItem* g = f.pane.group(CPropertyPane::kCoordinates);
  ASSERT_EQ(g->childCount(), 3);
  // The three items always carry point index 0 in their keys, whichever vertex is shown; only the
  // tag tells them apart.
  CPropertyItem* number = f.pane.FindItem(0 | kItemCoordinate, kTagPointNumber);
  CPropertyItem* x = f.pane.FindItem(0 | kItemCoordinate, kTagX);
  CPropertyItem* y = f.pane.FindItem(0 | kItemCoordinate, kTagY);
  ASSERT_NE(number, nullptr);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(number->text(0), T(u"ids_lnum"));
  EXPECT_EQ(number->text(1), QStringLiteral("1"));
  EXPECT_EQ(x->text(1), QStringLiteral("10"));

  // Choosing point 3 shows it; editing its X and Y moves that vertex alone, limited to the image.
  f.pane.EditItem(number, 3);
  // The shown number starts at 1, so number 3 is points[2], clicked at (60, 60).
  EXPECT_EQ(x->text(1), QStringLiteral("60"));
  EXPECT_EQ(y->text(1), QStringLiteral("60"));
  f.pane.EditItem(x, 90);
  f.pane.EditItem(y, 5000);
  EXPECT_EQ(poly->points[2].x, 90);
  // 5000 is cut to the image height of 300.
  EXPECT_EQ(poly->points[2].y, 300);
  EXPECT_EQ(y->text(1), QStringLiteral("300"));
  // The neighbours on both sides keep their places.
  EXPECT_EQ(poly->points[1].x, 60);
  EXPECT_EQ(poly->points[3].x, 30);
  // The bounds follow the edited vertex: 90 is now the largest X of the five points and 300 the
  // largest Y.
  EXPECT_EQ(poly->bounds.right, 90);
  EXPECT_EQ(poly->bounds.bottom, 300);

  // A number outside 1..count is limited; the object moved by the keyboard shows its new place.
  f.pane.EditItem(number, 0);
  EXPECT_EQ(number->text(1), QStringLiteral("1"));
  // Above the count the number becomes the last point, here 5, which was clicked at (5, 50).
  f.pane.EditItem(number, 9);
  EXPECT_EQ(number->text(1), QStringLiteral("5"));
  EXPECT_EQ(x->text(1), QStringLiteral("5"));
  f.view.layers().Nudge(POINT{4, 0}, 0);
  QApplication::processEvents();
  // The refresh after the move must not jump back to the first point: number 5 stays, and its X
  // goes from 5 to 9.
  EXPECT_EQ(number->text(1), QStringLiteral("5"));
  EXPECT_EQ(x->text(1), QStringLiteral("9"));
  EXPECT_EQ(g->childCount(), 3);
}

TEST(PropertyPane, TwoSelectedObjectsShowTheirRelationAndOneShowsItselfAgain) {
  Pane f;
  Shape* a = f.line(10, 10, 110, 10);
  Shape* b = f.line(10, 50, 110, 90);
  f.select({a, b});
  // With two shapes there is no single shown object. The pair is kept separately, in the order of
  // selection.
  EXPECT_EQ(f.pane.Shown(), nullptr);
  EXPECT_EQ(f.pane.ShownPair().first, a);
  EXPECT_EQ(f.pane.group(CPropertyPane::kAppearance)->childCount(), 0);
  EXPECT_EQ(f.pane.group(CPropertyPane::kCoordinates)->childCount(), 0);
  // Kept to compare with the rows after the pane has been hidden and shown.
  const QStringList pairRows = f.calculationLabels();
  EXPECT_FALSE(pairRows.isEmpty());

  // Hidden and shown again, the pane shows the pair's rows again.
  f.pane.hide();
  // Hiding empties the rows but not the selection, so showing the pane again can build them anew.
  EXPECT_EQ(f.pane.group(CPropertyPane::kCalculation)->childCount(), 0);
  f.pane.show();
  EXPECT_EQ(f.calculationLabels(), pairRows);

  f.select({b});
  EXPECT_EQ(f.pane.Shown(), b);
  EXPECT_GT(f.pane.group(CPropertyPane::kAppearance)->childCount(), 0);
}

TEST(PropertyPane, SegmentListsShowTenValuesAndExport) {
  Pane f;
  f.view.mode(kDrawPolyline);
  // Thirteen clicks make twelve segments. X runs from 10 to 250 in steps of 20, and Y alternates
  // between 20 and 40 so that the segments do not fall into one straight line.
  for (int i = 0; i <= 12; ++i) f.view.click(10 + 20 * i, i % 2 ? 40 : 20);
  // The same place as the last click, where i is 12: 10 + 20 * 12 = 250 and Y 20.
  f.view.right(250, 20);
  Shape* poly = f.view.last();
  ASSERT_EQ(poly->GetSubLengthCount(), 12u);
  f.select({poly});
  CPropertySegmentItem* seg = nullptr;
  QTreeWidgetItem* g = f.pane.group(CPropertyPane::kCalculation);
  // Only the item class marks the segment list among the calculation rows.
  for (int i = 0; i < g->childCount(); ++i)
    if (auto* s = dynamic_cast<CPropertySegmentItem*>(g->child(i))) seg = s;
  ASSERT_NE(seg, nullptr);
  // Entries 0 to 9 are values and 10 is the "..." that stands for the rest, so the export entries
  // begin at 11.
  EXPECT_EQ(seg->ExportBase(), 11);  // ten values and "..."
  EXPECT_EQ(seg->Options()[10], QStringLiteral("..."));
  EXPECT_EQ(seg->Options()[11], T(u"ids_expseglen0"));
  EXPECT_EQ(seg->Selected(), 0);

  std::vector<int> exported;
  // The destination is the chosen entry less the export base, so entry 12 arrives as 12 - 11 = 1.
  SetSegmentExportHook([&](const Shape& s, bool angles, int destination) {
    EXPECT_EQ(&s, poly);
    EXPECT_FALSE(angles);
    exported.push_back(destination);
  });
  f.pane.EditItem(seg, 12);  // the CSV entry
  EXPECT_EQ(exported, std::vector<int>{1});
  // An export entry is a command, not a value, so the list goes back to its first entry.
  EXPECT_EQ(seg->Selected(), 0);
  f.pane.EditItem(seg, 4);  // a value: only back to the first entry
  EXPECT_EQ(exported, std::vector<int>{1});
  EXPECT_EQ(seg->Selected(), 0);

  // Without the exports the values go to the clipboard, one a line.
  SetSegmentExportHook({});
  f.pane.EditItem(seg, 11);
  const QString text = QApplication::clipboard()->text();
  EXPECT_FALSE(text.contains(u'\r'));
  // Empty parts are skipped so that a line break after the last value does not count as another
  // line.
  const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
  // All twelve values are copied, although the list shows only ten.
  ASSERT_EQ(lines.size(), 12);
  EXPECT_EQ(lines[0], QString::fromStdU16String(SegmentValueTexts(*poly, false)[0]));
}

TEST(PropertyPane, ACombinedObjectShowsItsNameAndScriptValues) {
  Pane f;
  // The type "k1" is made of two points, and the script below belongs to it through the same key.
  // Both must be defined before the selection makes the pane look them up.
  Defs().measureTypes = std::vector<MeasureType>{{"k1", u"Pair", {kDrawPoint, kDrawPoint}}};
  Defs().luaObjects =
      std::vector<LuaObject>{{ValueKind::Real, "s1", "function main() return 4 end", 2, "", 38, "k1", ""}};
  CLayerManager& m = f.view.layers();
  m.CreateLayer();
  m.SetCurrentLayer(0);
  auto* p1 = new Point(POINT{10, 10}, LiveMeasureSettings());
  auto* p2 = new Point(POINT{30, 10}, LiveMeasureSettings());
  auto* p3 = new Point(POINT{50, 10}, LiveMeasureSettings());
  for (Point* p : {p1, p2, p3}) m.AddShape(p);
  ShapeGroup g;
  g.type = "k1";
  g.closed = 1;
  g.members = {p1, p2};
  // The group is copied into the layer, so the name set later is found in groups[0] and not in g.
  m.current->groups.push_back(g);

  // Exactly the two members are selected, which is what makes the pane show them as one combined
  // object.
  f.select({p1, p2});
  ASSERT_NE(f.pane.ShownCombined(), nullptr);
  auto* name = dynamic_cast<CPropertyEditDlgItem*>(f.pane.FindItem(kItemAppearance));
  ASSERT_NE(name, nullptr);
  // A combined object without a name still needs something to show beside its button.
  EXPECT_EQ(name->text(1), QStringLiteral("..."));
  ASSERT_EQ(f.pane.group(CPropertyPane::kCalculation)->childCount(), 1);
  // One script gives one row. Comparing with a direct run of the same script leaves the number's
  // format out of the test.
  EXPECT_EQ(f.pane.group(CPropertyPane::kCalculation)->child(0)->text(1),
            QString::fromStdU16String(RunLuaObject((*Defs().luaObjects)[0], {p1, p2})));

  // The name dialog through the item's button message.
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    d.SetDlgItemText(1039, QStringLiteral("  first pair "));
    d.ClickButton(1);
  });
  // The button only posts a message; the dialog opens while the messages are pumped. The runner
  // must therefore stay installed until the pump has returned.
  name->OnClickButton(f.pane);
  ui::pump_messages();
  ui::Dialog::set_modal_runner({});
  // The blanks around the typed name are removed, and the name goes to the group, not to its
  // points.
  EXPECT_EQ(m.current->groups[0].name, u"first pair");
  EXPECT_EQ(name->text(1), QStringLiteral("first pair"));

  // All but one member selected: nothing of the combined object.
  f.select({p1, p3, p2});
  // Here both members are selected together with a third point: one object too many is enough for
  // the combined object not to be shown. A single member is shown as itself.
  EXPECT_EQ(f.pane.ShownCombined(), nullptr);
  f.select({p1});
  EXPECT_EQ(f.pane.Shown(), p1);
  Defs().luaObjects.reset();
  Defs().measureTypes.reset();
}

TEST(PropertyPane, TheNameButtonRenamesTheObject) {
  Pane f;
  Shape* line = f.line(10, 10, 110, 10);
  f.select({line});
  auto* name = dynamic_cast<CPropertyEditDlgItem*>(f.appearance(23));
  ASSERT_NE(name, nullptr);
  QString caption;
  // Starts as true, so the later check fails if the dialog never opened.
  bool groupShown = true;
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    caption = d.windowTitle();
    // A missing control and a hidden one both count as not shown. isHidden tells whether the
    // control itself was hidden; isVisible would also be false while the dialog is not on screen.
    groupShown = d.control(1141) && !d.control(1141)->isHidden();
    d.SetDlgItemText(1039, QStringLiteral("edges"));
    d.ClickButton(1);
  });
  name->OnClickButton(f.pane);
  ui::pump_messages();
  ui::Dialog::set_modal_runner({});
  // The object keeps the whole name; only the row shortens it.
  EXPECT_EQ(line->Name(), u"edges");
  EXPECT_FALSE(groupShown);
  EXPECT_FALSE(caption.isEmpty());
  EXPECT_EQ(name->text(1), QStringLiteral("e..."));  // the object's short form of a long name
}

TEST(PropertyPane, ATextObjectsListsBooleansAndTextButton) {
  InstallMeasureUi();
  Pane f;
  f.view.layers().CreateLayer();
  f.view.layers().SetCurrentLayer(0);
  auto* text = new Text(POINT{20, 20}, LiveMeasureSettings());
  // The object is built by hand and not drawn, so its frame, its text and its finished flag are
  // all set here before it is selected.
  text->bounds = RECT{20, 20, 120, 60};
  text->text.assign(1, u'a');
  f.view.layers().AddShape(text);
  text->finished = 1;
  f.select({text});
  ASSERT_EQ(f.pane.Shown(), text);
  auto* align = dynamic_cast<CPropertyComboItem*>(f.appearance(10));
  ASSERT_NE(align, nullptr);
  EXPECT_EQ(align->Options().size(), 3);
  // The list's position is stored directly as the format.
  f.pane.EditItem(align, 2);
  EXPECT_EQ(int(text->format), 2);
  auto* fill = dynamic_cast<CPropertyBoolItem*>(f.appearance(4));
  ASSERT_NE(fill, nullptr);
  // The start value depends on the settings, so the test picks whichever option changes it. If the
  // fill was on, option 1 turns it off; if it was off, option 0 turns it on.
  const bool was = text->fillOn != 0;
  f.pane.EditItem(fill, was ? 1 : 0);  // option 0 is "true"
  EXPECT_EQ(text->fillOn != 0, !was);
  EXPECT_NE(dynamic_cast<CPropertyFontItem*>(f.appearance(8)), nullptr);

  auto* edit = dynamic_cast<CPropertyEditDlgItem*>(f.appearance(16));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->Message(), MsgPropertyEditDlg());
  ui::Dialog::set_modal_runner([](ui::Dialog& d) {
    // The cast holds because this item's message opens the text dialog, unlike the name item,
    // which has a message of its own.
    static_cast<CTextDlg&>(d).edit()->setPlainText(QStringLiteral("two\nlines"));
    d.ClickButton(1);
  });
  edit->OnClickButton(f.pane);
  ui::pump_messages();
  ui::Dialog::set_modal_runner({});
  EXPECT_EQ(text->text, u"two\nlines");
  // The row shows the first letter and dots, so the line break never reaches the grid.
  EXPECT_EQ(edit->text(1), QStringLiteral("t..."));
}

// ---- the items on their own ---------------------------------------------------------------------

struct Colours final : PropertyGrid {
  // Only counts the reports. Items on their own have no object to write to, so the count is all
  // there is to check.
  void OnPropertyChanged(CPropertyItem*) override { ++changes; }
  ui::Hwnd GridWindow() const override { return {}; }
  // Black on white: the samples drawn through this grid are checked against these two colours.
  QColor TextColour() const override { return Qt::black; }
  QColor BackgroundColour() const override { return Qt::white; }
  int changes = 0;
};

TEST(PropertyItems, ValuesKeepTheirTypeAndListsTheirPositions) {
  CPropertyItem number(QStringLiteral("n"), 3, 0);
  // The item was made with a whole number, so a text that is not a number is refused and 3 stays.
  EXPECT_FALSE(number.SetValue(QStringLiteral("text")));
  EXPECT_EQ(number.text(1), QStringLiteral("3"));
  CPropertyComboItem list(QStringLiteral("l"), 0, {QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_TRUE(list.SetValue(1));
  EXPECT_EQ(list.text(1), QStringLiteral("b"));
  // Only positions 0 and 1 exist; a refused position leaves the earlier choice in place.
  EXPECT_FALSE(list.SetValue(7));  // no such option
  EXPECT_EQ(list.Selected(), 1);
  // The search gives the position and tells upper from lower case; -1 means not found.
  EXPECT_EQ(FindStringInList({QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("b")), 1);
  EXPECT_EQ(FindStringInList({QStringLiteral("a")}, QStringLiteral("A")), -1);
}

TEST(PropertyItems, SamplesDrawStylesAndHeads) {
  Colours grid;
  const QRect r(0, 0, 60, 17);
  // Draws into a red picture, a colour none of the samples use, so any pixel still red was never
  // painted. The painter is ended before the picture is returned.
  auto draw = [&](auto&& fn) {
    QImage img(r.size(), QImage::Format_RGB32);
    img.fill(Qt::red);
    QPainter p(&img);
    fn(p);
    p.end();
    return img;
  };
  // A style above 4 draws nothing at all, not even the background.
  const QImage none = draw([&](QPainter& p) { DrawLineStyleSample(p, r, 7, Qt::black, Qt::white); });
  EXPECT_EQ(none.pixelColor(5, 5), QColor(Qt::red));
  const QImage solid = draw([&](QPainter& p) { DrawLineStyleSample(p, r, 0, Qt::black, Qt::white); });
  // The sample is 17 rows high and its line runs along the middle one, row 8; row 2 shows the
  // background.
  EXPECT_EQ(solid.pixelColor(5, 2), QColor(Qt::white));
  EXPECT_EQ(solid.pixelColor(5, r.center().y()), QColor(Qt::black));
  // The last column is 59, so this looks at column 58: the painted area ends before it.
  EXPECT_EQ(solid.pixelColor(r.right() - 1, 2), QColor(Qt::red));  // the right edge stays out

  // Variant 1 offers open (value 0) and filled (value 1) heads.
  CPropertyLineArrowItem open(1, QStringLiteral("a"), 0, 0), filled(1, QStringLiteral("a"), 1, 0);
  EXPECT_EQ(open.Options().size(), 2);
  const QImage o = draw([&](QPainter& p) { open.DrawValue(p, r, grid, false); });
  const QImage fi = draw([&](QPainter& p) { filled.DrawValue(p, r, grid, false); });
  // The tip is at column 59 - 4 = 55 and the middle row is 8. The pixel tested below, (43, 6),
  // lies between the head's two edges but off the shaft.
  const int tip = r.right() - 4, y = r.center().y();
  // A threshold and not an exact colour, which leaves room for smoothed edges.
  EXPECT_GT(o.pixelColor(tip - 12, y - 2).lightness(), 200);  // inside an open head: background
  EXPECT_LT(fi.pixelColor(tip - 12, y - 2).lightness(), 60);  // inside a filled one: ink

  // The shaft and the bar are the same one-pixel line in the text colour as the solid style:
  // ink on the middle row, background on the rows beside it.
  for (const int head : {0, 3, 5}) {
    const QImage a = draw([&](QPainter& p) { DrawArrowSample(p, r, head, Qt::black, Qt::white); });
    EXPECT_EQ(a.pixelColor(5, y), QColor(Qt::black)) << head;
    EXPECT_EQ(a.pixelColor(5, y - 1), QColor(Qt::white)) << head;
    EXPECT_EQ(a.pixelColor(5, y + 1), QColor(Qt::white)) << head;
    // Of the heads tried here, 3 and 5 have a bar across the tip. Three rows above the middle
    // there is ink from the bar and none from the shaft.
    if (head >= 3) {
      EXPECT_EQ(a.pixelColor(tip, y - 3), QColor(Qt::black)) << head;
    }
  }
}

TEST(PropertyItems, TheColourPopUpOffersTheAutomaticColourAndThePalette) {
  Colours grid;
  QWidget host;
  host.show();
  // The item's own colour differs from the automatic one, so taking over the automatic colour
  // shows as a change.
  CPropertyColourItem item(QStringLiteral("c"), RGB(1, 2, 3), RGB(200, 0, 0), 0);
  QWidget* editor = item.CreateEditor(&host, grid);
  editor->show();
  auto* button = editor->findChild<QToolButton*>(QStringLiteral("propertyButton"));
  ASSERT_NE(button, nullptr);
  button->click();
  // Lets the pop-up appear before it is searched for.
  QApplication::processEvents();
  QMenu* popup = editor->findChild<QMenu*>();
  ASSERT_NE(popup, nullptr);
  ASSERT_GE(popup->actions().size(), 3);  // automatic, the palette, other colours
  popup->actions().front()->trigger();
  EXPECT_EQ(item.Colour(), RGB(200, 0, 0));
  // One choice reports one change to the grid, not one for the pop-up and another for the editor.
  EXPECT_EQ(grid.changes, 1);
  popup->close();
  // The item is destroyed before the host, so an editor left to its parent would outlive the item
  // it edits.
  delete editor;
}

TEST(CheckComboBox, ClicksToggleMarksAndTellTheParent) {
  struct Parent final : QWidget, ui::Window {
    Parent() : ui::Window(this) {}
    std::vector<std::uint32_t> codes;
    ui::LRESULT window_proc(ui::Message& m) override {
      // A command message carries the notification code in the upper 16 bits of wParam and the
      // control's id in the lower ones; only the code is kept.
      if (m.id == ui::WM_COMMAND) codes.push_back(std::uint32_t(m.wParam >> 16));
      return 0;
    }
  } parent;
  // Owned by the parent as its Qt child, so it is not deleted here.
  auto* c = new CCheckComboBox(&parent, 7);
  c->AddItem(QStringLiteral("length"));
  c->AddItem(QStringLiteral("area"), true);
  parent.show();
  c->showPopup();
  QApplication::processEvents();
  // Item views take mouse events on their viewport, and the rectangles of visualRect are in its
  // coordinates.
  QWidget* list = c->view()->viewport();
  const QRect first = c->view()->visualRect(c->model()->index(0, 0));
  QMouseEvent press(QEvent::MouseButtonPress, first.center(), list->mapToGlobal(first.center()), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, first.center(), list->mapToGlobal(first.center()), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(list, &release);
  // One press and release toggle the entry once; handling both as clicks would leave it unchecked
  // again.
  EXPECT_TRUE(c->IsChecked(0));
  EXPECT_TRUE(c->IsChecked(1));
  EXPECT_TRUE(c->view()->isVisible());  // the list stays open
  // A single toggle tells the parent twice, first that the selection changed and then that it is
  // accepted.
  EXPECT_EQ(parent.codes, (std::vector<std::uint32_t>{ui::CBN_SELCHANGE, ui::CBN_SELENDOK}));
  // Below the last item nothing changes.
  const QPoint below(first.center().x(), c->view()->visualRect(c->model()->index(1, 0)).bottom() + 30);
  EXPECT_EQ(c->ItemAt(below), -1);
  // ItemAt gives -1 here, and Toggle must take that as no item: no mark changes and no further
  // code is sent.
  c->Toggle(c->ItemAt(below));
  EXPECT_EQ(parent.codes.size(), 2u);
  c->hidePopup();
}

// What a person sees: the pane as the screen shows it, with the colour swatch in the line's colour
// and the dashes of its pen style. Kept as a picture beside the build for a look.
TEST(PropertyPaneOnScreen, SwatchesAndSamplesAreDrawn) {
  const std::string texts = std::string(K_SOURCE_DIR) + "/resources/tavrin";
  // With the English texts loaded, the saved picture shows real labels and not keys.
  tavrin_init(std::u16string(texts.begin(), texts.end()).c_str(), u"en");
  Pane f;
  f.pane.resize(320, 520);
  Shape* line = f.line(10, 10, 110, 10);
  f.select({line});
  f.pane.EditItem(f.appearance(2), uint(RGB(0, 160, 0)));
  // Pen style 1 is the dashed line.
  f.pane.EditItem(f.appearance(3), 1);
  QApplication::processEvents();
  const QImage shot = f.pane.grab().toImage();
  shot.save(QStringLiteral(K_BINARY_DIR "/property_pane.png"));
  // The part of a row that lies in the value column, in viewport coordinates. Cutting it to the
  // column keeps the label's pixels out of the counts.
  auto rowRect = [&](CPropertyItem* it) {
    return f.pane.visualItemRect(it).intersected(
        QRect(f.pane.columnViewportPosition(1), 0, f.pane.columnWidth(1), shot.height()));
  };
  // The picture covers the whole pane, while item rectangles start at the viewport, which lies
  // below the header. Without this shift the checks would read the wrong rows.
  const QPoint origin = f.pane.viewport()->mapTo(&f.pane, QPoint(0, 0));
  // The swatch at the left of the colour row's value.
  const QRect colour = rowRect(f.appearance(2)).translated(origin);
  ASSERT_FALSE(colour.isEmpty());
  int green = 0;
  // Searches a square as wide as the row is high, at the left end of the value, and counts only
  // pixels of exactly the line's colour.
  for (int x = colour.left(); x < colour.left() + colour.height(); ++x)
    for (int y = colour.top(); y <= colour.bottom(); ++y) green += shot.pixelColor(x, y) == QColor(0, 160, 0);
  EXPECT_GT(green, 20);
  // Dashes: along the middle of the style row, ink and gaps alternate.
  const QRect style = rowRect(f.appearance(3)).translated(origin);
  int changes = 0;
  bool ink = false;
  // Stops short of the right end, so that what is drawn at the cell's edge does not count as a
  // dash.
  for (int x = style.left(); x < style.right() - 8; ++x) {
    const bool now = shot.pixelColor(x, style.center().y()).lightness() < 128;
    // Counts each step from gap to ink and back. Three dashes give six steps, while a solid line
    // would give no more than one at each end.
    changes += now != ink;
    ink = now;
  }
  EXPECT_GE(changes, 6);
}

}  // namespace
}  // namespace kmeasure

/*
 * Checks how layer events reach the panes and the host through the global hub, and how values and
 * units become text. One recording object stands in for the layer, measure and property panes, so
 * its call log shows the order across all three. Tests send an event, or do something that raises
 * one, and compare the log with the expected calls. Which manager is active, whether the property
 * pane is visible and whether the hub is suppressed decide which calls appear. Units, drawing
 * options and hub are shared globals, so tests put values back where later ones depend on them.
 */
#include "measure/settings/definitions.h"
#include "measure/settings/units.h"
#include "tests/measure/layers/recording_host.h"

namespace kmeasure {
namespace {

class HubTest : public ktest::LayerTest {
 protected:
  ktest::RecordingPanes panes;
  void SetUp() override {
    LayerTest::SetUp();
    Hub().layerPane = &panes;
    Hub().measurePane = &panes;
    Hub().propertyPane = &panes;
  }
  // Sends one event and returns just the calls it caused, because the log is emptied first.
  // Without a third argument the event carries no record, which the edit events treat as a case of
  // its own.
  std::vector<std::string> Run(CLayerManager* lm, int code, const HubData& d = {}) {
    panes.calls.clear();
    NotifyLayerEvent(lm, code, d);
    return panes.calls;
  }
  using Calls = std::vector<std::string>;
};

TEST_F(HubTest, LoadingABlobMakesItsViewTheOneThePanesShow) {
  auto other = NewManager(&otherTag);
  other->CreateLayer(u"o");
  AddPoint(*other, 1, 1);
  SetActiveLayerSet(&windowTag);
  EXPECT_EQ(Hub().active, m.get());
  EXPECT_EQ(m->view->active, 1u);
  const auto blob = WriteBlobBytes(*other);
  panes.calls.clear();
  ASSERT_TRUE(LoadLayerBlob(*other, blob.data(), blob.size()));
  EXPECT_EQ(Hub().active, other.get());
  // The layer and the measure pane each log a plain rebuild; the property pane's calls carry the
  // grid prefix.
  EXPECT_EQ(panes.calls, (Calls{"rebuild", "rebuild", "grid:rebuild"}));
  // Removing all layers of the active set leaves no active set.
  other->RemoveAllLayers();
  EXPECT_EQ(Hub().active, nullptr);
}

TEST_F(HubTest, PaneReactionsFollowTheEventTable) {
  SetActiveLayerSet(&windowTag);
  auto other = NewManager(&otherTag);
  EXPECT_EQ(Run(m.get(), kEvLayerCreated), (Calls{"layer:append", "layer:redraw-from-1", "grid:rebuild"}));
  // The layer list shows the active set, so an event from another manager leaves it alone, but the
  // property grid is still rebuilt.
  EXPECT_EQ(Run(other.get(), kEvLayerCreated), (Calls{"grid:rebuild"}));  // not the active set
  EXPECT_EQ(Run(m.get(), kEvLayerRemoved),
            (Calls{"layer:delete-last", "layer:unselect", "layer:redraw-from-1", "grid:rebuild"}));
  EXPECT_EQ(Run(m.get(), kEvResolution), (Calls{"list:redraw", "grid:values"}));
  EXPECT_EQ(Run(m.get(), kEvShowAllAngles), (Calls{"grid:forget", "grid:rebuild"}));

  // Objects added while the custom-object tool has a type: the rows wait for code 26.
  bool typeChosen = true;
  Hub().customTypeChosen = [&] { return typeChosen; };
  // With a type chosen, the row update is missing here and comes with the completed combination
  // instead.
  EXPECT_EQ(Run(m.get(), kEvObjectsAdded), (Calls{"grid:rebuild"}));
  EXPECT_EQ(Run(m.get(), kEvCombinedCompleted), (Calls{"list:sync-rows", "grid:rebuild"}));
  typeChosen = false;
  EXPECT_EQ(Run(m.get(), kEvObjectsAdded), (Calls{"list:sync-rows", "grid:rebuild"}));

  // Edits: without a record the grid refreshes with cached values and the list is left alone.
  EXPECT_EQ(Run(m.get(), kEvObjectsEdited), (Calls{"grid:shape-cached"}));
  std::int32_t pos = 2;
  // The records differ in two ways that matter below. A first field of 1 makes the grid use cached
  // values and leaves the groups out of the list refresh; a null position pointer redraws the
  // whole list instead of single rows.
  LayerEventData fresh{0, 1, 0, &pos}, cached{1, 1, 0, &pos}, all{0, 3, -1, nullptr};
  EXPECT_EQ(Run(m.get(), kEvObjectsEdited, HubData{.record = &fresh}), (Calls{"list:rows+groups", "grid:shape"}));
  EXPECT_EQ(Run(m.get(), kEvObjectsEdited, HubData{.record = &cached}), (Calls{"list:rows", "grid:shape-cached"}));
  EXPECT_EQ(Run(m.get(), kEvObjectsEdited, HubData{.record = &all}), (Calls{"list:redraw", "grid:shape"}));

  // A hidden property pane reacts only to the codes that replace what it shows.
  panes.visible = false;
  // The grid call is missing here because the pane is hidden, whereas the next two events rebuild
  // it even so.
  EXPECT_EQ(Run(m.get(), kEvSelectionChanged), (Calls{"list:sync-selection"}));
  EXPECT_EQ(Run(m.get(), kEvStateReset), (Calls{"grid:rebuild"}));
  EXPECT_EQ(Run(m.get(), kEvLayersCleared), (Calls{"rebuild", "rebuild", "grid:rebuild"}));

  // Suppressed: nothing reaches the panes or the host.
  Hub().suppressed = true;
  events.clear();
  EXPECT_TRUE(Run(m.get(), kEvLayersCleared).empty());
  EXPECT_TRUE(events.empty());
}

// A change needs a slot that is valid, in use and different from the current one. Slots 0, 12 and
// -1 each fail one of these conditions and must raise no event.
TEST_F(HubTest, LengthUnitChangesOnlyToAnotherUsedSlot) {
  Units() = DefaultUnitTable();
  events.clear();
  SetLengthUnit(0);   // the current one
  SetLengthUnit(12);  // a free slot
  SetLengthUnit(-1);
  EXPECT_TRUE(events.empty());
  SetLengthUnit(3);
  EXPECT_EQ(Codes(), std::vector<int>{kEvLengthUnit});
  EXPECT_EQ(Units().lengthUnit, 3);
  // Changing the unit also updates the live settings, not just the table.
  EXPECT_EQ(LiveMeasureSettings().unitRatio, 1000);
  Units() = DefaultUnitTable();
  // Resetting the table does not touch the live settings, which would otherwise keep the ratio of
  // 1000 for later tests.
  RefreshLiveMeasureSettings();
}

TEST_F(HubTest, ScriptValuesAsText) {
  Units() = DefaultUnitTable();
  LuaObject angle, real;
  angle.valueKind = ValueKind::Angle;
  std::u16string t;
  Units().angleUnit = 1;
  ASSERT_TRUE(VariantToText(t, angle, ScriptValue{ScriptValue::Type::Number, false, 1.0, {}}));
  // 1 radian is 57.2958 degrees, shown with the default two decimals.
  EXPECT_EQ(t, u"57.30");
  Units().decimals = 0;
  ASSERT_TRUE(VariantToText(t, real, ScriptValue{ScriptValue::Type::Number, false, 2.6, {}}));
  // Without decimals the value is rounded, not cut: 2.6 becomes 3.
  EXPECT_EQ(t, u"3");
  ASSERT_TRUE(VariantToText(t, real, ScriptValue{ScriptValue::Type::String, false, 0, std::string(300, 'x')}));
  // Long strings are cut to 127 characters and still count as converted, unlike the empty value
  // below, which is refused.
  EXPECT_EQ(t.size(), 127u);
  EXPECT_FALSE(VariantToText(t, real, ScriptValue{}));
  Units() = DefaultUnitTable();
}

TEST_F(HubTest, ListRowClicksSelectOnlyInTheActiveView) {
  Shape* a = AddPoint(10, 10);
  Shape* b = AddPoint(20, 20);
  AddPoint(30, 30);
  Combine({a, b});
  // Starts from an empty selection, so the check after the next click proves that an inactive view
  // ignores it.
  m->ClearSelection();
  m->current->SelectListRow(a, nullptr);
  EXPECT_TRUE(m->view->selection.empty());
  SetActiveLayerSet(&windowTag);
  m->current->SelectListRow(b, nullptr);
  // Clicking the row of one member selects the whole combined object, in member order.
  EXPECT_EQ(m->view->selection, (std::vector<Shape*>{a, b}));
  m->current->SelectListRow(nullptr, &m->current->groups[0]);
  EXPECT_EQ(m->view->selection, (std::vector<Shape*>{a, b}));
}

TEST_F(HubTest, ManagersWithoutAViewRaiseNothing) {
  // With no window and no view there is nobody to tell, so a plain data manager can be changed
  // without touching the panes.
  CLayerManager data(nullptr, nullptr);
  panes.calls.clear();
  events.clear();
  data.SetResolution(100);
  data.CreateLayer();
  EXPECT_TRUE(panes.calls.empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(HubTest, UnitTextsOfValues) {
  Units() = DefaultUnitTable();
  Units().lengthUnit = 3;
  std::u16string t = u"5";
  AppendUnitAbbr(t, true);
  // The flag says whether the value is calibrated: true takes the chosen unit, slot 3 here, and
  // false takes the pixel text whatever is chosen.
  EXPECT_EQ(t, u"5mm");
  t = u"5";
  AppendUnitAbbr(t, false);  // uncalibrated: the pixel slot's text
  EXPECT_EQ(t, u"5px");
  Drawing().unitDisplay = false;
  t = u"5";
  AppendUnitAbbr(t, true);
  AppendAngleUnitSymbol(t);
  // With unit display off, both functions leave the text as it was.
  EXPECT_EQ(t, u"5");
  Drawing().unitDisplay = true;
  Units() = DefaultUnitTable();
}

struct ColourPanes : ktest::RecordingPanes {
  std::vector<COLORREF> got;
  PropertyPane::Colors grid{};
  // One override serves the layer pane and the measure pane, so each adds its text and background
  // colour to the same list.
  void SetColors(COLORREF text, COLORREF background) override { got.push_back(text), got.push_back(background); }
  void SetCustomColors(const Colors& c) override { grid = c; }
};

TEST(PaneServices, ColoursReachEveryPane) {
  ColourPanes p;
  // No fixture prepares the hub here, so the test starts from a fresh one. It resets the hub again
  // at the end, because the pointers set below refer to a local object.
  Hub() = HubState{};
  Hub().layerPane = &p, Hub().measurePane = &p, Hub().propertyPane = &p;
  SetMeasurePaneColors(0x111111, 0x222222, 0x333333);
  // The third colour does not go to the two lists; the grid uses it for group backgrounds and
  // lines.
  EXPECT_EQ(p.got, (std::vector<COLORREF>{0x111111, 0x222222, 0x111111, 0x222222}));
  EXPECT_EQ(p.grid.background, 0x222222u);
  EXPECT_EQ(p.grid.groupBackground, 0x333333u);
  EXPECT_EQ(p.grid.descriptionText, 0x111111u);
  EXPECT_EQ(p.grid.line, 0x333333u);
  Hub() = HubState{};
}

TEST(PaneServices, CaptionMenuUnderEnglishLosesItemTwoOnly) {
  struct Menu : PaneMenu {
    std::vector<std::u16string> items{u"Floating", u"Docking", u"Tabbed", u"Auto Hide", u"Hide"};
    int Count() const override { return int(items.size()); }
    void DeleteAt(int i) override { items.erase(items.begin() + i); }
    void SetTextAt(int i, std::u16string_view t) override { items[std::size_t(i)] = t; }
  } menu;
  UpdatePaneMenu(menu);
  // Positions count from 0, so item two is Tabbed. Comparing the full texts also shows that the
  // other captions were not replaced.
  EXPECT_EQ(menu.items, (std::vector<std::u16string>{u"Floating", u"Docking", u"Auto Hide", u"Hide"}));
}

}  // namespace
}  // namespace kmeasure

/*
 * Covers the editing rules of a layer manager: creating, switching, hiding and removing layers,
 * selecting and combining objects, changing their drawing order, and deleting or moving them. Most
 * tests first build a state, clear the recorded events, run one command, and then compare both the
 * result and the exact list of events. Question boxes are answered from the variable answer, and
 * their texts are collected in boxes. The position in a layer's object list is the drawing order,
 * with the last object on top.
 */
#include "tests/measure/layers/recording_host.h"

namespace kmeasure {
namespace {

using ktest::LayerTest;

TEST_F(LayerTest, LayerNamesKeepAtMostSixtyThreeCharacters) {
  // Lengths around the limit: 62 and 63 are kept whole and 70 is cut to 63, which leaves room for
  // a terminator in the 64-character name field of a blob.
  const std::u16string n62(62, u'a'), n63(63, u'b'), n70(70, u'c');
  EXPECT_EQ(m->CreateLayer(n62.c_str())->Name(), n62);
  EXPECT_EQ(m->CreateLayer(n63.c_str())->Name(), n63);
  EXPECT_EQ(m->CreateLayer(n70.c_str())->Name(), n70.substr(0, 63));
  EXPECT_EQ(m->CreateLayer()->Name(), u"");
  // A new layer becomes the current one, so after four of them the index is 3.
  EXPECT_EQ(m->currentIndex, 3);
}

TEST_F(LayerTest, CurrentLayerChanges) {
  m->CreateLayer(u"a");
  m->CreateLayer(u"b");
  events.clear();
  modified = 0;
  // Layer 1 is current already, so nothing is raised and nothing counts as modified.
  EXPECT_EQ(m->SetCurrentLayer(1), 1);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(modified, 0);

  // Written directly, because this state is needed without the event that a toggle would raise.
  m->layers[0]->visible = 0;
  EXPECT_EQ(m->SetCurrentLayer(0), 0);
  EXPECT_EQ(m->layers[0]->visible, 1u);  // the current layer is always shown
  events.clear();
  // An index out of range is not ignored: it leaves the set without a current layer. The event
  // carries the old index 0 and the new index -1.
  EXPECT_EQ(m->SetCurrentLayer(5), -1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, kEvCurrentLayer);
  EXPECT_EQ(events[0].index, 0);
  EXPECT_EQ(events[0].index2, -1);
  EXPECT_EQ(events[0].window, &windowTag);
  EXPECT_EQ(m->current, nullptr);
}

TEST_F(LayerTest, RemovingLayers) {
  EXPECT_FALSE(m->RemoveLayer(0));
  EXPECT_EQ(boxes, std::vector<std::u16string>{u"ids_only1layer"});
  m->CreateLayer(u"a");
  m->CreateLayer(u"b");
  CLayer* c = m->CreateLayer(u"c");
  boxes.clear();
  EXPECT_FALSE(m->RemoveLayer(2));
  // Index 3 does not exist and fails without a message, which is why two boxes are expected below
  // for three failed calls.
  EXPECT_FALSE(m->RemoveLayer(3));
  answer = kIdNo;
  EXPECT_FALSE(m->RemoveLayer(0));
  EXPECT_EQ(boxes, (std::vector<std::u16string>{u"ids_removecurrent", u"ids_removelayer"}));
  answer = kIdYes;
  events.clear();
  EXPECT_TRUE(m->RemoveLayer(0));
  EXPECT_EQ(m->current, c);
  // The same layer stays current, but its index drops from 2 to 1 because a layer below it went.
  EXPECT_EQ(m->currentIndex, 1);
  ASSERT_EQ(Codes(), std::vector<int>{kEvLayerRemoved});
  // The event gives the position the layer had before it was removed.
  EXPECT_EQ(events[0].index, 0);
}

TEST_F(LayerTest, VisibilityOfOtherLayersOnly) {
  m->CreateLayer(u"a");
  m->CreateLayer(u"b");
  events.clear();
  // Layer 1 is current and has to stay visible, and layer 7 does not exist; both calls do nothing.
  m->ToggleLayerVisible(1);
  m->ToggleLayerVisible(7);
  EXPECT_TRUE(events.empty());
  m->ToggleLayerVisible(0);
  EXPECT_EQ(m->layers[0]->visible, 0u);
  EXPECT_EQ(Codes(), std::vector<int>{kEvLayerVisibility});
}

TEST_F(LayerTest, SelectionEventsOnlyWhenTheSetChanges) {
  Shape* a = AddPoint(10, 10);
  Shape* b = AddPoint(20, 20);
  CLayerView& v = *m->view;
  events.clear();
  v.Select(a, true, false);
  EXPECT_EQ(Codes(), (std::vector<int>{kEvSelectionChanged, kEvObjectsSelected}));
  events.clear();
  v.Select(a, true, false);  // again the only selected object
  EXPECT_TRUE(events.empty());
  v.Select(b, true, true);
  events.clear();
  m->ClearSelection();
  EXPECT_EQ(Codes(), std::vector<int>{kEvSelectionChanged});
  EXPECT_TRUE(v.selection.empty());

  m->current->SelectAll();
  events.clear();
  // Everything is selected already, so the second call changes nothing and must stay silent.
  m->current->SelectAll();
  EXPECT_TRUE(events.empty());
}

TEST_F(LayerTest, CombinedObjectsSelectTogetherUnlessAMemberIsGrabbed) {
  Shape* a = AddPoint(10, 10);
  Shape* b = AddPoint(20, 20);
  Shape* c = AddPoint(30, 30);
  CLayerView& v = *m->view;
  v.Select(a, false, false);
  v.Select(c, false, true);
  modified = 0;
  // True combines the selected objects, false dissolves combined ones.
  m->current->CombineSelected(true);
  EXPECT_EQ(modified, 1);  // a combination is a change that has to be saved
  ASSERT_EQ(m->current->groups.size(), 1u);
  // Members stand together in the drawing order.
  EXPECT_EQ(Order(*m->current), (std::vector<Shape*>{a, c, b}));

  m->ClearSelection();
  // The fourth argument widens the selection to the whole combined object. The focus then goes to
  // its first member a, although c was the one picked.
  v.Select(c, true, false, true);
  EXPECT_EQ(v.selection, (std::vector<Shape*>{a, c}));
  EXPECT_EQ(m->GetFocusedShape(), a);
  EXPECT_TRUE(UpdateUncombineCommand(m.get()));
  // Ctrl+click: the member alone.
  EXPECT_EQ(m->SelectForPartDrag(c, POINT{30, 30}), -1);
  EXPECT_EQ(v.selection, std::vector<Shape*>{c});
  // Uncombining needs the first member in the selection, and c is the second.
  EXPECT_FALSE(UpdateUncombineCommand(m.get()));
  v.Select(b, false, true);
  EXPECT_EQ(m->GetFocusedShape(), nullptr);  // not all of one combined object
}

TEST_F(LayerTest, UncombineDissolvesEveryCombinedObjectWhoseFirstMemberIsSelected) {
  std::vector<Shape*> s;
  for (int i = 0; i < 5; ++i) s.push_back(AddPoint(10 * i, 10));
  CLayerView& v = *m->view;
  Combine({s[0], s[1]});
  Combine({s[2], s[3]});
  // The selection holds the first member of each combined object plus s4, which belongs to none.
  v.Select(s[0], false, false), v.Select(s[2], false, true), v.Select(s[4], false, true);
  m->current->CombineSelected(true);  // refused: members of other combined objects
  EXPECT_EQ(m->current->groups.size(), 2u);
  // One call dissolves both combined objects; the free object s4 does not get in the way.
  m->current->CombineSelected(false);
  EXPECT_TRUE(m->current->groups.empty());
}

TEST_F(LayerTest, DrawingOrderCommands) {
  std::vector<Shape*> s;
  for (int i = 0; i < 5; ++i) s.push_back(AddPoint(10 * i, 10));
  CLayerView& v = *m->view;
  // s1..s3 combined; s0 below it.
  Combine({s[1], s[2], s[3]});

  v.Select(s[0], false, false);
  m->current->MoveUp();  // jumps over the whole combined object
  EXPECT_EQ(Order(*m->current), (std::vector<Shape*>{s[1], s[2], s[3], s[0], s[4]}));

  v.Select(s[4], false, false);
  events.clear();
  invalidated = 0;
  m->current->MoveUp();  // already on top: nothing moves, but it still counts as a change
  EXPECT_EQ(Order(*m->current), (std::vector<Shape*>{s[1], s[2], s[3], s[0], s[4]}));
  EXPECT_EQ(Codes(), std::vector<int>{kEvDrawingOrder});
  EXPECT_GT(invalidated, 0);

  // Picks all three members through one of them, so the commands below move them as a block and
  // keep their order inside it.
  v.Select(s[2], false, false, true);
  m->current->BringToFront();
  EXPECT_EQ(Order(*m->current), (std::vector<Shape*>{s[0], s[4], s[1], s[2], s[3]}));
  // One step down passes one neighbour: the block moves below s4 and stays above s0.
  m->current->MoveDown();
  EXPECT_EQ(Order(*m->current), (std::vector<Shape*>{s[0], s[1], s[2], s[3], s[4]}));
  m->current->SendToBack();
  EXPECT_EQ(Order(*m->current), (std::vector<Shape*>{s[1], s[2], s[3], s[0], s[4]}));
  events.clear();
  // The block is at the bottom already. As with MoveUp on top, the order stays and the event is
  // raised all the same.
  m->current->MoveDown();
  EXPECT_EQ(Order(*m->current), (std::vector<Shape*>{s[1], s[2], s[3], s[0], s[4]}));
  EXPECT_EQ(Codes(), std::vector<int>{kEvDrawingOrder});
}

TEST_F(LayerTest, DeletingSelectedObjectsRaisesOneEventWithTheirPositions) {
  std::vector<Shape*> s;
  for (int i = 0; i < 5; ++i) s.push_back(AddPoint(10 * i, 10));
  CLayerView& v = *m->view;
  v.Select(s[3], false, false), v.Select(s[0], false, true), v.Select(s[2], false, true);
  answer = kIdNo;
  // The second argument asks first; the answer No has to leave all five objects in place.
  m->current->RemoveSelected(false, true);
  EXPECT_EQ(m->current->objects.size(), 5u);
  answer = kIdYes;
  events.clear();
  m->current->RemoveSelected(false, true);
  ASSERT_EQ(Codes(), std::vector<int>{kEvObjectsRemoved});
  EXPECT_EQ(events[0].count, 3);
  // Positions are listed in the order of selection and refer to the list before anything was
  // removed. Applying them one after another to a shrinking list would hit the wrong rows.
  EXPECT_EQ(events[0].positions, (std::vector<int>{3, 0, 2}));
  EXPECT_EQ(Order(*m->current), (std::vector<Shape*>{s[1], s[4]}));
  EXPECT_TRUE(v.selection.empty());
}

TEST_F(LayerTest, ClearingLayersAsksAndTellsThePanes) {
  AddPoint(1, 1);
  m->CreateLayer(u"two");
  AddPoint(2, 2);
  // True empties the layers but keeps both of them; false, further below, removes the layers as
  // well. Each asks with its own question.
  m->ClearLayers(true);
  EXPECT_EQ(m->layers.size(), 2u);
  EXPECT_EQ(m->CountLayerObjects(), 0);
  EXPECT_EQ(Codes().back(), kEvLayersCleared);
  m->ClearLayers(false);
  EXPECT_TRUE(m->layers.empty());
  EXPECT_EQ(m->currentIndex, -1);
  EXPECT_EQ(boxes, (std::vector<std::u16string>{u"ids_layerclearobj", u"ids_layerclear"}));
}

TEST_F(LayerTest, ImageRectResolutionOffsetAndRubberBand) {
  events.clear();
  // A rectangle without width, with left and right both 5, is ignored.
  m->SetImageRect(RECT{5, 5, 5, 100});
  EXPECT_TRUE(events.empty());
  m->SetImageRect(RECT{0, 0, 640, 480});
  EXPECT_EQ(Codes(), std::vector<int>{kEvImageRect});
  Shape* a = AddPoint(100, 100);
  Shape* b = AddPoint(300, 300);
  const RECT a0 = a->bounds, b0 = b->bounds;
  m->OffsetAll(0, 0);
  events.clear();
  m->OffsetAll(-5, 5);  // the image origin moved: objects move the other way
  EXPECT_EQ(Codes(), std::vector<int>{kEvOffsetAll});
  EXPECT_EQ(a->bounds.left, a0.left + 5);
  EXPECT_EQ(b->bounds.top, b0.top - 5);

  // Zoom 2:1 scrolled by 10: client 110..430 is image 50..210.
  m->view->zoomNumerator = 2;
  m->view->scroll = POINT{10, 10};
  events.clear();
  // The client edges convert as (110 - 10) / 2 = 50 and (430 - 10) / 2 = 210. Object a lies near
  // 105, 95 after the offset and is inside, while b near 305, 295 is outside.
  m->current->SelectInRect(RECT{110, 110, 430, 430});
  EXPECT_EQ(m->view->selection, std::vector<Shape*>{a});
  EXPECT_EQ(Codes(), (std::vector<int>{kEvSelectionChanged, kEvObjectsSelected}));
  EXPECT_TRUE(m->Nudge(POINT{1, 0}, kFullRefresh));
  // 5 from the offset plus 1 from the nudge.
  EXPECT_EQ(a->bounds.left, a0.left + 6);
}

TEST_F(LayerTest, FindLayerManagerNeverReturnsADestroyedManager) {
  EXPECT_EQ(FindLayerManager(&windowTag), m.get());
  EXPECT_EQ(FindLayerManager(nullptr), nullptr);
  // Destroying the manager has to take it out of the lookup; otherwise the next search for the
  // same window could find the dead one.
  m.reset();
  auto again = NewManager(&windowTag);  // a new view at the old window's address
  EXPECT_EQ(FindLayerManager(&windowTag), again.get());
  EXPECT_EQ(FindLayerManager(&otherTag), nullptr);
}

TEST_F(LayerTest, AddedObjectsKeepOnlyTheirLabelItems) {
  auto* p = new Point(POINT{1, 1}, LiveMeasureSettings());
  // The three bits make 0x806. Adding the object clears 0x4 and keeps the other two, which gives
  // 0x802.
  p->labelMix = 0x2 | 0x4 | 0x800;
  m->CreateLayer();
  events.clear();
  m->AddShape(p);
  EXPECT_EQ(p->labelMix, 0x802u);
  // The layer stores the passed object itself, not a copy, so p can still be inspected after
  // AddShape.
  EXPECT_EQ(p->layer, m->current);
  EXPECT_EQ(Codes(), std::vector<int>{kEvObjectsAdded});
}

}  // namespace
}  // namespace kmeasure

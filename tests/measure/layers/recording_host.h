// A layer manager without a window: the panes, the host callback, the message boxes and the
// view's callbacks of the event hub record what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "measure/layers/blob.h"
#include "measure/layers/layers.h"
#include "measure/settings/drawing_settings.h"
#include "measure/shapes/point.h"

namespace ktest {

// One call of the host callback, copied out of the hub's data while the callback runs, so a test
// can compare it later without holding the hub's pointers.
struct Event {
  int code;
  kmeasure::ViewWindow window;
  int index, index2;
  int count;
  // Stays empty when the record is missing or carries no index array, so count can be above zero
  // with no positions here.
  std::vector<int> positions;
  bool hasRecord;
};

// One object plays three panes and writes to a single list, which lets a test check the order of
// calls across the panes. The prefixes layer, list and grid tell the entries apart; RebuildRows
// alone records a bare "rebuild".
struct RecordingPanes : kmeasure::LayerListPane, kmeasure::MeasureListPane, kmeasure::PropertyPane {
  std::vector<std::string> calls;
  bool visible = true;
  void RebuildRows() override { calls.push_back("rebuild"); }
  void AppendRow() override { calls.push_back("layer:append"); }
  void DeleteLastRow() override { calls.push_back("layer:delete-last"); }
  void UnselectAllRows() override { calls.push_back("layer:unselect"); }
  void RedrawRowsFrom(int row) override { calls.push_back("layer:redraw-from-" + std::to_string(row)); }
  void Redraw() override { calls.push_back("layer:redraw"); }
  void SyncRows() override { calls.push_back("list:sync-rows"); }
  void RedrawAll() override { calls.push_back("list:redraw"); }
  void RedrawRows(const kmeasure::LayerEventData&, bool withGroups) override {
    calls.push_back(withGroups ? "list:rows+groups" : "list:rows");
  }
  void SyncSelection() override { calls.push_back("list:sync-selection"); }
  bool IsVisible() const override { return visible; }
  void Rebuild() override { calls.push_back("grid:rebuild"); }
  void RefreshValues() override { calls.push_back("grid:values"); }
  void RefreshShape(bool cache) override { calls.push_back(cache ? "grid:shape-cached" : "grid:shape"); }
  void RefreshAppearance() override { calls.push_back("grid:appearance"); }
  void ForgetShown() override { calls.push_back("grid:forget"); }
};

class LayerTest : public ::testing::Test {
 protected:
  // Only the addresses matter: SetUp passes &windowTag as the window that identifies the manager.
  int windowTag = 0, otherTag = 0;
  std::vector<Event> events;
  std::vector<std::u16string> boxes;
  int answer = kmeasure::kIdYes;
  int modified = 0, invalidated = 0;
  std::unique_ptr<kmeasure::CLayerManager> m;

  void SetUp() override {
    // The hub state outlives the fixture, so a test starts from a default one and leaves a default
    // one behind in TearDown.
    kmeasure::Hub() = kmeasure::HubState{};
    kmeasure::SetMeasureEventHostCallback([this](int code, kmeasure::ViewWindow w, const kmeasure::HubData& d) {
      Event e{code, w, d.index, d.index2, d.record ? d.record->count : 0, {}, d.record != nullptr};
      // The array has no length of its own; the record's count says how many indices to copy.
      if (d.record && d.record->objectIndices)
        e.positions.assign(d.record->objectIndices, d.record->objectIndices + d.record->count);
      events.push_back(e);
    });
    kmeasure::SetLayerMessageBox([this](std::u16string_view key, unsigned) {
      boxes.emplace_back(key);
      return answer;
    });
    m = NewManager(&windowTag);
    // Drops whatever building the manager sent, so the list begins with the events the test itself
    // causes.
    events.clear();
  }
  void TearDown() override {
    // The manager is destroyed first, while the hub and the message box are still set up for it.
    // The box callback captures this fixture and so must be removed before the fixture goes.
    m.reset();
    kmeasure::Hub() = kmeasure::HubState{};
    kmeasure::SetLayerMessageBox(nullptr);
  }

  // Managers made here share the fixture's counters, so with two of them modified and invalidated
  // are sums over both.
  std::unique_ptr<kmeasure::CLayerManager> NewManager(const void* window) {
    auto lm = std::make_unique<kmeasure::CLayerManager>(window, [this](kmeasure::ViewWindow) { ++modified; });
    lm->invalidate = [this] { ++invalidated; };
    lm->SetImageRect(RECT{0, 0, 1000, 800});
    return lm;
  }

  kmeasure::Shape* AddPoint(kmeasure::CLayerManager& lm, int x, int y) {
    // A second point joins the current layer; a layer is created only when there is none.
    if (!lm.current) lm.CreateLayer();
    auto* p = new kmeasure::Point(POINT{x, y}, kmeasure::LiveMeasureSettings());
    // The layer keeps its objects in smart pointers, so the pointer returned below is for looking
    // only and must not be deleted.
    lm.AddShape(p);
    return p;
  }
  kmeasure::Shape* AddPoint(int x, int y) { return AddPoint(*m, x, y); }

  // Selects the objects in this order and combines them.
  void Combine(kmeasure::CLayerManager& lm, std::initializer_list<kmeasure::Shape*> members) {
    // Clears the earlier selection, since the calls in the loop add to it and a leftover object
    // would be combined too.
    lm.view->Select(nullptr, false, false);
    for (kmeasure::Shape* s : members) lm.view->Select(s, false, true);
    lm.current->CombineSelected(true);
  }
  void Combine(std::initializer_list<kmeasure::Shape*> members) { Combine(*m, members); }

  std::vector<int> Codes() const {
    std::vector<int> c;
    for (const Event& e : events) c.push_back(e.code);
    return c;
  }
  // Raw pointers in the layer's own order, to be compared by identity with what AddPoint returned.
  std::vector<kmeasure::Shape*> Order(const kmeasure::CLayer& l) const {
    std::vector<kmeasure::Shape*> v;
    for (auto& o : l.objects) v.push_back(o.get());
    return v;
  }
};

}  // namespace ktest

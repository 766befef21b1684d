// The layer event hub: every change to layers, objects, selection, units or decimals is raised as a
// numbered event; the hub updates the layer list, the measurement list and the property grid of the
// active layer set and then passes the event to the host callback. Process-wide state of the
// user-interface thread: the active layer manager, the suppression flag, the three panes and the
// host callback.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/layers/services.h"
#include "measure/shapes/host.h"
#include "platform/base/wintypes.h"

namespace kmeasure {

class CLayerManager;
class CLayer;
struct LuaObject;

using LayerEventData = LayerEvent;  // cache flag, count, layer index, object positions

enum LayerEventCode : int {
  kEvAllLayersRemoved = 0,
  kEvStateReset = 1,
  kEvLayerSetLoaded = 2,
  kEvResolution = 3,
  kEvImageRect = 4,
  kEvLayerCreated = 5,
  kEvLayerRemoved = 6,
  kEvLayerVisibility = 7,
  kEvCurrentLayer = 8,
  kEvDrawingOrder = 9,
  kEvObjectsAdded = 10,
  kEvObjectsRemoved = 11,
  kEvObjectsEdited = 12,
  kEvObjectProperties = 13,
  kEvSelectionChanged = 14,
  kEvObjectsSelected = 15,
  kEvNameChanged = 16,
  kEvUnitTable = 17,
  kEvLengthUnit = 18,
  kEvAngleUnit = 19,
  kEvDecimals = 20,
  kEvShowAllAngles = 21,
  kEvOffsetAll = 23,
  kEvObjectFinished = 24,
  kEvCombinedCompleted = 26,
  kEvShowSubobj = 27,
  kEvLayersCleared = 29,
};

// What an event carries besides its code.
struct HubData {
  const CLayerManager* manager = nullptr;
  const LayerEventData* record = nullptr;  // object events
  const CLayer* layer = nullptr;           // 5: the new layer
  int index = -1;                          // 5 new, 6 removed, 7 shown/hidden, 8 old, 9 the layer
  int index2 = -1;                         // 8: new index
  RECT rect{};                             // 4
};

// The reactions of the three panes; the windows implement them, tests record them.
class LayerListPane {
 public:
  virtual ~LayerListPane() = default;
  virtual bool HasWindow() const { return true; }
  virtual void SetColors(COLORREF /*text*/, COLORREF /*background*/) {}
  virtual void RebuildRows() = 0;
  virtual void AppendRow() = 0;
  virtual void DeleteLastRow() = 0;
  virtual void UnselectAllRows() = 0;
  virtual void RedrawRowsFrom(int row) = 0;
  virtual void Redraw() = 0;
};

class MeasureListPane {
 public:
  virtual ~MeasureListPane() = default;
  virtual bool HasWindow() const { return true; }
  virtual void SetColors(COLORREF /*text*/, COLORREF /*background*/) {}
  virtual void RebuildRows() = 0;
  virtual void SyncRows() = 0;
  virtual void RedrawAll() = 0;
  // Rows of the listed objects; with withGroups also their combined objects and the row-type rows.
  virtual void RedrawRows(const LayerEventData& record, bool withGroups) = 0;
  virtual void SyncSelection() = 0;
};

class PropertyPane {
 public:
  virtual ~PropertyPane() = default;
  virtual bool IsVisible() const = 0;
  virtual void Rebuild() = 0;
  virtual void RefreshValues() = 0;
  virtual void RefreshShape(bool cacheAllowed) = 0;
  virtual void RefreshAppearance() = 0;
  virtual void ForgetShown() = 0;
  struct Colors {
    COLORREF background, text, groupBackground, groupText, descriptionBackground, descriptionText, line;
  };
  // Sets the grid's custom colours and repaints it.
  virtual void SetCustomColors(const Colors&) {}
};

// The caption menu of a docking pane, as the window layer's menu presents it.
class PaneMenu {
 public:
  virtual ~PaneMenu() = default;
  virtual int Count() const = 0;
  virtual void DeleteAt(int position) = 0;
  // Replaces the text of an item, keeping its command id and its states.
  virtual void SetTextAt(int position, std::u16string_view text) = 0;
};

using HostCallback = std::function<void(int code, ViewWindow window, const HubData& data)>;

struct HubState {
  CLayerManager* active = nullptr;
  bool suppressed = false;
  LayerListPane* layerPane = nullptr;
  MeasureListPane* measurePane = nullptr;
  PropertyPane* propertyPane = nullptr;
  HostCallback host;
  // A tool window that follows the objects of a view (the line profile); told after the host.
  HostCallback observer;
  // Whether the custom-object tool has a measurement type chosen (its rows appear only at 26).
  std::function<bool()> customTypeChosen;
};
HubState& Hub();

void NotifyLayerEvent(CLayerManager* manager, int code, const HubData& data = {});
// Makes the manager of the window the one the panes show.
void SetActiveLayerSet(ViewWindow window);
void SetMeasureEventHostCallback(HostCallback cb);

// The panes' colours after their creation and on every change of the visual theme.
void SetMeasurePaneColors(COLORREF text, COLORREF background, COLORREF line);
// Drops item 2 of a pane's caption menu and, outside English, translates items 0 to 3.
void UpdatePaneMenu(PaneMenu& menu);

// Units and label helpers of the value texts.
void AppendUnitAbbr(std::u16string& text, bool calibrated);
void AppendUnitAbbrSquared(std::u16string& text, bool calibrated);
void AppendAngleUnitSymbol(std::u16string& text);
// Makes a used unit slot other than the current one the current length unit (event 18).
void SetLengthUnit(int index);

// A script result as shown in a cell (at most 127 units).
struct ScriptValue {
  enum class Type { Empty, Bool, Number, String } type = Type::Empty;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8
};
// False for an empty value (an evaluation error); otherwise the text.
bool VariantToText(std::u16string& out, const LuaObject& script, const ScriptValue& value);

// Flips "ShowSubobj", stores it and rebuilds the measurement list (event 27).
void ToggleShowSubobj();

// Whether Uncombine applies to the selection of the active manager.
bool UpdateUncombineCommand(const CLayerManager* manager);

}  // namespace kmeasure

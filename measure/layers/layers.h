// The layers of an image view and their manager: named lists of measurement objects with their
// combined objects, the current layer, the image rectangle and resolution, the zoom and scroll
// mapping and the selection. Every change is raised as a layer event through the hub. The model
// runs without a window: the view is reached only through the modified callback and the
// invalidate hook.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measure/layers/hub.h"
#include "measure/shapes/shape.h"

namespace kimage {
class Dib;
}
namespace gfx {
class Canvas;
}

namespace kmeasure {

// Objects of one layer acting together.
struct ShapeGroup {
  std::string type;  // key of a measurement type; empty for a plain combination
  std::uint8_t closed = 1;
  std::vector<Shape*> members;  // owned by the layer, in the order they were added
  std::u16string name;
  std::map<std::int32_t, std::u16string> values;
  bool Contains(const Shape* s) const;
};

class CLayer final : public LayerHost {
 public:
  std::vector<std::unique_ptr<Shape>> objects;  // drawing order: the last one is on top
  std::vector<ShapeGroup> groups;
  char16_t name[64]{};
  std::uint32_t visible = 1;
  CLayerManager* owner = nullptr;

  explicit CLayer(CLayerManager* manager, const char16_t* layerName = nullptr);
  ~CLayer() override;

  std::u16string Name() const;
  int IndexOf(const Shape* s) const;
  int Index() const;  // in the manager, -1 when absent

  void AddShape(Shape* shape) override;
  void EraseShape(Shape* shape);
  void DeleteShape(Shape* shape);
  // Takes an object out without deleting it; the caller owns it.
  std::unique_ptr<Shape> DetachShape(Shape* shape);
  void RemoveSelected(bool cut, bool confirm);
  ShapeGroup GroupOf(const Shape* s) const;
  const ShapeGroup* FindGroup(const Shape* s) const;
  // Removes every object and combined object.
  void Clear();

  void SelectAll();
  void SelectInRect(const RECT& client);
  void BringToFront();
  void SendToBack();
  void MoveUp();
  void MoveDown();
  void CombineSelected(bool combine);
  // A click on a measurement-list row: the row's object with its combined object, or the members
  // of the combined object the row stands for (only while the view is the active one).
  void SelectListRow(Shape* rowObject, const ShapeGroup* rowGroup);

  // Clipboard (the selection, or every object when the list is empty).
  bool CopySelectionToClipboard(const std::vector<Shape*>& list);
  bool PasteFromClipboard();

  // LayerHost
  int ZoomNumerator() const override;
  int ZoomDenominator() const override;
  POINT ScrollOrigin() const override;
  RECT ImageRect() const override;
  double Resolution() const override;
  const kimage::Dib* Image() const override;
  const MeasureSettings& Settings() const override;
  int ScreenDpi() const override;
  const LOGFONTW* LabelFont() const override;
  int ObjectCount() const override { return int(objects.size()); }
  const Shape* ObjectAt(int index) const override;
  int LayerIndex() const override { return Index(); }
  bool LayerVisible() const override { return visible != 0; }
  void InvalidateClient() override;
  void InvalidateShapeArea(const Shape& shape) override;
  void CallViewCallback() override;
  void NotifyLayerEvent(int code, const LayerEvent& event) override;
  void RefreshObjectViews(const Shape& shape, const LayerEvent& event) override;
  bool IsSelected(const Shape& shape) const override;

 private:
  void MoveEntries(const std::vector<Shape*>& moving, int insertBefore);
  std::vector<Shape*> MovingSet(Shape* focused) const;
  void AfterOrderChange();
};

class CLayerView {
 public:
  ViewWindow window = nullptr;
  CLayerManager* owner = nullptr;
  std::int32_t zoomNumerator = 1, zoomDenominator = 1;
  POINT scroll{};
  std::uint32_t active = 0;
  std::vector<Shape*> selection;
  std::int32_t focusedMember = -1;
  std::int32_t grabbedPart = -1;

  bool Contains(const Shape* s) const;
  // See the selection rules: add keeps the present selection, wholeGroup takes the object's
  // combined object along.
  void Select(Shape* shape, bool notify, bool add, bool wholeGroup = false);
  void SelectGroup(const ShapeGroup& group);
  void Deselect(Shape* shape);
  void ClearSelectionList();
  void RefreshAfterEdit();
  // Raises 14 (and 15) when the sorted selection differs from before.
  void NotifyIfChanged(const std::vector<Shape*>& before);
};

using ModifiedCallback = std::function<void(ViewWindow)>;

class CLayerManager {
 public:
  ViewWindow window = nullptr;
  const kimage::Dib* image = nullptr;
  ModifiedCallback modified;
  std::vector<std::unique_ptr<CLayer>> layers;
  CLayer* current = nullptr;
  std::int32_t currentIndex = -1;
  RECT imageRect{};
  double resolution = 0;
  std::int32_t kept = 0;
  std::unique_ptr<LOGFONTW> exportFont;
  std::unique_ptr<CLayerView> view;
  std::uint8_t labelsStale = 1;
  // Repaints the view (erasing); the view installs it.
  std::function<void()> invalidate;
  // Repaints what one object covers (before and after a change); without it the whole view.
  std::function<void(const Shape&)> invalidateShape;
  // The settings objects read (the program's live settings unless a test gives its own).
  const MeasureSettings* settings = nullptr;

  CLayerManager(ViewWindow viewWindow, ModifiedCallback callback);
  ~CLayerManager();
  CLayerManager(const CLayerManager&) = delete;
  CLayerManager& operator=(const CLayerManager&) = delete;

  void ResetState();
  int CountLayerObjects() const;

  CLayer* CreateLayer(const char16_t* name = nullptr);
  bool RemoveLayer(int index);
  int SetCurrentLayer(int index);
  void ToggleLayerVisible(int index);
  void RemoveAllLayers();
  void ClearLayers(bool objectsOnly);
  void SetImageRect(const RECT& r);
  void SetResolution(double pixelsPerMetre);
  void SetImage(const kimage::Dib* dib);
  void OffsetAll(int dx, int dy);
  // The picture under the objects was turned (quarters clockwise as shown, its size before): every
  // object goes with its pixels.
  void TurnAll(int quarters, LONG width, LONG height);

  void AddShape(Shape* shape);
  Shape* GetFocusedShape() const;
  int GetFocusedDescriptor(ShapeDescriptor& d) const;
  bool Nudge(POINT delta, unsigned flags);
  Shape* HitTestObjects(POINT imagePoint) const;
  Shape* HitTestLabels(POINT client, int* labelIndex) const;
  int SelectForPartDrag(Shape* shape, POINT imagePoint);
  void ClearSelection();
  void SetHighlight();

  // Layer > Scale Bar: asks the length and adds a scale bar at the image point.
  bool ScalebarCommand(POINT imagePoint);

  void DrawGdi(gfx::Canvas& dc, bool exportMode, int labelPoints, int weight);
  void DrawD2D(gfx::Canvas& rt);

  // Layer blob (the blob module).
  std::uint32_t GetBlobSize() const;
  bool WriteBlob(std::uint8_t* buffer) const;

  // Helpers of the layer operations.
  void Invalidate();
  void CallModified();
  void MarkLabelsStale() { labelsStale = 1; }
  bool IsActive() const { return Hub().active == this; }
};

// The manager of a view window (null for none).
CLayerManager* FindLayerManager(ViewWindow window);
const std::vector<CLayerManager*>& LayerManagers();

std::u16string LayerBackgroundText();

// The scale-bar command's dialogs and object, installed by the dialogs and the scale-bar kind.
struct ScalebarHooks {
  std::function<std::optional<int>(int initialPixels)> askPixels;  // none: cancelled
  std::function<std::optional<double>()> askLength;                // in the current unit
  // unitLength 0 for a bar of pixelLength pixels; pixelLength -1 for a bar of unitLength.
  std::function<Shape*(POINT at, double unitLength, int pixelLength)> create;
};
void SetScalebarHooks(ScalebarHooks hooks);

// Abandons what the mouse tools are drawing in the manager's current layer.
void CancelAllTools(CLayerManager* manager);

// After the measurement types were replaced (a definitions dialog, a measure-table import):
// combined objects whose type is gone become plain combinations. Returns how many changed.
int RepairGroupTypes();

// After the measurement options changed: every view lays out its labels again and repaints.
void ApplyMeasurementSettings();

}  // namespace kmeasure

// What a measurement object needs of the layer that holds it and of that layer's manager and view:
// the zoom mapping, the image rectangle, resolution and picture, the settings, the screen DPI, its
// neighbours in the layer and the change notifications. The layer module implements it; tests use
// a fake, so objects run without a window.
#pragma once

#include <cstdint>

#include "measure/shapes/settings.h"
#include "platform/base/wintypes.h"

namespace kimage {
class Dib;
}

namespace kmeasure {

class Shape;

// The record handed with layer events: which objects of which layer changed.
struct LayerEvent {
  std::uint8_t quick = 0;
  std::int32_t count = 1;
  std::int32_t layerIndex = -1;
  const std::int32_t* objectIndices = nullptr;
};

class LayerHost {
 public:
  virtual ~LayerHost() = default;

  // View state: an image length v is drawn as MulDiv(v, numerator, denominator) client pixels;
  // the scroll origin is added to zoomed coordinates to give client coordinates.
  virtual int ZoomNumerator() const = 0;
  virtual int ZoomDenominator() const = 0;
  virtual POINT ScrollOrigin() const = 0;

  virtual RECT ImageRect() const = 0;            // edges inside
  virtual double Resolution() const = 0;         // pixels per metre; 0 when uncalibrated
  virtual const kimage::Dib* Image() const = 0;  // null when the view holds no picture
  virtual const MeasureSettings& Settings() const = 0;
  virtual int ScreenDpi() const = 0;
  virtual const LOGFONTW* LabelFont() const { return nullptr; }  // null: the application default

  // The layer's objects in list order, and this layer's index in its manager (-1 when absent).
  virtual int ObjectCount() const = 0;
  virtual const Shape* ObjectAt(int index) const = 0;
  virtual int LayerIndex() const = 0;
  virtual bool LayerVisible() const = 0;
  // The list row of the combined object holding the object at index, -1 when none.
  virtual int GroupRowOfObject(int /*index*/) const { return -1; }

  // Invalidates the whole client area of the view (erasing) and sets the dirty flag.
  virtual void InvalidateClient() = 0;
  // Invalidates what the object covers on screen; hosts that cannot tell repaint everything.
  virtual void InvalidateShapeArea(const Shape& /*shape*/) { InvalidateClient(); }
  virtual void CallViewCallback() = 0;
  virtual void NotifyLayerEvent(int code, const LayerEvent& event) = 0;
  // Redraws the list rows and property pane that show the object, then the host callback (12).
  virtual void RefreshObjectViews(const Shape& shape, const LayerEvent& event) = 0;
  virtual bool IsSelected(const Shape& shape) const = 0;
  // Takes the object over: appends it, sets its layer and filters its label mask.
  virtual void AddShape(Shape* shape) = 0;
};

}  // namespace kmeasure

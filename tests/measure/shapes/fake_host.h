// A layer host without a window: 96 dpi, zoom 1/1, a 1000 x 800 image unless a test says else.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "image/dib.h"
#include "measure/shapes/shape.h"

namespace ktest {

// Stands in for the layer that shapes ask for zoom, image, calibration and settings, and to which
// they report changes. Tests write the public fields directly, and the overrides hand out their
// current values, so a change takes effect at the next call. Notifications are only counted or
// stored for later comparison. A shape must be added before it is used, because that is what links
// it to the host.
class FakeHost : public kmeasure::LayerHost {
 public:
  int zoomNum = 1, zoomDen = 1;
  POINT scroll{};
  RECT image{0, 0, 1000, 800};
  // In pixels per metre. Zero means uncalibrated, and lengths are then plain pixels.
  double resolution = 0;
  kimage::Dib dib;
  kmeasure::MeasureSettings settings;
  int dpi = 96;
  bool visible = true;
  std::vector<std::unique_ptr<kmeasure::Shape>> objects;
  // Borrowed pointers; the shapes themselves belong to objects.
  std::vector<const kmeasure::Shape*> selected;

  // -1 means that no refresh has arrived yet.
  int invalidations = 0, callbacks = 0, refreshes = 0, lastRefreshQuick = -1;
  std::vector<std::pair<int, int>> events;  // code, object index

  FakeHost() { settings.unitAbbr = u"mm"; }

  template <class T>
  T* Add(T* s) {
    // Ownership passes to the host here; the returned pointer is only for access.
    s->layer = this;
    objects.emplace_back(s);
    return s;
  }
  // Destroys the shape and moves later ones down by one index.
  void Remove(int i) { objects.erase(objects.begin() + i); }
  // Pixels per unit are the quotient of the two: 100000 per metre with 1000 units per metre gives
  // 100.
  void Calibrate(double pixelsPerMetre, double unitRatio) {
    resolution = pixelsPerMetre, settings.unitRatio = unitRatio;
  }

  int ZoomNumerator() const override { return zoomNum; }
  int ZoomDenominator() const override { return zoomDen; }
  POINT ScrollOrigin() const override { return scroll; }
  RECT ImageRect() const override { return image; }
  double Resolution() const override { return resolution; }
  const kimage::Dib* Image() const override { return dib.empty() ? nullptr : &dib; }
  const kmeasure::MeasureSettings& Settings() const override { return settings; }
  int ScreenDpi() const override { return dpi; }
  int ObjectCount() const override { return int(objects.size()); }
  const kmeasure::Shape* ObjectAt(int i) const override { return objects[size_t(i)].get(); }
  int LayerIndex() const override { return 0; }
  bool LayerVisible() const override { return visible; }
  void InvalidateClient() override { ++invalidations; }
  // What an object covers when it invalidates: the view repaints that area (null: the whole client).
  std::function<void(const kmeasure::Shape&)> onInvalidateShape;
  void InvalidateShapeArea(const kmeasure::Shape& s) override {
    if (onInvalidateShape) onInvalidateShape(s);
    InvalidateClient();
  }
  void CallViewCallback() override { ++callbacks; }
  void NotifyLayerEvent(int code, const kmeasure::LayerEvent& e) override {
    // Keeps only the first index; -2 marks an event without any.
    events.push_back({code, e.objectIndices ? *e.objectIndices : -2});
  }
  void RefreshObjectViews(const kmeasure::Shape&, const kmeasure::LayerEvent& e) override {
    ++refreshes, lastRefreshQuick = e.quick;
  }
  bool IsSelected(const kmeasure::Shape& s) const override {
    for (auto* p : selected)
      if (p == &s) return true;
    return false;
  }
  void AddShape(kmeasure::Shape* s) override {
    // Unlike Add, this drops label bits that do not suit the measure type.
    kmeasure::FilterLabelMask(s->labelMix, s->GetMeasureType());
    Add(s);
  }
};

}  // namespace ktest

// The record factory over any bytes: the first byte picks the blob version, the rest is read as a
// run of records as the clipboard paste reads them. Every object that comes back is written again,
// read again, measured, labelled and drawn on a recording canvas.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "measure/shapes/factory.h"
#include "measure/shapes/relations.h"
#include "platform/gfx/recording_canvas.h"

namespace {

// Answers what a shape asks of its layer with fixed values and no image. The 3/2 zoom and the (7,
// -5) scroll origin keep coordinate conversions from being the identity, so mixed-up client and
// image coordinates take different values.
class Host : public kmeasure::LayerHost {
 public:
  kmeasure::MeasureSettings settings;
  std::vector<const kmeasure::Shape*> list;
  int ZoomNumerator() const override { return 3; }
  int ZoomDenominator() const override { return 2; }
  POINT ScrollOrigin() const override { return {7, -5}; }
  RECT ImageRect() const override { return {0, 0, 640, 480}; }
  double Resolution() const override { return 12345.0; }
  const kimage::Dib* Image() const override { return nullptr; }
  const kmeasure::MeasureSettings& Settings() const override { return settings; }
  int ScreenDpi() const override { return 96; }
  int ObjectCount() const override { return int(list.size()); }
  const kmeasure::Shape* ObjectAt(int i) const override { return list[size_t(i)]; }
  int LayerIndex() const override { return 0; }
  bool LayerVisible() const override { return true; }
  void InvalidateClient() override {}
  void CallViewCallback() override {}
  void NotifyLayerEvent(int, const kmeasure::LayerEvent&) override {}
  void RefreshObjectViews(const kmeasure::Shape&, const kmeasure::LayerEvent&) override {}
  bool IsSelected(const kmeasure::Shape&) const override { return true; }
  // Takes ownership and frees the shape at once, so the caller must not touch the pointer
  // afterwards and list never holds it.
  void AddShape(kmeasure::Shape* s) override { delete s; }
};

void Exercise(kmeasure::Shape& s, Host& host) {
  using namespace kmeasure;
  // Makes the shape under test the one object the host reports; the pointer is borrowed, not
  // owned.
  host.list = {&s};
  RecordWriter w;
  s.WriteRecord(w, 0, 0);
  // GetRecordSize must predict exactly the bytes WriteRecord produced.
  if (w.size() != s.GetRecordSize()) __builtin_trap();
  RecordReader again(w.bytes().data(), w.size());
  // The written record is read as the current version, whatever version the input was read as. The
  // object made here is dropped at once.
  if (!CreateShapeFromRecord(again, kCurrentBlobVersion, &host)) __builtin_trap();
  std::u16string t;
  for (int c = 0; c < 25; ++c) s.GetColumnText(c, t, 1, true);
  s.BuildLabelText(t);
  s.HitTestOutline({10, 10});
  s.IsInsideRect({0, 0, 100, 100});
  gfx::RecordingCanvas gdi(gfx::Mode::Gdi), d2d(gfx::Mode::D2d);
  gfx::SolidBrush brush;
  s.LayoutLabelGdi(gdi);
  s.DrawGdi(gdi, 0);
  s.DrawD2D(d2d, brush, 0);
  s.DrawHandlesGdi(gdi, gfx::Brush::Null(), 0);
  PropRowList rows;
  s.FillPropRows(rows, true);
  ScriptTable table;
  s.PushLua(table);
  ShapeDescriptor d;
  s.GetDescriptor(d);
  int part = 0;
  s.HitTestLabel({20, 20}, &part);
  s.HitTestPart({10, 10});
  // Editing on a copy, so the record checks above see the object as read.
  std::unique_ptr<Shape> c(s.Clone(nullptr));
  // The clone was made with a null layer, so the host is attached before any edit can ask for it.
  c->layer = &host;
  c->MoveBy({3, -2}, 0);
  // Handles count from 1; the cap of 8 bounds the work for shapes with many points.
  for (int n = 1; n <= std::min(c->GetHandleCount(), 8); ++n) c->MoveHandle(n, {30 + n, 40 - n}, 0);
  c->MovePart({-4, 5}, 0, 0);
  c->MoveLabel({2, 2}, false);
  c->SetPointFromGrid(0, {7, 9}, 'X');
  c->Offset(11, -13);
  c->DrawGdi(gdi, 0);
  PropRowList relation;
  // Relates the untouched original to its moved copy.
  AddRelationRows(relation, &s, c.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Maps the byte to versions 1 to 15: 0 gives 1, 14 gives 15 and 15 wraps back to 1.
  const std::uint8_t version = std::uint8_t(1 + data[0] % 15);
  Host host;
  kmeasure::RecordReader r(data + 1, size - 1);
  while (r.ok() && r.remaining() > 0) {
    const std::size_t before = r.pos();
    auto s = kmeasure::CreateShapeFromRecord(r, version, &host);
    if (r.pos() > r.size()) __builtin_trap();
    if (s) Exercise(*s, host);
    // A call that consumed nothing would see the same bytes again and loop forever. A null result
    // that did advance just moves on to the next record.
    if (r.pos() == before) break;
  }
  return 0;
}

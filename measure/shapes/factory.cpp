/*
 * Turns a binary measurement record back into a live shape object. The record's kind number picks
 * a builder from a registry that is filled on first use. The builder makes a default object, which
 * is tied to its layer and then reads its own fields from a reader limited to the record. Two
 * helpers supply pen and label defaults from the settings under a per-kind prefix.
 */
#include "measure/shapes/factory.h"

#include <cstring>
#include <map>
#include <string>

#include "measure/shapes/angle.h"
#include "measure/shapes/circle.h"
#include "measure/shapes/line2.h"
#include "measure/shapes/point.h"
#include "measure/shapes/poly.h"
#include "measure/shapes/rect.h"
#include "measure/shapes/scalebar.h"
#include "measure/shapes/text.h"

namespace kmeasure {
namespace {

// polyRect3 stands apart from the map because its records carry kind 3 too, which the map gives to
// Rect.
struct Registry {
  std::map<std::uint32_t, RecordBuilder> builders;
  RecordBuilder polyRect3 = nullptr;
};

Shape* BuildPoint(const RecordContext& c) { return new Point(c.layer->Settings()); }
Shape* BuildRect(const RecordContext&) { return new Rect(); }
Shape* BuildCircle(const RecordContext&) { return new Circle(); }
Shape* BuildAngle(const RecordContext& c) { return new Angle(c.layer->Settings()); }
Shape* BuildLine2(const RecordContext& c) { return new Line2(c.layer->Settings()); }
Shape* BuildText(const RecordContext&) { return new Text(); }
Shape* BuildScalebar(const RecordContext& c) { return new Scalebar(c.layer->Settings()); }
// Poly takes its kind at construction, so it is copied from bytes 4 to 7, after the size field.
// The factory has already read those bytes successfully.
Shape* BuildPoly(const RecordContext& c) {
  std::uint32_t kind = 0;
  std::memcpy(&kind, c.record + 4, 4);
  return new Poly(std::int32_t(kind));
}

// A function-local static is built at the first call, so registering from another file's static
// initialiser still finds the built-in kinds in place and can replace them.
Registry& Reg() {
  static Registry r = [] {
    Registry x;
    x.builders[0] = BuildPoint;
    x.builders[3] = BuildRect;
    for (std::uint32_t k : {10u, 11u, 12u, 13u, 21u}) x.builders[k] = BuildCircle;
    for (std::uint32_t k : {5u, 6u, 16u, 17u, 19u, 22u}) x.builders[k] = BuildPoly;
    x.polyRect3 = BuildPoly;
    x.builders[1] = BuildAngle;
    for (std::uint32_t k : {8u, 9u, 20u, 23u}) x.builders[k] = BuildLine2;
    x.builders[7] = BuildText;
    x.builders[15] = BuildScalebar;
    return x;
  }();
  return r;
}

}  // namespace

void RegisterRecordKind(std::uint32_t kind, RecordBuilder builder) { Reg().builders[kind] = builder; }
void RegisterPolyRect3(RecordBuilder builder) { Reg().polyRect3 = builder; }

LOGPEN DefaultPen(const MeasureSettings& s, std::string_view prefix, COLORREF colour, LONG width) {
  const std::string p(prefix);
  LOGPEN lp{};
  lp.lopnStyle = UINT(s.Drawing(p + "_logpen.lopnStyle", PS_SOLID));
  // The style is unsigned here, so a negative setting becomes a huge value and also falls back to
  // solid.
  if (lp.lopnStyle > PS_DASHDOTDOT) lp.lopnStyle = PS_SOLID;
  lp.lopnWidth.x = LONG(s.Drawing(p + "_logpen.lopnWidth.x", width));
  lp.lopnColor = COLORREF(s.Drawing(p + "_logpen.lopnColor", colour));
  return lp;
}

std::uint64_t DefaultLabelMix(const MeasureSettings& s, std::string_view prefix, std::uint64_t def) {
  return std::uint64_t(s.Drawing(std::string(prefix) + "_labelMix", std::int64_t(def)));
}

std::unique_ptr<Shape> CreateShapeFromRecord(RecordReader& cursor, std::uint8_t version, LayerHost* layer) {
  const std::size_t start = cursor.pos();
  const std::uint32_t size = cursor.U32();
  if (!cursor.ok() || size < 4) return nullptr;
  // Nothing outside the record's own bytes is ever read; a size past the end refuses it.
  if (size - 4 > cursor.remaining()) {
    cursor.Fail();
    return nullptr;
  }
  const std::size_t end = start + size;
  const std::uint8_t* rec = cursor.data() + start;
  // The size counts its own four bytes, already consumed: a record of 282 leaves 278 to read.
  RecordReader in = cursor.Sub(size - 4);
  cursor.Seek(end);
  const std::uint32_t kind = in.U32();
  if (!in.ok()) return nullptr;

  const Registry& r = Reg();
  RecordBuilder build = nullptr;
  // Twelve bytes hold size, kind and tag without overlap. A tagged record with no polyRect3
  // builder is refused, not read as a Rect.
  if (kind == 3 && size >= 12 && std::string_view(reinterpret_cast<const char*>(rec + size - 4), 4) == "POLY") {
    build = r.polyRect3;
  } else if (auto it = r.builders.find(kind); it != r.builders.end()) {
    build = it->second;
  }
  // The layer is tested before building because several builders dereference it for their
  // settings.
  if (!build || !layer) return nullptr;
  std::unique_ptr<Shape> s(build(RecordContext{rec, size, version, layer}));
  if (!s) return nullptr;
  s->layer = layer;
  if (!s->ReadRecord(in, size, version) || !in.ok()) return nullptr;
  FilterLabelMask(s->labelMix, s->GetMeasureType());
  return s;
}

}  // namespace kmeasure

// The record factory: rebuilds an object of the right class from its binary record. Kinds
// register a builder per record kind, so families added later plug in without touching this.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "measure/shapes/shape.h"

namespace kmeasure {

struct RecordContext {
  const std::uint8_t* record;  // the whole record, size field first
  std::uint32_t size;
  int version;
  LayerHost* layer;  // never null here
};

// Builds the default object of a record kind (its fields as the factory's default constructor
// sets them); null refuses the record.
using RecordBuilder = Shape* (*)(const RecordContext&);

void RegisterRecordKind(std::uint32_t kind, RecordBuilder builder);
// Kind 3 records that end with "POLY" (rectangles by 3 points).
void RegisterPolyRect3(RecordBuilder builder);

// Reads one record at the cursor. Null when the size field is below 4 (the cursor then stands
// after it), when the record does not fit in what the cursor has left, for a kind without a
// builder (the record is skipped), without a layer, or when the class refuses the record. After
// a record with a usable size the cursor stands at its end, whatever was read inside.
std::unique_ptr<Shape> CreateShapeFromRecord(RecordReader& cursor, std::uint8_t version, LayerHost* layer);

// Per-kind drawing defaults: prefix "RECTANGLE" reads "RECTANGLE_logpen.lopnStyle" and so on.
LOGPEN DefaultPen(const MeasureSettings& s, std::string_view prefix, COLORREF colour, LONG width = 1);
std::uint64_t DefaultLabelMix(const MeasureSettings& s, std::string_view prefix, std::uint64_t def);

}  // namespace kmeasure

// Test fixtures shared by the shape tests: records as older program versions wrote them, and
// small grey pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/dib.h"
#include "measure/shapes/factory.h"
#include "tests/measure/shapes/fake_host.h"

namespace ktest {

using namespace kmeasure;

struct Common {
  RECT bounds{1, 2, 3, 4};
  std::uint32_t penStyle = PS_DASH;
  std::int32_t penWidth = 3;
  COLORREF penColour = 0x123456, brushColour = 0x654321;
  std::uint8_t labelByte = 0;
  POINT labelOffset{5, -6};
  std::u16string name = u"Nm";
  std::uint8_t labelPos = 1;
  std::uint64_t labelMix = 0x802;
};

// A record as a program of that blob version wrote it: common part of the version, then the tail.
inline std::vector<std::uint8_t> OldRecord(int version, std::uint32_t kind, const Common& c,
                                           const std::vector<std::uint8_t>& tail) {
  RecordWriter w;
  w.U32(0);
  w.U32(kind);
  w.I32(c.bounds.left), w.I32(c.bounds.top), w.I32(c.bounds.right), w.I32(c.bounds.bottom);
  w.I32(1), w.U32(c.penStyle), w.I32(c.penWidth), w.I32(0), w.U32(c.penColour);
  w.I32(0), w.U32(BS_SOLID), w.U32(c.brushColour), w.U32(0);
  if (version >= 4) {
    w.U8(c.labelByte);
    w.I32(c.labelOffset.x), w.I32(c.labelOffset.y);
    for (int i = 0; i < 64; ++i) w.U16(i < int(c.name.size()) ? c.name[size_t(i)] : 0);
    if (version >= 11) w.U8(c.labelPos);
    if (version >= 15) w.U64(c.labelMix);
  }
  EXPECT_EQ(w.size(), CommonRecordSize(version));
  w.Raw(tail.data(), tail.size());
  std::uint32_t size = std::uint32_t(w.size());
  std::memcpy(w.bytes().data(), &size, 4);
  return w.bytes();
}

inline std::vector<std::uint8_t> I32s(std::initializer_list<std::int32_t> v) {
  RecordWriter w;
  for (auto x : v) w.I32(x);
  return w.bytes();
}

inline std::unique_ptr<Shape> Read(const std::vector<std::uint8_t>& bytes, int version, FakeHost& h) {
  RecordReader r(bytes.data(), bytes.size());
  return CreateShapeFromRecord(r, std::uint8_t(version), &h);
}

// An 8-bit grey picture whose image row y holds the value f(x, y).
template <class F>
inline kimage::Dib Grey8(int w, int h, F f) {
  kimage::Dib d = kimage::Dib::create(w, h, 8);
  auto v = kimage::dib_view(&d);
  for (unsigned i = 0; i < 256; ++i) v->table[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v->row(h - 1 - y)[x] = BYTE(f(x, y));
  return d;
}

}  // namespace ktest

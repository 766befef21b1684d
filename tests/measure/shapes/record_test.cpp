/*
 * Checks how shapes are written to and rebuilt from binary records, across blob versions 1 to 15.
 * Records come either from WriteRecord on live objects or from OldRecord, which lays out the
 * common part of a version and appends a kind-specific tail; CreateShapeFromRecord then reads them
 * through a cursor. The fixed offsets in the tests follow that layout: size at 0, kind at 4,
 * bounds at 8, and in version 15 a tail starting at 206. Damaged input is made by cutting or
 * patching a valid record, and the cursor position afterwards matters too, since a caller reads on
 * from it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "measure/shapes/factory.h"
#include "measure/shapes/point.h"
#include "measure/shapes/poly.h"
#include "measure/shapes/rect.h"
#include "tests/measure/shapes/fake_host.h"
#include "tests/measure/shapes/records.h"

using namespace kmeasure;
using ktest::FakeHost;

namespace {

using ktest::Common;
using ktest::I32s;
using ktest::OldRecord;
using ktest::Read;

TEST(Records, CurrentRoundTripOfEveryKindWeBuild) {
  FakeHost h;
  std::vector<std::unique_ptr<Shape>> shapes;
  auto* p = new Point({120, 70}, h.settings);
  p->crossSize = 11;
  p->brush.lbHatch = 0x1234567890ull;
  // 63 characters are the longest name that leaves room for a terminator in the field of 64 16-bit
  // units.
  p->SetName(std::u16string(63, u'n'));
  shapes.emplace_back(p);
  for (std::uint32_t sub = 0; sub <= 9; ++sub) {
    auto* r = new Rect(sub, {10, 20, 110, 70}, h.settings);
    // Three-point lines take heads from 0 to 2 only, the same at both ends, so sub-kinds 7 and up
    // get a smaller pair here.
    r->arrowStart = sub >= 7 ? 2 : sub == 6 ? 0 : 4;
    r->arrowEnd = sub >= 7 ? 2 : sub == 6 ? 1 : 5;
    if (r->ThreePoint()) r->AddPoint({40, 90}, 0);
    r->labelOffset = {3, 4};
    r->labelPos = 1;
    r->brush.lbHatch = 0x1234567890ull;
    shapes.emplace_back(r);
  }
  for (auto& s : shapes) {
    RecordWriter w;
    ASSERT_TRUE(s->WriteRecord(w, 0, 0));
    ASSERT_EQ(w.size(), s->GetRecordSize());
    auto back = Read(w.bytes(), kCurrentBlobVersion, h);
    ASSERT_TRUE(back) << s->GetDrawMode();
    RecordWriter again;
    back->WriteRecord(again, 0, 0);
    EXPECT_EQ(again.bytes().size(), w.bytes().size());
    EXPECT_EQ(back->bounds, s->bounds);
    EXPECT_EQ(back->GetDrawMode(), s->GetDrawMode());
    EXPECT_EQ(back->Name(), s->Name());
    EXPECT_EQ(back->finished, 1);
    EXPECT_EQ(back->brush.lbHatch, 0x34567890u);  // the hatch keeps its low 32 bits
    // Reading drops label bits that the measure type does not allow, so the expected mask has to
    // pass through the same filter before the two are compared.
    auto mix = s->labelMix;
    FilterLabelMask(mix, s->GetMeasureType());
    EXPECT_EQ(back->labelMix, mix);
  }
  // Index 8 is sub-kind 7, because the point occupies index 0.
  auto* r3 = dynamic_cast<Rect*>(shapes[8].get());
  RecordWriter w;
  r3->WriteRecord(w, 0, 0);
  auto back = Read(w.bytes(), 15, h);
  auto* b3 = dynamic_cast<Rect*>(back.get());
  ASSERT_TRUE(b3);
  EXPECT_EQ(b3->thirdPoint, (POINT{40, 90}));
  EXPECT_EQ(b3->pointCount, 3);
}

TEST(Records, OriginIsSubtractedAndNotAddedBack) {
  FakeHost h;
  Point p({120, 70}, h.settings);
  RecordWriter w;
  p.WriteRecord(w, 100, 50);
  // 206 bytes of common part plus the 4-byte cross size.
  ASSERT_EQ(w.size(), 210u);
  std::int32_t b[4];
  // Bounds follow the size and kind fields. With the origin at (100, 50), left is 120 - 100 = 20
  // and bottom is 70 - 50 = 20.
  std::memcpy(b, w.bytes().data() + 8, 16);
  EXPECT_EQ(b[0], 20);
  EXPECT_EQ(b[3], 20);
  std::int32_t cross;
  std::memcpy(&cross, w.bytes().data() + 206, 4);
  EXPECT_EQ(cross, 8);
  auto back = Read(w.bytes(), 15, h);
  EXPECT_EQ(back->bounds, (RECT{20, 20, 20, 20}));

  Rect r(Rect::kRectangle, {120, 70, 150, 90}, h.settings);
  RecordWriter wr;
  r.WriteRecord(wr, 100, 50);
  EXPECT_EQ(Read(wr.bytes(), 15, h)->bounds, (RECT{20, 20, 50, 40}));
}

TEST(Records, OldVersionsOfALine) {
  FakeHost h;
  // A default for points must not leak into lines: up to version 3, which stores no label field,
  // the line below still ends with mask 0.
  h.settings.drawing["POINT_labelMix"] = 0x800;
  Common c;
  for (int v = 1; v <= 15; ++v) {
    std::vector<std::uint8_t> tail = I32s({3});  // subKind
    // Up to version 3, two extra integers stand between the sub-kind and the heads. If the reader
    // failed to skip them, the heads would come from 77 and 77 and arrowEnd would be 5 instead of
    // 0.
    if (v <= 3) {
      auto extra = I32s({77, 77});
      tail.insert(tail.end(), extra.begin(), extra.end());
    }
    // Both values are out of range on purpose: a plain line clamps its heads to 0..5, so 9 becomes
    // 5 and -2 becomes 0.
    auto heads = I32s({9, -2});
    tail.insert(tail.end(), heads.begin(), heads.end());
    if (v >= 4 && v <= 14) tail.insert(tail.end(), 16, 0xEE);
    c.labelByte = 2;
    auto s = Read(OldRecord(v, 3, c, tail), v, h);
    auto* r = dynamic_cast<Rect*>(s.get());
    ASSERT_TRUE(r) << v;
    EXPECT_EQ(r->subKind, 3u);
    EXPECT_EQ(r->arrowStart, 5) << v;
    EXPECT_EQ(r->arrowEnd, 0) << v;
    EXPECT_EQ(r->bounds, c.bounds);
    EXPECT_EQ(r->pen.lopnColor, c.penColour);
    if (v <= 3) {
      EXPECT_EQ(r->Name(), u"");
      EXPECT_EQ(r->labelOffset, (POINT{}));
      EXPECT_EQ(r->labelMix, 0u);
    } else {
      EXPECT_EQ(r->Name(), u"Nm");
      EXPECT_EQ(r->labelOffset, c.labelOffset);
    }
    if (v >= 4 && v <= 14) {
      EXPECT_EQ(r->labelMix, 0x4u);  // 1 << 2, a length bit lines allow
    }
    EXPECT_EQ(r->labelPos, v >= 11 ? 1 : 0) << v;
  }
}

TEST(Records, OldVersionsOfAThreePointLine) {
  FakeHost h;
  Common c;
  // One version from each layout of the common part: up to 3, 4 to 10, 11 to 14, and 15.
  for (int v : {2, 7, 12, 15}) {
    std::vector<std::uint8_t> tail = I32s({8});
    if (v <= 3) tail.resize(tail.size() + 8);
    auto heads = I32s({7, 0});
    tail.insert(tail.end(), heads.begin(), heads.end());
    // These 16 bytes sit before the third point, so a reader that did not skip them would find (0,
    // 0) there instead of (40, 90).
    if (v >= 4 && v <= 14) tail.insert(tail.end(), 16, 0);
    auto third = I32s({40, 90});
    tail.insert(tail.end(), third.begin(), third.end());
    auto s = Read(OldRecord(v, 3, c, tail), v, h);
    auto* r = dynamic_cast<Rect*>(s.get());
    ASSERT_TRUE(r) << v;
    EXPECT_EQ(r->thirdPoint, (POINT{40, 90})) << v;
    EXPECT_EQ(r->pointCount, 3);
    EXPECT_EQ(r->arrowStart, 2);  // clamped to 0..2 and copied
    EXPECT_EQ(r->arrowEnd, 2);
    // The size is that of the current layout, whatever version was read: 206 + 4 for the sub-kind
    // + 8 for the heads + 8 for the third point.
    EXPECT_EQ(r->GetRecordSize(), 226u);
  }
}

TEST(Records, LabelByteOfOldVersionsAndPointDefaults) {
  FakeHost h;
  h.settings.drawing["POINT_labelMix"] = 0x2;
  Common c;
  // The byte is a bit number: 11 gives 1 << 11 = 0x800. 75 is 64 + 11 and gives the same bit, so
  // the 64 is ignored. 9 would give 0x200, which a point does not keep, and the result is 0 rather
  // than the default 0x2.
  for (auto [byte, mix] : {std::pair<int, std::uint64_t>{11, 0x800}, {75, 0x800}, {1, 0x2}, {9, 0}}) {
    c.labelByte = std::uint8_t(byte);
    auto s = Read(OldRecord(7, 0, c, I32s({8})), 7, h);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->labelMix, mix) << byte;
  }
  auto v3 = Read(OldRecord(3, 0, c, I32s({8})), 3, h);
  ASSERT_TRUE(v3);
  EXPECT_EQ(v3->labelMix, 0x2u);  // the point default before any label field existed
  EXPECT_EQ(v3->Name(), u"");
}

TEST(Records, KindThreeEndingWithPolyIsNotARect) {
  FakeHost h;
  Common c;
  std::vector<std::uint8_t> tail = I32s({0, 0, 0});
  // Kind 3 is shared, and these last four bytes decide the class. With the final letter changed
  // below, the same record reads as a Rect despite its surplus bytes.
  tail.insert(tail.end(), {'P', 'O', 'L', 'Y'});
  auto bytes = OldRecord(15, 3, c, tail);
  RecordReader r(bytes.data(), bytes.size());
  auto poly = CreateShapeFromRecord(r, 15, &h);
  ASSERT_TRUE(poly);
  EXPECT_TRUE(dynamic_cast<Poly*>(poly.get()));
  EXPECT_EQ(poly->GetDrawMode(), 33);
  EXPECT_EQ(r.pos(), bytes.size());
  tail[tail.size() - 1] = 'X';
  auto rect = Read(OldRecord(15, 3, c, tail), 15, h);
  ASSERT_TRUE(rect);
  EXPECT_TRUE(dynamic_cast<Rect*>(rect.get()));
}

TEST(Records, UnknownKindsAreSkippedAndTheNextOneReads) {
  FakeHost h;
  Common c;
  std::vector<std::uint8_t> clip;
  for (auto rec :
       {OldRecord(15, 0, c, I32s({8})), OldRecord(15, 14, c, I32s({1, 2, 3})), OldRecord(15, 0, c, I32s({9}))})
    clip.insert(clip.end(), rec.begin(), rec.end());
  RecordReader r(clip.data(), clip.size());
  std::vector<std::unique_ptr<Shape>> got;
  // A null result does not end the loop, since it can mean a skipped kind; ok() tells that apart
  // from a broken stream.
  while (r.remaining() > 0 && r.ok()) {
    if (auto s = CreateShapeFromRecord(r, 15, &h)) got.push_back(std::move(s));
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(dynamic_cast<Point*>(got[1].get())->crossSize, 9);
  RecordReader noLayer(clip.data(), clip.size());
  EXPECT_EQ(CreateShapeFromRecord(noLayer, 15, nullptr), nullptr);
}

TEST(Records, TruncatedAndCorruptedRecordsAreRefused) {
  FakeHost h;
  Rect r(Rect::kHLine3p, {1, 2, 3, 2}, h.settings);
  r.AddPoint({5, 6}, 0);
  RecordWriter w;
  r.WriteRecord(w, 0, 0);
  const auto& full = w.bytes();
  // Every cut of the buffer: never a read past it (the sanitizers watch), never an object.
  for (std::size_t n = 0; n < full.size(); ++n) {
    std::vector<std::uint8_t> cut(full.begin(), full.begin() + std::ptrdiff_t(n));
    RecordReader rr(cut.data(), cut.size());
    EXPECT_EQ(CreateShapeFromRecord(rr, 15, &h), nullptr) << n;
    EXPECT_LE(rr.pos(), cut.size());
  }
  // A record whose size claims less than its class reads.
  for (std::uint32_t size : {4u, 8u, 100u, 225u}) {
    auto bad = full;
    std::memcpy(bad.data(), &size, 4);
    RecordReader rr(bad.data(), bad.size());
    EXPECT_EQ(CreateShapeFromRecord(rr, 15, &h), nullptr) << size;
    // Even a refused record leaves the cursor at its claimed end.
    EXPECT_EQ(rr.pos(), size) << size;
  }
  // Size below 4: the cursor stays after the size field.
  auto tiny = full;
  std::uint32_t three = 3;
  std::memcpy(tiny.data(), &three, 4);
  RecordReader rt(tiny.data(), tiny.size());
  EXPECT_EQ(CreateShapeFromRecord(rt, 15, &h), nullptr);
  EXPECT_EQ(rt.pos(), 4u);
  // A size beyond the bytes, and a sub-kind no object has.
  auto huge = full;
  std::uint32_t big = 0xFFFFFFF0u;
  std::memcpy(huge.data(), &big, 4);
  RecordReader rh(huge.data(), huge.size());
  EXPECT_EQ(CreateShapeFromRecord(rh, 15, &h), nullptr);
  EXPECT_FALSE(rh.ok());
  auto sub = full;
  std::uint32_t ten = 10;
  // The sub-kind is the first field of the tail; valid ones run from 0 to 9.
  std::memcpy(sub.data() + 206, &ten, 4);
  RecordReader rs(sub.data(), sub.size());
  EXPECT_EQ(CreateShapeFromRecord(rs, 15, &h), nullptr);
  // Coordinates no picture has (their sums would overflow): bounds, label offset, third point.
  for (std::size_t at : {std::size_t(8), std::size_t(20), std::size_t(61), std::size_t(222)}) {
    auto wild = full;
    const std::int32_t far = 0x7FFFFFF0;
    std::memcpy(wild.data() + at, &far, 4);
    RecordReader rw(wild.data(), wild.size());
    EXPECT_EQ(CreateShapeFromRecord(rw, 15, &h), nullptr) << at;
  }
  // A full name field without a terminator still ends within the field.
  Point p({1, 1}, h.settings);
  RecordWriter pw;
  p.WriteRecord(pw, 0, 0);
  auto named = pw.bytes();
  // Only the low byte of each unit is set, as the high bytes are already zero in an empty name.
  // All 64 units become 'x', and the last is given up to end the string at 63.
  for (int i = 0; i < 64; ++i) named[69 + 2 * i] = 'x';
  auto s = Read(named, 15, h);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Name().size(), 63u);
}

TEST(Records, NarrowAndWidePointLists) {
  const POINT pts[2] = {{100, 50}, {70000, -3}};
  RecordWriter wide, narrow;
  CopyPointsMinusOrigin(wide, pts, 10, 20, 2, false);
  CopyPointsMinusOrigin(narrow, pts, 10, 20, 2, true);
  EXPECT_EQ(wide.size(), 16u);
  EXPECT_EQ(narrow.size(), 8u);
  RecordReader rw(wide.bytes().data(), wide.size()), rn(narrow.bytes().data(), narrow.size());
  EXPECT_EQ(rw.I32(), 90);
  EXPECT_EQ(rw.I32(), 30);
  EXPECT_EQ(rn.I16(), 90);
  // Skips the first y and the second x; 70000 - 10 = 69990 does not fit in 16 bits, so only the y
  // after it, -3 - 20 = -23, is compared.
  rn.I16(), rn.I16();
  EXPECT_EQ(rn.I16(), -23);
}

}  // namespace

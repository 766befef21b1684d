// Packed little-endian record cursors. The reader is bounded: a read past its end fails, leaves
// the output at zero and sets a sticky failure flag, so records from files or the clipboard can
// never make a reader run past the bytes it was given.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/base/wintypes.h"

namespace kmeasure {

class RecordWriter {
 public:
  void U8(std::uint8_t v) { buf_.push_back(v); }
  void U16(std::uint16_t v) { Raw(&v, 2); }
  void U32(std::uint32_t v) { Raw(&v, 4); }
  void I32(std::int32_t v) { Raw(&v, 4); }
  void I16(std::int16_t v) { Raw(&v, 2); }
  void U64(std::uint64_t v) { Raw(&v, 8); }
  void F64(double v) { Raw(&v, 8); }
  void Raw(const void* p, std::size_t n);  // little-endian host assumed, as every target is
  void Zeros(std::size_t n) { buf_.insert(buf_.end(), n, 0); }

  std::size_t size() const { return buf_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return buf_; }
  std::vector<std::uint8_t>& bytes() { return buf_; }

 private:
  std::vector<std::uint8_t> buf_;
};
static_assert(std::endian::native == std::endian::little, "records are written in host order");

class RecordReader {
 public:
  RecordReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t U8() {
    std::uint8_t v = 0;
    Raw(&v, 1);
    return v;
  }
  std::uint16_t U16() {
    std::uint16_t v = 0;
    Raw(&v, 2);
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    Raw(&v, 4);
    return v;
  }
  std::int32_t I32() {
    std::int32_t v = 0;
    Raw(&v, 4);
    return v;
  }
  std::int16_t I16() {
    std::int16_t v = 0;
    Raw(&v, 2);
    return v;
  }
  std::uint64_t U64() {
    std::uint64_t v = 0;
    Raw(&v, 8);
    return v;
  }
  double F64() {
    double v = 0;
    Raw(&v, 8);
    return v;
  }
  bool Raw(void* out, std::size_t n);
  bool Skip(std::size_t n);

  // A reader over the next n bytes (empty and failed when fewer remain); this one is not moved.
  RecordReader Sub(std::size_t n) const;
  bool Seek(std::size_t pos);

  std::size_t pos() const { return pos_; }
  std::size_t size() const { return size_; }
  std::size_t remaining() const { return size_ - pos_; }
  const std::uint8_t* data() const { return data_; }
  bool ok() const { return ok_; }
  void Fail() { ok_ = false; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Size of the common record part for a layer-blob version (with the size and kind fields).
std::size_t CommonRecordSize(int version);
inline constexpr std::size_t kCommonRecordSize = 206;
inline constexpr int kCurrentBlobVersion = 15;
// Coordinates and lengths a record may carry: far beyond any picture, small enough that sums and
// differences of them never overflow 32 bits. A record outside this is damaged and refused.
inline constexpr std::int32_t kRecordCoordinateLimit = 1 << 28;
inline bool InRecordRange(std::int32_t v) { return v >= -kRecordCoordinateLimit && v <= kRecordCoordinateLimit; }

// Writes count points minus the origin as 2 x i32, or as 2 x i16 (the low 16 bits) when narrow.
void CopyPointsMinusOrigin(RecordWriter& out, const POINT* pts, int originX, int originY, int count, bool narrow);

}  // namespace kmeasure

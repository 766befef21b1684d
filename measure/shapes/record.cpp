/*
 * Appends values to a byte buffer and reads them back through a cursor over bytes it does not own.
 * The cursor keeps pos_ at or below size_, so size_ - pos_ cannot wrap and the checks hold even
 * for a huge n. After a failure ok_ stays false, so a caller may read several fields and test ok()
 * once.
 */
#include "measure/shapes/record.h"

namespace kmeasure {

void RecordWriter::Raw(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  buf_.insert(buf_.end(), b, b + n);
}

bool RecordReader::Raw(void* out, std::size_t n) {
  if (!ok_ || n > size_ - pos_) {
    ok_ = false;
    std::memset(out, 0, n);
    return false;
  }
  if (n) std::memcpy(out, data_ + pos_, n);
  pos_ += n;
  return true;
}

bool RecordReader::Skip(std::size_t n) {
  if (!ok_ || n > size_ - pos_) return ok_ = false;
  pos_ += n;
  return true;
}

RecordReader RecordReader::Sub(std::size_t n) const {
  if (!ok_ || n > size_ - pos_) {
    RecordReader r(data_, 0);
    r.ok_ = false;
    return r;
  }
  return RecordReader(data_ + pos_, n);
}

bool RecordReader::Seek(std::size_t pos) {
  if (pos > size_) return ok_ = false;
  pos_ = pos;
  return true;
}

std::size_t CommonRecordSize(int version) {
  if (version <= 3) return 60;
  if (version <= 10) return 197;
  if (version <= 14) return 198;
  return kCommonRecordSize;
}

void CopyPointsMinusOrigin(RecordWriter& out, const POINT* pts, int originX, int originY, int count, bool narrow) {
  for (int i = 0; i < count; ++i) {
    const std::int32_t x = pts[i].x - originX, y = pts[i].y - originY;
    // Narrow mode wraps large differences: 40000 is stored so that I16 reads back -25536.
    if (narrow) {
      out.I16(static_cast<std::int16_t>(x & 0xFFFF));
      out.I16(static_cast<std::int16_t>(y & 0xFFFF));
    } else {
      out.I32(x);
      out.I32(y);
    }
  }
}

}  // namespace kmeasure

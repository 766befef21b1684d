#include "platform/base/crc32.h"

#include <boost/crc.hpp>

namespace kbase {

namespace {

std::uint32_t bit_reverse(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i, v >>= 1) r = (r << 1) | (v & 1);
  return r;
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t length) {
  // The value passed in is the complemented register of the previous pass; Boost takes a starting
  // register in unreflected bit order.
  boost::crc_32_type engine(bit_reverse(~crc));
  if (length) engine.process_bytes(data, length);
  return engine.checksum();
}

std::uint32_t crc32(const void* data, std::size_t length) { return crc32_update(0, data, length); }

}  // namespace kbase

// CRC-32 of IEEE 802.3 (the one of ZIP, gzip and PNG): reflected polynomial 0xEDB88320, register
// starting at 0xFFFFFFFF, final complement. The camera presets carry it as their trailer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kbase {

// One pass over memory. The check value of "123456789" is 0xCBF43926.
std::uint32_t crc32(const void* data, std::size_t length);

// Continues a CRC over further bytes: start from 0 and pass each result back in; the end result
// equals the one-shot CRC of all the bytes in order.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t length);

class Crc32 {
 public:
  void update(const void* data, std::size_t length) { value_ = crc32_update(value_, data, length); }
  std::uint32_t value() const { return value_; }
  void reset() { value_ = 0; }

 private:
  std::uint32_t value_ = 0;
};

}  // namespace kbase

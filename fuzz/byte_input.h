// Reads the arguments of a fuzz call from the front of its input; past the end every byte is 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kfuzz {

class ByteInput {
 public:
  ByteInput(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  std::uint8_t byte() { return at_ < n_ ? d_[at_++] : 0; }
  // A value in lo..hi from two bytes.
  int range(int lo, int hi) { return lo + static_cast<int>(word() % static_cast<unsigned>(hi - lo + 1)); }
  std::int32_t i32() { return static_cast<std::int32_t>(word() << 16 | word()); }
  // What is left, e.g. for pixels.
  const std::uint8_t* rest(std::size_t* n) const {
    *n = n_ - at_;
    return d_ + at_;
  }

 private:
  unsigned word() { return static_cast<unsigned>(byte()) << 8 | byte(); }
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t at_ = 0;
};

}  // namespace kfuzz

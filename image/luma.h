// Brightness of a pixel in whole thousandths: 0.299 red + 0.587 green + 0.114 blue in integers, so
// a grey pixel of value v weighs exactly 1000 v (the same sum in doubles, or weights truncated
// channel by channel, can come out one below v).
#pragma once

#include <cstdint>

namespace kimage::px {

inline constexpr std::uint64_t kLumaScale = 1000;
inline std::uint64_t luma_milli(std::uint64_t red, std::uint64_t green, std::uint64_t blue) {
  return 299 * red + 587 * green + 114 * blue;
}

}  // namespace kimage::px

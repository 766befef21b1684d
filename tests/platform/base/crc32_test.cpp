/*
 * Checks the CRC-32 functions against fixed values, then checks that data fed in pieces, through
 * crc32_update or a Crc32 object, gives the same checksum as one call.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/base/crc32.h"

namespace {

// The expected checksums belong to exactly these bytes. The cast wraps at 256: index 36 gives 255,
// index 37 gives 262 and so 6.
std::vector<std::uint8_t> pattern(size_t n) {
  std::vector<std::uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

}  // namespace

TEST(Crc32, KnownValues) {
  EXPECT_EQ(kbase::crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(kbase::crc32("", 0), 0u);
  EXPECT_EQ(kbase::crc32(nullptr, 0), 0u);
  // Values from zlib's crc32 for the lengths of an empty preset blob's head (80) and whole blob (84).
  struct Case {
    size_t n;
    std::uint32_t want;
  };
  const Case cases[] = {{1, 0x4b0bbe37u}, {80, 0x3f42d103u}, {84, 0x9194afa0u}, {1000, 0x17bc2a46u}};
  for (const auto& k : cases) {
    const auto data = pattern(k.n);
    EXPECT_EQ(kbase::crc32(data.data(), data.size()), k.want) << k.n << " bytes";
  }
}

TEST(Crc32, IncrementalEqualsOneShot) {
  const auto data = pattern(700);
  const std::uint32_t whole = kbase::crc32(data.data(), data.size());
  // Both ends count: at 0 and at 700 one piece is empty and must leave the checksum unchanged.
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    const std::uint32_t first = kbase::crc32_update(0, data.data(), cut);
    ASSERT_EQ(kbase::crc32_update(first, data.data() + cut, data.size() - cut), whole) << "cut at " << cut;
  }
  kbase::Crc32 running;
  // 700 is 53 * 13 + 11, so the last piece is cut to 11 bytes.
  for (size_t at = 0; at < data.size(); at += 13)
    running.update(data.data() + at, std::min<size_t>(13, data.size() - at));
  EXPECT_EQ(running.value(), whole);
  running.reset();
  running.update("123456789", 9);
  EXPECT_EQ(running.value(), 0xCBF43926u);
}

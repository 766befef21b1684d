// MD5 exactly as RFC 1321: the digest behind every file trailer, settings blob and cache name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kbase {

struct Md5Context {
  std::uint32_t state[4];
  std::uint32_t count[2];  // message length in bits, low word first (mod 2^64)
  std::uint8_t buffer[64];
};

using Md5Digest = std::array<std::uint8_t, 16>;

void md5_init(Md5Context* ctx);
void md5_update(Md5Context* ctx, const void* data, std::size_t length);
// Appends the padding, writes the 16-byte digest and clears the whole context to zero.
void md5_final(std::uint8_t digest[16], Md5Context* ctx);
void md5_transform(Md5Context* ctx, const std::uint8_t block[64]);

// One pass over memory.
Md5Digest md5(const void* data, std::size_t length);
// Lower-case hexadecimal text of a digest (32 characters).
std::string md5_hex(const Md5Digest& d);
// MD5 of UTF-16 code units, 2 bytes each little-endian, no terminator (thumbnail cache names).
Md5Digest md5_u16(std::u16string_view text);

}  // namespace kbase

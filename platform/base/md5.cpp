/*
 * Computes MD5 digests, either in one call or piece by piece through a context. The order is
 * md5_init, any number of md5_update calls, then md5_final, which wipes the context, so it needs
 * md5_init again before another message. The context keeps the running state, the message length
 * in bits and up to 63 bytes waiting for a full block; md5_transform consumes one 64-byte block at
 * a time. The digest of UTF-16 text goes the same way through a small byte buffer.
 */
#include "platform/base/md5.h"

#include <cstring>

namespace kbase {

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), the additive constant of step i.
constexpr std::uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left rotation of each round's four steps.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie in 1 to 31, since a shift by 32 is undefined; the rotation table holds 4 to 23.
constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembling the word from bytes makes the result independent of the host's byte order and of the
// alignment of p.
std::uint32_t load_le(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void store_le(std::uint32_t v, std::uint8_t* p) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

}  // namespace

void md5_init(Md5Context* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->count[0] = ctx->count[1] = 0;
  std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void md5_transform(Md5Context* ctx, const std::uint8_t block[64]) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = load_le(block + 4 * i);
  std::uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    std::uint32_t f;
    int k;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);  // F
        k = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);  // G
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;  // H
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);  // I
        k = (7 * i) % 16;
        break;
    }
    // For step i = 17 the round is 1, the message word is k = (5 * 17 + 1) % 16 = 6 and the
    // rotation is kShift[1][1] = 9. Unsigned overflow in the sum is the modulo 2^32 addition the
    // algorithm needs.
    const std::uint32_t next = b + rotl(a + f + x[k] + kT[i], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
  // The message words are not left on the stack.
  volatile std::uint32_t* wipe = x;
  for (int i = 0; i < 16; ++i) wipe[i] = 0;
}

void md5_update(Md5Context* ctx, const void* data, std::size_t length) {
  // Returning here keeps memcpy away from a null data pointer that comes with a zero length.
  if (length == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(data);
  // The bit count divided by 8, modulo 64, is the fill of the buffer. The low word is enough
  // because 2^32 bits are a whole number of blocks.
  std::size_t used = (ctx->count[0] >> 3) & 63;
  // Bit count modulo 2^64, carried from the low word into the high one.
  const std::uint64_t bits = (std::uint64_t(ctx->count[1]) << 32 | ctx->count[0]) + (std::uint64_t(length) << 3);
  ctx->count[0] = std::uint32_t(bits);
  ctx->count[1] = std::uint32_t(bits >> 32);

  std::size_t i = 0;
  const std::size_t room = 64 - used;
  if (length >= room) {
    std::memcpy(ctx->buffer + used, in, room);
    md5_transform(ctx, ctx->buffer);
    // After the buffered block is completed, whole blocks are hashed straight from the input;
    // fewer than 64 bytes are left for the buffer.
    for (i = room; i + 63 < length; i += 64) md5_transform(ctx, in + i);
    used = 0;
  }
  std::memcpy(ctx->buffer + used, in + i, length - i);
}

void md5_final(std::uint8_t digest[16], Md5Context* ctx) {
  std::uint8_t length_bytes[8];
  // The length is saved before the padding goes in, because md5_update counts the padding bytes as
  // well.
  store_le(ctx->count[0], length_bytes);
  store_le(ctx->count[1], length_bytes + 4);
  const std::size_t used = (ctx->count[0] >> 3) & 63;
  // Padding stops 8 bytes short of a block end. With used = 3 it is 53 bytes, 3 + 53 + 8 = 64;
  // with used = 60 it is 60 bytes, 60 + 60 + 8 = 128, one block more.
  const std::size_t pad = used < 56 ? 56 - used : 120 - used;
  static const std::uint8_t kPadding[64] = {0x80};
  md5_update(ctx, kPadding, pad);
  md5_update(ctx, length_bytes, 8);
  for (int i = 0; i < 4; ++i) store_le(ctx->state[i], digest + 4 * i);
  // Writing through volatile keeps the compiler from dropping the clearing of a context that is
  // not read again.
  volatile std::uint8_t* wipe = reinterpret_cast<std::uint8_t*>(ctx);
  for (std::size_t i = 0; i < sizeof *ctx; ++i) wipe[i] = 0;
}

Md5Digest md5(const void* data, std::size_t length) {
  Md5Context ctx;
  md5_init(&ctx);
  md5_update(&ctx, data, length);
  Md5Digest d;
  md5_final(d.data(), &ctx);
  return d;
}

std::string md5_hex(const Md5Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  return out;
}

Md5Digest md5_u16(std::u16string_view text) {
  Md5Context ctx;
  md5_init(&ctx);
  // Two bytes per unit, low byte first, whatever the host's byte order.
  std::uint8_t chunk[512];
  std::size_t n = 0;
  for (char16_t c : text) {
    chunk[n++] = std::uint8_t(c);
    chunk[n++] = std::uint8_t(c >> 8);
    // The buffer size is even, so a unit is never split between two updates.
    if (n == sizeof chunk) {
      md5_update(&ctx, chunk, n);
      n = 0;
    }
  }
  md5_update(&ctx, chunk, n);
  Md5Digest d;
  md5_final(d.data(), &ctx);
  return d;
}

}  // namespace kbase

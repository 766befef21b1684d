#include "kit/rsa.h"

#include <string.h>  // explicit_bzero

#include <bit>
#include <cstdlib>
#include <cstring>

namespace kapp {
namespace {

// Unsigned numbers of up to 33 digits of 32 bits, least significant digit first: room for a
// 1024-bit modulus and its remainders; products use twice that.
using Digit = std::uint32_t;
constexpr int kDigits = 33;
constexpr int kProductDigits = 2 * kDigits;

struct Num {
  Digit d[kDigits];
};

void clear(void* p, std::size_t n) { explicit_bzero(p, n); }

int significant(const Digit* a, int n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

int compare(const Digit* a, const Digit* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Big-endian bytes to a number; len is at most 128.
void decode(Num& n, const std::uint8_t* bytes, std::size_t len) {
  std::memset(&n, 0, sizeof n);
  for (std::size_t i = 0; i < len; ++i) {
    const std::size_t pos = len - 1 - i;  // byte significance
    n.d[pos / 4] |= static_cast<Digit>(bytes[i]) << (8 * (pos % 4));
  }
}

// Number to exactly len big-endian bytes; false when it does not fit.
bool encode(std::uint8_t* bytes, std::size_t len, const Num& n) {
  for (std::size_t pos = len; pos < 4 * kDigits; ++pos)
    if ((n.d[pos / 4] >> (8 * (pos % 4))) & 0xFF) return false;
  for (std::size_t i = 0; i < len; ++i) {
    const std::size_t pos = len - 1 - i;
    bytes[i] = static_cast<std::uint8_t>(n.d[pos / 4] >> (8 * (pos % 4)));
  }
  return true;
}

// r = u mod v (Knuth's algorithm D); v must not be zero. r receives kDigits digits.
void mod(Num& r, const Digit* u, int ulen, const Digit* v, int vlen) {
  ulen = significant(u, ulen);
  vlen = significant(v, vlen);
  std::memset(&r, 0, sizeof r);
  if (ulen < vlen) {
    std::memcpy(r.d, u, sizeof(Digit) * ulen);
    return;
  }
  if (vlen == 1) {
    std::uint64_t rem = 0;
    for (int i = ulen - 1; i >= 0; --i) rem = ((rem << 32) | u[i]) % v[0];
    r.d[0] = static_cast<Digit>(rem);
    return;
  }

  // Normalise so that the divisor's top digit has its high bit set.
  const int s = std::countl_zero(v[vlen - 1]);
  Digit vn[kDigits] = {};
  Digit un[kProductDigits + 1] = {};
  for (int i = vlen - 1; i > 0; --i) vn[i] = s ? (v[i] << s) | (v[i - 1] >> (32 - s)) : v[i];
  vn[0] = v[0] << s;
  un[ulen] = s ? u[ulen - 1] >> (32 - s) : 0;
  for (int i = ulen - 1; i > 0; --i) un[i] = s ? (u[i] << s) | (u[i - 1] >> (32 - s)) : u[i];
  un[0] = u[0] << s;

  const std::uint64_t top = vn[vlen - 1];
  const std::uint64_t next = vn[vlen - 2];
  for (int j = ulen - vlen; j >= 0; --j) {
    const std::uint64_t num = (static_cast<std::uint64_t>(un[j + vlen]) << 32) | un[j + vlen - 1];
    std::uint64_t qhat = num / top;
    std::uint64_t rhat = num % top;
    while ((qhat >> 32) != 0 || qhat * next > ((rhat << 32) | un[j + vlen - 2])) {
      --qhat;
      rhat += top;
      if ((rhat >> 32) != 0) break;
    }
    // Multiply and subtract qhat * vn from the current window of un.
    std::int64_t borrow = 0;
    std::int64_t t = 0;
    for (int i = 0; i < vlen; ++i) {
      const std::uint64_t p = qhat * vn[i];
      t = static_cast<std::int64_t>(un[i + j]) - borrow - static_cast<std::int64_t>(p & 0xFFFFFFFFu);
      un[i + j] = static_cast<Digit>(t);
      borrow = static_cast<std::int64_t>(p >> 32) - (t >> 32);
    }
    t = static_cast<std::int64_t>(un[j + vlen]) - borrow;
    un[j + vlen] = static_cast<Digit>(t);
    if (t < 0) {  // qhat was one too large: add the divisor back
      std::uint64_t carry = 0;
      for (int i = 0; i < vlen; ++i) {
        const std::uint64_t sum = static_cast<std::uint64_t>(un[i + j]) + vn[i] + carry;
        un[i + j] = static_cast<Digit>(sum);
        carry = sum >> 32;
      }
      un[j + vlen] += static_cast<Digit>(carry);
    }
  }
  for (int i = 0; i < vlen; ++i)
    r.d[i] = s ? (un[i] >> s) | static_cast<Digit>(static_cast<std::uint64_t>(un[i + 1]) << (32 - s)) : un[i];
  clear(vn, sizeof vn);
  clear(un, sizeof un);
}

// r = a * b mod m; a and b below m.
void mul_mod(Num& r, const Num& a, const Num& b, const Num& m, int mlen) {
  Digit p[kProductDigits] = {};
  const int alen = significant(a.d, kDigits);
  const int blen = significant(b.d, kDigits);
  for (int i = 0; i < alen; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < blen; ++j) {
      const std::uint64_t t = static_cast<std::uint64_t>(a.d[i]) * b.d[j] + p[i + j] + carry;
      p[i + j] = static_cast<Digit>(t);
      carry = t >> 32;
    }
    p[i + blen] = static_cast<Digit>(carry);
  }
  mod(r, p, alen + blen, m.d, mlen);
  clear(p, sizeof p);
}

}  // namespace

int rsa_public_block(std::uint8_t* out, std::size_t* out_length, const std::uint8_t* input, std::size_t input_length,
                     const RsaPublicKey* key) {
  if (out_length) *out_length = 0;
  if (!out || !out_length || !input || !key) return kRsaDataError;
  const std::size_t k = (static_cast<std::size_t>(key->bits) + 7) / 8;
  if (k == 0 || k > kRsaMaxModulusBytes || input_length > k) return kRsaLengthError;

  Num c, n;
  decode(c, input, input_length);
  decode(n, key->modulus, kRsaMaxModulusBytes);
  const int nlen = significant(n.d, kDigits);
  int result = kRsaOk;
  if (compare(c.d, n.d, kDigits) >= 0) {  // also every input when the modulus is zero
    result = kRsaDataError;
  } else {
    // Powers 1, 2 and 3 of the base for the 2-bit window.
    Num pw[4];
    pw[1] = c;
    mul_mod(pw[2], c, c, n, nlen);
    mul_mod(pw[3], pw[2], c, n, nlen);

    Num acc;
    const Digit one[1] = {1};
    mod(acc, one, 1, n.d, nlen);  // 1 mod n: 0 for a modulus of one
    bool started = false;
    for (std::size_t i = 0; i < kRsaMaxModulusBytes; ++i) {
      for (int shift = 6; shift >= 0; shift -= 2) {
        const unsigned g = (key->exponent[i] >> shift) & 3u;
        if (started) {
          mul_mod(acc, acc, acc, n, nlen);
          mul_mod(acc, acc, acc, n, nlen);
          if (g) mul_mod(acc, acc, pw[g], n, nlen);
        } else if (g) {
          acc = pw[g];
          started = true;
        }
      }
    }
    // A key record whose modulus is longer than its bit count says cannot give k bytes.
    if (encode(out, k, acc)) *out_length = k;
    else result = kRsaLengthError;
    clear(pw, sizeof pw);
    clear(&acc, sizeof acc);
  }
  clear(&c, sizeof c);
  clear(&n, sizeof n);
  return result;
}

int rsa_public_decrypt(std::uint8_t* out, std::size_t* out_length, const std::uint8_t* block, std::size_t block_length,
                       const RsaPublicKey* key) {
  if (out_length) *out_length = 0;
  if (!out || !out_length || !block || !key) return kRsaDataError;
  const std::size_t k = (static_cast<std::size_t>(key->bits) + 7) / 8;
  if (block_length > k) return kRsaLengthError;

  std::uint8_t pkcs[kRsaMaxModulusBytes];
  std::size_t len = 0;
  int result = rsa_public_block(pkcs, &len, block, block_length, key);
  if (result == kRsaOk && len != k) result = kRsaLengthError;
  if (result == kRsaOk) {
    if (k < 11 || pkcs[0] != 0x00 || pkcs[1] != 0x01) {
      result = kRsaDataError;
    } else {
      std::size_t i = 2;
      while (i < k - 1 && pkcs[i] == 0xFF) ++i;
      if (pkcs[i] != 0x00) {
        result = kRsaDataError;
      } else {
        const std::size_t m = k - (i + 1);
        if (m + 11 > k) {  // fewer than eight padding bytes
          result = kRsaDataError;
        } else {
          std::memcpy(out, pkcs + i + 1, m);
          *out_length = m;
        }
      }
    }
  }
  clear(pkcs, sizeof pkcs);
  return result;
}

int rsa_decrypt_blocks(const std::uint8_t* cipher, std::size_t length, const void* key_record,
                       std::size_t key_record_size, std::uint8_t** plain, std::size_t* plain_length) {
  if (plain) *plain = nullptr;
  if (plain_length) *plain_length = 0;
  if (!cipher || !key_record || !plain || !plain_length || length == 0) return -1;
  if (length % kRsaBlockSize != 0 || key_record_size != kRsaKeyRecordSize) return -1;

  // Every payload is shorter than its block, so the ciphertext's length always suffices.
  auto* result = static_cast<std::uint8_t*>(std::malloc(length));
  if (!result) return -1;
  RsaPublicKey key;
  std::memcpy(&key, key_record, sizeof key);
  std::size_t total = 0;
  for (std::size_t off = 0; off < length; off += kRsaBlockSize) {
    std::uint8_t block[kRsaBlockSize];
    std::memcpy(block, cipher + off, kRsaBlockSize);
    std::size_t m = 0;
    const int rc = rsa_public_decrypt(result + total, &m, block, kRsaBlockSize, &key);
    clear(block, sizeof block);
    if (rc != kRsaOk) {
      clear(result, length);
      std::free(result);
      clear(&key, sizeof key);
      return -1;
    }
    total += m;
  }
  clear(&key, sizeof key);
  *plain = result;
  *plain_length = total;
  return 0;
}

}  // namespace kapp

// RSA public-key operation with PKCS#1 v1.5 block type 1 recovery: opens the signed blocks of the
// branding file with the key built into the program. Only the public direction exists here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kapp {

// Result codes of the block operations.
inline constexpr int kRsaOk = 0;
inline constexpr int kRsaDataError = 1025;    // input not below the modulus, or bad block format
inline constexpr int kRsaLengthError = 1030;  // input longer than the modulus, or result length wrong

inline constexpr std::size_t kRsaMaxModulusBytes = 128;
inline constexpr std::size_t kRsaBlockSize = 128;  // block size of a branding file

// The 260-byte key record as stored in the program.
struct RsaPublicKey {
  std::uint32_t bits;                          // modulus length in bits, little-endian
  std::uint8_t modulus[kRsaMaxModulusBytes];   // big-endian, right-aligned
  std::uint8_t exponent[kRsaMaxModulusBytes];  // big-endian, right-aligned
};
static_assert(sizeof(RsaPublicKey) == 260);
static_assert(std::endian::native == std::endian::little, "the key record's bit count is little-endian");
inline constexpr std::size_t kRsaKeyRecordSize = sizeof(RsaPublicKey);

// Opens every 128-byte block of the ciphertext with the key record and joins the payloads.
// Returns 0 and hands out a malloc'ed plain text (not terminated; the caller frees it with free())
// and its length, or -1 for a null pointer, a zero or non-multiple-of-128 length, a key record size
// other than 260, no memory or any block that does not open. The outputs are cleared first.
int rsa_decrypt_blocks(const std::uint8_t* cipher, std::size_t length, const void* key_record,
                       std::size_t key_record_size, std::uint8_t** plain, std::size_t* plain_length);

// Opens one block: raw public operation, then the checks of a type 1 block (00 01, at least eight
// 0xFF, a 00 separator). `out` must hold k - 11 bytes (117 for a 1024-bit key).
int rsa_public_decrypt(std::uint8_t* out, std::size_t* out_length, const std::uint8_t* block, std::size_t block_length,
                       const RsaPublicKey* key);

// Raw operation input^exponent mod modulus; writes exactly k = (bits + 7) / 8 bytes, big-endian.
int rsa_public_block(std::uint8_t* out, std::size_t* out_length, const std::uint8_t* input, std::size_t input_length,
                     const RsaPublicKey* key);

}  // namespace kapp

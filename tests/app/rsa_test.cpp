// The block check against keys and signatures made by the openssl command-line tool.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kit/rsa.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The plain buffer from rsa_decrypt_blocks is released with free, so a unique_ptr holding it needs
// this instead of the default delete. unique_ptr does not call it for a null pointer.
struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

// Runs a fixed command line in the test folder; returns its standard output.
std::string run(const std::string& cmd, bool* ok = nullptr) {
  std::string out;
  // Only standard output comes through the pipe; whatever the tool writes to standard error is
  // dropped and does not fill the test log.
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) {
    if (ok) *ok = false;
    return out;
  }
  char buf[4096];
  // The pipe is read to its end before pclose, so a command with much output can neither block on
  // a full pipe nor be cut off.
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose returns a wait status, or -1 when there is none. The exit code has meaning only after a
  // normal exit, hence the order of the checks. A shell that cannot find openssl exits with 127,
  // which also counts as failure.
  const int status = pclose(p);
  const bool good = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (ok) *ok = good;
  return out;
}

Bytes read_file(const fs::path& p) {
  // A file that does not open reads as empty, so a signature that was never written shows up as
  // zero bytes.
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const Bytes& b) {
  // The stream is closed when the function returns, so the bytes are on file before the next
  // openssl command reads them.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Takes two digits per byte and drops a last odd digit, so the caller has to pad to an even count
// first: "010001" gives 01 00 01.
Bytes from_hex(const std::string& hex) {
  Bytes b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// Copies a big-endian number right-aligned into a 128-byte field.
void right_align(std::uint8_t* field, const Bytes& value) {
  // A longer value would make the offset below wrap around. With three bytes 01 00 01 the copy
  // starts at 125 and fills bytes 125 to 127, the rest staying zero.
  ASSERT_LE(value.size(), 128u);
  std::memset(field, 0, 128);
  std::memcpy(field + 128 - value.size(), value.data(), value.size());
}

// Holds the modulus twice: inside the record for the code under test, and as plain bytes for
// building blocks at or above it.
struct Key {
  fs::path pem;
  kapp::RsaPublicKey record{};
  Bytes modulus;  // 128 bytes
};

// Both keys are made once for the whole suite, and the tests treat them as read-only. The helpers
// reuse the same few file names in dir_, so each result is read back into memory before the next
// call overwrites it.
class RsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kestrane-rsa-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The common exponent and one whose bit pairs use every precomputed power.
    make_key(keys_[0], "k65537.pem", "65537");
    // 2654435769 is 0x9E3779B9, whose bit pairs begin 10 01 11 10 00, so all four pair values
    // occur. 65537 has just two bits set.
    make_key(keys_[1], "kodd.pem", "2654435769");
  }
  static void TearDownTestSuite() {
    // The error_code form keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void make_key(Key& key, const std::string& name, const std::string& exponent) {
    key.pem = dir_ / name;
    bool ok = false;
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_pubexp:" + exponent +
            " -out " + key.pem.string(),
        &ok);
    ASSERT_TRUE(ok) << "openssl genpkey failed";
    const std::string mod = run("openssl rsa -in " + key.pem.string() + " -noout -modulus", &ok);
    ASSERT_TRUE(ok);
    // The output has the form name=hex, followed by a line end that must go before the digits are
    // paired.
    const auto eq = mod.find('=');
    ASSERT_NE(eq, std::string::npos);
    std::string hex = mod.substr(eq + 1);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    key.modulus = from_hex(hex);
    // A 1024-bit modulus has its top bit set, so it fills all 128 bytes and its first byte is at
    // least 0x80. The tests rely on this when they build blocks below it.
    ASSERT_EQ(key.modulus.size(), 128u);

    const std::string text = run("openssl rsa -in " + key.pem.string() + " -noout -text", &ok);
    ASSERT_TRUE(ok);
    // The text shows the exponent in decimal and then in brackets, as in 65537 (0x10001). The
    // search starts at the label so that an earlier bracket is not taken.
    const auto pe = text.find("publicExponent:");
    ASSERT_NE(pe, std::string::npos);
    const auto open = text.find("(0x", pe);
    const auto close = text.find(')', open);
    ASSERT_NE(open, std::string::npos);
    std::string ehex = text.substr(open + 3, close - open - 3);
    // from_hex would lose the last digit of an odd count: 10001 has five digits and becomes
    // 010001.
    if (ehex.size() % 2) ehex.insert(ehex.begin(), '0');

    key.record.bits = 1024;
    right_align(key.record.modulus, key.modulus);
    right_align(key.record.exponent, from_hex(ehex));
  }

  // A PKCS#1 v1.5 type 1 signature of the payload. pkeyutl refuses payloads longer than a digest,
  // so the longer ones go through rsautl, which pads the same way.
  static Bytes sign(const Key& key, const Bytes& payload) {
    const fs::path in = dir_ / "payload.bin", out = dir_ / "sig.bin";
    write_file(in, payload);
    // Without this, a failed openssl run would leave the signature of an earlier call to be read
    // as the new one.
    fs::remove(out);
    bool ok = false;
    if (payload.size() <= 64)
      run("openssl pkeyutl -sign -inkey " + key.pem.string() + " -pkeyopt rsa_padding_mode:pkcs1 -in " + in.string() +
              " -out " + out.string(),
          &ok);
    else run("openssl rsautl -sign -inkey " + key.pem.string() + " -in " + in.string() + " -out " + out.string(), &ok);
    // A fatal assertion needs a function that returns void, so this one records the failure and
    // goes on to return what was read.
    EXPECT_TRUE(ok) << "openssl sign failed";
    return read_file(out);
  }

  // The raw private operation on a 128-byte block below the modulus: for crafting bad blocks.
  // (pkeyutl's sign refuses inputs longer than a digest; its raw decrypt is the same operation.)
  static Bytes raw(const Key& key, const Bytes& block) {
    const fs::path in = dir_ / "raw.bin", out = dir_ / "rawsig.bin";
    write_file(in, block);
    fs::remove(out);
    bool ok = false;
    run("openssl pkeyutl -decrypt -inkey " + key.pem.string() + " -pkeyopt rsa_padding_mode:none -in " + in.string() +
            " -out " + out.string(),
        &ok);
    EXPECT_TRUE(ok) << "openssl raw failed";
    return read_file(out);
  }

  static Bytes random_bytes(std::size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
  }

  static int open_blocks(const Key& key, const Bytes& cipher, Bytes* plain) {
    // The outputs start with values that no failure may leave behind: the marker pointer is never
    // read through, it only shows whether the call set the pointer to null.
    std::uint8_t* p = reinterpret_cast<std::uint8_t*>(1);
    std::size_t len = 99;
    const int rc = kapp::rsa_decrypt_blocks(cipher.data(), cipher.size(), &key.record, sizeof key.record, &p, &len);
    // Takes ownership before the first return, so the buffer is freed on either path once its
    // bytes are copied.
    std::unique_ptr<std::uint8_t, FreeDeleter> owned(p);
    if (rc != 0) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(len, 0u);
      return rc;
    }
    plain->assign(p, p + len);
    return rc;
  }

  static int open_one(const Key& key, const Bytes& block, Bytes* payload) {
    std::uint8_t out[128];
    // Starts nonzero so that the check for a cleared length on failure proves something. The
    // payload is left untouched in that case.
    std::size_t len = 77;
    const int rc = kapp::rsa_public_decrypt(out, &len, block.data(), block.size(), &key.record);
    if (rc == 0) payload->assign(out, out + len);
    else EXPECT_EQ(len, 0u);
    return rc;
  }

  static inline fs::path dir_;
  static inline Key keys_[2];
};

// The private operation followed by the public one must give back the whole block. No padding is
// looked at here, so a fault in the arithmetic shows up apart from one in the padding check.
TEST_F(RsaTest, RawOperationInvertsThePrivateOperation) {
  for (int k = 0; k < 2; ++k) {
    Bytes m = random_bytes(128, 17 + k);
    m[0] = 0x00;  // below the modulus
    const Bytes c = raw(keys_[k], m);
    ASSERT_EQ(c.size(), 128u);
    std::uint8_t out[128];
    std::size_t len = 0;
    ASSERT_EQ(kapp::rsa_public_block(out, &len, c.data(), c.size(), &keys_[k].record), kapp::kRsaOk);
    // The result keeps the full width of the modulus, though the first byte of the number is zero.
    ASSERT_EQ(len, 128u);
    EXPECT_EQ(Bytes(out, out + 128), m) << "key " << k;
  }
}

TEST_F(RsaTest, SignedPayloadsOpenAndJoin) {
  for (int k = 0; k < 2; ++k) {
    // 117 is the limit for a 128-byte block: 00, 01, eight 0xFF and 00 take eleven bytes. The
    // one-byte payload has 124 bytes of padding instead.
    const Bytes p1 = random_bytes(117, 1), p2 = random_bytes(1, 2), p3 = random_bytes(40, 3);
    Bytes cipher = sign(keys_[k], p1);
    const Bytes s2 = sign(keys_[k], p2), s3 = sign(keys_[k], p3);
    cipher.insert(cipher.end(), s2.begin(), s2.end());
    cipher.insert(cipher.end(), s3.begin(), s3.end());
    ASSERT_EQ(cipher.size(), 384u);

    Bytes payload;
    ASSERT_EQ(open_one(keys_[k], Bytes(cipher.begin(), cipher.begin() + 128), &payload), kapp::kRsaOk);
    EXPECT_EQ(payload, p1) << "the largest payload, eight padding bytes";

    Bytes plain;
    ASSERT_EQ(open_blocks(keys_[k], cipher, &plain), 0);
    // The payloads must follow each other in block order with no padding between them: 117 + 1 +
    // 40 = 158 bytes.
    Bytes expected = p1;
    expected.insert(expected.end(), p2.begin(), p2.end());
    expected.insert(expected.end(), p3.begin(), p3.end());
    EXPECT_EQ(plain, expected);
  }
}

TEST_F(RsaTest, MalformedBlocksAreDataErrors) {
  const Key& key = keys_[0];
  auto block = [](std::uint8_t type, std::size_t ff, std::uint8_t sep) {
    // The filler is not zero, so no later byte can pass for the separator. With ff = 8 the padding
    // covers bytes 2 to 9 and sep lands at byte 10.
    Bytes b(128, 0x41);
    b[0] = 0x00;
    b[1] = type;
    for (std::size_t i = 0; i < ff; ++i) b[2 + i] = 0xFF;
    b[2 + ff] = sep;
    return b;
  };
  struct Case {
    const char* what;
    Bytes plain;
  } cases[] = {
      {"seven 0xFF", block(0x01, 7, 0x00)},
      {"type 2", block(0x02, 8, 0x00)},
      {"no separator after the padding", block(0x01, 8, 0x41)},
      {"leading byte not zero",
       [] {
         // Without its first byte checked, this would look like type 1 padding of 126 bytes 0xFF,
         // a separator and an empty payload, moved one place to the left.
         Bytes b(128, 0xFF);
         b[0] = 0x01;
         b[127] = 0x00;
         return b;
       }()},
      {"padding to the end without separator",
       [] {
         Bytes b(128, 0xFF);
         b[0] = 0x00;
         b[1] = 0x01;
         return b;
       }()},
  };
  for (const auto& c : cases) {
    // The private operation works only on numbers below the modulus, and a smaller first byte is
    // enough to ensure that.
    ASSERT_LT(c.plain[0], key.modulus[0]);
    Bytes payload;
    EXPECT_EQ(open_one(key, raw(key, c.plain), &payload), kapp::kRsaDataError) << c.what;
  }
}

TEST_F(RsaTest, BlockNotBelowTheModulusIsADataError) {
  const Key& key = keys_[0];
  Bytes above(128, 0xFF);
  Bytes plus_one = key.modulus;
  // Adds one to a big-endian number: a byte that wraps to zero carries into the one before it, so
  // 12 FF becomes 13 00, and the first byte that does not wrap ends the loop.
  for (int i = 127; i >= 0 && ++plus_one[i] == 0; --i) {
  }
  // The modulus itself is the exact boundary: it would reduce to zero, yet it must be refused like
  // the larger values.
  for (const Bytes& b : {key.modulus, plus_one, above}) {
    std::uint8_t out[128];
    std::size_t len = 5;
    EXPECT_EQ(kapp::rsa_public_block(out, &len, b.data(), b.size(), &key.record), kapp::kRsaDataError);
    EXPECT_EQ(len, 0u);
    Bytes payload;
    EXPECT_EQ(open_one(key, b, &payload), kapp::kRsaDataError);
  }
}

TEST_F(RsaTest, EmptyPayloadBlocks) {
  const Key& key = keys_[1];
  // 00 01, then 0xFF in bytes 2 to 126, and the separator as the very last byte, which leaves no
  // room for data.
  Bytes pad(128, 0xFF);
  pad[0] = 0x00;
  pad[1] = 0x01;
  pad[127] = 0x00;
  const Bytes c = raw(key, pad);
  // Filled beforehand, so that an empty result shows the payload was really replaced.
  Bytes payload{1, 2, 3};
  ASSERT_EQ(open_one(key, c, &payload), kapp::kRsaOk);
  EXPECT_TRUE(payload.empty());

  Bytes cipher = c;
  cipher.insert(cipher.end(), c.begin(), c.end());
  Bytes plain{9};
  ASSERT_EQ(open_blocks(key, cipher, &plain), 0);
  EXPECT_TRUE(plain.empty());
}

TEST_F(RsaTest, ABadSecondBlockDiscardsEverything) {
  const Key& key = keys_[0];
  Bytes cipher = sign(key, random_bytes(50, 9));
  // Well formed but for its type: eighteen nonzero padding bytes, a separator at byte 20 and 107
  // bytes of data. The refusal must therefore come from the type byte.
  Bytes type2(128, 0x55);
  type2[0] = 0x00;
  type2[1] = 0x02;
  type2[20] = 0x00;
  const Bytes bad = raw(key, type2);
  cipher.insert(cipher.end(), bad.begin(), bad.end());
  Bytes plain;
  // The first block opens by itself, yet none of its payload may come back; open_blocks also
  // checks that pointer and length are cleared.
  EXPECT_EQ(open_blocks(key, cipher, &plain), -1);
  // A signature made with the other key does not open either.
  EXPECT_EQ(open_blocks(keys_[1], sign(key, random_bytes(10, 4)), &plain), -1);
}

TEST_F(RsaTest, ArgumentsAndLengths) {
  const Key& key = keys_[0];
  const Bytes good = sign(key, random_bytes(20, 5));
  std::uint8_t* p = reinterpret_cast<std::uint8_t*>(1);
  std::size_t len = 3;
  EXPECT_EQ(kapp::rsa_decrypt_blocks(nullptr, 128, &key.record, 260, &p, &len), -1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(kapp::rsa_decrypt_blocks(good.data(), 0, &key.record, 260, &p, &len), -1);
  EXPECT_EQ(kapp::rsa_decrypt_blocks(good.data(), 128, nullptr, 260, &p, &len), -1);
  EXPECT_EQ(kapp::rsa_decrypt_blocks(good.data(), 128, &key.record, 260, nullptr, &len), -1);
  EXPECT_EQ(kapp::rsa_decrypt_blocks(good.data(), 128, &key.record, 260, &p, nullptr), -1);
  // One byte less than the record size given in the other calls.
  EXPECT_EQ(kapp::rsa_decrypt_blocks(good.data(), 128, &key.record, 259, &p, &len), -1);
  Bytes odd = good;
  // 128 + 72 bytes, which is not a whole number of blocks.
  odd.resize(200, 0);
  EXPECT_EQ(kapp::rsa_decrypt_blocks(odd.data(), odd.size(), &key.record, 260, &p, &len), -1);
  EXPECT_EQ(p, nullptr);

  // Longer than the modulus: length error.
  Bytes longer(129, 0);
  std::uint8_t out[256];
  // The value is zero and so below the modulus; it is the count of bytes alone that is refused.
  EXPECT_EQ(kapp::rsa_public_decrypt(out, &len, longer.data(), longer.size(), &key.record), kapp::kRsaLengthError);
  // A shorter block is a number with leading zeros and opens the same.
  Bytes stripped = good;
  // The loop needs no bound, since the signature of a padded block is never zero.
  std::size_t zeros = 0;
  while (stripped[zeros] == 0) ++zeros;
  stripped.erase(stripped.begin(), stripped.begin() + static_cast<std::ptrdiff_t>(zeros));
  Bytes a, b;
  EXPECT_EQ(open_one(key, good, &a), kapp::kRsaOk);
  EXPECT_EQ(open_one(key, stripped, &b), kapp::kRsaOk);
  EXPECT_EQ(a, b);

  // A key record whose bit count does not fit its field.
  kapp::RsaPublicKey broken = key.record;
  // 1032 bits need 129 bytes, one more than the field holds.
  broken.bits = 1032;
  EXPECT_EQ(kapp::rsa_public_block(out, &len, good.data(), good.size(), &broken), kapp::kRsaLengthError);
  broken.bits = 1016;  // the modulus is longer than 127 bytes
  EXPECT_NE(kapp::rsa_public_decrypt(out, &len, good.data(), 127, &broken), kapp::kRsaOk);
}

// Small moduli against 128-bit arithmetic: moduli whose digit patterns make the quotient estimate
// of the long division overshoot often, which random 1024-bit numbers almost never do.
using u128 = unsigned __int128;

// Multiplies by doubling and adding from the top bit of b. With a and r below n, and n below
// 2^127, no sum overflows 128 bits. For 5 * 6 mod 7, r goes 5, then 3 + 5 = 1, then 2.
u128 mul_mod_ref(u128 a, u128 b, u128 n) {  // n below 2^127
  u128 r = 0;
  for (int i = 127; i >= 0; --i) {
    r = (r + r) % n;
    if ((b >> i) & 1) r = (r + a) % n;
  }
  return r;
}

// Squares for each exponent bit from the top and multiplies where the bit is set; c must be below
// n. For 3^5 mod 7 the bits 101 give 3, then 2, then 4 * 3 = 5.
u128 pow_mod_ref(u128 c, std::uint64_t e, u128 n) {
  u128 r = 1 % n;
  for (int i = 63; i >= 0; --i) {
    r = mul_mod_ref(r, r, n);
    if ((e >> i) & 1) r = mul_mod_ref(r, c, n);
  }
  return r;
}

TEST(RsaArithmetic, MatchesWideArithmeticOnSmallModuli) {
  const u128 one = 1;
  const u128 moduli[] = {
      (one << 95) + 1,                                    // top digit 0x80000000: frequent add-back
      (one << 96) - (one << 64) + 1,                      // 0xFFFFFFFF 00000000 00000001
      (one << 126) + (one << 64) + 3,                     // normalising shift of one bit
      ((one << 127) - 1),                                 // all ones
      (u128{0x9E3779B97F4A7C15ull} << 32) | 0x2545F491u,  // 96 bits, arbitrary
      (one << 64) + 13,                                   // three digits, tiny top digit
      0xFFFFFFFFFFFFFFC5ull,                              // two digits
      0xFFFFFFFBu,                                        // one digit
  };
  // The exponent with all 64 bits set needs a multiplication at every bit, while 2 is a single
  // squaring.
  const std::uint64_t exponents[] = {65537, 3, 0x9E3779B9ull, 0xFFFFFFFFFFFFFFFFull, 2};
  std::mt19937_64 rng(42);
  for (u128 n : moduli) {
    // Finds the bit length: 2^64 + 13 has 65 bits, so k is 9 bytes.
    int bits = 128;
    while (!((n >> (bits - 1)) & 1)) --bits;
    const std::size_t k = (static_cast<std::size_t>(bits) + 7) / 8;
    for (std::uint64_t e : exponents) {
      kapp::RsaPublicKey key{};
      key.bits = static_cast<std::uint32_t>(bits);
      // The record is zeroed first and the number goes into the last 16 bytes of its field, lowest
      // byte at 127.
      for (int i = 0; i < 16; ++i) key.modulus[127 - i] = static_cast<std::uint8_t>(n >> (8 * i));
      for (int i = 0; i < 8; ++i) key.exponent[127 - i] = static_cast<std::uint8_t>(e >> (8 * i));
      for (int trial = 0; trial < 60; ++trial) {
        // Sparse bases (one to three bits) make the estimate overshoot and need the add-back step.
        u128 c = 0;
        if (trial % 2 == 0) {
          c = ((u128{rng()} << 64) | rng()) % n;
        } else {
          // Positions stop at bits - 2, so the base stays below 2^(bits - 1) and thus below n, as
          // both implementations need. Draws may repeat, which gives fewer bits.
          for (int b = 0; b <= trial % 3; ++b) c |= one << (rng() % static_cast<unsigned>(bits - 1));
        }
        std::uint8_t in[16], out[128];
        for (std::size_t i = 0; i < k; ++i) in[k - 1 - i] = static_cast<std::uint8_t>(c >> (8 * i));
        std::size_t len = 0;
        ASSERT_EQ(kapp::rsa_public_block(out, &len, in, k, &key), kapp::kRsaOk);
        // The output is as wide as this modulus, not as the 128-byte field.
        ASSERT_EQ(len, k);
        u128 got = 0;
        for (std::size_t i = 0; i < k; ++i) got = (got << 8) | out[i];
        ASSERT_TRUE(got == pow_mod_ref(c, e, n)) << "bits " << bits << " e " << e << " trial " << trial;
      }
    }
  }
}

}  // namespace

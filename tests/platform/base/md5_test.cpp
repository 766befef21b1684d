/*
 * Checks the MD5 functions against known digests, then checks properties that the digests alone
 * would not show. Splitting a message must not change its digest, finishing must wipe the context,
 * and the bit count must carry into its second word. The last test covers the hex text and the
 * hashing of UTF-16 strings. Pieces go through md5_init, md5_update and md5_final in that order,
 * and every run starts with a newly initialised context.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/md5.h"

namespace {

std::string hex_of(std::string_view s) { return kbase::md5_hex(kbase::md5(s.data(), s.size())); }

// The digests in the length test belong to exactly this byte sequence, so a change to the formula
// makes them wrong.
std::vector<std::uint8_t> pattern(size_t n) {
  std::vector<std::uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& k : cases) EXPECT_EQ(hex_of(k.in), k.want) << '"' << k.in << '"';
}

TEST(Md5, LengthsAroundThePaddingBoundary) {
  // Digests from an outside implementation for messages that end just before, at and after the
  // places where the padding needs one block or two.
  struct Case {
    size_t n;
    const char* want;
  };
  // Padding adds at least one byte and an 8-byte length to fill 64-byte blocks. 55 + 1 + 8 is 64
  // and fits one block, while 56 bytes need a second. 119 and 120 are the same pair one block
  // later.
  const Case cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {57, "1c805dd236c35cab25fcb1bc73802c51"},  {63, "a62f6d59e837867693f042f5b8f5a236"},
      {64, "7160b8fb5e9e4023d549c3971fbaeead"},  {65, "70bd662e7aefbda85a0f7244167b7897"},
      {119, "e84905d4214f4d1ca56c2cdcc152b143"}, {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
      {128, "10b2da1a82f16d99a81a7203fe9f02cb"}, {1000, "10046f077f2082ac19676b8079f1cb1a"},
  };
  for (const auto& k : cases) {
    const auto data = pattern(k.n);
    EXPECT_EQ(kbase::md5_hex(kbase::md5(data.data(), data.size())), k.want) << k.n << " bytes";
  }
}

TEST(Md5, PiecesOfAnySizeGiveTheOneShotDigest) {
  const auto data = pattern(300);
  const auto whole = kbase::md5(data.data(), data.size());
  // Two pieces split at every boundary.
  for (size_t cut = 0; cut <= data.size(); ++cut) {
    kbase::Md5Context ctx;
    kbase::md5_init(&ctx);
    kbase::md5_update(&ctx, data.data(), cut);
    kbase::md5_update(&ctx, data.data() + cut, data.size() - cut);
    kbase::Md5Digest d;
    kbase::md5_final(d.data(), &ctx);
    ASSERT_EQ(d, whole) << "cut at " << cut;
  }
  // Many pieces of every fixed size.
  for (size_t step = 1; step <= 130; ++step) {
    kbase::Md5Context ctx;
    kbase::md5_init(&ctx);
    // The last piece is shortened to what is left: steps of 130 feed 130, 130 and 40 bytes. Steps
    // above 64 make a single update span more than a block.
    for (size_t at = 0; at < data.size(); at += step)
      kbase::md5_update(&ctx, data.data() + at, std::min(step, data.size() - at));
    kbase::Md5Digest d;
    kbase::md5_final(d.data(), &ctx);
    ASSERT_EQ(d, whole) << "pieces of " << step;
  }
}

TEST(Md5, FinalClearsTheWholeContext) {
  kbase::Md5Context ctx;
  kbase::md5_init(&ctx);
  // Ten bytes do not fill a block, so message data is still waiting in the context when md5_final
  // runs.
  kbase::md5_update(&ctx, "abcdefghij", 10);
  std::uint8_t digest[16];
  kbase::md5_final(digest, &ctx);
  kbase::Md5Context zero;
  // memset also clears any padding bytes, which memcmp compares too.
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(Md5, BitCountCarriesIntoTheHighWord) {
  kbase::Md5Context ctx;
  kbase::md5_init(&ctx);
  // The count is in bits: (2^29 - 1) * 8 is 0xFFFFFFF8. One more byte adds 8, so the low word
  // wraps to 0 and the high word becomes 1.
  ctx.count[0] = 0xFFFFFFF8u;  // as after 2^29 - 1 bytes
  kbase::md5_update(&ctx, "x", 1);
  EXPECT_EQ(ctx.count[0], 0u);
  EXPECT_EQ(ctx.count[1], 1u);
}

TEST(Md5, HexIsLowerCaseAndTextIsUtf16LittleEndian) {
  kbase::Md5Digest d{};
  d[0] = 0xAB;
  d[15] = 0x0F;
  // Each byte gives two digits, so 0x0F keeps its leading zero.
  EXPECT_EQ(kbase::md5_hex(d), "ab00000000000000000000000000000f");
  // Thumbnail cache names: the path's units, no terminator, no case folding.
  EXPECT_EQ(kbase::md5_hex(kbase::md5_u16(u"C:\\img\\a.jpg")), "147bc62a1a9a3cc3f5b46bb8f9acfdef");
  EXPECT_EQ(kbase::md5_u16(u""), kbase::md5("", 0));
  const std::u16string text = u"\u00E4\u4E2D";
  const std::uint8_t le[] = {0xE4, 0x00, 0x2D, 0x4E};
  EXPECT_EQ(kbase::md5_u16(text), kbase::md5(le, sizeof le));
  // Longer than the internal chunk, so the units are fed in several pieces.
  const std::u16string long_text(1000, u'\u0101');
  std::vector<std::uint8_t> bytes;
  for (char16_t c : long_text) {
    // Low byte first, built by shifting, so the expected bytes do not depend on the machine's byte
    // order.
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  EXPECT_EQ(kbase::md5_u16(long_text), kbase::md5(bytes.data(), bytes.size()));
}

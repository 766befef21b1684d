/*
 * Checks the memory block behind a Dib: where header, table and rows lie, who owns the block, when
 * a view of it is refused, and how depth conversions move samples. Pictures come from the
 * fixture's make() and are then altered through views, or through the header where a test needs
 * one that no longer fits its block. Stored row 0 is the bottom of the picture; the 32-bit output
 * made from indexed pictures is the exception and starts with the top row.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "image/dib.h"
#include "tests/image/dib_fixture.h"

using namespace kimage;
using namespace ktest;

TEST(Dib, PixelsFollowHeaderAndFullTable) {
  struct Case {
    unsigned bits;
    std::size_t offset;
  } cases[] = {{1, 48}, {4, 104}, {8, 1064}, {24, 40}, {32, 40}, {48, 40}};
  // The offset is the 40-byte header plus 4 bytes per table entry: 40 + 2 * 4 = 48, 40 + 16 * 4 =
  // 104, 40 + 256 * 4 = 1064. The other depths have no table.
  for (const auto& c : cases) {
    Dib d = make(3, 2, c.bits);
    ASSERT_TRUE(d) << c.bits;
    EXPECT_EQ(dib_bits(&d) - d.data(), static_cast<std::ptrdiff_t>(c.offset)) << c.bits;
    EXPECT_EQ(d.size(), c.offset + dib_stride_for(3, c.bits) * 2) << c.bits;
  }
  EXPECT_EQ(dib_stride_for(3, 30), dib_stride_for(3, 48));  // deep rows are 48-bit rows
  EXPECT_EQ(dib_bits(static_cast<Dib*>(nullptr)), nullptr);
}

// An unfilled picture is left to its writer except for what no pixel write covers: the header, the
// table and each row's tail, which must not carry whatever the heap held before.
TEST(Dib, UnfilledPictureHasHeaderTableAndRowTailsCleared) {
  for (unsigned bits : {1u, 4u, 8u, 24u, 48u})
    for (int w : {1, 5, 333}) {
      const int h = 3;
      Dib like = Dib::create(w, h, bits);
      {  // a freed block of the same size full of ones, which the next one may well reuse
        Dib junk = Dib::create(w, h, bits);
        std::memset(junk.data(), 0xFF, junk.size());
      }
      Dib d = Dib::create_unfilled(w, h, bits);
      ASSERT_TRUE(d) << bits << " " << w;
      ASSERT_EQ(d.size(), like.size());
      EXPECT_EQ(std::memcmp(d.data(), like.data(), static_cast<std::size_t>(dib_bits(&d) - d.data())), 0)
          << bits << " " << w;
      const std::size_t stride = dib_stride_for(w, bits);
      // Rounds down, so a last byte only partly covered by pixels counts as tail and must be zero
      // as well. Five 4-bit pixels take 20 bits: used is 2, and byte 2, which holds the fifth
      // pixel, is checked too.
      const std::size_t used = static_cast<std::size_t>(w) * (bits == 48 ? 48u : bits) / 8;
      for (int r = 0; r < h; ++r)
        for (std::size_t b = used; b < stride; ++b)
          ASSERT_EQ(dib_bits(&d)[stride * static_cast<std::size_t>(r) + b], 0) << bits << " " << w << " row " << r;
    }
}

TEST(Dib, CloneCopiesWholeBlockAndReleaseHandsItOver) {
  Dib d = make(5, 3, 24);
  noise(d, 7);
  Dib c = d.clone();
  EXPECT_EQ(bytes(c), bytes(d));
  EXPECT_NE(c.data(), d.data());
  std::size_t n = 0;
  // After release the raw pointer is the only hold on the block until adopt takes it; the size has
  // to travel with it.
  void* raw = c.release(&n);
  EXPECT_TRUE(c.empty());
  Dib back = Dib::adopt(raw, n);
  EXPECT_EQ(bytes(back), bytes(d));
}

TEST(Dib, ViewRefusesBlocksThatDisagreeWithTheirSize) {
  Dib d = make(10, 10, 24);
  ASSERT_TRUE(dib_view(&d));
  d.header()->biHeight = 11;  // one row more than allocated
  EXPECT_FALSE(dib_view(&d));
  d.header()->biHeight = -10;
  EXPECT_FALSE(dib_view(&d));
  // Each field is put right before the next one is spoilt, so every refusal has a single cause.
  d.header()->biHeight = 10;
  d.header()->biSize = 124;
  EXPECT_FALSE(dib_view(&d));
  d.header()->biSize = 40;
  d.header()->biBitCount = 16;
  EXPECT_FALSE(dib_view(&d));
}

TEST(Dib, IsColor) {
  EXPECT_EQ(dib_is_color(nullptr), 0);
  Dib g = make(2, 2, 8);
  EXPECT_EQ(dib_is_color(&g), 0);
  // Only the table changes, no pixel does: one entry with unequal channels is enough to make the
  // picture count as coloured.
  view(g).table[200].rgbRed = 7;
  EXPECT_EQ(dib_is_color(&g), 1);
  for (unsigned bits : {24u, 32u, 30u, 48u}) {
    Dib d = make(2, 2, bits);
    EXPECT_EQ(dib_is_color(&d), 1) << bits;
  }
}

TEST(Dib, PaletteHasFullCountAndMatchesNearest) {
  Dib d24 = make(2, 2, 24);
  EXPECT_FALSE(dib_create_palette(&d24));
  Dib d4 = make(2, 2, 4);
  d4.header()->biClrUsed = 16;
  auto p = dib_create_palette(&d4);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->count, 16u);
  EXPECT_EQ(p->nearest(35, 35, 35), 2u);  // entry 2 is 34
}

TEST(Dib, DeepTo24TakesTheHighBitsAndKeepsResolution) {
  for (unsigned bits : {30u, 36u, 42u, 48u}) {
    Dib d = make(3, 1, bits);
    d.header()->biXPelsPerMeter = 3780;
    // Largest sample of the depth: 30 bits give 10 per channel, so 1023; 48 give 16, so 65535.
    const unsigned top = (1u << (bits / 3)) - 1;
    // Samples are 16-bit words, low byte first, with blue in bytes 0 and 1 and green in bytes 2
    // and 3.
    std::uint8_t* p = view(d).row(0);
    p[0] = static_cast<std::uint8_t>(top);
    p[1] = static_cast<std::uint8_t>(top >> 8);
    p[2] = 0x34, p[3] = 0x12;  // 0x1234
    Dib out = dib_deep_to_24(&d);
    ASSERT_TRUE(out);
    EXPECT_EQ(out.bit_count(), 24u);
    EXPECT_EQ(out.header()->biXPelsPerMeter, 3780);
    EXPECT_EQ(bgr(out, 0, 0).b, 255) << bits;
    // The shift leaves the top 8 bits of the sample. 0x1234 is 4660: at 14 bits per channel 4660
    // >> 6 = 72, at 16 bits 4660 >> 8 = 18. At 10 and 12 bits it exceeds the sample range, and the
    // result is limited to 255.
    EXPECT_EQ(bgr(out, 0, 0).g, std::min(255u, 0x1234u >> (bits / 3 - 8))) << bits;
  }
  Dib d24 = make(1, 1, 24);
  EXPECT_FALSE(dib_deep_to_24(&d24));
}

TEST(Dib, ThirtyTwoTo24DropsFourthByte) {
  Dib d = make(3, 2, 32);
  std::uint8_t* p = view(d).row(1);
  // Pixel 0 gets bytes 1 to 4 and pixel 2 gets 9 to 12, so 4 and 12 must be missing from the
  // output.
  for (int i = 0; i < 12; ++i) p[i] = static_cast<std::uint8_t>(i + 1);
  Dib out = dib_32_to_24(&d);
  ASSERT_TRUE(out);
  EXPECT_EQ(view(out).stride, 12u);
  EXPECT_EQ(out.header()->biSizeImage, 24u);
  EXPECT_EQ(bgr(out, 0, 1), (Bgr{1, 2, 3}));
  EXPECT_EQ(bgr(out, 2, 1), (Bgr{9, 10, 11}));
}

TEST(Dib, IndexedTo32IsTopDown) {
  Dib d = make(2, 2, 8);
  set_idx(d, 0, 0, 10);   // bottom row
  set_idx(d, 1, 1, 200);  // top row
  Dib out = dib_indexed_to_32(&d);
  ASSERT_TRUE(out);
  EXPECT_EQ(out.header()->biClrUsed, 0u);
  // Pixels follow the 40-byte header directly. A row is 8 bytes, so px[4] starts the top row's
  // second pixel and px[8] the bottom row's first.
  const std::uint8_t* px = out.data() + 40;
  EXPECT_EQ(px[4], 200);  // top row first
  EXPECT_EQ(px[7], 0);
  EXPECT_EQ(px[8], 10);
  EXPECT_EQ(px[9], 10);
  Dib d24 = make(1, 1, 24);
  EXPECT_FALSE(dib_indexed_to_32(&d24));
}

TEST(Dib, FlipRowsTwiceRestores) {
  Dib d = make(7, 5, 24);
  noise(d, 3);
  const auto before = bytes(d);
  dib_flip_rows(&d);
  // Without this check a flip that did nothing would pass the comparison after the second call.
  EXPECT_NE(bytes(d), before);
  dib_flip_rows(&d);
  EXPECT_EQ(bytes(d), before);
}

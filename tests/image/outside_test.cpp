/*
 * Feeds hand-built bitmap blocks to the parser for data that comes from outside the program, and
 * checks either the exact refusal or the normalised result. A Blob collects bytes in little-endian
 * order; parse() hands them to dib_from_outside, while other cases go through the BMP file or
 * clipboard entry points. Accepted blocks come out bottom-up with a 40-byte header and a full
 * colour table. Refused ones give an empty Dib and a DibError that names the reason.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/dib_outside.h"
#include "tests/image/dib_fixture.h"

using namespace kimage;
using namespace ktest;

namespace {

// Builds a block byte by byte, low byte first. header() writes the 40 bytes of a BITMAPINFOHEADER
// and pads with zeros up to the size asked for. The padding compares with the length of the whole
// blob, so a longer header has to be the first thing written.
struct Blob {
  std::vector<std::uint8_t> b;
  void u8(unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
  void u16(unsigned v) { u8(v & 0xFF), u8(v >> 8); }
  void u32(std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void header(std::uint32_t size, std::int32_t w, std::int32_t h, unsigned bits, std::uint32_t comp = BI_RGB,
              std::uint32_t clr_used = 0) {
    u32(size), u32(static_cast<std::uint32_t>(w)), u32(static_cast<std::uint32_t>(h)), u16(1), u16(bits), u32(comp);
    u32(0), u32(2835), u32(2835), u32(clr_used), u32(0);
    while (b.size() < size) u8(0);
  }
  Dib parse(DibError* e) const { return dib_from_outside(b.data(), b.size(), e); }
};

}  // namespace

TEST(OutsideBitmap, RefusesMalformedBlocks) {
  struct Case {
    const char* what;
    Blob blob;
    DibError expect;
  };
  std::vector<Case> cases;
  // Each builder starts from an empty blob and spoils one thing in an otherwise plausible block,
  // so the expected error can have only that cause.
  auto add = [&](const char* what, DibError e, auto build) {
    Case c{what, {}, e};
    build(c.blob);
    cases.push_back(c);
  };
  add("empty", DibError::empty, [](Blob&) {});
  add("two bytes", DibError::truncated, [](Blob& b) { b.u16(40); });
  // The header is written in full and then its lowest size byte is overwritten, which makes the
  // size 41.
  add("header size 41", DibError::bad_header_size, [](Blob& b) { b.header(40, 1, 1, 24), b.b[0] = 41; });
  add("header cut", DibError::truncated, [](Blob& b) { b.header(40, 1, 1, 24), b.b.resize(30); });
  // The extra four bytes are the pixel row, 3 bytes padded to 4. Without them the block would also
  // be too short, and the wrong error could come first.
  add("zero width", DibError::bad_dimensions, [](Blob& b) { b.header(40, 0, 1, 24), b.u32(0); });
  add("zero height", DibError::bad_dimensions, [](Blob& b) { b.header(40, 1, 0, 24); });
  add("two planes", DibError::bad_planes, [](Blob& b) { b.header(40, 1, 1, 24), b.b[12] = 2, b.u32(0); });
  add("bits 7", DibError::bad_bit_count, [](Blob& b) { b.header(40, 1, 1, 7), b.u32(0); });
  add("rle8 at 24 bits", DibError::bad_bit_count, [](Blob& b) { b.header(40, 1, 1, 24, BI_RLE8), b.u32(0); });
  add("png", DibError::unsupported_compression, [](Blob& b) { b.header(40, 1, 1, 0, BI_PNG), b.u32(0); });
  // A row of 4 pixels takes 12 bytes, so four rows need 48; one byte is lacking.
  add("pixels short", DibError::truncated, [](Blob& b) { b.header(40, 4, 4, 24), b.b.resize(40 + 47); });
  // With clrUsed at 0 an 8-bit picture has 256 entries of 4 bytes, 1024 in all.
  add("table short", DibError::truncated, [](Blob& b) { b.header(40, 1, 1, 8), b.b.resize(40 + 1000); });
  // Four bytes per entry would wrap around in 32 bits, so the table size must be worked out in a
  // wider type or bounded first.
  add("huge clrUsed", DibError::truncated, [](Blob& b) { b.header(40, 1, 1, 8, BI_RGB, 0xFFFFFFFFu), b.u32(0); });
  // BI_BITFIELDS after a 40-byte header needs three masks, 12 bytes, and only one follows.
  add("masks cut", DibError::truncated, [](Blob& b) { b.header(40, 1, 1, 16, BI_BITFIELDS), b.u32(0xF800); });
  // The byte count is just under 2^64, more than a signed 64-bit value holds, so the check must
  // not rely on a plain product.
  add("overflowing size", DibError::too_large, [](Blob& b) { b.header(40, 0x7FFFFFFF, 0x7FFFFFFF, 32), b.u32(0); });
  // 65536 * 3 * 65536 is 12 GiB: no overflow in 64 bits, but above the limit.
  add("too large", DibError::too_large, [](Blob& b) { b.header(40, 65536, 65536, 24), b.u32(0); });
  add("top-down rle", DibError::bad_dimensions,
      [](Blob& b) { b.header(40, 2, -2, 8, BI_RLE8), b.b.resize(40 + 1024 + 2); });
  add("rle absolute cut", DibError::bad_rle, [](Blob& b) {
    b.header(40, 8, 1, 8, BI_RLE8);
    b.b.resize(40 + 1024);
    b.u8(0), b.u8(6), b.u8(1);  // six literal pixels announced, one there
  });
  // Just under the 2 GiB limit from 250 bytes: the runs can set 100 * 255 pixels, so it is refused
  // before anything is allocated.
  add("rle claims more than its runs", DibError::bad_rle, [](Blob& b) {
    b.header(40, 46340, 46340, 8, BI_RLE8, 2);
    b.u32(0), b.u32(0x00FFFFFF);
    for (int i = 0; i < 100; ++i) b.u8(255), b.u8(1);
    b.u8(0), b.u8(1);
  });
  for (const auto& c : cases) {
    // Starting from none makes a refusal that sets no reason fail the comparison.
    DibError e = DibError::none;
    Dib d = c.blob.parse(&e);
    EXPECT_TRUE(d.empty()) << c.what;
    EXPECT_EQ(e, c.expect) << c.what << ": " << dib_error_text(e);
  }
}

TEST(OutsideBitmap, TopDown32BitComesOutBottomUp) {
  Blob b;
  b.header(40, 2, -2, 32);
  for (int i = 0; i < 16; ++i) b.u8(static_cast<unsigned>(i));  // row 0 in memory is the top row
  DibError e;
  Dib d = b.parse(&e);
  ASSERT_TRUE(d) << dib_error_text(e);
  EXPECT_EQ(d.height(), 2);
  EXPECT_EQ(d.bit_count(), 32u);
  EXPECT_EQ(bgr(d, 0, 1), (Bgr{0, 1, 2}));  // top row of the picture is stored last
  // Each row takes 8 bytes, so the second row in memory, the lower one, starts at value 8.
  EXPECT_EQ(bgr(d, 0, 0), (Bgr{8, 9, 10}));
  EXPECT_EQ(d.header()->biXPelsPerMeter, 2835);
}

TEST(OutsideBitmap, PartialTableIsCompletedAndPixelsStayInPlace) {
  Blob b;
  b.header(40, 3, 1, 8, BI_RGB, 2);
  b.u32(0x00102030), b.u32(0x00405060);  // two entries
  b.u8(1), b.u8(0), b.u8(1), b.u8(0);
  Dib d = b.parse(nullptr);
  ASSERT_TRUE(d);
  DibView v = view(d);
  // The table grows from 2 to 256 entries, with black for the rest, and a clrUsed of 0 stands for
  // the full table. The pixels start later in the new block, yet must still read 1, 0, 1.
  EXPECT_EQ(v.entries, 256u);
  EXPECT_EQ(d.header()->biClrUsed, 0u);
  EXPECT_EQ(v.table[1].rgbRed, 0x40);
  EXPECT_EQ(v.table[2].rgbRed, 0);
  EXPECT_EQ(idx(d, 0, 0), 1u);
  EXPECT_EQ(idx(d, 1, 0), 0u);
}

TEST(OutsideBitmap, BitfieldsAndSixteenBitBecome24Bit) {
  Blob b;
  b.header(40, 2, 1, 16, BI_BITFIELDS);
  b.u32(0xF800), b.u32(0x07E0), b.u32(0x001F);  // 5-6-5
  b.u16(0xF800), b.u16(0x07E0);
  Dib d = dib_from_clipboard_bitmap(b.b.data(), b.b.size());
  ASSERT_TRUE(d);
  EXPECT_EQ(d.bit_count(), 24u);
  // A full 5-bit field, 31, has to reach 255; a plain shift by three would stop at 248.
  EXPECT_EQ(bgr(d, 0, 0), (Bgr{0, 0, 255}));
  EXPECT_EQ(bgr(d, 1, 0), (Bgr{0, 255, 0}));

  Blob p;  // plain 16 bits: 5-5-5
  p.header(40, 1, 1, 16);
  // The second value only pads the row to 4 bytes.
  p.u16(0x001F), p.u16(0);
  Dib q = p.parse(nullptr);
  ASSERT_TRUE(q);
  EXPECT_EQ(bgr(q, 0, 0), (Bgr{255, 0, 0}));
}

TEST(OutsideBitmap, V5HeaderWithMasksInside) {
  Blob b;
  b.header(124, 1, 1, 32, BI_BITFIELDS);
  // red, green, blue masks live at offsets 40, 44, 48 of the header
  const std::uint32_t m[3] = {0x000000FFu, 0x0000FF00u, 0x00FF0000u};  // RGBA byte order
  std::memcpy(b.b.data() + 40, m, 12);
  // With red in the lowest byte, the bytes 10, 20, 30 are red, green, blue, and come out as 30,
  // 20, 10 in BGR order. Pixels start right after the 124 bytes because the masks lie inside the
  // header.
  b.u8(10), b.u8(20), b.u8(30), b.u8(255);
  Dib d = b.parse(nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(d.header()->biSize, 40u);
  EXPECT_EQ(d.bit_count(), 24u);
  EXPECT_EQ(bgr(d, 0, 0), (Bgr{30, 20, 10}));

  Blob s;  // the plain BGR masks keep 32 bits
  s.header(40, 1, 1, 32, BI_BITFIELDS);
  s.u32(0xFF0000), s.u32(0xFF00), s.u32(0xFF);
  s.u8(1), s.u8(2), s.u8(3), s.u8(0);
  Dib t = s.parse(nullptr);
  ASSERT_TRUE(t);
  EXPECT_EQ(t.bit_count(), 32u);
  EXPECT_EQ(bgr(t, 0, 0), (Bgr{1, 2, 3}));
}

TEST(OutsideBitmap, CoreHeaderAndRle) {
  Blob c;
  // The 12-byte core header has 16-bit sizes: width 2, height 1, one plane, 1 bit. Its table
  // entries take three bytes, not four.
  c.u32(12), c.u16(2), c.u16(1), c.u16(1), c.u16(1);
  c.u8(0), c.u8(0), c.u8(0), c.u8(255), c.u8(255), c.u8(255);  // RGBTRIPLE table
  // 0x40 is 0100 0000 in binary, so the second pixel from the left is set.
  c.u8(0x40), c.u8(0), c.u8(0), c.u8(0);
  Dib d = c.parse(nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(d.bit_count(), 1u);
  EXPECT_EQ(view(d).table[1].rgbGreen, 255);
  EXPECT_EQ(idx(d, 1, 0), 1u);

  Blob r;
  r.header(40, 4, 2, 8, BI_RLE8);
  for (int i = 0; i < 256; ++i) r.u32(0);
  r.u8(3), r.u8(7), r.u8(0), r.u8(0);                    // 7 7 7, end of line
  // A literal run has an odd count of 3 here and needs a fill byte to end on an even offset. The
  // line before it ended after three pixels, so its fourth keeps 0.
  r.u8(0), r.u8(3), r.u8(1), r.u8(2), r.u8(3), r.u8(0);  // literal 1 2 3, padded
  r.u8(0), r.u8(1);
  Dib e = r.parse(nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ(idx(e, 2, 0), 7u);
  EXPECT_EQ(idx(e, 3, 0), 0u);
  EXPECT_EQ(idx(e, 2, 1), 3u);
}

TEST(OutsideBitmap, BmpFileUsesItsPixelOffset) {
  Blob f;
  f.u8('B'), f.u8('M'), f.u32(0), f.u32(0), f.u32(14 + 40 + 8);  // 8 bytes of gap after the header
  Blob h;
  h.header(40, 1, 1, 24);
  f.b.insert(f.b.end(), h.b.begin(), h.b.end());
  // The gap holds a value unlike the pixels, so reading straight after the header would show up in
  // the result.
  for (int i = 0; i < 8; ++i) f.u8(0xEE);
  f.u8(1), f.u8(2), f.u8(3), f.u8(0);
  DibError e;
  Dib d = dib_from_bmp_file(f.b.data(), f.b.size(), &e);
  ASSERT_TRUE(d) << dib_error_text(e);
  EXPECT_EQ(bgr(d, 0, 0), (Bgr{1, 2, 3}));
  // Byte 10 starts the pixel offset field. The headers end at 14 + 40 = 54, so 20 would place the
  // pixels inside them.
  f.b[10] = 20;  // pixel offset inside the header
  EXPECT_FALSE(dib_from_bmp_file(f.b.data(), f.b.size(), &e));
  EXPECT_EQ(e, DibError::bad_pixel_offset);
}

TEST(OutsideBitmap, ClipboardBitmapOfAnyDepthIs24Bit) {
  Dib src = make(3, 2, 4);
  set_idx(src, 2, 1, 15);
  Dib d = dib_from_clipboard_bitmap(src.data(), src.size());
  ASSERT_TRUE(d);
  EXPECT_EQ(d.bit_count(), 24u);
  EXPECT_EQ(bgr(d, 2, 1), (Bgr{255, 255, 255}));
  EXPECT_EQ(bgr(d, 0, 0), (Bgr{0, 0, 0}));
}

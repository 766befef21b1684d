/*
 * Pins the Windows arithmetic and layouts that wintypes.h provides: MulDiv rounding, the text and
 * byte forms of a GUID, and the byte order of a packed colour.
 */
#include <gtest/gtest.h>

#include "platform/base/wintypes.h"

TEST(MulDiv, RoundsHalfAwayFromZeroLikeWindows) {
  struct Case {
    int a, b, c, want;
  };
  // 3*144/96 is 4.5 and gives 5; -5*1/2 is -2.5 and gives -3. The product needs more than 32 bits,
  // as 0x7FFFFFFF*2/2 must come back whole. A zero divisor or a result that does not fit gives -1.
  const Case cases[] = {
      {3, 96, 96, 3},
      {3, 120, 96, 4},
      {3, 144, 96, 5},
      {20, 144, 96, 30},
      {5, 1, 2, 3},
      {-5, 1, 2, -3},
      {5, -1, 2, -3},
      {5, 1, -2, -3},
      {-5, -1, 2, 3},
      {7, 1, 3, 2},
      {8, 1, 3, 3},
      {1, 1, 0, -1},
      {0x7FFFFFFF, 2, 1, -1},
      {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
      {-0x7FFFFFFF, 2, 2, -0x7FFFFFFF},
  };
  for (const auto& k : cases) EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.want) << k.a << "*" << k.b << "/" << k.c;
}

TEST(Guid, TextAndBinaryFormsRoundTrip) {
  const auto g = kbase::guid_from_string("{C89614E2-6CDA-4EC2-A0FE-DC3E9A86C4EA}");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Data1, 0xC89614E2u);
  EXPECT_EQ(g->Data2, 0x6CDA);
  EXPECT_EQ(g->Data3, 0x4EC2);
  EXPECT_EQ(g->Data4[0], 0xA0);
  EXPECT_EQ(g->Data4[7], 0xEA);
  BYTE b[16];
  kbase::guid_to_bytes(*g, b);
  // The first three fields are stored low byte first, so C89614E2 becomes E2 14 96 C8, while Data4
  // keeps its order.
  const BYTE want[16] = {0xE2, 0x14, 0x96, 0xC8, 0xDA, 0x6C, 0xC2, 0x4E,
                         0xA0, 0xFE, 0xDC, 0x3E, 0x9A, 0x86, 0xC4, 0xEA};
  EXPECT_EQ(0, memcmp(b, want, 16));
  EXPECT_EQ(kbase::guid_from_bytes(b), *g);
  EXPECT_EQ(kbase::guid_to_string(*g), "{C89614E2-6CDA-4EC2-A0FE-DC3E9A86C4EA}");
  EXPECT_EQ(kbase::guid_from_string("c78de6ed-fb98-41ee-b8b9-6b88e12b65fd"),
            kbase::guid_from_string(u"{C78DE6ED-FB98-41ee-B8B9-6B88E12B65FD}"));
  for (const char* bad : {"", "{C89614E2-6CDA-4EC2-A0FE-DC3E9A86C4EA", "C89614E2x6CDA-4EC2-A0FE-DC3E9A86C4EA",
                          "{G89614E2-6CDA-4EC2-A0FE-DC3E9A86C4EA}"})
    EXPECT_FALSE(kbase::guid_from_string(bad)) << bad;
  const GUID n = kbase::guid_new();
  // The top four bits of Data3 hold the GUID version, and 4 means random.
  EXPECT_EQ(n.Data3 >> 12, 4);
  EXPECT_FALSE(n == kbase::guid_new());
}

TEST(Colour, RgbPutsRedInTheLowByte) {
  EXPECT_EQ(RGB(255, 0, 0), 255u);
  EXPECT_EQ(RGB(1, 2, 3), 0x030201u);
  EXPECT_EQ(GetBValue(RGB(1, 2, 3)), 3);
}

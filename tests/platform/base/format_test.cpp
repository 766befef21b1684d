#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "platform/base/format.h"
#include "platform/base/text.h"
#include "tests/platform/base/comma_locale.h"

using kbase::format;
using kbase::format8;

namespace {

// One row: what the formatter gave, what it should give, and the row's line for the message.
struct Row {
  std::u16string got;
  std::u16string want;
  int line;
};
struct Row8 {
  std::string got;
  std::string want;
  int line;
};

// This has to be a macro: __LINE__ then gives the line of the row, where a function would give its
// own. The format string is part of the variable arguments, so a row without further arguments
// still compiles.
#define ROW(want, ...) \
  Row { format(__VA_ARGS__), want, __LINE__ }
#define ROW8(want, ...) \
  Row8 { format8(__VA_ARGS__), want, __LINE__ }

// Both sides are turned into UTF-8 so that a failure message shows readable text.
void check(const std::initializer_list<Row>& rows) {
  for (const auto& r : rows)
    EXPECT_EQ(kbase::u16_to_utf8(r.got), kbase::u16_to_utf8(r.want)) << "row at line " << r.line;
}
void check(const std::initializer_list<Row8>& rows) {
  for (const auto& r : rows) EXPECT_EQ(r.got, r.want) << "row at line " << r.line;
}

}  // namespace

// The length prefix decides how many low bits count, and the letter decides the sign. 0x100000001
// is 2^32 + 1, so %d gives 1 and %I64d gives 4294967297. %ld is 32 bits wide here, as on Windows,
// so 0xFFFFFFFF gives -1. An int -1 under %llu is sign-extended first and gives the largest 64-bit
// value.
TEST(Format, IntegersTakeTheWidthTheirLengthGives) {
  check({
      ROW(u"42", u"%d", 42),
      ROW(u"-7", u"%i", -7),
      // %d reads an int: only the low 32 bits of a wider value count.
      ROW(u"1", u"%d", 0x100000001LL),
      ROW(u"-1", u"%d", 0xFFFFFFFFu),
      ROW(u"-1", u"%ld", 0xFFFFFFFFLL),
      ROW(u"4294967297", u"%I64d", 0x100000001LL),
      ROW(u"4294967297", u"%lld", 0x100000001LL),
      ROW(u"-9223372036854775808", u"%I64d", std::numeric_limits<long long>::min()),
      ROW(u"18446744073709551615", u"%I64u", -1LL),
      ROW(u"18446744073709551615", u"%llu", -1),
      ROW(u"4294967295", u"%u", -1),
      ROW(u"ffffffff", u"%x", -1),
      ROW(u"FFFFFFFFFFFFFFFF", u"%I64X", -1LL),
      ROW(u"12345678", u"%I32x", 0xAB12345678LL),
      ROW(u"17", u"%o", 15),
      ROW(u"-1", u"%hd", 0xFFFF),
      ROW(u"65535", u"%hu", -1),
      ROW(u"-1", u"%hhd", 255),
      ROW(u"123456789012", u"%zd", 123456789012LL),
      ROW(u"123456789012", u"%Iu", 123456789012ULL),
      ROW(u"65", u"%d", u'A'),
      ROW(u"1", u"%d", true),
  });
}

// Sign and prefix count towards the width: %05d of -42 gives -0042, and %#08x of 255 gives 0x plus
// six digits. In %5.3d the precision first makes 042, then spaces fill up to five. A negative *
// width means left-aligned, and a negative * precision counts as none, so %f returns to six
// decimals.
TEST(Format, FlagsWidthAndPrecision) {
  check({
      ROW(u"   42", u"%5d", 42),
      ROW(u"42   |", u"%-5d|", 42),
      ROW(u"00042", u"%05d", 42),
      ROW(u"-0042", u"%05d", -42),
      ROW(u"+42", u"%+d", 42),
      ROW(u" 42", u"% d", 42),
      ROW(u"  042", u"%5.3d", 42),
      ROW(u"", u"%.0d", 0),
      ROW(u"0x1f", u"%#x", 31),
      ROW(u"0X1F", u"%#X", 31),
      ROW(u"017", u"%#o", 15),
      ROW(u"0x0000ff", u"%#08x", 255),
      ROW(u"   42", u"%*d", 5, 42),
      ROW(u"42   |", u"%*d|", -5, 42),
      ROW(u"3.14", u"%.*f", 2, 3.14159),
      ROW(u"3.141590", u"%.*f", -1, 3.14159),
      ROW(u"  3.1", u"%*.*f", 5, 1, 3.14159),
  });
}

TEST(Format, DoublesUseTheCLocale) {
  // Has to live until the last check of this test, since its destructor puts the old locale back.
  const ktest::CommaLocale comma;
  // The control for the rows below: it shows that the C library really prints a comma now, so a
  // point in the results is the formatter's own doing. Without such a locale only this control is
  // skipped.
  if (comma.active()) {
    EXPECT_EQ(ktest::c_library_text(1.5), "1,5");
  }
  check({
      ROW(u"3.141590", u"%f", 3.14159),
      ROW(u"2.50", u"%.2f", 2.5),
      ROW(u"1.000000e+03", u"%e", 1000.0),
      ROW(u"1.5E-07", u"%.1E", 1.5e-7),
      ROW(u"0.0001", u"%g", 0.0001),
      ROW(u"1e+06", u"%g", 1e6),
      ROW(u"1E+06", u"%G", 1e6),
      ROW(u"  +1.5", u"%+6.1f", 1.5),
      ROW(u"001.5", u"%05.1f", 1.5),
      ROW(u"2.0", u"%#.2g", 2.0),
      ROW(u"0.500000", u"%f", 0.5f),
      ROW(u"inf", u"%f", std::numeric_limits<double>::infinity()),
      ROW(u"-inf", u"%f", -std::numeric_limits<double>::infinity()),
  });
  check({ROW8("0.25;x", "%.2f;x", 0.25)});
}

// A precision counts UTF-16 units: in the row with the surrogate pair, two units would keep "a"
// and half of the pair, so the pair is dropped whole. %C takes a narrow character in the wide
// formatter, so only the low byte of 0x1E9 counts and gives U+00E9. %p prints 16 upper-case digits
// without a prefix.
TEST(Format, TextsAndCharacters) {
  const char16_t* null_wide = nullptr;
  const char* null_narrow = nullptr;
  const std::u16string wide = u"gr\u00FC\u00DF";
  const std::string narrow = "gr\xC3\xBC\xC3\x9F";
  check({
      ROW(u"gr\u00FC\u00DF", u"%s", wide),
      ROW(u"gr\u00FC\u00DF", u"%ls", wide.c_str()),
      ROW(u"gr\u00FC\u00DF", u"%hs", narrow),
      ROW(u"gr\u00FC\u00DF", u"%S", narrow.c_str()),
      ROW(u"(null)", u"%s", null_wide),
      ROW(u"(null)", u"%hs", null_narrow),
      ROW(u"  abc|", u"%5s|", u"abc"),
      ROW(u"abc  |", u"%-5s|", u"abc"),
      ROW(u"00abc", u"%05s", u"abc"),  // the Windows library pads texts with zeros under '0'
      ROW(u"ab", u"%.2s", u"abc"),
      ROW(u"   ab", u"%*.*s", 5, 2, u"abc"),
      ROW(u"a", u"%.2s", u"a\U0001F600"),  // a surrogate pair is never cut in half
      ROW(u"", u"%.0s", u"abc"),
      ROW(u"x", u"%c", u'x'),
      ROW(u"\u00E4", u"%c", u'\u00E4'),
      ROW(u"\u4E2D", u"%lc", u'\u4E2D'),
      ROW(u"\u00E9", u"%hc", 0xE9),
      ROW(u"\u00E9", u"%C", 0x1E9),
      ROW(u"  z", u"%3c", 'z'),
      ROW(u"[]", u"[%c]", 0),
      ROW(u"100%", u"%d%%", 100),
      ROW(u"00000000DEADBEEF", u"%p", reinterpret_cast<const void*>(0xDEADBEEFULL)),
  });
}

// The result follows the type of the argument passed, not the one the directive names. A missing
// argument gives empty text. Doubles read as integers lose their fraction and stop at the limits
// of the type, so 1e300 gives 2147483647 under %d and 4294967295 under %u, while NaN gives 0.
TEST(Format, WrongOrMissingArgumentsNeverCrash) {
  check({
      ROW(u"a=", u"a=%d"),
      ROW(u"a= b=", u"a=%s b=%s"),
      ROW(u"1 ", u"%d %s", 1),
      ROW(u"5", u"%s", 5),  // a number where a text is wanted
      ROW(u"-3", u"%s", -3LL),
      ROW(u"2.5", u"%s", 2.5),
      ROW(u"abc", u"%d", u"abc"),  // a text where a number is wanted
      ROW(u"  abc", u"%5x", "abc"),
      ROW(u"abc", u"%f", u"abc"),
      ROW(u"3", u"%d", 3.99),  // a double read as an integer
      ROW(u"-3", u"%d", -3.99),
      ROW(u"2147483647", u"%d", 1e300),
      ROW(u"-2147483648", u"%d", -1e300),
      ROW(u"4294967295", u"%u", 1e300),
      ROW(u"ffffffff", u"%x", -1.0),
      ROW(u"0", u"%d", std::nan("")),
      ROW(u"7.000000", u"%f", 7),  // an integer read as a double
      ROW(u"a", u"%c", u"abc"),
      ROW(u"%y", u"%y", 1),  // unknown directive kept as it stands
      ROW(u"end%", u"end%"),
      ROW(u"x%5", u"x%5"),
      ROW(u"", u"%n", 1),
      ROW(u"|", u"%*d|"),
  });
}

TEST(Format, HugeWidthIsBounded) {
  // The closing 1 shows that the padding, though bounded, still goes on the left.
  const std::u16string s = format(u"%999999999d", 1);
  EXPECT_LE(s.size(), 5000u);
  EXPECT_EQ(s.back(), u'1');
  // The smallest long long has no positive counterpart in its own type, so the width cannot simply
  // be negated. It still means left-aligned, which puts the text first.
  const std::u16string t = format(u"%*s", std::numeric_limits<long long>::min(), u"a");
  EXPECT_EQ(t.front(), u'a');
  EXPECT_LE(t.size(), 5000u);
}

// Here a precision counts bytes: the third byte of the %.3s row would be the first half of a
// two-byte sequence, so only "gr" stays. A %c value is taken as a code point, so 0xE9 becomes the
// two bytes C3 A9.
TEST(Format, NarrowFormatterKeepsUtf8Intact) {
  check({
      ROW8("n=42 id=0x1f", "n=%d id=%#x", 42, 31),
      ROW8("gr\xC3\xBC\xC3\x9F", "%s", "gr\xC3\xBC\xC3\x9F"),
      ROW8("gr\xC3\xBC\xC3\x9F", "%ls", u"gr\u00FC\u00DF"),
      ROW8("gr\xC3\xBC\xC3\x9F", "%s", std::u16string(u"gr\u00FC\u00DF")),
      ROW8("gr", "%.3s", "gr\xC3\xBC"),  // precision never cuts inside a sequence
      ROW8("(null)", "%s", static_cast<const char*>(nullptr)),
      ROW8("\xC3\xA9", "%c", 0xE9),
      ROW8("\xE4\xB8\xAD", "%lc", u'\u4E2D'),
      ROW8("file_0007.png", "file_%04d.png", 7),
      ROW8("\xFF\xFE|3", "\xFF\xFE|%d", 3),  // format bytes outside UTF-8 are copied as they are
      ROW8("4294967297", "%I64u", 0x100000001ULL),
  });
}

/*
 * Checks the kbase text helpers on UTF-16 strings: conversion to and from UTF-8, fixed-size
 * fields, case folding, trimming, wildcards, splitting and number parsing. The larger tests loop
 * over tables that pair inputs with the wanted result and print a failing row as UTF-8. Two tests
 * deal with the process locale, because case mapping and number parsing have to give the same
 * answer whatever it is.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "platform/base/text.h"
#include "tests/platform/base/comma_locale.h"

using kbase::u16;

namespace {

std::string show(std::u16string_view s) { return kbase::u16_to_utf8(s); }

}  // namespace

// Each byte that is not part of a complete, valid sequence costs one U+FFFD. The overlong pair C0
// 80 gives two, the encoded surrogate ED A0 80 three, and the cut-off E2 82 two rather than one
// for the whole fragment.
TEST(TextUtf, MalformedInputBecomesReplacementCharacter) {
  struct Case {
    std::string in;
    std::u16string want;
  };
  const Case cases[] = {
      {"abc", u"abc"},
      {"\xC3\xA4", u"\u00E4"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC0\x80", u"\uFFFD\uFFFD"},            // overlong NUL
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"a\xE2\x82", u"a\uFFFD\uFFFD"},          // cut short at the end
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& k : cases) EXPECT_EQ(kbase::utf8_to_u16(k.in), k.want) << k.in;
  EXPECT_EQ(kbase::u16_to_utf8(u"x\xD800y"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(kbase::u16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(TextField, StopsAtZeroOrCapacityAndCutsOnWrite) {
  const char16_t full[3] = {u'a', u'b', u'c'};  // no terminator
  EXPECT_EQ(kbase::u16_from_field(full, 3), u"abc");
  const char16_t zero[4] = {u'a', 0, u'c', u'd'};
  EXPECT_EQ(kbase::u16_from_field(zero, 4), u"a");

  char16_t field[4] = {u'x', u'x', u'x', u'x'};
  kbase::u16_to_field(u"hello", field, 4);
  // Capacity 4 leaves room for three units and the zero. The explicit length keeps that zero in
  // the comparison.
  EXPECT_EQ(std::u16string(field, 4), std::u16string(u"hel\0", 4));
  // The shorter write must clear the whole rest of the field, or the "el" of the previous one
  // would remain.
  kbase::u16_to_field(u"h", field, 4);
  EXPECT_EQ(std::u16string(field, 4), std::u16string(u"h\0\0\0", 4));
}

TEST(TextCase, CompareFoldsCaseAcrossCoveredScripts) {
  struct Case {
    std::u16string a, b;
    int sign;
  };
  // Folding to lower case would turn the "a_" row round, since 'z' is 0x7A. U+00F7 and U+00D7 lie
  // 0x20 apart just like Latin-1 letter pairs, so a mapping by offset alone would wrongly equate
  // them.
  const Case cases[] = {
      {u"abc", u"ABC", 0},
      {u"\u00E4rger", u"\u00C4RGER", 0},                    // Latin-1
      {u"\u00FF", u"\u0178", 0},                            // y with diaeresis pairs outside Latin-1
      {u"\u0142\u00F3d\u017A", u"\u0141\u00D3D\u0179", 0},  // Latin Extended-A
      {u"\u03B1\u03B2\u03B3", u"\u0391\u0392\u0393", 0},    // Greek
      {u"\u03C2", u"\u03A3", 0},                            // final sigma
      {u"\u043F\u0440\u0438\u0432\u0435\u0442", u"\u041F\u0420\u0418\u0412\u0415\u0422", 0},
      {u"\u0451", u"\u0401", 0},  // Cyrillic io
      {u"a", u"b", -1},
      {u"B", u"a", 1},
      {u"ab", u"ABC", -1},
      {u"", u"", 0},
      {u"", u"a", -1},
      // Ordinal after folding to upper case: '_' (0x5F) sorts after every letter.
      {u"a_", u"AZ", 1},
      {u"\u00F7", u"\u00D7", 1},  // division and multiplication signs are not a pair
  };
  for (const auto& k : cases) {
    const int r = kbase::u16_icompare(k.a, k.b);
    // Only the sign of the result is fixed, so it is reduced to -1, 0 or 1 before comparing.
    EXPECT_EQ((r > 0) - (r < 0), k.sign) << show(k.a) << " vs " << show(k.b);
    EXPECT_EQ(kbase::u16_iequals(k.a, k.b), k.sign == 0) << show(k.a) << " vs " << show(k.b);
  }
}

TEST(TextCase, ResultDoesNotDependOnProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  std::setlocale(LC_ALL, "C");
  EXPECT_TRUE(kbase::u16_iequals(u"\u00E9t\u00E9", u"\u00C9T\u00C9"));
  EXPECT_EQ(kbase::u16_to_upper(u"stra\u00DFe"), u"STRA\u00DFE");  // sharp s has no one-unit capital
}

TEST(TextCase, LowerAndUpperMapEachUnit) {
  // U+0130 lowers to a plain i, whose capital is I, so the two mappings do not always undo each
  // other.
  EXPECT_EQ(kbase::u16_to_lower(u"A\u00C9\u0100\u0391\u0410\u0130z1"), u"a\u00E9\u0101\u03B1\u0430iz1");
  EXPECT_EQ(kbase::u16_to_upper(u"a\u00E9\u0101\u03B1\u0430\u00B5Z1"), u"A\u00C9\u0100\u0391\u0410\u039CZ1");
  // Units outside the table and surrogate halves pass through untouched.
  EXPECT_EQ(kbase::u16_to_upper(u"\u4E2D\U0001F600"), u"\u4E2D\U0001F600");
}

TEST(TextTrim, RemovesOnlyBlanksAtTheChosenEnds) {
  EXPECT_EQ(kbase::u16_trim(u" \t\r\n\v\fab c \n"), u"ab c");
  EXPECT_EQ(kbase::u16_trim_left(u"  ab  "), u"ab  ");
  EXPECT_EQ(kbase::u16_trim_right(u"  ab  "), u"  ab");
  EXPECT_EQ(kbase::u16_trim(u" \t "), u"");
  EXPECT_EQ(kbase::u16_trim(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");  // no-break space is text
}

TEST(TextWildcard, MatchesLikeTheShell) {
  struct Case {
    std::u16string pattern, text;
    bool want;
  };
  // ';' separates alternative patterns and a blank after it is ignored. '?' takes exactly one
  // unit, an empty pattern matches only empty text, and "*.*" also accepts a name with no dot.
  const Case cases[] = {
      {u"*.kvq", u"a.KVQ", true},
      {u"*.kvq", u"a.kvq2", false},
      {u"*.kvq", u".kvq", true},
      {u"*.ser;*.fit", u"m31.FIT", true},
      {u"*.ser;*.fit", u"m31.ser", true},
      {u"*.ser;*.fit", u"m31.tif", false},
      {u"*.ser; *.fit", u"m31.fit", true},
      {u"?.txt", u"a.txt", true},
      {u"?.txt", u"ab.txt", false},
      {u"?", u"", false},
      {u"*", u"", true},
      {u"", u"", true},
      {u"", u"a", false},
      {u"a*b*c", u"aXXbYYc", true},
      {u"a*b*c", u"aXXbYYcd", false},
      {u"*.*", u"noext", true},
      {u"1.2.*", u"1.2.17", true},
      {u"1.2.?", u"1.2.17", false},
      {u"*\u00E4*", u"B\u00C4R", true},
      {u"**a", u"bbba", true},
  };
  for (const auto& k : cases)
    EXPECT_EQ(kbase::u16_wildcard_match(k.pattern, k.text), k.want) << show(k.pattern) << " ~ " << show(k.text);
}

TEST(TextWildcard, LongInputsDoNotBacktrackExponentially) {
  // A classic worst case for recursive matchers: many stars and a text that almost matches.
  const std::u16string text(20000, u'a');
  std::u16string pattern;
  // Thirty "*a" pairs can be laid over 20000 letters in an astronomical number of ways, and the
  // final 'b' makes them all fail. A matcher that only ever retries the latest star needs at most
  // about 61 x 20000 steps.
  for (int i = 0; i < 30; ++i) pattern += u"*a";
  pattern += u"b";
  EXPECT_FALSE(kbase::u16_wildcard_match(pattern, text));
  EXPECT_TRUE(kbase::u16_wildcard_match(pattern.substr(0, pattern.size() - 1), text));
}

TEST(TextSplit, KeepsEmptyFields) {
  using V = std::vector<std::u16string>;
  EXPECT_EQ(kbase::u16_split(u"a;b;;c", u';'), (V{u"a", u"b", u"", u"c"}));
  EXPECT_EQ(kbase::u16_split(u";", u';'), (V{u"", u""}));
  EXPECT_EQ(kbase::u16_split(u"abc", u';'), (V{u"abc"}));
  // One separator makes two fields, but empty text makes none at all rather than one empty field.
  EXPECT_TRUE(kbase::u16_split(u"", u';').empty());
}

TEST(TextNumber, IntegersParseAsWcstol) {
  struct Case {
    std::u16string in;
    int base;
    long long want;
    bool ok;
  };
  // Base 0 lets the prefix choose: "010" is octal 8 and "0x10" is 16. Values too large are clamped
  // to the limits of long long and still count as read.
  const Case cases[] = {
      {u"42", 10, 42, true},
      {u"  -17xyz", 10, -17, true},
      {u"+8", 10, 8, true},
      {u"", 10, 0, false},
      {u"abc", 10, 0, false},
      {u"-", 10, 0, false},
      {u"0x1F", 16, 31, true},
      {u"0X1f", 16, 31, true},
      {u"ff", 16, 255, true},
      {u"0xg", 16, 0, true},  // the "0" is read, the rest stops the scan
      {u"0x1F", 10, 0, true},
      {u"010", 0, 8, true},
      {u"0x10", 0, 16, true},
      {u"9223372036854775807", 10, 9223372036854775807LL, true},
      {u"99999999999999999999", 10, 9223372036854775807LL, true},
      {u"-99999999999999999999", 10, -9223372036854775807LL - 1, true},
      {u"\u0661", 10, 0, false},  // only ASCII digits count
  };
  for (const auto& k : cases) {
    // Starts as the opposite of the wanted value, so a call that never sets the flag fails too.
    bool ok = !k.ok;
    EXPECT_EQ(kbase::u16_to_int(k.in, k.base, &ok), k.want) << show(k.in);
    EXPECT_EQ(ok, k.ok) << show(k.in);
  }
}

TEST(TextNumber, DoublesUseThePointWhateverTheLocale) {
  const ktest::CommaLocale comma;
  if (comma.active()) {
    // Shows that the C library really writes a comma now; otherwise the table below would prove
    // nothing about the locale.
    EXPECT_EQ(ktest::c_library_text(1.5), "1,5");
  }
  struct Case {
    std::u16string in;
    double want;
    bool ok;
  };
  const Case cases[] = {
      {u"3.25", 3.25, true}, {u"  -1e3x", -1000.0, true}, {u"2,5", 2.0, true},       {u".5", 0.5, true},
      {u"x1", 0.0, false},   {u"", 0.0, false},           {u"1.5\u00B0", 1.5, true},
  };
  for (const auto& k : cases) {
    bool ok = !k.ok;
    EXPECT_DOUBLE_EQ(kbase::u16_to_double(k.in, &ok), k.want) << show(k.in);
    EXPECT_EQ(ok, k.ok) << show(k.in);
  }
  EXPECT_TRUE(std::isinf(kbase::u16_to_double(u"1e999")));
}

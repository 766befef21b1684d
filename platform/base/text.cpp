/*
 * Folds case, compares, trims, splits and matches UTF-16 text, and parses numbers out of it, with
 * the same result under any process locale. The case tables at the top carry the rest: comparison
 * and wildcard matching both fold through the upper-case table, one unit at a time, so lengths
 * never change. Integer parsing is done by hand, while floating-point parsing hands a narrow copy
 * to the C library under a private "C" locale. That locale object is the only shared state, and it
 * is not changed once created.
 */
#include "platform/base/text.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <string>

namespace kbase {

namespace {

// Simple (one unit to one unit) case mappings, built in so that the result never depends on the
// machine's locale. Covered: ASCII, Latin-1, Latin Extended-A, Greek and Coptic (basic letters
// with their tonos forms), Cyrillic with its supplement, and the fullwidth Latin letters. Every
// other unit maps to itself.
char16_t upper_unit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  if (c < 0x100) {
    // These two capitals lie outside Latin-1, so the fixed distance of 0x20 used below cannot
    // reach them. Sharp s (0xDF) has no single-unit capital and falls through unchanged.
    if (c == 0xB5) return 0x39C;  // micro sign -> capital mu
    if (c == 0xFF) return 0x178;
    if (c >= 0xE0 && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    return c;
  }
  if (c < 0x180) {
    if (c == 0x131) return u'I';  // dotless i
    if (c == 0x17F) return u'S';  // long s
    // In these runs capitals are even and the small letter follows: 0x101 gives 0x100. The gaps
    // between the runs are letters without such a partner, or ones where the parity flips.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
      return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    // Parity is reversed here, capitals being odd: 0x13A gives 0x139, while 0x139 stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
    return c;
  }
  if (c >= 0x370 && c < 0x400) {
    // Final sigma is left out because 0x3C2 - 0x20 is 0x3A2, which is no letter; the next line
    // sends it to the ordinary capital sigma, so both small sigmas compare equal.
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 0x25);
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 0x3F);
    return c;
  }
  if (c >= 0x400 && c < 0x530) {
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
      return (c & 1) ? static_cast<char16_t>(c - 1) : c;
    // Odd capitals again. The run starts at 0x4C1 because 0x4C0 has its small form at the far end,
    // 0x4CF, handled on its own below.
    if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? c : static_cast<char16_t>(c - 1);
    if (c == 0x4CF) return 0x4C0;
    return c;
  }
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);
  return c;
}

// Not an exact inverse of upper_unit. Long s, final sigma and the micro sign stay as they are here
// although upper_unit folds them, and 0x130 becomes 'i' here although upper_unit leaves it alone.
// Two texts equal under u16_icompare can therefore still differ after u16_to_lower.
char16_t lower_unit(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  if (c < 0x100) {
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
    return c;
  }
  if (c < 0x180) {
    if (c == 0x130) return u'i';  // capital I with dot
    if (c == 0x178) return 0xFF;
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
      return (c & 1) ? c : static_cast<char16_t>(c + 1);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    return c;
  }
  if (c >= 0x370 && c < 0x400) {
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return static_cast<char16_t>(c + 0x25);
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return static_cast<char16_t>(c + 0x3F);
    return c;
  }
  if (c >= 0x400 && c < 0x530) {
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
      return (c & 1) ? c : static_cast<char16_t>(c + 1);
    if (c >= 0x4C1 && c <= 0x4CE) return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    if (c == 0x4C0) return 0x4CF;
    return c;
  }
  if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 0x20);
  return c;
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// One pattern without ';'. Greedy with a single back-track point: the last '*' only ever moves
// forward, so the cost is bounded by pattern length times text length.
bool match_one(std::u16string_view p, std::u16string_view t) {
  size_t pi = 0, ti = 0;
  size_t star = std::u16string_view::npos, resume = 0;
  while (ti < t.size()) {
    // The star is tested before the literal comparison, so a '*' in the pattern is a wildcard even
    // where the text holds a '*' too.
    if (pi < p.size() && p[pi] == u'*') {
      star = pi++;
      resume = ti;
    } else if (pi < p.size() && (p[pi] == u'?' || upper_unit(p[pi]) == upper_unit(t[ti]))) {
      ++pi;
      ++ti;
    } else if (star != std::u16string_view::npos) {
      // Mismatch after a star: let the star swallow one more unit and retry the rest. With "*ab"
      // on "aab", 'b' fails against the second 'a', resume goes from 0 to 1, and "ab" then matches
      // to the end.
      pi = star + 1;
      ti = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  // Trailing stars may match nothing; anything else left over means the text was too short. An
  // empty pattern matches only an empty text.
  return pi == p.size();
}

// 99 lies above the highest base, 36, so the one test "d >= base" in u16_to_int stops at
// non-digits and at digits too large for the base.
int digit_value(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// Created on first use, once even with several threads, and kept for the life of the process.
locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

// Folding to upper case also fixes the order: '_' (0x5F) sorts after 'B' (0x42), where lower case
// would put it before 'b' (0x62). When one text is the start of the other, the shorter comes
// first.
int u16_icompare(std::u16string_view a, std::u16string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = upper_unit(a[i]);
    const char16_t y = upper_unit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The length test is a shortcut that cannot change the answer, since folding maps one unit to one
// unit.
bool u16_iequals(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && u16_icompare(a, b) == 0;
}

std::u16string u16_to_lower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = lower_unit(c);
  return out;
}

std::u16string u16_to_upper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = upper_unit(c);
  return out;
}

std::u16string u16_trim_left(std::u16string_view s) {
  size_t b = 0;
  while (b < s.size() && is_blank(s[b])) ++b;
  return std::u16string(s.substr(b));
}

std::u16string u16_trim_right(std::u16string_view s) {
  size_t e = s.size();
  while (e > 0 && is_blank(s[e - 1])) --e;
  return std::u16string(s.substr(0, e));
}

// The second loop stops at b, so an all-blank text gives an empty result rather than a negative
// length.
std::u16string u16_trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

bool u16_wildcard_match(std::u16string_view pattern, std::u16string_view text) {
  size_t start = 0;
  // "<=" lets an empty list, or the end after a last ';', count as one empty pattern, which only
  // an empty text matches.
  while (start <= pattern.size()) {
    size_t end = pattern.find(u';', start);
    if (end == std::u16string_view::npos) end = pattern.size();
    std::u16string_view one = pattern.substr(start, end - start);
    // "a; b" lists are common in filters: blanks before a pattern are not part of it.
    while (!one.empty() && one.front() == u' ') one.remove_prefix(1);
    // The shell treats "*.*" as every name, also one without a dot.
    if (one == u"*.*" || match_one(one, text)) return true;
    // When no ';' was left, end is the pattern's size, so this steps past it and ends the loop.
    start = end + 1;
  }
  return false;
}

std::vector<std::u16string> u16_split(std::u16string_view s, char16_t sep) {
  std::vector<std::u16string> out;
  // Empty input gives no parts at all, yet empty parts inside a text are kept: "a;;b" gives three
  // and "a;" gives two, the last one empty.
  if (s.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t end = s.find(sep, start);
    if (end == std::u16string_view::npos) {
      out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

long long u16_to_int(std::u16string_view s, int base, bool* ok) {
  // Cleared first, so the early returns report failure without setting it again.
  if (ok) *ok = false;
  if (base != 0 && (base < 2 || base > 36)) return 0;
  size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  auto has_hex_prefix = [&] {
    // The prefix counts only with a hex digit behind it. In "0x" or "0xg" the 0 is read as the
    // number and parsing stops at the x, with ok true.
    return i + 2 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X') && digit_value(s[i + 2]) < 16;
  };
  if (base == 0) {
    if (has_hex_prefix()) {
      base = 16;
      i += 2;
    } else if (i < s.size() && s[i] == u'0') {
      // The leading 0 is not skipped: it is a valid octal digit, so a lone "0" still counts as a
      // digit read. "017" gives 15.
      base = 8;
    } else {
      base = 10;
    }
  } else if (base == 16 && has_hex_prefix()) {
    i += 2;
  }
  // Accumulate as a magnitude and saturate, as the C library does on overflow.
  const unsigned long long limit = neg ? static_cast<unsigned long long>(LLONG_MAX) + 1ULL
                                       : static_cast<unsigned long long>(LLONG_MAX);
  unsigned long long v = 0;
  bool any = false, over = false;
  for (; i < s.size(); ++i) {
    const int d = digit_value(s[i]);
    if (d >= base) break;
    any = true;
    if (over) continue;
    // Tested before multiplying, so v never wraps. For a positive decimal with v =
    // 922337203685477580, a next digit 7 passes and gives exactly LLONG_MAX, while 8 exceeds the
    // quotient and saturates.
    if (v > (limit - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) {
      over = true;
      v = limit;
    } else {
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
  }
  // Saturation does not clear ok; a caller sees only the limit value.
  if (ok) *ok = any;
  if (!any) return 0;
  // The magnitude 2^63 has no positive long long, so it cannot be cast and negated and is returned
  // as LLONG_MIN directly.
  if (neg) return v == static_cast<unsigned long long>(LLONG_MAX) + 1ULL ? LLONG_MIN : -static_cast<long long>(v);
  return static_cast<long long>(v);
}

double u16_to_double(std::u16string_view s, bool* ok) {
  if (ok) *ok = false;
  // Only ASCII can belong to a number, so the narrow copy stops at the first other unit.
  std::string narrow;
  narrow.reserve(s.size());
  for (char16_t c : s) {
    if (c == 0 || c >= 0x80) break;
    narrow.push_back(static_cast<char>(c));
  }
  const char* begin = narrow.c_str();
  char* end = nullptr;
  // strtod_l may set errno to ERANGE; restoring it keeps parsing free of side effects for the
  // caller. An overflowing number still gives ok true, with an infinite value.
  const int saved = errno;
  const double v = strtod_l(begin, &end, c_locale());
  errno = saved;
  if (end == begin) return 0.0;
  if (ok) *ok = true;
  return v;
}

}  // namespace kbase

/*
 * Converts between UTF-8 and UTF-16 with one decoder and one encoder, each in two modes, and moves
 * text in and out of fixed-size fields. Text mode replaces malformed input by U+FFFD and so loses
 * it. Name mode stores each undecodable byte as a lone low surrogate, 0xDC80 to 0xDCFF, which the
 * encoder turns back into that byte, so any byte string survives the round trip.
 */
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace kbase {

namespace {

// A byte that is no part of UTF-8: U+FFFD for text, or a lone surrogate that keeps the byte for names.
char16_t stray_byte(unsigned char c, bool keep) {
  return keep && c >= 0x80 ? static_cast<char16_t>(0xDC00 + c) : u'\xFFFD';
}

std::u16string decode_utf8(std::string_view s, bool keep_bytes) {
  std::u16string out;
  // Enough for every input: sequences of one to three bytes give one unit, and four bytes give
  // two.
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      out.push_back(stray_byte(p[i], keep_bytes));
      // Only one byte is given up on an error, so decoding picks up again at the next valid start.
      // E2 82 41 gives two replacements and then 'A'.
      ++i;
      continue;
    }
    if (i + len > n) {
      out.push_back(stray_byte(p[i], keep_bytes));
      ++i;
      continue;
    }
    bool bad = false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by sequence length: C0 80 decodes to 0, below 0x80, and is refused. Refusing
    // surrogates also protects name mode: ED B2 80 would decode to 0xDC80 and be written back as
    // the single byte 80.
    if (bad || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(stray_byte(p[i], keep_bytes));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string encode_utf8(std::u16string_view s, bool keep_bytes) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // Pairs must be tested before kept bytes, because the low half of a real pair can itself lie
    // in 0xDC80 to 0xDCFF.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (keep_bytes && cp >= 0xDC80 && cp <= 0xDCFF) {
      out.push_back(static_cast<char>(cp - 0xDC00));
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace

std::u16string utf8_to_u16(std::string_view s) { return decode_utf8(s, false); }
std::string u16_to_utf8(std::u16string_view s) { return encode_utf8(s, false); }
// For names that must return to the same bytes: byte E9 alone becomes 0xDCE9 and comes back as E9.
std::u16string name_bytes_to_u16(std::string_view s) { return decode_utf8(s, true); }
std::string u16_to_name_bytes(std::u16string_view s) { return encode_utf8(s, true); }

// The field need not be terminated; a full one is read up to capacity and no further.
std::u16string u16_from_field(const char16_t* field, size_t capacity) {
  size_t n = 0;
  while (n < capacity && field[n] != 0) ++n;
  return std::u16string(field, n);
}

void u16_to_field(std::u16string_view text, char16_t* field, size_t capacity) {
  if (capacity == 0) return;
  // Capacity 4 takes "abc" from "abcd" and keeps the last unit for the zero. A capacity of 0 has
  // returned already, as capacity - 1 would wrap.
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  for (size_t i = 0; i < capacity; ++i) field[i] = i < n ? text[i] : 0;
}

}  // namespace kbase

/*
 * Scales integers through a 64-bit product, converts GUIDs between struct, bytes and text, and
 * reads the clock into SYSTEMTIME. The wide text functions go through the narrow ones, so one
 * formatter and one parser define the text form. Nothing here keeps state between calls, and
 * failures come back as -1 or an empty optional.
 */
#include "platform/base/wintypes.h"

#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  std::int64_t num = static_cast<std::int64_t>(a) * b;
  std::int64_t den = c;
  if (den < 0) {
    num = -num;
    den = -den;
  }
  // Round the magnitude half up, then restore the sign: half away from zero.
  const bool neg = num < 0;
  // Adding 1 before negating, and again after the cast, keeps the negation in signed range for any
  // negative num. MulDiv(-5, 1, 2) gives mag 5 and q = (5 + 1) / 2 = 3, so the result is -3.
  const std::uint64_t mag = neg ? static_cast<std::uint64_t>(-(num + 1)) + 1 : static_cast<std::uint64_t>(num);
  const std::uint64_t q = (mag + static_cast<std::uint64_t>(den) / 2) / static_cast<std::uint64_t>(den);
  if (q > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return -1;
  return neg ? -static_cast<int>(q) : static_cast<int>(q);
}

namespace kbase {

// Shifts fix the byte order whatever the host uses: Data1 0x12345678 is stored as 78 56 34 12.
void guid_to_bytes(const GUID& g, BYTE out[16]) {
  out[0] = static_cast<BYTE>(g.Data1);
  out[1] = static_cast<BYTE>(g.Data1 >> 8);
  out[2] = static_cast<BYTE>(g.Data1 >> 16);
  out[3] = static_cast<BYTE>(g.Data1 >> 24);
  out[4] = static_cast<BYTE>(g.Data2);
  out[5] = static_cast<BYTE>(g.Data2 >> 8);
  out[6] = static_cast<BYTE>(g.Data3);
  out[7] = static_cast<BYTE>(g.Data3 >> 8);
  for (int i = 0; i < 8; ++i) out[8 + i] = g.Data4[i];
}

GUID guid_from_bytes(const BYTE in[16]) {
  GUID g{};
  g.Data1 = static_cast<DWORD>(in[0]) | (static_cast<DWORD>(in[1]) << 8) | (static_cast<DWORD>(in[2]) << 16) |
            (static_cast<DWORD>(in[3]) << 24);
  g.Data2 = static_cast<WORD>(in[4] | (in[5] << 8));
  g.Data3 = static_cast<WORD>(in[6] | (in[7] << 8));
  for (int i = 0; i < 8; ++i) g.Data4[i] = in[8 + i];
  return g;
}

std::string guid_to_string(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::u16string guid_to_u16string(const GUID& g) {
  const std::string s = guid_to_string(g);
  return std::u16string(s.begin(), s.end());
}

namespace {
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<GUID> guid_from_string(std::string_view t) {
  if (t.size() == 38) {
    if (t.front() != '{' || t.back() != '}') return std::nullopt;
    t = t.substr(1, 36);
  }
  if (t.size() != 36) return std::nullopt;
  BYTE v[16];
  int n = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (t[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Each group has an even number of digits, so a pair never straddles a dash and i + 1 stays
    // within the 36 characters. A dash in a digit's place fails in hexval.
    const int hi = hexval(t[i]), lo = hexval(t[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[n++] = static_cast<BYTE>(hi * 16 + lo);
    i += 2;
  }
  GUID g{};
  // Text shows each number high digit first, so v[0] is the top byte of Data1; guid_from_bytes
  // would reverse the first three groups.
  g.Data1 = (static_cast<DWORD>(v[0]) << 24) | (static_cast<DWORD>(v[1]) << 16) | (static_cast<DWORD>(v[2]) << 8) |
            v[3];
  g.Data2 = static_cast<WORD>((v[4] << 8) | v[5]);
  g.Data3 = static_cast<WORD>((v[6] << 8) | v[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = v[8 + i];
  return g;
}

std::optional<GUID> guid_from_string(std::u16string_view t) {
  std::string narrow;
  narrow.reserve(t.size());
  for (char16_t c : t) {
    // Checked before narrowing: U+0130 would otherwise lose its high byte and pass as '0' (0x30).
    if (c > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  return guid_from_string(std::string_view(narrow));
}

GUID guid_new() {
  std::random_device rd;
  BYTE b[16];
  for (int i = 0; i < 16; i += 4) {
    const unsigned r = rd();
    b[i] = static_cast<BYTE>(r);
    b[i + 1] = static_cast<BYTE>(r >> 8);
    b[i + 2] = static_cast<BYTE>(r >> 16);
    b[i + 3] = static_cast<BYTE>(r >> 24);
  }
  GUID g = guid_from_bytes(b);
  // The top four bits become the version number 4: 0xABCD turns into 0x4BCD.
  g.Data3 = static_cast<WORD>((g.Data3 & 0x0FFF) | 0x4000);
  // The top two bits become binary 10, the variant marker: 0xFF turns into 0xBF.
  g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

namespace {
SYSTEMTIME from_tm(const std::tm& tm, long usec) {
  SYSTEMTIME st{};
  // tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and months
  // from 1.
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  st.wMilliseconds = static_cast<WORD>(usec / 1000);
  return st;
}
}  // namespace

SYSTEMTIME local_time_now() {
  timeval tv{};
  // One reading supplies both seconds and microseconds, so the milliseconds belong to the same
  // second.
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  return from_tm(tm, tv.tv_usec);
}

SYSTEMTIME system_time_now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  gmtime_r(&tv.tv_sec, &tm);
  return from_tm(tm, tv.tv_usec);
}

}  // namespace kbase

/*
 * Turns the tab-separated dye list into DyeFile values and back, picks the file to read or write,
 * and does the colour arithmetic behind the hue slider. Reading tries the candidate paths in order
 * and passes the bytes to ParseDyeFile; writing goes through FormatDyeFile, whose output the
 * parser can read again. Colours travel as one integer with red in the lowest byte, split by
 * red_of, green_of and blue_of. FillHueTable takes a base colour to hue, saturation and lightness,
 * turns the hue in steps of one degree and converts back; NearestHueIndex searches that table for
 * the entry closest to a colour.
 */
#include "analysis/composite/dye_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "measure/settings/units.h"
#include "platform/base/file_io.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace kanalysis {

namespace {

constexpr std::uint64_t kDyeFileMaxBytes = 4u << 20;
constexpr char kDefaultHeader[] = "Emission\tExcitation\tRed\tGreen\tBlue\tName\r\n";

// Reads a decimal integer after white space; false when there is none.
bool scan_int(const std::string& s, std::size_t& at, long& v) {
  while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
  // On success the position moves behind the last digit; on failure it rests after the white space
  // and v is untouched. Line ends count as white space here, so the skip also carries the parser
  // from one dye line to the next.
  std::size_t i = at;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const std::size_t digits = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == digits) return false;
  v = std::strtol(s.c_str() + at, nullptr, 10);
  at = i;
  return true;
}

// Dye files written on Windows hold their names in its ANSI code page, Windows-1252: a name that
// is not UTF-8 is read in that code page, so "Alexa Fluor® 488" keeps its sign.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The length of the sequence that the lead byte announces, 0 for a byte that cannot lead one.
    // 0xC0 and 0xC1 could start only overlong forms, and lead bytes above 0xF4 would pass
    // U+10FFFF. A lone 0xAE, the ® of Windows-1252, gives 0, so the name is read in the code page
    // instead.
    const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                     : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Indexed by the byte minus 0x80; 0xFFFD, the replacement character, stands where the code page
// assigns nothing.
constexpr char16_t kCp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::u16string name_text(std::string_view s) {
  if (is_utf8(s)) return kbase::utf8_to_u16(s);
  std::u16string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Outside 0x80..0x9F the code page agrees with Unicode, so the byte value is the character:
    // 0xAE becomes U+00AE.
    out.push_back(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : static_cast<char16_t>(c));
  }
  return out;
}

}  // namespace

// The first line is taken as the header whatever it holds, so a dye placed there is not listed.
// The list ends without an error at the first line that does not yield five integers, and the dyes
// read until then are kept.
DyeFile ParseDyeFile(const std::string& text, bool check_wavelengths) {
  DyeFile f;
  std::size_t at = text.find('\n');
  at = at == std::string::npos ? text.size() : at + 1;
  f.header = text.substr(0, std::min(at, kDyeHeaderMax));
  at = f.header.size();
  for (;;) {
    long v[5];
    int n = 0;
    while (n < 5 && scan_int(text, at, v[n])) ++n;
    if (n < 5) break;
    if (check_wavelengths &&
        (v[0] < kWavelengthMin || v[0] > kWavelengthMax || v[1] < kWavelengthMin || v[1] > kWavelengthMax))
      break;
    // With check_wavelengths the end line already fails the range test; without it this test is
    // what stops the loop.
    if (v[2] == -1 || v[3] == -1 || v[4] == -1 || v[0] == -1 || v[1] == -1) break;
    // One tab separates the name: skipping all white space here would take an empty name's line
    // end and read the next line as the name, and would drop a name's leading blanks.
    if (at < text.size() && text[at] == '\t') ++at;
    // The whole rest of the line is the name, so a name as long as the editor allows never spills
    // into the next line; CR of a CR LF line end is not part of it.
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(at, end - at);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    // The position stays on the line feed, which the next scan_int skips as white space.
    at = end;
    Dye d;
    d.name = name_text(name);
    if (d.name.size() > kDyeNameMax) d.name.resize(kDyeNameMax);
    // The file puts emission before excitation and the record the other way round, hence v[1]
    // first. rgb keeps the low eight bits of each component, so 256 would become 0.
    d.record = {static_cast<std::int32_t>(v[1]), static_cast<std::int32_t>(v[0]),
                static_cast<std::int32_t>(rgb(int(v[2]), int(v[3]), int(v[4])))};
    f.dyes.push_back(std::move(d));
  }
  return f;
}

std::string FormatDyeFile(const DyeFile& file) {
  std::string s = file.header.empty() ? std::string(kDefaultHeader) : file.header;
  // A header without a line end would otherwise run into the first dye, and the parser would take
  // both as the header.
  if (s.back() != '\n') s += "\r\n";
  // Five integers of at most 11 characters, five tabs and the terminator need 61 bytes. A dye with
  // excitation 546, emission 647 and colour 255 starts its line with 647, 546, 255, 0, 0.
  char line[96];
  for (const Dye& d : file.dyes) {
    const auto c = static_cast<std::uint32_t>(d.record.color);
    std::snprintf(line, sizeof line, "%d\t%d\t%d\t%d\t%d\t", d.record.emission, d.record.excitation, red_of(c),
                  green_of(c), blue_of(c));
    s += line;
    s += kbase::u16_to_utf8(d.name);
    s += "\r\n";
  }
  s += "-1\t-1\t-1\t-1\t-1";
  return s;
}

std::optional<std::filesystem::path> UserDyePath() { return kmeasure::GetUserDataPath(kDyeExtension); }
std::filesystem::path DeliveredDyePath() { return kbase::exe_sibling_file(kDyeExtension); }

std::optional<DyeFile> ReadDyeFile(bool delivered, bool check_wavelengths) {
  std::vector<std::filesystem::path> tries;
  if (!delivered) {
    if (auto u = UserDyePath()) tries.push_back(*u);
  }
  tries.push_back(DeliveredDyePath());
  for (const auto& p : tries) {
    if (p.empty()) continue;
    kbase::ReadFileResult r = kbase::read_whole_file(p, kDyeFileMaxBytes);
    if (r.status != kbase::ReadStatus::Ok) continue;
    // The first file that can be read decides, even if it holds no dyes; the delivered list is not
    // consulted after that.
    return ParseDyeFile(std::string(r.bytes.begin(), r.bytes.end()), check_wavelengths);
  }
  return std::nullopt;
}

bool WriteUserDyeFile(const DyeFile& file) {
  const auto p = UserDyePath();
  if (!p) return false;
  const std::string s = FormatDyeFile(file);
  return kbase::replace_file_atomically(*p, s.data(), s.size()).ok;
}

bool EnsureUserDyeFile() {
  const auto user = UserDyePath();
  if (!user) return false;
  std::error_code ec;
  if (std::filesystem::exists(*user, ec)) return true;
  const auto delivered = DeliveredDyePath();
  if (delivered.empty()) return false;
  // The bytes are copied without parsing, so header, encoding and line ends stay as delivered.
  const kbase::ReadFileResult r = kbase::read_whole_file(delivered, kDyeFileMaxBytes);
  if (r.status != kbase::ReadStatus::Ok) return false;
  return kbase::replace_file_atomically(*user, r.bytes.data(), r.bytes.size()).ok;
}

bool DyeNameAllowed(std::u16string_view name) { return name.find_first_not_of(u" \t") != std::u16string_view::npos; }

bool DyeFileExists() {
  // The overloads with an error code report a failing query as false instead of throwing. A
  // directory of that name does not count as a dye file.
  std::error_code ec;
  if (auto u = UserDyePath(); u && std::filesystem::is_regular_file(*u, ec)) return true;
  const auto d = DeliveredDyePath();
  return !d.empty() && std::filesystem::is_regular_file(d, ec);
}

void ColorHsl::FromRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  red = r, green = g, blue = b;
  const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
  lightness = static_cast<float>((mx + mn) / 510.0);
  if (mx == mn) {
    // A grey has no hue; leaving here also avoids dividing by a zero range below.
    hue = saturation = 0;
    return;
  }
  const double d = mx - mn;
  saturation = static_cast<float>(lightness <= 0.5f ? d / (mx + mn) : d / (510.0 - mx - mn));
  // The distance of each component from the largest one, as a share of the range: 0 for the
  // largest, 1 for the smallest.
  const double rr = (mx - r) / d, gg = (mx - g) / d, bb = (mx - b) / d;
  double h = 0;
  // On a tie a later test replaces the result with an equivalent one: yellow (255, 255, 0) gives
  // 420 from red and 60 from green, the same angle. Pure red gives exactly 360, which is not
  // reduced to 0, so users of the hue must accept both ends.
  if (r == mx) h = (6 + bb - gg) * 60;
  if (g == mx) h = (2 + rr - bb) * 60;
  if (b == mx) h = (4 + gg - rr) * 60;
  if (h > 360) h -= 360;
  hue = static_cast<float>(h);
}

std::uint8_t HueToByte(float m1, float m2, float hue) {
  // One turn is enough, since ToRgb passes a hue of 0..360 shifted by at most 120 degrees.
  if (hue > 360) hue -= 360;
  else if (hue < 0) hue += 360;
  float v;
  // Over the circle a component climbs from m1 to m2 in 60 degrees, holds until 180, falls back by
  // 240 and rests at m1. The three components follow this same curve, 120 degrees apart.
  if (hue < 60) v = m1 + (m2 - m1) * hue / 60;
  else if (hue < 180) v = m2;
  else if (hue < 240) v = m1 + (m2 - m1) * (240 - hue) / 60;
  else v = m1;
  return static_cast<std::uint8_t>(std::clamp(v * 255.0f, 0.0f, 255.0f));
}

void ColorHsl::ToRgb() {
  const float L = lightness, S = saturation, H = hue;
  if (S == 0) {
    red = green = blue = static_cast<std::uint8_t>(L * 255);
    return;
  }
  // m2 is the largest component and m1 the smallest, with the lightness halfway between. Lightness
  // 0.5 and saturation 1 give 1 and 0; at hue 0 that makes red 255 and the others 0.
  const float m2 = L <= 0.5f ? L + L * S : L + S - L * S;
  const float m1 = 2 * L - m2;
  red = HueToByte(m1, m2, H + 120);
  green = HueToByte(m1, m2, H);
  blue = HueToByte(m1, m2, H - 120);
}

// Saturation and lightness stay those of the base, so a grey base gives 360 equal entries. With
// pure red as the base, entry 0 is red, entry 120 green and entry 240 blue.
HueTable FillHueTable(std::uint32_t base_color) {
  ColorHsl base;
  base.FromRgb(static_cast<std::uint8_t>(red_of(base_color)), static_cast<std::uint8_t>(green_of(base_color)),
               static_cast<std::uint8_t>(blue_of(base_color)));
  const float h0 = std::clamp(base.hue, 0.0f, 360.0f);
  const float s = std::clamp(base.saturation, 0.0f, 1.0f), l = std::clamp(base.lightness, 0.0f, 1.0f);
  HueTable t{};
  for (int i = 0; i < 360; ++i) {
    ColorHsl c;
    float h = i + h0;
    while (h >= 360) h -= 360;
    c.hue = h, c.saturation = s, c.lightness = l;
    c.ToRgb();
    t[i] = rgb(c.red, c.green, c.blue);
  }
  return t;
}

int colour_distance(std::uint32_t a, std::uint32_t b) {
  // The largest possible sum is 3 * 255 * 255 = 195075, well within an int.
  const int dr = red_of(a) - red_of(b), dg = green_of(a) - green_of(b), db = blue_of(a) - blue_of(b);
  return dr * dr + dg * dg + db * db;
}

// Some index is returned for every colour, also for one far from the circle, such as a grey
// against a table of pure hues.
int NearestHueIndex(const HueTable& table, std::uint32_t color) {
  int best = 0;
  for (int i = 1; i < 360; ++i)
    if (colour_distance(table[i], color) < colour_distance(table[best], color)) best = i;
  return best;
}

}  // namespace kanalysis

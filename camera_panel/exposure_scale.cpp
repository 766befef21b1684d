/*
 * Maps exposure times in microseconds to slider positions and back on a cubic curve, and writes
 * times as text. Position p of M stands for (p/M)³ of the maximum time, so the lower half of the
 * travel covers just an eighth of it. Both directions take their ends from SliderMinPos and
 * SliderMaxPos, so callers must pass the same tmin and tmax they used for the slider's range. Both
 * texts are built from the fields of split.
 */
#include "camera_panel/exposure_scale.h"

#include <cmath>
#include <cstdio>

namespace kcam {
namespace {

constexpr double kThird = 0.3333333333333333;
constexpr std::uint32_t kUsPerMs = 1000, kUsPerS = 1000000, kUsPerMin = 60000000;
constexpr std::uint32_t kUsPerHour = 3600000000u;

// Saturates, because converting a double outside the 32-bit range to an integer is undefined in
// C++.
std::uint32_t trunc_u32(double v) {
  return v <= 0 ? 0u : v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

struct Split {
  unsigned h, m, s, ms, us;
};
Split split(std::uint32_t t) {
  Split p{};
  p.h = t / kUsPerHour;
  t %= kUsPerHour;
  p.m = t / kUsPerMin;
  t %= kUsPerMin;
  p.s = t / kUsPerS;
  t %= kUsPerS;
  p.ms = t / kUsPerMs;
  p.us = t % kUsPerMs;
  return p;
}

std::u16string widen(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

}  // namespace

std::uint32_t SliderMaxPos(std::uint32_t tmax) { return tmax / kUsPerMs; }

// The curve puts tmin at cbrt(tmin * tmax²) / 1000; adding one before truncation takes the next
// position up. For 100 us and 1 s that is 46.4 + 1, so 47.
std::uint32_t SliderMinPos(std::uint32_t tmin, std::uint32_t tmax) {
  const double cube = double(tmin) * double(tmax) * double(tmax);
  return trunc_u32(std::pow(cube, kThird) / 1000.0 + 1.0);
}

std::uint32_t ExposureToSliderPos(std::uint32_t t, std::uint32_t tmin, std::uint32_t tmax) {
  const std::uint32_t M = SliderMaxPos(tmax), Pmin = SliderMinPos(tmin, tmax);
  if (M == 0) return 0;  // a range below one millisecond has no scale
  const std::uint32_t p = trunc_u32(std::pow(double(t) / (double(M) * 1000.0), kThird) * double(M));
  return p < Pmin ? Pmin : p > M ? M : p;
}

std::uint32_t SliderPosToExposure(std::uint32_t p, std::uint32_t tmin, std::uint32_t tmax) {
  const std::uint32_t M = SliderMaxPos(tmax), Pmin = SliderMinPos(tmin, tmax);
  if (p == Pmin) return tmin;
  // M drops a fraction of a millisecond, so the last position returns tmax itself: with 1500500 us
  // the curve would stop at 1500000.
  if (p == M || M == 0) return tmax;
  const double r = double(p) / double(M);
  // Position 500 of 1000 gives 0.5³ of 1000 ms, 125000 us.
  const std::uint32_t t = trunc_u32(r * r * double(M) * 1000.0 * r);
  return t < tmin ? tmin : t > tmax ? tmax : t;
}

std::u16string FormatExposureTimeShort(std::uint32_t time) {
  const Split p = split(time);
  char buf[48];
  char* out = buf;
  const char* const end = buf + sizeof buf;
  bool sub_second = false;
  auto put = [&](const char* fmt, unsigned v) { out += std::snprintf(out, size_t(end - out), fmt, v); };
  if (p.h == 0 && (p.m == 0 || (p.m == 1 && p.s == 0 && p.ms == 0 && p.us == 0))) {
    // Under a minute, and exactly one minute, read as milliseconds.
    put("%u", p.m * 60000u + p.s * 1000u + p.ms);
    if (p.us) put(".%03u", p.us);
    sub_second = true;
  } else {
    if (p.h) put("%uh", p.h);
    if (p.m) put("%um", p.m);
    if (p.s) put("%us", p.s);
    if (p.us) {
      put("%u", p.ms);
      put(".%03u", p.us);
      sub_second = true;
    } else if (p.ms) {
      put("%u", p.ms);
      sub_second = true;
    }
  }
  std::string s(buf, out);
  // Zeros are cut only behind a point: 1500 us turns from 1.500 into 1.5ms, while 500000 us stays
  // 500ms.
  if (s.find('.') != std::string::npos)
    while (s.back() == '0') s.pop_back();
  if (sub_second) s += "ms";
  return widen(s.c_str());
}

std::u16string FormatExposureTimeLong(std::uint32_t time) {
  const Split p = split(time);
  char buf[48];
  if (p.h) std::snprintf(buf, sizeof buf, "%uh%02um%02us%03u.%03ums", p.h, p.m, p.s, p.ms, p.us);
  else if (p.m >= 2 || (p.m == 1 && (p.s || p.ms || p.us)))
    std::snprintf(buf, sizeof buf, "%um%02us%03u.%03ums", p.m, p.s, p.ms, p.us);
  else std::snprintf(buf, sizeof buf, "%u.%03ums", p.m * 60000u + p.s * 1000u + p.ms, p.us);
  return widen(buf);
}

}  // namespace kcam

/*
 * Counts how often each level occurs in a picture and turns the counts into the numbers and texts
 * a histogram display needs. image_histogram fills one flat array, red first, then green and blue,
 * or a single run when the picture is grey; the two text functions reach a channel by stepping
 * levels() entries through it. Zero bits means no data, and both texts are then empty. The tick,
 * offset and zoom functions work on plain numbers apart from the counts, with zoom in percent.
 */
#include "analysis/histogram/histogram_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/base/wintypes.h"

namespace kanalysis {

namespace {

constexpr int kByteBits = 8;

std::u16string ascii(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

}  // namespace

HistogramCounts image_histogram(const kimage::Dib& dib, const PixelArea* area) {
  HistogramCounts h;
  const auto v = kimage::dib_view(&dib);
  if (!v || (v->bits != 8 && v->bits != 24 && v->bits != 32 && !v->deep())) return h;
  PixelArea a{0, 0, v->width, v->height};
  // Cutting to the image keeps the reads below inside the bitmap: left -5, right 10 becomes 0 to
  // 10. An area wholly outside ends up empty and gives no data.
  if (area)
    a = {std::max(area->left, 0), std::max(area->top, 0), std::min(area->right, v->width),
         std::min(area->bottom, v->height)};
  if (a.left >= a.right || a.top >= a.bottom) return h;
  // Deep images hold 16-bit samples of bits / 3 significant bits.
  h.bits = v->deep() ? static_cast<int>(v->bits / 3) : kByteBits;
  h.mono = v->bits == 8 && kimage::dib_is_color(&dib) == 0;
  const int n = h.levels();
  h.counts.assign(static_cast<std::size_t>(n * h.channels()), 0);
  std::uint32_t* red = h.counts.data();
  std::uint32_t* green = h.mono ? red : red + n;
  std::uint32_t* blue = h.mono ? red : red + 2 * n;
  bool grey = true;
  // Stored rows run bottom-up when the height is positive.
  const bool bottom_up = dib.height() > 0;
  const int bytes = static_cast<int>(v->bits / kByteBits);
  // A grey table need not be the ramp (a palette file lists only the greys it uses, in any order):
  // an index counts at its entry's level.
  std::uint8_t grey_level[256] = {};
  if (h.mono)
    for (unsigned i = 0; i < 256; ++i) grey_level[i] = v->color(i).rgbRed;
  for (int y = a.top; y < a.bottom; ++y) {
    const std::uint8_t* row = v->row(bottom_up ? v->height - 1 - y : y);
    if (v->bits == 8) {
      for (int x = a.left; x < a.right; ++x) {
        if (h.mono) {
          ++red[grey_level[row[x]]];
          continue;
        }
        const RGBQUAD c = v->color(row[x]);
        ++red[c.rgbRed], ++green[c.rgbGreen], ++blue[c.rgbBlue];
      }
      continue;
    }
    if (v->deep()) {
      // Deep pixels take six bytes, three little-endian samples in blue, green, red order,
      // whatever the bit depth. At 30 bits n is 1024, so a sample of 1500 counts at 1023.
      const auto top = static_cast<unsigned>(n - 1);
      for (int x = a.left; x < a.right; ++x) {
        const std::uint8_t* p = row + static_cast<std::size_t>(x) * 6;
        const unsigned b = p[0] | (p[1] << 8), g = p[2] | (p[3] << 8), r = p[4] | (p[5] << 8);
        grey = grey && r == g && g == b;
        ++blue[std::min(b, top)], ++green[std::min(g, top)], ++red[std::min(r, top)];  // stray high bits saturate
      }
      continue;
    }
    for (int x = a.left; x < a.right; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * bytes;
      grey = grey && p[0] == p[1] && p[1] == p[2];
      ++blue[p[0]], ++green[p[1]], ++red[p[2]];
    }
  }
  // A colour picture whose every pixel is grey shows one curve.
  if (grey && !h.mono && v->bits != 8) {
    // Grey pixels raise all three channels alike, so keeping only the first run loses nothing. The
    // 8-bit branch never updates grey, which is why the test leaves such pictures out.
    h.mono = true;
    h.counts.resize(static_cast<std::size_t>(n));
  }
  return h;
}

// Two passes, as the mean must be known before squared distances can be summed. Counts 0, 2, 0, 2
// give minimum 1, maximum 3, mean 8 / 4 = 2 and deviation sqrt(4 / 4) = 1. Without any counts the
// result stays all zero and the divisions by total are not reached.
ChannelStats channel_stats(const std::uint32_t* c, int n) {
  ChannelStats s;
  double total = 0, sum = 0;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (!c[i]) continue;
    if (!any) s.minimum = static_cast<unsigned>(i);
    any = true;
    s.maximum = static_cast<unsigned>(i);
    total += c[i];
    sum += static_cast<double>(i) * c[i];
  }
  if (!any) return s;
  s.mean = sum / total;
  double sq = 0;
  for (int i = 0; i < n; ++i)
    if (c[i]) sq += c[i] * (i - s.mean) * (i - s.mean);
  s.deviation = std::sqrt(sq / total);
  return s;
}

std::u16string statistics_text(const HistogramCounts& h, const StatsKeys& k) {
  if (!h.bits) return {};
  const int n = h.levels();
  ChannelStats s[3];
  for (int c = 0; c < h.channels(); ++c) s[c] = channel_stats(h.counts.data() + static_cast<std::size_t>(c) * n, n);
  char buf[256];
  auto part = [&](const std::u16string& key, const char* values) { return key + u": " + ascii(values); };
  std::u16string out;
  if (h.mono) {
    std::snprintf(buf, sizeof buf, "%u", s[0].maximum);
    out = part(k.max, buf);
    std::snprintf(buf, sizeof buf, "%u", s[0].minimum);
    out += u"; " + part(k.min, buf);
    std::snprintf(buf, sizeof buf, "%.2f", s[0].mean);
    out += u"; " + part(k.avg, buf);
    std::snprintf(buf, sizeof buf, "%.2f", s[0].deviation);
    return out + u"; " + part(k.std, buf);
  }
  std::snprintf(buf, sizeof buf, "%u, %u, %u", s[0].maximum, s[1].maximum, s[2].maximum);
  out = part(k.max, buf);
  std::snprintf(buf, sizeof buf, "%u, %u, %u", s[0].minimum, s[1].minimum, s[2].minimum);
  out += u"; " + part(k.min, buf);
  std::snprintf(buf, sizeof buf, "%.2f, %.2f, %.2f", s[0].mean, s[1].mean, s[2].mean);
  out += u"; " + part(k.avg, buf);
  std::snprintf(buf, sizeof buf, "%.2f, %.2f, %.2f", s[0].deviation, s[1].deviation, s[2].deviation);
  return out + u"; " + part(k.std, buf);
}

// The first row that holds f wins, so the rows must stay sorted by up_to. A width of 200 gives
// step 100, 201 gives 50, and above 20000 the step is a single level.
unsigned tick_step(double f) {
  struct Row {
    double up_to;
    unsigned step;
  };
  static constexpr Row kSteps[] = {{2, 5000}, {4, 2000}, {10, 1000}, {50, 500},  {80, 200}, {200, 100},
                                   {400, 50}, {800, 20}, {1000, 10}, {10000, 5}, {20000, 2}};
  for (const Row& r : kSteps)
    if (f <= r.up_to) return r.step;
  return 1;
}

// The zoomed axis is longer than extent, and the offset may scroll only over the excess: 200
// pixels at 150 percent allow 0 to 100.
int clamp_offset(int offset, int extent, int zoom) {
  const int most = std::max(0, MulDiv(extent, zoom, 100) - extent);
  return std::clamp(offset, 0, most);
}

bool zoom_axis(AxisZoom& a, bool in, int extent, int maximum) {
  int next = a.zoom;
  if (in && a.zoom < maximum) next = std::min(maximum, a.zoom * 3 / 2);
  if (!in && a.zoom > kHistogramZoomMin) next = std::max(kHistogramZoomMin, a.zoom * 2 / 3);
  if (next == a.zoom) return false;
  // The middle pixel is converted to its place at 100 percent, then to the new zoom. For 200
  // pixels going from 100 to 150 with offset 0, the centre 100 moves to 150 and the offset becomes
  // 50.
  const int centre = MulDiv(extent / 2 + a.offset, 100, a.zoom);
  a.offset = clamp_offset(MulDiv(centre, next, 100) - extent / 2, extent, next);
  a.zoom = next;
  return true;
}

std::string export_text(const HistogramCounts& h) {
  std::string out;
  const int n = h.levels();
  char line[64];
  for (int i = 0; i < n; ++i) {
    if (h.mono) std::snprintf(line, sizeof line, "%d %u\n", i, h.counts[static_cast<std::size_t>(i)]);
    else
      std::snprintf(line, sizeof line, "%d %u %u %u\n", i, h.counts[static_cast<std::size_t>(i)],
                    h.counts[static_cast<std::size_t>(n + i)], h.counts[static_cast<std::size_t>(2 * n + i)]);
    out += line;
  }
  return out;
}

}  // namespace kanalysis

// The histogram pane's numbers, free of any window: the counts of an image or part of it, the
// statistics line, the level axis's tick step, zoom steps and the text export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/dib.h"

namespace kanalysis {

// Counts of 2^bits levels per channel, channels one after another (red, green, blue for colour).
struct HistogramCounts {
  int bits = 0;  // 0: no data
  bool mono = false;
  std::vector<std::uint32_t> counts;

  int levels() const { return bits ? 1 << bits : 0; }
  int channels() const { return mono ? 1 : 3; }
};

// An area of the image in pixels from the top row down; right and bottom are exclusive.
struct PixelArea {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The counts of an 8-bit (grey or colour table), 24-, 32-bit or deep image (30, 36, 42, 48 bits:
// bits / 3 levels a channel) over the area (clipped to the image; null = the whole image); a
// colour image whose counted pixels are all grey gives one channel. Other formats and an empty
// area give no data.
HistogramCounts image_histogram(const kimage::Dib& dib, const PixelArea* area);

struct ChannelStats {
  unsigned maximum = 0;  // highest level with a count
  unsigned minimum = 0;  // lowest level with a count
  double mean = 0;
  double deviation = 0;
};
ChannelStats channel_stats(const std::uint32_t* counts, int n);

// The texts of the statistics keys, given so that tests need no translation.
struct StatsKeys {
  std::u16string max, min, avg, std;
};
std::u16string statistics_text(const HistogramCounts& h, const StatsKeys& keys);

// Level step between ticks, from the drawn width of 100 levels at 96 dpi.
unsigned tick_step(double width_of_100_levels);

inline constexpr int kHistogramZoomMin = 100;
inline constexpr int kHistogramZoomMax = 10000;
// One zoom step on an axis of `extent` pixels keeping the centre; false when the zoom stays.
// The offset comes back clamped.
struct AxisZoom {
  int zoom = kHistogramZoomMin;
  int offset = 0;
};
bool zoom_axis(AxisZoom& axis, bool in, int extent, int maximum = kHistogramZoomMax);
int clamp_offset(int offset, int extent, int zoom);

// One line per level: "level count" or "level red green blue".
std::string export_text(const HistogramCounts& h);

}  // namespace kanalysis

/*
 * Remaps colour levels, reduces pictures to black and white, and measures histograms. Level
 * changes go to the pixels of a 24-bit picture but only to the colour table of an indexed one,
 * whose indices stay as they are. dib_range_best_fit applies the range it finds, while
 * dib_threshold_best_fit just returns a level that can be given to dib_threshold. Only
 * dib_threshold puts a new Dib in place of the old one.
 */
#include "image/levels.h"

#include <algorithm>
#include <cstring>

#include "image/pixel_access.h"

namespace kimage {

namespace {

inline float lum_f(BYTE r, BYTE g, BYTE b) { return 0.3f * r + 0.59f * g + 0.11f * b; }

// Keeps the low byte, so values wrap instead of saturating: 256 becomes 0 and -1 becomes 255.
inline std::uint8_t lvl(std::int32_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

// Stretches the levels from low to high over 0 to 255 and drops fractions: with 50 and 200, level
// 125 gives 75 * 255 / 150 = 127.
int range_map(int v, int low, int high) {
  if (v < low) return 0;
  if (v > high) return 255;
  if (high == low) return 0;  // a range of one level: that level goes to black
  return std::clamp((v - low) * 255 / (high - low), 0, 255);
}

void apply_range(const DibView& v, int low, int high) {
  std::uint8_t t[256];
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(range_map(i, low, high));
  auto f = [&](BYTE& b, BYTE& g, BYTE& r) {
    b = t[b];
    g = t[g];
    r = t[r];
  };
  if (v.indexed()) px::for_each_entry(v, f);
  else px::for_each_bgr(v, f);
}

bool range_depth(const DibView& v) { return v.indexed() || v.bits == 24; }

// Calls f(colour) for every pixel of a 1-, 4-, 8- or 24-bit picture.
template <class F>
void for_each_color(const DibView& v, F&& f) {
  for (int r = 0; r < v.height; ++r) {
    const std::uint8_t* row = v.row(r);
    for (int x = 0; x < v.width; ++x) {
      if (v.bits == 24) f(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
      else {
        const RGBQUAD c = v.color(px::get_index(row, x, v.bits));
        f(c.rgbRed, c.rgbGreen, c.rgbBlue);
      }
    }
  }
}

}  // namespace

// Accepts the depths that dib_apply_curve can change; an 8-bit picture needs a full table of 256
// entries.
bool dib_curve_applies(const Dib* dib) {
  auto v = dib_view(dib);
  return v && (v->bits == 1 || v->bits == 4 || v->bits == 24 || (v->bits == 8 && v->entries == 256));
}

// Expects 1024 values in four runs of 256: a common curve, then red, green and blue. Null curves
// or a depth without a branch here change nothing and still return 1.
int dib_apply_curve(Dib* dib, const std::int32_t* curves) {
  auto v = dib_view(dib);
  if (!v) return 0;
  if (!curves) return 1;
  const std::int32_t* m = curves;
  const std::int32_t* red = curves + 256;
  const std::int32_t* green = curves + 512;
  const std::int32_t* blue = curves + 768;
  if (v->bits == 24) {
    px::for_each_bgr(*v, [&](BYTE& b, BYTE& g, BYTE& r) {
      b = lvl(m[b]);
      g = lvl(m[g]);
      r = lvl(m[r]);
    });
    // Runs after the common curve, so each channel curve is looked up with its result: if m[100]
    // is 150, a red of 100 ends as red[150].
    px::for_each_bgr(*v, [&](BYTE& b, BYTE& g, BYTE& r) {
      b = lvl(blue[b]);
      g = lvl(green[g]);
      r = lvl(red[r]);
    });
  } else if (v->bits == 8 && v->entries == 256) {
    // Decided over the whole table before an entry changes. A grey table takes the common curve
    // alone and so stays grey, whatever the channel curves hold.
    bool grey = true;
    for (unsigned i = 0; i < 256; ++i)
      if (v->table[i].rgbBlue != v->table[i].rgbGreen || v->table[i].rgbGreen != v->table[i].rgbRed) grey = false;
    for (unsigned j = 0; j < 256; ++j) {
      RGBQUAD& e = v->table[j];
      if (grey) {
        e = RGBQUAD{lvl(m[j]), lvl(m[j]), lvl(m[j]), 0};
      } else {
        e = RGBQUAD{lvl(blue[lvl(m[e.rgbBlue])]), lvl(green[lvl(m[e.rgbGreen])]), lvl(red[lvl(m[e.rgbRed])]), 0};
      }
    }
  } else if (v->bits == 1 || v->bits == 4) {
    px::for_each_entry(*v, [&](BYTE& b, BYTE& g, BYTE& r) {
      b = lvl(m[b]);
      g = lvl(m[g]);
      r = lvl(m[r]);
    });
  }
  return 1;
}

int dib_apply_range(Dib* dib, std::int32_t* low, std::int32_t* high) {
  auto v = dib_view(dib);
  if (!v || !low || !high || !range_depth(*v)) return 0;
  // The caller's high is changed as well, so it sees the range that was really applied.
  if (*high == *low) *high = *low + 1;
  apply_range(*v, *low, *high);
  return 1;
}

int dib_range_best_fit(Dib* dib, std::int32_t* low, std::int32_t* high) {
  auto v = dib_view(dib);
  if (!v || !range_depth(*v)) return 0;
  std::uint64_t hist[3][256] = {};
  double n;
  if (v->bits == 24) {
    px::for_each_bgr(*v, [&](BYTE& b, BYTE& g, BYTE& r) {
      ++hist[0][b];
      ++hist[1][g];
      ++hist[2][r];
    });
    n = double(v->width) * double(v->height);
  } else {
    px::for_each_entry(*v, [&](BYTE& b, BYTE& g, BYTE& r) {
      ++hist[0][b];
      ++hist[1][g];
      ++hist[2][r];
    });
    // Here a table entry counts once, however many pixels use it.
    n = v->entries;
  }
  // For 200000 pixels the limits are 1000 and 199000. In each channel, l is the first level whose
  // running count exceeds 1000, and h the last whose count is at most 199000.
  const std::uint64_t low_count = static_cast<std::uint64_t>(n * 0.5 / 100);
  const std::uint64_t high_count = static_cast<std::uint64_t>(n * 99.5 / 100);
  int lo = 255, hi = 255;
  for (int ch = 0; ch < 3; ++ch) {
    std::uint64_t cum = 0;
    int l = 255, h = 0;
    bool have_l = false;
    for (int i = 0; i < 256; ++i) {
      cum += hist[ch][i];
      if (!have_l && cum > low_count) l = i, have_l = true;
      if (cum <= high_count) h = i;
    }
    lo = std::min(lo, l);
    hi = std::min(hi, h);
  }
  apply_range(*v, lo, hi);
  if (low) *low = lo;
  if (high) *high = hi;
  return 1;
}

int dib_threshold(Dib* slot, int level) {
  auto v = dib_view(slot);
  if (!v || !(v->indexed() || v->bits == 24)) return 0;
  Dib out = Dib::create(v->width, v->height, 1, v->hdr);
  if (!out) return 0;
  DibView o = *dib_view(&out);
  // Brings in the source's depth and sizes, so it must come before the three fields set below.
  std::memcpy(o.hdr, v->hdr, sizeof(BITMAPINFOHEADER));
  o.hdr->biBitCount = 1;
  o.hdr->biClrUsed = 2;
  o.hdr->biSizeImage = static_cast<DWORD>(o.stride * static_cast<std::size_t>(o.height));
  const float fl = static_cast<float>(level);
  if (v->bits == 1) {
    for (unsigned i = 0; i < 2; ++i) {
      const RGBQUAD c = v->color(i);
      const float l = lum_f(c.rgbRed, c.rgbGreen, c.rgbBlue);
      const bool white = l > fl || (l == fl && level >= 128);
      const BYTE b = white ? 255 : 0;
      o.table[i] = RGBQUAD{b, b, b, c.rgbReserved};
    }
    // The bits are copied unchanged, as only the two table colours were judged against the level.
    for (int r = 0; r < v->height; ++r) std::memcpy(o.row(r), v->row(r), o.stride);
  } else {
    o.table[0] = RGBQUAD{0, 0, 0, 0};
    o.table[1] = RGBQUAD{255, 255, 255, 0};
    for (int r = 0; r < v->height; ++r) {
      const std::uint8_t* s = v->row(r);
      std::uint8_t* d = o.row(r);
      for (int x = 0; x < v->width; ++x) {
        RGBQUAD c;
        if (v->bits == 24) c = RGBQUAD{s[3 * x], s[3 * x + 1], s[3 * x + 2], 0};
        else c = v->color(px::get_index(s, x, v->bits));
        const float l = lum_f(c.rgbRed, c.rgbGreen, c.rgbBlue);
        // A luminance equal to the level turns white only for levels above 128, so at level 0 pure
        // black stays black.
        const bool white = l > fl || (l == fl && level > 128);
        px::set_index(d, x, 1, white ? 1 : 0);
      }
    }
  }
  // Swapped in last: the old pixels are read until here, and a failed create leaves the caller's
  // picture as it was.
  slot->swap(out);
  return 1;
}

// Kinds 1, 2 and 3 count red, green and blue. Kind 4 counts luminance and also turns the picture
// itself grey, because pick assigns through its references. Other kinds leave the histogram all
// zero.
int dib_histogram(Dib* dib, std::uint32_t* histogram, int kind) {
  auto v = dib_view(dib);
  if (!v || !histogram || !range_depth(*v)) return 0;
  std::fill(histogram, histogram + 256, 0u);
  auto pick = [kind](BYTE& b, BYTE& g, BYTE& r) -> int {
    switch (kind) {
      case 1: return r;
      case 2: return g;
      case 3: return b;
      case 4: {
        // Weights in percent: red 200, green 100 and blue 50 give 12450 / 100 = 124.
        const BYTE l = static_cast<BYTE>((11 * b + 59 * g + 30 * r) / 100);
        b = g = r = l;
        return l;
      }
      default: return -1;
    }
  };
  if (v->bits == 24) {
    px::for_each_bgr(*v, [&](BYTE& b, BYTE& g, BYTE& r) {
      const int l = pick(b, g, r);
      if (l >= 0) ++histogram[l];
    });
    return 1;
  }
  // Each entry is read (and, for luminance, greyed) once; pixels count their entry's level.
  int level_of[256];
  for (unsigned i = 0; i < 256; ++i) level_of[i] = -1;
  for (unsigned i = 0; i < v->entries; ++i)
    level_of[i] = pick(v->table[i].rgbBlue, v->table[i].rgbGreen, v->table[i].rgbRed);
  BYTE zero_b = 0, zero_g = 0, zero_r = 0;
  const int past_table = pick(zero_b, zero_g, zero_r);  // indices past a short table read black
  for (int r = 0; r < v->height; ++r) {
    const std::uint8_t* row = v->row(r);
    for (int x = 0; x < v->width; ++x) {
      const unsigned idx = px::get_index(row, x, v->bits);
      const int l = idx < v->entries ? level_of[idx] : past_table;
      if (l >= 0) ++histogram[l];
    }
  }
  return 1;
}

// Picks a level next to the median luminance and leaves the picture alone. A result of 0 can be a
// real level or a failure.
int dib_threshold_best_fit(const Dib* dib) {
  auto v = dib_view(dib);
  if (!v || !range_depth(*v)) return 0;
  std::uint64_t hist[256] = {};
  for_each_color(*v, [&](BYTE r, BYTE g, BYTE b) { ++hist[std::min(255, static_cast<int>(lum_f(r, g, b)))]; });
  const std::uint64_t half = (std::uint64_t(v->width) * std::uint64_t(v->height)) / 2;
  std::uint64_t cum[256], s = 0;
  for (int i = 0; i < 256; ++i) cum[i] = s += hist[i];
  int j = 255;
  // Starts at 1 so that cum[j - 1] exists.
  for (int i = 1; i < 256; ++i)
    if (cum[i] > half) {
      j = i;
      break;
    }
  // Nearer of the two levels around the median; differences are taken signed.
  const std::int64_t below = std::int64_t(half) - std::int64_t(cum[j - 1]);
  const std::int64_t above = std::int64_t(cum[j]) - std::int64_t(half);
  // With 100 pixels half is 50; running counts of 40 at level 99 and 70 at 100 give distances 10
  // and 20, so 99 is returned. If level 0 alone passes half, below is negative and 0 wins.
  return below < above ? j - 1 : j;
}

}  // namespace kimage

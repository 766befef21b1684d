/*
 * Changes the tones and colours of a bitmap block in place, or swaps in a new 8-bit block when
 * grey scale or one channel is taken from a 24-bit image. The usual path is dib_view for access,
 * then a per-sample function handed to apply_bgr, which runs it over the colour table or the
 * pixels. Brightness, contrast, gamma and the automatic stretches first build 256-entry lookup
 * tables, while the HSI and HLS modes convert each sample there and back. An image whose depth a
 * function does not take is left unchanged.
 */
#include "image/tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/pixel_access.h"

namespace kimage {

namespace {

constexpr double kDeg = 57.29577951308238;

// Samples of a table image are its entries; of a 24-bit (and, where allowed, 32-bit) image its
// pixels. Returns false when the image has neither.
template <class F>
bool apply_bgr(const DibView& v, bool allow32, F&& f) {
  // The function gets references and so writes straight into the image. For a table image one call
  // recolours all pixels that share the entry.
  if (v.indexed()) {
    px::for_each_entry(v, f);
    return true;
  }
  if (v.bits == 24 || (allow32 && v.bits == 32)) {
    px::for_each_bgr(v, f);
    return true;
  }
  return false;
}

void apply_table(Dib* dib, const std::uint8_t t[256], bool allow32) {
  auto v = dib_view(dib);
  if (!v) return;
  apply_bgr(*v, allow32, [&](BYTE& b, BYTE& g, BYTE& r) {
    b = t[b];
    g = t[g];
    r = t[r];
  });
}

// Gives the channel's place in the blue, green, red order of a pixel. Callers must test for -1
// before using it as an offset.
int channel_offset(int kind) { return kind == 1 ? 2 : (kind == 2 ? 1 : (kind == 3 ? 0 : -1)); }

// An 8-bit block with the source's header fields and a fresh table.
Dib new_8bit_like(const DibView& v) {
  Dib out = Dib::create(v.width, v.height, 8, v.hdr);
  if (!out) return out;
  DibView o = *dib_view(&out);
  // The copy also brings the source's bit count and image size, so the four assignments below have
  // to follow it. A biClrUsed of 0 stands for the full 256 entries, which the caller fills in.
  std::memcpy(o.hdr, v.hdr, sizeof(BITMAPINFOHEADER));
  o.hdr->biBitCount = 8;
  o.hdr->biClrUsed = 0;
  o.hdr->biClrImportant = 0;
  o.hdr->biSizeImage = static_cast<DWORD>(o.stride * static_cast<std::size_t>(o.height));
  return out;
}

struct Levels {
  int low[3], high[3];  // blue, green, red
};

// Per-channel low and high levels of the cumulative histograms of all pixels.
Levels find_levels(const DibView& v, double p, double q) {
  std::uint64_t hist[3][256] = {};
  if (v.indexed()) {
    // Counting indices first means one colour lookup per used index instead of one per pixel.
    std::uint64_t idx[256] = {};
    for (int r = 0; r < v.height; ++r)
      for (int x = 0; x < v.width; ++x) ++idx[px::get_index(v.row(r), x, v.bits)];
    for (unsigned i = 0; i < 256; ++i) {
      if (!idx[i]) continue;
      const RGBQUAD c = v.color(i);
      hist[0][c.rgbBlue] += idx[i];
      hist[1][c.rgbGreen] += idx[i];
      hist[2][c.rgbRed] += idx[i];
    }
  } else {
    px::for_each_bgr(v, [&](BYTE& b, BYTE& g, BYTE& r) {
      ++hist[0][b];
      ++hist[1][g];
      ++hist[2][r];
    });
  }
  const double n = double(v.width) * double(v.height);
  // Four pixels at levels 10, 20, 30 and 40 with p = 0.25 and q = 0.75 give the limits 1 and 3.
  // Low is the first level whose running count passes 1, here 20; high is the last level whose
  // count is at most 3, here 39.
  const std::uint64_t lowc = static_cast<std::uint64_t>(n * p), highc = static_cast<std::uint64_t>(n * q);
  Levels lv;
  for (int ch = 0; ch < 3; ++ch) {
    std::uint64_t cum[256], s = 0;
    for (int i = 0; i < 256; ++i) cum[i] = s += hist[ch][i];
    lv.low[ch] = 0;
    for (int i = 0; i < 256; ++i)
      if (cum[i] > lowc) {
        lv.low[ch] = i;
        break;
      }
    lv.high[ch] = 255;
    for (int i = 255; i >= 0; --i)
      if (cum[i] <= highc) {
        lv.high[ch] = i;
        break;
      }
  }
  return lv;
}

// Maps low to 0 and high to 255 and clips what lies outside: with 50 and 200, level 100 becomes 50
// * 255 / 150 = 85. Equal levels would divide by zero, so callers rule them out first. With low
// above high each level is clipped to one end and the division is not reached.
void stretch_table(int low, int high, std::uint8_t t[256]) {
  for (int i = 0; i < 256; ++i) t[i] = i < low ? 0 : (i > high ? 255 : px::clamp255((i - low) * 255 / (high - low)));
}

}  // namespace

void dib_adjust_brightness(Dib* dib, int a) {
  if (!dib || a == 0 || a >= 255) return;  // 255 and above would divide by zero
  std::uint8_t t[256];
  // Negative amounts scale towards black: -51 takes 200 to 160. Positive ones scale by 255 / (255
  // - a), so 51 gives the factor 1.25 and takes 100 to 125. Level 0 stays 0 either way.
  for (int i = 0; i < 256; ++i) {
    int v;
    if (a <= 0) v = i + (i * a) / 255;
    else v = i - static_cast<int>((1.0 - 255.0 / (255 - a)) * i);
    t[i] = px::clamp255(v);
  }
  apply_table(dib, t, false);
}

void dib_adjust_contrast(Dib* dib, int a) {
  if (!dib || a == 0) return;
  std::uint8_t t[256];
  // The distance from 128 grows or shrinks by a / 255 of itself: 51 takes 228 to 248 and 28 to 8.
  for (int i = 0; i < 256; ++i) t[i] = px::clamp255(i + ((i - 128) * a) / 255);
  apply_table(dib, t, false);
}

int dib_adjust_gamma(Dib* dib, double g) {
  if (!dib || std::fabs(g - 1.0) <= 1e-8) return 0;
  auto v = dib_view(dib);
  if (!v) return 0;
  std::uint8_t t[256];
  // Dividing by this keeps 255 at 255. With g = 2 the scale is 255, and level 128 becomes 16384 /
  // 255, rounded to 64.
  const double scale = std::pow(255.0, g) / 255.0;
  for (int i = 0; i < 256; ++i) t[i] = px::clamp255(static_cast<int>(std::pow(double(i), g) / scale + 0.5));
  return apply_bgr(*v, true,
                   [&](BYTE& b, BYTE& gg, BYTE& r) {
                     b = t[b];
                     gg = t[gg];
                     r = t[r];
                   })
             ? 1
             : 0;
}

void rgb_to_hsi(BYTE red, BYTE green, BYTE blue, double* h, double* s, double* i) {
  const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  *i = (r + g + b) / 3;
  // A grey has no hue, and the square root below would be 0 for it.
  if (mx == mn) {
    *s = 0;
    *h = -1;
    return;
  }
  *s = *i < 1e-5 ? 0 : 1 - 3 * mn / (r + g + b);
  const double q = ((r - g) + (r - b)) / 2 / std::sqrt((r - g) * (r - g) + (r - b) * (g - b));
  // Rounding can push q just past 1 or -1, where acos gives NaN. acos covers only 0 to 180
  // degrees, so blue above green selects the other half: pure blue has q = -0.5, hence 120
  // degrees, and ends at 240.
  double theta = q > 1 ? 0 : (q < -1 ? 3.1415926535 : std::acos(q));
  theta *= kDeg;
  *h = g < b ? 360 - theta : theta;
}

void hsi_to_rgb(double h, double s, double i, BYTE* red, BYTE* green, BYTE* blue) {
  if (s == 0) {
    *red = *green = *blue = px::clamp255(static_cast<int>(i * 255 + 0.5));
    return;
  }
  if (h > 360) h -= 360;
  else if (h < 0) h += 360;
  // The three channels are first worked out as shares that add up to 1. In each 120-degree sector
  // one channel gets this smallest share, f gives the sector's leading channel, and the third
  // takes the rest.
  const double t = (1 - s) / 3;
  auto f = [s](double x) { return (1 + s * std::cos(x / kDeg) / std::cos((60 - x) / kDeg)) / 3; };
  double r, g, b;
  if (h > 0 && h <= 120) {
    r = f(h);
    b = t;
    g = 1 - (r + b);
  } else if (h > 120 && h <= 240) {
    g = f(h - 120);
    r = t;
    b = 1 - (r + g);
  } else {
    // Hue 0 lands here too: f(-240) equals f(120), so it gives the same colour as 360.
    b = f(h - 240);
    g = t;
    r = 1 - (g + b);
  }
  const double m = std::max({r, g, b});
  // If the largest channel would pass 1, the factor is limited so that it lands on 255. The
  // proportions, and with them the hue, are kept at the cost of intensity.
  const double k = 3 * i * m > 1 ? 1 / m : 3 * i;
  *red = px::clamp255(static_cast<int>(r * 255 * k + 0.5));
  *green = px::clamp255(static_cast<int>(g * 255 * k + 0.5));
  *blue = px::clamp255(static_cast<int>(b * 255 * k + 0.5));
}

void rgb_to_hls(BYTE red, BYTE green, BYTE blue, double* h, double* l, double* s) {
  const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  *l = (mx + mn) / 2;
  if (mx == mn) {
    *s = 0;
    *h = -1;
    return;
  }
  const double d = mx - mn;
  *s = *l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
  // The largest channel sets the base angle (0, 120 or 240) and the other two shift it by up to 60
  // degrees. Red 255, green 0, blue 51 gives -12, which wraps to 348.
  double hh;
  if (r == mx) hh = (g - b) / d;
  else if (g == mx) hh = 2 + (b - r) / d;
  else hh = 4 + (r - g) / d;
  hh *= 60;
  if (hh < 0) hh += 360;
  else if (hh > 360) hh -= 360;
  *h = hh;
}

// One channel follows a trapezoid over the hue: it rises from m1 to m2 until 60 degrees, stays
// there until 180 and falls back by 240. Only one turn is added or removed, so this works for h
// from -360 to 720.
int hls_channel(double m1, double m2, double h) {
  if (h > 360) h -= 360;
  else if (h < 0) h += 360;
  double v;
  if (h < 60) v = m1 + (m2 - m1) * h / 60;
  else if (h < 180) v = m2;
  else if (h < 240) v = m1 + (m2 - m1) * (240 - h) / 60;
  else v = m1;
  return static_cast<int>(v * 255 + 0.5);
}

void hls_to_rgb(double h, double l, double s, BYTE* red, BYTE* green, BYTE* blue) {
  if (s == 0) {
    *red = *green = *blue = px::clamp255(static_cast<int>(l * 255 + 0.5));
    return;
  }
  // m2 becomes the largest and m1 the smallest channel, with l midway. Pure red (l = 0.5, s = 1)
  // gives 1 and 0.
  const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
  const double m1 = 2 * l - m2;
  *red = px::clamp255(hls_channel(m1, m2, h + 120));
  *green = px::clamp255(hls_channel(m1, m2, h));
  *blue = px::clamp255(hls_channel(m1, m2, h - 120));
}

int dib_adjust_color(Dib* dib, int mode, double a, double b, double c) {
  if (!dib || mode < 0 || mode > 3) return 0;
  // Nothing to change counts as success, even for a depth that apply_bgr would refuse.
  if (a == 0.0 && b == 0.0 && c == 0.0) return 1;
  auto v = dib_view(dib);
  if (!v) return 0;
  if ((mode == 2 || mode == 3) && a < 0) a += 360;
  auto clamp01 = [](double x) { return x < 0 ? 0.0 : (x > 1 ? 1.0 : x); };
  const int ia = static_cast<int>(a), ib = static_cast<int>(b), ic = static_cast<int>(c);
  const bool ok = apply_bgr(*v, true, [&](BYTE& bl, BYTE& gr, BYTE& rd) {
    switch (mode) {
      case 0:
        rd = px::clamp255(rd + ia);
        gr = px::clamp255(gr + ib);
        bl = px::clamp255(bl + ic);
        break;
      case 1:
        rd = px::clamp255(rd - ia);
        gr = px::clamp255(gr - ib);
        bl = px::clamp255(bl - ic);
        break;
      case 2: {
        double h, s, i;
        rgb_to_hsi(rd, gr, bl, &h, &s, &i);
        h += a;
        i = clamp01(i + c / 100);
        // A positive percentage is added and a negative one scales: from 0.4, +50 gives 0.9 and
        // -50 gives 0.2. A grey whose saturation stays 0 ignores its hue of -1 on the way back.
        s = clamp01(b / 100 >= 0 ? s + b / 100 : s * (1 + b / 100));
        hsi_to_rgb(h, s, i, &rd, &gr, &bl);
        break;
      }
      default: {
        double h, l, s;
        rgb_to_hls(rd, gr, bl, &h, &l, &s);
        h += a;
        l = clamp01(l * (1 + b / 100));
        s = clamp01(c / 100 >= 0 ? s + c / 100 : s * (1 + c / 100));
        hls_to_rgb(h, l, s, &rd, &gr, &bl);
        break;
      }
    }
  });
  return ok ? 1 : 0;
}

void add_rgb_if_highlight(int amount, BYTE& b, BYTE& g, BYTE& r) {
  // A sum of 510 is a mean of 170, so (180, 170, 161) is changed and (170, 170, 170) is not.
  if (b + g + r <= 510) return;
  b = px::clamp255(b + amount);
  g = px::clamp255(g + amount);
  r = px::clamp255(r + amount);
}

void add_rgb_if_shadow(int amount, BYTE& b, BYTE& g, BYTE& r) {
  if (b + g + r > 254) return;
  b = px::clamp255(b + amount);
  g = px::clamp255(g + amount);
  r = px::clamp255(r + amount);
}

void dib_adjust_highlights(Dib* dib, int amount) {
  auto v = dib_view(dib);
  if (!v || amount == 0) return;
  apply_bgr(*v, true, [&](BYTE& b, BYTE& g, BYTE& r) { add_rgb_if_highlight(amount, b, g, r); });
}

void dib_adjust_shadows(Dib* dib, int amount) {
  auto v = dib_view(dib);
  if (!v || amount == 0) return;
  apply_bgr(*v, true, [&](BYTE& b, BYTE& g, BYTE& r) { add_rgb_if_shadow(amount, b, g, r); });
}

// Each pass sees the pixels as the one before left them. A grey of 80 with m = 20 becomes 100, its
// sum of 300 is out of the shadow range, and s no longer reaches it.
int dib_adjust_hms(Dib* dib, int h, int m, int s) {
  if (h == 0 && m == 0 && s == 0) return 0;
  dib_adjust_highlights(dib, h);
  dib_adjust_shadows(dib, m);  // midtones follow the shadow rule
  dib_adjust_shadows(dib, s);
  return 1;
}

int dib_auto_contrast(Dib* dib, double p, double q) {
  auto v = dib_view(dib);
  if (!v || !(v->indexed() || v->bits == 24)) return 0;
  const Levels lv = find_levels(*v, p, q);
  // The widest limits of the three channels give one shared table, so greys stay grey.
  // dib_auto_level stretches each channel by its own limits and can shift the colour balance.
  const int lo = std::min({lv.low[0], lv.low[1], lv.low[2]});
  const int hi = std::max({lv.high[0], lv.high[1], lv.high[2]});
  if (lo == hi) return 0;
  std::uint8_t t[256];
  stretch_table(lo, hi, t);
  if (v->bits == 24) {
    px::for_each_bgr(*v, [&](BYTE& b, BYTE& g, BYTE& r) {
      b = t[b];
      g = t[g];
      r = t[r];
    });
    return 1;
  }
  // Each index goes to the entry nearest its stretched colour; the table stays.
  const Palette pal = *dib_create_palette(dib);
  // Worked out once per index value, so the nearest-colour search does not run for each pixel. Two
  // indices may end up on the same entry.
  std::uint8_t remap[256];
  for (unsigned i = 0; i < 256; ++i) {
    const RGBQUAD c = v->color(i);
    remap[i] = static_cast<std::uint8_t>(pal.nearest(t[c.rgbRed], t[c.rgbGreen], t[c.rgbBlue]));
  }
  for (int r = 0; r < v->height; ++r)
    for (int x = 0; x < v->width; ++x) {
      std::uint8_t* row = v->row(r);
      px::set_index(row, x, v->bits, remap[px::get_index(row, x, v->bits)]);
    }
  return 1;
}

int dib_auto_level(Dib* dib, double p, double q) {
  auto v = dib_view(dib);
  if (!v || !(v->indexed() || v->bits == 24)) return 0;
  const Levels lv = find_levels(*v, p, q);
  std::uint8_t t[3][256];
  for (int ch = 0; ch < 3; ++ch) {
    if (lv.low[ch] == lv.high[ch]) {  // nothing to stretch: the channel stays
      for (int i = 0; i < 256; ++i) t[ch][i] = static_cast<std::uint8_t>(i);
    } else {
      stretch_table(lv.low[ch], lv.high[ch], t[ch]);
    }
  }
  apply_bgr(*v, false, [&](BYTE& b, BYTE& g, BYTE& r) {
    b = t[0][b];
    g = t[1][g];
    r = t[2][r];
  });
  return 1;
}

// The weights add up to 100, so white stays 255, and pure red becomes 76. Table images keep their
// depth and pixels and only get grey entries; a 24-bit image is replaced by an 8-bit one.
int dib_to_gray(Dib* slot) {
  auto v = dib_view(slot);
  if (!v) return 0;
  if (v->indexed()) {
    px::for_each_entry(
        *v, [](BYTE& b, BYTE& g, BYTE& r) { b = g = r = static_cast<BYTE>((30 * r + 59 * g + 11 * b) / 100); });
    return 1;
  }
  if (v->bits != 24) return 0;
  Dib out = new_8bit_like(*v);
  if (!out) return 0;
  const DibView o = *dib_view(&out);
  for (unsigned i = 0; i < 256; ++i) o.table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  for (int r = 0; r < v->height; ++r) {
    const std::uint8_t* s = v->row(r);
    std::uint8_t* d = o.row(r);
    for (int x = 0; x < v->width; ++x, s += 3)
      d[x] = static_cast<std::uint8_t>((30 * s[2] + 59 * s[1] + 11 * s[0]) / 100);
  }
  // The swap comes last because v still points into the old block while its rows are read.
  slot->swap(out);
  return 1;
}

int dib_invert(Dib* dib) {
  auto v = dib_view(dib);
  if (!v) return 0;
  if (v->deep()) {
    // Each sample has bits / 3 bits in a 16-bit word, low byte first. At 36 bits the maximum is
    // 4095, so 1000 becomes 3095; larger values give 0 instead of wrapping round.
    const unsigned m = (1u << (v->bits / 3)) - 1;
    for (int r = 0; r < v->height; ++r) {
      std::uint8_t* p = v->row(r);
      for (int k = 0; k < 3 * v->width; ++k, p += 2) {
        const unsigned s = p[0] | (unsigned(p[1]) << 8);
        const unsigned o = s > m ? 0 : m - s;
        p[0] = static_cast<std::uint8_t>(o);
        p[1] = static_cast<std::uint8_t>(o >> 8);
      }
    }
    return 1;
  }
  return apply_bgr(*v, true,
                   [](BYTE& b, BYTE& g, BYTE& r) {
                     b = static_cast<BYTE>(255 - b);
                     g = static_cast<BYTE>(255 - g);
                     r = static_cast<BYTE>(255 - r);
                   })
             ? 1
             : 0;
}

int dib_filter_color(Dib* dib, int kind) {
  auto v = dib_view(dib);
  const int ch = channel_offset(kind);
  if (!v || ch < 0) return 0;
  if (v->deep()) {
    for (int r = 0; r < v->height; ++r) {
      std::uint8_t* p = v->row(r);
      // A deep pixel is six bytes, two per sample, so both bytes at 2 * ch are cleared.
      for (int x = 0; x < v->width; ++x, p += 6) p[2 * ch] = p[2 * ch + 1] = 0;
    }
    return 1;
  }
  return apply_bgr(*v, true, [ch](BYTE& b, BYTE& g, BYTE& r) { (ch == 0 ? b : (ch == 1 ? g : r)) = 0; }) ? 1 : 0;
}

int dib_extract_color(Dib* slot, int kind) {
  auto v = dib_view(slot);
  const int ch = channel_offset(kind);
  if (!v || ch < 0) return 0;
  if (v->indexed()) {
    px::for_each_entry(*v, [ch](BYTE& b, BYTE& g, BYTE& r) {
      if (ch != 0) b = 0;
      if (ch != 1) g = 0;
      if (ch != 2) r = 0;
    });
    return 1;
  }
  if (v->bits != 24) return 0;
  Dib out = new_8bit_like(*v);
  if (!out) return 0;
  const DibView o = *dib_view(&out);
  // The channel's value serves as the index, and the table runs from black to that channel's full
  // colour.
  for (unsigned i = 0; i < 256; ++i) {
    BYTE e[3] = {0, 0, 0};
    e[ch] = static_cast<BYTE>(i);
    o.table[i] = RGBQUAD{e[0], e[1], e[2], 0};
  }
  for (int r = 0; r < v->height; ++r) {
    const std::uint8_t* s = v->row(r);
    std::uint8_t* d = o.row(r);
    for (int x = 0; x < v->width; ++x) d[x] = s[3 * x + ch];
  }
  slot->swap(out);
  return 1;
}

}  // namespace kimage

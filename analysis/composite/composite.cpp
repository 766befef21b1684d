/*
 * Blends dyed channels into one 24-bit image and works out the level tables and histogram figures
 * around it. Compose drops channels that do not fit the target, folds each remaining channel's dye
 * and adjustment into byte tables, then gives bands of rows to compose_rows, which sums the
 * channels and applies the overall table last. Nothing is kept between calls; workers share the
 * prepared channels for reading and write separate rows. For Best Fit, the luminance counts are
 * taken first and BestFit turns them into settings.
 */
#include "analysis/composite/composite.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kanalysis {

namespace {

// The cast cuts off the fraction, so callers that want rounding add 0.5 first.
std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// Colour of a pixel of a 24-bit row or of an 8-bit row's table entry.
struct Rgb {
  std::uint8_t r, g, b;
};

// What one channel adds to the composite: per source byte (24-bit: per component byte; 8-bit: per
// colour index) the rounded dye-weighted value of each component. Folding the channel's own
// adjustment into the table gives the same bytes as adjusting a copy of its image first.
struct ChannelTables {
  std::uint8_t add[3][256];  // red, green, blue
  bool indexed = false;
};

bool make_tables(const ComposeChannel& ch, const kimage::DibView& v, bool raw, ChannelTables& t) {
  LevelTable level;
  if (!raw && !is_neutral(ch.brightness, ch.contrast, ch.gamma))
    level = AdjustTable(ch.brightness, ch.contrast, ch.gamma);
  else
    for (int i = 0; i < 256; ++i) level[i] = static_cast<std::uint8_t>(i);
  const double dye[3] = {double(ch.color & 0xFF), double((ch.color >> 8) & 0xFF), double((ch.color >> 16) & 0xFF)};
  // A full component of 255 leaves the level as it is; a dye of 128 turns level 200 into 100.
  auto weigh = [](double d, int s) { return static_cast<std::uint8_t>(std::min(255.0, d * s / 255 + 0.5)); };
  t.indexed = v.bits == 8;
  for (int i = 0; i < 256; ++i) {
    if (t.indexed) {
      // The index is adjusted and then looked up, which matches AdjustBrightnessContrastGamma:
      // that changes the indices and leaves the colour table.
      const RGBQUAD q = v.color(level[i]);
      t.add[0][i] = weigh(dye[0], q.rgbRed);
      t.add[1][i] = weigh(dye[1], q.rgbGreen);
      t.add[2][i] = weigh(dye[2], q.rgbBlue);
    } else {
      for (int k = 0; k < 3; ++k) t.add[k][i] = weigh(dye[k], level[i]);
    }
  }
  return v.bits == 8 || v.bits == 24;
}

inline std::uint8_t sat_add(std::uint8_t a, std::uint8_t b) {
  const unsigned s = unsigned(a) + b;
  return static_cast<std::uint8_t>(s > 255 ? 255 : s);
}

struct Prepared {
  kimage::DibView view;
  ChannelTables tables;
  int sx, sy;
};

void compose_rows(const kimage::DibView& out, const std::vector<Prepared>& chans, const LevelTable* global, int y0,
                  int y1) {
  const int W = out.width, H = out.height;
  for (int y = y0; y < y1; ++y) std::fill_n(out.row(y), static_cast<std::size_t>(W) * 3, std::uint8_t{0});
  for (const Prepared& p : chans) {
    // Composite row y shows source row y - sy; columns likewise with sx.
    const int ya = std::max({y0, p.sy, 0}), yb = std::min({y1, H + p.sy, H});
    const int xa = std::max(0, p.sx), xb = std::min(W, W + p.sx);
    if (xa >= xb) continue;
    for (int y = ya; y < yb; ++y) {
      std::uint8_t* o = out.row(y) + static_cast<std::size_t>(xa) * 3;
      const std::uint8_t* s = p.view.row(y - p.sy);
      const auto& t = p.tables.add;
      if (p.tables.indexed) {
        s += xa - p.sx;
        for (int x = xa; x < xb; ++x, ++s, o += 3) {
          // Pixels are stored blue first while the tables run red, green, blue, hence the crossed
          // indices.
          o[0] = sat_add(o[0], t[2][*s]);
          o[1] = sat_add(o[1], t[1][*s]);
          o[2] = sat_add(o[2], t[0][*s]);
        }
      } else {
        s += static_cast<std::size_t>(xa - p.sx) * 3;
        for (int x = xa; x < xb; ++x, s += 3, o += 3) {
          o[0] = sat_add(o[0], t[2][s[0]]);
          o[1] = sat_add(o[1], t[1][s[1]]);
          o[2] = sat_add(o[2], t[0][s[2]]);
        }
      }
    }
  }
  // This works on sums already capped at 255, so lowering the overall brightness does not bring
  // back differences lost in the cap.
  if (global)
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* o = out.row(y);
      for (int i = 0; i < W * 3; ++i) o[i] = (*global)[o[i]];
    }
}

}  // namespace

LevelTable AdjustTable(int brightness, int contrast, int gamma) {
  const double b = (brightness - 50) * 128.0 / 50, c = (contrast - 50) * 96.0 / 50;
  // The exponent is 5 at gamma 0, 1 at 50 and 0.1 at 100, so higher settings brighten the middle
  // levels.
  const double e = 0.00062 * gamma * gamma - 0.111 * gamma + 5;
  LevelTable t1, t;
  // c stays within -96 to 96, so the divisor is at least 63. At contrast 100, level 96 goes to 0
  // and level 159 to 255.
  for (int i = 0; i < 256; ++i) t1[i] = clamp_byte((i + b - c) * 255 / (255 - 2 * c) + 0.5);
  for (int i = 0; i < 256; ++i) t[i] = clamp_byte(std::pow(t1[i] / 255.0, e) * 255 + 0.5);
  return t;
}

int AdjustBrightnessContrastGamma(kimage::Dib* image, int brightness, int contrast, int gamma) {
  const auto v = kimage::dib_view(image);
  if (!v || (v->bits != 8 && v->bits != 24)) return 0;
  const LevelTable t = AdjustTable(brightness, contrast, gamma);
  const std::size_t bytes = static_cast<std::size_t>(v->width) * (v->bits / 8);
  for (int y = 0; y < v->height; ++y) {
    std::uint8_t* r = v->row(y);
    for (std::size_t i = 0; i < bytes; ++i) r[i] = t[r[i]];
  }
  return 1;
}

int DibLuminanceHistogram(const kimage::Dib* image, std::uint32_t counters[256]) {
  std::fill_n(counters, 256, 0u);
  const auto v = kimage::dib_view(image);
  if (!v || (v->bits != 8 && v->bits != 24)) return 0;
  auto luma = [](int r, int g, int b) {
    return static_cast<int>(std::clamp(0.299 * r + 0.587 * g + 0.114 * b + 0.5, 0.0, 255.0));
  };
  int index_luma[256];
  if (v->bits == 8)
    for (int i = 0; i < 256; ++i) {
      const RGBQUAD q = v->color(static_cast<unsigned>(i));
      index_luma[i] = luma(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
  for (int y = 0; y < v->height; ++y) {
    const std::uint8_t* r = v->row(y);
    for (int x = 0; x < v->width; ++x)
      ++counters[v->bits == 8 ? index_luma[r[x]] : luma(r[3 * x + 2], r[3 * x + 1], r[3 * x])];
  }
  return 1;
}

FitValues BestFit(const std::uint32_t counters[256], int width, int height) {
  // One percent of the pixels may lie outside each end: 10000 for a 1000 by 1000 image. All-zero
  // counts leave 0 and 255, which give neutral values.
  const auto n = static_cast<std::uint64_t>(width * 0.01 * height);
  int low = 0, high = 255;
  std::uint64_t sum = 0;
  for (int k = 0; k < 256; ++k)
    if ((sum += counters[k]) > n) {
      low = k;
      break;
    }
  sum = 0;
  for (int k = 255; k >= 0; --k)
    if ((sum += counters[k]) > n) {
      high = k;
      break;
    }
  if (high - low < 10) low = 0, high = 255;
  FitValues f;
  // Solves AdjustTable's line for the settings that send low to 0 and high to 255, with
  // whole-number halving. Low 40 and high 200 give 7 and 47, hence brightness 52 and contrast 74.
  f.brightness = static_cast<int>(std::clamp(std::trunc(((255 - low - high) / 2) * 50.0 / 128 + 50), 0.0, 100.0));
  f.contrast = static_cast<int>(std::clamp(std::trunc(((255 + low - high) / 2) * 50.0 / 96 + 50), 0.0, 100.0));
  return f;
}

kimage::Dib MakeCompositeBitmap(int width, int height) {
  kimage::Dib d = kimage::Dib::create(width, height, 24);
  if (d) {
    BITMAPINFOHEADER* h = d.header();
    h->biXPelsPerMeter = h->biYPelsPerMeter = 0;
    h->biClrUsed = h->biClrImportant = 0;
  }
  return d;
}

bool Compose(kimage::Dib& composite, const ComposeJob& job, unsigned threads) {
  const auto out = kimage::dib_view(&composite);
  if (!out || out->bits != 24) return false;
  std::vector<Prepared> chans;
  chans.reserve(job.channels.size());
  for (const ComposeChannel& ch : job.channels) {
    const auto v = kimage::dib_view(ch.image);
    // An image that is unusable or of another size is left out; the composing still succeeds with
    // the rest.
    if (!v || v->width != out->width || v->height != out->height) continue;
    Prepared p{*v, {}, job.shift_x + ch.shift_x, job.shift_y + ch.shift_y};
    if (make_tables(ch, *v, job.raw, p.tables)) chans.push_back(p);
  }
  LevelTable global;
  const bool adjust = !job.raw && !is_neutral(job.brightness, job.contrast, job.gamma);
  if (adjust) global = AdjustTable(job.brightness, job.contrast, job.gamma);
  const LevelTable* g = adjust ? &global : nullptr;

  const int H = out->height;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // Small images are not worth a thread.
  const std::uint64_t pixels = static_cast<std::uint64_t>(out->width) * H;
  // There is at most one worker per row, and a 512 by 512 image gets no more than five.
  threads = static_cast<unsigned>(std::min<std::uint64_t>({threads, std::uint64_t(H), pixels / 65536 + 1}));
  if (threads <= 1) {
    compose_rows(*out, chans, g, 0, H);
    return true;
  }
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) {
    // The bands meet without gap or overlap: 10 rows among 3 workers give 0-3, 3-6 and 6-10, the
    // end excluded. The 64-bit product cannot overflow.
    const int y0 = static_cast<int>(std::int64_t(H) * i / threads),
              y1 = static_cast<int>(std::int64_t(H) * (i + 1) / threads);
    pool.emplace_back([&, y0, y1] { compose_rows(*out, chans, g, y0, y1); });
  }
  // The workers refer to local variables of this function, so they must end before it returns.
  for (auto& t : pool) t.join();
  return true;
}

}  // namespace kanalysis

#include "image/morphology.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/pixel_access.h"

namespace kimage {

namespace {

// One flat erosion or dilation pass set over the points, reading from `scratch` (one copy of the
// rows per pass) and writing into the picture.
void flat_passes(const DibView& v, const KernelPoint* pts, int count, int passes, bool dilate,
                 std::uint8_t* scratch, std::uint8_t* acc) {
  const int bpp = v.bits / 8;
  const std::size_t bytes = v.stride * static_cast<std::size_t>(v.height);
  const std::size_t row_bytes = static_cast<std::size_t>(v.width) * bpp;
  const std::uint8_t init = dilate ? 0 : 255;
  for (int pass = 0; pass < passes; ++pass) {
    std::memcpy(scratch, v.pixels, bytes);
    for (int r = 0; r < v.height; ++r) {
      std::memset(acc, init, row_bytes);
      for (int i = 0; i < count; ++i) {
        const int rr = r + pts[i].dy;
        if (rr < 0 || rr >= v.height) continue;
        const int dx = pts[i].dx;
        const int x0 = std::max(0, -dx), x1 = std::min(v.width, v.width - dx);
        if (x1 <= x0) continue;
        const std::uint8_t* __restrict src = scratch + static_cast<std::size_t>(rr) * v.stride + static_cast<std::ptrdiff_t>(dx) * bpp;
        std::uint8_t* __restrict out = acc;
        const std::size_t b0 = static_cast<std::size_t>(x0) * bpp, b1 = static_cast<std::size_t>(x1) * bpp;
        if (dilate)
          for (std::size_t b = b0; b < b1; ++b) out[b] = std::max(out[b], src[b]);
        else
          for (std::size_t b = b0; b < b1; ++b) out[b] = std::min(out[b], src[b]);
      }
      // A neighbourhood giving exactly the start value leaves the channel as it was.
      std::uint8_t* __restrict row = v.row(r);
      const std::uint8_t* __restrict res = acc;
      for (std::size_t b = 0; b < row_bytes; ++b) row[b] = res[b] != init ? res[b] : row[b];
    }
  }
}

struct FlatScratch {
  Scratch<std::uint8_t> rows, acc;
  bool make(const DibView& v) {
    return rows.make(v.stride * static_cast<std::size_t>(v.height)) &&
           acc.make(static_cast<std::size_t>(v.width) * (v.bits / 8));
  }
};

int flat(Dib* dib, unsigned bits, const KernelPoint* pts, int count, int passes, bool dilate) {
  auto v = dib_view(dib);
  if (!v || v->bits != bits || (count > 0 && !pts)) return 0;
  FlatScratch s;
  if (!s.make(*v)) return 0;
  flat_passes(*v, pts, count, passes, dilate, s.rows.get(), s.acc.get());
  return 1;
}

// Opening and closing share one scratch, so the second half cannot fail after the first.
int flat_pair(Dib* dib, unsigned bits, const KernelRecord* k, int passes, bool dilate_first) {
  auto v = dib_view(dib);
  if (!v || !k || v->bits != bits || (k->count > 0 && !k->points)) return 0;
  FlatScratch s;
  if (!s.make(*v)) return 0;
  flat_passes(*v, k->points, k->count, passes, dilate_first, s.rows.get(), s.acc.get());
  flat_passes(*v, k->points, k->count, passes, !dilate_first, s.rows.get(), s.acc.get());
  return 1;
}

bool full_table(const DibView& v) { return v.entries == 256; }

Palette table_palette(const DibView& v) {
  Palette p;
  p.count = v.entries;
  for (unsigned i = 0; i < v.entries; ++i) p.entries[i] = v.table[i];
  return p;
}

int weighted(Dib* dib, const KernelPoint* pts, const std::int32_t* weights, int count, bool dilate) {
  auto v = dib_view(dib);
  if (!v || v->bits != 8 || (count > 0 && (!pts || !weights))) return 0;
  const std::size_t bytes = v->stride * static_cast<std::size_t>(v->height);
  Scratch<std::uint8_t> copy;
  if (!copy.make(bytes)) return 0;
  std::memcpy(copy.get(), v->pixels, bytes);
  const bool full = full_table(*v);
  const Palette pal = full ? Palette{} : table_palette(*v);
  std::uint8_t level_of[256], index_of[256];
  for (unsigned i = 0; i < 256; ++i) {
    level_of[i] = full ? static_cast<std::uint8_t>(i) : v->color(i).rgbRed;
    index_of[i] = full ? static_cast<std::uint8_t>(i)
                       : static_cast<std::uint8_t>(pal.nearest(BYTE(i), BYTE(i), BYTE(i)));
  }
  const int sign = dilate ? -1 : 1;  // dilation mirrors the points
  for (int r = 0; r < v->height; ++r) {
    std::uint8_t* out = v->row(r);
    for (int x = 0; x < v->width; ++x) {
      int best = dilate ? -1 : 256;
      for (int i = 0; i < count; ++i) {
        const int xx = x + sign * pts[i].dx, rr = r + sign * pts[i].dy;
        if (xx < 0 || xx >= v->width || rr < 0 || rr >= v->height) continue;
        const int level = level_of[copy[static_cast<std::size_t>(rr) * v->stride + xx]];
        const int w = weights[i] & 0xFF;
        const int val = dilate ? (level + w) & 0xFF : (level - w) & 0xFF;
        best = dilate ? std::max(best, val) : std::min(best, val);
      }
      if (best >= 0 && best <= 255) out[x] = index_of[best];  // no point inside: kept
    }
  }
  return 1;
}

}  // namespace

int dib_erode_rgb(Dib* dib, const KernelPoint* p, int n, int passes) { return flat(dib, 24, p, n, passes, false); }
int dib_dilate_rgb(Dib* dib, const KernelPoint* p, int n, int passes) { return flat(dib, 24, p, n, passes, true); }
int dib_erode_grey(Dib* dib, const KernelPoint* p, int n, int passes) { return flat(dib, 8, p, n, passes, false); }
int dib_dilate_grey(Dib* dib, const KernelPoint* p, int n, int passes) { return flat(dib, 8, p, n, passes, true); }
int dib_open_rgb(Dib* dib, const KernelRecord* k, int passes) { return flat_pair(dib, 24, k, passes, false); }
int dib_close_rgb(Dib* dib, const KernelRecord* k, int passes) { return flat_pair(dib, 24, k, passes, true); }
int dib_open_grey(Dib* dib, const KernelRecord* k, int passes) { return flat_pair(dib, 8, k, passes, false); }
int dib_close_grey(Dib* dib, const KernelRecord* k, int passes) { return flat_pair(dib, 8, k, passes, true); }

int dib_dilate_weighted(Dib* dib, const KernelPoint* p, const std::int32_t* w, int n) {
  return weighted(dib, p, w, n, true);
}
int dib_erode_weighted(Dib* dib, const KernelPoint* p, const std::int32_t* w, int n) {
  return weighted(dib, p, w, n, false);
}

int dib_subtract(Dib* dib, const Dib* other) {
  auto a = dib_view(dib);
  auto b = dib_view(other);
  if (!a || !b || a->bits != 8 || b->bits != 8 || a->width != b->width || a->height != b->height) return 0;
  for (int r = 0; r < a->height; ++r) {
    std::uint8_t* p = a->row(r);
    const std::uint8_t* q = b->row(r);
    for (std::size_t k = 0; k < a->stride; ++k) p[k] = p[k] > q[k] ? static_cast<std::uint8_t>(p[k] - q[k]) : 0;
  }
  return 1;
}

int dib_morph_gradient(Dib* dib, const KernelRecord* k) {
  if (!dib || !k) return 0;
  // Both halves work on copies; the picture changes only when all three steps succeeded.
  Dib up = dib->clone(), down = dib->clone();
  if (!up || !down) return 0;
  if (!dib_dilate_weighted(&up, k->points, k->weights, k->count)) return 0;
  if (!dib_erode_weighted(&down, k->points, k->weights, k->count)) return 0;
  if (!dib_subtract(&up, &down)) return 0;
  dib->swap(up);
  return 1;
}

int dib_threshold_percent(Dib* dib, int percent) {
  auto v = dib_view(dib);
  if (!v || v->bits != 8) return 0;
  std::uint8_t t[256];
  if (full_table(*v)) {
    const int level = percent * 255 / 100;
    for (int i = 0; i < 256; ++i) t[i] = i > level ? 255 : 0;
  } else {
    if (v->entries == 0) return 0;
    int min_r = 255, max_r = 0;
    for (unsigned i = 0; i < v->entries; ++i) {
      min_r = std::min<int>(min_r, v->table[i].rgbRed);
      max_r = std::max<int>(max_r, v->table[i].rgbRed);
    }
    const int level = percent * (max_r - min_r) / 100;
    const Palette pal = table_palette(*v);
    const std::uint8_t hi = static_cast<std::uint8_t>(pal.nearest(BYTE(max_r), BYTE(max_r), BYTE(max_r)));
    const std::uint8_t lo = static_cast<std::uint8_t>(pal.nearest(BYTE(min_r), BYTE(min_r), BYTE(min_r)));
    for (unsigned i = 0; i < 256; ++i) t[i] = v->color(i).rgbRed > level ? hi : lo;
  }
  for (int r = 0; r < v->height; ++r) {
    std::uint8_t* p = v->row(r);
    for (int x = 0; x < v->width; ++x) p[x] = t[p[x]];
  }
  return 1;
}

int dib_distance_map(Dib* dib, int percent) {
  auto v = dib_view(dib);
  if (!v || v->bits != 8) return 0;
  Scratch<std::uint32_t> sq;
  if (!sq.make(static_cast<std::size_t>(v->height))) return 0;
  if (!dib_threshold_percent(dib, percent)) return 0;
  const int s = static_cast<int>(std::sqrt(double(v->width)));
  for (int r = 0; r < v->height; ++r) {
    std::uint8_t* p = v->row(r);
    int c = s;
    for (int x = 0; x < v->width; ++x) {
      c = p[x] == 0 ? 0 : c + 1;
      p[x] = static_cast<std::uint8_t>(std::min(c, 255));  // long runs saturate
    }
    c = s;
    for (int x = v->width - 1; x >= 0; --x) {
      c = p[x] == 0 ? 0 : c + 1;
      p[x] = static_cast<std::uint8_t>(std::min<int>(p[x], c));
    }
  }
  for (int x = 0; x < v->width; ++x) {
    for (int j = 0; j < v->height; ++j) sq[j] = std::uint32_t(v->row(j)[x]) * v->row(j)[x];
    for (int j = 0; j < v->height; ++j) {
      std::uint32_t e = sq[j];
      if (e == 0) continue;
      const int t = static_cast<int>(std::sqrt(double(e)));
      for (int k = -t; k <= t; ++k) {
        const int jj = j + k;
        if (jj < 0 || jj >= v->height) continue;
        e = std::min<std::uint32_t>(e, std::uint32_t(k * k) + sq[jj]);
      }
      v->row(j)[x] = static_cast<std::uint8_t>(std::min(255, 10 * static_cast<int>(std::sqrt(double(e)))));
    }
  }
  return 1;
}

int dib_invert_binary(Dib* dib) {
  auto v = dib_view(dib);
  if (!v || v->bits != 8) return 0;
  for (int r = 0; r < v->height; ++r) {
    std::uint8_t* p = v->row(r);
    for (int x = 0; x < v->width; ++x) p[x] = static_cast<std::uint8_t>(255 - p[x]);
  }
  return 1;
}

int dib_skeleton(Dib* dib, int percent) {
  auto v = dib_view(dib);
  if (!v || v->bits != 8) return 0;
  const std::size_t bytes = v->stride * static_cast<std::size_t>(v->height);
  // The snapshot is made before anything changes, so a failure leaves the picture as it was.
  Scratch<std::uint8_t> snap;
  if (!snap.make(bytes)) return 0;
  dib_invert_binary(dib);
  dib_threshold_percent(dib, percent);
  const std::ptrdiff_t st = static_cast<std::ptrdiff_t>(v->stride);
  // Neighbours in the order up, up-left, left, down-left, down, down-right, right, up-right.
  static const int ddx[8] = {0, -1, -1, -1, 0, 1, 1, 1};
  static const int ddy[8] = {1, 1, 0, -1, -1, -1, 0, 1};
  bool deleted = true;
  while (deleted) {
    deleted = false;
    std::memcpy(snap.get(), v->pixels, bytes);
    for (int r = 2; r <= v->height - 3; ++r)
      for (int x = 2; x <= v->width - 3; ++x) {
        const std::uint8_t* c = snap.get() + r * st + x;
        if (*c != 0) continue;
        auto obj = [&](int dx, int dy) { return c[dy * st + dx] == 0 ? 1 : 0; };
        auto crossings = [&](int cx, int cy) {
          int a = 0;
          for (int k = 0; k < 8; ++k) {
            const int n0 = obj(cx + ddx[k], cy + ddy[k]), n1 = obj(cx + ddx[(k + 1) & 7], cy + ddy[(k + 1) & 7]);
            if (n0 == 0 && n1 == 1) ++a;
          }
          return a;
        };
        int b = 0;
        for (int k = 0; k < 8; ++k) b += obj(ddx[k], ddy[k]);
        if (b < 2 || b > 6 || crossings(0, 0) != 1) continue;
        const int u = obj(0, 1), l = obj(-1, 0), rr = obj(1, 0), d = obj(0, -1);
        if (u * l * rr != 0 && crossings(0, 1) == 1) continue;
        if (u * l * d != 0 && crossings(-1, 0) == 1) continue;
        v->row(r)[x] = 255;
        deleted = true;
      }
  }
  dib_invert_binary(dib);
  return 1;
}

int dib_morphology(Dib* dib, int bits, int passes, int strength, int first, int second, int operation, int percent) {
  if (bits != 8 && bits != 24) return 0;
  static const unsigned kElements[7] = {28, 24, 4, 5, 1, 2, 3};
  const bool rgb = bits == 24;
  if (operation >= 0 && operation <= 3) {
    if (first < 0 || first > 6) return 0;
    const KernelRecord* e = builtin_kernel(kElements[first]);
    switch (operation) {
      case 0: return rgb ? dib_erode_rgb(dib, e->points, e->count, passes) : dib_erode_grey(dib, e->points, e->count, passes);
      case 1: return rgb ? dib_dilate_rgb(dib, e->points, e->count, passes) : dib_dilate_grey(dib, e->points, e->count, passes);
      case 2: return rgb ? dib_open_rgb(dib, e, passes) : dib_open_grey(dib, e, passes);
      default: return rgb ? dib_close_rgb(dib, e, passes) : dib_close_grey(dib, e, passes);
    }
  }
  if (operation >= 4 && operation <= 6) {
    if (second < 0 || second > 2) return 0;
    if (operation == 4) return dib_convolve(dib, builtin_kernel(32 + second), passes, strength);
    if (operation == 5) return dib_convolve(dib, builtin_kernel(42 + second), passes, strength);
    return rgb ? 0 : dib_morph_gradient(dib, builtin_kernel(29 + second));
  }
  if (rgb) return 0;
  switch (operation) {
    case 7: return dib_distance_map(dib, percent);
    case 8: return dib_skeleton(dib, percent);
    case 9: return dib ? 1 : 0;
    default: return 0;
  }
}

}  // namespace kimage

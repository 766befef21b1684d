/*
 * Shrinks, grows, thins and measures shapes in 8-bit pictures, and shrinks and grows them in
 * 24-bit ones, answering 1 for success and 0 for a refusal or a stop. dib_morphology turns
 * numbered choices into a call of one of the other routines. Flat operations sort the element into
 * a FlatScratch once, then flat_passes rewrites the rows in place with a ring of saved rows;
 * weighted ones read from a full copy. The distance map and the skeleton start from
 * dib_threshold_percent. Buffers are obtained before the first pixel changes, so a failed
 * allocation leaves the picture whole.
 */
#include "image/morphology.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/pixel_access.h"
#include "image/row_kernels.h"
#include "image/work_watch.h"

namespace kimage {

namespace {

// A flat element as rows of points: rows with the same columns form a group, whose rows are reduced
// first (minimum or maximum) and then its runs of consecutive columns across. Points outside the
// picture take no part, like padding with the start value.
struct FlatScratch {
  Scratch<KernelPoint> pts;         // sorted by row, then column, no repeats
  Scratch<int> group_of, row_at;    // per element row: its group, its first point
  Scratch<int> run_start, run_len;  // runs of each group's first row, in point order
  Scratch<std::uint8_t> ring, band, tmp, run, acc;
  Scratch<const std::uint8_t*> rows;
  int n_pts = 0, n_rows = 0, pad = 0, ring_rows = 1;

  // Prepares the element for one picture's width, stride and depth. Call it on a fresh scratch,
  // since n_rows and pad carry on from their old values. A count of 0 succeeds with no rows, and
  // flat_passes then changes nothing.
  bool make(const DibView& v, const KernelPoint* p, int count) {
    const int bpp = v.bits / 8;
    count = std::max(count, 0);
    if (!pts.make(std::size_t(count) + 1) || !group_of.make(std::size_t(count) + 1) ||
        !row_at.make(std::size_t(count) + 2) || !run_start.make(std::size_t(count) + 1) ||
        !run_len.make(std::size_t(count) + 1) || !rows.make(std::size_t(count) + 1))
      return false;
    if (count > 0) std::memcpy(pts.get(), p, sizeof(KernelPoint) * static_cast<std::size_t>(count));
    std::sort(pts.get(), pts.get() + count,
              [](KernelPoint a, KernelPoint b) { return a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx; });
    n_pts = static_cast<int>(std::unique(pts.get(), pts.get() + count,
                                         [](KernelPoint a, KernelPoint b) { return a.dy == b.dy && a.dx == b.dx; }) -
                             pts.get());
    int lowest = 0;
    for (int i = 0; i < n_pts; ++i) {
      pad = std::max(pad, std::abs(pts[i].dx));
      lowest = std::min(lowest, pts[i].dy);
      if (i == 0 || pts[i].dy != pts[i - 1].dy) row_at[n_rows++] = i;
    }
    row_at[n_rows] = n_pts;
    // Each row joins the first earlier row with the same columns. A 3 by 3 square has three rows
    // of dx -1, 0, 1, so all get group 0 and are reduced across only once.
    for (int a = 0; a < n_rows; ++a) {
      group_of[a] = a;
      for (int b = 0; b < a && group_of[a] == a; ++b) {
        const int la = row_at[a + 1] - row_at[a], lb = row_at[b + 1] - row_at[b];
        bool same = la == lb && group_of[b] == b;
        for (int t = 0; same && t < la; ++t) same = pts[row_at[a] + t].dx == pts[row_at[b] + t].dx;
        if (same) group_of[a] = b;
      }
      if (group_of[a] != a) continue;
      // A run's length is kept at its first point and stays 0 at the others. Columns -1, 0, 1, 3
      // give run_len 3, 0, 0, 1: two runs, starting at -1 and 3.
      int open = row_at[a];
      for (int i = row_at[a]; i < row_at[a + 1]; ++i) {
        run_start[i] = pts[i].dx;
        run_len[i] = 0;
        if (i == row_at[a] || pts[i].dx != pts[i - 1].dx + 1) open = i;
        ++run_len[open];
      }
    }
    // A lowest dy of -2 gives 3 ring rows: two earlier ones and a slot for the current one.
    ring_rows = 1 - lowest;
    const std::size_t row_bytes = static_cast<std::size_t>(v.width) * bpp, side = static_cast<std::size_t>(pad) * bpp;
    return ring.make(static_cast<std::size_t>(ring_rows) * v.stride) && band.make(row_bytes + 2 * side) &&
           tmp.make(row_bytes + (2 * side + bpp) * 2) && run.make(row_bytes) && acc.make(row_bytes);
  }
};

// Flat erosion or dilation in place, top row first; rows already written keep their pass input in
// the ring (as many as the element reaches below a row). False when the work watch stopped it
// part-way (the picture is then part done: watched callers work on a copy).
bool flat_passes(const DibView& v, int passes, bool dilate, FlatScratch& f, int half = 0, int halves = 1) {
  const int bpp = v.bits / 8;
  const std::size_t row_bytes = static_cast<std::size_t>(v.width) * bpp, side = static_cast<std::size_t>(f.pad) * bpp;
  const std::uint8_t init = dilate ? 0 : 255;
  std::memset(f.band.get(), init, row_bytes + 2 * side);
  const rows::Table& kern = rows::active();
  const std::int64_t total = std::int64_t(halves) * passes * v.height;
  for (int pass = 0; pass < passes; ++pass) {
    for (int r = 0; r < v.height; ++r) {
      // Opening and closing report both halves as one job: with 2 passes and 100 rows, the second
      // half starts at step 200 of 400.
      if (!work_goes_on((std::int64_t(half) * passes + pass) * v.height + r, total)) return false;
      std::uint8_t* row = v.row(r);
      bool have = false;
      for (int g = 0; g < f.n_rows; ++g) {
        if (f.group_of[g] != g) continue;
        int n = 0;
        for (int a = g; a < f.n_rows; ++a) {
          if (f.group_of[a] != g) continue;
          const int q = r + f.pts[f.row_at[a]].dy;
          if (q < 0 || q >= v.height) continue;
          // Rows before r already hold output, so their input comes from the ring; r and later
          // rows are still untouched and are read in place. With 3 ring rows, row 5 finds rows 3
          // and 4 in slots 0 and 1.
          f.rows[n++] = q < r ? f.ring.get() + static_cast<std::size_t>(q % f.ring_rows) * v.stride : v.row(q);
        }
        if (n == 0) continue;
        std::uint8_t* mid = f.band.get() + side;
        kern.reduce_rows(f.rows.get(), n, row_bytes, dilate, mid);
        for (int i = f.row_at[g]; i < f.row_at[g + 1]; ++i) {
          if (f.run_len[i] == 0) continue;
          std::uint8_t* dst = have ? f.run.get() : f.acc.get();
          // The first run fills acc, later ones are merged into it. The band's margins let a run
          // reach outside the row: with dx -1 and 3 bytes per pixel it starts 3 bytes before mid.
          kern.reduce_run(mid + static_cast<std::ptrdiff_t>(f.run_start[i]) * bpp, row_bytes, bpp, f.run_len[i], dilate,
                          f.tmp.get(), dst);
          if (have) {
            const std::uint8_t* both[2] = {f.acc.get(), f.run.get()};
            kern.reduce_rows(both, 2, row_bytes, dilate, f.acc.get());
          }
          have = true;
        }
      }
      // Row r has to be saved before its output is written below, as later rows still need it. Its
      // slot held row r - ring_rows, which is out of reach from here on.
      if (f.ring_rows > 1)
        std::memcpy(f.ring.get() + static_cast<std::size_t>(r % f.ring_rows) * v.stride, row, v.stride);
      if (!have) continue;  // no point inside the picture: the row keeps its values
      // A neighbourhood giving exactly the start value leaves the channel as it was.
      std::uint8_t* __restrict out = row;
      const std::uint8_t* __restrict res = f.acc.get();
      for (std::size_t b = 0; b < row_bytes; ++b) out[b] = res[b] != init ? res[b] : out[b];
    }
  }
  return true;
}

// Refuses a picture whose depth is not the expected one. Both erosion and dilation read at r + dy,
// without mirroring, and 8-bit pixels are compared as stored bytes, without the colour table.
int flat(Dib* dib, unsigned bits, const KernelPoint* pts, int count, int passes, bool dilate) {
  auto v = dib_view(dib);
  if (!v || v->bits != bits || (count > 0 && !pts)) return 0;
  FlatScratch s;
  if (!s.make(*v, pts, count)) return 0;
  return flat_passes(*v, passes, dilate, s) ? 1 : 0;
}

// Opening and closing share one scratch, so the second half cannot fail after the first.
int flat_pair(Dib* dib, unsigned bits, const KernelRecord* k, int passes, bool dilate_first) {
  auto v = dib_view(dib);
  if (!v || !k || v->bits != bits || (k->count > 0 && !k->points)) return 0;
  FlatScratch s;
  if (!s.make(*v, k->points, k->count)) return 0;
  return flat_passes(*v, passes, dilate_first, s, 0, 2) && flat_passes(*v, passes, !dilate_first, s, 1, 2) ? 1 : 0;
}

// With 256 entries a pixel byte is taken as the grey level itself; with fewer, weighted reads the
// level from the entry's red and maps results back to the nearest entry.
bool full_table(const DibView& v) { return v.entries == 256; }

Palette table_palette(const DibView& v) {
  Palette p;
  p.count = v.entries;
  for (unsigned i = 0; i < v.entries; ++i) p.entries[i] = v.table[i];
  return p;
}

// Dilation takes the largest of neighbour plus weight, erosion the smallest of neighbour minus
// weight. Levels 40 and 60 with weights 5 and 0 dilate to 60 and erode to 35. The copy keeps
// pixels already written from feeding into later ones.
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

// The result is dilation minus erosion. With zero weights, a symmetric element and a full table, a
// pixel whose neighbourhood spans 40 to 200 becomes 160.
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
    // The division rounds down: 50 percent gives 127, so 128 and above become 255. At 100 percent
    // nothing exceeds the limit and each pixel becomes 0.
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
  // Counting starts from this value at either side, so the picture's edge is not taken for
  // background. At width 100 a shape's pixel at x = 0 gets 11 from the left sweep, not 1.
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
    if (!work_goes_on(x, v->width)) return 0;  // stopped part-way: the picture is part done
    // The column is copied as squares first, so finished pixels further up do not feed into later
    // ones.
    for (int j = 0; j < v->height; ++j) sq[j] = std::uint32_t(v->row(j)[x]) * v->row(j)[x];
    for (int j = 0; j < v->height; ++j) {
      std::uint32_t e = sq[j];
      if (e == 0) continue;
      // A row k away adds k * k, so beyond sqrt(e) none can lower e. With e = 25 the search spans
      // 5 rows each way, and a row 2 away holding 9 gives 13.
      const int t = static_cast<int>(std::sqrt(double(e)));
      for (int k = -t; k <= t; ++k) {
        const int jj = j + k;
        if (jj < 0 || jj >= v->height) continue;
        e = std::min<std::uint32_t>(e, std::uint32_t(k * k) + sq[jj]);
      }
      // Each whole unit of distance is 10 levels: 13 has the whole root 3 and is stored as 30, and
      // distances from 26 up saturate at 255.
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

// Thins bright shapes to lines. Inverting makes them dark, so that with a full table thresholding
// turns them to 0; the sweeps erase their border to 255 and the last inversion makes the lines
// bright again. At 50 percent, 200 becomes 55, then 0, and belongs to a shape; 100 becomes 155,
// then 255, and does not.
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
    // Tests read this frozen state while deletions go to the picture, so the scan order does not
    // matter. Another sweep needs at least one pixel gone from 0 to 255, so the loop ends.
    std::memcpy(snap.get(), v->pixels, bytes);
    // The number of sweeps is not known ahead, so only Cancel is watched; the picture is then part done.
    for (int r = 2; r <= v->height - 3; ++r) {
      if (work_stopped()) return 0;
      // The margin of 2 is needed because crossings at a neighbour looks two pixels out. Pictures
      // under 5 pixels wide or high have no inner pixel and are not thinned.
      for (int x = 2; x <= v->width - 3; ++x) {
        const std::uint8_t* c = snap.get() + r * st + x;
        if (*c != 0) continue;
        auto obj = [&](int dx, int dy) { return c[dy * st + dx] == 0 ? 1 : 0; };
        // Counts the steps from background to object on a walk round the 8 neighbours; the mask 7
        // closes the circle.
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
        // Fewer than 2 neighbours means a line end or a lone point, more than 6 the interior, and
        // a crossing count other than 1 that removal could cut the shape.
        if (b < 2 || b > 6 || crossings(0, 0) != 1) continue;
        const int u = obj(0, 1), l = obj(-1, 0), rr = obj(1, 0), d = obj(0, -1);
        // These tests keep a stroke two pixels thick from losing both sides in one sweep. In a
        // horizontal one, the pixel whose upper neighbour is also removable stays, while that
        // neighbour, with u = 0, goes.
        if (u * l * rr != 0 && crossings(0, 1) == 1) continue;
        if (u * l * d != 0 && crossings(-1, 0) == 1) continue;
        v->row(r)[x] = 255;
        deleted = true;
      }
    }
  }
  dib_invert_binary(dib);
  return 1;
}

// passes serves operations 0 to 5, strength 4 and 5, percent 7 and 8. With bits 24, operations
// from 6 up answer 0, 9 included; with 8, operation 9 only reports whether there is a picture.
int dib_morphology(Dib* dib, int bits, int passes, int strength, int first, int second, int operation, int percent) {
  if (bits != 8 && bits != 24) return 0;
  // Turns the choice into a builtin_kernel number: first = 2 takes number 4. Each number listed
  // has to exist, as its record is read straight away.
  static const unsigned kElements[7] = {28, 24, 4, 5, 1, 2, 3};
  const bool rgb = bits == 24;
  if (operation >= 0 && operation <= 3) {
    if (first < 0 || first > 6) return 0;
    const KernelRecord* e = builtin_kernel(kElements[first]);
    switch (operation) {
      case 0:
        return rgb ? dib_erode_rgb(dib, e->points, e->count, passes) : dib_erode_grey(dib, e->points, e->count, passes);
      case 1:
        return rgb ? dib_dilate_rgb(dib, e->points, e->count, passes)
                   : dib_dilate_grey(dib, e->points, e->count, passes);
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

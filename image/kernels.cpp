/*
 * Runs weighted-point filters and two edge filters on a Dib in place, and copies rectangles out of
 * one. dib_convolve checks the kernel and then takes one of two paths: convolve_rows for small
 * sums, which saves only a few rows, or its own loop with two full copies for larger weights.
 * Convolution writes only where the whole kernel fits inside the picture. The filters read pixels
 * as they were before the pass, and they treat 8-bit pixels as plain byte values without
 * consulting the colour table.
 */
#include "image/kernels.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "image/pixel_access.h"
#include "image/row_kernels.h"

namespace kimage {

// Lets the filters address pixels without a bounds check for each point. A kernel without points
// passes, and so does one without weights, whose weights then count as 0.
bool kernel_is_valid(const KernelRecord& k) {
  if (k.width <= 0 || k.height <= 0 || k.count < 0) return false;
  if (k.count > 0 && !k.points) return false;
  std::int64_t abs_sum = 0;
  for (int i = 0; i < k.count; ++i) {
    const KernelPoint p = k.points[i];
    if (p.dx < -k.anchorX || p.dx > k.width - 1 - k.anchorX) return false;
    if (p.dy < -(k.height - 1 - k.anchorY) || p.dy > k.anchorY) return false;
    if (k.weights) abs_sum += std::abs(static_cast<std::int64_t>(k.weights[i]));
    // The limit is 8421504, and 255 times that is 2147483520, just inside 32 bits. Absolute values
    // are added so that partial sums fit too, whatever the order of the points.
    if (abs_sum > std::numeric_limits<std::int32_t>::max() / 255) return false;
  }
  return true;
}

namespace {

constexpr std::int64_t kExactFloatSums = std::int64_t{1} << 24;

// Kernels whose sums stay below 2^24 (every built-in one): in place, top row first, with the pass
// input of the rows already written kept in a ring; the row kernel sums the weighted points, and
// its float quotient truncates to the exact integer one at these sizes.
int convolve_rows(const DibView& v, const KernelRecord& k, int passes, int strength) {
  const int bpp = v.bits / 8;
  const std::size_t stride = v.stride;
  const int below = k.height - 1 - k.anchorY;  // kernel rows under the anchor: dy down to -below
  // Stored rows where the whole kernel fits. A 5x5 kernel anchored at (2, 2) on 10 rows gives 2 to
  // 7, so r + dy stays within 0 to 9.
  const int r_lo = below, r_hi = v.height - 1 - k.anchorY;
  const int x_lo = k.anchorX, x_hi = v.width - k.width + k.anchorX;
  if (x_hi < x_lo || r_hi < r_lo) return 1;  // nothing inside: every pixel keeps its value
  const std::size_t b0 = static_cast<std::size_t>(x_lo) * bpp, n = static_cast<std::size_t>(x_hi - x_lo + 1) * bpp;
  int count = 0;
  bool narrow = true;
  std::int32_t wsum = 0;
  std::int64_t sum = 0;
  for (int i = 0; i < k.count; ++i) {
    const std::int32_t w = k.weights ? k.weights[i] : 0;
    wsum += w;
    if (w == 0) continue;
    ++count;
    narrow = narrow && w > 0;
    sum += std::abs(std::int64_t{w});
  }
  // Holds when no used weight is negative and their total is at most 257, so that a sum over bytes
  // fits in 16 unsigned bits. The 7x7 Gaussian totals 140, and its sums reach at most 35700.
  narrow = narrow && 255 * sum < 65536;
  // The kernel looks back at most `below` rows, so these and the current row are all that must
  // outlive being overwritten.
  const int ring_rows = below + 1;
  Scratch<std::uint8_t> ring;
  Scratch<std::int32_t> w, quotients;
  Scratch<const std::uint8_t*> src;
  Scratch<int> pts;
  if (!ring.make(static_cast<std::size_t>(ring_rows) * stride) || !w.make(std::size_t(count) + 1) ||
      !src.make(std::size_t(count) + 1) || !pts.make(std::size_t(count) + 1) || !quotients.make(strength != 10 ? n : 0))
    return 0;
  for (int i = 0, j = 0; i < k.count; ++i)
    if (k.weights && k.weights[i] != 0) {
      w[j] = k.weights[i];
      pts[j++] = i;
    }
  const rows::Table& kern = rows::active();
  for (int pass = 0; pass < passes; ++pass) {
    for (int r = r_lo; r <= r_hi; ++r) {
      std::uint8_t* out = v.row(r);
      std::uint8_t* saved = ring.get() + static_cast<std::size_t>(r % ring_rows) * stride;
      // The full row is kept, not just the n bytes about to be written, because the kernel reaches
      // beyond that span on both sides.
      std::memcpy(saved, out, stride);
      for (int j = 0; j < count; ++j) {
        const KernelPoint p = k.points[pts[j]];
        // Rows r_lo to r were saved during this pass and come from the ring. Rows before r_lo are
        // not written at all and rows after r not yet, so those are read from the picture. With a
        // 3x3 kernel at r = 4, row 3 is in slot 1, row 4 in slot 0 and row 5 in the picture.
        const int q = r + p.dy;
        const std::uint8_t* row = (q >= r_lo && q <= r) ? ring.get() + static_cast<std::size_t>(q % ring_rows) * stride
                                                        : v.row(q);
        src[j] = row + static_cast<std::ptrdiff_t>(b0) + static_cast<std::ptrdiff_t>(p.dx) * bpp;
      }
      kern.conv(rows::ConvRow{src.get(), w.get(), count, n, wsum, k.offset, narrow, out + b0, quotients.get()});
      if (strength == 10) continue;
      for (std::size_t b = 0; b < n; ++b) {
        const std::int64_t i0 = saved[b0 + b];
        // Moves the old value towards the quotient by tenths: from 100 towards 140 at strength 5
        // gives 120. The offset is then added in full, whatever the strength.
        const auto s = static_cast<std::int32_t>(i0 + (static_cast<std::int64_t>(quotients[b]) - i0) * strength / 10);
        const std::int64_t t = static_cast<std::int64_t>(s) + k.offset;
        out[b0 + b] = static_cast<std::uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
      }
    }
  }
  return 1;
}

// Tells whether float arithmetic stays exact for this kernel, since a float holds each integer up
// to 2^24. The absolute weights may total at most 65793.
bool rows_can_convolve(const KernelRecord& k) {
  std::int64_t sum = 0;
  for (int i = 0; i < k.count; ++i) sum += k.weights ? std::abs(std::int64_t{k.weights[i]}) : 0;
  return 255 * sum < kExactFloatSums && std::abs(std::int64_t{k.offset}) < kExactFloatSums;
}

}  // namespace

int dib_convolve(Dib* dib, const KernelRecord* k, int passes, int strength) {
  auto v = dib_view(dib);
  if (!v || !k || !kernel_is_valid(*k)) return 0;
  if (v->bits != 8 && v->bits != 24) return 1;
  if (rows_can_convolve(*k)) return convolve_rows(*v, *k, passes, strength);
  const int bpp = v->bits / 8;
  const std::size_t stride = v->stride, bytes = stride * static_cast<std::size_t>(v->height);
  const std::size_t row_bytes = static_cast<std::size_t>(v->width) * bpp;
  Scratch<std::uint8_t> work, scratch;
  Scratch<std::int32_t> acc;
  Scratch<std::ptrdiff_t> offs;
  if (!work.make(bytes) || !scratch.make(bytes) || !acc.make(row_bytes) || !offs.make(std::size_t(k->count) + 1))
    return 0;
  std::memcpy(work.get(), v->pixels, bytes);

  std::int32_t wsum = 0;
  for (int i = 0; i < k->count; ++i) {
    // Byte distance from the anchor pixel to the point. The signed casts matter, as dx and dy may
    // be negative.
    offs[i] = static_cast<std::ptrdiff_t>(k->points[i].dx) * bpp +
              static_cast<std::ptrdiff_t>(k->points[i].dy) * static_cast<std::ptrdiff_t>(stride);
    wsum += k->weights ? k->weights[i] : 0;
  }
  // Anchor positions where the whole kernel lies inside the picture.
  const int r_hi = v->height - 1 - k->anchorY, r_lo = k->height - 1 - k->anchorY;
  const int x_lo = k->anchorX, x_hi = v->width - k->width + k->anchorX;
  std::uint8_t* in = work.get();
  std::uint8_t* out = scratch.get();
  for (int pass = 0; pass < passes; ++pass) {
    std::memcpy(out, in, bytes);  // strips the kernel cannot reach keep the pass input
    if (x_hi >= x_lo) {
      const std::size_t b0 = static_cast<std::size_t>(x_lo) * bpp, b1 = static_cast<std::size_t>(x_hi + 1) * bpp;
      std::int32_t* __restrict a = acc.get();
      for (int r = r_hi; r >= r_lo; --r) {
        const std::uint8_t* row = in + static_cast<std::size_t>(r) * stride;
        std::memset(a + b0, 0, (b1 - b0) * sizeof(std::int32_t));
        for (int i = 0; i < k->count; ++i) {
          const std::int32_t w = k->weights ? k->weights[i] : 0;
          if (w == 0) continue;
          const std::uint8_t* __restrict src = row + offs[i];
          for (std::size_t b = b0; b < b1; ++b) a[b] += w * src[b];
        }
        std::uint8_t* o = out + static_cast<std::size_t>(r) * stride;
        // Sums stay far below 2^53, so the truncated double quotient is the exact integer one,
        // and unlike an integer division it vectorises.
        if (wsum != 0) {
          // Weights that cancel to zero, as in the edge kernels, leave the sum undivided.
          const double wd = wsum;
          for (std::size_t b = b0; b < b1; ++b) a[b] = static_cast<std::int32_t>(static_cast<double>(a[b]) / wd);
        }
        for (std::size_t b = b0; b < b1; ++b) {
          std::int32_t s = a[b];
          if (strength != 10) {
            const std::int64_t i0 = row[b];
            s = static_cast<std::int32_t>(i0 + (static_cast<std::int64_t>(s) - i0) * strength / 10);
          }
          const std::int64_t t = static_cast<std::int64_t>(s) + k->offset;
          o[b] = static_cast<std::uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
        }
      }
    }
    std::swap(in, out);
  }
  // The swap after each pass leaves the newest result in `in`. With no passes it is still the
  // first copy, so the picture does not change.
  std::memcpy(v->pixels, in, bytes);
  return 1;
}

// Stores the length of the Sobel gradient for each channel byte, reading from a copy so that
// finished pixels do not feed their neighbours. A picture under 3x3 has no inner pixel and is left
// alone with result 1.
int dib_sobel_edge(Dib* dib) {
  auto v = dib_view(dib);
  if (!v) return 0;
  if ((v->bits != 8 && v->bits != 24) || v->width < 3 || v->height < 3) return 1;
  const int bpp = v->bits / 8;
  const std::size_t stride = v->stride, bytes = stride * static_cast<std::size_t>(v->height);
  Scratch<std::uint8_t> copy;
  if (!copy.make(bytes)) return 0;
  std::memcpy(copy.get(), v->pixels, bytes);
  const std::ptrdiff_t up = static_cast<std::ptrdiff_t>(stride);
  for (int r = 1; r <= v->height - 2; ++r) {
    const std::uint8_t* p = copy.get() + static_cast<std::size_t>(r) * stride;
    std::uint8_t* o = v->row(r);
    for (int x = 1; x <= v->width - 2; ++x) {
      for (int c = 0; c < bpp; ++c) {
        const std::uint8_t* q = p + x * bpp + c;
        const int gy = q[-bpp - up] + 2 * q[-up] + q[bpp - up] - q[-bpp + up] - 2 * q[up] - q[bpp + up];
        const int gx = q[bpp - up] + 2 * q[bpp] + q[bpp + up] - q[-bpp - up] - 2 * q[-bpp] - q[-bpp + up];
        const double m = std::sqrt(double(gx) * gx + double(gy) * gy);
        // The fraction is dropped and the length capped. A vertical step from 0 to 50 gives gx 200
        // and gy 0, so 200 is stored; a step of 100 gives 400, stored as 255.
        o[x * bpp + c] = static_cast<std::uint8_t>(m > 255 ? 255 : static_cast<int>(m));
      }
    }
    std::memcpy(o + (v->width - 1) * bpp, o + (v->width - 2) * bpp, bpp);
    std::memcpy(o, o + bpp, bpp);
  }
  // Has to follow the loop: the border rows repeat their inner neighbours, which must already hold
  // results and filled side columns.
  std::memcpy(v->row(v->height - 1), v->row(v->height - 2), static_cast<std::size_t>(v->width) * bpp);
  std::memcpy(v->row(0), v->row(1), static_cast<std::size_t>(v->width) * bpp);
  return 1;
}

int dib_roberts_edge(Dib* dib) {
  auto v = dib_view(dib);
  if (!v) return 0;
  if ((v->bits != 8 && v->bits != 24) || v->width < 2 || v->height < 2) return 1;
  const int bpp = v->bits / 8;
  const std::size_t stride = v->stride, bytes = stride * static_cast<std::size_t>(v->height);
  Scratch<std::uint8_t> copy;
  if (!copy.make(bytes)) return 0;
  std::memcpy(copy.get(), v->pixels, bytes);
  for (int r = v->height - 1; r >= 1; --r) {
    const std::uint8_t* p = copy.get() + static_cast<std::size_t>(r) * stride;
    const std::uint8_t* b = p - stride;
    std::uint8_t* o = v->row(r);
    for (int x = 0; x <= v->width - 2; ++x)
      for (int c = 0; c < bpp; ++c) {
        const int i = x * bpp + c;
        // Differences along the two diagonals of the 2x2 square made with the previous stored row.
        // Values of 30 and -40 give a length of 50.
        const int d1 = p[i] - b[i + bpp], d2 = b[i] - p[i + bpp];
        const double m = std::sqrt(double(d1) * d1 + double(d2) * d2);
        o[i] = static_cast<std::uint8_t>(m > 255 ? 255 : static_cast<int>(m));
      }
    // The last column has no right neighbour, so it repeats the one before it.
    std::memcpy(o + (v->width - 1) * bpp, o + (v->width - 2) * bpp, bpp);
  }
  std::memcpy(v->row(0), v->row(1), static_cast<std::size_t>(v->width) * bpp);
  return 1;
}

// The source's header and whole colour table go along, so pixel indices keep their meaning in the
// new Dib.
Dib dib_copy_rect(const Dib* dib, int x, int y, int width, int height) {
  auto v = dib_view(dib);
  if (!v || !(v->bits == 1 || v->bits == 4 || v->bits == 8 || v->bits == 24)) return {};
  // Callers pass a rectangle inside the picture; anything else is refused, not read past the rows.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || width > v->width - x || height > v->height - y) return {};
  const std::size_t stride = dib_stride_for(width, v->bits);
  const std::size_t head = sizeof(BITMAPINFOHEADER) + 4u * v->entries;
  Dib out = Dib::allocate(head + stride * static_cast<std::size_t>(height));
  if (!out) return out;
  std::memcpy(out.data(), dib->data(), head);
  BITMAPINFOHEADER* h = out.header();
  h->biWidth = width;
  h->biHeight = height;
  h->biSizeImage = 0;
  std::uint8_t* dst = out.data() + head;
  for (int i = 0; i < height; ++i) {
    // Stored rows start at the bottom of the picture. In a picture of 100 rows, y = 10 and height
    // = 20 begin at stored row 70, picture row 29, and end at 89, picture row 10.
    const std::uint8_t* s = v->row(v->height - y - height + i);
    std::uint8_t* d = dst + static_cast<std::size_t>(i) * stride;
    // Pixels of whole bytes are copied as one run. Those of 1 and 4 bits go singly, since x may
    // fall in the middle of a byte.
    if (v->bits == 24) std::memcpy(d, s + 3 * static_cast<std::size_t>(x), 3 * static_cast<std::size_t>(width));
    else if (v->bits == 8) std::memcpy(d, s + x, static_cast<std::size_t>(width));
    else
      for (int c = 0; c < width; ++c) px::set_index(d, c, v->bits, px::get_index(s, x + c, v->bits));
  }
  return out;
}

}  // namespace kimage

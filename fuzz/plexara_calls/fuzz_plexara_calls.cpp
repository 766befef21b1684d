// The image-processing calls on small pictures of every format and size (1 x 1 up), with the
// arguments taken from the input: filters, scaling, HDR, lines and the segmentation session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/byte_input.h"
#include "outside/plexara/plexara.h"

namespace {

// Repeats the n fill bytes over the whole pixel block, row padding included; with n at 0 the
// pixels stay as create left them. The result is empty when create fails.
Dib picture(int w, int h, unsigned bits, const std::uint8_t* fill, std::size_t n) {
  Dib d = Dib::create(w, h, bits);
  if (!d) return d;
  auto v = kimage::dib_view(&d);
  // A grey ramp makes each 8-bit pixel value its own grey level.
  if (bits == 8)
    for (int i = 0; i < 256; ++i) v->table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
  const std::size_t bytes = v->stride * static_cast<std::size_t>(h);
  for (std::size_t i = 0; i < bytes && n; ++i) v->pixels[i] = fill[i % n];
  // bits counts three channels, each stored in 16 bits. At 36 the shift is 16 - 12 = 4, so 0xFFFF
  // becomes 0x0FFF; at 48 it is 0 and samples keep their full range.
  if (bits > 32) {  // keep deep samples within their bit count
    auto* s = reinterpret_cast<std::uint16_t*>(v->pixels);
    for (std::size_t i = 0; i < bytes / 2; ++i) s[i] = static_cast<std::uint16_t>(s[i] >> (16 - bits / 3));
  }
  return d;
}

// An empty Dib passes, since a call may return nothing; one that holds a picture must yield a
// view.
void check(const Dib& d) {
  if (d && !kimage::dib_view(&d)) std::abort();
}

// Runs one to six randomly chosen calls on a single context, so each call meets whatever state the
// earlier ones left. Once the arguments run out, range returns its lower bound: every further step
// is then case 0 with the lowest values.
void segmentation(const Dib& source, kfuzz::ByteInput& in) {
  TrevoSegm* ctx = trevo_segm_init(&source, in.range(-1, 6));
  if (!ctx) return;
  const auto v = kimage::dib_view(&source);
  for (int step = 0, steps = in.range(1, 6); step < steps; ++step) {
    switch (in.range(0, 7)) {
      case 0: {
        CountParams p{};
        for (int c = 0; c < 3; ++c) p.lower[c] = in.range(-10, 300), p.width[c] = in.range(-10, 300);
        p.outline = in.range(-1, 3), p.with_holes = in.range(-1, 2), p.approximation = in.range(-1, 3);
        for (int c = 0; c < 3; ++c) p.object_color[c] = in.range(0, 255), p.display_color[c] = in.range(0, 255);
        p.max_area = in.range(-1, 1000), p.min_area = in.range(-1, 100);
        p.max_perimeter = in.range(-1, 1000), p.min_perimeter = in.range(-1, 100);
        check(trevo_segm_param(ctx, &p));
        SegmObjectRecord* records = nullptr;
        const int n = trevo_segm_result(ctx, &records);
        // Reading the last record through a volatile keeps the access from being optimised away,
        // so a count larger than the array shows up under a memory checker.
        if (n > 0 && records) {
          volatile float last = records[n - 1].center_x;
          (void)last;
        }
        // The record array belongs to the caller and is released with free, which also accepts the
        // null left when no array was set.
        std::free(records);
        Dib shown = Dib::create(v->width, v->height, 24);
        trevo_segm_binary(ctx, &p, &shown);
        break;
      }
      case 1: {
        CubeCommand c{};
        for (int k = 0; k < 3; ++k) c.color[k] = in.range(-10, 300), c.tolerance[k] = in.range(-10, 300);
        c.operation = in.range(-2, 5);
        for (int k = 0; k < 3; ++k) c.display_color[k] = in.range(0, 255);
        Dib shown = Dib::create(v->width, v->height, 24);
        // An odd byte asks for the picture, an even one passes null for it.
        trevo_segm_cube(ctx, &c, in.byte() & 1 ? &shown : nullptr);
        break;
      }
      case 2: {
        int a = 0, b = 0, c = 0;
        trevo_segm_pos(ctx, in.range(-3, 40), in.range(-3, 40), in.range(-1, 6), &a, &b, &c);
        break;
      }
      case 3: {
        std::vector<float> bins(768);
        int a = 0, b = 0, c = 0;
        if (in.byte() & 1) trevo_segm_histogram_rgb(ctx, bins.data(), &a, &b, &c);
        else trevo_segm_histogram_hsv(ctx, bins.data(), &a, &b, &c);
        break;
      }
      case 4: {
        // May be empty, in which case the call gets a count of 0 and a data() pointer that may be
        // null.
        std::vector<POINT> points(static_cast<std::size_t>(in.range(0, 6)));
        for (auto& p : points) p = POINT{in.range(-5, 40), in.range(-5, 40)};
        check(trevo_segm_split(ctx, points.data(), static_cast<int>(points.size())));
        break;
      }
      case 5: check(trevo_segm_splitn(ctx, in.range(-2, 8))); break;
      case 6: {
        std::vector<std::int32_t> cuts(static_cast<std::size_t>(in.range(0, 4)));
        for (auto& c : cuts) c = in.range(-2, 8);
        check(trevo_segm_splitdel(ctx, cuts.data(), static_cast<int>(cuts.size())));
        break;
      }
      default: check(trevo_segm_splitstate(ctx, in.range(-1, 2), in.range(-1, 2))); break;
    }
  }
  trevo_segm_fini(ctx);
}

}  // namespace

// The input is laid out as 8 bytes for width, height, depth and operation, 64 bytes of arguments,
// then pixel fill from byte 72. Short inputs still run: an empty one gives a 1 x 1, 8-bit picture
// and operation 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (trevo_init(nullptr, nullptr), true);
  (void)ready;
  kfuzz::ByteInput in(data, size);
  const int w = in.range(1, 64), h = in.range(1, 64);
  static const unsigned kBits[] = {8, 24, 32, 30, 36, 42, 48};
  const unsigned bits = kBits[in.range(0, 6)];
  const int op = in.range(0, 20);
  std::uint8_t args[64];
  // Taking a fixed block up front keeps the pixels at the same offset however many arguments an
  // operation uses.
  for (auto& a : args) a = in.byte();
  kfuzz::ByteInput arg(args, sizeof args);
  std::size_t n = 0;
  const std::uint8_t* fill = in.rest(&n);
  Dib image = picture(w, h, bits, fill, n);
  if (!image) return 0;
  switch (op) {
    case 0: trevo_nlm(&image, arg.range(0, 40), arg.range(0, 40), arg.range(-1, 9), arg.range(-1, 25)); break;
    case 1: trevo_bm3d(&image, arg.range(0, 10), arg.range(-1, 40), arg.range(-1, 50)); break;
    case 2: trevo_bilateral(&image, arg.range(-1, 12), arg.range(-1, 110)); break;
    case 3: trevo_clahe(&image, arg.range(-1, 100)); break;
    case 4: trevo_unsharp_mask(&image, arg.range(-1, 7), arg.range(-1, 300), arg.range(-1, 10)); break;
    case 5: trevo_llc(&image, arg.range(-1, 110)); break;
    case 6: trevo_edgepreservingsmooth(&image, arg.range(-1, 3), arg.range(-1, 210), arg.range(-1, 110)); break;
    case 7: trevo_detailenhance(&image, arg.range(-1, 210), arg.range(-1, 110)); break;
    case 8: trevo_awf(&image); break;
    case 9: trevo_laplaciansharp(&image); break;
    case 10: trevo_amsr(&image); break;
    case 11: trevo_deinterlace(&image); break;
    case 12: {
      int result = 0;
      check(trevo_decolor(&image, &result));
      break;
    }
    case 13: {
      // Only the first three depths, 8, 24 and 32, are used for the target, and its size is
      // independent of the source.
      Dib dst = picture(arg.range(1, 40), arg.range(1, 40), kBits[arg.range(0, 2)], nullptr, 0);
      trevo_scale(&image, &dst);
      break;
    }
    case 14: {
      std::vector<Dib> copies;
      std::vector<Dib*> list;
      const int count = arg.range(0, 3);
      // Each copy starts its fill one byte later, so the exposures differ: with n = 100, copy 2
      // uses the 98 bytes from offset 2. The tests on n avoid a modulo by zero.
      for (int i = 0; i < count; ++i) copies.push_back(picture(w, h, bits, fill + (n ? i % n : 0), n ? n - i % n : 0));
      // Pointers are collected only after the last push_back, because growth of the vector would
      // move the Dibs.
      for (auto& c : copies) list.push_back(&c);
      check(trevo_hdr(list.data(), count));
      break;
    }
    case 15: {
      // The call receives bare pixel pointers and no depth, so other formats are skipped; every
      // entry points at the same picture.
      if (bits != 24) break;
      std::vector<const std::uint8_t*> frames(static_cast<std::size_t>(arg.range(1, 3)),
                                              kimage::dib_view(&image)->pixels);
      trevo_entropy(frames.data(), static_cast<int>(frames.size()), w, h);
      break;
    }
    case 16:
      // Endpoints span the full 32-bit range here, while the next case keeps them near the picture
      // so that lines cross its edges.
      trevo_line(&image, POINT{arg.i32(), arg.i32()}, POINT{arg.i32(), arg.i32()}, static_cast<COLORREF>(arg.i32()));
      break;
    case 17:
      trevo_line(&image, POINT{arg.range(-30, 60), arg.range(-30, 60)}, POINT{arg.range(-30, 60), arg.range(-30, 60)},
                 0xFFFFFF);
      break;
    // Operations 18 to 20 all land here, giving segmentation three of the 21 choices.
    default: segmentation(image, arg); break;
  }
  check(image);
  return 0;
}

// Segmentation contexts: object masks by watershed, Otsu, histogram ranges or colour cube; cuts
// with on/off states; object records and the label image.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <set>

#include "outside/plexara/bridge.h"
#include "outside/plexara/object_runs.h"
#include "outside/plexara/plexara.h"

using namespace plexara;

// Turns a 24-bit picture into counted objects: a mask is made from the source, stored cuts are
// drawn into it, and each 8-connected piece becomes a record and is painted on a copy of the
// source. A context carries the state between calls. trevo_segm_param builds the mask before cuts
// and must have succeeded once before a cut call does anything; the cut calls then change the cut
// list and render again from that same mask. A call that fails or is stopped puts back the
// parameters, mask or cuts it changed, and records are replaced at the very end of a render.
struct TrevoSegm {
  int method = 0;
  BITMAPINFOHEADER header{};
  cv::Mat source;  // BGR, rows as stored (bottom-up)
  cv::Mat hsv;     // full-range HSV of the source, made on first use

  cv::Mat cube;  // colour-cube selection
  cv::Mat cube_saved;
  // Set by operation 3 of trevo_segm_cube; until then operation 4 has nothing to go back to and
  // leaves the selection alone.
  bool cube_has_saved = false;
  cv::Vec3b cube_display{0, 255, 0};

  bool have_params = false;
  CountParams params{};
  // Kept free of cuts, so that a cut can be switched off or deleted by rendering again without
  // segmenting again.
  cv::Mat base_mask;  // objects before cuts

  struct Cut {
    // Columns and stored rows, so y counts from the bottom and needs no flip before drawing.
    std::vector<cv::Point> points;
    bool on = true;
  };
  // A cut's index here is the number callers use for it, so deleting one renumbers those after it.
  std::vector<Cut> cuts;
  bool split_mode = false;
  // Belongs to the last render that ran to its end; a stopped or failed one leaves the earlier
  // records in place.
  std::vector<SegmObjectRecord> records;
  // Borrowed from the caller and not freed here; null means that nothing can stop a call.
  const std::atomic<int>* cancel = nullptr;
};

namespace {

// Channels of the method's colour space: component k (first, second, third) is channel 2 - k,
// so red, green, blue of BGR and value, saturation, hue of HSV.
const cv::Mat& space_of(TrevoSegm& ctx, bool hsv) {
  if (!hsv) return ctx.source;
  if (ctx.hsv.empty()) {
    // The allocator has to be set while the matrix is still empty, since cvtColor allocates the
    // pixels. The result can be kept for the context's life because the source is not written
    // after trevo_segm_init.
    ctx.hsv.allocator = large_allocator();
    cv::cvtColor(ctx.source, ctx.hsv, cv::COLOR_BGR2HSV_FULL);
  }
  return ctx.hsv;
}

cv::Vec3b bgr_of(const std::int32_t c[3]) {
  // Values outside a byte are clipped, not wrapped: 300 becomes 255 and -5 becomes 0.
  return cv::Vec3b(cv::saturate_cast<std::uint8_t>(c[0]), cv::saturate_cast<std::uint8_t>(c[1]),
                   cv::saturate_cast<std::uint8_t>(c[2]));
}

// Pixels inside [lower, lower + width] on each channel (channel order of the space).
cv::Mat ranges_mask(const cv::Mat& space, const int lower[3], const int width[3]) {
  cv::Scalar lo, hi;
  for (int c = 0; c < 3; ++c) {
    lo[c] = std::clamp(lower[c], 0, 255);
    // Both ends belong to the range, as inRange includes them. Lower 100 with width 50 selects
    // 100..150, lower 200 with width 100 selects 200..255, and a negative width counts as 0,
    // selecting the single level.
    hi[c] = std::clamp(lower[c] + std::max(width[c], 0), 0, 255);
  }
  cv::Mat mask;
  mask.allocator = large_allocator();
  cv::inRange(space, lo, hi, mask);
  return mask;
}

// Background 4-connected to the border stays; everything else becomes object. Filled in place
// by spans: a count's mask is mostly background, which a padded flood fill would copy twice.
void fill_holes(cv::Mat& mask) {
  // A third value beside the 0 and 255 of a mask, marking background reached from the border. The
  // mask must not hold it on entry, or those object pixels would turn into background.
  constexpr std::uint8_t kReached = 128;
  const int w = mask.cols, h = mask.rows;
  struct Seed {
    int x, y;
  };
  std::vector<Seed> stack;
  stack.reserve(2 * static_cast<std::size_t>(w + h));
  // Each border pixel is a seed. Corners go in twice and some seeds lie on objects or on spans
  // already filled; the test after popping drops them.
  for (int x = 0; x < w; ++x) stack.push_back({x, 0}), stack.push_back({x, h - 1});
  for (int y = 0; y < h; ++y) stack.push_back({0, y}), stack.push_back({w - 1, y});
  while (!stack.empty()) {
    const Seed s = stack.back();
    stack.pop_back();
    std::uint8_t* row = mask.ptr<std::uint8_t>(s.y);
    if (row[s.x] != 0) continue;
    // The span is widened both ways from the seed, so a run that sticks out past the span which
    // found it is still covered whole.
    int l = s.x, r = s.x;
    while (l > 0 && row[l - 1] == 0) --l;
    while (r + 1 < w && row[r + 1] == 0) ++r;
    std::memset(row + l, kReached, static_cast<std::size_t>(r - l + 1));
    // Only columns l..r of the two neighbouring rows are searched, which makes the fill
    // 4-connected. For a span of columns 10..14 a gap at column 15 of the next row is not entered,
    // so background does not leak through the diagonal joints of an 8-connected outline.
    for (const int y : {s.y - 1, s.y + 1}) {
      if (y < 0 || y >= h) continue;
      const std::uint8_t* next = mask.ptr<std::uint8_t>(y);
      // One seed for each run of unreached background over the span.
      for (int x = l; x <= r;) {
        const void* z = std::memchr(next + x, 0, static_cast<std::size_t>(r - x + 1));
        if (!z) break;
        x = static_cast<int>(static_cast<const std::uint8_t*>(z) - next);
        stack.push_back({x, y});
        while (x <= r && next[x] == 0) ++x;
      }
    }
  }
  // Reached background becomes 0 and everything else 255: the objects, and the holes still at 0
  // because no seed got to them.
  cv::compare(mask, kReached, mask, cv::CMP_NE);
}

cv::Mat otsu_mask(const cv::Mat& source, bool dark) {
  cv::Mat grey;
  grey.allocator = large_allocator();
  cv::cvtColor(source, grey, cv::COLOR_BGR2GRAY);
  // One grey level has no threshold that parts anything: no objects.
  double lo = 0, hi = 0;
  cv::minMaxLoc(grey, &lo, &hi);
  if (lo == hi) return cv::Mat::zeros(grey.size(), CV_8U);
  // The threshold argument 0 is ignored, as THRESH_OTSU picks the level from the histogram. Pixels
  // at or below that level are the dark class, those above it the bright one.
  cv::threshold(grey, grey, 0, 255, (dark ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY) | cv::THRESH_OTSU);
  return grey;
}

// Touching objects parted along the necks of their distance map.
cv::Mat watershed_mask(const cv::Mat& source, bool fill) {
  // Starts from the bright class and is inverted when that covers more than half of the picture,
  // so dark objects on a bright ground are found too.
  cv::Mat mask = otsu_mask(source, false);
  // Objects are the smaller class of the two.
  if (cv::countNonZero(mask) * 2 > static_cast<int>(mask.total())) mask = 255 - mask;
  // Holes must be filled before the distance map is made: a hole has distance 0, so it would lower
  // the distances around it and could split one object into several seeds.
  if (fill) fill_holes(mask);
  cv::Mat dist;
  cv::distanceTransform(mask, dist, cv::DIST_L2, 5);
  cv::Mat parts;
  const int n = cv::connectedComponents(mask, parts, 8, CV_32S);
  // Largest distance to the background within each connected piece. Label 0 is the background and
  // counts in n, so labels index the vector directly.
  std::vector<float> peak(static_cast<std::size_t>(n), 0.f);
  for (int r = 0; r < mask.rows; ++r) {
    const int* p = parts.ptr<int>(r);
    const float* d = dist.ptr<float>(r);
    for (int x = 0; x < mask.cols; ++x) peak[p[x]] = std::max(peak[p[x]], d[x]);
  }
  cv::Mat seeds(mask.size(), CV_8U, cv::Scalar(0));
  for (int r = 0; r < mask.rows; ++r) {
    const int* p = parts.ptr<int>(r);
    const float* d = dist.ptr<float>(r);
    std::uint8_t* s = seeds.ptr<std::uint8_t>(r);
    // Seeds are the pixels at 70% or more of their own piece's peak, so small pieces get seeds as
    // well as large ones. With a peak of 10 the limit is 7: a second lobe reaching 8 beyond a neck
    // of 5 gets its own seed and is parted, while a lobe reaching 6 stays with the first.
    for (int x = 0; x < mask.cols; ++x)
      if (p[x] > 0 && d[x] >= 0.7f * peak[p[x]]) s[x] = 255;
  }
  cv::Mat markers;
  cv::connectedComponents(seeds, markers, 8, CV_32S);
  double max_dist = 0;
  cv::minMaxLoc(dist, nullptr, &max_dist);
  for (int r = 0; r < mask.rows; ++r) {
    int* m = markers.ptr<int>(r);
    const std::uint8_t* k = mask.ptr<std::uint8_t>(r);
    // Seed labels move up by one to make room for 1 as the background marker. Object pixels
    // outside the seeds get 0, which tells watershed to decide them; a seed labelled 1 thus grows
    // as region 2.
    for (int x = 0; x < mask.cols; ++x) m[x] = m[x] > 0 ? m[x] + 1 : (k[x] ? 0 : 1);
  }
  cv::Mat relief, relief3;
  // Turned upside down, so object centres are the basins (0 at the largest distance) and necks the
  // ridges where the floods meet.
  dist.convertTo(relief, CV_8U, max_dist > 0 ? -255.0 / max_dist : 0.0, 255.0);
  cv::cvtColor(relief, relief3, cv::COLOR_GRAY2BGR);
  cv::watershed(relief3, markers);
  // Object pixels of the regions, with one side of every contact between two regions cleared
  // so that 8-connected labelling keeps them apart.
  cv::Mat out(mask.size(), CV_8U, cv::Scalar(0));
  for (int r = 0; r < mask.rows; ++r) {
    const int* m = markers.ptr<int>(r);
    const int* below = r + 1 < mask.rows ? markers.ptr<int>(r + 1) : nullptr;
    const std::uint8_t* k = mask.ptr<std::uint8_t>(r);
    std::uint8_t* o = out.ptr<std::uint8_t>(r);
    for (int x = 0; x < mask.cols; ++x) {
      const int l = m[x];
      // Skips the background region (1) and the boundary pixels, which watershed marks -1.
      if (l < 2 || !k[x]) continue;
      auto other = [l](int v) { return v >= 2 && v != l; };
      // Looking right and at the three pixels below covers each neighbouring pair once, from the
      // pixel that comes first in row order. That pixel is cleared and its partner is not cleared
      // for the same contact.
      bool contact = x + 1 < mask.cols && other(m[x + 1]);
      if (below)
        contact = contact || other(below[x]) || (x > 0 && other(below[x - 1])) ||
                  (x + 1 < mask.cols && other(below[x + 1]));
      if (!contact) o[x] = 255;
    }
  }
  return out;
}

cv::Mat object_mask(TrevoSegm& ctx, const CountParams& p) {
  // Watershed returns straight from the switch because it fills holes itself, before its distance
  // map; the other methods are filled after it.
  const bool fill = p.with_holes == 0;
  cv::Mat mask;
  switch (ctx.method) {
    case kSegmWatershed: return watershed_mask(ctx.source, fill);
    case kSegmOtsuDark: mask = otsu_mask(ctx.source, true); break;
    case kSegmOtsuBright: mask = otsu_mask(ctx.source, false); break;
    case kSegmRgbHistogram:
    case kSegmHsvHistogram:
      // A finished count's block holds the histogram channels 0, 1, 2: the space's own order.
      mask = ranges_mask(space_of(ctx, ctx.method == kSegmHsvHistogram), p.lower, p.width);
      break;
    // A copy, because fill_holes writes in place and would otherwise change the user's colour
    // selection.
    default: mask = ctx.cube.empty() ? cv::Mat::zeros(ctx.source.size(), CV_8U) : ctx.cube.clone(); break;
  }
  if (fill) fill_holes(mask);
  return mask;
}

// Relaxed order is enough, as the flag is a bare signal and no other data is read on the strength
// of it.
bool stopped(const TrevoSegm& ctx) { return ctx.cancel && ctx.cancel->load(std::memory_order_relaxed) != 0; }

// The limits themselves are accepted: an object of exactly min_area or max_area pixels counts.
bool accepted(const CountParams& p, double area, double perimeter) {
  return area >= p.min_area && area <= p.max_area && perimeter >= p.min_perimeter && perimeter <= p.max_perimeter;
}

// LINE_4 is what makes a cut part anything: objects are 8-connected, so two sides would still
// touch diagonally across the steps of an 8-connected line.
void draw_cuts(const TrevoSegm& ctx, cv::Mat& mask) {
  for (const auto& cut : ctx.cuts)
    if (cut.on) cv::polylines(mask, cut.points, false, cv::Scalar(0), 1, cv::LINE_4);
}

constexpr std::size_t kObjectsBetweenChecks = 256;  // of the cancel flag

Dib render(TrevoSegm& ctx) {
  // The base mask is labelled in place unless cuts are drawn into it.
  const bool cut = std::any_of(ctx.cuts.begin(), ctx.cuts.end(), [](const TrevoSegm::Cut& c) { return c.on; });
  // Without active cuts this shares the base mask's pixels, so nothing below may write to mask.
  cv::Mat mask = cut ? ctx.base_mask.clone() : ctx.base_mask;
  if (cut) draw_cuts(ctx, mask);
  const ObjectRuns objects(mask);
  if (stopped(ctx)) return {};
  const CountParams& p = ctx.params;
  const cv::Vec3b ink = bgr_of(p.object_color);
  // The picture is drawn straight into the label image's rows.
  Dib out = make_dib(ctx.source.cols, ctx.source.rows, 24, &ctx.header, Rows::kRowsWritten);
  if (!out) return {};
  cv::Mat picture = pixels_of(&out).wrap();
  // The picture already has the source's size and type, so copyTo keeps its buffer and writes into
  // the rows of out.
  ctx.source.copyTo(picture);
  std::vector<SegmObjectRecord> records;
  for (std::size_t i = 0; i < objects.objects().size(); ++i) {
    if (i % kObjectsBetweenChecks == 0 && stopped(ctx)) return {};
    const MaskObject& found = objects.objects()[i];
    const cv::Rect box = found.box;
    cv::Mat object = objects.object_mask(i);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // The offset box.tl() turns box coordinates into image coordinates. RETR_CCOMP gives outer
    // contours no parent (hierarchy[c][3] is -1) and hole contours one, and the loop below takes
    // the outer contour with the most points for measuring.
    cv::findContours(object, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE, box.tl());
    std::size_t outer = 0;
    for (std::size_t c = 0; c < contours.size(); ++c)
      if (hierarchy[c][3] < 0 && contours[c].size() > contours[outer].size()) outer = c;
    if (contours.empty()) continue;
    const double area = static_cast<double>(found.area);
    // Area counts pixels, whereas the perimeter runs through the centres of the boundary pixels: a
    // filled 10 x 10 square has area 100 and perimeter 36.
    const double perimeter = cv::arcLength(contours[outer], true);
    if (!accepted(p, area, perimeter)) continue;
    SegmObjectRecord rec{};
    rec.center_x = static_cast<float>(found.cx);
    // Rows are stored bottom-up, so the mean row already counts from the bottom as the record
    // wants.
    rec.center_y = static_cast<float>(found.cy);
    rec.area = area;
    rec.perimeter = perimeter;
    // Numbered among accepted objects, so labels have no gaps: if the first and third objects pass
    // the limits, they get 1 and 2.
    rec.label = static_cast<std::int32_t>(records.size() + 1);
    // fitEllipse needs at least 5 points, so a smaller contour falls back to its enclosing circle.
    // Both axes then hold the diameter, because the ellipse axes are full lengths, while the
    // circle approximation stores the radius and leaves minor at 0.
    if (p.approximation == 1 || (p.approximation == 2 && contours[outer].size() < 5)) {
      cv::Point2f c;
      float radius = 0;
      cv::minEnclosingCircle(contours[outer], c, radius);
      if (p.approximation == 1) {
        rec.major = radius;
      } else {
        rec.major = rec.minor = 2 * radius;
      }
    } else if (p.approximation == 2) {
      const cv::RotatedRect e = cv::fitEllipse(contours[outer]);
      rec.major = std::max(e.size.width, e.size.height);
      rec.minor = std::min(e.size.width, e.size.height);
    }
    records.push_back(rec);
    // Filling goes through the object's own mask, so holes that were kept show the source. The
    // outline branch draws all contours, those of holes included.
    if (p.outline == 1) picture(box).setTo(cv::Scalar(ink[0], ink[1], ink[2]), object);
    else if (p.outline == 0) cv::drawContours(picture, contours, -1, cv::Scalar(ink[0], ink[1], ink[2]), 1, cv::LINE_8);
  }
  // Done last, so that each early return above leaves the previous records untouched.
  ctx.records = std::move(records);
  return out;
}

Dib render_guarded(TrevoSegm* ctx) {
  Dib out;
  if (guarded([&] {
        out = render(*ctx);
        return out ? 0 : -2;
      }) < 0)
    return {};
  return out;
}

// The source with the selected pixels in the display colour; colour 0 shows the source alone.
void paint_preview(const TrevoSegm& ctx, const cv::Mat& selected, cv::Vec3b colour, Dib* shown) {
  const Pixels px = pixels_of(shown);
  // A picture of another format or size is left as it is, without an error to the caller.
  if (px.format != Format::Bgr24 || px.view.width != ctx.source.cols || px.view.height != ctx.source.rows) return;
  cv::Mat target = px.wrap();
  ctx.source.copyTo(target);
  if (colour != cv::Vec3b(0, 0, 0) && !selected.empty())
    target.setTo(cv::Scalar(colour[0], colour[1], colour[2]), selected);
}

int histogram(TrevoSegm* ctx, bool hsv, float* bins, int* max1, int* max2, int* max3) {
  if (!ctx || !bins) return -1;
  return guarded([&] {
    const cv::Mat& space = space_of(*ctx, hsv);
    std::fill(bins, bins + 768, 0.f);
    for (int r = 0; r < space.rows; ++r) {
      const cv::Vec3b* p = space.ptr<cv::Vec3b>(r);
      for (int x = 0; x < space.cols; ++x)
        for (int k = 0; k < 3; ++k) bins[k * 256 + p[x][2 - k]] += 1.f;
    }
    int* maxima[3] = {max1, max2, max3};
    for (int k = 0; k < 3; ++k) {
      int top = 0;
      for (int v = 255; v >= 0; --v)
        if (bins[k * 256 + v] > 0) {
          top = v;
          break;
        }
      if (maxima[k]) *maxima[k] = top;
    }
    return 0;
  });
}

}  // namespace

// The pixels are copied, so the caller's image may go once this returns. The source's header is
// kept too, because render bases each label image on it.
TrevoSegm* trevo_segm_init(const Dib* source, int method) {
  const Pixels px = pixels_of(source);
  if (px.format != Format::Bgr24 || method < kSegmWatershed || method > kSegmColorCube) return nullptr;
  TrevoSegm* ctx = nullptr;
  const int r = guarded([&] {
    auto* c = new TrevoSegm;
    c->method = method;
    c->header = *px.view.hdr;
    c->source.allocator = large_allocator();
    px.wrap().copyTo(c->source);
    // The colour-cube selection is made when the cube is first used.
    ctx = c;
    return 0;
  });
  return r < 0 ? nullptr : ctx;
}

void trevo_segm_watch(TrevoSegm* ctx, const std::atomic<int>* cancel) {
  if (ctx) ctx->cancel = cancel;
}

void trevo_segm_fini(TrevoSegm* ctx) { delete ctx; }

Dib trevo_segm_param(TrevoSegm* ctx, const CountParams* params) {
  if (!ctx || !params) return {};
  if (params->outline < 0 || params->outline > 2 || params->approximation < 0 || params->approximation > 2) return {};
  const CountParams old_params = ctx->params;
  const bool old_have = ctx->have_params;
  // Copies the matrix header, not the pixels. That is enough to go back to, since the new mask is
  // a separate matrix assigned over base_mask and the old pixels live on through this reference.
  cv::Mat old_mask = ctx->base_mask;
  Dib out;
  const int r = guarded([&] {
    ctx->params = *params;
    ctx->base_mask = object_mask(*ctx, *params);
    // Making the mask does not watch the flag, so a stop that came meanwhile takes effect here.
    if (stopped(*ctx)) return -1;
    ctx->have_params = true;
    out = render(*ctx);
    return out ? 0 : -2;
  });
  if (r < 0) {
    ctx->params = old_params;
    ctx->have_params = old_have;
    ctx->base_mask = old_mask;
    return {};
  }
  return out;
}

int trevo_segm_result(TrevoSegm* ctx, SegmObjectRecord** records) {
  // Cleared first, so the caller sees null whenever 0 is returned, including when the allocation
  // fails.
  if (records) *records = nullptr;
  if (!ctx || !records || ctx->records.empty()) return 0;
  const std::size_t bytes = ctx->records.size() * sizeof(SegmObjectRecord);
  auto* out = static_cast<SegmObjectRecord*>(allocate(bytes));
  if (!out) return 0;
  std::memcpy(out, ctx->records.data(), bytes);
  *records = out;
  return static_cast<int>(ctx->records.size());
}

// Touches neither the stored parameters nor the base mask or records, so a preview leaves the last
// count valid. Methods other than the HSV histogram are previewed in blue, green, red.
void trevo_segm_binary(TrevoSegm* ctx, const CountParams* params, Dib* shown) {
  if (!ctx || !params || !shown) return;
  guarded([&] {
    // The preview block lists the components first, second, third: channels 2, 1, 0.
    const int lower[3] = {params->lower[2], params->lower[1], params->lower[0]};
    const int width[3] = {params->width[2], params->width[1], params->width[0]};
    const cv::Vec3b colour = bgr_of(params->display_color);
    cv::Mat selected;
    if (colour != cv::Vec3b(0, 0, 0))
      selected = ranges_mask(space_of(*ctx, ctx->method == kSegmHsvHistogram), lower, width);
    paint_preview(*ctx, selected, colour, shown);
    return 0;
  });
}

void trevo_segm_cube(TrevoSegm* ctx, const CubeCommand* command, Dib* shown) {
  if (!ctx || !command) return;
  guarded([&] {
    if (ctx->cube.empty()) ctx->cube = cv::Mat::zeros(ctx->source.size(), CV_8U);
    switch (command->operation) {
      // Returns before the common painting at the end, which would show the selection again.
      case 0:
        if (shown) paint_preview(*ctx, {}, cv::Vec3b(0, 0, 0), shown);
        return 0;
      case 1:
      case -1: {
        // A box of tolerance around the picked red, green, blue.
        int lower[3], width[3];
        for (int k = 0; k < 3; ++k) {
          const int tol = std::max(command->tolerance[k], 0);
          // Colour 10 with tolerance 30 gives lower -20 and width 60, which the trim below turns
          // into 0 and 40, so the range still ends at 10 + 30. The upper end is cut to 255 in
          // ranges_mask.
          lower[2 - k] = command->color[k] - tol;
          width[2 - k] = 2 * tol;
          if (lower[2 - k] < 0) {
            width[2 - k] += lower[2 - k];
            lower[2 - k] = 0;
          }
        }
        const cv::Mat box = ranges_mask(ctx->source, lower, width);
        if (command->operation == 1) ctx->cube |= box;
        else ctx->cube &= ~box;
        ctx->cube_display = bgr_of(command->display_color);
        break;
      }
      case 2: ctx->cube_display = bgr_of(command->display_color); break;
      case 3:
        // A copy is needed because adding and removing write into cube in place. Operation 4
        // copies back for the same reason, so one saved selection can be restored repeatedly.
        ctx->cube_saved = ctx->cube.clone();
        ctx->cube_has_saved = true;
        break;
      case 4:
        if (ctx->cube_has_saved) ctx->cube = ctx->cube_saved.clone();
        break;
      default: return -1;
    }
    if (shown) paint_preview(*ctx, ctx->cube, ctx->cube_display, shown);
    return 0;
  });
}

int trevo_segm_pos(TrevoSegm* ctx, int x, int y, int averaging, int* first, int* second, int* third) {
  if (!ctx || averaging < 0 || averaging > 2) return -1;
  const int w = ctx->source.cols, h = ctx->source.rows;
  if (x < 0 || y < 0 || x >= w || y >= h) return -1;
  // Flips y to the stored row: in a picture 100 rows high, y = 0 is row 99.
  const int row = h - 1 - y;
  // averaging 0, 1 or 2 gives a side of 1, 3 or 5, and the part outside the image is cut off: at a
  // corner a 3 x 3 window averages 2 x 2 pixels.
  const cv::Rect window = cv::Rect(x - averaging, row - averaging, 2 * averaging + 1, 2 * averaging + 1) &
                          cv::Rect(0, 0, w, h);
  const cv::Scalar mean = cv::mean(ctx->source(window));
  cv::Vec3b c(cv::saturate_cast<std::uint8_t>(mean[0]), cv::saturate_cast<std::uint8_t>(mean[1]),
              cv::saturate_cast<std::uint8_t>(mean[2]));
  // The mean is taken in blue, green, red and converted afterwards. Averaging hues would go wrong
  // where they wrap: 250 and 4 are both reddish, but their mean of 127 is near cyan.
  if (ctx->method == kSegmHsvHistogram) {
    cv::Mat one(1, 1, CV_8UC3, cv::Scalar(c[0], c[1], c[2])), hsv;
    cv::cvtColor(one, hsv, cv::COLOR_BGR2HSV_FULL);
    c = hsv.at<cv::Vec3b>(0, 0);
  }
  if (first) *first = c[2];
  if (second) *second = c[1];
  if (third) *third = c[0];
  return 0;
}

int trevo_segm_histogram_rgb(TrevoSegm* ctx, float* bins, int* max1, int* max2, int* max3) {
  return histogram(ctx, false, bins, max1, max2, max3);
}

int trevo_segm_histogram_hsv(TrevoSegm* ctx, float* bins, int* max1, int* max2, int* max3) {
  return histogram(ctx, true, bins, max1, max2, max3);
}

Dib trevo_segm_split(TrevoSegm* ctx, const POINT* points, int count) {
  if (!ctx || !points || count < 2 || !ctx->have_params) return {};
  TrevoSegm::Cut cut;
  for (int i = 0; i < count; ++i) cut.points.emplace_back(points[i].x, points[i].y);
  // A line over no object pixel changes nothing and makes no state.
  bool touches = false;
  // The line is tested against the mask with the active cuts already drawn, so retracing one of
  // them counts as touching nothing. If this step fails, touches stays false and no cut is added.
  guarded([&] {
    cv::Mat current = ctx->base_mask.clone();
    draw_cuts(*ctx, current);
    cv::Mat line = cv::Mat::zeros(current.size(), CV_8U);
    cv::polylines(line, cut.points, false, cv::Scalar(255), 1, cv::LINE_4);
    touches = cv::countNonZero(line & current) > 0;
    return 0;
  });
  if (!touches) return {};
  ctx->cuts.push_back(std::move(cut));
  Dib out = render_guarded(ctx);
  // The new cut is the last one, so removing it restores both the list and its numbering.
  if (!out) ctx->cuts.pop_back();
  return out;
}

Dib trevo_segm_splitn(TrevoSegm* ctx, int n) {
  if (!ctx || !ctx->have_params || n < 0 || n > static_cast<int>(ctx->cuts.size())) return {};
  std::vector<bool> before;
  for (std::size_t i = 0; i < ctx->cuts.size(); ++i) {
    before.push_back(ctx->cuts[i].on);
    // With three cuts and n = 2, cuts 0 and 1 are on and cut 2 is off; n = 0 turns all of them off
    // without deleting any.
    ctx->cuts[i].on = static_cast<int>(i) < n;
  }
  Dib out = render_guarded(ctx);
  if (!out)
    for (std::size_t i = 0; i < ctx->cuts.size(); ++i) ctx->cuts[i].on = before[i];
  return out;
}

Dib trevo_segm_splitdel(TrevoSegm* ctx, const std::int32_t* cuts, int count) {
  if (!ctx || !cuts || count < 1 || !ctx->have_params) return {};
  // The set drops repeated numbers and sorts the rest; numbers that match no cut are skipped.
  std::set<std::int32_t> doomed;
  for (int i = 0; i < count; ++i)
    if (cuts[i] >= 0 && cuts[i] < static_cast<std::int32_t>(ctx->cuts.size())) doomed.insert(cuts[i]);
  if (doomed.empty()) return {};
  const auto kept_before = ctx->cuts;
  // Erased from the highest number down, so the numbers still to come stay valid. Removing 1 and 3
  // from cuts 0..4 erases 3, then 1, and the remaining 0, 2 and 4 become 0, 1 and 2.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) ctx->cuts.erase(ctx->cuts.begin() + *it);
  Dib out = render_guarded(ctx);
  if (!out) ctx->cuts = kept_before;
  return out;
}

Dib trevo_segm_splitstate(TrevoSegm* ctx, int split_mode, int previous) {
  if (!ctx) return {};
  ctx->split_mode = split_mode != 0;
  // The mode is stored in any case, but a new picture is made only when it differs from the
  // previous one and a count exists to draw.
  if ((split_mode != 0) == (previous != 0) || !ctx->have_params) return {};
  return render_guarded(ctx);
}

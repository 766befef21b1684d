// The view's display cache: the picture scaled to the window in the display's format, built at
// once for small pictures and on a worker of the global thread pool for large ones, over blocks
// of the pool; the row kernels that fill it.
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "image/block_pool.h"
#include "image/row_kernels.h"
#include "outside/plexara/plexara.h"
#include "views/vantor_view.h"
#include "views/vantor_view_internal.h"

namespace kviews {

namespace {
// Sources of more pixels than this get their cache from a worker, so a zoom step never holds the
// window up while a large picture is resampled.
constexpr std::int64_t kSyncCachePixels = std::int64_t{4} << 20;

// A picture in the display's format over a block of the pool, which gets the block back when the
// last copy of the picture goes (a zoom step's cache reuses the last one's pages).
QImage pooled_rgb32(int w, int h) {
  if (w <= 0 || h <= 0) return {};
  struct Held {
    void* block;
    std::size_t capacity;
  };
  const qsizetype bpl = static_cast<qsizetype>(w) * 4;
  std::size_t capacity = 0;
  void* block = kimage::pool::take(static_cast<std::size_t>(bpl) * static_cast<std::size_t>(h), &capacity);
  if (!block) return {};
  auto* held = new (std::nothrow) Held{block, capacity};
  if (!held) {
    kimage::pool::give(block, capacity);
    return {};
  }
  return QImage(
      static_cast<uchar*>(block), w, h, bpl, QImage::Format_RGB32,
      [](void* info) {
        auto* held = static_cast<Held*>(info);
        kimage::pool::give(held->block, held->capacity);
        delete held;
      },
      held);
}

// A bottom-up 24-bit picture as a top-row-first picture in the display's format, in one pass.
QImage rgb32_from_rows(const kimage::Dib& dib) {
  auto v = kimage::dib_view(&dib);
  if (!v || v->bits != 24) return {};
  QImage out = pooled_rgb32(v->width, v->height);
  if (out.isNull()) return out;
  // Rows written through the block itself: bits() would copy a picture over an outside block.
  auto* rows = const_cast<uchar*>(out.constBits());
  const qsizetype bpl = out.bytesPerLine();
  const auto& kernels = kimage::rows::active();
  for (int y = 0; y < v->height; ++y)
    kernels.bgr_to_display(v->row(v->height - 1 - y), reinterpret_cast<std::uint32_t*>(rows + bpl * y),
                           static_cast<std::size_t>(v->width));
  return out;
}

// A 24-bit block, or an 8-bit one with a grey ramp, of w x h like Dib::create's (pixels not zeroed,
// every one is written next) over a block of the pool; give_back returns it.
// An 8-bit picture's colour table as the grey ramp.
void set_grey_ramp(BITMAPINFOHEADER* hdr) {
  auto* ramp = reinterpret_cast<RGBQUAD*>(hdr + 1);
  for (int i = 0; i < 256; ++i) {
    const auto g = static_cast<BYTE>(i);
    ramp[i] = RGBQUAD{g, g, g, 0};
  }
}

kimage::Dib pooled_dib(int w, int h, unsigned bits, const BITMAPINFOHEADER* like, std::size_t* capacity) {
  const std::size_t stride = kimage::dib_stride_for(w, bits);
  if (w <= 0 || h <= 0 || stride == 0 || stride > 0xFFFFFFFFu / static_cast<std::size_t>(h)) return {};
  const std::size_t pixels = stride * static_cast<std::size_t>(h);
  const std::size_t table = bits == 8 ? 256 * sizeof(RGBQUAD) : 0;
  void* block = kimage::pool::take(sizeof(BITMAPINFOHEADER) + table + pixels, capacity);
  if (!block) return {};
  auto* hdr = static_cast<BITMAPINFOHEADER*>(block);
  std::memset(hdr, 0, sizeof *hdr);
  hdr->biSize = sizeof(BITMAPINFOHEADER);
  hdr->biWidth = w;
  hdr->biHeight = h;
  hdr->biPlanes = 1;
  hdr->biBitCount = static_cast<WORD>(bits);
  hdr->biCompression = BI_RGB;
  hdr->biSizeImage = static_cast<DWORD>(pixels);
  if (like) {
    hdr->biXPelsPerMeter = like->biXPelsPerMeter;
    hdr->biYPelsPerMeter = like->biYPelsPerMeter;
  }
  if (table) set_grey_ramp(hdr);
  return kimage::Dib::adopt(block, sizeof(BITMAPINFOHEADER) + table + pixels);
}
kimage::Dib pooled_dib24(int w, int h, const BITMAPINFOHEADER* like, std::size_t* capacity) {
  return pooled_dib(w, h, 24, like, capacity);
}

// n pixels of blue, green, red bytes: the blue ones into out, true when every pixel's three are equal.
bool grey_row_portable(const std::uint8_t* from, std::uint8_t* out, int n) {
  unsigned coloured = 0;
  for (int x = 0; x < n; ++x) {
    const std::uint8_t b = from[3 * x];
    coloured |= static_cast<unsigned>((b ^ from[3 * x + 1]) | (b ^ from[3 * x + 2]));
    out[x] = b;
  }
  return coloured == 0;
}

#if defined(__x86_64__)
// Sixteen pixels at a time: each channel gathered from the three 16-byte loads they span.
__attribute__((target("ssse3"))) bool grey_row_ssse3(const std::uint8_t* from, std::uint8_t* out, int n) {
  alignas(16) static const auto masks = [] {
    std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> m{};  // [channel][load][byte]
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < 3; ++l)
        for (int i = 0; i < 16; ++i) {
          const int at = 3 * i + c - 16 * l;
          m[c][l][i] = at >= 0 && at < 16 ? static_cast<std::int8_t>(at) : static_cast<std::int8_t>(-1);
        }
    return m;
  }();
  const auto mask = [&](int c, int l) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[c][l].data())); };
  __m128i equal = _mm_set1_epi8(-1);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x));
    const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x + 16));
    const __m128i l2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x + 32));
    __m128i ch[3];
    for (int c = 0; c < 3; ++c)
      ch[c] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(l0, mask(c, 0)), _mm_shuffle_epi8(l1, mask(c, 1))),
                           _mm_shuffle_epi8(l2, mask(c, 2)));
    equal = _mm_and_si128(equal, _mm_and_si128(_mm_cmpeq_epi8(ch[0], ch[1]), _mm_cmpeq_epi8(ch[0], ch[2])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), ch[0]);
  }
  return _mm_movemask_epi8(equal) == 0xFFFF && grey_row_portable(from + 3 * x, out + x, n - x);
}
#endif

using GreyRowFn = bool (*)(const std::uint8_t*, std::uint8_t*, int);
GreyRowFn grey_row_fn() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) return &grey_row_ssse3;
#endif
  return &grey_row_portable;
}
const GreyRowFn grey_row = grey_row_fn();

// A deep picture whose 24-bit form is grey (each pixel's three bytes equal, as a grey file gives)
// as that form's one channel; false at the first pixel that is not grey.
bool deep_grey_into(const kimage::Dib& deep, kimage::Dib& grey8) {
  auto s = kimage::dib_view(&deep);
  auto g = kimage::dib_view(&grey8);
  if (!s || !s->deep() || !g || g->bits != 8 || s->width != g->width || s->height != g->height) return false;
  // The same shift and saturation as dib_deep_to_24_into, through the same row kernel.
  const unsigned shift = s->bits / 3 - 8;
  const auto convert = kimage::rows::active().deep_to_bytes;
  const std::size_t samples = 3 * static_cast<std::size_t>(s->width);
  std::vector<std::uint8_t> bytes(samples);
  for (int y = 0; y < s->height; ++y) {
    convert(reinterpret_cast<const std::uint16_t*>(s->row(y)), samples, shift, bytes.data());
    if (!grey_row(bytes.data(), g->row(y), s->width)) return false;
  }
  return true;
}

// A bottom-up 8-bit grey picture as a top-row-first picture in the display's format.
QImage rgb32_from_grey_rows(const kimage::Dib& dib) {
  auto v = kimage::dib_view(&dib);
  if (!v || v->bits != 8) return {};
  QImage out = pooled_rgb32(v->width, v->height);
  if (out.isNull()) return out;
  auto* rows = const_cast<uchar*>(out.constBits());
  const qsizetype bpl = out.bytesPerLine();
  const auto& kernels = kimage::rows::active();
  for (int y = 0; y < v->height; ++y)
    kernels.grey_to_display(v->row(v->height - 1 - y), reinterpret_cast<std::uint32_t*>(rows + bpl * y),
                            static_cast<std::size_t>(v->width));
  return out;
}

void give_back(kimage::Dib& dib, std::size_t capacity) {
  if (void* block = dib.release()) kimage::pool::give(block, capacity);
}

bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// Whether the picture (grey 8 or 24 bits) shrinks in both directions, which the library does
// straight into the display's format.
bool shrinks_to_display(const kimage::Dib& src, QSize size) {
  const unsigned bits = src.bit_count();
  return (bits == 8 || bits == 24) && size.width() > 0 && size.height() > 0 && size.width() < src.width() &&
         size.height() < std::abs(src.height());
}

// Told of the part a window shows once it is made, while the rest is still being made.
using ShownPartFn = std::function<void(const QImage&, const QRect&)>;

// The cells of `parts` of a shrunk cache made in `out` by the library, in the display's format;
// false when it failed or was stopped. `flags` and `shared` as plexara_shrink_display takes them.
bool shrink_parts(const kimage::Dib& src, const QImage& out, const std::vector<QRect>& parts,
                  const std::atomic<bool>* stop, unsigned flags = 0, ShrinkBands* shared = nullptr) {
  // Rows written through the block itself: bits() would copy a picture over an outside block.
  auto* rows = reinterpret_cast<std::uint32_t*>(const_cast<uchar*>(out.constBits()));
  std::vector<RECT> cells;
  for (const QRect& r : parts)
    if (!r.isEmpty()) cells.push_back(RECT{r.left(), r.top(), r.right() + 1, r.bottom() + 1});
  return cells.empty() || (!stopped(stop) && plexara_shrink_display(&src, out.width(), out.height(), rows,
                                                                     out.bytesPerLine(), cells.data(),
                                                                     static_cast<int>(cells.size()), stop, flags,
                                                                     shared) >= 0);
}

// What is left of a cache of that size around its part `first`: the rows above and below, then
// both sides of it.
std::vector<QRect> around(QSize size, QRect first) {
  const int w = size.width(), h = size.height();
  return {QRect(0, 0, w, first.top()), QRect(0, first.bottom() + 1, w, h - first.bottom() - 1),
          QRect(0, first.top(), first.left(), first.height()),
          QRect(first.right() + 1, first.top(), w - first.right() - 1, first.height())};
}

// A shrunk cache straight from the library in the display's format: the part `first` (when it is
// one) made and handed to `shown` before the rest, which is made in one go. Null on failure or
// when stopped.
QImage shrink_in_parts(const kimage::Dib& src, QSize size, QRect first, const std::atomic<bool>* stop,
                       const ShownPartFn& shown) {
  QImage out = pooled_rgb32(size.width(), size.height());
  if (out.isNull()) return out;
  const QRect all(QPoint(0, 0), size);
  first = first.intersected(all);
  if (first.isEmpty() || first == all || !shown) return shrink_parts(src, out, {all}, stop) ? out : QImage();
  if (!shrink_parts(src, out, {first}, stop)) return {};
  shown(out, first);
  return shrink_parts(src, out, around(size, first), stop) ? out : QImage();
}

// A 24-bit picture scaled to the size by the library's general resampler, or as it is when the
// size is its own, in the display's format. Null on failure.
QImage scale_24(const kimage::Dib& src24, QSize size) {
  if (size == QSize(src24.width(), std::abs(src24.height()))) return rgb32_from_rows(src24);
  std::size_t capacity = 0;
  kimage::Dib dst = pooled_dib24(size.width(), size.height(), src24.header(), &capacity);
  QImage out;
  if (!dst.empty() && trevo_scale(&src24, &dst) >= 0) out = rgb32_from_rows(dst);
  give_back(dst, capacity);
  return out;
}

// The same for a grey 8-bit picture, its one channel spread to three.
QImage scale_grey(const kimage::Dib& grey, QSize size) {
  if (size == QSize(grey.width(), std::abs(grey.height()))) return rgb32_from_grey_rows(grey);
  std::size_t capacity = 0;
  kimage::Dib small = pooled_dib(size.width(), size.height(), 8, grey.header(), &capacity);
  QImage out;
  if (!small.empty() && trevo_scale(&grey, &small) >= 0) out = rgb32_from_grey_rows(small);
  give_back(small, capacity);
  return out;
}

// The cache: the picture (24 bits, or a grey 8-bit one) scaled to the size, top row first, in the
// display's format; a shrink goes straight into that format, `first` before the rest. Into `begun`
// when given, `first` together with the view through `bands`. Null on failure or when stopped.
QImage build_cache_8_24(const kimage::Dib& src, QSize size, QRect first = {}, const std::atomic<bool>* stop = nullptr,
                        const ShownPartFn& shown = {}, const QImage& begun = {}, ShrinkBands* bands = nullptr) {
  if (!begun.isNull() && bands) {
    if (begun.size() != size || !shrinks_to_display(src, size)) return {};
    if (!shrink_parts(src, begun, {first}, stop, 0, bands)) return {};
    if (shown) shown(begun, first);
    return shrink_parts(src, begun, around(size, first), stop) ? begun : QImage();
  }
  if (shrinks_to_display(src, size)) {
    QImage out = shrink_in_parts(src, size, first, stop, shown);
    if (!out.isNull() || stopped(stop)) return out;
  }
  return src.bit_count() == 8 ? scale_grey(src, size) : scale_24(src, size);
}

// A deep picture's 8-bit form for the display: its one channel when its 24-bit form is grey (each
// channel's area average is its own, so the cache is the one the 24-bit form gives, for a third of
// the resampling), else the 24-bit form. Empty without memory.
kimage::Dib shown_form(const kimage::Dib& deep) {
  kimage::Dib grey = kimage::Dib::create(deep.width(), std::abs(deep.height()), 8, deep.header());
  if (!grey.empty()) {
    set_grey_ramp(grey.header());
    if (deep_grey_into(deep, grey)) return grey;
  }
  return kimage::dib_deep_to_24(&deep);
}

QImage build_cache(const kimage::Dib& source, QSize size) {
  if (!kimage::dib_is_deep_count(source.bit_count())) return build_cache_8_24(source, size);
  if (size != QSize(source.width(), std::abs(source.height()))) {
    // A grey picture as its one channel, over a block of the pool that the next cache takes again.
    std::size_t grey_capacity = 0;
    kimage::Dib grey = pooled_dib(source.width(), std::abs(source.height()), 8, source.header(), &grey_capacity);
    QImage out;
    if (!grey.empty() && deep_grey_into(source, grey)) out = build_cache_8_24(grey, size);
    give_back(grey, grey_capacity);
    if (!out.isNull()) return out;
  }
  // The 24-bit conversion lives only while the cache is made: a block of the pool, which the
  // next cache takes again.
  std::size_t capacity = 0;
  kimage::Dib full = pooled_dib24(source.width(), std::abs(source.height()), source.header(), &capacity);
  QImage out;
  if (!full.empty() && kimage::dib_deep_to_24_into(&source, &full)) out = build_cache_8_24(full, size);
  give_back(full, capacity);
  return out;
}

// A block the view owns, read by a worker without a copy: never freed through this.
class BorrowedDib {
 public:
  BorrowedDib(const std::uint8_t* block, std::size_t size)
      : dib_(kimage::Dib::adopt(const_cast<std::uint8_t*>(block), size)) {}
  ~BorrowedDib() { dib_.release(); }
  BorrowedDib(const BorrowedDib&) = delete;
  BorrowedDib& operator=(const BorrowedDib&) = delete;
  const kimage::Dib& dib() const { return dib_; }

 private:
  kimage::Dib dib_;
};

// What a cache job hands back.
struct CacheResult {
  QImage image;  // the cache, or the part of it `part` says
  std::shared_ptr<const kimage::Dib> shown24;  // a deep image at 8 or 24 bits, for the next job
  QRect part;                                  // with kCacheShownPart
};
}  // namespace

CVantorView::Source CVantorView::GetScaledBitmap(int W, int H) {
  const int w = image_.width(), h = std::abs(image_.height());
  const unsigned bits = image_.bit_count();
  const std::uint64_t L = static_cast<std::uint64_t>(kimage::dib_stride_for(W, 24)) * static_cast<std::uint64_t>(H);
  const bool beyond = static_cast<std::int64_t>(W) > 2 * static_cast<std::int64_t>(w) ||
                      L > view_metrics().memory_budget;
  const bool deep = kimage::dib_is_deep_count(bits);
  QSize want;
  bool full = false;
  if (deep) {
    full = beyond;
    want = full ? QSize(w, h) : QSize(W, H);
  } else if (!((W == w && H == h) || bits != 24 || beyond)) {
    want = QSize(W, H);
  }
  if (want.isEmpty()) {
    cache_ = QImage();
    return {nullptr, true, false, {}};
  }
  if (!cache_.isNull() && cache_.size() == want) return {&cache_, false, false, cache_part_};
  cache_ = QImage();
  cache_part_ = QRect();
  if (static_cast<std::int64_t>(w) * h <= kSyncCachePixels) {
    cache_ = build_cache(image_, want);
    if (!cache_.isNull()) return {&cache_, false, false, {}};
    if (deep) cache_ = build_cache(image_, QSize(w, h));  // the full-size copy when scaling failed
    if (!cache_.isNull()) return {&cache_, false, false, {}};
    return {nullptr, !deep, false, {}};
  }
  RequestScaledCache(want, full);
  // Until the cache comes the picture is stretched from its own rows (a deep one sampled).
  return {nullptr, true, false, {}};
}

// Who reads the image's block off the view's thread without a copy: the cache's worker and the
// paint's helpers. The view hands them the block when it replaces the image (the last reader frees
// it); an edit meanwhile goes to a copy while the worker reads, or waits for the helpers' few rows.
struct ImageReads {
  std::mutex mutex;
  const std::uint8_t* block = nullptr;
  int worker = 0, helpers = 0;
  kimage::Dib retired;
};

// The worker's block and its stop: `stale`, the cache is no longer wanted.
struct CacheSource {
  const std::uint8_t* block = nullptr;
  std::size_t size = 0;
  std::atomic<bool> stale{false};
};

std::shared_ptr<void> CVantorView::HoldImageBlock(bool worker) {
  if (image_.empty()) return nullptr;
  // Readers of another block (an image given up while they read) keep theirs.
  if (!image_reads_ || image_reads_->block != image_.data()) {
    image_reads_ = std::make_shared<ImageReads>();
    image_reads_->block = image_.data();
  }
  std::shared_ptr<ImageReads> reads = image_reads_;
  {
    std::lock_guard<std::mutex> lock(reads->mutex);
    ++(worker ? reads->worker : reads->helpers);
  }
  return std::shared_ptr<void>(reads.get(), [reads, worker](void*) {
    kimage::Dib retired;  // freed after the lock
    std::lock_guard<std::mutex> lock(reads->mutex);
    --(worker ? reads->worker : reads->helpers);
    if (reads->worker == 0 && reads->helpers == 0) retired = std::move(reads->retired);
  });
}

QRect CVantorView::ShownCachePart(QSize size) const {
  const QPoint s = scroll_position();
  const RECT ir = GetImageRect();
  const QRect I(ir.left - s.x(), ir.top - s.y(), ir.right - ir.left, ir.bottom - ir.top);
  if (I.size() != size) return {};
  return I.intersected(QRect(QPoint(0, 0), viewport()->size())).translated(-I.topLeft());
}

void CVantorView::StopCacheJob() {
  if (cache_job_running_ && cache_source_) cache_source_->stale = true;
}

namespace {
// The most samples of the picture under the shown part of a shrunk cache that the view's own
// thread shrinks (some 10 ms on the project's machine): a whole-number scale is block averaging,
// several times quicker a sample than a fractional one.
constexpr double kShownPartHereSamples = 16 << 20;
constexpr double kShownPartHereSamplesWhole = 32 << 20;
}  // namespace

bool CVantorView::MakesShownPartHere(const CacheRequest& r) const {
  if (r.full || r.shown.isEmpty()) return false;
  const kimage::Dib* src = kimage::dib_is_deep_count(image_.bit_count()) ? shown24_.get() : &image_;
  if (!src || !shrinks_to_display(*src, r.size)) return false;
  const int sw = src->width(), sh = std::abs(src->height());
  const bool whole = sw % r.size.width() == 0 && sh % r.size.height() == 0;
  const double samples = static_cast<double>(r.shown.width()) * sw / r.size.width() * r.shown.height() * sh /
                         r.size.height() * (src->bit_count() / 8);
  return samples <= (whole ? kShownPartHereSamplesWhole : kShownPartHereSamples);
}

void CVantorView::RequestScaledCache(QSize size, bool full) {
  CacheRequest r{size, full, cache_generation_, ShownCachePart(size), {}, {}};
  if (shown_here_ && shown_here_->size == size && shown_here_->generation == r.generation) return;
  if (MakesShownPartHere(r)) {
    // The job and this thread (once the paint that asks for it is out) make the shown part
    // together, band by band: neither waits for the other when it waits for a core.
    r.begun = pooled_rgb32(size.width(), size.height());
    if (!r.begun.isNull()) {
      r.shown_bands = std::make_shared<ShrinkBands>();
      if (ui::PostMessage(hwnd(), msg::kViewMakeShownPart, static_cast<ui::WPARAM>(r.generation))) shown_here_ = r;
    }
  }
  QueueCacheJob(r);
}

void CVantorView::QueueCacheJob(const CacheRequest& r) {
  if (cache_job_running_) {
    if (cache_running_ && cache_running_->size == r.size && cache_running_->generation == r.generation) return;
    cache_pending_ = r;
    StopCacheJob();  // the rest of the running one is not needed
    return;
  }
  StartCacheJob(r);
}

ui::LRESULT CVantorView::OnMakeShownPart(ui::Message& m) {
  if (!shown_here_ || shown_here_->generation != static_cast<std::uint64_t>(m.wParam)) return 0;
  const CacheRequest r = *shown_here_;
  shown_here_.reset();
  if (r.generation != cache_generation_ || !cache_.isNull() || !r.shown_bands) return 0;
  const kimage::Dib* src = kimage::dib_is_deep_count(image_.bit_count()) ? shown24_.get() : &image_;
  if (!src) return 0;
  if (!shrink_parts(*src, r.begun, {r.shown}, nullptr, kShrinkOnCallingThread, r.shown_bands.get())) {
    // It does not apply here: a new cache, all of it from a worker.
    DropScaledCache();
    QueueCacheJob(CacheRequest{r.size, r.full, cache_generation_, {}, {}, {}});
    return 0;
  }
  cache_ = r.begun;
  cache_part_ = r.shown == QRect(QPoint(0, 0), r.size) ? QRect() : r.shown;
  viewport()->update();
  return 0;
}

void CVantorView::take_image(kimage::Dib dib) {
  if (image_reads_) {
    std::lock_guard<std::mutex> lock(image_reads_->mutex);
    if ((image_reads_->worker || image_reads_->helpers) && image_reads_->block == image_.data() && !image_.empty())
      image_reads_->retired = std::move(image_);
  }
  image_ = std::move(dib);
  view_image_ = QImage();
  shown24_.reset();
  ++image_serial_;
}

kimage::Dib* CVantorView::mutable_image() {
  if (image_.empty()) return nullptr;
  shown24_.reset();  // made from the pixels as they were
  if (!image_reads_) return &image_;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(image_reads_->mutex);
      if (image_reads_->block != image_.data() || (!image_reads_->worker && !image_reads_->helpers)) return &image_;
      if (image_reads_->worker) {
        // The worker keeps the block it reads; the edit goes to a copy.
        kimage::Dib copy = image_.clone();
        if (!copy.empty()) {
          image_reads_->retired = std::move(image_);
          image_ = std::move(copy);
          view_image_ = QImage();
          return &image_;
        }
      }
    }
    // The paint's helpers are at their last rows, or no memory for the copy: the edit waits until
    // the block is free.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void CVantorView::StartCacheJob(const CacheRequest& r) {
  if (image_.empty()) return;
  // The worker reads the picture in place: the view hands it the block instead of freeing or
  // editing it while it reads (take_image, mutable_image).
  auto source = std::make_shared<CacheSource>();
  source->block = image_.data();
  source->size = image_.size();
  cache_source_ = source;
  std::shared_ptr<void> hold = HoldImageBlock(true);
  cache_job_running_ = true;
  cache_running_ = r;
  const bool deep = kimage::dib_is_deep_count(image_.bit_count());
  std::shared_ptr<const kimage::Dib> shown24 = deep ? shown24_ : nullptr;
  // A view that has gone by the time the cache is ready refuses the message, which frees it.
  const ui::Hwnd target = hwnd();
  QThreadPool::globalInstance()->start([target, source, hold, r, deep, shown24]() mutable {
    CacheResult result;
    // The part the window shows goes to the view as soon as it is made.
    const ShownPartFn shown = [&](const QImage& image, const QRect& part) {
      ui::PostMessage(target, msg::kViewScaledCacheReady, static_cast<ui::WPARAM>(r.generation), msg::kCacheShownPart,
                      ui::Payload::make<CacheResult>(CacheResult{image, nullptr, part}));
    };
    const auto done_reading = [&hold] { hold.reset(); };
    if (deep) {
      result.shown24 = shown24;
      if (!result.shown24) {
        const BorrowedDib image(source->block, source->size);
        kimage::Dib converted = shown_form(image.dib());
        if (!converted.empty()) result.shown24 = std::make_shared<const kimage::Dib>(std::move(converted));
      }
      done_reading();
      if (result.shown24)
        result.image =
            build_cache_8_24(*result.shown24, r.size, r.shown, &source->stale, shown, r.begun, r.shown_bands.get());
    } else {
      {
        const BorrowedDib image(source->block, source->size);
        result.image =
            build_cache_8_24(image.dib(), r.size, r.shown, &source->stale, shown, r.begun, r.shown_bands.get());
      }
      done_reading();
    }
    ui::PostMessage(target, msg::kViewScaledCacheReady, static_cast<ui::WPARAM>(r.generation), msg::kCacheWhole,
                    ui::Payload::make<CacheResult>(std::move(result)));
  });
}

ui::LRESULT CVantorView::OnScaledCacheReady(ui::Message& m) {
  std::unique_ptr<CacheResult> result = m.payload.take_as<CacheResult>();
  QImage* image = result ? &result->image : nullptr;
  if (m.lParam == msg::kCacheShownPart) {
    // Shown while the worker makes the rest of the same picture.
    if (static_cast<std::uint64_t>(m.wParam) == cache_generation_ && image && !image->isNull() &&
        cache_running_ && cache_running_->size == image->size() && !cache_pending_) {
      cache_ = *image;
      cache_part_ = result->part;
      viewport()->update();
    }
    return 0;
  }
  cache_job_running_ = false;
  cache_running_.reset();
  const bool current = static_cast<std::uint64_t>(m.wParam) == cache_generation_;
  if (cache_pending_) {
    const CacheRequest next = *cache_pending_;
    cache_pending_.reset();
    if (next.generation == cache_generation_ && (!current || !image || image->size() != next.size)) StartCacheJob(next);
  }
  if (current && result && result->shown24) shown24_ = std::move(result->shown24);
  if (current && image && !image->isNull()) {
    cache_ = std::move(*image);
    cache_part_ = QRect();
    viewport()->update();
  }
  return 0;
}

void CVantorView::WaitForScaledCache() {
  ui::pump_messages();  // a shown part to make here first
  while (scaled_cache_pending()) {
    QThreadPool::globalInstance()->waitForDone(50);
    ui::pump_messages();
  }
}

void CVantorView::WaitForShownCache() {
  // The part is made here or comes as a message while the job still runs: looked for often, not
  // waited out.
  for (;;) {
    ui::pump_messages();
    if (!scaled_cache_pending() || !cache_.isNull()) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace kviews

// Entry points of the kernels: choose the code path once at load, then forward.

#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "camera_sdk/kernels/kernel_table.h"

namespace quilmar::kernels::detail {

// Picks one table of kernel functions for the process, from the processor's features and an
// environment cap, and forwards the public calls into it. Calls reach the table through Active(),
// which prefers the calling thread's override to the choice made at load. The wrappers prepare
// what the kernels take: colour cell tables, row ranges, strip offsets, blur weights and sample
// maxima. Working memory for method 3 and for quarter turns lives in objects the caller passes in,
// grows on demand and is kept between calls.
extern const KernelTable kPortableTableData;
#if defined(__x86_64__)
extern const KernelTable kSse41TableData;
extern const KernelTable kAvx2TableData;
#endif

const KernelTable& PortableTable() { return kPortableTableData; }
// Null on processors other than x86-64, so the result has to be tested before use, as ChoosePath
// and KernelPathAvailable do.
const KernelTable* Sse41Table() {
#if defined(__x86_64__)
  return &kSse41TableData;
#else
  return nullptr;
#endif
}
const KernelTable* Avx2Table() {
#if defined(__x86_64__)
  return &kAvx2TableData;
#else
  return nullptr;
#endif
}

namespace {

bool CpuHas(KernelPath path) {
#if defined(__x86_64__)
  // The choice is made during static initialisation, so the feature data is set up explicitly
  // before the builtin queries read it.
  __builtin_cpu_init();
  switch (path) {
    case KernelPath::Portable: return true;
    case KernelPath::Sse41: return __builtin_cpu_supports("sse4.1");
    case KernelPath::Avx2: return __builtin_cpu_supports("avx2");
  }
  return false;
#else
  return path == KernelPath::Portable;
#endif
}

const KernelTable* TableFor(KernelPath path) {
  switch (path) {
    case KernelPath::Portable: return &PortableTable();
    case KernelPath::Sse41: return Sse41Table();
    case KernelPath::Avx2: return Avx2Table();
  }
  return nullptr;
}

// Walks down from the cap to the first path that has both processor support and a table. With
// "avx2" on a processor that stops at SSE4.1 the result is Sse41, and with "portable" the loop
// does not run at all. An unknown value leaves the cap at Avx2. The loop relies on Portable being
// 0 and on better paths having higher values.
KernelPath ChoosePath() {
  // QUILMAR_KERNELS caps the path (portable, sse41, avx2); the processor decides within that.
  KernelPath cap = KernelPath::Avx2;
  if (const char* env = std::getenv("QUILMAR_KERNELS")) {
    if (std::strcmp(env, "portable") == 0) cap = KernelPath::Portable;
    else if (std::strcmp(env, "sse41") == 0) cap = KernelPath::Sse41;
  }
  for (int p = static_cast<int>(cap); p > 0; --p)
    if (CpuHas(static_cast<KernelPath>(p)) && TableFor(static_cast<KernelPath>(p))) return static_cast<KernelPath>(p);
  return KernelPath::Portable;
}

struct Selection {
  KernelPath path;
  const KernelTable* table;
};
// The function-local static is set exactly once, even if several threads or another static
// initialiser get here first. Later changes to the environment variable have no effect. The table
// is never null, because ChoosePath tests it and the portable one exists on all platforms.
const Selection& Chosen() {
  static const Selection s = [] {
    const KernelPath p = ChoosePath();
    return Selection{p, TableFor(p)};
  }();
  return s;
}
// Selected while the library loads, so the first frame pays nothing.
[[maybe_unused]] const Selection& kLoadTimeChoice = Chosen();

// Null means that this thread follows the process-wide choice. Being per thread, an override does
// not reach worker threads that the caller hands work to.
thread_local const KernelTable* tOverride = nullptr;

}  // namespace

const KernelTable& Active() { return tOverride ? *tOverride : *Chosen().table; }

}  // namespace quilmar::kernels::detail

namespace quilmar::kernels {

using detail::Active;

// Reports the choice made at load and ignores a ScopedKernelPath; ThreadKernelPath takes the
// override into account.
KernelPath ActiveKernelPath() { return detail::Chosen().path; }

KernelPath ThreadKernelPath() {
  const detail::KernelTable* t = detail::tOverride;
  if (!t) return detail::Chosen().path;
  // The path is recovered by comparing table addresses. Where the optional tables are missing
  // their getters return null, which cannot equal t here, so the answer is Portable.
  if (t == detail::Avx2Table()) return KernelPath::Avx2;
  if (t == detail::Sse41Table()) return KernelPath::Sse41;
  return KernelPath::Portable;
}

const char* KernelPathName(KernelPath path) {
  switch (path) {
    case KernelPath::Portable: return "portable";
    case KernelPath::Sse41: return "sse41";
    case KernelPath::Avx2: return "avx2";
  }
  return "?";
}

// The environment cap plays no part here, so a path above the cap can still be available and be
// chosen through ScopedKernelPath.
bool KernelPathAvailable(KernelPath path) { return detail::CpuHas(path) && detail::TableFor(path); }

// An unavailable path falls back to the portable table, not to the one in use before. The earlier
// override is saved, so scopes can nest; they must end in reverse order and on the thread that
// opened them.
ScopedKernelPath::ScopedKernelPath(KernelPath path) : previous_(detail::tOverride) {
  detail::tOverride = KernelPathAvailable(path) ? detail::TableFor(path) : &detail::PortableTable();
}
ScopedKernelPath::~ScopedKernelPath() { detail::tOverride = static_cast<const detail::KernelTable*>(previous_); }

// Entries are channel positions within an output pixel. The 1 entries are the same for both
// orders, while b and r trade places: the table starts 1, 0, 2, 1 with colorBgr and 1, 2, 0, 1
// without.
void MakeBayerCellTable(u8 table[16], bool colorBgr) {
  const u8 b = colorBgr ? 0 : 2, r = colorBgr ? 2 : 0;
  const u8 t[16] = {1, b, r, 1, r, 1, 1, b, b, 1, 1, r, 1, r, b, 1};
  std::memcpy(table, t, 16);
}

// ---- demosaic ----

void DemosaicBorder8(int pattern, const u8* cellTable, const u8* src, u8* dst, int width, int height, u8 bitDepth,
                     u8 samplesPerPixel, u8 flip) {
  // The closing 0 and height are the row range, here the whole frame.
  Active().border8(pattern, cellTable, src, dst, width, height, bitDepth, samplesPerPixel, flip, 0, height);
}
void DemosaicBorder16(int pattern, const u8* cellTable, const u16* src, u16* dst, int width, int height, u8 bitDepth,
                      u8 samplesPerPixel, u8 flip) {
  Active().border16(pattern, cellTable, src, dst, width, height, bitDepth, samplesPerPixel, flip, 0, height);
}

// Colour order is given twice, by cellTable and by the rgb flag, so the caller's table must suit
// the function's name: colorBgr true for Bgr, false for Rgb. The last three arguments select all
// rows and an output offset of 0.
#define QK_M0(name, T, fn, rgb)                                                                                   \
  void name(int pattern, const u8* cellTable, int width, int height, const T* src, T* dst, u8 bitDepth,           \
            u8 samplesPerPixel, u8 flip) {                                                                        \
    Active().fn(pattern, cellTable, width, height, src, dst, bitDepth, samplesPerPixel, flip, rgb, 0, height, 0); \
  }
QK_M0(DemosaicM0Bgr8, u8, m0_8, false)
QK_M0(DemosaicM0Rgb8, u8, m0_8, true)
QK_M0(DemosaicM0Bgr16, u16, m0_16, false)
QK_M0(DemosaicM0Rgb16, u16, m0_16, true)
#undef QK_M0

// Methods 1 and 2 take every colour from the table, so the two orders share one body.
#define QK_M12(name, T, fn)                                                                             \
  void name(int pattern, const u8* cellTable, int width, int height, const T* src, T* dst, u8 bitDepth, \
            u8 samplesPerPixel, u8 flip) {                                                              \
    Active().fn(pattern, cellTable, width, height, src, dst, bitDepth, samplesPerPixel, flip);          \
  }
QK_M12(DemosaicM1Bgr8, u8, m1_8)
QK_M12(DemosaicM1Rgb8, u8, m1_8)
QK_M12(DemosaicM1Bgr16, u16, m1_16)
QK_M12(DemosaicM1Rgb16, u16, m1_16)
QK_M12(DemosaicM2Bgr8, u8, m2_8)
QK_M12(DemosaicM2Rgb8, u8, m2_8)
QK_M12(DemosaicM2Bgr16, u16, m2_16)
QK_M12(DemosaicM2Rgb16, u16, m2_16)
#undef QK_M12

void DemosaicM0Band8(int pattern, int width, int height, const u8* src, u8* dst, u8 bitDepth, u8 samplesPerPixel,
                     u8 flip, bool rgb, int rowBegin, int rowEnd) {
  u8 table[16];
  // The parameter is colorBgr, the opposite of rgb, hence the negation. Building the table here
  // keeps it in step with the flag passed to the kernel.
  MakeBayerCellTable(table, !rgb);
  // The final 0 means that dst is addressed as the whole frame even though a single band of rows
  // is produced.
  Active().m0_8(pattern, table, width, height, src, dst, bitDepth, samplesPerPixel, flip, rgb, rowBegin, rowEnd, 0);
}
void DemosaicM0Band16(int pattern, int width, int height, const u16* src, u16* dst, u8 bitDepth, u8 samplesPerPixel,
                      u8 flip, bool rgb, int rowBegin, int rowEnd) {
  u8 table[16];
  MakeBayerCellTable(table, !rgb);
  Active().m0_16(pattern, table, width, height, src, dst, bitDepth, samplesPerPixel, flip, rgb, rowBegin, rowEnd, 0);
}

namespace {
// First output row of image rows [rowBegin, rowEnd): the output runs bottom-up unless flip.
int StripRow0(int height, int rowBegin, int rowEnd, u8 flip) { return flip ? rowBegin : height - rowEnd; }
}  // namespace

// Like DemosaicM0Band8, but the output buffer starts at the band's own first row. For a height of
// 100 and image rows 0 to 15, StripRow0 gives 84 without flip and 0 with it, and that offset goes
// to the kernel.
void DemosaicM0Strip8(int pattern, int width, int height, const u8* src, u8* strip, u8 bitDepth, u8 samplesPerPixel,
                      u8 flip, bool rgb, int rowBegin, int rowEnd) {
  u8 table[16];
  MakeBayerCellTable(table, !rgb);
  Active().m0_8(pattern, table, width, height, src, strip, bitDepth, samplesPerPixel, flip, rgb, rowBegin, rowEnd,
                StripRow0(height, rowBegin, rowEnd, flip));
}
// Output goes to colour planes planeStride apart, so there is no samplesPerPixel. The output
// offset is worked out as for a strip, while srcRow0 is handed to the kernel unchanged.
void DemosaicM0Planes8(int pattern, int width, int height, const u8* src, u8* planes, std::size_t planeStride,
                       u8 bitDepth, u8 flip, bool rgb, int rowBegin, int rowEnd, int srcRow0) {
  u8 table[16];
  MakeBayerCellTable(table, !rgb);
  Active().m0p_8(pattern, table, width, height, src, planes, bitDepth, flip, rgb, rowBegin, rowEnd,
                 StripRow0(height, rowBegin, rowEnd, flip), planeStride, srcRow0);
}
void DemosaicM0Planes16(int pattern, int width, int height, const u16* src, u16* planes, std::size_t planeStride,
                        u8 bitDepth, u8 flip, bool rgb, int rowBegin, int rowEnd, int srcRow0) {
  u8 table[16];
  MakeBayerCellTable(table, !rgb);
  Active().m0p_16(pattern, table, width, height, src, planes, bitDepth, flip, rgb, rowBegin, rowEnd,
                  StripRow0(height, rowBegin, rowEnd, flip), planeStride, srcRow0);
}
void DemosaicM0Strip16(int pattern, int width, int height, const u16* src, u16* strip, u8 bitDepth, u8 samplesPerPixel,
                       u8 flip, bool rgb, int rowBegin, int rowEnd) {
  u8 table[16];
  MakeBayerCellTable(table, !rgb);
  Active().m0_16(pattern, table, width, height, src, strip, bitDepth, samplesPerPixel, flip, rgb, rowBegin, rowEnd,
                 StripRow0(height, rowBegin, rowEnd, flip));
}

namespace {

// Makes sure the context holds working memory for a w x h frame: allocated zero-filled the first time
// (sized by the largest frame the context serves) and grown, never shrunk, for a larger frame.
std::uint8_t* M3Scratch(DemosaicM3Context* ctx, int w, int h, std::size_t sampleSize) {
  const std::size_t need = detail::M3ScratchBytes(w, h, sampleSize);
  // A reused block is not cleared, so it still holds what the previous frame left in it.
  if (ctx->storage && ctx->capacity >= need) return ctx->storage.get();
  std::size_t want = need;
  // Planning for the largest expected frame avoids growing again on the way up to it. A frame
  // beyond that maximum still gets its own larger size.
  if (ctx->maxWidth > 0 && ctx->maxHeight > 0) {
    const std::size_t planned = detail::M3ScratchBytes(ctx->maxWidth, ctx->maxHeight, sampleSize);
    if (planned > want) want = planned;
  }
  // The old block stays in place until the new one exists, so a failed allocation leaves the
  // context usable for smaller frames. Contents are not carried over.
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[want]());
  if (!block) return nullptr;
  ctx->storage = std::move(block);
  ctx->capacity = want;
  ++ctx->allocations;
  return ctx->storage.get();
}

// Frames under 5 pixels in either direction get the border pass, and a failed allocation falls
// back to method 0. A null context returns with dst untouched. The working memory belongs to the
// context, so one context must not serve two calls at the same time.
template <class T, class Fn>
void RunM3(DemosaicM3Context* ctx, int pattern, const u8* cellTable, int width, int height, const T* src, T* dst,
           u8 spp, u8 flip, bool rgb, Fn fn) {
  if (!ctx) return;
  if (width < 5 || height < 5) {  // no interior: the border pass alone
    if constexpr (sizeof(T) == 1)
      Active().border8(pattern, cellTable, src, dst, width, height, ctx->bitDepth, spp, flip, 0, height);
    else Active().border16(pattern, cellTable, src, dst, width, height, ctx->bitDepth, spp, flip, 0, height);
    return;
  }
  std::uint8_t* scratch = M3Scratch(ctx, width, height, sizeof(T));
  if (!scratch) {
    // Out of memory: still deliver a picture, by the bilinear method.
    if constexpr (sizeof(T) == 1)
      Active().m0_8(pattern, cellTable, width, height, src, dst, ctx->bitDepth, spp, flip, rgb, 0, height, 0);
    else Active().m0_16(pattern, cellTable, width, height, src, dst, ctx->bitDepth, spp, flip, rgb, 0, height, 0);
    return;
  }
  fn(scratch, pattern, cellTable, width, height, src, dst, ctx->bitDepth, spp, flip, rgb);
}

}  // namespace

// The kernel pointer is fetched on the calling thread, so it follows that thread's override, as do
// the fallbacks inside RunM3.
void DemosaicM3Bgr8(DemosaicM3Context* c, int p, const u8* t, int w, int h, const u8* s, u8* d, u8 spp, u8 f) {
  RunM3<u8>(c, p, t, w, h, s, d, spp, f, false, Active().m3_8);
}
void DemosaicM3Rgb8(DemosaicM3Context* c, int p, const u8* t, int w, int h, const u8* s, u8* d, u8 spp, u8 f) {
  RunM3<u8>(c, p, t, w, h, s, d, spp, f, true, Active().m3_8);
}
void DemosaicM3Bgr16(DemosaicM3Context* c, int p, const u8* t, int w, int h, const u16* s, u16* d, u8 spp, u8 f) {
  RunM3<u16>(c, p, t, w, h, s, d, spp, f, false, Active().m3_16);
}
void DemosaicM3Rgb16(DemosaicM3Context* c, int p, const u8* t, int w, int h, const u16* s, u16* d, u8 spp, u8 f) {
  RunM3<u16>(c, p, t, w, h, s, d, spp, f, true, Active().m3_16);
}

// ---- flip and rotate ----

void Flip8(int flags, int width, int height, u8* image, u8 b) { Active().flip8(flags & 3, width, height, image, b); }
void FlipVertical8(int width, int height, u8* image, u8 b) { Active().flip8(2, width, height, image, b); }
// The first kernel argument counts quarter turns, 1 to 3. The turns by 90 and 270 degrees need a
// second buffer, which AllocRotateBuffer can supply; the half turn passes null because it works
// without one.
void Rotate90of8(u8* image, u8* scratch, int width, int height, u8 b) {
  Active().rotate8(1, image, scratch, width, height, b);
}
void Rotate180of8(u8* image, int width, int height, u8 b) { Active().rotate8(2, image, nullptr, width, height, b); }
void Rotate270of8(u8* image, u8* scratch, int width, int height, u8 b) {
  Active().rotate8(3, image, scratch, width, height, b);
}
void Flip16(int flags, int width, int height, u16* image, u8 b) { Active().flip16(flags & 3, width, height, image, b); }
void FlipVertical16(int width, int height, u16* image, u8 b) { Active().flip16(2, width, height, image, b); }
void Rotate90of16(u16* image, u16* scratch, int width, int height, u8 b) {
  Active().rotate16(1, image, scratch, width, height, b);
}
void Rotate180of16(u16* image, int width, int height, u8 b) { Active().rotate16(2, image, nullptr, width, height, b); }
void Rotate270of16(u16* image, u16* scratch, int width, int height, u8 b) {
  Active().rotate16(3, image, scratch, width, height, b);
}

namespace {
// A quarter turn reads the copy 32 rows at a time, each row on pages of its own: on 2 MiB pages those rows
// need a few TLB entries instead of one each. Buffers of at least that size are over-allocated by one
// huge page plus one small one and used from the first 2 MiB boundary, which is advised for huge pages
// before anything touches it; the advice is only a hint, and where it is refused the buffer works as is.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeSlack = kHugePage + 4096;

// Finds the usable start again from the buffer and its size on each call. A block at 3 MiB gives a
// start at 4 MiB, 1 MiB further on. The bytes field holds the requested size without the slack,
// and below 2 MiB the block is used from its first byte.
std::uint8_t* RotateStart(const RotateScratch& s) {
  std::uint8_t* p = s.buffer.get();
  if (!p || s.bytes < kHugePage) return p;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return p + (((a + kHugePage - 1) & ~(kHugePage - 1)) - a);
}

// Returns the present buffer, with its old contents, when it is large enough, and otherwise
// replaces it with a zeroed one. Growth invalidates pointers returned earlier. Null means that the
// memory could not be had, and the old buffer is then still in place.
std::uint8_t* GrowRotate(RotateScratch& s, std::size_t bytes) {
  if (s.buffer && s.bytes >= bytes) return RotateStart(s);
  const bool huge = bytes >= kHugePage;
  // Without this test the sum with the slack could wrap round to a tiny allocation.
  if (huge && bytes > SIZE_MAX - kHugeSlack) return nullptr;
  std::unique_ptr<std::uint8_t[]> b(new (std::nothrow) std::uint8_t[huge ? bytes + kHugeSlack : bytes]);
  if (!b) return nullptr;
  s.buffer = std::move(b);
  // Must be set before RotateStart runs, which reads it to decide whether to align.
  s.bytes = bytes;
  std::uint8_t* start = RotateStart(s);
#if defined(MADV_HUGEPAGE)
  if (huge) madvise(start, bytes, MADV_HUGEPAGE);
#endif
  // The array is allocated uninitialised, so this is the first touch of its pages and has to come
  // after the advice.
  std::memset(start, 0, bytes);
  return start;
}
std::size_t Larger(std::size_t a, std::size_t b) { return a > b ? a : b; }
}  // namespace

// Takes the largest of two image sizes, each measured upright and turned, so one buffer serves
// both before and after a quarter turn. Negative heights count as 0, and an empty size still asks
// for one byte, which leaves null to mean a failed allocation.
u8* AllocRotateBuffer(RotateScratch& scratch, int w1, int h1, int w2, int h2, u8 bytesPerPixel) {
  auto img = [&](int w, int h) { return RowSamples8(w, bytesPerPixel) * static_cast<std::size_t>(h < 0 ? 0 : h); };
  const std::size_t bytes = Larger(Larger(img(w1, h1), img(h1, w1)), Larger(img(w2, h2), img(h2, w2)));
  return GrowRotate(scratch, bytes ? bytes : 1);
}
u16* AllocRotateBuffer16(RotateScratch& scratch, int w1, int h1, int w2, int h2, u8 samplesPerPixel) {
  auto img = [&](int w, int h) { return RowSamples16(w, samplesPerPixel) * static_cast<std::size_t>(h < 0 ? 0 : h); };
  const std::size_t samples = Larger(Larger(img(w1, h1), img(h1, w1)), Larger(img(w2, h2), img(h2, w2)));
  // Sizes are counted in samples here, and GrowRotate takes bytes, hence the factor 2.
  return reinterpret_cast<u16*>(GrowRotate(scratch, 2 * (samples ? samples : 1)));
}

// ---- blur and unsharp mask ----

void PL_GaussianKernel(double* weights, int n) {
  if (n <= 0 || !weights) return;
  static const double kSmall[4][7] = {{1},
                                      {0.25, 0.5, 0.25},
                                      {0.0625, 0.25, 0.375, 0.25, 0.0625},
                                      {0.03125, 0.109375, 0.21875, 0.28125, 0.21875, 0.109375, 0.03125}};
  if (n <= 7) {
    for (int i = 0; i < n; ++i) weights[i] = kSmall[n / 2][i];
  } else {
    const double c = (n - 1) * 0.5;
    const double sigma = (c - 1) * 0.3 + 0.8;
    const double g = -0.5 / (sigma * sigma);
    for (int i = 0; i < n; ++i) {
      const double t = i - c;
      weights[i] = std::exp(t * g * t);
    }
  }
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += weights[i];
  const double inv = 1.0 / sum;
  for (int i = 0; i < n; ++i) weights[i] *= inv;
}

namespace {
// Size of the weight arrays on the stack. The blur functions check n against it before
// PL_GaussianKernel fills them, so that test has to stay first.
constexpr int kMaxTaps = 255;
}

// Arguments out of range return silently with dst unwritten. The 1 passed after b is the number of
// channels to blur; the Rgb variants pass 3 and therefore demand at least 3 samples per pixel.
void GaussianBlur8(const u8* src, u8* dst, u8* temp, u8 b, int width, int height, int n) {
  if (n < 1 || n > kMaxTaps || b < 1) return;
  double w[kMaxTaps];
  PL_GaussianKernel(w, n);
  Active().blur8(src, dst, temp, b, 1, width, height, w, n);
}
void GaussianBlurRgb8(const u8* src, u8* dst, u8* temp, u8 b, int width, int height, int n) {
  if (n < 1 || n > kMaxTaps || b < 3) return;
  double w[kMaxTaps];
  PL_GaussianKernel(w, n);
  Active().blur8(src, dst, temp, b, 3, width, height, w, n);
}
void GaussianBlur16(const u16* src, u16* dst, u16* temp, u8 b, int width, int height, int n) {
  if (n < 1 || n > kMaxTaps || b < 1) return;
  double w[kMaxTaps];
  PL_GaussianKernel(w, n);
  Active().blur16(src, dst, temp, b, 1, width, height, w, n);
}
void GaussianBlurRgb16(const u16* src, u16* dst, u16* temp, u8 b, int width, int height, int n) {
  if (n < 1 || n > kMaxTaps || b < 3) return;
  double w[kMaxTaps];
  PL_GaussianKernel(w, n);
  Active().blur16(src, dst, temp, b, 3, width, height, w, n);
}

void UnsharpMask8(const u8* src, u8* dst, u8* blurred, u8* temp, u8 b, u8 bits, int width, int height, int strength,
                  int radius, u8 threshold) {
  if (width <= 0 || height <= 0 || b < 3) return;
  // A radius of 2 gives 5 taps. The range is tested here as well because GaussianBlurRgb8 returns
  // nothing: on a refused size the loop below would read a blurred image that was never filled.
  const int n = 2 * radius + 1;
  if (n < 1 || n > kMaxTaps) return;
  GaussianBlurRgb8(src, blurred, temp, b, width, height, n);
  // Largest sample value for the depth, 63 for 6 bits. Depths above 8 count as 8, which keeps the
  // shift from going negative.
  const int mx = 255 >> (8 - (bits > 8 ? 8 : bits));
  const std::size_t stride = RowSamples8(width, b);
  for (int y = 0; y < height; ++y) {
    const u8* s = src + stride * y;
    const u8* bl = blurred + stride * y;
    u8* d = dst + stride * y;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = static_cast<std::size_t>(x) * b + c;
        d[i] = static_cast<u8>(UnsharpSample(s[i], bl[i], strength, threshold, mx));
      }
  }
}

// ---- binning ----

bool SoftwareBinning(u8* buffer, int width, int height, u8 factor, u8 average, u8 bits, u8 bayer) {
  if (factor < 2 || factor > 8 || bits > 16 || !buffer || width <= 0 || height <= 0) return false;
  const int avg = average ? 1 : 0;
  if (bits <= 8) Active().bin8[factor - 2][avg](buffer, width, height, 255 >> (8 - bits), bayer != 0);
  else Active().bin16[factor - 2][avg](reinterpret_cast<u16*>(buffer), width, height, 65535 >> (16 - bits), bayer != 0);
  return true;
}

// The Avg variants ignore the bit depth and pass the full range as maximum, since a mean cannot
// exceed its inputs. A sum can, so the Sum variants pass the maximum for the depth: 1023 for 10
// bits. Unlike SoftwareBinning, they cap a depth that is too large and leave the checks on buffer
// and size to the caller.
#define QK_BIN_DEF(f)                                                                                                \
  void Bin##f##Avg8(u8* buffer, unsigned width, unsigned height, u8, u8 bayer) {                                     \
    Active().bin8[f - 2][1](buffer, width, height, 255, bayer != 0);                                                 \
  }                                                                                                                  \
  void Bin##f##Avg16(u8* buffer, unsigned width, unsigned height, u8, u8 bayer) {                                    \
    Active().bin16[f - 2][1](reinterpret_cast<u16*>(buffer), width, height, 65535, bayer != 0);                      \
  }                                                                                                                  \
  void Bin##f##Sum8(u8* buffer, unsigned width, unsigned height, u8 bits, u8 bayer) {                                \
    Active().bin8[f - 2][0](buffer, width, height, 255 >> (8 - (bits > 8 ? 8 : bits)), bayer != 0);                  \
  }                                                                                                                  \
  void Bin##f##Sum16(u8* buffer, unsigned width, unsigned height, u8 bits, u8 bayer) {                               \
    Active().bin16[f - 2][0](reinterpret_cast<u16*>(buffer), width, height, 65535 >> (16 - (bits > 16 ? 16 : bits)), \
                             bayer != 0);                                                                            \
  }
QK_BIN_DEF(2)
QK_BIN_DEF(3)
QK_BIN_DEF(4)
QK_BIN_DEF(5)
QK_BIN_DEF(6)
QK_BIN_DEF(7)
QK_BIN_DEF(8)
#undef QK_BIN_DEF

// ---- 16 to 8 bits ----

void Shift16To8Rows(const u16* src, u8* dst, int width, int height, u8 samplesPerPixel, u8 bitDepth) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  Active().shift16to8(src, dst, width, height, samplesPerPixel, bitDepth);
}
// Joins separate planes into interleaved 8-bit pixels of 3 or 4 samples; other counts return
// without writing. The two strides are independent, so a band can go straight into rows of a
// larger image.
void Planes16To8Rows(const u16* planes, std::size_t planeStride, u8* dst, std::size_t dstStride, int width, int rows,
                     u8 samplesPerPixel, u8 bitDepth) {
  if (!planes || !dst || width <= 0 || rows <= 0 || (samplesPerPixel != 3 && samplesPerPixel != 4)) return;
  Active().planes16to8(planes, planeStride, dst, dstStride, width, rows, samplesPerPixel, bitDepth);
}

}  // namespace quilmar::kernels

/*
 * Carries out the pixel work of the camera pipeline: raw subtraction and lookup tables, demosaic
 * or grey expansion, vignetting, colour, tone, levels and curves, sharpening, resizing, flipping
 * and rotation, and defect repair. The stages are free functions that keep no frame state of their
 * own; geometry, switches, tables and scratch buffers come from the context or the arguments.
 * Table builders such as PL_BuildVignetTable and CalcToneCurveLut have to run before the stages
 * that index their results. Raw frames are packed at exactly width samples a row, while demosaiced
 * images use the pitch from PL_Pitch. Stages that take a row count can work on part of a frame,
 * provided the pointers and the Bayer phase match its first row.
 */
#include "camera_sdk/pipeline/pl_stages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "camera_sdk/pipeline/pl_internal.h"

namespace zorvik {

namespace qk = quilmar::kernels;

namespace {

// Both pointers start null, and PL_Trace stays silent until both are set and the predicate returns
// true.
std::atomic<PLTraceSink> g_traceSink{nullptr};
std::atomic<bool (*)()> g_traceEnabled{nullptr};

template <typename T>
inline T ClampSample(long long v, long long maxValue) {
  return static_cast<T>(v < 0 ? 0 : (v > maxValue ? maxValue : v));
}

// Truncation toward zero of a real clamped to [0, tmax].
inline long long ClampReal(double v, long long tmax) {
  // Written as a negated comparison so that NaN also gives 0.
  if (!(v > 0)) return 0;
  // The limit is tested as a real number before the cast, because converting a double that does
  // not fit the integer type is undefined. Inside the range 3.9 becomes 3.
  if (v > static_cast<double>(tmax)) return tmax;
  return static_cast<long long>(v);
}

// Output positions of red and blue in a pixel.
inline int RedPos(bool bgr) { return bgr ? 2 : 0; }
// Green sits at position 1 in both orders, so the stages index it directly.
inline int BluePos(bool bgr) { return bgr ? 0 : 2; }

}  // namespace

void SetPipelineTraceSink(PLTraceSink sink, bool (*enabled)()) {
  g_traceSink = sink;
  g_traceEnabled = enabled;
}

void PL_Trace(const char* format, ...) {
  // Each pointer is copied once, so a concurrent SetPipelineTraceSink cannot null it between the
  // test and the call. With tracing off, no formatting is done.
  PLTraceSink sink = g_traceSink.load();
  auto enabled = g_traceEnabled.load();
  if (!sink || !enabled || !enabled()) return;
  // Longer messages are cut to 1023 characters plus the terminator.
  char line[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  sink(line);
}

// ---- raw stages ------------------------------------------------------------------------------------

int PL_SiteColour(int bayerType, int x, int y) {
  // Built on the first call; the language makes the initialisation of a local static thread-safe,
  // so band workers may arrive here together.
  static const struct Table {
    std::uint8_t t[16];
    Table() { qk::MakeBayerCellTable(t, true); }
  } kBgr;
  // The column parity is the higher bit of the cell index: type 1 at x = 1, y = 0 reads entry 1 *
  // 4 + 2 + 0 = 6. Types beyond 3 wrap.
  const int ch = kBgr.t[(bayerType & 3) * 4 + (x & 1) * 2 + (y & 1)];
  return 2 - ch;  // blue-green-red position to R, G, B index
}

namespace {
// Colours of the four sites of a type: [y & 1][x & 1].
void SiteColours(int bayerType, int out[2][2]) {
  // Indexed row first, the reverse of the cell table, so that a stage can pick its two colours
  // once per row.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) out[y][x] = PL_SiteColour(bayerType, x, y);
}
}  // namespace

// Subtracts the level of each site's colour (level is in R, G, B order) and stops at 0: with a
// level of 16, 20 becomes 4 and 10 becomes 0. Without the test the unsigned result would wrap to a
// very bright sample.
template <typename T>
void PL_BlackLevelSubtract(int bayerType, const T level[3], int width, int height, T* raw) {
  int site[2][2];
  SiteColours(bayerType, site);
  for (int y = 0; y < height; ++y) {
    T* row = raw + static_cast<std::size_t>(y) * width;
    // Row parity counts from the pointer given, so raw must start at a row whose phase is that of
    // bayerType.
    const T k0 = level[site[y & 1][0]], k1 = level[site[y & 1][1]];
    for (int x = 0; x + 1 < width; x += 2) {
      row[x] = row[x] > k0 ? static_cast<T>(row[x] - k0) : T(0);
      row[x + 1] = row[x + 1] > k1 ? static_cast<T>(row[x + 1] - k1) : T(0);
    }
    // With an odd width the last column has an even index, so it takes the first colour of the
    // row.
    if (width & 1) row[width - 1] = row[width - 1] > k0 ? static_cast<T>(row[width - 1] - k0) : T(0);
  }
}

// The in-place form: source and destination are the same buffer.
template <typename T>
void PL_ApplyRawWBLut(int bayerType, const T* lutR, const T* lutG, const T* lutB, int width, int height, T* raw,
                      const std::uint64_t* gains) {
  PL_ApplyRawWBLutTo(bayerType, lutR, lutG, lutB, width, height, raw, raw, gains);
}

// Balances a Bayer frame by looking up each site in the table of its colour. With gains, the
// vector kernels get the factors as well as the tables; without them the tables alone decide. The
// tables and gains are ordered red, green, blue, and in may equal out.
template <typename T>
void PL_ApplyRawWBLutTo(int bayerType, const T* lutR, const T* lutG, const T* lutB, int width, int height, const T* in,
                        T* out, const std::uint64_t* gains) {
  int site[2][2];
  SiteColours(bayerType, site);
  const T* luts[3] = {lutR, lutG, lutB};
  for (int y = 0; y < height; ++y) {
    const std::size_t at = static_cast<std::size_t>(y) * width;
    const T* l0 = luts[site[y & 1][0]];
    const T* l1 = luts[site[y & 1][1]];
    if (gains) {
      const std::uint64_t g[2] = {gains[site[y & 1][0]], gains[site[y & 1][1]]};
      // The factors are at least 1, so a table's last entry is its clamp.
      if constexpr (sizeof(T) == 1) PL_GainPairs8(in + at, out + at, width, g, l0[255], l0, l1);
      else PL_GainPairs16(in + at, out + at, width, g, l0[std::numeric_limits<T>::max()], l0, l1);
    } else if constexpr (sizeof(T) == 1) {
      // Two tables used in turn along the row, matching the two colours that alternate in a Bayer
      // row.
      const std::uint8_t* pair[2] = {l0, l1};
      PL_LutBytes(in + at, out + at, static_cast<std::size_t>(width), pair, 2);
    } else {
      PL_LutPairs16(in + at, out + at, width, l0, l1);
    }
  }
}

// Runs the white-balance table and then the raw LUT on n rows. If neither applies, nothing is
// written to rows even when from is another buffer, so the caller can't assume that rows was
// filled. With balance on, the first row must have the phase of bayerType.
template <typename T>
void PL_ApplyRawTables(const PLContextT<T>* ctx, const T* from, T* rows, int w, int n, bool balance) {
  if (n <= 0) return;
  constexpr std::size_t N = PLContextT<T>::kTableSize;
  const std::size_t count = static_cast<std::size_t>(w) * n;
  if (balance && !ctx->cameraIsp && ctx->wbLutOn) {
    // wbLut holds three tables of kTableSize entries one after another: red, green, blue. The
    // factors are passed only when wbGainExact says they may stand in for the tables.
    PL_ApplyRawWBLutTo(ctx->bayerType, ctx->wbLut.data(), ctx->wbLut.data() + N, ctx->wbLut.data() + 2 * N, w, n, from,
                       rows, ctx->wbGainExact ? ctx->wbGain32 : nullptr);
    // The balanced samples now lie in rows, so the raw LUT works on them in place and the copy
    // below is skipped.
    from = rows;
  }
  if (ctx->rawLut && (ctx->head.pipeSwitches & kSwitchRawLut)) {
    if (from != rows) std::memcpy(rows, from, sizeof(T) * count);
    PL_ApplyRawLut(ctx->rawLut, count, rows);
  }
}

// Treats the frame as one packed run and stops at 0 instead of wrapping.
template <typename T>
void PL_SubtractConst(int width, int height, T* frame, T k) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < n; ++i) frame[i] = frame[i] > k ? static_cast<T>(frame[i] - k) : T(0);
}

// The dark reference must have the same size and layout as the frame, since both are walked with
// one index.
template <typename T>
void PL_DfcSubtract(int width, int height, T* frame, const T* dark) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < n; ++i) frame[i] = frame[i] > dark[i] ? static_cast<T>(frame[i] - dark[i]) : T(0);
}

// Samples index the table without a bounds check, so it needs an entry for every value the frame
// can hold, not just those of the nominal bit depth.
template <typename T>
void PL_ApplyRawLut(const T* lut, std::size_t count, T* frame) {
  if constexpr (sizeof(T) == 1) {
    PL_LutBytes(frame, frame, count, &lut, 1);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) frame[i] = lut[frame[i]];
}

// ---- demosaic and grey expansion -------------------------------------------------------------------

namespace {
std::uint32_t BayerFourcc(int type) {
  static const char* const kNames[4] = {"GBRG", "RGGB", "BGGR", "GRBG"};
  const char* n = kNames[type & 3];
  std::uint32_t f;
  // Copying the bytes keeps the letters in reading order in memory on any byte order; type 1 gives
  // R, G, G, B.
  std::memcpy(&f, n, 4);
  return f;
}
}  // namespace

// The built-in demosaic kernels of a sample width, red-green-blue first, blue-green-red second.
template <typename T>
struct DemosaicKernels;
template <>
struct DemosaicKernels<std::uint8_t> {
  static constexpr decltype(&qk::DemosaicM0Bgr8) m0[2] = {qk::DemosaicM0Rgb8, qk::DemosaicM0Bgr8};
  static constexpr decltype(&qk::DemosaicM1Bgr8) m1[2] = {qk::DemosaicM1Rgb8, qk::DemosaicM1Bgr8};
  static constexpr decltype(&qk::DemosaicM2Bgr8) m2[2] = {qk::DemosaicM2Rgb8, qk::DemosaicM2Bgr8};
  static constexpr decltype(&qk::DemosaicM3Bgr8) m3[2] = {qk::DemosaicM3Rgb8, qk::DemosaicM3Bgr8};
};
template <>
struct DemosaicKernels<std::uint16_t> {
  static constexpr decltype(&qk::DemosaicM0Bgr16) m0[2] = {qk::DemosaicM0Rgb16, qk::DemosaicM0Bgr16};
  static constexpr decltype(&qk::DemosaicM1Bgr16) m1[2] = {qk::DemosaicM1Rgb16, qk::DemosaicM1Bgr16};
  static constexpr decltype(&qk::DemosaicM2Bgr16) m2[2] = {qk::DemosaicM2Rgb16, qk::DemosaicM2Bgr16};
  static constexpr decltype(&qk::DemosaicM3Bgr16) m3[2] = {qk::DemosaicM3Rgb16, qk::DemosaicM3Bgr16};
};

// Turns a Bayer frame into three or four samples a pixel. An installed callback replaces the
// kernels entirely: method, channel table and row order are then not consulted. A null m3 falls
// back to the context's single scratch, so calls that may overlap in time need one of their own.
template <typename T>
void PL_Demosaic(PLContextT<T>* ctx, int bayerType, int method, int width, int height, const T* raw, T* out,
                 qk::DemosaicM3Context* m3) {
  if (!m3) m3 = &ctx->demosaicScratch;
  if (ctx->demosaicCallback) {
    ctx->demosaicCallback(BayerFourcc(bayerType), width, height, raw, out, ctx->bitDepth, ctx->demosaicContext);
    return;
  }
  // The kernels write three or four samples a pixel; grey outputs belong to grey cameras.
  if (ctx->bytesPerPixel < 3) return;
  using K = DemosaicKernels<T>;
  const int order = ctx->ColorBGR ? 1 : 0;
  const std::uint8_t* table = ctx->channelTable;
  const std::uint8_t spp = ctx->bytesPerPixel;
  const std::uint8_t flip = ctx->topDown;
  switch (method) {
    case 1: K::m1[order](bayerType, table, width, height, raw, out, ctx->bitDepth, spp, flip); break;
    case 2: K::m2[order](bayerType, table, width, height, raw, out, ctx->bitDepth, spp, flip); break;
    case 3:
      // The scratch context is told its limits before each call, and they are never below the size
      // of this frame, even when it exceeds the context's maximum.
      m3->bitDepth = ctx->bitDepth;
      m3->maxWidth = std::max(ctx->maxWidth, width);
      m3->maxHeight = std::max(ctx->maxHeight, height);
      K::m3[order](m3, bayerType, table, width, height, raw, out, spp, flip);
      break;
    // Method 0 and any unknown number use the first kernel.
    default: K::m0[order](bayerType, table, width, height, raw, out, ctx->bitDepth, spp, flip); break;
  }
}

// The grey counterpart of PL_Demosaic: it copies or triples each sample, and the same callback, if
// installed, takes over with YYYY as its format code.
template <typename T>
void PL_MonoExpand(PLContextT<T>* ctx, int width, int height, const T* grey, T* out) {
  if (ctx->demosaicCallback) {
    std::uint32_t f;
    std::memcpy(&f, "YYYY", 4);
    ctx->demosaicCallback(f, width, height, grey, out, ctx->bitDepth, ctx->demosaicContext);
    return;
  }
  const int spp = ctx->bytesPerPixel;
  const std::size_t pitch = PL_Pitch<T>(width, spp);
  for (int i = 0; i < height; ++i) {
    const T* s = grey + static_cast<std::size_t>(i) * width;
    // Unless topDown is set the image is stored bottom row first: in a frame of 4 rows, source row
    // 0 goes to row 3.
    T* d = out + pitch * static_cast<std::size_t>(ctx->topDown ? i : height - 1 - i);
    if (spp == 1) {
      std::memcpy(d, s, sizeof(T) * width);
    } else {
      for (int x = 0; x < width; ++x, d += spp) {
        d[0] = d[1] = d[2] = s[x];
        // The fourth sample is cleared so that no old buffer contents remain in it.
        if (spp == 4) d[3] = 0;
      }
    }
  }
}

// ---- vignetting ---------------------------------------------------------------------------------

int PL_VignetRadii(int width, int height) {
  // Half the diagonal, rounded: 640 x 480 gives the root of 320 * 320 + 240 * 240, which is 400.
  // This is the highest index into the gain table, so the table needs one entry more.
  const double hw = width / 2.0, hh = height / 2.0;
  return static_cast<int>(std::sqrt(hw * hw + hh * hh) + 0.5);
}

// Fills radius with width * height distances from the centre and gain with one factor for each
// whole radius from 0 to PL_VignetRadii. Splitting them this way leaves the cosine to be computed
// once per radius, not once per pixel.
template <typename T>
void PL_BuildVignetTable(const PLContextT<T>* ctx, int width, int height, int32_t* radius, double* gain) {
  const int R = PL_VignetRadii(width, height);
  const long long n = static_cast<long long>(width) * height;
  const int hw = width / 2, hh = height / 2;
  for (long long i = 0; i < n; ++i) {
    const long long dy = hh - i / width, dx = hw - i % width;
    radius[i] = static_cast<int32_t>(std::sqrt(static_cast<double>(dy * dy + dx * dx)));
  }
  const double amount = ctx->head.vignetAmount, mid = ctx->head.vignetMidPoint;
  for (int r = 0; r <= R; ++r) {
    // Inside R * mid the angle is 0 and the gain 1. With R = 400, mid = 0.5 and amount = 1, radius
    // 300 gives (300 - 200) / 400 = 0.25, whose cosine to the fourth is about 0.881, so the gain
    // is about 1.135.
    const double t = std::max(0.0, r - R * mid) / R * amount;
    const double c = std::cos(t);
    const double k = c * c * c * c;
    // A positive amount brightens the corners and a negative one darkens them; the cosine is even,
    // so the sign matters only here.
    gain[r] = amount >= 0 ? 1.0 / k : k;
  }
}

// Scales brightness with the distance from the centre while nearly keeping the differences between
// the channels. Grey formats are returned unchanged.
template <typename T>
void PL_Vignetting(const PLContextT<T>* ctx, T* image, int width, int rows, const int32_t* radius, const double* gain) {
  const int spp = ctx->bytesPerPixel;
  if (spp < 3) return;
  const std::size_t pitch = PL_Pitch<T>(width, spp);
  const long long mx = ctx->maxValue();
  const int rp = RedPos(ctx->ColorBGR), bp = BluePos(ctx->ColorBGR);
  auto out = [mx](double v) -> T {
    // Limits are checked on the real value, before the cast that cuts off the fraction.
    if (v > static_cast<double>(mx)) return static_cast<T>(mx);
    if (v < 0) return 0;
    return static_cast<T>(static_cast<long long>(v));
  };
  for (int y = 0; y < rows; ++y) {
    T* p = image + pitch * y;
    // Rows of radius run parallel to rows of the image, so a caller working on a band must advance
    // both pointers to its first row.
    const int32_t* rad = radius + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x, p += spp) {
      const double e = gain[rad[x]];
      const double R = p[rp], G = p[1], B = p[bp];
      // The sums amount to adding (e - 1) times the luma plus 18.63 to each channel. For e = 1.1
      // and a grey of 100 that is 0.1 * 118.63 = 11.86, so every channel comes out as 111.
      const double a = 0.29901792 * e, b = 0.58697404 * e, c = 0.11399476 * e, k = 18.6304 * e;
      const double r2 = (a + 0.70096) * R + (b - 0.58701) * G + (c - 0.11395) * B + k - 18.634;
      const double g2 = (a - 0.299) * R + (b + 0.41304) * G + (c - 0.11403) * B + k - 18.639;
      const double b2 = (a - 0.29895) * R + (b - 0.58701) * G + (c + 0.88595) * B + k - 18.635;
      p[rp] = out(r2);
      p[1] = out(g2);
      p[bp] = out(b2);
    }
  }
}

// ---- colour stage, tone, levels, curve --------------------------------------------------------------

template <typename T>
void PL_ColorStage(const PLContextT<T>* ctx, int monochrome, int width, int rows, T* image) {
  // Applies the colour matrix, the monochrome conversion and the tone table in one pass over the
  // rows. Which of these run is settled once per call, before the pixel loop.
  const int spp = ctx->bytesPerPixel;
  if (spp < 3) return;
  {
    const auto& h = ctx->head;
    const bool matrix = ctx->colorMatrixOn || h.hue != 0 || h.saturation != 128;
    // Ordinary colour frames with an active matrix leave here for the vector version, which also
    // takes over the tone lookup.
    if (!ctx->cameraIsp && !monochrome && matrix) {
      PL_ColorMatrixRows(ctx, width, rows, image, h.contrast != 0 || h.gamma != 100 || h.brightness != 0);
      return;
    }
  }
  const std::size_t pitch = PL_Pitch<T>(width, spp);
  const long long mx = ctx->maxValue();
  const std::size_t N = PLContextT<T>::kTableSize;
  const double* wR = ctx->yWeights.data();
  const double* wG = wR + N;
  const double* wB = wG + N;
  const T* tone = ctx->toneLut.data();
  const int rp = RedPos(ctx->ColorBGR), bp = BluePos(ctx->ColorBGR);
  const auto& h = ctx->head;
  const bool hs = h.hue != 0 || h.saturation != 128;
  const bool matrix = ctx->colorMatrixOn || hs;
  const bool toneOn = h.contrast != 0 || h.gamma != 100 || h.brightness != 0;

  auto luma = [&](const T* p) {
    const double s = wR[p[rp]] + wG[p[1]] + wB[p[bp]];
    // The weighted sum is cut to a whole number and held at the maximum, because the result
    // indexes the tone table.
    long long y = static_cast<long long>(s);
    return y > mx ? mx : y;
  };

  // The order of the tests is a priority: a camera that does its own colour processing comes
  // before monochrome, and monochrome before tone alone. Rule 1 applies tone only, 2 luma only, 3
  // luma scaled by the matrix and then tone, 4 luma then tone.
  int rule;
  if (ctx->cameraIsp && ctx->cameraIspTone) rule = 1;
  else if (ctx->cameraIsp) rule = 2;
  else if (monochrome && hs) rule = 3;
  else if (monochrome) rule = 4;
  else if (toneOn) rule = 5;
  else rule = 6;
  // Such a camera without host tone has nothing left to do on a colour frame.
  if (rule == 2 && !monochrome) return;
  if (rule == 6 && !matrix) return;

  // A grey pixel of value y leaves the first matrix row as y times the sum of its coefficients, so
  // rule 3 needs just this factor.
  const double rowSum = ctx->hsbMatrix[0] + ctx->hsbMatrix[1] + ctx->hsbMatrix[2];
  const int32_t* T00 = ctx->colorTable(0, 0);
  const int32_t* T01 = ctx->colorTable(0, 1);
  const int32_t* T02 = ctx->colorTable(0, 2);
  const int32_t* T10 = ctx->colorTable(1, 0);
  const int32_t* T11 = ctx->colorTable(1, 1);
  const int32_t* T12 = ctx->colorTable(1, 2);
  const int32_t* T20 = ctx->colorTable(2, 0);
  const int32_t* T21 = ctx->colorTable(2, 1);
  const int32_t* T22 = ctx->colorTable(2, 2);

  for (int y = 0; y < rows; ++y) {
    T* p = image + pitch * y;
    for (int x = 0; x < width; ++x, p += spp) {
      switch (rule) {
        case 1:
          if (monochrome) {
            p[0] = p[1] = p[2] = tone[luma(p)];
          } else {
            // One table serves all three channels, so the channel order does not matter here.
            p[0] = tone[p[0]];
            p[1] = tone[p[1]];
            p[2] = tone[p[2]];
          }
          break;
        case 2: p[0] = p[1] = p[2] = static_cast<T>(luma(p)); break;
        case 3: {
          const double s = wR[p[rp]] + wG[p[1]] + wB[p[bp]];
          // The luma loses its fraction before the scaling and the product loses its own after it:
          // 101.9 with a factor of 1.5 gives 101 * 1.5 = 151.5, then 151. Merging the two steps
          // would give 152.
          const double y2 = static_cast<double>(static_cast<long long>(s)) * rowSum;
          p[0] = p[1] = p[2] = tone[ClampReal(y2, mx)];
          break;
        }
        case 4: p[0] = p[1] = p[2] = tone[luma(p)]; break;
        default: {
          const int R = p[rp], G = p[1], B = p[bp];
          long long r2 = R, g2 = G, b2 = B;
          if (matrix) {
            // Sums of three products stay far inside 64 bits; the shift is arithmetic.
            r2 = (static_cast<long long>(T00[R]) + T01[G] + T02[B]) >> 14;
            g2 = (static_cast<long long>(T10[R]) + T11[G] + T12[B]) >> 14;
            b2 = (static_cast<long long>(T20[R]) + T21[G] + T22[B]) >> 14;
            r2 = r2 < 0 ? 0 : (r2 > mx ? mx : r2);
            g2 = g2 < 0 ? 0 : (g2 > mx ? mx : g2);
            b2 = b2 < 0 ? 0 : (b2 > mx ? mx : b2);
          }
          if (rule == 5) {
            r2 = tone[r2];
            g2 = tone[g2];
            b2 = tone[b2];
          }
          p[rp] = static_cast<T>(r2);
          p[1] = static_cast<T>(g2);
          p[bp] = static_cast<T>(b2);
          break;
        }
      }
    }
  }
}

// Expects an image whose three channels are already equal: only the first is read and its result
// is written to all three. A fourth sample stays as it was.
template <typename T>
void PL_ApplyToneGrey(const T* tone, int width, int rows, T* image, int spp) {
  const std::size_t pitch = PL_Pitch<T>(width, spp);
  for (int y = 0; y < rows; ++y) {
    T* p = image + pitch * y;
    if (spp == 1) {
      for (int x = 0; x < width; ++x) p[x] = tone[p[x]];
    } else {
      for (int x = 0; x < width; ++x, p += spp) p[0] = p[1] = p[2] = tone[p[0]];
    }
  }
}

// levelLut holds four tables of N entries in a row: grey, red, green, blue. Monochrome and
// single-sample images use the first, colour images the other three.
template <typename T>
void PL_ApplyLevels(int monochrome, const T* levelLut, std::size_t N, int width, int rows, T* image, int spp,
                    bool bgr) {
  const std::size_t pitch = PL_Pitch<T>(width, spp);
  const T* grey = levelLut;
  const T* lR = levelLut + N;
  const T* lG = levelLut + 2 * N;
  const T* lB = levelLut + 3 * N;
  const int rp = RedPos(bgr), bp = BluePos(bgr);
  // Reorders the tables by position in the pixel, so in blue-green-red order position 0 gets the
  // blue table.
  const T* byPosition[3] = {bp == 0 ? lB : lR, lG, bp == 0 ? lR : lB};
  for (int y = 0; y < rows; ++y) {
    T* p = image + pitch * y;
    if constexpr (sizeof(T) == 1) {
      // The byte kernel cycles through three tables. A four-sample pixel would break that cycle
      // and alter its fourth byte, so it takes the loop below.
      if (spp == 3 && !monochrome) {
        PL_LutBytes(p, p, static_cast<std::size_t>(3) * width, byPosition, 3);
        continue;
      }
    }
    if (spp == 1) {
      for (int x = 0; x < width; ++x) p[x] = grey[p[x]];
    } else if (monochrome) {
      for (int x = 0; x < width; ++x, p += spp) p[0] = p[1] = p[2] = grey[p[0]];
    } else {
      for (int x = 0; x < width; ++x, p += spp) {
        p[rp] = lR[p[rp]];
        p[1] = lG[p[1]];
        p[bp] = lB[p[bp]];
      }
    }
  }
}

// Sends the colour samples through one display curve and leaves the fourth sample of a pixel
// alone. The table must cover every sample value present, as nothing is range-checked.
template <typename T>
void PL_ApplyCurve(const T* curve, int width, int rows, T* image, int spp) {
  const std::size_t pitch = PL_Pitch<T>(width, spp);
  for (int y = 0; y < rows; ++y) {
    T* p = image + pitch * y;
    if constexpr (sizeof(T) == 1) {
      if (spp != 4) {  // every sample of the row takes the curve
        PL_LutBytes(p, p, static_cast<std::size_t>(spp) * width, &curve, 1);
        continue;
      }
    }
    if (spp == 1) {
      for (int x = 0; x < width; ++x) p[x] = curve[p[x]];
    } else {
      for (int x = 0; x < width; ++x, p += spp) {
        p[0] = curve[p[0]];
        p[1] = curve[p[1]];
        p[2] = curve[p[2]];
      }
    }
  }
}

// ---- display curves -------------------------------------------------------------------------------

namespace {

struct Anchor {
  double x, y;
};

// Piecewise-linear table through the anchors (increasing x), values rounded down.
template <typename E>
void FillFromAnchors(const std::vector<Anchor>& a, int n, E* out) {
  // Both i and the anchors increase, so k never has to step back and one pass fills the table.
  // Between the anchors (4, 3) and (8, 10), entry 6 is 3 + 0.5 * 7 = 6.5, stored as 6.
  std::size_t k = 0;
  for (int i = 0; i < n; ++i) {
    while (k + 1 < a.size() && a[k + 1].x <= i) ++k;
    double v;
    if (k + 1 >= a.size()) {
      // From the last anchor on, the curve stays flat.
      v = a.back().y;
    } else {
      const double t = (i - a[k].x) / (a[k + 1].x - a[k].x);
      v = a[k].y + t * (a[k + 1].y - a[k].y);
    }
    out[i] = static_cast<E>(v);
  }
}

// Rows of the 8-bit curve; the deep curves keep its shape through their own quarter points.
const Anchor k8[] = {{0, 0},    {2, 1},     {4, 3},     {8, 10},    {16, 27},   {32, 60},   {64, 115},
                     {96, 159}, {128, 194}, {160, 220}, {192, 239}, {224, 250}, {249, 255}, {255, 255}};

// What sets one bit depth apart: the outputs at a quarter, half and three quarters of the input
// range, the first input that gives a non-zero output, and the input from which the output is at
// its maximum.
struct DeepPoints {
  int bits;
  double q1, q2, q3, firstNonZero, maxFrom;
};
const DeepPoints kDeep[] = {{10, 460, 776, 955, 5, 999},
                            {12, 1842, 3107, 3824, 18, 3997},
                            {14, 7370, 12431, 15301, 68, 15995},
                            {16, 29482, 49729, 61206, 264, 63987}};

// Stretches the 8-bit anchors to the deeper range and swaps in the depth's own points at the ends
// and quarters. For 12 bits the scale is 16, so the anchor at 64 moves to 1024 with the output
// 1842.
std::vector<std::uint16_t> BuildDeepCurve(const DeepPoints& d) {
  const int n = 1 << d.bits;
  const double mx = n - 1, s = n / 256.0;
  // Two neighbouring anchors pin the start: for 12 bits, input 17 still gives 0 and 18 gives 1.
  std::vector<Anchor> a = {{0, 0}, {d.firstNonZero - 1, 0}, {d.firstNonZero, 1}};
  for (const Anchor& p : k8) {
    // The lowest and highest 8-bit anchors are dropped because firstNonZero and maxFrom define
    // those ends. The x values must still increase once the lists are joined.
    if (p.x < 8 || p.x >= 249) continue;
    double y = p.y * mx / 255.0;
    if (p.x == 64) y = d.q1;
    if (p.x == 128) y = d.q2;
    if (p.x == 192) y = d.q3;
    a.push_back({p.x * s, y});
  }
  a.push_back({d.maxFrom, mx});
  a.push_back({mx, mx});
  std::vector<std::uint16_t> t(n);
  FillFromAnchors(a, n, t.data());
  return t;
}

}  // namespace

// Built on the first call and kept until the program ends; callers share the table and must not
// free it.
const std::uint8_t* PL_BuiltinCurve8() {
  static const std::vector<std::uint8_t> t = [] {
    std::vector<std::uint8_t> v(256);
    FillFromAnchors(std::vector<Anchor>(std::begin(k8), std::end(k8)), 256, v.data());
    return v;
  }();
  return t.data();
}

// The first call builds all four tables, 87040 entries in total, whatever depth is asked for. A
// depth other than 10, 12 or 14 gets the 16-bit table, so a shallower one must not rely on its
// scale.
const std::uint16_t* PL_BuiltinCurveDeep(int bitDepth) {
  static const std::vector<std::uint16_t> t10 = BuildDeepCurve(kDeep[0]);
  static const std::vector<std::uint16_t> t12 = BuildDeepCurve(kDeep[1]);
  static const std::vector<std::uint16_t> t14 = BuildDeepCurve(kDeep[2]);
  static const std::vector<std::uint16_t> t16 = BuildDeepCurve(kDeep[3]);
  switch (bitDepth) {
    case 10: return t10.data();
    case 12: return t12.data();
    case 14: return t14.data();
    default: return t16.data();
  }
}

namespace {
// A rational tone curve that starts at 0 and tends to 2.51 / 2.43, about 1.03, for large x, which
// is why its callers limit the result to 1.
double Aces(double x) { return x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14); }
double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Maps samples to scene values from f up to a, passes them through Aces, and spreads the logarithm
// so that the last entry is full scale. b stretches the range of the logarithm and c raises the
// starting value f as a fraction of a in 255ths.
template <typename E>
void BuildLogCurve(double a, double b, double c, int n, E* table) {
  const double N = n - 1;
  const double e = std::log10(std::min(1.0, std::max(0.0, Aces(a))));
  const double f = a * c / 255.0;
  const double h = std::log10(Clamp01(Aces(f)));
  const double L = std::log10(0.0003035269835488375);
  const double span = a - f;
  for (int i = 0; i < n; ++i) {
    const double m = std::log10(Clamp01(Aces(i / N * span + f)));
    // At the last sample m equals e, the exponent is 0 and the output 1. At the first, m equals h
    // and the output is 10 to the power L * b; with b = 1 that is 0.0003035, which the linear part
    // of the encoding turns into 12.92 * 0.0003035, about 1/255.
    double o = Clamp01(std::pow(10.0, (e - m) / (e - h) * L * b));
    double enc;
    // Values within rounding distance of 1 are set to exactly 1; otherwise the cast below could
    // cut the brightest entry to one less than the maximum. Smaller values get the sRGB encoding.
    if (o + 0x1p-52 >= 1) enc = 1;
    else if (o <= 0.0031308) enc = 12.92 * o;
    else enc = 1.055 * std::pow(o, 1 / 2.4) - 0.055;
    enc = Clamp01(enc);
    table[i] = static_cast<E>(enc * N);
  }
}
}  // namespace

void PL_BuildLogCurve8(double a, double b, double c, std::uint8_t table[256]) { BuildLogCurve(a, b, c, 256, table); }
// The table must have room for 1 << bitDepth entries, 4096 for 12 bits.
void PL_BuildLogCurve16(double a, double b, double c, int bitDepth, std::uint16_t* table) {
  BuildLogCurve(a, b, c, 1 << bitDepth, table);
}

// Picks the display curve: a user table first, then the built-in one for the first curve flag,
// then the log curve. Null means that no curve is to be applied. The result points into shared or
// context storage and isn't the caller's to free.
template <typename T>
const T* PL_GetCurveLut(const PLContextT<T>* ctx, int bitDepth) {
  const std::uint32_t f = ctx->head.pipeFlags;
  if (!(f & (kFlagCurve1 | kFlagCurve2))) return nullptr;
  if constexpr (sizeof(T) == 1) {
    (void)bitDepth;
    if (ctx->userCurve8) return ctx->userCurve8;
    if (f & kFlagCurve1) return PL_BuiltinCurve8();
    return ctx->logCurve8;
  } else {
    if (bitDepth <= 8) return nullptr;  // an 8-bit table cannot serve 16-bit samples
    if (ctx->userCurveDeep) return ctx->userCurveDeep;
    // Reached with only the second flag set; a log table that has not been built counts as no
    // curve.
    if (!(f & kFlagCurve1)) return ctx->logCurveDeep.empty() ? nullptr : ctx->logCurveDeep.data();
    return PL_BuiltinCurveDeep(bitDepth);
  }
}

// ---- tone LUT -------------------------------------------------------------------------------------

namespace {
template <typename E>
void CalcTone(E* dst, int bitDepth, int contrast, int brightness, int gamma, const E* final) {
  // The highest sample value of the depth, 4095 for 12 bits in 16-bit samples. dst, and final if
  // given, need one entry more than this.
  const long long tmax = sizeof(E) == 1 ? (255 >> (8 - std::min(bitDepth, 8))) : (65535 >> (16 - bitDepth));
  PL_Trace("%s: bitdepth = %hhu, con = %d, bri = %d, gmm = %d, tmax = %u", "CalcToneCurveLut",
           static_cast<unsigned char>(bitDepth), contrast, brightness, gamma, static_cast<unsigned>(tmax));
  const std::size_t n = static_cast<std::size_t>(tmax) + 1;
  std::vector<long long> C(n), B(n), G(n);
  const double shift = static_cast<double>(tmax + 1) * contrast / 2.0;
  for (std::size_t i = 0; i < n; ++i) C[i] = ClampReal(i + (i - shift) / 255.0, tmax);
  for (std::size_t j = 0; j < n; ++j) {
    // Darkening uses whole-number division, which drops the fraction: at -64, sample 200 becomes
    // 200 - 25600 / 255 = 100.
    if (brightness <= 0) {
      const long long prod = 2LL * brightness * static_cast<long long>(j);
      long long v = static_cast<long long>(j) + prod / 255;
      B[j] = v < 0 ? 0 : std::min(tmax, v);
    } else {
      // Brightening is a gain: at 64, sample 100 becomes 100 * 255 / 127 = 200. The divisor stays
      // positive only below 127.5; the loaded setting stops at 64.
      B[j] = ClampReal(static_cast<double>(j) * 255.0 / (255.0 - 2.0 * brightness), tmax);
    }
  }
  // An exponent above 1 darkens the midtones: with gamma 180, sample 51 of 255 becomes 0.2 to the
  // power 1.8 times 255, which is 14.
  const double g = gamma / 100.0;
  for (std::size_t k = 0; k < n; ++k)
    G[k] = ClampReal(std::pow(static_cast<double>(k) / static_cast<double>(tmax), g) * static_cast<double>(tmax), tmax);
  for (std::size_t i = 0; i < n; ++i) {
    // Contrast, brightness and gamma are chained in this order and the optional final table comes
    // last, so a frame needs a single lookup. Each step is clamped to tmax, which keeps the next
    // index inside its table.
    const long long v = G[B[C[i]]];
    dst[i] = final ? final[v] : static_cast<E>(v);
  }
}
}  // namespace

void CalcToneCurveLut(std::uint8_t* dst, int bitDepth, int contrast, int brightness, int gamma,
                      const std::uint8_t* final) {
  CalcTone(dst, bitDepth, contrast, brightness, gamma, final);
}
void CalcToneCurveLut(std::uint16_t* dst, int bitDepth, int contrast, int brightness, int gamma,
                      const std::uint16_t* final) {
  CalcTone(dst, bitDepth, contrast, brightness, gamma, final);
}

// ---- sharpening -----------------------------------------------------------------------------------

void UnsharpMask16(const std::uint16_t* src, std::uint16_t* dst, std::uint16_t* blurred, std::uint16_t* scratch,
                   int spp, int bitDepth, int width, int height, int strength, int radius, int threshold) {
  // src and dst must be separate buffers, because the sharpened sample is computed from the
  // untouched source and its blur. A radius of 2 gives a kernel 5 samples wide.
  qk::GaussianBlur32(src, blurred, scratch, static_cast<std::uint8_t>(spp), width, height, 2 * radius + 1);
  const int mx = (1 << bitDepth) - 1;
  const std::size_t pitch = qk::RowSamples16(width, spp);
  // A fourth sample is never written, so dst keeps whatever it held there.
  const int used = std::min(spp, 3);
  for (int y = 0; y < height; ++y) {
    const std::size_t o = pitch * y;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < used; ++c) {
        const std::size_t i = o + static_cast<std::size_t>(x) * spp + c;
        dst[i] = static_cast<std::uint16_t>(qk::UnsharpSample(src[i], blurred[i], strength, threshold, mx));
      }
  }
}

// Sharpens a whole image in place, at the strength held in pipeFlags; 0 turns it off. A still
// brings its own buffers, so it does not disturb those the video frames use in the context.
template <typename T>
void PL_UnsharpMask(PLContextT<T>* ctx, T* image, int width, int height, PLStillScratch<T>* still) {
  const int S = static_cast<int>(UsmStrength(ctx->head.pipeFlags));
  if (S == 0 || width < 1 || height < 1) return;
  std::vector<T>& copy = still ? still->usmCopy : ctx->usmCopy;
  std::vector<T>& blurred = still ? still->usmBlurred : ctx->usmBlurred;
  std::vector<T>& scratch = still ? still->usmScratch : ctx->usmScratch;
  const int spp = ctx->bytesPerPixel;
  const std::size_t need = PL_Pitch<T>(width, spp) * height;
  // All three buffers are sized together, so testing one is enough. Video buffers grow straight to
  // the context's maximum to spare reallocations when the region changes; a still's buffers grow
  // just to the size needed.
  if (copy.size() < need) {
    const std::size_t maxSize = still ? 0 : PL_Pitch<T>(ctx->maxWidth, spp) * std::max(ctx->maxHeight, 0);
    const std::size_t size = std::max(need, maxSize);
    copy.assign(size, 0);
    blurred.assign(size, 0);
    scratch.assign(size, 0);
  }
  // The image is overwritten with the result, so the original samples have to be kept aside for
  // the comparison with the blur.
  std::memcpy(copy.data(), image, need * sizeof(T));
  const int radius = ctx->usmRadius;
  const int thr = ctx->usmThreshold;
  const int mx = ctx->maxValue();
  if (spp != 1) {
    if constexpr (sizeof(T) == 1)
      qk::UnsharpMask8(copy.data(), image, blurred.data(), scratch.data(), static_cast<std::uint8_t>(spp),
                       ctx->bitDepth, width, height, S, radius, static_cast<std::uint8_t>(thr));
    else
      UnsharpMask16(copy.data(), image, blurred.data(), scratch.data(), spp, ctx->bitDepth, width, height, S, radius,
                    thr);
    return;
  }
  if constexpr (sizeof(T) == 1)
    qk::GaussianBlur8(copy.data(), blurred.data(), scratch.data(), 1, width, height, 2 * radius + 1);
  else qk::GaussianBlur16(copy.data(), blurred.data(), scratch.data(), 1, width, height, 2 * radius + 1);
  const std::size_t pitch = PL_Pitch<T>(width, 1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t i = pitch * y + x;
      image[i] = static_cast<T>(qk::UnsharpSample(copy[i], blurred[i], S, thr, mx));
    }
}

// ---- output size, negative, Bayer shift -----------------------------------------------------------

namespace {

template <typename E>
void PL_ShrinkRows(int outW, int procW, int rows, E* out, const E* proc, int spp, std::size_t outPitch,
                   std::size_t procPitch) {
  // Averages k neighbouring pixels into one, with k rounded down, and splits the leftover columns
  // between both sides: 1300 to 640 gives k = 2 and skips 10 columns at the left. procW must be at
  // least outW, or k would be 0.
  const int k = procW / outW;
  const int skip = (procW % outW) / 2;
  for (int y = 0; y < rows; ++y) {
    const E* s = proc + procPitch * y;
    E* d = out + outPitch * y;
    for (int j = 0; j < outW; ++j)
      for (int c = 0; c < spp; ++c) {
        unsigned long sum = 0;
        // Reads never fall behind writes as j grows, so out may be the same buffer as proc when
        // its pitch is no larger.
        for (int t = 0; t < k; ++t) sum += s[static_cast<std::size_t>(skip + j * k + t) * spp + c];
        d[static_cast<std::size_t>(j) * spp + c] = static_cast<E>(sum / k);
      }
  }
}

template <typename E>
void PL_ExpandRows(int width, int outH, int procH, E* out, const E* proc, int spp, std::size_t pitch) {
  // Rows at multiples of k are copies, and all rows between two of them get the same plain
  // average. From 240 to 720 rows, k is 3: row 0 is source row 0, and rows 1 and 2 both mix source
  // rows 0 and 1.
  const int k = outH / procH;
  const int avg = std::min(spp, 3);
  for (int i = 0; i < outH; ++i) {
    const int a = std::min(i / k, procH - 1);
    const E* ra = proc + pitch * a;
    E* d = out + pitch * i;
    // Rows past k * procH, left over when the heights do not divide evenly, repeat the last source
    // row.
    if (i % k == 0 || i / k >= procH) {
      std::memcpy(d, ra, pitch * sizeof(E));
      continue;
    }
    const E* rb = proc + pitch * std::min(a + 1, procH - 1);
    // Copying the whole row first supplies the padding and any fourth sample, which the averaging
    // does not touch.
    std::memcpy(d, ra, pitch * sizeof(E));
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < avg; ++c) {
        const std::size_t o = static_cast<std::size_t>(x) * spp + c;
        d[o] = static_cast<E>((ra[o] + rb[o]) >> 1);
      }
  }
}

// Chooses between a plain copy, averaging columns, adding rows, or both. Both images must have the
// same number of channels, since only that of the output is read.
template <typename E>
void CopyToOutput(PLImage<E> outImage, PLImage<E> procImage) {
  const int outW = outImage.width, outH = outImage.height, procW = procImage.width, procH = procImage.height;
  const int spp = outImage.channels;
  E* out = outImage.data;
  E* proc = procImage.data;
  const std::size_t outPitch = outImage.stride, procPitch = procImage.stride;
  std::vector<E> copy;
  if (out == proc && procH < outH) {
    // Enlarging rows in place would overwrite rows not read yet: work from a copy.
    copy.assign(proc, proc + procPitch * procH);
    proc = copy.data();
  }
  if (outW == procW && outH == procH) {
    // Same size: only a copy when the frame was processed in another buffer.
    if (out != proc) std::memcpy(out, proc, procPitch * procH * sizeof(E));
    return;
  }
  const bool shrink = procW > outW, expand = procH < outH;
  if (shrink && !expand) {
    PL_ShrinkRows(outW, procW, std::min(procH, outH), out, proc, spp, outPitch, procPitch);
    return;
  }
  if (!shrink && expand && procW == outW) {
    PL_ExpandRows(outW, outH, procH, out, proc, spp, outPitch);
    return;
  }
  if (shrink && expand) {
    PL_ShrinkRows(outW, procW, procH, out, proc, spp, outPitch, procPitch);
    // The narrowed rows go back into proc as the source for the second step, so proc serves as
    // scratch here and its contents are lost. It can't be the output itself, because the enlarging
    // case has already switched to a copy.
    std::memcpy(proc, out, outPitch * procH * sizeof(E));
    PL_ExpandRows(outW, outH, procH, out, proc, spp, outPitch);
    return;
  }
  // Narrower or taller frames are not resampled: the overlapping part is copied so that nothing
  // stale is delivered.
  if (out == proc) return;
  const int w = std::min(outW, procW), h = std::min(outH, procH);
  for (int y = 0; y < h; ++y) std::memcpy(out + outPitch * y, proc + procPitch * y, sizeof(E) * w * spp);
}

}  // namespace

// The size check keeps zero out of the divisions that compute the shrink and expand ratios.
void PL_CopyToOutput(PLImage<std::uint8_t> out, PLImage<std::uint8_t> proc) {
  if (out.width < 1 || out.height < 1 || proc.width < 1 || proc.height < 1) return;
  CopyToOutput(out, proc);
}
void PL_CopyToOutput16(PLImage<std::uint16_t> out, PLImage<std::uint16_t> proc) {
  if (out.width < 1 || out.height < 1 || proc.width < 1 || proc.height < 1) return;
  CopyToOutput(out, proc);
}

void PL_Negative(std::uint8_t* frame, int width, int rows, int bpp) {
  const std::size_t pitch = qk::RowSamples8(width, bpp);
  // Covers every sample of a pixel, the fourth included, but not the padding at the end of the
  // row.
  const std::size_t n = static_cast<std::size_t>(width) * bpp;
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* p = frame + pitch * y;
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(255 - p[i]);
  }
}

void PL_Negative16(std::uint16_t* frame, int width, int rows, int spp, int bitDepth) {
  const std::size_t pitch = qk::RowSamples16(width, spp);
  const std::size_t n = static_cast<std::size_t>(width) * spp;
  const int mx = (1 << bitDepth) - 1;
  for (int y = 0; y < rows; ++y) {
    std::uint16_t* p = frame + pitch * y;
    // A sample above the nominal maximum gives 0 instead of wrapping: at 12 bits, 5000 becomes 0,
    // as 4095 does, and 0 becomes 4095.
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint16_t>(p[i] > mx ? 0 : mx - p[i]);
  }
}

// Gives the Bayer type seen from a corner at (left, top); only the parities count. Type 1, RGGB,
// moved one column to the right reads GRBG, which is type 3: kTable[1][1].
int PL_BayerShift(int t, int left, int top) {
  const int c = left & 1, r = top & 1;
  static const int kTable[3][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}};
  const int col = c + 2 * r;  // c even r even, c odd r even, c even r odd, c odd r odd
  if (t >= 0 && t <= 2) return kTable[t][col];
  static const int kType3[4] = {-1, 1, 2, 0};
  // The -1 is never returned, because an even corner keeps the type as it is.
  return col == 0 ? t : kType3[col];
}

namespace {
// The 8-bit and 16-bit kernels of the finishing steps under one name each.
void FlipImage(int m, int w, int h, std::uint8_t* i, std::uint8_t b) { qk::Flip8(m, w, h, i, b); }
void FlipImage(int m, int w, int h, std::uint16_t* i, std::uint8_t b) { qk::Flip16(m, w, h, i, b); }
// The bit depth is ignored for bytes, which are always inverted against 255.
void NegativeImage(std::uint8_t* i, int w, int h, int spp, int) { PL_Negative(i, w, h, spp); }
void NegativeImage(std::uint16_t* i, int w, int h, int spp, int bits) { PL_Negative16(i, w, h, spp, bits); }
// The unnamed last pointer is there only to select the overload by sample type; its value is not
// used.
std::uint8_t* Scratch(qk::RotateScratch& s, int w1, int h1, int w2, int h2, std::uint8_t b, std::uint8_t*) {
  return qk::AllocRotateBuffer(s, w1, h1, w2, h2, b);
}
std::uint16_t* Scratch(qk::RotateScratch& s, int w1, int h1, int w2, int h2, std::uint8_t b, std::uint16_t*) {
  return qk::AllocRotateBuffer16(s, w1, h1, w2, h2, b);
}
void Turn90(std::uint8_t* i, std::uint8_t* s, int w, int h, std::uint8_t b) { qk::Rotate90of8(i, s, w, h, b); }
void Turn90(std::uint16_t* i, std::uint16_t* s, int w, int h, std::uint8_t b) { qk::Rotate90of16(i, s, w, h, b); }
void Turn270(std::uint8_t* i, std::uint8_t* s, int w, int h, std::uint8_t b) { qk::Rotate270of8(i, s, w, h, b); }
void Turn270(std::uint16_t* i, std::uint16_t* s, int w, int h, std::uint8_t b) { qk::Rotate270of16(i, s, w, h, b); }
void Turn180(std::uint8_t* i, int w, int h, std::uint8_t b) { qk::Rotate180of8(i, w, h, b); }
void Turn180(std::uint16_t* i, int w, int h, std::uint8_t b) { qk::Rotate180of16(i, w, h, b); }
}  // namespace

// Mirrors, inverts and rotates the image in place, in that order, so the mirror directions refer
// to the frame before rotation. E may be 8-bit for a 16-bit context, which is why the depth comes
// as an argument.
template <typename T, typename E>
void PL_Finish(PLContextT<T>* ctx, E* image, int width, int height, int spp, int bitDepth, qk::RotateScratch* rotate) {
  if (!image) return;
  const std::uint32_t f = ctx->head.pipeFlags;
  // Only the low two bits select the mirror, so a stored 4 acts as 0 and a 5 as 1.
  const int mirror = ctx->head.mirrorDirection & 3;
  const std::uint8_t b = static_cast<std::uint8_t>(spp);
  if (mirror) FlipImage(mirror, width, height, image, b);
  if (f & kFlagNegative) NegativeImage(image, width, height, spp, bitDepth);
  // A 90 degree flag takes precedence over 180, the same order PL_SaveSettings uses when it stores
  // the angle.
  if (f & kFlagRotate180 && !(f & kFlagRotate90)) {
    Turn180(image, width, height, b);
    return;
  }
  if (!(f & (kFlagRotate90 | kFlagRotate270))) return;
  // Requested for the larger of the context's maximum and this frame, so an oversized still fits
  // too. A null rotate means the context's own buffer, which calls that overlap in time must not
  // share.
  E* s = Scratch(rotate ? *rotate : ctx->rotateBuffer, std::max(ctx->maxWidth, width), std::max(ctx->maxHeight, height),
                 ctx->outputWidth, ctx->outputHeight, b, image);
  // Without a buffer the image stays unrotated, though already mirrored and inverted.
  if (!s) return;
  if (f & kFlagRotate90) Turn90(image, s, width, height, b);
  else Turn270(image, s, width, height, b);
}

// ---- defect repair ---------------------------------------------------------------------------------

namespace {

// Replaces listed pixels by neighbours at distance k. Each point is a triple of x, y and a flag.
// The frame is repaired in place, so a point already mended can feed a later one and the order of
// the list affects the result.
template <typename T>
void RepairDefects(int count, const int32_t* points, int width, int height, T* frame, const RECT* roi, int k) {
  if (!points || !frame || count <= 0) return;
  int ox = 0, oy = 0, w = width, h = height;
  if (roi) {
    // With a region, the frame holds just that region while the points keep full-frame
    // coordinates, so the corner is subtracted below.
    ox = roi->left;
    oy = roi->top;
    w = roi->right - roi->left;
    h = roi->bottom - roi->top;
  }
  if (w < 1 || h < 1) return;
  auto at = [&](int x, int y) { return frame[static_cast<std::size_t>(y) * w + x]; };
  for (int i = 0; i < count; ++i) {
    const int32_t* p = points + 3 * i;
    if (roi && !(p[0] >= roi->left && p[0] < roi->right && p[1] >= roi->top && p[1] < roi->bottom)) continue;
    const int x = p[0] - ox, y = p[1] - oy;
    // Also catches points outside the frame when no region is given.
    if (x < 0 || y < 0 || x >= w || y >= h) continue;
    const bool inside = x >= k && x < w - k && y >= k && y < h - k;
    auto mean = [&] {
      // The sum is formed in unsigned int, so four 16-bit samples cannot overflow before the
      // shift.
      return static_cast<T>((static_cast<unsigned>(at(x, y - k)) + at(x, y + k) + at(x - k, y) + at(x + k, y)) >> 2);
    };
    T v;
    // The interior switch is trusted only where the four neighbours exist.
    if (!roi && p[2] && inside) v = mean();
    else if (x < k) {
      // Left border: takes the sample to the right, with k = 2 column 1 from column 3. If the
      // frame is too narrow for that, the point is left alone.
      if (x + k >= w) continue;
      v = at(x + k, y);
    } else if (x < w - k) {
      // Middle columns use all four neighbours where the rows allow it, the sample above near the
      // bottom edge and the one below near the top.
      if (y >= k) {
        if (y < h - k) v = mean();
        else v = at(x, y - k);
      } else {
        if (y + k >= h) continue;
        v = at(x, y + k);
      }
    } else {
      // Right border: x is at least k here, so the sample to the left exists.
      v = at(x - k, y);
    }
    frame[static_cast<std::size_t>(y) * w + x] = v;
  }
}

}  // namespace

// Two steps away, because a Bayer row or column repeats its colour at every second site.
template <typename T>
void PL_RepairDefectsBayer(int count, const int32_t* points, int width, int height, T* frame, const RECT* roi) {
  RepairDefects(count, points, width, height, frame, roi, 2);
}
template <typename T>
void PL_RepairDefectsMono(int count, const int32_t* points, int width, int height, T* frame, const RECT* roi) {
  RepairDefects(count, points, width, height, frame, roi, 1);
}

// Works on packed frames of two bytes a pixel without row padding and repairs the first byte of
// the pair; the second is not changed. Points whose flag is 0 are skipped.
void PL_FixDefectsYuv(int count, const int32_t* points, int width, int height, std::uint8_t* frame) {
  if (!points || !frame || count <= 0 || width < 1) return;
  const std::size_t row = static_cast<std::size_t>(width) * 2;
  for (int i = 0; i < count; ++i) {
    const int x = points[3 * i], y = points[3 * i + 1];
    if (!points[3 * i + 2]) continue;
    // Points without all the neighbours their rule reads are left as they are.
    if (y < 1 || y + 1 >= height || x < 0 || x >= width) continue;
    std::uint8_t* p = frame + row * y + static_cast<std::size_t>(x) * 2;
    const unsigned above = p[-static_cast<std::ptrdiff_t>(row)], below = p[row];
    // Odd columns use just the samples above and below, while even columns add the first bytes of
    // the pixels to the left and right.
    if (x & 1) {
      p[0] = static_cast<std::uint8_t>((above + below) >> 1);
    } else {
      // Column 0, and a last column with an even index, lack a side neighbour and stay unrepaired.
      if (x < 1 || x + 1 >= width) continue;
      p[0] = static_cast<std::uint8_t>((above + below + p[-2] + p[2]) >> 2);
    }
  }
}

const PLLumaTables& PL_LumaTables() {
  static const PLLumaTables t = [] {
    PLLumaTables l{};
    for (int i = 0; i < 256; ++i) {
      l.r[i] = 0.299 * i;
      l.g[i] = 0.587 * i;
      l.b[i] = 0.114 * i;
      // The whole-number tables drop the fraction of each term, so their sum can fall short of the
      // real one: for 255 on all channels it is 76 + 149 + 29 = 254.
      l.ri[i] = static_cast<int32_t>(l.r[i]);
      l.gi[i] = static_cast<int32_t>(l.g[i]);
      l.bi[i] = static_cast<int32_t>(l.b[i]);
    }
    return l;
  }();
  return t;
}

// ---- instances ------------------------------------------------------------------------------------

#define PL_STAGE_INSTANCES(T)                                                                               \
  template void PL_BlackLevelSubtract<T>(int, const T*, int, int, T*);                                      \
  template void PL_ApplyRawWBLut<T>(int, const T*, const T*, const T*, int, int, T*, const std::uint64_t*); \
  template void PL_ApplyRawWBLutTo<T>(int, const T*, const T*, const T*, int, int, const T*, T*,            \
                                      const std::uint64_t*);                                                \
  template void PL_ApplyRawTables<T>(const PLContextT<T>*, const T*, T*, int, int, bool);                   \
  template void PL_SubtractConst<T>(int, int, T*, T);                                                       \
  template void PL_DfcSubtract<T>(int, int, T*, const T*);                                                  \
  template void PL_ApplyRawLut<T>(const T*, std::size_t, T*);                                               \
  template void PL_Demosaic<T>(PLContextT<T>*, int, int, int, int, const T*, T*, qk::DemosaicM3Context*);   \
  template void PL_MonoExpand<T>(PLContextT<T>*, int, int, const T*, T*);                                   \
  template void PL_BuildVignetTable<T>(const PLContextT<T>*, int, int, int32_t*, double*);                  \
  template void PL_Vignetting<T>(const PLContextT<T>*, T*, int, int, const int32_t*, const double*);        \
  template void PL_ColorStage<T>(const PLContextT<T>*, int, int, int, T*);                                  \
  template void PL_ApplyToneGrey<T>(const T*, int, int, T*, int);                                           \
  template void PL_ApplyLevels<T>(int, const T*, std::size_t, int, int, T*, int, bool);                     \
  template const T* PL_GetCurveLut<T>(const PLContextT<T>*, int);                                           \
  template void PL_ApplyCurve<T>(const T*, int, int, T*, int);                                              \
  template void PL_RepairDefectsBayer<T>(int, const int32_t*, int, int, T*, const RECT*);                   \
  template void PL_RepairDefectsMono<T>(int, const int32_t*, int, int, T*, const RECT*);                    \
  template void PL_UnsharpMask<T>(PLContextT<T>*, T*, int, int, PLStillScratch<T>*);                        \
  template void PL_Finish<T, std::uint8_t>(PLContextT<T>*, std::uint8_t*, int, int, int, int, qk::RotateScratch*);
// Explicit instances for both sample widths. The template bodies are in this source, so a new
// stage has to join the list or callers elsewhere will not link. The 16-bit output of PL_Finish is
// instantiated separately because only the 16-bit context produces it.
PL_STAGE_INSTANCES(std::uint8_t)
PL_STAGE_INSTANCES(std::uint16_t)
#undef PL_STAGE_INSTANCES
template void PL_Finish<std::uint16_t, std::uint16_t>(PLContext16*, std::uint16_t*, int, int, int, int,
                                                      qk::RotateScratch*);

}  // namespace zorvik

// Histograms of processed frames, the user histogram, and the level range with its tables.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "camera_sdk/pipeline/plhlper.h"

namespace zorvik {

// Adds nrows rows to counts without clearing them, so successive bands of a frame can accumulate
// in the same tables. Only the call with finish set normalises, and it must come after the other
// bands are in, because normalising also clears the counts.
template <typename T>
void PL_HistogramBand(PLContextT<T>* ctx, const T* rows, int width, int nrows, std::uint32_t (*counts)[256], int mono,
                      bool finish) {
  constexpr std::size_t N = PLContextT<T>::kTableSize;
  const int spp = ctx->bytesPerPixel;
  const std::size_t pitch = PL_Pitch<T>(width, spp);
  // Deep samples are brought to 256 bins by dropping the bits above eight: at 12 bits s is 4, so
  // 4095 lands in bin 255. A sample beyond the depth, such as 5000 (5000 >> 4 = 312), is clamped
  // to bin 255 instead of indexing past the table.
  const int s = PLContextT<T>::kDeep ? std::max(ctx->bitDepth - 8, 0) : 0;
  auto bin = [=](unsigned v) { return std::min(v >> s, 255u); };
  const bool grey = mono || !ctx->isColour || spp < 3;
  const int rp = ctx->ColorBGR ? 2 : 0, bp = ctx->ColorBGR ? 0 : 2;
  const double* wy = ctx->yWeights.data();
  for (int y = 0; y < nrows; ++y) {
    const T* p = rows + pitch * y;
    // Grey frames count the first sample of each pixel into table 0 alone; PL_HistogramNormalise
    // later copies that table to the other three.
    if (grey) {
      for (int x = 0; x < width; ++x) ++counts[0][bin(p[x * spp])];
      continue;
    }
    for (int x = 0; x < width; ++x, p += spp) {
      const unsigned R = p[rp], G = p[1], B = p[bp];
      // yWeights holds three tables of N entries, red, green and blue contributions in that order,
      // whatever the byte order of the pixel. The sum is truncated, not rounded.
      auto luma = static_cast<unsigned>(wy[R] + wy[N + G] + wy[2 * N + B]);
      luma = PLContextT<T>::kDeep ? (luma & 0xFFFF) >> s : luma & 0xFF;
      ++counts[0][std::min(luma, 255u)];
      ++counts[1][bin(R)];
      ++counts[2][bin(G)];
      ++counts[3][bin(B)];
    }
  }
  if (finish) PL_HistogramNormalise(ctx, counts, mono);
}

// Turns counts into fractions of the frame and zeroes all four tables for the next one. The grey
// test has to match the one in PL_HistogramBand, or colour tables that were never filled would be
// published.
template <typename T>
void PL_HistogramNormalise(PLContextT<T>* ctx, std::uint32_t (*counts)[256], int mono) {
  // Every pixel lands once in the first table, so its sum is the frame's pixel count.
  double total = 0;
  for (int v = 0; v < 256; ++v) total += counts[0][v];
  const bool grey = mono || !ctx->isColour || ctx->bytesPerPixel < 3;
  {
    // LevelRangeAuto copies histogramNorm under the same lock, so it never sees a half-written
    // set.
    std::lock_guard lock(ctx->statsLock);
    for (int k = 0; k < 4; ++k)
      for (int v = 0; v < 256; ++v)
        ctx->histogramNorm[k][v] = total > 0 ? static_cast<float>(counts[grey ? 0 : k][v] / total) : 0.0f;
  }
  std::memset(counts, 0, sizeof(std::uint32_t) * 4 * 256);
}

// The block starts with 256 64-bit counts (bytes 0 to 2047), and bit 0 of byte 2064 says whether
// they are present. Without that bit, or with an empty size, norm keeps its previous contents. The
// single histogram fills all four tables.
void PL_CameraHistogram(const std::uint8_t* block, int width, int height, float (*norm)[256]) {
  if (!block || !(block[2064] & 1) || width < 1 || height < 1) return;
  const double area = static_cast<double>(width) * height;
  for (int v = 0; v < 256; ++v) {
    std::uint64_t c;
    // Copied bytewise because block carries no alignment guarantee for 64-bit reads.
    std::memcpy(&c, block + 8 * v, 8);
    const auto f = static_cast<float>(static_cast<double>(c) / area);
    for (int k = 0; k < 4; ++k) norm[k][v] = f;
  }
}

// Counts at full sample depth instead of 256 bins. Colour frames get three consecutive tables,
// red, green, blue, each of 1 << bitDepth entries; grey frames get one.
template <typename T>
void PL_UserHistogram(PLContextT<T>* ctx, const T* image, int width, int height, int mono) {
  if (!ctx->userHistogramCallback || !image) return;
  const std::size_t bins = std::size_t{1} << ctx->bitDepth;
  const int spp = ctx->bytesPerPixel;
  const std::size_t pitch = PL_Pitch<T>(width, spp);
  const bool grey = mono || !ctx->isColour || spp < 3;
  std::vector<std::uint32_t> counts(grey ? bins : 3 * bins, 0);
  const int rp = ctx->ColorBGR ? 2 : 0, bp = ctx->ColorBGR ? 0 : 2;
  // A 16-bit sample can exceed the bit depth; without the clamp it would count in the next
  // colour's table or run past the last one.
  auto at = [&](unsigned v) { return std::min<std::size_t>(v, bins - 1); };
  for (int y = 0; y < height; ++y) {
    const T* p = image + pitch * y;
    for (int x = 0; x < width; ++x, p += spp) {
      if (grey) {
        ++counts[at(p[0])];
      } else {
        ++counts[at(p[rp])];
        ++counts[bins + at(p[1])];
        ++counts[2 * bins + at(p[bp])];
      }
    }
  }
  // Bit 15 of the depth argument marks a single grey table: 12-bit grey passes 0x800C, 12-bit
  // colour 12. The counts are freed when this function returns, so the callback must copy what it
  // wants to keep.
  ctx->userHistogramCallback(counts.data(), grey ? (ctx->bitDepth | 0x8000) : ctx->bitDepth, ctx->userHistogramContext);
}

// Limits are in 8-bit units at any depth, and only the base is shifted up to the depth. With low
// 10, high 61 at 12 bits, the slope is 255 / 51 = 5 and the base 160, so 976 (61 << 4) gives 816 *
// 5 = 4080, and 980 gives 4100, clamped to 4095. Limits 0 and 255 give the identity up to the
// depth's maximum.
template <typename T>
void PL_BuildLevelLut(PLContextT<T>* ctx) {
  constexpr std::size_t N = PLContextT<T>::kTableSize;
  const int depth = ctx->bitDepth;
  const std::uint32_t tmax = (1u << depth) - 1;
  const int shift = std::max(depth - 8, 0);
  ctx->levelLut.resize(4 * N);
  auto build = [&](T* lut, int low, int high) {
    const double slope = high > low ? 255.0 / (high - low) : 1.0;
    const std::uint32_t base = static_cast<std::uint32_t>(low) << shift;
    for (std::size_t v = 0; v < N; ++v) {
      // The comparison comes first because v - base is unsigned and would wrap for samples below
      // the base.
      const double out = (v > base ? static_cast<double>(v - base) : 0.0) * slope;
      lut[v] = static_cast<T>(out > tmax ? tmax : static_cast<std::uint32_t>(out));
    }
  };
  const auto& h = ctx->head;
  // Tables: grey, red, green, blue; head positions follow the output byte order.
  const int redPos = ctx->ColorBGR ? 2 : 0, bluePos = ctx->ColorBGR ? 0 : 2;
  // PL_BuildColorPass relies on this table order, reading red, green and blue at N, 2N and 3N.
  build(ctx->levelLut.data(), h.levelLow[3], h.levelHigh[3]);
  build(ctx->levelLut.data() + N, h.levelLow[redPos], h.levelHigh[redPos]);
  build(ctx->levelLut.data() + 2 * N, h.levelLow[1], h.levelHigh[1]);
  build(ctx->levelLut.data() + 3 * N, h.levelLow[bluePos], h.levelHigh[bluePos]);
}

// A pair whose low is not below its high is replaced by 0 and 255 for that channel alone, not
// rejected. With levels done by the camera, the limits are still recorded but the tables stay as
// they are.
template <typename T>
void PL_SetLevelRange(PLContextT<T>* ctx, const std::uint8_t low[4], const std::uint8_t high[4]) {
  for (int i = 0; i < 4; ++i) {
    const bool ok = low[i] < high[i];
    ctx->head.levelLow[i] = ok ? low[i] : 0;
    ctx->head.levelHigh[i] = ok ? high[i] : 255;
  }
  if (!ctx->cameraLevels) PL_BuildLevelLut(ctx);
}

// Finds one range for all channels, the lowest low and the highest high, so stretching does not
// shift the colour balance. All-zero histograms give 0 to 255. A frame of one single value gives
// low equal to high, which PL_SetLevelRange then turns into the full range.
void PL_AutoLevelsFromHistograms(const float* const hist[4], std::uint8_t low[4], std::uint8_t high[4]) {
  constexpr double kClip = 0.006;
  std::uint8_t lo = 255, hi = 0;
  for (int k = 0; k < 4; ++k) {
    const float* h = hist[k];
    int l = 0, u = 255;
    float c = 0;
    for (int i = 0; i < 255; ++i) {
      c += h[i];
      // Stops where taking the next bin would leave the clipped share further from 0.006 than it
      // is now. With bins 0.002, 0.003, 0.01, the sum 0.005 is closer than 0.015, so bins 0 and 1
      // are clipped and the low is 2. The strict comparison lets the scan pass over empty bins.
      if (std::abs(static_cast<double>(c + h[i + 1]) - kClip) > std::abs(static_cast<double>(c) - kClip)) {
        l = i + 1;
        break;
      }
    }
    float d = 0;
    for (int i = 255; i >= 1; --i) {
      d += h[i];
      if (std::abs(static_cast<double>(d + h[i - 1]) - kClip) > std::abs(static_cast<double>(d) - kClip)) {
        u = i - 1;
        break;
      }
    }
    lo = std::min<std::uint8_t>(lo, static_cast<std::uint8_t>(l));
    hi = std::max<std::uint8_t>(hi, static_cast<std::uint8_t>(u));
  }
  for (int k = 0; k < 4; ++k) {
    low[k] = lo;
    high[k] = hi;
  }
}

void PLHlperBase::SetHistogramCallback() {
  auto arm = [&](auto* ctx) {
    ctx->histogramCallback = histoCallback;
    ctx->histogramContext = histoCtx;
    // Stored last, so that a thread which sees the request also finds the callback and its context
    // in place. A nonzero request also keeps frames off the fused road (see Fusable).
    ctx->histogramRequest.store(static_cast<std::uint32_t>(histoArm));
  };
  if (ctx8) arm(ctx8);
  else if (ctx16) arm(ctx16);
}

// Works from the last normalised histogram and does not wait for a new frame. The copy keeps the
// lock short: the search and the table build run outside it.
void PLHlperBase::LevelRangeAuto() {
  if (Cap(kCapLevels)) return;
  float copy[4][256];
  auto take = [&](auto* ctx) {
    std::lock_guard lock(ctx->statsLock);
    std::memcpy(copy, ctx->histogramNorm, sizeof copy);
  };
  if (ctx8) take(ctx8);
  else if (ctx16) take(ctx16);
  else return;
  const float* hist[4] = {copy[0], copy[1], copy[2], copy[3]};
  std::uint8_t low[4], high[4];
  PL_AutoLevelsFromHistograms(hist, low, high);
  if (ctx8) PL_SetLevelRange(ctx8, low, high);
  else PL_SetLevelRange(ctx16, low, high);
}

// Unordered limits are not an error here: PL_SetLevelRange resets them and the result is still
// S_OK.
HRESULT PLHlperBase::SetLevelRange(const std::uint8_t low[4], const std::uint8_t high[4]) {
  if (!low || !high) return E_POINTER;
  if (ctx8) PL_SetLevelRange(ctx8, low, high);
  else if (ctx16) PL_SetLevelRange(ctx16, low, high);
  else return E_UNEXPECTED;
  return S_OK;
}

HRESULT PLHlperBase::SetLevelRangeV2(std::uint16_t mode, const RECT* rect, const std::uint16_t* low,
                                     const std::uint16_t* high) {
  if (rect && (rect->left < 0 || rect->top < 0 || rect->right > outputWidth || rect->bottom > outputHeight))
    return E_INVALIDARG;
  auto bytes = [](const std::uint16_t* v, std::uint8_t out[4]) {
    // Only the low byte counts: a high of 256 becomes 0, fails the low < high test and resets that
    // channel to 0 and 255.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v[i] & 0xFF);
  };
  auto keepRect = [&] {
    if (!rect) return;
    levelRect[0] = rect->left;
    levelRect[1] = rect->top;
    levelRect[2] = rect->right;
    levelRect[3] = rect->bottom;
  };
  // Signed so that 0xFFFF selects case -1.
  const auto m = static_cast<int16_t>(mode);
  if (Cap(kCapLevels)) {
    switch (m) {
      case 0: {
        if (!low || !high) return E_POINTER;
        keepRect();
        levelMode = mode;
        std::uint8_t l[4], h[4];
        bytes(low, l);
        bytes(high, h);
        // Keeps the context's own limits in step with the camera; the result returned is that of
        // the camera call.
        SetLevelRange(l, h);
        return PLHlperSetLevelRange(mode, rect, low, high);
      }
      case 1:
      case 2:
        keepRect();
        levelMode = mode;
        return PLHlperSetLevelRange(mode, rect, nullptr, nullptr);
      case 3: levelMode = mode; return PLHlperSetLevelRange(mode, nullptr, nullptr, nullptr);
      // Updates the rectangle but leaves levelMode as it was.
      case -1: keepRect(); return PLHlperSetLevelRange(mode, rect, nullptr, nullptr);
      default: return E_INVALIDARG;
    }
  }
  // Without camera levels the rectangle is only checked, neither stored nor used, and levelMode
  // does not change.
  switch (m) {
    case 0: {
      if (!low || !high) return E_POINTER;
      std::uint8_t l[4], h[4];
      bytes(low, l);
      bytes(high, h);
      return SetLevelRange(l, h);
    }
    case 1: LevelRangeAuto(); return S_OK;
    case 3: {
      const std::uint8_t l[4] = {0, 0, 0, 0}, h[4] = {255, 255, 255, 255};
      return SetLevelRange(l, h);
    }
    default: return E_INVALIDARG;
  }
}

// The templates are defined in this source file, so other files can link only to the instances
// listed here; a new template used elsewhere needs its own line.
#define PL_HISTOGRAM_INSTANCES(T)                                                                          \
  template void PL_HistogramBand<T>(PLContextT<T>*, const T*, int, int, std::uint32_t(*)[256], int, bool); \
  template void PL_HistogramNormalise<T>(PLContextT<T>*, std::uint32_t(*)[256], int);                      \
  template void PL_UserHistogram<T>(PLContextT<T>*, const T*, int, int, int);                              \
  template void PL_BuildLevelLut<T>(PLContextT<T>*);                                                       \
  template void PL_SetLevelRange<T>(PLContextT<T>*, const std::uint8_t*, const std::uint8_t*);
PL_HISTOGRAM_INSTANCES(std::uint8_t)
PL_HISTOGRAM_INSTANCES(std::uint16_t)
#undef PL_HISTOGRAM_INSTANCES

}  // namespace zorvik

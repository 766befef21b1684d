/*
 * Computes white balance gains and black levels and stores them in the pipeline context. An
 * estimate turns its rectangle into an Area, sums the channels from pixels or from sums stored
 * behind the image, and passes sums and counts to PL_ApplyWBResult or PL_ApplyBBResult. White
 * balance lives either as temperature and tint or as RGB gains; PL_StoreWBGain keeps the context,
 * the gain table and the registry in step for both. The PLHlperBase methods only record a request
 * and its callback, while AwbOnceImage corrects a finished image without any context.
 */
#include "camera_sdk/pipeline/pl_balance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "camera_sdk/pipeline/plhlper.h"

namespace zorvik {

// Converts a colour temperature in kelvin to linear RGB with the largest channel at 1. A cubic in
// 1/t gives the chromaticity x and a parabola gives y; from these come X and Z at Y = 1, and a
// matrix leads to RGB.
void PL_CCTToRGB(double t, double* r, double* g, double* b) {
  const double t2 = t * t, t3 = t2 * t;
  double x;
  if (t <= 4000) x = 2.7475e8 / t3 - 985980 / t2 + 1174.44 / t + 0.145986;
  else if (t <= 7000) x = -4.607e9 / t3 + 2967800 / t2 + 99.11 / t + 0.244063;
  else x = -2.0064e9 / t3 + 1901800 / t2 + 247.48 / t + 0.23704;
  const double y = 2.87 * x - 3 * x * x - 0.275;
  const double X = x / y, Z = (1 - x - y) / y;
  double R = 3.24071 * X - 1.53726 - 0.498571 * Z;
  double G = -0.969258 * X + 1.87599 + 0.0415557 * Z;
  double B = 0.0556352 * X - 0.203996 + 1.05707 * Z;
  // The 0.0 in the list keeps m from going negative, so the division runs only for a positive
  // maximum.
  const double m = std::max({R, G, B, 0.0});
  if (m > 0) {
    R /= m;
    G /= m;
    B /= m;
  }
  *r = R;
  *g = G;
  *b = B;
}

// Gains are fixed point with 256 as 1.0. Each is the inverse of the light's channel, and tint
// scales green in thousandths: with g = 1, tint 1200 gives 256 * 1200 / 1000 = 307.
void PL_WBFromTempTint(int32_t temp, int32_t tint, int32_t gain[3]) {
  // The neutral pair gives exactly equal gains, which the formula might miss by rounding.
  // PL_TempTintFromGains maps equal gains back to the same pair.
  if (temp == 6503 && tint == 1000) {
    gain[0] = gain[1] = gain[2] = 256;
    return;
  }
  temp = std::clamp(temp, 2000, 15000);
  tint = std::clamp(tint, 200, 2500);
  double r, g, b;
  PL_CCTToRGB(temp, &r, &g, &b);
  // A channel of zero or nearly zero would give an infinite or huge gain, and converting that to
  // an integer is undefined, so it becomes 1 << 30.
  auto safe = [](double v) {
    if (!std::isfinite(v) || v > 1e9) return 1 << 30;
    return static_cast<int32_t>(v);
  };
  gain[0] = safe(256 / r);
  gain[1] = safe(256.0 * tint / (1000 * g));
  gain[2] = safe(256 / b);
}

// Inverse of PL_WBFromTempTint. The outputs are written even when the result is false, and
// PL_StoreWBGain relies on that to clamp them.
bool PL_TempTintFromGains(const int32_t gain[3], int32_t* temp, int32_t* tint) {
  if (gain[0] == gain[1] && gain[1] == gain[2]) {
    *temp = 6503;
    *tint = 1000;
    return true;
  }
  // Gains below 1 count as 1, which keeps the divisions valid.
  const double R = std::max(gain[0], 1), G = std::max(gain[1], 1), B = std::max(gain[2], 1);
  const double f = std::min({256 / R, 256 / G, 256 / B});
  const double ri = (256 / R) / f, gi = (256 / G) / f, bi = (256 / B) / f;
  const double want = bi / ri;
  double lo = 2000, hi = 15000, cur = 8500, r = 1, g = 1, b = 1;
  // Bisection on the blue to red ratio, which rises with temperature: too much blue lowers the
  // upper bound. The range of 13000 K falls to 10 K or less after 11 halvings.
  do {
    PL_CCTToRGB(cur, &r, &g, &b);
    if (b / r > want) hi = cur;
    else lo = cur;
    cur = (lo + hi) / 2;
  } while (hi - lo > 10);
  *temp = static_cast<int32_t>(cur);
  // Tint is the green left over once temperature is settled: the model's green to red ratio
  // divided by the one the gains imply.
  const double ti = 1000 * (g / r) / (gi / ri);
  *tint = std::isfinite(ti) ? static_cast<int32_t>(std::clamp(ti, -1e9, 1e9)) : 0;
  return *temp >= 2000 && *temp <= 15000 && *tint >= 200 && *tint <= 2500;
}

// Refreshes only wbGain from the head's temperature and tint; the gain table is not rebuilt here.
template <typename T>
void PL_TempTintToGains(PLContextT<T>* ctx) {
  PL_WBFromTempTint(ctx->head.WhiteBalanceTemp, ctx->head.WhiteBalanceTint, ctx->wbGain);
}

template <typename T>
void PL_StoreWBGain(PLContextT<T>* ctx, int32_t r, int32_t g, int32_t b) {
  int32_t gain[3] = {r, g, b};
  if (ctx->tempTintMode) {
    int32_t temp, tint;
    // Gains outside the temperature and tint range cannot be kept as they are. The pair is clamped
    // and the gains recomputed from it, so that both describe the same setting.
    if (!PL_TempTintFromGains(gain, &temp, &tint)) {
      temp = std::clamp(temp, 2000, 15000);
      tint = std::clamp(tint, 200, 2500);
      PL_WBFromTempTint(temp, tint, gain);
    }
    ctx->head.WhiteBalanceTemp = temp;
    ctx->head.WhiteBalanceTint = tint;
    std::copy(gain, gain + 3, ctx->wbGain);
    PL_UpdateWBGainLut(ctx);
    RegWriteDword(ctx->registryKey, u"WhiteBalanceTemp", static_cast<std::uint32_t>(temp));
    RegWriteDword(ctx->registryKey, u"WhiteBalanceTint", static_cast<std::uint32_t>(tint));
    return;
  }
  if (gain[0] == gain[1] && gain[1] == gain[2]) {
    gain[0] = gain[1] = gain[2] = 128;
  } else {
    // In RGB mode the largest gain becomes 128 and the others shrink in proportion, with rounding.
    // Gains 512, 256 and 320 give 128, 64 and 80. Negative gains count as 0.
    const std::int64_t m = std::max({gain[0], gain[1], gain[2]});
    for (int32_t& v : gain) {
      const std::uint64_t q =
          m > 0 ? (static_cast<std::uint64_t>(std::max(v, 0)) * 128 + static_cast<std::uint64_t>(m) / 2) /
                      static_cast<std::uint64_t>(m)
                : 0;
      v = static_cast<int32_t>(std::min<std::uint64_t>(q > 0xFFFFFFFFu ? 0 : q, 128));
    }
  }
  std::copy(gain, gain + 3, ctx->wbGain);
  // The head carries RGB gains as R | G << 16 and B.
  ctx->head.WhiteBalanceTemp = gain[0] | (gain[1] << 16);
  ctx->head.WhiteBalanceTint = gain[2];
  PL_UpdateWBGainLut(ctx);
  // The registry holds each gain as its offset from 128, so 64 is written as -64 in 32-bit two's
  // complement. Whoever reads the value must add 128 again.
  RegWriteDword(ctx->registryKey, u"WBGainR", static_cast<std::uint32_t>(gain[0] - 128));
  RegWriteDword(ctx->registryKey, u"WBGainG", static_cast<std::uint32_t>(gain[1] - 128));
  RegWriteDword(ctx->registryKey, u"WBGainB", static_cast<std::uint32_t>(gain[2] - 128));
}

// Assumes the measured area is grey on average and scales red and blue to match green. With equal
// initial gains, means of 50, 100 and 80 give 512, 256 and 320. The means are first multiplied by
// initWBGain.
template <typename T>
void PL_ApplyWBResult(PLContextT<T>* ctx, double sR, double sG, double sB, double nR, double nG, double nB) {
  double mR = nR > 0 ? sR / nR : 0, mG = nG > 0 ? sG / nG : 0, mB = nB > 0 ? sB / nB : 0;
  constexpr double kTiny = 1.0 / (1 << 23);
  // A black red or blue channel makes red almost zero, which normally drives its gain out of
  // range. The check after gainOf then falls back to neutral gains.
  if (mR <= kTiny || mB <= kTiny) mR = 1e-10;
  auto gainOf = [&](double m, int idx) {
    const double v = 256.0 * (mG * ctx->initWBGain[1]) / (m * ctx->initWBGain[idx]);
    if (!std::isfinite(v) || v > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(v);
  };
  int32_t gR = gainOf(mR, 0), gB = gainOf(mB, 2);
  if (gR <= 0 || gB <= 0) gR = gB = 256;
  PL_StoreWBGain(ctx, gR, 256, gB);
}

template <typename T>
void PL_ApplyBBResult(PLContextT<T>* ctx, double sR, double sG, double sB, double nR, double nG, double nB) {
  // The level is unsigned 16-bit but the head's field is signed, so the bits are kept: 40000 is
  // stored as -25536. Readers must cast back to uint16_t, as the callback code below does. A count
  // of 0 gives level 0.
  auto level = [](double s, double n) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(n > 0 ? std::clamp(s / n, 0.0, 65535.0) : 0));
  };
  ctx->head.blackBalance[0] = level(sR, nR);
  ctx->head.blackBalance[1] = level(sG, nG);
  ctx->head.blackBalance[2] = level(sB, nB);
  if (ctx->cameraBlackBalance && ctx->ispBlackCallback) {
    const std::uint16_t lv[3] = {static_cast<std::uint16_t>(ctx->head.blackBalance[0]),
                                 static_cast<std::uint16_t>(ctx->head.blackBalance[1]),
                                 static_cast<std::uint16_t>(ctx->head.blackBalance[2])};
    ctx->ispBlackCallback(lv, ctx->ispContext);
  }
}

// Reports the stored result through the callback that fits the mode. RGB gains go out as offsets
// from 128, the same form the registry holds.
template <typename T>
void PL_NotifyWhiteBalance(PLContextT<T>* ctx) {
  if (ctx->tempTintMode) {
    if (ctx->tempTintCallback)
      ctx->tempTintCallback(ctx->head.WhiteBalanceTemp, ctx->head.WhiteBalanceTint, ctx->tempTintContext);
    return;
  }
  if (ctx->wbGainCallback) {
    const int32_t g[3] = {ctx->wbGain[0] - 128, ctx->wbGain[1] - 128, ctx->wbGain[2] - 128};
    ctx->wbGainCallback(g, ctx->wbGainContext);
  }
}

namespace {

// The estimate's rectangle in the frame: moved into the roi, clipped, halved n times with even bounds.
struct Area {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool ok = false;
  double count() const { return static_cast<double>(x1 - x0) * (y1 - y0); }
};

template <typename T>
Area EstimateArea(const PLContextT<T>* ctx, const RECT& rect, const RECT* roi, int n, int w, int h, const char* name) {
  Area a;
  // Works on a copy, so the context's rectangle stays in full-frame coordinates.
  RECT r = rect;
  int W = ctx->frameWidth, H = ctx->frameHeight;
  if (roi) {
    if (r.left < roi->left || r.right > roi->right || r.top < roi->top || r.bottom > roi->bottom) {
      PL_Trace("%s, bad rc, ae = [%d, %d, %d, %d], roi = [%d, %d, %d, %d]", name, static_cast<int>(r.left),
               static_cast<int>(r.top), static_cast<int>(r.right), static_cast<int>(r.bottom),
               static_cast<int>(roi->left), static_cast<int>(roi->top), static_cast<int>(roi->right),
               static_cast<int>(roi->bottom));
      return a;
    }
    r.left -= roi->left;
    r.right -= roi->left;
    r.top -= roi->top;
    r.bottom -= roi->top;
    W = roi->right - roi->left;
    H = roi->bottom - roi->top;
  }
  // Clipping happens at full size, before the division by n, because the rectangle and W and H
  // share that scale.
  a.x0 = std::max<int>(0, r.left);
  a.x1 = std::min<int>(W, r.right);
  a.y0 = std::max<int>(0, r.top);
  a.y1 = std::min<int>(H, r.bottom);
  if (a.x0 >= a.x1 || a.y0 >= a.y1) return a;
  if (n > 1) {
    // n is a divisor, so 2 halves the bounds. Clearing the lowest bit makes each bound even, which
    // keeps whole 2 x 2 Bayer cells: 203 / 2 = 101 becomes 100.
    for (int* v : {&a.x0, &a.x1, &a.y0, &a.y1}) *v = (*v / n) & ~1;
  }
  // Never outside the frame as delivered.
  a.x1 = std::min(a.x1, w);
  a.y1 = std::min(a.y1, h);
  a.ok = a.x0 < a.x1 && a.y0 < a.y1;
  // The summing loops read stored row h - 1 - y, so a top-down frame needs mirrored rows.
  if (a.ok && ctx->topDown) PL_MirrorRows(a.y0, a.y1, h);
  return a;
}

// Reads n 64-bit sums starting at index first behind the image. The callers use index 3 for white
// balance and 6 for black balance; a mono frame has its single black sum at 3.
void ReadSums(const void* frame, std::size_t imageBytes, int first, int n, double* out) {
  std::int64_t s[3] = {};
  std::memcpy(s, static_cast<const std::uint8_t*>(frame) + imageBytes + 8 * first, 8 * n);
  for (int i = 0; i < n; ++i) out[i] = static_cast<double>(s[i]);
  if (n == 3) PL_Trace("%s, %f, %f, %f", "CameraSums", out[0], out[1], out[2]);
}

template <typename T>
void BayerSums(const PLContextT<T>* ctx, const T* raw, int w, int h, const Area& a, double s[3], double c[3]) {
  for (int y = a.y0; y < a.y1; ++y) {
    const int m = h - 1 - y;
    const T* row = raw + static_cast<std::size_t>(m) * w;
    for (int x = a.x0; x < a.x1; ++x) {
      // The colour is looked up with the stored row m rather than the picture row y, so bayerType
      // must describe the frame as it lies in memory. Counts are kept per channel, as green
      // usually has twice as many sites.
      const int ch = PL_SiteColour(ctx->bayerType, x, m);
      s[ch] += row[x];
      c[ch] += 1;
    }
  }
}

}  // namespace

template <typename T>
void PL_AwbEstimate(PLContextT<T>* ctx, const void* frame, int w, int h, const RECT* roi, int n, bool rgb) {
  if (!ctx || !frame) return;
  const char* name = rgb ? "WhiteBalanceInitBmp" : "WhiteBalanceInit";
  const Area a = EstimateArea(ctx, ctx->awbRect, roi, n, w, h, name);
  // An unusable rectangle ends the estimate with no gains stored and no callback made.
  if (!a.ok) return;
  double s[3] = {}, c[3] = {};
  if (ctx->cameraIsp) {
    ReadSums(frame, static_cast<std::size_t>(w) * h * (rgb ? 2 : sizeof(T)), 3, 3, s);
    // Each camera sum is divided by the full pixel count of the area, not by the sites of its
    // colour.
    c[0] = c[1] = c[2] = a.count();
  } else if (rgb) {
    const int spp = ctx->bytesPerPixel >= 4 ? 4 : 3;
    const std::size_t pitch = PL_Pitch<std::uint8_t>(w, spp);
    const int rp = ctx->ColorBGR ? 2 : 0, bp = ctx->ColorBGR ? 0 : 2;
    const auto* img = static_cast<const std::uint8_t*>(frame);
    for (int y = a.y0; y < a.y1; ++y) {
      const std::uint8_t* row = img + static_cast<std::size_t>(h - 1 - y) * pitch;
      for (int x = a.x0; x < a.x1; ++x) {
        s[0] += row[x * spp + rp];
        s[1] += row[x * spp + 1];
        s[2] += row[x * spp + bp];
      }
    }
    c[0] = c[1] = c[2] = a.count();
  } else {
    BayerSums(ctx, static_cast<const T*>(frame), w, h, a, s, c);
  }
  // The gains must be stored before the notification, which reads them from the context.
  PL_ApplyWBResult(ctx, s[0], s[1], s[2], c[0], c[1], c[2]);
  PL_NotifyWhiteBalance(ctx);
}

template <typename T>
void PL_AbbEstimate(PLContextT<T>* ctx, const void* frame, int w, int h, const RECT* roi, int n, bool mono) {
  if (!ctx || !frame) return;
  const bool rgbFrame = !mono && ctx->pixelFormat >= YUV411 && ctx->pixelFormat <= RGB888;
  const char* name = mono ? "BlackBalanceInitMono" : rgbFrame ? "BlackBalanceInitBmp" : "BlackBalanceInit";
  const Area a = EstimateArea(ctx, ctx->abbRect, roi, n, w, h, name);
  if (!a.ok) return;
  const std::size_t image = static_cast<std::size_t>(w) * h * (rgbFrame ? 2 : sizeof(T));
  double s[3] = {}, c[3] = {};
  // A mono frame has one level, written to all three entries so that later code need not treat it
  // differently.
  if (mono) {
    double sum = 0;
    if (ctx->cameraBlackBalance) {
      ReadSums(frame, image, 3, 1, &sum);
    } else {
      const T* raw = static_cast<const T*>(frame);
      for (int y = a.y0; y < a.y1; ++y)
        for (int x = a.x0; x < a.x1; ++x) sum += raw[static_cast<std::size_t>(h - 1 - y) * w + x];
    }
    const double mean = sum / a.count();
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(std::clamp(mean, 0.0, 65535.0)));
    for (auto& b : ctx->head.blackBalance) b = v;
    if (ctx->cameraBlackBalance && ctx->ispBlackCallback) {
      const std::uint16_t lv[3] = {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v),
                                   static_cast<std::uint16_t>(v)};
      ctx->ispBlackCallback(lv, ctx->ispContext);
    }
    return;
  }
  // Order matters: camera sums are taken first for any colour frame, and raw pixels are summed
  // only without them.
  if (ctx->cameraBlackBalance) {
    ReadSums(frame, image, 6, 3, s);
  } else if (!rgbFrame) {
    BayerSums(ctx, static_cast<const T*>(frame), w, h, a, s, c);
    PL_ApplyBBResult(ctx, s[0], s[1], s[2], c[0], c[1], c[2]);
    return;
  }
  // RGB frames without the camera's black sums estimate nothing: the levels become 0.
  c[0] = c[1] = c[2] = a.count();
  PL_ApplyBBResult(ctx, s[0], s[1], s[2], c[0], c[1], c[2]);
}

// White balances a packed blue, green, red image in place, measuring in the given rectangle and
// correcting the whole picture. It returns 0 when pixels were changed and 1 when nothing was done:
// bad arguments, an empty rectangle, unusable gains or an image already in balance.
int32_t AwbOnceImage(void* image, int width, int height, int left, int top, int right, int bottom, int bitDepth) {
  if (!image || width < 1 || height < 1) return 1;
  const bool deep = bitDepth >= 9;
  if (deep && bitDepth > 16) return 1;
  // Rows are padded to 4 bytes. A width of 5 at 24 bits gives (120 + 31) / 32 * 4 = 16 bytes.
  const std::size_t pitch = (static_cast<std::size_t>(deep ? 48 : 24) * width + 31) / 32 * 4;
  const int x0 = std::max(0, left), x1 = std::min(width, right), y0 = std::max(0, top), y1 = std::min(height, bottom);
  if (x0 >= x1 || y0 >= y1) return 1;
  auto* bytes = static_cast<std::uint8_t*>(image);
  auto sample = [&](std::size_t row, int x, int k) -> std::uint32_t {
    const std::uint8_t* p = bytes + row * pitch;
    if (!deep) return p[3 * x + k];
    std::uint16_t v;
    // Two-byte samples are copied out byte by byte, since the image pointer need not be aligned
    // for 16-bit access.
    std::memcpy(&v, p + 2 * (3 * x + k), 2);
    return v;
  };
  double s[3] = {};
  for (int y = y0; y < y1; ++y) {
    const std::size_t row = static_cast<std::size_t>(height - 1 - y);
    for (int x = x0; x < x1; ++x)
      for (int k = 0; k < 3; ++k) s[k] += sample(row, x, k);
  }
  const double n = static_cast<double>(x1 - x0) * (y1 - y0);
  double mB = s[0] / n, mG = s[1] / n, mR = s[2] / n;
  constexpr double kTiny = 1.0 / (1 << 23);
  if (mR <= kTiny || mB <= kTiny) mR = 1e-10;
  auto gain = [](double v) -> int64_t {
    if (!std::isfinite(v) || v > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int64_t>(v);
  };
  const int64_t gR = gain(256 * mG / mR);
  if (gR <= 0) return 1;
  const int64_t gB = gain(256 * mG / mB);
  if (gB <= 0) return 1;
  if (gR == 256 && gB == 256) return 1;
  // Dividing by the smallest gain makes every factor at least 1, so a clipped white stays white
  // instead of taking on a tint. Gains of 128 for red and 320 for blue give factors 1 for red, 2
  // for green and 2.5 for blue.
  const double v = static_cast<double>(std::min<int64_t>({gR, 256, gB}));
  const double f[3] = {gB / v, 256 / v, gR / v};  // blue, green, red as stored
  const std::uint32_t maxV = deep ? (1u << bitDepth) - 1 : 255;
  // Three tables lie one after another, each with an entry for 0 to maxV, so channel k starts at k
  // * (maxV + 1).
  std::vector<std::uint32_t> lut(3 * (static_cast<std::size_t>(maxV) + 1));
  for (int k = 0; k < 3; ++k)
    for (std::uint32_t i = 0; i <= maxV; ++i)
      lut[k * (maxV + 1) + i] = std::min<std::uint32_t>(maxV, static_cast<std::uint32_t>(i * f[k]));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = bytes + static_cast<std::size_t>(y) * pitch;
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) {
        if (!deep) {
          p[3 * x + k] = static_cast<std::uint8_t>(lut[k * 256 + p[3 * x + k]]);
        } else {
          std::uint16_t s16;
          std::memcpy(&s16, p + 2 * (3 * x + k), 2);
          // Samples above the depth keep the top value rather than reading past the table.
          const std::uint16_t o = static_cast<std::uint16_t>(lut[k * (maxV + 1) + std::min<std::uint32_t>(s16, maxV)]);
          std::memcpy(p + 2 * (3 * x + k), &o, 2);
        }
      }
  }
  return 0;
}

// Only records the request; nothing is measured here. It is refused in RGB gain mode, before a
// context exists and for monochrome cameras, and a refusal leaves the earlier callback in place.
HRESULT PLHlperBase::PL_AwbOnce(PLTempTintCallback done, void* doneCtx) {
  PL_Trace("%s", "PL_AwbOnce");
  if (!wbTempTintMode) return E_NOTIMPL;
  if (!ctx8 && !ctx16) return E_UNEXPECTED;
  if (Monochrome()) return E_NOTIMPL;
  // The callback is stored before the flag is raised, so a new request is not pending with an
  // older callback.
  tempTintDone = done;
  tempTintDoneCtx = doneCtx;
  if (ctx8) ctx8->awbOnePushPending = 1;
  if (ctx16) ctx16->awbOnePushPending = 1;
  return S_OK;
}

// The counterpart of PL_AwbOnce for RGB gain mode; whichever method does not fit the mode returns
// E_NOTIMPL.
HRESULT PLHlperBase::PL_AwbInit(PLWbGainCallback done, void* doneCtx) {
  PL_Trace("%s", "PL_AwbInit");
  if (wbTempTintMode) return E_NOTIMPL;
  if (!ctx8 && !ctx16) return E_UNEXPECTED;
  awbDone = done;
  awbDoneCtx = doneCtx;
  // A grey context leaves the request unset.
  if (ctx8 && ctx8->isColour) ctx8->awbOnePushPending = 1;
  if (ctx16 && ctx16->isColour) ctx16->awbOnePushPending = 1;
  return S_OK;
}

// Black balance works in both white balance modes and for grey cameras, so a context is the only
// condition.
HRESULT PLHlperBase::PL_AbbOnce(PLBlackBalanceCallback done, void* doneCtx) {
  PL_Trace("%s", "PL_AbbOnce");
  if (!ctx8 && !ctx16) return E_UNEXPECTED;
  abbDone = done;
  abbDoneCtx = doneCtx;
  if (ctx8) ctx8->abbOnePushPending = 1;
  if (ctx16) ctx16->abbOnePushPending = 1;
  return S_OK;
}

template void PL_TempTintToGains(PLContext8*);
template void PL_TempTintToGains(PLContext16*);
template void PL_StoreWBGain(PLContext8*, int32_t, int32_t, int32_t);
template void PL_StoreWBGain(PLContext16*, int32_t, int32_t, int32_t);
template void PL_ApplyWBResult(PLContext8*, double, double, double, double, double, double);
template void PL_ApplyWBResult(PLContext16*, double, double, double, double, double, double);
template void PL_ApplyBBResult(PLContext8*, double, double, double, double, double, double);
template void PL_ApplyBBResult(PLContext16*, double, double, double, double, double, double);
template void PL_NotifyWhiteBalance(PLContext8*);
template void PL_NotifyWhiteBalance(PLContext16*);
template void PL_AwbEstimate(PLContext8*, const void*, int, int, const RECT*, int, bool);
template void PL_AwbEstimate(PLContext16*, const void*, int, int, const RECT*, int, bool);
template void PL_AbbEstimate(PLContext8*, const void*, int, int, const RECT*, int, bool);
template void PL_AbbEstimate(PLContext16*, const void*, int, int, const RECT*, int, bool);

}  // namespace zorvik

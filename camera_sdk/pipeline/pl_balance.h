// White and black balance: temperature/tint and RGB gains, the one-push estimates on Bayer, RGB and
// grey frames, storing a new balance with its registry values, and the white balance of a caller's
// image.
#pragma once

#include <cstdint>

#include "camera_sdk/pipeline/pl_context.h"

namespace zorvik {

// Daylight white of a temperature in normalised linear sRGB (largest component 1).
void PL_CCTToRGB(double kelvin, double* r, double* g, double* b);
// Gains (256 = 1.0) of a temperature and tint; both clamped to their ranges.
void PL_WBFromTempTint(int32_t temp, int32_t tint, int32_t gain[3]);
// Temperature and tint of three gains; true when both are in range (they are written in any case).
bool PL_TempTintFromGains(const int32_t gain[3], int32_t* temp, int32_t* tint);

template <typename T>
void PL_ApplyWBResult(PLContextT<T>* ctx, double sumR, double sumG, double sumB, double nR, double nG, double nB);
template <typename T>
void PL_ApplyBBResult(PLContextT<T>* ctx, double sumR, double sumG, double sumB, double nR, double nG, double nB);
// New gains into wbGain (rescaled in RGB-gain mode, converted in temperature/tint mode), the LUT and
// the registry.
template <typename T>
void PL_StoreWBGain(PLContextT<T>* ctx, int32_t r, int32_t g, int32_t b);
template <typename T>
void PL_NotifyWhiteBalance(PLContextT<T>* ctx);

// White balance of a bottom-up BGR image of 8 (bitDepth < 9) or 9..16 bits from the rectangle's means,
// applied to the whole image. 0 when the image changed, 1 when not.
int32_t AwbOnceImage(void* image, int width, int height, int left, int top, int right, int bottom, int bitDepth);

}  // namespace zorvik

// The pixel stages of the pipeline and the tables behind them: black level, white-balance LUT,
// demosaic dispatch, grey expansion, vignetting, colour and tone, levels, display curves, sharpening,
// resampling to the output size, negative, and the clamped registry readers and writers.
// Every stage has an 8-bit and a 16-bit instance (T = uint8_t or uint16_t).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "camera_sdk/pipeline/pl_context.h"

namespace zorvik {

// Row pitch in samples of an image of the context's depth.
template <typename T>
inline std::size_t PL_Pitch(int width, int samplesPerPixel) {
  return sizeof(T) == 1 ? quilmar::kernels::RowSamples8(width, samplesPerPixel)
                        : quilmar::kernels::RowSamples16(width, samplesPerPixel);
}

// An image of the pipeline: its samples, size, samples per pixel and row pitch in samples.
template <typename T>
struct PLImage {
  T* data;
  int width, height, channels;
  std::size_t stride;
};
// An image whose rows lie at the pipeline's pitch for its width.
template <typename T>
inline PLImage<T> PL_Image(T* data, int width, int height, int samplesPerPixel) {
  return {data, width, height, samplesPerPixel, PL_Pitch<T>(width, samplesPerPixel)};
}

// Rows [top, bottom) of a frame h rows tall counted from its other end: the stages count rows from the
// bottom of memory, a top-down frame holds the picture's top first.
template <typename N>
inline void PL_MirrorRows(N& top, N& bottom, int h) {
  const N t = static_cast<N>(h - bottom);
  bottom = static_cast<N>(h - top);
  top = t;
}

// Colour (0 R, 1 G, 2 B) of the raw site (x, y) of a Bayer type.
int PL_SiteColour(int bayerType, int x, int y);

template <typename T>
void PL_BlackLevelSubtract(int bayerType, const T level[3], int width, int height, T* raw);
template <typename T>
void PL_ApplyRawWBLut(int bayerType, const T* lutR, const T* lutG, const T* lutB, int width, int height, T* raw,
                      const std::uint64_t* gains = nullptr);
// The same from the rows in into the rows out (in may be out); in's first row keeps the sites. gains:
// the tables as 32-bit fixed-point R, G, B factors that give every entry (PLContextT::wbGain32), for
// 16-bit samples to multiply instead of looking up, or null.
template <typename T>
void PL_ApplyRawWBLutTo(int bayerType, const T* lutR, const T* lutG, const T* lutB, int width, int height, const T* in,
                        T* out, const std::uint64_t* gains = nullptr);
// The context's raw tables from n rows into rows (which may be the same rows): white balance unless
// the camera balances (and balance is set), then the raw LUT when its switch is on. The first row is
// even in the frame, which keeps the sites.
template <typename T>
void PL_ApplyRawTables(const PLContextT<T>* ctx, const T* from, T* rows, int w, int n, bool balance = true);
// out[i] = tables[i % period][in[i]] for period 1, 2 or 3 of 256-entry tables; in may be out.
void PL_LutBytes(const std::uint8_t* in, std::uint8_t* out, std::size_t n, const std::uint8_t* const* tables,
                 int period);
// row[x] = (x even ? even : odd)[row[x]] over a row of 16-bit samples with 65536-entry tables.
void PL_LutPairs16(const std::uint16_t* in, std::uint16_t* out, int width, const std::uint16_t* even,
                   const std::uint16_t* odd);
// The same where the tables are min(v x F >> 32, mx) for the even and odd factors F: multiplied where
// the processor has the vectors, looked up for the rest.
void PL_GainPairs16(const std::uint16_t* in, std::uint16_t* out, int width, const std::uint64_t gain[2],
                    std::uint16_t mx, const std::uint16_t* even, const std::uint16_t* odd);
// The same for bytes, with tables min(v x F >> 16, mx).
void PL_GainPairs8(const std::uint8_t* in, std::uint8_t* out, int width, const std::uint64_t gain[2], std::uint8_t mx,
                   const std::uint8_t* even, const std::uint8_t* odd);
template <typename T>
void PL_SubtractConst(int width, int height, T* frame, T k);
inline void PL_SubtractConst8(int width, int height, std::uint8_t* frame, std::uint8_t k) {
  PL_SubtractConst<std::uint8_t>(width, height, frame, k);
}
inline void PL_SubtractConst16(int width, int height, std::uint16_t* frame, std::uint16_t k) {
  PL_SubtractConst<std::uint16_t>(width, height, frame, k);
}
template <typename T>
void PL_DfcSubtract(int width, int height, T* frame, const T* dark);
template <typename T>
void PL_ApplyRawLut(const T* lut, std::size_t count, T* frame);

// Scratch memory of a still, so that a still can run beside the video road of the same context.
template <typename T>
struct PLStillScratch {
  std::vector<T> usmCopy, usmBlurred, usmScratch;
  quilmar::kernels::RotateScratch rotate;
  quilmar::kernels::DemosaicM3Context m3;
};

// m3: scratch of method 3 (the context's own when null).
template <typename T>
void PL_Demosaic(PLContextT<T>* ctx, int bayerType, int method, int width, int height, const T* raw, T* out,
                 quilmar::kernels::DemosaicM3Context* m3 = nullptr);
template <typename T>
void PL_MonoExpand(PLContextT<T>* ctx, int width, int height, const T* grey, T* out);

template <typename T>
void PL_BuildVignetTable(const PLContextT<T>* ctx, int width, int height, int32_t* radius, double* gain);
// Number of radii of a frame: entries of the gain table are this plus one.
int PL_VignetRadii(int width, int height);
template <typename T>
void PL_Vignetting(const PLContextT<T>* ctx, T* image, int width, int rows, const int32_t* radius, const double* gain);

template <typename T>
void PL_ColorStage(const PLContextT<T>* ctx, int monochrome, int width, int rows, T* image);
template <typename T>
void PL_ApplyToneGrey(const T* tone, int width, int rows, T* image, int samplesPerPixel);
template <typename T>
void PL_ApplyLevels(int monochrome, const T* levelLut, std::size_t tableSize, int width, int rows, T* image,
                    int samplesPerPixel, bool bgr);
template <typename T>
const T* PL_GetCurveLut(const PLContextT<T>* ctx, int bitDepth);
template <typename T>
void PL_ApplyCurve(const T* curve, int width, int rows, T* image, int samplesPerPixel);
template <typename T>
void PL_UnsharpMask(PLContextT<T>* ctx, T* image, int width, int height, PLStillScratch<T>* still = nullptr);

// Built-in display curve of a depth (8, 10, 12, 14; any other depth uses 16).
const std::uint8_t* PL_BuiltinCurve8();
const std::uint16_t* PL_BuiltinCurveDeep(int bitDepth);
void PL_BuildLogCurve8(double a, double b, double c, std::uint8_t table[256]);
void PL_BuildLogCurve16(double a, double b, double c, int bitDepth, std::uint16_t* table);

// Tone LUT of tmax + 1 entries (tmax = 2^bitDepth - 1); final is applied last when given.
void CalcToneCurveLut(std::uint8_t* dst, int bitDepth, int contrast, int brightness, int gamma,
                      const std::uint8_t* final);
void CalcToneCurveLut(std::uint16_t* dst, int bitDepth, int contrast, int brightness, int gamma,
                      const std::uint16_t* final);

// Resampling of the processed frame to the output size; both images have the output's samples per
// pixel, and the output may be the processed frame itself.
void PL_CopyToOutput(PLImage<std::uint8_t> out, PLImage<std::uint8_t> proc);
void PL_CopyToOutput16(PLImage<std::uint16_t> out, PLImage<std::uint16_t> proc);
void PL_Negative(std::uint8_t* frame, int width, int rows, int bytesPerPixel);
void PL_Negative16(std::uint16_t* frame, int width, int rows, int samplesPerPixel, int bitDepth);
void UnsharpMask16(const std::uint16_t* src, std::uint16_t* dst, std::uint16_t* blurred, std::uint16_t* scratch,
                   int samplesPerPixel, int bitDepth, int width, int height, int strength, int radius, int threshold);
int PL_BayerShift(int bayerType, int left, int top);

// Defect repair on a raw frame of width x height samples from a list of (x, y, interior) triples.
// With a region only the points inside it are repaired, relative to it. Points whose neighbours lie
// outside the frame take the border rule; points outside the frame are left out.
template <typename T>
void PL_RepairDefectsBayer(int count, const int32_t* points, int width, int height, T* frame, const RECT* roi);
template <typename T>
void PL_RepairDefectsMono(int count, const int32_t* points, int width, int height, T* frame, const RECT* roi);
// Packed 4:2:2 frames (two bytes a pixel): the first byte of each enabled point from its neighbours.
void PL_FixDefectsYuv(int count, const int32_t* points, int width, int height, std::uint8_t* frame);

// Luma tables of every byte value: 0.299 v, 0.587 v, 0.114 v as doubles and truncated to integers.
struct PLLumaTables {
  double r[256], g[256], b[256];
  int32_t ri[256], gi[256], bi[256];
};
const PLLumaTables& PL_LumaTables();

// Flip by mirrorDirection, negative and rotation of a finished image.
// E is the image's sample type, which may differ from the context's (8-bit output of a 16-bit pipeline).
template <typename T, typename E>
void PL_Finish(PLContextT<T>* ctx, E* image, int width, int height, int samplesPerPixel, int bitDepth,
               quilmar::kernels::RotateScratch* rotate = nullptr);

// Registry readers and writers under HKEY_CURRENT_USER\key. A null key, a missing key or value, or a
// value that is not a 4-byte DWORD gives the default.
int32_t RegReadIntClamped(const char16_t* key, std::u16string_view name, int32_t def, int32_t min, int32_t max);
std::uint32_t RegReadUIntClamped(const char16_t* key, std::u16string_view name, std::uint32_t def, std::uint32_t min,
                                 std::uint32_t max);
int32_t RegReadRectCoord(const char16_t* key, std::u16string_view name, int32_t def);
// True with the value when it is present as a 4-byte DWORD.
bool RegReadDword(const char16_t* key, std::u16string_view name, std::uint32_t* out);
// Creates the key when needed; failures are ignored.
void RegWriteDword(const char16_t* key, std::u16string_view name, std::uint32_t value);
// Writes only when the key exists already.
void RegWriteDwordExisting(const char16_t* key, std::u16string_view name, std::uint32_t value);
void RegWriteSkip(const char16_t* key, std::uint32_t value);
void RegWriteFrameRate(const char16_t* key, std::uint16_t level);
void RegWritePrecise(const char16_t* key, std::uint32_t value, std::uint32_t resolution, bool deep);
void RegWriteBandwidth(const char16_t* key, std::uint32_t percent);

// Pipeline traces ("#:" lines) go through the SDK's trace writer once the core installs it.
using PLTraceSink = void (*)(const char* line);
void SetPipelineTraceSink(PLTraceSink sink, bool (*enabled)());
void PL_Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zorvik

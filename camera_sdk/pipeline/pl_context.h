// PLContext: the per-frame state of one camera's image pipeline at one resolution and one sample depth,
// in an 8-bit instance (tables of 256 byte entries) and a 16-bit instance (tables of 65536 16-bit
// entries). The first 160 bytes, the settings head, are copied across rebuilds and into presets and are
// saved value by value under the camera's registry key.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camera_sdk/include/quilmar.h"
#include "camera_sdk/kernels/kernels.h"
#include "platform/base/event.h"
#include "platform/base/wintypes.h"

namespace kbase {
class Registry;
}

namespace zorvik {

// ---- settings head (little-endian, packed, 160 bytes) ---------------------------------------------

#pragma pack(push, 1)
struct PLSettingsHead {
  std::uint8_t pipeSwitches;        // bit 2: raw LUT on; bits 6, 7: band workers run
  std::uint8_t AutoExposureTarget;  // 16..220
  std::uint16_t expoAGain;
  std::int32_t AutoExposureEnable;
  std::uint32_t expoTime;
  std::int32_t hue;         // -180..180
  std::int32_t saturation;  // 0..255, 128 neutral
  std::int32_t brightness;  // -64..64
  std::int32_t contrast;    // -100..100
  std::int32_t gamma;       // 20..180, 100 neutral
  std::int32_t monochrome;
  std::int32_t mirrorDirection;   // 1 horizontal, 2 vertical
  std::int32_t WhiteBalanceTemp;  // temp/tint mode: temperature; RGB mode: R | G << 16
  std::int32_t WhiteBalanceTint;  // temp/tint mode: tint; RGB mode: B
  std::uint8_t levelLow[4];       // output byte order, entry 3 grey
  std::uint8_t levelHigh[4];
  std::int32_t aeRectNorm[4];  // 1/10,000,000 of the frame
  std::int32_t awbRectNorm[4];
  std::int32_t vignetEnable;
  std::uint8_t unused92[4];
  double vignetAmount;          // -100..100
  double vignetMidPoint;        // 0..0.25
  std::int32_t lightFrequency;  // 0 60 Hz, 1 50 Hz, 2 none
  std::uint32_t pipeFlags;      // see kFlag* below
  std::int32_t abbRectNorm[4];
  std::int16_t blackBalance[3];  // R, G, B in samples of the pipeline depth
  std::uint8_t unused142[2];
  std::uint8_t AePolicy;
  std::uint8_t unused145[7];
  std::int32_t AeThreshold;  // 2..15
  std::uint8_t unused156[4];
};
#pragma pack(pop)
static_assert(sizeof(PLSettingsHead) == 160);
static_assert(offsetof(PLSettingsHead, vignetAmount) == 96);
static_assert(offsetof(PLSettingsHead, pipeFlags) == 116);
static_assert(offsetof(PLSettingsHead, AePolicy) == 144);
static_assert(offsetof(PLSettingsHead, AeThreshold) == 152);

// Bits of pipeFlags.
inline constexpr std::uint32_t kFlagNegative = 1u << 0;
inline constexpr std::uint32_t kFlagRotate90 = 1u << 3;
inline constexpr std::uint32_t kFlagRotate180 = 1u << 4;
inline constexpr std::uint32_t kFlagRotate270 = 1u << 5;
inline constexpr std::uint32_t kFlagRotateMask = kFlagRotate90 | kFlagRotate180 | kFlagRotate270;
inline constexpr std::uint32_t kFlagCg1 = 1u << 6;
inline constexpr std::uint32_t kFlagCg2 = 1u << 9;
inline constexpr std::uint32_t kFlagCurve1 = 1u << 7;
inline constexpr std::uint32_t kFlagCurve2 = 1u << 8;
inline constexpr std::uint32_t kFlagLowNoise = 1u << 14;
inline constexpr int kUsmShift = 20;
inline constexpr std::uint32_t kUsmMask = 0x1FFu << kUsmShift;
inline std::uint32_t UsmStrength(std::uint32_t pipeFlags) { return (pipeFlags >> kUsmShift) & 0x1FF; }

inline constexpr std::uint8_t kSwitchRawLut = 1u << 2;
inline constexpr std::uint8_t kSwitchBands = 0xC0;

// ---- pixel formats ------------------------------------------------------------------------------

enum PixelFormat : std::uint8_t {
  RAW8 = 0,
  RAW10 = 1,
  RAW12 = 2,
  RAW14 = 3,
  RAW16 = 4,
  YUV411 = 5,
  YUV422 = 6,
  PACKED24 = 7,
  RGB888 = 8,
  MOSAIC8 = 9,
  MOSAIC12 = 10,
  YUV422B = 11,
  kPixelFormatCount = 12,
};
// Capability flag that offers each format, bits and bytes per pixel.
inline constexpr std::uint64_t kFormatCapFlag[12] = {QUILMAR_FLAG_RAW8,    QUILMAR_FLAG_RAW10,    QUILMAR_FLAG_RAW12,
                                                     QUILMAR_FLAG_RAW14,   QUILMAR_FLAG_RAW16,    QUILMAR_FLAG_YUV411,
                                                     QUILMAR_FLAG_YUV422,  QUILMAR_FLAG_PACKED24, QUILMAR_FLAG_RGB888,
                                                     QUILMAR_FLAG_MOSAIC8, QUILMAR_FLAG_MOSAIC12, QUILMAR_FLAG_YUV422B};
inline constexpr std::uint8_t kFormatBits[12] = {8, 10, 12, 14, 16, 12, 16, 24, 24, 8, 12, 12};
inline constexpr std::uint8_t kFormatBytes[12] = {1, 2, 2, 2, 2, 2, 2, 3, 3, 1, 2, 2};
// Formats that run in the 16-bit pipeline on a model with deep raw formats.
inline constexpr bool IsDeepFormat(unsigned f) { return (f >= 1 && f <= 4) || f == 10; }

// ---- callbacks the context holds ----------------------------------------------------------------

using PLIspMatrixCallback = void (*)(const double m[9], void* ctx);
using PLIspWbCallback = void (*)(const int32_t gain[3], void* ctx, void* pl, int32_t d);
using PLIspBlackCallback = void (*)(const std::uint16_t level[3], void* ctx);
using PLIspToneCallback = void (*)(const std::uint16_t* table, int bitDepth, void* ctx);
using PLExpoCallback = void (*)(std::uint16_t gain, void* ctx);
using PLTempTintCallback = void (*)(int32_t temp, int32_t tint, void* ctx);
using PLBlackBalanceCallback = void (*)(const std::uint16_t level[3], void* ctx);
using PLWbGainCallback = void (*)(const int32_t gain[3], void* ctx);
using PLHistogramCallback = void (*)(const float* aHistY, const float* aHistR, const float* aHistG, const float* aHistB,
                                     void* ctx);
// The user histogram of every frame: counts of the full sample depth (one array for grey, red, green
// and blue arrays for colour), bitDepth (| 0x8000 for grey), context.
using PLUserHistogramCallback = void (*)(const std::uint32_t* counts, int depth, void* ctx);
// A caller's demosaic routine: FOURCC, width, height, input, output, bit depth, context.
using PLDemosaicCallback = void (*)(std::uint32_t fourcc, int width, int height, const void* input, void* output,
                                    std::uint8_t bitDepth, void* ctx);
using PLStateCallback = void (*)(void* ctx);

// ---- creation record ----------------------------------------------------------------------------

struct PLInitParams {
  std::uint8_t pixelFormat = 0;
  std::uint32_t resolution = 0;
  int32_t outputWidth = 0, outputHeight = 0;
  int32_t frameWidth = 0, frameHeight = 0;
  int32_t maxWidth = 0, maxHeight = 0;
  std::uint8_t perResolutionExposure = 0;
  std::uint8_t wbTempTintMode = 0;
  std::uint8_t aeDefaultOn = 0;
  std::uint8_t color = 1;
  std::uint8_t antiFlicker = 0;
  std::uint8_t usb3 = 0;
  std::uint8_t isp = 0;
  std::uint8_t ispHasAbb = 0;
  std::uint8_t ispHasCurve = 0;
  std::uint8_t curveCapable = 0;
  std::uint8_t bandsAllowed = 1;
  std::uint8_t cgCapable = 0;
  std::uint8_t colorBGR = 1;
  std::uint8_t topDownOutput = 0;
  std::uint8_t lowNoiseCapable = 0, lowNoiseDefault = 0;
  std::uint8_t cameraLevels = 0;
  std::uint8_t cgDefault = 1;
  std::uint8_t aePolicyDefault = 1;
  int32_t outputFormat = 0;
  int32_t bayerType = 0;
  const char16_t* regKey = nullptr;
  const std::uint16_t* gainRange = nullptr;  // min, max, default (percent)
  const std::uint32_t* timeRange = nullptr;  // min, max, default (microseconds)
  const PLSettingsHead* settingsHead = nullptr;
  const std::uint8_t* formats = nullptr;  // 12 availability flags
  double curveParams[3] = {0.5, 1.0, 1.0};
};

// ---- the context ---------------------------------------------------------------------------------

template <typename T>
struct PLContextT;

// One band worker's record.
template <typename T>
struct PLBandWorker {
  PLContextT<T>* context = nullptr;
  std::uint32_t index = 0;
};

template <typename T>
struct PLContextT {
  static constexpr bool kDeep = sizeof(T) == 2;
  static constexpr std::size_t kTableSize = kDeep ? 65536 : 256;

  PLSettingsHead head{};

  // Band workers
  std::atomic<bool> bandsRunning{false};
  std::uint32_t bandCount = 0;
  int32_t bandMono = 0;
  PLBandWorker<T> bandWorker[3];
  std::thread bandThreads[3];
  std::unique_ptr<kbase::Event> bandStartEvent[3];
  std::unique_ptr<kbase::Event> bandDoneEvent[3];
  T* bandStart[3] = {};
  std::uint32_t bandRows[3] = {};
  // Frame of the current split: its size, and the raw frame when the bands demosaic their own rows.
  int32_t bandWidth = 0, bandHeight = 0;
  const T* bandRaw = nullptr;
  int32_t bandBayer = 0;
  std::uint8_t* bandOut8 = nullptr;  // 8-bit image the bands reduce their rows into, or null
  // Work the workers run in place of the band stages for the current split (PL_RunOnWorkers), or null.
  const std::function<void(unsigned)>* bandJob = nullptr;

  // Depth and format
  std::uint8_t bitDepth = 8;
  std::uint8_t sensorBitDepth = 8;
  std::uint8_t pixelFormat = 0;
  std::uint8_t formatFlags[12] = {};

  // Switches
  std::uint8_t usb3 = 0, cameraIsp = 0, cameraBlackBalance = 0, cameraIspTone = 0, isColour = 1;
  std::uint8_t antiFlickerCapable = 0, tempTintMode = 0, aeDefaultOn = 0, curveCapable = 0;
  std::uint8_t bandsAllowed = 0, topDown = 0, ColorBGR = 1, cgCapable = 0, cameraLevels = 0;
  std::uint8_t lowNoiseCapable = 0, lowNoiseDefault = 0, perResolutionTime = 0;
  std::uint8_t colorMatrixOn = 0;
  std::uint8_t awbOnePushPending = 0, abbOnePushPending = 0, aeRectShow = 0, wbLutOn = 0;
  std::atomic<std::uint8_t> histogramPending{0};
  std::uint8_t ffcEnabled = 0, ffcCapturing = 0, ffcValid = 0;
  std::uint8_t dfcEnabled = 0, dfcCapturing = 0, dfcValid = 0;
  std::uint8_t cgDefault = 1, aePolicyDefault = 1;

  // Bayer layout, demosaic methods and output format
  int32_t bayerType = 0;
  std::uint8_t channelTable[16] = {};
  int32_t demosaicVideo = 0, demosaicStill = 0;
  int32_t outputFormat = 0;
  std::uint8_t bytesPerPixel = 3;
  const char16_t* registryKey = nullptr;
  std::uint32_t resolutionIndex = 0;

  // Sizes
  int32_t outputWidth = 0, outputHeight = 0;
  int32_t frameWidth = 0, frameHeight = 0;
  int32_t maxWidth = 0, maxHeight = 0;

  // Caller curves (owned by the pipeline object)
  const std::uint8_t* userCurve8 = nullptr;
  const std::uint16_t* userCurveDeep = nullptr;

  // Colour matrix
  double colorMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

  // Current frame
  const RECT* frameRoi = nullptr;
  std::uint8_t frameBinning = 1;

  // Sharpening
  int32_t usmRadius = 2;
  T usmThreshold = 0;

  // Rectangles in frame pixels
  RECT aeRect{}, awbRect{}, abbRect{};

  // White balance
  int32_t wbGain[3] = {256, 256, 256};
  int32_t initWBGain[3] = {256, 256, 256};

  // Auto-exposure limits and state (controller in pl_autoexposure.cpp)
  std::uint16_t aeGain = 100;
  std::uint16_t gainMin = 100, gainMax = 100, gainDef = 100;
  std::uint32_t timeMin = 0, timeMax = 0, timeDef = 0;
  std::uint32_t aeMinTime = 0, aeMaxTime = 0;
  std::uint16_t aeMinGain = 0, aeMaxGain = 0;
  std::uint32_t appliedTime = 0;
  std::uint16_t appliedGain = 0;
  std::uint32_t aeFrameCounter = 0;
  int32_t aeStatus = 0;
  // Controller reference points (brightness, time, gain): slots 0/1 bracket the target on the policy's
  // axis, 2/3 refine the gain on the anti-flicker grid.
  int32_t aeRefBri[4] = {}, aeRefExpTime[4] = {}, aeRefGain[4] = {};
  int32_t aeLastBri = 0;
  std::uint32_t aeRectShowCount = 0;

  // Locks
  std::mutex aeLock, statsLock, ffcLock, dfcLock;

  // Histogram request
  std::atomic<std::uint32_t> histogramRequest{0};

  // Callbacks
  PLIspMatrixCallback ispMatrixCallback = nullptr;
  PLIspWbCallback ispWbCallback = nullptr;
  PLIspBlackCallback ispBlackCallback = nullptr;
  PLIspToneCallback ispToneCallback = nullptr;
  void* ispContext = nullptr;
  PLExpoCallback expoCallback = nullptr;
  void* expoContext = nullptr;
  PLTempTintCallback tempTintCallback = nullptr;
  void* tempTintContext = nullptr;
  PLBlackBalanceCallback blackBalanceCallback = nullptr;
  void* blackBalanceContext = nullptr;
  PLWbGainCallback wbGainCallback = nullptr;
  void* wbGainContext = nullptr;
  PLHistogramCallback histogramCallback = nullptr;
  void* histogramContext = nullptr;
  PLUserHistogramCallback userHistogramCallback = nullptr;
  void* userHistogramContext = nullptr;
  PLDemosaicCallback demosaicCallback = nullptr;
  void* demosaicContext = nullptr;
  PLStateCallback ffcCallback = nullptr;
  void* ffcContext = nullptr;
  PLStateCallback dfcCallback = nullptr;
  void* dfcContext = nullptr;

  // Working buffers
  std::vector<int32_t> vignetDistance;
  quilmar::kernels::RotateScratch rotateBuffer;
  std::vector<double> vignetGain;
  std::vector<std::uint32_t> ffcAccumulator, dfcAccumulator, ffcGain, ffcGainPlanes;
  std::vector<std::uint16_t> hotPixels;
  double hsbMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int32_t colorCoef[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};

  // Flat- and dark-field frame counts
  std::uint8_t ffcFrameCount = 0, ffcFramesTaken = 0, dfcFrameCount = 0, dfcFramesTaken = 0;

  // Histograms
  float histogramNorm[4][256] = {};
  std::uint32_t histogramCounts[4][256] = {};
  std::uint32_t histogramBandCounts[3][4][256] = {};  // one set per band worker

  // Display curves
  std::uint8_t logCurve8[256] = {};
  std::vector<std::uint16_t> logCurveDeep;

  // Luma table, raw LUT and scratch buffers
  int32_t lumaTable[256] = {};
  const T* rawLut = nullptr;
  std::vector<T> workBuffer;
  quilmar::kernels::DemosaicM3Context demosaicScratch;
  std::vector<T> darkFrame;
  std::vector<T> darkPlanes;
  std::vector<T> usmBlurred, usmCopy, usmScratch;
  void* extBuffer1 = nullptr;
  void* extBuffer2 = nullptr;

  // Value-indexed tables
  std::vector<int32_t> colorTables;  // 9 x kTableSize, table (r, c) at (3r + c) x kTableSize
  std::vector<T> wbLut;              // R, G, B at 0, 1, 2 x kTableSize
  // The tables as arithmetic, where it gives every entry exactly: wbLut[v] = min(v x F >> 32, the
  // table's clamp) with F = wbGain32[c] for 16-bit samples, v x F >> 16 for bytes (wbGainExact, else
  // the tables are looked up).
  std::uint64_t wbGain32[3] = {};
  std::uint8_t wbGainExact = 0;
  std::vector<T> toneLut;
  std::vector<T> levelLut;       // grey, R, G, B
  std::vector<double> yWeights;  // R, G, B weights of every value

  T maxValue() const { return static_cast<T>((1u << bitDepth) - 1); }
  const int32_t* colorTable(int r, int c) const { return colorTables.data() + (3 * r + c) * kTableSize; }
};

using PLContext8 = PLContextT<std::uint8_t>;
using PLContext16 = PLContextT<std::uint16_t>;

// ---- context operations --------------------------------------------------------------------------

// New context, or null when the output width or height of the parameters is below 1.
PLContext8* PL_Init8(const PLInitParams& p);
PLContext16* PL_Init16(const PLInitParams& p);
// Stops the workers, saves the settings head, frees the context.
void PL_Fini(PLContext8* ctx);
void PL_Fini(PLContext16* ctx);
// Starts up to n band workers (n = 0 stops nothing and starts none); returns the count running.
template <typename T>
std::uint32_t PL_StartBands(PLContextT<T>* ctx, std::uint32_t n);
// Workers for this machine: 0 below 4 processors, 1 with 4 to 7, 3 with 8 or more.
std::uint32_t PL_BandWorkersForMachine();

template <typename T>
void PL_SetByteOrder(PLContextT<T>* ctx, bool bgr);
void PL_DefaultSettings(const PLContext8* ctx, PLSettingsHead* head);
void PL_DefaultSettings(const PLContext16* ctx, PLSettingsHead* head);
template <typename T>
void PL_ApplySettings(PLContextT<T>* ctx, bool headGiven);
template <typename T>
void PL_ClampHead(const PLContextT<T>* ctx, PLSettingsHead* head);

// Frame drivers.
void PL_ProcessBayer(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* out, void* ignored, const RECT* roi,
                     std::uint8_t binning, std::uint8_t still);
void PL_ProcessBayer(PLContext16* ctx, std::uint16_t* raw, void* out, std::uint16_t* out2, const RECT* roi,
                     std::uint8_t binning, std::uint8_t still);
void PL_ProcessRgb(PLContext8* ctx, std::uint8_t* rgb, const RECT* roi, std::uint8_t binning,
                   const std::uint8_t* delivered);
void PL_ProcessMono(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* out, void* ignored, const RECT* roi,
                    std::uint8_t binning);
int PL_ProcessStill(PLContext8* ctx, std::uint8_t* raw, std::uint8_t* out, std::uint8_t outBits, int outWidth,
                    int outHeight, int frameWidth, int frameHeight);

// Setters used by the pipeline object.
template <typename T>
int PL_SetHSB(PLContextT<T>* ctx, const int32_t hsb[3]);
template <typename T>
void PL_SetContrastGamma(PLContextT<T>* ctx, int32_t contrast, int32_t gamma);
template <typename T>
void PL_SetColorMatrix(PLContextT<T>* ctx, const double m[9]);
template <typename T>
void PL_UpdateWBGainLut(PLContextT<T>* ctx);
template <typename T>
void PL_UpdateToneCurve(PLContextT<T>* ctx);
template <typename T>
void PL_BuildColorTables(PLContextT<T>* ctx);
template <typename T>
void PL_BuildLevelLut(PLContextT<T>* ctx);
// Each channel keeps low < high or becomes 0..255; the tables follow unless the camera applies levels.
template <typename T>
void PL_SetLevelRange(PLContextT<T>* ctx, const std::uint8_t low[4], const std::uint8_t high[4]);
// Lows and highs that clip about 0.6 % at each end of the darkest and brightest of four histograms.
void PL_AutoLevelsFromHistograms(const float* const hist[4], std::uint8_t low[4], std::uint8_t high[4]);

// Registry persistence of the head.
template <typename T>
void PL_SaveSettings(PLContextT<T>* ctx);
template <typename T>
void PL_LoadSettings(PLContextT<T>* ctx);
template <typename T>
void PL_RectToNormalized(const PLContextT<T>* ctx, const RECT& r, int32_t out[4]);
template <typename T>
RECT PL_RectFromNormalized(const PLContextT<T>* ctx, const int32_t norm[4]);

// The registry every pipeline reads and writes (the process-wide one unless a test set its own).
kbase::Registry& PipelineRegistry();
void SetPipelineRegistry(kbase::Registry* r);

}  // namespace zorvik

// PLHlperBase: the pipeline object of one camera. It owns the camera's single PLContext (8-bit or
// 16-bit, never both), rebuilds it on resolution and pixel-format changes, is the entry of every raw
// frame, of the preview auto-exposure road and of stills, and keeps the camera-level settings that
// outlive a context.
//
// The model half is 50 pure virtual operations. PLHlper<C> (plhlper_model.h) implements them for a
// device class C with the common defaults; C derives from its transport class and from PLHlper<C> and
// overrides the per-model ones (start-up, frame read, speed, exposure, gain) and any other it changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "camera_sdk/core/frame_packet.h"
#include "camera_sdk/pipeline/model_facts.h"
#include "camera_sdk/pipeline/pl_context.h"
#include "camera_sdk/pipeline/preset.h"
#include "camera_sdk/pipeline/settings_lock.h"
#include "platform/base/event.h"
#include "platform/base/wintypes.h"

namespace zorvik {

struct PLDefectList {
  std::uint8_t prepared = 0;
  int32_t count = -1;
  std::vector<int32_t> points;  // x, y, interior per point
};

class PLHlperBase : public Preset {
 public:
  // Capability bits read here.
  static constexpr std::uint64_t kCapAntiFlicker = QUILMAR_FLAG_CMOS, kCapMono = QUILMAR_FLAG_MONO,
                                 kCapSkip = QUILMAR_FLAG_BINSKIP_SUPPORTED, kCapFan = QUILMAR_FLAG_FAN,
                                 kCapTec = QUILMAR_FLAG_TEC_ONOFF, kCapIsp = QUILMAR_FLAG_ISP,
                                 kCapBlackLevel = QUILMAR_FLAG_BLACKLEVEL, kCapCg = QUILMAR_FLAG_CG,
                                 kCapHeater = QUILMAR_FLAG_HEAT, kCapLowNoise = QUILMAR_FLAG_LOW_NOISE,
                                 kCapLevels = QUILMAR_FLAG_LEVELRANGE_HARDWARE;

  // The model's row gives the sizes, speeds, fan, frame buffer and defect lists; capFlags are the flags
  // the pipeline reads (the row's own, or those of the model record the camera was opened with); width
  // and height are the starting frame.
  PLHlperBase(const char16_t* regKey, const ModelFacts& facts, std::uint64_t capFlags, int32_t width, int32_t height,
              std::uint8_t wbTempTintMode, std::uint8_t aeDefaultOn);
  ~PLHlperBase() override;
  PLHlperBase(const PLHlperBase&) = delete;
  PLHlperBase& operator=(const PLHlperBase&) = delete;

  // ---- the 50 model operations, in slot order ----
  virtual HRESULT PLHlperInitUSB() = 0;
  // One raw frame into packet->data: > 0 a frame (1 on the preview road), 0 nothing yet, < 0 failure.
  virtual int PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* roi,
                               kbase::Event* stop, bool preview) = 0;
  virtual bool PLHlperIsUsb3() = 0;
  virtual bool PLHlperSkipDefectTable() = 0;
  virtual void PLHlperApplyRoi(FramePacket* packet, kbase::Event* stop) = 0;
  virtual void PLHlperSetBitDepth(bool highBit) = 0;
  virtual bool PLHlperIsTrigger() = 0;
  virtual void PLHlperGetSensorRoi(RECT* out) = 0;
  virtual void PLHlperGetRoi(RECT* out) = 0;
  virtual HRESULT PLHlperSetLightFrequency(int32_t mode) = 0;
  virtual void PLHlperSetSpeed(std::uint16_t level, bool force) = 0;
  virtual void PLHlperSetMode(int32_t value) = 0;
  virtual HRESULT PLHlperSetBlackLevel(std::uint16_t value) = 0;
  virtual HRESULT PLHlperSetCG(std::uint8_t mode) = 0;
  virtual HRESULT PLHlperSetLowNoise(bool on) = 0;
  virtual HRESULT PLHlperSetExpoTime(std::uint32_t us) = 0;
  virtual HRESULT PLHlperSetExpoAGain(std::uint16_t gain) = 0;
  virtual HRESULT PLHlperSetFan(std::uint16_t speed) = 0;
  virtual HRESULT PLHlperSetTec(std::uint32_t on) = 0;
  virtual HRESULT PLHlperSetTecTarget(int32_t tenths) = 0;
  virtual HRESULT PLHlperIspSetMatrix(const double m[9]) = 0;
  virtual HRESULT PLHlperIspSetWB(const int32_t gain[3]) = 0;
  virtual HRESULT PLHlperIspSetBB(const std::uint16_t level[3]) = 0;
  virtual HRESULT PLHlperIspSetGamma(const std::uint16_t* table, int a, int b) = 0;
  virtual HRESULT PLHlperIspSetAWBRect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) = 0;
  virtual HRESULT PLHlperIspSetAERect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) = 0;
  virtual HRESULT PLHlperIspSetABBRect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h) = 0;
  virtual bool PLHlperIspHasABB() = 0;
  virtual bool PLHlperIspHasCurve() = 0;
  virtual bool PLHlperHasUsm() = 0;
  virtual bool PLHlperHasDenoise() = 0;
  virtual void PLHlperOnPixelFormat(std::uint8_t index) = 0;
  virtual void PLHlperGetFinalSize(int32_t* width, int32_t* height) = 0;
  virtual HRESULT PLHlperIspEnWB(bool on) = 0;
  virtual HRESULT PLHlperIspEnMatrix(bool on) = 0;
  virtual std::uint32_t PLHlperReadEEPROM(std::uint8_t* buffer) = 0;
  virtual void PLHlperFillPreset(void* record) = 0;
  virtual std::uint8_t PLHlperGetBinning() = 0;
  virtual void PLHlperSetBinning(std::uint8_t value) = 0;
  virtual int32_t PLHlperGetOption33() = 0;
  virtual void PLHlperGetPipelineParam(int32_t* a, int32_t* b, int32_t* c) = 0;
  virtual void PLHlperGetAfParam(int32_t* record) = 0;
  virtual HRESULT PLHlperSetBandwidth(std::uint32_t percent, int32_t flag) = 0;
  virtual std::uint32_t PLHlperGetPreciseMax() = 0;
  virtual std::uint32_t PLHlperGetPreciseMin() = 0;
  virtual HRESULT PLHlperSetDenoise(int32_t level) = 0;
  virtual HRESULT PLHlperSetUsm(int32_t strength, int32_t radius, int32_t threshold) = 0;
  virtual HRESULT PLHlperSetHeat(int32_t level) = 0;
  virtual int32_t PLHlperGetHeatMax() = 0;
  virtual HRESULT PLHlperSetLevelRange(std::uint16_t mode, const RECT* rect, const std::uint16_t low[4],
                                       const std::uint16_t high[4]) = 0;

  // ---- context building (camera stopped) ----
  // Model defaults first, then this: LoadSettings, PLInit without a head, the stored black balance.
  void InitDefaultsTail();
  void PLInit(const PLSettingsHead* head, int32_t demosaicVideo, int32_t demosaicStill);
  void InitPipeLineStep1(std::uint32_t resolution, int32_t width, int32_t height);
  void InitPipeLineStep2();
  void FiniPLHlper();
  void SetPixelFormat(std::uint8_t eformat, bool bPrestLoad, bool bStarted);
  void SwitchPipeline(std::uint8_t eformat, bool bPrestLoad, bool bStarted);
  void LoadSettings();
  bool IsHighBitDepth() const;
  bool IsHighBitModel() const;

  // ---- frame entries ----
  void ConvertRawFrame(void* frame, int32_t width, int32_t height, std::uint8_t pixelFormat);
  void ProcessFrame8(std::uint8_t* frame, std::uint8_t* out, void* arg, const RECT* roi, std::uint8_t binning,
                     std::uint8_t stillMethod);
  // out is 16-bit for output formats 1 and 4, else 8-bit; out2 an optional deep output.
  void ProcessFrame16(std::uint16_t* frame, void* out, std::uint16_t* out2, const RECT* roi, std::uint8_t binning,
                      std::uint8_t stillMethod);
  int32_t PL_AutoExposure(FramePacket* packet, kbase::Event* stop);
  StillResult GrabStillImage(StillResult* result, void* out, void* rawCopy, int outBits, kbase::Event* stop,
                             int32_t outWidth, int32_t outHeight, int32_t rawWidth, int32_t rawHeight,
                             std::uint32_t resolution);

  // ---- what the camera object reads ----
  std::uint32_t OutputFormat() const { return outputFormat; }
  std::uint8_t CurrentPixelFormat() const { return pixelFormat; }
  bool TopDownOutput() const { return topDownOutput != 0; }
  // 0, 90, 180 or 270.
  int32_t Rotation() const;
  bool Monochrome() const;

  // ---- settings ----
  HRESULT PL_SetLightFrquency(int32_t mode);
  HRESULT PL_SetRotate(int32_t degrees);
  bool IsRotated90() const;
  std::uint8_t GetCG() const;
  HRESULT PL_SetCG(std::uint8_t mode);
  int32_t GetCurve() const;
  HRESULT SetAEAuxRect(const RECT& r);
  HRESULT SetAWBAuxRect(const RECT& r);
  HRESULT SetABBAuxRect(const RECT& r);
  HRESULT SetAllAuxRect(const RECT& r);
  void ApplyIspAuxRects();
  HRESULT SetVignetEnable(bool on);
  void ApplyColorMatrix();
  void ApplyInitWBGain();
  HRESULT PL_SetWhiteBalanceGain(const int32_t gain[3]);
  HRESULT PL_SetWhiteBalanceTempTint(int32_t temp, int32_t tint);
  HRESULT PL_SetBlackBalance(const std::uint16_t level[3]);
  void LoadBlackBalance(std::uint8_t pixelFormat, std::uint16_t out[3]) const;
  void SaveBlackBalance(const std::uint16_t level[3], std::uint8_t pixelFormat) const;
  void SaveCurrentBlackBalance(std::uint8_t pixelFormat) const;
  // ---- exposure, gain, cooling (plhlper_expo.cpp) ----
  // Context time on the anti-flicker grid and in range to the sensor when it changed (or forced).
  void ExpoProcTime(bool force);
  void ExpoProcAGain(std::uint16_t gain, bool force);
  // Time and gain of an auto-exposure step; unchanged values are not written again.
  void ExpoProcBoth(std::uint16_t gain);
  static void OnExpoChanged(std::uint16_t gain, void* self);
  HRESULT PL_SetExpoTime(std::uint32_t time);
  HRESULT PL_SetExpoAGain(std::uint16_t gain);
  HRESULT PL_SetAutoExpoEnable(int32_t value);
  void SetMaxAutoExpoTimeAGain(std::uint32_t time, std::uint16_t gain);
  void SetMinAutoExpoTimeAGain(std::uint32_t time, std::uint16_t gain);
  HRESULT PL_SetAutoExpoTarget(std::uint16_t target);
  HRESULT PL_SetAePolicy(std::uint32_t policy);
  HRESULT PL_SetAeThreshold(int32_t threshold);
  HRESULT SaveModeTimes(bool trigger, std::uint32_t time);
  HRESULT LoadModeTimes(bool trigger, std::uint32_t* out);
  void ReapplyExpoTime();
  HRESULT GetBlackLevel(std::uint16_t* out) const;
  HRESULT SetBlackLevel(std::uint16_t value);
  HRESULT PL_SetLowNoise(bool on);
  HRESULT SetFan(std::uint16_t speed);
  HRESULT SetTec(std::uint32_t on);
  HRESULT SetHeat(int32_t level);
  virtual HRESULT ReapplyCooling();
  void InitBandwidth();
  // Sharpening: strength bits 0-15, radius bits 16-23 (0 means 2), threshold bits 24-31.
  HRESULT PL_SetUSM(std::uint32_t value);
  HRESULT RegWriteDenoise(std::uint8_t level);
  std::uint32_t FixPrecise(std::uint32_t value);
  void SetPrecise(std::uint32_t value);
  HRESULT PL_SetFfcStatus(std::uint32_t value);
  HRESULT PL_SetDfcStatus(std::uint32_t value);
  // Option form: 0 no reference, 1 on, 2 off; while capturing, frames to average in bits 16-23 and
  // frames taken in bits 8-15.
  HRESULT PL_GetFfcStatus(int32_t* out);
  HRESULT PL_GetDfcStatus(int32_t* out);
  HRESULT FfcOnePush();
  HRESULT DfcOnePush();
  // Reference files of the corrections (pl_fieldcorr.cpp), at the final image size.
  HRESULT DfcExport(const char16_t* path, int width, int height);
  HRESULT DfcImport(const char16_t* path, int width, int height);
  HRESULT FfcExport(const char16_t* path, int width, int height);
  HRESULT FfcImport(const char16_t* path, int width, int height);
  // Histogram request and level range (pl_histogram.cpp).
  void SetHistogramCallback();
  void LevelRangeAuto();
  HRESULT SetLevelRange(const std::uint8_t low[4], const std::uint8_t high[4]);
  HRESULT SetLevelRangeV2(std::uint16_t mode, const RECT* rect, const std::uint16_t* low, const std::uint16_t* high);
  // One-push balances (pl_balance.cpp): the next frame estimates and calls the one-shot completion.
  HRESULT PL_AwbOnce(PLTempTintCallback done, void* doneCtx);
  HRESULT PL_AwbInit(PLWbGainCallback done, void* doneCtx);
  HRESULT PL_AbbOnce(PLBlackBalanceCallback done, void* doneCtx);

  // ---- the settings lock ----
  // Everything a frame reads of the context and of this object (head, tables, switches, callbacks)
  // changes only under the settings lock. It is two locks: a frame's processing holds settingsLock, the
  // grabber's short reads before and after a grab hold grabLock, and setters hold both. So setters
  // exclude every frame, and the grabber never waits for the previous frame's processing (a stalled
  // grabber leaves the camera's bulk endpoint unread). Recursive: callbacks called from a frame may use
  // the setters.
  using SettingsLock = zorvik::SettingsLock;
  // The locks, each waited for until stop is set (then returned not owned): a thread that is being
  // joined must not wait for the joiner's lock. LockSettings: both (setters); LockFrame: a frame's
  // processing; LockGrab: the grabber around a grab.
  SettingsLock LockSettings(const kbase::Event* stop = nullptr) const;
  SettingsLock LockFrame(const kbase::Event* stop = nullptr) const;
  SettingsLock LockGrab(const kbase::Event* stop = nullptr) const;
  // The auto-exposure time limit of the context (the pipeline's without one), read under its lock.
  std::uint32_t AeMaxTimeNow() const;
  // How long a frame read may wait outside a trigger mode (ms): the exposure set or the longest one
  // automatic exposure may choose (when unknown, modelMaxUs), whichever is longer, and the readout.
  // A long exposure set by hand is waited for whole, however short automatic exposure's limit is.
  std::uint32_t FrameReadTimeoutMs(std::uint32_t modelMaxUs) const;
  mutable std::recursive_mutex settingsLock, grabLock;

  // The context's settings head, or null without a context.
  PLSettingsHead* Head();
  const PLSettingsHead* Head() const;

  // ---- fields ----
  const char16_t* regKey = nullptr;
  std::uint8_t wbTempTintMode = 0;
  std::uint8_t aeDefaultOn = 0;
  std::uint8_t curveCapable = 0;
  std::uint8_t perResolutionExposure = 0;
  std::uint8_t lowNoiseDefault = 0;
  std::uint8_t cgDefault = 1;
  std::uint64_t capFlags = 0;
  std::uint32_t maxFrameBytes = 0;
  std::uint32_t defectListCount = 0;
  std::uint32_t maxWidth = 0, maxHeight = 0;
  std::uint16_t maxSpeed = 0;
  std::uint16_t maxFan = 0;
  void* ctxBuffer8 = nullptr;
  void* ctxBuffer16 = nullptr;
  void* extBuffer1 = nullptr;
  void* extBuffer2 = nullptr;
  double curveParams[3] = {0.5, 1.0, 1.0};
  std::uint8_t formatSupported[12] = {};
  std::uint8_t formatCount = 0;
  int32_t initWbGain[3] = {0, 0, 0};
  double colorMatrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::uint8_t defectTableLoaded = 0;
  std::uint8_t uniqueIdValid = 0;
  int32_t curDefectCount = 0;
  const int32_t* curDefects = nullptr;
  std::vector<PLDefectList> defectLists;
  char uniqueId[32] = {};
  std::uint8_t pixelFormat = 0;
  std::uint16_t gainRange[3] = {100, 100, 100};
  std::uint32_t timeRange[3] = {0, 0, 0};
  int32_t defaultWbGain[3] = {256, 256, 256};
  PLExpoCallback expoNotify = nullptr;
  void* expoNotifyCtx = nullptr;
  PLTempTintCallback tempTintDone = nullptr;
  void* tempTintDoneCtx = nullptr;
  PLHistogramCallback histoCallback = nullptr;
  void* histoCtx = nullptr;
  int32_t histoArm = 0;
  PLWbGainCallback awbDone = nullptr;
  void* awbDoneCtx = nullptr;
  PLBlackBalanceCallback abbDone = nullptr;
  void* abbDoneCtx = nullptr;
  PLStateCallback ffcDone = nullptr;
  void* ffcDoneCtx = nullptr;
  PLStateCallback dfcDone = nullptr;
  void* dfcDoneCtx = nullptr;
  std::uint32_t bayerType = 0;
  PLUserHistogramCallback frameHook = nullptr;
  void* frameHookCtx = nullptr;
  // The caller's raw look-up tables and tone curves (put_Linear, put_Curve), kept by the caller.
  const std::uint8_t* linear8 = nullptr;
  const std::uint16_t* linear16 = nullptr;
  const std::uint8_t* curve8 = nullptr;
  const std::uint16_t* curve16 = nullptr;
  PLDemosaicCallback rawHook = nullptr;
  void* rawHookCtx = nullptr;
  void (*eventCallback)(std::uint32_t event, void* ctx) = nullptr;
  void* eventCtx = nullptr;
  std::uint16_t blackLevel = 0;
  std::uint16_t fanSpeed = 0;
  std::uint16_t speed = 0;
  std::uint16_t appliedGain = 0;
  std::uint32_t precise = 0;
  std::uint8_t bandwidth = 90;
  std::uint8_t denoise = 0;
  std::uint16_t usmStrength = 0;
  std::uint8_t usmRadius = 2;
  std::uint8_t usmThreshold = 0;
  // Software sharpening's radius and threshold: the context loses them when it is rebuilt (start,
  // resolution, pixel format), so every new context takes them from here; the strength rides in the head.
  std::uint8_t softUsmRadius = 2;
  std::uint8_t softUsmThreshold = 0;
  std::uint32_t tecOn = 0;
  std::uint32_t skip = 0;
  int32_t tecTarget = 0;
  int16_t heat = 0;
  std::uint32_t appliedTime = 0;
  std::uint32_t triggerModeTime = 0, videoModeTime = 0;
  std::uint8_t resolution = 0;
  int32_t outputWidth = 0, outputHeight = 0;
  int32_t frameWidth = 0, frameHeight = 0;
  std::uint32_t maxAeTime = 0;
  std::uint16_t maxAeGain = 0;
  std::uint32_t minAeTime = 0;
  std::uint16_t minAeGain = 0;
  std::uint16_t levelMode = 0;
  int32_t levelRect[4] = {};
  std::uint8_t* restoreBuffer = nullptr;
  std::uint8_t* stillBuffer = nullptr;
  std::uint32_t outputFormat = 0;
  std::uint8_t colorBGR = 1;
  std::uint8_t initWbGainOn = 1;
  std::uint8_t colorMatrixOn = 1;
  std::uint8_t bandsAllowed = 1;
  std::uint8_t topDownOutput = 1;
  PLContext8* ctx8 = nullptr;
  PLContext16* ctx16 = nullptr;
  // Band workers per context; PL_BandWorkersForMachine() unless a test or benchmark fixes it.
  int32_t bandWorkersOverride = -1;

  bool Cap(std::uint64_t flag) const { return (capFlags & flag) != 0; }

 private:
  HRESULT SetAuxRect(const RECT& r, int which);
  std::uint32_t GridTime();
  // Last step of the preview road: report a new exposure pair of the context.
  template <typename T>
  void AfterExposure(PLContextT<T>* ctx, const void* frame, const RECT* roi);
  // The grabber's auto exposure holds expoNotify until it has let go of the lock (grabber thread only).
  bool expoNotifyLater = false, expoNotifyPending = false;
  std::uint32_t WorkersWanted() const;
};

}  // namespace zorvik

// BaseImpl: the camera object behind every handle. It implements IQuilmar and the eight secondary
// interfaces, receives the pipeline's notifications through QuilmarImplCallback and keeps the camera's
// device object. The model template (QuilmarImpl) and the model class complete it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_sdk/core/cusb.h"
#include "camera_sdk/core/frame_packet.h"
#include "camera_sdk/core/frame_rate.h"
#include "camera_sdk/include/quilmar.h"
#include "camera_sdk/pipeline/settings_lock.h"
#include "platform/base/event.h"
#include "platform/base/wintypes.h"

namespace zorvik {

class PLHlperBase;

// Notifications of the pipeline, in this slot order.
struct QuilmarImplCallback {
  virtual void OnExposure() = 0;
  virtual void OnTempTint(int32_t temp, int32_t tint) = 0;
  virtual void OnWhiteBalance(const int32_t gain[3]) = 0;
  virtual void OnChrome() = 0;
  virtual void OnBlackBalance(const std::uint16_t level[3]) = 0;
  virtual void OnFfcChanged() = 0;
  virtual void OnDfcChanged() = 0;
};

struct QuilmarImplBase : IQuilmar {};

// The pool of three frame packets: a free list and a filled list (oldest first), singly linked.
struct CameraBufferImpl {
  explicit CameraBufferImpl(std::uint32_t frameBufferSize);
  ~CameraBufferImpl();
  CameraBufferImpl(const CameraBufferImpl&) = delete;
  CameraBufferImpl& operator=(const CameraBufferImpl&) = delete;

  // All three packets back on the free list (1, 2, 3), the filled list empty, formats and regions cleared.
  void RelinkPackets();
  FramePacket* TakeFree() { return PopFront(freeList); }
  FramePacket* TakeFilled() { return PopFront(filledList); }  // the oldest
  FramePacket* TakeNewestFilled();                            // the newest; older ones go back to the free list
  void AppendFilled(FramePacket* p);
  void ReturnFree(FramePacket* p, bool signal);
  // Every filled packet back to the free list, with the free-packet event after each.
  void DrainFilled();
  FramePacket* PopFront(FramePacket*& list);

  std::uint32_t frameBufferSize;
  std::mutex packetLock;
  FramePacket* filledList = nullptr;
  FramePacket* freeList = nullptr;
  FramePacket packets[3];
  kbase::Event freePacketEvent{kbase::Event::Reset::Auto, true};
  kbase::Event filledPacketEvent{kbase::Event::Reset::Auto, false};
};

struct SnapRequest {
  std::uint32_t index;
  std::uint32_t count;
  std::uint64_t user;
};

// Resolution table entry: width, height, pixel-size ratio numerator and denominator.
using ResolutionEntry = std::uint32_t[4];

class BaseImpl : public QuilmarImplBase,
                 public IQuilmarStillImage,
                 public IQuilmarSerialNumber,
                 public IQuilmarInternal,
                 public IQuilmarProcessFlag,
                 public IQuilmarPreset,
                 public IQuilmarInternalInternal,
                 public QuilmarImplCallback,
                 public IQuilmarVersion,
                 public IQuilmarST4,
                 public CFrameRate,
                 public CameraBufferImpl {
  friend struct AcquisitionAccess;

 public:
  BaseImpl(std::uint32_t frameBufferSize, const char16_t* registryBase, const QuilmarModelInfoV2* model,
           std::uint8_t tempTint, std::uint8_t autoExpo, const char16_t* displayName,
           const ResolutionEntry* resolutions);

  // ---- the model's operations, after the 176 of IQuilmar ----
  virtual ~BaseImpl();
  virtual HRESULT PreprocessRaw(void* frame, int32_t width, int32_t height, std::uint8_t pixelFormat) = 0;
  // The pipeline's frame entry of the format's depth: frame into out (and aux), region or null.
  virtual HRESULT ProcessFrame(void* frame, std::uint8_t pixelFormat, void* out, void* aux, const RECT* rect,
                               std::uint8_t binFactor, std::uint8_t snap) = 0;
  virtual HRESULT OpenCamera(std::uint32_t index) = 0;
  virtual void CloseCamera() = 0;
  virtual void SetResolution(std::uint32_t index, bool keep) = 0;
  // One still grabbed and processed by the pipeline (outBits 0 = raw, 24, 48).
  virtual StillResult* ProcessStill(StillResult* result, void* out, void* rawCopy, int outBits, kbase::Event* stop,
                                    int32_t outWidth, int32_t outHeight, int32_t rawWidth, int32_t rawHeight,
                                    std::uint32_t index) = 0;
  // The model's device start-up: 1 when it ran before, 0 after a good run, else the failing HRESULT.
  virtual HRESULT InitDevice() = 0;

  // ---- what the camera object asks of the pipeline object ----
  // The model's pipeline object, for the property and option operations.
  virtual PLHlperBase* Pipeline() const { return nullptr; }
  // One preview frame into the packet (grab, defect repair, auto exposure): the grab result.
  virtual int GrabPreviewFrame(FramePacket* packet, kbase::Event* stop) = 0;
  virtual void InitPipeLineStep2() {}
  virtual void FiniPLHlper() {}
  virtual void SetPipelineEventHook(void (*)(std::uint32_t, void*), void*) {}
  virtual void SetAeRectShow(bool) {}
  // The pipeline's exposure-change, flat-field and dark-field notifiers reach QuilmarImplCallback.
  virtual void InstallNotifiers() {}
  virtual void DropReferences() {}  // dark-field and flat-field references (PL_SetDfcStatus/PL_SetFfcStatus -1)
  virtual void ApplyIspAuxRects() {}
  virtual int OutputFormat() const { return 0; }  // 0 24-bit, 1 48-bit, 2 32-bit, 3 grey 8, 4 grey 16
  virtual bool RawMode() const { return rawOutput_; }
  virtual std::uint8_t CurrentPixelFormat() const { return 0; }
  virtual bool TopDownOutput() const { return true; }
  virtual int Rotation() const { return 0; }  // degrees
  virtual bool Monochrome() const { return (modelInfo_->flag & QUILMAR_FLAG_MONO) != 0; }
  virtual std::uint32_t MaxAutoExpoTimeUs() const { return 350000; }
  virtual int BayerType() const { return 1; }  // 0 GBRG, 1 RGGB, 2 BGGR, 3 GRBG
  virtual bool ByteOrderRgb() const { return false; }

  // ---- acquisition (start and stop sequences, threads) ----
  HRESULT start_step(bool openCamera, bool roiOnly);
  // The device part of a stream start: start-up, open sequence, system mode, stream-start hook.
  HRESULT OpenDeviceForStream();
  // The device opened for streaming without the acquisition threads (Stop closes it again).
  HRESULT StartDevice();
  void stop_step();
  void DdrRealtime();
  // True on one of this camera's own threads (grabber, fill-buffer, callback, autofocus).
  bool OnOwnThread() const;
  std::uint32_t OutputBits() const;
  std::uint32_t OutputRowBytes(std::uint32_t width) const { return (width * OutputBits() + 31) / 32 * 4; }
  // Output bytes of the preview resolution, the larger of both orientations.
  std::size_t OutputBytesBothWays(std::uint32_t index) const;
  void AllocatePullRecords();
  std::uint32_t PreviewWidth() const { return resolutionTable_[previewIndex_][0]; }
  std::uint32_t PreviewHeight() const { return resolutionTable_[previewIndex_][1]; }
  std::uint8_t TriggerMode() const { return device_->triggerMode_; }
  // The event sinks.
  static void EVENT_CALLBACK(std::uint32_t code, void* object);
  static void HWND_CALLBACK(std::uint32_t code, void* object);
  void SendEvent(std::uint32_t code) {
    if (eventHook_) eventHook_(code, eventHookContext_);
  }
  int runState() const { return runState_.load(); }
  int grabStatus() const { return grabStatus_.load(); }
  std::size_t SnapQueueLength();
  // Waits until every camera closed from one of its own callbacks has been freed.
  static void WaitForDeferredCloses();

  // The camera's call lock: Start, Stop, Close, a restart and every setter and getter run one at a time,
  // so that none reads a pipeline or device state another is freeing and rebuilding. Not taken on the
  // camera's own threads: they run only while the pipeline stands (every rebuild joins them first), the
  // pipeline's locks cover them, and a callback holding a frame's lock must not wait for a caller that
  // waits for that frame.
  std::unique_lock<std::recursive_mutex> LockCalls() const;

  // The call lock and the pipeline's settings lock for an operation (the latter not owned without a
  // pipeline). On the camera's own threads, that is from a callback, the wait ends once the stream is
  // told to stop, so that a Stop on another thread holding the lock can join them.
  SettingsLock LockSettings() const;
  // The part of it a frame's processing holds (setters wait for it; the grabber does not).
  SettingsLock LockFrame() const;

  // The change between stop_step and start_step when started, alone when not; RPC_E_WRONG_THREAD from
  // the fill-buffer thread.
  HRESULT RestartAround(const std::function<void()>& change);

  // put_Speed with force off; a preset applies its speed with force on. Restarts the stream when the
  // device asks for it.
  HRESULT SetSpeed(uint16_t speed, bool force);

  // Device start-up on first use: S_FALSE when it ran before, S_OK when it ran now.
  HRESULT CheckInitUSB();
  // A cooling setter's last step: its failure, else the device start-up's result.
  HRESULT FinishCooling(HRESULT set);

  CUsb* device() const { return device_; }
  const QuilmarModelInfoV2* modelInfo() const { return modelInfo_; }
  std::uint32_t previewIndex() const { return previewIndex_; }
  std::uint32_t stillIndex() const { return stillIndex_; }
  const std::u16string& registryKey() const { return registryKey_; }
  bool registryOn() const { return registryOn_; }
  std::uint8_t tempTintFlag() const { return tempTint_; }
  std::uint8_t autoExpoFlag() const { return autoExpo_; }

  // ---- IUnknown ----
  HRESULT QueryInterface(const QuilmarGUID* iid, void** out) override;
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 2; }

  // ---- IQuilmar ----
  HRESULT put_Size(int32_t width, int32_t height) override;
  HRESULT get_Size(int32_t* width, int32_t* height) override;
  HRESULT put_eSize(uint32_t index) override;
  HRESULT get_eSize(uint32_t* index) override;
  HRESULT LevelRangeAuto() override;
  HRESULT GetHistogram(PQUILMAR_HISTOGRAM_CALLBACK cb, void* ctx) override;
  HRESULT put_ExpoCallback(PQUILMAR_EXPO_CALLBACK cb, void* ctx) override;
  HRESULT get_AutoExpoEnable(int32_t* enable) override;
  HRESULT put_AutoExpoEnable(int32_t enable) override;
  HRESULT get_AutoExpoTarget(uint16_t* target) override;
  HRESULT put_AutoExpoTarget(uint16_t target) override;
  HRESULT AwbInit(PQUILMAR_WHITEBALANCE_CALLBACK cb, void* ctx) override;
  HRESULT put_AuxRect(const QuilmarRect* rect) override;
  HRESULT get_AuxRect(QuilmarRect* rect) override;
  HRESULT put_AuxRectShow(int32_t show) override;
  HRESULT get_AuxRectShow(int32_t* show) override;
  HRESULT put_VignetEnable(int32_t enable) override;
  HRESULT get_VignetEnable(int32_t* enable) override;
  HRESULT put_VignetAmount(double amount) override;
  HRESULT get_VignetAmount(double* amount) override;
  HRESULT put_VignetMidPoint(double mid) override;
  HRESULT get_VignetMidPoint(double* mid) override;
  HRESULT put_WhiteBalanceGain(const int32_t gain[3]) override;
  HRESULT get_WhiteBalanceGain(int32_t gain[3]) override;
  HRESULT put_Hue(int32_t hue) override;
  HRESULT get_Hue(int32_t* hue) override;
  HRESULT put_Saturation(int32_t saturation) override;
  HRESULT get_Saturation(int32_t* saturation) override;
  HRESULT put_Brightness(int32_t brightness) override;
  HRESULT get_Brightness(int32_t* brightness) override;
  HRESULT get_ExpoTime(uint32_t* us) override;
  HRESULT put_ExpoTime(uint32_t us) override;
  HRESULT get_ExpoAGain(uint16_t* gain) override;
  HRESULT put_ExpoAGain(uint16_t gain) override;
  HRESULT put_LevelRange(const uint16_t low[4], const uint16_t high[4]) override;
  HRESULT get_LevelRange(uint16_t low[4], uint16_t high[4]) override;
  HRESULT get_Contrast(int32_t* contrast) override;
  HRESULT put_Contrast(int32_t contrast) override;
  HRESULT get_Gamma(int32_t* gamma) override;
  HRESULT put_Gamma(int32_t gamma) override;
  HRESULT get_Chrome(int32_t* chrome) override;
  HRESULT put_Chrome(int32_t chrome) override;
  HRESULT get_VFlip(int32_t* flip) override;
  HRESULT put_VFlip(int32_t flip) override;
  HRESULT get_HFlip(int32_t* flip) override;
  HRESULT put_HFlip(int32_t flip) override;
  HRESULT put_Speed(uint16_t speed) override;
  HRESULT get_Speed(uint16_t* speed) override;
  HRESULT get_MaxSpeed() override;
  HRESULT put_HZ(int32_t hz) override;
  HRESULT get_HZ(int32_t* hz) override;
  HRESULT put_Mode(int32_t skip) override;
  HRESULT get_Mode(int32_t* skip) override;
  HRESULT put_ChromeCallback(PQUILMAR_CHROME_CALLBACK cb, void* ctx) override;
  HRESULT get_ResolutionNumber() override;
  HRESULT get_Resolution(uint32_t index, int32_t* width, int32_t* height) override;
  HRESULT put_TempTint(int32_t temp, int32_t tint) override;
  HRESULT get_TempTint(int32_t* temp, int32_t* tint) override;
  HRESULT put_VignetAmountInt(int32_t amount) override;
  HRESULT get_VignetAmountInt(int32_t* amount) override;
  HRESULT put_VignetMidPointInt(int32_t mid) override;
  HRESULT get_VignetMidPointInt(int32_t* mid) override;
  HRESULT put_TempTintInit(PQUILMAR_TEMPTINT_CALLBACK cb, void* ctx) override;
  HRESULT put_AWBAuxRect(const QuilmarRect* rect) override;
  HRESULT get_AWBAuxRect(QuilmarRect* rect) override;
  HRESULT put_AEAuxRect(const QuilmarRect* rect) override;
  HRESULT get_AEAuxRect(QuilmarRect* rect) override;
  HRESULT get_MonoMode() override;
  HRESULT put_MaxAutoExpoTimeAGain(uint32_t maxTime, uint16_t maxGain) override;
  HRESULT get_RealExpoTime(uint32_t* us) override;
  HRESULT get_MaxBitDepth() override;
  HRESULT get_BitDepth(int32_t* deep) override;
  HRESULT put_BitDepth(int32_t deep) override;
  HRESULT get_Temperature(int16_t* temperature) override;
  HRESULT put_Temperature(int16_t temperature) override;
  HRESULT put_Roi(uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
  HRESULT get_Roi(uint32_t* x, uint32_t* y, uint32_t* width, uint32_t* height) override;
  HRESULT get_Fan(uint16_t* speed) override;
  HRESULT put_Fan(uint16_t speed) override;
  HRESULT get_Tec(int32_t* on) override;
  HRESULT put_Tec(int32_t on) override;
  HRESULT get_ResolutionRatio(uint32_t index, int32_t* num, int32_t* den) override;
  HRESULT get_TecTarget(int32_t* target) override;
  HRESULT put_TecTarget(int32_t target) override;
  HRESULT get_Field() override;
  HRESULT get_FanMaxSpeed() override;
  HRESULT get_FrameRate(uint32_t* frames, uint32_t* milliseconds, uint32_t* total) override;
  HRESULT put_Option(uint32_t option, int32_t value) override;
  HRESULT get_Option(uint32_t option, int32_t* value) override;
  HRESULT put_Linear(const uint8_t* table8, const uint16_t* table16) override;
  HRESULT put_Curve(const uint8_t* table8, const uint16_t* table16) override;
  HRESULT put_ColorMatrix(const double matrix[9]) override;
  HRESULT put_InitWBGain(const uint16_t gain[3]) override;
  HRESULT put_BlackBalance(const uint16_t level[3]) override;
  HRESULT get_BlackBalance(uint16_t level[3]) override;
  HRESULT AbbOnePush(PQUILMAR_BLACKBALANCE_CALLBACK cb, void* ctx) override;
  HRESULT put_ABBAuxRect(const QuilmarRect* rect) override;
  HRESULT get_ABBAuxRect(QuilmarRect* rect) override;
  HRESULT get_PixelFormat(int32_t* format) override;
  HRESULT put_PixelFormat(int32_t format) override;
  HRESULT FfcOnePush() override;
  HRESULT get_FfcStatus(int32_t* status) override;
  HRESULT put_FfcStatus(int32_t status) override;
  HRESULT IoControl(uint32_t index, uint32_t type, int32_t value, int32_t* out) override;
  HRESULT DfcOnePush() override;
  HRESULT get_DfcStatus(int32_t* status) override;
  HRESULT put_DfcStatus(int32_t status) override;
  HRESULT put_RealTime(int32_t mode) override;
  HRESULT get_RealTime(int32_t* mode) override;
  HRESULT Flush() override;
  HRESULT put_Negative(int32_t on) override;
  HRESULT get_Negative(int32_t* on) override;
  HRESULT put_LEDState(uint16_t led, uint16_t state, uint16_t period) override;
  HRESULT read_EEPROM(uint32_t addr, uint8_t* buffer, uint32_t size) override;
  HRESULT write_EEPROM(uint32_t addr, const uint8_t* data, uint32_t size) override;
  HRESULT read_UART(uint8_t* buffer, uint32_t size) override;
  HRESULT write_UART(const uint8_t* data, uint32_t size) override;
  HRESULT DfcExport(const char16_t* path) override;
  HRESULT DfcImport(const char16_t* path) override;
  HRESULT FfcExport(const char16_t* path) override;
  HRESULT FfcImport(const char16_t* path) override;
  HRESULT read_Pipe(uint32_t pipe, void* buffer, uint32_t size) override;
  HRESULT write_Pipe(uint32_t pipe, const void* data, uint32_t size) override;
  HRESULT feed_Pipe(uint32_t value) override;
  HRESULT get_MaxAutoExpoTimeAGain(uint32_t* maxTime, uint16_t* maxGain) override;
  HRESULT put_MinAutoExpoTimeAGain(uint32_t minTime, uint16_t minGain) override;
  HRESULT get_MinAutoExpoTimeAGain(uint32_t* minTime, uint16_t* minGain) override;
  HRESULT get_AfParam(QuilmarAfParam* param) override;
  HRESULT get_FinalSize(int32_t* width, int32_t* height) override;
  HRESULT put_LevelRangeV2(uint16_t mode, const QuilmarRect* rect, const uint16_t low[4],
                           const uint16_t high[4]) override;
  HRESULT get_LevelRangeV2(uint16_t* mode, QuilmarRect* rect, uint16_t low[4], uint16_t high[4]) override;
  HRESULT Start(PQUILMAR_DATA_CALLBACK dataCallbackV1, PQUILMAR_DATA_CALLBACK_V2 dataCallbackV2,
                PQUILMAR_DATA_CALLBACK_EX dataCallbackEx, PQUILMAR_BUFFER_PROVIDER bufferProvider, void* dataContext,
                PQUILMAR_EVENT_CALLBACK eventCallback, void* eventContext, QUILMAR_HWND window, uint32_t message,
                int32_t startHeld) override;
  HRESULT Stop() override;
  void Close() override;
  HRESULT Snap(uint32_t index, uint32_t count, uint32_t user) override;
  HRESULT Trigger(uint16_t count) override;
  HRESULT Pause(int32_t pause) override;
  HRESULT PullImage(void* buffer, int32_t bits, int32_t rowPitch, QuilmarFrameInfoV2* info) override;
  HRESULT PullStillImage(void* buffer, int32_t bits, int32_t rowPitch, QuilmarFrameInfoV2* info) override;
  HRESULT WaitImage(void* buffer, uint32_t bufferSize, void* extraEvent) override;
  HRESULT GrabStill(void* buffer, void* reserved, void* stopEvent) override;
  HRESULT PopImage(QuilmarFrameRecord* record) override;
  HRESULT PopStillImage(QuilmarFrameRecord* record) override;
  HRESULT PushBackImage(QuilmarFrameRecord* record) override;
  HRESULT FreeImage(QuilmarFrameRecord* record) override;
  HRESULT put_ProcessMode(uint32_t mode) override;
  HRESULT get_ProcessMode(uint32_t* mode) override;
  HRESULT put_RoiMode(int32_t hardware, int32_t xOffset, int32_t yOffset) override;
  HRESULT get_RoiMode(int32_t* hardware, int32_t* xOffset, int32_t* yOffset) override;
  HRESULT get_RawFormat(uint32_t* fourcc, uint32_t* bitsPerPixel) override;
  void put_RawCallback(PQUILMAR_RAW_CALLBACK cb, void* ctx) override;
  void put_DemosaicHook(PQUILMAR_FRAME_HISTOGRAM_CALLBACK cb, void* ctx) override;
  void put_Demosaic(PQUILMAR_DEMOSAIC_CALLBACK cb, void* ctx) override;
  HRESULT ST4PlusGuide(uint32_t direction, uint32_t duration) override;
  HRESULT ST4PlusGuideState() override;
  void put_NoFrameRateLimit(int32_t noLimit) override;
  HRESULT get_FrameCounters(uint32_t* lost, uint32_t* grabbed, uint32_t* processed) override;
  HRESULT get_PipelineParam(int32_t* a, int32_t* b, int32_t* c) override;
  HRESULT JtagWrite(const uint8_t* data, uint32_t size, uint16_t value) override;
  HRESULT JtagStatus() override;
  HRESULT JtagControl(uint8_t control) override;
  HRESULT DeviceReset() override;
  HRESULT JtagRead(uint8_t* buffer, uint32_t size, uint16_t value) override;
  HRESULT JtagSelect(uint8_t selector) override;
  HRESULT VenReq(uint32_t scramble, uint8_t request, uint8_t direction, uint16_t index, uint16_t value, void* data,
                 uint32_t length, uint32_t* transferred) override;
  HRESULT EnterBootloader() override;
  HRESULT ReloadIo() override;
  HRESULT ProgramDevice(uint32_t action, const void* image, PQUILMAR_PROGRESS_CALLBACK cb, void* ctx) override;

  // ---- IQuilmarStillImage ----
  HRESULT put_StillSize(int32_t width, int32_t height) override;
  HRESULT get_StillSize(int32_t* width, int32_t* height) override;
  HRESULT put_StillIndex(uint32_t index) override;
  HRESULT get_StillIndex(uint32_t* index) override;
  HRESULT get_StillResolutionNumber() override;
  HRESULT get_StillResolution(uint32_t index, int32_t* width, int32_t* height) override;
  // ---- IQuilmarSerialNumber ----
  HRESULT get_SerialNumber(char serial[32]) override;
  HRESULT get_ModelName(char* name) override;
  // ---- IQuilmarInternal ----
  HRESULT get_InternalValue() override;
  HRESULT get_MaxFrameRate() override;
  HRESULT get_MaxFrameRateOf(uint32_t index) override;
  HRESULT put_PipelineTriple(PQUILMAR_HISTOGRAM_CALLBACK cb, void* ctx, int32_t kind) override;
  HRESULT put_ModeTime(uint32_t kind, uint32_t us) override;
  HRESULT get_ModeTime(uint32_t kind, uint32_t* us) override;
  // ---- IQuilmarProcessFlag ----
  HRESULT put_ProcessFlag(uint8_t flag) override;
  HRESULT get_ProcessFlag(int32_t* flag) override;
  // ---- IQuilmarPreset ----
  HRESULT get_PresetCount() override;
  HRESULT get_PresetListName(char16_t* name) override;
  HRESULT get_Preset(uint32_t index, void* record) override;
  HRESULT SavePreset(const char16_t* name) override;
  HRESULT ApplyPreset(int32_t index) override;
  HRESULT UpdatePreset(uint32_t index) override;
  HRESULT put_Presets(const void* records, uint32_t count) override;
  // ---- IQuilmarInternalInternal ----
  HRESULT put_NoPacketCallback(PQUILMAR_NOPACKET_CALLBACK cb, void* ctx) override;
  HRESULT EnableFailureAsNoPacket(int32_t code) override;
  HRESULT DisableFailureAsNoPacket(int32_t code) override;
  HRESULT CallDevice4(int32_t a, int32_t b, int32_t c) override;
  HRESULT get_ModelInfo(const QuilmarModelInfoV2** info) override;
  // ---- IQuilmarVersion ----
  HRESULT get_FwVersion(char version[16]) override;
  HRESULT get_HwVersion(char version[16]) override;
  HRESULT get_ProductionDate(char date[10]) override;
  HRESULT get_FpgaVersion(char* version) override;
  HRESULT get_Revision(uint16_t* revision) override;
  // ---- IQuilmarST4 ----
  HRESULT PlusGuide(uint32_t direction, uint32_t duration) override;
  HRESULT PlusGuideState() override;
  // ---- QuilmarImplCallback ----
  void OnExposure() override;
  void OnTempTint(int32_t temp, int32_t tint) override;
  void OnWhiteBalance(const int32_t gain[3]) override;
  void OnChrome() override;
  void OnBlackBalance(const std::uint16_t level[3]) override;
  void OnFfcChanged() override;
  void OnDfcChanged() override;

  // Preview entry matching the size (either may be 0 = any), or -1.
  int FindResolution(int32_t width, int32_t height) const;

 protected:
  const ResolutionEntry* resolutionTable_;
  const QuilmarModelInfoV2* modelInfo_;
  CUsb* device_ = nullptr;
  void* io_ = nullptr;  // no device class offers the IO view
  bool registryOn_ = false;
  std::u16string registryKey_;
  std::uint8_t tempTint_;
  std::uint8_t autoExpo_;
  std::atomic<std::uint8_t> started_{0};
  std::uint32_t previewIndex_ = 0;
  std::uint32_t stillIndex_ = 0;
  std::unique_ptr<kbase::Event> abortEvent_;
  std::unique_ptr<kbase::Event> triggerEvent_;
  void (*eventHook_)(std::uint32_t, void*) = nullptr;
  void* eventHookContext_ = nullptr;
  PQUILMAR_EXPO_CALLBACK expoCallback_ = nullptr;
  void* expoContext_ = nullptr;
  PQUILMAR_CHROME_CALLBACK chromeCallback_ = nullptr;
  void* chromeContext_ = nullptr;
  PQUILMAR_TEMPTINT_CALLBACK tempTintCallback_ = nullptr;
  void* tempTintContext_ = nullptr;
  PQUILMAR_WHITEBALANCE_CALLBACK awbCallback_ = nullptr;
  void* awbContext_ = nullptr;
  PQUILMAR_BLACKBALANCE_CALLBACK abbCallback_ = nullptr;
  void* abbContext_ = nullptr;
  PQUILMAR_NOPACKET_CALLBACK noPacketCallback_ = nullptr;
  void* noPacketContext_ = nullptr;
  PQUILMAR_RAW_CALLBACK rawCallback_ = nullptr;
  void* rawContext_ = nullptr;
  std::atomic<std::uint32_t> lastGrabStatus_{0};

  // ---- acquisition state ----
  void thread_grabber();
  void thread_fillbuffer();
  void thread_callback();
  void thread_af();
  int ImplPreviewFrame(FramePacket* packet, kbase::Event* stop);
  void DeliverRaw(FramePacket* packet);
  // The packet's window (all zero: the preview resolution).
  RECT PacketWindow(const FramePacket* p) const;
  // Crops the packet's region out of its window in place (the camera's trailer follows the region) and
  // answers the region as the pipeline takes it (top and bottom mirrored for top-down output).
  RECT CropRegion(FramePacket* p, std::uint8_t bytesPerPixel);
  void FillErrorEnd();
  // The running state to 0 and every wait of the camera's threads woken.
  void StopRunning();
  void StopFromOwnThread();
  void JoinReaper();
  HRESULT StopSequence();
  // Delivery (frame buffers and modes).
  void DeliverFrame(FramePacket* packet, QuilmarFrameRecord* record, void* outBuffer, void* aux, void* rawCopy,
                    bool snap);
  bool TakeFreeRecord(QuilmarFrameRecord* out);
  bool TakeReady(std::deque<QuilmarFrameRecord>& queue, QuilmarFrameRecord* out, bool peek);
  HRESULT Pull(bool still, void* buffer, int32_t bits, int32_t rowPitch, QuilmarFrameInfoV2* info);
  void GiveBack(const QuilmarFrameRecord& r, bool still);
  void FreeAllRecords();
  void* TakeSpareStill();
  void ReturnSpareStill(void* b);
  std::size_t SpareStillBytes() const;
  void FillHeader(QuilmarBitmapInfoHeader* h, std::uint32_t w, std::uint32_t hgt, std::uint8_t pixelFormat,
                  std::uint32_t rx, std::uint32_t ry) const;
  std::uint32_t RawFourcc(std::uint32_t x, std::uint32_t y) const;
  // Stills.
  void still_grabber(std::uint32_t index, std::uint32_t count, std::uint64_t user);
  bool begin_to_still_grabber();
  void end_to_still_grabber();
  void DeliverStill(const QuilmarBitmapInfoHeader& header, void* buffer, void* rawCopy, void* aux, const StillResult& r,
                    std::uint32_t w, std::uint32_t h, std::uint64_t user, bool spare);

  std::atomic<int> runState_{0};
  std::atomic<int> grabGate_{2};
  std::atomic<int> noFrameTimeoutApply_{1};
  std::atomic<int> triggerCount_{0};
  std::atomic<int> grabStatus_{0};
  std::atomic<bool> noFrameTimeoutOn_{false};
  bool noFrameTimeoutWanted_ = false;
  std::atomic<std::uint8_t> realTime_{0};
  std::uint8_t realTimeOption_ = 0;
  bool histogramKind3_ = false;  // option 5
  bool rawOutput_ = false;       // option 4
  std::atomic<int> threadPriority_{1};
  std::atomic<int> grabberTid_{0}, fillTid_{0};  // kernel thread ids while the threads run
  static void ApplyThreadPriority(int tid, int level);
  bool latencyRegistered_ = false;
  bool callbackThreadWanted_ = false;
  std::int16_t afValue_ = 0;
  std::atomic<std::uint32_t> lastAttemptTick_{0};
  std::atomic<std::uint32_t> lastGoodTick_{0};
  std::atomic<std::uint32_t> framesGrabbed_{0};
  std::atomic<std::uint32_t> framesProcessed_{0};
  std::thread grabberThread_, fillThread_, callbackThread_, afThread_;
  kbase::Event startGate_{kbase::Event::Reset::Manual, false};  // the threads run once all exist
  std::thread reaper_;  // finishes a Stop or Close called on one of the camera's own threads
  std::mutex reaperLock_;
  mutable std::recursive_mutex callLock_;  // see LockCalls

  PQUILMAR_DATA_CALLBACK dataCallbackV1_ = nullptr;
  PQUILMAR_DATA_CALLBACK_V2 dataCallbackV2_ = nullptr;
  PQUILMAR_DATA_CALLBACK_EX dataCallbackEx_ = nullptr;
  PQUILMAR_BUFFER_PROVIDER bufferProvider_ = nullptr;
  void* dataContext_ = nullptr;
  PQUILMAR_EVENT_CALLBACK eventCallback_ = nullptr;
  void* eventContext_ = nullptr;
  QUILMAR_HWND notifyWindow_ = nullptr;
  std::uint32_t notifyMessage_ = 0;
  bool PushMode() const { return dataCallbackV1_ || dataCallbackV2_ || dataCallbackEx_; }

  std::mutex eventQueueLock_;
  std::deque<std::uint32_t> eventQueue_;
  std::unique_ptr<kbase::Event> eventQueueEvent_;
  std::atomic<bool> callbackThreadOn_{false};

  std::mutex recordLock_;
  std::deque<QuilmarFrameRecord> freeRecords_, readyRecords_, stillRecords_;
  std::vector<void*> spareStillBuffers_;
  std::unique_ptr<kbase::Event> freeRecordEvent_;
  std::uint32_t frameDequeLength_ = 3;
  void* pushBuffer_ = nullptr;

  std::mutex snapLock_;
  std::deque<SnapRequest> snapQueue_;
  std::atomic<bool> snapPending_{false};
};

// The camera object behind a handle.
inline BaseImpl* impl_of(HQuilmar h) { return static_cast<BaseImpl*>(static_cast<QuilmarImplBase*>(h)); }

}  // namespace zorvik

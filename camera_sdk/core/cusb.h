// CUsb: the device object of one camera. Vendor control transfers, the identity steps, the camera data
// block, frame reads from the bulk pipe with several reads in flight, and the register protocols. Every
// model's device class derives from it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "camera_sdk/include/quilmar.h"
#include "platform/base/event.h"
#include "platform/base/wintypes.h"
#include "platform/usb/usb.h"

namespace zorvik {

struct VendorRequest {
  std::uint8_t direction;  // 0 OUT, nonzero IN
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t index;
};

// State of one frame read, handed to OnGrabPacket per completed block.
struct GrabContext {
  std::uint8_t* destination;
  std::atomic<std::uint32_t> blocksDone{0};
  std::uint32_t totalBlocks;
  std::uint32_t frameLength;
  std::uint32_t blockLength;
  std::uint32_t lastBlockLength;
  std::uint32_t* returned;  // bytes returned per slot
};

// Results of UsbGrabFrame.
enum GrabResult : int {
  kGrabDone = 1,
  kGrabDropped = 0,
  kGrabFailed = -1,
  kGrabStopped = -2,
  kGrabRemoved = -3,
  kGrabNoPacket = -4,
  kGrabNoPacketTimeout = -6,
};

inline constexpr HRESULT kErrGenFailureHr = static_cast<HRESULT>(0x8007001Fu);  // ERROR_GEN_FAILURE

class CUsb {
 public:
  CUsb(std::uint32_t blockLength, std::uint8_t bulkEndpoint, const QuilmarModelInfoV2* model, const char16_t* id);
  virtual ~CUsb();
  CUsb(const CUsb&) = delete;
  CUsb& operator=(const CUsb&) = delete;

  // ---- device-class operations (defaults; models override) ----
  virtual HRESULT bSystemInit(std::uint8_t mode);
  virtual HRESULT bTrigger(std::uint16_t) { return E_NOTIMPL; }
  virtual void OnTriggerMode() {}
  virtual void InternalCommand(int32_t, int32_t, int32_t) {}
  virtual HRESULT get_Temperature(std::int16_t*) { return E_NOTIMPL; }
  virtual std::uint32_t get_FieldCount() { return 1; }
  virtual bool SetSpeedHook(std::uint16_t, bool) { return false; }
  virtual void OnStreamStart() {}
  virtual RECT AdjustRoi(const RECT& in);
  virtual void OnRoiChanged() {}
  virtual HRESULT IspEnWB(bool on);
  virtual HRESULT IspEnBB(bool on);
  virtual HRESULT IspSetWB(const int32_t gain[3]);
  virtual HRESULT IspSetBB(const std::uint16_t offset[3]);
  virtual HRESULT IspEnMatrix(bool on);
  virtual HRESULT IspSetMatrix(const double m[9]);
  virtual HRESULT IspSetAWBRect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h);
  virtual HRESULT IspSetAERect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h);
  virtual HRESULT IspSetABBRect(std::uint16_t x, std::uint16_t w, std::uint16_t y, std::uint16_t h);
  virtual HRESULT IspSetGamma(const std::uint16_t* table, unsigned bitDepth);
  virtual bool IspHasABB() { return fpgaRevision_ > 55; }
  virtual bool IspCurveHook(const std::uint16_t*, int, int) { return false; }
  virtual HRESULT ResetFrameFifo();
  virtual HRESULT SetDdrRealtime(std::uint8_t flag) { return bWriteFPGAV2(0xB000, flag); }
  virtual std::uint32_t GetMaxFrameRate(std::uint32_t) { return 1; }
  virtual std::uint32_t PreciseMax() { return 0; }
  virtual std::uint32_t PreciseMin() { return 1; }
  virtual HRESULT SetBandwidth(std::uint32_t, int) { return E_NOTIMPL; }
  virtual HRESULT get_FpgaVersion(std::uint16_t*) { return E_NOTIMPL; }
  virtual std::int32_t ReadOption32() { return -1; }
  virtual std::uint8_t EepromWriteCode() { return 238; }
  virtual std::uint8_t EepromReadCode() { return 239; }
  virtual HRESULT GuidePulse(std::uint32_t direction, std::uint32_t ms);
  // The focus motor (models with QUILMAR_FLAG_FOCUSMOTOR): position (36) and mode (37) registers, the
  // state the camera reports (39); GetAfState answers the position.
  virtual HRESULT SetOption36(int32_t v);
  virtual HRESULT SetOption38(int32_t) { return E_NOTIMPL; }
  virtual HRESULT GetOption36(int32_t* v);
  virtual HRESULT GetOption38(int32_t*) { return E_NOTIMPL; }
  virtual HRESULT GetOption39(int32_t* v);
  virtual HRESULT SetOption37(int32_t v);
  virtual HRESULT GetOption37(int32_t* v);
  virtual std::int16_t GetAfState();
  virtual bool HasReload() { return false; }
  virtual bool HasSequencer() { return false; }
  virtual HRESULT Reload(int32_t value, int32_t unused);
  virtual HRESULT UartWrite(const std::uint8_t* data, std::uint32_t n);
  virtual HRESULT UartRead(std::uint8_t* buffer, std::uint32_t n);
  virtual HRESULT SetSequencerOn(int32_t) { return E_NOTIMPL; }
  virtual HRESULT SetSequencerNumber(std::uint16_t n);
  virtual HRESULT SetSequencerExpoTime(std::uint32_t, std::uint32_t) { return E_NOTIMPL; }
  virtual HRESULT SetSequencerExpoGain(std::uint32_t, std::uint16_t) { return E_NOTIMPL; }
  virtual HRESULT GetSequencerNumber(std::uint16_t* n);
  virtual HRESULT GetSequencerOn(std::uint8_t* on);
  virtual bool HasUsm() { return false; }
  virtual bool HasDenoise() { return false; }
  virtual HRESULT SetDenoise(int32_t) { return E_NOTIMPL; }
  virtual std::uint16_t LevelRangeAlign() { return 4; }
  virtual HRESULT SetUsm(int32_t, int32_t, int32_t) { return E_NOTIMPL; }
  virtual bool OnGrabPacket(GrabContext& ctx, unsigned slot);
  virtual HRESULT bSysFini();
  virtual HRESULT AnnounceKey();
  virtual HRESULT Authenticate();
  virtual HRESULT SendChallenge(const std::uint8_t* bytes, std::uint32_t n);
  virtual void WriteRoiRegisters(const RECT&) {}
  virtual void DefaultLevelRange(std::uint16_t out[17]);
  virtual void LevelRangeExtra(const RECT&, std::uint64_t out[2]) { (void)out; }
  // Request code of the generic sensor writer (CCmos models).
  virtual std::uint8_t SensorWriteCode() { return 11; }

  // ---- handle ----
  HRESULT OpenInternalHandle();
  void PostOpenHandle();
  void CloseInternalHandle();
  HRESULT OpenDevice();
  void bFiniUSB();
  bool IsOpen() const { return dev_ != nullptr; }

  // ---- transfers ----
  HRESULT VenReq(const VendorRequest& r, void* buffer, std::uint32_t length, std::uint32_t* transferred);
  HRESULT EepromRead(std::uint16_t address, std::uint8_t* buffer, std::uint32_t n);
  HRESULT EepromWrite(std::uint16_t address, const std::uint8_t* data, std::uint32_t n);
  // The camera data block into a 65536-byte buffer: its size, or 0.
  std::uint32_t bEEPROMRead(std::uint8_t* buffer);
  bool GuideState();
  void bDMAClear();
  // Synchronous bulk transfers on the camera's other pipes: bytes moved or a negative HRESULT.
  HRESULT PipeRead(std::uint32_t pipe, void* buffer, std::uint32_t n);
  HRESULT PipeWrite(std::uint32_t pipe, const void* data, std::uint32_t n);

  // ---- register protocols ----
  HRESULT bWriteFPGAV2(std::uint16_t address, std::uint16_t value);
  HRESULT bWriteFPGAObscure(std::uint16_t address, std::uint16_t value);
  HRESULT bWriteSonyI2C(std::uint16_t address, std::uint16_t value);
  HRESULT bWriteSonySPI(std::uint16_t address, std::uint8_t value);
  HRESULT bWritePanasSPI(std::uint16_t address, std::uint16_t value);
  HRESULT bWritePanasSPITable(const std::uint16_t* words, std::uint32_t count);
  HRESULT bWrite9928(std::uint16_t address, std::uint32_t value);
  HRESULT bWriteSensor(std::uint16_t address, std::uint16_t value);
  HRESULT bReadFPGA(std::uint16_t address, std::uint16_t* value);
  HRESULT ReadFpgaRegister(std::uint16_t address, std::uint16_t* value);
  HRESULT bWriteRoi(const RECT& r);  // WriteRoi, then NotifyRoi
  void WriteRoi(const RECT& r);       // the region's registers
  void NotifyRoi();                   // the region event to the host
  HRESULT bWriteLevelRange(std::int16_t mode);

  // ---- frames ----
  int UsbGrabFrame(std::uint8_t* destination, kbase::Event* stop, std::uint32_t blockLength, std::uint32_t frameLength,
                   std::uint32_t timeoutMs);
  HRESULT AbortPipe(std::uint8_t endpoint);
  void ResetPipe();
  bool IsDeviceGone(std::uint32_t error);
  bool FailureAsNoPacket(std::uint32_t error);

  // ---- state read by the camera object and the models ----
  std::uint16_t KeyMask() const;
  std::uint16_t DeviceKey() const { return key_; }
  std::uint16_t Revision() const { return revision_; }
  const QuilmarModelInfoV2* Model() const { return model_; }
  const std::u16string& DeviceId() const { return id_; }
  void SetFailureAsNoPacket(bool on) { failureAsNoPacket_ = on; }
  void SetNoPacketTimeout(std::uint32_t ms) { noPacketTimeout_ = ms; }
  std::uint32_t NoPacketTimeout() const { return noPacketTimeout_; }
  void SetDeviceEventCallback(void (*cb)(std::uint32_t, void*), void* ctx) {
    deviceEvent_ = cb;
    deviceEventCtx_ = ctx;
  }
  void ResetRoiState();

  std::uint8_t resolutionIndex_ = 0;
  std::uint8_t triggerMode_ = 0;
  std::uint8_t mixedTrigger_ = 0;
  std::uint8_t systemInitialised_ = 0;
  std::uint8_t binning_ = 1;
  std::uint8_t fpgaRevision_ = 0;
  bool calc2630_ = false;  // the full preview window is never written back as a region
  std::mutex deviceLock_;
  struct RoiState {
    std::atomic<bool> pending{false};  // also read without the lock, once per frame
    RECT requested{};
    RECT applied{};
    RECT adjusted{};
  } roi_;

 protected:
  const QuilmarModelInfoV2* model_;
  std::uint32_t blockLength_;
  std::uint32_t readSlots_ = 4;
  std::uint8_t bulkEndpoint_;

 private:
  HRESULT Transfer(std::uint8_t request, std::uint16_t value, std::uint16_t index, const char* name,
                   bool failOnRefusal);
  HRESULT FromError(std::uint32_t e) const { return HRESULT_FROM_WIN32(e); }

  std::u16string id_;
  std::uint16_t pid_ = 0;
  std::uint16_t key_ = 0;
  std::uint8_t challengeCode_ = 0;  // fixed while traces are on; 0 = draw at random
  std::uint8_t answerCode_ = 0;
  std::uint16_t revision_ = 0;
  bool failureAsNoPacket_ = false;
  bool removed_ = false;  // sticky until the handle is opened again
  bool noPacketSeen_ = false;
  bool slotBusy_[kusb::kMaxSlots] = {};
  std::uint32_t lastNoPacket_ = 0;
  std::uint32_t noPacketTimeout_ = 0;
  std::int32_t retryBudget_ = 5;
  std::unique_ptr<kusb::Device> dev_;
  std::uint8_t* blocks_[kusb::kMaxSlots] = {};
  std::unique_ptr<kbase::Event> events_[kusb::kMaxSlots];
  std::mt19937 rng_;
  void (*deviceEvent_)(std::uint32_t, void*) = nullptr;
  void* deviceEventCtx_ = nullptr;
};

}  // namespace zorvik

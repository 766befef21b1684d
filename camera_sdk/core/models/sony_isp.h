// The Sony CMOS models with the in-camera image processor: what they share. CSonyIsp holds the register
// forms (sensor writes relayed by the FPGA, SPI and I2C tables, gate, frame length, processor switches),
// the start-up, the frame read with its statistics trailer, the speed frame and the preset defaults;
// CSonyIspT<C> binds them to the pipeline object of the model C. Each model class gives its constants,
// its sensor sequences, its line lengths and its exposure and gain conversions.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "camera_sdk/core/models/model_impl.h"
#include "camera_sdk/core/models/sony.h"
#include "camera_sdk/core/quilmar_impl.h"
#include "camera_sdk/pipeline/plhlper_model.h"
#include "platform/usb/camera_protocol.h"
#include "platform/usb/protocol_isp.h"

namespace zorvik {

// A sensor settings table: the head pairs, filler pairs made by fill(k) for k = 0, 1, ..., the tail pairs.
template <std::size_t N, class F>
constexpr std::array<kusb::proto::RegPair, N> SettingsTable(std::initializer_list<kusb::proto::RegPair> head, F fill,
                                                            std::initializer_list<kusb::proto::RegPair> tail = {}) {
  std::array<kusb::proto::RegPair, N> t{};
  std::size_t i = 0;
  for (auto p : head) t[i++] = p;
  for (std::size_t k = 0; i + tail.size() < N; ++i, ++k) t[i] = fill(k);
  for (auto p : tail) t[i++] = p;
  return t;
}

// Relayed sensor write pair: chip, offset, data.
constexpr kusb::proto::RegPair ChipPair(std::uint8_t chip, std::uint8_t offset, std::uint8_t data) {
  return {static_cast<std::uint16_t>(kusb::proto::isp::kRelayBase + chip),
          static_cast<std::uint16_t>(offset << 8 | data)};
}

LONG FloorTo(LONG v, LONG m);
LONG CeilTo(LONG v, LONG m);
// A region in a w x h frame: the all-zero rectangle is the whole frame; a narrower or lower one grows
// to the minimum on the side with more room.
RECT FitRoi(RECT r, LONG w, LONG h, LONG minW, LONG minH);

// Line lengths of a model: per speed the USB 3 values by resolution index (8-bit, deep; a deep value of
// 0 means the 8-bit one) and the USB 2.0 values by index; other speeds take `other`; indexes beyond
// the columns take the last column.
struct LineTable {
  std::uint8_t speeds, columns;
  std::uint32_t usb3[4][3][2];
  std::uint32_t usb2[4][3];
  std::uint32_t other;
};

// What the shared code reads of a model.
struct IspModelSpec {
  std::uint16_t fpgaId;           // answered at 0xFFFF once the logic runs
  bool storesVersion;             // reads 0xFEFF at start-up and keeps it
  std::uint16_t longTrailerFrom;  // lowest stored version with the long trailer; 0 = never
  bool wideTrailer;               // 68 bytes always, sequence number before the time stamp
  double tsDivisor;               // time-stamp ticks per microsecond
  std::uint32_t frameBytes;       // raw frame buffer
  bool roiInCamera;               // frames are read at the region's size
};

class CSonyIsp : public CSonyCmos {
 public:
  CSonyIsp(const IspModelSpec& spec, const QuilmarModelInfoV2* model, const char16_t* id);

  // The model's pipeline part.
  virtual PLHlperBase& Pipe() = 0;
  // Line length for a speed at the current resolution, link and depth.
  virtual std::uint32_t LineLengthFor(std::uint16_t speed) = 0;
  // Written by the speed change before the line length.
  virtual void BeforeLineLength() {}
  // The table's value; deep data doubles it over USB 2.0 (or on both links).
  std::uint32_t LookupLine(const LineTable& t, std::uint16_t speed, bool doubleDeepOnUsb3 = false);

  // ---- shared sequences ----
  HRESULT IspInitUSB();
  // One frame read at the model's size with its trailer; a complete frame with the long trailer gets
  // its sequence number and time stamp.
  int IspGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                   kbase::Event* stop);
  void IspSetSpeed(std::uint16_t speed, bool force);
  void IspFillPreset(void* record);

  // ---- register forms ----
  HRESULT Relay(std::uint8_t chip, std::uint8_t offset, std::uint8_t data);
  // Pairs of (0x1000 + chip, offset << 8 | data) through the FPGA writer; FPGA pairs the same way.
  HRESULT FpgaTable(const kusb::proto::RegPair* t, std::size_t n);
  HRESULT SpiTable(const kusb::proto::RegPair* t, std::size_t n);
  HRESULT I2cTable(const kusb::proto::RegPair* t, std::size_t n);
  void Fpga(std::uint16_t address, std::uint16_t value) { bWriteFPGAV2(address, value); }
  void Gate(std::uint16_t value) { bWriteFPGAV2(kusb::proto::isp::kRegGate, value); }
  // Gate 0, 10 ms, gate last.
  void GateCycle(std::uint16_t last);
  void WriteDeep() { bWriteFPGAV2(kusb::proto::isp::kRegDeep, Deep() ? 1 : 0); }
  void IspEnable();
  void IspSetBayer(std::uint16_t code);
  void IspSetDebayer(std::uint16_t code);
  void ExtendedTrailerOn() { bWriteFPGAV2(kusb::proto::isp::kRegExtTrailer, 1); }
  void WriteFrameLength(std::uint32_t frameLength);
  // The current gain written again (forced).
  void ReapplyGain();

  // When n lines do not fill base - m: shutter base - n, frame base; else frame n + m, shutter m.
  struct Frame {
    std::uint32_t length, shutter;
  };
  static Frame FrameRule(std::uint64_t lines, std::uint32_t base, std::uint32_t margin);
  // lines = (clock t + L / 2) / L in 64 bits; 1 for 0, a quotient beyond 32 bits, or L = 0.
  static std::uint64_t RoundedLines(std::uint32_t t, std::uint32_t clock, std::uint32_t lineLength);

  bool Deep() { return Pipe().IsHighBitDepth(); }
  bool Usb3() const { return (model_->flag & QUILMAR_FLAG_USB30) != 0; }
  bool LongTrailer() const;
  std::uint32_t TrailerBytes() const;
  // The sequencer entry 0 after an exposure or gain write.
  HRESULT SequencerTime(std::uint32_t us) { return HasSequencer() ? SetSequencerExpoTime(0, us) : 0; }
  HRESULT SequencerGain(std::uint16_t g) { return HasSequencer() ? SetSequencerExpoGain(0, g) : 0; }

  std::uint32_t lineLength_ = 0;
  std::uint16_t fpgaVersion_ = 0xFFFF;

 protected:
  const IspModelSpec& spec_;
};

template <class C>
class CSonyIspT : public CSonyIsp, public PLHlper<C> {
 public:
  CSonyIspT(const QuilmarModelInfoV2* model, const char16_t* id, const char16_t* regKey, std::uint32_t preview,
            std::uint8_t tempTint, std::uint8_t autoExpo)
      : CSonyIsp(C::kSpec, model, id),
        PLHlper<C>(regKey, C::kFacts, C::kFacts.capFlags,
                   static_cast<int32_t>(C::kFacts.resolutions[Clamp(preview)][0]),
                   static_cast<int32_t>(C::kFacts.resolutions[Clamp(preview)][1]), tempTint, autoExpo) {
    this->resolution = static_cast<std::uint8_t>(Clamp(preview));
  }

  static std::uint32_t Clamp(std::uint32_t index) { return index < C::kFacts.resolutionCount ? index : 0; }

  PLHlperBase& Pipe() override { return *this; }
  // The stream start: the pipeline for the resolution, then the model's sensor start-up.
  HRESULT OpenCamera(std::uint32_t index) {
    this->resolutionIndex_ = static_cast<std::uint8_t>(index);
    const std::uint32_t i = Clamp(index);
    this->InitPipeLineStep1(index, static_cast<int32_t>(C::kFacts.resolutions[i][0]),
                            static_cast<int32_t>(C::kFacts.resolutions[i][1]));
    static_cast<C*>(this)->InitSensor();
    return S_OK;
  }
  HRESULT PLHlperInitUSB() override { return IspInitUSB(); }
  int PLHlperGrabFrame(FramePacket* packet, std::uint32_t width, std::uint32_t height, const RECT* rect,
                       kbase::Event* stop, bool) override {
    return IspGrabFrame(packet, width, height, rect, stop);
  }
  void PLHlperSetSpeed(std::uint16_t speed, bool force) override { IspSetSpeed(speed, force); }
  void PLHlperFillPreset(void* record) override { IspFillPreset(record); }
  std::uint32_t GetMaxFrameRate(std::uint32_t index) override { return C::MaxFrameRate(index); }
  HRESULT get_FpgaVersion(std::uint16_t* v) override {
    if (!spec_.storesVersion) return CSonyCmos::get_FpgaVersion(v);
    if (v) *v = fpgaVersion_;
    return S_OK;
  }

  // Pipeline defaults of the model, before the stored settings are loaded.
  void InitDefaults() {
    this->maxAeTime = 350000;
    this->speed = 2;
    this->tecTarget = 0;
    this->maxAeGain = 500;
    this->resolution = 0;
    this->minAeTime = 10000;
    this->heat = 0;
    this->minAeGain = 100;
    for (int i = 0; i < 3; ++i) this->defaultWbGain[i] = C::kFacts.wbGain[i];
    for (int i = 0; i < 9; ++i) this->colorMatrix[i] = C::kFacts.colorMatrix[i];
    this->pixelFormat = 0;
    this->gainRange[0] = C::kFacts.gainMin;
    this->gainRange[1] = C::kFacts.gainMax;
    this->gainRange[2] = C::kFacts.gainDef;
    if (this->maxAeGain > C::kFacts.gainMax) this->maxAeGain = C::kFacts.gainMax;
    this->timeRange[0] = C::kFacts.expoMin;
    this->timeRange[1] = C::kFacts.expoMax;
    this->timeRange[2] = C::kFacts.expoDef;
    if (this->maxAeTime > C::kFacts.expoMax) this->maxAeTime = C::kFacts.expoMax;
    this->videoModeTime = 10000;
    this->triggerModeTime = 5000000;
    for (int i = 0; i < 3; ++i) this->initWbGain[i] = C::kFacts.wbGain[i];
    this->InitDefaultsTail();
  }
};

// The camera object of an image-processor model; Create is the factory of the model table.
template <class C>
class ImplSonyIsp : public ModelImpl<C> {
 public:
  using ModelImpl<C>::ModelImpl;
  static IQuilmar* Create(const char16_t* id, const char16_t* registryBase, std::uint8_t tempTint,
                          std::uint8_t autoExpo, const QuilmarModelInfoV2* model) {
    return CreateModel<ImplSonyIsp>(id, registryBase, tempTint, autoExpo, model);
  }
};

}  // namespace zorvik

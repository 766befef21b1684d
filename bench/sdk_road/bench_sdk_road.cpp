// The whole road of a frame through a camera object: sensor (a frame held by the device) -> USB seam
// (bulk reads of 256 KiB blocks, four in flight, into a frame packet) -> grabber and fill-buffer
// threads -> pipeline (8-bit or 16-bit context, 24-bit output) -> push delivery, in frames per second
// and output bytes per second, beside a plain memcpy of the same output frames in the same run.
//
// The camera object is the same class tree as the first model (QuilmarImpl over a CCmos device class
// that is also its PLHlper pipeline object); only its sensor is a memory frame with no frame timing,
// so the road runs as fast as it can.
//
// Run: build/bin/bench_sdk_road
// Cases: /<width>/<height>/<bits>/<band workers>; Memcpy/<width>/<height> is the reference.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "camera_sdk/core/models/vxh808.h"
#include "platform/usb/usb.h"

namespace zorvik {
namespace {

// A sensor with no frame timing: every bulk read gets the next block of the held frame, a frame that
// fills its last read exactly is ended by a zero-length read, and the next frame begins at once.
class MemorySensor final : public kusb::QuietDevice {
 public:
  explicit MemorySensor(const std::vector<std::uint8_t>* frame) : frame_(frame) {}
  std::uint32_t control(bool in, std::uint8_t, std::uint16_t, std::uint16_t, void* data, std::uint32_t length,
                        std::uint32_t* transferred) override {
    if (in && data) std::memset(data, 8, length);  // status 8: accepted
    if (transferred) *transferred = length;
    return kusb::kOk;
  }
  std::uint32_t device_descriptor(std::uint8_t out[18]) override {
    std::memset(out, 0, 18);
    return kusb::kOk;
  }
  std::uint32_t submit_read(unsigned slot, std::uint8_t, void* buffer, std::uint32_t length,
                            kbase::Event* done) override {
    std::uint32_t n = 0;
    if (zlp_) {
      zlp_ = false;
    } else {
      n = static_cast<std::uint32_t>(std::min<std::size_t>(length, frame_->size() - offset_));
      std::memcpy(buffer, frame_->data() + offset_, n);
      offset_ += n;
      if (offset_ == frame_->size()) {
        offset_ = 0;
        zlp_ = n == length;
      }
    }
    bytes_[slot] = n;
    done->set();
    return kusb::kOk;
  }
  std::uint32_t read_result(unsigned slot, std::uint32_t* bytes) override {
    if (bytes) *bytes = bytes_[slot];
    return kusb::kOk;
  }

 private:
  const std::vector<std::uint8_t>* frame_;
  std::size_t offset_ = 0;
  bool zlp_ = false;
  std::uint32_t bytes_[kusb::kMaxSlots] = {};
};

// Device and pipeline class of a memory camera of W x H samples of Bits bits.
template <int W, int H, int Bits>
class CMemory : public CCmos, public PLHlper<CMemory<W, H, Bits>> {
 public:
  static constexpr std::uint32_t kBytesPerSample = Bits > 8 ? 2 : 1;
  static constexpr ModelFacts kFacts = {
      .frameBytes = W * H * kBytesPerSample,
      .resolutionCount = 1,
      .stillCount = 0,
      .resolutions = {{W, H, 1, 1}},
      .pixelSize = 2.0f,
      .expoMin = 100,
      .expoMax = 15000000,
      .expoDef = 10000,
      .gainMin = 100,
      .gainMax = 5000,
      .gainDef = 100,
      .wbGain = {512, 256, 395},
      .colorMatrix = {0.982777, -0.274711, 0.291934, -0.17684, 1.129312, 0.047528, 0.06142, -0.443626, 1.382207},
      .capFlags = 0,
      .bayer = 1,
      .maxSpeed = 2,
      .maxFan = 0,
      .curveCapable = 1};
  static constexpr std::uint32_t kFrameBytes = kFacts.frameBytes;
  static constexpr std::uint32_t kBlock = 0x40000;

  CMemory(const QuilmarModelInfoV2* model, int workers)
      : CCmos(kBlock, 2, model, u"0-1208"), PLHlper<CMemory>(nullptr, kFacts, model->flag, W, H, 0, 0) {
    this->bandWorkersOverride = workers;
    this->pixelFormat = Bits > 8 ? 4 : 0;  // RAW16 or RAW8
    for (int i = 0; i < 3; ++i) this->initWbGain[i] = this->defaultWbGain[i] = kFacts.wbGain[i];
    for (int i = 0; i < 9; ++i) this->colorMatrix[i] = kFacts.colorMatrix[i];
    this->InitDefaultsTail();
  }
  HRESULT PLHlperInitUSB() override {
    if (systemInitialised_) return 1;
    const HRESULT hr = OpenDevice();
    if (FAILED(hr)) return hr;
    systemInitialised_ = 1;
    return 0;
  }
  int PLHlperGrabFrame(FramePacket* p, std::uint32_t, std::uint32_t, const RECT*, kbase::Event* stop, bool) override {
    return UsbGrabFrame(p->buffer, stop, kBlock, kFrameBytes, 5000);
  }
  void PLHlperSetSpeed(std::uint16_t, bool) override {}
  HRESULT PLHlperSetExpoTime(std::uint32_t) override { return 0; }
  HRESULT PLHlperSetExpoAGain(std::uint16_t) override { return 0; }
  HRESULT OpenCamera(std::uint32_t index) {
    this->InitPipeLineStep1(index, W, H);
    return S_OK;
  }
  void CloseCamera() { bFiniUSB(); }
  void SetResolution(std::uint32_t, bool) {}
};

template <int W, int H, int Bits>
class ImplMemory : public QuilmarImpl<CMemory<W, H, Bits>>, public CMemory<W, H, Bits> {
  using Base = QuilmarImpl<CMemory<W, H, Bits>>;

 public:
  ImplMemory(const QuilmarModelInfoV2* model, int workers)
      : Base(nullptr, model, 0, 0), CMemory<W, H, Bits>(model, workers) {
    this->modelDev_ = this;
    this->device_ = static_cast<CUsb*>(this);
  }
  HRESULT get_ExpTimeRange(uint32_t*, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT get_ExpoAGainRange(uint16_t*, uint16_t*, uint16_t*) override { return E_NOTIMPL; }
  using Base::ApplyIspAuxRects;
  using Base::CurrentPixelFormat;
  using Base::FiniPLHlper;
  using Base::InitPipeLineStep2;
  using Base::Monochrome;
  using Base::OutputFormat;
  using Base::Rotation;
  using Base::TopDownOutput;
};

struct Counter {
  std::mutex m;
  std::condition_variable cv;
  std::uint64_t frames = 0;
};

void on_frame(const void* data, const QuilmarFrameInfoV2*, int32_t, void* ctx) {
  if (!data) return;
  auto* c = static_cast<Counter*>(ctx);
  std::lock_guard l(c->m);
  ++c->frames;
  c->cv.notify_all();
}

std::unique_ptr<kusb::Device> memory_sensor(std::uint32_t, std::uint16_t, void* ctx) {
  return std::make_unique<MemorySensor>(static_cast<const std::vector<std::uint8_t>*>(ctx));
}

template <int W, int H, int Bits>
void Road(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  // A Bayer frame with some structure, the same for every read.
  std::vector<std::uint8_t> frame(CMemory<W, H, Bits>::kFrameBytes);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  kusb::set_device_factory(memory_sensor, &frame);
  QuilmarModelInfoV2 model{};
  model.name = u"Memory";
  model.flag = QUILMAR_FLAG_FRAMEBUFFER | (Bits > 8 ? QUILMAR_FLAG_RAW16 : QUILMAR_FLAG_RAW8);
  model.preview = 1;
  model.res[0] = {W, H};
  auto* cam = new ImplMemory<W, H, Bits>(&model, workers);
  Counter c;
  if (cam->Start(nullptr, on_frame, nullptr, nullptr, &c, nullptr, nullptr, nullptr, 0, 0) != S_OK) {
    state.SkipWithError("the camera does not start");
  } else {
    std::uint64_t seen = 0;
    {
      std::unique_lock l(c.m);  // the first frame: buffers and tables are in place
      c.cv.wait(l, [&] { return c.frames > 0; });
      seen = c.frames;
    }
    for (auto _ : state) {
      std::unique_lock l(c.m);
      c.cv.wait(l, [&] { return c.frames > seen; });
      seen = c.frames;
    }
  }
  static_cast<BaseImpl*>(cam)->Close();
  kusb::set_device_factory(nullptr, nullptr);
  const std::int64_t out = static_cast<std::int64_t>((W * 3 + 3) / 4 * 4) * H;
  state.SetBytesProcessed(state.iterations() * out);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

template <int W, int H>
void Memcpy(benchmark::State& state) {
  const std::size_t out = static_cast<std::size_t>((W * 3 + 3) / 4 * 4) * H;
  std::vector<std::uint8_t> a(out, 1), b(out);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The first model's largest size and 20 megapixels (5472 x 3648).
BENCHMARK(Memcpy<2592, 1944>)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Road<2592, 1944, 8>)->Arg(0)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Road<2592, 1944, 16>)->Arg(0)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Memcpy<5472, 3648>)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Road<5472, 3648, 8>)->Arg(0)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Road<5472, 3648, 16>)->Arg(0)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorvik

BENCHMARK_MAIN();

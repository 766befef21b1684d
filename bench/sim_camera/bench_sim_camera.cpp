// CPU time of the simulated camera per frame, by family, at about 5 MP: what a streaming process spends
// on the simulator rather than on the road it measures. A frame of USB3 rates (about 400 MB/s) leaves
// some 12 ms for a 5 MP frame of 8 bits; the builders aim under 3 ms.
//
// Run: build/bin/bench_sim_camera
// Cases: Vxh808 (8 bits), Vxd404V2 (12 bits), Vxe505 (image processor, 8 bits and its sums), Vxb202
// (CCD, 8 bits); PixelForm is the scene taken pixel by pixel (scene_value) as the builders did before;
// Memcpy copies a frame of the same bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/usb/camera_protocol.h"
#include "platform/usb/protocol_ccd.h"
#include "platform/usb/protocol_isp.h"
#include "platform/usb/protocol_raw.h"
#include "platform/usb/simcam_model.h"

namespace {

namespace proto = kusb::proto;
using kusb::sim::Registers;

constexpr std::uint32_t kW = 2592, kH = 1944;  // 5 MP

struct Family {
  const char* name;
  std::uint16_t pid;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> fpga;
};

void build(benchmark::State& state, const Family& f) {
  auto model = kusb::sim::make_model_sim(f.pid);
  Registers r;
  for (const auto& [a, v] : f.fpga) r.fpga[a] = v;
  std::vector<std::uint8_t> frame;
  std::uint64_t n = 0;
  for (auto _ : state) {
    model->build_frame(r, n++, frame);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["MB"] = static_cast<double>(frame.size()) / 1e6;
}

void pixel_form(benchmark::State& state) {
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(kW) * kH);
  std::uint64_t n = 0;
  for (auto _ : state) {
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x)
        frame[static_cast<std::size_t>(y) * kW + x] = kusb::sim::scene_value(x, y, n, 10000.0, 0);
    ++n;
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void copy(benchmark::State& state) {
  std::vector<std::uint8_t> a(static_cast<std::size_t>(kW) * kH, 7), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.size()));
}

// Exposure 10 ms where the family's registers give it: 1000 lines of 10 us.
const Family kFamilies[] = {
    {"Vxh808", proto::kVxh808Pid, {{0xA200, kW / 8}, {0xA400, kH}, {0x5000, 1000}, {0x8000, 240}}},
    {"Vxd404V2",
     proto::raw::kVxd404V2Pid,
     {{0x0200, 1}, {0xA200, kW / 8}, {0xA400, kH}, {0x5000, 1000}, {0x8000, 535}}},
    {"Vxe505", proto::isp::kVxe505Pid, {{proto::isp::kRegMode, 1}}},
    {"Vxb202", proto::ccd::kVxb202Pid, {}},
};

void apply(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2);
}

const int kRegistered = [] {
  for (const Family& f : kFamilies)
    apply(benchmark::RegisterBenchmark(f.name, [&f](benchmark::State& s) { build(s, f); }));
  apply(benchmark::RegisterBenchmark("PixelForm", pixel_form));
  apply(benchmark::RegisterBenchmark("Memcpy", copy));
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();

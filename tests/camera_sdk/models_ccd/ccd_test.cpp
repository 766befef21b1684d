// The CCD cameras VXB202 and VXC303 on the simulated camera: the front-end register sequences of open,
// speed, exposure, gain and the trigger, the cooler closing its loop, version and option reads, the
// start-up and open failures, and streamed 8-bit and 14-bit frames through the C API.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/models/ccd.h"
#include "camera_sdk/include/quilmar.h"
#include "camera_sdk/pipeline/plhlper.h"
#include "camera_sdk/pipeline/preset.h"
#include "platform/usb/sim_ccd.h"
#include "tests/camera_sdk/core/sim_fixture.h"

namespace {

using namespace std::chrono_literals;
using kusb::sim::CcdSim;
using kusb::sim::LogEntry;
namespace ccd = kusb::proto::ccd;
namespace reg = kusb::proto::ccd::reg;

struct FeWrite {
  std::uint16_t addr;
  std::uint32_t value;
  friend bool operator==(const FeWrite&, const FeWrite&) = default;
};

std::ostream& operator<<(std::ostream& o, const FeWrite& w) {
  return o << std::hex << "{0x" << w.addr << ", 0x" << w.value << "}" << std::dec;
}

// Front-end writes as the camera took them: a high word (request 13) completed by its low word (14).
std::vector<FeWrite> front_end_writes(const std::vector<LogEntry>& log) {
  std::vector<FeWrite> out;
  std::map<std::uint16_t, std::uint16_t> high;
  for (const LogEntry& e : log) {
    if (e.kind != LogEntry::Kind::Fpga) continue;
    if (e.request == 13) high[e.index] = e.value;
    if (e.request == 14) {
      out.push_back({e.index, (static_cast<std::uint32_t>(high[e.index]) << 16) | e.value});
      high.erase(e.index);
    }
  }
  return out;
}

std::vector<std::uint32_t> values_at(const std::vector<FeWrite>& w, std::uint16_t addr) {
  std::vector<std::uint32_t> out;
  for (const FeWrite& x : w)
    if (x.addr == addr) out.push_back(x.value);
  return out;
}

std::size_t index_of(const std::vector<FeWrite>& w, FeWrite x, std::size_t from = 0) {
  for (std::size_t i = from; i < w.size(); ++i)
    if (w[i] == x) return i;
  return w.size();
}

struct ModelCase {
  const char* name;
  std::uint16_t pid;
  const char16_t* id;
  bool cooled;
  bool usb3;
  std::uint32_t clamp;      // 0x0138 with the camera's default design
  std::uint32_t blanking1;  // blanking of speed 1 with 8-bit frames
};

const ModelCase kModels[] = {
    {"VXB202", ccd::kVxb202Pid, u"0-400a", true, true, 664836, 30},
    {"VXB202_USB2", ccd::kVxb202Usb2Pid, u"0-400b", true, false, 664836, 800},
    {"VXC303", ccd::kVxc303Pid, u"0-2106", false, true, 664836, 800},
    {"VXC303_USB2", ccd::kVxc303Usb2Pid2, u"0-109c", false, false, 664836, 800},
};

class Ccd : public SimFixture {
 protected:
  HQuilmar open(const ModelCase& m) {
    attach({m.pid});
    h_ = Quilmar_Open(m.id);
    return h_;
  }
  void TearDown() override {
    if (h_) Quilmar_Close(h_);
    SimFixture::TearDown();
  }
  zorvik::BaseImpl* impl() { return zorvik::impl_of(h_); }
  zorvik::PLHlperBase* pl() { return impl()->Pipeline(); }
  // The device started and the open sequence run, without the acquisition threads.
  HRESULT start() { return impl()->StartDevice(); }
  std::vector<FeWrite> writes() { return front_end_writes(cam()->log()); }
  void knob(const std::function<void(CcdSim&)>& f) {
    cam()->with_model([&](kusb::sim::ModelSim& m, kusb::sim::Registers&) { f(dynamic_cast<CcdSim&>(m)); });
  }
  std::uint32_t fe(std::uint16_t addr) {
    std::uint32_t v = 0;
    knob([&](CcdSim& s) { v = s.value(addr); });
    return v;
  }
  HQuilmar h_ = nullptr;
};

class CcdModels : public Ccd, public ::testing::WithParamInterface<ModelCase> {};

INSTANTIATE_TEST_SUITE_P(All, CcdModels, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(CcdModels, OpenSequence) {
  const ModelCase& m = GetParam();
  ASSERT_NE(open(m), nullptr);
  ASSERT_EQ(start(), S_OK);
  const std::vector<FeWrite> w = writes();
  const bool deep = m.usb3;  // 14-bit frames by default on USB 3

  // The design is chosen first, then the mode, clamp and bit depth.
  const std::size_t design = index_of(w, {reg::Design, 0x0202u + (m.cooled ? 0u : 0x101u)});
  ASSERT_LT(design, w.size());
  ASSERT_GE(w.size(), design + 4);
  EXPECT_EQ(w[design + 1], (FeWrite{reg::Mode, 20}));
  EXPECT_EQ(w[design + 2], (FeWrite{reg::Clamp, m.clamp}));
  EXPECT_EQ(w[design + 3], (FeWrite{reg::BitDepth, deep ? 1u : 0u}));

  // Table A0 in order, the USB 2 timing word after it, then table B0.
  const std::size_t a0 = index_of(w, {0x0560, 1}, design);
  ASSERT_LT(a0 + 16, w.size());
  for (std::uint16_t i = 0; i < 16; ++i) EXPECT_EQ(w[a0 + i].addr, 0x0560 + i);
  EXPECT_EQ(w[a0 + 3].value, 0x46000u);
  std::size_t b0 = a0 + 16;
  if (!m.usb3) {
    EXPECT_EQ(w[b0++], (FeWrite{0x0563, 286721}));
  }
  const FeWrite kB0[] = {{0x1000, 436}, {0x2000, 3184}, {0x3000, 61}, {0x4000, 2261}, {0x1300, 2748}, {0x1400, 2200}};
  for (std::size_t i = 0; i < std::size(kB0); ++i) EXPECT_EQ(w[b0 + i], kB0[i]) << i;

  // Speed 1: the line timing with this connection's blanking.
  const std::uint32_t b = m.usb3 ? m.blanking1 : (deep ? 3990 : 800);
  const std::size_t sp = b0 + std::size(kB0);
  ASSERT_LT(sp + 18, w.size());
  EXPECT_EQ(w[sp], (FeWrite{0x1800, b + 436}));
  EXPECT_EQ(w[sp + 1], (FeWrite{0x1900, b + 3184}));
  EXPECT_EQ(w[sp + 2], (FeWrite{0x2100, 61}));
  EXPECT_EQ(w[sp + 3], (FeWrite{0x2200, 2261}));
  EXPECT_EQ(w[sp + 11], (FeWrite{0x003A, 8192 * b + 3072000}));
  EXPECT_EQ(w[sp + 14], (FeWrite{0x04D8, b + 27271543}));
  EXPECT_EQ(w[sp + 17], (FeWrite{0x050A, 8193 * b + 3326331}));

  // The sequence ends with 10 ms of exposure written directly and the trigger runs: a clearing run,
  // stop, and the video run.
  const std::vector<std::uint32_t> t = values_at(w, reg::Trigger);
  EXPECT_EQ(t, (std::vector<std::uint32_t>{0, 0xFFFF, 0, 0, 0, 0xFFFF}));
  const std::uint32_t lines = static_cast<std::uint32_t>(10000 * 53.846 / (b + 3184));
  const std::size_t tail = index_of(w, {reg::Trigger, 0});
  ASSERT_GE(tail, 2u);
  EXPECT_EQ(w[tail - 2], (FeWrite{reg::Shutter, (2261 - lines) << 14}));
  EXPECT_EQ(w[tail - 1], (FeWrite{reg::FrameLines, 2261}));

  // A second start-up sends nothing; close stops the sensor.
  cam()->clear_log();
  EXPECT_EQ(impl()->InitDevice(), 1);
  EXPECT_TRUE(cam()->log().empty());
  EXPECT_EQ(Quilmar_Stop(h_), S_OK);
  EXPECT_EQ(values_at(writes(), reg::Trigger), (std::vector<std::uint32_t>{0, 0}));
  EXPECT_FALSE(cam()->is_open());
}

TEST_P(CcdModels, StreamsFramesOfTheFormatAndSize) {
  const ModelCase& m = GetParam();
  ASSERT_NE(open(m), nullptr);
  // USB 3 cameras stream 14-bit samples at full size; USB 2 ones 8-bit binned frames.
  const std::uint32_t w = 2748, h = m.usb3 ? 2200 : 1092;
  if (!m.usb3) {
    ASSERT_EQ(Quilmar_put_eSize(h_, 1), S_OK);
  }
  struct Raw {
    std::mutex lock;
    std::vector<std::uint8_t> frame;
    std::uint8_t format = 0xFF;
    int seen = 0;
  } raw;
  const std::size_t bytes = std::size_t{w} * h * (m.usb3 ? 2 : 1);
  impl()->put_RawCallback(
      [](const void* data, const QuilmarRect*, uint8_t pf, void* ctx) {
        auto* r = static_cast<Raw*>(ctx);
        std::lock_guard l(r->lock);
        if (++r->seen != 2) return;  // the second frame: the first may carry the clearing exposure
        r->format = pf;
        const std::size_t n = std::size_t{2748} * (pf == 3 ? 2 : 1) * (pf == 3 ? 2200 : 1092) + 4;
        r->frame.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + n);
      },
      &raw);
  std::atomic<int> images{0};
  ASSERT_EQ(Quilmar_StartPullModeWithCallback(
                h_,
                [](std::uint32_t e, void* c) {
                  if (e == QUILMAR_EVENT_IMAGE) ++*static_cast<std::atomic<int>*>(c);
                },
                &images),
            S_OK);
  for (int i = 0; i < 400 && images < 2; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_GE(images.load(), 2);
  std::vector<std::uint8_t> bgr(std::size_t{w} * 3 * h);
  QuilmarFrameInfoV2 info{};
  ASSERT_EQ(Quilmar_PullImageV2(h_, bgr.data(), 24, &info), S_OK);
  EXPECT_EQ(info.width, w);
  EXPECT_EQ(info.height, h);
  Quilmar_Stop(h_);

  std::lock_guard l(raw.lock);
  ASSERT_EQ(raw.frame.size(), bytes + 4);
  EXPECT_EQ(raw.format, m.usb3 ? 3 : 0);
  // The camera's rows as the scene gives them, summed in pairs when binned; the tail counts frames.
  const std::uint32_t n = raw.frame[bytes] | (raw.frame[bytes + 1] << 8) | (raw.frame[bytes + 2] << 16) |
                          (static_cast<std::uint32_t>(raw.frame[bytes + 3]) << 24);
  CcdSim::Built built{};
  knob([&](CcdSim& s) {
    ASSERT_TRUE(s.recent.count(n)) << n;
    built = s.recent.at(n);
  });
  for (std::uint32_t y : {0u, 1u, 7u, h / 2, h - 1})
    for (std::uint32_t x = 0; x < w; x += 97) {
      const std::uint8_t v = kusb::sim::scene_value(x, m.usb3 ? y : kusb::sim::binned_origin(y), n, built.exposure_us,
                                                    built.gain_steps, CcdSim::kResponse);
      const std::size_t i = std::size_t{y} * w + x;
      if (m.usb3)
        ASSERT_EQ(raw.frame[2 * i] | (raw.frame[2 * i + 1] << 8), CcdSim::deep_sample(v, x, y)) << x << "," << y;
      else ASSERT_EQ(raw.frame[i], v) << x << "," << y;
    }
}

TEST_P(CcdModels, ModelConstants) {
  const ModelCase& m = GetParam();
  ASSERT_NE(open(m), nullptr);
  uint32_t tmin = 0, tmax = 0, tdef = 0;
  EXPECT_EQ(Quilmar_get_ExpTimeRange(h_, &tmin, &tmax, &tdef), S_OK);
  EXPECT_EQ(tmin, 60u);
  EXPECT_EQ(tmax, m.cooled ? 3600000000u : 1000000000u);
  EXPECT_EQ(tdef, 100000u);
  uint16_t gmin = 0, gmax = 0, gdef = 0;
  EXPECT_EQ(Quilmar_get_ExpoAGainRange(h_, &gmin, &gmax, &gdef), S_OK);
  EXPECT_EQ(gmin, 100);
  EXPECT_EQ(gmax, 4700);
  float px = 0, py = 0;
  EXPECT_EQ(Quilmar_get_PixelSize(h_, 1, &px, &py), S_OK);
  EXPECT_FLOAT_EQ(px, 4.54f);
  EXPECT_EQ(Quilmar_get_PixelSize(h_, 2, &px, &py), E_INVALIDARG);
  uint32_t aeTime = 0;
  uint16_t aeGain = 0;
  EXPECT_EQ(impl()->get_MaxAutoExpoTimeAGain(&aeTime, &aeGain), S_OK);
  EXPECT_EQ(aeTime, 350000u);
  EXPECT_EQ(aeGain, 500);
  EXPECT_EQ(impl()->get_MinAutoExpoTimeAGain(&aeTime, &aeGain), S_OK);
  EXPECT_EQ(aeTime, 10000u);
  EXPECT_EQ(aeGain, 100);
  int32_t wb[3] = {};
  impl()->get_DefaultWBGain(wb);
  EXPECT_EQ(std::vector<int32_t>(wb, wb + 3), (std::vector<int32_t>{379, 256, 408}));
  double cm[9] = {};
  impl()->get_DefaultColorMatrix(cm);
  EXPECT_DOUBLE_EQ(cm[0], 1.47234);
  EXPECT_DOUBLE_EQ(cm[7], -0.81178);
  EXPECT_EQ(pl()->videoModeTime, 100000u);
  EXPECT_EQ(pl()->triggerModeTime, 5000000u);
  // Nominal frame rates by resolution index (VXB202 gives 7 to every index but 1).
  zorvik::CUsb* d = impl()->device();
  EXPECT_EQ(d->GetMaxFrameRate(0), 7u);
  EXPECT_EQ(d->GetMaxFrameRate(1), 13u);
  EXPECT_EQ(d->GetMaxFrameRate(2), m.cooled ? 7u : 13u);

  // The built-in default preset.
  zorvik::PresetRecord r{};
  r.blackLevel = 77;
  r.head.pipeFlags = 0xFFFFFFFF;
  pl()->PLHlperFillPreset(&r);
  EXPECT_EQ(r.triggerModeTime, 5000000u);
  EXPECT_EQ(r.videoModeTime, 100000u);
  EXPECT_EQ(zorvik::PresetPixelFormat(r), m.usb3 ? 3 : 0);
  EXPECT_EQ(r.head.pipeFlags & ~0xF0000u, ~0xF0000u);
  EXPECT_EQ(r.speed, 1);
  EXPECT_EQ(r.fan, m.cooled ? 4 : 0);
  EXPECT_EQ(r.tecTarget, 0);
  EXPECT_EQ(r.blackLevel, 77);  // no black level on these cameras
  EXPECT_EQ(pl()->PLHlperGetOption33(), m.cooled ? 106 : 0);
  EXPECT_EQ(pl()->pixelFormat, m.usb3 ? 3 : 0);
}

TEST(CcdArithmetic, ExposureLinesAndGainCodes) {
  using zorvik::ccd::ExposureLines;
  // 53.846 MHz truncated, or 50 MHz rounded on the 0x500 designs.
  EXPECT_EQ(ExposureLines(100000, 3214, 0x412), 1675u);
  EXPECT_EQ(ExposureLines(100000, 3214, 0x500), 1556u);
  EXPECT_EQ(ExposureLines(32, 3214, 0x500), 0u);  // 1600 + 1607 rounds to 0 lines
  EXPECT_EQ(ExposureLines(60, 3214, 0xFFFFFFFF), 1u);
  EXPECT_EQ(ExposureLines(3600000000u, 3184, 0x500), 56532663u);
  EXPECT_EQ(ExposureLines(1000, 0, 0x500), 0u);
  EXPECT_EQ(ExposureLines(1000, 0, 0), 0u);
  const std::pair<std::uint16_t, std::uint16_t> gains[] = {{100, 89}, {200, 257}, {1000, 647}, {4700, 1023}};
  for (auto [percent, code] : gains) EXPECT_EQ(zorvik::ccd::GainCode(percent), code) << percent;
  // Blanking: USB 3 values are the model's; USB 2 ones depend on the bit depth; other speeds have none.
  const std::uint32_t usb3[2] = {800, 30};
  EXPECT_EQ(zorvik::ccd::Blanking(0, true, true, usb3), 800u);
  EXPECT_EQ(zorvik::ccd::Blanking(1, true, false, usb3), 30u);
  EXPECT_EQ(zorvik::ccd::Blanking(0, false, false, usb3), 1450u);
  EXPECT_EQ(zorvik::ccd::Blanking(1, false, true, usb3), 3990u);
  EXPECT_EQ(zorvik::ccd::Blanking(0, false, true, usb3), 4900u);
  EXPECT_EQ(zorvik::ccd::Blanking(2, true, false, usb3), 0u);
  EXPECT_EQ(zorvik::ccd::Blanking(7, false, true, usb3), 0u);
}

// Exposure and gain as the camera registers take them, on VXB202 over USB 3 at speed 1 (line time 3214).
TEST_F(Ccd, ExposureAndGainRegisters) {
  ASSERT_NE(open(kModels[0]), nullptr);
  ASSERT_EQ(start(), S_OK);
  struct Case {
    std::uint32_t us, shutter, frame;
  };
  const Case cases[] = {
      {100000, 586u << 14, 2261},  // 1675 lines
      {60, 2260u << 14, 2261},     // below one line: one line
      {1000000, 1u << 14, 16754},  // longer than the frame: the frame stretches
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quilmar_put_ExpoTime(h_, c.us), S_OK) << c.us;
    EXPECT_EQ(fe(reg::Shutter), c.shutter) << c.us;
    EXPECT_EQ(fe(reg::FrameLines), c.frame) << c.us;
  }
  EXPECT_EQ(Quilmar_put_ExpoAGain(h_, 4700), S_OK);
  EXPECT_EQ(fe(reg::Gain), 1023u);
  EXPECT_EQ(Quilmar_put_ExpoAGain(h_, 100), S_OK);
  EXPECT_EQ(fe(reg::Gain), 89u);
}

// The design with version word 0x500 runs on 50 MHz; VXC303 never reads the word and stays on 53.846 MHz.
TEST_F(Ccd, ClockOfTheVersionWord) {
  for (const ModelCase* m : {&kModels[0], &kModels[2]}) {
    SCOPED_TRACE(m->name);
    ASSERT_NE(open(*m), nullptr);
    knob([](CcdSim& s) { s.version = ccd::kVersion50MHz; });
    ASSERT_EQ(start(), S_OK);
    ASSERT_EQ(Quilmar_put_ExpoTime(h_, 100000), S_OK);
    const std::uint32_t lines = m->cooled ? 1556 : static_cast<std::uint32_t>(100000 * 53.846 / 3984);
    EXPECT_EQ(fe(reg::Shutter), (2261 - lines) << 14);
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

TEST_F(Ccd, BitDepthRewritesTheLineTiming) {
  ASSERT_NE(open(kModels[1]), nullptr);  // USB 2: the blanking follows the bit depth
  auto* p = pl();
  p->PLHlperSetBitDepth(true);  // closed: nothing
  EXPECT_TRUE(cam()->log().empty());
  ASSERT_EQ(start(), S_OK);
  EXPECT_EQ(fe(reg::LineTime), 800u + 3184);
  cam()->clear_log();
  p->PLHlperSetBitDepth(true);
  const auto w = writes();
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w[0], (FeWrite{reg::BitDepth, 1}));
  EXPECT_EQ(w[2], (FeWrite{reg::LineTime, 3990u + 3184}));
  // A speed without a blanking entry.
  p->PLHlperSetSpeed(2, false);
  EXPECT_EQ(fe(reg::LineTime), 3184u);
}

TEST_F(Ccd, BinnedResolutionTables) {
  ASSERT_NE(open(kModels[0]), nullptr);
  ASSERT_EQ(Quilmar_put_eSize(h_, 1), S_OK);
  ASSERT_EQ(start(), S_OK);
  const auto w = writes();
  const std::size_t a1 = index_of(w, {0x0560, 0x300801});
  ASSERT_LT(a1 + 25, w.size());
  EXPECT_EQ(w[a1 + 2], (FeWrite{0x0562, 35952}));
  EXPECT_EQ(w[a1 + 7], (FeWrite{0x0567, 1211}));
  const FeWrite kB1[] = {{0x1000, 436}, {0x2000, 3184}, {0x3000, 140}, {0x4000, 1301}, {0x1300, 2748}, {0x1400, 1092}};
  for (std::size_t i = 0; i < std::size(kB1); ++i) EXPECT_EQ(w[a1 + 16 + i], kB1[i]) << i;
  EXPECT_EQ(w[a1 + 24], (FeWrite{0x2100, 140}));
  EXPECT_EQ(w[a1 + 25], (FeWrite{0x2200, 1301}));
  // A refused write ends its table only.
  Quilmar_Stop(h_);
  knob([](CcdSim& s) { s.refused.insert(0x0565); });
  cam()->clear_log();
  ASSERT_EQ(start(), S_OK);
  const auto v = writes();
  EXPECT_EQ(index_of(v, {0x0566, 0x3FFFFFF}), v.size());
  EXPECT_LT(index_of(v, {0x1400, 1092}), v.size());
}

TEST_F(Ccd, CoolerClosesItsLoop) {
  ASSERT_NE(open(kModels[0]), nullptr);
  int16_t t = 0;
  // No conversion yet: the read fails. The start-up turns the TEC on at 0 degrees.
  knob([](CcdSim& s) { s.refused.insert(reg::Temperature); });
  EXPECT_EQ(Quilmar_get_Temperature(h_, &t), E_FAIL);
  knob([](CcdSim& s) { s.refused.clear(); });
  int32_t on = 0;
  ASSERT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_TEC, &on), S_OK);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(fe(reg::TecOn), 1u);

  // The fan going off takes the TEC with it; the sensor warms towards the air.
  cam()->clear_log();
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FAN, 0), S_FALSE);  // the device was up already
  EXPECT_EQ(writes(),
            (std::vector<FeWrite>{{reg::TecOn, 0}, {reg::CoolerOff, 0}, {reg::FanOff, 0}, {reg::CoolerOff, 0}}));
  std::this_thread::sleep_for(600ms);
  ASSERT_EQ(Quilmar_get_Temperature(h_, &t), S_OK);
  EXPECT_EQ(t, 250);

  // A target and the TEC on: the fan comes back at full duty and the sensor cools to the target.
  cam()->clear_log();
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TECTARGET, -100), S_FALSE);
  EXPECT_EQ(writes(), (std::vector<FeWrite>{{reg::TecTarget, 0xFF9C}}));
  cam()->clear_log();
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TEC, 1), S_FALSE);
  const auto w = writes();
  EXPECT_EQ(values_at(w, reg::FanDuty), (std::vector<std::uint32_t>{100}));
  EXPECT_EQ(w.back(), (FeWrite{reg::TecOn, 1}));
  std::vector<int16_t> seen;
  for (int i = 0; i < 100 && t > -100; ++i) {
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(Quilmar_get_Temperature(h_, &t), S_OK);
    seen.push_back(t);
  }
  EXPECT_EQ(t, -100);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i], seen[i - 1]);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(Quilmar_get_Temperature(h_, &t), S_OK);
  EXPECT_EQ(t, -100);
}

TEST_F(Ccd, FanDutiesAndTheClosedDevice) {
  ASSERT_NE(open(kModels[0]), nullptr);
  auto* p = pl();
  EXPECT_EQ(p->PLHlperSetFan(2), 1);  // closed: nothing written
  EXPECT_EQ(p->PLHlperSetTec(1), 1);
  EXPECT_EQ(p->PLHlperSetTecTarget(-50), 1);
  EXPECT_TRUE(cam()->log().empty());
  ASSERT_EQ(start(), S_OK);
  const std::pair<std::uint16_t, std::uint32_t> duties[] = {{1, 20}, {2, 30}, {3, 35}, {4, 100}, {5, 100}, {9, 100}};
  for (auto [speed, duty] : duties) {
    cam()->clear_log();
    EXPECT_EQ(p->PLHlperSetFan(speed), 0);
    EXPECT_EQ(writes(), (std::vector<FeWrite>{{reg::CoolerPower, 0}, {reg::FanPeriod, 1000}, {reg::FanDuty, duty}}))
        << speed;
  }
  cam()->clear_log();
  EXPECT_EQ(p->PLHlperSetFan(0), 0);
  EXPECT_EQ(writes(), (std::vector<FeWrite>{{reg::FanOff, 0}, {reg::CoolerOff, 0}}));
  cam()->clear_log();
  EXPECT_EQ(p->PLHlperSetTec(0), 0);
  EXPECT_EQ(writes(), (std::vector<FeWrite>{{reg::TecOn, 0}, {reg::CoolerOff, 0}}));
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FAN, 5), E_INVALIDARG);  // above the model's fan maximum
}

TEST_F(Ccd, UncooledCameraHasNoCooler) {
  ASSERT_NE(open(kModels[2]), nullptr);
  int16_t t = 0;
  EXPECT_EQ(Quilmar_get_Temperature(h_, &t), E_NOTIMPL);
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_FAN, 1), E_NOTIMPL);
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TECTARGET, -50), E_NOTIMPL);
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TRIGGER, 2), E_NOTIMPL);  // no external trigger
  EXPECT_EQ(pl()->PLHlperSetFan(1), E_NOTIMPL);
}

TEST_F(Ccd, VersionAndOptionReads) {
  ASSERT_NE(open(kModels[0]), nullptr);
  char v[16] = {};
  ASSERT_EQ(Quilmar_get_FpgaVersion(h_, v), S_OK);
  EXPECT_STREQ(v, "4.18");
  int32_t o = 0;
  ASSERT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_TEC_READING, &o), S_OK);
  EXPECT_EQ(o, 0x00012748);
  EXPECT_EQ(values_at(writes(), reg::Option32), (std::vector<std::uint32_t>{0, 0}));
  ASSERT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_TEC_MODEL_VALUE, &o), S_OK);
  EXPECT_EQ(o, 106);
  knob([](CcdSim& s) { s.refused.insert(reg::Option32); });
  EXPECT_EQ(Quilmar_get_Option(h_, QUILMAR_OPTION_TEC_READING, &o), E_FAIL);
  Quilmar_Close(h_);
  h_ = nullptr;

  // VXC303: the family's read, which knows designs without a version register.
  ASSERT_NE(open(kModels[2]), nullptr);
  ASSERT_EQ(Quilmar_get_FpgaVersion(h_, v), S_OK);
  EXPECT_STREQ(v, "3.1");
  knob([](CcdSim& s) { s.version = ccd::kNoVersion; });
  EXPECT_EQ(Quilmar_get_FpgaVersion(h_, v), E_NOTIMPL);
}

TEST_F(Ccd, SecondDesignOfVxc303) {
  ASSERT_NE(open(kModels[2]), nullptr);
  knob([](CcdSim& s) { s.design = ccd::kVxc303DesignB; });
  ASSERT_EQ(start(), S_OK);
  const auto w = writes();
  EXPECT_EQ(values_at(w, reg::Design), (std::vector<std::uint32_t>{0x0303}));  // the first design's half
  EXPECT_EQ(values_at(w, reg::Clamp), (std::vector<std::uint32_t>{667399}));
}

TEST_F(Ccd, StartUpAndOpenGiveUpOnTheWrongLogic) {
  ASSERT_NE(open(kModels[0]), nullptr);
  knob([](CcdSim& s) { s.ident = 0x12345678; });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(start(), static_cast<HRESULT>(0x8007001F));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 2000ms);
  EXPECT_FALSE(cam()->is_open());  // closed again for the next attempt

  knob([](CcdSim& s) {
    s.ident = ccd::kIdentification;
    s.design = ccd::kVxc303DesignA;  // another camera's logic
  });
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(start(), static_cast<HRESULT>(0x8007001F));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 3000ms);
  EXPECT_TRUE(values_at(writes(), reg::Mode).empty());  // nothing after the design wait
}

// Camera-timed triggers: 0xFFFF runs, k gives k frames, 0 stops; mode changes while streaming.
TEST_F(Ccd, TriggerModesAndCounts) {
  ASSERT_NE(open(kModels[0]), nullptr);
  ASSERT_EQ(Quilmar_put_eSize(h_, 1), S_OK);
  std::atomic<int> frames{0};
  ASSERT_EQ(Quilmar_StartPushModeV2(
                h_,
                [](const void* d, const QuilmarFrameInfoV2*, int32_t, void* c) {
                  if (d) ++*static_cast<std::atomic<int>*>(c);
                },
                &frames),
            S_OK);
  auto trigger_writes = [&] {
    std::vector<FeWrite> out;
    for (const FeWrite& x : writes())
      if (x.addr == reg::Trigger || x.addr == reg::TriggerSource) out.push_back(x);
    return out;
  };
  auto settle = [&] {
    int last = -1;
    for (int i = 0; i < 100 && frames != last; ++i) {
      last = frames;
      std::this_thread::sleep_for(400ms);
    }
    return frames.load();
  };
  // Waits for the frames a trigger asked for (slow under sanitizers), then for any that should not come.
  auto settle_at = [&](int want) {
    for (int i = 0; i < 750 && frames < want; ++i) std::this_thread::sleep_for(20ms);
    return settle();
  };
  for (int i = 0; i < 200 && frames < 3; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_GE(frames.load(), 3);

  // Software trigger: the camera stops, the source is the host, and each trigger takes its count.
  cam()->clear_log();
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TRIGGER, 1), S_OK);
  EXPECT_EQ(trigger_writes(), (std::vector<FeWrite>{{reg::Trigger, 0}, {reg::Trigger, 0}, {reg::TriggerSource, 1}}));
  const auto log = cam()->log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const LogEntry& e) { return e.request == 42; }));
  int base = settle();
  ASSERT_EQ(Quilmar_Trigger(h_, 3), S_OK);
  EXPECT_EQ(settle_at(base + 3), base + 3);
  ASSERT_EQ(Quilmar_Trigger(h_, 0xFFFF), S_OK);
  base = frames;
  for (int i = 0; i < 200 && frames < base + 4; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GE(frames.load(), base + 4);
  ASSERT_EQ(Quilmar_Trigger(h_, 0), S_OK);
  base = settle();

  // External trigger: the input is the source and the camera is armed for one frame.
  cam()->clear_log();
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TRIGGER, 2), S_OK);
  EXPECT_EQ(trigger_writes(),
            (std::vector<FeWrite>{
                {reg::Trigger, 0}, {reg::Trigger, 0}, {reg::TriggerSource, 0}, {reg::Trigger, 0}, {reg::Trigger, 1}}));
  EXPECT_EQ(settle_at(base + 1), base + 1);
  // Back to video.
  cam()->clear_log();
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TRIGGER, 0), S_OK);
  EXPECT_EQ(trigger_writes(), (std::vector<FeWrite>{{reg::Trigger, 0}, {reg::Trigger, 0xFFFF}}));
  base = frames;
  for (int i = 0; i < 200 && frames < base + 3; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_GE(frames.load(), base + 3);
  Quilmar_Stop(h_);
}

}  // namespace

/*
 * Simulates the CCD cameras' front end: register writes arrive as word pairs, reads answer four
 * bytes, and frames are built from whatever the registers hold at that moment. A completed write
 * lands in `frontEnd` and then passes through `on_write`, which loads the frame count or latches a
 * reading. Timing, exposure and gain are recomputed from that map on each call, so a changed
 * register takes effect without further notice. The cooler has no thread of its own: its
 * temperature catches up with the clock whenever it is read or its setting is about to change.
 */
#include "platform/usb/sim_ccd.h"

#include <algorithm>
#include <cmath>

#include "platform/usb/camera_protocol.h"

namespace kusb::sim {

namespace {

namespace proto = kusb::proto;
namespace ccd = kusb::proto::ccd;
namespace reg = kusb::proto::ccd::reg;
using Clock = std::chrono::steady_clock;

// How far below the air a TEC of this size can pull the sensor, in tenths.
constexpr std::int32_t kMaxDelta = 450;

}  // namespace

// `ambient` is declared before `temperature_`, so its default is already set when the sensor
// starts at air temperature.
CcdSim::CcdSim(bool cooled)
    : design(cooled ? ccd::kVxb202Design : ccd::kVxc303DesignA),
      version(cooled ? 0x0412 : 0x0301),
      cooled_(cooled),
      temperature_(ambient),
      updated_(Clock::now()) {}

std::uint32_t CcdSim::value(std::uint16_t addr) const {
  auto it = frontEnd.find(addr);
  return it == frontEnd.end() ? 0 : it->second;
}

double CcdSim::clock_mhz() const { return cooled_ && version == ccd::kVersion50MHz ? 50.0 : 53.846; }

// Moves the temperature in a straight line towards the target, never past it. At 500 tenths per
// second, going from 250 to -200 takes 0.9 s; with the TEC off it drifts back to ambient at the
// same rate.
void CcdSim::advance() {
  const auto now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - updated_).count();
  updated_ = now;
  double target = ambient;
  if (cooled_ && value(reg::TecOn) == 1) {
    // The low word is signed, so 0xFF38 asks for -200 tenths; with ambient at 250, anything below
    // -200 is clamped to it.
    const auto wanted = static_cast<std::int16_t>(value(reg::TecTarget) & 0xFFFF);
    target = std::clamp<double>(wanted, ambient - kMaxDelta, ambient);
  }
  const double step = coolingRate * seconds;
  if (temperature_ < target) temperature_ = std::min(target, temperature_ + step);
  else temperature_ = std::max(target, temperature_ - step);
}

std::int32_t CcdSim::temperature() {
  advance();
  return static_cast<std::int32_t>(std::lround(temperature_));
}

void CcdSim::on_write(std::uint16_t addr, std::uint32_t v) {
  switch (addr) {
    case reg::Trigger: remaining_ = v & 0xFFFF; break;
    // Any value written here unlocks the design answer; the value itself is not compared.
    case reg::Design: designChosen_ = true; break;
    case reg::Temperature:
      // Each write starts a conversion; a camera without a sensor never has one.
      if (cooled_) temperatureLatch_ = static_cast<std::uint32_t>(temperature()) & 0xFFFF;
      break;
    case reg::Option32: optionLatch_ = option32; break;
    default: break;
  }
}

ModelSim::Write CcdSim::write(Registers& r, std::uint8_t request, std::uint16_t addr, std::uint16_t v) {
  if (request != proto::req::WriteFpgaObscure && request != proto::req::Write9928Low) return Write::Fpga;
  if (refused.count(addr)) return Write::Refused;
  if (request == proto::req::WriteFpgaObscure) {
    // The high word waits for its low word; the register map and the gate see only whole writes.
    high_[addr] = v;
    r.log.push_back({LogEntry::Kind::Fpga, request, true, v, addr, {}});
    return Write::Taken;
  }
  // A low word without a pending high word clears the upper half; erasing the pending word keeps
  // it out of the next write.
  std::uint32_t full = v;
  if (auto it = high_.find(addr); it != high_.end()) {
    full |= static_cast<std::uint32_t>(it->second) << 16;
    high_.erase(it);
  }
  if (addr == reg::TecOn || addr == reg::TecTarget) advance();  // the time so far ran under the old setting
  frontEnd[addr] = full;
  on_write(addr, full);
  return Write::Fpga;  // stored and logged as the low word, and the trigger register gates the stream
}

bool CcdSim::control(Registers&, bool in, std::uint8_t request, std::uint16_t, std::uint16_t index, std::uint8_t* data,
                     std::uint32_t length, std::uint32_t* got) {
  if (request != proto::req::ReadFpga || !in) return false;
  std::uint32_t v;
  switch (index) {
    case reg::Ident: v = ident; break;
    case reg::Design: v = designChosen_ ? design : 0; break;
    case reg::Version: v = version; break;
    case reg::Temperature: v = temperatureLatch_; break;
    case reg::Option32: v = optionLatch_; break;
    default: v = value(index); break;
  }
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  // A short buffer gets the leading, most significant bytes: a length of 2 yields just the high
  // word.
  const std::uint32_t n = std::min<std::uint32_t>(length, 4);
  if (n && data) std::copy_n(b, n, data);
  *got = data ? n : 0;
  return true;
}

std::optional<bool> CcdSim::gate(std::uint16_t addr, std::uint16_t v) const {
  if (addr == reg::Trigger) return v != 0;
  return std::nullopt;
}

double CcdSim::exposure_us() const {
  const double line = value(reg::LineTime) ? value(reg::LineTime) : ccd::kActiveClocks;
  const std::uint32_t frame = value(reg::FrameLines);
  const std::uint32_t shutter = value(reg::Shutter) >> 14;
  // Exposure lasts at least one line, even when the shutter count reaches the frame length. With
  // 2261 frame lines, a shutter count of 261 and the default line, 2000 × 3184 / 53.846 gives
  // about 118.3 ms.
  const std::uint32_t lines = frame > shutter ? frame - shutter : 1;
  return lines * line / clock_mhz();
}

unsigned CcdSim::gain_steps() const {
  // Code 89 is unity: 20 log10(2.8) - 5.75 dB lie below the first step of the amplifier.
  const double db = value(reg::Gain) * 0.0358 + 5.75 - 20.0 * std::log10(2.8);
  // Gain below unity is clamped to 0 steps; code 257 gives about 6.0 dB, hence 20 steps.
  return db <= 0 ? 0u : static_cast<unsigned>(std::lround(db / 0.3));
}

std::chrono::microseconds CcdSim::frame_period(const Registers&) const {
  if (remaining_ == 0) return std::chrono::hours(24);  // the count ran out: nothing until the next trigger
  const double line = value(reg::LineTime) ? value(reg::LineTime) : ccd::kActiveClocks;
  const double frame = value(reg::FrameLines) ? value(reg::FrameLines) : 2261;
  const auto us = static_cast<std::int64_t>(frame * line / clock_mhz());
  return std::chrono::microseconds(std::max<std::int64_t>(us, 1000));
}

void CcdSim::build_frame(const Registers&, std::uint64_t n, std::vector<std::uint8_t>& frame) {
  // A count of 3 reaches 0 with the third frame, after which `frame_period` stalls the stream;
  // 0xFFFF is never decremented and so runs on.
  if (remaining_ != 0 && remaining_ != 0xFFFF) --remaining_;
  const std::uint32_t w = value(reg::Width) ? value(reg::Width) : 2748;
  const std::uint32_t h = value(reg::Height) ? value(reg::Height) : 2200;
  const bool deep = value(reg::BitDepth) & 1;
  // The binned mode sums two sensor rows of one colour: twice the charge, 6 dB, the Bayer layout kept.
  const bool binned = h < 2200;
  const double expo = exposure_us();
  const unsigned gain = gain_steps() + (binned ? 20 : 0);
  recent[n] = {expo, gain};
  // The map is ordered by frame number, so the lowest number is dropped and 16 entries stay.
  if (recent.size() > 16) recent.erase(recent.begin());
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  frame.resize(pixels * (deep ? 2 : 1) + 4);
  std::uint8_t* p = frame.data();
  SceneFrame scene = SceneFrame::eight_bit(n, expo, gain, kResponse);
  std::vector<std::uint8_t> row(deep ? w : 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t sy = binned ? binned_origin(y) : y;
    if (!deep) {
      scene.row(0, sy, w, p);
      p += w;
      continue;
    }
    scene.row(0, sy, w, row.data());
    for (std::uint32_t x = 0; x < w; ++x) {
      // The scene value fills the upper 8 of 14 bits and a position pattern the lower 6: value 200
      // at x = 1, y = 2 gives 12807, sent low byte first as 0x07, 0x32.
      const std::uint16_t s = deep_sample(row[x], x, y);
      *p++ = static_cast<std::uint8_t>(s);
      *p++ = static_cast<std::uint8_t>(s >> 8);
    }
  }
  // The tail carries the frame counter.
  for (int i = 0; i < 4; ++i) *p++ = static_cast<std::uint8_t>(n >> (8 * i));
}

std::unique_ptr<ModelSim> make_ccd_sim(std::uint16_t pid) {
  switch (pid) {
    case ccd::kVxb202Pid:
    case ccd::kVxb202Usb2Pid: return std::make_unique<CcdSim>(true);
    case ccd::kVxc303Pid:
    case ccd::kVxc303Pid2:
    case ccd::kVxc303Usb2Pid:
    case ccd::kVxc303Usb2Pid2: return std::make_unique<CcdSim>(false);
    // Null lets `make_model_sim` go on to the next family.
    default: return nullptr;
  }
}

}  // namespace kusb::sim

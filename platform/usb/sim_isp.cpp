// The simulated image-processor models (VXA101, VXA101V2, VXE505, VXF606, VXG707, VXK110, VXK111):
// sensor writes relayed by the FPGA (0x1000 + chip or SPI register high byte), over the Panasonic bus
// (two writes per register) or over I2C (request 38); frames of the FPGA window or the mode's size in
// one or two bytes a sample, followed by the statistics trailer with the camera's channel sums and, on
// the newer logic, the sequence number and time stamp.
#include "platform/usb/sim_isp.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/usb/camera_protocol.h"
#include "platform/usb/protocol_isp.h"
#include "platform/usb/sim_focus.h"

namespace kusb::sim {

namespace {

namespace proto = kusb::proto;
namespace isp = kusb::proto::isp;

enum class Model { Vxa101, Vxa101V2, Vxe505, Vxf606, Vxg707, Vxk110, Vxk111 };

struct Geometry {
  std::uint32_t w = 0, h = 0, x0 = 0, y0 = 0;
};

// The rows of kModels fill these fields by position, so a new field belongs at the end with a
// default, or every row has to change with it.
struct Spec {
  Model model;
  std::uint16_t id;
  std::uint16_t version;  // of the logic, at 0xFEFF
  std::uint32_t bayer;    // the SDK's pattern code: 0 GBRG, 1 RGGB, 2 BGGR, 3 GRBG (read column by column)
  double clock;           // sensor ticks per microsecond of the line length
  // Multiplies the microseconds since construction to give the trailer's time stamp, so it acts as
  // ticks per microsecond; a model with 0 here stamps 0.
  double tsDivisor;
  unsigned sensorBits = 12;  // the processor's sums count samples of this depth
  bool focusMotor = false;
};

// Window registers are 16 bits wide and are multiplied by up to 8, so a stray value could ask for
// 524280 samples a row. The limit keeps the largest image at 8192 * 8192 * 2 bytes, 128 MiB.
constexpr std::uint32_t kMaxSide = 8192;

// Channel (0 R, 1 G, 2 B) of a Bayer site: code 0 has green and red on its first row, code 3 green and
// blue.
int site(std::uint32_t bayer, std::uint32_t x, std::uint32_t y) {
  // Indexed by pattern code, then row parity * 2 + column parity. For code 0, x = 1 and y = 0 pick
  // entry 1, which is 0 (red); x = 0 and y = 1 pick entry 2, blue.
  static constexpr int kSites[4][4] = {{1, 0, 2, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 2, 0, 1}};
  return kSites[bayer & 3][(y & 1) * 2 + (x & 1)];
}

// Half-open: x1 and y1 lie one past the last column and row, so x1 - x0 is the width.
struct Rect {
  std::uint32_t x0, y0, x1, y1;
};

// One class serves all models, with the differences in Spec and in switches on the model. Register
// writes are only stored as they arrive; build_frame and frame_period decode them afresh for each
// frame, so the host may program registers in any order.
class IspSim : public ModelSim {
 public:
  explicit IspSim(const Spec& s) : s_(s), start_(std::chrono::steady_clock::now()) {
    state_.id = s.id;
    state_.version = s.version;
    state_.temperature = 728;  // 25.0 degC
    // Stays null for models without a motor, so each use has to test the pointer first.
    if (s.focusMotor) focus_ = std::make_unique<FocusMotor>();
  }

  IspSimState& state() { return state_; }

  std::uint8_t bulk_endpoint() const override { return isp::kBulkEndpoint; }
  std::uint16_t revision() const override { return 5; }
  std::uint16_t signature() const override { return s_.id; }

  std::optional<std::uint16_t> read_fpga(const Registers&, std::uint16_t addr) const override {
    return focus_ ? focus_->read(addr) : std::nullopt;
  }

  // The motor is offered each write first. What it takes is logged here, because the early return
  // for the rest leaves those writes to the caller as ordinary FPGA ones.
  Write write(Registers& r, std::uint8_t request, std::uint16_t addr, std::uint16_t value) override {
    if (!focus_ || !focus_->write(addr, value)) return Write::Fpga;
    r.log.push_back({LogEntry::Kind::Fpga, request, true, value, addr, {}});
    return Write::Taken;
  }

  // take_moved clears its flag, so several moves between two polls of the pipe give one byte, not
  // one each.
  void pipe_empty(std::uint8_t pipe, std::deque<std::uint8_t>& queue) override {
    if (focus_ && pipe == proto::focus::kFeedbackPipe && focus_->take_moved()) queue.push_back(0);
  }
  FocusMotor* focus_motor() override { return focus_.get(); }

  std::uint16_t read_register(const Registers& r, std::uint16_t addr) const override {
    switch (addr) {
      case isp::kRegId: return state_.id;
      case isp::kRegVersion: return state_.version;
      // The 16-bit reading is split over two registers: 728 is 0x02D8, so the low one answers 0xD8
      // and the high one 0x02.
      case isp::kRegTempLow: return state_.temperature & 0xFF;
      case isp::kRegTempHigh: return state_.temperature >> 8;
      default: return r.reg(addr);
    }
  }

  // Sensor writes through the FPGA stay in its map too (as the register protocol expects) and are
  // decoded into the sensor's own registers.
  void fpga_written(Registers& r, std::uint16_t addr, std::uint16_t v) override {
    // The first write carries the low address byte, the second the high byte, both with the same
    // value. Register 100 is written as 0x1064 and then 0x1100. A second write with no first half,
    // or with a different value, stores nothing.
    if (s_.model == Model::Vxg707) {
      if ((addr & 0xFF00) == 0x1000) {
        pendingLow_ = addr & 0xFF;
        pendingValue_ = v;
        pending_ = true;
      } else if ((addr & 0xFF00) == 0x1100 && pending_ && pendingValue_ == v) {
        state_.panasonic[static_cast<std::uint16_t>((addr & 0xFF) << 8 | pendingLow_)] = v;
        pending_ = false;
      }
      // This model's relay writes end here, since the byte-register decoding below would misread
      // their layout.
      return;
    }
    // The address's low byte is the register's high byte, and the value holds the register's low
    // byte above the data byte. Value 0x8D40 at relay base + 2 puts 0x40 into sensor register
    // 0x028D.
    if ((addr & 0xFF00) == isp::kRelayBase)
      r.sensor[static_cast<std::uint16_t>((addr & 0xFF) << 8 | v >> 8)] = static_cast<std::uint8_t>(v);
  }

  bool control(Registers& r, bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index,
               std::uint8_t* data, std::uint32_t length, std::uint32_t* got) override {
    const bool i2c = s_.model == Model::Vxk110 || s_.model == Model::Vxk111;
    // The request is a read although it writes a register, because the status byte travels back in
    // data; so at least one byte of room is needed.
    if (!i2c || request != proto::req::WriteSonyI2C || !in || length < 1) return false;
    // Register address and value arrive XORed with the key mask, and applying the same mask again
    // restores them. The log takes the decoded 16-bit value, the sensor map only its low byte.
    const std::uint16_t addr = static_cast<std::uint16_t>(index ^ r.key_mask);
    const std::uint16_t v = static_cast<std::uint16_t>(value ^ r.key_mask);
    r.sensor[addr] = static_cast<std::uint8_t>(v);
    r.log.push_back({LogEntry::Kind::Sensor, request, true, v, addr, {}});
    data[0] = proto::kStatusOk;
    *got = 1;
    return true;
  }

  std::chrono::microseconds frame_period(const Registers& r) const override {
    const double l = r.reg(isp::kRegLineLength);
    double us = static_cast<double>(frame_length(r)) * l / s_.clock;
    // Registers still at zero give a period of 0, which would leave no pause between frames;
    // anything below 1 ms becomes 100 ms.
    if (us < 1000) us = 100000;  // not programmed yet
    return std::chrono::microseconds(static_cast<std::int64_t>(us));
  }

  void build_frame(const Registers& r, std::uint64_t n, std::vector<std::uint8_t>& frame) override {
    const Geometry g = geometry(r);
    const bool deep = r.reg(isp::kRegDeep) == 1;
    // The Vxk111 has its wide trailer whatever the register says; on the other models the register
    // chooses between long and short.
    const std::uint32_t trailer = s_.model == Model::Vxk111         ? isp::kTrailerWide
                                  : r.reg(isp::kRegExtTrailer) == 1 ? isp::kTrailerLong
                                                                    : isp::kTrailerShort;
    const std::size_t image = static_cast<std::size_t>(g.w) * g.h * (deep ? 2 : 1);
    // Zero filling matters for the trailer, where some bytes between the fields are not written
    // below.
    frame.assign(image + trailer, 0);
    const std::uint64_t f = frame_length(r);
    const std::uint32_t s = shutter(r);
    // The shutter register holds the line where exposure starts, so the exposed lines are the
    // remainder: length 1000 and shutter 200 give 800. The comparison keeps the unsigned
    // difference from wrapping, and at least one line is exposed.
    const std::uint64_t lines = f > s ? f - s : 1;
    const double expo = static_cast<double>(lines) * r.reg(isp::kRegLineLength) / s_.clock;
    const double db = gain_db(r);
    // The scene takes gain in whole steps of 0.3 dB, rounded to the nearest: 6.2 dB gives 21.
    // Negative gain counts as 0.
    const unsigned gain = db > 0 ? static_cast<unsigned>(db / 0.3 + 0.5) : 0;
    const Rect ae = rect(r, 0x7200, g), awb = rect(r, 0x3200, g);
    // The sums count in integers: exact, as the camera's own are.
    std::uint64_t sums[2][3] = {}, counts[2][3] = {};
    const Rect* rects[2] = {&ae, &awb};
    // The scene is drawn in 8 bits and scaled up to the sensor's depth: a 12-bit sensor shifts by
    // 4, so 255 becomes 4080; a 10-bit one shifts by 2, giving 1020.
    const unsigned shift = s_.sensorBits - 8;
    SceneFrame scene = SceneFrame::eight_bit(n, expo, gain, response());
    // The processor's white balance acts on the samples it sends; its sums count the sensor's.
    const std::array<unsigned, 3> wb = balance(r);
    const bool balanced = wb != std::array<unsigned, 3>{256, 256, 256};
    // Two buffers, because the sums further down still need the unbalanced samples after the
    // balanced ones have been written.
    std::vector<std::uint8_t> row(g.w), sent(g.w);
    if (focus_) focus_->begin_frame(g.h);
    for (std::uint32_t y = 0; y < g.h; ++y) {
      scene.row(g.x0, g.y0 + y, g.w, row.data());
      // Blurs the row in place, ahead of the balance and the sums, so picture and statistics both
      // show the lens's current focus.
      if (focus_) focus_->apply(y, row.data(), g.w);
      const std::uint8_t* out = row.data();
      if (balanced) {
        // Saturates instead of wrapping: a sample of 200 with gain 512 would be 400 and is sent as
        // 255.
        for (std::uint32_t x = 0; x < g.w; ++x)
          sent[x] = static_cast<std::uint8_t>(std::min(255u, row[x] * wb[site(s_.bayer, x, y)] / 256));
        out = sent.data();
      }
      if (deep) {
        // Deep samples go out low byte first, whatever the byte order of the machine.
        std::uint8_t* p = frame.data() + 2 * static_cast<std::size_t>(y) * g.w;
        for (std::uint32_t x = 0; x < g.w; ++x) {
          const unsigned v = static_cast<unsigned>(out[x]) << shift;
          p[2 * x] = static_cast<std::uint8_t>(v);
          p[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
        }
      } else {
        std::memcpy(frame.data() + static_cast<std::size_t>(y) * g.w, out, g.w);
      }
      for (int k = 0; k < 2; ++k) {
        const Rect& a = *rects[k];
        if (y < a.y0 || y >= a.y1) continue;
        std::uint64_t even = 0, odd = 0;
        // Even and odd count from the rectangle's left edge, not the frame's, so the channel of
        // each is looked up from a.x0 and a.x0 + 1.
        pair_sums(row.data() + a.x0, a.x1 - a.x0, &even, &odd);
        sums[k][site(s_.bayer, a.x0, y)] += even << shift;
        sums[k][site(s_.bayer, a.x0 + 1, y)] += odd << shift;
        // With an odd width the even positions have one sample more: 5 columns count as 3 and 2.
        counts[k][site(s_.bayer, a.x0, y)] += (a.x1 - a.x0 + 1) / 2;
        counts[k][site(s_.bayer, a.x0 + 1, y)] += (a.x1 - a.x0) / 2;
      }
    }
    // Only after the last row, when the sharpness sums are complete. The search may move the motor
    // here, which shows from the next frame on.
    if (focus_) focus_->end_frame();
    std::uint8_t* t = frame.data() + image;
    for (int k = 0; k < 2; ++k) {
      // Each channel's mean is scaled to the whole rectangle, as if every site had that colour. In
      // 100 x 100 samples red has 2500 sites; at a mean of 800 it reports 8000000, not 2000000. A
      // channel without samples reports 0.
      const double area = static_cast<double>(rects[k]->x1 - rects[k]->x0) * (rects[k]->y1 - rects[k]->y0);
      for (int c = 0; c < 3; ++c) {
        const double sum = static_cast<double>(sums[k][c]), count = static_cast<double>(counts[k][c]);
        const std::int64_t v = count > 0 ? static_cast<std::int64_t>(sum / count * area * state_.sumScale) : 0;
        // Six 8-byte values, red, green and blue of the first rectangle and then of the second,
        // fill bytes 0 to 47; the fields below therefore start at 48.
        std::memcpy(t + 8 * (3 * k + c), &v, 8);
      }
    }
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_).count();
    const std::uint64_t ticks = static_cast<std::uint64_t>(us * s_.tsDivisor);
    const std::uint32_t seq = static_cast<std::uint32_t>(n);
    if (trailer == isp::kTrailerShort) {
      std::memcpy(t + 48, &seq, 4);  // not read by the host: the frame counter for tests
    } else if (trailer == isp::kTrailerLong) {
      // The long trailer has the time stamp before the sequence number; the wide one has them the
      // other way round.
      std::memcpy(t + 48, &ticks, 8);
      std::memcpy(t + 56, &seq, 4);
    } else if (trailer == isp::kTrailerWide) {
      std::memcpy(t + 48, &seq, 4);
      std::memcpy(t + 56, &ticks, 8);
    }
  }

 private:
  // The sensor's sites, for the model's default white balance (the processor applies it).
  SensorResponse response() const {
    const auto b = static_cast<std::uint8_t>(s_.bayer);
    switch (s_.model) {
      case Model::Vxa101:
      case Model::Vxa101V2: return balanced_by(448, 256, 493, b);
      case Model::Vxe505: return balanced_by(502, 256, 436, b);
      case Model::Vxf606: return balanced_by(518, 256, 410, b);
      case Model::Vxg707: return balanced_by(552, 256, 446, b);
      case Model::Vxk110:
      case Model::Vxk111: return balanced_by(516, 256, 418, b);
    }
    return {};
  }

  // Gains of the processor's white balance (256 = 1.0) once the host has switched it on and set them.
  static std::array<unsigned, 3> balance(const Registers& r) {
    std::array<unsigned, 3> g{256, 256, 256};
    // Until the switch register reads 1 the gains stay neutral. After that a gain register still
    // at zero keeps 256, so a channel not yet set is not sent black.
    if (r.reg(isp::kRegIspWb) != 1) return g;
    for (int c = 0; c < 3; ++c)
      if (const std::uint16_t v = r.reg(static_cast<std::uint16_t>(isp::kRegIspWbGain + 0x200 * c))) g[c] = v;
    return g;
  }

  std::uint64_t frame_length(const Registers& r) const {
    return (static_cast<std::uint64_t>(r.reg(isp::kRegFrameHigh)) << 16) | r.reg(isp::kRegFrameLow);
  }

  Geometry geometry(const Registers& r) const {
    Geometry g;
    auto table = [&](std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> sizes) {
      // A mode beyond the table takes its last entry: mode 7 on the Vxf606 gives 2048 x 1080. The
      // origin stays at 0 for the models that use a table.
      const std::size_t mode = std::min<std::size_t>(r.reg(isp::kRegMode), sizes.size() - 1);
      g.w = sizes.begin()[mode].first;
      g.h = sizes.begin()[mode].second;
    };
    switch (s_.model) {
      case Model::Vxa101:
      case Model::Vxa101V2: {
        const std::uint32_t unit = s_.model == Model::Vxa101 ? 8 : 4;
        g.w = r.reg(isp::kRegWinWidth) * unit;
        g.h = r.reg(isp::kRegWinHeight);
        // With this value the origin comes from the FPGA window less a fixed margin per model,
        // held at 0 so that the unsigned difference cannot wrap. On the Vxa101 a left register of
        // 4 is 32 samples, less 16 gives 16. Otherwise the sensor's own registers hold the origin.
        if (r.sreg(0x020D) == 0x11) {
          const std::uint32_t left = r.reg(isp::kRegWinLeft) * unit, top = r.reg(isp::kRegWinTop);
          const std::uint32_t dl = unit == 8 ? 16 : 4, dt = unit == 8 ? 14 : 12;
          g.x0 = left > dl ? left - dl : 0;
          g.y0 = top > dt ? top - dt : 0;
        } else {
          g.x0 = r.sreg(0x0510) | (r.sreg(0x0511) & 0x1F) << 8;
          g.y0 = r.sreg(0x0512) | (r.sreg(0x0513) & 0x0F) << 8;
        }
        break;
      }
      case Model::Vxe505: table({{5440, 3648}, {2736, 1824}, {1824, 1216}}); break;
      case Model::Vxf606: table({{4000, 3000}, {2048, 1080}}); break;
      case Model::Vxg707: table({{4632, 3488}, {2320, 1740}, {1536, 1160}}); break;
      case Model::Vxk110:
      case Model::Vxk111:
        g.w = r.reg(isp::kRegWinWidth) * (s_.model == Model::Vxk110 ? 8 : 4);
        g.h = r.reg(isp::kRegWinHeight);
        break;
    }
    g.w = std::min(g.w, kMaxSide);
    g.h = std::min(g.h, kMaxSide);
    return g;
  }

  // In lines, the unit of frame_length, because build_frame subtracts one from the other. The
  // masks drop bits of the top byte that do not belong to the count.
  std::uint32_t shutter(const Registers& r) const {
    switch (s_.model) {
      case Model::Vxa101:
      case Model::Vxa101V2: return r.sreg(0x028D) | r.sreg(0x028E) << 8 | (r.sreg(0x028F) & 0x0F) << 16;
      case Model::Vxe505:
      case Model::Vxf606: return r.sreg(0x000B) | r.sreg(0x000C) << 8;
      case Model::Vxg707: return panasonic(100) & 0x1FFF;
      case Model::Vxk110:
      case Model::Vxk111: return r.sreg(0x3034) | r.sreg(0x3035) << 8 | (r.sreg(0x3036) & 1) << 16;
    }
    return 0;
  }

  double gain_db(const Registers& r) const {
    switch (s_.model) {
      case Model::Vxa101:
      // The code counts tenths of a decibel: 60 is 6 dB.
      case Model::Vxa101V2: return (r.sreg(0x0404) | (r.sreg(0x0405) & 1) << 8) / 10.0;
      case Model::Vxe505: {
        const unsigned code = r.sreg(0x0009) | (r.sreg(0x000A) & 7) << 8;
        // The gain factor is 2048 / (2048 - code), so code 1024 doubles the signal, about 6.02 dB.
        return code < 2048 ? -20.0 * std::log10(1.0 - code / 2048.0) : 0.0;
      }
      case Model::Vxf606: {
        const unsigned code = r.sreg(0x0009) | r.sreg(0x000A) << 8;
        // All 16 bits of the code are kept here, so the test is needed: from 2048 on the divisor
        // would be zero or negative and the logarithm undefined.
        return code < 2048 ? 20.0 * std::log10(2048.0 / (2048.0 - code)) : 0.0;
      }
      case Model::Vxg707: {
        const unsigned code = panasonic(97) & 0x1FF;
        // Code 256 is the zero point, less a fixed 1.21 dB: code 320 gives 6 - 1.21 = 4.79 dB.
        // Lower codes come out negative, which build_frame treats as no gain.
        return (static_cast<double>(code) - 256.0) * 0.09375 - 20.0 * std::log10(1.15);
      }
      case Model::Vxk110:
      case Model::Vxk111: {
        const unsigned code = r.sreg(0x301F) | (r.sreg(0x3020) & 1) << 8;
        // The two constants nearly cancel (3.0 - 3.05), so code 0 is just below 0 dB and code 60
        // about 5.95 dB.
        return code / 10.0 + 3.0 - 20.0 * std::log10(1.42);
      }
    }
    return 0;
  }

  std::uint16_t panasonic(std::uint16_t addr) const {
    // A register never written reads 0; find is used because operator[] would insert an entry and
    // cannot be called on a const map.
    auto it = state_.panasonic.find(addr);
    return it == state_.panasonic.end() ? 0 : it->second;
  }

  // A statistics rectangle from its four registers (x and width in units of 4), clipped to the frame;
  // the whole frame when none was set.
  static Rect rect(const Registers& r, std::uint16_t base, const Geometry& g) {
    const std::uint32_t x = r.reg(base) * 4u, y = r.reg(static_cast<std::uint16_t>(base + 0x200));
    const std::uint32_t w = r.reg(static_cast<std::uint16_t>(base + 0x400)) * 4u;
    const std::uint32_t h = r.reg(static_cast<std::uint16_t>(base + 0x600));
    // An origin outside the frame also selects the whole frame. Past this test x1 > x0 and y1 > y0
    // hold, which the unsigned widths in build_frame rely on.
    if (w == 0 || h == 0 || x >= g.w || y >= g.h) return {0, 0, g.w, g.h};
    // In a frame 1000 wide, x = 800 with width 400 ends at 1000, not 1200.
    return {x, y, std::min(g.w, x + w), std::min(g.h, y + h)};
  }

  Spec s_;
  IspSimState state_;
  std::unique_ptr<FocusMotor> focus_;
  std::chrono::steady_clock::time_point start_;
  // The first half of a Vxg707 register write, kept until its second half arrives.
  bool pending_ = false;
  std::uint16_t pendingLow_ = 0, pendingValue_ = 0;
};

}  // namespace

IspSimState* isp_state(ModelSim& model) {
  // The cast tells the model families apart at run time. The pointer refers into the model and is
  // valid only as long as the model lives.
  auto* m = dynamic_cast<IspSim*>(&model);
  return m ? &m->state() : nullptr;
}

std::unique_ptr<ModelSim> make_isp_sim(std::uint16_t pid) {
  // The newer logic (version 0x0300) is what these cameras ship with; tests set older versions.
  static const struct {
    // Both product ids of a row give the same model; a camera with a single id repeats it.
    std::uint16_t pids[2];
    Spec spec;
  } kModels[] = {
      {{isp::kVxa101Pid, isp::kVxa101Usb2Pid}, {Model::Vxa101, isp::kVxa101Id, 0x0100, 1, isp::kVxa101Clock, 0}},
      {{isp::kVxa101V2Pid, isp::kVxa101V2Usb2Pid},
       {Model::Vxa101V2, isp::kVxa101V2Id, 0x0300, 1, 2 * isp::kVxa101Clock, isp::kVxa101V2TsDivisor}},
      {{isp::kVxe505Pid, isp::kVxe505Usb2Pid},
       {Model::Vxe505, isp::kVxe505Id, 0x0300, 0, isp::kVxe505Clock, isp::kVxe505TsDivisor}},
      {{isp::kVxe505AfPid, isp::kVxe505AfPid},
       {Model::Vxe505, isp::kVxe505Id, 0x0300, 0, isp::kVxe505Clock, isp::kVxe505TsDivisor, 12, true}},
      {{isp::kVxf606Pid, isp::kVxf606Usb2Pid},
       {Model::Vxf606, isp::kVxf606Id, 0x0300, 3, isp::kVxf606Clock, isp::kVxf606TsDivisor}},
      {{isp::kVxg707Pid, isp::kVxg707Usb2Pid}, {Model::Vxg707, isp::kVxg707Id, 0x0300, 2, isp::kVxg707Clock, 0}},
      {{isp::kVxk110Pid, isp::kVxk110Usb2Pid},
       {Model::Vxk110, isp::kVxk110Id, 0x0300, 3, isp::kVxk110Clock, isp::kVxk110TsDivisor}},
      {{isp::kVxk111Pid, isp::kVxk111Usb2Pid},
       {Model::Vxk111, isp::kVxk111Id, 0x0300, 1, isp::kVxk111Clock, isp::kVxk111TsDivisor, 10}},
  };
  for (const auto& m : kModels)
    if (pid == m.pids[0] || pid == m.pids[1]) return std::make_unique<IspSim>(m.spec);
  // An id not in the table is no error here: null tells the caller that this family does not know
  // it.
  return nullptr;
}

}  // namespace kusb::sim

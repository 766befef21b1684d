// The raw CMOS models (VXD404, VXD404V2, VXJ909) on the simulated camera: open sequences, exposure,
// gain and line-length arithmetic, streamed frames of each format, stills, the camera window, the
// hardware reset, triggers with the long exposure, and the cooler.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/models/vxd404.h"
#include "camera_sdk/core/models/vxd404v2.h"
#include "camera_sdk/core/models/vxj909.h"
#include "camera_sdk/include/quilmar.h"
#include "camera_sdk/pipeline/preset.h"
#include "platform/usb/protocol_raw.h"
#include "platform/usb/sim_scene.h"
#include "platform/usb/simcam_model.h"
#include "tests/camera_sdk/core/sim_fixture.h"
#include "tests/support/slowdown.h"

namespace {

using namespace std::chrono_literals;
using kusb::sim::LogEntry;
namespace rp = kusb::proto::raw;
using zorvik::CVXD404;
using zorvik::CVXD404V2;
using zorvik::CVXJ909;

// One register write as the camera saw it: 'F' an FPGA register, 'S' a relayed sensor register.
struct W {
  char kind;
  std::uint16_t addr;
  std::uint16_t value;
  // Gives std::search and the EXPECT_EQ calls on whole logs their meaning of a match: kind,
  // address and value must all agree, so an FPGA write never passes for a sensor write to the same
  // address.
  friend bool operator==(const W&, const W&) = default;
};
// GoogleTest picks this up to print a mismatch. F(0x0A00, 0xFFFF) comes out as F0A00=FFFF, the
// notation that dump() joins into one line.
std::ostream& operator<<(std::ostream& o, const W& w) {
  char b[32];
  std::snprintf(b, sizeof b, "%c%04X=%04X", w.kind, w.addr, w.value);
  return o << b;
}
W F(std::uint16_t a, std::uint16_t v) { return {'F', a, v}; }
W S(std::uint16_t a, std::uint16_t v) { return {'S', a, v}; }

// Keeps the order of the camera's log and drops entries of other kinds, such as SystemInit. Two
// writes that are neighbours here may therefore have had a control request between them; a test
// that cares about those looks at the log entries themselves.
std::vector<W> writes(const std::vector<LogEntry>& log) {
  std::vector<W> out;
  for (const auto& e : log) {
    if (e.kind == LogEntry::Kind::Fpga) out.push_back(F(e.index, e.value));
    if (e.kind == LogEntry::Kind::Sensor) out.push_back(S(e.index, e.value));
  }
  return out;
}
// The run must appear as one unbroken stretch, so an extra write in its middle fails the match
// just as a missing or swapped one does. Writes before and after the run are ignored.
bool contains(const std::vector<W>& got, const std::vector<W>& run) {
  return std::search(got.begin(), got.end(), run.begin(), run.end()) != got.end();
}
std::string dump(const std::vector<W>& v) {
  std::string s;
  for (const auto& w : v) {
    std::ostringstream o;
    o << w << ' ';
    s += o.str();
  }
  return s;
}

// Raw frames as the raw callback sees them.
struct RawSink {
  // Held by the callbacks for everything they touch below. The exception is the frame size, which
  // a test sets before it registers the raw callback.
  std::mutex m;
  std::condition_variable cv;
  std::size_t bytes = 0;  // pixel bytes of a frame
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::uint8_t> formats;
  int images = 0;
};
// Copies the pixels plus the four bytes behind them, which carry the frame number from the
// trailer. The sink's byte count must therefore be right before the stream starts, or the copy
// covers the wrong range. Only the first four frames are kept, which bounds the memory; later ones
// still wake the waiter.
void on_raw(const void* data, const QuilmarRect*, std::uint8_t format, void* ctx) {
  auto* s = static_cast<RawSink*>(ctx);
  std::lock_guard l(s->m);
  if (s->frames.size() < 4) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    s->frames.emplace_back(p, p + s->bytes + 4);
    s->formats.push_back(format);
  }
  s->cv.notify_all();
}
// Counts image events alone, but wakes the waiter on any event; the waiters use predicates, so a
// needless wake does no harm.
void on_event(std::uint32_t e, void* ctx) {
  auto* s = static_cast<RawSink*>(ctx);
  std::lock_guard l(s->m);
  if (e == QUILMAR_EVENT_IMAGE) ++s->images;
  s->cv.notify_all();
}

class RawModels : public SimFixture {
 protected:
  // Closes a handle that a test left open, before the base fixture tears down. A test that closes
  // for itself must set the handle to null, or it would be closed a second time here.
  void TearDown() override {
    if (h_) Quilmar_Close(h_);
    h_ = nullptr;
    SimFixture::TearDown();
  }
  // Attaches a simulated camera with this product id and opens it by the id built from it, for
  // instance "0-" and four hex digits. The id is plain ASCII, so widening it character by
  // character is enough. The preview size is set before any start, so the start-up already
  // programs that resolution. Gives null when the open fails, which callers assert on.
  HQuilmar open(std::uint16_t pid, std::uint32_t preview = 0) {
    attach({pid});
    char id[16];
    std::snprintf(id, sizeof id, "0-%04x", pid);
    std::u16string wid(id, id + std::strlen(id));
    h_ = Quilmar_Open(wid.c_str());
    if (h_) {
      EXPECT_EQ(Quilmar_put_eSize(h_, preview), S_OK);
    }
    return h_;
  }
  zorvik::BaseImpl* impl() { return zorvik::impl_of(h_); }
  template <class C>
  C* dev() {
    // Yields null if the open camera is of another model class, so the type asked for has to fit
    // the product id given to open().
    return dynamic_cast<C*>(impl());
  }
  std::vector<W> log() { return writes(cam()->log()); }
  // The last value written to a relayed 16-bit sensor register.
  std::uint16_t sensor16(std::uint16_t a) {
    // Searched from the end, because a register such as the shutter is written again on each
    // exposure change and only the latest value counts. Writes made before a clear_log() are gone
    // and cannot be found.
    const auto w = log();
    for (auto it = w.rbegin(); it != w.rend(); ++it)
      if (it->kind == 'S' && it->addr == a) return it->value;
    // Marks the test as failed but lets it go on, so the 0 returned here is a filler and not a
    // reading.
    ADD_FAILURE() << "sensor register " << a << " never written";
    return 0;
  }
  HQuilmar h_ = nullptr;
};

// ---- open sequences -----------------------------------------------------------------------------

struct OpenCase {
  const char* name;
  std::uint16_t pid;
  std::uint32_t preview;
  std::vector<std::vector<W>> runs;  // each appears unbroken in the write log of a start
};

// The shutter counts from the end of the frame, so it is frame length minus exposure lines: 1540 -
// 466 = 1074 and 1540 - 764 = 776 in register 0x57. The VXJ909 relays sensor writes through FPGA
// register 0x1000, with the sensor register in the high byte and the value in the low one: its
// shutter 3744 - 1143 = 2601 = 0x0A29 goes out as 0x0B29 and 0x0C0A.
const std::vector<OpenCase>& open_cases() {
  // The frame memory's line setting of the VXJ909 packs half the width for 8-bit samples: 1824 / 2
  // = 912, of which (912 >> 2) & 0x3F = 0x24 is the high byte and 912 >> 8 = 3 the low one, giving
  // 0x2403. The 4864 after it is four times the 1216 rows, and 456 in 0xA200 is 1824 / 4.
  static const std::vector<OpenCase> c = {
      // Speed 2 over USB 3 at 1536 x 1168: line length 1280; 10 ms are 466 lines of the 1540.
      {"VXD404",
       rp::kVxd404Pid,
       2,
       {{S(0x11, 0x3C40), S(0x11, 0x3C43), F(0x2000, 2), F(0x1200, 3), S(0x54, 0x100), F(0x0200, 0), F(0x8000, 1280),
         S(0x56, 0), S(0x57, 1074), F(0x4000, 0), F(0x5000, 1540), S(0x2D, 0x1041), F(0x0A00, 0xFFFF)}}},
      // Speed 3 at 1536 x 1168: line length 700, 764 lines.
      {"VXD404V2", rp::kVxd404V2Pid, 4, {{S(0x11, 0x3C40), S(0x11, 0x3C43), F(0x2000, 2),  F(0x1200, 3),
                                          F(0xA200, 256),  F(0xA400, 1168), F(0xA600, 12), F(0xA800, 8),
                                          F(0x8000, 700),  S(0x56, 0),      S(0x57, 776),  F(0x4000, 0),
                                          F(0x5000, 1540), S(0x2D, 0x1041), S(0x1CC, 5),   S(0x2CC, 5),
                                          F(0x0200, 0),    S(0x0A, 1),      F(0x0A00, 0),  F(0x0A00, 0xFFFF)}}},
      // Speed 3 at 1824 x 1216: line length 420; 10 ms are 1143 lines of the 3744 (shutter 0x0A29).
      {"VXJ909",
       rp::kVxj909Pid,
       3,
       {{F(0x1000, 3), F(0x1000, 0x5837), F(0x1000, 0x5A2B)},
        {F(0x1005, 0x5E01), F(0x0200, 0), F(0x1000, 0x0200), F(0x1000, 0x0800), F(0x1000, 0x1A00), F(0x1000, 0x0333),
         F(0x1000, 0x042E), F(0x1000, 0x0518), F(0x1000, 0x0610), F(0x1000, 0x0700), F(0x2000, 3), F(0x0200, 0)},
        {F(0xA200, 456), F(0xA400, 1216), F(0xA600, 11), F(0xA800, 15), F(0x8000, 420), F(0x1000, 0x0B29),
         F(0x1000, 0x0C0A), F(0x4000, 0), F(0x5000, 3744), F(0xE800, 0), F(0x5A00, 0x2403), F(0x5C00, 4864),
         F(0x5E00, 0), F(0xE800, 1)},
        {F(0x1000, 2), F(0x1000, 0), F(0x1000, 0x0111), F(0xB600, 0), F(0x1000, 0x0800), F(0x1000, 0), F(0x0A00, 0),
         F(0xE800, 0), F(0xE800, 1), F(0x0A00, 0xFFFF)}}},
  };
  return c;
}

TEST_F(RawModels, OpenSequencesWriteTheirRegistersInOrder) {
  for (const auto& c : open_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(open(c.pid, c.preview), nullptr);
    ASSERT_EQ(impl()->StartDevice(), S_OK);
    const auto w = log();
    // Runs are looked up one by one from the start of the log, so the order inside a run is
    // checked but not the order of the runs among themselves.
    for (const auto& run : c.runs) EXPECT_TRUE(contains(w, run)) << dump(run) << "\nin\n" << dump(w);
    Quilmar_Close(h_);
    h_ = nullptr;
    // Closing stops the stream.
    EXPECT_EQ(cam()->fpga(0x0A00), 0);
  }
}

TEST_F(RawModels, StartUpWaitsForTheSensorLogicAndGivesUp) {
  ASSERT_NE(open(rp::kVxd404Pid), nullptr);
  // Pins FPGA register 0xFFFF to a value with which the start-up does not succeed; erasing the
  // entry further down lets the same call pass.
  cam()->with_model([](kusb::sim::ModelSim&, kusb::sim::Registers& r) { r.fpga[0xFFFF] = 0x1234; });
  const auto t0 = std::chrono::steady_clock::now();
  // 0x8007001F is the HRESULT form of the Win32 error ERROR_GEN_FAILURE (31).
  EXPECT_EQ(dev<CVXD404>()->PLHlperInitUSB(), static_cast<HRESULT>(0x8007001F));
  // Only a lower bound is checked, so a slow machine cannot fail the test, while a start-up that
  // gave up at once would.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 2000ms);
  // The failed start must leave the device closed. Were it still marked open, the retry below
  // would answer 1, for started already, instead of 0.
  EXPECT_FALSE(cam()->is_open());
  cam()->with_model([](kusb::sim::ModelSim&, kusb::sim::Registers& r) { r.fpga.erase(0xFFFF); });
  EXPECT_EQ(dev<CVXD404>()->PLHlperInitUSB(), 0);
  cam()->clear_log();
  EXPECT_EQ(dev<CVXD404>()->PLHlperInitUSB(), 1);  // started already: nothing sent
  EXPECT_TRUE(cam()->log().empty());
}

// ---- arithmetic ---------------------------------------------------------------------------------

TEST(RawArithmetic, GainCodes) {
  struct G {
    std::uint16_t percent;
    std::uint16_t code;
  };
  // The codes follow decibels: 256 at 100 percent and 32 steps for 3 dB. 200 percent is 6.02 dB,
  // about 64 steps, hence 320; 1000 percent is 20 dB, about 213 steps, hence 469. The ends are
  // held: 5000 percent would give 618 but stops at 576, and 30 percent would fall to about 144 but
  // stops at 160.
  for (const G& g : {G{100, 256}, G{200, 320}, G{1000, 469}, G{2000, 533}, G{5000, 576}, G{30, 160}})
    EXPECT_EQ(CVXD404::GainCode(g.percent), g.code) << g.percent;
  // VXD404V2: +3 dB at the two full-width resolutions in deep mode, else -9 dB.
  EXPECT_EQ(CVXD404V2::GainCode(100, 0, true), 288);
  // The offsets are applied in code steps: +3 dB is 256 + 32 = 288 and -9 dB is 256 - 96 = 160. At
  // 2000 percent the same steps turn 533 into 565 or 437.
  EXPECT_EQ(CVXD404V2::GainCode(100, 1, false), 160);
  EXPECT_EQ(CVXD404V2::GainCode(100, 4, true), 160);
  EXPECT_EQ(CVXD404V2::GainCode(2000, 0, true), 565);
  EXPECT_EQ(CVXD404V2::GainCode(2000, 2, false), 437);
  // A different law from the other two models: 2048 x (1 - 100 / percent), rounded down. 200
  // percent gives 1024, 400 gives 1536, and 5000 gives 2007.04, hence 2007. The code approaches
  // 2048 without reaching it.
  for (const G& g : {G{100, 0}, G{200, 1024}, G{400, 1536}, G{5000, 2007}})
    EXPECT_EQ(CVXJ909::GainCode(g.percent), g.code) << g.percent;
}

// The line length sets how long a sensor line lasts, so it decides how many lines an exposure
// takes. These are static functions and need no camera. The indices 7, 5 and 9 probe values
// outside the usual speeds and resolutions, which must still give a usable length.
TEST(RawArithmetic, LineLengths) {
  EXPECT_EQ(CVXD404::LineLength(2, 0, true), 2600u);
  EXPECT_EQ(CVXD404::LineLength(0, 1, false), 7150u);
  EXPECT_EQ(CVXD404::LineLength(7, 1, true), 2600u);
  EXPECT_EQ(CVXD404V2::LineLength(3, 2, true, true), 810u);
  EXPECT_EQ(CVXD404V2::LineLength(3, 3, true, false), 600u);
  EXPECT_EQ(CVXD404V2::LineLength(1, 1, false, false), 12960u);
  EXPECT_EQ(CVXD404V2::LineLength(5, 0, true, false), 6440u);
  EXPECT_EQ(CVXJ909::LineLength(0, 3, false, true), 4800u);
  EXPECT_EQ(CVXJ909::LineLength(2, 1, false, false), 6900u);
  EXPECT_EQ(CVXJ909::LineLength(3, 9, true, false), 420u);  // past the table: the last column
  EXPECT_EQ(CVXJ909::LineLength(4, 0, true, false), 2160u);
}

TEST_F(RawModels, DeepSamplesOverUsb2DoubleTheVxd404LineLength) {
  ASSERT_NE(open(rp::kVxd404Usb2Pid, 0), nullptr);
  // The format is chosen before the device starts, so the start-up itself has to pick the deep
  // readout. Register 0x0200 then reads 1, where the 8-bit open sequences write 0.
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_PIXEL_FORMAT, 1), S_OK);  // RAW10
  ASSERT_EQ(impl()->StartDevice(), S_OK);
  EXPECT_EQ(cam()->fpga(0x0200), 1);
  EXPECT_EQ(cam()->fpga(0x8000), 2 * 7760);
  // The model's own copy must hold the doubled length too, because the exposure arithmetic divides
  // by it; a copy left at 7760 would make exposures twice as long as asked.
  EXPECT_EQ(dev<CVXD404>()->lineLength_, 2u * 7760);
}

// The first three values are put in; the last two, frame length and shutter, are what the camera
// should have received, both in lines.
struct ExpoCase {
  std::uint32_t resolution, lineLength, us;
  std::uint32_t frame, shutter;
};

// Each case through the model's exposure at its resolution and line length; shutter() reads back the
// shutter the sensor got.
template <class C, class Shutter>
void expect_exposures(kusb::sim::Camera& cam, C* d, std::initializer_list<ExpoCase> cases, Shutter shutter) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.us);
    // Resolution and line length are set straight on the model instead of through a resolution
    // change. That lets a case pair values freely and keeps the check to the exposure arithmetic.
    d->resolutionIndex_ = static_cast<std::uint8_t>(c.resolution);
    d->lineLength_ = c.lineLength;
    ASSERT_EQ(d->PLHlperSetExpoTime(c.us), 0);
    // The frame length is spread over two registers, the upper 16 bits in 0x4000 and the lower 16
    // in 0x5000.
    EXPECT_EQ((cam.fpga(0x4000) << 16) | cam.fpga(0x5000), c.frame);
    EXPECT_EQ(shutter(), c.shutter);
  }
}

TEST_F(RawModels, Vxd404ExposureStretchesTheFrameAtItsEnd) {
  ASSERT_NE(open(rp::kVxd404Pid), nullptr);
  ASSERT_EQ(impl()->StartDevice(), S_OK);
  CVXD404* d = dev<CVXD404>();
  // While the exposure stays more than 10 lines short of the frame, the shutter is frame minus
  // lines: 3710 - 229 = 3481. From there on the frame grows to lines + 10 and the shutter stays at
  // 10: 4589 lines give a frame of 4599. The pair around 1530 lines pins the border: 1530 lines
  // give shutter 10 and 1529 give 11, both in a frame of 1540.
  expect_exposures(*cam(), d,
                   {
                       {0, 2600, 10000, 3710, 3481},  // 229 lines
                       {0, 2600, 200000, 4599, 10},   // 4589 lines: longer than the frame
                       {2, 1280, 32828, 1540, 10},    // 1530 lines reach F - 10
                       {2, 1280, 32806, 1540, 11},    // 1529 lines stay inside
                       {1, 1900, 10, 2051, 2050},     // never less than one line
                   },
                   [&] { return sensor16(0x57); });
  // The upper half of the shutter value, zero because none of the shutters above needs more than
  // 16 bits.
  EXPECT_EQ(sensor16(0x56), 0);
  ASSERT_EQ(d->PLHlperSetExpoAGain(1000), 0);
  EXPECT_EQ(sensor16(0x52), 469);
}

TEST_F(RawModels, Vxd404V2ExposureFollowsTheWindowAndGainItsMode) {
  ASSERT_NE(open(rp::kVxd404V2Pid, 0), nullptr);
  ASSERT_EQ(impl()->StartDevice(), S_OK);
  CVXD404V2* d = dev<CVXD404V2>();
  // Checked first because the frame length at resolution 0 is built on it: 3506 + 101 = 3607, less
  // 68 lines gives the shutter 3539.
  EXPECT_EQ(d->windowHeight_, 3506);
  expect_exposures(*cam(), d,
                   {
                       {0, 7800, 10000, 3607, 3539},  // 8-bit: window height + 101 lines a frame; 68 lines
                       {3, 900, 10000, 2051, 1457},   // 594 lines
                       {4, 700, 10000, 1540, 776},
                   },
                   [&] { return sensor16(0x57); });
  // The exposure cases left the index at 4, and the gain code depends on the resolution. In 8-bit
  // mode 200 percent is 320 - 96 = 224.
  d->resolutionIndex_ = 0;
  cam()->clear_log();
  ASSERT_EQ(d->PLHlperSetExpoAGain(200), 0);
  EXPECT_EQ(log(), (std::vector<W>{S(0x52, 224), S(0x54, 0x100)}));
}

TEST_F(RawModels, Vxj909ExposureHasAShortestFrameAndAStretch) {
  ASSERT_NE(open(rp::kVxj909Usb2Pid, 3), nullptr);
  ASSERT_EQ(impl()->StartDevice(), S_OK);
  CVXJ909* d = dev<CVXJ909>();
  EXPECT_EQ(d->frameHeight8_, 3728);  // not yet replaced: the open was not at resolution 0
  // The margin here is 15 lines instead of 10: 9057 lines give a frame of 9072 and a shutter of
  // 15. At resolution 3 the shutter stays at least 8 lines before the end, so an exposure of 3
  // lines gives 3744 - 8 = 3736. A line length of zero must not be divided by; it falls back to 4
  // lines, 3713 - 4 = 3709.
  expect_exposures(*cam(), d,
                   {
                       {3, 4800, 264, 3744, 3736},    // 3 lines: under 8 at the smallest resolution
                       {3, 420, 10000, 3744, 2601},   // 1143 lines
                       {1, 5300, 1000000, 9072, 15},  // 9057 lines: longer than the frame
                       {2, 0, 10000, 3713, 3709},     // no line length: 4 lines
                       {0, 2560, 10000, 3808, 3620},  // 8-bit frame height 3728 + 80; 188 lines
                   },
                   [&] { return static_cast<std::uint32_t>(cam()->sensor(0x0B) | (cam()->sensor(0x0C) << 8)); });
  ASSERT_EQ(d->PLHlperSetExpoAGain(400), 0);
  // The gain code is split over two 8-bit sensor registers, low byte first: 1536 = 0x600 is 0x00
  // in 0x09 and 0x06 in 0x0A.
  EXPECT_EQ(cam()->sensor(0x09) | (cam()->sensor(0x0A) << 8), 1536);
  // Black level: four times the value in 8-bit mode.
  ASSERT_EQ(d->PLHlperSetBlackLevel(12), S_OK);
  EXPECT_EQ(cam()->sensor(0x45), 48);
}

// ---- frames -------------------------------------------------------------------------------------

struct StreamCase {
  const char* name;
  std::uint16_t pid;
  std::uint32_t preview;
  std::uint32_t width, height;
  int pixelFormat;  // option 26
  int bits;         // significant bits of a sample
  std::uint32_t trailer;
};

TEST_F(RawModels, StreamsFramesOfEachFormatWithTheTrailerBehind) {
  const StreamCase cases[] = {
      {"VXD404 8-bit", rp::kVxd404Pid, 2, 1536, 1168, 0, 8, rp::kVxd404Trailer},
      {"VXD404 RAW10", rp::kVxd404Pid, 2, 1536, 1168, 1, 10, rp::kVxd404Trailer},
      {"VXD404V2 8-bit", rp::kVxd404V2Pid, 3, 1920, 1080, 0, 8, rp::kVxd404Trailer},
      {"VXD404V2 RAW12", rp::kVxd404V2Pid, 4, 1536, 1168, 2, 12, rp::kVxd404Trailer},
      {"VXJ909 8-bit", rp::kVxj909Pid, 3, 1824, 1216, 0, 8, rp::kVxj909Trailer},
      {"VXJ909 RAW12", rp::kVxj909Pid, 3, 1824, 1216, 2, 12, rp::kVxj909Trailer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(open(c.pid, c.preview), nullptr);
    // Format 0 is what a fresh open already has, so the option is set only for the deep formats.
    if (c.pixelFormat) {
      ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_PIXEL_FORMAT, c.pixelFormat), S_OK);
    }
    const std::size_t bpp = c.bits > 8 ? 2 : 1;
    RawSink sink;
    // Must be set before the callback is registered, since on_raw copies by this count.
    sink.bytes = static_cast<std::size_t>(c.width) * c.height * bpp;
    h_->put_RawCallback(on_raw, &sink);
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, &sink), S_OK);
    {
      std::unique_lock l(sink.m);
      // Waits for both callbacks: three raw frames for the sequence check and one image event so
      // that the pull below finds something. The limit is stretched by the slowdown factor of the
      // run.
      ASSERT_TRUE(sink.cv.wait_for(l, ktest::scaled(20s), [&] { return sink.frames.size() >= 3 && sink.images >= 1; }));
    }
    QuilmarFrameInfoV2 info{};
    // Pulled without a buffer: only the frame's size is wanted.
    EXPECT_EQ(Quilmar_PullImageV2(h_, nullptr, 24, &info), S_OK);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    Quilmar_Stop(h_);
    // The sink's lock is the callbacks' own: not held across the close, which takes the camera's.
    std::unique_lock l(sink.m);
    std::uint32_t seq[3];
    for (int i = 0; i < 3; ++i) {
      const auto& f = sink.frames[i];
      EXPECT_EQ(sink.formats[i], c.pixelFormat);
      // The trailer's frame number sits right behind the pixels only when the read took the
      // model's exact length.
      std::memcpy(&seq[i], f.data() + sink.bytes, 4);
      unsigned top = 0, bottom = 0xFFFF;
      // Looks at one sample in 97, enough to see the range of a frame without reading all of it.
      // Deep samples are put together low byte first.
      for (std::size_t k = 0; k + bpp <= sink.bytes; k += bpp * 97) {
        const unsigned v = bpp == 2 ? f[k] | (f[k + 1] << 8) : f[k];
        top = std::max(top, v);
        bottom = std::min(bottom, v);
      }
      // A deep sample has to fit its significant bits, so RAW12 stays under 4096 although it is
      // stored in 16 bits. Samples shifted up to fill the word would fail here.
      EXPECT_LT(top, 1u << c.bits);
      // The scene, not a flat frame: a flat frame spreads only by the scene's noise steps, whatever
      // the exposure; the scene's ramp and bar spread further at any exposure the stream's first
      // frames may have (auto exposure may still be settling when the machine is slow).
      const unsigned flat = static_cast<unsigned>(kusb::sim::SceneFrame::kNoise) << (c.bits - 8);
      EXPECT_GT(top - bottom, 2 * flat) << "frame " << seq[i];
    }
    // Strictly rising, not rising by one: a slow host may drop frames, but a frame must not be
    // repeated or come out of order.
    EXPECT_GT(seq[1], seq[0]);
    EXPECT_GT(seq[2], seq[1]);
    l.unlock();
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

TEST_F(RawModels, StillsReadTwoFramesAndKeepTheSecond) {
  struct C {
    std::uint16_t pid;
    std::uint32_t preview, width, height, trailer;
    bool window;  // reads the rectangle's area
  };
  for (const C& c : {C{rp::kVxd404Pid, 2, 1536, 1168, rp::kVxd404Trailer, false},
                     C{rp::kVxd404V2Pid, 4, 1536, 1168, rp::kVxd404Trailer, true},
                     C{rp::kVxj909Pid, 3, 1824, 1216, rp::kVxj909Trailer, true}}) {
    SCOPED_TRACE(c.pid);
    ASSERT_NE(open(c.pid, c.preview), nullptr);
    ASSERT_EQ(impl()->StartDevice(), S_OK);
    zorvik::PLHlperBase* pl = impl()->Pipeline();
    // One buffer size serves all three models; the VXJ909's frame size is the largest need here.
    std::vector<std::uint8_t> buf(CVXJ909::kFrameBytes);
    zorvik::FramePacket p;
    p.buffer = buf.data();
    p.pixelFormat = 0;
    // Grabs one 8-bit frame and returns its number, read from the trailer right behind width x
    // height pixels. A grab that worked answers 1.
    auto grab = [&](bool live) {
      EXPECT_EQ(pl->PLHlperGrabFrame(&p, c.width, c.height, nullptr, nullptr, live), 1);
      EXPECT_EQ(p.trailerBytes, c.trailer);
      std::uint32_t seq = 0;
      std::memcpy(&seq, buf.data() + static_cast<std::size_t>(c.width) * c.height, 4);
      return seq;
    };
    // The three calls are made from left to right, so the still grab sits between two live ones. A
    // still reads two frames and keeps the second, which puts its number at least 2 past the live
    // frame before it.
    const std::uint32_t a = grab(true), b = grab(false), d = grab(true);
    EXPECT_GE(b - a, 2u);  // the still skipped one frame
    EXPECT_GE(d - b, 1u);
    // A rectangle larger than the frame memory is refused before any read.
    const RECT huge{0, 0, 60000, 60000};
    if (c.window) {
      EXPECT_LT(pl->PLHlperGrabFrame(&p, c.width, c.height, &huge, nullptr, true), 0);
    }
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

TEST_F(RawModels, SnapsAStillAtTheFullResolutionAndReturnsToThePreview) {
  struct C {
    std::uint16_t pid;
    std::uint32_t preview, width, height, stillWidth, stillHeight;
  };
  // Big enough for a 24-bit still of the VXJ909, 5440 x 3648 x 3 = 59,535,360 bytes, and allocated
  // once for all models. Video and still share it, as only the reported sizes are checked.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(5440) * 3648 * 3);
  for (const C& c : {C{rp::kVxd404Pid, 2, 1536, 1168, 4648, 3506}, C{rp::kVxd404V2Pid, 4, 1536, 1168, 4640, 3506},
                     C{rp::kVxj909Pid, 3, 1824, 1216, 5440, 3648}}) {
    SCOPED_TRACE(c.pid);
    ASSERT_NE(open(c.pid, c.preview), nullptr);
    RawSink sink;
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, &sink), S_OK);
    ASSERT_EQ(Quilmar_Snap(h_, 0), S_OK);
    QuilmarFrameInfoV2 still{};
    bool got = false;
    // Up to 1500 rounds with a 20 ms sleep, so at least 30 s before the test gives up.
    for (int i = 0; i < 1500 && !got; ++i) {
      got = Quilmar_PullStillImageV2(h_, buf.data(), 24, &still) == S_OK;
      if (!got) std::this_thread::sleep_for(20ms);
      Quilmar_PullImageV2(h_, buf.data(), 24, nullptr);  // keep the video records moving
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(still.width, c.stillWidth);
    EXPECT_EQ(still.height, c.stillHeight);
    // Video frames of the preview size follow.
    QuilmarFrameInfoV2 info{};
    bool video = false;
    for (int i = 0; i < 500 && !video; ++i) {
      // The width is part of the condition because frames of the still's size may still be queued
      // when the sensor has gone back to the preview.
      video = Quilmar_PullImageV2(h_, buf.data(), 24, &info) == S_OK && info.width == c.width;
      if (!video) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(video);
    EXPECT_EQ(info.height, c.height);
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

// ---- the camera window --------------------------------------------------------------------------

TEST_F(RawModels, WindowsAreAlignedAndWidened) {
  struct C {
    std::uint8_t resolution;
    RECT in, out;
  };
  ASSERT_NE(open(rp::kVxd404V2Pid), nullptr);
  CVXD404V2* v2 = dev<CVXD404V2>();
  // An empty rectangle means the whole sensor. Otherwise left and top round down, right and bottom
  // round up, and resolution 0 asks for at least 240 x 240. Near the far edge the window grows
  // backwards: right stays at 4608, so left becomes 4608 - 240 = 4368, and top 3500 - 240 = 3260.
  // At resolution 2 the result of 120 x 100 shows that no such minimum applies.
  for (const C& c :
       {C{0, {0, 0, 0, 0}, {0, 0, 4640, 3506}},
        C{0, {100, 100, 200, 200}, {96, 100, 336, 340}},           // widened to the right and down
        C{0, {4500, 3400, 4600, 3500}, {4368, 3260, 4608, 3500}},  // near the far edges
        C{0, {1, 1, 1000, 999}, {0, 0, 1008, 1000}}, C{2, {1, 1, 100, 100}, {0, 0, 120, 100}}}) {  // rounding only
    v2->resolutionIndex_ = c.resolution;
    EXPECT_EQ(v2->AdjustRoi(c.in), c.out) << c.in.left << "," << c.in.top;
  }
  Quilmar_Close(h_);
  h_ = nullptr;
  ASSERT_NE(open(rp::kVxj909Pid), nullptr);
  CVXJ909* j = dev<CVXJ909>();
  // This model wants at least 240 x 1800 at resolution 0: top 100 gives bottom 1900, and bottom
  // 3600 gives top 1800. At index 1 only the rounding is left, so 3 to 13 becomes 0 to 16.
  for (const C& c : {C{0, {0, 0, 0, 0}, {0, 0, 5440, 3648}}, C{0, {100, 100, 200, 200}, {96, 100, 336, 1900}},
                     C{0, {5300, 3000, 5400, 3600}, {5160, 1800, 5400, 3600}}, C{1, {3, 3, 13, 13}, {0, 0, 16, 16}}}) {
    j->resolutionIndex_ = c.resolution;
    EXPECT_EQ(j->AdjustRoi(c.in), c.out) << c.in.left << "," << c.in.top;
  }
}

TEST_F(RawModels, AnEmptyWindowProgramsTheFullRow) {
  ASSERT_NE(open(rp::kVxd404V2Pid, 0), nullptr);
  ASSERT_EQ(impl()->StartDevice(), S_OK);
  CVXD404V2* d = dev<CVXD404V2>();
  // A real window comes first, so that the full size checked below cannot be left over from the
  // start-up. Width and left edge are programmed in units of 8 pixels: 240 / 8 = 30, and 96 / 8 =
  // 12 on top of the full window's start of 10 gives 22.
  d->WriteRoiRegisters(RECT{96, 100, 336, 340});
  EXPECT_EQ(cam()->fpga(0xA200), 30);
  EXPECT_EQ(cam()->fpga(0xA600), 22);
  cam()->clear_log();
  d->WriteRoiRegisters(RECT{});
  const auto w = log();
  EXPECT_TRUE(contains(w, {S(0x218, 3534), S(0x21C, 3535), S(0x21E, 3534), S(0x2DC, 35), S(0x2DD, 3556), S(0x209, 3586),
                           F(0xA200, 580), F(0xA400, 3506), F(0xA600, 10), F(0xA800, 19)}))
      << dump(w);
  // The fields must follow the registers, because the 8-bit frame length at resolution 0 is
  // computed from the window height.
  EXPECT_EQ(d->windowWidth_, 4640);
  EXPECT_EQ(d->windowHeight_, 3506);
}

TEST_F(RawModels, WindowedFramesHaveTheWindowsSize) {
  struct C {
    std::uint16_t pid;
    std::uint32_t preview;
  };
  for (const C& c : {C{rp::kVxd404V2Pid, 4}, C{rp::kVxj909Pid, 3}}) {
    SCOPED_TRACE(c.pid);
    ASSERT_NE(open(c.pid, c.preview), nullptr);
    RawSink sink;
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, &sink), S_OK);
    // Set while the stream runs, so frames of the old size may arrive first. That is why the loop
    // below waits for the size, and why the buffer is made for a full 1824 x 1216 frame.
    ASSERT_EQ(Quilmar_put_Roi(h_, 48, 100, 480, 240), S_OK);
    QuilmarFrameInfoV2 info{};
    bool windowed = false;
    std::vector<std::uint8_t> bgr(3 * 1824 * 1216);
    for (int i = 0; i < 400 && !windowed; ++i) {
      if (Quilmar_PullImageV2(h_, bgr.data(), 24, &info) == S_OK) windowed = info.width == 480 && info.height == 240;
      else std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(windowed) << info.width << " x " << info.height;
    EXPECT_EQ(cam()->fpga(0xA400), 240);
    Quilmar_Close(h_);
    h_ = nullptr;
  }
}

// ---- resolution changes -------------------------------------------------------------------------

TEST_F(RawModels, Vxd404V2ResetsItsLogicOnAResolutionChange) {
  ASSERT_NE(open(rp::kVxd404V2Pid, 4), nullptr);
  ASSERT_EQ(impl()->StartDevice(), S_OK);
  CVXD404V2* d = dev<CVXD404V2>();
  cam()->clear_log();
  d->SetResolution(4, false);
  EXPECT_TRUE(cam()->log().empty());  // the same index: nothing
  d->SetResolution(2, false);
  const auto entries = cam()->log();
  // Gives the position of the first match, or the size of the log when there is none; this is why
  // the reset is first asserted to lie inside the log.
  auto at = [&](auto pred) { return std::find_if(entries.begin(), entries.end(), pred) - entries.begin(); };
  const auto init0 = at([](const LogEntry& e) { return e.kind == LogEntry::Kind::SystemInit && e.value == 0; });
  const auto reset = at([](const LogEntry& e) { return e.request == rp::kHardwareReset; });
  const auto init3 = at([](const LogEntry& e) { return e.kind == LogEntry::Kind::SystemInit && e.value == 3; });
  ASSERT_LT(reset, static_cast<std::ptrdiff_t>(entries.size()));
  // The system must be taken down to 0 before the hardware reset and brought up to 3 after it.
  EXPECT_LT(init0, reset);
  EXPECT_LT(reset, init3);
  // Everything the reset cleared is written again: window, line length, exposure and the gain.
  EXPECT_EQ(cam()->fpga(0xA200), 384);
  EXPECT_EQ(cam()->fpga(0xA400), 1750);
  EXPECT_EQ(cam()->fpga(0x8000), 600);  // speed 3, 8-bit
  EXPECT_EQ(cam()->fpga(0x5000), 2051);
  EXPECT_EQ(cam()->fpga(0x0A00), 0xFFFF);
  const auto w = writes(entries);
  // 160 is the 8-bit code for 100 percent, 256 - 96, written again because the reset lost it.
  EXPECT_TRUE(contains(w, {S(0x52, 160), S(0x54, 0x100)})) << dump(w);
}

TEST_F(RawModels, BitDepthSwitchesReprogramTheReadout) {
  ASSERT_NE(open(rp::kVxd404V2Pid, 0), nullptr);
  ASSERT_EQ(impl()->StartDevice(), S_OK);
  CVXD404V2* v2 = dev<CVXD404V2>();
  v2->pixelFormat = 2;  // RAW12, as the pipeline has it when it asks for the switch
  cam()->clear_log();
  v2->PLHlperSetBitDepth(true);
  const auto entries = cam()->log();
  ASSERT_FALSE(entries.empty());
  // The whole switch is enclosed in system states: the very first request goes to 0 and the very
  // last back to 3, so no register is written outside of them.
  EXPECT_EQ(entries.front().kind, LogEntry::Kind::SystemInit);
  EXPECT_EQ(entries.front().value, 0);
  EXPECT_EQ(entries.back().kind, LogEntry::Kind::SystemInit);
  EXPECT_EQ(entries.back().value, 3);
  auto w = writes(entries);
  // The deep readout of the full window, its gain with +3 dB, the stream restarted, the deep line length.
  EXPECT_TRUE(contains(w, {F(0x1200, 4), S(0x2D, 0x1041), S(0x1CC, 0), S(0x2CC, 0), F(0xA200, 580), F(0xA400, 3506),
                           F(0xA600, 10), F(0xA800, 19), F(0x8000, 1440)}))
      << dump(w);
  // At full width the deep gain code is 256 + 32 = 288, where 8-bit mode has 160. Leaving the old
  // code would darken the image after the switch.
  EXPECT_TRUE(contains(
      w, {S(0x52, 288), S(0x54, 0x100), S(0x0A, 1), F(0x0A00, 0), F(0x0A00, 0xFFFF), F(0x0200, 1), F(0x8000, 1440)}))
      << dump(w);
  Quilmar_Close(h_);
  h_ = nullptr;

  ASSERT_NE(open(rp::kVxj909Pid, 0), nullptr);
  ASSERT_EQ(impl()->StartDevice(), S_OK);
  CVXJ909* j = dev<CVXJ909>();
  // An open at resolution 3 leaves this at its initial 3728. Here the start-up wrote the window at
  // resolution 0, which replaced it; the 8-bit exposure adds 80 lines to whatever is stored.
  EXPECT_EQ(j->frameHeight8_, 3648);  // the window writer's height at resolution 0
  j->pixelFormat = 2;
  cam()->clear_log();
  j->PLHlperSetBitDepth(true);
  w = log();
  EXPECT_TRUE(contains(w, {F(0x1000, 0x0503), F(0x1000, 0x0610), F(0x1000, 0x0700), F(0x0200, 1)})) << dump(w);
  // The deep window at resolution 0, and the frame memory's line setting for deep samples.
  EXPECT_TRUE(contains(w, {F(0xA800, 41), F(0xA200, 1360), F(0xA400, 3648), F(0xA600, 30)})) << dump(w);
  // Deep samples use the full width where 8-bit ones use half of it: (5440 >> 2) & 0x3F = 0x10 and
  // 5440 >> 8 = 0x15, so 0x1015.
  EXPECT_EQ(cam()->fpga(0x5A00), ((5440 >> 2) & 0x3F) << 8 | (5440 >> 8));
  EXPECT_EQ(cam()->fpga(0x0A00), 0xFFFF);
}

TEST_F(RawModels, Vxj909ResolutionChangeFlushesTheFrameMemory) {
  ASSERT_NE(open(rp::kVxj909Pid, 3), nullptr);
  ASSERT_EQ(impl()->StartDevice(), S_OK);
  cam()->clear_log();
  dev<CVXJ909>()->SetResolution(2, false);
  const auto w = log();
  // The stream is stopped before the memory is flushed by taking 0xE800 to 0 and back to 1, and
  // only then is the sensor given its new mode; otherwise rows of the old size could stay queued.
  EXPECT_TRUE(contains(w, {F(0x0A00, 0), F(0xE800, 0), F(0xE800, 1), F(0x1000, 0x0322)})) << dump(w);
  EXPECT_EQ(w.back(), F(0x0A00, 0xFFFF));
  EXPECT_EQ(cam()->fpga(0xA200), 2736 / 4);
  EXPECT_EQ(cam()->fpga(0x2000), 2);
}

// ---- triggers, long exposure, frame memory ------------------------------------------------------

TEST_F(RawModels, LongSingleTriggersUseTheLongExposureReadout) {
  ASSERT_NE(open(rp::kVxj909Pid, 3), nullptr);
  ASSERT_EQ(impl()->StartDevice(), S_OK);
  CVXJ909* d = dev<CVXJ909>();
  // Mode and exposure time, in microseconds, are set straight on the model, so the trigger can
  // choose its readout without a wait of six real seconds.
  d->triggerMode_ = 1;
  d->appliedTime = 6000000;
  cam()->clear_log();
  ASSERT_EQ(d->bTrigger(1), 0);
  // Compared as a whole log, not as a run: an extra write would fail as well. Register 0x0A00 gets
  // 1 for a single frame here, where free running uses 0xFFFF.
  EXPECT_EQ(log(), (std::vector<W>{F(0x1000, 0x0800), F(0xE600, 0), F(0x0A00, 0), F(0x0A00, 1), F(0x0A00, 0),
                                   F(0xE600, 1), F(0x1000, 0x0801), F(0xB600, 1), F(0xE800, 0), F(0xE800, 1),
                                   F(0x0A00, 1), F(0x1000, 0x0010), F(0xB600, 1)}));
  EXPECT_EQ(d->longExposure_, 1);
  // A short trigger after a long one first leaves the long readout.
  d->appliedTime = 10000;
  cam()->clear_log();
  ASSERT_EQ(d->bTrigger(1), 0);
  // The first six writes are the ones that leave the long readout, the same six a stop sends
  // further down; the last one then starts the single frame.
  EXPECT_EQ(log(), (std::vector<W>{F(0xB600, 0), F(0x1000, 0x0800), F(0x1000, 0), F(0x0A00, 0), F(0xE800, 0),
                                   F(0xE800, 1), F(0x0A00, 1)}));
  EXPECT_EQ(d->longExposure_, 0);
  // A stop clears the flag too.
  d->appliedTime = 6000000;
  ASSERT_EQ(d->bTrigger(1), 0);
  cam()->clear_log();
  ASSERT_EQ(d->bTrigger(0), 0);
  EXPECT_EQ(log(),
            (std::vector<W>{F(0xB600, 0), F(0x1000, 0x0800), F(0x1000, 0), F(0x0A00, 0), F(0xE800, 0), F(0xE800, 1)}));
  EXPECT_EQ(d->longExposure_, 0);
  // Frame memory.
  cam()->clear_log();
  EXPECT_EQ(d->ResetFrameFifo(), S_OK);
  EXPECT_EQ(d->SetDdrRealtime(1), S_OK);
  EXPECT_EQ(log(), (std::vector<W>{F(0xE800, 0), F(0xE800, 1), F(0xEA00, 1)}));
}

TEST_F(RawModels, Vxj909TriggerSendsOneFrameEach) {
  ASSERT_NE(open(rp::kVxj909Pid, 3), nullptr);
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TRIGGER, 1), S_OK);
  RawSink sink;
  ASSERT_EQ(Quilmar_StartPullModeWithCallback(h_, on_event, &sink), S_OK);
  // With the trigger on, nothing may arrive unasked; the pause gives a stream that runs freely by
  // mistake time to show itself.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sink.images, 0);
  EXPECT_EQ(Quilmar_Trigger(h_, 2), E_INVALIDARG);  // single frames only
  // Checks the count before it waits, so an image that came in ahead of this call is not missed.
  auto frames_after = [&](int want) {
    std::unique_lock l(sink.m);
    return sink.cv.wait_for(l, ktest::scaled(10s), [&] { return sink.images >= want; });
  };
  std::vector<std::uint8_t> bgr(1824 * 1216 * 3);
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(Quilmar_Trigger(h_, 1), S_OK);
    ASSERT_TRUE(frames_after(i));
    EXPECT_EQ(Quilmar_PullImageV2(h_, bgr.data(), 24, nullptr), S_OK);
    // The second pause proves that one trigger brings exactly one image and not a stream.
    std::this_thread::sleep_for(300ms);
    std::lock_guard l(sink.m);
    EXPECT_EQ(sink.images, i);
  }
}

// ---- cooling ------------------------------------------------------------------------------------

TEST_F(RawModels, CoolerBringsTheSensorToTheTarget) {
  ASSERT_NE(open(rp::kVxj909Pid, 3), nullptr);
  std::int16_t t = 0;
  ASSERT_EQ(Quilmar_get_Temperature(h_, &t), S_OK);  // starts the device; the cooler is on by default
  EXPECT_GT(t, 0);
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TEC, 1), S_FALSE);
  EXPECT_EQ(cam()->fpga(0x2700), 1);
  EXPECT_EQ(dev<CVXJ909>()->tecRunning_, 1);
  // A real change answers S_FALSE too: the device was already up.
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TECTARGET, -100), S_FALSE);
  // The target is signed but the register is not: -100 is stored as 0xFF9C.
  EXPECT_EQ(cam()->fpga(0x2600), static_cast<std::uint16_t>(-100));
  bool cold = false;
  for (int i = 0; i < 200 && !cold; ++i) {
    ASSERT_EQ(Quilmar_get_Temperature(h_, &t), S_OK);
    // Accepts 5 units above the target, since the simulated sensor closes in on it over time. The
    // loop allows 200 rounds of 50 ms, at least 10 s.
    cold = t <= -95;
    if (!cold) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(cold) << t;
  // Off: the sensor warms again.
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TEC, 0), S_FALSE);
  EXPECT_EQ(cam()->fpga(0x2700), 0);
  std::this_thread::sleep_for(300ms);
  std::int16_t warmer = 0;
  ASSERT_EQ(Quilmar_get_Temperature(h_, &warmer), S_OK);
  EXPECT_GT(warmer, t + 20);
  // Fan off also stops the cooler.
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TEC, 1), S_FALSE);
  ASSERT_EQ(dev<CVXJ909>()->PLHlperSetFan(0), 0);
  EXPECT_EQ(cam()->fpga(0x2700), 0);
  EXPECT_EQ(dev<CVXJ909>()->tecRunning_, 0);
}

TEST_F(RawModels, CoolingSetBeforeStreamingStartsTheCooler) {
  // Opened, never streamed: the cooling setters bring the device up, whose start-up sends the
  // stored target, fan and cooler, so the sensor cools before the first frame.
  ASSERT_NE(open(rp::kVxj909Pid), nullptr);
  // The first setter answers S_OK because it brought the device up; the later ones answer S_FALSE
  // because it was up already. Cooling is switched off here first so that the later switch to on
  // is a real change.
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TEC, 0), S_OK);  // the start-up runs now
  EXPECT_TRUE(cam()->is_open());
  EXPECT_EQ(cam()->fpga(0x2700), 0);
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TECTARGET, -100), S_FALSE);
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TEC, 1), S_FALSE);
  EXPECT_EQ(cam()->fpga(0x2600), static_cast<std::uint16_t>(-100));
  EXPECT_EQ(cam()->fpga(0x2700), 1);
  EXPECT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TEC, 1), S_FALSE);  // unchanged

  // A fresh camera with the target set first: the target reaches the camera at once.
  Quilmar_Close(h_);
  ASSERT_NE(open(rp::kVxj909Pid), nullptr);
  ASSERT_EQ(Quilmar_put_Option(h_, QUILMAR_OPTION_TECTARGET, -50), S_OK);
  EXPECT_TRUE(cam()->is_open());
  EXPECT_EQ(cam()->fpga(0x2600), static_cast<std::uint16_t>(-50));
  EXPECT_EQ(dev<CVXJ909>()->tecRunning_, 1);  // on by default
}

TEST_F(RawModels, CoolingWaitsForAnOpenDevice) {
  ASSERT_NE(open(rp::kVxj909Pid), nullptr);
  CVXJ909* d = dev<CVXJ909>();
  // Called on the model directly, these answer 1 and leave the camera closed, unlike the same
  // settings made through Quilmar_put_Option, which start the device.
  EXPECT_EQ(d->PLHlperSetTecTarget(-50), 1);
  EXPECT_EQ(d->PLHlperSetTec(1), 1);
  EXPECT_EQ(d->PLHlperSetFan(1), 1);
  EXPECT_FALSE(cam()->is_open());
  // A temperature that cannot be read is a failure, not a value.
  std::int16_t t = 0;
  // Brings the device up, so that the failure after the unplug comes from the read and not from a
  // device that was never open.
  ASSERT_EQ(Quilmar_get_Temperature(h_, &t), S_OK);
  cam()->unplug();
  EXPECT_EQ(d->get_Temperature(&t), E_FAIL);
}

// ---- model defaults -----------------------------------------------------------------------------

TEST_F(RawModels, ModelDefaultsAndPresets) {
  struct C {
    std::uint16_t pid;
    std::uint16_t speed;
    std::uint8_t presetSpeed, presetFan;
    std::uint16_t blackLevel;  // of the preset: 0 unless the model has a black level
    int32_t wbRed;             // IQuilmar's default white balance
    std::uint32_t rate0;
  };
  for (const C& c : {C{rp::kVxd404Pid, 2, 2, 0, 0, 451, 6}, C{rp::kVxd404V2Pid, 3, 3, 0, 0, 0, 22},
                     C{rp::kVxj909Pid, 3, 3, 1, 3, 502, 5}}) {
    SCOPED_TRACE(c.pid);
    ASSERT_NE(open(c.pid), nullptr);
    zorvik::PLHlperBase* pl = impl()->Pipeline();
    EXPECT_EQ(pl->speed, c.speed);
    zorvik::PresetRecord r{};
    // Set to a nonzero value ahead of the fill; the pixel format read from the record afterwards
    // must still be 0.
    r.head.pipeFlags = 0xF0000;
    pl->PLHlperFillPreset(&r);
    EXPECT_EQ(r.speed, c.presetSpeed);
    EXPECT_EQ(r.fan, c.presetFan);
    EXPECT_EQ(r.blackLevel, c.blackLevel);
    EXPECT_EQ(r.triggerModeTime, 5000000u);
    EXPECT_EQ(r.videoModeTime, 10000u);
    EXPECT_EQ(zorvik::PresetPixelFormat(r), 0);
    // Starts at -1 so that a call that writes nothing cannot pass for an expected 0.
    int32_t wb[3] = {-1, -1, -1};
    h_->get_DefaultWBGain(wb);
    EXPECT_EQ(wb[0], c.wbRed);
    EXPECT_EQ(impl()->device()->GetMaxFrameRate(0), c.rate0);
    Quilmar_Close(h_);
    h_ = nullptr;
  }
  ASSERT_NE(open(rp::kVxj909Pid), nullptr);
  EXPECT_EQ(impl()->Pipeline()->PLHlperGetOption33(), 61);
  // The preset's black level of 3 on the 12-bit scale: 3 x 16 = 48.
  EXPECT_EQ(impl()->Pipeline()->blackLevel, 48);  // 12-bit samples
  uint32_t mn = 0, mx = 0, def = 0;
  EXPECT_EQ(Quilmar_get_ExpTimeRange(h_, &mn, &mx, &def), S_OK);
  EXPECT_EQ(mn, 264u);
  // One hour in microseconds. It fits an unsigned 32-bit value but not a signed one, so the time
  // must stay unsigned on its whole way.
  EXPECT_EQ(mx, 3600000000u);
  float px = 0;
  EXPECT_EQ(Quilmar_get_PixelSize(h_, 2, &px, nullptr), S_OK);
  EXPECT_FLOAT_EQ(px, 4.8f);
  // Index 3 is the smallest resolution these tests open on this model; one past it is refused.
  EXPECT_EQ(Quilmar_get_PixelSize(h_, 4, &px, nullptr), E_INVALIDARG);
}

}  // namespace

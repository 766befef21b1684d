// The VXH808 model over the real device object and the simulated camera.
#include <thread>
#include <vector>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/models/vxh808.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/usb/camera_protocol.h"
#include "sim_fixture.h"

namespace {

using kusb::sim::LogEntry;
using Kind = LogEntry::Kind;
namespace proto = kusb::proto;

class Device : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    h_ = Quilmar_Open(u"0-1208");
    ASSERT_NE(h_, nullptr);
    impl_ = zorvik::impl_of(h_);
    dev_ = static_cast<zorvik::QuilmarImpl<zorvik::CVXH808>*>(impl_)->model_device();
  }
  void TearDown() override {
    if (h_) Quilmar_Close(h_);
    SimFixture::TearDown();
  }
  // Register writes and system requests of the log, in order.
  std::vector<LogEntry> writes() {
    std::vector<LogEntry> out;
    for (const auto& e : cam()->log())
      if (e.kind == Kind::Fpga || e.kind == Kind::Sensor || e.kind == Kind::SystemInit || e.kind == Kind::SysFini)
        out.push_back(e);
    return out;
  }
  HQuilmar h_ = nullptr;
  zorvik::BaseImpl* impl_ = nullptr;
  zorvik::CVXH808* dev_ = nullptr;
};

LogEntry S(std::uint16_t a, std::uint16_t v) { return {Kind::Sensor, 11, true, v, a, {}}; }
LogEntry F(std::uint16_t a, std::uint16_t v) { return {Kind::Fpga, 13, true, v, a, {}}; }

template <std::size_t N>
void table(std::vector<LogEntry>& out, const proto::RegPair (&t)[N]) {
  for (const auto& p : t)
    if (p.addr != proto::kPause) out.push_back(S(p.addr, p.value));
}

TEST_F(Device, OpenSequenceMatchesTheRegisterLog) {
  ASSERT_EQ(impl_->StartDevice(), S_OK);
  const auto log = cam()->log();
  // Identity first: key, challenge, answer, then the signature poll.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0].request, proto::req::AnnounceKey);
  EXPECT_EQ(log[0].value, dev_->DeviceKey());
  EXPECT_GE(log[1].request, proto::kChallengeFirst);
  EXPECT_LE(log[1].request, proto::kChallengeLast);
  EXPECT_GE(log[2].request, proto::kAnswerFirst);
  EXPECT_EQ(log[3].kind, Kind::Read);
  EXPECT_EQ(log[3].index, 0xFFFF);

  std::vector<LogEntry> want = {F(0x2000, 0)};
  table(want, proto::kVxh808S1);
  table(want, proto::kVxh808S2);
  table(want, proto::kVxh808S3);
  table(want, proto::kVxh808R0);
  // Window 2592 x 1944 at 0, 0.
  for (auto e :
       {S(0x302C, 48), S(0x302D, 0),  S(0x302E, 56),  S(0x302F, 10),   S(0x3056, 172), S(0x3057, 7), S(0x3074, 176),
        S(0x3075, 0),  S(0x3076, 88), S(0x3077, 15),  S(0x30C6, 0),    S(0x30C7, 0),   S(0x30CE, 0), S(0x30CF, 0),
        S(0x30D8, 76), S(0x30D9, 16), F(0xA200, 324), F(0xA400, 1944), F(0xA600, 2),   F(0xA800, 12)})
    want.push_back(e);
  // Speed 2: line length 840; 10 ms is 286 lines of a 4500-line frame.
  for (auto e : {F(0x8000, 840), S(0x3001, 1), S(0x3058, 118), S(0x3059, 16), S(0x305A, 0), S(0x3001, 0), F(0x4000, 0),
                 F(0x5000, 4500), S(0x3000, 0), F(0x0A00, 0), F(0x0A00, 0xFFFF)})
    want.push_back(e);
  const auto got = writes();
  ASSERT_GT(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << "write " << i << ": " << got[i].index << " = " << got[i].value << ", want "
                               << want[i].index << " = " << want[i].value;
  // Then the pipeline puts its exposure and gain in force, and the stream mode follows.
  for (std::size_t i = want.size(); i + 1 < got.size(); ++i) {
    const std::uint16_t a = got[i].index;
    const bool expo = got[i].kind == Kind::Sensor
                          ? (a == 0x3001 || (a >= 0x3058 && a <= 0x305A) || a == 0x30E8 || a == 0x30E9)
                          : (a == 0x4000 || a == 0x5000);
    EXPECT_TRUE(expo) << "write " << i << ": " << a;
  }
  EXPECT_EQ(got.back(), (LogEntry{Kind::SystemInit, 1, false, 3, 15, {}}));

  // A second start-up sends nothing.
  cam()->clear_log();
  EXPECT_EQ(impl_->CheckInitUSB(), S_FALSE);
  EXPECT_TRUE(cam()->log().empty());

  // Closing stops the gate and the sensor, then shuts the camera down.
  impl_->Stop();
  const std::vector<LogEntry> close = {F(0x0A00, 0),
                                       F(0x0A00, 0),
                                       S(0x3000, 1),
                                       {Kind::SystemInit, 1, false, 0, 15, {}},
                                       {Kind::SysFini, 23, false, 0, 0, {}}};
  EXPECT_EQ(writes(), close);
  EXPECT_FALSE(cam()->is_open());
}

TEST_F(Device, StartUpFailures) {
  cam()->set_wrong_answer(true);
  EXPECT_EQ(impl_->CheckInitUSB(), E_ACCESSDENIED);
  EXPECT_FALSE(cam()->is_open());  // closed again for the next attempt
  cam()->set_wrong_answer(false);
  cam()->set_signature(0x1111);
  EXPECT_EQ(impl_->CheckInitUSB(), static_cast<HRESULT>(0x8007001F));
  cam()->set_signature(proto::kVxh808Signature);
  cam()->set_refuse_key(true);
  EXPECT_EQ(impl_->CheckInitUSB(), E_ACCESSDENIED);
  cam()->set_refuse_key(false);
  EXPECT_EQ(impl_->CheckInitUSB(), S_OK);
}

TEST_F(Device, ExposureGainAndRegionFormulas) {
  ASSERT_EQ(impl_->CheckInitUSB(), S_OK);
  dev_->resolutionIndex_ = 0;
  dev_->PLHlperSetExpoAGain(5000);
  EXPECT_EQ(cam()->sensor(0x30E8), 113);
  dev_->PLHlperSetExpoAGain(100);
  EXPECT_EQ(cam()->sensor(0x30E8), 0);
  // An exposure longer than the frame stretches the frame: S = 17.
  dev_->PLHlperSetExpoTime(1000000);
  EXPECT_EQ(cam()->sensor(0x3058), 17);
  const std::uint32_t lines = (24u * 1000000 + 420) / 840;
  EXPECT_EQ(cam()->fpga(0x5000), (lines + 17) & 0xFFFF);
  struct Case {
    RECT in, want;
  } cases[] = {
      {{0, 0, 100, 100}, {0, 0, 312, 1944}},
      {{2500, 1900, 2592, 1944}, {2280, 0, 2592, 1944}},
      {{0, 0, 0, 0}, {0, 0, 2592, 1944}},
      {{25, 101, 500, 1001}, {24, 100, 504, 1844}},
  };
  for (const auto& c : cases) EXPECT_EQ(dev_->AdjustRoi(c.in), c.want);
  dev_->resolutionIndex_ = 1;
  EXPECT_EQ(dev_->AdjustRoi(RECT{1, 1, 9, 9}), (RECT{0, 0, 24, 12}));
}

TEST_F(Device, GrabsFramesOfTheScene) {
  ASSERT_EQ(impl_->StartDevice(), S_OK);
  impl_->SetResolution(1, false);
  std::vector<std::uint8_t> buf(zorvik::CVXH808::kFrameBytes);
  zorvik::FramePacket packet;
  packet.buffer = buf.data();
  kbase::Event stop(kbase::Event::Reset::Manual);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(dev_->PLHlperGrabFrame(&packet, 1296, 972, nullptr, &stop, true), 1);
    // Find the frame number by its first row, then check pixels across the frame: the binned sites
    // sum four of the sensor's.
    const auto binned = [](std::uint32_t x, std::uint32_t y, std::uint64_t n) {
      return kusb::sim::scene_value(kusb::sim::binned_origin(x), kusb::sim::binned_origin(y), n, 4 * 10000.0, 0,
                                    kusb::sim::kVxh808Response);
    };
    bool found = false;
    for (std::uint64_t n = 0; n <= cam()->frames_sent() && !found; ++n) {
      bool same = true;
      for (std::uint32_t x = 0; x < 64 && same; ++x) same = buf[x] == binned(x, 0, n);
      if (!same) continue;
      found = true;
      for (std::uint32_t y = 0; y < 972; y += 97)
        for (std::uint32_t x = 0; x < 1296; x += 131) ASSERT_EQ(buf[y * 1296 + x], binned(x, y, n)) << x << "," << y;
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(Device, TransportErrorRoads) {
  ASSERT_EQ(impl_->StartDevice(), S_OK);
  impl_->SetResolution(1, false);
  std::vector<std::uint8_t> buf(zorvik::CVXH808::kFrameBytes);
  zorvik::FramePacket packet;
  packet.buffer = buf.data();
  kbase::Event stop(kbase::Event::Reset::Manual);
  auto grab = [&] { return dev_->PLHlperGrabFrame(&packet, 1296, 972, nullptr, &stop, true); };
  constexpr std::uint32_t kLen = 1296 * 972;

  // A short block restarts the frame once; the second mismatch drops it; the next frame is whole.
  cam()->inject_short_blocks(1);
  EXPECT_EQ(grab(), 0);
  EXPECT_EQ(grab(), 1);

  // Transfer errors: recovered with a pipe reset while the budget lasts, then a failure.
  cam()->inject_errors(6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(grab(), 0) << i;
  EXPECT_EQ(grab(), -1);
  // The halted pipe stays so until it is cleared.
  dev_->ResetPipe();
  EXPECT_EQ(grab(), 1);

  // No data: the wait times out, the pipe is reset and the frame dropped.
  cam()->set_stalled(true);
  EXPECT_EQ(dev_->UsbGrabFrame(buf.data(), &stop, zorvik::CVXH808::kBlock, kLen, 200), 0);
  // In trigger mode a shorter no-packet time-out reports itself.
  dev_->triggerMode_ = 1;
  dev_->SetNoPacketTimeout(100);
  EXPECT_EQ(dev_->UsbGrabFrame(buf.data(), &stop, zorvik::CVXH808::kBlock, kLen, kbase::kInfinite), -6);
  dev_->triggerMode_ = 0;
  // The stop event ends the read.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.set();
  });
  EXPECT_EQ(grab(), -2);
  t.join();
  stop.reset();
  cam()->set_stalled(false);
  EXPECT_EQ(grab(), 1);

  // A larger frame than the packet holds is refused before any read.
  EXPECT_EQ(dev_->PLHlperGrabFrame(&packet, 4000, 3000, nullptr, &stop, true), -1);

  // Unplugged: removal is reported and sticks.
  cam()->unplug();
  EXPECT_EQ(grab(), -3);
  EXPECT_EQ(grab(), -3);
}

TEST_F(Device, DataBlockIsBoundedByWhatTheCameraSends) {
  ASSERT_EQ(impl_->CheckInitUSB(), S_OK);
  std::vector<std::uint8_t> out(65536);
  auto block = [](std::uint32_t len, std::size_t size) {
    std::vector<std::uint8_t> b(size, 0x5A);
    b[0] = static_cast<std::uint8_t>(len), b[1] = static_cast<std::uint8_t>(len >> 8);
    b[2] = static_cast<std::uint8_t>(len >> 16), b[3] = static_cast<std::uint8_t>(len >> 24);
    return b;
  };
  cam()->set_data_block({});
  EXPECT_EQ(dev_->bEEPROMRead(out.data()), 0u);  // length 0
  cam()->set_data_block(block(100, 132));
  EXPECT_EQ(dev_->bEEPROMRead(out.data()), 132u);
  EXPECT_EQ(out[131], 0x5A);
  // No id behind the table: the block still comes, the id's place read as zeros.
  cam()->set_data_block(block(100, 100));
  EXPECT_EQ(dev_->bEEPROMRead(out.data()), 132u);
  EXPECT_EQ(out[99], 0x5A);
  EXPECT_EQ(out[100], 0);
  EXPECT_EQ(out[131], 0);
  cam()->set_data_block(block(65535, 65536));
  EXPECT_EQ(dev_->bEEPROMRead(out.data()), 65536u);
  cam()->set_data_block(block(70000, 65536));
  EXPECT_EQ(dev_->bEEPROMRead(out.data()), 0u);
  cam()->set_data_block(block(5000, 4000));  // claims more than it holds
  EXPECT_EQ(dev_->bEEPROMRead(out.data()), 0u);
  cam()->set_data_block(block(9000, 9032));
  cam()->set_short_data_chunks(true);
  EXPECT_EQ(dev_->bEEPROMRead(out.data()), 0u);
}

TEST_F(Device, ControlTransfersOnAClosedDevice) {
  EXPECT_EQ(dev_->VenReq({1, 16, 0, 0}, nullptr, 0, nullptr), E_UNEXPECTED);
  std::uint8_t b = 0;
  EXPECT_EQ(Quilmar_get_Field(h_), 1);
  EXPECT_EQ(DllVenReq(h_, 0, 16, 1, 0, 0, &b, 1, nullptr), E_UNEXPECTED);
  ASSERT_EQ(impl_->CheckInitUSB(), S_OK);
  std::uint32_t got = 0;
  EXPECT_EQ(DllVenReq(h_, 0, 16, 1, 0, 0, &b, 1, &got), S_OK);
  EXPECT_EQ(got, 1u);
  // A scrambled raw write reaches the camera as the register write.
  std::uint8_t status = 0;
  EXPECT_EQ(DllVenReq(h_, 1, 13, 1, 0x8000, 1234, &status, 1, nullptr), S_OK);
  EXPECT_EQ(status, 8);
  EXPECT_EQ(cam()->fpga(0x8000), 1234);
}

}  // namespace

// Register protocols of the image-processor models over the simulated camera: addressing of the sensor
// buses, the colour matrix and white-balance registers, the rectangle block or single writes by FPGA
// version, and the gamma blocks.
#include <vector>

#include "camera_sdk/core/cusb.h"
#include "camera_sdk/core/model_table.h"
#include "platform/usb/camera_protocol.h"
#include "sim_fixture.h"

namespace {

namespace proto = kusb::proto;
using kusb::sim::LogEntry;

// Each test starts with an opened and authenticated device and an empty log, so what it finds
// there comes from its own calls.
class Isp : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    attach({0x111C});  // VXA101: FPGA writes go to the register map
    dev_ = std::make_unique<zorvik::CUsb>(0x80000, 2, zorvik::find_model_row(0x111C)->info, u"0-111c");
    ASSERT_EQ(dev_->OpenDevice(), S_OK);
    ASSERT_EQ(dev_->AnnounceKey(), S_OK);
    ASSERT_EQ(dev_->Authenticate(), S_OK);
    // Drops the identity exchange, so that a later count of requests covers the test alone.
    cam()->clear_log();
  }
  void TearDown() override {
    // The device goes before the fixture tears down the simulated camera it talks to.
    dev_.reset();
    SimFixture::TearDown();
  }
  std::vector<LogEntry> of(std::uint8_t request) {
    std::vector<LogEntry> out;
    for (auto& e : cam()->log())
      if (e.request == request) out.push_back(e);
    return out;
  }
  std::unique_ptr<zorvik::CUsb> dev_;
};

TEST_F(Isp, SensorBusAddressing) {
  EXPECT_EQ(dev_->bWriteSonySPI(0x3012, 0x5A), S_OK);
  // The address's high byte picks register 0x1000 + 0x30; its low byte 0x12 travels above the data
  // byte 0x5A.
  EXPECT_EQ(cam()->fpga(0x1030), 0x125A);
  EXPECT_EQ(dev_->bWritePanasSPI(0x2143, 0x0777), S_OK);
  // Here the address is split over two registers, 0x1000 + 0x43 and 0x1100 + 0x21, and both
  // receive the full value.
  EXPECT_EQ(cam()->fpga(0x1043), 0x0777);
  EXPECT_EQ(cam()->fpga(0x1121), 0x0777);
}

TEST_F(Isp, MatrixAndWhiteBalanceRegisters) {
  const double m[9] = {1.0, -0.5, 0.25, 0, 1, 0, 0, 0, 1.5};
  EXPECT_EQ(dev_->IspSetMatrix(m), S_OK);
  // Coefficients are scaled by 1023 and cut toward zero: 0.25 gives 255.75, stored as 255, and
  // -0.5 gives -511 in two's complement. Registers step by 0x200, so m[8] lands at 0x7000.
  EXPECT_EQ(cam()->fpga(0x6000), 1023);
  EXPECT_EQ(cam()->fpga(0x6200), 0xFE01);  // -511
  EXPECT_EQ(cam()->fpga(0x6400), 255);
  EXPECT_EQ(cam()->fpga(0x7000), 1534);
  const int32_t wb[3] = {512, 256, 0x10180};
  EXPECT_EQ(dev_->IspSetWB(wb), S_OK);
  EXPECT_EQ(cam()->fpga(0xD400), 512);
  EXPECT_EQ(cam()->fpga(0xD800), 0x0180);  // the low 16 bits
  EXPECT_EQ(dev_->IspEnWB(true), S_OK);
  EXPECT_EQ(cam()->fpga(0xFC00), 1);
}

TEST_F(Isp, RectanglesByFpgaVersion) {
  dev_->fpgaRevision_ = 51;
  EXPECT_EQ(dev_->IspSetAWBRect(100, 400, 50, 300), S_OK);
  const auto blocks = of(proto::req::IspBlock);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].data.size(), 16u);
  // In the block form the first two arguments are quartered, 100 to 25 and 400 to 100, and
  // interleaved with the unscaled 50 and 300.
  EXPECT_EQ(cam()->fpga(0x3200), 25);
  EXPECT_EQ(cam()->fpga(0x3400), 50);
  EXPECT_EQ(cam()->fpga(0x3600), 100);
  EXPECT_EQ(cam()->fpga(0x3800), 300);
  cam()->clear_log();
  dev_->fpgaRevision_ = 50;
  EXPECT_EQ(dev_->IspSetAERect(100, 400, 50, 300), S_OK);
  EXPECT_TRUE(of(proto::req::IspBlock).empty());
  EXPECT_EQ(cam()->fpga(0x7200), 100);  // single writes carry the values unscaled
  EXPECT_EQ(cam()->fpga(0x7600), 400);
}

TEST_F(Isp, GammaGoesOutInBlocksOf1024) {
  std::vector<std::uint16_t> table(4096);
  // A falling ramp gives every entry a different value, so a swapped or shifted block would fail
  // the final comparison.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(4095 - i);
  EXPECT_EQ(dev_->IspSetGamma(table.data(), 12), S_OK);
  std::vector<std::uint16_t> addresses;
  for (const auto& e : of(proto::req::IspGamma)) addresses.push_back(e.index);
  // 12 bits make 4096 entries, hence four blocks; the address advances by 0x200 per block of 1024
  // entries.
  EXPECT_EQ(addresses, (std::vector<std::uint16_t>{0x2200, 0x2400, 0x2600, 0x2800}));
  const auto g = cam()->isp_gamma();
  EXPECT_EQ(std::vector<std::uint16_t>(g.begin(), g.begin() + 4096), table);
}

}  // namespace

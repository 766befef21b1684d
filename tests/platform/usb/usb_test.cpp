/*
 * Checks the simulated cameras and the libusb backend through the calls they have in common: open,
 * read the descriptor, send control requests. The list of simulated cameras is shared by the whole
 * process, so the fixture sets it before a test and hands control back to the environment
 * afterwards. On a simulated camera, register writes take effect only after a key announcement, a
 * challenge and an answer, in that order. The libusb part checks the error mapping without
 * hardware and touches a device only when one is attached.
 */
#include <gtest/gtest.h>

#include "platform/usb/camera_protocol.h"
#include "platform/usb/libusb_backend.h"
#include "platform/usb/simcam.h"
#include "platform/usb/usb.h"

namespace {

namespace proto = kusb::proto;

class Sim : public ::testing::Test {
 protected:
  void SetUp() override {
    kusb::sim::set_cameras({});
    kusb::sim::cameras();
    // Both cameras carry the same product id, so the tests tell them apart by index alone.
    kusb::sim::set_cameras({0x1208, 0x1208});
  }
  void TearDown() override {
    kusb::sim::set_cameras({});
    kusb::sim::cameras();
    kusb::sim::use_environment();
  }
};

TEST_F(Sim, ListsAndOpensOncePerCamera) {
  auto list = kusb::list_devices();
  std::size_t simulated = 0;
  for (const auto& e : list)
    if (e.simulated) ++simulated;
  EXPECT_EQ(simulated, 2u);
  std::uint32_t err = 0;
  auto a = kusb::sim::open(0, &err);
  ASSERT_NE(a, nullptr);
  // The handle in a is still open, so a second open of camera 0 is denied. Index 5 lies past the
  // two cameras and gives a different error.
  EXPECT_EQ(kusb::sim::open(0, &err), nullptr);
  EXPECT_EQ(err, kusb::kErrAccessDenied);
  EXPECT_EQ(kusb::sim::open(5, &err), nullptr);
  EXPECT_EQ(err, kusb::kErrFileNotFound);
  std::uint8_t d[18];
  ASSERT_EQ(a->device_descriptor(d), kusb::kOk);
  // USB descriptors are little-endian: bytes 8 and 9 hold the vendor id, 10 and 11 the product id,
  // so 0x1208 arrives as 08 12.
  EXPECT_EQ(d[8] | (d[9] << 8), proto::kVendorId);
  EXPECT_EQ(d[10] | (d[11] << 8), 0x1208);
}

TEST_F(Sim, RefusesWritesUntilAuthenticated) {
  std::uint32_t err = 0;
  auto d = kusb::sim::open(0, &err);
  ASSERT_NE(d, nullptr);
  std::uint8_t st = 0;
  const std::uint16_t key = 0x4242, k = proto::key_mask(key);
  // The transfer itself succeeds; the refusal shows only in the status byte, so both must be
  // checked.
  ASSERT_EQ(d->control(true, proto::req::WriteFpgaObscure, k ^ 7, k ^ 0x8000, &st, 1, nullptr), kusb::kOk);
  EXPECT_NE(st, proto::kStatusOk);
  std::uint8_t ans[2];
  ASSERT_EQ(d->control(true, proto::req::AnnounceKey, key, 0, ans, 2, nullptr), kusb::kOk);
  EXPECT_EQ(ans[0], proto::kStatusOk);
  std::uint8_t ch[16] = {1, 2, 3}, reply[16];
  ASSERT_EQ(d->control(false, proto::kChallengeFirst, 0, 0, ch, 16, nullptr), kusb::kOk);
  ASSERT_EQ(d->control(true, proto::kAnswerLast, 0, 0, reply, 16, nullptr), kusb::kOk);
  EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + 16), [&] {
    auto a = proto::auth_answer(ch);
    return std::vector<std::uint8_t>(a.begin(), a.end());
  }());
  ASSERT_EQ(d->control(true, proto::req::WriteFpgaObscure, k ^ 7, k ^ 0x8000, &st, 1, nullptr), kusb::kOk);
  EXPECT_EQ(st, proto::kStatusOk);
  // Value and register number were both sent XORed with the mask, and the camera has undone it: 7
  // stands in register 0x8000.
  EXPECT_EQ(kusb::sim::cameras()[0]->fpga(0x8000), 7);
  // Unknown requests stall; an unplugged camera fails everything.
  EXPECT_EQ(d->control(true, 99, 0, 0, &st, 1, nullptr), kusb::kErrGenFailure);
  kusb::sim::cameras()[0]->unplug();
  EXPECT_TRUE(d->removed());
  EXPECT_EQ(d->control(true, proto::req::FpgaRevision, 0, 0, &st, 1, nullptr), kusb::kErrGenFailure);
}

TEST_F(Sim, UartLoopsBackAndEepromKeepsItsBytes) {
  std::uint32_t err = 0;
  {
    // The inner scope closes the handle, without which the second open of camera 1 would be
    // denied. The EEPROM must outlive the handle.
    auto d = kusb::sim::open(1, &err);
    ASSERT_NE(d, nullptr);
    std::uint8_t out[3] = {1, 2, 3}, in[8] = {};
    std::uint32_t n = 0;
    ASSERT_EQ(d->control(false, proto::req::UartWrite, 0, 0, out, 3, &n), kusb::kOk);
    // Eight bytes are asked for and three are waiting: a short read is a success, with the count
    // in n.
    ASSERT_EQ(d->control(true, proto::req::UartRead, 0, 0, in, 8, &n), kusb::kOk);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(in[2], 3);
    std::uint8_t e[2] = {0xAB, 0xCD};
    // Address 65535 is the last one, so 0xAB is stored and 0xCD is dropped.
    ASSERT_EQ(d->control(false, proto::req::EepromWrite, 65535, 0, e, 2, &n), kusb::kOk);
    EXPECT_EQ(n, 1u);  // the end of the EEPROM bounds the write
  }
  auto d = kusb::sim::open(1, &err);
  ASSERT_NE(d, nullptr);
  std::uint8_t b = 0;
  std::uint32_t n = 0;
  ASSERT_EQ(d->control(true, proto::req::EepromRead, 65535, 0, &b, 1, &n), kusb::kOk);
  EXPECT_EQ(b, 0xAB);
}

TEST(Libusb, ErrorNumbers) {
  EXPECT_EQ(kusb::libusb::map_error(0), kusb::kOk);
  EXPECT_EQ(kusb::libusb::map_error(-7), kusb::kErrSemTimeout);    // timeout
  EXPECT_EQ(kusb::libusb::map_error(-4), kusb::kErrGenFailure);    // no device
  EXPECT_EQ(kusb::libusb::map_error(-9), kusb::kErrGenFailure);    // pipe stall
  EXPECT_EQ(kusb::libusb::map_error(-6), kusb::kErrAccessDenied);  // busy
}

TEST(Libusb, SmokeWithAnAttachedCamera) {
  const auto found = kusb::libusb::list();
  if (found.empty()) GTEST_SKIP() << "no camera of vendor 0x0547 attached: libusb smoke test skipped";
  std::uint32_t err = 0;
  auto d = kusb::libusb::open(found[0].pid, 0, &err);
  ASSERT_NE(d, nullptr) << "open failed, error " << err;
  std::uint8_t desc[18];
  EXPECT_EQ(d->device_descriptor(desc), kusb::kOk);
  std::uint8_t rev = 0;
  std::uint32_t n = 0;
  EXPECT_EQ(d->control(true, proto::req::FpgaRevision, 0, 0, &rev, 1, &n), kusb::kOk);
  kbase::Event done(kbase::Event::Reset::Manual);
  std::vector<std::uint8_t> buf(0x40000);
  // Endpoint 0x82 is an IN endpoint. The buffer and the event must stay alive until the read has
  // ended, which the next call waits for.
  ASSERT_EQ(d->submit_read(0, 0x82, buf.data(), 0x40000, &done), kusb::kOk);
  d->cancel_all_and_wait();
  // No picture data is needed: a cancelled read must signal its event too.
  EXPECT_TRUE(done.is_set());
}

}  // namespace

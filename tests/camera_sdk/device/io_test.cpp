// Device input and output of an open camera against the simulated camera.
#include <cstring>
#include <string>
#include <vector>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/core/device_io.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/usb/camera_protocol.h"
#include "tests/camera_sdk/device/open_camera.h"

namespace {

namespace proto = kusb::proto;
using kusb::sim::LogEntry;

// What JtagStatus returns while the bridge is busy. The cast is needed because the constant does
// not fit a signed 32-bit literal.
constexpr HRESULT kPending = static_cast<HRESULT>(0x8000000Au);

class DeviceIo : public OpenCamera {
 protected:
  // Requests of one code in the camera's log.
  std::vector<LogEntry> requests(std::uint8_t code) {
    // Picking entries by code keeps the checks independent of other requests in the log, such as
    // those of the start-up.
    std::vector<LogEntry> out;
    for (const auto& e : cam()->log())
      if (e.request == code) out.push_back(e);
    return out;
  }
};

TEST_F(DeviceIo, EepromRoundTripStartsBehindTheNameRecord) {
  const std::uint8_t data[5] = {1, 2, 3, 4, 5};
  // Reads and writes return the number of bytes moved, so success is 5 here and not S_OK.
  EXPECT_EQ(Quilmar_write_EEPROM(h_, 0, data, 5), 5);
  const auto rom = cam()->eeprom();
  EXPECT_EQ(std::memcmp(rom.data() + proto::kNameRecordSize, data, 5), 0);
  std::uint8_t back[5] = {};
  EXPECT_EQ(Quilmar_read_EEPROM(h_, 0, back, 5), 5);
  EXPECT_EQ(std::memcmp(back, data, 5), 0);
  // The last byte of the user area is reachable.
  const std::uint32_t last = proto::kEepromSize - proto::kNameRecordSize - 1;
  EXPECT_EQ(Quilmar_write_EEPROM(h_, last, data, 1), 1);
  // User address 0 is ROM address kNameRecordSize, so the last user address lands on the final
  // byte of the ROM, which now holds data[0].
  EXPECT_EQ(cam()->eeprom().back(), 1);
}

TEST_F(DeviceIo, EepromArgumentsAndAddressesThatWouldWrapAreRefused) {
  std::uint8_t b[4] = {9, 9, 9, 9};
  // Size of the user area, and so the first address behind it. The limit covers address plus size:
  // user - 2 is a valid start, but 4 bytes from there run 2 past the end. 0xFFFFFFF0 plus the
  // record's size would wrap in 32 bits to an address inside the name record.
  const std::uint32_t user = proto::kEepromSize - proto::kNameRecordSize;
  struct Case {
    std::uint32_t addr;
    std::uint8_t* buf;
    std::uint32_t size;
    HRESULT want;
  } cases[] = {
      {0, nullptr, 0, E_POINTER},                                     // a null buffer wins over size 0
      {0, b, 0, E_INVALIDARG},           {user, b, 1, E_INVALIDARG},  // would reach the camera as address 0
      {user - 2, b, 4, E_INVALIDARG},                                 // runs past the end
      {0xFFFFFFF0u, b, 4, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quilmar_read_EEPROM(h_, c.addr, c.buf, c.size), c.want) << c.addr;
    EXPECT_EQ(Quilmar_write_EEPROM(h_, c.addr, c.buf, c.size), c.want) << c.addr;
  }
  // Nothing reached the name record.
  const auto rom = cam()->eeprom();
  // The buffer is filled with 9, so a write that had wrapped into the record would show up as a
  // byte other than 0.
  for (std::uint32_t i = 0; i < proto::kNameRecordSize; ++i) ASSERT_EQ(rom[i], 0) << i;
}

TEST_F(DeviceIo, UartLoopsBackWithItsSizeCutTo16Bits) {
  const std::uint8_t out[3] = {'a', 'b', 'c'};
  EXPECT_EQ(Quilmar_write_UART(h_, out, 3), 3);
  std::uint8_t in[8] = {};
  // 0x10002 bytes asked are 2 on the wire.
  EXPECT_EQ(Quilmar_read_UART(h_, in, 0x10002), 2);
  // Two of the three bytes are already taken, so a request for 8 gets the single one left. A short
  // read is a success with a smaller count.
  EXPECT_EQ(Quilmar_read_UART(h_, in + 2, 8), 1);
  EXPECT_EQ(std::memcmp(in, "abc", 3), 0);
  EXPECT_EQ(Quilmar_read_UART(h_, nullptr, 1), E_POINTER);
  EXPECT_EQ(Quilmar_write_UART(h_, nullptr, 1), E_POINTER);
}

TEST_F(DeviceIo, PipesMoveBytesAndTheFeedGoesOut) {
  const char msg[] = "focus";
  EXPECT_EQ(Quilmar_write_Pipe(h_, 1, msg, 5), 5);
  char back[8] = {};
  EXPECT_EQ(Quilmar_read_Pipe(h_, 1, back, sizeof back), 5);
  EXPECT_STREQ(back, "focus");
  // The pipe is empty after the first read, and the timeout comes back as a failed HRESULT rather
  // than as a count of 0.
  EXPECT_EQ(Quilmar_read_Pipe(h_, 1, back, sizeof back), HRESULT_FROM_WIN32(kusb::kErrSemTimeout));
  // The null buffer is reported ahead of the size, which is invalid here as well.
  EXPECT_EQ(Quilmar_read_Pipe(h_, 1, nullptr, 0), E_POINTER);
  EXPECT_EQ(Quilmar_read_Pipe(h_, 1, back, 0), E_INVALIDARG);
  // The byte count is returned in a signed HRESULT, where 0x80000000 would read as a failure.
  EXPECT_EQ(Quilmar_read_Pipe(h_, 1, back, 0x80000000u), E_INVALIDARG);
  EXPECT_EQ(Quilmar_feed_Pipe(h_, 0x12345), S_OK);
  const auto feed = requests(proto::req::PipeFeed);
  ASSERT_EQ(feed.size(), 1u);
  // The feed value is cut to its low 16 bits: 0x12345 goes out as 0x2345.
  EXPECT_EQ(feed[0].value, 0x2345);
}

TEST_F(DeviceIo, LedStateCarriesLedStateAndPeriod) {
  EXPECT_EQ(Quilmar_put_LEDState(h_, 2, 0x301, 700), S_OK);
  const auto led = requests(proto::req::Led);
  ASSERT_EQ(led.size(), 1u);
  // The LED number sits in the high byte of index and the state in the low byte: LED 2 with state
  // 0x301 gives 0x0201. Without the cut, the state's upper bits would change the LED number.
  EXPECT_EQ(led[0].index, 2 * 256 + 1);  // the state's low byte only
  EXPECT_EQ(led[0].value, 700);
}

TEST_F(DeviceIo, RawRequestNeedsNoInitialisationAndScramblesOnRequest) {
  // Never initialised: the request does not bring the camera up, it finds the handle closed.
  std::uint8_t b = 0;
  EXPECT_EQ(DllVenReq(h_, 0, proto::req::FpgaRevision, 1, 0, 0, &b, 1, nullptr), E_UNEXPECTED);
  EXPECT_TRUE(cam()->log().empty());
  zorvik::BaseImpl* impl = zorvik::impl_of(h_);
  ASSERT_EQ(impl->CheckInitUSB(), S_OK);
  // S_FALSE means the camera was already up, so callers have to treat it as success.
  EXPECT_EQ(impl->CheckInitUSB(), S_FALSE);
  std::uint32_t got = 0;
  EXPECT_EQ(DllVenReq(h_, 0, proto::req::FpgaRevision, 1, 0, 0, &b, 1, &got), S_OK);
  EXPECT_EQ(got, 1u);
  cam()->clear_log();
  // The mask is read from the running device, so the test does not depend on its value. With the
  // second argument set to 1, the same 16 bits are XORed into both index and value.
  const std::uint16_t k = impl->device()->KeyMask();
  EXPECT_EQ(DllVenReq(h_, 1, proto::req::Led, 0, 0x0102, 0x0304, nullptr, 0, nullptr), S_OK);
  const auto led = requests(proto::req::Led);
  ASSERT_EQ(led.size(), 1u);
  EXPECT_EQ(led[0].index, 0x0102 ^ k);
  EXPECT_EQ(led[0].value, 0x0304 ^ k);
}

TEST_F(DeviceIo, JtagBridgeOperations) {
  IQuilmar* q = h_;
  // Status: 0 is ready; a failed transfer reads as busy too.
  EXPECT_EQ(q->JtagStatus(), S_OK);
  kusb::sim::JtagScript busy;
  // Makes the status poll itself fail, so the next check sees a transfer error reported as busy.
  busy.failPoll = 1;
  cam()->set_jtag(busy);
  EXPECT_EQ(q->JtagStatus(), kPending);
  // Write then read back the capture of an IDCODE scan.
  const std::uint8_t idcode = proto::jtag::IdCode;
  EXPECT_EQ(q->JtagWrite(&idcode, 1, 0), S_OK);
  std::uint8_t buf[5] = {};
  EXPECT_EQ(q->JtagRead(buf, 5, 1), 5);
  EXPECT_EQ(buf[0], proto::jtag::IdCode);
  EXPECT_EQ(buf[1], 0xCF);
  EXPECT_EQ(q->JtagRead(nullptr, 5, 1), E_POINTER);
  EXPECT_EQ(q->JtagSelect(3), S_OK);
  EXPECT_EQ(q->JtagControl(7), S_OK);
  // at(0) throws if the request was not logged, which fails the test instead of reading past an
  // empty vector.
  EXPECT_EQ(requests(proto::req::JtagSelect).at(0).index, 3);
  EXPECT_EQ(requests(proto::req::JtagControl).at(0).index, 7);
  // Resets and the boot loader.
  EXPECT_EQ(q->DeviceReset(), S_OK);
  EXPECT_EQ(q->EnterBootloader(), S_OK);
  // Still 1 after both calls: entering the boot loader is not counted as a device reset.
  EXPECT_EQ(cam()->jtag().resets, 1u);
  EXPECT_TRUE(cam()->jtag().bootloader);
  EXPECT_EQ(q->ReloadIo(), S_FALSE);
}

TEST_F(DeviceIo, VersionTextsAreAlwaysTerminated) {
  // The text the camera sends, the result and the text expected in the caller's 16 bytes. The
  // entry with an inner zero is built with an explicit length of 5, as the plain literal would
  // stop at "ab".
  struct Case {
    std::string sent;
    HRESULT want;
    std::string got;
  } cases[] = {
      {"3.1.7", S_OK, "3.1.7"},
      {"0123456789ABCDEF", S_OK, "0123456789ABCDE"},      // 16 bytes: the 16th makes room for the zero
      {"0123456789ABCDEFGHIJ", S_OK, "0123456789ABCDE"},  // more than asked never arrives
      {std::string("ab\0cd", 5), S_OK, "ab"},
      {"", E_FAIL, ""},
  };
  for (const auto& c : cases) {
    cam()->set_version_texts(c.sent, c.sent);
    char fw[16], hw[16];
    // Filling with 'x' makes a missing terminator visible; strnlen then stops at the end of the
    // buffer.
    std::memset(fw, 'x', sizeof fw);
    std::memset(hw, 'x', sizeof hw);
    EXPECT_EQ(Quilmar_get_FwVersion(h_, fw), c.want) << c.sent;
    EXPECT_EQ(Quilmar_get_HwVersion(h_, hw), c.want) << c.sent;
    if (c.want == S_OK) {
      EXPECT_EQ(std::string(fw, ::strnlen(fw, sizeof fw)), c.got);
      EXPECT_LT(::strnlen(fw, sizeof fw), sizeof fw);
      EXPECT_EQ(std::string(hw), c.got);
    }
  }
  EXPECT_EQ(Quilmar_get_FwVersion(h_, nullptr), E_POINTER);
}

TEST_F(DeviceIo, IdentityRecords) {
  char fpga[8];
  EXPECT_EQ(Quilmar_get_FpgaVersion(h_, fpga), S_OK);
  // The high byte is the major number and the low byte the minor one.
  EXPECT_STREQ(fpga, "1.2");  // 0x0102
  std::uint16_t rev = 0;
  EXPECT_EQ(Quilmar_get_Revision(h_, &rev), S_OK);
  EXPECT_EQ(rev, proto::kVxh808Revision);
  EXPECT_EQ(Quilmar_get_Revision(h_, nullptr), E_POINTER);
  // No serial number read yet: no production date.
  char date[10];
  EXPECT_EQ(Quilmar_get_ProductionDate(h_, date), E_FAIL);
  auto* serial = query<IQuilmarSerialNumber>(QUILMAR_IID_IQuilmarSerialNumber);
  ASSERT_NE(serial, nullptr);
  char name[64];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(serial->get_ModelName(name), S_OK);
  EXPECT_STREQ(name, "VXH808");
}

TEST_F(DeviceIo, ProductionDateComesFromTheSerialNumber) {
  // Camera data block: length 9, mark '2', four table bytes, then the 32-byte id.
  std::vector<std::uint8_t> block(9 + 32, 0);
  block[0] = 9;
  block[4] = '2';
  // 31 characters and the literal's own zero fill the 32 bytes exactly. The date is taken from the
  // six digits after "AB": 241215 with "20" in front gives 20241215.
  const char id[32] = "AB2412151030000123456789ABCDEF0";
  std::memcpy(block.data() + 9, id, sizeof id);
  cam()->set_data_block(block);
  char date[10];
  std::memset(date, 'x', sizeof date);
  EXPECT_EQ(Quilmar_get_ProductionDate(h_, date), S_OK);
  EXPECT_STREQ(date, "20241215");
  EXPECT_EQ(Quilmar_get_ProductionDate(h_, nullptr), E_POINTER);
}

TEST_F(DeviceIo, IoControlHasNoLinesOnAnyModel) {
  int32_t out = 0;
  EXPECT_EQ(Quilmar_IoControl(h_, 0, 4, 1, &out), E_NOTIMPL);
  // The lack of lines is reported ahead of the null out value, which on a camera with lines gives
  // E_POINTER.
  EXPECT_EQ(Quilmar_IoControl(h_, 0, 5, 0, nullptr), E_NOTIMPL);
}

TEST(IoSetting, ValueChecksByType) {
  using zorvik::IoCheck;
  using zorvik::IoSettingContext;
  // Trigger mode, whether an exposure limit applies, and that limit. The last context has no
  // limit, so type 38 takes 7000000 there, though a negative value is still refused.
  const IoSettingContext video{0, true, 1000000};
  const IoSettingContext soft{1, true, 1000000};
  const IoSettingContext ext{2, false, 0};
  // Most types are tried on both sides of a limit, such as 20000 and 20001 for type 12. Type 14
  // depends on the trigger mode: source 5 is refused in mode 0 but accepted in mode 1, and source
  // 3 needs mode 2. For sequencer types the range is checked first, so 44 with 5 is Refused and
  // not NeedsSequencer.
  struct Case {
    std::uint32_t type;
    std::int32_t value;
    const IoSettingContext* ctx;
    IoCheck want;
  } cases[] = {
      {4, 1, &video, IoCheck::Accepted},        {4, 2, &video, IoCheck::Refused},
      {6, 5, &video, IoCheck::Accepted},        {6, 6, &video, IoCheck::Refused},
      {12, 20000, &video, IoCheck::Accepted},   {12, 20001, &video, IoCheck::Refused},
      {14, 5, &video, IoCheck::Refused},        {14, 5, &soft, IoCheck::Accepted},
      {14, 3, &soft, IoCheck::Refused},         {14, 3, &ext, IoCheck::Accepted},
      {16, 1000000, &video, IoCheck::Accepted}, {36, 1000001, &video, IoCheck::Refused},
      {38, 7000000, &ext, IoCheck::Accepted},   {38, -1, &ext, IoCheck::Refused},
      {18, 0, &video, IoCheck::Refused},        {22, 1023, &video, IoCheck::Accepted},
      {20, 2, &video, IoCheck::Accepted},       {30, 3, &video, IoCheck::Refused},
      {32, 3, &video, IoCheck::Accepted},       {32, -1, &video, IoCheck::Refused},
      {42, 1, &video, IoCheck::NeedsSequencer}, {46, 2, &video, IoCheck::Refused},
      {44, 4, &video, IoCheck::NeedsSequencer}, {44, 5, &video, IoCheck::Refused},
      {40, -7, &video, IoCheck::Accepted},  // no check for other even types
  };
  for (const auto& c : cases)
    EXPECT_EQ(zorvik::CheckIoSetting(c.type, c.value, *c.ctx), c.want) << c.type << " " << c.value;
  // The name holds line and type in decimal, so each pair has a stored value of its own.
  EXPECT_EQ(zorvik::IoValueName(3, 14), u"Io3x14");
}

}  // namespace

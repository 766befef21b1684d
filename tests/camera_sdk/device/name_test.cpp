// The camera name record: written and read by id, and hostile records from the camera.
#include <cstring>
#include <string>
#include <vector>

#include "camera_sdk/core/name_record.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/usb/camera_protocol.h"
#include "tests/camera_sdk/core/sim_fixture.h"

namespace {

namespace proto = kusb::proto;

using Names = SimFixture;

std::vector<std::uint8_t> record(const std::string& body) {
  std::vector<std::uint8_t> r(proto::kNameRecordSize, 0);
  std::memcpy(r.data(), body.data(), std::min(body.size(), r.size()));
  return r;
}

TEST_F(Names, WriteThenReadBack) {
  const std::string name63(63, 'n');
  EXPECT_EQ(Quilmar_put_Name(u"0-1208", name63.c_str()), 192);  // a byte count, not S_OK
  const auto rom = cam()->eeprom();
  EXPECT_EQ(std::memcmp(rom.data(), "$NAMEV1$", 8), 0);
  EXPECT_EQ(rom[8 + 63], 0);
  char out[64];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(Quilmar_get_Name(u"0-1208", out), S_OK);
  EXPECT_EQ(std::string(out), name63);
  EXPECT_EQ(DllputName(u"0-1208", "scope"), 192);
  EXPECT_EQ(DllgetName(u"0-1208", out), S_OK);
  EXPECT_STREQ(out, "scope");
  // A shorter name leaves no tail of the longer one behind.
  EXPECT_EQ(cam()->eeprom()[8 + 5], 0);
  EXPECT_EQ(cam()->eeprom()[8 + 62], 0);
}

TEST_F(Names, EmptyLongAndPrefixed) {
  EXPECT_EQ(Quilmar_put_Name(u"0-1208", std::string(64, 'n').c_str()), E_INVALIDARG);
  EXPECT_EQ(Quilmar_put_Name(u"0-1208", nullptr), E_INVALIDARG);
  EXPECT_EQ(Quilmar_put_Name(u"$0-1208", "first"), 192);  // the prefix is skipped
  char out[64] = "untouched";
  EXPECT_EQ(Quilmar_get_Name(u"0-1208", out), S_OK);
  EXPECT_STREQ(out, "first");
  EXPECT_EQ(Quilmar_get_Name(u"$0-1208", out), E_FAIL);  // read takes the id as it stands
  EXPECT_EQ(Quilmar_put_Name(u"0-1208", ""), 192);
  std::strcpy(out, "untouched");
  EXPECT_EQ(Quilmar_get_Name(u"0-1208", out), S_FALSE);
  EXPECT_STREQ(out, "untouched");
  EXPECT_LT(Quilmar_put_Name(u"5-1208", "absent"), 0);
  EXPECT_LT(Quilmar_get_Name(u"5-1208", out), 0);
}

TEST_F(Names, CameraIsBusyWhileOpen) {
  ASSERT_EQ(Quilmar_put_Name(u"0-1208", "busy"), 192);
  HQuilmar h = Quilmar_Open(u"0-1208");
  ASSERT_NE(h, nullptr);
  Quilmar_ST4PlusGuideState(h);  // brings the camera up: its device is open now
  char out[64];
  EXPECT_LT(Quilmar_get_Name(u"0-1208", out), 0);
  Quilmar_Close(h);
  EXPECT_EQ(Quilmar_get_Name(u"0-1208", out), S_OK);
  EXPECT_STREQ(out, "busy");
}

TEST_F(Names, HostileRecords) {
  struct Case {
    std::vector<std::uint8_t> rom;
    HRESULT want;
    std::string name;
  } cases[] = {
      {record(""), E_UNEXPECTED, ""},  // blank EEPROM
      {record("$NAMEV2$abc"), E_UNEXPECTED, ""},
      {record("$NAMEV1$" + std::string(184, 'z')), S_OK, std::string(63, 'z')},  // never terminated
      {record(std::string("$NAMEV1$ab\0cd", 13)), S_OK, "ab"},
  };
  for (const auto& c : cases) {
    cam()->set_eeprom(0, c.rom);
    char out[80];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Quilmar_get_Name(u"0-1208", out), c.want);
    if (c.want == S_OK) {
      EXPECT_EQ(std::string(out), c.name);
      EXPECT_EQ(out[64], 'x');  // nothing past the 64 bytes of the caller's buffer
    }
  }
  // Enumeration with names shows the stored name.
  cam()->set_eeprom(0, record("$NAMEV1$Guide scope"));
  QuilmarDeviceV2 list[QUILMAR_MAX];
  ASSERT_EQ(Quilmar_EnumWithName(list), 1u);
  EXPECT_EQ(std::u16string(list[0].displayname), u"Guide scope");
}

TEST_F(Names, ReplugCyclesEveryCameraOfTheProductIdAndResetsIt) {
  attach({0x1208, 0x1208});
  EXPECT_EQ(Quilmar_Replug(nullptr), E_INVALIDARG);
  EXPECT_EQ(Quilmar_Replug(u""), E_INVALIDARG);
  EXPECT_EQ(Quilmar_Replug(u"0-1209"), 0);  // names no attached camera
  EXPECT_EQ(Quilmar_Replug(u"nonsense"), 0);
  EXPECT_EQ(DllReplug(u"1-1208"), 2);  // the instance is not used
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(cam(i)->present());
    EXPECT_FALSE(cam(i)->is_open());
  }
  // After each node, the camera the id opens gets a device reset: that one camera, twice.
  EXPECT_EQ(cam(0)->jtag().resets, 0u);
  EXPECT_EQ(cam(1)->jtag().resets, 2u);
}

TEST(DeviceReport, LineFields) {
  using zorvik::DeviceReportFields;
  struct Case {
    DeviceReportFields f;
    std::u16string want;
  } cases[] = {
      {{u"Hub", u"", u"", u"", u"", u"USB\\VID_05E3&PID_0610"}, u"Hub[;USB\\VID_05E3&PID_0610]"},
      {{u"Port", u"hub", u"6.1", u"20240102", u"(Standard hubs)", u"USB\\VID_1"},
       u"Port[hub;6.1;20240102;Standard hubs;USB\\VID_1]"},
      {{u"Ctl", u"xhci", u"6.1", u"", u"(", u"PCI\\VEN_8086"}, u"Ctl[xhci;6.1;(;PCI\\VEN_8086]"},
      {{u"Odd", u"", u"", u"", u"()", u"X"}, u"Odd[;;;X]"},
  };
  for (const auto& c : cases) EXPECT_EQ(zorvik::DeviceReportLine(c.f), c.want);
  // Every field is cut to its length, so a line never passes the documented maximum.
  const std::u16string big(4000, u'a');
  EXPECT_LE(zorvik::DeviceReportLine({big, big, big, u"20240102", big, big}).size(), zorvik::kDeviceReportLineMax);
}

TEST_F(Names, DumpStackOfASimulatedCameraWritesNothing) {
  char16_t line[zorvik::kDeviceReportLineMax + 1] = u"untouched";
  char16_t* lines[1] = {line};
  EXPECT_EQ(DllDumpStack(u"0-1208", lines), S_OK);
  EXPECT_EQ(DllDumpStack(u"0-1209", lines), S_OK);
  EXPECT_EQ(std::u16string(line), u"untouched");
  EXPECT_EQ(DllDumpStack(u"0-1208", nullptr), E_INVALIDARG);
}

}  // namespace

// What the raw CMOS cameras (VXD404, VXD404V2, VXJ909) and the host library agree on: product ids,
// pipes, the identification values of the camera logic, the version and trailer lengths, and the
// sensor set-up table of VXJ909. Included by the library and the simulated camera alike.
#pragma once

#include <cstdint>

#include "platform/usb/camera_protocol.h"

namespace kusb::proto::raw {

inline constexpr std::uint16_t kVxd404Pid = 0x107C, kVxd404Usb2Pid = 0x107E;
inline constexpr std::uint16_t kVxd404V2Pid = 0x11C8, kVxd404V2Usb2Pid = 0x11C9;
inline constexpr std::uint16_t kVxj909Pid = 0x1116, kVxj909Usb2Pid = 0x1117;

inline constexpr std::uint8_t kBulkEndpoint = 1;
inline constexpr std::uint16_t kRevision = 5;  // bcdDevice: bSysFini is an OUT

// Answered at register 0xFFFF by the sensor-side logic once it is ready.
inline constexpr std::uint16_t kVxd404Ident = 0x4D04;  // VXD404 and VXD404V2
inline constexpr std::uint16_t kVxj909Ident = 0x4A09;
inline constexpr std::uint16_t kVxd404FpgaVersion = 0x0105, kVxj909FpgaVersion = 0x0203;

// Bytes after the pixels of every frame.
inline constexpr std::uint32_t kVxd404Trailer = 4, kVxj909Trailer = 20;

// Vendor request of VXD404V2 that resets its camera logic (OUT, no data).
inline constexpr std::uint8_t kHardwareReset = 37;

// Ports of the VXJ909 sensor: register writes relayed by the FPGA as (register << 8) | byte.
inline constexpr std::uint16_t kVxj909SensorPort = 0x1000, kVxj909Port3 = 0x1003, kVxj909Port5 = 0x1005;

// VXJ909 sensor set-up of the open sequence (27 pairs).
inline constexpr RegPair kVxj909Setup[27] = {
    {0x1000, 0x5837}, {0x1000, 0x5A2B}, {0x1000, 0x0800}, {0x1000, 0x0D00}, {0x1000, 0x0E00}, {0x1000, 0x0F00},
    {0x1000, 0x1000}, {0x1000, 0x1100}, {0x1000, 0x1A00}, {0x1000, 0x4501}, {0x1000, 0x6F00}, {0x1000, 0x7000},
    {0x1000, 0x7100}, {0x1000, 0x7200}, {0x1003, 0x1211}, {0x1003, 0x5500}, {0x1003, 0x8100}, {0x1003, 0x2306},
    {0x1003, 0x2A0C}, {0x1003, 0x3C10}, {0x1003, 0x6E00}, {0x1005, 0x2E02}, {0x1005, 0x3001}, {0x1005, 0x3840},
    {0x1005, 0x4B12}, {0x1005, 0x5C01}, {0x1005, 0x5E01},
};

}  // namespace kusb::proto::raw

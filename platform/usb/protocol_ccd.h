// What the CCD cameras (VXB202, VXC303) and the host library agree on: product ids, the identification
// and design values of the camera logic, and the front-end registers both sides give a meaning to. Every
// front-end register is written through requests 13 (high word) and 14 (low word) at one address; FPGA
// reads answer four data bytes, big-endian, without a status byte.
#pragma once

#include <cstdint>

namespace kusb::proto::ccd {

inline constexpr std::uint16_t kVxb202Pid = 0x400A, kVxb202Usb2Pid = 0x400B;
inline constexpr std::uint16_t kVxc303Pid = 0x2106, kVxc303Pid2 = 0x1088;
inline constexpr std::uint16_t kVxc303Usb2Pid = 0x2107, kVxc303Usb2Pid2 = 0x109C;
inline constexpr std::uint8_t kBulkEndpoint = 1;
inline constexpr std::uint16_t kRevision = 5;

// Answered at 0xFFFF once the logic runs.
inline constexpr std::uint32_t kIdentification = 0x9928A5C3;
// Answered at 0xFFFB once the host has written the low half of the design it expects there.
inline constexpr std::uint32_t kVxb202Design = 0x5CCD0202;
inline constexpr std::uint32_t kVxc303DesignA = 0x5CCD0303;
inline constexpr std::uint32_t kVxc303DesignB = 0x5CCD0304;
// The version word of the designs clocked at 50 MHz (the others run at 53.846 MHz).
inline constexpr std::uint32_t kVersion50MHz = 0x500;
// Read at 0xFFF0 from a design without a version register.
inline constexpr std::uint32_t kNoVersion = 0x99999999;
// A temperature or option read before any conversion was latched.
inline constexpr std::uint32_t kNoReading = 0x7FFFFFFF;

namespace reg {
inline constexpr std::uint16_t Mode = 0x0000, Clamp = 0x0138, Shutter = 0x0075, Gain = 0x0105, ShutterLow = 0x1000,
                               ShutterHigh = 0x2000, FirstLine = 0x3000, FrameLines = 0x4000, Width = 0x1300,
                               Height = 0x1400, Trigger = 0x1500, LineStart = 0x1800, LineTime = 0x1900,
                               TriggerSource = 0x2500, FanPeriod = 0x2400, FanDuty = 0x2300, TecTarget = 0x2600,
                               TecOn = 0x2700, BitDepth = 0x5000, Temperature = 0x6000, Option32 = 0x8000,
                               CoolerPower = 0xB000, CoolerOff = 0xF000, FanOff = 0xE000, TecBias = 0xD000,
                               TecDrive = 0xA000, Version = 0xFFF0, Design = 0xFFFB, Ident = 0xFFFF;
}  // namespace reg

// Front-end clocks of a line outside the blanking.
inline constexpr std::uint32_t kActiveClocks = 3184;

}  // namespace kusb::proto::ccd

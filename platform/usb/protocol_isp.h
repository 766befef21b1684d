// What the image-processor cameras and the host library agree on: product ids, the FPGA identification
// values, the sensor clocks that turn lines into time, and the layout of the statistics trailer that
// follows every frame.
#pragma once

#include <cstdint>

namespace kusb::proto::isp {

// Product ids (USB 3 row, USB 2.0 row).
inline constexpr std::uint16_t kVxa101Pid = 0x111C, kVxa101Usb2Pid = 0x111D;
inline constexpr std::uint16_t kVxa101V2Pid = 0x114C, kVxa101V2Usb2Pid = 0x114D;
inline constexpr std::uint16_t kVxe505Pid = 0x1122, kVxe505Usb2Pid = 0x1123;
inline constexpr std::uint16_t kVxf606Pid = 0x1134, kVxf606Usb2Pid = 0x1135;
inline constexpr std::uint16_t kVxg707Pid = 0x113C, kVxg707Usb2Pid = 0x113D;
inline constexpr std::uint16_t kVxk110Pid = 0x111A, kVxk110Usb2Pid = 0x111B;
inline constexpr std::uint16_t kVxk111Pid = 0x1217, kVxk111Usb2Pid = 0x1218;
// The simulator's VXE505 with a focus motor (no camera of the maker answers this id).
inline constexpr std::uint16_t kVxe505AfPid = 0x1124;

// Answered at FPGA register 0xFFFF (read request 10) once the logic is loaded.
inline constexpr std::uint16_t kVxa101Id = 0x250A, kVxa101V2Id = 0x264A, kVxe505Id = 0x183A, kVxf606Id = 0x226A,
                               kVxg707Id = 0x1200, kVxk110Id = 0x230B, kVxk111Id = 0x230B;

inline constexpr std::uint8_t kBulkEndpoint = 1;
inline constexpr std::uint32_t kBulkBlock = 524288;

// FPGA registers shared by the family.
inline constexpr std::uint16_t kRegDeep = 0x0200, kRegGate = 0x0A00, kRegMode = 0x2000, kRegFrameHigh = 0x4000,
                               kRegFrameLow = 0x5000, kRegLineLength = 0x8000, kRegWinWidth = 0xA200,
                               kRegWinHeight = 0xA400, kRegWinLeft = 0xA600, kRegWinTop = 0xA800,
                               kRegExtTrailer = 0xEE00, kRegIspEn = 0xF200, kRegIspBayer = 0xF400,
                               kRegIspDebayer = 0xF600, kRegIspGamma = 0xFA00, kRegTempLow = 0x121E,
                               kRegTempHigh = 0x121F, kRegId = 0xFFFF, kRegVersion = 0xFEFF;
// The processor's white balance: its switch, and the red gain (256 = 1.0) with green and blue 0x200
// and 0x400 above it.
inline constexpr std::uint16_t kRegIspWb = 0xFC00, kRegIspWbGain = 0xD400;
// Sensor writes relayed by the FPGA: address 0x1000 + chip, value = offset << 8 | data.
inline constexpr std::uint16_t kRelayBase = 0x1000;

// Sensor clocks in ticks per microsecond: lines = t x clock / line length.
inline constexpr double kVxa101Clock = 24.539, kVxe505Clock = 48.0, kVxf606Clock = 42.0, kVxg707Clock = 54.0,
                        kVxk110Clock = 30.857, kVxk111Clock = 43.2;

// Trailer: six signed 64-bit sums (R, G, B over the AE rectangle, then over the AWB rectangle), then
// nothing of interest (52 bytes), the time stamp and sequence number (60 bytes), or the sequence number
// and the time stamp (68 bytes).
inline constexpr std::uint32_t kSumsBytes = 48;
inline constexpr std::uint32_t kTrailerShort = 52, kTrailerLong = 60, kTrailerWide = 68;
// Time-stamp ticks per microsecond of each design.
inline constexpr double kVxa101V2TsDivisor = 91.201, kVxe505TsDivisor = 98.183, kVxf606TsDivisor = 84.001,
                        kVxk110TsDivisor = 91.638, kVxk111TsDivisor = 100.0;

// Versions of the logic (register 0xFEFF) that append the long trailer once 0xEE00 = 1 is written.
constexpr bool long_trailer_version(std::uint16_t v, std::uint16_t lowest) { return v >= lowest && v <= 0x0FFF; }

}  // namespace kusb::proto::isp

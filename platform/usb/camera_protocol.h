// What the camera firmware and the host library agree on beyond the USB requests themselves: the key
// mask transform, the challenge/answer codes and transform, the design signatures, and the register
// tables of the sensors. The library and the simulated camera both include this one header, so they
// cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kusb::proto {

inline constexpr std::uint16_t kVendorId = 0x0547;
// Device interface class the cameras are published under, as it ends an interface path.
inline constexpr char kInterfaceClass[] = "{05476310-0000-0000-0000-000000000000}";

// ---- device key ----------------------------------------------------------------------------
// Mask that scrambles wValue/wIndex of the register requests, from the announced 16-bit key.
constexpr std::uint16_t key_mask(std::uint16_t key) {
  std::uint16_t v = static_cast<std::uint16_t>(key ^ 0x5A3Cu);
  v = static_cast<std::uint16_t>((v << 5) | (v >> 11));
  v = static_cast<std::uint16_t>((v << 8) | (v >> 8));
  return static_cast<std::uint16_t>(v ^ 0xC3A5u);
}
// Key and request codes used while call traces are on, so that traces of two runs compare.
inline constexpr std::uint16_t kTraceKey = 0x1D2B;

// ---- authentication ------------------------------------------------------------------------
inline constexpr std::uint8_t kChallengeFirst = 0xC0, kChallengeLast = 0xC7;
inline constexpr std::uint8_t kAnswerFirst = 0xC8, kAnswerLast = 0xCF;
inline constexpr std::uint8_t kTraceChallenge = 0xC3, kTraceAnswer = 0xCB;
inline constexpr std::size_t kAuthBytes = 16;

constexpr std::array<std::uint8_t, kAuthBytes> auth_answer(const std::uint8_t* challenge) {
  constexpr std::uint8_t pad[kAuthBytes] = {0x3B, 0x9E, 0x41, 0xD7, 0x05, 0x6C, 0xA2, 0x18,
                                            0xF3, 0x7A, 0xC4, 0x29, 0x8D, 0x50, 0xE6, 0x1F};
  std::array<std::uint8_t, kAuthBytes> out{};
  for (std::size_t i = 0; i < kAuthBytes; ++i) {
    const std::uint8_t x = static_cast<std::uint8_t>(challenge[i] ^ pad[i]);
    const unsigned r = static_cast<unsigned>(i % 7 + 1);
    const std::uint8_t rot = static_cast<std::uint8_t>((x << r) | (x >> (8 - r)));
    out[i] = static_cast<std::uint8_t>(rot + challenge[(i + 5) % kAuthBytes]);
  }
  return out;
}

// ---- vendor requests -----------------------------------------------------------------------
namespace req {
inline constexpr std::uint8_t SystemInit = 1, ReadRegister = 10, WriteFpgaV2 = 11, ReadFpga = 12, WriteFpgaObscure = 13,
                              Write9928Low = 14, FpgaRevision = 16, AnnounceKey = 22, SysFini = 23, FwVersion = 30,
                              HwVersion = 31, DataBlock = 32, WriteSonyI2C = 38, DmaClear = 42, DeviceReset = 48,
                              GuideState = 129, GuidePulse = 130, GuideStop = 134, IspGamma = 217, IspBlock = 218,
                              UartRead = 235, UartWrite = 236, Led = 237, EepromWrite = 238, EepromRead = 239;
}  // namespace req
// Requests outside the register protocols: JTAG bridge, pipe feed, boot loader.
namespace req {
inline constexpr std::uint8_t JtagWrite = 49, JtagRead = 50, JtagSelect = 51, JtagStatus = 52, JtagControl = 53,
                              PipeFeed = 54, EnterBootloader = 254;
}  // namespace req
inline constexpr std::uint8_t kStatusOk = 8;

// ---- EEPROM --------------------------------------------------------------------------------
// The EEPROM requests address 64 KiB; the first 192 bytes hold the camera's name record and the
// caller's addresses start behind it.
inline constexpr std::uint32_t kEepromSize = 65536;
inline constexpr std::uint32_t kNameRecordSize = 192;
inline constexpr char kNameMark[8] = {'$', 'N', 'A', 'M', 'E', 'V', '1', '$'};

// ---- guide port ----------------------------------------------------------------------------
// Pulse durations travel as (ms / 30, ms % 30) in wValue and wIndex.
inline constexpr std::uint32_t kGuideUnitMs = 30;
// The separate USB guide adapter (a HID device): its ids and report ids.
inline constexpr std::uint16_t kGuideAdapterVid = 0x10C4, kGuideAdapterPid = 0x82CD;
inline constexpr std::uint8_t kGuidePulseReport = 3, kGuideStateReport = 5;

// ---- JTAG bridge of the flash FPGA ---------------------------------------------------------
namespace jtag {
inline constexpr std::uint8_t IdCode = 0x0F, QuerySecurity = 0xB8, ReadBufferPage = 0xF2, KeyLow = 0xEB, KeyHigh = 0xEC,
                              UnlockUser = 0xA8, UnlockVendor = 0xAA, EnterProgramming = 0x0B, LeaveProgramming = 0x0C,
                              FrameInit = 0xAE, FrameData = 0xEE, FrameStatus = 0xD8, CheckDigests = 0xBC,
                              Closing = 0x23;
inline constexpr std::uint8_t kStatusBeforeShift = 1, kStatusBeforeRead = 3;
inline constexpr std::uint8_t kPollFailure = 0x99;  // also any status with bit 2 or bit 3
inline constexpr std::uint32_t kMakerMask = 0xFFF, kMakerId = 0x1CF;
inline constexpr std::uint32_t kFamilyMask = 0x0FFF0FFF, kFamilyId = 0x0F8101CF;
}  // namespace jtag
inline constexpr std::uint16_t kSignatureRegister = 0xFFFF;
inline constexpr std::uint16_t kFpgaVersionRegister = 0xFEFF;

// ---- focus motor (models with autofocus) ----------------------------------------------------
// FPGA registers of the motor: the position in steps, the mode (0 manual, 1 automatic, 2 one shot,
// 3 calibration) and the state the camera reports (0 idle, 1 focused, 2 focusing, 3 lost). A moved
// motor puts one byte on the feedback pipe.
namespace focus {
inline constexpr std::uint16_t kRegPosition = 0xC000, kRegMode = 0xC200, kRegState = 0xC400;
inline constexpr std::uint8_t kFeedbackPipe = 1;
inline constexpr std::int32_t kMinPosition = 0, kMaxPosition = 850;
inline constexpr std::uint16_t kModeManual = 0, kModeAuto = 1, kModeOnce = 2, kModeCalibrate = 3;
inline constexpr std::uint16_t kStateIdle = 0, kStateFocused = 1, kStateFocusing = 2, kStateLost = 3;
}  // namespace focus

// ---- VXH808 (product id 0x1208) ------------------------------------------------------------
inline constexpr std::uint16_t kVxh808Pid = 0x1208;
inline constexpr std::uint16_t kVxh808Signature = 0x8A08;  // answered at FPGA 0xFFFF when ready
inline constexpr std::uint16_t kVxh808FpgaVersion = 0x0102;
inline constexpr std::uint8_t kVxh808SensorWrite = 11;  // CCmos sensor write request
inline constexpr std::uint8_t kVxh808SensorRead = 10;
inline constexpr std::uint8_t kVxh808BulkEndpoint = 2;
inline constexpr std::uint16_t kVxh808Revision = 5;  // bcdDevice: bSysFini is an OUT

struct RegPair {
  std::uint16_t addr;
  std::uint16_t value;
};
inline constexpr std::uint16_t kPause = 0xFFFF;  // address of a pause of value milliseconds

// Sensor tables of the open sequence (S1, S2, S3) and of the two readout modes (R0 full, R1 binned).
inline constexpr RegPair kVxh808S1[9] = {
    {0x300C, 59},  {0x300D, 42},  {0x314C, 198}, {0x314D, 0},  {0x315A, 2},
    {0x3168, 160}, {0x316A, 126}, {0x319E, 1},   {0xFFFF, 10},
};
inline constexpr RegPair kVxh808S2[67] = {
    {0x304C, 20},  {0x3288, 33},  {0x328A, 2},   {0x3414, 5},   {0x3416, 24},  {0x3648, 1},   {0x3100, 31},
    {0x3103, 91},  {0x3106, 151}, {0x3109, 211}, {0x310C, 15},  {0x310F, 75},  {0x3112, 135}, {0x3115, 195},
    {0x3118, 255}, {0x311B, 59},  {0x311E, 119}, {0x3121, 179}, {0x3124, 239}, {0x3127, 43},  {0x312A, 103},
    {0x312D, 163}, {0x3130, 223}, {0x3133, 27},  {0x3136, 87},  {0x3139, 147}, {0x313C, 207}, {0x313F, 11},
    {0x3142, 71},  {0x3145, 131}, {0x3148, 191}, {0x314B, 251}, {0x314E, 55},  {0x3151, 115}, {0x3154, 175},
    {0x3157, 235}, {0x315A, 39},  {0x315D, 99},  {0x3160, 159}, {0x3163, 219}, {0x3166, 23},  {0x3169, 83},
    {0x316C, 143}, {0x316F, 203}, {0x3172, 7},   {0x3175, 67},  {0x3178, 127}, {0x317B, 187}, {0x317E, 247},
    {0x3181, 51},  {0x3184, 111}, {0x3187, 171}, {0x318A, 231}, {0x318D, 35},  {0x3190, 95},  {0x3193, 155},
    {0x3196, 215}, {0x3199, 19},  {0x319C, 79},  {0x319F, 139}, {0x31A2, 199}, {0x31A5, 3},   {0x31A8, 63},
    {0x31AB, 123}, {0x31AE, 183}, {0x31B1, 243}, {0x31B4, 47},
};
inline constexpr RegPair kVxh808S3[9] = {
    {0x37B0, 55}, {0x3A01, 3}, {0x319D, 1},  {0x304E, 0}, {0x304F, 0},
    {0x3302, 0},  {0x3303, 0}, {0x31A0, 32}, {0x3A00, 1},
};
inline constexpr RegPair kVxh808R0[55] = {
    {0x3018, 4},   {0x3050, 1},   {0x3199, 0},   {0x3300, 0},   {0x341C, 71},  {0x341D, 0},   {0x3A18, 143},
    {0x3A19, 0},   {0x3500, 62},  {0x3505, 124}, {0x350A, 186}, {0x350F, 248}, {0x3514, 54},  {0x3519, 116},
    {0x351E, 178}, {0x3523, 240}, {0x3528, 46},  {0x352D, 108}, {0x3532, 170}, {0x3537, 232}, {0x353C, 38},
    {0x3541, 100}, {0x3546, 162}, {0x354B, 224}, {0x3550, 30},  {0x3555, 92},  {0x355A, 154}, {0x355F, 216},
    {0x3564, 22},  {0x3569, 84},  {0x356E, 146}, {0x3573, 208}, {0x3578, 14},  {0x357D, 76},  {0x3582, 138},
    {0x3587, 200}, {0x358C, 6},   {0x3591, 68},  {0x3596, 130}, {0x359B, 192}, {0x35A0, 254}, {0x35A5, 60},
    {0x35AA, 122}, {0x35AF, 184}, {0x35B4, 246}, {0x35B9, 52},  {0x35BE, 114}, {0x35C3, 176}, {0x35C8, 238},
    {0x35CD, 44},  {0x35D2, 106}, {0x35D7, 168}, {0x35DC, 230}, {0x35E1, 36},  {0x35E6, 98},
};
inline constexpr RegPair kVxh808R1[63] = {
    {0x3018, 1},   {0x3050, 0},   {0x3199, 16},  {0x3300, 1},   {0x341C, 255}, {0x341D, 1},   {0x3A18, 143},
    {0x3A19, 0},   {0x3500, 93},  {0x3505, 155}, {0x350A, 217}, {0x350F, 23},  {0x3514, 85},  {0x3519, 147},
    {0x351E, 209}, {0x3523, 15},  {0x3528, 77},  {0x352D, 139}, {0x3532, 201}, {0x3537, 7},   {0x353C, 69},
    {0x3541, 131}, {0x3546, 193}, {0x354B, 255}, {0x3550, 61},  {0x3555, 123}, {0x355A, 185}, {0x355F, 247},
    {0x3564, 53},  {0x3569, 115}, {0x356E, 177}, {0x3573, 239}, {0x3578, 45},  {0x357D, 107}, {0x3582, 169},
    {0x3587, 231}, {0x358C, 37},  {0x3591, 99},  {0x3596, 161}, {0x359B, 223}, {0x35A0, 29},  {0x35A5, 91},
    {0x35AA, 153}, {0x35AF, 215}, {0x35B4, 21},  {0x35B9, 83},  {0x35BE, 145}, {0x35C3, 207}, {0x35C8, 13},
    {0x35CD, 75},  {0x35D2, 137}, {0x35D7, 199}, {0x35DC, 5},   {0x35E1, 67},  {0x35E6, 129}, {0x35EB, 191},
    {0x35F0, 253}, {0x35F5, 59},  {0x35FA, 121}, {0x35FF, 183}, {0x3604, 245}, {0x3609, 51},  {0x360E, 113},
};

}  // namespace kusb::proto

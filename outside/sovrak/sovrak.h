// Sovrak: the camera controls of plain UVC devices (exposure, gain, low-light compensation, white
// balance, power-line frequency, flips, picture controls) as one property interface, over the
// V4L2 controls of the device's node. A property the device lacks answers kSovrakNotSupported
// and changes nothing.
//
// Units follow the camera property interfaces the program was written against: exposure is the
// base-2 logarithm of seconds (-6 is 1/64 s), the rest are the device's own numbers. Flags:
// kSovrakAuto (the device sets the value itself), kSovrakManual.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

enum class SovrakProperty : int {
  Exposure,  // log2 seconds; auto = the device's automatic exposure
  LowLight,  // 0/1: the device may lengthen the exposure (frame rate drops)
  Gain,
  WhiteBalance,  // kelvin; auto = automatic white balance
  PowerLine,     // 0 off, 1 50 Hz, 2 60 Hz, 3 auto
  HFlip,
  VFlip,
  Brightness,
  Contrast,
  Hue,
  Saturation,
  Sharpness,
  Gamma,
};

inline constexpr std::int32_t kSovrakAuto = 0x1, kSovrakManual = 0x2;
inline constexpr int kSovrakOk = 0, kSovrakNotSupported = -1, kSovrakFailed = -2, kSovrakBadValue = -3;

struct SovrakRange {
  std::int32_t min = 0, max = 0, step = 0, def = 0;
  std::int32_t flags = 0;  // kSovrakAuto and/or kSovrakManual: the modes the device offers
};

// One device's controls. The V4L2 set is made by sovrak_open; tests give their own.
class SovrakControls {
 public:
  virtual ~SovrakControls() = default;
  virtual int range(SovrakProperty p, SovrakRange* r) = 0;
  virtual int get(SovrakProperty p, std::int32_t* value, std::int32_t* flags) = 0;
  virtual int set(SovrakProperty p, std::int32_t value, std::int32_t flags) = 0;
};

// The controls of a video node ("/dev/video0"); null when the node cannot be opened.
std::unique_ptr<SovrakControls> sovrak_open(const char* node);
// A V4L2 device as the one function that answers its requests (VIDIOC_QUERYCTRL, VIDIOC_G_CTRL,
// VIDIOC_S_CTRL, VIDIOC_QUERYMENU with their V4L2 structures; 0 or -1 as ioctl answers): a node's
// ioctl, or a device simulated in the tests.
using SovrakRequest = std::function<int(unsigned long request, void* arg)>;
std::unique_ptr<SovrakControls> sovrak_open_device(SovrakRequest device);

// The trace of refused control reads and writes on the error output (the engineering dialog's
// DbgView); off at start.
void sovrak_set_trace(bool on);
bool sovrak_trace();

// Exposure units: V4L2's absolute exposure (100 µs) and log2 seconds.
std::int32_t sovrak_log2_from_units(std::int32_t units_100us);
std::int32_t sovrak_units_from_log2(std::int32_t log2_seconds);

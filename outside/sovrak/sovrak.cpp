/*
 * Reads, writes and gives the ranges of a camera's picture controls through V4L2 requests. Opening
 * a node wraps its descriptor in a request callable, or the caller hands in a callable of its own,
 * and the controls object sends all its device traffic through that. Properties that map to one
 * control, some with an on/off automatic switch, share a table-driven path; exposure takes a
 * separate one, because its automatic mode is a menu and its value is exchanged as a power of two
 * of seconds. No control state is cached, so each call asks the device again; the trace switch is
 * shared by the whole process.
 */
#include "outside/sovrak/sovrak.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Relaxed order is enough: the flag guards no other data, so a thread that sees a change late
// merely traces a little more or less.
std::atomic<bool> g_trace{false};

int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  // A signal can interrupt the call before it has done its work; that is not a refusal by the
  // device, so the request is repeated.
  do r = ::ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  // Service staff read why a control was refused; a query of a control the device lacks is
  // the normal way to find out, so only reads and writes are traced.
  if (r < 0 && g_trace.load(std::memory_order_relaxed) && (request == VIDIOC_G_CTRL || request == VIDIOC_S_CTRL)) {
    // The cast holds because both requests let through by the test above take a v4l2_control.
    const auto* c = static_cast<const v4l2_control*>(arg);
    std::fprintf(stderr, "sovrak: %s control 0x%08x value %d: %s\n", request == VIDIOC_S_CTRL ? "set" : "get", c->id,
                 c->value, std::strerror(errno));
  }
  return r;
}

// A property that is one V4L2 integer or boolean control, with its automatic switch if any.
struct Plain {
  std::uint32_t id;
  std::uint32_t auto_id;  // 0: none
};

// Returns false for exposure, which the callers handle before they come here, and for a number
// outside the enumeration; out is then left untouched.
bool plain_of(SovrakProperty p, Plain& out) {
  switch (p) {
    case SovrakProperty::LowLight: out = {V4L2_CID_EXPOSURE_AUTO_PRIORITY, 0}; return true;
    case SovrakProperty::Gain: out = {V4L2_CID_GAIN, V4L2_CID_AUTOGAIN}; return true;
    case SovrakProperty::WhiteBalance:
      out = {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE};
      return true;
    case SovrakProperty::PowerLine: out = {V4L2_CID_POWER_LINE_FREQUENCY, 0}; return true;
    case SovrakProperty::HFlip: out = {V4L2_CID_HFLIP, 0}; return true;
    case SovrakProperty::VFlip: out = {V4L2_CID_VFLIP, 0}; return true;
    case SovrakProperty::Brightness: out = {V4L2_CID_BRIGHTNESS, 0}; return true;
    case SovrakProperty::Contrast: out = {V4L2_CID_CONTRAST, 0}; return true;
    case SovrakProperty::Hue: out = {V4L2_CID_HUE, V4L2_CID_HUE_AUTO}; return true;
    case SovrakProperty::Saturation: out = {V4L2_CID_SATURATION, 0}; return true;
    case SovrakProperty::Sharpness: out = {V4L2_CID_SHARPNESS, 0}; return true;
    case SovrakProperty::Gamma: out = {V4L2_CID_GAMMA, 0}; return true;
    case SovrakProperty::Exposure: return false;
  }
  return false;
}

// A property counts as supported when the device answers the query for its control, so support is
// found per call and not at opening.
class V4l2Controls final : public SovrakControls {
 public:
  explicit V4l2Controls(SovrakRequest device) : device_(std::move(device)) {}

  int range(SovrakProperty p, SovrakRange* r) override {
    if (!r) return kSovrakBadValue;
    if (p == SovrakProperty::Exposure) return exposure_range(r);
    Plain c{};
    if (!plain_of(p, c)) return kSovrakNotSupported;
    v4l2_queryctrl q{};
    if (!query(c.id, q)) return kSovrakNotSupported;
    *r = {q.minimum, q.maximum, q.step, q.default_value, kSovrakManual};
    // Manual is reported from the start; automatic is added if the device really has the switch,
    // since the table names what V4L2 defines and not what this camera offers.
    if (c.auto_id) {
      v4l2_queryctrl a{};
      if (query(c.auto_id, a)) r->flags |= kSovrakAuto;
    }
    return kSovrakOk;
  }

  // A switch that is missing or can't be read counts as manual, while failing to read the value
  // itself fails the call.
  int get(SovrakProperty p, std::int32_t* value, std::int32_t* flags) override {
    if (!value || !flags) return kSovrakBadValue;
    if (p == SovrakProperty::Exposure) return exposure_get(value, flags);
    Plain c{};
    if (!plain_of(p, c)) return kSovrakNotSupported;
    v4l2_queryctrl q{};
    if (!query(c.id, q)) return kSovrakNotSupported;
    if (!read(c.id, *value)) return kSovrakFailed;
    std::int32_t on = 0;
    *flags = c.auto_id && read(c.auto_id, on) && on ? kSovrakAuto : kSovrakManual;
    return kSovrakOk;
  }

  int set(SovrakProperty p, std::int32_t value, std::int32_t flags) override {
    if (p == SovrakProperty::Exposure) return exposure_set(value, flags);
    Plain c{};
    if (!plain_of(p, c)) return kSovrakNotSupported;
    v4l2_queryctrl q{};
    if (!query(c.id, q)) return kSovrakNotSupported;
    // The switch goes first, because a driver may refuse or ignore a manual value while its
    // automatic mode is on. When automatic is asked for, value is neither checked nor written.
    if (c.auto_id) {
      v4l2_queryctrl a{};
      if (query(c.auto_id, a) && !write(c.auto_id, (flags & kSovrakAuto) ? 1 : 0)) return kSovrakFailed;
      if (flags & kSovrakAuto) return kSovrakOk;
    } else if (flags == kSovrakAuto) {
      return kSovrakNotSupported;
    }
    // The limits are the device's own, queried just now. The step is not checked, so a value
    // between two steps goes to the driver as it is.
    if (value < q.minimum || value > q.maximum) return kSovrakBadValue;
    return write(c.id, value) ? kSovrakOk : kSovrakFailed;
  }

 private:
  bool query(std::uint32_t id, v4l2_queryctrl& q) {
    q = {};
    q.id = id;
    // A driver may know a control and still mark it disabled; that is treated like not having it.
    return device_(VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & V4L2_CTRL_FLAG_DISABLED);
  }
  bool read(std::uint32_t id, std::int32_t& v) {
    v4l2_control c{};
    c.id = id;
    if (device_(VIDIOC_G_CTRL, &c) != 0) return false;
    v = c.value;
    return true;
  }
  bool write(std::uint32_t id, std::int32_t v) {
    v4l2_control c{};
    c.id = id;
    c.value = v;
    return device_(VIDIOC_S_CTRL, &c) == 0;
  }
  // The automatic modes the exposure menu offers: manual, and an automatic one (aperture
  // priority, as most UVC devices name theirs, else full automatic).
  bool menu_has(std::int32_t mode) {
    v4l2_querymenu m{};
    m.id = V4L2_CID_EXPOSURE_AUTO;
    m.index = static_cast<std::uint32_t>(mode);
    return device_(VIDIOC_QUERYMENU, &m) == 0;
  }
  // Returns -1 when neither mode is offered. Zero can't serve for that, as V4L2_EXPOSURE_AUTO is
  // itself 0, which is why callers test the sign.
  std::int32_t auto_mode() {
    if (menu_has(V4L2_EXPOSURE_APERTURE_PRIORITY)) return V4L2_EXPOSURE_APERTURE_PRIORITY;
    if (menu_has(V4L2_EXPOSURE_AUTO)) return V4L2_EXPOSURE_AUTO;
    return -1;
  }

  // Limits and default are converted to powers of two, so a device range of 1 to 10000 units is
  // reported as -13 to 0. Units are raised to at least 1 first, because zero has no logarithm.
  int exposure_range(SovrakRange* r) {
    v4l2_queryctrl q{};
    if (!query(V4L2_CID_EXPOSURE_ABSOLUTE, q)) return kSovrakNotSupported;
    *r = {sovrak_log2_from_units(std::max(1, q.minimum)), sovrak_log2_from_units(std::max(1, q.maximum)), 1,
          sovrak_log2_from_units(std::max(1, q.default_value)), 0};
    v4l2_queryctrl a{};
    if (query(V4L2_CID_EXPOSURE_AUTO, a)) {
      if (menu_has(V4L2_EXPOSURE_MANUAL)) r->flags |= kSovrakManual;
      if (auto_mode() >= 0) r->flags |= kSovrakAuto;
    } else {
      r->flags = kSovrakManual;
    }
    return kSovrakOk;
  }
  int exposure_get(std::int32_t* value, std::int32_t* flags) {
    v4l2_queryctrl q{};
    if (!query(V4L2_CID_EXPOSURE_ABSOLUTE, q)) return kSovrakNotSupported;
    std::int32_t units = 0, mode = V4L2_EXPOSURE_MANUAL;
    if (!read(V4L2_CID_EXPOSURE_ABSOLUTE, units)) return kSovrakFailed;
    // The result is ignored on purpose: a failed read leaves mode at manual, the right answer for
    // a device without the menu. Shutter priority also counts as manual below, since there the
    // exposure time is still the user's.
    read(V4L2_CID_EXPOSURE_AUTO, mode);
    *value = sovrak_log2_from_units(std::max(1, units));
    *flags = mode == V4L2_EXPOSURE_MANUAL || mode == V4L2_EXPOSURE_SHUTTER_PRIORITY ? kSovrakManual : kSovrakAuto;
    return kSovrakOk;
  }
  int exposure_set(std::int32_t value, std::int32_t flags) {
    v4l2_queryctrl q{};
    if (!query(V4L2_CID_EXPOSURE_ABSOLUTE, q)) return kSovrakNotSupported;
    v4l2_queryctrl a{};
    const bool has_menu = query(V4L2_CID_EXPOSURE_AUTO, a);
    if (flags & kSovrakAuto) {
      const std::int32_t m = has_menu ? auto_mode() : -1;
      if (m < 0) return kSovrakNotSupported;
      return write(V4L2_CID_EXPOSURE_AUTO, m) ? kSovrakOk : kSovrakFailed;
    }
    // Manual mode must be in force before the time is written, for the same reason as with the
    // plain switches.
    if (has_menu && !write(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL)) return kSovrakFailed;
    const std::int32_t units = sovrak_units_from_log2(value);
    if (units < q.minimum || units > q.maximum) return kSovrakBadValue;
    return write(V4L2_CID_EXPOSURE_ABSOLUTE, units) ? kSovrakOk : kSovrakFailed;
  }

  // Must return 0 for success; any other result is taken as a failure.
  SovrakRequest device_;
};

}  // namespace

// Rounds to the nearest power of two, so a round trip is not exact: 300 units give -5, and -5
// gives back 313. Units must be positive.
std::int32_t sovrak_log2_from_units(std::int32_t units) {
  return static_cast<std::int32_t>(std::lround(std::log2(double(units) / 10000.0)));
}

std::int32_t sovrak_units_from_log2(std::int32_t v) {
  // 10000 units are one second; at least one unit.
  const double u = 10000.0 * std::ldexp(1.0, v);
  // The bounds are compared as doubles, before the conversion could overflow: -14 gives 0.61 and
  // becomes 1, and 18 gives 2621440000 and becomes 2147483647.
  return u < 1.0 ? 1 : u > 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(std::lround(u));
}

std::unique_ptr<SovrakControls> sovrak_open(const char* node) {
  if (!node) return nullptr;
  const int fd = ::open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  v4l2_capability cap{};
  // Turns away nodes that open but don't answer as V4L2 devices. Nothing owns the descriptor yet,
  // so it is closed by hand here.
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
    ::close(fd);
    return nullptr;
  }
  // The node stays open as long as its controls.
  auto node_fd = std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
  // The callable captures node_fd just to keep it alive: its deleter runs, even though the pointer
  // is null, when the last copy of the callable goes, and closes the descriptor.
  return std::make_unique<V4l2Controls>(
      [fd, node_fd](unsigned long request, void* arg) { return xioctl(fd, request, arg); });
}

// Requests made this way don't pass through xioctl, so interrupted calls are not repeated and
// refusals are not traced unless the callable does so itself.
std::unique_ptr<SovrakControls> sovrak_open_device(SovrakRequest device) {
  if (!device) return nullptr;
  return std::make_unique<V4l2Controls>(std::move(device));
}

void sovrak_set_trace(bool on) { g_trace.store(on, std::memory_order_relaxed); }
bool sovrak_trace() { return g_trace.load(std::memory_order_relaxed); }

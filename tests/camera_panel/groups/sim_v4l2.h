// A V4L2 device of the tests: the controls a UVC camera offers, answering the requests the UVC
// layer makes (query, read, write, menu entries) as a driver does, values checked against ranges.
#pragma once

#include <linux/videodev2.h>

#include <cerrno>
#include <map>
#include <memory>
#include <set>

#include "outside/sovrak/sovrak.h"

namespace ktest {

struct SimV4l2Device {
  struct Control {
    std::uint32_t type = V4L2_CTRL_TYPE_INTEGER;
    std::int32_t min = 0, max = 0, step = 1, def = 0, value = 0;
    std::set<std::uint32_t> menu;  // the menu's entries (menu controls)
  };
  std::map<std::uint32_t, Control> controls;
  int writes = 0;

  // A UVC camera as many offer it: picture controls, power line, white balance with its automatic
  // switch, sharpness, gain, exposure with its menu of manual and aperture priority.
  static std::shared_ptr<SimV4l2Device> Camera() {
    auto d = std::make_shared<SimV4l2Device>();
    auto& c = d->controls;
    c[V4L2_CID_BRIGHTNESS] = {V4L2_CTRL_TYPE_INTEGER, -64, 64, 1, 0, 0, {}};
    c[V4L2_CID_CONTRAST] = {V4L2_CTRL_TYPE_INTEGER, 0, 95, 1, 32, 32, {}};
    c[V4L2_CID_HUE] = {V4L2_CTRL_TYPE_INTEGER, -2000, 2000, 1, 0, 0, {}};
    c[V4L2_CID_SATURATION] = {V4L2_CTRL_TYPE_INTEGER, 0, 100, 1, 64, 64, {}};
    c[V4L2_CID_GAMMA] = {V4L2_CTRL_TYPE_INTEGER, 100, 300, 1, 100, 100, {}};
    c[V4L2_CID_POWER_LINE_FREQUENCY] = {V4L2_CTRL_TYPE_MENU, 0, 2, 1, 1, 1, {0, 1, 2}};
    c[V4L2_CID_WHITE_BALANCE_TEMPERATURE] = {V4L2_CTRL_TYPE_INTEGER, 2800, 6500, 10, 4600, 4600, {}};
    c[V4L2_CID_AUTO_WHITE_BALANCE] = {V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 1, {}};
    c[V4L2_CID_SHARPNESS] = {V4L2_CTRL_TYPE_INTEGER, 0, 7, 1, 3, 3, {}};
    c[V4L2_CID_GAIN] = {V4L2_CTRL_TYPE_INTEGER, 0, 100, 1, 0, 0, {}};
    c[V4L2_CID_EXPOSURE_ABSOLUTE] = {V4L2_CTRL_TYPE_INTEGER, 1, 5000, 1, 156, 156, {}};
    c[V4L2_CID_EXPOSURE_AUTO] = {V4L2_CTRL_TYPE_MENU,
                                 V4L2_EXPOSURE_MANUAL,
                                 V4L2_EXPOSURE_APERTURE_PRIORITY,
                                 1,
                                 V4L2_EXPOSURE_APERTURE_PRIORITY,
                                 V4L2_EXPOSURE_APERTURE_PRIORITY,
                                 {V4L2_EXPOSURE_MANUAL, V4L2_EXPOSURE_APERTURE_PRIORITY}};
    return d;
  }

  std::int32_t& value(std::uint32_t id) { return controls[id].value; }

  int Request(unsigned long request, void* arg) {
    auto fail = [](int e) {
      errno = e;
      return -1;
    };
    switch (request) {
      case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        auto it = controls.find(q->id);
        if (it == controls.end()) return fail(EINVAL);
        const Control& c = it->second;
        q->type = c.type, q->minimum = c.min, q->maximum = c.max, q->step = c.step, q->default_value = c.def;
        q->flags = 0;
        return 0;
      }
      case VIDIOC_G_CTRL: {
        auto* g = static_cast<v4l2_control*>(arg);
        auto it = controls.find(g->id);
        if (it == controls.end()) return fail(EINVAL);
        g->value = it->second.value;
        return 0;
      }
      case VIDIOC_S_CTRL: {
        auto* s = static_cast<v4l2_control*>(arg);
        auto it = controls.find(s->id);
        if (it == controls.end()) return fail(EINVAL);
        Control& c = it->second;
        if (s->value < c.min || s->value > c.max) return fail(ERANGE);
        if (c.type == V4L2_CTRL_TYPE_MENU && !c.menu.count(std::uint32_t(s->value))) return fail(EINVAL);
        ++writes;
        c.value = s->value;
        return 0;
      }
      case VIDIOC_QUERYMENU: {
        auto* m = static_cast<v4l2_querymenu*>(arg);
        auto it = controls.find(m->id);
        if (it == controls.end() || !it->second.menu.count(m->index)) return fail(EINVAL);
        return 0;
      }
      default: return fail(ENOTTY);
    }
  }

  // The UVC layer's controls over this device (the device lives as long as they do).
  static std::unique_ptr<SovrakControls> Open(const std::shared_ptr<SimV4l2Device>& d) {
    return sovrak_open_device([d](unsigned long request, void* arg) { return d->Request(request, arg); });
  }
};

}  // namespace ktest

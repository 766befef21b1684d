// Shared pieces of the pane's group tests: the application, private settings, the translations,
// simulated cameras opened in this process, a fake UVC control set and fake engine devices.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera_panel/device_access.h"
#include "camera_sdk/include/quilmar.h"
#include "kit/translation.h"
#include "outside/sovrak/sovrak.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/usb/simcam.h"
#include "tests/support/translated_app.h"

namespace ktest {

// The pane's group tests: settings of their own and the program's texts.
class PaneEnv : public TranslatedAppEnv {
 public:
  PaneEnv() : TranslatedAppEnv("campanel") {}
};

// One simulated camera of a model, opened through the SDK in this process.
struct SimCamera {
  // prefix: the open prefix of the balance mode ('@' three gains), 0 the SDK's default.
  explicit SimCamera(std::uint16_t pid, char16_t prefix = 0) {
    kusb::sim::set_cameras({});
    kusb::sim::cameras();
    kusb::sim::set_cameras({pid});
    QuilmarDeviceV2 list[QUILMAR_MAX] = {};
    if (Quilmar_EnumV2(list) < 1) return;
    model = *list[0].model;
    std::u16string id = list[0].id;
    if (prefix) {
      if (!id.empty() && std::u16string_view(u"!$&@").find(id[0]) != std::u16string_view::npos) id[0] = prefix;
      else id.insert(id.begin(), prefix);
    }
    cam = Quilmar_Open(id.c_str());
  }
  ~SimCamera() {
    if (cam) cam->Close();
    kusb::sim::set_cameras({});
    kusb::sim::use_environment();
  }
  HQuilmar cam = nullptr;
  QuilmarModelInfoV2 model{};
};

// A UVC device's controls as data: each property with its range, value and mode.
class FakeUvc : public SovrakControls {
 public:
  struct Control {
    SovrakRange range;
    std::int32_t value = 0;
    std::int32_t flags = kSovrakManual;
    bool refuse = false;  // the device keeps its value whatever is written
  };
  std::map<SovrakProperty, Control> controls;
  int writes = 0;

  int range(SovrakProperty p, SovrakRange* r) override {
    auto it = controls.find(p);
    if (it == controls.end()) return kSovrakNotSupported;
    *r = it->second.range;
    return kSovrakOk;
  }
  int get(SovrakProperty p, std::int32_t* v, std::int32_t* f) override {
    auto it = controls.find(p);
    if (it == controls.end()) return kSovrakNotSupported;
    *v = it->second.value;
    *f = it->second.flags;
    return kSovrakOk;
  }
  int set(SovrakProperty p, std::int32_t v, std::int32_t f) override {
    auto it = controls.find(p);
    if (it == controls.end()) return kSovrakNotSupported;
    ++writes;
    Control& c = it->second;
    if (c.refuse || v < c.range.min || v > c.range.max) return kSovrakBadValue;
    c.flags = f;
    if (f & kSovrakManual) c.value = v;
    return kSovrakOk;
  }
};

// A capture-engine device: numbered properties per family with ranges.
class FakeEngine : public kcam::EngineDevice {
 public:
  struct Prop {
    std::int32_t value = 0, min = 0, max = 0, def = 0;
  };
  std::map<std::pair<std::uint32_t, int>, Prop> props;
  std::vector<std::pair<int, std::int32_t>> puts;  // number, value
  int flip = 0, chrome = 0;

  int get(std::uint32_t f, int n, std::int32_t* v) override {
    auto it = props.find({f, n});
    if (it == props.end()) return -1;
    *v = it->second.value;
    return 0;
  }
  int put(std::uint32_t f, int n, std::int32_t v) override {
    puts.push_back({n, v});
    auto it = props.find({f, n});
    if (it == props.end()) return -1;
    it->second.value = v;
    return 0;
  }
  int range(std::uint32_t f, int n, std::int32_t* a, std::int32_t* b, std::int32_t* c) override {
    auto it = props.find({f, n});
    if (it == props.end()) return -1;
    *a = it->second.min, *b = it->second.max, *c = it->second.def;
    return 0;
  }
  int get_flip() override { return flip; }
  int put_flip(int value, int mask) override {
    flip = (flip & ~mask) | (value & mask);
    return 0;
  }
  int get_chrome() override { return chrome; }
  int put_chrome(int grey) override {
    chrome = grey;
    return 0;
  }
  int negative = 0;
  int get_negative() override { return negative; }
  int put_negative(int on) override {
    negative = on;
    return 0;
  }
};

}  // namespace ktest

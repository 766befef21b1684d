// A simulated image-processor camera opened through the C API, its model object and its register log.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera_sdk/core/base_impl.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/usb/sim_isp.h"
#include "tests/camera_sdk/core/sim_fixture.h"

namespace isptest {

using Write = std::pair<std::uint16_t, std::uint16_t>;  // address, value
using Writes = std::vector<Write>;

class IspCamera : public SimFixture {
 protected:
  void TearDown() override {
    if (h_) Quilmar_Close(h_);
    SimFixture::TearDown();
  }

  // Opens the camera of product id pid (USB 3 unless said) at a preview resolution.
  template <class C>
  C* open(std::uint16_t pid, const char16_t* name, std::uint32_t preview = 0) {
    attach({pid});
    kbase::Registry::instance().set_dword(kbase::Hive::CurrentUser, std::u16string(u"Software\\WENDMOR\\capi\\") + name,
                                          u"PreviewSize", preview);
    char buf[16];
    std::snprintf(buf, sizeof buf, "$0-%04x", pid);
    std::u16string id(buf, buf + std::char_traits<char>::length(buf));
    h_ = Quilmar_Open(id.c_str());
    if (!h_) return nullptr;
    return dynamic_cast<C*>(zorvik::impl_of(h_)->device());
  }

  // Sets the simulated logic's version (before the start-up reads it).
  void set_version(std::uint16_t v) {
    cam()->with_model([v](kusb::sim::ModelSim& m, kusb::sim::Registers&) { kusb::sim::isp_state(m)->version = v; });
  }

  // Register writes of the log (FPGA map and sensor buses) in order.
  Writes writes() {
    Writes out;
    for (const auto& e : cam()->log())
      if (e.kind == kusb::sim::LogEntry::Kind::Fpga || e.kind == kusb::sim::LogEntry::Kind::Sensor)
        out.emplace_back(e.index, e.value);
    return out;
  }

  // The writes without the processor settings that the pipeline sends when it is built (balance and
  // matrix switches and values, statistics rectangles).
  Writes model_writes() {
    Writes out;
    for (const auto& e : cam()->log()) {
      const std::uint16_t a = e.index;
      if (e.kind == kusb::sim::LogEntry::Kind::Sensor) out.emplace_back(a, e.value);
      if (e.kind != kusb::sim::LogEntry::Kind::Fpga) continue;
      const bool pipeline = a == 0xF800 || a == 0xFC00 || (a >= 0x6000 && a <= 0x7000) ||
                            (a >= 0xD400 && a <= 0xD800) || (a >= 0x3200 && a <= 0x3800) ||
                            (a >= 0x7200 && a <= 0x7800);
      if (!pipeline) out.emplace_back(a, e.value);
    }
    return out;
  }

  // Frames pulled through the C API until n have come (or 20 s pass).
  std::vector<QuilmarFrameInfoV2> pull(std::size_t n, std::vector<std::uint8_t>& rgb) {
    std::vector<QuilmarFrameInfoV2> frames;
    for (int i = 0; i < 2000 && frames.size() < n; ++i) {
      QuilmarFrameInfoV2 info{};
      if (Quilmar_PullImageV2(h_, nullptr, 24, &info) == S_OK) {
        rgb.assign(static_cast<std::size_t>(info.width) * info.height * 3, 0);
        if (Quilmar_PullImageV2(h_, rgb.data(), 24, &info) == S_OK) frames.push_back(info);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return frames;
  }

  HQuilmar h_ = nullptr;
};

// The pairs of a table as the FPGA writer sends them.
template <class T>
void append(Writes& w, const T& table) {
  for (const auto& p : table)
    if (p.addr != 0xFFFF) w.emplace_back(p.addr, p.value);
}

// A relayed sensor write.
inline Write chip(std::uint8_t c, std::uint8_t offset, std::uint8_t data) {
  return {static_cast<std::uint16_t>(0x1000 + c), static_cast<std::uint16_t>(offset << 8 | data)};
}

}  // namespace isptest

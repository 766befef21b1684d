// A camera whose every answer comes from fuzzer input: the control answers (full or short, or a
// failure), the device descriptor and the bulk reads (length, error, bytes). Shared by the fuzz targets
// that drive the device object and the camera models through the real USB seam.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/usb/usb.h"

namespace kfuzz {

// Reads the input front to back; an exhausted input answers zeros.
struct Script {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::uint32_t u16() { return byte() | (static_cast<std::uint32_t>(byte()) << 8); }
};

class ScriptedDevice final : public kusb::QuietDevice {
 public:
  // tail: how many bytes at the end of each bulk read come whole from the input (trailers live there);
  // the rest gets one input byte per 4 KiB.
  explicit ScriptedDevice(Script* s, std::uint32_t tail = 0) : s_(s), tail_(tail) {}
  std::uint32_t control(bool in, std::uint8_t, std::uint16_t, std::uint16_t, void* data, std::uint32_t length,
                        std::uint32_t* transferred) override {
    const std::uint8_t mode = s_->byte();
    if (mode % 11 == 0) return kusb::kErrGenFailure;
    std::uint32_t got = length;
    if (in) {
      // The camera answers at most what was asked; mode chooses a short or full answer.
      got = (mode & 1) ? std::min<std::uint32_t>(length, s_->u16()) : length;
      auto* b = static_cast<std::uint8_t*>(data);
      for (std::uint32_t i = 0; i < got; ++i) b[i] = s_->byte();
    }
    if (transferred) *transferred = got;
    return kusb::kOk;
  }
  std::uint32_t device_descriptor(std::uint8_t out[18]) override {
    for (int i = 0; i < 18; ++i) out[i] = s_->byte();
    return kusb::kOk;
  }
  std::uint32_t submit_read(unsigned slot, std::uint8_t, void* buffer, std::uint32_t length,
                            kbase::Event* done) override {
    if (slot >= kusb::kMaxSlots) return kusb::kErrInvalidParameter;
    const std::uint8_t mode = s_->byte();
    Result& r = results_[slot];
    r.error = mode % 13 == 0 ? kusb::kErrGenFailure : mode % 17 == 0 ? kusb::kErrOperationAborted : kusb::kOk;
    r.bytes = 0;
    if (r.error == kusb::kOk) {
      r.bytes = (mode & 1) ? std::min<std::uint32_t>(length, s_->u16() * 64u) : length;
      auto* b = static_cast<std::uint8_t*>(buffer);
      for (std::uint32_t i = 0; i < r.bytes && s_->n; i += 4096) b[i] = s_->byte();
      for (std::uint32_t i = r.bytes - std::min(r.bytes, tail_); i < r.bytes && s_->n; ++i) b[i] = s_->byte();
    }
    done->set();
    return kusb::kOk;
  }
  std::uint32_t read_result(unsigned slot, std::uint32_t* bytes) override {
    if (slot >= kusb::kMaxSlots) return kusb::kErrInvalidParameter;
    if (bytes) *bytes = results_[slot].bytes;
    return results_[slot].error;
  }
  bool removed() override { return s_->n == 0 && (s_->p[-1] & 3) == 3; }

 private:
  struct Result {
    std::uint32_t error = 0, bytes = 0;
  };
  Script* s_;
  std::uint32_t tail_;
  Result results_[kusb::kMaxSlots];
};

inline std::unique_ptr<kusb::Device> scripted(std::uint32_t, std::uint16_t, void* ctx) {
  return std::make_unique<ScriptedDevice>(static_cast<Script*>(ctx));
}

}  // namespace kfuzz

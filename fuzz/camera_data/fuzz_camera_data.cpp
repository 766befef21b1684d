// What a camera sends, from the fuzzer: every control answer (lengths and bytes of the register reads,
// the camera data block and its chunks, the EEPROM, the UART) and every bulk read of a frame (length,
// error, bytes) come from the input, and the device object must stay inside its buffers and its limits.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera_sdk/core/cusb.h"
#include "camera_sdk/core/model_table.h"
#include "platform/usb/usb.h"

namespace {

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
  explicit ScriptedDevice(Script* s) : s_(s) {}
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
  Result results_[kusb::kMaxSlots];
};

std::unique_ptr<kusb::Device> scripted(std::uint32_t, std::uint16_t, void* ctx) {
  return std::make_unique<ScriptedDevice>(static_cast<Script*>(ctx));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Script script{data, size};
  kusb::set_device_factory(scripted, &script);
  const zorvik::ModelTableRow* row = zorvik::find_model_row(0x1208);
  if (!row) __builtin_trap();
  {
    zorvik::CUsb dev(0x40000, 2, row->info, u"0-1208");
    if (SUCCEEDED(dev.OpenDevice())) {
      // The camera data block: its size is bounded by the buffer whatever the camera claims.
      std::vector<std::uint8_t> block(65536 + 64, 0xA5);
      const std::uint32_t n = dev.bEEPROMRead(block.data());
      if (n > 65536) __builtin_trap();
      for (std::size_t i = 65536; i < block.size(); ++i)
        if (block[i] != 0xA5) __builtin_trap();
      std::uint16_t v = 0;
      dev.bReadFPGA(0xFFFF, &v);
      std::uint8_t eeprom[64];
      dev.EepromRead(0, eeprom, sizeof eeprom);
      std::uint8_t uart[32];
      const HRESULT u = dev.UartRead(uart, sizeof uart);
      if (u > static_cast<HRESULT>(sizeof uart)) __builtin_trap();
      // One frame of a length the input picks, into a buffer of exactly that length.
      const std::uint32_t frame = 1 + script.u16() * 97u;
      std::vector<std::uint8_t> out(frame);
      kbase::Event stop(kbase::Event::Reset::Manual);
      const int r = dev.UsbGrabFrame(out.data(), &stop, 0x40000, frame, 50);
      if (r > 1 || r < -6) __builtin_trap();
    }
  }
  kusb::set_device_factory(nullptr, nullptr);
  return 0;
}

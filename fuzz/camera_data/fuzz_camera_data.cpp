// What a camera sends, from the fuzzer: every control answer (lengths and bytes of the register reads,
// the camera data block and its chunks, the EEPROM, the UART) and every bulk read of a frame (length,
// error, bytes) come from the input, and the device object must stay inside its buffers and its limits.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera_sdk/core/cusb.h"
#include "camera_sdk/core/model_table.h"
#include "fuzz/camera_data/scripted_device.h"
#include "platform/usb/usb.h"

using kfuzz::Script;
using kfuzz::scripted;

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

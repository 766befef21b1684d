// Programming images and name records from outside: the player walks any image through a camera that
// answers like a healthy, unprotected flash FPGA, and must read nothing outside the image. The image's
// size field and CRC are fixed up first, so the header, block table and blocks are what gets explored.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera_sdk/core/cusb.h"
#include "camera_sdk/core/name_record.h"
#include "camera_sdk/core/programming.h"
#include "platform/usb/camera_protocol.h"
#include "platform/usb/usb.h"

namespace {

namespace proto = kusb::proto;

class Fpga final : public kusb::QuietDevice {
 public:
  std::uint32_t control(bool in, std::uint8_t request, std::uint16_t, std::uint16_t, void* data, std::uint32_t length,
                        std::uint32_t* transferred) override {
    auto* b = static_cast<std::uint8_t*>(data);
    std::uint32_t got = length;
    if (request == proto::req::JtagWrite && !in && length) {
      last_ = b[0];
    } else if (request == proto::req::JtagStatus && in && length) {
      b[0] = 0;
      got = 1;
    } else if (request == proto::req::JtagRead && in) {
      std::memset(b, 0, length);
      if (length) b[0] = last_;
      if (last_ == proto::jtag::IdCode && length >= 5) {
        const std::uint32_t id = 0x1F8101CF;
        for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<std::uint8_t>(id >> (8 * i));
      }
      if (last_ == proto::jtag::UnlockUser || last_ == proto::jtag::UnlockVendor) b[1] = 1;
    } else if (in) {
      std::memset(b, 0, length);
    }
    if (transferred) *transferred = got;
    return kusb::kOk;
  }
  std::uint32_t device_descriptor(std::uint8_t out[18]) override {
    std::memset(out, 0, 18);
    return kusb::kOk;
  }
  std::uint32_t submit_read(unsigned, std::uint8_t, void*, std::uint32_t, kbase::Event*) override {
    return kusb::kErrGenFailure;
  }
  std::uint32_t read_result(unsigned, std::uint32_t* bytes) override {
    if (bytes) *bytes = 0;
    return kusb::kErrGenFailure;
  }

 private:
  std::uint8_t last_ = 0;
};

std::unique_ptr<kusb::Device> fpga(std::uint32_t, std::uint16_t, void*) { return std::make_unique<Fpga>(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (size >= proto::kNameRecordSize) {
    char name[64];
    zorvik::ParseNameRecord(data, name);
  }
  const std::uint32_t action = data[0] % 8;
  // An exact-size copy, so that any read past the image is caught.
  std::vector<std::uint8_t> image(data + 1, data + size);
  if (image.size() >= 61) {
    const std::uint32_t s = static_cast<std::uint32_t>(image.size());
    for (int i = 0; i < 4; ++i) image[25 + i] = static_cast<std::uint8_t>(s >> (8 * i));
    const std::uint16_t crc = zorvik::ImageCrc16(image.data(), s - 2);
    image[s - 2] = static_cast<std::uint8_t>(crc);
    image[s - 1] = static_cast<std::uint8_t>(crc >> 8);
  }
  kusb::set_device_factory(fpga, nullptr);
  zorvik::CUsb dev(0, 0, nullptr, u"0-1208");
  if (SUCCEEDED(dev.OpenInternalHandle())) {
    zorvik::JtagPlayer player(
        &dev, image.data(), image.size(), [](int32_t, void*) {}, nullptr);
    player.Program(action);
  }
  kusb::set_device_factory(nullptr, nullptr);
  return 0;
}

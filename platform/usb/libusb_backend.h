// The libusb-1.0 back end of the USB seam: attached cameras of the maker's vendor id.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/usb/usb.h"

namespace kusb::libusb {

struct Found {
  std::uint16_t pid;
  int bus;
  int address;
};

// Attached cameras in bus/address order; empty when libusb cannot start.
std::vector<Found> list();
// Opens the n-th attached camera (in list() order) of that product id.
std::unique_ptr<Device> open(std::uint16_t pid, std::uint32_t ordinal, std::uint32_t* error);

// libusb error code to the seam's Win32 error number.
std::uint32_t map_error(int libusb_error);

}  // namespace kusb::libusb

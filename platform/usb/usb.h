// Device access for the camera SDK: the seam under the SDK's device object. Two back ends sit behind
// it, libusb-1.0 for attached cameras and the simulated camera (ZORVIK_SIMCAM=N), and code above the
// seam cannot tell them apart. Results are Win32 error numbers (0 = success), which the device object
// turns into HRESULTs as the camera protocol expects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/event.h"

namespace kusb {

// Win32 error numbers the seam reports.
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kErrFileNotFound = 2;
inline constexpr std::uint32_t kErrAccessDenied = 5;
inline constexpr std::uint32_t kErrNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrGenFailure = 31;  // transfer failed; also a removed device
inline constexpr std::uint32_t kErrInvalidParameter = 87;
inline constexpr std::uint32_t kErrSemTimeout = 121;
inline constexpr std::uint32_t kErrOperationAborted = 995;
inline constexpr std::uint32_t kErrIoPending = 997;

// Read slots a device keeps at most (the SDK uses 4).
inline constexpr unsigned kMaxSlots = 26;

// One attached camera. The id is "<instance>-<pid as 4 lower-case hex digits>", the instance being the
// ordinal among attached cameras of that product id (attached ones first, then simulated ones).
// The camera driver names at most this many cameras of one product id ("quilmar-<instance>-<pid>");
// cameras past them are published only by their device interface path.
inline constexpr std::uint32_t kDriverInstances = 8;

struct DeviceEntry {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint32_t instance = 0;
  bool simulated = false;
  // Device interface path ("\\?\usb#vid_0547&pid_1208#<instance>#{interface class}") of a camera
  // the driver has no name for (instance at or past kDriverInstances); empty otherwise.
  std::string path;
};

class Device {
 public:
  virtual ~Device() = default;

  // Vendor control transfer (bmRequestType 0xC0 for in, 0x40 for out). transferred may be null.
  virtual std::uint32_t control(bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index, void* data,
                                std::uint32_t length, std::uint32_t* transferred) = 0;
  // The 18-byte USB device descriptor.
  virtual std::uint32_t device_descriptor(std::uint8_t out[18]) = 0;

  // Starts an asynchronous bulk IN read of up to length bytes into buffer on slot (below kMaxSlots);
  // done is set when it completes. Returns kOk when the read is in flight.
  virtual std::uint32_t submit_read(unsigned slot, std::uint8_t endpoint, void* buffer, std::uint32_t length,
                                    kbase::Event* done) = 0;
  // Outcome of a completed read: error (kOk, kErrOperationAborted, kErrGenFailure ...) and byte count.
  virtual std::uint32_t read_result(unsigned slot, std::uint32_t* bytes) = 0;
  // Cancels every read in flight on the pipe; they complete with kErrOperationAborted.
  virtual std::uint32_t abort_pipe(std::uint8_t endpoint) = 0;
  // Clears a halted pipe.
  virtual std::uint32_t reset_pipe(std::uint8_t endpoint) = 0;
  // Cancels everything in flight and returns only when no completion can touch a buffer any more.
  virtual void cancel_all_and_wait() = 0;
  // True once the camera has gone away.
  virtual bool removed() = 0;

  // Synchronous bulk transfers on other pipes (pipe numbers as the camera numbers them).
  virtual std::uint32_t pipe_read(std::uint8_t pipe, void* data, std::uint32_t length, std::uint32_t* got) = 0;
  virtual std::uint32_t pipe_write(std::uint8_t pipe, const void* data, std::uint32_t length, std::uint32_t* sent) = 0;
};

// A device of tests, fuzzers and benchmarks: no pipe to abort or clear, nothing in flight after a call,
// never removed, no pipes besides the bulk frame pipe.
class QuietDevice : public Device {
 public:
  std::uint32_t abort_pipe(std::uint8_t) override { return kOk; }
  std::uint32_t reset_pipe(std::uint8_t) override { return kOk; }
  void cancel_all_and_wait() override {}
  bool removed() override { return false; }
  std::uint32_t pipe_read(std::uint8_t, void*, std::uint32_t, std::uint32_t* got) override {
    if (got) *got = 0;
    return kErrGenFailure;
  }
  std::uint32_t pipe_write(std::uint8_t, const void*, std::uint32_t, std::uint32_t* sent) override {
    if (sent) *sent = 0;
    return kErrGenFailure;
  }
};

// Every camera attached now: real ones (vendor 0x0547) first, then simulated ones.
std::vector<DeviceEntry> list_devices();
// Opens the camera with that instance number and product id; null with *error set when it is not
// there (kErrFileNotFound) or already open (kErrAccessDenied).
std::unique_ptr<Device> open_device(std::uint32_t instance, std::uint16_t pid, std::uint32_t* error);

// Tests and fuzzers put their own device behind the seam: while a factory is set, open_device asks it
// first and takes what it returns (null falls through to the attached and simulated cameras).
using DeviceFactory = std::unique_ptr<Device> (*)(std::uint32_t instance, std::uint16_t pid, void* context);
void set_device_factory(DeviceFactory factory, void* context);

// "%u-%04x" form of an entry.
std::string device_id(const DeviceEntry& e);
// The entry whose device interface path is path, or null.
const DeviceEntry* find_by_path(const std::vector<DeviceEntry>& list, const std::string& path);

}  // namespace kusb

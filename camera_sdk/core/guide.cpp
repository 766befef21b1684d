/*
 * Sends guide pulses through one port that holds either a camera or a guide adapter. DllST4Connect
 * fills the port, trying cameras with the ST4 flag first and the adapter when none of them opens;
 * DllST4PlusGuide and DllST4PlusGuideState then use whichever is held. All three keep the port's
 * mutex for their whole run, so a disconnect cannot destroy the device in the middle of a request.
 * A connect has to come first, since the other two answer 0 on an empty port.
 */
#include "camera_sdk/core/guide.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "camera_sdk/core/cusb.h"
#include "camera_sdk/core/enumerate.h"
#include "camera_sdk/include/quilmar.h"
#include "platform/usb/camera_protocol.h"

namespace zorvik {

namespace proto = kusb::proto;

namespace {

// The adapter as a hidraw node of the kernel.
class HidrawAdapter final : public GuideAdapter {
 public:
  // Takes over fd, which the destructor closes.
  explicit HidrawAdapter(int fd) : fd_(fd) {}
  ~HidrawAdapter() override { ::close(fd_); }
  bool SetOutputReport(const std::uint8_t* report, std::size_t n) override {
    // The ioctl wants a writable buffer, so the const report is copied; one longer than 64 bytes
    // is refused before it can overrun the copy.
    std::uint8_t buf[64];
    if (n > sizeof buf) return false;
    std::memcpy(buf, report, n);
    return ::ioctl(fd_, HIDIOCSOUTPUT(n), buf) >= 0;
  }
  // On entry the first byte of report must hold the report number, which tells the kernel what to
  // fetch.
  bool GetInputReport(std::uint8_t* report, std::size_t n) override {
    return ::ioctl(fd_, HIDIOCGINPUT(n), report) >= 0;
  }

 private:
  int fd_;
};

std::unique_ptr<GuideAdapter> open_hidraw() {
  DIR* d = ::opendir("/sys/class/hidraw");
  if (!d) return nullptr;
  char want[64];
  // The kernel prints HID_ID as bus, vendor and product in upper-case hexadecimal, and bus 0003 is
  // USB, so whole lines can be compared.
  std::snprintf(want, sizeof want, "HID_ID=0003:%08X:%08X", proto::kGuideAdapterVid, proto::kGuideAdapterPid);
  std::string node;
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, "hidraw", 6) != 0) continue;
    std::ifstream uevent(std::string("/sys/class/hidraw/") + e->d_name + "/device/uevent");
    for (std::string line; std::getline(uevent, line);)
      if (line == want) node = std::string("/dev/") + e->d_name;
    if (!node.empty()) break;  // only the first matching device is tried
  }
  ::closedir(d);
  if (node.empty()) return nullptr;
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<HidrawAdapter>(fd);
}

std::atomic<GuideAdapterOpener> g_opener{nullptr};

// What the port holds: at most one of a camera and an adapter.
struct GuidePort {
  std::mutex m;
  std::unique_ptr<CUsb> camera;
  std::unique_ptr<GuideAdapter> adapter;
};
GuidePort& port() {
  static GuidePort p;
  return p;
}

}  // namespace

void SetGuideAdapterOpener(GuideAdapterOpener opener) { g_opener = opener; }

void GuidePulseReport(std::uint32_t direction, std::uint32_t ms, std::uint8_t out[4]) {
  out[0] = proto::kGuidePulseReport;
  out[1] = static_cast<std::uint8_t>(direction + 0x82);
  // Low byte first: 300 ms goes out as 0x2C, 0x01.
  out[2] = static_cast<std::uint8_t>(ms);
  out[3] = static_cast<std::uint8_t>(ms >> 8);
}

}  // namespace zorvik

using namespace zorvik;

QUILMAR_API(int32_t) DllST4Connect(int32_t connect) {
  GuidePort& p = port();
  std::lock_guard l(p.m);
  if (!connect) {
    if (p.camera) p.camera.reset();  // closes the handle
    else p.adapter.reset();
    return 1;
  }
  // A second connect keeps the device already held.
  if (p.camera || p.adapter) return 1;
  QuilmarDeviceV2 list[QUILMAR_MAX];
  const std::uint32_t n = enumerate(list, false);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!list[i].model || !(list[i].model->flag & QUILMAR_FLAG_ST4)) continue;
    // A camera that does not open is freed at the end of its round, and the next candidate is
    // tried.
    auto dev = std::make_unique<CUsb>(0, 0, list[i].model, list[i].id);
    if (SUCCEEDED(dev->OpenInternalHandle())) {
      p.camera = std::move(dev);
      return 1;
    }
  }
  GuideAdapterOpener opener = g_opener.load();
  p.adapter = opener ? opener() : open_hidraw();
  return p.adapter ? 1 : 0;
}

QUILMAR_API(HRESULT) DllST4PlusGuide(uint32_t direction, uint32_t duration) {
  GuidePort& p = port();
  std::lock_guard l(p.m);
  if (p.camera) return p.camera->GuidePulse(direction, duration);
  if (p.adapter) {
    std::uint8_t report[4];
    GuidePulseReport(direction, duration, report);
    return p.adapter->SetOutputReport(report, sizeof report) ? 1 : 0;
  }
  return 0;
}

QUILMAR_API(int32_t) DllST4PlusGuideState(void) {
  GuidePort& p = port();
  std::lock_guard l(p.m);
  if (p.camera) return p.camera->GuideState() ? 1 : 0;
  if (p.adapter) {
    std::uint8_t report[2] = {proto::kGuideStateReport, 0};
    // A failed read answers 0, the same as a zero state byte.
    return p.adapter->GetInputReport(report, sizeof report) && report[1] != 0 ? 1 : 0;
  }
  return 0;
}

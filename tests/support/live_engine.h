// The simulated camera and the capture engine for a whole test program, and a wait that keeps the
// event loop running. Needs K_BINARY_DIR and K_SOURCE_DIR.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/translation.h"
#include "outside/corvane/corvane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "tests/support/wait.h"

namespace ktest {

// The capture engine with the camera library the tests load (the branding names a program's own) and
// the frame's messages; network_library: the network-camera library's name, or none.
inline void start_engine(const char16_t* network_library = nullptr) {
  corvane_init(kbase::Hive::CurrentUser, u"Testers", u"Kestrane", u"1.0", u"quilmar.dll", "Quilmar", network_library,
               kapp::msg::kCameraEvent, kapp::msg::kVideoFormatChanged, kapp::msg::kCaptureState,
               kapp::msg::kDarkFieldProgress, kapp::msg::kNewFrame, 0, 0, 0, kapp::msg::kRescanCameras, 0, 0, 0,
               kapp::msg::kRefreshCameraDialogs, kapp::msg::kNewCameraName, nullptr, nullptr);
}

class LiveEngineEnv : public ::testing::Environment {
 public:
  // network_library: the network-camera library the engine loads (none when empty).
  explicit LiveEngineEnv(std::string name, std::u16string network_library = {})
      : name_(std::move(name)), network_library_(std::move(network_library)) {}
  void SetUp() override {
    // CTest runs each case in its own process, several at once: one folder per process.
    const auto dir = std::filesystem::path(K_BINARY_DIR) / "test-config" / (name_ + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "run");
    setenv("ZORVIK_SIMCAM", "1", 1);
    setenv("KESTRANE_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    kbase::SettingsStore::instance().set_root(u"Testers", u"Kestrane");
    const std::string texts = std::string(K_SOURCE_DIR) + "/resources/tavrin";
    tavrin_init(std::u16string(texts.begin(), texts.end()).c_str(), u"en");
    kapp::install_translation();
    start_engine(network_library_.empty() ? nullptr : network_library_.c_str());
  }
  void TearDown() override { corvane_fini(); }

 private:
  std::string name_;
  std::u16string network_library_;
};

// The first simulated camera of the engine's device list (an empty id when there is none).
inline kapp::VideoDeviceRequest simulated_camera() {
  kapp::VideoDeviceRequest r;
  CorvaneDevice* list = corvane_enum_device(nullptr);
  for (CorvaneDevice* d = list; d && d->id; ++d)
    if (d->kind == kCorvaneNative) {
      r = {d->id, d->name ? d->name : u"", d->kind};
      break;
    }
  corvane_free_dsvi(list);
  return r;
}

}  // namespace ktest

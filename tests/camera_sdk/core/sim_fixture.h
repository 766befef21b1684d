// Simulated cameras for a test and a private settings folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "camera_sdk/include/quilmar.h"
#include "platform/base/settings_store.h"
#include "platform/usb/simcam.h"

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("sdkcore-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    ::setenv("KESTRANE_CONFIG_DIR", dir_.c_str(), 1);
    kbase::Registry::reset_instance();
    attach({0x1208});
  }
  void TearDown() override {
    kusb::sim::set_cameras({});
    kusb::sim::cameras();
    kusb::sim::use_environment();
    std::filesystem::remove_all(dir_);
  }
  void attach(const std::vector<std::uint16_t>& pids) {
    kusb::sim::set_cameras({});
    kusb::sim::cameras();  // fresh camera objects for every test
    kusb::sim::set_cameras(pids);
  }
  // The only camera attached, of product id pid, opened by its enumerated id (entry filled when given).
  HQuilmar open_alone(std::uint16_t pid, QuilmarDeviceV2* entry = nullptr) {
    attach({pid});
    QuilmarDeviceV2 d[QUILMAR_MAX] = {};
    if (Quilmar_EnumV2(d) != 1u) return nullptr;
    if (entry) *entry = d[0];
    return Quilmar_Open(d[0].id);
  }
  // The simulated VXH808 opened with its settings on and the binned preview (small, fast frames).
  HQuilmar open_small_vxh808() {
    kbase::Registry::instance().set_dword(kbase::Hive::CurrentUser, u"Software\\WENDMOR\\capi\\VXH808", u"PreviewSize",
                                          1);
    return Quilmar_Open(u"$0-1208");
  }
  std::shared_ptr<kusb::sim::Camera> cam(std::size_t i = 0) { return kusb::sim::cameras().at(i); }
  std::filesystem::path dir_;
};

// The start the shot programs share: a clean folder of their own for the settings, the program's
// texts, and the camera pane of a simulated native camera shown unfolded in a style.
#pragma once

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "camera_panel/camera_pane.h"
#include "camera_sdk/include/quilmar.h"
#include "kit/themes.h"
#include "kit/translation.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/usb/protocol_isp.h"
#include "platform/usb/simcam.h"

namespace kshot {

// Before the application is made: the folder emptied and named as the settings' home.
inline void prepare_folder(const std::filesystem::path& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "config");
  setenv("KESTRANE_CONFIG_DIR", (dir / "config").c_str(), 1);
}

// After it: settings of that folder and the English texts.
inline void load_settings_and_texts() {
  kbase::Registry::reset_instance();
  kbase::SettingsStore::instance().set_root(u"Testers", u"Kestrane");
  const std::string texts = std::string(K_SOURCE_DIR) + "/resources/tavrin";
  tavrin_init(std::u16string(texts.begin(), texts.end()).c_str(), u"en");
  kapp::install_translation();
}

// The pane of the simulated VXA101 in a style, every group unfolded, at the top left (the camera
// stays open for the caller to close); no pane and the reason when it cannot be shown.
struct NativePane {
  kcam::CCameraPane* pane = nullptr;
  HQuilmar cam = nullptr;
  const char* why = nullptr;
};

inline NativePane show_native_pane(int style, int height) {
  kusb::sim::set_cameras({kusb::proto::isp::kVxa101Pid});
  QuilmarDeviceV2 list[QUILMAR_MAX] = {};
  if (Quilmar_EnumV2(list) < 1) return {nullptr, nullptr, "no simulated camera"};
  static QuilmarModelInfoV2 model;  // the pane keeps the pointer
  model = *list[0].model;
  HQuilmar cam = Quilmar_Open(list[0].id);
  if (!cam) return {nullptr, nullptr, "the simulated camera did not open"};
  kapp::ApplyUiStyle(style);
  auto* pane = new kcam::CCameraPane(nullptr);
  pane->setWindowTitle(QStringLiteral("Camera"));
  pane->OnCameraChanged(1, cam, kcam::kKindNative, 0, &model);
  pane->CollapseAll(false);
  pane->resize(340, height);
  pane->move(0, 0);
  pane->show();
  return {pane, cam, nullptr};
}

}  // namespace kshot

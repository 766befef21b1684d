// The network families' groups against the network-camera library itself (loaded by name, as the
// program loads it) and its simulated camera behind a local RTSP server: every model of the device
// record gets its layout, and the values the groups write reach the camera and come back.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/color_adjust_group.h"
#include "camera_panel/misc_groups.h"
#include "camera_panel/net_wb_groups.h"
#include "camera_panel/picture_groups.h"
#include "camera_panel/power_frequency_group.h"
#include "camera_panel/uvc_wb_group.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "outside/pellind/pellind.h"
#include "tests/camera_panel/groups/fixtures.h"
#include "tests/support/rtsp_server.h"

namespace kcam {
namespace {

// Loads the library and starts the RTSP server once for all tests, while each test gets its own
// pane and opens its own cameras. The library's functions are called through a process-wide table,
// which SetUp fills and TearDown puts back.
class NetFamily : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW makes an unresolved function fail the load here instead of at its first call. A
    // failed load leaves library_ null, and SetUp then fails each test with a message.
    library_ = dlopen((std::string(K_BINARY_DIR) + "/bin/libpellind.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    server_ = new ktest::RtspServer(120);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(library_, nullptr) << dlerror();
    ASSERT_GT(server_->port(), 0) << "the RTSP server did not start";
    // The table must be saved before the next line overwrites it in place.
    saved_ = kapp::network_camera_functions();
    kapp::bind_network_camera_functions(library_);
    auto& s = kbase::SettingsStore::instance();
    // The settings store is shared by the tests, so the stored device type is set back to 0 before
    // the pane is built.
    s.WriteProfileInt(u"CameraPane", u"DeviceType", 0);
    pane_ = std::make_unique<CCameraPane>(nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an assertion stopped SetUp, so there may be no pane yet.
    // Otherwise the pane lets go of the camera before the camera is stopped.
    if (pane_) pane_->OnCameraChanged(0, nullptr, 0, 0, nullptr);
    pane_.reset();
    // This has to come before the table is put back, because Stop is called through that table.
    if (camera_) f().Stop(camera_);
    kapp::network_camera_functions() = saved_;
    kapp::image_window_hooks().video_window_request = nullptr;
  }
  static const kapp::NetworkCameraFunctions& f() { return kapp::network_camera_functions(); }

  // Opens the simulated camera of a model and makes it the pane's camera.
  HPellind Open(const std::string& words) {
    if (camera_) {
      pane_->OnCameraChanged(0, nullptr, 0, 0, nullptr);
      f().Stop(camera_);
    }
    std::string url = "rtsp://127.0.0.1:" + std::to_string(server_->port()) + "/live";
    if (!words.empty()) url += "#" + words;
    camera_ = f().Open(url.c_str());
    if (camera_) pane_->OnCameraChanged(0x77, camera_, kKindNetwork, 0, nullptr);
    return camera_;
  }
  // Asks the library, not the dialog, for the camera's value. No test writes -12345, so a call
  // that reports success without filling in v shows up as a wrong value.
  int Para(int n) {
    int v = -12345;
    EXPECT_EQ(f().get_Para(camera_, n, &v), 0) << "parameter " << n;
    return v;
  }
  template <class T>
  static T* Item(CCameraBaseDlg* d, int id) {
    // The cast gives null when the item is of another class, so T must match the widget the dialog
    // made for that id.
    return qobject_cast<T*>(d->item(id));
  }
  static QString Text(CCameraBaseDlg* d, int id) { return Item<QLabel>(d, id)->text(); }

  static inline void* library_ = nullptr;
  static inline ktest::RtspServer* server_ = nullptr;
  kapp::NetworkCameraFunctions saved_;
  std::unique_ptr<CCameraPane> pane_;
  HPellind camera_ = nullptr;
};

// Opens the six models one after another in the same pane, so each layout also has to replace the
// one before it.
TEST_F(NetFamily, EveryModelGetsItsLayoutWithItsWhiteBalanceGroup) {
  struct Row {
    const char* words;
    std::uint32_t device_type;
    CCameraBaseDlg* (*white_balance)(const CCameraPane&);
    std::vector<int> groups;
  };
  using P = const CCameraPane&;
  // The lists are compared in order with group_ids(), so they fix the groups' sequence as well as
  // their presence.
  const std::vector<int> net = {kGroupCapture, kGroupExposure, kGroupWhiteBalance, kGroupColorAdjust,
                                kGroupPower,   kGroupCodec,    kGroupBps,          kGroupColor,
                                kGroupFlip,    kGroupDfc,      kGroupMisc};
  std::vector<int> check = net;
  // The two models with the continuous box have the same layout without the codec group.
  check.erase(std::find(check.begin(), check.end(), kGroupCodec));
  // The network UVC model has neither the codec nor the bit rate group.
  const std::vector<int> uvc = {kGroupCapture, kGroupExposure, kGroupWhiteBalance, kGroupColorAdjust, kGroupPower,
                                kGroupColor,   kGroupFlip,     kGroupDfc,          kGroupMisc};
  const Row rows[] = {
      {"", kDevNet, [](P p) -> CCameraBaseDlg* { return p.net_once_wb_group(); }, net},
      {"check", kDevNetCheck, [](P p) -> CCameraBaseDlg* { return p.net_check_wb_group(); }, check},
      {"gain", kDevNetGain, [](P p) -> CCameraBaseDlg* { return p.net_once_gain_wb_group(); }, net},
      {"checkgain", kDevNetCheckGain, [](P p) -> CCameraBaseDlg* { return p.net_check_gain_wb_group(); }, check},
      {"4k", kDevNet4k, [](P p) -> CCameraBaseDlg* { return p.net_4k_wb_group(); }, net},
      {"uvc", kDevNetUvc, [](P p) -> CCameraBaseDlg* { return p.uvc_white_balance_group(); }, uvc},
  };
  for (const Row& r : rows) {
    // Names the model in every failure message of this round.
    SCOPED_TRACE(r.words);
    ASSERT_NE(Open(r.words), nullptr);
    EXPECT_EQ(pane_->camera().device_type, r.device_type);
    EXPECT_EQ(pane_->group_ids(), r.groups);
    EXPECT_EQ(pane_->group_dialog(kGroupWhiteBalance), r.white_balance(*pane_));
    // The network UVC camera's picture controls are the UVC group's, the others the native one's.
    EXPECT_EQ(pane_->group_dialog(kGroupColorAdjust),
              r.device_type == kDevNetUvc ? static_cast<CCameraBaseDlg*>(pane_->uvc_color_adjust_group())
                                          : static_cast<CCameraBaseDlg*>(pane_->color_adjust_group()));
    // One power frequency group serves all six models.
    EXPECT_EQ(pane_->group_dialog(kGroupPower), pane_->uvc_power_group());
    // Every group's caption carries its picture.
    for (const QToolButton* caption : pane_->findChildren<QToolButton*>()) {
      // The pane may hold other tool buttons; those with a groupId property are the captions.
      if (caption->property("groupId").isValid()) {
        EXPECT_FALSE(caption->icon().isNull()) << caption->property("groupId").toInt();
      }
    }
  }
}

TEST_F(NetFamily, TemperatureAndTintReachTheCameraAndOnePushSettlesOnTheCamerasValues) {
  ASSERT_NE(Open(""), nullptr);
  CCameraNetWBBaseDlg* wb = pane_->net_once_wb_group();
  auto* temp = Item<QSlider>(wb, kIdTempSlider);
  auto* tint = Item<QSlider>(wb, kIdTintSlider);
  ASSERT_TRUE(temp->isEnabled());
  EXPECT_TRUE(Item<QPushButton>(wb, kIdWhiteBalance)->isEnabled());
  EXPECT_EQ(temp->value(), 6503);  // the camera's own value
  temp->setValue(4800);
  tint->setValue(1500);
  EXPECT_EQ(Para(kPellindTemperature), 4800);
  EXPECT_EQ(Para(kPellindTint), 1500);
  EXPECT_EQ(Text(wb, kIdTempText), "4800");
  // A report while the slider is held waits; the release shows what the camera has.
  temp->setSliderDown(true);
  temp->setValue(5200);
  // The 3000 is told to the dialog alone and is not written to the camera. After the release both
  // the slider and the camera therefore stand at 5200, and the 3000 is dropped.
  wb->ShowNetworkValue(kPellindTemperature, 3000);
  EXPECT_EQ(temp->value(), 5200);
  temp->setSliderDown(false);
  EXPECT_EQ(temp->value(), 5200);
  EXPECT_EQ(Para(kPellindTemperature), 5200);
  wb->ShowNetworkValue(kPellindTemperature, 3000);
  EXPECT_EQ(temp->value(), 3000);
  // One push: the simulated camera measures at once and settles on neutral values.
  Item<QPushButton>(wb, kIdWhiteBalance)->click();
  EXPECT_EQ(temp->value(), 6503);
  EXPECT_EQ(tint->value(), 1000);
  // Defaults: the record's defaults written.
  temp->setValue(9000);
  Item<QPushButton>(wb, kIdWbDefaults)->click();
  EXPECT_EQ(Para(kPellindTemperature), 6503);
  // The gain model has no temperature: this group is disabled for it, the gain group is not.
  ASSERT_NE(Open("gain"), nullptr);
  // temp and wb still point to live widgets: a change of model disables a group that does not
  // apply but does not destroy it.
  EXPECT_FALSE(temp->isEnabled());
  EXPECT_FALSE(Item<QPushButton>(wb, kIdWhiteBalance)->isEnabled());
  EXPECT_TRUE(Item<QSlider>(pane_->net_once_gain_wb_group(), kIdRedSlider)->isEnabled());
}

TEST_F(NetFamily, TheContinuousBoxSwitchesTheCamerasWhiteBalanceAndFreesTheSliders) {
  ASSERT_NE(Open("check"), nullptr);
  CCameraNetWBBaseDlg* wb = pane_->net_check_wb_group();
  auto* box = Item<QCheckBox>(wb, kIdAutoWb);
  ASSERT_TRUE(box->isEnabled());
  EXPECT_FALSE(box->isChecked());
  box->click();
  // Mode 1 is the camera's continuous white balance, which takes the slider away; mode 0 gives it
  // back, and the tint of 700 then reaches the camera.
  EXPECT_EQ(Para(kPellindWhiteBalanceMode), 1);
  EXPECT_FALSE(Item<QSlider>(wb, kIdTempSlider)->isEnabled());
  box->click();
  EXPECT_EQ(Para(kPellindWhiteBalanceMode), 0);
  EXPECT_TRUE(Item<QSlider>(wb, kIdTempSlider)->isEnabled());
  Item<QSlider>(wb, kIdTintSlider)->setValue(700);
  EXPECT_EQ(Para(kPellindTint), 700);
}

TEST_F(NetFamily, GainsOfTheGainModelsAndTheFourKModesReachTheCamera) {
  struct Row {
    const char* words;
    // The getter is stored as a member function pointer, so that one loop can run three different
    // groups. The 4K group also has its own id for the defaults button.
    CCameraNetGainWBDlg* (CCameraPane::*group)() const;
    int defaults;
  };
  for (const Row& r : {Row{"gain", &CCameraPane::net_once_gain_wb_group, kIdWbDefaults},
                       Row{"checkgain", &CCameraPane::net_check_gain_wb_group, kIdWbDefaults},
                       Row{"4k", &CCameraPane::net_4k_wb_group, kIdGainDefaults}}) {
    SCOPED_TRACE(r.words);
    ASSERT_NE(Open(r.words), nullptr);
    // unique_ptr has no ->* operator, so the call goes through the raw pointer.
    CCameraNetGainWBDlg* wb = (pane_.get()->*r.group)();
    const int sliders[] = {kIdRedSlider, kIdGreenSlider, kIdBlueSlider};
    const int params[] = {kPellindRedGain, kPellindGreenGain, kPellindBlueGain};
    // The 4K group has white balance modes, so Manual is chosen before its gain sliders are
    // expected to work.
    if (std::string(r.words) == "4k") Item<QRadioButton>(wb, kIdWbManual)->click();
    for (int i = 0; i < 3; ++i) {
      auto* s = Item<QSlider>(wb, sliders[i]);
      ASSERT_TRUE(s->isEnabled());
      EXPECT_EQ(s->minimum(), -127);
      // The channels get 10, 20 and 30, so gains sent to the wrong channel would be noticed.
      s->setValue(10 * (i + 1));
      EXPECT_EQ(Para(params[i]), 10 * (i + 1));
    }
    Item<QPushButton>(wb, r.defaults)->click();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Para(params[i]), 0);
  }
  // The 4K model: Global Auto and ROI leave the gains to the camera; ROI shows its area while open.
  std::vector<int> told;
  kapp::image_window_hooks().video_window_request = [&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    // The hook can receive other requests too; kept are the area flags for white balance, where w
    // is 1 for a shown area and 0 for a hidden one.
    if (m == kapp::msg::kLiveAreaFlag && l == kAreaWhiteBalance) told.push_back(int(w));
  };
  CCameraNetGainWBDlg* k4 = pane_->net_4k_wb_group();
  pane_->SetGroupCollapsed(kGroupWhiteBalance, false);
  Item<QRadioButton>(k4, kIdWbRoi)->click();
  // The camera's mode numbers are 2 for ROI and 1 for Global Auto.
  EXPECT_EQ(Para(kPellindWhiteBalanceMode), 2);
  EXPECT_FALSE(Item<QSlider>(k4, kIdRedSlider)->isEnabled());
  // back() on an empty vector is undefined, so the test stops here if nothing was told.
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), 1);
  Item<QRadioButton>(k4, kIdWbGlobalAuto)->click();
  EXPECT_EQ(Para(kPellindWhiteBalanceMode), 1);
  EXPECT_EQ(told.back(), 0);
  // A camera change tells the area as the group stands.
  Item<QRadioButton>(k4, kIdWbRoi)->click();
  // Cleared after the click, so the 1 expected below has to come from the camera change. The same
  // camera handed over again counts as one.
  told.clear();
  pane_->OnCameraChanged(0x77, camera_, kKindNetwork, 0, nullptr);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), 1);
}

TEST_F(NetFamily, PictureControlsPowerFrequencySharpnessDenoiseFlipsAndGreyReachTheCamera) {
  ASSERT_NE(Open(""), nullptr);
  CCameraHSBNtvDlg* hsb = pane_->color_adjust_group();
  // Each control gets a value of its own, so a slider wired to the wrong parameter would fail.
  const struct {
    int slider, parameter, value;
  } controls[] = {{kIdHueSlider, kPellindHue, -40},
                  {kIdSatSlider, kPellindSaturation, 200},
                  {kIdBrightSlider, kPellindBrightness, 12},
                  {kIdContrastSlider, kPellindContrast, -30},
                  {kIdGammaSlider, kPellindGamma, 150}};
  for (const auto& c : controls) {
    auto* s = Item<QSlider>(hsb, c.slider);
    ASSERT_TRUE(s->isEnabled()) << c.parameter;
    s->setValue(c.value);
    EXPECT_EQ(Para(c.parameter), c.value);
  }
  // This group shows gamma in hundredths, so the parameter 150 reads 1.50.
  EXPECT_EQ(Text(hsb, kIdGammaText), "1.50");
  Item<QPushButton>(hsb, kIdHsbDefaults)->click();
  EXPECT_EQ(Para(kPellindSaturation), 128);
  EXPECT_EQ(Para(kPellindGamma), 100);

  CCameraLsUvcDlg* hz = pane_->uvc_power_group();
  EXPECT_TRUE(Item<QRadioButton>(hz, kIdHz50)->isChecked());  // the camera starts at 50 Hz
  // The parameter's codes are 0 for 60 Hz, 1 for 50 Hz and 2 for DC, which is not the order of the
  // frequencies.
  Item<QRadioButton>(hz, kIdHzDc)->click();
  EXPECT_EQ(Para(kPellindPowerFrequency), 2);
  Item<QRadioButton>(hz, kIdHz60)->click();
  EXPECT_EQ(Para(kPellindPowerFrequency), 0);
  hz->ShowNetworkValue(1);
  EXPECT_TRUE(Item<QRadioButton>(hz, kIdHz50)->isChecked());

  CCameraMiscUvcNetDlg* misc = pane_->misc_uvc_net_group();
  for (auto [slider, parameter] : {std::pair{kIdSharpSlider, kPellindSharpness}, {kIdDenoiseSlider, kPellindDenoise}}) {
    auto* s = Item<QSlider>(misc, slider);
    ASSERT_TRUE(s->isEnabled()) << parameter;
    s->setValue(7);
    EXPECT_EQ(Para(parameter), 7);
  }

  // Flips and grey go through the library's own calls: the parameters the record does not number.
  CCameraFlipDlg* flip = pane_->flip_group();
  Item<QCheckBox>(flip, kIdFlipHorizontal)->click();
  int v = 0;
  EXPECT_EQ(f().get_HFlip(camera_, &v), 0);
  EXPECT_EQ(v, 1);
  Item<QCheckBox>(flip, kIdFlipVertical)->click();
  EXPECT_EQ(f().get_VFlip(camera_, &v), 0);
  EXPECT_EQ(v, 1);
  Item<QRadioButton>(pane_->mode_group(), kIdGray)->click();
  // Chrome reads 1 when the picture is grey.
  EXPECT_EQ(f().get_Chrome(camera_, &v), 0);
  EXPECT_EQ(v, 1);
  // Read back by a fresh look.
  pane_->OnCameraChanged(0x77, camera_, kKindNetwork, 0, nullptr);
  EXPECT_TRUE(Item<QCheckBox>(flip, kIdFlipHorizontal)->isChecked());
  EXPECT_TRUE(Item<QRadioButton>(pane_->mode_group(), kIdGray)->isChecked());
}

TEST_F(NetFamily, TheNetworkUvcCameraTakesItsPictureControlsInTheUvcGroup) {
  ASSERT_NE(Open("uvc"), nullptr);
  CCameraHSBUvcDlg* hsb = pane_->uvc_color_adjust_group();
  auto* gamma = Item<QSlider>(hsb, kIdGammaSlider);
  ASSERT_TRUE(gamma->isEnabled());
  gamma->setValue(120);
  EXPECT_EQ(Para(kPellindGamma), 120);
  // The UVC group shows gamma as the plain parameter, 120, where the native group would divide it
  // by a hundred.
  EXPECT_EQ(Text(hsb, kIdGammaText), "120");
  // The change is reported to the pane, not to a dialog, so this also checks that the pane passes
  // it on to the group this model uses.
  pane_->OnNetworkOptionChanged(kPellindContrast, 33);
  EXPECT_EQ(Item<QSlider>(hsb, kIdContrastSlider)->value(), 33);
  Item<QPushButton>(hsb, kIdHsbDefaults)->click();
  EXPECT_EQ(Para(kPellindGamma), 100);
}

TEST_F(NetFamily, TheLibraryServesAutofocusZonesAndTakesTheDarkFieldCall) {
  ASSERT_NE(Open("4k,af"), nullptr);
  EXPECT_TRUE(pane_->camera().caps.SupportAF);
  EXPECT_TRUE(pane_->has_group(kGroupAf));
  // The device record is read as raw bytes at fixed offsets; memcpy avoids any demand on the
  // alignment of the fields.
  const auto* dev = static_cast<const std::uint8_t*>(f().get_Device(camera_));
  std::uint32_t grid = 0;
  // Both variables start at values other than those expected, so a field that was not copied would
  // fail.
  std::int32_t served = 1;
  std::memcpy(&grid, dev + kPellindAfGrid, 4);
  std::memcpy(&served, dev + kPellindAfGrid - 4, 4);
  EXPECT_EQ(served, 0);
  // The upper 16 bits hold 5 and the lower 16 bits hold 3. That makes 15 zones, numbered 0 to 14,
  // which is why 14 is taken below and 15 refused.
  EXPECT_EQ(grid, (5u << 16) | 3u);
  EXPECT_EQ(f().put_Para(camera_, kPellindAfZone, 14), 0);
  EXPECT_LT(f().put_Para(camera_, kPellindAfZone, 15), 0);  // past the last zone
  // The refused 15 must leave the earlier 14 in place.
  EXPECT_EQ(Para(kPellindAfZone), 14);
  // The 4K model's white balance area, in the middle of the picture.
  EXPECT_EQ(Para(kPellindWbLeft), 320 * 2 / 5);
  // With a width of 320 the area starts at 128 and is 64 wide, which leaves 128 on the right as
  // well.
  EXPECT_EQ(Para(kPellindWbWidth), 320 / 5);
  // Three bytes a pixel make 960 bytes a row, already a multiple of four, so the rows need no
  // padding.
  std::vector<std::uint8_t> pixels(320 * 3 * 240, 7);
  EXPECT_EQ(f().Dfc(camera_, pixels.data(), 320, 240), 0);
  // The call is accepted and the first byte of the picture keeps its 7; a null picture is refused
  // with a negative result.
  EXPECT_EQ(pixels[0], 7);
  EXPECT_LT(f().Dfc(camera_, nullptr, 320, 240), 0);
}

}  // namespace
}  // namespace kcam

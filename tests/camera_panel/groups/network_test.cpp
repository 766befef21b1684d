// The network-camera side of the pane: the device record read at a camera change, the layouts of
// network cameras, the exposure group over numbered parameters, the bandwidth and codec groups and
// the camera's own reports, the misc groups' sharpness, denoise and negative, against a fake
// network-camera library put into the bound functions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/capture_group.h"
#include "camera_panel/exposure_group.h"
#include "camera_panel/exposure_scale.h"
#include "camera_panel/misc_groups.h"
#include "camera_panel/network_groups.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "outside/pellind/pellind.h"
#include "tests/camera_panel/groups/fixtures.h"

namespace kcam {
namespace {

// Drives a whole camera pane against an in-memory camera and checks both what the widgets show and
// what reaches the camera. Each pane test clears the kept settings, binds the fake functions,
// builds a camera record and then hands the camera's handle to OnCameraChanged, which reads the
// record and picks the layout. From there control runs two ways: widget actions arrive through
// put_Para, put_Negative or a window hook, and the camera's own changes are played in through
// OnNetworkOptionChanged. The function table, the hooks and the settings are shared by the whole
// process, so they have to be in place before a pane attaches and put back afterwards.
constexpr std::uintptr_t kHandle = 0x52;

// One network camera: its device record, its parameters and the writes it was given.
struct FakeNetCamera {
  // Raw bytes at the library's own offsets. Fields go in and out by memcpy because a byte array
  // promises no alignment for 32-bit reads.
  std::uint8_t device[kPellindDeviceBytes] = {};
  // Current values by parameter number. A number missing here is one the camera refuses to read or
  // write.
  std::map<int, int> params;
  // Accepted put_Para calls in order. Tests that change params directly leave no entry, so the
  // list holds just what the pane sent.
  std::vector<std::pair<int, int>> writes;
  int negative = 0;
  int width = 0, height = 0, still_width = 0, still_height = 0;  // get_Size, get_CapSize

  // Each offered entry is {number, minimum, maximum, default}, and the parameter starts at its
  // default. The capability bits steer the device type: 0 gives kDevNet and 0x10 gives
  // kDevNetCheck.
  FakeNetCamera(std::initializer_list<std::array<int, 4>> offered, std::uint32_t capability = 0) {
    for (int n = 0; n < 64; ++n) {
      // A leading 1 marks a slot as not served. All 64 slots need it first, since a zeroed slot
      // would read as served with an empty range.
      const std::int32_t off = 1;
      std::memcpy(device + kPellindOptions + 16 * n, &off, 4);
    }
    for (const auto& o : offered) {
      // The parameter number selects the slot and is not stored in it. {kBandwidth, 1024, 65536,
      // 8192} becomes the four integers 0, 1024, 65536, 8192 at 16 * kBandwidth past the start of
      // the options.
      const std::int32_t v[4] = {0, o[1], o[2], o[3]};
      std::memcpy(device + kPellindOptions + 16 * o[0], v, 16);
      params[o[0]] = o[3];
    }
    std::memcpy(device + kPellindFlags, &capability, 4);
    const std::int32_t n = 3;
    std::memcpy(device + kPellindCodecCount, &n, 4);
    // Three codes of four characters each, copied without the terminating zero. Every fake camera
    // carries this table, also one without the codec parameter, so the codec group has to depend
    // on the parameter and not on the table.
    std::memcpy(device + kPellindCodecs, "H264H265MJPG", 12);
  }
  // The handle is the address of this object, which lets the plain functions below find their
  // camera without a registry. It is valid just as long as the object lives and stays where it is.
  HPellind handle() { return reinterpret_cast<HPellind>(this); }
  static FakeNetCamera* of(HPellind h) { return reinterpret_cast<FakeNetCamera*>(h); }
};

// The bound functions point at the fake for the test's life.
struct FakeLibrary {
  // Initialised before the constructor body runs, so it holds the table as it was before the body
  // empties it.
  kapp::NetworkCameraFunctions saved = kapp::network_camera_functions();
  FakeLibrary() {
    auto& f = kapp::network_camera_functions();
    // Empties the whole table first, so a function not set below stays unbound instead of reaching
    // a real library.
    f = {};
    f.get_Device = [](HPellind h) -> const void* { return FakeNetCamera::of(h)->device; };
    f.get_Para = [](HPellind h, int n, int* v) {
      auto& p = FakeNetCamera::of(h)->params;
      // Fails without touching *v, so a caller that ignores the result keeps whatever it had
      // there.
      if (!p.count(n)) return -1;
      *v = p[n];
      return 0;
    };
    f.put_Para = [](HPellind h, int n, int v) {
      FakeNetCamera* c = FakeNetCamera::of(h);
      // A refused write changes nothing and is not logged in writes.
      if (!c->params.count(n)) return -1;
      c->params[n] = v;
      c->writes.emplace_back(n, v);
      return 0;
    };
    f.get_Negative = [](HPellind h, int* v) {
      *v = FakeNetCamera::of(h)->negative;
      return 0;
    };
    f.put_Negative = [](HPellind h, int v) {
      FakeNetCamera::of(h)->negative = v;
      return 0;
    };
    f.get_Size = [](HPellind h, int* w, int* ht) {
      *w = FakeNetCamera::of(h)->width, *ht = FakeNetCamera::of(h)->height;
      return 0;
    };
    f.get_CapSize = [](HPellind h, int* w, int* ht) {
      *w = FakeNetCamera::of(h)->still_width, *ht = FakeNetCamera::of(h)->still_height;
      return 0;
    };
    // Works on the device record, not on a handle. Sizes are pairs of 32-bit integers, 8 bytes
    // apart: index 1 has its width at byte 8 and its height at byte 12 of the table. An index
    // outside 0 to n - 1 fails and leaves the outputs alone.
    f.get_Size_ById = [](const void* dev, int i, int* w, int* ht) {
      const auto* d = static_cast<const std::uint8_t*>(dev);
      std::int32_t n = 0;
      std::memcpy(&n, d + kPellindSizeCount, 4);
      if (i < 0 || i >= n) return -1;
      std::memcpy(w, d + kPellindSizes + 8 * i, 4);
      std::memcpy(ht, d + kPellindSizes + 8 * i + 4, 4);
      return 0;
    };
    // Returns the number of codes and writes four bytes for each with no terminator, so three
    // codes need a buffer of at least 12 bytes.
    f.get_Codec = [](const void* dev, char* out) {
      std::int32_t n = 0;
      std::memcpy(&n, static_cast<const std::uint8_t*>(dev) + kPellindCodecCount, 4);
      std::memcpy(out, static_cast<const std::uint8_t*>(dev) + kPellindCodecs, 4 * std::size_t(n));
      return int(n);
    };
  }
  ~FakeLibrary() { kapp::network_camera_functions() = saved; }
};

// Gives null when the id is absent or belongs to another widget type, so a wrong id or type shows
// up as a crash at the point of use.
template <class T>
T* item(CCameraBaseDlg* d, int id) {
  return qobject_cast<T*>(d->item(id));
}

QString text_of(CCameraBaseDlg* d, int id) { return item<QLabel>(d, id)->text(); }

// The store is one instance for the whole process and the pane keeps its device profile there.
// Resetting it before a pane is built stops one test's camera from shaping the next test's layout.
void clear_pane_settings() {
  auto& s = kbase::SettingsStore::instance();
  s.WriteProfileInt(u"CameraPane", u"DeviceType", 0);
  for (const char16_t* v : {u"SupportBps", u"SupportCodec", u"SupportAF"}) s.WriteProfileInt(u"CameraPane", v, 0);
}

// A camera that serves exposure, gain, target, automatic exposure, bandwidth and codec.
FakeNetCamera full_camera() {
  return FakeNetCamera{{{netp::kExposure, 100, 2000000, 40000},
                        {netp::kGain, 100, 1600, 100},
                        {netp::kTarget, 16, 220, 110},
                        {netp::kAutoExposure, 0, 1, 0},
                        {netp::kBandwidth, 1024, 65536, 8192},
                        {netp::kCodec, 0, 2, 0}}};
}

TEST(NetworkTexts, FourccsAndBandwidthsAsTheGroupsShowThem) {
  EXPECT_EQ(fourcc_text(0), "RGB");
  EXPECT_EQ(fourcc_text(0x47504A4D), "MJPG");  // lowest byte first
  EXPECT_EQ(fourcc_text(0x32595559), "YUY2");
  // The unit shown is 1024: 10240 / 1024 gives 10.0 and 1536 / 1024 gives 1.5. Zero is written
  // without a decimal.
  EXPECT_EQ(bandwidth_text(10240), "10.0");
  EXPECT_EQ(bandwidth_text(0), "0");
  EXPECT_EQ(bandwidth_text(1536), "1.5");
  // A null camera gives an empty list instead of a failure.
  EXPECT_TRUE(EnumCodecCapabilities(0).empty());
}

TEST(NetworkPane, TheRecordDecidesTheLayoutAndItsGroups) {
  clear_pane_settings();
  FakeLibrary lib;
  FakeNetCamera cam = full_camera();
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(kHandle, cam.handle(), kKindNetwork, 0, nullptr);
  EXPECT_EQ(pane.camera().device_type, kDevNet);
  EXPECT_TRUE(pane.camera().caps.SupportBps);
  EXPECT_TRUE(pane.camera().caps.SupportCodec);
  EXPECT_TRUE(pane.has_group(kGroupBps));
  EXPECT_TRUE(pane.has_group(kGroupCodec));
  EXPECT_TRUE(pane.has_group(kGroupExposure));

  // A camera without bandwidth and codec, of the check-box model, has neither group.
  FakeNetCamera plain{{{netp::kExposure, 100, 2000000, 40000}}, 0x10};
  // The connection value is the same as before and only the library handle differs, so the pane
  // must read the new record and not take an equal kHandle for the same camera.
  pane.OnCameraChanged(kHandle, plain.handle(), kKindNetwork, 0, nullptr);
  EXPECT_EQ(pane.camera().device_type, kDevNetCheck);
  EXPECT_FALSE(pane.has_group(kGroupBps));
  EXPECT_FALSE(pane.has_group(kGroupCodec));
  // Closed: the groups let go and disable.
  pane.OnCameraChanged(0, nullptr, 0, 0, nullptr);
  EXPECT_FALSE(item<QSlider>(pane.exposure_group(), kIdTimeSlider)->isEnabled());
}

TEST(NetworkBandwidth, ShowsTheRangeWritesMovesAndIgnoresReportsWhileDragged) {
  clear_pane_settings();
  FakeLibrary lib;
  FakeNetCamera cam = full_camera();
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(kHandle, cam.handle(), kKindNetwork, 0, nullptr);
  CCameraBpsDlg* g = pane.bandwidth_group();
  auto* slider = item<QSlider>(g, kIdBpsSlider);
  EXPECT_TRUE(slider->isEnabled());
  // 65536 / 1024 is 64.0 and the minimum 1024 / 1024 is 1.0, both taken from the record's range.
  EXPECT_EQ(text_of(g, kIdBpsMaxText), "64.0");
  EXPECT_EQ(text_of(g, kIdBpsMinText), "1.0");
  EXPECT_EQ(slider->value(), 8192);
  EXPECT_EQ(text_of(g, kIdBpsText), "8.0");

  slider->setValue(10240);  // a key press: written and read back
  EXPECT_EQ(cam.params[netp::kBandwidth], 10240);
  EXPECT_EQ(text_of(g, kIdBpsText), "10.0");

  // Marks the slider as held, as a mouse press would. setValue alone counts as a key press or a
  // click.
  slider->setSliderDown(true);
  slider->setValue(20480);
  EXPECT_TRUE(g->dragging());
  pane.OnNetworkOptionChanged(netp::kBandwidth, 4096);  // under the user's hand: stays
  EXPECT_EQ(slider->value(), 20480);
  slider->setSliderDown(false);
  EXPECT_FALSE(g->dragging());
  EXPECT_EQ(slider->value(), 20480);  // the camera's value after the release
  // The fake's parameter has not been set to 4096, so the slider can reach it just from the value
  // carried by the report.
  pane.OnNetworkOptionChanged(netp::kBandwidth, 4096);
  EXPECT_EQ(slider->value(), 4096);
  EXPECT_EQ(text_of(g, kIdBpsText), "4.0");

  // Defaults writes the fourth number of the record's entry, 8192, to the camera and moves the
  // slider with it.
  item<QPushButton>(g, kIdBpsDefaults)->click();
  EXPECT_EQ(cam.params[netp::kBandwidth], 8192);
  EXPECT_EQ(slider->value(), 8192);

  // A parameter the camera does not serve is not routed.
  FakeNetCamera none{{{netp::kExposure, 100, 2000000, 40000}}};
  pane.OnCameraChanged(kHandle, none.handle(), kKindNetwork, 0, nullptr);
  // The group object outlives the camera change, so g is still valid here. With no entry for
  // bandwidth the range falls to zero, which is shown as "0".
  EXPECT_FALSE(item<QSlider>(g, kIdBpsSlider)->isEnabled());
  EXPECT_EQ(text_of(g, kIdBpsMaxText), "0");
}

TEST(NetworkCodec, ListsTheCamerasCodesAndHandsTheChoiceToTheLiveWindow) {
  clear_pane_settings();
  FakeLibrary lib;
  FakeNetCamera cam = full_camera();
  // The parameter is an index into the record's table of codes, so 1 stands for the second one,
  // H265.
  cam.params[netp::kCodec] = 1;
  std::vector<std::uint32_t> asked;
  auto& hook = kapp::image_window_hooks().set_video_codec;
  const auto saved = hook;
  // Records the requested index in place of a live window and answers that the change was taken.
  // It refers to the local vector, so the former hook has to return before the test ends.
  hook = [&](std::uint32_t c) {
    asked.push_back(c);
    return true;
  };
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(kHandle, cam.handle(), kKindNetwork, 0, nullptr);
  QComboBox* list = pane.codec_group()->list();
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->itemText(2), "MJPG");
  EXPECT_EQ(list->currentIndex(), 1);
  // Emits the signal of a user's choice. setCurrentIndex does not emit it, which is why the list
  // can be moved further down without that counting as a choice.
  list->activated(2);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], 2u);
  // The camera says it switched: the list follows and the live window is told; the same index twice
  // tells nothing.
  pane.OnNetworkOptionChanged(netp::kCodec, 0);
  EXPECT_EQ(list->currentIndex(), 0);
  pane.OnNetworkOptionChanged(netp::kCodec, 0);
  // The 2 comes from the user's choice and the 0 from the first report. The repeated report added
  // nothing.
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{2, 0}));
  // Defaults: the record's default index, only when another is shown.
  list->setCurrentIndex(2);
  item<QPushButton>(pane.codec_group(), kIdCodecDefaults)->click();
  EXPECT_EQ(list->currentIndex(), 0);
  EXPECT_EQ(asked.back(), 0u);
  hook = saved;
}

// The capture group lists the record's live sizes with the current one chosen, and the still size
// when the camera reports one; a live size other than the current one goes to the live window.
TEST(NetworkCapture, TheLiveSizesOfTheRecordAndTheStillSizeTheCameraReports) {
  clear_pane_settings();
  FakeLibrary lib;
  FakeNetCamera cam = full_camera();
  // The count comes first, followed by the width and height pairs. The copies below split it: 4
  // bytes for the count, then 3 * 8 = 24 bytes for the pairs.
  const std::int32_t sizes[] = {3, 1920, 1080, 1280, 720, 640, 480};
  std::memcpy(cam.device + kPellindSizeCount, sizes, 4);
  std::memcpy(cam.device + kPellindSizes, sizes + 1, 24);
  // Matches the second pair, so the live list has to start at index 1.
  cam.width = 1280, cam.height = 720;
  cam.still_width = 3840, cam.still_height = 2160;
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> asked;
  auto& hook = kapp::image_window_hooks().video_window_request;
  const auto saved = hook;
  hook = [&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    // Other requests pass through the same hook, so only the resolution choice is kept.
    if (m == kapp::msg::kResolutionChosen) asked.emplace_back(w, l);
  };
  {
    CCameraPane pane(nullptr);
    pane.OnCameraChanged(kHandle, cam.handle(), kKindNetwork, 0, nullptr);
    CCameraPreviewDlg* g = pane.capture_group();
    ASSERT_NE(g, nullptr);
    QComboBox* live = g->live_list();
    ASSERT_EQ(live->count(), 3);
    EXPECT_EQ(live->itemText(0), "1920 x 1080");
    EXPECT_EQ(live->currentIndex(), 1);
    EXPECT_TRUE(live->isEnabled());
    ASSERT_EQ(g->still_list()->count(), 1);
    EXPECT_EQ(g->still_list()->itemText(0), "3840 x 2160");
    EXPECT_TRUE(g->still_list()->isEnabled());
    // setCurrentIndex emits the index change but no user choice, so this list reacts to any change
    // of index.
    live->setCurrentIndex(2);
    // Lets a request that was posted rather than made directly arrive before the check.
    QApplication::processEvents();
    // The request carries the index 2, not the size. A single entry also shows that filling the
    // list and selecting the current size asked for nothing.
    EXPECT_EQ(asked, (std::vector<std::pair<std::uintptr_t, std::intptr_t>>{{2, 0}}));
  }
  // No still size: the still list stays empty and disabled; an unknown current size picks the first.
  cam.still_width = 0;
  // 800 x 720 is in none of the three pairs, so the list falls back to index 0.
  cam.width = 800;
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(kHandle, cam.handle(), kKindNetwork, 0, nullptr);
  EXPECT_EQ(pane.capture_group()->still_list()->count(), 0);
  EXPECT_FALSE(pane.capture_group()->still_list()->isEnabled());
  EXPECT_EQ(pane.capture_group()->live_list()->currentIndex(), 0);
  hook = saved;
}

TEST(NetworkExposure, NumberedParametersDriveTheGroupAndTheCameraIsFollowed) {
  clear_pane_settings();
  FakeLibrary lib;
  FakeNetCamera cam = full_camera();
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(kHandle, cam.handle(), kKindNetwork, 0, nullptr);
  CCameraExposureNtvDlg* g = pane.exposure_group();
  EXPECT_TRUE(g->manual_allowed());
  auto* ae = item<QCheckBox>(g, kIdAutoExposure);
  auto* time = item<QSlider>(g, kIdTimeSlider);
  auto* gain = item<QSlider>(g, kIdGainSlider);
  EXPECT_TRUE(ae->isEnabled());
  EXPECT_TRUE(time->isEnabled());
  EXPECT_EQ(g->current_time(), 40000u);
  EXPECT_EQ(item<QLabel>(g, kIdGainText)->text(), "100");  // the camera's own units

  // Switching automatic exposure on takes time and gain out of the user's hands, and the second
  // click below gives them back.
  ae->click();
  EXPECT_EQ(cam.params[netp::kAutoExposure], 1);
  EXPECT_FALSE(time->isEnabled());
  EXPECT_FALSE(gain->isEnabled());
  ae->click();
  EXPECT_TRUE(time->isEnabled());

  gain->setValue(400);
  // Slider moves in this group may wait to be sent together. Flushing sends the waiting value now,
  // so the check does not depend on a timer.
  g->FlushPending();
  EXPECT_EQ(cam.params[netp::kGain], 400);
  // The slider runs on positions of the exposure scale, not on microseconds. Its end must still
  // give exactly the range's maximum, 2000000, without rounding.
  time->setValue(time->maximum());
  g->FlushPending();
  EXPECT_EQ(cam.params[netp::kExposure], 2000000);

  // The camera's own changes, except under a dragging hand.
  pane.OnNetworkOptionChanged(netp::kGain, 800);
  EXPECT_EQ(gain->value(), 800);
  gain->setSliderDown(true);
  gain->setValue(900);
  pane.OnNetworkOptionChanged(netp::kGain, 300);
  EXPECT_EQ(gain->value(), 900);
  gain->setSliderDown(false);
  // Sends what the drag left waiting, so that it cannot interfere with the exposure steps that
  // follow.
  g->FlushPending();
  // The stored value and the report agree, so the result holds whether the group uses the reported
  // number or reads the camera again.
  cam.params[netp::kExposure] = 5000;
  pane.OnNetworkOptionChanged(netp::kExposure, 5000);
  EXPECT_EQ(g->current_time(), 5000u);
  EXPECT_EQ(time->value(), int(ExposureToSliderPos(5000, 100, 2000000)));
  pane.OnNetworkOptionChanged(netp::kAutoExposure, 1);
  EXPECT_TRUE(ae->isChecked());
  // Back to manual before Defaults is pressed, so that time and gain can be set.
  pane.OnNetworkOptionChanged(netp::kAutoExposure, 0);

  // Defaults: the record's target, time and gain; automatic exposure as it was.
  item<QPushButton>(g, kIdDefaults)->click();
  EXPECT_EQ(cam.params[netp::kTarget], 110);
  EXPECT_EQ(cam.params[netp::kExposure], 40000);
  EXPECT_EQ(cam.params[netp::kGain], 100);
  EXPECT_EQ(cam.params[netp::kAutoExposure], 0);
}

TEST(NetworkExposure, WithoutItsAutomaticExposureInTheNumberedCallsNothingManualIsOffered) {
  clear_pane_settings();
  FakeLibrary lib;
  FakeNetCamera cam{{{netp::kExposure, 100, 2000000, 40000}, {netp::kTarget, 16, 220, 110}}};
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(kHandle, cam.handle(), kKindNetwork, 0, nullptr);
  CCameraExposureNtvDlg* g = pane.exposure_group();
  EXPECT_FALSE(g->manual_allowed());
  EXPECT_FALSE(item<QCheckBox>(g, kIdAutoExposure)->isEnabled());
  EXPECT_FALSE(item<QSlider>(g, kIdTimeSlider)->isEnabled());
  EXPECT_FALSE(item<QPushButton>(g, kIdDefaults)->isEnabled());
  // Qt ignores click() on a disabled button. The empty list afterwards also shows that attaching
  // the camera wrote nothing to it.
  item<QPushButton>(g, kIdDefaults)->click();
  EXPECT_TRUE(cam.writes.empty());
}

TEST(NetworkMisc, SharpnessAndDenoiseByParameterWithTheCamerasOwnValueAfterADrag) {
  clear_pane_settings();
  FakeLibrary lib;
  FakeNetCamera cam{{{netp::kExposure, 100, 2000000, 40000}, {kNetSharpness, 0, 100, 50}, {kNetDenoise, 0, 20, 10}}};
  // Differs from the default of 50, so a slider at 60 proves that the current value was read and
  // not the default.
  cam.params[kNetSharpness] = 60;
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(kHandle, cam.handle(), kKindNetwork, 0, nullptr);
  ASSERT_EQ(pane.camera().device_type, kDevNet);
  CCameraMiscUvcNetDlg* g = pane.misc_uvc_net_group();
  ASSERT_EQ(pane.group_dialog(kGroupMisc), static_cast<CCameraBaseDlg*>(g));
  auto* sharp = item<QSlider>(g, kIdSharpSlider);
  auto* denoise = item<QSlider>(g, kIdDenoiseSlider);
  EXPECT_EQ(sharp->maximum(), 100);
  EXPECT_EQ(sharp->value(), 60);
  EXPECT_EQ(text_of(g, kIdDenoiseText), "10");

  // Every step of a drag is sent; the camera's reports wait for the release, which shows its value.
  sharp->setSliderDown(true);
  // Three steps give three writes with no flush between, unlike the exposure group, where moves
  // may wait.
  for (int v : {61, 62, 63}) sharp->setValue(v);
  EXPECT_EQ(cam.writes,
            (std::vector<std::pair<int, int>>{{kNetSharpness, 61}, {kNetSharpness, 62}, {kNetSharpness, 63}}));
  // The report is dropped, not kept for later: after the release the slider shows the camera's 62
  // and not this 20.
  pane.OnNetworkOptionChanged(kNetSharpness, 20);
  EXPECT_EQ(sharp->value(), 63);
  cam.params[kNetSharpness] = 62;  // the camera settled on another value
  sharp->setSliderDown(false);
  EXPECT_EQ(sharp->value(), 62);
  EXPECT_EQ(text_of(g, kIdSharpText), "62");
  pane.OnNetworkOptionChanged(kNetSharpness, 20);
  EXPECT_EQ(sharp->value(), 20);
  pane.OnNetworkOptionChanged(kNetDenoise, 3);
  EXPECT_EQ(denoise->value(), 3);

  // Negative has its own pair of library calls and no parameter number, so it does not appear in
  // writes.
  item<QCheckBox>(g, kIdMiscNegative)->click();
  EXPECT_EQ(cam.negative, 1);
  // Drops the entries of the drag, so the next comparison sees just what Defaults sends, sharpness
  // before denoise.
  cam.writes.clear();
  item<QPushButton>(g, kIdMiscDefaults)->click();
  EXPECT_EQ(cam.writes, (std::vector<std::pair<int, int>>{{kNetSharpness, 50}, {kNetDenoise, 10}}));
  EXPECT_EQ(cam.negative, 0);

  // A camera without the two parameters: empty ranges, nothing to move, negative still there.
  FakeNetCamera plain{{{netp::kExposure, 100, 2000000, 40000}}};
  pane.OnCameraChanged(kHandle, plain.handle(), kKindNetwork, 0, nullptr);
  EXPECT_FALSE(sharp->isEnabled());
  EXPECT_FALSE(denoise->isEnabled());
  EXPECT_EQ(sharp->maximum(), 0);
  EXPECT_EQ(text_of(g, kIdSharpText), "0");
  EXPECT_TRUE(item<QCheckBox>(g, kIdMiscNegative)->isEnabled());
}

TEST(NetworkMisc, CheckBoxModelsGetTheNativeGroupWithTheNegativeOnly) {
  clear_pane_settings();
  FakeLibrary lib;
  FakeNetCamera cam{{{netp::kExposure, 100, 2000000, 40000}}, 0x10};
  // Set before the camera is attached, so the ticked box can come only from reading the camera.
  cam.negative = 1;
  CCameraPane pane(nullptr);
  pane.OnCameraChanged(kHandle, cam.handle(), kKindNetwork, 0, nullptr);
  ASSERT_EQ(pane.camera().device_type, kDevNetCheck);
  CCameraMiscNtvDlg* g = pane.misc_group();
  ASSERT_EQ(pane.group_dialog(kGroupMisc), static_cast<CCameraBaseDlg*>(g));
  EXPECT_TRUE(item<QCheckBox>(g, kIdMiscNegative)->isChecked());
  EXPECT_FALSE(item<QCheckBox>(g, kIdMiscLowNoise)->isEnabled());
  EXPECT_FALSE(item<QComboBox>(g, kIdMiscTone)->isEnabled()) << "no tone curve to send to";
  item<QCheckBox>(g, kIdMiscNegative)->click();
  EXPECT_EQ(cam.negative, 0);
  // Turns negative on again, so that Defaults has something to clear.
  item<QCheckBox>(g, kIdMiscNegative)->click();
  item<QPushButton>(g, kIdMiscDefaults)->click();
  EXPECT_EQ(cam.negative, 0);
}

}  // namespace
}  // namespace kcam

// The capture and resolution group against a simulated raw colour camera: the lists it shows, the
// capture format it stores and hands to the still road, and Record pressed twice (its commands go
// to the main frame as message 1151).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/capture_group.h"
#include "camera_panel/picture_groups.h"
#include "camera_panel/trigger_group.h"
#include "fixtures.h"
#include "kit/capture_choice.h"
#include "kit/frame_services.h"
#include "kit/messages.h"
#include "platform/ui/frame.h"
#include "platform/usb/protocol_raw.h"

using namespace kcam;

namespace {

constexpr std::uintptr_t kHandle = 0x61;

// The main frame as far as the camera pane reaches it: it keeps the commands message 1151 brings.
class FrameStub : public ui::FrameWindow, public kapp::FrameServices {
 public:
  explicit FrameStub(std::vector<std::uint32_t>& commands) : commands_(commands) { kapp::bind_frame(this); }
  ~FrameStub() override { kapp::unbind_frame(this); }
  ui::LRESULT window_proc(ui::Message& m) override {
    if (m.id == kapp::msg::kSidebarCommand) commands_.push_back(static_cast<std::uint32_t>(m.wParam));
    return ui::FrameWindow::window_proc(m);
  }
  ui::FrameWindow* window() override { return this; }
  int status_layout_kind() const override { return 0; }
  void set_video_status_text(const QString&, int, int) override {}
  void set_stitch_status_icon(int) override {}
  void set_zoom_combo_text(unsigned, unsigned) override {}
  QToolBar* main_toolbar() override { return nullptr; }
  void SetCameraBusyFlag(bool, std::uint32_t) override {}
  std::uint32_t camera_busy_flags() const override { return 0; }
  ui::Hwnd video_frame() const override { return ui::Hwnd::null; }
  void set_video_frame(ui::Hwnd) override {}
  kapp::MagnificationTable* magnification_table() override { return nullptr; }
  kapp::TargetList* target_list() override { return nullptr; }
  PlexaraFramePushFn live_stitch_feeder() const override { return nullptr; }
  PlexaraFramePushFn live_edf_feeder() const override { return nullptr; }
  bool can_batch_save() const override { return false; }
  bool batch_save(const std::vector<kapp::SaveableView*>&) override { return false; }
  void set_full_screen(bool) override {}
  void add_command_target(ui::CommandTarget*) override {}
  void set_database_auto_connect(std::function<void()>) override {}
  void set_wait_dialog(std::function<void(std::uint32_t)>) override {}

 private:
  std::vector<std::uint32_t>& commands_;
};

class CaptureGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    kbase::SettingsStore::instance().WriteProfileInt(u"CameraPreview", u"eCapture", 2);
    sim = std::make_unique<ktest::SimCamera>(kusb::proto::raw::kVxd404Pid);
    ASSERT_NE(sim->cam, nullptr);
    frame = std::make_unique<FrameStub>(commands);
    pane = std::make_unique<CCameraPane>(nullptr);
    pane->resize(320, 900);
    pane->show();
    pane->OnCameraChanged(kHandle, sim->cam, kKindNative, 0, &sim->model);
    group = pane->capture_group();
    ASSERT_NE(group, nullptr);
  }
  void TearDown() override {
    pane.reset();
    sim.reset();
    frame.reset();
  }
  std::unique_ptr<ktest::SimCamera> sim;
  std::unique_ptr<CCameraPane> pane;
  CCameraPreviewDlg* group = nullptr;
  std::vector<std::uint32_t> commands;
  std::unique_ptr<FrameStub> frame;
};

TEST_F(CaptureGroup, ListsTheCameraSizesAndTheFormatsItsRawOutputAllows) {
  ASSERT_FALSE(pane->group_ids().empty());
  EXPECT_EQ(pane->group_ids().front(), kGroupCapture);
  const int n = sim->cam->get_ResolutionNumber();
  ASSERT_GT(n, 0);
  EXPECT_EQ(group->live_list()->count(), n);
  std::uint32_t index = 0;
  ASSERT_GE(sim->cam->get_eSize(&index), 0);
  EXPECT_EQ(group->live_list()->currentIndex(), int(index));
  std::int32_t w = 0, h = 0;
  sim->cam->get_Resolution(0, &w, &h);
  EXPECT_EQ(group->live_list()->itemText(0), QStringLiteral("%1 x %2").arg(w).arg(h));

  std::uint32_t fourcc = 0, bits = 0;
  ASSERT_GE(sim->cam->get_RawFormat(&fourcc, &bits), 0);
  QStringList formats;
  for (int i = 0; i < group->format_list()->count(); ++i) formats << group->format_list()->itemText(i);
  const QStringList expected = bits >= 9 ? QStringList{"RGB24", "RAW", "RGB48"} : QStringList{"RGB24", "RAW"};
  EXPECT_EQ(formats, expected);
  // The stored RGB48 stays only when the camera gives more than 8 bits.
  EXPECT_EQ(group->capture_format(), bits >= 9 ? 2 : 0);
}

TEST_F(CaptureGroup, AChosenFormatIsStoredAndReachesTheStillRoad) {
  group->format_list()->setCurrentIndex(1);
  EXPECT_EQ(group->capture_format(), 1);
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(u"CameraPreview", u"eCapture", -1), 1);
  ASSERT_TRUE(kapp::capture_choice().capture_format);
  EXPECT_EQ(kapp::capture_choice().capture_format(), 1);
  // Without a camera the list is empty and disabled.
  pane->OnCameraChanged(0, nullptr, 0, 0, nullptr);
  EXPECT_EQ(group->format_list()->count(), 0);
  EXPECT_FALSE(group->format_list()->isEnabled());
}

TEST_F(CaptureGroup, RecordPressedTwiceSendsOneCommandAndWorksAgainAfterAStartThatFailed) {
  auto* record = qobject_cast<QPushButton*>(group->item(kIdRecord));
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->isEnabled());
  record->click();
  record->click();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(commands, (std::vector<std::uint32_t>{kCmdStartStopRecord}));
  // Nothing started (no live window here): the button is not left dead.
  EXPECT_FALSE(group->record_pending());
  record->click();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(commands.size(), 2u);
  qobject_cast<QPushButton*>(group->item(kIdSnap))->click();
  QApplication::processEvents();
  EXPECT_EQ(commands.back(), kCmdCaptureImage);
}

QStringList texts(const QComboBox* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
  return out;
}

// The bit depth chosen in the pane refills the formats of the group that shows them (the capture
// group, or a trigger camera's trigger group): RGB48 only at the deep depth, and a chosen RGB48 falls
// back to RGB24 at 8 bits. A camera opened again shows the depth it has and the formats that go with
// it.
TEST(BitDepthFormats, TheFormatListFollowsTheDepthChosenInThePane) {
  const struct {
    std::uint16_t pid;
    const char* model;
  } kCases[] = {{kusb::proto::raw::kVxd404Pid, "VXD404"}, {kusb::proto::raw::kVxj909Pid, "VXJ909"}};
  const QStringList eight{"RGB24", "RAW"}, deep{"RGB24", "RAW", "RGB48"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.model);
    kbase::SettingsStore::instance().WriteProfileInt(u"CameraPreview", u"eCapture", 0);
    kbase::SettingsStore::instance().WriteProfileInt(u"CameraTrigger", u"eCapture", 0);
    std::vector<std::uint32_t> commands;
    FrameStub frame(commands);
    auto sim = std::make_unique<ktest::SimCamera>(c.pid);
    ASSERT_NE(sim->cam, nullptr);
    CCameraPane pane(nullptr);
    pane.resize(320, 900);
    pane.show();
    pane.OnCameraChanged(kHandle, sim->cam, kKindNative, 0, &sim->model);
    ASSERT_EQ(pane.camera().format_type, kFormatBitDepth);
    const bool trigger = pane.camera().device_type == kDevTrigger1 || pane.camera().device_type == kDevTrigger2;
    QComboBox* formats = trigger ? pane.trigger_group()->format_list() : pane.capture_group()->format_list();
    auto format = [&] {
      return trigger ? pane.trigger_group()->capture_format() : pane.capture_group()->capture_format();
    };
    CCameraBitDepthDlg* bd = pane.bit_depth_group();
    auto* to8 = qobject_cast<QRadioButton*>(bd->item(kIdBits8));
    auto* toDeep = qobject_cast<QRadioButton*>(bd->item(kIdBitsDeep));
    ASSERT_TRUE(to8 && toDeep);

    const struct {
      QRadioButton* button;
      const QStringList& formats;
    } kSteps[] = {{toDeep, deep}, {to8, eight}, {toDeep, deep}};
    for (const auto& step : kSteps) {
      step.button->click();
      EXPECT_EQ(texts(formats), step.formats) << step.button->text().toStdString();
    }
    // RGB48 chosen at 12 bits, then 8 bits: the list loses it and the format becomes RGB24.
    formats->setCurrentIndex(formats->findText("RGB48"));
    EXPECT_EQ(format(), 2);
    to8->click();
    EXPECT_EQ(format(), 0);
    EXPECT_EQ(formats->currentText(), "RGB24");

    // The camera closed and opened again: the pane shows the depth the camera has now, and its formats.
    toDeep->click();
    pane.OnCameraChanged(0, nullptr, 0, 0, nullptr);
    sim = std::make_unique<ktest::SimCamera>(c.pid);
    ASSERT_NE(sim->cam, nullptr);
    pane.OnCameraChanged(kHandle, sim->cam, kKindNative, 0, &sim->model);
    std::int32_t depth = -1;
    ASSERT_GE(sim->cam->get_Option(kOptionBitDepth, &depth), 0);
    EXPECT_EQ(toDeep->isChecked(), depth != 0);
    EXPECT_EQ(texts(formats), depth ? deep : eight);
    pane.OnCameraChanged(0, nullptr, 0, 0, nullptr);
  }
}

}  // namespace

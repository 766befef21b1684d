// The capture and resolution group against a simulated raw colour camera: the lists it shows, the
// capture format it stores and hands to the still road, and Record pressed twice (its commands go
// to the main frame as message 1151).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <memory>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/capture_group.h"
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

}  // namespace

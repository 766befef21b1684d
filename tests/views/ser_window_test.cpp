// SER windows on the offscreen platform: the file stays open in the view, and Next and Previous
// Frame, the position slider and Delete step through it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSlider>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "files/ser.h"
#include "kit/identity.h"
#include "platform/ui/message_box.h"
#include "platform/ui/window.h"
#include "tests/support/test_files.h"
#include "views/text.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kviews {
namespace {

// The offscreen application comes from view_test.cpp, which shares this test program.

constexpr std::uint32_t kSide = 8;

// A mono SER file whose frame n is filled with the level 10 × (n + 1).
void write_frames(const std::filesystem::path& path, int count) {
  SerWriter w;
  ASSERT_TRUE(w.open(path, kSerMono, kSide, kSide, 8));
  for (int n = 0; n < count; ++n) {
    std::vector<std::uint8_t> frame(kSide * kSide, static_cast<std::uint8_t>(10 * (n + 1)));
    ASSERT_TRUE(w.add_frame(frame.data(), frame.size()));
  }
  ASSERT_TRUE(w.close());
}

struct SerWindow : ::testing::Test {
  ktest::TempDir dir{"ser_window"};
  std::unique_ptr<CVantorFrame> frame;
  CVantorView* view = nullptr;
  std::vector<QString> boxes;
  int answer = ui::IDYES;

  void SetUp() override {
    kapp::IsAstronomyEdition = true;
    ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return answer;
    });
  }
  void TearDown() override {
    frame.reset();
    ui::set_message_box_sink({});
    kapp::IsAstronomyEdition = false;
  }
  bool open(const std::filesystem::path& path) {
    frame = std::make_unique<CVantorFrame>(kKindSer);
    view = frame->view();
    frame->resize(200, 200);
    frame->show();
    return view->OpenFile(path.u16string());
  }
  // The level the view shows (the blue byte of its first pixel).
  int level() const { return view->image() ? kimage::dib_view(view->image())->row(0)[0] : -1; }
  bool enabled(std::uint32_t id) {
    ui::CommandState s;
    s.id = id;
    view->OnUpdateCmd(s);
    return s.enabled;
  }
  QSlider* slider() const { return frame->position_slider(); }
  // A command, then the frame it asked for (frames are read on a worker).
  void step(std::uint32_t id) {
    view->OnCmdMsg(id, 0);
    view->WaitForSerFrame();
  }
};

TEST_F(SerWindow, StepsThroughTheFramesByCommandAndSlider) {
  const auto path = dir.path() / "four.ser";
  write_frames(path, 4);
  ASSERT_TRUE(open(path));
  EXPECT_EQ(level(), 10);
  EXPECT_EQ(slider()->minimum(), 1);
  EXPECT_EQ(slider()->maximum(), 4);
  EXPECT_EQ(slider()->value(), 1);
  EXPECT_FALSE(enabled(cmd::kSerPreviousFrame));
  EXPECT_TRUE(enabled(cmd::kSerNextFrame));

  step(cmd::kSerNextFrame);
  EXPECT_EQ(level(), 20);
  EXPECT_EQ(slider()->value(), 2);
  EXPECT_TRUE(enabled(cmd::kSerPreviousFrame));

  slider()->setValue(4);  // as a person drags or keys it
  view->WaitForSerFrame();
  EXPECT_EQ(level(), 40);
  EXPECT_EQ(view->ser_file()->current, 3);
  EXPECT_FALSE(enabled(cmd::kSerNextFrame));

  step(cmd::kSerPreviousFrame);
  EXPECT_EQ(level(), 30);
  EXPECT_EQ(slider()->value(), 3);
}

// A step returns before its frame is read; steps asked meanwhile are one read of the last frame
// asked, so a held key neither waits on the disk nor queues a read per repeat.
TEST_F(SerWindow, StepsAreReadOnAWorkerAndRepeatsWhileReadingGoToTheLastOne) {
  const auto path = dir.path() / "five.ser";
  write_frames(path, 5);
  ASSERT_TRUE(open(path));
  for (int n = 0; n < 3; ++n) view->OnCmdMsg(cmd::kSerNextFrame, 0);
  EXPECT_EQ(level(), 10);  // nothing read on this thread yet
  EXPECT_TRUE(view->ser_frame_reading());
  EXPECT_EQ(view->ser_frame_asked(), 3);
  EXPECT_EQ(slider()->value(), 4);
  std::vector<int> shown;
  while (view->ser_frame_reading()) {
    ui::pump_messages();
    if (shown.empty() || shown.back() != level()) shown.push_back(level());
  }
  EXPECT_EQ(level(), 40);
  EXPECT_EQ(view->ser_file()->current, 3);
  for (int l : shown) EXPECT_TRUE(l == 10 || l == 20 || l == 40) << l;  // frame 3 (30) never read
  EXPECT_TRUE(enabled(cmd::kSerNextFrame));
  step(cmd::kSerNextFrame);
  EXPECT_EQ(level(), 50);
  EXPECT_FALSE(enabled(cmd::kSerNextFrame));
}

TEST_F(SerWindow, DeleteAsksAndRemovesTheCurrentFrameFromTheFile) {
  const auto path = dir.path() / "three.ser";
  write_frames(path, 3);
  ASSERT_TRUE(open(path));
  step(cmd::kSerNextFrame);  // frame 2 of 3 (level 20)

  answer = ui::IDNO;
  view->OnCmdMsg(cmd::kDelete, 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], tr_key(u"ids_pddeletesure"));
  EXPECT_EQ(+view->ser_file()->header.frame_count, 3u);

  answer = ui::IDYES;
  step(cmd::kDelete);
  EXPECT_EQ(+view->ser_file()->header.frame_count, 2u);
  EXPECT_EQ(level(), 30);  // the frame after the deleted one
  EXPECT_EQ(slider()->maximum(), 2);
  EXPECT_EQ(slider()->value(), 2);

  step(cmd::kSerPreviousFrame);
  EXPECT_EQ(level(), 10);
  // One frame left: Delete is off, the file keeps it.
  view->OnCmdMsg(cmd::kDelete, 0);
  EXPECT_EQ(+view->ser_file()->header.frame_count, 1u);
  EXPECT_FALSE(enabled(cmd::kDelete));
  frame.reset();
  SerFile reread;
  ASSERT_EQ(OpenSerFile(path, &reread), 0);
  EXPECT_EQ(+reread.header.frame_count, 1u);
}

TEST_F(SerWindow, ADamagedFileIsRefusedWithItsReason) {
  const auto path = dir.path() / "bad.ser";
  std::ofstream(path, std::ios::binary) << std::string(178, '\0');  // no "LUCAM-RECORDER"
  EXPECT_FALSE(open(path));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].startsWith(tr_key(u"ids_errorfile")));
  EXPECT_EQ(view->ser_file(), nullptr);
}

}  // namespace
}  // namespace kviews

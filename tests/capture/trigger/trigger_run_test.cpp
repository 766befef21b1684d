// Trigger and sequence runs of the trigger group against the simulated CCD camera (software and
// external trigger): the frames asked for arrive, in order, each with the trigger-mode exposure;
// runs stop; a camera that stops answering ends the run with a message. The trigger-time texts
// and the watchdog's time-out as tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "camera_panel/camera_record.h"
#include "camera_panel/trigger_group.h"
#include "camera_panel/trigger_ids.h"
#include "camera_sdk/include/quilmar.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/translation.h"
#include "kit/trigger_state.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "platform/usb/protocol_ccd.h"
#include "platform/usb/sim_ccd.h"
#include "platform/usb/simcam.h"
#include "tests/support/translated_app.h"

namespace {

// Registering during static initialisation puts the environment in place before the first test
// runs. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ktest::TranslatedAppEnv("trigger"));

// ---- tables ------------------------------------------------------------------------------------

TEST(TriggerTime, TextsAddUpAndAreCheckedAgainstTheRange) {
  using kcam::TimeParse;
  // The time is compared for every status but NotNumber, the field only for NotNumber. Fields
  // count from 0 in the order minutes, seconds, milliseconds, microseconds.
  struct Row {
    kcam::TriggerTimeText in;
    TimeParse status;
    std::uint64_t time;
    int field;
  };
  // In the first row 1 s + 500 ms + 250 us gives 1500250 us. Empty fields count as zero, and a
  // fraction is accepted in milliseconds but not in microseconds, the smallest unit.
  const Row rows[] = {
      {{"", "1", "500", "250"}, TimeParse::Ok, 1500250, 0},
      {{"", "", "", "60"}, TimeParse::Ok, 60, 0},
      {{"", "0", "0.5", ""}, TimeParse::Ok, 500, 0},
      {{"2", "", "", ""}, TimeParse::Ok, 120000000, 0},
      {{"", "", "", "59"}, TimeParse::OutOfRange, 59, 0},
      {{"61", "", "", ""}, TimeParse::OutOfRange, 3660000000ull, 0},
      {{"", "1x", "", ""}, TimeParse::NotNumber, 0, 1},
      {{"", "", "", "1.5"}, TimeParse::NotNumber, 0, 3},
      {{"", "", "-3", ""}, TimeParse::NotNumber, 0, 2},
  };
  for (const Row& r : rows) {
    // The range runs from 60 us to one hour. The lower limit itself is accepted: 60 passes and 59
    // does not.
    const kcam::TimeParseResult got = kcam::ParseTriggerTimeText(r.in, 60, 3600000000u);
    EXPECT_EQ(got.status, r.status) << r.in.seconds.toStdString() << "/" << r.in.micros.toStdString();
    // A time out of range still comes back as the full sum, so 61 minutes gives 3660000000 and is
    // not cut to the limit.
    if (r.status != TimeParse::NotNumber) EXPECT_EQ(got.time, r.time);
    else EXPECT_EQ(got.field, r.field);
  }
}

TEST(TriggerTime, ShownTimesLeaveMinutesOutBelowAMinute) {
  // 61234567 us splits into 60000000 + 1000000 + 234000 + 567.
  const kcam::TriggerTimeText a = kcam::TriggerTimeTexts(61234567, 3600000000u);
  EXPECT_EQ(a.minutes, "1");
  EXPECT_EQ(a.seconds, "1");
  EXPECT_EQ(a.millis, "234");
  EXPECT_EQ(a.micros, "567");
  // Here both the time and the upper limit are below a minute, so the minutes come back as empty
  // text and not as "0".
  const kcam::TriggerTimeText b = kcam::TriggerTimeTexts(1234567, 15000000);
  EXPECT_TRUE(b.minutes.isEmpty());
  EXPECT_EQ(b.seconds, "1");
}

TEST(TriggerTimeout, LargerOfTheScaledTimeAndTheFloor) {
  // The time is given in microseconds, the result in milliseconds. 100 ms scaled by 102 percent
  // plus 4000 is 4102, while 100 + 8000 is 8100.
  EXPECT_EQ(kcam::TriggerTimeoutMs(100000, 102, 4000, 8000), 8100u);          // floor wins
  // One hour is 3600000 ms: scaled by 102 percent it is 3672000, plus 4000 gives 3676000, more
  // than 3600000 + 8000.
  EXPECT_EQ(kcam::TriggerTimeoutMs(3600000000u, 102, 4000, 8000), 3676000u);  // scaled wins
  EXPECT_EQ(kcam::TriggerTimeoutMs(0, 102, 4000, 8000), 8000u);
}

// ---- runs against the simulated camera -------------------------------------------------------------

struct Frames {
  // Guards the numbers, which the camera's raw callback adds to while the test reads them.
  std::mutex lock;
  std::vector<std::uint32_t> numbers;  // the sensor's frame numbers, in the order they arrived
  // Written before the raw callback is registered and not changed afterwards, so the callback
  // reads it without the lock.
  std::size_t pixels = 0;
};

// Opens one simulated camera and builds the trigger dialog around it, but does not start the
// stream: tests call start() when they need frames. The run state lives in kapp::trigger_shared(),
// outside the dialog, and is what the tests watch to see a run begin and end.
class TriggerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    kusb::sim::set_cameras({});
    kusb::sim::cameras();
    kusb::sim::set_cameras({kusb::proto::ccd::kVxb202Pid});
    QuilmarDeviceV2 list[QUILMAR_MAX] = {};
    ASSERT_GE(Quilmar_EnumV2(list), 1);
    cam_ = Quilmar_Open(list[0].id);
    ASSERT_NE(cam_, nullptr);
    rec_.kind = 1;
    rec_.object = cam_;
    rec_.model = *list[0].model;
    // The dialog is given a pointer to rec_, so the record has to be filled in first and has to
    // outlive the dialog.
    dlg_ = std::make_unique<kcam::CCameraTriggerDlg>(&rec_, false);
    dlg_->InitDialogLayout();
    // Texts are collected and answered with OK at once, so no message box waits for a user and
    // tests can count what was shown.
    old_sink_ = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      messages_.push_back(r.text);
      return ui::IDOK_ANSWER;
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it must be replaced before the fixture goes away.
    ui::set_message_box_sink(old_sink_);
    // The dialog's record holds the camera handle, so the dialog is destroyed before the camera is
    // closed.
    dlg_.reset();
    // TearDown also runs when an assertion in SetUp has failed, and then there may be no camera.
    if (cam_) {
      Quilmar_Stop(cam_);
      cam_->Close();
    }
    kusb::sim::set_cameras({});
    kusb::sim::use_environment();
  }

  // The sensor's frame number is the last four bytes of every raw frame; the live window tells
  // the group of each new frame on the user-interface thread, as the test does here.
  void start() {
    ASSERT_GE(cam_->put_eSize(1), 0);  // the binned size: half the lines to read out
    std::int32_t w = 0, h = 0;
    // Asked after the size is chosen, because the result sizes both the pull buffer and the raw
    // frame on which the callback relies.
    ASSERT_GE(cam_->get_Size(&w, &h), 0);
    frames_.pixels = std::size_t(w) * std::size_t(h);
    // Three bytes per pixel, to match the 24 bits asked for when a frame is pulled.
    pulled_.resize(frames_.pixels * 3);
    started_.start();
    cam_->put_RawCallback(
        [](const void* data, const QuilmarRect* r, std::uint8_t pf, void* ctx) {
          auto* f = static_cast<Frames*>(ctx);
          // The frame number lies directly behind the pixels. Without a rectangle the frame has
          // the full size, and format 3 takes two bytes per pixel where the others take one.
          const std::size_t bytes =
              (r ? std::size_t(r->right - r->left) * std::size_t(r->bottom - r->top) : f->pixels) * (pf == 3 ? 2 : 1);
          const auto* p = static_cast<const std::uint8_t*>(data) + bytes;
          std::lock_guard l(f->lock);
          // The lowest byte comes first. The top byte is widened before the shift, since a value
          // of 0x80 or more shifted by 24 would not fit a signed int.
          f->numbers.push_back(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
        },
        &frames_);
    ASSERT_EQ(Quilmar_StartPullModeWithCallback(
                  cam_,
                  [](std::uint32_t e, void* ctx) {
                    if (e != QUILMAR_EVENT_IMAGE) return;
                    auto* t = static_cast<TriggerRun*>(ctx);
                    // Pulled at once, as the capture engine does: the camera's few buffers come back.
                    QuilmarFrameInfoV2 info{};
                    Quilmar_PullImageV2(t->cam_, t->pulled_.data(), 24, &info);
                    auto* dlg = t->dlg_.get();
                    // The queued call runs on the dialog's thread, and only when the test
                    // processes events. With the dialog as its context, Qt drops a call still
                    // waiting when the dialog is destroyed.
                    QMetaObject::invokeMethod(
                        dlg, [dlg] { dlg->OnTriggerEvent(true); }, Qt::QueuedConnection);
                  },
                  this),
              S_OK);
  }
  // Processing events is what moves a run on, because the queued frame notices are delivered here;
  // a plain sleep would never see the run end. Returns false if the run is still going after the
  // given milliseconds.
  bool wait_idle(int ms) {
    QElapsedTimer t;
    t.start();
    while (kapp::trigger_shared().run_state != kcam::kRunIdle && t.elapsed() < ms) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return kapp::trigger_shared().run_state == kcam::kRunIdle;
  }
  // The minutes field is left as it is.
  void type_time(const char* s, const char* ms, const char* us) {
    item<QLineEdit>(kcam::kIdTrigSeconds)->setText(s);
    item<QLineEdit>(kcam::kIdTrigMillis)->setText(ms);
    item<QLineEdit>(kcam::kIdTrigMicros)->setText(us);
  }
  template <class T>
  T* item(int id) {
    // The cast is unchecked: the type named by the caller must be that of the control with this
    // id.
    return static_cast<T*>(dlg_->item(id));
  }
  // Looks up the exposure with which the simulator built a given frame. A frame no longer among
  // the recent ones gives -1, which fails the comparison instead of passing unnoticed.
  double built_exposure(std::uint32_t n) {
    double e = -1;
    kusb::sim::cameras()[0]->with_model([&](kusb::sim::ModelSim& m, kusb::sim::Registers&) {
      // The cast holds because SetUp puts only a CCD camera into the simulator.
      auto& s = static_cast<kusb::sim::CcdSim&>(m);
      if (s.recent.count(n)) e = s.recent.at(n).exposure_us;
    });
    return e;
  }

  HQuilmar cam_ = nullptr;
  kcam::CameraRecord rec_;
  std::unique_ptr<kcam::CCameraTriggerDlg> dlg_;
  Frames frames_;
  // Only gives the elapsed time in a failure text.
  QElapsedTimer started_;
  std::vector<std::uint8_t> pulled_;
  std::vector<QString> messages_;
  ui::MessageBoxSink old_sink_;
};

TEST_F(TriggerRun, ASequenceDeliversTheFramesAskedForInOrderWithTheTriggerExposure) {
  ASSERT_TRUE(item<QRadioButton>(kcam::kIdVideoMode)->isChecked());
  dlg_->OnTriggerModeChosen();
  ASSERT_EQ(kapp::trigger_shared().mode, kcam::kTriggerSoftware);
  // 20 ms, which the frames must later show as 20000 us.
  type_time("0", "20", "0");
  item<QLineEdit>(kcam::kIdSeqNum)->setText("4");
  start();
  dlg_->OnSequence(true);
  EXPECT_EQ(kapp::trigger_shared().run_state, kcam::kRunSequence);
  EXPECT_EQ(item<QPushButton>(kcam::kIdSequence)->text(), "Stop");
  EXPECT_FALSE(item<QPushButton>(kcam::kIdSingle)->isEnabled());
  // The sequence has to end by itself; nothing here stops it.
  ASSERT_TRUE(wait_idle(60000)) << started_.elapsed() << " ms, " << dlg_->frame_counter() << " frames";
  EXPECT_EQ(dlg_->frame_counter(), 4);
  EXPECT_EQ(item<QPushButton>(kcam::kIdSequence)->text(), "Se&quence");
  // No frame comes without a trigger once the run has ended.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
  std::vector<std::uint32_t> got;
  {
    std::lock_guard l(frames_.lock);
    // Copied so that the lock is not held while the simulator is asked for each frame's exposure.
    got = frames_.numbers;
  }
  ASSERT_EQ(got.size(), 4u);
  // Consecutive sensor numbers show that no frame was built and lost between two that arrived.
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[i - 1] + 1);
  // The tolerance is one percent of the 20000 us asked for.
  for (std::uint32_t n : got) EXPECT_NEAR(built_exposure(n), 20000, 200) << n;
  // The default of 0 differs from 4, so the count must really have been stored.
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(kcam::kSectionCameraTrigger, u"SeqNum", 0), 4);
  EXPECT_TRUE(kapp::trigger_shared().restart_numbering);  // the saved frames count from the first number
  EXPECT_TRUE(messages_.empty());
}

TEST_F(TriggerRun, SingleTakesOneFrameAndLoopRunsUntilStopped) {
  dlg_->OnTriggerModeChosen();
  type_time("0", "5", "0");
  start();
  dlg_->OnSingle();
  // A single run ends itself after its frame, without a second call.
  ASSERT_TRUE(wait_idle(10000));
  {
    std::lock_guard l(frames_.lock);
    EXPECT_EQ(frames_.numbers.size(), 1u);
  }
  dlg_->OnLoop();
  EXPECT_EQ(kapp::trigger_shared().run_state, kcam::kRunLoop);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 30000) {
    // Events are processed before the lock is taken, and the lock is dropped at the end of each
    // round, so the raw callback can add frames in between.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::lock_guard l(frames_.lock);
    // One of the three frames is from the single run, so the loop has delivered at least two.
    if (frames_.numbers.size() >= 3) break;
  }
  dlg_->OnLoop();  // stop
  EXPECT_EQ(kapp::trigger_shared().run_state, kcam::kRunIdle);
  std::lock_guard l(frames_.lock);
  // More than three are allowed, since the loop can trigger again before it is stopped.
  EXPECT_GE(frames_.numbers.size(), 3u);
}

TEST_F(TriggerRun, BadCountsAndTimesAreRefusedAndNothingRuns) {
  dlg_->OnTriggerModeChosen();
  start();
  struct Row {
    const char* count;
    const char* us;
    const char16_t* key;
  } rows[] = {{"x", "0", u"ids_integerinvalid"}, {"0", "0", u"ids_intminmax"}, {"65535", "0", u"ids_intminmax"}};
  type_time("0", "10", "0");
  for (const Row& r : rows) {
    // Emptied for each row, so exactly one message must come from that row alone.
    messages_.clear();
    item<QLineEdit>(kcam::kIdSeqNum)->setText(r.count);
    dlg_->OnSequence(true);
    EXPECT_EQ(kapp::trigger_shared().run_state, kcam::kRunIdle) << r.count;
    ASSERT_EQ(messages_.size(), 1u) << r.count;
  }
  messages_.clear();
  // With the count valid again, the milliseconds text is the only bad input left.
  item<QLineEdit>(kcam::kIdSeqNum)->setText("3");
  type_time("0", "1q", "0");
  dlg_->OnSingle();
  EXPECT_EQ(kapp::trigger_shared().run_state, kcam::kRunIdle);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], ui::translated_text(u"ids_exptimeinvalid"));
}

TEST_F(TriggerRun, ACameraThatStopsAnsweringEndsTheRunWithAMessage) {
  dlg_->OnTriggerModeChosen();
  type_time("0", "10", "0");
  // Not started: the camera takes no trigger and sends no frame.
  dlg_->OnSingle();
  ASSERT_EQ(kapp::trigger_shared().run_state, kcam::kRunSingle);
  for (int i = 0; i < kcam::kTriggerTimeoutsToGiveUp; ++i) {
    // Moving the tick back replaces the real wait. It is repeated for each check so that every one
    // of them finds the time-out passed.
    kapp::trigger_shared().last_trigger_tick -= 1000000;  // long past every time-out
    dlg_->CheckTimeout();
  }
  EXPECT_EQ(kapp::trigger_shared().run_state, kcam::kRunIdle);
  // The repeated time-outs lead to a single message, when the run is given up.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], ui::translated_text(u"ids_triggertimeout"));
  EXPECT_EQ(item<QPushButton>(kcam::kIdSingle)->text(), "S&ingle");
}

TEST_F(TriggerRun, VideoModeGivesTheRunButtonsUpAndRestoresTheStream) {
  dlg_->OnTriggerModeChosen();
  EXPECT_TRUE(item<QPushButton>(kcam::kIdSingle)->isEnabled());
  dlg_->OnVideoMode();
  EXPECT_EQ(kapp::trigger_shared().mode, kcam::kTriggerVideo);
  for (int id : {kcam::kIdSingle, kcam::kIdLoop, kcam::kIdSequence, kcam::kIdTriggerOptions})
    EXPECT_FALSE(dlg_->item(id)->isEnabled()) << id;
  // Starts at a value other than the expected 0, so the 0 must come from the camera.
  std::int32_t mode = -1;
  ASSERT_GE(cam_->get_Option(kcam::kOptionTrigger, &mode), 0);
  EXPECT_EQ(mode, 0);
}

TEST_F(TriggerRun, ResolutionAndFormatListsAskTheMainFrameAndKeepTheFormat) {
  std::vector<std::pair<std::uint32_t, std::uintptr_t>> asked;
  kapp::image_window_hooks().video_window_request = [&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
    // Both parameters are packed into one number, which equals the list index only if the second
    // one is 0.
    if (m == kapp::msg::kResolutionChosen) asked.push_back({m, w | (std::uintptr_t(l) << 16)});
  };
  dlg_->UpdateControls();
  QComboBox* live = dlg_->live_list();
  ASSERT_EQ(live->count(), int(cam_->get_ResolutionNumber()));
  std::uint32_t size = 0;
  ASSERT_GE(cam_->get_eSize(&size), 0);
  EXPECT_EQ(live->currentIndex(), int(size));
  EXPECT_TRUE(live->isEnabled());
  // The camera of this group has no still sizes of its own: no Snap list, no still path.
  EXPECT_FALSE(dlg_->still_list()->isVisibleTo(dlg_.get()));
  EXPECT_FALSE(dlg_->IsStillSizeDifferent());
  // Picks an entry other than the current one, the last or else the first, because a combo box
  // reports no change when the same index is set again.
  live->setCurrentIndex(live->count() - 1 == int(size) ? 0 : live->count() - 1);
  QApplication::processEvents();
  // Filling the list in UpdateControls must not have sent a request; only the choice above may.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, kapp::msg::kResolutionChosen);
  EXPECT_EQ(asked[0].second, std::uintptr_t(live->currentIndex()));  // a live choice (lParam 0)

  QComboBox* formats = dlg_->format_list();
  ASSERT_GE(formats->findText("RAW"), 0);
  formats->setCurrentIndex(formats->findText("RAW"));
  EXPECT_EQ(dlg_->capture_format(), 1);
  EXPECT_EQ(kapp::trigger_shared().capture_format, 1);
  // The default is the opposite of the expected value, here and after ReadValues below, so each
  // check proves a stored value.
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(kcam::kSectionCameraTrigger, u"eCapture", 0), 1);
  // A camera without an engine connection records nothing, in any mode.
  dlg_->OnTriggerModeChosen();
  dlg_->OnRecord();
  EXPECT_EQ(kapp::trigger_shared().run_state, kcam::kRunIdle);
  EXPECT_FALSE(dlg_->item(kcam::kIdTrigRecord)->isEnabled());
  dlg_->ReadValues(1);
  EXPECT_EQ(dlg_->capture_format(), 0);
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(kcam::kSectionCameraTrigger, u"eCapture", 1), 0);
  // The hook holds a reference to a local vector and is global, so it is cleared before that
  // vector goes.
  kapp::image_window_hooks().video_window_request = nullptr;
}

}  // namespace

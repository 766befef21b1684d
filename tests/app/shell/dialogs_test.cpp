/*
 * Checks how the main frame and the application settle modified images before windows close, and
 * how the rename and progress dialogs end. Modal dialogs are driven by a runner that clicks
 * buttons in code, and message boxes go to a sink that records them and supplies answers. The fake
 * windows and views write to one shared log, so a test can compare the exact order of questions,
 * saves and closes. The save-all dialog leaves its answer in the shell state, where the closing
 * windows and the application's pass read it; PromptSaveAll has to put it back to 0 when done. The
 * progress tests run a real worker against the dialog's message loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMdiSubWindow>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/main_frame.h"
#include "app/shell/vantor_app.h"
#include "fixture.h"
#include "kit/identity.h"
#include "kit/saveable_view.h"
#include "kit/shell_dialogs.h"
#include "kit/shell_state.h"
#include "kit/startup_settings.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/message_box.h"

namespace {

// Shared by the fakes, the runners and the hooks, so that their entries interleave in true order.
// SetUp clears it, and tests that loop over cases clear it again for each case.
std::vector<std::string> g_log;

// A view that serves both as a window's active view and as a saveable view, with each answer set
// directly by the test.
class FakeView : public ui::CommandTarget, public kapp::SaveableView {
 public:
  std::string name;
  int kind = 0;
  bool image = false, layers = false, from_file = false, save_ok = true;
  std::size_t layer_n = 0;
  int view_kind() const override { return kind; }
  bool image_modified() const override { return image; }
  bool layers_modified() const override { return layers; }
  bool loaded_from_file() const override { return from_file; }
  std::size_t layer_count() const override { return layer_n; }
  bool Save() override {
    g_log.push_back("save:" + name);
    // A successful save makes the view clean, while a failed one leaves both flags, so the view
    // still counts as modified afterwards.
    if (save_ok) image = layers = false;
    return save_ok;
  }
  void activate_frame() override { g_log.push_back("activate:" + name); }
};

// An image window whose close asks the way a view does: by the prompt answer, or the user.
class FakeChild : public ui::ChildFrame {
 public:
  // Without a view, active_view() gives null, which stands for a window that holds no image, such
  // as the browser.
  explicit FakeChild(std::string n, bool modified, bool has_view = true) : has_view_(has_view) {
    view.name = std::move(n);
    view.image = modified;
  }
  FakeView view;
  bool refuse = false;  // stays open (the user cancelled its own question, or its save failed)
  ui::CommandTarget* active_view() override { return has_view_ ? &view : nullptr; }
  // An unmodified window closes at once. A modified one acts on the shared answer: 0 means nobody
  // has answered for it, so it asks by itself; 1 and 4 save before closing; the others close
  // without saving. With refuse set it returns before close(), so the frame finds it still open.
  ui::LRESULT OnClose(ui::Message&) {
    if (view.image) {
      const int a = kapp::shell_state().prompt_answer;
      if (a == 0) g_log.push_back("ask:" + view.name);
      if (refuse) {
        g_log.push_back("refuse:" + view.name);
        return 0;
      }
      if (a == 1 || a == 4) {
        view.Save();
      }
    }
    g_log.push_back("close:" + view.name);
    close();
    return 0;
  }
  static const ui::MessageTable kMessages;

 protected:
  const ui::MessageTable& messages() const override { return kMessages; }

 private:
  bool has_view_;
};
// Chained to the base window's table, so messages other than WM_CLOSE keep their normal handling.
const ui::MessageTable FakeChild::kMessages =
    ui::message_table<FakeChild>(&ui::Window::kMessages, {{ui::WM_CLOSE, &FakeChild::OnClose}});

class ShellDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ktest::fresh_shell();
    g_log.clear();
    // Answers are used up from the front, and once they run out a box is answered with OK. A test
    // can therefore compare the number of boxes without scripting each one.
    old_ = ui::set_message_box_sink([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      return box_answers.empty() ? ui::IDOK_ANSWER : take(box_answers);
    });
  }
  void TearDown() override {
    // Both the sink and the runner are process-wide and hold pointers into this fixture, so
    // neither may outlive the test.
    ui::set_message_box_sink(std::move(old_));
    ui::Dialog::set_modal_runner({});
  }
  static int take(std::vector<int>& v) {
    const int a = v.front();
    v.erase(v.begin());
    return a;
  }
  // Answers the save-all question with the buttons given, in turn; counts the questions.
  void answer_prompts(std::vector<int> buttons) {
    // The button list is copied into the runner and shrinks with each question. When it is empty
    // the runner returns without a click, which is the dialog being closed without a button.
    ui::Dialog::set_modal_runner([this, buttons](ui::Dialog& d) mutable {
      ++prompts;
      g_log.push_back("prompt");
      if (!buttons.empty()) d.ClickButton(take(buttons));
    });
  }
  FakeChild* add(kapp::CMainFrame& f, const std::string& name, bool modified) {
    auto* c = new FakeChild(name, modified);
    f.add_child(c);
    return c;
  }
  std::vector<std::string> open_names(kapp::CMainFrame& f) {
    std::vector<std::string> out;
    // The cast holds because the tests add no other kind of child to the frame.
    for (ui::ChildFrame* c : f.children_in_order()) out.push_back(static_cast<FakeChild*>(c)->view.name);
    return out;
  }
  std::vector<ui::MessageBoxRequest> boxes;
  std::vector<int> box_answers;
  int prompts = 0;
  ui::MessageBoxSink old_;
};

using Names = std::vector<std::string>;

// With a single modified image the save-all dialog would be pointless, so it must not appear. The
// clean window closes silently, and the modified one sees answer 0 and asks its own question.
TEST_F(ShellDialogs, OneModifiedImageAsksByItself) {
  kapp::CMainFrame f;
  add(f, "a", false);
  add(f, "b", true);
  answer_prompts({});
  f.PromptSaveAll(nullptr);
  EXPECT_EQ(prompts, 0);
  EXPECT_EQ(g_log, (Names{"close:a", "ask:b", "close:b"}));
  EXPECT_EQ(kapp::shell_state().prompt_answer, 0);
}

TEST_F(ShellDialogs, YesSavesTheFirstThenAsksAgainAndNoToAllClosesTheRest) {
  kapp::CMainFrame f;
  add(f, "a", true);
  add(f, "b", true);
  add(f, "c", true);
  answer_prompts({1304});
  int round = 0;
  // The first question gets Yes (1304), which settles one image only, and the second gets No to
  // All (1311), which settles the rest.
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    g_log.push_back("prompt");
    d.ClickButton(round++ == 0 ? 1304 : 1311);
  });
  f.PromptSaveAll(nullptr);
  // Yes saves and closes a. Two modified images remain, so the question comes again, and No to All
  // then closes b and c with neither a save nor a third question.
  EXPECT_EQ(g_log, (Names{"prompt", "save:a", "close:a", "prompt", "close:b", "close:c"}));
  EXPECT_TRUE(open_names(f).empty());
  EXPECT_EQ(kapp::shell_state().prompt_answer, 0);
}

TEST_F(ShellDialogs, CancelOrNoButtonKeepsModifiedOpenButClosesTheRest) {
  for (int button : {1307, 0}) {  // Cancel, and the dialog closed without a button
    g_log.clear();
    kapp::CMainFrame f;
    // Passed to PromptSaveAll as the window to keep. It is modified too, yet must stay whatever
    // the answer is.
    auto* keep = add(f, "k", true);
    add(f, "a", true);
    add(f, "u", false);
    // Has no active view, so the frame must cope with null here and close the window like an
    // unmodified one.
    f.add_child(new FakeChild("browser", false, false));
    add(f, "b", true);
    answer_prompts(button ? std::vector<int>{button} : std::vector<int>{});
    f.PromptSaveAll(keep);
    // Cancel protects only modified work: u and the browser window are gone, while k, a and b are
    // left in their old order.
    EXPECT_EQ(open_names(f), (Names{"k", "a", "b"}));
    EXPECT_EQ(kapp::shell_state().prompt_answer, 0);
  }
}

// A window that stays open after a No must be left out of the next round, or the loop would ask
// about it forever.
TEST_F(ShellDialogs, RefusedCloseIsNotAskedAgain) {
  kapp::CMainFrame f;
  add(f, "a", true)->refuse = true;
  add(f, "b", true);
  add(f, "c", true);
  ui::Dialog::set_modal_runner([&](ui::Dialog& d) {
    g_log.push_back("prompt");
    d.ClickButton(1305);  // No, every time
  });
  f.PromptSaveAll(nullptr);
  // a stays open; the last one left asks by itself.
  EXPECT_EQ(g_log, (Names{"prompt", "refuse:a", "prompt", "close:b", "ask:c", "close:c"}));
  EXPECT_EQ(open_names(f), Names{"a"});
}

TEST_F(ShellDialogs, BatchSaveClosesAllOnSuccessOnlyCleanOnesOtherwise) {
  for (bool ok : {true, false}) {
    g_log.clear();
    kapp::CMainFrame f;
    add(f, "a", true);
    add(f, "b", true);
    std::size_t asked = 0;
    // Takes the place of the batch save and receives the modified views. On success it leaves
    // their flags alone, so the frame has to go by the result and not by the flags.
    f.batch_save_views = [&](const std::vector<kapp::SaveableView*>& v) {
      asked = v.size();
      if (ok) return true;
      static_cast<FakeView*>(v[0])->image = false;  // the first was saved before the cancel
      return false;
    };
    answer_prompts({1312});
    f.PromptSaveAll(nullptr);
    EXPECT_EQ(asked, 2u);
    // After success both windows close although their flags are still set. After a cancel a was
    // made clean and closes, while b is still modified and stays.
    EXPECT_EQ(open_names(f), ok ? Names{} : Names{"b"});
  }
}

TEST_F(ShellDialogs, FrameCloseStopsWhileAModifiedViewStays) {
  kapp::CMainFrame f;
  add(f, "a", true)->refuse = true;
  bool app_asked = false;
  // Would let the close go on if it were called, so only the refused window can be what stops the
  // frame.
  f.save_all_modified = [&] { return app_asked = true; };
  EXPECT_FALSE(f.close());
  // The application's pass must not run once a modified window has refused, because the close is
  // already off.
  EXPECT_FALSE(app_asked);
  EXPECT_EQ(open_names(f), Names{"a"});
  EXPECT_EQ(g_log, (Names{"ask:a", "refuse:a"}));
}

TEST_F(ShellDialogs, FrameCloseRunsTheQuestionThenTheApplicationsPass) {
  for (bool app_goes_on : {true, false}) {
    g_log.clear();
    kapp::CMainFrame f;
    add(f, "a", false);
    f.save_all_modified = [&] {
      g_log.push_back("app");
      return app_goes_on;
    };
    // The frame's close takes its result from the application's pass. The child windows are closed
    // before that pass runs, so they are gone even when it says no.
    EXPECT_EQ(f.close(), app_goes_on);
    EXPECT_EQ(g_log, (Names{"close:a", "app"}));
    EXPECT_EQ(kapp::shell_state().prompt_answer, 0);
  }
}

// No to All at exit: the application's pass finds the images just closed (their windows go later)
// and asks nothing more about them.
TEST_F(ShellDialogs, NoToAllAtExitClosesEveryModifiedImageWithoutAskingAgain) {
  kapp::CVantorApp app;
  kapp::CMainFrame f;
  FakeChild* a = add(f, "a", true);
  FakeChild* b = add(f, "b", true);
  // Plain pointers into the child windows, listed so that the application's pass has views to
  // find. The list is emptied at the end so that the shared state keeps no pointer to them.
  kapp::shell_state().image_views = {&a->view, &b->view};
  f.save_all_modified = [&] { return app.SaveAllModified(); };
  answer_prompts({1311});
  EXPECT_TRUE(f.close());
  // One question covers both images. A second one, or a message box, would mean that the
  // application's pass asked again about images that were already settled.
  EXPECT_EQ(prompts, 1);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(g_log, (Names{"prompt", "close:a", "close:b"}));
  EXPECT_EQ(kapp::shell_state().prompt_answer, 0);
  kapp::shell_state().image_views.clear();
}

// The application's save-all: by the prompt answer, or one question per view.
TEST_F(ShellDialogs, SaveAllModifiedAnswersAndQuestions) {
  kapp::CVantorApp app;
  FakeView a, b, c, layers_only, file_no_layers, other;
  a.name = "a", b.name = "b", c.name = "c", layers_only.name = "l", file_no_layers.name = "f", other.name = "o";
  a.image = b.image = c.image = true;
  layers_only.layers = true;
  // Has modified layers only and was loaded from a file, a combination that brings no question;
  // layers_only, which did not come from a file, does get one.
  file_no_layers.layers = file_no_layers.from_file = true;
  other.image = true;
  other.kind = 1;  // a video view is not the application's to save
  auto& views = kapp::shell_state().image_views;
  // The order of this list is the order of the questions, and the views that must be skipped sit
  // between those that are asked about.
  views = {&a, &other, &file_no_layers, &layers_only, &b, &c};

  // Yes goes to a, No to layers_only and Cancel to b. Cancel ends the pass with false, so c is not
  // reached.
  box_answers = {ui::IDYES, ui::IDNO, ui::IDCANCEL_ANSWER};
  EXPECT_FALSE(app.SaveAllModified());
  EXPECT_EQ(g_log, (Names{"activate:a", "save:a", "activate:l", "activate:b"}));  // c never visited
  ASSERT_EQ(boxes.size(), 3u);
  // The question depends on what is modified: a has a changed image and gets the image text, while
  // the second box is for layers alone and gets the layer text.
  EXPECT_EQ(boxes[0].text, QString::fromUtf16(tavrin_string(u"ids_saveimage")));
  EXPECT_EQ(boxes[1].text, QString::fromUtf16(tavrin_string(u"ids_savelayer")));
  EXPECT_EQ(boxes[0].icon(), ui::Icon::question);
  EXPECT_EQ(boxes[0].buttons(), ui::MB_YESNOCANCEL);

  struct Case {
    int answer;
    bool fail;
    bool result;
    Names log;
  };
  // With a stored answer no box may appear. 4 saves each modified view, 5 and 6 go on without
  // saving, and 1 with a failing save stops at the first view and returns false.
  const Case cases[] = {
      {4, false, true, {"save:l", "save:b", "save:c"}},
      {5, false, true, {}},
      {6, false, true, {}},
      {1, true, false, {"save:l"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer);
    g_log.clear();
    boxes.clear();
    // Earlier cases clear these flags by saving, so they are set again each time. a was saved in
    // the first pass and stays clean, which is why it is missing from the expected logs.
    layers_only.layers = b.image = c.image = true;
    layers_only.save_ok = !k.fail;
    kapp::shell_state().prompt_answer = k.answer;
    EXPECT_EQ(app.SaveAllModified(), k.result);
    EXPECT_EQ(g_log, k.log);
    EXPECT_TRUE(boxes.empty());
  }
  // The astronomy edition never asks about layers alone.
  kapp::shell_state().prompt_answer = 0;
  kapp::IsAstronomyEdition = true;
  // The same view that brought the layer question above, so its silence here comes from the
  // edition alone.
  views = {&layers_only};
  g_log.clear();
  EXPECT_TRUE(app.SaveAllModified());
  EXPECT_TRUE(g_log.empty());
  views.clear();
}

TEST_F(ShellDialogs, PromptSaveButtonsStoreTheirAnswers) {
  // Pairs of button id and stored answer. Cancel (1307) also ends the dialog with IDOK, so a
  // caller must read the stored answer and cannot tell a cancel from the result of DoModal.
  const std::pair<int, int> cases[] = {{1304, 1}, {1305, 2}, {1307, 3}, {1309, 4}, {1311, 5}, {1312, 6}};
  for (const auto& [button, answer] : cases) {
    kapp::CPromptSaveDlg d;
    // Copied under a new name because a structured binding cannot be captured directly by a lambda
    // before C++20.
    ui::Dialog::set_modal_runner([b = button](ui::Dialog& dlg) { dlg.ClickButton(b); });
    EXPECT_EQ(d.DoModal(), static_cast<int>(ui::IDOK));
    EXPECT_EQ(kapp::shell_state().prompt_answer, answer);
  }
}

TEST_F(ShellDialogs, RenameTrimsRefusesForbiddenAndBlank) {
  kapp::CRecordRenameDlg d;
  d.name = "  ";
  ui::Dialog::set_modal_runner([](ui::Dialog& dlg) {
    EXPECT_FALSE(dlg.IsControlEnabled(1));  // all blank
    dlg.SetDlgItemText(1412, "a:b");
    EXPECT_TRUE(dlg.IsControlEnabled(1));
    // The name is not blank, so the button works, but the colon is forbidden: a message appears
    // and the dialog stays open for another try.
    dlg.ClickButton(1);
    EXPECT_FALSE(dlg.ended());
    dlg.SetDlgItemText(1412, "night sky ");
    dlg.ClickButton(1);
  });
  EXPECT_EQ(d.DoModal(), static_cast<int>(ui::IDOK));
  // The blank typed at the end is gone, so trimming happens on the way out and the caller gets a
  // name it can use as it is.
  EXPECT_EQ(d.name, "night sky");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, QString::fromUtf16(tavrin_string(u"ids_filenr")));
  EXPECT_EQ(boxes[0].icon(), ui::Icon::information);
  // Each of the nine characters is tried behind a letter, so the check must search the whole name
  // and not just its start.
  for (QChar ch : QStringLiteral("<>:\"/\\|?*")) EXPECT_TRUE(kapp::has_forbidden_file_name_char(QString("a") + ch));
  EXPECT_FALSE(kapp::has_forbidden_file_name_char("a.b-c_d"));
}

TEST_F(ShellDialogs, QuicksaveCheckTurnsThePromptOff) {
  // Gives the settings store its place, so the value that the dialog writes can be read back at
  // the end.
  kbase::SettingsStore::instance().set_root(u"Testers", u"Kestrane");
  kapp::startup_settings().first.QuickSaveShowRenameDlg = true;
  kapp::CQuicksaveRenameDlg d;
  d.name = "shot";
  ui::Dialog::set_modal_runner([](ui::Dialog& dlg) {
    EXPECT_EQ(dlg.GetDlgItemText(1412), "shot");
    dlg.CheckDlgButton(1059, true);
    dlg.ClickButton(1);
  });
  EXPECT_EQ(d.DoModal(), static_cast<int>(ui::IDOK));
  EXPECT_FALSE(kapp::startup_settings().first.QuickSaveShowRenameDlg);  // what the quick saves ask
  // The default passed here is 1, so a 0 proves that the choice was really stored, next to the
  // copy held in memory.
  EXPECT_EQ(kbase::SettingsStore::instance().GetProfileInt(u"QuickSave", u"ShowRenameDlg", 1), 0);
}

// Waits, pumping, until the dialog has ended (the worker's posts arrive as events).
void pump_until_ended(ui::Dialog& d) {
  while (!d.ended()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

TEST_F(ShellDialogs, WorkerStartsAfterInitAndHundredAndOneEndsLikeCancel) {
  // 101 is one past the last percentage and serves as the end signal, so it must never show up as
  // a position.
  kapp::ProgressJob* job = kapp::ProgressJob::Create([&](kapp::ProgressJob& j) {
    j.post_progress(40);
    j.post_progress(101);
  });
  {
    kapp::CProgressDlg d(job);
    // Creating the dialog is not enough to start the work: a worker that began earlier could post
    // to a dialog that is not ready.
    EXPECT_FALSE(job->started());
    int seen = -1;
    ui::Dialog::set_modal_runner([&](ui::Dialog& dlg) {
      EXPECT_TRUE(job->started());
      pump_until_ended(dlg);
      // Read while the dialog still exists, after it has ended. It must be 40, the last real
      // progress value.
      seen = d.position();
    });
    EXPECT_EQ(d.DoModal(), static_cast<int>(ui::IDCANCEL));
    EXPECT_EQ(seen, 40);
  }
  EXPECT_TRUE(job->worker_ended());
  EXPECT_EQ(job->cancel_flag(), 1);  // set although the job had ended
  // Gives up the test's own reference, which kept the job readable after the dialog was destroyed.
  job->Release();
}

TEST_F(ShellDialogs, CancelWaitsForTheWorkerWhileMessagesFlow) {
  // Atomic because the worker raises it while the test's thread reads it.
  std::atomic<int> posts{0};
  kapp::ProgressJob* job = kapp::ProgressJob::Create([&](kapp::ProgressJob& j) {
    j.post_progress(10);
    while (!j.cancelled()) std::this_thread::yield();
    j.post_progress(101);  // arrives during the cancel's wait: ignored, no second cancel
    ++posts;
  });
  kapp::CProgressDlg d(job);
  job->Release();  // the dialog's reference keeps the job
  ui::Dialog::set_modal_runner([&](ui::Dialog& dlg) {
    while (d.position() != 10) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // The click returns only when the worker is done. The worker sees the cancel flag, posts its
    // last value and counts up, so the checks right after it need no further waiting.
    dlg.ClickButton(2);
    EXPECT_TRUE(dlg.ended());
    EXPECT_EQ(posts.load(), 1);  // the worker had ended before the dialog did
  });
  EXPECT_EQ(d.DoModal(), static_cast<int>(ui::IDCANCEL));
}

// Work that outlasts the quiet wait gets the progress dialog, which its end closes; the dialog's
// Cancel reaches the work's flag and is reported.
TEST_F(ShellDialogs, LongWorkGetsTheProgressDialogItsEndClosesItAndCancelStopsIt) {
  std::atomic<bool> shown{false};
  int dialogs = 0;
  ui::Dialog::set_modal_runner([&](ui::Dialog& dlg) {
    ++dialogs;
    shown = true;  // the work waits for the dialog, so this run is long whatever the machine
    pump_until_ended(dlg);
  });
  // The work cannot finish before the runner sets the flag, so the dialog is certain to appear;
  // the runner then only pumps and leaves the closing to the end of the work.
  const kapp::ProgressRun ended = kapp::run_with_progress_if_long(
      [&](kapp::ProgressJob&) {
        while (!shown.load()) std::this_thread::yield();
      },
      nullptr);
  EXPECT_EQ(dialogs, 1);
  EXPECT_FALSE(ended.cancelled);

  shown = false;
  ui::Dialog::set_modal_runner([&](ui::Dialog& dlg) {
    ++dialogs;
    dlg.ClickButton(2);
    EXPECT_TRUE(dlg.ended());
  });
  // This work ends only when the cancel flag is set. If the dialog's Cancel did not reach the job,
  // the call would never return.
  const kapp::ProgressRun cancelled = kapp::run_with_progress_if_long(
      [](kapp::ProgressJob& j) {
        while (!j.cancelled()) std::this_thread::yield();
      },
      nullptr);
  // The counter is not reset between the runs, so 2 means one dialog for each.
  EXPECT_EQ(dialogs, 2);
  EXPECT_TRUE(cancelled.cancelled);
}

}  // namespace

// Dialogs that several subsystems share: the progress dialog in front of a worker thread, the
// one question over several modified images, and the file-name prompts of quick save and recording.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "outside/fennick/limits.h"
#include "platform/ui/dialog.h"

namespace kapp {

// Progress a worker posts when it has finished: the dialog closes.
inline constexpr int kJobFinished = 101;

// The job shared by the caller, its worker and the progress dialog; each holder keeps a reference
// and the last Release deletes it. The worker is made suspended and starts on Resume.
class ProgressJob {
 public:
  using Work = std::function<void(ProgressJob&)>;
  static ProgressJob* Create(Work work);  // one reference, the caller's
  void AddRef() { refs_.fetch_add(1); }
  void Release();

  // Worker side: the cancel flag, and the progress posted (msg::kJobProgress) to the dialog.
  bool cancelled() const { return cancel_.load() != 0; }
  void post_progress(int percent) const;

  // Dialog side.
  void Resume();
  void Cancel() { cancel_.store(1); }
  bool worker_ended() const { return ended_.load(); }
  bool started() const { return started_.load(); }
  void Join();
  void set_dialog(ui::Hwnd h) { dialog_.store(static_cast<std::uint64_t>(h)); }
  int cancel_flag() const { return cancel_.load(); }
  // For a library that watches the flag itself while it works.
  const std::atomic<int>* cancel_address() const { return &cancel_; }

 private:
  explicit ProgressJob(Work w) : work_(std::move(w)) {}
  ~ProgressJob();
  std::atomic<int> refs_{1};
  std::atomic<int> cancel_{0};
  std::atomic<std::uint64_t> dialog_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> started_{false};
  Work work_;
  std::thread thread_;
};

class CProgressDlg : public ui::Dialog {
 public:
  // The caller chooses the template; its progress bar is control 1169.
  explicit CProgressDlg(ProgressJob* job, const ui::DialogTemplate* tmpl = nullptr, QWidget* parent = nullptr);
  ~CProgressDlg() override;
  int position() const;

  static const ui::MessageTable kMessages;

 protected:
  const ui::MessageTable& messages() const override { return kMessages; }
  bool OnInitDialog() override;
  void OnCancel() override;

 private:
  ui::LRESULT OnProgress(ui::Message& m);
  ProgressJob* job_;
  bool cancelling_ = false;
};

// How a run behind the progress dialog went: whether its worker started at all, and whether it was
// asked to stop before its work returned.
struct ProgressRun {
  bool started = false;
  bool cancelled = false;
};
// Runs `work` on a worker behind a progress dialog (the template's bar is control 1169; null: the
// shared one) and returns once the worker has ended. The work posts its progress and watches the
// job's cancel flag; the dialog closes when it returns.
ProgressRun run_with_progress(const ProgressJob::Work& work, QWidget* parent, const ui::DialogTemplate* tmpl = nullptr);
// The same for work that is usually quick (opening a file): the worker starts at once and the dialog
// shows only when it has not ended within a moment, so a quick run shows nothing and a long one never
// holds the window without progress and Cancel. `running`, when given, holds the job while it runs,
// so that another road (the close of the window being opened) can cancel it.
ProgressRun run_with_progress_if_long(const ProgressJob::Work& work, QWidget* parent, ProgressJob** running = nullptr);
// That moment (40 ms). Tests fix it, so that whether a dialog shows does not depend on the machine's
// load; returns the moment before.
std::chrono::milliseconds set_progress_quiet_wait(std::chrono::milliseconds wait);

// Several long steps run from the UI thread behind one progress dialog (Batch Save): the bar shows
// the steps done, and Cancel stops the run before its next step (the step under way finishes: a
// file is never left half written). The dialog holds the other windows while it shows. Meanwhile
// run_with_progress_if_long waits for its worker with events flowing instead of showing a dialog
// of its own, so the one dialog stays live.
class StepProgress {
 public:
  StepProgress(int steps, QWidget* parent);
  ~StepProgress();
  StepProgress(const StepProgress&) = delete;
  StepProgress& operator=(const StepProgress&) = delete;
  // `done` steps are over; false once the user cancelled.
  bool Done(int done);
  bool cancelled() const;
  // The one showing, if any (tests and the nested runs).
  static StepProgress* active();
  ui::Dialog* dialog() const;

 private:
  class Dlg;
  std::unique_ptr<Dlg> dlg_;
  int steps_;
  StepProgress* outer_;
};

// An open's decode (a large file, or a bomb within the limits, takes long) run so: the decoders watch
// the dialog's Cancel. Sets *cancelled when the user cancelled; the result is decode()'s.
template <class Decode>
auto decode_with_progress(QWidget* parent, bool* cancelled, Decode decode, ProgressJob** running = nullptr) {
  decltype(decode()) result{};
  const ProgressRun run = run_with_progress_if_long(
      [&](ProgressJob& job) {
        const fennick::OpenWatch watch(job.cancel_address());
        result = decode();
      },
      parent, running);
  *cancelled = *cancelled || run.cancelled;
  return result;
}

// Answers: 1 Yes, 2 No, 3 Cancel, 4 Yes to All, 5 No to All, 6 Batch Save; stored in the shell's
// prompt answer.
class CPromptSaveDlg : public ui::Dialog {
 public:
  explicit CPromptSaveDlg(QWidget* parent = nullptr);
  static const ui::CommandTable kCommands;

 protected:
  const ui::CommandTable& commands() const override { return kCommands; }

 private:
  void OnAnswer(std::uint32_t id);
};

// The name is filled by the caller before and read after the dialog.
class CRecordRenameDlg : public ui::Dialog {
 public:
  explicit CRecordRenameDlg(QWidget* parent = nullptr);
  QString name;
  static const ui::CommandTable kCommands;

 protected:
  CRecordRenameDlg(const ui::DialogTemplate& tmpl, QWidget* parent);
  const ui::CommandTable& commands() const override { return kCommands; }
  bool OnInitDialog() override;
  void OnOK() override;
  void OnNameChanged();
};

// Check box 1059 turns the prompt off for the rest of the run and stores "ShowRenameDlg" = 0.
class CQuicksaveRenameDlg : public CRecordRenameDlg {
 public:
  explicit CQuicksaveRenameDlg(QWidget* parent = nullptr);

 protected:
  void OnOK() override;
};

// True when a name holds one of < > : " / \ | ? *
bool has_forbidden_file_name_char(const QString& name);

}  // namespace kapp

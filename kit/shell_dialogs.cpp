#include "kit/shell_dialogs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressBar>
#include <algorithm>
#include <chrono>
#include <thread>

#include "image/dib.h"
#include "kit/messages.h"
#include "kit/shell_state.h"
#include "kit/startup_settings.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/ui/frame.h"
#include "platform/ui/message_box.h"

namespace kapp {

#include "resources/ui/dialog_resources.inc"

// ---- the job ----------------------------------------------------------------------------------

ProgressJob* ProgressJob::Create(Work work) { return new ProgressJob(std::move(work)); }

ProgressJob::~ProgressJob() {
  if (thread_.joinable()) thread_.join();
}

void ProgressJob::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

void ProgressJob::post_progress(int percent) const {
  ui::PostMessage(static_cast<ui::Hwnd>(dialog_.load()), msg::kJobProgress, static_cast<ui::WPARAM>(percent), 0);
}

void ProgressJob::Resume() {
  if (started_.exchange(true)) return;
  // The work is the caller's: its worker takes the caller's allocation budget along.
  thread_ = std::thread([this, budget = kimage::alloc::budget()] {
    kimage::alloc::fail_after(budget);
    if (work_) work_(*this);
    ended_.store(true);
    // Wakes the dialog's wait, which sleeps until an event comes.
    if (auto* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app, [] {}, Qt::QueuedConnection);
  });
}

void ProgressJob::Join() {
  if (thread_.joinable()) thread_.join();
}

// ---- CProgressDlg -----------------------------------------------------------------------------

namespace {
constexpr int kBarWidth = 280;  // at 96 dpi

// A bar that reads as one, and room for the whole title beside the title bar's buttons.
void fit_bar(ui::Dialog& d) {
  if (auto* bar = d.control_as<QProgressBar>(1169)) {
    bar->setRange(0, 100);
    bar->setMinimumWidth(ui::scale96(kBarWidth, &d));
  }
}
}  // namespace

const ui::MessageTable CProgressDlg::kMessages =
    ui::message_table<CProgressDlg>(&ui::Window::kMessages, {{msg::kJobProgress, &CProgressDlg::OnProgress}});

CProgressDlg::CProgressDlg(ProgressJob* job, const ui::DialogTemplate* tmpl, QWidget* parent)
    : ui::Dialog(tmpl ? *tmpl : kProgressTemplate, parent), job_(job) {
  job_->AddRef();
}

CProgressDlg::~CProgressDlg() {
  // A dialog gone without its cancel still tells a running worker to stop.
  if (job_->started() && !job_->worker_ended()) job_->Cancel();
  job_->Release();
}

int CProgressDlg::position() const {
  auto* bar = control_as<QProgressBar>(1169);
  return bar ? bar->value() : 0;
}

bool CProgressDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  fit_bar(*this);
  job_->set_dialog(hwnd());
  job_->Resume();  // the worker starts only now that progress has somewhere to go
  return true;
}

ui::LRESULT CProgressDlg::OnProgress(ui::Message& m) {
  const auto percent = static_cast<std::intptr_t>(m.wParam);
  if (percent > 100) {
    OnCancel();
    return 0;
  }
  if (auto* bar = control_as<QProgressBar>(1169)) bar->setValue(static_cast<int>(std::max<std::intptr_t>(percent, 0)));
  return 0;
}

void CProgressDlg::OnCancel() {
  if (cancelling_) return;
  cancelling_ = true;
  job_->Cancel();
  // Keep messages flowing (the worker's posts, painting) until the worker has ended.
  while (!job_->worker_ended() && job_->started())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  job_->Join();
  EndDialog(static_cast<int>(ui::IDCANCEL));
}

ProgressRun run_with_progress(const ProgressJob::Work& work, QWidget* parent, const ui::DialogTemplate* tmpl) {
  ProgressRun run;
  ProgressJob* job = ProgressJob::Create([&work, &run](ProgressJob& j) {
    work(j);
    // Read before the end is posted: the dialog's close sets the flag too.
    run.cancelled = j.cancelled();
    j.post_progress(kJobFinished);
  });
  {
    CProgressDlg dlg(job, tmpl, parent);
    dlg.DoModal();
  }
  // A dialog closed other than by its cancel leaves the worker running, and the work holds references.
  job->Join();
  run.started = job->started();
  job->Release();
  return run;
}

namespace {

// Longest the caller waits for the work before the dialog shows: below what a user sees as a halt.
constexpr std::int64_t kQuietWaitMs = 40;
std::atomic<std::int64_t> quiet_wait_ms{kQuietWaitMs};

// Started after its worker: the end the worker posted before the dialog existed is posted again here.
class CLateProgressDlg : public CProgressDlg {
 public:
  CLateProgressDlg(ProgressJob* job, const std::atomic<bool>& finished, QWidget* parent)
      : CProgressDlg(job, nullptr, parent), finished_(finished) {}

 protected:
  bool OnInitDialog() override {
    const bool shown = CProgressDlg::OnInitDialog();  // the job now posts to this dialog
    if (finished_.load()) ui::PostMessage(hwnd(), msg::kJobProgress, static_cast<ui::WPARAM>(kJobFinished), 0);
    return shown;
  }

 private:
  const std::atomic<bool>& finished_;
};

}  // namespace

std::chrono::milliseconds set_progress_quiet_wait(std::chrono::milliseconds wait) {
  return std::chrono::milliseconds(quiet_wait_ms.exchange(wait.count()));
}

// ---- StepProgress ------------------------------------------------------------------------------

class StepProgress::Dlg : public ui::Dialog {
 public:
  explicit Dlg(QWidget* parent) : ui::Dialog(kProgressTemplate, parent) {}
  bool cancelled = false;

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    fit_bar(*this);
    return true;
  }
  // Cancel asks the run to stop; the run closes the dialog when its step is over.
  void OnCancel() override {
    cancelled = true;
    EnableControl(static_cast<int>(ui::IDCANCEL), false);
  }
};

namespace {
StepProgress* g_active_steps = nullptr;  // UI thread only
}

StepProgress::StepProgress(int steps, QWidget* parent)
    : dlg_(std::make_unique<Dlg>(parent)), steps_(std::max(steps, 1)), outer_(g_active_steps) {
  dlg_->Create();
  dlg_->setWindowModality(Qt::ApplicationModal);
  dlg_->show();
  g_active_steps = this;
  QCoreApplication::processEvents();
}

StepProgress::~StepProgress() {
  g_active_steps = outer_;
  dlg_->hide();
}

bool StepProgress::Done(int done) {
  if (auto* bar = dlg_->control_as<QProgressBar>(1169)) bar->setValue(std::clamp(done * 100 / steps_, 0, 100));
  QCoreApplication::processEvents();
  return !dlg_->cancelled;
}

bool StepProgress::cancelled() const { return dlg_->cancelled; }
StepProgress* StepProgress::active() { return g_active_steps; }
ui::Dialog* StepProgress::dialog() const { return dlg_.get(); }

ProgressRun run_with_progress_if_long(const ProgressJob::Work& work, QWidget* parent, ProgressJob** running) {
  ProgressRun run;
  std::atomic<bool> finished{false};
  ProgressJob* job = ProgressJob::Create([&work, &run, &finished](ProgressJob& j) {
    work(j);
    run.cancelled = j.cancelled();
    finished.store(true);  // before the post: a dialog made after this sees it
    j.post_progress(kJobFinished);
  });
  if (running) *running = job;
  job->Resume();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(quiet_wait_ms.load());
  while (!finished.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!finished.load() && StepProgress::active()) {
    // The run's own dialog shows the progress and holds the other windows; the worker's end wakes
    // this wait.
    while (!job->worker_ended()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  } else if (!finished.load()) {
    CLateProgressDlg dlg(job, finished, parent);
    dlg.DoModal();
  }
  job->Join();
  if (running) *running = nullptr;
  run.started = true;
  job->Release();
  return run;
}

// ---- CPromptSaveDlg ---------------------------------------------------------------------------

const ui::CommandTable CPromptSaveDlg::kCommands(&ui::Dialog::kCommands,
                                                 {ui::on_command_range(1304, 1312, &CPromptSaveDlg::OnAnswer)});

CPromptSaveDlg::CPromptSaveDlg(QWidget* parent) : ui::Dialog(kPromptSaveTemplate, parent) {}

void CPromptSaveDlg::OnAnswer(std::uint32_t id) {
  int answer = 0;
  switch (id) {
    case 1304: answer = 1; break;
    case 1305: answer = 2; break;
    case 1307: answer = 3; break;
    case 1309: answer = 4; break;
    case 1311: answer = 5; break;
    case 1312: answer = 6; break;
    default: return;
  }
  shell_state().prompt_answer = answer;
  EndDialog(static_cast<int>(ui::IDOK));
}

// ---- the rename dialogs -----------------------------------------------------------------------

bool has_forbidden_file_name_char(const QString& name) {
  static const QString kForbidden = QStringLiteral("<>:\"/\\|?*");
  for (QChar c : name)
    if (kForbidden.contains(c)) return true;
  return false;
}

const ui::CommandTable CRecordRenameDlg::kCommands(&ui::Dialog::kCommands,
                                                   {ui::on_notify(1412, ui::EN_CHANGE,
                                                                  &CRecordRenameDlg::OnNameChanged)});

CRecordRenameDlg::CRecordRenameDlg(QWidget* parent) : CRecordRenameDlg(kRecordRenameTemplate, parent) {}
CRecordRenameDlg::CRecordRenameDlg(const ui::DialogTemplate& tmpl, QWidget* parent) : ui::Dialog(tmpl, parent) {}

bool CRecordRenameDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetDlgItemText(1412, name);
  OnNameChanged();
  return true;
}

void CRecordRenameDlg::OnNameChanged() { EnableControl(1, !GetDlgItemText(1412).trimmed().isEmpty()); }

void CRecordRenameDlg::OnOK() {
  const QString text = GetDlgItemText(1412).trimmed();
  if (text.isEmpty()) return;  // OK is disabled then; Return must not get past it either
  if (has_forbidden_file_name_char(text)) {
    FailValidation(1412, u"ids_filenr", ui::MB_ICONINFORMATION);
    return;
  }
  name = text;
  ui::Dialog::OnOK();
}

CQuicksaveRenameDlg::CQuicksaveRenameDlg(QWidget* parent) : CRecordRenameDlg(kQuicksaveRenameTemplate, parent) {}

void CQuicksaveRenameDlg::OnOK() {
  CRecordRenameDlg::OnOK();
  if (!ended() || !IsDlgButtonChecked(1059)) return;
  set_quick_save_rename_prompt(false);
}

}  // namespace kapp

/*
 * A download runs on a worker thread while a modal dialog shows its percentage. The worker and the
 * dialog share one request: the worker fills in result, error and data, and the dialog sets its
 * cancel flag. Progress and the end of the transfer arrive as posted messages, so the controls are
 * touched only on the user-interface thread. DownloadWithProgress owns the request and reads its
 * outcome only after joining the worker. A list of open dialogs lets the main frame hold back its
 * close.
 */
#include "views/open_save/download_dialog.h"

#include <QProgressBar>

#include "kit/messages.h"
#include "platform/base/text.h"
#include "platform/ui/frame.h"
#include "platform/ui/message_box.h"
#include "views/text.h"

namespace kviews {

namespace {
constexpr int kProgressBar = 1169;
constexpr ui::ControlSpec kControls[] = {
    {kProgressBar, ui::ControlKind::progress, u"", 0, 0, 1, 2},
    {ui::IDCANCEL, ui::ControlKind::default_button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kTemplate{1257, u"IDD_PROGRESS", u"Progress", kControls};

// The open download dialogs, oldest first (user-interface thread).
std::vector<CDlGetProgressDlg*>& open_downloads() {
  static std::vector<CDlGetProgressDlg*> v;
  return v;
}

// Ties the list entry to a scope, so that the dialog is removed on every way out.
struct OpenDownload {
  explicit OpenDownload(CDlGetProgressDlg* d) : dlg(d) { open_downloads().push_back(d); }
  ~OpenDownload() { std::erase(open_downloads(), dlg); }
  CDlGetProgressDlg* dlg;
};
}  // namespace

const ui::MessageTable CDlGetProgressDlg::kMessages = ui::message_table<CDlGetProgressDlg>(
    &ui::Window::kMessages, {{kapp::msg::kJobProgress, &CDlGetProgressDlg::OnProgress}});

CDlGetProgressDlg::CDlGetProgressDlg(kfiles::UrlDownloadRequest& r, QWidget* parent)
    : ui::Dialog(kTemplate, parent), request_(r) {}

CDlGetProgressDlg::~CDlGetProgressDlg() {
  // Never leave a running worker behind a dialog that has gone.
  if (worker.joinable()) {
    // The flag must be set before the join, or the join would wait for the whole transfer.
    request_.cancel.store(1, std::memory_order_release);
    worker.join();
  }
}

int CDlGetProgressDlg::progress() const { return control_as<QProgressBar>(kProgressBar)->value(); }

bool CDlGetProgressDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  auto* bar = control_as<QProgressBar>(kProgressBar);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setMinimumWidth(ui::scale96(280));
  const ui::Hwnd me = hwnd();
  kfiles::UrlDownloadRequest* r = &request_;
  // The worker reaches the dialog only through posted messages, which are dropped once it has gone.
  // libcurl reports many times a second: only a new percentage reaches the queue.
  r->progress = [me, last = -1](int percent) mutable {
    if (percent == last) return;
    last = percent;
    ui::PostMessage(me, kapp::msg::kJobProgress, static_cast<ui::WPARAM>(percent), 0);
  };
  worker = std::thread([r, me] {
    kfiles::DownloadWorker(*r);
    // An lParam of 1 marks the end; percentages are sent with 0. It is posted after DownloadWorker
    // returns, so the result is already set when the dialog sees it.
    ui::PostMessage(me, kapp::msg::kJobProgress, 0, 1);
  });
  return true;
}

ui::LRESULT CDlGetProgressDlg::OnProgress(ui::Message& m) {
  if (m.lParam == 0) control_as<QProgressBar>(kProgressBar)->setValue(static_cast<int>(m.wParam));
  else OnCancel();
  return 0;
}

void CDlGetProgressDlg::OnCancel() {
  request_.cancel.store(1, std::memory_order_release);
  ui::Dialog::OnCancel();
}

bool DownloadWithProgress(const std::u16string& url, std::vector<std::uint8_t>& data, QWidget* owner,
                          const kfiles::DownloadLimits& limits) {
  kfiles::download_global_init();
  kfiles::UrlDownloadRequest request;
  request.url = kbase::u16_to_utf8(url);
  request.limits = limits;
  {
    CDlGetProgressDlg dlg(request, owner);
    // Declared after the dialog, so it is destroyed first and the list doesn't hold a dialog that
    // has gone.
    const OpenDownload open(&dlg);
    dlg.DoModal();
    // After a cancel the worker may still be using the request, which lives in this function;
    // nothing below may read it before this join.
    if (dlg.worker.joinable()) dlg.worker.join();
  }
  if (request.result != kfiles::kDownloadOk) {
    if (request.result != kfiles::kDownloadCancelled)
      ui::MessageBox(QString::fromStdString(request.error), ui::MB_OK | ui::MB_ICONWARNING, owner);
    return false;
  }
  // The caller's buffer is replaced only on success; a failure or cancel leaves it as it was.
  data = std::move(request.data);
  return true;
}

int downloads_in_progress() { return static_cast<int>(open_downloads().size()); }

bool ConfirmPendingDownloads() {
  if (open_downloads().empty()) return true;
  CDlGetProgressDlg* newest = open_downloads().back();
  newest->raise();
  newest->activateWindow();
  return false;
}

}  // namespace kviews

// The progress dialog of a download: the transfer runs on a worker thread, the bar shows the
// percentage, Cancel (or Esc) stops it, and the dialog closes by itself when the transfer ends.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/download.h"
#include "platform/ui/dialog.h"

namespace kviews {

class CDlGetProgressDlg : public ui::Dialog {
 public:
  CDlGetProgressDlg(kfiles::UrlDownloadRequest& request, QWidget* parent = nullptr);
  ~CDlGetProgressDlg() override;
  // The worker outlives the dialog until libcurl notices the cancel: the caller joins it.
  std::thread worker;
  int progress() const;

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  const ui::MessageTable& messages() const override { return kMessages; }

 private:
  static const ui::MessageTable kMessages;
  ui::LRESULT OnProgress(ui::Message& m);
  kfiles::UrlDownloadRequest& request_;
};

// The open road's download: runs the dialog, waits for the worker, then reports a failure (not a
// cancel) with libcurl's text. True with the bytes in data.
bool DownloadWithProgress(const std::u16string& url, std::vector<std::uint8_t>& data, QWidget* owner,
                          const kfiles::DownloadLimits& limits = {});

// The downloads whose dialog is open: each one modal, with the open road that waits for it below.
int downloads_in_progress();
// The main frame's close asks first. True when no download is under way; otherwise the newest
// download's dialog comes to the front and the program stays open (the road below the dialog would
// otherwise return into windows that have gone): its Cancel ends the download, then Exit closes.
bool ConfirmPendingDownloads();

}  // namespace kviews

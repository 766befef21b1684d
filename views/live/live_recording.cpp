// Recording the live video (with or without the record dialog), batch records one after another,
// and broadcasting the video.

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "kit/identity.h"
#include "kit/shell_dialogs.h"
#include "kit/startup_settings.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "views/live/live_shared.h"
#include "views/live/live_window.h"

namespace kviews {

using namespace live;
using namespace live_shared;

void CVideoFrame::UpdateRecordBit() { set_busy(recording(), busy::kRecording); }

namespace {
// A recording whose file cannot be made (a read-only or missing folder, a full disk) is said, with
// the folder, instead of the Record command doing nothing.
void SayRecordingNotStarted(const std::u16string& folder, QWidget* owner) {
  QString text = text_of(u"ids_recordstartfail");
  text.replace(QLatin1String("%s"), QString::fromStdU16String(folder));
  ui::MessageBox(text, ui::MB_OK | ui::MB_ICONWARNING, owner);
}

std::u16string RecordFolder(std::uint64_t owner) {
  char16_t dir[260] = {};
  return corvane_record_dir(owner, dir, 0, 0) ? std::u16string(dir) : std::u16string();
}
}  // namespace

bool CVideoFrame::StartRecording(bool with_dialog) {
  recordStatusLast = -1;
  recordStatusCount = 0;
  int started = kCorvaneOk;
  std::u16string folder;
  if ((kapp::IsAstronomyEdition || !with_dialog) && capture_hooks().record_target) {
    const std::optional<RecordTarget> t = capture_hooks().record_target(*this, with_dialog);
    if (!t) {
      UpdateRecordBit();
      return false;
    }
    started = corvane_start_capture_astro(capture, t->path.c_str(), t->frame_limit, t->time_limit);
    folder = std::filesystem::path(t->path).parent_path().u16string();
  } else if (kapp::IsAstronomyEdition || !with_dialog) {
    // The record folder with a time-stamped name; the rename dialog is the capture options'.
    folder = RecordFolder(static_cast<std::uint64_t>(hwnd()));
    if (folder.empty()) return false;
    const SYSTEMTIME t = kbase::local_time_now();
    const std::u16string path = kbase::format(u"%s/%04u%02u%02u-%02u%02u%02u.ser", folder, t.wYear, t.wMonth,
                                              t.wDay, t.wHour, t.wMinute, t.wSecond);
    started = corvane_start_capture_astro(capture, path.c_str(), 0, 0);
  } else {
    const int before = kapp::record_rename_prompt() ? 1 : 0;
    int rename = before;
    const int quick = kapp::quick_record() ? 1 : 0;
    started = corvane_start_capture_micro(capture, quick, &rename);
    if (started >= 0 && rename != before) kapp::set_record_rename_prompt(rename != 0);
    folder = RecordFolder(static_cast<std::uint64_t>(hwnd()));
  }
  UpdateRecordBit();
  if (started >= 0) return true;
  if (started != kCorvaneCancelled && started != kCorvaneWrongState) SayRecordingNotStarted(folder, this);
  return false;
}

void CVideoFrame::ContinueBatch() {
  if (!batchActive || recording()) return;
  if (++batchIndex >= batchCount) {
    batchActive = 0;
    batchInterval = batchCount = 0;
    return;
  }
  SetTimer(timer::kBatch, batchInterval * 1000);
}

void CVideoFrame::OnStartStopRecord() {
  if (recording()) {
    corvane_stop_capture(capture);
    UpdateStatusPanes();  // the frames still to write show at once
  } else if (capture && kind_ == 1 && previewing() && !still_busy_ && !auto_.running && !broadcasting()) {
    StartRecording(true);
  }
  UpdateRecordBit();
  ContinueBatch();
}

void CVideoFrame::FinishRecording() {
  const HCorvane h = capture;
  if (!h || !corvane_fcapturing(h)) return;
  corvane_stop_capture(h);
  kapp::run_with_progress_if_long(
      [h](kapp::ProgressJob& job) {
        int most = 0;
        while (corvane_fcapturing(h)) {
          if (job.cancelled()) corvane_capture_discard(h);
          const int left = corvane_capture_pending(h);
          most = std::max(most, left);
          if (most > 0 && left >= 0) job.post_progress(100 * (most - left) / most);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      },
      this);
  UpdateRecordBit();
}

void CVideoFrame::OnBatchRecord() {
  if (batchActive) {
    batchActive = 0;
    KillTimer(timer::kBatch);
    if (recording()) corvane_stop_capture(capture);
    UpdateRecordBit();
    return;
  }
  if (!capture || kind_ != 1 || !previewing() || still_busy_ || auto_.running || broadcasting() ||
      sourceKind != kSourceNative)
    return;
  auto& store = kbase::SettingsStore::instance();
  batchActive = 1;
  batchIndex = 0;
  batchCount = static_cast<unsigned>(std::clamp(store.GetProfileInt(u"BatchRecord", u"Number", 10), 2, 10000));
  batchInterval = static_cast<unsigned>(std::clamp(store.GetProfileInt(u"BatchRecord", u"Inteval", 10), 0, 36000));
  // A batch whose first file cannot be made ends there, said once.
  if (!StartRecording(false)) batchActive = 0;
}

void CVideoFrame::OnBroadcast() {
  if (!capture) return;
  if (broadcasting()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    corvane_stop_broadcast(capture);
    QApplication::restoreOverrideCursor();
  } else if (corvane_start_broadcast(capture) < 0) {
    // An address the engine cannot send to (settings "Broadcast" \ "Address"), or a receiver not there.
    ui::MessageBox(text_of(u"ids_broadcastfail"), ui::MB_OK | ui::MB_ICONWARNING, this);
  }
  set_busy(broadcasting(), busy::kBroadcasting);
}

}  // namespace kviews

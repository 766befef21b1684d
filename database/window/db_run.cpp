/*
 * Hands work to the database worker and runs a local event loop until its result is back, while a
 * count of open waits, raised further by nested calls, decides whether messages are shown or kept.
 */
#include "database/window/db_run.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <memory>
#include <utility>
#include <vector>

#include "database/db_ui.h"
#include "database/window/db_worker.h"

namespace kdb {

namespace {
constexpr int kWaitDialogDelayMs = 400;

// User-interface thread only.
int g_waits = 0;
std::vector<std::function<void()>>& kept() {
  static std::vector<std::function<void()>> k;
  return k;
}
}  // namespace

void BeginWait() { ++g_waits; }

void EndWait() {
  if (g_waits > 0) --g_waits;
  while (g_waits == 0 && !kept().empty()) {
    // Moved out first, since a message may itself start a wait and keep new ones, which would
    // change the vector being walked.
    std::vector<std::function<void()>> now = std::move(kept());
    kept().clear();
    for (auto& show : now) show();
  }
}

void ShowWhenNotWaiting(std::function<void()> show) {
  if (g_waits > 0) kept().push_back(std::move(show));
  else show();
}

void RunOnWorkerAndWait(const std::function<void()>& work) {
  BeginWait();
  QEventLoop loop;
  bool done = false;
  DbWorker::instance().Run(
      &loop, [&work] { work(); },
      [&] {
        done = true;
        loop.quit();
      });
  std::unique_ptr<QProgressDialog> wait;
  QTimer show;
  show.setSingleShot(true);
  QObject::connect(&show, &QTimer::timeout, &loop, [&] {
    wait = std::make_unique<QProgressDialog>(QString::fromStdU16String(DbText(u"ids_wait", u"Please wait:")), QString(),
                                             0, 0);
    wait->setWindowTitle(QString::fromStdU16String(DbText(u"ids_waitcaption", u"Wait")));
    wait->setWindowModality(Qt::ApplicationModal);
    wait->setMinimumDuration(0);
    wait->show();
  });
  // Work that ends within 400 ms stops the timer, so no box flashes up.
  show.start(kWaitDialogDelayMs);
  if (!done) loop.exec();
  show.stop();
  // The modal box goes before EndWait, which may show kept messages.
  wait.reset();
  EndWait();
}

}  // namespace kdb

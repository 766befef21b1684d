#include "database/window/db_run.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <memory>

#include "database/db_ui.h"
#include "database/window/db_worker.h"

namespace kdb {

namespace {
constexpr int kWaitDialogDelayMs = 400;
}

void RunOnWorkerAndWait(const std::function<void()>& work) {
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
  show.start(kWaitDialogDelayMs);
  if (!done) loop.exec();
}

}  // namespace kdb

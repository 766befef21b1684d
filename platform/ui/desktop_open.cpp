/*
 * Asks the desktop to open a path through a child process, or to show a file's properties through
 * a D-Bus call. Both return once the request is under way, and later failures arrive by callback
 * from the Qt event loop, so the application object must exist and its loop must run. The two
 * functions ending in OrSay turn those failures into message boxes.
 */
#include "platform/ui/desktop_open.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "platform/base/shell_child.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace ui {

namespace {
constexpr int kPollMs = 100;
// After the watch the child is only reaped, rarely: the handler it started runs on.
constexpr int kReapMs = 5000;

constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

// Polls the child every kPollMs during the watch, then every kReapMs just to collect its exit. The
// timer belongs to the application, so it outlives the window that asked.
void watch_child(int pid, std::function<void()> gave_up) {
  auto* timer = new QTimer(QCoreApplication::instance());
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(kPollMs);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, pid, clock, gave_up = std::move(gave_up)] {
    int code = 0;
    if (!kbase::child_ended(pid, code)) {
      if (clock->elapsed() > kDesktopOpenWatchMs) timer->setInterval(kReapMs);
      return;
    }
    // Stopped before the callback, which may run an event loop of its own; another tick there
    // would ask about a child that has already ended. The timer is deleted later because this
    // lambda is still running from its signal.
    timer->stop();
    timer->deleteLater();
    // Only a non-zero exit within the watch counts as a failure to open; a later one is ignored.
    if (code != 0 && clock->elapsed() <= kDesktopOpenWatchMs && gave_up) gave_up();
  });
  timer->start();
}
}  // namespace

bool OpenWithDesktop(const QString& path, std::function<void()> gave_up) {
  // An empty path takes the same way out as a child that did not start: the callback runs before
  // this function returns false.
  const int pid = path.isEmpty() ? -1 : kbase::shell_open_child(std::filesystem::path(QFile::encodeName(path).toStdString()));
  if (pid < 0) {
    if (gave_up) gave_up();
    return false;
  }
  watch_child(pid, std::move(gave_up));
  return true;
}

bool ShowFileProperties(const QString& path, std::function<void(const QString& reason)> gave_up) {
  // Unlike OpenWithDesktop, an empty path returns false without calling gave_up.
  if (path.isEmpty()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    if (gave_up) gave_up(bus.lastError().message());
    return false;
  }
  const QString service = QString::fromLatin1(kFileManagerService);
  QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(kFileManagerPath), service,
                                                     QStringLiteral("ShowItemProperties"));
  // The file as a URI, so any character of its name reaches the file manager unchanged.
  call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)}
       << QString();
  // Sent asynchronously so a slow file manager does not block the interface; true therefore means
  // sent, not shown.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [gave_up = std::move(gave_up)](QDBusPendingCallWatcher* w) {
                     const QDBusPendingReply<> reply = *w;
                     w->deleteLater();
                     if (reply.isError() && gave_up) gave_up(reply.error().message());
                   });
  return true;
}

void ShowFilePropertiesOrSay(const QString& path, QWidget* owner) {
  // The answer may come after the owner is destroyed; the QPointer is then null and the box opens
  // without a parent.
  QPointer<QWidget> o(owner);
  ShowFileProperties(path, [path, o](const QString& reason) {
    QString text = translated_text(u"ids_nofileproperties") + QStringLiteral("\n") + path;
    if (!reason.isEmpty()) text += QStringLiteral("\n\n") + reason;
    MessageBox(text, MB_OK | MB_ICONWARNING, o.data());
  });
}

void OpenFolderOrSay(const QString& folder, QWidget* owner) {
  // Tested before isDir, which is false for an empty path as well and would give the message for a
  // folder that does not exist.
  if (folder.isEmpty()) {
    MessageBox(translated_text(u"ids_nofolderset"), MB_OK | MB_ICONWARNING, owner);
    return;
  }
  if (!QFileInfo(folder).isDir()) {
    MessageBox(translated_text(u"ids_nofolder") + QStringLiteral("\n") + folder, MB_OK | MB_ICONWARNING, owner);
    return;
  }
  QPointer<QWidget> o(owner);
  OpenWithDesktop(folder, [folder, o] {
    MessageBox(translated_text(u"ids_nofolderopen") + QStringLiteral("\n") + folder, MB_OK | MB_ICONWARNING, o.data());
  });
}

}  // namespace ui

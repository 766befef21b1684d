#include "platform/ui/file_properties.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace ui {

namespace {
constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
}  // namespace

bool ShowFileProperties(const QString& path) {
  if (path.isEmpty()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  const QString service = QString::fromLatin1(kFileManagerService);
  QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(kFileManagerPath), service,
                                                     QStringLiteral("ShowItemProperties"));
  // The file as a URI, so any character of its name reaches the file manager unchanged.
  call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)}
       << QString();
  return bus.send(call);
}

}  // namespace ui

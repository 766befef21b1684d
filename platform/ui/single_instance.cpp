#include "platform/ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace ui {

SingleInstance::SingleInstance(const QString& name) : name_(name) {}

SingleInstance::~SingleInstance() {
  server_.reset();
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

QString SingleInstance::lock_path() const {
  QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (dir.isEmpty()) dir = QDir::tempPath();
  return QDir(dir).filePath(name_ + QStringLiteral(".lock"));
}

bool SingleInstance::acquire() {
  const QByteArray path = QFile::encodeName(lock_path());
  fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    // First: listen for later starts. The socket lives in the same private folder as the lock.
    const QString socket = lock_path().chopped(5) + QStringLiteral(".socket");
    QLocalServer::removeServer(socket);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (server_->listen(socket)) {
      QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
          s->deleteLater();
          if (raise_) raise_();
        }
      });
    }
    return true;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Another instance holds the lock: knock so that it comes to the front.
  QLocalSocket knock;
  knock.connectToServer(lock_path().chopped(5) + QStringLiteral(".socket"));
  if (knock.waitForConnected(1000)) {
    knock.write("raise");
    knock.waitForBytesWritten(1000);
    knock.disconnectFromServer();
  }
  return false;
}

}  // namespace ui

#include "platform/ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <memory>

namespace ui {

namespace {
constexpr char kRequest[] = "raise";
constexpr qsizetype kMaxRequest = 1 << 20;

bool same_user(QLocalSocket* s) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         peer.uid == ::getuid();
}
}  // namespace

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

bool SingleInstance::acquire(const QStringList& files) {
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
          // Only a start of the same user may hand over files (the folder's mode says so too).
          if (!same_user(s)) {
            s->abort();
            s->deleteLater();
            continue;
          }
          auto buffer = std::make_shared<QByteArray>();
          QObject::connect(s, &QLocalSocket::readyRead, s, [s, buffer] {
            if (buffer->size() < kMaxRequest) buffer->append(s->readAll());
          });
          QObject::connect(s, &QLocalSocket::disconnected, s, [this, s, buffer] {
            buffer->append(s->readAll());
            s->deleteLater();
            if (raise_) raise_();
            const QList<QByteArray> lines = buffer->split('\n');
            QStringList files;
            for (qsizetype i = 1; i < lines.size(); ++i)
              if (!lines[i].isEmpty()) files << QString::fromUtf8(lines[i]);
            if (!lines.isEmpty() && lines[0] == kRequest && !files.isEmpty() && files_) files_(files);
          });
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
    QByteArray request(kRequest);
    for (const QString& f : files) request += '\n' + f.toUtf8();
    knock.write(request);
    knock.waitForBytesWritten(1000);
    knock.disconnectFromServer();
  }
  return false;
}

}  // namespace ui

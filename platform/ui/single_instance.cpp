#include "platform/ui/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/paths.h"

namespace ui {

namespace {
constexpr char kRequest[] = "raise";
// The request and each name end with a zero byte, which no name holds (a name may hold a newline,
// and bytes that are no UTF-8, which go as they are); an empty entry ends the request. A longer
// one is cut off while it is read.
constexpr char kEnd = '\0';
const QByteArray kEndOfRequest(2, kEnd);
constexpr qsizetype kMaxRequest = 1 << 20;
// The first instance may hold the lock a moment before it listens.
constexpr int kConnectTries = 10;
constexpr int kConnectPauseMs = 100;
constexpr int kWriteMs = 2000;

// The peer of a connected local socket, or nothing when the system does not say.
bool peer_of(QLocalSocket& s, ucred& peer) {
  socklen_t size = sizeof peer;
  return ::getsockopt(static_cast<int>(s.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
}

bool same_user(QLocalSocket& s) {
  ucred peer{};
  return peer_of(s, peer) && peer.uid == ::getuid();
}

// The private folder, made when missing; -1 with why set when it is not the user's own (another
// user's, a link, or open to others).
int open_private_folder(const QByteArray& path, QString& why) {
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    why = QStringLiteral("cannot make %1: %2").arg(QFile::decodeName(path), QString::fromLocal8Bit(strerror(errno)));
    return -1;
  }
  const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (dir < 0 || ::fstat(dir, &st) != 0) {
    why = QStringLiteral("%1 is not a folder of its own").arg(QFile::decodeName(path));
  } else if (st.st_uid != ::getuid()) {
    why = QStringLiteral("%1 belongs to another user").arg(QFile::decodeName(path));
  } else if ((st.st_mode & 077) != 0) {
    why = QStringLiteral("%1 is open to other users").arg(QFile::decodeName(path));
  } else {
    return dir;
  }
  if (dir >= 0) ::close(dir);
  return -1;
}

void say(std::FILE* to, const QString& text) {
  std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
  std::fflush(to);
}
}  // namespace

SingleInstance::SingleInstance(const QString& name) : name_(name) {}

SingleInstance::~SingleInstance() {
  server_.reset();
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

QString SingleInstance::folder() const {
  QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (base.isEmpty()) base = QDir::tempPath();
  return QDir(base).filePath(QStringLiteral("kestrane-%1").arg(::getuid()));
}

QString SingleInstance::lock_path() const { return QDir(folder()).filePath(name_ + QStringLiteral(".lock")); }

QString SingleInstance::socket_path() const { return QDir(folder()).filePath(name_ + QStringLiteral(".socket")); }

bool SingleInstance::acquire(const QStringList& files) {
  QString why;
  const int dir = open_private_folder(QFile::encodeName(folder()), why);
  if (dir < 0) {
    say(stderr, QStringLiteral("No single-instance check: %1; this start opens its own window.").arg(why));
    return true;
  }
  const QByteArray lock = QFile::encodeName(name_ + QStringLiteral(".lock"));
  fd_ = ::openat(dir, lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  ::close(dir);
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    if (!listen()) say(stderr, QStringLiteral("Later starts cannot reach this one: %1").arg(socket_path()));
    return true;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return !hand_over(files);
}

bool SingleInstance::listen() {
  // The socket lives in the same private folder as the lock.
  QLocalServer::removeServer(socket_path());
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socket_path())) return false;
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
      // Only a start of the same user may hand over files (the folder's mode says so too).
      if (!same_user(*s)) {
        s->abort();
        s->deleteLater();
        continue;
      }
      auto buffer = std::make_shared<QByteArray>();
      auto done = std::make_shared<bool>(false);
      const auto take = [this, s, buffer, done] {
        if (*done) return;
        // The limit holds for what is read, not only for what is kept.
        if (s->bytesAvailable() > kMaxRequest - buffer->size()) {
          *done = true;
          s->abort();
          return;
        }
        buffer->append(s->readAll());
        const qsizetype end = buffer->indexOf(kEndOfRequest);
        if (end < 0) return;
        *done = true;
        const QList<QByteArray> entries = buffer->left(end).split(kEnd);
        buffer->clear();
        if (entries.isEmpty() || entries[0] != kRequest) return;
        QStringList files;
        for (qsizetype i = 1; i < entries.size(); ++i)
          if (!entries[i].isEmpty())
            files << QString::fromStdU16String(
                kbase::name_bytes_to_u16(std::string_view(entries[i].constData(), entries[i].size())));
        if (raise_) raise_();
        if (!files.isEmpty() && files_) files_(files);
      };
      QObject::connect(s, &QLocalSocket::readyRead, s, take);
      QObject::connect(s, &QLocalSocket::disconnected, s, [s, take] {
        take();
        s->deleteLater();
      });
    }
  });
  return true;
}

bool SingleInstance::hand_over(const QStringList& files) {
  QLocalSocket knock;
  for (int i = 0; i < kConnectTries; ++i) {
    knock.connectToServer(socket_path());
    if (knock.waitForConnected(1000)) break;
    QThread::msleep(kConnectPauseMs);
  }
  const auto alone = [](const QString& why) {
    say(stderr, QStringLiteral("The running instance cannot take this start (%1): it opens its own window.").arg(why));
    return false;
  };
  if (knock.state() != QLocalSocket::ConnectedState) return alone(knock.errorString());
  // The folder is the user's own; the peer is checked all the same before any path goes to it.
  ucred peer{};
  if (!peer_of(knock, peer) || peer.uid != ::getuid()) return alone(QStringLiteral("it runs as another user"));
  QByteArray request(kRequest);
  request += kEnd;
  for (const QString& f : files) {
    const std::string bytes = kbase::u16_to_name_bytes(f.toStdU16String());
    if (bytes.empty() || bytes.find(kEnd) != std::string::npos) continue;
    request.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
    request += kEnd;
  }
  request += kEnd;
  if (request.size() > kMaxRequest) return alone(QStringLiteral("the list of files is too long"));
  bool sent = knock.write(request) == request.size();
  while (sent && knock.bytesToWrite() > 0) sent = knock.waitForBytesWritten(kWriteMs);
  sent = sent && knock.state() == QLocalSocket::ConnectedState;
  if (sent) knock.disconnectFromServer();
  else knock.abort();
  if (!sent) return alone(knock.errorString());
  say(stdout, files.isEmpty()
                  ? QStringLiteral("Already running (process %1): its window comes to the front.").arg(peer.pid)
                  : QStringLiteral("Already running (process %1): %2 handed to it.")
                        .arg(peer.pid)
                        .arg(files.size() == 1 ? files[0] : QStringLiteral("%1 files").arg(files.size())));
  return true;
}

}  // namespace ui

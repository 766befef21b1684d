// One running instance per user: a lock file in a private folder of the user decides who is first;
// the first listens on a local socket beside it and raises its main window when a later start knocks.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;

namespace ui {

class SingleInstance {
 public:
  // name: a fixed identifier of the program (a GUID); the lock file and socket are named after it.
  explicit SingleInstance(const QString& name);
  ~SingleInstance();

  // True when this process goes on with its own window: it is the first (and holds the lock from
  // now on), or the running one could not be reached safely (said on the error output). False when
  // another instance of the same user runs and took `files` (absolute paths or addresses) and the
  // request to raise its window; said on the standard output.
  bool acquire(const QStringList& files = {});
  // Whether this process holds the lock (and so answers later starts).
  bool first() const { return server_ != nullptr; }
  // The first instance's reaction to a knock (raise the main frame).
  void set_raise_handler(std::function<void()> raise) { raise_ = std::move(raise); }
  // The files a later start of the same user handed over, in its order.
  void set_files_handler(std::function<void(const QStringList&)> h) { files_ = std::move(h); }
  // The user's private folder: "<XDG_RUNTIME_DIR or the temporary folder>/kestrane-<uid>".
  QString folder() const;
  QString lock_path() const;
  QString socket_path() const;

 private:
  bool listen();
  bool hand_over(const QStringList& files);

  QString name_;
  int fd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> raise_;
  std::function<void(const QStringList&)> files_;
};

}  // namespace ui

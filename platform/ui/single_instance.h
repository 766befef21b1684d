// One running instance: a lock file in the user's runtime folder decides who is first; the first
// listens on a local socket and raises its main window when a later start knocks.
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

  // True when this process is the first: it holds the lock from now on. False when another one
  // runs: it has been asked to raise its window and been handed `files` (absolute paths or
  // addresses).
  bool acquire(const QStringList& files = {});
  // The first instance's reaction to a knock (raise the main frame).
  void set_raise_handler(std::function<void()> raise) { raise_ = std::move(raise); }
  // The files a later start of the same user handed over, in its order.
  void set_files_handler(std::function<void(const QStringList&)> h) { files_ = std::move(h); }
  QString lock_path() const;

 private:
  QString name_;
  int fd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> raise_;
  std::function<void(const QStringList&)> files_;
};

}  // namespace ui

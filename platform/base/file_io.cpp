/*
 * Writes files by filling a temporary beside the target and renaming it into place, and reads
 * files only when they are regular ones. A ReplacementFile clears old leftovers, creates its
 * temporary and locks it; the caller then writes through fd(), and commit() puts the result in
 * place. Until the rename succeeds, abandon() or the destructor removes the temporary. On the
 * reading side, both the stdio and the whole-file reader go through open_regular_file(). Failures
 * are passed on as errno values, so they are saved before any cleanup call can change them.
 */
#include "platform/base/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/base/paths.h"

namespace kbase {

namespace {
FileResult failure(int err, const std::string& what) {
  FileResult r;
  r.ok = false;
  r.error = err;
  r.message = what + ": " + std::strerror(err);
  return r;
}
// The process's umask. umask() can only be read by setting it, which for a moment gives other threads'
// new files mode 0666: the kernel's status file tells it without touching it.
mode_t current_umask() {
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    // The mask is printed in octal, hence %o: "Umask: 0022" gives 022, which turns a mode of 0666
    // into 0644.
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A temporary younger than this may belong to a writer that has not locked it yet.
constexpr std::time_t kStaleAfterSeconds = 5;

}  // namespace

// The lock belongs to this separate open of the file, so it outlasts the closing of the writing
// descriptor in commit(). LOCK_NB gives up at once instead of waiting for another holder, and
// O_NOFOLLOW refuses a symbolic link under that name.
int lock_temporary(const std::filesystem::path& tmp) {
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& prefix, std::size_t middle,
                              const std::string& suffix) {
  std::error_code ec;
  const std::time_t now = std::time(nullptr);
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // The length is compared first, so the subtraction for the suffix cannot wrap and prefix and
    // suffix cannot overlap. With the prefix ".a.txt.tmp-" (11 characters), a middle of 6 and no
    // suffix, only names of 17 characters go on.
    if (name.size() != prefix.size() + middle + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    // O_NONBLOCK keeps a FIFO with a matching name from holding up the sweep.
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Held locked: its writer is alive. The check and the removal happen under our own lock.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
        now - st.st_mtime >= kStaleAfterSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(it->path().c_str());
    ::close(fd);
  }
}

// A short write is continued where it stopped: if 4 of 10 bytes are accepted, the next call gets p
// + 4 and 6 bytes. A size of 0 succeeds without a call.
int write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int open_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    // fstat() sets no errno when it succeeds on the wrong kind of file, so EINVAL is supplied
    // here. It is restored after close(), which may overwrite errno.
    const int e = stated ? EINVAL : errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::FILE* fopen_regular_file(const std::filesystem::path& path) {
  const int fd = open_regular_file(path);
  if (fd < 0) return nullptr;
  // On success the stream owns the descriptor and fclose() closes it; on failure it is still ours
  // to close.
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

ReadFileResult read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  ReadFileResult r;
  const int fd = open_regular_file(path);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.error = errno;
    ::close(fd);
    return r;
  }
  // This size fixes how much is read: bytes appended later are ignored, and a file reporting size
  // 0 gives Ok with no bytes.
  r.size = static_cast<std::uint64_t>(st.st_size);
  if (r.size > max_bytes) {
    ::close(fd);
    r.status = ReadStatus::TooLarge;
    return r;
  }
  r.bytes.resize(static_cast<std::size_t>(r.size));
  std::size_t got = 0;
  while (got < r.bytes.size()) {
    const ssize_t n = ::read(fd, r.bytes.data() + got, r.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read of 0 means the file shrank after its size was taken; that sets no errno, so EIO
      // stands in.
      r.error = n < 0 ? errno : EIO;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != r.bytes.size()) {
    // A partial read is dropped, so bytes holds either the whole file or nothing.
    r.bytes.clear();
    r.status = ReadStatus::ReadError;
    return r;
  }
  r.status = ReadStatus::Ok;
  return r;
}

unsigned mode_for_replacement(const std::filesystem::path& path, unsigned new_mode, bool umask_new) {
  struct stat old {};
  // stat() follows symbolic links, so the mode comes from the file a link points to. An existing
  // 0600 file stays 0600 whatever new_mode says.
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) return old.st_mode & 07777;
  mode_t mode = static_cast<mode_t>(new_mode & 07777);
  if (umask_new) mode &= ~current_umask();
  return mode;
}

ReplacementFile::ReplacementFile(const std::filesystem::path& target, unsigned new_mode, bool umask_new)
    : target_(target), new_mode_(new_mode), umask_new_(umask_new) {
  if (target.empty() || !target.has_filename()) {
    made_ = failure(EINVAL, "no file name");
    return;
  }
  // A bare name such as "a.txt" has no parent path; "." keeps the temporary in the target's
  // folder, and so on the same file system, as rename() needs.
  dir_ = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string prefix = "." + target.filename().string() + ".tmp-";
  remove_stale_temporaries(dir_, prefix, kTempNameRandomChars);
  const auto tmp = create_temp_file(prefix, {}, dir_, &fd_);
  if (!tmp) {
    fd_ = -1;
    made_ = failure(errno, "cannot create a temporary file in " + dir_.string());
    return;
  }
  tmp_ = *tmp;
  // A failed lock is not an error: saving goes on with -1, only without the protection against
  // another writer's sweep.
  lock_fd_ = lock_temporary(tmp_);
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  // The name is removed while the lock is still held. After commit() or abandon() tmp_ is empty,
  // so nothing is unlinked here.
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

FileResult ReplacementFile::abandon(int err, const std::string& what) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // The message needs tmp_, so it is built before the name is cleared.
  FileResult r = failure(err, what + " " + tmp_.string());
  ::unlink(tmp_.c_str());
  tmp_.clear();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
  return r;
}

FileResult ReplacementFile::commit() {
  if (!made_) return made_;
  // A successful or failed placing leaves fd_ at -1, so a second commit() ends here.
  if (fd_ < 0) return failure(EBADF, "already placed");
  const auto mode = static_cast<mode_t>(mode_for_replacement(target_, new_mode_, umask_new_));
  // The mode is set before fsync() so that it is flushed along with the contents, and before the
  // rename so that the target never appears with the temporary's 0600.
  if (::fchmod(fd_, mode) != 0) return abandon(errno, "cannot set the mode of");
  if (::fsync(fd_) != 0) return abandon(errno, "cannot flush");
  const int fd = fd_;
  // Cleared before close(), so that abandon() does not close the same number again if close()
  // fails.
  fd_ = -1;
  if (::close(fd) != 0) return abandon(errno, "cannot close");
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) return abandon(errno, "cannot rename to " + target_.string() + ":");
  // The temporary's name no longer exists; clearing it stops the destructor from unlinking it.
  tmp_.clear();
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
  // The new file is in place; a folder that cannot be flushed only weakens durability.
  const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 || ::fsync(dfd) != 0)
    std::fprintf(stderr, "kestrane: folder %s could not be flushed: %s\n", dir_.c_str(), std::strerror(errno));
  if (dfd >= 0) ::close(dfd);
  return {};
}

FileResult replace_file_atomically(const std::filesystem::path& path, const void* data, std::size_t size,
                                   unsigned new_mode, bool umask_new) {
  ReplacementFile file(path, new_mode, umask_new);
  if (file.fd() < 0) return file.made();
  // On this early return the destructor of file removes the half-written temporary.
  if (const int e = write_all(file.fd(), data, size))
    return failure(e, "cannot write the temporary file for " + path.string());
  return file.commit();
}

}  // namespace kbase

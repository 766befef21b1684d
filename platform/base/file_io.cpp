#include "platform/base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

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
      r.error = n < 0 ? errno : EIO;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != r.bytes.size()) {
    r.bytes.clear();
    r.status = ReadStatus::ReadError;
    return r;
  }
  r.status = ReadStatus::Ok;
  return r;
}

unsigned mode_for_replacement(const std::filesystem::path& path, unsigned new_mode, bool umask_new) {
  struct stat old {};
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
  dir_ = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const auto tmp = create_temp_file("." + target.filename().string() + ".tmp-", {}, dir_, &fd_);
  if (!tmp) {
    fd_ = -1;
    made_ = failure(errno, "cannot create a temporary file in " + dir_.string());
    return;
  }
  tmp_ = *tmp;
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

FileResult ReplacementFile::abandon(int err, const std::string& what) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  FileResult r = failure(err, what + " " + tmp_.string());
  ::unlink(tmp_.c_str());
  tmp_.clear();
  return r;
}

FileResult ReplacementFile::commit() {
  if (!made_) return made_;
  if (fd_ < 0) return failure(EBADF, "already placed");
  const auto mode = static_cast<mode_t>(mode_for_replacement(target_, new_mode_, umask_new_));
  if (::fchmod(fd_, mode) != 0) return abandon(errno, "cannot set the mode of");
  if (::fsync(fd_) != 0) return abandon(errno, "cannot flush");
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return abandon(errno, "cannot close");
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) return abandon(errno, "cannot rename to " + target_.string() + ":");
  tmp_.clear();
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
  if (const int e = write_all(file.fd(), data, size))
    return failure(e, "cannot write the temporary file for " + path.string());
  return file.commit();
}

}  // namespace kbase

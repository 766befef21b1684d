// Whole-file I/O for files a user or the program keeps: nothing is lost when a write fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kbase {

struct FileResult {
  bool ok = true;
  int error = 0;        // errno of the failing step
  std::string message;  // what failed, for logs and message boxes
  explicit operator bool() const { return ok; }
};

// Replaces path with data: a temporary file beside it, every write checked, fsync, rename over the
// old file, fsync of the folder. On failure the old file is untouched and the temporary removed. A
// replaced file keeps its permissions; a new one gets new_mode (after the umask when umask_new is set).
FileResult replace_file_atomically(const std::filesystem::path& path, const void* data, std::size_t size,
                                   unsigned new_mode = 0666, bool umask_new = true);

// A replacement written through a descriptor, for writers that write in pieces: a temporary file
// beside the target (created exclusively, mode 0600 until placed), which commit() gives its mode,
// syncs once, renames over the target and follows with a sync of the folder. Until then the target
// is untouched; without a commit the temporary goes when the object does. The temporaries a killed
// save of the same target left go first (remove_stale_temporaries).
class ReplacementFile {
 public:
  explicit ReplacementFile(const std::filesystem::path& target, unsigned new_mode = 0666, bool umask_new = true);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // The temporary's descriptor; -1 when it could not be made (made() tells why).
  int fd() const { return fd_; }
  const FileResult& made() const { return made_; }
  FileResult commit();

 private:
  FileResult abandon(int err, const std::string& what);
  std::filesystem::path target_, dir_, tmp_;
  unsigned new_mode_;
  bool umask_new_;
  int fd_ = -1;
  int lock_fd_ = -1;  // held until the temporary is renamed or removed
  FileResult made_;
};

// A temporary a writer keeps locked (an open descriptor of its own, -1 when it cannot be opened) until
// it is renamed into place or removed: remove_stale_temporaries leaves it alone meanwhile.
int lock_temporary(const std::filesystem::path& tmp);
// Removes what killed writers left in `dir`: our own regular files named `prefix`, `middle` more
// characters and `suffix`, that no live writer holds locked and that are a few seconds old (a writer
// may be between making its temporary and locking it). Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& prefix, std::size_t middle,
                              const std::string& suffix = {});

// The mode a file written to path gets: the old file's when it replaces a regular file, else new_mode
// (less the umask when umask_new is set).
unsigned mode_for_replacement(const std::filesystem::path& path, unsigned new_mode = 0666, bool umask_new = true);

// Opens a user's file for reading only when it is a regular file: the open does not wait (a FIFO or a
// device would block it for ever) and the check is made on the descriptor itself, so a file swapped
// after a look at its name is still caught. The descriptor (blocking again, close-on-exec) or -1 with
// errno set (EINVAL for what is not a regular file).
int open_regular_file(const std::filesystem::path& path);

// The same as a stdio stream for reading ("rb"), or null with errno set.
std::FILE* fopen_regular_file(const std::filesystem::path& path);

// Reads a whole regular file of at most max_bytes. The size is taken before reading, so an over-large
// file costs nothing; fewer bytes than that size is a read error.
enum class ReadStatus { Ok, CannotOpen, TooLarge, ReadError };
struct ReadFileResult {
  ReadStatus status = ReadStatus::CannotOpen;
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;  // the file's size, also when it was too large
  int error = 0;           // errno of a failed open or read; EINVAL: not a regular file
};
ReadFileResult read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Writes all bytes to fd, retrying after interruptions; 0 or the errno of the failure.
int write_all(int fd, const void* data, std::size_t size);

}  // namespace kbase

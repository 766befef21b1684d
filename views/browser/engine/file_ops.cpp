/*
 * Turns paths into file URIs and back, moves files to a trash, copies and moves lists of files,
 * and makes symbolic-link shortcuts. New content is first made under a hidden temporary name in
 * the destination's folder and then renamed into place, so a half-written copy does not appear
 * under the final name. plan_transfer settles names and conflicts first, and run_transfer then
 * carries out its steps and checks the disk again, since time may pass between the two. Existence
 * checks use lstat or symlink_status, so a link counts as an entry of its own, even when its
 * target is gone.
 */
#include "views/browser/engine/file_ops.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/base/file_io.h"
#include "platform/base/paths.h"

namespace kbrowse {
namespace fs = std::filesystem;
namespace {

// Plain range tests instead of isalnum keep the result independent of the locale. The slash is
// included so that path separators stay readable in the encoded text.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Gives -1 for a non-digit, which path_from_file_uri uses to reject a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string errno_text(int e) { return std::strerror(e); }

// True when the path itself is a directory that passes the requested checks. `owner` counts only
// when `check_owner` is set, so callers pass 0 as a filler otherwise.
bool is_plain_dir(const fs::path& p, bool need_sticky, uid_t owner, bool check_owner) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return false;  // lstat: a link is never taken
  if (need_sticky && !(st.st_mode & S_ISVTX)) return false;
  if (check_owner && st.st_uid != owner) return false;
  return true;
}

// Calling mkdir first and looking only after EEXIST leaves no gap between a check and the
// creation. An existing directory is accepted whatever its owner or mode, so callers that care
// about the owner test it afterwards.
bool ensure_dir(const fs::path& p) {
  if (::mkdir(p.c_str(), 0700) == 0) return true;
  return errno == EEXIST && is_plain_dir(p, false, 0, false);
}

// The order matters: mkdir creates one level at a time, so the root must exist before its two
// subfolders.
bool ensure_trash_tree(const fs::path& trash) {
  return ensure_dir(trash) && ensure_dir(trash / "files") && ensure_dir(trash / "info");
}

// Gives the device of the entry itself, not of a link's target. The return value means something
// only when `*ok` is true; on failure it is the zero from the cleared struct.
dev_t device_of(const fs::path& p, bool* ok) {
  struct stat st {};
  *ok = ::lstat(p.c_str(), &st) == 0;
  return st.st_dev;
}

// Local time without a zone, as the trash record's DeletionDate line expects.
std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// A name beside `dest` that nobody else uses while the copy is written.
fs::path temporary_beside(const fs::path& dest) {
  // The process id separates running processes and the atomic counter separates calls and threads
  // within one. For "a.txt" in process 123 the first name is ".a.txt.part-123-0". Staying in the
  // destination's folder keeps the later rename on one file system.
  static std::atomic<unsigned> counter{0};
  return dest.parent_path() / ("." + dest.filename().native() + ".part-" + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1)));
}

// What a killed copy left beside `dest` (its temporary names the process): removed once that process
// is gone.
void remove_dead_copies(const fs::path& dest) {
  // Must match the pattern built by temporary_beside, because the process id is read from the text
  // right after this prefix.
  const std::string prefix = "." + dest.filename().native() + ".part-";
  std::error_code ec;
  for (fs::directory_iterator it(dest.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // strtol stops at the dash before the counter, so ".a.txt.part-123-0" gives 123. Text without
    // a number gives 0 and is passed over below.
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    // Signal 0 sends nothing and just tests whether the process exists. ESRCH alone proves it is
    // gone; a failure such as EPERM means it is alive under another user, so its file stays. Our
    // own id is skipped because another thread may be writing that copy now.
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignore;
    fs::remove_all(it->path(), ignore);
  }
}

// A regular file's bytes and mode, each step's own error kept: a full disk says so, and so does a
// file size limit (the library's copy calls both an input/output error).
std::error_code copy_regular(const fs::path& src, const fs::path& tmp) {
  // Reads errno at the moment of the call, so it has to run before close, which may overwrite
  // errno.
  const auto failed = [] { return std::error_code(errno, std::generic_category()); };
  const int in = kbase::open_regular_file(src);
  if (in < 0) return failed();
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const std::error_code e = failed();
    ::close(in);
    return e;
  }
  // O_EXCL makes the open fail if the name already exists, so nothing present is truncated or
  // followed as a link.
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const std::error_code e = failed();
    ::close(in);
    return e;
  }
  // Holds the first error; later steps run or report only while it is still empty.
  std::error_code e;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    // A signal interrupted the read before any byte arrived, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = failed();
    if (n <= 0) break;
    // write may take fewer bytes than asked for, so the loop goes on from `done` until the whole
    // block is out or an error is set.
    for (ssize_t done = 0; done < n && !e;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) e = failed();
      else done += w;
    }
    if (e) break;
  }
  // The mode given to open was reduced by the process's umask; fchmod sets the original bits in
  // full.
  if (!e && ::fchmod(out, st.st_mode & 07777) != 0) e = failed();
  // Some file systems report a failed write only at close, so its result counts, but it does not
  // hide an earlier error.
  if (::close(out) != 0 && !e) e = failed();
  ::close(in);
  return e;
}

// Copies a file, link or folder tree to `dest` through a temporary; on failure nothing is left.
std::error_code copy_entry(const fs::path& src, const fs::path& dest) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(src, ec);
  if (ec) return ec;
  // Runs before the new temporary is made and clears what dead processes left for this same
  // destination name.
  remove_dead_copies(dest);
  const fs::path tmp = temporary_beside(dest);
  // The link test comes first and `st` was read without following, so a link is copied as a link
  // even when it points to a folder.
  if (fs::is_symlink(st)) {
    fs::copy_symlink(src, tmp, ec);
  } else if (fs::is_directory(st)) {
    // Links inside the tree are recreated as links, so the copy does not wander into folders
    // outside it.
    fs::copy(src, tmp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  } else if (fs::is_regular_file(st)) {
    ec = copy_regular(src, tmp);
    if (!ec) {
      // The copy keeps the original's time stamp, as file managers do.
      const auto t = fs::last_write_time(src, ec);
      if (!ec) fs::last_write_time(tmp, t, ec);
    }
  } else {
    // Sockets, pipes and devices end here. Returning directly is fine because no temporary has
    // been created yet.
    return std::make_error_code(std::errc::operation_not_supported);
  }
  // The temporary takes the final name in one rename, which replaces an existing file in the same
  // step. A folder can replace only an empty folder this way; otherwise rename fails and the error
  // is returned.
  if (!ec) {
    // A folder of the destination's name is never replaced by a file.
    if (!fs::is_directory(st) && fs::is_directory(fs::symlink_status(dest)))
      ec = std::make_error_code(std::errc::is_a_directory);
    else if (::rename(tmp.c_str(), dest.c_str()) != 0) ec = std::error_code(errno, std::generic_category());
  }
  // Covers a failed copy as well as a failed rename; the cleanup's own error is dropped so that
  // the first cause reaches the caller.
  if (ec) {
    std::error_code ignore;
    fs::remove_all(tmp, ignore);
  }
  return ec;
}

// Tries numbers until a name is free: "a.txt" becomes "a (copy).txt", then "a (copy 2).txt". Only
// the last extension is split off, so "a.tar.gz" becomes "a.tar (copy).gz". The name is not
// reserved; run_transfer checks again before it writes.
fs::path copy_name(const fs::path& folder, const fs::path& name) {
  const std::string stem = name.stem().native(), ext = name.extension().native();
  for (int n = 1;; ++n) {
    const std::string suffix = n == 1 ? " (copy)" : " (copy " + std::to_string(n) + ")";
    fs::path p = folder / (stem + suffix + ext);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
  }
}

}  // namespace

// ---- URIs ------------------------------------------------------------------------------------------

std::string percent_encode_path(std::string_view bytes) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // The unsigned type matters: a byte above 127 held in a signed char would give a negative index
  // into kHex. Byte 0xC3 gives 12 and 3, hence "%C3".
  for (unsigned char c : bytes) {
    if (unreserved(c)) out.push_back(static_cast<char>(c));
    else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A relative path is resolved against the current directory, so the result depends on it at the
// time of the call.
std::string file_uri(const fs::path& path) {
  std::error_code ec;
  const fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  return "file://" + percent_encode_path(abs.native());
}

std::optional<fs::path> path_from_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file:";
  if (uri.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i]) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    // Drops the host but keeps the slash, which becomes the root of the path.
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out.push_back(rest[i]);
      continue;
    }
    // Two characters must follow the percent sign, so an escape cut off at the end is refused.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%20" gives 2 * 16 + 0 = 32, a space. The index then moves past both digits.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // "%00" decodes to a zero byte, at which the C file calls would end the path early and so name a
  // different file.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(out);
}

// ---- trash ---------------------------------------------------------------------------------------

std::optional<TrashLocation> trash_for(const fs::path& file, std::string* error) {
  std::error_code ec;
  // Made absolute without resolving links, so for a link the device and the parents are those of
  // the link, not of its target.
  const fs::path abs = fs::absolute(file, ec);
  bool ok = false;
  const dev_t dev = device_of(abs, &ok);
  if (!ok) {
    if (error) *error = errno_text(errno);
    return std::nullopt;
  }
  const fs::path data = kbase::local_app_data_dir();
  // The folder has to exist before its device can be read.
  fs::create_directories(data, ec);
  bool data_ok = false;
  // A trash on the same device lets move_to_trash use a plain rename. If the home trash cannot be
  // set up, the search goes on with the folders at the mount's top.
  if (device_of(data, &data_ok) == dev && data_ok) {
    const fs::path home = data / "Trash";
    if (ensure_trash_tree(home)) return TrashLocation{home, {}};
  }
  // The top of the file's mount: the last parent on the same device.
  fs::path top = abs.parent_path();
  // Climbs while the parent is on the same device and stops at the root, whose parent is itself.
  while (top.has_parent_path() && top.parent_path() != top) {
    bool pok = false;
    if (device_of(top.parent_path(), &pok) != dev || !pok) break;
    top = top.parent_path();
  }
  const uid_t uid = ::getuid();
  const fs::path shared = top / ".Trash";
  // The shared folder must be a real directory with the sticky bit, which keeps users from
  // removing or renaming each other's entries.
  if (is_plain_dir(shared, true, 0, false)) {
    const fs::path mine = shared / std::to_string(uid);
    // ensure_trash_tree accepts a directory that already exists, so the owner is checked
    // separately before it is used.
    if (ensure_trash_tree(mine) && is_plain_dir(mine, false, uid, true)) return TrashLocation{mine, top};
  }
  const fs::path own = top / (".Trash-" + std::to_string(uid));
  if (ensure_trash_tree(own) && is_plain_dir(own, false, uid, true)) return TrashLocation{own, top};
  if (error) *error = "no trash folder can be used on this drive";
  return std::nullopt;
}

// Reserves a name by creating the info record, then renames the file to the same name under
// files/. Each failure after that removes the record, so no record stays behind for a file that
// was not moved.
bool move_to_trash(const fs::path& file, std::string* error) {
  const std::optional<TrashLocation> loc = trash_for(file, error);
  if (!loc) return false;
  std::error_code ec;
  const fs::path abs = fs::absolute(file, ec);
  std::string recorded = abs.native();
  // Records in a trash on the mount hold a path relative to its top: with top /mnt/usb,
  // /mnt/usb/x/a.txt is written as x/a.txt.
  if (!loc->top.empty()) recorded = abs.lexically_relative(loc->top).native();
  const std::string body =
      "[Trash Info]\nPath=" + percent_encode_path(recorded) + "\nDeletionDate=" + deletion_date() + "\n";
  const std::string name = abs.filename().native();
  for (int n = 1; n < 10000; ++n) {
    // The first try keeps the name; later ones put a number before the extension, so "a.txt" is
    // followed by "a.2.txt".
    const std::string entry = n == 1 ? name : abs.stem().native() + "." + std::to_string(n) + abs.extension().native();
    const fs::path info = loc->trash / "info" / (entry + ".trashinfo");
    const fs::path target = loc->trash / "files" / entry;
    // O_EXCL makes creation the reservation: of two processes trashing the same name, one succeeds
    // and the other gets EEXIST and tries the next number.
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      if (error) *error = errno_text(errno);
      return false;
    }
    const bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    ::close(fd);
    struct stat st {};
    // rename would silently replace a file already at the target, so the target must be absent
    // first.
    if (written && ::lstat(target.c_str(), &st) != 0 && ::rename(abs.c_str(), target.c_str()) == 0) return true;
    // Saved before unlink and lstat can change errno. A short write may leave errno unset, so it
    // is reported as EIO.
    const int e = written ? errno : EIO;
    ::unlink(info.c_str());
    if (written && ::lstat(target.c_str(), &st) == 0) continue;  // a leftover of that name: next one
    if (error) *error = errno_text(e);
    return false;
  }
  if (error) *error = "the trash holds too many files of this name";
  return false;
}

// ---- transfer --------------------------------------------------------------------------------------

std::optional<std::vector<TransferStep>> plan_transfer(const std::vector<fs::path>& sources, const fs::path& folder,
                                                       TransferKind kind, const TransferHooks& hooks,
                                                       TransferReport* report) {
  std::vector<TransferStep> steps;
  for (const fs::path& src : sources) {
    // A path ending in a slash has no file name to keep in the folder and is left out.
    if (src.empty() || !src.has_filename()) continue;
    TransferStep s{src, folder / src.filename(), false};
    std::error_code ec;
    if (fs::exists(fs::symlink_status(s.destination, ec))) {
      std::error_code e2;
      // Comparing parents catches the usual case; equivalent also catches the same file reached by
      // a differently spelled path. If it fails it returns false, and the entry is treated as an
      // ordinary conflict.
      const bool self = src.parent_path() == folder || fs::equivalent(src, s.destination, e2);
      if (self) {
        if (kind == TransferKind::Move) continue;  // already there
        s.destination = copy_name(folder, src.filename());
      } else {
        const ConflictAnswer a = hooks.ask_replace ? hooks.ask_replace(s) : ConflictAnswer::Skip;
        if (a == ConflictAnswer::Cancel) {
          if (report) report->cancelled = true;
          // Cancelling drops the whole plan, including steps already accepted, and nothing on disk
          // has changed yet.
          return std::nullopt;
        }
        if (a == ConflictAnswer::Skip) {
          if (report) report->skipped.push_back(src);
          continue;
        }
        s.replace = true;
      }
    }
    steps.push_back(std::move(s));
  }
  return steps;
}

// Needs a non-null `report`, unlike plan_transfer. One file's failure is recorded and the loop
// goes on with the next.
void run_transfer(const std::vector<TransferStep>& steps, TransferKind kind, const TransferHooks& hooks,
                  TransferReport* report) {
  const std::size_t n = steps.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Asked before each file, not during one, so a cancel leaves the finished files in place and
    // listed as done.
    if (hooks.cancelled && hooks.cancelled()) {
      report->cancelled = true;
      return;
    }
    const TransferStep& s = steps[i];
    // The checks below run only while `ec` is empty, so the first error is the one reported. Two
    // sources of the same name planned for one folder are caught here too: the second finds the
    // first's result and fails with file_exists.
    std::error_code ec = hooks.inject ? hooks.inject(s) : std::error_code{};
    std::error_code probe;
    if (!ec && !fs::exists(fs::symlink_status(s.source, probe)))
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    // Something appeared at the destination since it was planned: never replaced unasked.
    if (!ec && !s.replace && fs::exists(fs::symlink_status(s.destination, probe)))
      ec = std::make_error_code(std::errc::file_exists);
    if (!ec && kind == TransferKind::Move) {
      const bool dest_is_dir = fs::is_directory(fs::symlink_status(s.destination, probe));
      const bool src_is_dir = fs::is_directory(fs::symlink_status(s.source, probe));
      if (dest_is_dir && !src_is_dir) {
        ec = std::make_error_code(std::errc::is_a_directory);
      } else if (::rename(s.source.c_str(), s.destination.c_str()) != 0) {
        const int e = errno;
        // EXDEV means that source and destination are on different file systems, where rename
        // cannot work; other errors are final.
        if (e != EXDEV) ec = std::error_code(e, std::generic_category());
        // Another file system: copy whole, then remove the original.
        else if (!(ec = copy_entry(s.source, s.destination))) {
          // Reached only after the copy has its final name, so the source is not removed while the
          // copy is incomplete.
          std::error_code rm;
          fs::remove_all(s.source, rm);
          if (rm) {
            report->failed.push_back({s.source, "copied, but the original could not be removed: " + rm.message()});
            continue;
          }
        }
      }
    } else if (!ec) {
      ec = copy_entry(s.source, s.destination);
    }
    if (ec) report->failed.push_back({s.source, ec.message()});
    else report->done.push_back(s.destination);
    // Whole percent, rounded down: three steps report 33, 66 and 100. An empty list does not enter
    // the loop, so there is no division by zero.
    if (hooks.progress) hooks.progress(static_cast<int>((i + 1) * 100 / n));
  }
}

// ---- shortcuts -------------------------------------------------------------------------------------

fs::path shortcut_path(const fs::path& source, const fs::path& folder) {
  std::string name = source.filename().native();
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The test ignores case, so "A.LNK" is kept as it is, while "a.txt" becomes "a.txt.lnk" and
  // keeps its own extension.
  if (lower.size() < 4 || lower.compare(lower.size() - 4, 4, ".lnk") != 0) name += ".lnk";
  return folder / name;
}

int create_shortcut(const fs::path& source, const fs::path& folder,
                    const std::function<ConflictAnswer(const fs::path& link)>& ask, std::string* error) {
  const fs::path link = shortcut_path(source, folder);
  auto failed = [error](const std::string& why) {
    if (error) *error = why;
    return kShortcutSkipped;
  };
  // Cleared first because skipping and failing return the same value; an empty text tells the
  // caller that it was a skip.
  if (error) error->clear();
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(link, ec);
  if (fs::exists(st)) {
    const ConflictAnswer a = ask ? ask(link) : ConflictAnswer::Skip;
    if (a == ConflictAnswer::Cancel) return kShortcutCancelled;
    if (a == ConflictAnswer::Skip) return kShortcutSkipped;
    // Even after a Replace answer a folder is refused, as a link cannot be renamed over it.
    if (fs::is_directory(st)) return failed(std::make_error_code(std::errc::is_a_directory).message());
  }
  // The new link is made beside and renamed over, so a failure keeps the old file.
  const fs::path tmp = temporary_beside(link);
  std::error_code abs_ec;
  // A relative link target is resolved from the link's own folder, not from the current directory,
  // so the target is stored as an absolute path.
  const fs::path target = source.is_absolute() ? source : fs::absolute(source, abs_ec);
  fs::create_symlink(target, tmp, ec);
  if (ec) return failed(ec.message());
  if (::rename(tmp.c_str(), link.c_str()) != 0) {
    const std::string why = std::error_code(errno, std::generic_category()).message();
    ::unlink(tmp.c_str());
    return failed(why);
  }
  return kShortcutMade;
}

}  // namespace kbrowse

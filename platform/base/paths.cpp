/*
 * Finds the program's own path and the folders derived from it or from the environment, makes and
 * deletes temporary files and folders, and starts the desktop's handler. Most lookups fall back
 * step by step: an environment variable first, then a fixed place under the home folder or /tmp.
 * The product's temporary folder is shared state behind a mutex. Deletion works relative to open
 * folder descriptors, and the handler is started by fork and exec with a pipe that reports whether
 * the exec worked.
 */
#include "platform/base/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/base/shell_child.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace kbase {

namespace {

// An environment folder counts only when it is an absolute path (relative XDG values are invalid).
std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

// $HOME wins over the user database, and "/" is the last resort, so the result is never empty. A
// database entry that does not fit the buffer makes getpwuid_r fail and also ends at "/".
fs::path home_dir() {
  if (auto h = env_dir("HOME")) return *h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir) return fs::path(res->pw_dir);
  return fs::path("/");
}

// Accepts one path component only. A slash would let the name add levels or, in front, replace the
// folder it is joined to; a zero unit would cut the name short in system calls.
bool plain_folder_name(std::u16string_view s) {
  if (s.empty() || s == u"." || s == u"..") return false;
  for (char16_t c : s) {
    if (c == u'/' || c == 0) return false;
  }
  return true;
}

bool make_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  // The answer comes from the state of the folder, because create_directories returns false also
  // when the folder was already there.
  return fs::is_directory(p, ec);
}

// Removes the entries of the open folder dfd and then the folder name itself from parent.
bool remove_at(int parent, const char* name) {
  // Unlinking is tried first, which removes files and symbolic links without looking through them.
  // A folder answers EISDIR on Linux and EPERM under POSIX, and only then is it opened.
  if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  // A folder: open it without following a link that may have replaced it meanwhile.
  const int dfd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return errno == ENOENT;
  DIR* d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    return false;
  }
  bool ok = true;
  // The names are collected before anything is deleted, since removing entries while readdir runs
  // may make it skip some.
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  // The recursive call stands in front of "&& ok", so one entry that cannot be deleted does not
  // stop the others from being tried.
  for (const auto& n : names) ok = remove_at(dirfd(d), n.c_str()) && ok;
  // The stream owns dfd since fdopendir, so closedir closes it too.
  closedir(d);
  if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
  return ok;
}

std::string find_on_path(const char* prog) {
  const char* p = std::getenv("PATH");
  std::string path = p ? p : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // "<=" lets the text after the last colon be searched as well; end is then the size, and start
  // moves past it to end the loop.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    // Empty and relative entries are skipped, so the current folder is never searched.
    if (!dir.empty() && dir[0] == '/') {
      std::string cand = dir + "/" + prog;
      struct stat st {};
      if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0) return cand;
    }
    start = end + 1;
  }
  return {};
}

enum class Spawn { detached, child };

// Starts prog with one argument in a session of its own, so the handler it starts outlives a terminal
// closed under the program; whether the exec itself succeeded comes back through a close-on-exec pipe.
// Detached, a middle child exits at once (no zombie is left) and 0 means started; as a child, its pid,
// for child_ended. -1 when it could not be started.
pid_t spawn(const std::string& prog, const std::string& arg, Spawn how) {
  int pfd[2];
  if (pipe2(pfd, O_CLOEXEC) != 0) return -1;
  // Everything the children need is made before fork: only async-signal-safe calls follow.
  const char* argv[] = {prog.c_str(), arg.c_str(), nullptr};
  const pid_t child = fork();
  if (child < 0) {
    close(pfd[0]);
    close(pfd[1]);
    return -1;
  }
  if (child == 0) {
    close(pfd[0]);
    // The new session belongs to this child; a grandchild forked below inherits it without being
    // its leader.
    setsid();
    if (how == Spawn::detached) {
      const pid_t grand = fork();
      if (grand < 0) {
        int e = errno;
        (void)!write(pfd[1], &e, sizeof e);
        _exit(1);
      }
      if (grand > 0) _exit(0);
    }
    // Descriptors of the program stay out of the handler.
    syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    execv(prog.c_str(), const_cast<char* const*>(argv));
    int e = errno;
    (void)!write(pfd[1], &e, sizeof e);
    _exit(127);
  }
  // The parent's copy of the write end has to go first: the read below sees the end of the pipe
  // only when no writer is left.
  close(pfd[1]);
  int status = 0;
  // The middle child exits right after its fork, so this wait is short and leaves no zombie.
  if (how == Spawn::detached)
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  int err = 0;
  ssize_t n;
  do {
    // A successful exec closes the pipe and read returns 0; a failure delivers the bytes of errno,
    // so a count above 0 means the handler did not start.
    n = read(pfd[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(pfd[0]);
  if (how == Spawn::detached) return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
  if (n != 0) {
    // A child whose exec failed is reaped here, as the caller gets no pid to wait for.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return child;
}

// xdg-open and the target as its one argument; false when either is missing.
bool xdg_open_command(const fs::path& target, std::string& prog, std::string& arg) {
  if (target.empty()) return false;
  arg = target.native();
  // A relative name that starts with '-' would be read as an option.
  if (arg[0] == '-') arg = "./" + arg;
  prog = find_on_path("xdg-open");
  return !prog.empty();
}

// Guards g_temp_dir, which is set once the folder is made and reset only when its deletion
// succeeded.
std::mutex g_temp_mutex;
std::optional<fs::path> g_temp_dir;

}  // namespace

fs::path path_from_u16(std::u16string_view s) { return fs::path(u16_to_name_bytes(s)); }
std::u16string path_to_u16(const fs::path& p) { return name_bytes_to_u16(p.native()); }

// When the path cannot be made absolute the input comes back unchanged.
std::u16string absolute_path_u16(std::u16string_view s) {
  std::error_code ec;
  const fs::path p = fs::absolute(path_from_u16(s), ec);
  return ec ? std::u16string(s) : path_to_u16(p.lexically_normal());
}

bool path_exists_u16(std::u16string_view s) {
  std::error_code ec;
  return !s.empty() && fs::exists(path_from_u16(s), ec);
}

fs::path exe_path() {
  // Read once: a program file replaced while the program runs (an upgrade, a rebuild) reads back
  // as "<path> (deleted)", and the files named after the program must keep their names.
  static const fs::path path = [] {
    std::error_code ec;
    std::string p = fs::read_symlink("/proc/self/exe", ec).native();
    if (ec) return fs::path();
    constexpr std::string_view kDeleted = " (deleted)";
    if (p.size() > kDeleted.size() && p.ends_with(kDeleted)) p.resize(p.size() - kDeleted.size());
    return fs::path(p);
  }();
  return path;
}

fs::path exe_dir() {
  const fs::path p = exe_path();
  return p.empty() ? p : p.parent_path();
}

fs::path exe_name_with_extension(const fs::path& program, std::u16string_view ext) {
  if (program.empty()) return {};
  fs::path name = program.filename();
  std::u16string e(ext);
  // An empty ext stays empty, and replace_extension then strips the extension: "a.bin" becomes
  // "a".
  if (!e.empty() && e[0] != u'.') e.insert(e.begin(), u'.');
  name.replace_extension(path_from_u16(e));
  return name;
}

fs::path exe_name_with_extension(std::u16string_view ext) { return exe_name_with_extension(exe_path(), ext); }

// For the program /opt/app/bin/prog and the name x.ini, /opt/app/x.ini is tried first; without a
// regular file there the answer is /opt/app/bin/x.ini, unchecked.
fs::path find_beside_program(const fs::path& program, const fs::path& file_name) {
  if (program.empty()) return {};
  const fs::path dir = program.parent_path();
  const fs::path in_parent = dir.parent_path() / file_name;
  std::error_code ec;
  if (fs::is_regular_file(in_parent, ec)) return in_parent;
  return dir / file_name;
}

fs::path find_beside_program(const fs::path& file_name) { return find_beside_program(exe_path(), file_name); }

fs::path exe_sibling_file(std::u16string_view ext) {
  const fs::path program = exe_path();
  if (program.empty()) return {};
  return find_beside_program(program, exe_name_with_extension(program, ext));
}

fs::path resolve_program_relative(const fs::path& program_dir, std::u16string_view relative) {
  std::u16string r(relative);
  for (auto& c : r) {
    if (c == u'\\') c = u'/';
  }
  const fs::path rel = path_from_u16(r);
  if (rel.is_absolute()) return rel.lexically_normal();
  // With the folder /opt/app/bin, "..\tavrin" becomes "../tavrin" and then /opt/app/tavrin.
  // Normalising is textual and does not resolve links.
  return (program_dir / rel).lexically_normal();
}

fs::path resolve_program_relative(std::u16string_view relative) {
  return resolve_program_relative(exe_dir(), relative);
}

fs::path local_app_data_dir() {
  if (auto d = env_dir("XDG_DATA_HOME")) return *d;
  return home_dir() / ".local" / "share";
}

std::optional<fs::path> user_data_dir(std::u16string_view company, std::u16string_view product) {
  if (!plain_folder_name(company) || !plain_folder_name(product)) return std::nullopt;
  fs::path dir = local_app_data_dir() / path_from_u16(company) / path_from_u16(product);
  if (!make_dirs(dir)) return std::nullopt;
  return dir;
}

std::optional<fs::path> user_data_path(std::u16string_view company, std::u16string_view product,
                                       std::u16string_view ext) {
  auto dir = user_data_dir(company, product);
  if (!dir) return std::nullopt;
  if (ext.empty()) return dir;
  const fs::path name = exe_name_with_extension(ext);
  if (name.empty()) return std::nullopt;
  return *dir / name;
}

fs::path config_dir() {
  if (const char* v = std::getenv("KESTRANE_CONFIG_DIR"); v && *v) return fs::absolute(fs::path(v));
  if (auto d = env_dir("XDG_CONFIG_HOME")) return *d / "kestrane";
  return home_dir() / ".config" / "kestrane";
}

fs::path temp_dir() {
  if (auto d = env_dir("TMPDIR")) return *d;
  return fs::path("/tmp");
}

std::optional<fs::path> create_temp_file(std::string_view prefix, std::string_view suffix, const fs::path& dir,
                                         int* fd_out) {
  std::string templ = ((dir.empty() ? temp_dir() : dir) / std::string(prefix)).native();
  templ += "XXXXXX";
  templ += suffix;
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkostemps needs a writable, zero-terminated buffer with the six X directly before the suffix,
  // whose length it is told; it writes the final name into that buffer.
  const int fd = mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (fd_out) {
    *fd_out = fd;
  } else {
    close(fd);
  }
  return fs::path(buf.data());
}

std::optional<fs::path> product_temp_dir(std::u16string_view product) {
  if (!plain_folder_name(product)) return std::nullopt;
  std::lock_guard lock(g_temp_mutex);
  std::error_code ec;
  // symlink_status does not follow links, so a link now standing at the path does not count as the
  // folder and a new one is made. While the folder exists, it is returned whatever product is
  // passed.
  if (g_temp_dir && fs::is_directory(fs::symlink_status(*g_temp_dir, ec))) return g_temp_dir;
  fs::path base = env_dir("XDG_RUNTIME_DIR").value_or(fs::path("/tmp"));
  if (!fs::is_directory(base, ec)) base = "/tmp";
  std::string templ = (base / (u16_to_utf8(product) + "-XXXXXX")).native();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::nullopt;
  g_temp_dir = fs::path(buf.data());
  return g_temp_dir;
}

bool remove_product_temp_dir() {
  std::lock_guard lock(g_temp_mutex);
  if (!g_temp_dir) return true;
  const bool ok = remove_tree_no_follow(*g_temp_dir);
  // After a failed deletion the path is kept, so a later call can try again.
  if (ok) g_temp_dir.reset();
  return ok;
}

bool remove_tree_no_follow(const fs::path& p) {
  if (p.empty()) return false;
  const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
  const fs::path name = p.filename();
  // A path ending in a slash has an empty last component and is refused, like "." and "..".
  if (name.empty() || name == "." || name == "..") return false;
  const int pfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pfd < 0) return errno == ENOENT;
  const bool ok = remove_at(pfd, name.c_str());
  close(pfd);
  return ok;
}

bool shell_open(const fs::path& target) {
  std::string prog, arg;
  return xdg_open_command(target, prog, arg) && spawn(prog, arg, Spawn::detached) == 0;
}

// Returns a pid that the caller has to poll with child_ended until it answers true, otherwise the
// finished child stays a zombie; -1 when nothing was started.
int shell_open_child(const fs::path& target) {
  std::string prog, arg;
  if (!xdg_open_command(target, prog, arg)) return -1;
  return static_cast<int>(spawn(prog, arg, Spawn::child));
}

bool child_ended(int pid, int& code) {
  int status = 0;
  pid_t r;
  do {
    // WNOHANG makes this a poll: 0 means the child still runs, and code is left untouched.
    r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // Reaped elsewhere or not ours: nothing more will come of it.
  if (r < 0) {
    code = -1;
    return true;
  }
  // A child killed by a signal has no exit code and reports -1.
  code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

bool shell_open_url(std::string_view url) {
  // A URL cannot be given "./" in front as a path can, so one that would read as an option is
  // refused.
  if (url.empty() || url[0] == '-') return false;
  const std::string prog = find_on_path("xdg-open");
  if (prog.empty()) return false;
  return spawn(prog, std::string(url), Spawn::detached) == 0;
}

}  // namespace kbase

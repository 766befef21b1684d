/*
 * Turns a library name into an absolute path, opens it with the dynamic loader and looks up
 * symbols in it. A load goes through the name mapping, then the folder lookup, then dlopen; a step
 * that has no answer passes an empty path on, and load_library turns that into a null handle.
 * Failures leave their text in a per-thread string, which a successful load clears but a
 * successful lookup or close leaves as it was.
 */
#include "platform/base/library.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace fs = std::filesystem;

namespace kbase {

namespace {

thread_local std::string t_last_error;

bool ends_with_ascii_icase(std::u16string_view s, std::u16string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char16_t a = s[s.size() - suffix.size() + i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
    // Only the unit taken from s is lowered, so suffix has to be given in lower case.
    if (a != suffix[i]) return false;
  }
  return true;
}

std::u16string with_slashes(std::u16string_view name) {
  std::u16string s(name);
  for (auto& c : s) {
    if (c == u'\\') c = u'/';
  }
  return s;
}

fs::path library_dir() {
  if (const char* v = std::getenv("KESTRANE_LIBRARY_DIR"); v && *v) return fs::absolute(fs::path(v));
  return exe_dir();
}

}  // namespace

fs::path library_file_name(std::u16string_view name) {
  const std::u16string s = with_slashes(name);
  if (s.empty()) return {};
  if (s[0] == u'/' || s.ends_with(u".so")) return path_from_u16(s);
  // The mapping works on the last component; a folder part stays in front of it.
  const size_t slash = s.rfind(u'/');
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : s.substr(0, slash + 1);
  std::u16string base = slash == std::u16string::npos ? s : s.substr(slash + 1);
  if (ends_with_ascii_icase(base, u".dll")) base.resize(base.size() - 4);
  // Traced for "sdk\Cam.DLL": the folder part is "sdk/", the base "Cam.DLL" loses its last four
  // units, gains "lib" and ".so", and the result is "sdk/libCam.so".
  if (!base.starts_with(u"lib")) base.insert(0, u"lib");
  base += u".so";
  return path_from_u16(folder + base);
}

fs::path library_path(std::u16string_view name) {
  const fs::path file = library_file_name(name);
  if (file.empty() || file.is_absolute()) return file;
  const fs::path dir = library_dir();
  if (dir.empty()) return {};
  return (dir / file).lexically_normal();
}

LibraryHandle load_library(std::u16string_view name) {
  const fs::path p = library_path(name);
  if (p.empty() || !p.is_absolute()) {
    t_last_error = "no library path for \"" + u16_to_utf8(name) + "\"";
    return nullptr;
  }
  void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    t_last_error = e ? e : ("cannot load " + p.native());
    return nullptr;
  }
  t_last_error.clear();
  return h;
}

LibraryHandle load_library(std::string_view name) { return load_library(utf8_to_u16(name)); }

void* get_proc(LibraryHandle lib, const char* symbol) {
  if (!lib || !symbol) {
    t_last_error = "no library or symbol";
    return nullptr;
  }
  // A null address alone does not prove a failure, so an older error is cleared first and whatever
  // dlerror reports after dlsym decides.
  dlerror();
  void* p = dlsym(lib, symbol);
  if (const char* e = dlerror()) {
    t_last_error = e;
    return nullptr;
  }
  if (!p) t_last_error = std::string("symbol ") + symbol + " is null";
  return p;
}

bool free_library(LibraryHandle lib) {
  // A null handle fails without touching the error text, unlike in get_proc.
  if (!lib) return false;
  if (dlclose(lib) != 0) {
    const char* e = dlerror();
    t_last_error = e ? e : "dlclose failed";
    return false;
  }
  return true;
}

std::string library_last_error() { return t_last_error; }

}  // namespace kbase

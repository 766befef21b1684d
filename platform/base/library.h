// Loading shared libraries by name, the way the program binds the camera SDK and the network-camera
// library.
//
// One naming rule: a Windows name "x.dll" (any case of ".dll") becomes "libx.so"; a name without
// ".dll" gets "lib" in front unless it starts with it, and ".so" behind. A name already ending in
// ".so" and an absolute path are used as they are. Relative names are looked up in the program's
// folder only ($KESTRANE_LIBRARY_DIR overrides it), and dlopen always gets an absolute path, so a
// library of the same name in the system's search path is never picked up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kbase {

using LibraryHandle = void*;

// "quilmar.dll" -> "libquilmar.so"; "libfoo.so" and "/abs/x.so" unchanged.
std::filesystem::path library_file_name(std::u16string_view name);
// The absolute path that load_library opens for this name.
std::filesystem::path library_path(std::u16string_view name);

// dlopen(RTLD_NOW | RTLD_LOCAL) of library_path(name); null on failure (see library_last_error).
LibraryHandle load_library(std::u16string_view name);
LibraryHandle load_library(std::string_view name);
// The symbol's address, null when it is missing.
void* get_proc(LibraryHandle lib, const char* symbol);
template <class Fn>
Fn get_proc_as(LibraryHandle lib, const char* symbol) {
  return reinterpret_cast<Fn>(get_proc(lib, symbol));
}
bool free_library(LibraryHandle lib);
// Text of the last failure of the calling thread in this module ("" when none).
std::string library_last_error();

}  // namespace kbase

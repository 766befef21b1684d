// Reads the program's headers for every hook a subsystem exposes for another to fill: the
// std::function members of a struct that a function hands out by reference (`ShellHooks&
// shell_hooks();`), a function that hands out a std::function by reference, the static
// std::function members of classes, and the std::function members of the one main frame. The slot
// test compares what it finds with the slot list, so that a new hook cannot be left out of it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ktest {

struct DeclaredHook {
  std::string name;   // as the slot list names it: "shell_hooks().zoom_sink", "CVantorView::strip_hook"
  std::string where;  // file:line
};

// The headers below root, except tests/, bench/, fuzz/ and build folders. `singletons` are the
// classes whose every std::function member is a hook ("CMainFrame.scan_cameras").
std::vector<DeclaredHook> declared_hooks(const std::filesystem::path& root, const std::vector<std::string>& singletons);

// A slot or hook name without its namespaces: "kviews::view_services().save" -> "view_services().save".
std::string without_namespaces(const std::string& name);

}  // namespace ktest

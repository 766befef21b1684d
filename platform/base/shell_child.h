// The desktop's opener kept as our child, so its end tells whether the desktop took the target
// (defined beside shell_open, in paths.cpp).
#pragma once

#include <filesystem>

namespace kbase {

// As shell_open (xdg-open with the target as its one argument, no shell), but not detached: its
// process id, to be reaped with child_ended, or -1 when it could not be started.
int shell_open_child(const std::filesystem::path& target);
// Whether a child of shell_open_child has ended, without waiting; its exit code in `code` (-1 when a
// signal ended it). A child once reported ended is gone.
bool child_ended(int pid, int& code);

}  // namespace kbase

/*
 * Keeps the process-wide links between the main frame and the subsystems: the bound frame, the
 * commands waiting for it, and the hooks it calls, each in a function-local static made on first
 * use.
 */
#include "kit/frame_services.h"

#include <utility>

#include "platform/ui/frame.h"

namespace kapp {

namespace {
FrameServices*& bound() {
  static FrameServices* services = nullptr;
  return services;
}
std::vector<ui::CommandTable::Entry>& pending_commands() {
  static std::vector<ui::CommandTable::Entry> entries;
  return entries;
}
}  // namespace

FrameServices* frame() { return bound(); }
ui::FrameWindow* frame_window() { return bound() ? bound()->window() : nullptr; }
QWidget* frame_widget() { return frame_window(); }
void bind_frame(FrameServices* services) { bound() = services; }
void unbind_frame(FrameServices* services) {
  // A frame that unbinds late must not remove the binding of another one bound since.
  if (bound() == services) bound() = nullptr;
}

void add_frame_commands(std::vector<ui::CommandTable::Entry> entries) {
  auto& p = pending_commands();
  p.insert(p.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}
// Leaves the list empty, so each entry is handed out once.
std::vector<ui::CommandTable::Entry> take_frame_commands() { return std::exchange(pending_commands(), {}); }

ShellHooks& shell_hooks() {
  static ShellHooks hooks;
  return hooks;
}

}  // namespace kapp

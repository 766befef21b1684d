// The drawn icons of the capture commands the live windows bring.
#pragma once

namespace kviews {

// Registers them with the shell's icon lookup (install_live_windows does it at start-up).
void register_live_command_icons();

}  // namespace kviews

// The drawn icons of the Image, Adjust and Process commands.
#pragma once

namespace kproc {

// Registers them with the shell's icon lookup (install_image_commands does it at start-up).
void register_command_icons();

}  // namespace kproc

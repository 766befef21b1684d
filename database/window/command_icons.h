// The drawn icons of the database commands the database window brings.
#pragma once

namespace kdb {

// Registers them with the shell's icon lookup (install_database_window does it at start-up).
void register_command_icons();

}  // namespace kdb

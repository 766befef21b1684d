// The drawn icons of the analysis tools' commands.
#pragma once

namespace kanalysis {

// Registers them with the shell's icon lookup (install_analysis_tools does it at start-up).
void register_command_icons();

}  // namespace kanalysis

// Wires capture into the program: the save queue's saver and its failure messages, the live
// window's naming, capture record, auto-capture options, record names and status texts.
#pragma once

namespace kcap {

// Start-up, after the settings root and the edition are known and before the main frame is made.
void install_capture();
// The Go To commands of the astronomy edition (part of install_capture).
void install_goto_commands();

}  // namespace kcap

// Wires the folder browser into the program: its start and stop in the application's start-up and
// shut-down, the folders pane's contents, the open road, and "Browse Containing Folder".
#pragma once

namespace kbrowse {

// Before the application's start-up: the engine's start and stop, the folders pane.
void install_browser_startup();
// After the main frame exists: opening files, the activation hook, the image views' service.
void install_browser();

}  // namespace kbrowse

// The translation library's texts in the window layer: the layer's hook reads the library's
// lookups, and the library's dialog and menu calls act on the layer's dialogs and menus.
#pragma once

namespace kapp {

// Installs both; start-up calls it once, tests that build windows with translated texts too.
void install_translation();

}  // namespace kapp

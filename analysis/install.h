// The analysis tools' place in the program: the image views' Surface Plot and Color Composite
// commands and the main frame's Edit Dye List, added to their command tables at start-up.
#pragma once

namespace kanalysis {

void install_analysis_tools();

}  // namespace kanalysis

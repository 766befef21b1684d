// Wires the open and save roads into the image windows and the shell at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kviews {

// The layer blob that holds no layers and only a resolution, made without a layer manager so that
// capture threads may call it. Empty before install_open_save has run on the UI thread.
std::vector<std::uint8_t> calibration_blob(double pixels_per_metre);

// Opens a path or address the way every open road does: an address is never checked for
// existence, a missing file is reported, an open file is activated; a new open enters the recent
// files. False when nothing opened.
bool OpenDocumentFile(const std::u16string& path);

void install_open_save();

}  // namespace kviews

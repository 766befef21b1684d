// The composition windows' entries: the main frame's EDF command, and the EDF wizard over a list of
// files for the folder browser and the thumbnail strip.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "composition/ui/composition_ids.h"

class QWidget;

namespace kcompose {

// Adds the EDF and HDR commands to the main frame's table. Call once at start-up.
void install_composition_windows();
// Stitch, HDR and EDF of the thumbnail strip's pictures (called by install_composition_windows).
void install_strip_commands();

// The EDF command over the open image windows: the wizard with the 24-bit images, then the job.
void run_edf_command();

// The EDF wizard over files (the browser's selected files, or all of its files): the wizard opens on
// its method page, then the job runs under the progress dialog and the result opens in a new image
// window; failures are reported by the main frame. Fewer than two paths do nothing; more than the
// engine takes are refused with a message. `kind` is kEdfFromFiles or kEdfFromThumbnails.
void run_edf_on_files(std::vector<std::u16string> paths, EdfSourceKind kind = kEdfFromFiles, QWidget* parent = nullptr);

// Whether `count` images are more than the EDF engine takes; if so the main frame is told, and says
// so.
bool refuse_too_many_edf_images(std::size_t count);

}  // namespace kcompose

// Commands of the image views that hand the image or its measurements to something outside the
// window: the external program, a copy with the layers drawn in on the clipboard, and the
// measurement layers as a ".msm" file.
#pragma once

#include <cstdint>
#include <string>

namespace kviews {

class CVantorView;

namespace transfercmd {
inline constexpr std::uint32_t kExternalApplication = 31478;
inline constexpr std::uint32_t kDeepCopy = 31526;
inline constexpr std::uint32_t kImportLayers = 31587;
inline constexpr std::uint32_t kExportLayers = 31588;
}  // namespace transfercmd

// The program of Settings\External; empty: none.
std::u16string ExternalApplication();
// Opens the view's file in the external program (the file is saved first when it was changed).
// False when nothing was started.
bool OpenInExternalApplication(CVantorView& v);
// Puts the image with its layers drawn in on the clipboard; false without an image.
bool DeepCopy(CVantorView& v);

// Adds the commands to the views (start-up).
void install_view_transfer();

}  // namespace kviews

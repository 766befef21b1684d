// Commands of the image views that hand the image or its measurements to something outside the
// window: the external program, a copy with the layers drawn in on the clipboard, and the
// measurement layers as a ".msm" file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/wintypes.h"
#include "views/geometry.h"

class QWidget;

namespace kviews {

class CVantorView;

namespace transfercmd {
inline constexpr std::uint32_t kExternalApplication = 31478;
inline constexpr std::uint32_t kDeepCopy = 31526;
inline constexpr std::uint32_t kImportLayers = 31587;
inline constexpr std::uint32_t kExportLayers = 31588;
inline constexpr std::uint32_t kWhiteBalance = 31577;
inline constexpr std::uint32_t kCombine = 31579;
inline constexpr std::uint32_t kUncombine = 31580;
}  // namespace transfercmd

// The image rectangle the white balance hands to the camera library: each side rounded, then right
// and bottom one less. False when it holds less than two columns or two rows.
bool WhiteBalanceRect(const FRect& selection, RECT* out);
// Whether White Balance can run on the view (an editable 24-bit or deep image with a selection and
// the camera library's balance).
bool CanWhiteBalance(const CVantorView& v);
// Balances the image in the selection, as one undo step; false when nothing changed.
bool WhiteBalanceSelection(CVantorView& v);

// The program of Settings\External; empty: none.
std::u16string ExternalApplication();
// Starts the external program with the file as its one argument (never through a shell). When it
// cannot start, a box over `owner` says so; false then.
bool StartExternalApplication(const std::u16string& path, QWidget* owner);
// Opens the view's file in the external program (the file is saved first when it was changed).
// False when nothing was started.
bool OpenInExternalApplication(CVantorView& v);
// Puts the image with its layers drawn in on the clipboard; false without an image.
bool DeepCopy(CVantorView& v);

// Adds the commands to the views (start-up).
void install_view_transfer();

}  // namespace kviews

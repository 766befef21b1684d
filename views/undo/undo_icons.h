// The icons of the history pane's toolbar, drawn as vector shapes at whatever size and pixel ratio
// the toolbar asks for, greyed when the button is disabled.
#pragma once

#include <QIcon>
#include <cstdint>

namespace kviews {

// The icon of a pane command (kviews::cmd::kUndo*); a null icon for any other id.
QIcon UndoPaneIcon(std::uint32_t command);

}  // namespace kviews

// Command and control ids of the undo history pane.
#pragma once

#include <cstdint>

namespace kviews::cmd {

// The pane's toolbar buttons.
inline constexpr std::uint32_t kUndoBackward = 30913;
inline constexpr std::uint32_t kUndoForward = 30912;
inline constexpr std::uint32_t kUndoCopy = 30247;
inline constexpr std::uint32_t kUndoRemove = 30246;

// The pane's toolbar resource and its children.
inline constexpr std::uint32_t kUndoToolbarResource = 398;
inline constexpr std::uint32_t kUndoListControl = 1;
inline constexpr std::uint32_t kUndoToolbarControl = 2;

}  // namespace kviews::cmd

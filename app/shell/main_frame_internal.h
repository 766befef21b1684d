// Helpers shared by the main frame's sources (main_frame*.cpp).
#pragma once

#include <QString>
#include <span>
#include <string>

#include "platform/ui/resource.h"

namespace kapp::main_frame_parts {

QString tr_key(const char16_t* key);
QString u(const std::u16string& s);
// The menu bar and the toolbar of the frame's resource (129 astronomy, else 128).
std::span<const ui::MenuEntry> menu_of(int resource);
std::span<const ui::ToolbarEntry> toolbar_of(int resource);

}  // namespace kapp::main_frame_parts

// The program's icons: one drawn set (resources/icons/*.svg, compiled in), looked up by command
// id, by icon resource number or by name. Menus and toolbars get theirs through attach_command_icons.
#pragma once

#include <QIcon>
#include <cstdint>
#include <string_view>

class QWidget;

namespace kapp {

// The icon of a command id; a null icon when the command has none.
QIcon command_icon(std::uint32_t id);
// An icon by its name (its file name under resources/icons without ".svg"); null when unknown.
QIcon named_icon(std::string_view name);
// The icon of an icon resource number (101 the program, 348 zoom, 222 unit, ...); null when unknown.
QIcon resource_icon(int resource);
// The resource path of an icon number's picture, for widgets that take a path; empty when unknown.
QString resource_icon_path(int resource);
// Gives a command its icon from now on, also one built before (its next attach call picks it up).
// The name must be one of the drawn set. Later subsystems register their commands at start-up.
void register_command_icon(std::uint32_t id, std::string_view name);
// Sets the icon of every action with a command id in a menu (and its submenus), menu bar or
// toolbar, where the command has one and the action none yet.
void attach_command_icons(QWidget* menu_or_bar);

}  // namespace kapp

// Resource tables: menus, toolbars and accelerators as constant data (resources/ui/*.inc), built into
// Qt menus and toolbars whose items carry their command ids and are translated by the translation
// layer.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <span>

class QAction;
class QComboBox;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

namespace ui {

// One line of a menu: level 0 items are the bar's pop-ups; a pop-up's items follow it with a
// deeper level. id 0 with no text is a separator; id 0 with text is a pop-up.
struct MenuEntry {
  int level;
  std::uint32_t id;
  const char16_t* text;            // English, with & marking the access key
  const char* shortcut = nullptr;  // accelerator, in QKeySequence's portable form ("Ctrl+O")
  // A pop-up's text by key: what a language without a menu entry for the English text shows.
  const char16_t* key = nullptr;
};

// A toolbar button by command id (0: separator); its text is the menu text of that id.
struct ToolbarEntry {
  std::uint32_t id;
};

// A QAction that carries a command id; triggering it routes WM_COMMAND.
QAction* make_command_action(std::uint32_t id, const QString& text, QWidget* parent);
// For a list menu made anew each time it opens: drops every item but the first (others may hold it,
// as the menu's resource made it) and returns that first item, made with `first_id` when missing.
QAction* keep_first_menu_item(QMenu* menu, std::uint32_t first_id);
std::uint32_t command_id(const QAction* action);  // 0 when none

// Builds the pop-ups of the table into the bar; returns the actions by id (the first of an id).
std::map<std::uint32_t, QAction*> build_menu_bar(QMenuBar* bar, std::span<const MenuEntry> table);
// Builds the pop-up at `index` of level 0 into a stand-alone menu (context menus).
QMenu* build_popup(std::span<const MenuEntry> table, int index, QWidget* parent);
// Refreshes the items of a menu from the update handlers (run when it opens).
void update_menu(QMenu* menu);
// Builds a toolbar; button texts come from the actions already made for the menus when the id has
// one, else from the menu table.
void build_toolbar(QToolBar* bar, std::span<const ToolbarEntry> buttons, std::span<const MenuEntry> menu_table,
                   const std::map<std::uint32_t, QAction*>& menu_actions);
// The text of an id in a menu table ("" when absent).
QString menu_text(std::span<const MenuEntry> table, std::uint32_t id);

// ---- special toolbar buttons ----
// The toolbar's action of a command (the first), or null.
QAction* find_toolbar_action(QToolBar* bar, std::uint32_t id);
// Puts a combo box in place of the command's button; null when the toolbar has no such button. The
// combo box routes WM_COMMAND with the command id: Enter in its edit field with code 0, a chosen
// item with CBN_SELENDOK. find_toolbar_combo finds it again by the command id.
QComboBox* replace_with_combo(QToolBar* bar, std::uint32_t id, bool editable, int width, const QString& tooltip);
QComboBox* find_toolbar_combo(QToolBar* bar, std::uint32_t id);
// The command id of a toolbar entry: its action's, or its combo box's; 0 for separators and others.
std::uint32_t toolbar_entry_id(QToolBar* bar, QAction* action);
// What a click on a menu button itself does: open its menu, or (a button standing for a group of
// tools) run the menu's item that is checked now, else its first enabled one, while the arrow
// beside it opens the menu.
enum class MenuButtonClick { opens_menu, runs_item };

// Puts a drop-down menu button in place of the command's button (the new action owns the menu);
// the button keeps the command id, so update handlers still enable and check it. Null when the
// toolbar has no such button.
QAction* replace_with_menu_button(QToolBar* bar, std::uint32_t id, QMenu* menu, const QString& label,
                                  MenuButtonClick click = MenuButtonClick::opens_menu);
// Opens the drop-down menu of the command's menu button; false when there is none.
bool open_menu_button_popup(QToolBar* bar, std::uint32_t id);

// A toolbar's tooltip from its button text: ampersands removed, cut before a tab, "..." removed.
QString tooltip_from_button_text(const QString& text);

// Translates a menu's items now, or a menu bar's titles and everything under them, through the
// translation hook (platform/ui/translation.h).
void translate_menu(QMenu* menu);
void translate_menu(QMenuBar* bar);

}  // namespace ui

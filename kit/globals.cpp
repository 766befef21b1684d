/*
 * Builds one process-wide set of brushes, pens, plot glyphs, message numbers and cell sizes, and
 * keeps a list of class names beside it. The constructor adds names to that list as it runs, and
 * the first call of shell_globals() triggers it. A reference at the end makes that call during
 * static initialisation if nothing did so earlier.
 */
#include "kit/globals.h"

#include <algorithm>

#include "kit/identity.h"
#include "platform/ui/window.h"

namespace kapp {

namespace {

// A function-local static, so the list exists as soon as the constructor adds its first name,
// whatever the order in which other statics are initialised.
std::vector<std::string>& class_list() {
  static std::vector<std::string> names;
  return names;
}

// A name already present is skipped, so the list holds no duplicates and keeps the order of first
// registration.
void register_class(const char* name) {
  auto& names = class_list();
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

}  // namespace

ShellGlobals::ShellGlobals()
    : plot_glyphs{{'0', {1, 15, 33, 1, 32, 1152}},  {'1', {2, 5, 32, 6, 32, 1152}},   {'2', {3, 14, 32, 1, 32, 1152}},
                  {'3', {4, 13, 33, 2, 32, 1152}},  {'4', {5, 15, 32, 1, 32, 1152}},  {'5', {6, 13, 33, 2, 32, 1152}},
                  {'6', {7, 14, 33, 2, 32, 1152}},  {'7', {8, 14, 33, 2, 32, 1152}},  {'8', {9, 15, 33, 1, 32, 1152}},
                  {'9', {10, 14, 32, 2, 32, 1152}}, {'X', {11, 17, 32, 0, 32, 1088}}, {'Y', {12, 15, 32, 0, 32, 960}},
                  {'Z', {13, 14, 32, 0, 32, 896}}} {
  register_class("CMFCToolBarComboBoxButtonFindstr");
  msg_property_editdlg = ui::RegisterWindowMessage(u"MSG_PROPERTY_EDITDLG");
  msg_property_editname = ui::RegisterWindowMessage(u"MSG_PROPERTY_EDITNAME");
  white_brush = gfx::Brush::Solid(RGB(255, 255, 255));
  red_brush = gfx::Brush::Solid(RGB(255, 0, 0));
  green_brush = gfx::Brush::Solid(RGB(0, 255, 0));
  blue_brush = gfx::Brush::Solid(RGB(0, 0, 255));
  grey_brush = gfx::Brush::Solid(RGB(96, 96, 96));
  // Width 0: one pixel whatever the transform.
  black_pen = gfx::Pen::Cosmetic(RGB(0, 0, 0));
  red_pen = gfx::Pen::Cosmetic(RGB(255, 0, 0));
  green_pen = gfx::Pen::Cosmetic(RGB(0, 255, 0));
  blue_pen = gfx::Pen::Cosmetic(RGB(0, 0, 255));
  grey_pen = gfx::Pen::Cosmetic(RGB(128, 128, 128));
  // Default-constructed metrics, so both cell sizes are the starting values and not ones adjusted
  // later.
  const LayoutMetrics unscaled;
  browse_large_cell = unscaled.BrowseLargeCell;
  browse_small_cell = unscaled.BrowseSmallCell;
  register_class("CMFCToolBarMenuButtonNoCustomize");
  register_class("CTabbedPaneEx");
  register_class("CMFCToolBarComboBoxButtonTooltip");
}

ShellGlobals& shell_globals() {
  static ShellGlobals globals;
  return globals;
}

const std::vector<std::string>& registered_shell_classes() { return class_list(); }

bool is_shell_class_registered(const std::string& name) {
  const auto& names = class_list();
  return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {
// Made at load, on the thread that starts the process.
[[maybe_unused]] const ShellGlobals& made_at_load = shell_globals();
}  // namespace

}  // namespace kapp

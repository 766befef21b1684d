// The shell's process-wide objects made at load, before InitInstance and before any window: the
// property grid's registered messages, the graphs' brushes and pens, the 3D plot's axis-label glyphs,
// the class-library class registrations and the browser cell sums. They live until the process ends.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"
#include "platform/gfx/canvas.h"

namespace kapp {

// One axis-label character of the 3D surface plot; advance is in 1/64 pixel.
struct PlotGlyph {
  int texture = 0;
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  int advance = 0;
  friend bool operator==(const PlotGlyph&, const PlotGlyph&) = default;
};

struct ShellGlobals {
  // Ordered by character; asking for another character adds an empty glyph, which draws nothing.
  std::map<char, PlotGlyph> plot_glyphs;
  std::uint32_t msg_property_editdlg = 0;   // "MSG_PROPERTY_EDITDLG"
  std::uint32_t msg_property_editname = 0;  // "MSG_PROPERTY_EDITNAME"
  gfx::Brush white_brush, red_brush, green_brush, blue_brush, grey_brush;
  gfx::Pen black_pen, red_pen, green_pen, blue_pen, grey_pen;
  // From the unscaled cell metrics, whatever the display scaling does to layout_metrics() later.
  SIZE browse_large_cell{};
  SIZE browse_small_cell{};

  ShellGlobals();
};

ShellGlobals& shell_globals();

// Class names made known for creation by name (toolbar buttons and panes restored from saved state),
// in registration order.
const std::vector<std::string>& registered_shell_classes();
bool is_shell_class_registered(const std::string& name);

}  // namespace kapp

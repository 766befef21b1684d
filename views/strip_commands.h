// The thumbnail strip's commands that belong to the areas above the image windows (stitching, HDR,
// EDF, the colour composite, the database): each area registers its command at start-up and the strip
// runs it over its pictures. The strip's own rules of which pictures such a command takes live here
// too, so every area applies them alike.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

namespace kviews {

class CVantorView;

// One picture of the strip as the registered commands see it.
struct StripPick {
  CVantorView* view = nullptr;  // null for the live video
  bool selected = false;
  int order = 0;  // the selection stamp: later selections carry larger ones
  bool live() const { return view == nullptr; }
};

// The strip's pictures in strip order, and the window that owns the command's dialogs.
struct StripPicks {
  std::vector<StripPick> items;
  QWidget* owner = nullptr;
  bool any_selected() const;
  // The selected still pictures in strip order, and the same by ascending selection stamp.
  std::vector<CVantorView*> selected_images() const;
  std::vector<CVantorView*> selected_images_by_order() const;
};

// The pictures a stack of images (Stitch, HDR, EDF) is made from: the selected still pictures when
// any picture is selected, else all of them, each with an image; the first one of a depth of 8, 24
// or 30..48 bits fixes the depth and later ones of another depth are left out.
std::vector<CVantorView*> StripStack(const StripPicks& picks);
// Whether the stack can be fused (EDF): at least two of its pictures are 24-bit.
bool StripStackFusable(const StripPicks& picks);

struct StripCommand {
  std::function<bool(const StripPicks&)> enabled;
  std::function<void(const StripPicks&)> run;
};
// Replaces what was registered for the id.
void register_strip_command(std::uint32_t id, StripCommand command);
// The registered command, or null (the strip then shows it disabled).
const StripCommand* strip_command(std::uint32_t id);

}  // namespace kviews

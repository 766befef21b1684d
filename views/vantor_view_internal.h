// Helpers shared by the view's sources (vantor_view*.cpp).
#pragma once

#include <cstdint>

#include "views/geometry.h"

namespace kviews {

// The main frame's status pane and zoom box, when there is a main frame.
void show_zoom_in_combo(Ratio r);

// Rows of a picture shown at 100 % turned and blitted at a time: a band of a wide window's rows
// (some 200 KB) stays in the processor's cache between the two.
constexpr int kPaintBandRows = 32;

}  // namespace kviews

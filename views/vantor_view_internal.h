// Helpers shared by the view's sources (vantor_view*.cpp).
#pragma once

#include <cstdint>

#include "views/geometry.h"

namespace kviews {

// The main frame's status pane and zoom box, when there is a main frame.
void show_zoom_in_combo(Ratio r);

// n pixels of blue, green, red bytes into opaque 0xAARRGGBB words (SSSE3 where there is one).
using BgrRowFn = void (*)(const std::uint8_t*, std::uint32_t*, int);
extern const BgrRowFn bgr_row;

// Rows of a picture shown at 100 % turned and blitted at a time: a band of a wide window's rows
// (some 200 KB) stays in the processor's cache between the two.
constexpr int kPaintBandRows = 32;

}  // namespace kviews

// Writes short single-line labels straight into the pixels of a 24-bit Dib, centred on a point,
// in a colour or by inverting the pixels under the glyphs (object-count labels).
#pragma once

#include <QFont>
#include <string_view>

#include "image/dib.h"

namespace kimage {

struct TextStamp {
  Dib* dib = nullptr;  // not owned
  QFont font;
  bool ready = false;  // false: not prepared, draws nothing
};

// Prepares a stamp for a 24-bit Dib with the application's interface font, not antialiased. The
// stamp stays empty without a GUI application or for another bit count.
TextStamp text_stamp_init(Dib* dib);
// Draws the text centred on column x and stored row y (counted from the bottom). colour is a
// COLORREF (red in the low byte); with invert the pixels under the glyphs are complemented.
void text_stamp_draw(const TextStamp& stamp, std::u16string_view text, int x, int y, COLORREF colour, bool invert);

}  // namespace kimage

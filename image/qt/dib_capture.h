// Bitmaps, screen areas and windows captured into a Dib.
#pragma once

#include <QImage>
#include <QPixmap>

#include "image/dib.h"

class QWidget;

namespace kimage {

// A bitmap as a Dib: 1 bit for mono images, 8 bits for indexed and grey ones, 24 bits for every
// other depth (16-, 32- and 64-bit images too). Resolution fields and biClrImportant are 0,
// biSizeImage is stride × height. An indexed image keeps its own colour table; entries it lacks
// come from `palette` (when given) and are black otherwise. Empty for a null bitmap or no memory.
Dib bitmap_to_dib(const QImage& bitmap, const Palette* palette = nullptr);
Dib bitmap_to_dib(const QPixmap& bitmap, const Palette* palette = nullptr);

// The part of the primary screen inside `rect` (screen coordinates): left and top are raised to 0,
// right and bottom limited to the screen size. Empty for an empty or off-screen rectangle, no
// screen, or when the platform gives no picture.
Dib screen_rect_to_dib(const RECT& rect);

// The widget as it draws itself (its client area), 24-bit; empty for null.
Dib window_to_dib(const QWidget* window);

// A metafile picture as found on the clipboard.
struct METAFILEPICT {
  LONG mm;
  LONG xExt;
  LONG yExt;
  void* hMF;
};
// There are no metafiles on this platform: always empty.
Dib metafile_to_dib(const METAFILEPICT* picture);

}  // namespace kimage

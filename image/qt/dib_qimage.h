// Dib <-> QImage for drawing and the clipboard.
#pragma once

#include <QByteArray>
#include <QImage>

#include "image/dib.h"
#include "image/dib_outside.h"

namespace kimage {

// A QImage over the Dib's own pixels, without a copy, for 1-, 8-, 24- and 32-bit blocks. The rows
// are in storage order, so the picture appears upside down: draw it mirrored vertically
// (QTransform(1, 0, 0, -1, 0, height)). Null for other bit counts or an invalid block. The
// QImage is valid only while the Dib lives and keeps its block.
QImage dib_qimage_view(const Dib& dib);

// A top-down QImage copy of any valid Dib: Mono, Indexed8 (also for 4 bits), BGR888, RGB32, and
// RGBX64 for deep images with their samples scaled to 16 bits. Null on an invalid block.
QImage dib_to_qimage(const Dib& dib);

// A Dib from a QImage: Mono and Indexed8 stay indexed, Grayscale8 becomes 8-bit grey, Grayscale16
// and the 16-bit-per-channel formats become 48-bit, every other format 24-bit (alpha dropped).
// Empty for a null image or no memory.
Dib dib_from_qimage(const QImage& image);

// The clipboard's packed-DIB bytes of a Dib, sharing its block (valid while the Dib lives).
QByteArray dib_clipboard_bytes(const Dib& dib);
// A clipboard or drop payload through the outside-bitmap validator.
Dib dib_from_clipboard_bytes(const QByteArray& bytes, DibError* err = nullptr);

// Puts a text on the clipboard as plain text, its line ends as line feeds; a null text does nothing.
void set_clipboard_text(const char16_t* text);

}  // namespace kimage

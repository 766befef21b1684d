/*
 * Turns images, pixmaps, screen areas and widgets into Dibs. The screen and widget captures grab a
 * QPixmap, whose overload passes its QImage on to the QImage overload. That one converts through
 * dib_from_qimage, then resets the header fields and fills up the colour table. A null picture on
 * the way gives an empty Dib.
 */
#include "image/qt/dib_capture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "image/qt/dib_qimage.h"

namespace kimage {

Dib bitmap_to_dib(const QImage& bitmap, const Palette* palette) {
  if (bitmap.isNull()) return {};
  QImage src;
  switch (bitmap.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8: src = bitmap; break;
    default: src = bitmap.convertToFormat(QImage::Format_BGR888);  // deeper bitmaps give 24 bits
  }
  if (src.isNull()) return {};
  // Marks where the image's own colours end: with 16 of them in an 8-bit image, the palette fills
  // from entry 16 on.
  const qsizetype own = src.colorTable().size();
  Dib out = dib_from_qimage(src);
  auto v = dib_view(&out);
  if (!v) return {};
  BITMAPINFOHEADER& h = *v->hdr;
  h.biXPelsPerMeter = h.biYPelsPerMeter = 0;
  h.biClrImportant = 0;
  h.biSizeImage = static_cast<DWORD>(v->stride * static_cast<std::size_t>(v->height));
  // A grey image reports no colour table, so own is 0, and without this test the palette would
  // overwrite the grey ramp from entry 0.
  if (palette && src.format() != QImage::Format_Grayscale8)
    for (unsigned i = static_cast<unsigned>(own); i < v->entries && i < palette->count; ++i)
      v->table[i] = palette->entries[i];
  return out;
}

Dib bitmap_to_dib(const QPixmap& bitmap, const Palette* palette) {
  if (bitmap.isNull()) return {};
  return bitmap_to_dib(bitmap.toImage(), palette);
}

Dib screen_rect_to_dib(const RECT& rect) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return {};
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  const QSize size = screen->geometry().size();
  const LONG left = std::max<LONG>(rect.left, 0), top = std::max<LONG>(rect.top, 0);
  // The width counts from the clamped left edge: a rect from -50 to 200 gives left 0 and w 200,
  // not 250.
  const LONG w = std::min<LONG>(rect.right, size.width()) - left;
  const LONG h = std::min<LONG>(rect.bottom, size.height()) - top;
  if (w <= 0 || h <= 0) return {};
  return bitmap_to_dib(screen->grabWindow(0, left, top, w, h));
}

Dib window_to_dib(const QWidget* window) {
  if (!window) return {};
  // grab() is not const, but rendering does not change the widget.
  return bitmap_to_dib(const_cast<QWidget*>(window)->grab());
}

Dib metafile_to_dib(const METAFILEPICT*) { return {}; }

}  // namespace kimage

/*
 * Draws a label in two steps: the text is painted white on black into a temporary image of its own
 * size, then its lit pixels are transferred to the Dib, clipped at the edges. text_stamp_init must
 * come first, and the Dib it was given must outlive the stamp, which keeps just a pointer.
 */
#include "image/qt/text_stamp.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

namespace kimage {

TextStamp text_stamp_init(Dib* dib) {
  TextStamp st;
  auto v = dib_view(dib);
  if (!v || v->bits != 24 || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return st;
  st.font = QGuiApplication::font();
  // Glyph pixels are copied by a lit/unlit test, so they must not be antialiased.
  st.font.setStyleStrategy(QFont::NoAntialias);
  st.dib = dib;
  st.ready = true;
  return st;
}

void text_stamp_draw(const TextStamp& st, std::u16string_view text, int x, int y, COLORREF colour, bool invert) {
  if (!st.ready || text.empty()) return;
  // The view is taken anew for each draw, so the bit count is checked again in case the Dib has
  // changed since the stamp was prepared.
  auto v = dib_view(st.dib);
  if (!v || v->bits != 24) return;
  const QString s = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  const QFontMetrics fm(st.font);
  const int w = fm.horizontalAdvance(s), h = fm.height();
  if (w <= 0 || h <= 0) return;
  QImage glyphs(w, h, QImage::Format_RGB888);
  if (glyphs.isNull()) return;
  glyphs.fill(Qt::black);
  {
    QPainter p(&glyphs);
    p.setRenderHint(QPainter::TextAntialiasing, false);
    p.setFont(st.font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, w, h), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
  }
  // The label may start outside the Dib: with h 16 and y 5, first_row is -3 and the three lowest
  // text rows are skipped.
  const int first_col = x - w / 2, first_row = y - h / 2;
  const std::uint8_t cb = GetBValue(colour), cg = GetGValue(colour), cr = GetRValue(colour);
  for (int t = 0; t < h; ++t) {
    const int row = first_row + t;
    if (row < 0) continue;
    if (row >= v->height) break;
    const uchar* g = glyphs.constScanLine(h - 1 - t);  // text row t counted from its bottom
    std::uint8_t* d = v->row(row);
    for (int u = 0; u < w; ++u) {
      const int col = first_col + u;
      if (col < 0 || col >= v->width) continue;
      const uchar* q = g + 3 * u;
      // Unlit pixels are left alone, so the background shows through between the glyphs.
      if (q[0] != 255 && q[1] != 255 && q[2] != 255) continue;
      std::uint8_t* p = d + 3 * col;
      if (invert) {
        // Complementing is its own inverse, so drawing the same label again at the same place
        // restores the pixels.
        p[0] ^= 255;
        p[1] ^= 255;
        p[2] ^= 255;
      } else {
        p[0] = cb;
        p[1] = cg;
        p[2] = cr;
      }
    }
  }
}

}  // namespace kimage

/*
 * Converts between Dibs and QImages in both directions and moves pictures and text to or from
 * clipboard form. Dib rows are stored bottom row first and QImage rows top row first, so both
 * copying directions swap row r with row height - 1 - r, while the view keeps the stored order.
 * dib_to_qimage builds on that view for 1, 8, 24 and 32 bits and unpacks 4-bit and deeper pixels
 * itself. The view and the clipboard bytes borrow the Dib's memory, so the Dib must outlive them.
 */
#include "image/qt/dib_qimage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <cstring>

#include "image/pixel_access.h"

namespace kimage {

namespace {

// Callers pass the number of values a pixel index can take (2, 16 or 256), so that each index
// finds a colour. qRgb makes the entries opaque.
QList<QRgb> color_table(const DibView& v, unsigned count) {
  QList<QRgb> t;
  t.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const RGBQUAD c = v.color(i);
    t.push_back(qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
  }
  return t;
}

}  // namespace

QImage dib_qimage_view(const Dib& dib) {
  auto v = dib_view(&dib);
  if (!v) return {};
  const auto bpl = static_cast<qsizetype>(v->stride);
  // The const pointer selects QImage's read-only constructor, so a later write through the image
  // copies the pixels first instead of changing the Dib.
  const uchar* px = v->pixels;
  switch (v->bits) {
    case 1: {
      QImage img(px, v->width, v->height, bpl, QImage::Format_Mono);
      img.setColorTable(color_table(*v, 2));
      return img;
    }
    case 8: {
      QImage img(px, v->width, v->height, bpl, QImage::Format_Indexed8);
      img.setColorTable(color_table(*v, 256));
      return img;
    }
    case 24: return QImage(px, v->width, v->height, bpl, QImage::Format_BGR888);
    case 32: return QImage(px, v->width, v->height, bpl, QImage::Format_RGB32);
    default: return {};
  }
}

QImage dib_to_qimage(const Dib& dib) {
  auto v = dib_view(&dib);
  if (!v) return {};
  QImage img;
  if (v->bits == 1 || v->bits == 8 || v->bits == 24 || v->bits == 32) {
    img = dib_qimage_view(dib).mirrored(false, true);  // the copy, top row first
    // The fourth byte of a 32-bit DIB pixel need not be 255, but Format_RGB32 expects it to be, so
    // it is set here.
    if (v->bits == 32)
      for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) line[x] |= 0xFF000000u;
      }
  } else if (v->bits == 4) {
    // QImage has no 4-bit format, so each index is widened to a byte of its own.
    img = QImage(v->width, v->height, QImage::Format_Indexed8);
    if (img.isNull()) return img;
    img.setColorTable(color_table(*v, 16));
    for (int y = 0; y < v->height; ++y) {
      const std::uint8_t* s = v->row(v->height - 1 - y);
      uchar* d = img.scanLine(y);
      for (int x = 0; x < v->width; ++x) d[x] = static_cast<uchar>(px::get_index(s, x, 4));
    }
  } else {
    img = QImage(v->width, v->height, QImage::Format_RGBX64);
    if (img.isNull()) return img;
    // The largest sample value. Scaling rounds to nearest and maps top to exactly 65535: if
    // v->bits is 36, top is 4095 and a sample of 2048 becomes 32776. With 16-bit samples the
    // values stay as they are, and the product still fits in 32 bits.
    const unsigned top = (1u << (v->bits / 3)) - 1;
    auto scale = [top](unsigned s) { return static_cast<quint16>(s >= top ? 65535u : (s * 65535u + top / 2) / top); };
    for (int y = 0; y < v->height; ++y) {
      const std::uint8_t* s = v->row(v->height - 1 - y);
      auto* d = reinterpret_cast<QRgba64*>(img.scanLine(y));
      // A pixel takes six bytes whatever v->bits is: blue, green and red, each as two bytes with
      // the low one first.
      for (int x = 0; x < v->width; ++x, s += 6) {
        const unsigned b = s[0] | (s[1] << 8), g = s[2] | (s[3] << 8), r = s[4] | (s[5] << 8);
        d[x] = QRgba64::fromRgba64(scale(r), scale(g), scale(b), 65535);
      }
    }
  }
  if (!img.isNull()) {
    img.setDotsPerMeterX(v->hdr->biXPelsPerMeter);
    img.setDotsPerMeterY(v->hdr->biYPelsPerMeter);
  }
  return img;
}

Dib dib_from_qimage(const QImage& image) {
  if (image.isNull()) return {};
  QImage src;
  unsigned bits;
  switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
      // Format_Mono keeps the leftmost pixel in the highest bit, as a DIB does, so after this the
      // rows can be copied as plain bytes.
      src = image.convertToFormat(QImage::Format_Mono);
      bits = 1;
      break;
    case QImage::Format_Indexed8:
      src = image;
      bits = 8;
      break;
    case QImage::Format_Grayscale8:
      src = image;
      bits = 8;
      break;
    case QImage::Format_Grayscale16:
      src = image;
      bits = 48;
      break;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
      src = image.convertToFormat(QImage::Format_RGBX64);
      bits = 48;
      break;
    default: src = image.convertToFormat(QImage::Format_BGR888); bits = 24;
  }
  if (src.isNull()) return {};
  Dib out = Dib::create(src.width(), src.height(), bits);
  if (!out) return out;
  DibView o = *dib_view(&out);
  o.hdr->biXPelsPerMeter = src.dotsPerMeterX();
  o.hdr->biYPelsPerMeter = src.dotsPerMeterY();
  if (bits <= 8) {
    if (src.format() == QImage::Format_Grayscale8) {
      // The pixels are copied unchanged as indices, so entry i has to be the grey i.
      for (unsigned i = 0; i < 256; ++i) o.table[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    } else {
      const QList<QRgb> t = src.colorTable();
      for (qsizetype i = 0; i < t.size() && i < qsizetype(o.entries); ++i)
        o.table[i] = RGBQUAD{BYTE(qBlue(t[i])), BYTE(qGreen(t[i])), BYTE(qRed(t[i])), 0};
    }
  }
  const std::size_t row_bytes = std::min<std::size_t>(o.stride, static_cast<std::size_t>(src.bytesPerLine()));
  for (int r = 0; r < o.height; ++r) {
    const uchar* s = src.constScanLine(o.height - 1 - r);
    std::uint8_t* d = o.row(r);
    if (bits == 48 && src.format() == QImage::Format_Grayscale16) {
      // The one grey sample goes into all three channels, low byte first: 0x1234 is stored as 34
      // 12 34 12 34 12.
      const auto* g = reinterpret_cast<const quint16*>(s);
      for (int x = 0; x < o.width; ++x)
        for (int k = 0; k < 3; ++k) {
          d[6 * x + 2 * k] = static_cast<std::uint8_t>(g[x]);
          d[6 * x + 2 * k + 1] = static_cast<std::uint8_t>(g[x] >> 8);
        }
    } else if (bits == 48) {
      const auto* p = reinterpret_cast<const QRgba64*>(s);
      for (int x = 0; x < o.width; ++x) {
        const quint16 c[3] = {p[x].blue(), p[x].green(), p[x].red()};
        for (int k = 0; k < 3; ++k) {
          d[6 * x + 2 * k] = static_cast<std::uint8_t>(c[k]);
          d[6 * x + 2 * k + 1] = static_cast<std::uint8_t>(c[k] >> 8);
        }
      }
    } else {
      // The length is capped by both row sizes, so the copy neither reads past the source line nor
      // writes past the Dib's row.
      std::memcpy(d, s, std::min(row_bytes, dib_stride_for(o.width, bits)));
    }
  }
  return out;
}

QByteArray dib_clipboard_bytes(const Dib& dib) {
  if (dib.empty()) return {};
  return QByteArray::fromRawData(reinterpret_cast<const char*>(dib.data()), static_cast<qsizetype>(dib.size()));
}

Dib dib_from_clipboard_bytes(const QByteArray& bytes, DibError* err) {
  return dib_from_outside(bytes.constData(), static_cast<std::size_t>(bytes.size()), err);
}

void set_clipboard_text(const char16_t* text) {
  // The text must end in a zero, since no length is passed along with it.
  if (!text || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  // Lines on this desktop's clipboard end in a line feed alone, as the programs that paste expect.
  QString s = QString::fromUtf16(text);
  // Replaces the pair only; a carriage return standing alone stays in the text.
  QGuiApplication::clipboard()->setText(s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

}  // namespace kimage

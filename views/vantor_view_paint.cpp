// The view's painting: the picture from its cache or stretched from the image's own rows, the
// picture and grid composite, the layers, the tool's tracker, the selection and the crosshair.
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "image/qt/dib_qimage.h"
#include "image/row_kernels.h"
#include "kit/identity.h"
#include "measure/shapes/tools.h"
#include "platform/gfx/painter_canvas.h"
#include "views/gl_view.h"
#include "views/paint_bands.h"
#include "views/grids.h"
#include "views/vantor_view.h"
#include "views/vantor_view_internal.h"

namespace kviews {

void CVantorView::DrawDeepSampled(QPainter& p, const QRect& I, const QRect& target) {
  auto v = kimage::dib_view(&image_);
  if (!v || !v->deep()) return;
  const int w = v->width, h = v->height;
  const double sx = static_cast<double>(w) / I.width(), sy = static_cast<double>(h) / I.height();
  const int x0 = std::clamp(static_cast<int>(std::floor((target.left() - I.left()) * sx)), 0, w);
  const int x1 = std::clamp(static_cast<int>(std::ceil((target.right() + 1 - I.left()) * sx)), 0, w);
  const int y0 = std::clamp(static_cast<int>(std::floor((target.top() - I.top()) * sy)), 0, h);
  const int y1 = std::clamp(static_cast<int>(std::ceil((target.bottom() + 1 - I.top()) * sy)), 0, h);
  if (x1 <= x0 || y1 <= y0) return;
  const QRectF dst(I.left() + x0 / sx, I.top() + y0 / sy, (x1 - x0) / sx, (y1 - y0) / sy);
  // Brought to 8 bits as the cache is. A reduced picture is sampled at half the window's
  // resolution in each direction: a quarter of the reads, for the moment until its cache comes.
  const bool reduced = x1 - x0 > target.width();
  const int rows = std::min(y1 - y0, std::max(1, reduced ? (target.height() + 1) / 2 : target.height()));
  const int cols = std::min(x1 - x0, std::max(1, reduced ? (target.width() + 1) / 2 : target.width()));
  if (scratch_.format() != QImage::Format_RGB32 || scratch_.width() < cols || scratch_.height() < rows)
    scratch_ = QImage(std::max(cols, scratch_.width()), std::max(rows, scratch_.height()), QImage::Format_RGB32);
  if (scratch_.isNull()) return;
  const std::int64_t xspan = x1 - x0, yspan = y1 - y0;
  auto at = std::make_shared<std::vector<std::size_t>>(static_cast<std::size_t>(cols));
  for (int i = 0; i < cols; ++i) (*at)[i] = 3 * static_cast<std::size_t>(x0 + (2 * i + 1) * xspan / (2 * cols));
  const unsigned shift = v->bits / 3 - 8;
  const kimage::DibView image = *v;
  // Rows of the picture on this thread and the paint's helpers at once.
  const MakeRow row = [at, shift, image, h, y0, yspan, rows, cols](int j, std::uint32_t* out) {
    const auto eight = [shift](std::uint16_t sample) {
      const unsigned b = unsigned{sample} >> shift;
      return std::uint32_t{b > 255 ? 255u : b};  // bits above the count saturate
    };
    const int y = y0 + static_cast<int>((2 * j + 1) * yspan / (2 * rows));
    const auto* line = reinterpret_cast<const std::uint16_t*>(image.row(h - 1 - y));  // rows are 4-byte aligned
    const std::size_t* a = at->data();
    for (int i = 0; i < cols; ++i) {
      const std::uint16_t* s = line + a[i];
      out[i] = 0xFF000000u | (eight(s[2]) << 16) | (eight(s[1]) << 8) | eight(s[0]);
    }
  };
  make_rows_in_bands(rows, cols, reinterpret_cast<std::uint32_t*>(scratch_.bits()), scratch_.bytesPerLine(), row,
                     HoldImageBlock(false));
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(dst, scratch_, QRectF(0, 0, cols, rows));
}

void CVantorView::DrawReducedSampled(QPainter& p, const QRect& I, const QRect& target) {
  const QRect t = target.intersected(I);
  if (t.isEmpty()) return;
  const int w = view_image_.width(), h = view_image_.height();
  const double sx = static_cast<double>(w) / I.width(), sy = static_cast<double>(h) / I.height();
  // Each window pixel takes the picture's pixel under its centre, turned into the display's format
  // on the way: one read of the rows that land on the window and a plain blit, no scaled draw.
  if (scratch_.format() != QImage::Format_RGB32 || scratch_.width() < t.width() || scratch_.height() < t.height())
    scratch_ = QImage(std::max(t.width(), scratch_.width()), std::max(t.height(), scratch_.height()),
                      QImage::Format_RGB32);
  if (scratch_.isNull()) return;
  const int n = t.width();
  auto at = std::make_shared<std::vector<std::size_t>>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    (*at)[static_cast<std::size_t>(i)] =
        3 * static_cast<std::size_t>(std::min(w - 1, static_cast<int>((t.left() + i - I.left() + 0.5) * sx)));
  // The pixels whose four bytes from their first stay inside the row (the last one may not).
  int whole = n;
  while (whole > 0 && (*at)[static_cast<std::size_t>(whole) - 1] + 4 > 3 * static_cast<std::size_t>(w)) --whole;
  const uchar* bits = view_image_.constBits();
  const qsizetype bpl = view_image_.bytesPerLine();
  const int top = t.top() - I.top();
  // Rows of the window on this thread and the paint's helpers at once.
  const MakeRow row = [at, whole, n, bits, bpl, h, top, sy](int j, std::uint32_t* out) {
    const int y = std::min(h - 1, static_cast<int>((top + j + 0.5) * sy));
    const uchar* line = bits + bpl * (h - 1 - y);
    const std::size_t* a = at->data();
    int i = 0;
    for (; i < whole; ++i) {
      std::uint32_t u;  // blue, green, red and the next pixel's blue, which the alpha replaces
      std::memcpy(&u, line + a[i], 4);
      out[i] = u | 0xFF000000u;
    }
    for (; i < n; ++i) {
      const uchar* q = line + a[i];
      out[i] = 0xFF000000u | (std::uint32_t{q[2]} << 16) | (std::uint32_t{q[1]} << 8) | q[0];
    }
  };
  make_rows_in_bands(t.height(), n, reinterpret_cast<std::uint32_t*>(scratch_.bits()), scratch_.bytesPerLine(), row,
                     HoldImageBlock(false));
  p.drawImage(t.topLeft(), scratch_, QRect(0, 0, t.width(), t.height()));
}

void CVantorView::DrawFromImage(QPainter& p, const QRect& I, const QRect& target, bool smooth) {
  if (kimage::dib_is_deep_count(image_.bit_count())) return DrawDeepSampled(p, I, target);
  if (view_image_.isNull()) {
    view_image_ = kimage::dib_qimage_view(image_);
    view_image_flipped_ = true;
    if (view_image_.isNull()) {  // 4-bit and other depths Qt cannot read in place
      view_image_ = kimage::dib_to_qimage(image_);
      view_image_flipped_ = false;
    }
    if (view_image_.isNull()) return;
  }
  const int w = view_image_.width(), h = view_image_.height();
  const double sx = static_cast<double>(w) / I.width(), sy = static_cast<double>(h) / I.height();
  if (view_image_flipped_ && view_image_.format() == QImage::Format_BGR888 && sx > 1 && sy > 1 && !smooth)
    return DrawReducedSampled(p, I, target);
  int x0 = std::clamp(static_cast<int>(std::floor((target.left() - I.left()) * sx)), 0, w);
  const int x1 = std::clamp(static_cast<int>(std::ceil((target.right() + 1 - I.left()) * sx)), 0, w);
  const int y0 = std::clamp(static_cast<int>(std::floor((target.top() - I.top()) * sy)), 0, h);
  const int y1 = std::clamp(static_cast<int>(std::ceil((target.bottom() + 1 - I.top()) * sy)), 0, h);
  if (view_image_.format() == QImage::Format_Mono) x0 &= ~7;  // whole bytes of a 1-bit row
  if (x1 <= x0 || y1 <= y0) return;
  const QRectF dst(I.left() + x0 / sx, I.top() + y0 / sy, (x1 - x0) / sx, (y1 - y0) / sy);
  p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  if (!view_image_flipped_) {
    p.drawImage(dst, view_image_, QRectF(x0, y0, x1 - x0, y1 - y0));
    return;
  }
  // The visible rows turned top row first into a scratch picture of the same format; when the
  // picture is shrunk, only the rows that land on a row of the window.
  // A 24-bit picture goes straight into the display's format, so the blit after it is a copy.
  // At 100 % the rows go in bands that stay in the processor's cache from their turn to their
  // blit: one pass over memory, as a bare blit makes.
  const bool one_to_one = I.width() == w && I.height() == h;
  const int rows = std::min(y1 - y0, std::max(1, target.height()));
  const int band = one_to_one ? std::min(rows, kPaintBandRows) : rows;
  const int bpp = view_image_.depth();
  const bool to_rgb32 = view_image_.format() == QImage::Format_BGR888;
  const int n = x1 - x0;
  const QImage::Format format = to_rgb32 ? QImage::Format_RGB32 : view_image_.format();
  if (scratch_.format() != format || scratch_.width() < n || scratch_.height() < band)
    scratch_ = QImage(std::max(n, scratch_.width()), std::max(band, scratch_.height()), format);
  if (scratch_.isNull()) return;
  if (bpp <= 8) scratch_.setColorTable(view_image_.colorTable());
  const std::size_t offset = static_cast<std::size_t>(x0) * bpp / 8;
  const std::size_t bytes = (static_cast<std::size_t>(x1 - x0) * bpp + 7) / 8;
  const std::int64_t span = y1 - y0;
  const auto fill = [&](int first, int count) {
    for (int j = first; j < first + count; ++j) {
      const int y = y0 + static_cast<int>((2 * j + 1) * span / (2 * rows));
      const uchar* line = view_image_.constScanLine(h - 1 - y);
      uchar* to = scratch_.scanLine(j - first);
      if (to_rgb32) {
        kimage::rows::active().bgr_to_display(line + offset, reinterpret_cast<std::uint32_t*>(to),
                                              static_cast<std::size_t>(n));
      } else {
        std::memcpy(to, line + offset, bytes);
      }
    }
  };
  if (!one_to_one) {
    fill(0, rows);
    p.drawImage(dst, scratch_, QRectF(0, 0, n, rows));
    return;
  }
  for (int first = 0; first < rows; first += band) {
    const int count = std::min(band, rows - first);
    fill(first, count);
    p.drawImage(QPoint(I.left() + x0, I.top() + y0 + first), scratch_, QRect(0, 0, n, count));
  }
}

void CVantorView::DrawPicture(QPainter& p, const QRect& I, const QRect& target) {
  const QColor workspace = palette().color(QPalette::Dark);
  const Source src = GetScaledBitmap(I.width(), I.height());
  if (src.image && !src.part.isEmpty() && src.image->size() == I.size()) {
    // A cache still being finished: its made part, the image's own rows stretched elsewhere.
    const QRect made = src.part.translated(I.topLeft()).intersected(target);
    for (const QRect& r : QRegion(target) - QRegion(made)) {
      p.save();
      p.setClipRect(r);
      DrawFromImage(p, I, r, false);
      p.restore();
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!made.isEmpty()) p.drawImage(made.topLeft(), *src.image, made.translated(-I.topLeft()));
  } else if (src.image) {
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (src.image->size() == I.size()) {
      p.drawImage(target.topLeft(), *src.image, target.translated(-I.topLeft()));
    } else {
      const double sx = static_cast<double>(src.image->width()) / I.width();
      const double sy = static_cast<double>(src.image->height()) / I.height();
      const QRectF from((target.left() - I.left()) * sx, (target.top() - I.top()) * sy, target.width() * sx,
                        target.height() * sy);
      p.drawImage(QRectF(target), *src.image, from);
    }
  } else if (src.from_image) {
    p.save();
    p.setClipRect(target);
    DrawFromImage(p, I, target, src.smooth);
    p.restore();
  } else {
    p.fillRect(target, workspace);
  }
}

void CVantorView::PaintClient(QPainter& p, const QRect& update) {
  const QRect client(QPoint(0, 0), viewport()->size());
  const QColor workspace = palette().color(QPalette::Dark);
  const QPoint s = scroll_position();
  const RECT ir = GetImageRect();
  const QRect I(ir.left - s.x(), ir.top - s.y(), ir.right - ir.left, ir.bottom - ir.top);
  if (image_.empty() || I.isEmpty()) {
    p.fillRect(update, workspace);
    return;
  }
  // The workspace around the image.
  const QRegion around = QRegion(update) - QRegion(I);
  for (const QRect& r : around) p.fillRect(r, workspace);
  const QRect target = I.intersected(update);
  if (target.isEmpty()) return;
  const std::uint64_t grid_key = grid_mode_ != kGridNone ? GridPaintKey(*this) : 0;
  if (gl_ && p.device() == viewport() && gl_->Draw(p, *this, I, target)) {
    DrawGridGdi(*this, p, I);
  } else if (grid_key != 0) {
    // The picture with its grid changes only with the zoom, the scroll, the image and the grid:
    // drawn once into a picture of the client, then copied.
    if (composite_.size() != client.size() ||
        !(composite_key_ == CompositeKey{I, image_serial_, cache_.cacheKey(), grid_key, cache_job_running_})) {
      composite_ = QImage(client.size(), QImage::Format_RGB32);
      QPainter cp(&composite_);
      DrawPicture(cp, I, I.intersected(client));
      DrawGridGdi(*this, cp, I);
      cp.end();
      composite_key_ = CompositeKey{I, image_serial_, cache_.cacheKey(), grid_key, cache_job_running_};
    }
    p.drawImage(target.topLeft(), composite_, target);
  } else {
    composite_ = QImage();
    DrawPicture(p, I, target);
  }
  if (!NeedsBufferedDraw() && !crosshair_drawn_) return;
  p.save();
  p.setClipRect(target);
  PaintLayers(p, I, mouse_mode_ == kModeMeasure);
  DrawSelection(p);
  p.restore();
  for (ViewOverlay* o : overlays_) o->Paint(p);
  if (crosshair_drawn_ && view_metrics().crosshair >= 0) {
    const int n = view_metrics().crosshair;
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(QPen(Qt::white, 1));
    const QPoint c = crosshair_point_;
    for (int off : n == 0 ? std::vector<int>{0} : std::vector<int>{-n, n}) {
      p.drawLine(c.x() + off, 0, c.x() + off, client.height());
      p.drawLine(0, c.y() + off, client.width(), c.y() + off);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
}

void CVantorView::DrawSelection(QPainter& p) {
  const QPoint s = scroll_position();
  RECT r{};
  if (state_ & kStateSelection) {
    r = GetSelectionClientRect();
  } else if (state_ & kStateRubberBand) {
    if (!ClipToImageRect(press_, last_, &r)) return;
  } else {
    return;
  }
  const QRect q(r.left - s.x(), r.top - s.y(), r.right - r.left, r.bottom - r.top);
  if (q.width() <= 0 || q.height() <= 0) return;
  QPen pen(palette().color(QPalette::Highlight), 0, Qt::DotLine);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawLine(q.left(), q.top(), q.right(), q.top());
  p.drawLine(q.right(), q.top(), q.right(), q.bottom());
  p.drawLine(q.right(), q.bottom(), q.left(), q.bottom());
  p.drawLine(q.left(), q.bottom(), q.left(), q.top());
  // The eight handles inverted, so they show on any picture.
  const int g = view_metrics().grab_margin;
  const int xs[3] = {q.left(), q.left() + q.width() / 2, q.right()};
  const int ys[3] = {q.top(), q.top() + q.height() / 2, q.bottom()};
  p.setCompositionMode(QPainter::RasterOp_NotDestination);
  for (int yi = 0; yi < 3; ++yi)
    for (int xi = 0; xi < 3; ++xi) {
      if (xi == 1 && yi == 1) continue;
      p.fillRect(QRect(xs[xi] - g, ys[yi] - g, 2 * g + 1, 2 * g + 1), Qt::black);
    }
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void CVantorView::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  PaintClient(p, e->rect());
}

}  // namespace kviews

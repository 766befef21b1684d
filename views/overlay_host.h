// What a tool window needs of the window it draws over: still image views and the live view both
// carry tool windows (the calibration line, the grey-calibration area, the line profile) that paint
// over the picture and take its mouse and keys first while they are open.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <Qt>
#include <cstdint>

#include "views/geometry.h"

class QPainter;
class QWidget;

namespace kviews {

// A tool window that draws over a view and takes its mouse and keys first while it is open. The
// tool adds and removes itself; the view asks it to close when its tool windows close or the view
// goes.
class ViewOverlay {
 public:
  virtual ~ViewOverlay() = default;
  virtual void Paint(QPainter& p) = 0;  // client coordinates
  // True: the message was the overlay's.
  virtual bool MouseDown(QPoint /*client*/) { return false; }
  virtual bool MouseMove(QPoint /*client*/) { return false; }
  virtual bool MouseUp(QPoint /*client*/) { return false; }
  // A move with no button grabbed by an overlay; true: the overlay took it (and set the cursor).
  virtual bool MouseHover(QPoint /*client*/) { return false; }
  virtual bool KeyPress(int /*key*/, Qt::KeyboardModifiers, quint32 /*native key*/) { return false; }
  virtual void KeyRelease(int /*key*/, quint32 /*native key*/) {}
  // Edit > Delete: whether the overlay has something of its own to delete, and deleting it.
  virtual bool CanDelete() const { return false; }
  virtual void Delete() {}
  // The picture changed (a still image edited, the live image's size changed).
  virtual void ImageChanged() {}
  // Asked to close (it removes itself); false while it must stay (a message box of its own is open).
  virtual bool Close() = 0;
};

// The window a tool draws over, in image pixels and client coordinates.
class OverlayHost {
 public:
  virtual ~OverlayHost() = default;
  // The widget that paints (repaints and client coordinates go to it) and the window that owns
  // the tool windows.
  virtual QWidget* overlay_widget() = 0;
  virtual QWidget* overlay_owner() = 0;
  virtual int overlay_kind() const = 0;  // the view kind (view_ids.h)
  // The image rectangle in client coordinates, the screen pixels per image pixel and the image's
  // size; an empty size when there is nothing to draw over.
  virtual QRect OverlayImageRect() const = 0;
  virtual Ratio OverlayZoom() const = 0;
  virtual QSize OverlayImageSize() const = 0;
  // The live window's capture-engine connection (an HCorvane), null for still images.
  virtual void* overlay_engine() const { return nullptr; }
  // The view's own grey-calibration rectangle in image pixels (the live view keeps one); empty
  // when the tool places its own.
  virtual QRectF grey_area() const { return {}; }
  virtual void set_grey_area(const QRectF&) {}
  virtual void AddOverlay(ViewOverlay* o) = 0;
  virtual void RemoveOverlay(ViewOverlay* o) = 0;
  virtual void CloseToolWindows() = 0;

  // An image point in client coordinates (the screen pixel its top-left corner falls on).
  QPointF ImageToClient(double x, double y) const {
    const QRect r = OverlayImageRect();
    const Ratio z = OverlayZoom();
    if (z.num <= 0 || z.den <= 0) return QPointF(r.left(), r.top());
    return QPointF(int(z.num * x / z.den) + r.left(), int(z.num * y / z.den) + r.top());
  }
};

}  // namespace kviews

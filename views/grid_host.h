// What a grid needs of the window it lies over: the still image views and the live view both carry
// a grid (views/grids.h), with the same modes, lines, presets and ruler drags.
#pragma once

#include <QRect>

#include "platform/base/wintypes.h"
#include "views/geometry.h"

class QObject;
class QWidget;

namespace kviews {

class GridHost {
 public:
  virtual ~GridHost() = default;
  // The window whose end drops its line list.
  virtual const QObject* grid_owner() const = 0;
  virtual int grid_mode() const = 0;
  virtual void set_grid_mode_value(int mode) = 0;
  // An image (still kinds) or a capture connection (video kinds).
  virtual bool grid_has_content() const = 0;
  // W and H in image pixels, the screen pixels per image pixel and the calibration (pixels per metre).
  virtual SIZE grid_image_size() const = 0;
  virtual Ratio grid_zoom() const = 0;
  virtual double grid_resolution() const = 0;
  // The image rectangle R in client coordinates of grid_viewport().
  virtual QRect grid_image_rect() const = 0;
  virtual QWidget* grid_viewport() const = 0;
  // Repaints both rulers and the picture.
  virtual void grid_repaint() = 0;
  // Video windows store manual lines in camera pixels: the region-of-interest origin that a line of
  // this axis carries (vertical lines: the x origin, the y origin on a quarter turn).
  virtual int grid_origin(bool /*vertical*/) const { return 0; }
};

}  // namespace kviews

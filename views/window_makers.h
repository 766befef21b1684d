// Image windows whose frame or view is a class of a layer above the views (the live depth-of-field
// and live stitching windows): that layer registers the makers of its kind at start-up, and
// CreateImageWindow and the frame use them in place of the plain classes.
#pragma once

namespace kviews {

class CVantorFrame;
class CVantorView;

struct ImageWindowMakers {
  CVantorFrame* (*frame)(int kind) = nullptr;                     // null: a plain CVantorFrame
  CVantorView* (*view)(CVantorFrame* frame, int kind) = nullptr;  // null: a plain CVantorView
};

void set_image_window_makers(int kind, const ImageWindowMakers& makers);
const ImageWindowMakers& image_window_makers(int kind);

}  // namespace kviews

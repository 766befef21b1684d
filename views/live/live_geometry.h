// The geometry of the one live window, free of widgets: the live frame's sizes after region,
// rotation and binning, the live zoom, the mapping of sampling areas between camera and display
// coordinates, the region of interest taken from its area, and the autofocus zone under a point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/wintypes.h"
#include "views/geometry.h"

namespace kviews {

// Process-wide: there is at most one live window.
struct LiveGeometry {
  SIZE maxVideoSize{};  // largest video resolution of the source
  SIZE videoSize{};     // size of the delivered frames, before region, rotation and binning
  POINT roiOffset{};    // applied region, in videoSize pixels
  SIZE roiSize{};
  SIZE maxStillSize{};
  SIZE stillSize{};
  int zoomNum = 1, zoomDen = 1;
  double calibration = 0;  // pixels per metre at full resolution; 0 uncalibrated
  bool RoiActive = false;
  bool RoiSupported = false;
  int binning = 1;   // 1..15
  int rotation = 0;  // 0, 90, 180, 270

  void reset() { *this = LiveGeometry{}; }
  void clear_region() {
    RoiActive = false;
    roiOffset = POINT{};
    roiSize = SIZE{};
  }
  // The unrotated frame size that areas are measured in: the region when one is applied.
  SIZE unrotated() const { return RoiActive ? roiSize : videoSize; }
  bool quarter_turn() const { return rotation == 90 || rotation == 270; }
};
LiveGeometry& live_geometry();

// The live image as the view shows it: rotated, binned and made even.
int GetLiveImageWidth();
int GetLiveImageHeight();
int live_image_width(const LiveGeometry& g);
int live_image_height(const LiveGeometry& g);
// The same at the live zoom.
int GetLiveViewWidth();
int GetLiveViewHeight();

// The camera's flips and rotation that areas are converted by.
struct AreaTransform {
  bool hflip = false, vflip = false;
  int rotation = 0;  // the camera's own: 0, 90, 180, 270
  bool identity() const { return !hflip && !vflip && rotation == 0; }
};
// Camera coordinates to display coordinates (flips first, then rotation) and back (rotation
// undone first). Wc, Hc is the unrotated size; `view_rotation` is the live geometry's rotation,
// which picks the base of the quarter turns.
FRect map_area(const FRect& r, const AreaTransform& t, SIZE unrotated, int view_rotation, bool to_camera);

// Where an area that left the region is placed anew: centred with a margin that grows with the
// region's size.
float area_margin_fraction(float region_width, float region_height);
FRect place_area_in_region(const FRect& region);
bool area_inside(const FRect& area, const FRect& region);

// The camera's region from the region area (display coordinates): even edges, rotation and flips
// undone, the applied region's offset added. None when it is 32 pixels or less in either direction.
struct CameraRoi {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const CameraRoi&, const CameraRoi&) = default;
};
// The even-edged rectangle of step one, before any mapping.
RECT even_roi_rect(const FRect& area);
std::optional<CameraRoi> roi_from_area(const FRect& area, const LiveGeometry& g, bool hflip, bool vflip);
inline constexpr int kMinRoiExtent = 32;  // a region this narrow or less is refused

// The part of a captured picture that the region's area marks: the area in live pixels (after
// binning) rounded to whole pixels, used only when it lies inside the live image without touching
// its right or bottom edge (a whole-frame area crops nothing); a picture of another size (a still)
// gets the edges scaled from live to its pixels. Edges from the top-left, right and bottom
// excluded; none when nothing is to be cut off.
std::optional<RECT> capture_crop_rect(const FRect& live_area, SIZE live, SIZE picture);

// The autofocus zone under a live-image point, -1 when the grid is empty.
int af_zone_from_point(int x, int y, int columns, int rows, int live_width, int live_height);

// An area scaled to client pixels before the image offset: sampling areas are kept before
// binning, the grey area after it.
RECT area_client_rect(const FRect& r, const LiveGeometry& g, bool binned_area);

// The length unit the scale bar and the ticks over the video are measured in: its slot (0 is the
// pixel), units per metre and abbreviation.
struct LiveScaleUnit {
  int slot = 0;
  double ratio = 0;
  std::u16string abbreviation;
};
// The scale bar the engine draws over the video and burns into stills: lengths in frame pixels
// and their texts; all empty in the astronomy edition, in pixels and without calibration.
struct LiveScaleBar {
  int video_length = 0;
  std::u16string video_text;
  int still_length = 0;
  std::u16string still_text;
};
LiveScaleBar compute_scale_bar(const LiveGeometry& g, const LiveScaleUnit& unit, bool astronomy);
// Screen pixels between the ticks the engine draws over the video: a round calibrated length in
// the microscope edition, else the ruler's step at the live zoom.
int live_tick_spacing(const LiveGeometry& g, const LiveScaleUnit& unit, bool microscope);

// The scroll position on one axis after a live zoom: the kept point at the new zoom minus half
// the client, or 0 when the whole extent fits.
int live_scroll_for(int point, int client_extent, int view_extent, int zoom_num, int zoom_den);

}  // namespace kviews

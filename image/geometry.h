// Flips, quarter turns, rotation by any angle, resizing and cropping of a Dib, with the bilinear
// and bicubic resamplers behind them.
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace kimage {

int dib_flip_horizontal(Dib* dib);
int dib_flip_vertical(Dib* dib);
int dib_rotate_90(Dib* slot);  // clockwise
int dib_rotate_180(Dib* slot);
int dib_rotate_270(Dib* slot);  // counter-clockwise
// Angle in degrees, positive clockwise; quality 0 bilinear, anything else bicubic.
int dib_rotate(Dib* slot, float angle, int quality);
// The size of a picture of width x height turned by `angle` as dib_rotate makes it (quarter turns
// included), 0 x 0 when it is beyond any picture; false when the angle turns nothing.
bool dib_rotated_size(int width, int height, float angle, int* new_width, int* new_height);
// Quality 1 bilinear, 2 bicubic; any other value computes no pixel.
int dib_resize(Dib* slot, unsigned width, unsigned height, int quality);
// Inclusive rectangle measured from the picture's top-left corner.
int dib_crop(Dib* slot, int left, int top, int right, int bottom);

float cubic_weight(float d);

// One destination pixel (column, row as stored) of dib_rotate and of dib_resize. `palette` is
// needed for indexed images.
void dib_sample_rotated(float cosine, float sine, const Palette* palette, const DibView& src, int column, int row,
                        int quality, const DibView& dst);
void dib_sample_scaled(float x, float y, int xi, int yi, int column, int row, const DibView& src, const DibView& dst,
                       const Palette* palette, int quality);

// The image-processing library's resampler of 24-bit images: given the source and a destination
// whose header and table are in place, it fills the destination's pixels; a negative result is
// a failure. The library registers it; without one the program's own resampler runs.
using TrevoScaleFn = int (*)(const Dib* src, Dib* dst);
void set_trevo_scale(TrevoScaleFn fn);
TrevoScaleFn trevo_scale();

}  // namespace kimage

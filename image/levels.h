// Tone curves, level ranges, black-and-white thresholds and channel histograms.
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace kimage {

// Four consecutive tables of 256 levels (lowest byte used): master, red, green, blue.
int dib_apply_curve(Dib* dib, const std::int32_t* curves);
// Whether dib_apply_curve changes a picture of this form (1, 4 and 24 bits, 8 bits with a full
// table); it leaves any other as it is.
bool dib_curve_applies(const Dib* dib);
int dib_apply_range(Dib* dib, std::int32_t* low, std::int32_t* high);
int dib_range_best_fit(Dib* dib, std::int32_t* low, std::int32_t* high);
// Replaces the picture by a 1-bit black-and-white one.
int dib_threshold(Dib* slot, int level);
// Kinds 1 red, 2 green, 3 blue, 4 luminance; kind 4 also turns what it reads grey.
int dib_histogram(Dib* dib, std::uint32_t* histogram, int kind);
int dib_threshold_best_fit(const Dib* dib);

}  // namespace kimage

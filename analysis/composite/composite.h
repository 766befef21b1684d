// The colour composite's pixel work: the brightness/contrast/gamma table, the saturating blend of
// dyed channels with their shifts, the luminance histogram and the Best Fit values taken from it.
// Everything here is free of windows so the dialog can run it on workers and tests on fixtures.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/dib.h"

namespace kanalysis {

// Brightness, contrast and gamma run 0..100; 50 leaves an image as it is.
inline constexpr int kNeutral = 50;
inline constexpr std::uint32_t kWhite = 0x00FFFFFF;

using LevelTable = std::array<std::uint8_t, 256>;

// Brightness and contrast first, gamma second, as one byte table.
LevelTable AdjustTable(int brightness, int contrast, int gamma);
inline bool is_neutral(int brightness, int contrast, int gamma) {
  return brightness == kNeutral && contrast == kNeutral && gamma == kNeutral;
}
// Maps every pixel byte of an 8-bit (the indices; the table stays) or 24-bit image; 0 for a null
// image or another depth.
int AdjustBrightnessContrastGamma(kimage::Dib* image, int brightness, int contrast, int gamma);

// Counts of the rounded luminance of every pixel (8-bit: of its table entry); 0 for a null image or
// a depth other than 8 and 24 bits (counters left at 0).
int DibLuminanceHistogram(const kimage::Dib* image, std::uint32_t counters[256]);

// Brightness and contrast that stretch the levels between the 1% tails of a histogram over the
// whole range (gamma stays neutral); a spread below 10 levels gives the neutral values.
struct FitValues {
  int brightness = kNeutral, contrast = kNeutral, gamma = kNeutral;
};
FitValues BestFit(const std::uint32_t counters[256], int width, int height);

// One channel of a composing: a source image (24-bit or grey 8-bit of the composite's size), its
// dye, its adjustment and its shift (+x right, +y up).
struct ComposeChannel {
  const kimage::Dib* image = nullptr;
  std::uint32_t color = kWhite;  // red in the lowest byte
  int brightness = kNeutral, contrast = kNeutral, gamma = kNeutral;
  int shift_x = 0, shift_y = 0;
};
struct ComposeJob {
  std::vector<ComposeChannel> channels;  // visible channels in source order
  int brightness = kNeutral, contrast = kNeutral, gamma = kNeutral;
  int shift_x = 0, shift_y = 0;  // added to every channel's own shift
  bool raw = false;              // no adjustment at all (Best Fit of the whole composite)
};

// A black 24-bit bitmap of that size (header size 40, no resolution, no colour table).
kimage::Dib MakeCompositeBitmap(int width, int height);
// Rebuilds `composite` (24-bit) from the job: black, then each channel's dyed colours added with
// saturation at 255, then the global adjustment. Rows are shared out to `threads` workers (0: as
// many as the machine has); false when the composite is unusable.
bool Compose(kimage::Dib& composite, const ComposeJob& job, unsigned threads = 0);

}  // namespace kanalysis

// Tone and colour adjustments of the Image menu: brightness, contrast, gamma, colour modes,
// highlights and shadows, automatic contrast and levels, grey scale, invert and channel filters.
#pragma once

#include "image/dib.h"

namespace kimage {

void dib_adjust_brightness(Dib* dib, int amount);  // amount below 255
void dib_adjust_contrast(Dib* dib, int amount);
int dib_adjust_gamma(Dib* dib, double gamma);
// mode 0 RGB, 1 CMYK, 2 HSI (hue, saturation, intensity), 3 HLS (hue, lightness, saturation)
int dib_adjust_color(Dib* dib, int mode, double a, double b, double c);
void dib_adjust_highlights(Dib* dib, int amount);
void dib_adjust_shadows(Dib* dib, int amount);
int dib_adjust_hms(Dib* dib, int highlights, int midtones, int shadows);
int dib_auto_contrast(Dib* dib, double low, double high);
int dib_auto_level(Dib* dib, double low, double high);
int dib_to_gray(Dib* slot);
int dib_invert(Dib* dib);
// Channel kinds: 1 red, 2 green, 3 blue.
int dib_filter_color(Dib* dib, int kind);
int dib_extract_color(Dib* slot, int kind);

// Hue in degrees (-1: none), the other components in 0..1.
void rgb_to_hsi(BYTE red, BYTE green, BYTE blue, double* hue, double* saturation, double* intensity);
void hsi_to_rgb(double hue, double saturation, double intensity, BYTE* red, BYTE* green, BYTE* blue);
void rgb_to_hls(BYTE red, BYTE green, BYTE blue, double* hue, double* lightness, double* saturation);
void hls_to_rgb(double hue, double lightness, double saturation, BYTE* red, BYTE* green, BYTE* blue);
int hls_channel(double m1, double m2, double hue);
void add_rgb_if_highlight(int amount, BYTE& blue, BYTE& green, BYTE& red);
void add_rgb_if_shadow(int amount, BYTE& blue, BYTE& green, BYTE& red);

}  // namespace kimage

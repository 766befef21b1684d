// Aligning one 24-bit image to a reference of the same size.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Both images are bottom-up 24-bit B, G, R rows with the stride ((w * 24 + 31) / 32) * 4. The first
// image is warped in place onto the reference (shift, rotation and scale); returns 0 on success and
// a negative value, leaving the image unchanged, when no reliable match is found.
int trevo_matcher(unsigned char* image, const unsigned char* reference, int w, int h);

#ifdef __cplusplus
}
#endif

// The one door for bitmaps that come from outside the program (clipboard, drops, files, other
// processes): every header and size is checked against the bytes really there, and what passes
// is normalised into a valid Dib (40-byte header, full colour table, bottom-up rows, BI_RGB).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/dib.h"

namespace kimage {

enum class DibError {
  none,
  empty,                    // no bytes
  truncated,                // header, masks, table or pixels run past the end
  bad_header_size,          // not a BITMAPCOREHEADER, BITMAPINFOHEADER or V2 to V5 header
  bad_dimensions,           // width not above 0, height 0
  bad_planes,               // planes other than 1
  bad_bit_count,            // a bit count that does not go with the compression
  unsupported_compression,  // JPEG, PNG or an unknown compression
  bad_pixel_offset,         // a file's pixel offset inside its header or table
  bad_rle,                  // run-length data that leaves the picture
  too_large,                // more than kMaxOutsideBytes once normalised
  out_of_memory,
};

// The largest normalised block accepted from outside.
inline constexpr std::size_t kMaxOutsideBytes = std::size_t{1} << 31;

// English description of an error, for logs; callers show their own words to the user.
const char* dib_error_text(DibError e);

// A packed DIB (header, masks, colour table, pixels) of any header kind, bit count (1, 4, 8, 16,
// 24, 32 and the deep counts), BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS or BI_ALPHABITFIELDS, top-down
// or bottom-up. 16-bit and masked pixels become 24-bit, except 32-bit masks in the plain BGR
// layout, which stay 32-bit. `pixel_offset`, when not 0, is where the pixels start counted from
// the header (a file's bfOffBits less the file header). Empty with *err set on refusal.
Dib dib_from_outside(const void* data, std::size_t size, DibError* err = nullptr, std::size_t pixel_offset = 0);

// A whole BMP file ("BM", file header, then a packed DIB at bfOffBits).
Dib dib_from_bmp_file(const void* data, std::size_t size, DibError* err = nullptr);

// Any clipboard bitmap as a 24-bit Dib of the same width and height.
Dib dib_from_clipboard_bitmap(const void* data, std::size_t size, DibError* err = nullptr);

// Any valid Dib as a new 24-bit one (indexed through its table, 32-bit without the fourth byte,
// deep by dib_deep_to_24, 24-bit copied); empty on an invalid argument or no memory.
Dib dib_to_24(const Dib* dib);

}  // namespace kimage

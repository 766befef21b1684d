// Mean brightness of image pixels inside a region: the scan shared by the enclosing kinds.
#pragma once

#include <cstdint>
#include <functional>

#include "image/dib.h"
#include "platform/base/wintypes.h"

namespace kmeasure {

// Brightness of one pixel in thousandths (kimage::px::luma_milli of its red, green and blue; the
// 16-bit samples of deep images as they are).
std::uint64_t PixelBrightnessMilli(const kimage::DibView& v, int x, int y);
// Mean over the pixels (x, y) of box (right and bottom out) that lie in the picture and pass
// inside(x, y); false when none does or the block is unreadable.
bool MeanOverRegion(const kimage::Dib* dib, const RECT& box, const std::function<bool(int, int)>& inside, double& out);

}  // namespace kmeasure

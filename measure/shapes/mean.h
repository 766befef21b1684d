// Mean brightness of image pixels inside a region: the scan shared by the enclosing kinds.
#pragma once

#include <cstdint>
#include <functional>

#include "image/dib.h"
#include "platform/base/wintypes.h"

namespace kmeasure {

void BuildGreyTables();
// Truncating 0.299 / 0.587 / 0.114 weights of one pixel (white 8-bit gives 254).
unsigned PixelBrightness(const kimage::DibView& v, int x, int y);
// Mean over the pixels (x, y) of box (right and bottom out) that lie in the picture and pass
// inside(x, y); false when none does or the block is unreadable.
bool MeanOverRegion(const kimage::Dib* dib, const RECT& box, const std::function<bool(int, int)>& inside, double& out);

}  // namespace kmeasure

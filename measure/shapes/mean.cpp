/*
 * Averages picture brightness over a region. The box is clipped to the picture, a predicate from
 * the caller picks the pixels, and their brightness is summed as whole thousandths and divided
 * once at the end. The two Shape methods supply the layer's picture and a predicate, and refuse a
 * shape that is not finished.
 */
#include "measure/shapes/mean.h"

#include "image/luma.h"
#include "image/pixel_access.h"
#include "measure/shapes/shape.h"

namespace kmeasure {

std::uint64_t PixelBrightnessMilli(const kimage::DibView& v, int x, int y) {
  // A negative biHeight means rows stored from the top; otherwise the last row comes first, so in
  // a picture 100 high y = 0 is stored row 99.
  const int stored = v.hdr->biHeight < 0 ? y : v.height - 1 - y;
  const std::uint8_t* row = v.row(stored);
  unsigned b = 0, gr = 0, r = 0;
  switch (v.bits) {
    case 24:
    case 32: {
      const std::uint8_t* p = row + std::size_t(x) * (v.bits / 8);
      b = p[0], gr = p[1], r = p[2];
      break;
    }
    case 1:
    case 4:
    case 8: {
      const RGBQUAD q = v.color(kimage::px::get_index(row, x, unsigned(v.bits)));
      b = q.rgbBlue, gr = q.rgbGreen, r = q.rgbRed;
      break;
    }
    default:
      if (!v.deep()) return 0;
      {
        // Six bytes a pixel, low byte first: 0x34, 0x12 reads as 0x1234.
        const std::uint8_t* p = row + std::size_t(x) * 6;
        b = p[0] | p[1] << 8, gr = p[2] | p[3] << 8, r = p[4] | p[5] << 8;
      }
  }
  return kimage::px::luma_milli(r, gr, b);
}

bool MeanOverRegion(const kimage::Dib* dib, const RECT& box, const std::function<bool(int, int)>& inside, double& out) {
  const auto view = kimage::dib_view(dib);
  if (!view) return false;
  std::uint64_t sum = 0, count = 0;
  // PixelBrightnessMilli checks no range, so this clip is what keeps its row and column valid. A
  // box wholly outside ends at the zero count.
  const int top = std::max<LONG>(box.top, 0), bottom = std::min<LONG>(box.bottom, view->height);
  const int left = std::max<LONG>(box.left, 0), right = std::min<LONG>(box.right, view->width);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      if (!inside(x, y)) continue;
      sum += PixelBrightnessMilli(*view, x, y);
      ++count;
    }
  if (count == 0) return false;
  // Sums of thousandths stay exact: a uniform region gives its own value.
  out = double(sum) / double(count) / double(kimage::px::kLumaScale);
  return true;
}

bool Shape::MeanInRect(double& out, const RECT& box) const {
  if (!layer || !layer->Image() || !finished) return false;
  return MeanOverRegion(
      layer->Image(), box, [](int, int) { return true; }, out);
}

bool Shape::MeanInEllipse(double& out, const RECT& box, double cx, double cy, double a2, double b2) const {
  if (!layer || !layer->Image() || !finished) return false;
  return MeanOverRegion(
      layer->Image(), box, [&](int x, int y) { return (y - cy) * (y - cy) / b2 + (x - cx) * (x - cx) / a2 <= 1.0; },
      out);
}

}  // namespace kmeasure

/*
 * Wraps Dib blocks as OpenCV matrices over the same memory, runs filters on them and reports
 * failures as integer codes. A picture is first classified by format; the runners turn down
 * formats outside the caller's mask, then hand the filter either the picture's own rows or a copy
 * that is written back on success. Exceptions from a filter end in one wrapper, which turns them
 * into -1 or -2.
 */
#include "outside/plexara/bridge.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "image/block_pool.h"
#include "image/huge_pages.h"

namespace plexara {

namespace {
std::atomic<void* (*)(std::size_t)> g_allocate{nullptr};

// A failed view or an unsupported layout, such as 8 bits with a coloured palette, leaves the
// format at None, which the runners reject.
template <class D>
Pixels pixels_from(D* dib) {
  Pixels px;
  auto v = kimage::dib_view(dib);
  if (!v) return px;
  px.view = *v;
  if (v->deep()) {
    px.format = Format::Deep;
    // A deep pixel's bit count covers three samples: 36 bits give 12 per sample and a maximum of
    // 4095.
    px.significant_bits = static_cast<int>(v->bits / 3);
    px.max_value = static_cast<double>((1u << px.significant_bits) - 1u);
  } else if (v->bits == 24) {
    px.format = Format::Bgr24;
  } else if (is_grey_palette8(*v)) {
    px.format = Format::Grey8;
  }
  return px;
}

class LargeAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, std::size_t* step, cv::AccessFlag,
                         cv::UMatUsageFlags) const override {
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      // Steps are filled from the innermost dimension outwards: 50 rows of 100 CV_8UC3 elements
      // give step[1] = 3, step[0] = 300 and 15000 bytes in total. A step given with caller memory
      // is kept, so row padding counts.
      if (step) {
        if (data0 && step[i] != kAutoStep) total = step[i];
        else step[i] = total;
      }
      total *= static_cast<std::size_t>(sizes[i]);
    }
    auto* data = static_cast<uchar*>(data0);
    std::size_t capacity = 0;
    if (!data) {
      // From the pool: the working pictures of a call (copies, masks, labels) take the pages the
      // last call gave back instead of fresh ones.
      data = static_cast<uchar*>(kimage::pool::take(std::max<std::size_t>(total, 1), &capacity));
      if (!data) throw std::bad_alloc();
    }
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = data;
    u->size = total;
    u->userdata = reinterpret_cast<void*>(static_cast<std::uintptr_t>(capacity));  // the block's size
    if (data0) u->flags |= cv::UMatData::USER_ALLOCATED;
    return u;
  }
  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }
  void deallocate(cv::UMatData* u) const override {
    if (!u) return;
    // Caller memory is left alone; pool blocks go back with the capacity saved at allocation, not
    // the matrix size.
    if (!(u->flags & cv::UMatData::USER_ALLOCATED))
      kimage::pool::give(u->origdata, static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(u->userdata)));
    delete u;
  }

 private:
  static constexpr std::size_t kAutoStep = 0x7fffffff;  // OpenCV's "step not given"
};

unsigned format_bit(Format f) {
  switch (f) {
    case Format::Grey8: return kGrey8;
    case Format::Bgr24: return kBgr24;
    case Format::Deep: return kDeep;
    default: return 0;
  }
}
}  // namespace

// The matrix only borrows the pixels, so the picture must outlive it. Format None would be typed
// CV_8UC3.
cv::Mat Pixels::wrap() const {
  int type = CV_8UC3;
  if (format == Format::Grey8) type = CV_8UC1;
  if (format == Format::Deep) type = CV_16UC3;
  return cv::Mat(view.height, view.width, type, view.pixels, view.stride);
}

bool is_grey_palette8(const kimage::DibView& v) {
  if (v.bits != 8 || v.entries < 256) return false;
  for (unsigned i = 0; i < 256; ++i) {
    const RGBQUAD& q = v.table[i];
    if (q.rgbBlue != i || q.rgbGreen != i || q.rgbRed != i) return false;
  }
  return true;
}

Pixels pixels_of(Dib* dib) { return pixels_from(dib); }
Pixels pixels_of(const Dib* dib) { return pixels_from(dib); }

cv::MatAllocator* large_allocator() {
  static LargeAllocator* const a = new LargeAllocator;  // outlives every matrix made with it
  return a;
}

cv::Mat pooled_mat(int rows, int cols, int type) {
  if (!kimage::alloc::charge()) throw std::bad_alloc();
  cv::Mat m;
  // create() allocates through whatever allocator is set at that moment, so this must come first.
  m.allocator = large_allocator();
  m.create(rows, cols, type);
  return m;
}

void set_allocator(void* (*fn)(std::size_t)) { g_allocate.store(fn); }

void* allocate(std::size_t bytes) {
  if (auto fn = g_allocate.load()) return fn(bytes);
  return std::malloc(bytes ? bytes : 1);
}

Dib make_dib(int width, int height, unsigned bits, const BITMAPINFOHEADER* like, Rows rows) {
  // The layout is the image library's (its header and table from a one-row block, checked for the
  // full height); the block comes from the allocator callers free.
  if (height <= 0) return {};
  const Dib layout = Dib::create(width, 1, bits, like);
  if (!layout) return {};
  const std::size_t stride = layout.header()->biSizeImage;
  const std::size_t head = layout.size() - stride;
  // Keeps stride * height within the 32-bit biSizeImage; dividing avoids overflow in the test
  // itself, and height is above zero here.
  if (stride > (std::numeric_limits<std::uint32_t>::max)() / static_cast<std::size_t>(height)) return {};
  const std::size_t pixels = stride * static_cast<std::size_t>(height);
  void* block = allocate(head + pixels);
  if (!block) return {};
  std::memcpy(block, layout.data(), head);
  auto* hdr = static_cast<BITMAPINFOHEADER*>(block);
  hdr->biHeight = height;
  hdr->biSizeImage = static_cast<DWORD>(pixels);
  kimage::alloc::hint_huge_pages(block, head + pixels);
  auto* first = static_cast<std::uint8_t*>(block) + head;
  if (rows == Rows::kZeroed) {
    std::memset(first, 0, pixels);
  } else {
    // Deep counts all occupy 48 bits a pixel. At 24 bits, 5 pixels use 15 bytes, so a 16-byte
    // stride leaves one byte to clear in each row.
    const std::size_t used = (static_cast<std::size_t>(width) * (kimage::dib_is_deep_count(bits) ? 48 : bits) + 7) / 8;
    if (used < stride)
      for (int r = 0; r < height; ++r)
        std::memset(first + stride * static_cast<std::size_t>(r) + used, 0, stride - used);
  }
  Dib out = Dib::adopt(block, head + pixels);
  // The identity ramp makes is_grey_palette8 accept the new picture, so write_rows can wrap it as
  // one channel.
  if (bits == 8) {
    auto* table = reinterpret_cast<RGBQUAD*>(out.data() + sizeof(BITMAPINFOHEADER));
    for (unsigned i = 0; i < 256; ++i) {
      const BYTE g = static_cast<BYTE>(i);
      table[i] = RGBQUAD{g, g, g, 0};
    }
  }
  return out;
}

int guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (const cv::Exception& e) {
    return e.code == cv::Error::StsNoMem ? -2 : -1;
  } catch (...) {
    return -1;
  }
}

// With another size or type, copyTo() would reallocate target and the picture would stay
// unchanged.
void write_rows(const cv::Mat& m, const Pixels& px) {
  cv::Mat target = px.wrap();
  m.copyTo(target);
}

// The filter must write through the matrix's memory, as with copyTo(): assigning another matrix to
// it only rebinds the local header and leaves the picture as it was.
int run_on_rows(Dib* dib, unsigned allowed, const std::function<int(cv::Mat&, const Pixels&)>& filter) {
  const Pixels px = pixels_of(dib);
  if (!(format_bit(px.format) & allowed)) return -1;
  cv::Mat rows = px.wrap();
  return guarded([&] { return filter(rows, px); });
}

int run_in_place(Dib* dib, unsigned allowed, const std::function<int(cv::Mat&, const Pixels&)>& filter) {
  const Pixels px = pixels_of(dib);
  if (!(format_bit(px.format) & allowed)) return -1;
  // The working copy comes from the image library's allocator so memory failures can be provoked.
  const cv::Mat rows = px.wrap();
  const std::size_t row_bytes = rows.elemSize() * static_cast<std::size_t>(rows.cols);
  kimage::Scratch<std::uint8_t> scratch;
  if (!scratch.make(row_bytes * static_cast<std::size_t>(rows.rows))) return -2;
  cv::Mat work(rows.rows, rows.cols, rows.type(), scratch.get());
  rows.copyTo(work);
  const int r = guarded([&] { return filter(work, px); });
  if (r < 0) return r;
  // Filters may assign a new matrix to their argument, so work need not point into scratch any
  // more. A mismatched result is refused before it reaches the picture.
  if (work.size() != rows.size() || work.type() != rows.type()) return -1;
  cv::Mat target = px.wrap();
  work.copyTo(target);
  return r;
}

}  // namespace plexara

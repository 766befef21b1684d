// Start-up, OpenCL, resampling, exposure fusion, reference-frame choice and line drawing.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "image/geometry.h"
#include "outside/plexara/area_shrink.h"
#include "outside/plexara/bridge.h"
#include "outside/plexara/plexara.h"

using namespace plexara;

namespace {

// Picture operations over OpenCV for device-independent bitmaps, plus the choice of OpenCL device.
// A scaling, fusing or drawing call first checks its pictures, then wraps their pixel memory in
// matrix headers and does the OpenCV work inside guarded, whose negative result means failure.
// trevo_init hands the allocator, the two live feeders and the scaler to the rest of the program.
// Device listing is serialised by the one mutex below, which is the only state kept here.
std::mutex g_ocl_mutex;

// Takes no lock and catches nothing: callers hold g_ocl_mutex and turn an exception into their own
// failure value.
std::vector<cv::ocl::Device> opencl_devices() {
  std::vector<cv::ocl::Device> out;
  if (!cv::ocl::haveOpenCL()) return out;
  std::vector<cv::ocl::PlatformInfo> platforms;
  cv::ocl::getPlatfomsInfo(platforms);
  for (const auto& p : platforms)
    for (int i = 0; i < p.deviceNumber(); ++i) {
      cv::ocl::Device d;
      p.getDevice(d, i);
      if (d.available()) out.push_back(d);
    }
  return out;
}

// Views of 8-, 24- and 32-bit rows as matrices (grey 8 must carry the grey table).
cv::Mat plain_rows(const kimage::DibView& v, bool& grey) {
  // The matrices returned below share the picture's memory, so writing to one writes the picture.
  // Other depths give an empty matrix, which callers must test for.
  grey = false;
  switch (v.bits) {
    case 8: grey = is_grey_palette8(v); return cv::Mat(v.height, v.width, CV_8UC1, v.pixels, v.stride);
    case 24: return cv::Mat(v.height, v.width, CV_8UC3, v.pixels, v.stride);
    case 32: return cv::Mat(v.height, v.width, CV_8UC4, v.pixels, v.stride);
    default: return {};
  }
}

}  // namespace

// feeders may be null; otherwise it needs room for two entries, the stitch push first and the
// depth-of-field push second.
int trevo_init(PlexaraAllocFn allocate, PlexaraFramePushFn feeders[2]) {
  set_allocator(allocate);
  if (feeders) {
    feeders[0] = &plexara_stitch_push;
    feeders[1] = &plexara_edf_push;
  }
  kimage::set_trevo_scale(&trevo_scale);
  return 0;
}

bool trevo_has_opencl() {
  std::lock_guard lock(g_ocl_mutex);
  try {
    return !opencl_devices().empty();
  } catch (...) {
    return false;
  }
}

std::vector<std::string> trevo_opencl_enum_device() {
  std::lock_guard lock(g_ocl_mutex);
  std::vector<std::string> names;
  try {
    for (const auto& d : opencl_devices()) names.push_back(d.name());
  } catch (...) {
    // A throw part-way through discards the names already gathered, so the caller gets the full
    // list or an empty one.
    names.clear();
  }
  return names;
}

bool trevo_use_opencl() { return cv::ocl::useOpenCL(); }

// When several devices share a name, the first one listed is taken. The bind applies to the
// calling thread. No match and an OpenCV exception both end in -1.
int trevo_opencl_set_device(const char* name) {
  if (!name) return -1;
  std::lock_guard lock(g_ocl_mutex);
  try {
    for (const auto& d : opencl_devices())
      if (d.name() == name) {
        cv::ocl::OpenCLExecutionContext::create(cv::ocl::Context::fromDevice(d), d).bind();
        return 0;
      }
  } catch (...) {
  }
  return -1;
}

void trevo_set_opencl(int flag) {
  // Asking for OpenCL without an available device switches it off. g_ocl_mutex must not be held
  // here, because trevo_has_opencl locks it and it is not recursive.
  const bool on = flag != 0 && trevo_has_opencl();
  cv::ocl::setUseOpenCL(on);
}

int trevo_scale(const Dib* src, Dib* dst) {
  auto sv = kimage::dib_view(src);
  auto dv = kimage::dib_view(dst);
  if (!sv || !dv) return -1;
  bool sgrey = false, dgrey = false;
  cv::Mat s = plain_rows(*sv, sgrey), d = plain_rows(*dv, dgrey);
  if (s.empty() || d.empty() || sgrey != dgrey) return -1;
  // A colour-table 8-bit picture and a 24-bit one both have grey false and pass the check above.
  // They must stop here, since the conversion below only goes between 3 and 4 channels.
  if ((sv->bits == 8) != (dv->bits == 8)) return -1;
  return guarded([&] {
    cv::Mat from = s;
    if (s.channels() != d.channels()) {
      cv::Mat converted;
      cv::cvtColor(s, converted, s.channels() == 3 ? cv::COLOR_BGR2BGRA : cv::COLOR_BGRA2BGR);
      from = converted;
    }
    // Both sides must get smaller: 400x300 to 200x150 is averaged by area, but 400x300 to 200x300
    // is interpolated linearly.
    const bool shrink = d.cols < s.cols && d.rows < s.rows;
    // Straight into dst's rows: a whole-picture buffer and its copy less.
    cv::Mat into = d;
    if (shrink && area_shrink(from, into)) return 0;
    cv::resize(from, into, d.size(), 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LINEAR);
    // resize keeps a destination that already has the right size and type, so this copy runs only
    // if it allocated another buffer.
    if (into.data != d.data) into.copyTo(d);
    return 0;
  });
}

int plexara_shrink_display(const Dib* src, int w, int h, std::uint32_t* rows, std::ptrdiff_t stride, const RECT* parts,
                           int count, const std::atomic<bool>* stop, unsigned flags, ShrinkBands* shared) {
  auto sv = kimage::dib_view(src);
  if (!sv || !rows || !parts || count < 1 || stride < static_cast<std::ptrdiff_t>(w) * 4 || (sv->bits != 8 && sv->bits != 24))
    return -1;
  bool grey = false;
  const cv::Mat s = plain_rows(*sv, grey);
  // Only a strict reduction on both axes is accepted, and 8-bit sources must be grey because their
  // indices are averaged as levels.
  if (s.empty() || (sv->bits == 8 && !grey) || w <= 0 || h <= 0 || w >= s.cols || h >= s.rows) return -1;
  // The source's rows run bottom up, the picture's top down: its last row is the source's first.
  std::vector<Cells> cells;
  for (int i = 0; i < count; ++i) {
    const RECT& p = parts[i];
    if (p.left < 0 || p.top < 0 || p.right > w || p.bottom > h || p.left >= p.right || p.top >= p.bottom) return -1;
    // Top and bottom swap roles in the flip: with h = 100, a part from row 10 to 30 becomes rows
    // 70 to 90.
    cells.push_back({p.left, h - p.bottom, p.right, h - p.top});
  }
  ShrinkTarget t;
  t.w = w, t.h = h;
  // Starts at the last output row and steps backwards. With h = 100 and stride 800, row 0 lies at
  // byte 79200 and row 99 at byte 0.
  t.row0 = reinterpret_cast<std::uint8_t*>(rows) + stride * (h - 1);
  t.step = -stride;
  t.display = true;
  t.stop = stop;
  t.here = (flags & kShrinkOnCallingThread) != 0;
  t.bands = shared;
  return guarded([&] { return area_shrink_into(s, t, cells.data(), count) ? 0 : -1; });
}

Dib trevo_hdr(Dib* const* images, int count) {
  if (!images || count < 1) return {};
  std::vector<Pixels> inputs;
  for (int i = 0; i < count; ++i) {
    const Pixels px = pixels_of(static_cast<const Dib*>(images[i]));
    if (px.format == Format::None) return {};
    // Every frame must match the first in size, depth and format, as the result is built from the
    // first one's properties.
    if (!inputs.empty() && (px.view.width != inputs[0].view.width || px.view.height != inputs[0].view.height ||
                            px.view.bits != inputs[0].view.bits || px.format != inputs[0].format))
      return {};
    inputs.push_back(px);
  }
  const Pixels& first = inputs[0];
  Dib out;
  const int r = guarded([&] {
    // Exposure fusion weighs contrast, saturation and well-exposedness on 0..255 floats.
    std::vector<cv::Mat> frames;
    for (const auto& px : inputs) {
      cv::Mat f;
      // Brings differing depths to one range: with max_value 1023, level 1023 becomes 255.
      px.wrap().convertTo(f, CV_32F, 255.0 / px.max_value);
      if (f.channels() == 1) cv::cvtColor(f, f, cv::COLOR_GRAY2BGR);
      frames.push_back(f);
    }
    cv::Mat fused;
    cv::createMergeMertens()->process(frames, fused);
    if (first.format == Format::Grey8) cv::cvtColor(fused, fused, cv::COLOR_BGR2GRAY);
    cv::Mat result;
    // Fusion can overshoot 0..1. Without the clamp, a deep picture whose max_value is below 65535
    // could receive levels above its own maximum, because the 16-bit conversion saturates only at
    // 65535.
    fused = cv::min(cv::max(fused, 0.0), 1.0);
    fused.convertTo(result, first.format == Format::Deep ? CV_16U : CV_8U, first.max_value);
    out = make_dib(first.view.width, first.view.height, first.view.bits, first.view.hdr);
    if (!out) return -2;
    write_rows(result, pixels_of(&out));
    return 0;
  });
  if (r < 0) return {};
  return out;
}

// Returns the index of the chosen frame. Bad arguments, a null frame or a failure also give 0, so
// callers cannot tell these from the first frame winning.
int trevo_entropy(const std::uint8_t* const* pixels, int count, int width, int height) {
  if (!pixels || count < 2 || width < 3 || height < 3) return 0;
  const std::size_t stride = kimage::dib_stride_for(width, 24);
  int best = 0;
  double best_entropy = -1;
  const int r = guarded([&] {
    for (int i = 0; i < count; ++i) {
      if (!pixels[i]) return -1;
      const cv::Mat frame(height, width, CV_8UC3, const_cast<std::uint8_t*>(pixels[i]), stride);
      // Entropy of the Laplacian's magnitudes: the frame with the richest fine detail wins.
      cv::Mat grey, lap;
      cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
      cv::Laplacian(grey, lap, CV_16S);
      cv::Mat mag;
      // Magnitudes saturate at 255, which keeps them valid as indices into hist.
      cv::convertScaleAbs(lap, mag);
      int hist[256] = {};
      for (int y = 0; y < mag.rows; ++y) {
        const std::uint8_t* p = mag.ptr<std::uint8_t>(y);
        for (int x = 0; x < mag.cols; ++x) ++hist[p[x]];
      }
      const double n = static_cast<double>(mag.total());
      double e = 0;
      // Empty bins are skipped because log2(0) is not finite. Two levels holding half the pixels
      // each give 0.5 + 0.5 = 1 bit; a single level gives 0.
      for (int v : hist)
        if (v) e -= (v / n) * std::log2(v / n);
      // The starting value of -1 lets the first frame in, and the small margin makes the earlier
      // frame win a tie.
      if (e > best_entropy + 1e-9) {
        best_entropy = e;
        best = i;
      }
    }
    return 0;
  });
  return r < 0 ? 0 : best;
}

int trevo_line(Dib* image, POINT from, POINT to, COLORREF colour) {
  auto v = kimage::dib_view(image);
  if (!v) return -1;
  const double red = GetRValue(colour), green = GetGValue(colour), blue = GetBValue(colour);
  cv::Mat rows;
  cv::Scalar ink;
  if (v->deep()) {
    // Stretches 0..255 to the channel's full range: 48 bits give 16 per channel, 65535 / 255 =
    // 257, so 200 becomes 51400.
    const double scale = static_cast<double>((1u << (v->bits / 3)) - 1u) / 255.0;
    rows = cv::Mat(v->height, v->width, CV_16UC3, v->pixels, v->stride);
    ink = cv::Scalar(blue * scale, green * scale, red * scale);
  } else if (v->bits == 24 || v->bits == 32) {
    rows = cv::Mat(v->height, v->width, v->bits == 24 ? CV_8UC3 : CV_8UC4, v->pixels, v->stride);
    // On 32-bit pictures the fourth byte of the drawn pixels is set to 0.
    ink = cv::Scalar(blue, green, red, 0);
  } else if (v->bits == 8) {
    kimage::Palette palette{};
    palette.count = std::min(v->entries, 256u);
    std::copy_n(v->table, palette.count, palette.entries);
    rows = cv::Mat(v->height, v->width, CV_8UC1, v->pixels, v->stride);
    // An 8-bit pixel holds a table index, so the nearest entry is drawn; with an empty table index
    // 0 is used.
    ink = cv::Scalar(palette.count ? palette.nearest(GetRValue(colour), GetGValue(colour), GetBValue(colour)) : 0);
  } else {
    return -1;
  }
  return guarded([&] {
    // y counts rows in memory order, with no flip here. Ends outside the picture are allowed, as
    // OpenCV clips the line.
    cv::line(rows, cv::Point(from.x, from.y), cv::Point(to.x, to.y), ink, 1, cv::LINE_4);
    return 0;
  });
}

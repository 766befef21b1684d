/*
 * Builds, applies, saves and loads the two references that even out a sensor's field: flat-field
 * gains and a dark frame with its hot pixel list. Captured frames are added into 32-bit sums; once
 * enough are in, the sums become gains or a mean frame, and the valid flag puts them in force. Raw
 * and grey frames use one value per sample, RGB frames three planes in the order R, G, B. Export
 * and Import share one routine each for both kinds through Reference, and hold that kind's lock
 * while they touch its data.
 */
#include "camera_sdk/pipeline/pl_fieldcorr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "camera_sdk/pipeline/pl_hooks.h"
#include "camera_sdk/pipeline/pl_stages.h"
#include "camera_sdk/pipeline/plhlper.h"
#include "platform/base/file_io.h"
#include "platform/base/text.h"

namespace zorvik {

namespace {

// These bytes open every reference file and are compared on import, so changing them makes files
// already saved unreadable. Two tags keep a dark file from being loaded as a flat one.
constexpr std::uint8_t kDarkTag[16] = {0x6C, 0x6A, 0x0A, 0xF6, 0x15, 0x51, 0xA8, 0x4E,
                                       0x9D, 0xB0, 0x30, 0x1F, 0x74, 0xBE, 0xBE, 0x7F};
constexpr std::uint8_t kFlatTag[16] = {0x16, 0x97, 0x9B, 0x19, 0x41, 0xA2, 0xE8, 0x4E,
                                       0xB1, 0x9F, 0x9F, 0xB4, 0xE9, 0x0F, 0xE5, 0x17};

// The range test relies on the order of the enum: a format inserted between YUV411 and RGB888
// would count as RGB.
bool RgbFormat(std::uint8_t f) { return (f >= YUV411 && f <= RGB888) || f == YUV422B; }

// Channel 0 R, 1 G, 2 B of a raw sample (column, memory row).
template <typename T>
int Channel(const PLContextT<T>* ctx, int x, int y) {
  return PL_SiteColour(ctx->bayerType, x, y);
}

// Gains 65536 x channel mean / sum for every element; false (nothing changed) when a channel total is 0.
template <typename F>
bool Gains(std::size_t n, const std::uint32_t* sums, int channels, F&& channelOf, std::uint32_t* out) {
  // Kept as doubles, because the total of many 32-bit sums does not fit in 32 bits.
  double total[3] = {}, count[3] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const int c = channelOf(i);
    total[c] += sums[i];
    count[c] += 1;
  }
  // Also catches a channel without any sample, whose count of 0 would be a divisor below. The
  // check comes before the first write to out.
  for (int c = 0; c < channels; ++c)
    if (total[c] == 0) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const int c = channelOf(i);
    // With a channel mean of 1000, a sum of 800 gives 65536 x 1.25 = 81920, which lifts that
    // sample to the mean. Sum and mean grow alike with the number of frames, so it cancels out. A
    // sum of 0 counts as 1.
    const double g = 65536.0 * (total[c] / count[c]) / std::max<std::uint32_t>(sums[i], 1);
    // Converting a double beyond the 32-bit range is undefined, so the gain is capped first.
    out[i] = static_cast<std::uint32_t>(std::min(g, 4294967295.0));
  }
  return true;
}

// unique_ptr does not call its deleter for a null pointer, so fclose gets open files only.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Only a regular file is opened for reading: a FIFO would hold the open for ever.
File OpenForReading(const char16_t* path) {
  if (!path || !*path) return nullptr;
  return File(kbase::fopen_regular_file(kbase::u16_to_utf8(path)));
}

// Goes into the file header and is compared on import. An 8-bit context always uses 8, whatever
// its bitDepth says.
std::uint8_t DepthByte(std::uint8_t bitDepth, bool deep) { return deep ? bitDepth : 8; }

// Writes the header and the planes; S_OK only when every byte went out. The file is replaced whole: a
// failed write (disk full) keeps the reference that was there.
HRESULT WriteReference(const char16_t* path, const std::uint8_t tag[16], int w, int h, std::uint8_t depth,
                       const std::vector<const void*>& planes, std::size_t sampleSize) {
  if (!path || !*path) return E_INVALIDARG;
  const std::uint32_t uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
  const std::size_t bytes = static_cast<std::size_t>(w) * h * sampleSize;
  std::vector<std::uint8_t> file;
  try {
    // The header takes 25 bytes: 16 of tag, 4 of width, 4 of height and 1 of depth. The planes
    // follow without gaps.
    file.resize(25 + planes.size() * bytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  std::memcpy(file.data(), tag, 16);
  for (int i = 0; i < 4; ++i) {
    // Low byte first, whatever the machine: a width of 1920 is stored as 80 07 00 00 in hex. The
    // samples themselves are copied in the machine's own byte order.
    file[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(uw >> (8 * i));
    file[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(uh >> (8 * i));
  }
  file[24] = depth;
  std::uint8_t* at = file.data() + 25;
  for (const void* p : planes) {
    std::memcpy(at, p, bytes);
    at += bytes;
  }
  const kbase::FileResult r = kbase::replace_file_atomically(kbase::u16_to_utf8(path), file.data(), file.size());
  if (r) return S_OK;
  // A missing folder or a refused access is reported as a bad path argument; any other failure,
  // such as a full disk, gives E_FAIL.
  return r.error == ENOENT || r.error == ENOTDIR || r.error == EACCES ? E_INVALIDARG : E_FAIL;
}

// Reads and checks the header; the file stays open for the planes.
File OpenReference(const char16_t* path, const std::uint8_t tag[16], int w, int h, std::uint8_t depth, HRESULT* hr) {
  File f = OpenForReading(path);
  *hr = E_INVALIDARG;
  // hr already holds E_INVALIDARG here, so every early return below reports it; S_OK is set only
  // after the whole header has matched.
  if (!f) return nullptr;
  std::uint8_t head[25];
  if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) return nullptr;
  std::uint32_t fw = 0, fh = 0;
  for (int i = 0; i < 4; ++i) {
    fw |= static_cast<std::uint32_t>(head[16 + i]) << (8 * i);
    fh |= static_cast<std::uint32_t>(head[20 + i]) << (8 * i);
  }
  // Size and depth must match exactly; a reference is never scaled or cropped to fit.
  if (std::memcmp(head, tag, 16) != 0 || fw != static_cast<std::uint32_t>(w) || fh != static_cast<std::uint32_t>(h) ||
      head[24] != depth)
    return nullptr;
  *hr = S_OK;
  return f;
}

// Planes are read into scratch first so that a short file leaves the reference in force untouched.
template <typename S>
bool ReadPlanes(std::FILE* f, std::size_t n, int planes, std::vector<S>& out) {
  out.assign(n * planes, 0);
  return std::fread(out.data(), sizeof(S), out.size(), f) == out.size();
}

// The cast makes the product 64-bit, as two large ints could overflow. The limit is 2^28 pixels,
// which 16384 x 16384 just meets.
bool SizeOk(int w, int h) { return w > 0 && h > 0 && static_cast<std::uint64_t>(w) * h <= (1ull << 28); }

// Adds a frame to 32-bit sums: one per sample, or three planes R, G, B of an RGB frame's pixels. A sum
// table of another size (a new frame size) starts again.
template <typename T>
void AddFrame(const PLContextT<T>* ctx, const T* frame, int w, int h, bool rgb, std::vector<std::uint32_t>& sums) {
  const std::size_t px = static_cast<std::size_t>(w) * h;
  const std::size_t n = rgb ? 3 * px : px;
  if (sums.size() != n) sums.assign(n, 0);
  std::uint32_t* acc = sums.data();
  if (!rgb) {
    // The frame count is cut to a byte by the callers, so at most 255 frames of 65535 are added,
    // about 16.7 million, far below the 32-bit limit.
    for (std::size_t i = 0; i < px; ++i) acc[i] += frame[i];
    return;
  }
  const int spp = ctx->bytesPerPixel, rp = ctx->ColorBGR ? 2 : 0, bp = ctx->ColorBGR ? 0 : 2;
  const std::size_t pitch = PL_Pitch<T>(w, spp);
  for (int y = 0; y < h; ++y) {
    const T* p = frame + pitch * y;
    for (int x = 0; x < w; ++x, p += spp) {
      // Interleaved pixels are split into planes here: the green of pixel i goes to px + i. The
      // index leaves out the row padding that pitch steps over.
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      acc[i] += p[rp];
      acc[px + i] += p[1];
      acc[2 * px + i] += p[bp];
    }
  }
}

}  // namespace

template <typename T>
bool PL_FfcCapture(PLContextT<T>* ctx, const T* frame, int w, int h, bool rgb) {
  if (!ctx || !frame || w < 1 || h < 1) return false;
  const std::size_t px = static_cast<std::size_t>(w) * h;
  const std::size_t n = rgb ? 3 * px : px;
  AddFrame(ctx, frame, w, h, rgb, ctx->ffcAccumulator);
  std::uint32_t* acc = ctx->ffcAccumulator.data();
  ++ctx->ffcFramesTaken;
  // A frame count of 0 is treated as 1, so a capture always ends.
  if (ctx->ffcFramesTaken < std::max<std::uint8_t>(ctx->ffcFrameCount, 1)) return false;
  bool ok;
  if (rgb) {
    // Gains are made in a fresh vector and moved in only on success, so a failed capture leaves
    // the gains in force as they were.
    std::vector<std::uint32_t> g(n);
    // The sums lie plane after plane, so i / px is the channel.
    ok = Gains(
        n, acc, 3, [px](std::size_t i) { return static_cast<int>(i / px); }, g.data());
    if (ok) ctx->ffcGainPlanes = std::move(g);
  } else {
    std::vector<std::uint32_t> g(n);
    // On a mosaic each colour is evened out against its own mean; one common mean would shift the
    // colour balance. Grey sensors use a single channel.
    const bool colour = ctx->isColour != 0;
    ok = Gains(
        n, acc, colour ? 3 : 1,
        [&](std::size_t i) { return colour ? Channel(ctx, static_cast<int>(i % w), static_cast<int>(i / w)) : 0; },
        g.data());
    if (ok) ctx->ffcGain = std::move(g);
  }
  // After a failure the flag keeps its old value, yet the function still returns true, because the
  // capture is over either way.
  if (ok) ctx->ffcValid = 1;
  std::fill(ctx->ffcAccumulator.begin(), ctx->ffcAccumulator.end(), 0u);
  ctx->ffcFramesTaken = 0;
  return true;
}

template <typename T>
void PL_FfcApply(PLContextT<T>* ctx, T* frame, int w, int h) {
  const std::size_t n = static_cast<std::size_t>(w) * h;
  if (!frame || ctx->ffcGain.size() < n) return;
  // The largest value the bit depth allows: 4095 for 12 bits in a deep context. An 8-bit context
  // never goes above 255.
  const std::uint64_t maxV = PLContextT<T>::kDeep ? (1u << ctx->bitDepth) - 1
                                                  : 255u >> (8 - std::min<int>(ctx->bitDepth, 8));
  const std::uint32_t* g = ctx->ffcGain.data();
  // The product is taken in 64 bits because sample times gain can pass 32. At 12 bits, 3000 with
  // gain 98304 gives 4500, which is cut to 4095.
  for (std::size_t i = 0; i < n; ++i)
    frame[i] = static_cast<T>(std::min<std::uint64_t>(maxV, (static_cast<std::uint64_t>(frame[i]) * g[i]) >> 16));
}

template <typename T>
void PL_FindHotPixels(PLContextT<T>* ctx, int width, int height) {
  // Pixels within 2 of the edge are left out, since PL_FixHotPixels needs neighbours up to 2
  // pixels away on a mosaic.
  if (height <= 4 || width <= 4 || ctx->darkFrame.size() < static_cast<std::size_t>(width) * height) return;
  static constexpr double kWeight[3] = {0.299, 0.587, 0.114};
  const bool colour = ctx->isColour != 0;
  const T* d = ctx->darkFrame.data();
  // Brings deeper samples to the 8-bit scale that the limits below are written in; for 12 bits it
  // divides by 16.
  const double scale = ctx->bitDepth > 8 ? static_cast<double>(1u << (ctx->bitDepth - 8)) : 1.0;
  // On a mosaic the colour weight enters each sample, so the bar differs by colour. With a mean of
  // 2, a green sample has to pass 18 / 0.587, about 31, and a blue one 18 / 0.114, about 158.
  auto weighted = [&](int x, int y) {
    const double v = d[static_cast<std::size_t>(y) * width + x];
    return colour ? v * kWeight[Channel(ctx, x, y)] : v;
  };
  double sum = 0;
  for (int y = 2; y <= height - 3; ++y)
    for (int x = 2; x <= width - 3; ++x) sum += weighted(x, y);
  const double mean = sum / (static_cast<double>(width) * height) / scale;
  // Too bright for a dark frame: no points are listed, but the reference itself stays in use.
  if (mean > 64) return;
  for (int y = 2; y <= height - 3; ++y)
    for (int x = 2; x <= width - 3; ++x)
      if (weighted(x, y) / scale > mean + 16) {
        // The list is flat, x then y for each point, and PL_FixHotPixels reads it back in pairs.
        // Points are appended, so the caller has to empty the list first.
        ctx->hotPixels.push_back(static_cast<std::uint16_t>(x));
        ctx->hotPixels.push_back(static_cast<std::uint16_t>(y));
      }
}

template <typename T>
void PL_DfcAccumulate(PLContextT<T>* ctx, const T* frame, int w, int h) {
  if (!ctx || !frame || w < 1 || h < 1) return;
  // The layout comes from the pixel format here, while PL_FfcCapture is told by its caller. The
  // drivers hold dfcLock around this call.
  const bool rgb = RgbFormat(ctx->pixelFormat);
  const std::size_t n = (rgb ? 3 : 1) * static_cast<std::size_t>(w) * h;
  AddFrame(ctx, frame, w, h, rgb, ctx->dfcAccumulator);
  std::uint32_t* acc = ctx->dfcAccumulator.data();
  ++ctx->dfcFramesTaken;
  const std::uint8_t count = std::max<std::uint8_t>(ctx->dfcFrameCount, 1);
  if (ctx->dfcFramesTaken < count) return;
  if (rgb) {
    ctx->darkPlanes.resize(n);
    // The mean is rounded down: a sum of 1015 over 10 frames gives 101. It cannot exceed the
    // largest sample, so it fits in T.
    for (std::size_t i = 0; i < n; ++i) ctx->darkPlanes[i] = static_cast<T>(acc[i] / count);
  } else {
    ctx->darkFrame.resize(n);
    for (std::size_t i = 0; i < n; ++i) ctx->darkFrame[i] = static_cast<T>(acc[i] / count);
    ctx->hotPixels.clear();  // the points of an older reference do not belong to this one
    PL_FindHotPixels(ctx, w, h);
  }
  ctx->dfcValid = 1;
  // Ends the capture here, as the function has no result from which a caller could learn it.
  ctx->dfcCapturing = 0;
  ctx->dfcFramesTaken = 0;
  std::fill(ctx->dfcAccumulator.begin(), ctx->dfcAccumulator.end(), 0u);
}

template <typename T>
void PL_FixHotPixels(PLContextT<T>* ctx, T* frame, int w, int h) {
  if (!frame || ctx->hotPixels.empty()) return;
  const bool rgb = RgbFormat(ctx->pixelFormat);
  // On a mosaic the nearest sample of the same colour is 2 pixels away; a step of 1 would mix in
  // other colours.
  const int s = rgb ? 1 : (ctx->isColour ? 2 : 1);
  const int spp = rgb ? ctx->bytesPerPixel : 1;
  const std::size_t pitch = rgb ? PL_Pitch<T>(w, spp) : static_cast<std::size_t>(w);
  const int comps = rgb ? 3 : 1;
  for (std::size_t k = 0; k + 1 < ctx->hotPixels.size(); k += 2) {
    const int x = ctx->hotPixels[k], y = ctx->hotPixels[k + 1];
    if (x < s || y < s || x + s >= w || y + s >= h) continue;  // the list may come from another size
    for (int c = 0; c < comps; ++c) {
      auto at = [&](int xx, int yy) -> T& { return frame[pitch * yy + static_cast<std::size_t>(xx) * spp + c]; };
      // Four 16-bit samples fit easily in an unsigned. Neighbours of 10, 12, 11 and 14 sum to 47,
      // and the shift gives 11.
      const unsigned sum = static_cast<unsigned>(at(x, y - s)) + at(x, y + s) + at(x - s, y) + at(x + s, y);
      at(x, y) = static_cast<T>(sum >> 2);
    }
  }
}

namespace {

// One correction's reference as export and import see it: its lock, switch, planes and file tag.
template <typename T, typename S>
struct Reference {
  // The members are references into the context, so storing a plane or setting valid through this
  // struct changes the context itself. It must not outlive that context.
  std::mutex& lock;
  std::uint8_t& valid;
  std::vector<S>& single;  // raw and grey frames
  std::vector<S>& planes;  // R, G, B of RGB frames
  const std::uint8_t* tag;
  PLStateCallback callback;
  void* callbackCtx;
};

template <typename T>
Reference<T, T> Dark(PLContextT<T>* c) {
  return {c->dfcLock, c->dfcValid, c->darkFrame, c->darkPlanes, kDarkTag, c->dfcCallback, c->dfcContext};
}
template <typename T>
Reference<T, std::uint32_t> Flat(PLContextT<T>* c) {
  return {c->ffcLock, c->ffcValid, c->ffcGain, c->ffcGainPlanes, kFlatTag, c->ffcCallback, c->ffcContext};
}

template <typename T, typename S>
HRESULT Export(PLContextT<T>* ctx, const Reference<T, S>& ref, const char16_t* path, int width, int height) {
  // Held while the file is written, so a frame that needs this reference waits until the export is
  // done.
  std::lock_guard lock(ref.lock);
  if (!ref.valid) return E_UNEXPECTED;
  if (!SizeOk(width, height)) return E_INVALIDARG;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  std::vector<const void*> planes;
  // The single plane takes precedence when both kinds are present; RGB planes are written only if
  // it is empty.
  if (!ref.single.empty()) {
    if (ref.single.size() < n) return E_INVALIDARG;
    planes.push_back(ref.single.data());
  } else {
    if (ref.planes.size() < 3 * n) return E_UNEXPECTED;
    for (int p = 0; p < 3; ++p) planes.push_back(ref.planes.data() + p * n);
  }
  return WriteReference(path, ref.tag, width, height, DepthByte(ctx->bitDepth, PLContextT<T>::kDeep), planes,
                        sizeof(S));
}

template <typename T, typename S>
HRESULT Import(PLContextT<T>* ctx, const Reference<T, S>& ref, const char16_t* path, int width, int height) {
  HRESULT hr;
  {
    // The lock ends with this block, before the callback, so that the callback may use export or
    // import itself.
    std::lock_guard lock(ref.lock);
    if (ctx->pixelFormat >= kPixelFormatCount) return E_UNEXPECTED;
    if (!SizeOk(width, height)) return E_INVALIDARG;
    const bool rgb = RgbFormat(ctx->pixelFormat);
    File f = OpenReference(path, ref.tag, width, height, DepthByte(ctx->bitDepth, PLContextT<T>::kDeep), &hr);
    if (!f) return hr;
    std::vector<S> planes;
    if (!ReadPlanes(f.get(), static_cast<std::size_t>(width) * height, rgb ? 3 : 1, planes)) return E_INVALIDARG;
    (rgb ? ref.planes : ref.single) = std::move(planes);
    // The sample type tells the two kinds apart: dark references are stored as T, flat ones as
    // 32-bit gains. The file carries no hot pixel list, so the old points are dropped and none are
    // searched for.
    if constexpr (std::is_same_v<S, T>) ctx->hotPixels.clear();  // a dark reference from a file
    // S_FALSE says that a reference was already in force and has been replaced. Only the change
    // from none to one gives S_OK and calls the callback below.
    hr = ref.valid ? S_FALSE : S_OK;
    ref.valid = 1;
  }
  if (hr == S_OK && ref.callback) ref.callback(ref.callbackCtx);
  return hr;
}

}  // namespace

template <typename T>
HRESULT PL_DfcExport(PLContextT<T>* ctx, const char16_t* path, int width, int height) {
  return ctx ? Export(ctx, Dark(ctx), path, width, height) : E_UNEXPECTED;
}
template <typename T>
HRESULT PL_FfcExport(PLContextT<T>* ctx, const char16_t* path, int width, int height) {
  return ctx ? Export(ctx, Flat(ctx), path, width, height) : E_UNEXPECTED;
}
template <typename T>
HRESULT PL_DfcImport(PLContextT<T>* ctx, const char16_t* path, int width, int height) {
  return ctx ? Import(ctx, Dark(ctx), path, width, height) : E_UNEXPECTED;
}
template <typename T>
HRESULT PL_FfcImport(PLContextT<T>* ctx, const char16_t* path, int width, int height) {
  return ctx ? Import(ctx, Flat(ctx), path, width, height) : E_UNEXPECTED;
}

// Picks the context that exists, with the 8-bit one tried first; without either the result is
// E_UNEXPECTED. The three functions below follow the same rule.
HRESULT PLHlperBase::DfcExport(const char16_t* path, int width, int height) {
  if (ctx8) return PL_DfcExport(ctx8, path, width, height);
  if (ctx16) return PL_DfcExport(ctx16, path, width, height);
  return E_UNEXPECTED;
}
HRESULT PLHlperBase::DfcImport(const char16_t* path, int width, int height) {
  if (ctx8) return PL_DfcImport(ctx8, path, width, height);
  if (ctx16) return PL_DfcImport(ctx16, path, width, height);
  return E_UNEXPECTED;
}
HRESULT PLHlperBase::FfcExport(const char16_t* path, int width, int height) {
  if (ctx8) return PL_FfcExport(ctx8, path, width, height);
  if (ctx16) return PL_FfcExport(ctx16, path, width, height);
  return E_UNEXPECTED;
}
HRESULT PLHlperBase::FfcImport(const char16_t* path, int width, int height) {
  if (ctx8) return PL_FfcImport(ctx8, path, width, height);
  if (ctx16) return PL_FfcImport(ctx16, path, width, height);
  return E_UNEXPECTED;
}

// The templates are defined in this source file, so other units can link only to the 8-bit and
// 16-bit instances made here. A new public template needs a line in this list.
#define PL_FIELD_INSTANCES(T)                                                  \
  template bool PL_FfcCapture<T>(PLContextT<T>*, const T*, int, int, bool);    \
  template void PL_FfcApply<T>(PLContextT<T>*, T*, int, int);                  \
  template void PL_DfcAccumulate<T>(PLContextT<T>*, const T*, int, int);       \
  template void PL_FixHotPixels<T>(PLContextT<T>*, T*, int, int);              \
  template void PL_FindHotPixels<T>(PLContextT<T>*, int, int);                 \
  template HRESULT PL_DfcExport<T>(PLContextT<T>*, const char16_t*, int, int); \
  template HRESULT PL_DfcImport<T>(PLContextT<T>*, const char16_t*, int, int); \
  template HRESULT PL_FfcExport<T>(PLContextT<T>*, const char16_t*, int, int); \
  template HRESULT PL_FfcImport<T>(PLContextT<T>*, const char16_t*, int, int);
PL_FIELD_INSTANCES(std::uint8_t)
PL_FIELD_INSTANCES(std::uint16_t)
#undef PL_FIELD_INSTANCES

}  // namespace zorvik

// Plexara: the image-processing library (filters, scaling, segmentation, HDR, frame choice and,
// in matcher.h, alignment).
// Images pass as Dib blocks. In-place filters keep size and format; they work on a copy and write
// it back only on success, so a failure leaves the image as it was. Results: 0 or more success,
// -1 a bad argument or format or a failed computation, -2 out of memory. Returned images and
// record arrays come from the allocation routine given to trevo_init (malloc until then) and are
// released with free().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/dib.h"
#include "outside/plexara/matcher.h"
#include "platform/base/wintypes.h"

using kimage::Dib;

inline constexpr int kTrevoOk = 0;
inline constexpr int kTrevoFailed = -1;
inline constexpr int kTrevoNoMemory = -2;

// ---- start-up ----------------------------------------------------------------------------------

using PlexaraAllocFn = void* (*)(std::size_t bytes);
// Frame feeder of the live stitching and live depth-of-field engines: push(handle, a, b, c, n, 0)
// with the capture engine's frame values. Negative when the handle is not a running engine.
using PlexaraFramePushFn = int (*)(void* handle, std::intptr_t a, std::intptr_t b, std::intptr_t c, int n, int flags);

// Keeps the allocation routine (null: malloc), fills feeders[0] (live stitching) and feeders[1]
// (live depth of field) and registers trevo_scale as the program's resampler of 24-bit images.
int trevo_init(PlexaraAllocFn allocate, PlexaraFramePushFn feeders[2]);

// ---- OpenCL --------------------------------------------------------------------------------------

// True only when OpenCV's OpenCL finds a usable device.
bool trevo_has_opencl();
// Names of the OpenCL devices, empty without OpenCL.
std::vector<std::string> trevo_opencl_enum_device();
// Whether the filters currently run on OpenCL.
bool trevo_use_opencl();
// Chooses the device of that name (as enumerated); negative when there is no such device.
int trevo_opencl_set_device(const char* name);
// Turns OpenCL use on or off; it stays off without a device.
void trevo_set_opencl(int flag);

// ---- filters on deep, 24-bit and grey 8-bit images (each takes the formats its command allows) --

// Non-local means (24-bit, grey 8): filter strengths of luminance and colour, odd window sizes.
int trevo_nlm(Dib* image, float h, float h_color, int template_window, int search_window);
// BM3D (grey 8): noise level 5 x strength, block size a power of two (2..32), search window > block.
int trevo_bm3d(Dib* image, float strength, int block_size, int search_window);
// Bilateral filter: value-domain sigma 1..10 (steps of 10 of 255 levels), space sigma 1..100
// pixels (window capped at 21 pixels).
int trevo_bilateral(Dib* image, int value_sigma, int space_sigma);
// Contrast-limited adaptive histogram equalisation (24-bit, grey 8): clip limit strength / 5.
int trevo_clahe(Dib* image, int strength);
// Unsharp mask: Gaussian radius 1..5, threshold in 8-bit levels, amount as a multiplier.
int trevo_unsharp_mask(Dib* image, int radius, int threshold, int amount);
// Local colour correction (24-bit, grey 8): 1..100, smaller is stronger (a more local mask).
int trevo_llc(Dib* image, int strength);
// Domain-transform smoothing (deep, 24-bit): kind 1 recursive, 2 normalized convolution; spatial
// sigma 0..200 and range sigma 0..100 (hundredths).
int trevo_edgepreservingsmooth(Dib* image, int kind, int spatial_sigma, int range_sigma);
// Detail enhancement (deep, 24-bit), sigmas as above.
int trevo_detailenhance(Dib* image, int spatial_sigma, int range_sigma);
int trevo_awf(Dib* image);             // adaptive Wiener filter
int trevo_laplaciansharp(Dib* image);  // Laplacian sharpening
int trevo_amsr(Dib* image);            // multi-scale retinex
int trevo_deinterlace(Dib* image);     // odd lines (from the top) rebuilt from their neighbours
// Contrast-preserving decolorization of a 24-bit image into a new grey 8-bit image; *result gets
// 0, -1 or -2. Empty on failure.
Dib trevo_decolor(const Dib* image, int* result);

// ---- scaling, HDR, frame choice, drawing -----------------------------------------------------

// Fills dst (header in place, 8, 24 or 32 bits, any size) with src (8, 24 or 32 bits) resampled
// to dst's size; grey 8 only to grey 8. Negative on failure (dst's pixels may then be partly
// written).
int trevo_scale(const Dib* src, Dib* dst);
// src (grey 8 or 24 bits, larger than w x h in both directions) shrunk to w x h as trevo_scale
// shrinks it (area averaging, the same bytes), straight into the display's format: 0xFFRRGGBB
// words, top row first, rows `stride` bytes apart from `rows`; only the cells of the `count`
// parts (in that picture, top row 0) are written. In parallel bands (on the calling thread alone
// with kShrinkOnCallingThread); stops early, negative, once *stop is set. Negative where it does
// not apply. With `shared`, several calls make the same picture's parts together (below).
enum ShrinkFlag : unsigned { kShrinkOnCallingThread = 1 };
struct ShrinkBands;
int plexara_shrink_display(const Dib* src, int w, int h, std::uint32_t* rows, std::ptrdiff_t stride, const RECT* parts,
                           int count, const std::atomic<bool>* stop = nullptr, unsigned flags = 0,
                           ShrinkBands* shared = nullptr);
// The bands of rows of one shrink that several calls share (the same source, size, rows and
// parts; a new one for every shrink): each call takes the bands nobody has begun, makes again into
// its own rows a band another call began and has not finished in twice a band's time (a thread
// that waits for a core holds nobody up), and the first to finish a band writes it. Each call
// returns once every band is written (or, stopped, at once).
struct ShrinkBands {
  static constexpr int kMost = 256;  // bands grow taller where a shrink's rows would need more
  std::atomic<int> next{0};
  std::atomic<std::int64_t> band_ns{0};              // how long a band took, once one is made
  std::atomic<std::int64_t> begun_ns[kMost] = {};    // when each band was begun (steady clock)
  std::atomic<unsigned char> state[kMost] = {};      // 0 not written, 1 being written, 2 written
};
// Exposure fusion of images of one size and bit count (grey 8, 24 or deep); empty on failure.
Dib trevo_hdr(Dib* const* images, int count);
// ---- stitching ------------------------------------------------------------------------------------

// Projections: plane stitches a flat scene (microscope tiles, scans) with affine motions; the
// others estimate camera rotations and warp onto that surface.
enum StitchProjection : int {
  kStitchPlane = 0,
  kStitchCylindrical = 1,
  kStitchSpherical = 2,
  kStitchFisheye = 3,
  kStitchStereographic = 4,
  kStitchMercator = 5,
  kStitchTransverseMercator = 6,
};
enum StitchSeamFinder : int {
  kStitchSeamNone = 0,
  kStitchSeamVoronoi = 1,
  kStitchSeamGraphCutColor = 2,
  kStitchSeamGraphCutColorGrad = 3,
};
enum StitchExposure : int { kStitchExposureNone = 0, kStitchExposureGain = 1, kStitchExposureBlocks = 2 };
enum StitchBundleAdjust : int { kStitchBundleRay = 0, kStitchBundleReprojection = 1 };
enum StitchStraighten : int {
  kStitchStraightenHorizontal = 0,
  kStitchStraightenVertical = 1,
  kStitchStraightenNone = 2
};

// Progress of a long call: the caller's target and a percentage 0..100.
using TrevoProgressFn = void (*)(void* target, int percent);

// Stitches overlapping images of one format (grey 8, 24 or deep) into a panorama of that format.
// Confidences 1..100 (match 65 is the usual ratio test, panorama 100 keeps images whose matches
// are confident to 1.0), blend strength 0..100 (blend width in percent of the panorama's size, 0
// none), match strength 0..100 (more features). Images that match no other are left out. Reports
// progress and stops early, returning nothing, once *cancel becomes non-zero. Empty on failure.
Dib trevo_stitch(int projection, int reserved, int seam_finder, int exposure_compensation, int bundle_adjust,
                 int match_confidence, int panorama_confidence, int blend_strength, int match_strength,
                 Dib* const* images, int count, int direction, TrevoProgressFn progress, void* progress_target,
                 const std::atomic<int>* cancel);

// ---- live depth of field ------------------------------------------------------------------------

// Fuses pushed frames on its own thread: each pixel keeps the colour of the frame that was
// sharpest there (method 0 Laplacian, 1 gradient, 2 local variance). Only the latest pushed frame
// waits to be fused, so the fusion keeps pace with any camera by leaving frames out.
struct PlexaraEdf;
using PlexaraEdfReadyFn = void (*)(void* context);            // a new fused picture (its thread)
using PlexaraEdfErrorFn = void (*)(void* context, int code);  // the object stops taking frames
inline constexpr int kPlexaraEdfFailed = 1;
inline constexpr int kPlexaraEdfNoMemory = 2;
inline constexpr int kPlexaraEdfSizeChanged = 3;  // a frame of another size than the first
PlexaraEdf* plexara_edf_new(int method, PlexaraEdfReadyFn ready, PlexaraEdfErrorFn error, void* context);
int plexara_edf_start(PlexaraEdf* edf);
// The feeder of trevo_init: 24-bit B, G, R pixels, top row first, `stride` bytes per row; copied.
// Negative when the handle is not a live object, not started or stopped by an error.
int plexara_edf_push(void* handle, std::intptr_t pixels, std::intptr_t width, std::intptr_t height, int stride,
                     int flags);
// Copies the fused picture into bottom-up 24-bit rows of that size; negative before the first
// frame or for another size.
int plexara_edf_readdata(PlexaraEdf* edf, unsigned char* pixels, int width, int height, int stride);
// Frames taken by push and frames fused so far.
void plexara_edf_counts(PlexaraEdf* edf, std::uint64_t* delivered, std::uint64_t* fused);
int plexara_edf_stop(PlexaraEdf* edf);
// Ends the thread; a push under way finishes first, later pushes are refused.
void plexara_edf_delete(PlexaraEdf* edf);

// ---- live stitching ---------------------------------------------------------------------------

// Places pushed frames on a growing canvas on its own thread: each frame's motion against the last
// placed frame comes from phase correlation, and a confident match paints it at its place. Only
// the latest pushed frame waits, so stitching keeps pace with any camera by leaving frames out.
struct PlexaraStitch;
struct PlexaraStitchResult {
  int canvas_width = 0, canvas_height = 0;
  int frame_x = 0;    // left edge of the frame on the canvas
  int frame_y = 0;    // the frame's lowest row, counted from the canvas's bottom row
  int state = 0;      // kStitchState*
  float quality = 0;  // match confidence 0..1
  bool content_changed = false, canvas_resized = false;
};
inline constexpr int kStitchStateNone = 0, kStitchStateMatched = 1, kStitchStateSearching = 2, kStitchStateLost = 3,
                     kStitchStateStill = 4;
// Status codes: 1 failure (also a frame of another size), 2 no memory, 3 the canvas is at its
// largest and the frame is cut at its edge, 0 back inside; 1 and 2 stop the object taking frames.
inline constexpr int kStitchStatusNormal = 0, kStitchStatusFailed = 1, kStitchStatusNoMemory = 2, kStitchStatusEdge = 3,
                     kStitchStatusTooLarge = 4;
using PlexaraStitchResultFn = void (*)(void* context, const PlexaraStitchResult* result);  // its thread
using PlexaraStitchStatusFn = void (*)(void* context, int code);
// `flag` is kept for cameras that report their own motion; frames are matched either way.
PlexaraStitch* plexara_stitch_new(int flag, int live_width, int live_height, PlexaraStitchResultFn result,
                                  PlexaraStitchStatusFn status, void* context);
int plexara_stitch_start(PlexaraStitch* stitch);
// The feeder of trevo_init: 24-bit B, G, R pixels, top row first, `stride` bytes per row; copied.
int plexara_stitch_push(void* handle, std::intptr_t pixels, std::intptr_t width, std::intptr_t height, int stride,
                        int flags);
// Fills bottom-up 24-bit rows of width x height with the canvas part (x, y counted from the bottom
// row, w x h) scaled to that size; what lies outside the canvas is black.
int plexara_stitch_readdata(PlexaraStitch* stitch, unsigned char* pixels, int width, int height, int x, int y, int w,
                            int h);
// Takes no more frames (a frame being placed finishes first) and, with keep, returns the canvas
// (auto_crop: only its painted part) as a new 24-bit picture; empty without keep or canvas.
Dib plexara_stitch_stop(PlexaraStitch* stitch, int keep, int auto_crop);
// Frames taken by push and frames placed (matched or not) so far.
void plexara_stitch_counts(PlexaraStitch* stitch, std::uint64_t* delivered, std::uint64_t* placed);
// Ends the thread; a push under way finishes first, later pushes are refused.
void plexara_stitch_delete(PlexaraStitch* stitch);

// Index of the frame with the most fine detail among `count` 24-bit bottom-up frames (rows
// padded to 4 bytes); 0 when none stands out or the arguments are bad.
int trevo_entropy(const std::uint8_t* const* pixels, int count, int width, int height);
// Draws a 4-connected line between two points (stored rows, counted from the bottom) in a
// COLORREF colour into an 8-, 24-, 32-bit or deep image; clipped to the image.
int trevo_line(Dib* image, POINT from, POINT to, COLORREF colour);

// ---- segmentation --------------------------------------------------------------------------------

enum SegmMethod : std::int32_t {
  kSegmWatershed = 0,
  kSegmOtsuDark = 1,
  kSegmOtsuBright = 2,
  kSegmRgbHistogram = 3,
  kSegmHsvHistogram = 4,
  kSegmColorCube = 5,
};

// Components: RGB methods (and the cube) use red, green, blue as first, second, third; the HSV
// method value, saturation, hue (all 0..255).
struct CountParams {
  std::int32_t lower[3];       // param: components third, second, first; binary: first, second, third
  std::int32_t width[3];       // upper minus lower, same order
  std::int32_t outline;        // 0 outline, 1 filled, 2 none
  std::int32_t with_holes;     // 1 keep holes, 0 fill them
  std::int32_t approximation;  // 0 none, 1 circle, 2 ellipse
  std::int32_t reserved0;
  std::int32_t object_color[3];   // blue, green, red
  std::int32_t display_color[3];  // blue, green, red
  double max_area;
  double min_area;
  double max_perimeter;
  double min_perimeter;
};
static_assert(sizeof(CountParams) == 96);

struct CubeCommand {
  std::int32_t color[3];  // first, second, third component as trevo_segm_pos gives them
  std::int32_t tolerance[3];
  std::int32_t reserved0[3];
  std::int32_t operation;  // 0 end preview, 1 add, -1 remove, 2 display colour, 3 re-open, 4 cancel
  std::int32_t reserved1[3];
  std::int32_t display_color[3];  // blue, green, red
  std::int32_t reserved2[8];
};
static_assert(sizeof(CubeCommand) == 96);

struct SegmObjectRecord {
  float center_x;  // image pixels from the left
  float center_y;  // image pixels from the bottom row (stored rows, as labels are drawn)
  float major;     // radius (circle) or major axis (ellipse)
  float minor;     // minor axis (ellipse)
  double area;     // square pixels
  double perimeter;
  std::int32_t label;  // 1 up; 0 would be skipped by callers
  std::int32_t reserved;
};
static_assert(sizeof(SegmObjectRecord) == 40);

struct TrevoSegm;  // a segmentation context

// A context on a copy of a 24-bit image; null on a bad image, method or no memory.
TrevoSegm* trevo_segm_init(const Dib* source, int method);
// Segments with the parameters and returns the label image (24-bit, the source's size and
// resolution); empty on failure. The context's cuts stay applied.
Dib trevo_segm_param(TrevoSegm* ctx, const CountParams* params);
// Records of the last label image: count (0 none) and a freshly allocated array in *records.
int trevo_segm_result(TrevoSegm* ctx, SegmObjectRecord** records);
// Paints the histogram-range preview into `shown` (24-bit, the source's size): selected pixels in
// the display colour, others the source's. Display colour 0 takes the preview back.
void trevo_segm_binary(TrevoSegm* ctx, const CountParams* params, Dib* shown);
// Updates the colour-cube selection; previews into `shown` when given.
void trevo_segm_cube(TrevoSegm* ctx, const CubeCommand* command, Dib* shown);
// Components at (x, y from the top) averaged over 1x1, 3x3 or 5x5; outputs untouched and -1
// returned outside the image.
int trevo_segm_pos(TrevoSegm* ctx, int x, int y, int averaging, int* first, int* second, int* third);
// Pixel counts of the first, second and third component in bins 0..255, 256..511, 512..767, and
// the largest level present of each (0 for an empty image).
int trevo_segm_histogram_rgb(TrevoSegm* ctx, float* bins, int* max1, int* max2, int* max3);
int trevo_segm_histogram_hsv(TrevoSegm* ctx, float* bins, int* max1, int* max2, int* max3);
// Cuts: numbered 0 up in the order made; each is on or off. split adds a cut along the polyline
// (x, y from the bottom; two or more points); splitn turns on exactly the first n; splitdel
// removes cuts by number; splitstate enters or leaves split mode. Each returns the new label image,
// empty when nothing changed.
Dib trevo_segm_split(TrevoSegm* ctx, const POINT* points, int count);
Dib trevo_segm_splitn(TrevoSegm* ctx, int n);
Dib trevo_segm_splitdel(TrevoSegm* ctx, const std::int32_t* cuts, int count);
Dib trevo_segm_splitstate(TrevoSegm* ctx, int split_mode, int previous);
// While *cancel is non-zero, trevo_segm_param and the cut calls stop early, return empty and leave
// the context as it was; null stops watching. The flag must outlive the watch.
void trevo_segm_watch(TrevoSegm* ctx, const std::atomic<int>* cancel);
void trevo_segm_fini(TrevoSegm* ctx);

// ---- live stacking -----------------------------------------------------------------------------

// Stacks the frames of a live stream: every frame added (24-bit B, G, R, top row first, rows of
// width x 3 rounded up to 4 bytes) is aligned to the first (when asked), folded into the stack of
// the last `num` frames (average: their mean; additive: their sum, clipped), and the result comes
// back through the status callback on the stacker's own thread: status(context, width, height,
// stride, kLiveStack*, result) with a 24-bit bottom-up picture (rows padded to 4 bytes), valid during
// the call; a frame that could not be stacked reports its status with a null result. Adding copies
// the frame and returns while the frame before it is stacked (waiting while one is still queued),
// with the status of the last frame finished; stop waits for the frame being stacked and drops a
// queued one, so nothing reports after it; flush waits until every frame added has reported.
// Delete stops first and ends the thread; no add may still be running then (the hook goes first).
struct TrevoLiveStack;
inline constexpr int kLiveStackAdditive = 1, kLiveStackAverage = 2;
inline constexpr int kLiveStackPlanet = 1, kLiveStackDeepSky = 2;
inline constexpr int kLiveStackNormal = 0, kLiveStackValueFail = 1, kLiveStackNoStars = 2, kLiveStackNoMatches = 3;
using TrevoLiveStackStatus = void (*)(void* context, std::intptr_t width, std::intptr_t height, std::intptr_t stride,
                                      int status, const void* result);
TrevoLiveStack* trevo_livestack_new(int mode, int type, TrevoLiveStackStatus status, void* context);
void trevo_livestack_setalign(TrevoLiveStack* s, int align);
void trevo_livestack_setnum(TrevoLiveStack* s, int num);
void trevo_livestack_start(TrevoLiveStack* s);
int trevo_livestack_add(TrevoLiveStack* s, std::intptr_t pixels, std::intptr_t width, std::intptr_t height);
void trevo_livestack_stop(TrevoLiveStack* s);
void trevo_livestack_flush(TrevoLiveStack* s);
void trevo_livestack_delete(TrevoLiveStack* s);

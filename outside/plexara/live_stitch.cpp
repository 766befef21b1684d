// Live stitching: frames pushed from the capture engine's thread are placed one by one on a
// growing canvas on the object's own thread. Each frame's motion against the last placed one comes
// from phase correlation of reduced grey copies; a confident match paints the frame at its place.
// Only the latest pushed frame waits, as for live depth of field.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <set>
#include <thread>

#include "outside/plexara/bridge.h"
#include "outside/plexara/plexara.h"

namespace {

constexpr int kMatchSide = 512;         // longer side of the copies that are correlated
constexpr double kLostResponse = 0.04;  // below: no match at all
constexpr double kWeakResponse = 0.12;  // below: a match too weak to paint by
constexpr double kStillPixels = 0.75;   // a smaller motion adds nothing new
constexpr int kMaxSide = 16384;         // canvas limits
constexpr std::size_t kMaxCanvasBytes = std::size_t{768} << 20;

}  // namespace

struct PlexaraStitch {
  int live_w = 0, live_h = 0;
  PlexaraStitchResultFn result = nullptr;
  PlexaraStitchStatusFn status = nullptr;
  void* context = nullptr;

  std::mutex mutex;  // the pending slot and the flags
  std::condition_variable wake;
  bool running = false, quit = false, failed = false, busy = false;
  cv::Mat pending;
  bool has_pending = false;
  std::uint64_t delivered = 0, placed = 0;
  std::thread worker;

  std::mutex canvas_mutex;  // the canvas, its coverage and bounds (readers and stop)
  cv::Mat canvas;           // BGR, top row first
  cv::Rect covered;         // bounds of the painted part
  // Worker side.
  cv::Mat reference;  // the last placed frame, reduced, grey float
  cv::Mat window;
  double scale = 1.0;
  double x = 0, y = 0;  // the last placed frame's top-left corner on the canvas
  bool edge_reported = false;
};

namespace {

std::mutex g_live_mutex;
std::set<PlexaraStitch*> g_live;

cv::Mat reduced_grey(const cv::Mat& bgr, double scale) {
  cv::Mat small, grey, f;
  cv::resize(bgr, small, cv::Size(), scale, scale, cv::INTER_AREA);
  cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(f, CV_32F);
  return f;
}

void stop_with(PlexaraStitch* s, int code) {
  {
    std::lock_guard lock(s->mutex);
    s->failed = true;
  }
  if (s->status) s->status(s->context, code);
}

// Makes room for the frame at (fx, fy): the canvas grows by at least half a frame on the side the
// frame leaves, within the limits. False when no room can be had (the frame is then clipped).
bool make_room(PlexaraStitch* s, int fx, int fy, int w, int h, bool* resized) {
  const cv::Rect need(fx, fy, w, h);
  const cv::Rect have(0, 0, s->canvas.cols, s->canvas.rows);
  if ((need & have) == need) return true;
  const int left = fx < 0 ? -fx + w / 2 : 0, top = fy < 0 ? -fy + h / 2 : 0;
  const int right = fx + w > have.width ? fx + w - have.width + w / 2 : 0;
  const int bottom = fy + h > have.height ? fy + h - have.height + h / 2 : 0;
  int nw = have.width + left + right, nh = have.height + top + bottom;
  if (nw > kMaxSide || nh > kMaxSide || static_cast<std::size_t>(nw) * nh * 3 > kMaxCanvasBytes) return false;
  cv::Mat grown(nh, nw, CV_8UC3, cv::Scalar::all(0));
  s->canvas.copyTo(grown(cv::Rect(left, top, have.width, have.height)));
  std::lock_guard lock(s->canvas_mutex);
  s->canvas = std::move(grown);
  s->covered.x += left;
  s->covered.y += top;
  s->x += left;
  s->y += top;
  *resized = true;
  return true;
}

void paint(PlexaraStitch* s, const cv::Mat& frame, int fx, int fy) {
  const cv::Rect at(fx, fy, frame.cols, frame.rows);
  const cv::Rect inside = at & cv::Rect(0, 0, s->canvas.cols, s->canvas.rows);
  if (inside.empty()) return;
  std::lock_guard lock(s->canvas_mutex);
  frame(cv::Rect(inside.x - fx, inside.y - fy, inside.width, inside.height)).copyTo(s->canvas(inside));
  s->covered = s->covered.empty() ? inside : (s->covered | inside);
}

void place(PlexaraStitch* s, const cv::Mat& frame) {
  PlexaraStitchResult r{};
  const int w = frame.cols, h = frame.rows;
  if (s->canvas.empty()) {
    if (w != s->live_w || h != s->live_h) {
      s->live_w = w;
      s->live_h = h;
    }
    s->scale = std::min(1.0, static_cast<double>(kMatchSide) / std::max(w, h));
    s->canvas = cv::Mat(2 * h, 2 * w, CV_8UC3, cv::Scalar::all(0));
    s->x = w / 2;
    s->y = h / 2;
    s->reference = reduced_grey(frame, s->scale);
    cv::createHanningWindow(s->window, s->reference.size(), CV_32F);
    paint(s, frame, w / 2, h / 2);
    r.state = kStitchStateMatched;
    r.quality = 1.0f;
    r.content_changed = r.canvas_resized = true;
  } else if (w != s->live_w || h != s->live_h) {
    stop_with(s, kStitchStatusFailed);
    return;
  } else {
    const cv::Mat small = reduced_grey(frame, s->scale);
    double response = 0;
    const cv::Point2d shift = cv::phaseCorrelate(s->reference, small, s->window, &response);
    r.quality = static_cast<float>(std::clamp(response, 0.0, 1.0));
    if (response < kLostResponse) {
      r.state = kStitchStateLost;
    } else if (response < kWeakResponse) {
      r.state = kStitchStateSearching;
    } else {
      // The picture moved by the shift, so the frame's corner moved the other way.
      const double dx = -shift.x / s->scale, dy = -shift.y / s->scale;
      if (std::hypot(dx, dy) < kStillPixels) {
        r.state = kStitchStateStill;
      } else {
        s->x += dx;
        s->y += dy;
        int fx = static_cast<int>(std::lround(s->x)), fy = static_cast<int>(std::lround(s->y));
        bool resized = false;
        if (!make_room(s, fx, fy, w, h, &resized)) {
          if (!s->edge_reported && s->status) s->status(s->context, kStitchStatusEdge);
          s->edge_reported = true;
        } else if (s->edge_reported) {
          s->edge_reported = false;
          if (s->status) s->status(s->context, kStitchStatusNormal);
        }
        fx = static_cast<int>(std::lround(s->x));
        fy = static_cast<int>(std::lround(s->y));
        paint(s, frame, fx, fy);
        s->reference = small;
        r.state = kStitchStateMatched;
        r.content_changed = true;
        r.canvas_resized = resized;
      }
    }
  }
  r.canvas_width = s->canvas.cols;
  r.canvas_height = s->canvas.rows;
  r.frame_x = static_cast<int>(std::lround(s->x));
  r.frame_y = s->canvas.rows - static_cast<int>(std::lround(s->y)) - h;
  {
    std::lock_guard lock(s->mutex);
    ++s->placed;
  }
  if (s->result) s->result(s->context, &r);
}

void run(PlexaraStitch* s) {
  for (;;) {
    cv::Mat frame;
    {
      std::unique_lock lock(s->mutex);
      s->busy = false;
      s->wake.notify_all();
      s->wake.wait(lock, [s] { return s->quit || (s->running && s->has_pending && !s->failed); });
      if (s->quit) return;
      frame = std::move(s->pending);
      s->has_pending = false;
      s->busy = true;
    }
    try {
      place(s, frame);
    } catch (const cv::Exception& ex) {
      stop_with(s, ex.code == cv::Error::StsNoMem ? kStitchStatusNoMemory : kStitchStatusFailed);
    } catch (const std::bad_alloc&) {
      stop_with(s, kStitchStatusNoMemory);
    }
  }
}

}  // namespace

PlexaraStitch* plexara_stitch_new(int /*flag*/, int live_width, int live_height, PlexaraStitchResultFn result,
                                  PlexaraStitchStatusFn status, void* context) {
  if (live_width < 1 || live_height < 1) return nullptr;
  auto* s = new (std::nothrow) PlexaraStitch;
  if (!s) return nullptr;
  s->live_w = live_width;
  s->live_h = live_height;
  s->result = result;
  s->status = status;
  s->context = context;
  try {
    s->worker = std::thread(run, s);
  } catch (...) {
    delete s;
    return nullptr;
  }
  std::lock_guard lock(g_live_mutex);
  g_live.insert(s);
  return s;
}

int plexara_stitch_start(PlexaraStitch* s) {
  if (!s) return -1;
  std::lock_guard lock(s->mutex);
  s->running = true;
  s->wake.notify_all();
  return 0;
}

int plexara_stitch_push(void* handle, std::intptr_t pixels, std::intptr_t width, std::intptr_t height, int stride,
                        int /*flags*/) {
  std::lock_guard live(g_live_mutex);  // a delete waits for a push under way
  auto* s = static_cast<PlexaraStitch*>(handle);
  if (!s || !g_live.count(s)) return -1;
  if (!pixels || width < 1 || height < 1 || stride < width * 3) return -1;
  std::lock_guard lock(s->mutex);
  if (!s->running || s->failed) return -1;
  try {
    const cv::Mat view(static_cast<int>(height), static_cast<int>(width), CV_8UC3, reinterpret_cast<void*>(pixels),
                       static_cast<std::size_t>(stride));
    view.copyTo(s->pending);
  } catch (...) {
    return -2;
  }
  s->has_pending = true;
  ++s->delivered;
  s->wake.notify_all();
  return 0;
}

int plexara_stitch_readdata(PlexaraStitch* s, unsigned char* pixels, int width, int height, int sx, int sy, int sw,
                            int sh) {
  if (!s || !pixels || width < 1 || height < 1 || sw < 1 || sh < 1) return -1;
  std::lock_guard lock(s->canvas_mutex);
  if (s->canvas.empty()) return -1;
  // Source rows are counted from the canvas's bottom row; the canvas is kept top row first.
  const cv::Rect src(sx, s->canvas.rows - sy - sh, sw, sh);
  const cv::Rect part = src & cv::Rect(0, 0, s->canvas.cols, s->canvas.rows);
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  cv::Mat out(height, width, CV_8UC3, cv::Scalar::all(0));
  if (!part.empty()) {
    // The part inside the canvas goes where it lies in the destination; the rest stays black.
    const double fx = static_cast<double>(width) / sw, fy = static_cast<double>(height) / sh;
    const cv::Rect dst(static_cast<int>(std::lround((part.x - src.x) * fx)),
                       static_cast<int>(std::lround((part.y - src.y) * fy)),
                       std::max(1, static_cast<int>(std::lround(part.width * fx))),
                       std::max(1, static_cast<int>(std::lround(part.height * fy))));
    const cv::Rect clipped = dst & cv::Rect(0, 0, width, height);
    if (!clipped.empty()) {
      cv::Mat scaled;
      cv::resize(s->canvas(part), scaled, dst.size(), 0, 0, fx < 1 || fy < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
      scaled(cv::Rect(clipped.x - dst.x, clipped.y - dst.y, clipped.width, clipped.height)).copyTo(out(clipped));
    }
  }
  for (int y = 0; y < height; ++y)
    std::memcpy(pixels + static_cast<std::size_t>(height - 1 - y) * stride, out.ptr(y),
                static_cast<std::size_t>(width) * 3);
  return 0;
}

kimage::Dib plexara_stitch_stop(PlexaraStitch* s, int keep, int auto_crop) {
  if (!s) return {};
  {
    // No new frame; the one being placed finishes first.
    std::unique_lock lock(s->mutex);
    s->running = false;
    s->has_pending = false;
    s->pending.release();
    s->wake.wait(lock, [s] { return !s->busy; });
  }
  if (!keep) return {};
  std::lock_guard lock(s->canvas_mutex);
  if (s->canvas.empty()) return {};
  const cv::Rect part = auto_crop && !s->covered.empty() ? s->covered : cv::Rect(0, 0, s->canvas.cols, s->canvas.rows);
  kimage::Dib d = plexara::make_dib(part.width, part.height, 24, nullptr);
  if (d.empty()) return {};
  const auto v = kimage::dib_view(&d);
  if (!v) return {};
  const cv::Mat rows = s->canvas(part);
  for (int y = 0; y < part.height; ++y)
    std::memcpy(v->pixels + static_cast<std::size_t>(part.height - 1 - y) * v->stride, rows.ptr(y),
                static_cast<std::size_t>(part.width) * 3);
  return d;
}

void plexara_stitch_counts(PlexaraStitch* s, std::uint64_t* delivered, std::uint64_t* placed) {
  if (!s) return;
  std::lock_guard lock(s->mutex);
  if (delivered) *delivered = s->delivered;
  if (placed) *placed = s->placed;
}

void plexara_stitch_delete(PlexaraStitch* s) {
  if (!s) return;
  {
    std::lock_guard live(g_live_mutex);
    g_live.erase(s);
  }
  {
    std::lock_guard lock(s->mutex);
    s->quit = true;
    s->wake.notify_all();
  }
  if (s->worker.joinable()) s->worker.join();
  delete s;
}

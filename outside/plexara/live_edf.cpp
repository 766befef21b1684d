// Live depth of field: frames pushed from the capture engine's thread are fused one by one on the
// object's own thread, each pixel keeping the colour of the frame that was sharpest there. Only
// the latest pushed frame waits; a frame that arrives while one waits replaces it, so fusing never
// falls behind the camera by more than one frame.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <set>
#include <thread>

#include "outside/plexara/plexara.h"

struct PlexaraEdf {
  int method = 0;
  PlexaraEdfReadyFn ready = nullptr;
  PlexaraEdfErrorFn error = nullptr;
  void* context = nullptr;

  std::mutex mutex;
  std::condition_variable wake;
  bool running = false;
  bool quit = false;
  bool failed = false;
  cv::Mat pending;  // the latest pushed frame, top row first
  bool has_pending = false;
  std::thread worker;

  // Worker side: sharpness per pixel (float) and the picture being fused (BGR, top row first);
  // `fused` is its published copy, read under the mutex.
  cv::Mat best, work;
  cv::Mat fused;
  std::uint64_t delivered = 0, fused_count = 0;
};

namespace {

std::mutex g_live_mutex;
std::set<PlexaraEdf*> g_live;  // objects a push may reach

// Sharpness of each pixel: squared Laplacian (0), squared gradient (1) or local variance (2) of
// the grey picture, averaged over a small window so that one noisy pixel does not decide.
cv::Mat sharpness(const cv::Mat& bgr, int method) {
  cv::Mat grey, f, m;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(f, CV_32F);
  if (method == 1) {
    cv::Mat gx, gy;
    cv::Sobel(f, gx, CV_32F, 1, 0);
    cv::Sobel(f, gy, CV_32F, 0, 1);
    m = gx.mul(gx) + gy.mul(gy);
  } else if (method == 2) {
    cv::Mat mean, sq;
    cv::blur(f, mean, cv::Size(5, 5));
    cv::blur(f.mul(f), sq, cv::Size(5, 5));
    m = sq - mean.mul(mean);
  } else {
    cv::Mat lap;
    cv::Laplacian(f, lap, CV_32F);
    m = lap.mul(lap);
  }
  cv::blur(m, m, cv::Size(7, 7));
  return m;
}

void fail(PlexaraEdf* e, int code) {
  {
    std::lock_guard lock(e->mutex);
    e->failed = true;
  }
  if (e->error) e->error(e->context, code);
}

void run(PlexaraEdf* e) {
  for (;;) {
    cv::Mat frame;
    {
      std::unique_lock lock(e->mutex);
      e->wake.wait(lock, [e] { return e->quit || (e->running && e->has_pending); });
      if (e->quit) return;
      frame = std::move(e->pending);
      e->has_pending = false;
    }
    try {
      // Fused into the worker's own copy; readers see it when it is published whole.
      const cv::Mat s = sharpness(frame, e->method);
      bool size_changed = false;
      if (e->work.empty()) {
        e->best = s;
        e->work = frame.clone();
      } else if (e->work.size() != frame.size()) {
        size_changed = true;
      } else {
        const cv::Mat sharper = s > e->best;
        frame.copyTo(e->work, sharper);
        s.copyTo(e->best, sharper);
      }
      std::lock_guard lock(e->mutex);
      if (size_changed) {
        e->failed = true;
      } else {
        e->work.copyTo(e->fused);
        ++e->fused_count;
      }
    } catch (const cv::Exception& ex) {
      fail(e, ex.code == cv::Error::StsNoMem ? kPlexaraEdfNoMemory : kPlexaraEdfFailed);
      continue;
    } catch (const std::bad_alloc&) {
      fail(e, kPlexaraEdfNoMemory);
      continue;
    }
    bool size_changed;
    {
      std::lock_guard lock(e->mutex);
      size_changed = e->failed;
    }
    if (size_changed) {
      if (e->error) e->error(e->context, kPlexaraEdfSizeChanged);
      continue;
    }
    if (e->ready) e->ready(e->context);
  }
}

}  // namespace

PlexaraEdf* plexara_edf_new(int method, PlexaraEdfReadyFn ready, PlexaraEdfErrorFn error, void* context) {
  auto* e = new (std::nothrow) PlexaraEdf;
  if (!e) return nullptr;
  e->method = std::clamp(method, 0, 2);
  e->ready = ready;
  e->error = error;
  e->context = context;
  try {
    e->worker = std::thread(run, e);
  } catch (...) {
    delete e;
    return nullptr;
  }
  std::lock_guard lock(g_live_mutex);
  g_live.insert(e);
  return e;
}

int plexara_edf_start(PlexaraEdf* e) {
  if (!e) return -1;
  std::lock_guard lock(e->mutex);
  e->running = true;
  e->wake.notify_one();
  return 0;
}

int plexara_edf_push(void* handle, std::intptr_t pixels, std::intptr_t width, std::intptr_t height, int stride,
                     int /*flags*/) {
  // The registry lock is held for the copy, so a delete waits for a push under way.
  std::lock_guard live(g_live_mutex);
  auto* e = static_cast<PlexaraEdf*>(handle);
  if (!e || !g_live.count(e)) return -1;
  if (!pixels || width < 1 || height < 1 || stride < width * 3) return -1;
  std::lock_guard lock(e->mutex);
  if (!e->running || e->failed) return -1;
  try {
    const cv::Mat view(static_cast<int>(height), static_cast<int>(width), CV_8UC3, reinterpret_cast<void*>(pixels),
                       static_cast<std::size_t>(stride));
    view.copyTo(e->pending);  // reuses the waiting frame's buffer when it is of the same size
  } catch (...) {
    return -2;
  }
  e->has_pending = true;
  ++e->delivered;
  e->wake.notify_one();
  return 0;
}

int plexara_edf_readdata(PlexaraEdf* e, unsigned char* pixels, int width, int height, int stride) {
  if (!e || !pixels || width < 1 || height < 1 || stride < width * 3) return -1;
  std::lock_guard lock(e->mutex);
  if (e->fused.empty()) return -1;
  if (e->fused.cols != width || e->fused.rows != height) return -1;
  // Bottom-up rows, as the program's pictures are stored.
  for (int y = 0; y < height; ++y)
    std::memcpy(pixels + static_cast<std::size_t>(height - 1 - y) * stride, e->fused.ptr(y),
                static_cast<std::size_t>(width) * 3);
  return 0;
}

int plexara_edf_stop(PlexaraEdf* e) {
  if (!e) return -1;
  std::lock_guard lock(e->mutex);
  e->running = false;
  e->has_pending = false;
  e->pending.release();
  return 0;
}

void plexara_edf_counts(PlexaraEdf* e, std::uint64_t* delivered, std::uint64_t* fused) {
  if (!e) return;
  std::lock_guard lock(e->mutex);
  if (delivered) *delivered = e->delivered;
  if (fused) *fused = e->fused_count;
}

void plexara_edf_delete(PlexaraEdf* e) {
  if (!e) return;
  {
    std::lock_guard live(g_live_mutex);
    g_live.erase(e);
  }
  {
    std::lock_guard lock(e->mutex);
    e->quit = true;
    e->wake.notify_one();
  }
  if (e->worker.joinable()) e->worker.join();
  delete e;
}

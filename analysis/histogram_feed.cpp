#include "analysis/histogram_feed.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QMdiSubWindow>
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "analysis/histogram/histogram_pane.h"
#include "analysis/install.h"
#include "camera_sdk/include/quilmar.h"
#include "composition/ui/live_stitch_window.h"
#include "kit/frame_ids.h"
#include "kit/frame_services.h"
#include "outside/corvane/corvane.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/window.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kanalysis {

namespace {

CHistogramPane* histogram_pane() {
  if (!kapp::frame()) return nullptr;
  QDockWidget* dock = kapp::frame_window()->pane(kapp::kHistogramPaneId);
  return dock ? dynamic_cast<CHistogramPane*>(dock->widget()) : nullptr;
}

// The cameras the live windows opened, by their connection to the engine.
struct OpenCamera {
  HCorvane capture = nullptr;
  IQuilmar* camera = nullptr;
  int kind = 0;
};
std::vector<OpenCamera>& open_cameras() {
  static std::vector<OpenCamera> list;
  return list;
}
const OpenCamera* camera_of(HCorvane capture) {
  for (const OpenCamera& c : open_cameras())
    if (c.capture == capture) return &c;
  return nullptr;
}

bool camera_is_mono(IQuilmar* cam) {
  std::int32_t chrome = 0;
  return cam && (cam->get_MonoMode() == 0 || (cam->get_Chrome(&chrome) >= 0 && chrome != 0));
}

// The bit depth of a native camera's output: its raw depth while it gives deep samples, else 8.
int output_depth(IQuilmar* cam) {
  std::int32_t deep = 0;
  std::uint32_t fourcc = 0, bits = 0;
  if (cam && cam->get_Option(QUILMAR_OPTION_BITDEPTH, &deep) >= 0 && deep && cam->get_RawFormat(&fourcc, &bits) >= 0 &&
      bits > 8 && bits <= 16)
    return static_cast<int>(bits);
  return 8;
}

// A camera's frames counted on its own thread and handed to the pane's control, whose pool takes
// them without waiting; one repaint is posted at a time. A native camera counts its frames itself
// at its output's depth (the camera object's per-frame counts); other sources give the engine's
// 8-bit display frames, counted here. A native camera gives no counts of its own while its output
// is RAW (the engine demosaics the picture shown): its display frames are counted here then, once
// two of them came without the camera's counts, so the pane never keeps a frame of the past.
class LiveHistogramFeed {
 public:
  void Attach(HCorvane capture, IQuilmar* camera, bool mono) {
    CHistogramPane* pane = histogram_pane();
    // Already on these frames: the curves and their zoom stay.
    if (capture && capture == capture_ && camera == camera_ && ctrl_ && pane && pane->control() == ctrl_ &&
        ctrl_.load()->live() && mono == mono_) {
      Sync();
      return;
    }
    Detach();
    const int bits = camera ? output_depth(camera) : 8;
    ctrl_ = HistogramCameraOpened(bits, mono);
    if (!ctrl_) return;
    mono_ = mono;
    format_ = format_word(bits, mono);
    capture_ = capture;
    camera_ = camera;
    Sync();
  }
  void Detach() {
    Register(false);  // waits for a running call
    capture_ = nullptr;
    camera_ = nullptr;
    ctrl_ = nullptr;
  }
  HCorvane capture() const { return capture_; }
  // Frames run only while the pane is visible and not paused; paused, the last frame stays.
  void Sync() {
    CHistogramPane* pane = histogram_pane();
    Register(capture_ && ctrl_ && pane && pane->wants_frames());
  }

 private:
  static std::int32_t format_word(int bits, bool mono) { return bits | (mono ? kMonoFormat : 0); }
  void Register(bool on) {
    if (on == registered_ || !capture_) return;
    registered_ = on;
    if (camera_) camera_->put_DemosaicHook(on ? &LiveHistogramFeed::OnCounts : nullptr, on ? this : nullptr);
    corvane_histogramf(capture_, on ? &LiveHistogramFeed::OnFrame : nullptr, on ? this : nullptr);
  }
  // The camera's thread: its own counts of a frame.
  static void OnCounts(const std::uint32_t* counts, std::int32_t format, void* context) {
    auto* self = static_cast<LiveHistogramFeed*>(context);
    if (!counts) return;
    self->camera_counts_.fetch_add(1, std::memory_order_relaxed);
    self->Deliver(counts, format);
  }
  // Counts of the format the control holds go in; another format (the depth, the colour mode or
  // the output changed) resets the control on the interface thread first, and frames are dropped
  // until then. Any thread.
  void Deliver(const std::uint32_t* counts, std::int32_t format) {
    LiveHistogramFeed* self = this;
    CHistogramCtrl* ctrl = ctrl_;
    if (!ctrl) return;
    if (format == format_) {
      ctrl->PushData(counts);
      PostRepaint(ctrl);
      return;
    }
    if (reset_posted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        ctrl,
        [self, ctrl, format] {
          self->reset_posted_ = false;
          if (self->ctrl_ != ctrl) return;
          const int bits = format & 0xFF;
          const bool mono = (format & kMonoFormat) != 0;
          if (bits < 1 || bits > 16) return;
          ctrl->Reset(bits, mono, true);
          self->mono_ = mono;
          self->format_ = format;
        },
        Qt::QueuedConnection);
  }
  // The engine's thread: a frame shown.
  static int OnFrame(void* context, std::intptr_t pixels, std::intptr_t width, std::intptr_t height, int stride) {
    auto* self = static_cast<LiveHistogramFeed*>(context);
    if (self->camera_ && !self->CameraSilent()) return 0;
    self->Count(reinterpret_cast<const std::uint8_t*>(pixels), static_cast<int>(width), static_cast<int>(height),
                stride);
    return 0;
  }
  // True once two frames were shown without counts of the camera's own in between.
  bool CameraSilent() {
    const std::uint64_t n = camera_counts_.load(std::memory_order_relaxed);
    if (n != counts_seen_) {
      counts_seen_ = n;
      frames_without_counts_ = 0;
      return false;
    }
    return ++frames_without_counts_ >= kSilentFrames;
  }
  // B, G, R rows; the pane's channels go red, green, blue. A grey frame has three equal samples.
  void Count(const std::uint8_t* pixels, int width, int height, int stride) {
    if (!pixels || !ctrl_) return;
    const bool mono = mono_;
    counts_.fill(0);
    std::uint32_t* red = counts_.data();
    std::uint32_t* green = mono ? counts_.data() : counts_.data() + 256;
    std::uint32_t* blue = counts_.data() + 512;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      if (mono) {
        for (int x = 0; x < width; ++x) ++green[row[x * 3 + 1]];
      } else {
        for (int x = 0; x < width; ++x) {
          ++blue[row[x * 3]];
          ++green[row[x * 3 + 1]];
          ++red[row[x * 3 + 2]];
        }
      }
    }
    Deliver(counts_.data(), format_word(8, mono));
  }
  void PostRepaint(CHistogramCtrl* ctrl) {
    if (!repaint_posted_.exchange(true))
      QMetaObject::invokeMethod(
          ctrl,
          [this, ctrl] {
            repaint_posted_ = false;
            ctrl->FrameQueued();
          },
          Qt::QueuedConnection);
  }

  static constexpr std::int32_t kMonoFormat = 0x8000;
  static constexpr int kSilentFrames = 2;
  HCorvane capture_ = nullptr;
  IQuilmar* camera_ = nullptr;
  std::atomic<CHistogramCtrl*> ctrl_{nullptr};
  std::atomic<bool> mono_{false};
  std::atomic<std::uint64_t> camera_counts_{0};  // the camera's own counts so far
  // The engine's thread only.
  std::uint64_t counts_seen_ = 0;
  int frames_without_counts_ = 0;
  std::atomic<std::int32_t> format_{0};  // what the control holds, as the camera words it
  bool registered_ = false;
  std::atomic<bool> repaint_posted_{false};
  std::atomic<bool> reset_posted_{false};
  std::array<std::uint32_t, 3 * 256> counts_{};
};

LiveHistogramFeed& live_feed() {
  static LiveHistogramFeed feed;
  return feed;
}

// The part of a view's picture the pane counts: its selection when it has one.
bool counted_area(const kviews::CVantorView& v, PixelArea& area) {
  if (!(v.state() & kviews::kStateSelection)) return false;
  const kviews::FRect& s = v.selection();
  area = {static_cast<int>(s.left), static_cast<int>(s.top), static_cast<int>(s.right), static_cast<int>(s.bottom)};
  return true;
}

// Counts the pictures of one window after another on its own thread. A picture is copied on the
// interface thread only when the thread is free; a change meanwhile is remembered and the picture
// of that moment counted next, so fast frames cost one copy per count and the interface never
// waits. Counts of a window the pane no longer follows are dropped.
class PictureCounter {
 public:
  ~PictureCounter() {
    {
      std::lock_guard<std::mutex> g(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The pane follows this window's pictures from now on (null: none).
  void Follow(kviews::CVantorView* v) {
    ++ticket_;
    view_ = v ? v->hwnd() : ui::Hwnd::null;
    waiting_ = false;
  }
  kviews::CVantorView* followed() const { return dynamic_cast<kviews::CVantorView*>(ui::from_handle(view_)); }

  // The followed picture changed, or the pane takes frames again.
  void Changed() {
    kviews::CVantorView* v = followed();
    CHistogramPane* pane = histogram_pane();
    if (!v || !pane || !pane->wants_frames()) return;  // counted again once it takes frames
    if (busy_) {
      waiting_ = true;
      return;
    }
    const kimage::Dib* picture = v->image();
    if (!picture || picture->empty()) return pane->Clear();
    Job job;
    job.whole = !counted_area(*v, job.area);
    job.picture = picture->clone();
    job.ticket = ticket_;
    if (job.picture.empty()) return;  // no memory for the copy: the last counts stay
    busy_ = true;
    waiting_ = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      job_ = std::move(job);
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_one();
  }

  std::uint64_t counted() const { return counted_; }

 private:
  struct Job {
    kimage::Dib picture;
    PixelArea area;
    bool whole = true;
    std::uint64_t ticket = 0;
  };

  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait(g, [this] { return quit_ || job_.has_value(); });
        if (quit_) return;
        job = std::move(*job_);
        job_.reset();
      }
      HistogramCounts h = image_histogram(job.picture, job.whole ? nullptr : &job.area);
      job.picture = kimage::Dib();
      QCoreApplication* app = QCoreApplication::instance();
      if (!app) continue;
      QMetaObject::invokeMethod(
          app, [this, ticket = job.ticket, h = std::move(h)] { Deliver(ticket, h); }, Qt::QueuedConnection);
    }
  }

  // Interface thread.
  void Deliver(std::uint64_t ticket, const HistogramCounts& h) {
    busy_ = false;
    CHistogramPane* pane = histogram_pane();
    if (ticket == ticket_ && pane && pane->wants_frames()) {
      pane->PushFrame(h);
      ++counted_;
    }
    if (waiting_) Changed();
  }

  // Interface thread only.
  ui::Hwnd view_ = ui::Hwnd::null;
  std::uint64_t ticket_ = 0;
  bool busy_ = false;     // a picture is with the thread
  bool waiting_ = false;  // and a newer one waits
  std::uint64_t counted_ = 0;
  // Shared with the thread.
  std::mutex lock_;
  std::condition_variable wake_;
  std::optional<Job> job_;
  bool quit_ = false;
  std::thread thread_;
};

PictureCounter& picture_counter() {
  static PictureCounter counter;
  return counter;
}

// The live window's camera, or a running live stitching window's: the camera's frames.
void follow_camera(CHistogramPane* pane, HCorvane capture) {
  picture_counter().Follow(nullptr);
  const OpenCamera* c = camera_of(capture);
  if (capture && (!c || c->kind == kviews::live::kSourceNative)) {
    live_feed().Attach(capture, c ? c->camera : nullptr, c && camera_is_mono(c->camera));
    return;
  }
  live_feed().Detach();
  pane->Clear();
}

void follow_view(CHistogramPane* pane, kviews::CVantorView* v) {
  switch (v->kind()) {
    case kviews::kKindStill:
      live_feed().Detach();
      picture_counter().Follow(nullptr);
      pane->SetImageHistogram(view_histogram(*v));
      return;
    case kviews::kKindLiveStitch:
      // While it runs the canvas stays with the engine: the pane shows the frame being placed.
      if (auto* s = dynamic_cast<kcompose::CStitchView*>(v); s && s->running()) {
        if (HCorvane h = s->live_connection()) return follow_camera(pane, h);
        live_feed().Detach();
        picture_counter().Follow(nullptr);
        pane->Clear();
        return;
      }
      [[fallthrough]];
    case kviews::kKindSer:
    case kviews::kKindLiveEdf:
      live_feed().Detach();
      if (picture_counter().followed() != v) {
        picture_counter().Follow(v);
        pane->Clear();  // the last window's curves do not stand for this one meanwhile
      }
      picture_counter().Changed();
      return;
    default:  // playback: nothing
      return;
  }
}

// The pane follows the active image window only.
void feed_histogram(CHistogramPane* pane, kviews::CVantorView* v) {
  if (!pane->isVisible()) return;
  if (!kapp::frame() || kapp::frame_window()->active_child() != static_cast<ui::ChildFrame*>(v->frame())) return;
  follow_view(pane, v);
}

void follow_active(CHistogramPane* pane) {
  if (!kapp::frame() || !pane->isVisible()) return;
  ui::ChildFrame* child = kapp::frame_window()->active_child();
  if (auto* f = dynamic_cast<kviews::CVantorFrame*>(child)) return follow_view(pane, f->view());
  if (auto* f = dynamic_cast<kviews::CVideoFrame*>(child)) return follow_camera(pane, f->connection());
}

}  // namespace

CHistogramCtrl* HistogramCameraOpened(int bits, bool mono) {
  CHistogramPane* pane = histogram_pane();
  if (!pane) return nullptr;
  pane->StartLive(bits, mono);
  return pane->control();
}

void HistogramCameraClosed() {
  CHistogramPane* pane = histogram_pane();
  if (!pane || !pane->control()->live()) return;
  pane->Clear();
  if (pane->refresh) pane->refresh();
}

HistogramCounts view_histogram(const kviews::CVantorView& v) {
  if (v.kind() != kviews::kKindStill || !v.image()) return {};
  PixelArea area;
  return image_histogram(*v.image(), counted_area(v, area) ? &area : nullptr);
}

void install_histogram_pane() {
  if (!kapp::frame()) return;
  QDockWidget* dock = kapp::frame_window()->pane(kapp::kHistogramPaneId);
  if (!dock || dynamic_cast<CHistogramPane*>(dock->widget())) return;
  auto* pane = new CHistogramPane;
  pane->setMinimumWidth(dock->widget()->minimumWidth());
  delete dock->widget();
  dock->setWidget(pane);
  pane->refresh = [pane] { follow_active(pane); };
  kviews::CVantorView::histogram_hook = [](kviews::CVantorView* v) {
    if (CHistogramPane* p = histogram_pane()) feed_histogram(p, v);
  };
  pane->feed_changed = [] {
    live_feed().Sync();
    picture_counter().Changed();
  };
  // The live window is no image view: its activation reaches the pane through the tab groups.
  if (ui::MdiGroups* groups = kapp::frame_window()->mdi_groups())
    QObject::connect(groups, &ui::MdiGroups::child_activated, pane, [pane](QMdiSubWindow* s) {
      if (auto* f = s ? dynamic_cast<kviews::CVideoFrame*>(s->widget()) : nullptr; f && pane->isVisible())
        follow_camera(pane, f->connection());
    });
  // The engine's thread must not reach a control that is gone.
  QObject::connect(pane, &QObject::destroyed, [] {
    live_feed().Detach();
    picture_counter().Follow(nullptr);
  });
  // A live window opened or closed a camera: a native camera's frames feed the pane.
  kapp::shell_hooks().histogram_camera = [](std::uintptr_t capture, void* camera, int kind) {
    const auto h = reinterpret_cast<HCorvane>(capture);
    auto& list = open_cameras();
    list.erase(std::remove_if(list.begin(), list.end(), [h](const OpenCamera& c) { return c.capture == h; }),
               list.end());
    if (!camera) {
      if (h && h != live_feed().capture()) return;
      live_feed().Detach();
      // A close without its connection names no camera: none of the list is followed any more.
      if (!h) list.clear();
      return HistogramCameraClosed();
    }
    list.push_back({h, static_cast<IQuilmar*>(camera), kind});
    CHistogramPane* p = histogram_pane();
    if (!p) return;
    if (kind == kviews::live::kSourceNative && h) return follow_camera(p, h);
    live_feed().Detach();
    picture_counter().Follow(nullptr);
    p->Clear();
  };
}

}  // namespace kanalysis

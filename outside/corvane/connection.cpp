/*
 * Carries pictures from one video source to a view, to registered hooks, to a recorder and to a
 * broadcaster, and lets callers draw, copy or sample the current picture. start() makes and opens
 * the source; frames enter through deliver(), which alters them in place, and publish() then
 * stores them as the latest and fans them out. Recording and broadcasting each have a thread and a
 * bounded queue, so a slow consumer loses frames instead of holding up delivery. Windows are told
 * of progress by posted messages, and shared state is split over several mutexes by topic. stop()
 * ends both threads before it stops the source.
 */
#include "outside/corvane/connection.h"

#include <unistd.h>

#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/base/file_io.h"
#include "platform/base/paths.h"

using corvane::FrameBuf;
using corvane::FramePtr;

namespace {

// Milliseconds on the steady clock, so a change of the system time does not disturb the frame
// rate, the repost delay or the recording time limit.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A frame message that stayed unanswered this long is posted again, so a view that missed the
// drain call does not freeze.
constexpr std::int64_t kRepostAfterMs = 1000;
// Frames a slow disk may fall behind before the recorder drops new ones.
constexpr std::size_t kRecordQueueFrames = 120;
// Frames that may wait for the network before new ones are dropped; at 25 frames a second this is
// 1.2 seconds of video.
constexpr std::size_t kBroadcastQueueFrames = 30;
// Frame times kept for the rate text.
constexpr std::int64_t kRateWindowMs = 2000;

// Bytes in one bitmap row, rounded up to a multiple of four. Five pixels of 24 bits need 15 bytes:
// (120 + 31) / 32 = 4 words, so 16 bytes.
int stride_of(int width, int bits) { return ((width * bits + 31) / 32) * 4; }

}  // namespace

CorvaneConnection::CorvaneConnection(std::uint64_t frame, std::uint64_t view, int kind, std::u16string id,
                                     std::u16string name)
    : frame_(frame), view_(view), kind_(kind), id_(std::move(id)), name_(std::move(name)) {}

// Both worker threads use this object, and a std::thread destroyed while joinable terminates the
// program, so they must be joined here.
CorvaneConnection::~CorvaneConnection() { stop(); }

// Returns 0 or a negative code. A failed open resets source_ again, so the check for an existing
// source does not turn away a later attempt.
int CorvaneConnection::start(std::uint64_t frame, std::uint32_t still_msg, int /*trigger*/, int family) {
  if (source_) return kCorvaneWrongState;
  (void)frame;
  still_msg_ = still_msg;
  auto& g = corvane::globals();
  std::unique_ptr<corvane::Source> made;
  if (corvane::source_factory()) made = corvane::source_factory()(kind_, id_);
  // The built-in sources are used only when no factory is set or the factory returned nothing for
  // this kind and id.
  if (!made) switch (kind_) {
      case kCorvaneNative:
        if (!g.sdk) return kCorvaneNotFound;
        made = corvane::make_camera_source(g.sdk, g.sdk_prefix, id_, g.frame_rate_percent.load());
        break;
      case kCorvaneVideoDevice: made = corvane::make_v4l2_source(corvane::to_utf8(id_), family); break;
      case kCorvaneFile: made = corvane::make_media_source(kbase::u16_to_name_bytes(id_), true); break;
      case kCorvaneNetwork:
        if (!g.net) return kCorvaneNotFound;
        made = corvane::make_network_source(g.net, corvane::to_utf8(id_));
        break;
      case kCorvaneBroadcast:
      case kCorvaneStream: made = corvane::make_media_source(corvane::to_utf8(id_), false); break;
      default: return kCorvaneInvalidArg;
    }
  if (!made) return kCorvaneOutOfMemory;
  {
    // A release while opening must reach this source to cancel it.
    std::lock_guard lock(open_mutex_);
    // Checked under the same lock that publishes source_: an abandon that came earlier is seen
    // here, and one that comes later finds a source it can cancel.
    if (abandoned_) return kCorvaneCancelled;
    source_ = std::move(made);
  }
  // Runs without open_mutex_, because abandon_open() needs that lock to call cancel_open() while
  // the open is still in progress.
  const int r = source_->start(this);
  // The open can succeed although closing_ was set meanwhile; the source is then running and has
  // to be stopped before it is destroyed.
  if (r < 0 || closing_) {
    if (r >= 0) source_->stop();
    {
      // abandon_open() uses source_ under this lock, so the pointer may not be reset outside it.
      std::lock_guard lock(open_mutex_);
      source_.reset();
    }
    state_ = kCorvaneStateStopped;
    return r < 0 ? r : kCorvaneCancelled;
  }
  state_ = kCorvaneStateRunning;
  // A capture format chosen before the source was there.
  if (const int fmt = capture_format.load(); fmt != kCorvaneRgb24) source_->set_capture_format(fmt);
  int w = 0, h = 0;
  // Gives recording and imports a size before the first frame. sized_ stays false, so publish()
  // still announces the size when the first frame has the same one.
  if (source_->size(w, h)) {
    width_ = w;
    height_ = h;
  }
  return 0;
}

// Ends the period in which the open can be abandoned and tells the opener whether that happened.
// The shared lock makes both sides agree: if abandon_open() returned true, this returns true as
// well.
bool CorvaneConnection::end_open() {
  std::lock_guard lock(open_mutex_);
  opening_ = false;
  return abandoned_;
}

// Returns false when no open is in progress, and then changes nothing; the caller has to close the
// connection in the ordinary way.
bool CorvaneConnection::abandon_open() {
  std::lock_guard lock(open_mutex_);
  if (!opening_) return false;
  abandoned_ = true;
  closing_ = true;
  if (source_) source_->cancel_open();
  return true;
}

// The order matters: closing_ turns away new frames and events first, then the recording and the
// broadcast end, then the source stops. A connection that was never started stays idle.
void CorvaneConnection::stop() {
  closing_ = true;
  finish_recording();
  {
    std::lock_guard ctl(rec_ctl_mutex_);
    // finish_recording() waits for the file and its message only, so the thread itself may still
    // be on its way out.
    if (rec_thread_.joinable()) rec_thread_.join();
  }
  stop_broadcast();
  if (source_) source_->stop();
  {
    // publish() calls the hooks with this lock held, so taking it also waits for a hook call that
    // is under way.
    std::lock_guard lock(hook_mutex_);
    frame_hook_ = nullptr;
    stack_hook_ = nullptr;
    histogram_hook_ = nullptr;
  }
  if (state_ != kCorvaneStateIdle) state_ = kCorvaneStateStopped;
}

// Allows running to paused, paused to running, and stopped to running if the source can restart.
// Asking for the current state succeeds without doing anything; other changes are refused. The
// state is changed only after the source has accepted.
int CorvaneConnection::set_state(int s) {
  if (!source_) return kCorvaneWrongState;
  const int cur = state_.load();
  if (s == kCorvaneStatePaused && cur == kCorvaneStateRunning) {
    const int r = source_->pause(true);
    if (r < 0) return r;
    pause_began_ = corvane::ser_ticks_now();
    state_ = kCorvaneStatePaused;
    return 0;
  }
  if (s == kCorvaneStateRunning && cur == kCorvaneStatePaused) {
    const int r = source_->pause(false);
    if (r < 0) return r;
    // Taking the start time out with exchange(0) counts each pause once. The total goes to the
    // recorder with each frame it writes.
    if (const std::uint64_t began = pause_began_.exchange(0)) paused_ticks_ += corvane::ser_ticks_now() - began;
    state_ = kCorvaneStateRunning;
    return 0;
  }
  if (s == kCorvaneStateRunning && cur == kCorvaneStateStopped && source_->restartable()) {
    const int r = source_->restart();
    if (r < 0) return r;
    state_ = kCorvaneStateRunning;
    return 0;
  }
  return s == cur ? 0 : kCorvaneWrongState;
}

// ---- frames ------------------------------------------------------------------------------------

FramePtr CorvaneConnection::latest() const {
  std::lock_guard lock(frame_mutex_);
  return latest_;
}

FramePtr CorvaneConnection::latest_still() const {
  std::lock_guard lock(frame_mutex_);
  return still_;
}

// Returns how many frames arrived since the last call. The flag is cleared before the count is
// taken: a frame arriving in between then posts a message, perhaps one too many, while the other
// order could leave it unannounced until the next frame.
std::uint32_t CorvaneConnection::drain() {
  frame_posted_ = false;
  return undrained_.exchange(0);
}

// Entry point for a new video frame. Only the displayed image is changed here; the samples in
// f->deep stay as the source delivered them.
void CorvaneConnection::deliver(FrameBuf f) {
  if (closing_ || !f || f->image.isNull()) return;
  f->arrived_ticks = corvane::ser_ticks_now();
  // The frame is ours alone until publish: the options work in place.
  const int fl = flip.load();
  // Bit 1 mirrors left to right and bit 2 top to bottom, so a value of 3 turns the picture by 180
  // degrees.
  if (fl & 1) f->image.mirror(true, false);
  if (fl & 2) f->image.mirror(false, true);
  {
    std::lock_guard lock(dfc_mutex_);
    // The dark frames are summed after flipping but before the subtraction below, so a capture
    // made while the correction is on still averages uncorrected pixels.
    if (dfc_want_ > 0) {
      const int w = f->image.width(), h = f->image.height();
      // The first frame of a capture fixes its size. Frames of another size are neither added nor
      // counted, so the capture simply takes longer.
      if (dfc_sum_.empty()) {
        dfc_w_ = w;
        dfc_h_ = h;
        dfc_sum_.assign(static_cast<std::size_t>(w) * h * 3, 0);
      }
      if (w == dfc_w_ && h == dfc_h_) {
        for (int y = 0; y < h; ++y) {
          const uchar* row = f->image.constScanLine(y);
          std::uint32_t* sum = dfc_sum_.data() + static_cast<std::size_t>(y) * w * 3;
          for (int x = 0; x < w * 3; ++x) sum[x] += row[x];
        }
        ++dfc_got_;
        const bool done = dfc_got_ >= dfc_want_;
        // Progress for the frame window: the frames summed so far and the number wanted, where 0
        // in the second place marks the last one.
        corvane::post(frame_, corvane::globals().dark_msg, static_cast<std::uintptr_t>(dfc_got_), done ? 0 : dfc_want_);
        if (done) {
          QImage ref(w, h, QImage::Format_BGR888);
          if (!ref.isNull()) {
            for (int y = 0; y < h; ++y) {
              uchar* row = ref.scanLine(y);
              const std::uint32_t* sum = dfc_sum_.data() + static_cast<std::size_t>(y) * w * 3;
              // Adding half the divisor rounds to the nearest value: a sum of 11 over 4 frames
              // gives (11 + 2) / 4 = 3, where plain division would give 2.
              for (int x = 0; x < w * 3; ++x) row[x] = static_cast<uchar>((sum[x] + dfc_got_ / 2) / dfc_got_);
            }
            dfc_ref_ = ref;
          }
          dfc_want_ = 0;
          dfc_sum_.clear();
        }
      }
    }
    // A reference of another size is left unused rather than scaled, and the frame passes
    // uncorrected.
    if (dfc_on_ && !dfc_ref_.isNull() && dfc_ref_.size() == f->image.size()) {
      for (int y = 0; y < f->image.height(); ++y) {
        uchar* row = f->image.scanLine(y);
        const uchar* dark = dfc_ref_.constScanLine(y);
        // Stops at zero: 10 minus a dark value of 12 gives 0, where the byte would otherwise wrap
        // to 254.
        for (int x = 0; x < f->image.width() * 3; ++x) row[x] = row[x] > dark[x] ? row[x] - dark[x] : 0;
      }
    }
  }
  // Inverting comes after the subtraction, because the dark reference was averaged from pixels
  // that were not inverted.
  if (negative) corvane::apply_negative(f->image);
  if (grey) corvane::apply_grey(f->image);
  publish(std::move(f));
}

// Runs on the thread that delivers the frame. Once latest_ holds the frame other threads may be
// reading it, so nothing from here on may change its pixels.
void CorvaneConnection::publish(FramePtr f) {
  const int w = f->image.width(), h = f->image.height();
  {
    std::lock_guard lock(frame_mutex_);
    latest_ = f;
  }
  const std::uint32_t n = ++delivered_;
  (void)n;
  // Counted before the message flag is tested below; drain() relies on this order not to miss a
  // frame.
  ++undrained_;
  const std::int64_t t = now_ms();
  {
    std::lock_guard lock(rate_mutex_);
    frame_times_.push_back(t);
    while (!frame_times_.empty() && t - frame_times_.front() > kRateWindowMs) frame_times_.pop_front();
  }
  auto& g = corvane::globals();
  // The width is exchanged in a statement of its own and the height as the first operand below, so
  // both are stored for each frame whatever the rest of the condition gives.
  const bool resized = width_.exchange(w) != w;
  if (height_.exchange(h) != h || resized || !sized_.exchange(true)) {
    corvane::post(view_, g.format_msg, static_cast<std::uintptr_t>(w), h);
  }
  // The trigger callback goes first: the view's frame message may end a trigger run, and the
  // run's last frame must still be taken.
  const bool triggered = trigger_mode.load() != kCorvaneTriggerVideo;
  if (triggered)
    if (CorvaneTriggerCallback cb = g.trigger) corvane::run_on_ui([cb] { cb(); });
  // One frame message at a time: the view takes every frame that arrived meanwhile at once.
  if (!frame_posted_.exchange(true) || t - frame_posted_at_.load() > kRepostAfterMs) {
    frame_posted_at_ = t;
    // If the post fails no drain will follow it, so the flag is taken back and the next frame
    // tries again at once.
    if (!corvane::post(view_, g.frame_msg)) frame_posted_ = false;
  }
  if (triggered) corvane::post(view_, g.event_msg, kCorvaneEventTriggerFrame);
  {
    std::lock_guard lock(hook_mutex_);
    // The hooks run here, inside delivery, so a slow one delays the frame's way to the recorder
    // and the broadcaster. f keeps the pixels alive during the calls.
    if (frame_hook_ || stack_hook_ || histogram_hook_) {
      const auto pixels = reinterpret_cast<std::intptr_t>(f->image.constBits());
      const int stride = static_cast<int>(f->image.bytesPerLine());
      if (frame_hook_) frame_hook_(frame_hook_ctx_, pixels, w, h, stride);
      if (histogram_hook_) histogram_hook_(histogram_hook_ctx_, pixels, w, h, stride);
      if (stack_hook_) stack_hook_(stack_hook_ctx_, pixels, w, h);
    }
  }
  {
    std::lock_guard lock(grey_mutex_);
    if (grey_window_ && grey_msg_) {
      const RECT r = grey_rect_;
      // The rectangle is cut to the picture; if nothing is left of it, no value is posted for this
      // frame.
      const int l = std::clamp<int>(r.left, 0, w), rt = std::clamp<int>(r.right, 0, w);
      const int tp = std::clamp<int>(r.top, 0, h), b = std::clamp<int>(r.bottom, 0, h);
      if (rt > l && b > tp) {
        std::uint64_t sum = 0;
        for (int y = tp; y < b; ++y) {
          const uchar* row = f->image.constScanLine(y);
          // Weights for blue, green and red that add up to 1000, which keeps the sum in whole
          // numbers until the division below.
          for (int x = l; x < rt; ++x) sum += row[x * 3] * 114u + row[x * 3 + 1] * 587u + row[x * 3 + 2] * 299u;
        }
        const double mean = static_cast<double>(sum) / 1000.0 / (static_cast<double>(rt - l) * (b - tp));
        // The mean is sent in tenths because the message carries an integer: an area of uniform
        // value 128 posts 1280.
        corvane::post(grey_window_, grey_msg_, static_cast<std::uintptr_t>(std::lround(mean * 10.0)));
      }
    }
  }
  // Read without the lock as a cheap filter; record_frame() checks again under rec_mutex_ whether
  // frames are still taken.
  if (recording_) record_frame(f);
  if (broadcasting_) {
    {
      std::lock_guard lock(bc_mutex_);
      // A network that cannot keep up loses frames, never the live video.
      if (!bc_stop_ && bc_queue_.size() < kBroadcastQueueFrames) bc_queue_.push_back(f);
    }
    bc_cv_.notify_one();
  }
}

// Needs a source that is running or paused and a known picture size. Returns 0 once the thread
// runs, otherwise a negative code.
int CorvaneConnection::start_broadcast(const std::string& url) {
  if (!source_ || state_ == kCorvaneStateIdle || state_ == kCorvaneStateStopped) return kCorvaneWrongState;
  std::lock_guard ctl(bc_ctl_mutex_);
  if (broadcasting_) return kCorvaneWrongState;
  // A broadcast ended by a write error leaves a finished but unjoined thread, and assigning a new
  // one over it would terminate the program.
  if (bc_thread_.joinable()) bc_thread_.join();
  int w = width_, h = height_;
  corvane::Frame::Deep layout;  // SER keeps the capture format's samples
  if (FramePtr f = latest()) {
    // The latest frame's own size is preferred to width_ and height_, which are two separate
    // values and could be read in the middle of a change.
    w = f->image.width();
    h = f->image.height();
    if (f->deep.format == capture_format.load()) {
      layout.format = f->deep.format;
      layout.bits = f->deep.bits;
      layout.fourcc = f->deep.fourcc;
    }
  }
  if (w <= 0 || h <= 0) return kCorvaneWrongState;
  // The source's rate comes first, then the rate measured from recent arrivals, and 25 when fewer
  // than two frames have been timed.
  double fps = source_->frame_rate();
  if (fps <= 0) fps = measured_fps();
  if (fps <= 0) fps = 25;
  int result = 0;
  auto b = corvane::make_broadcaster(url, w, h, fps, &result);
  if (!b) return result < 0 ? result : kCorvaneFail;
  {
    std::lock_guard lock(bc_mutex_);
    broadcaster_ = std::move(b);
    bc_size_ = QSize(w, h);
    bc_queue_.clear();
    bc_stop_ = false;
  }
  // Set only after the broadcaster and an empty queue are in place, because publish() starts
  // queueing as soon as it sees this flag.
  broadcasting_ = true;
  bc_thread_ = std::thread([this] { broadcast_loop(); });
  post_state(kCorvaneCaptureChanged);
  return 0;
}

// Thread body of a broadcast. It ends on a stop request or on the first failed write, and uses
// broadcaster_ without a lock, so that pointer may be replaced only while this thread is not
// running.
void CorvaneConnection::broadcast_loop() {
  for (;;) {
    FramePtr f;
    {
      std::unique_lock lock(bc_mutex_);
      bc_cv_.wait(lock, [this] { return bc_stop_ || !bc_queue_.empty(); });
      // Unlike the recorder, a stopped broadcast does not send what is still queued.
      if (bc_stop_) break;
      f = std::move(bc_queue_.front());
      bc_queue_.pop_front();
    }
    QImage image = f->image;
    {
      std::lock_guard lock(overlay_mutex);
      if (overlays.any()) {
        // The image shares its pixels with the published frame, so the overlays are painted on a
        // copy and stay out of what others read.
        image = image.copy();
        QPainter p(&image);
        corvane::draw_overlays(p, overlays, image.width(), image.height(), false);
      }
    }
    // The broadcaster was made for one fixed size, so frames of any other size are scaled to it.
    if (image.size() != bc_size_) image = image.scaled(bc_size_);
    if (broadcaster_->write(image, f->timestamp_us) < 0) break;  // the network refused: it ends
  }
  broadcaster_->finish();
  const bool was = broadcasting_.exchange(false);
  if (was && !closing_) post_state(kCorvaneCaptureChanged);
}

// Joins with bc_ctl_mutex_ held; this cannot deadlock because broadcast_loop() does not take that
// lock. Calling it with no broadcast returns 0.
int CorvaneConnection::stop_broadcast() {
  std::lock_guard ctl(bc_ctl_mutex_);
  if (!bc_thread_.joinable()) return broadcasting_ ? kCorvaneFail : 0;
  {
    std::lock_guard lock(bc_mutex_);
    bc_stop_ = true;
  }
  bc_cv_.notify_all();
  bc_thread_.join();
  {
    std::lock_guard lock(bc_mutex_);
    // Only after the join, since the loop calls finish() on the broadcaster as it leaves.
    broadcaster_.reset();
    bc_queue_.clear();
  }
  return 0;
}

// Stores each still but announces it only if request_still() left an action. The exchange with -1
// uses that action up, so one request gives one message.
void CorvaneConnection::deliver_still(FrameBuf f) {
  if (closing_ || !f || f->image.isNull()) return;
  {
    std::lock_guard lock(frame_mutex_);
    still_ = f;
  }
  const int action = still_action_.exchange(-1);
  if (action >= 0) corvane::post(frame_, still_msg_, 0, action);
}

// Disconnect, error and end of stream are final: the recording is finished, then the state
// changes, then the view is told. Other codes are only passed on, some with a refresh message for
// the settings they concern.
void CorvaneConnection::source_event(int code) {
  if (closing_) return;
  auto& g = corvane::globals();
  if (code == kCorvaneEventDisconnected || code == kCorvaneEventError || code == kCorvaneEventEndOfStream) {
    // Whatever was recorded stays a complete file; the view hears of the fault after that.
    if (recording_) finish_recording(code == kCorvaneEventDisconnected ? kCorvaneNotFound : kCorvaneFail);
    state_ = kCorvaneStateStopped;
  }
  post_event(code);
  if (code == kCorvaneEventDisconnected && g.frame_window && g.rescan_msg) corvane::post(g.frame_window, g.rescan_msg);
  // The camera changed a setting by itself: its dialogs show the new value.
  const std::uintptr_t refresh = code == kCorvaneEventTempTint || code == kCorvaneEventWbGain
                                     ? kCorvaneRefreshWhiteBalance
                                 : code == kCorvaneEventFlatField ? kCorvaneRefreshFlatField
                                 : code == kCorvaneEventExposure  ? kCorvaneRefreshExposure
                                 : code == kCorvaneEventChrome    ? kCorvaneRefreshChrome
                                                                  : 0;
  if (refresh && g.refresh_msg) corvane::post(view_, g.refresh_msg, refresh);
}

void CorvaneConnection::post_event(int code, std::intptr_t value) {
  corvane::post(view_, corvane::globals().event_msg, static_cast<std::uintptr_t>(code), value);
}

void CorvaneConnection::post_state(int code, std::intptr_t value) {
  corvane::post(view_, corvane::globals().state_msg, static_cast<std::uintptr_t>(code), value);
}

// Frames a second over the recent arrivals, or 0 if it cannot be told. n times enclose n - 1
// intervals: 51 arrivals spread over 2000 ms give 50 * 1000 / 2000 = 25.
double CorvaneConnection::measured_fps() const {
  std::lock_guard lock(rate_mutex_);
  if (frame_times_.size() < 2) return 0;
  const double span = static_cast<double>(frame_times_.back() - frame_times_.front());
  return span > 0 ? (frame_times_.size() - 1) * 1000.0 / span : 0;
}

// Returns 1 if something was drawn and 0 if there is no picture or a rectangle is empty. Draining
// first lets a frame that arrives during the drawing post its own message.
int CorvaneConnection::draw(QPainter& p, const RECT& dst, const RECT* src) {
  drain();
  QImage image;
  {
    std::lock_guard lock(frame_mutex_);
    // Only a shared handle to the picture is taken under the lock, so the slow drawing below does
    // not block delivery.
    if (!stacked_.isNull()) image = stacked_;
    else if (latest_) image = latest_->image;
  }
  if (image.isNull()) return 0;
  const QRect d(dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top);
  QRect s = src ? QRect(src->left, src->top, src->right - src->left, src->bottom - src->top) : image.rect();
  s = s.intersected(image.rect());
  if (d.isEmpty() || s.isEmpty()) return 0;
  p.drawImage(d, image, s);
  std::lock_guard lock(overlay_mutex);
  if (overlays.any()) {
    p.save();
    p.setClipRect(d);
    p.translate(d.left(), d.top());
    // Overlays are placed in picture coordinates, and these steps map the source rectangle onto
    // the target. With a source from 100, 200 wide, shown from 10, 400 wide, x = 150 lands at (150
    // - 100) * 2 + 10 = 110.
    p.scale(static_cast<double>(d.width()) / s.width(), static_cast<double>(d.height()) / s.height());
    p.translate(-s.left(), -s.top());
    corvane::draw_overlays(p, overlays, image.width(), image.height(), false);
    p.restore();
  }
  return 1;
}

namespace {
// One 16-bit sample stretched to the full 16 bits (the top bits repeated into the low ones).
inline std::uint16_t to_16bit(std::uint16_t v, int bits) {
  // Samples of 8 bits or fewer pass unchanged; under 8 the second shift below would be negative.
  if (bits >= 16 || bits <= 8) return v;
  // A sample above its stated range is cut to the maximum, or its shifted bits would run past 16.
  // With 12 bits, 0xFFF becomes 0xFFF0 | 0xF = 0xFFFF and 0x800 becomes 0x8008.
  const unsigned u = std::min<unsigned>(v, (1u << bits) - 1);
  return static_cast<std::uint16_t>((u << (16 - bits)) | (u >> (2 * bits - 16)));
}
}  // namespace

// Any frame can be had as 24 bits; another format only if the latest frame carries samples in
// exactly that format.
bool CorvaneConnection::can_grab(int format) const {
  const FramePtr f = latest();
  if (!f) return false;
  return format == kCorvaneRgb24 || f->deep.format == format;
}

// Writes a bitmap header and then the rows, bottom row first, into dib. All checks come before the
// first write, so a return of 0 leaves dib and info untouched.
int CorvaneConnection::grab(void* dib, CorvaneFrameInfo* info, std::uint64_t pixel_bytes, int format, bool still) {
  if (!dib) return 0;
  FramePtr f = still ? latest_still() : latest();
  if (still && !f) f = latest();  // a source without a separate still gives the frame shown
  if (!f) return 0;
  // RAW and 48 bits come from the camera's own samples only: a frame without them is not faked.
  const bool deep = format != kCorvaneRgb24;
  if (deep && f->deep.format != format) return 0;
  QImage image = f->image;
  // Overlays go into 24-bit pictures only, and only when the marker setting asks for it; they are
  // painted on a copy.
  if (!deep && marker_get_captureafter()) {
    std::lock_guard lock(overlay_mutex);
    if (overlays.any()) {
      image = image.copy();
      QPainter p(&image);
      corvane::draw_overlays(p, overlays, image.width(), image.height(), still);
    }
  }
  const int w = image.width(), h = image.height();
  const corvane::Frame::Deep& d = f->deep;
  const int bits = format == kCorvaneRgb48 ? 48 : format == kCorvaneRaw ? d.bits : 24;
  const std::size_t in_row = static_cast<std::size_t>(w) * d.channels() * d.sample_bytes();
  // Raw rows are unpadded, as every raw picture of the program.
  const int stride = format == kCorvaneRaw ? static_cast<int>(in_row) : stride_of(w, bits);
  // pixel_bytes counts the room for the rows alone, so the buffer must hold the header in
  // addition. For 640 x 480 at 24 bits the rows take 1920 * 480 = 921600 bytes.
  if (pixel_bytes < static_cast<std::uint64_t>(stride) * h) return 0;
  // The sample buffer must really hold all rows, since the loop below copies from it by computed
  // offsets.
  if (deep && d.samples.size() < in_row * static_cast<std::size_t>(h)) return 0;
  BITMAPINFOHEADER bh{};
  bh.biSize = sizeof(BITMAPINFOHEADER);
  bh.biWidth = w;
  bh.biHeight = h;
  bh.biPlanes = 1;
  bh.biBitCount = static_cast<WORD>(bits);
  bh.biSizeImage = static_cast<DWORD>(stride) * h;
  if (format == kCorvaneRaw) bh.biCompression = d.fourcc;  // the mosaic's cell, "YYYY" for mono
  std::memcpy(dib, &bh, sizeof bh);
  auto* out = static_cast<std::uint8_t*>(dib) + sizeof bh;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* o = out + static_cast<std::size_t>(y) * stride;  // bottom-up
    // With 480 rows, output row 0 is taken from picture row 479.
    const int src_y = h - 1 - y;
    std::size_t used = 0;
    if (format == kCorvaneRgb24) {
      used = static_cast<std::size_t>(w) * 3;
      std::memcpy(o, image.constScanLine(src_y), used);
    } else if (format == kCorvaneRaw) {
      used = in_row;
      std::memcpy(o, d.samples.data() + in_row * static_cast<std::size_t>(src_y), used);
    } else {
      used = in_row;
      const auto* s16 =
          reinterpret_cast<const std::uint16_t*>(d.samples.data() + in_row * static_cast<std::size_t>(src_y));
      auto* o16 = reinterpret_cast<std::uint16_t*>(o);
      for (int x = 0; x < w * 3; ++x) o16[x] = to_16bit(s16[x], d.bits);
    }
    // Clears the padding at the row's end so no stale bytes of the buffer remain: at 5 pixels of
    // 24 bits that is 1 byte after 15.
    std::memset(o + used, 0, static_cast<std::size_t>(stride) - used);
  }
  if (info) {
    info->width = static_cast<std::uint32_t>(w);
    info->height = static_cast<std::uint32_t>(h);
    info->flags = f->stamped ? kCorvaneFrameInfoStamped : 0;
    info->seq = f->seq;
    info->timestamp = f->timestamp_us;
  }
  return 1;
}

// Returns 1 when the request was taken; the picture is announced later by still_msg_, which
// carries the action. The action should not be negative, as deliver_still() reads that as no
// request.
int CorvaneConnection::request_still(int action) {
  if (!source_ || state_ == kCorvaneStateIdle) return 0;
  if (source_->has_still()) {
    // Stored before snap(), because the still may be delivered before that call returns. A failed
    // snap withdraws it again.
    still_action_ = action;
    if (source_->snap() < 0) {
      still_action_ = -1;
      return 0;
    }
    return 1;
  }
  // Without a separate still the frame shown is the still.
  FramePtr f = latest();
  if (!f) return 0;
  {
    std::lock_guard lock(frame_mutex_);
    still_ = f;
  }
  corvane::post(frame_, still_msg_, 0, action);
  return 1;
}

// Returns the number of samples written, or a negative code. Points outside the picture are
// skipped and the rest packed together: if the second of three is outside, 2 is returned and
// samples[1] belongs to the third point.
int CorvaneConnection::pixels(const POINT* pts, int n, CorvanePixel* samples, std::uint16_t* max) const {
  if (!pts || !samples || n < 0) return kCorvaneFail;
  // What the view draws: the live stack while one runs, else the latest frame.
  QImage image;
  {
    std::lock_guard lock(frame_mutex_);
    if (!stacked_.isNull()) image = stacked_;
    else if (latest_) image = latest_->image;
  }
  if (image.isNull()) return kCorvaneFail;
  if (max) *max = 255;
  int written = 0;
  for (int i = 0; i < n; ++i) {
    const int x = pts[i].x, y = pts[i].y;
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
    const uchar* p = image.constScanLine(y) + x * 3;  // B, G, R
    samples[written++] = CorvanePixel{p[2], p[1], p[0]};
  }
  return written;
}

// ---- recording -----------------------------------------------------------------------------------

int CorvaneConnection::start_recording(const std::u16string& path, std::uint32_t frame_limit,
                                       std::uint32_t time_limit) {
  // Needs a source that is running or paused; recording may begin during a pause.
  if (!source_ || state_ == kCorvaneStateIdle || state_ == kCorvaneStateStopped) return kCorvaneWrongState;
  std::lock_guard ctl(rec_ctl_mutex_);
  if (recording_) return kCorvaneWrongState;
  if (rec_thread_.joinable()) rec_thread_.join();  // a recording that ended on its own
  int w = width_, h = height_;
  corvane::Frame::Deep layout;  // SER keeps the capture format's samples
  if (FramePtr f = latest()) {
    w = f->image.width();
    h = f->image.height();
    // The sample layout is handed over only if the latest frame already has the chosen capture
    // format; otherwise it stays at its defaults.
    if (f->deep.format == capture_format.load()) {
      layout.format = f->deep.format;
      layout.bits = f->deep.bits;
      layout.fourcc = f->deep.fourcc;
    }
  }
  if (w <= 0 || h <= 0) return kCorvaneWrongState;
  double fps = source_->frame_rate();
  if (fps <= 0) fps = measured_fps();
  if (fps <= 0) fps = 25;
  int result = 0;
  // The codec dialog's choice counts from the next recording on.
  const corvane::H264Options h264 = corvane::stored_h264_options();
  auto rec = corvane::make_recorder(kbase::u16_to_name_bytes(path), w, h, fps, {}, &result, &h264, &layout);
  if (!rec) return result < 0 ? result : kCorvaneFail;
  {
    std::lock_guard lock(rec_mutex_);
    recorder_ = std::move(rec);
    rec_queue_.clear();
    rec_stop_ = false;
    record_path_ = path;
  }
  // Limits and counters are set before recording_ turns true, because from then on publish() hands
  // frames over and the time limit is checked against record_start_ms_.
  frame_limit_ = frame_limit;
  time_limit_ = time_limit;
  record_frames_ = 0;
  record_bytes_ = 0;
  record_end_reason_ = 0;
  record_start_ms_ = now_ms();
  recording_ = true;
  rec_thread_ = std::thread([this] { recorder_loop(); });
  post_state(kCorvaneCaptureChanged);
  return 0;
}

// Queues one frame for the writer, called from publish(). The frame that finds the time limit
// reached is not recorded itself but asks for the stop. The limit is in seconds, with 0 for none.
void CorvaneConnection::record_frame(const FramePtr& f) {
  // The time limit counts when frames arrive: a writer behind still writes what came before it.
  const bool timed_out =
      time_limit_ && now_ms() - record_start_ms_ >= static_cast<std::int64_t>(time_limit_) * 1000;
  {
    std::lock_guard lock(rec_mutex_);
    // After a stop request nothing more is queued, so the writer has a fixed amount left to do.
    if (rec_stop_) return;
    if (timed_out) rec_stop_ = true;
    else if (rec_queue_.size() >= kRecordQueueFrames) return;
    else rec_queue_.push_back(f);
  }
  rec_cv_.notify_one();
}

// Thread body of a recording. It ends when a stop was asked for and the queue is written out, when
// the frame limit is reached, or on the first failed write; in each case the file is finished and
// the view told.
void CorvaneConnection::recorder_loop() {
  int reason = 0;
  for (;;) {
    FramePtr f;
    {
      std::unique_lock lock(rec_mutex_);
      rec_cv_.wait(lock, [this] { return rec_stop_ || !rec_queue_.empty(); });
      if (rec_queue_.empty()) break;  // stopped and drained
      f = std::move(rec_queue_.front());
      rec_queue_.pop_front();
    }
    if (frame_limit_ && record_frames_ >= frame_limit_) break;
    if (const int delay = corvane::globals().record_write_delay_ms.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    QImage image = f->image;
    {
      std::lock_guard lock(overlay_mutex);
      if (overlays.any()) {
        // The overlays go on a copy, as the frame's pixels are shared with the view and other
        // readers.
        image = image.copy();
        QPainter p(&image);
        corvane::draw_overlays(p, overlays, image.width(), image.height(), false);
      }
    }
    if (image.size() != QSize(width_, height_) && record_frames_ > 0) {
      // The source changed size under the recording: keep the frame's size the file was made with.
      image = image.scaled(QSize(width_, height_));
    }
    recorder_->set_paused_ticks(paused_ticks_.load());
    const int r = recorder_->write_frame(*f, image);
    if (r < 0) {
      reason = r;
      break;
    }
    ++record_frames_;
    record_bytes_ = recorder_->bytes();
    // Checked right after writing, so a limit of 3 closes the file with the third frame and does
    // not wait for a fourth to arrive.
    if (frame_limit_ && record_frames_ >= frame_limit_) break;
  }
  const int fin = recorder_->finish();
  // The first error counts: a failure to finish is reported only if no write failed before it.
  if (reason == 0 && fin < 0) reason = fin;
  record_bytes_ = recorder_->bytes();
  const int outside = record_end_reason_.load();
  {
    std::lock_guard lock(rec_mutex_);
    rec_stop_ = true;
    rec_queue_.clear();
    // Set together with recording_ = false under one lock, so finish_recording() cannot wake
    // between the end of the file and the message about it.
    rec_telling_ = true;
    recording_ = false;
  }
  // The writer's own error takes precedence over the reason given by whoever asked for the stop; 0
  // means an ordinary end.
  post_state(kCorvaneCaptureFinished, reason ? reason : outside);
  {
    std::lock_guard lock(rec_mutex_);
    rec_telling_ = false;
  }
  rec_done_cv_.notify_all();
}

// Only asks for the end and returns at once; queued frames are still written afterwards.
// finish_recording() is the call that waits.
int CorvaneConnection::stop_recording(int reason) {
  std::lock_guard ctl(rec_ctl_mutex_);
  if (!rec_thread_.joinable()) return recording_ ? kCorvaneFail : kCorvaneWrongState;
  if (!recording_) {
    rec_thread_.join();  // it ended on its own and is about done
    return 0;
  }
  // Stored before the stop flag, so the loop finds the reason when it reports the end.
  if (reason) record_end_reason_ = reason;
  {
    std::lock_guard lock(rec_mutex_);
    rec_stop_ = true;
  }
  rec_cv_.notify_one();
  return 0;
}

// Returns at once if nothing is being recorded, since the condition below is then already true.
void CorvaneConnection::finish_recording(int reason) {
  stop_recording(reason);
  // Waits for the file and the message that says it ended (what the caller tells next comes after
  // it), not for the thread: a start or stop meanwhile must not wait behind this.
  std::unique_lock lock(rec_mutex_);
  rec_done_cv_.wait(lock, [this] { return !recording_ && !rec_telling_; });
}

// Frames still to be written after a stop request, or -1 while recording normally or not at all. 0
// means the queue is empty but the file is not yet reported finished.
int CorvaneConnection::record_pending() const {
  std::lock_guard lock(rec_mutex_);
  return recording_ && rec_stop_ ? static_cast<int>(rec_queue_.size()) : -1;
}

// Gives up the frames that wait after a stop request; the loop then finds the queue empty and
// finishes the file with what it has. Refused while recording goes on normally.
int CorvaneConnection::discard_pending() {
  std::lock_guard lock(rec_mutex_);
  if (!recording_ || !rec_stop_) return kCorvaneWrongState;
  rec_queue_.clear();
  return 0;
}

std::u16string CorvaneConnection::record_path() const {
  std::lock_guard lock(rec_mutex_);
  return record_path_;
}

// ---- dark field, flat field --------------------------------------------------------------------

int CorvaneConnection::dfc_capture(int count) {
  if (count <= 0 || !source_) return kCorvaneInvalidArg;
  std::lock_guard lock(dfc_mutex_);
  dfc_sum_.clear();
  dfc_got_ = 0;
  dfc_want_ = count;
  return 0;
}

// Switching on needs a reference; switching off succeeds in any case.
int CorvaneConnection::dfc_enable(bool on) {
  if (on && !dfc_has()) return kCorvaneWrongState;
  dfc_on_ = on;
  return 0;
}

bool CorvaneConnection::dfc_has() const {
  std::lock_guard lock(dfc_mutex_);
  return !dfc_ref_.isNull();
}

int CorvaneConnection::dfc_import(const std::u16string& path) {
  // Only a regular file is opened (a FIFO would hold the open for ever), and none beyond the
  // largest bitmap of the stream's size (32-bit rows, headers and a palette).
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(width_.load(), 0)),
                      h = static_cast<std::uint64_t>(std::max(height_.load(), 0));
  // For a 640 x 480 stream the limit is 4096 + 4 * 641 * 480 = 1234816 bytes.
  const kbase::ReadFileResult f = kbase::read_whole_file(std::filesystem::path(path), 4096 + 4 * (w + 1) * h);
  if (f.status != kbase::ReadStatus::Ok) return kCorvaneFail;
  QImage im;
  if (!im.loadFromData(f.bytes.data(), static_cast<int>(f.bytes.size()), "BMP")) return kCorvaneFail;
  // Brought to three bytes a pixel, as deliver() walks the reference and the frame in step with
  // width * 3 bytes a row.
  im = im.convertToFormat(QImage::Format_BGR888);
  if (im.width() != width_ || im.height() != height_) return kCorvaneInvalidArg;
  std::lock_guard lock(dfc_mutex_);
  dfc_ref_ = im;
  return 0;
}

int CorvaneConnection::dfc_export(const std::u16string& path) {
  QImage ref;
  {
    // Only the handle is copied under the lock, so writing the file does not hold up deliver(),
    // which needs the same lock.
    std::lock_guard lock(dfc_mutex_);
    ref = dfc_ref_;
  }
  if (ref.isNull()) return kCorvaneWrongState;
  return ref.save(QString::fromStdU16String(path), "BMP") ? 0 : kCorvaneFail;
}

// Flat field files: "KFFC", width, height (u32 each), then the BGR rows top-down.
int CorvaneConnection::ffc_import(const std::u16string& path) {
  // Only a regular file is opened: a FIFO would hold the open for ever.
  const int fd = kbase::open_regular_file(std::filesystem::path(path));
  if (fd < 0) return kCorvaneFail;
  // Closes the descriptor on each of the returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Reads exactly n bytes, going on after short reads and interrupted calls. An error or an early
  // end of the file gives false.
  auto read = [fd](void* to, std::size_t n) {
    auto* p = static_cast<char*>(to);
    while (n) {
      const ssize_t got = ::read(fd, p, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  };
  char magic[4];
  std::uint32_t wh[2];
  if (!read(magic, 4) || std::memcmp(magic, "KFFC", 4) != 0 || !read(wh, 8)) return kCorvaneFail;
  // The size is compared with the stream before an image is allocated from it, so the file's
  // header alone cannot cause a large allocation.
  if (static_cast<int>(wh[0]) != width_ || static_cast<int>(wh[1]) != height_) return kCorvaneInvalidArg;
  QImage im(static_cast<int>(wh[0]), static_cast<int>(wh[1]), QImage::Format_BGR888);
  if (im.isNull()) return kCorvaneOutOfMemory;
  // Read row by row because the file's rows are unpadded, while QImage pads its rows to four
  // bytes.
  for (int y = 0; y < im.height(); ++y)
    if (!read(im.scanLine(y), static_cast<std::size_t>(im.width()) * 3)) return kCorvaneFail;
  {
    // The old reference is replaced only after all rows were read, so a truncated file leaves it
    // as it was.
    std::lock_guard lock(dfc_mutex_);
    ffc_ref_ = im;
  }
  if (corvane::globals().refresh_msg) corvane::post(view_, corvane::globals().refresh_msg, kCorvaneRefreshFlatField);
  return 0;
}

int CorvaneConnection::ffc_export(const std::u16string& path) {
  QImage ref;
  {
    std::lock_guard lock(dfc_mutex_);
    ref = ffc_ref_;
  }
  // Without an imported reference the latest frame is written instead; with neither there is
  // nothing to export.
  if (ref.isNull()) {
    FramePtr f = latest();
    if (!f) return kCorvaneWrongState;
    ref = f->image;
  }
  // Replaced whole: a failed write keeps the reference that was there.
  const std::uint32_t wh[2] = {static_cast<std::uint32_t>(ref.width()), static_cast<std::uint32_t>(ref.height())};
  const std::size_t row = static_cast<std::size_t>(ref.width()) * 3;
  // The header takes 4 + 8 = 12 bytes, so a 640 x 480 picture makes 12 + 1920 * 480 = 921612
  // bytes.
  std::vector<char> bytes(12 + row * static_cast<std::size_t>(ref.height()));
  std::memcpy(bytes.data(), "KFFC", 4);
  std::memcpy(bytes.data() + 4, wh, 8);
  for (int y = 0; y < ref.height(); ++y)
    std::memcpy(bytes.data() + 12 + row * static_cast<std::size_t>(y), ref.constScanLine(y), row);
  return kbase::replace_file_atomically(kbase::path_from_u16(path), bytes.data(), bytes.size()) ? 0 : kCorvaneFail;
}

// publish() measures only while both window and msg are nonzero, so passing 0 for either turns it
// off. The rectangle is in picture pixels and may reach beyond the picture.
int CorvaneConnection::set_grey_measure(const RECT& r, std::uint64_t window, std::uint32_t msg) {
  std::lock_guard lock(grey_mutex_);
  grey_rect_ = r;
  grey_window_ = window;
  grey_msg_ = msg;
  return 0;
}

// ---- hooks -------------------------------------------------------------------------------------

int CorvaneConnection::set_frame_hook(CorvaneFrameHook hook, void* ctx) {
  std::lock_guard lock(hook_mutex_);
  frame_hook_ = hook;
  frame_hook_ctx_ = hook ? ctx : nullptr;
  return 0;
}

int CorvaneConnection::set_histogram_hook(CorvaneFrameHook hook, void* ctx) {
  std::lock_guard lock(hook_mutex_);
  histogram_hook_ = hook;
  histogram_hook_ctx_ = hook ? ctx : nullptr;
  return 0;
}

namespace {
void stack_sink(void* ctx, const void* pixels, int width, int height);
}

// The hook gets the frames, and the sink handed back takes the stacked picture in return. The sink
// holds a plain pointer to this connection, so it must not be called after the connection is gone.
int CorvaneConnection::set_stack_hook(CorvaneStackHook hook, void* ctx, CorvaneStackSink* sink) {
  {
    std::lock_guard lock(hook_mutex_);
    stack_hook_ = hook;
    stack_hook_ctx_ = hook ? ctx : nullptr;
  }
  if (sink) *sink = hook ? CorvaneStackSink{&stack_sink, this} : CorvaneStackSink{nullptr, nullptr};
  if (!hook) {
    // Without a stacker the last stacked picture would hide the live video for good, since draw()
    // and pixels() prefer it.
    std::lock_guard lock(frame_mutex_);
    stacked_ = QImage();
  }
  return 0;
}

namespace {
void stack_sink(void* ctx, const void* pixels, int width, int height) {
  auto* c = static_cast<CorvaneConnection*>(ctx);
  QImage im;
  // Null pixels or an empty size leave the image null, which clears the stack and brings the live
  // picture back.
  if (pixels && width > 0 && height > 0) {
    // The stacker's rows are expected bottom-up and padded to four bytes; mirroring turns them
    // into the top-down order used here.
    const int stride = ((width * 24 + 31) / 32) * 4;
    // The mirrored image owns its pixels: one copy of the stacker's picture, not two.
    im = QImage(static_cast<const uchar*>(pixels), width, height, stride, QImage::Format_BGR888).mirrored();
  }
  c->set_stacked(std::move(im));
}
}  // namespace

// Affects only draw() and pixels(); grab(), recording and broadcasting go on with the source's own
// frames.
void CorvaneConnection::set_stacked(QImage image) {
  std::lock_guard lock(frame_mutex_);
  stacked_ = std::move(image);
}

#include "processing/preview.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "processing/image_commands.h"
#include "views/vantor_view.h"

namespace kproc {

// What the dialog and its worker share. The worker outlives neither its jobs nor this record: it
// holds the record, finishes the job in hand after the dialog has gone, and ends.
struct LivePreview::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::shared_ptr<const kimage::Dib> base;
  std::optional<std::pair<std::uint64_t, Operation>> pending;
  QObject* receiver = nullptr;  // null once the dialog has gone
  LivePreview* owner = nullptr;
  bool stop = false;
};

namespace {
void worker_loop(std::shared_ptr<LivePreview::Shared> s);
}

LivePreview::LivePreview(kviews::CVantorView* view) : view_(view) {
  if (!view_ || !view_->image()) return;
  kimage::Dib copy = CopyImageOffThread(view_);
  if (copy.empty()) return;
  base_ = std::make_shared<const kimage::Dib>(std::move(copy));
  was_modified_ = view_->image_modified();
  receiver_ = std::make_unique<QObject>();
  shared_ = std::make_shared<Shared>();
  shared_->base = base_;
  shared_->receiver = receiver_.get();
  shared_->owner = this;
  std::thread(worker_loop, shared_).detach();
}

LivePreview::~LivePreview() {
  if (!shared_) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->receiver = nullptr;
    shared_->owner = nullptr;
    shared_->pending.reset();
    shared_->stop = true;
  }
  shared_->wake.notify_all();
}

bool LivePreview::Rebase() {
  if (!shared_ || !view_->image()) return false;
  kimage::Dib copy = CopyImageOffThread(view_);
  if (copy.empty()) return false;
  base_ = std::make_shared<const kimage::Dib>(std::move(copy));
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->base = base_;
  return true;
}

void LivePreview::Request(Operation op) {
  if (!shared_) return;
  const std::uint64_t g = ++requested_;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->pending.emplace(g, std::move(op));
  }
  shared_->wake.notify_all();
}

void LivePreview::Restore() {
  if (!base_) return;
  // Whatever is still on its way is older than this.
  const std::uint64_t g = ++requested_;
  shown_ = g;
  if (shared_) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->pending.reset();
  }
  kimage::Dib copy = base_->clone();
  if (copy.empty()) return;  // the view keeps the last preview; nothing better is possible
  view_->ReplaceImage(std::move(copy));
  if (!was_modified_) view_->clear_state_bits(kviews::kStateImageModified);
  last_result_ = 1;
}

void LivePreview::WhenShown(std::function<void(int)> done) {
  if (!busy()) return done(last_result_);
  done_ = std::move(done);
}

int LivePreview::WaitShown() {
  if (!busy()) return last_result_;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  bool done = false;
  int result = 1;
  WhenShown([&](int r) {
    done = true;
    result = r;
  });
  // A Restore meanwhile leaves nothing to wait for.
  while (!done && busy()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  if (!done) done_ = nullptr, result = last_result_;
  QGuiApplication::restoreOverrideCursor();
  return result;
}

void LivePreview::Deliver(std::uint64_t generation, int result, kimage::Dib image) {
  // Older than what the view shows (a Cancel or a newer result came first): thrown away. A result
  // that a newer request has overtaken is still shown, so a long drag keeps showing previews.
  if (generation <= shown_ || generation > requested_) return;
  shown_ = generation;
  last_result_ = result;
  if (result >= 0 && !image.empty()) {
    view_->ReplaceImage(std::move(image));
  } else if (kimage::Dib copy = base_->clone(); !copy.empty()) {
    // A failed filter leaves the picture as it was before the preview.
    view_->ReplaceImage(std::move(copy));
  }
  ++shown_count_;
  if (on_shown) on_shown();
  // Only the newest request ends a wait: an overtaken one (an earlier slider value, a previewed
  // inversion) is shown on the way but is not the result.
  if (done_ && generation == requested_) {
    auto d = std::move(done_);
    done_ = nullptr;
    d(result);
  }
}

namespace {
void worker_loop(std::shared_ptr<LivePreview::Shared> s) {
  for (;;) {
    std::uint64_t generation = 0;
    LivePreview::Operation op;
    std::shared_ptr<const kimage::Dib> base;
    {
      std::unique_lock<std::mutex> lock(s->mutex);
      s->wake.wait(lock, [&] { return s->stop || s->pending.has_value(); });
      if (s->stop) return;
      generation = s->pending->first;
      op = std::move(s->pending->second);
      s->pending.reset();
      base = s->base;
    }
    kimage::Dib work = base->clone();
    int result = -2;
    if (!work.empty()) {
      try {
        result = op(&work);
      } catch (const std::bad_alloc&) {
        result = -2;
      }
    }
    std::lock_guard<std::mutex> lock(s->mutex);
    if (!s->receiver) continue;  // the dialog has gone
    auto image = std::make_shared<kimage::Dib>(std::move(work));
    LivePreview* owner = s->owner;
    QMetaObject::invokeMethod(
        s->receiver, [owner, generation, result, image] { owner->Deliver(generation, result, std::move(*image)); },
        Qt::QueuedConnection);
  }
}
}  // namespace

}  // namespace kproc

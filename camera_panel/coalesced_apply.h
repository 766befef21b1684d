// Slider positions for a camera, coalesced: the camera gets the latest at most every
// kApplyIntervalMs, so a drag never floods it while the live window draws, and at once on flush
// (the slider let go, or before the camera changes).
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

#include "camera_panel/camera_panel_ids.h"

namespace kcam {

class CoalescedApply {
 public:
  // apply writes what waits; it runs on the owner's thread.
  CoalescedApply(QObject* owner, std::function<void()> apply) : apply_(std::move(apply)) {
    timer_.setSingleShot(true);
    timer_.setInterval(kApplyIntervalMs);
    QObject::connect(&timer_, &QTimer::timeout, owner, [this] { apply_(); });
  }
  // A position waits: written when the interval has passed.
  void schedule() {
    if (!timer_.isActive()) timer_.start();
  }
  void flush() {
    timer_.stop();
    apply_();
  }
  // What waits is dropped by the caller: nothing is written.
  void cancel() { timer_.stop(); }

 private:
  std::function<void()> apply_;
  QTimer timer_;
};

}  // namespace kcam

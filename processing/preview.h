// The live preview of a dialog on its view's image. The image as it was when the dialog opened is
// kept (the base); every request applies the dialog's operation to a copy of the base on a worker
// thread and shows the result on the view. A newer request supersedes an older one: one still
// waiting never runs, and the result of one still running is thrown away. The user-interface thread
// never waits for a preview.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

#include "image/dib.h"

namespace kviews {
class CVantorView;
}

namespace kproc {

class LivePreview {
 public:
  // The operation on a copy of the base: 0 or more success, -2 out of memory, other negatives failure.
  using Operation = std::function<int(kimage::Dib*)>;

  explicit LivePreview(kviews::CVantorView* view);
  ~LivePreview();
  LivePreview(const LivePreview&) = delete;
  LivePreview& operator=(const LivePreview&) = delete;

  // False when the base could not be copied (no memory): the dialog must not open.
  bool ok() const { return static_cast<bool>(base_); }
  // Computes op on a copy of the base and shows it when it is still the newest request.
  void Request(Operation op);
  // Puts the base back into the view, byte for byte, with its modified mark as it was (Cancel).
  void Restore();
  // Calls done(result) once the newest request is on the view (at once when it is); the result is
  // that request's (1 when nothing was requested).
  void WhenShown(std::function<void(int)> done);
  bool busy() const { return requested_ != shown_; }
  // Runs the event loop (wait cursor) until the newest request is on the view; the result as
  // WhenShown gives it. For a dialog that must read back what its preview computed.
  int WaitShown();
  // The result of the newest preview shown (1 before any).
  int last_result() const { return last_result_; }
  // Previews shown so far; superseded ones are not counted.
  int shown_count() const { return shown_count_; }
  // Called after each preview is on the view.
  std::function<void()> on_shown;
  // The dialog's image may change meanwhile (a filter sheet step): takes the view's image as base.
  bool Rebase();

  // The worker's side: its shared record and the arrival of a result (user-interface thread).
  struct Shared;
  void Deliver(std::uint64_t generation, int result, kimage::Dib image);

 private:
  kviews::CVantorView* view_;
  std::shared_ptr<const kimage::Dib> base_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<QObject> receiver_;
  std::uint64_t requested_ = 0, shown_ = 0;
  int last_result_ = 1;
  int shown_count_ = 0;
  bool was_modified_ = false;
  std::function<void(int)> done_;
};

}  // namespace kproc

// SER windows: the view keeps its file open and shows one frame at a time; Next and Previous
// Frame, the position slider and Delete step through the file, and the main frame shows the frame
// number.
#include <fcntl.h>
#include <unistd.h>

#include <QSignalBlocker>
#include <QSlider>
#include <QString>
#include <QThreadPool>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "files/ser.h"
#include "kit/frame_services.h"
#include "kit/messages.h"
#include "kit/shell_dialogs.h"
#include "platform/ui/message_box.h"
#include "views/text.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kviews {

namespace {
struct SerFrameRead {
  kimage::Dib image;
  std::uint32_t index = 0;
};

// The open road's texts for the opener's results.
const char16_t* open_error_key(int code) {
  switch (code) {
    case -2: return u"ids_errorfile";
    case -3: return u"ids_unsupportformat";
    default: return u"ids_erropenfile";
  }
}
}  // namespace

kimage::Dib CVantorView::OpenSerFrames(const std::u16string& path, QString* error, bool* cancelled) {
  auto ser = std::make_unique<SerFile>();
  const int code = OpenSerFile(std::filesystem::path(path), ser.get());
  if (code != 0) {
    if (error) *error = tr_key(open_error_key(code));
    return {};
  }
  // A large frame on a slow disk takes long: behind the open's progress and Cancel.
  kimage::Dib first = kapp::decode_with_progress(
      window(), cancelled, [&] { return ReadSerFrame(ser.get(), 0); }, &open_job_);
  if (first.empty()) {
    if (error) *error = tr_key(u"ids_errorfile");
    return {};
  }
  ser_ = std::move(ser);
  ForgetSerReads();
  return first;
}

namespace {
// The slider follows what was asked, so a held key or a drag is not pulled back by a frame that
// arrives behind it.
void follow_slider(CVantorFrame* frame, std::int32_t asked) {
  if (QSlider* slider = frame ? frame->position_slider() : nullptr; slider && !slider->isSliderDown()) {
    const QSignalBlocker quiet(slider);
    slider->setValue(asked + 1);
  }
}
}  // namespace

void CVantorView::AnnounceSerFrame() {
  if (!ser_) return;
  const std::uint32_t count = ser_->header.frame_count;
  follow_slider(frame_, ser_asked_);
  if (kapp::frame())
    ui::PostMessage(kapp::frame_window()->hwnd(), kapp::msg::kSerFrameShown, static_cast<ui::WPARAM>(ser_->current),
                    static_cast<ui::LPARAM>(count));
}

void CVantorView::ForgetSerReads() {
  ++ser_generation_;
  ser_reading_ = false;
  ser_asked_ = ser_ ? ser_->current : 0;
}

bool CVantorView::ShowSerFrame(std::int32_t which) {
  if (!ser_) return false;
  ser_asked_ = SerFrameIndex(ser_asked_, which, ser_->header.frame_count);
  follow_slider(frame_, ser_asked_);
  if (!ser_reading_) StartSerRead();
  return true;
}

void CVantorView::StartSerRead() {
  if (!ser_ || ser_->fd < 0) return;
  // The worker reads the same file through its own open of it: closing or rewriting the file
  // (Delete) while it reads cannot pull the file from under it, its late result is dropped by the
  // generation, and it shares no lock with the window's descriptor, so a window closed while it
  // reads leaves the file free for the next opener.
  const std::string own = "/proc/self/fd/" + std::to_string(ser_->fd);
  const int fd = ::open(own.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ser_asked_ = ser_->current;  // nothing can be read: the place stays with the picture
    return;
  }
  ser_reading_ = true;
  const SerHeader header = ser_->header;
  const auto index = static_cast<std::uint32_t>(ser_asked_);
  const std::uint64_t generation = ser_generation_;
  const ui::Hwnd target = hwnd();
  QThreadPool::globalInstance()->start([fd, header, index, generation, target] {
    SerFrameRead read{ReadSerFrameAt(fd, header, index), index};
    ::close(fd);
    ui::PostMessage(target, msg::kViewSerFrameRead, static_cast<ui::WPARAM>(generation), 0,
                    ui::Payload::make<SerFrameRead>(std::move(read)));
  });
}

ui::LRESULT CVantorView::OnSerFrameRead(ui::Message& m) {
  std::unique_ptr<SerFrameRead> read = m.payload.take_as<SerFrameRead>();
  if (static_cast<std::uint64_t>(m.wParam) != ser_generation_ || !ser_) return 0;
  ser_reading_ = false;
  if (read && !read->image.empty()) {
    ser_->current = static_cast<std::int32_t>(read->index);
    take_image(std::move(read->image));
    OnImageEdited(false);
  } else if (read && ser_asked_ == static_cast<std::int32_t>(read->index)) {
    ser_asked_ = ser_->current;  // the picture stays as it was, and so does the place
  }
  if (ser_asked_ != ser_->current) StartSerRead();
  AnnounceSerFrame();
  return 0;
}

void CVantorView::WaitForSerFrame() {
  while (ser_reading_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ui::pump_messages();
  }
}

void CVantorView::OnSerNextFrame() { ShowSerFrame(1); }
void CVantorView::OnSerPreviousFrame() { ShowSerFrame(kSerPrevious); }

void CVantorView::OnUpdateSerNextFrame(ui::CommandState& s) {
  s.Enable(ser_ && static_cast<std::uint32_t>(ser_asked_) + 1 < ser_->header.frame_count);
}

void CVantorView::OnUpdateSerPreviousFrame(ui::CommandState& s) { s.Enable(ser_ && ser_asked_ > 0); }

void CVantorView::DeleteCurrentSerFrame() {
  if (!ser_ || ser_->header.frame_count <= 1) return;
  if (ui::MessageBox(tr_key(u"ids_pddeletesure"), ui::MB_YESNO | ui::MB_ICONQUESTION, this) != ui::IDYES) return;
  // The frame shown is the one deleted; a read still on its way is of the file as it was.
  const bool deleted = DeleteSerFrame(ser_.get());
  ForgetSerReads();
  if (!deleted) return;
  if (frame_) frame_->ShowSlider(ser_->header.frame_count);
  ShowSerFrame(1);
}

}  // namespace kviews

// SER windows: the view keeps its file open and shows one frame at a time; Next and Previous
// Frame, the position slider and Delete step through the file, and the main frame shows the frame
// number.
#include <QSignalBlocker>
#include <QSlider>
#include <QString>
#include <memory>

#include "files/ser.h"
#include "kit/frame_services.h"
#include "kit/messages.h"
#include "platform/ui/message_box.h"
#include "views/text.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kviews {

namespace {
// The open road's texts for the opener's results.
const char16_t* open_error_key(int code) {
  switch (code) {
    case -2: return u"ids_errorfile";
    case -3: return u"ids_unsupportformat";
    default: return u"ids_erropenfile";
  }
}
}  // namespace

kimage::Dib CVantorView::OpenSerFrames(const std::u16string& path, QString* error) {
  auto ser = std::make_unique<SerFile>();
  const int code = OpenSerFile(std::filesystem::path(path), ser.get());
  if (code != 0) {
    if (error) *error = tr_key(open_error_key(code));
    return {};
  }
  kimage::Dib first = ReadSerFrame(ser.get(), 0);
  if (first.empty()) {
    if (error) *error = tr_key(u"ids_errorfile");
    return {};
  }
  ser_ = std::move(ser);
  return first;
}

void CVantorView::AnnounceSerFrame() {
  if (!ser_) return;
  const std::uint32_t count = ser_->header.frame_count;
  if (QSlider* slider = frame_ ? frame_->position_slider() : nullptr) {
    const QSignalBlocker quiet(slider);
    slider->setValue(ser_->current + 1);
  }
  if (kapp::frame())
    ui::PostMessage(kapp::frame_window()->hwnd(), kapp::msg::kSerFrameShown, static_cast<ui::WPARAM>(ser_->current),
                    static_cast<ui::LPARAM>(count));
}

bool CVantorView::ShowSerFrame(std::int32_t which) {
  if (!ser_) return false;
  kimage::Dib frame = ReadSerFrame(ser_.get(), which);
  if (frame.empty()) return false;  // the picture stays as it was
  take_image(std::move(frame));
  OnImageEdited(false);
  AnnounceSerFrame();
  return true;
}

void CVantorView::OnSerNextFrame() { ShowSerFrame(1); }
void CVantorView::OnSerPreviousFrame() { ShowSerFrame(kSerPrevious); }

void CVantorView::OnUpdateSerNextFrame(ui::CommandState& s) {
  s.Enable(ser_ && static_cast<std::uint32_t>(ser_->current) + 1 < ser_->header.frame_count);
}

void CVantorView::OnUpdateSerPreviousFrame(ui::CommandState& s) { s.Enable(ser_ && ser_->current > 0); }

void CVantorView::DeleteCurrentSerFrame() {
  if (!ser_ || ser_->header.frame_count <= 1) return;
  if (ui::MessageBox(tr_key(u"ids_pddeletesure"), ui::MB_YESNO | ui::MB_ICONQUESTION, this) != ui::IDYES) return;
  if (!DeleteSerFrame(ser_.get())) return;
  if (frame_) frame_->ShowSlider(ser_->header.frame_count);
  ShowSerFrame(1);
}

}  // namespace kviews

// The Edit commands of a live window: Copy grabs the frame shown, Image Select drags a selection
// rectangle over the video, Select All and Select None set and clear it; and the file-path commands
// of a video file that plays in the window.
#include <QPainter>
#include <algorithm>

#include "image/qt/dib_qimage.h"
#include "kit/identity.h"
#include "platform/base/wintypes.h"
#include "platform/ui/desktop_open.h"
#include "views/live/live_geometry.h"
#include "views/live/live_window.h"
#include "views/vantor_view.h"
#include "views/view_commands.h"

namespace kviews {

using namespace live;

namespace {
// The folder part of a path, empty when it names no folder.
QString folder_of(const std::u16string& path) {
  const QString p = QString::fromStdU16String(path);
  // lastIndexOf gives -1 for a separator that is absent, so the larger index is the last separator
  // of either kind. In "C:\clips/a.avi" the two indexes are 8 and 2, and the folder is "C:\clips".
  const qsizetype slash = std::max(p.lastIndexOf(QLatin1Char('/')), p.lastIndexOf(QLatin1Char('\\')));
  // Index 0 means the file lies directly in the root, where cutting at the separator would leave
  // nothing. A bare file name has index -1 and yields an empty string.
  return slash > 0 ? p.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
}
}  // namespace

std::vector<ui::CommandTable::Entry> CLiveView::edit_command_entries() {
  using V = CLiveView;
  // The three file-path commands share one update handler, so they are enabled and disabled
  // together.
  return {
      ui::on_command(cmd::kCopy, &V::OnCopy),
      ui::on_update(cmd::kCopy, &V::OnUpdateCopy),
      ui::on_command(cmd::kImageSelect, &V::OnImageSelect),
      ui::on_update(cmd::kImageSelect, &V::OnUpdateImageSelect),
      ui::on_command(cmd::kSelectAll, &V::OnSelectAll),
      ui::on_update(cmd::kSelectAll, &V::OnUpdateSelectAll),
      ui::on_command(cmd::kSelectNone, &V::OnSelectNone),
      ui::on_update(cmd::kSelectNone, &V::OnUpdateSelectNone),
      ui::on_command(cmd::kCopyFullPath, &V::OnCopyFullPath),
      ui::on_update(cmd::kCopyFullPath, &V::OnUpdateVideoFilePath),
      ui::on_command(cmd::kOpenContainingFolder, &V::OnOpenContainingFolder),
      ui::on_update(cmd::kOpenContainingFolder, &V::OnUpdateVideoFilePath),
      ui::on_command(cmd::kFileProperties, &V::OnFileProperties),
      ui::on_update(cmd::kFileProperties, &V::OnUpdateVideoFilePath),
  };
}

// ---- copy ----------------------------------------------------------------------------------------

bool CLiveView::CanCopyFrame() const {
  // Both the update handler and the command ask this, so the menu state and the action follow the
  // same rule. A running auto capture or a still in progress blocks the copy.
  HCorvane c = frame_->connection();
  return c && !frame_->auto_capture_running() && !frame_->still_busy() && corvane_can_grabber(c, 0);
}

void CLiveView::OnCopy() {
  // Checked again here, as the state may have changed since the command was last enabled.
  if (!CanCopyFrame()) return;
  // The frame shown now, whole: the selection rectangle of a live window marks, it does not cut.
  const kimage::Dib frame = frame_->CaptureFrameToDib(false, 0, nullptr);
  // When no frame comes back, the clipboard keeps what it held.
  if (!frame.empty()) CopyDibToClipboard(frame);
}

void CLiveView::OnUpdateCopy(ui::CommandState& s) { s.Enable(CanCopyFrame()); }

// ---- the selection rectangle ---------------------------------------------------------------------

void CLiveView::OnImageSelect() {
  if (!frame_->connection()) return;
  // Choosing the command again while the mode is on keeps the mode and only drops the rectangle.
  if (mouse_mode_ != kModeImageSelect) {
    // Selecting the picture ends the drawing in a layer.
    if (!kapp::IsAstronomyEdition && layers_->currentIndex != -1) layers_->SetCurrentLayer(-1);
    mouse_mode_ = kModeImageSelect;
    // Ends a centre drag begun in the earlier mode, which would otherwise stay pending under the
    // new one.
    centre_dragging_ = false;
    viewport()->setCursor(Qt::CrossCursor);
  }
  if (has_selection_) {
    has_selection_ = false;
    viewport()->update();
  }
}

void CLiveView::OnUpdateImageSelect(ui::CommandState& s) {
  s.Enable(frame_->connection() != nullptr);
  s.SetCheck(mouse_mode_ == kModeImageSelect);
}

void CLiveView::OnSelectAll() {
  if (!frame_->connection()) return;
  // With a current layer its objects are selected, as in an image window.
  if (has_current_layer()) return layers_->current->SelectAll();
  // The rectangle is kept in live image pixels, not window pixels, so it holds its place on the
  // picture when the zoom changes.
  selection_ = QRect(0, 0, GetLiveImageWidth(), GetLiveImageHeight());
  has_selection_ = !selection_.isEmpty();
  // Ends a drag in progress. Otherwise the next mouse move would replace the whole picture with a
  // rectangle from the old anchor.
  selecting_ = false;
  viewport()->update();
}

void CLiveView::OnSelectNone() {
  // The layer is cleared before the early return, so its objects are deselected even when no
  // rectangle exists.
  if (has_current_layer()) layers_->ClearSelection();
  if (!has_selection_) return;
  has_selection_ = false;
  selecting_ = false;
  viewport()->update();
}

void CLiveView::OnUpdateSelectNone(ui::CommandState& s) {
  s.Enable(has_selection_ || (has_current_layer() && !layers_->current->objects.empty()));
}

void CLiveView::OnUpdateSelectAll(ui::CommandState& s) {
  // Follows the same split as OnSelectAll: a current layer needs objects to select, the picture
  // needs a connection.
  if (has_current_layer()) s.Enable(!layers_->current->objects.empty());
  else s.Enable(frame_->connection() != nullptr);
}

// Undoes the zoom: the offset from the image's left top is multiplied by den/num. At zoom 1/2,
// with the image 500 wide from x 10, client x 260 gives 250 * 2 / 1 = 500.
QPoint CLiveView::ClientToLive(QPoint client) const {
  const QRect I = ImageClientRect();
  // Zoom terms of zero or less are raised to 1, so num can serve as a divisor.
  const int num = std::max(1, zoom_num_), den = std::max(1, zoom_den_);
  // A point outside the picture is moved to its nearest edge, so a drag may leave the image and
  // still give a usable corner.
  const QPoint c(std::clamp(client.x(), I.left(), I.left() + I.width()),
                 std::clamp(client.y(), I.top(), I.top() + I.height()));
  return QPoint(MulDiv(c.x() - I.left(), den, num), MulDiv(c.y() - I.top(), den, num));
}

bool CLiveView::SelectionButtonDown(QPoint client) {
  // A drag can start only inside the picture, although it may later leave it. False tells the
  // caller that the press was not used here.
  if (mouse_mode_ != kModeImageSelect || !frame_->connection() || !ImageClientRect().contains(client)) return false;
  selection_anchor_ = ClientToLive(client);
  // An old rectangle disappears with the press; a new one counts only once SelectionMouseMove has
  // run.
  selection_ = QRect(selection_anchor_, QSize(0, 0));
  has_selection_ = false;
  selecting_ = true;
  viewport()->update();
  return true;
}

bool CLiveView::SelectionMouseMove(QPoint client) {
  if (!selecting_) return false;
  // The anchor stays fixed while the other corner follows the mouse. Normalizing lets the user
  // drag up or to the left as well.
  selection_ = QRect(selection_anchor_, ClientToLive(client)).normalized();
  has_selection_ = selection_.width() > 0 && selection_.height() > 0;
  viewport()->update();
  return true;
}

bool CLiveView::SelectionButtonUp(QPoint client) {
  if (!selecting_) return false;
  // Takes in the release position first. This must come before selecting_ is cleared, as
  // SelectionMouseMove ignores calls without a drag.
  SelectionMouseMove(client);
  selecting_ = false;
  return true;
}

void CLiveView::DrawSelection(QPainter& p, const QRect& image) const {
  if (!has_selection_) return;
  const int num = std::max(1, zoom_num_), den = std::max(1, zoom_den_);
  // The reverse of ClientToLive: live pixels times num/den, offset by the image's corner. At zoom
  // 1/2 a left of 200 and a width of 300 become 100 and 150 on screen.
  const QRect r(image.left() + MulDiv(selection_.left(), num, den), image.top() + MulDiv(selection_.top(), num, den),
                MulDiv(selection_.width(), num, den), MulDiv(selection_.height(), num, den));
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setBrush(Qt::NoBrush);
  // Pen width 0 is cosmetic and stays one pixel wide under any transform. Black dashes over a
  // solid white line keep the frame visible on dark and bright pictures.
  p.setPen(QPen(Qt::white, 0, Qt::SolidLine));
  // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and height,
  // hence the -1 on the right and bottom.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.setPen(QPen(Qt::black, 0, Qt::DashLine));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  p.restore();
}

// ---- the file of a playing video -----------------------------------------------------------------

std::u16string CLiveView::video_file_path() const {
  // The source id is a path only for a file source. The empty string for other kinds is what
  // disables the file commands and makes their handlers do nothing.
  return frame_->source_kind() == kSourceFile ? frame_->source_id() : std::u16string();
}

void CLiveView::OnUpdateVideoFilePath(ui::CommandState& s) { s.Enable(!video_file_path().empty()); }

void CLiveView::OnCopyFullPath() {
  const std::u16string path = video_file_path();
  if (!path.empty()) kimage::set_clipboard_text(path.c_str());
}

void CLiveView::OnOpenContainingFolder() {
  // A path without a folder part gives an empty string, and then nothing is opened.
  const QString folder = folder_of(video_file_path());
  if (!folder.isEmpty()) ui::OpenFolderOrSay(folder, this);
}

void CLiveView::OnFileProperties() {
  const std::u16string path = video_file_path();
  if (!path.empty()) ui::ShowFilePropertiesOrSay(QString::fromStdU16String(path), this);
}

}  // namespace kviews

#include "app/shell/drop_target.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/qt/data_object.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "kit/startup_settings.h"
#include "kit/video_drag.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace kapp {

namespace {

QString video_mime() {
  static const QString m = kimage::clipboard_format_mime(video_drag_format());
  return m;
}

// The local files of a drop list, in order; other entries (remote addresses) are no files, and
// neither is a folder, whatever its name ends in.
std::vector<std::u16string> drop_files(const QMimeData* data) {
  std::vector<std::u16string> out;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    // The name's bytes from the address, also those that are no UTF-8 (the decoded text would
    // hold replacement characters there).
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const std::u16string p = kbase::name_bytes_to_u16(std::string_view(bytes.constData(), bytes.size()));
    std::error_code ec;
    if (!p.empty() && !std::filesystem::is_directory(kbase::path_from_u16(p), ec)) out.push_back(p);
  }
  return out;
}

std::u16string_view extension_of(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u'/');
  const std::size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

bool COleDropTargetEx::own_pattern(std::u16string_view path) const {
  return edition_reads_path(path, IsAstronomyEdition);
}

bool COleDropTargetEx::library_file(std::u16string_view path) const {
  const std::u16string_view ext = extension_of(path);
  return !ext.empty() && image_library_knows && image_library_knows(ext);
}

bool COleDropTargetEx::video_pattern(std::u16string_view path) {
  for (const char16_t* p : kVideoFilePatterns)
    if (kbase::u16_wildcard_match(p, path)) return true;
  return false;
}

int COleDropTargetEx::OnDragOver(const QMimeData* data) const {
  if (!data) return kNone;
  if ((thumbnail_drag_running && thumbnail_drag_running()) || QApplication::activeModalWidget()) return kNone;
  if (data->hasUrls()) {
    const bool video_open = video_window_open && video_window_open();
    for (const std::u16string& f : drop_files(data))
      if (own_pattern(f) || library_file(f) || (!video_open && video_pattern(f))) return kMove;
    return kNone;
  }
  if (data->hasFormat(kimage::clipboard_format_mime(kimage::CF_DIB)))
    return data->data(kimage::clipboard_format_mime(kimage::CF_DIB)).isEmpty() ? kNone : kCopy;
  // A picture of another program: its bytes come over only on the drop.
  if (kimage::mime_has_bitmap(data)) return kCopy;
  if (data->hasFormat(video_mime())) return kCopy;
  return kNone;
}

bool COleDropTargetEx::OnDrop(const QMimeData* data) {
  if (!data) return false;
  if (data->hasUrls()) {
    bool posted = false;
    for (const std::u16string& f : drop_files(data)) {
      if (own_pattern(f) || library_file(f))
        posted |= ui::PostMessageOwned(frame_, msg::kOpenPath, std::make_unique<std::u16string>(f));
      else if (video_pattern(f))
        posted |= ui::PostMessageOwned(frame_, msg::kOpenVideoOrStream, std::make_unique<std::u16string>(f), 0);
    }
    return posted;
  }
  if (kimage::mime_has_bitmap(data)) {
    if (data->hasFormat(kimage::clipboard_format_mime(kimage::CF_DIB)) &&
        data->data(kimage::clipboard_format_mime(kimage::CF_DIB)).isEmpty())
      return false;
    // Outside bitmaps are checked and normalised before they become an image; one that fails is
    // skipped like unreadable data.
    kimage::Dib dib = kimage::dib_from_mime_data(data);
    if (!dib.empty() && open_dib_as_new_image) open_dib_as_new_image(std::move(dib));
    return true;
  }
  if (data->hasFormat(video_mime())) {
    const std::optional<VideoDragBlock> block = unpack_video_drag_block(data->data(video_mime()));
    if (!block) return false;
    // Drag data may come from any program: only this program's own video window is told to capture.
    // The still flag is not read: Capture Image takes a still or the frame shown as the window's
    // camera is set up, as the menu command does.
    const ui::Hwnd h = static_cast<ui::Hwnd>(block->window);
    if (h != ui::Hwnd::null && current_video_frame && h == current_video_frame() && ui::is_window(h))
      ui::PostMessage(h, ui::WM_COMMAND, kCaptureImageCommand, 0);
    return false;
  }
  return false;
}

void COleDropTargetEx::Register(QWidget* w) {
  w->setAcceptDrops(true);
  w->installEventFilter(this);
}

bool COleDropTargetEx::eventFilter(QObject* o, QEvent* e) {
  switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* d = static_cast<QDragMoveEvent*>(e);
      const int effect = e->type() == QEvent::DragEnter ? OnDragEnter(d->mimeData()) : OnDragOver(d->mimeData());
      // Files are offered as a copy to the source whatever the effect: a source that honoured a
      // move would delete the user's files.
      if (effect != kNone) {
        d->setDropAction(Qt::CopyAction);
        d->accept();
      } else {
        d->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* d = static_cast<QDropEvent*>(e);
      if (OnDragOver(d->mimeData()) == kNone) {
        d->ignore();
        return true;
      }
      d->setDropAction(Qt::CopyAction);
      d->accept();
      OnDrop(d->mimeData());
      return true;
    }
    case QEvent::DragLeave: return true;
    default: return QObject::eventFilter(o, e);
  }
}

}  // namespace kapp

// The drop target of the main frame and of its status bar: file lists open through the frame's
// routing (heap paths posted to it), bitmaps open as new images, and a live video view dragged onto
// the frame captures a still from its window.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <string_view>

#include "image/dib.h"
#include "kit/frame_ids.h"
#include "platform/ui/window.h"

class QMimeData;
class QWidget;

namespace kapp {

// The video files that open in a playback window (dropped, or chosen by Open Video), in this order.
inline constexpr const char16_t* kVideoFilePatterns[] = {
    u"*.wmv", u"*.asf", u"*.avi", u"*.mp4", u"*.m4v",  u"*.3gp", u"*.3g2",  u"*.3gp2", u"*.3gpp",
    u"*.mov", u"*.mkv", u"*.flv", u"*.rm",  u"*.rmvb", u"*.264", u"*.h264", u"*.265",  u"*.h265",
};

class COleDropTargetEx : public QObject {
 public:
  enum Effect : int { kNone = 0, kCopy = 1, kMove = 2 };

  // `frame` receives the open requests (msg::kOpenPath, msg::kOpenVideoOrStream).
  explicit COleDropTargetEx(ui::Hwnd frame) : frame_(frame) {}

  // What the target asks of the program. Unset answers count as no.
  std::function<bool()> video_window_open;                           // a live, stream or playback window exists
  std::function<ui::Hwnd()> current_video_frame;                     // the one video window, or null
  std::function<bool(std::u16string_view ext)> image_library_knows;  // extension without the point
  std::function<bool(kimage::Dib)> open_dib_as_new_image;            // owns the bitmap from then on
  std::function<bool()> thumbnail_drag_running;                      // the thumbnail view is the drag source

  int OnDragEnter(const QMimeData* data) { return OnDragOver(data); }
  int OnDragOver(const QMimeData* data) const;
  // True when something was accepted.
  bool OnDrop(const QMimeData* data);

  // Makes the widget a drop target of this object (Qt's drag events go through OnDragOver/OnDrop).
  void Register(QWidget* w);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  bool own_pattern(std::u16string_view path) const;
  bool library_file(std::u16string_view path) const;
  static bool video_pattern(std::u16string_view path);
  ui::Hwnd frame_;
};

}  // namespace kapp

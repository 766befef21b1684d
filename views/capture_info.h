// Whether a still view's picture came from a capture: its saves then write the capture record it
// carries (FITS keywords with the exposure, EXIF fields). Kept on the view widget itself, so the
// mark lives and dies with the view.
#pragma once

#include <QObject>
#include <QVariant>

namespace kviews {

inline constexpr char kCaptureInfoProperty[] = "kestraneCaptureInfo";

inline void set_capture_info(QObject* view, bool on) {
  if (view) view->setProperty(kCaptureInfoProperty, on);
}
inline bool has_capture_info(const QObject* view) { return view && view->property(kCaptureInfoProperty).toBool(); }

}  // namespace kviews

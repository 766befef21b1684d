// The live view's commands on the frame it shows: Save (as Save As), Save As, Quick Save, Crop and
// External Application, each on the live frame or, when the camera's still path is in use, on the
// still it brings back; the picture keeps its capture record (FITS keywords, EXIF fields) and the
// grid the capture options burn in.
#pragma once

#include <string>

#include "files/save_info.h"
#include "image/dib.h"

namespace kviews {
class CVideoFrame;
}

namespace kcap {

// The frame's current picture (still: the still that arrived) through the Save As dialog; true
// when it was written.
bool SaveSnapshotAs(kviews::CVideoFrame& frame, bool still);
// The same picture under the quick-save folder and naming, without a dialog (the rename prompt
// when the user asked for it); true with the path written.
bool QuickSaveSnapshot(kviews::CVideoFrame& frame, bool still, std::u16string* saved = nullptr);
// A RAW picture grabbed for a new window: never shown, saved at once through the Save As dialog
// (FITS or DNG); a failed write says so.
void SaveRawCapture(kviews::CVideoFrame& frame, kimage::Dib picture, const CaptureMetadata& record, bool still);
// A still that arrived for an action other than a new window.
void RunStillAction(kviews::CVideoFrame& frame, int action);

// The live view's commands (also Crop, a capture of the region's area) and the still path's
// actions; once at start-up.
void install_still_commands();

}  // namespace kcap

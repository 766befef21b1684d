// What the application does over all open images: the enable rules of the composition commands,
// Batch Save, and small services of the shell (numbered file names, the units menu).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "kit/frame_ids.h"

class QMenu;
class QWidget;
struct FennickInfo;

namespace kimage {
class Dib;
}

namespace kapp {

class SaveableView;

// What the enable rules read of the open images (list order): held image's bit count (0 none).
struct CompositionState {
  std::vector<int> bit_counts;
  bool live_stitch_running = false;
  bool live_edf_running = false;
  bool active_is_live_video = false;
  bool live_can_capture = false;
};
// The images of the first stitchable bit count (8, 24 or deep colour) and every later one of it.
int stitching_set_size(const std::vector<int>& bit_counts);
bool stitch_enabled(const CompositionState& s);
bool hdr_enabled(const CompositionState& s);
bool edf_enabled(const CompositionState& s);
bool mosaic_enabled(const CompositionState& s);

// Saves a bitmap through the image-file library; its result, 0 for no bitmap. A time stamp in the
// record stays only when the metadata store's "timestamp" field is enabled. With wait_cursor set, a
// picture of 5,242,881 pixels or more shows the wait cursor while it is written.
int save_image_file(const std::u16string& path, const kimage::Dib* dib, FennickInfo* info, bool wait_cursor);

// "a.tif" and 3 give "a(3).tif"; a name without an extension gets the number at its end. Only the
// file name counts: a point in a folder name is not an extension.
QString MakeNumberedFileName(const QString& name, int number);

// Fills a units menu: the pixel unit, then each unit in use with its abbreviation, the current one
// checked; then the unit customisation and the angle-unit item. Twelve length units at most, since
// the command ids after them belong to other commands.
void build_unit_menu(QMenu* menu, const std::vector<UnitText>& units, int current);

// Batch Save over the views (list order). Views with a file of their own are saved to it; when any
// view that needs saving has none, `choose_folder` is asked once for a folder and a format
// extension, and those views are saved there under numbered names of their titles (`start`
// counting up when `sequence` is on, else each view's own number). True when nothing is left
// unsaved.
struct BatchSaveTarget {
  QString folder;
  QString extension;  // "png", "tif", ...
  bool sequence = true;
  int start = 1;
  // Set by a chooser that names the files itself: the path of the next view without a file, told
  // the view's bit count (a deep-colour image goes to a format that keeps its depth).
  std::function<std::u16string(int bit_count)> next_path;
};
// The capture side's Batch Save dialog (the shell cannot include it): asks once and, on OK, sets
// the target's next_path. Unset: the shell's simple folder-and-format dialog.
using BatchSaveChooser = std::function<bool(BatchSaveTarget&, QWidget* parent)>;
void register_batch_save_dialog(BatchSaveChooser chooser);
const BatchSaveChooser& batch_save_dialog();
bool BatchSaveViews(const std::vector<SaveableView*>& views, bool astronomy,
                    const std::function<bool(BatchSaveTarget&)>& choose_target);

}  // namespace kapp

// The Image, Adjust and Process commands of a still image window: every one runs the same way
// (edit check, format rule, the history's first copy, the operation, a named undo step, refresh).
// install_image_commands() gives every view these commands; the dialogs that come with later
// windows (curves, range, threshold, rotation by any angle, image size, histogram, pseudo colour,
// resolution, DPI) are reached through hooks, and their commands stay disabled while a hook is unset.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "image/dib.h"
#include "kit/shell_dialogs.h"

namespace kviews {
class CVantorView;
}

namespace kproc {

// Format classes of an image.
bool IsGrayPalette8(const kimage::Dib* image);
bool IsProcessableDib(const kimage::Dib* image);  // deep, 24-bit or grey 8-bit
bool HasRgbOrGray8Image(const kimage::Dib* image);

// Dialog commands that belong to other windows: each runs on the view and answers whether a
// history step was made.
struct ProcessingHooks {
  std::function<bool(kviews::CVantorView*)> curve, rotate_arbitrary, image_size, histogram, pseudo_color, range, binary,
      resolution, dpi;
};
ProcessingHooks& processing_hooks();

// Adds the commands to every image view (start-up, once).
void install_image_commands();

// The road every command takes, for the dialogs and the filter sheet.
// The first change of an image: the history's first step gets its copy.
void TakeFirstSnapshot(kviews::CVantorView* view);
// A named history step with the view's image (its copy made off this thread), then the after-edit
// refresh.
void CommitStep(kviews::CVantorView* view, const QString& name, bool geometry = false);
// Runs `work` off the UI thread, behind the progress road when it lasts; the worker takes this
// thread's allocation budget along, since the work is this thread's.
kapp::ProgressRun RunOffThread(QWidget* parent, const kapp::ProgressJob::Work& work);
// A copy of the view's image made off the UI thread, behind the progress road when it lasts (a
// large picture's copy takes long on a busy machine); empty when there is no memory for it.
kimage::Dib CopyImageOffThread(kviews::CVantorView* view);
// Shows the message of a failed filter result: -2 "ids_memory", other negatives "ids_actionfailed".
void ReportFilterError(int result);

// Pixel work of a command on its own copy of the picture: 0 or more on success, a failure as the
// filters give it (-2 no memory, other negatives failed).
using PixelWork = std::function<int(kimage::Dib*)>;
inline constexpr int kWorkFailed = -1;
inline constexpr int kWorkNoMemory = -2;
// Runs `work` on a copy of the view's image off the UI thread, behind the progress dialog when it
// lasts (its Cancel leaves the picture as it was), makes the result the view's image and commits
// the named step, whose copy is made on the worker too. `result_bytes`, when known, is checked
// first against what a picture may hold and the memory free for it and its history copy. A failure
// is told (ReportFilterError); a cancel is the user's own and tells nothing. `after_step` runs on
// this thread once the step is made, before the refresh. True when replaced.
bool CommitWork(kviews::CVantorView* view, const QString& name, bool geometry, const PixelWork& work,
                std::uint64_t result_bytes = 0, const std::function<void()>& after_step = {});

// The step name of a key: its translated text.
QString step_text(const char16_t* key);

}  // namespace kproc

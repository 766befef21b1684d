// The command table of the image commands and the operations that need no dialog of their own.
#include "processing/image_commands.h"

#include <QApplication>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "image/geometry.h"
#include "image/quantize.h"
#include "image/tone.h"
#include "image/work_watch.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/shell_dialogs.h"
#include "measure/settings/units.h"
#include "outside/plexara/plexara.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/command.h"
#include "platform/ui/message_box.h"
#include "processing/adjust_dialogs.h"
#include "processing/command_icons.h"
#include "processing/filter_dialogs.h"
#include "processing/filter_sheet.h"
#include "processing/processing_ids.h"
#include "processing/settings.h"
#include "views/undo/undo_history.h"
#include "views/vantor_view.h"
#include "views/view_undo.h"

namespace kproc {

using kviews::CVantorView;

// ---- formats -------------------------------------------------------------------------------------

bool IsGrayPalette8(const kimage::Dib* image) {
  const auto v = kimage::dib_view(image);
  // A shorter colour table is refused before the loop reads 256 entries. Entry i must be exactly
  // grey i, so an inverted or reordered grey palette does not pass and pixel values can be used as
  // brightness.
  if (!v || v->bits != 8 || v->entries < 256) return false;
  for (unsigned i = 0; i < 256; ++i) {
    const RGBQUAD c = v->table[i];
    if (c.rgbBlue != i || c.rgbGreen != i || c.rgbRed != i) return false;
  }
  return true;
}

bool HasRgbOrGray8Image(const kimage::Dib* image) {
  return image && (image->bit_count() == 24 || IsGrayPalette8(image));
}

bool IsProcessableDib(const kimage::Dib* image) {
  return image && (kimage::dib_is_deep_count(image->bit_count()) || HasRgbOrGray8Image(image));
}

ProcessingHooks& processing_hooks() {
  // Made at the first call, so the installers that set hooks may run in any order at start-up.
  static ProcessingHooks h;
  return h;
}

// ---- the road of every command -------------------------------------------------------------------

QString step_text(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }

void TakeFirstSnapshot(CVantorView* view) { kviews::undo_fill_first(view); }

namespace {
QWidget* progress_parent(CVantorView* v) {
  // An open modal dialog comes before the view's window, so that the progress window belongs to
  // the dialog the user is working in.
  return QApplication::activeModalWidget() ? QApplication::activeModalWidget() : v->window();
}
}  // namespace

kapp::ProgressRun RunOffThread(QWidget* parent, const kapp::ProgressJob::Work& work) {
  return kapp::run_with_progress_if_long(work, parent);
}

kimage::Dib CopyImageOffThread(CVantorView* view) {
  const kimage::Dib* source = view->image();
  if (!source) return {};
  kimage::Dib copy;
  // The work writes to a local by reference, so this depends on RunOffThread returning only after
  // the work has ended. CommitWork depends on the same.
  RunOffThread(progress_parent(view), [&](kapp::ProgressJob&) { copy = source->clone(); });
  return copy;
}

void CommitStep(CVantorView* view, const QString& name, bool geometry) {
  // For commands whose dialog has already changed the view's image: the history gets a copy of the
  // picture as it is after the step. The state before the first step must have been saved earlier,
  // with TakeFirstSnapshot.
  if (view->image()) kviews::undo_push_copy(view, name.toStdU16String(), CopyImageOffThread(view));
  if (geometry) view->UpdateImageGeometry(3);
  view->OnImageEdited(true);
}

void ReportFilterError(int result) {
  // Results of zero or more count as success and show nothing. Of the negative ones, -2 gets the
  // out-of-memory text and the others the general failure text.
  if (result >= 0) return;
  ui::MessageBox(step_text(result == -2 ? u"ids_memory" : u"ids_actionfailed"), ui::MB_OK | ui::MB_ICONWARNING);
}

bool CommitWork(CVantorView* v, const QString& name, bool geometry, const PixelWork& work, std::uint64_t result_bytes,
                const std::function<void()>& after_step) {
  // The work gets a copy of the image, never the image itself, so a cancel, a failure or a lack of
  // memory returns false with the view's picture unchanged. Only when the result and its history
  // copy both exist does the calling thread swap the picture in and record the step.
  const kimage::Dib* source = v->image();
  if (!source || source->empty()) return false;
  // The history's first step gets its copy on the worker too, before anything changes.
  const bool wants_first = kviews::undo_wants_first(v);
  // A picture is at most what its header can count; beyond the free memory the system would let
  // the copies be made and end the program when they are filled.
  const std::uint64_t result = result_bytes ? result_bytes : source->size();
  // Counts the working copy, the optional first history copy, the result and its history copy. A
  // 100 MB picture with a result of equal size needs 300 MB, or 400 MB when the first copy is
  // wanted. A free amount of 0 switches this check off.
  const std::uint64_t need = source->size() * (wants_first ? 2 : 1) + 2 * result;
  const std::uint64_t free = kapp::available_memory_bytes();
  if (result > std::numeric_limits<std::uint32_t>::max() || (free && need > free)) {
    ReportFilterError(kWorkNoMemory);
    return false;
  }
  kimage::Dib first, image, history;
  int outcome = 0;
  // The source is read in place: the progress dialog is modal, so nothing edits it meanwhile.
  const kapp::ProgressRun run = RunOffThread(progress_parent(v), [&](kapp::ProgressJob& job) {
    // The resamplers stop between rows on Cancel and move the bar.
    const kimage::WorkWatch watch(job.cancel_address(), [&job](int percent) { job.post_progress(percent); });
    if (wants_first) first = source->clone();
    image = source->clone();
    if (image.empty()) return void(outcome = kWorkNoMemory);
    if (job.cancelled()) return;
    outcome = work(&image);
    // Drops a half-done result here on the worker. The copy for the history is made only from
    // finished work; if that copy fails, the outcome turns negative and the finished picture is
    // given up too, so there is no change without its step.
    if (outcome < 0 || job.cancelled()) return image.reset();
    history = image.clone();
    if (history.empty()) outcome = kWorkNoMemory;
  });
  // Kept even after a cancel or a failure: it shows the picture before any change, which is still
  // what the history's first step has to hold.
  if (!first.empty()) kviews::undo_fill_first_copy(v, std::move(first));
  // Has to come before the test for errors. Work that was stopped can return kWorkFailed and leave
  // an empty image, and a cancel by the user must not bring up an error message.
  if (run.cancelled) return false;
  if (outcome < 0 || image.empty()) {
    ReportFilterError(outcome < 0 ? outcome : kWorkFailed);
    return false;
  }
  // The order matters: after_step may write into the history entry that was just pushed, as the
  // crop does, and it runs before the geometry update and the edit notice so that both come after
  // its changes.
  v->ReplaceImage(std::move(image));
  kviews::undo_push_copy(v, name.toStdU16String(), std::move(history));
  if (after_step) after_step();
  if (geometry) v->UpdateImageGeometry(3);
  v->OnImageEdited(true);
  return true;
}

namespace {

// How often a wait for work that cannot stop itself looks at the Cancel.
constexpr int kStopPollMs = 10;

// What a command's menu item needs besides the edit check.
enum Rule : unsigned {
  // The bits of a row are joined by "and": each one that is set must hold. An "or" between formats
  // therefore needs a bit of its own, such as kDeepOr24.
  kAny = 0,
  kNotDeep = 1u << 0,
  kColour = 1u << 1,
  kNotColour = 1u << 2,
  k24 = 1u << 3,
  kDeepOr24 = 1u << 4,
  kDeepOr8Or24 = 1u << 5,
  k8Or24 = 1u << 6,
  kDeep24OrGrey8 = 1u << 7,
  kSelection = 1u << 8,
  kHooked = 1u << 9,  // enabled only while its hook is set
  // Not a rule: the hooked window takes no first history copy when it opens (it changes no pixels,
  // or its work takes the copy itself off this thread).
  kNoFirstCopy = 1u << 10,
};

bool rule_holds(const CVantorView* v, unsigned rule) {
  const kimage::Dib* d = v->image();
  // Without an image the depth is 0, so rules such as k24 and k8Or24 fail. kHooked and
  // kNoFirstCopy are not tested here: enabled and run_hook look at them.
  const unsigned bits = d ? d->bit_count() : 0;
  const bool deep = kimage::dib_is_deep_count(bits);
  if ((rule & kNotDeep) && deep) return false;
  if ((rule & kColour) && !kimage::dib_is_color(d)) return false;
  if ((rule & kNotColour) && kimage::dib_is_color(d)) return false;
  if ((rule & k24) && bits != 24) return false;
  if ((rule & kDeepOr24) && !(deep || bits == 24)) return false;
  if ((rule & kDeepOr8Or24) && !(deep || bits == 8 || bits == 24)) return false;
  if ((rule & k8Or24) && !(bits == 8 || bits == 24)) return false;
  if ((rule & kDeep24OrGrey8) && !(deep || bits == 24 || IsGrayPalette8(d))) return false;
  if ((rule & kSelection) && !(v->state() & kviews::kStateSelection)) return false;
  return true;
}

// Runs an operation (true on success) on a copy off the UI thread; on success the copy becomes the
// image and a step is made.
template <class Op>
void run_on_copy(CVantorView* v, const QString& name, bool geometry, Op op) {
  // Turns the yes or no of the operation into the result code that CommitWork expects. Callers may
  // capture their locals by reference, since CommitWork returns only after the work is over.
  CommitWork(v, name, geometry, [op](kimage::Dib* d) { return op(d) ? 0 : kWorkFailed; });
}

QString with_symbol(const char16_t* key, int angle) {
  return QStringLiteral("%1: %2%3").arg(step_text(key)).arg(angle).arg(step_text(u"ids_anglesym1"));
}

// One command: id, its rule, what it runs. The handler has passed the edit check and the rule.
struct Row {
  std::uint32_t id;
  unsigned rule;
  void (*run)(CVantorView*, const Row&);
  const char16_t* step;  // step-name key where the command has a fixed one
  // The angle in degrees for the rotate rows, 0 in the others.
  int arg;
  // Names a member of ProcessingHooks and not a function, so a hook set after the table was built
  // is still found. It is null in rows without kHooked and may be used only after that bit was
  // tested.
  std::function<bool(CVantorView*)> ProcessingHooks::*hook = nullptr;
};

void run_simple(CVantorView* v, const Row& r) {
  run_on_copy(v, step_text(r.step), false, [&r](kimage::Dib* d) {
    // A new row that uses run_simple needs its case here; without one the default reports a
    // failure and the picture stays as it was.
    switch (r.id) {
      case cmd::kGrayScale: return kimage::dib_to_gray(d) != 0;
      case cmd::kInvert: return kimage::dib_invert(d) != 0;
      case cmd::kFlipHorizontal: return kimage::dib_flip_horizontal(d) != 0;
      case cmd::kFlipVertical: return kimage::dib_flip_vertical(d) != 0;
      default: return false;
    }
  });
}

void run_rotate(CVantorView* v, const Row& r) {
  run_on_copy(v, with_symbol(u"ids_rotate", r.arg), true,
              [&r](kimage::Dib* d) { return kimage::dib_rotate(d, static_cast<float>(r.arg), 3) != 0; });
}

// Auto Level and Auto Contrast clip these fractions, in units of 1/10000.
void run_auto(CVantorView* v, const Row& r) {
  const bool level = r.id == cmd::kAutoLevel;
  // The settings are read here, before the work goes to the worker. The default of 50 gives 0.005
  // for the low end and 1 - 0.005 = 0.995 for the high end.
  const double lo = read_setting(u"Adjust", level ? u"low_level" : u"low_contrast", 50) / 10000.0;
  const double hi = 1.0 - read_setting(u"Adjust", level ? u"high_level" : u"high_contrast", 50) / 10000.0;
  run_on_copy(v, step_text(r.step), false, [&](kimage::Dib* d) {
    return (level ? kimage::dib_auto_level(d, lo, hi) : kimage::dib_auto_contrast(d, lo, hi)) != 0;
  });
}

void run_crop(CVantorView* v, const Row&) {
  if (!(v->state() & kviews::kStateSelection)) return;
  const kviews::FRect s = v->selection();
  // Edges are rounded to whole pixels, and right and bottom then step back to the last pixel
  // inside. A selection from 10.4 to 20.6 becomes 10 to 20, which is 11 columns. It must span at
  // least two pixels each way, or the next test ends the command.
  const int left = static_cast<int>(std::trunc(s.left + 0.5f));
  const int top = static_cast<int>(std::trunc(s.top + 0.5f));
  const int right = static_cast<int>(std::trunc(s.right + 0.5f)) - 1;
  const int bottom = static_cast<int>(std::trunc(s.bottom + 0.5f)) - 1;
  if (right <= left || bottom <= top) return;
  // The selection goes before the cut is tried and does not come back after a cancel. When it
  // starts outside the picture, clearing it is all that happens, and the viewport has to be
  // repainted here because no step will do it.
  v->clear_state_bits(kviews::kStateSelection);
  if (left < 0 || top < 0) {
    v->viewport()->update();
    return;
  }
  // The copies and the cut run on the worker like every other command: a large picture's take
  // seconds on a busy machine.
  CommitWork(
      v, step_text(u"ids_pdcrop"), true,
      [left, top, right, bottom](kimage::Dib* work) {
        return kimage::dib_crop(work, left, top, right, bottom) ? 0 : kWorkFailed;
      },
      0, [v, left, top] {
        // Runs only after a successful cut. The canvas offset grows by what was cut off at the
        // left and top: (5, 5) with a cut at (10, 20) becomes (15, 25).
        POINT origin = v->canvas_offset();
        origin.x += left;
        origin.y += top;
        v->set_canvas_offset(origin);
        // The last entry is the step CommitWork has just pushed. It gets the new offset as well,
        // so that picture and position stay together in the history.
        if (kviews::UndoHistory* h = kviews::UndoHistoryFind(v); h && !h->entries.empty()) {
          h->entries.back().offset_x = origin.x;
          h->entries.back().offset_y = origin.y;
        }
        v->layers().OffsetAll(left, top);
      });
}

void run_color_quantize(CVantorView* v, const Row&) {
  CClrQuantDlg dlg(static_cast<int>(v->image()->bit_count()), v);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  const int bits = dlg.bits;
  // A picture already at that depth has nothing to convert: no change and no step.
  const unsigned current = v->image()->bit_count();
  if (!kimage::dib_is_deep_count(current) && current == static_cast<unsigned>(bits)) return;
  QString name = step_text(u"ids_pdcolorquantize");
  // The translated name holds a "%d" for the depth, which is filled in by hand. A text without it
  // is used as it stands.
  const qsizetype at = name.indexOf(QLatin1String("%d"));
  if (at >= 0) name.replace(at, 2, QString::number(bits));
  CommitWork(v, name, true, [bits](kimage::Dib* work) {
    // Deep pictures go down to 24 bits first, since the quantizer is only given what comes out of
    // that. With 24 as the target the next test ends the work there; with 8 the 24-bit picture is
    // reduced further.
    if (kimage::dib_is_deep_count(work->bit_count())) {
      kimage::Dib converted = kimage::dib_deep_to_24(work);
      if (converted.empty()) return kWorkNoMemory;
      work->swap(converted);
    }
    if (bits == 24 && work->bit_count() == 24) return 0;  // a deep picture, now 24-bit
    return kimage::dib_color_quantize(work, bits) ? 0 : kWorkFailed;
  });
}

const char16_t* colour_key(int channel) {
  return channel == 2 ? u"ids_green" : channel == 3 ? u"ids_blue" : u"ids_red";
}

void run_color_channel(CVantorView* v, const Row& r) {
  CColorDlg dlg(v);
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  const int channel = dlg.channel;
  const bool filter = r.id == cmd::kFilterColor;
  // Extracting a channel also asks for a geometry update, filtering one does not.
  run_on_copy(v, QStringLiteral("%1: %2").arg(step_text(r.step), step_text(colour_key(channel))), !filter,
              [&](kimage::Dib* d) {
                return (filter ? kimage::dib_filter_color(d, channel) : kimage::dib_extract_color(d, channel)) != 0;
              });
}

// The filters that run at once: processable images only, others are told so.
void run_direct_filter(CVantorView* v, const Row& r) {
  // The menu rule lets every 8-bit picture through, also one with a coloured palette. Such a
  // picture is turned away here with a message instead of a greyed item.
  if (!IsProcessableDib(v->image())) {
    ui::MessageBox(step_text(u"ids_unsupportformat"), ui::MB_OK | ui::MB_ICONINFORMATION);
    return;
  }
  const std::uint32_t id = r.id;
  // The filter's own result code goes straight to CommitWork, so a negative value decides which
  // error text appears.
  CommitWork(v, step_text(r.step), false, [id](kimage::Dib* work) {
    switch (id) {
      case cmd::kWiener: return trevo_awf(work);
      case cmd::kLaplacianSharpen: return trevo_laplaciansharp(work);
      case cmd::kAmsr: return trevo_amsr(work);
      case cmd::kDeinterlace: return trevo_deinterlace(work);
      default: return kWorkFailed;
    }
  });
}

// The decolorization cannot stop part-way and takes a minute on a large picture: it runs on a
// thread of its own with its own copy, which a Cancel leaves to end by itself.
int decolor_stoppable(kimage::Dib* work) {
  struct Run {
    kimage::Dib in, out;
    int result = 0;
  };
  // Shared by this function and the thread. After a cancel this function returns at once, and the
  // thread's share keeps the pixels alive until the calculation has ended.
  auto run = std::make_shared<Run>();
  // Takes the pixels out of the caller's picture, so the thread never touches memory that
  // CommitWork may free. The picture stays empty until the result is swapped in at the end.
  run->in.swap(*work);
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  // The allocation budget is read on the calling thread and set again inside the new one. The
  // future must be fetched before the promise is moved into the thread.
  std::thread([run, budget = kimage::alloc::budget(), done = std::move(done)]() mutable {
    kimage::alloc::fail_after(budget);
    run->out = trevo_decolor(&run->in, &run->result);
    done.set_value();
  }).detach();
  while (ended.wait_for(std::chrono::milliseconds(kStopPollMs)) != std::future_status::ready)
    if (kimage::work_stopped()) return kWorkFailed;
  // An empty picture is a failure even if the code says 0, so it must not be passed on as success.
  // A negative code is kept for the choice of message.
  if (run->out.empty()) return run->result < 0 ? run->result : kWorkFailed;
  work->swap(run->out);
  return 0;
}

void run_decolor(CVantorView* v, const Row& r) {
  if (v->image()->bit_count() != 24) return;
  // The grey picture is a third of the colour one.
  CommitWork(
      v, step_text(r.step), true,
      [](kimage::Dib* work) { return decolor_stoppable(work); },
      v->image()->size() / 3 + 1024);
}

void run_adjust(CVantorView* v, const Row& r) {
  // The first history copy has to be taken before the dialog opens, while the pixels are still
  // unchanged. If the dialog returns false, no step is recorded.
  TakeFirstSnapshot(v);
  QString name;
  if (RunAdjustDialog(r.id, v, &name)) CommitStep(v, name);
}

void run_filter_dialog(CVantorView* v, const Row& r) {
  // Tested before the snapshot, so a picture the filter does not accept costs no copy.
  if (!FilterDialogAccepts(r.id, v->image())) return;
  TakeFirstSnapshot(v);
  QString name;
  if (RunFilterDialog(r.id, v, &name)) CommitStep(v, name);
}

void run_filter_sheet(CVantorView* v, const Row&) {
  TakeFirstSnapshot(v);
  // Unlike the single filter dialogs, no step is pushed here; the view is only told that the
  // picture was edited.
  if (RunFilterSheet(v)) v->OnImageEdited(true);
}

void run_hook(CVantorView* v, const Row& r) {
  const auto& hook = processing_hooks().*(r.hook);
  if (!hook) return;
  if (!(r.rule & kNoFirstCopy)) TakeFirstSnapshot(v);
  // The hook's return value is not used. Nothing is committed here after it returns, so a window
  // that changes pixels has to record its own step.
  hook(v);
}

using H = ProcessingHooks;
const std::vector<Row>& rows() {
  // Built once and never changed, so the pointers from row_of and the references held by running
  // work stay valid.
  static const std::vector<Row> r = {
      {cmd::kColorQuantize, kAny, run_color_quantize, nullptr, 0},
      {cmd::kGrayScale, kNotDeep | kColour, run_simple, u"ids_pdgray", 0},
      {cmd::kDecolor, kNotDeep | k24, run_decolor, u"ids_decolor", 0},
      {cmd::kBrightnessContrast, kNotDeep, run_adjust, nullptr, 0},
      {cmd::kAdjustColor, kNotDeep, run_adjust, nullptr, 0},
      {cmd::kHms, kNotDeep, run_adjust, nullptr, 0},
      {cmd::kGamma, kNotDeep, run_adjust, nullptr, 0},
      {cmd::kFilterColor, kAny, run_color_channel, u"ids_pdfiltercolor", 0},
      {cmd::kExtractColor, kNotDeep, run_color_channel, u"ids_pdextractcolor", 0},
      {cmd::kInvert, kAny, run_simple, u"ids_pdinvert", 0},
      {cmd::kFlipHorizontal, kAny, run_simple, u"ids_pdfliphorz", 0},
      {cmd::kFlipVertical, kAny, run_simple, u"ids_pdflipvert", 0},
      {cmd::kAutoLevel, kNotDeep, run_auto, u"ids_pdautolevel", 0},
      {cmd::kAutoContrast, kNotDeep, run_auto, u"ids_pdautocontrast", 0},
      {cmd::kRotate90, kNotDeep, run_rotate, nullptr, 90},
      {cmd::kRotate180, kNotDeep, run_rotate, nullptr, 180},
      {cmd::kRotate270, kNotDeep, run_rotate, nullptr, 270},
      {cmd::kCrop, kNotDeep | kSelection, run_crop, nullptr, 0},
      {cmd::kEdgePreservingSmooth, kDeepOr24, run_filter_dialog, nullptr, 0},
      {cmd::kDetailEnhance, kDeepOr24, run_filter_dialog, nullptr, 0},
      {cmd::kBilateral, kDeepOr8Or24, run_filter_dialog, nullptr, 0},
      {cmd::kNonLocalMeans, kNotDeep | k8Or24, run_filter_dialog, nullptr, 0},
      {cmd::kBm3d, kDeep24OrGrey8, run_filter_dialog, nullptr, 0},
      {cmd::kUnsharpMask, kDeepOr8Or24, run_filter_dialog, nullptr, 0},
      {cmd::kClahe, kNotDeep | k8Or24, run_filter_dialog, nullptr, 0},
      {cmd::kLocalColorCorrection, kNotDeep | k8Or24, run_filter_dialog, nullptr, 0},
      {cmd::kWiener, kDeepOr8Or24, run_direct_filter, u"ids_den", 0},
      {cmd::kLaplacianSharpen, kDeepOr8Or24, run_direct_filter, u"ids_sharpen", 0},
      {cmd::kAmsr, kDeepOr8Or24, run_direct_filter, u"ids_amsr", 0},
      {cmd::kDeinterlace, kDeepOr8Or24, run_direct_filter, u"ids_deinterlace", 0},
      {cmd::kFilterSheet, kNotDeep | k8Or24, run_filter_sheet, nullptr, 0},
      {cmd::kCurve, kNotDeep | kHooked, run_hook, nullptr, 0, &H::curve},
      {cmd::kRotateArbitrary, kNotDeep | kHooked | kNoFirstCopy, run_hook, nullptr, 0, &H::rotate_arbitrary},
      {cmd::kImageSize, kNotDeep | kHooked | kNoFirstCopy, run_hook, nullptr, 0, &H::image_size},
      {cmd::kHistogram, kNotDeep | kHooked | kNoFirstCopy, run_hook, nullptr, 0, &H::histogram},
      {cmd::kPseudoColor, kNotDeep | kNotColour | kHooked, run_hook, nullptr, 0, &H::pseudo_color},
      {cmd::kRange, kNotDeep | kHooked, run_hook, nullptr, 0, &H::range},
      {cmd::kBinary, kNotDeep | kHooked, run_hook, nullptr, 0, &H::binary},
      {cmd::kResolution, kHooked | kNoFirstCopy, run_hook, nullptr, 0, &H::resolution},
      {cmd::kDpi, kHooked | kNoFirstCopy, run_hook, nullptr, 0, &H::dpi},
  };
  return r;
}

const Row* row_of(std::uint32_t id) {
  for (const Row& r : rows())
    if (r.id == id) return &r;
  return nullptr;
}

bool enabled(const CVantorView* v, const Row& r) {
  if (!v->CanEdit() || !rule_holds(v, r.rule)) return false;
  // The rule bit is tested first, because rows without kHooked have a null member pointer that
  // must not be followed. Menu state and command handler both ask this function, so they cannot
  // disagree.
  return !(r.rule & kHooked) || static_cast<bool>(processing_hooks().*(r.hook));
}

// The view's status-bar panes.
namespace pane {
constexpr std::uint32_t kPath = 149, kZoom = 152, kSize = 154, kSelection = 156, kDepth = 158;
}

QString resolution_text(double resolution) {
  if (resolution <= 0) return QStringLiteral("NA");
  const kmeasure::UnitTable& u = kmeasure::Units();
  const int digits = u.decimals + 1;
  const int slot = u.lengthUnit;
  // Without a usable length unit the value is shown per metre, which also avoids dividing by a
  // ratio of 0. With a ratio of 1000, a resolution of 4000 p/m reads as 4 per unit, with one
  // decimal more than the units' own setting.
  if (slot <= 0 || u.slots[static_cast<std::size_t>(slot)].ratio <= 0)
    return QStringLiteral("%1 p/m").arg(resolution, 0, 'f', digits);
  const kmeasure::UnitSlot& s = u.slots[static_cast<std::size_t>(slot)];
  return QStringLiteral("%1 p/%2").arg(resolution / s.ratio, 0, 'f', digits).arg(QString::fromUtf16(s.abbreviation));
}

void status_pane(const CVantorView* v, ui::CommandState& s) {
  const kimage::Dib* d = v->image();
  if (!d) return s.SetText(QString());
  const QString mul = step_text(u"ids_mul");
  switch (s.id) {
    case pane::kPath: return s.SetText(QString::fromStdU16String(v->path()));
    case pane::kZoom: {
      const kviews::Ratio z = v->zoom();
      // Half the denominator is added to round to the nearest percent: a zoom of 2/3 gives (200 +
      // 1) / 3 = 67. The product is made in 64 bits, and a zero denominator shows 0.
      const int percent = z.den ? static_cast<int>((static_cast<std::int64_t>(z.num) * 100 + z.den / 2) / z.den) : 0;
      return s.SetText(QStringLiteral("%1: %2%").arg(step_text(u"ids_zoom")).arg(percent));
    }
    case pane::kSize: return s.SetText(QStringLiteral("%1 %2 %3").arg(d->width()).arg(mul).arg(std::abs(d->height())));
    case pane::kSelection: {
      if (!(v->state() & kviews::kStateSelection)) return s.SetText(QString());
      const kviews::FRect r = v->selection();
      // Rounds like run_crop, so the pane shows the size a crop would keep: 10.4 to 20.6 reads as
      // 21 - 10 = 11.
      auto round = [](float e) { return static_cast<int>(std::trunc(e + 0.5f)); };
      return s.SetText(QStringLiteral("%1: %2 %3 %4")
                           .arg(step_text(u"ids_selection"))
                           .arg(round(r.right) - round(r.left))
                           .arg(mul)
                           .arg(round(r.bottom) - round(r.top)));
    }
    case pane::kDepth: {
      const QString bpp = QStringLiteral("%1: %2").arg(step_text(u"ids_bpp")).arg(d->bit_count());
      if (kapp::IsAstronomyEdition) return s.SetText(bpp);
      return s.SetText(
          QStringLiteral("%1, %2: %3").arg(bpp, step_text(u"ids_res"), resolution_text(v->save_info().resolution)));
    }
    default: return s.SetText(QString());
  }
}

}  // namespace

void install_image_commands() {
  // A second call does nothing, so the commands are not registered twice.
  static bool done = false;
  if (done) return;
  done = true;
  register_command_icons();
  std::vector<ui::CommandTable::Entry> e;
  for (const Row& r : rows()) {
    const std::uint32_t id = r.id;
    // Each command gets two entries with the same id: this one runs it, the next one sets its
    // enabled state. Neither captures anything; the row is looked up by id when the entry is
    // called.
    e.push_back({id,
                 id,
                 0,
                 [](ui::CommandTarget* t, std::uint32_t cid) {
                   // The entries are added to CVantorView's own table below, which is what makes
                   // this cast valid.
                   auto* v = static_cast<CVantorView*>(t);
                   const Row* row = row_of(cid);
                   // An accelerator reaches the handler even when the item is disabled.
                   if (row && enabled(v, *row)) row->run(v, *row);
                 },
                 {}});
    e.push_back({id, id, 0, {}, [](ui::CommandTarget* t, ui::CommandState& s) {
                   const Row* row = row_of(s.id);
                   s.Enable(row && enabled(static_cast<CVantorView*>(t), *row));
                 }});
  }
  for (std::uint32_t id : {pane::kPath, pane::kZoom, pane::kSize, pane::kSelection, pane::kDepth})
    e.push_back({id, id, 0, {}, [](ui::CommandTarget* t, ui::CommandState& s) {
                   // The panes have a state function but no handler, and share status_pane, which
                   // tells them apart by id.
                   status_pane(static_cast<CVantorView*>(t), s);
                 }});
  CVantorView::AddCommands(std::move(e));
  // Auto Correction only edits the settings the two automatic corrections read: the main frame
  // answers it, with or without an image.
  kapp::add_frame_commands({{cmd::kAutoCorrection,
                             cmd::kAutoCorrection,
                             0,
                             [](ui::CommandTarget*, std::uint32_t) {
                               CAutoClippingDlg dlg(kapp::frame_widget());
                               dlg.DoModal();
                             },
                             {}}});
}

}  // namespace kproc

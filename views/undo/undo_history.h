// The undo history of the image views: one list of named states per view, shown in the history
// pane (history_pane.h). Image histories keep a full copy of the image per step; segmentation
// histories keep only the names of their split steps (the segmentation replays them).
//
// The history knows its views only as opaque pointers and reaches them through the callbacks they
// register. UI thread only; no step or memory limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/dib.h"

namespace kviews {

// Kinds of steps; all steps of one history have the kind of the first.
inline constexpr int kUndoImageStep = 0;
inline constexpr int kUndoSegmentationStep = 1;

// Name and title fields in UTF-16 units, each including the terminating zero of the stored form.
inline constexpr std::size_t kUndoNameUnits = 80;
inline constexpr std::size_t kUndoTitleUnits = 260;

// One step.
struct UndoEntry {
  int kind = kUndoImageStep;
  std::uint64_t size = 0;  // byte size of the image copy, 0 when there is none
  kimage::Dib image;       // empty for segmentation steps and for entry 0 until it is filled
  int offset_x = 0;        // the view's canvas offset in this state
  int offset_y = 0;
  std::u16string name;  // at most kUndoNameUnits - 1 units
};

// What the history asks of a view. Every callback gets the view pointer it was registered with and
// must leave the history alone while it runs.
struct UndoCallbacks {
  // Puts step `index` back into the view; non-zero on success. An image step without image (entry
  // 0 before it is filled) restores nothing and gives 0.
  std::function<int(void* view, const UndoEntry& entry, int index)> restore_step;
  // Replaces the view's image by a copy of `image`; non-zero on success, 0 for an empty image.
  std::function<int(void* view, const kimage::Dib& image)> restore_image;
  // Opens a copy of the image in a new untitled image window.
  std::function<void(const kimage::Dib& image)> open_copy;
  // A copy of the view's current image; empty without image or memory.
  std::function<kimage::Dib(void* view)> snapshot;
  // Segmentation histories: the split steps at `indices` (descending) were removed.
  std::function<void(void* view, int kind, std::span<const int> indices)> remove_split_steps;
};

// One history: the owner, the current step (-1, all bits set, while there is none) and the steps,
// oldest first.
struct UndoHistory {
  void* view = nullptr;
  std::uint32_t current = 0xFFFFFFFFu;
  std::u16string title;  // the view's path at registration
  std::vector<UndoEntry> entries;
  UndoCallbacks callbacks;

  int kind() const { return entries.empty() ? kUndoImageStep : entries.front().kind; }
  bool has_current() const { return current < entries.size(); }
};

// Appends a history for the view: no steps, current -1, the title copied.
void UndoHistoryRegister(std::u16string_view title, void* view, UndoCallbacks callbacks);

// Appends a step after dropping the redo tail; the new step becomes current. Kind 0 needs a
// non-empty image, which is copied (but not for the first step: entry 0 is filled when first
// needed, see UndoHistoryFillFirst). 1 when a step was appended, 0 when nothing was done (no
// history for the view, no image for kind 0, or the copy failed; the redo tail is gone then and
// the current step is the last one).
int UndoHistoryPush(void* view, std::u16string_view name, const kimage::Dib* image, int kind);
// The same for an image step whose copy was made already (on a worker, for a large picture): the
// step keeps `copy` itself.
int UndoHistoryPushCopy(void* view, std::u16string_view name, kimage::Dib copy);
// UndoHistoryPush with kind 0 (the image-processing library's push callback).
int UndoHistoryPushImage(void* view, std::u16string_view name, const kimage::Dib* image);
// Every image command calls this before its first change of the image: while the history holds
// exactly one step and that step has no image, a copy of `image` is stored into it. 1 when it was
// filled.
int UndoHistoryFillFirst(void* view, const kimage::Dib& image);
// The same in two halves, for a copy made on a worker: whether the first step still wants its copy,
// and filling it with one made already.
bool UndoHistoryWantsFirst(void* view);
int UndoHistoryFillFirstCopy(void* view, kimage::Dib copy);
// Drops the newest step of a history with at least 2 steps; when that was the current one, the
// step before it becomes current and is restored (the image-processing library's drop callback).
void UndoHistoryDropLast(void* view);
// Shows the view's history in the pane; null empties the pane.
void UndoHistoryShow(void* view);
// Puts the current step's image back into the view (the preview dialogs, before each preview).
// 1 on success; 0 without history or callback, for a step without image (entry 0 before it is
// filled, every segmentation step) and when the restore failed.
int UndoHistoryRestoreCurrent(void* view);
// Jumps to step `index` of the shown history and restores it; 1 on success, 0 when the index is
// not a step or the restore failed (the step stays current then).
int UndoHistorySelect(int index);
// The view is being destroyed: its histories and their images go. When the pane showed it, or
// when no history is left, the pane empties.
void UndoHistoryDestroy(void* view);

// The first history of the view (the one every operation uses), or null.
UndoHistory* UndoHistoryFind(void* view);
// The view whose history the pane shows, or null.
void* UndoHistoryCurrentView();
// How many histories exist (one per registration).
std::size_t UndoHistoryCount();

// Pane commands over the shown history, as its toolbar runs them.
void UndoHistoryBackward();
void UndoHistoryForward();
// Opens the current step's image as a new window (entry 0 filled from the view first).
void UndoHistoryCopyCurrent();
// Removes the steps at the given rows (entry 0 never), restoring the new current step when the
// current one went, and renumbers the rest.
void UndoHistoryRemoveRows(std::vector<int> rows);
// The image of step `index` to drag out (entry 0 filled first for image steps), or null when the
// step has none.
const kimage::Dib* UndoHistoryDragImage(int index);

}  // namespace kviews

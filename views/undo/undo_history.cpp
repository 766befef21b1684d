/*
 * Keeps a list of undo steps for each registered view and mirrors the list of one view, the
 * current one, into the registered HistoryList. Pushing a step cuts off the redo tail and makes
 * the new step current; moving between steps changes the current index and asks the view, through
 * its callbacks, to restore that step. All functions share one static state and find a history by
 * its view pointer, so a view has to be registered before steps are pushed and destroyed before
 * its address is used again. Histories that are not shown change in the same way, only without
 * list calls.
 */
#include "views/undo/undo_history.h"

#include <algorithm>
#include <functional>

#include "views/undo/history_list.h"

namespace kviews {
namespace {

// The records own their images; the views and the list are only pointed to. Adding or erasing a
// record can move the others, so a pointer from UndoHistoryFind must not be kept across either.
struct HistoryState {
  std::vector<UndoHistory> histories;  // one record per registration
  void* current_view = nullptr;        // the view the pane shows
  detail::HistoryList* list = nullptr;
};

HistoryState& state() {
  static HistoryState s;
  return s;
}

// The list, when it shows this history.
detail::HistoryList* list_of(const UndoHistory* h) {
  // A null result is normal, for a history in the background or when no pane exists, and callers
  // then skip the list calls.
  HistoryState& s = state();
  return h && s.list && h->view == s.current_view ? s.list : nullptr;
}

void changed(const UndoHistory* h) {
  if (detail::HistoryList* l = list_of(h)) l->HistoryChanged();
}

int current_row(const UndoHistory& h) { return h.has_current() ? static_cast<int>(h.current) : -1; }

// At most `units` UTF-16 units, never ending on the first half of a surrogate pair.
std::u16string clamp_units(std::u16string_view s, std::size_t units) {
  // The last unit is checked only when something is cut off. With a limit of 3, two letters
  // followed by a surrogate pair first give n = 3, which ends on the high half, so n becomes 2 and
  // only the letters remain.
  std::size_t n = std::min(s.size(), units);
  if (n < s.size() && n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
  return std::u16string(s.substr(0, n));
}

int restore(UndoHistory& h, std::uint32_t index) {
  if (!h.callbacks.restore_step || index >= h.entries.size()) return 0;
  return h.callbacks.restore_step(h.view, h.entries[index], static_cast<int>(index));
}

// Entry 0 of an image history gets the view's current image when it has none yet.
void fill_first_from_view(UndoHistory& h) {
  if (h.entries.empty() || h.entries[0].kind != kUndoImageStep || !h.entries[0].image.empty()) return;
  if (!h.callbacks.snapshot) return;
  kimage::Dib copy = h.callbacks.snapshot(h.view);
  if (copy.empty()) return;
  // The size is read before the move, which may leave the source empty.
  h.entries[0].size = copy.size();
  h.entries[0].image = std::move(copy);
}

UndoHistory* shown() { return UndoHistoryFind(state().current_view); }

}  // namespace

namespace detail {
void SetHistoryListWindow(HistoryList* list) { state().list = list; }
HistoryList* HistoryListWindow() { return state().list; }
}  // namespace detail

UndoHistory* UndoHistoryFind(void* view) {
  if (!view) return nullptr;
  for (UndoHistory& h : state().histories)
    if (h.view == view) return &h;
  return nullptr;
}

void* UndoHistoryCurrentView() { return state().current_view; }
std::size_t UndoHistoryCount() { return state().histories.size(); }

void UndoHistoryRegister(std::u16string_view title, void* view, UndoCallbacks callbacks) {
  UndoHistory h;
  h.view = view;
  h.title = clamp_units(title, kUndoTitleUnits - 1);
  h.callbacks = std::move(callbacks);
  state().histories.push_back(std::move(h));
}

namespace {
// A non-null `copy` is the same image as `image`, owned by the caller and free to be moved from;
// otherwise the image is cloned. An image step needs a non-empty image even as entry 0, where it
// is checked but not stored.
int push_step(void* view, std::u16string_view name, const kimage::Dib* image, kimage::Dib* copy, int kind) {
  if (kind == kUndoImageStep && (!image || image->empty() || image->size() == 0)) return 0;
  UndoHistory* h = UndoHistoryFind(view);
  if (!h) return 0;
  detail::HistoryList* list = list_of(h);
  // The redo tail goes; nothing goes while there is no current step.
  while (h->has_current() && h->current + 1 < h->entries.size()) {
    // With five entries and step 2 current, rows 4 and 3 go, last first. The row goes before its
    // entry, because removing a selected row can run the pane's update handlers, which read the
    // history.
    if (list) list->DeleteRow(static_cast<int>(h->entries.size() - 1));
    h->entries.pop_back();
  }
  UndoEntry e;
  e.kind = kind;
  // Entry 0 stays without image until it is first needed.
  if (!h->entries.empty() && image && !image->empty()) {
    e.image = copy ? std::move(*copy) : image->clone();
    if (e.image.empty()) {
      // The copy failed, but the redo tail may already be gone, so the Forward button has to be
      // refreshed even though no step was added.
      changed(h);
      return 0;  // the current step is still the last one
    }
    e.size = e.image.size();
  }
  e.name = clamp_units(name, kUndoNameUnits - 1);
  h->entries.push_back(std::move(e));
  h->current = static_cast<std::uint32_t>(h->entries.size() - 1);
  if (list) {
    list->InsertRow(static_cast<int>(h->current), static_cast<int>(h->current) + 1, h->entries.back().name);
    list->MarkCurrent(static_cast<int>(h->current));
  }
  changed(h);
  return 1;
}

}  // namespace

int UndoHistoryPush(void* view, std::u16string_view name, const kimage::Dib* image, int kind) {
  return push_step(view, name, image, nullptr, kind);
}

int UndoHistoryPushCopy(void* view, std::u16string_view name, kimage::Dib copy) {
  return push_step(view, name, &copy, &copy, kUndoImageStep);
}

int UndoHistoryPushImage(void* view, std::u16string_view name, const kimage::Dib* image) {
  return UndoHistoryPush(view, name, image, kUndoImageStep);
}

// True only between the first and the second push: later the first entry can no longer be filled
// this way.
bool UndoHistoryWantsFirst(void* view) {
  const UndoHistory* h = UndoHistoryFind(view);
  return h && h->entries.size() == 1 && h->entries[0].kind == kUndoImageStep && h->entries[0].image.empty();
}

int UndoHistoryFillFirstCopy(void* view, kimage::Dib copy) {
  if (copy.empty() || !UndoHistoryWantsFirst(view)) return 0;
  UndoHistory* h = UndoHistoryFind(view);
  UndoEntry& first = h->entries[0];
  first.size = copy.size();
  first.image = std::move(copy);
  changed(h);
  return 1;
}

int UndoHistoryFillFirst(void* view, const kimage::Dib& image) {
  // Tested before cloning to spare a large copy that would be thrown away. The called function
  // tests again, which also covers a clone that came out empty.
  if (image.empty() || !UndoHistoryWantsFirst(view)) return 0;
  return UndoHistoryFillFirstCopy(view, image.clone());
}

void UndoHistoryDropLast(void* view) {
  UndoHistory* h = UndoHistoryFind(view);
  if (!h || h->entries.size() < 2) return;
  const std::uint32_t last = static_cast<std::uint32_t>(h->entries.size() - 1);
  // With three entries and step 2 current, the index drops to 1 and step 1 is restored in the
  // view. If an earlier step is current, the view is left alone and only the last entry goes.
  const bool moved = h->current == last;
  if (moved) --h->current;
  h->entries.pop_back();
  if (moved) restore(*h, h->current);
  if (detail::HistoryList* list = list_of(h)) {
    list->DeleteRow(static_cast<int>(last));
    list->MarkCurrent(current_row(*h));
  }
  changed(h);
}

void UndoHistoryShow(void* view) {
  HistoryState& s = state();
  if (s.list) s.list->DeleteAllRows();
  s.current_view = view;
  UndoHistory* h = UndoHistoryFind(view);
  if (s.list && h) {
    for (std::size_t i = 0; i < h->entries.size(); ++i)
      s.list->InsertRow(static_cast<int>(i), static_cast<int>(i) + 1, h->entries[i].name);
    s.list->MarkCurrent(current_row(*h));
  }
  // Called directly, not through changed(), since there may be no history for the view and the
  // buttons must then be disabled.
  if (s.list) s.list->HistoryChanged();
}

int UndoHistoryRestoreCurrent(void* view) {
  UndoHistory* h = UndoHistoryFind(view);
  if (!h || !h->has_current() || !h->callbacks.restore_image) return 0;
  const UndoEntry& e = h->entries[h->current];
  if (e.image.empty()) return 0;
  return h->callbacks.restore_image(h->view, e.image) ? 1 : 0;
}

int UndoHistorySelect(int index) {
  UndoHistory* h = shown();
  if (!h || index < 0 || static_cast<std::size_t>(index) >= h->entries.size()) return 0;
  // The mark is set even when the step is already current, but the view is not restored again in
  // that case.
  if (detail::HistoryList* list = list_of(h)) list->MarkCurrent(index);
  const auto n = static_cast<std::uint32_t>(index);
  if (n == h->current) return 1;
  h->current = n;
  const int r = restore(*h, n);
  changed(h);
  return r ? 1 : 0;
}

void UndoHistoryDestroy(void* view) {
  HistoryState& s = state();
  // Every record of the view goes: one left behind would be found by a later view at the same
  // address.
  std::erase_if(s.histories, [view](const UndoHistory& h) { return h.view == view; });
  if (view == s.current_view || s.histories.empty()) {
    // The view is forgotten before the rows go, so update handlers that run while the list empties
    // find no history.
    if (view == s.current_view) s.current_view = nullptr;
    if (s.list) {
      s.list->DeleteAllRows();
      s.list->HistoryChanged();
    }
  }
}

void UndoHistoryBackward() {
  UndoHistory* h = shown();
  if (!h || !h->has_current() || h->current == 0) return;
  --h->current;
  restore(*h, h->current);
  if (detail::HistoryList* list = list_of(h)) list->MarkCurrent(current_row(*h));
  changed(h);
}

void UndoHistoryForward() {
  UndoHistory* h = shown();
  if (!h || !h->has_current() || h->current + 1 >= h->entries.size()) return;
  ++h->current;
  // A failed restore leaves the marks where they were.
  if (restore(*h, h->current))
    if (detail::HistoryList* list = list_of(h)) list->MarkCurrent(current_row(*h));
  changed(h);
}

void UndoHistoryCopyCurrent() {
  UndoHistory* h = shown();
  if (!h || h->entries.empty()) return;
  // Entry 0 is pushed without its image, so it is fetched now, before the current entry is
  // examined.
  fill_first_from_view(*h);
  if (!h->has_current() || !h->callbacks.open_copy) return;
  const UndoEntry& e = h->entries[h->current];
  if (!e.image.empty()) h->callbacks.open_copy(e.image);
}

void UndoHistoryRemoveRows(std::vector<int> rows) {
  UndoHistory* h = shown();
  if (!h || h->entries.size() < 2) return;
  // Highest row first, so an erase does not shift the rows still to come. Duplicates must go, or
  // the second one would remove the entry that moved up into its place.
  std::sort(rows.begin(), rows.end(), std::greater<>());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  detail::HistoryList* list = list_of(h);
  const bool image_history = h->kind() == kUndoImageStep;
  bool current_removed = false;
  std::vector<int> removed;
  for (int row : rows) {
    if (row < 1 || static_cast<std::size_t>(row) >= h->entries.size()) continue;  // entry 0 stays
    if (list) list->DeleteRow(row);
    h->entries.erase(h->entries.begin() + row);
    const auto r = static_cast<std::uint32_t>(row);
    if (h->current == r) current_removed = true;
    // Keeps the index on the same entry, or on the one before it if that entry went. With five
    // entries, step 3 current and rows 3 and 1 removed, it goes from 3 to 2 to 1; entries 0, 2 and
    // 4 remain, and index 1 is the former entry 2.
    if (h->current >= r && h->current > 0) --h->current;
    removed.push_back(row);
  }
  if (removed.empty()) return;
  if (image_history) {
    // The view changes only if the step it showed was removed; otherwise its content still fits
    // the current entry.
    if (current_removed) restore(*h, h->current);
  } else if (h->callbacks.remove_split_steps && h->has_current()) {
    // Row i is split step i - 1.
    for (int& i : removed) --i;
    // The numbers are passed highest first: removed rows 3 and 1 arrive as split steps 2 and 0.
    h->callbacks.remove_split_steps(h->view, h->entries[h->current].kind, removed);
  }
  if (list) {
    list->MarkCurrent(current_row(*h));
    // Deleting leaves gaps in the number column, such as 1, 3, 5, which become 1, 2, 3 again.
    list->Renumber();
  }
  changed(h);
}

// The result points into the history and is valid only until the entry or its record is moved or
// erased. An image entry 0 may first be filled from the view; a step that still has no image gives
// null.
const kimage::Dib* UndoHistoryDragImage(int index) {
  UndoHistory* h = shown();
  if (!h || index < 0 || static_cast<std::size_t>(index) >= h->entries.size()) return nullptr;
  if (h->entries[static_cast<std::size_t>(index)].kind == kUndoImageStep) fill_first_from_view(*h);
  const UndoEntry& e = h->entries[static_cast<std::size_t>(index)];
  return e.image.empty() || e.size == 0 ? nullptr : &e.image;
}

}  // namespace kviews

#include "views/view_undo.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include "outside/tavrin/tavrin.h"
#include "views/undo/undo_history.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kviews {

namespace {
CVantorView* as_view(void* v) { return static_cast<CVantorView*>(v); }

UndoCallbacks callbacks() {
  UndoCallbacks cb;
  cb.restore_step = [](void* v, const UndoEntry& e, int) {
    return as_view(v)->RestoreUndoEntry(e.image.empty() ? nullptr : &e.image, e.kind, POINT{e.offset_x, e.offset_y})
               ? 1
               : 0;
  };
  cb.restore_image = [](void* v, const kimage::Dib& image) { return as_view(v)->UndoRestoreImage(&image) ? 1 : 0; };
  cb.open_copy = [](const kimage::Dib& image) {
    if (view_services().open_copy && !image.empty()) view_services().open_copy(image.clone(), nullptr);
  };
  cb.snapshot = [](void* v) { return as_view(v)->UndoSnapshot(); };
  // Split steps belong to the counting tools' segmentation, which keeps its own states.
  cb.remove_split_steps = [](void*, int, std::span<const int>) {};
  return cb;
}

// Files open side by side and their images arrive in any order: the pane keeps showing the
// history of the window in front, not of the one whose image came last.
bool is_front_window(CVantorView* v) {
  auto* sub = v->frame() ? qobject_cast<QMdiSubWindow*>(v->frame()->parentWidget()) : nullptr;
  QMdiArea* area = sub ? sub->mdiArea() : nullptr;
  return !area || !area->currentSubWindow() || area->currentSubWindow() == sub;
}
}  // namespace

void undo_restart(CVantorView* v, const std::u16string& title) {
  UndoHistoryDestroy(v);
  UndoHistoryRegister(title, v, callbacks());
}

void undo_push_open(CVantorView* v) {
  if (is_front_window(v)) UndoHistoryShow(v);
  UndoHistoryPush(v, tavrin_string(u"ids_open"), v->image(), kUndoImageStep);
}

void undo_fill_first(CVantorView* v) {
  if (v->image()) UndoHistoryFillFirst(v, *v->image());
}

bool undo_wants_first(CVantorView* v) { return UndoHistoryWantsFirst(v); }

void undo_fill_first_copy(CVantorView* v, kimage::Dib copy) { UndoHistoryFillFirstCopy(v, std::move(copy)); }

int undo_push(CVantorView* v, const std::u16string& name, const kimage::Dib* image, int kind) {
  return UndoHistoryPush(v, name, image, kind);
}

int undo_push_copy(CVantorView* v, const std::u16string& name, kimage::Dib copy) {
  return UndoHistoryPushCopy(v, name, std::move(copy));
}

void undo_show(CVantorView* v) { UndoHistoryShow(v); }

void undo_destroy(CVantorView* v) { UndoHistoryDestroy(v); }

}  // namespace kviews

/*
 * Ties the analysis dialogs to the program through command tables, shell hooks and a notice sink,
 * all set by one start-up call. For a colour composite, either an image window or the thumbnail
 * strip gathers entries from open views, marks those views as in use and passes the list to the
 * single composite dialog. Notices of the dialog's changes come back through the sink, which
 * opens, refreshes or closes the result window and takes the marks off. Commands test their
 * conditions for the enabled state, and mostly once more when run.
 */
#include "analysis/install.h"

#include <QPoint>

#include "analysis/analysis_commands.h"
#include "analysis/command_icons.h"
#include "analysis/composite/composite_dialog.h"
#include "analysis/composite/dye_file.h"
#include "analysis/composite/dye_list_dialog.h"
#include "analysis/count/export_options_dialog.h"
#include "analysis/count_commands.h"
#include "analysis/histogram_feed.h"
#include "analysis/manual_count_commands.h"
#include "analysis/surface/surface_dialog.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "views/strip_commands.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kanalysis {

namespace {

// The unchecked cast holds because the commands that use it are registered through
// CVantorView::AddCommands.
kviews::CVantorView* view_of(ui::CommandTarget* t) { return static_cast<kviews::CVantorView*>(t); }

bool can_plot(const kviews::CVantorView* v) {
  return v->kind() == kviews::kKindStill && v->CanEdit() && v->image() && v->image()->bit_count() == 24;
}

// Takes 24-bit pictures, and 8-bit ones for which dib_is_color gives 0. Null gives false, so
// callers can pass a view's image untested.
bool composite_format(const kimage::Dib* d) {
  return d && (d->bit_count() == 24 || (d->bit_count() == 8 && kimage::dib_is_color(d) == 0));
}

// Looks the handle up among the open image views instead of keeping a pointer, so a window closed
// in the meantime gives null.
kviews::CVantorView* view_by_handle(ui::Hwnd h) {
  if (h == ui::Hwnd::null) return nullptr;
  for (kviews::CVantorView* v : kviews::CVantorView::image_views())
    if (v->hwnd() == h) return v;
  return nullptr;
}

// The result window of the composite: the first change opens it, later ones replace its image.
long show_composite(CompositeNotice& n, int kind) {
  switch (kind) {
    case kNoticeChanged: {
      if (!n.composite) return -1;
      // The window takes its picture by move, so it gets a clone and the notice's composite stays
      // intact.
      kimage::Dib copy = n.composite->clone();
      if (copy.empty()) return -1;
      kviews::CVantorView* v = view_by_handle(n.result_window);
      if (v) v->ReplaceImage(std::move(copy));
      else v = kviews::OpenImageInNewWindow(std::move(copy));
      if (!v) return -1;
      v->SetResolution(n.resolution);
      v->set_composite_mark(true);
      // Written back through the reference: a later change carrying this handle replaces the
      // picture here instead of opening another window.
      n.result_window = v->hwnd();
      return 0;
    }
    case kNoticeRestart:
      if (kviews::CVantorView* v = view_by_handle(n.result_window)) {
        // A marked window is kept open, so the mark comes off before the frame is told to close.
        v->set_composite_mark(false);
        ui::SendMessage(v->frame()->hwnd(), kapp::msg::kFrameCloseNow);
      }
      n.result_window = ui::Hwnd::null;
      return 0;
    default:
      // Any other kind ends the use of the pictures: sources and result alike lose their marks.
      for (kviews::CVantorView* v : kviews::CVantorView::image_views()) v->set_composite_mark(false);
      return 0;
  }
}

// Every image window of the reference's size and kind of pixels, in opening order; each is marked
// so that it stays open while the composite uses it.
std::vector<CompositeEntry> composite_entries(const kviews::CVantorView* ref) {
  std::vector<CompositeEntry> entries;
  // Not tested for null here: run_composite has already passed this image through
  // composite_format.
  const kimage::Dib* r = ref->image();
  for (kviews::CVantorView* v : kviews::CVantorView::image_views()) {
    const kimage::Dib* d = v->image();
    // Only the sizes must agree, not the depths: beside a 24-bit reference of 1920x1080, an 8-bit
    // grey 1920x1080 picture is taken and a 1920x1200 one skipped.
    if (!composite_format(d) || d->width() != r->width() || d->height() != r->height()) continue;
    const std::u16string name = v->titled() ? v->path() : v->TitleText().toStdU16String();
    entries.push_back({name, d, v->save_info().resolution});
    v->set_composite_mark(true);
  }
  return entries;
}

void run_composite(kviews::CVantorView* v) {
  if (!composite_format(v->image()) || v->composite_mark() || CDialogColorComposite::exists()) return;
  QWidget* owner = kapp::frame() ? kapp::frame_widget() : v->window();
  CDialogColorComposite& dlg = CDialogColorComposite::instance(owner);
  if (!dlg.ShowForImages(owner, composite_entries(v))) return;
  dlg.adjustSize();
  // Needs the size adjustSize has just set: with the owner's centre at (960, 540), a 400x300
  // dialog goes to (760, 390).
  dlg.move(owner->geometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
  dlg.show();
}

// The thumbnail strip's composite: the selected pictures in the order they were selected, of the
// first usable one's size.
bool strip_composite_enabled(const kviews::StripPicks& picks) {
  const auto sel = picks.selected_images();
  if (sel.empty() || CDialogColorComposite::exists()) return false;
  const kviews::CVantorView* first = sel.front();
  return !first->composite_mark() && composite_format(first->image());
}

void run_strip_composite(const kviews::StripPicks& picks) {
  if (CDialogColorComposite::exists()) return;
  std::vector<CompositeEntry> entries;
  const kimage::Dib* first = nullptr;
  for (kviews::CVantorView* v : picks.selected_images_by_order()) {
    const kimage::Dib* d = v->image();
    if (!composite_format(d)) continue;
    // Selected in the order 800x600, 1024x768, 800x600, the first sets the size, the second is
    // left out and the third joins.
    if (!first) first = d;
    else if (d->width() != first->width() || d->height() != first->height()) continue;
    const std::u16string name = v->titled() ? v->path() : v->TitleText().toStdU16String();
    entries.push_back({name, d, v->save_info().resolution});
    v->set_composite_mark(true);
  }
  if (entries.empty()) return;
  QWidget* owner = picks.owner;
  CDialogColorComposite& dlg = CDialogColorComposite::instance(owner);
  if (!dlg.ShowForImages(owner, entries)) return;
  dlg.adjustSize();
  if (owner) dlg.move(owner->geometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
  dlg.show();
}

}  // namespace

void install_analysis_tools() {
  register_command_icons();
  install_count_commands();
  install_manual_count_commands();
  set_composite_notice_sink(show_composite);
  install_histogram_pane();
  if (!kapp::IsAstronomyEdition) EnsureUserDyeFile();
  // The exists test comes first, so instance is not called with a null owner when there is no
  // dialog to close.
  kapp::shell_hooks().close_composite_window = [] {
    if (CDialogColorComposite::exists()) CDialogColorComposite::instance(nullptr).DestroyWindow();
  };
  kviews::register_strip_command(cmd::kColorComposite, {strip_composite_enabled, run_strip_composite});
  kviews::view_services().export_options = [](int height, QWidget* owner) {
    CExportOptionsDlg dlg(height, owner);
    return dlg.DoModal() == static_cast<int>(ui::IDOK);
  };
  kviews::CVantorView::AddCommands({
      {cmd::kSurfacePlot, cmd::kSurfacePlot, 0,
       [](ui::CommandTarget* t, std::uint32_t) {
         kviews::CVantorView* v = view_of(t);
         // Tested again at run time, which also guarantees the image dereferenced here.
         if (can_plot(v)) RunSurfacePlot(*v->image(), v->window());
       },
       [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(can_plot(view_of(t))); }},
      {cmd::kColorComposite, cmd::kColorComposite, 0,
       [](ui::CommandTarget* t, std::uint32_t) { run_composite(view_of(t)); },
       [](ui::CommandTarget* t, ui::CommandState& s) {
         const kviews::CVantorView* v = view_of(t);
         s.Enable(v->kind() == kviews::kKindStill && composite_format(v->image()) && !v->composite_mark() &&
                  !CDialogColorComposite::exists());
       }},
  });
  kapp::add_frame_commands({
      {cmd::kEditDyeList, cmd::kEditDyeList, 0, [](ui::CommandTarget*, std::uint32_t) { ShowDyeListDialog(); },
       [](ui::CommandTarget*, ui::CommandState& s) { s.Enable(!CDialogColorComposite::exists() && DyeFileExists()); }},
  });
}

}  // namespace kanalysis

/*
 * Passes a picture or its measurements to another program, the clipboard or a measurement file,
 * and also runs white balance over a selection and the combining of selected objects.
 * install_view_transfer adds a command table to the image views, in which each entry pairs a
 * handler with an updater that enables or disables the command. The external program, clipboard
 * and white balance handlers drop the results of the free functions above the table, which test
 * their own preconditions. White balance changes the image in place, so its calls into the undo
 * history must stay on either side of the change.
 */
#include "views/view_transfer.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QProcess>
#include <cmath>

#include "image/qt/dib_qimage.h"
#include "kit/identity.h"
#include "kit/outside_libraries.h"
#include "measure/layers/blob.h"
#include "measure/layers/hub.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "views/text.h"
#include "views/vantor_view.h"
#include "views/view_undo.h"

namespace kviews {

namespace {
// Gives null for a target that is not an image view. The handlers below use the result untested,
// so their table belongs on image views only.
CVantorView* view_of(ui::CommandTarget* t) { return dynamic_cast<CVantorView*>(t); }
bool still_kind(const CVantorView* v) {
  return v->kind() == kKindStill || v->kind() == kKindLiveStitch || v->kind() == kKindLiveEdf;
}
}  // namespace

// Read from the settings store on each call, so a changed program counts from the next command or
// enable check.
std::u16string ExternalApplication() {
  return kbase::SettingsStore::instance().GetProfileString(u"Settings", u"External", u"");
}

bool OpenInExternalApplication(CVantorView& v) {
  const std::u16string program = ExternalApplication();
  if (program.empty() || !still_kind(&v)) return false;
  // Quick Save first: a picture without a file gets its automatic name, a changed one is written.
  const ViewServices& services = view_services();
  // The save runs only when both services are set and can_quick_save agrees; otherwise the file is
  // used as it stands. A save that was tried and failed ends the command.
  if (services.quick_save && services.can_quick_save && services.can_quick_save(&v) && !services.quick_save(&v))
    return false;
  // Tested after the save, because the save can give the picture its file. A view still without
  // one has no path to pass on.
  if (!v.titled()) return false;
  return StartExternalApplication(v.path(), &v);
}

bool StartExternalApplication(const std::u16string& path, QWidget* owner) {
  const std::u16string program = ExternalApplication();
  if (program.empty()) return false;
  // The path goes to the program as one argument, never through a shell.
  if (QProcess::startDetached(QString::fromStdU16String(program), {QString::fromStdU16String(path)})) return true;
  // Reached only when a configured program fails to start; with no program set the function has
  // already returned without a box.
  ui::MessageBox(tr_key(u"ids_externalfail").replace(QLatin1String("%s"), QString::fromStdU16String(program)),
                 ui::MB_OK | ui::MB_ICONWARNING, owner);
  return false;
}

bool DeepCopy(CVantorView& v) {
  const kimage::Dib out = v.RenderWithOverlays(nullptr, nullptr);
  if (out.empty()) return false;
  const QImage img = kimage::dib_to_qimage(out);
  if (img.isNull()) return false;
  // The clipboard is replaced only after both the rendering and the conversion have worked, so a
  // failure leaves its old content.
  QApplication::clipboard()->setImage(img);
  return true;
}

bool WhiteBalanceRect(const FRect& sel, RECT* out) {
  // Adding a half and truncating rounds coordinates from zero up to the nearest pixel. The right
  // and bottom sides are inclusive: left 10.4 and right 20.6 give 10 and 21 - 1 = 20, which is 11
  // columns.
  RECT r{static_cast<LONG>(std::trunc(sel.left + 0.5f)), static_cast<LONG>(std::trunc(sel.top + 0.5f)),
         static_cast<LONG>(std::trunc(sel.right + 0.5f)) - 1, static_cast<LONG>(std::trunc(sel.bottom + 0.5f)) - 1};
  // With inclusive sides, equal values mean a single column or row: left 10 and right 11 become 10
  // and 10 and are refused, as is a reversed rectangle.
  if (r.right <= r.left || r.bottom <= r.top) return false;
  if (out) *out = r;
  return true;
}

bool CanWhiteBalance(const CVantorView& v) {
  const kimage::Dib* d = v.image();
  if (!d || !v.CanEdit() || !(v.state() & kStateSelection) || !kapp::camera_sdk_functions().awb_once) return false;
  return d->bit_count() == 24 || kimage::dib_is_deep_count(d->bit_count());
}

bool WhiteBalanceSelection(CVantorView& v) {
  RECT r{};
  // CanWhiteBalance asks only whether a selection exists; its size is tested here, before the
  // history or the image is touched.
  if (!CanWhiteBalance(v) || !WhiteBalanceRect(v.selection(), &r)) return false;
  // The unprocessed picture is the first state of the history.
  undo_fill_first(&v);
  kimage::Dib* d = v.mutable_image();
  const int bits = static_cast<int>(d->bit_count());
  // The library works on the image's own pixels and returns zero for success. A DIB's height may
  // be negative to mark its row order, hence the absolute value. The last argument is bits per
  // channel: 24 / 3 = 8.
  if (kapp::camera_sdk_functions().awb_once(kimage::dib_bits(d), d->width(), std::abs(d->height()), r.left, r.top,
                                            r.right, r.bottom, bits / 3) != 0)
    return false;
  // Pushed only after success, so a failed balance adds no named step; by now the image holds the
  // new pixels.
  undo_push(&v, tr_key(u"ids_whitebalance").toStdU16String(), d, 0);
  v.OnImageEdited(true);
  return true;
}

// A view that has a file of its own is left alone: neither its key nor its modified marks change.
void CVantorView::MarkStoredInDatabase(const std::u16string& key) {
  if (titled_) return;
  database_key_ = key;
  if (kind_ == kKindStill || kind_ == kKindLiveStitch || kind_ == kKindLiveEdf) {
    // The old mark is read before it is cleared, so the title is refreshed only when the mark
    // really goes away.
    const bool was = state_ & kStateImageModified;
    clear_state_bits(kStateImageModified);
    if (was) UpdateTitle();
  }
  // Unlike the image mark, the layers mark is cleared for every kind of view.
  const bool was = state_ & kStateLayersModified;
  clear_state_bits(kStateLayersModified);
  if (was) UpdateTitle();
}

namespace {
// Combine wants a current layer, more than one selected object, and none of them in a combination.
bool can_combine(const CVantorView& v) {
  const kmeasure::CLayerManager& m = v.layers();
  if (kapp::IsAstronomyEdition || !m.current || !m.view || m.view->selection.size() < 2) return false;
  for (const kmeasure::Shape* s : m.view->selection)
    if (m.current->FindGroup(s)) return false;
  return true;
}
}  // namespace

void install_view_transfer() {
  using E = ui::CommandTable::Entry;
  CVantorView::AddCommands({
      E{transfercmd::kExternalApplication, transfercmd::kExternalApplication, 0,
        [](ui::CommandTarget* t, std::uint32_t) { OpenInExternalApplication(*view_of(t)); },
        [](ui::CommandTarget* t, ui::CommandState& s) {
          // Adds the test for an image, which OpenInExternalApplication does not make itself.
          s.Enable(!ExternalApplication().empty() && still_kind(view_of(t)) && view_of(t)->HasImage());
        }},
      E{transfercmd::kDeepCopy, transfercmd::kDeepCopy, 0,
        [](ui::CommandTarget* t, std::uint32_t) { DeepCopy(*view_of(t)); },
        [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(view_of(t)->HasImage()); }},
      E{transfercmd::kExportLayers, transfercmd::kExportLayers, 0,
        [](ui::CommandTarget* t, std::uint32_t) {
          CVantorView* v = view_of(t);
          const QString path =
              QFileDialog::getSaveFileName(v->window(), QString(), QString(), tr_key(u"ids_msmfilter"));
          // An empty path means the dialog was cancelled.
          if (path.isEmpty()) return;
          QString file = path;
          if (!file.endsWith(QStringLiteral(".msm"), Qt::CaseInsensitive) && !file.contains('.')) file += ".msm";
          const kbase::FileResult r = kmeasure::ExportMeasurementFile(v->layers(), file.toStdU16String());
          if (!r) ui::MessageBox(QString::fromStdString(r.message), ui::MB_OK | ui::MB_ICONWARNING, v->window());
        },
        [](ui::CommandTarget* t, ui::CommandState& s) {
          s.Enable(!kapp::IsAstronomyEdition && view_of(t)->layers().CountLayerObjects() > 0);
        }},
      E{transfercmd::kImportLayers, transfercmd::kImportLayers, 0,
        [](ui::CommandTarget* t, std::uint32_t) {
          CVantorView* v = view_of(t);
          const QString path =
              QFileDialog::getOpenFileName(v->window(), QString(), QString(), tr_key(u"ids_msmfilter"));
          if (path.isEmpty()) return;
          // The view is repainted only when the import reports success.
          if (kmeasure::ImportMeasurementFile(v->layers(), path.toStdU16String())) v->viewport()->update();
        },
        [](ui::CommandTarget* t, ui::CommandState& s) {
          s.Enable(!kapp::IsAstronomyEdition && view_of(t)->HasImage());
        }},
      E{transfercmd::kWhiteBalance, transfercmd::kWhiteBalance, 0,
        [](ui::CommandTarget* t, std::uint32_t) { WhiteBalanceSelection(*view_of(t)); },
        [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(CanWhiteBalance(*view_of(t))); }},
      E{transfercmd::kCombine, transfercmd::kCombine, 0,
        [](ui::CommandTarget* t, std::uint32_t) {
          CVantorView* v = view_of(t);
          // CombineSelected serves both commands: true joins the selected objects, false in the
          // next entry takes them apart.
          if (v->layers().current && v->layers().view->selection.size() > 1) v->layers().current->CombineSelected(true);
        },
        [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(can_combine(*view_of(t))); }},
      E{transfercmd::kUncombine, transfercmd::kUncombine, 0,
        [](ui::CommandTarget* t, std::uint32_t) {
          CVantorView* v = view_of(t);
          if (v->layers().current && v->layers().view->selection.size() > 1)
            v->layers().current->CombineSelected(false);
        },
        [](ui::CommandTarget* t, ui::CommandState& s) {
          const CVantorView* v = view_of(t);
          // The current layer is tested first, so UpdateUncombineCommand is asked only when there
          // is one.
          s.Enable(!kapp::IsAstronomyEdition && v->layers().current && kmeasure::UpdateUncombineCommand(&v->layers()));
        }},
  });
}

}  // namespace kviews

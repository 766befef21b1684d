// The composition commands of the browser's context menu over several image files: HDR merging
// on a worker behind the progress dialog, extended depth of field through the EDF wizard and its
// progress dialog, stitching through the stitching wizard's option pages on a worker behind the progress
// dialog, and the colour composite over image windows opened for the selected files.
#include "views/browser/launchers.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <algorithm>

#include "analysis/composite/composite_dialog.h"
#include "composition/ui/composition_install.h"
#include "composition/ui/stitch_wizard.h"
#include "image/dib.h"
#include "kit/frame_services.h"
#include "kit/messages.h"
#include "kit/shell_dialogs.h"
#include "outside/fennick/fennick.h"
#include "outside/plexara/plexara.h"
#include "platform/base/paths.h"
#include "platform/ui/message_box.h"
#include "views/browser/browser_ids.h"
#include "views/browser/browser_view.h"
#include "views/text.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kbrowse {
namespace fs = std::filesystem;
using kviews::tr_key;

namespace {

// An unchecked cast: it holds because the entries using it belong to CBrowseView's own command
// table.
CBrowseView* as_view(ui::CommandTarget* t) { return static_cast<CBrowseView*>(t); }

// Accepts 24-bit images and 8-bit images without colour; no image at all is refused too.
bool composite_format(const kimage::Dib* d) {
  return d && (d->bit_count() == 24 || (d->bit_count() == 8 && kimage::dib_is_color(d) == 0));
}

void open_result(kimage::Dib dib) {
  if (dib.empty()) return;
  kviews::OpenImageInNewWindow(std::move(dib));
}

}  // namespace

// ---- file sets -------------------------------------------------------------------------------------

std::vector<fs::path> LaunchFiles(const CBrowseView& v) {
  std::vector<fs::path> out;
  const auto sel = v.SelectedItems();
  // A single selected item counts as no selection: one chosen out of five yields all five paths.
  // The enabling handlers of stitching, HDR and EDF refuse that case, so the commands are not
  // offered for it.
  if (sel.size() >= 2) {
    for (const BrowseItem* it : sel) out.push_back(it->image_path());
  } else {
    for (const auto& p : v.items()) out.push_back(p->image_path());
  }
  return out;
}

bool EdfEnabled(const CBrowseView& v) {
  const auto sel = v.SelectedItems();
  std::vector<const BrowseItem*> set;
  if (sel.size() >= 2) set.assign(sel.begin(), sel.end());
  else if (sel.empty())
    for (const auto& p : v.items()) set.push_back(p.get());
  // One selected item leaves the set empty, so the command is disabled here as it is for a folder
  // with a single file.
  if (set.size() < 2) return false;
  // Depth is taken from the thumbnail data, so the command stays disabled until every item of the
  // set has been loaded.
  return std::all_of(set.begin(), set.end(),
                     [](const BrowseItem* it) { return it->loaded() && it->thumbs.source_bits == 24; });
}

bool CompositeEnabled(const CBrowseView& v) {
  const auto sel = v.SelectedItems();
  if (sel.empty()) return false;
  // While the composite dialog is open, 24-bit items no longer qualify and grey ones still do.
  const bool dialog_open = kanalysis::CDialogColorComposite::exists();
  const BrowseItem* first = sel.front();
  for (const BrowseItem* it : sel) {
    if (!it->loaded()) return false;
    if (it->thumbs.source_width != first->thumbs.source_width ||
        it->thumbs.source_height != first->thumbs.source_height)
      return false;
    // Eight bits alone are not enough: the flag must also mark the image as grey, as a palette
    // image can have 8 bits too.
    const bool grey = it->thumbs.source_bits == 8 && (it->thumbs.image_flags & kImageFlagGrey8);
    const bool rgb = it->thumbs.source_bits == 24 && !dialog_open;
    if (!grey && !rgb) return false;
  }
  return true;
}

// ---- HDR -------------------------------------------------------------------------------------------

HdrOutcome RunHdr(const std::vector<fs::path>& files, const std::function<bool()>& cancelled,
                  const std::function<void(int)>& progress) {
  // Three endings leave result empty: an error code, the cancelled flag, or neither of them when
  // fewer than two files could be used. LaunchHdr tells them apart.
  HdrOutcome out;
  std::vector<kimage::Dib> kept;
  const std::size_t n = files.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (cancelled && cancelled()) {
      out.cancelled = true;
      return out;
    }
    FennickInfo info{};
    kimage::Dib d = fennick::open_file(files[i], &info);
    if (d.empty()) continue;  // a file that cannot be opened is left out
    if (d.bit_count() != 24 || d.width() <= 0 || d.height() <= 0) {
      out.error = kHdrNot24Bit;
      return out;
    }
    // Compared with the first image kept, not with the first file: if file 1 cannot be opened,
    // file 2 sets the size.
    if (!kept.empty() && (d.width() != kept.front().width() || d.height() != kept.front().height())) {
      out.error = kHdrSizeMismatch;
      return out;
    }
    // With four files this reports 0, 25, 50 and 75. It stays below 100, since i is at most n - 1
    // and the merge is still to come.
    if (progress) progress(static_cast<int>(i * 100 / n));
    kept.push_back(std::move(d));
  }
  if (kept.size() < 2) return out;
  std::vector<kimage::Dib*> ptrs;
  // Pointers are taken once kept is complete, because a growing vector moves its elements and
  // would leave earlier pointers dangling.
  for (kimage::Dib& d : kept) ptrs.push_back(&d);
  out.result = trevo_hdr(ptrs.data(), static_cast<int>(ptrs.size()));
  return out;
}

void LaunchHdr(CBrowseView* v) {
  const std::vector<fs::path> files = LaunchFiles(*v);
  if (files.size() < 2) return;
  HdrOutcome outcome;
  // The job writes into outcome by reference, so outcome is declared outside it and is read after
  // the dialog has closed.
  kapp::ProgressJob* job = kapp::ProgressJob::Create([&](kapp::ProgressJob& j) {
    outcome = RunHdr(
        files, [&j] { return j.cancelled(); }, [&j](int p) { j.post_progress(p); });
    // Posted after the outcome is stored and above any percentage RunHdr reports, so it cannot be
    // taken for progress.
    j.post_progress(101);
  });
  {
    // The inner block destroys the dialog, which was given the job, before this function releases
    // its reference.
    kapp::CProgressDlg dlg(job, nullptr, v);
    dlg.DoModal();
  }
  job->Release();
  // The order of the tests matters: a size mismatch has its own text, any other error the general
  // one, then comes a result. An empty outcome without an error is reported as a failure unless
  // the user cancelled, which stays silent.
  if (outcome.error == kHdrSizeMismatch)
    ui::MessageBox(tr_key(u"ids_imagesizemismatch"), ui::MB_OK | ui::MB_ICONERROR, v);
  else if (outcome.error != kHdrOk) ui::MessageBox(tr_key(u"ids_hdrfail"), ui::MB_OK | ui::MB_ICONERROR, v);
  else if (!outcome.result.empty()) open_result(std::move(outcome.result));
  else if (!outcome.cancelled) ui::MessageBox(tr_key(u"ids_hdrfail"), ui::MB_OK | ui::MB_ICONERROR, v);
}

// ---- stitching ------------------------------------------------------------------------------------

kimage::Dib RunStitch(const std::vector<fs::path>& files, const kcompose::StitchSettings& settings,
                      kapp::ProgressJob* job) {
  // More lenient than RunHdr: a file of another depth is skipped instead of ending the run, and
  // the images may differ in size.
  std::vector<kimage::Dib> kept;
  for (const fs::path& f : files) {
    FennickInfo info{};
    kimage::Dib d = fennick::open_file(f, &info);
    // Files that cannot be opened or are not 24-bit pictures are left out.
    if (d.empty() || d.bit_count() != 24 || d.width() <= 0 || d.height() <= 0) continue;
    kept.push_back(std::move(d));
  }
  // An empty image is the sign that there was nothing to stitch.
  if (kept.size() < 2) return {};
  std::vector<kimage::Dib*> ptrs;
  for (kimage::Dib& d : kept) ptrs.push_back(&d);
  return kcompose::stitch_with_settings(settings, ptrs, job);
}

void LaunchStitch(CBrowseView* v) {
  const std::vector<fs::path> files = LaunchFiles(*v);
  if (files.size() < 2) return;
  kcompose::CStitchPropertySheet sheet(v);
  // The wizard comes before any file is opened, so leaving it costs nothing.
  if (sheet.DoModal() != kcompose::kWizardFinished) return;
  // Settings and file list are captured by value, so the job does not depend on the sheet or on
  // this function's variables.
  const kcompose::StitchSettings settings = sheet.settings();
  kcompose::run_stitch_job(
      [files, settings](kapp::ProgressJob& job, kcompose::StitchOutcome& out) {
        out.result = RunStitch(files, settings, &job);
      },
      v);
}

// ---- EDF ----------------------------------------------------------------------------------------------

void LaunchEdf(CBrowseView* v) {
  if (v->items().size() < 2) return;
  const std::vector<fs::path> files = LaunchFiles(*v);
  if (files.size() < 2) return;
  std::vector<std::u16string> paths;
  for (const fs::path& f : files) paths.push_back(kbase::path_to_u16(f));
  // The wizard, its progress dialog and the result window are the composition windows'.
  kcompose::run_edf_on_files(std::move(paths), kcompose::kEdfFromFiles, v);
}

// ---- colour composite ------------------------------------------------------------------------------

void LaunchComposite(CBrowseView* v) {
  // Works in two passes: first every selected file gets an image window, then the images of those
  // windows become the dialog's sources. The condition is tested again here because the function
  // can also be called without the menu's check.
  if (!CompositeEnabled(*v)) return;
  struct Source {
    kviews::CVantorView* view;
    int number;
  };
  std::vector<Source> sources;
  for (const BrowseItem* it : v->SelectedItems()) {
    const std::u16string path = kbase::path_to_u16(it->image_path());
    if (path.empty()) return;
    // A file that is already shown keeps its window instead of being opened twice. The comparison
    // ignores case, and the last match in the list wins.
    kviews::CVantorView* found = nullptr;
    for (kviews::CVantorView* iv : kviews::CVantorView::image_views())
      if (iv->titled() &&
          QString::fromStdU16String(iv->path()).compare(QString::fromStdU16String(path), Qt::CaseInsensitive) == 0)
        found = iv;
    if (found) {
      found->activate_frame();
    } else {
      std::error_code ec;
      // The form with an error code does not throw. A missing file ends the whole command after
      // the message; windows opened for earlier files stay open.
      if (!fs::exists(it->image_path(), ec)) {
        ui::MessageBox(QStringLiteral("%1\n%2").arg(tr_key(u"ids_filenofound"), QString::fromStdU16String(path)),
                       ui::MB_OK | ui::MB_ICONINFORMATION, v);
        return;
      }
      if (!kviews::OpenImageWindow(path)) return;
      for (kviews::CVantorView* iv : kviews::CVantorView::image_views())
        if (iv->titled() && iv->path() == path) found = iv;
      if (!found) return;
    }
    // The selection number travels with the view, since the loop's order need not be the order in
    // which the user picked the files.
    sources.push_back({found, it->selection_number});
  }
  // The order of selection is the order of the composite's sources.
  std::stable_sort(sources.begin(), sources.end(),
                   [](const Source& a, const Source& b) { return a.number < b.number; });
  // With the dialog already open the command ends here, having only opened or brought forward the
  // windows.
  if (kanalysis::CDialogColorComposite::exists()) return;
  std::vector<kanalysis::CompositeEntry> entries;
  const kimage::Dib* first = nullptr;
  for (const Source& s : sources) {
    const kimage::Dib* d = s.view->image();
    // The depth is tested again on the window's image, which can differ from the thumbnail data
    // checked earlier. An unsuitable image, or one whose size differs from the first accepted one,
    // is left out without a message.
    if (!composite_format(d)) continue;
    if (!first) first = d;
    else if (d->width() != first->width() || d->height() != first->height()) continue;
    s.view->set_composite_mark(true);
    entries.push_back({s.view->path(), d, s.view->save_info().resolution});
  }
  if (entries.empty()) return;
  QWidget* owner = kapp::frame() ? kapp::frame_widget() : v->window();
  kanalysis::CDialogColorComposite& dlg = kanalysis::CDialogColorComposite::instance(owner);
  if (!dlg.ShowForImages(owner, entries)) return;
  // The size must be settled before the move, which centres by it: with the owner's centre at 800,
  // 500 and a dialog of 400 by 300 the corner goes to 600, 350.
  dlg.adjustSize();
  dlg.move(owner->geometry().center() - QPoint(dlg.width() / 2, dlg.height() / 2));
  dlg.show();
}

// ---- table entries ---------------------------------------------------------------------------------

std::vector<ui::CommandTable::Entry> CBrowseView::launcher_entries() {
  using Entry = ui::CommandTable::Entry;
  // Two or more chosen files, or none chosen in a folder of two or more: one chosen file does not
  // quietly stand for the whole folder.
  auto two_files = [](ui::CommandTarget* t, ui::CommandState& s) {
    const CBrowseView* v = as_view(t);
    const int sel = v->selected_count();
    s.Enable(sel >= 2 || (sel == 0 && v->items().size() >= 2));
  };
  // Stitching and HDR are enabled by counting alone; the depth of their files is found out when
  // the worker opens them. EDF and the composite look at the loaded thumbnail data first.
  return {
      Entry{cmd::kStitch, cmd::kStitch, 0, [](ui::CommandTarget* t, std::uint32_t) { LaunchStitch(as_view(t)); },
            two_files},
      Entry{cmd::kHdr, cmd::kHdr, 0, [](ui::CommandTarget* t, std::uint32_t) { LaunchHdr(as_view(t)); }, two_files},
      Entry{cmd::kEdf, cmd::kEdf, 0, [](ui::CommandTarget* t, std::uint32_t) { LaunchEdf(as_view(t)); },
            [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(EdfEnabled(*as_view(t))); }},
      Entry{cmd::kColorComposite, cmd::kColorComposite, 0,
            [](ui::CommandTarget* t, std::uint32_t) { LaunchComposite(as_view(t)); },
            [](ui::CommandTarget* t, ui::CommandState& s) { s.Enable(CompositeEnabled(*as_view(t))); }},
  };
}

}  // namespace kbrowse

// Stitch, HDR and EDF of the thumbnail strip: the pictures of the strip's stack rule (the selection,
// or every picture without one), run through the same dialogs and jobs as the main frame's commands.
#include <QApplication>
#include <cstdint>

#include "composition/ui/composition_install.h"
#include "composition/ui/edf_progress.h"
#include "composition/ui/edf_wizard.h"
#include "composition/ui/stitch_wizard.h"
#include "kit/frame_services.h"
#include "kit/messages.h"
#include "outside/plexara/plexara.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "views/strip_commands.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"

namespace kcompose {

namespace {

constexpr std::uint32_t kStripStitch = 30244;
constexpr std::uint32_t kStripHdr = 30261;
constexpr std::uint32_t kStripEdf = 31078;

// An empty translation counts as missing. The fallback is decoded as Latin-1, so keep it within
// that character set.
QString text_or(const char16_t* key, const char* fallback) {
  const QString t = ui::translated_text(key);
  return t.isEmpty() ? QString::fromLatin1(fallback) : t;
}

// Counts the stack, not the strip: with one picture selected the stack holds one, so the answer is
// false even when the strip shows ten.
bool two_in_stack(const kviews::StripPicks& picks) { return kviews::StripStack(picks).size() >= 2; }

void strip_stitch(const kviews::StripPicks& picks) {
  const auto views = kviews::StripStack(picks);
  if (views.size() < 2) return;
  CStitchPropertySheet sheet(picks.owner);
  if (sheet.DoModal() != kWizardFinished) return;
  std::vector<const kimage::Dib*> images;
  // These pointers still belong to the views; stitch_copies takes its own copies before the worker
  // runs.
  for (kviews::CVantorView* v : views) images.push_back(v->image());
  stitch_copies(images, sheet.settings(), picks.owner);
}

void strip_hdr(const kviews::StripPicks& picks) {
  const auto views = kviews::StripStack(picks);
  std::vector<kimage::Dib*> images;
  for (kviews::CVantorView* v : views) images.push_back(v->mutable_image());
  kimage::Dib merged;
  // With fewer than two images the merge is skipped and merged stays empty, so that case ends in
  // the same message as a failed merge.
  if (images.size() >= 2) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    merged = trevo_hdr(images.data(), static_cast<int>(images.size()));
    QApplication::restoreOverrideCursor();
  }
  if (merged.empty()) {
    ui::MessageBox(text_or(u"ids_hdrfail", "The images could not be merged."), ui::MB_OK | ui::MB_ICONERROR,
                   picks.owner);
    return;
  }
  // In a DIB header, zero colours used means the full palette for the bit depth. The count is
  // written out here, so an 8-bit result gets 1 << 8 = 256 and a 1-bit result gets 2.
  if (auto* h = merged.header(); h->biClrUsed == 0 && (h->biBitCount == 1 || h->biBitCount == 4 || h->biBitCount == 8))
    h->biClrUsed = 1u << h->biBitCount;
  // Merged from a chosen few the result is uncalibrated; from every picture it takes the last one's calibration.
  const double resolution = picks.any_selected() ? 0.0 : views.back()->save_info().resolution;
  if (kviews::CVantorView* v = kviews::OpenImageInNewWindow(std::move(merged)); v && resolution > 0)
    v->SetResolution(resolution);
}

void strip_edf(const kviews::StripPicks& picks) {
  std::vector<const kimage::Dib*> images;
  // Pictures that are not 24-bit are left out, so the count is tested again below: a stack of
  // three with two 8-bit pictures leaves one image, and the command ends without a message.
  for (kviews::CVantorView* v : kviews::StripStack(picks))
    if (v->image()->bit_count() == 24) images.push_back(v->image());
  if (images.size() < 2) return;
  if (refuse_too_many_edf_images(images.size())) return;
  CEdfPropertySheet sheet(kEdfFromThumbnails, picks.owner);
  if (sheet.DoModal() != kWizardFinished) return;
  // The dialog receives a pointer to the sheet's options, so the sheet has to outlive it;
  // declaring the sheet first ensures that.
  CEDFProgessDlg dlg(std::move(images), sheet.method, sheet.alignMode, &sheet.options, 0, picks.owner);
  dlg.DoModal();
}

}  // namespace

void install_strip_commands() {
  // Each entry pairs a test on the picks with the function that does the work.
  kviews::register_strip_command(kStripStitch, {two_in_stack, strip_stitch});
  kviews::register_strip_command(kStripHdr, {two_in_stack, strip_hdr});
  kviews::register_strip_command(kStripEdf, {kviews::StripStackFusable, strip_edf});
}

}  // namespace kcompose

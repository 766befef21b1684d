/*
 * Offers the open still images that can be merged, lets the user choose at least two and hands
 * them to the exposure fusion. The command gathers the candidates, runs the dialog modally, and
 * asks each chosen entry for its window's current image only after the dialog has closed. The
 * merged picture is posted to the main frame together with its ownership; a failed merge ends in a
 * message box instead.
 */
#include "composition/ui/hdr_dialog.h"

#include <QApplication>

#include "kit/frame_services.h"
#include "kit/messages.h"
#include "outside/plexara/plexara.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "views/vantor_view.h"
#include "views/view_ids.h"

namespace kcompose {

namespace {

constexpr ui::ControlSpec kHdrControls[] = {
    {1442, ui::ControlKind::label, u"&Open:", 0, 0},
    {1443, ui::ControlKind::label, u"&Selected:", 0, 2},
    {kIdStitchAdd, ui::ControlKind::button, u"&Add>>", 1, 1},
    {kIdStitchAddAll, ui::ControlKind::button, u"Add a&ll>>", 2, 1},
    {kIdStitchRemove, ui::ControlKind::button, u"&Remove", 3, 1},
    {kIdStitchClear, ui::ControlKind::button, u"&Clear", 4, 1},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 6, 1},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 6, 2},
};
constexpr ui::DialogTemplate kHdrTemplate{kIddHdr, u"IDD_HDR", u"High Dynamic Range (HDR)", kHdrControls};

bool hdr_bits(unsigned b) { return b == 8 || b == 24 || kimage::dib_is_deep_count(b); }

}  // namespace

const ui::CommandTable CHdrDlg::kTable(&ui::Dialog::kCommands, {ui::on_command(kIdStitchAdd, &CHdrDlg::OnAdd),
                                                                ui::on_command(kIdStitchAddAll, &CHdrDlg::OnAddAll),
                                                                ui::on_command(kIdStitchRemove, &CHdrDlg::OnRemove),
                                                                ui::on_command(kIdStitchClear, &CHdrDlg::OnClear)});

// The chooser is told to keep to one image size and to take an image offered twice only once. Its
// change callback ties OK to the list, so the button is enabled only from two chosen images on.
CHdrDlg::CHdrDlg(std::vector<ImageCandidate> c, QWidget* parent)
    : ui::Dialog(kHdrTemplate, parent),
      chooser(*this, ChooserRules{true, true}, kStitchChooserButtons,
              [this] { EnableControl(static_cast<int>(ui::IDOK), chooser.chosen().size() >= 2); }),
      candidates(std::move(c)) {
  chooser.place(1, 1442, 1443);
}

bool CHdrDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  chooser.set_candidates(candidates);
  return true;
}

void CHdrDlg::OnOK() {
  // Repeats the limit of the callback, so the dialog stays open with fewer than two images however
  // OnOK is reached.
  if (chooser.chosen().size() < 2) return;
  chosen = chooser.chosen();
  ui::Dialog::OnOK();
}

void run_hdr_command() {
  std::vector<ImageCandidate> candidates;
  unsigned fixed = 0;
  for (kviews::CVantorView* v : kviews::CVantorView::image_views()) {
    if (v->kind() != kviews::kKindStill || !v->image()) continue;
    const unsigned b = v->image()->bit_count();
    // The first still window with a usable depth fixes the bit count for the rest: of windows with
    // 24, 8 and 24 bits, the first and third are offered.
    if (!fixed && hdr_bits(b)) fixed = b;
    if (!fixed || b != fixed) continue;
    candidates.push_back(window_candidate(v));
  }
  if (candidates.size() < 2) return;
  CHdrDlg dlg(std::move(candidates), kapp::frame_widget());
  if (dlg.DoModal() != static_cast<int>(ui::IDOK) || dlg.chosen.size() < 2) return;
  std::vector<kimage::Dib*> images;
  // An entry that gives no image any more is dropped here. If fewer than two remain, the merge is
  // skipped and the empty result takes the failure path below.
  for (const ImageCandidate& c : dlg.chosen)
    if (const kimage::Dib* d = c.image ? c.image() : nullptr) images.push_back(const_cast<kimage::Dib*>(d));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  kimage::Dib merged = images.size() >= 2 ? trevo_hdr(images.data(), static_cast<int>(images.size())) : kimage::Dib();
  QApplication::restoreOverrideCursor();
  if (merged.empty()) {
    const QString t = ui::translated_text(u"ids_hdrfail");
    ui::MessageBox(t.isEmpty() ? QStringLiteral("The images could not be merged.") : t, ui::MB_OK | ui::MB_ICONERROR,
                   kapp::frame_widget());
    return;
  }
  if (kapp::frame())
    ui::PostMessageOwned(kapp::frame_window()->hwnd(), kapp::msg::kEdfResult,
                         std::make_unique<kimage::Dib>(std::move(merged)));
}

}  // namespace kcompose

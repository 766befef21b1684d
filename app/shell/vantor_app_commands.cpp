// The application's commands over all open images: the composition commands' enable rules and
// Batch Save with its folder-and-format dialog.
#include <QComboBox>
#include <QDir>
#include <QSplashScreen>
#include <QTimer>

#include "app/shell/about_splash.h"
#include "app/shell/main_frame.h"
#include "app/shell/message_filter.h"
#include "app/shell/vantor_app.h"
#include "composition/ui/composition_ids.h"
#include "kit/image_window_hooks.h"
#include "kit/app_commands.h"
#include "kit/frame_commands.h"
#include "kit/identity.h"
#include "kit/saveable_view.h"
#include "kit/shell_state.h"
#include "kit/startup_settings.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"

namespace kapp {

namespace {

// kBatchStart is the edit field for the first number, not a button that starts the saving.
enum BatchControl : int { kBatchFolder = 1001, kBatchBrowse, kBatchFormat, kBatchStart, kBatchSequence };
constexpr ui::ControlSpec kBatchControls[] = {
    {-1, ui::ControlKind::label, u"&Folder:", 0, 0},
    {kBatchFolder, ui::ControlKind::edit, u"", 0, 1},
    {kBatchBrowse, ui::ControlKind::button, u"&Browse...", 0, 2},
    {-1, ui::ControlKind::label, u"F&ormat:", 1, 0},
    {kBatchFormat, ui::ControlKind::combo, u"", 1, 1},
    {kBatchSequence, ui::ControlKind::check, u"&Number from:", 2, 0},
    {kBatchStart, ui::ControlKind::edit, u"1", 2, 1},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 3, 1},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 3, 2},
};
constexpr ui::DialogTemplate kBatchTemplate{391, u"IDD_BATCHSAVE", u"Batch Save", kBatchControls};

// The folder, the format and the numbering of the images that have no file yet.
class CBatchSaveDlg : public ui::Dialog {
 public:
  // Keeps a reference to the target, not a copy, so the target must outlive the dialog. In
  // BatchSave it is the callback's own argument, and DoModal returns before the callback does.
  CBatchSaveDlg(BatchSaveTarget& target, QWidget* parent) : ui::Dialog(kBatchTemplate, parent), target_(target) {}
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    SetDlgItemText(kBatchFolder, target_.folder);
    auto* format = control_as<QComboBox>(kBatchFormat);
    const QStringList formats = IsAstronomyEdition ? QStringList{"fits", "png", "tif"}
                                                   : QStringList{"kvq", "png", "tif", "jpg", "bmp"};
    format->addItems(formats);
    // indexOf gives -1 for an extension the list lacks, and the maximum turns that into the first
    // entry. With "kvq" in the astronomy edition, max(0, -1) selects "fits", so OnOK finds a
    // format to read.
    format->setCurrentIndex(std::max<int>(0, static_cast<int>(formats.indexOf(target_.extension))));
    CheckDlgButton(kBatchSequence, target_.sequence);
    SetDlgItemText(kBatchStart, QString::number(target_.start));
    return true;
  }
  // Both checks come before the first write to the target. A refused folder or number therefore
  // leaves the target as it was and the dialog open, since the base class's OnOK is not reached.
  void OnOK() override {
    const QString folder = GetDlgItemText(kBatchFolder).trimmed();
    if (folder.isEmpty() || !QDir(folder).exists())
      return FailValidation(kBatchFolder, u"ids_foldernotfound", ui::MB_ICONINFORMATION);
    // With the box clear the number field is not read at all and the start is 1, whatever text it
    // holds. With it checked the number must lie between 0 and 999999.
    int start = 1;
    if (IsDlgButtonChecked(kBatchSequence) && !GetDlgItemInt(kBatchStart, start, 0, 999999)) return;
    target_.folder = folder;
    target_.extension = control_as<QComboBox>(kBatchFormat)->currentText();
    target_.sequence = IsDlgButtonChecked(kBatchSequence);
    target_.start = start;
    ui::Dialog::OnOK();
  }

 private:
  void OnBrowse() {
    if (auto f = ui::BrowseForFolder(this, QString(), GetDlgItemText(kBatchFolder))) SetDlgItemText(kBatchFolder, *f);
  }
  BatchSaveTarget& target_;
};
const ui::CommandTable CBatchSaveDlg::kTable(&ui::Dialog::kCommands,
                                             {ui::on_command(kBatchBrowse, &CBatchSaveDlg::OnBrowse)});

// Builds a fresh snapshot for each enable query, so nothing has to be kept in step when views open
// or close. Bit counts are listed one per view, repeats included: views of 8, 8 and 16 bits give
// three entries. Without a main frame the live fields keep their defaults.
CompositionState composition_state() {
  CompositionState s;
  for (SaveableView* v : shell_state().image_views) s.bit_counts.push_back(v->bit_count());
  if (const CMainFrame* f = g_main_frame) {
    s.live_stitch_running = (f->camera_busy_flags() & kcompose::kBusyLiveStitch) != 0;
    s.live_edf_running = (f->camera_busy_flags() & kcompose::kBusyLiveEdf) != 0;
    const ui::ChildFrame* active = f->active_child();
    s.active_is_live_video = active && f->current_video_frame != ui::Hwnd::null &&
                             active->hwnd() == f->current_video_frame;
    // Whether the live image can be captured is asked of the video window's own rule: a throwaway
    // command state with the capture command's id goes through the hook, and only its enabled flag
    // is read.
    if (s.active_is_live_video && image_window_hooks().update_video_command) {
      ui::CommandState capture;
      capture.id = kCaptureImageCommand;
      image_window_hooks().update_video_command(capture);
      s.live_can_capture = capture.enabled;
    }
  }
  return s;
}

}  // namespace

const ui::CommandTable CVantorApp::kImageCommands(&ui::CommandTarget::kCommands,
                                                  {
                                                      ui::on_update(cmd::kStitch, &CVantorApp::OnUpdateComposition),
                                                      ui::on_update(cmd::kHdr, &CVantorApp::OnUpdateComposition),
                                                      ui::on_update(cmd::kEdf, &CVantorApp::OnUpdateComposition),
                                                      ui::on_update(cmd::kMosaic, &CVantorApp::OnUpdateComposition),
                                                      ui::on_command(cmd::kBatchSave, &CVantorApp::OnBatchSave),
                                                      ui::on_update(cmd::kBatchSave, &CVantorApp::OnUpdateBatchSave),
                                                  });

void CVantorApp::UpdateCompositionCommand(ui::CommandState& s) {
  const CompositionState c = composition_state();
  switch (s.id) {
    case cmd::kStitch: s.Enable(stitch_enabled(c)); break;
    case cmd::kHdr: s.Enable(hdr_enabled(c)); break;
    case cmd::kEdf: s.Enable(edf_enabled(c)); break;
    // Mosaic is the default case, so any other id routed here would get mosaic's rule. A new
    // composition command needs its own case as well as its table entry.
    default: s.Enable(mosaic_enabled(c)); break;
  }
}

void CVantorApp::OnUpdateBatchSave(ui::CommandState& s) {
  const auto& views = shell_state().image_views;
  s.Enable(
      std::any_of(views.begin(), views.end(), [](SaveableView* v) { return NeedsSaving(*v, IsAstronomyEdition); }));
}

void CVantorApp::OnBatchSave() { BatchSave(shell_state().image_views); }

// BatchSaveViews calls back for the target, and false from the callback means that the user
// cancelled. A chooser, when one is set, takes the place of the dialog and gets the target without
// the remembered folder or the edition's format filled in.
bool CVantorApp::BatchSave(const std::vector<SaveableView*>& views) {
  auto& store = kbase::SettingsStore::instance();
  if (const BatchSaveChooser& chooser = batch_save_dialog())
    return BatchSaveViews(views, IsAstronomyEdition, [&](BatchSaveTarget& t) { return chooser(t, main_frame()); });
  return BatchSaveViews(views, IsAstronomyEdition, [&](BatchSaveTarget& t) {
    t.folder = QString::fromStdU16String(store.GetProfileString(u"Auto", u"folder", u""));
    if (t.folder.isEmpty()) t.folder = QDir::homePath();
    t.extension = IsAstronomyEdition ? QStringLiteral("fits") : QStringLiteral("kvq");
    CBatchSaveDlg dlg(t, main_frame());
    if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return false;
    // Written only after OK, so a cancelled dialog leaves the remembered folder alone. The format
    // is not remembered and starts from the edition's own each time.
    store.WriteProfileString(u"Auto", u"folder", t.folder.toStdU16String());
    return true;
  });
}

void CVantorApp::ShowSplash(bool shown) {
  if (!shown || !startup_settings().SplashWnd) return;
  auto bitmap = LoadSplashBitmap(kbase::exe_sibling_file(u".dis"));
  if (!bitmap) return;
  auto* w = new CSplashWnd(std::move(*bitmap));
  w->show();
  splash_ = w;
  splash_shown_ = std::chrono::steady_clock::now();
  // The widget is also the timer's context object, so if it is destroyed before the time is up the
  // call is dropped instead of reaching a dead pointer.
  QTimer::singleShot(CSplashWnd::kShowMs, w, &QWidget::close);
}

// The splash's timer fires only once events are processed, so a long start can outlast it; hence
// the clock is compared here. Call it after filter_ is set, or the filter is not told of the
// splash.
void CVantorApp::EndSplashAfterStart() {
  // A start that took longer than the splash's time ends it at once.
  if (splash_ && std::chrono::steady_clock::now() - splash_shown_ > std::chrono::milliseconds(CSplashWnd::kShowMs))
    splash_->close();
  if (filter_) filter_->splash = splash_.data();
}

}  // namespace kapp

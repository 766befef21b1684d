/*
 * Carries the two capture tools from menu command to result. Stacking runs from a file picker
 * through stack_video_file on a progress job to a new image window or a warning. The watermark
 * runs from a typed or browsed BMP path through watermark_from_bmp to the engine connection the
 * dialog was built with. Both fetch their warnings through text_of, and install_video_tools hooks
 * each one up with its handler and its enabling test side by side.
 */
#include "capture/video_tools.h"

#include <QFileInfo>
#include <fstream>
#include <iterator>

#include "capture/stacking.h"
#include "capture/video_stacking.h"
#include "kit/frame_services.h"
#include "kit/outside_libraries.h"
#include "kit/shell_dialogs.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "views/live/live_window.h"
#include "views/vantor_frame.h"

namespace kcap {

namespace {

constexpr int kStackingDialog = 1273, kStackingProgress = 1169;
constexpr int kWatermarkDialog = 232, kWatermarkPath = 1039, kWatermarkBrowse = 1040;
constexpr char16_t kVideoPatterns[] =
    u"*.wmv;*.asf;*.avi;*.mp4;*.m4v;*.3gp;*.3g2;*.3gp2;*.3gpp;*.mov;*.mkv;*.flv;*.rm;*.rmvb;*.264;*.h264;*.265;"
    u"*.h265";

constexpr ui::ControlSpec kStackingControls[] = {
    {kStackingProgress, ui::ControlKind::progress, u"", 0, 0, 1, 2},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kStackingTemplate{kStackingDialog, u"IDD_STACKING", u"Image Stacking", kStackingControls};

constexpr ui::ControlSpec kWatermarkControls[] = {
    {-1, ui::ControlKind::label, u"Image &File:", 0, 0},
    {kWatermarkPath, ui::ControlKind::edit, u"", 0, 1},
    {kWatermarkBrowse, ui::ControlKind::button, u"&Browse...", 0, 2},
    {-1, ui::ControlKind::label,
     u"Use Shift + Up/Down/Left/Right arrow key to move the watermark.\r\nUse Shift + Ctrl + Left/Right arrow key to "
     u"rotate the watermark.",
     1, 0, 1, 3},
    {-1, ui::ControlKind::label,
     u"For 32 bits bmp, use the alpha channel.\r\nFor 24 bits bmp, use the first pixel as the color key.", 2, 0, 1, 3},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 3, 1},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 3, 2},
};
constexpr ui::DialogTemplate kWatermarkTemplate{kWatermarkDialog, u"IDD_WATERMARK", u"Video Watermark",
                                                kWatermarkControls};

// A key without a text comes back as the key itself, so a missing translation shows up as a
// readable name instead of a blank message.
QString text_of(const char16_t* key) {
  const char16_t* t = tavrin_string(key);
  return QString::fromUtf16(t ? t : key);
}

// Copies the library's entries afresh at each call, null ones included, so a caller has to test
// complete() before using them. duration and position may still be null after that test, because
// complete() does not ask for them.
PellindPlayerApi player_api() {
  const kapp::NetworkCameraFunctions& f = kapp::network_camera_functions();
  PellindPlayerApi a;
  a.open = f.Open;
  a.stop = f.Stop;
  a.start_push = f.StartPushMode;
  a.step = f.Step;
  a.duration = f.get_Duration;
  a.position = f.get_Pos;
  return a;
}

// Stacks the chosen video file on a worker behind the stacking dialog; the progress bar follows the
// player's position and Cancel stops the run after the frame in hand. The average opens in a new window.
void run_stacking() {
  QWidget* owner = kapp::frame_widget();
  ui::FileDialogRequest req;
  req.open = true;
  req.filter = text_of(u"ids_videofiles") + u'|' + QString::fromUtf16(kVideoPatterns) + u'|' +
               text_of(u"ids_allfiles") + QStringLiteral(" (*.*)|*.*||");
  req.owner = owner;
  const ui::FileDialogResult r = ui::RunFileDialog(req);
  if (!r.ok || r.paths.isEmpty() || r.paths.front().isEmpty()) return;
  const std::string path = r.paths.front().toStdString();
  const PellindPlayerApi api = player_api();
  if (!api.complete()) {
    ui::MessageBox(stacking_start_failed_text(path), ui::MB_OK | ui::MB_ICONWARNING, owner);
    return;
  }
  // Starting from kCancelled keeps the switch below silent if the job ends without storing a
  // result. The job writes result and picture by reference, so they are read after the run has
  // returned.
  StackingResult result = StackingResult::kCancelled;
  kimage::Dib picture;
  const kapp::ProgressRun run = kapp::run_with_progress(
      [&](kapp::ProgressJob& job) {
        result = stack_video_file(
            api, path,
            [&job](int percent) {
              // The percentage goes out before the cancel test, so the frame in hand still counts
              // on the bar. Returning false is what tells stack_video_file to stop.
              job.post_progress(percent);
              return !job.cancelled();
            },
            &picture);
      },
      owner, &kStackingTemplate);
  // A run marked as cancelled ends here whatever result holds, so a picture finished just before
  // the cancel is dropped.
  if (run.cancelled) return;
  switch (result) {
    case StackingResult::kOk:
      if (!picture.empty()) kviews::OpenImageInNewWindow(std::move(picture));
      return;
    case StackingResult::kTooFewFrames:
      ui::MessageBox(text_of(u"ids_stackingfail"), ui::MB_OK | ui::MB_ICONWARNING, owner);
      return;
    case StackingResult::kStartFailed:
      ui::MessageBox(stacking_start_failed_text(path), ui::MB_OK | ui::MB_ICONWARNING, owner);
      return;
    case StackingResult::kCancelled: return;
  }
}

}  // namespace

QString stacking_start_failed_text(const std::string& path) {
  const QString text = text_of(u"ids_videofilestartfail");
  const QString file = QString::fromStdString(path);
  // The translated text may have no place for the path; it then goes on a line of its own, as the
  // frame's own video start failures show it, so the message still names the file.
  if (!text.contains(u'%')) return text + u'\n' + file;
  return QString::fromStdU16String(kbase::format(text.toStdU16String(), file.toStdU16String()));
}

// ---- watermark -----------------------------------------------------------------------------------

std::vector<std::uint8_t> watermark_from_bmp(const std::vector<std::uint8_t>& file, int* error) {
  // One reader for the dialog and its tests; it takes the pixels where the file header says they
  // start, so a file with a gap after its info header keeps its colours and its key.
  WatermarkError e = WatermarkError::kNone;
  // The type of the second argument picks the overload: a WatermarkError pointer reaches the
  // shared reader, while an int pointer would call this function again without end.
  std::vector<std::uint8_t> out = watermark_from_bmp(file, &e);
  // The caller may pass null when it needs no reason. Any failure other than a wrong depth is
  // reported as a bad file.
  if (error)
    *error = e == WatermarkError::kNone    ? kWatermarkOk
             : e == WatermarkError::kDepth ? kWatermarkWrongDepth
                                           : kWatermarkBadFile;
  return out;
}

const ui::CommandTable CWatermarkDlg::kCommands(&ui::Dialog::kCommands,
                                                {ui::on_command<CWatermarkDlg>(kWatermarkBrowse,
                                                                               &CWatermarkDlg::OnBrowse)});

CWatermarkDlg::CWatermarkDlg(HCorvane capture, QWidget* parent)
    : ui::Dialog(kWatermarkTemplate, parent), capture_(capture) {}

bool CWatermarkDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  FocusControl(kWatermarkPath);
  return true;
}

// The path already typed seeds the picker, and closing the picker without a choice leaves the edit
// field as it was.
void CWatermarkDlg::OnBrowse() {
  ui::FileDialogRequest req;
  req.open = true;
  req.filter = QStringLiteral("Bitmap Files (*.bmp)|*.bmp|All Files (*.*)|*.*||");
  req.default_ext = QStringLiteral("bmp");
  req.file_name = GetDlgItemText(kWatermarkPath);
  req.owner = this;
  const ui::FileDialogResult r = ui::RunFileDialog(req);
  if (r.ok && !r.paths.isEmpty()) SetDlgItemText(kWatermarkPath, r.paths.front());
}

// Closes the dialog after the watermark has been removed or set. The two failure paths return
// without calling the base OnOK, so the dialog stays open for another path.
void CWatermarkDlg::OnOK() {
  const QString path = GetDlgItemText(kWatermarkPath).trimmed();
  if (path.isEmpty()) {
    corvane_set_water(capture_, nullptr);
    ui::Dialog::OnOK();
    return;
  }
  std::vector<std::uint8_t> file;
  // A missing file or a folder leaves the buffer empty. It then takes the same way through the
  // reader as a malformed file and ends in the same message.
  if (QFileInfo(path).isFile()) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  int error = kWatermarkBadFile;
  const std::vector<std::uint8_t> bitmap = watermark_from_bmp(file, &error);
  // The depth has to be tested before the empty result: a file of another depth also yields no
  // bitmap, and would otherwise get the general open error instead of the advice about depth.
  if (error == kWatermarkWrongDepth) {
    ui::MessageBox(text_of(u"ids_watermarkdlg24bit"), ui::MB_OK | ui::MB_ICONINFORMATION, this);
    return;
  }
  if (bitmap.empty()) {
    FocusControl(kWatermarkPath);
    ui::MessageBox(QStringLiteral("%1: %2").arg(text_of(u"ids_erropenfile"), path), ui::MB_OK | ui::MB_ICONINFORMATION,
                   this);
    return;
  }
  corvane_set_water(capture_, bitmap.data());
  ui::Dialog::OnOK();
}

// ---- commands ------------------------------------------------------------------------------------

void install_video_tools() {
  // The entries are looked up again at each state request, and run_stacking tests them once more
  // after the file has been chosen.
  kapp::add_frame_commands({
      {kStackingCommand, kStackingCommand, 0, [](ui::CommandTarget*, std::uint32_t) { run_stacking(); },
       [](ui::CommandTarget*, ui::CommandState& s) { s.Enable(player_api().complete()); }},
  });
  // The live view answers before the frame, which keeps the command disabled elsewhere.
  kviews::CLiveView::AddCommands({
      {kWatermarkCommand, kWatermarkCommand, 0,
       [](ui::CommandTarget* t, std::uint32_t) {
         // The handler gets a general command target, so the cast finds out whether it is a live
         // view. The connection is tested here as well as in the enabling test, because the dialog
         // keeps the handle it is given.
         auto* v = dynamic_cast<kviews::CLiveView*>(t);
         if (!v || !v->frame()->connection()) return;
         CWatermarkDlg d(v->frame()->connection(), v->window());
         d.DoModal();
       },
       [](ui::CommandTarget* t, ui::CommandState& s) {
         auto* v = dynamic_cast<kviews::CLiveView*>(t);
         // Enabling asks for more than the handler does: a connection that neither previews nor
         // records leaves the command disabled.
         s.Enable(v && v->frame()->connection() && (v->frame()->previewing() || v->frame()->recording()));
       }},
  });
}

}  // namespace kcap

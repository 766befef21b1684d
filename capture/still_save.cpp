/*
 * Saves the live view's picture, either the frame shown or a still from the camera. A command
 * handler finds the video frame from its command target; with the still path in use it only asks
 * for a still and names an action, and the save runs later through the still_action hook.
 * Otherwise the save runs at once. Either way a snapshot gathers picture, record, format and scale
 * before any dialog opens, and the path and format then decide between FITS, DNG and the general
 * export. Written files go into the recent list.
 */
#include "capture/still_save.h"

#include <QDir>
#include <QFileInfo>
#include <vector>

#include "capture/capture_ids.h"
#include "capture/capture_save.h"
#include "capture/naming.h"
#include "files/fits.h"
#include "files/save_info.h"
#include "kit/capture_choice.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/magnification.h"
#include "kit/recent_files.h"
#include "kit/shell_dialogs.h"
#include "kit/startup_settings.h"
#include "kit/trigger_state.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/ui/command.h"
#include "platform/ui/message_box.h"
#include "views/live/capture_hooks.h"
#include "views/live/live_window.h"
#include "views/open_save/save_dialog.h"
#include "views/open_save/save_road.h"
#include "views/view_commands.h"
#include "views/view_transfer.h"

namespace kcap {

namespace {

// A text without a translation shows its key, so the result is not empty for a missing entry.
QString tr(const char16_t* key) {
  const char16_t* t = tavrin_string(key);
  return QString::fromUtf16(t ? t : key);
}

void warn(const QString& text, QWidget* owner) { ui::MessageBox(text, ui::MB_OK | ui::MB_ICONWARNING, owner); }

void warn_path(const std::u16string& path, QWidget* owner) {
  warn(QString::fromStdU16String(kbase::format(tr(u"ids_savefilefail2").toStdU16String(), path)), owner);
}

// The installed choice wins when it returns zero or more; a negative value or no callback falls
// back to the shared trigger setting.
int capture_format_now() {
  const auto& choice = kapp::capture_choice().capture_format;
  const int f = choice ? choice() : -1;
  return f >= 0 ? f : kapp::trigger_shared().capture_format;
}

// Outside the astronomy edition ".fit" does not count as FITS, so such a path goes on to the other
// writers. Case is ignored.
bool is_fits(const std::u16string& path) {
  const QString suffix = QFileInfo(QString::fromStdU16String(path)).suffix().toLower();
  return suffix == QLatin1String("fits") || (kapp::IsAstronomyEdition && suffix == QLatin1String("fit"));
}

// The picture of one command with what goes with it into the file.
struct Snapshot {
  // One set of values taken together, so that the file's metadata belongs to the pixels even if
  // the live view moves on while a dialog is open.
  kimage::Dib picture;
  CaptureMetadata record{};
  int format = kFormatRgb24;
  double resolution = 0;        // pixels per metre, microscope edition
  FennickCameraFacts camera{};  // RAW: the camera's white balance at the grab
};

// Overlays are drawn into the picture itself, so a raw mosaic is left without them and gets the
// camera facts instead. The resolution stays 0 in the astronomy edition or when the frame services
// offer no magnification table.
bool take_snapshot(kviews::CVideoFrame& f, bool still, Snapshot& s) {
  s.format = capture_format_now();
  s.picture = f.CaptureFrameToDib(still, s.format, &s.record);
  if (s.picture.empty()) return false;
  if (s.format != kFormatRaw) f.ApplyCaptureOverlays(s.picture, still);
  else s.camera = CameraFactsOf(f.native_camera());
  if (!kapp::IsAstronomyEdition) {
    int num = 1, den = 1;
    // A still and the preview can differ in scale, so the ratio has to come from the path that
    // delivered this picture.
    if (still) f.GetStillScaleRatio(&num, &den);
    else f.GetPreviewScaleRatio(&num, &den);
    if (kapp::FrameServices* mf = kapp::frame(); mf && mf->magnification_table())
      s.resolution = kapp::current_magnification_resolution(*mf->magnification_table(), num, den);
  }
  return true;
}

// FITS keeps the whole capture record (exposure, temperatures); other formats go through the save
// worker with the record's EXIF fields and the calibration.
int write_snapshot(Snapshot& s, std::u16string& path, ImageSaveInfo& info, bool still, QWidget* owner) {
  // FITS is tested before the raw format, so a raw mosaic given a FITS name is written as FITS and
  // not as DNG. The results of all three branches are read as flags; 0 means nothing was written,
  // and the user has been told in the FITS and DNG cases.
  if (is_fits(path)) {
    if (SaveCaptureFits(s.picture, s.record, info.fits_compression, info.fits_stretch, path))
      return kviews::kSavedImage;
    warn_path(path, owner);
    return 0;
  }
  if (s.format == kFormatRaw) {
    // A raw mosaic as DNG, with the camera's exposure, gain and white balance.
    if (SaveCaptureImage(s.picture, s.record, s.camera, {}, path)) return kviews::kSavedImage;
    ui::MessageBox(tr(u"ids_savefilefail3"), ui::MB_OK | ui::MB_ICONERROR, owner);
    return 0;
  }
  // Raw pictures have returned by now, so the raw argument is false here.
  return kviews::SaveWithExportOptions(nullptr, path, s.picture, info, true, s.format == kFormatRaw, still, false);
}

}  // namespace

namespace {
// False covers both a cancelled dialog and a failed write. The snapshot is reused on each pass, so
// choosing again does not grab another frame.
bool save_snapshot_as(kviews::CVideoFrame& f, Snapshot& s, bool still) {
  // The name chosen in one pass is offered again when the user asks for another format.
  std::u16string path;
  for (;;) {
    // Built afresh on each pass, so options from a rejected choice do not carry over; only the
    // path does. Resolution and stretch are set after the capture fields and therefore have the
    // last word.
    ImageSaveInfo info{};
    save_info_from_capture(&info, &s.record);
    info.resolution = s.resolution;
    info.fits_stretch = kbase::SettingsStore::instance().GetProfileInt(u"Settings", u"FitsStretch", 1);
    if (!kviews::RunSaveAsDialog(s.picture, path, info, 0, &f)) return false;
    const int r = write_snapshot(s, path, info, still, &f);
    // Must be tested before the saved flags, or a request to choose again could be taken for a
    // failure.
    if (r == kviews::kSaveReselect) continue;
    if (!(r & (kviews::kSavedImage | kviews::kSavedLayers))) return false;
    kapp::recent_files().Add(path);
    return true;
  }
}
}  // namespace

bool SaveSnapshotAs(kviews::CVideoFrame& f, bool still) {
  Snapshot s;
  // The grab comes before the dialog, so the file shows the moment of the command and not the
  // moment of pressing Save.
  if (!take_snapshot(f, still, s)) return false;
  return save_snapshot_as(f, s, still);
}

namespace {
// The astronomy edition's RAW picture: the FITS save dialog (FITS and all files, ".fit" by default)
// and the mosaic with every capture keyword, compressed and stretched as the dialog's options say.
bool save_raw_as_fits(kviews::CVideoFrame& f, const Snapshot& s) {
  // This dialog writes no file itself; it only fills the model and the chosen name, and the FITS
  // writer below then uses the compression and stretch left in the model.
  kviews::SaveDialogModel model(s.picture.bit_count(), QString());
  model.SetFilters({{QStringLiteral("FITS (*.fit;*.fits)"), QStringLiteral("*.fit;*.fits")},
                    {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
  model.filter_index = 1;
  model.fits_stretch = kbase::SettingsStore::instance().GetProfileInt(u"Settings", u"FitsStretch", 1);
  QString chosen;
  if (!kviews::RunSaveDialog(model, chosen, &f) || chosen.isEmpty()) return false;
  const std::u16string path = chosen.toStdU16String();
  if (!SaveCaptureFits(s.picture, s.record, model.fits_compression, model.fits_stretch, path)) {
    ui::MessageBox(tr(u"ids_savefilefail3"), ui::MB_OK | ui::MB_ICONERROR, &f);
    return false;
  }
  kapp::recent_files().Add(path);
  return true;
}
}  // namespace

// The picture is already grabbed, so the snapshot is filled by hand instead of through
// take_snapshot; its resolution stays 0. No result is returned, and a cancelled dialog discards
// the picture.
void SaveRawCapture(kviews::CVideoFrame& f, kimage::Dib picture, const CaptureMetadata& record, bool still) {
  Snapshot s;
  s.picture = std::move(picture);
  s.record = record;
  s.format = kFormatRaw;
  // The FITS writer takes no camera facts, so they are read only for the path below.
  if (kapp::IsAstronomyEdition) {
    save_raw_as_fits(f, s);
    return;
  }
  s.camera = CameraFactsOf(f.native_camera());
  save_snapshot_as(f, s, still);
}

// False means that nothing was saved: no picture, no folder, a cancelled rename or a failed write.
// The output path is set only on success.
bool QuickSaveSnapshot(kviews::CVideoFrame& f, bool still, std::u16string* saved) {
  Snapshot s;
  if (!take_snapshot(f, still, s)) return false;
  auto& store = kbase::SettingsStore::instance();
  const bool raw = s.format == kFormatRaw;
  // A reference to the shared naming state. The target has to be in it before the folder and the
  // file name are made, since both calls are given this state.
  AutoNamingState& naming = naming_state();
  naming.target = store.GetProfileString(u"Settings", u"Target", kNoTarget);
  // The default above covers a missing setting, this line one that is stored but empty.
  if (naming.target.empty()) naming.target = kNoTarget;
  std::u16string folder;
  if (!GetSaveFolder(store, u"QuickSave", folder, naming)) {
    // A RAW picture fails quietly, as its automatic saves do.
    if (!raw) warn(tr(u"ids_savefilefail3"), &f);
    return false;
  }
  // Only the blob's size is used, as the embedded byte count for the file name request; raw
  // pictures count as 0.
  const std::vector<std::uint8_t> calibration = raw ? std::vector<std::uint8_t>{} : BuildCalibrationBlob(s.resolution);
  AutoSaveRequest request;
  request.folder = folder;
  request.embedded = static_cast<std::uint32_t>(calibration.size());
  request.raw = raw;
  request.rgb48 = s.format == kFormatRgb48;
  std::u16string path = make_auto_save_path(request, naming).path;

  // Raw pictures skip the rename prompt and the export options. Unlike a missing folder, a failed
  // write is reported for them too.
  if (raw) {
    kviews::CaptureSaveJob job;
    job.image = std::move(s.picture);
    job.metadata = s.record;
    job.format = s.format;
    job.path = path;
    job.camera = s.camera;
    if (!WriteCaptureFile(job, kapp::IsAstronomyEdition)) {
      warn_path(path, &f);
      return false;
    }
  } else {
    if (kapp::quick_save_rename_prompt()) {
      // The user may rename the file; it stays in the folder and keeps its type.
      const QFileInfo fi(QString::fromStdU16String(path));
      // With "img001.jpg" the dialog offers "img001"; typing "m31" gives "m31.jpg", while
      // "m31.JPG" is kept as typed.
      const QString ext = QLatin1Char('.') + fi.suffix();
      kapp::CQuicksaveRenameDlg d(&f);
      d.name = fi.completeBaseName();
      // The prompt comes before any writing, so Cancel leaves no file behind.
      if (d.DoModal() != static_cast<int>(ui::IDOK)) return false;
      QString name = d.name;
      if (!name.endsWith(ext, Qt::CaseInsensitive)) name += ext;
      path = QDir(fi.absolutePath()).filePath(name).toStdU16String();
    }
    ImageSaveInfo info{};
    save_info_from_capture(&info, &s.record);
    info.resolution = s.resolution;
    info.reserved = 1;
    info.fits_stretch = store.GetProfileInt(u"Settings", u"FitsStretch", 1);
    const int r = write_snapshot(s, path, info, still, &f);
    if (!(r & (kviews::kSavedImage | kviews::kSavedLayers))) return false;
  }
  kapp::recent_files().Add(path);
  // Handed out last, so the caller gets the path after any renaming and can open the finished
  // file.
  if (saved) *saved = path;
  return true;
}

// Runs once the still is there, hence the fixed true for still. Actions not listed here deliver
// the still as an ordinary capture.
void RunStillAction(kviews::CVideoFrame& f, int action) {
  switch (action) {
    case kStillSaveAs: SaveSnapshotAs(f, true); break;
    case kStillQuickSave: QuickSaveSnapshot(f, true); break;
    case kStillQuickSaveOpen: {
      std::u16string path;
      if (QuickSaveSnapshot(f, true, &path)) kviews::StartExternalApplication(path, &f);
      break;
    }
    default: f.DeliverCapture(true); break;
  }
}

namespace {

// Null for a target that is not a live view as well as for a null target, so handlers test the
// result before using it.
kviews::CVideoFrame* frame_of(ui::CommandTarget* t) {
  auto* v = dynamic_cast<kviews::CLiveView*>(t);
  return v ? v->frame() : nullptr;
}

// Save and Save As: the still path's still, else the frame shown.
void save_as(ui::CommandTarget* t, std::uint32_t) {
  kviews::CVideoFrame* f = frame_of(t);
  if (!f || !f->CanCapture()) return;
  // SnapStill only starts the request; saving continues in RunStillAction with the action named
  // here.
  if (f->TakesStills()) f->SnapStill(kStillSaveAs);
  else SaveSnapshotAs(*f, false);
}

void quick_save(ui::CommandTarget* t, std::uint32_t) {
  kviews::CVideoFrame* f = frame_of(t);
  if (!f || !f->CanCapture()) return;
  if (f->TakesStills()) f->SnapStill(kStillQuickSave);
  else QuickSaveSnapshot(*f, false);
}

void external_application(ui::CommandTarget* t, std::uint32_t) {
  kviews::CVideoFrame* f = frame_of(t);
  const std::u16string program = kviews::ExternalApplication();
  // The program is checked before the capture, so no file is saved when there is nothing to open
  // it with.
  if (!f || program.empty() || !f->CanCapture()) return;
  if (f->TakesStills()) {
    f->SnapStill(kStillQuickSaveOpen);
    return;
  }
  std::u16string path;
  if (QuickSaveSnapshot(*f, false, &path)) kviews::StartExternalApplication(path, f);
}

// Asks for a connection in addition to what the handlers check themselves.
void update_capture(ui::CommandTarget* t, ui::CommandState& s) {
  kviews::CVideoFrame* f = frame_of(t);
  s.Enable(f && f->connection() && f->CanCapture());
}

void update_external(ui::CommandTarget* t, ui::CommandState& s) {
  kviews::CVideoFrame* f = frame_of(t);
  s.Enable(f && !kviews::ExternalApplication().empty() && f->CanCapture());
}

}  // namespace

// Save shares its handler with Save As, so it opens the dialog too. Until the hooks at the end are
// set, stills requested by these commands have no way back to the save code.
void install_still_commands() {
  using E = ui::CommandTable::Entry;
  kviews::CLiveView::AddCommands({
      E{kviews::cmd::kFileSave, kviews::cmd::kFileSave, 0, save_as, update_capture},
      E{kviews::cmd::kFileSaveAs, kviews::cmd::kFileSaveAs, 0, save_as, update_capture},
      E{kviews::cmd::kQuickSave, kviews::cmd::kQuickSave, 0, quick_save, update_capture},
      E{kLiveCropCommand, kLiveCropCommand, 0,
        [](ui::CommandTarget* t, std::uint32_t) {
          if (kviews::CVideoFrame* f = frame_of(t)) f->Capture();
        },
        update_capture},
      E{kviews::transfercmd::kExternalApplication, kviews::transfercmd::kExternalApplication, 0, external_application,
        update_external},
  });
  kviews::capture_hooks().still_action = [](kviews::CVideoFrame& f, int action) { RunStillAction(f, action); };
  kviews::capture_hooks().save_raw = &SaveRawCapture;
}

}  // namespace kcap

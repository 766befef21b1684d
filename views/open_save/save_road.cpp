#include "views/open_save/save_road.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

#include "files/fits.h"
#include "files/kvq.h"
#include "kit/identity.h"
#include "kit/prefs_host.h"
#include "kit/recent_files.h"
#include "kit/shell_dialogs.h"
#include "kit/startup_settings.h"
#include "outside/fennick/fennick.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "views/capture_info.h"
#include "views/open_save/formats.h"
#include "views/open_save/save_dialog.h"
#include "views/text.h"
#include "views/vantor_view.h"

namespace kviews {

namespace {

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

QString q(const std::u16string& s) { return QString::fromStdU16String(s); }

void fill_colour_count(kimage::Dib& image) {
  BITMAPINFOHEADER* h = image.header();
  if (!h || h->biClrUsed) return;
  if (h->biBitCount == 1) h->biClrUsed = 2;
  else if (h->biBitCount == 4) h->biClrUsed = 16;
  else if (h->biBitCount == 8) h->biClrUsed = 256;
}

void show_failure(const std::u16string& path, bool quiet, const QString& library_text, QWidget* owner) {
  QString text;
  if (quiet) {
    text = tr_key(u"ids_savefilefail3");
  } else {
    text = tr_key(u"ids_savefilefail2");
    text = text.contains(QLatin1String("%s")) ? text.replace(QLatin1String("%s"), q(path))
                                              : text + QLatin1Char('\n') + q(path);
  }
  if (!library_text.isEmpty()) text += QLatin1Char('\n') + library_text;
  ui::MessageBox(text, ui::MB_OK | ui::MB_ICONWARNING, owner);
}

bool is_fits_path(const std::u16string& p) {
  return path_has_extension(p, "fits") || (kapp::IsAstronomyEdition && path_has_extension(p, "fit"));
}

bool has_folder(const std::u16string& p) { return p.find(u'/') != std::u16string::npos; }

// A large picture takes seconds to copy, encode and write: a window's save on the UI thread runs the
// work on a worker behind the progress road, whose modal dialog keeps the picture as it is
// meanwhile. A capture's save (no window) stays as it is: the live window's still timeout must not
// run inside it.
template <class Write>
auto write_off_ui_thread(QWidget* owner, Write write) {
  decltype(write()) result{};
  const auto* app = QCoreApplication::instance();
  if (!owner || !app || QThread::currentThread() != app->thread()) return write();
  kapp::run_with_progress_if_long([&](kapp::ProgressJob&) { result = write(); }, owner->window());
  return result;
}

// A file of the view that Save may write back to.
bool names_file(const CVantorView* v) { return v->titled() && !v->is_url() && !v->path().empty(); }

std::u16string with_extension(std::u16string path, const QString& ext) {
  const std::size_t slash = path.find_last_of(u'/');
  const std::size_t dot = path.find_last_of(u'.');
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) path.resize(dot);
  return path + ext.toStdU16String();
}

void after_save(CVantorView* v, const std::u16string& path, int result) {
  if (!(result & (kSavedImage | kSavedLayers))) return;
  // The chosen file becomes the window's file: a later Save must not overwrite the one it came from.
  v->mark_saved(path, (result & kSavedLayers) != 0);
  kapp::recent_files().Add(path);
}

}  // namespace

std::uint32_t view_blob_length(const CVantorView& v) {
  if (kapp::IsAstronomyEdition) return 0;
  const kmeasure::CLayerManager& m = v.layers();
  if (m.layers.empty() && m.resolution < DBL_EPSILON) return 0;
  return m.GetBlobSize();
}

namespace {
// The automatic saves' file type as it is now (the quick-save page may have changed it).
QString CaptureFileType() {
  if (const auto& type = kapp::preferences_host().quick_save_type) return type();
  return q(kapp::startup_settings().naming.ext);
}
}  // namespace

QString BuildDefaultSaveExtension(std::uint32_t blob_length, bool for_save_as) {
  // The quick-save type the user sees on its page (read from titleext\ext at start, its own
  // default on a fresh profile), not the stored copy, which is written back only at exit.
  for (const QString& type :
       {for_save_as ? q(store().GetProfileString(u"titleext", u"save", u"")) : QString(), CaptureFileType()}) {
    if (type.isEmpty()) continue;
    const QString e = QLatin1Char('.') + type;
    if (file_can_save(e.toStdU16String(), blob_length)) return e;
  }
  return kapp::IsAstronomyEdition ? QStringLiteral(".png") : QStringLiteral(".jpg");
}

int SaveImageFile(CVantorView* v, std::u16string& path, const kimage::Dib& image, ImageSaveInfo& info,
                  bool write_keywords, bool bayer_raw, int keep_layers, bool quiet) {
  const bool astronomy = kapp::IsAstronomyEdition;
  QWidget* owner = v;
  std::vector<std::uint8_t> blob;
  if (keep_layers == 1 && v && !astronomy) {
    blob.resize(view_blob_length(*v));
    if (!blob.empty() && !v->layers().WriteBlob(blob.data())) blob.clear();
  } else if (!astronomy) {
    blob = BuildCalibrationBlob(info.resolution);
  }
  if (path_has_extension(path, "kvq")) {
    if (!write_off_ui_thread(owner, [&] {
          return WriteKvqFile(kbase::path_from_u16(path), image, info, blob.data(), blob.size(), keep_layers == 1);
        })) {
      show_failure(path, quiet, {}, owner);
      return 0;
    }
    return kSavedImage | kSavedLayers;
  }
  if (is_fits_path(path)) {
    // The exposure of a captured picture: a snapshot's own record, or the view's when it came from
    // a capture.
    FitsWriteArgs args = fits_args_from_save_info(info, write_keywords, v ? has_capture_info(v) : write_keywords);
    const int r = write_off_ui_thread(owner, [&] {
      return bayer_raw ? WriteFitsBayer(kbase::path_from_u16(path), image, args)
                       : WriteFitsImage(kbase::path_from_u16(path), image, args, info.lib.grey_check != 0);
    });
    if (r != 0) {
      show_failure(path, quiet, {}, owner);
      return 0;
    }
    return kSavedImage;
  }
  // The image-file library: the format follows the extension.
  if (quiet && v && !names_file(v) && QFileInfo(q(path)).suffix().isEmpty()) {
    const QString type = CaptureFileType();
    QString ext = type.isEmpty() ? BuildDefaultSaveExtension(0, false) : QLatin1Char('.') + type;
    if (!blob.empty() && !file_can_save(ext.toStdU16String(), static_cast<std::uint32_t>(blob.size())))
      ext = BuildDefaultSaveExtension(static_cast<std::uint32_t>(blob.size()), false);
    path += ext.toStdU16String();
  }
  FennickInfo lib = info.lib;
  lib.format = Fennick_GetExtFmt(QFileInfo(q(path)).suffix().toStdU16String().c_str());
  if (lib.format < 0) {
    show_failure(path, quiet, {}, owner);
    return 0;
  }
  // Options chosen for another format mean nothing to this one (a PNG level is no JPEG quality),
  // and a record that chose none takes what the user stored as the format's default.
  if (lib.format != info.lib.format || !has_format_options(lib)) {
    FormatOptions d{};
    ostrel_get_default(&d, lib.format);
    apply_format_options(lib, d);
  }
  const auto length = static_cast<std::uint32_t>(blob.size());
  lib.layer_blob = blob.empty() ? nullptr : blob.data();
  lib.layer_blob_length = length;
  lib.error_text[0] = 0;
  int result = 0;
  if (length && format_can_save(path, length)) {
    result = write_off_ui_thread(owner, [&] { return Fennick_Save(path.c_str(), image.data(), &lib); })
                 ? (kSavedImage | kSavedLayers)
                 : 0;
  } else {
    if (length && keep_layers == 1 && store().GetProfileInt(u"Settings", u"RemindSaveNotSft", 1)) {
      CSftDlg d(length, owner);
      d.DoModal();
      if (d.result == CSftDlg::kReselect) return kSaveReselect;
      if (d.result != CSftDlg::kContinue) return kSaveCancelled;
    }
    result = write_off_ui_thread(owner, [&] { return Fennick_Save(path.c_str(), image.data(), &lib); }) ? kSavedImage : 0;
  }
  if (!result) show_failure(path, quiet, QString::fromUtf16(lib.error_text), owner);
  std::memcpy(info.lib.error_text, lib.error_text, sizeof lib.error_text);
  return result;
}

int SaveWithExportOptions(CVantorView* v, std::u16string& path, kimage::Dib& image, ImageSaveInfo& info,
                          bool write_keywords, bool bayer_raw, bool keep_as_is, bool quiet) {
  fill_colour_count(image);
  int keep = 1;
  if (!keep_as_is && !kapp::IsAstronomyEdition) keep = store().GetProfileInt(u"Settings", u"CaptureWithMeasurement", 1);
  if (keep == 0 && v && !is_deep_count(image.bit_count()) && v->layers().CountLayerObjects() > 0) {
    // The measurements drawn into a copy; the file then keeps only the calibration.
    // Batches (quiet) keep the stored text size; a save the user watches asks for it.
    bool cancelled = false;
    kimage::Dib burnt = quiet ? v->RenderWithOverlays(nullptr, nullptr)
                              : v->RenderWithOverlaysAsked(nullptr, nullptr, &cancelled);
    if (cancelled) return kSaveCancelled;
    if (burnt.empty()) {
      show_failure(path, quiet, {}, v);
      return 0;
    }
    return SaveImageFile(v, path, burnt, info, write_keywords, bayer_raw, keep, quiet);
  }
  return SaveImageFile(v, path, image, info, write_keywords, bayer_raw, keep, quiet);
}

bool RunSaveAsDialog(const kimage::Dib& image, std::u16string& path, ImageSaveInfo& info, std::uint32_t blob_length,
                     QWidget* owner) {
  QString preset;
  bool path_keeps_blob = false;
  if (has_folder(path)) {
    if (blob_length) {
      if (file_can_save(path, blob_length)) path_keeps_blob = true;
      else path = with_extension(path, BuildDefaultSaveExtension(blob_length, true));
    } else if (path_has_extension(path, "dng")) {
      path = with_extension(path, QString());
    }
    preset = q(path);
  }
  const BITMAPINFOHEADER* h = image.header();
  const int bits = !h ? 8 : h->biCompression != 0 ? h->biBitCount : (h->biBitCount <= 32 ? 8 : h->biBitCount / 3);
  SaveDialogModel model(bits, preset);
  model.SetFilters(save_filters(image, blob_length));
  QString ext;
  if (blob_length && !path_keeps_blob) ext = BuildDefaultSaveExtension(blob_length, true).mid(1);
  model.SelectFilterForName(ext);
  QString chosen;
  if (!RunSaveDialog(model, chosen, owner) || chosen.isEmpty()) return false;
  info.lib.format = model.format;
  apply_format_options(info.lib, model.options);
  info.kvq_mode = model.kvq_mode;
  info.kvq_jpeg_quality = model.kvq_quality;
  info.reserved = model.fixed;
  info.fits_compression = model.fits_compression;
  info.fits_stretch = model.fits_stretch;
  path = chosen.toStdU16String();
  const QString name = QFileInfo(chosen).fileName();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot > 0) {
    const QString e = name.mid(dot + 1).toLower();
    if (!e.isEmpty() && e != QLatin1String("kvq")) store().WriteProfileString(u"titleext", u"save", e.toStdU16String());
  }
  return true;
}

bool SaveView(CVantorView* v) {
  if (!v || !v->image()) return true;
  const bool astronomy = kapp::IsAstronomyEdition;
  if (v->save_info().lib.format == kFormatNotWritable && names_file(v)) return true;
  if (astronomy && path_has_extension(v->path(), "kvq")) return true;
  // A picture from the database goes back into its record.
  if (!names_file(v) && !v->database_key().empty() && view_services().save_to_database)
    return view_services().save_to_database(v);
  if (!names_file(v)) return SaveViewAs(v);
  const std::uint32_t blob = view_blob_length(*v);
  if (!astronomy && blob && !file_can_save(v->path(), blob)) return SaveViewAs(v);
  return SaveViewTo(v, v->path());
}

bool SaveViewAs(CVantorView* v) {
  if (!v || !v->image()) return true;
  const bool astronomy = kapp::IsAstronomyEdition;
  for (;;) {
    ImageSaveInfo info = v->save_info();
    const std::uint32_t blob = view_blob_length(*v);
    // An untitled image or an address proposes no name: the remembered type decides.
    std::u16string path = names_file(v) ? v->path() : std::u16string();
    if (info.lib.format == kFormatNotWritable ||
        (astronomy && (path_has_extension(path, "fit") || path_has_extension(path, "fits"))))
      path.clear();
    if (!RunSaveAsDialog(*v->image(), path, info, blob, v)) return false;
    kimage::Dib image = write_off_ui_thread(v, [v] { return v->image()->clone(); });
    if (image.empty()) return false;
    const int r = SaveWithExportOptions(v, path, image, info, has_capture_info(v), false, false, false);
    if (r == kSaveCancelled) return false;
    if (r == kSaveReselect) continue;
    if (!(r & (kSavedImage | kSavedLayers))) return false;
    after_save(v, path, r);
    return true;
  }
}

std::u16string quick_save_path(const CVantorView* v, const QString& extension) {
  QString folder = q(store().GetProfileString(u"QuickSave", u"Path", u""));
  if (folder.isEmpty()) {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    folder = docs.isEmpty() ? QDir::currentPath() : QDir(docs).filePath(q(kapp::app_identity().ProductName));
  }
  if (!QDir().mkpath(folder)) return {};
  // Named by the time the image was made; a number keeps names of the same second apart.
  const SYSTEMTIME& t = v->creation_time();
  QString stem = t.wYear ? QStringLiteral("%1%2%3-%4%5%6")
                               .arg(t.wYear, 4, 10, QLatin1Char('0'))
                               .arg(t.wMonth, 2, 10, QLatin1Char('0'))
                               .arg(t.wDay, 2, 10, QLatin1Char('0'))
                               .arg(t.wHour, 2, 10, QLatin1Char('0'))
                               .arg(t.wMinute, 2, 10, QLatin1Char('0'))
                               .arg(t.wSecond, 2, 10, QLatin1Char('0'))
                         : QStringLiteral("image");
  if (v->untitled_number()) stem += QStringLiteral("-%1").arg(v->untitled_number(), 4, 10, QLatin1Char('0'));
  QString path = QDir(folder).filePath(stem + extension);
  for (int n = 2; QFileInfo::exists(path); ++n)
    path = QDir(folder).filePath(QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(extension));
  return path.toStdU16String();
}

bool SaveViewTo(CVantorView* v, const std::u16string& target) {
  if (!v || !v->image() || target.empty()) return false;
  ImageSaveInfo info = v->save_info();
  info.kvq_mode = v->kvq_mode();
  info.kvq_jpeg_quality = 100;
  info.reserved = 1;
  std::u16string path = target;
  kimage::Dib image = write_off_ui_thread(v, [v] { return v->image()->clone(); });
  if (image.empty()) return false;
  const int r = SaveWithExportOptions(v, path, image, info, has_capture_info(v), false, false, false);
  if (!(r & (kSavedImage | kSavedLayers))) return false;
  after_save(v, path, r);
  return true;
}

bool QuickSaveView(CVantorView* v) {
  if (!CanQuickSave(v)) return false;
  const bool astronomy = kapp::IsAstronomyEdition;
  const std::uint32_t blob = view_blob_length(*v);
  if (names_file(v) && !astronomy && (blob == 0 || file_can_save(v->path(), blob))) return SaveView(v);
  kimage::Dib image = write_off_ui_thread(v, [v] { return v->image()->clone(); });
  if (image.empty()) return false;
  // A captured picture keeps its capture record (EXIF fields, FITS keywords) in the new file.
  const bool captured = has_capture_info(v);
  ImageSaveInfo info{};
  if (captured) info = v->save_info();
  info.resolution = v->save_info().resolution;
  info.reserved = 1;
  info.kvq_mode = v->kvq_mode();
  info.kvq_jpeg_quality = 100;
  // The stretch the FITS options store (on by default), as the captures' quick saves use it.
  info.fits_stretch = std::clamp(store().GetProfileInt(u"Settings", u"FitsStretch", 1), 0, 1);
  QString ext = astronomy ? QStringLiteral(".fits") : BuildDefaultSaveExtension(blob, false);
  std::u16string path = quick_save_path(v, ext);
  if (path.empty()) {
    ui::MessageBox(tr_key(u"ids_savefilefail3"), ui::MB_OK | ui::MB_ICONWARNING, v);
    return false;
  }
  if (kapp::quick_save_rename_prompt()) {
    // The user may rename the file; it stays in the same folder and keeps the extension.
    const QFileInfo fi(q(path));
    kapp::CQuicksaveRenameDlg d(v);
    d.name = fi.completeBaseName();
    if (d.DoModal() != static_cast<int>(ui::IDOK)) return false;
    QString name = d.name;
    if (!name.endsWith(ext, Qt::CaseInsensitive)) name += ext;
    path = QDir(fi.absolutePath()).filePath(name).toStdU16String();
  }
  const int r = SaveWithExportOptions(v, path, image, info, captured, false, false, false);
  if (!(r & (kSavedImage | kSavedLayers))) return false;
  if (names_file(v)) {
    // The window keeps the file it came from; only its marks follow.
    const std::u16string own = v->path();
    v->mark_saved(own, (r & kSavedLayers) != 0);
    kapp::recent_files().Add(path);
  } else {
    after_save(v, path, r);
  }
  return true;
}

bool CanQuickSave(const CVantorView* v) {
  if (!v || v->kind() == kKindSer || !v->image()) return false;
  if (names_file(v) && v->save_info().lib.format == kFormatNotWritable) return false;
  if (kapp::IsAstronomyEdition) return v->image_modified();
  if (names_file(v) && !file_can_save(v->path(), view_blob_length(*v)) && v->layers().CountLayerObjects() > 0)
    return false;
  return v->image_modified() || v->HasUnsavedLayers();
}

bool CanSave(const CVantorView* v) {
  if (!v || v->kind() == kKindSer || !v->image()) return false;
  if (names_file(v) && v->save_info().lib.format == kFormatNotWritable) return false;
  if (kapp::IsAstronomyEdition)
    return !(path_has_extension(v->path(), "fit") || path_has_extension(v->path(), "fits")) && v->image_modified();
  if (!names_file(v) || file_can_save(v->path(), view_blob_length(*v)))
    return v->image_modified() || v->HasUnsavedLayers();
  return v->image_modified();
}

bool CanSaveAs(const CVantorView* v) { return v && v->kind() != kKindSer && v->image(); }

}  // namespace kviews

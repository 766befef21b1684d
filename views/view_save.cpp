/*
 * Writes a view's image to disk. It first settles on a path, then packs the measurement layers
 * into a byte blob, and lets the path's suffix choose between three writers. The KVQ writer and
 * Fennick_Save are handed the blob, the FITS writer is not. After a good write the view learns its
 * new path and whether its layers are stored; a failed write shows a warning.
 */
#include "views/view_save.h"

#include <QFileInfo>
#include <vector>

#include "app/identity.h"
#include "files/fits.h"
#include "files/kvq.h"
#include "outside/fennick/fennick.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/message_box.h"
#include "views/text.h"
#include "views/vantor_view.h"

namespace kviews {

namespace {
bool has_suffix(const QString& path, std::initializer_list<const char*> suffixes) {
  for (const char* s : suffixes)
    if (path.endsWith(QLatin1String(s), Qt::CaseInsensitive)) return true;
  return false;
}
}  // namespace

bool save_view_default(CVantorView* v, const QString& target) {
  if (!v || !v->image()) return false;
  // A given target comes first, then the view's own file. Untitled views and those from a URL have
  // no file to write back to and get the dialog.
  QString path = !target.isEmpty() ? target : v->titled() && !v->is_url() ? QString::fromStdU16String(v->path()) : QString();
  const bool astronomy = kapp::IsAstronomyEdition;
  // A suffix that no writer knows also leads to the dialog, even for a given target.
  const bool known = !path.isEmpty() && (has_suffix(path, {".kvq", ".fit", ".fits"}) ||
                                         Fennick_GetExtFmt(QFileInfo(path).suffix().toStdU16String().c_str()) >= 0);
  if (!known) {
    ui::FileDialogRequest r;
    r.open = false;
    r.overwrite_prompt = true;
    r.filter = astronomy ? QStringLiteral("FITS (*.fit;*.fits)|*.fit;*.fits|PNG (*.png)|*.png|TIFF (*.tif)|*.tif||")
                         : QStringLiteral("Kestrane Image (*.kvq)|*.kvq|PNG (*.png)|*.png|TIFF (*.tif)|*.tif|JPEG (*.jpg)|*.jpg||");
    r.default_ext = astronomy ? QStringLiteral("fits") : QStringLiteral("kvq");
    r.file_name = QFileInfo(QString::fromStdU16String(v->path())).completeBaseName();
    r.owner = v;
    const ui::FileDialogResult res = ui::RunFileDialog(r);
    if (!res.ok || res.paths.isEmpty()) return false;
    path = res.paths.front();
  }
  const std::u16string p16 = path.toStdU16String();
  const std::filesystem::path fs_path(p16);
  const kimage::Dib& image = *v->image();
  bool ok = false;
  bool layers_saved = false;
  std::vector<std::uint8_t> blob;
  kmeasure::CLayerManager& layers = v->layers();
  if (!astronomy && (layers.CountLayerObjects() > 0 || !layers.layers.empty() || layers.resolution > 0)) {
    blob.resize(layers.GetBlobSize());
    if (!blob.empty() && !layers.WriteBlob(blob.data())) blob.clear();
  }
  if (has_suffix(path, {".kvq"})) {
    ImageSaveInfo info = v->save_info();
    info.kvq_mode = v->kvq_mode();
    if (info.kvq_jpeg_quality <= 0) info.kvq_jpeg_quality = 100;
    ok = WriteKvqFile(fs_path, image, info, blob.data(), blob.size(), !astronomy);
    layers_saved = ok;
  } else if (has_suffix(path, {".fit", ".fits"})) {
    FitsWriteArgs args = fits_args_from_save_info(v->save_info(), false, false);
    ok = WriteFitsImage(fs_path, image, args, false) > 0;
  } else {
    // This is a copy, so the defaults filled in below do not alter the view's own save settings.
    FennickInfo info = v->save_info().lib;
    info.format = Fennick_GetExtFmt(QFileInfo(path).suffix().toStdU16String().c_str());
    // info only points into blob, which must stay unchanged until Fennick_Save returns.
    info.layer_blob = blob.empty() ? nullptr : blob.data();
    info.layer_blob_length = static_cast<std::uint32_t>(blob.size());
    if (info.format == kFennickJpeg && info.quality == 0) info.quality = 95;
    ok = Fennick_Save(p16.c_str(), image.data(), &info) != 0;
    layers_saved = ok && !blob.empty();
  }
  if (!ok) {
    ui::MessageBox(tr_key(u"ids_savefail") + QStringLiteral("\n") + path, ui::MB_OK | ui::MB_ICONWARNING, v);
    return false;
  }
  // With a non-empty blob, a FITS save passes false here, so the layers still count as unsaved.
  v->mark_saved(p16, layers_saved || blob.empty());
  return true;
}

}  // namespace kviews

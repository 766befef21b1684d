// The save road of the image windows: the worker that writes one image as kvq, FITS or through the
// image-file library, the choice between keeping the measurement layers and burning them in, the
// Save As dialog road with its default extension, and the view's Save, Save As and Quick Save.
// Every writer replaces its target atomically, so a failed save leaves the old file whole, and a
// view is marked saved only after its bytes are on disk.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "files/save_info.h"
#include "image/dib.h"

class QWidget;

namespace kviews {

class CVantorView;

// Result bits of the save worker.
enum SaveResultBits : int {
  kSavedLayers = 1,
  kSavedImage = 2,
  kSaveReselect = 4,   // the user asked to choose another format
  kSaveCancelled = 8,  // cancelled in the layers-lost prompt
};

// Byte count of the view's layer blob when it has layers or a resolution, else 0.
std::uint32_t view_blob_length(const CVantorView& v);
// ".png", ".jpg", ... the extension a new file gets: the remembered one, else the capture type,
// else the edition's default; always one that keeps a blob of that length when one is given.
QString BuildDefaultSaveExtension(std::uint32_t blob_length, bool for_save_as);

// The save worker. keep_layers 1: the view's layers go into the file; else only the calibration.
int SaveImageFile(CVantorView* v, std::u16string& path, const kimage::Dib& image, ImageSaveInfo& info,
                  bool write_keywords, bool bayer_raw, int keep_layers, bool quiet);
// Keeps the layers or burns them into a copy, then runs the worker.
int SaveWithExportOptions(CVantorView* v, std::u16string& path, kimage::Dib& image, ImageSaveInfo& info,
                          bool write_keywords, bool bayer_raw, bool keep_as_is, bool quiet);
// The Save As dialog: true with the chosen path and the choices in info.
bool RunSaveAsDialog(const kimage::Dib& image, std::u16string& path, ImageSaveInfo& info, std::uint32_t blob_length,
                     QWidget* owner);

// The view's commands.
bool SaveView(CVantorView* v);
bool SaveViewAs(CVantorView* v);
bool QuickSaveView(CVantorView* v);
// Saves to a path chosen for the view (Batch Save), in the format of its extension, without asking.
bool SaveViewTo(CVantorView* v, const std::u16string& target);
bool CanQuickSave(const CVantorView* v);
bool CanSave(const CVantorView* v);
bool CanSaveAs(const CVantorView* v);

// The folder and the name Quick Save writes to ("" when the folder cannot be made).
std::u16string quick_save_path(const CVantorView* v, const QString& extension);

}  // namespace kviews

// The Save As dialog: the file types of the save road, the format each stands for, the name's
// extension following the type, and the options of the chosen format (kvq, FITS, the image-file
// library's). Also the warning that a format cannot carry the image's measurements.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "outside/fennick/fennick.h"
#include "platform/ui/dialog.h"
#include "views/open_save/formats.h"

class QWidget;

namespace kviews {

// What the dialog decides, apart from the widgets: the file types, the selected one and its format,
// the typed name, and the options the user chose.
class SaveDialogModel {
 public:
  SaveDialogModel(int bits_per_channel, QString initial_name);

  void SetFilters(std::vector<FileFilter> filters);  // also makes the upper-case extension lists
  const std::vector<FileFilter>& filters() const { return filters_; }
  // The initial file type: from the initial name's extension, else `ext` (no dot), else the
  // remembered titleext\save; 1 when nothing matches.
  void SelectFilterForName(const QString& ext);
  // Format of a 1-based file type: 64 kvq (microscope), 65 FITS (astronomy), the library's number, 0.
  int GetSelectedFormat(int filter_index) const;
  // The typed name after the type changed: the folder part dropped, the extension replaced unless
  // the new type lists it.
  QString BuildNameForType(const QString& typed, int filter_index) const;
  // The user chose another file type: format, default options, name and default extension follow.
  void OnTypeChange(int filter_index, const QString& typed);
  bool options_enabled() const;

  int bits_per_channel;
  QString name;  // the file-name field
  int filter_index = 1;
  int format = 0;
  FormatOptions options{};
  int kvq_mode = 1;
  int kvq_quality = 100;
  int fixed = 1;
  int fits_compression = 0;
  int fits_stretch = 1;
  QString default_ext;  // lower case, no dot

 private:
  std::vector<FileFilter> filters_;
  std::vector<QStringList> ext_lists_;  // per filter: the patterns in upper case
};

// Runs the dialog: true with the chosen full path when the user pressed Save. Tests replace it.
using SaveDialogRunner = std::function<bool(SaveDialogModel& model, QString& path, QWidget* owner)>;
SaveDialogRunner set_save_dialog_runner(SaveDialogRunner runner);
bool RunSaveDialog(SaveDialogModel& model, QString& path, QWidget* owner);

// The kvq options: body mode and JPEG quality. Settings mode stores them as the defaults.
class CKvqDlg : public ui::Dialog {
 public:
  CKvqDlg(bool settings_mode, QWidget* parent = nullptr);
  bool settings_mode;
  int body_mode;
  int quality;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  const ui::CommandTable& commands() const override { return kTable; }

 private:
  static const ui::CommandTable kTable;
  void OnModeChange();
  void OnSliderMoved();
  void OnQualityTyped();
  void OnDefaults();
  void ShowQuality(int quality);
};

// The FITS options: compression (always none) and the stretch of 9..15-bit images to 16 bits.
class CFitsDlg : public ui::Dialog {
 public:
  CFitsDlg(bool settings_mode, int bits_per_channel, QWidget* parent = nullptr);
  bool settings_mode;
  int bits_per_channel;
  int compression = 0;
  int stretch;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  const ui::CommandTable& commands() const override { return kTable; }

 private:
  static const ui::CommandTable kTable;
  bool stretch_applies() const { return bits_per_channel >= 9 && bits_per_channel <= 15; }
  void OnDefaults();
};

// The image-file library's option dialog of a format (JPEG quality, PNG level, TIFF compression).
// Mode 1: the preferences' file-format page. False when cancelled or the format has none.
bool RunFormatOptionsDialog(FormatOptions& options, int format, QWidget* owner, int mode);

// The warning that the chosen format drops the measurements, with the formats that keep them.
class CSftDlg : public ui::Dialog {
 public:
  enum Result { kNone = 0, kContinue = 1, kCancel = 2, kReselect = 3 };
  CSftDlg(std::uint32_t layer_data_size, QWidget* parent = nullptr);
  std::uint32_t layer_data_size;
  int remind = 1;
  int result = kNone;
  // The text listing the formats that keep a blob of that size.
  static QString FormatList(std::uint32_t layer_data_size);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  const ui::CommandTable& commands() const override { return kTable; }

 private:
  static const ui::CommandTable kTable;
  void OnRemind();
  void OnReselect();
};

}  // namespace kviews

// The program's File Open dialog with its preview panel (the selected image fitted into a frame,
// its width, height and path, and a Preview switch that is remembered), and the Open URL dialog.
#pragma once

#include <QRect>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "image/dib.h"
#include "platform/ui/dialog.h"

class QCheckBox;
class QFileDialog;
class QLabel;

namespace kviews {

// Where an image of that size is drawn in a client area of that size: fitted, aspect kept, inside
// the one-pixel frame, centred along the other axis.
QRect preview_rect(int image_width, int image_height, int client_width, int client_height);

// The picture control of the panel: reads with the readers of the edition, paints fitted.
class CBitmapPreview : public QWidget {
 public:
  explicit CBitmapPreview(QWidget* parent = nullptr);
  // True when an image with a width and a height is held (deep images as 24 bits).
  bool Load(const QString& path);
  void Clear();
  const kimage::Dib& image() const { return image_; }
  int image_width() const { return width_; }
  int image_height() const { return height_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  kimage::Dib image_;
  int width_ = 0, height_ = 0;
};

// The panel beside the file list, and the selection logic it follows.
class COpenDlgPanel : public QWidget {
 public:
  explicit COpenDlgPanel(QWidget* parent = nullptr);
  // The file dialog's current name changed (several names or a folder leave the panel empty).
  void OnFileNameChange(const QString& path);
  void OnFolderChange();
  void OnPreviewClicked();
  bool preview_enabled() const { return preview_enabled_; }
  CBitmapPreview* preview() const { return preview_; }
  QString current_file_text() const;
  QString width_text() const;
  QString height_text() const;
  QCheckBox* preview_check() const { return check_; }

 private:
  void ClearTexts();
  bool preview_enabled_;
  QString current_;
  CBitmapPreview* preview_;
  QCheckBox* check_;
  QLabel *file_, *width_, *height_;
};

// Runs the open dialog over the filters; the chosen paths in the dialog's order, empty when
// cancelled. Tests replace the runner.
using OpenDialogRunner = std::function<QStringList(const QString& bar_filter, int filter_index, QWidget* owner)>;
OpenDialogRunner set_open_dialog_runner(OpenDialogRunner r);
QStringList RunOpenDialog(QWidget* owner);

// The Open URL dialog: the address, trimmed; empty when cancelled.
class COpenurlDlg : public ui::Dialog {
 public:
  explicit COpenurlDlg(QWidget* parent = nullptr);
  QString url;

 protected:
  void OnOK() override;
};

}  // namespace kviews

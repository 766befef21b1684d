// The common dialogs (file, folder, colour, font) behind one injectable service, so tests choose
// instead of a user; the program uses Qt's dialogs.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace ui {

// "Text|*.a;*.b|All Files (*.*)|*.*||" (display text and pattern list, pairs split by bars) to Qt's
// "Text (*.a *.b);;All Files (*)". A display text's own trailing "(...)" gives way to the patterns;
// "*.*" means every file, as it does where the form comes from.
QString convert_filter(const QString& filter);

// Fits the size column of a Qt file dialog's detail list to its widest texts, in view beside the
// names, whenever the dialog is shown: at its default or stored width it cut them off.
void fit_file_dialog_columns(QFileDialog& dialog);

struct FileDialogRequest {
  bool open = true;
  QString title;
  QString filter;        // in the bar form above
  int filter_index = 1;  // 1-based, the one selected at first
  QString default_ext;   // without the dot; a save without an extension gets it
  QString file_name;     // proposed name or path
  QString folder;
  bool multi_select = false;
  bool overwrite_prompt = false;
  QString accept_text;  // text of the OK button; empty keeps the dialog's own
  QWidget* owner = nullptr;
};

struct FileDialogResult {
  bool ok = false;
  QStringList paths;
  int filter_index = 1;
};

class CommonDialogs {
 public:
  virtual ~CommonDialogs() = default;
  // The request's filter is already in Qt's form here.
  virtual FileDialogResult file(const FileDialogRequest& request) = 0;
  virtual std::optional<QString> folder(QWidget* owner, const QString& title, const QString& start) = 0;
  virtual std::optional<QColor> colour(QWidget* owner, const QColor& initial) = 0;
  virtual std::optional<QFont> font(QWidget* owner, const QFont& initial) = 0;
};

// Installs the service (null: Qt's dialogs); returns the one it replaces.
std::shared_ptr<CommonDialogs> set_common_dialogs(std::shared_ptr<CommonDialogs> service);

FileDialogResult RunFileDialog(FileDialogRequest request);
std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title, const QString& start = {});
std::optional<QColor> ChooseColour(QWidget* owner, const QColor& initial);
std::optional<QFont> ChooseFont(QWidget* owner, const QFont& initial);

}  // namespace ui

#include "platform/ui/common_dialogs.h"

#include <QColorDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

namespace ui {

QString convert_filter(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString text = parts[i].trimmed();
    if (text.isEmpty()) break;  // "||" ends the list
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(u';', Qt::SkipEmptyParts)) {
      const QString t = p.trimmed();
      patterns << (t == QLatin1String("*.*") ? QStringLiteral("*") : t);
    }
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    static const QRegularExpression kOwnPatterns(QStringLiteral("\\s*\\([^()]*\\)$"));
    text.remove(kOwnPatterns);
    out << QStringLiteral("%1 (%2)").arg(text, patterns.join(u' '));
  }
  return out.join(QStringLiteral(";;"));
}

namespace {

// Fits the size column once the dialog is laid out: wide enough for its widest texts and within
// the list beside the names, which give way to it.
void fit_columns_now(QFileDialog& dialog) {
  constexpr int kNameColumn = 0, kSizeColumn = 1;  // name, size, type, date
  auto* view = dialog.findChild<QTreeView*>();
  if (!view || !view->header() || view->header()->count() <= kSizeColumn) return;
  const QFontMetrics fm(view->font());
  const QLocale locale = QLocale::system();
  // The list's own texts at their widest: "1023 bytes", "1023.99 KiB"; room for the cell's margins
  // and the header's sort arrow.
  const int text = std::max(fm.horizontalAdvance(locale.formattedDataSize(1023)),
                            fm.horizontalAdvance(locale.formattedDataSize(1023 * 1024 + 1013)));
  const int size = text + 2 * fm.horizontalAdvance(u'M');
  QHeaderView* header = view->header();
  if (header->sectionSize(kSizeColumn) < size) header->resizeSection(kSizeColumn, size);
  // Names are shortened with an ellipsis as they are anyway; a size cut off says nothing. The list
  // fills in after the dialog shows: room for the scroll bar it may then need.
  const int bar = view->verticalScrollBar()->isVisible()
                      ? 0
                      : view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
  const int room = view->viewport()->width() - bar;
  const int used = header->sectionSize(kSizeColumn);
  if (header->sectionSize(kNameColumn) + used > room)
    header->resizeSection(kNameColumn, std::max(fm.horizontalAdvance(QString(8, u'M')), room - used));
}

class ColumnFitter : public QObject {
 public:
  static constexpr char kName[] = "k_column_fitter";
  explicit ColumnFitter(QFileDialog* dialog) : QObject(dialog), dialog_(dialog) {
    setObjectName(QLatin1String(kName));
    dialog->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == dialog_ && event->type() == QEvent::Show)
      QTimer::singleShot(0, dialog_, [d = dialog_] { fit_columns_now(*d); });
    return false;
  }

 private:
  QFileDialog* dialog_;
};

}  // namespace

void fit_file_dialog_columns(QFileDialog& dialog) {
  if (dialog.findChild<QObject*>(QLatin1String(ColumnFitter::kName), Qt::FindDirectChildrenOnly)) return;
  new ColumnFitter(&dialog);
}

namespace {

class QtCommonDialogs : public CommonDialogs {
 public:
  FileDialogResult file(const FileDialogRequest& r) override {
    QFileDialog d(r.owner, r.title, r.folder, r.filter);
    d.setAcceptMode(r.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    d.setFileMode(r.open ? (r.multi_select ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile)
                         : QFileDialog::AnyFile);
    if (!r.overwrite_prompt) d.setOption(QFileDialog::DontConfirmOverwrite);
    if (!r.accept_text.isEmpty()) d.setLabelText(QFileDialog::Accept, r.accept_text);
    if (!r.default_ext.isEmpty()) d.setDefaultSuffix(r.default_ext);
    const QStringList filters = r.filter.split(QStringLiteral(";;"));
    if (r.filter_index >= 1 && r.filter_index <= filters.size()) d.selectNameFilter(filters[r.filter_index - 1]);
    if (!r.file_name.isEmpty()) d.selectFile(r.file_name);
    fit_file_dialog_columns(d);
    FileDialogResult res;
    if (d.exec() != QDialog::Accepted) return res;
    res.ok = true;
    res.paths = d.selectedFiles();
    res.filter_index = static_cast<int>(filters.indexOf(d.selectedNameFilter())) + 1;
    return res;
  }
  std::optional<QString> folder(QWidget* owner, const QString& title, const QString& start) override {
    const QString f = QFileDialog::getExistingDirectory(owner, title, start);
    if (f.isEmpty()) return std::nullopt;
    return f;
  }
  std::optional<QColor> colour(QWidget* owner, const QColor& initial) override {
    const QColor c = QColorDialog::getColor(initial, owner);
    if (!c.isValid()) return std::nullopt;
    return c;
  }
  std::optional<QFont> font(QWidget* owner, const QFont& initial) override {
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, initial, owner);
    if (!ok) return std::nullopt;
    return f;
  }
};

std::shared_ptr<CommonDialogs>& service() {
  static std::shared_ptr<CommonDialogs> s;
  return s;
}

CommonDialogs& current() {
  static QtCommonDialogs qt;
  return service() ? *service() : qt;
}

}  // namespace

std::shared_ptr<CommonDialogs> set_common_dialogs(std::shared_ptr<CommonDialogs> s) {
  std::shared_ptr<CommonDialogs> old = std::move(service());
  service() = std::move(s);
  return old;
}

FileDialogResult RunFileDialog(FileDialogRequest r) {
  r.filter = convert_filter(r.filter);
  FileDialogResult res = current().file(r);
  if (!res.ok) return {};
  // A save without an extension gets the default one, as the user was shown.
  if (!r.open && !r.default_ext.isEmpty())
    for (QString& p : res.paths)
      if (QFileInfo(p).suffix().isEmpty()) p += u'.' + r.default_ext;
  return res;
}

std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title, const QString& start) {
  return current().folder(owner, title, start);
}
std::optional<QColor> ChooseColour(QWidget* owner, const QColor& initial) { return current().colour(owner, initial); }
std::optional<QFont> ChooseFont(QWidget* owner, const QFont& initial) { return current().font(owner, initial); }

}  // namespace ui

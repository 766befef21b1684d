#include "platform/ui/common_dialogs.h"

#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLayout>
#include <QLocale>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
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

// What a column's texts need: those of the rows listed now (the first thousand: a folder's types
// repeat, its dates share one form), and the header's own with its sort arrow.
int column_need(const QTreeView& view, int column) {
  constexpr int kRowsLooked = 1000;
  const QAbstractItemModel* m = view.model();
  const QModelIndex root = view.rootIndex();
  const QFontMetrics fm(view.font());
  int widest = QFontMetrics(view.header()->font()).horizontalAdvance(m->headerData(column, Qt::Horizontal).toString()) +
               view.style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, &view);
  const int rows = std::min(m->rowCount(root), kRowsLooked);
  for (int r = 0; r < rows; ++r) widest = std::max(widest, fm.horizontalAdvance(m->index(r, column, root).data().toString()));
  return widest;
}

// Fits the columns once the dialog is laid out and each time a folder's list has been read: the
// size column wide enough for its widest texts, the type and date columns for those listed; the
// dialog widens (within the screen) when the list cannot hold them with the names, or the "Look in"
// box its path; where the screen is too narrow the names give way.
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
  const int margin = 2 * fm.horizontalAdvance(u'M');
  QHeaderView* header = view->header();
  if (header->sectionSize(kSizeColumn) < text + margin) header->resizeSection(kSizeColumn, text + margin);
  int used = header->sectionSize(kSizeColumn);
  for (int c = kSizeColumn + 1; c < header->count(); ++c) {
    if (header->isSectionHidden(c)) continue;
    const int need = column_need(*view, c) + margin / 2;
    if (header->sectionSize(c) < need) header->resizeSection(c, need);
    used += header->sectionSize(c);
  }
  // Names are shortened with an ellipsis as they are anyway; a size, type or date cut off says
  // little. The list fills in after the dialog shows: room for the scroll bar it may then need.
  const int bar = view->verticalScrollBar()->isVisible()
                      ? 0
                      : view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
  // The names would show whole too; at the least eight letters of them.
  const int least_name = fm.horizontalAdvance(QString(8, u'M'));
  const int icon = std::max(view->iconSize().width(), view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view));
  const int names = column_need(*view, kNameColumn) + icon + view->indentation() + margin / 2;
  int wider = std::max(0, std::max(least_name, names) + used - (view->viewport()->width() - bar));
  if (auto* look = dialog.findChild<QComboBox*>(QStringLiteral("lookInCombo"))) {
    QStyleOptionComboBox o;
    o.initFrom(look);
    const QSize content(look->fontMetrics().horizontalAdvance(look->currentText()) + look->iconSize().width() + 8,
                        look->height());
    const int need = look->style()->sizeFromContents(QStyle::CT_ComboBox, &o, content, look).width();
    wider = std::max(wider, need - look->width());
  }
  if (wider > 0) {
    const QScreen* screen = dialog.screen();
    const int most = screen ? screen->availableGeometry().width() : dialog.width() + wider;
    dialog.resize(std::min(dialog.width() + wider, most), dialog.height());
    if (QLayout* l = dialog.layout()) l->activate();
  }
  // The names take the room the other columns leave, up to what they need.
  const int room = view->viewport()->width() - bar;
  header->resizeSection(kNameColumn, std::max(least_name, std::max(std::min(names, room - used),
                                                                   std::min(header->sectionSize(kNameColumn), room - used))));
}

class ColumnFitter : public QObject {
 public:
  static constexpr char kName[] = "k_column_fitter";
  explicit ColumnFitter(QFileDialog* dialog) : QObject(dialog), dialog_(dialog) {
    setObjectName(QLatin1String(kName));
    dialog->installEventFilter(this);
    // A folder's types and dates are known once its list has been read.
    if (auto* model = dialog->findChild<QFileSystemModel*>())
      connect(model, &QFileSystemModel::directoryLoaded, this, [d = dialog] {
        QTimer::singleShot(0, d, [d] {
          if (d->isVisible()) fit_columns_now(*d);
        });
      });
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

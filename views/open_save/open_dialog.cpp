/*
 * Shows the File Open dialog with a preview panel beside Qt's own file list, and a small dialog
 * that asks for an address. A name picked in the list goes to the panel, which has the preview
 * decode the file and then shows its size and path, or empties everything when there is nothing to
 * show. The panel's switch decides whether files are decoded at all and is kept in the settings
 * store for the next dialog. When a runner is set, RunOpenDialog hands it the filters and opens no
 * window itself.
 */
#include "views/open_save/open_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "files/fits.h"
#include "files/kvq.h"
#include "files/ser.h"
#include "image/qt/dib_qimage.h"
#include "kit/identity.h"
#include "kit/shell_dialogs.h"
#include "outside/fennick/fennick.h"
#include "platform/base/settings_store.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/frame.h"
#include "views/open_save/formats.h"
#include "views/text.h"

namespace kviews {

namespace {
constexpr int kPreviewSide = 160;
constexpr int kUrlEdit = 1039;
constexpr ui::ControlSpec kUrlControls[] = {
    {1, ui::ControlKind::label, u"&Address:", 0, 0},
    {kUrlEdit, ui::ControlKind::edit, u"", 0, 1, 1, 2},
    {ui::IDOK, ui::ControlKind::default_button, u"OK", 1, 1},
    {ui::IDCANCEL, ui::ControlKind::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kUrlTemplate{477, nullptr, u"Open Url", kUrlControls};

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

bool ends_with(const QString& p, const char* s) { return p.endsWith(QLatin1String(s), Qt::CaseInsensitive); }

// Empty until set_open_dialog_runner fills it; while it is empty, RunOpenDialog shows the real
// dialog.
OpenDialogRunner& runner() {
  static OpenDialogRunner r;
  return r;
}
}  // namespace

// The axis with the larger image-to-client ratio fills the client less the frame's two pixels; the
// other is scaled by the same ratio and centred. For 4000x2000 in 160x160 the ratios are 25 and
// 12.5, so h = 2000 * 160 / 4000 = 80 and the rectangle starts at (1, 40) with 158x80. An empty
// image, or a client with no room inside the frame, gives a null rectangle.
QRect preview_rect(int iw, int ih, int cw, int ch) {
  if (iw <= 0 || ih <= 0 || cw <= 2 || ch <= 2) return {};
  if (static_cast<float>(iw) / static_cast<float>(cw) > static_cast<float>(ih) / static_cast<float>(ch)) {
    // The product is taken in 64 bits, as it can exceed an int for a very large image.
    const int h = static_cast<int>(static_cast<long long>(ih) * cw / iw);
    return QRect(1, (ch - h) / 2, cw - 2, h);
  }
  const int w = static_cast<int>(static_cast<long long>(iw) * ch / ih);
  return QRect((cw - w) / 2, 1, w, ch - 2);
}

// ---- the preview ---------------------------------------------------------------------------------

CBitmapPreview::CBitmapPreview(QWidget* parent) : QWidget(parent) {
  setMinimumSize(ui::scale96(kPreviewSide, parent), ui::scale96(kPreviewSide, parent));
}

// Schedules no repaint; ClearTexts and a successful Load call update() themselves.
void CBitmapPreview::Clear() {
  image_ = kimage::Dib();
  width_ = height_ = 0;
}

// Clears first, so a failed read leaves no earlier picture behind. The extension and the edition
// choose the reader, and whatever is not the edition's own format goes to the image-file library.
// A false result comes without a repaint, which OnFileNameChange makes up for through ClearTexts.
bool CBitmapPreview::Load(const QString& path) {
  Clear();
  const std::filesystem::path p(path.toStdU16String());
  const auto read = [&p, &path]() -> kimage::Dib {
    if (kapp::IsAstronomyEdition && ends_with(path, ".ser")) return ReadSerFirstFrame(p);
    if (kapp::IsAstronomyEdition && (ends_with(path, ".fits") || ends_with(path, ".fit"))) return ReadFitsImage(p);
    if (!kapp::IsAstronomyEdition && ends_with(path, ".kvq")) return read_dib_file(p);
    FennickInfo info{};
    info.decode_hint = 1;
    return fennick::open_file(p, &info);
  };
  // A large file takes its time: on a worker, with progress and Cancel when it does.
  bool cancelled = false;
  kimage::Dib dib = kapp::decode_with_progress(window(), &cancelled, read);
  if (!dib.empty() && is_deep_count(dib.bit_count())) dib = kimage::dib_deep_to_24(&dib);
  if (dib.empty() || dib.width() == 0 || dib.height() == 0) return false;
  width_ = dib.width();
  // Kept with its sign, as a bitmap's height can be negative to tell its row order; the painting
  // and the panel take the absolute value.
  height_ = dib.height();
  image_ = std::move(dib);
  update();
  return true;
}

void CBitmapPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, Qt::white);
  p.setPen(Qt::black);
  // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so without the
  // shrinking its right and bottom edges would fall outside the widget.
  p.drawRect(r.adjusted(0, 0, -1, -1));
  if (image_.empty()) {
    p.setPen(QPen(Qt::blue, 2));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
    return;
  }
  const QImage img = kimage::dib_to_qimage(image_);
  p.drawImage(preview_rect(width_, std::abs(height_), r.width(), r.height()), img);
}

// ---- the panel -----------------------------------------------------------------------------------

COpenDlgPanel::COpenDlgPanel(QWidget* parent) : QWidget(parent) {
  preview_enabled_ = store().GetProfileInt(u"Settings", u"Preview", 1) != 0;
  auto* box = new QGroupBox(QStringLiteral("Image Information/Preview"), this);
  auto* grid = new QGridLayout(box);
  check_ = new QCheckBox(QStringLiteral("&Preview"), box);
  check_->setChecked(preview_enabled_);
  preview_ = new CBitmapPreview(box);
  file_ = new QLabel(box);
  file_->setWordWrap(true);
  file_->setMaximumWidth(ui::scale96(kPreviewSide, this));
  width_ = new QLabel(box);
  height_ = new QLabel(box);
  grid->addWidget(check_, 0, 0, 1, 2);
  grid->addWidget(preview_, 1, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Current File:"), box), 2, 0, 1, 2);
  grid->addWidget(file_, 3, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Width:"), box), 4, 0);
  grid->addWidget(width_, 4, 1);
  grid->addWidget(new QLabel(QStringLiteral("Height:"), box), 5, 0);
  grid->addWidget(height_, 5, 1);
  grid->setRowStretch(6, 1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(box);
  // The clicked signal comes from the user and not from setChecked, so OnPreviewClicked can set
  // the box without being called again.
  QObject::connect(check_, &QCheckBox::clicked, this, [this] { OnPreviewClicked(); });
}

void COpenDlgPanel::ClearTexts() {
  preview_->Clear();
  preview_->update();
  file_->clear();
  width_->clear();
  height_->clear();
}

// Remembers the name even when nothing is shown, so that switching the preview on later can load
// it. The conditions run left to right: an empty name, a folder or a switched-off preview never
// starts a decode.
void COpenDlgPanel::OnFileNameChange(const QString& path) {
  current_ = path;
  const QFileInfo fi(path);
  if (!path.isEmpty() && fi.isFile() && preview_enabled_ && preview_->Load(path)) {
    width_->setText(QString::number(preview_->image_width()));
    height_->setText(QString::number(std::abs(preview_->image_height())));
    file_->setText(fi.absoluteFilePath());
    preview_->repaint();
    return;
  }
  ClearTexts();
}

void COpenDlgPanel::OnFolderChange() { ClearTexts(); }

void COpenDlgPanel::OnPreviewClicked() {
  preview_enabled_ = !preview_enabled_;
  check_->setChecked(preview_enabled_);
  store().WriteProfileInt(u"Settings", u"Preview", preview_enabled_ ? 1 : 0);
  if (preview_enabled_) OnFileNameChange(current_);
  else ClearTexts();
}

QString COpenDlgPanel::current_file_text() const { return file_->text(); }
QString COpenDlgPanel::width_text() const { return width_->text(); }
QString COpenDlgPanel::height_text() const { return height_->text(); }

// ---- the dialog ------------------------------------------------------------------------------------

OpenDialogRunner set_open_dialog_runner(OpenDialogRunner r) {
  OpenDialogRunner old = std::move(runner());
  runner() = std::move(r);
  return old;
}

QStringList RunOpenDialog(QWidget* owner) {
  const std::vector<FileFilter> filters = open_filters();
  // Counted from 1, so with 12 filters it is 11, and the matching entry below is names[10].
  const int all_supported = static_cast<int>(filters.size()) - 1;  // the one before "All Files"
  const QString bar = bar_filter(filters);
  if (runner()) return runner()(bar, all_supported, owner);
  QFileDialog d(owner, tr_key(u"ids_open"));
  // The panel goes into the dialog's grid layout, which only Qt's own widgets provide.
  d.setOption(QFileDialog::DontUseNativeDialog, true);
  d.setOption(QFileDialog::ReadOnly, false);
  d.setFileMode(QFileDialog::ExistingFiles);
  d.setAcceptMode(QFileDialog::AcceptOpen);
  QStringList names;
  for (const FileFilter& f : filters)
    names << ui::convert_filter(f.text + QLatin1Char('|') + f.patterns + QStringLiteral("||"));
  d.setNameFilters(names);
  d.selectNameFilter(names[all_supported - 1]);
  // The dialog owns the panel as its child; the panel takes a new column to the right, over all
  // rows.
  auto* panel = new COpenDlgPanel(&d);
  if (auto* grid = qobject_cast<QGridLayout*>(d.layout()))
    grid->addWidget(panel, 0, grid->columnCount(), grid->rowCount(), 1);
  QObject::connect(&d, &QFileDialog::currentChanged, panel, [panel, &d](const QString& path) {
    // Several selected names leave the panel empty.
    panel->OnFileNameChange(d.selectedFiles().size() > 1 ? QString() : path);
  });
  QObject::connect(&d, &QFileDialog::directoryEntered, panel, [panel] { panel->OnFolderChange(); });
  ui::fit_file_dialog_columns(d);
  if (d.exec() != QDialog::Accepted) return {};
  return d.selectedFiles();
}

COpenurlDlg::COpenurlDlg(QWidget* parent) : ui::Dialog(kUrlTemplate, parent) {
  control(kUrlEdit)->setMinimumWidth(ui::scale96(360, parent));
}

// The text is read before the base class ends the dialog.
void COpenurlDlg::OnOK() {
  url = GetDlgItemText(kUrlEdit).trimmed();
  ui::Dialog::OnOK();
}

}  // namespace kviews

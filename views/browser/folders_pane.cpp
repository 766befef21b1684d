/*
 * Shows the directories of the file system as a tree and tells the browser view when another
 * folder becomes current. The constructor builds model, tree and toolbar, connects the signals,
 * and selects the saved folder last, so that restoring it takes the normal route. That route is
 * SelectFolder, the tree's currentChanged signal, then OnCurrentChanged, which records the path,
 * refreshes the buttons and posts a message to the view. OnBack and OnForward move paths between
 * two histories and rely on the same route to put the new folder on top. Toolbar actions carry
 * their command number as a property, by which they are found again.
 */
#include "views/browser/folders_pane.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/startup_settings.h"
#include "outside/corvane/corvane.h"
#include "platform/base/paths.h"
#include "platform/base/settings_store.h"
#include "views/browser/browser_ids.h"
#include "views/browser/browser_view.h"
#include "views/text.h"

namespace kbrowse {
namespace fs = std::filesystem;
using kviews::tr_key;

namespace {
// The toolbar's buttons: command, icon, tooltip key; 0 a separator.
struct PaneButton {
  std::uint32_t id;
  const char* icon;
};
// The order here is the order on the toolbar. A new command also needs a case in the constructor's
// switch, or its button does nothing, and one in UpdateButtons, or it gets no text.
constexpr PaneButton kPaneButtons[] = {
    {cmd::kBack, "back"},
    {cmd::kForward, "forward"},
    {0, nullptr},
    {cmd::kShowBrowser, "browse"},
    {cmd::kBrowseCaptureFolder, "folder-capture"},
    {0, nullptr},
    {cmd::kExploreCaptureFolder, "open"},
    {cmd::kExploreRecordFolder, "folder-record"},
};
constexpr char kCommandProperty[] = "paneCommand";
}  // namespace

CFoldersPane::CFoldersPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("foldersPane"));
  model_ = new QFileSystemModel(this);
  model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  model_->setRootPath(QStringLiteral("/"));
  tree_ = new QTreeView(this);
  tree_->setObjectName(QStringLiteral("folderTree"));
  tree_->setModel(model_);
  tree_->setHeaderHidden(true);
  // Column 0 holds the name; the model's further columns are hidden, which leaves a plain tree.
  for (int c = 1; c < model_->columnCount(); ++c) tree_->hideColumn(c);
  tree_->setRootIndex(model_->index(QStringLiteral("/")));
  tree_->setFrameShape(QFrame::StyledPanel);
  tree_->setContextMenuPolicy(Qt::PreventContextMenu);  // a right click only focuses the tree
  bar_ = new QToolBar(this);
  bar_->setObjectName(QStringLiteral("foldersToolbar"));
  bar_->setIconSize(QSize(16, 16));
  bar_->setFloatable(false);
  bar_->setMovable(false);
  // Plain actions: the pane answers its own buttons, outside the main frame's command route.
  for (const PaneButton& b : kPaneButtons) {
    if (!b.id) {
      bar_->addSeparator();
      continue;
    }
    QAction* a = bar_->addAction(kapp::named_icon(b.icon), QString());
    a->setProperty(kCommandProperty, b.id);
    switch (b.id) {
      case cmd::kBack: connect(a, &QAction::triggered, this, &CFoldersPane::OnBack); break;
      case cmd::kForward: connect(a, &QAction::triggered, this, &CFoldersPane::OnForward); break;
      case cmd::kShowBrowser: connect(a, &QAction::triggered, this, &CFoldersPane::OnShowBrowser); break;
      case cmd::kBrowseCaptureFolder:
        connect(a, &QAction::triggered, this, &CFoldersPane::OnBrowseCaptureFolder);
        break;
      case cmd::kExploreCaptureFolder:
        connect(a, &QAction::triggered, this, &CFoldersPane::OnExploreCaptureFolder);
        break;
      case cmd::kExploreRecordFolder:
        connect(a, &QAction::triggered, this, &CFoldersPane::OnExploreRecordFolder);
        break;
      default: break;
    }
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 0, 1, 1);
  layout->setSpacing(1);
  layout->addWidget(bar_);
  layout->addWidget(tree_, 1);
  // Connected after setModel, because setting a model gives the tree a new selection model;
  // another setModel later would leave this connection on the old one.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& now, const QModelIndex&) { OnCurrentChanged(now); });
  connect(tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex&) { OnDoubleClick(); });
  // The tree holds the focus for the pane, so key presses arrive there and the pane sees them
  // through this filter.
  tree_->installEventFilter(this);
  setFocusProxy(tree_);
  // Gives the buttons their texts and states even when no folder is restored below; without a
  // selection Back and Forward start disabled.
  UpdateButtons();
  // The folder of the last session.
  auto& store = kbase::SettingsStore::instance();
  // A missing setting counts as on, since the default is 1.
  if (store.GetProfileInt(u"Settings", u"SaveCurrentDirectory", 1) != 0) {
    const std::u16string dir = store.GetProfileString(u"titleext", u"dir", u"");
    if (!dir.empty()) SelectFolder(QString::fromStdU16String(dir));
  }
}

// Returns nullptr for a command without a button. Separators have no such property and read as 0,
// so 0 is not a usable command here.
QAction* CFoldersPane::action(std::uint32_t command) const {
  for (QAction* a : bar_->actions())
    if (a->property(kCommandProperty).toUInt() == command) return a;
  return nullptr;
}

// Asks the disk on every call, so a folder deleted since it was selected gives nullopt although
// the tree still has a current item.
std::optional<fs::path> CFoldersPane::GetSelectedFolder() const {
  const QModelIndex i = tree_->currentIndex();
  if (!i.isValid()) return std::nullopt;
  const QString p = model_->filePath(i);
  if (p.isEmpty() || !QFileInfo(p).isDir()) return std::nullopt;
  return fs::path(QFile::encodeName(p).toStdString());
}

// Moves the tree's current item and leaves the history to OnCurrentChanged. Selecting the folder
// that is already current also returns true, but sends no signal and so records nothing.
bool CFoldersPane::SelectFolder(const QString& path) {
  const QFileInfo fi(path);
  if (!fi.isDir()) return false;  // a saved folder that has gone is simply not selected
  const QModelIndex i = model_->index(fi.absoluteFilePath());
  if (!i.isValid()) return false;
  // Opens the ancestors from the nearest one upwards; the folder itself is not expanded.
  for (QModelIndex p = i.parent(); p.isValid(); p = p.parent()) tree_->expand(p);
  tree_->setCurrentIndex(i);
  tree_->scrollTo(i);
  return true;
}

void CFoldersPane::OnCurrentChanged(const QModelIndex& index) {
  if (!index.isValid()) return;
  const QString p = model_->filePath(index);
  // Every change is recorded here, so the last entry is the current folder. That is why can_back
  // asks for two entries: the current one and one to return to.
  if (!p.isEmpty()) back_.push_back(p);
  // The forward history stays: Forward still returns to where Back came from.
  UpdateButtons();
  // Posted, not called directly, so the view reacts after this signal handler has returned. The
  // message carries no path.
  if (CBrowseView* v = browser().view) ui::PostMessage(v->hwnd(), msg::kChangeCurrentFolder);
}

// With back A, B, C and C current, C moves to the forward history, B is read and removed, and
// selecting B pushes it again: back is A, B and forward is C.
void CFoldersPane::OnBack() {
  if (!can_back()) return;
  forward_.push_back(back_.back());
  back_.pop_back();
  const QString p = back_.back();
  back_.pop_back();  // selecting it pushes it again
  // A folder that has gone causes no selection change, so OnCurrentChanged does not run and the
  // buttons are refreshed here.
  if (!SelectFolder(p)) UpdateButtons();
}

// Does not touch the back history itself: with back A, B and forward C, selecting C lets
// OnCurrentChanged push it, which gives A, B, C.
void CFoldersPane::OnForward() {
  if (!can_forward()) return;
  const QString p = forward_.back();
  forward_.pop_back();
  if (!SelectFolder(p)) UpdateButtons();
}

void CFoldersPane::OnShowBrowser() { ShowBrowseFrame(); }

void CFoldersPane::OnBrowseCaptureFolder() {
  const QString f = capture_folder();
  if (!f.isEmpty()) SelectFolder(f);
}

void CFoldersPane::OnExploreCaptureFolder() {
  const QString f = capture_folder();
  if (!f.isEmpty()) kbase::shell_open(fs::path(QFile::encodeName(f).toStdString()));
}

void CFoldersPane::OnExploreRecordFolder() {
  const QString f = record_folder();
  if (!f.isEmpty()) kbase::shell_open(fs::path(QFile::encodeName(f).toStdString()));
}

// Needs both the user's setting and a folder that still exists; otherwise the double click keeps
// its plain meaning in the tree.
void CFoldersPane::OnDoubleClick() {
  if (kapp::startup_settings().first.DblclickFolders && GetSelectedFolder()) ShowBrowseFrame();
}

void CFoldersPane::focusInEvent(QFocusEvent*) { tree_->setFocus(); }

bool CFoldersPane::eventFilter(QObject* o, QEvent* e) {
  // The keyboard's way to the buttons: Enter on a folder does what a double click does, the
  // desktop's Back and Forward keys (Alt+Left, Alt+Right) what the first two buttons do.
  if (o == tree_ && e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && tree_->currentIndex().isValid()) {
      OnDoubleClick();
      // Returning true keeps the key from the tree, which would otherwise act on it as well. Enter
      // is consumed even when the setting keeps the browser closed.
      return true;
    }
    if (k->matches(QKeySequence::Back)) {
      OnBack();
      return true;
    }
    if (k->matches(QKeySequence::Forward)) {
      OnForward();
      return true;
    }
  }
  return QWidget::eventFilter(o, e);
}

// A path from the settings is returned without a look at the disk; the built-in fallback is
// returned only when it exists. SelectFolder does its own check, so a stale setting selects
// nothing.
QString CFoldersPane::capture_folder() {
  const bool astronomy = kapp::IsAstronomyEdition;
  const std::u16string dir =
      kbase::SettingsStore::instance().GetProfileString(astronomy ? u"Autoastro" : u"Auto", u"Path", u"");
  if (!dir.empty()) return QString::fromStdU16String(dir);
  // As the capture keeps it when none is set: the product's folder in the documents, once it exists.
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const std::u16string product = kapp::app_identity().ProductName.empty() ? u"Kestrane"
                                                                          : kapp::app_identity().ProductName;
  // With documents in /home/u/Documents and a product name P this gives /home/u/Documents/P/Auto,
  // or /home/u/Documents/P/Autoastro in the astronomy edition. The home folder stands in when the
  // system names no documents folder.
  const QString fallback = (docs.isEmpty() ? QDir::homePath() : docs) + QLatin1Char('/') +
                           QString::fromStdU16String(product) +
                           (astronomy ? QStringLiteral("/Autoastro") : QStringLiteral("/Auto"));
  return QFileInfo(fallback).isDir() ? fallback : QString();
}

QString CFoldersPane::record_folder() {
  // Zero-filled, because fromUtf16 without a length reads up to the first zero.
  char16_t buf[260] = {};
  if (!corvane_record_dir(0, buf, 0, 0)) return {};
  return QString::fromUtf16(buf);
}

// Runs at construction, after a selection change and after a failed step in the history. The
// folders in the tooltips are read anew each time, so a changed setting shows after the next of
// these.
void CFoldersPane::UpdateButtons() {
  const QString capture = capture_folder();
  for (QAction* a : bar_->actions()) {
    const std::uint32_t id = a->property(kCommandProperty).toUInt();
    QString tip;
    switch (id) {
      case cmd::kBack:
        a->setEnabled(can_back());
        tip = tr_key(u"ids_back");
        break;
      case cmd::kForward:
        a->setEnabled(can_forward());
        tip = tr_key(u"ids_forward");
        break;
      case cmd::kShowBrowser: tip = tr_key(u"ids_browse"); break;
      case cmd::kBrowseCaptureFolder:
        tip = capture.isEmpty() ? tr_key(u"ids_browse") : tr_key(u"ids_browse") + QLatin1Char(' ') + capture;
        break;
      case cmd::kExploreCaptureFolder:
        tip = capture.isEmpty() ? tr_key(u"ids_open") : tr_key(u"ids_open") + QLatin1Char(' ') + capture;
        break;
      case cmd::kExploreRecordFolder: {
        const QString record = record_folder();
        tip = record.isEmpty() ? tr_key(u"ids_open") : tr_key(u"ids_open") + QLatin1Char(' ') + record;
        break;
      }
      // Separators end up here with command 0 and are left without text.
      default: continue;
    }
    a->setText(tip);
    a->setToolTip(tip);
  }
}

}  // namespace kbrowse

// The main frame's window commands: toolbar customisation and its saved buttons, the "Add or
// Remove Buttons" menu, the MDI tab menu, full screen, the window list, the status-pane menus and
// the messages that hand results or requests to the frame.
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <span>
#include <tuple>

#include "app/shell/about_splash.h"
#include "app/shell/main_frame.h"
#include "app/updater.h"
#include "kit/app_commands.h"
#include "kit/browse_hook.h"
#include "kit/engineering_dialogs.h"
#include "kit/frame_commands.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/live_region_hooks.h"
#include "kit/messages.h"
#include "kit/saveable_view.h"
#include "kit/startup_settings.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/base/text.h"
#include "platform/ui/mdi_groups.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resource.h"

namespace kapp {

namespace {

QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
// Only the exact name "en" counts as English; any other language takes the translated texts.
bool english() { return std::u16string_view(tavrin_current()->name) == u"en"; }

// The tab context menus: 314 for image windows, 315 for every other child. The tab-group commands
// and the separator before them close each menu.
constexpr ui::MenuEntry kMenu314[] = {
    {0, 0, u"Image Tab"},
    {1, cmd::kFileSave, u"&Save"},
    {1, cmd::kFileSaveAs, u"Save &As..."},
    {1, 0, nullptr},
    {1, cmd::kCopyFullPath, u"Cop&y Full Path"},
    {1, cmd::kBrowseContainingFolder, u"&Browse Containing Folder"},
    {1, cmd::kOpenContainingFolder, u"&Open Containing Folder"},
    {1, cmd::kFileProperties, u"&File Properties..."},
    {1, 0, nullptr},
    {1, cmd::kTabClose, u"&Close"},
    {1, cmd::kTabCloseAllButThis, u"Close All But &This"},
    {1, 0, nullptr},
    {1, cmd::kActivateVideoWindow, u"Activate V&ideo Window"},
    {1, 0, nullptr},
    {1, cmd::kNewHorizontalTabGroup, u"New &Horizontal Tab Group"},
    {1, cmd::kNewVerticalTabGroup, u"New &Vertical Tab Group"},
    {1, cmd::kMoveToNextTabGroup, u"Move to Ne&xt Tab Group"},
    {1, cmd::kMoveToPreviousTabGroup, u"Move to P&revious Tab Group"},
};
constexpr ui::MenuEntry kMenu315[] = {
    {0, 0, u"Window Tab"},
    {1, cmd::kTabClose, u"&Close"},
    {1, cmd::kTabCloseAllButThis, u"Close All But &This"},
    {1, 0, nullptr},
    {1, cmd::kActivateVideoWindow, u"Activate V&ideo Window"},
    {1, 0, nullptr},
    {1, cmd::kNewHorizontalTabGroup, u"New &Horizontal Tab Group"},
    {1, cmd::kNewVerticalTabGroup, u"New &Vertical Tab Group"},
    {1, cmd::kMoveToNextTabGroup, u"Move to Ne&xt Tab Group"},
    {1, cmd::kMoveToPreviousTabGroup, u"Move to P&revious Tab Group"},
};
// Each tab-group command and the flag of the MDI groups that allows it.
struct TabGroupCommand {
  std::uint32_t id;
  unsigned allowed;
};
// TabContextMenu, the command handler and its update rule all decide through this table, so the
// menu and the commands agree on what is allowed.
constexpr TabGroupCommand kTabGroupCommands[] = {
    {cmd::kNewHorizontalTabGroup, ui::kTabGroupCanCreateHorizontal},
    {cmd::kNewVerticalTabGroup, ui::kTabGroupCanCreateVertical},
    {cmd::kMoveToNextTabGroup, ui::kTabGroupCanMoveNext},
    {cmd::kMoveToPreviousTabGroup, ui::kTabGroupCanMovePrevious},
};
// Returns 0 for a command outside the table. TabContextMenu then keeps the item, while the command
// handler and the update rule treat it as not allowed.
unsigned tab_group_flag(std::uint32_t id) {
  for (const TabGroupCommand& c : kTabGroupCommands)
    if (c.id == id) return c.allowed;
  return 0;
}

// Status-pane menus: pane, menu.
constexpr ui::MenuEntry kMenu346[] = {
    // image information pane
    {0, 0, u"Image"},
    {1, cmd::kFileProperties, u"File &Properties..."},
    {1, cmd::kCopyFullPath, u"Cop&y Full Path"},
    {1, cmd::kBrowseContainingFolder, u"&Browse Containing Folder"},
    {1, cmd::kOpenContainingFolder, u"&Open Containing Folder"},
    {1, 0, nullptr},
    {1, 30903, u"Image &Size..."},
};
constexpr ui::MenuEntry kMenu344[] = {
    // zoom pane
    {0, 0, u"Zoom"},
    {1, 30981, u"Zoom &In"},
    {1, 30982, u"Zoom &Out"},
    {1, 0, nullptr},
    {1, 31384, u"10%"},
    {1, 31385, u"20%"},
    {1, 31176, u"25%"},
    {1, 31177, u"50%"},
    {1, 31178, u"75%"},
    {1, 31179, u"100%"},
    {1, 31180, u"150%"},
    {1, 31181, u"200%"},
    {1, 31182, u"300%"},
    {1, 31183, u"400%"},
    {1, 0, nullptr},
    {1, 30780, u"&Actual Size"},
    {1, 30779, u"B&est Fit"},
    {1, 31185, u"Fit to Wi&dth"},
    {1, 31186, u"Fit to &Height"},
    {1, 31187, u"Fit to &Window"},
};
constexpr ui::MenuEntry kMenu221[] = {{0, 0, u"Units"}};  // filled by build_unit_menu

// The customisation dialog: the commands of a category, the toolbar's buttons, and moves between.
enum CustomizeControl : int {
  kCategoriesLabel = 1001,
  kCategories,
  kCommandsLabel,
  kCommandsHost,
  kToolbarLabel,
  kToolbarHost,
  kDescription,
  kAddButton = 1010,
  kRemoveButton,
  kUpButton,
  kDownButton,
};
// The two groups stand beside the four buttons and span their rows, 3 to 6. They are only frames:
// OnInitDialog puts a list into each.
constexpr ui::ControlSpec kCustomizeControls[] = {
    {kCategoriesLabel, ui::ControlKind::label, u"Cate&gories:", 0, 0},
    {kCategories, ui::ControlKind::combo, u"", 1, 0},
    {kCommandsLabel, ui::ControlKind::label, u"Comman&ds:", 2, 0},
    {kCommandsHost, ui::ControlKind::group, u"", 3, 0, 4, 1},
    {kAddButton, ui::ControlKind::button, u"&Add >>", 3, 1},
    {kRemoveButton, ui::ControlKind::button, u"<< &Remove", 4, 1},
    {kUpButton, ui::ControlKind::button, u"Move &Up", 5, 1},
    {kDownButton, ui::ControlKind::button, u"Move &Down", 6, 1},
    {kToolbarLabel, ui::ControlKind::label, u"&Toolbar:", 2, 2},
    {kToolbarHost, ui::ControlKind::group, u"", 3, 2, 4, 1},
    {kDescription, ui::ControlKind::label, u"Description:", 7, 0, 1, 3},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Close", 8, 2},
};
constexpr ui::DialogTemplate kCustomizeTemplate{16387, u"IDD_AFXBARRES_COMMANDS", u"Customize", kCustomizeControls};

// Drops the shortcut after the tab and the mnemonic marks, so "&Save\tCtrl+S" becomes "Save".
QString plain_menu_text(const QString& t) {
  QString s = t.section(u'\t', 0, 0);
  s.remove(u'&');
  return s;
}

// Edits the frame's live toolbar: every change is applied and saved at once, so closing the dialog
// has nothing to confirm or undo. The rows of the toolbar list match entries() one to one, because
// both leave out the customise button; the edit handlers use the row directly as an index.
class CMFCToolBarsCustomizeDialogEx : public ui::Dialog {
 public:
  explicit CMFCToolBarsCustomizeDialogEx(CMainFrame* frame) : ui::Dialog(kCustomizeTemplate, frame), frame_(frame) {
    // The dialog is shown without waiting for it, so no caller is left to delete it; it deletes
    // itself on closing.
    setAttribute(Qt::WA_DeleteOnClose);
  }
  static const ui::CommandTable kTable;

 protected:
  const ui::CommandTable& commands() const override { return kTable; }

  // The base class makes the controls, so it runs first; the lists must exist before the labels
  // get their buddies and before the fill functions run.
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    auto host = [this](int id) {
      auto* g = control_as<QGroupBox>(id);
      auto* list = new QListWidget(g);
      // A group spanning rows comes with its own layout; the list fills it.
      QLayout* layout = g->layout() ? g->layout() : new QVBoxLayout(g);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(list);
      g->setFlat(true);
      list->setMinimumSize(ui::scale96(220, this), ui::scale96(260, this));
      return list;
    };
    commands_ = host(kCommandsHost);
    toolbar_ = host(kToolbarHost);
    // As buddies, the labels' mnemonics move the keyboard focus to the lists, which have no
    // captions of their own.
    control_as<QLabel>(kCommandsLabel)->setBuddy(commands_);
    control_as<QLabel>(kToolbarLabel)->setBuddy(toolbar_);
    // The translated texts; the description line explains how the page works.
    setWindowTitle(tr_key(u"ids_customize"));
    for (auto [id, key] : {std::pair<int, const char16_t*>{kCategoriesLabel, u"ids_tccat"},
                           {kCommandsLabel, u"ids_tccmd"},
                           {static_cast<int>(ui::IDCANCEL), u"ids_close"},
                           {kDescription, u"ids_tctip"}})
      if (const QString t = tr_key(key); !t.isEmpty()) SetDlgItemText(id, t);
    // Categories: every command, then each menu of the menu bar.
    auto* categories = control_as<QComboBox>(kCategories);
    const QString all = tr_key(u"ids_tcallcmd");
    categories->addItem(all.isEmpty() ? QStringLiteral("All Commands") : all);
    // Only actions with a menu become categories. FillCommands counts by the same rule, so item n
    // of the combo box is the nth menu.
    for (QAction* a : frame_->menuBar()->actions())
      if (a->menu()) categories->addItem(plain_menu_text(a->text()));
    // Connected after the items are in, so adding them does not fill the list again and again; the
    // first fill is the explicit call below.
    QObject::connect(categories, &QComboBox::currentIndexChanged, this, [this] { FillCommands(); });
    QObject::connect(commands_, &QListWidget::itemDoubleClicked, this, [this] { OnAdd(); });
    FillCommands();
    FillToolbar();
    return true;
  }

 private:
  // Walks submenus depth first, so commands come out in the order they are read in the menus.
  // Items without a command id, such as separators, are left out.
  void collect(QMenu* m, std::vector<QAction*>& out) {
    for (QAction* a : m->actions()) {
      if (a->menu()) collect(a->menu(), out);
      else if (ui::command_id(a)) out.push_back(a);
    }
  }
  void FillCommands() {
    commands_->clear();
    std::vector<QAction*> acts;
    const int category = control_as<QComboBox>(kCategories)->currentIndex();
    int i = 0;
    for (QAction* a : frame_->menuBar()->actions()) {
      if (!a->menu()) continue;
      // Category 0 accepts every menu. Otherwise i counts the menus: for category 2 the first
      // raises it to 1 and is passed over, the second raises it to 2 and is collected, and the
      // loop ends.
      if (category == 0 || category == ++i) collect(a->menu(), acts);
      if (category != 0 && i >= category) break;
    }
    // Every command also takes the drop-down menus of the toolbar's menu buttons, whether their
    // buttons are on the toolbar or not.
    std::vector<std::unique_ptr<QMenu>> dropdowns;
    if (category == 0)
      for (std::span<const ui::MenuEntry> table : frame_->dropdown_menus())
        if (QMenu* m = ui::build_popup(table, 0, nullptr)) {
          ui::translate_menu(m);
          dropdowns.emplace_back(m);
          collect(m, acts);
        }
    // A command found in several menus is listed once, with the text of its first appearance. The
    // menu bar comes before the drop-down menus and so decides the text.
    std::vector<std::uint32_t> seen;
    for (QAction* a : acts) {
      const std::uint32_t id = ui::command_id(a);
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      auto* item = new QListWidgetItem(command_icon(id), plain_menu_text(a->text()), commands_);
      item->setData(Qt::UserRole, id);
    }
  }
  void FillToolbar() {
    // clear() loses the selection, so the row is remembered and put back, limited to the new
    // length.
    const int row = toolbar_->currentRow();
    toolbar_->clear();
    for (int e : frame_->toolbar_state()) {
      if (e == CMainFrame::kCustomizeButtonEntry) continue;
      // A separator shows as dashes. A command takes its text from the frame, then from its
      // tooltip, and as a last resort shows its number, so no row is blank.
      QString text = e == 0 ? QStringLiteral("----") : frame_->command_text(static_cast<std::uint32_t>(e));
      if (text.isEmpty() && e > 0) text = frame_->ToolbarButtonToolTip(static_cast<std::uint32_t>(e), QString());
      if (text.isEmpty()) text = QString::number(e);
      auto* item = new QListWidgetItem(e ? command_icon(static_cast<std::uint32_t>(e)) : QIcon(), plain_menu_text(text),
                                       toolbar_);
      item->setData(Qt::UserRole, e);
    }
    toolbar_->setCurrentRow(std::min(row, toolbar_->count() - 1));
  }
  std::vector<int> entries() const {
    std::vector<int> v = frame_->toolbar_state();
    v.erase(std::remove(v.begin(), v.end(), CMainFrame::kCustomizeButtonEntry), v.end());
    return v;
  }
  // The customise button that entries() took out is put back at the end. The order matters:
  // SaveToolbarState reads the live toolbar, so the new entries must be applied before they are
  // saved.
  void commit(std::vector<int> v, int select) {
    v.push_back(CMainFrame::kCustomizeButtonEntry);
    frame_->apply_toolbar_state(v);
    frame_->SaveToolbarState();
    FillToolbar();
    toolbar_->setCurrentRow(select);
  }
  void OnAdd() {
    QListWidgetItem* c = commands_->currentItem();
    if (!c) return;
    std::vector<int> v = entries();
    // A new button goes after the selected one, so with row 1 selected it lands at 2; without a
    // selection it goes to the end.
    const int at = toolbar_->currentRow() < 0 ? static_cast<int>(v.size()) : toolbar_->currentRow() + 1;
    v.insert(v.begin() + at, c->data(Qt::UserRole).toInt());
    commit(v, at);
  }
  void OnRemove() {
    std::vector<int> v = entries();
    const int row = toolbar_->currentRow();
    if (row < 0 || row >= static_cast<int>(v.size())) return;
    v.erase(v.begin() + row);
    // The same row stays selected, so repeated removals work down the toolbar. After the last row
    // goes, the new last one is selected, and an emptied list gets -1, no selection.
    commit(v, std::min(row, static_cast<int>(v.size()) - 1));
  }
  void Move(int by) {
    std::vector<int> v = entries();
    const int row = toolbar_->currentRow(), to = row + by;
    // The row is tested as well as the target: with nothing selected, moving down would give -1 +
    // 1 = 0, which looks like a valid place. Moves past either end do nothing.
    if (row < 0 || to < 0 || to >= static_cast<int>(v.size())) return;
    std::swap(v[static_cast<std::size_t>(row)], v[static_cast<std::size_t>(to)]);
    commit(v, to);
  }
  void OnUp() { Move(-1); }
  void OnDown() { Move(1); }

  CMainFrame* frame_;
  QListWidget* commands_ = nullptr;
  QListWidget* toolbar_ = nullptr;
};
// The table continues into the base dialog's, which handles the commands not listed here.
const ui::CommandTable CMFCToolBarsCustomizeDialogEx::kTable(
    &ui::Dialog::kCommands, {ui::on_command(kAddButton, &CMFCToolBarsCustomizeDialogEx::OnAdd),
                             ui::on_command(kRemoveButton, &CMFCToolBarsCustomizeDialogEx::OnRemove),
                             ui::on_command(kUpButton, &CMFCToolBarsCustomizeDialogEx::OnUp),
                             ui::on_command(kDownButton, &CMFCToolBarsCustomizeDialogEx::OnDown)});

// The window list.
enum WindowsControl : int {
  kWindowsLabel = -1,
  kWindowsList = 16919,
  kWindowsActivate = 16920,
  kWindowsSave = 16921,
  kWindowsClose = 16922,
  kWindowsMinimize = 16925,
  kWindowsCascade = 16926,
  kWindowsTileH = 16924,
  kWindowsTileV = 16928,
};
constexpr ui::ControlSpec kWindowsControls[] = {
    {kWindowsLabel, ui::ControlKind::label, u"Select &window:", 0, 0},
    {kWindowsList, ui::ControlKind::group, u"", 1, 0, 8, 1},
    {kWindowsActivate, ui::ControlKind::default_button, u"&Activate", 1, 1},
    {static_cast<int>(ui::IDOK), ui::ControlKind::button, u"OK", 2, 1},
    {kWindowsSave, ui::ControlKind::button, u"&Save", 3, 1},
    {kWindowsClose, ui::ControlKind::button, u"&Close Window(s)", 4, 1},
    {kWindowsCascade, ui::ControlKind::button, u"Ca&scade", 5, 1},
    {kWindowsTileH, ui::ControlKind::button, u"Tile &Horizontally", 6, 1},
    {kWindowsTileV, ui::ControlKind::button, u"Tile &Vertically", 7, 1},
    {kWindowsMinimize, ui::ControlKind::button, u"&Minimize", 8, 1},
};
constexpr ui::DialogTemplate kWindowsTemplate{16927, u"IDD_AFXBARRES_WINDOWS", u"Windows", kWindowsControls};

}  // namespace

// Lists the open child windows and activates, saves or closes those selected. Rows hold window
// handles, not pointers, and chosen() looks each one up again, because windows can go away while
// the dialog is open.
class CMFCWindowsManagerDialogEx : public ui::Dialog {
 public:
  explicit CMFCWindowsManagerDialogEx(CMainFrame* frame) : ui::Dialog(kWindowsTemplate, frame), frame_(frame) {}
  static const ui::CommandTable kTable;
  QListWidget* list() const { return list_; }

 protected:
  const ui::CommandTable& commands() const override { return kTable; }
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    auto* g = control_as<QGroupBox>(kWindowsList);
    g->setFlat(true);
    list_ = new QListWidget(g);
    // Several windows can be selected at once; Save and Close act on all of them, Activate on the
    // first that chosen() returns.
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The group that spans the list's rows already has its layout from the template.
    QLayout* layout = g->layout() ? g->layout() : new QVBoxLayout(g);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    list_->setMinimumSize(ui::scale96(260, this), ui::scale96(200, this));
    // The template's own texts are English, so they are replaced only in another language, and
    // only where a translation exists.
    if (!english()) {
      setWindowTitle(tr_key(u"ids_wmdtitle"));
      for (auto [id, key] : {std::pair<int, const char16_t*>{kWindowsActivate, u"ids_wmdactivate"},
                             {static_cast<int>(ui::IDOK), u"ids_ok"},
                             {kWindowsSave, u"ids_wmdsave"},
                             {kWindowsClose, u"ids_wmdclose"},
                             {kWindowsCascade, u"ids_wmdcasc"},
                             {kWindowsTileH, u"ids_wmdtileh"},
                             {kWindowsTileV, u"ids_wmdtilev"},
                             {kWindowsMinimize, u"ids_wmdmini"}})
        if (const QString t = tr_key(key); !t.isEmpty()) SetDlgItemText(id, t);
      // This label is found by its template text, so a change to that text in kWindowsControls
      // must be made here too.
      for (QLabel* l : findChildren<QLabel*>())
        if (l->text() == QLatin1String("Select &window:") && !tr_key(u"ids_wmdselwin").isEmpty())
          l->setText(tr_key(u"ids_wmdselwin"));
    }
    // The tabs show one window at a time: arranging or minimising them has no meaning here.
    for (int id : {kWindowsCascade, kWindowsTileH, kWindowsTileV, kWindowsMinimize}) EnableControl(id, false);
    Fill();
    list_->setFocus(Qt::OtherFocusReason);  // typing a title picks its window
    return true;
  }

 private:
  // Rebuilds the rows from the frame's current children and selects the active one, so the buttons
  // have a window to work on from the start.
  void Fill() {
    list_->clear();
    for (ui::ChildFrame* c : frame_->children_in_order()) {
      auto* item = new QListWidgetItem(c->windowTitle(), list_);
      item->setData(Qt::UserRole, QVariant::fromValue(static_cast<qulonglong>(c->hwnd())));
      if (c == frame_->active_child()) list_->setCurrentItem(item);
    }
  }
  std::vector<ui::ChildFrame*> chosen() const {
    std::vector<ui::ChildFrame*> v;
    for (QListWidgetItem* i : list_->selectedItems())
      if (auto* c = dynamic_cast<ui::ChildFrame*>(
              ui::from_handle(static_cast<ui::Hwnd>(i->data(Qt::UserRole).toULongLong()))))
        v.push_back(c);
    return v;
  }
  void activate(ui::ChildFrame* c) {
    // The frame activates MDI subwindows, and a child frame sits directly inside its own.
    if (auto* s = qobject_cast<QMdiSubWindow*>(c->parentWidget())) frame_->activate_child(s);
  }
  void OnActivate() {
    const auto v = chosen();
    if (!v.empty()) activate(v.front());
    // The dialog ends even when nothing was selected.
    EndDialog(static_cast<int>(ui::IDOK));
  }
  void OnSave() {
    for (ui::ChildFrame* c : chosen()) {
      // The save command carries no window and goes to the active view, so each window is made
      // active before it is saved.
      activate(c);
      ui::CommandRouter::instance().execute(cmd::kFileSave);
    }
  }
  void OnCloseWindows() {
    std::vector<ui::Hwnd> handles;
    // The handles are gathered before any window is closed, since closing one can destroy others;
    // each is therefore tested again just before its turn.
    for (ui::ChildFrame* c : chosen()) handles.push_back(c->hwnd());
    for (ui::Hwnd h : handles)
      if (ui::is_window(h)) ui::SendMessage(h, ui::WM_CLOSE);
    // WM_CLOSE is sent, not posted, so each window has handled it by now. One that refused to
    // close is listed again.
    Fill();
  }

  CMainFrame* frame_;
  QListWidget* list_ = nullptr;
};
// The arranging and minimising buttons have no entry here; OnInitDialog disables them.
const ui::CommandTable CMFCWindowsManagerDialogEx::kTable(
    &ui::Dialog::kCommands, {ui::on_command(kWindowsActivate, &CMFCWindowsManagerDialogEx::OnActivate),
                             ui::on_command(kWindowsSave, &CMFCWindowsManagerDialogEx::OnSave),
                             ui::on_command(kWindowsClose, &CMFCWindowsManagerDialogEx::OnCloseWindows)});

namespace {

// Each edition's toolbar has a key of its own under the profile, ending for example in
// "MFCToolBar-128", so their layouts do not overwrite each other.
std::u16string toolbar_state_key(int resource) {
  return kbase::SettingsStore::instance().profile_key() + u"\\Workspace\\MFCToolBar-" +
         kbase::utf8_to_u16(std::to_string(resource));
}
constexpr char16_t kButtonsValue[] = u"Buttons";

}  // namespace

// Shortens a menu text for a button: "Open(O)...\tCtrl+O" loses the shortcut, then the dots, then
// the bracketed letter, and leaves "Open".
QString dropped_button_text(const QString& text) {
  QString t = text.section(u'\t', 0, 0);
  t.remove(QStringLiteral("..."));
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    const QString hint = QStringLiteral("(%1)").arg(QChar(letter));
    const qsizetype at = t.indexOf(hint);
    // Only a hint that follows some text is removed; a text that begins with one keeps it, so the
    // button is not left without a label.
    if (at > 0) {
      t.remove(at, hint.size());
      break;
    }
  }
  return t;
}

// The tab-group commands are bound as a range, so one handler and one update rule serve them and
// tell them apart by id. Both close commands share a rule that greys them while no child is
// active.
const ui::CommandTable CMainFrame::kWindowCommands(
    &ui::CommandTarget::kCommands,
    {
        ui::on_command(cmd::kCustomizeToolbar, &CMainFrame::OnCustomizeToolbar),
        ui::on_command(cmd::kWindowsDialog, &CMainFrame::OnWindowsDialog),
        ui::on_command_range(cmd::kNewHorizontalTabGroup, cmd::kMoveToPreviousTabGroup, &CMainFrame::OnTabGroupCommand),
        ui::on_update_range(cmd::kNewHorizontalTabGroup, cmd::kMoveToPreviousTabGroup,
                            &CMainFrame::OnUpdateTabGroupCommand),
        ui::on_command(cmd::kTabClose, &CMainFrame::OnTabClose),
        ui::on_update(cmd::kTabClose, &CMainFrame::OnUpdateNeedsChild),
        ui::on_command(cmd::kTabCloseAllButThis, &CMainFrame::OnTabCloseAllButThis),
        ui::on_update(cmd::kTabCloseAllButThis, &CMainFrame::OnUpdateNeedsChild),
        ui::on_command(cmd::kAbout, &CMainFrame::OnAbout),
        ui::on_command(cmd::kBrowse, &CMainFrame::OnBrowse),
        ui::on_command(cmd::kSecretDialog, &CMainFrame::OnSecretDialog),
        ui::on_command(cmd::kVendorRequestDialog, &CMainFrame::OnVendorRequestDialog),
        ui::on_command(cmd::kAddRemoveReset, &CMainFrame::OnResetToolbarCommand),
    });

const ui::MessageTable CMainFrame::kWindowMessages = ui::message_table<CMainFrame>(
    &ui::Window::kMessages, {
                                {msg::kMosaicResult, &CMainFrame::OnMosaicResult},
                                {msg::kRunPendingInstaller, &CMainFrame::OnRunPendingInstaller},
                                {msg::kStatusPaneContextMenu, &CMainFrame::OnStatusPaneMenu},
                                {msg::kPromptSaveAll, &CMainFrame::OnPromptSaveAllMessage},
                                {ui::WM_COMMAND, &CMainFrame::OnRoutedCommand},
                            });

// An icon depends on both the layout kind and the pane, since pane numbers recur across layouts. A
// pane without a matching row keeps the icon it came with.
void CMainFrame::AssignStatusPaneIcons(int kind, std::vector<ui::StatusPaneSpec>& panes) {
  // Layout kind, pane, icon number.
  static constexpr std::tuple<int, std::uint32_t, int> kIcons[] = {
      {kLayoutIdle, 122, 101},       {kLayoutImage, 152, 348},      {kLayoutImage, 31259, 222},
      {kLayoutVideo, 31262, 222},    {kLayoutVideo, 31260, 198},    {kLayoutBrowser, 142, 408},
      {kLayoutThumbnails, 169, 408}, {kLayoutLiveStitch, 152, 348}, {kLayoutLiveEdf, 152, 348},
      {kLayoutCompare, 152, 348},
  };
  for (ui::StatusPaneSpec& p : panes)
    for (const auto& [k, pane, icon] : kIcons)
      if (k == kind && pane == p.id) p.icon = resource_icon_path(icon);
}

// Needs the toolbar and the MDI groups to exist already. The customise button is added before the
// saved layout is read: without a saved layout the toolbar stays as built and still has the
// button, and with one apply_toolbar_state clears everything and adds it again.
void CMainFrame::CreateWindowCommands() {
  AddCustomizeButton();
  LoadToolbarState();
  // The toolbar cannot be closed: no toggle of its own in any menu.
  toolbar_->toggleViewAction()->setVisible(false);
  // With the default policy a right-click the toolbar does not handle reaches the main window,
  // which asks createPopupMenu for its menu.
  toolbar_->setContextMenuPolicy(Qt::DefaultContextMenu);
  // The engineering dialogs' accelerators; neither is in a menu.
  for (const HiddenAccelerator& h : kHiddenAccelerators) {
    QAction* a = ui::make_command_action(h.id, QString(), this);
    a->setShortcut(QKeySequence(QString::fromLatin1(h.keys)));
    // Adding the action to the frame makes its shortcut work without a menu item; the application
    // context lets it fire while another window of the program is active.
    a->setShortcutContext(Qt::ApplicationShortcut);
    addAction(a);
  }
  // The MDI tabs' context menu, on the tabs of every tab group.
  for (QMdiArea* area : mdi_groups()->areas()) HookTabGroup(area);
  connect(mdi_groups(), &ui::MdiGroups::area_added, this, [this](QMdiArea* area) { HookTabGroup(area); });
}

void CMainFrame::HookTabGroup(QMdiArea* area) {
  auto* tabs = area->findChild<QTabBar*>();
  // An area without a tab bar is skipped and gets no context menu.
  if (!tabs) return;
  tabs->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tabs, &QTabBar::customContextMenuRequested, this, [this, tabs, area](const QPoint& p) {
    const int index = tabs->tabAt(p);
    // tabAt returns -1 for a click beside the tabs, which opens no menu.
    if (index < 0) return;
    // The tab clicked becomes the active child, also in a group that was not the current one.
    tabs->setCurrentIndex(index);
    // TabContextMenu builds its menu for the active child, so the clicked tab must be activated
    // first.
    if (QMdiSubWindow* s = area->currentSubWindow()) activate_child(s);
    if (QMenu* m = TabContextMenu()) {
      // popup() returns at once, so the menu must delete itself when it closes.
      m->setAttribute(Qt::WA_DeleteOnClose);
      m->popup(tabs->mapToGlobal(p));
    }
  });
}

// The unit menu is not among these: its table holds only a title, and command_places lists the
// commands that fill it separately.
std::vector<std::span<const ui::MenuEntry>> CMainFrame::window_menus() {
  return {kMenu314, kMenu315, kMenu346, kMenu344};
}

// Returns the built-in layout in the form used for all toolbar states: command ids in order, 0 for
// a separator and kCustomizeButtonEntry for the customise button, here at the end.
std::vector<int> CMainFrame::builtin_toolbar_state() const {
  std::vector<int> v;
  for (const ui::ToolbarEntry& e : builtin_toolbar()) v.push_back(static_cast<int>(e.id));
  v.push_back(kCustomizeButtonEntry);
  return v;
}

// Reads the layout back from the live toolbar, which is the only record of it while the program
// runs.
std::vector<int> CMainFrame::toolbar_state() const {
  std::vector<int> v;
  if (!toolbar_) return v;
  for (QAction* a : toolbar_->actions()) {
    // The customise button is known by the object name AddCustomizeButton gives it; changing one
    // without the other would lose the button from saved layouts.
    if (a->objectName() == QLatin1String("customize")) v.push_back(kCustomizeButtonEntry);
    else if (a->isSeparator()) v.push_back(0);
    else if (const std::uint32_t id = ui::toolbar_entry_id(toolbar_, a)) v.push_back(static_cast<int>(id));
  }
  return v;
}

// Adds the button at the end of the toolbar, with its own menu. apply_toolbar_state calls it again
// after each rebuild, so it also renews add_remove_menu_.
void CMainFrame::AddCustomizeButton() {
  auto* a = new QAction(tr_key(u"ids_customize"), toolbar_);
  a->setObjectName(QStringLiteral("customize"));
  a->setIcon(command_icon(cmd::kCustomizeToolbar));
  auto* menu = new QMenu(toolbar_);
  add_remove_menu_ = menu->addMenu(english() ? QStringLiteral("&Add or Remove Buttons") : tr_key(u"ids_addrbtn"));
  // The submenu is filled on opening, so its check marks follow changes made in the meantime
  // through the dialog.
  connect(add_remove_menu_, &QMenu::aboutToShow, this, [this] { RebuildAddRemoveMenu(); });
  menu->addSeparator();
  menu->addAction(ui::make_command_action(cmd::kCustomizeToolbar, tr_key(u"ids_toolbarcustomize"), menu));
  attach_command_icons(menu);
  a->setMenu(menu);
  toolbar_->addAction(a);
  // The button has no action of its own, so a click anywhere on it opens the menu.
  if (auto* b = qobject_cast<QToolButton*>(toolbar_->widgetForAction(a))) b->setPopupMode(QToolButton::InstantPopup);
}

void CMainFrame::RebuildAddRemoveMenu() {
  if (!add_remove_menu_) return;
  add_remove_menu_->clear();
  // Every button of the toolbar and of its built-in layout, checked while it is on the toolbar.
  const std::vector<int> now = toolbar_state();
  const std::vector<int> builtin = builtin_toolbar_state();
  std::vector<int> listed;
  // The buttons on the toolbar come first, in their present order, followed by built-in ones that
  // were removed. Each id is listed once and separators are left out.
  for (const std::vector<int>* from : {&now, &builtin})
    for (int e : *from)
      if (e > 0 && std::find(listed.begin(), listed.end(), e) == listed.end()) listed.push_back(e);
  for (int e : listed) {
    QString text = command_text(static_cast<std::uint32_t>(e));
    if (QAction* b = ui::find_toolbar_action(toolbar_, static_cast<std::uint32_t>(e)); b && text.isEmpty())
      text = b->text();
    if (text.isEmpty()) text = ToolbarButtonToolTip(static_cast<std::uint32_t>(e), QString());  // combo boxes
    auto* item = add_remove_menu_->addAction(command_icon(static_cast<std::uint32_t>(e)), plain_menu_text(text));
    item->setCheckable(true);
    item->setChecked(std::find(now.begin(), now.end(), e) != now.end());
    // Connected after setChecked, so setting the first check mark does not rebuild the toolbar.
    connect(item, &QAction::toggled, this, [this, e](bool on) {
      std::vector<int> v = toolbar_state();
      if (on) {
        // Back at its built-in place, before the next built-in button that is on the toolbar.
        const std::vector<int> builtin = builtin_toolbar_state();
        auto it = std::find(builtin.begin(), builtin.end(), e);
        // If no later built-in button is on the toolbar, the restored one goes before the
        // customise button.
        auto at = std::find(v.begin(), v.end(), kCustomizeButtonEntry);
        for (auto next = it == builtin.end() ? builtin.end() : it + 1; next != builtin.end(); ++next)
          if (auto found = std::find(v.begin(), v.end(), *next); *next != 0 && found != v.end()) {
            at = found;
            break;
          }
        // With a built-in order of A, B, separator, C and a toolbar of A, C, restoring B skips the
        // separator, finds C and inserts before it, giving A, B, C. Separators are skipped because
        // 0 can occur several times and marks no particular place.
        v.insert(at, e);
      } else {
        v.erase(std::remove(v.begin(), v.end(), e), v.end());
      }
      apply_toolbar_state(v);
      SaveToolbarState();
    });
  }
  if (!listed.empty()) add_remove_menu_->addSeparator();
  add_remove_menu_->addAction(
      ui::make_command_action(cmd::kAddRemoveReset, tr_key(u"ids_toolbarreset"), add_remove_menu_));
}

// Rebuilds the whole toolbar from a list of entries. Every change of layout ends here: the dialog,
// the add-or-remove menu, loading and resetting. It does not save; the callers do that where it is
// wanted.
void CMainFrame::apply_toolbar_state(const std::vector<int>& entries) {
  if (!toolbar_) return;
  toolbar_->clear();
  // These members and the refill function refer to controls of the old toolbar. They are cleared
  // together with it, and ResetToolbar and AddCustomizeButton set them again if the new layout has
  // those controls.
  zoom_combo_ = nullptr;
  add_remove_menu_ = nullptr;
  set_target_combo_refill({});
  const std::vector<int> builtin = builtin_toolbar_state();
  bool customize = false;
  for (int e : entries) {
    if (e == kCustomizeButtonEntry) {
      // The button is only noted here and added after the loop, so it ends up last wherever its
      // entry stood.
      customize = true;
      continue;
    }
    if (e == 0) {
      toolbar_->addSeparator();
      continue;
    }
    const auto id = static_cast<std::uint32_t>(e);
    if (std::find(builtin.begin(), builtin.end(), e) != builtin.end()) {
      // Built-in entries are made from the menu table and the shared actions, one at a time in the
      // user's order. These are the buttons ResetToolbar then turns into combo boxes and menu
      // buttons.
      const ui::ToolbarEntry one[] = {{id}};
      ui::build_toolbar(toolbar_, one, menu_table(), actions_);
    } else {
      // A command added by the user gets a button of its own with the shortened text.
      QAction* a = ui::make_command_action(id, dropped_button_text(command_text(id)), toolbar_);
      // A command without any text shows its number, so its button is not blank.
      if (a->text().isEmpty()) a->setText(QString::number(id));
      toolbar_->addAction(a);
    }
  }
  // Runs after the loop because it can only replace buttons that are already on the toolbar.
  ResetToolbar(static_cast<std::uint32_t>(resource_));
  if (customize) AddCustomizeButton();
  attach_command_icons(toolbar_);
}

// Writes the live layout as one comma-separated string, for example "30927,0,30933" followed by
// the customise entry, under the current user's key for this edition.
void CMainFrame::SaveToolbarState() const {
  QStringList parts;
  for (int e : toolbar_state()) parts << QString::number(e);
  kbase::Registry::instance().set_string(kbase::Hive::CurrentUser, toolbar_state_key(resource_), kButtonsValue,
                                         parts.join(u',').toStdU16String());
}

// Returns true only if a saved layout was applied; otherwise the toolbar is left as it stands.
bool CMainFrame::LoadToolbarState() {
  auto& reg = kbase::Registry::instance();
  const std::u16string key = toolbar_state_key(resource_);
  const auto saved = reg.get_string(kbase::Hive::CurrentUser, key, kButtonsValue);
  if (!saved) return false;
  std::vector<int> entries;
  bool ok = true;
  for (const QString& part : QString::fromStdU16String(*saved).split(u',', Qt::SkipEmptyParts)) {
    bool number = false;
    const int e = part.toInt(&number);
    // One part that is not a number, or lies below the customise entry, condemns the whole value;
    // a partly read layout is never applied.
    if (!number || e < kCustomizeButtonEntry) ok = false;
    else entries.push_back(e);
  }
  // The built-in buttons and the customise button, or a damaged value: the saved state goes.
  if (!ok || entries.empty() || entries == builtin_toolbar_state()) {
    // Removing a layout equal to the built-in one leaves the toolbar to be built from the table at
    // the next start.
    reg.delete_tree(kbase::Hive::CurrentUser, key);
    return false;
  }
  // A saved list without the customise button gets it back, so the user keeps a way to the
  // toolbar's menu.
  if (std::find(entries.begin(), entries.end(), kCustomizeButtonEntry) == entries.end())
    entries.push_back(kCustomizeButtonEntry);
  apply_toolbar_state(entries);
  return true;
}

// The saved layout is deleted, not overwritten, so the next start finds none and keeps the
// built-in toolbar.
void CMainFrame::RestoreToolbarButtons() {
  apply_toolbar_state(builtin_toolbar_state());
  kbase::Registry::instance().delete_tree(kbase::Hive::CurrentUser, toolbar_state_key(resource_));
}

void CMainFrame::OnResetToolbarCommand() {
  if (!toolbar_) return;
  // The user's layout cannot be brought back after this, so any answer but OK leaves it as it is.
  if (ui::MessageBox(tr_key(u"ids_resetask"), ui::MB_OKCANCEL | ui::MB_ICONWARNING, this) != ui::IDOK_ANSWER) return;
  RestoreToolbarButtons();
}

ui::Dialog* CMainFrame::customize_dialog() const { return customize_.data(); }

void CMainFrame::OnCustomizeToolbar() {
  // A second request brings the open dialog to the front, so two of them never edit the toolbar at
  // once.
  if (customize_) {
    customize_->raise();
    customize_->activateWindow();
    return;
  }
  auto* d = new CMFCToolBarsCustomizeDialogEx(this);
  customize_ = d;
  d->Create();
  d->show();
}

QMenu* CMainFrame::TabContextMenu() {
  ui::ChildFrame* child = active_child();
  if (!child) return nullptr;
  // A child whose active view can be saved gets the image menu with the file commands; the others
  // get the shorter one.
  const bool image = dynamic_cast<SaveableView*>(child->active_view()) != nullptr;
  QMenu* m = ui::build_popup(
      image ? std::span<const ui::MenuEntry>(kMenu314) : std::span<const ui::MenuEntry>(kMenu315), 0, this);
  if (!m) return nullptr;
  // The group commands that do not apply to this child go; with none left, so does the separator.
  const unsigned allowed = mdi_groups()->allowed_items();
  // actions() returns a copy, so items can be removed while the loop runs. Commands outside the
  // tab groups have flag 0 and stay.
  for (QAction* a : m->actions())
    if (const unsigned flag = tab_group_flag(ui::command_id(a)); flag && !(allowed & flag)) m->removeAction(a);
  // The group commands end both tables, so a separator is last only when all four have gone.
  if (!m->actions().isEmpty() && m->actions().last()->isSeparator()) m->removeAction(m->actions().last());
  ui::translate_menu(m);
  attach_command_icons(m);
  ui::update_menu(m);
  return m;
}

void CMainFrame::OnTabGroupCommand(std::uint32_t id) {
  ui::MdiGroups* groups = mdi_groups();
  // The rule is tested again here because a command can arrive by a route that did not ask the
  // update rule first.
  if (!(groups->allowed_items() & tab_group_flag(id))) return;
  switch (id) {
    case cmd::kNewHorizontalTabGroup: groups->new_group(ui::MdiGroups::Arrangement::horizontal); break;
    case cmd::kNewVerticalTabGroup: groups->new_group(ui::MdiGroups::Arrangement::vertical); break;
    case cmd::kMoveToNextTabGroup: groups->move_to_group(1); break;
    case cmd::kMoveToPreviousTabGroup: groups->move_to_group(-1); break;
    default: break;
  }
  focus_active_child();
}

void CMainFrame::OnUpdateTabGroupCommand(ui::CommandState& s) {
  s.Enable((mdi_groups()->allowed_items() & tab_group_flag(s.id)) != 0);
}

void CMainFrame::OnTabClose() {
  // The close is posted, so the command that asked for it has returned before the window starts to
  // go.
  if (ui::ChildFrame* c = active_child()) ui::PostMessage(c->hwnd(), ui::WM_CLOSE, 0, 0);
}

void CMainFrame::OnTabCloseAllButThis() {
  // The active child is passed along as the one the command is about; OnPromptSaveAllMessage
  // passes none.
  if (ui::ChildFrame* c = active_child()) PromptSaveAll(c);
}

void CMainFrame::OnUpdateNeedsChild(ui::CommandState& s) { s.Enable(active_child() != nullptr); }

// Follows the full_screen flag, which the caller must set first. Leaving full screen shows both
// bars, whatever their state was before.
void CMainFrame::toggle_full_screen_panes() {
  if (full_screen) {
    if (toolbar_ && toolbar_->isVisible()) toolbar_->hide();
    if (menuBar()->isVisible()) menuBar()->hide();
  } else {
    if (toolbar_) toolbar_->show();
    menuBar()->show();
  }
}

// Climbs from the view to the MDI subwindow that holds it. A view outside the MDI area, or a null
// one, gives false.
bool CMainFrame::is_view_active_tab(const QWidget* view) const {
  for (const QWidget* w = view; w; w = w->parentWidget())
    if (auto* sub = qobject_cast<const QMdiSubWindow*>(w)) {
      // The selected tab of its own group, whichever group is the current one.
      const QMdiArea* area = sub->mdiArea();
      return area && area->currentSubWindow() == sub;
    }
  return false;
}

void CMainFrame::RefreshTheme() {
  // The colours follow the application's palette: a new layout and a full redraw.
  if (QLayout* l = layout()) l->invalidate();
  update();
  for (QWidget* w : findChildren<QWidget*>()) w->update();
}

void CMainFrame::OnWindowsDialog() {
  CMFCWindowsManagerDialogEx dlg(this);
  dlg.DoModal();
}

ui::LRESULT CMainFrame::OnMosaicResult(ui::Message& m) {
  handled.emplace_back(m.id, 0);
  auto* dib = reinterpret_cast<kimage::Dib*>(m.lParam);
  if (!dib) return 0;
  // The message hands over a heap object. Its contents are moved to the hook and the emptied
  // object is deleted here; without a hook the image is deleted with it.
  std::unique_ptr<kimage::Dib> owned(dib);  // the receiver's, on every road
  if (image_window_hooks().open_dib) image_window_hooks().open_dib(std::move(*owned));
  return 0;
}

ui::LRESULT CMainFrame::OnRunPendingInstaller(ui::Message& m) {
  handled.emplace_back(m.id, 0);
  brenwick_check();
  return 0;
}

ui::LRESULT CMainFrame::OnPromptSaveAllMessage(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  PromptSaveAll(nullptr);
  return 0;
}

ui::LRESULT CMainFrame::OnStatusPaneMenu(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  std::span<const ui::MenuEntry> table;
  switch (m.wParam) {
    case 149: table = kMenu346; break;
    case 152: table = kMenu344; break;
    case 31259: table = kMenu221; break;
    // A pane without a menu of its own ends here, and nothing opens.
    default: return 0;
  }
  QMenu* menu = ui::build_popup(table, 0, this);
  if (!menu) return 0;
  ui::translate_menu(menu);
  // The table of this pane holds only a title; the items are built from the units in use, with the
  // current one, or the first when there is no hook, passed along.
  if (m.wParam == 31259) {
    std::vector<UnitText> v = used_units();
    build_unit_menu(menu, v, units.current_length_unit ? units.current_length_unit() : 0);
  }
  attach_command_icons(menu);
  ui::update_menu(menu);
  // lParam packs two signed 16-bit coordinates relative to the status bar. The casts keep the
  // sign: 0xFFF0 is -16, not 65520.
  const QPoint client(static_cast<std::int16_t>(m.lParam & 0xFFFF),
                      static_cast<std::int16_t>((m.lParam >> 16) & 0xFFFF));
  // popup() does not wait for a choice, so the menu deletes itself on closing.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(statusBar()->mapToGlobal(client));
  return 0;
}

// A command posted or sent to the frame (the status panes' double-clicks, the camera sidebar's
// buttons) takes the menu's route, so the active view's commands run; one its update rule
// disables is not run.
ui::LRESULT CMainFrame::OnRoutedCommand(ui::Message& m) {
  // The low word of wParam is the command and the high word its notification code.
  const std::uint32_t id = ui::loword(m.wParam), code = ui::hiword(m.wParam);
  const ui::CommandRouter& router = ui::CommandRouter::instance();
  // Only a plain command, code 0, is checked against its update rule; notifications with another
  // code go straight to the router.
  if (code == 0 && !router.query(id, false).enabled) return 0;
  // The result is 0 when some target ran the command and 1 when none did.
  return router.execute(id, code) ? 0 : 1;
}

void CMainFrame::OnAbout() {
  CAboutDlg dlg(this);
  dlg.DoModal();
}

void CMainFrame::OnBrowse() {
  // A live view that has the whole screen keeps it.
  if (shell_hooks().full_screen || !show_browse_frame_hook()) return;
  show_browse_frame_hook()();
  // As for the pane toggles, a pane behind another tab is not hidden: only a closed one counts.
  QDockWidget* folders = pane(kFoldersPaneId);
  if (startup_settings().first.AutoFoldersPane && folders && folders->isHidden()) {
    // The pane is shown and raised before it gets the focus, as a hidden widget cannot take it.
    folders->show();
    folders->raise();
    if (QWidget* w = folders->widget()) w->setFocus();
  }
}

void CMainFrame::OnSecretDialog() {
  // The dialog opens only while the space bar is held; without a hook to ask, it does not open.
  if (!space_bar_down || !space_bar_down()) return;
  // The old value is kept for comparison, since the dialog may change the flag while it runs.
  const bool before = FactoryModeOff;
  CSecretDlg dlg(this);
  dlg.pellind_pri_flag = pellind_pri_flag;
  if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return;
  // The camera list is rebuilt only if the dialog was accepted, the flag really changed and
  // scanning is on. The message is posted, so the rebuild starts after this handler has returned.
  if (FactoryModeOff != before && scan_cameras && scan_cameras())
    ui::PostMessage(hwnd(), msg::kRebuildCameraList, 0, 1);
}

void CMainFrame::OnVendorRequestDialog() {
  // The space bar must be held and the request hook set; the next test also asks for a video
  // window that still exists.
  if (!space_bar_down || !space_bar_down() || !vendor_request) return;
  if (current_video_frame == ui::Hwnd::null || !ui::is_window(current_video_frame)) return;
  // Only a camera that the camera SDK drives answers vendor requests.
  const auto live = live_region_hooks().state;
  if (!live || !live().native_camera) return;
  CVenReqDlg dlg(this);
  dlg.send = [this](VendorRequest& r) -> std::optional<std::int32_t> {
    // The conditions are tested again for each request, because the video window can close while
    // the dialog is open. An empty result tells the dialog that nothing was sent.
    if (!vendor_request || current_video_frame == ui::Hwnd::null || !ui::is_window(current_video_frame))
      return std::nullopt;
    return vendor_request(r);
  };
  dlg.DoModal();
}

}  // namespace kapp

/*
 * Lets the user choose how grid lines look and keep the list of named grid presets. The
 * preferences page fills its controls from the "Ruler" settings, writes them back on Apply and
 * then has the open windows repaint. The preset manager edits a copy of its own; its rename dialog
 * refuses names already taken, and import and export work on that same copy. Only when the manager
 * ends with OK does RunPresetManager put the copy in place of the shared list and save it.
 * install_grid_page registers the page and the manager's command.
 */
#include "views/grid_page.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <algorithm>
#include <utility>

#include "kit/color_button.h"
#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "kit/prefs_pages.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/frame.h"
#include "platform/ui/message_box.h"
#include "views/vantor_view.h"
#include "views/view_ids.h"

namespace kviews {

namespace {

QString tr_text(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

constexpr QColor kDefaultRed(255, 0, 0);
constexpr int kColourColumns = 8;
constexpr int kStyles = 4;
constexpr int kIndexColumn = 50;  // px at 96 dpi
constexpr const char16_t* kGridFilter = u"Grid Files (*.grid)|*.grid|All Files (*.*)|*.*||";

// A stored colour is a COLORREF with red in the lowest byte: 255 is pure red, and 33023 (0x80FF)
// is red 255, green 128, blue 0.
QColor from_colorref(std::uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
// The inverse of from_colorref. Alpha is not kept, so a colour comes back from the settings
// opaque.
int to_colorref(QColor c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

// The two colour entries are empty labels that only hold a cell in the layout; place_colour_button
// puts the real buttons there once the dialog is built.
constexpr ui::ControlSpec kGridControls[] = {
    {CGridPage::kGridGroup, ui::ControlKind::label, u"Grid", 0, 0, 1, 2},
    {-1, ui::ControlKind::label, u"Line &style:", 1, 0},
    {CGridPage::kStyle, ui::ControlKind::combo, u"", 1, 1},
    {-2, ui::ControlKind::label, u"Line &width:", 2, 0},
    {CGridPage::kWidth, ui::ControlKind::combo, u"", 2, 1},
    {-3, ui::ControlKind::label, u"&Colour:", 3, 0},
    {CGridPage::kGridColour, ui::ControlKind::label, u"", 3, 1},
    {CGridPage::kReticleGroup, ui::ControlKind::label, u"Reticule", 4, 0, 1, 2},
    {CGridPage::kReticleLabel, ui::ControlKind::label, u"C&olour:", 5, 0},
    {CGridPage::kReticleColour, ui::ControlKind::label, u"", 5, 1},
    {CGridPage::kManage, ui::ControlKind::button, u"&Preset Management...", 6, 0, 1, 2},
};
constexpr ui::DialogTemplate kGridTemplate{218, u"IDD_GRID", u"Grids", kGridControls};

constexpr ui::ControlSpec kRenameControls[] = {
    {-1, ui::ControlKind::label, u"&Name:", 0, 0},
    {CGridPresetRenameDlg::kName, ui::ControlKind::edit, u"", 0, 1, 1, 2},
    {1, ui::ControlKind::default_button, u"OK", 1, 1},
    {2, ui::ControlKind::button, u"Cancel", 1, 2},
};
constexpr ui::DialogTemplate kRenameTemplate{524, u"IDD_NAME", u"Name", kRenameControls};

// Row 6 has no control on purpose: OnInitDialog gives it the stretch, which keeps OK and Cancel at
// the bottom. The preset table is not in the template either; it is laid over column 0 beside
// these buttons.
constexpr ui::ControlSpec kManControls[] = {
    {CGridManDlg::kRename, ui::ControlKind::button, u"&Rename...", 0, 1},
    {CGridManDlg::kRemove, ui::ControlKind::button, u"Re&move", 1, 1},
    {CGridManDlg::kUp, ui::ControlKind::button, u"&Up", 2, 1},
    {CGridManDlg::kDown, ui::ControlKind::button, u"&Down", 3, 1},
    {CGridManDlg::kImport, ui::ControlKind::button, u"&Import...", 4, 1},
    {CGridManDlg::kExport, ui::ControlKind::button, u"&Export...", 5, 1},
    {1, ui::ControlKind::default_button, u"OK", 7, 1},
    {2, ui::ControlKind::button, u"Cancel", 8, 1},
};
constexpr ui::DialogTemplate kManTemplate{1583, u"IDD_PRESETMAN", u"Management", kManControls};

// Swaps a placeholder label for a colour button in the same layout cell. The button takes over the
// placeholder's number as its object name, and the label is hidden rather than deleted.
kapp::CColorButton* place_colour_button(ui::Dialog& d, int placeholder, QColor now) {
  auto* b = new kapp::CColorButton(kDefaultRed, kColourColumns, &d);
  b->set_color(now);
  b->setObjectName(QString::number(placeholder));
  QWidget* slot = d.control(placeholder);
  if (auto* grid = qobject_cast<QGridLayout*>(d.layout()); grid && slot) {
    int row = 0, col = 0, rs = 1, cs = 1;
    // A placeholder the layout does not hold directly leaves the defaults, so the button then
    // lands in row 0, column 0.
    if (const int i = grid->indexOf(slot); i >= 0) grid->getItemPosition(i, &row, &col, &rs, &cs);
    slot->hide();
    grid->addWidget(b, row, col, rs, cs, Qt::AlignLeft);
  }
  return b;
}

// Every window shows the new grid look at once.
void repaint_grids() {
  // Image views are repainted directly; the other windows below the main frame learn of the change
  // by message.
  for (CVantorView* v : CVantorView::image_views()) v->viewport()->update();
  if (kapp::FrameServices* mf = kapp::frame())
    ui::SendMessageToDescendants(mf->window()->hwnd(), kapp::msg::kSettingsApplied);
}
}  // namespace

// Item 0 ("1") is stored as 0, item 1 ("2") as 2 and item 2 ("3") as 3, so the value 1 is not
// written by the page.
int GridWidthFromItem(int item) { return item <= 0 ? 0 : item + 1; }
// Reads 0 and 1 both as the first item, 2 as the second and 3 as the third. Anything outside 1 to
// 3 also falls back to the first, so the combo box has a valid selection whatever the setting
// holds.
int GridItemFromWidth(int width) { return width >= 1 && width <= 3 ? width - 1 : 0; }

// Qt menus take a single ampersand as the mark of a shortcut letter and would swallow it; a
// doubled one is shown as one.
QString PresetMenuText(const std::u16string& name) {
  return QString::fromStdU16String(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// ---- the page --------------------------------------------------------------------------------------

CGridPage::CGridPage() : ui::PropertyPage(kGridTemplate) { set_title(tr_text(u"ids_grids")); }

// Both combo boxes only flag the page as changed. Nothing reaches the settings before OnApply.
const ui::CommandTable CGridPage::kTable(&ui::PropertyPage::kCommands,
                                         {ui::on_notify(kStyle, ui::CBN_SELCHANGE, &CGridPage::Modified),
                                          ui::on_notify(kWidth, ui::CBN_SELCHANGE, &CGridPage::Modified),
                                          ui::on_command(kManage, &CGridPage::OnManage)});

bool CGridPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  auto* style = control_as<QComboBox>(kStyle);
  for (const char16_t* k : {u"ids_linestylesolid", u"ids_linestyledash", u"ids_linestyledot", u"ids_linestyledashdot"})
    style->addItem(tr_text(k));
  // The item order is the stored style number, 0 to 3, and also the order of the pen styles in
  // grids.cpp; the three must stay in step. The clamp turns a stored 9 into 3 instead of an empty
  // box.
  style->setCurrentIndex(std::clamp(store().GetProfileInt(u"Ruler", u"GridStyle", 0), 0, kStyles - 1));
  auto* width = control_as<QComboBox>(kWidth);
  width->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
  width->setCurrentIndex(GridItemFromWidth(store().GetProfileInt(u"Ruler", u"GridPixel", 0)));
  grid_ = place_colour_button(*this, kGridColour,
                              from_colorref(std::uint32_t(store().GetProfileInt(u"Ruler", u"clrGrid", 255))));
  reticle_ = place_colour_button(*this, kReticleColour,
                                 from_colorref(std::uint32_t(store().GetProfileInt(u"Ruler", u"clrReticule", 255))));
  // Hooked up after the buttons have their starting colours, so setting those does not count as a
  // change by the user.
  for (kapp::CColorButton* b : {grid_, reticle_}) b->changed = [this](QColor) { Modified(); };
  for (int id : {kGridGroup, kReticleGroup}) {
    QFont f = control(id)->font();
    f.setBold(true);
    control(id)->setFont(f);
  }
  if (!kapp::IsAstronomyEdition) {
    // The reticle is the astronomy edition's.
    for (int id : {kGridGroup, kReticleGroup, kReticleLabel}) control(id)->hide();
    // The colour label of the reticle was already hidden when its button took its cell, so here
    // only the button is left to hide.
    reticle_->hide();
  }
  // Comes last because filling the combo boxes above may have flagged the page through their
  // selection handlers.
  SetModified(false);
  return true;
}

// The settings are written before the repaint, because the painting code reads the pen from the
// settings each time it draws. The other order could show the old look.
bool CGridPage::OnApply() {
  store().WriteProfileInt(u"Ruler", u"clrGrid", to_colorref(grid_->color()));
  // A combo box without a selection reports -1; it is stored as 0, the solid line.
  store().WriteProfileInt(u"Ruler", u"GridStyle", std::max(0, control_as<QComboBox>(kStyle)->currentIndex()));
  store().WriteProfileInt(u"Ruler", u"GridPixel", GridWidthFromItem(control_as<QComboBox>(kWidth)->currentIndex()));
  // In the other editions the button is hidden, so the stored reticle colour is left as it was.
  if (kapp::IsAstronomyEdition) store().WriteProfileInt(u"Ruler", u"clrReticule", to_colorref(reticle_->color()));
  repaint_grids();
  return ui::PropertyPage::OnApply();
}

void CGridPage::OnManage() { RunPresetManager(this); }

// ---- rename --------------------------------------------------------------------------------------

CGridPresetRenameDlg::CGridPresetRenameDlg(const std::u16string& current, const std::vector<GridPreset>& list,
                                           QWidget* parent)
    : ui::Dialog(kRenameTemplate, parent), name(current), list_(list) {}

// The constructor copied the current name into the name field, which OnOK replaces only once a new
// name is accepted. The preset list is held by reference, so the caller's list must outlive the
// dialog and stay unchanged while it is open.
bool CGridPresetRenameDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  auto* e = control_as<QLineEdit>(kName);
  e->setMaxLength(kMaxName);
  e->setText(QString::fromStdU16String(name));
  e->selectAll();
  return true;
}

// Checks the typed name and closes the dialog only if it may be used. A refusal returns before the
// base class's OnOK, so the dialog stays open for another try.
void CGridPresetRenameDlg::OnOK() {
  QString text = GetDlgItemText(kName).trimmed();
  // The edit field lets 256 characters in, but a name keeps at most 255, the same length AddPreset
  // in grids.cpp cuts to.
  if (text.size() >= kMaxName) text.truncate(kMaxName - 1);
  const std::u16string wanted = text.toStdU16String();
  auto refuse = [this] { FailValidation(kName, u"ids_errsamename", ui::MB_ICONINFORMATION); };
  // This one text is reserved in the current language and is refused even if no preset bears it.
  if (text == tr_text(u"ids_fset")) return refuse();
  // The list still holds the preset being renamed, so pressing OK on an unchanged name would clash
  // with itself; this test lets it through. An empty current name gets no such pass. The
  // comparison is exact, so "Grid" and "grid" are different names.
  if (!(!name.empty() && wanted == name))
    for (const GridPreset& p : list_)
      if (p.name == wanted) return refuse();
  name = wanted;
  ui::Dialog::OnOK();
}

// ---- the manager ---------------------------------------------------------------------------------

CGridManDlg::CGridManDlg(std::vector<GridPreset> p, QWidget* parent)
    : ui::Dialog(kManTemplate, parent), presets(std::move(p)) {}

const ui::CommandTable CGridManDlg::kTable(&ui::Dialog::kCommands, {ui::on_command(kRename, &CGridManDlg::OnRename),
                                                                    ui::on_command(kRemove, &CGridManDlg::OnRemove),
                                                                    ui::on_command(kUp, &CGridManDlg::OnUp),
                                                                    ui::on_command(kDown, &CGridManDlg::OnDown),
                                                                    ui::on_command(kImport, &CGridManDlg::OnImport),
                                                                    ui::on_command(kExport, &CGridManDlg::OnExport)});

// Builds the preset table by hand and fits it into the template's grid layout.
bool CGridManDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  setSizeGripEnabled(true);
  list_ = new QTableWidget(0, 2, this);
  list_->setObjectName(QString::number(kList));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(true);
  list_->verticalHeader()->hide();
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setHorizontalHeaderLabels({tr_text(u"ids_index"), tr_text(u"ids_name")});
  list_->setMinimumSize(ui::scale96(300, this), ui::scale96(240, this));
  list_->setColumnWidth(0, ui::scale96(kIndexColumn, this));
  list_->horizontalHeader()->setStretchLastSection(true);
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
    // Spans rows 0 to 8, the full height of the button column, so a change in the number of rows
    // there has to be followed here.
    grid->addWidget(list_, 0, 0, 9, 1);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(6, 1);
  }
  setTabOrder(list_, control(kRename));
  // Connected before Fill, which also sets the buttons itself, so they are right even if no
  // selection signal comes.
  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  Fill();
  return true;
}

// Rebuilds all rows from the presets, row i showing preset i, which is what lets a row number be
// used as an index. The old selection is lost; the default of -1 leaves nothing selected and so
// turns the edit buttons off. Before the table exists the call does nothing.
void CGridManDlg::Fill(int select) {
  if (!list_) return;
  list_->setRowCount(0);
  for (int i = 0; i < static_cast<int>(presets.size()); ++i) {
    list_->insertRow(i);
    list_->setItem(i, 0, new QTableWidgetItem(QString::number(i + 1)));
    list_->setItem(i, 1, new QTableWidgetItem(QString::fromStdU16String(presets[std::size_t(i)].name)));
  }
  if (select >= 0 && select < list_->rowCount()) SelectRow(select);
  UpdateButtons();
}

void CGridManDlg::SelectRow(int row) {
  list_->clearSelection();
  list_->selectRow(row);
  list_->setCurrentCell(row, 0);
}

// The table allows several rows to be selected, but the edit commands work on one: with none or
// more than one selected the result is -1.
int CGridManDlg::Selected() const {
  if (!list_) return -1;
  const QList<QModelIndex> rows = list_->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.front().row() : -1;
}

void CGridManDlg::UpdateButtons() {
  const bool one = Selected() >= 0;
  EnableControl(kRename, one);
  EnableControl(kRemove, one);
  // Up and Down need a second preset to swap with. They stay enabled on the first and last row,
  // where Move does nothing.
  EnableControl(kUp, one && presets.size() >= 2);
  EnableControl(kDown, one && presets.size() >= 2);
}

void CGridManDlg::OnRename() {
  const int i = Selected();
  if (i < 0) return;
  // The dialog refers to the working copy itself, which is why the new name is stored only after
  // it has closed.
  CGridPresetRenameDlg d(presets[std::size_t(i)].name, presets, this);
  if (d.DoModal() != ui::IDOK) return;
  presets[std::size_t(i)].name = d.name;
  // Changes the one cell instead of calling Fill, so the selection stays.
  list_->item(i, 1)->setText(QString::fromStdU16String(d.name));
}

void CGridManDlg::OnRemove() {
  const int i = Selected();
  if (i < 0) return;
  presets.erase(presets.begin() + i);
  Fill();
}

// Swaps the selected preset with its neighbour and keeps it selected at its new place, so repeated
// clicks carry it along.
void CGridManDlg::Move(int step) {
  const int i = Selected();
  const int j = i + step;
  // The test of i is needed besides that of j: without a selection i is -1, and a step of 1 would
  // make j a valid 0.
  if (i < 0 || j < 0 || j >= static_cast<int>(presets.size())) return;
  std::swap(presets[std::size_t(i)], presets[std::size_t(j)]);
  Fill(j);
}

void CGridManDlg::ReportFileError(int r) {
  const char16_t* key = r == kGridFileDamaged      ? u"ids_errfileformat"
                        : r == kGridFileCannotOpen ? u"ids_erropenfile"
                                                   : u"ids_errgeneric";
  ui::MessageBox(tr_text(key), ui::MB_OK | ui::MB_ICONWARNING, this);
}

// Reads into a list of its own first, so a file that cannot be read leaves the working copy as it
// was. A good file replaces the whole copy; nothing is merged.
int CGridManDlg::ImportFrom(const std::filesystem::path& path) {
  std::vector<GridPreset> read;
  const int r = LoadGridPresets(path, read);
  if (r < 0) {
    ReportFileError(r);
    return r;
  }
  presets = std::move(read);
  Fill();
  return r;
}

// Writes the working copy, so changes not yet confirmed with OK are in the file.
int CGridManDlg::ExportTo(const std::filesystem::path& path) {
  std::string why;
  const int r = WriteGridPresetFile(path, presets, &why);
  if (r < 0) ui::ReportWriteFailure(why, this);
  return r;
}

void CGridManDlg::OnImport() {
  ui::FileDialogRequest r;
  r.open = true;
  r.filter = QString::fromUtf16(kGridFilter);
  r.default_ext = QStringLiteral("grid");
  r.owner = this;
  const ui::FileDialogResult f = ui::RunFileDialog(r);
  // The path passes through UTF-16, so file names in any script survive the conversion.
  if (f.ok && !f.paths.isEmpty()) ImportFrom(std::filesystem::path(f.paths.first().toStdU16String()));
}

void CGridManDlg::OnExport() {
  ui::FileDialogRequest r;
  r.open = false;
  r.filter = QString::fromUtf16(kGridFilter);
  r.default_ext = QStringLiteral("grid");
  r.overwrite_prompt = true;
  r.owner = this;
  const ui::FileDialogResult f = ui::RunFileDialog(r);
  if (f.ok && !f.paths.isEmpty()) ExportTo(std::filesystem::path(f.paths.first().toStdU16String()));
}

// The dialog gets a copy of the shared list, so Cancel has nothing to undo. True means the edited
// list is now in use; a failed save is reported by SaveGridPresetsDefault itself.
bool RunPresetManager(QWidget* owner) {
  CGridManDlg d(GridPresets(), owner);
  if (d.DoModal() != ui::IDOK) return false;
  GridPresets() = d.presets;
  SaveGridPresetsDefault(owner);
  return true;
}

void install_grid_page() {
  kapp::add_frame_commands({
      {kPresetManagementCommand,
       kPresetManagementCommand,
       0,
       [](ui::CommandTarget*, std::uint32_t) { RunPresetManager(kapp::frame_widget()); },
       {}},
  });
  // The page is made by a factory, so a fresh one reads the settings whenever the preferences ask
  // for it.
  kapp::register_preferences_page(kapp::PrefsPage::grid,
                                  [](const kapp::PreferencesPageContext&) { return std::make_unique<CGridPage>(); });
}

}  // namespace kviews

/*
 * Runs the modeless manual-count dialog with its type list, preset menu and exports. While
 * attached, the dialog owns the types: they are swapped out of the view's list on attaching and
 * swapped back by StoreTypes when it closes or moves to another view. Clicks in the list go to
 * ClickCell, which calls back into the dialog, and the dialog changes its types first, then
 * refreshes rows and buttons, then repaints the view. A current type and erase mode exclude each
 * other in SetCurrent and SetErase. The small dialogs at the end add a type, name a preset and
 * manage the stored presets.
 */
#include "analysis/count/manual_count_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "analysis/count/count_dialogs.h"
#include "analysis/count/count_ids.h"
#include "image/qt/dib_qimage.h"
#include "kit/icons.h"
#include "platform/base/settings_store.h"
#include "platform/ui/frame.h"
#include "platform/ui/message_box.h"
#include "platform/ui/resource.h"

namespace kanalysis {

using namespace count_ids;
using ui::ControlKind;

namespace {

// Row 0 stays free for the list, which the constructor adds to the grid itself.
constexpr ui::ControlSpec kManualControls[] = {
    {kManualAdd, ControlKind::button, u"&Add...", 1, 0},
    {kManualDelete, ControlKind::button, u"&Delete", 1, 1},
    {kManualReset, ControlKind::button, u"&Reset", 1, 2},
    {kManualPreset, ControlKind::button, u"&Preset", 2, 0},
    {kManualErase, ControlKind::button, u"&Erase", 2, 1},
    {kManualExport, ControlKind::button, u"E&xport", 2, 2},
    {kManualShowSequence, ControlKind::check, u"Show the &sequence", 3, 0, 1, 2},
    {2, ControlKind::button, u"Close", 3, 2},
};
constexpr ui::DialogTemplate kManualTemplate{kManualDialog, u"IDD_COUNT_MANUAL", u"Manual Count", kManualControls};

// The colour row has only its label here; the constructor puts the colour button beside it.
constexpr ui::ControlSpec kAddControls[] = {
    {-1, ControlKind::label, u"&Name:", 0, 0},        {kAddName, ControlKind::edit, u"", 0, 1, 1, 2},
    {-1, ControlKind::label, u"Colour:", 1, 0},       {-1, ControlKind::label, u"Si&ze:", 2, 0},
    {kAddSize, ControlKind::combo, u"", 2, 1, 1, 2},  {-1, ControlKind::label, u"S&hape:", 3, 0},
    {kAddShape, ControlKind::combo, u"", 3, 1, 1, 2}, {1, ControlKind::default_button, u"OK", 4, 1},
    {2, ControlKind::button, u"Cancel", 4, 2},
};
constexpr ui::DialogTemplate kAddTemplate{kManualAddDialog, u"IDD_COUNT_MANUAL_ADD", u"Add", kAddControls};

// Column 0 and row 2 stay free: the list takes the column, and the row stretches to push OK and
// Cancel down.
constexpr ui::ControlSpec kManControls[] = {
    {kPresetRename, ControlKind::button, u"Re&name...", 0, 1},
    {kPresetRemove, ControlKind::button, u"Re&move", 1, 1},
    {1, ControlKind::default_button, u"OK", 3, 1},
    {2, ControlKind::button, u"Cancel", 4, 1},
};
constexpr ui::DialogTemplate kManTemplate{kPresetManagerDialog, u"IDD_COUNT_MANUAL_MAN", u"Management", kManControls};

// Entry i names mark size i + 1.
constexpr const char16_t* kSizeKeys[] = {u"ids_smallest", u"ids_smaller", u"ids_small",  u"ids_medium",
                                         u"ids_large",    u"ids_larger",  u"ids_largest"};
// Shown as they are, like the shapes' own names.
constexpr const char16_t* kShapeNames[] = {u"Square",    u"Circle",    u"Triangle0", u"Triangle1",
                                           u"Triangle2", u"Triangle3", u"Diamond"};

constexpr char16_t kShowSeq[] = u"showSeq", kSize[] = u"size", kShape[] = u"shape";
// The 20 palette colours make four rows of 5 in the pop-up and two rows of 10 under the button.
constexpr int kPaletteColumnsPopup = 5, kPaletteColumnsButton = 10;

QColor qcolour(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
// The inverse of qcolour: red goes into the low byte and alpha is dropped.
std::uint32_t colorref(const QColor& c) {
  return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
         static_cast<std::uint32_t>(c.blue()) << 16;
}

std::vector<QColor> palette_colours() {
  std::vector<QColor> out;
  for (std::uint32_t c : ManualCountPalette()) out.push_back(qcolour(c));
  return out;
}

// Draws through DrawManualMarks, so the icon has the same form as the mark on the image. At side
// 16 the mark sits at (8, 8) with size 7, which the default scale and 96 dpi turn into a half-size
// of 7 pixels, leaving a one-pixel margin.
QIcon shape_icon(int shape, int side, const QColor& colour) {
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  ManualCountType t{u"", colorref(colour), 0, static_cast<std::uint8_t>(shape), {{side / 2, side / 2}}};
  MarkDrawing d;
  t.size = static_cast<std::uint8_t>(std::max(1, side / 2 - 1));
  DrawManualMarks(p, {t}, d);
  return QIcon(pm);
}

QIcon swatch(std::uint32_t c, int h) {
  QPixmap pm(h * 2, h);
  pm.fill(qcolour(c));
  QPainter p(&pm);
  p.setPen(Qt::black);
  // A one-pixel outline reaches one pixel past the rectangle's width and height, hence the minus
  // 1.
  p.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
  return QIcon(pm);
}

// Menus read a single ampersand as a shortcut marker, so "R&D" has to become "R&&D" to be shown as
// typed.
QString menu_text(const std::u16string& name) {
  QString t = QString::fromStdU16String(name);
  t.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return t;
}

// Clamps the stored number, so callers can use it as an index or a size without a further check.
int setting(const char16_t* name, int def, int lo, int hi) {
  return std::clamp(kbase::SettingsStore::instance().GetProfileInt(kCountManualSection, name, def), lo, hi);
}

}  // namespace

// ---- the list -----------------------------------------------------------------------------------

CCountManualListCtrl::CCountManualListCtrl(CCountManualDlg* owner) : QTreeWidget(owner), owner_(owner) {
  setObjectName(QString::number(kManualList));
  setRootIsDecorated(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Qt's own item editing is off because OpenNameEdit places an edit of its own.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAllColumnsShowFocus(true);
}

// Ignores the total row, whose index equals the number of types. A click on the current type's
// first column clears the current type. A name needs two clicks: the first only notes the row in
// edit_row_, the second opens the edit, and a further click there drops the edit without saving.
void CCountManualListCtrl::ClickCell(int row, int column) {
  const int n = static_cast<int>(owner_->types().size());
  if (row < 0 || row >= n) return;
  switch (column) {
    case kColCurrent: owner_->SetCurrent(row == owner_->current() ? -1 : row); return;
    case kColType:
      if (row == edit_row_) {
        if (!edit_) OpenNameEdit(row);
        else EndNameEdit(false);
        return;
      }
      // The open edit is saved before edit_row_ changes, because EndNameEdit renames the type at
      // edit_row_.
      if (edit_) EndNameEdit(true);
      edit_row_ = row;
      return;
    case kColColor:
      // ColorChosen later applies the picked colour to edit_row_, so the row is noted before the
      // pop-up opens.
      edit_row_ = row;
      ShowColorPopup(row);
      return;
    default: return;
  }
}

void CCountManualListCtrl::mousePressEvent(QMouseEvent* e) {
  QTreeWidgetItem* item = itemAt(e->position().toPoint());
  const int column = header()->logicalIndexAt(e->position().toPoint().x());
  if (e->button() == Qt::LeftButton && item) {
    const int row = indexOfTopLevelItem(item);
    // Worked out before ClickCell, which changes edit_ and edit_row_ and would falsify the test.
    const bool opens = (column == kColType && row == edit_row_ && !edit_) || column == kColColor;
    ClickCell(row, column);
    // A press that worked the name edit or the colour pop-up skips the base handler, so the tree's
    // own press handling does not follow it. A press on the total row still reaches the base.
    if (opens && row < static_cast<int>(owner_->types().size())) return;
  }
  QTreeWidget::mousePressEvent(e);
}

void CCountManualListCtrl::OpenNameEdit(int row) {
  QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return;
  edit_ = new QLineEdit(viewport());
  edit_->setObjectName(QString::number(kManualNameEdit));
  edit_->setFont(font());
  // The stored name is edited, not the placeholder FillRow shows for an unnamed type, so such an
  // edit starts empty.
  edit_->setText(QString::fromStdU16String(owner_->types()[static_cast<std::size_t>(row)].name));
  // The overlap of the item's row with the type column's strip, in viewport coordinates, which are
  // also the edit's parent coordinates.
  edit_->setGeometry(visualItemRect(item).intersected(
      QRect(header()->sectionViewportPosition(kColType), 0, header()->sectionSize(kColType), viewport()->height())));
  edit_->installEventFilter(this);
  edit_->show();
  edit_->setFocus();
  edit_->selectAll();
}

bool CCountManualListCtrl::eventFilter(QObject* o, QEvent* e) {
  if (o == edit_) {
    if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        EndNameEdit(key != Qt::Key_Escape);
        setFocus();
        // The key is consumed here, so Enter and Escape end the edit and do not also act on the
        // dialog.
        return true;
      }
    } else if (e->type() == QEvent::FocusOut) {
      QWidget* to = QApplication::focusWidget();
      // Leaving the list saves the name. Focus that moves within the list does not end the edit
      // here, so ClickCell can decide between saving and dropping it.
      if (!to || !isAncestorOf(to)) EndNameEdit(true);
    }
  }
  return QTreeWidget::eventFilter(o, e);
}

void CCountManualListCtrl::EndNameEdit(bool save) {
  QLineEdit* edit = edit_;
  // Cleared before anything else because the steps below can come back here: RenameType refreshes
  // the rows, and a full rebuild calls EndNameEdit again, which then finds no edit and returns.
  edit_ = nullptr;
  if (!edit) return;
  edit->removeEventFilter(this);
  if (save) {
    const std::u16string text = edit->text().trimmed().toStdU16String();
    // A blank text keeps the old name.
    if (!text.empty()) owner_->RenameType(edit_row_, text);
  }
  edit->hide();
  // Deletion is deferred because this can run inside the edit's own event, by way of eventFilter.
  edit->deleteLater();
}

void CCountManualListCtrl::ShowColorPopup(int row) {
  // A second click on a colour cell closes the open pop-up instead of opening another.
  if (popup_) {
    popup_->close();
    popup_ = nullptr;
    return;
  }
  QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return;
  const std::uint32_t colour = owner_->types()[static_cast<std::size_t>(row)].color;
  // The default colour offered is the palette entry for the row's position, the same one a new
  // type would get there.
  popup_ = new kapp::CMFCColorPopupMenuEx(palette_colours(), qcolour(colour),
                                          qcolour(ManualCountDefaultColor(static_cast<std::size_t>(row))),
                                          kPaletteColumnsPopup, this);
  popup_->bar()->set_host(this);
  const QRect cell(header()->sectionViewportPosition(kColColor), visualItemRect(item).top(),
                   header()->sectionSize(kColColor), visualItemRect(item).height());
  // Placed below the cell at its left edge; the pop-up needs global coordinates, the cell is in
  // viewport ones.
  popup_->move(viewport()->mapToGlobal(cell.bottomLeft()));
  popup_->show();
  popup_->bar()->setFocus();
}

void CCountManualListCtrl::ColorChosen(QColor c) {
  // An invalid colour leaves the type as it is.
  if (c.isValid()) owner_->SetTypeColor(edit_row_, colorref(c));
}

// Drops the pointer, so the next click opens a new pop-up and does not call close() on the old
// one.
void CCountManualListCtrl::BarDestroyed() { popup_ = nullptr; }

// The argument is inverted: Guard(false) before the colour dialog appears and Guard(true) once it
// is gone, as around the other modal dialogs.
void CCountManualListCtrl::ColorDialogShown(bool before) { owner_->Guard(!before); }

// ---- the dialog ---------------------------------------------------------------------------------

std::optional<ManualCountTypes>& CCountManualDlg::last_used() {
  // One value shared by all instances of the dialog. It stays unset until a dialog first gives up
  // its types, which differs from having given up an empty list.
  static std::optional<ManualCountTypes> types;
  return types;
}

const ui::CommandTable CCountManualDlg::kTable(&ui::Dialog::kCommands,
                                               {ui::on_command(kManualAdd, &CCountManualDlg::OnAdd),
                                                ui::on_command(kManualDelete, &CCountManualDlg::OnDelete),
                                                ui::on_command(kManualReset, &CCountManualDlg::OnReset),
                                                ui::on_command(kManualErase, &CCountManualDlg::OnEraseClicked),
                                                ui::on_command(kManualShowSequence, &CCountManualDlg::OnShowSequence)});

CCountManualDlg::CCountManualDlg(ManualCountTypes* view_types, Host host, QWidget* parent)
    : ui::Dialog(kManualTemplate, parent), view_types_(view_types), host_(std::move(host)) {
  // Takes the types over without copying and leaves the view's list empty until StoreTypes swaps
  // them back.
  std::swap(*view_types_, types_);
  // A view without types starts with those used last, which carry no marks.
  if (types_.empty() && last_used()) types_ = *last_used();
  show_sequence_ = setting(kShowSeq, 0, 0, 1) != 0;
  auto* grid = static_cast<QGridLayout*>(layout());
  list_ = new CCountManualListCtrl(this);
  list_->setMinimumSize(ui::scale96(380), ui::scale96(160));
  grid->addWidget(list_, 0, 0, 1, 3);
  setModal(false);
}

CCountManualDlg::~CCountManualDlg() {
  // The child widgets are deleted only later, by the QWidget base destructor, so StoreTypes can
  // still use list_ here.
  if (view_types_) StoreTypes();
}

bool CCountManualDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  CheckDlgButton(kManualShowSequence, show_sequence_);
  LoadManualCountPresets(presets_);
  EnableControl(kManualDelete, false);
  EnableControl(kManualReset, false);
  QStringList headers;
  for (const char16_t* key : {u"ids_current", u"ids_type", u"ids_color", u"ids_count", u"ids_perct"})
    headers << ui::translated_text(key);
  list_->setColumnCount(5);
  list_->setHeaderLabels(headers);
  // The type column takes what the fixed columns leave.
  const int widths[] = {50, 0, 50, 64, 64};
  list_->header()->setStretchLastSection(false);
  for (int c = 0; c < 5; ++c) {
    // The stretched column skips the widths table, so its entry there has no effect.
    if (c == kColType) {
      list_->header()->setSectionResizeMode(c, QHeaderView::Stretch);
      continue;
    }
    list_->header()->setSectionResizeMode(c, QHeaderView::Interactive);
    list_->setColumnWidth(c, ui::scale96(widths[c]));
  }
  for (int c = kColType; c <= kColPercent; ++c)
    list_->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);

  auto* erase = control_as<QPushButton>(kManualErase);
  // Checkable, because the button shows a lasting mode and OnEraseClicked reads its state.
  erase->setCheckable(true);
  erase->setIcon(kapp::named_icon("count-erase"));

  preset_menu_ = new QMenu(this);
  // Rebuilt at every opening, because presets and types change while the dialog is open. Each
  // action carries its command number as data, which is all that the triggered handler looks at.
  connect(preset_menu_, &QMenu::aboutToShow, this, [this] { BuildPresetMenu(); });
  connect(preset_menu_, &QMenu::triggered, this, [this](QAction* a) { RunPresetCommand(a->data().toUInt()); });
  control_as<QPushButton>(kManualPreset)->setMenu(preset_menu_);
  control_as<QPushButton>(kManualPreset)->setIcon(kapp::named_icon("preset"));

  export_menu_ = new QMenu(this);
  const std::pair<std::uint32_t, const char*> exports[] = {{kExportExcel, "Export to Microsoft &Excel"},
                                                           {kExportClipboard, "Export to &Clipboard"},
                                                           {kExportImage, "Export to &Image"}};
  const char* export_icons[] = {"export-excel", "copy", "paste-new"};
  for (std::size_t i = 0; i < std::size(exports); ++i) {
    QAction* a = export_menu_->addAction(kapp::named_icon(export_icons[i]), QString::fromLatin1(exports[i].second));
    a->setData(exports[i].first);
  }
  ui::translate_menu(export_menu_);
  // A live window's picture keeps moving: only still images export their marks drawn in.
  connect(export_menu_, &QMenu::aboutToShow, this, [this] {
    for (QAction* a : export_menu_->actions())
      if (a->data().toUInt() == kExportImage) a->setEnabled(static_cast<bool>(host_.export_image));
  });
  connect(export_menu_, &QMenu::triggered, this, [this](QAction* a) { RunExportCommand(a->data().toUInt()); });
  control_as<QPushButton>(kManualExport)->setMenu(export_menu_);
  control_as<QPushButton>(kManualExport)->setIcon(kapp::named_icon("export-sheet"));
  control_as<QPushButton>(kManualAdd)->setIcon(kapp::named_icon("preset-add"));
  control_as<QPushButton>(kManualDelete)->setIcon(kapp::named_icon("delete"));
  control_as<QPushButton>(kManualReset)->setIcon(kapp::named_icon("refresh"));
  RefreshTypeList();
  return true;
}

// The list and the exports share these texts, so an unnamed type reads the same in both.
ManualCountTexts CCountManualDlg::Texts() const {
  auto t = [](const char16_t* key) { return ui::translated_text(key).toStdU16String(); };
  return {t(u"ids_type"), t(u"ids_count"), t(u"ids_perct"), t(u"ids_total"), t(u"ids_countnoname")};
}

// Fills row `row`, where an index equal to the number of types means the total row. Shares depend
// on the sum over all types, so a change to one type's marks calls for refilling every row.
void CCountManualDlg::FillRow(QTreeWidgetItem* item, int row) {
  const ManualCountTexts texts = Texts();
  const std::size_t sum = TotalMarks(types_);
  const int n = static_cast<int>(types_.size());
  for (int c = kColType; c <= kColPercent; ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
  if (row < n) {
    const ManualCountType& t = types_[static_cast<std::size_t>(row)];
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(kColCurrent, row == current_ ? Qt::Checked : Qt::Unchecked);
    item->setText(kColType, QString::fromStdU16String(t.name.empty() ? texts.noname : t.name));
    item->setIcon(kColColor, swatch(t.color, list_->fontMetrics().height() - 2));
    item->setData(kColColor, Qt::UserRole, t.color);
    item->setText(kColCount, QString::number(t.marks.size()));
    item->setText(kColPercent, QString::fromStdU16String(ManualShareText(t.marks.size(), sum)));
  } else {
    // The total row can be neither selected nor checked.
    item->setFlags(Qt::ItemIsEnabled);
    item->setText(kColType, QString::fromStdU16String(texts.total));
    item->setText(kColCount, QString::number(sum));
    item->setText(kColPercent, sum ? QStringLiteral("100%") : QString());
  }
}

void CCountManualDlg::RefreshTypeList() {
  // The edit lies over a row that is about to be deleted, so it is closed first, without saving.
  list_->EndNameEdit(false);
  list_->clear();
  const int n = static_cast<int>(types_.size());
  // Three types give four rows and a single type gives one. Unlike the exported table, the total
  // row is here even when there are no marks.
  const int rows = n >= 2 ? n + 1 : n;
  for (int r = 0; r < rows; ++r) {
    auto* item = new QTreeWidgetItem(list_);
    FillRow(item, r);
  }
  UpdateButtons();
}

void CCountManualDlg::RefreshCounts() {
  const int n = static_cast<int>(types_.size());
  const int rows = n >= 2 ? n + 1 : n;
  // Refilling in place keeps the selection and an open name edit. Only a different number of rows
  // forces the full rebuild.
  if (list_->topLevelItemCount() != rows) return RefreshTypeList();
  for (int r = 0; r < rows; ++r) FillRow(list_->topLevelItem(r), r);
}

// Delete and reset need a current type, export needs at least one type. Call it after each change
// to current_ or to the number of types.
void CCountManualDlg::UpdateButtons() {
  const bool valid = current_ >= 0 && current_ < static_cast<int>(types_.size());
  EnableControl(kManualDelete, valid);
  EnableControl(kManualReset, valid);
  EnableControl(kManualExport, !types_.empty());
}

void CCountManualDlg::SetCurrent(int row) {
  // An index out of range, the total row included, means no current type.
  current_ = row >= 0 && row < static_cast<int>(types_.size()) ? row : -1;
  // Choosing a type ends erase mode, since AddMark refuses marks while erase_ is set.
  if (current_ >= 0 && erase_) {
    erase_ = false;
    CheckDlgButton(kManualErase, false);
  }
  RefreshCounts();
  UpdateButtons();
  RepaintView();
}

void CCountManualDlg::SetErase(bool on) {
  erase_ = on;
  // The button is set here too, so it shows the right state when the mode is changed by something
  // other than a click on it.
  CheckDlgButton(kManualErase, on);
  if (on && current_ >= 0) {
    current_ = -1;
    RefreshCounts();
    UpdateButtons();
  }
  RepaintView();
}

void CCountManualDlg::OnEraseClicked() { SetErase(IsDlgButtonChecked(kManualErase)); }

void CCountManualDlg::OnShowSequence() {
  show_sequence_ = IsDlgButtonChecked(kManualShowSequence);
  // Saved at once and read again by the next dialog's constructor.
  kbase::SettingsStore::instance().WriteProfileInt(kCountManualSection, kShowSeq, show_sequence_ ? 1 : 0);
  RepaintView();
}

void CCountManualDlg::RenameType(int row, const std::u16string& name) {
  if (row < 0 || row >= static_cast<int>(types_.size())) return;
  ManualCountType& t = types_[static_cast<std::size_t>(row)];
  if (name.empty() || name == t.name) return;
  t.name = name;
  // No repaint is needed, because names are not drawn on the image.
  RefreshCounts();
}

void CCountManualDlg::SetTypeColor(int row, std::uint32_t color) {
  if (row < 0 || row >= static_cast<int>(types_.size())) return;
  ManualCountType& t = types_[static_cast<std::size_t>(row)];
  if (t.color == color) return;
  t.color = color;
  RefreshCounts();
  RepaintView();
}

void CCountManualDlg::OnAdd() {
  // Guard(false) and Guard(true) bracket the modal dialog; an early return between them would
  // leave out the closing call.
  Guard(false);
  // The colour follows the position: with two types present, the new one is offered palette entry
  // 2, blue.
  CCountManualAddDlg add(ManualCountDefaultColor(types_.size()), this);
  if (add.DoModal() == static_cast<int>(ui::IDOK)) {
    types_.push_back(add.result());
    // The new type becomes current at once, so the next marks go to it.
    current_ = static_cast<int>(types_.size()) - 1;
    RefreshTypeList();
    RepaintView();
  }
  Guard(true);
}

void CCountManualDlg::OnDelete() {
  if (current_ < 0 || current_ >= static_cast<int>(types_.size())) return;
  types_.erase(types_.begin() + current_);
  // Later types move up by one, so the old index would silently point at another type.
  current_ = -1;
  RefreshTypeList();
  RepaintView();
}

void CCountManualDlg::OnReset() {
  if (current_ < 0 || current_ >= static_cast<int>(types_.size())) return;
  types_[static_cast<std::size_t>(current_)].marks.clear();
  RefreshCounts();
  RepaintView();
}

// Returns false when no mark was placed: in erase mode or without a current type.
bool CCountManualDlg::AddMark(MarkPoint p) {
  if (erase_ || current_ < 0 || current_ >= static_cast<int>(types_.size())) return false;
  types_[static_cast<std::size_t>(current_)].marks.push_back(p);
  RefreshCounts();
  RepaintView();
  return true;
}

int CCountManualDlg::EraseAt(QPoint click, const std::function<QPoint(MarkPoint)>& to_window, int dpi_x) {
  const int removed = EraseMarksAt(types_, click, to_window, dpi_x);
  // Clicks that hit nothing cause neither a refresh nor a repaint.
  if (removed) {
    RefreshCounts();
    RepaintView();
  }
  return removed;
}

// Hands the types back to the view. Once view_types_ is null a second call does nothing, so
// closing and the destructor can both call it.
void CCountManualDlg::StoreTypes() {
  if (!view_types_) return;
  // An unsaved name must reach types_ before they are copied and swapped away.
  list_->EndNameEdit(true);
  last_used() = TypesWithoutMarks(types_);
  std::swap(*view_types_, types_);
  types_.clear();
  view_types_ = nullptr;
  // The callbacks run from a local copy after view_types_ and host_ have been cleared, so one that
  // calls back into the dialog finds it already detached.
  Host host = std::move(host_);
  host_ = {};
  if (host.detached) host.detached();
  if (host.repaint) host.repaint();
}

// Lets go of the view without touching its list or calling the host: the marks are dropped and
// only the bare types live on in last_used().
void CCountManualDlg::Forget() {
  if (!view_types_) return;
  last_used() = TypesWithoutMarks(types_);
  types_.clear();
  view_types_ = nullptr;
  host_ = {};
  // Comes last: with view_types_ null, closing cannot write to the view any more.
  close_window();
}

void CCountManualDlg::Attach(ManualCountTypes* view_types, Host host) {
  // The previous view gets its types back before the new view's are taken, or the swap below would
  // hand them to the wrong one.
  if (view_types_) StoreTypes();
  view_types_ = view_types;
  host_ = std::move(host);
  std::swap(*view_types_, types_);
  if (types_.empty() && last_used()) types_ = *last_used();
  const int n = static_cast<int>(types_.size());
  // The current position carries over, cut to the last type: 4 with three types becomes 2, and -1
  // stays -1.
  current_ = n == 0 ? -1 : std::min(current_, n - 1);
  RefreshTypeList();
  RepaintView();
}

void CCountManualDlg::OnCancel() {
  // Close: the window goes, the types go back to the view.
  if (closing_) return;
  closing_ = true;
  StoreTypes();
  ui::Dialog::OnCancel();
  hide();
  // The dialog deletes itself, so it has to live on the heap, and callers must not keep using
  // their pointer after the close.
  deleteLater();
}

// ---- presets ------------------------------------------------------------------------------------

void CCountManualDlg::BuildPresetMenu() {
  preset_menu_->clear();
  QAction* save = preset_menu_->addAction(kapp::named_icon("preset-add"), QStringLiteral("&Save..."));
  save->setData(kPresetSave);
  // Saving needs at least one type and a free place among the 32 presets; RunPresetCommand tests
  // the same again.
  save->setEnabled(!types_.empty() && presets_.size() < kMaxManualPresets);
  preset_menu_->addAction(kapp::named_icon("preset-manage"), QStringLiteral("&Management..."))->setData(kPresetManage);
  preset_menu_->addSeparator();
  // The command number is kPresetLoadFirst plus the index, which RunPresetCommand subtracts again.
  for (std::size_t i = 0; i < presets_.size() && i < kMaxManualPresets; ++i)
    preset_menu_->addAction(kapp::named_icon("preset"), menu_text(presets_[i].name))
        ->setData(kPresetLoadFirst + static_cast<std::uint32_t>(i));
  ui::translate_menu(preset_menu_);
}

void CCountManualDlg::RunPresetCommand(std::uint32_t id) {
  Guard(false);
  if (id == kPresetSave) {
    if (presets_.size() < kMaxManualPresets && !types_.empty()) {
      CCountManualNameDlg name(u"", &presets_, this);
      if (name.DoModal() == static_cast<int>(ui::IDOK)) {
        presets_.push_back({name.text, TypesWithoutMarks(types_)});
        StoreManualCountPresets(presets_);
      }
    }
  } else if (id == kPresetManage) {
    CCountManualManDlg manager(this);
    if (manager.DoModal() == static_cast<int>(ui::IDOK)) {
      // Cleared first, because LoadManualCountPresets leaves the list alone when nothing usable is
      // stored.
      presets_.clear();
      LoadManualCountPresets(presets_);
    }
  } else if (id >= kPresetLoadFirst && id < kPresetLoadFirst + presets_.size()) {
    // The marks of the types shown now are given up; the current position stays.
    types_ = TypesWithoutMarks(presets_[id - kPresetLoadFirst].types);
    // A position beyond the new list means no current type: position 3 is lost when the preset has
    // three types.
    if (current_ >= static_cast<int>(types_.size())) current_ = -1;
    RefreshTypeList();
    RepaintView();
  }
  Guard(true);
}

// ---- exports ------------------------------------------------------------------------------------

void CCountManualDlg::RunExportCommand(std::uint32_t id) {
  if (types_.empty()) return;
  Guard(false);
  if (id == kExportExcel) {
    // The workbook is made from a copy, so changes to types_ during the export do not reach it.
    const ManualCountTypes types = types_;
    const ManualCountTexts texts = Texts();
    ExportNewWorkbook([&](const std::string& path) { return ExportManualCountWorkbook(path, types, texts); }, this);
  } else if (id == kExportClipboard) {
    const std::u16string text = ManualCountClipboardText(types_, Texts());
    kimage::set_clipboard_text(text.c_str());
  } else if (id == kExportImage) {
    // The callback is optional; the menu disables the entry when it is missing.
    if (host_.export_image) host_.export_image();
  }
  Guard(true);
}

// ---- add dialog ---------------------------------------------------------------------------------

CCountManualAddDlg::CCountManualAddDlg(std::uint32_t default_color, QWidget* parent)
    : ui::Dialog(kAddTemplate, parent), default_color_(default_color) {
  color_ = new kapp::CColorButton(qcolour(default_color), kPaletteColumnsButton, this);
  color_->setObjectName(QString::number(kAddColor));
  color_->set_colors(palette_colours());
  static_cast<QGridLayout*>(layout())->addWidget(color_, 1, 1, Qt::AlignLeft);
}

bool CCountManualAddDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The colour button was created after the template's controls and would come last in the tab
  // order, so it is put between name and size.
  setTabOrder(control(kAddName), color_);
  setTabOrder(color_, control(kAddSize));
  auto* sizes = control_as<QComboBox>(kAddSize);
  for (const char16_t* key : kSizeKeys) sizes->addItem(ui::translated_text(key));
  // Sizes run from 1 to 7 and combo indexes from 0 to 6: the default size 3 selects index 2.
  sizes->setCurrentIndex(setting(kSize, kDefaultMarkSize, kMinMarkSize, kMaxMarkSize) - 1);
  auto* shapes = control_as<QComboBox>(kAddShape);
  const int side = shapes->fontMetrics().height();
  shapes->setIconSize(QSize(side, side));
  for (int s = 0; s < kShapeCount; ++s)
    shapes->addItem(shape_icon(s, side, palette().color(QPalette::WindowText)),
                    QString::fromStdU16String(kShapeNames[s]));
  shapes->setCurrentIndex(setting(kShape, kShapeSquare, 0, kShapeCount - 1));
  return true;
}

void CCountManualAddDlg::OnOK() {
  // The clamp turns a missing selection (-1) into index 0, the smallest size; index 4 gives size
  // 5.
  const int size = std::clamp(control_as<QComboBox>(kAddSize)->currentIndex(), 0, kMaxMarkSize - 1) + 1;
  const int shape = std::clamp(control_as<QComboBox>(kAddShape)->currentIndex(), 0, kShapeCount - 1);
  auto& s = kbase::SettingsStore::instance();
  // Size and shape are remembered as the next start values; name and colour are not.
  s.WriteProfileInt(kCountManualSection, kSize, size);
  s.WriteProfileInt(kCountManualSection, kShape, shape);
  // The values follow the field order of ManualCountType, with an empty list of marks at the end.
  // An empty name is allowed.
  result_ = {GetDlgItemText(kAddName).trimmed().toStdU16String(),
             colorref(color_->color()),
             static_cast<std::uint8_t>(size),
             static_cast<std::uint8_t>(shape),
             {}};
  ui::Dialog::OnOK();
}

// ---- preset name --------------------------------------------------------------------------------

CCountManualNameDlg::CCountManualNameDlg(std::u16string initial, const ManualCountPresets* list, QWidget* parent)
    : CNameDlg(initial, kPresetNameMaximum, parent), initial_(std::move(initial)), list_(list) {}

void CCountManualNameDlg::OnOK() {
  std::u16string name = GetDlgItemText(kEdit).trimmed().toStdU16String();
  // Cuts the name to maximum - 1 UTF-16 units before the comparison, so two long names that differ
  // only beyond the cut count as equal.
  if (name.size() > static_cast<std::size_t>(maximum - 1)) name.resize(static_cast<std::size_t>(maximum - 1));
  // An unchanged name is accepted without a search, as it would otherwise clash with its own entry
  // in the list. On a clash the function returns before `text` is set or the base OnOK runs.
  if (name != initial_ && list_)
    for (const ManualCountPreset& p : *list_)
      if (p.name == name) return FailValidation(kEdit, u"ids_errsamename", ui::MB_ICONINFORMATION);
  text = name;
  ui::Dialog::OnOK();
}

// ---- preset manager -----------------------------------------------------------------------------

const ui::CommandTable CCountManualManDlg::kTable(&ui::Dialog::kCommands,
                                                  {ui::on_command(kPresetRename, &CCountManualManDlg::OnRename),
                                                   ui::on_command(kPresetRemove, &CCountManualManDlg::OnRemove)});

CCountManualManDlg::CCountManualManDlg(QWidget* parent) : ui::Dialog(kManTemplate, parent) {
  // Works on its own copy from the settings store. Renames and removals stay in that copy until OK
  // writes it; Cancel simply drops it.
  LoadManualCountPresets(presets_);
  auto* grid = static_cast<QGridLayout*>(layout());
  list_ = new QTreeWidget(this);
  list_->setObjectName(QString::number(kPresetList));
  list_->setRootIsDecorated(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setMinimumSize(ui::scale96(300), ui::scale96(180));
  grid->addWidget(list_, 0, 0, 5, 1);
  grid->setRowStretch(2, 1);
  grid->setColumnStretch(0, 1);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelection(); });
}

bool CCountManualManDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  list_->setHeaderLabels({ui::translated_text(u"ids_index"), ui::translated_text(u"ids_name")});
  list_->setColumnWidth(0, ui::scale96(50));
  Refill();
  return true;
}

void CCountManualManDlg::Refill() {
  list_->clear();
  for (std::size_t i = 0; i < presets_.size(); ++i) {
    auto* item = new QTreeWidgetItem(list_);
    item->setText(0, QString::number(i + 1));
    item->setText(1, QString::fromStdU16String(presets_[i].name));
  }
  // A refilled list has no selection, so both buttons start disabled.
  EnableControl(kPresetRename, false);
  EnableControl(kPresetRemove, false);
}

// Gives -1 unless exactly one row is selected, which also covers several selected rows, as the
// list allows extended selection.
int CCountManualManDlg::SelectedRow() const {
  const auto selected = list_->selectedItems();
  if (selected.size() != 1) return -1;
  const int row = list_->indexOfTopLevelItem(selected.front());
  return row >= 0 && row < static_cast<int>(presets_.size()) ? row : -1;
}

void CCountManualManDlg::OnSelection() {
  const bool one = list_->selectedItems().size() == 1;
  EnableControl(kPresetRename, one);
  EnableControl(kPresetRemove, one);
}

void CCountManualManDlg::OnRename() {
  const int row = SelectedRow();
  if (row < 0) return;
  // The reference stays valid during the name dialog, which gets the list only as a const pointer
  // and cannot resize it.
  ManualCountPreset& p = presets_[static_cast<std::size_t>(row)];
  CCountManualNameDlg name(p.name, &presets_, this);
  if (name.DoModal() != static_cast<int>(ui::IDOK)) return;
  p.name = name.text;
  list_->topLevelItem(row)->setText(1, QString::fromStdU16String(p.name));
}

void CCountManualManDlg::OnRemove() {
  const int row = SelectedRow();
  if (row < 0) return;
  presets_.erase(presets_.begin() + row);
  // The whole list is filled again, because the numbers shown for the following presets change.
  Refill();
}

void CCountManualManDlg::OnOK() {
  // Writes the complete list, replacing the stored one; the caller reloads it after OK.
  StoreManualCountPresets(presets_);
  ui::Dialog::OnOK();
}

}  // namespace kanalysis

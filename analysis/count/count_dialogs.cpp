/*
 * Edits the options of a segmentation count in one dialog and lists the counted objects in
 * another. The options dialog works on its own copy of the values, switches fields on and off
 * after each change, and turns typed limits into pixels only when OK is pressed. The result table
 * keeps the records in their given order beside a second, sorted list, and rebuilds its rows from
 * the sorted one whenever something changes. It reports selection and closing to its owner through
 * hooks. Its export goes through a helper that writes a workbook under a new name and opens it.
 */
#include "analysis/count/count_dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QTreeWidget>
#include <QUuid>
#include <algorithm>
#include <cmath>

#include "analysis/count/count_ids.h"
#include "measure/export/measure_exports.h"
#include "measure/settings/units.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/frame.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"

namespace kanalysis {

using namespace count_ids;
using ui::ControlKind;

namespace {

// The numbers after the text are grid row and column, then row and column span. A group box must
// span the rows of the controls inside it: Outline starts at row 2 with a span of 2 and so frames
// row 3. Controls with id -1 are not looked up by the code.
constexpr ui::ControlSpec kOptionsControls[] = {
    {-1, ControlKind::label, u"&Approximation:", 0, 0},
    {kApproximation, ControlKind::combo, u"", 0, 1, 1, 2},
    {kWithHoles, ControlKind::check, u"With &holes", 1, 0, 1, 3},
    {-1, ControlKind::group, u"Outline", 2, 0, 2, 3},
    {-1, ControlKind::label, u"&Style:", 3, 0},
    {kStyle, ControlKind::combo, u"", 3, 1},
    {kObjectColor, ControlKind::button, u"C&olour", 3, 2},
    {-1, ControlKind::group, u"Label", 4, 0, 3, 3},
    {-1, ControlKind::label, u"&Method:", 5, 0},
    {kLabelMethod, ControlKind::combo, u"", 5, 1},
    {kLabelColor, ControlKind::button, u"Co&lour", 5, 2},
    {-1, ControlKind::label, u"&Type:", 6, 0},
    {kLabelType, ControlKind::combo, u"", 6, 1},
    {kAreaOn, ControlKind::check, u"Area", 7, 0, 1, 3},
    {-1, ControlKind::label, u"M&inimum:", 8, 0},
    {kAreaMin, ControlKind::edit, u"", 8, 1},
    {-1, ControlKind::label, u"Ma&ximum:", 9, 0},
    {kAreaMax, ControlKind::edit, u"", 9, 1},
    {kPerimeterOn, ControlKind::check, u"Perimeter", 10, 0, 1, 3},
    {-1, ControlKind::label, u"Mi&nimum:", 11, 0},
    {kPerimeterMin, ControlKind::edit, u"", 11, 1},
    {-1, ControlKind::label, u"Maxim&um:", 12, 0},
    {kPerimeterMax, ControlKind::edit, u"", 12, 1},
    {1, ControlKind::default_button, u"OK", 13, 1},
    {2, ControlKind::button, u"Cancel", 13, 2},
};
constexpr ui::DialogTemplate kOptions{kOptionsDialog, u"IDD_COUNT_OPTIONS", u"Count Options", kOptionsControls};

// The buttons sit in row 1 because the constructor puts the list into row 0 across all three
// columns.
constexpr ui::ControlSpec kResultControls[] = {
    {kResultExport, ControlKind::button, u"&Export", 1, 1},
    {2, ControlKind::button, u"Close", 1, 2},
};
constexpr ui::DialogTemplate kResult{kResultDialog, u"IDD_COUNT_RESULT", u"Result", kResultControls};

// The position of a key is the stored option value, so reordering the keys changes what saved
// options mean.
struct ComboTexts {
  int id;
  const char16_t* keys[3];
};
// Must stay in the same order as selections[] in OnInitDialog, which pairs the two by position.
constexpr ComboTexts kCombos[] = {
    {kApproximation, {u"ids_objcountappnone", u"ids_circle", u"ids_ellipse"}},
    {kStyle, {u"ids_objcountosoutline", u"ids_objcountosfilled", u"ids_none"}},
    {kLabelMethod, {u"ids_xor", u"ids_true", u"ids_false"}},
    {kLabelType, {u"ids_index", u"ids_sheet4", u"ids_perimeter"}},
};

constexpr int kSwatchSize = 14;

// Red is in the low byte: 0x00FF8000 gives red 0, green 128, blue 255.
QColor qcolour(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
// The inverse of qcolour. Alpha is dropped and the top byte stays zero.
std::uint32_t colorref(const QColor& c) {
  return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
         static_cast<std::uint32_t>(c.blue()) << 16;
}

QIcon swatch(std::uint32_t c) {
  QPixmap pm(kSwatchSize, kSwatchSize);
  pm.fill(qcolour(c));
  QPainter p(&pm);
  p.setPen(Qt::black);
  // A one-pixel pen draws the right and bottom edges at x + width and y + height, so the size is
  // one less than the pixmap's. With 14 pixels the frame runs from 0 to 13.
  p.drawRect(0, 0, kSwatchSize - 1, kSwatchSize - 1);
  return QIcon(pm);
}

// Pixels per current unit when the view is calibrated, else nullopt.
std::optional<double> pixels_per_unit(double resolution) {
  const kmeasure::UnitTable& u = kmeasure::Units();
  const double ratio = u.slots[static_cast<std::size_t>(u.lengthUnit)].ratio;
  // A zero ratio would divide by zero, and a zero resolution means no calibration. Resolution 2
  // with ratio 0.5 gives 4 pixels per unit.
  if (resolution > 0 && ratio > 0) return resolution / ratio;
  return std::nullopt;
}

}  // namespace

// The writer receives the encoded path and reports failure through a non-empty string. True means
// the file was written and passed to OpenExport, whose own outcome is not looked at here.
bool ExportNewWorkbook(const std::function<std::string(const std::string& path)>& write, QWidget* owner) {
  QDir dir(QStandardPaths::writableLocation(QStandardPaths::TempLocation));
  const QString folder = QStringLiteral("Kestrane");
  // mkpath also succeeds when the folder already exists. If either step fails, dir still points at
  // the parent, so the message can name the folder that was wanted.
  if (!dir.mkpath(folder) || !dir.cd(folder)) {
    ui::MessageBox(ui::translated_text(u"ids_exportnofolder") + QStringLiteral("\n") + dir.filePath(folder),
                   ui::MB_OK | ui::MB_ICONWARNING, owner);
    return false;
  }
  // A fresh UUID for each export keeps a workbook that is still open from being overwritten.
  const QString path = dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".xlsx"));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const std::string error = write(QFile::encodeName(path).toStdString());
  // Restored before the error check so that the message box does not appear under the wait cursor.
  QApplication::restoreOverrideCursor();
  if (!error.empty()) {
    ui::MessageBox(QString::fromStdString(error), ui::MB_OK | ui::MB_ICONERROR, owner);
    return false;
  }
  kmeasure::OpenExport(std::filesystem::path(QFile::encodeName(path).toStdString()),
                       ui::translated_text(u"ids_countexportname"), owner);
  return true;
}

// ---- options ------------------------------------------------------------------------------------

const ui::CommandTable CCountOptionsDlg::kTable(
    &ui::Dialog::kCommands,
    {ui::on_notify(kApproximation, ui::CBN_SELCHANGE, &CCountOptionsDlg::OnChanged),
     ui::on_notify(kStyle, ui::CBN_SELCHANGE, &CCountOptionsDlg::OnChanged),
     ui::on_notify(kLabelMethod, ui::CBN_SELCHANGE, &CCountOptionsDlg::OnChanged),
     ui::on_notify(kLabelType, ui::CBN_SELCHANGE, &CCountOptionsDlg::OnChanged),
     ui::on_command(kWithHoles, &CCountOptionsDlg::OnChanged), ui::on_command(kAreaOn, &CCountOptionsDlg::OnChanged),
     ui::on_command(kPerimeterOn, &CCountOptionsDlg::OnChanged),
     ui::on_notify(kAreaMin, ui::EN_CHANGE, &CCountOptionsDlg::OnChanged),
     ui::on_notify(kAreaMax, ui::EN_CHANGE, &CCountOptionsDlg::OnChanged),
     ui::on_notify(kPerimeterMin, ui::EN_CHANGE, &CCountOptionsDlg::OnChanged),
     ui::on_notify(kPerimeterMax, ui::EN_CHANGE, &CCountOptionsDlg::OnChanged),
     ui::on_command_range(kObjectColor, kObjectColor, &CCountOptionsDlg::OnColour),
     ui::on_command_range(kLabelColor, kLabelColor, &CCountOptionsDlg::OnColour)});

CCountOptionsDlg::CCountOptionsDlg(double resolution, QWidget* parent)
    : ui::Dialog(kOptions, parent), resolution_(resolution), rerun_(false), options_(ReadCountOptions()) {}

// Takes the values of an earlier run instead of the stored ones and marks the dialog as a re-run,
// which OnInitDialog uses to switch OK off.
CCountOptionsDlg::CCountOptionsDlg(double resolution, const CountOptions& given, QWidget* parent)
    : ui::Dialog(kOptions, parent), resolution_(resolution), rerun_(true), options_(given) {
  // These four values become indexes into combos of three entries, so -1 turns into 0 and 7 into
  // 2.
  auto clamp3 = [](int& v) { v = std::clamp(v, 0, 2); };
  clamp3(options_.outline);
  clamp3(options_.approximation);
  clamp3(options_.filter.label_method);
  clamp3(options_.filter.label_type);
}

// Filling the controls can raise the same notifications as typing does. OnChanged ignores them
// until ready_ is set, which therefore has to come last.
bool CCountOptionsDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const kmeasure::UnitTable& u = kmeasure::Units();
  const bool calibrated = pixels_per_unit(resolution_).has_value();
  // Without calibration the text of unit 0 is shown, and OnOK then takes the limits with a factor
  // of 1.
  const QString unit = QString::fromStdU16String(u.UnitText(calibrated ? u.lengthUnit : 0));
  const QString area = ui::translated_text(u"ids_sheet4");
  SetDlgItemText(kAreaOn, calibrated ? QStringLiteral("%1 (%2%3)").arg(area, unit, ui::translated_text(u"ids_square"))
                                     : QStringLiteral("%1 (%2)").arg(area, unit));
  SetDlgItemText(kPerimeterOn, QStringLiteral("%1 (%2)").arg(ui::translated_text(u"ids_perimeter"), unit));
  // Same order as kCombos.
  const int selections[] = {options_.approximation, options_.outline, options_.filter.label_method,
                            options_.filter.label_type};
  for (std::size_t i = 0; i < std::size(kCombos); ++i) {
    auto* combo = control_as<QComboBox>(kCombos[i].id);
    for (const char16_t* key : kCombos[i].keys) combo->addItem(ui::translated_text(key));
    combo->setCurrentIndex(selections[i]);
  }
  CheckDlgButton(kWithHoles, options_.with_holes);
  CheckDlgButton(kAreaOn, options_.filter.area_on);
  CheckDlgButton(kPerimeterOn, options_.filter.perimeter_on);
  // The limits are shown as they were typed, not computed back from pixels, so no rounding creeps
  // in. OnOK derives the pixel values from these texts again.
  SetDlgItemText(kAreaMin, QString::fromStdU16String(options_.filter.area_min_text));
  SetDlgItemText(kAreaMax, QString::fromStdU16String(options_.filter.area_max_text));
  SetDlgItemText(kPerimeterMin, QString::fromStdU16String(options_.filter.perimeter_min_text));
  SetDlgItemText(kPerimeterMax, QString::fromStdU16String(options_.filter.perimeter_max_text));
  PaintColours();
  ApplyRules();
  EnableControl(static_cast<int>(ui::IDOK), !rerun_);
  ready_ = true;
  return true;
}

void CCountOptionsDlg::PaintColours() {
  control_as<QPushButton>(kObjectColor)->setIcon(swatch(options_.object_color));
  control_as<QPushButton>(kLabelColor)->setIcon(swatch(options_.filter.label_color));
}

// Disabled fields keep their contents, so switching a filter off and on again brings its limits
// back. The label colour matters only for the coloured method, the label type for every method
// except none.
void CCountOptionsDlg::ApplyRules() {
  const int method = control_as<QComboBox>(kLabelMethod)->currentIndex();
  EnableControl(kObjectColor, control_as<QComboBox>(kStyle)->currentIndex() != kNoOutline);
  EnableControl(kLabelColor, method == kLabelColoured);
  EnableControl(kLabelType, method != kLabelNone);
  const bool area = IsDlgButtonChecked(kAreaOn), perimeter = IsDlgButtonChecked(kPerimeterOn);
  EnableControl(kAreaMin, area);
  EnableControl(kAreaMax, area);
  EnableControl(kPerimeterMin, perimeter);
  EnableControl(kPerimeterMax, perimeter);
}

// Shared handler for the combos, checks and edits, also called after a colour was chosen. In a
// re-run the first change enables OK.
void CCountOptionsDlg::OnChanged() {
  if (!ready_) return;
  ApplyRules();
  if (rerun_) EnableControl(static_cast<int>(ui::IDOK), true);
}

void CCountOptionsDlg::OnColour(std::uint32_t id) {
  // A reference, so the chosen colour lands in the right field. Cancelling the colour dialog
  // returns before the assignment and leaves OK as it was.
  std::uint32_t& c = id == static_cast<std::uint32_t>(kObjectColor) ? options_.object_color
                                                                    : options_.filter.label_color;
  const auto chosen = ui::ChooseColour(this, qcolour(c));
  if (!chosen) return;
  c = colorref(*chosen);
  PaintColours();
  OnChanged();
}

// Parses both ends of one filter and scales them to pixels. On bad input it reports the field and
// returns false, possibly after the first text was already stored, so the caller must pass in a
// copy.
bool CCountOptionsDlg::ReadRange(int on, int min_id, int max_id, double scale, bool& enabled, double& lo, double& hi,
                                 std::u16string& lo_text, std::u16string& hi_text) {
  enabled = IsDlgButtonChecked(on);
  if (!enabled) return true;  // the earlier range stays, only switched off
  const std::pair<int, std::u16string*> edits[] = {{min_id, &lo_text}, {max_id, &hi_text}};
  // Used unscaled when a field is accepted but holds no number: no lower limit means 0, no upper
  // limit kNoFilterMax.
  double values[2] = {0, kNoFilterMax};
  for (int i = 0; i < 2; ++i) {
    const std::u16string text = GetDlgItemText(edits[i].first).trimmed().toStdU16String();
    bool ok = false;
    const std::optional<double> v = ParseFilterNumber(text, ok);
    if (!ok) {
      FailValidation(edits[i].first, u"ids_inputv", ui::MB_ICONERROR);
      return false;
    }
    *edits[i].second = text;
    if (v) values[i] = *v * scale;
  }
  lo = values[0];
  hi = values[1];
  return true;
}

void CCountOptionsDlg::OnOK() {
  // All reading goes into a copy. If a range is rejected, the dialog stays open and neither
  // options_ nor the settings have changed.
  CountOptions o = options_;
  CountFilter& f = o.filter;
  const std::optional<double> ppu = pixels_per_unit(resolution_);
  const double len = ppu.value_or(1.0);
  // Areas scale with the square of the length factor. At 5 pixels per unit a minimum of 2 becomes
  // 50 pixels for the area, but 10 for the perimeter below.
  if (!ReadRange(kAreaOn, kAreaMin, kAreaMax, len * len, f.area_on, f.area_min, f.area_max, f.area_min_text,
                 f.area_max_text))
    return;
  if (!ReadRange(kPerimeterOn, kPerimeterMin, kPerimeterMax, len, f.perimeter_on, f.perimeter_min, f.perimeter_max,
                 f.perimeter_min_text, f.perimeter_max_text))
    return;
  // A combo without a selection reports -1, which is taken as 0.
  auto sel = [this](int id) { return std::clamp(control_as<QComboBox>(id)->currentIndex(), 0, 2); };
  o.outline = sel(kStyle);
  o.approximation = sel(kApproximation);
  f.label_method = sel(kLabelMethod);
  f.label_type = sel(kLabelType);
  o.with_holes = IsDlgButtonChecked(kWithHoles);
  options_ = o;
  // A re-run writes the settings too, so the next new count starts from these values.
  WriteCountOptions(options_);
  ui::Dialog::OnOK();
}

// ---- result table -------------------------------------------------------------------------------

const ui::CommandTable CCountResultDlg::kTable(&ui::Dialog::kCommands,
                                               {ui::on_command(kResultExport, &CCountResultDlg::OnExport)});

// shown_ is copied from the member records_, not from the argument, which has been moved from by
// then. This relies on records_ being declared before shown_.
CCountResultDlg::CCountResultDlg(int approximation, double resolution, const kimage::Dib* picture,
                                 std::vector<SegmObjectRecord> records, Hooks hooks, QWidget* parent)
    : ui::Dialog(kResult, parent),
      approximation_(approximation),
      resolution_(resolution),
      picture_(picture ? picture->clone() : kimage::Dib{}),
      records_(std::move(records)),
      shown_(records_),
      hooks_(std::move(hooks)) {
  auto* grid = static_cast<QGridLayout*>(layout());
  list_ = new QTreeWidget(this);
  list_->setObjectName(QString::number(kResultList));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setMinimumSize(480, 240);
  // Only the clicks are used; the widget's own sorting stays off. Sort orders the records instead,
  // because the cells hold formatted text and the average row is not a record.
  list_->header()->setSectionsClickable(true);
  list_->header()->setSortIndicatorShown(false);
  grid->addWidget(list_, 0, 0, 1, 3);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelection(); });
  // A second click on the same column reverses the order, another column starts ascending.
  // sort_column_ begins at -1, so the first click is always ascending.
  connect(list_->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { Sort(column, column == sort_column_ ? !ascending_ : true); });
  setModal(false);
}

// Serves both the table and the workbook, so their column titles agree.
std::vector<std::u16string> CCountResultDlg::Headers() const {
  std::vector<std::u16string> h;
  for (const std::u16string& key : CountColumnKeys(approximation_))
    h.push_back(ui::translated_text(key).toStdU16String());
  return h;
}

// The columns depend on the approximation. This must run before Fill, which divides the width by
// the column count.
void CCountResultDlg::MakeColumns() {
  QStringList labels;
  for (const std::u16string& h : Headers()) labels << QString::fromStdU16String(h);
  list_->setColumnCount(static_cast<int>(labels.size()));
  list_->setHeaderLabels(labels);
}

bool CCountResultDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  MakeColumns();
  Fill();
  EnableControl(kResultExport, !records_.empty());
  return true;
}

void CCountResultDlg::Fill() {
  // Clearing the list drops the selection. The flag keeps OnSelection from passing that on to the
  // view while the rows are being replaced.
  filling_ = true;
  list_->setUpdatesEnabled(false);
  list_->clear();
  const auto rows = CountTableRows(shown_, approximation_, CountUnitFactor(resolution_), kmeasure::Units().decimals,
                                   true, ui::translated_text(u"ids_avg").toStdU16String());
  QList<QTreeWidgetItem*> items;
  for (const CountRow& r : rows) {
    auto* item = new QTreeWidgetItem;
    for (std::size_t c = 0; c < r.cells.size(); ++c)
      item->setText(static_cast<int>(c), QString::fromStdU16String(r.cells[c]));
    // The object's label travels with the row, so a selected row still finds its object after
    // sorting.
    item->setData(0, Qt::UserRole, r.label);
    items << item;
  }
  list_->addTopLevelItems(items);
  // The columns share the list's width equally; one whose texts need more keeps their width.
  const int n = list_->columnCount();
  // Before the dialog is laid out, the width can be smaller than the minimum; the larger of the
  // two is used.
  const int client = std::max(list_->width(), list_->minimumWidth()) - 2 * list_->frameWidth();
  // Room is kept for the vertical scroll bar. With 480 pixels inside, a margin of 6 and a bar of
  // 17, five columns get 457 / 5 = 91 each. Without columns the division is skipped.
  const int share =
      n ? (client - ui::scale96(6, this) - list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_)) / n
        : 0;
  for (int c = 0; c < n; ++c) {
    list_->resizeColumnToContents(c);
    list_->setColumnWidth(c, std::max(share, list_->columnWidth(c)));
  }
  list_->setUpdatesEnabled(true);
  filling_ = false;
}

void CCountResultDlg::Sort(int column, bool ascending) {
  list_->header()->setSortIndicatorShown(true);
  list_->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  sort_column_ = column;
  ascending_ = ascending;
  // Sorts from records_ each time, so the result does not depend on earlier sorts.
  shown_ = SortCountRecords(records_, approximation_, column, ascending);
  Fill();
}

void CCountResultDlg::UpdateResults(const kimage::Dib* picture, std::vector<SegmObjectRecord> records,
                                    int approximation) {
  records_ = std::move(records);
  shown_ = records_;
  picture_ = picture ? picture->clone() : kimage::Dib{};
  // New columns are needed only when the approximation changed, and they have to exist before
  // Fill.
  if (approximation != approximation_) {
    approximation_ = approximation;
    MakeColumns();
  }
  Fill();
  EnableControl(kResultExport, !records_.empty());
}

void CCountResultDlg::Refill(const kimage::Dib* picture) {
  picture_ = picture ? picture->clone() : kimage::Dib{};
  // Fill reads the unit factor and the decimals anew, which is what brings in the changed unit.
  Fill();
}

// Rows with a negative label stand for no object and are skipped. If nothing else is selected, the
// hook gets null. The vector is local, so the pointer is valid only during the call.
void CCountResultDlg::OnSelection() {
  if (filling_ || !hooks_.restore_labels) return;
  std::vector<int> labels;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list_->topLevelItem(i);
    const int id = item->data(0, Qt::UserRole).toInt();
    if (item->isSelected() && id >= 0) labels.push_back(id);
  }
  hooks_.restore_labels(labels.empty() ? nullptr : &labels);
}

// Uses shown_, so the workbook follows the table's current sort order. An empty picture is passed
// as null.
std::string CCountResultDlg::ExportTo(const std::string& path) const {
  const auto rows =
      CountTableRows(shown_, approximation_, CountUnitFactor(resolution_), kmeasure::Units().decimals, false, {});
  return ExportCountWorkbook(path, Headers(), rows, picture_.empty() ? nullptr : &picture_);
}

void CCountResultDlg::OnExport() {
  ExportNewWorkbook([this](const std::string& path) { return ExportTo(path); }, this);
}

void CCountResultDlg::OnOK() { OnCancel(); }

// The closed hook runs while the dialog still exists, so the owner can let go of its pointer.
// Deletion waits for the event loop because this method is still running.
void CCountResultDlg::OnCancel() {
  ui::Dialog::OnCancel();
  hide();
  if (hooks_.closed) hooks_.closed();
  deleteLater();
}

}  // namespace kanalysis

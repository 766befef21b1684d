/*
 * Shows a property sheet of four filter pages that work on the view's image. A page keeps its
 * settings in members: WriteControls copies them to the controls, ReadControls brings them back
 * and Store saves them. Most input goes through Changed, which also repaints the preview box,
 * where a cropped copy is filtered. Apply goes from FilterPage::OnApply to ApplyActiveFilter,
 * which runs the same RunFilter on a worker and counts a step for Undo. The boxes reach the image
 * through a slot in the sheet that ImageChanged refreshes. The kernel page also opens an editor
 * that writes into its lists.
 */
#include "processing/filter_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>

#include "image/enhance.h"
#include "image/kernels.h"
#include "image/morphology.h"
#include "image/qt/dib_qimage.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/message_box.h"
#include "processing/adjust_dialogs.h"
#include "processing/dialog_buddies.h"
#include "processing/image_commands.h"
#include "processing/settings.h"
#include "views/undo/undo_history.h"
#include "views/vantor_view.h"
#include "views/view_undo.h"

namespace kproc {

using ui::ControlKind;
using ui::ControlSpec;

// ---- the filters ---------------------------------------------------------------------------------

namespace {
// Built-in kernel kinds by size choice 0, 1, 2.
struct SizedKernels {
  unsigned kinds[3];
};
constexpr SizedKernels kLowPass{{18, 19, 20}}, kHighPass{{6, 7, 8}}, kHighGauss{{9, 10, 11}}, kUnsharp{{35, 36, 37}},
    kLaplace{{15, 16, 17}}, kHorzEdge{{12, 13, 14}}, kVertEdge{{39, 40, 41}};
constexpr unsigned kSculpt = 27;

// A missing kernel gives false, so a failed lookup ends as a failed filter and not as a null
// pointer in the convolution.
bool convolve(kimage::Dib* d, const kimage::KernelRecord* k, int passes, int strength) {
  return k && kimage::dib_convolve(d, k, passes, strength) != 0;
}
bool convolve_sized(kimage::Dib* d, const SizedKernels& set, int size, int passes, int strength) {
  if (size < 0 || size > 2) return false;
  return convolve(d, kimage::builtin_kernel(set.kinds[size]), passes, strength);
}
}  // namespace

// filter_type is the position of the checked button in kEnhTypes, and the same number is saved in
// the settings. Reordering the buttons would change what this switch runs and what saved settings
// mean.
bool run_enhance_filter(kimage::Dib* d, const EnhanceSettings& s) {
  switch (s.filter_type) {
    case 0: return convolve_sized(d, kLowPass, s.kernel_size, s.passes, s.strength);
    case 1: return convolve_sized(d, kHighPass, s.kernel_size, s.passes, s.strength);
    // Size choices 0, 1 and 2 become kernels of 3, 5 and 7 through 3 + 2 * kernel_size.
    case 2:
      if (s.kernel_size < 0 || s.kernel_size > 2) return false;
      return convolve(d, kimage::builtin_gauss_kernel(3 + 2 * s.kernel_size), s.passes, s.strength);
    case 3: return convolve_sized(d, kHighGauss, s.kernel_size, s.passes, s.strength);
    case 4: {
      // The "exp" button runs the logarithmic mapping and "log" the exponential one.
      using Whole = int (*)(kimage::Dib*);
      using Local = int (*)(kimage::Dib*, int);
      static constexpr Whole kWhole[] = {kimage::dib_equalize, kimage::dib_equalize_log, kimage::dib_equalize_exp,
                                         kimage::dib_best_fit};
      static constexpr Local kLocal[] = {kimage::dib_equalize_local, kimage::dib_equalize_local_log,
                                         kimage::dib_equalize_local_exp, kimage::dib_best_fit_local};
      // The mapping indexes both tables, so they must keep the same order: the Local box only
      // switches from one to the other and adds the window size.
      if (s.mapping < 0 || s.mapping > 3) return false;
      return (s.local ? kLocal[s.mapping](d, s.window) : kWhole[s.mapping](d)) != 0;
    }
    case 5: return convolve_sized(d, kUnsharp, s.kernel_size, s.passes, s.strength);
    // Median and Rank share one operation: type 7 fixes the rank at 50, type 8 takes it from the
    // settings.
    case 7:
    case 8:
      if (s.kernel_size < 0 || s.kernel_size > 2) return false;
      return kimage::dib_median_rank(d, 3 + 2 * s.kernel_size, s.passes, s.filter_type == 7 ? 50 : s.rank) != 0;
    default: return false;  // Flatten has no operation
  }
}

// Types follow the order of kEdgeTypes. Sobel and Roberts take no parameters, and Sculpt has a
// single kernel without a size choice; CEdgePage::UpdateOptions hides the controls accordingly.
bool run_edge_filter(kimage::Dib* d, const EdgeSettings& s) {
  switch (s.filter_type) {
    case 0: return kimage::dib_sobel_edge(d) != 0;
    case 1: return kimage::dib_roberts_edge(d) != 0;
    case 2: return convolve(d, kimage::builtin_kernel(kSculpt), s.passes, s.strength);
    case 3: return convolve_sized(d, kLaplace, s.kernel_size, s.passes, s.strength);
    case 5: return convolve_sized(d, kHorzEdge, s.kernel_size, s.passes, s.strength);
    case 6: return convolve_sized(d, kVertEdge, s.kernel_size, s.passes, s.strength);
    default: return false;  // Variance has no operation
  }
}

bool run_morph_filter(kimage::Dib* d, const MorphSettings& s) {
  return kimage::dib_morphology(d, static_cast<int>(d->bit_count()), s.passes, s.strength, s.element, s.kernel_size,
                                s.filter_type, s.threshold) != 0;
}

// Kind 0 convolves, kind 1 runs a morphological operation and does not use strength. A missing or
// empty kernel fails before a record is built. Depths other than 24 bits take the grey routines,
// which fits ApplyActiveFilter letting only 8 and 24 bits through.
bool run_kernel_filter(kimage::Dib* d, const UserKernel* k, int kind, int operation, int passes, int strength) {
  if (!k || k->points.empty()) return false;
  const kimage::KernelRecord r = k->record();
  if (kind == 0) return kimage::dib_convolve(d, &r, passes, strength) != 0;
  if (kind != 1) return false;
  const bool rgb = d->bit_count() == 24;
  switch (operation) {
    case 0:
      return (rgb ? kimage::dib_erode_rgb(d, r.points, r.count, passes)
                  : kimage::dib_erode_grey(d, r.points, r.count, passes)) != 0;
    case 1:
      return (rgb ? kimage::dib_dilate_rgb(d, r.points, r.count, passes)
                  : kimage::dib_dilate_grey(d, r.points, r.count, passes)) != 0;
    case 2: return (rgb ? kimage::dib_open_rgb(d, &r, passes) : kimage::dib_open_grey(d, &r, passes)) != 0;
    case 3: return (rgb ? kimage::dib_close_rgb(d, &r, passes) : kimage::dib_close_grey(d, &r, passes)) != 0;
    default: return false;
  }
}

// ---- the preview box -----------------------------------------------------------------------------

PreviewBox::PreviewBox(const kimage::Dib* const* image, Filter filter, QWidget* parent)
    : QWidget(parent), image_(image), filter_(std::move(filter)) {
  setMinimumSize(200, 200);
  setCursor(Qt::SizeAllCursor);
}

// The picture follows the mouse, so the offset falls by the distance dragged. With an image 500
// wide in a box 200 wide the offset runs from 0 to 300, and a drag of 30 to the right takes it
// from 100 to 70. An axis on which the image fits is skipped, which also keeps the clamp's high
// bound above 0.
void PreviewBox::Pan(QPoint press, QPoint release) {
  const kimage::Dib* d = *image_;
  if (!d || press == release) return;
  // The height of a DIB is negative when its rows run from the top down, hence abs.
  const int w = d->width(), h = std::abs(d->height());
  if (w > width()) offset_.setX(std::clamp(offset_.x() - (release.x() - press.x()), 0, w - width()));
  if (h > height()) offset_.setY(std::clamp(offset_.y() - (release.y() - press.y()), 0, h - height()));
  update();
}

// The visible part is copied and the copy filtered, so the view's image stays as it is and the
// cost depends on the box, not on the picture. The filter sees only this crop: a result that
// depends on the whole image, such as an equalization, can differ from the applied one.
void PreviewBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  const kimage::Dib* d = *image_;
  if (!d) return;
  const int cw = std::min(d->width(), width()), ch = std::min(std::abs(d->height()), height());
  kimage::Dib crop = kimage::dib_copy_rect(d, offset_.x(), offset_.y(), cw, ch);
  if (crop.empty()) return;
  // The result is ignored, so a type without an operation shows the plain crop.
  if (filter_) filter_(&crop);
  p.drawImage(QPoint(0, 0), kimage::dib_to_qimage(crop));
}

void PreviewBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  press_ = e->globalPosition().toPoint();
  pressed_ = true;
}

// The picture moves once, on release, and not during the drag. Both ends are global positions, of
// which Pan uses only the difference.
void PreviewBox::mouseReleaseEvent(QMouseEvent* e) {
  if (!pressed_) return;
  pressed_ = false;
  Pan(press_, e->globalPosition().toPoint());
}

// ---- pages ---------------------------------------------------------------------------------------

namespace {
// Radio buttons under one parent exclude each other, so each set on a page needs a group of its
// own to keep its choice. The group is owned by the dialog, and callers can drop the pointer. Ids
// without a button are skipped.
QButtonGroup* make_group(ui::Dialog& d, std::initializer_list<int> ids) {
  auto* g = new QButtonGroup(&d);
  for (int id : ids)
    if (auto* b = qobject_cast<QAbstractButton*>(d.control(id))) g->addButton(b);
  return g;
}
// Gives -1 when nothing is checked; the ReadControls methods then keep the old value.
int checked_index(const ui::Dialog& d, const int* ids, int n) {
  for (int i = 0; i < n; ++i)
    if (d.IsDlgButtonChecked(ids[i])) return i;
  return -1;
}
void check_index(ui::Dialog& d, const int* ids, int n, int index) {
  for (int i = 0; i < n; ++i) d.CheckDlgButton(ids[i], i == index);
}
// Callers list a label together with its control, or the label would be left standing alone.
void show_controls(ui::Dialog& d, std::initializer_list<int> ids, bool on) {
  for (int id : ids)
    if (QWidget* w = d.control(id)) w->setVisible(on);
}
void spin_range(ui::Dialog& d, int id, int lo, int hi) { d.SetRange(id, lo, hi); }

// Makes one entry for each id instead of one for a whole span, because the ids of a set need not
// be consecutive, as with 1527, 1056 and 1062. They all lead to the same handler.
template <class P>
std::vector<ui::CommandTable::Entry> clicks(std::initializer_list<int> ids, void (P::*fn)(std::uint32_t)) {
  std::vector<ui::CommandTable::Entry> e;
  for (int id : ids)
    e.push_back(ui::on_command_range(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(id), fn));
  return e;
}
// The counterpart of clicks for spin boxes; it appends to a list already begun. The cast requires
// that the table is used only with targets of type P.
template <class P>
void add_spin_changes(std::vector<ui::CommandTable::Entry>& e, std::initializer_list<int> ids,
                      void (P::*fn)(std::uint32_t)) {
  for (int id : ids)
    e.push_back({static_cast<std::uint32_t>(id),
                 static_cast<std::uint32_t>(id),
                 ui::SPN_CHANGE,
                 [fn](ui::CommandTarget* t, std::uint32_t i) { (static_cast<P*>(t)->*fn)(i); },
                 {}});
}
}  // namespace

// The labels are paired here, so the template's controls must exist once the base constructor
// returns. Widgets that a derived page adds later are not covered.
FilterPage::FilterPage(const ui::DialogTemplate& tmpl, CFilterSheet* sheet, int index, const char16_t* step_key)
    : ui::PropertyPage(tmpl), owner_(sheet), index_(index), step_key_(step_key) {
  link_label_buddies(this);
}

// The box gets the address of the sheet's image pointer, not the image itself, so it sees a
// replaced image. The callback reaches the derived page's RunFilter at paint time. A page that
// does not call this has no box, which is why box_ is tested before use.
void FilterPage::AddPreviewBox(int row, int column, int row_span, int column_span) {
  box_ = new PreviewBox(
      owner_->image_slot(), [this](kimage::Dib* d) { RunFilter(d); }, this);
  if (auto* g = qobject_cast<QGridLayout*>(layout())) g->addWidget(box_, row, column, row_span, column_span);
}

// The settings go to the controls before UpdateOptions shows and hides them. The index saved here
// makes the sheet open on this page next time.
bool FilterPage::OnSetActive() {
  if (box_) box_->set_offset({0, 0});
  write_setting(u"Share_Data", u"CurrentPage", index_);
  WriteControls();
  UpdateOptions();
  SetModified(true);
  return true;
}

// Keeps the values of a page when the user goes to another one without applying.
bool FilterPage::OnKillActive() {
  ReadControls();
  Store();
  return true;
}

// Only the active page acts, or one Apply could run several filters. The step is counted after
// success only, so that Undo has an entry to drop for it.
bool FilterPage::OnApply() {
  if (owner_->GetActivePage() != this) return true;
  ReadControls();
  Store();
  if (owner_->ApplyActiveFilter()) owner_->StepApplied();
  return true;
}

// UpdateOptions and Store work on the values just read, and the repaint comes last because it runs
// the filter with them.
void FilterPage::Changed() {
  ReadControls();
  UpdateOptions();
  Store();
  SetModified(true);
  if (box_) box_->update();
}

// Image Enhance.
namespace {
// The position in this array is the filter_type: 1497 is 0, and 1501, Equalization, is 4.
constexpr int kEnhTypes[] = {1497, 1498, 1499, 1500, 1501, 1502, 1503, 1504, 1505};
// The same buttons choose a kernel size or, for Equalization, a mapping; UpdateOptions changes
// their labels. The fourth serves for mappings only.
constexpr int kEnhOptions[] = {12288, 12289, 12290, 12291};
constexpr int kEnhLocal = 12292;
constexpr int kEnhPasses = 1417, kEnhStrength = 1419, kEnhWindow = 1422, kEnhRank = 1424;
constexpr ControlSpec kEnhanceControls[] = {
    {-1, ControlKind::group, u"Filter", 0, 0, 6, 2},   {1497, ControlKind::radio, u"&Low Pass", 1, 0},
    {1498, ControlKind::radio, u"&High Pass", 2, 0},   {1499, ControlKind::radio, u"&Gauss", 3, 0},
    {1500, ControlKind::radio, u"High G&auss", 4, 0},  {1501, ControlKind::radio, u"&Equalization", 5, 0},
    {1502, ControlKind::radio, u"&Sharpness", 1, 1},   {1503, ControlKind::radio, u"&Flatten", 2, 1},
    {1504, ControlKind::radio, u"&Median", 3, 1},      {1505, ControlKind::radio, u"&Rank", 4, 1},
    {1523, ControlKind::group, u"Option", 6, 0, 4, 2}, {12288, ControlKind::radio, u"3 x 3", 7, 0},
    {12289, ControlKind::radio, u"5 x 5", 8, 0},       {12290, ControlKind::radio, u"7 x 7", 9, 0},
    {12291, ControlKind::radio, u"Best Fit", 7, 1},    {12292, ControlKind::check, u"Local", 8, 1},
    {-2, ControlKind::label, u"&Passes:", 10, 0},      {kEnhPasses, ControlKind::spin, u"", 10, 1},
    {-3, ControlKind::label, u"S&trength:", 11, 0},    {kEnhStrength, ControlKind::spin, u"", 11, 1},
    {1303, ControlKind::label, u"&Windows:", 12, 0},   {kEnhWindow, ControlKind::spin, u"", 12, 1},
    {1310, ControlKind::label, u"Ran&k:", 13, 0},      {kEnhRank, ControlKind::spin, u"", 13, 1},
};
constexpr ui::DialogTemplate kEnhanceTmpl{517, u"IDD_ENHANCE", u"Image Enhance", kEnhanceControls};
}  // namespace

const ui::CommandTable CEnhancePage::kCommands = [] {
  std::vector<ui::CommandTable::Entry> e =
      clicks<CEnhancePage>({1497, 1498, 1499, 1500, 1501, 1502, 1504, 1505}, &CEnhancePage::OnType);
  for (auto& x : clicks<CEnhancePage>({12288, 12289, 12290, 12291, 12292}, &CEnhancePage::OnOption)) e.push_back(x);
  add_spin_changes<CEnhancePage>(e, {kEnhPasses, kEnhStrength, kEnhWindow, kEnhRank}, &CEnhancePage::OnValue);
  return ui::CommandTable(&ui::PropertyPage::kCommands, e);
}();

// The numbers behind a key are the default and then the limits. Passes and Strength are shared by
// the four pages but read only in their constructors, so a change on one page reaches the others
// when the sheet is next built.
CEnhancePage::CEnhancePage(CFilterSheet* sheet) : FilterPage(kEnhanceTmpl, sheet, 0, u"ids_pdenhancement") {
  s.passes = read_setting(u"Share_Data", u"Passes", 1, 1, 10);
  s.strength = read_setting(u"Share_Data", u"Strength", 1, 1, 10);
  s.filter_type = read_setting(u"Enhance_Page", u"FilterType", 0, 0, 8);
  s.kernel_size = read_setting(u"Enhance_Page", u"StructType", 0, 0, 2);
  s.window = read_setting(u"Enhance_Page", u"WindowSize", 128, 1, 256);
  s.rank = read_setting(u"Enhance_Page", u"MedianRank", 50, 1, 100);
  s.local = read_setting(u"Enhance_Page", u"LocalEqualizeOrNot", 0) ? 1 : 0;
  s.mapping = read_setting(u"Enhance_Page", u"LocalEqualizeSelection", 0, 0, 3);
  make_group(*this, {1497, 1498, 1499, 1500, 1501, 1502, 1503, 1504, 1505});
  make_group(*this, {12288, 12289, 12290, 12291});
  // Column 2, beside the 14 rows that the template fills in columns 0 and 1.
  AddPreviewBox(0, 2, 14, 1);
}

// These ranges repeat the limits used for the settings in the constructor; change the two
// together.
bool CEnhancePage::OnInitDialog() {
  FilterPage::OnInitDialog();
  spin_range(*this, kEnhPasses, 1, 10);
  spin_range(*this, kEnhStrength, 1, 10);
  spin_range(*this, kEnhWindow, 1, 256);
  spin_range(*this, kEnhRank, 1, 100);
  return true;
}

// The option buttons are left to UpdateOptions, because their meaning depends on the type.
void CEnhancePage::WriteControls() {
  check_index(*this, kEnhTypes, 9, s.filter_type);
  SetPos(kEnhPasses, s.passes);
  SetPos(kEnhStrength, s.strength);
  SetPos(kEnhWindow, s.window);
  SetPos(kEnhRank, s.rank);
}

// The type is read first, since it decides whether the option buttons hold a mapping or a size.
// Outside Equalization the fourth button is not searched, so kernel_size stays within 0 to 2.
void CEnhancePage::ReadControls() {
  const int t = checked_index(*this, kEnhTypes, 9);
  if (t >= 0) s.filter_type = t;
  s.passes = GetPos(kEnhPasses);
  s.strength = GetPos(kEnhStrength);
  s.window = GetPos(kEnhWindow);
  s.rank = GetPos(kEnhRank);
  const int o = checked_index(*this, kEnhOptions, s.filter_type == 4 ? 4 : 3);
  if (s.filter_type == 4) {
    if (o >= 0) s.mapping = o;
    s.local = IsDlgButtonChecked(kEnhLocal) ? 1 : 0;
  } else if (o >= 0) {
    s.kernel_size = o;
  }
}

void CEnhancePage::UpdateOptions() {
  const bool eq = s.filter_type == 4;
  if (eq) {
    SetDlgItemText(12288, step_text(u"ids_linear"));
    SetDlgItemText(12289, step_text(u"ids_exp"));
    SetDlgItemText(12290, step_text(u"ids_log"));
    SetDlgItemText(12291, step_text(u"ids_pdbestfit"));
    SetDlgItemText(kEnhLocal, step_text(u"ids_pdequalize"));
    check_index(*this, kEnhOptions, 4, s.mapping);
    CheckDlgButton(kEnhLocal, s.local != 0);
  } else {
    // Type 3 is High Gauss. Only its labels go one size up: the button marked 5 x 5 still stores
    // kernel_size 0, which picks the first entry of kHighGauss.
    const bool gauss = s.filter_type == 3;
    SetDlgItemText(12288, gauss ? QStringLiteral("5 x 5") : QStringLiteral("3 x 3"));
    SetDlgItemText(12289, gauss ? QStringLiteral("7 x 7") : QStringLiteral("5 x 5"));
    SetDlgItemText(12290, gauss ? QStringLiteral("9 x 9") : QStringLiteral("7 x 7"));
    check_index(*this, kEnhOptions, 3, s.kernel_size);
  }
  show_controls(*this, {12291, kEnhLocal}, eq);
  show_controls(*this, {1303, kEnhWindow}, eq);
  // The window size is visible for both forms of equalization but only the local one uses it.
  EnableControl(kEnhWindow, eq && s.local);
  show_controls(*this, {-2, kEnhPasses}, !eq);
  // These are the types that run_enhance_filter convolves; the others take no strength.
  const bool strength = s.filter_type <= 3 || s.filter_type == 5;
  show_controls(*this, {-3, kEnhStrength}, !eq && strength);
  show_controls(*this, {1310, kEnhRank}, s.filter_type == 8);
}

void CEnhancePage::Store() {
  write_setting(u"Share_Data", u"Passes", s.passes);
  write_setting(u"Share_Data", u"Strength", s.strength);
  write_setting(u"Enhance_Page", u"FilterType", s.filter_type);
  write_setting(u"Enhance_Page", u"StructType", s.kernel_size);
  write_setting(u"Enhance_Page", u"WindowSize", s.window);
  write_setting(u"Enhance_Page", u"MedianRank", s.rank);
  write_setting(u"Enhance_Page", u"LocalEqualizeOrNot", s.local);
  write_setting(u"Enhance_Page", u"LocalEqualizeSelection", s.mapping);
}

// The options must be refilled before Changed reads them. On a switch from Equalization with its
// third mapping to Low Pass, ReadControls would otherwise take the third button for kernel_size 2;
// UpdateOptions first checks the button of the stored size.
void CEnhancePage::OnType(std::uint32_t) {
  s.filter_type = checked_index(*this, kEnhTypes, 9);
  UpdateOptions();
  Changed();
}
void CEnhancePage::OnOption(std::uint32_t) { Changed(); }
void CEnhancePage::OnValue(std::uint32_t) { Changed(); }

// Edge Enhance.
namespace {
// The position gives the filter_type, which cannot be computed from the id: 1411 is type 5 and
// 1413 is type 6.
constexpr int kEdgeTypes[] = {1406, 1407, 1408, 1409, 1410, 1411, 1413};
constexpr int kEdgeSizes[] = {1527, 1056, 1062};
constexpr int kPasses = 1287, kStrength = 1528;
constexpr ControlSpec kEdgeControls[] = {
    {-1, ControlKind::group, u"Filter", 0, 0, 5, 2},  {1406, ControlKind::radio, u"&Sobel", 1, 0},
    {1407, ControlKind::radio, u"&Roberts", 2, 0},    {1408, ControlKind::radio, u"S&culpt", 3, 0},
    {1409, ControlKind::radio, u"&Laplace", 4, 0},    {1410, ControlKind::radio, u"&Variance", 1, 1},
    {1411, ControlKind::radio, u"&Horizontal", 2, 1}, {1413, ControlKind::radio, u"V&ertical", 3, 1},
    {-4, ControlKind::group, u"Size", 5, 0, 4, 2},    {1527, ControlKind::radio, u"3 x 3", 6, 0},
    {1056, ControlKind::radio, u"5 x 5", 7, 0},       {1062, ControlKind::radio, u"7 x 7", 8, 0},
    {1296, ControlKind::label, u"&Passes:", 9, 0},    {kPasses, ControlKind::spin, u"", 9, 1},
    {1529, ControlKind::label, u"S&trength:", 10, 0}, {kStrength, ControlKind::spin, u"", 10, 1},
};
constexpr ui::DialogTemplate kEdgeTmpl{518, u"IDD_EDGE", u"Edge Enhance", kEdgeControls};
}  // namespace

const ui::CommandTable CEdgePage::kCommands = [] {
  std::vector<ui::CommandTable::Entry> e =
      clicks<CEdgePage>({1406, 1407, 1408, 1409, 1410, 1411, 1413, 1527, 1056, 1062}, &CEdgePage::OnAny);
  add_spin_changes<CEdgePage>(e, {kPasses, kStrength}, &CEdgePage::OnAny);
  return ui::CommandTable(&ui::PropertyPage::kCommands, e);
}();

CEdgePage::CEdgePage(CFilterSheet* sheet) : FilterPage(kEdgeTmpl, sheet, 1, u"ids_pdedge") {
  s.passes = read_setting(u"Share_Data", u"Passes", 1, 1, 10);
  s.strength = read_setting(u"Share_Data", u"Strength", 1, 1, 10);
  s.filter_type = read_setting(u"Edge_Page", u"FilterType", 0, 0, 6);
  s.kernel_size = read_setting(u"Edge_Page", u"StructType", 0, 0, 2);
  make_group(*this, {1406, 1407, 1408, 1409, 1410, 1411, 1413});
  make_group(*this, {1527, 1056, 1062});
  AddPreviewBox(0, 2, 11, 1);
}

bool CEdgePage::OnInitDialog() {
  FilterPage::OnInitDialog();
  spin_range(*this, kPasses, 1, 10);
  spin_range(*this, kStrength, 1, 10);
  return true;
}

void CEdgePage::WriteControls() {
  check_index(*this, kEdgeTypes, 7, s.filter_type);
  check_index(*this, kEdgeSizes, 3, s.kernel_size);
  SetPos(kPasses, s.passes);
  SetPos(kStrength, s.strength);
}

// Hidden controls are read too, so a size chosen for Laplace survives a visit to Sobel.
void CEdgePage::ReadControls() {
  if (int t = checked_index(*this, kEdgeTypes, 7); t >= 0) s.filter_type = t;
  if (int k = checked_index(*this, kEdgeSizes, 3); k >= 0) s.kernel_size = k;
  s.passes = GetPos(kPasses);
  s.strength = GetPos(kStrength);
}

// Sizes show from type 3, Laplace, upwards. Passes and strength show for the four types that
// convolve: 2, 3, 5 and 6.
void CEdgePage::UpdateOptions() {
  const int t = s.filter_type;
  const bool sizes = t >= 3, weights = t == 2 || t == 3 || t == 5 || t == 6;
  show_controls(*this, {-4, 1527, 1056, 1062}, sizes);
  show_controls(*this, {1296, kPasses, 1529, kStrength}, weights);
}

void CEdgePage::Store() {
  write_setting(u"Share_Data", u"Passes", s.passes);
  write_setting(u"Share_Data", u"Strength", s.strength);
  write_setting(u"Edge_Page", u"FilterType", s.filter_type);
  write_setting(u"Edge_Page", u"StructType", s.kernel_size);
}

// One handler is enough here: unlike on the enhance page, no button changes its meaning with the
// type, so nothing has to be refilled first.
void CEdgePage::OnAny(std::uint32_t) { Changed(); }

// Morphological.
namespace {
// Positions in this array and the next two become filter_type, element and kernel_size, are handed
// to dib_morphology as they are and are saved in the settings. An entry put in the middle would
// shift the meaning of those behind it.
constexpr int kMorTypes[] = {1085, 1086, 1087, 1088, 1089, 1090, 1091, 1092, 1093, 1094};
constexpr int kMorElements[] = {1197, 1198, 1199, 1200, 1201, 1202, 1203};
constexpr int kMorSizes[] = {1140, 1141, 1142};
constexpr int kThreshold = 1258;
constexpr ControlSpec kMorControls[] = {
    {-1, ControlKind::group, u"Filter", 0, 0, 6, 2},
    {1085, ControlKind::radio, u"&Erode", 1, 0},
    {1086, ControlKind::radio, u"&Dilate", 2, 0},
    {1087, ControlKind::radio, u"&Open", 3, 0},
    {1088, ControlKind::radio, u"&Close", 4, 0},
    {1089, ControlKind::radio, u"&Top hat", 5, 0},
    {1090, ControlKind::radio, u"&Well", 1, 1},
    {1091, ControlKind::radio, u"&Gradient", 2, 1},
    {1092, ControlKind::radio, u"D&istance", 3, 1},
    {1093, ControlKind::radio, u"T&hinning", 4, 1},
    {1094, ControlKind::radio, u"W&atershed", 5, 1},
    {-4, ControlKind::group, u"Structuring Element", 6, 0, 5, 2},
    {1197, ControlKind::radio, u"2 x 2 Square", 7, 0},
    {1198, ControlKind::radio, u"3 x 1 Row", 8, 0},
    {1199, ControlKind::radio, u"1 x 3 Colomn", 9, 0},
    {1200, ControlKind::radio, u"3 x 3 Cross", 10, 0},
    {1201, ControlKind::radio, u"5 x 5 Circle", 7, 1},
    {1202, ControlKind::radio, u"7 x 7 Circle", 8, 1},
    {1203, ControlKind::radio, u"11 x 11 Circle", 9, 1},
    {-5, ControlKind::group, u"Kernel Size", 11, 0, 3, 2},
    {1140, ControlKind::radio, u"3 x 3", 12, 0},
    {1141, ControlKind::radio, u"5 x 5", 12, 1},
    {1142, ControlKind::radio, u"7 x 7", 13, 0},
    {1296, ControlKind::label, u"&Passes:", 14, 0},
    {kPasses, ControlKind::spin, u"", 14, 1},
    {1529, ControlKind::label, u"S&trength:", 15, 0},
    {kStrength, ControlKind::spin, u"", 15, 1},
    {1168, ControlKind::label, u"Th&reshold:", 16, 0},
    {kThreshold, ControlKind::spin, u"", 16, 1},
};
constexpr ui::DialogTemplate kMorTmpl{511, u"IDD_MORPAGE", u"Morphological", kMorControls};
}  // namespace

const ui::CommandTable CMorPage::kCommands = [] {
  std::vector<ui::CommandTable::Entry> e =
      clicks<CMorPage>({1085, 1086, 1087, 1088, 1089, 1090, 1091, 1092, 1093, 1094,
                        1197, 1198, 1199, 1200, 1201, 1202, 1203, 1140, 1141, 1142},
                       &CMorPage::OnAny);
  add_spin_changes<CMorPage>(e, {kPasses, kStrength, kThreshold}, &CMorPage::OnAny);
  return ui::CommandTable(&ui::PropertyPage::kCommands, e);
}();

CMorPage::CMorPage(CFilterSheet* sheet) : FilterPage(kMorTmpl, sheet, 2, u"ids_pdmorphologic") {
  s.passes = read_setting(u"Share_Data", u"Passes", 1, 1, 10);
  s.strength = read_setting(u"Share_Data", u"Strength", 1, 1, 10);
  s.filter_type = read_setting(u"Morphological_Page", u"FilterType", 0, 0, 9);
  s.threshold = read_setting(u"Morphological_Page", u"Threshold", 50, 1, 100);
  s.element = read_setting(u"Morphological_Page", u"StructTypeOne", 0, 0, 6);
  s.kernel_size = read_setting(u"Morphological_Page", u"StructTypeTwo", 0, 0, 2);
  make_group(*this, {1085, 1086, 1087, 1088, 1089, 1090, 1091, 1092, 1093, 1094});
  make_group(*this, {1197, 1198, 1199, 1200, 1201, 1202, 1203});
  make_group(*this, {1140, 1141, 1142});
  AddPreviewBox(0, 2, 17, 1);
}

bool CMorPage::OnInitDialog() {
  FilterPage::OnInitDialog();
  spin_range(*this, kPasses, 1, 10);
  spin_range(*this, kStrength, 1, 10);
  spin_range(*this, kThreshold, 1, 100);
  return true;
}

bool CMorPage::OnSetActive() {
  // The grey-only filters are not offered for colour images.
  const kimage::Dib* d = *owner_->image_slot();
  const bool rgb = d && d->bit_count() == 24;
  for (int id : {1091, 1092, 1093, 1094}) EnableControl(id, !rgb);
  // Types 6 to 9 belong to the four buttons disabled above, so a saved Watershed (9) becomes Erode
  // (0) on a 24-bit image. This must come before the base call, which copies the type to the radio
  // buttons.
  if (rgb && s.filter_type >= 6) s.filter_type = 0;
  return FilterPage::OnSetActive();
}

void CMorPage::WriteControls() {
  check_index(*this, kMorTypes, 10, s.filter_type);
  check_index(*this, kMorElements, 7, s.element);
  check_index(*this, kMorSizes, 3, s.kernel_size);
  SetPos(kPasses, s.passes);
  SetPos(kStrength, s.strength);
  SetPos(kThreshold, s.threshold);
}

void CMorPage::ReadControls() {
  if (int t = checked_index(*this, kMorTypes, 10); t >= 0) s.filter_type = t;
  if (int e = checked_index(*this, kMorElements, 7); e >= 0) s.element = e;
  if (int k = checked_index(*this, kMorSizes, 3); k >= 0) s.kernel_size = k;
  s.passes = GetPos(kPasses);
  s.strength = GetPos(kStrength);
  s.threshold = GetPos(kThreshold);
}

// Types 0 to 3 offer an element and passes, 4 and 5 a kernel size, passes and strength, 6 a kernel
// size and passes, and 7 to 9 the threshold alone.
void CMorPage::UpdateOptions() {
  const int t = s.filter_type;
  show_controls(*this, {-4, 1197, 1198, 1199, 1200, 1201, 1202, 1203}, t <= 3);
  show_controls(*this, {-5, 1140, 1141, 1142}, t >= 4 && t <= 6);
  show_controls(*this, {1296, kPasses}, t <= 6);
  show_controls(*this, {1529, kStrength}, t == 4 || t == 5);
  show_controls(*this, {1168, kThreshold}, t >= 7);
}

void CMorPage::Store() {
  write_setting(u"Share_Data", u"Passes", s.passes);
  write_setting(u"Share_Data", u"Strength", s.strength);
  write_setting(u"Morphological_Page", u"FilterType", s.filter_type);
  write_setting(u"Morphological_Page", u"Threshold", s.threshold);
  write_setting(u"Morphological_Page", u"StructTypeOne", s.element);
  write_setting(u"Morphological_Page", u"StructTypeTwo", s.kernel_size);
}

void CMorPage::OnAny(std::uint32_t) { Changed(); }

// Kernel.
namespace {
// The position is the kind, 0 for convolution and 1 for morphological. The same number indexes
// lists and selected.
constexpr int kKinds[] = {1224, 1133};
// These ids stand for structuring elements on the morphological page and for operations here; they
// need to be unique only within one template.
constexpr int kOperations[] = {1197, 1198, 1199, 1200};
constexpr int kEditKernel = 1412, kNewKernel = 1413, kDeleteKernel = 1148;
constexpr ControlSpec kKerControls[] = {
    {-1, ControlKind::group, u"Kernel", 0, 0, 2, 2},
    {1224, ControlKind::radio, u"&Convolution", 1, 0},
    {1133, ControlKind::radio, u"&Morphological", 1, 1},
    {-4, ControlKind::group, u"Operation", 2, 0, 3, 2},
    {1197, ControlKind::radio, u"&Erode", 3, 0},
    {1198, ControlKind::radio, u"&Dilate", 3, 1},
    {1199, ControlKind::radio, u"&Open", 4, 0},
    {1200, ControlKind::radio, u"C&lose", 4, 1},
    {1296, ControlKind::label, u"&Passes:", 5, 0},
    {kPasses, ControlKind::spin, u"", 5, 1},
    {1529, ControlKind::label, u"S&trength:", 6, 0},
    {kStrength, ControlKind::spin, u"", 6, 1},
    {kEditKernel, ControlKind::button, u"E&dit...", 0, 3},
    {kNewKernel, ControlKind::button, u"&New...", 1, 3},
    {kDeleteKernel, ControlKind::button, u"De&lete", 2, 3},
};
constexpr ui::DialogTemplate kKerTmpl{514, u"IDD_KERPAGE", u"Kernel", kKerControls};
}  // namespace

const ui::CommandTable CKerPage::kCommands = [] {
  std::vector<ui::CommandTable::Entry> e = clicks<CKerPage>({1224, 1133}, &CKerPage::OnKind);
  for (auto& x : clicks<CKerPage>({1197, 1198, 1199, 1200}, &CKerPage::OnAny)) e.push_back(x);
  add_spin_changes<CKerPage>(e, {kPasses, kStrength}, &CKerPage::OnAny);
  e.push_back(ui::on_command(kEditKernel, &CKerPage::OnEdit));
  e.push_back(ui::on_command(kNewKernel, &CKerPage::OnNew));
  e.push_back(ui::on_command(kDeleteKernel, &CKerPage::OnDelete));
  return ui::CommandTable(&ui::PropertyPage::kCommands, e);
}();

CKerPage::CKerPage(CFilterSheet* sheet) : FilterPage(kKerTmpl, sheet, 3, u"ids_pdkernel") {
  passes = read_setting(u"Share_Data", u"Passes", 1, 1, 10);
  strength = read_setting(u"Share_Data", u"Strength", 1, 1, 10);
  kind = read_setting(u"Kernel_Page", u"FilterType", 0, 0, 1);
  operation = read_setting(u"Kernel_Page", u"KerFilterType", 0, 0, 3);
  // Read without limits, because the lists are not loaded yet; selected_kernel tests the index
  // against the list on each use.
  selected[0] = read_setting(u"Kernel_Page", u"ConvoluteStruct", 0);
  selected[1] = read_setting(u"Kernel_Page", u"MorphologicalStruct", 0);
  make_group(*this, {1224, 1133});
  make_group(*this, {1197, 1198, 1199, 1200});
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("1136"));
  list_->setMinimumWidth(160);
  if (auto* g = qobject_cast<QGridLayout*>(layout())) g->addWidget(list_, 0, 2, 7, 1);
  // Rows equal list indexes, as RefillList adds the names in list order. The slot depends on kind,
  // so each kind remembers its own selection.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { selected[kind == 1 ? 1 : 0] = row; });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { OpenEditor(true); });
}

// Null for an index of -1 or past the end, as with an empty list; run_kernel_filter then fails.
// The pointer leads into lists and holds only until that list is changed.
const UserKernel* CKerPage::selected_kernel() const {
  const int k = kind == 1 ? 1 : 0;
  const int i = selected[k];
  return i >= 0 && i < static_cast<int>(lists[k].size()) ? &lists[k][static_cast<std::size_t>(i)] : nullptr;
}

bool CKerPage::RunFilter(kimage::Dib* image) {
  return run_kernel_filter(image, selected_kernel(), kind, operation, passes, strength);
}

bool CKerPage::OnInitDialog() {
  FilterPage::OnInitDialog();
  spin_range(*this, kPasses, 1, 10);
  spin_range(*this, kStrength, 1, 10);
  LoadKernelFiles();
  // A saved -1, no row, becomes the first row. An index past the end is left alone and selects
  // nothing.
  for (int& s : selected)
    if (s == -1) s = 0;
  RefillList();
  return true;
}

// Index 0 is convolution and 1 morphological, while AddDefaultKernels is given the morphological
// list first. A readable file replaces the defaults. A damaged one leaves the defaults in memory
// and shows a message; in the remaining cases the defaults are written to the path as well.
void CKerPage::LoadKernelFiles() {
  KernelList defaults[2];
  AddDefaultKernels(defaults[1], defaults[0]);
  for (int k = 0; k < 2; ++k) {
    const std::filesystem::path path = kernel_file_path(k == 1);
    KernelFileRead r = read_kernel_file(path);
    if (r.status == KernelFileStatus::ok) {
      lists[k] = std::move(r.kernels);
      continue;
    }
    lists[k] = defaults[k];
    if (r.status == KernelFileStatus::damaged) {
      // The file stays as it is: the user may still rescue it.
      QString text = step_text(u"ids_kernelfilebad");
      text.replace(QLatin1String("%1"), QString::fromStdString(path.string()));
      text.replace(QLatin1String("%2"), QString::fromStdString(r.reason));
      ui::MessageBox(text, ui::MB_OK | ui::MB_ICONERROR, this);
    } else if (!write_kernel_file(path, lists[k])) {
      // A missing file gets the defaults written once; failing that, the list still works.
    }
  }
  write_setting(u"Share_Data", u"FirstOpen", 0);
}

// Writes both lists, whichever was changed. A failure is reported for its own file, and the loop
// goes on to the next.
void CKerPage::SaveKernelFiles() {
  for (int k = 0; k < 2; ++k) {
    const std::filesystem::path path = kernel_file_path(k == 1);
    if (!write_kernel_file(path, lists[k])) {
      QString text = step_text(u"ids_kernelfilewrite");
      text.replace(QLatin1String("%1"), QString::fromStdString(path.string()));
      ui::MessageBox(text, ui::MB_OK | ui::MB_ICONERROR, this);
    }
  }
}

// Signals are blocked because clear sets the current row to -1, and the currentRowChanged handler
// would store that over the selection needed a few lines below.
void CKerPage::RefillList() {
  const QSignalBlocker block(list_);
  list_->clear();
  for (const UserKernel& k : shown()) list_->addItem(QString::fromStdU16String(k.name));
  const int s = selected[kind == 1 ? 1 : 0];
  if (!shown().empty() && s >= 0 && s < list_->count()) list_->setCurrentRow(s);
}

// The old entry is removed first, so that sorted_position counts in the shortened list. A replace
// value outside the list, such as -1, makes this a plain insert. selected is set before
// RefillList, which marks the row from it.
void CKerPage::InsertKernel(UserKernel k, int replace) {
  KernelList& l = shown();
  if (replace >= 0 && replace < static_cast<int>(l.size())) l.erase(l.begin() + replace);
  const std::size_t at = sorted_position(l, k.name);
  l.insert(l.begin() + static_cast<std::ptrdiff_t>(at), std::move(k));
  selected[kind == 1 ? 1 : 0] = static_cast<int>(at);
  RefillList();
  SetModified(true);
}

// An empty list, a missing selection and a refused question each end the method before anything is
// erased. The files are written at once, so cancelling the sheet does not bring the kernel back.
void CKerPage::DeleteSelected() {
  if (shown().empty())
    return ui::MessageBox(step_text(u"ids_pdnostructure"), ui::MB_OK | ui::MB_ICONINFORMATION, this), void();
  const int k = kind == 1 ? 1 : 0;
  if (selected[k] < 0 || selected[k] >= static_cast<int>(shown().size()))
    return ui::MessageBox(step_text(u"ids_pdselectstructure"), ui::MB_OK | ui::MB_ICONINFORMATION, this), void();
  if (ui::MessageBox(step_text(u"ids_pdkerneldeletesure"), ui::MB_YESNO | ui::MB_ICONQUESTION, this) != ui::IDYES)
    return;
  shown().erase(shown().begin() + selected[k]);
  selected[k] = 0;
  RefillList();
  SetModified(true);
  SaveKernelFiles();
}

// Editing needs a selected kernel; for a new one k stays null and the editor starts blank. The
// editor stores its own result, so the return value of DoModal is not needed.
void CKerPage::OpenEditor(bool edit) {
  const UserKernel* k = nullptr;
  if (edit) {
    k = selected_kernel();
    if (!k) return ui::MessageBox(step_text(u"ids_pdmuststructure"), ui::MB_OK | ui::MB_ICONINFORMATION, this), void();
  }
  CKerStructDlg dlg(this, k, kind == 1);
  dlg.DoModal();
}

void CKerPage::WriteControls() {
  check_index(*this, kKinds, 2, kind);
  check_index(*this, kOperations, 4, operation);
  SetPos(kPasses, passes);
  SetPos(kStrength, strength);
}

void CKerPage::ReadControls() {
  if (int k = checked_index(*this, kKinds, 2); k >= 0) kind = k;
  if (int o = checked_index(*this, kOperations, 4); o >= 0) operation = o;
  passes = GetPos(kPasses);
  strength = GetPos(kStrength);
}

// Operations exist for the morphological kind only and strength for convolution only; passes serve
// both and stay visible.
void CKerPage::UpdateOptions() {
  show_controls(*this, {-4, 1197, 1198, 1199, 1200}, kind == 1);
  show_controls(*this, {1529, kStrength}, kind == 0);
}

void CKerPage::Store() {
  write_setting(u"Share_Data", u"Passes", passes);
  write_setting(u"Share_Data", u"Strength", strength);
  write_setting(u"Kernel_Page", u"FilterType", kind);
  write_setting(u"Kernel_Page", u"KerFilterType", operation);
  write_setting(u"Kernel_Page", u"ConvoluteStruct", selected[0]);
  write_setting(u"Kernel_Page", u"MorphologicalStruct", selected[1]);
}

// kind must be read before RefillList, which picks the list by it. Changed would not do here,
// since it does not refill the list.
void CKerPage::OnKind(std::uint32_t) {
  ReadControls();
  write_setting(u"Kernel_Page", u"FilterType", kind);
  UpdateOptions();
  RefillList();
  SetModified(true);
}

void CKerPage::OnAny(std::uint32_t) { Changed(); }

// ---- the kernel editor ---------------------------------------------------------------------------

namespace {
constexpr int kName = 1039, kWidth = 1317, kHeight = 1323, kFill = 1236, kAnchorX = 1243, kAnchorY = 1246,
              kBoost = 1532;
constexpr ControlSpec kKerStructControls[] = {
    {-1, ControlKind::label, u"&Name:", 0, 0},       {kName, ControlKind::edit, u"", 0, 1, 1, 3},
    {-2, ControlKind::label, u"&Width:", 1, 0},      {kWidth, ControlKind::spin, u"", 1, 1},
    {-3, ControlKind::label, u"&Height:", 1, 2},     {kHeight, ControlKind::spin, u"", 1, 3},
    {kFill, ControlKind::button, u"&Fill...", 1, 4}, {-4, ControlKind::label, u"Anchor &X:", 3, 0},
    {kAnchorX, ControlKind::spin, u"", 3, 1},        {-5, ControlKind::label, u"Anchor &Y:", 3, 2},
    {kAnchorY, ControlKind::spin, u"", 3, 3},        {1533, ControlKind::label, u"&Boost:", 4, 0},
    {kBoost, ControlKind::spin, u"", 4, 1},          {1, ControlKind::default_button, u"OK", 5, 3},
    {2, ControlKind::button, u"Cancel", 5, 4},
};
constexpr ui::DialogTemplate kKerStructTmpl{515, u"IDD_KERSTRUCT", u"Kernel", kKerStructControls};

constexpr ControlSpec kFillControls[] = {
    {-1, ControlKind::label, u"&Value:", 0, 0},
    {1412, ControlKind::spin, u"", 0, 1},
    {1, ControlKind::default_button, u"OK", 1, 0},
    {2, ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kFillTmpl{516, u"IDD_FILLDIALOG", u"Fill", kFillControls};

// A cell's value: an optional sign and leading digits, anything else 0.
int cell_value(const QString& t) {
  const std::string s = t.trimmed().toStdString();
  return static_cast<int>(std::strtol(s.c_str(), nullptr, 10));
}
}  // namespace

// A new width or height rebuilds the cells through OnSize, while a new anchor only moves the mark.
const ui::CommandTable CKerStructDlg::kCommands = [] {
  std::vector<ui::CommandTable::Entry> e{ui::on_command(kFill, &CKerStructDlg::OnFill)};
  for (int id : {kWidth, kHeight})
    e.push_back({static_cast<std::uint32_t>(id),
                 static_cast<std::uint32_t>(id),
                 ui::SPN_CHANGE,
                 [](ui::CommandTarget* t, std::uint32_t) { static_cast<CKerStructDlg*>(t)->OnSize(); },
                 {}});
  for (int id : {kAnchorX, kAnchorY})
    e.push_back({static_cast<std::uint32_t>(id),
                 static_cast<std::uint32_t>(id),
                 ui::SPN_CHANGE,
                 [](ui::CommandTarget* t, std::uint32_t) { static_cast<CKerStructDlg*>(t)->MarkAnchor(); },
                 {}});
  return ui::CommandTable(&ui::Dialog::kCommands, e);
}();

// edited points into the page's list and is null for a new kernel. InsertKernel can move or erase
// that entry, so edited_ must not be read after StoreKernel has called it.
CKerStructDlg::CKerStructDlg(CKerPage* page, const UserKernel* edited, bool morphological)
    : ui::Dialog(kKerStructTmpl, page), page_(page), edited_(edited), morphological_(morphological) {
  // The cells get a grid of their own in row 2, which the template leaves free.
  grid_ = new QGridLayout;
  grid_->setSpacing(2);
  if (auto* g = qobject_cast<QGridLayout*>(layout())) g->addLayout(grid_, 2, 0, 1, 5);
  link_label_buddies(this);
}

// The sizes come first, then the grid, then the anchor: BuildGrid reads the two size boxes and
// sets the anchor's ranges, so an anchor set earlier could be cut to a wrong range.
bool CKerStructDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  SetRange(kWidth, 1, 9);
  SetRange(kHeight, 1, 9);
  SetRange(kBoost, -255, 255);
  if (auto* e = control_as<QLineEdit>(kName)) e->setMaxLength(48);
  // A new kernel starts as 3 x 3 zeros with its anchor in the middle.
  const UserKernel blank{3, 3, 1, 1, 0, {}, {}, u""};
  const UserKernel& k = edited_ ? *edited_ : blank;
  SetDlgItemText(kName, QString::fromStdU16String(k.name));
  SetPos(kWidth, std::clamp(k.width, 1, 9));
  SetPos(kHeight, std::clamp(k.height, 1, 9));
  SetPos(kBoost, k.boost);
  for (int id : {kWidth, kHeight})
    if (auto* w = control_as<QSpinBox>(id)) {
      w->installEventFilter(this);
      // The grid follows a size when the box is left (or stepped), not each digit on the way to it.
      w->setKeyboardTracking(false);
    }
  show_controls(*this, {1533, kBoost}, !morphological_);
  BuildGrid(0);
  SetPos(kAnchorX, k.anchor_x);
  SetPos(kAnchorY, k.anchor_y);
  MarkAnchor();
  if (edited_) {
    const std::vector<int> cells = cells_of_kernel(k);
    // The step from row to row is the kernel's own width, not that of the grid. For a width of 11,
    // cut to 9 columns, row 1 still starts at cell 11.
    for (int r = 0; r < grid_height_; ++r)
      for (int c = 0; c < grid_width_; ++c) SetCell(c, r, cells[static_cast<std::size_t>(r * k.width + c)]);
  }
  // Reset last, because setting the boxes above can run OnSize, which sets it.
  changed_ = false;
  return true;
}

// Drops the typed cells and makes new ones row by row: the cell in column c of row r is r *
// grid_width_ + c, so with width 3, column 2 of row 1 is cell 5. New cells carry no anchor mark,
// so callers follow with MarkAnchor. Deleting a QLineEdit also takes it out of the layout.
void CKerStructDlg::BuildGrid(int value) {
  for (QLineEdit* e : cells_) delete e;
  cells_.clear();
  grid_width_ = GetPos(kWidth);
  grid_height_ = GetPos(kHeight);
  for (int r = 0; r < grid_height_; ++r)
    for (int c = 0; c < grid_width_; ++c) {
      auto* e = new QLineEdit(QString::number(value), this);
      e->setFixedWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("-0000")) + 8);
      e->setAlignment(Qt::AlignRight);
      // textEdited comes from typing only, so the values that SetCell puts in do not count as
      // changes.
      connect(e, &QLineEdit::textEdited, this, [this] { changed_ = true; });
      grid_->addWidget(e, r, c);
      cells_.push_back(e);
    }
  // The ranges follow once the cells are complete: a position cut by them can run MarkAnchor,
  // which goes through the whole grid.
  SetRange(kAnchorX, 0, grid_width_ - 1);
  SetRange(kAnchorY, 0, grid_height_ - 1);
}

// Sets the style of every cell, not just that of the anchor, so the border of the previous one
// goes away.
void CKerStructDlg::MarkAnchor() {
  const int ax = GetPos(kAnchorX), ay = GetPos(kAnchorY);
  for (int r = 0; r < grid_height_; ++r)
    for (int c = 0; c < grid_width_; ++c)
      cells_[static_cast<std::size_t>(r * grid_width_ + c)]->setStyleSheet(
          c == ax && r == ay ? QStringLiteral("QLineEdit { border: 2px solid palette(highlight); }") : QString());
}

void CKerStructDlg::SetCell(int column, int row, int value) {
  if (column < 0 || row < 0 || column >= grid_width_ || row >= grid_height_) return;
  cells_[static_cast<std::size_t>(row * grid_width_ + column)]->setText(QString::number(value));
}

// The anchor is read before BuildGrid, whose new ranges may cut it. Going from 5 to 3 columns, an
// anchor at 4 becomes 0 and one at 2 becomes (3 - 1) / 2 = 1.
void CKerStructDlg::OnSize() {
  changed_ = true;
  const int ax = GetPos(kAnchorX), ay = GetPos(kAnchorY);
  BuildGrid(0);
  // An anchor inside the new size goes to its centre, one outside it to 0.
  SetPos(kAnchorX, ax < grid_width_ ? (grid_width_ - 1) / 2 : 0);
  SetPos(kAnchorY, ay < grid_height_ ? (grid_height_ - 1) / 2 : 0);
  MarkAnchor();
}

bool CKerStructDlg::eventFilter(QObject* watched, QEvent* e) {
  // Before the spin box puts its last good value back.
  if (e->type() == QEvent::FocusOut)
    for (int id : {kWidth, kHeight})
      if (watched == control(id)) CheckSizeEdit(id);
  return ui::Dialog::eventFilter(watched, e);
}

// Looks at the typed text and not at GetPos, since the box's value can still be the last good one.
// The limits 1 and 9 must match the ranges set in OnInitDialog.
void CKerStructDlg::CheckSizeEdit(int id) {
  auto* spin = control_as<QSpinBox>(id);
  if (!spin) return;
  bool ok = false;
  const int typed = spin->text().trimmed().toInt(&ok);
  if (ok && typed >= 1 && typed <= 9) return;
  // Told once the focus has moved on: a box opened inside the focus change would fight it.
  QPointer<CKerStructDlg> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) ui::MessageBox(step_text(u"ids_pdexceed"), ui::MB_OK | ui::MB_ICONINFORMATION, self);
      },
      Qt::QueuedConnection);
}

// All cells get the chosen value and typed ones are lost. New cells send no textEdited, so
// changed_ is set by hand.
void CKerStructDlg::OnFill() {
  ui::Dialog fill(kFillTmpl, this);
  fill.SetRange(1412, 0, 100);
  fill.SetPos(1412, 1);
  if (fill.DoModal() != static_cast<int>(ui::IDOK)) return;
  BuildGrid(fill.GetPos(1412));
  MarkAnchor();
  changed_ = true;
}

// False keeps the editor open. The checks run from name to size to cells, of which at least one
// must be nonzero.
bool CKerStructDlg::StoreKernel() {
  const QString name = GetDlgItemText(kName).trimmed();
  if (name.isEmpty()) return FailValidation(kName, u"ids_pdmustname", ui::MB_ICONINFORMATION), false;
  const int w = GetPos(kWidth), h = GetPos(kHeight);
  if (w * h == 0) return FailValidation(kWidth, u"ids_pdkernelsize", ui::MB_ICONINFORMATION), false;
  std::vector<int> cells;
  int nonzero = 0;
  for (QLineEdit* e : cells_) {
    cells.push_back(cell_value(e->text()));
    if (cells.back() != 0) ++nonzero;
  }
  if (nonzero == 0)
    return ui::MessageBox(step_text(u"ids_pdinputvalue"), ui::MB_OK | ui::MB_ICONINFORMATION, this), false;
  const std::u16string n = name.toStdU16String();
  const int found = find_kernel(page_->shown(), n);
  const bool changed = changed_ || (control_as<QLineEdit>(kName) && control_as<QLineEdit>(kName)->isModified());
  if (found >= 0) {
    if (!changed) return true;
    if (ui::MessageBox(step_text(u"ids_pdoverwrite"), ui::MB_YESNO | ui::MB_ICONINFORMATION, this) != ui::IDYES)
      return false;
  }
  const int ax = std::clamp(GetPos(kAnchorX), 0, w - 1), ay = std::clamp(GetPos(kAnchorY), 0, h - 1);
  // found is the index to replace, and a negative one adds the kernel. An edited kernel saved
  // under a new name is therefore added, and the old one stays in the list.
  page_->InsertKernel(kernel_from_cells(cells, w, h, ax, ay, GetPos(kBoost), n, morphological_), found);
  return true;
}

// The files are written as soon as the editor closes with OK, without waiting for the sheet.
void CKerStructDlg::OnOK() {
  if (!StoreKernel()) return;
  page_->SaveKernelFiles();
  ui::Dialog::OnOK();
}

// ---- the sheet -----------------------------------------------------------------------------------

CFilterSheet::CFilterSheet(kviews::CVantorView* view)
    : ui::PropertySheet(step_text(u"ids_pdfilters"), view),
      enhance(this),
      edge(this),
      morph(this),
      kernel(this),
      view_(view),
      image_(view->image()) {
  enhance.set_title(step_text(u"ids_filterenhance"));
  edge.set_title(step_text(u"ids_filteredge"));
  morph.set_title(step_text(u"ids_filtermorp"));
  kernel.set_title(step_text(u"ids_filterkern"));
  // The order gives the page numbers 0 to 3 saved as CurrentPage and must match the index that
  // each page hands to FilterPage.
  AddPage(&enhance);
  AddPage(&edge);
  AddPage(&morph);
  AddPage(&kernel);
  const int start = read_setting(u"Share_Data", u"CurrentPage", 0);
  SetStartPage(start >= 0 && start <= 3 ? start : 0);
  undo_ = new QPushButton(step_text(u"ids_pdundo"), this);
  // Buttons in a QDialog are auto-default, so without this Enter could press Undo.
  undo_->setAutoDefault(false);
  connect(undo_, &QPushButton::clicked, this, [this] { OnUndo(); });
  if (auto* g = qobject_cast<QGridLayout*>(layout())) g->addWidget(undo_, 2, 0, Qt::AlignLeft);
}

// The pages are members and are destroyed before the base class, which must therefore let go of
// them first.
CFilterSheet::~CFilterSheet() {
  forget_page(&enhance);
  forget_page(&edge);
  forget_page(&morph);
  forget_page(&kernel);
}

bool CFilterSheet::OnInitDialog() {
  ui::PropertySheet::OnInitDialog();
  EnableControl(static_cast<int>(ui::ID_APPLY_NOW), true);
  undo_->setEnabled(steps_ != 0);
  return true;
}

bool CFilterSheet::ApplyActiveFilter() {
  const kimage::Dib* d = view_->image();
  if (!d) return false;
  // Any other depth leads to an offer to convert. The call returns false even when the user
  // accepts, so the filter runs only on the next Apply.
  if (d->bit_count() != 8 && d->bit_count() != 24) {
    if (ui::MessageBox(step_text(u"ids_pdconvertbit"), ui::MB_YESNO | ui::MB_ICONQUESTION, this) != ui::IDNO) {
      CColorBitsDlg bits(static_cast<int>(d->bit_count()), this);
      if (bits.DoModal() == static_cast<int>(ui::IDOK)) view_->viewport()->update();
    }
    return false;
  }
  // The cast holds because all four added pages are FilterPages. RunFilter reads the page's live
  // settings on the worker, so they must not change until CommitWork returns.
  auto* page = static_cast<FilterPage*>(GetActivePage());
  if (!page) return false;
  // On a worker behind the progress road: a large picture never holds the sheet, and a failure is told.
  const bool ok = CommitWork(view_, QString::fromUtf16(tavrin_string(page->step_key())), false,
                             [page](kimage::Dib* work) { return page->RunFilter(work) ? 0 : kWorkFailed; });
  if (!ok) return false;
  ImageChanged();
  return true;
}

void CFilterSheet::StepApplied() {
  ++steps_;
  undo_->setEnabled(true);
}

// steps_ limits Undo to the number of steps applied from this sheet. The view is told of the edit
// before ImageChanged takes its image pointer again.
void CFilterSheet::OnUndo() {
  if (steps_ == 0) return;
  kviews::UndoHistoryDropLast(view_);
  --steps_;
  undo_->setEnabled(steps_ != 0);
  view_->OnImageEdited(true);
  ImageChanged();
}

// The view may hold another image after a step or an undo, so the slot is refreshed before the
// boxes repaint through it. The kernel page is left out because it makes no preview box.
void CFilterSheet::ImageChanged() {
  image_ = view_->image();
  for (FilterPage* p :
       {static_cast<FilterPage*>(&enhance), static_cast<FilterPage*>(&edge), static_cast<FilterPage*>(&morph)})
    if (p->preview_box()) p->preview_box()->update();
}

bool RunFilterSheet(kviews::CVantorView* view) {
  CFilterSheet sheet(view);
  const int r = sheet.DoModal();
  // Applied steps stay in the image when the sheet is cancelled, so they count as well. One step
  // applied and undone again, then Cancel, gives false.
  return r == static_cast<int>(ui::IDOK) || sheet.steps() > 0;
}

}  // namespace kproc

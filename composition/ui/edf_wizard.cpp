/*
 * Collects the images, method, options and alignment of an EDF job through a chain of wizard
 * pages. The pages share the sheet: they write their answers into its fields and, apart from the
 * image choice, into the settings store, from which the sheet's constructor and the pyramid page
 * read them back. Window jobs start on the selection page and file jobs on the method page; from
 * there the path goes either to the reference page or through the pyramid options to alignment,
 * and both ends offer Finish. The caller fills the candidates before DoModal and reads the fields
 * once it reports a finished wizard.
 */
#include "composition/ui/edf_wizard.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>

#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "views/vantor_view.h"

namespace kcompose {

namespace {

// A key without a translation falls back to the English text, so the caller never shows an empty
// string.
QString text_of(const char16_t* key, const char16_t* english) {
  const QString t = ui::translated_text(key);
  return t.isEmpty() ? QString::fromUtf16(english) : t;
}

// A text used as a format with one string: its first "%s" takes it.
QString format_one(QString text, const QString& value) {
  const auto at = text.indexOf(QLatin1String("%s"));
  // A translation that lacks the placeholder still names the value, which is then put after the
  // text.
  return at >= 0 ? text.replace(at, 2, value) : text + QLatin1Char(' ') + value;
}

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

constexpr const char16_t* kSecEdf = u"Edf";
constexpr const char16_t* kSecPyd = u"EdfPyd";
constexpr const char16_t* kSecAlign = u"EdfAlign";

// The three slider keys of a pyramid method, their stored defaults and the Defaults button's values.
struct PydKeys {
  // The order is that of kPydSliders, kPydValues and the option parameters; one index runs through
  // all of them, so they have to be changed together.
  const char16_t* keys[3];
  int button_defaults[3];
};
constexpr PydKeys kPydKeys[] = {
    {{u"Brightness0", u"Foreground0", u"Background0"}, {107, 125, 93}},
    {{u"Brightness1", u"Foreground1", u"Background1"}, {110, 150, 90}},
};
// Used for both key sets when nothing is stored. Method 1 therefore first opens at 107, 125, 93,
// while its Defaults button sets 110, 150, 90.
constexpr int kPydStoredDefaults[3] = {107, 125, 93};
// In the order of the options they set: output gain, detail gain, background weight.
constexpr int kPydSliders[3] = {kIdSliderBrightness, kIdSliderDetail, kIdSliderBackground};
constexpr int kPydValues[3] = {kIdValueBrightness, kIdValueDetail, kIdValueBackground};
// Any method other than 1 gets the first set, which keeps the index inside the table.
const PydKeys& pyd_keys(int method) { return kPydKeys[method == 1 ? 1 : 0]; }

// The middle column holds the buttons in rows 1 to 4; columns 0 and 2 stay free below their labels
// for the two lists that ImageChooser::place adds.
constexpr ui::ControlSpec kSelectControls[] = {
    {1240, ui::ControlKind::label, u"&Open:", 0, 0},        {1241, ui::ControlKind::label, u"&Selected:", 0, 2},
    {kIdAdd, ui::ControlKind::button, u"&Add>>", 1, 1},     {kIdAddAll, ui::ControlKind::button, u"Add a&ll", 2, 1},
    {kIdRemove, ui::ControlKind::button, u"&Delete", 3, 1}, {kIdClear, ui::ControlKind::button, u"&Clear", 4, 1},
};
constexpr ui::DialogTemplate kSelectTemplate{kIddEdfSelect, u"IDD_EDF_SELECT", u"Select Images", kSelectControls};

constexpr ui::ControlSpec kMethodControls[] = {
    {1142, ui::ControlKind::label, u"&Method:", 0, 0},
    {kIdMethodCombo, ui::ControlKind::combo, u"", 0, 1},
    {kIdMethodDescription, ui::ControlKind::label, u"", 1, 0, 1, 2},
};
constexpr ui::DialogTemplate kMethodTemplate{kIddEdfMethod, u"IDD_EDF_METHOD", u"Method", kMethodControls};

constexpr ui::ControlSpec kPydControls[] = {
    // The output gain brightens the whole result and the detail gain the fine detail: each slider
    // sits beside the label of what it does.
    {1422, ui::ControlKind::label, u"D&etail Clarity:", 0, 0},
    {kIdSliderDetail, ui::ControlKind::slider, u"", 0, 1},
    {kIdValueDetail, ui::ControlKind::label, u"", 0, 2},
    {1420, ui::ControlKind::label, u"&Total Brightness:", 1, 0},
    {kIdSliderBrightness, ui::ControlKind::slider, u"", 1, 1},
    {kIdValueBrightness, ui::ControlKind::label, u"", 1, 2},
    {1424, ui::ControlKind::label, u"Back&ground Brightness:", 2, 0},
    {kIdSliderBackground, ui::ControlKind::slider, u"", 2, 1},
    {kIdValueBackground, ui::ControlKind::label, u"", 2, 2},
    {kIdDefaults, ui::ControlKind::button, u"&Defaults", 3, 2},
    {kIdDescription, ui::ControlKind::label, u"", 4, 0, 1, 3},
};
constexpr ui::DialogTemplate kPydTemplate{kIddEdfPyd, u"IDD_EDF_PYD", u"Options", kPydControls};

// Control ids are unique only within one page: 1421 is the angle slider here and the brightness
// slider on the pyramid page. Look controls up through their own page.
constexpr ui::ControlSpec kAlignControls[] = {
    {kIdAlignGroup, ui::ControlKind::group, u"Auto Align", 0, 0, 4, 3},
    {kIdAlignNone, ui::ControlKind::radio, u"&None", 1, 0},
    {kIdAlignShiftScale, ui::ControlKind::radio, u"&Shift + Scale", 2, 0},
    {kIdAlignRotate, ui::ControlKind::radio, u"Shift + Scale + &Rotate", 3, 0},
    {kIdAngleLabel, ui::ControlKind::label, u"&Maximum Angle:", 4, 0},
    {kIdAngleSlider, ui::ControlKind::slider, u"", 4, 1},
    {kIdAngleValue, ui::ControlKind::label, u"", 4, 2},
    {kIdDescription, ui::ControlKind::label, u"", 5, 0, 1, 3},
};
constexpr ui::DialogTemplate kAlignTemplate{kIddEdfAlign, u"IDD_EDF_ALIGN", u"Alignment", kAlignControls};

constexpr ui::ControlSpec kFmControls[] = {
    {kIdAutoRef, ui::ControlKind::check, u"&Determine the reference image automatically", 0, 0},
};
constexpr ui::DialogTemplate kFmTemplate{kIddEdfFm, u"IDD_EDF_FM", u"Reference", kFmControls};

// Without a translation the page keeps the title from its template.
void set_caption(ui::PropertyPage& page, const char16_t* key) {
  const QString t = ui::translated_text(key);
  if (!t.isEmpty()) page.set_title(t);
}

}  // namespace

ImageCandidate window_candidate(kviews::CVantorView* v) {
  const QString t = QString::fromStdU16String(v->title());
  // Keeps what follows the last separator of either kind: "C:\scans\a.tif" has its last one at 8,
  // so the name starts at 9 and is "a.tif". With no separator both searches give -1 and the whole
  // title is kept. A title that ends in a separator gives an empty name, which run_edf_command
  // leaves out.
  const QString name = t.mid(std::max(t.lastIndexOf(QLatin1Char('\\')), t.lastIndexOf(QLatin1Char('/'))) + 1);
  // The lambda captures the handle and not the view pointer, which would dangle if the window
  // closed while the wizard is open.
  const ui::Hwnd h = v->hwnd();
  // The window's current image when asked, or nothing once the window has gone.
  auto image = [h]() -> const kimage::Dib* {
    auto* view = dynamic_cast<kviews::CVantorView*>(ui::from_handle(h));
    return view ? view->image() : nullptr;
  };
  return ImageCandidate{name, image, v, 0};
}

// Maps slider positions 1 to 201 to tenths of a degree, finely in the lower half and coarsely in
// the upper. Position 1 gives 100/100 = 1, 101 gives 1000/100 = 10 and 201 gives 1000/10 = 100,
// that is 0.1, 1.0 and 10.0 degrees. The division truncates, so neighbouring positions can share
// an angle.
int edf_angle_from_position(int p) { return p <= kAngleMidPos ? (9 * p + 91) / 100 : (9 * p - 809) / 10; }

// The inverse mapping, with the same break at 10 tenths: 1 gives 9/9 = 1, 10 gives 909/9 = 101 and
// 100 gives 100 + 101 = 201. A change to one formula needs the matching change in the other.
int edf_position_from_angle(int t) { return t <= 10 ? (100 * t - 91) / 9 : (10 * t - 100) / 9 + kAngleMidPos; }

// ---- chooser -------------------------------------------------------------------------------------

ImageChooser::ImageChooser(ui::Dialog& dialog, ChooserRules rules, ChooserButtons buttons,
                           std::function<void()> changed)
    : dialog_(dialog), rules_(rules), buttons_(buttons), changed_(std::move(changed)) {
  // The lists are Qt children of the dialog, which deletes them; the chooser only keeps pointers.
  available_ = new QListWidget(&dialog);
  chosen_list_ = new QListWidget(&dialog);
  for (QListWidget* l : {available_, chosen_list_}) {
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QObject::connect(l, &QListWidget::itemSelectionChanged, &dialog, [this] { update_buttons(); });
  }
  available_->setObjectName(QStringLiteral("available"));
  chosen_list_->setObjectName(QStringLiteral("chosen"));
}

void ImageChooser::place(int row, int available_label, int chosen_label) {
  // The labels' mnemonics reach the lists.
  if (auto* l = dialog_.control_as<QLabel>(available_label)) l->setBuddy(available_);
  if (auto* l = dialog_.control_as<QLabel>(chosen_label)) l->setBuddy(chosen_list_);
  // The cast is unchecked, so the dialog must already have a grid layout when this is called.
  auto* grid = static_cast<QGridLayout*>(dialog_.layout());
  grid->addWidget(available_, row, 0, 5, 1);
  grid->addWidget(chosen_list_, row, 2, 5, 1);
}

// Fills the available list in candidate order, so a row number there is also an index into
// candidates_; add_rows relies on that. Earlier choices are dropped, since they may not be among
// the new candidates.
void ImageChooser::set_candidates(std::vector<ImageCandidate> candidates) {
  candidates_ = std::move(candidates);
  available_->clear();
  for (const ImageCandidate& c : candidates_) available_->addItem(c.name);
  chosen_.clear();
  chosen_list_->clear();
  update_buttons();
}

// Has to run after each change of the lists or of chosen_. It also passes the change on through
// changed_, by which a ChooserPage refreshes its Next button.
void ImageChooser::update_buttons() {
  const bool any_available = !available_->selectedItems().isEmpty();
  dialog_.EnableControl(buttons_.add, any_available);
  dialog_.EnableControl(buttons_.add_all, available_->count() > 0);
  dialog_.EnableControl(buttons_.remove, !chosen_list_->selectedItems().isEmpty());
  dialog_.EnableControl(buttons_.clear, !chosen_.empty());
  if (changed_) changed_();
}

// Appends the given rows in order. A duplicate is skipped and the loop goes on, but a size
// mismatch ends it: rows before it stay chosen and later ones are not tried.
void ImageChooser::add_rows(const std::vector<int>& rows, std::uint32_t icon) {
  QString refused;
  for (const int r : rows) {
    if (r < 0 || r >= static_cast<int>(candidates_.size())) continue;
    const ImageCandidate& c = candidates_[r];
    // Duplicates are told by their source and not by name, so two images with the same file name
    // can both be chosen.
    if (rules_.skip_duplicates &&
        std::any_of(chosen_.begin(), chosen_.end(), [&](const ImageCandidate& e) { return e.source == c.source; }))
      continue;
    // The first chosen image sets the size for the rest. An image that can no longer be fetched,
    // on either side, counts as a mismatch.
    if (rules_.same_size && !chosen_.empty()) {
      const kimage::Dib* first = chosen_.front().image ? chosen_.front().image() : nullptr;
      const kimage::Dib* mine = c.image ? c.image() : nullptr;
      if (!first || !mine || first->width() != mine->width() || first->height() != mine->height()) {
        refused = c.name;
        break;
      }
    }
    chosen_.push_back(c);
    chosen_list_->addItem(c.name);
  }
  available_->clearSelection();
  update_buttons();
  // Shown last, when the lists and buttons already match what was accepted.
  if (!refused.isEmpty())
    ui::MessageBox(
        format_one(text_of(u"ids_imagesizenotsame", u"The image %s does not have the size of the others."), refused),
        ui::MB_OK | icon, &dialog_);
}

void ImageChooser::Add() {
  std::vector<int> rows;
  // Walks the rows from the top, so images are added in list order whatever the order of the
  // clicks.
  for (int i = 0; i < available_->count(); ++i)
    if (available_->item(i)->isSelected()) rows.push_back(i);
  add_rows(rows, ui::MB_ICONINFORMATION);
}

void ImageChooser::AddAll() {
  std::vector<int> rows(static_cast<std::size_t>(available_->count()));
  for (int i = 0; i < available_->count(); ++i) rows[static_cast<std::size_t>(i)] = i;
  add_rows(rows, 0);
}

void ImageChooser::Remove() {
  // Goes from the bottom up so that a removal does not shift rows still to be visited: with rows 1
  // and 3 selected, 3 goes first and 1 keeps its place. The same index serves both containers, as
  // they are kept in step.
  for (int i = chosen_list_->count() - 1; i >= 0; --i)
    if (chosen_list_->item(i)->isSelected()) {
      // takeItem hands the item over to the caller, so it has to be deleted here.
      delete chosen_list_->takeItem(i);
      chosen_.erase(chosen_.begin() + i);
    }
  update_buttons();
}

void ImageChooser::Clear() {
  chosen_list_->clear();
  chosen_.clear();
  update_buttons();
}

// ---- chooser page --------------------------------------------------------------------------------

ChooserPage::ChooserPage(const ui::DialogTemplate& tmpl, ui::PropertySheet& sheet, ChooserRules rules,
                         ChooserButtons buttons, int available_label, int chosen_label, const char16_t* title_key)
    : ui::PropertyPage(tmpl),
      chooser(*this, rules, buttons, [this] { set_next(); }),
      sheet_(sheet),
      table_(&ui::Dialog::kCommands,
             {ui::on_command(buttons.add, &ChooserPage::OnAdd), ui::on_command(buttons.add_all, &ChooserPage::OnAddAll),
              ui::on_command(buttons.remove, &ChooserPage::OnRemove),
              ui::on_command(buttons.clear, &ChooserPage::OnClear)}) {
  // Row 0 belongs to the labels, so the lists start at row 1.
  chooser.place(1, available_label, chosen_label);
  set_caption(*this, title_key);
}

bool ChooserPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  // The candidates are read once, at this point; whatever the derived page offers must be in place
  // before the sheet runs.
  chooser.set_candidates(offered());
  return true;
}

void ChooserPage::set_next() {
  // The wizard buttons belong to the sheet, so a chooser change on a page that is not showing must
  // not alter them.
  if (sheet_.GetActivePage() == this) OnSetActive();
}

bool ChooserPage::OnSetActive() {
  // A job needs at least two images; Next stays off until then.
  sheet_.SetWizardButtons(chooser.chosen().size() >= 2 ? ui::PSWIZB_NEXT : 0);
  return true;
}

bool ChooserPage::OnKillActive() {
  // Repeats the test behind the Next button, so keep_chosen runs only with two or more images.
  if (chooser.chosen().size() < 2) return false;
  keep_chosen();
  return true;
}

// ---- selection page ------------------------------------------------------------------------------

CEDFSelectPage::CEDFSelectPage(CEdfPropertySheet& sheet)
    : ChooserPage(kSelectTemplate, sheet, ChooserRules{true, true}, kEdfChooserButtons, 1240, 1241, u"ids_edfself"),
      sheet_(sheet) {}

std::vector<ImageCandidate> CEDFSelectPage::offered() const { return sheet_.candidates; }

void CEDFSelectPage::keep_chosen() {
  // Emptied first, because the page can be left more than once as the user goes back and forth.
  sheet_.chosenImages.clear();
  // Images are fetched now, as plain pointers that their windows still own. A closed window leaves
  // a null entry, which run_edf_command filters out.
  for (const ImageCandidate& c : chooser.chosen()) sheet_.chosenImages.push_back(c.image ? c.image() : nullptr);
}

// ---- method page ---------------------------------------------------------------------------------

CEdfMethodPage::CEdfMethodPage(CEdfPropertySheet& sheet) : ui::PropertyPage(kMethodTemplate), sheet_(sheet) {
  set_caption(*this, u"ids_edfmethod");
}

bool CEdfMethodPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  auto* combo = control_as<QComboBox>(kIdMethodCombo);
  // The order of the items is the method number, 0 to 2, which is stored and handed to the engine;
  // a new entry must not shift the others.
  combo->addItem(text_of(u"ids_edfc", u"Contrast"));
  combo->addItem(text_of(u"ids_edfw", u"Wavelet"));
  combo->addItem(text_of(u"ids_edff", u"Frequency"));
  combo->setCurrentIndex(sheet_.method);
  SetDlgItemText(kIdMethodDescription, ui::translated_text(u"ids_edfmdesc"));
  control(kIdMethodDescription)->setProperty("wordWrap", true);
  return true;
}

bool CEdfMethodPage::OnSetActive() {
  // Back is offered only for window images, the one kind that has a selection page before this
  // one.
  sheet_.set_buttons(ui::PSWIZB_NEXT | (sheet_.sourceKind == kEdfFromWindows ? ui::PSWIZB_BACK : 0));
  return true;
}

bool CEdfMethodPage::OnKillActive() {
  // The clamp also turns the combo's -1 for no selection into method 0.
  sheet_.method = std::clamp(control_as<QComboBox>(kIdMethodCombo)->currentIndex(), 0, 2);
  store().WriteProfileInt(kSecEdf, u"Method", sheet_.method);
  return true;
}

int CEdfMethodPage::OnWizardNext() {
  OnKillActive();  // the next page depends on the method chosen now
  // The blend method has no pyramid or alignment settings, so it goes straight to the reference
  // page.
  return sheet_.method == kedf::kEdfMethodBlend ? kIddEdfFm : kIddEdfPyd;
}

int CEdfMethodPage::OnWizardBack() { return sheet_.sourceKind == kEdfFromWindows ? kIddEdfSelect : -1; }

// ---- pyramid options -----------------------------------------------------------------------------

CEdfPydPage::CEdfPydPage(CEdfPropertySheet& sheet) : ui::PropertyPage(kPydTemplate), sheet_(sheet) {
  set_caption(*this, u"ids_options");
}

const ui::CommandTable CEdfPydPage::kTable(&ui::Dialog::kCommands,
                                           {ui::on_command(kIdDefaults, &CEdfPydPage::OnDefaults),
                                            ui::on_notify(kIdSliderDetail, ui::TB_POSITION, &CEdfPydPage::OnSlider),
                                            ui::on_notify(kIdSliderBrightness, ui::TB_POSITION, &CEdfPydPage::OnSlider),
                                            ui::on_notify(kIdSliderBackground, ui::TB_POSITION,
                                                          &CEdfPydPage::OnSlider)});

bool CEdfPydPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  // Only the ranges are set here; the positions depend on the method and are loaded in
  // OnSetActive.
  for (const int id : kPydSliders) SetRange(id, kPydMin, kPydMax);
  SetDlgItemText(kIdDescription, ui::translated_text(u"ids_edfpdesc"));
  control(kIdDescription)->setProperty("wordWrap", true);
  return true;
}

void CEdfPydPage::show_values() {
  for (int i = 0; i < 3; ++i) SetDlgItemText(kPydValues[i], QString::number(GetPos(kPydSliders[i])));
}

void CEdfPydPage::OnSlider() { show_values(); }

// Moves the sliders only. The values reach the options and the store when the page is left.
void CEdfPydPage::OnDefaults() {
  const PydKeys& k = pyd_keys(sheet_.method);
  for (int i = 0; i < 3; ++i) SetPos(kPydSliders[i], k.button_defaults[i]);
  show_values();
}

bool CEdfPydPage::OnSetActive() {
  sheet_.set_buttons(ui::PSWIZB_BACK | ui::PSWIZB_NEXT);
  // Values are loaded only when the method differs from the one last loaded, so a return with the
  // same method keeps the sliders as they were.
  if (sheet_.method != loaded_method_) {
    loaded_method_ = sheet_.method;
    const PydKeys& k = pyd_keys(sheet_.method);
    // A stored value outside the slider range is pulled in: 500 becomes 240, and 0 becomes 10.
    for (int i = 0; i < 3; ++i)
      SetPos(kPydSliders[i],
             std::clamp(store().GetProfileInt(kSecPyd, k.keys[i], kPydStoredDefaults[i]), kPydMin, kPydMax));
    show_values();
  }
  return true;
}

// Copies the sliders into the job's parameters and stores them under the current method's keys, so
// methods 0 and 1 keep separate settings.
bool CEdfPydPage::OnKillActive() {
  const PydKeys& k = pyd_keys(sheet_.method);
  for (int i = 0; i < 3; ++i) {
    const int v = std::clamp(GetPos(kPydSliders[i]), kPydMin, kPydMax);
    sheet_.options.param[i] = v;
    store().WriteProfileInt(kSecPyd, k.keys[i], v);
  }
  return true;
}

int CEdfPydPage::OnWizardNext() { return kIddEdfAlign; }
int CEdfPydPage::OnWizardBack() { return kIddEdfMethod; }

// ---- alignment -----------------------------------------------------------------------------------

CEdfAlignPage::CEdfAlignPage(CEdfPropertySheet& sheet) : ui::PropertyPage(kAlignTemplate), sheet_(sheet) {
  set_caption(*this, u"ids_edfaa");
}

const ui::CommandTable CEdfAlignPage::kTable(
    &ui::Dialog::kCommands,
    {ui::on_command(kIdAlignNone, &CEdfAlignPage::OnMode), ui::on_command(kIdAlignShiftScale, &CEdfAlignPage::OnMode),
     ui::on_command(kIdAlignRotate, &CEdfAlignPage::OnMode),
     ui::on_notify(kIdAngleSlider, ui::TB_POSITION, &CEdfAlignPage::OnSlider)});

bool CEdfAlignPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  SetRange(kIdAngleSlider, kAngleMinPos, kAngleMaxPos);
  SetDlgItemText(kIdDescription, ui::translated_text(u"ids_edfadesc"));
  control(kIdDescription)->setProperty("wordWrap", true);
  // The alignment modes are 0 for none, 1 for shift and scale and 2 for these with rotation;
  // mode() makes the reverse mapping.
  const int id = sheet_.alignMode == 1 ? kIdAlignShiftScale : sheet_.alignMode == 2 ? kIdAlignRotate : kIdAlignNone;
  CheckDlgButton(id, true);
  SetPos(kIdAngleSlider, edf_position_from_angle(sheet_.options.maxAngle));
  // Both handlers are called directly to bring the angle text and the enabled state in line with
  // the values just set.
  OnSlider();
  OnMode();
  return true;
}

int CEdfAlignPage::mode() const {
  if (IsDlgButtonChecked(kIdAlignShiftScale)) return 1;
  if (IsDlgButtonChecked(kIdAlignRotate)) return 2;
  return 0;
}

void CEdfAlignPage::OnMode() {
  // The maximum angle applies only to the mode with rotation.
  const bool on = mode() == 2;
  for (const int id : {kIdAngleSlider, kIdAngleLabel, kIdAngleValue}) EnableControl(id, on);
}

void CEdfAlignPage::OnSlider() {
  const int t = edf_angle_from_position(GetPos(kIdAngleSlider));
  // The angle is in tenths, so position 101 shows 1.0 and position 201 shows 10.0.
  SetDlgItemText(kIdAngleValue, QString::asprintf("%.1f", t / 10.0) + text_of(u"ids_anglesym1", u"\u00B0"));
}

bool CEdfAlignPage::OnSetActive() {
  sheet_.set_buttons(ui::PSWIZB_BACK | ui::PSWIZB_FINISH);
  return true;
}

int CEdfAlignPage::OnWizardBack() { return kIddEdfPyd; }

bool CEdfAlignPage::OnWizardFinish() {
  sheet_.alignMode = mode();
  store().WriteProfileInt(kSecAlign, u"AutoAlign", sheet_.alignMode);
  // In the other modes the angle is neither read nor stored, so the last one is still there when
  // rotation is chosen again.
  if (sheet_.alignMode == 2) {
    int p = GetPos(kIdAngleSlider);
    int t = kAngleFallback;
    // An impossible position becomes the middle one, 101, while the angle keeps its fallback of 10
    // tenths. The two agree, because 101 converts to 10.
    if (p < kAngleMinPos || p > kAngleMaxPos) p = kAngleMidPos;
    else t = edf_angle_from_position(p);
    sheet_.options.maxAngle = t >= 1 && t <= 100 ? t : kAngleFallback;
    // The position is stored and not the angle; the sheet's constructor converts it with the same
    // function.
    store().WriteProfileInt(kSecAlign, u"MaxAngleP", p);
  }
  return true;
}

// ---- reference -----------------------------------------------------------------------------------

CEdfFmPage::CEdfFmPage(CEdfPropertySheet& sheet) : ui::PropertyPage(kFmTemplate), sheet_(sheet) {
  set_caption(*this, u"ids_edffm");
}

bool CEdfFmPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  CheckDlgButton(kIdAutoRef, sheet_.options.param[0] != 0);
  return true;
}

bool CEdfFmPage::OnSetActive() {
  sheet_.set_buttons(ui::PSWIZB_BACK | ui::PSWIZB_FINISH);
  return true;
}

int CEdfFmPage::OnWizardBack() { return kIddEdfMethod; }

bool CEdfFmPage::OnWizardFinish() {
  // This parameter is the reference flag for the blend method but the output gain for the pyramid
  // methods, so it is set again here, whatever the pyramid page may have left in it.
  sheet_.options.param[0] = IsDlgButtonChecked(kIdAutoRef) ? 1 : 0;
  store().WriteProfileInt(kSecEdf, u"AutoRef", sheet_.options.param[0]);
  return true;
}

// ---- sheet ---------------------------------------------------------------------------------------

CEdfPropertySheet::CEdfPropertySheet(EdfSourceKind kind, QWidget* parent)
    : ui::PropertySheet(text_of(u"ids_edf", u"Extended Depth of Field"), parent),
      sourceKind(kind),
      selectPage(*this),
      methodPage(*this),
      pydPage(*this),
      alignPage(*this),
      fmPage(*this) {
  // Added first so that window jobs open on it; file jobs open on the method page.
  if (kind == kEdfFromWindows) AddPage(&selectPage);
  AddPage(&methodPage);
  AddPage(&pydPage);
  AddPage(&alignPage);
  AddPage(&fmPage);
  SetWizardMode();
  // Stored numbers are forced into range before use, as the method becomes a combo index and part
  // of the engine's mode.
  method = std::clamp(store().GetProfileInt(kSecEdf, u"Method", 0), 0, 2);
  // Any stored number but 0 counts as on, and on is also the default.
  options.param[0] = store().GetProfileInt(kSecEdf, u"AutoRef", 1) != 0 ? 1 : 0;
  alignMode = std::clamp(store().GetProfileInt(kSecAlign, u"AutoAlign", 0), 0, 2);
  const int p = store().GetProfileInt(kSecAlign, u"MaxAngleP", kAngleMidPos);
  // With nothing stored the position is 101, which gives 10 tenths, or 1.0 degree.
  int t = p >= kAngleMinPos && p <= kAngleMaxPos ? edf_angle_from_position(p) : kAngleFallback;
  options.maxAngle = t >= 1 && t <= 100 ? t : kAngleFallback;
}

CEdfPropertySheet::~CEdfPropertySheet() {
  // The pages are members and are destroyed before the base sheet, so it is told to forget them
  // while they still exist. The selection page is in the list even when it was not added.
  for (ui::PropertyPage* p :
       std::initializer_list<ui::PropertyPage*>{&fmPage, &alignPage, &pydPage, &methodPage, &selectPage})
    forget_page(p);
}

}  // namespace kcompose

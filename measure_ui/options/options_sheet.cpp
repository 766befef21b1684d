/*
 * Builds and runs the measurement options sheet and implements its general page. The sheet's
 * constructor copies the current unit and drawing settings into the general page's members, and
 * OnInitDialog moves them into the controls. OnApply goes the other way, from controls to members
 * to the shared settings, and then has them applied. The sheet owns its pages while the base class
 * works with raw pointers to them, so construction, registration and teardown follow a set order.
 */
#include "measure_ui/options/options_sheet.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>
#include <algorithm>

#include "measure/layers/hub.h"
#include "measure/layers/layers.h"
#include "measure/settings/drawing_settings.h"
#include "measure/settings/units.h"
#include "measure_ui/options/list_page.h"
#include "measure_ui/options/options_common.h"
#include "measure_ui/options/prop_page.h"
#include "measure_ui/options/unit_pages.h"
#include "platform/ui/message_box.h"

namespace kmeasure {

namespace {
// Negative ids mark the labels; -3 and -4 are looked up again in OnInitDialog. The colour button
// is placed there by the literal cell 2, 1, so moving the colour row means changing both places.
constexpr ui::ControlSpec kGeneralControls[] = {
    {-1, ui::ControlKind::label, u"The calculation results &keep:", 0, 0},
    {CGeneralPage::kDecimals, ui::ControlKind::combo, u"", 0, 1},
    {-2, ui::ControlKind::label, u"Label font &size:", 1, 0},
    {CGeneralPage::kFontSize, ui::ControlKind::spin, u"", 1, 1},
    {-3, ui::ControlKind::label, u"Label &color:", 2, 0},
    {-4, ui::ControlKind::label, u"", 2, 1},  // the colour button takes this cell
    {CGeneralPage::kHideMoving, ui::ControlKind::check, u"&Hide the label when moving the measurement object", 3, 0, 1,
     2},
    {CGeneralPage::kWithUnit, ui::ControlKind::check, u"&Dimensions with unit", 4, 0, 1, 2},
    {CGeneralPage::kWithName, ui::ControlKind::check, u"Label with &name", 5, 0, 1, 2},
    {CGeneralPage::kAutoName, ui::ControlKind::check, u"Name the measurement object a&utomatically", 6, 0, 1, 2},
};
constexpr ui::DialogTemplate kGeneralDialog{534, u"IDD_GENERAL", u"General", kGeneralControls};

// COLORREF keeps red in the low byte, so this is pure red.
constexpr COLORREF kAutomaticLabelColor = 0x0000FF;
}  // namespace

// ---- general page ------------------------------------------------------------------------------------

CGeneralPage::CGeneralPage() : ui::PropertyPage(kGeneralDialog) {}

// Every entry leads to Modified. The colour button has no entry because it reports through its
// `changed` callback, which OnInitDialog sets.
const ui::CommandTable CGeneralPage::kTable(&ui::Dialog::kCommands,
                                            {ui::on_notify(kDecimals, ui::CBN_SELCHANGE, &CGeneralPage::Modified),
                                             ui::on_notify(kFontSize, ui::SPN_CHANGE, &CGeneralPage::Modified),
                                             ui::on_notify(kFontSize, ui::EN_CHANGE, &CGeneralPage::Modified),
                                             ui::on_command(kWithUnit, &CGeneralPage::Modified),
                                             ui::on_command(kWithName, &CGeneralPage::Modified),
                                             ui::on_command(kAutoName, &CGeneralPage::Modified)});

bool CGeneralPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  auto* combo = control_as<QComboBox>(kDecimals);
  for (const char16_t* k : {u"ids_decimal0", u"ids_decimal1", u"ids_decimal2", u"ids_decimal3", u"ids_decimal4",
                            u"ids_decimal5", u"ids_decimal6"})
    combo->addItem(Tr(k));
  // The item index is the number of decimals itself, so the texts above must stay in ascending
  // order. A stored 9 would select 6, and a negative value 0.
  combo->setCurrentIndex(std::clamp(decimals, 0, kMaxDecimals));
  SetRange(kFontSize, kLabelFontMin, kLabelFontMax);
  SetPos(kFontSize, int(fontSize));
  // The button is created after the base call because it needs the finished layout and the
  // neighbouring controls. The page is its Qt parent and deletes it.
  color_ = new CColorButton(kAutomaticLabelColor, this);
  color_->setObjectName(QString::number(kColor));
  color_->SetColor(labelColor);
  color_->changed = [this] { Modified(); };
  if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(color_, 2, 1);
  // The placeholder shares the button's grid cell, so it is hidden to keep the two from
  // overlapping.
  control(-4)->hide();
  if (auto* label = control_as<QLabel>(-3)) label->setBuddy(color_);
  // A widget created last would come last in the tab chain; these two calls put the button between
  // the font size and the hide-label box, matching the visible order.
  setTabOrder(control(kFontSize), color_);
  setTabOrder(color_, control(kHideMoving));
  // This box is filled straight from the drawing settings, while the three below use members the
  // sheet set beforehand.
  CheckDlgButton(kHideMoving, Drawing().hideMoving);
  CheckDlgButton(kWithUnit, withUnit);
  CheckDlgButton(kWithName, withName);
  CheckDlgButton(kAutoName, autoName);
  return true;
}

bool CGeneralPage::OnApply() {
  int size = 0;
  // The font size is checked before anything is stored, so a rejected entry leaves members and
  // shared settings as they were.
  if (!GetDlgItemInt(kFontSize, size, kLabelFontMin, kLabelFontMax)) return false;
  decimals = control_as<QComboBox>(kDecimals)->currentIndex();
  withUnit = IsDlgButtonChecked(kWithUnit);
  withName = IsDlgButtonChecked(kWithName);
  autoName = IsDlgButtonChecked(kAutoName);
  labelColor = color_->GetColor();

  UnitTable& units = Units();
  DrawingSettings& s = Drawing();
  // An index of -1, meaning no selection, is skipped, and an unchanged count raises no event. The
  // new count is stored before the refresh and the notification, so whatever redraws in response
  // finds it in place.
  if (decimals >= 0 && decimals != units.decimals) {
    units.decimals = std::clamp(decimals, 0, kMaxDecimals);
    RefreshLiveMeasureSettings();
    NotifyMeasureOptionChanged(kEvDecimals, true);
  }
  fontSize = unsigned(std::clamp(size, kLabelFontMin, kLabelFontMax));
  if (int(fontSize) != s.labelFontSize) s.labelFontSize = int(fontSize);  // the label fonts follow on refresh
  // The setting holds a plain colour, never -1, so an automatic choice is stored as its actual
  // red.
  const COLORREF c = color_->EffectiveColor();
  if (c != s.labelColor) s.labelColor = c;
  s.labelName = withName;
  s.autoName = autoName;
  s.unitDisplay = withUnit;
  s.hideMoving = IsDlgButtonChecked(kHideMoving);
  StoreSettingNow(u"HideMoving", s.hideMoving);
  // This comes after all the assignments above so that it works with the complete set of new
  // values.
  ApplyMeasurementSettings();
  return ui::PropertyPage::OnApply();
}

// ---- sheet ---------------------------------------------------------------------------------------------

int NavigationWidth(const std::vector<int>& titleWidths, int dpiY) {
  int width = 64;
  for (int w : titleWidths) width = std::max(width, w);
  width = std::min(width, MulDiv(256, dpiY, 96));
  return MulDiv(8, dpiY, 96) + width + 20;
}

CDefOptionSheet::CDefOptionSheet(int startPage) : ui::PropertySheet(Tr(u"ids_measurement")) {
  unit_ = std::make_unique<CUnitPage>();
  aunit_ = std::make_unique<CAunitPage>();
  general_ = std::make_unique<CGeneralPage>();
  list_ = std::make_unique<CMeasureListPage>();
  prop_ = std::make_unique<CPropPage>();
  const DrawingSettings& s = Drawing();
  general_->decimals = Units().decimals;
  general_->fontSize = unsigned(s.labelFontSize);
  // Turns the stored colour back into the button's form: a value equal to the automatic red
  // becomes -1, so the button shows the default caption.
  general_->labelColor = s.labelColor == kAutomaticLabelColor ? -1 : std::int64_t(s.labelColor);
  general_->withUnit = s.unitDisplay;
  general_->withName = s.labelName;
  general_->autoName = s.autoName;
  general_->set_title(Tr(u"ids_general"));
  unit_->set_title(Tr(u"ids_lengthunit"));
  aunit_->set_title(Tr(u"ids_angleunit"));
  list_->set_title(Tr(u"ids_measurelist"));
  prop_->set_title(Tr(u"ids_object"));
  // This order must match the OptionsPage numbers, general 0 to object 4, because callers name the
  // start page by them. It differs from the construction order above.
  std::vector<ui::PropertyPage*> pages = {general_.get(), unit_.get(), aunit_.get(), list_.get(), prop_.get()};
  for (ui::PropertyPage* p : pages) AddPage(p);
  const QFontMetrics fm(QApplication::font());
  std::vector<int> widths;
  for (ui::PropertyPage* p : pages)
    if (!p->title().isEmpty()) widths.push_back(fm.horizontalAdvance(p->title()));
  // The titles have to be set before this point, since their widths are measured in the
  // application font and pages without a title are left out.
  navWidth_ = NavigationWidth(widths, ScreenDpiY());
  SetListLook(navWidth_);
  SetStartPage(startPage);
}

CDefOptionSheet::~CDefOptionSheet() {
  // Pages go in the reverse order of their construction, each leaving the sheet first.
  for (ui::PropertyPage* p :
       std::initializer_list<ui::PropertyPage*>{prop_.get(), list_.get(), general_.get(), aunit_.get(), unit_.get()})
    if (p) forget_page(p);
  // Explicit resets fix the destruction order whatever the order in which the members are
  // declared.
  prop_.reset();
  list_.reset();
  general_.reset();
  aunit_.reset();
  unit_.reset();
}

// Blocks until the sheet closes and returns true only for OK. Settings a page has already written
// in its OnApply are not rolled back on another result.
bool ShowMeasurementOptions(int page) {
  CDefOptionSheet sheet(page);
  const bool ok = sheet.DoModal() == int(ui::IDOK);
  if (ok) ApplyMeasurementSettings();
  return ok;
}

}  // namespace kmeasure

// The main frame's toolbar and menu bar tables: the toolbar's special buttons (zoom, unit,
// magnification, target and image-type combo boxes, the drop-down menu buttons), where the
// commands are placed, the toolbar's context menu and tooltips, and the zoom box.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QFontMetrics>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolBar>
#include <algorithm>

#include "app/shell/main_frame.h"
#include "app/shell/main_frame_internal.h"
#include "kit/icons.h"
#include "kit/frame_commands.h"
#include "kit/messages.h"
#include "measure/settings/definitions.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"
#include "platform/ui/resource.h"

namespace kapp {

// The widest the target combo box grows for its names, at 96 dots per inch.
constexpr int kTargetComboMostWidth = 240;

using namespace main_frame_parts;

namespace {
#include "resources/ui/frame_resources.inc"

// The toolbar's drop-down menu buttons of the microscope edition: command, menu, label key.
struct MenuButtonSpec {
  std::uint32_t command;
  std::span<const ui::MenuEntry> menu;
  const char16_t* label;
  ui::MenuButtonClick click;
};
// A tool group's button starts a tool of its menu itself; the custom-object button has no tool of
// its own until a type is chosen.
constexpr auto kRunsItem = ui::MenuButtonClick::runs_item;
// This one table feeds ResetToolbar, dropdown_menus and command_places, so a row added here gets
// its button, appears in the customisation list and counts as a place of its commands.
const MenuButtonSpec kMenuButtons128[] = {
    {30927, kMenu196, u"ids_circle", kRunsItem},
    {30933, kMenu1640, u"ids_annulus", kRunsItem},
    {30947, kMenu383, u"ids_twocircles", kRunsItem},
    {30944, kMenu197, u"ids_vertical", kRunsItem},
    {30849, kMenu475, u"ids_angle", kRunsItem},
    {31620, kMenu201, u"ids_custommo", ui::MenuButtonClick::opens_menu},
    {30856, kMenu1688, u"ids_ellipse", kRunsItem},
    {30854, kMenu1692, u"ids_rect", kRunsItem},
};

// The order here is the order of the combo box. ResetToolbar falls back to the first entry when
// the stored image type matches none of the translated texts.
const char16_t* const kImageTypeKeys[] = {u"ids_lightf", u"ids_biasf", u"ids_darkf", u"ids_flatf", u"ids_tricolor"};

// The custom-object button's menu, made anew each time it opens: one item per measurement type in
// list order (an ampersand shows as written); the view's update handler then enables and checks
// them, and without a view they stay grey. Without types one grey "none" item.
void BuildMeaobjMenu(QMenu* menu) {
  // The first item survives each rebuild and is given new text, so the menu is not empty while it
  // opens; the later items are made afresh.
  QAction* first = ui::keep_first_menu_item(menu, cmd::kFirstMeasureObjectType);
  const auto& types = kmeasure::Defs().measureTypes;
  if (!types || types->empty()) {
    first->setText(tr_key(u"ids_none"));
    first->setCheckable(false);
    first->setEnabled(false);
    return;
  }
  // The command ids set aside for types are a fixed, inclusive range, hence the + 1. Types beyond
  // it get no item, as their ids would run into other commands.
  const std::size_t most = cmd::kLastMeasureObjectType - cmd::kFirstMeasureObjectType + 1;
  for (std::size_t i = 0; i < types->size() && i < most; ++i) {
    QString text = u((*types)[i].name);
    // Qt takes a single ampersand as a mnemonic mark, so a type named "A&B" is passed as "A&&B"
    // and shows as "A&B".
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* a = i == 0 ? first
                        : ui::make_command_action(cmd::kFirstMeasureObjectType + std::uint32_t(i), text, menu);
    a->setText(text);
    if (i) menu->addAction(a);
  }
  // Icons and states come last, once the items for all types are in the menu.
  attach_command_icons(menu);
  ui::update_menu(menu);
}

// The width a combo box of the widget's style needs to show a text of this width whole: its frame
// and arrow button may take more than the padding the widths are given with.
int combo_width_for_text(const QWidget* w, int text) {
  QStyleOptionComboBox o;
  o.initFrom(w);
  // The style is asked for the outer size of a combo box around these contents. The font height
  // only completes the QSize; the width alone is used.
  return w->style()->sizeFromContents(QStyle::CT_ComboBox, &o, QSize(text, QFontMetrics(w->font()).height()), w).width();
}
}  // namespace

namespace main_frame_parts {
// Resource 129 selects the astronomy tables; any other number gets the 128 ones, so callers always
// receive a valid table.
std::span<const ui::MenuEntry> menu_of(int resource) {
  return resource == 129 ? std::span<const ui::MenuEntry>(kMenu129) : std::span<const ui::MenuEntry>(kMenu128);
}
std::span<const ui::ToolbarEntry> toolbar_of(int resource) {
  return resource == 129 ? std::span<const ui::ToolbarEntry>(kToolbar129)
                         : std::span<const ui::ToolbarEntry>(kToolbar128);
}
}  // namespace main_frame_parts

// Turns the zoom box's text into a percentage, or into -1, -2 or -3 for the three fit texts in
// their list order. " 150 %" gives 150, while "12.5%", "-5" and "%" give nothing. As a minus sign
// is refused, a negative result can only mean a fit mode.
std::optional<int> parse_zoom_text(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  const QString t = text.mid(i);
  if (t.isEmpty()) return std::nullopt;
  // The fit texts are compared in the current language and must match exactly: leading blanks are
  // already gone, but trailing ones make the comparison fail.
  static const char16_t* const kFit[] = {u"ids_zoom0", u"ids_zoom1", u"ids_zoom2"};
  for (int k = 0; k < 3; ++k)
    if (t == tr_key(kFit[k])) return -1 - k;
  qsizetype d = 0;
  while (d < t.size() && t[d].isDigit() && t[d].unicode() < 128) ++d;
  // The digit scan above takes only ASCII digits, because isDigit() alone also accepts those of
  // other scripts.
  if (d == 0) return std::nullopt;
  bool ok = false;
  const int value = t.left(d).toInt(&ok);
  // toInt reports failure when the digits do not fit an int, so a very long number is refused
  // instead of wrapping round.
  if (!ok) return std::nullopt;
  qsizetype j = d;
  auto skip_blanks = [&] {
    while (j < t.size() && (t[j] == u' ' || t[j] == u'\t')) ++j;
  };
  skip_blanks();
  // The percent sign is optional and may have blanks on both sides, but only one is taken: "150%%"
  // leaves a character over and is refused below.
  if (j < t.size() && t[j] == u'%') {
    ++j;
    skip_blanks();
  }
  if (j != t.size()) return std::nullopt;
  return value;
}

QComboBox* CMainFrame::toolbar_combo(std::uint32_t id) const { return ui::find_toolbar_combo(toolbar_, id); }

// Replaces the plain buttons of special commands with their combo boxes and menu buttons, then
// sets tooltips and icons. The buttons must already be on the toolbar, which is why
// apply_toolbar_state calls this after adding its entries. Each replacement is tested, so a
// control that was not made is skipped. Toolbar ids other than 128 and 129 do nothing.
void CMainFrame::ResetToolbar(std::uint32_t toolbar_id) {
  if ((toolbar_id != 128 && toolbar_id != 129) || !toolbar_) return;
  const bool astronomy = toolbar_id == 129;
  const QFontMetrics fm(font());
  auto dpi = [this](int v) { return ui::scale96(v, this); };
  // The zoom combo box.
  int width = dpi(80);
  for (const char16_t* key : {u"ids_zoom0", u"ids_zoom1", u"ids_zoom2"})
    width = std::max(width, fm.horizontalAdvance(tr_key(key)) + dpi(8));
  if (QComboBox* z = ui::replace_with_combo(toolbar_, kZoomCombo, true, width, tr_key(u"ids_zoom"))) {
    zoom_combo_ = z;
    z->addItems({"10%", "20%", "25%", "33%", "50%", "67%", "75%", "100%", "150%", "200%", "300%", "400%"});
    for (const char16_t* key : {u"ids_zoom0", u"ids_zoom1", u"ids_zoom2"}) z->addItem(tr_key(key));
    // Index 7 is "100%", counting from "10%" at 0. Keep it in step with the list above.
    z->setCurrentIndex(7);
    // zoom_text mirrors what the box shows, so set_zoom_combo_text(1, 1) finds "100%" here already
    // and leaves the box alone.
    zoom_text = QStringLiteral("100%");
  }
  if (astronomy) {
    // Astronomy: target and image type, then the go-to menu button.
    const TargetList none;
    // Without a target list the empty local one stands in, so the code below needs no null test;
    // the width then comes from the "ids_na" text alone.
    const TargetList& names = targets ? *targets : none;
    int text = fm.horizontalAdvance(tr_key(u"ids_na"));
    for (const auto& n : names) text = std::max(text, fm.horizontalAdvance(u(n)));
    // The largest of a minimum, the text with fixed padding and the style's own demand wins. At 96
    // dots per inch a text of 100 pixels asks for at least 124.
    width = std::max({dpi(80), text + dpi(24), combo_width_for_text(this, text)});
    // A very long name from the target file must not push the rest of the bar off the screen: the
    // box stops here and its list still shows every name whole.
    width = std::min(width, dpi(kTargetComboMostWidth));
    if (QComboBox* t = ui::replace_with_combo(toolbar_, kTargetCombo, false, width, tr_key(u"ids_target"))) {
      // The function outlives this call through set_target_combo_refill, so it captures only the
      // combo box and gets the list as an argument; a captured `names` could refer to the local
      // empty list. It holds a raw pointer, so it must be dropped when the toolbar is cleared, as
      // apply_toolbar_state does.
      auto refill = [t](const TargetList& list) {
        const TargetComboContent c =
            target_combo_content(list, tavrin_string(u"ids_na"),
                                 g_main_frame && g_main_frame->current_target ? *g_main_frame->current_target : u"");
        t->clear();
        for (const auto& item : c.items) t->addItem(u(item));
        t->setCurrentIndex(c.selected);
      };
      refill(names);
      set_target_combo_refill(refill);
    }
    text = 0;
    for (const char16_t* key : kImageTypeKeys) text = std::max(text, fm.horizontalAdvance(tr_key(key)));
    width = std::max({dpi(80), text + dpi(24), combo_width_for_text(this, text)});
    if (QComboBox* t = ui::replace_with_combo(toolbar_, kImageTypeCombo, false, width, tr_key(u"ids_imagetype"))) {
      for (const char16_t* key : kImageTypeKeys) t->addItem(tr_key(key));
      const QString stored =
          u(kbase::SettingsStore::instance().GetProfileString(u"Settings", u"ImageType", u"Light Frame"));
      // findText returns -1 for a text that is not in the list, for example one stored in another
      // language or "NA"; max turns that into the first item.
      t->setCurrentIndex(std::max(0, t->findText(stored)));
    }
    ui::replace_with_menu_button(toolbar_, 31457, ui::build_popup(kMenu506, 0, this), tr_key(u"ids_toolbargoto"));
  } else {
    // Microscope: unit and magnification, then the measurement tools' menu buttons.
    if (ui::replace_with_combo(toolbar_, kUnitCombo, false, MeasureUnitComboWidth(), tr_key(u"ids_unit")))
      FillUnitCombo();
    // The fill runs with rebuild set, because the new combo box is still empty and selecting alone
    // would find no items.
    if (ui::replace_with_combo(toolbar_, kMagnificationCombo, false, MeasureMagnificationComboWidth(),
                               tr_key(u"ids_beilv")))
      FillMagnificationCombo(true);
    for (const MenuButtonSpec& b : kMenuButtons128) {
      QMenu* m = ui::build_popup(b.menu, 0, this);
      if (!m) continue;
      ui::translate_menu(m);
      // The types can change while the program runs, so this menu is refilled at each opening. The
      // menu is also the connection's context object, so the handler goes with it.
      if (b.command == cmd::kMeasureObjectButton) connect(m, &QMenu::aboutToShow, m, [m] { BuildMeaobjMenu(m); });
      // The menu was built with the frame as parent. When no button takes it, it is deleted here,
      // or each reset would leave another unused menu on the frame.
      if (!ui::replace_with_menu_button(toolbar_, b.command, m, tr_key(b.label), b.click)) delete m;
    }
  }
  if (QAction* a = ui::find_toolbar_action(toolbar_, 31457))
    if (a->menu()) ui::translate_menu(a->menu());
  // Tooltips follow the replacements, so they are set on the actions the toolbar ends up with.
  // Actions without a command id, such as separators, are passed over.
  for (QAction* a : toolbar_->actions())
    if (const std::uint32_t cid = ui::command_id(a)) a->setToolTip(ToolbarButtonToolTip(cid, a->text()));
  attach_command_icons(toolbar_);
}

bool CMainFrame::OpenToolbarMenuButtonPopup(std::uint32_t command) {
  return ui::open_menu_button_popup(toolbar_, command);
}

// wParam carries the toolbar id; ResetToolbar itself ignores ids it does not know.
ui::LRESULT CMainFrame::OnToolbarResetMessage(ui::Message& m) {
  ResetToolbar(static_cast<std::uint32_t>(m.wParam));
  return 0;
}

// Lists the tables behind the edition's menu buttons, whether or not the buttons are on the
// toolbar, so the customisation dialog can offer commands that have no visible button.
std::vector<std::span<const ui::MenuEntry>> CMainFrame::dropdown_menus() const {
  if (resource_ == 129) return {kMenu506};
  std::vector<std::span<const ui::MenuEntry>> v;
  for (const MenuButtonSpec& b : kMenuButtons128) v.push_back(b.menu);
  return v;
}

// Collects where an edition's commands can be reached: menus, menu buttons, toolbar, accelerators
// and items made at run time. It works from the static tables and the given resource number, not
// from the live toolbar, so the user's changes to the toolbar have no effect on the result.
CMainFrame::CommandPlaces CMainFrame::command_places(int resource) {
  const bool astronomy = resource == 129;
  CommandPlaces p;
  p.menus.push_back(menu_of(resource));
  if (astronomy) {
    p.menus.push_back(kMenu506);
    p.menu_buttons.push_back(31457);
  } else {
    for (const MenuButtonSpec& b : kMenuButtons128) {
      p.menus.push_back(b.menu);
      p.menu_buttons.push_back(b.command);
    }
  }
  // These are the tables from which ToolbarContextMenu builds its menu; the two choices must stay
  // alike.
  p.menus.push_back(astronomy ? std::span<const ui::MenuEntry>(kMenu370) : std::span<const ui::MenuEntry>(kMenu416));
  for (std::span<const ui::MenuEntry> m : window_menus()) p.menus.push_back(m);
  p.toolbar = toolbar_of(resource);
  for (const HiddenAccelerator& a : kHiddenAccelerators) p.accelerators.push_back(a.id);
  // The unit menu of the status pane and the rulers, filled while it opens.
  for (std::uint32_t id = cmd::kFirstLengthUnit; id <= cmd::kLastLengthUnit; ++id) p.filled.push_back(id);
  p.filled.push_back(cmd::kUnitCustomize);
  p.filled.push_back(cmd::kAngleUnitMenu);
  // The toolbar's own menus: its reset item and the "Add or Remove Buttons" reset.
  p.accelerators.push_back(cmd::kToolbarReset);
  p.accelerators.push_back(cmd::kAddRemoveReset);
  return p;
}

std::span<const ui::ToolbarEntry> CMainFrame::builtin_toolbar() const { return toolbar_of(resource_); }
std::span<const ui::MenuEntry> CMainFrame::menu_table() const { return menu_of(resource_); }
QString CMainFrame::command_text(std::uint32_t id) const {
  // The text of a live action wins over the table's, because it holds what the action shows now;
  // the table serves commands without an action.
  if (auto it = actions_.find(id); it != actions_.end()) return it->second->text();
  return ui::menu_text(menu_of(resource_), id);
}

// Returns the length units the lists show. The result is never empty: with no hook or no units it
// holds the pixel unit, so callers may read v[0] without a test.
std::vector<UnitText> CMainFrame::used_units() const {
  std::vector<UnitText> v = units.used_units ? units.used_units() : std::vector<UnitText>{};
  if (v.empty()) v.push_back({tavrin_string(u"ids_pixel"), tavrin_string(u"ids_pixel")});
  // Every list built from this stops at 24 units, and OnLengthUnitCommand refuses a unit past that
  // end.
  if (v.size() > 24) v.resize(24);
  return v;
}

int CMainFrame::MeasureUnitComboWidth() const {
  const QFontMetrics fm(font());
  const int arrow = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
  const std::vector<UnitText> v = used_units();
  // Measured bracketed even where the list shows the name alone.
  int text = 0;
  // The loop starts at 1 because FillUnitCombo shows the first unit by its name alone, with no
  // abbreviation to measure.
  for (std::size_t i = 1; i < v.size(); ++i)
    text = std::max(text, fm.horizontalAdvance(u(v[i].name + u" (" + v[i].abbreviation + u")")));
  int width = ui::scale96(90, this);
  // With a text of 60 pixels and an arrow of 16, 60 + 12 + 16 = 88 stays under the minimum of 90
  // at 96 dots per inch, so 90 holds unless the style asks for more.
  if (v.size() > 1) width = std::max(width, text + ui::scale96(12, this) + arrow);
  return std::max(width, combo_width_for_text(this, text));
}

// The item index is the unit index. SelectCurrentUnit and OnUnitSelected pass it on unchanged, so
// items must not be sorted or left out.
void CMainFrame::FillUnitCombo() {
  QComboBox* c = toolbar_combo(kUnitCombo);
  if (!c) return;
  const std::vector<UnitText> v = used_units();
  c->clear();
  c->addItem(u(v[0].name));
  // A unit whose name and abbreviation are the same is shown once, not as "px (px)".
  for (std::size_t i = 1; i < v.size(); ++i)
    c->addItem(v[i].name == v[i].abbreviation ? u(v[i].name) : u(v[i].name + u" (" + v[i].abbreviation + u")"));
  SelectCurrentUnit();
}

void CMainFrame::SelectCurrentUnit() {
  QComboBox* c = toolbar_combo(kUnitCombo);
  if (!c) return;
  const int current = units.current_length_unit ? units.current_length_unit() : 0;
  // A current unit outside the list leaves the box with no selection rather than showing a wrong
  // unit.
  c->setCurrentIndex(current >= 0 && current < c->count() ? current : -1);
  c->update();
}

// The unit menu's length units: unit (id - first) of the defined units becomes the current one.
void CMainFrame::OnLengthUnitCommand(std::uint32_t id) {
  const int unit = static_cast<int>(id - cmd::kFirstLengthUnit);
  const int current = units.current_length_unit ? units.current_length_unit() : 0;
  // The range of command ids is fixed while the number of units varies, so an id past the units in
  // use is refused. Choosing the current unit again does nothing.
  if (unit == current || unit >= static_cast<int>(used_units().size()) || !units.set_length_unit) return;
  units.set_length_unit(unit);
  SelectCurrentUnit();
}

// Without the hooks, used_units still returns its pixel entry, so the first item stays enabled but
// none is checked.
void CMainFrame::OnUpdateLengthUnitCommand(ui::CommandState& s) {
  const int unit = static_cast<int>(s.id - cmd::kFirstLengthUnit);
  s.Enable(unit < static_cast<int>(used_units().size()));
  s.SetCheck(units.current_length_unit && units.current_length_unit() == unit);
}

void CMainFrame::OnUnitSelected() {
  QComboBox* c = toolbar_combo(kUnitCombo);
  if (c && c->currentIndex() >= 0 && units.set_length_unit) units.set_length_unit(c->currentIndex());
  // The focus goes back to the active child whether or not a unit was set, so the next keys reach
  // the document and not the combo box.
  focus_active_child();
}

int CMainFrame::MeasureMagnificationComboWidth() const {
  const QFontMetrics fm(font());
  const int arrow = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, this);
  const int pad = ui::scale96(12, this);
  // The "ids_na" text gets room for two arrows where the names below get one, so it can decide the
  // width when the names are short.
  int width = std::max(ui::scale96(80, this), fm.horizontalAdvance(tr_key(u"ids_na")) + pad + 2 * arrow);
  int text = fm.horizontalAdvance(tr_key(u"ids_na"));
  if (magnification)
    for (int i = 0; i < magnification->named_count(); ++i) {
      const int name = fm.horizontalAdvance(QString::fromUtf16(magnification->entries[i].name));
      width = std::max(width, name + pad + arrow);
      text = std::max(text, name);
    }
  return std::max(width, combo_width_for_text(this, text));
}

// With rebuild the items are made anew; without it only the selection is brought up to date. The
// named entries keep their index and the "ids_na" item follows them: three names take 0 to 2 and
// it takes 3.
void CMainFrame::FillMagnificationCombo(bool rebuild) {
  QComboBox* c = toolbar_combo(kMagnificationCombo);
  if (!c) return;
  const int n = magnification ? magnification->named_count() : 0;
  if (rebuild) {
    c->clear();
    for (int i = 0; i < n; ++i) c->addItem(QString::fromUtf16(magnification->entries[i].name));
    c->addItem(tr_key(u"ids_na"));
  }
  const int sel = magnification ? magnification->selected : -1;
  const bool named = sel >= 0 && sel < kMagnificationEntries && magnification->entries[sel].name[0] != 0;
  // A missing, unnamed or out-of-range selection falls back to the last item, which is the
  // "ids_na" one.
  c->setCurrentIndex(named && sel < c->count() ? sel : c->count() - 1);
  c->update();
}

// Makes the length unit recorded with the selected magnification the current one, matched by
// abbreviation. An entry without a name or a unit changes nothing, nor does a unit that is not in
// use.
void CMainFrame::ApplyMagnificationUnit() {
  if (!magnification) return;
  const int sel = magnification->selected;
  if (sel < 0 || sel >= kMagnificationEntries) return;
  const MagnificationEntry& e = magnification->entries[sel];
  if (!e.name[0] || !e.unit[0]) return;
  const std::u16string abbreviation(e.unit);
  const std::vector<UnitText> v = used_units();
  QComboBox* c = toolbar_combo(kUnitCombo);
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i].abbreviation != abbreviation) continue;
    // The combo box may have been taken off the toolbar; the unit is set all the same.
    if (c) c->setCurrentIndex(static_cast<int>(i));
    if (units.set_length_unit) units.set_length_unit(static_cast<int>(i));
  }
}

void CMainFrame::OnMagnificationSelected() {
  QComboBox* c = toolbar_combo(kMagnificationCombo);
  if (c && c->currentIndex() >= 0 && magnification) {
    const int i = c->currentIndex();
    // The bound is tested before the entry is read, because the "ids_na" item can sit one past the
    // last entry when all are named. An item without a named entry is stored as -1.
    magnification->selected = (i > kMagnificationEntries - 1 || !magnification->entries[i].name[0]) ? -1 : i;
    ApplyMagnificationUnit();
    if (current_video_frame != ui::Hwnd::null) ui::PostMessage(current_video_frame, msg::kUnitsChanged, 0, 1);
  }
  focus_active_child();
}

ui::LRESULT CMainFrame::OnUnitsChanged(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  // Only wParam 1 rebuilds the list. The combo box is brought up to date before the unit is
  // applied, and the message is then posted on to the video frame with the same parameters.
  FillMagnificationCombo(m.wParam == 1);
  ApplyMagnificationUnit();
  if (current_video_frame != ui::Hwnd::null)
    ui::PostMessage(current_video_frame, msg::kUnitsChanged, m.wParam, m.lParam);
  return 0;
}

ui::LRESULT CMainFrame::OnUnitEvent(ui::Message& m) {
  handled.emplace_back(m.id, m.wParam);
  // Value 17 refills the list, which also selects the current unit; other values only move the
  // selection.
  if (m.wParam == 17) FillUnitCombo();
  else SelectCurrentUnit();
  return 0;
}

// Stores the text as shown, in the current language, since ResetToolbar looks it up among the
// translated items. With no selection "NA" is stored.
void CMainFrame::OnImageTypeSelected() {
  QComboBox* c = toolbar_combo(kImageTypeCombo);
  const QString text = c && c->currentIndex() >= 0 && !c->currentText().isEmpty() ? c->currentText()
                                                                                  : QStringLiteral("NA");
  kbase::SettingsStore::instance().WriteProfileString(u"Settings", u"ImageType", text.toStdU16String());
}

void CMainFrame::OnTargetSelected() {
  QComboBox* c = toolbar_combo(kTargetCombo);
  const int i = c ? c->currentIndex() : -1;
  const int names = targets ? static_cast<int>(targets->size()) : 0;
  // Only an index within the target names stands for a name; any other item, or no selection, is
  // stored as "NA".
  const std::u16string target = (i < 0 || i >= names) ? std::u16string(u"NA") : (*targets)[static_cast<std::size_t>(i)];
  if (current_target) *current_target = target;
  kbase::SettingsStore::instance().WriteProfileString(u"Settings", u"Target", target);
}

// Target > Target: the toolbar's list opens for a choice (the toolbar shown first when it was
// hidden); the chosen item comes back as the list's selection.
void CMainFrame::OnTargetMenu() {
  QComboBox* c = toolbar_combo(kTargetCombo);
  if (!c) return;
  if (toolbar_ && toolbar_->isHidden()) toolbar_->show();
  c->setFocus(Qt::ShortcutFocusReason);
  c->showPopup();
}

// Builds the edition's menu and fits it to the widget clicked: the toolbar adds a reset item, the
// frame and menu bar keep the menu as it is, and anywhere else, or with no widget, the last two
// entries go.
QMenu* CMainFrame::ToolbarContextMenu(QWidget* clicked) {
  QMenu* m = ui::build_popup(
      resource_ == 129 ? std::span<const ui::MenuEntry>(kMenu370) : std::span<const ui::MenuEntry>(kMenu416), 0, this);
  if (!m) return nullptr;
  const bool on_toolbar = clicked && toolbar_ && (clicked == toolbar_ || toolbar_->isAncestorOf(clicked));
  const bool on_bar_area = clicked && (clicked == this || clicked == menuBar() || menuBar()->isAncestorOf(clicked));
  if (on_toolbar) {
    m->addSeparator();
    m->addAction(ui::make_command_action(30203, tr_key(u"ids_toolbarreset"), m));
  } else if (!on_bar_area && m->actions().size() > 2) {
    // The list is copied before anything is removed, so size() - 2 still names the second-last
    // entry after the last one has gone.
    const auto acts = m->actions();
    m->removeAction(acts[acts.size() - 1]);
    m->removeAction(acts[acts.size() - 2]);
  }
  ui::translate_menu(m);
  ui::update_menu(m);
  return m;
}

// Qt passes no widget to this call, so the one under the mouse pointer is looked up.
QMenu* CMainFrame::createPopupMenu() { return ToolbarContextMenu(QApplication::widgetAt(QCursor::pos())); }

QString CMainFrame::ToolbarButtonToolTip(std::uint32_t cid, const QString& button_text) const {
  if (auto it = tooltip_keys.find(cid); it != tooltip_keys.end()) {
    const QString t = QString::fromUtf16(tavrin_string(it->second.toStdU16String()));
    // An empty translation counts as none, and the tip is then derived from the button's text.
    if (!t.isEmpty()) return t;
  }
  return ui::tooltip_from_button_text(button_text);
}

void CMainFrame::set_zoom_combo_text(unsigned numerator, unsigned denominator) {
  if (denominator == 0) return;
  // MulDiv rounds to the nearest whole number: 1/3 shows as "33%" and 2/3 as "67%".
  const QString t = QStringLiteral("%1%").arg(MulDiv(static_cast<int>(numerator), 100, static_cast<int>(denominator)));
  // A repeated report of the same zoom ends here, so it does not overwrite what the user is
  // typing.
  if (t == zoom_text) return;
  zoom_text = t;
  if (zoom_combo_) zoom_combo_->setEditText(t);
}

void CMainFrame::ApplyZoomComboText(bool from_edit) {
  if (!zoom_combo_) return;
  const QString text = (from_edit || zoom_combo_->currentIndex() < 0)
                           ? zoom_combo_->currentText()
                           : zoom_combo_->itemText(zoom_combo_->currentIndex());
  // The text is recorded before it is parsed. After a refused entry such as "abc", the next
  // reported zoom differs from zoom_text and so replaces it in the box.
  zoom_text = text;
  const std::optional<int> z = parse_zoom_text(text);
  if (!z || !active_child()) return;
  // The sink gets a percentage, or the negative number of a fit mode from parse_zoom_text.
  if (zoom_sink) zoom_sink(*z);
}

void CMainFrame::OnZoomCommand() { ApplyZoomComboText(true); }

void CMainFrame::OnZoomSelected() {
  ApplyZoomComboText(false);
  focus_active_child();
}

}  // namespace kapp

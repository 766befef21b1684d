/*
 * Shows the miscellaneous preferences as one option tree and carries them between the rows, the
 * in-memory startup settings, the settings store and the running program. The constructor reads
 * the page's own values, and the first UpdateData call builds the rows before Load fills them or
 * Save reads them back. Leaving the page runs Save, while Apply runs Save and then WriteApplied,
 * which stores the values that Save left in memory. Both write through write_int and write_string,
 * which keep the first failure in write_error_ until report_write_failures shows and clears it.
 * Row pointers stay null for rows the current edition does not have.
 */
#include "app/prefs/misc_page.h"

#include <QApplication>
#include <QGridLayout>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "kit/branding.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "kit/prefs_host.h"
#include "kit/startup_settings.h"
#include "measure/settings/drawing_settings.h"
#include "outside/plexara/plexara.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/text.h"
#include "platform/ui/message_box.h"

namespace kapp {

namespace {

constexpr ui::DialogTemplate kMiscTemplate{kMiscPageTemplate, u"IDD_MISC", u"Misc", {}};

constexpr char16_t kSettings[] = u"Settings";

QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
QString q(const std::u16string& s) { return QString::fromStdU16String(s); }
// Joins two translated texts as "first (second)", for instance a caption followed by its note or
// unit.
QString both(const char16_t* a, const char16_t* b) {
  return q(kbase::format(u"%s (%s)", tavrin_string(a), tavrin_string(b)));
}

// The icons of the tree's image list, in list order; a group or value item names its icon by number.
constexpr int kIconsAll[] = {kIconFirst,        kIconValue,           kIconFile,
                             kIconPrivacy,      kIconLanguage,        kIconSidebar,
                             kIconUiStyle,      kIconOpencl,          kIconTemperatureUnit,
                             kIconStitch,       kIconSidebarSections, kIconStitchScroll,
                             kIconAutoExposure, kIconPolicy,          kIconTimestamp,
                             kIconZoom};
// Appended after the common icons, so a common icon has the same position in both editions and the
// first one here lands at position 16.
constexpr int kIconsMicro[] = {kIconWhiteBalance, kIconOwnFormat, kIconCursor, kIconCross,     kIconCursorType,
                               kIconExternal,     kIconExport,    kIconEdf,    kIconEdfMethod, kIconEdfSize};

// The camera sidebar's sections: label key, section id (0: always shown, not switchable), edition.
enum class Ed { all, micro, astro };
// One row of the sections group. A nonzero id is both the item's user value and the name of its
// stored value, so changing an id loses the user's saved choice.
struct SectionRow {
  const char16_t* key;
  int id;
  Ed edition;
};
// Array order is display order and can differ from the ids: the "ids_af" row comes third but is
// stored under the name "27".
constexpr SectionRow kSidebarSections[] = {
    {u"ids_capres", 0, Ed::all},          {u"ids_expandgain", 0, Ed::all},  {u"ids_af", 27, Ed::all},
    {u"ids_bitdepth", 2, Ed::all},        {u"ids_pxf", 24, Ed::all},        {u"ids_whitebalance", 3, Ed::all},
    {u"ids_blackbalance", 23, Ed::micro}, {u"ids_coloradjust", 4, Ed::all}, {u"ids_power", 5, Ed::all},
    {u"ids_framerate", 6, Ed::all},       {u"ids_bpsmb", 20, Ed::all},      {u"ids_codec", 30, Ed::all},
    {u"ids_colorgray", 7, Ed::all},       {u"ids_flip", 8, Ed::all},        {u"ids_rotate", 9, Ed::all},
    {u"ids_sampling", 10, Ed::all},       {u"ids_roi", 11, Ed::all},        {u"ids_digbin", 12, Ed::all},
    {u"ids_histogram", 13, Ed::all},      {u"ids_dfc", 14, Ed::all},        {u"ids_ffc", 25, Ed::all},
    {u"ids_bl", 15, Ed::astro},           {u"ids_cvtgain", 22, Ed::astro},  {u"ids_livestack", 16, Ed::astro},
    {u"ids_cool", 17, Ed::all},           {u"ids_heat", 29, Ed::all},       {u"ids_sharpen", 26, Ed::all},
    {u"ids_denoise", 28, Ed::all},        {u"ids_misc", 18, Ed::all},       {u"ids_preset", 19, Ed::all},
    {u"ids_propfmt", 21, Ed::all},
};

// The second test covers both single editions: for a micro row the left side is false, which
// equals astronomy only when astronomy is false.
bool in_edition(Ed e, bool astronomy) { return e == Ed::all || (e == Ed::astro) == astronomy; }

// The visual styles by number.
constexpr const char16_t* kStyleNames[kUiStyleCount] = {
    u"Windows", u"Windows 7",          u"Visual Studio 2008", u"Luna Blue", u"Obsidian Black",  u"Aqua",
    u"Silver",  u"Visual Studio 2005", u"Office 2003",        u"Office XP", u"Visual Studio 97"};

// Indexed by the crosshair setting plus one, so -1 is "ids_none" and 5 is "ids_cross9". The entry
// count has to match kCrossMin to kCrossMax.
constexpr const char16_t* kCrossKeys[] = {u"ids_none",   u"ids_crosssingle", u"ids_cross1", u"ids_cross3",
                                          u"ids_cross5", u"ids_cross7",      u"ids_cross9"};
constexpr const char16_t* kCursorKeys[] = {u"ids_cursorcross", u"ids_cursorcrosshair", u"ids_cursorpoint",
                                           u"ids_cursornull"};
// The setting stores the position in this list, not the percentage, so reordering the entries
// would change the meaning of saved values. Position 3, the default, is 25%.
constexpr const char16_t* kEdfSizes[] = {u"40%", u"35%", u"30%", u"25%", u"20%", u"15%", u"10%"};

// Row limits.
constexpr int kAeTimeMin = 10, kAeTimeMax = 5000;
// In percent, as is the upper limit from ae_gain_max.
constexpr int kAeGainMin = 100;
constexpr int kAeThresholdMin = 2, kAeThresholdMax = 15, kAeThresholdDefault = 5;
constexpr int kRecentMin = 0, kRecentMax = 8;
constexpr int kCrossMin = -1, kCrossMax = 5;

// Ten times the default gain. Save narrows an accepted gain to 16 bits, so this limit has to stay
// at or below 65535.
int ae_gain_max() { return 10 * static_cast<int>(DefaultAeMaxGain); }

}  // namespace

// Removes the keyboard-shortcut marks from a menu-style text: "&Flip" becomes "Flip" and "A && B"
// becomes "A & B". A single mark at the very end is dropped too.
QString StripAccelerators(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'&') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == u'&') {
      out += u'&';
      ++i;
    }
  }
  return out;
}

const ui::MessageTable CMiscPage::kMessages =
    ui::message_table<CMiscPage>(&ui::Dialog::kMessages, {{msg::kTreeOptionChanged, &CMiscPage::OnOptionChanged}});

// Reads the page's own values but inserts no rows; that waits for the first UpdateData call.
CMiscPage::CMiscPage() : ui::PropertyPage(kMiscTemplate) {
  set_title(tr_key(u"ids_misc"));
  tree_ = new CTreeOptionsCtrl(kMiscTreeId, this);
  // The cast is unchecked, so the page's layout has to be a grid layout.
  static_cast<QGridLayout*>(layout())->addWidget(tree_, 0, 0);
  auto& store = kbase::SettingsStore::instance();
  splash = store.GetProfileInt(kSettings, u"SplashWnd", 1) != 0;
  screen_saver = store.GetProfileInt(kSettings, u"ScreenSaver", 1) != 0;
  // One member serves a different option in each edition. WriteApplied picks the key by the same
  // test, and the two spellings have to stay identical or the saved choice is not found again.
  focus_new_or_remind = store.GetProfileInt(kSettings, IsAstronomyEdition ? u"FousNew" : u"RemindSaveNotSft", 1) != 0;
  language_name = store.GetProfileString(kSettings, u"LanguageName", u"auto");
  clear_recent_files = store.GetProfileInt(kSettings, u"ClearRecentFiles", 0) != 0;
  // Missing means on, as the exit sequence reads it: a page that only shows the option must not
  // turn it off.
  restore_directory = store.GetProfileInt(kSettings, u"SaveCurrentDirectory", 1) != 0;
  // The host's live limit wins when it supplies one; otherwise the value from the startup settings
  // is shown. WriteApplied compares against the same source.
  const auto& limit = preferences_host().recent_file_limit;
  recent_limit = limit ? limit() : startup_settings().recent.MaxRecentFiles;
}

CMiscPage::~CMiscPage() = default;

bool CMiscPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  UpdateData(false);
  return true;
}

// Only a change reported by this page's own tree marks the page as modified; the message carries
// the control's id in wParam.
ui::LRESULT CMiscPage::OnOptionChanged(ui::Message& m) {
  if (m.wParam == static_cast<ui::WPARAM>(kMiscTreeId)) SetModified(true);
  return 0;
}

// Drops the row pointers together with the rows and clears built_, so a later UpdateData builds a
// new tree instead of using pointers to deleted items.
void CMiscPage::OnDestroy() {
  tree_->DeleteAllOptionItems();
  built_ = false;
  items_ = {};
  SidebarSectionItems.clear();
}

// Building here, for either direction, means that Load and Save can rely on the rows being there.
bool CMiscPage::UpdateData(bool save) {
  if (!built_) Build();
  if (!save) {
    Load();
    return true;
  }
  write_error_.clear();
  const bool ok = Save();
  // The report comes first in the expression so that a failed write is still shown when Save
  // stopped early on a value out of range.
  return report_write_failures() && ok;
}

bool CMiscPage::OnKillActive() {
  // A number still being typed lives in the open editor; committing it first lets Save read it
  // from the row.
  tree_->CommitEditor();
  return UpdateData(true);
}

bool CMiscPage::OnApply() {
  if (!ui::PropertyPage::OnApply()) return false;
  tree_->CommitEditor();
  write_error_.clear();
  // WriteApplied runs only after UpdateData succeeded, because it stores what Save has just put in
  // memory. Its own result is dropped by the comma, and the report that follows decides whether
  // Apply succeeded.
  if (UpdateData(true) && (WriteApplied(), report_write_failures())) return true;
  SetModified(true);  // not applied: Apply stays on
  return false;
}

// ---- building ----------------------------------------------------------------------------------

void CMiscPage::Build() {
  // Rows are inserted in display order. Options without a page member get their state here,
  // straight from the store or the startup settings; Load later fills the value texts and the rows
  // it exchanges.
  const bool astro = IsAstronomyEdition;
  CTreeOptionsCtrl& t = *tree_;
  auto& store = kbase::SettingsStore::instance();
  StartupSettings& s = startup_settings();

  // The image list: the positions are the images the rows name.
  std::vector<int> icons(std::begin(kIconsAll), std::end(kIconsAll));
  if (!astro) icons.insert(icons.end(), std::begin(kIconsMicro), std::end(kIconsMicro));
  std::vector<QIcon> images;
  const QStyle::StandardPixmap kLook[] = {QStyle::SP_DirIcon,      QStyle::SP_FileIcon,    QStyle::SP_DriveHDIcon,
                                          QStyle::SP_ComputerIcon, QStyle::SP_DesktopIcon, QStyle::SP_DirOpenIcon};
  // Six standard pictures are reused in turn, so position 7 shows the same picture as position 1.
  // Only the positions matter to the rows.
  for (std::size_t i = 0; i < icons.size(); ++i) images.push_back(style()->standardIcon(kLook[i % std::size(kLook)]));
  const int small = style()->pixelMetric(QStyle::PM_SmallIconSize);
  t.SetImageList(std::move(images), QSize(small, small));
  // Turns an icon number into its position in the image list, for example kIconFile into 2. A
  // number that is not in this edition's list falls back to position 0.
  auto img = [&](int icon) {
    const auto it = std::find(icons.begin(), icons.end(), icon);
    return it == icons.end() ? 0 : static_cast<int>(it - icons.begin());
  };
  // Each group is also remembered, so that all of them can be opened once the tree is complete.
  auto group = [&](const QString& text, int icon, QTreeWidgetItem* parent = nullptr) {
    QTreeWidgetItem* g = t.InsertGroup(text, img(icon), parent);
    items_.groups.push_back(g);
    return g;
  };
  // The user value is 0 here; only the switchable sidebar sections carry a nonzero one, their
  // section id.
  auto check = [&](const char16_t* key, QTreeWidgetItem* parent, bool on) {
    return t.InsertCheckBox(tr_key(key), parent, on, 0);
  };
  // The row whose position equals selected is switched on. A number outside the list would leave
  // the group with no choice, which is why stored numbers are clamped before they get here.
  auto radios = [&](QTreeWidgetItem* parent, const std::vector<QString>& labels, int selected) {
    for (int i = 0; i < static_cast<int>(labels.size()); ++i)
      t.InsertRadioButton(labels[std::size_t(i)], parent, i == selected);
  };
  // The format has to take its arguments in this order: caption, range word, low, high, default
  // word, default. For the threshold that gives "caption (range:[2, 15], default:5)".
  auto range_label = [](const char16_t* key, int lo, int hi, const char16_t* fmt, int def) {
    return q(kbase::format(fmt, tavrin_string(key), tavrin_string(u"ids_range"), unsigned(lo), unsigned(hi),
                           tavrin_string(u"ids_default"), unsigned(def)));
  };

  // The rows in order.
  items_.splash = check(u"ids_miscsplash", nullptr, splash);
  items_.screensaver = check(u"ids_miscscreensaver", nullptr, screen_saver);
  if (astro) items_.focus_new = check(u"ids_fnew", nullptr, focus_new_or_remind);
  if (!astro) {
    items_.wb_group = group(both(u"ids_whitebalance", u"ids_miscte"), kIconWhiteBalance);
    radios(items_.wb_group, {tr_key(u"ids_temptint"), tr_key(u"ids_rgbgain")}, s.first.RGBGain ? 1 : 0);
  }
  QTreeWidgetItem* ae = group(tr_key(u"ids_autoe"), kIconAutoExposure);
  // The position of a row is the policy number that Save stores, so these four labels have to keep
  // their order.
  items_.policy_group = group(tr_key(u"ids_policy"), kIconPolicy, ae);
  radios(items_.policy_group,
         {tr_key(u"ids_ae0"), both(u"ids_ae1", u"ids_default"), tr_key(u"ids_ae2"), tr_key(u"ids_ae3")},
         std::clamp(s.first.AutoExpoPolicy, 0, 3));
  // The label shows the same limits that check_range enforces in Save. The value itself is put in
  // by Load.
  items_.ae_time = t.InsertItem(
      range_label(u"ids_aeexpmax", kAeTimeMin, kAeTimeMax, u"%s (%s:[%u, %u], %s:%ums)", int(DefaultAeMaxExposure)),
      img(kIconValue), ae);
  t.AttachEditor(items_.ae_time, runtime_class<CTreeOptionsNumEdit>());
  t.record(items_.ae_time)->kind = OptionItemKind::numeric;
  items_.ae_gain = t.InsertItem(
      range_label(u"ids_aegainmax", kAeGainMin, ae_gain_max(), u"%s (%s:[%u, %u], %s:%u%%)", int(DefaultAeMaxGain)),
      img(kIconValue), ae);
  t.AttachEditor(items_.ae_gain, runtime_class<CTreeOptionsNumEdit>());
  t.record(items_.ae_gain)->kind = OptionItemKind::numeric;
  items_.ae_threshold = t.InsertItem(
      range_label(u"ids_threshold", kAeThresholdMin, kAeThresholdMax, u"%s (%s:[%u, %u], %s:%u)", kAeThresholdDefault),
      img(kIconValue), ae);
  t.AttachEditor(items_.ae_threshold, runtime_class<CTreeOptionsNumEdit>());
  // The threshold row has a spin control class besides its number editor, whereas exposure time
  // and gain have the number editor alone.
  t.record(items_.ae_threshold)->second_class = runtime_class<CTreeOptionsSpinCtrlAeThreshold>();
  t.record(items_.ae_threshold)->kind = OptionItemKind::spin;

  if (!astro) {
    QTreeWidgetItem* kvq = group(tr_key(u"ids_misckvq"), kIconOwnFormat);
    // Shares focus_new_or_remind with the astronomy edition's focus row; the two rows never exist
    // in the same tree.
    items_.remind = check(u"ids_misckvqremind", kvq, focus_new_or_remind);
    items_.bmp = check(u"ids_miscbmp", kvq, store.GetProfileInt(u"Auto", u"BMP", 0) != 0);
    items_.csv_utf8 = check(u"ids_csvutf8", kvq, store.GetProfileInt(kSettings, u"CSVUTF8", 0) != 0);
  }
  QTreeWidgetItem* ts = group(tr_key(u"ids_timestamp"), kIconTimestamp);
  items_.timestamp_txt = check(u"ids_timestamptxt", ts, store.GetProfileInt(u"Timestamp", u"Txt", 0) != 0);

  // Celsius is the first row, so a true Centigrade setting maps to position 0. Save turns it back
  // the same way.
  items_.unit_group = group(tr_key(u"ids_tempunit"), kIconTemperatureUnit);
  radios(items_.unit_group, {both(u"ids_celsius", u"ids_ucelsius"), both(u"ids_fahrenheit", u"ids_ufahrenheit")},
         s.first.Centigrade ? 0 : 1);

  QTreeWidgetItem* side = group(tr_key(u"ids_miscsidebar"), kIconSidebar);
  if (!astro) items_.pane_measure = check(u"ids_miscsidebarmeasurement", side, s.first.AutoMeasurePane != 0);
  items_.pane_folders = check(u"ids_miscsidebarfolders", side, s.first.AutoFoldersPane != 0);
  items_.pane_browse = check(u"ids_miscsidebarbrowse", side, s.first.DblclickFolders != 0);
  items_.pane_camera = check(u"ids_miscsidebarcamerastartup", side, s.first.StartupCameraPane != 0);

  QTreeWidgetItem* stitch = group(both(u"ids_stitch", u"ids_video"), kIconStitch);
  items_.stitch_crop = check(u"ids_stitchautocrop", stitch, store.GetProfileInt(u"Stitch", u"AutoCrop", 1) != 0);
  items_.stitch_expo = check(u"ids_stitchexpdis", stitch, store.GetProfileInt(u"Stitch", u"DisableAutoExpo", 1) != 0);
  items_.stitch_res = check(u"ids_stitchres", stitch, store.GetProfileInt(u"Stitch", u"Res", 1) != 0);
  items_.stitch_scroll = group(tr_key(u"ids_stitchscroll"), kIconStitchScroll, stitch);
  // Also inverted: a true ScrollMode selects the first row, position 0, and Save stores 1 for that
  // row.
  radios(items_.stitch_scroll, {tr_key(u"ids_aggr"), tr_key(u"ids_pasi")}, s.grid.ScrollMode ? 0 : 1);

  if (!astro) {
    QTreeWidgetItem* edf = group(both(u"ids_edf", u"ids_video"), kIconEdf);
    items_.edf_expo = check(u"ids_edfexpdis", edf, store.GetProfileInt(u"EDF", u"DisableAutoExpo", 1) != 0);
    items_.edf_res = check(u"ids_edfres", edf, store.GetProfileInt(u"EDF", u"Res", 1) != 0);
    items_.edf_method = group(tr_key(u"ids_edfmethod") + QLatin1Char(':'), kIconEdfMethod, edf);
    radios(items_.edf_method, {tr_key(u"ids_edfc"), tr_key(u"ids_edfw"), tr_key(u"ids_edfs")},
           std::clamp(store.GetProfileInt(u"EDF", u"Method", 0), 0, 2));
    items_.edf_size = group(tr_key(u"ids_edfsize"), kIconEdfSize, edf);
    std::vector<QString> sizes;
    for (const char16_t* p : kEdfSizes) sizes.push_back(QString::fromUtf16(p));
    radios(items_.edf_size, sizes, std::clamp(store.GetProfileInt(u"EDF", u"Size", 3), 0, 6));

    QTreeWidgetItem* exp = group(tr_key(u"ids_exportmea"), kIconExport);
    items_.export_dlg = check(u"ids_exportshowdlg", exp, store.GetProfileInt(u"ExportOptions", u"ShowDlg", 1) != 0);
    QTreeWidgetItem* ext = group(tr_key(u"ids_external"), kIconExternal);
    items_.external = t.InsertItem(tr_key(u"ids_exe"), img(kIconFile), ext);
    t.AttachFileEditor(items_.external, runtime_class<CTreeOptionsEditExternal>());
  }

  items_.zoom_group = group(tr_key(u"ids_zoom"), kIconZoom);
  radios(items_.zoom_group, {tr_key(u"ids_zoomnoctrl"), tr_key(u"ids_zoomctrl")}, s.first.CtrlZoom ? 1 : 0);

  QTreeWidgetItem* sections = group(tr_key(u"ids_shcsidebar"), kIconSidebarSections);
  // Sections with id 0 are kept apart so that they can be shown checked and then disabled. They
  // stay out of SidebarSectionItems, so Save writes nothing for them.
  std::vector<QTreeWidgetItem*> fixed;
  for (const SectionRow& r : kSidebarSections) {
    if (!in_edition(r.edition, astro)) continue;
    const QString label = StripAccelerators(tr_key(r.key));
    if (r.id == 0) {
      fixed.push_back(t.InsertCheckBox(label, sections, true, 0));
    } else {
      // The section id travels as the item's user value. Save reads it back from there, so the
      // list needs no second table of ids.
      SidebarSectionItems.push_back(
          t.InsertCheckBox(label, sections, camera_sidebar_section_enabled(r.id), static_cast<std::uintptr_t>(r.id)));
    }
  }
  for (QTreeWidgetItem* f : fixed) t.EnableCheckBox(f, false);

  if (!astro) {
    QTreeWidgetItem* cursor = group(tr_key(u"ids_cursor"), kIconCursor);
    items_.cross_group = group(tr_key(u"ids_cursorcross"), kIconCross, cursor);
    std::vector<QString> cross;
    for (const char16_t* k : kCrossKeys) cross.push_back(tr_key(k));
    // Shifts the range -1 to 5 onto rows 0 to 6: a stored 2 selects row 3, "ids_cross5". The clamp
    // keeps a damaged setting from selecting no row.
    radios(items_.cross_group, cross, std::clamp(s.grid.hv, kCrossMin, kCrossMax) + 1);
    items_.cursor_type_group = group(tr_key(u"ids_type"), kIconCursorType, cursor);
    std::vector<QString> types;
    for (const char16_t* k : kCursorKeys) types.push_back(tr_key(k));
    radios(items_.cursor_type_group, types, std::clamp(kmeasure::Drawing().cursor, 0, 3));
  }

  items_.style_group = group(tr_key(u"ids_miscuistyle"), kIconUiStyle);
  std::vector<QString> styles;
  for (const char16_t* n : kStyleNames) styles.push_back(QString::fromUtf16(n));
  radios(items_.style_group, styles, current_ui_style());

  // Languages: "auto" first, then every language offered, by its names.
  items_.language_group = group(both(u"ids_misclang", u"ids_miscte"), kIconLanguage);
  // Becomes true at the first match and blocks later ones, so at most one row is selected even if
  // a name occurs twice in the list.
  bool matched = language_name == u"auto";
  t.InsertRadioButton(tr_key(u"ids_default"), items_.language_group, matched);
  for (const TavrinLanguage* l = tavrin_list(); l && l->name; ++l) {
    // Save counts rows with the same test. If the two loops skipped different entries, a chosen
    // row would be stored as another language.
    if (!l->available) continue;
    const std::u16string native = l->native_name ? l->native_name : u"";
    const std::u16string display = l->display_name ? l->display_name : u"";
    const QString label = native.empty() ? q(display) : q(kbase::format(u"%s (%s)", display, native));
    const bool hit = !matched && language_name == l->name;
    matched = matched || hit;
    t.InsertRadioButton(label, items_.language_group, hit);
  }
  // A stored language that is not offered selects the default row, and the next save then stores
  // "auto".
  if (!matched) t.SelectRadioIndex(items_.language_group, 0);

  // OpenCL, when the image-processing library has it.
  items_.opencl_group = group(both(u"ids_miscopencl", u"ids_miscte"), kIconOpencl);
  // Remembered for Save: without OpenCL support the group holds two disabled placeholder rows
  // whose state must not be stored.
  opencl_list_ = trevo_has_opencl();
  if (opencl_list_) {
    opencl_devices_ = trevo_opencl_enum_device();
    const bool in_use = trevo_use_opencl();
    int current = -1;
    if (in_use && !opencl_devices_.empty()) {
      const std::string wanted = kbase::u16_to_utf8(store.GetProfileString(kSettings, u"OpenclDev", u""));
      // When OpenCL is in use but the stored device name is empty or no longer present, the first
      // device is shown as chosen.
      current = 0;
      for (std::size_t i = 0; i < opencl_devices_.size(); ++i)
        if (!wanted.empty() && opencl_devices_[i] == wanted) current = static_cast<int>(i);
    }
    // Row 0 is "no" and device i sits in row i + 1; with two devices, the second one is row 2.
    // Save subtracts the one again.
    t.InsertRadioButton(tr_key(u"ids_no"), items_.opencl_group, !in_use);
    for (std::size_t i = 0; i < opencl_devices_.size(); ++i)
      t.InsertRadioButton(q(kbase::format(u"%s (%hs)", tavrin_string(u"ids_yes"), opencl_devices_[i])),
                          items_.opencl_group, static_cast<int>(i) == current);
  } else {
    t.EnableRadio(t.InsertRadioButton(tr_key(u"ids_no"), items_.opencl_group, true), false);
    t.EnableRadio(t.InsertRadioButton(tr_key(u"ids_yes"), items_.opencl_group, false), false);
  }

  QTreeWidgetItem* privacy = group(tr_key(u"ids_miscprivacy"), kIconPrivacy);
  items_.recent = t.InsertItem(tr_key(u"ids_miscrecent"), img(kIconValue), privacy);
  t.AttachSpinEditor(items_.recent, runtime_class<CTreeOptionsSpinCtrlRecentFiles>());
  items_.clear_recent = check(u"ids_miscclear", privacy, clear_recent_files);
  items_.restore_dir = check(u"ids_miscrestore", privacy, restore_directory);

  // Every group open, the list at its top.
  for (QTreeWidgetItem* g : items_.groups) g->setExpanded(true);
  t.scrollToTop();
  // As wide as its longest row, so that no option's text is cut, with room for a value's editor
  // to grow by a few digits: the sheet grows to the page.
  const int widest = t.widest_row() + t.verticalScrollBar()->sizeHint().width() + 2 * t.frameWidth() +
                     4 * t.fontMetrics().horizontalAdvance(u'0');
  const QScreen* screen = t.screen();
  // On a screen 1920 pixels wide the tree asks for at most 1440. Without a screen to measure, the
  // full width is used.
  t.setMinimumWidth(screen ? std::min(widest, screen->availableGeometry().width() * 3 / 4) : widest);
  // Set last, once every row pointer that this edition uses is filled.
  built_ = true;
}

// ---- exchange ----------------------------------------------------------------------------------

void CMiscPage::Load() {
  // Copies values into the rows and changes no setting. Rows whose state Build took directly from
  // the store are not refreshed here.
  CTreeOptionsCtrl& t = *tree_;
  DataExchange dx{false};
  StartupSettings& s = startup_settings();
  ExchangeTreeCheck(dx, t, items_.splash, splash);
  ExchangeTreeCheck(dx, t, items_.screensaver, screen_saver);
  if (items_.focus_new) ExchangeTreeCheck(dx, t, items_.focus_new, focus_new_or_remind);
  if (items_.remind) ExchangeTreeCheck(dx, t, items_.remind, focus_new_or_remind);
  // The settings hold these flags as ints while the exchange takes a bool by reference, so it gets
  // a local copy. A row missing in this edition is skipped.
  auto load_flag = [&](QTreeWidgetItem* item, int& flag) {
    if (!item) return;
    bool on = flag != 0;
    ExchangeTreeCheck(dx, t, item, on);
  };
  load_flag(items_.pane_measure, s.first.AutoMeasurePane);
  load_flag(items_.pane_folders, s.first.AutoFoldersPane);
  load_flag(items_.pane_browse, s.first.DblclickFolders);
  load_flag(items_.pane_camera, s.first.StartupCameraPane);
  ExchangeTreeCheck(dx, t, items_.clear_recent, clear_recent_files);
  ExchangeTreeCheck(dx, t, items_.restore_dir, restore_directory);
  int style = current_ui_style();
  ExchangeTreeRadio(dx, t, items_.style_group, style);
  ExchangeTreeInt(dx, t, items_.recent, recent_limit);
  if (items_.external) t.SetItemValueText(items_.external, q(s.first.External));
  // Local ints stand in for the settings because the exchange works through an int reference and
  // the gain is stored as a 16-bit number.
  int time = s.first.AeMaxExpTime, gain = s.first.AeMaxGain, threshold = s.first.AeThreshold;
  ExchangeTreeInt(dx, t, items_.ae_time, time);
  ExchangeTreeInt(dx, t, items_.ae_gain, gain);
  ExchangeTreeInt(dx, t, items_.ae_threshold, threshold);
}

// A failed write does not stop the ones after it, and only the first failure is kept for the user.
// A failure without a message gets a fixed text, because an empty write_error_ means that nothing
// failed.
void CMiscPage::write_int(std::u16string_view section, std::u16string_view name, int value) {
  const kbase::StoreResult r = kbase::SettingsStore::instance().WriteProfileInt(section, name, value);
  if (!r && write_error_.empty()) write_error_ = r.message.empty() ? std::string("write failed") : r.message;
}

void CMiscPage::write_string(std::u16string_view section, std::u16string_view name, std::u16string_view value) {
  const kbase::StoreResult r = kbase::SettingsStore::instance().WriteProfileString(section, name, value);
  if (!r && write_error_.empty()) write_error_ = r.message.empty() ? std::string("write failed") : r.message;
}

bool CMiscPage::report_write_failures() {
  // Returns true when there is nothing to report. Otherwise the text is cleared after being shown,
  // so that one failure does not appear twice.
  if (write_error_.empty()) return true;
  ui::MessageBox(q(kbase::format(tavrin_string(u"ids_settingsnotsaved"), write_error_)), ui::MB_OK | ui::MB_ICONWARNING,
                 this);
  write_error_.clear();
  return false;
}

// Both limits are allowed values. On failure the offending row is selected before the message
// appears, so the user sees which number to correct.
bool CMiscPage::check_range(QTreeWidgetItem* item, int value, int lo, int hi) {
  if (value >= lo && value <= hi) return true;
  tree_->setCurrentItem(item);
  ui::MessageBox(q(kbase::format(tavrin_string(u"ids_intminmax"), lo, hi)), ui::MB_OK | ui::MB_ICONWARNING, this);
  return false;
}

// Reads the rows in a fixed order and returns false at the first number out of range. Settings
// handled before that point keep their new values, and the steps after it do not run.
bool CMiscPage::Save() {
  CTreeOptionsCtrl& t = *tree_;
  DataExchange dx{true};
  StartupSettings& s = startup_settings();
  auto& store = kbase::SettingsStore::instance();
  PreferencesHost& host = preferences_host();
  const bool astro = IsAstronomyEdition;
  // Taken before anything is overwritten; the last step compares against them to send an open
  // camera only what changed.
  const int time0 = s.first.AeMaxExpTime, gain0 = s.first.AeMaxGain, policy0 = s.first.AutoExpoPolicy,
            threshold0 = s.first.AeThreshold;
  auto checked = [&](QTreeWidgetItem* item) {
    bool on = false;
    t.GetCheck(item, on);
    return on;
  };
  // The fallback is the variable's starting value, so it is returned when the exchange leaves the
  // variable alone.
  auto radio = [&](QTreeWidgetItem* parent, int fallback) {
    int index = fallback;
    ExchangeTreeRadio(dx, t, parent, index);
    return index;
  };

  // Astronomy: focus on new images or remind.
  if (astro) {
    ExchangeTreeCheck(dx, t, items_.focus_new, focus_new_or_remind);
  } else {
    ExchangeTreeCheck(dx, t, items_.remind, focus_new_or_remind);
    const bool bmp = checked(items_.bmp);
    // Has to be read before the write below, or the old and new states would always look equal and
    // the host would not hear of a change.
    const bool bmp_was = store.GetProfileInt(u"Auto", u"BMP", 0) != 0;
    write_int(u"Auto", u"BMP", bmp ? 1 : 0);
    if (bmp != bmp_was && host.set_bmp_offered) host.set_bmp_offered(bmp);
    // With BMP switched off, a quick-save type of bmp would name a format that is no longer
    // offered, so it moves to tif. This is tested on each save, not only when the option changes.
    if (!bmp && host.quick_save_type && host.set_quick_save_type &&
        host.quick_save_type().compare(QStringLiteral("bmp"), Qt::CaseInsensitive) == 0)
      host.set_quick_save_type(QStringLiteral("tif"));
    write_int(kSettings, u"CSVUTF8", checked(items_.csv_utf8) ? 1 : 0);
  }
  // Splash window and screen saver.
  ExchangeTreeCheck(dx, t, items_.splash, splash);
  ExchangeTreeCheck(dx, t, items_.screensaver, screen_saver);
  // The style and the language are only read here; they take effect near the end, after the range
  // checks have passed.
  const int style = radio(items_.style_group, current_ui_style());
  const int language = radio(items_.language_group, 0);
  // The recent-file list.
  ExchangeTreeInt(dx, t, items_.recent, recent_limit);
  if (!check_range(items_.recent, recent_limit, kRecentMin, kRecentMax)) return false;
  // Clearing the recent files and restoring the folder at exit.
  ExchangeTreeCheck(dx, t, items_.clear_recent, clear_recent_files);
  ExchangeTreeCheck(dx, t, items_.restore_dir, restore_directory);
  // The pane flags and the outside program change in memory only. WriteApplied stores them, so
  // leaving the page without Apply does not write them.
  s.first.DblclickFolders = checked(items_.pane_browse) ? 1 : 0;
  if (items_.pane_measure) s.first.AutoMeasurePane = checked(items_.pane_measure) ? 1 : 0;
  s.first.AutoFoldersPane = checked(items_.pane_folders) ? 1 : 0;
  s.first.StartupCameraPane = checked(items_.pane_camera) ? 1 : 0;
  // The outside program.
  if (items_.external) s.first.External = t.GetItemValueText(items_.external).toStdU16String();
  // Each limit only when it changed.
  int v = 0;
  ExchangeTreeInt(dx, t, items_.ae_time, v);
  // Comparing first also means that a setting already outside the limits does not block saving
  // while the user leaves it alone: a stored 8000 passes untouched, but typing 8001 is refused.
  if (v != s.first.AeMaxExpTime) {
    if (!check_range(items_.ae_time, v, kAeTimeMin, kAeTimeMax)) return false;
    s.first.AeMaxExpTime = v;
    write_int(kSettings, u"AeMaxExpTime", v);
  }
  ExchangeTreeInt(dx, t, items_.ae_gain, v);
  if (v != s.first.AeMaxGain) {
    if (!check_range(items_.ae_gain, v, kAeGainMin, ae_gain_max())) return false;
    // The cast loses nothing because the range check has already run.
    s.first.AeMaxGain = static_cast<std::uint16_t>(v);
    write_int(kSettings, u"AeMaxGain", v);
  }
  ExchangeTreeInt(dx, t, items_.ae_threshold, v);
  if (v != s.first.AeThreshold) {
    if (!check_range(items_.ae_threshold, v, kAeThresholdMin, kAeThresholdMax)) return false;
    s.first.AeThreshold = v;
    write_int(kSettings, u"AeThreshold", v);
  }
  // Sidebar sections; the sidebar lays out again when one changed.
  bool sections_changed = false;
  for (QTreeWidgetItem* item : SidebarSectionItems) {
    const int id = static_cast<int>(t.record(item)->user_value);
    const bool on = checked(item);
    // Compared before the write so that the old state is still the one being asked for. The
    // results add up, giving one relayout after the loop however many sections changed.
    sections_changed = sections_changed || on != camera_sidebar_section_enabled(id);
    write_int(u"CameraSidebar", kbase::format(u"%u", unsigned(id)), on ? 1 : 0);
  }
  if (sections_changed && host.main_frame) ui::PostMessage(host.main_frame(), msg::kSidebarRelayout);
  // Stitching.
  write_int(u"Stitch", u"AutoCrop", checked(items_.stitch_crop) ? 1 : 0);
  write_int(u"Stitch", u"DisableAutoExpo", checked(items_.stitch_expo) ? 1 : 0);
  write_int(u"Stitch", u"Res", checked(items_.stitch_res) ? 1 : 0);
  // Row 0 gives 1 and row 1 gives 0, the reverse of the mapping used when the group was built; the
  // fallback is already a row position.
  const int scroll = radio(items_.stitch_scroll, s.grid.ScrollMode ? 0 : 1) == 0 ? 1 : 0;
  s.grid.ScrollMode = scroll != 0;
  write_int(u"Stitch", u"ScrollMode", scroll);
  if (!astro) {
    write_int(u"EDF", u"DisableAutoExpo", checked(items_.edf_expo) ? 1 : 0);
    write_int(u"EDF", u"Res", checked(items_.edf_res) ? 1 : 0);
    write_int(u"EDF", u"Method", radio(items_.edf_method, 0));
    write_int(u"EDF", u"Size", radio(items_.edf_size, 3));
    write_int(u"ExportOptions", u"ShowDlg", checked(items_.export_dlg) ? 1 : 0);
  }
  write_int(u"Timestamp", u"Txt", checked(items_.timestamp_txt) ? 1 : 0);
  // Crosshair and cursor type (microscope edition); every image frame repaints.
  if (!astro) {
    // Undoes the shift from Build: row 0 becomes -1 and row 6 becomes 5.
    const int hv = std::clamp(radio(items_.cross_group, s.grid.hv + 1) - 1, kCrossMin, kCrossMax);
    s.grid.hv = hv;
    write_int(u"imgMouse", u"hv", hv);
    // Sent after the new crosshair value is in memory, so a window that repaints on this message
    // can pick it up.
    if (host.main_frame) ui::SendMessageToDescendants(host.main_frame(), msg::kSettingsApplied);
    kmeasure::Drawing().cursor = radio(items_.cursor_type_group, kmeasure::Drawing().cursor);
  }
  // OpenCL: stored for the next start.
  if (opencl_list_) {
    // Row 0 is "no"; row k stands for device k - 1. The device is stored by name, so the choice
    // survives a change in device order, and choosing "no" leaves the stored name as it was.
    const int k = radio(items_.opencl_group, 0);
    write_int(kSettings, u"Opencl", k > 0 ? 1 : 0);
    if (k > 0 && static_cast<std::size_t>(k - 1) < opencl_devices_.size())
      write_string(kSettings, u"OpenclDev", kbase::utf8_to_u16(opencl_devices_[std::size_t(k - 1)]));
  }
  // Temperature unit, at once.
  const bool celsius = radio(items_.unit_group, s.first.Centigrade ? 0 : 1) == 0;
  // Store and host are touched only on a real change, and memory is updated before the host is
  // told.
  if (celsius != s.first.Centigrade) {
    s.first.Centigrade = celsius;
    write_int(kSettings, u"Centigrade", celsius ? 1 : 0);
    if (host.temperature_unit_changed) host.temperature_unit_changed(celsius);
  }
  // 13-15.
  if (!astro) write_int(kSettings, u"RGBGain", radio(items_.wb_group, s.first.RGBGain ? 1 : 0) == 1 ? 1 : 0);
  const int policy = std::clamp(radio(items_.policy_group, s.first.AutoExpoPolicy), 0, 3);
  s.first.AutoExpoPolicy = policy;
  write_int(kSettings, u"AutoExpoPolicy", policy);
  const bool ctrl_zoom = radio(items_.zoom_group, s.first.CtrlZoom ? 1 : 0) == 1;
  s.first.CtrlZoom = ctrl_zoom;
  write_int(kSettings, u"CtrlZoom", ctrl_zoom ? 1 : 0);
  // Visual style, at once.
  if (style != current_ui_style()) {
    // store_ui_style writes the same value again, which touches nothing; this write tells whether
    // the store took it.
    write_int(kSettings, u"UIStyle", clamp_ui_style(style));
    store_ui_style(style, store);
    // Passes on the number read back after storing, not the raw row position, so the host applies
    // the style that is in force.
    if (host.apply_ui_style) host.apply_ui_style(current_ui_style());
  }
  // Language, for the next start.
  language_name = u"auto";
  // Counts available languages exactly as Build inserted them, so row 2 is the second available
  // entry. Row 0 skips the loop and leaves "auto". WriteApplied stores the name.
  int n = 0;
  for (const TavrinLanguage* l = tavrin_list(); language > 0 && l && l->name; ++l)
    if (l->available && ++n == language) {
      language_name = l->name;
      break;
    }
  // Auto-exposure of an open native camera, at once.
  if (host.native_camera) {
    const NativeCameraAutoExposure cam = host.native_camera();
    // Time and gain go to the camera in one call, so a change to either sends both. The time is in
    // milliseconds and is multiplied by 1000: 350 is passed as 350000.
    const bool limits = s.first.AeMaxExpTime != time0 || s.first.AeMaxGain != gain0;
    if (limits && cam.put_max_time_and_gain)
      cam.put_max_time_and_gain(static_cast<std::uint32_t>(s.first.AeMaxExpTime) * 1000u, s.first.AeMaxGain);
    // The sidebar is told of the new policy only when it was also handed to the camera.
    if (policy != policy0 && cam.put_option) {
      cam.put_option(kCameraOptionAutoExposurePolicy, policy);
      if (host.sidebar_exposure_policy_changed) host.sidebar_exposure_policy_changed(policy);
    }
    if (s.first.AeThreshold != threshold0 && cam.put_option)
      cam.put_option(kCameraOptionAutoExposureThreshold, s.first.AeThreshold);
  }
  return true;
}

// Relies on Save having just run, since it stores the members and settings that Save filled and
// reads no rows itself.
bool CMiscPage::WriteApplied() {
  const StartupSettings& s = startup_settings();
  PreferencesHost& host = preferences_host();
  const bool astro = IsAstronomyEdition;
  write_int(kSettings, u"DblclickFolders", s.first.DblclickFolders);
  if (!astro) write_int(kSettings, u"AutoMeasurePane", s.first.AutoMeasurePane);
  write_int(kSettings, u"AutoFoldersPane", s.first.AutoFoldersPane);
  write_int(kSettings, u"StartupCameraPane", s.first.StartupCameraPane);
  write_string(kSettings, u"LanguageName", language_name);
  write_int(kSettings, astro ? u"FousNew" : u"RemindSaveNotSft", focus_new_or_remind ? 1 : 0);
  write_int(kSettings, u"SplashWnd", splash ? 1 : 0);
  write_int(kSettings, u"ScreenSaver", screen_saver ? 1 : 0);
  write_int(kSettings, u"MaxRecentFiles", recent_limit);
  // Compares with the limit the program is using now, so the host is called only when the number
  // differs. The in-memory copy is updated even when the host has no setter.
  const int list_limit = host.recent_file_limit ? host.recent_file_limit() : startup_settings().recent.MaxRecentFiles;
  if (recent_limit != list_limit) {
    if (host.set_recent_file_limit) host.set_recent_file_limit(recent_limit);
    startup_settings().recent.MaxRecentFiles = recent_limit;
  }
  write_int(kSettings, u"ClearRecentFiles", clear_recent_files ? 1 : 0);
  write_int(kSettings, u"SaveCurrentDirectory", restore_directory ? 1 : 0);
  if (!restore_directory) write_string(u"titleext", u"dir", u"");
  write_string(kSettings, u"External", s.first.External);
  // An open live view is told last, after the writes above.
  if (host.live_edf_view)
    if (const ui::Hwnd view = host.live_edf_view(); view != ui::Hwnd::null)
      ui::PostMessage(view, msg::kLiveEdfSettingsChanged);
  // True when no write has failed so far; the error text stays in place for report_write_failures.
  return write_error_.empty();
}

}  // namespace kapp

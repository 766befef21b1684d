/*
 * Works out the values the program fixes at start: its names and addresses, exposure defaults,
 * display cache size, layout metrics, saved-layout state and UI style. Branding texts override
 * built-in ones in make_identity, and InitIdentity publishes the result and points the settings
 * store at the product's own root. IsAstronomyEdition must be settled before that call, and the
 * settings functions further down need the root it sets. Results are kept in globals and
 * function-local statics that the rest of the program reads.
 */
#include "kit/identity.h"

#include <unistd.h>

#include <fstream>
#include <string>

#include "files/fits.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/text.h"

namespace kapp {

bool IsAstronomyEdition = false;
bool NetworkCameraEnabled = false;
// Atomic, unlike the two flags above, so it can be switched while other threads read it.
std::atomic<bool> RtpOverRtsp{false};
std::atomic<bool> FactoryModeOff{true};

// In milliseconds; stands until InitAeDefaults replaces it.
std::uint32_t DefaultAeMaxExposure = 350;
std::uint16_t DefaultAeMaxGain = 500;
// 512 MiB, the same as the lowest step of display_cache_limit_for.
std::uint64_t DisplayCacheLimit = 512ull << 20;

namespace {

// The built-in names are kept as pieces and joined when asked for, so that no one of them stands
// in the binary as a searchable whole.
constexpr char16_t kCompanyHead[] = u"Wend";
constexpr char16_t kCompanyTail[] = u"mor";
constexpr char16_t kWebScheme[] = u"https://www.";
constexpr char16_t kWebDomain[] = u".com";
constexpr char16_t kMicroscopeProduct[] = u"Kestrane";
constexpr char16_t kAstronomyHead[] = u"Sky";

// The position in this list is the style number that store_ui_style saves, so reordering the words
// would change the meaning of stored settings. Number 4 is "obsidianblack".
const char16_t* const kUiStyleWords[kUiStyleCount] = {
    u"windows", u"windows7", u"vs2008",     u"lunablue", u"obsidianblack", u"aqua",
    u"silver",  u"vs2005",   u"office2003", u"officexp", u"vs97",
};

// A branding text counts only when present and non-empty.
const std::u16string* given(const std::optional<std::u16string>& v) { return v && !v->empty() ? &*v : nullptr; }

// An empty branding text is treated like a missing one, so branding cannot blank out a default.
std::u16string pick(const std::optional<std::u16string>& v, std::u16string_view def) {
  const std::u16string* g = given(v);
  return g ? *g : std::u16string(def);
}

int g_current_ui_style = 0;

}  // namespace

std::u16string builtin_company_word() { return std::u16string(kCompanyHead) + kCompanyTail; }

std::u16string builtin_web_address() { return kWebScheme + kbase::u16_to_lower(builtin_company_word()) + kWebDomain; }

// The cut is fixed at four characters, so renaming the microscope product changes this name as
// well.
std::u16string builtin_astronomy_product_name() {
  // "Sky" and the tail of the microscope edition's name.
  return std::u16string(kAstronomyHead) + std::u16string(kMicroscopeProduct).substr(4);
}

std::u16string default_product_name(bool astronomy) {
  return astronomy ? builtin_astronomy_product_name() : std::u16string(kMicroscopeProduct);
}

AppIdentity make_identity(const BrandingIdentity& b, bool astronomy) {
  AppIdentity id;
  id.ProductName = pick(b.app, default_product_name(astronomy));
  id.ProductDisplayName = pick(b.appdisplay, u"");
  if (const std::u16string* ver = given(b.ver)) id.VersionText = kbase::format(u"%s.%hs", *ver, kVersionBuildSuffix);
  else id.VersionText = kDefaultVersionText;
  id.CompanyWord = pick(b.company, builtin_company_word());
  id.WebAddress = pick(b.url, u"");
  // Taken before the built-in address is filled in. With a url alone, both fields show it; with a
  // display text alone, the text is kept and the address becomes the built-in one; with neither,
  // both are built in.
  id.WebAddressText = pick(b.display, id.WebAddress);
  if (id.WebAddress.empty()) id.WebAddress = builtin_web_address();
  if (id.WebAddressText.empty()) id.WebAddressText = builtin_web_address();
  id.Telephone = pick(b.tel, u"");
  id.Email = pick(b.email, u"");
  id.ProductTrademark = pick(b.apptmr, u"");
  id.CompanyTrademark = pick(b.companytmr, u"");
  id.CameraSdkLibraryName = pick(b.quilmar, u"quilmar.dll");
  id.CameraSdkPrefix = given(b.prefix) ? kbase::u16_to_utf8(*b.prefix) : std::string("Quilmar");
  id.NetworkCameraLibraryName = pick(b.pellind, u"pellind.dll");
  id.CameraSidebarText = pick(b.camerasidebar, u"");
  id.ShowCompanyOnMainWindow = b.showcompanyonmainwindow.value_or(false);
  id.ShowDisplayNameOnMainWindow = b.showappdisplayonmainwindow.value_or(false);
  id.DefaultUiStyle = 0;
  if (const std::u16string* w = given(b.uistyle))
    if (auto s = ui_style_from_word(*w)) id.DefaultUiStyle = *s;
  // Comes last on purpose: the astronomy edition gets style 4 even when the branding names
  // another. In the other edition an unknown word leaves style 0.
  if (astronomy) id.DefaultUiStyle = 4;
  return id;
}

// Holds default-constructed values until InitIdentity has run.
AppIdentity& app_identity() {
  static AppIdentity identity;
  return identity;
}

void InitIdentity(const BrandingIdentity& branding, kbase::SettingsStore& store) {
  AppIdentity& id = app_identity();
  // Has to come first, since the FITS software name and the settings root below are both made from
  // it.
  id = make_identity(branding, IsAstronomyEdition);
  // What FITS files name as the software that wrote them.
  set_fits_software(kbase::u16_to_utf8(kbase::format(u"%s V%s", id.ProductName, id.VersionText)));
  // The profile name is the application name.
  store.set_root(kbase::format(u"%s\\%s", id.CompanyWord, id.ProductName), id.ProductName);
  // Read after set_root, so the language comes from this product's own settings; "auto" is used
  // when none is stored.
  std::u16string language = store.GetProfileString(u"Settings", u"LanguageName", u"auto");
  tavrin_init(kTranslationFolder, language.c_str());
}

// ---- auto-exposure defaults --------------------------------------------------------------------

AeDefaults query_ae_defaults(DllGetDefAEProc get_def_ae) {
  AeDefaults d;
  if (!get_def_ae) return d;
  std::uint32_t exposure_us = 0;
  std::uint16_t gain = 0;
  // A negative result is a failure: whatever was written to the two variables is ignored and the
  // defaults are returned, as they are without a function.
  if (get_def_ae(&exposure_us, &gain) < 0) return d;
  // Microseconds to whole milliseconds: 350000 gives 350, and anything below 1000 gives 0.
  d.max_exposure_ms = exposure_us / 1000;
  d.max_gain = gain;
  return d;
}

void InitAeDefaults(DllGetDefAEProc get_def_ae) {
  const AeDefaults d = query_ae_defaults(get_def_ae);
  DefaultAeMaxExposure = d.max_exposure_ms;
  DefaultAeMaxGain = d.max_gain;
}

// ---- display cache -----------------------------------------------------------------------------

std::uint64_t display_cache_limit_for(std::uint64_t physical_memory_bytes) {
  // In MiB. The limits are exact: 8192 gets 2 GiB, while a machine reporting 7900 gets 1 GiB. An
  // unknown size, passed as 0, ends at 512 MiB.
  const std::uint64_t mb = physical_memory_bytes >> 20;
  if (mb >= 16384) return 4ull << 30;
  if (mb >= 8192) return 2ull << 30;
  if (mb >= 2048) return 1ull << 30;
  return 512ull << 20;
}

std::uint64_t physical_memory_bytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1; 0 then stands for unknown.
  if (pages <= 0 || page_size <= 0) return 0;
  // Both factors are widened before multiplying, as the product may not fit a 32-bit long.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

namespace {
std::function<std::uint64_t()>& memory_probe() {
  static std::function<std::uint64_t()> probe;
  return probe;
}
}  // namespace

// An empty function goes back to reading /proc/meminfo.
void set_available_memory_probe(std::function<std::uint64_t()> probe) { memory_probe() = std::move(probe); }

std::uint64_t available_memory_bytes() {
  if (const auto& probe = memory_probe()) return probe();
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    // Takes the rest of the line, usually " kB", so that the next read starts at a key. Lines
    // without a unit leave it empty.
    std::getline(in, unit);
    // The file counts in units of 1024 bytes: 2048 becomes 2097152. If the file or the entry is
    // absent, the result is 0.
    if (key == "MemAvailable:") return value * 1024;
  }
  return 0;
}

void InitDisplayCacheLimit() { DisplayCacheLimit = display_cache_limit_for(physical_memory_bytes()); }

// ---- layout metrics ----------------------------------------------------------------------------

void LayoutMetrics::compute_cells() {
  // Width first, then height, where the label adds to the box. A box of 96, margin of 4 and label
  // of 20 would give 104 by 124.
  BrowseLargeCell = {BrowseLargeBox + 2 * BrowseLargeMargin, BrowseLargeLabel + 2 * BrowseLargeMargin + BrowseLargeBox};
  BrowseSmallCell = {BrowseSmallText + BrowseSmallGap + 2 * BrowseSmallMargin, BrowseSmallBox + 2 * BrowseSmallMargin};
}

// Scales in place, so a second call would scale again: 8 at 144 dpi becomes 12, then 18. The same
// holds for scale_remaining.
void LayoutMetrics::scale_shape_handle(int dpi) { ShapeHandleSize = MulDiv(ShapeHandleSize, dpi, 96); }

void LayoutMetrics::scale_remaining(int dpi) {
  for (int* v :
       {&RulerMarker, &RulerTick, &FrameRulerBand, &HitTolerance, &ViewMargin, &BrowseLargeBox, &BrowseSmallBox,
        &BrowseLargeMargin, &BrowseLargeLabel, &BrowseSmallMargin, &BrowseSmallGap, &BrowseSmallText})
    *v = MulDiv(*v, dpi, 96);
  // The cells are summed again from the scaled parts instead of being scaled themselves, so
  // rounding cannot make them disagree with their contents.
  compute_cells();
}

LayoutMetrics& layout_metrics() {
  static LayoutMetrics metrics;
  return metrics;
}

// ---- saved window layout -----------------------------------------------------------------------

bool IsSavedLayoutValid(kbase::SettingsStore& store, std::u16string_view current_language) {
  const int version = store.GetProfileInt(u"Ui", u"UiVersion", 0);
  if (store.GetProfileInt(u"Ui", u"ResetLayout", 0) == kResetLayoutRequest) {
    // The request is used up here, so it drops the layout once and not at every start. Calling
    // this function therefore changes the store.
    store.WriteProfileInt(u"Ui", u"ResetLayout", 0);
    return false;
  }
  if (version != kUiVersion) return false;
  // With no language stored, the current one is the default and counts as a match.
  return store.GetProfileString(u"Ui", u"UiLangName", current_language) == current_language;
}

bool CheckSavedLayout(kbase::SettingsStore& store, std::u16string_view current_language) {
  const std::u16string workspace = store.profile_key() + u"\\Workspace";
  auto& registry = store.registry();
  if (IsSavedLayoutValid(store, current_language)) {
    // The docking layout stays; keyboard and toolbar customisations are dropped at every start.
    for (const char16_t* sub : {u"Keyboard-0", u"MFCToolBarParameters", u"MFCToolBar-1", u"CommandManager"})
      registry.delete_tree(kbase::Hive::CurrentUser, workspace + u"\\" + sub);
    return true;
  }
  // Records what the next layout will belong to; without this the check would fail again at the
  // next start and discard that layout too.
  store.WriteProfileInt(u"Ui", u"UiVersion", kUiVersion);
  store.WriteProfileString(u"Ui", u"UiLangName", current_language);
  registry.delete_tree(kbase::Hive::CurrentUser, workspace);
  return false;
}

// Deletes nothing now: the next CheckSavedLayout finds the mark and drops the workspace.
kbase::StoreResult RequestLayoutReset(kbase::SettingsStore& store) {
  return store.WriteProfileInt(u"Ui", u"ResetLayout", kResetLayoutRequest);
}

// ---- UI style ----------------------------------------------------------------------------------

int clamp_ui_style(int style) { return style < 0 ? 0 : style > kUiStyleCount - 1 ? kUiStyleCount - 1 : style; }

// Case is ignored, so "VS2005" gives 7. No match gives nullopt, which lets the caller keep its own
// default.
std::optional<int> ui_style_from_word(std::u16string_view word) {
  for (int i = 0; i < kUiStyleCount; ++i)
    if (kbase::u16_iequals(word, kUiStyleWords[i])) return i;
  return std::nullopt;
}

// Returns the style really in force, which differs from the argument when that was out of range:
// -3 is stored and returned as 0.
int store_ui_style(int style, kbase::SettingsStore& store) {
  style = clamp_ui_style(style);
  g_current_ui_style = style;
  store.WriteProfileInt(u"Settings", u"UIStyle", style);
  return style;
}

// Stays 0 until store_ui_style has been called; the saved setting is not read here.
int current_ui_style() { return g_current_ui_style; }

}  // namespace kapp

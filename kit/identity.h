// The program's identity (names, version, libraries), the process-wide switches and the start-up
// values that the other parts of the program read: auto-exposure defaults, the display-cache limit,
// the layout metrics, the saved-layout check and the stored UI style.
//
// Qt-free. Everything here is set once on the user-interface thread during start-up and read
// afterwards; RtpOverRtsp and FactoryModeOff may change later (engineering dialog).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"

namespace kapp {

// ---- identity ----------------------------------------------------------------------------------

// The attributes of the branding file's oem element as its reader found them: nullopt when absent.
// An empty text counts as absent.
struct BrandingIdentity {
  std::optional<std::u16string> app, appdisplay, ver, company, url, display, tel, email, apptmr, companytmr, quilmar,
      prefix, pellind, camerasidebar;
  std::optional<bool> showcompanyonmainwindow, showappdisplayonmainwindow;
  std::optional<std::u16string> uistyle;  // a style word: "windows", "windows7", ... "vs97"
};

struct AppIdentity {
  std::u16string ProductName;
  std::u16string ProductDisplayName;
  std::u16string VersionText;
  std::u16string CompanyWord;
  std::u16string WebAddress;
  std::u16string WebAddressText;
  std::u16string Telephone;
  std::u16string Email;
  std::u16string ProductTrademark;
  std::u16string CompanyTrademark;
  std::u16string CameraSdkLibraryName;
  std::string CameraSdkPrefix;  // narrow: names of the SDK's exports are built from it
  std::u16string NetworkCameraLibraryName;
  std::u16string CameraSidebarText;
  bool ShowCompanyOnMainWindow = false;
  bool ShowDisplayNameOnMainWindow = false;
  int DefaultUiStyle = 0;
};

// Version text without a branding version, and the build suffix a branding version gets.
inline constexpr char16_t kDefaultVersionText[] = u"4.10.17524.20200729";
inline constexpr char kVersionBuildSuffix[] = "17524.20200729";
inline constexpr char16_t kTranslationFolder[] = u"..\\tavrin";

// The built-in names.
std::u16string builtin_company_word();
std::u16string builtin_web_address();  // 23 characters
std::u16string builtin_astronomy_product_name();
std::u16string default_product_name(bool astronomy);

// The identity values from the branding attributes and the defaults (no side effects).
AppIdentity make_identity(const BrandingIdentity& branding, bool astronomy);

// The process-wide identity, filled by InitIdentity.
AppIdentity& app_identity();

// Fills app_identity(), sets the settings root ("Company\Product", profile name Product) of store,
// reads LanguageName of section Settings (default "auto") and starts the translation library with
// the language folder "..\tavrin" beside the program. Uses IsAstronomyEdition.
void InitIdentity(const BrandingIdentity& branding, kbase::SettingsStore& store = kbase::SettingsStore::instance());

// ---- process-wide switches ---------------------------------------------------------------------

extern bool IsAstronomyEdition;           // branding root's ascom attribute; false: microscope edition
extern bool NetworkCameraEnabled;         // branding root's pellind attribute
extern std::atomic<bool> RtpOverRtsp;     // branding root's rtpoverrtsp; engineering dialog
extern std::atomic<bool> FactoryModeOff;  // initially true; engineering dialog, camera scan

// ---- auto-exposure defaults --------------------------------------------------------------------

// "DllGetDefAE" of the camera SDK: maximum exposure in microseconds and maximum gain; either pointer
// may be null; a negative result is a failure.
using DllGetDefAEProc = HRESULT (*)(std::uint32_t* max_exposure_us, std::uint16_t* max_gain);

struct AeDefaults {
  std::uint32_t max_exposure_ms = 350;
  std::uint16_t max_gain = 500;
};
// Asks the SDK's function when there is one; without it, or when it fails, 350 ms and 500.
AeDefaults query_ae_defaults(DllGetDefAEProc get_def_ae);

extern std::uint32_t DefaultAeMaxExposure;  // milliseconds
extern std::uint16_t DefaultAeMaxGain;
// Start-up: sets both from the SDK's answer.
void InitAeDefaults(DllGetDefAEProc get_def_ae);

// ---- display cache -----------------------------------------------------------------------------

// Largest scaled display copy a view keeps, by the machine's physical memory.
std::uint64_t display_cache_limit_for(std::uint64_t physical_memory_bytes);
// Total physical memory (sysconf); 0 when unknown.
std::uint64_t physical_memory_bytes();
// Free physical memory now (MemAvailable), or 0 when it cannot be read.
std::uint64_t available_memory_bytes();
// Where available_memory_bytes looks (null: the system's figure); tests make memory short here.
void set_available_memory_probe(std::function<std::uint64_t()> probe);
extern std::uint64_t DisplayCacheLimit;
// Start-up: sets DisplayCacheLimit from this machine's memory.
void InitDisplayCacheLimit();

// ---- layout metrics ----------------------------------------------------------------------------

// Pixel sizes at 96 dots per inch, scaled to the screen with MulDiv(value, dpi, 96).
struct LayoutMetrics {
  int ShapeHandleSize = 3;
  int RulerMarker = 20;
  int RulerTick = 5;
  int FrameRulerBand = 20;
  int HitTolerance = 6;
  int ViewMargin = 5;
  // Browser thumbnail cells.
  int BrowseLargeBox = 96;
  int BrowseSmallBox = 32;
  int BrowseLargeMargin = 8;
  int BrowseLargeLabel = 24;
  int BrowseSmallMargin = 6;
  int BrowseSmallGap = 8;
  int BrowseSmallText = 144;
  SIZE BrowseLargeCell{};  // box + 2 margins wide; label + 2 margins + box high
  SIZE BrowseSmallCell{};  // text + gap + 2 margins wide; box + 2 margins high

  LayoutMetrics() { compute_cells(); }
  void compute_cells();
  // Start-up scales the shape handle first and the rest later, each once.
  void scale_shape_handle(int dpi);
  void scale_remaining(int dpi);
};

LayoutMetrics& layout_metrics();

// ---- saved window layout -----------------------------------------------------------------------

inline constexpr int kUiVersion = 13;
inline constexpr int kResetLayoutRequest = 0x12345678;

// True when UiVersion is 13, ResetLayout is not the reset request and UiLangName equals the current
// language (missing counts as equal). A pending reset request is cleared (it is a one-time request).
bool IsSavedLayoutValid(kbase::SettingsStore& store, std::u16string_view current_language);
// The start-up step: with a valid layout drop the keyboard and toolbar customisations, else mark
// the layout as current and delete the whole Workspace key. Returns whether the layout was valid.
bool CheckSavedLayout(kbase::SettingsStore& store, std::u16string_view current_language);
// Reset Window Layout: takes effect at the next start.
kbase::StoreResult RequestLayoutReset(kbase::SettingsStore& store);

// ---- UI style ----------------------------------------------------------------------------------

inline constexpr int kUiStyleCount = 11;  // styles 0..10
int clamp_ui_style(int style);
// The branding file's style word (case-insensitive), or nullopt for an unknown word.
std::optional<int> ui_style_from_word(std::u16string_view word);
// The clamp-and-store part of applying a style: clamps to 0..10, makes it the current style and
// writes it to UIStyle of section Settings. Returns the clamped style.
int store_ui_style(int style, kbase::SettingsStore& store = kbase::SettingsStore::instance());
int current_ui_style();

}  // namespace kapp

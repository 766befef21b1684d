// The settings that start-up reads, group by group in the order the start-up sequence reads them,
// each clamped or reset to its range as it is read (writers store what the user entered); the
// file-format table; and the differences between the two editions that start-up applies.
//
// Qt-free. The readers take the store and the edition explicitly so that both editions can be read
// side by side in tests; start-up passes IsAstronomyEdition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kit/identity.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"

namespace kapp {

// ---- edition switches --------------------------------------------------------------------------

struct EditionTraits {
  bool single_instance;             // a second start raises the first window and ends
  int forced_ui_style;              // -1: the branding uistyle word, else 0
  bool reads_uvc_camera_list;       // UVC camera list of the branding file
  bool rgb_gain_always_on;          // RGBGain not read
  bool format_rows_ser_fits_first;  // "ser", "fits", "fit" lead the format table
  bool format_row_kvq_last;         // the program's own format ends it
  bool reads_record_and_autoastro;  // Record and Autoastro groups, Ruler clrReticule, Target
  bool reads_quick_record_and_db;   // Record QuickRecord, Db Decimal, DateFormat, AutoConnect
  bool starts_measurement_module;   // and its layer-event hook
  bool uses_magnification_file;     // ".magn"; otherwise the target list with the built-in names
  int frame_resource;               // menu bar, accelerators and icon of the main frame
  const char16_t* default_save_extension;
  int default_naming_format;
  bool sets_up_reports_and_mosaic;        // report templates and mosaic result routing
  const char16_t* command_line_patterns;  // formats opened from the command line beside the library's
  bool database_auto_connect;             // when Db AutoConnect is set
  const char16_t* desktop_file_id;        // the installed desktop entry (resources/desktop), without ".desktop"
};

const EditionTraits& edition_traits(bool astronomy);

// Whether the path is one of the edition's own formats (its `command_line_patterns`, letter case
// ignored as the wildcard match does).
bool edition_reads_path(std::u16string_view path, bool astronomy);
// Why a file in a format that only the other edition reads (SER and FITS are the astronomy
// edition's, kvq the microscope edition's) is not opened here, or null for any other path. Such a
// file still takes the open road, so that the user is told instead of nothing happening.
const char16_t* other_edition_format_reason(std::u16string_view path, bool astronomy);

// ---- file-format table -------------------------------------------------------------------------

// One row: the texts point into constant data of the program or of the image-file library.
struct FileFormatEntry {
  const char16_t* extension = nullptr;  // lower case, without point; null ends the table
  const char16_t* format_name = nullptr;
  const char16_t* description = nullptr;
  std::int32_t enabled = 0;
};

inline constexpr std::size_t kFileFormatRows = 128;
using FileFormatTable = std::array<FileFormatEntry, kFileFormatRows>;

// The process-wide table, zeroed at load, filled at start-up.
FileFormatTable& file_format_table();

// What the table needs of the image-file library: its extension list (Fennick_ExtFmt, in order,
// ended by an entry without text) and the description of a format number (Fennick_GetFmtInfo,
// null for a format it does not describe).
struct FormatExtension {
  const char16_t* extension;
  int format;
};
struct FormatInfo {
  const char16_t* name;
  const char16_t* description;
};
struct ImageFormatProvider {
  const FormatExtension* extensions = nullptr;
  std::function<const FormatInfo*(int format)> format_info;
};

// Fills the table: the astronomy edition's ser/fits/fit rows, then every described entry of the
// library's list, then the microscope edition's kvq row, each enabled by its filefmt value (default
// 1). The row after the last stays empty. Returns the number of rows.
std::size_t build_file_format_table(kbase::SettingsStore& store, bool astronomy, const ImageFormatProvider& provider,
                                    FileFormatTable& table);

// The enabled flag of the first row whose extension equals ext (case-insensitive); 0 when none.
std::int32_t file_format_enabled(const FileFormatTable& table, std::u16string_view ext);

// ---- the settings, by reading step -------------------------------------------------------------

// GeoID of the user's nation as far as the locale tells it: 45 for China (territory CN of LC_ALL,
// else LANG), -1 when unknown.
int user_geo_id();

struct FirstSettings {
  std::u16string External;  // path of the external application
  bool CtrlZoom = true;     // Ctrl with the mouse wheel zooms
  bool QuickSaveShowRenameDlg = false;
  int EndPoint = 0;  // calibration line ends: 0 normal, 1 H style
  int DblclickFolders = 1;
  int AutoMeasurePane = 1;
  int AutoFoldersPane = 1;
  int StartupCameraPane = 1;
  bool Centigrade = true;
  bool RGBGain = false;
  int AutoExpoPolicy = 1;         // 0..3
  int AeMaxExpTime = 350;         // ms, 10..5000
  std::uint16_t AeMaxGain = 500;  // 100..10 x default gain
  int AeThreshold = 5;            // 2..15
};

struct OpenclSettings {
  bool read = false;  // only when the processing library has OpenCL
  std::u16string OpenclDev;
  bool Opencl = false;
};

struct RecordSettings {
  bool ShowRenameDlg = false;
  bool QuickRecord = false;  // microscope edition
  // Astronomy edition:
  int Format = 4;  // 0..4
  int Ext = 0;     // 0..2
  std::u16string Title;
  int LimitFrame = 1000;
  int LimitTime = 60;
  bool bLimitTime = false;
  bool bLimitFrame = false;
  int Subdir = 6;  // 0..7
};

struct AutoAstroSettings {  // astronomy edition
  bool AutoastroAll = false;
  bool bAutoastroTimes = true;
  int AutoastroTimes = 100;  // 1..99999
  int AutoastroInteval = 6;  // 1..3600
  int Subdir = 6;            // 0..7
};

struct DbDisplaySettings {  // microscope edition
  int Decimal = 2;          // 0..6
  std::u16string DecimalFormat = u"%.2f";
  int DateFormat = 0;  // 0..8
};

struct SecondSettings {
  std::uint8_t seqmode = 0;  // 0..2
  int SeqStart = 1;
  bool SeqEnable = false;
  RecordSettings Record;
  AutoAstroSettings Autoastro;
  DbDisplaySettings Db;
};

struct RecentSettings {
  int MaxRecentFiles = 4;  // 0..16
  int PreviewPages = 0;
};

struct GridMouseSettings {
  COLORREF clrGrid = 255;
  int GridStyle = 0;           // 0..3
  int GridPixel = 0;           // 0..3
  int hv = -1;                 // -1..5
  COLORREF clrReticule = 255;  // astronomy edition
  bool ScrollMode = true;
};

struct NamingSettings {
  std::u16string title;
  std::u16string ext;      // lower case, no blanks
  int filenameFormat = 4;  // 0..6
  int Subdir = 0;          // 0..2
};

// Everything start-up read, for the parts that use it later.
struct StartupSettings {
  std::u16string LanguageName = u"auto";
  bool SplashWnd = true;
  FirstSettings first;
  int UIStyle = 0;
  OpenclSettings opencl;
  SecondSettings second;
  RecentSettings recent;
  std::u16string Target = u"NA";
  GridMouseSettings grid;
  NamingSettings naming;
  bool AutoConnect = false;
};
StartupSettings& startup_settings();

// "Record" \ "ShowRenameDlg": whether the engine asks for a recording's name. The capture engine may
// turn it off from its prompt; the change is stored and held.
bool record_rename_prompt();
void set_record_rename_prompt(bool on);
// "Record" \ "QuickRecord" (microscope edition): whether Record starts at once; off, the default, it
// asks for the file options first. Every reader takes it from here, so a fresh profile is the same
// everywhere.
bool read_quick_record(kbase::SettingsStore& store);
bool quick_record();

// "QuickSave" \ "ShowRenameDlg": whether a quick save asks for the file's name. The Quick Save page
// and the prompt's own check box change it for the quick saves that follow, not from the next start.
bool quick_save_rename_prompt();
void set_quick_save_rename_prompt(bool on);

// LanguageName (read by InitIdentity), then SplashWnd.
std::u16string read_language_name(kbase::SettingsStore& store);
bool read_splash_setting(kbase::SettingsStore& store);
// The first settings, External ... AeThreshold, with the SDK's auto-exposure defaults known.
FirstSettings read_first_settings(kbase::SettingsStore& store, bool astronomy, AeDefaults ae, int geo_id);
// PreviewPages.
int read_preview_pages(kbase::SettingsStore& store);
// UIStyle (default: the identity's default style), clamped, stored back and made current.
int read_ui_style(kbase::SettingsStore& store, int default_style);
// OpenCL device and switch, when the image-processing library has OpenCL.
OpenclSettings read_opencl_settings(kbase::SettingsStore& store, bool has_opencl);
// The second settings: sequence, file-format table, recording, database display.
SecondSettings read_second_settings(kbase::SettingsStore& store, bool astronomy, const ImageFormatProvider& provider,
                                    FileFormatTable& table);
// The recent-file list's settings.
RecentSettings read_recent_settings(kbase::SettingsStore& store);
// Astronomy edition: the current target ("NA" for none).
std::u16string read_target(kbase::SettingsStore& store);
// Grid and mouse settings.
GridMouseSettings read_grid_mouse_settings(kbase::SettingsStore& store, bool astronomy);
// Naming settings (title, extension, file-name format).
NamingSettings read_naming_settings(kbase::SettingsStore& store, bool astronomy);
// Db AutoConnect (always false in the astronomy edition).
bool read_auto_connect(kbase::SettingsStore& store, bool astronomy);

// ---- rules shared with the preferences pages ---------------------------------------------------

// Trims, then removes every character of <>:"/\|?*.
std::u16string clean_file_title(std::u16string_view title);
// Trims, cuts before the first blank and lower-cases; empty gives def.
std::u16string clean_save_extension(std::u16string_view ext, std::u16string_view def);
// "%%.%df" of the decimal count clamped to 0..6: 2 gives "%.2f".
std::u16string decimal_format_text(int decimals);

}  // namespace kapp

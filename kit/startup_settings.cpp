/*
 * Turns the stored profile values into typed settings records, with defaults and limits that
 * depend on the edition. The read_ functions take the store as a parameter and return their
 * result, leaving startup_settings() untouched, so the caller decides when the shared copy is
 * filled. Only the two rename-prompt setters write to both the store and that copy. The edition's
 * traits also decide which paths it opens and which rows the file-format table gets. Out-of-range
 * values are repaired as they are read, some to the nearest limit and some to a default, so the
 * rule has to be checked field by field.
 */
#include "kit/startup_settings.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/base/format.h"
#include "platform/base/text.h"

namespace kapp {

namespace {

// In this code the traits settle the RGB gain, the naming defaults, the path patterns and the
// database auto-connect. Designated initializers must stay in the order in which EditionTraits
// declares its members.
constexpr EditionTraits kMicroscope{
    .single_instance = true,
    .forced_ui_style = -1,
    .reads_uvc_camera_list = true,
    .rgb_gain_always_on = false,
    .format_rows_ser_fits_first = false,
    .format_row_kvq_last = true,
    .reads_record_and_autoastro = false,
    .reads_quick_record_and_db = true,
    .starts_measurement_module = true,
    .uses_magnification_file = true,
    .frame_resource = 128,
    .default_save_extension = u"tif",
    .default_naming_format = 4,
    .sets_up_reports_and_mosaic = true,
    .command_line_patterns = u"*.kvq",
    .database_auto_connect = true,
    .desktop_file_id = u"org.kestrane.Kestrane",
};

constexpr EditionTraits kAstronomy{
    .single_instance = false,
    .forced_ui_style = 4,
    .reads_uvc_camera_list = false,
    .rgb_gain_always_on = true,
    .format_rows_ser_fits_first = true,
    .format_row_kvq_last = false,
    .reads_record_and_autoastro = true,
    .reads_quick_record_and_db = false,
    .starts_measurement_module = false,
    .uses_magnification_file = false,
    .frame_resource = 129,
    .default_save_extension = u"png",
    .default_naming_format = 0,
    .sets_up_reports_and_mosaic = false,
    .command_line_patterns = u"*.ser;*.fit;*.fits",
    .database_auto_connect = false,
    .desktop_file_id = u"org.kestrane.Kestrane.Astronomy",
};

// What the other edition's own formats (its `command_line_patterns`) are told as.
struct OtherEditionFormat {
  const char16_t* pattern;
  const char16_t* reason;
};
// Each pattern here repeats one from an edition's command_line_patterns. A pattern added there but
// not here makes other_edition_format_reason() return null for its files.
constexpr OtherEditionFormat kOtherEditionFormats[] = {
    {u"*.ser", u"SER files are opened by the astronomy edition."},
    {u"*.fit", u"FITS files are opened by the astronomy edition."},
    {u"*.fits", u"FITS files are opened by the astronomy edition."},
    {u"*.kvq", u"KVQ files are opened by the microscope edition."},
};

constexpr char16_t kSettings[] = u"Settings";

// value < lo -> lo, value > hi -> hi.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
// Values read as unsigned: a negative number counts as very large.
bool above_unsigned(int v, unsigned limit) { return static_cast<unsigned>(v) > limit; }

// The default travels as 1 or 0, and a stored number other than 0 counts as true, so 2 reads as
// true.
bool read_bool(kbase::SettingsStore& s, std::u16string_view section, std::u16string_view name, bool def) {
  return s.GetProfileInt(section, name, def ? 1 : 0) != 0;
}

// Recording limits: 0 means "unset" and becomes 1; negative stays as 0.
int clamp_limit(int v, int hi) {
  // With hi = 36000: 0 gives 1, -5 gives 0, 50000 gives 36000 and 60 stays 60.
  if (v == 0) return 1;
  if (v < 0) return 0;
  return v > hi ? hi : v;
}

// Counts whose 0 becomes 1 and whose negative values, read as unsigned, become the maximum.
int clamp_count(int v, unsigned hi) {
  if (v == 0) return 1;
  // With hi = 99999, a stored -1 is 4294967295 as unsigned, so it becomes 99999 and not the low
  // end.
  return above_unsigned(v, hi) ? static_cast<int>(hi) : v;
}

struct FixedFormatRow {
  const char16_t* extension;
  const char16_t* name;
  const char16_t* description;
};
// These rows go in before the provider's, and file_format_enabled() stops at the first match, so
// they win over a provider row with the same extension.
constexpr FixedFormatRow kAstronomyRows[] = {
    {u"ser", u"SER", u"SER"},
    {u"fits", u"FITS", u"FITS"},
    {u"fit", u"FITS", u"FITS"},
};
constexpr FixedFormatRow kOwnFormatRow{u"kvq", u"KVQ", u"KVQ"};

}  // namespace

const EditionTraits& edition_traits(bool astronomy) { return astronomy ? kAstronomy : kMicroscope; }

// Tries the edition's patterns one after another; the first that matches the path settles it.
bool edition_reads_path(std::u16string_view path, bool astronomy) {
  std::u16string_view rest = edition_traits(astronomy).command_line_patterns;
  while (!rest.empty()) {
    // Without a further semicolon find() returns npos, and min() turns that into the length of the
    // rest, so the last pattern is taken whole.
    const std::size_t end = std::min(rest.find(u';'), rest.size());
    if (kbase::u16_wildcard_match(rest.substr(0, end), path)) return true;
    // Skips the pattern and its semicolon. For "*.ser;*.fit;*.fits" the first cut is at 5 and 6
    // characters go; for the last pattern end + 1 would be 7 of 6, so the cap keeps
    // remove_prefix() within the view and empties it, which ends the loop.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

const char16_t* other_edition_format_reason(std::u16string_view path, bool astronomy) {
  // The flag is inverted to ask the other edition's patterns. A path that neither edition reads,
  // such as "a.txt", gives null here; in the microscope edition "m.ser" goes on to the SER text.
  // The text returned is a literal, so the caller must not free it.
  if (!edition_reads_path(path, !astronomy)) return nullptr;
  for (const OtherEditionFormat& f : kOtherEditionFormats)
    if (kbase::u16_wildcard_match(f.pattern, path)) return f.reason;
  return nullptr;
}

// ---- file-format table -------------------------------------------------------------------------

FileFormatTable& file_format_table() {
  // Starts out empty, so file_format_enabled() answers 0 for every extension until
  // build_file_format_table() has filled it.
  static FileFormatTable table{};
  return table;
}

std::size_t build_file_format_table(kbase::SettingsStore& store, bool astronomy, const ImageFormatProvider& provider,
                                    FileFormatTable& table) {
  // Clearing first means that a second build with fewer rows leaves no old ones behind the new
  // end.
  table = {};
  // The last row always stays empty; the microscope edition keeps one more for its own format.
  const std::size_t own_rows = astronomy ? 0 : 1;
  const std::size_t limit = kFileFormatRows - 1;
  std::size_t n = 0;
  auto add = [&](const char16_t* ext, const char16_t* name, const char16_t* description) {
    // The switch is stored under the extension and is on when absent. "fit" and "fits" therefore
    // have separate switches although both rows are named FITS.
    table[n++] = {ext, name, description, store.GetProfileInt(u"filefmt", ext, 1)};
  };

  if (astronomy)
    for (const auto& r : kAstronomyRows) add(r.extension, r.name, r.description);

  if (provider.extensions && provider.format_info) {
    // The provider's list ends at a null or an empty extension.
    for (const FormatExtension* e = provider.extensions; e->extension && *e->extension; ++e) {
      // Counts the microscope edition's own row before it is added. If the table had 10 rows,
      // limit would be 9: provider rows stop at n = 8, the own row takes index 8 and index 9 stays
      // empty.
      if (n + own_rows >= limit) break;
      const FormatInfo* info = provider.format_info(e->format);
      // A format without info is passed over and uses up no row.
      if (!info) continue;
      add(e->extension, info->name, info->description);
    }
  }

  if (!astronomy) add(kOwnFormatRow.extension, kOwnFormatRow.name, kOwnFormatRow.description);
  return n;
}

// Compares without regard to case and ends at the first empty row. An unknown extension gives 0,
// the same answer as a format switched off.
std::int32_t file_format_enabled(const FileFormatTable& table, std::u16string_view ext) {
  for (const auto& row : table) {
    if (!row.extension) break;
    if (kbase::u16_iequals(row.extension, ext)) return row.enabled;
  }
  return 0;
}

// ---- the settings ------------------------------------------------------------------------------

int user_geo_id() {
  // LC_ALL goes before LANG, and the first one that is set and not empty decides alone: LC_ALL =
  // "C" gives -1 even if LANG names a country.
  for (const char* var : {"LC_ALL", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string locale(v);
    // Drops the encoding and modifier: "zh_CN.UTF-8" becomes "zh_CN", whose part after the
    // underscore is "CN", so the result is 45.
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::size_t sep = locale.find('_');
    if (sep == std::string::npos) return -1;
    return locale.substr(sep + 1) == "CN" ? 45 : -1;
  }
  return -1;
}

StartupSettings& startup_settings() {
  static StartupSettings settings;
  return settings;
}

bool record_rename_prompt() {
  // Asks the store on each call, unlike quick_save_rename_prompt(), which answers from the shared
  // settings.
  return kbase::SettingsStore::instance().GetProfileInt(u"Record", u"ShowRenameDlg", 0) != 0;
}

void set_record_rename_prompt(bool on) {
  kbase::SettingsStore::instance().WriteProfileInt(u"Record", u"ShowRenameDlg", on ? 1 : 0);
  startup_settings().second.Record.ShowRenameDlg = on;
}

bool quick_save_rename_prompt() { return startup_settings().first.QuickSaveShowRenameDlg; }

void set_quick_save_rename_prompt(bool on) {
  kbase::SettingsStore::instance().WriteProfileInt(u"QuickSave", u"ShowRenameDlg", on ? 1 : 0);
  // quick_save_rename_prompt() reads only this copy; without the assignment the change would not
  // show in the current run.
  startup_settings().first.QuickSaveShowRenameDlg = on;
}

bool read_quick_record(kbase::SettingsStore& store) { return read_bool(store, u"Record", u"QuickRecord", false); }

bool quick_record() { return read_quick_record(kbase::SettingsStore::instance()); }

std::u16string read_language_name(kbase::SettingsStore& store) {
  return store.GetProfileString(kSettings, u"LanguageName", u"auto");
}

bool read_splash_setting(kbase::SettingsStore& store) { return read_bool(store, kSettings, u"SplashWnd", true); }

FirstSettings read_first_settings(kbase::SettingsStore& store, bool astronomy, AeDefaults ae, int geo_id) {
  FirstSettings f;
  f.External = store.GetProfileString(kSettings, u"External", u"");
  f.CtrlZoom = read_bool(store, kSettings, u"CtrlZoom", true);
  f.QuickSaveShowRenameDlg = read_bool(store, u"QuickSave", u"ShowRenameDlg", false);

  // The region only moves the default; a stored value goes before it.
  f.EndPoint = store.GetProfileInt(kSettings, u"EndPoint", geo_id == 45 ? 1 : 0);
  // Negative numbers count as above 1 too, so whatever is not 0 or 1 ends as 1.
  if (above_unsigned(f.EndPoint, 1)) f.EndPoint = 1;

  f.DblclickFolders = store.GetProfileInt(kSettings, u"DblclickFolders", 1);
  f.AutoMeasurePane = store.GetProfileInt(kSettings, u"AutoMeasurePane", 1);
  f.AutoFoldersPane = store.GetProfileInt(kSettings, u"AutoFoldersPane", 1);
  f.StartupCameraPane = store.GetProfileInt(kSettings, u"StartupCameraPane", 1);
  f.Centigrade = read_bool(store, kSettings, u"Centigrade", true);
  // With the gain always on, the stored value is not even read.
  f.RGBGain = edition_traits(astronomy).rgb_gain_always_on ? true : read_bool(store, kSettings, u"RGBGain", false);

  f.AutoExpoPolicy = store.GetProfileInt(kSettings, u"AutoExpoPolicy", 1);
  // An invalid policy falls back to the default 1, not to the nearest limit 3.
  if (above_unsigned(f.AutoExpoPolicy, 3)) f.AutoExpoPolicy = 1;

  // If ae holds 0 and nothing is stored, the read below yields 0, which is under 10, and the
  // fallback of 350 takes over.
  const int exposure_default = ae.max_exposure_ms ? static_cast<int>(ae.max_exposure_ms) : 350;
  f.AeMaxExpTime = store.GetProfileInt(kSettings, u"AeMaxExpTime", static_cast<int>(ae.max_exposure_ms));
  if (f.AeMaxExpTime < 10 || f.AeMaxExpTime > 5000) f.AeMaxExpTime = exposure_default;

  const int gain_default = ae.max_gain ? ae.max_gain : 500;
  f.AeMaxGain = static_cast<std::uint16_t>(store.GetProfileInt(kSettings, u"AeMaxGain", ae.max_gain));
  // The upper limit grows with the default: 500 allows up to 5000, while an ae maximum of 300
  // allows up to 3000.
  if (f.AeMaxGain < 100 || f.AeMaxGain > 10 * gain_default) f.AeMaxGain = static_cast<std::uint16_t>(gain_default);

  f.AeThreshold = store.GetProfileInt(kSettings, u"AeThreshold", 5);
  if (f.AeThreshold < 2 || f.AeThreshold > 15) f.AeThreshold = 5;
  return f;
}

int read_preview_pages(kbase::SettingsStore& store) { return store.GetProfileInt(kSettings, u"PreviewPages", 0); }

int read_ui_style(kbase::SettingsStore& store, int default_style) {
  return store_ui_style(store.GetProfileInt(kSettings, u"UIStyle", default_style), store);
}

OpenclSettings read_opencl_settings(kbase::SettingsStore& store, bool has_opencl) {
  OpenclSettings o;
  // Without OpenCL the store is not consulted, and `read` is not set, which tells this result from
  // settings that were read and are off.
  if (!has_opencl) return o;
  o.read = true;
  o.OpenclDev = store.GetProfileString(kSettings, u"OpenclDev", u"");
  o.Opencl = read_bool(store, kSettings, u"Opencl", false);
  return o;
}

SecondSettings read_second_settings(kbase::SettingsStore& store, bool astronomy, const ImageFormatProvider& provider,
                                    FileFormatTable& table) {
  SecondSettings s;
  // The cast to a byte comes before the limit: -1 turns into 255 and then into 2.
  const auto seqmode = static_cast<std::uint8_t>(store.GetProfileInt(u"Auto", u"seqmode", 0));
  s.seqmode = seqmode > 2 ? 2 : seqmode;
  s.SeqStart = store.GetProfileInt(u"Sequence", u"SeqStart", 1);
  s.SeqEnable = read_bool(store, u"Sequence", u"SeqEnable", false);

  // The table is filled as a side effect, in the caller's `table`; the returned record holds
  // nothing of it.
  build_file_format_table(store, astronomy, provider, table);

  RecordSettings& r = s.Record;
  r.ShowRenameDlg = read_bool(store, u"Record", u"ShowRenameDlg", false);
  // Each edition reads only its own group; the other group's fields keep the defaults of their
  // struct.
  if (astronomy) {
    r.Format = clamp(store.GetProfileInt(u"Record", u"Format", 4), 0, 4);
    r.Ext = clamp(store.GetProfileInt(u"Record", u"Ext", 0), 0, 2);
    r.Title = clean_file_title(store.GetProfileString(u"Record", u"Title", u""));
    r.LimitFrame = clamp_limit(store.GetProfileInt(u"Record", u"LimitFrame", 1000), 1000000);
    r.LimitTime = clamp_limit(store.GetProfileInt(u"Record", u"LimitTime", 60), 36000);
    r.bLimitTime = read_bool(store, u"Record", u"bLimitTime", false);
    r.bLimitFrame = read_bool(store, u"Record", u"bLimitFrame", false);
    r.Subdir = store.GetProfileInt(u"Record", u"Subdir", 6);
    // Negative values are above 7 as unsigned, so -1 becomes 7 and not 0.
    if (above_unsigned(r.Subdir, 7)) r.Subdir = 7;

    AutoAstroSettings& a = s.Autoastro;
    a.AutoastroAll = read_bool(store, u"Autoastro", u"AutoastroAll", false);
    a.bAutoastroTimes = read_bool(store, u"Autoastro", u"bAutoastroTimes", true);
    a.AutoastroTimes = clamp_count(store.GetProfileInt(u"Autoastro", u"AutoastroTimes", 100), 99999);
    a.AutoastroInteval = clamp_count(store.GetProfileInt(u"Autoastro", u"AutoastroInteval", 6), 3600);
    a.Subdir = store.GetProfileInt(u"Autoastro", u"Subdir", 6);
    if (above_unsigned(a.Subdir, 7)) a.Subdir = 7;
  } else {
    r.QuickRecord = read_quick_record(store);
    s.Db.Decimal = clamp(store.GetProfileInt(u"Db", u"Decimal", 2), 0, 6);
    // Derived from the limited count, so the number and its text agree.
    s.Db.DecimalFormat = decimal_format_text(s.Db.Decimal);
    s.Db.DateFormat = clamp(store.GetProfileInt(u"Db", u"DateFormat", 0), 0, 8);
  }
  return s;
}

RecentSettings read_recent_settings(kbase::SettingsStore& store) {
  RecentSettings r;
  r.MaxRecentFiles = clamp(store.GetProfileInt(kSettings, u"MaxRecentFiles", 4), 0, 16);
  r.PreviewPages = read_preview_pages(store);
  return r;
}

std::u16string read_target(kbase::SettingsStore& store) {
  std::u16string t = store.GetProfileString(kSettings, u"Target", u"NA");
  // A key stored with an empty value would get past the default, hence the second test.
  return t.empty() ? std::u16string(u"NA") : t;
}

GridMouseSettings read_grid_mouse_settings(kbase::SettingsStore& store, bool astronomy) {
  GridMouseSettings g;
  // A COLORREF keeps red in its lowest byte, so 255 is pure red.
  g.clrGrid = static_cast<COLORREF>(store.GetProfileInt(u"Ruler", u"clrGrid", 255));
  g.GridStyle = clamp(store.GetProfileInt(u"Ruler", u"GridStyle", 0), 0, 3);
  g.GridPixel = clamp(store.GetProfileInt(u"Ruler", u"GridPixel", 0), 0, 3);
  // -1 is a valid value here as well as the default, so the range begins below 0.
  g.hv = clamp(store.GetProfileInt(u"imgMouse", u"hv", -1), -1, 5);
  if (astronomy) g.clrReticule = static_cast<COLORREF>(store.GetProfileInt(u"Ruler", u"clrReticule", 255));
  g.ScrollMode = read_bool(store, u"Stitch", u"ScrollMode", true);
  return g;
}

NamingSettings read_naming_settings(kbase::SettingsStore& store, bool astronomy) {
  const EditionTraits& e = edition_traits(astronomy);
  NamingSettings n;
  n.title = clean_file_title(store.GetProfileString(u"titleext", u"title", u""));
  // The edition's extension is given twice: for a missing key, and for a stored text that is blank
  // after cleaning.
  n.ext = clean_save_extension(store.GetProfileString(u"titleext", u"ext", e.default_save_extension),
                               e.default_save_extension);
  n.filenameFormat = clamp(store.GetProfileInt(u"Auto", u"filenameFormat", e.default_naming_format), 0, 6);
  n.Subdir = store.GetProfileInt(u"Auto", u"Subdir", 0);
  if (above_unsigned(n.Subdir, 2)) n.Subdir = 2;
  return n;
}

bool read_auto_connect(kbase::SettingsStore& store, bool astronomy) {
  // An edition without auto-connect answers false whatever the store holds.
  if (!edition_traits(astronomy).database_auto_connect) return false;
  return read_bool(store, u"Db", u"AutoConnect", false);
}

// ---- rules -------------------------------------------------------------------------------------

std::u16string clean_file_title(std::u16string_view title) {
  // Forbidden characters are dropped, not replaced: "a:b" becomes "ab". A title made only of them
  // comes out empty.
  std::u16string out;
  for (char16_t c : kbase::u16_trim(title))
    if (std::u16string_view(u"<>:\"/\\|?*").find(c) == std::u16string_view::npos) out += c;
  return out;
}

std::u16string clean_save_extension(std::u16string_view ext, std::u16string_view def) {
  std::u16string e = kbase::u16_trim(ext);
  // Keeps the first word: " TIF file " is trimmed, cut to "TIF" and then lowered to "tif". With no
  // blank inside, find_first_of() gives npos and the whole text stays.
  e = e.substr(0, e.find_first_of(u" \t"));
  e = kbase::u16_to_lower(e);
  return e.empty() ? std::u16string(def) : e;
}

// The doubled percent sign yields a literal one, so 2 gives "%.2f". The count is limited again for
// callers that pass one straight in.
std::u16string decimal_format_text(int decimals) { return kbase::format(u"%%.%df", clamp(decimals, 0, 6)); }

}  // namespace kapp

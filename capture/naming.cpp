/*
 * Decides where an automatically saved capture goes and what it is called. Load fills the shared
 * naming state from the settings, SetQuickSaveNaming changes it and Save writes part of it back.
 * make_auto_save_path combines that state with a request in a fixed order: folder, date or target
 * sub-folders, name stem, extension, and last the search for a free name. The mutex of the state
 * guards the sequence counter and the collision data, so captures from several threads get
 * different reserved names. A name asked for with serialise stays reserved until
 * release_auto_save_path is called with the same path.
 */
#include "capture/naming.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "capture/capture_ids.h"
#include "kit/startup_settings.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace kcap {

namespace fs = std::filesystem;

namespace {
// Both path separators are in the set, so a prefix or target stripped of these characters cannot
// add a folder level.
constexpr std::u16string_view kIllegal = u"<>:\"/\\|?*";

// The error-code form is used so that a path that cannot be examined raises no exception.
bool exists(const std::u16string& p) {
  std::error_code ec;
  return fs::exists(kbase::path_from_u16(p), ec);
}

// "/a" and "/a/" joined with "b" both give "/a/b"; an empty folder gives just "b", without a
// leading slash.
std::u16string join(std::u16string_view folder, std::u16string_view name) {
  std::u16string out(folder);
  if (!out.empty() && out.back() != u'/') out += u'/';
  out += name;
  return out;
}

// Month 3 and day 7 become 03 and 07. The slashes of date_tree make three nested folders of it,
// where date_flat makes one.
std::u16string date_flat(const SYSTEMTIME& t) { return kbase::format(u"%04u%02u%02u", t.wYear, t.wMonth, t.wDay); }
std::u16string date_tree(const SYSTEMTIME& t) { return kbase::format(u"%04u/%02u/%02u", t.wYear, t.wMonth, t.wDay); }

// The last remaining character is kept, so the root "/" does not become empty.
std::u16string strip_trailing_slash(std::u16string s) {
  while (s.size() > 1 && (s.back() == u'/' || s.back() == u'\\')) s.pop_back();
  return s;
}

// A point before the last slash belongs to a folder: "/a.b/c" has no extension, "/a.b/c.tif" has
// "tif".
std::u16string extension_of(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u'/');
  const std::size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return {};
  return std::u16string(path.substr(dot + 1));
}
}  // namespace

AutoNamingState& naming_state() {
  static AutoNamingState s;
  return s;
}

// The environment variable wins, then the desktop's user-dirs.dirs, then Documents under the home
// folder. Without HOME the result is empty, and GetSaveFolder then falls back to the current
// directory.
fs::path documents_folder() {
  if (const char* d = std::getenv("XDG_DOCUMENTS_DIR"); d && *d) return d;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  // The desktop's own name of the folder, when it keeps one.
  const fs::path config = std::getenv("XDG_CONFIG_HOME") ? fs::path(std::getenv("XDG_CONFIG_HOME"))
                                                         : fs::path(home) / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    // The line must begin with the key and hold at least one more character, because the next step
    // drops the last one as the closing quote.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1) continue;
    std::string v = line.substr(key.size(), line.size() - key.size() - 1);
    // The file may write the home folder as $HOME, which nothing else would expand: "$HOME/Docs"
    // with a home of /home/u becomes "/home/u/Docs". The 5 is the length of "$HOME".
    if (v.rfind("$HOME", 0) == 0) v = std::string(home) + v.substr(5);
    if (!v.empty()) return v;
  }
  return fs::path(home) / "Documents";
}

// Stored values are not taken as they are: text is trimmed and stripped and numbers are clamped,
// so later code can rely on their ranges. The editions differ in the default type and name format.
void AutoNamingState::Load(kbase::SettingsStore& store, bool astronomy_edition) {
  astronomy = astronomy_edition;
  const std::u16string def = astronomy ? u"png" : u"tif";
  // The setting may hold a whole list text such as "tif (TIFF)"; only the part before the blank is
  // the extension.
  std::u16string ext = CutAtFirstBlank(kbase::u16_trim(store.GetProfileString(u"titleext", u"ext", u"")));
  file_type = ext.empty() ? def : kbase::u16_to_lower(ext);
  prefix = StripIllegalPathChars(kbase::u16_trim(store.GetProfileString(u"titleext", u"title", u"")));
  name_format = std::clamp(store.GetProfileInt(u"Auto", u"filenameFormat", astronomy ? 0 : 4), 0, kNameFormatSequence);
  date_subfolder = std::clamp(store.GetProfileInt(u"Auto", u"Subdir", 0), 0, kDateSubfolderMax);
  astro_subfolder = std::clamp(store.GetProfileInt(u"Autoastro", u"Subdir", kAstroDateTarget), 0, kAstroSubfolderMax);
  bmp_allowed = store.GetProfileInt(u"Auto", u"BMP", 0) != 0;
  target = store.GetProfileString(u"Settings", u"Target", kNoTarget);
  if (target.empty()) target = kNoTarget;
  // A folder set before Load is kept.
  if (documents.empty()) documents = documents_folder();
}

// Sub-folder kinds, the BMP switch and the target are read by Load but not written here. An empty
// file type is skipped, which leaves the stored one in place.
void AutoNamingState::Save(kbase::SettingsStore& store) const {
  store.WriteProfileString(u"titleext", u"title", prefix);
  if (!file_type.empty()) store.WriteProfileString(u"titleext", u"ext", file_type);
  store.WriteProfileInt(u"Auto", u"filenameFormat", name_format);
}

void AutoNamingState::SetQuickSaveNaming(std::int32_t format_id, int format, std::u16string_view type_text,
                                         std::u16string_view new_prefix) {
  // A format id of 0 leaves the file type as it was (the type was not chosen again).
  if (format_id != 0 && !type_text.empty()) file_type = kbase::u16_to_lower(CutAtFirstBlank(type_text));
  name_format = std::clamp(format, 0, kNameFormatSequence);
  prefix = StripIllegalPathChars(kbase::u16_trim(new_prefix));
  // This comes last because it copies the three fields set above.
  KeepShellCopy();
}

void AutoNamingState::KeepShellCopy() const {
  kapp::NamingSettings& shell = kapp::startup_settings().naming;
  shell.title = prefix;
  shell.ext = file_type;
  shell.filenameFormat = name_format;
}

// The fields are padded to a fixed width (5 milliseconds become 005), so names of one layout sort
// by time. Layouts 0 and 2 shorten the year, 2024 to 24; a layout outside 0 to 4 takes the last
// form.
std::u16string format_timestamp_name(int layout, const SYSTEMTIME& t) {
  const unsigned y = t.wYear, yy = t.wYear % 100;
  switch (layout) {
    case 0: return kbase::format(u"%02u%02u%02u%02u%02u%02u", yy, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    case 1: return kbase::format(u"%04u%02u%02u%02u%02u%02u", y, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    case 2: return kbase::format(u"%02u-%02u-%02u-%02u-%02u-%02u", yy, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    case 3: return kbase::format(u"%04u-%02u-%02u-%02u-%02u-%02u", y, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    case 4:
      return kbase::format(u"%04u%02u%02u%02u%02u%02u%03u", y, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                           t.wMilliseconds);
    default:
      return kbase::format(u"%04u-%02u-%02u-%02u-%02u-%02u-%03u", y, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                           t.wMilliseconds);
  }
}

std::u16string format_timestamp_name(int layout) { return format_timestamp_name(layout, kbase::local_time_now()); }

std::u16string AppendDateSubfolder(std::u16string_view folder, int kind, const SYSTEMTIME& t) {
  if (kind == kSubNone) return std::u16string(folder);
  return join(folder, kind == kSubDate ? date_flat(t) : date_tree(t));
}

// The end is trimmed again after the stripping, since that can expose a blank: "M31 ?" becomes
// "M31 " and then "M31". A name of points only ends up empty.
std::u16string target_folder_name(std::u16string_view target) {
  std::u16string s = StripIllegalPathChars(kbase::u16_trim(target));
  while (!s.empty() && (s.back() == u'.' || s.back() == u' ')) s.pop_back();
  if (s == u"." || s == u"..") return {};
  return s;
}

// An empty part is skipped by add, so a missing target leaves no double slash: kAstroTargetDate
// without a target gives only the date folder. An unknown kind returns the folder unchanged.
std::u16string BuildSubfolderPath(std::u16string_view folder, int kind, std::u16string_view target,
                                  const SYSTEMTIME& t) {
  const std::u16string name = target == kNoTarget ? std::u16string() : target_folder_name(target);
  std::u16string out(folder);
  auto add = [&](const std::u16string& part) {
    if (!part.empty()) out = join(out, part);
  };
  switch (kind) {
    case kAstroTarget: add(name); break;
    case kAstroDate: add(date_flat(t)); break;
    case kAstroDateTree: add(date_tree(t)); break;
    case kAstroTargetDate:
      add(name);
      add(date_flat(t));
      break;
    case kAstroTargetDateTree:
      add(name);
      add(date_tree(t));
      break;
    case kAstroDateTarget:
      add(date_flat(t));
      add(name);
      break;
    case kAstroDateTreeTarget:
      add(date_tree(t));
      add(name);
      break;
    default: break;
  }
  return out;
}

// An empty text passes.
bool IsValidNamePart(std::u16string_view text) { return text.find_first_of(kIllegal) == std::u16string_view::npos; }

std::u16string StripIllegalPathChars(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text)
    if (kIllegal.find(c) == std::u16string_view::npos) out += c;
  return out;
}

// Only the space character cuts, not a tab; a text that begins with a space gives an empty result.
std::u16string CutAtFirstBlank(std::u16string_view text) {
  const std::size_t b = text.find(u' ');
  return std::u16string(b == std::u16string_view::npos ? text : text.substr(0, b));
}

std::u16string MakeNumberedFileName(std::u16string_view path, unsigned n) {
  const std::size_t slash = path.find_last_of(u'/');
  std::size_t dot = path.find_last_of(u'.');
  // A point in a folder name is ignored: "/a.b/c" with 2 gives "/a.b/c(2)", not "/a(2).b/c".
  if (dot != std::u16string_view::npos && slash != std::u16string_view::npos && dot < slash)
    dot = std::u16string_view::npos;
  const std::u16string number = kbase::format(u"(%u)", n);
  if (dot == std::u16string_view::npos) return std::u16string(path) + number;
  return std::u16string(path.substr(0, dot)) + number + std::u16string(path.substr(dot));
}

// The folder need not exist. Parts like ".." are resolved on the text alone, without looking at
// links on disk, and a result of 4096 or more characters is refused as empty.
std::u16string QualifyFolder(std::u16string_view folder) {
  const std::u16string t = kbase::u16_trim(folder);
  if (t.empty()) return {};
  std::error_code ec;
  fs::path p = fs::absolute(kbase::path_from_u16(t), ec);
  if (ec) return {};
  p = p.lexically_normal();
  std::u16string out = strip_trailing_slash(kbase::path_to_u16(p));
  if (out.size() >= 4096) return {};
  return out;
}

bool EnsureFolder(const std::u16string& folder) {
  std::error_code ec;
  const fs::path p = kbase::path_from_u16(folder);
  fs::create_directories(p, ec);
  // The check decides, not the result of the creation, which also reports false for a folder that
  // was already there. A plain file of that name gives false.
  return fs::is_directory(p, ec);
}

// A Path in the settings is final: if it cannot be made the function returns false and does not
// try the documents folder. By then out already holds the path.
bool GetSaveFolder(kbase::SettingsStore& store, std::u16string_view section, std::u16string& out,
                   const AutoNamingState& naming) {
  const std::u16string path = kbase::u16_trim(store.GetProfileString(section, u"Path", u""));
  if (!path.empty()) {
    out = strip_trailing_slash(path);
    return EnsureFolder(out);
  }
  if (!naming.documents.empty()) {
    std::error_code ec;
    fs::create_directories(naming.documents, ec);
    out = join(kbase::path_to_u16(naming.documents), naming.product);
    return EnsureFolder(out);
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return false;
  out = kbase::path_to_u16(cwd);
  return true;
}

std::vector<std::u16string> FillSaveFormatList(bool astronomy, bool bmp_allowed) {
  std::vector<std::u16string> out;
  for (const FennickExtEntry* e = Fennick_ExtFmt(); e && e->ext; ++e) {
    const FennickFormatInfo* info = Fennick_GetFmtInfo(e->id);
    // BMP is passed over here because it is added at the end, and only outside the astronomy
    // edition when it is allowed.
    if (!info || !(info->caps & kCapWrite) || e->id == kFennickBmp) continue;
    if (!astronomy && !(info->caps & kCapExif)) continue;
    // One entry per format: the first extension the table gives it.
    bool seen = false;
    for (const FennickExtEntry* p = Fennick_ExtFmt(); p != e; ++p) seen = seen || p->id == e->id;
    if (seen) continue;
    // Fields of packed records: passed on as copies, never by reference.
    const char16_t* ext = e->ext;
    const char16_t* name = info->name2 ? info->name2 : info->name;
    out.push_back(kbase::format(u"%s (%s)", ext, name));
  }
  if (astronomy) out.push_back(u"fit (FITS)");
  else if (bmp_allowed) out.push_back(u"bmp (BMP)");
  return out;
}

// Case does not matter and one leading point is dropped, so ".PNG" and "png (PNG)" are looked up
// alike. SetQuickSaveNaming reads a 0 as "keep the present type".
std::int32_t file_type_format_id(std::u16string_view type_text) {
  std::u16string t = CutAtFirstBlank(kbase::u16_trim(type_text));
  if (!t.empty() && t.front() == u'.') t.erase(0, 1);
  for (const FennickExtEntry* e = Fennick_ExtFmt(); e && e->ext; ++e)
    if (kbase::u16_iequals(t, e->ext)) return e->id;
  return 0;
}

namespace {
// The reserved set covers names whose files are not on disk yet. The caller must hold the mutex.
bool taken(const AutoNamingState& naming, const std::u16string& p) {
  return exists(p) || naming.reserved.count(p) != 0;
}

// tif is tried before png in both editions; the edition's own default is returned only when
// neither can carry a blob of this size. The result includes the point.
std::u16string default_extension_for(const AutoNamingState& naming, std::uint32_t embedded) {
  // The edition's default when the chosen type cannot keep the blob: a format that can.
  for (std::u16string_view e : {u"tif", u"png"})
    if (fennick::can_carry_blob(Fennick_GetExtFmt(std::u16string(e).c_str()), embedded))
      return u"." + std::u16string(e);
  return naming.astronomy ? u".png" : u".tif";
}
}  // namespace

AutoSavePath make_auto_save_path(const AutoSaveRequest& r, AutoNamingState& naming) {
  auto& store = kbase::SettingsStore::instance();
  // One time serves both the sub-folder and the name, so a capture around midnight does not get
  // the folder of one day and the name of the next.
  const SYSTEMTIME now = r.time ? *r.time : kbase::local_time_now();
  std::u16string folder = strip_trailing_slash(kbase::u16_trim(r.folder));
  if (folder.empty()) GetSaveFolder(store, naming.astronomy ? u"Autoastro" : u"Auto", folder, naming);
  folder = naming.astronomy ? BuildSubfolderPath(folder, naming.astro_subfolder, naming.target, now)
                            : AppendDateSubfolder(folder, naming.date_subfolder, now);
  EnsureFolder(folder);

  std::u16string stem;
  if (naming.name_format == kNameFormatSequence) {
    unsigned n = r.sequence;
    // A number given by the caller is used as it is and leaves the counter alone. The lock ends
    // with this block, which it must, since the same mutex is locked again below.
    if (n == 0) {
      std::lock_guard lock(naming.mutex);
      n = ++naming.sequence_counter;
    }
    // 7 gives "0007"; from 10000 on the name simply grows longer.
    stem = kbase::format(u"%04u", n);
  } else {
    stem = format_timestamp_name(naming.name_format, now);
  }

  std::u16string ext = u"." + naming.file_type;
  // An allowed bmp stays bmp even with a blob to embed; another type is replaced when it is
  // unknown to the library or cannot carry the blob.
  if (r.embedded != 0 && !(naming.file_type == u"bmp" && naming.bmp_allowed)) {
    const std::int32_t id = Fennick_GetExtFmt(naming.file_type.c_str());
    if (!(id >= 0 && fennick::can_carry_blob(id, r.embedded))) ext = default_extension_for(naming, r.embedded);
  }
  const bool fits_ext = ext == u".fit" || ext == u".fits";
  // These rules come after the blob's and override it. raw goes before rgb48, and rgb48 forces tif
  // unless the astronomy edition already has a FITS extension.
  if (r.raw) ext = naming.astronomy ? u".fit" : u".dng";
  else if (r.rgb48 && !(naming.astronomy && fits_ext)) ext = u".tif";

  AutoSavePath out;
  // Nothing is put between prefix and stem, so a separator has to be part of the prefix: "m31-"
  // and "0007" give "m31-0007.tif".
  std::u16string path = join(folder, naming.prefix + stem + ext);

  const std::u16string e = extension_of(path);
  out.format_id = e.empty() ? 0 : std::max<std::int32_t>(0, Fennick_GetExtFmt(e.c_str()));
  // An extension the library does not know leaves format id 0 and zeroed options.
  if (!e.empty() && Fennick_GetExtFmt(e.c_str()) >= 0) ostrel_get_default(&out.options, out.format_id);

  // Held until the return, so that finding a free name and reserving it are one step for other
  // threads.
  std::lock_guard lock(naming.mutex);
  // A repeat of the last queued path goes on counting where the previous one stopped. Three
  // requests for a new a.tif give a.tif, a(1).tif and a(2).tif, and duplicate ends at 3.
  if (r.serialise && path == naming.last_path) {
    std::u16string p;
    do p = MakeNumberedFileName(path, naming.duplicate++);
    while (taken(naming, p));
    path = p;
  } else {
    if (r.serialise) {
      naming.last_path = path;
      naming.duplicate = 1;
    }
    unsigned n = 1;
    std::u16string p = path;
    while (taken(naming, p)) p = MakeNumberedFileName(path, n++);
    // Numbers used up by files already present are skipped next time: with a.tif and a(1).tif on
    // disk this request gets a(2).tif, n is 3, and the next repeat starts with a(3).tif.
    if (r.serialise) naming.duplicate = std::max(naming.duplicate, n);
    path = p;
  }
  // Without serialise the name is free but not held: until its file exists, another request can be
  // given the same one.
  if (r.serialise) naming.reserved.insert(path);
  out.path = path;
  return out;
}

// Call this once the file is written, when its presence on disk protects the name instead. A path
// that is not reserved is ignored.
void release_auto_save_path(const std::u16string& path, AutoNamingState& naming) {
  std::lock_guard lock(naming.mutex);
  naming.reserved.erase(path);
}

}  // namespace kcap

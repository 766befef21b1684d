/*
 * Loads and saves the recording options and turns them into the path of the next recording.
 * MakeRecordFileName takes the folder from GetRecordFolder, which adds the sub-folder to the base
 * that record_base_folder looks up once and then keeps. It builds a time stamp or counter name,
 * may offer it to the user, and counts up until no existing file is found. The options are one
 * shared object, so the counter and the folder last from one recording to the next.
 */
#include "capture/record_naming.h"

#include <algorithm>
#include <filesystem>

#include "capture/capture_ids.h"
#include "kit/startup_settings.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace kcap {

namespace {
bool exists(const std::u16string& p) {
  // The error_code overload reports a failed query as false instead of throwing, so such a path
  // counts as free and ends the numbering loops.
  std::error_code ec;
  return std::filesystem::exists(kbase::path_from_u16(p), ec);
}
std::u16string join(const std::u16string& folder, const std::u16string& name) {
  return folder.empty() || folder.back() == u'/' ? folder + name : folder + u"/" + name;
}
}  // namespace

RecordOptions& record_options() {
  static RecordOptions o;
  return o;
}

// Without the dot, which the callers add. A value that is neither AVI nor MP4 gives ser.
const char16_t* container_extension(int container) {
  return container == kContainerAvi ? u"avi" : container == kContainerMp4 ? u"mp4" : u"ser";
}

void RecordOptions::Load(kbase::SettingsStore& store, bool astronomy) {
  show_rename = store.GetProfileInt(u"Record", u"ShowRenameDlg", 0) != 0;
  if (!astronomy) {
    quick_record = kapp::read_quick_record(store);
    return;
  }
  // Out of range means the default, not the nearest bound: a stored Format of 9 becomes 4, while
  // the std::clamp calls below pull a value to the limit it passed.
  auto clamp_or = [](int v, int lo, int hi, int def) { return v < lo || v > hi ? def : v; };
  name_format = clamp_or(store.GetProfileInt(u"Record", u"Format", 4), 0, kNameFormatSequence, 4);
  container = clamp_or(store.GetProfileInt(u"Record", u"Ext", 0), 0, kContainerMp4, 0);
  title = StripIllegalPathChars(kbase::u16_trim(store.GetProfileString(u"Record", u"Title", u"")));
  frame_limit = std::clamp(store.GetProfileInt(u"Record", u"LimitFrame", 1000), kRecordFramesMin, kRecordFramesMax);
  time_limit = std::clamp(store.GetProfileInt(u"Record", u"LimitTime", 60), kRecordTimeMin, kRecordTimeMax);
  limit_time = store.GetProfileInt(u"Record", u"bLimitTime", 0) != 0;
  limit_frames = store.GetProfileInt(u"Record", u"bLimitFrame", 0) != 0;
  subfolder = std::clamp(store.GetProfileInt(u"Record", u"Subdir", kAstroDateTarget), 0, kAstroSubfolderMax);
}

// A limit's number is written only while that limit is on, so switching it off keeps the stored
// number. An empty folder means not looked up yet and must not overwrite Path.
void RecordOptions::Store(kbase::SettingsStore& store) const {
  if (!folder.empty()) store.WriteProfileString(u"Record", u"Path", folder);
  store.WriteProfileString(u"Record", u"Title", title);
  store.WriteProfileInt(u"Record", u"ShowRenameDlg", show_rename ? 1 : 0);
  store.WriteProfileInt(u"Record", u"Format", name_format);
  store.WriteProfileInt(u"Record", u"Ext", container);
  if (limit_frames) store.WriteProfileInt(u"Record", u"LimitFrame", frame_limit);
  if (limit_time) store.WriteProfileInt(u"Record", u"LimitTime", time_limit);
  store.WriteProfileInt(u"Record", u"bLimitFrame", limit_frames ? 1 : 0);
  store.WriteProfileInt(u"Record", u"bLimitTime", limit_time ? 1 : 0);
  store.WriteProfileInt(u"Record", u"Subdir", subfolder);
}

std::u16string record_base_folder(RecordOptions& o, kbase::SettingsStore& store, const AutoNamingState& naming) {
  if (o.folder.empty()) {
    std::u16string f;
    GetSaveFolder(store, u"Record", f, naming);
    o.folder = f;
  }
  return o.folder;
}

std::u16string GetRecordFolder(RecordOptions& o, const AutoNamingState& naming) {
  const std::u16string base = record_base_folder(o, kbase::SettingsStore::instance(), naming);
  // Worked out anew for each recording, so a dated sub-folder follows the clock while the base
  // stays the same.
  const std::u16string f = BuildSubfolderPath(base, o.subfolder, naming.target, kbase::local_time_now());
  EnsureFolder(f);
  return f;
}

std::optional<RecordFileName> MakeRecordFileName(bool ask, const RenamePrompt& prompt, RecordOptions& o,
                                                 const AutoNamingState& naming) {
  const std::u16string folder = GetRecordFolder(o, naming);
  const std::u16string ext = container_extension(o.container);
  // An empty std::function would throw when called, so it counts as no prompt.
  const bool prompting = o.show_rename && ask && prompt;
  std::u16string candidate;
  if (o.name_format != kNameFormatSequence) {
    const std::u16string stamp = format_timestamp_name(o.name_format);
    std::u16string name = o.title.empty() ? stamp : o.title + stamp;
    bool typed = false;
    if (prompting) {
      std::optional<std::u16string> t = prompt(name);
      if (!t) return std::nullopt;
      name = *t;
      typed = true;
    }
    candidate = join(folder, name + u"." + ext);
    // Each try starts again from the plain name: moon.avi, moon(1).avi, moon(2).avi. A typed name
    // leaves the title out because the proposal already held it.
    for (unsigned n = 1; exists(candidate); ++n) {
      if (typed || o.title.empty()) candidate = join(folder, kbase::format(u"%s(%u).%s", typed ? name : stamp, n, ext));
      else candidate = join(folder, kbase::format(u"%s%s(%u).%s", o.title, stamp, n, ext));
    }
  } else {
    // The counter rises before use, so a run starts at 0001 and continues after the last number
    // tried. A cancelled prompt still uses its number up.
    do {
      ++o.counter;
      candidate = join(folder, o.title.empty() ? kbase::format(u"%04u.%s", o.counter, ext)
                                               : kbase::format(u"%s-%04u.%s", o.title, o.counter, ext));
    } while (exists(candidate));
    if (prompting) {
      // Undoes join and the extension: for /rec/0007.avi, 4 + 1 characters go in front and 3 + 1
      // at the end, leaving 0007 as the proposal.
      const std::u16string file = candidate.substr(folder.size() + (folder.back() == u'/' ? 0 : 1));
      std::optional<std::u16string> t = prompt(file.substr(0, file.size() - ext.size() - 1));
      if (!t) return std::nullopt;
      candidate = join(folder, *t + u"." + ext);
      for (unsigned n = 1; exists(candidate); ++n) candidate = join(folder, kbase::format(u"%s(%u).%s", *t, n, ext));
    }
  }
  RecordFileName r;
  r.path = candidate;
  r.time_limit = o.limit_time ? static_cast<std::uint32_t>(o.time_limit) : 0;
  r.frame_limit = o.limit_frames ? static_cast<std::uint32_t>(o.frame_limit) : 0;
  return r;
}

}  // namespace kcap

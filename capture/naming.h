// File names and folders of automatic saving: the naming state of the application, the time-stamp
// layouts, the save folders, the date and target sub-folders and the builder of automatic paths with
// its collision rule.
//
// Names never replace a file: a name already on disk, or handed out to a capture that is still
// waiting in the save queue, gets "(n)" before its extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "outside/fennick/fennick.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"

namespace kcap {

// The auto-save naming values of the application (loaded at start-up, written back at exit).
struct AutoNamingState {
  bool astronomy = false;
  std::u16string file_type = u"tif";  // extension without the dot
  std::u16string prefix;
  int name_format = 4;
  unsigned sequence_counter = 0;  // the last automatic sequence number used
  int date_subfolder = 0;         // microscope: 0 none, 1 "%Y%m%d", 2 "%Y/%m/%d"
  std::u16string astro_folder;    // empty until first needed
  int astro_subfolder = 6;        // astronomy: 0..7
  bool bmp_allowed = false;       // Auto \ BMP
  std::u16string target = u"NA";  // the current observation target
  // Where the product's folder goes when a section names none; empty: the current directory.
  std::filesystem::path documents;
  std::u16string product = u"Kestrane";

  // Guards what follows.
  std::mutex mutex;
  std::u16string last_path;
  unsigned duplicate = 1;
  std::set<std::u16string> reserved;  // handed out, not yet written

  // Start-up and exit.
  void Load(kbase::SettingsStore& store, bool astronomy_edition);
  void Save(kbase::SettingsStore& store) const;
  // The shell writes its copy of the file title, type and name format at exit: it takes these.
  void KeepShellCopy() const;
  // File-type text, name format and prefix after a naming page or dialog applied; the shell's copy
  // (written at exit) follows.
  void SetQuickSaveNaming(std::int32_t format_id, int format, std::u16string_view type_text,
                          std::u16string_view new_prefix);
};

// The application's one state.
AutoNamingState& naming_state();
// The user's documents folder as the desktop names it ($XDG_DOCUMENTS_DIR, else ~/Documents).
std::filesystem::path documents_folder();

// The layouts of name formats 0..5 for the time (above 5: layout 5).
std::u16string format_timestamp_name(int layout, const SYSTEMTIME& t);
std::u16string format_timestamp_name(int layout);

// Date sub-folder of the microscope edition: 0 nothing, 1 "%Y%m%d", any other "%Y/%m/%d".
std::u16string AppendDateSubfolder(std::u16string_view folder, int kind, const SYSTEMTIME& t);
// The eight target and date kinds; a target "NA" (or one that names no folder) is left out.
std::u16string BuildSubfolderPath(std::u16string_view folder, int kind, std::u16string_view target,
                                  const SYSTEMTIME& t);
// A target name as one folder name: the nine characters and path separators taken out, blanks and
// points trimmed at the end; empty for "." and "..".
std::u16string target_folder_name(std::u16string_view target);

// False when the text holds one of < > : / \ | ? * or the double quote.
bool IsValidNamePart(std::u16string_view text);
std::u16string StripIllegalPathChars(std::u16string_view text);
std::u16string CutAtFirstBlank(std::u16string_view text);
// "a.tif" and 3 give "a(3).tif"; only the last name's point counts.
std::u16string MakeNumberedFileName(std::u16string_view path, unsigned n);
// The folder as a fully qualified path (relative to the current directory); empty when it cannot be.
std::u16string QualifyFolder(std::u16string_view folder);
// Makes the folder with its parents; true when it exists as a folder afterwards.
bool EnsureFolder(const std::u16string& folder);

// The folder of a settings section ("Auto", "QuickSave", "Record", "Autoastro"): its Path, else the
// product folder in the documents, else the current directory. Made to exist.
bool GetSaveFolder(kbase::SettingsStore& store, std::u16string_view section, std::u16string& out,
                   const AutoNamingState& naming = naming_state());

// The file types automatic saving offers ("tif (TIFF)", ...).
std::vector<std::u16string> FillSaveFormatList(bool astronomy, bool bmp_allowed);
// Format id of a file-type text ("tif (TIFF)", ".png", "jpg"); 0 when the library has none.
std::int32_t file_type_format_id(std::u16string_view type_text);

struct AutoSavePath {
  std::u16string path;
  std::int32_t format_id = 0;
  FormatOptions options{};
};

struct AutoSaveRequest {
  std::u16string folder;  // empty: the edition's section folder
  const SYSTEMTIME* time = nullptr;
  std::uint32_t embedded = 0;  // bytes of a layer or calibration blob stored in the file
  bool raw = false, rgb48 = false;
  unsigned sequence = 0;   // 0: the running counter plus 1 (name format 6)
  bool serialise = false;  // the save queue: reserve the name until release_auto_save_path
};

AutoSavePath make_auto_save_path(const AutoSaveRequest& request, AutoNamingState& naming = naming_state());
// The save queue wrote (or gave up on) a reserved name.
void release_auto_save_path(const std::u16string& path, AutoNamingState& naming = naming_state());

}  // namespace kcap

// Where recordings go and how they are named: the record options of the astronomy edition, the
// record folder with its sub-folder, and the name of each new recording, never one that exists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "capture/naming.h"
#include "platform/base/settings_store.h"

namespace kcap {

struct RecordOptions {
  std::u16string folder;  // empty until first needed
  std::u16string title;   // file prefix
  bool show_rename = false;
  int name_format = 4;  // 0..5 time stamps, 6 sequence number
  int container = 0;    // RecordContainer
  bool limit_time = false, limit_frames = false;
  int time_limit = 60;  // seconds
  int frame_limit = 1000;
  int subfolder = 6;          // BuildSubfolderPath kinds
  bool quick_record = false;  // microscope edition
  unsigned counter = 0;       // run counter of name format 6 (not stored)

  void Load(kbase::SettingsStore& store, bool astronomy);
  // The Record page's OK: the profile values as the page writes them.
  void Store(kbase::SettingsStore& store) const;
};

RecordOptions& record_options();

// The record folder: Record \ Path, else the product folder in the documents (made to exist).
std::u16string record_base_folder(RecordOptions& options, kbase::SettingsStore& store,
                                  const AutoNamingState& naming = naming_state());
// The base folder with the current sub-folder kind, made to exist.
std::u16string GetRecordFolder(RecordOptions& options = record_options(),
                               const AutoNamingState& naming = naming_state());

// The rename prompt: the proposed name in, the typed name out; nullopt on Cancel.
using RenamePrompt = std::function<std::optional<std::u16string>(const std::u16string& proposed)>;

struct RecordFileName {
  std::u16string path;
  std::uint32_t time_limit = 0;   // seconds, 0 none
  std::uint32_t frame_limit = 0;  // 0 none
};

// The next recording's path and limits; nullopt only when the prompt was cancelled. ask false
// (batch recording) never prompts.
std::optional<RecordFileName> MakeRecordFileName(bool ask, const RenamePrompt& prompt,
                                                 RecordOptions& options = record_options(),
                                                 const AutoNamingState& naming = naming_state());

const char16_t* container_extension(int container);

}  // namespace kcap

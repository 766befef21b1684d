// The timing of auto capture: the astronomy edition's "Autoastro" options and the microscope
// edition's "Auto" values, turned into the options of one run; and the rename prompt of recordings.
#pragma once

#include <optional>
#include <string>

#include "capture/record_naming.h"
#include "platform/base/settings_store.h"
#include "views/live/capture_hooks.h"

namespace kviews {
class CVideoFrame;
}

namespace kcap {

struct AutoastroOptions {
  bool every_frame = false;  // AutoastroAll
  int interval = 6;          // AutoastroInteval, 1..3600
  bool limit = true;         // bAutoastroTimes
  int count = 100;           // AutoastroTimes, 1..99999
  void Load(kbase::SettingsStore& store);
};
AutoastroOptions& autoastro_options();

// The folder of astronomy auto capture (Autoastro \ Path, else the product folder), made to exist.
std::u16string astro_base_folder(kbase::SettingsStore& store, AutoNamingState& naming = naming_state());

// The microscope edition's "Auto" values as the time-lapse dialog leaves them.
struct AutoValues {
  bool every_frame = false;  // CaptureAll
  bool limit = true;         // Limit
  int interval = 6;          // Slot, 1..3600
  int count = 100;           // Times, 1..99999
  bool sequence = false;     // SeqEnable (with name format 6)
  unsigned first = 1;        // SeqStart
};
AutoValues read_auto_values(kbase::SettingsStore& store);

// The options of a run from the edition's settings (astronomy) or the dialog (microscope); nullopt
// when the user cancelled.
std::optional<kviews::AutoCaptureOptions> auto_capture_options_for(kviews::CVideoFrame& frame);
// Pure form for tests: the run's options from the stored values.
kviews::AutoCaptureOptions auto_capture_options_from(bool astronomy, const AutoastroOptions& astro,
                                                     const AutoValues& micro, int name_format,
                                                     const std::u16string& folder);

// The rename dialog of a recording (OK only for a name that is not empty, refused with "ids_filenr"
// when it holds one of the nine characters).
RenamePrompt record_rename_prompt();

}  // namespace kcap

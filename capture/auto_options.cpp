/*
 * Turns the stored auto-capture settings into the options of one run. The Autoastro options sit in
 * one shared object that Load fills, and later runs read that object rather than the store. The
 * Auto values are read from the store at each start, after the dialog has closed.
 * auto_capture_options_for joins both with a folder and hands them to the pure
 * auto_capture_options_from, which picks by edition.
 */
#include "capture/auto_options.h"

#include <algorithm>

#include "capture/capture_ids.h"
#include "capture/option_pages.h"
#include "kit/capture_choice.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/shell_dialogs.h"
#include "platform/base/text.h"
#include "views/live/live_window.h"

namespace kcap {

AutoastroOptions& autoastro_options() {
  static AutoastroOptions o;
  return o;
}

void AutoastroOptions::Load(kbase::SettingsStore& store) {
  every_frame = store.GetProfileInt(u"Autoastro", u"AutoastroAll", 0) != 0;
  limit = store.GetProfileInt(u"Autoastro", u"bAutoastroTimes", 1) != 0;
  // 0 reads as the least, anything larger as the most.
  count = std::clamp(store.GetProfileInt(u"Autoastro", u"AutoastroTimes", 100), kImageCountMin, kImageCountMax);
  interval = std::clamp(store.GetProfileInt(u"Autoastro", u"AutoastroInteval", 6), kIntervalMin, kIntervalMax);
}

// The folder is resolved once and kept in naming.astro_folder. While that is not empty, a path
// changed only in the store is not noticed.
std::u16string astro_base_folder(kbase::SettingsStore& store, AutoNamingState& naming) {
  if (naming.astro_folder.empty()) {
    std::u16string f;
    GetSaveFolder(store, u"Autoastro", f, naming);
    naming.astro_folder = f;
  }
  return naming.astro_folder;
}

AutoValues read_auto_values(kbase::SettingsStore& store) {
  AutoValues v;
  v.every_frame = store.GetProfileInt(u"Auto", u"CaptureAll", 0) != 0;
  v.limit = store.GetProfileInt(u"Auto", u"Limit", 1) != 0;
  // A stored Slot of 0 becomes 1 and 5000 becomes 3600.
  v.interval = std::clamp(store.GetProfileInt(u"Auto", u"Slot", 6), kIntervalMin, kIntervalMax);
  v.count = std::clamp(store.GetProfileInt(u"Auto", u"Times", 100), kImageCountMin, kImageCountMax);
  v.sequence = store.GetProfileInt(u"Auto", u"SeqEnable", 0) != 0;
  // A first number of 0 would mean "the running counter" to the namer: it starts at 1.
  v.first = static_cast<unsigned>(std::max(1, store.GetProfileInt(u"Auto", u"SeqStart", 1)));
  return v;
}

kviews::AutoCaptureOptions auto_capture_options_from(bool astronomy, const AutoastroOptions& astro,
                                                     const AutoValues& micro, int name_format,
                                                     const std::u16string& folder) {
  kviews::AutoCaptureOptions o;
  o.folder = folder;
  if (astronomy) {
    o.every_frame = astro.every_frame;
    o.interval = astro.interval;
    o.limit = astro.limit ? astro.count : kNoLimit;
    return o;
  }
  o.every_frame = micro.every_frame;
  o.interval = micro.interval;
  o.limit = micro.limit ? micro.count : kNoLimit;
  // Both conditions are needed: with name format 3 and SeqEnable on, sequence stays false and
  // first is 1, whatever SeqStart holds.
  o.sequence = name_format == kNameFormatSequence && micro.sequence;
  o.first = o.sequence ? micro.first : 1;
  return o;
}

std::optional<kviews::AutoCaptureOptions> auto_capture_options_for(kviews::CVideoFrame& frame) {
  auto& store = kbase::SettingsStore::instance();
  const bool astronomy = kapp::IsAstronomyEdition;
  std::u16string folder;
  if (astronomy) {
    folder = astro_base_folder(store);
  } else {
    // The microscope edition asks each time; Cancel starts nothing.
    const auto& format = kapp::capture_choice().capture_format;
    // An unset capture_format hook counts the same as format 0.
    CAutoDlg dlg(format && format() > 0, &frame);
    if (dlg.DoModal() != static_cast<int>(ui::IDOK)) return std::nullopt;
    folder = dlg.folder;
  }
  return auto_capture_options_from(astronomy, autoastro_options(), read_auto_values(store), naming_state().name_format,
                                   folder);
}

// The returned function captures nothing and looks up the parent widget at each call, so it can be
// kept. Cancel gives nullopt.
RenamePrompt record_rename_prompt() {
  return [](const std::u16string& proposed) -> std::optional<std::u16string> {
    kapp::CRecordRenameDlg dlg(kapp::frame_widget());
    dlg.name = QString::fromStdU16String(proposed);
    if (dlg.DoModal() != ui::IDOK) return std::nullopt;
    return kbase::u16_trim(dlg.name.toStdU16String());
  };
}

}  // namespace kcap

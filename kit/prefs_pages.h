// The pages of the Preferences sheet that the subsystems bring, and what a page's maker is told of
// the sheet being made. The sheet itself is the shell's (app/prefs); it makes every registered page
// with each new sheet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/ui/property_sheet.h"

namespace kapp {

// The pages of the sheet, in the order the sheet makes them.
enum class PrefsPage {
  misc,
  quick_save,
  quick_record,
  record,
  autoastro,
  batch_record,
  file_formats,
  grid,
  video_overlay,
  capture,
  target,
  metadata,
  report,
};

// Count and interval of the batch-record page.
struct BatchRecordValues {
  std::uint32_t count = 10;
  std::uint32_t interval = 10;
};

// What a page's maker reads of the sheet: the camera sidebar's capture-format flag for its device
// type (the auto-capture page offers only FITS when it is 1) and the batch-record values as read.
struct PreferencesPageContext {
  int capture_format_flag = 0;
  BatchRecordValues batch_values;
};

// A page that a part above the preferences brings (capture's naming and recording pages): the maker
// runs with each new sheet, which owns the page and shows it in place of the slot. An empty maker
// takes the page back.
using PreferencesPageMaker = std::function<std::unique_ptr<ui::PropertyPage>(const PreferencesPageContext& sheet)>;
void register_preferences_page(PrefsPage page, PreferencesPageMaker maker);
const std::map<PrefsPage, PreferencesPageMaker>& preferences_page_makers();

}  // namespace kapp

// The Preferences dialog: a sheet with a list of page captions at the left that gathers the option
// pages of several parts of the program. Which pages it shows, and in which order, depends on the
// edition; every page is built with the sheet, only the edition's pages are added, and each page
// stores its own settings. The sheet itself stores nothing and remembers nothing between openings.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/prefs/file_format_page.h"
#include "app/prefs/metadata_page.h"
#include "app/prefs/misc_page.h"
#include "app/prefs/report_page.h"
#include "kit/prefs_pages.h"
#include "platform/base/settings_store.h"
#include "platform/ui/property_sheet.h"

class MetadataStore;

namespace kapp {

// The index of a page among the pages of an edition (what openers pass as the start page); -1 when
// the edition does not show it.
int preferences_page_index(PrefsPage page, bool astronomy);

// Count and interval of the batch-record page, clamped as read: a count of 0 or 1 gives 2, one
// above 10000 (a negative stored value too) 10000; an interval above 36000 (or negative) 36000.
BatchRecordValues read_batch_record_values(kbase::SettingsStore& store);

// A page of the sheet that another part of the program provides (quick save, recording, file
// formats, grid, video overlay, capture, targets, metadata, report templates). Until that part
// lands, the slot keeps the page's place, template and caption in the sheet.
class PreferencesPageSlot : public ui::PropertyPage {
 public:
  PreferencesPageSlot(PrefsPage page, const ui::DialogTemplate& tmpl, const char16_t* caption_key);
  PrefsPage page() const { return page_; }
  const char16_t* caption_key() const { return caption_key_; }

 private:
  PrefsPage page_;
  const char16_t* caption_key_;
};

class CPreferencesSheet : public ui::PropertySheet {
 public:
  // capture_format: the camera sidebar's flag for its device type (the auto-capture page offers only
  // FITS when it is 1); start_page: the index of the page shown first.
  CPreferencesSheet(QWidget* parent, int capture_format, int start_page);
  ~CPreferencesSheet() override;

  // Members in the order they are made (and in reverse destroyed).
  CMiscPage misc;
  PreferencesPageSlot quick_save;
  PreferencesPageSlot quick_record;
  PreferencesPageSlot record;
  PreferencesPageSlot autoastro;
  PreferencesPageSlot batch_record;
  CFilefmtPage file_formats;
  PreferencesPageSlot grid;
  PreferencesPageSlot video_overlay;
  PreferencesPageSlot capture;
  PreferencesPageSlot target;
  CMetadataPage metadata;
  CReportPage report;

  BatchRecordValues batch_values;
  int capture_format_flag = 0;
  int navigation_width() const { return nav_width_; }
  ui::PropertyPage* page(PrefsPage p);

 protected:
  bool OnInitDialog() override;

 private:
  int nav_width_ = 0;
  std::map<PrefsPage, std::unique_ptr<ui::PropertyPage>> provided_;
};

// The openers: the sheet on the stack, run modally, its result ignored. The capture-format flag
// comes from the camera sidebar (preferences_host).
void OpenPreferences(QWidget* parent, int start_page);

// The Delete key on the metadata list (astronomy edition only): with exactly one row selected that
// is neither the first nor the last (empty) row and whose item data v is 1..254, asks
// "ids_deleteitem" and on Yes removes user FITS key v - 1. True when a key was removed: the caller
// refills the list, shows row - 1 and marks the page modified.
bool DeleteMetadataListRow(MetadataStore& store, int selected_rows, int row, int row_count, std::uintptr_t item_data,
                           QWidget* owner);

}  // namespace kapp

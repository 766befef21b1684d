/*
 * Puts together the preferences dialog for one edition and runs it. The sheet's constructor first
 * collects pages from the makers, then measures captions for the navigation list and adds pages in
 * the edition's order; both later steps go through page(), so a supplied page has to be in
 * provided_ before either begins. The same page tables give openers their start index, which keeps
 * index and added order in step. Batch values are read and clamped while the sheet is constructed
 * and reach the makers through the context. Deleting a metadata row works apart from the sheet, on
 * the store it is handed.
 */
#include "app/prefs/preferences_sheet.h"

#include <QApplication>
#include <QFontMetrics>
#include <QListWidget>
#include <algorithm>
#include <array>

#include "files/metadata_store.h"
#include "kit/identity.h"
#include "kit/prefs_host.h"
#include "outside/tavrin/tavrin.h"
#include "platform/ui/frame.h"
#include "platform/ui/message_box.h"

namespace kapp {

namespace {

QString tr_key(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }

// The last field is the control list. It is empty for these slots, so the page shows nothing but
// its caption until a maker supplies a real page.
constexpr ui::DialogTemplate kQuickSave{kQuickSaveTemplate, u"IDD_QUICKSAVE", u"Quick Save", {}};
constexpr ui::DialogTemplate kQuickRecord{kQuickRecordTemplate, u"IDD_QUICKRECORD", u"Quick Record", {}};
constexpr ui::DialogTemplate kRecord{kRecordTemplate, u"IDD_RECORD", u"Record", {}};
constexpr ui::DialogTemplate kAutoastro{kAutoastroTemplate, u"IDD_AUTOASTRO", u"Auto Capture", {}};
constexpr ui::DialogTemplate kBatchRecord{kBatchRecordTemplate, u"IDD_BATCHRECORD", u"Batch Record", {}};
constexpr ui::DialogTemplate kGrid{kGridTemplate, u"IDD_GRID", u"Grids", {}};
constexpr ui::DialogTemplate kMarkerTxt{kMarkerTxtTemplate, u"IDD_MARKERTXT", u"Video", {}};
constexpr ui::DialogTemplate kVideoMisc{kVideoMiscTemplate, u"IDD_VIDEOMISC", u"Capture", {}};
constexpr ui::DialogTemplate kTarget{kTargetTemplate, u"IDD_TARGET", u"Target", {}};

// The pages each edition adds, in order.
constexpr std::array kMicroscopePages{PrefsPage::quick_save, PrefsPage::quick_record, PrefsPage::file_formats,
                                      PrefsPage::report,     PrefsPage::grid,         PrefsPage::capture,
                                      PrefsPage::metadata,   PrefsPage::misc};
// A page's position here is its start index: misc is 8 in this list and 7 in the microscope one.
// Inserting or moving a page shifts the indices of those after it.
constexpr std::array kAstronomyPages{PrefsPage::record,        PrefsPage::batch_record, PrefsPage::autoastro,
                                     PrefsPage::file_formats,  PrefsPage::target,       PrefsPage::grid,
                                     PrefsPage::video_overlay, PrefsPage::metadata,     PrefsPage::misc};
// The pages whose captions set the navigation width.
constexpr std::array kMicroscopeMeasured{PrefsPage::quick_save, PrefsPage::quick_record, PrefsPage::file_formats,
                                         PrefsPage::grid,       PrefsPage::capture,      PrefsPage::misc,
                                         PrefsPage::report};
// Metadata and target are added to the sheet but not measured, so a longer caption on either does
// not widen the navigation list.
constexpr std::array kAstronomyMeasured{PrefsPage::record,       PrefsPage::batch_record, PrefsPage::autoastro,
                                        PrefsPage::file_formats, PrefsPage::grid,         PrefsPage::video_overlay,
                                        PrefsPage::misc};

constexpr int kMinCaptionWidth = 64;
constexpr int kListRowPadding = 12;
constexpr std::uint32_t kBatchCountMin = 2, kBatchCountMax = 10000, kBatchIntervalMax = 36000;

}  // namespace

// Searches the same list the constructor adds pages from. Capture, for example, gives 5 in the
// microscope edition and -1 in the astronomy one.
int preferences_page_index(PrefsPage page, bool astronomy) {
  const auto& pages = astronomy ? std::span<const PrefsPage>(kAstronomyPages)
                                : std::span<const PrefsPage>(kMicroscopePages);
  const auto it = std::find(pages.begin(), pages.end(), page);
  return it == pages.end() ? -1 : static_cast<int>(it - pages.begin());
}

BatchRecordValues read_batch_record_values(kbase::SettingsStore& store) {
  BatchRecordValues v;
  // Read as unsigned: a negative stored value is a large one.
  v.count = static_cast<std::uint32_t>(store.GetProfileInt(u"BatchRecord", u"Number", 10));
  // A stored -1 is 4294967295 by now, so it passes this lower limit and the next line brings it
  // down to 10000.
  if (v.count < kBatchCountMin) v.count = kBatchCountMin;
  if (v.count > kBatchCountMax) v.count = kBatchCountMax;
  v.interval = static_cast<std::uint32_t>(store.GetProfileInt(u"BatchRecord", u"Inteval", 10));
  // The interval has no lower limit: 0 stays 0, while 36001 becomes 36000.
  if (v.interval > kBatchIntervalMax) v.interval = kBatchIntervalMax;
  return v;
}

// The key pointer is kept as passed, so the string must outlive the slot; a literal does. The
// caption is looked up once, here.
PreferencesPageSlot::PreferencesPageSlot(PrefsPage page, const ui::DialogTemplate& tmpl, const char16_t* caption_key)
    : ui::PropertyPage(tmpl), page_(page), caption_key_(caption_key) {
  set_title(tr_key(caption_key));
}

CPreferencesSheet::CPreferencesSheet(QWidget* parent, int capture_format, int start_page)
    : ui::PropertySheet(tr_key(u"ids_preferences"), parent),
      quick_save(PrefsPage::quick_save, kQuickSave, u"ids_quicksave"),
      quick_record(PrefsPage::quick_record, kQuickRecord, u"ids_quickrecord"),
      record(PrefsPage::record, kRecord, u"ids_record"),
      autoastro(PrefsPage::autoastro, kAutoastro, u"ids_autocapture"),
      batch_record(PrefsPage::batch_record, kBatchRecord, u"ids_batchrecord"),
      file_formats(),
      grid(PrefsPage::grid, kGrid, u"ids_grids"),
      video_overlay(PrefsPage::video_overlay, kMarkerTxt, u"ids_video"),
      capture(PrefsPage::capture, kVideoMisc, u"ids_capture"),
      target(PrefsPage::target, kTarget, u"ids_target"),
      metadata(),
      report(),
      batch_values(read_batch_record_values(kbase::SettingsStore::instance())),
      capture_format_flag(capture_format) {
  const bool astro = IsAstronomyEdition;
  // Both members are initialised before the body runs, so the makers get the clamped batch values
  // and not the raw settings.
  const PreferencesPageContext context{capture_format_flag, batch_values};
  // A maker may return null. No entry is stored then, and page() falls back to the sheet's own
  // member.
  for (const auto& [p, make] : preferences_page_makers())
    if (std::unique_ptr<ui::PropertyPage> made = make(context)) provided_[p] = std::move(made);
  // The navigation list is as wide as the widest of seven captions, in the regular font.
  const QFontMetrics fm(QApplication::font());
  int widest = kMinCaptionWidth;
  const auto& measured = astro ? std::span<const PrefsPage>(kAstronomyMeasured)
                               : std::span<const PrefsPage>(kMicroscopeMeasured);
  for (PrefsPage p : measured) widest = std::max(widest, fm.horizontalAdvance(page(p)->title()));
  // With a widest caption of 100 pixels this gives 100 + 8 + 20 = 128 at 96 dpi and 136 at 192
  // dpi. Multiplying before the integer division keeps scales in between, such as 10 pixels at 120
  // dpi.
  nav_width_ = widest + 8 * ui::screen_dpi_x(parent) / 96 + 20;
  SetListLook(nav_width_);
  for (PrefsPage p : astro ? std::span<const PrefsPage>(kAstronomyPages) : std::span<const PrefsPage>(kMicroscopePages))
    AddPage(page(p));
  // The start index counts added pages, so it is set after the loop.
  SetStartPage(start_page);
}

// provided_ is destroyed before the base sheet, which would otherwise be left with pointers to
// deleted pages.
CPreferencesSheet::~CPreferencesSheet() {
  // The provided pages leave the sheet before it goes.
  for (auto& [p, page] : provided_)
    if (page) forget_page(page.get());
}

// A supplied page takes precedence over the member of the same kind, which is still constructed
// but not added. The sheet keeps ownership of the page either way.
ui::PropertyPage* CPreferencesSheet::page(PrefsPage p) {
  if (const auto it = provided_.find(p); it != provided_.end()) return it->second.get();
  switch (p) {
    case PrefsPage::misc: return &misc;
    case PrefsPage::quick_save: return &quick_save;
    case PrefsPage::quick_record: return &quick_record;
    case PrefsPage::record: return &record;
    case PrefsPage::autoastro: return &autoastro;
    case PrefsPage::batch_record: return &batch_record;
    case PrefsPage::file_formats: return &file_formats;
    case PrefsPage::grid: return &grid;
    case PrefsPage::video_overlay: return &video_overlay;
    case PrefsPage::capture: return &capture;
    case PrefsPage::target: return &target;
    case PrefsPage::metadata: return &metadata;
    case PrefsPage::report: return &report;
  }
  return nullptr;
}

bool CPreferencesSheet::OnInitDialog() {
  const bool r = ui::PropertySheet::OnInitDialog();
  // Every caption gets its row: the list, and with it the sheet, grows as needed.
  if (QListWidget* nav = navigation_list()) {
    // Eight pages in a font 16 pixels high need 8 * (16 + 12) = 224 pixels. A list that is already
    // that tall is left alone.
    const int needed = GetPageCount() * (QFontMetrics(nav->font()).height() + kListRowPadding);
    if (nav->height() < needed) nav->setMinimumHeight(needed);
  }
  return r;
}

void OpenPreferences(QWidget* parent, int start_page) {
  // The host's function may be unset; the sheet then gets 0 as its flag.
  const auto& flag = preferences_host().capture_format_flag;
  CPreferencesSheet sheet(parent, flag ? flag() : 0, start_page);
  sheet.DoModal();
}

bool DeleteMetadataListRow(MetadataStore& store, int selected_rows, int row, int row_count, std::uintptr_t item_data,
                           QWidget* owner) {
  if (!IsAstronomyEdition || selected_rows != 1) return false;
  // With five rows, rows 1 to 3 pass.
  if (row <= 0 || row >= row_count - 1) return false;  // the last row is the empty row for a new key
  if (item_data < 1 || item_data > 254) return false;  // not a user key row
  if (ui::MessageBox(tr_key(u"ids_deleteitem"), ui::MB_YESNO | ui::MB_ICONQUESTION, owner) != ui::IDYES) return false;
  // Item data count from one: 1 stands for user key 0 and 254 for key 253.
  const std::size_t index = item_data - 1;
  // The index is checked against the store as well as the row's data, because erasing past the end
  // is undefined.
  if (index < store.user_keys.size())
    store.user_keys.erase(store.user_keys.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

}  // namespace kapp

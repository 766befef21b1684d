/*
 * Joins open still images into one panorama, or starts and stops live stitching. The wizard's
 * option pages load their values from the settings store when they are built and write them back
 * when the user leaves or finishes them; the sheet then gathers them into one settings object. The
 * images are cloned before the job starts, the engine runs under a progress display, and a result
 * opens in a new window while a failure brings a message. Candidates must share one pixel depth,
 * and at least two have to be chosen.
 */
#include "composition/ui/stitch_wizard.h"

#include <QComboBox>
#include <QLabel>
#include <algorithm>

#include "composition/ui/live_stitch_window.h"
#include "kit/frame_services.h"
#include "kit/shell_dialogs.h"
#include "outside/plexara/plexara.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "platform/ui/translation.h"
#include "views/live/live_window.h"
#include "views/vantor_frame.h"
#include "views/vantor_view.h"
#include "views/view_ids.h"

namespace kcompose {

namespace {

QString text_of(const char16_t* key, const char16_t* english) {
  const QString t = ui::translated_text(key);
  return t.isEmpty() ? QString::fromUtf16(english) : t;
}

kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

constexpr const char16_t* kSecStitch = u"Stitch";

// One combo box of option page 1: its control, its key, its choices (key, English), default and range.
struct ComboRow {
  // The index in the combo box is also the number that is stored and given to the engine, so the
  // order of the choices must not change. max is the index of the last choice and has to grow with
  // the list.
  int id;
  const char16_t* key;
  int fallback;
  int max;
  std::initializer_list<std::pair<const char16_t*, const char16_t*>> choices;
};
const ComboRow kDirectionRow{kIdStitchDirection,
                             u"Direction",
                             0,
                             2,
                             {{u"ids_horz", u"Horizontal"}, {u"ids_vert", u"Vertical"}, {u"ids_none", u"None"}}};
const ComboRow kProjectionRow{kIdStitchProjection,
                              u"Wraptype",
                              1,
                              6,
                              {{u"ids_stitchplane", u"Plane"},
                               {u"ids_stitchcylindrical", u"Cylindrical"},
                               {u"ids_stitchspherical", u"Spherical"},
                               {u"ids_stitchfisheye", u"Fisheye"},
                               {u"ids_stitchstereographic", u"Stereographic"},
                               {u"ids_stitchmercator", u"Mercator"},
                               {u"ids_stitchtransversemercator", u"Transverse Mercator"}}};
// The default 2 is Graph Cut (Colour), counted from 0.
const ComboRow kSeamRow{kIdStitchSeam,
                        u"SeamFinder",
                        2,
                        3,
                        {{u"ids_none", u"None"},
                         {u"ids_stitchseamfindervoronoi", u"Voronoi"},
                         {u"ids_stitchseamfindergraphcutcolor", u"Graph Cut (Colour)"},
                         {u"ids_stitchseamfindergraphcutcolorgrad", u"Graph Cut (Colour and Gradient)"}}};
const ComboRow kExposureRow{
    kIdStitchExposure,
    u"ExposureCompensation",
    2,
    2,
    {{u"ids_none", u"None"}, {u"ids_stitchecgain", u"Gain"}, {u"ids_stitchecbg", u"Block Gain"}}};
const ComboRow kBundleRow{
    kIdStitchBundle, u"BundleAdjust", 0, 1, {{u"ids_stitchbaray", u"Ray"}, {u"ids_stitchbareproj", u"Reprojection"}}};

int read_clamped(const char16_t* key, int fallback, int lo, int hi) {
  // A stored number out of range moves to the nearest end, not to the fallback: 9 under
  // SeamFinder, with a range of 0 to 3, is read as 3.
  return std::clamp(store().GetProfileInt(kSecStitch, key, fallback), lo, hi);
}

// One slider of option page 2.
struct SliderRow {
  int slider, value;
  const char16_t* key;
  int fallback, min, max;
};
// The order matters: the second option page pairs these rows by index with match confidence,
// panorama confidence, match strength and blend strength, in its constructor, show_positions,
// OnDefaults and SaveValues. A row moved here must move in all four.
constexpr SliderRow kSliderRows[] = {
    {kIdStitchMatchConf, kIdStitchMatchConfValue, u"matchconf", 65, 1, 100},
    {kIdStitchPanoConf, kIdStitchPanoConfValue, u"confthresh", 100, 1, 100},
    {kIdStitchMatchStrength, kIdStitchMatchStrengthValue, u"matchstrength", 25, 0, 100},
    {kIdStitchBlendStrength, kIdStitchBlendStrengthValue, u"blendstrength", 5, 0, 100},
};

constexpr ui::DialogTemplate kImageTemplate{kIddStitchImage, u"IDD_STITCHIMAGE", u"Stitch", kStitchChooserControls};

constexpr ui::ControlSpec kOption1Controls[] = {
    {1142, ui::ControlKind::label, u"Panorama &Straighten:", 0, 0},
    {kIdStitchDirection, ui::ControlKind::combo, u"", 0, 1},
    {1146, ui::ControlKind::label, u"&Projection Type:", 1, 0},
    {kIdStitchProjection, ui::ControlKind::combo, u"", 1, 1},
    {1151, ui::ControlKind::label, u"Seam &Finder:", 2, 0},
    {kIdStitchSeam, ui::ControlKind::combo, u"", 2, 1},
    {1155, ui::ControlKind::label, u"&Exposure Compensation:", 3, 0},
    {kIdStitchExposure, ui::ControlKind::combo, u"", 3, 1},
    {1159, ui::ControlKind::label, u"&Bundle Adjust:", 4, 0},
    {kIdStitchBundle, ui::ControlKind::combo, u"", 4, 1},
    {kIdDefaults, ui::ControlKind::button, u"&Defaults", 5, 1},
};
constexpr ui::DialogTemplate kOption1Template{kIddStitchOption1, u"IDD_STITCHOPTION1", u"Stitch", kOption1Controls};

constexpr ui::ControlSpec kOption2Controls[] = {
    {1420, ui::ControlKind::label, u"&Match Confidence:", 0, 0},
    {kIdStitchMatchConf, ui::ControlKind::slider, u"", 0, 1},
    {kIdStitchMatchConfValue, ui::ControlKind::label, u"", 0, 2},
    {1422, ui::ControlKind::label, u"&Panorama Confidence:", 1, 0},
    {kIdStitchPanoConf, ui::ControlKind::slider, u"", 1, 1},
    {kIdStitchPanoConfValue, ui::ControlKind::label, u"", 1, 2},
    {1424, ui::ControlKind::label, u"Match S&trength:", 2, 0},
    {kIdStitchMatchStrength, ui::ControlKind::slider, u"", 2, 1},
    {kIdStitchMatchStrengthValue, ui::ControlKind::label, u"", 2, 2},
    {1427, ui::ControlKind::label, u"&Blend Strength:", 3, 0},
    {kIdStitchBlendStrength, ui::ControlKind::slider, u"", 3, 1},
    {kIdStitchBlendStrengthValue, ui::ControlKind::label, u"", 3, 2},
    {kIdDefaults, ui::ControlKind::button, u"&Defaults", 4, 2},
};
constexpr ui::DialogTemplate kOption2Template{kIddStitchOption2, u"IDD_STITCHOPTION2", u"Stitch", kOption2Controls};

// Without a translation the title from the page's template stays.
void set_caption(ui::PropertyPage& page) {
  const QString t = ui::translated_text(u"ids_stitch");
  if (!t.isEmpty()) page.set_title(t);
}

void fill_combo(ui::PropertyPage& page, const ComboRow& row, int value) {
  auto* combo = page.control_as<QComboBox>(row.id);
  // OnDefaults fills the same boxes a second time; without the clear the choices would be listed
  // twice.
  combo->clear();
  for (const auto& [key, english] : row.choices) combo->addItem(text_of(key, english));
  combo->setCurrentIndex(value);
}

int combo_value(const ui::PropertyPage& page, const ComboRow& row, int current) {
  const auto* combo = page.control_as<QComboBox>(row.id);
  // A box with nothing selected reports -1, which becomes 0. If the control is not there, the
  // value already held is kept.
  return combo ? std::clamp(combo->currentIndex(), 0, row.max) : current;
}

// The pixel depths accepted for stitching: 8 and 24 bits and the deep colour depths.
bool stitch_bits(unsigned b) { return b == 8 || b == 24 || kimage::dib_is_deep_count(b); }

void show_fail(QWidget* parent) {
  ui::MessageBox(text_of(u"ids_stitchfail", u"The images could not be stitched."), ui::MB_OK | ui::MB_ICONERROR,
                 parent);
}

// The engine takes a plain function and a context pointer; the context handed over in
// stitch_with_settings is the job, so the cast back is valid.
void post_progress(void* job, int percent) { static_cast<kapp::ProgressJob*>(job)->post_progress(percent); }

}  // namespace

// ---- the job -------------------------------------------------------------------------------------

kimage::Dib stitch_with_settings(const StitchSettings& s, const std::vector<kimage::Dib*>& images,
                                 kapp::ProgressJob* job) {
  // With a job the engine reports its progress through post_progress and can watch the job's
  // cancel flag; without one it gets null for all three and runs unreported. The pictures are
  // passed as bare pointers, so they must stay alive until the call returns.
  return trevo_stitch(s.projection, s.reserved, s.seamFinder, s.exposureCompensation, s.bundleAdjust, s.matchConfidence,
                      s.panoramaConfidence, s.blendStrength, s.matchStrength, images.data(),
                      static_cast<int>(images.size()), s.direction, job ? &post_progress : nullptr, job,
                      job ? job->cancel_address() : nullptr);
}

StitchOutcome run_stitch_under_progress(StitchWork work, QWidget* parent) {
  StitchOutcome outcome;
  const kapp::ProgressRun run = kapp::run_with_progress([&](kapp::ProgressJob& j) { work(j, outcome); }, parent);
  outcome.started = run.started;
  // A cancel that arrives after the engine has finished does not count: with a picture in hand the
  // outcome is a success, and the picture is kept.
  outcome.cancelled = outcome.result.empty() && run.cancelled;
  return outcome;
}

void deliver_stitch(StitchOutcome outcome, QWidget* parent) {
  if (!outcome.result.empty()) {
    if (!kviews::OpenImageInNewWindow(std::move(outcome.result))) show_fail(parent);
  } else if (!outcome.started || !outcome.cancelled) {
    // A run that started and was cancelled ends silently, since the user asked for it. A run that
    // never started, or that ended by itself without a picture, shows the message.
    show_fail(parent);
  }
}

void stitch_copies(const std::vector<const kimage::Dib*>& images, const StitchSettings& settings, QWidget* parent) {
  // Copies: the windows may change or close while the worker runs.
  auto copies = std::make_shared<std::vector<kimage::Dib>>();
  for (const kimage::Dib* d : images) {
    // One null or uncopied image stops the whole command with the message, before any job starts,
    // so a panorama with a gap is never attempted.
    kimage::Dib copy = d ? d->clone() : kimage::Dib();
    if (copy.empty()) return show_fail(parent);
    copies->push_back(std::move(copy));
  }
  // The job holds the copies through a shared pointer and the settings by value, so neither
  // depends on this function's locals.
  run_stitch_job(
      [copies, settings](kapp::ProgressJob& job, StitchOutcome& out) {
        std::vector<kimage::Dib*> ptrs;
        // The pointers are taken when the list is complete; taken earlier, they could be left
        // dangling when the vector grows and moves its elements.
        for (kimage::Dib& d : *copies) ptrs.push_back(&d);
        out.result = stitch_with_settings(settings, ptrs, &job);
      },
      parent);
}

// ---- image page ----------------------------------------------------------------------------------

CStitchImagePage::CStitchImagePage(CStitchPropertySheet& sheet)
    : ChooserPage(kImageTemplate, sheet, ChooserRules{false, true}, kStitchChooserButtons, kStitchAvailableLabel,
                  kStitchChosenLabel, u"ids_stitch") {}

// ---- option pages --------------------------------------------------------------------------------

bool CStitchOptionPage::OnKillActive() {
  // Leaving the page in either direction stores its values, so they are remembered even if the
  // wizard is cancelled later.
  SaveValues();
  return true;
}

bool CStitchOptionPage::OnWizardFinish() {
  // Finish can be pressed on this page, so its controls are read into the fields here, before
  // settings() collects them.
  SaveValues();
  return OnApply();
}

// ---- option page 1 -------------------------------------------------------------------------------

CStitchOption1Page::CStitchOption1Page(CStitchPropertySheet& sheet, int m)
    : CStitchOptionPage(kOption1Template), mode(m), sheet_(sheet) {
  // The fields are filled at construction, not when the page is shown. Finish is offered before
  // the last page, and settings() then still finds the stored values of a page the user never
  // opened.
  direction = read_clamped(kDirectionRow.key, kDirectionRow.fallback, 0, kDirectionRow.max);
  projection = read_clamped(kProjectionRow.key, kProjectionRow.fallback, 0, kProjectionRow.max);
  seamFinder = read_clamped(kSeamRow.key, kSeamRow.fallback, 0, kSeamRow.max);
  exposureCompensation = read_clamped(kExposureRow.key, kExposureRow.fallback, 0, kExposureRow.max);
  bundleAdjust = read_clamped(kBundleRow.key, kBundleRow.fallback, 0, kBundleRow.max);
  set_caption(*this);
}

const ui::CommandTable CStitchOption1Page::kTable(&ui::Dialog::kCommands,
                                                  {ui::on_command(kIdDefaults, &CStitchOption1Page::OnDefaults)});

bool CStitchOption1Page::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  show_values();
  return true;
}

void CStitchOption1Page::show_values() {
  fill_combo(*this, kDirectionRow, direction);
  fill_combo(*this, kProjectionRow, projection);
  fill_combo(*this, kSeamRow, seamFinder);
  fill_combo(*this, kExposureRow, exposureCompensation);
  fill_combo(*this, kBundleRow, bundleAdjust);
}

// Changes the fields and the boxes; the store is written when SaveValues runs.
void CStitchOption1Page::OnDefaults() {
  direction = kDirectionRow.fallback;
  projection = kProjectionRow.fallback;
  seamFinder = kSeamRow.fallback;
  exposureCompensation = kExposureRow.fallback;
  bundleAdjust = kBundleRow.fallback;
  show_values();
}

bool CStitchOption1Page::OnSetActive() {
  // Mode 0 is the wizard with the image page in front, so there is a page to go back to. In mode 1
  // this page comes first and gets no Back button.
  sheet_.set_buttons(ui::PSWIZB_NEXT | ui::PSWIZB_FINISH | (mode == 0 ? ui::PSWIZB_BACK : 0));
  return true;
}

void CStitchOption1Page::SaveValues() {
  // The boxes are read into the fields first, so the store and settings() hold the same numbers.
  direction = combo_value(*this, kDirectionRow, direction);
  projection = combo_value(*this, kProjectionRow, projection);
  seamFinder = combo_value(*this, kSeamRow, seamFinder);
  exposureCompensation = combo_value(*this, kExposureRow, exposureCompensation);
  bundleAdjust = combo_value(*this, kBundleRow, bundleAdjust);
  store().WriteProfileInt(kSecStitch, kDirectionRow.key, direction);
  store().WriteProfileInt(kSecStitch, kProjectionRow.key, projection);
  store().WriteProfileInt(kSecStitch, kSeamRow.key, seamFinder);
  store().WriteProfileInt(kSecStitch, kExposureRow.key, exposureCompensation);
  store().WriteProfileInt(kSecStitch, kBundleRow.key, bundleAdjust);
}

// ---- option page 2 -------------------------------------------------------------------------------

CStitchOption2Page::CStitchOption2Page(CStitchOption1Page* f) : CStitchOptionPage(kOption2Template), first(f) {
  // The fields stand in the order of kSliderRows; the loop joins them by index.
  int* fields[] = {&matchConfidence, &panoramaConfidence, &matchStrength, &blendStrength};
  for (std::size_t i = 0; i < std::size(kSliderRows); ++i) {
    const SliderRow& r = kSliderRows[i];
    *fields[i] = read_clamped(r.key, r.fallback, r.min, r.max);
  }
  set_caption(*this);
}

const ui::CommandTable CStitchOption2Page::kTable(
    &ui::Dialog::kCommands, {ui::on_command(kIdDefaults, &CStitchOption2Page::OnDefaults),
                             ui::on_notify(kIdStitchMatchConf, ui::TB_POSITION, &CStitchOption2Page::OnSlider),
                             ui::on_notify(kIdStitchPanoConf, ui::TB_POSITION, &CStitchOption2Page::OnSlider),
                             ui::on_notify(kIdStitchMatchStrength, ui::TB_POSITION, &CStitchOption2Page::OnSlider),
                             ui::on_notify(kIdStitchBlendStrength, ui::TB_POSITION, &CStitchOption2Page::OnSlider)});

bool CStitchOption2Page::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  // Ranges are set before positions, because a slider limits its position to the range it has at
  // that moment.
  for (const SliderRow& r : kSliderRows) SetRange(r.slider, r.min, r.max);
  show_positions();
  return true;
}

void CStitchOption2Page::show_positions() {
  const int values[] = {matchConfidence, panoramaConfidence, matchStrength, blendStrength};
  for (std::size_t i = 0; i < std::size(kSliderRows); ++i) SetPos(kSliderRows[i].slider, values[i]);
  show_values();
}

void CStitchOption2Page::show_values() {
  // The numbers are read from the sliders and not from the fields, which stay unchanged until
  // SaveValues. OnSlider can therefore refresh all four labels whichever slider moved.
  for (const SliderRow& r : kSliderRows) SetDlgItemText(r.value, QString::asprintf("%d", GetPos(r.slider)));
}

void CStitchOption2Page::OnSlider() { show_values(); }

void CStitchOption2Page::OnDefaults() {
  matchConfidence = kSliderRows[0].fallback;
  panoramaConfidence = kSliderRows[1].fallback;
  matchStrength = kSliderRows[2].fallback;
  blendStrength = kSliderRows[3].fallback;
  // Moves the sliders to the new values; otherwise SaveValues would read the old positions back
  // over the defaults.
  show_positions();
}

void CStitchOption2Page::SaveValues() {
  int* fields[] = {&matchConfidence, &panoramaConfidence, &matchStrength, &blendStrength};
  for (std::size_t i = 0; i < std::size(kSliderRows); ++i) {
    const SliderRow& r = kSliderRows[i];
    *fields[i] = std::clamp(GetPos(r.slider), r.min, r.max);
    store().WriteProfileInt(kSecStitch, r.key, *fields[i]);
  }
}

// ---- sheet ---------------------------------------------------------------------------------------

CStitchPropertySheet::CStitchPropertySheet(QWidget* parent)
    : ui::PropertySheet(text_of(u"ids_stitch", u"Stitch"), parent),
      imagePage(*this),
      option1(*this, 1),
      option2(&option1) {
  // This form has no image page: imagePage exists as a member but is not added, so the caller has
  // to supply the pictures itself.
  AddPage(&option1);
  AddPage(&option2);
  SetWizardMode();
}

CStitchPropertySheet::CStitchPropertySheet(std::vector<ImageCandidate> candidates, QWidget* parent)
    : ui::PropertySheet(text_of(u"ids_stitch", u"Stitch"), parent),
      imagePage(*this),
      option1(*this, 0),
      option2(&option1) {
  // The candidates must be in place before the sheet is shown, as the image page offers them for
  // choice.
  imagePage.candidates = std::move(candidates);
  AddPage(&imagePage);
  AddPage(&option1);
  AddPage(&option2);
  SetWizardMode();
}

CStitchPropertySheet::~CStitchPropertySheet() {
  // The pages are members and are destroyed before the base sheet. The list covers both
  // constructors, so imagePage is in it even when it was not added.
  for (ui::PropertyPage* p : std::initializer_list<ui::PropertyPage*>{&option2, &option1, &imagePage}) forget_page(p);
}

// Takes the fields of the pages and not their controls, so it can be called after the dialog has
// closed. The reserved value has no control and is passed on as the page holds it.
StitchSettings CStitchPropertySheet::settings() const {
  StitchSettings s;
  s.direction = option1.direction;
  s.projection = option1.projection;
  s.reserved = option1.reserved;
  s.seamFinder = option1.seamFinder;
  s.exposureCompensation = option1.exposureCompensation;
  s.bundleAdjust = option1.bundleAdjust;
  s.matchConfidence = option2.matchConfidence;
  s.panoramaConfidence = option2.panoramaConfidence;
  s.matchStrength = option2.matchStrength;
  s.blendStrength = option2.blendStrength;
  return s;
}

// ---- the command ---------------------------------------------------------------------------------

void run_stitch_command() {
  // A running live stitching stops, keeping its panorama; the active live video starts one.
  const std::uint32_t busy = kapp::frame() ? kapp::frame()->camera_busy_flags() : 0;
  // While live stitching runs the command acts as its off switch and returns, even if no window is
  // found to stop.
  if (busy & kBusyLiveStitch) {
    if (CStitchFrame* f = live_stitch_window()) f->stitch_view()->StopStitch(true);
    return;
  }
  kviews::CVideoFrame* video = kviews::current_video_frame();
  if (video && kapp::frame() && kapp::frame_window()->active_child() == video) {
    // While the live EDF is busy nothing is started, and the command does not go on to the still
    // images either.
    if (!(busy & kBusyLiveEdf)) OpenLiveStitchWindow();
    return;
  }
  std::vector<ImageCandidate> candidates;
  unsigned fixed = 0;
  for (kviews::CVantorView* v : kviews::CVantorView::image_views()) {
    if (v->kind() != kviews::kKindStill || !v->image()) continue;
    const unsigned b = v->image()->bit_count();
    // The first image with an accepted depth fixes the depth for the rest. With depths 1, 24, 8
    // and 24 the first is passed over, 24 is fixed, 8 is left out and the last is taken, which
    // gives two candidates.
    if (!fixed && stitch_bits(b)) fixed = b;
    if (!fixed || b != fixed) continue;
    ImageCandidate c = window_candidate(v);
    if (!c.name.isEmpty()) candidates.push_back(std::move(c));
  }
  if (candidates.size() < 2) return;
  QWidget* parent = kapp::frame_widget();
  CStitchPropertySheet sheet(std::move(candidates), parent);
  // Enough candidates do not mean enough chosen ones, so the count is tested again after the
  // wizard.
  if (sheet.DoModal() != kWizardFinished || sheet.imagePage.chosen.size() < 2) return;
  std::vector<const kimage::Dib*> images;
  // A candidate that can no longer give its picture adds a null, which makes stitch_copies report
  // the failure instead of stitching fewer images than were chosen.
  for (const ImageCandidate& c : sheet.imagePage.chosen) images.push_back(c.image ? c.image() : nullptr);
  stitch_copies(images, sheet.settings(), parent);
}

}  // namespace kcompose

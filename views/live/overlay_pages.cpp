/*
 * Provides the dialogs that edit what is drawn over live video and what a capture includes: marker
 * shape, marker text and capture options. The two marker pages copy a record when constructed,
 * fill their controls from it in OnInitDialog, and write it back in OnApply. The capture page has
 * no record and works on stored settings directly. After storing, a page posts a message to the
 * current video frame saying which group changed. List positions double as stored values, so the
 * order of the list entries, the label and icon tables and the limits used on Apply must stay in
 * step.
 */
#include "views/live/overlay_pages.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <algorithm>
#include <iterator>

#include "kit/color_button.h"
#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "kit/prefs_pages.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/ui/frame.h"
#include "platform/ui/message_box.h"
#include "views/live/live_ids.h"
#include "views/live/live_window.h"

namespace kviews {

namespace {

// fromUtf16 copies the characters up to the terminating zero, so the result is independent of the
// looked-up string.
QString tr_text(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }
kbase::SettingsStore& store() { return kbase::SettingsStore::instance(); }

constexpr QColor kGeometryDefault(255, 0, 0);
constexpr QColor kScaleDefault(255, 255, 0), kDateDefault(0, 255, 0), kClarityDefault(0, 0, 255);
constexpr int kColourColumns = 8;
// These limits go to the spin boxes. Rotation is limited in whole degrees, while the record holds
// thousandths, so 360 here is 360000 there.
constexpr int kSizeMin = 1, kSizeMax = 100, kOffsetMin = -50, kOffsetMax = 50, kRotationMax = 360;
constexpr std::int32_t kRotationUnit = 1000;  // thousandths of a degree
// Each count bounds a list index on Apply and must equal the number of entries OnInitDialog puts
// in that list. For dates, 4 is the "none" entry plus three samples. kMarkerTypes also sizes the
// per-type tables below.
constexpr int kMarkerTypes = 6, kPositions = 4, kFontSizes = 7, kBackgrounds = 3, kWeights = 3, kDateTypes = 4;
constexpr int kNavMin = 64, kNavMax = 256, kNavMargin = 8, kNavExtra = 20;

// Red sits in the lowest byte, then green, then blue; the top byte is ignored. For example
// 0x00FF8000 gives red 0, green 128, blue 255.
QColor from_colorref(std::uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
// The reverse of from_colorref. Alpha is dropped and the top byte is left zero, so pure green
// becomes 0x0000FF00.
std::uint32_t to_colorref(QColor c) {
  return std::uint32_t(c.red()) | (std::uint32_t(c.green()) << 8) | (std::uint32_t(c.blue()) << 16);
}

// A colour button in the cell of its placeholder label.
kapp::CColorButton* place_colour_button(ui::Dialog& d, int placeholder, QColor automatic, QColor now) {
  auto* b = new kapp::CColorButton(automatic, kColourColumns, &d);
  b->set_color(now);
  QWidget* slot = d.control(placeholder);
  // The button takes over the exact cell and span of the label, so the template alone decides
  // where it goes. If the dialog has no grid or the label is missing, the button is still returned
  // but is not placed in a layout.
  if (auto* grid = qobject_cast<QGridLayout*>(d.layout()); grid && slot) {
    const int i = grid->indexOf(slot);
    int row = 0, col = 0, rs = 1, cs = 1;
    if (i >= 0) grid->getItemPosition(i, &row, &col, &rs, &cs);
    // The label is hidden, not deleted. Qt layouts skip hidden widgets, so only the button counts
    // for the size of the shared cell.
    slot->hide();
    grid->addWidget(b, row, col, rs, cs, Qt::AlignLeft);
  }
  b->setObjectName(QString::number(placeholder));
  return b;
}

// Appends without clearing, so entry n of an empty list is key n. Callers rely on this when they
// use the index as the stored value.
void fill(QComboBox* c, std::initializer_list<const char16_t*> keys) {
  for (const char16_t* k : keys) c->addItem(tr_text(k));
}

// ---- templates -------------------------------------------------------------------------------------

constexpr ui::ControlSpec kGeoControls[] = {
    {-1, ui::ControlKind::label, u"&Type:", 0, 0},
    {CMarkerGeoPage::kType, ui::ControlKind::combo, u"", 0, 1},
    {CMarkerGeoPage::kIcon, ui::ControlKind::label, u"", 0, 2},
    {CMarkerGeoPage::kSizeLabels[0], ui::ControlKind::label, u"", 1, 0},
    {CMarkerGeoPage::kSizes[0], ui::ControlKind::spin, u"", 1, 1},
    {CMarkerGeoPage::kSizeLabels[1], ui::ControlKind::label, u"", 2, 0},
    {CMarkerGeoPage::kSizes[1], ui::ControlKind::spin, u"", 2, 1},
    {CMarkerGeoPage::kSizeLabels[2], ui::ControlKind::label, u"", 3, 0},
    {CMarkerGeoPage::kSizes[2], ui::ControlKind::spin, u"", 3, 1},
    {CMarkerGeoPage::kSizeLabels[3], ui::ControlKind::label, u"", 4, 0},
    {CMarkerGeoPage::kSizes[3], ui::ControlKind::spin, u"", 4, 1},
    {CMarkerGeoPage::kOffsetLabels[0], ui::ControlKind::label, u"Offset &X:", 5, 0},
    {CMarkerGeoPage::kOffsetX, ui::ControlKind::spin, u"", 5, 1},
    {CMarkerGeoPage::kOffsetLabels[1], ui::ControlKind::label, u"Offset &Y:", 6, 0},
    {CMarkerGeoPage::kOffsetY, ui::ControlKind::spin, u"", 6, 1},
    {-2, ui::ControlKind::label, u"&Rotation:", 7, 0},
    {CMarkerGeoPage::kRotation, ui::ControlKind::spin, u"", 7, 1},
    {-3, ui::ControlKind::label, u"&Colour:", 8, 0},
    {CMarkerGeoPage::kColour, ui::ControlKind::label, u"", 8, 1},
    {CMarkerGeoPage::kScale, ui::ControlKind::check, u"Show the &graduated scale", 9, 0, 1, 3},
};
// Labels have negative ids. -2, the rotation label, is looked up again by LayoutForType and must
// keep its number. The size labels are empty because their text depends on the marker type, and
// the kColour label only reserves a cell for the colour button.
constexpr ui::DialogTemplate kGeoTemplate{223, u"IDD_MARKERGEO", u"Marker", kGeoControls};

// The three colour entries are labels that OnInitDialog replaces with colour buttons. Ids -5 and
// -6 are used again there to hide the scale rows, so renumbering them means changing that code
// too.
constexpr ui::ControlSpec kTxtControls[] = {
    {-1, ui::ControlKind::label, u"&Position:", 0, 0},
    {CMarkerTxtPage::kPosition, ui::ControlKind::combo, u"", 0, 1, 1, 2},
    {-2, ui::ControlKind::label, u"&Font size:", 1, 0},
    {CMarkerTxtPage::kFontSize, ui::ControlKind::combo, u"", 1, 1, 1, 2},
    {-3, ui::ControlKind::label, u"Font &weight:", 2, 0},
    {CMarkerTxtPage::kWeight, ui::ControlKind::combo, u"", 2, 1, 1, 2},
    {-4, ui::ControlKind::label, u"&Background:", 3, 0},
    {CMarkerTxtPage::kBackground, ui::ControlKind::combo, u"", 3, 1, 1, 2},
    {-5, ui::ControlKind::label, u"&Scale:", 4, 0},
    {CMarkerTxtPage::kShowScale, ui::ControlKind::check, u"Sho&w", 4, 1},
    {CMarkerTxtPage::kScaleColour, ui::ControlKind::label, u"", 4, 2},
    {-6, ui::ControlKind::label, u"Scale si&ze:", 5, 0},
    {CMarkerTxtPage::kScaleSize, ui::ControlKind::combo, u"", 5, 1, 1, 2},
    {CMarkerTxtPage::kShowMagnification, ui::ControlKind::check, u"Show &magnification", 6, 1, 1, 2},
    {-7, ui::ControlKind::label, u"&Date and time:", 7, 0},
    {CMarkerTxtPage::kDate, ui::ControlKind::combo, u"", 7, 1},
    {CMarkerTxtPage::kDateColour, ui::ControlKind::label, u"", 7, 2},
    {-8, ui::ControlKind::label, u"Clarity &factor:", 8, 0},
    {CMarkerTxtPage::kShowClarity, ui::ControlKind::check, u"Sh&ow", 8, 1},
    {CMarkerTxtPage::kClarityColour, ui::ControlKind::label, u"", 8, 2},
};
// Both editions share one control list. The page's constructor picks the template, and
// OnInitDialog hides the rows that do not apply.
constexpr ui::DialogTemplate kTxtMicroscope{148, u"IDD_MARKERTXT", u"Marker Text", kTxtControls};
constexpr ui::DialogTemplate kTxtAstronomy{1356, u"IDD_MARKERTXT", u"Video", kTxtControls};

constexpr ui::ControlSpec kMiscControls[] = {
    {-1, ui::ControlKind::label, u"Capture with &Measurement:", 0, 0},
    {CVideoMsicPage::kMeasurement, ui::ControlKind::combo, u"", 0, 1},
    {CVideoMsicPage::kMarker, ui::ControlKind::check, u"Capture with Marker and &Watermark", 1, 0, 1, 2},
    {CVideoMsicPage::kGrid, ui::ControlKind::check, u"Capture with &grids", 2, 0, 1, 2},
    {CVideoMsicPage::kFocusNew, ui::ControlKind::check, u"", 3, 0, 1, 2},
    {-2, ui::ControlKind::label, u"Capture &DPI:", 4, 0},
    {CVideoMsicPage::kDpi, ui::ControlKind::edit, u"", 4, 1},
};
constexpr ui::DialogTemplate kMiscTemplate{413, u"IDD_VIDEOMISC", u"Capture", kMiscControls};

// Labels of sizes 1 to 4 by marker type.
constexpr const char16_t* kNoLabels[4] = {};
// Entries left out are null, and null means that the type has no such size. A cross therefore
// shows sizes 1 and 2 and hides 3 and 4.
constexpr const char16_t* kCrossLabels[4] = {u"ids_markercrosswidth", u"ids_markercrossheight"};
constexpr const char16_t* kRectLabels[4] = {u"ids_markerrectwidth", u"ids_markerrectheight"};
constexpr const char16_t* kCircleLabels[4] = {u"ids_markerradius"};
constexpr const char16_t* kCrossRectLabels[4] = {u"ids_markercrosswidth", u"ids_markercrossheight",
                                                 u"ids_markerrectwidth", u"ids_markerrectheight"};
constexpr const char16_t* kCrossCircleLabels[4] = {u"ids_markercrosswidth", u"ids_markercrossheight",
                                                   u"ids_markerradius"};
// Indexed by marker type, in the order of the list filled by OnInitDialog. The number of labels in
// each row must match kSizesRead: 0, 2, 2, 1, 4, 3. A higher count there would store a hidden box,
// a lower one would ignore a visible box.
constexpr const char16_t* const* kLabelsByType[kMarkerTypes] = {kNoLabels,     kCrossLabels,     kRectLabels,
                                                                kCircleLabels, kCrossRectLabels, kCrossCircleLabels};
// Sizes each type reads on Apply.
constexpr int kSizesRead[kMarkerTypes] = {0, 2, 2, 1, 4, 3};
// The picture of each type beside its list (icon resources; none for no marker).
constexpr int kTypeIcons[kMarkerTypes] = {0, 226, 229, 225, 228, 227};
constexpr int kTypeIconSize = 24;

// Lets loops reach the four separate fields by index: 0 is size1, 3 is size4. The index is not
// checked and must be 0 to 3. The pointer refers into g and is valid only as long as g is.
std::uint32_t* size_field(MarkerGeometry& g, int i) {
  std::uint32_t* f[4] = {&g.size1, &g.size2, &g.size3, &g.size4};
  return f[i];
}

// The live window hands the new record to its connection (the main frame has nothing else to do
// with it, so the page tells the window itself).
void post_overlay_changed(std::uintptr_t what) {
  // With no current video frame nothing is posted; the callers have already stored their values by
  // then. The message carries only the kind of change, not the record itself.
  if (CVideoFrame* f = current_video_frame()) ui::PostMessage(f->hwnd(), kapp::msg::kVideoOverlayChanged, what, 0);
}

}  // namespace

// ---- marker geometry ---------------------------------------------------------------------------------

const char16_t* const* CMarkerGeoPage::SizeLabels(int type) {
  // An out-of-range type is pulled to the nearest row: -1 gives the row for no marker, 9 the last
  // one. The result points to four static entries, some of which may be null.
  return kLabelsByType[std::clamp(type, 0, kMarkerTypes - 1)];
}

CMarkerGeoPage::CMarkerGeoPage() : ui::PropertyPage(kGeoTemplate) {
  set_title(tr_text(u"ids_markergeo"));
  // The page edits its own copy, taken at construction and not when the page is first shown.
  // Changes leave it only through OnApply.
  record = marker_get_markergeo(0);
}

// Edits reach Modified through this table, except for the colour button, which reports through the
// callback set in OnInitDialog. A new control needs an entry here, or changing it will not mark
// the page.
const ui::CommandTable CMarkerGeoPage::kTable(&ui::PropertyPage::kCommands,
                                              {ui::on_notify(kType, ui::CBN_SELCHANGE, &CMarkerGeoPage::OnTypeChanged),
                                               ui::on_notify(kSizes[0], ui::SPN_CHANGE, &CMarkerGeoPage::Modified),
                                               ui::on_notify(kSizes[1], ui::SPN_CHANGE, &CMarkerGeoPage::Modified),
                                               ui::on_notify(kSizes[2], ui::SPN_CHANGE, &CMarkerGeoPage::Modified),
                                               ui::on_notify(kSizes[3], ui::SPN_CHANGE, &CMarkerGeoPage::Modified),
                                               ui::on_notify(kOffsetX, ui::SPN_CHANGE, &CMarkerGeoPage::Modified),
                                               ui::on_notify(kOffsetY, ui::SPN_CHANGE, &CMarkerGeoPage::Modified),
                                               ui::on_notify(kRotation, ui::SPN_CHANGE, &CMarkerGeoPage::Modified),
                                               ui::on_command(kScale, &CMarkerGeoPage::Modified)});

bool CMarkerGeoPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  auto* type = control_as<QComboBox>(kType);
  fill(type, {u"ids_marker", u"ids_markercross", u"ids_rect", u"ids_markercircle", u"ids_markercr", u"ids_markercc"});
  type->setCurrentIndex(std::clamp(int(record.type), 0, kMarkerTypes - 1));
  // Ranges come before values. A Qt spin box holds its value within the current range, 0 to 99 by
  // default, so a stored offset of -20 set too early would turn into 0.
  for (int id : kSizes) SetRange(id, kSizeMin, kSizeMax);
  for (int id : {kOffsetX, kOffsetY}) SetRange(id, kOffsetMin, kOffsetMax);
  SetRange(kRotation, 0, kRotationMax);
  // The integer division shows whole degrees: 90000 appears as 90.
  SetPos(kRotation, int(record.rotation / kRotationUnit));
  CheckDlgButton(kScale, (record.flags & kMarkerShowScale) != 0);
  // The button has to exist before LayoutForType runs, because that method enables or disables it.
  colour_ = place_colour_button(*this, kColour, kGeometryDefault, from_colorref(record.colour));
  colour_->changed = [this](QColor) { Modified(); };
  LayoutForType();
  // Done last, so that a mark set while the controls were being filled does not remain.
  SetModified(false);
  return true;
}

void CMarkerGeoPage::OnTypeChanged() {
  LayoutForType();
  Modified();
}

// Fits the page to the selected type. It runs once at start and again on each type change, and
// each time loads sizes and offsets from the record, not from what the boxes held before.
void CMarkerGeoPage::LayoutForType() {
  // No selection, index -1, is treated as type 0, no marker.
  const int type = std::max(0, control_as<QComboBox>(kType)->currentIndex());
  const char16_t* const* labels = SizeLabels(type);
  for (int i = 0; i < 4; ++i) {
    const bool used = labels[i] != nullptr;
    auto* spin = control_as<QSpinBox>(kSizes[i]);
    if (used) {
      SetDlgItemText(kSizeLabels[i], tr_text(labels[i]));
      SetPos(kSizes[i], int(*size_field(record, i)));
    }
    control(kSizeLabels[i])->setVisible(used);
    spin->setVisible(used);
    EnableControl(kSizes[i], used);
  }
  // Type 0 has nothing to place or colour, so the offsets are hidden and the colour button is
  // disabled.
  const bool marker = type != 0;
  for (int i = 0; i < 2; ++i) {
    control(kOffsetLabels[i])->setVisible(marker);
    control(i == 0 ? kOffsetX : kOffsetY)->setVisible(marker);
  }
  if (marker) {
    SetDlgItemText(kOffsetLabels[0], tr_text(u"ids_markerx"));
    SetDlgItemText(kOffsetLabels[1], tr_text(u"ids_markery"));
    SetPos(kOffsetX, record.offset_x);
    SetPos(kOffsetY, record.offset_y);
  }
  colour_->setEnabled(marker);
  auto* icon = control_as<QLabel>(kIcon);
  const QIcon picture = kapp::resource_icon(kTypeIcons[std::clamp(type, 0, kMarkerTypes - 1)]);
  const int side = ui::scale96(kTypeIconSize, this);
  // A null picture clears the old pixmap, and the label is then hidden, so the previous type's
  // image cannot linger.
  icon->setPixmap(picture.isNull() ? QPixmap() : picture.pixmap(side, side));
  icon->setVisible(!picture.isNull());
  // Rotation only where the marker has corners or arms.
  const bool rotates = marker && type != 3;
  // Type 3, the plain circle, has no rotation, but type 5 keeps it for its cross. The hidden box
  // keeps its value, and OnApply still stores it.
  control(kRotation)->setVisible(rotates);
  control(-2)->setVisible(rotates);
}

bool CMarkerGeoPage::OnApply() {
  int type = control_as<QComboBox>(kType)->currentIndex();
  if (type < 0) type = 0;
  type = std::min(type, kMarkerTypes - 1);
  record.type = type;
  // Only the sizes the type uses are written. Applying a circle changes size1 and leaves the other
  // three as they were in the record. The max keeps a negative number from wrapping to a huge
  // unsigned one.
  for (int i = 0; i < kSizesRead[type]; ++i) *size_field(record, i) = std::uint32_t(std::max(0, GetPos(kSizes[i])));
  // Without a marker the offsets in the record are left alone, so they are still there when a
  // marker is chosen again.
  if (type != 0) {
    record.offset_x = GetPos(kOffsetX);
    record.offset_y = GetPos(kOffsetY);
  }
  record.colour = to_colorref(colour_->color());
  record.flags = IsDlgButtonChecked(kScale) ? kMarkerShowScale : 0;
  // Back to thousandths of a degree: 45 in the box is stored as 45000.
  record.rotation = std::uint32_t(std::max(0, GetPos(kRotation))) * kRotationUnit;
  // The record is stored before the message is posted, so whoever handles the message can already
  // read the new values.
  marker_set_markergeo(&record);
  post_overlay_changed(overlay_changed::kGeometry);
  return ui::PropertyPage::OnApply();
}

// ---- marker text -----------------------------------------------------------------------------------

CMarkerTxtPage::CMarkerTxtPage() : ui::PropertyPage(kapp::IsAstronomyEdition ? kTxtAstronomy : kTxtMicroscope) {
  set_title(tr_text(kapp::IsAstronomyEdition ? u"ids_video" : u"ids_markertxt"));
  record = marker_get_markertxt(0);
}

// Show scale, show clarity and the date list have their own handlers because other controls depend
// on them; the rest just mark the page. Colour buttons report through their callbacks instead.
const ui::CommandTable CMarkerTxtPage::kTable(&ui::PropertyPage::kCommands,
                                              {ui::on_command(kShowScale, &CMarkerTxtPage::OnShowScale),
                                               ui::on_command(kShowClarity, &CMarkerTxtPage::OnShowClarity),
                                               ui::on_notify(kDate, ui::CBN_SELCHANGE, &CMarkerTxtPage::OnDate),
                                               ui::on_notify(kPosition, ui::CBN_SELCHANGE, &CMarkerTxtPage::Modified),
                                               ui::on_notify(kFontSize, ui::CBN_SELCHANGE, &CMarkerTxtPage::Modified),
                                               ui::on_notify(kBackground, ui::CBN_SELCHANGE, &CMarkerTxtPage::Modified),
                                               ui::on_notify(kWeight, ui::CBN_SELCHANGE, &CMarkerTxtPage::Modified),
                                               ui::on_notify(kScaleSize, ui::CBN_SELCHANGE, &CMarkerTxtPage::Modified),
                                               ui::on_command(kShowMagnification, &CMarkerTxtPage::Modified)});

bool CMarkerTxtPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  const bool astro = kapp::IsAstronomyEdition;
  auto* position = control_as<QComboBox>(kPosition);
  fill(position, {u"ids_lefttop", u"ids_righttop", u"ids_leftbottom", u"ids_rightbottom"});
  // The record counts positions from 1 and the list from 0, so 1 selects the first entry and 4 the
  // last. A stored 0 gives -1, which leaves the list without a selection.
  position->setCurrentIndex(int(record.position) - 1);
  // Shared by the font size list and the scale size list, so both use the same numbering from 0 to
  // 6.
  const std::initializer_list<const char16_t*> sizes = {u"ids_smallest", u"ids_smaller", u"ids_small",  u"ids_medium",
                                                        u"ids_large",    u"ids_larger",  u"ids_largest"};
  fill(control_as<QComboBox>(kFontSize), sizes);
  control_as<QComboBox>(kFontSize)->setCurrentIndex(int(record.font_size));
  fill(control_as<QComboBox>(kBackground), {u"ids_overlaybgtrans", u"ids_overlaybgblack", u"ids_overlaybgwhite"});
  control_as<QComboBox>(kBackground)->setCurrentIndex(int(record.background));
  fill(control_as<QComboBox>(kWeight), {u"ids_fontweightnormal", u"ids_fontweightbold", u"ids_fontweightheavy"});
  control_as<QComboBox>(kWeight)->setCurrentIndex(int(record.font_weight));
  // Date samples from the current local time.
  auto* date = control_as<QComboBox>(kDate);
  date->addItem(tr_text(u"ids_overlaydatenone"));
  const QDateTime now = QDateTime::currentDateTime();
  const QLocale locale;
  const QString time = now.time().toString(QStringLiteral("HH:mm:ss"));
  // The order fixes the meaning of date_type: 0 is the "none" entry added above, 1 the short form,
  // 2 the long form, 3 year-month-day. Short and long follow the default locale, cut at 128
  // characters.
  const std::pair<const char16_t*, QString> samples[] = {
      {u"ids_overlaydateshort", locale.toString(now.date(), QLocale::ShortFormat).left(128)},
      {u"ids_overlaydatelong", locale.toString(now.date(), QLocale::LongFormat).left(128)},
      {u"ids_overlaydate1", now.date().toString(QStringLiteral("yyyy-MM-dd"))},
  };
  for (const auto& [key, text] : samples)
    date->addItem(QStringLiteral("%1 (%2: %3 %4)").arg(tr_text(key), tr_text(u"ids_sample"), text, time));
  // As wide as its longest sample, so that the one chosen shows whole.
  date->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Must come after the entries are added, since the size hint is computed from them.
  date->setMinimumWidth(date->sizeHint().width());
  date->setCurrentIndex(int(record.date_type));
  // All three buttons are created in both editions, because the loop below sets a callback on
  // each. The scale button is hidden afterwards where it is not wanted.
  scale_ = place_colour_button(*this, kScaleColour, kScaleDefault, from_colorref(record.scale_colour));
  date_ = place_colour_button(*this, kDateColour, kDateDefault, from_colorref(record.date_colour));
  clarity_ = place_colour_button(*this, kClarityColour, kClarityDefault, from_colorref(record.clarity_colour));
  for (kapp::CColorButton* b : {scale_, date_, clarity_}) b->changed = [this](QColor) { Modified(); };
  if (astro) {
    // No scale in the astronomy edition.
    for (int id : {-5, kShowScale, -6, kScaleSize, kShowMagnification}) control(id)->hide();
    scale_->hide();
  } else {
    // The scale size list is filled only in this branch; in the astronomy edition it stays empty,
    // and OnApply does not read it there.
    fill(control_as<QComboBox>(kScaleSize), sizes);
    control_as<QComboBox>(kScaleSize)->setCurrentIndex(int(record.scale_size));
    CheckDlgButton(kShowScale, record.show_scale != 0);
    CheckDlgButton(kShowMagnification, record.show_magnification != 0);
    // The starting state follows the same rule as OnShowScale: magnification, scale size and scale
    // colour can be changed only while the scale is shown.
    const bool on = record.show_scale != 0;
    EnableControl(kShowMagnification, on);
    EnableControl(kScaleSize, on);
    scale_->setEnabled(on);
  }
  CheckDlgButton(kShowClarity, record.show_clarity != 0);
  date_->setEnabled(record.date_type != 0);
  clarity_->setEnabled(record.show_clarity != 0);
  SetModified(false);
  return true;
}

// The dependent controls are disabled but keep their values, and OnApply still stores them, so
// turning the scale back on brings back the earlier choices.
void CMarkerTxtPage::OnShowScale() {
  const bool on = IsDlgButtonChecked(kShowScale);
  EnableControl(kShowMagnification, on);
  EnableControl(kScaleSize, on);
  scale_->setEnabled(on);
  Modified();
}

void CMarkerTxtPage::OnShowClarity() {
  clarity_->setEnabled(IsDlgButtonChecked(kShowClarity));
  Modified();
}

void CMarkerTxtPage::OnDate() {
  // Index 0 is "none" and -1 is no selection; neither shows a date, so neither needs a colour.
  date_->setEnabled(control_as<QComboBox>(kDate)->currentIndex() > 0);
  Modified();
}

bool CMarkerTxtPage::OnApply() {
  auto selected = [this](int id) { return control_as<QComboBox>(id)->currentIndex(); };
  const int position = selected(kPosition);
  // Converts back to counting from 1: index 2 is stored as 3, and no selection becomes 1, the top
  // left.
  record.position = position < 0 ? 1 : std::min(position + 1, kPositions);
  // The clamp here and in the next three lines also turns -1, no selection, into the first entry.
  record.font_size = std::clamp(selected(kFontSize), 0, kFontSizes - 1);
  record.background = std::clamp(selected(kBackground), 0, kBackgrounds - 1);
  record.font_weight = std::clamp(selected(kWeight), 0, kWeights - 1);
  record.date_type = std::clamp(selected(kDate), 0, kDateTypes - 1);
  record.date_colour = to_colorref(date_->color());
  record.clarity_colour = to_colorref(clarity_->color());
  if (kapp::IsAstronomyEdition) {
    // The scale controls are hidden in this edition, so both switches are forced off, while scale
    // colour and size keep the values loaded with the record.
    record.show_scale = 0;
    record.show_magnification = 0;
  } else {
    record.scale_colour = to_colorref(scale_->color());
    record.show_scale = IsDlgButtonChecked(kShowScale) ? 1 : 0;
    record.scale_size = selected(kScaleSize);
    record.show_magnification = IsDlgButtonChecked(kShowMagnification) ? 1 : 0;
  }
  record.show_clarity = IsDlgButtonChecked(kShowClarity) ? 1 : 0;
  marker_set_markertxt(&record);
  post_overlay_changed(overlay_changed::kText);
  return ui::PropertyPage::OnApply();
}

// ---- capture options -------------------------------------------------------------------------------

CVideoMsicPage::CVideoMsicPage() : ui::PropertyPage(kMiscTemplate) { set_title(tr_text(u"ids_capture")); }

const ui::CommandTable CVideoMsicPage::kTable(
    &ui::PropertyPage::kCommands,
    {ui::on_notify(kMeasurement, ui::CBN_SELCHANGE, &CVideoMsicPage::Modified),
     ui::on_command(kMarker, &CVideoMsicPage::Modified), ui::on_command(kGrid, &CVideoMsicPage::Modified),
     ui::on_command(kFocusNew, &CVideoMsicPage::Modified),
     ui::on_notify(kDpi, ui::EN_CHANGE, &CVideoMsicPage::Modified)});

bool CVideoMsicPage::OnInitDialog() {
  ui::PropertyPage::OnInitDialog();
  auto* m = control_as<QComboBox>(kMeasurement);
  fill(m, {u"ids_merge", u"ids_yes", u"ids_no"});
  // A missing setting selects entry 1, yes. A stored value outside the list is pulled to its
  // nearest end, so 7 shows as entry 2, no.
  m->setCurrentIndex(std::clamp(store().GetProfileInt(u"Settings", u"CaptureWithMeasurement", 1), 0, 2));
  // This option is read and written through the marker functions, unlike the others on the page,
  // which use the settings store.
  CheckDlgButton(kMarker, marker_get_captureafter() != 0);
  CheckDlgButton(kGrid, store().GetProfileInt(u"Settings", u"CaptureWithGrid", 0) != 0);
  SetDlgItemText(kFocusNew, tr_text(u"ids_fnew"));
  // The key is spelled the same way in OnApply. The two must match, or the saved choice would not
  // be read back.
  CheckDlgButton(kFocusNew, store().GetProfileInt(u"Settings", u"FousNew", 1) != 0);
  auto* dpi = control_as<QLineEdit>(kDpi);
  // The pattern admits digits only but also an empty field, so OnApply still has to check for a
  // usable number. The edit is the validator's parent and deletes it.
  dpi->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), dpi));
  // The store holds a signed int, but the value is unsigned: a stored -1 is shown as 4294967295.
  dpi->setText(QString::number(std::uint32_t(store().GetProfileInt(u"Settings", u"CaptureDPI", 0))));
  SetModified(false);
  return true;
}

bool CVideoMsicPage::OnApply() {
  bool ok = false;
  const QString text = GetDlgItemText(kDpi).trimmed();
  const qulonglong dpi = text.toULongLong(&ok);
  // Empty text and numbers too large for 64 bits leave ok false; the second test rejects what does
  // not fit in 32 bits, such as 4294967296. The check precedes all writes, so a refused value
  // leaves every option on the page unsaved.
  if (!ok || dpi > 0xFFFFFFFFull) {
    FailValidation(kDpi, u"ids_integerinvalid", ui::MB_ICONINFORMATION);
    return false;
  }
  store().WriteProfileInt(u"Settings", u"CaptureDPI", int(std::uint32_t(dpi)));
  marker_set_captureafter(IsDlgButtonChecked(kMarker) ? 1 : 0);
  // No selection is stored as 0, the merge entry.
  store().WriteProfileInt(u"Settings", u"CaptureWithMeasurement",
                          std::max(0, control_as<QComboBox>(kMeasurement)->currentIndex()));
  store().WriteProfileInt(u"Settings", u"CaptureWithGrid", IsDlgButtonChecked(kGrid) ? 1 : 0);
  store().WriteProfileInt(u"Settings", u"FousNew", IsDlgButtonChecked(kFocusNew) ? 1 : 0);
  post_overlay_changed(overlay_changed::kCaptureOptions);
  return ui::PropertyPage::OnApply();
}

// ---- the sheet -------------------------------------------------------------------------------------

CVideoOverlaySheet::CVideoOverlaySheet(QWidget* parent) : ui::PropertySheet(tr_text(u"ids_videooverlay"), parent) {
  const QFontMetrics fm(QApplication::font());
  // The titles are already translated here, because the member pages are constructed before this
  // body runs. The longest one sets the list width, but never below kNavMin.
  const int widest = std::max({kNavMin, fm.horizontalAdvance(text.title()), fm.horizontalAdvance(geometry.title())});
  // The cap and the margin apply before scaling, the extra after it. At a scale of one, a title 90
  // wide gives 90 + 8 + 20 = 118, and one 300 wide gives 256 + 8 + 20 = 284.
  SetListLook(ui::scale96(std::min(widest, kNavMax) + kNavMargin, parent) + kNavExtra);
  // The pages are members passed by address, so they live as long as the sheet. Text is added
  // first, then geometry.
  AddPage(&text);
  AddPage(&geometry);
}

void install_overlay_pages() {
  kapp::add_frame_commands({
      {kVideoOverlayCommand, kVideoOverlayCommand, 0,
       [](ui::CommandTarget*, std::uint32_t) {
         // A new sheet is built for each call, so its pages start from the records as stored at
         // that moment.
         CVideoOverlaySheet sheet(kapp::frame_widget());
         sheet.DoModal();
       },
       [](ui::CommandTarget*, ui::CommandState& s) { s.Enable(!kapp::IsAstronomyEdition); }},
  });
  // The factories create a separate page on each call and hand over ownership. The text page
  // offered here is the same class the sheet uses, so its OnApply stores and reports changes in
  // the same way.
  kapp::register_preferences_page(kapp::PrefsPage::video_overlay, [](const kapp::PreferencesPageContext&) {
    return std::make_unique<CMarkerTxtPage>();
  });
  kapp::register_preferences_page(
      kapp::PrefsPage::capture, [](const kapp::PreferencesPageContext&) { return std::make_unique<CVideoMsicPage>(); });
}

}  // namespace kviews

/*
 * Builds the pane's settings groups once, gives each a pointer to the same camera record and puts
 * on screen the ones that fit the device type. A camera change comes in through a shell hook,
 * refills the record, rebuilds the layout if the camera's profile differs from the one before, and
 * then has the groups let go of the old camera and show the new one. Captions fold the groups, and
 * the folds decide which areas the live window is told to draw; small caches keep later posts to
 * changes. A rebuild moves the groups into new boxes instead of making them again.
 */
#include "camera_panel/camera_pane.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcutEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <bit>
#include <cstring>

#include "camera_panel/af_group.h"
#include "camera_panel/black_balance_group.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/capture_group.h"
#include "camera_panel/color_adjust_group.h"
#include "camera_panel/cooling_groups.h"
#include "camera_panel/device_access.h"
#include "camera_panel/engine_wb_groups.h"
#include "camera_panel/exposure_engine_group.h"
#include "camera_panel/exposure_group.h"
#include "camera_panel/exposure_uvc_group.h"
#include "camera_panel/field_correction_groups.h"
#include "camera_panel/histogram_group.h"
#include "camera_panel/live_stack_group.h"
#include "camera_panel/misc_groups.h"
#include "camera_panel/net_wb_groups.h"
#include "camera_panel/network_groups.h"
#include "camera_panel/option_groups.h"
#include "camera_panel/picture_groups.h"
#include "camera_panel/power_frequency_group.h"
#include "camera_panel/preset_group.h"
#include "camera_panel/roi_group.h"
#include "camera_panel/trigger_group.h"
#include "camera_panel/uvc_wb_group.h"
#include "camera_panel/white_balance_groups.h"
#include "camera_sdk/include/quilmar.h"
#include "kit/branding.h"
#include "kit/camera_list_hook.h"
#include "kit/engineering_dialogs.h"
#include "kit/frame_services.h"
#include "kit/icons.h"
#include "kit/identity.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "kit/prefs_host.h"
#include "kit/prefs_ids.h"
#include "kit/shell_state.h"
#include "kit/themes.h"
#include "outside/corvane/corvane.h"
#include "outside/sovrak/sovrak.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/ui/command.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

// The device profile and the fold state of the groups are kept in this section. Whether a group is
// switched on at all is stored elsewhere, under "CameraSidebar", which group_enabled reads.
constexpr char16_t kSection[] = u"CameraPane";

// The groups scroll down, never across: the pane asks for the width of its widest group, so a dock
// narrower than that widens rather than cutting values off at its right edge.
class GroupScroll : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  // The scroll bar's width is counted even while the bar is hidden, so its appearance does not cut
  // into the groups. With a group needing 260 pixels, a bar of 16 and no frame, the pane asks for
  // 276.
  QSize minimumSizeHint() const override {
    QSize s = QScrollArea::minimumSizeHint();
    if (widget())
      s.setWidth(widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth());
    return s;
  }

 protected:
  // QScrollArea installs itself as event filter on the widget it holds, so the inner widget's
  // layout requests arrive here. updateGeometry makes the pane's layout ask for minimumSizeHint
  // again; without it a newly shown wider group would leave the old minimum in force.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == widget() && e->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(o, e);
  }
};

// A QPointer turns null by itself when the pane is destroyed. The shell hooks outlive the pane and
// look here on each call, so a late call finds null and does nothing instead of reaching a deleted
// widget.
QPointer<CCameraPane>& the_pane() {
  static QPointer<CCameraPane> p;
  return p;
}

QString text_of(const char16_t* key) { return QString::fromUtf16(tavrin_string(key)); }

// The groups' captions and pictures.
struct GroupRow {
  int id;
  const char16_t* caption;
  const char* icon;
};
// Rows are found by id, so their order has no effect on the screen; the order of the groups comes
// from the AddGroup calls in the Build methods. A group without a row still appears, with an empty
// caption and the "pane-camera" picture.
constexpr GroupRow kGroupRows[] = {
    {kGroupCapture, u"ids_capres", "capture"},
    {kGroupExposure, u"ids_expandgain", "brightness-contrast"},
    {kGroupBitDepth, u"ids_bitdepth", "image-type"},
    {kGroupPixelFormat, u"ids_pxf", "image-type"},
    {kGroupWhiteBalance, u"ids_whitebalance", "color"},
    {kGroupColor, u"ids_colorgray", "gray-scale"},
    {kGroupFlip, u"ids_flip", "flip-horizontal"},
    {kGroupRotate, u"ids_rotate", "rotate"},
    {kGroupCg, u"ids_cvtgain", "gamma"},
    {kGroupBlackBalance, u"ids_blackbalance", "auto-level"},
    {kGroupColorAdjust, u"ids_coloradjust", "filter-color"},
    {kGroupPower, u"ids_power", "auto-contrast"},
    {kGroupLiveStack, u"ids_livestack", "layer"},
    {kGroupMisc, u"ids_misc", "preferences"},
    {kGroupFormat, u"ids_propfmt", "device-properties"},
    {kGroupCool, u"ids_cool", "temperature"},
    {kGroupHeat, u"ids_heat", "temperature"},
    {kGroupHistogram, u"ids_histogram", "histogram"},
    {kGroupDfc, u"ids_dfc", "background"},
    {kGroupFfc, u"ids_ffc", "auto-correction"},
    {kGroupBps, u"ids_bpsmb", "speed"},
    {kGroupCodec, u"ids_codec", "video"},
    {kGroupFrameRate, u"ids_framerate", "play-faster"},
    {kGroupSampling, u"ids_sampling", "image-size"},
    {kGroupRoi, u"ids_roi", "crop"},
    {kGroupBinning, u"ids_digbin", "mosaic"},
    {kGroupBlackLevel, u"ids_bl", "range"},
    {kGroupUsm, u"ids_sharpen", "unsharp-mask"},
    {kGroupNr, u"ids_denoise", "non-local-means"},
    {kGroupPreset, u"ids_preset", "preset"},
    {kGroupAf, u"ids_af", "target"},
};
const GroupRow* row_of(int id) {
  for (const GroupRow& r : kGroupRows)
    if (r.id == id) return &r;
  return nullptr;
}

// The branding file's words for the device types.
constexpr const char16_t* kDeviceWords[kDevTypeCount] = {
    u"",         u"uvc",          u"pellind",     u"pellindcheck",
    u"netuvc",   u"fbs",          u"pellindgain", u"pellindcheckgain",
    u"trigger1", u"uvcwithoutwb", u"nxp",         u"4k",
    u"sam",      u"trigger2",     u"his",
};

// The index of the matching word is itself the device type, so kDeviceWords must stay in the order
// of the kDev values: "sam" is found at 12 and gives type 12, "trigger2" gives 13. A word that is
// not in the table gives kDevNative.
std::uint32_t branding_device_type() {
  const std::u16string& word = kapp::app_identity().CameraSidebarText;
  for (std::uint32_t i = 1; i < kDevTypeCount; ++i)
    if (word == kDeviceWords[i]) return i;
  return kDevNative;
}

// Checks a type read from the settings before it is used. The constructor reads -1 when nothing is
// stored; that fails the range test, and the branding file's type stays in place. The astronomy
// edition takes just the three types whose groups it makes.
bool acceptable_device_type(int v) {
  if (kapp::IsAstronomyEdition) return v == kDevNative || v == kDevTrigger1 || v == kDevTrigger2;
  return v >= 0 && v < int(kDevTypeCount);
}

// The drawn icons' dark ink (their outline colour) lies below this lightness; fills and coloured
// lines lie above it.
constexpr int kDarkInkLightness = 96;

// A caption that folds its group: the style's caption colours, the group's picture, an arrow.
class GroupCaption : public QToolButton {
 public:
  // Checked means open, and a caption starts that way. The icon has to be set before Ink runs,
  // because Ink draws its picture from icon(). Nothing is connected to the button yet, so
  // setChecked here reaches no group.
  GroupCaption(const QString& text, const QIcon& icon, QWidget* parent) : QToolButton(parent) {
    setText(text);
    setIcon(icon);
    setCheckable(true);
    setChecked(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setMinimumHeight(fontMetrics().height() + 10);
    Ink();
  }
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(text()) + 56, fontMetrics().height() + 10};
  }

 protected:
  void enterEvent(QEnterEvent* e) override {
    hot_ = true;
    update();
    QToolButton::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    hot_ = false;
    update();
    QToolButton::leaveEvent(e);
  }
  // A style change brings a new palette or style sheet: the picture is inked again then, not on
  // every paint.
  void changeEvent(QEvent* e) override {
    QToolButton::changeEvent(e);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) Ink();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, kapp::theme_caption_color(hot_));
    const int s = picture_side_;
    p.drawPixmap(QRect(r.left() + 4, r.center().y() - s / 2, s, s), picture_);
    p.setPen(kapp::theme_text_color());
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    // The text starts after the picture and stops short of the arrow. With a picture of 16 pixels
    // it begins 26 pixels in and ends 22 before the right edge, while the arrow is centred 11
    // pixels from that edge.
    const QRect tr = r.adjusted(s + 10, 0, -22, 0);
    p.drawText(tr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text());
    // The fold arrow at the right end.
    const int cx = r.right() - 11, cy = r.center().y();
    // The arrow points down while the group is open and to the right while it is folded.
    QPolygon arrow;
    if (isChecked()) arrow << QPoint(cx - 4, cy - 2) << QPoint(cx + 4, cy - 2) << QPoint(cx, cy + 3);
    else arrow << QPoint(cx - 2, cy - 4) << QPoint(cx - 2, cy + 4) << QPoint(cx + 3, cy);
    p.setBrush(kapp::theme_text_color());
    p.setPen(Qt::NoPen);
    p.drawPolygon(arrow);
    if (hasFocus()) {
      p.setPen(QPen(kapp::theme_text_color(), 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      p.drawRect(r.adjusted(1, 1, -2, -2));
    }
  }

 private:
  // The group's picture at the style's small size; on dark captions its dark ink in the caption's
  // text colour, or it would not show, while its fills and coloured lines stay (inking them too
  // would leave a blank silhouette).
  void Ink() {
    // The size is taken anew on each call because a style change can bring another small icon
    // size; paintEvent then uses the stored side and picture together.
    picture_side_ = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    picture_ = icon().pixmap(picture_side_, picture_side_);
    if (!kapp::is_dark_style()) return;
    // In this format the colour channels are not multiplied by alpha, so a new colour can be
    // written beside the pixel's old alpha as it is. Keeping that alpha keeps the smoothed edges
    // of the lines.
    QImage img = picture_.toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor ink = kapp::theme_text_color();
    for (int y = 0; y < img.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
      // Transparent pixels are left alone, and the rest are judged by lightness: black, at 0, lies
      // below 96 and takes the text colour, while a middle grey of 128 keeps its own.
      for (int x = 0; x < img.width(); ++x)
        if (qAlpha(line[x]) && QColor(line[x]).lightness() < kDarkInkLightness)
          line[x] = qRgba(ink.red(), ink.green(), ink.blue(), qAlpha(line[x]));
    }
    picture_ = QPixmap::fromImage(img);
  }

  bool hot_ = false;
  int picture_side_ = 0;
  QPixmap picture_;
};

// The parameter is a bool on purpose: a masked 64-bit capability flag turns into true whichever
// bit is set. Taken as a 32-bit integer, a flag above bit 31 would be cut to 0 and the capability
// lost.
std::int32_t on(bool b) { return b ? 1 : 0; }

// A group is shown unless the user switched it off; the branding file's list names the groups that
// start switched off.
bool group_enabled(int id) {
  // A value the user stored wins over the branding list, which supplies just the default for a
  // missing key. The settings are read on each call, so a section switched in the Preferences
  // takes effect at the next RebuildLayout without further steps.
  const auto& off = kapp::CameraPaneSectionOrder();
  const bool def = std::find(off.begin(), off.end(), id) == off.end();
  return kbase::SettingsStore::instance().GetProfileInt(u"CameraSidebar", kbase::format(u"%u", unsigned(id)),
                                                        def ? 1 : 0) != 0;
}

}  // namespace

// ---- device type and capabilities ------------------------------------------------------------------

std::uint8_t format_type_of(std::uint64_t flags) {
  // The mosaic flag decides before anything is counted. Otherwise the sample formats the camera
  // offers are counted: three or more need the pixel format group, exactly two need the bit depth
  // group, and with one or none there is nothing to choose, so BuildNative adds neither group.
  if (flags & kCapMosaic12) return kFormatBitDepth;
  int n = 0;
  for (int bit : kSampleFormatBits) n += (flags >> bit) & 1;
  return n >= 3 ? kFormatPixel : n == 2 ? kFormatBitDepth : kFormatNone;
}

// Turns kind, family bits and network flags into the one type that BuildLayout switches on. The
// order of the tests matters: a device carrying both kFamHisGen10 and kFamHis becomes kDevHis
// because the newer family is asked first. The uvc_white_balance argument counts only for an
// engine device of none of these families.
std::uint32_t device_type_of(const CameraRecord& r, bool uvc_white_balance) {
  std::uint32_t t = kDevNative;
  if (r.kind == kKindEngineDevice) {
    if (r.families & kFamFbs) t = kDevFbs;
    else if (r.families & kFamHisGen10) t = kDevHis;
    else if (r.families & kFamHis) t = kDevNxp;
    else if (r.families & kFamSam) t = kDevSam;
    else t = uvc_white_balance ? kDevUvc : kDevUvcNoWb;
  } else if (r.kind == kKindNetwork) {
    // The flags are copied out of the raw device bytes, which need not be aligned for a 32-bit
    // read. The first match wins: 0x50 gives kDevNetCheckGain, 0x40 alone gives kDevNetGain, and
    // 0x840 gives kDevNet4k because 0x800 is tested before 0x40. With the bytes still zero the
    // result is kDevNet.
    std::uint32_t cap = 0;
    std::memcpy(&cap, r.net_info.data() + 644, sizeof cap);
    if (cap & 0x20) t = kDevNetUvc;
    else if (cap & 0x10) t = (cap & 0x40) ? kDevNetCheckGain : kDevNetCheck;
    else if (cap & 0x800) t = kDevNet4k;
    else t = (cap & 0x40) ? kDevNetGain : kDevNet;
  }
  // Engine and network devices have left kDevNative by now, so their model flags are not looked
  // at. Among the rest, either trigger capability makes a trigger camera, and a non-zero still
  // value picks kDevTrigger2 over kDevTrigger1.
  if (t == kDevNative && (r.model.flag & (kCapTriggerSoftware | kCapTriggerExternal)))
    t = r.model.still ? kDevTrigger2 : kDevTrigger1;
  return t;
}

// ---- the pane --------------------------------------------------------------------------------------

CCameraPane::CCameraPane(QWidget* camera_list, QWidget* parent) : QWidget(parent) {
  // Filtering the whole application lets the pane see wheel and shortcut events meant for controls
  // deep inside its groups. Events can arrive from this line on, before the scroll area exists,
  // which is why WheelOverValue tests scroll_ for null.
  qApp->installEventFilter(this);
  // The record as the last camera left it, across program starts.
  auto& store = kbase::SettingsStore::instance();
  // The type is chosen in two steps: the branding file's word first, then the stored type over it
  // if this edition accepts that one. Until a camera opens, the pane therefore shows the groups of
  // the last camera.
  rec_.device_type = branding_device_type();
  if (const int v = store.GetProfileInt(kSection, u"DeviceType", -1); acceptable_device_type(v))
    rec_.device_type = std::uint32_t(v);
  // A stored value outside 0 to 2 is pulled to the nearer end, so 7 becomes 2 and -4 becomes 0. A
  // missing value gives 1.
  rec_.format_type = std::uint8_t(std::min(2, std::max(0, store.GetProfileInt(kSection, u"FormatType", 1))));
  auto flag = [&](const char16_t* name, int def) { return on(store.GetProfileInt(kSection, name, def) != 0); };
  CameraCaps& c = rec_.caps;
  c.ColorMode = flag(u"ColorMode", 1), c.IsCool = flag(u"IsCool", 1), c.IsHeat = flag(u"IsHeat", 1);
  c.SupportCG = flag(u"SupportCG", 0), c.SupportBps = flag(u"SupportBps", 0), c.SupportAF = flag(u"SupportAF", 0);
  c.Precise = flag(u"Precise", 0), c.SupportNR = flag(u"SupportNR", 0), c.SupportCodec = flag(u"SupportCodec", 0);
  rec_.device_type_before = rec_.device_type;
  rec_.format_type_before = rec_.format_type;
  rec_.caps_before = rec_.caps;

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  // The camera list keeps the pane's first place (the pane's caption names it).
  if (camera_list) v->addWidget(camera_list, 1);
  // This is null when no list was given or when it is some other kind of widget. The methods that
  // fill and colour the list test for that, so such a widget is still placed in the pane but its
  // content is left alone.
  camera_list_ = qobject_cast<QTreeWidget*>(camera_list);
  BuildCameraList();
  scroll_ = new GroupScroll(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget(scroll_);
  groups_layout_ = new QVBoxLayout(inner);
  groups_layout_->setContentsMargins(0, 0, 0, 0);
  groups_layout_->setSpacing(2);
  // The stretch stays the last entry of the layout and takes the spare height, which keeps the
  // groups together at the top. AddGroup relies on it by inserting just before the last entry.
  groups_layout_->addStretch(1);
  scroll_->setWidget(inner);
  // Stretch 3 against the list's 1 shares the height: of 800 pixels the list gets about 200 and
  // the groups about 600, as far as their minimum sizes allow.
  v->addWidget(scroll_, 3);

  // The groups: those of the other edition are never made and so never laid out.
  const bool micro = !kapp::IsAstronomyEdition;
  exposure_ = new CCameraExposureNtvDlg(&rec_, inner);
  // The pointers of the edition that is not running stay null. AddGroup and dialogs() skip null,
  // and code that uses these groups directly has to test the pointer first.
  if (micro) {
    exposure_uvc_ = new CCameraExposureUvcDlg(&rec_, inner);
    exposure_fhs_ = new CCameraExposureFbsHisSamDlg(&rec_, inner);
    mode_fbs_ = new CCameraModeFbsDlg(&rec_, inner);
    abb_rgb_ = new CCameraAbbRgbDlg(&rec_, inner);
    abb_mono_ = new CCameraAbbMonoDlg(&rec_, inner);
    hz_ = new CCameraLsNtvDlg(&rec_, inner);
    // The power frequency group works together with an exposure group, so that one must have been
    // made before this line. The same holds below for hz_uvc_, which is tied to exposure_fhs_.
    hz_->set_exposure_group(exposure_);
    format_ = new CCameraFormatDlg(&rec_, inner);
    wb_uvc_ = new CCameraWBUvcDlg(&rec_, inner);
    wb_fbs_ = new CCameraWBEngineDlg(&rec_, CCameraWBEngineDlg::Variant::FbsNxp, inner);
    wb_his_ = new CCameraWBEngineDlg(&rec_, CCameraWBEngineDlg::Variant::His, inner);
    wb_sam_ = new CCameraWBEngineDlg(&rec_, CCameraWBEngineDlg::Variant::Sam, inner);
    misc_fbs_ = new CCameraMiscFbsDlg(&rec_, inner);
    misc_uvc_net_ = new CCameraMiscUvcNetDlg(&rec_, inner);
    misc_ = new CCameraMiscMicroDlg(&rec_, inner);
    wb_net_once_ = new CCameraNetOnceWBDlg(&rec_, inner);
    wb_net_check_ = new CCameraNetCheckWBDlg(&rec_, inner);
    wb_net_once_gain_ = new CCameraNetOnceGainWBDlg(&rec_, inner);
    wb_net_check_gain_ = new CCameraNetCheckGainWBDlg(&rec_, inner);
    wb_net_4k_ = new CCamera4kWBDlg(&rec_, inner);
    hsb_uvc_ = new CCameraHSBUvcDlg(&rec_, inner);
    hsb_fbs_ = new CCameraHSBFbsDlg(&rec_, inner);
    hz_uvc_ = new CCameraLsUvcDlg(&rec_, inner);
    hz_uvc_->set_exposure_group(exposure_fhs_);
  } else {
    misc_ = new CCameraMiscAstroDlg(&rec_, inner);
    live_stack_ = new CCameraLiveStackDlg(&rec_, inner);
  }
  preview_ = new CCameraPreviewDlg(&rec_, inner);
  flip_ = new CCameraFlipDlg(&rec_, inner);
  rotate_ = new CCameraRotateDlg(&rec_, inner);
  mode_ = new CCameraModeDlg(&rec_, inner);
  cg_ = new CCameraCGDlg(&rec_, inner);
  bit_depth_ = new CCameraBitDepthDlg(&rec_, inner);
  pixel_format_ = new CCameraPixelFormatDlg(&rec_, inner);
  hsb_ = new CCameraHSBNtvDlg(&rec_, inner);
  hist_ = new CCameraHistogramDlg(&rec_, inner);
  cool_ = new CCameraCoolDlg(&rec_, inner);
  heat_ = new CCameraHeatDlg(&rec_, inner);
  dfc_ = new CCameraDfcDlg(&rec_, inner);
  ffc_ = new CCameraFfcDlg(&rec_, inner);
  trigger_ = new CCameraTriggerDlg(&rec_, false, inner);
  bps_ = new CCameraBpsDlg(&rec_, inner);
  codec_ = new CCameraCodecDlg(&rec_, inner);
  roi_ = new CCameraRoiDlg(&rec_, inner);
  sample_ = new CCameraSampleDlg(&rec_, inner);
  speed_ = new CCameraSpeedDlg(&rec_, inner);
  precise_ = new CCameraPreciseDlg(&rec_, inner);
  if (!micro) black_level_ = new CCameraBlackLevelDlg(&rec_, inner);
  usm_ = new CCameraUsmDlg(&rec_, inner);
  nr_ = new CCameraNrDlg(&rec_, inner);
  binning_ = new CCameraBinningDlg(&rec_, inner);
  preset_ = new CCameraPresetDlg(&rec_, inner);
  af_ = new CCameraAfDlg(&rec_, inner);
  // The RGB-gain setting is read once at start: one of the two white balance groups is made.
  if (kapp::shell_state().rgb_gain) wb_rgb_ = new CCameraWBNtvRgbgainDlg(&rec_, inner);
  else wb_temptint_ = new CCameraWBNtvTemptintDlg(&rec_, inner);
  GiveAnchors();
  // The owner is set before InitDialogLayout because that call ends in UpdateControls, where a
  // group may already ask for its pane. The explicit hide matters too: a child made before its
  // parent is shown would otherwise appear with it, even when the layout has no place for it.
  for (CCameraBaseDlg* d : dialogs()) {
    d->set_owner(this);
    d->hide();
    d->InitDialogLayout();
  }
  BuildLayout();
  RestoreGroupState();
  // The timer keeps rec_.af_feedback fresh, so GetAfFeedback can answer from the record instead of
  // asking the device each time. For cameras other than those his_af accepts, a tick does nothing.
  af_timer_ = new QTimer(this);
  af_timer_->setInterval(kAfFeedbackPollMs);
  connect(af_timer_, &QTimer::timeout, this, [this] { RefreshAfFeedback(); });
  af_timer_->start();
}

CCameraPane::~CCameraPane() {
  // The pane goes with the main frame at exit: the folded groups are kept for the next start.
  SaveState();
  // This has to happen here and not in the groups' own destructors. The groups are child widgets,
  // deleted by the QWidget base after the pane's members are gone, and by then the record they
  // point to no longer exists.
  for (CCameraBaseDlg* d : dialogs()) d->DetachCamera();
}

// Lists the groups that were made, on screen or not, leaving out null pointers. A new group must
// be added here as well: the constructor, the destructor and OnCameraChanged use this list to
// initialise, detach and update, and a group missing from it would get no owner and stay unready.
std::vector<CCameraBaseDlg*> CCameraPane::dialogs() const {
  std::vector<CCameraBaseDlg*> all;
  for (CCameraBaseDlg* d : std::initializer_list<CCameraBaseDlg*>{preview_,
                                                                  exposure_,
                                                                  exposure_uvc_,
                                                                  exposure_fhs_,
                                                                  flip_,
                                                                  rotate_,
                                                                  mode_,
                                                                  mode_fbs_,
                                                                  cg_,
                                                                  bit_depth_,
                                                                  pixel_format_,
                                                                  wb_temptint_,
                                                                  wb_rgb_,
                                                                  abb_rgb_,
                                                                  abb_mono_,
                                                                  hsb_,
                                                                  hz_,
                                                                  hist_,
                                                                  dfc_,
                                                                  ffc_,
                                                                  cool_,
                                                                  heat_,
                                                                  format_,
                                                                  misc_,
                                                                  misc_fbs_,
                                                                  misc_uvc_net_,
                                                                  live_stack_,
                                                                  trigger_,
                                                                  bps_,
                                                                  codec_,
                                                                  roi_,
                                                                  sample_,
                                                                  speed_,
                                                                  precise_,
                                                                  black_level_,
                                                                  usm_,
                                                                  nr_,
                                                                  binning_,
                                                                  preset_,
                                                                  af_,
                                                                  wb_uvc_,
                                                                  wb_fbs_,
                                                                  wb_his_,
                                                                  wb_sam_,
                                                                  wb_net_once_,
                                                                  wb_net_check_,
                                                                  wb_net_once_gain_,
                                                                  wb_net_check_gain_,
                                                                  wb_net_4k_,
                                                                  hsb_uvc_,
                                                                  hsb_fbs_,
                                                                  hz_uvc_})
    if (d) all.push_back(d);
  return all;
}

void CCameraPane::OpenDevices() {
  // The plain pointers in the record are cleared before the objects behind them are destroyed, so
  // a group that reads the record in between finds null. They are set again only once the new
  // objects exist, and they stay null when a factory is absent or the camera is of another kind.
  rec_.device = nullptr;
  rec_.uvc = nullptr;
  rec_.fields = nullptr;
  device_.reset();
  uvc_.reset();
  fields_.reset();
  // Network cameras and engine devices: the engine's own dark field.
  if ((rec_.kind == kKindNetwork || rec_.kind == kKindEngineDevice) && rec_.capture)
    if (const auto& make = device_factories().fields) fields_ = make(rec_.capture);
  rec_.fields = fields_.get();
  if (rec_.kind != kKindEngineDevice || !rec_.capture) return;
  if (const auto& make = device_factories().engine) device_ = make(rec_.capture);
  if (const auto& make = device_factories().uvc) uvc_ = make(rec_.capture);
  rec_.device = device_.get();
  rec_.uvc = uvc_.get();
}

// The steps depend on each other: the old profile is kept for comparison, the record is filled,
// the devices are opened, the capabilities are read and the type is derived, and only then are the
// layout and the groups touched. A group updated earlier would show a mixture of two cameras.
void CCameraPane::OnCameraChanged(std::uintptr_t capture, void* object, int kind, std::uint32_t families,
                                  const void* model) {
  // -1 means not read yet for this camera; GetAfFeedback then reads the state at once instead of
  // waiting for the next timer tick.
  rec_.af_feedback = -1;
  rec_.net_info.fill(0);
  // The model is copied into the record, so the caller's pointer need not outlive this call. A
  // null model becomes an empty one without any capability flags.
  rec_.model = model ? *static_cast<const QuilmarModelInfoV2*>(model) : QuilmarModelInfoV2{};
  rec_.device_type_before = rec_.device_type;
  rec_.format_type_before = rec_.format_type;
  rec_.caps_before = rec_.caps;
  // The capabilities are reset here only when a camera opens, not when one closes. On closing, the
  // stored profile is not written either, so the pane goes on showing the groups of the camera
  // that left.
  if (capture) {
    const CameraCaps fresh;
    rec_.caps = CameraCaps{};
    // Cooling and heating count as absent until the camera reports them. Engine devices have no
    // branch below that sets the two, so for them both stay 0.
    rec_.caps.IsCool = rec_.caps.IsHeat = 0;
    rec_.caps.ColorMode = fresh.ColorMode;
  }
  rec_.capture = capture;
  rec_.object = object;
  rec_.kind = static_cast<std::uint32_t>(kind);
  rec_.families = families;
  rec_.state = 0;
  // The kind and the capture handle must be in the record by now, because OpenDevices picks its
  // factories from them. It must also come before the white balance query below, which goes
  // through rec_.uvc.
  OpenDevices();

  if (IQuilmar* c = rec_.native()) {
    const std::uint64_t f = rec_.model.flag;
    // The format type is worked out for native cameras alone; other kinds keep the previous value,
    // so it causes no rebuild for them.
    rec_.format_type = format_type_of(f);
    // Vignetting correction is always off when a native camera opens.
    c->put_VignetEnable(0);
    CameraCaps& k = rec_.caps;
    k.ColorMode = on(!(f & kCapMono));
    k.IsCool = on(f & (kCapTec | kCapFan));
    k.IsHeat = on(f & kCapHeat);
    k.SupportAF = on(f & kCapAutoFocus);
    k.SupportCG = on(f & kCapCg);
    k.Precise = on(f & kCapPrecise);
    // Noise reduction has no flag here. The option is read as a test, and a result of 0 or more
    // means the camera knows it; the value that was read is not used.
    std::int32_t nr = 0;
    k.SupportNR = on(c->get_Option(kOptionDenoise, &nr) >= 0);
  } else if (rec_.kind == kKindNetwork) {
    // If the library does not offer get_Device or it returns null, net_info keeps the zeros
    // written above, and the flag word read from it further down is 0.
    const auto& net = kapp::network_camera_functions();
    if (const void* dev = rec_.network() && net.get_Device ? net.get_Device(rec_.network()) : nullptr)
      std::memcpy(rec_.net_info.data(), dev, rec_.net_info.size());
    CameraCaps& k = rec_.caps;
    k.SupportCG = k.IsHeat = k.IsCool = 0;
    k.SupportBps = on(kapp::network_option(rec_.net_info.data(), netp::kBandwidth).served);
    k.SupportCodec = on(kapp::network_option(rec_.net_info.data(), netp::kCodec).served);
    std::uint32_t cap = 0;
    std::memcpy(&cap, rec_.net_info.data() + kPellindFlags, sizeof cap);
    k.SupportAF = on(cap & kNetCapAutoFocus);
  }
  if (rec_.kind >= kKindNative && rec_.kind <= kKindLastCamera && capture) {
    // Only a plain UVC device is asked about white balance. A failed query or a range without
    // either of the two low flag bits leaves this false, and device_type_of then chooses
    // kDevUvcNoWb, whose layout has no white balance group.
    bool white_balance = false;
    if (rec_.plain_uvc() && rec_.uvc) {
      SovrakRange r;
      white_balance = rec_.uvc->range(SovrakProperty::WhiteBalance, &r) == kSovrakOk && (r.flags & 0x3);
    }
    if (rec_.engine(kFamHisGen10) && (families & kFamHisAf)) rec_.caps.SupportAF = 1;
    rec_.device_type = device_type_of(rec_, white_balance);
    // A sam device offers its codecs when it has more than one.
    if (rec_.engine(kFamSam) && EnumCodecCapabilities(capture).size() >= 2) rec_.caps.SupportCodec = 1;
    // The type and the capabilities must be final here, since they are compared and stored as a
    // whole. The call may also replace the contents of groups_, so the loops over the groups come
    // after it.
    SaveDeviceProfile();
  }
  // Two separate passes: each shown group lets go of the old camera before the first one reads the
  // new one. The record already describes the new camera at this point, so a DetachCamera override
  // must not expect to find the old one through cam() or native().
  for (const Group& g : groups_)
    if (g.dlg) g.dlg->DetachCamera();
  for (const Group& g : groups_)
    if (g.dlg) g.dlg->UpdateControls();
  // Groups the layout does not show still let go of the camera they knew.
  for (CCameraBaseDlg* d : dialogs())
    if (!has_group_dialog(d)) d->DetachCamera(), d->UpdateControls();
  PostAllAreaStates();
}

bool CCameraPane::has_group_dialog(const CCameraBaseDlg* d) const {
  for (const Group& g : groups_)
    if (g.dlg == d) return true;
  return false;
}

void CCameraPane::OnStateFlags(bool set, std::uint32_t bits) {
  // The record changes before the groups are told, so a handler can read the complete new word.
  // From 0101, setting 0010 gives 0111, and clearing 0001 from that gives 0110. Groups outside the
  // layout are not called and have to take the word from the record.
  rec_.state = set ? (rec_.state | std::int32_t(bits)) : (rec_.state & ~std::int32_t(bits));
  for (const Group& g : groups_)
    if (g.dlg) g.dlg->OnStateFlags(set, bits);
}

void CCameraPane::SaveDeviceProfile() {
  // A camera with the same type, format type and capabilities as the one before writes nothing and
  // rebuilds nothing, so the user's open groups stay open. The capabilities are compared as yes or
  // no, so 1 and 2 count as equal.
  if (rec_.device_type == rec_.device_type_before && rec_.format_type == rec_.format_type_before &&
      rec_.caps.same_as(rec_.caps_before))
    return;
  auto& store = kbase::SettingsStore::instance();
  const CameraCaps& c = rec_.caps;
  store.WriteProfileInt(kSection, u"DeviceType", int(rec_.device_type));
  store.WriteProfileInt(kSection, u"FormatType", rec_.format_type);
  store.WriteProfileInt(kSection, u"ColorMode", on(c.ColorMode));
  store.WriteProfileInt(kSection, u"IsCool", on(c.IsCool));
  store.WriteProfileInt(kSection, u"IsHeat", on(c.IsHeat));
  store.WriteProfileInt(kSection, u"SupportBps", on(c.SupportBps));
  store.WriteProfileInt(kSection, u"SupportAF", on(c.SupportAF));
  store.WriteProfileInt(kSection, u"SupportCG", on(c.SupportCG));
  store.WriteProfileInt(kSection, u"Precise", on(c.Precise));
  store.WriteProfileInt(kSection, u"SupportNR", on(c.SupportNR));
  store.WriteProfileInt(kSection, u"SupportCodec", on(c.SupportCodec));
  RebuildLayout();
  // RebuildLayout has emptied the caches, so this call tells the live window about the areas of
  // the new layout, including those that must now disappear.
  UpdateAreaStates();
}

// ---- groups and layouts ----------------------------------------------------------------------------

bool CCameraPane::IsGroupEnabled(int id) const { return group_enabled(id); }

// Wraps a group in a box under its caption and appends it to the layout, so the order of the calls
// is the order on screen. A null group is skipped, which lets the Build methods name groups that
// the running edition does not have. The exposure and capture groups ignore the user's switch.
void CCameraPane::AddGroup(int id, CCameraBaseDlg* dlg) {
  if (!dlg) return;
  if (id != kGroupExposure && id != kGroupCapture && !IsGroupEnabled(id)) return;
  const GroupRow* r = row_of(id);
  QWidget* box = new QWidget(groups_layout_->parentWidget());
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* caption =
      new GroupCaption(r ? text_of(r->caption) : QString(), kapp::named_icon(r ? r->icon : "pane-camera"), box);
  caption->setProperty("groupId", id);
  v->addWidget(caption);
  v->addWidget(dlg);
  // The group was hidden explicitly by the constructor or by a rebuild, and placing it in a layout
  // does not undo that. It starts shown to match the caption, which starts checked.
  dlg->show();
  // The group is shown or hidden before the areas are updated. This connection ends when a rebuild
  // deletes the caption, so a group moved to a new box no longer answers to its old caption.
  connect(caption, &QToolButton::toggled, this, [this, dlg](bool open) {
    dlg->setVisible(open);
    UpdateAreaStates();
    // A folded histogram costs the camera nothing: it stops sending.
    if (dlg == hist_) hist_->RegisterHistogramCallback();
  });
  // The index count() - 1 is the place of the closing stretch, so the box lands after the earlier
  // groups and ahead of the stretch.
  groups_layout_->insertWidget(groups_layout_->count() - 1, box);
  groups_.push_back({id, box, caption, dlg});
}

void CCameraPane::BuildLayout() {
  // Trigger cameras get the trigger dialog in the capture group's place.
  if (rec_.device_type != kDevTrigger1 && rec_.device_type != kDevTrigger2) AddGroup(kGroupCapture, preview_);
  switch (rec_.device_type) {
    case kDevNative: BuildNative(false); break;
    case kDevTrigger1:
    case kDevTrigger2: BuildNative(true); break;
    case kDevUvc:
    case kDevUvcNoWb: BuildUvc(); break;
    case kDevFbs: BuildFbs(); break;
    case kDevNxp:
    case kDevSam:
    case kDevHis: BuildHisFamily(); break;
    case kDevNetUvc: BuildNetUvc(); break;
    case kDevNet:
    case kDevNetGain:
    case kDevNet4k: BuildNet(); break;
    case kDevNetCheck:
    case kDevNetCheckGain: BuildNetCheck(); break;
    default: break;
  }
}

// The trigger dialog goes in under the capture group's id, so the rules for that id hold for it
// too: it cannot be switched off, it is not folded by a rebuild, and it is the first entry of
// groups_.
void CCameraPane::BuildNative(bool trigger) {
  const bool astro = kapp::IsAstronomyEdition;
  // The same step is needed at two places, early for the astronomy edition and after the colour
  // adjustment for the other. With kFormatNone it adds nothing.
  auto format_group = [this] {
    if (rec_.format_type == kFormatBitDepth) AddGroup(kGroupBitDepth, bit_depth_);
    else if (rec_.format_type == kFormatPixel) AddGroup(kGroupPixelFormat, pixel_format_);
  };
  // Trigger cameras set their exposure in the trigger group, which holds the video-mode block.
  if (trigger) AddGroup(kGroupCapture, trigger_);
  else AddGroup(kGroupExposure, exposure_);
  if (rec_.caps.SupportAF) AddGroup(kGroupAf, af_);
  if (astro) format_group();
  if (rec_.colour()) {
    if (wb_rgb_) AddGroup(kGroupWhiteBalance, wb_rgb_);
    else AddGroup(kGroupWhiteBalance, wb_temptint_);
  }
  AddGroup(kGroupBlackBalance, rec_.colour() ? static_cast<CCameraBaseDlg*>(abb_rgb_) : abb_mono_);
  AddGroup(kGroupColorAdjust, hsb_);
  if (!astro) format_group();
  AddGroup(kGroupPower, hz_);
  // Both frame rate groups share one id, so the user's switch and the stored fold state apply to
  // whichever of them the camera gets.
  if (rec_.caps.Precise) AddGroup(kGroupFrameRate, precise_);
  else AddGroup(kGroupFrameRate, speed_);
  if (rec_.colour()) AddGroup(kGroupColor, mode_);
  AddGroup(kGroupFlip, flip_);
  AddGroup(kGroupRotate, rotate_);
  AddGroup(kGroupSampling, sample_);
  AddGroup(kGroupRoi, roi_);
  AddGroup(kGroupBinning, binning_);
  AddGroup(kGroupHistogram, hist_);
  AddGroup(kGroupDfc, dfc_);
  AddGroup(kGroupFfc, ffc_);
  if (astro) {
    AddGroup(kGroupBlackLevel, black_level_);
    AddGroup(kGroupLiveStack, live_stack_);
  }
  if (rec_.caps.SupportCG) AddGroup(kGroupCg, cg_);
  if (rec_.caps.IsCool) AddGroup(kGroupCool, cool_);
  if (rec_.caps.IsHeat) AddGroup(kGroupHeat, heat_);
  AddGroup(kGroupUsm, usm_);
  if (rec_.caps.SupportNR) AddGroup(kGroupNr, nr_);
  AddGroup(kGroupMisc, misc_);
  AddGroup(kGroupPreset, preset_);
}

void CCameraPane::BuildUvc() {
  AddGroup(kGroupExposure, exposure_uvc_);
  if (rec_.device_type == kDevUvc) AddGroup(kGroupWhiteBalance, wb_uvc_);
  AddGroup(kGroupColorAdjust, hsb_uvc_);
  AddGroup(kGroupPower, hz_uvc_);
  AddGroup(kGroupColor, mode_);
  AddGroup(kGroupFlip, flip_);
  AddGroup(kGroupDfc, dfc_);
  AddGroup(kGroupMisc, misc_uvc_net_);
  AddGroup(kGroupFormat, format_);
}

void CCameraPane::BuildNetUvc() {
  AddGroup(kGroupExposure, exposure_uvc_);
  AddGroup(kGroupWhiteBalance, wb_uvc_);
  AddGroup(kGroupColorAdjust, hsb_uvc_);
  AddGroup(kGroupPower, hz_uvc_);
  AddGroup(kGroupColor, mode_);
  AddGroup(kGroupFlip, flip_);
  AddGroup(kGroupDfc, dfc_);
  AddGroup(kGroupMisc, misc_uvc_net_);
}

// Any type other than kDevSam and kDevHis gets wb_fbs_, even a type that has no engine white
// balance. Callers therefore check that the group is visible or is the one in the layout before
// they rely on it. In the astronomy edition the result is null.
CCameraWBEngineDlg* CCameraPane::engine_white_balance_group(int device_type) const {
  return device_type == kDevSam ? wb_sam_ : device_type == kDevHis ? wb_his_ : wb_fbs_;
}

void CCameraPane::BuildFbs() {
  AddGroup(kGroupExposure, exposure_fhs_);
  AddGroup(kGroupWhiteBalance, wb_fbs_);
  AddGroup(kGroupColorAdjust, hsb_fbs_);
  AddGroup(kGroupPower, hz_uvc_);
  AddGroup(kGroupColor, mode_fbs_);
  AddGroup(kGroupFlip, flip_);
  AddGroup(kGroupDfc, dfc_);
  AddGroup(kGroupMisc, misc_fbs_);
}

// Three device types share this list. kDevSam adds the region, histogram and flat field groups,
// and the codec group if the camera has a choice of codecs; kDevNxp differs from kDevHis in its
// white balance group, which it shares with kDevFbs.
void CCameraPane::BuildHisFamily() {
  AddGroup(kGroupExposure, exposure_fhs_);
  if (rec_.caps.SupportAF) AddGroup(kGroupAf, af_);
  AddGroup(kGroupWhiteBalance, engine_white_balance_group(int(rec_.device_type)));
  AddGroup(kGroupColorAdjust, hsb_uvc_);
  AddGroup(kGroupPower, hz_uvc_);
  AddGroup(kGroupColor, mode_);
  if (rec_.device_type == kDevSam && rec_.caps.SupportCodec) AddGroup(kGroupCodec, codec_);
  AddGroup(kGroupFlip, flip_);
  if (rec_.device_type == kDevSam) AddGroup(kGroupRoi, roi_);
  if (rec_.device_type == kDevSam) AddGroup(kGroupHistogram, hist_);
  AddGroup(kGroupDfc, dfc_);
  if (rec_.device_type == kDevSam) AddGroup(kGroupFfc, ffc_);
  AddGroup(kGroupMisc, misc_uvc_net_);
}

void CCameraPane::BuildNet() {
  AddGroup(kGroupExposure, exposure_);
  if (rec_.caps.SupportAF) AddGroup(kGroupAf, af_);
  AddGroup(kGroupWhiteBalance, rec_.device_type == kDevNet4k     ? static_cast<CCameraBaseDlg*>(wb_net_4k_)
                               : rec_.device_type == kDevNetGain ? static_cast<CCameraBaseDlg*>(wb_net_once_gain_)
                                                                 : static_cast<CCameraBaseDlg*>(wb_net_once_));
  AddGroup(kGroupColorAdjust, hsb_);
  AddGroup(kGroupPower, hz_uvc_);
  if (rec_.caps.SupportCodec) AddGroup(kGroupCodec, codec_);
  if (rec_.caps.SupportBps) AddGroup(kGroupBps, bps_);
  AddGroup(kGroupColor, mode_);
  AddGroup(kGroupFlip, flip_);
  AddGroup(kGroupDfc, dfc_);
  AddGroup(kGroupMisc, misc_uvc_net_);
}

void CCameraPane::BuildNetCheck() {
  AddGroup(kGroupExposure, exposure_);
  if (rec_.caps.SupportAF) AddGroup(kGroupAf, af_);
  AddGroup(kGroupWhiteBalance, rec_.device_type == kDevNetCheckGain ? static_cast<CCameraBaseDlg*>(wb_net_check_gain_)
                                                                    : static_cast<CCameraBaseDlg*>(wb_net_check_));
  AddGroup(kGroupColorAdjust, hsb_);
  AddGroup(kGroupPower, hz_uvc_);
  if (rec_.caps.SupportBps) AddGroup(kGroupBps, bps_);
  AddGroup(kGroupColor, mode_);
  AddGroup(kGroupFlip, flip_);
  AddGroup(kGroupDfc, dfc_);
  AddGroup(kGroupMisc, misc_);
}

// Returns 0 when the focus group is missing or folded, when the camera has no such state and when
// reading it fails, so the caller cannot tell these cases apart. Network and native cameras are
// asked directly, while the engine device answers from the value the timer keeps.
std::uint32_t CCameraPane::GetAfFeedback() {
  if (!has_group(kGroupAf) || IsGroupCollapsed(kGroupAf)) return 0;
  std::int32_t v = 0;
  if (HPellind net = rec_.network()) {
    const auto& f = kapp::network_camera_functions();
    int got = 0;
    return f.get_Para && f.get_Para(net, kNetAfState, &got) >= 0 ? std::uint32_t(got) : 0;
  }
  if (IQuilmar* c = rec_.native()) return c->get_Option(kOptionAfState, &v) >= 0 ? std::uint32_t(v) : 0;
  if (his_af()) {
    if (rec_.af_feedback == -1) RefreshAfFeedback();
    return rec_.af_feedback < 0 ? 0 : std::uint32_t(rec_.af_feedback);
  }
  return 0;
}

bool CCameraPane::his_af() const {
  return rec_.kind == kKindEngineDevice && (rec_.families & kFamHis) && (rec_.families & kFamHisAf);
}

void CCameraPane::RefreshAfFeedback() {
  std::int32_t v = 0;
  // A failed read leaves the last good value in place. If no read has succeeded yet, that is the
  // -1 set at the camera change, which GetAfFeedback reports as 0.
  if (his_af() && rec_.device && rec_.device->get(kFamHis, kHisAfState, &v) >= 0) rec_.af_feedback = v;
}

void CCameraPane::OnNetworkOptionChanged(int option, std::int32_t value) {
  // A native camera's moved focus motor is the one event of native cameras routed here.
  if (rec_.kind == kKindNative) {
    if (option == kEventAfMoved && af_) af_->ShowReportedPosition(option, value);
    return;
  }
  // Options the camera does not serve are dropped before the switch. The groups addressed below
  // may be outside the current layout or, in the astronomy edition, not made at all, which is why
  // each pointer is tested.
  if (rec_.kind != kKindNetwork || !kapp::network_option(rec_.net_info.data(), option).served) return;
  switch (option) {
    case netp::kExposure:
    case netp::kGain:
    case netp::kTarget:
    case netp::kAutoExposure:
    case netp::kLowLight:
      if (exposure_) exposure_->ShowNetworkValue(option, value);
      break;
    case netp::kBandwidth:
      if (bps_) bps_->OnNetworkBandwidth(option, value);
      break;
    case netp::kCodec:
      if (codec_) codec_->OnNetworkCodec(value);
      break;
    case kNetWbTemperature:
    case netp::kTint:
      // The colour temperature also goes to the UVC group, which network cameras of the UVC type
      // show; tint goes to the two network groups alone.
      if (option == kNetWbTemperature && wb_uvc_) wb_uvc_->ShowNetworkValue(option, value);
      for (CCameraNetWBBaseDlg* d : {wb_net_once_, wb_net_check_})
        if (d) d->ShowNetworkValue(option, value);
      break;
    case netp::kRedGain:
    case netp::kGreenGain:
    case netp::kBlueGain:
      for (CCameraNetGainWBDlg* d : {wb_net_once_gain_, wb_net_check_gain_, wb_net_4k_})
        if (d) d->ShowNetworkValue(option, value);
      break;
    case netp::kContrast:
    case netp::kHue:
    case netp::kSaturation:
    case netp::kBrightness:
    case netp::kGamma: {
      // The camera's flag decides which colour group takes the value, matching the layouts:
      // BuildNetUvc shows hsb_uvc_, while the other network layouts show hsb_.
      std::uint32_t cap = 0;
      std::memcpy(&cap, rec_.net_info.data() + kPellindFlags, sizeof cap);
      if (cap & kNetCapUvc) {
        if (hsb_uvc_) hsb_uvc_->ShowNetworkValue(option, value);
      } else if (hsb_) {
        hsb_->ShowNetworkValue(option, value);
      }
      break;
    }
    case netp::kPowerFrequency:
      if (hz_uvc_) hz_uvc_->ShowNetworkValue(value);
      break;
    case kNetSharpness:
    case kNetDenoise:
      if (misc_uvc_net_) misc_uvc_net_->ShowNetworkValue(option, value);
      break;
    case kNetAfPosition:
      if (af_ && rec_.caps.SupportAF) af_->ShowReportedPosition(option, value);
      break;
    default: break;
  }
}

// Takes the groups out of their boxes, deletes the boxes and lays the groups out again from the
// current record and settings. Callers follow it with UpdateAreaStates, because this method only
// empties the caches and leaves it to that call to tell the live window.
void CCameraPane::RebuildLayout() {
  ++rebuilds_;
  setUpdatesEnabled(false);
  for (Group& g : groups_) {
    if (g.dlg) {
      g.dlg->hide();
      // The group must leave its box before the box is deleted, since deleting a widget deletes
      // its children and would take the group with it. The group is then a hidden child of the
      // inner widget until AddGroup places it again.
      g.dlg->setParent(groups_layout_->parentWidget());
    }
    delete g.box;
  }
  // The entries still point to deleted boxes and captions, so they have to go before BuildLayout
  // adds new ones.
  groups_.clear();
  BuildLayout();
  // After a rebuild every group but the capture group is folded.
  for (Group& g : groups_)
    if (g.id != kGroupCapture) g.caption->setChecked(false);
  // Folding the captions above has already run UpdateAreaStates through their toggled signal.
  // Emptying the cache afterwards makes the next call post each area again; -1 works the same way
  // for the engine white balance, as it equals neither shown (1) nor hidden (0).
  area_cache_.clear();
  engine_wb_area_ = -1;
  setUpdatesEnabled(true);
  update();
}

void CCameraPane::RestoreGroupState() {
  auto& store = kbase::SettingsStore::instance();
  for (Group& g : groups_) {
    if (g.id == kGroupCapture) continue;
    // A missing key reads as 1, so at the first start the groups other than the capture group are
    // folded. The group with id 5 would be stored as "Collapse5", with 0 for open.
    const int c = store.GetProfileInt(kSection, kbase::format(u"Collapse%d", g.id), 1);
    g.caption->setChecked(c == 0);
  }
  area_cache_.clear();
  engine_wb_area_ = -1;
  UpdateAreaStates();
}

// Only groups in the current layout are written. The stored state of groups that belong to other
// camera types is left as it was.
void CCameraPane::SaveState() const {
  auto& store = kbase::SettingsStore::instance();
  for (const Group& g : groups_)
    if (g.id != kGroupCapture)
      store.WriteProfileInt(kSection, kbase::format(u"Collapse%d", g.id), g.caption->isChecked() ? 0 : 1);
}

std::vector<int> CCameraPane::group_ids() const {
  std::vector<int> ids;
  for (const Group& g : groups_) ids.push_back(g.id);
  return ids;
}

namespace {
// A control whose value the wheel would change: sliders (not scroll bars), spin boxes, lists.
bool takes_wheel_as_value(const QWidget* w) {
  return (qobject_cast<const QAbstractSlider*>(w) && !qobject_cast<const QScrollBar*>(w)) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QComboBox*>(w);
}
}  // namespace

// Returns true when the event is used up and must not reach the control. Widgets outside the
// groups, and controls whose value the wheel does not change, take the early way out.
bool CCameraPane::WheelOverValue(QObject* watched, QEvent* e) {
  auto* w = qobject_cast<QWidget*>(watched);
  QWidget* inner = scroll_ ? scroll_->widget() : nullptr;
  if (!w || !inner || !inner->isAncestorOf(w) || !takes_wheel_as_value(w)) return false;
  if (e->type() == QEvent::Polish) {
    // The wheel must not give such a control the focus on its way to it.
    if (w->focusPolicy() == Qt::WheelFocus) w->setFocusPolicy(Qt::StrongFocus);
    return false;
  }
  if (w->hasFocus()) return false;
  // Sending the event passes through the application filter again. The scroll bar does not lie
  // inside the inner widget, so that second pass returns false at the top and the bar gets the
  // event without endless recursion.
  QCoreApplication::sendEvent(scroll_->verticalScrollBar(), e);
  return true;
}

bool CCameraPane::eventFilter(QObject* watched, QEvent* e) {
  // The wheel over the groups scrolls them; a control takes it only while it has the focus, so
  // scrolling through the pane never changes the setting under the pointer.
  if (e->type() == QEvent::Wheel || e->type() == QEvent::Polish) return WheelOverValue(watched, e);
  // Settles a key shared by a group caption and a menu title. If a caption has Alt+F and so does a
  // menu, the menu opens while the focus is outside the pane, and the caption folds its group
  // while the focus is inside. Returning true keeps the caption from toggling as well.
  if (e->type() != QEvent::Shortcut) return QWidget::eventFilter(watched, e);
  auto* target = qobject_cast<QWidget*>(watched);
  if (!target || !isAncestorOf(target)) return false;
  const QWidget* focus = QApplication::focusWidget();
  if (focus && (focus == this || isAncestorOf(focus))) return false;
  auto* main = qobject_cast<QMainWindow*>(window());
  QMenuBar* bar = main ? main->menuBar() : nullptr;
  if (!bar) return false;
  const QKeySequence key = static_cast<QShortcutEvent*>(e)->key();
  for (QAction* a : bar->actions()) {
    if (a->isVisible() && a->isEnabled() && QKeySequence::mnemonic(a->text()) == key) {
      bar->setActiveAction(a);
      return true;
    }
  }
  return false;
}

bool CCameraPane::has_group(int id) const { return group_caption(id) != nullptr; }

QToolButton* CCameraPane::group_caption(int id) const {
  for (const Group& g : groups_)
    if (g.id == id) return g.caption;
  return nullptr;
}

CCameraBaseDlg* CCameraPane::group_dialog(int id) const {
  for (const Group& g : groups_)
    if (g.id == id) return g.dlg;
  return nullptr;
}

// A group that is not in the layout counts as folded, so the area code can ask about any id and
// gets "do not show" for a missing one.
bool CCameraPane::IsGroupCollapsed(int id) const {
  QToolButton* c = group_caption(id);
  return !c || !c->isChecked();
}

void CCameraPane::SetGroupCollapsed(int id, bool collapsed) {
  if (QToolButton* c = group_caption(id)) c->setChecked(!collapsed);
}

void CCameraPane::CollapseAll(bool collapsed) {
  for (Group& g : groups_)
    if (g.id != kGroupCapture) g.caption->setChecked(!collapsed);
  // Each caption that changed has already updated the areas through its signal. This call covers
  // the case where none changed but the caches were still empty.
  UpdateAreaStates();
}

void CCameraPane::CountFrames(std::uint32_t frames) {
  // His devices from generation 10 count in their own group, the older ones in the red-blue group.
  if (rec_.kind != kKindEngineDevice) return;
  if (rec_.families & kFamHisGen10) {
    if (wb_his_) wb_his_->CountFrames(frames);
  } else if (rec_.families & kFamHis) {
    if (wb_fbs_) wb_fbs_->CountFrames(frames);
  }
}

void CCameraPane::ReadValuesAfterPreset(bool factory) {
  // Index 0 is the capture group or, for trigger cameras, the trigger dialog: BuildLayout adds it
  // first and it cannot be switched off. Loading a preset therefore does not make it read its
  // values again. The flag is 1 for the factory preset and 0 for another.
  for (std::size_t i = 1; i < groups_.size(); ++i)
    if (groups_[i].dlg) groups_[i].dlg->ReadValues(factory ? 1 : 0);
}

void CCameraPane::NotifyFormatChanged() {
  // Their ranges follow the output depth.
  if (black_level_) black_level_->ReadValues(0);
  if (precise_) precise_->ReadValues(0);
  // The colour and grey variants are both told, whichever of them the layout shows, and both are
  // null in the astronomy edition.
  for (CCameraAbbBaseDlg* d : {static_cast<CCameraAbbBaseDlg*>(abb_rgb_), static_cast<CCameraAbbBaseDlg*>(abb_mono_)})
    if (d) d->OnFormatChanged();
  for (CCameraFieldBaseDlg* d : {static_cast<CCameraFieldBaseDlg*>(dfc_), static_cast<CCameraFieldBaseDlg*>(ffc_)})
    if (d) d->OnFormatChanged();
  // The capture formats offered (RAW, RGB48) follow the new depth, in the group that shows them.
  if (rec_.device_type == kDevNative && preview_) preview_->FillCaptureFormats();
  else if ((rec_.device_type == kDevTrigger1 || rec_.device_type == kDevTrigger2) && trigger_)
    trigger_->FillCaptureFormats();
}

// ---- live areas ------------------------------------------------------------------------------------

void CCameraPane::PostExposureAreaState() {
  // Trigger cameras show it from their trigger dialog, and only while the capture runs as video.
  const bool trigger = rec_.device_type == kDevTrigger1 || rec_.device_type == kDevTrigger2;
  // Four things must hold: a native camera, no trigger layout, an open exposure group and
  // automatic exposure switched on. Without a camera native() is null, so the same call tells the
  // live window to hide the area.
  const bool show = rec_.native() && !trigger && !IsGroupCollapsed(kGroupExposure) && exposure_ &&
                    exposure_->auto_exposure_checked();
  if (auto& request = kapp::image_window_hooks().video_window_request)
    request(kapp::msg::kLiveAreaFlag, show ? 1 : 0, kAreaExposure);
}

void CCameraPane::PostArea(std::intptr_t area, bool show) {
  if (auto& request = kapp::image_window_hooks().video_window_request)
    request(kapp::msg::kLiveAreaFlag, show ? 1 : 0, area);
}

void CCameraPane::PostAreaStateSam() {
  // The exposure id is shared by several groups, so an open caption alone does not prove that this
  // one is on screen. The dialog behind the id is compared as well.
  const bool show = rec_.engine(kFamSam) && !IsGroupCollapsed(kGroupExposure) && exposure_fhs_ &&
                    group_dialog(kGroupExposure) == exposure_fhs_ && exposure_fhs_->auto_exposure_checked();
  PostArea(kAreaExposure, show);
}

void CCameraPane::PostAllAreaStates() {
  // The caches then hold what the live window was told, so the next look posts only changes.
  const bool wb_folded = IsGroupCollapsed(kGroupWhiteBalance);
  const bool roi_folded = IsGroupCollapsed(kGroupRoi);
  if (rec_.kind == kKindNative) {
    const bool bb_folded = IsGroupCollapsed(kGroupBlackBalance);
    PostArea(kAreaWhiteBalance, !wb_folded && rec_.colour());
    PostArea(kAreaRoi, !roi_folded);
    PostArea(kAreaBlackBalance, !bb_folded);
    PostExposureAreaState();
    // The order is exposure, white balance, black balance, and UpdateAreaStates reads the entries
    // by these positions. The values are folds, not whether an area is shown: true means the group
    // is folded.
    area_cache_ = {IsGroupCollapsed(kGroupExposure), wb_folded, bb_folded};
    roi_area_folded_ = roi_folded;
    return;
  }
  if (rec_.kind == kKindEngineDevice) {
    // Engine devices outside these families have no areas to report, so nothing is posted for
    // them.
    if (!(rec_.families & kFamWhiteBalanceEngine)) return;
    PostWhiteBalanceAreaState();
    if (rec_.families & kFamSam) PostAreaStateSam();
    if (rec_.families & kFamRoi) {
      PostArea(kAreaRoi, !roi_folded);
      roi_area_folded_ = roi_folded;
    }
    return;
  }
  if (rec_.kind == kKindNetwork) {
    if (rec_.device_type == kDevNet4k) PostWhiteBalanceAreaState();
    return;
  }
  // No camera: nothing of it shows.
  PostExposureAreaState();
}

void CCameraPane::UpdateAreaStates() {
  // The region's area shows while its group is open, for every layout that has the group.
  if (const bool roi_folded = IsGroupCollapsed(kGroupRoi); roi_folded != roi_area_folded_) {
    roi_area_folded_ = roi_folded;
    PostArea(kAreaRoi, !roi_folded);
  }
  const bool engine_wb = rec_.kind == kKindEngineDevice && (rec_.families & kFamWhiteBalanceEngine);
  if (engine_wb || rec_.device_type == kDevNet4k) {
    // The stored value is -1 after a rebuild, otherwise 0 or 1 as last posted. The comparison
    // covers the choice of region in the group as well as its fold, since WhiteBalanceAreaShown
    // depends on both.
    if (int(WhiteBalanceAreaShown()) != engine_wb_area_) PostWhiteBalanceAreaState();
    if (rec_.engine(kFamSam)) {
      const bool folded = IsGroupCollapsed(kGroupExposure);
      // A sam device uses a cache of one entry, native cameras one of three. The size thus tells
      // whose cache it is: after a change from a native camera the three entries do not fit, and
      // the area is posted afresh.
      if (area_cache_.size() != 1 || area_cache_[0] != folded) {
        area_cache_ = {folded};
        PostAreaStateSam();
      }
    }
    return;
  }
  if (rec_.device_type != kDevNative && rec_.device_type != kDevTrigger1 && rec_.device_type != kDevTrigger2) return;
  // The exposure and white balance areas; groups not built yet count as folded.
  const bool folded = IsGroupCollapsed(kGroupExposure);
  const bool wb_folded = IsGroupCollapsed(kGroupWhiteBalance);
  const bool bb_folded = IsGroupCollapsed(kGroupBlackBalance);
  // The cache is filled with the opposite of each state, so the three comparisons below are bound
  // to differ. With the exposure group folded the entry starts as false, is found different from
  // true, is corrected to true, and the area is posted as hidden.
  if (area_cache_.size() != 3) {
    // The first look (after a start or a rebuild) tells every area, so none stays shown from before.
    area_cache_ = {!folded, !wb_folded, !bb_folded};
  }
  if (area_cache_[0] != folded) {
    area_cache_[0] = folded;
    PostExposureAreaState();
  }
  if (area_cache_[1] != wb_folded) {
    area_cache_[1] = wb_folded;
    PostArea(kAreaWhiteBalance, !wb_folded && rec_.colour());
  }
  if (area_cache_[2] != bb_folded) {
    area_cache_[2] = bb_folded;
    PostArea(kAreaBlackBalance, !bb_folded);
  }
}

bool CCameraPane::EngineWhiteBalanceAreaShown() const {
  if (rec_.kind != kKindEngineDevice || !(rec_.families & kFamWhiteBalanceEngine)) return false;
  CCameraWBEngineDlg* d = engine_white_balance_group(int(rec_.device_type));
  // The area belongs on the live image only while this very group is in the layout and open and
  // the user has chosen to measure in a region.
  return d && group_dialog(kGroupWhiteBalance) == d && !IsGroupCollapsed(kGroupWhiteBalance) && d->roi_chosen();
}

bool CCameraPane::WhiteBalanceAreaShown() const {
  if (rec_.kind == kKindNetwork)
    return rec_.device_type == kDevNet4k && wb_net_4k_ && group_dialog(kGroupWhiteBalance) == wb_net_4k_ &&
           !IsGroupCollapsed(kGroupWhiteBalance) && wb_net_4k_->roi_chosen();
  return EngineWhiteBalanceAreaShown();
}

void CCameraPane::PostWhiteBalanceAreaState() {
  const bool engine = rec_.kind == kKindEngineDevice && (rec_.families & kFamWhiteBalanceEngine);
  if (!engine && !(rec_.kind == kKindNetwork && rec_.device_type == kDevNet4k)) return;
  const bool show = WhiteBalanceAreaShown();
  // What is stored is what is posted in the next line, so UpdateAreaStates stays quiet until the
  // answer changes.
  engine_wb_area_ = show;
  PostArea(kAreaWhiteBalance, show);
}

// ---- context menu ----------------------------------------------------------------------------------

QMenu* CCameraPane::context_menu() {
  // The menu is built at the first request, owned by the pane and reused afterwards.
  if (!menu_) {
    menu_ = new QMenu(this);
    auto add = [this](int id, const char16_t* key, const char* icon, const QString& tail = {}) {
      QAction* a = menu_->addAction(kapp::named_icon(icon), text_of(key) + tail);
      a->setData(id);
      connect(a, &QAction::triggered, this, [this, id] { RunMenuCommand(id); });
    };
    add(kCmdCollapseAll, u"ids_collapseall", "collapse-all");
    add(kCmdExpandAll, u"ids_expandall", "expand-all");
    menu_->addSeparator();
    add(kCmdSidebarSettings, u"ids_settings", "preferences", QStringLiteral("..."));
  }
  return menu_;
}

void CCameraPane::RunMenuCommand(int command) {
  if (command == kCmdCollapseAll) CollapseAll(true);
  else if (command == kCmdExpandAll) CollapseAll(false);
  // The application's command: the sheet opens on the sidebar page with the capture format.
  else if (command == kCmdSidebarSettings) ui::CommandRouter::instance().execute(kapp::kCmdCameraPanePreferences);
}

void CCameraPane::contextMenuEvent(QContextMenuEvent* e) { context_menu()->popup(e->globalPos()); }

namespace {
constexpr char kCameraListIcon[] = "pane-camera";
constexpr int kInkedIconSides[] = {16, 20, 24, 32, 48};

// The drawn icon in the list's own text colour: its dark ink would vanish on a dark theme.
QIcon inked_icon(const QIcon& icon, const QColor& ink) {
  // Paints one picture per size and leaves out sizes the icon cannot supply. Unlike
  // GroupCaption::Ink this colours the whole shape: the SourceIn mode replaces each colour and
  // keeps the alpha, so fills take the ink as well.
  QIcon out;
  for (const int side : kInkedIconSides) {
    QPixmap pm = icon.pixmap(side, side);
    if (pm.isNull()) continue;
    QPainter p(&pm);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), ink);
    // The painter has to finish before the pixmap is handed on, because a pixmap should not be
    // copied while it is being painted.
    p.end();
    out.addPixmap(pm);
  }
  return out;
}
}  // namespace

// Fills the list from the shell's current cameras, dropping the old lines first. The shell calls
// it again through camera_list_builder when its list changes.
void CCameraPane::BuildCameraList() {
  if (!camera_list_) return;
  camera_list_->clear();
  const auto& cameras = kapp::shell_state().cameras;
  for (const kapp::CameraListEntry& c : cameras) {
    auto* item = new QTreeWidgetItem(camera_list_, QStringList{QString::fromStdU16String(c.name)});
    item->setToolTip(0, QString::fromStdU16String(c.name));
  }
  if (cameras.empty()) {
    // Shown, not chosen: the line is no camera, drawn in the style's disabled text.
    auto* none = new QTreeWidgetItem(camera_list_, QStringList{ui::translated_text(u"ids_nodevice")});
    // Leaving out the selectable flag keeps this line from being chosen. InkCameraList relies on
    // the same flag to tell cameras from this line, so a camera entry must stay selectable to get
    // its icon and normal colour.
    none->setFlags(Qt::ItemIsEnabled);
  }
  InkCameraList();
  camera_list_->updateGeometry();
  update();
}

void CCameraPane::InkCameraList() {
  if (!camera_list_) return;
  const QColor caption = palette().color(QPalette::WindowText);
  const QIcon icon = inked_icon(kapp::named_icon(kCameraListIcon), caption);
  for (int i = 0; i < camera_list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = camera_list_->topLevelItem(i);
    if (item->flags() & Qt::ItemIsSelectable) {
      item->setIcon(0, icon);
      item->setForeground(0, caption);
    } else {
      item->setForeground(0, palette().color(QPalette::Disabled, QPalette::WindowText));
    }
  }
}

void CCameraPane::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::PaletteChange) InkCameraList();
}

void CCameraPane::OnCameraExposureChanged() {
  // A trigger-capable camera shows its video-mode exposure in the trigger group's own block.
  if (exposure_) CCameraExposureNtvDlg::ExposureEventCallback(exposure_);
  if (trigger_)
    if (CCameraExposureNtvDlg* v = trigger_->video_block()) CCameraExposureNtvDlg::ExposureEventCallback(v);
}

// Fills the shell's hooks once, normally before any pane exists. Each pane hook looks up the pane
// when it is called, so the hooks can be installed early, do nothing while there is no pane and go
// on working if another pane is made.
void install_camera_pane() {
  kapp::camera_list_builder() = [] {
    if (CCameraPane* p = the_pane()) p->BuildCameraList();
  };
  kapp::shell_hooks().make_camera_pane = [](QWidget* list) {
    auto* pane = new CCameraPane(list);
    // The pointer is stored only after the constructor has returned, so a hook called while the
    // pane is being built finds no pane instead of a half-made one.
    the_pane() = pane;
    return pane;
  };
  kapp::shell_hooks().camera_changed = [](std::uintptr_t h, void* obj, int kind, std::uint32_t fam, const void* model) {
    if (CCameraPane* p = the_pane()) p->OnCameraChanged(h, obj, kind, fam, model);
  };
  kapp::shell_hooks().camera_option_changed = [](int code, int value) {
    if (CCameraPane* p = the_pane()) p->OnNetworkOptionChanged(code, value);
  };
  kapp::shell_hooks().dark_field_progress = [](std::uint32_t taken, std::uint32_t wanted) {
    if (CCameraPane* p = the_pane())
      if (p->dfc_group()) p->dfc_group()->OnDarkFieldProgress(taken, wanted);
  };
  kapp::shell_hooks().camera_frames_delivered = [](std::uint32_t frames) {
    if (CCameraPane* p = the_pane()) p->CountFrames(frames);
  };
  kapp::shell_hooks().camera_af_feedback = []() -> std::uint32_t {
    CCameraPane* p = the_pane();
    return p ? p->GetAfFeedback() : 0;
  };
  kapp::shell_hooks().camera_af_group_folded = [] {
    CCameraPane* p = the_pane();
    // has_group must be asked first, because IsGroupCollapsed also says yes for a group that is
    // not in the layout. A camera without the focus group therefore gives false here.
    return p && p->has_group(kGroupAf) && p->IsGroupCollapsed(kGroupAf);
  };
  kapp::shell_hooks().camera_flags_changed = [](bool set, std::uint32_t bits) {
    if (CCameraPane* p = the_pane()) p->OnStateFlags(set, bits);
  };
  // The preferences show the groups as the pane decides them.
  kapp::preferences_host().sidebar_section_enabled = [](int id) { return group_enabled(id); };
  kapp::preferences_host().sidebar_exposure_policy_changed = [](int) {
    if (CCameraPane* p = the_pane())
      if (p->exposure_group()) p->exposure_group()->UpdateEnableState();
  };
  kapp::preferences_host().temperature_unit_changed = [](bool) {
    if (CCameraPane* p = the_pane())
      if (p->cool_group()) p->cool_group()->AppendTemperatureUnit();
  };
  // The astronomy auto-capture page offers FITS alone while the capture format is RAW; only the
  // native and the two trigger layouts have a format of their own.
  kapp::preferences_host().capture_format_flag = [] {
    CCameraPane* p = the_pane();
    if (!p) return 0;
    const std::uint32_t type = p->camera().device_type;
    // -1 stands for no format. It stays for layouts without a format of their own, and the hook
    // then answers 0 as it does for a format other than RAW.
    int format = -1;
    if (type == kDevNative && p->capture_group()) format = p->capture_group()->capture_format();
    else if ((type == kDevTrigger1 || type == kDevTrigger2) && p->trigger_group())
      format = p->trigger_group()->capture_format();
    return format == kCaptureFormatRaw ? 1 : 0;
  };
  // Switching sidebar sections in the Preferences rebuilds the groups at once.
  kapp::shell_hooks().camera_pane_relayout = [] {
    if (CCameraPane* p = the_pane()) {
      p->RebuildLayout();
      // The live window's areas follow the groups the new layout shows folded.
      p->UpdateAreaStates();
    }
  };
  // The camera or the capture engine's device families changed a setting by themselves.
  kapp::shell_hooks().refresh_camera_dialogs = [](std::uintptr_t bits) {
    CCameraPane* p = the_pane();
    if (!p) return;
    // Several bits can be set in one call, so each is tested on its own. The white balance and
    // flat field groups are read again only while they are visible; a folded one is passed over.
    if (bits & kCorvaneRefreshWhiteBalance)
      if (CCameraWBEngineDlg* wb = p->engine_white_balance_group(int(p->camera().device_type)); wb && wb->isVisible())
        wb->ReadGains();
    if (bits & kCorvaneRefreshFlatField)
      if (CCameraFfcDlg* ffc = p->ffc_group(); ffc && ffc->isVisible()) ffc->RefreshState();
    // Automatic exposure moved time or gain: the group shows what the sensor now uses.
    if (bits & kCorvaneRefreshExposure) p->OnCameraExposureChanged();
    if (bits & kCorvaneRefreshChrome)
      if (CCameraHistogramDlg* h = p->histogram_group()) h->OnChromeChanged();
  };
  kapp::engine_switches().uvc_trace = [](bool on) { sovrak_set_trace(on); };
}

}  // namespace kcam

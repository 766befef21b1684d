/*
 * Fills the size and format lists for the current camera, starts snaps and recordings, and enables
 * each control according to what the camera is doing. A camera change runs UpdateControls, which
 * rebuilds the lists and works out still_flags_; the slots and the size comparison then read those
 * flags. Size choices and button presses are posted to the video window rather than applied here,
 * while the capture format goes straight to the engine. updating_ marks changes made by the code,
 * so that the slots do not take them for user choices. The constructor also publishes two
 * callbacks that let other code ask for the format and for a still size mismatch.
 */
#include "camera_panel/capture_group.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <iterator>

#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/trigger_group.h"
#include "kit/capture_choice.h"
#include "kit/frame_services.h"
#include "kit/image_window_hooks.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "outside/corvane/corvane.h"
#include "outside/tavrin/tavrin.h"
#include "platform/base/settings_store.h"
#include "platform/base/wintypes.h"

namespace kcam {

namespace {

constexpr char16_t kSection[] = u"CameraPreview";
// From this depth on, a RAW camera is also offered RGB48: 12 bits qualify, 8 bits do not.
constexpr std::uint32_t kDeepBits = 9;
// Bayer orders and the mono code a RAW capture can carry.
constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
  // The first letter lands in the lowest byte, so R, G, G, B gives 0x42474752. The casts to
  // uint8_t keep a negative char from spreading its sign into the higher bytes.
  return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
         std::uint32_t(std::uint8_t(d)) << 24;
}
constexpr std::uint32_t kRawCodes[] = {fourcc('R', 'G', 'G', 'B'), fourcc('G', 'R', 'B', 'G'),
                                       fourcc('G', 'B', 'R', 'G'), fourcc('B', 'G', 'G', 'R'),
                                       fourcc('Y', 'Y', 'Y', 'Y')};
// The state bits that change what the lists allow, and the groups of them.
constexpr std::uint32_t kWatched = 0xE1D;
// While one of these is set, all three lists are locked and Snap is off.
constexpr std::uint32_t kGrabbing = kStateStill | kStateAutoCapture;
// While one of these is set, the live size is locked but the capture format stays selectable.
constexpr std::uint32_t kStreaming = kStateRecording | kStateBroadcasting | kStateLiveStack | kStateStitch | kStateEdf;
constexpr int kIconSize = 32;

// The engine device branch finds and compares entries by this text, so every size must be
// formatted here or those lookups miss.
QString size_text(int w, int h) {
  return QStringLiteral("%1 %2 %3").arg(w).arg(QString::fromUtf16(tavrin_string(u"ids_mul"))).arg(h);
}
// Item data of every resolution entry: the packed size (height << 16 | width).
std::uint32_t packed(int w, int h) { return (std::uint32_t(h) << 16) | (std::uint32_t(w) & 0xFFFF); }

// The drawn pictures of Snap and Record (and Record while recording).
QIcon drawn_icon(int kind, int size) {
  QPixmap normal(size, size);
  normal.fill(Qt::transparent);
  QPainter p(&normal);
  p.setRenderHint(QPainter::Antialiasing);
  // The shapes are placed as fractions of the side, so one drawing serves every icon size.
  const qreal s = size;
  if (kind == 0) {  // a camera
    p.setPen(QPen(QColor(40, 40, 40), s / 16));
    p.setBrush(QColor(90, 110, 140));
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.3, s * 0.8, s * 0.55), s * 0.08, s * 0.08);
    p.drawRect(QRectF(s * 0.35, s * 0.18, s * 0.3, s * 0.12));
    p.setBrush(QColor(220, 230, 240));
    p.drawEllipse(QPointF(s * 0.5, s * 0.575), s * 0.16, s * 0.16);
  } else if (kind == 1) {  // record
    p.setPen(QPen(QColor(90, 0, 0), s / 16));
    p.setBrush(QColor(210, 30, 30));
    p.drawEllipse(QPointF(s / 2, s / 2), s * 0.34, s * 0.34);
  } else {  // stop
    p.setPen(QPen(QColor(40, 40, 40), s / 16));
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(QRectF(s * 0.22, s * 0.22, s * 0.56, s * 0.56));
  }
  // Painting has to be finished before the icon takes the pixmap.
  p.end();
  QIcon icon(normal);
  return icon;  // Qt greys the disabled picture from this one
}

QComboBox* make_list(QWidget* parent, int id) {
  auto* c = new QComboBox(parent);
  c->setProperty("ctrlId", id);
  // The width follows the minimum length below and not the longest entry, so a long size text does
  // not widen the pane.
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  c->setMinimumContentsLength(8);
  return c;
}

// Picks the first entry carrying this data; without a match the selection stays as it was.
void select_data(QComboBox* c, std::uint32_t data) {
  for (int i = 0; i < c->count(); ++i)
    if (c->itemData(i).toUInt() == data) return c->setCurrentIndex(i);
}
void select_text(QComboBox* c, const QString& t) {
  const int i = c->findText(t);
  if (i >= 0) c->setCurrentIndex(i);
}

}  // namespace

// A non-null result carries a reference which the caller must release. Null means there is no
// camera or it has no still interface.
IQuilmarStillImage* still_interface(IQuilmar* cam) {
  if (!cam) return nullptr;
  void* p = nullptr;
  const QuilmarGUID iid = QUILMAR_IID_IQuilmarStillImage;
  if (cam->QueryInterface(&iid, &p) < 0) return nullptr;
  return static_cast<IQuilmarStillImage*>(p);
}

// Runs on a later turn of the event loop, after the list's own signal has returned, so a handler
// that rebuilds the lists does not do so from inside that signal. The hook is looked up when the
// timer fires, and an empty one drops the request.
void post_video_request(std::uint32_t message, std::uintptr_t w, std::intptr_t l) {
  QTimer::singleShot(0, [message, w, l] {
    if (auto& r = kapp::image_window_hooks().video_window_request) r(message, w, l);
  });
}

void post_video_command(std::uint32_t id) {
  // The main frame runs it on the current video window; without a frame there is none.
  if (ui::FrameWindow* frame = kapp::frame_window()) ui::PostMessage(frame->hwnd(), kapp::msg::kSidebarCommand, id);
}

// Appends to the list without clearing it, and returns the format really selected, which the
// caller must keep. With RGB48 stored and an 8-bit RAW camera, the list holds RGB24 and RAW, and
// RGB24 is returned. A null camera gets RGB24 alone. Filling the list changes its selection, so a
// caller with a connected slot has to mute it first.
std::uint32_t fill_capture_formats(QComboBox* list, IQuilmar* camera, std::uint32_t format) {
  list->addItem(QStringLiteral("RGB24"), kFormatRgb24);
  bool deep = false;
  if (camera_offers_raw(camera, &deep)) {
    list->addItem(QStringLiteral("RAW"), kFormatRaw);
    if (deep) list->addItem(QStringLiteral("RGB48"), kFormatRgb48);
  }
  // A stored format the camera cannot give falls back to RGB24.
  if (list->findData(format) < 0) format = kFormatRgb24;
  select_data(list, format);
  return format;
}

QIcon capture_button_icon(int kind, int size) { return drawn_icon(kind, size); }

// The camera counts as RAW only if the call succeeds and the code is in kRawCodes. A non-null deep
// is written in every case, and is false whenever RAW is not offered.
bool camera_offers_raw(IQuilmar* camera, bool* deep) {
  std::uint32_t code = 0, bits = 0;
  const bool raw = camera && camera->get_RawFormat(&code, &bits) >= 0 &&
                   std::find(std::begin(kRawCodes), std::end(kRawCodes), code) != std::end(kRawCodes);
  if (deep) *deep = raw && bits >= kDeepBits;
  return raw;
}
QString resolution_text(int w, int h) { return size_text(w, h); }
// 1920 by 1080 packs to 0x04380780. Width and height each have 16 bits, so this form suits sizes
// up to 65535.
std::uint32_t packed_size(int w, int h) { return packed(w, h); }

CCameraPreviewDlg::CCameraPreviewDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERATRIGGER", parent) {
  // Scales with the screen: 32 pixels at 96 dpi, 48 at 144 dpi.
  const int icon = kIconSize * logicalDpiX() / 96;
  snap_icon_ = drawn_icon(0, icon);
  record_icon_ = drawn_icon(1, icon);
  stop_icon_ = drawn_icon(2, icon);
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  QPushButton* snap = add_button(kIdSnap, tr("&Snap"));
  snap->setIcon(snap_icon_);
  QPushButton* rec = add_button(kIdRecord, tr("&Record"));
  rec->setIcon(record_icon_);
  g->addWidget(snap, 0, 0);
  g->addWidget(rec, 0, 1);
  live_ = make_list(this, kIdLiveList);
  still_ = make_list(this, kIdStillList);
  formats_ = make_list(this, kIdFormatList);
  const struct {
    const char* text;
    QComboBox* list;
    // The pane sits in the main window, so its mnemonics must not take the menu bar's letters
    // (File, Edit, View, Image, Adjust, Process, Analysis, Measure, Layer, Capture, ...).
  } rows[] = {{QT_TR_NOOP("Live:"), live_}, {QT_TR_NOOP("Snap:"), still_}, {QT_TR_NOOP("F&ormat:"), formats_}};
  int row = 1;
  for (const auto& r : rows) {
    auto* l = new QLabel(tr(r.text), this);
    l->setBuddy(r.list);
    g->addWidget(l, row, 0);
    g->addWidget(r.list, row, 1);
    ++row;
  }
  g->setColumnStretch(1, 1);
  connect(snap, &QPushButton::clicked, this, [this] { OnSnap(); });
  connect(rec, &QPushButton::clicked, this, [this] { OnRecord(); });
  // The slots are connected before the lists have entries, so every later fill must hold updating_
  // or it would look like a user choice.
  connect(live_, &QComboBox::currentIndexChanged, this, [this] { OnLiveChanged(); });
  connect(still_, &QComboBox::currentIndexChanged, this, [this] { OnStillChanged(); });
  connect(formats_, &QComboBox::currentIndexChanged, this, [this] { OnFormatChanged(); });

  const int stored = kbase::SettingsStore::instance().GetProfileInt(kSection, u"eCapture", 0);
  // A stored number outside the known formats is replaced by RGB24. Whether the camera can deliver
  // the format is checked later, when the list is filled.
  format_ = stored < 0 || stored > int(kFormatMax) ? kFormatRgb24 : std::uint32_t(stored);
  // Trigger cameras show the trigger group in this one's place: it answers for them.
  kapp::capture_choice().capture_format = [this] { return trigger_camera() ? -1 : capture_format(); };
  // For a trigger camera with no trigger group alive, the answer is false.
  kapp::capture_choice().still_size_differs = [this] {
    if (trigger_camera()) return CCameraTriggerDlg::current && CCameraTriggerDlg::current->IsStillSizeDifferent();
    return IsStillSizeDifferent();
  };
}

// The callbacks capture this object, so they must be gone before it is.
CCameraPreviewDlg::~CCameraPreviewDlg() { kapp::capture_choice() = {}; }

bool CCameraPreviewDlg::trigger_camera() const {
  return cam().device_type == kDevTrigger1 || cam().device_type == kDevTrigger2;
}

// The count arrives in an HRESULT, so a failed call is negative and the loop does not run. A size
// that cannot be read is left out.
void CCameraPreviewDlg::FillLiveResolutions(QComboBox* list) {
  IQuilmar* c = native();
  if (!c) return;
  const HRESULT n = c->get_ResolutionNumber();
  for (HRESULT i = 0; i < n; ++i) {
    std::int32_t w = 0, h = 0;
    if (c->get_Resolution(std::uint32_t(i), &w, &h) < 0) continue;
    list->addItem(size_text(w, h), packed(w, h));
  }
}

// Starts from nothing on each call: flags, remembered still choice and entries of the previous
// camera are dropped first. Still sizes come before live ones for a native camera, because the
// flags they set decide whether the still list is a copy of the live list.
void CCameraPreviewDlg::UpdateControls() {
  still_flags_ = 0;
  cached_still_ = -1;
  cached_valid_ = false;
  duplicate_ = false;
  updating_ = true;
  live_->clear();
  still_->clear();
  ShowRecordIcon((cam().state & kStateRecording) != 0);
  const bool handle = cam().capture != 0;
  enable(kIdSnap, handle);
  enable(kIdRecord, handle && cam().kind != kKindVideoFile);

  if (IQuilmar* c = native()) {
    FillStillSizes();
    if (still_flags_ & kStillOwn) {
      const std::uint32_t n = cam().model.preview;
      // Looks for two live modes of equal size among the first 16. If modes 0 and 2 are both 1920
      // by 1080, size alone cannot tell them apart, and IsStillSizeDifferent then compares list
      // positions too.
      for (std::uint32_t i = 0; i < n && i < 16 && !duplicate_; ++i)
        for (std::uint32_t j = i + 1; j < n && j < 16; ++j)
          if (cam().model.res[i].width == cam().model.res[j].width &&
              cam().model.res[i].height == cam().model.res[j].height)
            duplicate_ = true;
    }
    FillLiveResolutions(live_);
    // Without still sizes of its own, the camera snaps at the live size; the still list just shows
    // it and EnableLists keeps it disabled.
    if (!still_flags_) FillLiveResolutions(still_);
    std::uint32_t index = 0;
    if (c->get_eSize(&index) >= 0) {
      live_->setCurrentIndex(int(index));
      if (!still_flags_) still_->setCurrentIndex(int(index));
    }
  } else if (cam().kind == kKindEngineDevice && cam().capture) {
    auto h = reinterpret_cast<HCorvane>(cam().capture);
    // A size whose text is already listed is skipped, so a device reporting one size several times
    // gets one entry. A null array adds nothing.
    auto add_list = [](QComboBox* list, CorvaneCapability* caps, int n) {
      for (int i = 0; caps && i < n; ++i) {
        const QString t = size_text(int(caps[i].width), caps[i].height);
        if (list->findText(t) < 0) list->addItem(t, packed(int(caps[i].width), caps[i].height));
      }
    };
    int w = 0, hh = 0;
    if (corvane_has_stillimage(h)) {
      still_flags_ |= kStillOwn;
      CorvaneCapability* caps = nullptr;
      const int n = corvane_get_stillimage_capability(h, &caps);
      add_list(still_, caps, n);
      corvane_free_capability(caps);
      if (corvane_stillimage_size(h, &w, &hh)) select_text(still_, size_text(w, hh));
    }
    CorvaneCapability* caps = nullptr;
    const int n = corvane_get_capability(h, &caps);
    add_list(live_, caps, n);
    if (!(still_flags_ & kStillOwn)) add_list(still_, caps, n);
    // Freed only now, because the still list may be filled from the same array.
    corvane_free_capability(caps);
    if (corvane_video_size(h, &w, &hh)) {
      select_text(live_, size_text(w, hh));
      if (!(still_flags_ & kStillOwn)) select_text(still_, size_text(w, hh));
    }
  } else if (HPellind net = cam().network()) {
    FillNetworkSizes(net);
  }
  // Needs the finished live list and the final still flags.
  EnableLists();
  FillCaptureFormats();
  updating_ = false;
}

// A network camera: its still size when it reports one, and the live sizes of its device record
// with the current one selected (else the first).
void CCameraPreviewDlg::FillNetworkSizes(HPellind net) {
  // Entries of this function table may be null, so each is tested before it is called.
  const kapp::NetworkCameraFunctions& f = kapp::network_camera_functions();
  int w = 0, h = 0;
  if (f.get_CapSize && f.get_CapSize(net, &w, &h) >= 0 && w > 0 && h > 0) {
    still_->addItem(size_text(w, h), packed(w, h));
    still_->setCurrentIndex(0);
    still_flags_ |= kStillNetwork;
  }
  int cw = 0, ch = 0;
  const bool current = f.get_Size && f.get_Size(net, &cw, &ch) >= 0;
  int selected = -1;
  for (int i = 0; f.get_Size_ById && i < kPellindMaxSizes; ++i) {
    // Stops at the first failure instead of skipping it, which keeps list positions equal to size
    // ids; OnLiveChanged hands the position back as an id.
    if (f.get_Size_ById(cam().net_info.data(), i, &w, &h) < 0) break;
    live_->addItem(size_text(w, h), packed(w, h));
    if (selected < 0 && current && w == cw && h == ch) selected = i;
  }
  // An empty list gets -1, no selection.
  live_->setCurrentIndex(selected >= 0 ? selected : (live_->count() ? 0 : -1));
}

void CCameraPreviewDlg::EnableLists() {
  live_->setEnabled(live_->count() > 0);
  still_->setEnabled((still_flags_ & (kStillOwn | kStillNetwork)) != 0);
}

// Changes the still list's selection, so callers hold updating_ around it. The earlier choice in
// cached_still_ is restored if it still fits the new list; otherwise the camera's own index is
// used, or entry 0 when the live sizes are shown.
void CCameraPreviewDlg::FillStillSizes() {
  still_->clear();
  IQuilmar* c = native();
  IQuilmarStillImage* s = still_interface(c);
  if (!s) return;
  const HRESULT count = s->get_StillResolutionNumber();
  if (count <= 0) {
    s->Release();
    return;
  }
  still_flags_ |= kStillOwn;
  // Marks a camera with one still size but several live ones.
  if (count == 1 && c->get_ResolutionNumber() > 1) still_flags_ |= kStillMirror;
  std::int32_t sw = 0, sh = 0, lw = 0, lh = 0;
  // The live sizes stand in for the still list only while the single still size differs from the
  // current live size. With a 4000 by 3000 still and a 2000 by 1500 live picture they do; once
  // both are equal, the one still size is listed. This is why a format change rebuilds the list.
  const bool mirror = (still_flags_ & kStillMirror) && s->get_StillSize(&sw, &sh) >= 0 && c->get_Size(&lw, &lh) >= 0 &&
                      (sw != lw || sh != lh);
  // Must be asked after the entries are added, since it checks the remembered index against the
  // new count.
  auto cached = [this] { return cached_valid_ && cached_still_ >= 0 && cached_still_ < still_->count(); };
  if (mirror) {
    FillLiveResolutions(still_);
    still_->setCurrentIndex(cached() ? cached_still_ : 0);
  } else {
    for (HRESULT i = 0; i < count; ++i) {
      std::int32_t w = 0, h = 0;
      if (s->get_StillResolution(std::uint32_t(i), &w, &h) >= 0) still_->addItem(size_text(w, h), packed(w, h));
    }
    std::uint32_t index = 0;
    if (cached()) still_->setCurrentIndex(cached_still_);
    else if (s->get_StillIndex(&index) >= 0) still_->setCurrentIndex(int(index));
  }
  s->Release();
  cached_still_ = still_->currentIndex();
  cached_valid_ = true;
}

void CCameraPreviewDlg::FillCaptureFormats() {
  // UpdateControls calls this with updating_ already set, so the old value is put back rather than
  // false.
  const bool was = updating_;
  updating_ = true;
  formats_->clear();
  if (!cam().capture) {
    formats_->setEnabled(false);
    updating_ = was;
    return;
  }
  formats_->setEnabled(true);
  // A fallback to RGB24 reaches format_ and the engine but is not written to the settings here.
  format_ = fill_capture_formats(formats_, native(), format_);
  corvane_put_capture(reinterpret_cast<HCorvane>(cam().capture), int(format_));
  updating_ = was;
}

void CCameraPreviewDlg::OnLiveChanged() {
  if (updating_ || live_->currentIndex() < 0) return;
  const int index = live_->currentIndex();
  if (IQuilmar* c = native()) {
    std::uint32_t current = 0;
    // Choosing the size already in use posts nothing.
    if (c->get_eSize(&current) >= 0 && int(current) != index)
      post_video_request(kapp::msg::kResolutionChosen, std::uintptr_t(index), 0);
    // A still list that copies the live one has to follow it; the guard keeps OnStillChanged out.
    if (!(still_flags_ & kStillOwn) && still_->currentIndex() != index) {
      updating_ = true;
      still_->setCurrentIndex(index);
      updating_ = false;
    }
  } else if (cam().kind == kKindEngineDevice) {
    // An engine device is asked by packed size, the other kinds by index: 1280 by 720 is sent as
    // 0x02D00500. The last argument is 0 for live and 1 for still.
    post_video_request(kapp::msg::kResolutionChosen, live_->currentData().toUInt(), 0);
  } else if (HPellind net = cam().network()) {
    const kapp::NetworkCameraFunctions& f = kapp::network_camera_functions();
    int w = 0, h = 0, cw = 0, ch = 0;
    if (f.get_Size_ById && f.get_Size && f.get_Size_ById(cam().net_info.data(), index, &w, &h) >= 0 &&
        f.get_Size(net, &cw, &ch) >= 0 && (w != cw || h != ch))
      post_video_request(kapp::msg::kResolutionChosen, std::uintptr_t(index), 0);
  }
}

void CCameraPreviewDlg::OnStillChanged() {
  if (updating_ || still_->currentIndex() < 0) return;
  const int index = still_->currentIndex();
  if (IQuilmar* c = native()) {
    // The entries here are live sizes, not still indexes of the camera, so the choice is only
    // remembered for the next rebuild.
    if (still_flags_ & kStillMirror) {
      cached_still_ = index;
      cached_valid_ = true;
      return;
    }
    IQuilmarStillImage* s = still_interface(c);
    std::uint32_t current = 0;
    if (s && s->get_StillIndex(&current) >= 0 && int(current) != index)
      post_video_request(kapp::msg::kResolutionChosen, std::uintptr_t(index), 1);
    if (s) s->Release();
  } else if (cam().kind == kKindEngineDevice && (still_flags_ & kStillOwn)) {
    post_video_request(kapp::msg::kResolutionChosen, still_->currentData().toUInt(), 1);
  }
}

void CCameraPreviewDlg::OnFormatChanged() {
  if (updating_ || formats_->currentIndex() < 0) return;
  const std::uint32_t f = formats_->currentData().toUInt();
  if (f > kFormatMax) {
    format_ = kFormatRgb24;
    return;
  }
  format_ = f;
  // Other cameras list only RGB24, which FillCaptureFormats has already given to the engine.
  if (native()) corvane_put_capture(reinterpret_cast<HCorvane>(cam().capture), int(f));
  kbase::SettingsStore::instance().WriteProfileInt(kSection, u"eCapture", int(f));
}

void CCameraPreviewDlg::OnSnap() { post_video_command(kCmdCaptureImage); }

void CCameraPreviewDlg::OnRecord() {
  // One press until the recording state changes.
  if (record_pending_) return;
  // Cleared by whichever comes first, a change of the recording bit in OnStateFlags or the nested
  // timers below, which wait two turns of the event loop.
  record_pending_ = true;
  post_video_command(kCmdStartStopRecord);
  // A start that did not happen (cancelled, refused) changes no state: the button works again.
  QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, [this] { record_pending_ = false; }); });
}

void CCameraPreviewDlg::ShowRecordIcon(bool recording) {
  if (auto* b = qobject_cast<QPushButton*>(item(kIdRecord))) b->setIcon(recording ? stop_icon_ : record_icon_);
}

// Compares packed sizes, so 4000 by 3000 against 2000 by 1500 is true. A missing selection or a
// zero width or height gives false. With duplicate live modes, different positions count as
// different even at equal size. For a camera marked kStillMirror, only entry 0 can give true.
bool CCameraPreviewDlg::IsStillSizeDifferent() const {
  if (still_flags_ & kStillMirror) {
    if (still_->currentIndex() > 0) return false;
  } else if (duplicate_ && live_->currentIndex() != still_->currentIndex()) {
    return true;
  }
  if (still_->currentIndex() < 0 || live_->currentIndex() < 0) return false;
  const std::uint32_t s = still_->currentData().toUInt(), l = live_->currentData().toUInt();
  return s != 0 && (s & 0xFFFF) != 0 && (s >> 16) != 0 && s != l;
}

// bits tells what changed, while the record holds the state as it is now. The lists react to
// watched bits, but Record and Snap are worked out again on every call.
void CCameraPreviewDlg::OnStateFlags(bool, std::uint32_t bits) {
  const std::uint32_t state = std::uint32_t(cam().state);
  if (bits & kStateFormatChanged) {
    if (still_flags_ & kStillMirror) {
      updating_ = true;
      FillStillSizes();
      updating_ = false;
    }
  }
  if ((bits & kWatched) && cam().capture) {
    // Tested before streaming, so a still taken during a recording locks all the lists.
    if (state & kGrabbing) {
      live_->setEnabled(false);
      still_->setEnabled(false);
      formats_->setEnabled(false);
    } else if (state & kStreaming) {
      live_->setEnabled(false);
      // A native camera with its own still sizes can change them without touching the running
      // stream.
      still_->setEnabled(native() && (still_flags_ & kStillOwn));
      formats_->setEnabled(true);
    } else {
      EnableLists();
      formats_->setEnabled(true);
    }
  }
  if (bits & kStateRecording) {
    record_pending_ = false;
    ShowRecordIcon((state & kStateRecording) != 0);
  }
  const std::uint32_t kind = cam().kind;
  const bool record_kind = kind == kKindNative || kind == kKindNetwork || kind == kKindEngineDevice ||
                           kind == kKindFileLive;
  // Recording itself does not disable the button, since the same button stops it.
  enable(kIdRecord, cam().capture && !(state & (kStateStill | kStateAutoCapture | kStateBroadcasting)) && record_kind);
  bool snap = cam().capture && !(state & kGrabbing);
  // During recording or broadcasting, an engine device may snap only if the still size equals the
  // live size.
  if (snap && kind == kKindEngineDevice && (state & (kStateRecording | kStateBroadcasting)))
    snap = !IsStillSizeDifferent();
  enable(kIdSnap, snap);
}

// Acts only on a return to factory defaults of a native camera; otherwise the lists keep their
// values.
void CCameraPreviewDlg::ReadValues(int factory_defaults) {
  IQuilmar* c = native();
  if (!c || !factory_defaults) return;
  updating_ = true;
  std::uint32_t index = 0;
  if (c->get_eSize(&index) >= 0) live_->setCurrentIndex(int(index));
  if (IQuilmarStillImage* s = still_interface(c)) {
    const HRESULT count = s->get_StillResolutionNumber();
    // The live index serves if the camera has no still sizes.
    std::uint32_t still = index;
    if (count > 0) {
      s->get_StillIndex(&still);
      // With fewer still sizes than live ones, say 1 against 3, the still list may be showing live
      // sizes. It is rebuilt with the remembered choice dropped, so the user's old selection does
      // not survive the reset.
      if (count < c->get_ResolutionNumber()) {
        still_flags_ = 0;
        cached_still_ = -1;
        cached_valid_ = false;
        FillStillSizes();
      }
    }
    still_->setCurrentIndex(int(still));
    s->Release();
  }
  // Entry 0 is RGB24, which is added first for every camera. With the slot muted, the member, the
  // engine and the settings have to be set by hand below.
  formats_->setCurrentIndex(0);
  format_ = kFormatRgb24;
  corvane_put_capture(reinterpret_cast<HCorvane>(cam().capture), 0);
  kbase::SettingsStore::instance().WriteProfileInt(kSection, u"eCapture", 0);
  updating_ = false;
}

}  // namespace kcam

/*
 * Feeds the histogram graph from the camera and carries level changes both ways. Histogram
 * callbacks come from camera threads: they check that the group is still alive, copy the bins into
 * one of two slots and post ShowSlot to the group's own thread, which passes them to the graph.
 * Level edits from the boxes, the mode list and the graph's markers go to the camera, mostly
 * through SetLevels, and ShowLevelRange reads the result back into the boxes. UpdateControls
 * registers the callbacks as its last step, and DetachCamera has to take them back while the
 * camera can still be reached.
 */
#include "camera_panel/histogram_group.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>
#include <algorithm>

#include "camera_panel/camera_pane.h"
#include "camera_panel/camera_panel_ids.h"
#include "camera_panel/device_access.h"
#include "camera_panel/live_set.h"
#include "kit/themed_controls.h"
#include "platform/base/settings_store.h"
#include "platform/ui/translation.h"

namespace kcam {
namespace {

constexpr char16_t kSection[] = u"CameraHistogram";
constexpr char16_t kType[] = u"Type";
constexpr int kLevelMax = 255;

// The histogram groups alive: a camera thread's frame for a group that has gone is dropped, and a
// group cannot go while a frame is copied into it.
LiveSet& live_groups() {
  static LiveSet s;
  return s;
}

QString text_of(const char16_t* key) { return ui::translated_text(key); }

QComboBox* add_list(QWidget* owner, int id) {
  auto* c = new kapp::CVisualManagerComboBox(owner);
  c->setProperty("ctrlId", id);
  c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return c;
}

QSpinBox* add_level(QWidget* owner, int id) {
  auto* s = new QSpinBox(owner);
  s->setProperty("ctrlId", id);
  s->setRange(0, kLevelMax);
  // A value reaches the camera on Enter, an arrow or leaving the box, not at every key.
  s->setKeyboardTracking(false);
  return s;
}

// Packs four levels into one 32-bit value, entry 0 in the lowest byte: {0x10, 0x20, 0x30, 0xFF}
// becomes 0xFF302010. Only the low 8 bits of a level survive, which is enough for 0 to 255.
std::uint32_t pack(const std::uint16_t q[4]) {
  return std::uint32_t(q[0] & 0xFF) | std::uint32_t(q[1] & 0xFF) << 8 | std::uint32_t(q[2] & 0xFF) << 16 |
         std::uint32_t(q[3] & 0xFF) << 24;
}
void unpack(std::uint32_t v, std::uint16_t q[4]) {
  for (int i = 0; i < 4; ++i) q[i] = std::uint16_t((v >> (8 * i)) & 0xFF);
}

}  // namespace

CCameraHistogramDlg::CCameraHistogramDlg(const CameraRecord* record, QWidget* parent)
    : CCameraBaseDlg(record, u"IDD_CAMERAHISTOGRAM", parent) {
  live_groups().add(this);
  auto* g = new QGridLayout(this);
  g->setContentsMargins(8, 4, 8, 4);
  graph_ = new CHistogramGraph(this, this);
  graph_->setProperty("ctrlId", kIdHistGraph);
  g->addWidget(graph_, 0, 0, 1, 4);
  channel_ = add_list(this, kIdHistChannel);
  scale_ = add_list(this, kIdHistScale);
  mode_ = add_list(this, kIdHistMode);
  g->addWidget(channel_, 1, 0, 1, 2);
  g->addWidget(scale_, 1, 2, 1, 2);
  g->addWidget(mode_, 2, 0, 1, 4);
  auto* low_label = new QLabel(tr("&Left:"), this);
  low_label->setProperty("ctrlId", kIdHistLowLabel);
  low_ = add_level(this, kIdHistLow);
  low_label->setBuddy(low_);
  auto* high_label = new QLabel(tr("&Right:"), this);
  high_label->setProperty("ctrlId", kIdHistHighLabel);
  high_ = add_level(this, kIdHistHigh);
  high_label->setBuddy(high_);
  g->addWidget(low_label, 3, 0);
  g->addWidget(low_, 3, 1);
  g->addWidget(high_label, 3, 2);
  g->addWidget(high_, 3, 3);
  setTabOrder(channel_, scale_);
  setTabOrder(scale_, mode_);
  setTabOrder(mode_, low_);
  setTabOrder(low_, high_);
  // showing_ is set while the code itself fills a box, so only a user's change is sent to the
  // camera.
  connect(low_, &QSpinBox::valueChanged, this, [this] {
    if (!showing_) ApplyTypedLevel(false);
  });
  connect(high_, &QSpinBox::valueChanged, this, [this] {
    if (!showing_) ApplyTypedLevel(true);
  });
  // activated: a user's choice, also of the entry already chosen (Once runs again).
  connect(mode_, &QComboBox::activated, this, [this](int i) { OnLevelMode(i); });
  connect(channel_, &QComboBox::activated, this, [this](int i) { OnChannel(i); });
  connect(scale_, &QComboBox::activated, this, [this](int i) { OnScale(i); });
}

CCameraHistogramDlg::~CCameraHistogramDlg() {
  // Leaving the set comes first, so that a callback arriving from here on finds no group and
  // returns. Calls already queued for this object are dropped by Qt when it is destroyed.
  live_groups().remove(this);
  // The pane has let go of the camera (DetachCamera) before its groups go.
}

bool CCameraHistogramDlg::served() const { return native() != nullptr || (cam().engine(kFamSam) && cam().device); }

void CCameraHistogramDlg::InitDialogLayout() {
  scale_->clear();
  scale_->addItem(text_of(u"ids_linear"));
  scale_->addItem(text_of(u"ids_log"));
  // The stored value is the list index OnScale wrote: 0 is linear, and anything else reads as
  // logarithmic.
  const int type = kbase::SettingsStore::instance().GetProfileInt(kSection, kType, 0);
  graph_->set_linear(type == 0);
  scale_->setCurrentIndex(type == 0 ? 0 : 1);
  graph_->update();
  CCameraBaseDlg::InitDialogLayout();
}

// The boxes and the graph's markers edit the same levels, so they are locked and released
// together.
void CCameraHistogramDlg::SetLevelControls(bool on) {
  for (int id : {kIdHistLow, kIdHistHigh}) enable(id, on);
  graph_->set_levels_editable(on);
}

void CCameraHistogramDlg::UpdateControls() {
  const bool on = served();
  for (int id : {kIdHistLow, kIdHistHigh, kIdHistChannel, kIdHistScale, kIdHistMode}) enable(id, on);
  graph_->set_curve_shown(true);
  if (!on) {
    graph_->set_levels_editable(false);
    graph_->update();
    return;
  }
  // The entries must stand in the order of the kLevelEntry values, because OnLevelMode gets the
  // list index and switches on it. Refilling the list does not run OnLevelMode, since activated is
  // sent only for a user's choice.
  mode_->clear();
  for (const char16_t* key : {u"ids_dis", u"ids_mau", u"ids_once"}) mode_->addItem(text_of(key));
  bool grey = false;
  if (IQuilmar* c = native()) {
    // Manual stays the answer for a camera without level modes and when the mode cannot be read.
    // In the other modes the levels are shown but cannot be edited.
    bool manual = true;
    int entry = kLevelEntryManual;
    if (cam().has(kCapLevelModes)) {
      mode_->addItem(text_of(u"ids_cont"));
      std::uint16_t m = kLevelModeManual;
      if (c->get_LevelRangeV2(&m, nullptr, nullptr, nullptr) >= 0) {
        entry = m == kLevelModeOnce         ? kLevelEntryOnce
                : m == kLevelModeContinuous ? kLevelEntryContinuous
                : m == kLevelModeDisabled   ? kLevelEntryDisabled
                                            : kLevelEntryManual;
        manual = m == kLevelModeManual;
      }
    }
    mode_->setCurrentIndex(entry);
    SetLevelControls(manual);
    std::int32_t chrome = 1;
    // A colour camera may be switched to grey output, so the setting is asked for; if the call
    // fails, the picture counts as colour. A camera without colour is grey without asking.
    if (cam().colour()) grey = c->get_Chrome(&chrome) >= 0 && chrome != 0;
    else grey = true;
  } else {
    mode_->setCurrentIndex(kLevelEntryManual);
    grey = cam().device->get_chrome() != 0;
    SetLevelControls(true);
  }
  // Mono and channel have to be set before the two calls below: FillChannelList builds its entries
  // from them, and ShowLevelRange picks the levels of the channel shown.
  graph_->set_mono(grey);
  graph_->set_channel(grey ? kChannelGrey : kChannelRgb);
  graph_->ClearBins();
  FillChannelList();
  ShowLevelRange();
  if (IQuilmar* c = native()) c->put_ChromeCallback(&CCameraHistogramDlg::OnSdkChrome, this);
  RegisterHistogramCallback();
}

void CCameraHistogramDlg::DetachCamera() {
  IQuilmar* c = native();
  if (c) c->put_ChromeCallback(nullptr, nullptr);
  // registered_ is also set when the group was collapsed and a null callback was passed, so the
  // source is told to stop in either case.
  if (!registered_) return;
  registered_ = false;
  if (c) {
    void* internal = nullptr;
    const QuilmarGUID iid = QUILMAR_IID_IQuilmarInternal;
    if (c->QueryInterface(&iid, &internal) >= 0 && internal) {
      // A successful QueryInterface hands over a reference, so the Release that follows is
      // required.
      static_cast<IQuilmarInternal*>(internal)->put_PipelineTriple(nullptr, nullptr, kHistogramNone);
      static_cast<IQuilmarInternal*>(internal)->Release();
    }
  } else if (cam().engine(kFamSam) && cam().device) {
    cam().device->histogram(nullptr, this);
  }
}

// Recording and format changes make the group register again; other state bits leave the callback
// as it is.
void CCameraHistogramDlg::OnStateFlags(bool, std::uint32_t bits) {
  if (served() && (bits & (kStateRecording | kStateFormatChanged))) RegisterHistogramCallback();
}

// Brings the camera's histogram callback in line with the pane: an expanded group gets every
// frame, while a collapsed one, or one without an owner, passes null so that no bins are delivered
// for a graph nobody sees. It can be called repeatedly, as each call sets the whole registration
// anew.
void CCameraHistogramDlg::RegisterHistogramCallback() {
  const bool open = owner() && !owner()->IsGroupCollapsed(kGroupHistogram);
  if (IQuilmar* c = native()) {
    void* internal = nullptr;
    const QuilmarGUID iid = QUILMAR_IID_IQuilmarInternal;
    if (c->QueryInterface(&iid, &internal) < 0 || !internal) return;
    auto* in = static_cast<IQuilmarInternal*>(internal);
    if (open) in->put_PipelineTriple(&CCameraHistogramDlg::OnSdkHistogram, this, kHistogramEveryFrame);
    else in->put_PipelineTriple(nullptr, nullptr, kHistogramNone);
    in->Release();
    registered_ = true;
  } else if (cam().engine(kFamSam) && cam().device) {
    cam().device->histogram(open ? &CCameraHistogramDlg::OnEngineHistogram : nullptr, this);
    registered_ = true;
  }
}

// ---- frames from camera threads ------------------------------------------------------------------

void CCameraHistogramDlg::OnSdkHistogram(const float* luma, const float* red, const float* green, const float* blue,
                                         void* ctx) {
  // The lock lives until the function returns, so it covers Offer too and the group cannot be
  // destroyed in between. The bins are copied here because drawing happens later, on another
  // thread.
  const auto lock = live_groups().hold(ctx);
  if (!lock) return;
  CHistogramGraph::Bins b;
  std::copy_n(luma, 256, b[0].begin());
  std::copy_n(red, 256, b[1].begin());
  std::copy_n(green, 256, b[2].begin());
  std::copy_n(blue, 256, b[3].begin());
  static_cast<CCameraHistogramDlg*>(ctx)->Offer(b);
}

void CCameraHistogramDlg::OnEngineHistogram(const std::uint32_t* bins, int channels, void* ctx) {
  const auto lock = live_groups().hold(ctx);
  if (!lock || !bins) return;
  CHistogramGraph::Bins b{};
  // One channel is grey; three are red, green and blue, with their mean as grey.
  for (int i = 0; i < 256; ++i) {
    if (channels >= 3) {
      // The channels lie one after another: red at 0 to 255, green from 256, blue from 512. Counts
      // of 30, 60 and 90 in one bin give a grey value of 60.
      for (int c = 0; c < 3; ++c) b[c + 1][i] = float(bins[c * 256 + i]);
      b[0][i] = (b[1][i] + b[2][i] + b[3][i]) / 3.0f;
    } else {
      b[0][i] = b[1][i] = b[2][i] = b[3][i] = float(bins[i]);
    }
  }
  static_cast<CCameraHistogramDlg*>(ctx)->Offer(b);
}

void CCameraHistogramDlg::OnSdkChrome(void* ctx) {
  const auto lock = live_groups().hold(ctx);
  if (!lock) return;
  auto* self = static_cast<CCameraHistogramDlg*>(ctx);
  // The handler touches widgets, so it is queued to the group's thread rather than run on the
  // thread of the callback.
  QMetaObject::invokeMethod(
      self, [self] { self->OnChromeChanged(); }, Qt::QueuedConnection);
}

// Hands a frame from a camera thread to the group without letting the event queue grow. Bit n of
// pending_ says that slot n waits to be shown. With nothing waiting, frame 1 takes slot 0 and
// posts (pending_ 1), frame 2 takes slot 1 and posts (pending_ 3), and frame 3 overwrites slot 1
// without posting, because the event already queued will show it. At most two ShowSlot calls are
// therefore outstanding.
void CCameraHistogramDlg::Offer(const CHistogramGraph::Bins& bins) {
  ++frames_in_;
  int slot;
  bool post;
  {
    std::lock_guard lock(slot_lock_);
    // Slot 0 when free; else slot 1, which newer frames overwrite until the group catches up.
    const std::uint32_t before = pending_.load();
    slot = (before & 1) ? 1 : 0;
    post = (before & (1u << slot)) == 0;
    slots_[slot] = bins;
    pending_.fetch_or(1u << slot);
  }
  if (post)
    QMetaObject::invokeMethod(
        this, [this, slot] { ShowSlot(slot); }, Qt::QueuedConnection);
}

void CCameraHistogramDlg::ShowSlot(int slot) {
  CHistogramGraph::Bins b;
  {
    std::lock_guard lock(slot_lock_);
    b = slots_[slot];
    // The bit is cleared under the same lock as the copy, so a writer sees the slot as free only
    // once its bins are out. SetBins runs after the lock is released, so a camera thread does not
    // wait for the graph.
    pending_.fetch_and(~(1u << slot));
  }
  ++frames_shown_;
  graph_->SetBins(b);
}

// ---- levels ----------------------------------------------------------------------------------------

int CCameraHistogramDlg::GetLevels(std::uint16_t low[4], std::uint16_t high[4]) {
  // Returns 1 when the levels were filled in and 0 when there is no source or the native call
  // failed; callers then leave their display alone.
  if (IQuilmar* c = native()) {
    const HRESULT r = cam().has(kCapLevelModes) ? c->get_LevelRangeV2(nullptr, nullptr, low, high)
                                                : c->get_LevelRange(low, high);
    return r >= 0 ? 1 : 0;
  }
  if (cam().engine(kFamSam) && cam().device) {
    std::int32_t l = 0, h = 0;
    cam().device->get(kFamSam, prop::kSamLevelLow, &l);
    cam().device->get(kFamSam, prop::kSamLevelHigh, &h);
    // This engine keeps each quadruple as one 32-bit property, so unpack splits it in the byte
    // order pack uses.
    unpack(std::uint32_t(l), low);
    unpack(std::uint32_t(h), high);
    return 1;
  }
  return 0;
}

int CCameraHistogramDlg::SetLevels(const std::uint16_t low[4], const std::uint16_t high[4]) {
  if (IQuilmar* c = native()) {
    if (cam().has(kCapLevelModes)) {
      // Writing levels this way also puts the camera into manual mode, so the other modes call
      // put_LevelRangeV2 themselves instead of going through SetLevels.
      c->put_LevelRangeV2(kLevelModeManual, nullptr, low, high);
      return 1;
    }
    if (c->put_LevelRange(low, high) < 0) return 0;
    ShowLevelRange();
    return 1;
  }
  if (cam().engine(kFamSam) && cam().device) {
    cam().device->put(kFamSam, prop::kSamLevelLow, std::int32_t(pack(low)));
    cam().device->put(kFamSam, prop::kSamLevelHigh, std::int32_t(pack(high)));
    ShowLevelRange();
    return 1;
  }
  return 0;
}

void CCameraHistogramDlg::SetItemUInt(QSpinBox* box, unsigned value) {
  // A box the user has emptied still reports its old value, so the text is checked as well and the
  // number is put back.
  if (!box->text().isEmpty() && box->value() == int(value)) return;  // no flicker while typing
  // Without this guard setValue would trigger ApplyTypedLevel, which writes to the camera and
  // comes back here.
  showing_ = true;
  box->setValue(int(value));
  showing_ = false;
}

void CCameraHistogramDlg::ShowLevelRange() {
  std::uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
  if (!GetLevels(lo, hi)) return;
  const int ch = graph_->channel();
  unsigned l, h;
  // RGB shows the outermost levels of the three colours, the same rule the graph's markers follow.
  if (ch == kChannelRgb) {
    l = std::min({lo[0], lo[1], lo[2]});
    h = std::max({hi[0], hi[1], hi[2]});
  } else {
    l = lo[ch], h = hi[ch];
  }
  SetItemUInt(low_, l);
  SetItemUInt(high_, h);
}

void CCameraHistogramDlg::FillChannelList() {
  channel_->clear();
  if (graph_->mono()) {
    channel_->addItem(text_of(u"ids_gray"));
    channel_->setCurrentIndex(0);
    return;
  }
  for (const char16_t* key : {u"ids_blue", u"ids_green", u"ids_red", u"ids_rgb"}) channel_->addItem(text_of(key));
  // RGB is channel 4 but the fourth entry, index 3; blue, green and red have the same number in
  // both.
  channel_->setCurrentIndex(std::min(graph_->channel(), 3));
}

// Gives the three colours one common range, since a single pair of markers stands for them all.
// Lows of 10, 20, 30 and highs of 200, 220, 240 become 10 and 240 for each; the grey entry is
// written back unchanged.
void CCameraHistogramDlg::UnifyColourLevels() {
  std::uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
  if (!GetLevels(lo, hi)) return;
  const std::uint16_t l = std::min({lo[0], lo[1], lo[2]}), h = std::max({hi[0], hi[1], hi[2]});
  for (int c = 0; c < 3; ++c) lo[c] = l, hi[c] = h;
  SetLevels(lo, hi);
}

void CCameraHistogramDlg::OnLevelMode(int entry) {
  IQuilmar* c = native();
  const bool sam = !c && cam().engine(kFamSam) && cam().device;
  const bool modes = c && cam().has(kCapLevelModes);
  switch (entry) {
    case kLevelEntryDisabled: {
      SetLevelControls(false);
      if (modes) {
        const std::uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
        c->put_LevelRangeV2(kLevelModeDisabled, nullptr, lo, hi);
      } else if (c || sam) {
        // Without level modes there is no separate off state to send, so the full range of 0 to
        // 255 is written as ordinary levels.
        const std::uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
        SetLevels(lo, hi);
        ShowLevelRange();
        graph_->update();
      }
      break;
    }
    case kLevelEntryManual:
      SetLevelControls(true);
      // This is also what tells a camera with level modes to go manual, because SetLevels sends
      // that mode with the levels.
      UnifyColourLevels();
      break;
    case kLevelEntryOnce:
      if (modes) {
        std::uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
        // The mode call carries levels as well, so the current ones are read first and sent back
        // with it; if reading fails, the full range goes along.
        GetLevels(lo, hi);
        c->put_LevelRangeV2(kLevelModeOnce, nullptr, lo, hi);
      } else if (c) {
        c->LevelRangeAuto();
        ShowLevelRange();
        graph_->update();
      } else if (sam) {
        cam().device->put(kFamSam, prop::kSamLevelAuto, 0);
      }
      SetLevelControls(false);
      break;
    // Only cameras with level modes have this entry in the list.
    case kLevelEntryContinuous:
      SetLevelControls(false);
      if (modes) {
        std::uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
        GetLevels(lo, hi);
        c->put_LevelRangeV2(kLevelModeContinuous, nullptr, lo, hi);
      }
      break;
    default: break;
  }
}

// Sends a number typed into one of the boxes. A value beyond the other end is not refused: the two
// swap roles. With levels 40 and 200, typing 230 as the low one gives 200 and 230, and typing 20
// as the high one gives 20 and 40. ShowLevelRange then puts the sorted pair into the boxes.
void CCameraHistogramDlg::ApplyTypedLevel(bool high) {
  if (!served()) return;
  const int value = std::clamp((high ? high_ : low_)->value(), 0, kLevelMax);
  std::uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
  if (!GetLevels(lo, hi)) return;
  // The new levels are built in copies so that lo and hi keep the camera's old ones for the
  // comparison at the end.
  std::uint16_t L[4], H[4];
  std::copy_n(lo, 4, L);
  std::copy_n(hi, 4, H);
  const auto v = std::uint16_t(value);
  const int ch = graph_->channel();
  if (ch == kChannelRgb) {
    // The other end of the three colours stays; the two ends never cross.
    const std::uint16_t other = high ? std::min({L[0], L[1], L[2]}) : std::max({H[0], H[1], H[2]});
    for (int c = 0; c < 3; ++c) L[c] = std::min(v, other), H[c] = std::max(v, other);
  } else if (!high) {
    L[ch] = v;
    if (H[ch] < v) L[ch] = H[ch], H[ch] = v;
  } else {
    H[ch] = v;
    if (v < L[ch]) H[ch] = L[ch], L[ch] = v;
  }
  SetLevels(L, H);
  ShowLevelRange();
  if (!std::equal(L, L + 4, lo) || !std::equal(H, H + 4, hi)) graph_->update();
}

void CCameraHistogramDlg::OnChannel(int entry) {
  if (!served()) return;
  if (graph_->mono()) {
    graph_->set_channel(kChannelGrey);
  } else {
    if (entry < 0) return;
    // Entries 0 to 2 equal the channel numbers of blue, green and red; the entry after them is RGB
    // and has to be mapped.
    if (entry <= kChannelRed) {
      graph_->set_channel(entry);
    } else {
      graph_->set_channel(kChannelRgb);
      UnifyColourLevels();
    }
  }
  ShowLevelRange();
  graph_->update();
}

void CCameraHistogramDlg::OnScale(int entry) {
  kbase::SettingsStore::instance().WriteProfileInt(kSection, kType, entry);
  graph_->set_linear(entry == 0);
  graph_->update();
}

// Runs on the group's thread some time after the camera reported the change, so the state is read
// afresh, and nothing happens if the camera has gone meanwhile. The old bins are cleared because
// they belong to the other kind of picture.
void CCameraHistogramDlg::OnChromeChanged() {
  bool grey;
  if (IQuilmar* c = native()) {
    std::int32_t chrome = 1;
    grey = cam().colour() ? (c->get_Chrome(&chrome) >= 0 && chrome != 0) : true;
  } else if (cam().engine(kFamSam) && cam().device) {
    grey = cam().device->get_chrome() != 0;
  } else {
    return;
  }
  graph_->set_mono(grey);
  graph_->set_channel(grey ? kChannelGrey : kChannelRgb);
  graph_->ClearBins();
  FillChannelList();
  ShowLevelRange();
}

}  // namespace kcam

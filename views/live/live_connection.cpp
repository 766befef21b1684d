// A video frame's source and its connection to the capture engine: a camera, file or stream
// opened (at once, or on the engine's thread for network sources), the native camera read and
// renamed, its no-packet requests, the title, and the connection ended in every state.

#include <QLineEdit>
#include <QMdiSubWindow>
#include <QSlider>
#include <algorithm>
#include <mutex>

#include "camera_sdk/include/quilmar.h"
#include "kit/branding.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/messages.h"
#include "kit/outside_libraries.h"
#include "kit/startup_settings.h"
#include "kit/trigger_state.h"
#include "platform/base/settings_store.h"
#include "platform/ui/dialog.h"
#include "platform/ui/keep_awake.h"
#include "views/live/live_geometry.h"
#include "views/live/live_shared.h"
#include "views/live/live_window.h"

namespace kviews {

using namespace live;
using namespace live_shared;

namespace {
constexpr std::uint32_t kKeepAwakeMs = 10000, kPositionMs = 500, kStatusMs = 1000, kTemperatureMs = 2000;
}  // namespace

void CVideoFrame::SetVideoCodec(std::uint32_t codec) {
  if (!capture || (sourceKind != kSourceNetwork && sourceKind != kSourceVideoDevice)) return;
  if (corvane_set_codec(capture, codec) < 0 || sourceKind != kSourceNetwork) return;
  // The camera reopened with the codec: its handle is a new one.
  camera = corvane_get_interface(capture, nullptr);
  notify_camera_opened(reinterpret_cast<std::uintptr_t>(capture), camera, sourceKind, family_flags_, model_record());
}

void CVideoFrame::ReleaseCamera() {
  if (IQuilmar* cam = native_camera()) cam->Release();
  camera = nullptr;
}

void CVideoFrame::EndConnection() {
  // An open still running is cancelled; the engine lets its source go on its own thread.
  if (pending_) {
    corvane_stop(pending_);
    pending_ = nullptr;
    view_->viewport()->unsetCursor();
  }
  ReleaseCamera();
  if (capture) {
    HCorvane h = nullptr;
    {
      std::lock_guard lock(trigger_lock());
      std::swap(h, capture);
    }
    // A connection in any state is stopped: its threads and device must not outlive the window.
    corvane_stop(h);
  }
}

void CVideoFrame::SetLiveSourceState(bool active) {
  if (active) {
    view_->forget_live_zoom();
    if (!sourceId.empty()) {
      title = sourceName;
      if (sourceKind == kSourceFile) {
        const std::size_t slash = title.find_last_of(u"/\\");
        if (slash != std::u16string::npos) title = title.substr(slash + 1);
      }
      UpdateVideoTitle();
      SetTimer(timer::kKeepAwake, kKeepAwakeMs);
    }
    return;
  }
  if (layout_ready_) {
    setWindowTitle(text_of(u"ids_video"));
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->setWindowTitle(windowTitle());
  }
  title.clear();
  still_busy_ = false;
  if (auto_.running) {
    auto_.running = false;
    KillTimer(timer::kAutoCapture);
    set_busy(false, busy::kAutoCapture);
  }
  live_geometry().reset();
}

void CVideoFrame::UpdateVideoTitle() {
  QString t = QStringLiteral("%1 [%2]").arg(text_of(u"ids_video"), q(title));
  if (disconnected_) t += QStringLiteral(" - ") + text_of(u"ids_cameradisconnected");
  else if (pending_) t += QStringLiteral(" - ") + text_of(u"ids_videoconnecting");
  if (layout_ready_) {
    setWindowTitle(t);
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) sub->setWindowTitle(t);
  }
  set_source_pane(q(title));
}

ui::LRESULT CVideoFrame::OnSwitchCamera(ui::Message& m) {
  std::unique_ptr<kapp::VideoDeviceRequest> req = m.payload.take_as<kapp::VideoDeviceRequest>();
  if (!req) return 0;
  CloseLiveTools();
  if (pending_) {
    EndConnection();
    SetLiveSourceState(false);
  }
  if (capture) {
    const int state = corvane_get_state(capture);
    // A running or paused connection keeps its camera.
    if (state == kCorvaneStateRunning || state == kCorvaneStatePaused) return 0;
    notify_camera_opened(0, nullptr, 0, 0, nullptr);
    EndConnection();
    SetLiveSourceState(false);
  }
  sourceId = req->id;
  sourceName = req->name;
  sourceKind = req->kind;
  ui::PostMessage(hwnd(), message::kConnectionStart);
  return 0;
}

ui::LRESULT CVideoFrame::OnOpenVideoFile(ui::Message& m) {
  std::unique_ptr<std::u16string> path = m.payload.take_as<std::u16string>();
  if (!path) return 0;
  CloseLiveTools();
  sourceId = *path;
  sourceName = *path;
  sourceKind = m.lParam ? kSourceFileLive : kSourceFile;
  ui::PostMessage(hwnd(), message::kConnectionStart);
  return 0;
}

ui::LRESULT CVideoFrame::OnOpenBroadcast(ui::Message& m) {
  std::unique_ptr<std::u16string> address = m.payload.take_as<std::u16string>();
  if (!address) return 0;
  CloseLiveTools();
  sourceId = *address;
  sourceName = *address;
  sourceKind = kSourceBroadcast;
  ui::PostMessage(hwnd(), message::kConnectionStart);
  return 0;
}

void CVideoFrame::SetConnecting(HCorvane pending) {
  pending_ = pending;
  // The pointer says the window waits; the user-interface thread does not.
  if (pending) view_->viewport()->setCursor(Qt::BusyCursor);
  else view_->viewport()->unsetCursor();
  view_->viewport()->update();
  if (!title.empty()) UpdateVideoTitle();
  UpdateStatusPanes();
}

ui::LRESULT CVideoFrame::OnConnectionStart(ui::Message&) {
  if (pending_) EndConnection();  // a newer source replaces one still opening
  const auto fw = static_cast<std::uint64_t>(hwnd()), vw = static_cast<std::uint64_t>(view_->hwnd());
  HCorvane h = nullptr;
  if (sourceKind == kSourceFile) {
    h = corvane_file(fw, vw, sourceId.c_str());
  } else {
    const CorvaneSource src{sourceId.c_str(), sourceName.c_str(), sourceKind};
    h = corvane_device(fw, vw, &src);
  }
  disconnected_ = false;
  if (!h) {
    FinishConnectionStart();
    return 0;
  }
  int trigger = 0, still_match = 0, retry = 0, family = kCorvaneFamilyNone;
  isFbs = isSam = false;
  isHis = 0;
  if (sourceKind == kSourceVideoDevice) {
    for (const kapp::UvcCameraEntry& u : kapp::UvcCameraList())
      if (sourceId.find(u.pidvid) != std::u16string::npos) {
        trigger = u.trigger, still_match = u.stillmatch, retry = u.retry;
        isFbs = u.fbs, isSam = u.sam, isHis = u.his ? 1 : 0;
        break;
      }
    family = isFbs ? kCorvaneFamilyFbs : isHis ? kCorvaneFamilyHis : isSam ? kCorvaneFamilySam : kCorvaneFamilyNone;
  }
  int r = 0;
  if (sourceKind == kSourceNetwork || sourceKind == kSourceBroadcast) {
    // A network camera or stream may take seconds to answer, or never: it opens on the engine's
    // thread and reports back, so the window can be closed or given another source meanwhile.
    SetConnecting(h);
    SetLiveSourceState(true);
    r = corvane_start_async(h, fw, message::kCaptureTrigger, trigger, still_match, retry, family,
                            message::kConnectionOpened);
    if (r >= 0) return 0;
  } else {
    // Cameras, devices and files answer at once.
    pending_ = h;
    SetLiveSourceState(true);
    r = corvane_start(h, fw, message::kCaptureTrigger, trigger, still_match, retry, family);
  }
  ui::Message m{};
  m.id = message::kConnectionOpened;
  m.wParam = reinterpret_cast<std::uintptr_t>(h);
  m.lParam = r;
  OnConnectionOpened(m);
  return 0;
}

ui::LRESULT CVideoFrame::OnConnectionOpened(ui::Message& m) {
  // Only the open still awaited counts; one cancelled meanwhile posts nothing.
  if (!pending_ || reinterpret_cast<HCorvane>(m.wParam) != pending_) return 0;
  const int r = static_cast<int>(m.lParam);
  {
    std::lock_guard lock(trigger_lock());
    capture = pending_;
  }
  SetConnecting(nullptr);
  if (r < 0) {
    ReleaseCamera();
    notify_camera_opened(0, nullptr, 0, 0, nullptr);
    const std::u16string shown = title.empty() ? sourceName : title;
    EndConnection();
    if (kapp::FrameServices* mf = main_frame())
      ui::PostMessageOwned(mf->window()->hwnd(), kapp::msg::kVideoConnectFailed,
                           std::make_unique<std::u16string>(shown), static_cast<ui::LPARAM>(r));
    FinishConnectionStart();
    return 0;
  }
  std::uint32_t flags = 0;
  camera = corvane_get_interface(capture, nullptr);
  LiveGeometry& g = live_geometry();
  if (IQuilmar* cam = native_camera()) {
    g.RoiSupported = cam->get_Roi(nullptr, nullptr, nullptr, nullptr) >= 0;
    const kapp::FirstSettings& s = kapp::startup_settings().first;
    cam->put_MaxAutoExpoTimeAGain(static_cast<std::uint32_t>(s.AeMaxExpTime) * 1000, s.AeMaxGain);
    cam->put_Option(option::kAutoExposurePolicy, s.AutoExpoPolicy);
    cam->put_Option(option::kAutoExposureThreshold, s.AeThreshold);
    std::int16_t t = 0;
    if (cam->get_Temperature(&t) == 0) SetTimer(timer::kTemperature, kTemperatureMs);
    if (kapp::IsAstronomyEdition) cam->put_HZ(2);
    ReadNativeCamera(cam);
    std::uint32_t us = 0;
    if (cam->get_ExpoTime(&us) >= 0) OnExposureTimeChanged(us);
  } else if (isSam || isHis) {
    g.RoiSupported = true;
  }
  flags = ReadFamilyFlags();
  family_flags_ = flags;
  notify_camera_opened(reinterpret_cast<std::uintptr_t>(capture),
                       (sourceKind == kSourceNative || sourceKind == kSourceNetwork) ? camera : nullptr, sourceKind,
                       flags, model_record());
  ReadLiveSizes();
  UpdateLiveCalibration();
  if (slider_) {
    slider_->show();
    SetTimer(timer::kPosition, kPositionMs);
    UpdateSliderPosition();
  }
  SetTimer(timer::kStatus, kStatusMs);
  KeepAwakeTick();
  FinishConnectionStart();
  return 0;
}

ui::LRESULT CVideoFrame::OnDarkFieldProgress(ui::Message& m) {
  // The engine's reference of a camera without its own (native cameras keep theirs in the SDK).
  if (kapp::shell_hooks().dark_field_progress)
    kapp::shell_hooks().dark_field_progress(static_cast<std::uint32_t>(m.wParam), static_cast<std::uint32_t>(m.lParam));
  return 0;
}

void CVideoFrame::FinishConnectionStart() {
  if (slider_) RecalcLayout();
  UpdatePauseButton();
  ui::PostMessage(view_->hwnd(), message::kConnectionStart);
  if ((kind_ == 1 || kind_ == 2) && main_frame())
    ui::SendMessage(main_frame()->window()->hwnd(), kapp::msg::kVideoStatusLayout, 2, 0);
  UpdateStatusPanes();
}

namespace {
// The camera SDK's grabber thread: only a message to the frame, which may have gone meanwhile.
void NoPacketCallback(void* ctx) {
  ui::PostMessage(static_cast<ui::Hwnd>(reinterpret_cast<std::uintptr_t>(ctx)), message::kNoPacket, 0, 0);
}
constexpr QuilmarGUID kIidInternal = QUILMAR_IID_IQuilmarInternalInternal;
constexpr int kFailureAsNoPacket = -4;
constexpr int kMaxUartBaud = 4;
}  // namespace

void CVideoFrame::ReadNativeCamera(IQuilmar* cam) {
  void* p = nullptr;
  has_model = false;
  if (cam->QueryInterface(&kIidInternal, &p) >= 0 && p) {
    auto* internal = static_cast<IQuilmarInternalInternal*>(p);
    const QuilmarModelInfoV2* info = nullptr;
    if (internal->get_ModelInfo(&info) >= 0 && info) {
      model = *info;
      has_model = true;
    }
    internal->put_NoPacketCallback(&NoPacketCallback, reinterpret_cast<void*>(static_cast<std::uintptr_t>(hwnd())));
    internal->EnableFailureAsNoPacket(kFailureAsNoPacket);
    internal->Release();
  }
  // The hardware sequencer decides whether the IO sheet shows its advanced page.
  std::int32_t v = 0;
  auto& store = kbase::SettingsStore::instance();
  AdvancedIoSupported = cam->get_Option(option::kSequencer, &v) >= 0;
  kapp::trigger_shared().sequencer_supported = AdvancedIoSupported;
  if (AdvancedIoSupported) {
    uartOn = store.GetProfileInt(u"Settings", u"UartEnable", 0) != 0;
    uartBaud = std::clamp(store.GetProfileInt(u"Settings", u"UartBaudrate", 0), 0, kMaxUartBaud);
    uartMode = store.GetProfileInt(u"Settings", u"UartLinemode", 0) != 0;
  }
  afCols = afRows = 0;
  if (has_model && (model.flag & capability::kAutoFocus)) {
    QuilmarAfParam af{};
    if (cam->get_AfParam(&af) >= 0) afCols = af.zoneh, afRows = af.zonev;
    if (model.flag & capability::kAutoFocusZone) {
      std::int32_t zone = -1;
      if (cam->get_Option(option::kAutoFocusZone, &zone) >= 0) af_zone = zone;
    }
  }
}

std::uint32_t CVideoFrame::ReadFamilyFlags() {
  // The camera pane's back end: fbs 1, sam 8, his by its generation.
  if (isFbs) return 1;
  if (isSam) return 8;
  if (!isHis) return 0;
  std::int32_t g = 0;
  if (corvane_get_his(capture, his::kGeneration, &g) >= 0 && g > 0) isHis = g;
  else return 2;
  if (g < 2) return 2;
  if (g <= 9) return 6;
  if (g == 10) return 18;
  if (g < 40) return 50;
  std::int32_t lo = 0, hi = 0, def = 0, zone = -1;
  if (corvane_range_his(capture, his::kAutoFocusZone, &lo, &hi, &def) >= 0) {
    const int cols = hi & 0xFF, rows = (hi >> 8) & 0xFF;
    if (cols && rows && corvane_get_his(capture, his::kAutoFocusZone, &zone) >= 0) {
      afCols = cols, afRows = rows, af_zone = zone;
      return 114;
    }
  }
  return 50;
}

namespace {
// The camera's own name: at most 64 characters, kept by the camera in at most 255 bytes.
constexpr int kCameraNameEdit = 1039;
constexpr int kCameraNameUnits = 64;
constexpr std::size_t kCameraNameBytes = 255;
constexpr ui::ControlSpec kCameraNameControls[] = {
    {kCameraNameEdit, ui::ControlKind::edit, u"", 0, 0, 1, 2},
    {static_cast<int>(ui::IDOK), ui::ControlKind::default_button, u"OK", 1, 0},
    {static_cast<int>(ui::IDCANCEL), ui::ControlKind::button, u"Cancel", 1, 1},
};
constexpr ui::DialogTemplate kCameraNameDialog{524, u"IDD_NAME", u"Name", kCameraNameControls};

class CQuilmarNameDlg final : public ui::Dialog {
 public:
  explicit CQuilmarNameDlg(QWidget* parent) : ui::Dialog(kCameraNameDialog, parent) {}
  std::u16string name;

 protected:
  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    if (auto* e = control_as<QLineEdit>(kCameraNameEdit)) e->setMaxLength(kCameraNameUnits);
    return true;
  }
  void OnOK() override {
    name = GetDlgItemText(kCameraNameEdit).trimmed().left(kCameraNameUnits).toStdU16String();
    ui::Dialog::OnOK();
  }
};

// The name as the camera keeps it: UTF-8, cut at a whole character within the byte limit.
std::string camera_name_bytes(const std::u16string& name) {
  std::string s = QString::fromStdU16String(name).toStdString();
  if (s.size() <= kCameraNameBytes) return s;
  std::size_t n = kCameraNameBytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}
}  // namespace

ui::LRESULT CVideoFrame::OnRenameCamera(ui::Message&) {
  const auto put_name = kapp::camera_sdk_functions().put_name;
  if (sourceKind != kSourceNative || sourceId.empty() || !put_name) return 0;
  CQuilmarNameDlg dlg(this);
  if (dlg.DoModal() != ui::IDOK || dlg.name.empty()) return 0;
  if (put_name(sourceId.c_str(), camera_name_bytes(dlg.name).c_str()) < 0) return 0;
  sourceName = dlg.name;
  title = dlg.name;
  UpdateVideoTitle();
  // The camera list shows the new name after a scan.
  if (kapp::FrameServices* mf = main_frame()) ui::PostMessage(mf->window()->hwnd(), kapp::msg::kRescanCameras);
  return 0;
}

ui::LRESULT CVideoFrame::OnNoPacket(ui::Message& m) {
  IQuilmar* cam = native_camera();
  if (!cam) return 0;
  void* p = nullptr;
  if (cam->QueryInterface(&kIidInternal, &p) >= 0 && p) {
    auto* internal = static_cast<IQuilmarInternalInternal*>(p);
    internal->CallDevice4(static_cast<std::int32_t>(m.wParam), 0, 0);
    internal->Release();
  }
  return 0;
}

void CVideoFrame::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  layout_ready_ = false;
  if (kind_ != 1 && kind_ != 2) return;
  if (isHis >= 1 && isHis <= 9 && capture) corvane_put_his(capture, 18, 0);
  // Tool windows let go of the connection before it ends.
  view_->CloseToolWindows();
  view_->ResetGreyArea();
  set_busy(false, busy::kWindowGone);
  ui::keep_awake_service().hold(false);
  // The pane lets go of the camera before the camera is released.
  if (capture) notify_camera_opened(0, nullptr, 0, 0, nullptr);
  // Ending the connection ends its broadcast without a capture-state message.
  const bool was_broadcasting = broadcasting();
  EndConnection();
  if (was_broadcasting) set_busy(false, busy::kBroadcasting);
  title.clear();
  still_busy_ = false;
  if (auto_.running) {
    auto_.running = false;
    KillTimer(timer::kAutoCapture);
    set_busy(false, busy::kAutoCapture);
  }
  live_geometry().reset();
}

}  // namespace kviews

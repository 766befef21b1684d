// Capturing from the live video: the frame or still taken as a bitmap, a still asked of the camera,
// the picture opened in a new window or queued for saving, automatic captures and the frames the
// trigger callback saves.

#include <QDir>
#include <QMdiSubWindow>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "files/save_info.h"
#include "image/geometry.h"
#include "kit/capture_choice.h"
#include "kit/frame_services.h"
#include "kit/identity.h"
#include "kit/magnification.h"
#include "kit/trigger_state.h"
#include "measure/layers/blob.h"
#include "platform/base/format.h"
#include "platform/base/settings_store.h"
#include "platform/ui/message_box.h"
#include "views/capture_info.h"
#include "views/grids.h"
#include "views/live/live_geometry.h"
#include "views/live/live_shared.h"
#include "views/live/live_window.h"
#include "views/live/save_queue.h"
#include "views/vantor_frame.h"

namespace kviews {

using namespace live;
using namespace live_shared;

namespace {
bool still_size_differs() {
  const auto& differs = kapp::capture_choice().still_size_differs;
  return differs && differs();
}
// A still the camera never delivers does not keep Capture disabled for ever. A still at another size
// waits for the exposure under way to end, the switch to the still size and an exposure of its own,
// besides the transfers and the switches back, which this margin covers.
constexpr int kStillTimeoutMs = 15000;
constexpr std::uint64_t kStillExposures = 3;
int still_wait_ms(IQuilmar* camera) {
  std::uint32_t us = 0;
  if (!camera || camera->get_RealExpoTime(&us) < 0) us = 0;
  const std::uint64_t ms = kStillTimeoutMs + kStillExposures * us / 1000;
  return static_cast<int>(std::min<std::uint64_t>(ms, std::numeric_limits<int>::max()));
}
constexpr int kStillActionNewWindow = 0;
// Right after the capture format changed (to RAW, say) the frame shown is still one of the old
// format until the restarted stream's first frame lands; a native camera's still comes in the new
// format, so the capture asks for one rather than give nothing.
bool awaits_format_frame(HCorvane capture, int sourceKind, int format) {
  return sourceKind == kSourceNative && !corvane_can_grabber(capture, format) &&
         corvane_can_grabber_stillimage(capture);
}
}  // namespace

bool CVideoFrame::CanCapture() const {
  if (!capture || still_busy_ || disconnected_ || auto_.running || batchActive || full_screen_flag) return false;
  // A video device that records cannot also switch to its still size.
  if (sourceKind == kSourceVideoDevice && recording() && still_size_differs()) return false;
  const int format = capture_format_now();
  return corvane_can_grabber(capture, format) || awaits_format_frame(capture, sourceKind, format);
}

kimage::Dib CVideoFrame::CaptureFrameToDib(bool still, int format, CaptureMetadata* info) {
  if (!capture) return {};
  int w = 0, h = 0;
  if (still ? !corvane_stillimage_size(capture, &w, &h) : !corvane_video_size(capture, &w, &h)) return {};
  // The frame as the view shows it: rotated and binned by the camera, so the engine's size holds.
  kimage::Dib dib;
  if (format == kCaptureFormatRaw) {
    // Raw samples of up to 16 bits; the engine writes the header with the mosaic's pattern.
    const std::size_t stride = (static_cast<std::size_t>(w) * 2 + 3) & ~std::size_t{3};
    dib = kimage::Dib::allocate(sizeof(BITMAPINFOHEADER) + stride * static_cast<std::size_t>(h));
  } else {
    dib = kimage::Dib::create(w, h, format == kCaptureFormatRgb48 ? 48 : 24);
  }
  if (dib.empty()) return {};
  const std::uint64_t pixel_bytes = dib.size() - sizeof(BITMAPINFOHEADER);
  CorvaneFrameInfo fi{};
  if (!corvane_grabber(capture, dib.data(), &fi, pixel_bytes, format, still ? 1 : 0, 0, 0, 0, 0)) return {};
  // The resolution fields carry the DPI the user chose for captures.
  const int dpi = kbase::SettingsStore::instance().GetProfileInt(u"Settings", u"CaptureDPI", 0);
  dib.header()->biXPelsPerMeter = dib.header()->biYPelsPerMeter = dpi;
  if (info) {
    *info = CaptureMetadata{};
    if (capture_hooks().fill_record) {
      capture_hooks().fill_record(*this, info, &fi, still);
    } else {
      info->binning = live_geometry().binning;
      info->time_stamp = fi.timestamp;
      info->sequence = static_cast<std::int32_t>(fi.seq);
    }
  }
  return dib;
}

int CVideoFrame::property_family() const {
  return isFbs ? kCorvaneFamilyFbs : isHis ? kCorvaneFamilyHis : isSam ? kCorvaneFamilySam : kCorvaneFamilyNone;
}

CaptureHooks& capture_hooks() {
  static CaptureHooks h;
  return h;
}

namespace {
std::u16string capture_folder() {
  // The capture options' folder, else the product's folder in the documents.
  const bool astronomy = kapp::IsAstronomyEdition;
  std::u16string dir =
      kbase::SettingsStore::instance().GetProfileString(astronomy ? u"Autoastro" : u"Auto", u"Path", u"");
  if (dir.empty()) {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const std::u16string product = kapp::app_identity().ProductName.empty() ? u"Kestrane"
                                                                            : kapp::app_identity().ProductName;
    dir = (docs.isEmpty() ? QDir::homePath() : docs).toStdU16String() + u"/" + product +
          (astronomy ? u"/Autoastro" : u"/Auto");
  }
  QDir().mkpath(q(dir));
  return dir;
}

unsigned next_sequence_number() {
  // The shared sequence counter, when sequence numbering is on.
  auto& store = kbase::SettingsStore::instance();
  if (!store.GetProfileInt(u"Sequence", u"SeqEnable", 0)) return 0;
  static unsigned counter = static_cast<unsigned>(std::max(0, store.GetProfileInt(u"Sequence", u"SeqStart", 0)));
  if (kapp::TriggerShared& t = kapp::trigger_shared(); t.restart_numbering) {
    t.restart_numbering = false;
    counter = static_cast<unsigned>(std::max(0, store.GetProfileInt(u"Sequence", u"SeqStart", 0)));
  }
  return counter++;
}
}  // namespace

void CVideoFrame::QueueCaptureSave(CaptureSaveJob job, unsigned counter, const std::u16string* name) {
  GetPreviewScaleRatio(&job.scale_num, &job.scale_den);
  if (job.format == kCaptureFormatRaw && capture_hooks().camera_facts) job.camera = capture_hooks().camera_facts(*this);
  if (!kapp::IsAstronomyEdition) {
    if (kapp::FrameServices* mf = main_frame(); mf && mf->magnification_table())
      job.resolution = kapp::current_magnification_resolution(*mf->magnification_table(), job.scale_num, job.scale_den);
    job.calibration_blob = BuildCalibrationBlob(job.resolution);
  }
  if (capture_hooks().name_job) {
    capture_hooks().name_job(job, name ? 0 : counter, auto_.running ? auto_.folder : std::u16string());
    capture_save_queue().Push(std::move(job));
    return;
  }
  const bool fits = kapp::IsAstronomyEdition || job.format == kCaptureFormatRaw;
  const SYSTEMTIME t = kbase::local_time_now();
  const std::u16string base =
      name ? *name
           : kbase::format(u"%04u%02u%02u-%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  // Without a counter the frame's own number keeps names of the same second apart.
  const unsigned number = counter ? counter : static_cast<unsigned>(job.metadata.sequence);
  job.path = kbase::format(u"%s/%s-%04u.%s", capture_folder(), base, number, fits ? u"fits" : u"png");
  capture_save_queue().Push(std::move(job));
}

bool CVideoFrame::TakesStills() const {
  if (!capture) return false;
  if (sourceKind == kSourceNative)
    return (still_size_differs() || awaits_format_frame(capture, sourceKind, capture_format_now())) &&
           corvane_can_grabber_stillimage(capture);
  return sourceKind == kSourceNetwork && corvane_has_stillimage(capture);
}

bool CVideoFrame::SnapStill(int action) {
  if ((kind_ != kKindLive && kind_ != kKindPlayback) || still_busy_ || batchActive || auto_.running ||
      full_screen_flag || !TakesStills())
    return false;
  // The engine's still message (OnCaptureTrigger) carries the action back.
  if (!corvane_grabber_stillimage(capture, action)) return false;
  still_busy_ = true;
  set_busy(true, busy::kStill);
  const unsigned request = ++still_request_;
  QTimer::singleShot(still_wait_ms(native_camera()), this, [this, request] {
    if (still_busy_ && request == still_request_) {
      still_busy_ = false;
      set_busy(false, busy::kStill);
      ui::MessageBox(text_of(u"ids_stilltimeout"), ui::MB_OK | ui::MB_ICONWARNING, this);
    }
  });
  return true;
}

void CVideoFrame::Capture() {
  if (!CanCapture()) return;
  if (!TakesStills()) return DeliverCapture(false);
  // The still size is in force: a still the camera refuses is said so, never swapped for the
  // live frame.
  if (!SnapStill(kStillActionNewWindow))
    ui::MessageBox(text_of(u"ids_stillfail"), ui::MB_OK | ui::MB_ICONWARNING, this);
}

void CVideoFrame::ApplyCaptureOverlays(kimage::Dib& picture, bool still, std::vector<std::uint8_t>* blob) {
  if (blob) blob->clear();
  if (picture.empty()) return;
  auto& store = kbase::SettingsStore::instance();
  kmeasure::CLayerManager& layers = view_->layers();
  if (!kapp::IsAstronomyEdition && !still && layers.CountLayerObjects() > 0) {
    const int with = store.GetProfileInt(u"Settings", u"CaptureWithMeasurement", kCaptureMeasureLayers);
    if (with == kCaptureMeasureBurn && !kimage::dib_is_deep_count(picture.bit_count())) {
      const int height = std::abs(picture.height());
      int size = 0, weight = 0;
      bool burn = true;
      if (CVantorView::export_options_hook && store.GetProfileInt(u"ExportOptions", u"ShowDlg", 1))
        burn = CVantorView::export_options_hook(this, height, &size, &weight);
      else
        export_font_of(height, &size, &weight);
      if (burn) {
        kimage::Dib burnt = view_->BurnLayers(picture, std::max(1, size), std::clamp(weight, 0, 2));
        if (!burnt.empty()) picture = std::move(burnt);
      }
    } else if (with == kCaptureMeasureLayers && blob) {
      *blob = kmeasure::WriteBlobBytes(layers);
    }
  }
  const int mode = view_->grid_mode();
  if (mode < kGridAuto || mode > kGridDivided || !store.GetProfileInt(u"Settings", u"CaptureWithGrid", 0)) return;
  int num = 1, den = 1;
  if (still) GetStillScaleRatio(&num, &den);
  else GetPreviewScaleRatio(&num, &den);
  RenderGridToImage(*view_, picture, Ratio{num, den});
}

void CVideoFrame::DeliverCapture(bool still) {
  const int format = capture_format_now();
  CaptureMetadata meta{};
  kimage::Dib dib = CaptureFrameToDib(still, format, &meta);
  if (dib.empty()) {
    // A still that came but cannot be taken (no memory, the format changed meanwhile).
    if (still) ui::MessageBox(text_of(u"ids_stillfail"), ui::MB_OK | ui::MB_ICONWARNING, this);
    return;
  }
  if (format == kCaptureFormatRaw) {
    // RAW frames are saved at once.
    if (capture_hooks().save_raw) return capture_hooks().save_raw(*this, std::move(dib), meta, still);
    CaptureSaveJob job;
    job.image = std::move(dib);
    job.metadata = meta;
    job.format = format;
    QueueCaptureSave(std::move(job), 0, nullptr);
    return;
  }
  // While the region group shows the region's area, the picture keeps only what it marks.
  if (FRect a; view_->area_shown(kAreaRoi) && view_->GetLiveAreaRect(kAreaRoi, &a)) {
    const float b = float(std::max(1, live_geometry().binning));
    const FRect live_area{a.left / b, a.top / b, a.right / b, a.bottom / b};
    const SIZE picture{dib.width(), std::abs(dib.height())};
    if (const std::optional<RECT> r =
            capture_crop_rect(live_area, SIZE{GetLiveImageWidth(), GetLiveImageHeight()}, picture))
      kimage::dib_crop(&dib, r->left, r->top, r->right - 1, r->bottom - 1);
  }
  std::vector<std::uint8_t> blob;
  ApplyCaptureOverlays(dib, still, &blob);
  // The capture's record goes with the picture: saving it later writes the same EXIF fields and
  // FITS keywords.
  ImageSaveInfo info{};
  save_info_from_capture(&info, &meta);
  if (!kapp::IsAstronomyEdition) {
    int num = 1, den = 1;
    if (still) GetStillScaleRatio(&num, &den);
    else GetPreviewScaleRatio(&num, &den);
    if (kapp::FrameServices* mf = main_frame(); mf && mf->magnification_table())
      info.resolution = kapp::current_magnification_resolution(*mf->magnification_table(), num, den);
  }
  // Settings\FousNew 0: the picture opens behind the window that was in front.
  kapp::FrameServices* mf = main_frame();
  ui::ChildFrame* before = mf && !kbase::SettingsStore::instance().GetProfileInt(u"Settings", u"FousNew", 1)
                               ? mf->window()->active_child()
                               : nullptr;
  CVantorView* v = OpenImageInNewWindow(std::move(dib), &info);
  set_capture_info(v, true);
  // The measurements go along as the new picture's own layers.
  if (v && !blob.empty() && kmeasure::LoadLayerBlob(v->layers(), blob.data(), blob.size()))
    v->set_state_bits(kStateLayersModified);
  // A picture of the live size opens at the live view's zoom; a still fits its window.
  if (v && !still) v->SetZoom(view_->zoom().num, view_->zoom().den);
  if (!v || !before) return;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(before->parentWidget())) mf->window()->activate_child(sub);
}

void CVideoFrame::ToggleAutoCapture() {
  if (auto_.running) {
    auto_.running = false;
    KillTimer(timer::kAutoCapture);
    set_busy(false, busy::kAutoCapture);
    return;
  }
  if (!capture || full_screen_flag || still_busy_ || batchActive) return;
  // The count, interval and naming come from the auto-capture options.
  auto& store = kbase::SettingsStore::instance();
  const bool astronomy = kapp::IsAstronomyEdition;
  const char16_t* section = astronomy ? u"Autoastro" : u"Auto";
  int interval = 1;
  if (capture_hooks().auto_capture_options) {
    const std::optional<AutoCaptureOptions> o = capture_hooks().auto_capture_options(*this);
    if (!o) return;
    auto_.remaining = auto_.limit = o->limit;
    interval = o->interval;
    auto_.every_frame = o->every_frame;
    auto_.counter = o->first;
    auto_.counter_enabled = o->sequence;
    auto_.folder = o->folder;
    auto_.name_text.clear();
  } else {
    auto_.remaining = auto_.limit = std::max(1, store.GetProfileInt(section, u"Count", 10));
    interval = store.GetProfileInt(section, u"Interval", 1);
    auto_.every_frame = interval <= 0;
    auto_.counter = 1;
    auto_.counter_enabled = true;
    auto_.name_text = store.GetProfileString(u"titleext", u"title", u"");
  }
  auto_.running = true;
  set_busy(true, busy::kAutoCapture);
  if (!auto_.every_frame) SetTimer(timer::kAutoCapture, static_cast<std::uint32_t>(interval) * 1000);
}

void CVideoFrame::OnAutoCaptureTick() {
  if (!auto_.running) return;
  if (!capture_save_queue().RoomForCapture()) return;  // skipped, and said so: the count stays
  auto stop = [this] {
    auto_.running = false;
    KillTimer(timer::kAutoCapture);
    set_busy(false, busy::kAutoCapture);
  };
  if (--auto_.remaining < 0) return stop();
  const int format = capture_format_now();
  if (!capture || !corvane_can_grabber(capture, format)) return stop();
  if (still_busy_) return;
  CaptureSaveJob job;
  // A camera that went away leaves its last frame behind: that is no new picture of the series.
  if (!disconnected_) job.image = CaptureFrameToDib(false, format, &job.metadata);
  if (job.image.empty()) {
    stop();
    ui::MessageBox(text_of(u"ids_videoautofail"), ui::MB_OK | ui::MB_ICONINFORMATION, this);
    return;
  }
  job.format = format;
  const unsigned n = auto_.counter_enabled ? auto_.counter++ : 0;
  QueueCaptureSave(std::move(job), n, auto_.name_text.empty() ? nullptr : &auto_.name_text);
  if (auto_.remaining == 0) stop();
}

void CVideoFrame::OnTriggerFrame() {
  // On the engine's side: only the frame's state under the lock is read.
  std::lock_guard lock(trigger_lock());
  CVideoFrame* f = current_video_frame();
  if (!f || f->sourceKind != kSourceNative || !f->capture) return;
  const TriggerState& t = trigger_state();
  if (!(t.mode == 2 || trigger_sequence())) return;
  const int seqmode = kbase::SettingsStore::instance().GetProfileInt(u"Auto", u"seqmode", 0);
  if (!(seqmode == 2 || t.capture_format == kCaptureFormatRaw)) return;
  if (!capture_save_queue().RoomForCapture()) return;
  CaptureSaveJob job;
  job.image = f->CaptureFrameToDib(false, t.capture_format, &job.metadata);
  if (job.image.empty()) return;
  job.format = t.capture_format;
  f->QueueCaptureSave(std::move(job), next_sequence_number(), nullptr);
}

ui::LRESULT CVideoFrame::OnCaptureTrigger(ui::Message& m) {
  // A still that came after its wait was given up belongs to nobody: it opens no window, no Save As.
  if (!still_busy_) return 0;
  switch (static_cast<int>(m.lParam)) {
    case kStillActionNewWindow: DeliverCapture(true); break;
    default:
      // Save As and the quick saves belong to the capture code; without it the still opens.
      if (capture_hooks().still_action) capture_hooks().still_action(*this, static_cast<int>(m.lParam));
      else DeliverCapture(true);
      break;
  }
  still_busy_ = false;
  set_busy(false, busy::kStill);
  return 0;
}

}  // namespace kviews

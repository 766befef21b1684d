// Native cameras through the camera SDK the engine loaded by name: pull mode with the SDK's event
// callback; each "image ready" event pulls one frame straight into a new shared frame.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "camera_sdk/include/quilmar.h"
#include "outside/corvane/engine.h"

namespace corvane {
namespace {

using OpenFn = HQuilmar (*)(const char16_t* id);
using CloseFn = void (*)(HQuilmar h);
using StartPullFn = HRESULT (*)(HQuilmar h, PQUILMAR_EVENT_CALLBACK cb, void* ctx);
using StillCountFn = HRESULT (*)(HQuilmar h);
using StillSizeFn = HRESULT (*)(HQuilmar h, std::uint32_t index, std::int32_t* width, std::int32_t* height);
using DemosaicFn = void (*)(std::uint32_t fourcc, std::int32_t width, std::int32_t height, const void* input,
                            void* output, std::uint8_t bit_depth, std::uint8_t output_bits);

// Option values the engine relies on: B, G, R bytes, top row first.
constexpr std::uint32_t kOptionByteOrder = QUILMAR_OPTION_BYTEORDER;
constexpr std::uint32_t kOptionUpsideDown = QUILMAR_OPTION_UPSIDE_DOWN;
constexpr std::uint32_t kOptionTrigger = QUILMAR_OPTION_TRIGGER;
constexpr std::uint32_t kOptionRaw = QUILMAR_OPTION_RAW;
constexpr std::uint32_t kOptionRgb = QUILMAR_OPTION_RGB;
constexpr std::int32_t kOutputRgb24 = 0, kOutputRgb48 = 1;

// The raw layouts the engine keeps: the four Bayer cells and mono.
bool keeps_raw(std::uint32_t fourcc) {
  for (const std::uint32_t c :
       {QUILMAR_FOURCC('R', 'G', 'G', 'B'), QUILMAR_FOURCC('G', 'R', 'B', 'G'), QUILMAR_FOURCC('G', 'B', 'R', 'G'),
        QUILMAR_FOURCC('B', 'G', 'G', 'R'), QUILMAR_FOURCC('Y', 'Y', 'Y', 'Y')})
    if (fourcc == c) return true;
  return false;
}

class CameraSource final : public Source {
 public:
  CameraSource(kbase::LibraryHandle sdk, const std::string& prefix, std::u16string id) : id_(std::move(id)) {
    open_ = kbase::get_proc_as<OpenFn>(sdk, (prefix + "_Open").c_str());
    close_ = kbase::get_proc_as<CloseFn>(sdk, (prefix + "_Close").c_str());
    start_pull_ = kbase::get_proc_as<StartPullFn>(sdk, (prefix + "_StartPullModeWithCallback").c_str());
    still_count_ = kbase::get_proc_as<StillCountFn>(sdk, (prefix + "_get_StillResolutionNumber").c_str());
    still_res_ = kbase::get_proc_as<StillSizeFn>(sdk, (prefix + "_get_StillResolution").c_str());
    demosaic_ = kbase::get_proc_as<DemosaicFn>(sdk, (prefix + "_deBayerV2").c_str());
  }
  ~CameraSource() override { stop(); }

  int start(SourceHost* host) override {
    if (!open_ || !close_ || !start_pull_) return kCorvaneNotFound;
    cam_ = open_(balance_mode_id(id_, globals().rgb_gain).c_str());
    if (!cam_) return kCorvaneNotFound;
    host_ = host;
    cam_->put_Option(kOptionByteOrder, 1);
    cam_->put_Option(kOptionUpsideDown, 1);
    const HRESULT hr = start_pull_(cam_, &CameraSource::on_event, this);
    if (hr < 0) {
      close_(cam_);
      cam_ = nullptr;
      return hr;
    }
    return 0;
  }

  void stop() override {
    if (!cam_) return;
    stopping_ = true;
    cam_->Stop();
    close_(cam_);  // what the SDK's open handed out, its close takes back
    cam_ = nullptr;
  }

  // The camera holds its grabber, but a frame already grabbed may still be on its way: a pull under
  // way as the pause begins ends before it, and none delivers after it, so the latest frame stays.
  int pause(bool on) override {
    if (!cam_) return kCorvaneWrongState;
    const HRESULT hr = cam_->Pause(on ? 1 : 0);
    if (hr < 0) return hr;
    std::lock_guard lock(pull_mutex_);
    paused_ = on;
    return hr;
  }

  bool size(int& w, int& h) override {
    if (!cam_) return false;
    std::int32_t cw = 0, ch = 0;
    if (cam_->get_FinalSize(&cw, &ch) < 0 && cam_->get_Size(&cw, &ch) < 0) return false;
    w = cw;
    h = ch;
    return w > 0 && h > 0;
  }

  std::vector<CorvaneCapability> capabilities(bool still) override {
    std::vector<CorvaneCapability> out;
    if (!cam_) return out;
    const int n = still ? still_count() : cam_->get_ResolutionNumber();
    for (int i = 0; i < n; ++i) {
      std::int32_t w = 0, h = 0;
      const HRESULT hr = still ? still_res_(cam_, static_cast<std::uint32_t>(i), &w, &h)
                               : cam_->get_Resolution(static_cast<std::uint32_t>(i), &w, &h);
      if (hr < 0) continue;
      CorvaneCapability c{};
      c.index = static_cast<std::uint32_t>(i);
      c.width = static_cast<std::uint32_t>(w);
      c.height = h;
      c.bits = 24;
      const std::u16string name = to_utf16(std::to_string(w) + "x" + std::to_string(h));
      name.copy(c.name, std::size(c.name) - 1);
      out.push_back(c);
    }
    return out;
  }

  int set_size(std::uint32_t index, bool still) override {
    if (!cam_) return kCorvaneWrongState;
    if (still) {
      still_index_ = static_cast<int>(index);
      return 0;
    }
    HRESULT hr = cam_->put_eSize(index);
    if (hr >= 0) return hr;
    // The camera takes a new size only while stopped: stop, change, stream again.
    stopping_ = true;
    cam_->Stop();
    hr = cam_->put_eSize(index);
    stopping_ = false;
    const HRESULT again = start_pull_(cam_, &CameraSource::on_event, this);
    return hr < 0 ? hr : again;
  }

  bool still_size(int& w, int& h) override {
    if (!cam_) return false;
    std::int32_t sw = 0, sh = 0;
    const int idx = static_cast<int>(snap_index());
    if (still_count() > 0) {
      if (still_res_(cam_, static_cast<std::uint32_t>(idx), &sw, &sh) < 0) return false;
    } else if (cam_->get_Resolution(static_cast<std::uint32_t>(idx), &sw, &sh) < 0) {
      return false;
    }
    w = sw;
    h = sh;
    return w > 0 && h > 0;
  }

  bool has_still() override { return cam_ != nullptr; }

  // RAW: the SDK's raw output at the depth the camera is set to (the live picture is demosaicked
  // here); RGB48: its 48-bit output. Both options take effect only while the stream is stopped.
  int set_capture_format(int format) override {
    if (!cam_) return kCorvaneWrongState;
    std::uint32_t fourcc = 0, bits = 0;
    const bool raw_ok = cam_->get_RawFormat(&fourcc, &bits) >= 0 && keeps_raw(fourcc);
    if (format == kCorvaneRaw && (!raw_ok || !demosaic_)) return kCorvaneNotImpl;
    if (format == kCorvaneRgb48 && (!raw_ok || bits <= 8)) return kCorvaneNotImpl;
    const std::int32_t want_raw = format == kCorvaneRaw ? 1 : 0;
    const std::int32_t want_rgb = format == kCorvaneRgb48 ? kOutputRgb48 : kOutputRgb24;
    std::int32_t raw = 0, rgb = 0;
    cam_->get_Option(kOptionRaw, &raw);
    cam_->get_Option(kOptionRgb, &rgb);
    if ((raw != 0) == (want_raw != 0) && rgb == want_rgb) {
      format_ = format;
      return 0;
    }
    stopping_ = true;
    cam_->Stop();
    HRESULT hr = cam_->put_Option(kOptionRaw, want_raw);
    if (hr >= 0) hr = cam_->put_Option(kOptionRgb, want_rgb);
    if (hr < 0) {
      // Back to the plain stream the engine always reads.
      cam_->put_Option(kOptionRaw, 0);
      cam_->put_Option(kOptionRgb, kOutputRgb24);
    }
    format_ = hr < 0 ? kCorvaneRgb24 : format;
    stopping_ = false;
    const HRESULT again = start_pull_(cam_, &CameraSource::on_event, this);
    return hr < 0 ? hr : again;
  }

  int snap() override {
    if (!cam_) return kCorvaneWrongState;
    return cam_->Snap(snap_index(), 1, 0);
  }

  // The resolution a snap takes, which still_size() names too: the one chosen for stills, else
  // the camera's first still resolution, else the live one.
  std::uint32_t snap_index() {
    if (still_index_ >= 0) return static_cast<std::uint32_t>(still_index_);
    std::uint32_t idx = 0;
    if (still_count() <= 0) cam_->get_eSize(&idx);
    return idx;
  }

  void* camera_object() override { return cam_; }

  int get_roi(int& x, int& y, int& w, int& h) override {
    if (!cam_) return kCorvaneWrongState;
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    const HRESULT hr = cam_->get_Roi(&a, &b, &c, &d);
    x = static_cast<int>(a);
    y = static_cast<int>(b);
    w = static_cast<int>(c);
    h = static_cast<int>(d);
    return hr;
  }
  int put_roi(int x, int y, int w, int h) override {
    if (!cam_) return kCorvaneWrongState;
    if (x < 0 || y < 0 || w < 0 || h < 0) return kCorvaneInvalidArg;
    return cam_->put_Roi(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(w),
                         static_cast<std::uint32_t>(h));
  }

  int trigger(int mode, int run_state) override {
    if (!cam_) return kCorvaneWrongState;
    if (mode != mode_) {
      const HRESULT hr = cam_->put_Option(kOptionTrigger, mode);
      if (hr < 0) return hr;
      mode_ = mode;
    }
    // A software single shot; loops and sequences are driven by the camera pane's own triggers.
    if (mode == kCorvaneTriggerSoftware && run_state == kCorvaneRunSingle) return cam_->Trigger(1);
    return 0;
  }

 private:
  static void on_event(std::uint32_t event, void* ctx) {
    auto* self = static_cast<CameraSource*>(ctx);
    if (self->stopping_) return;
    switch (event) {
      case QUILMAR_EVENT_IMAGE: {
        std::lock_guard lock(self->pull_mutex_);
        self->pull(false);
        break;
      }
      case QUILMAR_EVENT_STILLIMAGE: self->pull(true); break;
      default: self->host_->source_event(static_cast<int>(event)); break;
    }
  }

  HRESULT pull_into(bool still, void* buffer, int bits, std::int32_t pitch, QuilmarFrameInfoV2* info) {
    return still ? cam_->PullStillImage(buffer, bits, pitch, info) : cam_->PullImage(buffer, bits, pitch, info);
  }

  // The camera's frame number when it counts its frames, else one of ours: a number always names
  // one frame, so two grabs that carry one number are of one frame record, picture and samples alike.
  void number(Frame& f, const QuilmarFrameInfoV2& info) {
    const bool counted = info.flag & QUILMAR_FRAMEINFO_FLAG_SEQ;
    f.seq = counted ? info.seq : ++seq_;
    f.timestamp_us = info.timestamp;
    f.stamped = counted && (info.flag & QUILMAR_FRAMEINFO_FLAG_TIMESTAMP);
  }

  // A frame of the camera's own samples: the size is read from the waiting frame first, so the
  // buffer always fits it.
  void pull_deep(bool still, int format) {
    QuilmarFrameInfoV2 info{};
    if (pull_into(still, nullptr, 24, 0, &info) < 0 || info.width == 0 || info.height == 0) return;
    const int w = static_cast<int>(info.width), h = static_cast<int>(info.height);
    std::uint32_t fourcc = 0, bits = 8;
    if (cam_->get_RawFormat(&fourcc, &bits) < 0) return;
    FrameBuf f = new_frame(w, h);
    if (f->image.isNull()) return;
    Frame::Deep& d = f->deep;
    d.format = format;
    const std::size_t px = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    HRESULT hr = 0;
    if (format == kCorvaneRaw) {
      d.samples.resize(px * 2);  // room for two bytes whatever the depth became meanwhile
      hr = pull_into(still, d.samples.data(), 0, 0, &info);
    } else {
      d.samples.resize(px * 6);
      hr = pull_into(still, d.samples.data(), 48, w * 6, &info);
    }
    if (hr < 0 || static_cast<int>(info.width) != w || static_cast<int>(info.height) != h) return;
    // The depth the frame was taken at: the camera's raw format now (48-bit output: the sensor's).
    std::uint32_t now_fourcc = 0, now_bits = 8;
    if (cam_->get_RawFormat(&now_fourcc, &now_bits) >= 0 && now_bits == bits) {
      d.bits = static_cast<int>(bits);
    } else {
      return;  // the depth changed under the frame: the next one is read right
    }
    if (format == kCorvaneRaw) {
      d.fourcc = fourcc;
      d.samples.resize(px * static_cast<std::size_t>(d.sample_bytes()));
      demosaic_(fourcc, w, h, d.samples.data(), f->image.bits(), static_cast<std::uint8_t>(d.bits), 24);
    } else {
      // The picture shown: the samples' top 8 bits.
      const int shift = std::max(0, d.bits - 8);
      const auto* s16 = reinterpret_cast<const std::uint16_t*>(d.samples.data());
      for (int y = 0; y < h; ++y) {
        uchar* o = f->image.scanLine(y);
        const std::uint16_t* r = s16 + static_cast<std::size_t>(y) * w * 3;
        for (int x = 0; x < w * 3; ++x) o[x] = static_cast<uchar>(std::min(255, r[x] >> shift));
      }
      if (d.bits <= 8) d.bits = 16;  // an 8-bit sensor's 48-bit output: full 16-bit samples
    }
    number(*f, info);
    if (still) host_->deliver_still(std::move(f));
    else if (!paused_) host_->deliver(std::move(f));
  }

  void pull(bool still) {
    if (const int format = format_.load(); format != kCorvaneRgb24) return pull_deep(still, format);
    // The waiting frame's own size first: a still of another resolution than the one asked for
    // (or a size changed between the event and the pull) is read whole all the same.
    QuilmarFrameInfoV2 info{};
    if (pull_into(still, nullptr, 24, 0, &info) < 0 || info.width == 0 || info.height == 0) return;
    FrameBuf f = new_frame(static_cast<int>(info.width), static_cast<int>(info.height));
    if (f->image.isNull()) return;
    const std::int32_t pitch = static_cast<std::int32_t>(f->image.bytesPerLine());
    if (pull_into(still, f->image.bits(), 24, pitch, &info) < 0) return;
    if (static_cast<int>(info.width) != f->image.width() || static_cast<int>(info.height) != f->image.height()) return;
    number(*f, info);
    if (still) host_->deliver_still(std::move(f));
    else if (!paused_) host_->deliver(std::move(f));
  }

  int still_count() { return still_count_ && still_res_ ? still_count_(cam_) : 0; }

  std::u16string id_;
  OpenFn open_ = nullptr;
  CloseFn close_ = nullptr;
  StillCountFn still_count_ = nullptr;
  StillSizeFn still_res_ = nullptr;
  StartPullFn start_pull_ = nullptr;
  DemosaicFn demosaic_ = nullptr;
  std::atomic<int> format_{kCorvaneRgb24};
  HQuilmar cam_ = nullptr;
  SourceHost* host_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::mutex pull_mutex_;  // held by a video frame's pull and by the pause's change
  bool paused_ = false;    // video frames pulled are dropped (stills still arrive)
  std::atomic<std::uint32_t> seq_{0};  // frames of a camera that does not number them
  int still_index_ = -1;
  int mode_ = 0;
};

}  // namespace

std::u16string balance_mode_id(std::u16string id, bool rgb_gain) {
  if (id.empty()) return id;
  switch (id[0]) {
    case u'@':
    case u'&':
    case u'$': return id;  // already a gain mode
    case u'!':
      if (rgb_gain) id[0] = u'&';
      return id;
    // A plain id opens with the camera's stored settings, so that its presets are kept.
    default: return (rgb_gain ? u'&' : u'!') + id;
  }
}

std::unique_ptr<Source> make_camera_source(kbase::LibraryHandle sdk, const std::string& prefix, std::u16string id,
                                           std::uint32_t /*frame_rate_percent*/) {
  return std::make_unique<CameraSource>(sdk, prefix, std::move(id));
}

}  // namespace corvane

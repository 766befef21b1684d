// Native cameras through the camera SDK the engine loaded by name: pull mode with the SDK's event
// callback; each "image ready" event pulls one frame straight into a new shared frame.
#include "camera_sdk/include/quilmar.h"
#include "outside/corvane/engine.h"

namespace corvane {
namespace {

using OpenFn = HQuilmar (*)(const char16_t* id);
using StartPullFn = HRESULT (*)(HQuilmar h, PQUILMAR_EVENT_CALLBACK cb, void* ctx);
using StillCountFn = HRESULT (*)(HQuilmar h);
using StillSizeFn = HRESULT (*)(HQuilmar h, std::uint32_t index, std::int32_t* width, std::int32_t* height);

// Option values the engine relies on: B, G, R bytes, top row first.
constexpr std::uint32_t kOptionByteOrder = QUILMAR_OPTION_BYTEORDER;
constexpr std::uint32_t kOptionUpsideDown = QUILMAR_OPTION_UPSIDE_DOWN;
constexpr std::uint32_t kOptionTrigger = QUILMAR_OPTION_TRIGGER;

class CameraSource final : public Source {
 public:
  CameraSource(kbase::LibraryHandle sdk, const std::string& prefix, std::u16string id) : id_(std::move(id)) {
    open_ = kbase::get_proc_as<OpenFn>(sdk, (prefix + "_Open").c_str());
    start_pull_ = kbase::get_proc_as<StartPullFn>(sdk, (prefix + "_StartPullModeWithCallback").c_str());
    still_count_ = kbase::get_proc_as<StillCountFn>(sdk, (prefix + "_get_StillResolutionNumber").c_str());
    still_res_ = kbase::get_proc_as<StillSizeFn>(sdk, (prefix + "_get_StillResolution").c_str());
  }
  ~CameraSource() override { stop(); }

  int start(SourceHost* host) override {
    if (!open_ || !start_pull_) return kCorvaneNotFound;
    cam_ = open_(balance_mode_id(id_, globals().rgb_gain).c_str());
    if (!cam_) return kCorvaneNotFound;
    host_ = host;
    cam_->put_Option(kOptionByteOrder, 1);
    cam_->put_Option(kOptionUpsideDown, 1);
    const HRESULT hr = start_pull_(cam_, &CameraSource::on_event, this);
    if (hr < 0) {
      cam_->Close();
      cam_ = nullptr;
      return hr;
    }
    return 0;
  }

  void stop() override {
    if (!cam_) return;
    stopping_ = true;
    cam_->Stop();
    cam_->Close();
    cam_ = nullptr;
  }

  int pause(bool on) override { return cam_ ? cam_->Pause(on ? 1 : 0) : kCorvaneWrongState; }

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
    const int idx = still_index_ >= 0 ? still_index_ : 0;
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

  int snap() override {
    if (!cam_) return kCorvaneWrongState;
    std::uint32_t idx = 0;
    if (still_index_ >= 0) idx = static_cast<std::uint32_t>(still_index_);
    else cam_->get_eSize(&idx);
    return cam_->Snap(idx, 1, 0);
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
      case QUILMAR_EVENT_IMAGE: self->pull(false); break;
      case QUILMAR_EVENT_STILLIMAGE: self->pull(true); break;
      default: self->host_->source_event(static_cast<int>(event)); break;
    }
  }

  void pull(bool still) {
    int w = 0, h = 0;
    if (still) {
      if (!still_size(w, h)) return;
    } else if (!size(w, h)) {
      return;
    }
    FrameBuf f = new_frame(w, h);
    if (f->image.isNull()) return;
    QuilmarFrameInfoV2 info{};
    const HRESULT hr =
        still ? cam_->PullStillImage(f->image.bits(), 24, static_cast<std::int32_t>(f->image.bytesPerLine()), &info)
              : cam_->PullImage(f->image.bits(), 24, static_cast<std::int32_t>(f->image.bytesPerLine()), &info);
    if (hr < 0) return;
    if (static_cast<int>(info.width) != w || static_cast<int>(info.height) != h) {
      // The size changed between the ask and the pull: the rows were laid out for the new size.
      if (info.width == 0 || info.height == 0) return;
      FrameBuf g = new_frame(static_cast<int>(info.width), static_cast<int>(info.height));
      if (g->image.isNull()) return;
      const HRESULT again =
          still ? cam_->PullStillImage(g->image.bits(), 24, static_cast<std::int32_t>(g->image.bytesPerLine()), &info)
                : cam_->PullImage(g->image.bits(), 24, static_cast<std::int32_t>(g->image.bytesPerLine()), &info);
      if (again < 0) return;
      f = std::move(g);
    }
    f->seq = info.seq;
    f->timestamp_us = info.timestamp;
    f->stamped = (info.flag & QUILMAR_FRAMEINFO_FLAG_SEQ) && (info.flag & QUILMAR_FRAMEINFO_FLAG_TIMESTAMP);
    if (still) host_->deliver_still(std::move(f));
    else host_->deliver(std::move(f));
  }

  int still_count() { return still_count_ && still_res_ ? still_count_(cam_) : 0; }

  std::u16string id_;
  OpenFn open_ = nullptr;
  StillCountFn still_count_ = nullptr;
  StillSizeFn still_res_ = nullptr;
  StartPullFn start_pull_ = nullptr;
  HQuilmar cam_ = nullptr;
  SourceHost* host_ = nullptr;
  std::atomic<bool> stopping_{false};
  int still_index_ = -1;
  int mode_ = 0;
};

}  // namespace

std::u16string balance_mode_id(std::u16string id, bool rgb_gain) {
  if (!rgb_gain || id.empty()) return id;
  switch (id[0]) {
    case u'@':
    case u'&':
    case u'$': return id;  // already a gain mode
    case u'!': id[0] = u'&'; return id;
    default: return u'@' + id;
  }
}

std::unique_ptr<Source> make_camera_source(kbase::LibraryHandle sdk, const std::string& prefix, std::u16string id,
                                           std::uint32_t /*frame_rate_percent*/) {
  return std::make_unique<CameraSource>(sdk, prefix, std::move(id));
}

}  // namespace corvane

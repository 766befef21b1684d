// Network cameras through the network-camera library the engine loads by name: push mode, one frame
// asked for at a time, so a slow consumer never has frames pile up in the library. The library's
// handle is the camera object the program gets; it stays valid until stop() (or a codec change,
// which reopens the camera and hands out a new one).
#include <QImage>
#include <cstring>

#include "outside/corvane/engine.h"
#include "outside/pellind/pellind.h"

namespace corvane {
namespace {

#pragma pack(push, 1)
struct DibHeader {  // BITMAPINFOHEADER as the library describes its frames
  std::uint32_t biSize;
  std::int32_t biWidth, biHeight;
  std::uint16_t biPlanes, biBitCount;
  std::uint32_t biCompression, biSizeImage;
  std::int32_t biXPelsPerMeter, biYPelsPerMeter;
  std::uint32_t biClrUsed, biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(DibHeader) == 40);

constexpr std::uint32_t kJpegCompression = 0x4745504A;  // "JPEG"
constexpr std::uint32_t kRgbCompression = 0;
// Frames wider or taller than this are taken for a damaged header.
constexpr int kMaxSide = 32768;

// A frame of 24-bit bottom-up rows (or a JPEG stream) as the engine's top-down frame; null when the
// header does not describe what the data holds.
FrameBuf frame_from_dib(const void* data, std::uint64_t size, const void* header_ptr) {
  if (!data || !header_ptr) return nullptr;
  DibHeader h{};
  std::memcpy(&h, header_ptr, sizeof h);
  if (h.biCompression == kJpegCompression) {
    QImage img;
    if (!size || size > 0x7FFFFFFF ||
        !img.loadFromData(static_cast<const uchar*>(data), static_cast<int>(size), "JPEG"))
      return nullptr;
    FrameBuf f = std::make_shared<Frame>();
    f->image = img.convertToFormat(QImage::Format_BGR888);
    return f->image.isNull() ? nullptr : f;
  }
  const int w = h.biWidth, rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (h.biSize < sizeof h || h.biCompression != kRgbCompression || h.biBitCount != 24 || w <= 0 || rows <= 0 ||
      w > kMaxSide || rows > kMaxSide)
    return nullptr;
  const std::uint64_t stride = ((24ull * w + 31) / 32) * 4;
  if (size && size < stride * rows) return nullptr;
  FrameBuf f = new_frame(w, rows);
  if (f->image.isNull()) return nullptr;
  const auto* src = static_cast<const std::uint8_t*>(data);
  const bool bottom_up = h.biHeight > 0;
  for (int y = 0; y < rows; ++y)
    std::memcpy(f->image.scanLine(y), src + stride * static_cast<std::uint64_t>(bottom_up ? rows - 1 - y : y),
                static_cast<std::size_t>(w) * 3);
  return f;
}

struct NetworkApi {
  decltype(&Pellind_Open) open = nullptr;
  decltype(&Pellind_Stop) stop = nullptr;
  decltype(&Pellind_StartPushMode) push = nullptr;
  decltype(&Pellind_Step) step = nullptr;
  decltype(&Pellind_Capture) capture = nullptr;
  decltype(&Pellind_get_Para) get_para = nullptr;
  decltype(&Pellind_put_Para) put_para = nullptr;
  decltype(&Pellind_get_Device) device = nullptr;
  decltype(&Pellind_get_Size) size = nullptr;
  decltype(&Pellind_get_CapSize) cap_size = nullptr;
  decltype(&Pellind_get_Size_ById) size_by_id = nullptr;

  explicit NetworkApi(kbase::LibraryHandle lib) {
    open = kbase::get_proc_as<decltype(open)>(lib, "Pellind_Open");
    stop = kbase::get_proc_as<decltype(stop)>(lib, "Pellind_Stop");
    push = kbase::get_proc_as<decltype(push)>(lib, "Pellind_StartPushMode");
    step = kbase::get_proc_as<decltype(step)>(lib, "Pellind_Step");
    capture = kbase::get_proc_as<decltype(capture)>(lib, "Pellind_Capture");
    get_para = kbase::get_proc_as<decltype(get_para)>(lib, "Pellind_get_Para");
    put_para = kbase::get_proc_as<decltype(put_para)>(lib, "Pellind_put_Para");
    device = kbase::get_proc_as<decltype(device)>(lib, "Pellind_get_Device");
    size = kbase::get_proc_as<decltype(size)>(lib, "Pellind_get_Size");
    cap_size = kbase::get_proc_as<decltype(cap_size)>(lib, "Pellind_get_CapSize");
    size_by_id = kbase::get_proc_as<decltype(size_by_id)>(lib, "Pellind_get_Size_ById");
  }
  // What streaming needs; the rest only narrows what the camera offers.
  bool usable() const { return open && stop && push && step; }
};

class NetworkSource final : public Source {
 public:
  NetworkSource(kbase::LibraryHandle lib, std::string address) : api_(lib), address_(std::move(address)) {}
  ~NetworkSource() override { stop(); }

  int start(SourceHost* host) override {
    host_ = host;
    if (!api_.usable()) return kCorvaneNotFound;
    return open();
  }

  void stop() override {
    HPellind h = nullptr;
    {
      std::lock_guard lock(mutex_);
      h = handle_;
      handle_ = nullptr;
      quit_ = true;
    }
    // Joins the library's thread: nothing is called back afterwards.
    if (h) api_.stop(h);
  }

  int pause(bool on) override {
    HPellind h = nullptr;
    {
      std::lock_guard lock(mutex_);
      paused_ = on;
      // The frame that was asked for last may still come; only a resume with none out asks again.
      if (on || waiting_) return 0;
      h = handle_;
      waiting_ = h != nullptr;
    }
    if (h && api_.step(h) < 0) ended();
    return 0;
  }

  bool size(int& w, int& h) override {
    HPellind c = current();
    return c && api_.size && api_.size(c, &w, &h) >= 0 && w > 0 && h > 0;
  }

  std::vector<CorvaneCapability> capabilities(bool still) override {
    std::vector<CorvaneCapability> out;
    HPellind c = current();
    if (!c || !api_.device || !api_.size_by_id) return out;
    const void* dev = api_.device(c);
    if (still) {
      int w = 0, h = 0;
      if (!still_size(w, h)) return out;
      out.push_back(entry(0, w, h));
      return out;
    }
    int w = 0, h = 0;
    for (int i = 0; dev && api_.size_by_id(dev, i, &w, &h) >= 0; ++i) out.push_back(entry(i, w, h));
    return out;
  }

  bool still_size(int& w, int& h) override {
    HPellind c = current();
    return c && api_.cap_size && api_.cap_size(c, &w, &h) >= 0 && w > 0 && h > 0;
  }

  bool has_still() override {
    HPellind c = current();
    if (!c || !api_.device || !api_.capture) return false;
    const auto* dev = static_cast<const std::uint8_t*>(api_.device(c));
    std::uint32_t flags = 0;
    if (dev) std::memcpy(&flags, dev + kPellindFlags, sizeof flags);
    return (flags & kPellindFlagStills) != 0;
  }

  int snap() override {
    HPellind c = current();
    if (!c || !api_.capture) return kCorvaneNotImpl;
    return api_.capture(c, 0, &NetworkSource::on_still, this) < 0 ? kCorvaneFail : 0;
  }

  void* camera_object() override { return current(); }

  // The codec is the index into the camera's list; a new one reopens the camera.
  std::uint32_t fourcc() override {
    HPellind c = current();
    int v = 0;
    return c && api_.get_para && api_.get_para(c, kPellindCodec, &v) >= 0 ? static_cast<std::uint32_t>(v) : 0;
  }

  int set_fourcc(std::uint32_t index) override {
    HPellind c = current();
    if (!c || !api_.put_para || !api_.get_para) return kCorvaneNotImpl;
    int now = 0;
    if (api_.get_para(c, kPellindCodec, &now) >= 0 && static_cast<std::uint32_t>(now) == index) return 0;
    if (api_.put_para(c, kPellindCodec, static_cast<int>(index)) < 0) return kCorvaneInvalidArg;
    stop();
    const int r = open();
    if (r < 0) return r;
    if (HPellind n = current()) api_.put_para(n, kPellindCodec, static_cast<int>(index));
    return 0;
  }

  double frame_rate() override { return 0; }

 private:
  static CorvaneCapability entry(int index, int w, int h) {
    CorvaneCapability c{};
    c.index = static_cast<std::uint32_t>(index);
    c.width = static_cast<std::uint32_t>(w);
    c.height = h;
    c.bits = 24;
    const std::u16string name = to_utf16(std::to_string(w) + "x" + std::to_string(h));
    std::memcpy(c.name, name.data(), std::min<std::size_t>(name.size(), 19) * sizeof(char16_t));
    return c;
  }

  HPellind current() {
    std::lock_guard lock(mutex_);
    return handle_;
  }

  // The library's open cannot be interrupted: a cancelled one is let go as soon as it answers.
  void cancel_open() override { cancelled_ = true; }

  int open() {
    HPellind h = api_.open(address_.c_str());
    if (!h) return kCorvaneNotFound;
    if (cancelled_) {
      api_.stop(h);
      return kCorvaneCancelled;
    }
    {
      std::lock_guard lock(mutex_);
      handle_ = h;
      quit_ = false;
      waiting_ = !paused_;
    }
    if (api_.push(h, &NetworkSource::on_frame, 0, this) < 0) {
      std::lock_guard lock(mutex_);
      handle_ = nullptr;
      api_.stop(h);
      return kCorvaneUnsupportedStream;
    }
    if (!paused_ && api_.step(h) < 0) {
      stop();
      return kCorvaneUnsupportedStream;
    }
    return 0;
  }

  void ended() {
    bool tell = false;
    {
      std::lock_guard lock(mutex_);
      tell = !quit_ && !gone_;
      gone_ = true;
      waiting_ = false;
    }
    if (tell && host_) host_->source_event(kCorvaneEventDisconnected);
  }

  // The library's thread: one frame, then the next is asked for unless paused.
  static void on_frame(const void* pixels, const void* header, void* ctx) {
    auto* self = static_cast<NetworkSource*>(ctx);
    if (!pixels || !header) {
      self->ended();
      return;
    }
    if (FrameBuf f = frame_from_dib(pixels, 0, header)) {
      f->seq = ++self->seq_;
      self->host_->deliver(std::move(f));
    }
    HPellind h = nullptr;
    {
      std::lock_guard lock(self->mutex_);
      self->waiting_ = false;
      if (self->quit_ || self->paused_ || !self->handle_) return;
      h = self->handle_;
      self->waiting_ = true;
    }
    if (self->api_.step(h) < 0) self->ended();
  }

  static void on_still(void*, const void* data, std::uint64_t size, const void* header, void* ctx) {
    auto* self = static_cast<NetworkSource*>(ctx);
    {
      std::lock_guard lock(self->mutex_);
      if (self->quit_) return;
    }
    if (FrameBuf f = frame_from_dib(data, size, header)) self->host_->deliver_still(std::move(f));
  }

  NetworkApi api_;
  const std::string address_;
  SourceHost* host_ = nullptr;
  std::mutex mutex_;
  HPellind handle_ = nullptr;
  bool quit_ = false, paused_ = false, waiting_ = false, gone_ = false;
  std::atomic<std::uint32_t> seq_{0};
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<Source> make_network_source(kbase::LibraryHandle lib, std::string address) {
  if (!lib) return nullptr;
  return std::make_unique<NetworkSource>(lib, std::move(address));
}

}  // namespace corvane

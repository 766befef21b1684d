// Video devices over V4L2: memory-mapped streaming of YUYV or MJPEG, converted by FFmpeg into the
// engine's frames; the numbered property families map onto the device's controls.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "outside/corvane/engine.h"

namespace corvane {
namespace {

// Streams pictures from a V4L2 node to a SourceHost and exposes the device's controls, both as a
// list and by family and number. start settles the pixel format, maps and queues the driver's
// buffers, then launches a worker thread; the thread waits for a filled buffer, converts it into a
// new BGR24 frame, delivers that and queues the buffer again. The descriptor, the maps and the
// FFmpeg objects are shared with that thread without a lock, so stop joins it before releasing
// them. Every ioctl goes through one wrapper that repeats calls interrupted by a signal.
int xioctl(int fd, unsigned long req, void* arg) {
  int r;
  do r = ioctl(fd, req, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

// Property numbers of the families that have a V4L2 control: (family, number, control).
struct ControlRow {
  int family;
  int number;
  std::uint32_t control;
};
// The same control may stand under several families with different numbers: absolute exposure is
// 17, 6 or 12. Keep each family and number pair unique, because property takes the last row that
// matches.
constexpr ControlRow kControls[] = {
    {kCorvaneFamilyHis, 17, V4L2_CID_EXPOSURE_ABSOLUTE}, {kCorvaneFamilyHis, 19, V4L2_CID_EXPOSURE_AUTO},
    {kCorvaneFamilyHis, 23, V4L2_CID_SATURATION},        {kCorvaneFamilyHis, 24, V4L2_CID_GAMMA},
    {kCorvaneFamilyHis, 25, V4L2_CID_CONTRAST},          {kCorvaneFamilyHis, 26, V4L2_CID_BRIGHTNESS},
    {kCorvaneFamilyHis, 22, V4L2_CID_SHARPNESS},         {kCorvaneFamilySam, 5, V4L2_CID_GAIN},
    {kCorvaneFamilySam, 6, V4L2_CID_EXPOSURE_ABSOLUTE},  {kCorvaneFamilySam, 7, V4L2_CID_EXPOSURE_AUTO},
    {kCorvaneFamilyFbs, 12, V4L2_CID_EXPOSURE_ABSOLUTE}, {kCorvaneFamilyFbs, 66, V4L2_CID_SATURATION},
    {kCorvaneFamilyFbs, 67, V4L2_CID_CONTRAST},          {kCorvaneFamilyFbs, 72, V4L2_CID_GAMMA},
};

// A request rather than a promise: the driver may grant another number, and start goes by the
// count it gets back.
constexpr unsigned kBuffers = 4;
// Bounds how long stop waits for an idle worker, which looks at quit_ again after each timeout.
constexpr int kPollMs = 200;

class V4l2Source final : public Source {
 public:
  V4l2Source(std::string path, int family) : path_(std::move(path)), family_(family) {}
  const char* device_node() override { return path_.c_str(); }
  // stop may already have run by now; its steps test or reset what they release, so a second call
  // finds nothing left to free.
  ~V4l2Source() override { stop(); }

  int start(SourceHost* host) override {
    host_ = host;
    // Non-blocking mode makes VIDIOC_DQBUF return EAGAIN when no buffer is ready, so the worker
    // waits in poll, where the timeout applies.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return kCorvaneNotFound;
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The format already set on the device is kept, size included, when convert can read it;
    // otherwise YUYV is requested at that same size.
    if (xioctl(fd_, VIDIOC_G_FMT, &fmt) < 0) return fail(kCorvaneUnsupportedStream);
    if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV && fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_MJPEG) {
      fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
      if (xioctl(fd_, VIDIOC_S_FMT, &fmt) < 0) return fail(kCorvaneUnsupportedStream);
    }
    // Read only after a possible VIDIOC_S_FMT, since the driver writes the values it really
    // accepted back into fmt.
    width_ = static_cast<int>(fmt.fmt.pix.width);
    height_ = static_cast<int>(fmt.fmt.pix.height);
    pixfmt_ = fmt.fmt.pix.pixelformat;
    bytesperline_ = static_cast<int>(fmt.fmt.pix.bytesperline);
    // With YUYV the decoder, packet and frame stay null; convert chooses its path by pixfmt_ and
    // does not touch them there.
    if (pixfmt_ == V4L2_PIX_FMT_MJPEG) {
      const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
      dec_ = c ? avcodec_alloc_context3(c) : nullptr;
      if (!dec_ || avcodec_open2(dec_, c, nullptr) < 0) return fail(kCorvaneUnsupportedStream);
      pkt_ = av_packet_alloc();
      frame_ = av_frame_alloc();
    }
    v4l2_requestbuffers req{};
    req.count = kBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver writes the granted number into req.count; with none there would be nothing to
    // stream into.
    if (xioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count == 0) return fail(kCorvaneUnsupportedStream);
    for (unsigned i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (xioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) return fail(kCorvaneFail);
      void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
      if (p == MAP_FAILED) return fail(kCorvaneOutOfMemory);
      // Recorded right after mapping, so that fail can unmap it if a later step goes wrong.
      // Position i must equal the driver's buffer index, because loop looks the memory up by
      // b.index.
      maps_.push_back({p, b.length});
      // Buffers are queued before streaming starts, so the driver has somewhere to put the first
      // picture.
      if (xioctl(fd_, VIDIOC_QBUF, &b) < 0) return fail(kCorvaneFail);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0) return fail(kCorvaneFail);
    // Started last: the worker reads host_, the sizes, the maps and the decoder without a lock, so
    // they must be final by now.
    thread_ = std::thread([this] { loop(); });
    return 0;
  }

  // The order matters: the worker ends first, then streaming stops, then the maps and FFmpeg
  // objects go, and the descriptor closes last. After a start that failed early it releases just
  // what had been acquired.
  void stop() override {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    for (auto& [p, n] : maps_) munmap(p, n);
    maps_.clear();
    if (sws_) sws_freeContext(sws_);
    sws_ = nullptr;
    // These FFmpeg functions take the pointer's address, accept null inside it and reset it to
    // null.
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&dec_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Streaming goes on during a pause: loop still takes and requeues buffers but skips the
  // conversion, so no stale pictures pile up.
  int pause(bool on) override {
    paused_ = on;
    return 0;
  }

  // False until start has read a format; the last size stays available after stop.
  bool size(int& w, int& h) override {
    if (width_ <= 0) return false;
    w = width_;
    h = height_;
    return true;
  }

  std::uint32_t fourcc() override { return pixfmt_; }
  // A closed device answers 0 without storing it, so asking before start does not fix the answer
  // for later.
  int has_dialog() override {
    if (fd_ < 0) return 0;
    if (!dialog_known_) {
      // Asked once: the update handlers of the menus ask on every pass.
      dialog_ = controls().empty() ? 0 : kDialogProperties;
      dialog_known_ = true;
    }
    return dialog_;
  }

  // Walks the controls by asking the driver for the next id after the given one until it reports
  // no more.
  std::vector<DeviceControl> controls() override {
    std::vector<DeviceControl> out;
    if (fd_ < 0) return out;
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (xioctl(fd_, VIDIOC_QUERYCTRL, &q) == 0) {
      const std::uint32_t id = q.id;
      // Set before any of the continue statements below, so a skipped control still moves the walk
      // forward instead of being asked for again.
      q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
      if (q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE)) continue;
      DeviceControl c;
      if (q.type == V4L2_CTRL_TYPE_INTEGER) c.kind = DeviceControl::Kind::Integer;
      else if (q.type == V4L2_CTRL_TYPE_BOOLEAN) c.kind = DeviceControl::Kind::Boolean;
      else if (q.type == V4L2_CTRL_TYPE_MENU) c.kind = DeviceControl::Kind::Menu;
      else continue;  // classes, buttons, strings and the like have no place in the dialog
      c.id = id;
      // The length is bounded by the array, so a name that fills it without a terminating zero is
      // still read correctly.
      c.name.assign(reinterpret_cast<const char*>(q.name),
                    strnlen(reinterpret_cast<const char*>(q.name), sizeof q.name));
      c.minimum = q.minimum;
      c.maximum = q.maximum;
      // A reported step of 0 becomes 1, so users of the list can count on a positive step.
      c.step = std::max(1, q.step);
      c.default_value = q.default_value;
      v4l2_control ctl{};
      ctl.id = id;
      c.value = xioctl(fd_, VIDIOC_G_CTRL, &ctl) == 0 ? ctl.value : q.default_value;
      if (c.kind == DeviceControl::Kind::Menu) {
        // Menus may have gaps. With a range of 0 to 3 where the driver refuses 1, the items are 0,
        // 2 and 3, each stored with its own index because that is the value to set.
        for (int i = q.minimum; i <= q.maximum; ++i) {
          v4l2_querymenu m{};
          m.id = id;
          m.index = static_cast<std::uint32_t>(i);
          if (xioctl(fd_, VIDIOC_QUERYMENU, &m) == 0)
            c.items.emplace_back(i, std::string(reinterpret_cast<const char*>(m.name),
                                                strnlen(reinterpret_cast<const char*>(m.name), sizeof m.name)));
        }
        if (c.items.empty()) continue;
      }
      out.push_back(std::move(c));
    }
    return out;
  }

  int set_control(std::uint32_t id, int value) override {
    if (fd_ < 0) return kCorvaneInvalidArg;
    v4l2_control ctl{};
    ctl.id = id;
    ctl.value = value;
    return xioctl(fd_, VIDIOC_S_CTRL, &ctl) < 0 ? kCorvaneFail : 0;
  }

  // Range fills a, b and c with minimum, maximum and default; Get fills a; any other operation
  // sets the control from a. An unmapped number or a foreign family gives kCorvaneNotImpl, while a
  // refused read or write gives kCorvaneFail.
  int property(int family, PropOp op, int number, std::int32_t* a, std::int32_t* b, std::int32_t* c) override {
    if (family != family_ || fd_ < 0) return kCorvaneNotImpl;
    std::uint32_t id = 0;
    for (const ControlRow& row : kControls)
      if (row.family == family && row.number == number) id = row.control;
    if (!id) return kCorvaneNotImpl;
    if (op == PropOp::Range) {
      v4l2_queryctrl q{};
      q.id = id;
      if (xioctl(fd_, VIDIOC_QUERYCTRL, &q) < 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED)) return kCorvaneNotImpl;
      *a = q.minimum;
      *b = q.maximum;
      *c = q.default_value;
      return 0;
    }
    v4l2_control ctl{};
    ctl.id = id;
    if (op == PropOp::Get) {
      if (xioctl(fd_, VIDIOC_G_CTRL, &ctl) < 0) return kCorvaneFail;
      *a = ctl.value;
      return 0;
    }
    ctl.value = *a;
    return xioctl(fd_, VIDIOC_S_CTRL, &ctl) < 0 ? kCorvaneFail : 0;
  }

 private:
  int dialog_ = 0;
  bool dialog_known_ = false;

  // Lets start release a partial setup and return the code in one statement.
  int fail(int r) {
    stop();
    return r;
  }

  // The worker's body. It ends when quit_ is set or poll fails, and reports a disconnect when the
  // device signals an error or has gone.
  void loop() {
    while (!quit_) {
      pollfd p{fd_, POLLIN, 0};
      const int n = poll(&p, 1, kPollMs);
      if (n < 0 && errno != EINTR) break;
      // Covers both a timeout and an interrupted poll; either way quit_ is tested again.
      if (n <= 0) continue;
      if (p.revents & (POLLERR | POLLHUP)) {
        host_->source_event(kCorvaneEventDisconnected);
        return;
      }
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      if (xioctl(fd_, VIDIOC_DQBUF, &b) < 0) {
        if (errno == EAGAIN) continue;
        if (errno == ENODEV) {
          host_->source_event(kCorvaneEventDisconnected);
          return;
        }
        continue;
      }
      // Conversion finishes before the buffer is queued again, since from then on the driver may
      // overwrite it. The byte count matters for MJPEG, whose pictures vary in length.
      if (!paused_) convert(static_cast<const uint8_t*>(maps_[b.index].first), b.bytesused);
      xioctl(fd_, VIDIOC_QBUF, &b);
    }
  }

  // Runs on the worker thread. A picture that cannot be allocated, decoded or scaled is dropped,
  // and the next buffer gets its own try.
  void convert(const uint8_t* data, std::uint32_t size) {
    FrameBuf f = new_frame(width_, height_);
    if (f->image.isNull()) return;
    uint8_t* dst[4] = {f->image.bits(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {static_cast<int>(f->image.bytesPerLine()), 0, 0, 0};
    if (pixfmt_ == V4L2_PIX_FMT_YUYV) {
      // Returns the same context while the parameters are unchanged and otherwise frees it and
      // makes another, so the result must replace sws_.
      sws_ = sws_getCachedContext(sws_, width_, height_, AV_PIX_FMT_YUYV422, width_, height_, AV_PIX_FMT_BGR24,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!sws_) return;
      const uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
      // A driver that reports no line length is taken to pack its rows at two bytes per pixel: 640
      // pixels give 1280 bytes.
      const int src_stride[4] = {bytesperline_ ? bytesperline_ : width_ * 2, 0, 0, 0};
      sws_scale(sws_, src, src_stride, 0, height_, dst, dst_stride);
    } else {
      // The packet only borrows the mapped memory; having no reference-counted buffer of its own,
      // it makes the decoder copy what it needs.
      pkt_->data = const_cast<uint8_t*>(data);
      pkt_->size = static_cast<int>(size);
      if (avcodec_send_packet(dec_, pkt_) < 0 || avcodec_receive_frame(dec_, frame_) < 0) return;
      // The source size and format come from the decoded picture, which may differ from the
      // negotiated ones; the output keeps width_ by height_.
      sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                  width_, height_, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (sws_) sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, dst_stride);
      av_frame_unref(frame_);
      if (!sws_) return;
    }
    // Numbers delivered frames from 1; dropped and paused pictures leave no gap.
    f->seq = ++seq_;
    host_->deliver(std::move(f));
  }

  const std::string path_;
  const int family_;
  SourceHost* host_ = nullptr;
  int fd_ = -1;
  int width_ = 0, height_ = 0, bytesperline_ = 0;
  std::uint32_t pixfmt_ = 0;
  std::vector<std::pair<void*, std::size_t>> maps_;
  AVCodecContext* dec_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::uint32_t seq_ = 0;
  std::thread thread_;
  // Written by the caller's thread while the worker reads them, hence atomic.
  std::atomic<bool> quit_{false};
  std::atomic<bool> paused_{false};
};

}  // namespace

std::unique_ptr<Source> make_v4l2_source(std::string device_path, int family) {
  return std::make_unique<V4l2Source>(std::move(device_path), family);
}

// Returns pairs of node path and card name. Nodes that cannot be opened or queried are left out,
// and an unreadable /dev gives an empty list.
std::vector<std::pair<std::string, std::string>> enumerate_v4l2() {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  std::vector<std::string> nodes;
  for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("video", 0) == 0) nodes.push_back(e.path().string());
  }
  // Directory order is unspecified, so sorting keeps the list stable. It compares text: video10
  // comes before video2.
  std::sort(nodes.begin(), nodes.end());
  for (const std::string& node : nodes) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // capabilities describes the whole physical device, device_caps just this node, so the
      // latter is preferred where the driver supplies it.
      const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      // Metadata nodes of the same camera are no capture devices.
      if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING))
        out.emplace_back(node, reinterpret_cast<const char*>(cap.card));
    }
    ::close(fd);
  }
  return out;
}

}  // namespace corvane

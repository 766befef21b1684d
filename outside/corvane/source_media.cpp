// Video files and network streams through FFmpeg: one thread reads, decodes and converts each frame
// straight into a new shared frame; files are paced by their time stamps at the chosen speed.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "outside/corvane/engine.h"

namespace corvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMinSpeed = -4;
constexpr int kMaxSpeed = 4;
// A stream that sends nothing this long counts as broken; opening it may take as long.
constexpr auto kStreamTimeout = std::chrono::seconds(5);
// The protocols a file and a stream may open.
constexpr char kFileProtocols[] = "file";
constexpr char kStreamProtocols[] = "rtsp,rtsps,rtp,srtp,udp,tcp,tls,http,https,httpproxy,rtmp,rtmps,crypto";
// Position units: 100 ns.
constexpr std::int64_t kTicksPerSecond = 10000000;

class MediaSource final : public Source {
 public:
  MediaSource(std::string url, bool is_file) : url_(std::move(url)), is_file_(is_file) {
    av_log_set_level(AV_LOG_ERROR);  // the library's chatter is no concern of the program's output
  }
  ~MediaSource() override { stop(); }

  int start(SourceHost* host) override {
    host_ = host;
    const int r = open();
    if (r < 0) {
      close();
      return r;
    }
    // The first frame proves the source readable, so a broken file fails the start itself.
    bool eof = false;
    FrameBuf first = decode_next(eof);
    if (!first) {
      close();
      return kCorvaneInvalidFileFormat;
    }
    deliver(std::move(first), false);
    running_ = true;
    thread_ = std::thread([this] { loop(); });
    return 0;
  }

  void cancel_open() override { quit_ = true; }  // the open's interrupt callback answers at once

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    close();
  }

  int pause(bool on) override {
    {
      std::lock_guard lock(mutex_);
      paused_ = on;
      restart_clock_ = true;
    }
    cv_.notify_all();
    return 0;
  }

  bool size(int& w, int& h) override {
    if (width_ <= 0 || height_ <= 0) return false;
    w = width_;
    h = height_;
    return true;
  }

  std::vector<CorvaneCapability> capabilities(bool still) override {
    if (still || width_ <= 0) return {};
    CorvaneCapability c{};
    c.width = static_cast<std::uint32_t>(width_);
    c.height = height_;
    c.bits = 24;
    if (fps_ > 0) c.min_interval = c.max_interval = static_cast<std::int64_t>(kTicksPerSecond / fps_);
    const std::u16string name = to_utf16(std::to_string(width_) + "x" + std::to_string(height_));
    name.copy(c.name, std::size(c.name) - 1);
    return {c};
  }

  bool seekable(std::int64_t& duration) override {
    if (!is_file_ || duration_ <= 0) return false;
    duration = duration_;
    return true;
  }
  std::int64_t position() override { return position_.load(); }

  int seek(std::int64_t pos) override {
    if (!is_file_) return kCorvaneNotImpl;
    if (pos < 0) pos = 0;
    {
      std::lock_guard lock(mutex_);
      seek_to_ = pos;
    }
    cv_.notify_all();
    return 0;
  }

  int get_speed(int& v) override {
    if (!is_file_) return kCorvaneNotImpl;
    v = speed_.load();
    return 0;
  }
  int put_speed(int v) override {
    if (!is_file_) return kCorvaneNotImpl;
    if (v < kMinSpeed || v > kMaxSpeed) return kCorvaneInvalidArg;
    {
      std::lock_guard lock(mutex_);
      speed_ = v;
      restart_clock_ = true;
    }
    cv_.notify_all();
    return 0;
  }

  int step() override {
    if (!is_file_) return kCorvaneNotImpl;
    {
      std::lock_guard lock(mutex_);
      paused_ = true;
      ++steps_;
    }
    cv_.notify_all();
    return 0;
  }

  bool restartable() override { return is_file_; }
  int restart() override {
    {
      std::lock_guard lock(mutex_);
      seek_to_ = 0;
      paused_ = false;
      ended_ = false;
    }
    cv_.notify_all();
    return 0;
  }

  double frame_rate() override { return fps_; }
  std::uint32_t fourcc() override { return codec_fourcc_; }

 private:
  static int interrupt_cb(void* ctx) {
    auto* self = static_cast<MediaSource*>(ctx);
    if (self->quit_.load()) return 1;
    return !self->is_file_ && Clock::now() > self->deadline_.load();
  }
  void arm_deadline() { deadline_ = Clock::now() + kStreamTimeout; }

  int open() {
    fmt_ = avformat_alloc_context();
    if (!fmt_) return kCorvaneOutOfMemory;
    fmt_->interrupt_callback.callback = &MediaSource::interrupt_cb;
    fmt_->interrupt_callback.opaque = this;
    // Opening a FIFO or a device waits in the kernel where no interrupt reaches, and a folder is
    // no video: only a regular file (or what a link names) goes to the library. Refused before
    // the options are made, which every road from here on frees.
    if (is_file_) {
      struct stat st {};
      if (::stat(url_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kCorvaneUnknownFileType;
    }
    AVDictionary* opts = nullptr;
    if (url_.rfind("rtsp://", 0) == 0) av_dict_set(&opts, "rtsp_transport", "tcp", 0);
    // What a file or a stream names inside itself (playlists, concat lists) may reach no other
    // kind of place: a file stays on the local disk, a stream never reads local files.
    av_dict_set(&opts, "protocol_whitelist", is_file_ ? kFileProtocols : kStreamProtocols, 0);
    arm_deadline();
    // A path goes to the file protocol whatever it looks like ("a:b.mp4" is no protocol name).
    const std::string target = is_file_ ? "file:" + url_ : url_;
    const int r = avformat_open_input(&fmt_, target.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) {
      fmt_ = nullptr;  // freed by the failed open
      if (r == AVERROR(ENOENT) || r == AVERROR(EACCES) || !is_file_) return kCorvaneNotFound;
      return kCorvaneUnknownFileType;
    }
    arm_deadline();
    if (avformat_find_stream_info(fmt_, nullptr) < 0) return kCorvaneInvalidFileFormat;
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) return kCorvaneUnsupportedStream;
    AVStream* st = fmt_->streams[stream_];
    dec_ = avcodec_alloc_context3(codec);
    if (!dec_) return kCorvaneOutOfMemory;
    if (avcodec_parameters_to_context(dec_, st->codecpar) < 0) return kCorvaneUnsupportedStream;
    dec_->thread_count = 0;
    if (avcodec_open2(dec_, codec, nullptr) < 0) return kCorvaneUnsupportedStream;
    codec_fourcc_ = st->codecpar->codec_tag;
    width_ = dec_->width;
    height_ = dec_->height;
    if (width_ <= 0 || height_ <= 0) return kCorvaneUnsupportedStream;
    const AVRational rate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
    fps_ = rate.num && rate.den ? av_q2d(rate) : 0;
    time_base_ = st->time_base;
    start_pts_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (fmt_->duration > 0) duration_ = fmt_->duration * (kTicksPerSecond / AV_TIME_BASE);
    else if (st->duration > 0) duration_ = to_ticks(st->duration + start_pts_);
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!pkt_ || !frame_) return kCorvaneOutOfMemory;
    return 0;
  }

  void close() {
    if (sws_) sws_freeContext(sws_);
    sws_ = nullptr;
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&dec_);
    if (fmt_) avformat_close_input(&fmt_);
  }

  std::int64_t to_ticks(std::int64_t pts) const {
    return av_rescale_q(pts - start_pts_, time_base_, AVRational{1, static_cast<int>(kTicksPerSecond)});
  }

  // The next decoded frame in the engine's format; null at the end or on a read error (eof tells).
  FrameBuf decode_next(bool& eof) {
    eof = false;
    for (;;) {
      const int got = avcodec_receive_frame(dec_, frame_);
      if (got == 0) return convert();
      if (got == AVERROR_EOF) {
        eof = true;
        return nullptr;
      }
      if (got != AVERROR(EAGAIN)) return nullptr;
      arm_deadline();
      const int r = av_read_frame(fmt_, pkt_);
      if (r < 0) {
        if (r != AVERROR_EOF && !is_file_) return nullptr;  // a broken stream
        avcodec_send_packet(dec_, nullptr);                 // drain what the decoder holds
        continue;
      }
      if (pkt_->stream_index == stream_) avcodec_send_packet(dec_, pkt_);
      av_packet_unref(pkt_);
    }
  }

  FrameBuf convert() {
    const int w = frame_->width, h = frame_->height;
    FrameBuf f = new_frame(w, h);
    if (f->image.isNull()) {
      av_frame_unref(frame_);
      return nullptr;
    }
    sws_ = sws_getCachedContext(sws_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h, AV_PIX_FMT_BGR24,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) {
      av_frame_unref(frame_);
      return nullptr;
    }
    uint8_t* dst[4] = {f->image.bits(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {static_cast<int>(f->image.bytesPerLine()), 0, 0, 0};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, dst_stride);
    const std::int64_t pts = frame_->best_effort_timestamp;
    f->timestamp_us = pts != AV_NOPTS_VALUE ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, to_ticks(pts) / 10))
                                            : 0;
    f->seq = ++seq_;
    f->stamped = pts != AV_NOPTS_VALUE;
    last_pts_ticks_ = pts != AV_NOPTS_VALUE
                          ? to_ticks(pts)
                          : last_pts_ticks_ + (fps_ > 0 ? static_cast<std::int64_t>(kTicksPerSecond / fps_) : 0);
    av_frame_unref(frame_);
    return f;
  }

  void deliver(FrameBuf f, bool) {
    width_ = f->image.width();
    height_ = f->image.height();
    position_ = last_pts_ticks_;
    host_->deliver(std::move(f));
  }

  // Seeks to the frame at or after pos and shows it.
  void do_seek(std::int64_t pos) {
    const std::int64_t ts =
        av_rescale_q(pos, AVRational{1, static_cast<int>(kTicksPerSecond)}, time_base_) + start_pts_;
    if (av_seek_frame(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) return;
    avcodec_flush_buffers(dec_);
    FrameBuf best;
    for (;;) {
      bool eof = false;
      FrameBuf f = decode_next(eof);
      if (!f) break;
      best = std::move(f);
      // Half a frame early still counts as the frame asked for.
      const std::int64_t half = fps_ > 0 ? static_cast<std::int64_t>(kTicksPerSecond / fps_ / 2) : 0;
      if (last_pts_ticks_ + half >= pos) break;
    }
    if (best) deliver(std::move(best), false);
  }

  void loop() {
    Clock::time_point clock_start = Clock::now();
    std::int64_t clock_pts = position_.load();
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || seek_to_ >= 0 || steps_ > 0 || (!paused_ && !ended_); });
      if (quit_) return;
      if (seek_to_ >= 0) {
        const std::int64_t pos = std::exchange(seek_to_, -1);
        lock.unlock();
        do_seek(pos);
        lock.lock();
        // Sought back from the end, the file waits paused at the frame shown.
        if (ended_) paused_ = true;
        ended_ = false;
        restart_clock_ = true;
        continue;
      }
      const bool stepping = steps_ > 0;
      if (stepping) --steps_;
      if (restart_clock_) {
        clock_start = Clock::now();
        clock_pts = position_.load();
        restart_clock_ = false;
      }
      const int speed = speed_.load();
      lock.unlock();
      bool eof = false;
      FrameBuf f = decode_next(eof);
      lock.lock();
      if (quit_) return;
      if (!f) {
        ended_ = true;
        lock.unlock();
        host_->source_event(eof || is_file_ ? kCorvaneEventEndOfStream : kCorvaneEventError);
        lock.lock();
        continue;
      }
      if (is_file_ && !stepping) {
        // Pace by the time stamps: at speed s a second of video takes 2^-s seconds.
        const double factor = std::ldexp(1.0, -speed);
        const auto due = clock_start + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                           static_cast<double>(last_pts_ticks_ - clock_pts) * 100.0 * factor));
        if (cv_.wait_until(lock, due, [this] { return quit_ || seek_to_ >= 0 || restart_clock_; })) {
          if (quit_) return;
          if (seek_to_ >= 0) continue;  // the frame is dropped for the seek
        }
      }
      lock.unlock();
      deliver(std::move(f), stepping);
      lock.lock();
    }
  }

  const std::string url_;
  const bool is_file_;
  SourceHost* host_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  int stream_ = -1;
  AVRational time_base_{1, 1};
  std::int64_t start_pts_ = 0;
  std::int64_t duration_ = 0;
  std::int64_t last_pts_ticks_ = 0;
  std::atomic<std::int64_t> position_{-1};
  std::atomic<int> width_{0}, height_{0};
  double fps_ = 0;
  std::uint32_t codec_fourcc_ = 0;
  std::uint32_t seq_ = 0;
  std::atomic<Clock::time_point> deadline_{Clock::now()};

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> quit_{false};
  bool running_ = false;
  bool paused_ = false;
  bool ended_ = false;
  bool restart_clock_ = true;
  int steps_ = 0;
  std::int64_t seek_to_ = -1;
  std::atomic<int> speed_{0};
};

}  // namespace

std::unique_ptr<Source> make_media_source(std::string url, bool is_file) {
  return std::make_unique<MediaSource>(std::move(url), is_file);
}

}  // namespace corvane

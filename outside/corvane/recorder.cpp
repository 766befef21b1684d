// Recording: SER written by hand, every other container through FFmpeg's muxers and encoders. Both
// keep what was written playable when a write fails half-way (a full disk, a file-size limit): SER
// keeps its frame count current in the header, MP4 and MOV are written as fragments.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <vector>

#include "outside/corvane/engine.h"

namespace corvane {

// 100 ns ticks from 0001-01-01 to 1970-01-01.
constexpr std::uint64_t kSerEpochTicks = 621355968000000000ull;

std::uint64_t ser_ticks_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return kSerEpochTicks + static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

namespace {

int errno_result(int e) {
  if (e == ENOSPC || e == EFBIG || e == EDQUOT) return kCorvaneDiskFull;
  return kCorvaneFail;
}

// ---- SER ---------------------------------------------------------------------------------------

#pragma pack(push, 1)
struct SerHead {
  char file_id[14];
  std::int32_t lu_id;
  std::int32_t color_id;
  std::int32_t little_endian;
  std::uint32_t width, height, depth, frame_count;
  char observer[40], instrument[40], telescope[40];
  std::uint64_t date_time, date_time_utc;
};
#pragma pack(pop)
static_assert(sizeof(SerHead) == 178);
constexpr std::int32_t kSerMono = 0, kSerRggb = 8, kSerGrbg = 9, kSerGbrg = 10, kSerBggr = 11, kSerBgr = 101;
constexpr std::uint32_t fourcc_of(const char (&c)[5]) {
  return std::uint32_t(std::uint8_t(c[0])) | std::uint32_t(std::uint8_t(c[1])) << 8 |
         std::uint32_t(std::uint8_t(c[2])) << 16 | std::uint32_t(std::uint8_t(c[3])) << 24;
}
// The mosaic cells and their SER colour codes.
constexpr struct {
  std::uint32_t fourcc;
  std::int32_t color_id;
} kSerCells[] = {{fourcc_of("RGGB"), kSerRggb},
                 {fourcc_of("GRBG"), kSerGrbg},
                 {fourcc_of("GBRG"), kSerGbrg},
                 {fourcc_of("BGGR"), kSerBggr},
                 {fourcc_of("YYYY"), kSerMono}};
constexpr off_t kSerCountOffset = 38;
bool write_all(int fd, const void* data, std::size_t n, off_t at, int& err) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (w == 0) {
      err = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    at += w;
  }
  return true;
}

class SerRecorder final : public Recorder {
 public:
  // layout: the frames' samples as the capture format gives them (8-bit B, G, R for RGB24).
  SerRecorder(int fd, int w, int h, const Frame::Deep& layout)
      : fd_(fd), w_(w), h_(h), layout_(layout), frame_bytes_(static_cast<std::size_t>(w) * h * pixel_bytes(layout)) {}
  ~SerRecorder() override { finish(); }

  static std::size_t pixel_bytes(const Frame::Deep& d) {
    return d.format == kCorvaneRgb24 ? 3 : static_cast<std::size_t>(d.channels() * d.sample_bytes());
  }

  int begin() {
    SerHead head{};
    std::memcpy(head.file_id, "LUCAM-RECORDER", 14);
    head.color_id = ser_color_id(layout_);
    head.width = static_cast<std::uint32_t>(w_);
    head.height = static_cast<std::uint32_t>(h_);
    head.depth = layout_.format == kCorvaneRgb24 ? 8 : static_cast<std::uint32_t>(layout_.bits);
    std::memcpy(head.instrument, "Kestrane", 8);
    const std::uint64_t utc = ser_ticks_now();
    const long offset = local_offset_seconds();
    head.date_time_utc = utc;
    head.date_time = utc + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset) * 10000000);
    int err = 0;
    if (!write_all(fd_, &head, sizeof head, 0, err)) return errno_result(err);
    bytes_ = sizeof head;
    return 0;
  }

  int write(const QImage& im, std::uint64_t) override { return write_bgr(im, ser_ticks_now()); }

  int write_frame(const Frame& f, const QImage& bgr) override {
    const std::uint64_t stamp = f.arrived_ticks ? f.arrived_ticks : ser_ticks_now();
    if (layout_.format == kCorvaneRgb24) return write_bgr(bgr, stamp);
    if (fd_ < 0) return kCorvaneWrongState;
    const Frame::Deep& d = f.deep;
    if (d.format != layout_.format || d.bits != layout_.bits || d.fourcc != layout_.fourcc || f.image.width() != w_ ||
        f.image.height() != h_ || d.samples.size() < frame_bytes_)
      return kCorvaneFail;
    return append(d.samples.data(), stamp);
  }

 private:
  int write_bgr(const QImage& im, std::uint64_t stamp) {
    if (fd_ < 0) return kCorvaneWrongState;
    // A file of the camera's own samples takes nothing else: its depth and layout stay one.
    if (layout_.format != kCorvaneRgb24) return kCorvaneFail;
    const std::size_t row = static_cast<std::size_t>(w_) * 3;
    row_buf_.resize(row * h_);
    for (int y = 0; y < h_; ++y) std::memcpy(row_buf_.data() + row * y, im.constScanLine(y), row);
    return append(row_buf_.data(), stamp);
  }

  int append(const std::uint8_t* frame, std::uint64_t stamp) {
    const off_t at = static_cast<off_t>(sizeof(SerHead)) + static_cast<off_t>(frame_bytes_) * frames_;
    int err = 0;
    if (!write_all(fd_, frame, frame_bytes_, at, err)) {
      // The partial frame goes; the file ends with the last whole one.
      if (ftruncate(fd_, at) != 0) {
      }
      return errno_result(err);
    }
    ++frames_;
    stamps_.push_back(stamp);
    // The count is kept current, so a file cut off later still opens with every frame it holds.
    if (!write_all(fd_, &frames_, sizeof frames_, kSerCountOffset, err)) return errno_result(err);
    bytes_ = static_cast<std::uint64_t>(at) + frame_bytes_;
    return 0;
  }

 public:
  int finish() override {
    if (fd_ < 0) return result_;
    const off_t end = static_cast<off_t>(sizeof(SerHead)) + static_cast<off_t>(frame_bytes_) * frames_;
    int err = 0;
    // The time-stamp trailer is optional: a full disk loses it, never the frames.
    if (!stamps_.empty() && write_all(fd_, stamps_.data(), stamps_.size() * 8, end, err)) {
      bytes_ = static_cast<std::uint64_t>(end) + stamps_.size() * 8;
    } else if (ftruncate(fd_, end) == 0) {
      bytes_ = static_cast<std::uint64_t>(end);
    }
    if (::close(fd_) != 0 && result_ == 0) result_ = kCorvaneFail;
    fd_ = -1;
    return result_;
  }

  std::uint64_t bytes() const override { return bytes_; }

 private:
  static long local_offset_seconds() {
    const std::time_t t = std::time(nullptr);
    std::tm lt{};
    localtime_r(&t, &lt);
    return lt.tm_gmtoff;
  }

  int fd_;
  int w_, h_;
  Frame::Deep layout_;  // samples left empty: only the layout
  std::size_t frame_bytes_;
  std::uint32_t frames_ = 0;
  std::vector<std::uint8_t> row_buf_;
  std::vector<std::uint64_t> stamps_;
  std::uint64_t bytes_ = 0;
  int result_ = 0;
};

// ---- FFmpeg ------------------------------------------------------------------------------------

constexpr const char* kH264Presets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                        "medium",    "slow",      "slower",   "veryslow"};
constexpr const char kH264Codec[] = "libx264";

// Codec and settings of a container: the same table the benchmark hands the reference encoder.
struct CodecChoice {
  const char* extension;
  const char* codec;
  AVPixelFormat pix_fmt;
  const char* options;  // "key=value:key=value" for the encoder
  int gop = 0;          // frames between key frames; 0: kGopFrames
  // AVI keeps one rate for the whole file and no time per frame: its rate is written at the end,
  // from the frames' arrivals. The others stamp every frame with its arrival.
  bool constant_rate = false;
};
constexpr CodecChoice kCodecs[] = {
    {".mp4", kH264Codec, AV_PIX_FMT_YUV420P, "preset=veryfast:crf=23"},
    {".mkv", kH264Codec, AV_PIX_FMT_YUV420P, "preset=veryfast:crf=23"},
    {".mov", kH264Codec, AV_PIX_FMT_YUV420P, "preset=veryfast:crf=23"},
    {".avi", "mjpeg", AV_PIX_FMT_YUVJ420P, "q=3", 0, true},
};
// A broadcast: MPEG transport stream of H.264 tuned for little delay, over UDP, RTP or to a
// receiver listening on TCP.
constexpr CodecChoice kBroadcastCodec = {".ts", "libx264", AV_PIX_FMT_YUV420P, "preset=veryfast:tune=zerolatency", 0,
                                         true};
constexpr char kBroadcastProtocols[] = "udp,rtp,tcp";
// How long a TCP receiver may take to take the connection (microseconds).
constexpr char kBroadcastConnectTimeout[] = "2000000";
// Key frames this often keep the fragments (and what survives a fault) short.
constexpr int kGopFrames = 25;
// Time base of stamped frames: the MPEG clock, fine enough for any camera's rate.
constexpr int kStampClock = 90000;
constexpr std::uint64_t kTicksPerSecond = 10000000;  // arrival stamps are 100 ns ticks

// Where an AVI file keeps its rate: the main header's microseconds per frame, and the stream
// header's scale and rate (the rate is rate / scale frames per second).
constexpr char kAviMainHeader[] = "avih";
constexpr char kAviStreamHeader[] = "strh";
constexpr char kAviVideoStream[] = "vids";
constexpr std::size_t kAviStrhScaleAt = 20;  // after fccType, fccHandler, flags, priority, language, initial frames
constexpr std::uint32_t kAviRateScale = 1000;
constexpr std::size_t kAviHeadBytes = 16384;  // the headers come first; ffmpeg reserves less than this

// Puts the rate the frames came at into an AVI written with a guessed one: the frames stay, they
// play at the speed they were recorded.
bool patch_avi_rate(const std::string& path, double fps) {
  if (!(fps > 0)) return false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> head(kAviHeadBytes);
  const ssize_t n = pread(fd, head.data(), head.size(), 0);
  bool done = false;
  if (n > 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "AVI ", 4) == 0) {
    const std::string_view h(head.data(), static_cast<std::size_t>(n));
    const std::size_t avih = h.find(kAviMainHeader);
    std::size_t strh = h.find(kAviStreamHeader);
    while (strh != std::string_view::npos && h.compare(strh + 8, 4, kAviVideoStream) != 0)
      strh = h.find(kAviStreamHeader, strh + 4);
    if (avih != std::string_view::npos && strh != std::string_view::npos &&
        strh + 8 + kAviStrhScaleAt + 8 <= h.size()) {
      const std::uint32_t us = static_cast<std::uint32_t>(std::lround(1e6 / fps));
      const std::uint32_t scale_rate[2] = {kAviRateScale,
                                           static_cast<std::uint32_t>(std::lround(fps * kAviRateScale))};
      int err = 0;
      done = write_all(fd, &us, sizeof us, static_cast<off_t>(avih + 8), err) &&
             write_all(fd, scale_rate, sizeof scale_rate, static_cast<off_t>(strh + 8 + kAviStrhScaleAt), err);
    }
  }
  if (::close(fd) != 0) done = false;
  return done;
}

class AvRecorder final : public Recorder {
 public:
  AvRecorder() { av_log_set_level(AV_LOG_ERROR); }
  ~AvRecorder() override { finish(); }

  // format: the muxer by name (a stream), null: by the path's extension (a file).
  int begin(const std::string& path, int w, int h, double fps, const CodecChoice& choice,
            const char* format = nullptr) {
    w_ = w;
    h_ = h;
    constant_rate_ = choice.constant_rate;
    if (!format) path_ = path;
    if (avformat_alloc_output_context2(&fmt_, nullptr, format, path.c_str()) < 0 || !fmt_) return kCorvaneInvalidArg;
    const AVCodec* codec = avcodec_find_encoder_by_name(choice.codec);
    if (!codec) return kCorvaneNotImpl;
    enc_ = avcodec_alloc_context3(codec);
    if (!enc_) return kCorvaneOutOfMemory;
    const int rate = std::max(1, static_cast<int>(std::lround(fps * 1000)));
    enc_->width = w;
    enc_->height = h;
    enc_->pix_fmt = choice.pix_fmt;
    // The rate measured at the start is only a hint: a stamped file takes each frame's arrival.
    enc_->time_base = constant_rate_ ? AVRational{1000, rate} : AVRational{1, kStampClock};
    enc_->framerate = AVRational{rate, 1000};
    enc_->gop_size = choice.gop > 0 ? choice.gop : kGopFrames;
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    av_dict_parse_string(&opts, choice.options, "=", ":", 0);
    const int opened = avcodec_open2(enc_, codec, &opts);
    av_dict_free(&opts);
    if (opened < 0) return kCorvaneNotImpl;
    st_ = avformat_new_stream(fmt_, nullptr);
    if (!st_) return kCorvaneOutOfMemory;
    st_->time_base = enc_->time_base;
    if (constant_rate_) st_->avg_frame_rate = enc_->framerate;
    avcodec_parameters_from_context(st_->codecpar, enc_);
    if (format) {
      // A stream goes out through the network protocols named, never to a local file.
      AVDictionary* io = nullptr;
      av_dict_set(&io, "protocol_whitelist", kBroadcastProtocols, 0);
      av_dict_set(&io, "timeout", kBroadcastConnectTimeout, 0);
      const int o = avio_open2(&fmt_->pb, path.c_str(), AVIO_FLAG_WRITE, nullptr, &io);
      av_dict_free(&io);
      if (o < 0) return kCorvaneNotFound;
    } else if (avio_open(&fmt_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
      return kCorvaneNotFound;
    }
    AVDictionary* mux = nullptr;
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".mp4" || ext == ".mov") av_dict_set(&mux, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    const int hr = avformat_write_header(fmt_, &mux);
    av_dict_free(&mux);
    if (hr < 0) return av_result(hr);
    header_written_ = true;
    header_bytes_ = bytes_ = static_cast<std::uint64_t>(std::max<std::int64_t>(0, avio_tell(fmt_->pb)));
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!frame_ || !pkt_) return kCorvaneOutOfMemory;
    frame_->format = enc_->pix_fmt;
    frame_->width = w;
    frame_->height = h;
    if (av_frame_get_buffer(frame_, 0) < 0) return kCorvaneOutOfMemory;
    sws_ = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, enc_->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
    return sws_ ? 0 : kCorvaneFail;
  }

  int write(const QImage& im, std::uint64_t) override { return write_at(im, ser_ticks_now()); }

  int write_frame(const Frame& f, const QImage& bgr) override {
    return write_at(bgr, f.arrived_ticks ? f.arrived_ticks : ser_ticks_now());
  }

  void set_paused_ticks(std::uint64_t ticks) override {
    if (!frames_) paused_base_ = ticks;  // pauses before the first frame are no part of the file
    paused_ = ticks > paused_base_ ? ticks - paused_base_ : 0;
  }

 private:
  int write_at(const QImage& im, std::uint64_t arrived_at) {
    if (failed_) return failed_;
    const std::uint64_t arrived = arrived_at - std::min(arrived_at, paused_);  // the recording's own clock
    if (av_frame_make_writable(frame_) < 0) return fail(kCorvaneOutOfMemory);
    const uint8_t* src[4] = {im.constBits(), nullptr, nullptr, nullptr};
    const int src_stride[4] = {static_cast<int>(im.bytesPerLine()), 0, 0, 0};
    sws_scale(sws_, src, src_stride, 0, h_, frame_->data, frame_->linesize);
    if (!frames_) first_ticks_ = arrived;
    last_ticks_ = std::max(last_ticks_, arrived);
    ++frames_;
    if (constant_rate_) {
      frame_->pts = next_pts_++;
    } else {
      // A clock step back never puts a frame before the one written last.
      const std::uint64_t since = arrived > first_ticks_ ? arrived - first_ticks_ : 0;
      const auto pts = static_cast<std::int64_t>(since * kStampClock / kTicksPerSecond);
      frame_->pts = std::max(pts, next_pts_);
      next_pts_ = frame_->pts + 1;
    }
    return encode(frame_);
  }

 public:

  int finish() override {
    if (finished_) return failed_;
    finished_ = true;
    if (enc_ && header_written_ && !failed_) encode(nullptr);
    if (header_written_) {
      // The trailer may not fit on a full disk; the fragments before it play all the same.
      const int tr = av_write_trailer(fmt_);
      if (tr < 0 && !failed_) failed_ = av_result(tr);
    }
    if (fmt_ && fmt_->pb) {
      // After the trailer the muxer may stand anywhere in the file (AVI patches its header last).
      avio_flush(fmt_->pb);
      // What the buffer held last reaches the disk only here: a write that fails now (a full disk,
      // a size limit) is the recording's failure too.
      if (fmt_->pb->error < 0 && !failed_) failed_ = av_result(fmt_->pb->error);
      bytes_ = std::max(bytes_, static_cast<std::uint64_t>(std::max<std::int64_t>(0, avio_size(fmt_->pb))));
      const int closed = avio_closep(&fmt_->pb);
      if (closed < 0 && !failed_) failed_ = av_result(closed);
    }
    if (constant_rate_ && !path_.empty() && frames_ > 1 && last_ticks_ > first_ticks_)
      patch_avi_rate(path_, static_cast<double>(frames_ - 1) * kTicksPerSecond / (last_ticks_ - first_ticks_));
    if (sws_) sws_freeContext(sws_);
    sws_ = nullptr;
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&enc_);
    avformat_free_context(fmt_);
    fmt_ = nullptr;
    return failed_;
  }

  std::uint64_t bytes() const override { return bytes_; }

 private:
  static int av_result(int r) {
    if (r == AVERROR(ENOSPC) || r == AVERROR(EFBIG) || r == AVERROR(EDQUOT)) return kCorvaneDiskFull;
    return kCorvaneFail;
  }
  int fail(int r) {
    failed_ = r;
    return r;
  }

  int encode(AVFrame* f) {
    if (avcodec_send_frame(enc_, f) < 0) return fail(kCorvaneFail);
    for (;;) {
      const int r = avcodec_receive_packet(enc_, pkt_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) return fail(kCorvaneFail);
      av_packet_rescale_ts(pkt_, enc_->time_base, st_->time_base);
      pkt_->stream_index = st_->index;
      const std::uint64_t size = static_cast<std::uint64_t>(std::max(0, pkt_->size));
      const int w = av_interleaved_write_frame(fmt_, pkt_);
      if (w < 0) return fail(av_result(w));
      taken_ += size;
    }
    // The muxer keeps its write errors in the I/O context rather than in every answer.
    if (fmt_->pb && fmt_->pb->error < 0) return fail(av_result(fmt_->pb->error));
    // A fragmented MP4 keeps a whole fragment in memory until its next key frame: what it took in
    // counts as written, or the size would stand still between fragments.
    bytes_ = std::max({bytes_, static_cast<std::uint64_t>(std::max<std::int64_t>(0, avio_tell(fmt_->pb))),
                       header_bytes_ + taken_});
    return 0;
  }

  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVStream* st_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  SwsContext* sws_ = nullptr;
  int w_ = 0, h_ = 0;
  std::int64_t next_pts_ = 0;
  bool constant_rate_ = false;
  std::string path_;  // a file's (the AVI rate is written into it at the end)
  std::uint32_t frames_ = 0;
  std::uint64_t first_ticks_ = 0, last_ticks_ = 0;  // arrivals of the first and the latest frame
  std::uint64_t paused_base_ = 0, paused_ = 0;      // the source's pauses: before the first frame, since
  bool header_written_ = false;
  bool finished_ = false;
  std::uint64_t header_bytes_ = 0, taken_ = 0;  // the header, and the packets handed to the muxer
  int failed_ = 0;
  std::uint64_t bytes_ = 0;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::span<const char* const> h264_presets() { return kH264Presets; }

H264Options H264Options::clamped() const {
  const H264Options d;
  H264Options o = *this;
  if (o.preset < 0 || o.preset >= static_cast<int>(std::size(kH264Presets))) o.preset = d.preset;
  if (o.rate_control != kQuality && o.rate_control != kBitrate) o.rate_control = d.rate_control;
  if (o.crf < 0 || o.crf > kCrfMax) o.crf = d.crf;
  if (o.bitrate_kbps < kBitrateMinKbps || o.bitrate_kbps > kBitrateMaxKbps) o.bitrate_kbps = d.bitrate_kbps;
  if (o.key_interval < kKeyIntervalMin || o.key_interval > kKeyIntervalMax) o.key_interval = d.key_interval;
  return o;
}

std::string H264Options::encoder_options() const {
  const H264Options o = clamped();
  std::string s = std::string("preset=") + kH264Presets[o.preset];
  if (o.rate_control == kBitrate) s += ":b=" + std::to_string(o.bitrate_kbps) + "k";
  else s += ":crf=" + std::to_string(o.crf);
  return s;
}

int ser_color_id(const Frame::Deep& d) {
  if (d.format == kCorvaneRgb24 || d.format == kCorvaneRgb48) return kSerBgr;
  for (const auto& c : kSerCells)
    if (c.fourcc == d.fourcc) return c.color_id;
  return kSerMono;
}

std::unique_ptr<Recorder> make_recorder(const std::string& path, int width, int height, double fps,
                                        const std::string& codec_name, int* result, const H264Options* h264,
                                        const Frame::Deep* deep) {
  int dummy = 0;
  int& r = result ? *result : dummy;
  r = 0;
  if (width <= 0 || height <= 0 || path.empty()) {
    r = kCorvaneInvalidArg;
    return nullptr;
  }
  const std::string ext = lower(std::filesystem::path(path).extension().string());
  if (ext == ".ser") {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      r = errno == ENOENT ? kCorvaneNotFound : errno_result(errno);
      return nullptr;
    }
    Frame::Deep layout;
    if (deep) {
      layout.format = deep->format;
      layout.bits = deep->bits;
      layout.fourcc = deep->fourcc;
    }
    auto rec = std::make_unique<SerRecorder>(fd, width, height, layout);
    r = rec->begin();
    if (r < 0) return nullptr;
    return rec;
  }
  const CodecChoice* choice = nullptr;
  for (const CodecChoice& c : kCodecs)
    if (ext == c.extension) choice = &c;
  if (!choice) {
    r = kCorvaneInvalidArg;
    return nullptr;
  }
  CodecChoice chosen = *choice;
  if (!codec_name.empty()) chosen.codec = codec_name.c_str();
  std::string h264_text;
  if (h264 && std::strcmp(chosen.codec, kH264Codec) == 0) {
    h264_text = h264->encoder_options();
    chosen.options = h264_text.c_str();
    chosen.gop = h264->clamped().key_interval;
  }
  auto rec = std::make_unique<AvRecorder>();
  r = rec->begin(path, width, height, fps, chosen);
  if (r < 0) return nullptr;
  return rec;
}

std::unique_ptr<Recorder> make_broadcaster(const std::string& url, int width, int height, double fps, int* result) {
  int dummy = 0;
  int& r = result ? *result : dummy;
  if (width <= 0 || height <= 0 || !is_broadcast_address(url)) {
    r = kCorvaneInvalidArg;
    return nullptr;
  }
  auto rec = std::make_unique<AvRecorder>();
  r = rec->begin(url, width, height, fps, kBroadcastCodec, "mpegts");
  if (r < 0) return nullptr;
  return rec;
}

bool is_broadcast_address(const std::string& url) {
  const std::string u = lower(url);
  for (const char* s : {"udp://", "rtp://", "tcp://"})
    if (u.rfind(s, 0) == 0 && u.size() > std::strlen(s)) return true;
  return false;
}

// The encoder settings of a container, for the benchmark's reference run.
const char* recorder_codec_for(const std::string& extension, const char** options) {
  for (const CodecChoice& c : kCodecs)
    if (extension == c.extension) {
      if (options) *options = c.options;
      return c.codec;
    }
  return nullptr;
}

}  // namespace corvane

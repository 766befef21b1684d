#include "outside/pellind/pellind.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

std::atomic<std::uint32_t> g_flags{0};
constexpr std::uint32_t kRtpOverRtsp = 0x01;
using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::seconds(5);
// What a name may make FFmpeg read: a file stays on the disk, a camera address on the network.
constexpr const char* kFileProtocols = "file";
constexpr const char* kStreamProtocols = "rtsp,rtp,udp,tcp,http,https,tls";

#pragma pack(push, 1)
struct Header {  // BITMAPINFOHEADER
  std::uint32_t biSize;
  std::int32_t biWidth, biHeight;
  std::uint16_t biPlanes, biBitCount;
  std::uint32_t biCompression, biSizeImage;
  std::int32_t biXPelsPerMeter, biYPelsPerMeter;
  std::uint32_t biClrUsed, biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(Header) == 40);

// An address as it may be shown or kept: any login ("user:password@" before the host) left out.
std::string without_login(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto host = scheme + 3;
  const auto end = url.find_first_of("/?#", host);
  const auto at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < host) return url;
  return url.substr(0, host) + url.substr(at + 1);
}

struct Still {
  PellindStillCallback cb;
  void* ctx;
};

}  // namespace

struct PellindHandle {
  std::string url;
  bool file = false;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int stream = -1;
  std::atomic<int> width{0}, height{0};  // read by get_Size while the worker decodes
  std::int64_t duration_ms = 0;
  std::atomic<std::int64_t> position_ms{0};
  std::atomic<Clock::rep> deadline{0};
  std::atomic<bool> quit{false};

  std::mutex mutex;
  std::condition_variable wake;
  std::thread worker;
  PellindFrameCallback push = nullptr;
  void* push_ctx = nullptr;
  int steps = 0;
  bool ended = false;
  std::vector<Still> stills;   // accepted, not yet taken by the worker
  std::vector<Still> in_hand;  // taken for the frame the worker is on; the first `answered` have their answer
  std::size_t answered = 0;
  bool free_on_exit = false;  // stopped from its own callback: the worker frees the handle as it ends
  std::map<int, int> params;
  std::uint32_t model = 0;  // the model bits the address's words chose
  std::uint8_t device[kPellindDeviceBytes] = {};
  std::vector<std::uint8_t> rows;  // the last frame, bottom-up B, G, R

  // A test aid: with PELLIND_SIM_STATE naming a file, a simulated camera writes its parameters there
  // ("address" line, then "number value" lines) whenever they change, so a test driving the program
  // from outside sees what reached the camera. Written aside and renamed: a reader never sees half.
  void publish_state() const {
    const char* path = std::getenv("PELLIND_SIM_STATE");
    if (file || !path || !*path) return;
    std::string text = "address " + without_login(url) + "\n";
    for (const auto& [n, v] : params) text += std::to_string(n) + " " + std::to_string(v) + "\n";
    const std::string aside = std::string(path) + ".part";
    FILE* f = std::fopen(aside.c_str(), "w");
    if (!f) return;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) == 0 && written) std::rename(aside.c_str(), path);
    else std::remove(aside.c_str());
  }

  void arm() { deadline = (Clock::now() + kTimeout).time_since_epoch().count(); }

  static int interrupt(void* p) {
    auto* h = static_cast<PellindHandle*>(p);
    return h->quit.load() || Clock::now().time_since_epoch().count() > h->deadline.load();
  }

  bool open() {
    take_model_words();
    fmt = avformat_alloc_context();
    if (!fmt) return false;
    fmt->interrupt_callback.callback = &PellindHandle::interrupt;
    fmt->interrupt_callback.opaque = this;
    AVDictionary* opts = nullptr;
    if (url.rfind("rtsp://", 0) == 0 && (g_flags.load() & kRtpOverRtsp)) av_dict_set(&opts, "rtsp_transport", "tcp", 0);
    av_dict_set(&opts, "protocol_whitelist", file ? kFileProtocols : kStreamProtocols, 0);
    // A FIFO or a device would hold the open in the kernel, past the interrupt: regular files only.
    if (file) {
      struct stat st {};
      if (::stat(url.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
    }
    arm();
    const std::string target = file ? "file:" + url : url;
    const int r = avformat_open_input(&fmt, target.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0) {
      fmt = nullptr;
      return false;
    }
    arm();
    if (avformat_find_stream_info(fmt, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return false;
    dec = avcodec_alloc_context3(codec);
    if (!dec || avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar) < 0) return false;
    if (avcodec_open2(dec, codec, nullptr) < 0) return false;
    width = dec->width, height = dec->height;
    if (width <= 0 || height <= 0) return false;
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet) return false;
    if (fmt->duration > 0) duration_ms = fmt->duration / (AV_TIME_BASE / 1000);
    fill_device(codec);
    return true;
  }

  void fill_device(const AVCodec* codec) {
    // The address's host stands for the model, the whole address for the serial; no login in either,
    // since both reach the stills' metadata.
    const std::string shown = without_login(url);
    std::string host = shown;
    if (const auto p = host.find("://"); p != std::string::npos) host = host.substr(p + 3);
    host = host.substr(0, host.find('/'));
    std::strncpy(reinterpret_cast<char*>(device + kPellindModelOffset), file ? "Video file" : host.c_str(), 63);
    std::strncpy(reinterpret_cast<char*>(device + kPellindSerialOffset), shown.c_str(), 63);
    const std::int32_t one = 1, w = width, h = height;
    std::memcpy(device + kPellindSizeCount, &one, 4);
    std::memcpy(device + kPellindSizes, &w, 4);
    std::memcpy(device + kPellindSizes + 4, &h, 4);
    std::memcpy(device + kPellindCodecCount, &one, 4);
    char code[5] = {};
    std::strncpy(code, codec->name, 4);
    for (char& c : code) c = c ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : ' ';
    std::memcpy(device + kPellindCodecs, code, 4);
    const std::uint32_t flags = file ? 0 : kPellindFlagStills;
    std::memcpy(device + kPellindFlags, &flags, 4);
    // Every parameter is unavailable except those kept below.
    for (int n = 0; n < 64; ++n) {
      const std::int32_t off = 1;
      std::memcpy(device + kPellindOptions + 16 * n, &off, 4);
    }
    auto offer = [&](int n, std::int32_t lo, std::int32_t hi, std::int32_t def) {
      const std::int32_t v[4] = {0, lo, hi, def};
      std::memcpy(device + kPellindOptions + 16 * n, v, 16);
      params[n] = def;
    };
    const std::int64_t rate = fmt->bit_rate > 0 ? fmt->bit_rate / 1024 : 2048;
    offer(kPellindBandwidth, 64, 65536, static_cast<std::int32_t>(std::min<std::int64_t>(rate, 65536)));
    offer(kPellindCodec, 0, 0, 0);
    params[kPellindGrey] = params[kPellindFlipH] = params[kPellindFlipV] = params[kPellindNegative] = 0;
    if (!file) offer_camera(offer);
    publish_state();
  }

  // "#" and model words at the end of a camera address choose the simulated model.
  void take_model_words() {
    const auto hash = url.find('#');
    if (file || hash == std::string::npos) return;
    std::string words = url.substr(hash + 1) + ",";
    url.resize(hash);
    struct Word {
      const char* text;
      std::uint32_t bits;
    };
    static constexpr Word kWords[] = {{"check", kPellindFlagCheck}, {"uvc", kPellindFlagUvc},
                                      {"gain", kPellindFlagGain},   {"checkgain", kPellindFlagCheck | kPellindFlagGain},
                                      {"4k", kPellindFlag4k},       {"af", kPellindFlagAutoFocus}};
    for (std::size_t at = 0, comma; (comma = words.find(',', at)) != std::string::npos; at = comma + 1) {
      const std::string w = words.substr(at, comma - at);
      for (const Word& k : kWords)
        if (w == k.text) model |= k.bits;
    }
  }

  // What the simulated camera serves beyond the stream: exposure, the white balance of its model,
  // the picture controls, power frequency, sharpness and denoise, autofocus and the 4K model's area.
  template <class Offer>
  void offer_camera(Offer&& offer) {
    std::uint32_t flags = 0;
    std::memcpy(&flags, device + kPellindFlags, 4);
    flags |= model;
    std::memcpy(device + kPellindFlags, &flags, 4);
    offer(kPellindExposure, 100, 2000000, 40000);
    offer(kPellindGain, 100, 1600, 100);
    offer(kPellindTarget, 16, 220, 120);
    offer(kPellindAutoExposure, 0, 1, 0);
    const bool gains = model & (kPellindFlagGain | kPellindFlag4k);
    if (model & kPellindFlagUvc) {
      offer(kPellindTemperature, 2800, 10000, 6500);
      offer(kPellindWhiteBalanceMode, 0, 1, 1);
    } else if (gains) {
      for (int n : {kPellindRedGain, kPellindGreenGain, kPellindBlueGain}) offer(n, -127, 127, 0);
      offer(kPellindWhiteBalanceMode, 0, (model & kPellindFlag4k) ? 2 : 1, 0);
    } else {
      offer(kPellindTemperature, 2000, 15000, 6503);
      offer(kPellindTint, 200, 2500, 1000);
      offer(kPellindWhiteBalanceMode, 0, 1, 0);
    }
    offer(kPellindContrast, -100, 100, 0);
    offer(kPellindHue, -180, 180, 0);
    offer(kPellindSaturation, 0, 255, 128);
    offer(kPellindBrightness, -64, 64, 0);
    offer(kPellindGamma, 20, 180, 100);
    offer(kPellindPowerFrequency, 0, 2, 1);
    offer(kPellindSharpness, 0, 10, 5);
    offer(kPellindDenoise, 0, 10, 3);
    if (model & kPellindFlagAutoFocus) {
      offer(kPellindAfPosition, 0, kAfSteps, kAfSteps / 2);
      offer(kPellindAfMode, 0, 1, 0);
      offer(kPellindAfZone, 0, kAfColumns * kAfRows - 1, (kAfColumns * kAfRows) / 2);
      const std::uint32_t grid = std::uint32_t(kAfColumns) << 16 | kAfRows;
      std::memcpy(device + kPellindAfGrid, &grid, 4);
      offer(kPellindAfState, 1, 3, 1);
      offer(kPellindAfTravel, kAfTravelUm, kAfTravelUm, kAfTravelUm);
    }
    if (model & kPellindFlag4k) {
      offer(kPellindWbLeft, 0, width - 1, width * 2 / 5);
      offer(kPellindWbTop, 0, height - 1, height * 2 / 5);
      offer(kPellindWbWidth, 1, width, width / 5);
      offer(kPellindWbHeight, 1, height, height / 5);
    }
  }
  static constexpr int kAfSteps = 850, kAfTravelUm = 4250, kAfColumns = 5, kAfRows = 3;

  // The one-push white balance of a one-push model: measured on the spot, the camera settles on
  // neutral values and goes back to manual.
  void one_push_white_balance() {
    if (model & (kPellindFlagGain | kPellindFlag4k))
      params[kPellindRedGain] = params[kPellindGreenGain] = params[kPellindBlueGain] = 0;
    else params[kPellindTemperature] = 6503, params[kPellindTint] = 1000;
    params[kPellindWhiteBalanceMode] = 0;
  }

  // Decodes the next frame into rows; false at the end or when the source stopped answering. A source
  // that keeps sending bytes that do not decode gets the same time as one that sends nothing.
  bool next_frame() {
    const Clock::rep give_up = (Clock::now() + kTimeout).time_since_epoch().count();
    for (;;) {
      const int r = avcodec_receive_frame(dec, frame);
      if (r == 0) break;
      if (r != AVERROR(EAGAIN)) return false;
      if (quit.load() || Clock::now().time_since_epoch().count() > give_up) return false;
      arm();
      deadline = std::min(deadline.load(), give_up);
      const int rd = av_read_frame(fmt, packet);
      if (rd < 0) {
        avcodec_send_packet(dec, nullptr);  // drain what is buffered
        if (avcodec_receive_frame(dec, frame) == 0) break;
        return false;
      }
      // A packet that does not decode is passed over; a decoder that takes no more ends the stream.
      const int sent = packet->stream_index == stream ? avcodec_send_packet(dec, packet) : 0;
      av_packet_unref(packet);
      if (sent == AVERROR_EOF || sent == AVERROR(ENOMEM)) return false;
    }
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
      const AVRational tb = fmt->streams[stream]->time_base;
      position_ms = av_rescale_q(frame->best_effort_timestamp, tb, AVRational{1, 1000});
    }
    width = frame->width, height = frame->height;
    const int stride = ((24 * width + 31) / 32) * 4;
    rows.assign(static_cast<std::size_t>(stride) * height, 0);
    sws = sws_getCachedContext(sws, width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                               AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return false;
    // Bottom-up: start at the last row and step backwards.
    std::uint8_t* dst[1] = {rows.data() + static_cast<std::size_t>(stride) * (height - 1)};
    const int dst_stride[1] = {-stride};
    sws_scale(sws, frame->data, frame->linesize, 0, height, dst, dst_stride);
    av_frame_unref(frame);
    apply_params(stride);
    return true;
  }

  void apply_params(int stride) {
    std::lock_guard lock(mutex);
    const bool grey = params[kPellindGrey], neg = params[kPellindNegative];
    const bool fh = params[kPellindFlipH], fv = params[kPellindFlipV];
    for (int y = 0; y < height; ++y) {
      std::uint8_t* r = rows.data() + static_cast<std::size_t>(stride) * y;
      if (fh)
        for (int x = 0; x < width / 2; ++x)
          for (int k = 0; k < 3; ++k) std::swap(r[3 * x + k], r[3 * (width - 1 - x) + k]);
      for (int x = 0; x < width && (grey || neg); ++x) {
        std::uint8_t* p = r + 3 * x;
        if (grey) p[0] = p[1] = p[2] = static_cast<std::uint8_t>((p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8);
        if (neg) p[0] = 255 - p[0], p[1] = 255 - p[1], p[2] = 255 - p[2];
      }
    }
    if (fv)
      for (int y = 0; y < height / 2; ++y)
        std::swap_ranges(rows.begin() + static_cast<std::ptrdiff_t>(stride) * y,
                         rows.begin() + static_cast<std::ptrdiff_t>(stride) * (y + 1),
                         rows.begin() + static_cast<std::ptrdiff_t>(stride) * (height - 1 - y));
  }

  Header header() const {
    Header h{};
    h.biSize = 40, h.biWidth = width, h.biHeight = height, h.biPlanes = 1, h.biBitCount = 24;
    h.biSizeImage = static_cast<std::uint32_t>(rows.size());
    return h;
  }

  void run() {
    for (;;) {
      bool want_push = false;
      PellindFrameCallback to = nullptr;
      void* to_ctx = nullptr;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return quit.load() || (steps > 0 && !ended) || !stills.empty(); });
        if (quit) return;
        want_push = steps > 0 && !ended;
        to = push;  // a push mode started while the worker ran for stills
        to_ctx = push_ctx;
        in_hand = std::move(stills);
        stills.clear();
        answered = 0;
      }
      const bool ok = !ended && next_frame();
      if (!ok) {
        // Known as ended before anyone hears of it: a step after the last frame is refused.
        std::lock_guard lock(mutex);
        ended = true;
      }
      const Header h = header();
      if (want_push && to && !quit) {
        if (ok) to(rows.data(), &h, to_ctx);
        else to(nullptr, nullptr, to_ctx);
      }
      // One at a time under the lock: a stop, from a callback or another thread, answers the rest.
      for (;;) {
        Still s{};
        {
          std::lock_guard lock(mutex);
          if (quit || answered >= in_hand.size()) break;
          s = in_hand[answered++];
        }
        if (ok) s.cb(nullptr, rows.data(), rows.size(), &h, s.ctx);
        else s.cb(nullptr, nullptr, 0, nullptr, s.ctx);
      }
      std::lock_guard lock(mutex);
      if (quit) return;
      in_hand.clear();
      answered = 0;
      if (want_push && steps > 0) --steps;
      if (!ok) steps = 0;
    }
  }

  void start_worker() {
    if (!worker.joinable()) worker = std::thread([this] {
        run();
        if (free_on_exit) delete this;
      });
  }

  // At the stop: every still accepted and not yet answered is answered now, as no still, so that no
  // caller waits for ever and nothing is called back after the stop.
  void answer_the_rest() {
    std::vector<Still> rest;
    {
      std::lock_guard lock(mutex);
      rest.assign(in_hand.begin() + static_cast<std::ptrdiff_t>(std::min(answered, in_hand.size())), in_hand.end());
      rest.insert(rest.end(), stills.begin(), stills.end());
      answered = in_hand.size();
      stills.clear();
    }
    for (const Still& s : rest) s.cb(nullptr, nullptr, 0, nullptr, s.ctx);
  }

  ~PellindHandle() {
    quit = true;
    wake.notify_all();
    if (worker.joinable()) worker.join();
    if (sws) sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&dec);
    if (fmt) avformat_close_input(&fmt);
  }
};

namespace {
// The handles handed out and not yet stopped: any other value is refused, never followed. Each call
// holds its handle for as long as it runs, and a stop waits for the other calls' holds before the
// handle goes. Made once and never destroyed: a worker still ending at exit finds it standing.
struct Handles {
  std::mutex mutex;
  std::condition_variable released;
  std::unordered_set<const PellindHandle*> live;
  std::unordered_map<const PellindHandle*, int> holds;
};
Handles& handles() {
  static Handles* table = new Handles;
  return *table;
}
HPellind register_handle(HPellind h) {
  Handles& t = handles();
  std::lock_guard lock(t.mutex);
  t.live.insert(h);
  return h;
}
// False when h was not live; else it takes no new hold, and the others' holds have ended.
bool retire(HPellind h) {
  if (!h) return false;
  Handles& t = handles();
  std::unique_lock lock(t.mutex);
  if (t.live.erase(h) == 0) return false;
  t.released.wait(lock, [&] { return t.holds.count(h) == 0; });
  return true;
}

// One call's hold on a live handle.
class Hold {
 public:
  explicit Hold(HPellind h) {
    if (!h) return;
    Handles& t = handles();
    std::lock_guard lock(t.mutex);
    if (t.live.count(h) == 0) return;
    ++t.holds[h];
    h_ = h;
  }
  ~Hold() {
    if (!h_) return;
    Handles& t = handles();
    std::lock_guard lock(t.mutex);
    if (--t.holds[h_] == 0) t.holds.erase(h_);
    t.released.notify_all();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HPellind h_ = nullptr;
};

bool valid_option(const std::uint8_t* device, int n) {
  if (n < 0 || n >= 64) return false;
  std::int32_t off = 1;
  std::memcpy(&off, device + kPellindOptions + 16 * n, 4);
  return off == 0;
}
}  // namespace

PELLIND_API std::uint32_t Pellind_PriFlag(std::uint32_t value, std::uint32_t mask) {
  std::uint32_t old = g_flags.load();
  while (!g_flags.compare_exchange_weak(old, (old & ~mask) | (value & mask))) {
  }
  return old;
}

PELLIND_API HPellind Pellind_Open(const char* name) {
  if (!name || !*name) return nullptr;
  av_log_set_level(AV_LOG_QUIET);
  auto* h = new PellindHandle;
  h->file = name[0] == '*';
  h->url = h->file ? name + 1 : name;
  if (!h->file && h->url.find("://") == std::string::npos) {
    delete h;
    return nullptr;
  }
  if (!h->open()) {
    delete h;
    return nullptr;
  }
  return register_handle(h);
}

PELLIND_API int Pellind_Stop(HPellind h) {
  if (!retire(h)) return -1;
  {
    std::lock_guard lock(h->mutex);
    h->quit = true;
  }
  h->wake.notify_all();
  if (h->worker.joinable() && h->worker.get_id() == std::this_thread::get_id()) {
    // Stopped from its own callback: the worker is still inside it, so the worker itself frees the
    // handle once the callback has returned and its loop has ended.
    h->answer_the_rest();
    h->free_on_exit = true;
    h->worker.detach();
    return 0;
  }
  if (h->worker.joinable()) h->worker.join();
  h->answer_the_rest();
  delete h;
  return 0;
}

PELLIND_API int Pellind_StartPushMode(HPellind h, PellindFrameCallback callback, int, void* context) {
  const Hold hold(h);
  if (!hold || !callback) return -1;
  std::lock_guard lock(h->mutex);
  if (h->push) return -1;
  h->push = callback;
  h->push_ctx = context;
  h->start_worker();
  return 0;
}

PELLIND_API int Pellind_Step(HPellind h) {
  const Hold hold(h);
  if (!hold) return -1;
  std::lock_guard lock(h->mutex);
  if (!h->push || h->ended) return -1;
  ++h->steps;
  h->wake.notify_all();
  return 0;
}

PELLIND_API int Pellind_get_Duration(HPellind h, int* total) {
  const Hold hold(h);
  if (!hold || !total || h->duration_ms <= 0) return -1;
  *total = static_cast<int>(std::min<std::int64_t>(h->duration_ms, 0x7FFFFFFF));
  return 0;
}

PELLIND_API int Pellind_get_Pos(HPellind h, int* position) {
  const Hold hold(h);
  if (!hold || !position) return -1;
  *position = static_cast<int>(std::min<std::int64_t>(h->position_ms.load(), 0x7FFFFFFF));
  return 0;
}

PELLIND_API int Pellind_Capture(HPellind h, int, PellindStillCallback callback, void* context) {
  const Hold hold(h);
  if (!hold || !callback) return -1;
  {
    std::lock_guard lock(h->mutex);
    if (h->ended || h->quit) return -1;
    h->stills.push_back({callback, context});
    h->start_worker();
    h->wake.notify_all();
  }
  return 0;
}

PELLIND_API int Pellind_get_Para(HPellind h, int number, int* value) {
  const Hold hold(h);
  if (!hold || !value) return -1;
  std::lock_guard lock(h->mutex);
  const auto it = h->params.find(number);
  if (it == h->params.end()) return -1;
  *value = it->second;
  return 0;
}

PELLIND_API int Pellind_put_Para(HPellind h, int number, int value) {
  const Hold hold(h);
  if (!hold) return -1;
  std::lock_guard lock(h->mutex);
  if (number >= kPellindGrey && number <= kPellindNegative) {
    h->params[number] = value ? 1 : 0;
    h->publish_state();
    return 0;
  }
  if (!valid_option(h->device, number)) return -1;
  std::int32_t lo = 0, hi = 0;
  std::memcpy(&lo, h->device + kPellindOptions + 16 * number + 4, 4);
  std::memcpy(&hi, h->device + kPellindOptions + 16 * number + 8, 4);
  if (number == kPellindAfZone) lo = 0;  // its minimum's place holds the zone grid
  if (value < lo || value > hi) return -1;
  h->params[number] = value;
  const bool one_push = !(h->model & (kPellindFlagCheck | kPellindFlagUvc | kPellindFlag4k));
  if (number == kPellindWhiteBalanceMode && value == 1 && one_push) h->one_push_white_balance();
  h->publish_state();
  return 0;
}

PELLIND_API int Pellind_get_Negative(HPellind h, int* value) { return Pellind_get_Para(h, kPellindNegative, value); }

PELLIND_API int Pellind_put_Negative(HPellind h, int value) { return Pellind_put_Para(h, kPellindNegative, value); }

PELLIND_API int Pellind_get_Chrome(HPellind h, int* value) { return Pellind_get_Para(h, kPellindGrey, value); }
PELLIND_API int Pellind_put_Chrome(HPellind h, int value) { return Pellind_put_Para(h, kPellindGrey, value); }
PELLIND_API int Pellind_get_HFlip(HPellind h, int* value) { return Pellind_get_Para(h, kPellindFlipH, value); }
PELLIND_API int Pellind_put_HFlip(HPellind h, int value) { return Pellind_put_Para(h, kPellindFlipH, value); }
PELLIND_API int Pellind_get_VFlip(HPellind h, int* value) { return Pellind_get_Para(h, kPellindFlipV, value); }
PELLIND_API int Pellind_put_VFlip(HPellind h, int value) { return Pellind_put_Para(h, kPellindFlipV, value); }

PELLIND_API int Pellind_Dfc(HPellind h, void* pixels, int width, int height) {
  const Hold hold(h);
  if (!hold || !pixels || width <= 0 || height <= 0) return -1;
  // The simulated camera keeps no dark reference: nothing to take off.
  return 0;
}

PELLIND_API const void* Pellind_get_Device(HPellind h) {
  const Hold hold(h);
  return hold ? h->device : nullptr;
}

PELLIND_API int Pellind_get_Size(HPellind h, int* width, int* height) {
  const Hold hold(h);
  if (!hold || !width || !height) return -1;
  *width = h->width, *height = h->height;
  return 0;
}

PELLIND_API int Pellind_get_CapSize(HPellind h, int* width, int* height) {
  const Hold hold(h);
  if (!hold || !width || !height) return -1;
  // Stills are the live frames of a camera; a file has none.
  *width = h->file ? 0 : h->width.load();
  *height = h->file ? 0 : h->height.load();
  return 0;
}

PELLIND_API int Pellind_get_Size_ById(const void* device, int index, int* width, int* height) {
  if (!device || !width || !height) return -1;
  const auto* d = static_cast<const std::uint8_t*>(device);
  std::int32_t n = 0;
  std::memcpy(&n, d + kPellindSizeCount, 4);
  if (index < 0 || index >= n || index >= kPellindMaxSizes) return -1;
  std::memcpy(width, d + kPellindSizes + 8 * index, 4);
  std::memcpy(height, d + kPellindSizes + 8 * index + 4, 4);
  return 0;
}

PELLIND_API int Pellind_get_Codec(const void* device, char* codes256) {
  if (!device || !codes256) return -1;
  const auto* d = static_cast<const std::uint8_t*>(device);
  std::int32_t n = 0;
  std::memcpy(&n, d + kPellindCodecCount, 4);
  n = std::max(0, std::min(n, 64));
  std::memcpy(codes256, d + kPellindCodecs, static_cast<std::size_t>(n) * 4);
  return n;
}

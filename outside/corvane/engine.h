// Inside the capture engine: frames, the back ends' interface, the connection, the engine's globals.
#pragma once

#include <QImage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "outside/corvane/corvane.h"
#include "platform/base/library.h"

namespace corvane {

// One delivered frame. A back end fills it on its own thread and hands it over once; from then on it
// is shared read-only by the display, the recorder, the grabber and the hooks.
struct Frame {
  QImage image;  // Format_BGR888, top-down
  // The camera's own samples beside the picture shown, top row first: a raw mosaic (one sample
  // per pixel) or B, G, R samples; 1 byte per sample up to 8 bits, else 2 (little-endian, the low
  // bits significant). Empty for frames of 8-bit colour only.
  struct Deep {
    int format = kCorvaneRgb24;  // kCorvaneRaw or kCorvaneRgb48 when samples are there
    int bits = 8;                // significant bits of a sample
    std::uint32_t fourcc = 0;    // the mosaic's 2 x 2 cell ("RGGB"...), "YYYY" for mono, 0 for RGB
    std::vector<std::uint8_t> samples;
    int sample_bytes() const { return bits > 8 ? 2 : 1; }
    int channels() const { return format == kCorvaneRgb48 ? 3 : 1; }
  } deep;
  std::uint32_t seq = 0;
  std::uint64_t timestamp_us = 0;
  bool stamped = false;
  // When the engine took the frame in (UTC, 100 ns ticks from 0001-01-01, the SER stamp): a
  // recording that is behind writes the frame later, its stamp stays the arrival.
  std::uint64_t arrived_ticks = 0;
};
// The SER time of now: UTC in 100 ns ticks from 0001-01-01.
std::uint64_t ser_ticks_now();
using FramePtr = std::shared_ptr<const Frame>;
using FrameBuf = std::shared_ptr<Frame>;

// A new frame of w x h in the engine's format; null image when memory ran out.
FrameBuf new_frame(int width, int height);

// What a back end calls, on its own threads.
class SourceHost {
 public:
  virtual void deliver(FrameBuf frame) = 0;
  virtual void deliver_still(FrameBuf frame) = 0;
  virtual void source_event(int code) = 0;

 protected:
  ~SourceHost() = default;
};

enum class PropOp { Get, Put, Range };

// One adjustable control of a device, for the engine's property dialog.
struct DeviceControl {
  enum class Kind { Integer, Boolean, Menu };
  std::uint32_t id = 0;
  std::string name;  // the device's own name of the control
  Kind kind = Kind::Integer;
  int minimum = 0, maximum = 0, step = 1, default_value = 0, value = 0;
  std::vector<std::pair<int, std::string>> items;  // Menu: value and text
};

// The engine's dialogs a source offers (corvane_fdialog's bits).
inline constexpr int kDialogProperties = 1;

// A back end: a camera, a video device, a file or a stream. Calls come from the user-interface
// thread; frames and events go to the host from the back end's threads until stop() returns.
class Source {
 public:
  virtual ~Source() = default;
  virtual int start(SourceHost* host) = 0;  // opens and starts; result code
  virtual void stop() = 0;                  // nothing reaches the host afterwards
  // From another thread while start() runs: give up opening as soon as the back end can (a
  // library that cannot be interrupted finishes its own time-out first). start() then fails.
  virtual void cancel_open() {}
  virtual int pause(bool on) = 0;
  virtual bool size(int& width, int& height) = 0;
  virtual std::vector<CorvaneCapability> capabilities(bool /*still*/) { return {}; }
  virtual int set_size(std::uint32_t /*index_or_packed*/, bool /*still*/) { return kCorvaneNotImpl; }
  virtual bool still_size(int& /*width*/, int& /*height*/) { return false; }
  virtual bool has_still() { return false; }
  virtual int snap() { return kCorvaneNotImpl; }  // a still arrives through deliver_still
  // The capture format (kCorvaneRgb24, Raw, Rgb48): a source that keeps deep samples switches
  // its stream so that frames carry them. Answers whether the format is served.
  virtual int set_capture_format(int /*format*/) { return kCorvaneNotImpl; }
  virtual void* camera_object() { return nullptr; }
  virtual const char* device_node() { return nullptr; }  // a video device's node ("/dev/video0")
  virtual int get_roi(int& /*x*/, int& /*y*/, int& /*w*/, int& /*h*/) { return kCorvaneNotImpl; }
  virtual int put_roi(int /*x*/, int /*y*/, int /*w*/, int /*h*/) { return kCorvaneNotImpl; }
  virtual int trigger(int /*mode*/, int /*run_state*/) { return kCorvaneNotImpl; }
  virtual int property(int /*family*/, PropOp, int /*number*/, std::int32_t* /*a*/, std::int32_t* /*b*/,
                       std::int32_t* /*c*/) {
    return kCorvaneNotImpl;
  }
  virtual std::uint32_t fourcc() { return 0; }
  virtual int set_fourcc(std::uint32_t) { return kCorvaneNotImpl; }
  virtual int has_dialog() { return 0; }  // kDialog* bits
  // The controls of the property dialog, read now, and one of them set; UI thread.
  virtual std::vector<DeviceControl> controls() { return {}; }
  virtual int set_control(std::uint32_t /*id*/, int /*value*/) { return kCorvaneNotImpl; }
  // Playback.
  virtual bool seekable(std::int64_t& /*duration*/) { return false; }
  virtual std::int64_t position() { return -1; }
  virtual int seek(std::int64_t /*position*/) { return kCorvaneNotImpl; }
  virtual int get_speed(int& /*value*/) { return kCorvaneNotImpl; }
  virtual int put_speed(int /*value*/) { return kCorvaneNotImpl; }
  virtual int step() { return kCorvaneNotImpl; }
  virtual bool restartable() { return false; }  // a file played to its end can play again
  virtual int restart() { return kCorvaneNotImpl; }
  virtual double frame_rate() { return 0; }
};

// The back ends.
// The id a native camera is opened with: with its stored settings ('!', or '&' in the three-gain
// white balance mode), so that the SDK keeps its settings and presets under the model's key; an id
// that brings its own mode character keeps it, but '!' becomes '&' in the three-gain mode.
std::u16string balance_mode_id(std::u16string id, bool rgb_gain);
std::unique_ptr<Source> make_camera_source(kbase::LibraryHandle sdk, const std::string& prefix, std::u16string id,
                                           std::uint32_t frame_rate_percent);
// A file (is_file) or a network stream by URL.
std::unique_ptr<Source> make_media_source(std::string url, bool is_file);
std::unique_ptr<Source> make_v4l2_source(std::string device_path, int family);
// A network camera by address through the network-camera library (loaded by corvane_init).
std::unique_ptr<Source> make_network_source(kbase::LibraryHandle network_library, std::string address);
// Tests put scripted sources behind connections of one kind (null: the real back ends again).
using SourceFactory = std::function<std::unique_ptr<Source>(int kind, const std::u16string& id)>;
void set_source_factory(SourceFactory factory);
SourceFactory& source_factory();
// The V4L2 capture devices there are: (path, card name).
std::vector<std::pair<std::string, std::string>> enumerate_v4l2();

// Recording: frames in, a file out. write() runs on the recorder's caller thread.
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual int write(const QImage& bgr, std::uint64_t timestamp_us) = 0;  // result code
  // A frame with the camera's own samples: containers that keep them (SER) write those, the
  // others the 8-bit picture.
  virtual int write_frame(const Frame& f, const QImage& bgr) { return write(bgr, f.timestamp_us); }
  // How long (100 ns ticks) the source has been paused since it was started, told before each frame:
  // a video stamped by arrival leaves the pauses out, as a paused recording does.
  virtual void set_paused_ticks(std::uint64_t) {}
  virtual int finish() = 0;  // result code; idempotent
  virtual std::uint64_t bytes() const = 0;
};
// The H.264 encoder's settings of MP4, MKV and MOV recordings (the codec dialog, section
// "RecordEngine"). The defaults are the settings recordings had before the dialog existed.
struct H264Options {
  enum RateControl : int { kQuality = 0, kBitrate = 1 };
  int preset = 2;  // index into h264_presets(): "veryfast"
  int rate_control = kQuality;
  int crf = 23;             // 0 (lossless) .. 51
  int bitrate_kbps = 8000;  // average, with the bit-rate control
  int key_interval = 25;    // frames between key frames: also the length of a fragment
  // "preset=...:crf=..." or "preset=...:b=...k" as the encoder takes it.
  std::string encoder_options() const;
  // Every value inside its range (a damaged setting gives the default).
  H264Options clamped() const;
};
inline constexpr int kCrfMax = 51;
inline constexpr int kBitrateMinKbps = 100, kBitrateMaxKbps = 200000;
inline constexpr int kKeyIntervalMin = 1, kKeyIntervalMax = 600;
// "ultrafast" .. "veryslow", fastest first.
std::span<const char* const> h264_presets();
// The stored settings (defaults without a settings root) and their store.
H264Options stored_h264_options();
void store_h264_options(const H264Options& o);

// By the path's extension: ".ser" SER, otherwise a container FFmpeg knows. codec_name empty: the
// container's default choice of ours. fps: the nominal frame rate. h264: the settings of the
// H.264 containers (null: the defaults).
// deep: the layout of the camera's samples SER keeps (format kCorvaneRgb24: 8-bit B, G, R).
std::unique_ptr<Recorder> make_recorder(const std::string& path, int width, int height, double fps,
                                        const std::string& codec_name, int* result, const H264Options* h264 = nullptr,
                                        const Frame::Deep* deep = nullptr);
// SER's colour code and bytes per pixel for a frame layout.
int ser_color_id(const Frame::Deep& d);
// A broadcast of the live frames as an MPEG transport stream to a udp://, rtp:// or tcp:// address.
std::unique_ptr<Recorder> make_broadcaster(const std::string& url, int width, int height, double fps, int* result);
bool is_broadcast_address(const std::string& url);
// The encoder and its options ("key=value:...") a container's recordings use; null when none.
const char* recorder_codec_for(const std::string& extension, const char** options);

// The engine's globals that connections read.
struct Globals {
  std::mutex mutex;
  bool started = false;
  kbase::Hive root = kbase::Hive::CurrentUser;
  std::u16string company, product;
  kbase::LibraryHandle sdk = nullptr;
  std::string sdk_prefix = "Quilmar";
  kbase::LibraryHandle net = nullptr;  // the network-camera library
  bool network_cameras = false;        // network cameras are listed
  std::uint32_t event_msg = 0, format_msg = 0, state_msg = 0, dark_msg = 0, frame_msg = 0, refresh_msg = 0,
                name_msg = 0, rescan_msg = 0;
  std::uint64_t frame_window = 0;
  bool astronomy = false;
  // Native cameras open in the SDK's three-gain white balance mode.
  bool rgb_gain = false;
  CorvaneTriggerCallback trigger = nullptr;
  CorvaneWaitCallback wait = nullptr;
  std::atomic<std::uint32_t> frame_rate_percent{0};
  std::atomic<int> demosaic{0};
  std::atomic<int> factory_mode{0};
  // Tests: each recorded frame waits this long before it is written, as on a slow disk.
  std::atomic<int> record_write_delay_ms{0};
};
Globals& globals();

// Posts to a window of the program from any thread; false when it has gone.
bool post(std::uint64_t window, std::uint32_t msg, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);
// Runs fn on the user-interface thread, queued.
void run_on_ui(std::function<void()> fn);

std::string to_utf8(std::u16string_view s);
std::u16string to_utf16(std::string_view s);

// Overlays burnt into a picture (BGR888 or RGB32 image), by the connection's settings.
struct OverlayState {
  MarkerGeometry marker{};
  bool marker_set = false;
  MarkerText text{};
  bool text_set = false;
  int scale_video = 0, scale_still = 0;
  std::u16string scale_video_text, scale_still_text, magnification;
  int tick = 0;
  QImage watermark;  // ARGB32 premultiplied; null: none
  int water_x = 0, water_y = 0, water_angle = 0;
  bool any() const;
};
// Draws into painter with frame pixels mapped by the painter's transform (frame of w x h).
void draw_overlays(QPainter& painter, const OverlayState& o, int width, int height, bool still);

// Per-pixel options of every connection, applied in place before a frame is shared.
void apply_negative(QImage& image);
void apply_grey(QImage& image);

}  // namespace corvane

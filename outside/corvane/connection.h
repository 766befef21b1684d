// A connection: one source shown in one live window, with what the engine does to its frames.
#pragma once

#include <deque>

#include "outside/corvane/engine.h"

struct CorvaneConnection final : corvane::SourceHost {
  CorvaneConnection(std::uint64_t frame, std::uint64_t view, int kind, std::u16string id, std::u16string name);
  virtual ~CorvaneConnection();

  // Life.
  int start(std::uint64_t frame, std::uint32_t still_msg, int trigger, int family);
  void stop();
  // Opening on the engine's thread (corvane_start_async): marked before the thread starts.
  void begin_open() { opening_ = true; }
  // The opener is done: true when the connection was released meanwhile and is the opener's to free.
  bool end_open();
  // Released while opening: the open is cancelled and the opener frees the connection. False when
  // no open runs (the caller frees it).
  bool abandon_open();
  bool opening() const { return opening_.load(); }
  int state() const { return state_.load(); }
  int set_state(int s);
  // A file that had ended waits paused at the frame a seek showed.
  void after_seek() {
    if (state_ == kCorvaneStateStopped && source_ && source_->restartable()) state_ = kCorvaneStatePaused;
  }

  // Frames.
  corvane::FramePtr latest() const;
  corvane::FramePtr latest_still() const;
  std::uint32_t drain();
  int draw(QPainter& p, const RECT& dst, const RECT* src);
  int grab(void* dib, CorvaneFrameInfo* info, std::uint64_t pixel_bytes, int format, bool still);
  int request_still(int action);
  bool has_frame() const { return static_cast<bool>(latest()); }
  // The latest frame can be grabbed in that capture format (RAW and 48 bits need the samples).
  bool can_grab(int format) const;

  // Recording.
  int start_recording(const std::u16string& path, std::uint32_t frame_limit, std::uint32_t time_limit);
  // Asks the writer to end after the frames it has taken in; does not wait.
  int stop_recording(int reason = 0);
  // Stops and waits until the file is closed.
  void finish_recording(int reason = 0);
  int record_pending() const;
  int discard_pending();
  bool recording() const { return recording_.load(); }
  // Broadcasting: the live frames (with the overlays) sent to a network address as they come.
  int start_broadcast(const std::string& url);
  int stop_broadcast();
  bool broadcasting() const { return broadcasting_.load(); }
  std::int64_t record_start_ms() const { return record_start_ms_.load(); }
  std::uint32_t frame_limit() const { return frame_limit_; }
  std::uint32_t time_limit() const { return time_limit_; }
  std::uint32_t frame_count() const { return record_frames_.load(); }
  std::uint64_t file_kib() const { return record_bytes_.load() / 1024; }
  std::u16string record_path() const;

  // Options applied to frames.
  std::atomic<int> flip{0};  // bit 0 horizontal, bit 1 vertical
  std::atomic<int> negative{0};
  std::atomic<int> grey{0};
  std::atomic<int> capture_format{0};
  std::atomic<int> trigger_mode{0};
  std::atomic<int> trigger_run{0};

  // Dark field.
  int dfc_capture(int count);
  int dfc_enable(bool on);
  bool dfc_on() const { return dfc_on_.load(); }
  bool dfc_has() const;
  int dfc_import(const std::u16string& path);
  int dfc_export(const std::u16string& path);
  int ffc_import(const std::u16string& path);
  int ffc_export(const std::u16string& path);

  // Grey measurement.
  int set_grey_measure(const RECT& r, std::uint64_t window, std::uint32_t msg);

  // Hooks.
  int set_frame_hook(CorvaneFrameHook hook, void* ctx);
  int set_histogram_hook(CorvaneFrameHook hook, void* ctx);
  int set_stack_hook(CorvaneStackHook hook, void* ctx, CorvaneStackSink* sink);
  void set_stacked(QImage image);  // the stacker's picture, any thread

  // Overlays (user-interface thread writes under overlay_mutex).
  mutable std::mutex overlay_mutex;
  corvane::OverlayState overlays;

  // Null while an open runs on the engine's thread: nothing may call into a half-open source.
  corvane::Source* source() const { return opening_ ? nullptr : source_.get(); }
  int kind() const { return kind_; }
  const std::u16string& source_id() const { return id_; }
  const std::u16string& source_name() const { return name_; }
  std::uint64_t frame_window() const { return frame_; }
  std::uint64_t view_window() const { return view_; }
  double measured_fps() const;
  std::uint32_t frames_shown() const { return delivered_.load(); }
  int pixels(const POINT* pts, int n, CorvanePixel* samples, std::uint16_t* max) const;

  // SourceHost.
  void deliver(corvane::FrameBuf frame) override;
  void deliver_still(corvane::FrameBuf frame) override;
  void source_event(int code) override;

 private:
  void publish(corvane::FramePtr f);
  void record_frame(const corvane::FramePtr& f);
  void recorder_loop();
  void post_event(int code, std::intptr_t value = 0);
  void post_state(int code, std::intptr_t value = 0);

  const std::uint64_t frame_, view_;
  const int kind_;
  const std::u16string id_, name_;
  std::unique_ptr<corvane::Source> source_;
  std::uint32_t still_msg_ = 0;
  std::atomic<int> state_{kCorvaneStateIdle};
  std::atomic<bool> closing_{false};
  // An open on the engine's thread: open_mutex_ orders it with a release from the UI thread.
  std::mutex open_mutex_;
  std::atomic<bool> opening_{false};
  bool abandoned_ = false;

  mutable std::mutex frame_mutex_;
  corvane::FramePtr latest_, still_;
  std::atomic<std::uint32_t> delivered_{0};
  std::atomic<std::uint32_t> undrained_{0};
  std::atomic<bool> frame_posted_{false};
  std::atomic<std::int64_t> frame_posted_at_{0};
  std::atomic<int> still_action_{-1};
  std::atomic<int> width_{0}, height_{0};
  std::atomic<bool> sized_{false};  // the format message went out for the first frame
  // Frame times for the rate text.
  mutable std::mutex rate_mutex_;
  std::deque<std::int64_t> frame_times_;

  // Recording: frames queue to one writer thread. rec_ctl_mutex_ orders starting and stopping,
  // which the user-interface thread and a source's thread (a camera gone) may do at once.
  std::mutex rec_ctl_mutex_;
  mutable std::mutex rec_mutex_;
  std::condition_variable rec_cv_;
  std::condition_variable rec_done_cv_;  // the writer closed its file and said so
  std::deque<corvane::FramePtr> rec_queue_;
  std::unique_ptr<corvane::Recorder> recorder_;
  std::thread rec_thread_;
  bool rec_stop_ = false;
  bool rec_telling_ = false;  // the file is closed, its end not yet posted
  std::atomic<bool> recording_{false};
  std::atomic<std::int64_t> record_start_ms_{0};
  std::uint32_t frame_limit_ = 0, time_limit_ = 0;
  std::atomic<std::uint32_t> record_frames_{0};
  // Time paused since the source started (100 ns ticks), and when the pause going on began (0: none).
  std::atomic<std::uint64_t> paused_ticks_{0};
  std::atomic<std::uint64_t> pause_began_{0};
  std::atomic<std::uint64_t> record_bytes_{0};
  std::u16string record_path_;
  std::atomic<int> record_end_reason_{0};

  // Broadcast: like the recording, one writer thread behind a short queue.
  void broadcast_loop();
  std::mutex bc_ctl_mutex_;
  std::mutex bc_mutex_;
  std::condition_variable bc_cv_;
  std::deque<corvane::FramePtr> bc_queue_;
  std::unique_ptr<corvane::Recorder> broadcaster_;
  std::thread bc_thread_;
  bool bc_stop_ = false;
  QSize bc_size_;
  std::atomic<bool> broadcasting_{false};

  // Dark field: a sum being collected, then the reference.
  mutable std::mutex dfc_mutex_;
  std::vector<std::uint32_t> dfc_sum_;
  int dfc_want_ = 0, dfc_got_ = 0, dfc_w_ = 0, dfc_h_ = 0;
  QImage dfc_ref_;  // BGR888
  std::atomic<bool> dfc_on_{false};
  QImage ffc_ref_;  // BGR888 flat reference

  // Grey measurement.
  std::mutex grey_mutex_;
  RECT grey_rect_{};
  std::uint64_t grey_window_ = 0;
  std::uint32_t grey_msg_ = 0;

  // Hooks: called under hook_mutex_ so removal waits for a running call.
  std::mutex hook_mutex_;
  CorvaneFrameHook frame_hook_ = nullptr;
  void* frame_hook_ctx_ = nullptr;
  CorvaneFrameHook histogram_hook_ = nullptr;  // its own slot: the stitching and EDF hook stays free
  void* histogram_hook_ctx_ = nullptr;
  CorvaneStackHook stack_hook_ = nullptr;
  void* stack_hook_ctx_ = nullptr;
  QImage stacked_;  // shown instead of the live frame while set
};

// The network-camera library against sources that misbehave: a camera that keeps sending bytes
// that never decode, handles used after their stop, and a stop from the library's own callback.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "outside/pellind/pellind.h"
#include "tests/support/script_server.h"
#include "tests/support/slowdown.h"

namespace {

namespace fs = std::filesystem;

struct Api {
  void* so = dlopen((std::string(K_BINARY_DIR) + "/bin/libpellind.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  template <class F>
  F get(const char* name) const {
    return so ? reinterpret_cast<F>(dlsym(so, name)) : nullptr;
  }
  decltype(&Pellind_Open) open = get<decltype(&Pellind_Open)>("Pellind_Open");
  decltype(&Pellind_Stop) stop = get<decltype(&Pellind_Stop)>("Pellind_Stop");
  decltype(&Pellind_StartPushMode) push = get<decltype(&Pellind_StartPushMode)>("Pellind_StartPushMode");
  decltype(&Pellind_Step) step = get<decltype(&Pellind_Step)>("Pellind_Step");
  decltype(&Pellind_get_Size) size = get<decltype(&Pellind_get_Size)>("Pellind_get_Size");
  decltype(&Pellind_get_Para) get_para = get<decltype(&Pellind_get_Para)>("Pellind_get_Para");
  decltype(&Pellind_get_Device) device = get<decltype(&Pellind_get_Device)>("Pellind_get_Device");
  decltype(&Pellind_Capture) capture = get<decltype(&Pellind_Capture)>("Pellind_Capture");
};

const Api& api() {
  static Api a;
  return a;
}

struct Frames {
  std::mutex m;
  std::condition_variable cv;
  int frames = 0, calls = 0;
  bool ended = false;
  static void Callback(const void* pixels, const void* header, void* ctx) {
    auto* f = static_cast<Frames*>(ctx);
    std::lock_guard lock(f->m);
    ++f->calls;
    if (pixels && header) ++f->frames;
    else f->ended = true;
    f->cv.notify_all();
  }
};

// A short test video for the file player: its size, rate and length as ffmpeg's words.
bool make_video(const fs::path& path, const std::string& size_rate_length) {
  return std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + size_rate_length + " -c:v ffv1 '" +
                      path.string() + "'")
                         .c_str()) == 0;
}

}  // namespace

// Frames whose pictures claim 30000x30000 or no height, sent without pause: the stream still ends
// with the null frame within the library's time-out instead of waiting for ever.
TEST(PellindStall, ASourceOfUndecodableFramesEndsTheStream) {
  ASSERT_NE(api().so, nullptr) << dlerror();
  ktest::ScriptServer camera("tests/support/bad_mjpeg_server.py", {"40"});  // the bad camera, on loopback
  ASSERT_GT(camera.port(), 0) << "the camera did not start";
  HPellind h = api().open(("tcp://127.0.0.1:" + std::to_string(camera.port())).c_str());
  ASSERT_NE(h, nullptr);
  Frames f;
  ASSERT_EQ(api().push(h, &Frames::Callback, 0, &f), 0);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    int calls = 0;
    {
      std::lock_guard lock(f.m);
      if (f.ended) break;
      calls = f.calls;
    }
    if (api().step(h) != 0) break;
    std::unique_lock lock(f.m);
    ASSERT_TRUE(f.cv.wait_for(lock, ktest::scaled(std::chrono::seconds(15)), [&] { return f.calls > calls; }))
        << "no frame and no end after 15 s";
  }
  EXPECT_TRUE(f.ended);
  EXPECT_LE(f.frames, 40);  // the sound ones at the start
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
  EXPECT_EQ(api().stop(h), 0);
}

// A stopped handle is refused by every call, a second stop included; so is a value never handed out.
TEST(PellindStall, AHandleAfterItsStopIsRefused) {
  ASSERT_NE(api().so, nullptr) << dlerror();
  const fs::path path = fs::temp_directory_path() / ("pellind-stop-" + std::to_string(getpid()) + ".avi");
  ASSERT_TRUE(make_video(path, "32x24:rate=5 -t 1"));
  HPellind h = api().open(("*" + path.string()).c_str());
  ASSERT_NE(h, nullptr);
  int w = 0, ht = 0, v = 0;
  ASSERT_EQ(api().size(h, &w, &ht), 0);
  EXPECT_EQ(w, 32);
  ASSERT_EQ(api().stop(h), 0);
  EXPECT_LT(api().stop(h), 0);
  EXPECT_LT(api().size(h, &w, &ht), 0);
  EXPECT_LT(api().get_para(h, kPellindBandwidth, &v), 0);
  EXPECT_EQ(api().device(h), nullptr);
  Frames f;
  EXPECT_LT(api().push(h, &Frames::Callback, 0, &f), 0);
  EXPECT_LT(api().step(h), 0);
  int local = 0;
  EXPECT_LT(api().size(reinterpret_cast<HPellind>(&local), &w, &ht), 0);
  fs::remove(path);
}

namespace {

int thread_count() {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Every answer to a still: with a picture or without.
struct Answers {
  std::mutex m;
  int got = 0, empty = 0;
  static void Callback(void*, const void* data, std::uint64_t, const void* header, void* ctx) {
    auto* a = static_cast<Answers*>(ctx);
    std::lock_guard lock(a->m);
    ++a->got;
    if (!data || !header) ++a->empty;
  }
  int answered() {
    std::lock_guard lock(m);
    return got;
  }
};

// The first frame asks for 20 stills; the first answer stops the handle from inside its callback,
// with 19 taken for the same frame still to come. Each answer takes a moment, as a caller's would.
struct StopInCallback {
  HPellind h = nullptr;
  std::mutex m;
  std::condition_variable cv;
  std::atomic<int> frames{0}, answers{0};
  int accepted = 0, stop_result = 1, answered_at_stop = -1;
  bool stopped = false;
  static void Frame(const void*, const void*, void* ctx) {
    auto* s = static_cast<StopInCallback*>(ctx);
    if (++s->frames > 1) return;
    for (int i = 0; i < 20; ++i) s->accepted += api().capture(s->h, 0, &StopInCallback::Still, s) == 0;
  }
  static void Still(void*, const void*, std::uint64_t, const void*, void* ctx) {
    auto* s = static_cast<StopInCallback*>(ctx);
    if (++s->answers == 1) {
      s->stop_result = api().stop(s->h);
      s->answered_at_stop = s->answers;
      std::lock_guard lock(s->m);
      s->stopped = true;
      s->cv.notify_all();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

}  // namespace

// A stop from the library's own callback frees nothing under its worker (the sanitizer preset
// reports any use after free), and stills accepted right before a stop, from the callback or from
// another thread, each have their answer by the time the stop returns.
TEST(PellindStall, AStopFromItsOwnCallbackOrRightAfterStillsAnswersEveryStill) {
  ASSERT_NE(api().so, nullptr) << dlerror();
  const fs::path path = fs::temp_directory_path() / ("pellind-self-" + std::to_string(getpid()) + ".avi");
  ASSERT_TRUE(make_video(path, "64x48:rate=10 -t 2"));
  std::thread([] {}).join();  // a sanitizer's runtime starts its own thread at the first one
  const int threads_before = thread_count();
  StopInCallback s;
  s.h = api().open(("*" + path.string()).c_str());
  ASSERT_NE(s.h, nullptr);
  ASSERT_EQ(api().push(s.h, &StopInCallback::Frame, 0, &s), 0);
  ASSERT_EQ(api().step(s.h), 0);
  {
    std::unique_lock lock(s.m);
    ASSERT_TRUE(s.cv.wait_for(lock, std::chrono::seconds(30), [&] { return s.stopped; }));
  }
  EXPECT_EQ(s.stop_result, 0);
  EXPECT_EQ(s.accepted, 20);
  EXPECT_EQ(s.answered_at_stop, 20);
  // The worker ends by itself and frees the handle; nothing more is called back on the way.
  for (int i = 0; i < 3000 && thread_count() > threads_before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(thread_count(), threads_before) << "the library's worker did not end";
  EXPECT_EQ(s.frames, 1);
  EXPECT_EQ(s.answers, 20);
  EXPECT_LT(api().stop(s.h), 0);

  // From another thread: 20 stills, then the stop at once.
  HPellind h = api().open(("*" + path.string()).c_str());
  ASSERT_NE(h, nullptr);
  Answers stills;
  int accepted = 0;
  for (int i = 0; i < 20; ++i) accepted += api().capture(h, 0, &Answers::Callback, &stills) == 0;
  EXPECT_EQ(accepted, 20);
  ASSERT_EQ(api().stop(h), 0);
  EXPECT_EQ(stills.answered(), 20);
  fs::remove(path);
}

namespace {

// Stops its handle from the frame callback at the third frame while other threads step, capture and
// ask for the size: a call that reached the handle before the stop is not left inside freed memory.
struct StopAmidCalls {
  HPellind h = nullptr;
  std::atomic<int> frames{0};
  std::atomic<bool> stopped{false};
  static void Frame(const void* pixels, const void*, void* ctx) {
    auto* s = static_cast<StopAmidCalls*>(ctx);
    if (pixels && ++s->frames != 3) return;  // the third frame, or the end
    api().stop(s->h);
    s->stopped = true;
  }
  static void Still(void*, const void*, std::uint64_t, const void*, void*) {}
};

// One round: the handle stopped from its callback with three other threads calling; true when every
// call after the stop is refused.
bool stop_amid_calls(const fs::path& video) {
  StopAmidCalls s;
  s.h = api().open(("*" + video.string()).c_str());
  if (!s.h || api().push(s.h, &StopAmidCalls::Frame, 0, &s) != 0) return false;
  std::atomic<bool> refused_after{true};
  auto caller = [&](int kind) {
    int w = 0, ht = 0;
    for (;;) {
      const bool was_stopped = s.stopped;
      const int r = kind == 0   ? api().step(s.h)
                    : kind == 1 ? api().capture(s.h, 0, &StopAmidCalls::Still, nullptr)
                                : api().size(s.h, &w, &ht);
      if (was_stopped && r >= 0) refused_after = false;
      if (was_stopped) return;
    }
  };
  std::thread a(caller, 0), b(caller, 1), c(caller, 2);
  a.join(), b.join(), c.join();
  return refused_after;
}

}  // namespace

// The stop from the callback against calls on other threads (the sanitizer presets report a call
// left inside the freed handle).
TEST(PellindStall, AStopFromTheCallbackWhileOtherThreadsCall) {
  ASSERT_NE(api().so, nullptr) << dlerror();
  const fs::path path = fs::temp_directory_path() / ("pellind-amid-" + std::to_string(getpid()) + ".avi");
  ASSERT_TRUE(make_video(path, "64x48:rate=25 -t 2"));
  for (int round = 0; round < 10; ++round) EXPECT_TRUE(stop_amid_calls(path)) << round;
  fs::remove(path);
}
